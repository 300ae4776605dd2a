// The merge's decisions and texts, shared by every platform.
#include "merge/engine/merge_rules.h"

#include "merge/platform/file_ops.h"
#include "merge/text/date_time.h"

#include <cstdio>
#include <iterator>

namespace merge_texts {
// The texts below are shown to the operator as they stand. held_elsewhere ends in ": " because the
// system's words follow it.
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
const char no_files_left[] = "主区所在磁盘的文件数(inode)已满,放不下新文件,未复制";
const char held_elsewhere[] = "另一个程序正占用这个文件,未等待它放开: ";
}  // namespace merge_texts

bool is_merge_name(const Text& name)
{
    // The length is measured in code page 936 bytes, so a name's UTF-8 length alone does not
    // decide it.
    return code_page_936_length(name) == merge_name_length;
}

bool takes_part_in_merge(const Text& name)
{
    // A name of 40 code page 936 bytes is 40 to 60 bytes long in UTF-8.
    constexpr size_t longest_form = merge_name_length * 3 / 2;
    // With merge_name_length 40, longest_form is 60. A 45-byte name that is not text in any known
    // encoding is taken in, so that it fails with name_not_text instead of being skipped.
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
    // The check is a round trip. The text passes only if its parsed parts, printed back as
    // "%04d-%02d-%02d %02d:%02d:%02d", give exactly the same text, so any part that the reading
    // changed or could not read fails it. The buffer holds the 19 characters of a four-digit year.
    char again[32];
    std::snprintf(again, sizeof again, "%04d-%02d-%02d %02d:%02d:%02d", date_time_part(value, DateTimePart::year),
                  date_time_part(value, DateTimePart::month), date_time_part(value, DateTimePart::day),
                  date_time_part(value, DateTimePart::hour), date_time_part(value, DateTimePart::minute),
                  date_time_part(value, DateTimePart::second));
    return last_write == again;
}

bool is_newer(const Text& secondary_last_write, const Text& main_last_write)
{
    // Equal texts are settled without parsing. Different texts whose parts all match also end as
    // not newer.
    if (secondary_last_write == main_last_write)
        return false;
    const DateTime secondary = text_to_date_time(secondary_last_write);
    const DateTime main = text_to_date_time(main_last_write);
    // The first differing part, from the year down, decides. For example, a later month wins even
    // over an earlier second.
    for (const DateTimePart part : {DateTimePart::year, DateTimePart::month, DateTimePart::day,
                                    DateTimePart::hour, DateTimePart::minute, DateTimePart::second}) {
        const int32_t secondary_part = date_time_part(secondary, part);
        const int32_t main_part = date_time_part(main, part);
        if (secondary_part != main_part)
            return secondary_part > main_part;
    }
    return false;
}

std::optional<size_t> newest_secondary(const std::vector<std::optional<Text>>& last_writes)
{
    std::optional<size_t> newest;
    for (size_t i = 0; i < last_writes.size(); ++i)
        if (last_writes[i] && (!newest || is_newer(*last_writes[i], *last_writes[*newest])))
            newest = i;
    return newest;
}

Text summary_text(const MergeReport& report, const Text& listing_failure, RunEnd end, NameShown shown,
                  const std::vector<SecondaryShare>& shares)
{
    Text summary = (end == RunEnd::stopped ? merge_texts::interrupted : "合拼完成！") + Text("\r\n移动未重名数量为:") + std::to_string(report[EntryOutcome::copied_new]) +
                   "\r\n重名,但不移动的数量为:" + std::to_string(report[EntryOutcome::kept_existing]) +
                   "\r\n重名,移动的数量为:" + std::to_string(report[EntryOutcome::replaced_older]);
    // Per-directory lines appear only for more than one share. A single secondary directory's
    // counts are already the totals.
    if (shares.size() > 1)
        for (const SecondaryShare& share : shares)
            summary += "\r\n其中来自次区目录 " + shown(share.directory) + ":移动未重名 " +
                       std::to_string(share.copied_new) + " 个,重名移动 " + std::to_string(share.replaced_older) + " 个";
    if (report[EntryOutcome::failed] != 0)
        summary += "\r\n处理失败的数量为:" + std::to_string(report[EntryOutcome::failed]) + report.reasons().lines() +
                   report.listed_lines("失败的文件:", shown);
    if (!listing_failure.empty())
        summary += "\r\n读取次区目录时出错(" + listing_failure + "),其后的文件没有处理";
    return summary;
}

Text size_text(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " 字节";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    // Sizes start in KB and are divided down while at least 1024, stopping at PB. For example,
    // 1536 bytes gives 1.5 KB, and 1048576 bytes gives 1.0 MB.
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f %s", value, units[unit]);
    return shown;
}

namespace {

// A size with its exact number of bytes, where the short form rounds.
Text exact_size_text(uint64_t bytes)
{
    // Below 1024 bytes the short form is already exact, so it is not repeated in bytes.
    return bytes < 1024 ? size_text(bytes) : size_text(bytes) + "(" + std::to_string(bytes) + " 字节)";
}

}  // namespace

Text preview_text(const MergeNeeds& needs, int64_t ignored, int64_t directories)
{
    // `directories` is a part of `ignored`, so the difference is the files whose names are not 40
    // bytes long.
    Text text = "不参与合并的名称:" + std::to_string(ignored) + " 个(名称不是 40 字节的文件 " +
                std::to_string(ignored - directories) + " 个,目录 " + std::to_string(directories) + " 个)";
    const uint64_t bytes = needs.new_bytes + needs.growth_bytes;
    text += "\r\n合并需要:新文件 " + std::to_string(needs.new_files) + " 个,占 " + size_text(needs.new_bytes) +
            ";覆盖的文件 " + std::to_string(needs.replacements) + " 个,多占 " + size_text(needs.growth_bytes) +
            ";合计 " + exact_size_text(bytes);
    // The inode count is shown only where the file system limits the number of files.
    if (needs.files_available)
        text += ",用掉文件数(inode) " + std::to_string(needs.files_added) + " 个";
    if (needs.unmeasured != 0)
        text += ";另有 " + std::to_string(needs.unmeasured) + " 个文件的大小读不出来,未计入";
    // Without the room, the preview ends here, with no comparison and no conclusion beyond that it
    // cannot be judged.
    if (needs.room_error)
        return text + "\r\n主区所在磁盘的可用空间读不出来(" + error_text(needs.room_error) + "),放不放得下无法判断";
    text += "\r\n开始时主区所在磁盘:可用 " + exact_size_text(needs.bytes_available);
    if (needs.files_available)
        text += ",还能新建 " + std::to_string(*needs.files_available) + " 个文件";
    Text short_of;
    if (bytes > needs.bytes_available)
        short_of = "空间还差 " + exact_size_text(bytes - needs.bytes_available);
    // A shortfall of both space and inodes is joined on one line with ";".
    if (needs.files_available && needs.files_added > *needs.files_available)
        short_of += (short_of.empty() ? "" : ";") + Text("文件数(inode)还差 ") +
                    std::to_string(needs.files_added - *needs.files_available) + " 个";
    // A measured shortfall decides even when some sizes are unmeasured: the unread files could
    // only add to the need. Without one, an unmeasured file leaves the answer open.
    if (!short_of.empty())
        return text + "\r\n结论:放不下," + short_of;
    if (needs.unmeasured != 0)
        return text + "\r\n结论:放不放得下无法断定(有文件的大小读不出来)";
    return text + "\r\n结论:放得下";
}
