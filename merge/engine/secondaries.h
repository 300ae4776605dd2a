// The secondary directories of one run, and for a name that one of them
// lists, whose file the merge weighs against main's: a run of several
// merges each name once, from the newest file any of them holds.
#pragma once

#include "merge/engine/name_filter.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/file_ops.h"
#include "merge/text/text.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// What becomes of a name that secondary directory `listed_in` lists.
struct SecondaryChoice {
    enum class Kind {
        chosen,          // `secondary`'s file is the one weighed and copied
        handled_before,  // an earlier directory's listing gave the name: it was decided there
        unfit            // what `secondary` holds under the name (`stamp`) lets no file be chosen
    };
    Kind kind = Kind::chosen;
    size_t secondary = 0;
    // For `chosen`, the file's stamp where it had to be read (a file of
    // several of that name; otherwise as the listing gave it, maybe none);
    // for `unfit`, a link, a device, an error, or a file whose time cannot
    // be weighed.
    EntryStamp stamp;
};

class SecondaryDirectories {
public:
    // The directories in the order the operator named them, open for as
    // long as this lives. Where there are several, each one's names are
    // summed up once (NameFilter), so that a name absent from it is known
    // absent without a look: under Wine a look for an absent name reads the
    // whole directory, and elsewhere it spares most of the looks, since most
    // names are in one directory only.
    explicit SecondaryDirectories(const std::vector<Directory>& directories);

    size_t size() const { return directories_.size(); }
    const Directory& operator[](size_t i) const { return directories_[i]; }

    // Decides, before anything is copied, whose file of a name that the
    // listing of directory `listed_in` gave (with its `listed` stamp, where
    // the listing had one) is weighed against main's. The name is handled
    // where it is listed first: an earlier directory that holds it (as
    // anything its listing gives: no directory) had it handled. Otherwise
    // every later directory is looked in; of the files that hold the name,
    // the newest by is_newer() is chosen, the first named of equally new
    // ones. A name that only `listed_in` holds is chosen without reading
    // any time, as a run of one secondary directory decides it. Looks are
    // made by name, never by comparing bytes: on Windows two names that
    // differ in case are one. "Cannot tell" is unfit, never absent.
    SecondaryChoice choose(const Text& name, size_t listed_in, const EntryStamp& listed) const;

    // Whether an earlier directory than `listed_in` had the name handled
    // (choose() gives handled_before): it holds the name as anything its
    // listing gives.
    bool held_before(const Text& name, size_t listed_in) const;

private:
    // Whether directory `i` may hold `name`: false only where it surely does not.
    bool may_hold(size_t i, const Text& name) const;
    // What the first earlier directory than `listed_in` that holds the name
    // holds (none where none does): as anything its listing gives, or where
    // it cannot be told.
    std::optional<std::pair<size_t, EntryStamp>> held_earlier(const Text& name, size_t listed_in) const;

    const std::vector<Directory>& directories_;
    std::vector<std::optional<NameFilter>> names_;  // none for a directory whose listing failed
};
