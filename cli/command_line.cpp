// The command line of qexmerge.
#include "cli/command_line.h"

#include "merge/platform/file_ops.h"

// The two forms of the command, merge and undo; main prints this after any command-line error, and
// before help_text for --help.
const char usage_text[] =
    "用法: qexmerge [-y] [-n] [-v] [--backup-dir 备份目录] 主区目录 次区目录 [次区目录...]\n"
    "      qexmerge [-y] [-n] [-v] --undo 备份目录\n";

// QEX_VERSION must expand to a string literal, because it is joined to the two literals around it
// at compile time.
const char version_text[] = "qexmerge " QEX_VERSION "\n";

const char help_text[] =
    "\n"
    "把次区目录中名字正好 40 字节(代码页 936)的文件合并到主区目录:\n"
    "主区没有的复制过去;主区已有的,次区文件的最后写入时间更晚才覆盖。\n"
    "可以一次合并几个次区目录:几个次区都有的名字,取最后写入时间最晚的那个文件\n"
    "(一样晚的取排在前面的次区),再与主区的比较;每个名字只改动一次,只问一次、\n"
    "一份摘要、一份备份,一次撤销。\n"
    "最后给出三个数量(合并几个次区时,再每个次区一行,写明从它复制了多少);\n"
    "有失败时再给出失败的数量,按原因分组(能解决的写明下一步),以及前 10 个失败的名字。\n"
    "\n"
    "  -y, --yes          不询问,直接确认(标准输入不是终端时必须给出);不加时在终端上\n"
    "                     询问,写明主区目录、次区目录和要处理的文件数,回答 是 或 y 才执行\n"
    "  -n, --dry-run      预演:作出与真正执行完全相同的判断,不写入任何东西;摘要后说明\n"
    "                     不参与合并的名称数、合并需要的空间和新建文件数、主区磁盘的余量,\n"
    "                     以及放不放得下\n"
    "  -v, --verbose      每个文件一行:判断(new/kept/replaced/failed)、名字、\n"
    "                     同名时两边的最后写入时间、失败时的原因;各项以制表符分隔\n"
    "  --backup-dir 目录  合并可以撤销:被覆盖的旧文件原样保存在这个目录里(与主区\n"
    "                     在同一个分区时只是多一个名字,不占空间),并记下每一处改动;\n"
    "                     另有合并日志 合并日志.txt(Linux 上 UTF-8,Windows 上 GBK,记事本\n"
    "                     可读),每个文件一行,最后一段可整段复制到工单,写明撤销命令。\n"
    "                     目录不存在就新建,连同上级目录(只有当前用户能进);必须是空的,不能在主区或\n"
    "                     次区目录里,不能是链接,须属于当前用户且组和其他用户不能写\n"
    "  --undo 目录        撤销用 --backup-dir 目录 做过的那次合并:删除合并新增的文件,\n"
    "                     恢复被覆盖的旧文件;合并后又被改动过的文件保留不动并列出。\n"
    "                     每行(--verbose):removed/restored/left/failed、名字、原因。\n"
    "                     只数真正改回的文件;已经撤销过的,说明没有需要撤销的改动;\n"
    "                     那次合并还在进行时拒绝撤销\n"
    "  -h, --help         显示本说明\n"
    "  -V, --version      显示版本\n"
    "短选项可以合写(-yn);-- 之后的参数都当作目录。\n"
    "在终端上运行较久时,标准错误上显示进度:已处理数/总数、百分比、每秒处理数和大约还要多久。\n"
    "抽查的次区文件几乎都是最近一天内几分钟里写入的(像是复制时没有保留时间)时,\n"
    "询问和预演都会多一行提醒;请用 scp -p、rsync -a 或 tar 保留时间重新复制次区目录。\n"
    "名字和路径中的控制字符按转义写出,每个文件始终只占一行:制表符写作 \\t,换行写作 \\n,\n"
    "回车写作 \\r,其他控制字符和不完整字符的字节写作 \\xHH(十六进制);反斜杠本身写作 \\\\。\n"
    "\n"
    "例子:\n"
    "  qexmerge --dry-run /srv/主区 /srv/次区                      先预演,看看会怎样\n"
    "  qexmerge --backup-dir /srv/备份-0615 /srv/主区 /srv/次区   合并,并留下备份\n"
    "  qexmerge --dry-run /srv/主区 /srv/次区                      合并后检查:新复制和覆盖都是 0 才齐全\n"
    "  qexmerge --undo /srv/备份-0615                             需要时撤销这次合并\n"
    "  qexmerge --backup-dir /srv/备份-0616 /srv/主区 /srv/次区2 /srv/次区3 /srv/次区4\n"
    "                                     三个次区一次合并进主区,同名的取最新的\n"
    "  qexmerge --undo /srv/备份-0616                             需要时一次撤销这三个次区的合并\n"
    "撤销不删除备份目录,确认无误后请自行删除。\n"
    "\n"
    "Ctrl-C、Ctrl-Break(Windows)、SIGTERM 或 SIGHUP(Linux)在两个文件之间停下,\n"
    "并给出已处理文件的结果;再来一次立即结束。关闭终端或控制台窗口也一样停下,\n"
    "只是结果无处显示(退出码 3;Windows 只等几秒,Wine 8 则立即结束程序,\n"
    "留下的临时文件由下一次合并清理)。\n"
    "另一次合并或撤销正在使用同一个主区目录时等它结束,等了一秒左右会说明;Ctrl-C 同样结束等待。\n"
    "标准输出或标准错误被关闭(例如 | head 读够了就退出)时,同样在两个文件之间停下;\n"
    "标准错误还能写时,写一行说明结果没能全部显示。\n"
    "\n"
    "没有做完的合并,摘要第一行是\"合并已中断,未完成\",只列出中断前处理完的文件。\n"
    "合并前请先停掉游戏服务器:别的程序正打开着的主区文件不覆盖,算作失败。\n"
    "次区目录从别的主机拷来时要保留修改时间(rsync -a、scp -p 或 tar):普通的 scp、cp\n"
    "把时间都改成拷贝的时刻,次区的文件就都比主区新,主区较新的文件也会被覆盖。\n"
    "\n"
    "退出码: 0 全部完成;1 有文件处理失败(撤销时:有文件未撤销);\n"
    "        2 命令行有误、未确认、目录不存在或打不开、主区和次区是同一个目录、\n"
    "          同一个次区给了两次或一个次区在另一个次区里、\n"
    "          备份目录不能用,或工作目录是链接;\n"
    "        3 输出被关闭(包括终端或控制台被关闭)而停下,或结果写不出去;130 被中断。\n";

namespace {

// The directory given to an option that takes one: what follows its "=", or
// the next argument. False when there is none.
bool option_value(const std::vector<Text>& arguments, size_t& i, const Text& option, Text& value)
{
    // The "=" form is taken only when the argument is longer than the option and begins with the
    // option plus "=": "--undo=/srv/b" gives "/srv/b", while "--undo=" gives an empty value and so
    // false.
    const Text& argument = arguments[i];
    if (argument.size() > option.size() && argument.compare(0, option.size() + 1, option + "=") == 0) {
        value = argument.substr(option.size() + 1);
        return !value.empty();
    }
    // A bare option as the last argument has no value, and i is left where it was.
    if (argument != option || i + 1 == arguments.size())
        return false;
    // Advancing i here makes the caller's loop skip the value. The next argument is taken whatever
    // it looks like, so "--backup-dir -y" takes "-y" as the directory.
    value = arguments[++i];
    return !value.empty();
}

bool names_option(const Text& argument, const Text& option)
{
    // Requiring either an exact match or the option followed by "=" keeps a longer word out:
    // "--undone" does not name "--undo".
    return argument == option || argument.compare(0, option.size() + 1, option + "=") == 0;
}

}  // namespace

namespace {

// Sets what a one-letter option asks for; false for a letter that is none.
bool take_letter(char letter, Invocation& invocation)
{
    switch (letter) {
    case 'y': invocation.yes = true; return true;
    case 'n': invocation.dry_run = true; return true;
    case 'v': invocation.verbose = true; return true;
    case 'h': invocation.help = true; return true;
    case 'V': invocation.version = true; return true;
    // Letters before an unknown one have already set their flags, but the caller returns with the
    // error anyway.
    default: return false;
    }
}

}  // namespace

// The first problem found returns at once with only `error` set among the messages; the fields
// read so far stay filled, so callers check `error` first.
Invocation read_command_line(const std::vector<Text>& arguments)
{
    Invocation invocation;
    std::vector<Text> directories;
    bool options_end = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const Text& argument = arguments[i];
        // An empty argument, or "-" alone, is shorter than two bytes and counts as a directory, as
        // does everything after "--".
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
        } else if (argument == "--help") {
            invocation.help = true;
        } else if (argument == "--version") {
            invocation.version = true;
        } else if (names_option(argument, "--backup-dir") || names_option(argument, "--undo")) {
            // The option is the text before any "=", so "--undo=x" and "--undo x" both reach the
            // undo directory. Given twice, the later value overwrites the earlier.
            const Text option = argument.substr(0, argument.find('='));
            Text& value = option == "--undo" ? invocation.undo_directory : invocation.backup_directory;
            if (!option_value(arguments, i, option, value)) {
                invocation.error = option + " 后面需要一个目录";
                return invocation;
            }
        } else if (argument[1] != '-') {
            for (size_t letter = 1; letter < argument.size(); ++letter) {
                if (!take_letter(argument[letter], invocation)) {
                    // Only the failing letter is named: "-yx" reports "-x".
                    invocation.error = "未知选项: -" + printable_name(argument.substr(letter, 1));
                    return invocation;
                }
            }
        } else {
            // Any other long option lands here, including the prefix "--backup" of "--backup-dir".
            invocation.error = "未知选项: " + printable_name(argument);
            return invocation;
        }
    }
    // Help or version wins over the checks below (missing directories, --undo combinations), but
    // not over a parse error, which has already returned.
    if (invocation.help || invocation.version)
        return invocation;
    // In undo mode the main and secondary fields stay empty; only undo_directory and the flags are
    // filled.
    if (!invocation.undo_directory.empty()) {
        if (!invocation.backup_directory.empty())
            invocation.error = "--undo 和 --backup-dir 不能一起用";
        else if (!directories.empty())
            invocation.error = "--undo 只需要备份目录,不需要主区目录和次区目录";
        return invocation;
    }
    if (directories.size() < 2) {
        // One directory alone, for example, gives the count 1.
        invocation.error = "至少需要两个目录(主区目录和次区目录),给出了 " + std::to_string(directories.size()) + " 个";
        return invocation;
    }
    // An empty argument (a shell variable left unset, most often) names no
    // directory, and would be told as one that is missing with no path.
    for (size_t i = 0; i < directories.size(); ++i) {
        // The count starts at 1 with the main directory: an empty first secondary is reported as
        // the 2nd.
        if (directories[i].empty()) {
            invocation.error = "第 " + std::to_string(i + 1) + " 个目录是空的(可能是没有赋值的变量)";
            return invocation;
        }
    }
    // Order decides roles: the first directory is main, the second the first secondary, and the
    // rest follow in the order typed. Repeated or nested directories are not checked here.
    invocation.main_directory = directories[0];
    invocation.secondary_directory = directories[1];
    invocation.further_secondary_directories.assign(directories.begin() + 2, directories.end());
    return invocation;
}
