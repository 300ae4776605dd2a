// The file-system operations of a merge: an existence test for the paths an
// operator gives, and, inside directories opened once, listings, removals,
// identities and flushes, each of one single name; the encodings of names;
// who may read what. The copies that take their names by rename are in
// staged_copy.h. Paths and names are the platform's narrow texts: ANSI on
// Windows, the bytes the file system holds elsewhere. Nothing here shows a
// message. A call that fails gives the system's error with its result (see
// system_error.h).
#pragma once

#include "merge/platform/paths.h"
#include "merge/platform/system_error.h"
#include "merge/text/characters.h"
#include "merge/text/text.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

// An object that each platform defines for itself, held by a type declared
// here: the platform's own file deletes it (platform_objects.h), so that
// whatever holds one needs nothing of it but its name. Each such object's
// deleter is declared below its holder as an explicit specialization.
template <typename Object>
struct PlatformDelete {
    void operator()(Object* object) const noexcept;
};
template <typename Object>
using PlatformPointer = std::unique_ptr<Object, PlatformDelete<Object>>;

// What the system and its file calls are like, where a merge's pace and its
// rules depend on it: facts, from which the engine decides.
struct PlatformFacts {
    // How many processors the process may run on at once.
    unsigned processors = 1;
    // Whether every file call of every thread passes through one server
    // process, as under Wine, so that threads do not make calls side by side.
    bool calls_pass_through_one_server = false;
    // Whether looking up a name that is absent reads the whole directory
    // (Wine matches names without regard to case).
    bool missing_names_cost_a_directory_read = false;
    // Whether one call puts a whole file system on the disk, as sync does
    // (Linux's syncfs, which any user may call; on Windows only an
    // administrator may flush a volume).
    bool flushes_a_file_system = false;
    // Whether the run may give files to other owners (root on Linux).
    bool gives_files_away = false;
};
const PlatformFacts& platform_facts();

// How many files the process may hold open at once. On Linux the limit is
// raised as far as it may go the first time this is asked.
size_t open_files_limit();

// Makes the process ready to hold `count` files open at once where that
// costs something to do later: Linux grows its descriptor table in steps,
// and in a process with threads each step waits for every processor to pass
// a quiescent point (some ten milliseconds each), so a run grows it once,
// before it starts its threads.
void make_room_for_open_files(size_t count);


// The length of a name in code page 936 bytes, a Chinese character counting
// two; nothing when the name has no code page 936 form. An ANSI text on
// Windows is counted as it stands; elsewhere the name is converted from the
// locale's encoding (taken as UTF-8 when the locale is plain ASCII), and a
// name that is no text in that encoding but is in code page 936 (as an
// archive made on Chinese Windows unpacks) is counted in its own bytes.
std::optional<size_t> code_page_936_length(const Text& name);

// Whether a name's bytes are text in the locale's encoding or in code page
// 936; always so on Windows, whose listing gives ANSI texts.
bool is_text_name(const Text& name);

// True when a first-match search on the path, exactly as given, finds an entry
// of any kind: a file, a directory, or anything a wildcard pattern matches. On
// POSIX systems a path has no wildcards: the entry itself must be there.
// False when the system says nothing is there (an empty path, or one too
// long for anything to stand there, included); an
// error where it could not look (a directory on the way that the run may not
// search, say), which is no answer either way.
Result<bool> file_exists(const Text& path);

// An open directory. Every operation on its entries below takes it and one
// single name, and acts inside the directory that was opened, whatever
// happens to the path it was opened by afterwards: a directory renamed away
// and replaced by a link meanwhile steers nothing. No name is followed when
// it is a link. The path is kept for messages and, on Windows, for the calls
// that take paths; there the directory is held open without delete sharing,
// so no Windows program can rename or replace it while it is held.
class Directory {
public:
    struct Handle;  // what a platform keeps of the open directory

    Directory() noexcept = default;  // none: what a failed open gives with its error
    // The directory opened by `path`.
    Directory(PlatformPointer<Handle> handle, Text path) noexcept : handle_(std::move(handle)), path_(std::move(path)) {}

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    Handle& handle() const noexcept { return *handle_; }
    const Text& path() const noexcept { return path_; }

private:
    PlatformPointer<Handle> handle_;
    Text path_;
};

template <>
void PlatformDelete<Directory::Handle>::operator()(Directory::Handle*) const noexcept;

// Opens the directory at a path the operator gave: the path is the
// operator's own word, links in it included. An error when it is no directory.
Result<Directory> open_directory(const Text& path);

// Opens the entry `name` of `parent` as a directory that really lies inside
// it: never a link, a junction or another reparse point, nor (Windows) a
// directory whose final path is anywhere but the parent's own plus the name.
// With `make`, an absent one is made first (mode 0700 on POSIX systems). Why
// it could not be opened tells the cases apart: no entry (found_no_entry),
// a link (refused_a_link), an entry that is no directory
// (found_no_directory), or any other error.
Result<Directory> open_subdirectory(const Directory& parent, const Text& name, bool make);

// Opens the directory a path names as open_subdirectory opens the last
// component inside its parent (a link there is refused, the rest of the path
// is the operator's), making it first with `make`: for paths of directories
// this tool writes into on someone's word, as a backup's.
Result<Directory> open_directory_itself(const Text& path, bool make);

// Whether the open directory `inner` is `outer` itself or lies anywhere below
// it, by what the directories are (device and inode, volume and file index)
// and not by how their paths read. An error when a directory on the way up
// cannot be read: that cannot tell.
Result<bool> is_inside(const Directory& inner, const Directory& outer);

// Whether two open directories are one and the same, by what they are (device
// and inode, volume and file index), however their paths read.
Result<bool> same_directory(const Directory& first, const Directory& second);

// Whether no one but the running user can have written an open directory or
// the entry `name` of one: on POSIX systems it is owned by the running user
// and gives no write permission to group or others (the entry must also be a
// regular file, not a link); on Windows always, since this tool does not read
// access lists there. Otherwise the error says why not (EACCES, ELOOP).
Status belongs_to_runner(const Directory& directory);
Status entry_belongs_to_runner(const Directory& directory, const Text& name);

// Whether an open directory can only have been made by a run of the running
// user, so that what lies in it is the tool's own: on POSIX systems as
// belongs_to_runner(); on Windows its owner is the running user, or the owner
// the user's token gives new files (Administrators, for an administrator).
// Under Wine the owner is the Linux owner's: another user's reads as
// anonymous. Otherwise the error says why not (EACCES, ERROR_ACCESS_DENIED).
Status made_by_runner(const Directory& directory);

// Removes the entry `name` of `parent` when it is still `directory` itself
// and empty; the directory is closed either way.
void remove_subdirectory(const Directory& parent, const Text& name, Directory directory);

// The entries of an open directory, as a range of names read one at a time:
// "." and ".." never, directories only when asked for (a link is no
// directory). A reading that fails, at the start or part-way, gives its
// error as the last entry, so that a failure never reads as the end. No
// directory lists nothing.
//     for (const Result<Text>& name : DirectoryListing(directory, false))
//         if (!name) ... name.error() ...
class DirectoryListing {
public:
    DirectoryListing(const Directory& directory, bool with_directories);
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // Reads on as it is advanced; every iterator of a listing shares its place.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Result<Text>;
        using difference_type = std::ptrdiff_t;
        using pointer = const Result<Text>*;
        using reference = const Result<Text>&;

        iterator() = default;  // the end
        explicit iterator(DirectoryListing& listing) : listing_(&listing) { ++*this; }

        const Result<Text>& operator*() const { return name_; }
        const Result<Text>* operator->() const { return &name_; }
        iterator& operator++()
        {
            if (!name_) {
                listing_ = nullptr;  // nothing follows an error
                return *this;
            }
            name_ = listing_->next();
            if (name_ && name_->empty())
                listing_ = nullptr;
            return *this;
        }
        bool operator==(const iterator& other) const { return listing_ == other.listing_; }
        bool operator!=(const iterator& other) const { return listing_ != other.listing_; }

    private:
        DirectoryListing* listing_ = nullptr;
        Result<Text> name_{Text{}};
    };

    iterator begin() { return iterator(*this); }
    iterator end() { return iterator(); }

    // What the listing read of the entry it gave last, where the system
    // gives a file's stamp with its name (Windows); nothing otherwise, and
    // nothing for an entry that is no file of its own.
    const struct EntryStamp* listed_stamp() const;

    // How many directories a listing without them has passed over so far.
    uint64_t directories_passed_over() const { return directories_passed_over_; }

    struct Search;  // what a platform keeps of the open listing

private:
    // The next name; empty once there is none; the error where reading failed.
    Result<Text> next();

    // The platform's own part: starts reading the directory, and reads on to
    // the next entry that is neither "." nor ".." (nor, unless asked for, a
    // directory), giving its name, or an empty text at the end.
    static Result<PlatformPointer<Search>> start(const Directory& directory);
    Result<Text> read_next();

    PlatformPointer<Search> search_;
    bool with_directories_ = false;
    uint64_t directories_passed_over_ = 0;
    std::error_code start_error_;  // why the reading could not start
};

template <>
void PlatformDelete<DirectoryListing::Search>::operator()(DirectoryListing::Search*) const noexcept;

// Whether a name is read by the file calls as exactly the entry listed under
// it. On Windows a name ending in a dot or a space, or a device's name (CON,
// NUL, COM1 and the like, with any extension), stands for another entry; on
// POSIX systems every listed name is itself.
bool name_is_read_as_listed(const Text& name);

// The size the system gives an open directory, which grows with the number
// of its entries, where it gives one (Linux); nothing where it does not.
std::optional<uint64_t> directory_size(const Directory& directory);

// Whether a directory's files live in memory only (tmpfs), where replacing a
// file frees no disk blocks.
bool lies_in_memory(const Directory& directory);

// Whether two open directories lie on one volume (file system), where a file
// of one can be given a second name in the other.
Result<bool> on_one_volume(const Directory& first, const Directory& second);

// What an ordinary user may still write on an open directory's volume, in bytes.
Result<uint64_t> space_available(const Directory& directory);

// How many more files an ordinary user may make on an open directory's
// volume, where its file system counts them (inodes on POSIX systems);
// nothing where it sets no such limit (Windows).
Result<std::optional<uint64_t>> files_available(const Directory& directory);

// What the regular file `name` of a directory takes of its file system, as a
// copy of it is reckoned before it is made (see stage_copy): its blocks on
// POSIX systems, holes left out; its size on Windows. Nothing when no regular
// file of its own stands there.
Result<std::optional<uint64_t>> space_taken(const Directory& directory, const Text& name);

// The line end of a text file written for the operator to read on this
// system: "\r\n" on Windows, where Notepad reads it, "\n" elsewhere.
extern const char text_file_line_end[];

// A name or path as a text file for the operator shows it, in the
// platform's narrow encoding (ANSI on Windows, the locale's elsewhere): as
// readable_text() shows it, but on POSIX systems a name whose bytes are
// code page 936 text and not the locale's (as an archive made on Chinese
// Windows unpacks) is shown by its characters, converted; bytes that are
// text in neither stay escaped. Two names may then read alike: for reading,
// never for telling names apart.
Text readable_name(const Text& name);

// Removes a file of a directory, whatever marks it carries, and only the
// entry itself: a link goes, never what it leads to; where the entry cannot
// be told from what it leads to, it fails as a link and stays. A read-only
// mark is never cleared on a file with other names, which then stays where
// the system will not remove a read-only file (Wine).
Status remove_file(const Directory& directory, const Text& name);

// What tells one file from another without reading it: the file system's
// number for it (inode, file index), its size and its last-write time at the
// file system's precision. A file renamed keeps it; a file written anew or
// copied does not.
struct FileIdentity {
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t last_write = 0;  // in the platform's own units

    bool operator==(const FileIdentity& other) const
    {
        return file == other.file && size == other.size && last_write == other.last_write;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Who a regular file belongs to and who may do what with it: on POSIX
// systems its owner, group and permission bits, which a copy that replaces it
// takes; nothing on Windows, where a copy takes its directory's inherited
// permissions.
struct FileOwnership {
    uint32_t owner = 0, group = 0, permissions = 0;
};

// A file as it was found through what a run holds of it (an open descriptor
// or handle, or a second name it gave the file), never by a second look at
// its name.
struct HeldFile {
    FileIdentity identity;
    FileOwnership ownership;
};

// The owner and group that a copy this run wrote takes as it takes its name,
// and its permission bits where given (POSIX systems; on Windows a copy takes
// its directory's inherited permissions). A copy given none keeps its
// source's permission bits.
struct CopyFitting {
    uint32_t owner = 0, group = 0;
    std::optional<uint32_t> permissions;
};

// Who will read a copy once it is placed, where a copy is asked to respect
// it (POSIX systems): its owner, the members of its group and everybody
// else, as far as the permission bits it will carry let each of them. The
// copy is made only where each of them could read its source (see
// staged_copy.h). `fitting` is what the copy will carry: the owner and group
// given and the permission bits, where given; none for a copy that stays
// its maker's, as the system makes it, with its source's permission bits.
// On Windows, which reads no access lists, nothing is refused.
struct Reader {
    std::optional<CopyFitting> fitting;
};

// The owner, group and permission bits of an open directory (POSIX systems).
Result<FileOwnership> ownership_of(const Directory& directory);

// Puts the content and times of the regular file `name` of a directory on
// the disk. The file is opened without waiting for another program to let
// go of it (held_by_another_program() then).
Status flush_file(const Directory& directory, const Text& name);

// Puts everything written to the file system that holds a directory on the
// disk, as sync does for all of them, where the platform can
// (PlatformFacts::flushes_a_file_system); an error elsewhere.
Status flush_file_system(const Directory& directory);

// Puts a directory's entries on the disk: the names given, replaced and
// removed in it so far.
Status flush_directory(const Directory& directory);

// The identity of the entry `name` of a directory, if it is a regular file
// of its own; nothing when no such file stands there (a link, a directory or
// no entry at all), an error when that cannot be told.
Result<std::optional<FileIdentity>> identity_of(const Directory& directory, const Text& name);

// A new file that is only ever added to: each text arrives in one write, so
// that a process killed between two of them leaves whole texts only. A text
// that a write cuts short (a full disk) is taken back before its append
// fails, so that the next text does not run on from a part of it; where that
// cannot be done, every later append fails.
class AppendOnlyFile {
public:
    AppendOnlyFile() noexcept = default;

    // Makes the file `name` in a directory; it must not exist yet.
    Status create(const Directory& directory, const Text& name);
    Status append(const Text& text);
    // Waits until everything written is on the disk.
    Status flush();

    struct Handle;  // what a platform keeps of the open file

private:
    PlatformPointer<Handle> handle_;
};

template <>
void PlatformDelete<AppendOnlyFile::Handle>::operator()(AppendOnlyFile::Handle*) const noexcept;

// The whole content of the file `name` of a directory, only when it is a
// regular file of its own (never through a link, never a pipe or a device
// that could keep the reader waiting) of at most `limit` bytes (EFBIG
// otherwise).
Result<Text> read_whole_file(const Directory& directory, const Text& name, uint64_t limit);

// The absolute form of a path, with links resolved where the platform has
// them; a path whose last component does not exist yet is completed from its
// directory. An error when that cannot be told (a path too long for the
// system to give, say).
Result<Text> full_path(const Text& path);

