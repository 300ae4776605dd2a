/*
 * Each test gets a fresh directory under the system's temporary directory, and it is removed with
 * everything in it when the fixture ends. Names written with "/" become paths below that root.
 * Files are written, read and dated through the standard library, while directory() opens through
 * the file layer. names_listed walks a DirectoryListing, fails the test on any listing error and
 * sorts the names.
 */
#include "scratch_files.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

ScratchFiles::ScratchFiles()
{
    std::random_device random;
    // create_directory returns false when the name already exists, so random suffixes are drawn
    // until a new directory is made and no two fixtures share a root.
    for (;;) {
        root_ = fs::temp_directory_path() / ("qex-files-" + std::to_string(random()));
        if (fs::create_directory(root_))
            break;
    }
}

ScratchFiles::~ScratchFiles()
{
    std::error_code ignored;
    // Errors are ignored so that teardown never throws.
    fs::remove_all(root_, ignored);
}

Text ScratchFiles::path(const Text& name) const
{
    // make_preferred turns "/" into the platform's separator, so "main/a" becomes main\a on
    // Windows.
    return (root_ / fs::path(name).make_preferred()).string();
}

void ScratchFiles::write(const Text& name, const std::string& content)
{
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << content;
}

std::string ScratchFiles::read(const Text& name) const
{
    std::ifstream file(path(name), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool ScratchFiles::exists(const Text& name) const
{
    std::error_code error;
    // symlink_status does not follow a link, so a link to a missing target still counts as
    // existing, while an error yields a status that reads as absent.
    return fs::exists(fs::symlink_status(path(name), error));
}

fs::file_time_type ScratchFiles::last_write(const Text& name) const
{
    return fs::last_write_time(path(name));
}

void ScratchFiles::set_last_write(const Text& name, fs::file_time_type when)
{
    fs::last_write_time(path(name), when);
}

Directory ScratchFiles::directory(const Text& name)
{
    // The directory is made first so that the file layer's open finds it.
    fs::create_directories(path(name));
    Result<Directory> opened = open_directory(path(name));
    EXPECT_TRUE(opened) << path(name) << ": " << opened.error().message();
    return std::move(*opened);
}

std::vector<Text> names_listed(const Directory& directory, bool with_directories)
{
    std::vector<Text> names;
    DirectoryListing listing(directory, with_directories);
    for (const Result<Text>& name : listing) {
        EXPECT_TRUE(name) << name.error().message();
        if (name)
            names.push_back(*name);
    }
    // The listing is asked again after a full pass, and begin must still equal end.
    EXPECT_TRUE(listing.begin() == listing.end());  // an exhausted listing stays so
    std::sort(names.begin(), names.end());
    return names;
}
