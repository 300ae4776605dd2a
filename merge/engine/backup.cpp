// The backup of a merge: its journal and the files it replaced.
#include "merge/engine/backup.h"

#include "merge/platform/file_ops.h"

namespace {

// Whether a backup directory at `path`, which is or lies in `where`, would be
// inside the main or the secondary directory.
Text placement_problem(const Directory& where, const Text& path, const Directory& main_directory,
                       const Directory& secondary_directory)
{
    if (main_directory && is_inside(where, main_directory))
        return "备份目录不能在主区目录里(主区的文件别的账号也能改): " + printable_name(path);
    if (secondary_directory && is_inside(where, secondary_directory))
        return "备份目录不能在次区目录里: " + printable_name(path);
    return {};
}

Text not_private_problem(const Text& directory)
{
    return "备份目录不属于当前用户,或组和其他用户可以写入;为安全起见不用它: " + printable_name(directory);
}

// The directory's fitness as a backup, once open: where it lies, whose it is,
// and whether it is empty when a merge is to fill it.
Text opened_backup_problem(const Directory& backup, const Directory& main_directory,
                           const Directory& secondary_directory, bool must_be_empty)
{
    const Text shown = printable_name(backup.path());
    const Text placement = placement_problem(backup, backup.path(), main_directory, secondary_directory);
    if (!placement.empty())
        return placement;
    if (!belongs_to_runner(backup))
        return not_private_problem(backup.path());
    if (must_be_empty && DirectoryListing(backup, true).begin() != DirectoryListing::iterator{})
        return "备份目录不是空的(一个备份目录只属于一次合并): " + shown;
    return {};
}

// Why a backup directory did not open as one.
Text opening_problem(const Text& directory, SubdirectoryProblem problem)
{
    const Text shown = printable_name(directory);
    switch (problem) {
    case SubdirectoryProblem::link: return "备份目录是链接,不是真正的目录;为安全起见不用它: " + shown;
    case SubdirectoryProblem::not_a_directory: return "备份目录不是目录: " + shown;
    case SubdirectoryProblem::missing: return "备份目录不存在: " + shown;
    default: break;
    }
    return "备份目录打不开(" + last_error_text() + "): " + shown;
}

}  // namespace

bool MergeBackup::start(const Text& directory, const Directory& main_directory, const Directory& secondary_directory,
                        Text& problem)
{
    problem = backup_directory_problem(directory, main_directory, secondary_directory);
    if (!problem.empty())
        return false;
    SubdirectoryProblem opening;
    directory_ = open_directory_itself(directory, true, opening);
    if (!directory_) {
        problem = opening_problem(directory, opening);
        return false;
    }
    // Checked again as made and opened: the directory holds from here on.
    problem = opened_backup_problem(directory_, main_directory, secondary_directory, true);
    if (!problem.empty())
        return false;
    if (!journal_.start(directory_, main_directory.path(), secondary_directory.path()) || !flush()) {
        problem = "备份目录中不能写合并记录(" + last_error_text() + "): " + printable_name(directory);
        return false;
    }
    // A backup directory just made is there after a power cut too.
    const Directory parent = open_directory(parent_of(typed_directory(directory)));
    if (parent)
        flush_directory(parent);
    return true;
}

bool MergeBackup::record_new(const Text& name, const FileIdentity& merged)
{
    return journal_.record({JournalChange::added, name, merged});
}

bool MergeBackup::record_unchanged(const Text& name)
{
    return journal_.record({JournalChange::unchanged, name, {}});
}

std::optional<FileIdentity> MergeBackup::keep_replaced(const Text& name, const Directory& main_directory,
                                                       const FileIdentity& merged)
{
    if (!journal_.record({JournalChange::replaced, name, merged}))
        return std::nullopt;
    // A file kept before, which the main directory no longer holds, makes way.
    if (identity_of(directory_, name))
        remove_file(directory_, name);
    // A second name of the file is that file; a copy, made where the backup
    // lies on another volume, is of the file that the main name held just
    // before it.
    std::optional<FileIdentity> kept;
    if (link_file(main_directory, name, directory_, name)) {
        kept = identity_of(directory_, name);
    } else if (!last_error_was_a_link()) {
        kept = identity_of(main_directory, name);
        if (copy_file_by_way_of(main_directory, name, directory_, name + ".tmp", false) != CopyResult::copied)
            kept.reset();
    }
    if (kept) {
        const std::lock_guard<std::mutex> lock(keeping_);
        kept_since_flush_.push_back(name);
    }
    return kept;
}

bool MergeBackup::flush()
{
    std::vector<Text> kept;
    {
        const std::lock_guard<std::mutex> lock(keeping_);
        kept.swap(kept_since_flush_);
    }
    return journal_.flush() && flush_files(directory_, kept) && flush_directory(directory_);
}

Text backup_directory_problem(const Text& directory, const Directory& main_directory,
                              const Directory& secondary_directory)
{
    SubdirectoryProblem opening;
    const Directory backup = open_directory_itself(directory, false, opening);
    if (backup)
        return opened_backup_problem(backup, main_directory, secondary_directory, true);
    if (opening != SubdirectoryProblem::missing)
        return opening_problem(directory, opening);
    // To be made later, inside the directory its path names.
    const Directory parent = open_directory(parent_of(typed_directory(directory)));
    if (!parent)
        return opening_problem(directory, opening);
    return placement_problem(parent, directory, main_directory, secondary_directory);
}

Directory open_backup_for_undo(const Text& directory, Text& problem)
{
    SubdirectoryProblem opening;
    Directory backup = open_directory_itself(directory, false, opening);
    if (!backup)
        problem = opening_problem(directory, opening);
    else if (!belongs_to_runner(backup))
        problem = not_private_problem(directory);
    return problem.empty() ? std::move(backup) : Directory{};
}

Text backup_placement_problem(const Directory& backup, const Directory& main_directory,
                              const Directory& secondary_directory)
{
    return placement_problem(backup, backup.path(), main_directory, secondary_directory);
}
