// How a run waits for others.
#include "merge/engine/waiting.h"

#include "merge/engine/durable_calls.h"

#include <chrono>
#include <thread>

using std::chrono::milliseconds;

Status wait_for_lock(LockingFile& file, uint32_t offset, LockMode mode, const LockWait& wait, uint32_t length)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool told = false;
    for (;;) {
        const Status attempt = file.try_lock(offset, mode, length);
        if (attempt.error() != std::errc::resource_unavailable_try_again)
            return attempt;  // had, or failed
        if (wait.stop_requested && wait.stop_requested())
            return attempt;
        // Runs that merge side by side hold their turns for the placing of
        // one batch, so a short wait is tried often; a long one rarely.
        const Clock::duration waited = Clock::now() - start;
        if (!told && waited >= milliseconds(1000) && wait.on_long_wait) {
            wait.on_long_wait();
            told = true;
        }
        std::this_thread::sleep_for(waited < milliseconds(100) ? milliseconds(1) : milliseconds(10));
    }
}

CopyResult replace_when_let_go(StagedCopy& copy, const Directory& to, const Text& name, const CopyFitting* fitting)
{
    // Another run holds a name it looks at for well under a millisecond, and
    // a backup's flush of a kept file for a few; 200 ms is many of either.
    constexpr int tries = 40;
    constexpr milliseconds pause{5};
    for (int tried = 1;; ++tried) {
        CopyResult placed = durable_calls().place_copy(copy, to, name, true, fitting);
        if (placed || !may_be_held_for_a_moment(placed.error()) || tried == tries)
            return placed;
        std::this_thread::sleep_for(pause);
    }
}
