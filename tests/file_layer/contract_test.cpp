// What the file layer promises on every platform, run against each build's
// own calls: the POSIX ones natively, the Windows ones under Wine. What only
// one platform has (links, owners and leases; attributes, wildcards and
// sharing) is tested beside its own build.
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Names = std::vector<Text>;

// The fixture adds nothing to ScratchFiles, so each test gets its own scratch root, removed
// afterwards, and names such as "main" or "to" never meet between tests.
class FileLayerContract : public ScratchFiles {};

// Passing false lists only files, and passing true lists every entry, subdirectories included.
// names_listed sorts the names, so the platform's own order does not matter. A leading dot counts
// like any other name, and "inside" is absent because a listing does not descend into "dir".
TEST_F(FileLayerContract, AListingGivesFilesOrEveryEntryAndNothingWithoutADirectory)
{
    write("main/b", "2");
    write("main/.hidden", "3");
    write("main/a", "1");
    write("main/dir/inside", "4");
    const Directory main = directory("main");
    EXPECT_EQ(names_in(main, false), (Names{".hidden", "a", "b"}));
    EXPECT_EQ(names_in(main, true), (Names{".hidden", "a", "b", "dir"}));
    // directory("empty") makes the directory before opening it, so this is a real, empty
    // directory. Directory{} was never opened, and it too lists nothing rather than failing.
    EXPECT_EQ(names_in(directory("empty"), true), Names{});
    EXPECT_EQ(names_in(Directory{}, true), Names{});
}

TEST_F(FileLayerContract, AnOpenThatFailsSaysWhy)
{
    write("parent/file", "x");
    const Directory parent = directory("parent");

    // Each failed open carries an error that found_no_entry or found_no_directory can classify: a
    // missing path, a missing child with false passed, or a file where a directory was asked for
    // with true passed.
    EXPECT_TRUE(found_no_entry(open_directory(path("missing")).error()));
    EXPECT_FALSE(open_directory(path("parent/file")));
    EXPECT_TRUE(found_no_entry(open_subdirectory(parent, "absent", false).error()));
    EXPECT_TRUE(found_no_directory(open_subdirectory(parent, "file", true).error()));
    EXPECT_TRUE(found_no_entry(open_directory_itself(path("missing/below"), true).error()));
    // A path ending in ".." is refused by open_directory_itself, even though it names an existing
    // directory.
    EXPECT_FALSE(open_directory_itself(path("parent/.."), false));

    // Made where absent, found where present, and removed only when empty.
    Result<Directory> made = open_subdirectory(parent, "work", true);
    ASSERT_TRUE(made);
    // The made directory reports its path in the same form that join_path gives for the parent and
    // the name.
    EXPECT_EQ(made->path(), join_path(parent.path(), "work"));
    EXPECT_TRUE(open_subdirectory(parent, "work", true));
    write("parent/work/inside", "x");
    // remove_subdirectory is handed the open directory by move. Because "inside" is still there,
    // the directory must survive, which the next line checks.
    remove_subdirectory(parent, "work", std::move(*made));
    EXPECT_TRUE(exists("parent/work/inside"));
    std::filesystem::remove(path("parent/work/inside"));
    // This handle is reopened from the full path instead of through parent. It is given up to the
    // second remove, which now finds the directory empty and removes it.
    Result<Directory> again = open_directory_itself(path("parent/work"), false);
    ASSERT_TRUE(again);
    remove_subdirectory(parent, "work", std::move(*again));
    EXPECT_FALSE(exists("parent/work"));
}

TEST_F(FileLayerContract, ACopyCarriesContentAndLastWriteTimeAndLeavesNoTemporary)
{
    // The size is 3 MiB plus 17 bytes, so copying in power-of-two blocks ends on a partial one.
    // Each byte depends on both i and i / 4096, so a block written at the wrong offset or written
    // twice would not compare equal.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    write("from/large", large);
    write("from/empty", "");
    write("to/large", "an older file, longer than nothing");
    // Moving the time back by 1000 hours and 123 ms makes it differ from any file just written and
    // gives it a sub-second part. The identity comparison below therefore needs the copy to keep
    // the time at full precision.
    const auto when = last_write("from/large") - 1000h - 123ms;
    set_last_write("from/large", when);
    const Directory from = directory("from"), to = directory("to");

    // true is passed where "to/large" already exists and is replaced. false is passed where
    // "to/empty" does not exist yet, and both calls copy.
    EXPECT_EQ(copy_file_by_way_of(from, "large", to, "large.tmp", true), CopyOutcome::copied);
    EXPECT_EQ(copy_file_by_way_of(from, "empty", to, "empty.tmp", false), CopyOutcome::copied);
    EXPECT_TRUE(read("to/large") == large);
    EXPECT_EQ(read("to/empty"), "");
    // As the platform keeps it, to its full precision.
    EXPECT_EQ((*identity_of(to, "large"))->last_write, (*identity_of(from, "large"))->last_write);
    // The empty file is copied with its own time, while the large file's time was set back by 1000
    // hours, so the two must differ.
    EXPECT_NE(last_write("to/large"), last_write("to/empty"));
    // Only the final names remain, so neither ".tmp" name outlives its copy.
    EXPECT_EQ(names_in(to, true), (Names{"empty", "large"}));
}

TEST_F(FileLayerContract, ANewNameIsNeverTakenFromAFileThatAppeared)
{
    write("from/taken", "new");
    write("from/fresh", "new");
    write("to/taken", "theirs");
    const Directory from = directory("from"), to = directory("to"), work = directory("work");

    // stage_copy writes the source's content under a temporary name in work. size() is its byte
    // count, 3 for "new", and is_new_file() is true because the content was copied, not linked.
    Result<StagedCopy> copy = stage_copy(from, "taken", work, "taken.tmp");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), 3u);
    EXPECT_TRUE(copy->is_new_file());
    // With false, place_copy will not take an existing name, and it leaves both the staged copy
    // and "theirs" in place. With true it replaces the destination, and the StagedCopy then tests
    // false.
    EXPECT_EQ(place_copy(*copy, to, "taken", false), CopyOutcome::destination_exists);
    EXPECT_TRUE(*copy);  // kept, to be placed again or to go
    EXPECT_EQ(read("to/taken"), "theirs");
    EXPECT_EQ(place_copy(*copy, to, "taken", true), CopyOutcome::copied);
    EXPECT_FALSE(*copy);  // used up
    EXPECT_EQ(read("to/taken"), "new");

    copy = stage_copy(from, "fresh", work, "fresh.tmp");
    ASSERT_TRUE(copy);
    *copy = StagedCopy{};  // a copy that never takes its name goes with its temporary file
    EXPECT_EQ(names_in(work, true), Names{});
    EXPECT_FALSE(exists("to/fresh"));
}

TEST_F(FileLayerContract, AFailedCopyLeavesEveryNameAsItWas)
{
    write("from/destination", "new");
    write("from/directory/inside", "x");
    write("to/destination", "old");
    write("to/directory", "old");
    write("to/missing", "old");
    write("to/tmp", "another run's copy");
    const Directory from = directory("from"), to = directory("to");

    // A missing source fails with a no-entry error both from the copy and from preview_copy.
    const CopyResult missing = copy_file_by_way_of(from, "missing", to, "missing.tmp", true);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(found_no_entry(missing.error()));
    EXPECT_TRUE(found_no_entry(preview_copy(from, "missing", to, true).error()));
    // A directory given as the source is refused by the copy and by its preview alike.
    EXPECT_FALSE(copy_file_by_way_of(from, "directory", to, "directory.tmp", true));
    EXPECT_FALSE(preview_copy(from, "directory", to, true));
    // A temporary name in use is another run's, and stays untouched.
    EXPECT_FALSE(copy_file_by_way_of(from, "destination", to, "tmp", true));
    EXPECT_EQ(read("to/tmp"), "another run's copy");
    // After every failure each destination keeps its old content, and the directory holds exactly
    // its four starting names, with no temporary among them.
    for (const char* name : {"destination", "directory", "missing"})
        EXPECT_EQ(read("to/" + Text(name)), "old") << name;
    EXPECT_EQ(names_in(to, true), (Names{"destination", "directory", "missing", "tmp"}));
}

// In the order of a merge with a backup and its undo: the main file is kept
// under a second name, replaced, and given back.
TEST_F(FileLayerContract, ASecondNameIsTheFileItselfAndKeepsItsIdentity)
{
    write("main/kept", "the file kept");
    write("main/other", "another");
    write("secondary/kept", "the merged copy");
    const Directory main = directory("main"), secondary = directory("secondary"), backup = directory("backup"),
                    work = directory("work");
    // identity_of gives a Result holding an optional. The Result fails on an error, and the
    // optional is empty when the name is absent, as the check on "absent" shows.
    const Result<std::optional<FileIdentity>> before = identity_of(main, "kept");
    ASSERT_TRUE(before && *before);

    // link_file gives "kept" a second name in backup. The held identity equals the one read
    // before, and the content reads the same under both names.
    const Result<HeldFile> linked = link_file(main, "kept", backup, "kept");
    ASSERT_TRUE(linked) << linked.error().message();
    EXPECT_EQ(linked->identity, **before);
    EXPECT_EQ(read("backup/kept"), "the file kept");
    EXPECT_NE(**identity_of(main, "other"), **before);
    EXPECT_FALSE(*identity_of(main, "absent"));
    EXPECT_FALSE(link_file(main, "absent", backup, "absent"));

    Result<StagedCopy> merged = stage_copy(secondary, "kept", work, "merged.tmp");
    ASSERT_TRUE(merged);
    // Placing the staged secondary copy over "kept" puts a different file under that name in main.
    // The backup name still holds the original.
    ASSERT_EQ(place_copy(*merged, main, "kept", true), CopyOutcome::copied);
    EXPECT_NE(**identity_of(main, "kept"), **before);

    // Staged as a second name and placed back: the same file, not a copy.
    Result<StagedCopy> restore = stage_link(backup, "kept", work, "kept.tmp");
    ASSERT_TRUE(restore) << restore.error().message();
    EXPECT_FALSE(restore->is_new_file());
    EXPECT_EQ(*identity_of(*restore), **before);
    // Once placed back, "kept" is the original file again, with the same identity, and work is
    // left empty.
    EXPECT_EQ(place_copy(*restore, main, "kept", true), CopyOutcome::copied);
    EXPECT_EQ(read("main/kept"), "the file kept");
    const Result<std::optional<FileIdentity>> after = identity_of(main, "kept");
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, **before);
    EXPECT_EQ(names_in(work, true), Names{});
}

// create makes a new file and refuses a name that already exists, and appends are kept in the
// order made.
TEST_F(FileLayerContract, AnAppendOnlyFileIsNewAndReadsBackWhole)
{
    const Directory records = directory("records");
    AppendOnlyFile journal;
    ASSERT_TRUE(journal.create(records, "journal"));
    ASSERT_TRUE(journal.append("first line\n"));
    ASSERT_TRUE(journal.append("second line\n"));
    ASSERT_TRUE(journal.flush());
    AppendOnlyFile again;
    EXPECT_FALSE(again.create(records, "journal"));  // never over one there

    // read_whole_file takes a byte limit. The 23-byte journal fits within 1024, but with 10 the
    // read fails rather than give a part, and an absent name fails with a no-entry error.
    EXPECT_EQ(read_whole_file(records, "journal", 1024), Text("first line\nsecond line\n"));
    EXPECT_FALSE(read_whole_file(records, "journal", 10));
    EXPECT_TRUE(found_no_entry(read_whole_file(records, "absent", 1024).error()));
}

}  // namespace
