// The file-system operations on real files.
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include "scratch.h"
#include "scratch_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(FileExists, FindsWhatASearchFinds)
{
    ScratchDirectory dir;
    write_file(dir / "plain.txt", "x");
    write_file(dir / "hidden.txt", "x");
    SetFileAttributesA((dir / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    create_directory(dir / "sub");

    struct Case {
        Text path;
        bool exists;
    };
    // Hidden files, directories and the scratch directory itself all count, and a wildcard counts
    // when it matches an entry: "p*.txt" finds plain.txt, "q*.txt" finds nothing.
    for (const Case& c : {
             Case{dir / "plain.txt", true},
             Case{dir / "hidden.txt", true},
             Case{dir / "sub", true},
             Case{dir.path(), true},
             Case{dir / "p*.txt", true},
             Case{dir / "q*.txt", false},
             Case{dir / "missing", false},
             Case{"", false},
         }) {
        EXPECT_EQ(file_exists(c.path), c.exists) << '"' << c.path << '"';
    }
}

TEST(DirectoryListing, ListsFilesOfEveryMarkAndDirectoriesOnlyWhenAsked)
{
    ScratchDirectory dir;
    write_file(dir / "a", "1");
    write_file(dir / "b", "2");
    write_file(dir / "h.dat", "3");
    SetFileAttributesA((dir / "h.dat").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    create_directory(dir / "c");

    const Directory opened = std::move(*open_directory(dir.path()));
    // h.dat is listed despite its hidden, system and read-only marks; directory c appears only
    // when asked for with true.
    EXPECT_EQ(names_listed(opened, false), (std::vector<Text>{"a", "b", "h.dat"}));
    EXPECT_EQ(names_listed(opened, true), (std::vector<Text>{"a", "b", "c", "h.dat"}));
    // The marks are cleared so the read-only file can be deleted when the test ends.
    SetFileAttributesA((dir / "h.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Copies the file `name` of directory `from` over the same name in `to`, by
// way of a temporary name beside it.
bool copy_over(const Text& from, const Text& to, const Text& name)
{
    const Result<Directory> source = open_directory(from), target = open_directory(to);
    // If either directory fails to open, this gives false before any copy; of the copy's outcomes,
    // only CopyOutcome::copied counts as success.
    return source && target && copy_file_by_way_of(*source, name, *target, name + ".tmp", true) == CopyOutcome::copied;
}

TEST(FileCopy, ReplacesTheDestinationWithContentTimeAndAttributes)
{
    ScratchDirectory dir;
    create_directory(dir / "a");
    create_directory(dir / "b");
    write_file(dir / "a\\target", "new content");
    set_times(dir / "a\\target", "2024-06-15 08:30:00");
    SetFileAttributesA((dir / "a\\target").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    // The old content (26 bytes) is longer than the new (11), so any tail left over by writing in
    // place would show in the read below.
    write_file(dir / "b\\target", "old content that is longer");
    set_times(dir / "b\\target", "2020-01-01 00:00:00");
    SetFileAttributesA((dir / "b\\target").c_str(), FILE_ATTRIBUTE_HIDDEN);

    EXPECT_TRUE(copy_over(dir / "a", dir / "b", "target"));
    EXPECT_EQ(read_file(dir / "b\\target"), "new content");
    EXPECT_EQ(last_write_local(dir / "b\\target"), "2024-06-15 08:30:00");
    // The source's hidden and read-only marks reach the destination, which had only hidden before.
    EXPECT_EQ(GetFileAttributesA((dir / "b\\target").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    // Only target remains: the temporary target.tmp is gone.
    EXPECT_EQ(entries_of(dir / "b"), (std::vector<Text>{"target"}));
}

TEST(FileCopy, FailsWithoutLeavingAnythingBehind)
{
    ScratchDirectory dir;
    create_directory(dir / "a");
    create_directory(dir / "b");
    for (const char* name : {"read-only", "hidden", "directory"})
        write_file(dir / "a\\" + name, "new");
    write_file(dir / "b\\read-only", "kept");
    SetFileAttributesA((dir / "b\\read-only").c_str(), FILE_ATTRIBUTE_READONLY);
    write_file(dir / "b\\hidden", "kept");
    SetFileAttributesA((dir / "b\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // The cases are a missing source, a read-only destination, a hidden destination under a source
    // that is not hidden, and a directory standing at the destination's name.
    create_directory(dir / "b\\directory");
    // A copy refused at its destination made its temporary file in b and
    // removed it again, which may move b's own time on by a second.
    const std::string before = snapshot_of(dir.path(), false);

    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "missing"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "read-only"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "hidden"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "directory"));
    // The destination directory does not exist, so copy_over fails at its open and copies nothing.
    EXPECT_FALSE(copy_over(dir / "a", dir / "no-such-dir", "read-only"));
    // An equal snapshot shows no temporary file was left and every kept file is unchanged.
    EXPECT_EQ(snapshot_of(dir.path(), false), before);
    // The read-only mark is cleared so the scratch directory can delete the file.
    SetFileAttributesA((dir / "b\\read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileCopy, FailsWhileTheDestinationIsHeldOpenWithoutSharing)
{
    ScratchDirectory dir;
    create_directory(dir / "a");
    create_directory(dir / "b");
    write_file(dir / "a\\target", "new");
    write_file(dir / "b\\target", "old");
    const HANDLE held =
        CreateFileA((dir / "b\\target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "target"));
    CloseHandle(held);
    // The refused copy leaves the old content and no temporary file beside it.
    EXPECT_EQ(read_file(dir / "b\\target"), "old");
    EXPECT_EQ(entries_of(dir / "b"), (std::vector<Text>{"target"}));
}

TEST(Subdirectory, IsHeldWithoutDeleteSharingSoNoWindowsProgramMovesIt)
{
    ScratchDirectory dir;
    const Directory parent = std::move(*open_directory(dir.path()));
    // The directory was empty, so with true the call made work; the returned handle is what keeps
    // it from being moved.
    Result<Directory> work = open_subdirectory(parent, "work", true);
    ASSERT_TRUE(work);
    EXPECT_FALSE(MoveFileA((dir / "work").c_str(), (dir / "moved").c_str()));
    // remove_subdirectory takes the handle by move, so the work directory is closed and removed in
    // one call, leaving the parent empty.
    remove_subdirectory(parent, "work", std::move(*work));
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST(NameIsReadAsListed, NotWhenTheFileCallsWouldReadAnotherEntry)
{
    // Trailing dots or spaces and reserved device names, with or without an extension and in any
    // case, are names the file calls would read as a different entry.
    for (const char* name : {"name.", "name ", "name..", "CON", "nul.txt", "Com1.dat", "lpt9", "conout$"})
        EXPECT_FALSE(name_is_read_as_listed(name)) << name;
    // Names that only begin like device names (con1, com10, console.txt) or start with a dot are
    // read as listed.
    for (const char* name : {"name", ".name", "con1", "com10", "console.txt", "a.b", "\xB4\xF3\xB4\xF3"})
        EXPECT_TRUE(name_is_read_as_listed(name)) << name;
}

TEST(AsciiFolded, SkipsTwoByteCharactersWhoseTrailLooksLikeAscii)
{
    // 丄 (0x81 0x41) and 乗 (0x81 0x5C) carry an "A" and a backslash as trail bytes.
    EXPECT_EQ(ascii_folded("\x81\x41" "Bc" "\xB4\xF3" "-9" "\x81\x5C"), "bc-9");
    // Text made only of two-byte characters folds to empty text, since each lead byte is dropped
    // together with its trail.
    EXPECT_EQ(ascii_folded("\xB4\xF3\xB4\xF3"), "");
}

}  // namespace
