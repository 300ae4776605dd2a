// The lock file on Windows: opened through its directory's handle, locked
// with the byte-range locks of LockFileEx.
#include "merge/platform/locking_file.h"

#include "merge/platform/platform_objects.h"

#include "merge/platform/nt_calls.h"
#include "merge/platform/win32_directory.h"
#include "merge/platform/win32_handle.h"

struct LockingFile::Handle {
    UniqueFileHandle file;
};


// Every opening shares deletion, so that the run that clears the directory
// can remove the file while it still holds its locks.
using win32::shared_with_all;

namespace {

bool same_open_file(HANDLE a, HANDLE b)
{
    const Result<BY_HANDLE_FILE_INFORMATION> first = file_information(a);
    const Result<BY_HANDLE_FILE_INFORMATION> second = file_information(b);
    return first && second && same_file(*first, *second);
}

}  // namespace

Status LockingFile::open(const Directory& directory, const Text& name)
{
    // An existing file is opened, an absent one made only as new: making it
    // through a link left dangling (which Wine shows as nothing at all) would
    // create the file the link names, wherever that is.
    const auto opened = [&](ULONG disposition, UniqueFileHandle& file) {
        return open_entry(directory, name, GENERIC_READ | GENERIC_WRITE, shared_with_all, disposition,
                          FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file);
    };
    UniqueFileHandle file;
    Status status = opened(FILE_OPEN, file);
    if (!status && found_no_entry(status.error()))
        status = opened(FILE_CREATE, file);
    if (!status && (status.error() == system_error(ERROR_ALREADY_EXISTS) ||
                    status.error() == system_error(ERROR_FILE_EXISTS)))
        status = opened(FILE_OPEN, file);  // made by another run meanwhile
    if (!status)
        return status;
    const Result<BY_HANDLE_FILE_INFORMATION> info = file_information(file.get());
    if (!info)
        return info.error();
    // A lock file that leads elsewhere (a link, which Wine may show unmarked) is never locked.
    if ((info->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        !is_entry_itself(file.get(), directory, name))
        return system_error(link_refused);
    handle_ = make_platform<Handle>(Handle{std::move(file)});
    return {};
}

Status LockingFile::try_lock(uint32_t offset, LockMode mode, uint32_t length)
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
    UniqueFileHandle named;
    return open_entry(directory, name, FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                      named) &&
           same_open_file(handle_->file.get(), named.get());
}

void LockingFile::remove_and_close(const Directory& directory, const Text& name)
{
    // Only the file this run holds goes, through its own handle (opened
    // with delete sharing, and now asked for DELETE access).
    UniqueFileHandle named;
    if (open_entry(directory, name, DELETE | FILE_READ_ATTRIBUTES, shared_with_all, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, named) &&
        same_open_file(handle_->file.get(), named.get()))
        nt_delete(named.get());
    handle_.reset();
}

void LockingFile::close()
{
    handle_.reset();
}

QEX_DELETED_HERE(LockingFile::Handle)
