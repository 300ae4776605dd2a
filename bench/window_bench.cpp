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
    qex.type(110, argv[2]);
    qex.type(140, argv[3]);
    const MessageBoxView confirmation = qex.click_for_box(160);
    if (!confirmation.handle) {
        std::fprintf(stderr, "window_bench: no confirmation box\n");
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    press_box_button(confirmation, IDYES);
    MessageBoxView summary = qex.wait_for_box_after(confirmation, 30 * 60 * 1000);
    QueryPerformanceCounter(&end);
    if (!summary.handle) {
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
