// The calls of Windows' native API that name one entry relative to an open
// directory handle (the OBJECT_ATTRIBUTES' RootDirectory), so that nothing
// is looked up again from the drive down once a directory is held: a
// directory renamed away and replaced by a junction meanwhile steers
// nothing. Names are single entries in UTF-16; an empty name is the
// directory itself, opened anew. Each gives the NTSTATUS it got.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// Opens or makes (`disposition`: FILE_OPEN, FILE_CREATE, FILE_OPEN_IF) the
// entry `name` of `directory`, with NtCreateFile's access, sharing and options.
NTSTATUS nt_open(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                 ULONG options, HANDLE& opened, ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Gives the open file the name `name` in `directory`: instead of its old one
// (nt_rename; over an existing entry only with `replace`), or beside it
// (nt_link, a hard link; never over an existing entry).
NTSTATUS nt_rename(HANDLE file, HANDLE directory, const std::wstring& name, bool replace);
NTSTATUS nt_link(HANDLE file, HANDLE directory, const std::wstring& name);

// Marks an open file (opened with DELETE access) to go when its last handle
// closes; where the system can, its name goes at once (POSIX semantics), and
// a read-only one goes without its mark being cleared. Elsewhere (older
// Windows, Wine) a read-only file is refused.
NTSTATUS nt_delete(HANDLE file);

// One entry of a directory listing.
struct NtListedEntry {
    std::wstring name;
    ULONG attributes = 0;
    FILETIME last_write{};
    uint64_t size = 0;  // of a file's content, in bytes
};

// The next entries of a listing through `directory`, a handle of its own
// (the position is the handle's); from the start with `restart`. The end is
// STATUS_NO_MORE_FILES with no entries.
NTSTATUS nt_list(HANDLE directory, bool restart, std::vector<NtListedEntry>& entries);

// What the caller may still use of the volume that holds `file`, in bytes.
NTSTATUS nt_available_space(HANDLE file, uint64_t& available);

constexpr NTSTATUS nt_no_more_files = static_cast<NTSTATUS>(0x80000006);

// An NTSTATUS as the Windows error code the Win32 calls would have given.
std::error_code nt_error(NTSTATUS status);
