// A file's time stamps as local-time texts, on POSIX calls.
#include "merge/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// "yyyy-MM-dd HH:mm:ss" in local time, to the second; the date and one space
// alone at midnight when `short_at_midnight`.
Text time_text(const timespec& stamp, bool short_at_midnight)
{
    tm parts{};
    localtime_r(&stamp.tv_sec, &parts);
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d ", parts.tm_year + 1900, parts.tm_mon + 1,
                               parts.tm_mday);
    if (!(short_at_midnight && parts.tm_hour == 0 && parts.tm_min == 0 && parts.tm_sec == 0))
        length += std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length), "%02d:%02d:%02d",
                                parts.tm_hour, parts.tm_min, parts.tm_sec);
    return Text(buffer, static_cast<size_t>(length));
}

}  // namespace

EntryStamp read_entry_stamp(const Text& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::unreadable, {}};
    if (S_ISDIR(status.st_mode))
        return {EntryKind::directory, {}};
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;  // a device, pipe or socket has no content to merge
        return {EntryKind::unreadable, {}};
    }
    return {EntryKind::file, time_text(status.st_mtim, false)};
}

int32_t read_file_time_texts(const Text& path, Text& creation_text, Text& last_write_text,
                             Text& last_access_text)
{
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return 0;
    struct statx status {};
    const bool read = statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
    close(file);

    const auto stamp = [](const statx_timestamp& time) { return timespec{time.tv_sec, time.tv_nsec}; };
    // Where the file system keeps no birth time, the last change stands in for it.
    creation_text = time_text(stamp((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime), false);
    last_write_text = time_text(stamp(status.stx_mtime), false);
    last_access_text = time_text(stamp(status.stx_atime), true);
    return read ? 1 : 0;
}
