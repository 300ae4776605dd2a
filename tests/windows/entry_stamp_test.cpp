// What stands at a name, and last-write texts, read from real files.
#include "merge/platform/entry_stamp.h"

#include "merge/text/date_time.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(EntryStamp, GivesLocalLastWriteTexts)
{
    ScratchDirectory dir;
    write_file(dir / "file", "x");
    set_times(dir / "file", "2024-06-15 08:30:07", "2023-12-31 23:59:58", 999);

    // The name is read through an opened directory rather than by full path; the expected text is
    // the first time given to set_times, with the 999 below the second left out.
    const EntryStamp stamp = read_entry_stamp(*open_directory(dir.path()), "file");
    EXPECT_EQ(stamp.kind, EntryKind::file);
    EXPECT_EQ(stamp.last_write_text, "2024-06-15 08:30:07");  // milliseconds dropped, not rounded
    // The text must parse back to a real time rather than to min_date_time.
    EXPECT_NE(text_to_date_time(stamp.last_write_text), min_date_time);
}

TEST(EntryStamp, StampsWithinOneSecondGiveEqualTexts)
{
    ScratchDirectory dir;
    write_file(dir / "early", "x");
    write_file(dir / "late", "y");
    set_times(dir / "early", "2024-06-15 08:30:07", nullptr, 1);
    // Both stand in second 08:30:07, at 1 and 998 below it; with the fraction dropped, both give
    // "2024-06-15 08:30:07", where rounding would carry the later one into 08:30:08.
    set_times(dir / "late", "2024-06-15 08:30:07", nullptr, 998);

    const Directory opened = std::move(*open_directory(dir.path()));
    EXPECT_EQ(read_entry_stamp(opened, "early").last_write_text, read_entry_stamp(opened, "late").last_write_text);
}

TEST(EntryStamp, TellsWhatStandsAtAName)
{
    ScratchDirectory dir;
    create_directory(dir / "directory");
    const Directory opened = std::move(*open_directory(dir.path()));
    EXPECT_EQ(read_entry_stamp(opened, "missing").kind, EntryKind::missing);
    EXPECT_EQ(read_entry_stamp(opened, "directory").kind, EntryKind::directory);
    // Only a file carries a last-write text; a directory's stays empty.
    EXPECT_TRUE(read_entry_stamp(opened, "directory").last_write_text.empty());
}

}  // namespace
