// For a platform's own files: what it defines of the objects that
// file_ops.h declares is deleted here, where each is complete.
#pragma once

#include "merge/platform/file_ops.h"

template <typename Object>
void PlatformDelete<Object>::operator()(Object* object) const noexcept
{
    delete object;
}

// Instantiated once, in the file that completes the objects.
#define QEX_PLATFORM_OBJECTS                                                      \
    template struct PlatformDelete<Directory::Handle>;                            \
    template struct PlatformDelete<DirectoryListing::Search>;                     \
    template struct PlatformDelete<StagedCopy::File>;                             \
    template struct PlatformDelete<AppendOnlyFile::Handle>

// A platform object made with its constructor's arguments.
template <typename Object, typename... Arguments>
PlatformPointer<Object> make_platform(Arguments&&... arguments)
{
    return PlatformPointer<Object>(new Object(std::forward<Arguments>(arguments)...));
}
