// The records of the window's merges, driven as an operator drives them: a
// merge keeps one, the system menu undoes it (once), qexmerge undoes it
// too, a record that cannot be made is asked about first, its log tells what
// became of each name, and no more than twenty are kept.
#include "driver.h"
#include "expected_texts.h"
#include "merge/platform/paths.h"
#include "scratch.h"

#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int main_box_id = 110, secondary_box_id = 140, button_id = 160;

// Where the window keeps its records: the operator's local application data.
Text records_root()
{
    char local[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
    return Text(local) + "\\QEX\\合并记录";
}

bool starts_with(const Text& text, const Text& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// Each test starts with no records, and leaves none.
class Records : public testing::Test {
protected:
    Records() { remove_tree(records_root()); }
    ~Records() override { remove_tree(records_root()); }

    // Zones with a name of each outcome: new, replaced, kept, and failed (a
    // directory in main under the secondary file's name).
    void make_zones()
    {
        create_directory(main);
        create_directory(secondary);
        write_zones(main, secondary);
        write_file(secondary + "\\" + name_of(40, 'd'), "file");
        create_directory(main + "\\" + name_of(40, 'd'));
    }

    // Merges through the window, answering Yes; gives the summary's text.
    Text merge_in_window()
    {
        qex.type(main_box_id, main);
        qex.type(secondary_box_id, secondary);
        const MessageBoxView confirmation = qex.click_for_box(button_id);
        press_box_button(confirmation, IDYES);
        const MessageBoxView summary = qex.wait_for_box_after(confirmation);
        press_box_button(summary, IDOK);
        EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(qex.main_window()) != FALSE; }));
        return summary.text;
    }

    // The records there are, oldest first.
    std::vector<Text> records() const
    {
        std::vector<Text> names;
        for (const Text& entry : entries_of(records_root()))
            if (entry.back() == '/')
                names.push_back(entry.substr(0, entry.size() - 1));
        return names;
    }

    ScratchDirectory scratch;
    const Text main = scratch / "main", secondary = scratch / "secondary";
    RunningQex qex{qex_executable()};
};

TEST_F(Records, AMergeIsUndoneFromTheSystemMenuAndOnlyOnce)
{
    make_zones();
    const std::string before = snapshot_of(main, false);
    EXPECT_EQ(merge_in_window(), expected::summary(1, 1, 1) + "\r\n" + expected::failure_line +
                                     "1\r\n  1 个:同名的是目录,不是文件\r\n      下一步:同名的目录保持不动;确需合并的,"
                                     "先把目录移走或改名,再运行一次\r\n失败的文件:\r\n" +
                                     name_of(40, 'd'));
    ASSERT_EQ(records().size(), 1u);

    ASSERT_TRUE(choose_from_system_menu(qex.main_window(), 'U'));
    const MessageBoxView question = qex.wait_for_box();
    EXPECT_TRUE(starts_with(question.text, "将撤销这次合并,把主区目录 ")) << question.text;
    EXPECT_NE(question.text.find("(要撤销的改动共 2 处)"), Text::npos) << question.text;
    EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(question.caption, expected::caption);
    press_box_button(question, IDYES);
    const MessageBoxView done = qex.wait_for_box_after(question);
    EXPECT_EQ(done.text, "撤销完成！\r\n删除合并新增的文件数量为:1\r\n恢复被覆盖的文件数量为:1\r\n"
                         "合并后已改动、未撤销的数量为:0\r\n处理失败的数量为:0");
    press_box_button(done, IDOK);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(qex.main_window()) != FALSE; }));
    EXPECT_EQ(snapshot_of(main, false), before);

    ASSERT_TRUE(choose_from_system_menu(qex.main_window(), 'U'));
    const MessageBoxView nothing = qex.wait_for_box();
    EXPECT_TRUE(starts_with(nothing.text, "没有可以撤销的合并")) << nothing.text;
    EXPECT_EQ(nothing.buttons, (std::vector<int>{IDOK}));
    press_box_button(nothing, IDOK);
    EXPECT_EQ(snapshot_of(main, false), before);
}

TEST_F(Records, AMergeIsUndoneByQexmergeOnItsRecord)
{
    make_zones();
    const std::string before = snapshot_of(main, false);
    merge_in_window();
    ASSERT_EQ(records().size(), 1u);
    const Text record = records_root() + "\\" + records()[0];

    Text qexmerge = qex_executable();
    qexmerge.replace(qexmerge.rfind("qex.exe"), 7, "qexmerge.exe");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    Text command = "\"" + qexmerge + "\" --yes --undo \"" + record + "\"";
    ASSERT_TRUE(CreateProcessA(qexmerge.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(snapshot_of(main, false), before);

    // Undone is undone, whichever way.
    ASSERT_TRUE(choose_from_system_menu(qex.main_window(), 'U'));
    const MessageBoxView nothing = qex.wait_for_box();
    EXPECT_TRUE(starts_with(nothing.text, "没有可以撤销的合并")) << nothing.text;
    press_box_button(nothing, IDOK);
}

TEST_F(Records, ARecordThatCannotBeMadeIsAskedAboutAndNoWritesNothing)
{
    make_zones();
    const std::string before = snapshot_of(main, false);
    // Where the records' folder would go, a file of the same name.
    const Text qex_folder = records_root().substr(0, records_root().rfind('\\'));
    remove_tree(qex_folder);
    write_file(qex_folder, "not a folder");

    qex.type(main_box_id, main);
    qex.type(secondary_box_id, secondary);
    const MessageBoxView confirmation = qex.click_for_box(button_id);
    press_box_button(confirmation, IDYES);
    const MessageBoxView question = qex.wait_for_box_after(confirmation);
    EXPECT_TRUE(starts_with(question.text, "这次合并不能保留撤销记录:")) << question.text;
    EXPECT_NE(question.text.find("不保留撤销记录,照样合并吗？"), Text::npos) << question.text;
    EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
    press_box_button(question, IDNO);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(qex.main_window()) != FALSE; }));
    Sleep(300);
    EXPECT_EQ(message_box_of(qex.process_id()).handle, nullptr);  // no summary: nothing merged
    EXPECT_EQ(snapshot_of(main, false), before);
    EXPECT_EQ(read_file(qex_folder), "not a folder");
    DeleteFileA(qex_folder.c_str());
}

TEST_F(Records, TurnedOffInTheSystemMenuAMergeKeepsNone)
{
    make_zones();
    ASSERT_TRUE(choose_from_system_menu(qex.main_window(), 'K'));
    EXPECT_TRUE(starts_with(merge_in_window(), expected::summary(1, 1, 1)));
    EXPECT_TRUE(records().empty());
}

TEST_F(Records, TheLogSaysWhatBecameOfEachName)
{
    make_zones();
    merge_in_window();
    ASSERT_EQ(records().size(), 1u);
    const std::string log = read_file(records_root() + "\\" + records()[0] + "\\合并日志.txt");
    const auto has_line = [&](const Text& line) { return log.find("\r\n" + line + "\r\n") != std::string::npos; };
    EXPECT_TRUE(starts_with(log, "QEX 合区专用工具 合并日志\r\n主区目录: ")) << log;
    EXPECT_NE(log.find("\r\n次区目录: "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n开始时间: "), std::string::npos) << log;
    EXPECT_TRUE(has_line("新增\t" + name_of(40, 'n'))) << log;
    EXPECT_TRUE(has_line("覆盖\t" + name_of(40, 'r') + "\t主区 2024-05-01 12:00:00\t次区 2024-05-01 12:00:01")) << log;
    EXPECT_TRUE(has_line("保留\t" + name_of(40, 'k') + "\t主区 2024-05-01 12:00:00\t次区 2024-05-01 12:00:00")) << log;
    EXPECT_TRUE(has_line("失败\t" + name_of(40, 'd') + "\t原因: 同名的是目录,不是文件")) << log;
    EXPECT_NE(log.find("\r\n结束时间: "), std::string::npos) << log;
    // The block for a ticket says how the window undoes its merge, and the command that does too.
    const Text record = records_root() + "\\" + records()[0];
    EXPECT_TRUE(has_line("数量: 新增 1,保留 1,覆盖 1,失败 1,不参与合并的名称 0")) << log;
    EXPECT_TRUE(has_line("备份目录: " + record)) << log;
    EXPECT_TRUE(has_line("撤销: 在窗口的系统菜单(点标题栏左上角的图标)中选\"撤销上一次合并\","
                         "它撤销最近一次还没撤销的窗口合并")) << log;
    EXPECT_TRUE(has_line("      也可以运行: qexmerge --undo " + shell_quoted(record))) << log;
    EXPECT_EQ(log.find("\n"), log.find("\r\n") + 1);  // Windows line ends only
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::count(log.begin(), log.end(), '\r'));
}

TEST_F(Records, TheTwentyFirstRemovesTheFirstAndNothingElse)
{
    make_zones();
    merge_in_window();
    ASSERT_EQ(records().size(), 1u);
    const Text made = records_root() + "\\" + records()[0];
    // Nineteen older records as the window makes them, and a folder of the operator's own.
    for (int i = 1; i <= 19; ++i) {
        const Text older = records_root() + "\\20000101-0000" + (i < 10 ? "0" : "") + std::to_string(i);
        create_directory(older);
        for (const char* file : {"journal", "合并日志.txt"})
            ASSERT_TRUE(CopyFileA((made + "\\" + file).c_str(), (older + "\\" + file).c_str(), TRUE));
    }
    create_directory(records_root() + "\\我的笔记");
    write_file(records_root() + "\\我的笔记\\" + name_of(40, 'n'), "mine");
    ASSERT_EQ(records().size(), 21u);  // 20 records and the operator's folder

    // The twenty-first record: the oldest goes, and nothing else.
    remove_tree(main);
    remove_tree(secondary);
    make_zones();
    EXPECT_TRUE(starts_with(merge_in_window(), expected::summary(1, 1, 1)));
    // The oldest goes once the summary has been read.
    EXPECT_TRUE(wait_until([&] { return records().size() == 21u; }));
    std::vector<Text> now = records();
    EXPECT_EQ(now.size(), 21u);
    EXPECT_EQ(std::count(now.begin(), now.end(), "20000101-000001"), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), "20000101-000002"), 1);
    EXPECT_EQ(std::count(now.begin(), now.end(), "我的笔记"), 1);
    EXPECT_EQ(read_file(records_root() + "\\我的笔记\\" + name_of(40, 'n')), "mine");
}

// Records named later than the clock (made while it ran ahead) are older
// than the one a merge makes now: the window's new record stays.
TEST_F(Records, RecordsNamedLaterThanTheClockNeverPushOutTheNewOne)
{
    make_zones();
    merge_in_window();
    ASSERT_EQ(records().size(), 1u);
    const Text made = records_root() + "\\" + records()[0];
    for (int i = 1; i <= 20; ++i) {
        const Text ahead = records_root() + "\\20991231-2359" + (i < 10 ? "0" : "") + std::to_string(i);
        create_directory(ahead);
        for (const char* file : {"journal", "合并日志.txt"})
            ASSERT_TRUE(CopyFileA((made + "\\" + file).c_str(), (ahead + "\\" + file).c_str(), TRUE));
    }
    const std::vector<Text> before = records();
    ASSERT_EQ(before.size(), 21u);

    remove_tree(main);
    remove_tree(secondary);
    make_zones();
    EXPECT_TRUE(starts_with(merge_in_window(), expected::summary(1, 1, 1)));
    EXPECT_TRUE(wait_until([&] { return records().size() == 20u; }));
    std::vector<Text> now = records();
    const auto is_new = [&](const Text& name) { return std::count(before.begin(), before.end(), name) == 0; };
    EXPECT_EQ(std::count_if(now.begin(), now.end(), is_new), 1) << "the record just made went";
    // The oldest made went: the first record, and the first put beside it.
    EXPECT_EQ(std::count(now.begin(), now.end(), before[0]), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), Text("20991231-235901")), 0);
}

}  // namespace
