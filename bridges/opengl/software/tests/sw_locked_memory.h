#pragma once
// The memory a software-device scene or benchmark draws into: the colour and
// depth surfaces the back end's lock slots hand out (standing for the
// adapter's surfaces), and the drawable's allocator over the C heap.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/surfaces.h"

namespace gl_sw_locked_memory
{

struct Surfaces {
    std::vector<uint8_t> color, depth;
    uint32_t colorPitch = 0, depthPitch = 0;
};
inline Surfaces &Memory()
{
    static Surfaces s;
    return s;
}

inline uintptr_t Lock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t result)
{
    auto *out = reinterpret_cast<__GlHwBufferLockResult *>(result);
    Surfaces &m = Memory();
    if (buffer == gl::GL_COLOR)
        *out = {m.color.data(), m.colorPitch};
    else if (buffer == gl::GL_DEPTH)
        *out = {m.depth.data(), m.depthPitch};
    else
        return 0;
    return 1;
}
inline uintptr_t Unlock(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}
inline void *Allocate(uint32_t bytes)
{
    return std::calloc(1, bytes);
}
inline void *AllocateArray(uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}

} // namespace gl_sw_locked_memory
