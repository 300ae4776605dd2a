// The work directory that runs into one main directory share.
#include "merge/work_directory.h"

#include "merge/file_ops.h"

#include <cstdio>
#include <random>

const char staging_directory_name[] = ".qex-staging";

namespace {

const char lock_file_name[] = "lock";

// Bytes of the lock file. Every run in the directory holds `present`
// shared, so a run that can hold it exclusively is alone. One of the
// `turn_bytes` after it is held exclusively around each look at a name and
// the copy that takes it: always the same for a name, whichever build or
// platform merges it, so runs wait for each other only over names that share
// a byte.
constexpr uint32_t present = 0;
constexpr uint32_t first_turn = 1;
constexpr uint32_t turn_bytes = 4096;

uint32_t turn_byte(const Text& name)
{
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : ascii_folded(name))
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return first_turn + hash % turn_bytes;
}

// Enough attempts to outlast any number of runs clearing the directory at the
// moment this one joins it.
constexpr int join_attempts = 100;

Text random_tag()
{
    std::random_device source;
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08x%08x", source(), source());
    return tag;
}

}  // namespace

WorkDirectory::WorkDirectory(const Text& main_directory)
    : path_(join_path(main_directory, staging_directory_name)),
      lock_path_(join_path(path_, lock_file_name)),
      run_tag_(random_tag())
{
    if (file_exists(path_))
        join();
}

WorkDirectory::~WorkDirectory()
{
    leave();
}

Text WorkDirectory::temporary_for(const Text& name)
{
    if (!has_joined())
        return {};
    return join_path(path_, name + "." + run_tag_ + ".tmp");
}

bool WorkDirectory::has_joined()
{
    const std::lock_guard<std::mutex> lock(joining_);
    return joined_ || join();
}

// Makes the directory if need be and takes a shared hold of its presence
// byte. The run that clears the directory removes the lock file while it is
// locked, so a hold is only good on the file that is still there.
bool WorkDirectory::join()
{
    for (int attempt = 0; attempt < join_attempts; ++attempt) {
        if (!make_directory(path_))
            return false;
        LockingFile file;
        if (!file.open(lock_path_))
            continue;  // the directory went between making it and opening the file
        if (!file.lock(present, LockMode::shared))
            return false;
        if (file.is_at(lock_path_)) {
            lock_ = std::move(file);
            return joined_ = true;
        }
    }
    return false;
}

// Lets go of the directory; the last run to do so clears what killed runs
// left there and removes it.
void WorkDirectory::leave()
{
    if (!joined_)
        return;
    lock_.unlock(present);
    if (!lock_.lock(present, LockMode::exclusive_if_free)) {
        lock_.close();
        return;
    }
    ListingCursor listing;
    for (Text name = next_file_name(every_entry_of(path_), listing); !name.empty(); name = next_file_name({}, listing))
        if (name != lock_file_name)
            remove_file(join_path(path_, name));
    close_listing(listing);
    lock_.remove_and_close(lock_path_);
    remove_directory(path_);
}

WorkDirectory::Turn::Turn(WorkDirectory& work, const Text& name)
    : work_(work),
      byte_(turn_byte(name)),
      // Threads share the lock file's locks, so those of one run wait on a mutex
      // first; the same byte always has the same mutex.
      thread_turn_(work.turns_[byte_ % work.turns_.size()]),
      held_(work.has_joined() && work.lock_.lock(byte_, LockMode::exclusive))
{
}

WorkDirectory::Turn::~Turn()
{
    if (held_)
        work_.lock_.unlock(byte_);
}
