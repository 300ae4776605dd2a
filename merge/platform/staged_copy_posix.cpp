// Staged copies on POSIX calls: a copy made whole in the work directory,
// with no name where the file system allows, that takes its destination's
// name only once it is flushed; second names of files already there.
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include "merge/platform/platform_objects.h"
#include "merge/platform/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using posix::flush_descriptor;
using posix::held_file_from;
using posix::identity_from;
using posix::open_source;
using posix::readable_for;
using posix::write_all;

namespace {

// Opens a source as open_source does, and refuses it where `reader` could
// not read it itself: asked of the open file, which is the one read after,
// so that only its owner (or root) can change the answer meanwhile.
Status open_readable_source(const Directory& from, const Text& name, const Reader* reader, Descriptor& source,
                            struct stat& status)
{
    if (const Status opened = open_source(from, name, source, status); !opened)
        return opened;
    return readable_for(source.get(), status, reader);
}

// A temporary name belongs to one run, so one that is taken is never
// another's file to remove: the copy fails instead.
Status create_temporary(const Directory& work, const Text& name, mode_t mode, Descriptor& created)
{
    created = Descriptor{
        openat(descriptor_of(work), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
    return created ? Status{} : system_error_now();
}

// Copies up to `length` bytes from the source's position to the target's,
// fewer where the source ends first; adds what it copied to `copied`. The
// kernel copies by itself where it can, otherwise read and write do. A copy
// by the kernel that comes back short just as `copied` reaches `expected`
// found the source's end there: asking again would only tell so.
Status copy_bytes(int source, int target, off_t length, off_t& copied, off_t expected = -1)
{
    off_t left = length;
    bool by_kernel = true;
    while (left > 0) {
        const size_t chunk = static_cast<size_t>(std::min<off_t>(left, off_t{1} << 30));
        if (by_kernel) {
            const ssize_t moved = copy_file_range(source, nullptr, target, nullptr, chunk, 0);
            if (moved > 0) {
                copied += moved;
                left -= moved;
                if (static_cast<size_t>(moved) < chunk && copied == expected)
                    return {};
                continue;
            }
            if (moved == 0)
                return {};
            if (errno == EINTR)
                continue;
            // Across file systems on older kernels, or where the kernel lacks the call.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return system_error_now();
            by_kernel = false;
        }
        constexpr size_t buffer_size = size_t{1} << 18;
        thread_local const auto buffer = std::make_unique<char[]>(buffer_size);
        const ssize_t got = read(source, buffer.get(), std::min(chunk, buffer_size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return system_error_now();
        if (got == 0)
            return {};
        if (const Status written = write_all(target, buffer.get(), static_cast<size_t>(got)); !written)
            return written;
        copied += got;
        left -= got;
    }
    return {};
}

// Copies a source with holes part by part, as `cp --sparse=auto` does: only
// the parts that hold data are written, and the target's size is set after,
// so the holes between them take no space. A file system that cannot tell
// the parts apart shows the whole file as one part.
Status copy_parts_with_data(int source, off_t size, int target, off_t& copied)
{
    for (off_t at = 0; at < size;) {
        const off_t data = lseek(source, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // nothing but a hole up to the end
        const off_t hole = data < 0 ? -1 : lseek(source, data, SEEK_HOLE);
        if (hole < 0 || lseek(source, data, SEEK_SET) != data || lseek(target, data, SEEK_SET) != data)
            return system_error_now();
        off_t part = 0;
        if (const Status copied_part = copy_bytes(source, target, hole - data, part); !copied_part)
            return copied_part;
        if (part != hole - data)
            return system_error(EIO);  // the source shrank meanwhile
        at = hole;
    }
    if (ftruncate(target, size) != 0)
        return system_error_now();
    copied = size;
    return {};
}

// Whether the blocks of a source fit into what an ordinary user may still
// use of the work directory's file system: the blocks that ext4 and others
// keep for root are never taken, even when root runs the merge.
// The process's file creation mask, read once at start-up: reading it means
// setting it, which must not happen while other threads create files.
const mode_t creation_mask = [] {
    const mode_t current = umask(0);
    umask(current);
    return current;
}();

// Writes everything the source holds to the target, then the source's
// permissions (where creating the target did not give them already) and
// times. Fails unless exactly the source's size arrived.
Status write_whole_copy(int source, const struct stat& status, int target, mode_t created_mode)
{
    // Fewer blocks than the size needs: the file has holes.
    const bool has_holes = static_cast<uint64_t>(status.st_blocks) * 512 < static_cast<uint64_t>(status.st_size);
    off_t copied = 0;
    const Status written = has_holes ? copy_parts_with_data(source, status.st_size, target, copied)
                                     : copy_bytes(source, target, status.st_size + 1, copied, status.st_size);
    if (!written)
        return written;
    // A whole copy reads one byte past the size, which tells a source that
    // grew; a copy of parts asks the source's size again.
    struct stat after;
    if (copied != status.st_size || (has_holes && (fstat(source, &after) != 0 || after.st_size != status.st_size)))
        return system_error(EIO);  // the source changed size while it was copied
    const mode_t mode = status.st_mode & 0777;
    if ((created_mode & ~creation_mask) != mode && fchmod(target, mode) != 0)
        return system_error_now();
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(target, times) != 0)
        return system_error_now();
    return {};
}

}  // namespace

CopyResult preview_copy(const Directory& from, const Text& name, const Directory& to, bool replace,
                        const Reader* reader)
{
    Descriptor source;
    struct stat status;
    if (const Status opened = open_readable_source(from, name, reader, source, status); !opened)
        return opened.error();
    // Nothing is written through a link in the destination either.
    if (replace && fstatat(descriptor_of(to), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
        return system_error(ELOOP);
    // A rename replaces a file whatever its permissions: only the directory's count.
    if (faccessat(descriptor_of(to), ".", W_OK | X_OK, 0) != 0)
        return system_error_now();
    return CopyOutcome::copied;
}

// A copy is written as a file with no name where the file system can make
// one (O_TMPFILE): making it touches no directory, and a copy that never
// takes its name, or a run that is killed, leaves nothing behind. It gets
// its temporary name in the work directory only to replace a file, which
// takes a rename.
struct StagedCopy::File {
    File(const Directory& in, const Text& name, Descriptor opened, bool has_name)
        : work(descriptor_of(in)), temporary(name), named(has_name), descriptor(std::move(opened))
    {
    }
    ~File()
    {
        descriptor.reset();
        if (named)
            unlinkat(work, temporary.c_str(), 0);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const int work;         // the work directory's descriptor, which outlives the copy
    const Text temporary;   // its name in the work directory, once it has one
    bool named;             // whether it has that name
    Descriptor descriptor;  // open until it has a name, for its owner and permissions
};

namespace {

// A file with no name is given one through its entry in /proc (or by root
// directly, which needs a right that a container may withhold); without
// /proc, copies take a temporary name from the start.
const bool unnamed_files_can_be_named = access("/proc/self/fd", F_OK) == 0;

// Makes a file with no name in the work directory, where the file system can.
Descriptor create_unnamed(const Directory& work, mode_t mode)
{
    if (!unnamed_files_can_be_named)
        return Descriptor{};
    return Descriptor{openat(descriptor_of(work), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)};
}

// Gives a file with no name the name `name` in a directory, unless taken
// (EEXIST). Linking an open file needs a right that root has; others go
// through the file's entry in /proc, which leads to the open file itself.
Status name_unnamed(int file, int directory, const Text& name)
{
    if (linkat(file, "", directory, name.c_str(), AT_EMPTY_PATH) == 0)
        return {};
    if (errno != ENOENT)
        return system_error_now();
    char own_entry[32];
    std::snprintf(own_entry, sizeof own_entry, "/proc/self/fd/%d", file);
    if (linkat(AT_FDCWD, own_entry, directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return system_error_now();
    return {};
}

}  // namespace

Result<StagedCopy> stage_copy(const Directory& from, const Text& name, const Directory& work, const Text& temporary,
                              const Reader* reader, const RoomForCopy& room)
{
    Descriptor input;
    struct stat status;
    if (const Status opened = open_readable_source(from, name, reader, input, status); !opened)
        return opened.error();
    // What the copy takes: the blocks the source occupies, holes left out.
    if (room && !room(static_cast<uint64_t>(status.st_blocks) * 512))
        return system_error(ENOSPC);
    const mode_t mode = status.st_mode & 0777;
    Descriptor target = create_unnamed(work, mode);
    const bool named = !target;
    if (named) {
        if (const Status created = create_temporary(work, temporary, mode, target); !created)
            return created.error();
    }
    auto file = make_platform<StagedCopy::File>(work, temporary, std::move(target), named);
    if (const Status written = write_whole_copy(input.get(), status, file->descriptor.get(), mode); !written)
        return written.error();  // the unfinished copy goes as `file` does
    return StagedCopy{std::move(file), held_file_from(status), true};
}

Status flush_copy(const StagedCopy& copy)
{
    return flush_descriptor(copy.file().descriptor.get());
}

namespace {

// Gives the temporary file the owner, group and permission bits chosen for
// it, where it does not carry them already.
Status fit(int temporary, const CopyFitting& fitting)
{
    struct stat current;
    if (fstat(temporary, &current) != 0)
        return system_error_now();
    if ((current.st_uid != fitting.owner || current.st_gid != fitting.group) &&
        fchown(temporary, fitting.owner, fitting.group) != 0)
        return system_error_now();
    if (fitting.permissions && (current.st_mode & 07777) != *fitting.permissions &&
        fchmod(temporary, *fitting.permissions) != 0)
        return system_error_now();
    return {};
}

// Gives the finished temporary file a name that must be free.
CopyResult rename_to_new_name(const StagedCopy::File& file, const Directory& to, const Text& name)
{
    const int target = descriptor_of(to);
    if (renameat2(file.work, file.temporary.c_str(), target, name.c_str(), RENAME_NOREPLACE) == 0)
        return CopyOutcome::copied;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without a no-replace rename: a hard link also refuses a taken name.
        if (linkat(file.work, file.temporary.c_str(), target, name.c_str(), 0) == 0) {
            unlinkat(file.work, file.temporary.c_str(), 0);
            return CopyOutcome::copied;
        }
    }
    if (errno == EEXIST)
        return CopyOutcome::destination_exists;
    return system_error_now();
}

// Gives a finished copy the name `name` in `to`: over what is there with
// `replace`, only where the name is free otherwise.
CopyResult give_name(StagedCopy::File& file, const Directory& to, const Text& name, bool replace)
{
    if (!file.named && !replace) {
        // The name is taken only if still free; the copy stays as it is otherwise.
        const Status named = name_unnamed(file.descriptor.get(), descriptor_of(to), name);
        if (!named && named.error() == system_error(EEXIST))
            return CopyOutcome::destination_exists;
        if (!named)
            return named.error();
        return CopyOutcome::copied;
    }
    if (!file.named) {
        if (const Status named = name_unnamed(file.descriptor.get(), file.work, file.temporary); !named)
            return named.error();
        file.named = true;
    }
    if (const Status closed = file.descriptor.close(); !closed)
        return closed.error();
    CopyResult result = CopyOutcome::copied;
    if (!replace)
        result = rename_to_new_name(file, to, name);
    else if (renameat(file.work, file.temporary.c_str(), descriptor_of(to), name.c_str()) != 0)
        result = system_error_now();
    if (result == CopyOutcome::copied)
        file.named = false;
    return result;
}

}  // namespace

Result<HeldFile> link_file(const Directory& from, const Text& name, const Directory& to, const Text& link)
{
    // linkat never follows a link unless told to: a link at the name would
    // get the second name itself, so only a regular file is linked.
    struct stat status;
    if (fstatat(descriptor_of(from), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return system_error_now();
    if (!S_ISREG(status.st_mode))
        return system_error(S_ISLNK(status.st_mode) ? ELOOP : EINVAL);
    if (linkat(descriptor_of(from), name.c_str(), descriptor_of(to), link.c_str(), 0) != 0)
        return system_error_now();
    // The name may have been swapped between the look and the link.
    struct stat linked;
    if (fstatat(descriptor_of(to), link.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(linked.st_mode) &&
        linked.st_ino == status.st_ino && linked.st_dev == status.st_dev)
        return held_file_from(linked);
    unlinkat(descriptor_of(to), link.c_str(), 0);
    return system_error(ELOOP);
}

Result<StagedCopy> stage_link(const Directory& from, const Text& name, const Directory& work, const Text& temporary)
{
    const Result<HeldFile> linked = link_file(from, name, work, temporary);
    if (!linked)
        return linked.error();
    // Opened without waiting: another account's lease on the file must not
    // hold the run (EWOULDBLOCK instead).
    auto file = make_platform<StagedCopy::File>(
        work, temporary,
        Descriptor{openat(descriptor_of(work), temporary.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)},
        true);
    struct stat status;
    if (!file->descriptor || fstat(file->descriptor.get(), &status) != 0)
        return system_error_now();  // the second name goes as `file` does
    if (identity_from(status) != linked->identity)
        return system_error(ELOOP);  // not the file linked
    return StagedCopy{std::move(file), *linked, false};
}

Result<FileIdentity> identity_of(const StagedCopy& copy)
{
    const StagedCopy::File& file = copy.file();
    struct stat status;
    const int read = file.descriptor ? fstat(file.descriptor.get(), &status)
                                     : fstatat(file.work, file.temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    if (read != 0)
        return system_error_now();
    return identity_from(status);
}

CopyResult place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                      const CopyFitting* fitting)
{
    StagedCopy::File& file = copy.file();
    if (replace && !fitting) {
        struct stat model;
        if (fstatat(descriptor_of(to), name.c_str(), &model, AT_SYMLINK_NOFOLLOW) != 0)
            return system_error_now();
        if (!S_ISREG(model.st_mode))
            return system_error(S_ISLNK(model.st_mode) ? ELOOP : EINVAL);
    }
    if (copy.is_new_file() && fitting) {
        // A copy placed a second time, over a name that appeared meanwhile, is reopened to be fitted anew.
        if (!file.descriptor && file.named) {
            file.descriptor =
                Descriptor{openat(file.work, file.temporary.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
            if (!file.descriptor)
                return system_error_now();
        }
        if (const Status fitted = fit(file.descriptor.get(), *fitting); !fitted)
            return fitted.error();
    }
    const CopyResult result = give_name(file, to, name, replace);
    if (result == CopyOutcome::copied)
        copy.used_up();
    return result;
}

QEX_DELETED_HERE(StagedCopy::File)
