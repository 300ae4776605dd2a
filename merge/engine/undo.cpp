// The undo of a merge, from its journal and the files it kept.
#include "merge/engine/undo.h"

#include "merge/engine/backup.h"
#include "merge/engine/batching.h"
#include "merge/engine/durable_calls.h"
#include "merge/engine/flushing.h"
#include "merge/engine/journal.h"
#include "merge/engine/merge_records.h"
#include "merge/engine/merge_rules.h"
#include "merge/engine/observer_relay.h"
#include "merge/engine/ownership.h"
#include "merge/engine/waiting.h"
#include "merge/engine/work_directory.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/locking_file.h"
#include "merge/platform/staged_copy.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace undo_texts {
const char changed_since[] = "合并后已被改动,保留不动";
const char kept_file_missing[] = "备份目录中没有合并前的文件";
const char link_not_followed[] = "是链接,未跟随,保留不动";
const char not_the_kept_file[] = "备份目录中的文件不是合并时保留的那个,保留不动";
const char merge_still_running[] = "这次合并还在进行,等它结束后再撤销: ";
const char undone_already[] = "这次合并已经撤销过,没有需要撤销的改动";
const char nothing_left[] = "这次合并没有做成任何还需撤销的改动";
}  // namespace undo_texts

namespace {

// Undoes the changes of one journal, entry by entry, each in the name's turn
// so that no merge into the same directory changes the name meanwhile. As a
// merge does, it restores kept files a batch at a time: each batch's copies
// are on the disk before they take their names, and the names are on the
// disk before the next batch starts.
class JournalUndo {
public:
    JournalUndo(const Directory& main_directory, const Directory& backup_directory, bool dry_run,
                const RunWait& wait, const std::map<Text, FileIdentity>& kept_files)
        : main_(main_directory), backup_(backup_directory), dry_run_(dry_run), kept_files_(kept_files),
          stopped_(wait.stop_requested)
    {
        if (!dry_run)
            work_.emplace(main_directory, wait);
    }

    // Makes ready, and puts on the disk, the restores that a batch of
    // changes looks to need; undo_entry then places them.
    void prepare(const std::vector<const JournalEntry*>& batch)
    {
        staged_.clear();
        if (!work_)
            return;
        std::vector<const StagedCopy*> copies;
        for (const JournalEntry* entry : batch) {
            if (stopped_ && stopped_())
                break;  // undo_entry sees the stop too
            if (entry->change != JournalChange::replaced)
                continue;
            const Result<std::optional<FileIdentity>> current = identity_of(main_, entry->name);
            if (!current || !*current || **current != entry->merged)
                continue;
            Result<StagedCopy> restore = stage_restore(entry->name);
            if (!restore)
                continue;  // undo_entry tries again, and tells why it cannot
            copies.push_back(&staged_.emplace(entry->name, std::move(*restore)).first->second);
        }
        if (!copies.empty() && !flush_copies(*work_->directory(), copies))
            staged_.clear();  // undo_entry tries each again, and tells why it cannot
    }

    // Puts the names that a batch restored or removed on the disk.
    Status finish_batch()
    {
        staged_.clear();
        return work_ ? durable_calls().flush_directory(main_) : Status{};
    }

    // What undo_entry would do to a change as the directories stand, with
    // nothing written: the outcome it looks to have.
    UndoEntryReport foresee(const JournalEntry& entry)
    {
        UndoEntryReport report;
        report.name = entry.name;
        decide(entry, report);
        return report;
    }

    // What became of one change; nothing when a stop came while it waited
    // for another run, before anything was decided.
    std::optional<UndoEntryReport> undo_entry(const JournalEntry& entry)
    {
        UndoEntryReport report;
        report.name = entry.name;
        std::optional<WorkDirectory::Turn> turn;
        if (work_) {
            work_->look_for_company();
            turn.emplace(*work_, entry.name);
            if (!*turn) {
                if (work_->gave_up_waiting())
                    return std::nullopt;
                return failed(report, turn->error());
            }
        }
        if (!decide(entry, report))
            return report;
        if (report.outcome == UndoOutcome::removed) {
            if (!dry_run_) {
                if (const Status removed = durable_calls().remove_file(main_, entry.name); !removed)
                    return failed(report, removed.error());
            }
            return report;
        }
        if (dry_run_) {
            const CopyResult preview = preview_copy(backup_, entry.name, main_, true);
            return preview ? report : failed(report, preview.error());
        }
        StagedCopy restored;
        if (const auto staged = staged_.find(entry.name); staged != staged_.end()) {
            restored = std::move(staged->second);
        } else {
            Result<StagedCopy> staged_now = stage_restore(entry.name);
            if (!staged_now)
                return failed(report, staged_now.error());
            restored = std::move(*staged_now);
            if (const Status flushed = flush_copies(*work_->directory(), {&restored}); !flushed)
                return failed(report, flushed.error());
        }
        // The kept file goes back as it is; a copy of it, made where the
        // backup lies on another volume, takes its owner and permissions.
        const CopyFitting fitting = taking_after(restored.source().ownership);
        const CopyResult placed =
            replace_when_let_go(restored, main_, entry.name, restored.is_new_file() ? &fitting : nullptr);
        if (!placed)
            return failed(report, placed.error());
        return report;
    }

private:
    // Decides a change by what the main directory holds under its name now,
    // against what the journal says the merge put there and what the backup
    // kept: true when the change is to be removed or restored, false when
    // `report` holds all there is to it.
    bool decide(const JournalEntry& entry, UndoEntryReport& report)
    {
        const Result<std::optional<FileIdentity>> current_read = identity_of(main_, entry.name);
        if (!current_read)
            return settled(failed(report, current_read.error()));
        const std::optional<FileIdentity>& current = *current_read;
        // No file of its own at the name: none at all, or something the merge
        // never puts there, which stays.
        if (!current) {
            const EntryStamp stamp = read_entry_stamp(main_, entry.name);
            switch (stamp.kind) {
            case EntryKind::missing: break;
            case EntryKind::link: return settled(left(report, undo_texts::link_not_followed));
            // A file that is no file of its own (a link that Wine shows as
            // the file it leads to) is not what the merge put there either.
            case EntryKind::directory:
            case EntryKind::file:
            case EntryKind::other: return settled(left(report));
            case EntryKind::unreadable: return settled(failed(report, stamp.error));
            }
        }
        if (entry.change == JournalChange::added) {
            // A name missing again was never added (the merge stopped before
            // it took its name), or has been removed already.
            if (!current)
                return settled(decided(report, UndoOutcome::unchanged));
            if (*current != entry.merged)
                return settled(left(report));
            report.outcome = UndoOutcome::removed;
            return true;
        }

        const Result<std::optional<FileIdentity>> kept_read = identity_of(backup_, entry.name);
        if (!kept_read)
            return settled(failed(report, kept_read.error()));
        const std::optional<FileIdentity>& kept = *kept_read;
        if (!current || *current != entry.merged) {
            // The merge keeps the older file before it replaces it: without a
            // kept file the replacement never took place. A name that holds
            // the kept file was never replaced, or is restored already.
            if (!kept || (current && is_kept_file(*current, *kept)))
                return settled(decided(report, UndoOutcome::unchanged));
            return settled(left(report));
        }
        if (!kept) {
            report.reason = undo_texts::kept_file_missing;
            return settled(decided(report, UndoOutcome::failed));
        }
        // Only the file the journal says was kept goes back (journals of
        // earlier versions do not say).
        if (const auto named = kept_files_.find(entry.name); named != kept_files_.end() && named->second != *kept) {
            report.reason = undo_texts::not_the_kept_file;
            return settled(decided(report, UndoOutcome::failed));
        }
        report.outcome = UndoOutcome::restored;
        return true;
    }

    // Ends a decision with the report as it stands: nothing to remove or restore.
    static bool settled(const UndoEntryReport& /*report*/) { return false; }

    // The kept file itself, or a copy of it as the restore makes one where
    // the backup lies on another volume.
    static bool is_kept_file(const FileIdentity& current, const FileIdentity& kept)
    {
        return current.file == kept.file || (current.size == kept.size && current.last_write == kept.last_write);
    }

    static UndoEntryReport& decided(UndoEntryReport& report, UndoOutcome outcome)
    {
        report.outcome = outcome;
        return report;
    }

    static UndoEntryReport& left(UndoEntryReport& report, const char* reason = undo_texts::changed_since)
    {
        report.outcome = UndoOutcome::left;
        report.reason = reason;
        return report;
    }

    static UndoEntryReport& failed(UndoEntryReport& report, const std::error_code& error)
    {
        report.outcome = UndoOutcome::failed;
        report.error = error;
        report.reason = refused_a_link(error)            ? Text(undo_texts::link_not_followed)
                        : held_by_another_program(error) ? merge_texts::held_elsewhere + error_text(error)
                                                         : error_text(error);
        return report;
    }

    // The kept file, staged to take its name again. It is restored only as
    // a regular file of its own: a link put in its place is never followed.
    Result<StagedCopy> stage_restore(const Text& name)
    {
        const Directory* work = work_->directory();
        if (!work)
            return work_->error();
        const Text temporary = work_->temporary_for(name);
        Result<StagedCopy> restore = durable_calls().stage_link(backup_, name, *work, temporary);
        if (!restore && !refused_a_link(restore.error()))
            return durable_calls().stage_copy(backup_, name, *work, temporary, nullptr, work_->room_for_copies());
        return restore;
    }

    const Directory& main_;
    const Directory& backup_;
    const bool dry_run_;
    const std::map<Text, FileIdentity>& kept_files_;  // what the journal says each kept file is
    const std::function<bool()> stopped_;
    std::optional<WorkDirectory> work_;        // none in a dry run
    std::map<Text, StagedCopy> staged_;        // the batch's restores, made ready
};

// Why an undo may not start now: the merge that writes the backup still
// holds it. A backup directory of an earlier version has no lock file.
Verdict merge_has_ended(const Directory& backup)
{
    const Text shown = printable_name(backup.path());
    const Result<std::optional<FileIdentity>> lock_file = identity_of(backup, backup_lock_name);
    LockingFile lock;
    Status held = lock_file ? Status{} : Status{lock_file.error()};
    if (held && *lock_file)
        held = lock.open(backup, backup_lock_name);
    if (held && *lock_file)
        held = lock.try_lock(0, LockMode::exclusive);
    if (held)
        return {};
    if (held.error() == std::errc::resource_unavailable_try_again)
        return Problem{undo_texts::merge_still_running + shown, held.error()};
    return Problem{"不能确定这次合并是否还在进行(" + error_text(held.error()) + "): " + shown, held.error()};
}

}  // namespace

Text undo_confirmation(const Text& main_directory, size_t changes)
{
    return "将撤销这次合并,把主区目录 " + printable_name(main_directory) + " 恢复到合并前的样子(要撤销的改动共 " +
           std::to_string(changes) + " 处),是否确认操作？";
}

UndoResult undo_merge(const UndoRequest& request, const UndoObserver& observer)
{
    UndoResult run;
    const auto refused = [&run](const Problem& problem) {
        run.error = problem.text;
        return run;
    };
    const Checked<Directory> opened = open_backup_for_undo(typed_directory(request.backup_directory));
    if (!opened)
        return refused(opened.error());
    const Directory& backup = *opened;
    // A merge holds its backup directory until it ends: its journal is not
    // whole before. Asked again once the journal is read, for a merge that
    // started meanwhile in a backup directory that was empty.
    if (const Verdict ended = merge_has_ended(backup); !ended)
        return refused(ended.error());
    const Checked<Journal> journal = read_journal(backup);
    if (!journal)
        return refused(journal.error());
    if (const Verdict ended = merge_has_ended(backup); !ended)
        return refused(ended.error());
    const Result<std::optional<FileIdentity>> mark = identity_of(backup, undone_mark_name);
    run.undone_before = mark && *mark;
    // The journal's main directory is opened as a directory of its own: a
    // link under its name is not followed.
    const Result<Directory> main_opened = open_directory_itself(journal->main_directory, false);
    const Text main_shown = printable_name(journal->main_directory);
    if (!main_opened) {
        const std::error_code& error = main_opened.error();
        run.error = refused_a_link(error)   ? "合并记录中的主区目录是链接,不是真正的目录: " + main_shown
                    : found_no_entry(error) ? "合并记录中的主区目录不存在: " + main_shown
                                            : "合并记录中的主区目录打不开(" + error_text(error) + "): " + main_shown;
        return run;
    }
    const Directory& main_directory = *main_opened;
    // Where a secondary directory cannot be opened, only the placement
    // against the others is checked.
    std::vector<Directory> secondaries;
    for (const Text& path : journal->secondary_directories) {
        Result<Directory> secondary = open_directory(path);
        secondaries.push_back(secondary ? std::move(*secondary) : Directory{});
    }
    if (const Verdict placed = check_backup_placement(backup, main_directory, secondaries); !placed)
        return refused(placed.error());
    if (const Verdict work = check_work_directory(main_directory); !work)
        return refused(work.error());

    // A merge changes a name once; an earlier line of a name is a change
    // that the merge made another way, or not at all (a new name that turned
    // out to be taken), so only the latest line of each name counts, and a
    // name taken back was never changed by the merge.
    // A `kept` line only names the file kept for the change before it.
    std::vector<const JournalEntry*> changes;
    std::map<Text, FileIdentity> kept_files;
    {
        std::set<Text> seen;
        for (auto entry = journal->entries.rbegin(); entry != journal->entries.rend(); ++entry) {
            if (entry->change == JournalChange::kept) {
                kept_files.emplace(entry->name, entry->merged);
                continue;
            }
            if (seen.insert(entry->name).second && entry->change != JournalChange::unchanged)
                changes.push_back(&*entry);
        }
    }

    ObserverRelay relay(observer.stop_requested);
    const std::function<bool()> stopped = [&relay] { return relay.stopped(); };
    // What is left to undo, as the main directory stands: a change never
    // made, or undone already, is none. Each is decided again in its turn.
    // Foreseen as a dry run does, which joins no work directory and so
    // waits for no other run before the question.
    UndoReport foreseen;
    {
        JournalUndo foreseeing(main_directory, backup, true, {stopped, relay.passed_on(observer.on_waiting), {}},
                               kept_files);
        for (const JournalEntry* entry : changes)
            foreseen.record(foreseeing.foresee(*entry).outcome, entry->name);
    }
    const size_t to_change = static_cast<size_t>(foreseen[UndoOutcome::removed] + foreseen[UndoOutcome::restored]);
    if (to_change == 0 && foreseen[UndoOutcome::failed] == 0 &&
        (foreseen[UndoOutcome::left] == 0 || run.undone_before)) {
        run.end = UndoEnd::nothing_to_undo;
        // What a killed run left in the work directory goes, as after an
        // undo that changed something: joined and left, it is cleared.
        if (!request.dry_run)
            WorkDirectory{main_directory, {stopped, relay.passed_on(observer.on_waiting), {}}};
        return run;
    }
    if (observer.on_total) {
        const uint64_t total = changes.size() - static_cast<size_t>(foreseen[UndoOutcome::unchanged]);
        relay.tell([&observer, total] { observer.on_total(total); });
    }
    const std::function<bool()> confirmed = [&] {
        return !observer.confirm || observer.confirm(journal->main_directory, to_change);
    };
    if (to_change + static_cast<size_t>(foreseen[UndoOutcome::failed]) > 0 && !relay.ask(confirmed, true)) {
        run.end = UndoEnd::declined;
        return run;
    }

    run.end = UndoEnd::undone;
    {
        JournalUndo undo(main_directory, backup, request.dry_run,
                         {stopped, relay.passed_on(observer.on_waiting), relay.passed_on(observer.on_company)},
                         kept_files);
        const size_t batch_changes = most_in_an_undo_batch();
        make_room_for_open_files(batch_changes + kept_for_the_rest);
        for (size_t first = 0; first < changes.size() && run.end == UndoEnd::undone; first += batch_changes) {
            const std::vector<const JournalEntry*> batch(
                changes.begin() + static_cast<ptrdiff_t>(first),
                changes.begin() + static_cast<ptrdiff_t>(std::min(changes.size(), first + batch_changes)));
            undo.prepare(batch);
            std::vector<UndoEntryReport> reports;
            for (const JournalEntry* entry : batch) {
                std::optional<UndoEntryReport> report = stopped() ? std::nullopt : undo.undo_entry(*entry);
                if (!report) {
                    run.end = UndoEnd::stopped;
                    break;
                }
                reports.push_back(std::move(*report));
            }
            // A change is undone once its name is on the disk.
            const Status flushed = undo.finish_batch();
            for (UndoEntryReport& report : reports) {
                const bool changed = report.outcome == UndoOutcome::removed || report.outcome == UndoOutcome::restored;
                if (!flushed && changed && !request.dry_run) {
                    report.outcome = UndoOutcome::failed;
                    report.error = flushed.error();
                    report.reason = error_text(flushed.error());
                }
                run.report.record(report.outcome, report.name, report.reason, report.error);
                if (observer.on_entry && report.outcome != UndoOutcome::unchanged)
                    relay.tell([&observer, report] { observer.on_entry(report); });
            }
        }
    }
    // A merge undone is not offered for an undo again (merge_records.h);
    // where the mark cannot be made, an undo once more finds nothing to do.
    if (run.end == UndoEnd::undone && !request.dry_run)
        static_cast<void>(mark_undone(backup));
    return run;
}

Text nothing_to_undo_text(const UndoResult& result)
{
    return result.undone_before ? undo_texts::undone_already : undo_texts::nothing_left;
}

Text undo_summary_text(const UndoReport& report, RunEnd end)
{
    return (end == RunEnd::stopped ? "撤销已中断,未完成" : "撤销完成！") + Text("\r\n删除合并新增的文件数量为:") + std::to_string(report[UndoOutcome::removed]) +
           "\r\n恢复被覆盖的文件数量为:" + std::to_string(report[UndoOutcome::restored]) +
           "\r\n合并后已改动、未撤销的数量为:" + std::to_string(report[UndoOutcome::left]) +
           "\r\n处理失败的数量为:" + std::to_string(report[UndoOutcome::failed]) + report.reasons().lines() +
           report.listed_lines("未撤销的文件:");
}
