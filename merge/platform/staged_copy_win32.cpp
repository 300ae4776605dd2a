// Staged copies on the Windows calls: a copy made whole in the work
// directory under a temporary name, flushed, and renamed into its place
// through the directories' handles; second names of files already there.
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include "merge/platform/nt_calls.h"
#include "merge/platform/platform_objects.h"
#include "merge/platform/win32_directory.h"
#include "merge/platform/win32_handle.h"

#include <algorithm>
#include <cstring>
#include <memory>

using win32::flush_handle;
using win32::identity_from;
using win32::names_are_set_by_path;
using win32::open_own_file;
using win32::shared_with_all;
using win32::still_where_opened;

namespace {

constexpr DWORD carried_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A temporary name belongs to one run, so one that is taken is never
// another's file to overwrite: the copy fails instead. DELETE access lets the
// finished file be renamed through this handle.
Status create_temporary(const Directory& work, const Text& name, DWORD attributes, UniqueFileHandle& created)
{
    return open_entry(work, name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                      FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, created, attributes);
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
    UniqueFileHandle entry;
    if (const Status opened =
            open_entry(to, name, FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, entry);
        !opened)
        return found_no_entry(opened.error()) ? Status{} : opened;  // gone: nothing to overwrite
    const Result<BY_HANDLE_FILE_INFORMATION> found = file_information(entry.get());
    if (!found)
        return found.error();
    const DWORD attributes = found->dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_entry_itself(entry.get(), to, name))
        return system_error(link_refused);
    const DWORD guarded = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) || (source_attributes & guarded) != guarded)
        return system_error(ERROR_ACCESS_DENIED);
    return {};
}

// Gives the open temporary file the name `name` in `to`, which must be free,
// through the handle: nothing is opened again, and under Wine each opening
// of a missing name reads the whole directory.
CopyResult rename_to_new_name(HANDLE temporary, const Directory& to, const Text& name)
{
    if (const Status there = still_where_opened(to); !there)
        return there.error();
    const NTSTATUS status = nt_rename(temporary, to.handle().handle.get(), wide_name(name), false);
    if (NT_SUCCESS(status))
        return CopyOutcome::copied;
    const std::error_code error = nt_error(status);
    if (error == system_error(ERROR_ALREADY_EXISTS) || error == system_error(ERROR_FILE_EXISTS))
        return CopyOutcome::destination_exists;
    return error;
}

// One try at moving the finished temporary file over the destination. The
// destination is opened for deletion first, so one that another program
// holds open without sharing is refused, as on Windows.
Status replace_once(HANDLE temporary, const Directory& to, const Text& name)
{
    {
        UniqueFileHandle destination;
        if (const Status opened = open_entry(to, name, DELETE | FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN,
                                             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, destination);
            !opened && !found_no_entry(opened.error()))
            return opened.error();
    }
    if (const Status there = still_where_opened(to); !there)
        return there;
    const NTSTATUS status = nt_rename(temporary, to.handle().handle.get(), wide_name(name), true);
    return NT_SUCCESS(status) ? Status{} : nt_error(status);
}

// Moves the finished temporary file over an existing destination, when that
// may be overwritten. A file that is open, even with every sharing, cannot
// be replaced (may_be_held_for_a_moment()).
CopyResult replace_destination(HANDLE temporary, const Directory& to, const Text& name, DWORD source_attributes)
{
    if (const Status allowed = may_overwrite(to, name, source_attributes); !allowed)
        return allowed.error();
    const Status replaced = replace_once(temporary, to, name);
    if (!replaced)
        return replaced.error();
    return CopyOutcome::copied;
}

}  // namespace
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

struct StagedCopy::File {
    File(const Directory& in, const Text& name) : work(in), temporary_name(name) {}
    ~File()
    {
        // A copy that did not become the destination goes, through its own
        // handle where it still has one.
        if (!named_temporary)
            return;
        if (handle && NT_SUCCESS(nt_delete(handle.get())))
            return;
        handle.reset();
        static_cast<void>(remove_file(work, temporary_name));
    }

    const Directory& work;    // outlives the copy
    const Text temporary_name;
    bool named_temporary = true;  // false once the copy has taken its name
    UniqueFileHandle handle;      // with DELETE access: the copy is renamed through it
    DWORD source_attributes = 0;

    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

Result<StagedCopy> stage_copy(const Directory& from, const Text& name, const Directory& work, const Text& temporary,
                              const Reader*, const RoomForCopy& room)
{
    BY_HANDLE_FILE_INFORMATION source_info;
    UniqueFileHandle input;
    if (const Status opened =
            open_own_file(from, name, GENERIC_READ, FILE_SHARE_READ, FILE_SEQUENTIAL_ONLY, source_info, input);
        !opened)
        return opened.error();
    // The whole source: what the caller may use of the volume leaves out
    // quotas and, under Wine, the blocks Linux keeps for root.
    if (room && !room((uint64_t{source_info.nFileSizeHigh} << 32) | source_info.nFileSizeLow))
        return system_error(ERROR_DISK_FULL);

    const DWORD carried = source_info.dwFileAttributes & carried_attributes;
    const DWORD attributes = carried ? carried : FILE_ATTRIBUTE_NORMAL;
    UniqueFileHandle target;
    if (const Status created = create_temporary(work, temporary, attributes, target); !created)
        return created.error();
    auto file = make_platform<StagedCopy::File>(work, temporary);
    file->handle = std::move(target);
    file->source_attributes = source_info.dwFileAttributes;
    if (const Status written = write_whole_copy(input.get(), source_info, file->handle.get(), attributes); !written)
        return written.error();  // the unfinished copy goes as `file` does
    return StagedCopy{std::move(file), HeldFile{identity_from(source_info), {}}, true};
}

// While its handle is still open.
Status flush_copy(const StagedCopy& copy)
{
    return flush_handle(copy.file().handle.get());
}

Result<HeldFile> link_file(const Directory& from, const Text& name, const Directory& to, const Text& link)
{
    BY_HANDLE_FILE_INFORMATION info;
    UniqueFileHandle file;
    if (const Status opened = open_own_file(from, name, FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info, file);
        !opened)
        return opened.error();
    // Linked through the handle, the second name is that very file's on
    // Windows; under Wine, whose server links by paths, both directories are
    // checked first, and the second name after.
    if (const Status there = still_where_opened(from); !there)
        return there.error();
    if (const Status there = still_where_opened(to); !there)
        return there.error();
    if (const NTSTATUS status = nt_link(file.get(), to.handle().handle.get(), wide_name(link)); !NT_SUCCESS(status))
        return nt_error(status);
    BY_HANDLE_FILE_INFORMATION linked;
    if (names_are_set_by_path && (!entry_information(to, link, linked) || !same_file(linked, info))) {
        static_cast<void>(remove_file(to, link));
        return system_error(link_refused);
    }
    return HeldFile{identity_from(info), {}};
}

Result<StagedCopy> stage_link(const Directory& from, const Text& name, const Directory& work, const Text& temporary)
{
    const Result<HeldFile> linked = link_file(from, name, work, temporary);
    if (!linked)
        return linked.error();
    auto file = make_platform<StagedCopy::File>(work, temporary);
    // DELETE access lets the file be renamed through this handle.
    BY_HANDLE_FILE_INFORMATION info;
    if (const Status opened = open_own_file(work, temporary, DELETE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, info,
                                            file->handle);
        !opened)
        return opened.error();  // the second name goes as `file` does
    file->source_attributes = info.dwFileAttributes;
    return StagedCopy{std::move(file), *linked, false};
}

Result<FileIdentity> identity_of(const StagedCopy& copy)
{
    const StagedCopy::File& file = copy.file();
    UniqueFileHandle reopened;
    HANDLE handle = file.handle.get();
    if (!file.handle) {
        if (const Status opened = open_entry(file.work, file.temporary_name, FILE_READ_ATTRIBUTES, shared_with_all,
                                             FILE_OPEN, FILE_OPEN_REPARSE_POINT, reopened);
            !opened)
            return opened.error();
        handle = reopened.get();
    }
    const Result<BY_HANDLE_FILE_INFORMATION> info = file_information(handle);
    if (!info)
        return info.error();
    return identity_from(*info);
}

namespace {

// Whether the temporary name still is the file held, itself: Wine renames a
// file by the path it was opened by, so what stands under that name then is
// what moves. Another file or a link there is ERROR_FILE_INVALID, the held
// file's no longer being what its name is.
Status still_named(const StagedCopy::File& file)
{
    UniqueFileHandle named;
    if (const Status opened = open_entry(file.work, file.temporary_name, FILE_READ_ATTRIBUTES, shared_with_all,
                                         FILE_OPEN, FILE_OPEN_REPARSE_POINT, named);
        !opened)
        return opened;
    const Result<BY_HANDLE_FILE_INFORMATION> held = file_information(file.handle.get());
    if (!held)
        return held.error();
    const Result<BY_HANDLE_FILE_INFORMATION> found = file_information(named.get());
    if (!found)
        return found.error();
    if (!same_file(*held, *found) || !is_entry_itself(named.get(), file.work, file.temporary_name))
        return system_error(ERROR_FILE_INVALID);
    return {};
}

}  // namespace

CopyResult place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace, const CopyFitting*)
{
    StagedCopy::File& file = copy.file();
    // Wine renames the copy by its path in the work directory as well.
    if (const Status there = still_where_opened(file.work); !there)
        return there.error();
    if (names_are_set_by_path) {
        if (const Status named = still_named(file); !named)
            return named.error();
    }
    const CopyResult result = replace ? replace_destination(file.handle.get(), to, name, file.source_attributes)
                                      : rename_to_new_name(file.handle.get(), to, name);
    if (result == CopyOutcome::copied) {
        file.named_temporary = false;
        copy.used_up();
    }
    return result;
}

QEX_DELETED_HERE(StagedCopy::File)
