// The merge command end to end, on real directories, with a scripted operator.
#include "shell/merge_command.h"

#include "merge/text/characters.h"
#include "shell/message_box.h"

#include "expected_texts.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Answers the confirmation, types the two directories, and records every box.
struct ScriptedOperator {
    // Given only to the first box of each run, the confirmation; with result_no the run stops
    // there, before either control is read.
    int32_t answer = result_yes;
    Text main_box;
    Text secondary_box;
    // Each box shown, in order, with its text and the buttons value it was shown with.
    std::vector<std::pair<Text, int32_t>> boxes;
    // Each control read, in order; an empty list means the run never got past the confirmation.
    std::vector<Control> reads;

    // Both lambdas capture this, so this ScriptedOperator must outlive the operations; merge below
    // uses them only within run_merge.
    OperatorOperations operations()
    {
        return {[this](const Text& text, int32_t buttons) {
                    boxes.emplace_back(text, buttons);
                    // The count just after emplace_back is 1 only for the first box, the
                    // confirmation, which gets answer; every later box (notice or summary) gets 0.
                    return boxes.size() == 1 ? answer : 0;
                },
                [this](Control control) {
                    reads.push_back(control);
                    // Control::编辑框1 gets main_box; any other control gets secondary_box.
                    return control == Control::编辑框1 ? main_box : secondary_box;
                }};
    }

    // Runs a merge and gives the text of the last box it showed.
    Text merge(const Text& main, const Text& secondary)
    {
        main_box = main;
        secondary_box = secondary;
        // Records of an earlier merge are dropped here, so op.boxes.size() counts the boxes of one
        // run only.
        boxes.clear();
        reads.clear();
        run_merge(operations());
        // A run that shows no box gives "<no box>", so it fails any comparison with an expected
        // box text.
        return boxes.empty() ? "<no box>" : boxes.back().first;
    }
};

// Twenty two-byte characters, 40 bytes in all: the byte length of name_of(40), in half as many
// characters.
Text twenty_double_byte_characters()
{
    Text name;
    for (int i = 0; i < 20; ++i)
        name += "\xB4\xF3";  // 大
    return name;
}

// Each test gets a fresh scratch directory and a fresh ScriptedOperator, both members of this
// fixture.
class MergeCommand : public testing::Test {
protected:
    // Every test starts with both directories present and empty.
    MergeCommand()
    {
        create_directory(main_dir());
        create_directory(secondary_dir());
    }

    Text main_dir() const { return scratch / "main"; }
    Text secondary_dir() const { return scratch / "secondary"; }
    Text in_main(const Text& name) const { return main_dir() + "\\" + name; }
    Text in_secondary(const Text& name) const { return secondary_dir() + "\\" + name; }

    void put(const Text& path, const std::string& content, const char* last_write)
    {
        write_file(path, content);
        // The time is set after the write, since writing the file sets its last write time itself.
        set_times(path, last_write);
    }

    ScratchDirectory scratch;
    ScriptedOperator op;
};

TEST_F(MergeCommand, NoAtTheConfirmationReadsAndWritesNothing)
{
    put(in_secondary(name_of(40)), "s", "2024-01-01 00:00:00");
    op.answer = result_no;
    op.merge(main_dir(), secondary_dir());

    // One box only: with No, nothing after the confirmation happens, no control read and no file
    // touched.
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
    for (const Case& c : {
             // The first case leaves main empty beside a real secondary; the second names two
             // paths that do not exist.
             Case{"", secondary_dir(), expected::main_missing},
             Case{scratch / "nowhere", scratch / "nowhere either", expected::main_missing},
             Case{main_dir(), scratch / "nowhere", expected::secondary_missing},
             Case{main_dir(), "", expected::secondary_missing},
         }) {
        EXPECT_EQ(op.merge(c.main, c.secondary), c.notice) << c.main << " | " << c.secondary;
        EXPECT_EQ(op.boxes.size(), 2u);
        EXPECT_EQ(op.boxes.back().second, buttons_ok);
        // Both controls are read, in this order, even when main is already missing, so both are
        // read before either is checked.
        EXPECT_EQ(op.reads, (std::vector<Control>{Control::编辑框1, Control::编辑框2}));
    }
}

TEST_F(MergeCommand, CopiesNewAndNewerFilesAndCountsThem)
{
    const Text chinese = twenty_double_byte_characters();
    const Text hidden = name_of(40, 'h');
    put(in_secondary(name_of(40, 'n')), "new ascii", "2024-03-01 10:00:00");
    put(in_secondary(chinese), "new chinese", "2024-03-01 10:00:00");
    put(in_secondary(hidden), "new hidden", "2024-03-01 10:00:00");
    // This hidden, read-only file must still count as new and arrive with its content.
    SetFileAttributesA(in_secondary(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);

    // The same last write second on both sides: main keeps its own content, and this is the one
    // kept file.
    put(in_secondary(name_of(40, 's')), "same second, other content", "2024-03-01 10:00:00");
    put(in_main(name_of(40, 's')), "main keeps this", "2024-03-01 10:00:00");

    // Secondary one second later here, and across the year's end below: both main files are
    // replaced, the two replaced.
    put(in_secondary(name_of(40, 'o')), "one second later", "2024-03-01 10:00:01");
    put(in_main(name_of(40, 'o')), "older", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'y')), "january", "2024-01-01 00:00:00");
    put(in_main(name_of(40, 'y')), "december", "2023-12-31 23:59:59");

    // The 39- and 41-byte names and the 40-byte directory enter no count: summary(3, 1, 2) is n,
    // the Chinese name and h as new, s as kept, o and y as replaced.
    put(in_secondary(name_of(39)), "short", "2024-03-01 10:00:00");
    put(in_secondary(name_of(41)), "long", "2024-03-01 10:00:00");
    create_directory(in_secondary(name_of(40, 'd')));
    // The secondary must read the same afterwards: a merge writes only into main.
    const std::string secondary_before = snapshot_of(secondary_dir());

    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(3, 1, 2));
    ASSERT_EQ(op.boxes.size(), 2u);
    EXPECT_EQ(op.boxes[1].second, buttons_ok);

    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{name_of(40, 'h'), name_of(40, 'n'), name_of(40, 'o'),
                                                         name_of(40, 's'), name_of(40, 'y'), chinese}));
    EXPECT_EQ(read_file(in_main(chinese)), "new chinese");
    EXPECT_EQ(read_file(in_main(hidden)), "new hidden");
    EXPECT_EQ(read_file(in_main(name_of(40, 's'))), "main keeps this");
    EXPECT_EQ(read_file(in_main(name_of(40, 'o'))), "one second later");
    // A replacement carries the secondary file's last write time, not the time it was copied.
    EXPECT_EQ(last_write_local(in_main(name_of(40, 'o'))), "2024-03-01 10:00:01");
    EXPECT_EQ(read_file(in_main(name_of(40, 'y'))), "january");
    EXPECT_EQ(snapshot_of(secondary_dir()), secondary_before);

    // Nothing changed since: a second run copies nothing.
    const std::string main_after = snapshot_of(main_dir());
    // Every copied file now has its source's time, so all six main files count as kept and main
    // reads the same.
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 6, 0));
    EXPECT_EQ(snapshot_of(main_dir()), main_after);
    SetFileAttributesA(in_secondary(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(in_main(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(MergeCommand, LeavesNoWorkDirectoryBehind)
{
    put(in_secondary(name_of(40, 'n')), "new", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'r')), "newer", "2024-03-01 10:00:01");
    put(in_main(name_of(40, 'r')), "older", "2024-03-01 10:00:00");
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(1, 0, 1));
    // Only the two merged files: no work directory is left, which entries_of would list with a
    // trailing slash.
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
    // 'a' is newer in secondary, so main's 'A' file is replaced under its own spelling; 'b' is
    // older, so 'B' is kept: summary(0, 1, 1), still two entries.
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 1, 1));
    ASSERT_EQ(entries_of(main_dir()).size(), 2u);
    EXPECT_EQ(read_file(in_main(name_of(40, 'A'))), "newer");
    EXPECT_EQ(read_file(in_main(name_of(40, 'B'))), "newer");
}

TEST_F(MergeCommand, KeepsMainFilesThatAreAsNewOrNewer)
{
    // Main newer by one second, by a year, and across a year's end: each is kept and main is
    // unchanged.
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

// One directory has nothing to merge into itself, however its paths read.
TEST_F(MergeCommand, TheSameDirectoryTwiceIsRefused)
{
    put(in_main(name_of(40, 'a')), "a", "2024-03-01 10:00:00");
    const std::string before = snapshot_of(main_dir());
    for (const Text& again : {main_dir(), main_dir() + "\\", main_dir() + "\\.\\"}) {
        const Text box = op.merge(main_dir(), again);
        EXPECT_EQ(box.substr(0, expected::same_directory.size()), expected::same_directory) << box;
    }
    EXPECT_EQ(snapshot_of(main_dir()), before);
}

TEST_F(MergeCommand, ASecondaryWithoutFilesGivesZeroCounts)
{
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 0, 0));
    // A subdirectory in the secondary is no file to merge, so the counts stay zero.
    create_directory(in_secondary(name_of(40)));
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(0, 0, 0));
    EXPECT_TRUE(entries_of(main_dir()).empty());
}

// Directory texts an operator may type by mistake: each ends in a notice
// (one that names a directory that is there but opens as none begins as
// given, then has the system's reason and the path), and nothing is written.
TEST_F(MergeCommand, OddDirectoryTextsEndInANoticeOrASummary)
{
    put(in_secondary(name_of(40, 'n')), "new", "2024-03-01 10:00:00");
    put(scratch / "a file", "kept", "2024-01-01 00:00:00");
    // A 300-character last component: this path, typed as either directory, ends in the
    // missing-directory notice, not the unopenable one.
    const Text too_long = main_dir() + "\\" + Text(300, 'x');
    struct Case {
        Text main, secondary, box;
    };
    for (const Case& c : {
             Case{too_long, secondary_dir(), expected::main_missing},
             Case{main_dir(), too_long, expected::secondary_missing},
             Case{" " + main_dir(), secondary_dir(), expected::main_missing},
             Case{scratch / "ma*", secondary_dir(), expected::main_unopenable},  // a wildcard matches, yet names no directory
             Case{scratch / "m?in", secondary_dir(), expected::main_unopenable},
             Case{scratch / "a file", secondary_dir(), expected::main_unopenable},  // a file where a directory belongs
             Case{main_dir(), scratch / "sec*", expected::secondary_unopenable},
             Case{main_dir(), scratch / "a file", expected::secondary_unopenable},
         }) {
        // The whole scratch tree, "a file" included, must read the same after every case.
        const std::string before = snapshot_of(scratch.path());
        const Text box = op.merge(c.main, c.secondary);
        EXPECT_EQ(box.substr(0, c.box.size()), c.box) << c.main << " | " << c.secondary;
        // Used only for the two unopenable notices, which must end with the printable form of the
        // text typed for that directory.
        const Text named = printable_name(c.box == expected::main_unopenable ? c.main : c.secondary);
        if (c.box == expected::main_unopenable || c.box == expected::secondary_unopenable)
            EXPECT_TRUE(box.size() > named.size() && box.compare(box.size() - named.size(), named.size(), named) == 0)
                << box;
        EXPECT_EQ(snapshot_of(scratch.path()), before) << c.main << " | " << c.secondary;
    }
}

// One directory inside the other: the merge stays in its one directory level.
TEST_F(MergeCommand, NestedDirectoriesMergeOnlyTheirOwnFiles)
{
    const Text inner = in_secondary("inner");
    create_directory(inner);
    put(in_secondary(name_of(40, 'o')), "outer", "2024-03-01 10:00:00");
    put(inner + "\\" + name_of(40, 'i'), "inner", "2024-03-01 10:00:00");

    // Main inside secondary: the secondary's inner directory is skipped, and only the outer file
    // is new.
    EXPECT_EQ(op.merge(inner, secondary_dir()), expected::summary(1, 0, 0));  // main inside secondary
    EXPECT_EQ(read_file(inner + "\\" + name_of(40, 'o')), "outer");
    // Secondary inside main: the outer file copied above has its source's time, so it is kept, and
    // the inner file is new: summary(1, 1, 0).
    EXPECT_EQ(op.merge(secondary_dir(), inner), expected::summary(1, 1, 0));  // secondary inside main
    EXPECT_EQ(read_file(in_secondary(name_of(40, 'i'))), "inner");
    EXPECT_EQ(entries_of(inner), (std::vector<Text>{name_of(40, 'i'), name_of(40, 'o')}));
}

// Windows refuses a copy over a read-only older file, and over a hidden one
// from a source that is not hidden: the entry fails and nothing is forced.
TEST_F(MergeCommand, ReadOnlyOrHiddenOlderMainFilesAreNotForced)
{
    // Both main files are older than their secondary ones, so each is taken for replacement and
    // each copy fails.
    for (const auto& [fill, attribute] : {std::pair{'r', FILE_ATTRIBUTE_READONLY}, std::pair{'h', FILE_ATTRIBUTE_HIDDEN}}) {
        put(in_secondary(name_of(40, fill)), "newer", "2024-03-01 10:00:01");
        put(in_main(name_of(40, fill)), "older", "2024-03-01 10:00:00");
        SetFileAttributesA(in_main(name_of(40, fill)).c_str(), attribute);
    }
    const Text summary = op.merge(main_dir(), secondary_dir());
    // The compared length is the zero summary, 2 for the line break, the failure line and 1 for
    // the count digit 2; what follows is not compared.
    EXPECT_EQ(summary.substr(0, expected::summary(0, 0, 0).size() + 2 + expected::failure_line.size() + 1),
              expected::summary(0, 0, 0) + "\r\n" + expected::failure_line + "2");
    for (const char fill : {'r', 'h'}) {
        EXPECT_EQ(read_file(in_main(name_of(40, fill))), "older") << fill;
        SetFileAttributesA(in_main(name_of(40, fill)).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A file whose Unix name holds a character that code page 936 lacks is listed
// with "?" in its place: it cannot be opened by that name, so it fails alone.
TEST_F(MergeCommand, ANameOutsideTheCodePageFailsAlone)
{
    const std::wstring wide = std::wstring(39, L'k') + L"\x0E01";  // Thai ko kai is not in code page 936
    write_file(in_secondary("plain"), "x");
    const Text secondary = secondary_dir();  // ASCII, so it widens byte by byte
    const std::wstring wide_secondary(secondary.begin(), secondary.end());
    // A narrow path cannot hold the Thai character, so the file is written under an ASCII name and
    // renamed through the wide API.
    ASSERT_TRUE(MoveFileW((wide_secondary + L"\\plain").c_str(), (wide_secondary + L"\\" + wide).c_str()));
    put(in_secondary(name_of(40, 'n')), "new", "2024-03-01 10:00:00");
    const Text summary = op.merge(main_dir(), secondary_dir());
    // The other file still counts as new; the one that fails enters no count.
    EXPECT_EQ(summary.substr(0, expected::summary(1, 0, 0).size()), expected::summary(1, 0, 0));
    EXPECT_NE(summary.find(expected::failure_line + "1\r\n  1 个:"), Text::npos) << summary;
    // The failed name is listed with a single "?" where the missing character was.
    EXPECT_NE(summary.find("\r\n失败的文件:\r\n" + name_of(39, 'k') + "?"), Text::npos) << summary;
    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{name_of(40, 'n')}));
}

// Every handle the run opened is closed again.
TEST_F(MergeCommand, HoldsNoHandleAfterwards)
{
    for (int i = 0; i < 40; ++i) {
        // 100 + i has three digits for each i below 40, so every name is 3 + 37 = 40 bytes.
        const Text name = std::to_string(100 + i) + name_of(37, 'h');
        // Odd i gets the later time; i % 4 < 2 also puts a main file, so i % 4 == 0 is kept, i % 4
        // == 1 is replaced, and the rest are new.
        put(in_secondary(name), "secondary", i % 2 ? "2024-03-01 10:00:01" : "2024-03-01 10:00:00");
        if (i % 4 < 2)
            put(in_main(name), "main", "2024-03-01 10:00:00");
    }
    op.merge(main_dir(), secondary_dir());  // warms up whatever the system keeps open for good
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    // Main is emptied so that the measured run copies all 40 files as new.
    remove_tree(main_dir());
    create_directory(main_dir());
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()), expected::summary(40, 0, 0));
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

// What a summary says of a file another program holds, before the names:
// its kind and the way out.
const Text held_elsewhere_lines = "\r\n  1 个:另一个程序正占用这个文件,未等待它放开\r\n      下一步:先停掉游戏服务器(或"
                                  "占用这些文件的程序),再运行一次\r\n失败的文件:\r\n";

TEST_F(MergeCommand, AFailedReplacementIsReportedAndKeepsTheOlderFile)
{
    const Text held = name_of(40, 'h');
    put(in_secondary(held), "newer", "2024-03-01 10:00:01");
    put(in_main(held), "older", "2024-03-01 10:00:00");
    put(in_secondary(name_of(40, 'n')), "new", "2024-03-01 10:00:00");
    // Share mode 0: while holder is open, no other open of this main file succeeds, so its
    // replacement fails.
    const HANDLE holder = CreateFileA(in_main(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    const Text summary = op.merge(main_dir(), secondary_dir());
    // Closed right after the run, before the file is read below.
    CloseHandle(holder);

    // The new file still merges: one new, then a single failure listed by name after its kind and
    // the way out.
    EXPECT_EQ(summary, expected::summary(1, 0, 0) + "\r\n" + expected::failure_line + "1" + held_elsewhere_lines + held);
    EXPECT_EQ(read_file(in_main(held)), "older");
    // The failed replacement leaves main's last write time as it was.
    EXPECT_EQ(last_write_local(in_main(held)), "2024-03-01 10:00:00");
    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{held, name_of(40, 'n')}));
}

TEST_F(MergeCommand, ASameNameDirectoryInMainIsLeftAloneAndReported)
{
    const Text name = name_of(40, 'd');
    put(in_secondary(name), "file", "2024-03-01 10:00:00");
    create_directory(in_main(name));
    put(in_main(name) + "\\inside", "kept", "2020-01-01 00:00:00");

    // A secondary file facing a main directory of the same name enters no count and is listed as
    // failed.
    EXPECT_EQ(op.merge(main_dir(), secondary_dir()),
              expected::summary(0, 0, 0) + "\r\n" + expected::failure_line +
                  "1\r\n  1 个:同名的是目录,不是文件\r\n      下一步:同名的目录保持不动;确需合并的,先把目录移走或改名,"
                  "再运行一次\r\n失败的文件:\r\n" +
                  name);
    // The trailing slash marks the entry as a directory; its own content stays as it was.
    EXPECT_EQ(entries_of(main_dir()), (std::vector<Text>{name + "/"}));
    EXPECT_EQ(read_file(in_main(name) + "\\inside"), "kept");
}

TEST_F(MergeCommand, AnUnreadableSecondaryFileIsLeftAloneAndReported)
{
    const Text name = name_of(40, 'u');
    put(in_secondary(name), "newer", "2024-03-01 10:00:01");
    put(in_main(name), "older", "2024-03-01 10:00:00");
    // A write-only handle with share mode 0 blocks the read of the secondary file, which is
    // reported with the same lines as a main file held elsewhere.
    const HANDLE writer =
        CreateFileA(in_secondary(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    const Text summary = op.merge(main_dir(), secondary_dir());
    CloseHandle(writer);
    EXPECT_EQ(summary, expected::summary(0, 0, 0) + "\r\n" + expected::failure_line + "1" + held_elsewhere_lines + name);
    EXPECT_EQ(read_file(in_main(name)), "older");
}

}  // namespace
