// Scratch directories and file helpers for tests.
#include "scratch.h"

#include "merge/engine/merge.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

// Parses "YYYY-MM-DD hh:mm:ss" into a local SYSTEMTIME and leaves the day of the week at zero. Bad
// text is reported as a test failure but does not stop the test.
SYSTEMTIME parse_local(const char* text, int milliseconds)
{
    SYSTEMTIME local{};
    int year, month, day, hour, minute, second;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        ADD_FAILURE() << "bad time " << text;
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    local.wMilliseconds = static_cast<WORD>(milliseconds);
    return local;
}

FILETIME file_time_of_local(const char* text, int milliseconds)
{
    const SYSTEMTIME local = parse_local(text, milliseconds);
    SYSTEMTIME utc;
    FILETIME stamp{};
    // A null zone means the current time zone, so a stamp set from local text reads back as the
    // same local text through last_write_local.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &stamp))
        ADD_FAILURE() << "cannot convert " << text;
    return stamp;
}

}  // namespace

ScratchDirectory::ScratchDirectory()
{
    // Process ids repeat under Wine: the start time keeps names apart.
    static int made = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id, the tick count and a per-process counter together keep the names apart, both
    // between processes and within one process.
    path_ = Text(temp) + "qex-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + "-" + std::to_string(++made);
    // Clears anything left under the same name before the directory is made.
    remove_tree(path_);
    create_directory(path_);
}

ScratchDirectory::~ScratchDirectory()
{
    remove_tree(path_);
}

void create_directory(const Text& path)
{
    // A failure here is recorded but not fatal, so the test goes on and fails later with more
    // detail.
    if (!CreateDirectoryA(path.c_str(), nullptr))
        ADD_FAILURE() << "cannot make directory " << path;
}

namespace {

// Wide names, so that names without a code page 936 form go too.
void remove_tree_wide(const std::wstring& path)
{
    // The attributes are read before they are cleared; a missing path simply returns.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Clearing read-only first lets DeleteFileW and RemoveDirectoryW succeed on protected entries.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Skipping "." and ".." keeps the recursion from walking back into the directory
            // itself or its parent.
            if (name != L"." && name != L"..")
                remove_tree_wide(path + L"\\" + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The directory can only be removed once the loop has emptied it.
    RemoveDirectoryW(path.c_str());
}

}  // namespace

void remove_tree(const Text& path)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    remove_tree_wide(wide);
}

void write_file(const Text& path, const std::string& content)
{
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_ALWAYS empties an existing file, and sharing 0 keeps others out while it is written.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << path;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, content.size());
}

std::string read_file(const Text& path)
{
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    // The loop ends at end of file, when ReadFile reports 0 bytes, or when a read fails.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

void set_times(const Text& path, const char* last_write, const char* last_access, int milliseconds)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call stamp directories as well as files.
    const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot open " << path;
    const FILETIME write_time = file_time_of_local(last_write, milliseconds);
    // Without a last_access text the access stamp equals the write stamp, milliseconds included; a
    // given access text always gets 0 ms.
    const FILETIME access_time = last_access ? file_time_of_local(last_access, 0) : write_time;
    // The creation stamp is passed as null and left unchanged.
    EXPECT_TRUE(SetFileTime(file, nullptr, &access_time, &write_time));
    CloseHandle(file);
    SetFileAttributesA(path.c_str(), attributes);
}

Text last_write_local(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return "<missing>";
    SYSTEMTIME utc, local;
    FileTimeToSystemTime(&data.ftLastWriteTime, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

std::vector<Text> entries_of(const Text& directory)
{
    std::vector<Text> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const Text name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? name + "/" : name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

Text merge_summary(const Text& main, const Text& secondary)
{
    MergeRequest request;
    request.main_directory = main;
    request.secondary_directory = secondary;
    // Only the two directories are set; every other request field keeps its default.
    return summary_text(merge_directories(request).report);
}

std::string snapshot_of(const Text& directory, bool with_directory_times)
{
    std::string snapshot;
    for (const Text& entry : entries_of(directory)) {
        const bool is_directory = entry.back() == '/';
        const Text path = directory + "\\" + (is_directory ? entry.substr(0, entry.size() - 1) : entry);
        // Each line holds the name, the local write time ("-" for directories unless
        // with_directory_times is set), the attributes without the archive bit, and then the
        // contents or the nested snapshot. Dropping the archive bit means that bit alone never
        // makes two snapshots differ.
        snapshot += entry + " " + (is_directory && !with_directory_times ? Text("-") : last_write_local(path)) + " " +
                    std::to_string(GetFileAttributesA(path.c_str()) & ~FILE_ATTRIBUTE_ARCHIVE) + " " +
                    (is_directory ? snapshot_of(path, with_directory_times) : read_file(path)) + "\n";
    }
    return snapshot;
}

void write_zones(const Text& main, const Text& secondary)
{
    // The scene: 'n' exists only in the secondary; 'r' is one second newer in the secondary; 'k'
    // has the same second on both sides but different contents.
    write_file(secondary + "\\" + name_of(40, 'n'), "new");
    write_file(secondary + "\\" + name_of(40, 'r'), "newer");
    set_times(secondary + "\\" + name_of(40, 'r'), "2024-05-01 12:00:01");
    write_file(main + "\\" + name_of(40, 'r'), "older");
    set_times(main + "\\" + name_of(40, 'r'), "2024-05-01 12:00:00");
    write_file(secondary + "\\" + name_of(40, 'k'), "same");
    set_times(secondary + "\\" + name_of(40, 'k'), "2024-05-01 12:00:00");
    write_file(main + "\\" + name_of(40, 'k'), "kept");
    set_times(main + "\\" + name_of(40, 'k'), "2024-05-01 12:00:00");
}
