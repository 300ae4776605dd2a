// A lock file: runs that work in one directory lock single bytes of it, shared
// or exclusive, to take turns with each other. Locks end with the process
// that holds them, so a run that is killed blocks nobody.
#pragma once

#include "merge/file_ops.h"
#include "merge/text.h"

#include <cstdint>
#include <memory>

enum class LockMode { shared, exclusive, exclusive_if_free };

class LockingFile {
public:
    LockingFile() noexcept;
    ~LockingFile();
    LockingFile(LockingFile&&) noexcept;
    LockingFile& operator=(LockingFile&&) noexcept;
    LockingFile(const LockingFile&) = delete;
    LockingFile& operator=(const LockingFile&) = delete;

    // Opens the lock file `name` of a directory, making it if absent, never
    // through a link; false when it cannot.
    bool open(const Directory& directory, const Text& name);
    bool is_open() const noexcept { return handle_ != nullptr; }

    // Locks the byte at `offset`, waiting while another process holds it in
    // the way, except with exclusive_if_free; false when the lock is not had.
    bool lock(uint32_t offset, LockMode mode);
    void unlock(uint32_t offset);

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
    std::unique_ptr<Handle> handle_;
};
