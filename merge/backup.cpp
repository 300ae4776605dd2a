// The backup of a merge: its journal and the files it replaced.
#include "merge/backup.h"

#include "merge/file_ops.h"
#include "merge/file_times.h"

bool MergeBackup::start(const Text& directory, const Directory& main_directory, const Directory& secondary_directory)
{
    // An unopened main or secondary directory fails the start before the backup directory is made
    // or opened.
    if (!main_directory || !secondary_directory || !make_directory(directory))
        return false;
    directory_ = open_directory(directory);
    // A failed open short-circuits, so the journal is only started inside a backup directory that
    // opened, naming both directories by their handles' paths.
    return directory_ && journal_.start(directory_, main_directory.path(), secondary_directory.path());
}

bool MergeBackup::record_new(const Text& name, const FileIdentity& merged)
{
    return journal_.record({JournalChange::added, name, merged});
}

bool MergeBackup::record_unchanged(const Text& name)
{
    // The unchanged entry carries an empty identity: no merged copy took the name.
    return journal_.record({JournalChange::unchanged, name, {}});
}

bool MergeBackup::keep_replaced(const Text& name, const Directory& main_directory, const FileIdentity& merged)
{
    // The change is written down before the main file is kept, so a failed record leaves nothing
    // kept and nothing replaced.
    if (!journal_.record({JournalChange::replaced, name, merged}))
        return false;
    // A second name is tried first; otherwise, unless last_error_was_a_link() holds, the file is
    // copied by way of a name with a .tmp suffix, and only a copied result counts.
    return link_file(main_directory, name, directory_, name) ||
           (!last_error_was_a_link() &&
            copy_file_by_way_of(main_directory, name, directory_, name + ".tmp", false) == CopyResult::copied);
}

bool MergeBackup::finish()
{
    return journal_.finish();
}

Text backup_directory_problem(const Text& directory, const Text& secondary)
{
    if (is_within(directory, secondary))
        return "备份目录不能在次区目录里: " + directory;
    const EntryKind kind = read_entry_stamp(directory).kind;
    // An absent backup directory stands in no way, as start() makes it.
    if (kind == EntryKind::missing)
        return {};
    if (kind != EntryKind::directory)
        return "备份目录不是目录: " + directory;
    const Directory opened = open_directory(directory);
    if (!opened)
        return "备份目录打不开: " + directory;
    // One listed entry is enough to refuse it.
    if (!DirectoryListing(opened, true).next().empty())
        return "备份目录不是空的(一个备份目录只属于一次合并): " + directory;
    return {};
}
