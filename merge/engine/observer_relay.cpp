#include "merge/engine/observer_relay.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace {

// How long the calling thread waits for the others before it looks at the
// observer again: a stop is seen that soon.
constexpr std::chrono::milliseconds looking_interval{20};

}  // namespace

ObserverRelay::ObserverRelay(std::function<bool()> stop_requested, std::function<void(const Text&)> on_waiting)
    : stop_requested_(std::move(stop_requested)), on_waiting_(std::move(on_waiting))
{
}

bool ObserverRelay::stopped()
{
    if (on_calling_thread())
        look();
    return stop_.load();
}

void ObserverRelay::waited(const Text& work_directory)
{
    if (on_calling_thread()) {
        if (on_waiting_)
            on_waiting_(work_directory);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_told_ = work_directory;
    helper_done_.notify_all();
}

void ObserverRelay::look()
{
    std::optional<Text> told;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        told.swap(waiting_told_);
    }
    if (told && on_waiting_)
        on_waiting_(*told);
    if (!stop_.load() && stop_requested_ && stop_requested_())
        stop_.store(true);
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
        if (helpers_running_ == 0 && !waiting_told_)
            break;
        helper_done_.wait_for(lock, looking_interval,
                              [&] { return helpers_running_ == 0 || waiting_told_.has_value(); });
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
    reached_.wait(lock, [&] { return is_reached_; });
}
