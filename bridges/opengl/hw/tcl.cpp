// The fixed-function transform constants (tcl.h).
#include "hw/tcl.h"

#include <cstring>

#include "context/context.h"

void __glHwInitTclState(__GlHwTclState *tcl)
{
    std::memset(tcl, 0, sizeof *tcl);
    const float vector[4] = {0.0f, 0.5f, 1.0f, -1.0f};
    __glHwSetTclConstant(tcl, kGlTclConstantVector, vector);
    for (uint32_t &word : tcl->dirty)
        word = 0xFFFFFFFFu;
}

void __glHwSetTclConstant(__GlHwTclState *tcl, uint32_t c, const float v[4])
{
    if (c >= kGlTclRegisters)
        return;
    std::memcpy(tcl->constants[c], v, sizeof tcl->constants[c]);
    tcl->dirty[c / 16] |= 1u << (c % 16);
}

namespace
{

// Row r of a GL matrix (its elements are stored column by column).
void MatrixRow(const float m[16], uint32_t r, float out[4])
{
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = m[4 * c + r];
}

} // namespace

void __glHwSetModelviewConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const __GlMatrixEntry *top = gc->transform.modelview.top;
    if (!top)
        return;
    float row[4];
    for (uint32_t r = 0; r < 4; ++r) {
        MatrixRow(top->matrix.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclModelview + r, row);
        MatrixRow(top->combined.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclModelviewProjection + r, row);
    }
    tcl->derived &= ~1u;
}

void __glHwSetFogConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const __GlFogState &fog = gc->fog;
    const float range = fog.end - fog.start;
    float v[4];
    v[0] = static_cast<float>(static_cast<double>(fog.density) * 1.4426950216293335);
    v[2] = fog.density;
    if (range == 0.0f) {
        v[1] = 1.0f;
        v[3] = 0.0f;
    } else {
        v[1] = fog.end / range;
        v[3] = 1.0f / range;
    }
    __glHwSetTclConstant(tcl, kGlTclFog, v);
}

void __glHwCopyTclGroup(const __GlHwTclState *tcl, uint32_t group, float out[64])
{
    if (group >= kGlTclRegisters / 16) {
        std::memset(out, 0, 64 * sizeof(float));
        return;
    }
    std::memcpy(out, tcl->constants[16 * group], 64 * sizeof(float));
}
