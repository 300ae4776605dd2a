// The real qex.exe under Wine: its window, keys, boxes and a whole merge.
#include "driver.h"
#include "expected_texts.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ExpectedControl {
    int id;
    const char* window_class;
    RECT place;  // left, top, width, height in the client area
    Text text;
};

// Window-data order: stacking order from the top.
const ExpectedControl expected_controls[] = {
    {170, "QexLabel", {88, 176, 440, 32},
     "\xCA\xCA\xD3\xC3\xD3\xDA\xB4\xF3\xB1\xB3\xB0\xFC\xA1\xA2UT\xB1\xE4\xC1\xBF\xA1\xA2\xCA\xB1\xD7\xB0\xC0\xA9"
     "\xD5\xB9\xC0\xA9\xD5\xB9\xB4\xE6\xB4\xA2\xC4\xBF\xC2\xBC\xB5\xC4\xBA\xCF\xB2\xA2,\xBA\xCF\xB2\xA2\xC7\xB0"
     "\xC7\xEB\xD7\xD4\xD0\xD0\xB1\xB8\xB7\xDD\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1"},
    {160, "Button", {536, 176, 72, 32}, "\xBA\xCF\xB2\xA2"},
    {150, "QexLabel", {496, 144, 112, 24}, "\xC0\xFD\xC8\xE7:D:\\QEX\xB4\xF3\xB1\xB3\xB0\xFC" "A"},
    {140, "Edit", {104, 96, 504, 40}, ""},
    {130, "QexLabel", {8, 96, 96, 40}, "\xB4\xCE\xC7\xF8(\xC0\xA9\xD5\xB9\xC4\xBF\xC2\xBC)\xA3\xBA"},
    {120, "QexLabel", {504, 64, 104, 24}, "\xC0\xFD\xC8\xE7:D:\\QEX\xB4\xF3\xB1\xB3\xB0\xFC"},
    {110, "Edit", {104, 16, 504, 40}, ""},
    {100, "QexLabel", {8, 16, 96, 40}, "\xD6\xF7\xC7\xF8(\xC0\xA9\xD5\xB9\xC4\xBF\xC2\xBC)\xA3\xBA"},
};

const Text window_title = "QEX - \xBA\xCF\xC7\xF8\xD7\xA8\xD3\xC3\xB9\xA4\xBE\xDF(\xD3\xC3\xD3\xDA" "2\xB8\xF6\xB7\xFE"
                          "\xCE\xF1\xC6\xF7\xCE\xC4\xBC\xFE\xBC\xD0\xBA\xCF\xC7\xF8\xB2\xD9\xD7\xF7)";

constexpr int main_box_id = 110, secondary_box_id = 140, button_id = 160;

// A main and a secondary directory in `scratch`, the secondary holding one
// file of 40 bytes' name.
void make_directories_with_one_file(const ScratchDirectory& scratch)
{
    create_directory(scratch / "main");
    create_directory(scratch / "secondary");
    write_file(scratch / "secondary" + "\\" + name_of(40), "x");
}

RECT client_place_of(HWND control)
{
    RECT area;
    GetWindowRect(control, &area);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&area), 2);
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

TEST(MainWindow, IsLaidOutAsDesigned)
{
    RunningQex qex(qex_executable());
    const HWND window = qex.main_window();
    ASSERT_NE(window, nullptr);

    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 621);
    EXPECT_EQ(outer.bottom - outer.top, 246);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 621) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 246) / 2);
    if (GetSystemMetrics(SM_CXSCREEN) == 1280 && GetSystemMetrics(SM_CYSCREEN) == 800) {
        EXPECT_EQ(outer.left, 329);
        EXPECT_EQ(outer.top, 277);
    }

    const LONG style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    EXPECT_EQ(text_of(window), window_title);

    HWND child = GetWindow(window, GW_CHILD);
    for (const ExpectedControl& expected : expected_controls) {
        ASSERT_NE(child, nullptr) << "missing control " << expected.id;
        EXPECT_EQ(GetDlgCtrlID(child), expected.id);
        EXPECT_EQ(class_of(child), expected.window_class) << expected.id;
        const RECT place = client_place_of(child);
        EXPECT_TRUE(EqualRect(&place, &expected.place))
            << expected.id << " is at " << place.left << ',' << place.top << ' ' << place.right << 'x' << place.bottom;
        EXPECT_EQ(text_of(child), expected.text) << expected.id;
        EXPECT_TRUE(IsWindowVisible(child) && IsWindowEnabled(child)) << expected.id;
        const bool tab_stop = GetWindowLongA(child, GWL_STYLE) & WS_TABSTOP;
        EXPECT_EQ(tab_stop, expected.id == main_box_id || expected.id == secondary_box_id || expected.id == button_id)
            << expected.id;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than designed";

    const LONG button_style = GetWindowLongA(qex.control(button_id), GWL_STYLE);
    EXPECT_EQ(button_style & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(qex.control(main_box_id), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, WS_EX_CLIENTEDGE);

    EXPECT_TRUE(wait_until([&] { return focus_of(window) == qex.control(main_box_id); }));
    DWORD start = 1, end = 1;
    SendMessageA(qex.control(main_box_id), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
}

TEST(MainWindow, TabCyclesTheBoxesAndTheButtonAndEnterStartsNothing)
{
    RunningQex qex(qex_executable());
    const HWND window = qex.main_window();
    ASSERT_NE(window, nullptr);
    const HWND main_box = qex.control(main_box_id), secondary_box = qex.control(secondary_box_id),
               button = qex.control(button_id);
    const auto focus_reaches = [&](HWND control) { return wait_until([&] { return focus_of(window) == control; }); };
    ASSERT_TRUE(focus_reaches(main_box));

    for (const HWND next : {secondary_box, button, main_box}) {
        press_key(VK_TAB);
        EXPECT_TRUE(focus_reaches(next)) << GetDlgCtrlID(next);
    }
    for (const HWND previous : {button, secondary_box, main_box}) {
        press_key(VK_TAB, true);
        EXPECT_TRUE(focus_reaches(previous)) << GetDlgCtrlID(previous);
    }

    // Enter in an edit box: the keys after it still reach the box, so no box came up.
    press_key(VK_RETURN);
    press_key('X');
    EXPECT_TRUE(wait_until([&] { return text_of(main_box) == "x"; }));
    // Enter on the button: the focus still moves on, so nothing modal came up.
    press_key(VK_TAB, true);
    ASSERT_TRUE(focus_reaches(button));
    press_key(VK_RETURN);
    press_key(VK_TAB);
    EXPECT_TRUE(focus_reaches(main_box));
    EXPECT_EQ(message_box_of(qex.process_id()).handle, nullptr);

    // Esc closes the window at once, text typed or not.
    press_key(VK_ESCAPE);
    EXPECT_EQ(qex.exit_code(), 0);
}

TEST(MainWindow, SpaceOnTheButtonAsksAndNoEndsTheRun)
{
    ScratchDirectory scratch;
    make_directories_with_one_file(scratch);

    RunningQex qex(qex_executable());
    const HWND window = qex.main_window();
    ASSERT_NE(window, nullptr);
    qex.type(main_box_id, scratch / "main");
    qex.type(secondary_box_id, scratch / "secondary");
    press_key(VK_TAB);
    press_key(VK_TAB);
    ASSERT_TRUE(wait_until([&] { return focus_of(window) == qex.control(button_id); }));

    press_key(VK_SPACE);
    const MessageBoxView box = qex.wait_for_box();
    EXPECT_EQ(box.text, expected::confirmation);
    EXPECT_EQ(box.caption, expected::caption);
    EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_FALSE(IsWindowEnabled(window));

    press_box_button(box, IDNO);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(window) != FALSE; }));
    EXPECT_EQ(message_box_of(qex.process_id()).handle, nullptr);
    EXPECT_TRUE(entries_of(scratch / "main").empty());

    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(qex.exit_code(), 0);
}

// Colours as the screen shows them: the notice red, the other labels black,
// both on the face colour; the edit boxes white, their frame bands included.
TEST(MainWindow, PaintsItsTextsAndBoxesInTheirColours)
{
    RunningQex qex(qex_executable());
    ASSERT_NE(qex.main_window(), nullptr);
    const HDC screen = GetDC(nullptr);
    struct Count {
        int red = 0, dark = 0, face = 0, white = 0, total = 0;
    };
    const auto count_in = [&](HWND control) {
        Count count;
        RECT area;
        GetWindowRect(control, &area);
        for (LONG y = area.top + 3; y < area.bottom - 3; ++y)
            for (LONG x = area.left + 3; x < area.right - 3; x += 2) {
                const COLORREF colour = GetPixel(screen, x, y);
                const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
                count.red += r > 180 && g < 90 && b < 90;
                count.dark += r < 90 && g < 90 && b < 90;
                count.face += colour == GetSysColor(COLOR_BTNFACE);
                count.white += colour == RGB(255, 255, 255);
                ++count.total;
            }
        return count;
    };
    // The labels are painted once the window is on the screen.
    ASSERT_TRUE(wait_until([&] { return count_in(qex.control(170)).red > 0; }));
    const Count notice = count_in(qex.control(170));
    EXPECT_EQ(notice.dark, 0);
    EXPECT_GT(notice.face, notice.total / 2);
    const Count caption = count_in(qex.control(100));
    EXPECT_EQ(caption.red, 0);
    EXPECT_GT(caption.dark, 0);
    EXPECT_GT(caption.face, caption.total / 2);
    const Count box = count_in(qex.control(main_box_id));
    EXPECT_EQ(box.white, box.total - box.dark) << "only white and the caret inside an empty box";
    ReleaseDC(nullptr, screen);
}

// The bands above and below an edit box's text line are frame: a click there
// does not place the caret. After another window was active, the focus
// returns to the control that had it.
TEST(MainWindow, KeepsItsBandsAsFrameAndRemembersTheFocus)
{
    RunningQex qex(qex_executable());
    const HWND window = qex.main_window();
    ASSERT_NE(window, nullptr);
    const HWND box = qex.control(secondary_box_id);
    RECT outer, client;
    GetWindowRect(box, &outer);
    GetClientRect(box, &client);
    EXPECT_LT(client.bottom - client.top, outer.bottom - outer.top - 10) << "the client area is one line";
    const LONG middle_x = (outer.left + outer.right) / 2;
    for (const LONG y : {outer.top + 4, outer.bottom - 5})
        EXPECT_EQ(SendMessageA(box, WM_NCHITTEST, 0, MAKELPARAM(middle_x, y)), HTBORDER) << y;
    EXPECT_EQ(SendMessageA(box, WM_NCHITTEST, 0, MAKELPARAM(middle_x, (outer.top + outer.bottom) / 2)), HTCLIENT);

    ASSERT_TRUE(wait_until([&] { return focus_of(window) == qex.control(main_box_id); }));
    press_key(VK_TAB);
    ASSERT_TRUE(wait_until([&] { return focus_of(window) == box; }));

    RunningQex other(qex_executable());
    ASSERT_NE(other.main_window(), nullptr);
    EXPECT_NE(other.main_window(), window) << "a second copy has a window of its own";
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == other.main_window(); }));
    // Activation may be refused while the other copy is still settling: ask again until it holds.
    EXPECT_TRUE(wait_until([&] {
        if (GetForegroundWindow() != window)
            SetForegroundWindow(window);
        return focus_of(window) == box;
    }));
}

// Texts an operator may leave or type by mistake, through the window: empty
// boxes give the notice; a wildcard that matches a directory names no
// directory, which a notice says, and nothing is written.
TEST(MainWindow, EmptyWildcardAndPastedBoxes)
{
    ScratchDirectory scratch;
    make_directories_with_one_file(scratch);

    RunningQex qex(qex_executable());
    const HWND window = qex.main_window();
    ASSERT_NE(window, nullptr);
    const auto merge = [&](const Text& main, const Text& secondary) {
        qex.type(main_box_id, main);
        qex.type(secondary_box_id, secondary);
        const MessageBoxView confirmation = qex.click_for_box(button_id);
        press_box_button(confirmation, IDYES);
        const MessageBoxView answer = qex.wait_for_box_after(confirmation);
        EXPECT_EQ(answer.buttons, (std::vector<int>{IDOK}));
        press_box_button(answer, IDOK);
        EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(window) != FALSE; }));
        return answer.text;
    };

    EXPECT_EQ(merge("", ""), expected::main_missing);
    EXPECT_EQ(merge(scratch / "main", ""), expected::secondary_missing);
    EXPECT_EQ(merge(scratch / "ma*", scratch / "secondary").substr(0, expected::main_unopenable.size()),
              expected::main_unopenable);
    EXPECT_TRUE(entries_of(scratch / "main").empty());

    // As operators paste paths: in the double quotes of Explorer's "Copy as
    // path", with trailing backslashes.
    EXPECT_EQ(merge("\"" + scratch / "main" + "\\\"", scratch / "secondary" + "\\\\"), expected::summary(1, 0, 0));
    EXPECT_EQ(read_file(scratch / "main" + "\\" + name_of(40)), "x");

    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(qex.exit_code(), 0);
}

// A copy of qex.exe in a scratch directory, started from elsewhere with
// arguments: relative paths typed into the boxes resolve against the copy's
// directory, and a click merges them.
TEST(MainWindow, AClickMergesRelativeDirectoriesBesideTheProgram)
{
    ScratchDirectory scratch;
    ASSERT_TRUE(CopyFileA(qex_executable().c_str(), (scratch / "qex.exe").c_str(), FALSE));
    create_directory(scratch / "main");
    create_directory(scratch / "secondary");
    const Text main = scratch / "main", secondary = scratch / "secondary";
    write_zones(main, secondary);

    char elsewhere[MAX_PATH];
    GetWindowsDirectoryA(elsewhere, MAX_PATH);
    RunningQex qex(scratch / "qex.exe", elsewhere, "--main D:\\other /secondary");
    const HWND window = qex.main_window();
    ASSERT_NE(window, nullptr);
    qex.type(main_box_id, "main");
    qex.type(secondary_box_id, "secondary");

    const MessageBoxView confirmation = qex.click_for_box(button_id);
    EXPECT_EQ(confirmation.text, expected::confirmation);
    press_box_button(confirmation, IDYES);
    const MessageBoxView summary = qex.wait_for_box_after(confirmation);
    EXPECT_EQ(summary.text, expected::summary(1, 1, 1));
    EXPECT_EQ(summary.caption, expected::caption);
    EXPECT_EQ(summary.buttons, (std::vector<int>{IDOK}));
    EXPECT_EQ(summary.owner, nullptr);
    EXPECT_FALSE(IsWindowEnabled(window));
    press_box_button(summary, IDOK);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(window) != FALSE; }));

    EXPECT_EQ(read_file(main + "\\" + name_of(40, 'n')), "new");
    EXPECT_EQ(read_file(main + "\\" + name_of(40, 'r')), "newer");
    EXPECT_EQ(read_file(main + "\\" + name_of(40, 'k')), "kept");

    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(qex.exit_code(), 0);
}

// A main directory and a secondary one of `count` files with 40-byte names,
// all new to the main directory: a merge long enough to watch.
void make_directories_with_many_files(const ScratchDirectory& scratch, int count)
{
    create_directory(scratch / "main");
    create_directory(scratch / "secondary");
    for (int i = 0; i < count; ++i) {
        const Text name = std::to_string(100000 + i) + name_of(34, 'w');
        write_file(scratch / "secondary" + "\\" + name, name);
    }
}

// The count after `label` in a summary, or -1.
int count_in(const Text& summary, const Text& label)
{
    const size_t at = summary.find(label);
    return at == Text::npos ? -1 : std::atoi(summary.c_str() + at + label.size());
}

const Text new_files_label = "\xD2\xC6\xB6\xAF\xCE\xB4\xD6\xD8\xC3\xFB\xCA\xFD\xC1\xBF\xCE\xAA:";  // 移动未重名数量为:

// A merge of many files started through the window and answered Yes.
// Types the scratch directory's main and secondary into a running window,
// presses 合并 and answers its question Yes: gives the question's box.
MessageBoxView start_merge(const RunningQex& qex, const ScratchDirectory& scratch)
{
    qex.type(main_box_id, scratch / "main");
    qex.type(secondary_box_id, scratch / "secondary");
    const MessageBoxView confirmation = qex.click_for_box(button_id);
    press_box_button(confirmation, IDYES);
    return confirmation;
}

struct LongMerge {
    static constexpr int files = 4000;

    LongMerge()
    {
        make_directories_with_many_files(scratch, files);
        if (window)
            confirmation = start_merge(qex, scratch);
    }

    ScratchDirectory scratch;
    RunningQex qex{qex_executable()};
    const HWND window = qex.main_window();
    MessageBoxView confirmation;
};

// The window during a long merge, watched from this process as Windows
// watches it: every message sent with a 1 s time-out is answered, the window
// is disabled, and its title shows the progress, counted against the
// secondary's files; with the summary the title and, once it is read, the
// enabled window are back.
TEST(MainWindow, AnswersAndShowsProgressWhileALongMergeRuns)
{
    LongMerge merge;
    ASSERT_NE(merge.window, nullptr);
    int sent = 0, unanswered = 0, enabled = 0;
    bool progress_shown = false;
    MessageBoxView summary;
    const auto summary_shown = [&] {
        summary = message_box_of(merge.qex.process_id());
        return summary.handle && summary.handle != merge.confirmation.handle;
    };
    while (!summary_shown()) {
        DWORD_PTR result = 0;
        ++sent;
        if (!SendMessageTimeoutA(merge.window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result))
            ++unanswered;
        if (IsWindowEnabled(merge.window) && !message_box_of(merge.qex.process_id()).handle)
            ++enabled;
        const Text title = text_of(merge.window);
        progress_shown = progress_shown || (count_in(title, "\xD2\xD1\xB4\xA6\xC0\xED ") > 0 &&  // 已处理
                                            title.find("/" + std::to_string(LongMerge::files) + " ") != Text::npos);
        Sleep(20);
    }
    EXPECT_GT(sent, 20) << "the merge ended too soon to watch";
    EXPECT_EQ(unanswered, 0) << "of " << sent;
    EXPECT_EQ(enabled, 0) << "of " << sent;
    EXPECT_TRUE(progress_shown);
    EXPECT_EQ(text_of(merge.window), window_title);
    EXPECT_EQ(count_in(summary.text, new_files_label), LongMerge::files);
    press_box_button(summary, IDOK);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(merge.window) != FALSE; }));
    PostMessageA(merge.window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(merge.qex.exit_code(), 0);
}

// A request to close the window part-way, as the taskbar or the system makes
// it: the merge stops between files, the summary tells of the files handled,
// each of them whole, and the window then closes with exit code 0.
TEST(MainWindow, AskedToCloseDuringAMergeItStopsBetweenFilesAndThenCloses)
{
    LongMerge merge;
    ASSERT_NE(merge.window, nullptr);
    const ScratchDirectory& scratch = merge.scratch;
    ASSERT_TRUE(wait_until([&] { return entries_of(scratch / "main").size() > 50; }));
    PostMessageA(merge.window, WM_SYSCOMMAND, SC_CLOSE, 0);

    const MessageBoxView summary = merge.qex.wait_for_box_after(merge.confirmation, 60000);
    ASSERT_NE(summary.handle, nullptr);
    const Text interrupted = expected::platform_text(u8"合并已中断,未完成\r\n");
    EXPECT_EQ(summary.text.substr(0, interrupted.size()), interrupted);  // first, where a whole merge says 合拼完成！
    const int handled = count_in(summary.text, new_files_label);
    std::vector<Text> copied = entries_of(scratch / "main");
    EXPECT_GT(handled, 0);
    EXPECT_LT(handled, LongMerge::files);
    EXPECT_EQ(copied.size(), static_cast<size_t>(handled));  // and no work directory left
    for (const Text& name : copied)
        EXPECT_EQ(read_file(scratch / "main" + "\\" + name), name);
    press_box_button(summary, IDOK);
    EXPECT_EQ(merge.qex.exit_code(), 0);
}

// Holds one byte of the lock file in the work directory of `main`, as
// another run would: the handle, to be closed, or INVALID_HANDLE_VALUE.
HANDLE lock_work_directory_byte(const Text& main, DWORD offset)
{
    create_directory(main + "\\.qex-staging");
    const HANDLE lock = CreateFileA((main + "\\.qex-staging\\lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED byte{};
    byte.Offset = offset;
    if (lock != INVALID_HANDLE_VALUE && !LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &byte)) {
        CloseHandle(lock);
        return INVALID_HANDLE_VALUE;
    }
    return lock;
}

// Another run (here this process) holds the main directory's work directory
// and keeps holding it: the title says that the merge waits, and a request to
// close the window ends the wait like any stop, with a summary of nothing.
TEST(MainWindow, WaitingForAnotherRunItSaysSoAndACloseEndsTheWait)
{
    ScratchDirectory scratch;
    make_directories_with_many_files(scratch, 3);
    const HANDLE lock = lock_work_directory_byte(scratch / "main", 0);  // every run's presence
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);

    RunningQex qex{qex_executable()};
    ASSERT_NE(qex.main_window(), nullptr);
    const MessageBoxView confirmation = start_merge(qex, scratch);
    EXPECT_TRUE(wait_until([&] { return text_of(qex.main_window()).find("\xD5\xFD\xD4\xDA\xB5\xC8\xB4\xFD") !=
                                        Text::npos; }));  // 正在等待
    PostMessageA(qex.main_window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    const MessageBoxView summary = qex.wait_for_box_after(confirmation, 10000);
    ASSERT_NE(summary.handle, nullptr);
    EXPECT_EQ(count_in(summary.text, new_files_label), 0);
    press_box_button(summary, IDOK);
    EXPECT_EQ(qex.exit_code(), 0);
    EXPECT_EQ(entries_of(scratch / "main"), std::vector<Text>{".qex-staging/"});  // nothing merged
    CloseHandle(lock);
}

// Another run (here this process) works in the same main directory: it holds
// a run's own byte of the work directory's lock file. The title says so, and
// the merge goes on as it would alone.
TEST(MainWindow, AnotherRunInTheSameMainDirectoryIsToldInTheTitle)
{
    ScratchDirectory scratch;
    make_directories_with_many_files(scratch, 2000);
    const HANDLE lock = lock_work_directory_byte(scratch / "main", 4097);  // the first run's own byte
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);

    RunningQex qex{qex_executable()};
    ASSERT_NE(qex.main_window(), nullptr);
    const MessageBoxView confirmation = start_merge(qex, scratch);
    const Text company = expected::platform_text(u8"另一次合并或撤销也在使用主区目录");
    bool told = false;
    MessageBoxView summary;
    EXPECT_TRUE(wait_until(
        [&] {
            told = told || text_of(qex.main_window()).find(company) != Text::npos;
            summary = message_box_of(qex.process_id());
            return summary.handle != nullptr && summary.handle != confirmation.handle;
        },
        60000));
    EXPECT_TRUE(told);
    EXPECT_EQ(summary.text, expected::summary(2000, 0, 0));
    press_box_button(summary, IDOK);
    CloseHandle(lock);
    PostMessageA(qex.main_window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(qex.exit_code(), 0);
}

// The program carries its icon at both sizes, a manifest that asks for the
// version 6 common controls without declaring DPI awareness, and a version.
TEST(Program, CarriesItsResources)
{
    const HMODULE program = LoadLibraryExA(qex_executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    for (const int size : {16, 32}) {
        const HANDLE icon = LoadImageA(program, "DEFAULT_ICON", IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP bitmap{};
        GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(static_cast<HICON>(icon));
    }

    const HRSRC manifest_resource = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(manifest_resource, nullptr);
    const Text manifest(static_cast<const char*>(LockResource(LoadResource(program, manifest_resource))),
                        SizeofResource(program, manifest_resource));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), Text::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), Text::npos);
    EXPECT_EQ(manifest.find("dpiAware"), Text::npos);
    EXPECT_EQ(manifest.find("dpiAwareness"), Text::npos);
    FreeLibrary(program);

    DWORD ignored = 0;
    std::vector<char> version(GetFileVersionInfoSizeA(qex_executable().c_str(), &ignored));
    ASSERT_FALSE(version.empty());
    ASSERT_TRUE(GetFileVersionInfoA(qex_executable().c_str(), 0, static_cast<DWORD>(version.size()), version.data()));
    char* product = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(version.data(), "\\StringFileInfo\\080403a8\\ProductName",
                               reinterpret_cast<void**>(&product), &length));
    EXPECT_EQ(Text(product), "QEX \xBA\xCF\xC7\xF8\xD7\xA8\xD3\xC3\xB9\xA4\xBE\xDF");  // QEX 合区专用工具
}

}  // namespace
