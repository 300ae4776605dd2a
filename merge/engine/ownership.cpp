/*
 * Works out the owner, group and permission bits that a copy or a new file in the main directory
 * carries; the mask with 0777 drops set-user-ID, set-group-ID and sticky bits.
 */
#include "merge/engine/ownership.h"

CopyFitting taking_after(const FileOwnership& file)
{
    return CopyFitting{file.owner, file.group, file.permissions & 0777};
}

Result<std::optional<CopyFitting>> new_file_fitting(const Directory& directory)
{
    if (!platform_facts().gives_files_away)
        return std::optional<CopyFitting>{};
    const Result<FileOwnership> owner = ownership_of(directory);
    if (!owner)
        return owner.error();
    return std::optional<CopyFitting>{CopyFitting{owner->owner, owner->group, std::nullopt}};
}
