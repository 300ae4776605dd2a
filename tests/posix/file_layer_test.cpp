// The file-system and time-stamp operations on POSIX calls, on real files.
#include "merge/file_ops.h"
#include "merge/file_times.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed with everything in it.
class FileLayer : public testing::Test {
protected:
    FileLayer()
    {
        char pattern[] = "/tmp/qex-posix-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~FileLayer() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    Text path(const Text& name) const { return root_ + "/" + name; }

    void write(const Text& name, const std::string& content, time_t modified = 1718411400)  // 2024-06-15 00:30 UTC
    {
        std::ofstream(path(name), std::ios::binary) << content;
        const timespec times[2] = {{modified, 0}, {modified, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }

    std::string read(const Text& name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    std::vector<Text> names_of(const Text& directory, bool with_directories) const
    {
        std::vector<Text> names;
        ListingCursor cursor;
        const auto next = with_directories ? next_entry_name : next_file_name;
        for (Text name = next(every_entry_of(directory), cursor); !name.empty(); name = next({}, cursor))
            names.push_back(name);
        EXPECT_FALSE(cursor.is_open());
        std::sort(names.begin(), names.end());
        return names;
    }

    Text root_;
};

TEST_F(FileLayer, ListingNamesFilesOrEveryEntryAndFollowsLinks)
{
    write("a", "1");
    write(".hidden", "2");
    fs::create_directory(path("dir"));
    fs::create_directory_symlink(path("dir"), path("link-to-dir"));
    fs::create_symlink(path("a"), path("link-to-file"));

    EXPECT_EQ(names_of(root_, false), (std::vector<Text>{".hidden", "a", "link-to-file"}));
    EXPECT_EQ(names_of(root_, true), (std::vector<Text>{".hidden", "a", "dir", "link-to-dir", "link-to-file"}));
    EXPECT_TRUE(names_of(path("dir"), false).empty());
    EXPECT_TRUE(names_of(path("missing"), true).empty());

    // A new pattern starts over; a shell pattern picks names.
    ListingCursor cursor;
    EXPECT_EQ(next_file_name(path("l*-file"), cursor), "link-to-file");
    EXPECT_EQ(next_file_name({}, cursor), "");
    EXPECT_EQ(next_file_name({}, cursor), "");
}

TEST_F(FileLayer, ExistenceIsExactWithoutWildcards)
{
    write("a*", "1");
    fs::create_symlink(path("nowhere"), path("dangling"));
    EXPECT_TRUE(file_exists(root_));
    EXPECT_TRUE(file_exists(path("a*")));
    EXPECT_TRUE(file_exists(path("dangling")));
    EXPECT_FALSE(file_exists(path("a?")));
    EXPECT_FALSE(file_exists(path("*")));
    EXPECT_FALSE(file_exists(""));
}

TEST_F(FileLayer, PathsJoinWithSlashes)
{
    EXPECT_EQ(join_path("/srv/main", "x"), "/srv/main/x");
    EXPECT_EQ(last_component("/srv/main/x.tmp"), "x.tmp");
    EXPECT_EQ(last_component("x"), "x");
    // A temporary beside a 32-byte name would make a 40-byte one, counted in code page 936.
    EXPECT_EQ(last_component(temporary_copy_path("/d/" + Text(32, 'n'))), Text(32, 'n') + ".qex-tmp~");
    Text chinese;
    for (int i = 0; i < 16; ++i)
        chinese += u8"大";
    EXPECT_EQ(last_component(temporary_copy_path("/d/" + chinese)), chinese + ".qex-tmp~");
}

TEST_F(FileLayer, ANameFoldsToTheAsciiCharactersThatWindowsSeesToo)
{
    // 丄 is 0x81 0x41 in code page 936: its trail byte is an "A" there, not here.
    EXPECT_EQ(ascii_folded(u8"丄Bc大-9"), "bc-9");
    EXPECT_EQ(ascii_folded(u8"大大"), "");
}

TEST_F(FileLayer, CopyCarriesContentTimesAndPermissionsAndLeavesNoTemporary)
{
    const std::string content(3 * 1024 * 1024 + 7, 'x');
    write("source", content, 1700000000);
    chmod(path("source").c_str(), 0640);

    ASSERT_EQ(copy_file_by_way_of(path("source"), path("tmp"), path("copy"), false), CopyResult::copied);
    EXPECT_EQ(read("copy"), content);
    EXPECT_FALSE(file_exists(path("tmp")));
    struct stat copied;
    ASSERT_EQ(stat(path("copy").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(copied.st_mode & 0777, 0640u);
}

TEST_F(FileLayer, ANewNameIsNeverTakenFromAFileThatAppeared)
{
    write("source", "new");
    write("taken", "theirs");
    EXPECT_EQ(copy_file_by_way_of(path("source"), path("tmp"), path("taken"), false), CopyResult::destination_exists);
    EXPECT_EQ(read("taken"), "theirs");
    EXPECT_FALSE(file_exists(path("tmp")));

    EXPECT_EQ(copy_file_by_way_of(path("source"), path("tmp"), path("taken"), true), CopyResult::copied);
    EXPECT_EQ(read("taken"), "new");
}

TEST_F(FileLayer, ACopyPlacedOverANameThatAppearedTakesItsOwnerAndPermissions)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    write("source", "new");
    StagedCopy copy = stage_copy(path("source"), path("tmp"));
    ASSERT_TRUE(copy);
    write("taken", "theirs");
    ASSERT_EQ(chown(path("taken").c_str(), 1000, 1001), 0);
    ASSERT_EQ(chmod(path("taken").c_str(), 0640), 0);

    EXPECT_EQ(place_copy(copy, path("taken"), false), CopyResult::destination_exists);
    EXPECT_EQ(place_copy(copy, path("taken"), true), CopyResult::copied);
    struct stat placed;
    ASSERT_EQ(stat(path("taken").c_str(), &placed), 0);
    EXPECT_EQ(read("taken"), "new");
    EXPECT_EQ(placed.st_uid, 1000u);
    EXPECT_EQ(placed.st_gid, 1001u);
    EXPECT_EQ(placed.st_mode & 07777, 0640u);
    EXPECT_FALSE(file_exists(path("tmp")));
}

TEST_F(FileLayer, ATemporaryNameInUseIsAnotherRunsAndStaysUntouched)
{
    write("source", "new");
    write("tmp", "another run's copy");
    EXPECT_EQ(copy_file_by_way_of(path("source"), path("tmp"), path("destination"), false), CopyResult::failed);
    EXPECT_EQ(read("tmp"), "another run's copy");
    EXPECT_FALSE(file_exists(path("destination")));
}

TEST_F(FileLayer, AFailedCopyLeavesTheDestinationAndExplainsWhy)
{
    write("destination", "old");
    mkfifo(path("fifo").c_str(), 0600);  // must not wait for a writer
    fs::create_directory(path("directory"));
    for (const Text& source : {path("missing"), path("fifo"), path("directory")}) {
        EXPECT_EQ(copy_file_by_way_of(source, path("tmp"), path("destination"), true), CopyResult::failed) << source;
        EXPECT_FALSE(last_error_text().empty());
        EXPECT_EQ(preview_copy(source, path("destination"), true), CopyResult::failed) << source;
    }
    EXPECT_EQ(read("destination"), "old");
    errno = ENOENT;
    EXPECT_EQ(last_error_text(), strerror(ENOENT));
}

// Sets or clears the immutable mark, which holds even for root; false where
// the file system has none.
bool set_immutable(const Text& directory, bool immutable)
{
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool set = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    close(descriptor);
    return set;
}

TEST_F(FileLayer, ADirectoryThatCannotBeWrittenRefusesTheCopyAndThePreviewForeseesIt)
{
    write("source", "new");
    fs::create_directory(path("closed"));
    write("closed/destination", "old");
    if (!set_immutable(path("closed"), true))
        GTEST_SKIP() << "no immutable mark on this file system";
    EXPECT_EQ(preview_copy(path("source"), path("closed/destination"), true), CopyResult::failed);
    EXPECT_EQ(copy_file_by_way_of(path("source"), path("closed/tmp"), path("closed/destination"), true),
              CopyResult::failed);
    EXPECT_EQ(read("closed/destination"), "old");
    set_immutable(path("closed"), false);
    EXPECT_EQ(preview_copy(path("source"), path("closed/destination"), true), CopyResult::copied);
    EXPECT_EQ(read("closed/destination"), "old");
}

TEST_F(FileLayer, StampsTellKindsAndLocalLastWriteTimes)
{
    // The scratch time 2024-06-15 00:30:00 UTC with its nanoseconds cut, in the tests' zone.
    write("file", "1");
    fs::create_directory(path("dir"));
    fs::create_symlink(path("nowhere"), path("dangling"));
    mkfifo(path("fifo").c_str(), 0600);

    tm local{};
    const time_t when = 1718411400;
    localtime_r(&when, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);

    const EntryStamp file = read_entry_stamp(path("file"));
    EXPECT_EQ(file.kind, EntryKind::file);
    EXPECT_EQ(file.last_write_text, expected);
    EXPECT_EQ(read_entry_stamp(path("dir")).kind, EntryKind::directory);
    EXPECT_EQ(read_entry_stamp(path("dangling")).kind, EntryKind::missing);
    EXPECT_EQ(read_entry_stamp(path("file/below")).kind, EntryKind::missing);
    EXPECT_EQ(read_entry_stamp(path("fifo")).kind, EntryKind::other);
}

TEST_F(FileLayer, TimeTextsGiveTheShortFormOfAMidnightAccess)
{
    write("file", "1");
    tm midnight{};
    midnight.tm_year = 124;
    midnight.tm_mon = 5;
    midnight.tm_mday = 15;
    midnight.tm_isdst = -1;
    tm written = midnight;
    written.tm_hour = 8;
    written.tm_min = 30;
    written.tm_sec = 5;
    const timespec times[2] = {{mktime(&midnight), 0}, {mktime(&written), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("file").c_str(), times, 0), 0);

    Text creation = "kept", last_write = "kept", last_access = "kept";
    EXPECT_NE(read_file_time_texts(path("file"), creation, last_write, last_access), 0);
    EXPECT_EQ(last_write, "2024-06-15 08:30:05");
    EXPECT_EQ(last_access, "2024-06-15 ");
    EXPECT_EQ(creation.size(), 19u);

    Text untouched = "kept";
    EXPECT_EQ(read_file_time_texts(path("missing"), untouched, untouched, untouched), 0);
    EXPECT_EQ(untouched, "kept");
}

}  // namespace
