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

Text next_file_name(const Text& pattern, ListingCursor& cursor)
{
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
    while (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!FindNextFileA(cursor.search_->handle.get(), &found)) {
            cursor.search_.reset();
            return {};
        }
    }
    return found.cFileName;
}

void close_listing(ListingCursor& cursor)
{
    cursor.search_.reset();
}

namespace {

constexpr DWORD carried_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Writes everything the source holds to a new file at `path`, with the
// source's last-write time. True only when every byte of the source arrived:
// a read or write that fails part-way, or a source that ends early, is a
// failure (Wine's own CopyFileA reports success after a failed read).
bool write_whole_copy(HANDLE source, const BY_HANDLE_FILE_INFORMATION& source_info, const Text& path)
{
    UniqueFileHandle target{CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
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

// Moves the finished temporary file to its real name. A new name is taken
// without replacing, so a name that appeared meanwhile is checked first.
bool move_into_place(const Text& temporary, const Text& destination, DWORD source_attributes)
{
    if (MoveFileExA(temporary.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
        return false;
    return may_overwrite(destination, source_attributes) &&
           MoveFileExA(temporary.c_str(), destination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

bool copy_file(const Text& source, const Text& destination)
{
    BY_HANDLE_FILE_INFORMATION source_info;
    const Text temporary = temporary_copy_path(destination);
    {
        UniqueFileHandle input{CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
        if (!input || !GetFileInformationByHandle(input.get(), &source_info))
            return false;
        if (!write_whole_copy(input.get(), source_info, temporary)) {
            DeleteFileA(temporary.c_str());
            return false;
        }
    }

    const DWORD attributes = source_info.dwFileAttributes & carried_attributes;
    if (!SetFileAttributesA(temporary.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL) ||
        !move_into_place(temporary, destination, source_info.dwFileAttributes)) {
        SetFileAttributesA(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}
