// The operator's log of a merge.
#include "merge/engine/merge_log.h"

#include "merge/text/characters.h"

const char merge_log_name[] = "合并日志.txt";

namespace {

const char line_end[] = "\r\n";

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

// A summary's lines, with the log's line ends.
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

}  // namespace

Text merge_log_header(const Text& main_directory, const Text& secondary_directory, const Text& started)
{
    return Text("QEX 合区专用工具 合并日志") + line_end + "主区目录: " + printable_name(main_directory) + line_end +
           "次区目录: " + printable_name(secondary_directory) + line_end + "开始时间: " + started + line_end +
           line_end;
}

Text merge_log_line(const EntryReport& entry)
{
    Text line = Text(outcome_word(entry.outcome)) + "\t" + printable_name(entry.name);
    if (!entry.main_last_write.empty() && !entry.secondary_last_write.empty())
        line += "\t主区 " + entry.main_last_write + "\t次区 " + entry.secondary_last_write;
    if (entry.outcome == EntryOutcome::failed)
        line += "\t原因: " + printable_name(entry.reason);
    return line + line_end;
}

Text merge_log_footer(const MergeReport& report, const Text& listing_failure, RunEnd end, const Text& ended)
{
    return line_end + with_line_ends(summary_text(report, listing_failure, end)) + "结束时间: " + ended + line_end;
}
