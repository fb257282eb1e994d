// The software state validation: the enables word and the derived values
// from GL state, the re-selection of the device's procedures, the texture
// units' samplers, the depth procedure and the front colour buffer's
// alpha-test table; every software dirty word is clear afterwards.
#include <cstring>

#include "context/gl_enums.h"
#include "software/convert.h"
#include "software/procs.h"
#include "software/span.h"
#include "software/texture/sampling.h"

namespace
{

inline float SwClamp01(float v, bool clamp)
{
    if (!clamp)
        return v;
    // The test is written as v > 0 so that NaN, which fails it, comes out as 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The enables word from GL state (the bounds-check bit is kept).
uint32_t SwDeriveEnables(__GlContext *gc, uint32_t previous)
{
    const __GlEnableState &en = gc->enables;
    const __GlDrawable *drawable = gc->drawDrawable;
    // All bits but the bounds check start from zero, so a feature switched off since the last
    // validation drops out without being cleared by name.
    uint32_t e = previous & kGlSwBoundsCheck;
    // This reads the clip box, so __glComputeClipBox has to run before the enables are derived.
    if (!__glSwViewportInsideClipBox(gc))
        e |= kGlSwClipToBox;
    // 0x20000 is the bit __glSwRenderTriangle tests: with it each vertex takes its own face
    // colour, without it the provoking vertex's colour is copied to all three.
    if (gc->lighting.shadeModel == gl::GL_SMOOTH)
        e |= 0x2 | 0x20000;
    // The depth bit needs both the GL enable and a depth buffer in the drawable, so a set bit
    // means the buffer was there at validation. Stencil follows the same rule below.
    if (en.depthTest && drawable && drawable->swBuffers[kGlBufferDepth])
        e |= kGlSwDepthTest | 0x4000;
    if (en.enabledTextureUnits & 0xFF)
        e |= 0x8 | 0x2000000;
    if (en.polygonStipple)
        e |= 0x10;
    if (en.stencilTest && drawable && drawable->swBuffers[kGlBufferStencil])
        e |= kGlSwStencilTest;
    if (en.dither)
        e |= kGlSwDither;
    if (en.logicOpEnabled)
        e |= kGlSwLogicOp;
    if (en.blendEnable[0])
        e |= kGlSwBlend;
    if (en.alphaTest)
        e |= kGlSwAlphaTest;
    if (gc->lighting.twoSide)
        e |= 0x400;
    const uint8_t *mask = gc->fragment.colorMask;
    const bool alphaBits = gc->config.words[kGlSwCfgAlphaMask] != 0;
    // A masked alpha channel counts only if the configuration stores alpha: a mask of {1, 1, 1, 0}
    // without alpha bits leaves colour masking off.
    if (!mask[0] || !mask[1] || !mask[2] || (!mask[3] && alphaBits))
        e |= kGlSwColorMasking;
    if (en.fog)
        e |= kGlSwFog;
    // A pattern of 0xFFFF draws each pixel of the line, so it is treated as no stipple. The upper
    // bits of the stored word are ignored.
    if (en.lineStippleEffective && (gc->lineStipplePattern & 0xFFFF) != 0xFFFF)
        e |= 0x8000;
    if (en.cullFace)
        e |= 0x10000;
    if (gc->lighting.colorControl == gl::GL_SEPARATE_SPECULAR_COLOR)
        e |= 0x200000;
    return e;
}

} // namespace

bool __glSwViewportInsideClipBox(__GlContext *gc)
{
    const int32_t *box = gc->raster.clipBox;
    const __GlViewport &v = gc->viewport;
    // The box holds its lower corner and an exclusive upper corner, so a viewport from 0 with
    // width 640 fits a box ending at 640. The sums are made in 64 bits because x = 2147483000 with
    // width 1000 would overflow 32.
    return box[0] <= v.x && box[1] <= v.y && int64_t(v.x) + v.width <= box[2] && int64_t(v.y) + v.height <= box[3];
}

void __glSwUpdateColorClamp(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const uint32_t setting = gc->fragment.clampFragment;
    // GL_FIXED_ONLY clamps unless the colour buffer is floating point; any other setting is a
    // plain on or off. The fog and environment colours below depend on the result, so it is set
    // first.
    device->clampColors = setting == gl::GL_FIXED_ONLY ? !device->floatColorBuffer : setting != 0;
    for (int i = 0; i < 4; i++)
        device->fogColor[i] = SwClamp01(gc->fog.color[i], device->clampColors);
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++)
        for (int i = 0; i < 4; i++)
            device->texUnits[u].envColor[i] = SwClamp01(gc->texture.units[u].env.color[i], device->clampColors);
}

void __glSwPickDepthTest(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwBuffer *depth = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferDepth] : nullptr;
    if (!depth)
        return;
    // The index combines the compare function, whether depth is written and the buffer's bit
    // depth; the mask keeps it within 0 to 31. The buffer's own hook and the span table share this
    // one index, so the two choices agree.
    const uint32_t index = __glSwDepthIndex(gc->fragment.depthFunc, gc->fragment.depthWriteMask != 0,
                                            depth->elementBits) & 31;
    if (depth->pickDepthProc)
        depth->pickDepthProc(gc, depth, index);
    device->depthTestSpan = depthElementProcs[index];
}

void __glSwPickTexSamplers(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    device->textureUnits = 0;
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
        // Cleared before the tests below, so a unit that is disabled or has no texture does not
        // keep the sampler of an earlier state.
        device->textureProcs[u] = nullptr;
        if (!(gc->enables.enabledTextureUnits >> u & 1))
            continue;
        __GlTextureObject *texture = gc->texture.boundTextures[u][kGlTexKinds];
        if (!texture)
            continue;
        const uint32_t target = gc->enables.effectiveTarget[u];
        // Any target other than 1D and 3D is sampled as two-dimensional.
        const uint32_t dimensions = target == kGlTarget1D ? 1 : target == kGlTarget3D ? 3 : 2;
        const __GlTexUnit &unit = gc->texture.units[u];
        // The environment colour as the validation clamped it.
        float envColor[4];
        for (int i = 0; i < 4; i++)
            envColor[i] = SwClamp01(unit.env.color[i], device->clampColors);
        __glSwPickTextureUnit(gc, u, texture, dimensions, unit.env.mode, envColor, unit.lodBias, &unit.env);
    }
}

// The order matters. The clip box feeds the enables word, the colour clamp decides how the alpha
// reference and blend colour are stored, and the alpha-test table is built from that stored
// reference. A context without a software device returns at once, its dirty words untouched.
void __glSwValidate(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    __glComputeClipBox(gc);
    device->enables = SwDeriveEnables(gc, device->enables);
    __glSwUpdateColorClamp(gc);
    const float ref = gc->fragment.alphaRef;
    device->alphaRef = SwClamp01(ref, device->clampColors);
    for (int i = 0; i < 4; i++)
        device->blendColor[i] = SwClamp01(gc->fragment.blendColor[i], device->clampColors);
    device->separateSpecular = gc->lighting.colorControl == gl::GL_SEPARATE_SPECULAR_COLOR;
    // Every procedure is chosen again from the new state.
    __glSwSelectDrawBuffer(gc);
    __glSwSelectReadBuffer(gc);
    __glSwUpdateScales(gc);
    __glSwRepickColorBuffers(gc);
    __glSwUpdateStencilTables(gc);
    __glSwPickFragmentProc(gc);
    device->fogProc = __glSwFogColor;
    __glSwPickTexSamplers(gc);
    __glSwBuildAlphaTestTable(gc);
    __glSwPickDepthTest(gc);
    __glSwPickBlendProc(gc);
    __glSwPickSpanProcs(gc);
    __glSwPickPointProc(gc);
    __glSwPickLineProcs(gc);
    __glSwPickTriangleProcs(gc);
    // Cleared last, so marks set by the steps above are dropped as well.
    std::memset(&gc->swDirty, 0, sizeof gc->swDirty);
}

void __glSwBuildAlphaTestTable(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlDrawable *drawable = gc->drawDrawable;
    __GlSwBuffer *front = drawable ? drawable->swBuffers[kGlBufferFrontLeft] : nullptr;
    if (!device || !front)
        return;
    // A size of 0 or above 256 counts as 256, which keeps the last usable index within the
    // allocation.
    const uint32_t size = device->alphaTableSize > 256 || device->alphaTableSize == 0 ? 256 : device->alphaTableSize;
    // The table is allocated once per buffer and refilled on later calls. It is 256 bytes whatever
    // the size in use, because the loop below writes all 256 entries.
    if (!front->alphaTestTable) {
        if (!drawable->allocate)
            return;
        front->alphaTestTable = static_cast<uint8_t *>(drawable->allocate(256));
        if (!front->alphaTestTable)
            return; // no table: the alpha test has nothing to reject with
    }
    // The reference's index, kept inside the table (references outside
    // [0, 1] when colours are not clamped, and NaN, land on its ends).
    int32_t r = __glSwFloatToInt(device->alphaRef * front->alphaScale * device->alphaIndexScale);
    // For INT32_MIN the sign of the reference decides. A positive one goes to size, one past the
    // last index, so GL_GEQUAL passes nothing and GL_LESS passes the whole range; a negative one
    // or NaN goes to 0.
    if (r == INT32_MIN)
        r = device->alphaRef > 0.0f ? int32_t(size) : 0;
    const int32_t last = int32_t(size) - 1;
    const uint32_t func = gc->fragment.alphaFunc;
    for (int32_t a = 0; a < 256; a++) {
        bool pass;
        switch (func) {
        case gl::GL_NEVER: pass = false; break;
        case gl::GL_LESS: pass = a < r; break;
        case gl::GL_EQUAL: pass = a == r; break;
        case gl::GL_LEQUAL: pass = a <= r; break;
        case gl::GL_GREATER: pass = a > r; break;
        case gl::GL_NOTEQUAL: pass = a != r; break;
        case gl::GL_GEQUAL: pass = a >= r; break;
        default: pass = true; break;
        }
        // Entries past the last usable index are 0 even for GL_ALWAYS. With size 16, r = 8 and
        // GL_GREATER, entries 9 to 15 are 1 and the rest 0.
        front->alphaTestTable[a] = uint8_t(pass && a <= last ? 1 : 0);
    }
}
