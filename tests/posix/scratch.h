// A directory of its own for each test on POSIX calls, removed with
// everything in it.
#pragma once

#include "merge/text/text.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

class ScratchRoot {
public:
    ScratchRoot()
    {
        char pattern[] = "/tmp/qex-posix-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~ScratchRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const Text& path() const { return path_; }

private:
    Text path_;
};
