// A file's time stamps as local-time texts, on the ANSI calls of kernel32.
#include "merge/file_times.h"

#include "merge/win32_directory.h"
#include "merge/win32_handle.h"

#include <algorithm>

namespace {

// The text that a date or time picture gives for a stamp. The buffer starts
// as 255 spaces, so a formatting call that writes nothing leaves them.
template <typename Format>
Text formatted(Format format, const SYSTEMTIME& stamp, const char* picture)
{
    char buffer[256];
    std::fill(buffer, buffer + 255, ' ');
    buffer[255] = '\0';
    format(LOCALE_NEUTRAL, 0, &stamp, picture, buffer, 255);
    return buffer;
}

Text time_text(const FILETIME& stamp, bool short_at_midnight)
{
    FILETIME local{};
    SYSTEMTIME parts{};
    FileTimeToLocalFileTime(&stamp, &local);
    FileTimeToSystemTime(&local, &parts);
    const Text date = formatted(GetDateFormatA, parts, "yyyy-MM-dd");
    Text time = formatted(GetTimeFormatA, parts, "HH:mm:ss");
    // The last-access stamp keeps the short form of its date alone at midnight.
    if (short_at_midnight && time == "00:00:00")
        time.clear();
    return date + " " + time;
}

}  // namespace

namespace {

// What stands at a path, with links and junctions told apart when asked.
EntryStamp stamp_at(const Text& path, bool links_apart)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? EntryKind::missing : EntryKind::unreadable, {}};
    }
    if (links_apart && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {EntryKind::link, {}};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {EntryKind::directory, {}};
    return {EntryKind::file, time_text(data.ftLastWriteTime, false)};
}

}  // namespace

EntryStamp read_entry_stamp(const Text& path)
{
    return stamp_at(path, false);
}

// The reparse mark alone, learned without opening the entry: an opening
// costs a round trip to Wine's server. A link that Wine shows without a mark
// (a Linux link to a file) is caught where it would be read or written: a
// copy opens its source, and a replacement its destination, checking where
// each really leads.
EntryStamp read_entry_stamp(const Directory& directory, const Text& name)
{
    return stamp_at(entry_path(directory, name), true);
}

int32_t read_file_time_texts(const Text& path, Text& creation_text, Text& last_write_text,
                             Text& last_access_text)
{
    UniqueFileHandle file{CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      0, nullptr)};
    if (!file)
        return 0;

    FILETIME creation{}, last_access{}, last_write{};
    const int32_t result = GetFileTime(file.get(), &creation, &last_access, &last_write);
    creation_text = time_text(creation, false);
    last_access_text = time_text(last_access, true);
    last_write_text = time_text(last_write, false);
    return result;
}
