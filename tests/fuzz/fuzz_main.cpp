// The libFuzzer entry of one fuzz target; which check it runs is chosen when
// it is built.
#include "properties.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

void property_failed(const char* what)
{
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::setlocale(LC_ALL, "C.UTF-8");  // as qexmerge reads names under the usual locale
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QEX_FUZZ_CHECK(data, size);
    return 0;
}
