// Runs one merge (of one secondary directory or several), with the look over
// the secondaries that both front ends ask for before their question, and
// prints the summary, the number of entries that look counted, the time the
// merge took, the peak of the C++ heap that the merge used, and
// the peak memory of the whole process (Wine's own buffers included: its
// directory listing reads a whole directory into memory).
#include "merge/engine/merge.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every C++ allocation of this program is counted: a header before each
// block keeps its size.
size_t heap_in_use = 0;
size_t heap_peak = 0;
constexpr size_t header = alignof(std::max_align_t);

}  // namespace

void* operator new(size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    heap_in_use += size;
    if (heap_in_use > heap_peak)
        heap_peak = heap_in_use;
    return block + header;
}

void operator delete(void* pointer) noexcept
{
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    heap_in_use -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}

void operator delete(void* pointer, size_t) noexcept
{
    operator delete(pointer);
}

int main(int argc, char** argv)
{
    MergeRequest request;
    std::vector<Text> directories;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--backup-dir") == 0 && i + 1 < argc)
            request.backup_directory = argv[++i];
        else
            directories.push_back(argv[i]);
    }
    if (directories.size() < 2) {
        std::fprintf(stderr, "usage: merge_bench MAIN SECONDARY [SECONDARY...] [--backup-dir BACKUP_DIRECTORY]\n");
        return 2;
    }
    request.main_directory = directories[0];
    request.secondary_directory = directories[1];
    request.further_secondary_directories.assign(directories.begin() + 2, directories.end());
    const size_t heap_before = heap_in_use;
    heap_peak = heap_in_use;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::optional<uint64_t> surveyed;
    MergeObserver observer;
    observer.on_survey = [&](const MergeSurvey& survey) { surveyed = survey.entries; };
    const MergeResult result = merge_directories(request, observer);
    QueryPerformanceCounter(&end);
    Text summary = summary_text(result.report);

    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    for (char& c : summary)
        if (c == '\r')
            c = ' ';
    std::printf("%s\nsurveyed_entries %s\nmerge_ms %.1f\nmerge_heap_peak_bytes %lu\npeak_working_set_kib %lu\n",
                summary.c_str(), surveyed ? std::to_string(*surveyed).c_str() : "unknown",
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
                static_cast<unsigned long>(heap_peak - heap_before),
                static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
    return 0;
}
