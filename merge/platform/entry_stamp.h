// What stands at a name of an open directory, and for a file its last-write
// time as the local-time text "yyyy-MM-dd HH:mm:ss", learned without opening it.
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/text/text.h"

#include <cstdint>
#include <system_error>

// `other` is neither a file nor a directory: a device, a pipe or a socket,
// which has no content to merge. `link` is a symbolic link, a junction or
// another reparse point, never looked through.
enum class EntryKind { missing, file, directory, link, other, unreadable };
struct EntryStamp {
    EntryKind kind = EntryKind::unreadable;
    Text last_write_text;  // for a file only
    // For a file, on POSIX systems: the owner, group and permission bits.
    FileOwnership ownership{};
    std::error_code error{};  // why it is missing or unreadable
    uint64_t size = 0;        // for a file: its content's length in bytes
};

// At the entry `name` of an open directory, a link taken for what it is.
EntryStamp read_entry_stamp(const Directory& directory, const Text& name);

// The time now as the local-time text "yyyy-MM-dd HH:mm:ss".
Text local_time_now();
