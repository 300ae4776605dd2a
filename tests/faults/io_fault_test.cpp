// Merges whose source files fail or change under them: reads that fail
// part-way, and files that vanish or are replaced between the listing and the
// copy. Run only by scripts/with-io-faults.sh with
// QEX_FAIL_READ=/secondary/readfault, QEX_FAIL_READ_AFTER=100000,
// QEX_VANISH=/secondary/vanish and QEX_SWAP=/secondary/swap; the first test
// proves that the faults are in force.
#include "expected_texts.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

const std::string one_mebibyte(1 << 20, 'x');

Text fault_name(const char* marker)
{
    return marker + name_of(40 - std::strlen(marker), 'f');
}

// Names and last-write times, without reading contents (reads may fail here).
std::string names_and_times(const Text& directory)
{
    std::string listing;
    for (const Text& name : entries_of(directory))
        listing += name + " " + last_write_local(directory + "\\" + name) + "\n";
    return listing;
}

// Puts a file at `path` without opening it under its final name, which the
// vanishing fault would remove: it is made in `staging_directory` and moved.
void put_by_rename(const Text& staging_directory, const Text& path, const std::string& content,
                   const char* last_write)
{
    const Text staging = staging_directory + "\\staging";
    write_file(staging, content);
    set_times(staging, last_write);
    ASSERT_TRUE(MoveFileA(staging.c_str(), path.c_str()));
}

class IoFaults : public testing::Test {
protected:
    IoFaults()
    {
        create_directory(main);
        create_directory(secondary);
    }

    Text merge() { return merge_summary(main, secondary); }

    ScratchDirectory scratch;
    const Text main = scratch / "main";
    const Text secondary = scratch / "secondary";
};

TEST_F(IoFaults, AreInForce)
{
    const Text path = secondary + "\\" + fault_name("readfault");
    write_file(path, one_mebibyte);
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string buffer(one_mebibyte.size(), '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
    CloseHandle(file);
    ASSERT_FALSE(ok && read == buffer.size()) << "run under scripts/with-io-faults.sh";

    put_by_rename(scratch.path(), secondary + "\\" + fault_name("vanish"), "x", "2024-01-01 00:00:00");
    EXPECT_EQ(read_file(secondary + "\\" + fault_name("vanish")), "<unreadable>");
}

// A read that fails part-way: neither a new name nor an older file is touched.
TEST_F(IoFaults, AReadFailingPartWayLosesNothingAndIsReported)
{
    const Text fresh = fault_name("readfault"), newer = fault_name("readfault2");
    write_file(secondary + "\\" + fresh, one_mebibyte);
    write_file(secondary + "\\" + newer, one_mebibyte);
    set_times(secondary + "\\" + newer, "2024-03-01 10:00:01");
    write_file(main + "\\" + newer, "older main file");
    set_times(main + "\\" + newer, "2024-03-01 10:00:00");
    write_file(secondary + "\\" + name_of(40, 's'), "small");
    const std::string secondary_before = names_and_times(secondary);

    const Text summary = merge();
    EXPECT_EQ(summary.substr(0, expected::summary(1, 0, 0).size()), expected::summary(1, 0, 0));
    EXPECT_NE(summary.find(expected::failure_line + "2\r\n"), Text::npos);
    EXPECT_EQ(entries_of(main), (std::vector<Text>{newer, name_of(40, 's')}));
    EXPECT_EQ(read_file(main + "\\" + newer), "older main file");
    EXPECT_EQ(last_write_local(main + "\\" + newer), "2024-03-01 10:00:00");
    EXPECT_EQ(names_and_times(secondary), secondary_before);
}

// A source that is gone by the time it is copied, or by the time its times
// are read, fails alone; the run goes on.
TEST_F(IoFaults, ASourceThatVanishesIsReportedAndTheRunGoesOn)
{
    const Text gone_new = fault_name("vanish"), gone_pair = fault_name("vanish2");
    put_by_rename(scratch.path(), secondary + "\\" + gone_new, "new", "2024-03-01 10:00:00");
    put_by_rename(scratch.path(), secondary + "\\" + gone_pair, "newer", "2024-03-01 10:00:01");
    write_file(main + "\\" + gone_pair, "older");
    set_times(main + "\\" + gone_pair, "2024-03-01 10:00:00");
    write_file(secondary + "\\" + name_of(40, 's'), "small");

    const Text summary = merge();
    EXPECT_EQ(summary.substr(0, expected::summary(1, 0, 0).size()), expected::summary(1, 0, 0));
    EXPECT_NE(summary.find(expected::failure_line + "2\r\n"), Text::npos) << summary;
    EXPECT_EQ(entries_of(main), (std::vector<Text>{name_of(40, 's'), gone_pair}));
    EXPECT_EQ(read_file(main + "\\" + gone_pair), "older");
}

// A source that another program replaces between the listing and the copy
// (the shim swaps it as the copy opens it) arrives whole in its new version,
// with that version's time, never a mix of both.
TEST_F(IoFaults, ASourceReplacedBeforeItsCopyArrivesWhole)
{
    const Text fresh = fault_name("swap"), newer = fault_name("swap2");
    const std::string original(300000, 'o');
    put_by_rename(scratch.path(), secondary + "\\" + fresh, original, "2024-03-01 10:00:00");
    put_by_rename(scratch.path(), secondary + "\\" + newer, original, "2024-03-01 10:00:01");
    write_file(main + "\\" + newer, "older");
    set_times(main + "\\" + newer, "2024-03-01 10:00:00");

    EXPECT_EQ(merge(), expected::summary(1, 0, 1));
    for (const Text& name : {fresh, newer}) {
        EXPECT_EQ(read_file(main + "\\" + name), "replaced by another program\n") << name;
        EXPECT_EQ(read_file(secondary + "\\" + name), "replaced by another program\n") << name;
        EXPECT_EQ(last_write_local(main + "\\" + name), last_write_local(secondary + "\\" + name)) << name;
    }
    EXPECT_EQ(entries_of(main), (std::vector<Text>{newer, fresh}));
}

}  // namespace
