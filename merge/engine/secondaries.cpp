// The choice of a name's file among several secondary directories.
#include "merge/engine/secondaries.h"

#include "merge/engine/merge_rules.h"

#include <utility>

namespace {

SecondaryChoice choice(SecondaryChoice::Kind kind, size_t secondary, EntryStamp stamp = {})
{
    return {kind, secondary, std::move(stamp)};
}

}  // namespace

// The vector is held by reference, so the caller's vector must outlive this object. With one
// directory no filter is built, and may_hold() then always answers yes.
SecondaryDirectories::SecondaryDirectories(const std::vector<Directory>& directories)
    : directories_(directories), names_(directories.size())
{
    if (directories.size() < 2)
        return;
    for (size_t i = 0; i < directories.size(); ++i) {
        std::optional<NameFilter>& names = names_[i];
        names.emplace();
        for (const Result<Text>& name : DirectoryListing(directories[i], false)) {
            if (!name) {
                // A filter that lacks some names would call a present name absent, so a failed
                // listing drops the filter entirely.
                names.reset();  // every name is looked up instead
                break;
            }
            names->add(*name);
        }
    }
}

bool SecondaryDirectories::may_hold(size_t i, const Text& name) const
{
    return !names_[i] || names_[i]->may_contain(name);
}

std::optional<std::pair<size_t, EntryStamp>> SecondaryDirectories::held_earlier(const Text& name,
                                                                                 size_t listed_in) const
{
    // Earlier directories count only for what their listings give, so a directory there is passed
    // over; an unreadable entry counts, so that choose() reports it unfit instead of deciding
    // here.
    for (size_t earlier = 0; earlier < listed_in; ++earlier) {
        if (!may_hold(earlier, name))
            continue;
        EntryStamp there = read_entry_stamp(directories_[earlier], name);
        if (there.kind != EntryKind::missing && there.kind != EntryKind::directory)  // listings pass over directories
            return std::pair{earlier, std::move(there)};
    }
    return std::nullopt;
}

bool SecondaryDirectories::held_before(const Text& name, size_t listed_in) const
{
    const std::optional<std::pair<size_t, EntryStamp>> earlier = held_earlier(name, listed_in);
    // An unreadable earlier entry makes choose() answer unfit, not handled_before, so it is left
    // out here.
    return earlier && earlier->second.kind != EntryKind::unreadable;
}

SecondaryChoice SecondaryDirectories::choose(const Text& name, size_t listed_in, const EntryStamp& listed) const
{
    using Kind = SecondaryChoice::Kind;
    if (directories_.size() == 1)
        return choice(Kind::chosen, listed_in, listed);
    // A run changes a name once: where it is listed first.
    if (std::optional<std::pair<size_t, EntryStamp>> earlier = held_earlier(name, listed_in)) {
        if (earlier->second.kind == EntryKind::unreadable)
            return choice(Kind::unfit, earlier->first, std::move(earlier->second));
        return choice(Kind::handled_before, earlier->first);
    }
    // The files of the name in the directories from here on.
    std::vector<std::optional<EntryStamp>> files(directories_.size());
    bool elsewhere = false;
    // The first later entry that is neither a file, missing, nor a directory (a link, a device or
    // an error) makes the whole name unfit.
    for (size_t later = listed_in + 1; later < directories_.size(); ++later) {
        if (!may_hold(later, name))
            continue;
        EntryStamp there = read_entry_stamp(directories_[later], name);
        if (there.kind == EntryKind::missing || there.kind == EntryKind::directory)
            continue;
        if (there.kind != EntryKind::file)
            return choice(Kind::unfit, later, std::move(there));
        files[later] = std::move(there);
        elsewhere = true;
    }
    if (!elsewhere)
        return choice(Kind::chosen, listed_in, listed);
    // The listing's stamp is reused when it is already a file's; otherwise the file is read again
    // so that its time can be weighed.
    EntryStamp own = listed.kind == EntryKind::file ? listed : read_entry_stamp(directories_[listed_in], name);
    if (own.kind != EntryKind::file)
        return choice(Kind::unfit, listed_in, std::move(own));
    files[listed_in] = std::move(own);

    // Only times that can be weighed choose.
    std::vector<std::optional<Text>> last_writes(directories_.size());
    // Slots before listed_in stay empty, since those directories were found not to hold the name;
    // for example, listed_in 1 of 3 with a file in directory 2 weighs slots 1 and 2 only.
    for (size_t i = listed_in; i < files.size(); ++i) {
        if (!files[i])
            continue;
        if (!is_comparable_time(files[i]->last_write_text))
            return choice(Kind::unfit, i, std::move(*files[i]));
        last_writes[i] = files[i]->last_write_text;
    }
    const size_t newest = *newest_secondary(last_writes);
    return choice(Kind::chosen, newest, std::move(*files[newest]));
}
