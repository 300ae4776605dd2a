// The file-system operations on the ANSI calls of kernel32.
#include "merge/file_ops.h"

#include "merge/win32_handle.h"

#include <algorithm>

struct ListingCursor::Search {
    UniqueFindHandle handle;
};

ListingCursor::ListingCursor() noexcept = default;
ListingCursor::~ListingCursor() = default;
ListingCursor::ListingCursor(ListingCursor&&) noexcept = default;
ListingCursor& ListingCursor::operator=(ListingCursor&&) noexcept = default;

bool file_exists(const Text& path)
{
    WIN32_FIND_DATAA found;
    return static_cast<bool>(UniqueFindHandle{FindFirstFileA(path.c_str(), &found)});
}

namespace {

bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Text next_name(const Text& pattern, ListingCursor& cursor, bool with_directories)
{
    const auto skipped = [with_directories](const WIN32_FIND_DATAA& entry) {
        return with_directories ? is_dot_entry(entry.cFileName)
                                : (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    WIN32_FIND_DATAA found;
    if (!pattern.empty()) {
        cursor.search_.reset();
        UniqueFindHandle handle{FindFirstFileA(pattern.c_str(), &found)};
        if (!handle)
            return {};
        cursor.search_ = std::make_unique<ListingCursor::Search>(ListingCursor::Search{std::move(handle)});
    } else {
        if (!cursor.search_)
            return {};
        if (!FindNextFileA(cursor.search_->handle.get(), &found)) {
            cursor.search_.reset();
            return {};
        }
    }
    while (skipped(found)) {
        if (!FindNextFileA(cursor.search_->handle.get(), &found)) {
            cursor.search_.reset();
            return {};
        }
    }
    return found.cFileName;
}

Text next_file_name(const Text& pattern, ListingCursor& cursor)
{
    return next_name(pattern, cursor, false);
}

Text next_entry_name(const Text& pattern, ListingCursor& cursor)
{
    return next_name(pattern, cursor, true);
}

void close_listing(ListingCursor& cursor)
{
    cursor.search_.reset();
}

bool make_directory(const Text& path)
{
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool remove_directory(const Text& path)
{
    return RemoveDirectoryA(path.c_str()) != FALSE;
}

namespace {

constexpr DWORD carried_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

UniqueFileHandle create_temporary(const Text& path, DWORD attributes)
{
    const auto create = [&] {
        return UniqueFileHandle{CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    };
    UniqueFileHandle file = create();
    if (!file) {
        // A leftover of a run that was killed may carry marks that refuse the overwrite.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
        file = create();
    }
    return file;
}

// Writes everything the source holds to a new file at `path`, with the
// source's last-write time and attributes. True only when every byte of the
// source arrived: a read or write that fails part-way, or a source that ends
// early, is a failure (Wine's own CopyFileA reports success after a failed read).
bool write_whole_copy(HANDLE source, const BY_HANDLE_FILE_INFORMATION& source_info, const Text& path)
{
    const DWORD attributes = source_info.dwFileAttributes & carried_attributes;
    UniqueFileHandle target = create_temporary(path, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (!target)
        return false;

    const ULONGLONG expected =
        (static_cast<ULONGLONG>(source_info.nFileSizeHigh) << 32) | source_info.nFileSizeLow;
    const DWORD buffer_size = static_cast<DWORD>(std::clamp<ULONGLONG>(expected + 1, 4096, 1 << 20));
    const auto buffer = std::make_unique<char[]>(buffer_size);

    ULONGLONG written_total = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, buffer.get(), buffer_size, &read, nullptr))
            return false;
        if (read == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(target.get(), buffer.get(), read, &written, nullptr) || written != read)
            return false;
        written_total += written;
    }
    if (written_total != expected)
        return false;
    return SetFileTime(target.get(), nullptr, nullptr, &source_info.ftLastWriteTime) != FALSE;
}

// Whether a copy may overwrite this existing destination. Windows refuses a
// read-only one, and a hidden or system one unless the source carries the same
// marks; the merge forces nothing.
bool may_overwrite(const Text& destination, DWORD source_attributes)
{
    const DWORD attributes = GetFileAttributesA(destination.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return false;
    const DWORD guarded = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return (source_attributes & guarded) == guarded;
}

// Moves the finished temporary file to its real name. The name is first taken
// without replacing, which tells whether it was free.
CopyResult move_into_place(const Text& temporary, const Text& destination, DWORD source_attributes, bool replace)
{
    if (MoveFileExA(temporary.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH))
        return CopyResult::copied;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
        return CopyResult::failed;
    if (!replace)
        return CopyResult::destination_exists;
    const bool replaced = may_overwrite(destination, source_attributes) &&
                          MoveFileExA(temporary.c_str(), destination.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return replaced ? CopyResult::copied : CopyResult::failed;
}

void remove_temporary(const Text& path)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

}  // namespace

CopyResult copy_file_by_way_of(const Text& source, const Text& temporary, const Text& destination, bool replace)
{
    BY_HANDLE_FILE_INFORMATION source_info;
    {
        UniqueFileHandle input{CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
        if (!input || !GetFileInformationByHandle(input.get(), &source_info))
            return CopyResult::failed;
        if (!write_whole_copy(input.get(), source_info, temporary)) {
            remove_temporary(temporary);
            return CopyResult::failed;
        }
    }
    const CopyResult result = move_into_place(temporary, destination, source_info.dwFileAttributes, replace);
    if (result != CopyResult::copied)
        remove_temporary(temporary);
    return result;
}
