// A file's time stamps as local-time texts, on POSIX calls.
#include "merge/file_times.h"

#include "merge/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Appends a number of exactly `digits` digits.
void append_digits(Text& text, int value, int digits)
{
    // Fills digits from the right, so 7 with two digits gives "07"; digits beyond `digits` are
    // dropped, and the buffer allows at most 8.
    char buffer[8];
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        buffer[i] = static_cast<char>('0' + value % 10);
    text.append(buffer, static_cast<size_t>(digits));
}

// "yyyy-MM-dd HH:mm:ss" in local time, to the second; the date and one space
// alone at midnight when `short_at_midnight`.
Text time_text(const timespec& stamp, bool short_at_midnight)
{
    tm parts{};
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets below.
    localtime_r(&stamp.tv_sec, &parts);
    Text text;
    text.reserve(19);
    append_digits(text, parts.tm_year + 1900, 4);
    text += '-';
    append_digits(text, parts.tm_mon + 1, 2);
    text += '-';
    append_digits(text, parts.tm_mday, 2);
    text += ' ';
    // The short form is 11 characters, ending in the space.
    if (short_at_midnight && parts.tm_hour == 0 && parts.tm_min == 0 && parts.tm_sec == 0)
        return text;
    append_digits(text, parts.tm_hour, 2);
    text += ':';
    append_digits(text, parts.tm_min, 2);
    text += ':';
    append_digits(text, parts.tm_sec, 2);
    return text;
}

}  // namespace

namespace {

EntryStamp stamp_of(int directory, const char* path, int flags)
{
    struct stat status;
    // ENOTDIR means a component of the path is not a directory, so the entry is treated as missing
    // too.
    if (fstatat(directory, path, &status, flags) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::unreadable, {}};
    // A link can only be seen here under AT_SYMLINK_NOFOLLOW; with flags 0 it is followed to its
    // target.
    if (S_ISLNK(status.st_mode))
        return {EntryKind::link, {}};
    if (S_ISDIR(status.st_mode))
        return {EntryKind::directory, {}};
    if (!S_ISREG(status.st_mode))
        return {EntryKind::other, {}};
    // The mask 0777 keeps the permission bits and drops the file type and the setuid, setgid and
    // sticky bits.
    return {EntryKind::file, time_text(status.st_mtim, false), status.st_uid, status.st_gid, status.st_mode & 0777u};
}

}  // namespace

EntryStamp read_entry_stamp(const Text& path)
{
    return stamp_of(AT_FDCWD, path.c_str(), 0);
}

EntryStamp read_entry_stamp(const Directory& directory, const Text& name)
{
    return stamp_of(descriptor_of(directory), name.c_str(), AT_SYMLINK_NOFOLLOW);
}

int32_t read_file_time_texts(const Text& path, Text& creation_text, Text& last_write_text,
                             Text& last_access_text)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return 0;
    struct statx status {};
    // An empty path with AT_EMPTY_PATH stats the open descriptor itself.
    const bool read = statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
    close(file);

    const auto stamp = [](const statx_timestamp& time) { return timespec{time.tv_sec, time.tv_nsec}; };
    // Where the file system keeps no birth time, the last change stands in for it.
    creation_text = time_text(stamp((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime), false);
    // When statx fails, `status` stays zeroed, so the texts show the epoch in local time and the
    // result is 0.
    last_write_text = time_text(stamp(status.stx_mtime), false);
    last_access_text = time_text(stamp(status.stx_atime), true);
    return read ? 1 : 0;
}
