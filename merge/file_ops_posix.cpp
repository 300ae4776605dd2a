// The file-system operations on POSIX calls, as Linux offers them.
#include "merge/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <climits>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { closedir(directory); }
};

// A descriptor closed when it goes, keeping errno as it was.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) noexcept : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }

    explicit operator bool() const noexcept { return descriptor_ >= 0; }
    int get() const noexcept { return descriptor_; }

    // Closes the descriptor; false when closing reported an error, which for
    // a file just written means its content may not have arrived.
    bool reset() noexcept
    {
        if (descriptor_ < 0)
            return true;
        const int saved = errno;
        const bool closed = close(descriptor_) == 0;
        if (closed)
            errno = saved;
        descriptor_ = -1;
        return closed;
    }

private:
    int descriptor_;
};

}  // namespace

struct ListingCursor::Search {
    std::unique_ptr<DIR, DirectoryCloser> directory;
    Text pattern;  // the last component of the listing pattern
};

ListingCursor::ListingCursor() noexcept = default;
ListingCursor::~ListingCursor() = default;
ListingCursor::ListingCursor(ListingCursor&&) noexcept = default;
ListingCursor& ListingCursor::operator=(ListingCursor&&) noexcept = default;

// Looking up a name that is absent costs no more than one that is there.
const bool missing_names_cost_a_directory_read = false;

unsigned entries_merged_side_by_side()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

Text typed_directory(const Text& typed)
{
    return typed;
}

Text join_path(const Text& directory, const Text& name)
{
    return directory + "/" + name;
}

Text every_entry_of(const Text& directory)
{
    return directory + "/*";
}

Text last_component(const Text& path)
{
    // No byte of a multi-byte character in UTF-8 or GBK is ever '/'.
    const size_t separator = path.rfind('/');
    return separator == Text::npos ? path : path.substr(separator + 1);
}

namespace {

// The directory a path names an entry of.
Text parent_of(const Text& path)
{
    const size_t separator = path.rfind('/');
    return separator == Text::npos ? "." : separator == 0 ? "/" : path.substr(0, separator);
}

// Converts names from the locale's encoding to code page 936, for counting.
class CodePage936Counter {
public:
    CodePage936Counter()
    {
        const char* codeset = nl_langinfo(CODESET);
        // File names are UTF-8 in practice, even under the plain C locale.
        if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0)
            codeset = "UTF-8";
        converter_ = iconv_open("CP936", codeset);
    }
    ~CodePage936Counter()
    {
        if (converter_ != invalid)
            iconv_close(converter_);
    }
    CodePage936Counter(const CodePage936Counter&) = delete;
    CodePage936Counter& operator=(const CodePage936Counter&) = delete;

    std::optional<size_t> length_of(const Text& name)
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
                return std::nullopt;  // not a character of the encoding, or none in code page 936
        }
        return total;
    }

private:
    static inline const iconv_t invalid = reinterpret_cast<iconv_t>(-1);
    iconv_t converter_;
};

bool is_ascii(const Text& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

size_t character_bytes(const Text& /*text*/, size_t /*at*/)
{
    return 1;
}

std::optional<size_t> code_page_936_length(const Text& name)
{
    if (is_ascii(name))
        return name.size();
    thread_local CodePage936Counter counter;
    return counter.length_of(name);
}

Text last_error_text()
{
    char buffer[256];
    return strerror_r(errno, buffer, sizeof buffer);
}

bool file_exists(const Text& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

namespace {

bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool is_directory_entry(DIR* directory, const dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    // A link to a directory is listed as the directory it stands for.
    struct stat status;
    return fstatat(dirfd(directory), entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// The listing behind next_file_name and next_entry_name. A pattern is a
// directory and a last component matched as a shell pattern ("*" for all).
Text next_name(const Text& pattern, ListingCursor& cursor, bool with_directories)
{
    if (!pattern.empty()) {
        cursor.search_.reset();
        std::unique_ptr<DIR, DirectoryCloser> opened{opendir(parent_of(pattern).c_str())};
        if (!opened)
            return {};
        cursor.search_ = std::make_unique<ListingCursor::Search>(
            ListingCursor::Search{std::move(opened), last_component(pattern)});
    }
    if (!cursor.search_)
        return {};

    DIR* directory = cursor.search_->directory.get();
    while (const dirent* entry = readdir(directory)) {
        if (is_dot_entry(entry->d_name))
            continue;
        const Text& wanted = cursor.search_->pattern;
        if (wanted != "*" && fnmatch(wanted.c_str(), entry->d_name, 0) != 0)
            continue;
        if (!with_directories && is_directory_entry(directory, *entry))
            continue;
        return entry->d_name;
    }
    cursor.search_.reset();
    return {};
}

void close_listing(ListingCursor& cursor)
{
    cursor.search_.reset();
}

bool make_directory(const Text& path)
{
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    const int error = errno;
    struct stat status;
    if (error == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return true;
    errno = error;
    return false;
}

bool remove_directory(const Text& path)
{
    return rmdir(path.c_str()) == 0;
}

bool remove_file(const Text& path)
{
    return unlink(path.c_str()) == 0;
}

namespace {

// Opens a source for reading only if it is a regular file; a FIFO must not
// keep the merge waiting for a writer.
Descriptor open_source(const Text& path, struct stat& status)
{
    Descriptor source{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!source || fstat(source.get(), &status) != 0)
        return Descriptor{};
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return Descriptor{};
    }
    return source;
}

// A temporary name belongs to one run, so one that is taken is never
// another's file to remove: the copy fails instead.
Descriptor create_temporary(const Text& path, mode_t mode)
{
    return Descriptor{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
}

// Copies with read and write, where the kernel cannot copy by itself.
bool copy_through_buffer(int source, int target, off_t& copied)
{
    constexpr size_t buffer_size = size_t{1} << 18;
    const auto buffer = std::make_unique<char[]>(buffer_size);
    for (;;) {
        const ssize_t got = read(source, buffer.get(), buffer_size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t put = write(target, buffer.get() + sent, static_cast<size_t>(got - sent));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            sent += put;
        }
        copied += got;
    }
}

// The process's file creation mask, read once at start-up: reading it means
// setting it, which must not happen while other threads create files.
const mode_t creation_mask = [] {
    const mode_t current = umask(0);
    umask(current);
    return current;
}();

// Writes everything the source holds to the target, then the source's
// permissions (where creating the target did not give them already) and
// times. True only when exactly the source's size arrived.
bool write_whole_copy(int source, const struct stat& status, int target, mode_t created_mode)
{
    off_t copied = 0;
    for (;;) {
        const ssize_t moved = copy_file_range(source, nullptr, target, nullptr, size_t{1} << 30, 0);
        if (moved > 0) {
            copied += moved;
            continue;
        }
        if (moved == 0)
            break;
        if (errno == EINTR)
            continue;
        // Across file systems on older kernels, or where the kernel lacks the call.
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            if (!copy_through_buffer(source, target, copied))
                return false;
            break;
        }
        return false;
    }
    if (copied != status.st_size) {
        errno = EIO;  // the source changed size while it was copied
        return false;
    }
    const mode_t mode = status.st_mode & 0777;
    if ((created_mode & ~creation_mask) != mode && fchmod(target, mode) != 0)
        return false;
    const timespec times[2] = {status.st_atim, status.st_mtim};
    return futimens(target, times) == 0;
}

// Gives the finished temporary file a name that must be free.
CopyResult rename_to_new_name(const Text& temporary, const Text& destination)
{
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return CopyResult::copied;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without a no-replace rename: a hard link also refuses a taken name.
        if (link(temporary.c_str(), destination.c_str()) == 0) {
            unlink(temporary.c_str());
            return CopyResult::copied;
        }
    }
    return errno == EEXIST ? CopyResult::destination_exists : CopyResult::failed;
}

void remove_temporary(const Text& path)
{
    const int error = errno;
    unlink(path.c_str());
    errno = error;
}


}  // namespace

CopyResult preview_copy(const Text& source, const Text& destination, bool /*replace*/)
{
    // A rename replaces a file whatever its permissions: only the directory's count.
    struct stat status;
    if (!open_source(source, status) || access(parent_of(destination).c_str(), W_OK | X_OK) != 0)
        return CopyResult::failed;
    return CopyResult::copied;
}

struct StagedCopy::File {
    File(const Text& path, Descriptor opened) : temporary(path), descriptor(std::move(opened)) {}
    ~File()
    {
        descriptor.reset();
        if (!temporary.empty())
            remove_temporary(temporary);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    Text temporary;         // empty once the copy has taken its name
    Descriptor descriptor;  // open until then, for its owner and permissions
};

StagedCopy::StagedCopy() noexcept = default;
StagedCopy::~StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;

StagedCopy stage_copy(const Text& source, const Text& temporary)
{
    struct stat status;
    Descriptor input = open_source(source, status);
    if (!input)
        return {};
    const mode_t mode = status.st_mode & 0777;
    Descriptor target = create_temporary(temporary, mode);
    if (!target)
        return {};
    StagedCopy copy;
    copy.file_ = std::make_unique<StagedCopy::File>(temporary, std::move(target));
    if (!write_whole_copy(input.get(), status, copy.file_->descriptor.get(), mode))
        copy.file_.reset();
    return copy;
}

namespace {

const bool running_as_root = geteuid() == 0;

// The owner and group of a main directory, read once for all the new files
// that one thread places there.
bool directory_owner(const Text& directory, uid_t& owner, gid_t& group)
{
    thread_local Text known;
    thread_local struct stat status;
    if (directory != known) {
        if (stat(directory.c_str(), &status) != 0)
            return false;
        known = directory;
    }
    owner = status.st_uid;
    group = status.st_gid;
    return true;
}

// Gives the temporary file the owner, group and permission bits that the game
// server needs of what takes the destination's name: those of the file it
// replaces, or for a new file made as root, the owner and group of its
// directory. Only the permission bits are carried, never set-user-ID and the
// like, since the content comes from elsewhere.
bool fit_for_destination(int temporary, const Text& destination, bool replace)
{
    uid_t owner;
    gid_t group;
    mode_t mode = 0;
    if (replace) {
        struct stat replaced;
        if (stat(destination.c_str(), &replaced) != 0)
            return false;
        owner = replaced.st_uid;
        group = replaced.st_gid;
        mode = replaced.st_mode & 0777;
    } else if (!running_as_root) {
        return true;  // a new file is its maker's, as the system makes it
    } else if (!directory_owner(parent_of(destination), owner, group)) {
        return false;
    }
    struct stat current;
    if (fstat(temporary, &current) != 0)
        return false;
    if ((current.st_uid != owner || current.st_gid != group) && fchown(temporary, owner, group) != 0)
        return false;
    return !replace || (current.st_mode & 07777) == mode || fchmod(temporary, mode) == 0;
}

}  // namespace

bool link_file(const Text& existing, const Text& link)
{
    return ::link(existing.c_str(), link.c_str()) == 0;
}

StagedCopy stage_link(const Text& existing, const Text& temporary)
{
    if (!link_file(existing, temporary))
        return {};
    StagedCopy copy;
    copy.file_ = std::make_unique<StagedCopy::File>(
        temporary, Descriptor{open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)});
    if (!copy.file_->descriptor)
        copy.file_.reset();
    return copy;
}

namespace {

FileIdentity identity_from(const struct stat& status)
{
    return {static_cast<uint64_t>(status.st_ino), static_cast<uint64_t>(status.st_size),
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> identity_of(const Text& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return identity_from(status);
}

FileIdentity identity_of(const StagedCopy& copy)
{
    const StagedCopy::File& file = *copy.file_;
    struct stat status {};
    if (file.descriptor)
        fstat(file.descriptor.get(), &status);
    else
        stat(file.temporary.c_str(), &status);
    return identity_from(status);
}

struct AppendOnlyFile::Handle {
    Descriptor descriptor;
};

AppendOnlyFile::AppendOnlyFile() noexcept = default;
AppendOnlyFile::~AppendOnlyFile() = default;

bool AppendOnlyFile::create(const Text& path)
{
    Descriptor file{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (!file)
        return false;
    handle_ = std::make_unique<Handle>();
    handle_->descriptor = std::move(file);
    return true;
}

bool AppendOnlyFile::append(const Text& text)
{
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t put = write(handle_->descriptor.get(), text.data() + sent, text.size() - sent);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        sent += static_cast<size_t>(put);
    }
    return true;
}

bool AppendOnlyFile::flush()
{
    return fsync(handle_->descriptor.get()) == 0;
}

Text full_path(const Text& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return resolved;
    if (errno != ENOENT || realpath(parent_of(path).c_str(), resolved) == nullptr)
        return {};
    const Text directory = resolved;
    return join_path(directory == "/" ? "" : directory, last_component(path));
}

bool is_within(const Text& path, const Text& directory)
{
    const Text inner = full_path(path);
    const Text outer = full_path(directory);
    if (inner.empty() || outer.empty())
        return false;
    return inner == outer || inner.rfind(outer == "/" ? outer : outer + "/", 0) == 0;
}

CopyResult place_copy(StagedCopy& copy, const Text& destination, bool replace)
{
    StagedCopy::File& file = *copy.file_;
    // A copy placed a second time, over a name that appeared meanwhile, is reopened to be fitted anew.
    if (!file.descriptor)
        file.descriptor = Descriptor{open(file.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    // Closing a file just written can be what reports that its content did not arrive.
    if (!file.descriptor || !fit_for_destination(file.descriptor.get(), destination, replace) ||
        !file.descriptor.reset())
        return CopyResult::failed;
    CopyResult result = CopyResult::failed;
    if (replace)
        result = rename(file.temporary.c_str(), destination.c_str()) == 0 ? CopyResult::copied : CopyResult::failed;
    else
        result = rename_to_new_name(file.temporary, destination);
    if (result == CopyResult::copied) {
        file.temporary.clear();
        copy.file_.reset();
    }
    return result;
}
