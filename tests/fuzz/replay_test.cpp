// Every seed of the fuzz targets and every input that once found a fault,
// checked again in the ordinary suite.
#include "properties.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// Throws instead of aborting, so that a failing input is caught in the loop below, reported with
// its file name, and the replay goes on to the next file.
void property_failed(const char* what)
{
    throw std::runtime_error(what);
}

namespace {

namespace fs = std::filesystem;

// Pairs a check with the directory name its inputs are kept under; the same name becomes the
// suffix of the test's name.
struct Target {
    const char* name;
    void (*check)(const uint8_t*, size_t);
};

const Target targets[] = {
    {"journal", check_journal},         {"command_line", check_command_line}, {"time_texts", check_time_texts},
    {"printable", check_printable},     {"name_length", check_name_length},
};

class KeptInputs : public testing::TestWithParam<Target> {};

TEST_P(KeptInputs, StillHoldTheirProperties)
{
    // Every check runs under the C.UTF-8 locale, whatever locale the suite was started in.
    std::setlocale(LC_ALL, "C.UTF-8");
    const fs::path root = QEX_FUZZ_INPUTS;
    size_t replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path directory = root / kind / GetParam().name;
        // A target may lack either directory; the count at the end still asks for at least one
        // file across both.
        if (!fs::exists(directory))
            continue;
        for (const fs::directory_entry& file : fs::directory_iterator(directory)) {
            std::ifstream in(file.path(), std::ios::binary);
            // Reads the whole file, in binary mode, so that every byte, line ends included,
            // reaches the check unchanged.
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            try {
                GetParam().check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            } catch (const std::runtime_error& failure) {
                ADD_FAILURE() << file.path() << ": " << failure.what();
            }
            ++replayed;
        }
    }
    // Keeps a wrong root or a misnamed directory from passing silently by replaying nothing.
    EXPECT_GT(replayed, 0u) << "no seed for " << GetParam().name;
}

// The generator names each instance after its target, so a failure shows which check's inputs
// failed.
INSTANTIATE_TEST_SUITE_P(FuzzTargets, KeptInputs, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& target) { return std::string(target.param.name); });

}  // namespace
