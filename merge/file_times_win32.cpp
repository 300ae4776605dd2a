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

EntryStamp read_entry_stamp(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? EntryKind::missing : EntryKind::unreadable, {}};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {EntryKind::directory, {}};
    return {EntryKind::file, time_text(data.ftLastWriteTime, false)};
}

EntryStamp read_entry_stamp(const Directory& directory, const Text& name)
{
    const Text path = entry_path(directory, name);
    const EntryStamp stamp = read_entry_stamp(path);
    if (stamp.kind != EntryKind::file && stamp.kind != EntryKind::directory)
        return stamp;
    // A link or junction, marked as one or (under Wine) only by where it leads.
    const UniqueFileHandle entry{CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr)};
    BY_HANDLE_FILE_INFORMATION info;
    if (!entry || !GetFileInformationByHandle(entry.get(), &info))
        return stamp;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_entry_itself(entry.get(), directory, name))
        return {EntryKind::link, {}};
    return stamp;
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
