// The merge, from the checks of both directories to the last batch on the disk.
#include "merge/engine/merge.h"

#include "merge/engine/backup.h"
#include "merge/engine/batching.h"
#include "merge/engine/durable_calls.h"
#include "merge/engine/flushing.h"
#include "merge/engine/name_filter.h"
#include "merge/engine/observer_relay.h"
#include "merge/engine/ownership.h"
#include "merge/engine/secondaries.h"
#include "merge/engine/waiting.h"
#include "merge/engine/work_directory.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"
#include "merge/text/characters.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// What the main directory's file system has room for, as a run begins.
void read_room(const Directory& main_directory, MergeNeeds& needs)
{
    const Result<uint64_t> bytes = space_available(main_directory);
    const Result<std::optional<uint64_t>> files = files_available(main_directory);
    if (!bytes || !files) {
        needs.room_error = !bytes ? bytes.error() : files.error();
        return;
    }
    needs.bytes_available = *bytes;
    needs.files_available = *files;
}

// An entry with a 40-byte name on its way through a batch: decided at once,
// or copied and waiting for the batch's flush before it takes its place.
struct BatchEntry {
    EntryReport report;                 // its `secondary` the one listing the name, until one is chosen
    bool decided = false;
    bool replace = false;               // the copy replaces an older main file
    EntryStamp secondary;               // of the chosen file, read when it had to be weighed
    StagedCopy copy;                    // none once decided
    std::optional<KeptFile> kept;       // with a backup: the main file kept before it is replaced
    bool written_down = false;          // with a backup: the change is in the journal
};

// One merge of the secondary directories into the main directory, a batch of
// entries at a time, each name once, from the file chosen among them (see
// SecondaryDirectories). Other runs may merge into the same main directory at
// the same time: each copy is made under a name of this run's own, and the
// look at the main name that decides whether it takes its place is made
// again, in this run's turn, just before it does. A copy takes its name only
// once it is on the disk, and the names a batch gave are on the disk before
// the next batch starts, so that a merge said to be done survives a power
// cut; the flushes are made for a whole batch at once, which costs one wait
// for the disk instead of one a file. A dry run makes every decision the same
// way and writes nothing: the copy is left out, its obstacles foreseen by
// preview_copy, and it takes no turns. With a backup, each change is written
// down, and each older file kept, on the disk before it is made. A copy is
// made only where everybody who may read it as it will be placed could read
// its source: no account gets anything from the merge that it could not
// have had.
class DirectoryMerge {
public:
    // `replaced_files_stay` where the files that copies replace stay on the
    // main directory's volume (kept there by a backup).
    DirectoryMerge(const Directory& main_directory, const SecondaryDirectories& secondaries, bool dry_run,
                   MergeBackup* backup, const RunWait& wait, bool replaced_files_stay)
        : main_(main_directory), secondaries_(secondaries), dry_run_(dry_run),
          counts_needs_(dry_run || backup), replaced_files_stay_(replaced_files_stay), backup_(backup)
    {
        if (!dry_run)
            work_.emplace(main_directory, wait);
        read_room(main_directory, needs_);
        new_files_.emplace(new_file_fitting(main_directory));
        // Where a search for a missing name reads the whole directory (Wine),
        // one reading of the main directory beforehand spares most of them.
        // Elsewhere it spares the slow look-up of each new name, which the
        // file system makes under the directory's lock; that pays unless
        // the main directory is much larger than the secondary ones.
        if (!platform_facts().missing_names_cost_a_directory_read) {
            const std::optional<uint64_t> main_size = directory_size(main_directory);
            std::optional<uint64_t> secondary_size = 0;
            for (size_t i = 0; i < secondaries.size() && secondary_size; ++i) {
                const std::optional<uint64_t> size = directory_size(secondaries[i]);
                secondary_size = size ? std::optional<uint64_t>(*secondary_size + *size) : std::nullopt;
            }
            if (main_size && secondary_size && *main_size > 8 * *secondary_size)
                return;
        }
        main_names_.emplace();
        for (const Result<Text>& name : DirectoryListing(main_directory, true)) {
            if (!name) {
                main_names_.reset();  // every name is looked up instead
                return;
            }
            main_names_->add(*name);
        }
    }

    // Decides an entry whose name is, or may be, 40 bytes long, or copies it
    // to the work directory (and with a backup, writes the change down and
    // keeps the older file) when a copy is wanted. False when the entry
    // takes no part after all: a stop came while it waited for another run,
    // before anything was decided, or an earlier secondary directory's
    // listing gave the name, which was decided there.
    bool prepare(BatchEntry& entry)
    {
        if (work_)
            work_->look_for_company();
        EntryReport& report = entry.report;
        // Nothing is read or written for a name that cannot be measured, or
        // that the file calls would take for another entry's.
        if (!is_merge_name(report.name))
            return failed(entry, MergeStep::reading_name, merge_texts::name_not_text);
        if (!name_is_read_as_listed(report.name))
            return failed(entry, MergeStep::reading_name, merge_texts::name_read_otherwise);
        // Whose file is weighed is decided before anything is copied.
        if (!choose_secondary(entry)) {
            leave_out(entry);
            return false;
        }
        if (entry.decided)
            return true;

        const bool may_be_in_main = !main_names_ || main_names_->may_contain(report.name);
        const EntryStamp main =
            may_be_in_main ? read_entry_stamp(main_, report.name) : EntryStamp{EntryKind::missing, {}};
        if (main.kind != EntryKind::missing && !decide_pair(entry, main))
            return true;

        // A copy is wanted: the name is free, or holds an older file.
        entry.replace = main.kind != EntryKind::missing;
        const Result<Reader> readers = foreseen_readers(entry, main);
        if (!readers)
            return failed(entry, MergeStep::copying, readers.error());
        const Reader* reader = &*readers;
        if (counts_needs_)
            count_copy(entry);
        if (dry_run_) {
            const CopyResult preview = preview_copy(secondary(entry), report.name, main_, entry.replace, reader);
            if (!preview)
                return copy_failed(entry, preview.error());
            return decided(entry, entry.replace ? EntryOutcome::replaced_older : EntryOutcome::copied_new);
        }
        const Directory* work = work_->directory();
        if (!work)
            return not_waited_for(entry, work_->error());
        Result<StagedCopy> staged = durable_calls().stage_copy(secondary(entry), report.name, *work,
                                                               work_->temporary_for(report.name), reader,
                                                               work_->room_for_copies());
        if (!staged)
            return copy_failed(entry, staged.error());
        entry.copy = std::move(*staged);
        if (backup_) {
            const Status written = write_down(entry);
            // Outside its turn the main name may change under another run
            // between the look and the second name that keeps its file: the
            // older file is then kept in the name's turn, just before the
            // replacement, where a link really standing there fails it.
            const bool keep_in_turn =
                entry.replace && (refused_a_link(written.error()) || found_no_entry(written.error()));
            if (!written && !keep_in_turn)
                return placing_failed(entry, MergeStep::writing_down, written.error());
            entry.written_down = entry.written_down || keep_in_turn;  // its line may stand
        }
        return true;
    }

    // Lets go of an entry that a stop leaves unplaced: its copy goes, and
    // what was written down of it is taken back.
    void leave_out(BatchEntry& entry)
    {
        entry.decided = true;
        entry.copy = StagedCopy{};
        take_back(entry);
    }

    // Puts the copies of a batch, and what the backup holds of them, on the
    // disk: none may take its name before. When that fails, none does.
    void flush_copies(std::vector<BatchEntry>& batch)
    {
        std::vector<const StagedCopy*> copies;
        for (const BatchEntry& entry : batch)
            if (entry.copy)
                copies.push_back(&entry.copy);
        if (copies.empty())
            return;
        Status flushed = ::flush_copies(*work_->directory(), copies);
        if (flushed && backup_)
            flushed = backup_->flush();
        if (flushed)
            return;
        for (BatchEntry& entry : batch)
            if (entry.copy)
                failed(entry, MergeStep::flushing, flushed.error());
    }

    // Gives an entry's flushed copy its place in the main directory, in the
    // name's turn, when the name is still free or still holds an older file.
    // False when a stop came while it waited for its turn: it stays as it was.
    bool place(BatchEntry& entry)
    {
        if (entry.decided)
            return true;
        work_->look_for_company();
        EntryReport& report = entry.report;
        if (!work_->hold_every_turn())
            return not_waited_for(entry, work_->error());
        const WorkDirectory::Turn turn(*work_, report.name);
        if (!turn)
            return not_waited_for(entry, turn.error());
        if (!entry.replace) {
            if (!*new_files_)
                return placing_failed(entry, MergeStep::placing, new_files_->error());
            const std::optional<CopyFitting>& fitting = **new_files_;
            // The name is taken only if still free: one that appeared since is decided below.
            const CopyResult placed =
                durable_calls().place_copy(entry.copy, main_, report.name, false, fitting ? &*fitting : nullptr);
            if (!placed)
                return placing_failed(entry, MergeStep::placing, placed.error());
            if (*placed == CopyOutcome::copied)
                return decided(entry, EntryOutcome::copied_new);
        }
        // Another run may have brought the main file up to date since it was first read.
        const EntryStamp main = read_entry_stamp(main_, report.name);
        if (!decide_pair(entry, main))
            return true;
        // The older file kept is the one to be replaced, or it is kept now.
        if (backup_ && !still_kept(entry)) {
            Status kept = keep_replaced(entry);
            if (kept)
                kept = backup_->flush();
            if (!kept)
                return placing_failed(entry, MergeStep::writing_down, kept.error());
        }
        // The copy takes the owner and permissions of the file it replaces,
        // as the run holds that file: kept, or set aside, or (with neither,
        // and no undo to give it back) as this turn's look found it.
        const std::optional<SetAside> set_aside =
            backup_ ? std::nullopt : work_->set_aside(report.name);  // a backup keeps it already
        const CopyFitting fitting = taking_after(backup_                ? entry.kept->original.ownership
                                                 : set_aside.has_value() ? set_aside->file.ownership
                                                                         : main.ownership);
        const CopyResult placed = replace_when_let_go(entry.copy, main_, report.name, &fitting);
        if (!placed)
            return placing_failed(entry, MergeStep::placing, placed.error());
        if (set_aside)
            work_->replaced(set_aside->second_name);
        return decided(entry, EntryOutcome::replaced_older);
    }

    // Joins the main directory's work directory, and takes every name's turn
    // in it for a batch about to take its names: where another run holds
    // them, these wait, on the calling thread, which answers for the
    // observer. Whatever they cannot have is told again where it is wanted.
    void join_work_directory()
    {
        if (work_)
            static_cast<void>(work_->directory());
    }
    void take_turns()
    {
        if (work_)
            static_cast<void>(work_->hold_every_turn());
    }

    // Lets other runs take their turns again once a batch took its names.
    void end_placing()
    {
        if (work_)
            work_->let_go_of_every_turn();
    }

    // What the copies wanted so far take (see count_copy), beside the room
    // main's file system had before the first.
    MergeNeeds needs()
    {
        const std::lock_guard<std::mutex> lock(needs_mutex_);
        return needs_;
    }

    // Puts the names that a batch gave on the disk; then the files they
    // replaced, set aside before, may go.
    Status flush_main()
    {
        if (!work_)
            return {};
        std::vector<Text> replaced = work_->names_replaced();
        const Status flushed = durable_calls().flush_directory(main_);
        if (flushed && !replaced.empty())
            work_->free_in_background(std::move(replaced));
        return flushed;
    }

private:
    const Directory& secondary(const BatchEntry& entry) const { return secondaries_[entry.report.secondary]; }

    // Chooses the secondary directory whose file of the entry's name is
    // weighed and copied (see SecondaryDirectories::choose); where none can
    // be, the entry is decided as a failure. False when the name was
    // decided where an earlier directory's listing gave it.
    bool choose_secondary(BatchEntry& entry)
    {
        const SecondaryChoice chosen = secondaries_.choose(entry.report.name, entry.report.secondary, entry.secondary);
        if (chosen.kind == SecondaryChoice::Kind::handled_before)
            return false;
        entry.report.secondary = chosen.secondary;
        entry.secondary = chosen.stamp;
        if (chosen.kind == SecondaryChoice::Kind::unfit) {
            if (chosen.stamp.kind == EntryKind::file)
                failed(entry, MergeStep::reading_secondary, merge_texts::time_out_of_range);
            else
                stamp_failed(entry, MergeStep::reading_secondary, chosen.stamp, merge_texts::secondary_link);
        }
        return true;
    }

    // Who will read an entry's copy, as this look at the main name foresees
    // it placed: a replacement takes after the file it replaces, a new file
    // what new files take. Its turn asks again of what it is placed as.
    Result<Reader> foreseen_readers(const BatchEntry& entry, const EntryStamp& main) const
    {
        if (entry.replace)
            return Reader{taking_after(main.ownership)};
        if (!*new_files_)
            return new_files_->error();
        return Reader{**new_files_};
    }

    // Adds what an entry's copy takes of the main directory's file system,
    // as its source and the file it replaces take theirs now, to the needs:
    // every copy that is wanted and may be made, whether it is then made or
    // fails (for want of room, say). A source or a file to replace that is
    // no regular file of its own (a link) is never copied, nor replaced.
    void count_copy(const BatchEntry& entry)
    {
        const Text& name = entry.report.name;
        const Result<std::optional<uint64_t>> takes = space_taken(secondary(entry), name);
        const Result<std::optional<uint64_t>> replaced =
            entry.replace ? space_taken(main_, name) : Result<std::optional<uint64_t>>{std::optional<uint64_t>{0}};
        const std::lock_guard<std::mutex> lock(needs_mutex_);
        if (!takes || !replaced) {
            ++needs_.unmeasured;
            return;
        }
        if (!*takes || !*replaced)
            return;
        if (!entry.replace) {
            ++needs_.new_files;
            ++needs_.files_added;
            needs_.new_bytes += **takes;
        } else if (replaced_files_stay_) {
            ++needs_.replacements;
            ++needs_.files_added;
            needs_.growth_bytes += **takes;
        } else {
            ++needs_.replacements;
            needs_.growth_bytes += **takes > **replaced ? **takes - **replaced : 0;
        }
    }

    // Whether the main directory's file system holds as many files as it
    // may: it counts them, and has none left. A full disk is then no want
    // of space, whatever space is free.
    bool files_used_up() const
    {
        const Result<std::optional<uint64_t>> files = files_available(main_);
        return files && *files && **files == 0;
    }

    // Writes down the change that an entry's copy is to make, and keeps the
    // file it replaces, before the batch's flush; where the change comes to
    // nothing, its turn takes it back.
    Status write_down(BatchEntry& entry)
    {
        Status written = entry.replace ? keep_replaced(entry) : record_new(entry);
        entry.written_down = static_cast<bool>(written);
        return written;
    }

    Status record_new(const BatchEntry& entry)
    {
        const Result<FileIdentity> merged = identity_of(entry.copy);
        if (!merged)
            return merged.error();
        return backup_->record_new(entry.report.name, *merged);
    }

    // Writes down the entry's replacement and keeps the main file it
    // replaces; what it kept before, of a main file that another run has
    // replaced since, makes way (a run changes a name once: nothing else
    // kept does).
    Status keep_replaced(BatchEntry& entry)
    {
        const std::optional<KeptFile> kept_before = std::exchange(entry.kept, std::nullopt);
        const Result<FileIdentity> merged = identity_of(entry.copy);
        if (!merged)
            return merged.error();
        Result<KeptFile> kept =
            backup_->keep_replaced(entry.report.name, main_, *merged, kept_before ? &*kept_before : nullptr);
        if (!kept)
            return kept.error();
        entry.kept = *kept;
        return {};
    }

    // Whether the main name still holds the file the backup kept of it.
    bool still_kept(const BatchEntry& entry) const
    {
        if (!entry.kept)
            return false;
        const Result<std::optional<FileIdentity>> current = identity_of(main_, entry.report.name);
        return current && *current && **current == entry.kept->original.identity;
    }

    // Weighs the main file against the secondary one (whose stamp is read if
    // not yet): true when the secondary one is newer and should replace it;
    // otherwise the entry is decided. Without both times nothing tells which
    // file is newer: both stay as they are. So it is with a directory or a
    // link of that name in main, and with a link in the secondary.
    bool decide_pair(BatchEntry& entry, const EntryStamp& main)
    {
        EntryReport& report = entry.report;
        if (main.kind != EntryKind::file)
            return !stamp_failed(entry, MergeStep::reading_main, main, merge_texts::main_link);
        EntryStamp& secondary = entry.secondary;
        if (secondary.kind != EntryKind::file)
            secondary = read_entry_stamp(this->secondary(entry), report.name);
        if (secondary.kind != EntryKind::file)
            return !stamp_failed(entry, MergeStep::reading_secondary, secondary, merge_texts::secondary_link);
        // A time that cannot be weighed decides nothing: both stay as they are.
        if (!is_comparable_time(main.last_write_text))
            return !failed(entry, MergeStep::reading_main, merge_texts::time_out_of_range);
        if (!is_comparable_time(secondary.last_write_text))
            return !failed(entry, MergeStep::reading_secondary, merge_texts::time_out_of_range);
        report.main_last_write = main.last_write_text;
        report.secondary_last_write = secondary.last_write_text;
        if (is_newer(secondary.last_write_text, main.last_write_text))
            return true;
        return !decided(entry, EntryOutcome::kept_existing);
    }

    // Ends an entry's way with its outcome; its copy, if any, goes, and a
    // change written down but not made is taken back.
    bool decided(BatchEntry& entry, EntryOutcome outcome)
    {
        entry.report.outcome = outcome;
        entry.decided = true;
        entry.copy = StagedCopy{};
        if (outcome != EntryOutcome::copied_new && outcome != EntryOutcome::replaced_older)
            take_back(entry);
        return true;
    }

    // A line that says a change written down was not made after all (the
    // name was taken, the copy failed, a stop came first): without it, an
    // undo would find whatever comes to stand under the name later changed
    // since the merge, and leave it.
    void take_back(BatchEntry& entry)
    {
        if (entry.written_down)
            static_cast<void>(backup_->record_unchanged(entry.report.name));
        entry.written_down = false;
    }

    // Ends an entry's way as a failure of `step`, for `reason`.
    bool failed(BatchEntry& entry, MergeStep step, const Text& reason, const std::error_code& error = {})
    {
        entry.report.failed_step = step;
        entry.report.error = error;
        entry.report.reason = reason;
        return decided(entry, EntryOutcome::failed);
    }

    // ... for the system's error, in the system's words.
    bool failed(BatchEntry& entry, MergeStep step, const std::error_code& error)
    {
        if (held_by_another_program(error))
            return failed(entry, step, merge_texts::held_elsewhere + error_text(error), error);
        // All but the backup's writes go to main's file system.
        if (ran_out_of_space(error) && step != MergeStep::writing_down && files_used_up())
            return failed(entry, step, merge_texts::no_files_left, error);
        return failed(entry, step, error_text(error), error);
    }

    // A stamp that is no file's: a link (`link_reason`), a directory or a
    // device in the way, or the error that kept it from being read.
    bool stamp_failed(BatchEntry& entry, MergeStep step, const EntryStamp& stamp, const char* link_reason)
    {
        switch (stamp.kind) {
        case EntryKind::link: return failed(entry, step, link_reason);
        case EntryKind::directory: return failed(entry, step, merge_texts::directory_in_the_way);
        case EntryKind::other: return failed(entry, step, merge_texts::not_a_regular_file);
        default: return failed(entry, step, stamp.error);
        }
    }

    // A copy that could not be made: the secondary entry may be no file at
    // all, or a link the copy refused to follow.
    bool copy_failed(BatchEntry& entry, const std::error_code& error)
    {
        if (refused_a_link(error))
            return failed(entry, MergeStep::copying, merge_texts::secondary_link, error);
        if (ran_out_of_space(error))
            return failed(entry, MergeStep::copying,
                          files_used_up() ? merge_texts::no_files_left : merge_texts::out_of_space, error);
        const EntryStamp source = read_entry_stamp(secondary(entry), entry.report.name);
        if (source.kind == EntryKind::link)
            return failed(entry, MergeStep::copying, merge_texts::secondary_link, error);
        if (source.kind == EntryKind::other)
            return failed(entry, MergeStep::copying, merge_texts::not_a_regular_file, error);
        return failed(entry, MergeStep::copying, error);
    }

    // What the work directory could not give: nothing decided when a stop
    // ended a wait for another run, a failure otherwise.
    bool not_waited_for(BatchEntry& entry, const std::error_code& error)
    {
        if (work_->gave_up_waiting()) {
            leave_out(entry);  // and out of the report
            return false;
        }
        return failed(entry, MergeStep::waiting, error);
    }

    // A copy that could not take its name: a link put there meanwhile is
    // never written through.
    bool placing_failed(BatchEntry& entry, MergeStep step, const std::error_code& error)
    {
        if (refused_a_link(error))
            return failed(entry, step, merge_texts::main_link, error);
        return failed(entry, step, error);
    }

    const Directory& main_;
    const SecondaryDirectories& secondaries_;
    const bool dry_run_;
    // What the copies need is told by a dry run's preview and at the end of
    // a backup's log; a run that tells it nowhere spares the two looks each
    // copy's count takes (under Wine an open and a query of its path each).
    const bool counts_needs_;
    const bool replaced_files_stay_;
    std::mutex needs_mutex_;
    MergeNeeds needs_;
    std::optional<NameFilter> main_names_;  // the main directory's names, where that pays
    std::optional<WorkDirectory> work_;     // none in a dry run
    // What a new file carries, as the main directory's owner was first found.
    std::optional<Result<std::optional<CopyFitting>>> new_files_;
    MergeBackup* const backup_;             // none without a backup directory
};

// A batch of entries, and which of them a stop left out of the report.
struct Batch {
    std::vector<BatchEntry> entries;
    std::vector<char> left_out;

    bool empty() const { return entries.empty(); }
};

// The preparing of a batch's entries, in listing order, by any number of
// threads at once, each joining in with work() when it is free, until the
// batch's copies hold batch_bytes or a stop is asked for.
class BatchPreparation {
public:
    BatchPreparation(DirectoryMerge& merge, Batch& batch, ObserverRelay& observer)
        : merge_(merge), batch_(batch), observer_(observer)
    {
        batch.left_out.assign(batch.entries.size(), false);
    }

    void work()
    {
        while (!observer_.stopped() && bytes_ < batch_bytes) {
            const size_t i = next_++;
            if (i >= batch_.entries.size())
                return;
            BatchEntry& entry = batch_.entries[i];
            if (!merge_.prepare(entry))
                batch_.left_out[i] = true;
            if (entry.copy)
                bytes_ += entry.copy.size();
        }
    }

    // Once every thread is done: the entries after those prepared go back to
    // the front of `waiting`, to start the next batch.
    void finish(std::vector<BatchEntry>& waiting)
    {
        const size_t prepared = std::min(next_.load(), batch_.entries.size());
        const auto rest = batch_.entries.begin() + static_cast<ptrdiff_t>(prepared);
        waiting.insert(waiting.begin(), std::make_move_iterator(rest), std::make_move_iterator(batch_.entries.end()));
        batch_.entries.erase(rest, batch_.entries.end());
        batch_.left_out.resize(prepared);
    }

private:
    DirectoryMerge& merge_;
    Batch& batch_;
    ObserverRelay& observer_;
    std::atomic<size_t> next_{0};
    std::atomic<uint64_t> bytes_{0};
};

// The placing of a flushed batch's copies, in listing order, by any number
// of threads at once, each joining in with work() when it is free; copies a
// stop leaves unplaced go, and are left out of the report.
class BatchPlacement {
public:
    BatchPlacement(DirectoryMerge& merge, Batch& batch, ObserverRelay& observer)
        : merge_(merge), batch_(batch), observer_(observer)
    {
    }

    void work()
    {
        for (size_t i = next_++; i < batch_.entries.size(); i = next_++) {
            place(i);
            if (++finished_ == batch_.entries.size())
                merge_.end_placing();
        }
    }

private:
    void place(size_t i)
    {
        BatchEntry& entry = batch_.entries[i];
        if (batch_.left_out[i] || entry.decided)
            return;  // left out already, or decided with nothing to place
        if (observer_.stopped()) {
            merge_.leave_out(entry);  // its copy goes now, with its temporary file
            batch_.left_out[i] = true;
        } else if (!merge_.place(entry)) {
            batch_.left_out[i] = true;
        }
    }

    DirectoryMerge& merge_;
    Batch& batch_;
    ObserverRelay& observer_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> finished_{0};
};

// The merge's promise, stage by stage: each batch is prepared (its copies
// made in the work directory; with a backup, its changes written down and
// the older files kept), its copies flushed, its names placed, the main
// directory flushed, and only then are its entries reported. Batches go
// through as on a conveyor: while one batch takes its names, the next is
// prepared beside it where the file system works on several files at once,
// and the batch before is reported once the main directory's flush has put
// its names on the disk, after the current batch's copies are flushed, which
// on most file systems takes both in the same wait for the disk.
class MergeConveyor {
public:
    MergeConveyor(DirectoryMerge& merge, const SecondaryDirectories& secondaries, ObserverRelay& observer,
                  MergeBackup* backup, const MergeObserver& told, MergeResult& run)
        : merge_(merge), secondaries_(secondaries), observer_(observer), backup_(backup), told_(told), run_(run)
    {
        make_room_for_batches(most_in_a_batch_);
        listing_.emplace(secondaries[0], false);
        listed_ = listing_->begin();
    }

    void run()
    {
        merge_.join_work_directory();
        Batch current = take_batch();
        {
            BatchPreparation preparing(merge_, current, observer_);
            observer_.side_by_side(threads_, [&] { preparing.work(); }, [&] { preparing.work(); });
            preparing.finish(waiting_);
        }
        Batch placed;  // its names given, and not yet known to be on the disk
        while (!current.empty()) {
            Batch next = take_batch();
            BatchPreparation preparing(merge_, next, observer_);
            BatchPlacement placing(merge_, current, observer_);
            Milestone copies_flushed;
            // The calling thread keeps the order that makes the merge durable
            // (and does any waiting for another run, answering for the
            // observer meanwhile); the other threads prepare the next batch
            // and then help place this one.
            observer_.side_by_side(
                threads_,
                [&] {
                    flush_copies(current);
                    merge_.take_turns();
                    copies_flushed.reach();
                    flush_main_and_report(placed);
                    placing.work();
                    preparing.work();
                },
                [&] {
                    preparing.work();
                    copies_flushed.wait();
                    placing.work();
                });
            preparing.finish(waiting_);
            placed = std::move(current);
            current = std::move(next);
        }
        flush_main_and_report(placed);
        // Directories are passed over by the listings themselves.
        run_.ignored_directories = directories_passed_over_ + static_cast<int64_t>(listing_->directories_passed_over());
        run_.ignored_names += run_.ignored_directories;
    }

private:
    // The next entries of the listings that take part in the merge, up to a
    // batch, the secondary directories one after another in the order
    // named: none once a stop is asked for.
    Batch take_batch()
    {
        for (; waiting_.size() < most_in_a_batch_ && !observer_.stopped(); ++listed_) {
            if (listed_ == listing_->end() && !list_next_directory())
                break;
            // The names after a failed reading cannot be known: the run says
            // so, and is not a complete merge.
            if (!*listed_) {
                run_.listing_error = listed_->error();
                run_.listing_failure = error_text(listed_->error());
                if (secondaries_.size() > 1)
                    run_.listing_failure += ": " + printable_name(secondaries_[listing_of_].path());
            } else if (takes_part_in_merge(**listed_)) {
                BatchEntry& entry = waiting_.emplace_back();
                entry.report.name = **listed_;
                entry.report.secondary = listing_of_;
                // A stamp that came with the name spares reading it again.
                if (const EntryStamp* stamp = listing_->listed_stamp())
                    entry.secondary = *stamp;
            } else {
                ++run_.ignored_names;
            }
        }
        Batch batch;
        if (!observer_.stopped())
            batch.entries = std::move(waiting_);
        waiting_.clear();
        return batch;
    }

    // Starts the listing of the next secondary directory, once the one before
    // has given its last name: false where there is none, and where a
    // listing failed, since the names it did not reach may be in the later
    // ones, and would be taken for names first listed there.
    bool list_next_directory()
    {
        while (!run_.listing_error && listing_of_ + 1 < secondaries_.size()) {
            directories_passed_over_ += static_cast<int64_t>(listing_->directories_passed_over());
            listing_.emplace(secondaries_[++listing_of_], false);
            listed_ = listing_->begin();
            if (listed_ != listing_->end())
                return true;
        }
        return false;
    }

    // No copy takes its name before the batch's copies, and what the backup
    // holds of them, are on the disk.
    void flush_copies(Batch& batch) { merge_.flush_copies(batch.entries); }

    // A name given is merged once it is on the disk: only then is it
    // reported, and where the flush failed, a change is a failure.
    void flush_main_and_report(Batch& batch)
    {
        if (batch.empty())
            return;
        const Status flushed = merge_.flush_main();
        for (size_t i = 0; i < batch.entries.size(); ++i) {
            if (batch.left_out[i])
                continue;
            EntryReport& report = batch.entries[i].report;
            const bool changed =
                report.outcome == EntryOutcome::copied_new || report.outcome == EntryOutcome::replaced_older;
            if (!flushed && changed) {
                report.outcome = EntryOutcome::failed;
                report.failed_step = MergeStep::flushing_main;
                report.error = flushed.error();
                report.reason = error_text(flushed.error());
            }
            run_.report.record(report.outcome, report.name, report.reason, report.error);
            SecondaryShare& share = run_.secondary_shares[report.secondary];
            share.copied_new += report.outcome == EntryOutcome::copied_new;
            share.replaced_older += report.outcome == EntryOutcome::replaced_older;
            if (backup_)
                backup_->log(report);
            if (told_.on_entry)
                observer_.tell([this, report] { told_.on_entry(report); });
        }
        batch = Batch{};
    }

    DirectoryMerge& merge_;
    const SecondaryDirectories& secondaries_;
    size_t listing_of_ = 0;  // the secondary directory being listed
    std::optional<DirectoryListing> listing_;
    DirectoryListing::iterator listed_;
    int64_t directories_passed_over_ = 0;  // by the listings before this one
    std::vector<BatchEntry> waiting_;  // named, in listing order, not yet prepared
    ObserverRelay& observer_;
    MergeBackup* const backup_;
    const MergeObserver& told_;
    MergeResult& run_;
    const unsigned threads_ = entries_side_by_side();
    const size_t most_in_a_batch_ = most_in_a_batch();
};

// Why a directory that is there cannot be merged into (the main one) or
// from, naming it, in the system's words.
Text unopenable_directory_text(bool main, const Text& path, const std::error_code& error)
{
    return Text(main ? "主区目录打不开(" : "次区目录打不开(") + error_text(error) + "): " + printable_name(path);
}

// Why a directory could not be looked for, naming it, in the system's words.
Text unlookable_directory_text(bool main, const Text& path, const std::error_code& error)
{
    return Text(main ? "无法确认主区目录是否存在(" : "无法确认次区目录是否存在(") + error_text(error) +
           "): " + printable_name(path);
}

Text same_directory_text(const Text& main_path, const Text& secondary_path, const Result<bool>& same)
{
    const Text both = printable_name(main_path) + " 与 " + printable_name(secondary_path);
    if (!same)
        return "分不清主区目录和次区目录是不是同一个目录(" + error_text(same.error()) + "),不合并: " + both;
    return "主区目录和次区目录是同一个目录,不合并: " + both;
}

// A run's result before any entry is handled.
MergeResult ended(MergeEnd end, Text problem = {})
{
    MergeResult result;
    result.end = end;
    result.problem = std::move(problem);
    return result;
}

// The secondary directories a request names, in its order, as typed.
std::vector<Text> secondary_paths_of(const MergeRequest& request)
{
    std::vector<Text> paths = {typed_directory(request.secondary_directory)};
    for (const Text& further : request.further_secondary_directories)
        paths.push_back(typed_directory(further));
    return paths;
}

// A run that ends because a directory is not there, which it names.
MergeResult missing(MergeEnd end, const Text& path)
{
    MergeResult result = ended(end);
    result.missing_directory = path;
    return result;
}

// Where a secondary directory is not there, or could not be looked for, how
// the run ends.
std::optional<MergeResult> missing_secondary(const std::vector<Text>& paths)
{
    for (const Text& path : paths) {
        const Result<bool> there = file_exists(path);
        if (!there)
            return ended(MergeEnd::directory_unusable, unlookable_directory_text(false, path, there.error()));
        if (!*there)
            return missing(MergeEnd::secondary_missing, path);
    }
    return std::nullopt;
}

// Why two secondary directories cannot be merged in one run: they are one
// directory, or one lies in the other, whose files would be merged as its
// own by no operator's wish; where that cannot be told, the run does not go
// on as if they were apart.
Verdict secondaries_apart(const Directory& first, const Directory& second)
{
    const Text both = printable_name(first.path()) + " 与 " + printable_name(second.path());
    const Result<bool> same = same_directory(first, second);
    if (!same)
        return Problem{"分不清两个次区目录是不是同一个目录(" + error_text(same.error()) + "),不合并: " + both,
                       same.error()};
    if (*same)
        return Problem{"同一个次区目录给了两次,不合并: " + both};
    for (const auto& [inner, outer] : {std::pair{&first, &second}, std::pair{&second, &first}}) {
        const Result<bool> inside = is_inside(*inner, *outer);
        const Text named = printable_name(inner->path()) + " 在 " + printable_name(outer->path()) + " 里";
        if (!inside)
            return Problem{"不能确定一个次区目录是否在另一个里(" + error_text(inside.error()) + "),不合并: " + named,
                           inside.error()};
        if (*inside)
            return Problem{"一个次区目录在另一个次区目录里,不合并: " + named};
    }
    return {};
}

// Opens every secondary directory as the main one is opened, each kept
// apart from main and from the others; what stands in the way otherwise.
Verdict open_secondaries(const std::vector<Text>& paths, const Text& main_path, const Directory& main_directory,
                         std::vector<Directory>& opened)
{
    for (const Text& path : paths) {
        Result<Directory> secondary = open_directory(path);
        if (!secondary)
            return Problem{unopenable_directory_text(false, path, secondary.error()), secondary.error()};
        opened.push_back(std::move(*secondary));
    }
    for (size_t i = 0; i < opened.size(); ++i) {
        // One directory under two paths has nothing to merge into itself;
        // where that cannot be told, the run does not go on as if it could.
        const Result<bool> same = same_directory(main_directory, opened[i]);
        if (!same || *same)
            return Problem{same_directory_text(main_path, paths[i], same)};
        for (size_t earlier = 0; earlier < i; ++earlier)
            if (Verdict apart = secondaries_apart(opened[earlier], opened[i]); !apart)
                return apart;
    }
    return {};
}

}  // namespace

MergeResult merge_directories(const MergeRequest& request, const MergeObserver& observer)
{
    const Text main_path = typed_directory(request.main_directory);
    const std::vector<Text> secondary_paths = secondary_paths_of(request);
    const Text backup_path = typed_directory(request.backup_directory);
    // A directory that cannot be looked for is not a missing one: the run
    // says why it could not look.
    const Result<bool> main_there = file_exists(main_path);
    if (!main_there)
        return ended(MergeEnd::directory_unusable, unlookable_directory_text(true, main_path, main_there.error()));
    if (!*main_there)
        return missing(MergeEnd::main_missing, main_path);
    if (std::optional<MergeResult> missing = missing_secondary(secondary_paths))
        return std::move(*missing);
    // Each directory is opened once, and every name below is looked up in
    // what was opened: nothing that happens to the paths meanwhile moves the
    // merge. A path that exists yet opens as no directory (a file, a
    // directory the run may not read, a pattern on Windows) stops the run
    // before the question: it would otherwise read as an empty directory.
    const Result<Directory> main_opened = open_directory(main_path);
    if (!main_opened)
        return ended(MergeEnd::directory_unusable, unopenable_directory_text(true, main_path, main_opened.error()));
    const Directory& main_directory = *main_opened;
    std::vector<Directory> secondary_directories;
    if (const Verdict opened = open_secondaries(secondary_paths, main_path, main_directory, secondary_directories);
        !opened)
        return ended(MergeEnd::directory_unusable, opened.error().text);
    if (!backup_path.empty()) {
        if (const Verdict fit = check_backup_directory(backup_path, main_directory, secondary_directories); !fit)
            return ended(MergeEnd::backup_unusable, fit.error().text);
    }
    ObserverRelay relay(observer.stop_requested);
    const SecondaryDirectories secondaries(secondary_directories);
    if (observer.on_survey) {
        const MergeSurvey survey = survey_secondaries(secondaries);
        relay.tell([&observer, &survey] { observer.on_survey(survey); });
    }
    if (!relay.ask(observer.confirm, true))
        return ended(MergeEnd::declined);
    if (const Verdict work = check_work_directory(main_directory); !work)
        return ended(MergeEnd::work_directory_unusable, work.error().text);

    std::optional<MergeBackup> backup;
    if (!backup_path.empty() && !request.dry_run) {
        backup.emplace();
        if (const Verdict started = backup->start(backup_path, main_directory, secondary_directories); !started)
            return ended(MergeEnd::backup_unusable, started.error().text);
    }

    MergeResult run = ended(MergeEnd::merged);
    for (const Text& path : secondary_paths)
        run.secondary_shares.push_back({path});
    // Where a backup keeps the files that copies replace on main's volume,
    // they stay there; where that cannot be told, they are reckoned to.
    const bool replaced_files_stay =
        !backup_path.empty() && backup_on_main_volume(backup_path, main_directory).value_or(true);
    {
        DirectoryMerge merge(main_directory, secondaries, request.dry_run, backup ? &*backup : nullptr,
                             {[&] { return relay.stopped(); }, relay.passed_on(observer.on_waiting),
                              relay.passed_on(observer.on_company)},
                             replaced_files_stay);
        MergeConveyor(merge, secondaries, relay, backup ? &*backup : nullptr, observer, run).run();
        run.needs = merge.needs();
        if (relay.stopped())
            run.end = MergeEnd::stopped;
    }
    // What the last batch wrote down of names it left alone; every change
    // was on the disk, with what describes it, before it was made.
    if (backup) {
        static_cast<void>(backup->flush());
        backup->finish_log(run, request.undo_hint);
    }
    return run;
}
