// What the Win32 file layer keeps of an open directory, for the families
// that act inside one (file operations, time stamps, the lock file).
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/win32_handle.h"

#include <mutex>
#include <string>

struct Directory::Handle {
    UniqueFileHandle handle;  // held without delete sharing, so no Windows program moves the directory
    // Where the directory lies, as the system resolves it (links and
    // junctions followed): read when it is opened, and again when an entry
    // seems to lie elsewhere, since the directory itself may have been
    // renamed meanwhile (which the handle follows).
    std::mutex final_path_mutex;
    std::wstring final_path;
};

// The error a refused link is reported with: ERROR_STOPPED_ON_SYMLINK, which
// not every header names.
constexpr DWORD link_refused = 681;

// The path of the entry `name` of an open directory, for messages: every call
// names the entry through the directory's handle (open_entry).
inline Text entry_path(const Directory& directory, const Text& name)
{
    return join_path(directory.path(), name);
}

// What GetFileInformationByHandle gives of an open file (attributes, times,
// size, links and file index) but the volume's serial number, which is left
// 0: under Wine each reading of it (GetFileInformationByHandle, FileIdInfo)
// costs a round trip to the mount manager, while the rest comes from the
// file's own status.
Result<BY_HANDLE_FILE_INFORMATION> file_information(HANDLE file);

// Whether two files' information names one file: by index and the time it was made.
bool same_file(const BY_HANDLE_FILE_INFORMATION& first, const BY_HANDLE_FILE_INFORMATION& second);

// A file time as the local-time text "yyyy-MM-dd HH:mm:ss".
Text local_time_text(const FILETIME& stamp);

// A single name in UTF-16, converted from the ANSI code page.
std::wstring wide_name(const Text& name);

// What stands at the entry `name` of an open directory, read through a
// handle of its own that opens the entry itself, never what a link leads to.
// (Asking without opening, as NtQueryFullAttributesFile would, does not
// take a directory handle under Wine 8: it finds nothing.)
Status entry_information(const Directory& directory, const Text& name, BY_HANDLE_FILE_INFORMATION& information);

// Opens or makes the entry `name` of an open directory through the
// directory's handle, with NtCreateFile's access, sharing, disposition
// (FILE_OPEN, FILE_CREATE, FILE_OPEN_IF) and options; a handle's own
// SYNCHRONIZE and FILE_SYNCHRONOUS_IO_NONALERT are added. An empty name opens
// the directory itself anew.
Status open_entry(const Directory& directory, const Text& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                  ULONG options, UniqueFileHandle& opened, ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Whether an open handle leads to the entry `name` of `directory` itself,
// and not through a link, a junction or a mount point to somewhere else, nor
// to another entry that a name ending in a dot or space stands for. Under
// Wine a Linux link carries no mark of its own: only this tells it.
bool is_entry_itself(HANDLE handle, const Directory& directory, const Text& name);

// What the Windows file layer's parts share.
namespace win32 {

// What is shared with every other opener of an entry the layer opens.
constexpr DWORD shared_with_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether renames and hard links through a directory handle are made on the
// path the directory was opened by (Wine's server), so that a directory's
// path is checked before each (still_where_opened).
extern const bool names_are_set_by_path;

// Whether the path a held directory was opened by still leads to it; always
// on Windows, where no program moves a directory held without delete sharing.
Status still_where_opened(const Directory& directory);

// Opens the entry `name` of `from` for `access` only if it is a regular file
// of its own: not a link, junction or other reparse point, not a file that
// its final path shows to lie elsewhere, not a directory or a device.
Status open_own_file(const Directory& from, const Text& name, DWORD access, DWORD sharing, DWORD options,
                     BY_HANDLE_FILE_INFORMATION& info, UniqueFileHandle& file);

// What tells one file from another, from its information.
FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info);

// Puts an open file's content on the disk.
Status flush_handle(HANDLE file);

}  // namespace win32
