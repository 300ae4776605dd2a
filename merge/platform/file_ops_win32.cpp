// The file-system operations on the ANSI calls of kernel32.
#include "merge/platform/file_ops.h"

#include "merge/platform/win32_directory.h"
#include "merge/platform/win32_handle.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Wine matches names without regard to case by reading the whole directory
// whenever a name is not found as given.
const bool missing_names_cost_a_directory_read = true;

const TextEncoding platform_encoding = TextEncoding::code_page_936;

unsigned entries_merged_side_by_side()
{
    return 1;
}

uint64_t directory_size(const Directory&)
{
    return 0;  // the merge reads the main directory first in any case
}

bool lies_in_memory(const Directory&)
{
    return false;
}

size_t copies_held_at_once()
{
    return 1 << 16;  // a process may hold millions of handles
}

namespace {

// "D:\", the one directory whose own name ends in a backslash.
bool is_drive_root(const Text& path)
{
    return path.size() == 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

}  // namespace

Text typed_directory(const Text& typed)
{
    Text path = typed.size() >= 2 && typed.front() == '"' && typed.back() == '"' ? typed.substr(1, typed.size() - 2)
                                                                                 : typed;
    // Where the trailing separators start, found walking forward: a trail
    // byte of code page 936 can be 0x5C, the backslash.
    size_t trailing = 0;
    for (size_t i = 0; i < path.size(); i += character_bytes(path, i)) {
        if (character_bytes(path, i) > 1 || !is_separator(path[i]))
            trailing = i + character_bytes(path, i);
    }
    if (trailing == 2 && is_drive_root(path.substr(0, 3)))
        trailing = 3;
    path.resize(std::max(trailing, std::min<size_t>(path.size(), 1)));
    return path;
}

Text join_path(const Text& directory, const Text& name)
{
    return is_drive_root(directory) ? directory + name : directory + "\\" + name;
}

Text last_component(const Text& path)
{
    // A trail byte of code page 936 can be 0x5C, the backslash, so the walk
    // steps over two-byte characters instead of searching backwards.
    size_t start = 0;
    for (size_t i = 0; i < path.size(); i += character_bytes(path, i))
        if (character_bytes(path, i) == 1 && is_separator(path[i]))
            start = i + 1;
    return path.substr(start);
}

std::optional<size_t> code_page_936_length(const Text& name)
{
    return name.size();
}

bool is_text_name(const Text& /*name*/)
{
    return true;
}

bool file_exists(const Text& path)
{
    // A search never finds a drive's root itself.
    if (is_drive_root(path))
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    WIN32_FIND_DATAA found;
    return static_cast<bool>(UniqueFindHandle{FindFirstFileA(path.c_str(), &found)});
}

namespace {

bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Directory::Directory() noexcept = default;
Directory::Directory(std::unique_ptr<Handle> handle) noexcept : handle_(std::move(handle)) {}
Directory::Directory(std::error_code error) noexcept : error_(error) {}
Directory::~Directory() = default;
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;

const Text& Directory::path() const noexcept
{
    return handle_->path;
}

namespace {

std::wstring wide_text(const Text& text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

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
constexpr DWORD open_link_itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

Directory opened_directory(UniqueFileHandle handle, const Text& path)
{
    auto held = std::make_unique<Directory::Handle>();
    held->final_path = final_path_of(handle.get());
    held->handle = std::move(handle);
    held->path = path;
    return Directory{std::move(held)};
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& first, const BY_HANDLE_FILE_INFORMATION& second)
{
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

// Whether an open handle leads to the entry `name` of `directory` itself,
// and not through a link, a junction or a mount point to somewhere else, nor
// to another entry that a name ending in a dot or space stands for.
bool is_entry_itself(HANDLE handle, const Directory& directory, const Text& name)
{
    std::wstring expected = directory.handle().final_path;
    if (expected.empty() || expected.back() != L'\\')
        expected += L'\\';
    expected += wide_text(name);
    const std::wstring found = final_path_of(handle);
    return !found.empty() && folded_wide(found) == folded_wide(expected);
}

Directory open_directory(const Text& path)
{
    UniqueFileHandle handle{CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        shared_but_not_deleted, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr)};
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle || !GetFileInformationByHandle(handle.get(), &info))
        return Directory{system_error_now()};
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Directory{system_error(ERROR_DIRECTORY)};
    return opened_directory(std::move(handle), path);
}

Directory open_subdirectory(const Directory& parent, const Text& name, bool make, SubdirectoryProblem& problem)
{
    problem = SubdirectoryProblem::none;
    const Text path = entry_path(parent, name);
    if (make && !CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = SubdirectoryProblem::failed;
        return Directory{system_error_now()};
    }
    UniqueFileHandle handle{CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        shared_but_not_deleted, nullptr, OPEN_EXISTING, open_link_itself, nullptr)};
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
        const std::error_code error = system_error_now();
        problem = found_no_entry(error) ? SubdirectoryProblem::missing : SubdirectoryProblem::failed;
        return Directory{error};
    }
    // Wine shows a Linux link as the directory it leads to, without a mark:
    // only its final path tells.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_entry_itself(handle.get(), parent, name)) {
        problem = SubdirectoryProblem::link;
        return Directory{system_error(link_refused)};
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = SubdirectoryProblem::not_a_directory;
        return Directory{system_error(ERROR_DIRECTORY)};
    }
    return opened_directory(std::move(handle), path);
}

bool is_absolute_path(const Text& path)
{
    return (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) ||
           (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}

Text parent_of(const Text& path)
{
    const Text name = last_component(path);
    Text parent = path.substr(0, path.size() - name.size());
    if (parent.empty())
        return ".";
    // The separator before the name goes, except the one of a root ("D:\", "\").
    if (parent.size() > 1 && !is_drive_root(parent) && is_separator(parent.back()))
        parent.pop_back();
    return parent;
}

Text without_trailing_separators(const Text& path)
{
    return typed_directory(path);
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

Result<bool> is_inside(const Directory& inner, const Directory& outer)
{
    BY_HANDLE_FILE_INFORMATION outer_info, info;
    if (!GetFileInformationByHandle(outer.handle().handle.get(), &outer_info) ||
        !GetFileInformationByHandle(inner.handle().handle.get(), &info))
        return system_error_now();
    if (same_file(info, outer_info))
        return true;
    // Up the final path, which has every link and junction resolved, to its
    // volume's root, each directory compared by what it is. One that cannot
    // be opened on the way cannot tell.
    std::wstring path = inner.handle().final_path;
    const size_t volume = volume_length(path);
    if (volume == 0)
        return system_error(ERROR_BAD_PATHNAME);
    for (size_t separator; (separator = path.find_last_of(L'\\')) != std::wstring::npos && separator >= volume;) {
        path.resize(separator);
        const UniqueFileHandle ancestor{CreateFileW((path + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (!ancestor || !GetFileInformationByHandle(ancestor.get(), &info))
            return system_error_now();
        if (same_file(info, outer_info))
            return true;
    }
    return false;
}

Status belongs_to_runner(const Directory& /*directory*/)
{
    return {};
}

Status entry_belongs_to_runner(const Directory& directory, const Text& name)
{
    const DWORD attributes = GetFileAttributesA(entry_path(directory, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return system_error_now();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return system_error(link_refused);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return system_error(ERROR_ACCESS_DENIED);
    return {};
}

void remove_subdirectory(const Directory& parent, const Text& name, Directory directory)
{
    const Text path = entry_path(parent, name);
    BY_HANDLE_FILE_INFORMATION held, named;
    const UniqueFileHandle now{CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, open_link_itself, nullptr)};
    const bool same = now && GetFileInformationByHandle(directory.handle().handle.get(), &held) &&
                      GetFileInformationByHandle(now.get(), &named) && same_file(held, named) &&
                      !(named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    directory = Directory{};  // a directory held without delete sharing cannot be removed
    if (same)
        RemoveDirectoryA(path.c_str());
}

struct DirectoryListing::Search {
    UniqueFindHandle handle;
    WIN32_FIND_DATAA found;
    bool with_directories;
    bool has_found;
    std::error_code error;  // why the search could not start
};

DirectoryListing::DirectoryListing(const Directory& directory, bool with_directories)
{
    if (!directory)
        return;
    search_ = std::make_unique<Search>();
    search_->handle.reset(FindFirstFileA(entry_path(directory, "*.*").c_str(), &search_->found));
    search_->with_directories = with_directories;
    search_->has_found = static_cast<bool>(search_->handle);
    // Only a search that found nothing at all is an empty directory.
    if (!search_->handle && GetLastError() != ERROR_FILE_NOT_FOUND)
        search_->error = system_error_now();
}

DirectoryListing::~DirectoryListing() = default;

Result<Text> DirectoryListing::next()
{
    if (search_ && search_->error) {
        const std::error_code error = search_->error;
        search_.reset();
        return error;
    }
    while (search_ && search_->handle) {
        if (!search_->has_found && !FindNextFileA(search_->handle.get(), &search_->found)) {
            const std::error_code error = GetLastError() == ERROR_NO_MORE_FILES ? std::error_code{} : system_error_now();
            search_.reset();
            if (error)
                return error;
            break;
        }
        search_->has_found = false;
        const WIN32_FIND_DATAA& entry = search_->found;
        if (is_dot_entry(entry.cFileName))
            continue;
        // A junction or a link to a directory is no directory of this one's.
        const bool is_directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                  !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (is_directory && !search_->with_directories)
            continue;
        return Text{entry.cFileName};
    }
    search_.reset();
    return Text{};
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
    // Only the entry itself loses a read-only mark that would keep it, never
    // the file a link leads to (under Wine the mark is the file's mode); the
    // removal itself takes a link away, not its target.
    const Text path = entry_path(directory, name);
    const UniqueFileHandle entry{CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    BY_HANDLE_FILE_INFORMATION info;
    if (entry && GetFileInformationByHandle(entry.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_entry_itself(entry.get(), directory, name)) {
        FILE_BASIC_INFO basic{};  // times of zero stay as they are
        basic.FileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
    }
    if (!DeleteFileA(path.c_str()))
        return system_error_now();
    return {};
}

namespace {

constexpr DWORD carried_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Opens the entry `name` of `from` for `access` only if it is a regular file
// of its own: not a link, junction or other reparse point, not a file that
// its final path shows to lie elsewhere, not a directory or a device.
Status open_own_file(const Directory& from, const Text& name, DWORD access, DWORD sharing, DWORD flags,
                     BY_HANDLE_FILE_INFORMATION& info, UniqueFileHandle& file)
{
    UniqueFileHandle opened{CreateFileA(entry_path(from, name).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                        flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (!opened || !GetFileInformationByHandle(opened.get(), &info))
        return system_error_now();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return system_error(link_refused);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return system_error(ERROR_ACCESS_DENIED);
    if (!is_entry_itself(opened.get(), from, name))
        return system_error(link_refused);
    file = std::move(opened);
    return {};
}

// A temporary name belongs to one run, so one that is taken is never
// another's file to overwrite: the copy fails instead. DELETE access lets the
// finished file be renamed through this handle.
Status create_temporary(const Text& path, DWORD attributes, UniqueFileHandle& created)
{
    created.reset(CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return created ? Status{} : system_error_now();
}

// Writes everything the source holds to `target`, then the source's
// last-write time and `attributes`. Fails unless every byte of the source
// arrived: a read or write that fails part-way, or a source that ends early,
// is a failure (Wine's own CopyFileA reports success after a failed read).
Status write_whole_copy(HANDLE source, const BY_HANDLE_FILE_INFORMATION& source_info, HANDLE target,
                        DWORD attributes)
{
    const ULONGLONG expected =
        (static_cast<ULONGLONG>(source_info.nFileSizeHigh) << 32) | source_info.nFileSizeLow;
    const DWORD buffer_size = static_cast<DWORD>(std::clamp<ULONGLONG>(expected + 1, 4096, 1 << 18));
    const auto buffer = std::make_unique<char[]>(buffer_size);

    ULONGLONG written_total = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, buffer.get(), buffer_size, &read, nullptr))
            return system_error_now();
        if (read == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(target, buffer.get(), read, &written, nullptr))
            return system_error_now();
        if (written != read)
            return system_error(ERROR_WRITE_FAULT);
        written_total += written;
    }
    if (written_total != expected)
        return system_error(ERROR_READ_FAULT);  // the source changed size while it was copied
    // Time and attributes in one call: Wine 10 clears the hidden and read-only
    // marks when a time is set on its own, which Windows and Wine 8 do not.
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime.LowPart = source_info.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(source_info.ftLastWriteTime.dwHighDateTime);
    basic.FileAttributes = attributes;
    if (!SetFileInformationByHandle(target, FileBasicInfo, &basic, sizeof basic))
        return system_error_now();
    return {};
}

// Whether a copy may overwrite the existing entry `name` of `to`. Windows
// refuses a read-only one, and a hidden or system one unless the source
// carries the same marks; the merge forces nothing. A link or junction is
// never replaced, marked as one or (under Wine) only by where it leads.
Status may_overwrite(const Directory& to, const Text& name, DWORD source_attributes)
{
    const Text destination = entry_path(to, name);
    const DWORD attributes = GetFileAttributesA(destination.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    const UniqueFileHandle entry{CreateFileA(destination.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, open_link_itself, nullptr)};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (entry && !is_entry_itself(entry.get(), to, name)))
        return system_error(link_refused);
    const DWORD guarded = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) || (source_attributes & guarded) != guarded)
        return system_error(ERROR_ACCESS_DENIED);
    return {};
}

// The native form of a path, "\??\C:\..." or "\??\UNC\server\...", which a
// rename through a handle takes.
std::wstring native_path_of(const Text& path)
{
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (wide_length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), wide_length);
    const DWORD full_length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (full_length == 0)
        return {};
    std::wstring full(full_length, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), full_length, full.data(), nullptr));
    if (full.rfind(L"\\\\?\\", 0) == 0)
        return L"\\??\\" + full.substr(4);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

// Gives the open temporary file a name that must be free. Renaming through
// the handle spares the separate opening of both names that MoveFileEx makes,
// and under Wine each opening of a missing name reads the whole directory.
CopyResult rename_to_new_name(HANDLE temporary, const Text& destination)
{
    const std::wstring name = native_path_of(destination);
    if (name.empty())
        return system_error_now();
    const size_t size = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> storage(size);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    if (SetFileInformationByHandle(temporary, FileRenameInfo, info, static_cast<DWORD>(size)))
        return CopyOutcome::copied;
    const std::error_code error = system_error_now();
    if (error == system_error(ERROR_ALREADY_EXISTS) || error == system_error(ERROR_FILE_EXISTS))
        return CopyOutcome::destination_exists;
    return error;
}

// Moves the finished temporary file over an existing destination, when that
// may be overwritten. MoveFileEx opens the destination first, so one that
// another program holds open without sharing is refused, as on Windows.
CopyResult replace_destination(const Text& temporary, const Directory& to, const Text& name,
                               DWORD source_attributes)
{
    if (const Status allowed = may_overwrite(to, name, source_attributes); !allowed)
        return allowed.error();
    if (!MoveFileExA(temporary.c_str(), entry_path(to, name).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return system_error_now();
    return CopyOutcome::copied;
}

}  // namespace

// This tool reads no access lists on Windows: no reader is ever asked for.
bool reads_past_permissions()
{
    return false;
}

Result<Reader> owner_as_reader(const Directory&)
{
    return system_error(ERROR_NOT_SUPPORTED);
}

CopyResult preview_copy(const Directory& from, const Text& name, const Directory& to, bool replace, const Reader*)
{
    BY_HANDLE_FILE_INFORMATION source_info;
    UniqueFileHandle input;
    if (const Status opened = open_own_file(from, name, GENERIC_READ, FILE_SHARE_READ, 0, source_info, input); !opened)
        return opened.error();
    if (replace) {
        if (const Status allowed = may_overwrite(to, name, source_info.dwFileAttributes); !allowed)
            return allowed.error();
    }
    return CopyOutcome::copied;
}

namespace {

// Whether a copy of the whole source fits into what the caller may still use
// of the work directory's volume (quotas and, under Wine, the blocks that
// Linux keeps for root left out).
Status fits_in_work_directory(const BY_HANDLE_FILE_INFORMATION& source, const Directory& work)
{
    const uint64_t needed = (uint64_t{source.nFileSizeHigh} << 32) | source.nFileSizeLow;
    const bool fits = work.handle().space.take(needed, [&]() -> std::optional<uint64_t> {
        ULARGE_INTEGER available, total, free;
        if (!GetDiskFreeSpaceExA(work.path().c_str(), &available, &total, &free))
            return std::nullopt;
        return available.QuadPart;
    });
    return fits ? Status{} : system_error(ERROR_DISK_FULL);
}

}  // namespace

struct StagedCopy::File {
    File(const Directory& in, const Text& name) : work(in), temporary_name(name), temporary(entry_path(in, name)) {}
    ~File()
    {
        handle.reset();
        // A copy that did not become the destination goes.
        if (!temporary.empty())
            static_cast<void>(remove_file(work, temporary_name));
    }

    const Directory& work;    // outlives the copy
    const Text temporary_name;
    Text temporary;           // its path; empty once the copy has taken its name
    UniqueFileHandle handle;  // open until the copy takes a new name through it, or replaces one
    DWORD source_attributes = 0;
    uint64_t size = 0;
    HeldFile source;          // as read through the handle the copy was made from
    bool written = false;     // a copy this run wrote, not a second name of a file already there

    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

StagedCopy::StagedCopy() noexcept = default;
StagedCopy::StagedCopy(std::error_code error) noexcept : error_(error) {}
StagedCopy::~StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;

uint64_t StagedCopy::size() const noexcept
{
    return file_->size;
}

const HeldFile& StagedCopy::source() const noexcept
{
    return file_->source;
}

bool StagedCopy::is_new_file() const noexcept
{
    return file_->written;
}

namespace {

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info)
{
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    return FileIdentity{wide(info.nFileIndexHigh, info.nFileIndexLow), wide(info.nFileSizeHigh, info.nFileSizeLow),
                        static_cast<int64_t>(wide(info.ftLastWriteTime.dwHighDateTime,
                                                  info.ftLastWriteTime.dwLowDateTime))};
}

}  // namespace

StagedCopy stage_copy(const Directory& from, const Text& name, const Directory& work, const Text& temporary,
                      const Reader*)
{
    BY_HANDLE_FILE_INFORMATION source_info;
    UniqueFileHandle input;
    if (const Status opened =
            open_own_file(from, name, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN, source_info, input);
        !opened)
        return StagedCopy{opened.error()};
    if (const Status fits = fits_in_work_directory(source_info, work); !fits)
        return StagedCopy{fits.error()};

    const DWORD carried = source_info.dwFileAttributes & carried_attributes;
    const DWORD attributes = carried ? carried : FILE_ATTRIBUTE_NORMAL;
    UniqueFileHandle target;
    if (const Status created = create_temporary(entry_path(work, temporary), attributes, target); !created)
        return StagedCopy{created.error()};
    StagedCopy copy;
    copy.file_ = std::make_unique<StagedCopy::File>(work, temporary);
    copy.file_->handle = std::move(target);
    copy.file_->source_attributes = source_info.dwFileAttributes;
    copy.file_->size = (static_cast<uint64_t>(source_info.nFileSizeHigh) << 32) | source_info.nFileSizeLow;
    copy.file_->source.identity = identity_from(source_info);
    copy.file_->written = true;
    if (const Status written = write_whole_copy(input.get(), source_info, copy.file_->handle.get(), attributes);
        !written)
        return StagedCopy{written.error()};  // the unfinished copy goes as `copy` does
    return copy;
}

namespace {

// Flushes that wait for the disk side by side share its waits: the file
// system writes down several files' changes at once.
constexpr size_t flushes_side_by_side = 8;

// The flushes that threads side by side take one by one.
struct SharedFlushes {
    const std::function<Status(size_t)>& flush;
    const size_t count;
    std::atomic<size_t> next{0};
    std::atomic<int> error{ERROR_SUCCESS};  // of one that failed
};

DWORD WINAPI take_flushes(void* shared)
{
    SharedFlushes& flushes = *static_cast<SharedFlushes*>(shared);
    for (size_t i = flushes.next++; i < flushes.count; i = flushes.next++)
        if (const Status flushed = flushes.flush(i); !flushed)
            flushes.error = flushed.error().value();
    return 0;
}

// The flush of an open file.
Status flush_file(HANDLE file)
{
    if (!FlushFileBuffers(file))
        return system_error_now();
    return {};
}

// Makes the flushes flush(0) to flush(count - 1) on several threads at once;
// the error of one that failed, when any did.
Status flush_side_by_side(size_t count, const std::function<Status(size_t)>& flush)
{
    SharedFlushes shared{flush, count};
    std::vector<HANDLE> helpers;
    for (size_t helper = 1; helper < flushes_side_by_side && helper * 4 < count; ++helper)
        if (HANDLE thread = CreateThread(nullptr, 64 * 1024, take_flushes, &shared, 0, nullptr))
            helpers.push_back(thread);
    take_flushes(&shared);
    if (!helpers.empty())
        WaitForMultipleObjects(static_cast<DWORD>(helpers.size()), helpers.data(), TRUE, INFINITE);
    for (HANDLE thread : helpers)
        CloseHandle(thread);
    if (shared.error == ERROR_SUCCESS)
        return {};
    return system_error(shared.error);
}

}  // namespace

// Windows flushes file by file (only an administrator may flush a whole
// volume), several at once. A copy is flushed before it takes its name,
// while its handle is still open.
Status flush_copies(const Directory&, const std::vector<const StagedCopy*>& copies)
{
    return flush_side_by_side(copies.size(), [&](size_t i) {
        const StagedCopy::File& file = *copies[i]->file_;
        // A second name of a file the merge kept was flushed when it was kept.
        return file.written ? flush_file(file.handle.get()) : Status{};
    });
}

Status flush_files(const Directory& directory, const std::vector<Text>& names)
{
    return flush_side_by_side(names.size(), [&](size_t i) {
        BY_HANDLE_FILE_INFORMATION info;
        UniqueFileHandle file;
        const Status opened = open_own_file(directory, names[i], GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info, file);
        return opened ? flush_file(file.get()) : opened;
    });
}

// The held handle may not write, and flushing takes one that may: the path
// is opened again, and flushed only when it still leads to the same directory.
Status flush_directory(const Directory& directory)
{
    const UniqueFileHandle opened{CreateFileA(directory.path().c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr)};
    BY_HANDLE_FILE_INFORMATION held, reopened;
    if (!opened || !GetFileInformationByHandle(directory.handle().handle.get(), &held) ||
        !GetFileInformationByHandle(opened.get(), &reopened))
        return system_error_now();
    if (!same_file(held, reopened))
        return system_error(link_refused);
    return flush_file(opened.get());
}

Result<HeldFile> link_file(const Directory& from, const Text& name, const Directory& to, const Text& link)
{
    BY_HANDLE_FILE_INFORMATION info;
    UniqueFileHandle file;
    if (const Status opened = open_own_file(from, name, FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info, file);
        !opened)
        return opened.error();
    if (!CreateHardLinkA(entry_path(to, link).c_str(), entry_path(from, name).c_str(), nullptr))
        return system_error_now();
    // The name may have been swapped between the open and the link.
    BY_HANDLE_FILE_INFORMATION linked;
    UniqueFileHandle second;
    if (!open_own_file(to, link, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                       linked, second) ||
        !same_file(linked, info)) {
        second.reset();
        static_cast<void>(remove_file(to, link));
        return system_error(link_refused);
    }
    return HeldFile{identity_from(linked), {}};
}

StagedCopy stage_link(const Directory& from, const Text& name, const Directory& work, const Text& temporary)
{
    const Result<HeldFile> linked = link_file(from, name, work, temporary);
    if (!linked)
        return StagedCopy{linked.error()};
    StagedCopy copy;
    copy.file_ = std::make_unique<StagedCopy::File>(work, temporary);
    // DELETE access lets the file be renamed through this handle.
    BY_HANDLE_FILE_INFORMATION info;
    if (const Status opened = open_own_file(work, temporary, DELETE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info,
                                            copy.file_->handle);
        !opened)
        return StagedCopy{opened.error()};  // the second name goes as `copy` does
    copy.file_->source_attributes = info.dwFileAttributes;
    copy.file_->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    copy.file_->source = *linked;
    return copy;
}

Result<std::optional<FileIdentity>> identity_of(const Directory& directory, const Text& name)
{
    BY_HANDLE_FILE_INFORMATION info;
    UniqueFileHandle file;
    const Status opened = open_own_file(directory, name, FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info, file);
    if (opened)
        return std::optional<FileIdentity>{identity_from(info)};
    // No entry, or a link: no file of its own stands there. A refusal
    // (which a directory also meets) cannot tell.
    const std::error_code error = opened.error();
    if (found_no_entry(error) || refused_a_link(error))
        return std::optional<FileIdentity>{};
    return error;
}

Result<FileIdentity> identity_of(const StagedCopy& copy)
{
    const StagedCopy::File& file = *copy.file_;
    BY_HANDLE_FILE_INFORMATION info{};
    UniqueFileHandle reopened;
    HANDLE handle = file.handle.get();
    if (!file.handle) {
        reopened.reset(CreateFileA(file.temporary.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        handle = reopened.get();
    }
    if (!GetFileInformationByHandle(handle, &info))
        return system_error_now();
    return identity_from(info);
}

struct AppendOnlyFile::Handle {
    UniqueFileHandle file;
};

AppendOnlyFile::AppendOnlyFile() noexcept = default;
AppendOnlyFile::~AppendOnlyFile() = default;

Status AppendOnlyFile::create(const Directory& directory, const Text& name)
{
    UniqueFileHandle file{CreateFileA(entry_path(directory, name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file)
        return system_error_now();
    handle_ = std::make_unique<Handle>();
    handle_->file = std::move(file);
    return {};
}

Status AppendOnlyFile::append(const Text& text)
{
    DWORD written = 0;
    if (!WriteFile(handle_->file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return system_error_now();
    if (written != text.size())
        return system_error(ERROR_WRITE_FAULT);
    return {};
}

Status AppendOnlyFile::flush()
{
    return flush_file(handle_->file.get());
}

Status read_whole_file(const Directory& directory, const Text& name, uint64_t limit, Text& content)
{
    BY_HANDLE_FILE_INFORMATION info;
    UniqueFileHandle file;
    if (const Status opened =
            open_own_file(directory, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, info, file);
        !opened)
        return opened;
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
    return {};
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

CopyResult place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace, const FileOwnership*)
{
    StagedCopy::File& file = *copy.file_;
    CopyResult result;
    if (replace) {
        file.handle.reset();
        result = replace_destination(file.temporary, to, name, file.source_attributes);
    } else {
        result = rename_to_new_name(file.handle.get(), entry_path(to, name));
    }
    if (result == CopyOutcome::copied) {
        file.temporary.clear();
        copy.file_.reset();
    }
    return result;
}
