// The file-system operations on real files.
#include "merge/file_ops.h"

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

std::vector<Text> list_all(const Text& pattern, ListingCursor& cursor)
{
    std::vector<Text> names;
    for (Text name = next_file_name(pattern, cursor); !name.empty(); name = next_file_name({}, cursor))
        names.push_back(name);
    return names;
}

TEST(NextFileName, ListsFilesButNotDirectories)
{
    ScratchDirectory dir;
    write_file(dir / "a", "1");
    write_file(dir / "b", "2");
    write_file(dir / "h.dat", "3");
    SetFileAttributesA((dir / "h.dat").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    create_directory(dir / "c");

    ListingCursor cursor;
    std::vector<Text> names = list_all(dir / "*.*", cursor);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<Text>{"a", "b", "h.dat"}));
    EXPECT_FALSE(cursor.is_open());
    SetFileAttributesA((dir / "h.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(NextFileName, GivesNothingWhereNoFileIsFound)
{
    ScratchDirectory dir;
    create_directory(dir / "only-dirs");
    create_directory(dir / "only-dirs\\x");
    create_directory(dir / "empty");
    write_file(dir / "file", "x");

    for (const Text& pattern : {dir / "only-dirs\\*.*", dir / "empty\\*.*", dir / "missing\\*.*", dir / "file\\*.*"}) {
        ListingCursor cursor;
        EXPECT_EQ(next_file_name(pattern, cursor), "") << pattern;
        EXPECT_FALSE(cursor.is_open()) << pattern;
    }
    ListingCursor none;
    EXPECT_EQ(next_file_name({}, none), "");
    EXPECT_FALSE(none.is_open());
}

TEST(NextFileName, ANewPatternReplacesAnOpenListing)
{
    ScratchDirectory dir;
    create_directory(dir / "one");
    create_directory(dir / "two");
    write_file(dir / "one\\x1", "");
    write_file(dir / "one\\x2", "");
    write_file(dir / "two\\y1", "");

    ListingCursor cursor;
    EXPECT_EQ(next_file_name(dir / "one\\*.*", cursor).substr(0, 1), "x");
    EXPECT_TRUE(cursor.is_open());
    EXPECT_EQ(list_all(dir / "two\\*.*", cursor), (std::vector<Text>{"y1"}));

    EXPECT_FALSE(next_file_name(dir / "one\\*.*", cursor).empty());
    close_listing(cursor);
    EXPECT_FALSE(cursor.is_open());
    EXPECT_EQ(next_file_name({}, cursor), "");
    close_listing(cursor);  // closing twice does nothing
}

TEST(FileCopy, ReplacesTheDestinationWithContentTimeAndAttributes)
{
    ScratchDirectory dir;
    write_file(dir / "source", "new content");
    set_times(dir / "source", "2024-06-15 08:30:00");
    SetFileAttributesA((dir / "source").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    write_file(dir / "target", "old content that is longer");
    set_times(dir / "target", "2020-01-01 00:00:00");

    EXPECT_TRUE(copy_file(dir / "source", dir / "target"));
    EXPECT_EQ(read_file(dir / "target"), "new content");
    EXPECT_EQ(last_write_local(dir / "target"), "2024-06-15 08:30:00");
    EXPECT_EQ(GetFileAttributesA((dir / "target").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<Text>{"source", "target"}));
}

TEST(FileCopy, CopiesEmptyAndLargeFiles)
{
    ScratchDirectory dir;
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(dir / "large", large);
    write_file(dir / "empty", "");

    EXPECT_TRUE(copy_file(dir / "large", dir / "large copy"));
    EXPECT_TRUE(copy_file(dir / "empty", dir / "empty copy"));
    EXPECT_TRUE(read_file(dir / "large copy") == large);
    EXPECT_EQ(read_file(dir / "empty copy"), "");
}

TEST(FileCopy, FailsWithoutLeavingAnythingBehind)
{
    ScratchDirectory dir;
    write_file(dir / "source", "new");
    write_file(dir / "read-only", "kept");
    SetFileAttributesA((dir / "read-only").c_str(), FILE_ATTRIBUTE_READONLY);
    write_file(dir / "hidden", "kept");
    SetFileAttributesA((dir / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    create_directory(dir / "directory");
    const std::string before = snapshot_of(dir.path());

    EXPECT_FALSE(copy_file(dir / "missing", dir / "target"));
    EXPECT_FALSE(copy_file(dir / "source", dir / "read-only"));
    EXPECT_FALSE(copy_file(dir / "source", dir / "hidden"));
    EXPECT_FALSE(copy_file(dir / "source", dir / "directory"));
    EXPECT_FALSE(copy_file(dir / "source", dir / "no-such-dir\\target"));
    EXPECT_EQ(snapshot_of(dir.path()), before);
    SetFileAttributesA((dir / "read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileCopy, FailsWhileTheDestinationIsHeldOpenWithoutSharing)
{
    ScratchDirectory dir;
    write_file(dir / "source", "new");
    write_file(dir / "target", "old");
    const HANDLE held = CreateFileA((dir / "target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(copy_file(dir / "source", dir / "target"));
    CloseHandle(held);
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(entries_of(dir.path()), (std::vector<Text>{"source", "target"}));
}

TEST(FileCopy, ANewNameOnlyCopyLeavesAnExistingDestinationAlone)
{
    ScratchDirectory dir;
    write_file(dir / "source", "new");
    write_file(dir / "target", "old");
    create_directory(dir / "work");

    EXPECT_EQ(copy_file_by_way_of(dir / "source", dir / "work\\t.tmp", dir / "target", false),
              CopyResult::destination_exists);
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_TRUE(entries_of(dir / "work").empty());

    EXPECT_EQ(copy_file_by_way_of(dir / "source", dir / "work\\t.tmp", dir / "fresh", false), CopyResult::copied);
    EXPECT_EQ(read_file(dir / "fresh"), "new");
    EXPECT_EQ(copy_file_by_way_of(dir / "missing", dir / "work\\t.tmp", dir / "other", false), CopyResult::failed);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<Text>{"fresh", "source", "target", "work/"}));
    EXPECT_TRUE(entries_of(dir / "work").empty());
}

TEST(MakeDirectory, MakesOrFindsAndRemovesOnlyWhenEmpty)
{
    ScratchDirectory dir;
    EXPECT_TRUE(make_directory(dir / "work"));
    EXPECT_TRUE(make_directory(dir / "work"));
    write_file(dir / "file", "x");
    EXPECT_FALSE(make_directory(dir / "file"));
    EXPECT_FALSE(make_directory(dir / "missing\\work"));

    write_file(dir / "work\\inside", "x");
    EXPECT_FALSE(remove_directory(dir / "work"));
    DeleteFileA((dir / "work\\inside").c_str());
    EXPECT_TRUE(remove_directory(dir / "work"));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<Text>{"file"}));
}

TEST(NextEntryName, NamesDirectoriesButNotDotEntries)
{
    ScratchDirectory dir;
    write_file(dir / "a", "");
    create_directory(dir / "b");
    ListingCursor cursor;
    std::vector<Text> names;
    for (Text name = next_entry_name(dir / "*.*", cursor); !name.empty(); name = next_entry_name({}, cursor))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<Text>{"a", "b"}));
    EXPECT_FALSE(cursor.is_open());
}

TEST(TemporaryCopyPath, IsNeverAFortyByteName)
{
    for (size_t length = 1; length <= 60; ++length) {
        const Text temporary = temporary_copy_path("C:\\main\\" + name_of(length));
        const Text name = temporary.substr(temporary.rfind('\\') + 1);
        EXPECT_NE(name.size(), 40u) << "for a name of " << length << " bytes";
        EXPECT_EQ(temporary.substr(0, 8 + length), "C:\\main\\" + name_of(length));
    }
    // A trail byte 0x5C inside a double-byte character is no separator.
    const Text tricky = "C:\\" + name_of(20, 'b') + "\x81\x5C" + name_of(2, 'c');  // 24 bytes
    EXPECT_EQ(temporary_copy_path(tricky).size(), tricky.size() + 8);
    EXPECT_EQ(temporary_copy_path("C:\\" + name_of(30, 'b') + "\x81\x5C").size(), 3 + 32 + 9u);
}

TEST(AsciiFolded, SkipsTwoByteCharactersWhoseTrailLooksLikeAscii)
{
    // 丄 (0x81 0x41) and 乗 (0x81 0x5C) carry an "A" and a backslash as trail bytes.
    EXPECT_EQ(ascii_folded("\x81\x41" "Bc" "\xB4\xF3" "-9" "\x81\x5C"), "bc-9");
    EXPECT_EQ(ascii_folded("\xB4\xF3\xB4\xF3"), "");
}

}  // namespace
