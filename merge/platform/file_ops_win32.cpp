// The file-system operations on Windows: the paths an operator gives are
// opened with the ANSI calls of kernel32; every entry inside an open
// directory is named through the directory's handle with the native API
// (nt_calls.h), never by a path looked up again.
#include "merge/platform/file_ops.h"

#include "merge/platform/entry_stamp.h"
#include "merge/platform/nt_calls.h"
#include "merge/platform/platform_objects.h"
#include "merge/platform/win32_directory.h"
#include "merge/platform/win32_handle.h"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using win32::flush_handle;
using win32::identity_from;
using win32::open_own_file;
using win32::shared_with_all;
using win32::still_where_opened;

namespace {

// Wine's ntdll tells its version; Windows' does not.
const bool runs_under_wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;

}  // namespace

const PlatformFacts& platform_facts()
{
    static const PlatformFacts facts = [] {
        PlatformFacts found;
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        found.processors = std::max<DWORD>(system.dwNumberOfProcessors, 1);
        // Wine's server takes every file call of every thread in turn.
        found.calls_pass_through_one_server = runs_under_wine;
        // Wine matches names without regard to case by reading the whole
        // directory whenever a name is not found as given.
        found.missing_names_cost_a_directory_read = true;
        return found;
    }();
    return facts;
}

std::optional<uint64_t> directory_size(const Directory&)
{
    return std::nullopt;  // Windows gives a directory no size
}

bool lies_in_memory(const Directory&)
{
    return false;
}

Result<bool> on_one_volume(const Directory& first, const Directory& second)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(first.handle().handle.get(), &a) ||
        !GetFileInformationByHandle(second.handle().handle.get(), &b))
        return system_error_now();
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber;
}

Result<uint64_t> space_available(const Directory& directory)
{
    uint64_t available = 0;
    if (const NTSTATUS status = nt_available_space(directory.handle().handle.get(), available); !NT_SUCCESS(status))
        return nt_error(status);
    return available;
}

Result<FileOwnership> ownership_of(const Directory&)
{
    return system_error(ERROR_NOT_SUPPORTED);  // a copy takes its directory's inherited permissions
}

Result<std::optional<uint64_t>> files_available(const Directory&)
{
    return std::optional<uint64_t>{};  // NTFS makes a file's record as it needs one
}

// ANSI is code page 936 on a Chinese Windows, and under this tool's Wine: a
// name is shown as its characters already.
const char text_file_line_end[] = "\r\n";

Text readable_name(const Text& name)
{
    return readable_text(name);
}

size_t open_files_limit()
{
    return 1 << 16;  // a process may hold millions of handles
}

void make_room_for_open_files(size_t)
{
    // Handles are had as they are needed.
}

std::optional<size_t> code_page_936_length(const Text& name)
{
    return name.size();
}

bool is_text_name(const Text& /*name*/)
{
    return true;
}

Result<bool> file_exists(const Text& path)
{
    if (path.empty())
        return false;
    // A search never finds a drive's root itself.
    bool found;
    if (is_drive_root(path)) {
        found = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    } else {
        WIN32_FIND_DATAA entry;
        found = static_cast<bool>(UniqueFindHandle{FindFirstFileA(path.c_str(), &entry)});
    }
    if (found)
        return true;
    // What says that nothing is there; anything else could not look.
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:  // nothing can stand under so long a name
        return false;
    default: return system_error(static_cast<int>(error));
    }
}

namespace {


// A path in UTF-16 and upper case, the way Windows compares names.
std::wstring folded_wide(std::wstring wide)
{
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return wide;
}

// Where an open handle really leads, every link, junction and mount point
// resolved ("\\?\C:\..."); empty when the system cannot tell.
std::wstring final_path_of(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

constexpr DWORD shared_but_not_deleted = FILE_SHARE_READ | FILE_SHARE_WRITE;
// What a held directory's handle may do: list it, and name entries through it.
constexpr ACCESS_MASK directory_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE;

Directory opened_directory(UniqueFileHandle handle, const Text& path)
{
    auto held = make_platform<Directory::Handle>();
    held->final_path = final_path_of(handle.get());
    held->handle = std::move(handle);
    return Directory{std::move(held), path};
}

std::wstring directory_final_path(Directory::Handle& directory, bool read_again)
{
    const std::lock_guard<std::mutex> lock(directory.final_path_mutex);
    if (read_again)
        directory.final_path = final_path_of(directory.handle.get());
    return directory.final_path;
}

}  // namespace

// Two files of one index on two volumes, made at the same moment, are not to
// be met: the volume's serial number is not read (see file_information()).
bool same_file(const BY_HANDLE_FILE_INFORMATION& first, const BY_HANDLE_FILE_INFORMATION& second)
{
    return first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow &&
           first.ftCreationTime.dwLowDateTime == second.ftCreationTime.dwLowDateTime &&
           first.ftCreationTime.dwHighDateTime == second.ftCreationTime.dwHighDateTime;
}

Result<BY_HANDLE_FILE_INFORMATION> file_information(HANDLE file)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FILE_INTERNAL_INFORMATION index;
    IO_STATUS_BLOCK io{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return system_error_now();
    if (const NTSTATUS status = NtQueryInformationFile(file, &io, &index, sizeof index, FileInternalInformation);
        !NT_SUCCESS(status))
        return nt_error(status);
    BY_HANDLE_FILE_INFORMATION information;
    const auto file_time = [](const LARGE_INTEGER& time) {
        return FILETIME{time.LowPart, static_cast<DWORD>(time.HighPart)};
    };
    information.dwFileAttributes = basic.FileAttributes;
    information.ftCreationTime = file_time(basic.CreationTime);
    information.ftLastAccessTime = file_time(basic.LastAccessTime);
    information.ftLastWriteTime = file_time(basic.LastWriteTime);
    information.dwVolumeSerialNumber = 0;  // not asked for: see same_file()
    information.nFileSizeHigh = static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32);
    information.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
    information.nNumberOfLinks = standard.NumberOfLinks;
    information.nFileIndexHigh = static_cast<DWORD>(index.IndexNumber.QuadPart >> 32);
    information.nFileIndexLow = static_cast<DWORD>(index.IndexNumber.QuadPart);
    return information;
}

std::wstring wide_name(const Text& name)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    return wide;
}

Status open_entry(const Directory& directory, const Text& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                  ULONG options, UniqueFileHandle& opened, ULONG attributes)
{
    HANDLE handle = nullptr;
    const NTSTATUS status = nt_open(directory.handle().handle.get(), wide_name(name), access | SYNCHRONIZE, sharing,
                                    disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, handle, attributes);
    if (!NT_SUCCESS(status))
        return nt_error(status);
    opened.reset(handle);
    return {};
}

Status entry_information(const Directory& directory, const Text& name, BY_HANDLE_FILE_INFORMATION& information)
{
    UniqueFileHandle entry;
    if (const Status opened =
            open_entry(directory, name, FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, entry);
        !opened)
        return opened;
    const Result<BY_HANDLE_FILE_INFORMATION> read = file_information(entry.get());
    if (!read)
        return read.error();
    information = *read;
    return {};
}

namespace win32 {

// Under Wine, a rename or a hard link through a directory handle is made by
// Wine's server on the path the directory was opened by, not on the
// directory itself (opens and creations do follow the handle). A Linux
// process may rename a directory that a Windows program holds, so there the
// path is checked to lead to the held directory still, just before such a
// call; on Windows no program can move a directory held without delete
// sharing, and nothing needs checking.
const bool names_are_set_by_path = runs_under_wine;

// The path is looked at without opening it (Wine answers that without its
// server), and the directory it leads to is told from the held one by the
// time each was made and last changed, which no one can set to another's.
// Other runs that give names in the directory change its last-write time
// between two readings: where the path's reading differs from the held
// directory's, the held directory is read again, and a difference counts
// only while the held directory stayed as it was across the path's reading.
Status still_where_opened(const Directory& directory)
{
    if (!names_are_set_by_path)
        return {};
    constexpr int readings = 100;
    const auto same_time = [](const FILETIME& a, const LARGE_INTEGER& b) {
        return a.dwLowDateTime == b.LowPart && a.dwHighDateTime == static_cast<DWORD>(b.HighPart);
    };
    const HANDLE held = directory.handle().handle.get();
    FILE_BASIC_INFO before;
    if (!GetFileInformationByHandleEx(held, FileBasicInfo, &before, sizeof before))
        return system_error_now();
    for (int reading = 0; reading < readings; ++reading) {
        WIN32_FILE_ATTRIBUTE_DATA at_path;
        if (!GetFileAttributesExA(directory.path().c_str(), GetFileExInfoStandard, &at_path))
            return system_error_now();
        const bool same = (at_path.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(at_path.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          same_time(at_path.ftCreationTime, before.CreationTime) &&
                          same_time(at_path.ftLastWriteTime, before.LastWriteTime);
        if (same)
            return {};
        FILE_BASIC_INFO after;
        if (!GetFileInformationByHandleEx(held, FileBasicInfo, &after, sizeof after))
            return system_error_now();
        if (after.CreationTime.QuadPart == before.CreationTime.QuadPart &&
            after.LastWriteTime.QuadPart == before.LastWriteTime.QuadPart)
            return system_error(link_refused);  // the held directory stood still: the path leads elsewhere
        before = after;  // changed while it was read: once more
    }
    return system_error(ERROR_BUSY);  // never still long enough to tell
}

// Opens the entry `name` of `from` for `access` only if it is a regular file
// of its own: not a link, junction or other reparse point, not a file that
// its final path shows to lie elsewhere, not a directory or a device.
Status open_own_file(const Directory& from, const Text& name, DWORD access, DWORD sharing, DWORD options,
                     BY_HANDLE_FILE_INFORMATION& info, UniqueFileHandle& file)
{
    UniqueFileHandle opened;
    if (const Status status = open_entry(from, name, access | FILE_READ_ATTRIBUTES, sharing, FILE_OPEN,
                                         options | FILE_OPEN_REPARSE_POINT, opened);
        !status)
        return status;
    const Result<BY_HANDLE_FILE_INFORMATION> read = file_information(opened.get());
    if (!read)
        return read.error();
    info = *read;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return system_error(link_refused);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return system_error(ERROR_ACCESS_DENIED);
    if (!is_entry_itself(opened.get(), from, name))
        return system_error(link_refused);
    file = std::move(opened);
    return {};
}

}  // namespace win32

// Whether an open handle leads to the entry `name` of `directory` itself,
// and not through a link, a junction or a mount point to somewhere else, nor
// to another entry that a name ending in a dot or space stands for.
bool is_entry_itself(HANDLE handle, const Directory& directory, const Text& name)
{
    const std::wstring found = final_path_of(handle);
    if (found.empty())
        return false;
    for (const bool read_again : {false, true}) {
        std::wstring expected = directory_final_path(directory.handle(), read_again);
        if (expected.empty() || expected.back() != L'\\')
            expected += L'\\';
        expected += wide_name(name);
        if (folded_wide(found) == folded_wide(expected))
            return true;
    }
    return false;
}

Result<Directory> open_directory(const Text& path)
{
    UniqueFileHandle handle{CreateFileA(path.c_str(), directory_access, shared_but_not_deleted, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (!handle)
        return system_error_now();
    const Result<BY_HANDLE_FILE_INFORMATION> info = file_information(handle.get());
    if (!info)
        return info.error();
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return system_error(ERROR_DIRECTORY);
    return opened_directory(std::move(handle), path);
}

Result<Directory> open_subdirectory(const Directory& parent, const Text& name, bool make)
{
    const Text path = entry_path(parent, name);
    // Made where absent; what stands there otherwise is opened as it is, and
    // a file or a link told apart below.
    UniqueFileHandle handle;
    Status opened = open_entry(parent, name, directory_access, shared_but_not_deleted, make ? FILE_OPEN_IF : FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, handle);
    if (!opened && opened.error() == system_error(ERROR_DIRECTORY))
        opened = open_entry(parent, name, FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                            handle);  // no directory: a link, or a file, told apart below
    if (!opened)
        return opened.error();
    const Result<BY_HANDLE_FILE_INFORMATION> info = file_information(handle.get());
    if (!info)
        return info.error();
    // Wine shows a Linux link as the directory it leads to, without a mark:
    // only its final path tells.
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_entry_itself(handle.get(), parent, name))
        return system_error(link_refused);
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return system_error(ERROR_DIRECTORY);
    return opened_directory(std::move(handle), path);
}

namespace {

// How much of a final path names its volume: "\\?\C:" or
// "\\?\UNC\server\share"; 0 for a form this tool does not know.
size_t volume_length(const std::wstring& path)
{
    const std::wstring drive_prefix = L"\\\\?\\", share_prefix = L"\\\\?\\UNC\\";
    if (path.compare(0, share_prefix.size(), share_prefix) == 0) {
        const size_t server_end = path.find(L'\\', share_prefix.size());
        if (server_end == std::wstring::npos)
            return 0;
        const size_t share_end = path.find(L'\\', server_end + 1);
        return share_end == std::wstring::npos ? path.size() : share_end;
    }
    if (path.compare(0, drive_prefix.size(), drive_prefix) == 0 && path.size() >= drive_prefix.size() + 2 &&
        path[drive_prefix.size() + 1] == L':')
        return drive_prefix.size() + 2;
    return 0;
}

}  // namespace

Result<bool> same_directory(const Directory& first, const Directory& second)
{
    const Result<BY_HANDLE_FILE_INFORMATION> first_info = file_information(first.handle().handle.get());
    if (!first_info)
        return first_info.error();
    const Result<BY_HANDLE_FILE_INFORMATION> second_info = file_information(second.handle().handle.get());
    if (!second_info)
        return second_info.error();
    return same_file(*first_info, *second_info);
}

Result<bool> is_inside(const Directory& inner, const Directory& outer)
{
    const Result<BY_HANDLE_FILE_INFORMATION> outer_info = file_information(outer.handle().handle.get());
    if (!outer_info)
        return outer_info.error();
    const Result<BY_HANDLE_FILE_INFORMATION> inner_info = file_information(inner.handle().handle.get());
    if (!inner_info)
        return inner_info.error();
    if (same_file(*inner_info, *outer_info))
        return true;
    // Up the final path, which has every link and junction resolved, to its
    // volume's root, each directory compared by what it is. One that cannot
    // be opened on the way cannot tell.
    std::wstring path = directory_final_path(inner.handle(), false);
    const size_t volume = volume_length(path);
    if (volume == 0)
        return system_error(ERROR_BAD_PATHNAME);
    for (size_t separator; (separator = path.find_last_of(L'\\')) != std::wstring::npos && separator >= volume;) {
        path.resize(separator);
        const UniqueFileHandle ancestor{CreateFileW((path + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (!ancestor)
            return system_error_now();
        const Result<BY_HANDLE_FILE_INFORMATION> info = file_information(ancestor.get());
        if (!info)
            return info.error();
        if (same_file(*info, *outer_info))
            return true;
    }
    return false;
}

Status belongs_to_runner(const Directory& /*directory*/)
{
    return {};
}

namespace {

// The token's information of one kind, in a buffer of its own; empty when
// it cannot be read (the last error says why).
std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size))
        return {};
    return buffer;
}

}  // namespace

Status made_by_runner(const Directory& directory)
{
    UniqueFileHandle readable;
    if (const Status opened =
            open_entry(directory, "", READ_CONTROL, shared_with_all, FILE_OPEN, FILE_DIRECTORY_FILE, readable);
        !opened)
        return opened;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error = GetSecurityInfo(readable.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                            nullptr, nullptr, nullptr, &descriptor);
        error != ERROR_SUCCESS)
        return system_error(static_cast<int>(error));
    const std::unique_ptr<void, decltype(&LocalFree)> held_descriptor{descriptor, &LocalFree};
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return system_error_now();
    const UniqueKernelHandle held_token{token};
    const std::vector<unsigned char> user = token_information(token, TokenUser);
    const std::vector<unsigned char> default_owner = token_information(token, TokenOwner);
    if (user.empty() || default_owner.empty())
        return system_error_now();
    if (!owner || !(EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) ||
                    EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner)))
        return system_error(ERROR_ACCESS_DENIED);
    return {};
}

Status entry_belongs_to_runner(const Directory& directory, const Text& name)
{
    BY_HANDLE_FILE_INFORMATION found;
    if (const Status read = entry_information(directory, name, found); !read)
        return read;
    const DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return system_error(link_refused);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return system_error(ERROR_ACCESS_DENIED);
    return {};
}

void remove_subdirectory(const Directory& parent, const Text& name, Directory directory)
{
    // A directory held without delete sharing cannot be removed: it is let
    // go first, and what the name then holds is removed only when it is
    // still the same directory, and no link.
    const Result<BY_HANDLE_FILE_INFORMATION> held = file_information(directory.handle().handle.get());
    if (!held)
        return;
    directory = Directory{};
    UniqueFileHandle now;
    if (!open_entry(parent, name, DELETE | FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN,
                    FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, now))
        return;
    const Result<BY_HANDLE_FILE_INFORMATION> named = file_information(now.get());
    if (named && same_file(*held, *named) && !(named->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        nt_delete(now.get());  // refused while it holds anything
}

// A listing reads through a handle of its own, opened anew from the held
// one: the position of a listing belongs to its handle.
struct DirectoryListing::Search {
    UniqueFileHandle handle;
    std::vector<NtListedEntry> entries;  // the batch read last
    size_t next = 0;                     // in it
    std::optional<EntryStamp> stamp;     // of the entry given last
    bool started = false;
};

Result<PlatformPointer<DirectoryListing::Search>> DirectoryListing::start(const Directory& directory)
{
    auto search = make_platform<Search>();
    if (const Status opened = open_entry(directory, "", FILE_LIST_DIRECTORY, shared_with_all, FILE_OPEN,
                                         FILE_DIRECTORY_FILE, search->handle);
        !opened)
        return opened.error();
    return search;
}

const EntryStamp* DirectoryListing::listed_stamp() const
{
    return search_ && search_->stamp ? &*search_->stamp : nullptr;
}

Result<Text> DirectoryListing::read_next()
{
    Search& search = *search_;
    for (;;) {
        if (search.next == search.entries.size()) {
            const NTSTATUS status = nt_list(search.handle.get(), !search.started, search.entries);
            search.started = true;
            search.next = 0;
            // The end, or (at the start) a directory with no entry at all;
            // anything else cannot tell what follows.
            if (status == nt_no_more_files || status == static_cast<NTSTATUS>(0xC000000F) /* no such file */)
                return Text{};
            if (!NT_SUCCESS(status))
                return nt_error(status);
            continue;
        }
        const NtListedEntry& entry = search.entries[search.next++];
        search.stamp.reset();
        if (entry.name == L"." || entry.name == L"..")
            continue;
        // A junction or a link to a directory is no directory of this one's.
        const bool is_directory =
            (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (is_directory && !with_directories_) {
            ++directories_passed_over_;
            continue;
        }
        // In the ANSI code page, as the ANSI calls give names: a character
        // with no form there is the default character.
        const int length = WideCharToMultiByte(CP_ACP, 0, entry.name.data(), static_cast<int>(entry.name.size()),
                                               nullptr, 0, nullptr, nullptr);
        Text name(static_cast<size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, 0, entry.name.data(), static_cast<int>(entry.name.size()), name.data(), length,
                            nullptr, nullptr);
        if (!(entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            search.stamp = EntryStamp{EntryKind::file, local_time_text(entry.last_write)};
            search.stamp->size = entry.size;
        }
        return name;
    }
}

bool name_is_read_as_listed(const Text& name)
{
    // The file calls drop trailing dots and spaces from the last component.
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    // A device's name with any extension opens the device: "NUL", "com1.txt".
    Text base = name.substr(0, name.find('.'));
    for (char& c : base) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;  // no device's name holds a character beyond ASCII
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    static const char* const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : devices)
        if (base == device)
            return false;
    const bool numbered = base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
                          base[3] >= '0' && base[3] <= '9';
    return !numbered;
}

Status remove_file(const Directory& directory, const Text& name)
{
    // Only the entry itself goes, never the file a link leads to: under Wine
    // a Linux link to a file opens as that file, with no mark, and a removal
    // through the handle would be the target's; only the final path tells.
    // Under Wine the removal is made on a path, so the directory's path is
    // checked to lead to the held directory as well. A read-only mark is
    // cleared only on a file with no other name: under Wine the mark is the
    // file's mode, which its other names share, and on Windows the file's
    // attributes. Such a file then stays, as Windows keeps a read-only file.
    UniqueFileHandle entry;
    if (const Status opened = open_entry(directory, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                         shared_with_all, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                                         entry);
        !opened)
        return opened;
    const Result<BY_HANDLE_FILE_INFORMATION> read = file_information(entry.get());
    if (!read)
        return read.error();
    const BY_HANDLE_FILE_INFORMATION& info = *read;
    if (!is_entry_itself(entry.get(), directory, name))
        return system_error(link_refused);
    if (const Status there = still_where_opened(directory); !there)
        return there;
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        info.nNumberOfLinks == 1) {
        FILE_BASIC_INFO basic{};  // times of zero stay as they are
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
    }
    if (const NTSTATUS status = nt_delete(entry.get()); !NT_SUCCESS(status))
        return nt_error(status);
    return {};
}

namespace win32 {

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info)
{
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    return FileIdentity{wide(info.nFileIndexHigh, info.nFileIndexLow), wide(info.nFileSizeHigh, info.nFileSizeLow),
                        static_cast<int64_t>(wide(info.ftLastWriteTime.dwHighDateTime,
                                                  info.ftLastWriteTime.dwLowDateTime))};
}

}  // namespace win32

namespace win32 {

// The flush of an open file.
Status flush_handle(HANDLE file)
{
    if (!FlushFileBuffers(file))
        return system_error_now();
    return {};
}

}  // namespace win32

// Only an administrator may flush a whole volume.
Status flush_file_system(const Directory&)
{
    return system_error(ERROR_NOT_SUPPORTED);
}

Status flush_file(const Directory& directory, const Text& name)
{
    BY_HANDLE_FILE_INFORMATION info;
    UniqueFileHandle file;
    const Status opened = open_own_file(directory, name, GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info, file);
    return opened ? flush_handle(file.get()) : opened;
}

// The held handle may not write, and flushing takes one that may: the
// directory is opened anew through the held handle, so it is the same one.
Status flush_directory(const Directory& directory)
{
    UniqueFileHandle opened;
    if (const Status reopened = open_entry(directory, "", GENERIC_WRITE, shared_with_all, FILE_OPEN,
                                           FILE_DIRECTORY_FILE, opened);
        !reopened)
        return reopened;
    return flush_handle(opened.get());
}

Result<std::optional<FileIdentity>> identity_of(const Directory& directory, const Text& name)
{
    BY_HANDLE_FILE_INFORMATION info{};  // filled where the file opens
    UniqueFileHandle file;
    const Status opened = open_own_file(directory, name, FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info, file);
    if (opened)
        return std::optional<FileIdentity>{identity_from(info)};
    // No entry, a link or a directory: no file of its own stands there. Any
    // other refusal cannot tell.
    const std::error_code error = opened.error();
    if (found_no_entry(error) || refused_a_link(error))
        return std::optional<FileIdentity>{};
    BY_HANDLE_FILE_INFORMATION found;
    if (error == system_error(ERROR_ACCESS_DENIED) && entry_information(directory, name, found) &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::optional<FileIdentity>{};
    return error;
}

Result<std::optional<uint64_t>> space_taken(const Directory& directory, const Text& name)
{
    // A copy writes every byte of its source.
    const Result<std::optional<FileIdentity>> identity = identity_of(directory, name);
    if (!identity)
        return identity.error();
    if (!*identity)
        return std::optional<uint64_t>{};
    return std::optional<uint64_t>{(*identity)->size};
}

struct AppendOnlyFile::Handle {
    UniqueFileHandle file;
    int64_t whole = 0;  // the length of the texts written whole
};


Status AppendOnlyFile::create(const Directory& directory, const Text& name)
{
    UniqueFileHandle file;
    if (const Status created =
            open_entry(directory, name, FILE_APPEND_DATA | FILE_WRITE_DATA, FILE_SHARE_READ, FILE_CREATE,
                       FILE_NON_DIRECTORY_FILE, file);
        !created)
        return created;
    handle_ = make_platform<Handle>();
    handle_->file = std::move(file);
    return {};
}

Status AppendOnlyFile::append(const Text& text)
{
    if (handle_->whole < 0)
        return system_error(ERROR_WRITE_FAULT);  // a part of a text that could not be taken back
    DWORD written = 0;
    Status status;
    if (!WriteFile(handle_->file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        status = system_error_now();
    else if (written != text.size())
        status = system_error(ERROR_WRITE_FAULT);
    if (status) {
        handle_->whole += static_cast<int64_t>(text.size());
        return status;
    }
    // A short write takes back what part of the text it wrote, so that the
    // next text does not run on from it.
    // The file is this run's alone, so writing at its position (which
    // cutting back needs the right to) is appending.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = handle_->whole;
    LARGE_INTEGER position{};
    position.QuadPart = handle_->whole;
    if (!SetFileInformationByHandle(handle_->file.get(), FileEndOfFileInfo, &end, sizeof end) ||
        !SetFilePointerEx(handle_->file.get(), position, nullptr, FILE_BEGIN))
        handle_->whole = -1;
    return status;
}

Status AppendOnlyFile::flush()
{
    return flush_handle(handle_->file.get());
}

Result<Text> read_whole_file(const Directory& directory, const Text& name, uint64_t limit)
{
    Text content;
    BY_HANDLE_FILE_INFORMATION info;
    UniqueFileHandle file;
    if (const Status opened =
            open_own_file(directory, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, info, file);
        !opened)
        return opened.error();
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit)
        return system_error(ERROR_FILE_TOO_LARGE);
    // One byte more than the size tells a file that grew meanwhile.
    content.assign(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    for (DWORD read = 1; read > 0 && got < content.size(); got += read) {
        if (!ReadFile(file.get(), content.data() + got, static_cast<DWORD>(content.size() - got), &read, nullptr))
            return system_error_now();
    }
    if (got > size)
        return system_error(ERROR_FILE_TOO_LARGE);
    content.resize(got);
    return content;
}

Result<Text> full_path(const Text& path)
{
    char buffer[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0)
        return system_error_now();
    if (length >= sizeof buffer)
        return system_error(ERROR_FILENAME_EXCED_RANGE);
    return Text(buffer, length);
}

QEX_DELETED_HERE(Directory::Handle)
QEX_DELETED_HERE(DirectoryListing::Search)
QEX_DELETED_HERE(AppendOnlyFile::Handle)
