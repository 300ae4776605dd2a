// What the Win32 file layer keeps of an open directory, for the families
// that act inside one (file operations, time stamps, the lock file).
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/space_gauge.h"
#include "merge/platform/win32_handle.h"

#include <string>

struct Directory::Handle {
    UniqueFileHandle handle;  // held without delete sharing, so the directory stays where it is
    Text path;
    std::wstring final_path;  // as the system resolves it, links and junctions followed
    SpaceGauge space;         // of the volume, for the copies written here
};

// The error a refused link is reported with: ERROR_STOPPED_ON_SYMLINK, which
// not every header names.
constexpr DWORD link_refused = 681;

// The path of the entry `name` of an open directory, for the calls that take paths.
inline Text entry_path(const Directory& directory, const Text& name)
{
    return join_path(directory.path(), name);
}

// Whether an open handle leads to the entry `name` of `directory` itself,
// and not through a link, a junction or a mount point to somewhere else, nor
// to another entry that a name ending in a dot or space stands for. Under
// Wine a Linux link carries no mark of its own: only this tells it.
bool is_entry_itself(HANDLE handle, const Directory& directory, const Text& name);
