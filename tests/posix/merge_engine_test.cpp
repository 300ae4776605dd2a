// The engine's request, observer and result, on real directories.
#include "merge/engine/merge.h"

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
