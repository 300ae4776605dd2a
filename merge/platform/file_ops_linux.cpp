// The file-system operations on Linux: POSIX calls, with Linux's own where
// a merge needs them (syncfs, statfs's file-system types, access lists as
// extended attributes, an eventfd to grow the descriptor table).
#include "merge/platform/file_ops.h"

#include "merge/platform/entry_stamp.h"
#include "merge/platform/platform_objects.h"
#include "merge/platform/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <climits>
#include <langinfo.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

using posix::flush_descriptor;
using posix::identity_from;
using posix::open_source;
using Grant = posix::SourceReaders::Grant;
using posix::write_all;

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { closedir(directory); }
};

}  // namespace

const PlatformFacts& platform_facts()
{
    static const PlatformFacts facts = [] {
        PlatformFacts found;
        found.processors = std::max(std::thread::hardware_concurrency(), 1u);
        found.calls_pass_through_one_server = false;
        // Looking up a name that is absent costs no more than one that is there.
        found.missing_names_cost_a_directory_read = false;
        found.flushes_a_file_system = true;
        found.gives_files_away = geteuid() == 0;
        return found;
    }();
    return facts;
}

std::optional<uint64_t> directory_size(const Directory& directory)
{
    struct stat status;
    if (fstat(descriptor_of(directory), &status) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(status.st_size);
}

bool lies_in_memory(const Directory& directory)
{
    struct statfs status;
    return fstatfs(descriptor_of(directory), &status) == 0 &&
           (status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC);
}

Result<bool> on_one_volume(const Directory& first, const Directory& second)
{
    struct stat a, b;
    if (fstat(descriptor_of(first), &a) != 0 || fstat(descriptor_of(second), &b) != 0)
        return system_error_now();
    return a.st_dev == b.st_dev;
}

Result<uint64_t> space_available(const Directory& directory)
{
    struct statvfs space;
    if (fstatvfs(descriptor_of(directory), &space) != 0)
        return system_error_now();
    return static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

Result<std::optional<uint64_t>> files_available(const Directory& directory)
{
    struct statvfs space;
    if (fstatvfs(descriptor_of(directory), &space) != 0)
        return system_error_now();
    // A file system that makes its inodes as it goes (btrfs) counts none.
    if (space.f_files == 0)
        return std::optional<uint64_t>{};
    return std::optional<uint64_t>{space.f_favail};
}

Result<std::optional<uint64_t>> space_taken(const Directory& directory, const Text& name)
{
    struct stat status;
    if (fstatat(descriptor_of(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<uint64_t>{};
        return system_error_now();
    }
    if (!S_ISREG(status.st_mode))
        return std::optional<uint64_t>{};
    return std::optional<uint64_t>{static_cast<uint64_t>(status.st_blocks) * 512};
}

size_t open_files_limit()
{
    static const size_t open_files = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return size_t{256};
        if (limit.rlim_cur < limit.rlim_max) {
            const rlim_t wanted = limit.rlim_cur;
            limit.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                limit.rlim_cur = wanted;
        }
        return static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur, SIZE_MAX));
    }();
    return open_files;
}

void make_room_for_open_files(size_t count)
{
    // A descriptor placed at the top of the range grows the table to hold it.
    const size_t top = std::min(count, open_files_limit()) - 1;
    if (top == 0 || top > static_cast<size_t>(INT_MAX))
        return;
    const Descriptor probe{eventfd(0, EFD_CLOEXEC)};
    if (probe && dup2(probe.get(), static_cast<int>(top)) == static_cast<int>(top))
        close(static_cast<int>(top));
}

namespace {

// The locale's encoding for file names: UTF-8 in practice, even under the
// plain C locale.
const char* name_encoding()
{
    const char* codeset = nl_langinfo(CODESET);
    if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0)
        return "UTF-8";
    return codeset;
}

// One conversion between encodings, for measuring names.
class Conversion {
public:
    Conversion(const char* to, const char* from) : converter_(iconv_open(to, from)) {}
    ~Conversion()
    {
        if (converter_ != invalid)
            iconv_close(converter_);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // How many bytes the name takes once converted; nothing when it is not
    // text in the source encoding, or has no form in the target one.
    std::optional<size_t> converted_length(const Text& name)
    {
        if (converter_ == invalid)
            return std::nullopt;
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(name.data());  // iconv only reads it
        size_t in_left = name.size();
        size_t total = 0;
        char buffer[256];
        while (in_left > 0) {
            char* out = buffer;
            size_t out_left = sizeof buffer;
            const size_t converted = iconv(converter_, &in, &in_left, &out, &out_left);
            total += sizeof buffer - out_left;
            if (converted == static_cast<size_t>(-1) && errno != E2BIG)
                return std::nullopt;
        }
        return total;
    }

    // The name converted; nothing when it is not text in the source
    // encoding, or has no form in the target one.
    std::optional<Text> converted(const Text& name)
    {
        if (converter_ == invalid)
            return std::nullopt;
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(name.data());  // iconv only reads it
        size_t in_left = name.size();
        Text out_text;
        char buffer[256];
        while (in_left > 0) {
            char* out = buffer;
            size_t out_left = sizeof buffer;
            const size_t result = iconv(converter_, &in, &in_left, &out, &out_left);
            out_text.append(buffer, sizeof buffer - out_left);
            if (result == static_cast<size_t>(-1) && errno != E2BIG)
                return std::nullopt;
        }
        return out_text;
    }

private:
    static inline const iconv_t invalid = reinterpret_cast<iconv_t>(-1);
    iconv_t converter_;
};

// The conversions a thread measures names with.
struct NameMeasures {
    Conversion to_code_page_936{"CP936", name_encoding()};
    Conversion locale_text{"UTF-32LE", name_encoding()};          // tells whether a name is text there
    Conversion code_page_936_text{"UTF-32LE", "CP936"};          // and whether it is in code page 936
    Conversion from_code_page_936{name_encoding(), "CP936"};     // for reading, where it is
};

NameMeasures& name_measures()
{
    thread_local NameMeasures measures;
    return measures;
}

bool is_ascii(const Text& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<size_t> code_page_936_length(const Text& name)
{
    if (is_ascii(name))
        return name.size();
    NameMeasures& measures = name_measures();
    if (const std::optional<size_t> length = measures.to_code_page_936.converted_length(name))
        return length;
    if (!measures.locale_text.converted_length(name) && measures.code_page_936_text.converted_length(name))
        return name.size();
    return std::nullopt;
}

const char text_file_line_end[] = "\n";

Text readable_name(const Text& name)
{
    if (is_ascii(name))
        return readable_text(name);
    NameMeasures& measures = name_measures();
    if (measures.locale_text.converted_length(name))
        return readable_text(name);
    if (const std::optional<Text> converted = measures.from_code_page_936.converted(name))
        return readable_text(*converted);
    // Text in neither as a whole: each character that is one in the
    // locale's encoding, or in code page 936, is shown; each byte of none is
    // escaped.
    Text shown;
    for (size_t at = 0; at < name.size();) {
        const size_t length = character_bytes(name, at);
        if (length > 1) {
            shown += name.substr(at, length);
            at += length;
            continue;
        }
        if (character_bytes(name, at, TextEncoding::code_page_936) == 2) {
            if (const std::optional<Text> converted = measures.from_code_page_936.converted(name.substr(at, 2))) {
                shown += *converted;
                at += 2;
                continue;
            }
        }
        shown += name[at++];
    }
    return readable_text(shown);
}

bool is_text_name(const Text& name)
{
    if (is_ascii(name))
        return true;
    NameMeasures& measures = name_measures();
    return measures.locale_text.converted_length(name) || measures.code_page_936_text.converted_length(name);
}

Result<bool> file_exists(const Text& path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
        return false;  // nothing there, nor could anything be under so long a name
    return system_error_now();
}

namespace {

bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

Result<Directory> open_directory(const Text& path)
{
    Descriptor opened{open(path.c_str(), directory_flags)};
    if (!opened)
        return system_error_now();
    return Directory{make_platform<Directory::Handle>(std::move(opened)), path};
}

Result<Directory> open_subdirectory(const Directory& parent, const Text& name, bool make)
{
    if (make && mkdirat(descriptor_of(parent), name.c_str(), 0700) != 0 && errno != EEXIST)
        return system_error_now();
    // O_NOFOLLOW refuses a link as the last component, the only one there is.
    Descriptor opened{openat(descriptor_of(parent), name.c_str(), directory_flags | O_NOFOLLOW)};
    if (!opened) {
        const std::error_code error = system_error_now();
        struct stat status;
        if (found_no_entry(error) || fstatat(descriptor_of(parent), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return error;
        if (S_ISLNK(status.st_mode))
            return system_error(ELOOP);
        return S_ISDIR(status.st_mode) ? error : system_error(ENOTDIR);
    }
    return Directory{make_platform<Directory::Handle>(std::move(opened)), join_path(parent.path(), name)};
}

void remove_subdirectory(const Directory& parent, const Text& name, Directory directory)
{
    struct stat held, named;
    if (fstat(descriptor_of(directory), &held) == 0 &&
        fstatat(descriptor_of(parent), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(descriptor_of(parent), name.c_str(), AT_REMOVEDIR);
}

namespace {

bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<bool> same_directory(const Directory& first, const Directory& second)
{
    struct stat first_status, second_status;
    if (fstat(descriptor_of(first), &first_status) != 0 || fstat(descriptor_of(second), &second_status) != 0)
        return system_error_now();
    return same_entry(first_status, second_status);
}

Result<bool> is_inside(const Directory& inner, const Directory& outer)
{
    struct stat outer_status, current_status;
    if (fstat(descriptor_of(outer), &outer_status) != 0 || fstat(descriptor_of(inner), &current_status) != 0)
        return system_error_now();
    // Up through each "..", which is what the directory's parent really is,
    // until the root, whose ".." is itself. A step that fails cannot tell.
    Descriptor current{openat(descriptor_of(inner), ".", directory_flags)};
    if (!current)
        return system_error_now();
    for (int depth = 0; depth < 4096; ++depth) {
        if (same_entry(current_status, outer_status))
            return true;
        Descriptor parent{openat(current.get(), "..", directory_flags)};
        struct stat parent_status;
        if (!parent || fstat(parent.get(), &parent_status) != 0)
            return system_error_now();
        if (same_entry(parent_status, current_status))
            return false;
        current = std::move(parent);
        current_status = parent_status;
    }
    return system_error(ELOOP);  // deeper than any real tree: cannot tell
}

namespace {

bool is_private(const struct stat& status)
{
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Status belongs_to_runner(const Directory& directory)
{
    struct stat status;
    if (fstat(descriptor_of(directory), &status) != 0)
        return system_error_now();
    return is_private(status) ? Status{} : system_error(EACCES);
}

Status made_by_runner(const Directory& directory)
{
    return belongs_to_runner(directory);
}

Status entry_belongs_to_runner(const Directory& directory, const Text& name)
{
    struct stat status;
    if (fstatat(descriptor_of(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return system_error_now();
    if (S_ISLNK(status.st_mode))
        return system_error(ELOOP);
    return S_ISREG(status.st_mode) && is_private(status) ? Status{} : system_error(EACCES);
}

struct DirectoryListing::Search {
    std::unique_ptr<DIR, DirectoryCloser> directory;
};

// A listing reads through a description of its own, so that it never moves
// the position of another listing of the same directory.
Result<PlatformPointer<DirectoryListing::Search>> DirectoryListing::start(const Directory& directory)
{
    Descriptor own{openat(descriptor_of(directory), ".", directory_flags)};
    if (!own)
        return system_error_now();
    auto search = make_platform<Search>();
    search->directory.reset(fdopendir(own.get()));
    if (!search->directory)
        return system_error_now();
    own.release();
    return search;
}

const EntryStamp* DirectoryListing::listed_stamp() const
{
    return nullptr;  // readdir gives no times
}

Result<Text> DirectoryListing::read_next()
{
    DIR* directory = search_->directory.get();
    // readdir tells the end from a failure only by errno.
    errno = 0;
    for (const dirent* entry; (entry = readdir(directory)) != nullptr; errno = 0) {
        if (is_dot_entry(entry->d_name))
            continue;
        if (!with_directories_) {
            struct stat status;
            const bool is_directory =
                entry->d_type == DT_DIR ||
                (entry->d_type == DT_UNKNOWN && fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(status.st_mode));
            if (is_directory) {
                ++directories_passed_over_;
                continue;
            }
        }
        return Text{entry->d_name};
    }
    if (errno != 0)
        return system_error_now();
    return Text{};
}

Result<FileOwnership> ownership_of(const Directory& directory)
{
    struct stat status;
    if (fstat(descriptor_of(directory), &status) != 0)
        return system_error_now();
    return FileOwnership{static_cast<uint32_t>(status.st_uid), static_cast<uint32_t>(status.st_gid),
                         static_cast<uint32_t>(status.st_mode & 0777)};
}

namespace {

// The user database's answer for `user`: its groups (its own first), or
// nothing when it has no entry there.
Result<std::optional<std::vector<uint32_t>>> groups_of_user(uint32_t user)
{
    using Groups = std::optional<std::vector<uint32_t>>;
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int error;
    while ((error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // These errors, too, say that the user has no entry (without a user
    // database at all, say).
    if (error == ENOENT || error == ESRCH || error == EBADF || error == EPERM)
        return Groups{};
    if (error != 0)
        return system_error(error);
    if (!found)
        return Groups{};
    std::vector<gid_t> groups(64);
    for (int count = static_cast<int>(groups.size());;) {
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            break;
        }
        if (static_cast<size_t>(count) <= groups.size())
            return system_error(EOVERFLOW);
        groups.resize(static_cast<size_t>(count));
    }
    return Groups{std::vector<uint32_t>(groups.begin(), groups.end())};
}

// The entries of a POSIX access list as the kernel keeps it in the
// attribute "system.posix_acl_access": a version, then tag, permissions and
// id, little-endian.
enum AccessTag : uint16_t { user_obj = 0x01, named_user = 0x02, group_obj = 0x04, named_group = 0x08, mask = 0x10, other = 0x20 };
struct AccessEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};
constexpr uint16_t may_read_bit = 4;
constexpr char access_attribute[] = "system.posix_acl_access";

// The access list of an open file, of whatever length; none when it has
// none, or its file system keeps none.
Result<std::vector<AccessEntry>> access_list(int file)
{
    std::vector<char> buffer;
    ssize_t size;
    do {
        size = fgetxattr(file, access_attribute, nullptr, 0);
        if (size < 0)
            break;
        buffer.resize(static_cast<size_t>(size));
        size = fgetxattr(file, access_attribute, buffer.data(), buffer.size());
    } while (size < 0 && errno == ERANGE);  // it grew between the two calls
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP)
            return std::vector<AccessEntry>{};
        return system_error_now();
    }
    uint32_t version;
    if (size < 4 || (size - 4) % 8 != 0 || (std::memcpy(&version, buffer.data(), 4), version != 2))
        return system_error(EINVAL);
    std::vector<AccessEntry> entries(static_cast<size_t>(size - 4) / 8);
    for (size_t i = 0; i < entries.size(); ++i) {
        const char* at = buffer.data() + 4 + 8 * i;
        std::memcpy(&entries[i].tag, at, 2);
        std::memcpy(&entries[i].permissions, at + 2, 2);
        std::memcpy(&entries[i].id, at + 4, 4);
    }
    return entries;
}

// Whether root or `user` is the one meant.
bool is_root_or(uint32_t id, uint32_t user)
{
    return id == 0 || id == user;
}

}  // namespace

namespace posix {

Result<SourceReaders> source_readers(int file, const struct stat& status)
{
    // The kernel asks a file's access list only when the permission bits
    // of its group (the list's mask) grant anything: with a mask of ---,
    // the permission bits alone decide, for users the list names too.
    const Result<std::vector<AccessEntry>> entries =
        (status.st_mode & S_IRWXG) ? access_list(file) : Result<std::vector<AccessEntry>>{std::vector<AccessEntry>{}};
    if (!entries)
        return entries.error();
    SourceReaders readers;
    readers.owner = {static_cast<uint32_t>(status.st_uid), (status.st_mode & S_IRUSR) != 0};
    readers.everybody = (status.st_mode & S_IROTH) != 0;
    if (entries->empty()) {
        readers.groups.push_back({static_cast<uint32_t>(status.st_gid), (status.st_mode & S_IRGRP) != 0});
        return readers;
    }
    uint16_t granted_by_mask = 7;
    for (const AccessEntry& entry : *entries)
        if (entry.tag == mask)
            granted_by_mask = entry.permissions;
    for (const AccessEntry& entry : *entries) {
        const bool reads = (entry.permissions & may_read_bit) != 0;
        const bool masked_reads = (entry.permissions & granted_by_mask & may_read_bit) != 0;
        switch (entry.tag) {
        case user_obj: readers.owner.reads = reads; break;
        case named_user: readers.users.push_back({entry.id, masked_reads}); break;
        case group_obj: readers.groups.push_back({static_cast<uint32_t>(status.st_gid), masked_reads}); break;
        case named_group: readers.groups.push_back({entry.id, masked_reads}); break;
        case other: readers.everybody = reads; break;
        default: break;
        }
    }
    return readers;
}

// The rule, for a copy whose owner, group and permission bits are given:
// every account that may read the copy must have been able to read the
// source, as the kernel decides for a process of that account, whatever
// groups that process holds besides those it is known to (root reads
// everything, and is asked nothing). Its owner is asked with its groups
// from the user database; a member of its group, or anyone else, may be
// any user, so every user the source names must read it, and every group
// it names that such a process may hold.
Status may_be_placed_as(const SourceReaders& source, uint32_t owner, uint32_t group, uint32_t permissions)
{
    const auto all_read = [](const std::vector<Grant>& grants, auto&& counted) {
        return std::all_of(grants.begin(), grants.end(), [&](const Grant& grant) { return !counted(grant) || grant.reads; });
    };
    if ((permissions & S_IRUSR) && owner != 0 && owner != source.owner.id) {
        const auto named = std::find_if(source.users.begin(), source.users.end(),
                                        [&](const Grant& user) { return user.id == owner; });
        const bool any_group_reads = std::any_of(source.groups.begin(), source.groups.end(),
                                                 [](const Grant& grant) { return grant.reads; });
        const bool whatever_groups = source.everybody && all_read(source.groups, [](const Grant&) { return true; });
        if (named != source.users.end()) {
            if (!named->reads)
                return unreadable_for_the_account();
        } else if (!whatever_groups) {
            if (!source.everybody && !any_group_reads)
                return unreadable_for_the_account();  // no group could help
            const Result<std::optional<std::vector<uint32_t>>> groups = groups_of_user(owner);
            if (!groups)
                return groups.error();
            if (!*groups)
                return owner_unknown_to_the_system();
            bool in_a_group = false, reads = false;
            for (const Grant& grant : source.groups)
                if (std::find((*groups)->begin(), (*groups)->end(), grant.id) != (*groups)->end()) {
                    in_a_group = true;
                    reads = reads || grant.reads;
                }
            if (in_a_group ? !reads : !source.everybody)
                return unreadable_for_the_account();
        }
    } else if ((permissions & S_IRUSR) && owner == source.owner.id && owner != 0 && !source.owner.reads) {
        return unreadable_for_the_account();
    }
    if (!(permissions & (S_IRGRP | S_IROTH)))
        return {};
    // Any user but the copy's owner may be among the rest.
    const bool every_user_reads =
        (is_root_or(source.owner.id, owner) || source.owner.reads) &&
        all_read(source.users, [&](const Grant& user) { return !is_root_or(user.id, owner); });
    if (permissions & S_IRGRP) {
        // A process of the group's holds it, and perhaps any other.
        const bool group_named = std::any_of(source.groups.begin(), source.groups.end(),
                                             [&](const Grant& grant) { return grant.id == group; });
        const bool group_reads =
            group_named ? std::any_of(source.groups.begin(), source.groups.end(),
                                      [&](const Grant& grant) { return grant.id == group && grant.reads; })
                        : source.everybody && all_read(source.groups, [](const Grant&) { return true; });
        if (!every_user_reads || !group_reads)
            return unreadable_for_the_group();
    }
    if (permissions & S_IROTH) {
        // A process of any group but the copy's, or of none.
        if (!every_user_reads || !source.everybody ||
            !all_read(source.groups, [&](const Grant& grant) { return grant.id != group; }))
            return unreadable_for_everybody();
    }
    return {};
}

FileOwnership ownership_from(const struct stat& status)
{
    return {static_cast<uint32_t>(status.st_uid), static_cast<uint32_t>(status.st_gid),
            static_cast<uint32_t>(status.st_mode & 0777)};
}

FileIdentity identity_from(const struct stat& status)
{
    return {static_cast<uint64_t>(status.st_ino), static_cast<uint64_t>(status.st_size),
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

HeldFile held_file_from(const struct stat& status)
{
    return {identity_from(status), ownership_from(status)};
}

// Opens a source for reading only if it is a regular file of its own: a link
// is refused (ELOOP), and a FIFO must not keep the merge waiting for a writer.
Status open_source(const Directory& from, const Text& name, Descriptor& source, struct stat& status)
{
    source = Descriptor{openat(descriptor_of(from), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)};
    if (!source || fstat(source.get(), &status) != 0) {
        const std::error_code error = system_error_now();
        source.reset();
        return error;
    }
    if (!S_ISREG(status.st_mode)) {
        source.reset();
        return system_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    return {};
}

// Writes all `size` bytes at `data`, as many writes as that takes.
Status write_all(int descriptor, const char* data, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        const ssize_t put = write(descriptor, data + sent, size - sent);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return system_error_now();
        if (put == 0)
            return system_error(EIO);
        sent += static_cast<size_t>(put);
    }
    return {};
}

}  // namespace posix

bool name_is_read_as_listed(const Text& /*name*/)
{
    return true;
}

Status remove_file(const Directory& directory, const Text& name)
{
    if (unlinkat(descriptor_of(directory), name.c_str(), 0) != 0)
        return system_error_now();
    return {};
}

namespace posix {

Status flush_descriptor(int descriptor)
{
    if (fsync(descriptor) != 0)
        return system_error_now();
    return {};
}

}  // namespace posix

Status flush_file_system(const Directory& directory)
{
    if (syncfs(descriptor_of(directory)) != 0)
        return system_error_now();
    return {};
}

Status flush_file(const Directory& directory, const Text& name)
{
    // Opened without waiting: another account's lease on the file would
    // hold the open for the kernel's lease-break time (EWOULDBLOCK instead).
    const Descriptor file{
        openat(descriptor_of(directory), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (!file)
        return system_error_now();
    return flush_descriptor(file.get());
}

Status flush_directory(const Directory& directory)
{
    return flush_descriptor(descriptor_of(directory));
}

Result<std::optional<FileIdentity>> identity_of(const Directory& directory, const Text& name)
{
    struct stat status;
    if (fstatat(descriptor_of(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<FileIdentity>{};
        return system_error_now();
    }
    if (!S_ISREG(status.st_mode))
        return std::optional<FileIdentity>{};
    return std::optional<FileIdentity>{identity_from(status)};
}

struct AppendOnlyFile::Handle {
    Descriptor descriptor;
    off_t whole = 0;  // the length of the texts written whole
};


Status AppendOnlyFile::create(const Directory& directory, const Text& name)
{
    Descriptor file{openat(descriptor_of(directory), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!file)
        return system_error_now();
    handle_ = make_platform<Handle>();
    handle_->descriptor = std::move(file);
    return {};
}

Status AppendOnlyFile::append(const Text& text)
{
    if (handle_->whole < 0)
        return system_error(EIO);  // a part of a text that could not be taken back
    const Status written = write_all(handle_->descriptor.get(), text.data(), text.size());
    if (written) {
        handle_->whole += static_cast<off_t>(text.size());
        return written;
    }
    // A short write (the disk full for a moment) takes back what part of
    // the text it wrote, so that the next text does not run on from it.
    if (ftruncate(handle_->descriptor.get(), handle_->whole) != 0)
        handle_->whole = -1;
    return written;
}

Status AppendOnlyFile::flush()
{
    return flush_descriptor(handle_->descriptor.get());
}

Result<Text> read_whole_file(const Directory& directory, const Text& name, uint64_t limit)
{
    Text content;
    Descriptor file;
    struct stat status;
    if (const Status opened = open_source(directory, name, file, status); !opened)
        return opened.error();
    if (static_cast<uint64_t>(status.st_size) > limit)
        return system_error(EFBIG);
    // A file that grows meanwhile is read no further than its size and one
    // byte, which tells that it grew.
    content.assign(static_cast<size_t>(status.st_size) + 1, '\0');
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t read_now = read(file.get(), content.data() + got, content.size() - got);
        if (read_now < 0 && errno == EINTR)
            continue;
        if (read_now < 0)
            return system_error_now();
        if (read_now == 0)
            break;
        got += static_cast<size_t>(read_now);
    }
    if (got > static_cast<size_t>(status.st_size))
        return system_error(EFBIG);
    content.resize(got);
    return content;
}

Result<Text> full_path(const Text& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return Text{resolved};
    if (errno != ENOENT)
        return system_error_now();
    if (realpath(parent_of(path).c_str(), resolved) == nullptr)
        return system_error_now();
    const Text directory = resolved;
    return join_path(directory == "/" ? "" : directory, last_component(path));
}

QEX_DELETED_HERE(Directory::Handle)
QEX_DELETED_HERE(DirectoryListing::Search)
QEX_DELETED_HERE(AppendOnlyFile::Handle)
