/*
 * Lets an engine run work on several threads while every call into the observer stays on the
 * thread that built the relay. Other threads queue messages with tell(), and the calling thread
 * drains that queue in look(), which also asks the observer for a stop and stores the answer in an
 * atomic flag that every thread reads. side_by_side() starts the helpers and runs its own share.
 * It then loops: it looks, then waits on a condition variable that a finishing helper or a queued
 * message wakes, at most 20 ms at a time.
 */
#include "merge/engine/observer_relay.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace {

// How long the calling thread waits for the others before it looks at the
// observer again: a stop is seen that soon.
constexpr std::chrono::milliseconds looking_interval{20};

}  // namespace

ObserverRelay::ObserverRelay(std::function<bool()> stop_requested) : stop_requested_(std::move(stop_requested)) {}

bool ObserverRelay::stopped()
{
    // Only the calling thread may ask the observer; other threads read the flag, which look() sets
    // once and never clears.
    if (on_calling_thread())
        look();
    return stop_.load();
}

void ObserverRelay::tell(std::function<void()> message)
{
    if (on_calling_thread()) {
        deliver(message);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    told_.push_back(std::move(message));
    // Wakes the calling thread's wait in side_by_side() at once rather than after the interval.
    helper_done_.notify_all();
}

void ObserverRelay::look()
{
    std::vector<std::function<void()>> told;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the queue under the lock but delivers outside it, so helpers that tell
        // meanwhile never block while the observer runs.
        told.swap(told_);
    }
    for (const std::function<void()>& message : told)
        deliver(message);
    if (!stop_.load() && ask(stop_requested_, false))
        stop_.store(true);
}

void ObserverRelay::deliver(const std::function<void()>& message)
{
    assert(on_calling_thread() && "an observer told on another thread");
    message();
}

void ObserverRelay::side_by_side(unsigned threads, const std::function<void()>& own,
                                 const std::function<void()>& helper)
{
    std::vector<std::thread> helpers;
    const auto helper_done = [&] {
        const std::lock_guard<std::mutex> lock(mutex_);
        --helpers_running_;
        helper_done_.notify_all();
    };
    for (unsigned i = 1; i < threads; ++i) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the thread starts, so the wait loop cannot see zero before this
            // helper is counted; a failed start takes the count back through helper_done.
            ++helpers_running_;
        }
        try {
            helpers.emplace_back([&] {
                helper();
                helper_done();
            });
        } catch (const std::system_error&) {
            helper_done();
            break;  // fewer threads, then: the calling thread does the rest
        }
    }
    own();
    for (;;) {
        look();
        std::unique_lock<std::mutex> lock(mutex_);
        // Checked under the lock after look(): a helper tells before it counts itself done, so
        // when the count reaches zero its last messages are either still queued here or already
        // delivered.
        if (helpers_running_ == 0 && told_.empty())
            break;
        helper_done_.wait_for(lock, looking_interval, [&] { return helpers_running_ == 0 || !told_.empty(); });
    }
    for (std::thread& thread : helpers)
        thread.join();
}

void Milestone::reach()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    is_reached_ = true;
    reached_.notify_all();
}

void Milestone::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a reach() that came before wait(), and spurious wakeups.
    reached_.wait(lock, [&] { return is_reached_; });
}
