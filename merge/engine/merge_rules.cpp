// The merge's decisions and texts, shared by every platform.
#include "merge/engine/merge_rules.h"

#include "merge/platform/file_ops.h"
#include "merge/text/date_time.h"

#include <cstdio>

namespace merge_texts {
const char confirmation[] = "次区目录文件将会合并到主区目录,是否确认操作？";
const char main_missing[] = "主区不存在";
const char secondary_missing[] = "分区不存在";
const char interrupted[] = "合并已中断,未完成";
const char time_out_of_range[] = "文件的修改时间超出公元 100 年到 9999 年,无法比较,保持不动";
const char directory_in_the_way[] = "同名的是目录,不是文件";
const char not_a_regular_file[] = "不是普通文件(是设备、管道或套接字)";
const char secondary_link[] = "是链接,未复制(链接指向次区目录之外也未可知)";
const char main_link[] = "主区同名的是链接,保留不动";
const char name_read_otherwise[] = "这个名称在 Windows 下会读成另一个文件(结尾是点或空格,或是设备名),未复制";
const char name_not_text[] = "名称既不是本地编码也不是 GBK 的文字,无法判断长度,未复制";
const char out_of_space[] = "主区所在磁盘的可用空间放不下这个文件(留给系统的空间不动用),未复制";
const char held_elsewhere[] = "另一个程序正占用这个文件,未等待它放开: ";
}  // namespace merge_texts

bool is_merge_name(const Text& name)
{
    return code_page_936_length(name) == merge_name_length;
}

bool takes_part_in_merge(const Text& name)
{
    // A name of 40 code page 936 bytes is 40 to 60 bytes long in UTF-8.
    constexpr size_t longest_form = merge_name_length * 3 / 2;
    return is_merge_name(name) ||
           (name.size() >= merge_name_length && name.size() <= longest_form && !is_text_name(name));
}

bool is_comparable_time(const Text& last_write)
{
    if (last_write.size() != 19)
        return false;
    // The text must be the one its own value reads back as: anything the
    // reading clamped or could not read comes back as another text.
    const DateTime value = text_to_date_time(last_write);
    char again[32];
    std::snprintf(again, sizeof again, "%04d-%02d-%02d %02d:%02d:%02d", date_time_part(value, DateTimePart::year),
                  date_time_part(value, DateTimePart::month), date_time_part(value, DateTimePart::day),
                  date_time_part(value, DateTimePart::hour), date_time_part(value, DateTimePart::minute),
                  date_time_part(value, DateTimePart::second));
    return last_write == again;
}

bool is_newer(const Text& secondary_last_write, const Text& main_last_write)
{
    if (secondary_last_write == main_last_write)
        return false;
    const DateTime secondary = text_to_date_time(secondary_last_write);
    const DateTime main = text_to_date_time(main_last_write);
    for (const DateTimePart part : {DateTimePart::year, DateTimePart::month, DateTimePart::day,
                                    DateTimePart::hour, DateTimePart::minute, DateTimePart::second}) {
        const int32_t secondary_part = date_time_part(secondary, part);
        const int32_t main_part = date_time_part(main, part);
        if (secondary_part != main_part)
            return secondary_part > main_part;
    }
    return false;
}

Text summary_text(const MergeReport& report, const Text& listing_failure, RunEnd end)
{
    Text summary = (end == RunEnd::stopped ? merge_texts::interrupted : "合拼完成！") + Text("\r\n移动未重名数量为:") + std::to_string(report[EntryOutcome::copied_new]) +
                   "\r\n重名,但不移动的数量为:" + std::to_string(report[EntryOutcome::kept_existing]) +
                   "\r\n重名,移动的数量为:" + std::to_string(report[EntryOutcome::replaced_older]);
    if (report[EntryOutcome::failed] != 0)
        summary += "\r\n处理失败的数量为:" + std::to_string(report[EntryOutcome::failed]) + report.listed_lines();
    if (!listing_failure.empty())
        summary += "\r\n读取分区目录时出错(" + listing_failure + "),其后的文件没有处理";
    return summary;
}
