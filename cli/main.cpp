// qexmerge: the merge of a secondary zone's directory into the main zone's,
// from the command line. The same engine as the window's, with the
// operator at a terminal or a script in the operator's place.
#include "cli/command_line.h"
#include "cli/terminal.h"
#include "merge/engine/merge.h"
#include "merge/engine/progress.h"
#include "merge/engine/undo.h"
#include "merge/platform/paths.h"
#include "merge/platform/system_error.h"
#include "merge/text/characters.h"

#include <chrono>
#include <clocale>
#include <optional>
#include <vector>

namespace {

enum ExitCode { exit_done = 0, exit_failures = 1, exit_not_merged = 2, exit_output_closed = 3, exit_interrupted = 130 };

const char dry_run_notice[] = "预演:没有写入任何东西,以下是真正合并时的结果。\n";
const char undo_dry_run_notice[] = "预演:没有写入任何东西,以下是真正撤销时的结果。\n";
const char interrupted_notice[] = "qexmerge: 已中断,以上只是中断前处理完的文件\n";

// The summary box's lines as lines of a terminal.
Text as_lines(const Text& text)
{
    Text lines;
    lines.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        lines += text[i];
    }
    return lines + "\n";
}

const char* decision_word(EntryOutcome outcome)
{
    switch (outcome) {
    case EntryOutcome::copied_new: return "new";
    case EntryOutcome::kept_existing: return "kept";
    case EntryOutcome::replaced_older: return "replaced";
    case EntryOutcome::failed: break;
    }
    return "failed";
}

const char* undo_word(UndoOutcome outcome)
{
    switch (outcome) {
    case UndoOutcome::removed: return "removed";
    case UndoOutcome::restored: return "restored";
    case UndoOutcome::left: return "left";
    case UndoOutcome::unchanged: return "unchanged";
    case UndoOutcome::failed: break;
    }
    return "failed";
}

// One line of the verbose listing: the decision, the name, both last-write
// texts of a same-name pair, and why a failure failed; tab-separated.
Text verbose_line(const EntryReport& entry)
{
    Text line = decision_word(entry.outcome);
    line += '\t' + printable_name(entry.name);
    if (!entry.main_last_write.empty())
        line += '\t' + entry.main_last_write + '\t' + entry.secondary_last_write;
    if (!entry.reason.empty())
        line += '\t' + entry.reason;
    return line + "\n";
}

// The progress (progress_text) on a terminal's standard error, once the run
// has taken a while; erased before anything else is written.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) { start(); }

    // The run begins (the question answered): its clock starts.
    void start()
    {
        start_ = Clock::now();
        next_update_ = start_ + first_delay;
    }

    // How many entries the run is going to handle, where that is known.
    void set_total(std::optional<uint64_t> total) { total_ = total; }

    void count_entry()
    {
        ++entries_;
        if (!shown_)
            return;
        const Clock::time_point now = Clock::now();
        if (now < next_update_)
            return;
        next_update_ = now + interval;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
        const Text line = progress_text(entries_, total_, static_cast<uint64_t>(elapsed));
        clear();
        write_text(Stream::error, line);
        width_ = line.size();
    }

    void clear()
    {
        if (width_ == 0)
            return;
        erase_line(Stream::error, width_);
        width_ = 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds first_delay{1000};
    static constexpr std::chrono::milliseconds interval{250};

    const bool shown_;
    Clock::time_point start_;
    Clock::time_point next_update_;
    std::optional<uint64_t> total_;
    uint64_t entries_ = 0;
    size_t width_ = 0;  // of the line on screen, 0 when none is
};

// What the confirmation says of a merge, or of an undo.
struct Asking {
    const char* refusal;   // with no terminal to ask at
    const char* prompt;    // after the question, before the answer
    const char* declined;  // after any answer but a yes
};
const Asking merge_asking = {"qexmerge: 标准输入不是终端,无法询问;确认合并请加 --yes\n",
                             "输入 是 或 y 确认合并,其他回答都不合并: ", "qexmerge: 没有合并\n"};
const Asking undo_asking = {"qexmerge: 标准输入不是终端,无法询问;确认撤销请加 --yes\n",
                            "输入 是 或 y 确认撤销,其他回答都不撤销: ", "qexmerge: 没有撤销\n"};

// Whether an answer is a yes: 是, y, Y or yes, spaces around it aside.
// 是 is taken in UTF-8 and in code page 936 alike, whatever the terminal's
// encoding; anything else is a no.
bool is_yes(const Text& answer)
{
    const size_t first = answer.find_first_not_of(" \t");
    if (first == Text::npos)
        return false;
    const Text word = answer.substr(first, answer.find_last_not_of(" \t") + 1 - first);
    for (const char* yes : {"\xE6\x98\xAF", "\xCA\xC7", "y", "Y", "yes"})
        if (word == yes)
            return true;
    return false;
}

// The confirmation: yes when the command line says so or nothing will be
// written; otherwise the operator answers at the terminal, and without one
// the run is refused. From a yes on, an interrupt stops the run between
// files instead of in the middle of one, and the progress's clock runs.
bool confirm(const Invocation& invocation, const Text& question, const Asking& asking, Progress& progress)
{
    if (!invocation.yes && !invocation.dry_run) {
        if (!input_is_terminal()) {
            write_text(Stream::error, asking.refusal);
            return false;
        }
        write_text(Stream::error, question + asking.prompt);
        const std::optional<Text> answer = read_line();
        if (!answer || !is_yes(*answer)) {
            write_text(Stream::error, asking.declined);
            return false;
        }
    }
    catch_interrupts();
    progress.start();
    return true;
}

// The secondary directories as the operator typed them, in order.
std::vector<Text> secondary_directories(const Invocation& invocation)
{
    std::vector<Text> paths = {invocation.secondary_directory};
    paths.insert(paths.end(), invocation.further_secondary_directories.begin(),
                 invocation.further_secondary_directories.end());
    return paths;
}

// The lines that warn of a secondary directory before the merge, one per
// sign, each naming its directory where there are several: no file at all
// to merge (a level of directories too high or too low, most likely), and
// the times a copy gave.
Text secondary_warnings(const Invocation& invocation, const MergeSurvey& survey)
{
    const std::vector<Text> secondaries = secondary_directories(invocation);
    Text lines;
    const auto add = [&lines](const Text& line) { lines += (lines.empty() ? "" : "\n") + line; };
    for (size_t i = 0; i < survey.secondaries.size(); ++i) {
        const SecondarySurvey& looked = survey.secondaries[i];
        const Text named = printable_name(typed_directory(secondaries[i]));
        if (looked.entries && looked.names_taking_part == 0)
            add("注意:次区目录 " + named + " 里没有名字为 40 字节的文件,请检查是不是少写或多写了一级目录");
        if (looked.copied_times)
            add(copied_times_warning(*looked.copied_times, secondaries.size() > 1 ? named : Text{}));
    }
    return lines;
}

// The question before a merge: every directory by its parts, so that a
// main and a secondary given the wrong way round show before anything is
// written, with how many files the merge is going to handle from each, and
// the sign of times a copy gave, where there is one.
Text merge_question(const Invocation& invocation, const MergeSurvey& survey)
{
    Text question = "主区目录: " + printable_name(typed_directory(invocation.main_directory)) + "\n";
    const std::vector<Text> secondaries = secondary_directories(invocation);
    for (size_t i = 0; i < secondaries.size(); ++i) {
        question += "次区目录: " + printable_name(typed_directory(secondaries[i]));
        // A directory after one whose listing failed is not looked at.
        const SecondarySurvey* looked = i < survey.secondaries.size() ? &survey.secondaries[i] : nullptr;
        if (looked && looked->entries)
            question += Text(i == 0 ? "(要处理的文件 " : "(要处理的前面次区没有的文件 ") +
                        std::to_string(*looked->entries) + " 个)";
        else if (looked && looked->listing_error)
            question += "(读取文件列表时出错(" + error_text(looked->listing_error) + "),要处理的文件数不明)";
        question += "\n";
    }
    if (secondaries.size() > 1 && survey.entries)
        question += "共要处理文件 " + std::to_string(*survey.entries) + " 个(同名的文件只处理一次,取最新的)\n";
    const Text warnings = secondary_warnings(invocation, survey);
    if (!warnings.empty())
        question += warnings + "\n";
    return question + merge_texts::confirmation + "\n";
}

// A run stops between files at an interrupt, and when nobody reads what it writes.
bool stop_requested()
{
    return interrupted() || output_closed();
}

// Says, once a run has waited a while for another one, what it waits for.
// Entries are reported only between batches, so no progress line is being
// written meanwhile.
void tell_of_waiting(Progress& progress, const Text& work_directory)
{
    progress.clear();
    write_text(Stream::error, "qexmerge: 另一次合并或撤销正在使用主区目录,等它放开工作目录的锁(按 Ctrl-C 中止): " +
                                  printable_name(work_directory) + "\n");
}

// Says, once another run works in the same main directory, that it does and
// what comes of it.
void tell_of_company(Progress& progress, const Text& main_directory)
{
    progress.clear();
    write_text(Stream::error, "qexmerge: 另一次合并或撤销也在使用这个主区目录,同名的文件轮流处理,结果如同先后运行: " +
                                  printable_name(main_directory) + "\n");
}

// Says, where standard error still takes it, that standard output took no
// more (a reader gone, a full disk): the summary was not shown, and how the
// run ended.
void tell_of_lost_output(const char* how_it_ended)
{
    if (const std::optional<std::error_code> lost = output_lost_with_error_left())
        write_text(Stream::error, "qexmerge: 标准输出写不进去(" + error_text(*lost) + "),结果没能全部显示;" +
                                      how_it_ended + "\n");
}

// The summary of a run that handled entries, on standard output. A dry
// run's says first that it is one and what it noticed (`preview_note`), and
// is followed by what the merge would need (`preview`).
void show_summary(const Invocation& invocation, const char* dry_run_text, Progress& progress, const Text& summary,
                  const Text& preview_note = {}, const Text& preview = {})
{
    progress.clear();
    if (invocation.dry_run) {
        write_text(Stream::output, dry_run_text);
        if (!preview_note.empty())
            write_text(Stream::output, preview_note + "\n");
    }
    write_text(Stream::output, as_lines(summary));
    if (invocation.dry_run && !preview.empty())
        write_text(Stream::output, as_lines(preview));
}

// Why a run did not start, on standard error.
void tell_why_not(Progress& progress, const Text& problem)
{
    progress.clear();
    write_text(Stream::error, "qexmerge: " + problem + "\n");
}

int merge(const Invocation& invocation)
{
    Progress progress(is_terminal(Stream::error));
    MergeRequest request;
    request.main_directory = invocation.main_directory;
    request.secondary_directory = invocation.secondary_directory;
    request.further_secondary_directories = invocation.further_secondary_directories;
    request.dry_run = invocation.dry_run;
    request.backup_directory = invocation.backup_directory;
    MergeSurvey survey;
    MergeObserver observer;
    observer.on_survey = [&](const MergeSurvey& found) {
        survey = found;
        progress.set_total(found.entries);
    };
    observer.confirm = [&] { return confirm(invocation, merge_question(invocation, survey), merge_asking, progress); };
    observer.on_entry = [&](const EntryReport& entry) {
        if (invocation.verbose) {
            progress.clear();
            write_text(Stream::output, verbose_line(entry));
        }
        progress.count_entry();
    };
    observer.stop_requested = stop_requested;
    observer.on_waiting = [&](const Text& work_directory) { tell_of_waiting(progress, work_directory); };
    observer.on_company = [&](const Text& main_directory) { tell_of_company(progress, main_directory); };

    const MergeResult merge = merge_directories(request, observer);
    switch (merge.end) {
    case MergeEnd::main_missing:
        tell_why_not(progress, "主区目录不存在: " + printable_name(merge.missing_directory));
        break;
    case MergeEnd::secondary_missing:
        tell_why_not(progress, "次区目录不存在: " + printable_name(merge.missing_directory));
        break;
    case MergeEnd::directory_unusable:
    case MergeEnd::backup_unusable:
    case MergeEnd::work_directory_unusable: tell_why_not(progress, merge.problem); break;
    case MergeEnd::declined: break;  // the question said so already
    case MergeEnd::merged:
    case MergeEnd::stopped:
        show_summary(invocation, dry_run_notice, progress,
                     summary_text(merge.report, merge.listing_failure,
                                  merge.end == MergeEnd::stopped ? RunEnd::stopped : RunEnd::complete,
                                  printable_name_of, merge.secondary_shares),
                     secondary_warnings(invocation, survey),
                     preview_text(merge.needs, merge.ignored_names, merge.ignored_directories));
        break;
    }
    if (!finish_output()) {
        tell_of_lost_output(merge.end == MergeEnd::stopped ? "合并已中断,未完成" : "合并本身已经完成");
        return exit_output_closed;
    }
    switch (merge.end) {
    case MergeEnd::merged:
        return merge.report[EntryOutcome::failed] == 0 && !merge.listing_error ? exit_done : exit_failures;
    case MergeEnd::stopped: write_text(Stream::error, interrupted_notice); return exit_interrupted;
    default: return exit_not_merged;
    }
}

int undo(const Invocation& invocation)
{
    Progress progress(is_terminal(Stream::error));
    UndoRequest request;
    request.backup_directory = invocation.undo_directory;
    request.dry_run = invocation.dry_run;
    UndoObserver observer;
    observer.on_total = [&](uint64_t entries) { progress.set_total(entries); };
    observer.confirm = [&](const Text& main_directory, size_t changes) {
        return confirm(invocation, undo_confirmation(main_directory, changes) + "\n", undo_asking, progress);
    };
    observer.on_entry = [&](const UndoEntryReport& entry) {
        if (invocation.verbose) {
            progress.clear();
            Text line = undo_word(entry.outcome) + ("\t" + printable_name(entry.name));
            if (!entry.reason.empty())
                line += "\t" + entry.reason;
            write_text(Stream::output, line + "\n");
        }
        progress.count_entry();
    };
    observer.stop_requested = stop_requested;
    observer.on_waiting = [&](const Text& work_directory) { tell_of_waiting(progress, work_directory); };
    observer.on_company = [&](const Text& main_directory) { tell_of_company(progress, main_directory); };

    const UndoResult undo = undo_merge(request, observer);
    switch (undo.end) {
    case UndoEnd::no_journal: tell_why_not(progress, undo.error); break;
    case UndoEnd::declined: break;  // the question said so already
    case UndoEnd::nothing_to_undo:
        show_summary(invocation, undo_dry_run_notice, progress, nothing_to_undo_text(undo));
        break;
    case UndoEnd::undone:
    case UndoEnd::stopped:
        show_summary(invocation, undo_dry_run_notice, progress,
                     undo_summary_text(undo.report, undo.end == UndoEnd::stopped ? RunEnd::stopped : RunEnd::complete));
        break;
    }
    if (!finish_output()) {
        tell_of_lost_output(undo.end == UndoEnd::stopped ? "撤销已中断,未完成" : "撤销本身已经完成");
        return exit_output_closed;
    }
    switch (undo.end) {
    case UndoEnd::nothing_to_undo: return exit_done;
    case UndoEnd::undone: return undo.report.looks() == 0 ? exit_done : exit_failures;  // none left or failed
    case UndoEnd::stopped: write_text(Stream::error, interrupted_notice); return exit_interrupted;
    default: return exit_not_merged;
    }
}

}  // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    std::setlocale(LC_ALL, "");  // file names are counted from the locale's encoding
#endif
    prepare_streams();
    const Invocation invocation = read_command_line(std::vector<Text>(argv + 1, argv + argc));
    if (!invocation.error.empty()) {
        write_text(Stream::error, "qexmerge: " + invocation.error + "\n" + usage_text);
        return exit_not_merged;
    }
    int code = exit_done;
    if (invocation.help)
        write_text(Stream::output, usage_text + Text(help_text));
    else if (invocation.version)
        write_text(Stream::output, version_text);
    else
        code = invocation.undo_directory.empty() ? merge(invocation) : undo(invocation);
    // What was written must have reached its reader: a summary lost to a
    // full disk is no success.
    return finish_output() ? code : exit_output_closed;
}
