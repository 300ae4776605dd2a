// Waiting for a lock, the same on every platform.
#include "merge/platform/locking_file.h"

#include <chrono>
#include <thread>

Status LockingFile::lock(uint32_t offset, LockMode mode, const LockWait& wait, uint32_t length)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const Clock::time_point start = Clock::now();
    bool told = false;
    for (;;) {
        const Status attempt = try_lock(offset, length, mode);
        if (attempt.error() != std::errc::resource_unavailable_try_again)
            return attempt;  // had, or failed
        if (mode == LockMode::exclusive_if_free || (wait.stop_requested && wait.stop_requested()))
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
