// Merges whose writes fail part-way. Run only under a file-size limit by
// scripts/with-write-limit.sh, which also leaves a file of 1 MiB to link to:
// the first test proves that the limit holds.
#include "expected_texts.h"
#include "merge/platform/file_ops.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Puts the 1 MiB file prepared before the limit at `path`, without writing.
void link_big_file(const Text& path)
{
    const char* big = std::getenv("QEX_BIG_FILE");
    ASSERT_NE(big, nullptr) << "QEX_BIG_FILE is not set";
    ASSERT_TRUE(CreateHardLinkA(path.c_str(), big, nullptr)) << "cannot link " << path;
}

const std::string one_mebibyte(1 << 20, 'x');

TEST(WriteLimit, IsInForce)
{
    ScratchDirectory dir;
    const HANDLE file =
        CreateFileA((dir / "probe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, one_mebibyte.data(), static_cast<DWORD>(one_mebibyte.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_FALSE(ok && written == one_mebibyte.size()) << "run this test under a file-size limit below 1 MiB";
}

TEST(WriteLimit, AFailedWriteLosesNothingAndIsReported)
{
    ScratchDirectory dir;
    const Text main = dir / "main", secondary = dir / "secondary";
    create_directory(main);
    create_directory(secondary);
    const Text big_new = name_of(40, 'b'), big_newer = name_of(40, 'r'), small_new = name_of(40, 's');
    // Both names are links to one file, so they share its last-write time.
    link_big_file(secondary + "\\" + big_new);
    link_big_file(secondary + "\\" + big_newer);
    write_file(secondary + "\\" + small_new, "small");
    set_times(secondary + "\\" + big_newer, "2024-03-01 10:00:01");
    write_file(main + "\\" + big_newer, "older main file");
    set_times(main + "\\" + big_newer, "2024-03-01 10:00:00");
    const std::string secondary_before = snapshot_of(secondary);

    const Text summary = merge_summary(main, secondary);

    // Both big entries fail, in listing order, and the small one still arrives.
    EXPECT_EQ(summary.substr(0, expected::summary(1, 0, 0).size()), expected::summary(1, 0, 0));
    EXPECT_NE(summary.find(expected::failure_line + "2\r\n"), Text::npos) << summary;
    EXPECT_NE(summary.find(big_new), Text::npos);
    EXPECT_NE(summary.find(big_newer), Text::npos);

    EXPECT_EQ(entries_of(main), (std::vector<Text>{big_newer, small_new}));
    EXPECT_EQ(read_file(main + "\\" + big_newer), "older main file");
    EXPECT_EQ(last_write_local(main + "\\" + big_newer), "2024-03-01 10:00:00");
    EXPECT_EQ(read_file(main + "\\" + small_new), "small");
    EXPECT_EQ(snapshot_of(secondary), secondary_before);
}

// A text that the limit cuts short is taken back whole, as the journal
// needs: the file holds whole texts only, and the next text does not run on
// from a part of one.
TEST(WriteLimit, AnAppendCutShortIsTakenBackWhole)
{
    ScratchDirectory dir;
    Result<Directory> opened = open_directory(dir.path());
    ASSERT_TRUE(opened);
    AppendOnlyFile file;
    ASSERT_TRUE(file.create(*opened, "journal"));
    const std::string line = std::string(999, 'j') + "\n";
    size_t whole = 0;
    while (file.append(line))
        ++whole;
    EXPECT_FALSE(file.append(line));
    const std::string content = read_file(dir / "journal");
    EXPECT_EQ(content.size(), whole * line.size());
    EXPECT_EQ(content.find_first_not_of(line), std::string::npos);
}

}  // namespace
