// The journal of a merge: lines of tab-separated fields, each ending in "\n".
//   qexmerge-journal 1
//   main       <main directory, full path>
//   secondary  <secondary directory, full path>
//   added      <name> <file> <size> <last write>      one line per change
//   replaced   <name> <file> <size> <last write>
//   unchanged  <name> 0 0 0                            an added name taken back
// Paths and names are escaped so that no byte of theirs ends a field or a
// line: a backslash, a tab, a line feed and a carriage return are written as
// \\, \t, \n and \r.
#include "merge/journal.h"

#include "merge/file_times.h"
#include "merge/merge_rules.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

const char journal_name[] = "journal";
const JournalChange changes[] = {JournalChange::added, JournalChange::replaced, JournalChange::unchanged};
const char signature[] = "qexmerge-journal 1";

// A line is at most some 130 bytes and a merge changes each name once, so
// even a merge of a million files writes well under 256 MB; anything longer
// is not a journal this tool wrote, and is not read into memory.
constexpr uint64_t journal_size_limit = uint64_t{256} << 20;

Text escaped(const Text& text)
{
    Text out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<Text> unescaped(const Text& text)
{
    Text out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::vector<Text> fields_of(const Text& line)
{
    std::vector<Text> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != Text::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

template <typename Number>
bool read_number(const Text& text, Number& number)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && error == std::errc{} && stop == end;
}

Text change_word(JournalChange change)
{
    switch (change) {
    case JournalChange::added: return "added";
    case JournalChange::replaced: return "replaced";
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

}  // namespace

Text journal_path(const Text& backup_directory)
{
    return join_path(backup_directory, journal_name);
}

bool JournalWriter::start(const Directory& backup_directory, const Text& main_directory,
                          const Text& secondary_directory)
{
    return file_.create(backup_directory, journal_name) &&
           file_.append(Text(signature) + "\nmain\t" + escaped(full_path(main_directory)) + "\nsecondary\t" +
                        escaped(full_path(secondary_directory)) + "\n");
}

bool JournalWriter::record(const JournalEntry& entry)
{
    const Text line = change_word(entry.change) + "\t" +
                      escaped(entry.name) + "\t" + std::to_string(entry.merged.file) + "\t" +
                      std::to_string(entry.merged.size) + "\t" + std::to_string(entry.merged.last_write) + "\n";
    const std::lock_guard<std::mutex> lock(writing_);
    return file_.append(line);
}

bool JournalWriter::finish()
{
    return file_.flush();
}

std::optional<Journal> read_journal(const Directory& backup_directory, Text& error)
{
    const Text shown = printable_name(journal_path(backup_directory.path()));
    const std::optional<Text> content = read_whole_file(backup_directory, journal_name, journal_size_limit);
    if (!content) {
        error = last_error_was_missing() ? "备份目录中没有合并记录: " + shown
                                         : "备份目录中的合并记录不能读(" + last_error_text() + "): " + shown;
        return std::nullopt;
    }
    std::vector<Text> lines;
    size_t start = 0;
    for (size_t end; (end = content->find('\n', start)) != Text::npos; start = end + 1)
        lines.push_back(content->substr(start, end - start));
    // What follows the last line end is a line cut short: a change announced
    // but never started, since each line is written before its change.

    const auto damaged = [&](size_t line, const char* what) {
        error = "合并记录已损坏(第 " + std::to_string(line + 1) + " 行: " + what + "): " + shown;
        return std::nullopt;
    };
    if (lines.size() < 3 || lines[0] != signature)
        return damaged(0, "不是 qexmerge 的合并记录");
    Journal journal;
    for (size_t i = 1; i <= 2; ++i) {
        const std::vector<Text> fields = fields_of(lines[i]);
        const std::optional<Text> path = fields.size() == 2 ? unescaped(fields[1]) : std::nullopt;
        if (!path || path->empty() || fields[0] != (i == 1 ? "main" : "secondary"))
            return damaged(i, "目录");
        (i == 1 ? journal.main_directory : journal.secondary_directory) = *path;
    }
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::vector<Text> fields = fields_of(lines[i]);
        JournalEntry entry;
        const auto change = std::find_if(std::begin(changes), std::end(changes),
                                         [&](JournalChange known) { return change_word(known) == fields[0]; });
        if (fields.size() != 5 || change == std::end(changes))
            return damaged(i, "不是一条改动");
        entry.change = *change;
        const std::optional<Text> name = unescaped(fields[1]);
        if (!name || !is_plain_merge_name(*name))
            return damaged(i, "不是主区目录中 40 字节的文件名");
        entry.name = *name;
        if (!read_number(fields[2], entry.merged.file) || !read_number(fields[3], entry.merged.size) ||
            !read_number(fields[4], entry.merged.last_write))
            return damaged(i, "文件标识不是数字");
        journal.entries.push_back(std::move(entry));
    }
    if (read_entry_stamp(journal.main_directory).kind != EntryKind::directory) {
        error = "合并记录中的主区目录不存在: " + printable_name(journal.main_directory);
        return std::nullopt;
    }
    return journal;
}
