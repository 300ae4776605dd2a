// The life of the process around the main window: start-up, the message
// loop, the click binding to the merge command, and shutdown.
#pragma once

#include "shell/main_window.h"

#include <functional>

// Adds SEM_FAILCRITICALERRORS and SEM_NOOPENFILEERRORBOX to the error mode,
// so that file calls fail quietly, and makes the executable's directory the
// current directory, against which typed relative paths resolve.
void prepare_process();

// The directory part of an executable's full path: cut at its last backslash,
// which is kept only for a drive's root directory ("C:\").
Text directory_of(const Text& executable_path);

// Creates the main window with `load`, binds 按钮1 to the merge command and
// runs the message loop. Gives the exit code: 0 once the window is closed,
// -1 after telling the operator that the window could not be created.
int run_main_window(const std::function<bool(MainWindow&)>& load);
