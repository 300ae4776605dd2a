// What stands at a name, and a file's last-write time as a local-time text,
// on Windows: the attributes through the directory's handle, the time's text
// from the ANSI calls of kernel32.
#include "merge/platform/entry_stamp.h"

#include "merge/platform/nt_calls.h"
#include "merge/platform/win32_directory.h"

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

}  // namespace

Text local_time_text(const FILETIME& stamp)
{
    FILETIME local{};
    SYSTEMTIME parts{};
    // A stamp the calendar cannot convert has no text, rather than another time's.
    if (!FileTimeToLocalFileTime(&stamp, &local) || !FileTimeToSystemTime(&local, &parts))
        return {};
    const Text date = formatted(GetDateFormatA, parts, "yyyy-MM-dd");
    return date + " " + formatted(GetTimeFormatA, parts, "HH:mm:ss");
}

Text local_time_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return local_time_text(now);
}

// The reparse mark, learned through a handle that opens the entry itself. A
// link that Wine shows without a mark (a Linux link to a file) is caught
// where it would be read or written: a copy opens its source, and a
// replacement its destination, checking where each really leads.
EntryStamp read_entry_stamp(const Directory& directory, const Text& name)
{
    BY_HANDLE_FILE_INFORMATION data;
    if (const Status read = entry_information(directory, name, data); !read) {
        EntryStamp absent;
        absent.error = read.error();
        if (found_no_entry(absent.error))
            absent.kind = EntryKind::missing;
        return absent;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {EntryKind::link, {}};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {EntryKind::directory, {}};
    EntryStamp file{EntryKind::file, local_time_text(data.ftLastWriteTime)};
    file.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return file;
}
