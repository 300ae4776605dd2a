// Start-up routines and message box results, in this process.
#include "shell/app.h"
#include "shell/message_box.h"

#include "driver.h"
#include "expected_texts.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DirectoryOf, CutsAtTheLastBackslash)
{
    struct Case {
        Text path, directory;
    };
    for (const Case& c : {
             Case{"C:\\tools\\qex\\qex.exe", "C:\\tools\\qex"},
             Case{"C:\\qex.exe", "C:\\"},
             Case{"\\\\server\\share\\qex.exe", "\\\\server\\share"},
             // 数 is CA FD and 表 is B1 ED; 乗's trail byte in code page 936 is not a separator either.
             Case{"D:\\\xB1\xED\\\xCA\xFD\\qex.exe", "D:\\\xB1\xED\\\xCA\xFD"},
             Case{"D:\\a\x81\x5C" "b\\qex.exe", "D:\\a\x81\x5C" "b"},
             Case{"qex.exe", ""},
         }) {
        EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    }
}

TEST(ShowMessage, ResultCodesFollowTheButtons)
{
    const std::pair<int, int32_t> cases[] = {{IDOK, 0},     {IDCANCEL, 1}, {IDABORT, 2}, {IDRETRY, 3}, {IDIGNORE, 4},
                                             {IDYES, 5},    {IDNO, 6},     {0, 0},       {8, 0},       {-1, 0}};
    for (const auto& [given, code] : cases)
        EXPECT_EQ(result_code_of(given), code) << given;
    EXPECT_EQ(Text(default_caption), expected::caption);
}

// Answers the first message box that this process shows, from another thread.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int button)
        : thread_([this, button] {
              if (wait_until([this] { return (box_ = message_box_of(GetCurrentProcessId())).handle != nullptr; }))
                  press_box_button(box_, button);
          })
    {
    }
    ~BoxAnswerer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    const MessageBoxView& box()
    {
        if (thread_.joinable())
            thread_.join();
        return box_;
    }

private:
    MessageBoxView box_;
    std::thread thread_;
};

TEST(ShowMessage, ShowsATaskModalBoxWithTheDefaultCaption)
{
    BoxAnswerer yes(IDYES);
    EXPECT_EQ(show_message("two\r\nlines", 4), 5);
    EXPECT_EQ(yes.box().caption, expected::caption);
    EXPECT_EQ(yes.box().text, "two\r\nlines");
    EXPECT_EQ(yes.box().buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(yes.box().owner, nullptr);

    BoxAnswerer ok(IDOK);
    EXPECT_EQ(show_message("", 0, Text("caption")), 0);
    EXPECT_EQ(ok.box().caption, "caption");
    EXPECT_EQ(ok.box().buttons, (std::vector<int>{IDOK}));
}

TEST(RunMainWindow, AWindowThatCannotBeCreatedEndsWithMinusOne)
{
    BoxAnswerer ok(IDOK);
    bool loaded = false;
    EXPECT_EQ(run_main_window([&loaded](MainWindow&) { return loaded = false; }), -1);
    // 主窗口创建失败，程序无法启动。
    EXPECT_EQ(ok.box().text, "\xD6\xF7\xB4\xB0\xBF\xDA\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC\xA3\xAC\xB3\xCC\xD0\xF2\xCE\xDE"
                             "\xB7\xA8\xC6\xF4\xB6\xAF\xA1\xA3");
    EXPECT_EQ(ok.box().caption, expected::caption);
}

}  // namespace
