// The window's records of its merges.
#include "merge/engine/merge_records.h"

#include "merge/engine/backup.h"
#include "merge/engine/durable_calls.h"
#include "merge/engine/journal.h"
#include "merge/engine/merge_log.h"
#include "merge/engine/merge_rules.h"

#include <algorithm>
#include <optional>
#include <utility>

// Its presence in a record's folder is the whole mark: latest_record_to_undo() passes over a
// record that holds a file of this name, and mark_undone() only creates it.
const char undone_mark_name[] = "已撤销";

namespace {

bool is_digits(const Text& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyyMMdd-HHmmss", or that and "-N".
bool is_record_name(const Text& name)
{
    // The base form is 15 characters: eight digits, '-', six digits. A "-N" suffix must have at
    // least one digit, and the 20-character cap limits N to four digits, so the std::stoul in
    // older() cannot overflow.
    if (name.size() < 15 || !is_digits(name.substr(0, 8)) || name[8] != '-' || !is_digits(name.substr(9, 6)))
        return false;
    return name.size() == 15 || (name[15] == '-' && is_digits(name.substr(16)) && name.size() <= 20);
}

// Oldest first: by time, then by the number of a second merge in one second.
bool older(const Text& a, const Text& b)
{
    const Text time_a = a.substr(0, 15), time_b = b.substr(0, 15);
    if (time_a != time_b)
        return time_a < time_b;
    // A name without a suffix counts as 1, so the bare name sorts before its "-2", "-3" siblings
    // from the same second.
    const auto number = [](const Text& name) { return name.size() > 15 ? std::stoul(name.substr(16)) : 1ul; };
    return number(a) < number(b);
}

// When a record was made, as far as its journal tells: nothing when it is
// no record.
std::optional<int64_t> record_made(const Directory& root, const Text& name)
{
    // Only a folder with a record's name that opens and holds a readable journal counts. Its age
    // is the journal's last write, not the name.
    if (!is_record_name(name))
        return std::nullopt;
    const Result<Directory> record = open_subdirectory(root, name, false);
    if (!record || !read_journal(*record))
        return std::nullopt;
    const Result<std::optional<FileIdentity>> journal = identity_of(*record, journal_file_name);
    if (!journal || !*journal)
        return std::nullopt;
    return (*journal)->last_write;
}

}  // namespace

// The "yyyy-MM-dd HH:mm:ss" form is checked by length alone. The digits are taken from offsets
// 0–3, 5–6, 8–9, 11–12, 14–15 and 17–18, whatever the separators are.
Result<Text> new_record_name(const Directory& root, const Text& local_time)
{
    // "yyyy-MM-dd HH:mm:ss"
    if (local_time.size() != 19)
        return std::make_error_code(std::errc::invalid_argument);
    const Text base = local_time.substr(0, 4) + local_time.substr(5, 2) + local_time.substr(8, 2) + "-" +
                      local_time.substr(11, 2) + local_time.substr(14, 2) + local_time.substr(17, 2);
    // At most 99 names are tried per second: the first is the bare base, then "-2" to "-99".
    for (int number = 1; number < 100; ++number) {
        const Text name = number == 1 ? base : base + "-" + std::to_string(number);
        const Result<std::optional<FileIdentity>> taken = identity_of(root, name);
        const Result<Directory> existing = open_subdirectory(root, name, false);
        // A name is free only when opening it as a folder reports no entry and no entry of any
        // kind exists under it. A plain file of that name, or an open that fails for another
        // reason, such as a denied permission, passes the name over.
        if (!existing && found_no_entry(existing.error()) && taken && !*taken)
            return name;
    }
    return std::make_error_code(std::errc::file_exists);
}

Result<std::vector<Text>> records_in(const Directory& root)
{
    std::vector<std::pair<int64_t, Text>> made;
    // Any error in the listing fails the whole call, so callers never act on a partial list.
    for (const Result<Text>& name : DirectoryListing(root, true)) {
        if (!name)
            return name.error();
        if (const std::optional<int64_t> when = record_made(root, *name))
            made.emplace_back(*when, *name);
    }
    // Records whose journals share a last-write time are ordered by older(), on their names.
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : older(a.second, b.second);
    });
    std::vector<Text> records;
    for (auto& [when, name] : made)
        records.push_back(std::move(name));
    return records;
}

Result<std::optional<Text>> latest_record_to_undo(const Directory& root)
{
    const Result<std::vector<Text>> records = records_in(root);
    if (!records)
        return records.error();
    // The walk runs from newest to oldest. An undone newest record therefore lets the next
    // unmarked one be offered. An error on any record stops the search rather than skipping that
    // record.
    for (auto record = records->rbegin(); record != records->rend(); ++record) {
        const Result<Directory> opened = open_subdirectory(root, *record, false);
        if (!opened)
            return opened.error();
        const Result<std::optional<FileIdentity>> mark = identity_of(*opened, undone_mark_name);
        if (!mark)
            return mark.error();
        if (!*mark)
            return std::optional<Text>{*record};
    }
    return std::optional<Text>{};
}

// Calling this again is harmless: an existing mark returns success unchanged. A new mark is an
// empty file, flushed so that it survives a crash.
Status mark_undone(const Directory& backup)
{
    const Result<std::optional<FileIdentity>> mark = identity_of(backup, undone_mark_name);
    if (!mark)
        return mark.error();
    if (*mark)
        return {};
    AppendOnlyFile file;
    if (const Status created = durable_calls().create(file, backup, undone_mark_name); !created)
        return created;
    return durable_calls().flush(file);
}

namespace {

// Whether `name` is an unfinished copy of a kept file, as a merge names it
// while it makes it (in a backup, or in its work directory).
bool is_kept_copy_leftover(const Text& name)
{
    // The part before the suffix must itself be a merge name, so a name that is only the suffix,
    // or ends in it after another stem, is never removed.
    const size_t suffix = std::char_traits<char>::length(kept_copy_suffix);
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, kept_copy_suffix) == 0 &&
           is_merge_name(name.substr(0, name.size() - suffix));
}

}  // namespace

void keep_newest_records(const Directory& root, const Text& current, size_t keep)
{
    Result<std::vector<Text>> records = records_in(root);
    if (!records)
        return;
    // The record just made is the newest, whatever its journal's time says.
    const auto made_now = std::find(records->begin(), records->end(), current);
    if (made_now != records->end())
        std::rotate(made_now, made_now + 1, records->end());
    if (records->size() <= keep)
        return;
    // This removes the size − keep oldest records: with 23 records and keep 20, i runs 0, 1, 2.
    for (size_t i = 0; i + keep < records->size(); ++i) {
        Result<Directory> opened = open_subdirectory(root, (*records)[i], false);
        // A record that will not open is left for a later prune.
        if (!opened)
            continue;
        Directory& record = *opened;
        // What a merge killed part-way left of a copy it was keeping.
        if (Result<Directory> work = open_subdirectory(record, kept_copies_work_name, false)) {
            std::vector<Text> leftovers;
            for (const Result<Text>& name : DirectoryListing(*work, false)) {
                // A listing error stops collecting, but the names already gathered are still
                // removed. Removal failures are ignored here and below.
                if (!name)
                    break;
                if (is_kept_copy_leftover(*name))
                    leftovers.push_back(*name);
            }
            for (const Text& name : leftovers)
                static_cast<void>(durable_calls().remove_file(*work, name));
            remove_subdirectory(record, kept_copies_work_name, std::move(*work));
        }
        std::vector<Text> ours;
        for (const Result<Text>& name : DirectoryListing(record, false)) {
            if (!name)
                break;
            // Only these names are removed, so anything else the operator put in the folder keeps
            // it from being removed.
            if (*name == journal_file_name || *name == merge_log_name || *name == undone_mark_name ||
                *name == backup_lock_name || is_merge_name(*name) || is_kept_copy_leftover(*name))
                ours.push_back(*name);
        }
        for (const Text& name : ours)
            static_cast<void>(durable_calls().remove_file(record, name));
        remove_subdirectory(root, (*records)[i], std::move(record));  // only when nothing else is left
    }
}
