// State objects and element layouts (see device/state_objects.h).
#include "device/state_objects.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "resource/convert.h"

namespace
{

// DDI enumerations used by the rules.
enum : uint32_t {
    // The DDI comparison, blend and stencil values count from 1 and leave 0 for an unset member,
    // so the builders compare against these raw values and subtract 1 only when packing a field.
    kCmpNever = 1,
    kCmpLess = 2,
    kCmpEqual = 3,
    kCmpLessEqual = 4,
    kCmpGreater = 5,
    kCmpNotEqual = 6,
    kCmpGreaterEqual = 7,
    kCmpAlways = 8,
    kBlendZero = 1,
    kBlendFactor = 14,
    kBlendInvFactor = 15,
    kBlendOpMin = 4,
    kBlendOpMax = 5,
    kAddressBorder = 4,
    kCullNone = 1,
    kCullBack = 3,
    kFillWireframe = 2,
    kStencilIncrSat = 4,
    // Either bit alone makes ReadsDestination answer true, whatever the target's factors and
    // operations are.
    kChipDestinationReads = 0x100 | 0x200,
    // Bits 8, 9, 16 and 17, any one of which is enough; the first two are also the bits of
    // kChipDestinationReads.
    kChipAnisotropicComparison = 0x30300,
    // These mean that the user option overrides nothing. An anisotropy option of 0 is treated the
    // same way, while a mip option of 0 is added like any other number and changes nothing.
    kOptionMipLodUnset = 0x40000000,
    kOptionAnisotropyUnset = 0x80000000,
};

// A DDI enumeration value minus 1 in a field; 0 for a zero (unset) value.
uint32_t Minus1(uint32_t value, uint32_t mask)
{
    // Without the zero test an unset value would wrap to the full mask: (0 - 1) & 7 is 7, the code
    // for the comparison "always". With it, 0 and 1 both give 0, and 8 gives 7.
    return value ? (value - 1) & mask : 0;
}

uint32_t FloatBits(float f)
{
    // Copying the bytes keeps the exact bit pattern without breaking the aliasing rules: 1.0f
    // becomes 0x3F800000.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Appends register writes to a word stream, with n as the next free index. It has no bound of its
// own, so every builder's array must be sized for exactly what it emits. The members are filled by
// position, as in Writer o{w, 7}, so their order matters.
struct Writer {
    uint32_t *w;
    uint32_t n = 0;
    void Plain(uint32_t block, uint32_t reg, std::initializer_list<uint32_t> values)
    {
        w[n++] = StateHeader(uint32_t(values.size()), block, reg);
        for (uint32_t v : values)
            w[n++] = v;
    }
    // Takes three words: a header marked as masked, the value and the mask. It lets two state
    // blocks share one register, each changing just its own bits.
    void Masked(uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
    {
        w[n++] = StateHeader(1, block, reg, true);
        w[n++] = value;
        w[n++] = mask;
    }
};

// ---- Blend ------------------------------------------------------------------------------

uint32_t BlendWord(const D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t)
{
    // Colour factors and operation fill bits 0-12, the alpha ones bits 13-25. Source alpha (5),
    // inverse source alpha (6), add (1) with alpha one (2), zero (1), add (1) gives 4 | 5 << 5 | 1
    // << 13 = 0x20A4.
    return Minus1(t.SrcBlend, 0x1F) | Minus1(t.DestBlend, 0x1F) << 5 | Minus1(t.BlendOp, 7) << 10 |
           Minus1(t.SrcBlendAlpha, 0x1F) << 13 | Minus1(t.DestBlendAlpha, 0x1F) << 18 |
           Minus1(t.BlendOpAlpha, 7) << 23;
}

bool UsesBlendFactor(const D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t)
{
    for (uint32_t f : {t.SrcBlend, t.DestBlend, t.SrcBlendAlpha, t.DestBlendAlpha})
        if (f == kBlendFactor || f == kBlendInvFactor)
            return true;
    return false;
}

// Tells whether blending needs the colour already in the target. The answer is false only when
// both destination factors are zero, no source factor refers to the destination, neither operation
// is min or max, and the chip has no flag forcing the read.
bool ReadsDestination(const StateBuildContext &c, const D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t)
{
    // Factors 7 to 11 are destination alpha, destination colour, their inverses and the saturated
    // source alpha, which depends on destination alpha. The alpha test below leaves out 9 and 10,
    // the colour factors.
    const bool srcReads = t.SrcBlend >= 7 && t.SrcBlend <= 11;
    const bool srcAlphaReads = t.SrcBlendAlpha == 7 || t.SrcBlendAlpha == 8 || t.SrcBlendAlpha == 11;
    // Min and max compare with the stored colour whatever the factors say, so zero destination
    // factors do not rule out a read.
    const bool minMax = t.BlendOp == kBlendOpMin || t.BlendOp == kBlendOpMax ||
                        t.BlendOpAlpha == kBlendOpMin || t.BlendOpAlpha == kBlendOpMax;
    return !(t.DestBlend == kBlendZero && t.DestBlendAlpha == kBlendZero && !srcReads && !srcAlphaReads &&
             !minMax && !(c.chipFlags & kChipDestinationReads));
}

} // namespace

// Gathers everything outside the description that the builders depend on, so that they work from
// plain values and do not touch the device. Missing chip data gives flags of 0, and any DDI kind
// below 11 counts as level 10.
StateBuildContext StateContextOf(const HardwareDevice10 *hw)
{
    StateBuildContext c = {};
    c.chipCode = cilDeviceChipCode(hw->cil);
    c.chipFlags = hw->cil->chip ? hw->cil->chip->revisionBit : 0;
    c.interfaceLevel = hw->ddiKind >= 11 ? 11 : 10;
    c.mipLodOption = hw->cil->options.QxGDW_D3D_MipmapLOD;
    c.anisotropyOption = hw->cil->options.QxGDW_D3D_AnisotropicFilter;
    c.pendingFormats[0] = hw->cil->pendingFormatCode;
    // Code 0 belongs to the common device and codes 1 to 15 to the draw state. Without a draw
    // state the latter stay 0, which means no replacement.
    for (uint32_t i = 1; hw->draw && i < 16; i++)
        c.pendingFormats[i] = hw->draw->privateSwitches.pendingFormats[i];
    return c;
}

// Fills seven summary words followed by the register stream. In the summary, words 3 to 6 are
// masks with one bit per render target, and words 1 and 2 are yes-or-no answers.
void BuildBlendBlock(const StateBuildContext &c, const D3D10_1_DDI_BLEND_DESC &d, uint32_t w[41])
{
    std::memset(w, 0, 41 * 4);
    D3D10_DDI_RENDER_TARGET_BLEND_DESC1 t[8];
    for (uint32_t i = 0; i < 8; ++i)
        t[i] = d.RenderTarget[d.IndependentBlendEnable ? i : 0];
    // At level 10, or without independent blending, the summary judges every enabled target by the
    // factors of the first enabled one. firstEnabled is used as an index only behind a BlendEnable
    // test, so it cannot be -1 there.
    const bool shared = c.interfaceLevel == 10 || !d.IndependentBlendEnable;
    // Stream length in words: eight masked writes of 3, one plain write of 2, and a header with 7
    // values, 24 + 2 + 8 = 34. With the 7 summary words that fills the 41.
    w[0] = 34;
    int firstEnabled = -1;
    for (int i = 0; i < 8; ++i)
        if (t[i].BlendEnable) {
            firstEnabled = i;
            break;
        }
    for (uint32_t i = 0; i < 8; ++i)
        if (t[i].BlendEnable && UsesBlendFactor(shared ? t[firstEnabled] : t[i]))
            w[1] = 1;
    const D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t0 = t[0];
    // Factors 16 to 19 use the pixel shader's second output colour. For alpha only 18 and 19 are
    // tested, since 16 and 17 are colour factors; target 0 alone decides.
    w[2] = t0.BlendEnable && ((t0.SrcBlend >= 16 && t0.SrcBlend <= 19) ||
                              (t0.DestBlend >= 16 && t0.DestBlend <= 19) || t0.SrcBlendAlpha == 18 ||
                              t0.SrcBlendAlpha == 19 || t0.DestBlendAlpha == 18 || t0.DestBlendAlpha == 19);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t mask = t[i].RenderTargetWriteMask & 0xF;
        if (t[i].BlendEnable && ReadsDestination(c, shared ? t[firstEnabled] : t[i]))
            w[3] |= 1u << i;
        if (mask != 0xF)
            w[4] |= 1u << i;
        if (mask)
            w[5] |= 1u << i;
        if (c.chipCode == kCilChip14 && t[i].BlendEnable && mask)
            w[6] |= 1u << i;
    }
    Writer o{w, 7};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t mask = t[i].RenderTargetWriteMask & 0xF;
        o.Masked(22, 105 + i, (t[i].BlendEnable && mask ? 3u << 16 : 0u) | mask << 10, 0x30000);
    }
    const uint32_t word0 = BlendWord(t0);
    o.Plain(22, 2, {word0});
    // Header for seven consecutive registers, written by hand because the values come from the
    // loop below and not from a fixed list.
    o.w[o.n++] = StateHeader(7, 22, 135);
    for (uint32_t i = 1; i < 8; ++i)
        o.w[o.n++] = (shared && t0.BlendEnable) || !d.IndependentBlendEnable ? word0 : BlendWord(t[i]);
}

// ---- Depth-stencil ----------------------------------------------------------------------

namespace
{

// The read and write masks belong to the whole description, so both faces carry the same ones.
// With "always", three "keep" operations and both masks 0xFF the word is 7 | 0xFF << 12 | 0xFF <<
// 20 = 0x0FFFF007.
uint32_t StencilWord(const D3D10_DDI_DEPTH_STENCILOP_DESC &f, const D3D10_DDI_DEPTH_STENCIL_DESC &d)
{
    return Minus1(f.StencilFunc, 7) | Minus1(f.StencilDepthFailOp, 7) << 3 | Minus1(f.StencilPassOp, 7) << 6 |
           Minus1(f.StencilFailOp, 7) << 9 | uint32_t(d.StencilReadMask) << 12 |
           uint32_t(d.StencilWriteMask) << 20;
}

// Nibbles 0, 1, 2: depth-fail, fail and pass operations minus 1.
uint32_t FacePattern(const D3D10_DDI_DEPTH_STENCILOP_DESC &f)
{
    return Minus1(f.StencilDepthFailOp, 0xF) | Minus1(f.StencilFailOp, 0xF) << 4 |
           Minus1(f.StencilPassOp, 0xF) << 8;
}

// Works out which stencil operations can really happen and condenses that into control bits. Front
// operations sit in the low half of the pattern and back ones in the high half; a nibble of 0
// means "keep", so clearing a nibble removes the operation. For example, front only, function
// "always", pass "replace", the rest "keep", depth test "less" and depth writes off leaves 0x200
// and returns bits 6, 8 and 14, 0x4140.
uint32_t StencilSummary(const StateBuildContext &c, const D3D10_DDI_DEPTH_STENCIL_DESC &d)
{
    if (!d.StencilEnable)
        return 0;
    const bool front = d.FrontEnable, back = d.BackEnable;
    uint32_t pattern = (front ? FacePattern(d.FrontFace) : 0) | (back ? FacePattern(d.BackFace) << 16 : 0);
    uint32_t bits = 0;
    // Every enabled face sets the stored value to 0 or to the reference whatever happens.
    auto overwrites = [](const D3D10_DDI_DEPTH_STENCILOP_DESC &f) {
        // 0x111 is "zero" for all three outcomes and 0x222 is "replace" for all three. The summary
        // bit also needs a full write mask, as otherwise some old bits would survive.
        const uint32_t p = FacePattern(f);
        return (p == 0x111 || p == 0x222) && (f.StencilFunc == kCmpAlways || f.StencilFunc == kCmpNever);
    };
    if (d.StencilWriteMask == 0xFF && (!front || overwrites(d.FrontFace)) &&
        (!back || overwrites(d.BackFace)))
        bits |= 1u << 15;
    // Drop the operations that cannot happen.
    if (!d.DepthEnable || d.DepthFunc == kCmpAlways)
        pattern &= ~0x000F000Fu;
    // A depth test that never passes rules out the pass operation, nibble 2 of each face.
    if (d.DepthEnable && d.DepthFunc == kCmpNever)
        pattern &= ~0x0F000F00u;
    // "Always" cannot fail the stencil test, so the fail nibble goes; "never" cannot get past it,
    // so the depth-fail and pass nibbles go. The shift of 16 selects the back face.
    auto dropFace = [&pattern](const D3D10_DDI_DEPTH_STENCILOP_DESC &f, uint32_t shift) {
        if (f.StencilFunc == kCmpAlways)
            pattern &= ~(0xF0u << shift);
        else if (f.StencilFunc == kCmpNever)
            pattern &= ~(0xF0Fu << shift);
    };
    if (front)
        dropFace(d.FrontFace, 0);
    if (back)
        dropFace(d.BackFace, 16);
    // The stored stencil value matters when a face really compares with it, or when a remaining
    // operation computes from it. The nibble scan must follow the drops above, or impossible
    // operations would count.
    bool needsValue = false;
    for (const auto *f : {front ? &d.FrontFace : nullptr, back ? &d.BackFace : nullptr})
        if (f && f->StencilFunc != kCmpAlways && f->StencilFunc != kCmpNever)
            needsValue = true;
    // Nibbles are operations minus 1, so 3 and up are the increments, decrements and invert;
    // "keep", "zero" and "replace" do not need the old value.
    for (uint32_t k = 0; k < 8; ++k)
        if (((pattern >> (4 * k)) & 0xF) >= kStencilIncrSat - 1)
            needsValue = true;
    if (needsValue)
        bits |= 1u << 5;
    const uint32_t frontOps = pattern & 0xFFF, backOps = (pattern >> 16) & 0xFFF;
    if (frontOps)
        bits |= 1u << 6;
    if (backOps)
        bits |= 1u << 7;
    // With depth writes off, bits 8 and 9 mark a face whose only remaining operation is on pass,
    // and bits 10 and 11 one whose only remaining operation is on depth fail.
    if (d.DepthWriteMask == 0) {
        if (frontOps && !(frontOps & 0x0FF))
            bits |= 1u << 8;
        if (frontOps && !(frontOps & 0xFF0))
            bits |= 1u << 10;
        if (backOps && !(backOps & 0x0FF))
            bits |= 1u << 9;
        if (backOps && !(backOps & 0xFF0))
            bits |= 1u << 11;
    }
    // Neither face changes stencil when the stencil or the depth test fails; pass operations may
    // remain.
    if (!(pattern & 0x00FF00FFu))
        bits |= 1u << 14;
    if (c.chipCode == kCilChip14 && (pattern & 0x000F000Fu))
        bits |= 1u << 16;
    return bits;
}

} // namespace

// Lays out the control word at byte 2 and the register stream at byte 8. The stream takes 64
// bytes, which ends exactly at the block's 72.
void BuildDepthStencilBlock(const StateBuildContext &c, const D3D10_DDI_DEPTH_STENCIL_DESC &d,
                            uint8_t block[72])
{
    std::memset(block, 0, kDepthStencilBlockBytes);
    const uint32_t func = d.DepthFunc;
    // A face tests only when stencil and that face are both on and its function can reject
    // something; "never" counts as a test here.
    const bool frontTests = d.StencilEnable && d.FrontEnable && d.FrontFace.StencilFunc != kCmpAlways;
    const bool backTests = d.StencilEnable && d.BackEnable && d.BackFace.StencilFunc != kCmpAlways;
    uint32_t control = (d.DepthEnable ? 1u : 0u) | (d.StencilEnable ? 2u : 0u);
    if (d.DepthEnable && func != kCmpAlways && func != kCmpNever)
        control |= 1u << 3;
    if (d.DepthEnable && d.DepthWriteMask == 1 && func != kCmpNever)
        control |= 1u << 4;
    if (frontTests || backTests)
        control |= 1u << 12;
    control |= StencilSummary(c, d);
    // Two independent classifications of the depth function for this chip. "Never" sets bits 18
    // and 20, "always" bits 17 and 20, "greater" bit 19, and "less" none of them.
    if (c.chipCode == kCilChip14) {
        if (func == kCmpAlways || func == kCmpNotEqual)
            control |= 1u << 17;
        if (func == kCmpNever || func == kCmpEqual)
            control |= 1u << 18;
        if (func == kCmpGreater || func == kCmpGreaterEqual)
            control |= 1u << 19;
        else if (func != kCmpLess && func != kCmpLessEqual)
            control |= 1u << 20;
    }
    // The control word sits at byte 2, off its natural alignment.
    std::memcpy(block + 2, &control, 4);
    uint32_t words[16];
    Writer o{words};
    // Five writes of three words each follow this count, so the 16-word array is filled exactly.
    o.w[o.n++] = 15;
    const uint32_t f1 = Minus1(func, 7);
    const uint32_t frontWord = StencilWord(d.FrontFace, d), backWord = StencilWord(d.BackFace, d);
    // The mask 0x4E covers the function in bits 1-3 and bit 6, which is set when no face tests
    // stencil. "Less or equal" (4) without stencil gives 3 << 1 | 0x40 = 0x46.
    o.Masked(6, 0, f1 << 1 | (frontTests || backTests ? 0u : 1u << 6), 0x4E);
    o.Masked(7, 0, f1, 7);
    o.Plain(7, 2, {frontWord, backWord});
    o.Masked(22, 26, f1, 7);
    o.Plain(22, 29, {frontWord, backWord});
    std::memcpy(block + 8, words, o.n * 4);
}

// ---- Rasterizer -------------------------------------------------------------------------

void BuildRasterizerBlock(const D3D10_DDI_RASTERIZER_DESC &d, uint32_t w[18])
{
    std::memset(w, 0, kRasterizerBlockBytes);
    const bool wire = d.FillMode == kFillWireframe;
    Writer o{w};
    o.w[o.n++] = 17;
    // The mask 0x3C1 is bit 0 and bits 6 to 9, exactly the five choices made here, so a choice
    // that is off is written as 0 and does not keep its former value.
    o.Masked(3, 161,
             (d.DepthClipEnable ? 1u : 0u) | (d.CullMode != kCullNone ? 1u << 6 : 0u) |
                 (d.CullMode == kCullBack ? 1u << 7 : 0u) | (!d.FrontCounterClockwise ? 1u << 8 : 0u) |
                 (wire ? 1u << 9 : 0u),
             0x3C1);
    // Turning depth clipping off also sets the offset bits, even when both biases are zero.
    const bool offset = !d.DepthClipEnable || d.DepthBias != 0 || d.SlopeScaledDepthBias != 0.0f;
    // These two registers are also written by the depth-stencil block. The masks do not overlap
    // (0x4000 against 0x4E, 0x8 against 0x7), so either state can be set without disturbing the
    // other.
    o.Masked(6, 0, offset ? 1u << 14 : 0u, 0x4000);
    o.Masked(7, 0, offset ? 1u << 3 : 0u, 0x8);
    o.Masked(3, 165, d.ScissorEnable ? 1u << 13 : 0u, 0x2000);
    o.Masked(4, 0, wire ? 1u << 15 : 0u, 0x8000);
    o.Plain(4, 7, {FloatBits(d.DepthBiasClamp)});
}

// ---- Samplers ---------------------------------------------------------------------------

namespace
{

// value x 64 truncated, 0 below 0, at least 16: 1023 (960 with a point mip filter).
uint32_t LodField(float value, bool pointMip)
{
    // Written as a negated comparison so that a NaN also gives 0 and does not reach the integer
    // conversion below.
    if (!(value > 0.0f))
        return 0;
    if (value >= 16.0f)
        return pointMip ? 960 : 1023;
    // Six fraction bits: 2.75 becomes 176. A point mip filter keeps whole levels only, so the same
    // value becomes 176 & 0x3C0 = 128, level 2.
    const uint32_t v = uint32_t(value * 64.0f);
    return pointMip ? v & 0x3C0 : v;
}

} // namespace

// Settles the filters first, from the description, then the user's option, then the chip's limit,
// and packs them afterwards. The position of the words differs between kCilChip14 and the other
// chips, and words not assigned stay 0.
void BuildSamplerBlock(const StateBuildContext &c, const D3D10_DDI_SAMPLER_DESC &d, uint32_t w[72])
{
    std::memset(w, 0, kSamplerBlockBytes);
    const uint32_t filter = d.Filter;
    const bool comparison = filter & 0x80;
    const bool anisotropic = filter & 0x40;
    // In the DDI filter, bit 0 is linear mip, bit 2 linear magnification, bit 4 linear
    // minification, bit 6 anisotropic and bit 7 comparison. Here 0 is point, 1 linear and 3
    // anisotropic; 0x14 gives mag 1, min 1 and a point mip.
    uint32_t mag = anisotropic ? 3 : (filter >> 2) & 1;
    uint32_t min = anisotropic ? 3 : (filter >> 4) & 1;
    const bool pointMip = !(filter & 1);
    uint32_t maxAnisotropy = d.MaxAnisotropy;
    const bool chipLimited = c.chipFlags & kChipAnisotropicComparison;
    // The option can lower the sampler's own maximum but not raise it: option 4 with a maximum of
    // 16 gives 4. Linear filters become anisotropic, while point filters stay as they are.
    if (c.anisotropyOption != 0 && c.anisotropyOption != kOptionAnisotropyUnset) {
        maxAnisotropy = std::min(c.anisotropyOption, d.MaxAnisotropy);
        if (!(comparison && chipLimited)) {
            mag = mag == 1 ? 3 : mag;
            min = min == 1 ? 3 : min;
        }
    }
    // Comes after the option so that it has the last word: on these chips a comparison sampler
    // falls back from anisotropic to linear, also when the application itself asked for
    // anisotropic.
    if (comparison && chipLimited) {
        mag = mag == 3 ? 1 : mag;
        min = min == 3 ? 1 : min;
    }
    const bool border =
        d.AddressU == kAddressBorder || d.AddressV == kAddressBorder || d.AddressW == kAddressBorder;
    uint32_t word = Minus1(maxAnisotropy, 0xF) | mag << 4 | min << 6 | (pointMip ? 1u : 2u) << 9 |
                    Minus1(d.AddressU, 7) << 11 | Minus1(d.AddressV, 7) << 14 | Minus1(d.AddressW, 7) << 17 |
                    (comparison ? 1u << 25 : 0u) | (filter & 0x80000000u ? 1u << 26 : 0u) |
                    Minus1(d.ComparisonFunc, 7) << 29;
    if (border)
        word = (word & ~0x00F00000u) | 1u << 24;
    uint32_t bias = 0;
    if (d.MipLODBias != 0.0f) {
        float value = d.MipLODBias;
        if (c.mipLodOption != kOptionMipLodUnset)
            value += float(int32_t(c.mipLodOption));
        // The mask holds the result to 14 bits, so the upper bits of a negative bias cannot run
        // out of the field.
        bias = uint32_t(cilFloatToFixed6(FloatBits(value))) & 0x3FFF;
    }
    const uint32_t range = LodField(d.MinLOD, pointMip) | LodField(d.MaxLOD, pointMip) << 10;
    w[0] = border ? 1 : 0;
    if (c.chipCode == kCilChip14) {
        w[1] = 5, w[2] = 10;
        w[4] = word, w[5] = bias, w[6] = range, w[7] = 0;
        float slots[kFmtColorSlots][4] = {};
        for (auto &slot : slots)
            std::memcpy(slot, d.BorderColor, 16);
        uint32_t encoded[kFmtColorSlots][4];
        // All slots were loaded with the same border colour, so one call gives it in each slot's
        // encoding; only slot 2 is used, next to the four raw floats.
        fmtEncodeColor(encoded, slots);
        // The 8-bit normalised slot, red in the low byte.
        w[8] = encoded[2][0] | encoded[2][1] << 8 | encoded[2][2] << 16 | encoded[2][3] << 24;
        std::memcpy(&w[9], d.BorderColor, 16);
    } else {
        w[1] = 7, w[2] = 12;
        // Without a border colour, bits 20 to 24 of the second word are clear; they are the same
        // bits the border step above rewrites in the first.
        w[4] = word, w[5] = border ? 0xFFFFFFFFu : 0xFE0FFFFFu;
        w[7] = bias, w[8] = range;
        std::memcpy(&w[11], d.BorderColor, 16);
    }
}

// ---- Element layouts --------------------------------------------------------------------

uint32_t ElementLayoutBlockBytes(uint32_t r)
{
    // Three leading words, then per group three headers, one word per pair of registers and two
    // words per register. Five registers take (3 + 10 + 3) * 4 + 12 = 76 bytes. Past 16 a second
    // group adds three headers, the extra 12 bytes.
    r = std::min(r, kElementRegisters);
    return ((r + 1) / 2 + 2 * r + 3) * 4 + (r > 16 ? 24 : 12);
}

// Collects the elements by input register first and emits them afterwards, so they may come in any
// order and the last one naming a register wins. The block must have
// ElementLayoutBlockBytes(registers) bytes.
void BuildElementLayoutBlock(const StateBuildContext &c, const D3D10DDIARG_INPUT_ELEMENT_DESC *elements,
                             uint32_t count, uint32_t registers, uint32_t *w, uint32_t *pendingUsed)
{
    const uint32_t r = std::min(registers, kElementRegisters);
    std::memset(w, 0, ElementLayoutBlockBytes(r));
    uint16_t descriptor[kElementRegisters] = {};
    uint32_t offset[kElementRegisters] = {}, step[kElementRegisters] = {};
    bool instanced = false;
    *pendingUsed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const D3D10DDIARG_INPUT_ELEMENT_DESC &e = elements[i];
        const uint32_t reg = e.InputRegister & 0xFF;
        if (reg >= r)
            continue; // beyond the layout's registers: nothing to write
        const bool perInstance = e.InputSlotClass == 1;
        instanced |= perInstance;
        uint32_t format = e.Format;
        // A pending code replaces the declared format for registers 0 to 15. Its use is only
        // reported here, and the caller clears the code.
        if (reg < 16 && c.pendingFormats[reg]) {
            format = c.pendingFormats[reg];
            *pendingUsed |= 1u << reg;
        }
        // Bit 11 is set for every register an element fills, so a gap in the layout stays 0. The
        // slot is split: slot 17, per vertex, format 6 gives 6 | 1 << 10 | 1 << 11 | 1 << 12 =
        // 0x1C06.
        descriptor[reg] = uint16_t((format & 0x7F) | (perInstance ? 1u << 8 : 0u) |
                                   ((e.InputSlot >> 4) & 1) << 10 | 1u << 11 | (e.InputSlot & 0xF) << 12);
        offset[reg] = e.AlignedByteOffset;
        // An instance rate of 0 means in Direct3D that the data does not advance from instance to
        // instance, so it is stored as the largest possible step.
        step[reg] = !perInstance ? 1 : e.InstanceDataStepRate ? e.InstanceDataStepRate : 0xFFFFFFFFu;
    }
    uint32_t *data = w + 3;
    uint32_t n = 0;
    // Emits descriptors, offsets and steps for one run of registers. Descriptors go two to a word;
    // with an odd count the last upper half comes from a register no element filled and is 0.
    auto group = [&](uint32_t first, uint32_t regs, uint32_t descriptorReg, uint32_t offsetReg,
                     uint32_t stepReg) {
        const uint32_t pairs = (regs + 1) / 2;
        data[n++] = StateHeader(pairs, 23, descriptorReg);
        for (uint32_t p = 0; p < pairs; ++p)
            data[n++] = descriptor[first + 2 * p] | uint32_t(descriptor[first + 2 * p + 1]) << 16;
        data[n++] = StateHeader(regs, 23, offsetReg);
        for (uint32_t k = 0; k < regs; ++k)
            data[n++] = offset[first + k];
        data[n++] = StateHeader(regs, 23, stepReg);
        for (uint32_t k = 0; k < regs; ++k)
            data[n++] = step[first + k];
    };
    if (r)
        group(0, std::min(r, 16u), 8, 16, 32);
    // Registers from 16 on have their own register ranges, hence a second group. The first then
    // holds exactly 16, an even number, so no pair straddles the two.
    if (r > 16)
        group(16, r - 16, 128, 136, 152);
    w[0] = n;
    w[1] = instanced ? 1 : 0;
    // Points into this same block, so a finished block must stay where it was built; a copy would
    // still refer to the old stream.
    w[2] = uint32_t(reinterpret_cast<uintptr_t>(data));
}

// ---- The table's methods ------------------------------------------------------------------

namespace
{
// The argument words carry no type, so index and type must match what the method's caller stored
// there.
template <typename T> T *StateArg(const Hw10Args *args, uint32_t i)
{
    return reinterpret_cast<T *>(args->word[i]);
}
} // namespace

HRESULT CalcPrivateElementLayoutSizeMethod(HardwareDevice10 *, const Hw10Args *args)
{
    // A missing summary counts as zero registers and gives 24 bytes. The size travels in the
    // HRESULT itself, as in the other size methods, and must not be read as a status.
    const ElementSummary *s = StateArg<const ElementSummary>(args, 0);
    return HRESULT(ElementLayoutBlockBytes(s ? s->registerEnd : 0));
}

HRESULT CreateElementLayoutMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    ElementLayout10 *record = StateArg<ElementLayout10>(args, 0);
    const StateBuildContext c = StateContextOf(hw);
    uint32_t pendingUsed = 0;
    // The hardware block must have been sized from the same registerEnd, because the builder
    // clears and fills that many bytes.
    BuildElementLayoutBlock(c, static_cast<const D3D10DDIARG_INPUT_ELEMENT_DESC *>(record->summary.elements),
                            record->summary.count, record->summary.registerEnd,
                            static_cast<uint32_t *>(record->hardware), &pendingUsed);
    // Each code taken is consumed.
    if (pendingUsed & 1)
        hw->cil->pendingFormatCode = 0;
    // Mirrors where StateContextOf read the codes. Clearing them only after the build, and only
    // those used, keeps the others for a later layout and stops a used one from applying twice.
    for (uint32_t i = 1; hw->draw && i < 16; i++)
        if (pendingUsed >> i & 1)
            hw->draw->privateSwitches.pendingFormats[i] = 0;
    return S_OK;
}

HRESULT CalcPrivateBlendStateSizeMethod(HardwareDevice10 *, const Hw10Args *)
{
    return HRESULT(kBlendBlockBytes);
}

HRESULT CreateBlendStateMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    BlendState10 *record = StateArg<BlendState10>(args, 0);
    D3D10_1_DDI_BLEND_DESC d;
    std::memcpy(&d, record->desc, sizeof d);
    BuildBlendBlock(StateContextOf(hw), d, static_cast<uint32_t *>(record->hardware));
    return S_OK;
}

HRESULT CalcPrivateDepthStencilStateSizeMethod(HardwareDevice10 *, const Hw10Args *)
{
    return HRESULT(kDepthStencilBlockBytes); // also the rasterizer state's size
}

HRESULT CreateDepthStencilStateMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    DepthStencilState10 *record = StateArg<DepthStencilState10>(args, 0);
    D3D10_DDI_DEPTH_STENCIL_DESC d;
    std::memcpy(&d, record->desc, sizeof d);
    BuildDepthStencilBlock(StateContextOf(hw), d, static_cast<uint8_t *>(record->hardware));
    return S_OK;
}

HRESULT CreateRasterizerStateMethod(HardwareDevice10 *, const Hw10Args *args)
{
    // No build context is needed, as nothing in this block depends on the chip or the options. Its
    // 18 words are the same 72 bytes as the depth-stencil block, so one size method can serve
    // both.
    RasterizerState10 *record = StateArg<RasterizerState10>(args, 0);
    D3D10_DDI_RASTERIZER_DESC d;
    std::memcpy(&d, record->desc, sizeof d);
    BuildRasterizerBlock(d, static_cast<uint32_t *>(record->hardware));
    return S_OK;
}

HRESULT CalcPrivateSamplerSizeMethod(HardwareDevice10 *, const Hw10Args *)
{
    return HRESULT(kSamplerBlockBytes);
}

HRESULT CreateSamplerMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Sampler10 *record = StateArg<Sampler10>(args, 0);
    D3D10_DDI_SAMPLER_DESC d;
    std::memcpy(&d, record->desc, sizeof d);
    // Chip and user options are read at creation and baked into the block, so a later change of an
    // option does not reach existing samplers.
    BuildSamplerBlock(StateContextOf(hw), d, static_cast<uint32_t *>(record->hardware));
    return S_OK;
}
