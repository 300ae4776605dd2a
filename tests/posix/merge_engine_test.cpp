// The engine's request, observer and result, on real directories.
#include "merge/engine/merge.h"
#include "merge/engine/merge_records.h"

#include "merge/platform/system_error.h"
#include "scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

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

    // A main path that is a file: every entry fails opening it, with the system's word.
    put(root_ + "/file", "not a directory");
    reports = merge(root_ + "/file", result);
    EXPECT_EQ(result.report[EntryOutcome::failed], 3);
    EXPECT_EQ(reports[name('n')].failed_step, MergeStep::opening_main);
    EXPECT_EQ(reports[name('n')].error, std::error_code(ENOTDIR, std::system_category()));
    EXPECT_EQ(reports[name('n')].reason, error_text(reports[name('n')].error));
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

}  // namespace

namespace {

// The records of merges (the window's), kept in one folder: the newest
// twenty stay, only folders of this tool's count, and an undone one is not
// offered again.
TEST_F(MergeEngine, RecordsKeepTheNewestTwentyAndNothingElseGoes)
{
    const Text records = root_ + "/records";
    fs::create_directory(records);
    put(secondary_path() + "/" + name('n'), "new");
    const Result<Directory> opened = open_directory(records);
    ASSERT_TRUE(opened);
    const Directory& root = *opened;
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
    fs::create_directory(records);
    put(secondary_path() + "/" + name('n'), "new");
    const Result<Directory> opened = open_directory(records);
    ASSERT_TRUE(opened);
    const Directory& root = *opened;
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
