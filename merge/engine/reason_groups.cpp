// The reasons of a run's failures by kind, and the next step for each kind.
#include "merge/engine/reason_groups.h"

#include "merge/engine/journal.h"
#include "merge/engine/merge_rules.h"
#include "merge/engine/undo.h"
#include "merge/platform/system_error.h"

#include <algorithm>
#include <string>

namespace {

// The tool's own reasons, each its own kind, with the way out where there is one.
struct OwnReason {
    const char* reason;
    const char* next_step;
};
// Matched by text in reason_kind() before any system error is weighed; a null next step gives the
// kind no line with a way out.
const OwnReason own_reasons[] = {
    {merge_texts::out_of_space, "腾出主区所在磁盘的空间,再运行一次"},
    {merge_texts::no_files_left, "删掉主区所在磁盘上不需要的文件,腾出文件数(df -i 可以查看),再运行一次"},
    {merge_texts::secondary_link, "次区的链接不会被跟随;确需合并的,先把链接换成它指向的真正文件,再运行一次"},
    {merge_texts::main_link, "主区的链接不会被覆盖;确需合并的,先删掉主区的这些链接,再运行一次"},
    {merge_texts::directory_in_the_way, "同名的目录保持不动;确需合并的,先把目录移走或改名,再运行一次"},
    {merge_texts::time_out_of_range, "先改正这些文件的修改时间,再运行一次"},
    {merge_texts::not_a_regular_file, nullptr},
    {merge_texts::name_read_otherwise, nullptr},
    {merge_texts::name_not_text, nullptr},
    {undo_texts::changed_since, "合并后又被改过的文件撤销时不动;确需改回的,请逐个查看后手工处理(被覆盖的旧文件在备份目录中)"},
    {undo_texts::link_not_followed, nullptr},
    {undo_texts::kept_file_missing, nullptr},
    {undo_texts::not_the_kept_file, nullptr},
};

// The way out of a system's error, where there is one.
const char* next_step_for(const std::error_code& error)
{
    // Tried in order, so the held and unreadable cases win over the broader space and access
    // checks after them.
    if (held_by_another_program(error))
        return "先停掉游戏服务器(或占用这些文件的程序),再运行一次";
    if (error == unreadable_for_the_account())
        return "用 chown -R 把次区目录里的文件交给游戏账号(主区目录的所有者),再运行一次";
    if (error == unreadable_for_the_group())
        return "确认同组的账号都可以读取这些文件后,用 chmod -R g+r 放宽次区文件的读权限,再运行一次";
    if (error == unreadable_for_everybody())
        return "确认所有账号都可以读取这些文件后,用 chmod -R o+r 放宽次区文件的读权限,再运行一次";
    if (error == owner_unknown_to_the_system())
        return "用 chown 把主区目录交给游戏账号,或在本机建立主区目录所有者的账号,再运行一次";
    if (error == journal_stopped())
        return "先解决前面那处改动失败的原因(多半是备份目录所在的磁盘满了),再运行一次";
    if (ran_out_of_space(error))
        return "腾出磁盘空间,再运行一次";
    if (denied_access(error))
        return "换一个有权读取次区、写入主区的账号(Linux 上的 root,Windows 上的管理员),再运行一次";
    return nullptr;
}

}  // namespace

ReasonKind reason_kind(const Text& reason, const std::error_code& error)
{
    // A tool's own text is its key and its title whatever error came with it, so the table's next
    // step applies even where the error has one of its own.
    for (const OwnReason& own : own_reasons)
        if (reason == own.reason)
            return {reason, reason, own.next_step};
    // Without an error the reason text itself is the key; an empty reason is titled as unknown.
    if (!error)
        return {reason, reason.empty() ? Text("原因不明") : reason, nullptr};
    // The system's words, alone or after the tool's beginning.
    if (held_by_another_program(error)) {
        // The tool's beginning, with its trailing colons and spaces trimmed, becomes the title,
        // and the fixed key "held" keeps every held file in one kind whatever words the system
        // added.
        Text held = merge_texts::held_elsewhere;
        held.erase(held.find_last_not_of(": ") + 1);
        return {"held", held, next_step_for(error)};
    }
    // Keyed by the error's category and code, so files that fail with the same error share a kind;
    // the title is the first reason met, since add() keeps the kind of the group's first entry.
    return {Text(error.category().name()) + ":" + std::to_string(error.value()), reason, next_step_for(error)};
}

void ReasonGroups::add(const Text& reason, const std::error_code& error)
{
    ReasonKind kind = reason_kind(reason, error);
    // A linear search by key; groups stay in the order first met, which the stable sort in lines()
    // keeps among equal counts.
    const auto group = std::find_if(groups_.begin(), groups_.end(),
                                    [&](const Group& known) { return known.kind.key == kind.key; });
    if (group != groups_.end())
        ++group->count;
    else
        groups_.push_back({std::move(kind), 1});
}

Text ReasonGroups::lines() const
{
    std::vector<const Group*> ordered;
    for (const Group& group : groups_)
        ordered.push_back(&group);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Group* a, const Group* b) { return a->count > b->count; });
    Text lines;
    // The last place goes to the others, unless it is one kind alone.
    const size_t shown = ordered.size() <= reason_groups_shown ? ordered.size() : reason_groups_shown - 1;
    for (size_t i = 0; i < shown; ++i) {
        const Group& group = *ordered[i];
        lines += "\r\n  " + std::to_string(group.count) + " 个:" + group.kind.title;
        if (group.kind.next_step)
            lines += "\r\n      下一步:" + Text(group.kind.next_step);
    }
    if (shown < ordered.size()) {
        int32_t others = 0;
        for (size_t i = shown; i < ordered.size(); ++i)
            others += ordered[i]->count;
        lines += "\r\n  " + std::to_string(others) + " 个:其他 " + std::to_string(ordered.size() - shown) + " 种原因";
    }
    return lines;
}
