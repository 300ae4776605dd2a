// How a run waits for others: for another run's lock on bytes of a lock
// file, and for a file that another program holds open for a moment.
#pragma once

#include "merge/platform/locking_file.h"
#include "merge/platform/staged_copy.h"

#include <cstdint>
#include <functional>

// How a lock that another process holds is waited for: never silently and
// never beyond a stop. `stop_requested` is asked every few milliseconds and
// ends the wait when it answers true; `on_long_wait` is told once the wait
// has lasted about a second. Either may be left empty.
struct LockWait {
    std::function<bool()> stop_requested;
    std::function<void()> on_long_wait;
};

// Locks `length` bytes of `file` from `offset`, waiting as `wait` says while
// another process holds any of them in the way. A lock that another process
// kept until a stop gives std::errc::resource_unavailable_try_again.
Status wait_for_lock(LockingFile& file, uint32_t offset, LockMode mode, const LockWait& wait, uint32_t length = 1);

// place_copy() over an existing file, made again for a while where another
// program may hold that file open for a moment only (another run's look at
// the name, a backup's flush of the file it keeps); then the refusal counts.
CopyResult replace_when_let_go(StagedCopy& copy, const Directory& to, const Text& name,
                               const CopyFitting* fitting = nullptr);
