// The merge command of the window, from the operator's confirmation to the summary.
#include "shell/merge_command.h"

#include "shell/message_box.h"

// How the log of a window's merge says to undo it: by the window's own menu,
// which takes back the newest window merge not undone yet.
const char window_undo_hint[] =
    "在窗口的系统菜单(点标题栏左上角的图标)中选\"撤销上一次合并\",它撤销最近一次还没撤销的窗口合并";

Text no_record_question(const Text& problem)
{
    return "这次合并不能保留撤销记录:" + problem + "\r\n\r\n不保留撤销记录,照样合并吗？";
}

MergeResult run_merge(const OperatorOperations& operations, const MergeObserver& observer,
                      const std::optional<RecordPlace>& record)
{
    if (operations.show_message(merge_texts::confirmation, buttons_yes_no) != result_yes)
        return MergeResult{};  // declined

    MergeRequest request;
    request.main_directory = operations.read_control_text(Control::编辑框1);
    request.secondary_directory = operations.read_control_text(Control::编辑框2);
    MergeObserver following = observer;
    following.confirm = nullptr;
    MergeResult result;
    if (record) {
        Text problem = record->problem;
        if (problem.empty()) {
            request.backup_directory = record->directory;
            request.undo_hint = window_undo_hint;
            result = merge_directories(request, following);
            if (result.end != MergeEnd::backup_unusable)
                problem.clear();
            else
                problem = result.problem;
        }
        // Nothing is written before the record is found fit, nor without it
        // before the operator says so.
        if (!problem.empty()) {
            if (operations.show_message(no_record_question(problem), buttons_yes_no) != result_yes)
                return result;
            request.backup_directory.clear();
            result = merge_directories(request, following);
        }
    } else {
        result = merge_directories(request, following);
    }
    switch (result.end) {
    case MergeEnd::main_missing: operations.show_message(merge_texts::main_missing, buttons_ok); break;
    case MergeEnd::secondary_missing: operations.show_message(merge_texts::secondary_missing, buttons_ok); break;
    case MergeEnd::work_directory_unusable: operations.show_message(result.problem, buttons_ok_warning); break;
    case MergeEnd::directory_unusable: operations.show_message(result.problem, buttons_ok); break;
    case MergeEnd::merged:
    case MergeEnd::stopped:
        operations.show_message(summary_text(result.report, result.listing_failure,
                                             result.end == MergeEnd::stopped ? RunEnd::stopped : RunEnd::complete),
                                buttons_ok);
        break;
    case MergeEnd::declined:
    case MergeEnd::backup_unusable: break;  // asked already
    }
    return result;
}
