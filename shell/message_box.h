// The message boxes through which the merge command speaks to the operator.
#pragma once

#include "merge/text/text.h"

#include <windows.h>

#include <cstdint>
#include <optional>

// The caption of every box that is given none: 信息：
extern const char default_caption[];

// Button sets, as Windows defines them.
constexpr int32_t buttons_ok = 0;
constexpr int32_t buttons_yes_no = 4;
// OK with a warning sign: a notice that something stopped the run before it wrote anything.
constexpr int32_t buttons_ok_warning = 0x30;

// The result codes of the buttons that end a box: 0 OK, 1 Cancel, 2 Abort,
// 3 Retry, 4 Ignore, 5 Yes, 6 No; a box that could not be shown gives 0.
constexpr int32_t result_yes = 5;
constexpr int32_t result_no = 6;

// Shows a task-modal message box and waits for the operator; the result
// code names the button that ended it.
int32_t show_message(const Text& text, int32_t button_set, const std::optional<Text>& caption = std::nullopt,
                     HWND owner = nullptr);

// The result code for what MessageBoxA gave.
int32_t result_code_of(int message_box_result);
