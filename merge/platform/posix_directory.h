// What the POSIX file layer keeps of an open directory, for the families
// that act inside one (file operations, time stamps, the lock file).
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/space_gauge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

// A descriptor closed when it goes, keeping errno as it was.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) noexcept : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }

    explicit operator bool() const noexcept { return descriptor_ >= 0; }
    int get() const noexcept { return descriptor_; }
    int release() noexcept { return std::exchange(descriptor_, -1); }

    // Closes the descriptor; false when closing reported an error, which for
    // a file just written means its content may not have arrived.
    bool reset() noexcept
    {
        if (descriptor_ < 0)
            return true;
        const int saved = errno;
        const bool closed = close(descriptor_) == 0;
        if (closed)
            errno = saved;
        descriptor_ = -1;
        return closed;
    }

private:
    int descriptor_;
};

struct Directory::Handle {
    Handle(Descriptor opened, Text opened_path) : descriptor(std::move(opened)), path(std::move(opened_path)) {}
    Descriptor descriptor;
    Text path;
    SpaceGauge space;  // of the file system, for the copies written here
    // The directory's owner, group and mode, read once when first asked for.
    std::once_flag status_once;
    struct stat status {};
    bool status_read = false;
};

inline int descriptor_of(const Directory& directory)
{
    return directory.handle().descriptor.get();
}
