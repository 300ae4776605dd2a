// The work directory inside a main directory, shared by every run that
// merges into it at the same time. Each run writes its copies there under
// names of its own before they take their places, and takes turns with the
// others through the directory's lock file, so that runs at once end as if
// they had run one after another. The last run to leave clears what killed
// runs left behind, and removes the directory.
#pragma once

#include "merge/locking_file.h"
#include "merge/text.h"

#include <mutex>

class WorkDirectory {
public:
    // Joins the work directory at once when it is there already, so that
    // this run clears what others left in it once they are all gone.
    explicit WorkDirectory(const Text& main_directory);
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    // A path for a copy named `name` that no other run uses, never 40 bytes
    // long; empty when the work directory cannot be had. Entries merged side
    // by side may ask at once.
    Text temporary_for(const Text& name);

    // The main directory is this run's alone while a turn lives: no other
    // run changes a name between this run's look at it and its copy taking
    // it. Threads of one run take turns too.
    class Turn {
    public:
        explicit Turn(WorkDirectory& work);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // False when the lock could not be had; then the turn guards nothing.
        explicit operator bool() const noexcept { return held_; }

    private:
        WorkDirectory& work_;
        std::lock_guard<std::mutex> thread_turn_;
        bool held_;
    };

private:
    bool join();
    void leave();

    Text path_;
    Text lock_path_;
    Text run_tag_;  // what makes this run's temporary names its own
    std::mutex joining_;
    std::mutex turns_;
    LockingFile lock_;
    bool joined_ = false;
};

// The work directory's name inside the main directory.
extern const char staging_directory_name[];
