// The journal of a merge: lines of tab-separated fields, each ending in "\n".
//   qexmerge-journal 1
//   main       <main directory, full path>
//   secondary  <secondary directory, full path>...    one field each, in the order named
//   added      <name> <file> <size> <last write>      one line per change
//   replaced   <name> <file> <size> <last write>
//   unchanged  <name> 0 0 0                            a change written down, not made
//   kept       <name> <file> <size> <last write>      the file kept of a replaced one
// Paths and names are escaped so that no byte of theirs ends a field or a
// line: a backslash, a tab, a line feed and a carriage return are written as
// \\, \t, \n and \r. A merge of one secondary directory writes its journal
// exactly as versions before merges of several did, and reads theirs; the
// `secondary` line of a merge of several holds every one of them, so that
// the header stays three lines, whole or cut short as before.
#include "merge/engine/journal.h"

#include "merge/engine/durable_calls.h"
#include "merge/engine/merge_rules.h"
#include "merge/text/characters.h"

#include <algorithm>
#include <charconv>
#include <iterator>

const char journal_file_name[] = "journal";

namespace {

const JournalChange changes[] = {JournalChange::added, JournalChange::replaced, JournalChange::unchanged,
                                 JournalChange::kept};
const char signature[] = "qexmerge-journal 1";

// A line is at most some 130 bytes and a merge changes each name once (an
// added name taken back writes a second line), so even a merge of a million
// files writes well under 256 MB; anything longer is not a journal this tool
// wrote, and is refused before any of it is read into memory. What is read
// is held once as text and once as entries of some 100 bytes each.
constexpr uint64_t journal_size_limit = uint64_t{256} << 20;

std::vector<Text> fields_of(const Text& line)
{
    std::vector<Text> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != Text::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// A number exactly as std::to_string writes it: no sign but a minus, no
// leading zero, nothing after it.
template <typename Number>
bool read_number(const Text& text, Number& number)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && error == std::errc{} && stop == end && std::to_string(number) == text;
}

// A path or name exactly as line_escaped() writes it.
std::optional<Text> field_text(const Text& field)
{
    std::optional<Text> text = line_unescaped(field);
    if (text && line_escaped(*text) != field)
        return std::nullopt;
    return text;
}

Text change_word(JournalChange change)
{
    switch (change) {
    case JournalChange::added: return "added";
    case JournalChange::replaced: return "replaced";
    case JournalChange::kept: return "kept";
    case JournalChange::unchanged: break;
    }
    return "unchanged";
}

// A name the merge could have written: 40 bytes, within the main directory.
bool is_plain_merge_name(const Text& name)
{
    return is_merge_name(name) && name != "." && name != ".." && name.find('\0') == Text::npos &&
           name.find('/') == Text::npos && last_component(name) == name;
}

enum class JournalError { stopped = 1 };

class JournalErrors : public std::error_category {
public:
    const char* name() const noexcept override { return "qex-journal"; }
    std::string message(int code) const override
    {
        if (static_cast<JournalError>(code) == JournalError::stopped)
            return "备份目录中的合并记录没能写下前面的一处改动,为了能撤销,不再改动主区";
        return "qex journal error " + std::to_string(code);
    }
};

const JournalErrors journal_errors;

}  // namespace

std::error_code journal_stopped()
{
    return {static_cast<int>(JournalError::stopped), journal_errors};
}

Text journal_path(const Text& backup_directory)
{
    return join_path(backup_directory, journal_file_name);
}

Text journal_header(const Text& main_directory, const std::vector<Text>& secondary_directories)
{
    Text header = Text(signature) + "\nmain\t" + line_escaped(main_directory) + "\nsecondary";
    for (const Text& secondary : secondary_directories)
        header += "\t" + line_escaped(secondary);
    return header + "\n";
}

Text journal_line(const JournalEntry& entry)
{
    return change_word(entry.change) + "\t" + line_escaped(entry.name) + "\t" + std::to_string(entry.merged.file) + "\t" +
           std::to_string(entry.merged.size) + "\t" + std::to_string(entry.merged.last_write) + "\n";
}

Status JournalWriter::start(const Directory& backup_directory, const Text& main_directory,
                            const std::vector<Text>& secondary_directories)
{
    // A journal that cannot name its directories could not be undone.
    const Result<Text> main_full = full_path(main_directory);
    if (!main_full)
        return main_full.error();
    std::vector<Text> secondaries_full;
    for (const Text& secondary : secondary_directories) {
        const Result<Text> full = full_path(secondary);
        if (!full)
            return full.error();
        secondaries_full.push_back(*full);
    }
    if (const Status created = durable_calls().create(file_, backup_directory, journal_file_name); !created)
        return created;
    return durable_calls().append(file_, journal_header(*main_full, secondaries_full));
}

Status JournalWriter::record(const JournalEntry& entry)
{
    const Text line = journal_line(entry);
    const std::lock_guard<std::mutex> lock(writing_);
    if (stopped_)
        return journal_stopped();
    const Status written = durable_calls().append(file_, line);
    stopped_ = !written;
    return written;
}

Status JournalWriter::flush()
{
    {
        const std::lock_guard<std::mutex> lock(writing_);
        if (stopped_)
            return journal_stopped();
    }
    return durable_calls().flush(file_);
}

Checked<Journal> parse_journal(const Text& text)
{
    const auto damaged = [&](size_t line, const char* what) {
        return Checked<Journal>{Problem{"第 " + std::to_string(line + 1) + " 行: " + what}};
    };
    Journal journal;
    size_t line = 0;
    // Only whole lines are read: what follows the last line end is a line cut
    // short, a change announced but never started, since each line is
    // written before its change. So is a last change that does not read as
    // one: the line was damaged as it was written, and nothing was written
    // (nor changed) after it.
    for (size_t start = 0, end; (end = text.find('\n', start)) != Text::npos; start = end + 1, ++line) {
        const bool last = text.find('\n', end + 1) == Text::npos;
        const auto damaged_change = [&](const char* what) {
            return last ? Checked<Journal>{std::move(journal)} : damaged(line, what);
        };
        const std::vector<Text> fields = fields_of(text.substr(start, end - start));
        if (line == 0) {
            if (fields.size() != 1 || fields[0] != signature)
                return damaged(line, "不是 qexmerge 的合并记录");
        } else if (line <= 2) {
            // One main directory; one secondary directory or more.
            if (fields.size() < 2 || (line == 1 && fields.size() != 2) || fields[0] != (line == 1 ? "main" : "secondary"))
                return damaged(line, "目录");
            for (size_t field = 1; field < fields.size(); ++field) {
                const std::optional<Text> path = field_text(fields[field]);
                if (!path || !is_absolute_path(*path))
                    return damaged(line, "目录");
                if (line == 1)
                    journal.main_directory = *path;
                else
                    journal.secondary_directories.push_back(*path);
            }
        } else {
            JournalEntry entry;
            const auto change = std::find_if(std::begin(changes), std::end(changes),
                                             [&](JournalChange known) { return change_word(known) == fields[0]; });
            if (fields.size() != 5 || change == std::end(changes))
                return damaged_change("不是一条改动");
            entry.change = *change;
            const std::optional<Text> name = field_text(fields[1]);
            if (!name || !is_plain_merge_name(*name))
                return damaged_change("不是主区目录中 40 字节的文件名");
            entry.name = *name;
            if (!read_number(fields[2], entry.merged.file) || !read_number(fields[3], entry.merged.size) ||
                !read_number(fields[4], entry.merged.last_write))
                return damaged_change("文件标识不是数字");
            journal.entries.push_back(std::move(entry));
        }
    }
    if (line < 3)
        return damaged(line, "合并记录不完整");
    return journal;
}

Checked<Journal> read_journal(const Directory& backup_directory)
{
    const Text shown = printable_name(journal_path(backup_directory.path()));
    if (const Status private_file = entry_belongs_to_runner(backup_directory, journal_file_name); !private_file)
        return Problem{found_no_entry(private_file.error())
                           ? "备份目录中没有合并记录: " + shown
                           : "合并记录不是只有当前用户能写的普通文件,不予采信: " + shown,
                       private_file.error()};
    const Result<Text> content = read_whole_file(backup_directory, journal_file_name, journal_size_limit);
    if (!content)
        return Problem{"合并记录不能读(" + error_text(content.error()) + "): " + shown, content.error()};
    Checked<Journal> journal = parse_journal(*content);
    if (!journal)
        return Problem{"合并记录已损坏(" + journal.error().text + "): " + shown};
    return journal;
}
