// The order in which the engine makes its changes durable, checked from the
// calls it makes through durable_calls(): a set of its own records each call
// and passes it on to the real one, and can make flushes fail. A power cut at
// any moment between two recorded calls leaves nothing reported that is not
// on the disk, and no name holding less than a whole file. Built into both
// builds: natively and for Windows, under Wine.
#include "merge/engine/durable_calls.h"
#include "merge/engine/merge.h"
#include "merge/engine/undo.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One durable call: what it did, to which entry, where; `end` for the
// moment a call returned, and its start otherwise.
struct Event {
    std::string what;
    std::string name;
    std::string where;
    uint64_t file = 0;      // a staged copy's source, by its file number
    bool new_file = false;  // a staged copy this run wrote, not a second name
};

const std::error_code injected = std::make_error_code(std::errc::io_error);

// The error with which a second name that finds a link, or another file, at
// the name it looked at is refused: the platform's own (on Windows
// ERROR_STOPPED_ON_SYMLINK, which not every header names).
std::error_code link_found_swapped()
{
#ifdef _WIN32
    return system_error(681);
#else
    return system_error(ELOOP);
#endif
}

// Last-write times a year apart, in whole seconds: an older file, a newer
// one, and another run's newer still.
fs::file_time_type years_ago(int years)
{
    static const auto now = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now());
    return now - years * std::chrono::hours(24 * 366);
}
const fs::file_time_type older_time = years_ago(3);
const fs::file_time_type newer_time = years_ago(2);
const fs::file_time_type another_runs_time = years_ago(1);

void put(const fs::path& path, const std::string& content, fs::file_time_type modified)
{
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, modified);
}

std::string content_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The engine's durable calls, each recorded and passed on to the real one.
class RecordingCalls : public DurableCalls {
public:
    size_t add(Event event)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        return events_.size() - 1;
    }

    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    void forget_events()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        journal_files_.clear();
    }

    // How many of the next flushes of copies (of a copy, or of a file system
    // on behalf of copies) fail, and of the main directory's entries.
    std::atomic<int> failing_copy_flushes{0};
    std::atomic<int> failing_main_flushes{0};
    Text main_directory;

    // A main file that another run replaces just as this one gives it a
    // second name in the backup, once: that second name finds the swap.
    void replace_before_keeping(const Text& name)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        replaced_before_kept_ = name;
    }

    // A main file that another run replaces with an older file of its own,
    // once, just after this run kept it in the backup: the name still wants
    // the newer copy, and the file to keep is the one standing there now.
    void replace_after_keeping(const Text& name)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        replaced_after_kept_ = name;
    }

    Result<StagedCopy> stage_copy(const Directory& from, const Text& name, const Directory& work,
                                  const Text& temporary, const Reader* reader, const RoomForCopy& room) override
    {
        Result<StagedCopy> copy = DurableCalls::stage_copy(from, name, work, temporary, reader, room);
        if (copy)
            add({"staged", name, from.path(), copy->source().identity.file, copy->is_new_file()});
        return copy;
    }

    Result<StagedCopy> stage_link(const Directory& from, const Text& name, const Directory& work,
                                  const Text& temporary) override
    {
        Result<StagedCopy> copy = DurableCalls::stage_link(from, name, work, temporary);
        if (copy)
            add({"staged", name, from.path(), copy->source().identity.file, copy->is_new_file()});
        return copy;
    }

    Status flush_copy(const StagedCopy& copy) override
    {
        const uint64_t file = copy.source().identity.file;
        add({"flush-copy", {}, {}, file});
        if (fails(failing_copy_flushes))
            return injected;
        const Status flushed = DurableCalls::flush_copy(copy);
        add({"flushed-copy", {}, {}, file});
        return flushed;
    }

    Status flush_file_system(const Directory& directory) override
    {
        add({"flush-fs", {}, directory.path()});
        // The work directory's file system is flushed on behalf of its copies.
        if (directory.path().find(".qex-staging") != Text::npos && fails(failing_copy_flushes))
            return injected;
        const Status flushed = DurableCalls::flush_file_system(directory);
        add({"flushed-fs", {}, directory.path()});
        return flushed;
    }

    Status flush_file(const Directory& directory, const Text& name) override
    {
        add({"flush-file", name, directory.path()});
        const Status flushed = DurableCalls::flush_file(directory, name);
        add({"flushed-file", name, directory.path()});
        return flushed;
    }

    Status flush_directory(const Directory& directory) override
    {
        add({"flush-dir", {}, directory.path()});
        if (directory.path() == main_directory && fails(failing_main_flushes))
            return injected;
        const Status flushed = DurableCalls::flush_directory(directory);
        add({"flushed-dir", {}, directory.path()});
        return flushed;
    }

    CopyResult place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                          const CopyFitting* fitting) override
    {
        const uint64_t file = copy.source().identity.file;
        add({"place", name, to.path(), file});
        const CopyResult placed = DurableCalls::place_copy(copy, to, name, replace, fitting);
        if (placed == CopyOutcome::copied)
            add({"placed", name, to.path(), file});
        return placed;
    }

    Result<HeldFile> link_file(const Directory& from, const Text& name, const Directory& to,
                               const Text& link) override
    {
        if (from.path() == main_directory && to.path().find(".qex-staging") == Text::npos &&
            replaces_before_keeping(name)) {
            const fs::path other_copy = fs::path(from.path()) / "another run's copy";
            put(other_copy, "another run's", another_runs_time);
            fs::rename(other_copy, fs::path(from.path()) / name);
            return link_found_swapped();  // as the link finds the name swapped between its look and the link
        }
        Result<HeldFile> linked = DurableCalls::link_file(from, name, to, link);
        if (linked)
            add({"linked", name, to.path()});
        if (linked && from.path() == main_directory && to.path().find(".qex-staging") == Text::npos &&
            replaces_after_keeping(name)) {
            const fs::path other_copy = fs::path(from.path()) / "another run's copy";
            put(other_copy, "another run's older", older_time);
            fs::rename(other_copy, fs::path(from.path()) / name);
        }
        return linked;
    }

    Status remove_file(const Directory& directory, const Text& name) override
    {
        const Status removed = DurableCalls::remove_file(directory, name);
        if (removed)
            add({"removed", name, directory.path()});
        return removed;
    }

    Status create(AppendOnlyFile& file, const Directory& directory, const Text& name) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            journal_files_[&file] = name;
        }
        return DurableCalls::create(file, directory, name);
    }

    Status append(AppendOnlyFile& file, const Text& text) override
    {
        const Status appended = DurableCalls::append(file, text);
        if (appended)
            add({"appended", text, file_name(file)});
        return appended;
    }

    Status flush(AppendOnlyFile& file) override
    {
        add({"flush-append", {}, file_name(file)});
        const Status flushed = DurableCalls::flush(file);
        add({"flushed-append", {}, file_name(file)});
        return flushed;
    }

private:
    static bool fails(std::atomic<int>& count)
    {
        for (int left = count.load(); left > 0;)
            if (count.compare_exchange_weak(left, left - 1))
                return true;
        return false;
    }

    Text file_name(const AppendOnlyFile& file) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = journal_files_.find(&file);
        return found == journal_files_.end() ? Text{} : found->second;
    }

    bool replaces_before_keeping(const Text& name) { return once_for(name, replaced_before_kept_); }
    bool replaces_after_keeping(const Text& name) { return once_for(name, replaced_after_kept_); }

    bool once_for(const Text& name, Text& chosen)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (name.empty() || name != chosen)
            return false;
        chosen.clear();
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::map<const AppendOnlyFile*, Text> journal_files_;
    Text replaced_before_kept_;
    Text replaced_after_kept_;
};

constexpr int new_files = 700, replaced_files = 500, kept_files = 100;  // two batches and more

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
    // file system's where the platform flushes a whole file system.
    bool copy_flushed_between(uint64_t file, size_t staged, size_t before) const
    {
        const bool whole_file_system = platform_facts().flushes_a_file_system;
        for (size_t i = staged + 1; i < before; ++i) {
            const Event& start = events_[i];
            const bool covers = (start.what == "flush-copy" && start.file == file) ||
                                (start.what == "flush-fs" && whole_file_system);
            if (!covers)
                continue;
            const Text ended = start.what == "flush-copy" ? "flushed-copy" : "flushed-fs";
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
        const size_t start = first(after + 1, [&](const Event& e) { return e.what == "flush-dir" && e.where == directory; });
        const size_t done = first(start, [&](const Event& e) { return e.what == "flushed-dir" && e.where == directory; });
        return done < before;
    }

    // Whether the file `name` of `directory` was put on the disk, by itself
    // or with its file system where the platform flushes a whole one, start
    // to end, between two moments.
    bool file_flushed_between(const Text& name, const Text& directory, size_t after, size_t before) const
    {
        const bool whole_file_system = platform_facts().flushes_a_file_system;
        const size_t start = first(after + 1, [&](const Event& e) {
            return (e.what == "flush-file" && e.name == name && e.where == directory) ||
                   (e.what == "flush-fs" && e.where == directory && whole_file_system);
        });
        if (start == end())
            return false;
        const Text ended = events_[start].what == "flush-file" ? "flushed-file" : "flushed-fs";
        const size_t done = first(start, [&](const Event& e) {
            return e.what == ended && e.name == events_[start].name && e.where == directory;
        });
        return done < before;
    }

    // Whether a text naming `name` was appended to the file `file`, and then
    // flushed, all before `before`.
    bool written_down_before(const Text& file, const Text& line_start, size_t before) const
    {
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

class DurableOrder : public ScratchFiles {
protected:
    DurableOrder()
    {
        fs::create_directories(main_);
        fs::create_directories(secondary_);
        for (int i = 0; i < new_files; ++i)
            put(in_secondary(name_of('n', i)), "new file " + std::to_string(i), newer_time);
        for (int i = 0; i < replaced_files; ++i) {
            put(in_main(name_of('r', i)), "older", older_time);
            put(in_secondary(name_of('r', i)), "newer file " + std::to_string(i), newer_time);
        }
        for (int i = 0; i < kept_files; ++i) {
            put(in_main(name_of('k', i)), "newer in main", newer_time);
            put(in_secondary(name_of('k', i)), "older", older_time);
        }
        calls_.main_directory = main_;
    }

    fs::path in_main(const Text& name) const { return fs::path(main_) / name; }
    fs::path in_secondary(const Text& name) const { return fs::path(secondary_) / name; }

    MergeResult merge(const Text& backup = {}, std::function<bool()> stop = {})
    {
        MergeObserver observer;
        observer.on_entry = [&](const EntryReport& report) {
            calls_.add({"reported", report.name, outcome_word(report.outcome)});
            reports_[report.name] = report;
        };
        observer.stop_requested = std::move(stop);
        return merge_directories({main_, secondary_, false, backup}, observer);
    }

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
        for (const auto& entry : reports_) {
            const Text& name = entry.first;  // taken by the lambdas below: C++17 lambdas take no structured binding
            const auto& report = entry.second;
            if (report.outcome == EntryOutcome::failed && report.failed_step == MergeStep::flushing_main)
                changed.insert(name);
            if (report.outcome != EntryOutcome::copied_new && report.outcome != EntryOutcome::replaced_older)
                continue;
            changed.insert(name);
            const size_t reported = record.first([&](const Event& e) { return e.what == "reported" && e.name == name; });
            const size_t placed = record.placed(name, main_);
            ASSERT_LT(placed, reported) << name;
            const size_t staged = record.first([&](const Event& e) { return e.what == "staged" && e.name == name; });
            const size_t place = record.first(staged, [&](const Event& e) { return e.what == "place" && e.name == name; });
            ASSERT_LT(staged, place) << name;
            EXPECT_TRUE(record.copy_flushed_between(record[staged].file, staged, place)) << name;
            EXPECT_TRUE(record.directory_flushed_between(main_, placed, reported)) << name;
        }
        EXPECT_EQ(placed_names, changed);
    }

    // The names whose latest line in a backup's journal is a change (added
    // or replaced), not one taken back.
    static std::set<Text> standing_changes(const Text& backup)
    {
        std::ifstream journal(fs::path(backup) / "journal", std::ios::binary);
        std::map<std::string, std::string> latest;
        for (std::string line; std::getline(journal, line);) {
            const size_t tab = line.find('\t');
            const std::string word = line.substr(0, tab);
            if (word == "added" || word == "replaced" || word == "unchanged")
                latest[line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)] = word;
        }
        std::set<Text> standing;
        for (const auto& [name, word] : latest)
            if (word != "unchanged")
                standing.insert(name);
        return standing;
    }

    const Text main_ = path("main");
    const Text secondary_ = path("secondary");
    const Text backup_ = path("backup");
    std::map<Text, EntryReport> reports_;
    RecordingCalls calls_;
    InstalledDurableCalls installed_{calls_};  // until the test ends, before calls_ goes
};

TEST_F(DurableOrder, AMergeFlushesEachCopyBeforeItsNameAndEachNameBeforeItIsReported)
{
    const MergeResult result = merge();
    EXPECT_EQ(result.end, MergeEnd::merged);
    EXPECT_EQ(result.report[EntryOutcome::copied_new], new_files);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], replaced_files);
    expect_merge_order(Record(calls_.events()));
}

TEST_F(DurableOrder, WithABackupEachChangeIsWrittenDownAndEachOlderFileKeptOnTheDiskBeforeItIsMade)
{
    const MergeResult result = merge(backup_);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], replaced_files);
    const Record record(calls_.events());
    expect_merge_order(record);
    for (const auto& entry : reports_) {
        const Text& name = entry.first;
        const auto& report = entry.second;
        const size_t place = record.first([&](const Event& e) { return e.what == "place" && e.name == name; });
        if (report.outcome == EntryOutcome::copied_new) {
            EXPECT_TRUE(record.written_down_before("journal", "added\t" + name, place)) << name;
        } else if (report.outcome == EntryOutcome::replaced_older) {
            EXPECT_TRUE(record.written_down_before("journal", "replaced\t" + name, place)) << name;
            EXPECT_TRUE(record.written_down_before("journal", "kept\t" + name, place)) << name;
            const size_t kept =
                record.first([&](const Event& e) { return e.what == "linked" && e.name == name && e.where == backup_; });
            ASSERT_LT(kept, place) << name;
            EXPECT_TRUE(record.file_flushed_between(name, backup_, kept, place)) << name;
            EXPECT_TRUE(record.directory_flushed_between(backup_, kept, place)) << name;
        }
    }
}

TEST_F(DurableOrder, AnUndoFlushesWhatItGivesBackBeforeItsNameAndEachNameBeforeItIsReported)
{
    ASSERT_EQ(merge(backup_).end, MergeEnd::merged);
    calls_.forget_events();

    std::map<Text, UndoEntryReport> undone;
    UndoObserver observer;
    observer.on_entry = [&](const UndoEntryReport& report) {
        calls_.add({"reported", report.name, {}});
        undone[report.name] = report;
    };
    UndoRequest request;
    request.backup_directory = backup_;
    const UndoResult result = undo_merge(request, observer);
    ASSERT_EQ(result.end, UndoEnd::undone) << result.error;
    EXPECT_EQ(result.report[UndoOutcome::restored], replaced_files);
    EXPECT_EQ(result.report[UndoOutcome::removed], new_files);

    const Record record(calls_.events());
    for (const auto& entry : undone) {
        const Text& name = entry.first;
        const auto& report = entry.second;
        const size_t reported = record.first([&](const Event& e) { return e.what == "reported" && e.name == name; });
        size_t changed = record.end();
        if (report.outcome == UndoOutcome::restored) {
            const size_t staged = record.first([&](const Event& e) { return e.what == "staged" && e.name == name; });
            const size_t place = record.first(staged, [&](const Event& e) { return e.what == "place" && e.name == name; });
            ASSERT_LT(staged, place) << name;
            // A second name of a kept file is that file, flushed when it was kept.
            if (record[staged].new_file)
                EXPECT_TRUE(record.copy_flushed_between(record[staged].file, staged, place)) << name;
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
    // Several batches: the stop comes as the first is reported, while the
    // second takes its names, and those after it take none.
    constexpr int more_files = 1000;
    for (int i = new_files; i < new_files + more_files; ++i)
        put(in_secondary(name_of('n', i)), "new file " + std::to_string(i), newer_time);
    int reported = 0;
    MergeObserver observer;
    observer.on_entry = [&](const EntryReport& report) {
        calls_.add({"reported", report.name, outcome_word(report.outcome)});
        reports_[report.name] = report;
        ++reported;
    };
    observer.stop_requested = [&] { return reported > 0; };
    const MergeResult result = merge_directories({main_, secondary_, false, {}}, observer);
    EXPECT_EQ(result.end, MergeEnd::stopped);
    EXPECT_GT(reported, 0);
    EXPECT_LT(reported, new_files + more_files + replaced_files + kept_files);
    expect_merge_order(Record(calls_.events()));
    // What was not placed is as it was, and no copy is left in the work directory.
    for (int i = 0; i < replaced_files; ++i) {
        const Text name = name_of('r', i);
        EXPECT_EQ(content_of(in_main(name)), reports_.count(name) ? "newer file " + std::to_string(i) : "older")
            << name;
    }
    const fs::path work = in_main(".qex-staging");
    EXPECT_FALSE(fs::exists(work) && !fs::is_empty(work));
}

// With a backup, a stop part-way takes back in the journal every change it
// wrote down but did not make: what the journal still says was changed is
// what was reported changed, so an undo never takes a later run's file for
// this merge's.
TEST_F(DurableOrder, AStopPartWayTakesBackWhatItWroteDownButDidNotMake)
{
    for (int i = new_files; i < new_files + 1000; ++i)
        put(in_secondary(name_of('n', i)), "new file " + std::to_string(i), newer_time);
    const MergeResult result = merge(backup_, [&] { return !reports_.empty(); });
    EXPECT_EQ(result.end, MergeEnd::stopped);
    std::set<Text> changed;
    for (const auto& [name, report] : reports_)
        if (report.outcome == EntryOutcome::copied_new || report.outcome == EntryOutcome::replaced_older)
            changed.insert(name);
    EXPECT_LT(changed.size(), static_cast<size_t>(new_files + 1000 + replaced_files));
    EXPECT_EQ(standing_changes(backup_), changed);
}

// Another run replaces a main file between this run's look at it and the
// second name that keeps it in the backup: nothing is failed for that; the
// name is weighed again in its turn, against what stands there then.
TEST_F(DurableOrder, AFileReplacedByAnotherRunBeforeItIsKeptIsWeighedAgainInItsTurn)
{
    const Text name = name_of('r', 0);
    calls_.replace_before_keeping(name);
    const MergeResult result = merge(backup_);
    EXPECT_EQ(result.report[EntryOutcome::failed], 0);
    EXPECT_EQ(reports_[name].outcome, EntryOutcome::kept_existing);
    EXPECT_EQ(content_of(in_main(name)), "another run's");
    EXPECT_EQ(standing_changes(backup_).count(name), 0u);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], replaced_files - 1);
}

// Another run replaces a main file with an older one after this run kept
// it: in its turn the file standing there is kept in place of the one kept
// before, on the disk before it is replaced, and an undo gives it back.
TEST_F(DurableOrder, AFileReplacedByAnotherRunAfterItIsKeptIsKeptAgainInItsTurn)
{
    const Text name = name_of('r', 0);
    calls_.replace_after_keeping(name);
    const MergeResult result = merge(backup_);
    EXPECT_EQ(result.report[EntryOutcome::failed], 0);
    EXPECT_EQ(reports_[name].outcome, EntryOutcome::replaced_older);
    EXPECT_EQ(content_of(in_main(name)), "newer file 0");
    EXPECT_EQ(content_of(fs::path(backup_) / name), "another run's older");
    const Record record(calls_.events());
    const size_t place = record.placed(name, main_);
    size_t kept_again = record.end();
    for (size_t i = 0; i < place; ++i)
        if (record[i].what == "linked" && record[i].name == name && record[i].where == backup_)
            kept_again = i;
    ASSERT_LT(kept_again, place);
    EXPECT_TRUE(record.file_flushed_between(name, backup_, kept_again, place));
    EXPECT_TRUE(record.directory_flushed_between(backup_, kept_again, place));

    UndoRequest request;
    request.backup_directory = backup_;
    ASSERT_EQ(undo_merge(request, {}).end, UndoEnd::undone);
    EXPECT_EQ(content_of(in_main(name)), "another run's older");
}

TEST_F(DurableOrder, CopiesThatCouldNotBeFlushedTakeNoName)
{
    calls_.failing_copy_flushes = 1;  // the first batch's copies
    const MergeResult result = merge();
    const Record record(calls_.events());
    int not_flushed = 0;
    for (const auto& [name, report] : reports_) {
        if (report.outcome != EntryOutcome::failed)
            continue;
        ++not_flushed;
        EXPECT_EQ(report.failed_step, MergeStep::flushing) << name;
        EXPECT_EQ(report.error, injected) << name;
        EXPECT_EQ(record.placed(name, main_), record.end()) << name;
    }
    EXPECT_GT(not_flushed, 0);
    EXPECT_GT(result.report[EntryOutcome::copied_new], 0);  // the batches after it
    expect_merge_order(record);
}

TEST_F(DurableOrder, NamesThatCouldNotBeFlushedAreReportedAsFailures)
{
    calls_.failing_main_flushes = 1000;
    const MergeResult result = merge();
    EXPECT_EQ(result.report[EntryOutcome::copied_new], 0);
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], 0);
    EXPECT_EQ(result.report[EntryOutcome::failed], new_files + replaced_files);
    for (const auto& [name, report] : reports_)
        if (report.outcome == EntryOutcome::failed)
            EXPECT_EQ(report.failed_step, MergeStep::flushing_main) << name;
    expect_merge_order(Record(calls_.events()));
}

}  // namespace
