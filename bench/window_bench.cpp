// The whole window path of one merge: starts qex.exe, types the two
// directories, clicks 合并, and times from Yes to the summary box. With
// --no-records the operator first turns the records off in the system menu;
// otherwise the merge keeps one where the window keeps its records.
#include "driver.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool no_records = argc == 5 && std::strcmp(argv[4], "--no-records") == 0;
    if (argc != 4 && !no_records) {
        std::fprintf(stderr, "usage: window_bench QEX_EXE MAIN SECONDARY [--no-records]\n");
        return 2;
    }
    RunningQex qex(argv[1]);
    const HWND window = qex.main_window();
    if (!window) {
        std::fprintf(stderr, "window_bench: no main window\n");
        return 1;
    }
    // The menu item 合并时保留撤销记录(&K), checked as the window starts.
    if (no_records && !choose_from_system_menu(window, 'K')) {
        std::fprintf(stderr, "window_bench: the system menu did not open\n");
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
