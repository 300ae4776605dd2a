// The lock file on the ANSI calls of kernel32: byte-range locks of LockFileEx.
#include "merge/platform/locking_file.h"

#include "merge/platform/win32_directory.h"
#include "merge/platform/win32_handle.h"

struct LockingFile::Handle {
    UniqueFileHandle file;
};

LockingFile::LockingFile() noexcept = default;
LockingFile::~LockingFile() = default;
LockingFile::LockingFile(LockingFile&&) noexcept = default;
LockingFile& LockingFile::operator=(LockingFile&&) noexcept = default;

namespace {

// Every opening shares deletion, so that the run that clears the directory
// can remove the file while it still holds its locks.
constexpr DWORD shared_with_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

Status LockingFile::open(const Directory& directory, const Text& name)
{
    // An existing file is opened, an absent one made only as new: making it
    // through a link left dangling (which Wine shows as nothing at all) would
    // create the file the link names, wherever that is.
    const Text path = entry_path(directory, name);
    const auto opened = [&](DWORD disposition) {
        return UniqueFileHandle{CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, shared_with_all, nullptr,
                                            disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr)};
    };
    UniqueFileHandle file = opened(OPEN_EXISTING);
    if (!file && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
        file = opened(CREATE_NEW);
    if (!file && GetLastError() == ERROR_FILE_EXISTS)
        file = opened(OPEN_EXISTING);  // made by another run meanwhile
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return system_error_now();
    // A lock file that leads elsewhere (a link, which Wine may show unmarked) is never locked.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        !is_entry_itself(file.get(), directory, name))
        return system_error(link_refused);
    handle_ = std::make_unique<Handle>(Handle{std::move(file)});
    return {};
}

Status LockingFile::try_lock(uint32_t offset, uint32_t length, LockMode mode)
{
    OVERLAPPED at{};
    at.Offset = offset;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (LockFileEx(handle_->file.get(), flags, 0, length, 0, &at))
        return {};
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    return system_error_now();
}

void LockingFile::unlock(uint32_t offset, uint32_t length)
{
    UnlockFile(handle_->file.get(), offset, 0, length, 0);
}

bool LockingFile::is_at(const Directory& directory, const Text& name) const
{
    const UniqueFileHandle named{CreateFileA(entry_path(directory, name).c_str(), 0, shared_with_all, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    return named && same_file(handle_->file.get(), named.get());
}

void LockingFile::remove_and_close(const Directory& directory, const Text& name)
{
    DeleteFileA(entry_path(directory, name).c_str());
    handle_.reset();
}

void LockingFile::close()
{
    handle_.reset();
}
