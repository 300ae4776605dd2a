// The message boxes through which the merge command speaks to the operator.
#pragma once

#include "merge/text/text.h"

#include <windows.h>

#include <cstdint>
#include <optional>

// The caption of every box that is given none: 信息：
extern const char default_caption[];

// Shows a task-modal message box and waits for the operator. The button set
// selects the buttons as Windows defines them (0 OK, 4 Yes and No). The result
// names the button that ended the box: 0 OK, 1 Cancel, 2 Abort, 3 Retry,
// 4 Ignore, 5 Yes, 6 No; a box that could not be shown gives 0.
int32_t show_message(const Text& text, int32_t button_set, const std::optional<Text>& caption = std::nullopt,
                     HWND owner = nullptr);

// The result code for what MessageBoxA gave.
int32_t result_code_of(int message_box_result);
