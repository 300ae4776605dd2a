// For a platform's own files: each object that file_ops.h declares and a
// platform completes is deleted in the file that completes it, by an
// explicit specialization declared beside the object (no file where the
// object is incomplete can make a deleter of its own).
#pragma once

#include "merge/platform/file_ops.h"

#include <utility>

// Defines the deleter of `Object`, in the file where it is complete.
#define QEX_DELETED_HERE(Object)                                                    \
    template <>                                                                     \
    void PlatformDelete<Object>::operator()(Object* object) const noexcept          \
    {                                                                               \
        delete object;                                                              \
    }

// A platform object made with its constructor's arguments.
template <typename Object, typename... Arguments>
PlatformPointer<Object> make_platform(Arguments&&... arguments)
{
    return PlatformPointer<Object>(new Object(std::forward<Arguments>(arguments)...));
}
