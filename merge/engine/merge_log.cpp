// The operator's log of a merge.
#include "merge/engine/merge_log.h"

#include "merge/platform/file_ops.h"
#include "merge/platform/paths.h"
#include "merge/text/characters.h"

const char merge_log_name[] = "合并日志.txt";

namespace {

const char* const line_end = text_file_line_end;

const char* outcome_word(EntryOutcome outcome)
{
    switch (outcome) {
    case EntryOutcome::copied_new: return "新增";
    case EntryOutcome::kept_existing: return "保留";
    case EntryOutcome::replaced_older: return "覆盖";
    case EntryOutcome::failed: break;
    }
    return "失败";
}

// Lines separated by "\r\n", as the summary's are, with the log's line ends.
Text with_line_ends(const Text& text)
{
    Text lines;
    for (size_t start = 0;;) {
        const size_t end = text.find("\r\n", start);
        lines += text.substr(start, end - start) + line_end;
        if (end == Text::npos)
            return lines;
        start = end + 2;
    }
}

// The lines that name the secondary directories: "次区目录: " and the one,
// or each of several with its number, in the order the run named them.
Text secondary_lines(const std::vector<Text>& secondaries, const char* line_break)
{
    Text lines;
    for (size_t i = 0; i < secondaries.size(); ++i)
        lines += Text(i == 0 ? "" : line_break) + "次区目录" +
                 (secondaries.size() > 1 ? " " + std::to_string(i + 1) : Text{}) + ": " + readable_name(secondaries[i]);
    return lines;
}

// The command that undoes the merge whose backup lies in `backup_directory`.
Text undo_command(const Text& backup_directory)
{
    return "qexmerge --undo " + shell_quoted(readable_name(backup_directory));
}

// The block at the end of a log for a ticket: all that a person who was not
// there needs to know of the run, in a few lines.
Text ticket_block(const MergeResult& run, const MergeLogEnd& end)
{
    const MergeReport& report = run.report;
    Text block = Text("—— 以下可整段复制到工单 ——\r\n") + "主区目录: " + readable_name(end.main_directory) +
                 "\r\n" + secondary_lines(end.secondary_directories, "\r\n") + "\r\n开始时间: " + end.started +
                 "\r\n结束时间: " + end.ended + "\r\n用时: " + duration_text(end.seconds) + "\r\n结果: " +
                 (run.end == MergeEnd::stopped ? merge_texts::interrupted : "合拼完成！") +
                 "\r\n数量: 新增 " + std::to_string(report[EntryOutcome::copied_new]) + ",保留 " +
                 std::to_string(report[EntryOutcome::kept_existing]) + ",覆盖 " +
                 std::to_string(report[EntryOutcome::replaced_older]) + ",失败 " +
                 std::to_string(report[EntryOutcome::failed]) + ",不参与合并的名称 " +
                 std::to_string(run.ignored_names);
    if (report[EntryOutcome::failed] != 0)
        block += "\r\n失败原因:" + report.reasons().lines();
    if (!run.listing_failure.empty())
        block += "\r\n读取次区目录时出错(" + run.listing_failure + "),其后的文件没有处理";
    block += "\r\n备份目录: " + readable_name(end.backup_directory);
    if (end.undo_hint.empty())
        block += "\r\n撤销: " + undo_command(end.backup_directory);
    else
        block += "\r\n撤销: " + end.undo_hint + "\r\n      也可以运行: " + undo_command(end.backup_directory);
    return block + "\r\n—— 以上 ——";
}

}  // namespace

Text merge_log_header(const Text& main_directory, const std::vector<Text>& secondary_directories, const Text& started)
{
    return Text("QEX 合区专用工具 合并日志") + line_end + "主区目录: " + readable_name(main_directory) + line_end +
           secondary_lines(secondary_directories, line_end) + line_end + "开始时间: " + started + line_end + line_end;
}

Text merge_log_line(const EntryReport& entry, bool several_secondaries)
{
    Text line = Text(outcome_word(entry.outcome)) + "\t" + readable_name(entry.name);
    const Text secondary = several_secondaries ? "次区 " + std::to_string(entry.secondary + 1) : Text("次区");
    if (!entry.main_last_write.empty() && !entry.secondary_last_write.empty())
        line += "\t主区 " + entry.main_last_write + "\t" + secondary + " " + entry.secondary_last_write;
    else if (several_secondaries)
        line += "\t" + secondary;
    if (entry.outcome == EntryOutcome::failed)
        line += "\t原因: " + printable_name(entry.reason);
    return line + line_end;
}

Text merge_log_footer(const MergeResult& run, const MergeLogEnd& end)
{
    const RunEnd how = run.end == MergeEnd::stopped ? RunEnd::stopped : RunEnd::complete;
    return line_end +
           with_line_ends(summary_text(run.report, run.listing_failure, how, readable_name, run.secondary_shares)) +
           "结束时间: " + end.ended + line_end + line_end +
           // What a stopped run handled is part of the whole, and says so.
           (how == RunEnd::stopped ? Text("以下只算到合并中断时已处理的文件:") + line_end : Text{}) +
           with_line_ends(preview_text(run.needs, run.ignored_names, run.ignored_directories)) + line_end +
           with_line_ends(ticket_block(run, end));
}

Text duration_text(int64_t seconds)
{
    if (seconds < 60)
        return std::to_string(seconds) + " 秒";
    const Text minutes_and_seconds = std::to_string(seconds / 60 % 60) + " 分 " + std::to_string(seconds % 60) + " 秒";
    if (seconds < 3600)
        return minutes_and_seconds;
    return std::to_string(seconds / 3600) + " 小时 " + minutes_and_seconds;
}
