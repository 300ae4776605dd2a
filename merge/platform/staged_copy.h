// Staged copies: a copy made whole in a work directory (or a second name of
// a file already there), flushed, and only then given its destination's
// name, so that a failed or killed copy never leaves a name holding less
// than a whole file.
#pragma once

#include "merge/platform/file_ops.h"

#include <cstdint>
#include <functional>
#include <optional>

// How a copy that did not fail ended: it took its name, or found the name
// taken and left it alone.
enum class CopyOutcome { copied, destination_exists };
using CopyResult = Result<CopyOutcome>;

// A finished copy under a temporary name in a work directory, waiting to take
// its destination's name. One that never takes it is removed when it goes.
class StagedCopy {
public:
    struct File;  // what a platform keeps of the temporary file

    StagedCopy() noexcept = default;  // none: what a failed copy gives with its error
    // The copy `file` of `source`, written by this run or (not `new_file`)
    // a second name of the file itself.
    StagedCopy(PlatformPointer<File> file, const HeldFile& source, bool new_file) noexcept
        : file_(std::move(file)), source_(source), new_file_(new_file)
    {
    }
    explicit operator bool() const noexcept { return file_ != nullptr; }
    // How many bytes of content the copy holds.
    uint64_t size() const noexcept { return source_.identity.size; }
    // The file it was made from, as read through the descriptor the copy
    // was read from (or the second name it is).
    const HeldFile& source() const noexcept { return source_; }
    // Whether this run wrote the file, rather than giving a file already
    // there a second name (stage_link).
    bool is_new_file() const noexcept { return new_file_; }
    // The platform's own calls reach the temporary file through these.
    File& file() const noexcept { return *file_; }
    // The copy took its name: nothing is left to remove.
    void used_up() noexcept { file_.reset(); }

private:
    PlatformPointer<File> file_;
    HeldFile source_;
    bool new_file_ = false;
};

template <>
void PlatformDelete<StagedCopy::File>::operator()(StagedCopy::File*) const noexcept;

// Whether a copy that takes `bytes` of its file system may be made there.
using RoomForCopy = std::function<bool(uint64_t bytes)>;

// Copies the content, last-write time and attributes of the file `name` of
// `from` to `temporary` in `work`, a directory on the destination's volume;
// the temporary name is one nothing else uses. The source is opened without
// following a link, and must be a regular file. A copy takes no more space
// than its source: holes stay holes, where the file systems have them. With
// a `room`, it is asked, with what the source occupies, before anything is
// written, and a copy it refuses fails as a full disk does (ENOSPC,
// ERROR_DISK_FULL). The error when any of it fails, and then no file is left
// behind. `work` outlives the copy, which waits there out of everybody's
// reach until it is placed. With a `reader`, the copy respects who
// will read it: a source is refused, before a byte of it is read, where
// anybody who could read the copy as it will be placed (its owner, the
// members of its group, everybody else, as its permission bits let them)
// might not have read the source (by its owner, group, permission bits and
// access list, as read through the open descriptor that the copy then
// reads); and so is a copy placed later under another owner, group or
// permission bits than the reader foresaw (unreadable_for_the_account and
// the like).
Result<StagedCopy> stage_copy(const Directory& from, const Text& name, const Directory& work, const Text& temporary,
                              const Reader* reader = nullptr, const RoomForCopy& room = {});

// Gives a staged copy the name `name` in `to`. With `replace`, an existing
// destination is overwritten, unless Windows would refuse a copy over it
// (read-only, or hidden or system while the source is not); without, a taken
// name is left alone and the result is destination_exists. A copy this run
// wrote takes the `fitting` given, and where that fails, so does the copy.
// Without a `fitting`, a replacement looks at the name first and refuses a
// link there (and anything but a regular file). A second name of a file
// already there (stage_link) is placed as it is: nothing of a file this run
// did not make is ever changed. A replacement fails where another process
// holds the file it replaces open (held_by_another_program()), as far as
// the platform can tell: on Linux by a write lease, which the run can take
// on its own files or with CAP_LEASE; where it cannot, the file is replaced
// all the same. The copy is used up when it took the name, and kept
// otherwise.
CopyResult place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                      const CopyFitting* fitting = nullptr);

// Puts the content and times of a staged copy on the disk.
Status flush_copy(const StagedCopy& copy);

// Stages a regular file as it stands, with no copy, where the file system can
// give a file a second name: `temporary` in `work` becomes another name of
// `name` in `from`. An error where it cannot, or when `name` is no regular
// file of its own; stage_copy then makes one.
Result<StagedCopy> stage_link(const Directory& from, const Text& name, const Directory& work, const Text& temporary);

// Gives the regular file `name` of `from` the second name `link` in `to`,
// where the file system can. A link is never what gets the second name.
// Gives the file as the second name finds it.
Result<HeldFile> link_file(const Directory& from, const Text& name, const Directory& to, const Text& link);

// The identity of a staged copy, which it keeps when it takes its name.
Result<FileIdentity> identity_of(const StagedCopy& copy);

// Stages a copy of `name` of `from` as `temporary` in `to` and gives it the
// same name there at once: a copy that fails leaves the destination as it
// was and no partial file under its name.
CopyResult copy_file_by_way_of(const Directory& from, const Text& name, const Directory& to,
                               const Text& temporary, bool replace);

// What a copy of `name` from `from` to `to` would meet before it writes
// anything: the source must open for reading as a regular file of its own,
// and a destination to be replaced must be one that may be overwritten.
// Writes nothing; copied when nothing stands in the way. A `reader` is
// respected as stage_copy respects it, a copy given no owner taken as the
// runner's.
CopyResult preview_copy(const Directory& from, const Text& name, const Directory& to, bool replace,
                        const Reader* reader = nullptr);
