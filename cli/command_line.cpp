// The command line of qexmerge.
#include "cli/command_line.h"

const char usage_text[] = "用法: qexmerge [--yes] [--dry-run] [--verbose] 主区目录 次区目录\n";

const char help_text[] =
    "\n"
    "把次区目录中名字正好 40 字节(代码页 936)的文件合并到主区目录:\n"
    "主区没有的复制过去;主区已有的,次区文件的最后写入时间更晚才覆盖。\n"
    "最后给出三个数量,有失败时再给出失败的数量和名字。\n"
    "\n"
    "  --yes       不询问,直接确认合并(标准输入不是终端时必须给出)\n"
    "  --dry-run   预演:作出与真正合并完全相同的判断,不写入任何东西\n"
    "  --verbose   每个 40 字节的文件一行:判断(new/kept/replaced/failed)、名字、\n"
    "              同名时两边的最后写入时间、失败时的原因\n"
    "  --help, -h  显示本说明\n"
    "\n"
    "Ctrl-C 在两个文件之间停下,并给出已处理文件的结果;再按一次立即结束。\n"
    "\n"
    "退出码: 0 全部完成;1 有文件处理失败;2 命令行有误、未确认或目录不存在;130 被中断。\n";

Invocation read_command_line(const std::vector<Text>& arguments)
{
    Invocation invocation;
    std::vector<Text> directories;
    bool options_end = false;
    for (const Text& argument : arguments) {
        if (options_end || argument.size() < 2 || argument[0] != '-') {
            directories.push_back(argument);
        } else if (argument == "--") {
            options_end = true;
        } else if (argument == "--yes") {
            invocation.yes = true;
        } else if (argument == "--dry-run") {
            invocation.dry_run = true;
        } else if (argument == "--verbose") {
            invocation.verbose = true;
        } else if (argument == "--help" || argument == "-h") {
            invocation.help = true;
        } else {
            invocation.error = "未知选项: " + argument;
            return invocation;
        }
    }
    if (invocation.help)
        return invocation;
    if (directories.size() != 2) {
        invocation.error = "需要两个目录(主区目录和次区目录),给出了 " + std::to_string(directories.size()) + " 个";
        return invocation;
    }
    invocation.main_directory = directories[0];
    invocation.secondary_directory = directories[1];
    return invocation;
}
