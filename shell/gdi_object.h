// The owner of the GDI objects the window creates (its brush), each deleted
// when its owner goes.
#pragma once

#include "merge/platform/win32_handle.h"

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle invalid() noexcept { return nullptr; }
    static void close(Handle handle) noexcept { DeleteObject(handle); }
};

using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
