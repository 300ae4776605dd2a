// A run that merges several secondary directories at once: whose file of a
// name is weighed against main's, the checks that keep the directories
// apart, and the rule that a run changes a name once, which an undo relies
// on. Built into both builds: natively and for Windows, under Wine.
#include "merge/engine/backup.h"
#include "merge/engine/journal.h"
#include "merge/engine/merge.h"
#include "merge/engine/undo.h"
#include "merge/text/characters.h"

#include "expected_texts.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const places[] = {"main", "s1", "s2", "s3"};

// Whole seconds, hours apart, long ago.
fs::file_time_type at_hour(int hour)
{
    static const auto base = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                             std::chrono::hours(24 * 366 * 3);
    return base + std::chrono::hours(hour);
}

class SeveralSecondaries : public ScratchFiles {
protected:
    SeveralSecondaries()
    {
        for (const char* place : places)
            fs::create_directories(path(place));
    }

    // A file `name` in `place` holding the place's name, last written at `hour`.
    void put(const Text& place, const Text& name, int hour)
    {
        write(place + "/" + name, place);
        set_last_write(place + "/" + name, at_hour(hour));
    }

    MergeRequest request(const Text& backup = {}) const
    {
        MergeRequest request{path("main"), path("s1"), false, backup};
        request.further_secondary_directories = {path("s2"), path("s3")};
        return request;
    }

    MergeResult merge(const MergeRequest& request)
    {
        MergeObserver observer;
        observer.confirm = [this] { return ++asked_, true; };
        observer.on_entry = [this](const EntryReport& report) {
            reports_[report.name] = report;
            ++times_reported_[report.name];
        };
        return merge_directories(request, observer);
    }

    // Every file of main: its content and last-write time.
    std::map<Text, std::pair<std::string, fs::file_time_type>> main_files() const
    {
        std::map<Text, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::directory_iterator(root_ / "main"))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = {read("main/" + entry.path().filename().string()),
                                                           entry.last_write_time()};
        return files;
    }

    // Whether every name was reported once, in the run that reported `names`.
    void expect_each_reported_once(size_t names) const
    {
        EXPECT_EQ(times_reported_.size(), names);
        for (const auto& [name, times] : times_reported_)
            EXPECT_EQ(times, 1) << name;
    }

    int asked_ = 0;
    std::map<Text, EntryReport> reports_;
    std::map<Text, int> times_reported_;
};

constexpr int absent = -1, a_directory = -2;

// For each name, its hour in main and in each secondary directory (absent,
// or a directory), and what the run must make of it.
struct Decision {
    const char* what;
    int hours[4];          // main, s1, s2, s3
    const char* holds;     // whose file main holds afterwards
    EntryOutcome outcome;
    size_t secondary;      // the directory whose file was weighed
};

const Decision decisions[] = {
    {"the newest of all replaces an older main file", {0, 1, 3, 2}, "s2", EntryOutcome::replaced_older, 1},
    {"the newest of all is copied where main lacks the name", {absent, 1, 2, 3}, "s3", EntryOutcome::copied_new, 2},
    {"of equally new files the first named wins", {0, absent, 2, 2}, "s2", EntryOutcome::replaced_older, 1},
    {"of equally new files the first named wins, wherever", {absent, 2, 1, 2}, "s1", EntryOutcome::copied_new, 0},
    {"main newer than all keeps its file", {5, 1, 3, 4}, "main", EntryOutcome::kept_existing, 2},
    {"main as new as the newest keeps its file", {4, 4, 2, 4}, "main", EntryOutcome::kept_existing, 0},
    {"a name in the second directory only", {absent, absent, 1, absent}, "s2", EntryOutcome::copied_new, 1},
    {"a name in the last directory only, newer than main's", {0, absent, absent, 1}, "s3",
     EntryOutcome::replaced_older, 2},
    {"a name in the first directory only, older than main's", {2, 1, absent, absent}, "main",
     EntryOutcome::kept_existing, 0},
    {"a directory of the name in a later secondary is no file of it", {absent, 1, a_directory, absent}, "s1",
     EntryOutcome::copied_new, 0},
    {"a directory of the name in an earlier secondary is no file of it", {absent, a_directory, 1, 0}, "s2",
     EntryOutcome::copied_new, 1},
};

TEST_F(SeveralSecondaries, TheNewestFileOfANameIsWeighedAgainstMainsAndTheFirstNamedOfEquals)
{
    std::map<Text, const Decision*> expected;
    for (const Decision& decision : decisions) {
        const Text name = Text(38, 'n') + static_cast<char>('a' + expected.size() / 26) +
                          static_cast<char>('a' + expected.size() % 26);
        expected[name] = &decision;
        for (size_t place = 0; place < 4; ++place) {
            if (decision.hours[place] == a_directory)
                fs::create_directories(path(Text(places[place]) + "/" + name));
            else if (decision.hours[place] != absent)
                put(places[place], name, decision.hours[place]);
        }
    }
    const MergeResult result = merge(request());
    ASSERT_EQ(result.end, MergeEnd::merged) << result.problem;
    EXPECT_EQ(asked_, 1);
    const auto after = main_files();
    int32_t copied[3] = {}, replaced[3] = {};
    for (const auto& [name, decision] : expected) {
        SCOPED_TRACE(decision->what);
        ASSERT_EQ(reports_.count(name), 1u);
        EXPECT_EQ(reports_[name].outcome, decision->outcome);
        EXPECT_EQ(reports_[name].secondary, decision->secondary);
        ASSERT_EQ(after.count(name), 1u);
        EXPECT_EQ(after.at(name).first, decision->holds);
        const size_t holder = static_cast<size_t>(std::find_if(std::begin(places), std::end(places), [&](const char* p) {
                                                      return decision->holds == Text(p);
                                                  }) - std::begin(places));
        EXPECT_EQ(after.at(name).second, at_hour(decision->hours[holder]));
        copied[decision->secondary] += decision->outcome == EntryOutcome::copied_new;
        replaced[decision->secondary] += decision->outcome == EntryOutcome::replaced_older;
    }
    // One report per name, however many directories hold it.
    expect_each_reported_once(expected.size());
    ASSERT_EQ(result.secondary_shares.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.secondary_shares[i].directory, path(places[i + 1]));
        EXPECT_EQ(result.secondary_shares[i].copied_new, copied[i]) << i;
        EXPECT_EQ(result.secondary_shares[i].replaced_older, replaced[i]) << i;
    }
    EXPECT_EQ(result.ignored_directories, 2);
    // The run decided what a dry run foresaw, and a second run finds nothing newer.
    const MergeResult again = merge(request());
    EXPECT_EQ(again.report[EntryOutcome::copied_new] + again.report[EntryOutcome::replaced_older], 0);
}

// A name that several directories hold is changed once, from the newest
// file: the journal writes one change of it, the backup keeps main's own
// file, and the undo gives main back as it was before the whole run. On
// Windows two names that differ in case are one name.
TEST_F(SeveralSecondaries, ARunChangesANameOnceAndItsUndoGivesMainBack)
{
    const Text everywhere(40, 'e'), twice(40, 't'), new_twice(40, 'w');
    for (int place = 0; place < 4; ++place)
        put(places[place], everywhere, place == 2 ? 9 : place);
    put("main", twice, 0);
    put("s1", twice, 2);
    put("s3", twice, 3);
    put("s2", new_twice, 1);
    put("s3", new_twice, 2);
    // The same name in another case, newest in a later directory.
    const Text lower = Text(39, 'c') + "x", upper = Text(39, 'C') + "X";
    put("main", lower, 0);
    put("s1", lower, 1);
    put("s2", upper, 2);
    const auto before = main_files();

    const MergeResult result = merge(request(path("backup")));
    ASSERT_EQ(result.end, MergeEnd::merged) << result.problem;
    EXPECT_EQ(result.report[EntryOutcome::failed], 0);
    EXPECT_EQ(read("main/" + everywhere), "s2");
    EXPECT_EQ(read("main/" + twice), "s3");
    EXPECT_EQ(read("main/" + new_twice), "s3");
#ifdef _WIN32
    const bool one_name = true;
#else
    const bool one_name = false;
#endif
    EXPECT_EQ(read("main/" + lower), one_name ? "s2" : "s1");
    EXPECT_EQ(result.report[EntryOutcome::replaced_older], 3);
    EXPECT_EQ(result.report[EntryOutcome::copied_new], one_name ? 1 : 2);
    expect_each_reported_once(one_name ? 4 : 5);

    // One line of a change per name, none taken back; each kept file is main's own.
    const Result<Directory> backup = open_directory(path("backup"));
    ASSERT_TRUE(backup);
    const Checked<Journal> journal = read_journal(*backup);
    ASSERT_TRUE(journal) << journal.error().text;
    ASSERT_EQ(journal->secondary_directories.size(), 3u);
    std::map<Text, int> changes;
    for (const JournalEntry& entry : journal->entries) {
        EXPECT_NE(entry.change, JournalChange::unchanged) << entry.name;
        if (entry.change != JournalChange::kept)
            ++changes[entry.name];
    }
    for (const auto& [name, count] : changes)
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(changes.size(), one_name ? 4u : 5u);
    for (const Text& name : {everywhere, twice, lower})
        EXPECT_EQ(read("backup/" + name), "main") << name;

    UndoRequest undo;
    undo.backup_directory = path("backup");
    const UndoResult undone = undo_merge(undo);
    ASSERT_EQ(undone.end, UndoEnd::undone) << undone.error;
    EXPECT_EQ(undone.report.looks(), 0);
    EXPECT_EQ(main_files(), before);
}

// The backup refuses to keep a second file of a name the run kept one of
// already: that file is main's own, which an undo gives back. Only the file
// that the same change kept, of a main file another run has replaced since,
// makes way.
TEST_F(SeveralSecondaries, AKeptFileOfTheRunIsNeverRemovedByIt)
{
    const Text name(40, 'k');
    put("main", name, 0);
    std::vector<Directory> secondaries;
    secondaries.push_back(directory("s1"));
    const Directory main = directory("main");
    MergeBackup backup;
    ASSERT_TRUE(backup.start(path("backup"), main, secondaries));
    const FileIdentity merged{1, 2, 3};
    const Result<KeptFile> first = backup.keep_replaced(name, main, merged);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(backup.flush());

    write("main/another", "another run's");  // another run's file takes the name
    fs::rename(path("main/another"), path("main/" + name));
    const Result<KeptFile> second = backup.keep_replaced(name, main, merged);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), name_changed_already());
    EXPECT_EQ(read("backup/" + name), "main");
    ASSERT_TRUE(backup.flush());
    const Result<Directory> opened = open_directory(path("backup"));
    ASSERT_TRUE(opened);
    Checked<Journal> journal = read_journal(*opened);
    ASSERT_TRUE(journal) << journal.error().text;
    ASSERT_EQ(journal->entries.size(), 2u);  // the first change and its kept file, nothing more
    EXPECT_EQ(journal->entries[0].change, JournalChange::replaced);
    EXPECT_EQ(journal->entries[1].change, JournalChange::kept);

    // The same change, kept again in its turn: what it kept before makes way.
    const Result<KeptFile> again = backup.keep_replaced(name, main, merged, &*first);
    ASSERT_TRUE(again) << again.error().message();
    const Result<std::optional<FileIdentity>> now = identity_of(main, name);
    ASSERT_TRUE(now && *now);
    EXPECT_EQ(again->original.identity, **now);
    EXPECT_EQ(read("backup/" + name), "another run's");
}

// Each secondary directory is checked as the only one is, and kept apart
// from the others: one given twice, or one inside another, stops the run
// before the question, and nothing is written.
TEST_F(SeveralSecondaries, DirectoriesThatAreOneOrOneInsideAnotherStopTheRunBeforeTheQuestion)
{
    put("s1", Text(40, 'n'), 1);
    fs::create_directories(path("s1/inner"));
    put("s1/inner", Text(40, 'i'), 1);
    struct Case {
        std::vector<Text> further;
        MergeEnd end;
        Text says;
    };
    const Text twice = expected::platform_text(u8"同一个次区目录给了两次,不合并: ");
    const Text inside = expected::platform_text(u8"一个次区目录在另一个次区目录里,不合并: ");
    const Case cases[] = {
        {{path("s2"), path("s1")}, MergeEnd::directory_unusable, twice},
        {{path("s1") + static_cast<char>(fs::path::preferred_separator)}, MergeEnd::directory_unusable, twice},
        {{path("s1/inner")}, MergeEnd::directory_unusable, inside},
        {{path("s2"), path("main")}, MergeEnd::directory_unusable, expected::same_directory},
        {{path("s2"), path("nowhere")}, MergeEnd::secondary_missing, path("nowhere")},  // the one missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.further.back());
        MergeRequest asked{path("main"), path("s1"), false, path("backup")};
        asked.further_secondary_directories = c.further;
        asked_ = 0;
        const MergeResult result = merge(asked);
        EXPECT_EQ(result.end, c.end);
        if (c.end == MergeEnd::secondary_missing)
            EXPECT_EQ(result.missing_directory, c.says);
        else
            EXPECT_EQ(result.problem.substr(0, c.says.size()), c.says) << result.problem;
        EXPECT_EQ(asked_, 0);
        EXPECT_TRUE(fs::is_empty(path("main")));
        EXPECT_FALSE(exists("backup"));
    }
    // The inner directory named first is refused alike.
    MergeRequest inner_first{path("main"), path("s1/inner"), false, {}};
    inner_first.further_secondary_directories = {path("s1")};
    const MergeResult result = merge(inner_first);
    EXPECT_EQ(result.end, MergeEnd::directory_unusable);
    EXPECT_EQ(result.problem.substr(0, inside.size()), inside) << result.problem;
}

}  // namespace
