// The order in which the engine makes its changes durable, checked from the
// calls it makes of the file layer: each call is passed through to the real
// one and recorded (the linker routes the engine's calls here), and flushes
// can be made to fail. A power cut at any moment between two recorded calls
// leaves nothing reported that is not on the disk, and no name holding less
// than a whole file.
#include "merge/engine/merge.h"
#include "merge/engine/undo.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The real calls, and the recording ones the engine reaches instead.
#define QEX_REAL(symbol) __asm__("__real_" symbol)
// The asm label gives each declaration a link-time symbol name: `__real_` declarations reach the
// original functions, and the `__wrap_` definitions below are what the engine's calls reach.
#define QEX_RECORDED(symbol) __asm__("__wrap_" symbol)

namespace {

// One call of the file layer: what it did, to which entry, where; `end` for
// the moment a call returned, and its start otherwise.
struct Event {
    // The kind of event, such as "staged", "flush-copy" or "reported"; a flush is recorded as a
    // start word and, once it returns, an end word, so a flush that never finished has no end
    // event.
    std::string what;
    // The entry's name, except for "appended", where it holds the whole appended text.
    std::string name;
    // A directory path, or the journal's file name for journal events, or the outcome word for
    // "reported".
    std::string where;
    uint64_t file = 0;  // a staged copy's source, by its file number
};

// The one shared log of file-layer events, together with the faults to inject; everything but the
// two atomic counters is read and written under `mutex_`.
class Recording {
public:
    // Returns the event's index in the log.
    size_t add(Event event)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        return events_.size() - 1;
    }

    // A copy, so a Record can be read with no lock held.
    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    // Also clears the injected faults and the main directory, so a test starts with no failures;
    // it runs on fixture setup and teardown and between a merge and its undo.
    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        journal_files_.clear();
        failing_copy_flushes = 0;
        failing_main_flushes = 0;
        main_directory.clear();
        replaced_before_kept_.clear();
    }

    // Appends and flushes of the journal only carry the file object, so the name given at creation
    // is kept against its address.
    void name_file(const AppendOnlyFile* file, const Text& name)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        journal_files_[file] = name;
    }

    Text file_name(const AppendOnlyFile* file) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = journal_files_.find(file);
        // An empty name for a file never created through the recorded call.
        return found == journal_files_.end() ? Text{} : found->second;
    }

    // How many of the next flushes of copies (of a copy, or of a file system
    // on behalf of copies) fail, and of the main directory's entries.
    std::atomic<int> failing_copy_flushes{0};
    std::atomic<int> failing_main_flushes{0};
    // Only flushes of this exact path use up `failing_main_flushes`.
    Text main_directory;

    // A main file that another run replaces just as this one gives it a
    // second name in the backup, once: that second name finds the swap.
    void replace_before_keeping(const Text& name)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        replaced_before_kept_ = name;
    }
    // True at most once for the named file: the name is cleared as it matches, so the swap happens
    // a single time; an empty name never matches.
    bool replaces_before_keeping(const Text& name)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (name.empty() || name != replaced_before_kept_)
            return false;
        replaced_before_kept_.clear();
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::map<const AppendOnlyFile*, Text> journal_files_;
    Text replaced_before_kept_;
};

// One instance for the whole test program, made on first use by any recorded call.
Recording& recording()
{
    static Recording instance;
    return instance;
}

// Takes one failure from `count` if any are left: the compare-exchange reloads `left` when another
// caller got there first, so no two calls take the same failure, and once the count reaches 0 each
// call returns false; with a count of 1, the first call fails and every later one goes through.
bool fails(std::atomic<int>& count)
{
    for (int left = count.load(); left > 0;)
        if (count.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

// Every injected failure returns this error, so a report's error can be compared with it.
const std::error_code injected = std::make_error_code(std::errc::io_error);

}  // namespace

Result<StagedCopy> real_stage_copy(const Directory&, const Text&, const Directory&, const Text&, const Reader*,
                                   const RoomForCopy&)
    QEX_REAL("_Z10stage_copyRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES1_S9_PK6ReaderRKSt8functionIFbmEE");
Result<StagedCopy> recorded_stage_copy(const Directory& from, const Text& name, const Directory& work,
                                       const Text& temporary, const Reader* reader, const RoomForCopy& room)
    QEX_RECORDED("_Z10stage_copyRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES1_S9_PK6ReaderRKSt8functionIFbmEE");
// Only a successful staging is recorded, with the source's file number, so later flushes of that
// copy can be matched to it.
Result<StagedCopy> recorded_stage_copy(const Directory& from, const Text& name, const Directory& work,
                                       const Text& temporary, const Reader* reader, const RoomForCopy& room)
{
    Result<StagedCopy> copy = real_stage_copy(from, name, work, temporary, reader, room);
    if (copy)
        recording().add({"staged", name, from.path(), copy->source().identity.file});
    return copy;
}

Result<StagedCopy> real_stage_link(const Directory&, const Text&, const Directory&, const Text&)
    QEX_REAL("_Z10stage_linkRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES1_S9_");
Result<StagedCopy> recorded_stage_link(const Directory& from, const Text& name, const Directory& work,
                                       const Text& temporary)
    QEX_RECORDED("_Z10stage_linkRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES1_S9_");
Result<StagedCopy> recorded_stage_link(const Directory& from, const Text& name, const Directory& work,
                                       const Text& temporary)
{
    Result<StagedCopy> copy = real_stage_link(from, name, work, temporary);
    if (copy)
        recording().add({"staged", name, from.path(), copy->source().identity.file});
    return copy;
}

Status real_flush_copy(const StagedCopy&) QEX_REAL("_Z10flush_copyRK10StagedCopy");
Status recorded_flush_copy(const StagedCopy& copy) QEX_RECORDED("_Z10flush_copyRK10StagedCopy");
// The start is recorded before a failure can be injected, so a failed flush leaves a "flush-copy"
// with no "flushed-copy" and is never counted as covering the copy.
Status recorded_flush_copy(const StagedCopy& copy)
{
    const uint64_t file = copy.source().identity.file;
    recording().add({"flush-copy", {}, {}, file});
    if (fails(recording().failing_copy_flushes))
        return injected;
    const Status flushed = real_flush_copy(copy);
    recording().add({"flushed-copy", {}, {}, file});
    return flushed;
}

Status real_flush_file_system(const Directory&) QEX_REAL("_Z17flush_file_systemRK9Directory");
Status recorded_flush_file_system(const Directory& directory) QEX_RECORDED("_Z17flush_file_systemRK9Directory");
// Any directory's file system flush is recorded, but only one whose path contains ".qex-staging"
// can be made to fail.
Status recorded_flush_file_system(const Directory& directory)
{
    recording().add({"flush-fs", {}, directory.path()});
    // The work directory's file system is flushed on behalf of its copies.
    if (directory.path().find(".qex-staging") != Text::npos && fails(recording().failing_copy_flushes))
        return injected;
    const Status flushed = real_flush_file_system(directory);
    recording().add({"flushed-fs", {}, directory.path()});
    return flushed;
}

Status real_flush_file(const Directory&, const Text&)
    QEX_REAL("_Z10flush_fileRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
Status recorded_flush_file(const Directory& directory, const Text& name)
    QEX_RECORDED("_Z10flush_fileRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
// Recorded as start and end only; no failure is ever injected here.
Status recorded_flush_file(const Directory& directory, const Text& name)
{
    recording().add({"flush-file", name, directory.path()});
    const Status flushed = real_flush_file(directory, name);
    recording().add({"flushed-file", name, directory.path()});
    return flushed;
}

Status real_flush_directory(const Directory&) QEX_REAL("_Z15flush_directoryRK9Directory");
Status recorded_flush_directory(const Directory& directory) QEX_RECORDED("_Z15flush_directoryRK9Directory");
Status recorded_flush_directory(const Directory& directory)
{
    recording().add({"flush-dir", {}, directory.path()});
    // Only a flush of the main directory's entries draws on the failures, so flushes of the backup
    // or staging directory go through.
    if (directory.path() == recording().main_directory && fails(recording().failing_main_flushes))
        return injected;
    const Status flushed = real_flush_directory(directory);
    recording().add({"flushed-dir", {}, directory.path()});
    return flushed;
}

CopyResult real_place_copy(StagedCopy&, const Directory&, const Text&, bool, const CopyFitting*) QEX_REAL(
    "_Z10place_copyR10StagedCopyRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEbPK11CopyFitting");
CopyResult recorded_place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                               const CopyFitting* fitting) QEX_RECORDED(
    "_Z10place_copyR10StagedCopyRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEbPK11CopyFitting");
// "place" is recorded before the attempt and "placed" only when the copy took its name, so a
// placement that did not happen leaves a "place" with no "placed".
CopyResult recorded_place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                               const CopyFitting* fitting)
{
    const uint64_t file = copy.source().identity.file;
    recording().add({"place", name, to.path(), file});
    const CopyResult placed = real_place_copy(copy, to, name, replace, fitting);
    if (placed == CopyOutcome::copied)
        recording().add({"placed", name, to.path(), file});
    return placed;
}

Result<HeldFile> real_link_file(const Directory&, const Text&, const Directory&, const Text&)
    QEX_REAL("_Z9link_fileRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES1_S9_");
Result<HeldFile> recorded_link_file(const Directory& from, const Text& name, const Directory& to, const Text& link)
    QEX_RECORDED("_Z9link_fileRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES1_S9_");
Result<HeldFile> recorded_link_file(const Directory& from, const Text& name, const Directory& to, const Text& link)
{
    // The swap happens only for a link out of the main directory to somewhere outside staging,
    // that is, the second name in the backup, and only once for the chosen name.
    if (from.path() == recording().main_directory && to.path().find(".qex-staging") == Text::npos &&
        recording().replaces_before_keeping(name)) {
        const Text other_copy = from.path() + "/another run's copy";
        // Another run's file is written aside and given a modified time of 1900000000, later than
        // the secondary's 1800000000, then renamed over the main name, so that weighing the name
        // again finds main's file newer.
        std::ofstream(other_copy, std::ios::binary) << "another run's";
        const timespec times[2] = {{1900000000, 0}, {1900000000, 0}};
        utimensat(AT_FDCWD, other_copy.c_str(), times, 0);
        std::filesystem::rename(other_copy, from.path() + "/" + name);
        return system_error(ELOOP);  // as the link finds the name swapped between its look and the link
    }
    Result<HeldFile> linked = real_link_file(from, name, to, link);
    if (linked)
        recording().add({"linked", name, to.path()});
    return linked;
}

Status real_remove_file(const Directory&, const Text&)
    QEX_REAL("_Z11remove_fileRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
Status recorded_remove_file(const Directory& directory, const Text& name)
    QEX_RECORDED("_Z11remove_fileRK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
// Only removals that succeeded are recorded.
Status recorded_remove_file(const Directory& directory, const Text& name)
{
    const Status removed = real_remove_file(directory, name);
    if (removed)
        recording().add({"removed", name, directory.path()});
    return removed;
}

Status real_create(AppendOnlyFile*, const Directory&, const Text&)
    QEX_REAL("_ZN14AppendOnlyFile6createERK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
Status recorded_create(AppendOnlyFile* file, const Directory& directory, const Text& name)
    QEX_RECORDED("_ZN14AppendOnlyFile6createERK9DirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
// The name is stored before creating, so each later append or flush of this object finds it.
Status recorded_create(AppendOnlyFile* file, const Directory& directory, const Text& name)
{
    recording().name_file(file, name);
    return real_create(file, directory, name);
}

Status real_append(AppendOnlyFile*, const Text&)
    QEX_REAL("_ZN14AppendOnlyFile6appendERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
Status recorded_append(AppendOnlyFile* file, const Text& text)
    QEX_RECORDED("_ZN14AppendOnlyFile6appendERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
// The whole appended line goes into `name`, which lets `written_down_before` match a line by how
// it starts.
Status recorded_append(AppendOnlyFile* file, const Text& text)
{
    const Status appended = real_append(file, text);
    if (appended)
        recording().add({"appended", text, recording().file_name(file)});
    return appended;
}

Status real_journal_flush(AppendOnlyFile*) QEX_REAL("_ZN14AppendOnlyFile5flushEv");
Status recorded_journal_flush(AppendOnlyFile* file) QEX_RECORDED("_ZN14AppendOnlyFile5flushEv");
// Journal flushes are recorded as a start and an end and never fail.
Status recorded_journal_flush(AppendOnlyFile* file)
{
    recording().add({"flush-append", {}, recording().file_name(file)});
    const Status flushed = real_journal_flush(file);
    recording().add({"flushed-append", {}, recording().file_name(file)});
    return flushed;
}

namespace {

namespace fs = std::filesystem;

// 700 new and 500 replaced files make 1200 changes; the 100 kept files are left as they are.
constexpr int new_files = 700, replaced_files = 500, kept_files = 100;  // two batches and more

// The kind letter followed by `i` padded with zeros to 39 digits, 40 characters in all;
// `name_of('r', 7)` is "r", 38 zeros and "7".
Text name_of(char kind, int i)
{
    char name[41];
    std::snprintf(name, sizeof name, "%c%039d", kind, i);
    return name;
}

// A recorded run, read back: where in the record each thing happened.
class Record {
public:
    explicit Record(std::vector<Event> events) : events_(std::move(events)) {}

    // The first event at or after `from` that `matches`; the record's end when none.
    size_t first(size_t from, const std::function<bool(const Event&)>& matches) const
    {
        for (size_t i = from; i < events_.size(); ++i)
            if (matches(events_[i]))
                return i;
        return events_.size();
    }
    size_t first(const std::function<bool(const Event&)>& matches) const { return first(0, matches); }
    size_t end() const { return events_.size(); }
    const Event& operator[](size_t i) const { return events_[i]; }

    // Where the entry `name` last took its place in `directory`.
    size_t placed(const Text& name, const Text& directory) const
    {
        size_t at = end();
        for (size_t i = 0; i < end(); ++i)
            if (events_[i].what == "placed" && events_[i].name == name && events_[i].where == directory)
                at = i;
        return at;
    }

    // Whether a flush that covers the copy of `file`, staged at `staged`,
    // started after it and ended before `before`: the copy's own, or its
    // file system's.
    bool copy_flushed_between(uint64_t file, size_t staged, size_t before) const
    {
        for (size_t i = staged + 1; i < before; ++i) {
            const Event& start = events_[i];
            const bool covers = (start.what == "flush-copy" && start.file == file) || start.what == "flush-fs";
            if (!covers)
                continue;
            const Text ended = start.what == "flush-copy" ? "flushed-copy" : "flushed-fs";
            // For a "flush-fs" start, `file` is 0 in both events, so the match rests on the
            // directory.
            const size_t done = first(i + 1, [&](const Event& e) {
                return e.what == ended && e.file == start.file && e.where == start.where;
            });
            if (done < before)
                return true;
        }
        return false;
    }

    // Whether the entries of `directory` were flushed, start to end, between two moments.
    bool directory_flushed_between(const Text& directory, size_t after, size_t before) const
    {
        // Only the first flush of `directory` after `after` is used; when it has no end, `start`
        // is `end()` and so is `done`, which gives false.
        const size_t start = first(after + 1, [&](const Event& e) { return e.what == "flush-dir" && e.where == directory; });
        const size_t done = first(start, [&](const Event& e) { return e.what == "flushed-dir" && e.where == directory; });
        return done < before;
    }

    // Whether a text naming `name` was appended to the file `file`, and then
    // flushed, all before `before`.
    bool written_down_before(const Text& file, const Text& line_start, size_t before) const
    {
        // Only the first appended line that starts with `line_start` counts, and the flush must
        // start after it.
        const size_t appended = first([&](const Event& e) {
            return e.what == "appended" && e.where == file && e.name.rfind(line_start, 0) == 0;
        });
        const size_t flush = first(appended + 1, [&](const Event& e) { return e.what == "flush-append" && e.where == file; });
        const size_t done = first(flush, [&](const Event& e) { return e.what == "flushed-append" && e.where == file; });
        return done < before;
    }

private:
    std::vector<Event> events_;
};

class DurableOrder : public testing::Test {
protected:
    // Times 1700000000 are older and 1800000000 newer: 'n' files exist only in the secondary, 'r'
    // files are older in main and so are replaced, and 'k' files are newer in main and so are
    // kept.
    DurableOrder()
    {
        recording().clear();
        fs::create_directories(main_);
        fs::create_directories(secondary_);
        for (int i = 0; i < new_files; ++i)
            put(secondary_ + "/" + name_of('n', i), "new file " + std::to_string(i), 1800000000);
        for (int i = 0; i < replaced_files; ++i) {
            put(main_ + "/" + name_of('r', i), "older", 1700000000);
            put(secondary_ + "/" + name_of('r', i), "newer file " + std::to_string(i), 1800000000);
        }
        for (int i = 0; i < kept_files; ++i) {
            put(main_ + "/" + name_of('k', i), "newer in main", 1800000000);
            put(secondary_ + "/" + name_of('k', i), "older", 1700000000);
        }
        // Set after the files are made, so only the merge's flushes of main can be made to fail.
        recording().main_directory = main_;
    }
    ~DurableOrder() override { recording().clear(); }

    // Both the access and modified times are set to `modified`, and the modified time is what the
    // merge weighs.
    static void put(const Text& path, const std::string& content, time_t modified)
    {
        std::ofstream(path, std::ios::binary) << content;
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // Each report is logged as an event, so its place can be compared with the file-layer calls;
    // `reports_` keeps the last report for each name.
    MergeResult merge(const Text& backup = {}, std::function<bool()> stop = {})
    {
        MergeObserver observer;
        observer.on_entry = [&](const EntryReport& report) {
            recording().add({"reported", report.name, outcome_word(report.outcome)});
            reports_[report.name] = report;
        };
        observer.stop_requested = std::move(stop);
        return merge_directories({main_, secondary_, false, backup}, observer);
    }

    // The word goes into the `where` of the "reported" event.
    static Text outcome_word(EntryOutcome outcome)
    {
        switch (outcome) {
        case EntryOutcome::copied_new: return "new";
        case EntryOutcome::replaced_older: return "replaced";
        case EntryOutcome::kept_existing: return "kept";
        case EntryOutcome::failed: break;
        }
        return "failed";
    }

    // Every change reported was staged, flushed, placed, and had its name
    // flushed, in that order, before it was reported; nothing was placed
    // that was not reported.
    void expect_merge_order(const Record& record) const
    {
        std::set<Text> placed_names;
        for (size_t i = 0; i < record.end(); ++i)
            if (record[i].what == "placed" && record[i].where == main_)
                placed_names.insert(record[i].name);
        std::set<Text> changed;  // and names given that failed to reach the disk
        for (const auto& [name, report] : reports_) {
            // A name that failed while main's entries were being flushed was still placed, so it
            // belongs with the changes when placements are compared.
            if (report.outcome == EntryOutcome::failed && report.failed_step == MergeStep::flushing_main)
                changed.insert(name);
            if (report.outcome != EntryOutcome::copied_new && report.outcome != EntryOutcome::replaced_older)
                continue;
            changed.insert(name);
            const size_t reported = record.first([&](const Event& e) { return e.what == "reported" && e.name == name; });
            const size_t placed = record.placed(name, main_);
            // The last placement in main must come before the report.
            ASSERT_LT(placed, reported) << name;
            const size_t staged = record.first([&](const Event& e) { return e.what == "staged" && e.name == name; });
            const size_t place = record.first(staged, [&](const Event& e) { return e.what == "place" && e.name == name; });
            ASSERT_LT(staged, place) << name;
            // The copy's flush ran between its staging and its placement.
            EXPECT_TRUE(record.copy_flushed_between(record[staged].file, staged, place)) << name;
            // Main's entries were flushed after the placement and before the report.
            EXPECT_TRUE(record.directory_flushed_between(main_, placed, reported)) << name;
        }
        // Equal sets mean no placement went unreported and no reported change went unplaced.
        EXPECT_EQ(placed_names, changed);
    }

    // The names whose latest line in a backup's journal is a change (added
    // or replaced), not one taken back.
    static std::set<Text> standing_changes(const Text& backup)
    {
        // Each journal line is a word, a tab, the name, and maybe more after a second tab; when
        // there is no second tab, `find` gives npos and `substr` takes the rest of the line.
        std::ifstream journal(backup + "/journal", std::ios::binary);
        std::map<std::string, std::string> latest;
        for (std::string line; std::getline(journal, line);) {
            const size_t tab = line.find('\t');
            const std::string word = line.substr(0, tab);
            // "kept" lines are skipped; an "unchanged" line takes back an earlier "added" or
            // "replaced" for that name.
            if (word == "added" || word == "replaced" || word == "unchanged")
                latest[line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)] = word;
        }
        std::set<Text> standing;
        for (const auto& [name, word] : latest)
            if (word != "unchanged")
                standing.insert(name);
        return standing;
    }

    ScratchRoot scratch_;
    // Members are initialised in declaration order, so `scratch_` exists before these paths are
    // built from it.
    const Text main_ = scratch_.path() + "/main";
    const Text secondary_ = scratch_.path() + "/secondary";
    std::map<Text, EntryReport> reports_;
};

TEST_F(DurableOrder, AMergeFlushesEachCopyBeforeItsNameAndEachNameBeforeItIsReported)
{
    const MergeResult result = merge();
    EXPECT_EQ(result.end, MergeEnd::merged);
    // 700 new and 500 replaced; the 100 kept files are not counted as changes.
    EXPECT_EQ(result.report[EntryOutcome::copied_new], new_files);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], replaced_files);
    expect_merge_order(Record(recording().events()));
}

TEST_F(DurableOrder, WithABackupEachChangeIsWrittenDownAndEachOlderFileKeptOnTheDiskBeforeItIsMade)
{
    const Text backup = scratch_.path() + "/backup";
    const MergeResult result = merge(backup);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], replaced_files);
    const Record record(recording().events());
    expect_merge_order(record);
    for (const auto& [name, report] : reports_) {
        const size_t place = record.first([&](const Event& e) { return e.what == "place" && e.name == name; });
        if (report.outcome == EntryOutcome::copied_new) {
            // "journal" is the name the journal was created with, which is what its events carry
            // in `where`.
            EXPECT_TRUE(record.written_down_before("journal", "added\t" + name, place)) << name;
        } else if (report.outcome == EntryOutcome::replaced_older) {
            EXPECT_TRUE(record.written_down_before("journal", "replaced\t" + name, place)) << name;
            // A replaced file needs both its "replaced" line and its "kept" line flushed before
            // the new copy takes its name.
            EXPECT_TRUE(record.written_down_before("journal", "kept\t" + name, place)) << name;
            const size_t kept =
                record.first([&](const Event& e) { return e.what == "linked" && e.name == name && e.where == backup; });
            ASSERT_LT(kept, place) << name;
            // The kept file on the disk: by itself, or with its file system.
            const size_t flushed = record.first(kept, [&](const Event& e) {
                return (e.what == "flush-file" && e.name == name) || e.what == "flush-fs";
            });
            const size_t done = record.first(flushed, [&](const Event& e) {
                return e.what == "flushed-file" || e.what == "flushed-fs";
            });
            EXPECT_LT(done, place) << name;
            // The backup's entries, holding the second name, were flushed between the link and the
            // placement.
            EXPECT_TRUE(record.directory_flushed_between(backup, kept, place)) << name;
        }
    }
}

TEST_F(DurableOrder, AnUndoFlushesWhatItGivesBackBeforeItsNameAndEachNameBeforeItIsReported)
{
    const Text backup = scratch_.path() + "/backup";
    ASSERT_EQ(merge(backup).end, MergeEnd::merged);
    recording().clear();
    // `clear` emptied the main directory setting, so it is given again for the undo's flushes.
    recording().main_directory = main_;

    std::map<Text, UndoEntryReport> undone;
    UndoObserver observer;
    observer.on_entry = [&](const UndoEntryReport& report) {
        recording().add({"reported", report.name, {}});
        undone[report.name] = report;
    };
    UndoRequest request;
    request.backup_directory = backup;
    const UndoResult result = undo_merge(request, observer);
    ASSERT_EQ(result.end, UndoEnd::undone) << result.error;
    EXPECT_EQ(result.report[UndoOutcome::restored], replaced_files);
    EXPECT_EQ(result.report[UndoOutcome::removed], new_files);

    const Record record(recording().events());
    for (const auto& [name, report] : undone) {
        const size_t reported = record.first([&](const Event& e) { return e.what == "reported" && e.name == name; });
        size_t changed = record.end();
        if (report.outcome == UndoOutcome::restored) {
            const size_t staged = record.first([&](const Event& e) { return e.what == "staged" && e.name == name; });
            const size_t place = record.first(staged, [&](const Event& e) { return e.what == "place" && e.name == name; });
            ASSERT_LT(staged, place) << name;
            EXPECT_TRUE(record.copy_flushed_between(record[staged].file, staged, place) ||
                        record.first(staged, [](const Event& e) { return e.what == "flush-copy"; }) == record.end())
                << name;  // a second name of a kept file was flushed when it was kept
            // A restored file counts as changed at its last placement in main.
            changed = record.placed(name, main_);
        } else if (report.outcome == UndoOutcome::removed) {
            changed = record.first([&](const Event& e) { return e.what == "removed" && e.name == name; });
        } else {
            ADD_FAILURE() << name << ": " << report.reason;
            continue;
        }
        ASSERT_LT(changed, reported) << name;
        EXPECT_TRUE(record.directory_flushed_between(main_, changed, reported)) << name;
    }
}

TEST_F(DurableOrder, AStopPartWayLeavesNoChangeUnreported)
{
    // Three batches: the stop comes as the first is reported, while the
    // second takes its names, and the third takes none.
    constexpr int more_files = 1000;
    // 1000 more new files, 1700 in all, so the run needs more batches than a stop after the first
    // report lets it finish.
    for (int i = new_files; i < new_files + more_files; ++i)
        put(secondary_ + "/" + name_of('n', i), "new file " + std::to_string(i), 1800000000);
    int reported = 0;
    MergeObserver observer;
    observer.on_entry = [&](const EntryReport& report) {
        recording().add({"reported", report.name, outcome_word(report.outcome)});
        reports_[report.name] = report;
        ++reported;
    };
    // A stop is asked for as soon as one entry has been reported.
    observer.stop_requested = [&] { return reported > 0; };
    const MergeResult result = merge_directories({main_, secondary_, false, {}}, observer);
    EXPECT_EQ(result.end, MergeEnd::stopped);
    EXPECT_GT(reported, 0);
    // Fewer than all 2300 entries were reported.
    EXPECT_LT(reported, new_files + more_files + replaced_files + kept_files);
    expect_merge_order(Record(recording().events()));
    // What was not placed is as it was, and no copy is left in the work directory.
    for (int i = 0; i < replaced_files; ++i) {
        const Text name = name_of('r', i);
        std::ifstream file(main_ + "/" + name);
        const std::string content((std::istreambuf_iterator<char>(file)), {});
        // A replaced file holds the secondary's content only if it was reported; every other one
        // still reads "older".
        EXPECT_EQ(content, reports_.count(name) ? "newer file " + std::to_string(i) : "older") << name;
    }
    // The staging directory is either gone or empty.
    EXPECT_FALSE(fs::exists(main_ + "/.qex-staging") && !fs::is_empty(main_ + "/.qex-staging"));
}

// With a backup, a stop part-way takes back in the journal every change it
// wrote down but did not make: what the journal still says was changed is
// what was reported changed, so an undo never takes a later run's file for
// this merge's.
TEST_F(DurableOrder, AStopPartWayTakesBackWhatItWroteDownButDidNotMake)
{
    for (int i = new_files; i < new_files + 1000; ++i)
        put(secondary_ + "/" + name_of('n', i), "new file " + std::to_string(i), 1800000000);
    const Text backup = scratch_.path() + "/backup";
    // The stop comes once the first report arrives.
    const MergeResult result = merge(backup, [&] { return !reports_.empty(); });
    EXPECT_EQ(result.end, MergeEnd::stopped);
    std::set<Text> changed;
    for (const auto& [name, report] : reports_)
        if (report.outcome == EntryOutcome::copied_new || report.outcome == EntryOutcome::replaced_older)
            changed.insert(name);
    // Fewer than all 2200 changes were made.
    EXPECT_LT(changed.size(), static_cast<size_t>(new_files + 1000 + replaced_files));
    // Every line the journal still shows as a change is one that was reported.
    EXPECT_EQ(standing_changes(backup), changed);
}

// Another run replaces a main file between this run's look at it and the
// second name that keeps it in the backup: nothing is failed for that; the
// name is weighed again in its turn, against what stands there then.
TEST_F(DurableOrder, AFileReplacedByAnotherRunBeforeItIsKeptIsWeighedAgainInItsTurn)
{
    const Text name = name_of('r', 0);
    // The swap is armed for the first replaced file alone.
    recording().replace_before_keeping(name);
    const Text backup = scratch_.path() + "/backup";
    const MergeResult result = merge(backup);
    EXPECT_EQ(result.report[EntryOutcome::failed], 0);
    // The other run's file, at 1900000000, is newer than the secondary's at 1800000000, so
    // weighing it again keeps it.
    EXPECT_EQ(reports_[name].outcome, EntryOutcome::kept_existing);
    std::ifstream file(main_ + "/" + name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "another run's");
    // The journal holds no standing change for that name.
    EXPECT_EQ(standing_changes(backup).count(name), 0u);
    // 499: every replaced file but the swapped one.
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], replaced_files - 1);
}

TEST_F(DurableOrder, CopiesThatCouldNotBeFlushedTakeNoName)
{
    // Only the first flush of copies fails, whether it is a copy's own flush or a flush of the
    // staging file system.
    recording().failing_copy_flushes = 1;  // the first batch's copies
    const MergeResult result = merge();
    const Record record(recording().events());
    int not_flushed = 0;
    for (const auto& [name, report] : reports_) {
        if (report.outcome != EntryOutcome::failed)
            continue;
        ++not_flushed;
        EXPECT_EQ(report.failed_step, MergeStep::flushing) << name;
        EXPECT_EQ(report.error, injected) << name;
        // A copy that failed to flush never took a name in main.
        EXPECT_EQ(record.placed(name, main_), record.end()) << name;
    }
    EXPECT_GT(not_flushed, 0);
    EXPECT_GT(result.report[EntryOutcome::copied_new], 0);  // the batches after it
    expect_merge_order(record);
}

TEST_F(DurableOrder, NamesThatCouldNotBeFlushedAreReportedAsFailures)
{
    // A count large enough that, as the results below expect, every flush of main's entries in the
    // run fails.
    recording().failing_main_flushes = 1000;
    const MergeResult result = merge();
    EXPECT_EQ(result.report[EntryOutcome::copied_new], 0);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], 0);
    // All 1200 changes (700 new and 500 replaced) fail, and the 100 kept files are not among them.
    EXPECT_EQ(result.report[EntryOutcome::failed], new_files + replaced_files);
    for (const auto& [name, report] : reports_)
        if (report.outcome == EntryOutcome::failed)
            EXPECT_EQ(report.failed_step, MergeStep::flushing_main) << name;
    expect_merge_order(Record(recording().events()));
}

}  // namespace
