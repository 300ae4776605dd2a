// The native API's relative calls, from ntdll.
#include "merge/platform/nt_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
// Declared here with C linkage so the call binds to the ntdll export; within this file only
// nt_list calls it.
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                    PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, FILE_INFORMATION_CLASS kind,
                                    BOOLEAN single_entry, PUNICODE_STRING file_name, BOOLEAN restart_scan);
}

namespace {

// The name as the native API takes it; `name` outlives the result.
UNICODE_STRING counted(const std::wstring& name)
{
    // The native string counts bytes, not characters, and needs no terminating null: a 5-character
    // name gives Length 10.
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());  // only read
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    return text;
}

// The returned attributes point at `name`, which must outlive every call made with them; the
// lookup is relative to `directory`, with no attribute flags set.
OBJECT_ATTRIBUTES relative(HANDLE directory, UNICODE_STRING& name)
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, 0, directory, nullptr);
    return attributes;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION, which share one layout.
template <typename Information>
NTSTATUS set_name(HANDLE file, HANDLE directory, const std::wstring& name, bool replace, FILE_INFORMATION_CLASS kind)
{
    // The fixed part up to FileName, then the name plus one terminating null: a 3-character name
    // adds (3 + 1) × 2 = 8 bytes past that offset.
    const size_t size = offsetof(Information, FileName) + (name.size() + 1) * sizeof(wchar_t);
    const auto storage = std::make_unique<unsigned char[]>(size);
    // Placement new zeroes the fixed part inside the byte buffer; `storage` owns the memory and
    // frees it when the function returns, after the call has used it.
    auto* information = new (storage.get()) Information{};
    information->ReplaceIfExists = replace;
    information->RootDirectory = directory;
    // The length given to the call leaves out the terminating null written just below.
    information->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), information->FileName);
    information->FileName[name.size()] = L'\0';
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(file, &io, information, static_cast<ULONG>(size), kind);
}

// FileDispositionInformationEx, which these headers' enumeration lacks.
FILE_INFORMATION_CLASS disposition_information_ex()
{
    const int value = 64;
    FILE_INFORMATION_CLASS kind;
    std::memcpy(&kind, &value, sizeof kind);
    return kind;
}
constexpr ULONG disposition_delete = 0x1, disposition_posix_semantics = 0x2, disposition_ignore_read_only = 0x10;

}  // namespace

NTSTATUS nt_open(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                 ULONG options, HANDLE& opened, ULONG attributes)
{
    UNICODE_STRING text = counted(name);
    OBJECT_ATTRIBUTES object = relative(directory, text);
    IO_STATUS_BLOCK io{};
    // Cleared before the call, and again on failure, so a caller never sees a leftover handle from
    // a failed open.
    opened = nullptr;
    const NTSTATUS status = NtCreateFile(&opened, access, &object, &io, nullptr, attributes, sharing, disposition,
                                         options, nullptr, 0);
    if (!NT_SUCCESS(status))
        opened = nullptr;
    return status;
}

NTSTATUS nt_rename(HANDLE file, HANDLE directory, const std::wstring& name, bool replace)
{
    return set_name<FILE_RENAME_INFORMATION>(file, directory, name, replace, FileRenameInformation);
}

NTSTATUS nt_link(HANDLE file, HANDLE directory, const std::wstring& name)
{
    return set_name<FILE_LINK_INFORMATION>(file, directory, name, false, FileLinkInformation);
}

NTSTATUS nt_delete(HANDLE file)
{
    IO_STATUS_BLOCK io{};
    // A read-only file goes as it is, its mark never cleared: the mark
    // belongs to every name of the file. Systems that know the extended form
    // but not that flag take it without.
    for (const ULONG flags : {disposition_delete | disposition_posix_semantics | disposition_ignore_read_only,
                              disposition_delete | disposition_posix_semantics}) {
        // A fresh copy for each pass, since the call takes a non-const pointer.
        ULONG given = flags;
        const NTSTATUS status = NtSetInformationFile(file, &io, &given, sizeof given, disposition_information_ex());
        if (NT_SUCCESS(status))
            return status;
        // Any other failure of the first flags goes on to try the second set; these two statuses,
        // or a failure of both sets, fall through to the basic disposition below.
        if (status == static_cast<NTSTATUS>(0xC0000002) /* not implemented */ ||
            status == static_cast<NTSTATUS>(0xC0000003) /* invalid information class */)
            break;
    }
    // Systems (and Wine versions) without the extended form.
    BOOLEAN delete_file = TRUE;
    // The basic form takes a single boolean that marks the file to go when its last handle closes.
    return NtSetInformationFile(file, &io, &delete_file, sizeof delete_file, FileDispositionInformation);
}

NTSTATUS nt_list(HANDLE directory, bool restart, std::vector<NtListedEntry>& entries)
{
    entries.clear();
    // One 64 KiB buffer per thread, reused by every call; each call fills it with one batch of
    // entries, either from the start (`restart`) or continuing after the previous batch.
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                                 FileDirectoryInformation, FALSE, nullptr, restart);
    if (!NT_SUCCESS(status))
        return status;
    // Entries are packed back to back; each one's NextEntryOffset leads to the next, and a zero
    // marks the last.
    for (size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer + at);
        // FileNameLength counts bytes and the name has no terminating null, so it is halved into
        // characters: 12 bytes give a 6-character name.
        entries.push_back({std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t)), entry->FileAttributes,
                           FILETIME{entry->LastWriteTime.LowPart, static_cast<DWORD>(entry->LastWriteTime.HighPart)},
                           static_cast<uint64_t>(entry->EndOfFile.QuadPart)});
        if (entry->NextEntryOffset == 0)
            break;
        at += entry->NextEntryOffset;
    }
    return status;
}

NTSTATUS nt_available_space(HANDLE file, uint64_t& available)
{
    FILE_FS_FULL_SIZE_INFORMATION size{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryVolumeInformationFile(file, &io, &size, sizeof size, FileFsFullSizeInformation);
    // Written only on success: units × sectors per unit × bytes per sector, e.g. 1000 × 8 × 512 =
    // 4,096,000 bytes.
    if (NT_SUCCESS(status))
        available = static_cast<uint64_t>(size.CallerAvailableAllocationUnits.QuadPart) *
                    size.SectorsPerAllocationUnit * size.BytesPerSector;
    return status;
}

std::error_code nt_error(NTSTATUS status)
{
    // A status that converts to ERROR_SUCCESS would yield an error code of zero, which reads as no
    // error, so ERROR_GEN_FAILURE stands in for it.
    const ULONG code = RtlNtStatusToDosError(status);
    return {static_cast<int>(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE), std::system_category()};
}
