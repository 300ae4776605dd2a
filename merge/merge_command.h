// The merge command: merges the secondary directory typed into 编辑框2 into the
// main directory typed into 编辑框1, and tells the operator the counts.
#pragma once

#include "merge/merge_rules.h"
#include "merge/text.h"

#include <functional>

// The edit boxes that the command reads, by their names in the window design.
enum class Control { 编辑框1, 编辑框2 };

// Message box button sets and the result code of Yes.
constexpr int32_t buttons_ok = 0;
constexpr int32_t buttons_yes_no = 4;
constexpr int32_t result_yes = 5;

// The command's only contact with the window and the operator.
struct OperatorOperations {
    std::function<int32_t(const Text& text, int32_t button_set)> show_message;
    std::function<Text(Control control)> read_control_text;
};

// Asks for confirmation, checks both directories, merges, and shows the
// summary. Writes only into the main directory, and only by copying.
void run_merge(const OperatorOperations& operations);

// The work directory inside the main directory where copies are written
// before they take their names; removed at the end of a run when empty.
extern const char staging_directory_name[];
