// The commands of the window, run on the window's own thread the way a modal
// loop runs: the merge of its click, and the undo and the records of its
// system menu.
#pragma once

#include "shell/main_window.h"

// From the operator's Yes to the summary the window is disabled, so no key
// or click reaches it and no second merge can start, yet it answers what is
// sent to it, repaints, and shows the progress in its title. A request to
// close it stops the merge between files; once the summary of the files
// handled has been read, the window closes. Unless the operator turned
// records off, the merge keeps a record (merge_records.h) in the operator's
// local application data, in QEX\合并记录; where none can be made, the
// operator is asked first.
void merge_from_window(MainWindow& window);

// Undoes the newest window merge whose record is there and not undone yet:
// the question that `qexmerge --undo` asks, then a box with what the undo
// did; a box says so when there is nothing to undo.
void undo_from_window(MainWindow& window);

// Opens the records' folder in the file manager.
void open_records_folder(MainWindow& window);
