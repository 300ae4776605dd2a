// The file-system and time-stamp operations on POSIX calls, on real files.
#include "merge/engine/ownership.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/posix_directory.h"
#include "scratch.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own ScratchRoot member, and every helper below works on names relative to
// that object's path, so tests share no files.
class FileLayer : public testing::Test {
protected:

    // Joins with a slash even for an empty name: path("") gives the root followed by "/", which
    // directory("") uses to open the scratch root itself.
    Text path(const Text& name) const { return root_ + "/" + name; }

    void write(const Text& name, const std::string& content, time_t modified = 1718411400)  // 2024-06-15 00:30 UTC
    {
        fs::create_directories(fs::path(path(name)).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before
        // utimensat runs, so the write cannot move the times set next.
        std::ofstream(path(name), std::ios::binary) << content;
        // Element 0 is the access time and element 1 the modification time; only the modification
        // time gets 123456789 nanoseconds, which the copy test checks survive to the nanosecond.
        const timespec times[2] = {{modified, 0}, {modified, 123456789}};
        // A fatal assertion here returns only from write, not from the calling test.
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }

    // Gives the file's whole content as raw bytes, so binary and multi-megabyte contents compare
    // exactly.
    std::string read(const Text& name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // Each listed name arrives as a Result: a failed one is reported as a test failure and left
    // out, and the rest are sorted so comparisons do not depend on the order the file system
    // returns.
    std::vector<Text> names_of(const Text& directory, bool with_directories) const
    {
        std::vector<Text> names;
        const Result<Directory> opened = open_directory(directory);
        for (const Result<Text>& name : DirectoryListing(*opened, with_directories)) {
            EXPECT_TRUE(name) << name.error().message();
            if (name)
                names.push_back(*name);
        }
        // Sorted with std::sort on bytes, so ".hidden" comes before "a" in the expected lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // An open subdirectory of the scratch directory, made if absent.
    Directory directory(const Text& name)
    {
        fs::create_directories(path(name));
        // The Directory is moved out of the Result, so the caller holds the open handle.
        return std::move(*open_directory(path(name)));
    }

    ScratchRoot scratch_;
    // Declared after scratch_, and members are initialised in declaration order, so scratch_
    // exists before this reference binds to its path.
    const Text& root_ = scratch_.path();
};

TEST_F(FileLayer, ListingNamesFilesOrEveryEntryAndTakesLinksForWhatTheyAre)
{
    write("a", "1");
    write(".hidden", "2");
    fs::create_directory(path("dir"));
    fs::create_directory_symlink(path("dir"), path("link-to-dir"));
    fs::create_symlink(path("a"), path("link-to-file"));

    // A link is listed as what it is, never as the directory it points to.
    EXPECT_EQ(names_of(root_, false), (std::vector<Text>{".hidden", "a", "link-to-dir", "link-to-file"}));
    // Asking for directories adds only "dir"; every other name is the same as in the line above.
    EXPECT_EQ(names_of(root_, true), (std::vector<Text>{".hidden", "a", "dir", "link-to-dir", "link-to-file"}));
    EXPECT_TRUE(names_of(path("dir"), false).empty());
    // What it passes over it counts: the one directory, not the link to it.
    for (const bool with_directories : {false, true}) {
        // A fresh listing per pass: the count read below is taken after iterating to the end.
        DirectoryListing listing(*open_directory(root_), with_directories);
        for (const Result<Text>& name : listing)
            EXPECT_TRUE(name);
        // Only the real directory "dir" is counted, and only when directories are excluded: 1 for
        // false, 0 for true.
        EXPECT_EQ(listing.directories_passed_over(), with_directories ? 0u : 1u);
    }
    // Opening fails both for a missing name and for a name that is a regular file.
    EXPECT_FALSE(open_directory(path("missing")));
    EXPECT_FALSE(open_directory(path("a")));
}

// A name reads as its characters in a file for the operator: one in code
// page 936 bytes (an archive from Chinese Windows) converted, bytes that
// are text in neither encoding escaped, control characters as everywhere,
// a backslash as it is.
TEST(ReadableName, ShowsTheCharactersOfANameInEitherEncoding)
{
    // Each pair is a raw name and the text readable_name must give for it.
    const std::pair<Text, Text> cases[] = {
        {"plain", "plain"},
        {u8"大文件", u8"大文件"},
        {"\xB4\xF3\xCE\xC4\xBC\xFE", u8"大文件"},                      // code page 936
        {"a\tb\n", "a\\tb\\n"},                                       // escaped as printable_name does
        {"back\\slash", "back\\slash"},                                // but a backslash is itself
        {"\xFF\x80", "\\xFF\\x80"},                                   // no character in either
        {"\xB4\xF3\xFF", u8"大\\xFF"},                                 // text in neither as a whole
        {"\xB4\xF3" + Text(u8"文") + "\xFF", u8"大文\\xFF"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(readable_name(name), shown) << printable_name(name);
    // Text files written for the operator end their lines with a bare line feed here.
    EXPECT_STREQ(text_file_line_end, "\n");
}

// What a file takes is its blocks, holes left out; nothing stands at a
// missing name or a directory's.
TEST_F(FileLayer, AFileTakesItsBlocksAndAVolumeCountsItsFiles)
{
    write("small", "x");
    write("sparse", "");
    // Extends the empty file to 64 << 20 = 67108864 bytes without writing, leaving a hole that
    // takes no blocks, so its space taken must stay below 1 MiB.
    ASSERT_EQ(truncate(path("sparse").c_str(), 64 << 20), 0);
    fs::create_directory(path("dir"));
    // An empty name opens the scratch root, since path("") ends in a slash.
    const Directory root = directory("");
    const Result<std::optional<uint64_t>> small = space_taken(root, "small");
    ASSERT_TRUE(small && *small);
    struct stat status;
    ASSERT_EQ(stat(path("small").c_str(), &status), 0);
    // st_blocks counts 512-byte units, so a file of 8 blocks is expected to take 4096 bytes,
    // however few bytes of content it has.
    EXPECT_EQ(**small, static_cast<uint64_t>(status.st_blocks) * 512);
    const Result<std::optional<uint64_t>> sparse = space_taken(root, "sparse");
    ASSERT_TRUE(sparse && *sparse);
    EXPECT_LT(**sparse, uint64_t{1} << 20);
    // Neither a missing name nor a directory is an error: both give a successful result holding no
    // size.
    for (const char* none : {"missing", "dir"}) {
        const Result<std::optional<uint64_t>> taken = space_taken(root, none);
        EXPECT_TRUE(taken && !*taken) << none;
    }
    const Result<std::optional<uint64_t>> files = files_available(root);
    ASSERT_TRUE(files);
    struct statvfs volume;
    ASSERT_EQ(statvfs(root_.c_str(), &volume), 0);
    // f_files of zero means the volume reports no file count, and the result must then hold no
    // number rather than zero.
    if (volume.f_files == 0)
        EXPECT_FALSE(*files);  // a file system that counts no files sets no limit on them
    else
        EXPECT_TRUE(*files && **files <= volume.f_ffree);
}

TEST_F(FileLayer, ExistenceIsExactWithoutWildcards)
{
    // A literal "*" in a name, so a lookup that expanded wildcards would match names it should
    // not.
    write("a*", "1");
    fs::create_symlink(path("nowhere"), path("dangling"));
    // A link pointing at itself: any path through it fails with ELOOP.
    fs::create_symlink(path("loop"), path("loop"));
    EXPECT_EQ(file_exists(root_), true);
    EXPECT_EQ(file_exists(path("a*")), true);
    // A dangling link exists: the name itself is checked, not its target.
    EXPECT_EQ(file_exists(path("dangling")), true);
    EXPECT_EQ(file_exists(path("a?")), false);
    EXPECT_EQ(file_exists(path("*")), false);
    // A path through a regular file reads as missing, not as an error.
    EXPECT_EQ(file_exists(path("a*/under a file")), false);
    // An empty path is simply missing.
    EXPECT_EQ(file_exists(""), false);
    // A path the system cannot follow is no answer, not "missing".
    const Result<bool> looped = file_exists(path("loop/x"));
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), std::error_code(ELOOP, std::system_category()));
}

TEST_F(FileLayer, ANameFoldsToTheAsciiCharactersThatWindowsSeesToo)
{
    // 丄 is 0x81 0x41 in code page 936: its trail byte is an "A" there, not here.
    EXPECT_EQ(ascii_folded(u8"丄Bc大-9"), "bc-9");
    // A name of only non-ASCII characters folds to the empty string.
    EXPECT_EQ(ascii_folded(u8"大大"), "");
}

TEST_F(FileLayer, CopyCarriesContentTimesAndPermissionsAndLeavesNoTemporary)
{
    // Over 3 MiB and 7 bytes past a power of two, so a copy cut short at a round boundary would
    // not match.
    const std::string content(3 * 1024 * 1024 + 7, 'x');
    write("from/source", content, 1700000000);
    chmod(path("from/source").c_str(), 0640);
    const Directory from = directory("from"), to = directory("to");

    // The copy is written under "tmp" in the destination directory and then placed under the
    // source's name; false forbids replacing an existing name.
    ASSERT_EQ(copy_file_by_way_of(from, "source", to, "tmp", false), CopyOutcome::copied);
    EXPECT_EQ(read("to/source"), content);
    EXPECT_EQ(file_exists(path("to/tmp")), false);
    struct stat copied;
    ASSERT_EQ(stat(path("to/source").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1700000000);
    // The nanoseconds set by write survive, not just the seconds.
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(copied.st_mode & 0777, 0640u);
}

TEST_F(FileLayer, ACopyTakesNoAccessListFromItsWorkDirectory)
{
    write("from/source", "content");
    chmod(path("from/source").c_str(), 0640);
    fs::create_directories(path("work"));
    // A default access list, as the account may give a work directory it
    // made: user 1000 may read whatever is made there.
    struct Entry {
        // Three fields of 2, 2 and 4 bytes make an 8-byte struct with no padding, so each entry
        // can be appended as raw bytes.
        uint16_t tag, permissions;
        uint32_t id;
    };
    const Entry entries[] = {{0x01, 7, 0}, {0x02, 4, 1000}, {0x04, 5, 0}, {0x10, 7, 0}, {0x20, 0, 0}};
    // A 4-byte header comes before the entries.
    std::string list(4, '\0');
    list[0] = 2;  // the version
    for (const Entry& entry : entries)
        list.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    // Where the file system takes no access lists the test is skipped rather than failed.
    if (setxattr(path("work").c_str(), "system.posix_acl_default", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    const Directory from = directory("from"), to = directory("to"), work = directory("work");

    // The copy is staged in the work directory carrying the default list, then placed in "to".
    Result<StagedCopy> copy = stage_copy(from, "source", work, "tmp");
    ASSERT_TRUE(copy);
    ASSERT_EQ(place_copy(*copy, to, "source", false), CopyOutcome::copied);
    // A size-0 getxattr only asks for the length; -1 with ENODATA means the placed file has no
    // access list at all.
    EXPECT_EQ(getxattr(path("to/source").c_str(), "system.posix_acl_access", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
    struct stat placed;
    ASSERT_EQ(stat(path("to/source").c_str(), &placed), 0);
    // Masking with 07777 also checks that no setuid, setgid or sticky bit was added.
    EXPECT_EQ(placed.st_mode & 07777, 0640u);
}

TEST(CopyReaders, EverybodyWhoMayReadACopyMustHaveReadItsSource)
{
    using Grant = posix::SourceReaders::Grant;
    // An empty error_code stands for a placement that is allowed.
    const std::error_code allowed{};
    struct Case {
        const char* what;
        posix::SourceReaders source;
        uint32_t owner, group, permissions;
        std::error_code expected;
    };
    // User 1000, of group 1000 and no group named below, has an entry in
    // the user database; 4242 has none.
    const passwd* account = getpwuid(1000);
    // The cases depend on the real user database, so the test is skipped where it differs.
    if (!account || account->pw_gid != 1000 || getpwuid(4242))
        GTEST_SKIP() << "needs user 1000 of group 1000 and no user 4242";
    const Case cases[] = {
        {"the owner's own file", {{1000, true}, {}, {{1000, false}}, false}, 1000, 1000, 0600, allowed},
        {"root's private file given to the account", {{0, true}, {}, {{0, false}}, false}, 1000, 1000, 0600,
         unreadable_for_the_account()},
        {"root's file in a group of the account's", {{0, true}, {}, {{1000, true}}, false}, 1000, 1000, 0600,
         allowed},
        {"a named user barred", {{0, true}, {{1000, false}}, {{0, true}}, true}, 1000, 1000, 0600,
         unreadable_for_the_account()},
        {"the copy's group reads, the source's group only", {{0, true}, {}, {{0, true}}, false}, 0, 1001, 0640,
         unreadable_for_the_group()},
        {"the copy's group is the source's", {{0, true}, {}, {{1001, true}}, false}, 0, 1001, 0640, allowed},
        {"everybody reads the copy, a group of the source may not", {{0, true}, {}, {{0, false}}, true}, 1000, 1000,
         0604, unreadable_for_everybody()},
        {"everybody reads the copy, another user's file barred to its owner", {{2000, false}, {}, {{2000, true}}, true},
         1000, 1000, 0644, unreadable_for_the_group()},
        {"everybody reads both", {{0, true}, {}, {{0, true}}, true}, 1000, 1000, 0644, allowed},
        {"an owner unknown to the system, groups deciding", {{0, true}, {}, {{1001, false}}, true}, 4242, 4242, 0600,
         owner_unknown_to_the_system()},
        {"an owner unknown to the system, groups not deciding", {{0, true}, {}, {{1001, true}}, true}, 4242, 4242,
         0600, allowed},
    };
    for (const Case& c : cases) {
        // Each case proposes an owner, group and permission bits for the copy, and the answer
        // names who would gain reading the source denied them.
        const Status placed = posix::may_be_placed_as(c.source, c.owner, c.group, c.permissions);
        // Success is turned into an empty error_code so one comparison covers both outcomes.
        EXPECT_EQ(placed ? std::error_code{} : placed.error(), c.expected) << c.what;
    }
}

TEST_F(FileLayer, ACopyPlacedUnderAnotherOwnerThanForeseenIsAskedAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root's private file";
    write("from/secret", "root's");
    chmod(path("from/secret").c_str(), 0600);
    const Directory from = directory("from"), to = directory("to"), work = directory("work");
    // A reader that read the source as owner 0, group 0, with no permissions given.
    const Reader as_root{CopyFitting{0, 0, std::nullopt}};
    Result<StagedCopy> copy = stage_copy(from, "secret", work, "tmp", &as_root);
    ASSERT_TRUE(copy);

    const CopyFitting to_the_account{1000, 1000, std::nullopt};
    // Placing root's 0600 file under owner 1000 is refused, and nothing appears at the name.
    const CopyResult refused = place_copy(*copy, to, "secret", false, &to_the_account);
    EXPECT_EQ(refused.error(), unreadable_for_the_account());
    EXPECT_EQ(file_exists(path("to/secret")), false);
    // The same staged copy can still be placed after a refusal, this time with root's fitting.
    EXPECT_EQ(place_copy(*copy, to, "secret", false, &*as_root.fitting), CopyOutcome::copied);
    EXPECT_EQ(read("to/secret"), "root's");
}

TEST_F(FileLayer, TheOwnerACopyTakesIsTheKeptFilesEvenWhenTheNameIsSwappedMeanwhile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    write("to/taken", "the account's");
    ASSERT_EQ(chown(path("to/taken").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(path("to/taken").c_str(), 0644), 0);
    write("from/taken", "new");
    const Directory from = directory("from"), to = directory("to"), work = directory("work"),
                    kept = directory("kept");
    // Gives the destination file a second name in "kept"; the returned ownership is that of the
    // file linked.
    const Result<HeldFile> held = link_file(to, "taken", kept, "taken");
    ASSERT_TRUE(held);
    // The name now holds root's private file, as an exchange by the account would leave it.
    write("to/swapped", "root's");
    ASSERT_EQ(chmod(path("to/swapped").c_str(), 0600), 0);
    // After the rename the name "taken" holds a different file than the one held.
    ASSERT_EQ(rename(path("to/swapped").c_str(), path("to/taken").c_str()), 0);

    Result<StagedCopy> copy = stage_copy(from, "taken", work, "tmp");
    ASSERT_TRUE(copy);
    // The fitting comes from the held file's ownership, not from whatever the name now holds, so
    // the copy gets owner 1000 and mode 0644.
    const CopyFitting fitting = taking_after(held->ownership);
    ASSERT_EQ(place_copy(*copy, to, "taken", true, &fitting), CopyOutcome::copied);
    struct stat placed, kept_file;
    ASSERT_EQ(stat(path("to/taken").c_str(), &placed), 0);
    ASSERT_EQ(stat(path("kept/taken").c_str(), &kept_file), 0);
    EXPECT_EQ(placed.st_uid, 1000u);
    EXPECT_EQ(placed.st_mode & 07777, 0644u);
    EXPECT_EQ(kept_file.st_uid, 1000u);  // the kept file itself is untouched
    EXPECT_EQ(read("kept/taken"), "the account's");
}

TEST_F(FileLayer, ACopyPlacedOverANameThatAppearedTakesTheOwnerAndPermissionsOfTheFileHeld)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    write("from/taken", "new");
    const Directory from = directory("from"), to = directory("to"), work = directory("work");
    Result<StagedCopy> copy = stage_copy(from, "taken", work, "tmp");
    ASSERT_TRUE(copy);
    write("to/taken", "theirs");
    ASSERT_EQ(chown(path("to/taken").c_str(), 1000, 1001), 0);
    ASSERT_EQ(chmod(path("to/taken").c_str(), 0640), 0);

    // Without permission to replace, a name that appeared after staging gives destination_exists.
    EXPECT_EQ(place_copy(*copy, to, "taken", false), CopyOutcome::destination_exists);
    // What the run holds of the file it replaces: here its second name.
    fs::create_directories(path("held"));
    const Directory held = directory("held");
    const Result<HeldFile> replaced = link_file(to, "taken", held, "taken");
    ASSERT_TRUE(replaced);
    const CopyFitting fitting = taking_after(replaced->ownership);
    // With replacing allowed and a fitting from the linked file, the copy takes owner 1000, group
    // 1001 and mode 0640 from it.
    EXPECT_EQ(place_copy(*copy, to, "taken", true, &fitting), CopyOutcome::copied);
    struct stat placed;
    ASSERT_EQ(stat(path("to/taken").c_str(), &placed), 0);
    EXPECT_EQ(read("to/taken"), "new");
    EXPECT_EQ(placed.st_uid, 1000u);
    EXPECT_EQ(placed.st_gid, 1001u);
    EXPECT_EQ(placed.st_mode & 07777, 0640u);
    // Placing consumes the staged file: nothing stays under "tmp".
    EXPECT_EQ(file_exists(path("work/tmp")), false);
}

TEST_F(FileLayer, AFailedCopyLeavesTheDestinationAndExplainsWhy)
{
    write("to/destination", "old");
    fs::create_directory(path("from"));
    mkfifo(path("from/fifo").c_str(), 0600);  // must not wait for a writer
    fs::create_directory(path("from/directory"));
    const Directory from = directory("from"), to = directory("to");
    struct Case {
        Text source;
        int error;
    };
    // Each source fails with its own errno: a missing name ENOENT, a fifo EINVAL, a directory
    // EISDIR.
    for (const Case& c : {Case{"missing", ENOENT}, Case{"fifo", EINVAL}, Case{"directory", EISDIR}}) {
        // A destination with the source's name holding "old", so a failed copy that still wrote
        // would show in its content.
        fs::copy_file(path("to/destination"), path("to/" + c.source));
        const CopyResult copied = copy_file_by_way_of(from, c.source, to, "tmp", true);
        EXPECT_FALSE(copied) << c.source;
        EXPECT_EQ(copied.error(), system_error(c.error)) << c.source;
        // The error's text is the system's own text for that errno.
        EXPECT_EQ(error_text(copied.error()), strerror(c.error));
        // A preview reports the same error without copying anything.
        const CopyResult previewed = preview_copy(from, c.source, to, true);
        EXPECT_FALSE(previewed) << c.source;
        EXPECT_EQ(previewed.error(), system_error(c.error)) << c.source;
        EXPECT_EQ(read("to/" + c.source), "old");
    }
}

// Root follows no link that an untrusted account put in a directory: a file
// only root may read stays out of reach, and one it may write stays as it is.
TEST_F(FileLayer, LinksAreNeverFollowedForReadingWritingLinkingOrDeciding)
{
    write("outside/secret", "root only", 1700000000);
    chmod(path("outside/secret").c_str(), 0600);
    fs::create_directories(path("from"));
    fs::create_directories(path("to"));
    fs::create_symlink(path("outside/secret"), path("from/name"));
    fs::create_symlink(path("outside/secret"), path("to/name"));
    write("from/file", "newer", 1800000000);
    fs::create_symlink(path("outside/secret"), path("to/file"));
    const Directory from = directory("from"), to = directory("to"), work = directory("work");

    // The stamp reads the link itself, not its target.
    EXPECT_EQ(read_entry_stamp(from, "name").kind, EntryKind::link);
    const Result<std::optional<FileIdentity>> identity = identity_of(from, "name");
    ASSERT_TRUE(identity);
    // identity_of succeeds but gives no identity for a link.
    EXPECT_FALSE(*identity);

    const Result<StagedCopy> through_link = stage_copy(from, "name", work, "tmp");
    EXPECT_FALSE(through_link);
    EXPECT_TRUE(refused_a_link(through_link.error()));
    EXPECT_FALSE(preview_copy(from, "name", work, false));
    const Result<StagedCopy> linked = stage_link(from, "name", work, "tmp");
    EXPECT_FALSE(linked);
    EXPECT_TRUE(refused_a_link(linked.error()));
    EXPECT_TRUE(refused_a_link(link_file(to, "name", work, "kept").error()));

    // A copy over a main link fails, and neither the link nor its target changes.
    Result<StagedCopy> copy = stage_copy(from, "file", work, "tmp");
    ASSERT_TRUE(copy);
    // Both the preview and the placing refuse a destination that is a link.
    EXPECT_TRUE(refused_a_link(preview_copy(from, "file", to, true).error()));
    const CopyResult placed = place_copy(*copy, to, "file", true);
    EXPECT_FALSE(placed);
    EXPECT_TRUE(refused_a_link(placed.error()));
    // The link is still there, and its target keeps its content and 0600 mode.
    EXPECT_TRUE(fs::is_symlink(path("to/file")));
    EXPECT_EQ(read("outside/secret"), "root only");
    struct stat secret;
    ASSERT_EQ(stat(path("outside/secret").c_str(), &secret), 0);
    EXPECT_EQ(secret.st_mode & 0777, 0600u);
    EXPECT_EQ(names_of(path("work"), true), std::vector<Text>{});  // the copy never had a name
}

TEST_F(FileLayer, ASubdirectoryIsOnlyEverARealOneAndStaysTheOneOpened)
{
    const Directory parent = directory("main");
    fs::create_directories(path("elsewhere"));
    fs::create_directory_symlink(path("elsewhere"), path("main/link"));
    write("main/file", "1");
    // Opening fails for a link, for a regular file, and, when not asked to make it, for a missing
    // name.
    EXPECT_TRUE(refused_a_link(open_subdirectory(parent, "link", true).error()));
    EXPECT_TRUE(found_no_directory(open_subdirectory(parent, "file", true).error()));
    EXPECT_TRUE(found_no_entry(open_subdirectory(parent, "absent", false).error()));

    // Renamed away and replaced by a link while held: what is written goes
    // into the directory opened, never through the link.
    Result<Directory> made = open_subdirectory(parent, "work", true);
    ASSERT_TRUE(made);
    Directory& work = *made;
    struct stat mode;
    ASSERT_EQ(stat(path("main/work").c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0700u);
    fs::rename(path("main/work"), path("main/moved"));
    // The original name now is a link to "elsewhere", while the handle still refers to the
    // directory moved to "moved".
    fs::create_directory_symlink(path("elsewhere"), path("main/work"));
    write("from/name", "copy");
    const Directory from = directory("from");
    // Writing through the held handle lands in "main/moved", and "elsewhere" stays empty.
    EXPECT_EQ(copy_file_by_way_of(from, "name", work, "tmp", false), CopyOutcome::copied);
    EXPECT_EQ(read("main/moved/name"), "copy");
    EXPECT_TRUE(names_of(path("elsewhere"), true).empty());
    // Nor is the link removed in the directory's place.
    fs::remove(path("main/moved/name"));
    // Removing by name with the held handle leaves the link that now stands at that name.
    remove_subdirectory(parent, "work", std::move(work));
    EXPECT_TRUE(fs::is_symlink(path("main/work")));
    EXPECT_TRUE(fs::is_directory(path("main/moved")));
}

// Sets or clears the immutable mark, which holds even for root; false where
// the file system has none.
bool set_immutable(const Text& directory, bool immutable)
{
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The flags are read first so that setting or clearing the immutable bit keeps every other
    // flag; if open or the read fails, set is false and the flags are never written.
    bool set = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Writing the flag needs the privilege to change immutability, so without it this gives false
    // and the caller skips.
    set = set && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    close(descriptor);
    return set;
}

TEST_F(FileLayer, ADirectoryThatCannotBeWrittenRefusesTheCopyAndThePreviewForeseesIt)
{
    write("destination", "new");
    fs::create_directory(path("closed"));
    write("closed/destination", "old");
    if (!set_immutable(path("closed"), true))
        GTEST_SKIP() << "no immutable mark on this file system";
    const Directory from = directory("."), closed = directory("closed");
    // Both the preview and the copy fail on the immutable directory, and the old file stays.
    EXPECT_FALSE(preview_copy(from, "destination", closed, true));
    EXPECT_FALSE(copy_file_by_way_of(from, "destination", closed, "tmp", true));
    EXPECT_EQ(read("closed/destination"), "old");
    set_immutable(path("closed"), false);
    // Once the mark is cleared the preview expects success but writes nothing: the destination
    // still reads "old".
    EXPECT_EQ(preview_copy(from, "destination", closed, true), CopyOutcome::copied);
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
    // The expected text is built in the same local zone as the code under test, so the test holds
    // in any time zone.
    localtime_r(&when, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);

    const Directory scratch = directory(".");
    const EntryStamp file = read_entry_stamp(scratch, "file");
    EXPECT_EQ(file.kind, EntryKind::file);
    // The text shows whole seconds only; the 123456789 nanoseconds set by write do not appear.
    EXPECT_EQ(file.last_write_text, expected);
    EXPECT_EQ(read_entry_stamp(scratch, "dir").kind, EntryKind::directory);
    EXPECT_EQ(read_entry_stamp(scratch, "dangling").kind, EntryKind::link);
    EXPECT_EQ(read_entry_stamp(scratch, "missing").kind, EntryKind::missing);
    // A path under a regular file reads as missing.
    EXPECT_EQ(read_entry_stamp(scratch, "file/below").kind, EntryKind::missing);
    // A fifo is neither file, directory nor link, so it reads as other.
    EXPECT_EQ(read_entry_stamp(scratch, "fifo").kind, EntryKind::other);
}

}  // namespace
