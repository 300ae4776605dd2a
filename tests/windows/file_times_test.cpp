// File time stamps read from real files.
#include "merge/file_times.h"

#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(ReadFileTimeTexts, GivesLocalTimeTexts)
{
    ScratchDirectory dir;
    write_file(dir / "file", "x");
    // The 999 milliseconds put the last write at 08:30:07.999, so the expected "08:30:07" shows
    // that the fraction is cut off; rounding would have given 08:30:08.
    set_times(dir / "file", "2024-06-15 08:30:07", "2023-12-31 23:59:58", 999);

    Text creation, last_write, last_access;
    EXPECT_NE(read_file_time_texts(dir / "file", creation, last_write, last_access), 0);
    EXPECT_EQ(last_write, "2024-06-15 08:30:07");  // milliseconds dropped, not rounded
    EXPECT_EQ(last_access, "2023-12-31 23:59:58");
    // set_times leaves the creation stamp as the system made it, so only its form is checked: 19
    // characters, as in "2024-06-15 08:30:07", and a value that parses to something other than
    // min_date_time.
    EXPECT_EQ(creation.size(), 19u);
    EXPECT_EQ(text_to_date_time(creation) == min_date_time, false) << creation;
}

TEST(ReadFileTimeTexts, LastAccessAtMidnightHasTheShortForm)
{
    ScratchDirectory dir;
    write_file(dir / "file", "x");
    set_times(dir / "file", "2024-01-01 00:00:00", "2024-02-29 00:00:00");

    Text creation, last_write, last_access;
    read_file_time_texts(dir / "file", creation, last_write, last_access);
    EXPECT_EQ(last_access, "2024-02-29 ");
    EXPECT_EQ(last_write, "2024-01-01 00:00:00");
    EXPECT_EQ(text_to_date_time(last_access), text_to_date_time("2024-02-29 00:00:00"));
}

TEST(ReadFileTimeTexts, StampsWithinOneSecondGiveEqualTexts)
{
    ScratchDirectory dir;
    write_file(dir / "early", "x");
    write_file(dir / "late", "y");
    // The stamps are 1 ms and 998 ms into the same second; because milliseconds are dropped, both
    // give the same text.
    set_times(dir / "early", "2024-06-15 08:30:07", nullptr, 1);
    set_times(dir / "late", "2024-06-15 08:30:07", nullptr, 998);

    Text creation, early, late, last_access;
    read_file_time_texts(dir / "early", creation, early, last_access);
    read_file_time_texts(dir / "late", creation, late, last_access);
    EXPECT_EQ(early, late);
}

TEST(ReadFileTimeTexts, LeavesOutputsAloneWhenTheFileCannotBeOpened)
{
    ScratchDirectory dir;
    create_directory(dir / "directory");
    // Three paths that cannot be opened: a missing file, a directory and an empty path. Each must
    // give 0 and leave the preset "c", "w" and "a" unchanged.
    for (const Text& path : {dir / "missing", dir / "directory", Text{}}) {
        Text creation = "c", last_write = "w", last_access = "a";
        EXPECT_EQ(read_file_time_texts(path, creation, last_write, last_access), 0) << path;
        EXPECT_EQ(creation + last_write + last_access, "cwa") << path;
    }
}

}  // namespace
