// The work directory inside a main directory, shared by every run that
// merges into it at the same time. Each run writes its copies there under
// names of its own before they take their places, and takes turns with the
// others through the directory's lock file, so that runs at once end as if
// they had run one after another. The last run to leave clears what killed
// runs left behind, and removes the directory, where a run of the same user
// made it (made_by_runner): one of another user's serves for the lock alone.
#pragma once

#include "merge/engine/free_space.h"
#include "merge/engine/problem.h"
#include "merge/engine/set_aside.h"
#include "merge/engine/waiting.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/locking_file.h"
#include "merge/platform/staged_copy.h"
#include "merge/text/text.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// How a run waits for other runs' locks: a stop ends the wait, and once
// the run has waited about a second it is told so, once, with the work
// directory's path, from whichever thread waits.
struct RunWait {
    std::function<bool()> stop_requested;
    std::function<void(const Text& work_directory)> on_long_wait;
    // Told once, from whichever thread finds it, with the main directory's
    // path, when another run works in the same main directory.
    std::function<void(const Text& main_directory)> on_company;
};

class WorkDirectory {
public:
    // Joins the work directory at once when it is there already, so that
    // this run clears what others left in it once they are all gone. The
    // main directory outlives this. Another run's locks are waited for as
    // `wait` says.
    explicit WorkDirectory(const Directory& main_directory, const RunWait& wait = {});
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    // The work directory, once joined; every temporary name lies in it.
    // Nothing when it cannot be had (then error() tells why, or
    // gave_up_waiting()).
    // Entries merged side by side may ask at once, and a turn may come first.
    const Directory* directory();

    // Why the directory, or the hold of every turn, could not be had.
    std::error_code error();

    // A name in the work directory for a copy named `name` that no other run
    // uses, never 40 bytes long.
    Text temporary_for(const Text& name) const;

    // Whether a copy that takes `bytes` still fits into the work directory's
    // file system (see free_space.h): the room given to stage_copy.
    RoomForCopy room_for_copies();

    // Gives the regular file `name` of the main directory, about to be
    // replaced, a second name in the work directory, where it stays until
    // the rename that replaces it is on the disk (see set_aside.h). Gives
    // the second name and the file it names, or nothing when it gave none.
    std::optional<SetAside> set_aside(const Text& name);
    // Takes note of a second name whose file has been replaced in the main
    // directory: it may go once that is on the disk.
    void replaced(Text second_name);
    // The second names noted since the last call.
    std::vector<Text> names_replaced();
    // Removes such names in the background, several at once, while the run
    // goes on; the run leaves the directory only once they are gone.
    void free_in_background(std::vector<Text> names);

    // Takes the turns of every name at once, for as long as a batch's
    // copies take their names: one lock instead of one a name. Another run
    // then waits for all of them, as it would for one. False when the lock
    // could not be had (error() tells why), or a stop ended the wait; true
    // at once while held.
    bool hold_every_turn();
    void let_go_of_every_turn();

    // A name of the main directory is this run's alone while a turn for it
    // lives: no other run changes it between this run's look at it and its
    // copy taking it. Threads of one run take turns too. While the run holds
    // every turn, a turn costs no lock of its own.
    class Turn {
    public:
        Turn(WorkDirectory& work, const Text& name);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // False when the lock could not be had (error() tells why), or a
        // stop ended the wait for it (see gave_up_waiting()); then the turn
        // guards nothing.
        explicit operator bool() const noexcept { return held_; }
        const std::error_code& error() const noexcept { return error_; }

    private:
        // Takes the turn's own lock where the run does not hold every turn.
        bool lock();

        WorkDirectory& work_;
        uint32_t byte_;
        std::lock_guard<std::mutex> thread_turn_;
        std::error_code error_;
        bool locked_;  // by a lock of its own
        bool held_;
    };

    // Whether a stop ended a wait for another run's lock: what could not be
    // had then was not refused, only not waited for.
    bool gave_up_waiting() const;

    // Looks, at most a few times a second and until it finds one, whether
    // another run works in the directory too, and tells `on_company` once
    // it does. Any thread may call it as often as it likes.
    void look_for_company();

private:
    // Joins the directory on first use; false when it cannot be had.
    bool has_joined();
    Status join();
    void leave();

    const Directory& main_;
    Directory directory_;
    Text run_tag_;  // what makes this run's temporary names its own
    SetAsideFiles set_aside_;  // main files about to be replaced, in directory_
    std::mutex joining_;
    std::array<std::mutex, 64> turns_;  // a name's threads take turns on one of them
    std::mutex every_turn_;
    std::atomic<bool> holds_every_turn_{false};
    LockingFile lock_;
    LockWait wait_;
    std::atomic<bool> told_of_wait_{false};
    std::function<void(const Text&)> on_company_;
    std::atomic<bool> told_of_company_{false};
    std::mutex looking_for_company_;
    std::chrono::steady_clock::time_point next_look_for_company_{};  // guarded by looking_for_company_
    int slot_ = -1;  // the byte of the lock file that tells other runs this one is here; none when all were taken
    bool joined_ = false;
    std::error_code error_;  // why joining or holding every turn failed, guarded by joining_
    SpaceGauge space_;       // of the work directory's file system
};

// The work directory's name inside the main directory.
extern const char staging_directory_name[];

// What stands against using the work directory of `main_directory`, where
// anything does. Only a real directory inside the main directory is ever
// entered: a link, a junction or anything else under its name stops a run
// before it writes anything.
Verdict check_work_directory(const Directory& main_directory);
