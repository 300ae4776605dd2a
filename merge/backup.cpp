// The backup of a merge: its journal and the files it replaced.
#include "merge/backup.h"

#include "merge/file_ops.h"
#include "merge/file_times.h"

bool MergeBackup::start(const Text& directory, const Text& main_directory, const Text& secondary_directory)
{
    directory_ = directory;
    return make_directory(directory) && journal_.start(directory, main_directory, secondary_directory);
}

bool MergeBackup::record_new(const Text& name, const FileIdentity& merged)
{
    return journal_.record({JournalChange::added, name, merged});
}

bool MergeBackup::record_unchanged(const Text& name)
{
    return journal_.record({JournalChange::unchanged, name, {}});
}

bool MergeBackup::keep_replaced(const Text& name, const Text& main_path, const FileIdentity& merged)
{
    if (!journal_.record({JournalChange::replaced, name, merged}))
        return false;
    const Text kept = join_path(directory_, name);
    return link_file(main_path, kept) ||
           copy_file_by_way_of(main_path, kept + ".tmp", kept, false) == CopyResult::copied;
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
    if (kind == EntryKind::missing)
        return {};
    if (kind != EntryKind::directory)
        return "备份目录不是目录: " + directory;
    ListingCursor listing;
    if (!next_entry_name(every_entry_of(directory), listing).empty())
        return "备份目录不是空的(一个备份目录只属于一次合并): " + directory;
    return {};
}
