// Message boxes: task-modal, so that the main window takes no input while one
// is up, and without an owner.
#include "shell/message_box.h"

const char default_caption[] = "信息：";

int32_t result_code_of(int message_box_result)
{
    return message_box_result >= IDOK && message_box_result <= IDNO ? message_box_result - 1 : 0;
}

int32_t show_message(const Text& text, int32_t button_set, const std::optional<Text>& caption, HWND owner)
{
    const UINT style = (button_set & MB_SYSTEMMODAL) ? static_cast<UINT>(button_set)
                                                     : static_cast<UINT>(button_set) | MB_TASKMODAL;
    return result_code_of(
        MessageBoxA(owner, text.c_str(), caption ? caption->c_str() : default_caption, style));
}
