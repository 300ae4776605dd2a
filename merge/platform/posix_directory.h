// What the POSIX file layer keeps of an open directory, for the families
// that act inside one (file operations, time stamps, the lock file).
#pragma once

#include "merge/platform/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// A descriptor closed when it goes.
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

    // Closes the descriptor, whatever closing says.
    void reset() noexcept
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }
    // Closes the file and tells how that went: closing a file just written
    // can be what reports that its content did not arrive.
    Status close() noexcept
    {
        const int descriptor = std::exchange(descriptor_, -1);
        if (descriptor >= 0 && ::close(descriptor) != 0)
            return system_error_now();
        return {};
    }

private:
    int descriptor_;
};

struct Directory::Handle {
    explicit Handle(Descriptor opened) : descriptor(std::move(opened)) {}
    Descriptor descriptor;
    // Whether a file made in the directory may inherit an access list from
    // its default one, once asked (staged copies): -1 not yet asked.
    std::atomic<int> may_pass_on_access_lists{-1};
};

inline int descriptor_of(const Directory& directory)
{
    return directory.handle().descriptor.get();
}

// What the POSIX file layer's parts share of a file's status.
namespace posix {

// The file as its status tells it: number, size and time; owner, group and
// permission bits.
FileIdentity identity_from(const struct stat& status);
HeldFile held_file_from(const struct stat& status);

// Who may read a file, as its permission bits or its access list grant it
// (the mask applied): its owner, the users and the groups it names (its own
// group among them), and everybody else.
struct SourceReaders {
    struct Grant {
        uint32_t id = 0;
        bool reads = false;
    };
    Grant owner;
    std::vector<Grant> users, groups;
    bool everybody = false;
};
// As read through an open descriptor, whose status is `status`.
Result<SourceReaders> source_readers(int file, const struct stat& status);

// Refuses to place a copy of a source with `source`'s readers under the
// owner, group and permission bits given, where any account that could read
// the copy might not have read the source (unreadable_for_the_account and
// the like), or where that cannot be told.
Status may_be_placed_as(const SourceReaders& source, uint32_t owner, uint32_t group, uint32_t permissions);

// Puts an open file's content, or a directory's entries, on the disk.
Status flush_descriptor(int descriptor);

// Opens the entry `name` of `from` for reading, only when it is a regular
// file of its own (a link is refused with ELOOP; a FIFO never keeps the
// reader waiting), and gives its status.
Status open_source(const Directory& from, const Text& name, Descriptor& source, struct stat& status);

// Writes all `size` bytes at `data`, as many writes as that takes.
Status write_all(int descriptor, const char* data, size_t size);

}  // namespace posix
