// The entry of qex.exe. The command line is accepted and ignored.
#include "shell/app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    prepare_process();
    return run_main_window([](MainWindow& window) { return window.load_main_window(); });
}
