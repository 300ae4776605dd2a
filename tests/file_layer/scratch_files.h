// A scratch directory for tests of the file layer that hold on every
// platform: files are written, read and dated with the standard library,
// and directories opened with the file layer itself.
#pragma once

#include "merge/platform/file_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Every name a listing of `directory` gives, sorted; a listing error, or a
// listing that does not stay ended, fails the test.
std::vector<Text> names_listed(const Directory& directory, bool with_directories);

class ScratchFiles : public testing::Test {
protected:
    ScratchFiles();
    ~ScratchFiles() override;

    // The path of `name` (which may hold "/") inside the scratch directory.
    Text path(const Text& name) const;
    void write(const Text& name, const std::string& content);
    std::string read(const Text& name) const;
    bool exists(const Text& name) const;
    std::filesystem::file_time_type last_write(const Text& name) const;
    void set_last_write(const Text& name, std::filesystem::file_time_type when);

    // The directory `name` of the scratch directory, made if absent, opened.
    Directory directory(const Text& name);
    static std::vector<Text> names_in(const Directory& directory, bool with_directories)
    {
        return names_listed(directory, with_directories);
    }

    std::filesystem::path root_;
};
