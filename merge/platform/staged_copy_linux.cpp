// Staged copies on Linux (O_TMPFILE, renameat2, leases, /proc's view of
// descriptors, copy_file_range): a copy made whole in the work directory,
// with no name where the file system allows, that takes its destination's
// name only once it is flushed; second names of files already there.
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include "merge/platform/platform_objects.h"
#include "merge/platform/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

using posix::flush_descriptor;
using posix::held_file_from;
using posix::identity_from;
using posix::open_source;
using posix::SourceReaders;
using posix::write_all;

namespace {

// Opens a source as open_source does and, with a `reader`, reads who may
// read it: of the open file, which is the one read after, so that only its
// owner (or root) can change the answer meanwhile.
Status open_source_and_readers(const Directory& from, const Text& name, const Reader* reader, Descriptor& source,
                               struct stat& status, std::optional<SourceReaders>& readers)
{
    if (const Status opened = open_source(from, name, source, status); !opened)
        return opened;
    if (!reader)
        return {};
    Result<SourceReaders> found = posix::source_readers(source.get(), status);
    if (!found)
        return found.error();
    readers = std::move(*found);
    return {};
}

// The owner, group and permission bits a copy takes its name with.
struct Placing {
    uint32_t owner, group, permissions;
    bool operator==(const Placing& other) const
    {
        return owner == other.owner && group == other.group && permissions == other.permissions;
    }
    bool operator!=(const Placing& other) const { return !(*this == other); }
};

// Those of a `fitting`, where given; the owner and group the system `made`
// the copy with otherwise, and the source's permission bits where the
// fitting gives none.
Placing placing_of(const CopyFitting* fitting, uid_t made_owner, gid_t made_group, uint32_t source_permissions)
{
    if (!fitting)
        return {static_cast<uint32_t>(made_owner), static_cast<uint32_t>(made_group), source_permissions};
    return {fitting->owner, fitting->group, fitting->permissions.value_or(source_permissions)};
}

Status may_be_placed_as(const SourceReaders& readers, const Placing& placing)
{
    return posix::may_be_placed_as(readers, placing.owner, placing.group, placing.permissions);
}

// Whether a file made in `work` may inherit an access list from a default
// one of the directory's, asked once a directory. Only the directory's
// owner (or root) may give it one: a directory of the runner's with none
// gets none while it runs. Of any other, whatever a new file got is removed.
bool may_pass_on_access_lists(const Directory& work)
{
    std::atomic<int>& known = work.handle().may_pass_on_access_lists;
    if (const int answer = known.load(std::memory_order_relaxed); answer >= 0)
        return answer != 0;
    struct stat status;
    const bool none = fstat(descriptor_of(work), &status) == 0 && status.st_uid == geteuid() &&
                      fgetxattr(descriptor_of(work), "system.posix_acl_default", nullptr, 0) < 0 &&
                      (errno == ENODATA || errno == ENOTSUP);
    known.store(none ? 0 : 1, std::memory_order_relaxed);
    return !none;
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

// Writes everything the source holds to the target, then the source's
// times. Fails unless exactly the source's size arrived.
Status write_whole_copy(int source, const struct stat& status, int target)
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
    std::optional<SourceReaders> readers;
    if (const Status opened = open_source_and_readers(from, name, reader, source, status, readers); !opened)
        return opened.error();
    if (readers) {
        // A copy given no owner would be the runner's, in the group that
        // the system gives a new file in the destination.
        struct stat directory;
        if (fstat(descriptor_of(to), &directory) != 0)
            return system_error_now();
        const gid_t made_group = (directory.st_mode & S_ISGID) ? directory.st_gid : getegid();
        const CopyFitting* fitting = reader->fitting ? &*reader->fitting : nullptr;
        if (const Status fit = may_be_placed_as(*readers, placing_of(fitting, geteuid(), made_group,
                                                                     status.st_mode & 0777));
            !fit)
            return fit.error();
    }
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
// takes a rename. The work directory may be one that others can write, so
// the copy is held by its descriptor until it is placed: its owner and
// permissions are given through it, and its temporary name is renamed only
// while it still names this file; nothing of it is looked up by name twice.
struct StagedCopy::File {
    File(const Directory& in, const Text& name, Descriptor opened, bool has_name)
        : work(descriptor_of(in)), temporary(name), named(has_name), descriptor(std::move(opened))
    {
        struct stat status;
        if (descriptor && fstat(descriptor.get(), &status) == 0)
            itself = status;  // otherwise no name is ever taken for it, nor given
    }
    ~File()
    {
        if (named && is_named(work, temporary))
            unlinkat(work, temporary.c_str(), 0);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Whether the entry `name` of `directory` is this file.
    bool is_named(int directory, const Text& name) const
    {
        struct stat at_name;
        return itself && fstatat(directory, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
               itself->st_dev == at_name.st_dev && itself->st_ino == at_name.st_ino;
    }

    const int work;         // the work directory's descriptor, which outlives the copy
    const Text temporary;   // its name in the work directory, once it has one
    bool named;             // whether it has that name
    Descriptor descriptor;  // open until the copy is placed
    // As the descriptor found it first, with the owner and mode given since.
    std::optional<struct stat> itself;
    // Who may read its source, where the copy respects who will read it,
    // and what the copy was found fit to be placed as.
    std::optional<SourceReaders> source_readers;
    Placing checked{};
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
    std::optional<SourceReaders> readers;
    if (const Status opened = open_source_and_readers(from, name, reader, input, status, readers); !opened)
        return opened.error();
    // What the copy takes: the blocks the source occupies, holes left out.
    if (room && !room(static_cast<uint64_t>(status.st_blocks) * 512))
        return system_error(ENOSPC);
    // A copy with a name waits readable by the runner alone; one without
    // is out of everybody's reach. Either takes its permission bits along
    // with its owner just before it is placed. An access list inherited
    // from the work directory's default one goes at once: the permission
    // bits alone say who may read the copy.
    Descriptor target = create_unnamed(work, status.st_mode & 0777);
    const bool named = !target;
    if (named) {
        if (const Status created = create_temporary(work, temporary, 0600, target); !created)
            return created.error();
    }
    auto file = make_platform<StagedCopy::File>(work, temporary, std::move(target), named);
    if (!file->itself)
        return system_error(EIO);
    const int copy = file->descriptor.get();
    if (may_pass_on_access_lists(work) && fremovexattr(copy, "system.posix_acl_access") != 0 && errno != ENODATA &&
        errno != ENOTSUP)
        return system_error_now();
    if (readers) {
        const CopyFitting* fitting = reader->fitting ? &*reader->fitting : nullptr;
        const Placing placing =
            placing_of(fitting, file->itself->st_uid, file->itself->st_gid, status.st_mode & 0777);
        if (const Status fit = may_be_placed_as(*readers, placing); !fit)
            return fit.error();  // before a byte of the source is read
        file->source_readers = std::move(readers);
        file->checked = placing;
    }
    if (const Status written = write_whole_copy(input.get(), status, copy); !written)
        return written.error();  // the unfinished copy goes as `file` does
    return StagedCopy{std::move(file), held_file_from(status), true};
}

Status flush_copy(const StagedCopy& copy)
{
    return flush_descriptor(copy.file().descriptor.get());
}

namespace {

// Gives a copy this run wrote the owner, group and permission bits it is
// placed with (see placing_of), where it does not carry them already: only
// where everybody who may then read it could read its source, if it
// respects that.
Status fit(StagedCopy::File& file, const CopyFitting* fitting, uint32_t source_permissions)
{
    if (!file.itself)
        return system_error(EIO);
    struct stat& current = *file.itself;
    const Placing placing = placing_of(fitting, current.st_uid, current.st_gid, source_permissions);
    if (file.source_readers && placing != file.checked) {
        if (const Status allowed = may_be_placed_as(*file.source_readers, placing); !allowed)
            return allowed;
        file.checked = placing;
    }
    const int copy = file.descriptor.get();
    if (current.st_uid != placing.owner || current.st_gid != placing.group) {
        if (fchown(copy, placing.owner, placing.group) != 0)
            return system_error_now();
        current.st_uid = placing.owner;
        current.st_gid = placing.group;
        current.st_mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // as a change of owner clears them
    }
    if ((current.st_mode & 07777) != placing.permissions) {
        if (fchmod(copy, placing.permissions) != 0)
            return system_error_now();
        current.st_mode = (current.st_mode & ~static_cast<mode_t>(07777)) | placing.permissions;
    }
    return {};
}

// A write lease on the file a replacement is about to take the place of,
// where the run can take one: the kernel grants it only while no other
// process holds the file open, and while it is held, another open waits
// until it is let go of, which closing the descriptor does (after the
// rename).
class ReplacedFileLease {
public:
    // Takes the lease on the file `name` of `directory`. Fails (EWOULDBLOCK,
    // as an open refused by another program's lease does) when another
    // process holds the file open (another run that reads the file holds it
    // for a moment only: may_be_held_for_a_moment()). Takes none, and goes on
    // as if none were needed, where the run cannot tell: no regular file
    // stands there, or the run may take no lease on it (neither its owner
    // nor CAP_LEASE, or a file system without leases).
    Status take(int directory, const Text& name)
    {
        // Opened as a source is: never through a link, never waiting.
        Descriptor file{openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
        if (!file) {
            if (errno == ENOENT || errno == ELOOP || errno == EACCES || errno == EPERM)
                return {};  // nothing there, a link, or not the run's to open
            return system_error_now();  // another program's lease among them
        }
        // The kernel tells a lease's holder that another process wants the
        // file by a signal, SIGIO unless told otherwise, which would end the
        // run: SIGURG is ignored where nothing handles it.
        if (fcntl(file.get(), F_SETSIG, SIGURG) != 0)
            return system_error_now();
        if (fcntl(file.get(), F_SETLEASE, F_WRLCK) == 0) {
            file_ = std::move(file);
            return {};
        }
        if (errno == EAGAIN)
            return system_error(EWOULDBLOCK);  // open elsewhere
        // No lease to be had: not the run's file, no leases on this file
        // system, or no regular file (a FIFO, say).
        if (errno == EACCES || errno == EPERM || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return {};
        return system_error_now();
    }

private:
    Descriptor file_;
};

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
// `replace`, only where the name is free otherwise. A replacement waits for
// no program that holds the file it replaces open (ReplacedFileLease).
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
    // Another process that may write the work directory may have put
    // something else under the temporary name: only this copy is renamed.
    if (!file.is_named(file.work, file.temporary))
        return system_error(ENOENT);
    ReplacedFileLease lease;
    if (replace) {
        if (const Status leased = lease.take(descriptor_of(to), name); !leased)
            return leased.error();
    }
    CopyResult result = CopyOutcome::copied;
    if (!replace)
        result = rename_to_new_name(file, to, name);
    else if (renameat(file.work, file.temporary.c_str(), descriptor_of(to), name.c_str()) != 0)
        result = system_error_now();
    if (result != CopyOutcome::copied)
        return result;
    // What was renamed may have been swapped in between the look and the
    // rename; then the copy did not take its name.
    if (!file.is_named(descriptor_of(to), name))
        return system_error(ENOENT);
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
    struct stat status;
    if (fstat(copy.file().descriptor.get(), &status) != 0)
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
    if (copy.is_new_file()) {
        if (const Status fitted = fit(file, fitting, copy.source().ownership.permissions); !fitted)
            return fitted.error();
    }
    const CopyResult result = give_name(file, to, name, replace);
    if (result == CopyOutcome::copied)
        copy.used_up();
    return result;
}

QEX_DELETED_HERE(StagedCopy::File)
