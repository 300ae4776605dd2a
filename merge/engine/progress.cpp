// The words of a run's progress.
#include "merge/engine/progress.h"

namespace {

// "45 秒", "1 分 12 秒", "2 小时 5 分": seconds rounded up, and beyond an
// hour no seconds.
Text duration_text(uint64_t seconds)
{
    const std::string hours = std::to_string(seconds / 3600), minutes = std::to_string(seconds / 60 % 60);
    if (seconds >= 3600)
        return hours + " 小时 " + minutes + " 分";
    if (seconds >= 60)
        return std::to_string(seconds / 60) + " 分 " + std::to_string(seconds % 60) + " 秒";
    return std::to_string(seconds) + " 秒";
}

}  // namespace

Text progress_text(uint64_t handled, std::optional<uint64_t> total, uint64_t elapsed_ms)
{
    const bool of_total = total && *total > 0 && handled <= *total;
    Text text = "已处理 " + std::to_string(handled);
    if (of_total)
        text += "/" + std::to_string(*total) + " 个文件(" + std::to_string(handled * 100 / *total) + "%)";
    else
        text += " 个文件";
    if (handled == 0 || elapsed_ms == 0)
        return text;
    text += ",每秒 " + std::to_string((handled * 1000 + elapsed_ms / 2) / elapsed_ms) + " 个";
    if (of_total && handled < *total) {
        // The time left at the rate so far, rounded up to the second.
        const uint64_t left_ms = (*total - handled) * elapsed_ms / handled;
        text += ",约剩 " + duration_text((left_ms + 999) / 1000);
    }
    return text;
}
