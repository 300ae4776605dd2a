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
    DirectoryMerge(const Directory& main_directory, const Text& main_unusable, const Directory& secondary_directory,
                   bool dry_run, MergeBackup* backup, const RunWait& wait)
        : main_(main_directory),
          secondary_(secondary_directory),
          dry_run_(dry_run),
          backup_(backup),
          main_unusable_(main_unusable)
    {
        if (!main_directory)
            return;
        if (!dry_run)
            work_.emplace(main_directory, wait);
        // Where a search for a missing name reads the whole directory, one
        // reading of the main directory beforehand spares most of them.
        if (!missing_names_cost_a_directory_read)
            return;
        main_names_.emplace();
        DirectoryListing listing(main_directory, true);
        for (Text name = listing.next(); !name.empty(); name = listing.next())
            main_names_->add(name);
    }

    // Merges one entry of the secondary directory whose name is, or may be,
    // 40 bytes long; nothing when a stop came while it waited for another
    // run, before anything was decided.
    std::optional<EntryReport> merge_entry(const Text& name)
    {
        EntryReport report;
        report.name = name;
        // Nothing is read or written for a name that cannot be measured, or
        // that the file calls would take for another entry's.
        if (!is_merge_name(name))
            return failed(report, merge_texts::name_not_text);
        if (!name_is_read_as_listed(name))
            return failed(report, merge_texts::name_read_otherwise);
        if (!main_)
            return failed(report, main_unusable_);

        const bool may_be_in_main = !main_names_ || main_names_->may_contain(name);
        const EntryStamp main = may_be_in_main ? read_entry_stamp(main_, name) : EntryStamp{EntryKind::missing, {}};
        EntryStamp secondary;
        if (main.kind != EntryKind::missing) {
            if (!decide_pair(report, main, secondary))
                return report;
        }

        // A copy is wanted: the name is free, or holds an older file.
        const bool replace = main.kind != EntryKind::missing;
        if (dry_run_)
            return preview_copy(secondary_, name, main_, replace) == CopyResult::copied
                       ? decided(report, replace ? EntryOutcome::replaced_older : EntryOutcome::copied_new)
                       : copy_failed(report);
        const Directory* work = work_->directory();
        if (!work)
            return not_waited_for(report);
        StagedCopy copy = stage_copy(secondary_, name, *work, work_->temporary_for(name));
        if (!copy)
            return copy_failed(report);
        const WorkDirectory::Turn turn(*work_, name);
        if (!turn)
            return not_waited_for(report);
        if (!replace) {
            // The name is taken only if still free: one that appeared since is decided below.
            switch (place_new(copy, name)) {
            case CopyResult::copied: return decided(report, EntryOutcome::copied_new);
            case CopyResult::failed: return placing_failed(report);
            case CopyResult::destination_exists: break;
            }
        }
        // Another run may have brought the main file up to date since it was first read.
        if (!decide_pair(report, read_entry_stamp(main_, name), secondary)) {
            if (backup_ && !replace)
                backup_->record_unchanged(name);
            return report;
        }
        if (backup_ && !backup_->keep_replaced(name, main_, identity_of(copy)))
            return placing_failed(report);
        if (place_copy(copy, main_, name, true) != CopyResult::copied)
            return placing_failed(report);
        return decided(report, EntryOutcome::replaced_older);
    }

private:
    // Gives a copy a name that must be free, written down first with a
    // backup. A name found taken is decided as a same-name pair, and where
    // that leaves it alone, the journal takes the new name back: looking for
    // the name first would cost a read of the whole directory under Wine.
    CopyResult place_new(StagedCopy& copy, const Text& name)
    {
        if (backup_ && !backup_->record_new(name, identity_of(copy)))
            return CopyResult::failed;
        return place_copy(copy, main_, name, false);
    }

    // Weighs the main file against the secondary one (whose stamp is read if
    // not yet): true when the secondary one is newer and should replace it;
    // otherwise the report is decided. Without both times nothing tells which
    // file is newer: both stay as they are. So it is with a directory or a
    // link of that name in main, and with a link in the secondary.
    bool decide_pair(EntryReport& report, const EntryStamp& main, EntryStamp& secondary)
    {
        if (main.kind != EntryKind::file) {
            failed(report, main.kind == EntryKind::link ? Text(merge_texts::main_link) : reason_for(main));
            return false;
        }
        if (secondary.kind != EntryKind::file)
            secondary = read_entry_stamp(secondary_, report.name);
        if (secondary.kind != EntryKind::file) {
            failed(report, secondary.kind == EntryKind::link ? Text(merge_texts::secondary_link) : reason_for(secondary));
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

    static EntryReport& failed(EntryReport& report, const Text& reason)
    {
        report.outcome = EntryOutcome::failed;
        report.reason = reason;
        return report;
    }

    // Why an entry failed: what stands at the name when that is no file,
    // otherwise the error of the call that just failed.
    static Text reason_for(const EntryStamp& stamp)
    {
        switch (stamp.kind) {
        case EntryKind::directory: return merge_texts::directory_in_the_way;
        case EntryKind::other: return merge_texts::not_a_regular_file;
        default: return last_error_text();
        }
    }

    // A copy that could not be made: the secondary entry may be no file at
    // all, or a link the copy refused to follow.
    EntryReport& copy_failed(EntryReport& report)
    {
        if (last_error_was_a_link())
            return failed(report, merge_texts::secondary_link);
        if (last_error_was_out_of_space())
            return failed(report, merge_texts::out_of_space);
        const Text reason = last_error_text();
        const EntryStamp source = read_entry_stamp(secondary_, report.name);
        if (source.kind == EntryKind::link)
            return failed(report, merge_texts::secondary_link);
        return failed(report, source.kind == EntryKind::other ? Text(merge_texts::not_a_regular_file) : reason);
    }

    // What the work directory could not give: nothing to report when a stop
    // ended a wait for another run, a failure otherwise.
    std::optional<EntryReport> not_waited_for(EntryReport& report)
    {
        if (work_->gave_up_waiting())
            return std::nullopt;
        return failed(report, last_error_text());
    }

    // A copy that could not take its name: a link put there meanwhile is
    // never written through.
    static EntryReport& placing_failed(EntryReport& report)
    {
        return failed(report, last_error_was_a_link() ? Text(merge_texts::main_link) : last_error_text());
    }

    const Directory& main_;
    const Directory& secondary_;
    const bool dry_run_;
    std::optional<NameFilter> main_names_;  // the main directory's names, where that pays
    std::optional<WorkDirectory> work_;     // none in a dry run
    MergeBackup* const backup_;             // none without a backup directory
    const Text main_unusable_;              // why a main path that exists opens as no directory
};

// Merges a batch of names on `threads` threads side by side (the calling one
// among them) until the batch ends or a stop is asked for. The reports keep
// the batch's order and cover the names handled, always the first ones but
// for those a stop found waiting for another run.
std::vector<std::optional<EntryReport>> merge_side_by_side(DirectoryMerge& merge, const std::vector<Text>& names,
                                                           unsigned threads, const std::function<bool()>& stopped)
{
    std::vector<std::optional<EntryReport>> reports(names.size());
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
        return {MergeEnd::declined, {}, {}};

    const Text main_path = typed_directory(operations.read_control_text(Control::编辑框1));
    const Text secondary_path = typed_directory(operations.read_control_text(Control::编辑框2));
    if (!file_exists(main_path)) {
        operations.show_message(merge_texts::main_missing, buttons_ok);
        return {MergeEnd::main_missing, {}, {}};
    }
    if (!file_exists(secondary_path)) {
        operations.show_message(merge_texts::secondary_missing, buttons_ok);
        return {MergeEnd::secondary_missing, {}, {}};
    }
    // Each directory is opened once, and every name below is looked up in
    // what was opened: nothing that happens to the paths meanwhile moves the
    // merge. A path that exists yet opens as no directory (a file, or a
    // pattern on Windows) lists nothing as the secondary, and as the main
    // directory fails every entry.
    const Directory secondary_directory = open_directory(secondary_path);
    const Directory main_directory = open_directory(main_path);
    const Text main_unusable = main_directory ? Text{} : last_error_text();
    const Text problem = main_directory ? work_directory_problem(main_directory) : Text{};
    if (!problem.empty()) {
        operations.show_message(problem, buttons_ok_warning);
        return {MergeEnd::work_directory_unusable, {}, problem};
    }

    std::optional<MergeBackup> backup;
    if (!options.backup_directory.empty() && !options.dry_run) {
        backup.emplace();
        Text unusable;
        if (!backup->start(options.backup_directory, main_directory, secondary_directory, unusable))
            return {MergeEnd::backup_unusable, {}, unusable};
    }

    MergeRun run{MergeEnd::merged, {}, {}};
    {
        const std::function<bool()> stopped = [&] { return options.stop_requested && options.stop_requested(); };
        DirectoryMerge merge(main_directory, main_unusable, secondary_directory, options.dry_run,
                             backup ? &*backup : nullptr, {stopped, options.on_waiting});
        // Where the file system works on several files at once, entries are
        // merged side by side a batch at a time and reported in listing order.
        const unsigned threads = entries_merged_side_by_side();
        const size_t batch_size = threads > 1 ? 1024 : 1;
        std::vector<Text> batch;
        const auto merge_batch = [&] {
            for (const std::optional<EntryReport>& entry : merge_side_by_side(merge, batch, threads, stopped)) {
                if (!entry)
                    continue;
                run.report.record(entry->outcome, entry->name);
                if (options.on_entry)
                    options.on_entry(*entry);
            }
            batch.clear();
        };
        DirectoryListing listing(secondary_directory, false);
        for (Text name = listing.next(); !name.empty() && !stopped(); name = listing.next()) {
            if (!takes_part_in_merge(name))
                continue;
            batch.push_back(std::move(name));
            if (batch.size() == batch_size)
                merge_batch();
        }
        merge_batch();
        if (stopped())
            run.end = MergeEnd::stopped;
    }
    if (backup)
        backup->finish();
    operations.show_message(summary_text(run.report), buttons_ok);
    return run;
}
