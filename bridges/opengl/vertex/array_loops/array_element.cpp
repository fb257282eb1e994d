// The glArrayElement members: element i of each array of the layout, its
// address i times the array's effective stride past its pointer (worked out
// at the pointer's width), handed to the array's vector entry point through
// the table in force, the position last.
#include "context/context.h"
#include "vertex/array_loops/array_loops.h"

namespace gl_array_element
{

// Each exported function is one instantiation of Element, whose Source list names the arrays in
// the order they are issued. A Source value selects a row of kCalls, and Issue turns that row into
// an element address and a call. Nothing is kept between calls: the current arrays are read anew
// each time, and without a current context the call does nothing.
enum Source : uint32_t { kV2, kV3, kV4, kC4ub, kC3, kC4, kN3, kT2, kT4 };

struct Call {
    uint32_t array, slot;
};
// Indexed by Source, so the rows must stay in the enum's order: kC4ub is 3 and finds the Color4ubv
// row.
constexpr Call kCalls[] = {
    {kGlArrayVertex, kGlSlotVertex2fv},   {kGlArrayVertex, kGlSlotVertex3fv},  {kGlArrayVertex, kGlSlotVertex4fv},
    {kGlArrayColor, kGlSlotColor4ubv},    {kGlArrayColor, kGlSlotColor3fv},    {kGlArrayColor, kGlSlotColor4fv},
    {kGlArrayNormal, kGlSlotNormal3fv},   {kGlArrayTexCoord0, kGlSlotTexCoord2fv},
    {kGlArrayTexCoord0, kGlSlotTexCoord4fv},
};

template <Source S> inline void Issue(__GlContext *gc, int32_t i)
{
    const __GlArrayRecord &a = gc->arrays.current->arrays[kCalls[S].array];
    // Both factors are widened before multiplying: element 200,000,000 at stride 16 lies
    // 3,200,000,000 bytes in, too far for a 32-bit int.
    const uint8_t *element = a.pointer + intptr_t(i) * intptr_t(a.effectiveStride);
    reinterpret_cast<void(WINAPI *)(const void *)>(
        reinterpret_cast<void *>(__glCurrentDispatch(gc)[kCalls[S].slot]))(element);
}

// The comma fold runs left to right, so the position must be the last Source given.
template <Source... S> void WINAPI Element(int32_t i)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    (Issue<S>(gc, i), ...);
}

} // namespace gl_array_element

using namespace gl_array_element;

void WINAPI __glArrayElement_V2F(int32_t i)
{
    Element<kV2>(i);
}
void WINAPI __glArrayElement_V3F(int32_t i)
{
    Element<kV3>(i);
}
void WINAPI __glArrayElement_C4UB_V2F(int32_t i)
{
    Element<kC4ub, kV2>(i);
}
void WINAPI __glArrayElement_C4UB_V3F(int32_t i)
{
    Element<kC4ub, kV3>(i);
}
void WINAPI __glArrayElement_C3F_V3F(int32_t i)
{
    Element<kC3, kV3>(i);
}
void WINAPI __glArrayElement_N3F_V3F(int32_t i)
{
    Element<kN3, kV3>(i);
}
void WINAPI __glArrayElement_C4F_N3F_V3F(int32_t i)
{
    Element<kC4, kN3, kV3>(i);
}
void WINAPI __glArrayElement_T2F_V3F(int32_t i)
{
    Element<kT2, kV3>(i);
}
void WINAPI __glArrayElement_T4F_V4F(int32_t i)
{
    Element<kT4, kV4>(i);
}
void WINAPI __glArrayElement_T2F_C4UB_V3F(int32_t i)
{
    Element<kT2, kC4ub, kV3>(i);
}
void WINAPI __glArrayElement_T2F_C3F_V3F(int32_t i)
{
    Element<kT2, kC3, kV3>(i);
}
void WINAPI __glArrayElement_T2F_N3F_V3F(int32_t i)
{
    Element<kT2, kN3, kV3>(i);
}
void WINAPI __glArrayElement_T2F_C4F_N3F_V3F(int32_t i)
{
    Element<kT2, kC4, kN3, kV3>(i);
}
void WINAPI __glArrayElement_T4F_C4F_N3F_V4F(int32_t i)
{
    Element<kT4, kC4, kN3, kV4>(i);
}
