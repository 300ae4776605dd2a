// The file-system operations on real files.
#include "merge/platform/file_ops.h"

#include "scratch.h"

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

std::vector<Text> list_all(const Directory& directory, bool with_directories)
{
    DirectoryListing listing(directory, with_directories);
    std::vector<Text> names;
    for (const Result<Text>& name : listing) {
        EXPECT_TRUE(name) << name.error().message();
        if (name)
            names.push_back(*name);
    }
    EXPECT_TRUE(listing.begin() == listing.end());  // an exhausted listing stays so
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryListing, ListsFilesOfEveryMarkAndDirectoriesOnlyWhenAsked)
{
    ScratchDirectory dir;
    write_file(dir / "a", "1");
    write_file(dir / "b", "2");
    write_file(dir / "h.dat", "3");
    SetFileAttributesA((dir / "h.dat").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    create_directory(dir / "c");

    const Directory opened = open_directory(dir.path());
    EXPECT_EQ(list_all(opened, false), (std::vector<Text>{"a", "b", "h.dat"}));
    EXPECT_EQ(list_all(opened, true), (std::vector<Text>{"a", "b", "c", "h.dat"}));
    SetFileAttributesA((dir / "h.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(DirectoryListing, GivesNothingWhereNoFileIsFound)
{
    ScratchDirectory dir;
    create_directory(dir / "only-dirs");
    create_directory(dir / "only-dirs\\x");
    create_directory(dir / "empty");
    write_file(dir / "file", "x");

    for (const Text& path : {dir / "only-dirs", dir / "empty", dir / "missing", dir / "file"})
        EXPECT_TRUE(list_all(open_directory(path), false).empty()) << path;
    EXPECT_FALSE(open_directory(dir / "missing"));
    EXPECT_FALSE(open_directory(dir / "file"));
}

// Copies the file `name` of directory `from` over the same name in `to`, by
// way of a temporary name beside it.
bool copy_over(const Text& from, const Text& to, const Text& name)
{
    const Directory source = open_directory(from), target = open_directory(to);
    return source && target && copy_file_by_way_of(source, name, target, name + ".tmp", true) == CopyOutcome::copied;
}

TEST(FileCopy, ReplacesTheDestinationWithContentTimeAndAttributes)
{
    ScratchDirectory dir;
    create_directory(dir / "a");
    create_directory(dir / "b");
    write_file(dir / "a\\target", "new content");
    set_times(dir / "a\\target", "2024-06-15 08:30:00");
    SetFileAttributesA((dir / "a\\target").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    write_file(dir / "b\\target", "old content that is longer");
    set_times(dir / "b\\target", "2020-01-01 00:00:00");
    SetFileAttributesA((dir / "b\\target").c_str(), FILE_ATTRIBUTE_HIDDEN);

    EXPECT_TRUE(copy_over(dir / "a", dir / "b", "target"));
    EXPECT_EQ(read_file(dir / "b\\target"), "new content");
    EXPECT_EQ(last_write_local(dir / "b\\target"), "2024-06-15 08:30:00");
    EXPECT_EQ(GetFileAttributesA((dir / "b\\target").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(entries_of(dir / "b"), (std::vector<Text>{"target"}));
}

TEST(FileCopy, CopiesEmptyAndLargeFiles)
{
    ScratchDirectory dir;
    create_directory(dir / "a");
    create_directory(dir / "b");
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(dir / "a\\large", large);
    write_file(dir / "a\\empty", "");

    EXPECT_TRUE(copy_over(dir / "a", dir / "b", "large"));
    EXPECT_TRUE(copy_over(dir / "a", dir / "b", "empty"));
    EXPECT_TRUE(read_file(dir / "b\\large") == large);
    EXPECT_EQ(read_file(dir / "b\\empty"), "");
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
    create_directory(dir / "b\\directory");
    // A copy refused at its destination made its temporary file in b and
    // removed it again, which may move b's own time on by a second.
    const std::string before = snapshot_of(dir.path(), false);

    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "missing"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "read-only"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "hidden"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "b", "directory"));
    EXPECT_FALSE(copy_over(dir / "a", dir / "no-such-dir", "read-only"));
    EXPECT_EQ(snapshot_of(dir.path(), false), before);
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
    EXPECT_EQ(read_file(dir / "b\\target"), "old");
    EXPECT_EQ(entries_of(dir / "b"), (std::vector<Text>{"target"}));
}

TEST(FileCopy, ANewNameOnlyCopyLeavesAnExistingDestinationAlone)
{
    ScratchDirectory dir;
    create_directory(dir / "a");
    create_directory(dir / "b");
    create_directory(dir / "work");
    write_file(dir / "a\\target", "new");
    write_file(dir / "a\\fresh", "new");
    write_file(dir / "b\\target", "old");
    const Directory from = open_directory(dir / "a"), to = open_directory(dir / "b"),
                    work = open_directory(dir / "work");

    StagedCopy copy = stage_copy(from, "target", work, "t.tmp");
    ASSERT_TRUE(copy);
    EXPECT_EQ(place_copy(copy, to, "target", false), CopyOutcome::destination_exists);
    EXPECT_EQ(read_file(dir / "b\\target"), "old");
    copy = StagedCopy{};
    EXPECT_TRUE(entries_of(dir / "work").empty());

    copy = stage_copy(from, "fresh", work, "t.tmp");
    ASSERT_TRUE(copy);
    EXPECT_EQ(place_copy(copy, to, "fresh", false), CopyOutcome::copied);
    EXPECT_EQ(read_file(dir / "b\\fresh"), "new");
    EXPECT_FALSE(stage_copy(from, "missing", work, "t.tmp"));
    EXPECT_EQ(entries_of(dir / "b"), (std::vector<Text>{"fresh", "target"}));
    EXPECT_TRUE(entries_of(dir / "work").empty());
}

TEST(Subdirectory, IsMadeOrFoundAndRemovedOnlyWhenEmpty)
{
    ScratchDirectory dir;
    const Directory parent = open_directory(dir.path());
    SubdirectoryProblem problem;
    EXPECT_TRUE(open_subdirectory(parent, "work", true, problem));
    Directory work = open_subdirectory(parent, "work", true, problem);
    EXPECT_TRUE(work);
    write_file(dir / "file", "x");
    EXPECT_FALSE(open_subdirectory(parent, "file", true, problem));
    EXPECT_EQ(problem, SubdirectoryProblem::not_a_directory);
    EXPECT_FALSE(open_subdirectory(parent, "absent", false, problem));
    EXPECT_EQ(problem, SubdirectoryProblem::missing);

    // Held without delete sharing, it cannot be renamed away meanwhile.
    EXPECT_FALSE(MoveFileA((dir / "work").c_str(), (dir / "moved").c_str()));
    write_file(dir / "work\\inside", "x");
    remove_subdirectory(parent, "work", std::move(work));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<Text>{"file", "work/"}));
    DeleteFileA((dir / "work\\inside").c_str());
    remove_subdirectory(parent, "work", open_subdirectory(parent, "work", false, problem));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<Text>{"file"}));
}

TEST(NameIsReadAsListed, NotWhenTheFileCallsWouldReadAnotherEntry)
{
    for (const char* name : {"name.", "name ", "name..", "CON", "nul.txt", "Com1.dat", "lpt9", "conout$"})
        EXPECT_FALSE(name_is_read_as_listed(name)) << name;
    for (const char* name : {"name", ".name", "con1", "com10", "console.txt", "a.b", "\xB4\xF3\xB4\xF3"})
        EXPECT_TRUE(name_is_read_as_listed(name)) << name;
}

TEST(AsciiFolded, SkipsTwoByteCharactersWhoseTrailLooksLikeAscii)
{
    // 丄 (0x81 0x41) and 乗 (0x81 0x5C) carry an "A" and a backslash as trail bytes.
    EXPECT_EQ(ascii_folded("\x81\x41" "Bc" "\xB4\xF3" "-9" "\x81\x5C"), "bc-9");
    EXPECT_EQ(ascii_folded("\xB4\xF3\xB4\xF3"), "");
}

}  // namespace
