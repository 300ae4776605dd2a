#include "merge/engine/flushing.h"

#include "merge/engine/durable_calls.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

namespace {

// More files than this are flushed with their whole file system, where the
// platform can.
constexpr size_t flushed_one_by_one = 4;
// Flushed file by file, a thread for each few files, up to this many threads.
constexpr size_t files_a_thread = 4;
constexpr size_t most_flushing_threads = 8;

// Makes the flushes flush(0) to flush(count - 1), several at once where
// there are many; the error of one that failed, when any did.
Status flush_side_by_side(size_t count, const std::function<Status(size_t)>& flush)
{
    std::atomic<size_t> next{0};
    std::error_code error;
    std::atomic<bool> failed{false};
    const auto take_flushes = [&] {
        for (size_t i = next++; i < count; i = next++)
            if (const Status flushed = flush(i); !flushed && !failed.exchange(true))
                error = flushed.error();
    };
    std::vector<std::thread> helpers;
    for (size_t helper = 1; helper < most_flushing_threads && helper * files_a_thread < count; ++helper) {
        try {
            helpers.emplace_back(take_flushes);
        } catch (const std::system_error&) {
            break;  // fewer threads, then: the flushes are the same
        }
    }
    take_flushes();
    for (std::thread& helper : helpers)
        helper.join();
    return failed ? Status{error} : Status{};
}

bool flushes_whole_file_system(size_t files)
{
    return platform_facts().flushes_a_file_system && files > flushed_one_by_one;
}

}  // namespace

Status flush_copies(const Directory& work, const std::vector<const StagedCopy*>& copies)
{
    if (flushes_whole_file_system(copies.size()))
        return durable_calls().flush_file_system(work);
    return flush_side_by_side(copies.size(), [&](size_t i) {
        return copies[i]->is_new_file() ? durable_calls().flush_copy(*copies[i]) : Status{};
    });
}

Status flush_files(const Directory& directory, const std::vector<Text>& names)
{
    if (flushes_whole_file_system(names.size()))
        return durable_calls().flush_file_system(directory);
    return flush_side_by_side(names.size(), [&](size_t i) {
        const Status flushed = durable_calls().flush_file(directory, names[i]);
        if (!flushed && held_by_another_program(flushed.error()) && platform_facts().flushes_a_file_system)
            return durable_calls().flush_file_system(directory);
        return flushed;
    });
}
