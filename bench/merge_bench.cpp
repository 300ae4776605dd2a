// Runs one merge of two directories, answering Yes, and prints the summary,
// the time the merge took and the peak memory of the process.
#include "merge/merge_command.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: merge_bench MAIN SECONDARY\n");
        return 2;
    }
    const Text main = argv[1], secondary = argv[2];
    Text summary;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    run_merge({[&summary](const Text& text, int32_t) {
                   summary = text;
                   return result_yes;
               },
               [&](Control control) { return control == Control::编辑框1 ? main : secondary; }});
    QueryPerformanceCounter(&end);

    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    for (char& c : summary)
        if (c == '\r')
            c = ' ';
    std::printf("%s\nmerge_ms %.1f\npeak_working_set_kib %lu\n", summary.c_str(),
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
                static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
    return 0;
}
