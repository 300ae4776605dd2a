// The least that a record on another volume than main's asks before a merge
// may replace anything: every main file that the secondary's newer file will
// replace, copied into the record's directory and put on the disk there
// (each file flushed, eight at a time, then the directory). bench/run.sh
// times this and then `xcopy /D`, beside the window's merge with its record
// on that volume. Prints how many files it kept and how long it took.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t merge_name_length = 40;
constexpr unsigned flushing_threads = 8;

bool flush_path(const std::string& path, DWORD flags)
{
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(file) != FALSE;
    CloseHandle(file);
    return flushed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: record_floor MAIN SECONDARY RECORD_DIRECTORY\n");
        return 2;
    }
    const std::string main_directory = argv[1], secondary = argv[2], record = argv[3];
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateDirectoryA(record.c_str(), nullptr)) {
        std::fprintf(stderr, "record_floor: cannot make %s (%lu)\n", record.c_str(), GetLastError());
        return 1;
    }

    std::vector<std::string> kept;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((secondary + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "record_floor: cannot list %s (%lu)\n", secondary.c_str(), GetLastError());
        return 1;
    }
    do {
        const std::string name = found.cFileName;
        if (name.size() != merge_name_length || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::string in_main = main_directory + "\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA there;
        if (!GetFileAttributesExA(in_main.c_str(), GetFileExInfoStandard, &there) ||
            CompareFileTime(&found.ftLastWriteTime, &there.ftLastWriteTime) <= 0)
            continue;  // new to main, or not newer: nothing is replaced
        if (!CopyFileA(in_main.c_str(), (record + "\\" + name).c_str(), TRUE)) {
            std::fprintf(stderr, "record_floor: cannot copy %s (%lu)\n", name.c_str(), GetLastError());
            return 1;
        }
        kept.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto flush_some = [&] {
        for (size_t i = next++; i < kept.size(); i = next++)
            if (!flush_path(record + "\\" + kept[i], 0))
                failed = true;
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < flushing_threads; ++i)
        helpers.emplace_back(flush_some);
    flush_some();
    for (std::thread& helper : helpers)
        helper.join();
    if (failed || !flush_path(record, FILE_FLAG_BACKUP_SEMANTICS)) {
        std::fprintf(stderr, "record_floor: a flush failed\n");
        return 1;
    }
    QueryPerformanceCounter(&end);
    std::printf("kept %zu\nfloor_ms %.1f\n", kept.size(),
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    return 0;
}
