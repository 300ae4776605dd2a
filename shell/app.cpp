// Start-up, event dispatch and shutdown.
#include "shell/app.h"

#include "merge/text/characters.h"
#include "shell/message_box.h"
#include "shell/window_merge.h"

namespace {

const char start_failure_text[] = "主窗口创建失败，程序无法启动。";

}  // namespace

Text directory_of(const Text& executable_path)
{
    // A trail byte of code page 936 can be 0x5C, so separators are found by
    // walking forward over whole characters.
    size_t last_separator = Text::npos;
    for (size_t i = 0; i < executable_path.size(); i += character_bytes(executable_path, i)) {
        if (executable_path[i] == '\\')
            last_separator = i;
    }
    if (last_separator == Text::npos)
        return {};
    // "C:" alone would name the drive's current directory, not its root.
    const bool drive_root = last_separator == 2 && executable_path[1] == ':';
    return executable_path.substr(0, drive_root ? last_separator + 1 : last_separator);
}

void prepare_process()
{
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        SetCurrentDirectoryA(directory_of(Text(path, length)).c_str());
}

int run_main_window(const std::function<bool(MainWindow&)>& load)
{
    // The one click binding: 按钮1 runs the merge command.
    MainWindow window(merge_from_window, {undo_from_window, open_records_folder});

    if (!load(window)) {
        show_message(start_failure_text, MB_OK | MB_ICONERROR);
        return -1;
    }

    MSG message{};
    if (!IsWindow(window.handle()))
        return 0;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!window.handle_key(message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return static_cast<int>(message.wParam);  // that of WM_QUIT
}
