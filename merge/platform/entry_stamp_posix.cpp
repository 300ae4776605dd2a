// What stands at a name, and a file's last-write time as a local-time text,
// on POSIX calls.
#include "merge/platform/entry_stamp.h"

#include "merge/platform/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace {

// Appends a number of exactly `digits` digits.
void append_digits(Text& text, int value, int digits)
{
    char buffer[8];
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        buffer[i] = static_cast<char>('0' + value % 10);
    text.append(buffer, static_cast<size_t>(digits));
}

// "yyyy-MM-dd HH:mm:ss" in local time, to the second; empty where the
// calendar cannot convert the stamp, or its year has more than four digits,
// rather than some other time.
Text time_text(const timespec& stamp)
{
    tm parts{};
    if (!localtime_r(&stamp.tv_sec, &parts) || parts.tm_year < -1900 || parts.tm_year > 9999 - 1900)
        return {};
    Text text;
    text.reserve(19);
    append_digits(text, parts.tm_year + 1900, 4);
    text += '-';
    append_digits(text, parts.tm_mon + 1, 2);
    text += '-';
    append_digits(text, parts.tm_mday, 2);
    text += ' ';
    append_digits(text, parts.tm_hour, 2);
    text += ':';
    append_digits(text, parts.tm_min, 2);
    text += ':';
    append_digits(text, parts.tm_sec, 2);
    return text;
}

}  // namespace

Text local_time_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return time_text(now);
}

EntryStamp read_entry_stamp(const Directory& directory, const Text& name)
{
    struct stat status;
    if (fstatat(descriptor_of(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        EntryStamp absent;
        absent.error = system_error_now();
        if (absent.error == system_error(ENOENT) || absent.error == system_error(ENOTDIR))
            absent.kind = EntryKind::missing;
        return absent;
    }
    if (S_ISLNK(status.st_mode))
        return {EntryKind::link, {}};
    if (S_ISDIR(status.st_mode))
        return {EntryKind::directory, {}};
    if (!S_ISREG(status.st_mode))
        return {EntryKind::other, {}};
    EntryStamp file{EntryKind::file, time_text(status.st_mtim), {status.st_uid, status.st_gid, status.st_mode & 0777u}};
    file.size = static_cast<uint64_t>(status.st_size);
    return file;
}
