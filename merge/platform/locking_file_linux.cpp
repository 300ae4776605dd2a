// The lock file on Linux: open file description locks, which belong to the
// open file rather than to the process, and conflict with the POSIX locks
// that Wine's server takes for Windows programs.
#include "merge/platform/locking_file.h"

#include "merge/platform/platform_objects.h"

#include "merge/platform/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

struct LockingFile::Handle {
    explicit Handle(int opened) noexcept : descriptor(opened) {}
    ~Handle() { ::close(descriptor); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const int descriptor;
};


Status LockingFile::open(const Directory& directory, const Text& name)
{
    const int descriptor =
        ::openat(descriptor_of(directory), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (descriptor < 0)
        return system_error_now();
    auto opened = make_platform<Handle>(descriptor);
    // A FIFO or a device under the name is no lock file of this tool's.
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return system_error_now();
    if (!S_ISREG(status.st_mode))
        return system_error(EINVAL);
    handle_ = std::move(opened);
    return {};
}

namespace {

Status set_lock(int descriptor, uint32_t offset, uint32_t length, short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = length;
    while (fcntl(descriptor, F_OFD_SETLK, &range) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (errno != EINTR)
            return system_error_now();
    }
    return {};
}

}  // namespace

Status LockingFile::try_lock(uint32_t offset, LockMode mode, uint32_t length)
{
    return set_lock(handle_->descriptor, offset, length, mode == LockMode::shared ? F_RDLCK : F_WRLCK);
}

void LockingFile::unlock(uint32_t offset, uint32_t length)
{
    // A lock that will not go ends with the file, when it is closed.
    static_cast<void>(set_lock(handle_->descriptor, offset, length, F_UNLCK));
}

bool LockingFile::is_at(const Directory& directory, const Text& name) const
{
    struct stat held, named;
    return fstat(handle_->descriptor, &held) == 0 && S_ISREG(held.st_mode) &&
           fstatat(descriptor_of(directory), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void LockingFile::remove_and_close(const Directory& directory, const Text& name)
{
    unlinkat(descriptor_of(directory), name.c_str(), 0);
    handle_.reset();
}

void LockingFile::close()
{
    handle_.reset();
}

QEX_DELETED_HERE(LockingFile::Handle)
