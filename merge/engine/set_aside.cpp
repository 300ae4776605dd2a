// Second names of main files about to be replaced.
#include "merge/engine/set_aside.h"

#include "merge/engine/durable_calls.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

// Second names are made only where looking up a missing name is cheap and main does not lie in
// memory; otherwise set_aside() always returns none.
SetAsideFiles::SetAsideFiles(const Directory& main_directory)
    : main_(main_directory),
      wanted_(!platform_facts().missing_names_cost_a_directory_read && !lies_in_memory(main_directory))
{
}

// Joins the freeing thread so that it never outlives this object.
SetAsideFiles::~SetAsideFiles()
{
    finish_freeing();
}

std::optional<SetAside> SetAsideFiles::set_aside(const Text& name, const Directory& work, Text second_name)
{
    if (!wanted_)
        return std::nullopt;
    // A failed link gives no second name; the failure itself is not passed on.
    const Result<HeldFile> linked = durable_calls().link_file(main_, name, work, second_name);
    if (!linked)
        return std::nullopt;
    return SetAside{std::move(second_name), *linked};
}

void SetAsideFiles::replaced(Text second_name)
{
    // Guarded, since replacements are reported from several threads; names_replaced() takes the
    // whole list and leaves it empty.
    const std::lock_guard<std::mutex> lock(replaced_mutex_);
    replaced_.push_back(std::move(second_name));
}

std::vector<Text> SetAsideFiles::names_replaced()
{
    const std::lock_guard<std::mutex> lock(replaced_mutex_);
    return std::exchange(replaced_, {});
}

void SetAsideFiles::free_in_background(const Directory& work, std::vector<Text> names)
{
    // A joinable thread must be joined before another is assigned to it, or std::terminate is
    // called; this also keeps one freeing at a time. `work` is captured by reference and must
    // outlive the thread.
    finish_freeing();
    try {
        freeing_ = std::thread([&work, names = std::move(names)] { remove_side_by_side(work, names); });
    } catch (const std::system_error&) {
        // Without a thread to spare, the names stay until the run leaves.
    }
}

void SetAsideFiles::finish_freeing()
{
    if (freeing_.joinable())
        freeing_.join();
}

void remove_side_by_side(const Directory& directory, const std::vector<Text>& names)
{
    constexpr size_t names_a_thread = 16;
    constexpr size_t most_threads = 16;
    std::atomic<size_t> next{0};
    const auto remove_the_next = [&] {
        // Each index is claimed by an atomic increment, so every name is removed by exactly one
        // thread; removal errors are ignored.
        for (size_t i = next++; i < names.size(); i = next++)
            static_cast<void>(durable_calls().remove_file(directory, names[i]));
    };
    std::vector<std::thread> helpers;
    try {
        // One thread per 16 names, at most 16 counting this one: 100 names give 6 threads (5
        // helpers), and under 32 names no helper starts.
        while (helpers.size() + 1 < std::min(names.size() / names_a_thread, most_threads))
            helpers.emplace_back(remove_the_next);
    } catch (const std::system_error&) {
        // Fewer threads, then: the removals are the same.
    }
    remove_the_next();
    for (std::thread& helper : helpers)
        helper.join();
}
