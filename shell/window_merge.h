// The merge command as the window's click runs it.
#pragma once

#include "shell/main_window.h"

// Runs the merge command on the window's own thread the way a modal loop
// runs: from the operator's Yes to the summary the window is disabled, so no
// key or click reaches it and no second merge can start, yet it answers what
// is sent to it, repaints, and shows the progress in its title. A request to
// close it stops the merge between files; once the summary of the files
// handled has been read, the window closes.
void merge_from_window(MainWindow& window);
