// Alpha-test folding: when the fragment alpha is the current colour's (fixed
// function throughout, colour not per vertex), the test has one outcome for
// the whole draw; it is evaluated here and the hardware test is switched off.
#include <algorithm>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"

using namespace gl;

namespace
{

constexpr uint32_t kPixelShaderAlphaBit = 0x2000;

float ClampUnit(float v)
{
    // NaN stays NaN: it compares unordered.
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

bool Folds(const __GlHwContext *hw, const __GlContext *gc)
{
    const __GlHwState &s = hw->state;
    // The colour from a constant and no lighting: one alpha for the draw.
    const __GlFfVsKey &key = hw->shaderState.ffVs.key;
    return s.kinds[kGlHwStageVertex] == kGlHwKindFixed && (key.key5 & kFfKey5ConstColour) &&
           !(key.key0 & kFfKey0Lighting) && s.kinds[kGlHwStagePixel] == kGlHwKindFixed &&
           !(hw->draw.pixelShaderFlags & kPixelShaderAlphaBit) && gc->enables.alphaTest;
}

} // namespace

bool __glHwAlphaPasses(uint32_t func, float alpha, float ref)
{
    switch (func) {
    case GL_NEVER:
        return false;
    case GL_LESS:
        return alpha < ref;
    case GL_EQUAL:
        return alpha == ref;
    case GL_LEQUAL:
        return alpha <= ref;
    case GL_GREATER:
        return alpha > ref;
    case GL_NOTEQUAL:
        return !(alpha == ref); // also when unordered
    case GL_GEQUAL:
        return alpha >= ref;
    default:
        return true; // GL_ALWAYS
    }
}

void __glHwFoldAlphaTest(__GlHwContext *hw, __GlContext *gc)
{
    __GlHwDrawState &d = hw->draw;
    const uint8_t wasFolded = d.alphaFolded;
    if (Folds(hw, gc)) {
        float alpha = gc->currentColor[3], ref = gc->fragment.alphaRef;
        if (gc->fragment.clampFragment == GL_TRUE) {
            alpha = ClampUnit(alpha);
            ref = ClampUnit(ref);
        }
        const uint8_t result = __glHwAlphaPasses(gc->fragment.alphaFunc, alpha, ref) ? 1 : 0;
        if (!d.alphaFolded || d.alphaResult != result)
            d.drawStateDirty |= 0x40;
        d.alphaFolded = 1;
        d.alphaResult = result;
    } else {
        d.alphaFolded = 0;
    }
    d.pixelAlphaTest = gc->enables.alphaTest && gc->fragment.alphaFunc != GL_ALWAYS && !d.alphaFolded;
    if (d.alphaFolded != wasFolded)
        d.rasterDirty |= 0x4000;
}
