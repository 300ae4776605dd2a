// The whole window path of one merge: starts qex.exe, types the two
// directories, clicks 合并, and times from Yes to the summary box.
#include "driver.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_bench QEX_EXE MAIN SECONDARY\n");
        return 2;
    }
    RunningQex qex(argv[1]);
    const HWND window = qex.main_window();
    if (!window) {
        std::fprintf(stderr, "window_bench: no main window\n");
        return 1;
    }
    SendMessageA(qex.control(110), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]));
    SendMessageA(qex.control(140), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
    click_until(qex.control(160), [&] { return message_box_of(qex.process_id()).handle != nullptr; });
    const MessageBoxView confirmation = qex.wait_for_box();
    if (!confirmation.handle) {
        std::fprintf(stderr, "window_bench: no confirmation box\n");
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    press_box_button(confirmation, IDYES);
    MessageBoxView summary;
    const bool shown = wait_until(
        [&] {
            summary = message_box_of(qex.process_id());
            return summary.handle && summary.handle != confirmation.handle;
        },
        30 * 60 * 1000);
    QueryPerformanceCounter(&end);
    if (!shown) {
        std::fprintf(stderr, "window_bench: no summary box\n");
        return 1;
    }

    for (char& c : summary.text)
        if (c == '\r')
            c = ' ';
    std::printf("%s\nwindow_ms %.1f\n", summary.text.c_str(),
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    press_box_button(summary, IDOK);
    wait_until([&] { return IsWindowEnabled(window) != FALSE; });
    PostMessageA(window, WM_CLOSE, 0, 0);
    const int exit_code = qex.exit_code();
    if (exit_code != 0)
        std::fprintf(stderr, "window_bench: qex.exe ended with %d\n", exit_code);
    return exit_code == 0 ? 0 : 1;
}
