// The choice of the array draw loops by the whole effective mask of the
// array state and the arrays' types and sizes. glArrayElement takes the
// member of its layout; glDrawArrays and glDrawElements keep the generic
// loops: the forwarders would pass their calls on to them unchanged, and
// the builders and comparers serve only a context that records its batches
// for the vertex cache, which keeps the generic loops here. Arrays taken
// from buffer objects (their pointers offsets) keep every generic loop.
#include "context/context.h"
#include "context/gl_enums.h"
#include "vertex/array_loops/array_loops.h"

namespace gl_array_picker
{

enum : uint32_t {
    kMaskV = 1u << kGlArrayVertex,
    kMaskN = 1u << kGlArrayNormal,
    kMaskC = 1u << kGlArrayColor,
    kMaskT = 1u << kGlArrayTexCoord0,
};

struct Layout {
    const __GlArrayState &s;
    bool Is(uint32_t index, uint32_t type, int32_t size = 0) const
    {
        const __GlArrayRecord &a = s.arrays[index];
        return a.type == type && (size == 0 || a.size == size);
    }
    bool V(int32_t size = 0) const { return Is(kGlArrayVertex, gl::GL_FLOAT, size); }
    bool N3() const { return Is(kGlArrayNormal, gl::GL_FLOAT, 3); }
    bool Cf(int32_t size) const { return Is(kGlArrayColor, gl::GL_FLOAT, size); }
    bool Cub4() const { return Is(kGlArrayColor, gl::GL_UNSIGNED_BYTE, 4); }
    bool T(int32_t size = 0) const { return Is(kGlArrayTexCoord0, gl::GL_FLOAT, size); }
};

using Element = void(WINAPI *)(int32_t);

// The member for the layout, null for the generic loop.
Element ElementLoop(const Layout &l, uint32_t mask)
{
    switch (mask) {
    case kMaskV:
        return l.V(2) ? __glArrayElement_V2F : l.V(3) ? __glArrayElement_V3F : nullptr;
    case kMaskV | kMaskN:
        return l.V(3) && l.N3() ? __glArrayElement_N3F_V3F : nullptr;
    case kMaskV | kMaskC:
        if (l.V() && l.Cub4())
            return l.V(2) ? __glArrayElement_C4UB_V2F : l.V(3) ? __glArrayElement_C4UB_V3F : nullptr;
        return l.V(3) && l.Cf(3) ? __glArrayElement_C3F_V3F : nullptr;
    case kMaskV | kMaskN | kMaskC:
        return l.V(3) && l.Cf(4) && l.N3() ? __glArrayElement_C4F_N3F_V3F : nullptr;
    case kMaskV | kMaskT:
        if (!l.V() || !l.T())
            return nullptr;
        return l.V(3) && l.T(2) ? __glArrayElement_T2F_V3F : l.V(4) && l.T(4) ? __glArrayElement_T4F_V4F : nullptr;
    case kMaskV | kMaskN | kMaskT:
        return l.V(3) && l.T(2) && l.N3() ? __glArrayElement_T2F_N3F_V3F : nullptr;
    case kMaskV | kMaskC | kMaskT:
        if (!l.V(3) || !l.T(2))
            return nullptr;
        return l.Cub4() ? __glArrayElement_T2F_C4UB_V3F : l.Cf(3) ? __glArrayElement_T2F_C3F_V3F : nullptr;
    case kMaskV | kMaskN | kMaskC | kMaskT:
        if (!l.Cf(4) || !l.N3() || !l.V())
            return nullptr;
        return l.V(3) && l.T(2)   ? __glArrayElement_T2F_C4F_N3F_V3F
               : l.V(4) && l.T(4) ? __glArrayElement_T4F_C4F_N3F_V4F
                                  : nullptr;
    default:
        return nullptr;
    }
}

} // namespace gl_array_picker

void __glPickSpecialisedArrayLoops(__GlContext *gc)
{
    using namespace gl_array_picker;
    if (!gc->arrays.current)
        return;
    const __GlArrayState &s = *gc->arrays.current;
    const uint32_t mask = s.effectiveMask;
    if (s.bufferMask & mask)
        return;
    if (const Element element = ElementLoop(Layout{s}, mask))
        gc->arrays.loops[kGlLoopArrayElement] = reinterpret_cast<void *>(element);
}
