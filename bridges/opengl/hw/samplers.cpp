// Texture units and samplers (texture_storage.h): the unit translation from
// the GL side's unit dirty words, the sampler words and border colours, the
// fixed-function stages' view of the units, and the fragment stage's
// texture-descriptor and sampler emitters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/texture_storage.h"
#include "textures/objects.h"
#include "view/view.h"

namespace gl_hw_samplers
{

using namespace gl;

constexpr uint32_t kTextureBlock = 17, kFirstDescriptor = 20, kFirstSampler = 84, kFirstBorder = 148;
constexpr uint32_t kBorderCountReg = 0, kSamplerFrameReg = 19;
// The pixel stage's control word: bit 0 turns on its fixed texture fetch,
// which would read unit 0's descriptor as its own.
constexpr uint32_t kPixelBlock = 13, kPixelControlReg = 0, kFixedFetchBit = 1;
constexpr uint32_t kNoTexture = 0x10000000;
constexpr uint32_t kDescriptorKind = 35;
constexpr uint32_t kUnsetMipmapLod = 0x40000000, kAppAnisotropy = 0x80000000;
// Unit word 1 bits by parameter.
constexpr uint32_t kWrapBits = 0x7, kMinFilterBit = 1u << 3, kMagFilterBit = 1u << 4, kBorderBit = 1u << 5,
                   kMinLodBit = 1u << 7, kMaxLodBit = 1u << 8, kBaseLevelBit = 1u << 9, kMaxLevelBit = 1u << 10,
                   kLodBiasBit = 1u << 11, kDepthModeBit = 1u << 12, kCompareModeBit = 1u << 13,
                   kCompareFuncBit = 1u << 14, kCompareFailBit = 1u << 15, kAnisotropyBit = 1u << 17;
constexpr uint32_t kSamplerBits = kWrapBits | kMinFilterBit | kMagFilterBit | kMinLodBit | kMaxLodBit |
                                  kBaseLevelBit | kMaxLevelBit | kLodBiasBit | kCompareModeBit | kCompareFuncBit |
                                  kCompareFailBit | 1u << 16 | kAnisotropyBit;

uint32_t WrapCode(uint32_t mode)
{
    switch (mode) {
    case GL_REPEAT:
        return 0;
    case GL_MIRRORED_REPEAT:
        return 1;
    case GL_CLAMP_TO_EDGE:
        return 2;
    case GL_CLAMP_TO_BORDER:
        return 3;
    case GL_CLAMP:
        return glDriver.clampCode5 ? 5 : 2;
    default:
        return 0;
    }
}

uint32_t MipCode(uint32_t filter)
{
    switch (filter) {
    case GL_NEAREST_MIPMAP_NEAREST:
    case GL_LINEAR_MIPMAP_NEAREST:
        return 1;
    case GL_NEAREST_MIPMAP_LINEAR:
    case GL_LINEAR_MIPMAP_LINEAR:
        return 2;
    default:
        return 0;
    }
}

bool LinearFilter(uint32_t filter)
{
    return filter == GL_LINEAR || filter == GL_LINEAR_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_LINEAR;
}

// A float scaled into a signed field of 'bits' bits, saturated first.
uint32_t SignedField(double v, uint32_t bits)
{
    const double top = double((1 << (bits - 1)) - 1), bottom = -double(1 << (bits - 1));
    const double c = std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), bottom, top);
    return uint32_t(int32_t(c)) & ((1u << bits) - 1);
}

uint32_t UnsignedField(double v, uint32_t bits)
{
    const double top = double((1u << bits) - 1);
    const double c = std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), 0.0, top);
    return uint32_t(c);
}

// A level number saturated at 16 (the fields' "every level" value).
int64_t Level(double v)
{
    return std::isnan(v) ? 0 : int64_t(std::clamp(std::trunc(v), -1.0, 16.0));
}

// The texture a unit samples: the object bound at the target a GLSL
// stage's samplers read it with, else at its fixed-function effective
// target; null without one.
__GlTextureObject *EffectiveTexture(const __GlContext *gc, uint32_t u)
{
    const __GlValidationState &v = gc->validation;
    const uint32_t fragment = u < kGlImageUnits ? v.fragmentSamplerKind[u] : 0;
    const uint32_t glsl = fragment ? fragment : u < kGlImageUnits ? v.vertexSamplerKind[u] : 0;
    if (!glsl && (u >= kGlFixedTextureUnits || !(gc->enables.enabledTextureUnits >> u & 1)))
        return nullptr;
    int32_t kind;
    switch (glsl ? glsl : gc->enables.effectiveTarget[u]) {
    case kGlTarget1D: kind = kGlTex1D; break;
    case kGlTarget2D: kind = kGlTex2D; break;
    case kGlTarget3D: kind = kGlTex3D; break;
    case kGlTargetCubeMap: kind = kGlTexCubeMap; break;
    case kGlTargetRectangle: kind = kGlTexRectangle; break;
    default: return nullptr;
    }
    return gc->texture.boundTextures[u][kind];
}

// What the hardware units sample: a complete one-, two- or
// three-dimensional or cube-map texture with an image at its base level,
// whose record this context's device may use.
bool Sampleable(__GlHwContext *hw, __GlTextureObject *t)
{
    if (!t || !t->faces)
        return false;
    const int32_t k = t->targetKind;
    if ((k != kGlTex1D && k != kGlTex2D && k != kGlTex3D && k != kGlTexCubeMap && k != kGlTexRectangle) ||
        !__glHwTextureRecord(hw, t))
        return false;
    const int32_t b = t->params.baseLevel;
    return b >= 0 && b < t->levelCount && t->faces[0][b].data && __glCheckTextureComplete(t);
}

// The border colour the unit samples, by the base level's base format.
void BorderOf(const __GlTextureObject *t, float out[4])
{
    const float *c = t->params.borderColor;
    const int32_t b = std::clamp(t->params.baseLevel, 0, std::max(0, t->levelCount - 1));
    uint32_t base = t->faces ? t->faces[0][b].baseFormat : GL_RGBA;
    if (base == GL_DEPTH_COMPONENT || base == 0x84F9) {
        switch (t->params.depthTextureMode) {
        case GL_LUMINANCE: base = GL_LUMINANCE; break;
        case GL_INTENSITY: base = GL_INTENSITY; break;
        case GL_ALPHA: out[0] = c[0], out[1] = 0, out[2] = 0, out[3] = c[0]; return;
        case GL_RED: base = GL_RED; break;
        default: return;
        }
    }
    switch (base) {
    case GL_ALPHA: out[0] = 0, out[1] = 0, out[2] = 0, out[3] = c[3]; return;
    case GL_RED: out[0] = c[0], out[1] = 0, out[2] = 0, out[3] = 1; return;
    case 0x8227: out[0] = c[0], out[1] = c[1], out[2] = 0, out[3] = 1; return; // GL_RG
    case GL_RGB: out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 1; return;
    case GL_RGBA: std::memcpy(out, c, 4 * sizeof(float)); return;
    case GL_LUMINANCE: out[0] = out[1] = out[2] = c[0], out[3] = 1; return;
    case GL_LUMINANCE_ALPHA: out[0] = out[1] = out[2] = c[0], out[3] = c[3]; return;
    case GL_INTENSITY: out[0] = out[1] = out[2] = out[3] = c[0]; return;
    default: return;
    }
}

bool DepthBase(const __GlTextureObject *t)
{
    const int32_t b = t->params.baseLevel;
    if (!t->faces || b < 0 || b >= t->levelCount)
        return false;
    const uint32_t base = t->faces[0][b].baseFormat;
    return base == GL_DEPTH_COMPONENT || base == 0x84F9;
}

// The view a unit samples a texture through: a depth texture's view by
// its GL_DEPTH_TEXTURE_MODE (family 13 compares through the intensity
// view; GL_RED, which no view matches, through the luminance view, whose
// red is right), else the sampling view.
CilView *UnitViewOf(const __GlTextureObject *t, const __GlHwTexture *h)
{
    if (!h->depthViews[0] || !DepthBase(t))
        return h->sampleView;
    const __GlTexParams &p = t->params;
    if (glDriver.family == 13 && p.compareMode == GL_COMPARE_R_TO_TEXTURE)
        return h->depthViews[kGlHwDepthViewIntensity];
    switch (p.depthTextureMode) {
    case GL_INTENSITY: return h->depthViews[kGlHwDepthViewIntensity];
    case GL_ALPHA: return h->depthViews[kGlHwDepthViewAlpha];
    default: return h->depthViews[kGlHwDepthViewLuminance];
    }
}

// A rectangle texture's coordinates are texels: the fixed-function
// fragment stage scales them by {1/width, 1/height, 0, 1} in constant
// 248 + unit.
constexpr uint32_t kRectangleScaleRegister = 248;
void SetRectangleScale(__GlHwContext *hw, const __GlTextureObject *t, uint32_t u)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    const uint32_t reg = kRectangleScaleRegister + u;
    const __GlTexLevel &l = t->faces[0][std::clamp(t->params.baseLevel, 0, t->levelCount - 1)];
    if (reg > 255 || !fs.constantRegisters || !fs.constantDirtyMask || l.width <= 0 || l.height <= 0)
        return;
    const float scale[4] = {1.0f / float(l.width), 1.0f / float(l.height), 0.0f, 1.0f};
    std::memcpy(fs.constantRegisters[reg], scale, sizeof scale);
    fs.constantDirtyMask[reg / 32] |= 1u << (reg % 32);
    fs.pixelConstantsChanged = 1;
}

void MarkAll(__GlHwStateGroups &g, uint32_t u)
{
    g.textureChanged |= 1ull << u;
    g.samplerChanged |= 1ull << u;
    g.borderChanged |= 1ull << u;
}

} // namespace gl_hw_samplers

using namespace gl_hw_samplers;

void __glHwSamplerWords(const __GlContext *gc, const __GlTextureObject *t, uint32_t unit, __GlHwSamplerRecord *out)
{
    const __GlTexParams &p = t->params;
    const __GlHwContext *hw = __glHwContextOf(const_cast<__GlContext *>(gc));
    uint32_t w0 = out->word[0] & (0xFu << 20 | kGlHwSamplerBorder);
    // A one-dimensional texture is one row high: its T (which GL does not
    // wrap) stays on that row.
    const uint32_t wrapT = t->targetKind == kGlTex1D ? GL_CLAMP_TO_EDGE : p.wrapT;
    w0 |= WrapCode(p.wrapS) << kGlHwSamplerWrapShift | WrapCode(wrapT) << (kGlHwSamplerWrapShift + 3) |
          WrapCode(p.wrapR) << (kGlHwSamplerWrapShift + 6);
    out->borderNeeded = 0;
    for (uint32_t w : {p.wrapS, wrapT, p.wrapR})
        if (w == GL_CLAMP || w == GL_CLAMP_TO_BORDER)
            out->borderNeeded = 1;

    // The level range, and the bias, of mipmapped minification only.
    const bool mipmapped = p.minFilter != GL_NEAREST && p.minFilter != GL_LINEAR;
    const int64_t base = std::max<int64_t>(p.baseLevel, 0);
    const int64_t limit = int64_t(gc->limits.mipmapLevels ? gc->limits.mipmapLevels : 1) - 1;
    int64_t minimum = base, maximum = base;
    if (mipmapped) {
        minimum = Level(std::max(double(p.minLod) + 0.5, 0.0)) + base;
        maximum = std::min<int64_t>(Level(std::max(double(p.maxLod) + 0.5, 0.0) + double(base)), p.maxLevel);
        maximum = std::min(maximum, limit);
    }
    const uint32_t option = hw ? hw->device.cil.options.QxGDW_OGL_MipmapLOD : kUnsetMipmapLod;
    if (option != kUnsetMipmapLod)
        minimum = std::clamp<int64_t>(int64_t(option), std::min(minimum, maximum), maximum);
    minimum = std::clamp<int64_t>(minimum, 0, 16);
    maximum = std::clamp<int64_t>(maximum, 0, 16);
    uint32_t w2 = out->word[2] & ~0xFFFFFu;
    w2 |= minimum >= 16 ? 0x3FFu : uint32_t(minimum) << 6;
    w2 |= maximum >= 16 ? 0xFFC00u : uint32_t(maximum) << 16;
    const double bias = mipmapped ? (double(gc->texture.units[unit].lodBias) + p.lodBias + double(base)) * 64.0 : 0.0;
    uint32_t w1 = SignedField(bias, 14) | UnsignedField(double(p.compareFailValue) * 255.0, 8) << 14;

    // Filters: anisotropy above 1 takes code 3 for both.
    const uint32_t anisoOption = hw ? hw->device.cil.options.QxGDW_OGL_AnisotropicFilter : kAppAnisotropy;
    uint32_t aniso;
    if (anisoOption == kAppAnisotropy)
        aniso = UnsignedField(p.maxAnisotropy, 5);
    else if (anisoOption == 0)
        aniso = 1;
    else
        aniso = p.maxAnisotropy == 1.0f && p.minFilter == GL_NEAREST && p.magFilter == GL_NEAREST ? 1 : anisoOption;
    aniso = std::clamp<uint32_t>(aniso, 1, 16);
    const uint32_t mag = aniso > 1 ? 3 : LinearFilter(p.magFilter) ? 1 : 0;
    const uint32_t min = aniso > 1 ? 3 : LinearFilter(p.minFilter) ? 1 : 0;
    w0 |= (aniso - 1) | mag << kGlHwSamplerMagShift | min << kGlHwSamplerMinShift |
          MipCode(p.minFilter) << kGlHwSamplerMipShift;

    // Depth comparison.
    if (p.compareMode == GL_COMPARE_R_TO_TEXTURE)
        out->shadow = 1;
    else if (p.compareMode == GL_NONE)
        out->shadow = 0;
    if (out->shadow)
        w0 |= kGlHwSamplerCompare;
    const uint32_t compare = p.compareFunc >= GL_NEVER && p.compareFunc <= GL_ALWAYS ? p.compareFunc - GL_NEVER : 7;
    w0 |= compare << kGlHwSamplerCompareShift;
    out->word[0] = w0;
    out->word[1] = w1;
    out->word[2] = w2;
}

void __glHwTranslateTextureUnits(__GlContext *gc, __GlHwContext *hw)
{
    const __GlDirtyBlock &d = gc->dirty;
    __GlHwStateGroups &g = hw->state.groups;
    const uint32_t copies = hw->textureUnits.engineCopies;
    uint16_t enabled = 0;
    for (uint64_t units = d.unitMask; units; units &= units - 1) {
        const uint32_t u = uint32_t(__builtin_ctzll(units));
        if (u >= kGlHwTextureUnits)
            break;
        const uint32_t w0 = d.unit[u][0], w1 = d.unit[u][1];
        __GlHwTextureUnit &unit = hw->textureUnits.unit[u];
        __GlTextureObject *t = EffectiveTexture(gc, u);
        if (t && !Sampleable(hw, t))
            t = nullptr;
        // A program's sampler over a unit without a complete texture reads
        // the opaque black texture in its place: made here, before the
        // draw's commands.
        const uint32_t sampledAs = u < kGlImageUnits ? gc->validation.fragmentSamplerKind[u] : 0;
        if (!t && sampledAs && __glHwBlackTextureView(hw, sampledAs))
            g.textureChanged |= 1ull << u;
        const uint32_t vertexAs = u < kGlImageUnits ? gc->validation.vertexSamplerKind[u] : 0;
        if (!t && vertexAs && vertexAs != sampledAs && __glHwBlackTextureView(hw, vertexAs))
            g.textureChanged |= 1ull << u;
        const bool rebind = t != unit.texture;
        if (t && (rebind || (w0 & (kGlUnitKind | kGlUnitBinding | kGlUnitFormat)) ||
                  (w1 & (kMinFilterBit | kBaseLevelBit | kMaxLevelBit | kDepthModeBit | kCompareModeBit)))) {
            // Storage of the right shape, its dirty levels uploaded.
            CilView *view = nullptr;
            if (__glHwPrepareTexture(hw, t))
                view = UnitViewOf(t, static_cast<const __GlHwTexture *>(t->hwTexture));
            unit.texture = view ? t : nullptr;
            unit.resource = view ? view->resource : nullptr;
            unit.view = view;
            g.textureChanged |= 1ull << u;
            if (view && t->targetKind == kGlTexRectangle)
                SetRectangleScale(hw, t, u);
        } else if (!t && (unit.texture || unit.view)) {
            unit.texture = nullptr;
            unit.resource = nullptr;
            unit.view = nullptr;
            std::memset(unit.sampler.border, 0, sizeof unit.sampler.border);
            MarkAll(g, u);
        }
        if (unit.texture && (rebind || (w0 & kGlUnitLodBias) || (w1 & kSamplerBits))) {
            __glHwSamplerWords(gc, unit.texture, u, &unit.sampler);
            g.samplerChanged |= 1ull << u;
        }
        if (unit.texture && (rebind || (w0 & kGlUnitFormat) || (w1 & (kBorderBit | kDepthModeBit)))) {
            BorderOf(unit.texture, unit.sampler.border);
            g.borderChanged |= 1ull << u;
        }
        if (u < kGlFixedTextureUnits && unit.texture)
            enabled = uint16_t(enabled | 1u << u);
    }
    if (hw->textureUnits.engineCopies != copies)
        __glHwForgetEngineState(hw);
    // Units without work keep their bit of the enabled-target mask.
    uint16_t &maskA = hw->state.unitMasks[0];
    const uint16_t keep = uint16_t(maskA & ~uint16_t(d.unitMask & 0xFFFF));
    const uint16_t next = uint16_t(keep | enabled);
    if (next != maskA)
        g.drawFlags |= kGlHwDrawLinkage;
    maskA = next;
}

void __glHwValidateFixedFunctionUnits(__GlContext *gc, __GlHwContext *hw)
{
    const __GlDirtyBlock &d = gc->dirty;
    __GlFfVsKey &key = hw->shaderState.ffVs.key;
    __GlHwFragmentState &fs = hw->fragmentState;
    for (uint64_t units = d.unitMask & 0xFF; units; units &= units - 1) {
        const uint32_t u = uint32_t(__builtin_ctzll(units));
        const uint32_t w0 = d.unit[u][0];
        __GlTextureObject *t = EffectiveTexture(gc, u);
        const bool on = Sampleable(hw, t);
        const __GlTexEnv &env = gc->texture.units[u].env;
        __GlHwTexEnvProc &proc = hw->textureUnits.envProc[u];
        const uint32_t w1 = d.unit[u][1];
        // A depth texture's environment follows its GL_DEPTH_TEXTURE_MODE.
        if (on && (w1 & kDepthModeBit) && DepthBase(t))
            proc = nullptr;
        if (on && (!proc || (w0 & kGlUnitFormat)))
            proc = __glHwPickTexEnvProc(t, proc);
        // The fragment stage: the unit's target class, its environment.
        const uint32_t cls = on ? gc->enables.effectiveTarget[u] : 0;
        const uint32_t before = fs.key.stageControl >> (3 * u) & 7;
        if (cls != before || (on && (w0 & (kGlUnitFormat | kGlUnitKind | kGlUnitBinding))))
            __glHwSetUnitTargetClass(u, cls, env, proc, &fs);
        else if (on && (w0 & 0x7FFFE000u))
            __glHwGenTexEnvStage(u, env, proc, w0 & 0x7FFFE000u, &fs);
        // A depth comparison samples through the comparing operation (the
        // reference is the coordinate's r).
        uint32_t &alpha = fs.key.units[u].alphaCombiner;
        const bool shadow = on && DepthBase(t) && t->params.compareMode == GL_COMPARE_R_TO_TEXTURE;
        if (bool(alpha & kFfCombShadowCompare) != shadow) {
            alpha ^= kFfCombShadowCompare;
            fs.shaderDirty = 1;
        }
        const uint32_t size = on ? 4u : 0u;
        if ((fs.key.texCoordSizes >> (3 * u) & 7) != size) {
            fs.key.texCoordSizes = (fs.key.texCoordSizes & ~(7u << (3 * u))) | size << (3 * u);
            fs.shaderDirty = 1;
        }
        // The vertex stage: the unit's coordinates are written out.
        const uint32_t code = on ? 4u : 0u;
        if (u < 6)
            key.key0 = (key.key0 & ~(7u << (3 * u))) | code << (3 * u);
        else
            key.key2 = (key.key2 & ~(7u << (16 + 3 * (u - 6)))) | code << (16 + 3 * (u - 6));
        key.key5 = on ? key.key5 | 1u << (13 + u) : key.key5 & ~(1u << (13 + u));
    }
}

uint32_t __glHwTextureWordsAtMost()
{
    // Per sampler register a descriptor, a sampler and a border packet of
    // five dwords; the border count framed by two zero writes; the pixel
    // control's fetch bit.
    return kGlHwSamplerRegisters * 15 + 2 + 3 + 2 + 3;
}

void __glHwEmitFragmentTextures(__GlHwContext *hw, uint32_t usedUnits, bool full)
{
    __GlHwStateGroups &g = hw->state.groups;
    const uint64_t set = (full ? ~0ull : g.textureChanged) & usedUnits & 0xFFFF;
    // Unit 0 is the program's: the fixed fetch stays off in every command
    // buffer that names the unit's texture.
    if (set & 1)
        __glHwPutMasked(g, kPixelBlock, kPixelControlReg, 0, kFixedFetchBit);
    for (uint64_t units = set; units; units &= units - 1) {
        const uint32_t u = uint32_t(__builtin_ctzll(units));
        const __GlHwTextureUnit &unit = hw->textureUnits.unit[u];
        uint32_t words[4] = {kNoTexture, 0, 0, 0};
        __SvcAllocation *record = nullptr;
        if (unit.view && unit.resource) {
            bool stagingCopy = false;
            const CilAllocRecord *r = cilViewReadRecord(unit.view, &stagingCopy);
            record = r && r->handle ? reinterpret_cast<__SvcAllocation *>(uintptr_t(r->handle)) : nullptr;
            if (record) {
                std::memcpy(words, &unit.view->Word(kCilSrvDescriptor), sizeof words);
                if (stagingCopy)
                    words[3] &= ~(1u << 18);
            }
        }
        uint32_t *at = g.commandWrite + 1;
        __glHwPutPlain(g, kTextureBlock, kFirstDescriptor + 4 * u, words, 4);
        // The address the kernel writes into the first word; a texture it
        // could not take names none.
        if (!__glHwReferenceAt(hw, kDescriptorKind, record, u, 0, 0, at) && record) {
            at[0] = kNoTexture, at[1] = at[2] = at[3] = 0;
            __glHwReferenceAt(hw, kDescriptorKind, nullptr, u, 0, 0, at);
        }
    }
    g.textureChanged &= ~set;
}

void __glHwEmitFragmentSamplers(__GlHwContext *hw, uint32_t usedUnits, bool full)
{
    __GlHwStateGroups &g = hw->state.groups;
    __GlHwTextureUnits &tu = hw->textureUnits;
    const uint64_t samplers = (full ? ~0ull : g.samplerChanged) & usedUnits & 0xFFFF;
    const uint64_t borders = (full ? ~0ull : g.borderChanged) & usedUnits & 0xFFFF;
    if (!samplers && !borders)
        return;
    const uint32_t zero = 0;
    __glHwPutPlain(g, kTextureBlock, kSamplerFrameReg, &zero, 1);
    for (uint64_t units = samplers; units; units &= units - 1) {
        const uint32_t u = uint32_t(__builtin_ctzll(units));
        __GlHwSamplerRecord &s = tu.unit[u].sampler;
        s.word[0] = (s.word[0] & ~(0xFu << kGlHwSamplerUnitShift | kGlHwSamplerBorder)) |
                    u << kGlHwSamplerUnitShift | (s.borderNeeded ? kGlHwSamplerBorder : 0u);
        if (s.borderNeeded)
            tu.borderCount = std::max(tu.borderCount, u + 1);
        __glHwPutPlain(g, kTextureBlock, kFirstSampler + 4 * u, s.word, 4);
    }
    for (uint64_t units = borders; units; units &= units - 1) {
        const uint32_t u = uint32_t(__builtin_ctzll(units));
        uint32_t words[4] = {};
        if (tu.unit[u].texture)
            std::memcpy(words, tu.unit[u].sampler.border, sizeof words);
        __glHwPutPlain(g, kTextureBlock, kFirstBorder + 4 * u, words, 4);
    }
    __glHwPutMasked(g, kTextureBlock, kBorderCountReg, tu.borderCount, 0x1F);
    __glHwPutPlain(g, kTextureBlock, kSamplerFrameReg, &zero, 1);
    g.samplerChanged &= ~samplers;
    g.borderChanged &= ~borders;
}
