// Main files about to be replaced, given second names in the work directory
// first: the rename that replaces such a file then frees no blocks while the
// run waits for it. Freeing them is slow where the disk is told of every
// freed block (ext4 mounted with `discard` waits for the disk at each file),
// so they are freed in the background, once the replacements are on the
// disk. Not where making a name reads the whole directory (Wine), where a
// work directory that grows with every replaced file would cost far more
// than it saves, nor in memory, where there are no blocks to free.
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"
#include "merge/text/text.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A main file about to be replaced, with its second name in the work
// directory, as that second name finds it.
struct SetAside {
    Text second_name;
    HeldFile file;
};

class SetAsideFiles {
public:
    // For the files of `main_directory`.
    explicit SetAsideFiles(const Directory& main_directory);
    ~SetAsideFiles();  // once the freeing is done
    SetAsideFiles(const SetAsideFiles&) = delete;
    SetAsideFiles& operator=(const SetAsideFiles&) = delete;

    // Gives the regular file `name` of the main directory the second name
    // `second_name` in `work`. Gives the second name and the file it names,
    // or nothing where it gave none (then the replacement frees the blocks
    // itself).
    std::optional<SetAside> set_aside(const Text& name, const Directory& work, Text second_name);
    // Takes note of a second name whose file has been replaced in the main
    // directory: it may go once that is on the disk.
    void replaced(Text second_name);
    // The second names noted since the last call.
    std::vector<Text> names_replaced();
    // Removes such names from `work` in the background, several at once,
    // while the run goes on.
    void free_in_background(const Directory& work, std::vector<Text> names);
    // Waits until what free_in_background() started is done.
    void finish_freeing();

private:
    const Directory& main_;
    const bool wanted_;
    std::mutex replaced_mutex_;
    std::vector<Text> replaced_;  // guarded by replaced_mutex_
    std::thread freeing_;         // what free_in_background() started last
};

// Removes `names` from `directory`, several at once: where each removal
// waits for the disk, the waits overlap. What cannot be removed stays.
void remove_side_by_side(const Directory& directory, const std::vector<Text>& names);
