// The merge command, from the operator's confirmation to the summary.
#include "merge/merge_command.h"

#include "merge/backup.h"
#include "merge/file_ops.h"
#include "merge/file_times.h"
#include "merge/name_filter.h"
#include "merge/work_directory.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

// One merge of the secondary directory into the main directory, entry by
// entry. Other runs may merge into the same main directory at the same time:
// each copy is made under a name of this run's own, and the look at the main
// name that decides whether it takes its place is made again, in this run's
// turn, just before it does. A dry run makes every decision the same way and
// writes nothing: the copy is left out, its obstacles foreseen by
// preview_copy, and it takes no turns. With a backup, each change is written
// down, and each older file kept, before it is made.
class DirectoryMerge {
public:
    DirectoryMerge(const Text& main_directory, const Text& secondary_directory, bool dry_run, MergeBackup* backup)
        : main_directory_(main_directory),
          secondary_directory_(secondary_directory),
          dry_run_(dry_run),
          backup_(backup)
    {
        if (!dry_run)
            work_.emplace(main_directory);
        // Where a search for a missing name reads the whole directory, one
        // reading of the main directory beforehand spares most of them.
        if (!missing_names_cost_a_directory_read)
            return;
        main_names_.emplace();
        ListingCursor listing;
        for (Text name = next_entry_name(every_entry_of(main_directory), listing); !name.empty();
             name = next_entry_name({}, listing))
            main_names_->add(name);
    }

    // Merges one file of the secondary directory with a 40-byte name.
    EntryReport merge_entry(const Text& name)
    {
        const Text main_path = join_path(main_directory_, name);
        const Text secondary_path = join_path(secondary_directory_, name);
        EntryReport report;
        report.name = name;

        const bool may_be_in_main = !main_names_ || main_names_->may_contain(name);
        const EntryStamp main = may_be_in_main ? read_entry_stamp(main_path) : EntryStamp{EntryKind::missing, {}};
        EntryStamp secondary;
        if (main.kind != EntryKind::missing) {
            if (!decide_pair(report, main, secondary_path, secondary))
                return report;
        }

        // A copy is wanted: the name is free, or holds an older file.
        const bool replace = main.kind != EntryKind::missing;
        if (dry_run_)
            return preview_copy(secondary_path, main_path, replace) == CopyResult::copied
                       ? decided(report, replace ? EntryOutcome::replaced_older : EntryOutcome::copied_new)
                       : copy_failed(report, secondary_path);
        const Text temporary = work_->temporary_for(name);
        if (temporary.empty())
            return failed(report);
        StagedCopy copy = stage_copy(secondary_path, temporary);
        if (!copy)
            return copy_failed(report, secondary_path);
        const WorkDirectory::Turn turn(*work_, name);
        if (!turn)
            return failed(report);
        if (!replace) {
            // The name is taken only if still free: one that appeared since is decided below.
            switch (place_new(copy, main_path, name)) {
            case CopyResult::copied: return decided(report, EntryOutcome::copied_new);
            case CopyResult::failed: return failed(report);
            case CopyResult::destination_exists: break;
            }
        }
        // Another run may have brought the main file up to date since it was first read.
        if (!decide_pair(report, read_entry_stamp(main_path), secondary_path, secondary)) {
            if (backup_ && !replace)
                backup_->record_unchanged(name);
            return report;
        }
        if (backup_ && !backup_->keep_replaced(name, main_path, identity_of(copy)))
            return failed(report);
        if (place_copy(copy, main_path, true) != CopyResult::copied)
            return failed(report);
        return decided(report, EntryOutcome::replaced_older);
    }

private:
    // Gives a copy a name that must be free, written down first with a
    // backup. A name found taken is decided as a same-name pair, and where
    // that leaves it alone, the journal takes the new name back: looking for
    // the name first would cost a read of the whole directory under Wine.
    CopyResult place_new(StagedCopy& copy, const Text& main_path, const Text& name)
    {
        if (backup_ && !backup_->record_new(name, identity_of(copy)))
            return CopyResult::failed;
        return place_copy(copy, main_path, false);
    }

    // Weighs the main file against the secondary one (whose stamp is read if
    // not yet): true when the secondary one is newer and should replace it;
    // otherwise the report is decided. Without both times nothing tells which
    // file is newer: both stay as they are. So it is with a directory of that
    // name in main.
    bool decide_pair(EntryReport& report, const EntryStamp& main, const Text& secondary_path, EntryStamp& secondary)
    {
        if (main.kind != EntryKind::file) {
            failed(report, main);
            return false;
        }
        if (secondary.kind != EntryKind::file)
            secondary = read_entry_stamp(secondary_path);
        if (secondary.kind != EntryKind::file) {
            failed(report, secondary);
            return false;
        }
        report.main_last_write = main.last_write_text;
        report.secondary_last_write = secondary.last_write_text;
        if (is_newer(secondary.last_write_text, main.last_write_text))
            return true;
        decided(report, EntryOutcome::kept_existing);
        return false;
    }

    static EntryReport& decided(EntryReport& report, EntryOutcome outcome)
    {
        report.outcome = outcome;
        return report;
    }

    // A failure, explained by the error of the call that just failed, or by
    // what stands at the name when that is no file.
    static EntryReport& failed(EntryReport& report, const EntryStamp& stamp = {})
    {
        report.outcome = EntryOutcome::failed;
        switch (stamp.kind) {
        case EntryKind::directory: report.reason = merge_texts::directory_in_the_way; break;
        case EntryKind::other: report.reason = merge_texts::not_a_regular_file; break;
        default: report.reason = last_error_text();
        }
        return report;
    }

    // A copy that could not be made: the secondary entry may be no file at all.
    static EntryReport& copy_failed(EntryReport& report, const Text& secondary_path)
    {
        failed(report);
        const EntryStamp source = read_entry_stamp(secondary_path);
        return source.kind == EntryKind::other ? failed(report, source) : report;
    }

    const Text& main_directory_;
    const Text& secondary_directory_;
    const bool dry_run_;
    std::optional<NameFilter> main_names_;  // the main directory's names, where that pays
    std::optional<WorkDirectory> work_;     // none in a dry run
    MergeBackup* const backup_;             // none without a backup directory
};

// Merges a batch of names on `threads` threads side by side (the calling one
// among them) until the batch ends or a stop is asked for. The reports keep
// the batch's order and cover the names handled, always the first ones.
std::vector<EntryReport> merge_side_by_side(DirectoryMerge& merge, const std::vector<Text>& names, unsigned threads,
                                            const std::function<bool()>& stopped)
{
    std::vector<EntryReport> reports(names.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        while (!stopped()) {
            const size_t i = next++;
            if (i >= names.size())
                return;
            reports[i] = merge.merge_entry(names[i]);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned helper = 1; helper < threads && helper < names.size(); ++helper)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    // Every name taken was handled before its thread looked for the next.
    reports.resize(std::min(next.load(), names.size()));
    return reports;
}

}  // namespace

MergeRun run_merge(const OperatorOperations& operations, const MergeOptions& options)
{
    if (operations.show_message(merge_texts::confirmation, buttons_yes_no) != result_yes)
        return {MergeEnd::declined, {}};

    const Text main_directory = typed_directory(operations.read_control_text(Control::编辑框1));
    const Text secondary_directory = typed_directory(operations.read_control_text(Control::编辑框2));
    if (!file_exists(main_directory)) {
        operations.show_message(merge_texts::main_missing, buttons_ok);
        return {MergeEnd::main_missing, {}};
    }
    if (!file_exists(secondary_directory)) {
        operations.show_message(merge_texts::secondary_missing, buttons_ok);
        return {MergeEnd::secondary_missing, {}};
    }

    std::optional<MergeBackup> backup;
    if (!options.backup_directory.empty() && !options.dry_run) {
        backup.emplace();
        if (!backup->start(options.backup_directory, main_directory, secondary_directory))
            return {MergeEnd::backup_unusable, {}};
    }

    MergeRun run{MergeEnd::merged, {}};
    {
        DirectoryMerge merge(main_directory, secondary_directory, options.dry_run, backup ? &*backup : nullptr);
        // Where the file system works on several files at once, entries are
        // merged side by side a batch at a time and reported in listing order.
        const unsigned threads = entries_merged_side_by_side();
        const size_t batch_size = threads > 1 ? 1024 : 1;
        std::vector<Text> batch;
        const std::function<bool()> stopped = [&] { return options.stop_requested && options.stop_requested(); };
        const auto merge_batch = [&] {
            for (const EntryReport& entry : merge_side_by_side(merge, batch, threads, stopped)) {
                run.report.record(entry.outcome, entry.name);
                if (options.on_entry)
                    options.on_entry(entry);
            }
            batch.clear();
        };
        ListingCursor cursor;
        for (Text name = next_file_name(every_entry_of(secondary_directory), cursor); !name.empty() && !stopped();
             name = next_file_name({}, cursor)) {
            if (!is_merge_name(name))
                continue;
            batch.push_back(std::move(name));
            if (batch.size() == batch_size)
                merge_batch();
        }
        merge_batch();
        close_listing(cursor);
        if (stopped())
            run.end = MergeEnd::stopped;
    }
    if (backup)
        backup->finish();
    operations.show_message(summary_text(run.report), buttons_ok);
    return run;
}
