// The merge command, from the operator's confirmation to the summary.
#include "merge/merge_command.h"

#include "merge/file_ops.h"
#include "merge/file_times.h"

namespace {

// The last-write text of a file, or an empty text when its times cannot be
// read (it cannot be opened, or it is a directory).
Text last_write_text_of(const Text& path)
{
    Text creation, last_write, last_access;
    if (!read_file_time_texts(path, creation, last_write, last_access))
        return {};
    return last_write;
}

}  // namespace

EntryOutcome merge_entry(const Text& main_directory, const Text& secondary_directory, const Text& name)
{
    const Text main_path = main_directory + "\\" + name;
    const Text secondary_path = secondary_directory + "\\" + name;

    if (!file_exists(main_path))
        return copy_file(secondary_path, main_path) ? EntryOutcome::copied_new : EntryOutcome::failed;

    // Without both times nothing tells which file is newer: both stay as they are.
    const Text secondary_time = last_write_text_of(secondary_path);
    const Text main_time = last_write_text_of(main_path);
    if (secondary_time.empty() || main_time.empty())
        return EntryOutcome::failed;

    if (!is_newer(secondary_time, main_time))
        return EntryOutcome::kept_existing;
    return copy_file(secondary_path, main_path) ? EntryOutcome::replaced_older : EntryOutcome::failed;
}

void run_merge(const OperatorOperations& operations)
{
    if (operations.show_message(merge_texts::confirmation, buttons_yes_no) != result_yes)
        return;

    const Text main_directory = operations.read_control_text(Control::编辑框1);
    const Text secondary_directory = operations.read_control_text(Control::编辑框2);
    if (!file_exists(main_directory)) {
        operations.show_message(merge_texts::main_missing, buttons_ok);
        return;
    }
    if (!file_exists(secondary_directory)) {
        operations.show_message(merge_texts::secondary_missing, buttons_ok);
        return;
    }

    MergeReport report;
    ListingCursor cursor;
    for (Text name = next_file_name(secondary_directory + "\\*.*", cursor); !name.empty();
         name = next_file_name({}, cursor)) {
        if (is_merge_name(name))
            report.record(merge_entry(main_directory, secondary_directory, name), name);
    }
    close_listing(cursor);

    operations.show_message(summary_text(report), buttons_ok);
}
