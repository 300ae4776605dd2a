// What a file system still has room for, as the copies a run writes into
// one directory see it: a copy that would not fit into what an ordinary user
// may still use there is refused before it starts, so a merge never takes
// the blocks a file system keeps for root.
#pragma once

#include "merge/platform/file_ops.h"

#include <cstdint>
#include <mutex>
#include <optional>

// The space an ordinary user may still use is read from the system, then
// reckoned down by what each copy takes, and read again when a copy would
// not fit into what is left of the reading, or once so many copies went by
// that other writers may have used some of it. A reading that failed means
// the space is unknown, which is no reason to refuse a copy: the writes will
// tell.
class SpaceGauge {
public:
    // Takes room for `bytes`, reading the space with `read` (which gives the
    // bytes left, or nothing when they cannot be known) where the reckoning
    // no longer does; false when they do not fit.
    template <class Read>
    bool take(uint64_t bytes, Read read)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!left_ || bytes > *left_ || ++copies_since_reading_ > copies_between_readings) {
            left_ = read();
            copies_since_reading_ = 0;
        }
        if (!left_)
            return true;
        if (bytes > *left_)
            return false;
        *left_ -= bytes;
        return true;
    }

private:
    static constexpr unsigned copies_between_readings = 64;

    std::mutex mutex_;
    std::optional<uint64_t> left_;
    unsigned copies_since_reading_ = 0;
};

// Whether `bytes` more fit into `directory`'s file system as `gauge` reckons
// it (taking them when they do): the room a run gives stage_copy.
inline bool has_room(SpaceGauge& gauge, const Directory& directory, uint64_t bytes)
{
    return gauge.take(bytes, [&]() -> std::optional<uint64_t> {
        const Result<uint64_t> available = space_available(directory);
        return available ? std::optional<uint64_t>{*available} : std::nullopt;
    });
}
