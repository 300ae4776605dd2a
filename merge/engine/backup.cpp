// The backup of a merge: its journal and the files it replaced.
#include "merge/engine/backup.h"

#include "merge/engine/durable_calls.h"
#include "merge/engine/flushing.h"
#include "merge/engine/merge_log.h"
#include "merge/engine/merge_rules.h"
#include "merge/engine/name_filter.h"
#include "merge/engine/ownership.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include <utility>
#include <vector>

const char backup_lock_name[] = "lock";
const char kept_copies_work_name[] = ".qex-staging";
const char kept_copy_suffix[] = ".tmp";

namespace {

enum class BackupError { changed_already = 1 };

class BackupErrors : public std::error_category {
public:
    const char* name() const noexcept override { return "qex-backup"; }
    std::string message(int code) const override
    {
        if (static_cast<BackupError>(code) == BackupError::changed_already)
            return "这次合并已经改动过这个名称,备份中留着它改动前的文件;一次合并只改动一个名称一次,这次不再改动";
        return "qex backup error " + std::to_string(code);
    }
};

const BackupErrors backup_errors;

// Whether a backup directory at `path`, which is or lies in `where`, would be
// inside the main or a secondary directory.
Verdict placement_problem(const Directory& where, const Text& path, const Directory& main_directory,
                          const std::vector<Directory>& secondary_directories)
{
    // Where it cannot be told, the backup is refused as if it lay inside.
    const auto cannot_tell = [&](const std::error_code& error) {
        return Problem{"不能确定备份目录是否在主区或次区目录里(" + error_text(error) + "),为安全起见不用它: " +
                           printable_name(path),
                       error};
    };
    std::vector<std::pair<const Directory*, const char*>> refused = {
        {&main_directory, "备份目录不能在主区目录里(主区的文件别的账号也能改): "}};
    for (const Directory& secondary : secondary_directories)
        refused.emplace_back(&secondary, "备份目录不能在次区目录里: ");
    for (const auto& [directory, why] : refused) {
        if (!*directory)
            continue;
        const Result<bool> inside = is_inside(where, *directory);
        if (!inside)
            return cannot_tell(inside.error());
        if (*inside)
            return Problem{why + printable_name(path)};
    }
    return {};
}

// Whether the older files a merge may replace fit where the backup lies
// (`where`, the backup directory or the one it will be made in), when they
// must be kept as copies there: on another volume than main's.
Verdict space_problem(const Directory& where, const Text& path, const Directory& main_directory,
                      const std::vector<Directory>& secondary_directories)
{
    if (!main_directory)
        return {};
    const auto cannot_tell = [&](const std::error_code& error) {
        return Problem{"不能确定备份目录所在的磁盘是否放得下被覆盖文件的副本(" + error_text(error) + "): " +
                           printable_name(path),
                       error};
    };
    const Result<bool> linkable = on_one_volume(where, main_directory);
    if (!linkable)
        return cannot_tell(linkable.error());
    if (*linkable)
        return {};  // kept as second names, which take no space
    // The main files that the secondaries' names may stand for are found in
    // main's listing, which on Windows gives each file's size with its name:
    // a look for each name instead would read the whole main directory
    // under Wine wherever the name is not there. A name that may stand for
    // others (a wildcard, a short-name alias) makes every main file count.
    NameFilter secondary_names;
    bool every_name = false;
    // Each counts once, however many secondaries hold its name.
    for (const Directory& secondary_directory : secondary_directories) {
        for (const Result<Text>& name : DirectoryListing(secondary_directory, false)) {
            if (!name)
                return cannot_tell(name.error());
            if (!is_merge_name(*name))
                continue;
            secondary_names.add(*name);
            every_name = every_name || name->find_first_of("*?~") != Text::npos;
        }
    }
    uint64_t needed = 0;
    DirectoryListing main_listing(main_directory, false);
    for (const Result<Text>& name : main_listing) {
        if (!name)
            return cannot_tell(name.error());
        if (!is_merge_name(*name) || !(every_name || secondary_names.may_contain(*name)))
            continue;
        if (const EntryStamp* listed = main_listing.listed_stamp()) {
            needed += listed->size;
            continue;
        }
        const Result<std::optional<FileIdentity>> in_main = identity_of(main_directory, *name);
        if (!in_main)
            return cannot_tell(in_main.error());
        if (*in_main)
            needed += (*in_main)->size;
    }
    const Result<uint64_t> available = space_available(where);
    if (!available)
        return cannot_tell(available.error());
    if (needed <= *available)
        return {};
    return Problem{"备份目录所在的磁盘放不下被覆盖文件的副本(需要 " + std::to_string(needed) + " 字节,可用 " +
                   std::to_string(*available) + " 字节): " + printable_name(path)};
}

// A journal names every directory by its full path, or an undo could not
// find them again: a merge whose paths cannot be told keeps no backup.
Verdict unnamed_directory_problem(const Directory& main_directory, const std::vector<Directory>& secondary_directories)
{
    std::vector<const Directory*> directories = {&main_directory};
    for (const Directory& secondary : secondary_directories)
        directories.push_back(&secondary);
    for (const Directory* directory : directories) {
        if (!*directory)
            continue;
        if (const Result<Text> full = full_path(directory->path()); !full)
            return Problem{"取不到目录的完整路径(" + error_text(full.error()) + "),合并记录无法写明它,也就无法撤销: " +
                               printable_name(directory->path()),
                           full.error()};
    }
    return {};
}

Problem not_private_problem(const Text& directory)
{
    return Problem{"备份目录不属于当前用户,或组和其他用户可以写入;为安全起见不用它: " + printable_name(directory)};
}

// The directory's fitness as a backup, once open: where it lies, whose it is,
// and whether it is empty when a merge is to fill it.
Verdict opened_backup_problem(const Directory& backup, const Directory& main_directory,
                              const std::vector<Directory>& secondary_directories, bool must_be_empty)
{
    const Text shown = printable_name(backup.path());
    if (Verdict placement = placement_problem(backup, backup.path(), main_directory, secondary_directories); !placement)
        return placement;
    if (!belongs_to_runner(backup))
        return not_private_problem(backup.path());
    if (must_be_empty) {
        DirectoryListing listing(backup, true);
        const DirectoryListing::iterator first = listing.begin();
        if (first != listing.end() && !*first)
            return Problem{"备份目录读不出来(" + error_text(first->error()) + "): " + shown, first->error()};
        if (first != listing.end())
            return Problem{"备份目录不是空的(一个备份目录只属于一次合并): " + shown};
    }
    return {};
}

// Why a backup directory did not open as one.
Problem opening_problem(const Text& directory, const std::error_code& error)
{
    const Text shown = printable_name(directory);
    if (refused_a_link(error))
        return {"备份目录是链接,不是真正的目录;为安全起见不用它: " + shown, error};
    if (found_no_directory(error))
        return {"备份目录不是目录: " + shown, error};
    if (found_no_entry(error))
        return {"备份目录不存在: " + shown, error};
    return {"备份目录打不开(" + error_text(error) + "): " + shown, error};
}

// The nearest directory on the path of an absent backup directory that
// exists, which the backup would be made in, and the names of the levels to
// make below it, outermost first. Levels named "." or ".." are not made.
struct MissingLevels {
    Result<Directory> existing{std::make_error_code(std::errc::no_such_file_or_directory)};
    Text existing_path;
    std::vector<Text> names;
};

MissingLevels missing_levels(const Text& directory)
{
    MissingLevels levels;
    for (Text path = directory;;) {
        const Text parent = parent_of(path);
        const Text name = last_component(path);
        if (parent == path || name.empty() || name == "." || name == "..") {
            levels.existing = std::make_error_code(std::errc::no_such_file_or_directory);
            return levels;
        }
        levels.names.insert(levels.names.begin(), name);
        levels.existing = open_directory(parent);
        levels.existing_path = parent;
        if (levels.existing || !found_no_entry(levels.existing.error()))
            return levels;
        path = parent;
    }
}

// Makes the levels of an absent backup directory's path that are absent
// below the nearest one that exists, but for the backup directory itself:
// each made by this run (mode 0700), never through a link, and checked as
// the backup directory is. Says what stands against it.
Verdict make_missing_levels(const Text& directory, const Directory& main_directory,
                            const std::vector<Directory>& secondary_directories)
{
    MissingLevels levels = missing_levels(directory);
    if (!levels.existing)
        return {};  // the backup directory itself tells why it cannot be made
    Directory current = std::move(*levels.existing);
    Text path = levels.existing_path;
    levels.names.pop_back();  // the backup directory itself
    for (const Text& name : levels.names) {
        path = join_path(path, name);
        Result<Directory> made = open_subdirectory(current, name, true);
        if (!made)
            return opening_problem(path, made.error());
        if (!belongs_to_runner(*made))
            return not_private_problem(path);
        if (Verdict placement = placement_problem(*made, path, main_directory, secondary_directories); !placement)
            return placement;
        // A level just made is there after a power cut too, where its parent can be flushed.
        static_cast<void>(durable_calls().flush_directory(current));
        current = std::move(*made);
    }
    return {};
}

// check_backup_directory(), and with `with_space` its check of the space
// that copies of replaced files would take.
Verdict backup_problem(const Text& directory, const Directory& main_directory,
                       const std::vector<Directory>& secondary_directories, bool with_space)
{
    if (Verdict named = unnamed_directory_problem(main_directory, secondary_directories); !named)
        return named;
    const Result<Directory> backup = open_directory_itself(directory, false);
    if (backup) {
        if (Verdict fit = opened_backup_problem(*backup, main_directory, secondary_directories, true); !fit)
            return fit;
        return with_space ? space_problem(*backup, directory, main_directory, secondary_directories) : Verdict{};
    }
    if (!found_no_entry(backup.error()))
        return opening_problem(directory, backup.error());
    // To be made later, with any level of its path that is absent, inside
    // the nearest directory there that exists.
    const MissingLevels levels = missing_levels(typed_directory(directory));
    if (!levels.existing)
        return opening_problem(directory, levels.existing.error());
    if (Verdict placement = placement_problem(*levels.existing, directory, main_directory, secondary_directories);
        !placement)
        return placement;
    return with_space ? space_problem(*levels.existing, directory, main_directory, secondary_directories) : Verdict{};
}

}  // namespace

Verdict MergeBackup::start(const Text& directory, const Directory& main_directory,
                           const std::vector<Directory>& secondary_directories)
{
    // The space was checked with the rest before the merge was confirmed.
    if (Verdict fit = backup_problem(directory, main_directory, secondary_directories, false); !fit)
        return fit;
    if (Verdict made = make_missing_levels(typed_directory(directory), main_directory, secondary_directories); !made)
        return made;
    Result<Directory> opened = open_directory_itself(directory, true);
    if (!opened)
        return opening_problem(directory, opened.error());
    directory_ = std::move(*opened);
    if (platform_facts().missing_names_cost_a_directory_read)
        kept_names_.emplace();
    // Checked again as made and opened: the directory holds from here on.
    if (Verdict fit = opened_backup_problem(directory_, main_directory, secondary_directories, true); !fit)
        return fit;
    // Held until the merge ends, so that no undo of it starts before.
    Status locked = lock_.open(directory_, backup_lock_name);
    if (locked)
        locked = lock_.try_lock(0, LockMode::exclusive);
    if (!locked)
        return Problem{"备份目录锁不住(" + error_text(locked.error()) + "): " + printable_name(directory),
                       locked.error()};
    std::vector<Text> secondary_paths;
    for (const Directory& secondary : secondary_directories)
        secondary_paths.push_back(secondary.path());
    Status written = journal_.start(directory_, main_directory.path(), secondary_paths);
    if (written)
        written = durable_calls().create(log_, directory_, merge_log_name);
    if (written) {
        logging_ = true;
        main_path_ = *full_path(main_directory.path());
        for (const Directory& secondary : secondary_directories)
            secondary_paths_.push_back(*full_path(secondary.path()));
        backup_path_ = full_path(directory).value_or(directory);
        started_ = local_time_now();
        started_at_ = std::chrono::steady_clock::now();
        write_log(merge_log_header(main_path_, secondary_paths_, started_));
    }
    if (written)
        written = flush();
    if (!written)
        return Problem{"备份目录中不能写合并记录(" + error_text(written.error()) + "): " + printable_name(directory),
                       written.error()};
    // A backup directory just made is there after a power cut too; where
    // its parent cannot be flushed, the next flush of its file system does.
    if (const Result<Directory> parent = open_directory(parent_of(typed_directory(directory))))
        static_cast<void>(durable_calls().flush_directory(*parent));
    return {};
}

void MergeBackup::write_log(const Text& text)
{
    const std::lock_guard<std::mutex> lock(keeping_);
    if (logging_ && !durable_calls().append(log_, text))
        logging_ = false;
}

void MergeBackup::log(const EntryReport& entry)
{
    write_log(merge_log_line(entry, secondary_paths_.size() > 1));
}

void MergeBackup::finish_log(const MergeResult& run, const Text& undo_hint)
{
    MergeLogEnd end{main_path_, secondary_paths_, backup_path_, started_, local_time_now(), 0, undo_hint};
    end.seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_at_).count();
    write_log(merge_log_footer(run, end));
    const std::lock_guard<std::mutex> lock(keeping_);
    if (logging_)
        static_cast<void>(durable_calls().flush(log_));
}

Status MergeBackup::record_new(const Text& name, const FileIdentity& merged)
{
    return journal_.record({JournalChange::added, name, merged});
}

Status MergeBackup::record_unchanged(const Text& name)
{
    return journal_.record({JournalChange::unchanged, name, {}});
}

MergeBackup::~MergeBackup()
{
    // Empty by now: each copy made there took its name or went.
    if (staging_)
        remove_subdirectory(directory_, kept_copies_work_name, std::move(*staging_));
}

Result<KeptFile> MergeBackup::keep_replaced(const Text& name, const Directory& main_directory,
                                            const FileIdentity& merged, const KeptFile* kept_before)
{
    // The file kept of a name is what an undo gives back: only the one this
    // same change kept, of a file the main directory no longer holds, makes
    // way, before the change is written down again. Anything else that
    // stands there, and cannot be told, is found by the second name below.
    bool may_stand = true;
    {
        const std::lock_guard<std::mutex> lock(keeping_);
        if (kept_names_) {
            may_stand = kept_names_->may_contain(name);
            kept_names_->add(name);
        }
    }
    const Result<std::optional<FileIdentity>> standing =
        may_stand ? identity_of(directory_, name) : Result<std::optional<FileIdentity>>{std::optional<FileIdentity>{}};
    if (standing && *standing) {
        if (!kept_before || **standing != kept_before->in_backup)
            return name_changed_already();
        if (const Status removed = durable_calls().remove_file(directory_, name); !removed)
            return removed.error();
    }
    if (const Status recorded = journal_.record({JournalChange::replaced, name, merged}); !recorded)
        return recorded.error();
    FileIdentity kept_here;
    const Result<HeldFile> kept = keep_file(name, main_directory, kept_here);
    if (!kept)
        return kept.error();
    if (const Status recorded = journal_.record({JournalChange::kept, name, kept_here}); !recorded)
        return recorded.error();
    const std::lock_guard<std::mutex> lock(keeping_);
    kept_since_flush_.push_back(name);
    return KeptFile{*kept, kept_here};
}

// A second name of the file is that file; a copy, made where the backup lies
// on another volume, is of the file that the main name held just before it,
// as read through the descriptor it was copied from. Either way what is given
// back is the file kept, never a second look at the main name. A name found
// taken fails the keeping: keep_replaced has cleared what may make way.
Result<HeldFile> MergeBackup::keep_file(const Text& name, const Directory& main_directory, FileIdentity& kept_here)
{
    if (links_work_) {
        const Result<HeldFile> linked = durable_calls().link_file(main_directory, name, directory_, name);
        if (linked || refused_a_link(linked.error())) {
            if (linked)
                kept_here = linked->identity;
            return linked;
        }
        // No second name reaches from main to the backup: none is tried again.
        if (crosses_volumes(linked.error()))
            links_work_ = false;
    }
    return keep_copy(name, main_directory, kept_here);
}

Result<HeldFile> MergeBackup::keep_copy(const Text& name, const Directory& main_directory, FileIdentity& kept_here)
{
    const Result<const Directory*> staged_in = staging();
    if (!staged_in)
        return staged_in.error();
    Result<StagedCopy> staged =
        durable_calls().stage_copy(main_directory, name, **staged_in, name + kept_copy_suffix, nullptr,
                                   [this](uint64_t bytes) { return has_room(space_, directory_, bytes); });
    if (!staged)
        return staged.error();
    StagedCopy& copy = *staged;
    const Result<FileIdentity> copied = identity_of(copy);
    if (!copied)
        return copied.error();
    kept_here = *copied;
    // As it was in main, owner and group included, where the run may give files away.
    const CopyFitting as_kept = taking_after(copy.source().ownership);
    const CopyFitting* fitting = platform_facts().gives_files_away ? &as_kept : nullptr;
    const CopyResult placed = durable_calls().place_copy(copy, directory_, name, false, fitting);
    if (placed != CopyOutcome::copied)
        return placed ? std::make_error_code(std::errc::file_exists) : placed.error();
    return copy.source();
}

Result<const Directory*> MergeBackup::staging()
{
    const std::lock_guard<std::mutex> lock(staging_mutex_);
    if (!staging_) {
        Result<Directory> made = open_subdirectory(directory_, kept_copies_work_name, true);
        if (!made)
            return made.error();
        staging_.emplace(std::move(*made));
    }
    return &*staging_;
}

Status MergeBackup::flush()
{
    std::vector<Text> kept;
    {
        const std::lock_guard<std::mutex> lock(keeping_);
        kept.swap(kept_since_flush_);
    }
    if (const Status flushed = journal_.flush(); !flushed)
        return flushed;
    if (const Status flushed = flush_files(directory_, kept); !flushed)
        return flushed;
    return durable_calls().flush_directory(directory_);
}

std::error_code name_changed_already()
{
    return {static_cast<int>(BackupError::changed_already), backup_errors};
}

Verdict check_backup_directory(const Text& directory, const Directory& main_directory,
                               const std::vector<Directory>& secondary_directories)
{
    return backup_problem(directory, main_directory, secondary_directories, true);
}

Result<bool> backup_on_main_volume(const Text& directory, const Directory& main_directory)
{
    const Result<Directory> backup = open_directory_itself(directory, false);
    if (backup)
        return on_one_volume(*backup, main_directory);
    if (!found_no_entry(backup.error()))
        return backup.error();
    const MissingLevels levels = missing_levels(typed_directory(directory));
    if (!levels.existing)
        return levels.existing.error();
    return on_one_volume(*levels.existing, main_directory);
}

Checked<Directory> open_backup_for_undo(const Text& directory)
{
    Result<Directory> backup = open_directory_itself(directory, false);
    if (!backup)
        return opening_problem(directory, backup.error());
    if (!belongs_to_runner(*backup))
        return not_private_problem(directory);
    return std::move(*backup);
}

Verdict check_backup_placement(const Directory& backup, const Directory& main_directory,
                               const std::vector<Directory>& secondary_directories)
{
    return placement_problem(backup, backup.path(), main_directory, secondary_directories);
}
