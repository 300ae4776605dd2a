// The engine's request, observer and result, on real directories.
#include "merge/engine/merge.h"
#include "merge/engine/merge_records.h"
#include "merge/engine/undo.h"

#include "merge/platform/system_error.h"
#include "scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MergeEngine : public testing::Test {
protected:
    MergeEngine()
    {
        fs::create_directory(main_path());
        fs::create_directory(secondary_path());
    }

    Text main_path() const { return root_ + "/main"; }
    Text secondary_path() const { return root_ + "/secondary"; }
    static Text name(char letter) { return Text(40, letter); }

    void put(const Text& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

    // Merges, and gives each entry's report by name.
    std::map<Text, EntryReport> merge(const Text& main, MergeResult& result)
    {
        std::map<Text, EntryReport> reports;
        MergeObserver observer;
        observer.on_entry = [&](const EntryReport& report) { reports[report.name] = report; };
        result = merge_directories({main, secondary_path(), false, {}}, observer);
        return reports;
    }

    // A records' folder at `path`, made, and a new name in the secondary
    // directory for each merge that makes a record there.
    Directory records_folder(const Text& path)
    {
        fs::create_directory(path);
        put(secondary_path() + "/" + name('n'), "new");
        Result<Directory> opened = open_directory(path);
        return opened ? std::move(*opened) : Directory{};
    }

    ScratchRoot scratch_;
    const Text& root_ = scratch_.path();
};

TEST_F(MergeEngine, AFailureNamesItsStepAndTheSystemsError)
{
    put(secondary_path() + "/" + name('d'), "file");
    fs::create_directory(main_path() + "/" + name('d'));
    fs::create_symlink("/etc/hostname", secondary_path() + "/" + name('l'));
    put(secondary_path() + "/" + name('n'), "new");

    MergeResult result;
    std::map<Text, EntryReport> reports = merge(main_path(), result);
    EXPECT_EQ(result.end, MergeEnd::merged);
    EXPECT_EQ(result.report[EntryOutcome::failed], 2);
    EXPECT_EQ(result.report[EntryOutcome::copied_new], 1);

    const EntryReport& directory = reports[name('d')];
    EXPECT_EQ(directory.failed_step, MergeStep::reading_main);
    EXPECT_FALSE(directory.error);  // what stands there, not a failed call
    EXPECT_EQ(directory.reason, merge_texts::directory_in_the_way);

    const EntryReport& link = reports[name('l')];
    EXPECT_EQ(link.failed_step, MergeStep::copying);
    EXPECT_EQ(link.error, std::error_code(ELOOP, std::system_category()));
    EXPECT_EQ(link.reason, merge_texts::secondary_link);
}

// What a merge passes over in silence is counted: files whose names are not
// 40 bytes long and directories, whatever their names' length. What its
// copies take is reckoned in the blocks of their sources, a replacement by
// what it adds to the file it replaces, unless a backup on main's volume
// keeps that file, which then stays: a dry run foresees what the run takes.
TEST_F(MergeEngine, ARunCountsTheNamesItPassesOverAndWhatItsCopiesTake)
{
    const auto blocks_of = [](const Text& path) {
        struct stat status;
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return static_cast<uint64_t>(status.st_blocks) * 512;
    };
    put(secondary_path() + "/" + name('n'), std::string(10000, 'n'));
    put(secondary_path() + "/" + name('m'), "m");
    put(secondary_path() + "/" + name('r'), std::string(20000, 'r'));
    put(main_path() + "/" + name('r'), "older");
    const timespec older[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (main_path() + "/" + name('r')).c_str(), older, 0), 0);
    put(secondary_path() + "/" + Text(39, 's'), "short");
    put(secondary_path() + "/" + Text(41, 'l'), "long");
    fs::create_directory(secondary_path() + "/" + name('D'));
    fs::create_directory(secondary_path() + "/other");
    const uint64_t new_bytes =
        blocks_of(secondary_path() + "/" + name('n')) + blocks_of(secondary_path() + "/" + name('m'));
    const uint64_t source = blocks_of(secondary_path() + "/" + name('r'));
    const uint64_t growth = source - blocks_of(main_path() + "/" + name('r'));
    ASSERT_GT(growth, 0u);

    struct Case {
        bool dry_run;
        bool backup;
        uint64_t growth_bytes, files_added;
    };
    for (const Case& c : {Case{true, false, growth, 2}, Case{true, true, source, 3}, Case{false, true, source, 3}}) {
        const MergeResult result =
            merge_directories({main_path(), secondary_path(), c.dry_run, c.backup ? root_ + "/backup" : Text{}});
        EXPECT_EQ(result.end, MergeEnd::merged);
        EXPECT_EQ(result.report[EntryOutcome::copied_new] + result.report[EntryOutcome::replaced_older], 3);
        EXPECT_EQ(result.ignored_names, 4);
        EXPECT_EQ(result.ignored_directories, 2);
        const MergeNeeds& needs = result.needs;
        EXPECT_EQ(needs.new_files, 2u);
        EXPECT_EQ(needs.new_bytes, new_bytes);
        EXPECT_EQ(needs.replacements, 1u);
        EXPECT_EQ(needs.growth_bytes, c.growth_bytes) << c.backup;
        EXPECT_EQ(needs.files_added, c.files_added) << c.backup;
        EXPECT_EQ(needs.unmeasured, 0u);
        EXPECT_FALSE(needs.room_error);
        EXPECT_GT(needs.bytes_available, 0u);
    }
}

// A directory that is there but opens as none, or one directory given twice,
// stops the run before the question: it never reads as an empty directory.
TEST_F(MergeEngine, ADirectoryThatCannotBeMergedStopsTheRunBeforeTheQuestion)
{
    put(secondary_path() + "/" + name('n'), "new");
    put(root_ + "/file", "not a directory");
    fs::create_directory_symlink(main_path(), root_ + "/main again");
    struct Case {
        Text main, secondary;
        std::string says;
    };
    for (const Case& c : {Case{root_ + "/file", secondary_path(), "主区目录打不开(" + error_text(system_error(ENOTDIR))},
                          Case{main_path(), root_ + "/file", "次区目录打不开(" + error_text(system_error(ENOTDIR))},
                          Case{main_path(), root_ + "/main again", "主区目录和次区目录是同一个目录"},
                          Case{main_path() + "/", main_path(), "主区目录和次区目录是同一个目录"}}) {
        bool asked = false;
        MergeObserver observer;
        observer.confirm = [&] { return asked = true; };
        const MergeResult result = merge_directories({c.main, c.secondary, false, {}}, observer);
        EXPECT_EQ(result.end, MergeEnd::directory_unusable) << c.main << " | " << c.secondary;
        EXPECT_NE(result.problem.find(c.says), Text::npos) << result.problem;
        EXPECT_NE(result.problem.find(c.main == main_path() ? c.secondary : c.main), Text::npos) << result.problem;
        EXPECT_FALSE(asked);
        EXPECT_TRUE(fs::is_empty(main_path()));
    }
}

// A last-write time the calendar cannot give as a time of the years 100 to
// 9999 decides nothing: the pair fails with a reason, and main stays as it
// is. (tmpfs keeps such stamps; ext4 clamps them.)
TEST(MergeStamps, ATimeOutsideTheCalendarFailsThePairInsteadOfDecidingIt)
{
    char pattern[] = "/dev/shm/qex-stamps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const Text root = pattern;
    const Text main = root + "/main", secondary = root + "/secondary";
    fs::create_directory(main);
    fs::create_directory(secondary);
    const auto put_at = [](const Text& path, const char* content, int64_t seconds) {
        std::ofstream(path, std::ios::binary) << content;
        const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    const int64_t ordinary = 1718440200;  // 2024-06-15
    const int64_t year = 31556952;
    int letter = 'a';
    std::vector<std::pair<Text, MergeStep>> expected;
    for (const int64_t odd : {(12110 - 1970) * year, int64_t{1} << 62, -(1970 + 249) * year}) {
        const Text newer_main(40, static_cast<char>(letter++)), odd_main(40, static_cast<char>(letter++));
        put_at(main + "/" + newer_main, "main", ordinary);
        put_at(secondary + "/" + newer_main, "secondary", odd);
        put_at(main + "/" + odd_main, "main", odd);
        put_at(secondary + "/" + odd_main, "secondary", ordinary);
        expected.push_back({newer_main, MergeStep::reading_secondary});
        expected.push_back({odd_main, MergeStep::reading_main});
    }
    std::map<Text, EntryReport> reports;
    MergeObserver observer;
    observer.on_entry = [&](const EntryReport& report) { reports[report.name] = report; };
    const MergeResult result = merge_directories({main, secondary, false, {}}, observer);
    EXPECT_EQ(result.end, MergeEnd::merged);
    EXPECT_EQ(result.report[EntryOutcome::failed], 6);
    for (const auto& [name, step] : expected) {
        EXPECT_EQ(reports[name].outcome, EntryOutcome::failed) << name;
        EXPECT_EQ(reports[name].failed_step, step) << name;
        EXPECT_EQ(reports[name].reason, merge_texts::time_out_of_range) << name;
        std::ifstream kept(main + "/" + name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "main") << name;
    }
    fs::remove_all(root);
}

TEST_F(MergeEngine, TheConfirmationComesAfterTheChecksAndBeforeAnyWrite)
{
    put(secondary_path() + "/" + name('n'), "new");
    struct Case {
        Text main;
        bool answer;
        MergeEnd end;
        bool asked;
    };
    for (const Case& c : {Case{root_ + "/nowhere", true, MergeEnd::main_missing, false},
                          Case{main_path(), false, MergeEnd::declined, true},
                          Case{main_path(), true, MergeEnd::merged, true}}) {
        bool asked = false;
        MergeObserver observer;
        observer.confirm = [&] {
            asked = true;
            EXPECT_TRUE(fs::is_empty(main_path()));
            return c.answer;
        };
        const MergeResult result = merge_directories({c.main, secondary_path(), false, {}}, observer);
        EXPECT_EQ(result.end, c.end) << c.main;
        EXPECT_EQ(asked, c.asked) << c.main;
        EXPECT_EQ(fs::exists(main_path() + "/" + name('n')), c.end == MergeEnd::merged) << c.main;
    }
}

// However many threads a merge works on, and another merge into the same
// main directory beside it, every observer call comes on the thread that
// called the engine.
TEST_F(MergeEngine, TheObserverIsCalledOnTheCallingThreadOnly)
{
    for (int i = 0; i < 3000; ++i) {
        Text numbered = std::to_string(i);
        put(secondary_path() + "/" + Text(40 - numbered.size(), 'f') + numbered, "content");
    }
    struct Run {
        std::thread::id caller;
        std::set<std::thread::id> called_on;
        int entries = 0;
        MergeEnd end = MergeEnd::declined;
    };
    const auto merge_on_a_thread = [&](Run& run) {
        run.caller = std::this_thread::get_id();
        const auto note = [&run] { run.called_on.insert(std::this_thread::get_id()); };
        MergeObserver observer;
        observer.confirm = [&] { note(); return true; };
        observer.on_entry = [&](const EntryReport&) { note(), ++run.entries; };
        observer.stop_requested = [&] { note(); return false; };
        observer.on_waiting = [&](const Text&) { note(); };
        observer.on_company = [&](const Text&) { note(); };
        run.end = merge_directories({main_path(), secondary_path(), false, {}}, observer).end;
    };
    Run first, second;
    std::thread one(merge_on_a_thread, std::ref(first)), other(merge_on_a_thread, std::ref(second));
    one.join();
    other.join();
    for (const Run* run : {&first, &second}) {
        EXPECT_EQ(run->end, MergeEnd::merged);
        EXPECT_EQ(run->entries, 3000);
        EXPECT_EQ(run->called_on, std::set<std::thread::id>{run->caller});
    }
}

// Sets a file's last-write time, in seconds since 1970.
void set_time(const Text& path, int64_t seconds)
{
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The survey comes once, after the checks and before the question, and
// counts what the merge then handles: the names that take part, not a
// shorter name or a directory. Files just written all at once (as a copy
// that kept no times leaves them) show the sign; the same files with the
// varied, older times of a directory in use do not.
TEST_F(MergeEngine, TheSurveyCountsWhatTheMergeHandlesAndSeesTimesACopyGave)
{
    for (int i = 0; i < 30; ++i)
        put(secondary_path() + "/" + std::to_string(1000 + i) + Text(36, 'f'), "fresh");
    put(secondary_path() + "/" + Text(39, 's'), "a shorter name");
    fs::create_directory(secondary_path() + "/" + name('D'));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const bool fresh : {true, false}) {
        if (!fresh) {
            int64_t age = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(secondary_path()))
                set_time(entry.path(), now - 400 * 86400 + (age += 86400 * 7 + 3517));
            fs::remove_all(main_path());
            fs::create_directory(main_path());
        }
        std::vector<std::string> calls;
        std::optional<MergeSurvey> survey;
        size_t entries = 0;
        MergeObserver observer;
        observer.on_survey = [&](const MergeSurvey& found) {
            calls.push_back("survey");
            survey = found;
        };
        observer.confirm = [&] {
            calls.push_back("confirm");
            return true;
        };
        observer.on_entry = [&](const EntryReport&) { ++entries; };
        const MergeResult result = merge_directories({main_path(), secondary_path(), false, {}}, observer);
        EXPECT_EQ(result.end, MergeEnd::merged);
        EXPECT_EQ(calls, (std::vector<std::string>{"survey", "confirm"}));
        ASSERT_TRUE(survey && survey->entries) << fresh;
        EXPECT_EQ(*survey->entries, 30u);
        EXPECT_EQ(entries, 30u);
        ASSERT_EQ(survey->secondaries.size(), 1u);
        const SecondarySurvey& looked = survey->secondaries[0];
        EXPECT_FALSE(looked.listing_error);
        EXPECT_EQ(looked.copied_times.has_value(), fresh);
        if (fresh)
            EXPECT_EQ(looked.copied_times->sampled, 30u);
    }

    bool surveyed = false;
    MergeObserver observer;
    observer.on_survey = [&](const MergeSurvey&) { surveyed = true; };
    EXPECT_EQ(merge_directories({root_ + "/nowhere", secondary_path(), false, {}}, observer).end,
              MergeEnd::main_missing);
    EXPECT_FALSE(surveyed);
}

// However many files the secondary holds, the sign reads a few hundred
// times at most.
TEST_F(MergeEngine, TheSurveyReadsABoundedSampleOfTimes)
{
    for (int i = 0; i < 1000; ++i)
        put(secondary_path() + "/" + std::to_string(10000 + i) + Text(35, 'f'), "fresh");
    Result<Directory> secondary = open_directory(secondary_path());
    ASSERT_TRUE(secondary);
    std::vector<Directory> directories;
    directories.push_back(std::move(*secondary));
    const MergeSurvey survey = survey_secondaries(SecondaryDirectories(directories));
    ASSERT_TRUE(survey.entries && survey.secondaries.size() == 1 && survey.secondaries[0].copied_times);
    EXPECT_EQ(*survey.entries, 1000u);
    EXPECT_LE(survey.secondaries[0].copied_times->sampled, copied_time_signs::most_sampled);
    EXPECT_GT(survey.secondaries[0].copied_times->sampled, copied_time_signs::most_sampled / 2);
}

// An undo says, before its question, how many changes it is going to tell
// of: a change undone already (an added name gone) is none of them, one
// changed since the merge is.
TEST_F(MergeEngine, AnUndoToldItsTotalBeforeTheQuestionTellsThatMany)
{
    for (const char letter : {'a', 'b', 'c', 'd'})
        put(secondary_path() + "/" + name(letter), "new");
    const Text backup = root_ + "/backup";
    ASSERT_EQ(merge_directories({main_path(), secondary_path(), false, backup}).end, MergeEnd::merged);
    fs::remove(main_path() + "/" + name('a'));
    put(main_path() + "/" + name('b'), "changed since");

    std::vector<std::string> calls;
    std::optional<uint64_t> total;
    uint64_t told = 0;
    UndoObserver observer;
    observer.on_total = [&](uint64_t entries) {
        calls.push_back("total");
        total = entries;
    };
    observer.confirm = [&](const Text&, size_t) {
        calls.push_back("confirm");
        return true;
    };
    observer.on_entry = [&](const UndoEntryReport&) { ++told; };
    const UndoResult result = undo_merge({backup, false}, observer);
    EXPECT_EQ(result.end, UndoEnd::undone) << result.error;
    EXPECT_EQ(calls, (std::vector<std::string>{"total", "confirm"}));
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 3u);
    EXPECT_EQ(told, *total);
}

}  // namespace

namespace {

// The records of merges (the window's), kept in one folder: the newest
// twenty stay, only folders of this tool's count, and an undone one is not
// offered again.
TEST_F(MergeEngine, RecordsKeepTheNewestTwentyAndNothingElseGoes)
{
    const Text records = root_ + "/records";
    const Directory root = records_folder(records);
    ASSERT_TRUE(root);
    for (int i = 1; i <= 21; ++i) {
        const Result<Text> record = new_record_name(root, "2026-12-13 22:00:00");
        ASSERT_TRUE(record);
        EXPECT_EQ(*record, i == 1 ? Text("20261213-220000") : "20261213-220000-" + std::to_string(i));
        MergeResult result = merge_directories({main_path(), secondary_path(), false, records + "/" + *record});
        ASSERT_EQ(result.end, MergeEnd::merged) << result.problem;
        fs::remove(main_path() + "/" + name('n'));
    }
    fs::create_directory(records + "/20000101-000000");                // no journal: not a record
    put(records + "/20000101-000000/journal", "not a journal\n");
    put(records + "/20261213-220000/mine.txt", "the operator's");     // a file of the operator's in the oldest
    // What a merge killed while it kept a file leaves: an unfinished copy in
    // the record's work directory, or (an earlier version) in the record.
    fs::create_directory(records + "/20261213-220000/.qex-staging");
    put(records + "/20261213-220000/.qex-staging/" + name('o') + ".tmp", "half a cop");
    put(records + "/20261213-220000/" + name('o') + ".tmp", "half a cop");
    fs::create_directory(records + "/notes");

    keep_newest_records(root, "20261213-220000-21");
    const Result<std::vector<Text>> kept = records_in(root);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 20u);
    EXPECT_EQ(kept->front(), "20261213-220000-2");
    EXPECT_EQ(kept->back(), "20261213-220000-21");
    // The oldest lost what the tool wrote there, and kept what it did not.
    EXPECT_EQ(fs::exists(records + "/20261213-220000/journal"), false);
    EXPECT_EQ(fs::exists(records + "/20261213-220000/mine.txt"), true);
    EXPECT_EQ(fs::exists(records + "/20261213-220000/.qex-staging"), false);
    EXPECT_EQ(fs::exists(records + "/20261213-220000/" + name('o') + ".tmp"), false);
    EXPECT_TRUE(fs::exists(records + "/20000101-000000/journal"));
    EXPECT_TRUE(fs::exists(records + "/notes"));

    const Result<std::optional<Text>> latest = latest_record_to_undo(root);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ(**latest, "20261213-220000-21");
    const Result<Directory> newest = open_directory(records + "/" + **latest);
    ASSERT_TRUE(newest);
    ASSERT_TRUE(mark_undone(*newest));
    const Result<std::optional<Text>> next = latest_record_to_undo(root);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(**next, "20261213-220000-20");
}

// Records named later than the clock (made while it ran ahead, say) are
// older than the one a merge makes now: pruning keeps the new one, and it is
// the one offered for an undo.
TEST_F(MergeEngine, RecordsNamedAheadOfTheClockNeverPushOutTheNewOne)
{
    const Text records = root_ + "/records";
    const Directory root = records_folder(records);
    ASSERT_TRUE(root);
    const auto merge_into = [&](const Text& time) {
        const Result<Text> record = new_record_name(root, time);
        EXPECT_TRUE(record);
        const MergeResult result = merge_directories({main_path(), secondary_path(), false, records + "/" + *record});
        EXPECT_EQ(result.end, MergeEnd::merged) << result.problem;
        fs::remove(main_path() + "/" + name('n'));
        return *record;
    };
    for (int i = 0; i < int(records_kept); ++i)
        merge_into("2099-01-01 00:00:00");
    const Text now = merge_into("2026-12-13 22:00:00");

    keep_newest_records(root, now);
    const Result<std::vector<Text>> kept = records_in(root);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), records_kept);
    EXPECT_EQ(kept->back(), now);
    EXPECT_EQ(kept->front(), "20990101-000000-2");  // the first made went
    EXPECT_TRUE(fs::exists(records + "/" + now + "/journal"));
    const Result<std::optional<Text>> latest = latest_record_to_undo(root);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ(**latest, now);
}

}  // namespace
