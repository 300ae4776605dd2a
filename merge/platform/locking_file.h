// A lock file: runs that work in one directory lock single bytes of it, shared
// or exclusive, to take turns with each other. Locks end with the process
// that holds them, so a run that is killed blocks nobody.
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/text/text.h"

#include <cstdint>

enum class LockMode { shared, exclusive };

class LockingFile {
public:
    LockingFile() noexcept = default;

    // Opens the lock file `name` of a directory, making it if absent, never
    // through a link and only as a regular file.
    Status open(const Directory& directory, const Text& name);
    bool is_open() const noexcept { return handle_ != nullptr; }

    // Locks `length` bytes from `offset` where no other process holds any of
    // them in the way, without waiting: had, held by another process
    // (std::errc::resource_unavailable_try_again), or failed. A lock is let
    // go of as it was taken, with the same bytes.
    Status try_lock(uint32_t offset, LockMode mode, uint32_t length = 1);
    void unlock(uint32_t offset, uint32_t length = 1);

    // Whether `name` in the directory still names this file: a run that
    // cleared the directory may have removed it since it was opened.
    bool is_at(const Directory& directory, const Text& name) const;

    // Removes the file's name while its locks are still held, so that a
    // process waiting for them finds, once it has them, that the file is
    // gone; then closes it.
    void remove_and_close(const Directory& directory, const Text& name);
    void close();

    struct Handle;  // what a platform keeps of the open file

private:
    PlatformPointer<Handle> handle_;
};

template <>
void PlatformDelete<LockingFile::Handle>::operator()(LockingFile::Handle*) const noexcept;
