// One element of the enabled client arrays as tagged values (tag 0x400 +
// the attribute code the values stand for), in capture order: normal,
// colour, secondary colour, fog coordinate, texture units 0-7, edge flag,
// generic attributes 1-15, and the position last (generic attribute 0
// when enabled, else the vertex array). glArrayElement and the display
// lists' array draws issue them through the table in force.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "immediate/convert.h"
#include "vertex/arrays.h"

namespace
{

template <typename T> T CapRead(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One component by the array's type, normalised or not.
template <typename T> float CapConvert(const uint8_t *p, bool normalised)
{
    const T c = CapRead<T>(p);
    return normalised ? glconv::Normalised::Of(c) : glconv::Nearest::Of(c);
}

float CapComponent(const uint8_t *p, uint32_t type, bool normalised, bool *known)
{
    *known = true;
    switch (type) {
    case gl::GL_BYTE:
        return CapConvert<int8_t>(p, normalised);
    case gl::GL_UNSIGNED_BYTE:
        return CapConvert<uint8_t>(p, normalised);
    case gl::GL_SHORT:
        return CapConvert<int16_t>(p, normalised);
    case gl::GL_UNSIGNED_SHORT:
        return CapConvert<uint16_t>(p, normalised);
    case gl::GL_INT:
        return CapConvert<int32_t>(p, normalised);
    case gl::GL_UNSIGNED_INT:
        return CapConvert<uint32_t>(p, normalised);
    case gl::GL_FLOAT:
        return CapConvert<float>(p, false);
    case gl::GL_DOUBLE:
        return CapConvert<double>(p, false);
    default:
        *known = false;
        return 0.0f;
    }
}

struct Capture {
    __GlContext *gc;
    const __GlArrayState &s;
    int32_t element;
    float (*values)[4];
    uint32_t *tags;
    uint32_t n = 0;

    // The element's bytes of array a: from the client's memory, or read
    // from the buffer object's storage (zeros where the element lies
    // outside the buffer).
    bool Bytes(uint32_t a, uint8_t out[32], uint32_t *bytes)
    {
        const __GlArrayRecord &r = s.arrays[a];
        const uint32_t size = r.size >= 1 && r.size <= 4 ? uint32_t(r.size) : 4;
        // The edge flag is one byte; a type the arrays do not take reads
        // nothing.
        *bytes = a == kGlArrayEdgeFlag ? 1 : size * __glArrayTypeSize(r.type);
        std::memset(out, 0, 32);
        if (*bytes == 0 || *bytes > 32)
            return true;
        const uint64_t offset =
            uint64_t(uintptr_t(r.pointer)) + uint64_t(element) * uint64_t(r.effectiveStride);
        if (!(s.bufferMask >> a & 1)) {
            std::memcpy(out, r.pointer + size_t(element) * size_t(r.effectiveStride), *bytes);
            return true;
        }
        const __GlBufferObject *b = s.buffers[a];
        if (!b || b->size < 0 || offset + *bytes > uint64_t(b->size))
            return true;
        const __GlHwProc read = gc->hwProcs.slot[kGlHwGetBufferSubData];
        if (!read)
            return true;
        __GlBufferRange range = {uint32_t(offset), *bytes, out};
        read(gc, reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(&range), 0);
        return true;
    }

    float *Put(uint32_t code)
    {
        tags[n] = 0x400 + code;
        float *v = values[n++];
        v[0] = v[1] = v[2] = 0.0f;
        v[3] = 1.0f;
        return v;
    }

    // components values of array a converted into v; false for a type the
    // conversions do not take (its tag then carries zeros).
    void Floats(uint32_t a, float *v, uint32_t components)
    {
        const __GlArrayRecord &r = s.arrays[a];
        uint8_t bytes[32];
        uint32_t count;
        Bytes(a, bytes, &count);
        const uint32_t step = __glArrayTypeSize(r.type);
        for (uint32_t c = 0; c < components && step; c++) {
            bool known;
            const float f = CapComponent(bytes + c * step, r.type, r.normalized != 0, &known);
            if (!known)
                return;
            v[c] = f;
        }
    }

    bool On(uint32_t a) const { return (s.enabledMask >> a & 1) != 0; }

    void Run()
    {
        if (On(kGlArrayNormal) && s.arrays[kGlArrayNormal].size == 3)
            Floats(kGlArrayNormal, Put(6), 3);
        if (On(kGlArrayColor)) {
            const __GlArrayRecord &r = s.arrays[kGlArrayColor];
            if (r.type == gl::GL_BYTE || r.type == gl::GL_UNSIGNED_BYTE) {
                if (r.size == 3 || r.size == 4) {
                    uint8_t bytes[32];
                    uint32_t count;
                    Bytes(kGlArrayColor, bytes, &count);
                    uint8_t rgba[4] = {0, 0, 0, 255};
                    for (int32_t c = 0; c < r.size; c++)
                        rgba[c] = r.type == gl::GL_BYTE ? glconv::ColourByte(int8_t(bytes[c])) : bytes[c];
                    std::memcpy(Put(5), rgba, 4);
                }
            } else if (r.size == 3 || r.size == 4) {
                Floats(kGlArrayColor, Put(r.size == 3 ? 3 : 4), uint32_t(r.size));
            }
        }
        if (On(kGlArraySecondaryColor) && s.arrays[kGlArraySecondaryColor].size == 3)
            Floats(kGlArraySecondaryColor, Put(32), 3);
        if (On(kGlArrayFogCoord) && s.arrays[kGlArrayFogCoord].size == 1)
            Floats(kGlArrayFogCoord, Put(33), 1);
        for (uint32_t u = 0; u < 8; u++) {
            const uint32_t a = kGlArrayTexCoord0 + u;
            const int32_t size = s.arrays[a].size;
            if (!On(a) || size < 1 || size > 4)
                continue;
            const uint32_t code = size <= 2 ? 7 + u : size == 3 ? 15 + u : 23 + u;
            Floats(a, Put(code), uint32_t(size));
        }
        if (On(kGlArrayEdgeFlag)) {
            uint8_t bytes[32];
            uint32_t count;
            Bytes(kGlArrayEdgeFlag, bytes, &count);
            Put(31)[0] = float(bytes[0]);
        }
        for (uint32_t i = 1; i < 16; i++) {
            const uint32_t a = kGlArrayGeneric0 + i;
            const int32_t size = s.arrays[a].size;
            if (On(a) && size >= 1 && size <= 4)
                Floats(a, Put(34 + i), uint32_t(size));
        }
        const uint32_t position = On(kGlArrayGeneric0) ? kGlArrayGeneric0 : kGlArrayVertex;
        const int32_t size = s.arrays[position].size;
        if (!On(position) || size < 1 || size > 4 || (position == kGlArrayVertex && size < 2))
            return;
        Floats(position, Put(size <= 2 ? 0 : uint32_t(size) - 2), uint32_t(size));
    }
};

} // namespace

bool __glEnabledArrayBufferMapped(const __GlContext *gc)
{
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    for (uint32_t a = 0; a < kGlArrays; a++)
        if ((s.enabledMask >> a & 1) && (s.bufferMask >> a & 1) && s.buffers[a] && s.buffers[a]->mapped)
            return true;
    return false;
}

uint32_t __glCaptureArrayElement(__GlContext *gc, int32_t i, float (*values)[4], uint32_t *tags,
                                 uint32_t *count)
{
    *count = 0;
    // A mapped buffer cannot be read by the draw.
    if (__glEnabledArrayBufferMapped(gc))
        return gl::GL_INVALID_OPERATION;
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    if (i < 0)
        return 0;
    Capture c{gc, s, i, values, tags};
    c.Run();
    *count = c.n;
    return 0;
}
