// The work directory that runs into one main directory share.
#include "merge/engine/work_directory.h"

#include "merge/engine/durable_calls.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/file_ops.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

const char staging_directory_name[] = ".qex-staging";

namespace {

const char lock_file_name[] = "lock";

// Bytes of the lock file. Every run in the directory holds `present`
// shared, so a run that can hold it exclusively is alone. One of the
// `turn_bytes` after it is held exclusively around each look at a name and
// the copy that takes it: always the same for a name, whichever build or
// platform merges it, so runs wait for each other only over names that share
// a byte. A merge holds all of them at once while a batch takes its names.
// Each run also holds one of the `slots` after them exclusively, the first
// it finds free: a run that finds another slot held has company, and says so.
constexpr uint32_t present = 0;
constexpr uint32_t first_turn = 1;
constexpr uint32_t turn_bytes = 4096;
constexpr uint32_t first_slot = first_turn + turn_bytes;
constexpr uint32_t slots = 64;
// How often a run looks whether another one has come, until one has.
constexpr std::chrono::milliseconds company_look_interval{250};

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

constexpr size_t tag_digits = 16;
const char temporary_suffix[] = ".tmp";

Text random_tag()
{
    std::random_device source;
    char tag[tag_digits + 1];
    std::snprintf(tag, sizeof tag, "%08x%08x", source(), source());
    return tag;
}

// Whether a name has the form of this tool's temporary names,
// "NAME.<16 hexadecimal digits>.tmp": the only names its clean-up removes.
bool is_temporary_name(const Text& name)
{
    const size_t suffix = sizeof temporary_suffix - 1;
    if (name.size() <= tag_digits + 1 + suffix || name.compare(name.size() - suffix, suffix, temporary_suffix) != 0)
        return false;
    const size_t tag = name.size() - suffix - tag_digits;
    if (name[tag - 1] != '.')
        return false;
    for (size_t i = tag; i < tag + tag_digits; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

}  // namespace

Verdict check_work_directory(const Directory& main_directory)
{
    const Result<Directory> work = open_subdirectory(main_directory, staging_directory_name, false);
    if (work || found_no_entry(work.error()))
        return {};
    const std::error_code& error = work.error();
    const Text path = printable_name(join_path(main_directory.path(), staging_directory_name));
    if (refused_a_link(error))
        return Problem{"主区目录中的工作目录是链接,不是真正的目录;为安全起见没有合并,请查明后删除它: " + path, error};
    if (found_no_directory(error))
        return Problem{"主区目录中的工作目录不是目录;为安全起见没有合并,请查明后删除它: " + path, error};
    return Problem{"主区目录中的工作目录打不开(" + error_text(error) + "): " + path, error};
}

WorkDirectory::WorkDirectory(const Directory& main_directory, const RunWait& wait)
    : main_(main_directory),
      run_tag_(random_tag()),
      set_aside_(main_directory)
{
    wait_.stop_requested = wait.stop_requested;
    on_company_ = wait.on_company;
    if (wait.on_long_wait)
        wait_.on_long_wait = [this, told = wait.on_long_wait] {
            if (!told_of_wait_.exchange(true))
                told(join_path(main_.path(), staging_directory_name));
        };
    // Where it cannot be joined now, the first use tries again and tells why.
    if (read_entry_stamp(main_, staging_directory_name).kind == EntryKind::directory)
        static_cast<void>(join());
}

WorkDirectory::~WorkDirectory()
{
    leave();
}

bool WorkDirectory::gave_up_waiting() const
{
    return wait_.stop_requested && wait_.stop_requested();
}

const Directory* WorkDirectory::directory()
{
    return has_joined() ? &directory_ : nullptr;
}

std::error_code WorkDirectory::error()
{
    const std::lock_guard<std::mutex> lock(joining_);
    return error_;
}

Text WorkDirectory::temporary_for(const Text& name) const
{
    return name + "." + run_tag_ + temporary_suffix;
}

RoomForCopy WorkDirectory::room_for_copies()
{
    return [this](uint64_t bytes) { return has_room(space_, directory_, bytes); };
}

std::optional<SetAside> WorkDirectory::set_aside(const Text& name)
{
    // The second name differs from the copy's own temporary name by the mark
    // before the tag, and has the form that the clearing removes.
    if (!has_joined())
        return std::nullopt;
    return set_aside_.set_aside(name, directory_, name + "~." + run_tag_ + temporary_suffix);
}

void WorkDirectory::replaced(Text second_name)
{
    set_aside_.replaced(std::move(second_name));
}

std::vector<Text> WorkDirectory::names_replaced()
{
    return set_aside_.names_replaced();
}

void WorkDirectory::free_in_background(std::vector<Text> names)
{
    set_aside_.free_in_background(directory_, std::move(names));
}

bool WorkDirectory::has_joined()
{
    const std::lock_guard<std::mutex> lock(joining_);
    if (joined_)
        return true;
    const Status joined = join();
    error_ = joined.error();
    return static_cast<bool>(joined);
}

// Makes the directory if need be and takes a shared hold of its presence
// byte. The run that clears the directory removes the lock file while it is
// locked, and the directory after it, so a hold is only good on the file
// that is still there, in a directory that is.
Status WorkDirectory::join()
{
    std::error_code error;
    for (int attempt = 0; attempt < join_attempts; ++attempt) {
        Result<Directory> made = open_subdirectory(main_, staging_directory_name, true);
        if (!made) {
            error = made.error();
            if (found_no_entry(error))
                continue;  // removed between making it and opening it
            return error;
        }
        Directory& opened = *made;
        LockingFile file;
        if (const Status file_opened = file.open(opened, lock_file_name); !file_opened) {
            error = file_opened.error();
            if (found_no_entry(error))
                continue;  // the directory went between opening it and opening the file
            return error;
        }
        if (const Status locked = wait_for_lock(file, present, LockMode::shared, wait_); !locked)
            return locked;
        if (file.is_at(opened, lock_file_name)) {
            directory_ = std::move(opened);
            lock_ = std::move(file);
            joined_ = true;
            for (uint32_t slot = 0; slot < slots && slot_ < 0; ++slot)
                if (lock_.try_lock(first_slot + slot, LockMode::exclusive))
                    slot_ = static_cast<int>(slot);
            return {};
        }
        error = std::make_error_code(std::errc::no_such_file_or_directory);  // cleared away meanwhile
    }
    return error;
}

// Lets go of the directory; the last run to do so clears what killed runs
// left there (names of the temporary form only: anything else is left as it
// is) and removes the directory if that leaves it empty. Only in a directory
// that a run of this user made: one that anybody else made, or could have
// written, serves for the lock alone, and everything in it stays as it is
// (its maker may clear it).
void WorkDirectory::leave()
{
    set_aside_.finish_freeing();
    if (!joined_)
        return;
    if (slot_ >= 0)
        lock_.unlock(first_slot + static_cast<uint32_t>(slot_));
    lock_.unlock(present);
    if (!made_by_runner(directory_) || !lock_.try_lock(present, LockMode::exclusive)) {
        lock_.close();
        return;
    }
    // What cannot be removed stays for the next run that clears the directory.
    std::vector<Text> temporary_names;
    // A reading that fails leaves the rest for the next run to clear.
    for (const Result<Text>& name : DirectoryListing(directory_, false)) {
        if (!name)
            break;
        if (is_temporary_name(*name))
            temporary_names.push_back(*name);
    }
    remove_side_by_side(directory_, temporary_names);
    lock_.remove_and_close(directory_, lock_file_name);
    remove_subdirectory(main_, staging_directory_name, std::move(directory_));
}

void WorkDirectory::look_for_company()
{
    if (!on_company_ || told_of_company_)
        return;
    const std::unique_lock<std::mutex> looking(looking_for_company_, std::try_to_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!looking || now < next_look_for_company_ || !has_joined())
        return;
    next_look_for_company_ = now + company_look_interval;
    // A slot held by anyone but this run is another run's. A look that
    // fails tells nothing: the notice is only a notice, and turns keep the
    // runs apart whether it is given or not.
    for (uint32_t slot = 0; slot < slots; ++slot) {
        if (static_cast<int>(slot) == slot_)
            continue;
        const Status free = lock_.try_lock(first_slot + slot, LockMode::exclusive);
        if (free) {
            lock_.unlock(first_slot + slot);
        } else if (free.error() == std::errc::resource_unavailable_try_again && !told_of_company_.exchange(true)) {
            on_company_(main_.path());
            return;
        }
    }
}

bool WorkDirectory::hold_every_turn()
{
    const std::lock_guard<std::mutex> lock(every_turn_);
    if (holds_every_turn_ || !has_joined())
        return holds_every_turn_;
    const Status locked = wait_for_lock(lock_, first_turn, LockMode::exclusive, wait_, turn_bytes);
    if (!locked) {
        const std::lock_guard<std::mutex> joining(joining_);
        error_ = locked.error();
    }
    return holds_every_turn_ = static_cast<bool>(locked);
}

void WorkDirectory::let_go_of_every_turn()
{
    const std::lock_guard<std::mutex> lock(every_turn_);
    if (holds_every_turn_.exchange(false))
        lock_.unlock(first_turn, turn_bytes);
}

WorkDirectory::Turn::Turn(WorkDirectory& work, const Text& name)
    : work_(work),
      byte_(turn_byte(name)),
      // Threads share the lock file's locks, so those of one run wait on a mutex
      // first; the same byte always has the same mutex.
      thread_turn_(work.turns_[byte_ % work.turns_.size()]),
      locked_(!work.holds_every_turn_ && lock()),
      held_(locked_ || work.holds_every_turn_)
{
}

bool WorkDirectory::Turn::lock()
{
    if (!work_.has_joined()) {
        error_ = work_.error();
        return false;
    }
    const Status locked = wait_for_lock(work_.lock_, byte_, LockMode::exclusive, work_.wait_);
    error_ = locked.error();
    return static_cast<bool>(locked);
}

WorkDirectory::Turn::~Turn()
{
    if (locked_)
        work_.lock_.unlock(byte_);
}
