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
#include "software/device.h"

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

// A double-buffered side x side 8888 drawable with a 24-bit depth buffer over
// the heap, its surfaces the memory above: colour rows colorPitch bytes apart
// and cleared, depth rows depthPitch bytes apart and every byte depthFill.
inline void Setup8888(__GlDrawable &drawable, int side, uint32_t colorPitch, uint32_t depthPitch, uint8_t depthFill)
{
    drawable.allocate = Allocate;
    drawable.allocateArray = AllocateArray;
    drawable.free = std::free;
    uint32_t *w = drawable.config.words;
    w[kGlSwCfgDouble] = 1;
    w[kGlSwCfgDepth] = 1;
    const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    for (int i = 0; i < 4; i++)
        w[kGlSwCfgRedMask + i] = masks[i];
    w[kGlSwCfgColorBits] = 32;
    w[kGlSwCfgDepthBits] = 24;
    for (uint32_t b : {0u, 2u, 8u, 9u, 12u}) {
        drawable.buffers[b].width = drawable.buffers[b].height = side;
        drawable.buffers[b].elementBits = 32;
        drawable.buffers[b].bytesPerElement = 4;
    }
    Surfaces &memory = Memory();
    memory.colorPitch = colorPitch;
    memory.depthPitch = depthPitch;
    memory.color.assign(colorPitch * uint32_t(side), 0);
    memory.depth.assign(depthPitch * uint32_t(side), depthFill);
}

} // namespace gl_sw_locked_memory
