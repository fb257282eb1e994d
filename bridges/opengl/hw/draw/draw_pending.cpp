// Stand-ins for the draw-packet emitters and the draw-state register
// emission, which the register-translation side of the back end provides.
// Each entry of these tables is its own routine so that the choice of an
// entry is observable; each logs once that the packet is not written yet.
#include <utility>

#include "hw/draw/draw.h"
#include "os/os.h"
#include "wgl/wgl.h"

namespace
{

template <uint32_t Variant, uint32_t Row, uint32_t Mode>
uintptr_t PendingEmitter(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    static bool logged;
    if (!logged) {
        logged = true;
        __wglNotBuilt("__glHwEmitPrims");
    }
    return 0;
}

template <uint32_t Variant, uint32_t Row, size_t... M>
void FillPendingRow(__GlHwProc *row, std::index_sequence<M...>)
{
    ((row[M] = PendingEmitter<Variant, Row, uint32_t(M)>), ...);
}

template <uint32_t Variant> __GlHwRenderProcTables MakePendingTables()
{
    __GlHwRenderProcTables t{};
    FillPendingRow<Variant, 0>(t.a[0], std::make_index_sequence<kGlHwRenderModes>());
    FillPendingRow<Variant, 1>(t.a[1], std::make_index_sequence<kGlHwRenderModes>());
    FillPendingRow<Variant, 2>(t.a[2], std::make_index_sequence<kGlHwRenderModes>());
    FillPendingRow<Variant, 3>(t.a[3], std::make_index_sequence<kGlHwRenderModes>());
    // Rows 2 and 3 differ from 0 and 1 only where edge flags are honoured;
    // the variants differ only in the GL_TRIANGLES and GL_TRIANGLE_FAN entries.
    for (uint32_t mode = 0; mode < kGlHwRenderModes; mode++) {
        const bool edges = mode == 4 || mode == 7 || mode == 9;
        if (!edges) {
            t.a[2][mode] = t.a[0][mode];
            t.a[3][mode] = t.a[1][mode];
        }
    }
    t.b[0] = t.b[4] = PendingEmitter<Variant, 4, 7>;
    t.b[2] = t.b[6] = PendingEmitter<Variant, 5, 7>;
    t.b[1] = t.b[3] = t.b[5] = t.b[7] = nullptr; // never used
    return t;
}

const __GlHwRenderProcTables kPendingChip12 = MakePendingTables<0>();
const __GlHwRenderProcTables kPendingLater = [] {
    __GlHwRenderProcTables t = kPendingChip12;
    const __GlHwRenderProcTables other = MakePendingTables<1>();
    for (uint32_t row = 0; row < kGlHwRenderRows; row++)
        for (uint32_t mode : {4u, 6u})
            t.a[row][mode] = other.a[row][mode];
    return t;
}();

} // namespace

const __GlHwRenderProcTables *__glHwRenderProcTablesOf(uint32_t chip)
{
    switch (chip) {
    case 12:
        return &kPendingChip12;
    case 13:
    case 14:
    case 16:
        return &kPendingLater;
    default:
        return nullptr;
    }
}

void __glHwValidateDrawState(__GlContext *, __GlHwContext *)
{
    WGL_NOT_BUILT("__glHwValidateDrawState");
}

const void *__glHwCreatePassThroughGs(__GlHwContext *, uint32_t)
{
    WGL_NOT_BUILT("__glHwCreatePassThroughGs");
    return nullptr;
}
