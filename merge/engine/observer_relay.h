// The thread an engine's caller gave it. The engine works on several threads
// where the file system pays for it, but an observer's functions (a window's,
// which answer the window's messages inside them) are called only on the
// thread that called the engine, and only through the relay, which checks
// that they are: a stop asked there is seen by every thread, and what
// another thread has to tell waits there until the calling thread next
// looks, which it does at least every few milliseconds while it waits for
// the others.
#pragma once

#include "merge/text/text.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ObserverRelay {
public:
    explicit ObserverRelay(std::function<bool()> stop_requested);

    // Whether a stop was asked for: asked of the observer on the calling
    // thread, read as last asked on any other.
    bool stopped();
    // Passes something on to the observer (`message` calls it): on the
    // calling thread at once, from another when the calling thread next looks.
    void tell(std::function<void()> message);
    // What the observer answers to `question`, asked on the calling thread,
    // which alone may ask; `otherwise` where the observer has no answer.
    template <typename Answer>
    Answer ask(const std::function<Answer()>& question, Answer otherwise)
    {
        assert(on_calling_thread() && "an observer asked on another thread");
        return question ? question() : otherwise;
    }
    // A function that passes what it is given on to `told` through tell(),
    // from whichever thread calls it; nothing where `told` is empty.
    template <typename... Arguments>
    std::function<void(Arguments...)> passed_on(const std::function<void(Arguments...)>& told)
    {
        return [this, &told](Arguments... arguments) {
            if (told)
                tell([&told, arguments...] { told(arguments...); });
        };
    }

    // Runs `own` on the calling thread and `helper` on `threads - 1` other
    // threads, and returns once all are done; while the calling thread
    // waits for the others it keeps answering for the observer.
    void side_by_side(unsigned threads, const std::function<void()>& own, const std::function<void()>& helper);

private:
    bool on_calling_thread() const { return std::this_thread::get_id() == calling_thread_; }
    // Passes on what was told elsewhere, and asks the observer for a stop.
    void look();
    // Calls the observer through `message`, on the calling thread.
    void deliver(const std::function<void()>& message);

    const std::function<bool()> stop_requested_;
    const std::thread::id calling_thread_ = std::this_thread::get_id();
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable helper_done_;
    unsigned helpers_running_ = 0;       // guarded by mutex_
    std::vector<std::function<void()>> told_;  // elsewhere, not yet passed on; guarded by mutex_
};

// A point in a batch's way that other threads wait for, reached once.
class Milestone {
public:
    void reach();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    bool is_reached_ = false;
};
