// The rules of both platforms' paths, on any host.
#include "merge/platform/paths.h"

#include <gtest/gtest.h>

namespace {

// 乗 is 0x81 0x5C in code page 936: its second byte looks like a backslash.
const Text ends_in_backslash_byte = "\x81\x5C";

// The expected directory as typed, its last component, its parent, and whether the path is
// absolute.
struct PathCase {
    Text path;
    Text typed, last, parent;
    bool absolute;
};

TEST(Paths, WindowsPathsAreReadAsAnOperatorTypesThem)
{
    // The path ends in a double-byte character whose trail byte is 0x5C. It must stay part of the
    // last component, and is not read as a separator.
    const Text cjk = "D:\\\xB4\xF3" + ends_in_backslash_byte;  // D:\大乗
    for (const PathCase& c : {
             PathCase{"D:\\games\\main", "D:\\games\\main", "main", "D:\\games", true},
             PathCase{"\"D:\\games\\main\"", "D:\\games\\main", "main\"", "\"D:\\games", false},
             PathCase{"D:\\games\\main\\\\", "D:\\games\\main", "", "D:\\games\\main\\", true},
             PathCase{"D:\\", "D:\\", "", "D:\\", true},
             PathCase{"D:\\main", "D:\\main", "main", "D:\\", true},
             PathCase{"D:/games/main/", "D:/games/main", "", "D:/games/main", true},
             PathCase{"\\\\server\\share\\main", "\\\\server\\share\\main", "main", "\\\\server\\share", true},
             PathCase{"main", "main", "main", ".", false},
             PathCase{"\\", "\\", "", "\\", false},
             PathCase{cjk, cjk, "\xB4\xF3" + ends_in_backslash_byte, "D:\\", true},
             PathCase{cjk + "\\", cjk, "", cjk, true},
         }) {
        EXPECT_EQ(typed_directory(c.path, PathStyle::windows), c.typed) << c.path;
        EXPECT_EQ(last_component(c.path, PathStyle::windows), c.last) << c.path;
        EXPECT_EQ(parent_of(c.path, PathStyle::windows), c.parent) << c.path;
        EXPECT_EQ(is_absolute_path(c.path, PathStyle::windows), c.absolute) << c.path;
    }
    EXPECT_EQ(join_path("D:\\", "main", PathStyle::windows), "D:\\main");
    EXPECT_EQ(join_path("D:\\games", "main", PathStyle::windows), "D:\\games\\main");
    EXPECT_EQ(without_trailing_separators("D:\\games\\\\", PathStyle::windows), "D:\\games");
    EXPECT_TRUE(is_drive_root("C:/"));
    // A bare drive letter with no separator is not a root.
    EXPECT_FALSE(is_drive_root("C:"));
}

TEST(Paths, PosixPathsAreBytesSeparatedBySlashes)
{
    for (const PathCase& c : {
             PathCase{"/srv/main", "/srv/main", "main", "/srv", true},
             PathCase{"/srv/main//", "/srv/main//", "", "/srv", true},
             PathCase{"\"/srv/main\"", "\"/srv/main\"", "main\"", "\"/srv", false},
             PathCase{"/", "/", "", "/", true},
             PathCase{"/main", "/main", "main", "/", true},
             PathCase{"main", "main", "main", ".", false},
             PathCase{"a\\b", "a\\b", "a\\b", ".", false},
             PathCase{"/srv/\xE5\xA4\xA7", "/srv/\xE5\xA4\xA7", "\xE5\xA4\xA7", "/srv", true},
         }) {
        EXPECT_EQ(typed_directory(c.path, PathStyle::posix), c.typed) << c.path;
        EXPECT_EQ(last_component(c.path, PathStyle::posix), c.last) << c.path;
        EXPECT_EQ(parent_of(c.path, PathStyle::posix), c.parent) << c.path;
        EXPECT_EQ(is_absolute_path(c.path, PathStyle::posix), c.absolute) << c.path;
    }
    EXPECT_EQ(join_path("/srv/main", "x", PathStyle::posix), "/srv/main/x");
    EXPECT_EQ(without_trailing_separators("/srv/main//", PathStyle::posix), "/srv/main");
    // Stripping never leaves an empty path: "//" becomes the root.
    EXPECT_EQ(without_trailing_separators("//", PathStyle::posix), "/");
}

// A path given to a command the operator copies: as it is where no shell
// reads anything into it, otherwise quoted so that the shell takes it as one
// word, as it stands.
TEST(Paths, AQuotedPathIsOneWordOfItsShell)
{
    // Letters, digits and the punctuation shown stay bare. A space, $, a backtick or a leading ~
    // bring single quotes, an inner single quote becomes '\'', and an empty path becomes ''.
    const std::pair<Text, Text> posix[] = {
        {"/srv/backup-0615", "/srv/backup-0615"},
        {"/srv/\xE5\xA4\xA7/b_1.2,3+4=5@6%7:8", "/srv/\xE5\xA4\xA7/b_1.2,3+4=5@6%7:8"},
        {"/srv/my backup", "'/srv/my backup'"},
        {"/srv/it's", "'/srv/it'\\''s'"},
        {"/srv/$HOME`x`", "'/srv/$HOME`x`'"},
        {"~/b", "'~/b'"},
        {"", "''"},
    };
    for (const auto& [path, quoted] : posix)
        EXPECT_EQ(shell_quoted(path, PathStyle::posix), quoted) << path;
    // Spaces, & and parentheses bring double quotes. The path whose last byte is 0x5C stays bare.
    const std::pair<Text, Text> windows[] = {
        {"D:\\backup-0615", "D:\\backup-0615"},
        {"D:\\\xB4\xF3" + ends_in_backslash_byte, "D:\\\xB4\xF3" + ends_in_backslash_byte},
        {"C:\\Users\\John Smith\\b", "\"C:\\Users\\John Smith\\b\""},
        {"D:\\a&b", "\"D:\\a&b\""},
        {"D:\\a(1)", "\"D:\\a(1)\""},
    };
    for (const auto& [path, quoted] : windows)
        EXPECT_EQ(shell_quoted(path, PathStyle::windows), quoted) << path;
}

}  // namespace
