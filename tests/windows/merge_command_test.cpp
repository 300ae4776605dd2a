// The merge command end to end, on real directories, with a scripted operator.
#include "merge/merge_command.h"

#include "expected_texts.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Answers the confirmation, types the two directories, and records every box.
struct ScriptedOperator {
    // Only the first box gets this answer, and the first box is the confirmation; every later box
    // gets 0.
    int32_t answer = result_yes;
    Text main_box;
    Text secondary_box;
    // Each box's text and buttons value, in the order the boxes were shown.
    std::vector<std::pair<Text, int32_t>> boxes;
    // The controls read, in order, so tests can tell whether the directory fields were read at
    // all.
    std::vector<Control> reads;

    OperatorOperations operations()
    {
        return {[this](const Text& text, int32_t buttons) {
                    boxes.emplace_back(text, buttons);
                    // After emplace_back, a size of 1 means this is the first box of the run.
                    return boxes.size() == 1 ? answer : 0;
                },
                [this](Control control) {
                    reads.push_back(control);
                    // Control::编辑框1 gets the main text; any other control gets the secondary text.
                    return control == Control::编辑框1 ? main_box : secondary_box;
                }};
    }

    // Runs a merge and gives the text of the last box it showed.
    Text merge(const Text& main, const Text& secondary)
    {
        main_box = main;
        secondary_box = secondary;
        // Clearing lets one fixture run several merges and check each one on its own.
        boxes.clear();
        reads.clear();
        run_merge(operations());
        // When no box was shown, the placeholder makes the comparison fail readably instead of
        // reading from an empty vector.
        return boxes.empty() ? "<no box>" : boxes.back().first;
    }
};

// Twenty two-byte characters make a 40-byte name. The copy test expects this name to be copied,
// while the name_of(39) and name_of(41) files are not.
Text twenty_double_byte_characters()
{
    Text name;
    for (int i = 0; i < 20; ++i)
        name += "\xB4\xF3";  // 大
    return name;
}

class MergeCommand : public testing::Test {
protected:
    // The constructor body runs after the scratch member exists, so both directories are made
    // inside it and are removed with it when the fixture ends.
    MergeCommand()
    {
        create_directory(main_dir());
        create_directory(secondary_dir());
    }

    Text main_dir() const { return scratch / "main"; }
    Text secondary_dir() const { return scratch / "secondary"; }
    Text in_main(const Text& name) const { return main_dir() + "\\" + name; }
    Text in_secondary(const Text& name) const { return secondary_dir() + "\\" + name; }

    // The content is written first and the stamp set after, because writing would move the last
    // write time.
    void put(const Text& path, const std::string& content, const char* last_write)
    {
        write_file(path, content);
        set_times(path, last_write);
    }

    ScratchDirectory scratch;
    ScriptedOperator op;
};

TEST_F(MergeCommand, NoAtTheConfirmationReadsAndWritesNothing)
{
    put(in_secondary(name_of(40)), "s", "2024-01-01 00:00:00");
    // With this answer the test expects no field reads and an empty main directory.
    op.answer = 6;
    op.merge(main_dir(), secondary_dir());

    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].first, expected::confirmation);
    EXPECT_EQ(op.boxes[0].second, buttons_yes_no);
    EXPECT_TRUE(op.reads.empty());
    EXPECT_TRUE(entries_of(main_dir()).empty());
}

TEST_F(MergeCommand, MissingDirectoriesAreReported)
{
    struct Case {
        Text main, secondary, notice;
    };
    // Both-missing gives main_missing, so the main directory is checked first. The empty texts
    // cover fields left blank.
    for (const Case& c : {
             Case{"", secondary_dir(), expected::main_missing},
             Case{scratch / "nowhere", scratch / "nowhere either", expected::main_missing},
             Case{main_dir(), scratch / "nowhere", expected::secondary_missing},
             Case{main_dir(), "", expected::secondary_missing},
         }) {
        EXPECT_EQ(op.merge(c.main, c.secondary), c.notice) << c.main << " | " << c.secondary;
        // Two boxes: the confirmation, then the notice with OK buttons.
        EXPECT_EQ(op.boxes.size(), 2u);
        EXPECT_EQ(op.boxes.back().second, buttons_ok);
        // Both fields are read, main first, even when the main directory is already missing.
        EXPECT_EQ(op.reads, (std::vector<Control>{Control::编辑框1, Control::编辑框2}));
    }
}

TEST_F(MergeCommand, CopiesNewAndNewerFilesAndCountsThem)
{
    const Text chinese = twenty_double_byte_characters();
    const Text hidden = name_of(40, 'h');
    // Three files exist only in the secondary (ASCII, double-byte, hidden and read-only) and
    // should be copied. 's' has the same second and is kept. 'o' is one second newer and 'y' is
    // newer across a year end, so both are replaced. The 39- and 41-length names and the directory
    // are passed over.
    put(in_secondary(name_of(40, 'n')), "new ascii", "2024-03-01 10:00:00");
    put(in_secondary(chinese), "new chinese", "2024-03-01 10:00:00");
    put(in_secondary(hidden), "new hidden", "2024-03-01 10:00:00");
    SetFileAttributesA(in_secondary(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);

    put(in_secondary(name_of(40, 's')), "same second, other content", "2024-03-01 10:00:00");
    put(in_main(name_of(40, 's')), "main keeps this", "2024-03-01 10:00:00");

    put(in_secondary(name_of(40, 'o')), "one second later", "2024-03-01 10:00:01");
    put(in_main(name_of(40, 'o')), "older", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'y')), "january", "2024-01-01 00:00:00");
    put(in_main(name_of(40, 'y')), "december", "2023-12-31 23:59:59");

    put(in_secondary(name_of(39)), "short", "2024-03-01 10:00:00");
    put(in_secondary(name_of(41)), "long", "2024-03-01 10:00:00");
    create_directory(in_secondary(name_of(40, 'd')));
    // The snapshot taken before the merge proves the secondary is only read.
    const std::string secondary_before = snapshot_of(secondary_dir());

    // From the setup, the three counts are 3 copied, 1 kept and 2 replaced.
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(3, 1, 2));
    ASSERT_EQ(op.boxes.size(), 2u);
    EXPECT_EQ(op.boxes[1].second, buttons_ok);

    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{name_of(40, 'h'), name_of(40, 'n'), name_of(40, 'o'),
                                                         name_of(40, 's'), name_of(40, 'y'), chinese}));
    EXPECT_EQ(read_file(in_main(chinese)), "new chinese");
    EXPECT_EQ(read_file(in_main(hidden)), "new hidden");
    EXPECT_EQ(read_file(in_main(name_of(40, 's'))), "main keeps this");
    EXPECT_EQ(read_file(in_main(name_of(40, 'o'))), "one second later");
    // The replacement carries the secondary file's stamp, not the time of the copy.
    EXPECT_EQ(last_write_local(in_main(name_of(40, 'o'))), "2024-03-01 10:00:01");
    EXPECT_EQ(read_file(in_main(name_of(40, 'y'))), "january");
    EXPECT_EQ(snapshot_of(secondary_dir()), secondary_before);

    // Nothing changed since: a second run copies nothing.
    const std::string main_after = snapshot_of(main_dir());
    // All six main files are now as new as their secondary files, so all six count as kept and the
    // main snapshot stays identical.
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 6, 0));
    EXPECT_EQ(snapshot_of(main_dir()), main_after);
    // The read-only attribute is cleared on both copies of the hidden file.
    SetFileAttributesA(in_secondary(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(in_main(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(MergeCommand, LeavesNoWorkDirectoryBehind)
{
    put(in_secondary(name_of(40, 'n')), "new", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'r')), "newer", "2024-03-01 10:00:01");
    put(in_main(name_of(40, 'r')), "older", "2024-03-01 10:00:00");
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(1, 0, 1));
    // Only the two merged files remain, so no work directory is left in main.
    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{name_of(40, 'n'), name_of(40, 'r')}));
}

// Windows names ignore letter case: a secondary name that differs from a main
// name only in case is the same file, decided by time, and never a second one.
TEST_F(MergeCommand, MatchesNamesWithoutRegardToLetterCase)
{
    put(in_secondary(name_of(40, 'a')), "newer", "2024-03-01 10:00:01");
    put(in_main(name_of(40, 'A')), "older", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'b')), "older", "2024-03-01 10:00:00");
    put(in_main(name_of(40, 'B')), "newer", "2024-03-01 10:00:01");
    // 'a' replaces the contents of main's 'A' but keeps main's spelling of the name; main's 'B' is
    // newer and is kept. That gives 0 copied, 1 kept, 1 replaced.
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 1, 1));
    ASSERT_EQ(entries_of(main_dir()).size(), 2u);
    EXPECT_EQ(read_file(in_main(name_of(40, 'A'))), "newer");
    EXPECT_EQ(read_file(in_main(name_of(40, 'B'))), "newer");
}

TEST_F(MergeCommand, KeepsMainFilesThatAreAsNewOrNewer)
{
    // Each main stamp is later by one second, by one year, and across a year end where the older
    // stamp has the larger month and day.
    for (const auto& [fill, secondary_time, main_time] : {
             std::tuple{'a', "2024-03-01 10:00:00", "2024-03-01 10:00:01"},
             std::tuple{'b', "2023-03-01 10:00:00", "2024-03-01 10:00:00"},
             std::tuple{'c', "2023-12-15 12:00:00", "2024-01-10 08:00:00"},
         }) {
        put(in_secondary(name_of(40, fill)), "secondary", secondary_time);
        put(in_main(name_of(40, fill)), "main", main_time);
    }
    const std::string main_before = snapshot_of(main_dir());
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 3, 0));
    EXPECT_EQ(snapshot_of(main_dir()), main_before);
}

TEST_F(MergeCommand, TheSameDirectoryTwiceCopiesNothing)
{
    put(in_main(name_of(40, 'a')), "a", "2024-03-01 10:00:00");
    put(in_main(name_of(40, 'b')), "b", "2024-03-01 10:00:00");
    const std::string before = snapshot_of(main_dir());
    // Each file is compared with itself and has an equal stamp, so both are kept and nothing is
    // written.
    EXPECT_EQ(op.merge(main_dir(), main_dir()), expected::summary(0, 2, 0));
    EXPECT_EQ(snapshot_of(main_dir()), before);
}

TEST_F(MergeCommand, ASecondaryWithoutFilesGivesZeroCounts)
{
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 0, 0));
    // A subdirectory in the secondary is not counted.
    create_directory(in_secondary(name_of(40)));
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 0, 0));
    // A secondary "directory" that is a file passes the existence test but lists nothing.
    put(scratch / "a file", "x", "2024-01-01 00:00:00");
    EXPECT_EQ(op.merge(main_dir(), scratch / "a file"), expected::summary(0, 0, 0));
    EXPECT_TRUE(entries_of(main_dir()).empty());
}

TEST_F(MergeCommand, AFailedReplacementIsReportedAndKeepsTheOlderFile)
{
    const Text held = name_of(40, 'h');
    put(in_secondary(held), "newer", "2024-03-01 10:00:01");
    put(in_main(held), "older", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'n')), "new", "2024-03-01 10:00:00");
    // Share mode 0 holds the main file open with no sharing, so the merge cannot replace it until
    // the handle is closed.
    const HANDLE holder = CreateFileA(in_main(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    const Text summary = op.merge(main_dir(), secondary_dir());
    CloseHandle(holder);

    // The new file is still copied. The summary is followed by the failure line, the count 1 and
    // the name, separated by CRLF; the failed file is not counted as replaced.
    EXPECT_EQ(summary, expected::summary(1, 0, 0) + "\r\n" + expected::failure_line + "1\r\n" + held);
    EXPECT_EQ(read_file(in_main(held)), "older");
    EXPECT_EQ(last_write_local(in_main(held)), "2024-03-01 10:00:00");
    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{held, name_of(40, 'n')}));
}

TEST_F(MergeCommand, ASameNameDirectoryInMainIsLeftAloneAndReported)
{
    const Text name = name_of(40, 'd');
    put(in_secondary(name), "file", "2024-03-01 10:00:00");
    create_directory(in_main(name));
    put(in_main(name) + "\\inside", "kept", "2020-01-01 00:00:00");

    EXPECT_EQ(op.merge(main_dir(), secondary_dir()),
              expected::summary(0, 0, 0) + "\r\n" + expected::failure_line + "1\r\n" + name);
    // The directory keeps its place and its contents; no file of that name is added beside it.
    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{name + "/"}));
    EXPECT_EQ(read_file(in_main(name) + "\\inside"), "kept");
}

TEST_F(MergeCommand, AnUnreadableSecondaryFileIsLeftAloneAndReported)
{
    const Text name = name_of(40, 'u');
    put(in_secondary(name), "newer", "2024-03-01 10:00:01");
    put(in_main(name), "older", "2024-03-01 10:00:00");
    // Opening the secondary file for writing with no sharing stops the merge from reading it.
    const HANDLE writer =
        CreateFileA(in_secondary(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    const Text summary = op.merge(main_dir(), secondary_dir());
    CloseHandle(writer);
    // All counts are zero: a file that could not be read is neither kept nor replaced, only listed
    // as a failure.
    EXPECT_EQ(summary, expected::summary(0, 0, 0) + "\r\n" + expected::failure_line + "1\r\n" + name);
    EXPECT_EQ(read_file(in_main(name)), "older");
}

}  // namespace
