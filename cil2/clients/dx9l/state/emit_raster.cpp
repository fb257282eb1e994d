// Primitive set-up: fill and cull mode, clipping, depth bias, scissor, line
// antialiasing, edge antialias, line pattern, shade mode, last pixel, point
// size and sprites, the viewport and the depth range (blocks 3, 4, 8, 9).
// Several groups share block 3 register 161 and block 4 register 0; each
// writes only its own bits, masked.
//
// Range words hold the first pixel in bits 0-15 and the last in 16-31; both
// are clamped to their fields, so an edge beyond 65,535 never wraps into a
// small range.
#include <algorithm>
#include <cmath>

#include "query/query.h"
#include "state/emit_support.h"

namespace
{

constexpr uint32_t kSetup = 3, kRaster = 4;
// Block 3 register 160 bit 23: positions arrive in pixels (pre-transformed
// vertices), x and y taken as they are; with bit 24 as well, the viewport's
// scale and offset map those pixels (the rotated targets' maps).
constexpr uint32_t kSetupPixelPositions = 0x800000, kSetupPixelViewport = 0x1000000;
// Block 3 register 160 bit 22: pixel (x, y) is sampled at (x, y), Direct3D
// 9's rule. The start-up block sets it for this client; the viewport keeps
// it set, since the 3D blit's template rewrites the whole register.
constexpr uint32_t kSetupIntegerCentres = 0x400000;

uint32_t Field16(float value)
{
    if (!(value > 0))
        return 0;
    return value >= 65535.0f ? 0xFFFF : uint32_t(value);
}

uint32_t RangeWord(float first, float last)
{
    return Field16(last) << 16 | Field16(first);
}

// The range of pixels from first up to (not including) end. An empty range
// keeps its last pixel below its first, also at 0, where the last would
// otherwise clamp to pixel 0 and let one column through.
uint32_t SpanWord(float first, float end)
{
    if (end <= first && first < 1.0f)
        return RangeWord(1.0f, 0.0f);
    return RangeWord(first, end - 1);
}

bool DepthBound(const HardwareDevice *hw)
{
    return hw->shadow->depthStencil != nullptr;
}

// The application's factor for the legacy z-bias (profiles that scale it).
float ZBiasFactor(uint32_t application)
{
    switch (application) {
    case 73:
        return 200;
    case 95:
    case 215:
        return 100;
    case 116:
        return 50;
    case 150:
        return 3000;
    case 225:
        return 256;
    case 256:
        return 500;
    case 270:
        return 64;
    case 284:
        return 70;
    default:
        return 0;
    }
}

// The one constant depth bias both bias groups write: DEPTHBIAS while it or
// the slope-scaled bias is set, else the legacy z-bias in depth units.
float ConstantDepthBias(HardwareDevice *hw)
{
    uint32_t *rs = hw->shadow->renderStates;
    const uint32_t application = ProfileId(hw);
    if ((ProfileFlags(hw, 2) & 0x20) && AsFloat(rs[kRsDepthBias]) == 0.0f &&
        (application == 162 || application == 176 || application == 213 || application == 214))
        rs[kRsDepthBias] = FloatBits(-0.000001f);
    const float depthBias = AsFloat(rs[kRsDepthBias]);
    if (depthBias != 0.0f || AsFloat(rs[kRsSlopeScaleDepthBias]) != 0.0f)
        return depthBias;
    const int32_t zBias = int32_t(rs[kRsZBias]);
    if (zBias == 0)
        return 0.0f;
    const HwResource *depth = hw->shadow->depthStencil;
    float bias = -float(zBias) / (depth && depth->record.format == kFmtCodeD16 ? 65535.0f : 16777215.0f);
    if (ProfileFlags(hw, 1) & 0x4)
        bias *= ZBiasFactor(application);
    return bias;
}

void EmitDepthBiasEnable(HardwareDevice *hw)
{
    const uint32_t *rs = Rs(hw);
    const bool anyBias = rs[kRsZBias] != 0 || RsFloat(hw, kRsDepthBias) != 0.0f ||
                         RsFloat(hw, kRsSlopeScaleDepthBias) != 0.0f;
    const bool on = anyBias && rs[kRsZEnable] && DepthBound(hw) && !PointOrLine(hw);
    WriteMasked(hw, kRaster, 0, on ? 0x00180000 : 0, 0x00180000);
    WriteMasked(hw, kRaster, 3, 0, 0x20000000);
    WriteRegister(hw, kRaster, 4, 0);
}

void EmitConstantDepthBias(HardwareDevice *hw)
{
    const float bias = ConstantDepthBias(hw);
    WriteRegister(hw, kRaster, 5, PointOrLine(hw) ? 0 : FloatBits(bias));
    EmitDepthBiasEnable(hw);
}

void SetLinkFlag(HardwareDevice *hw, uint32_t bit, bool on)
{
    uint32_t &flags = hw->linkage.key[kLinkFlags];
    if (((flags & bit) != 0) != on) {
        SetBit(flags, bit, on);
        hw->linkage.pending = 1;
    }
}

} // namespace

void EmitPrimitiveClass(HardwareDevice *hw, uint32_t)
{
    const DeviceStateBlock *s = hw->shadow;
    SetLinkFlag(hw, kLinkFlagPointSprites, s->renderStates[kRsPointSpriteEnable] && s->draw.primitiveType == 1);
    if (s->depthStencil && s->depthStencil->record.format == kFmtCodeD32Float)
        MarkStateDirty(hw, StateMark(SG_DEPTH_BIAS));
}

void EmitFillMode(HardwareDevice *hw, uint32_t)
{
    const uint32_t fill = Rs(hw)[kRsFillMode];
    WriteMasked(hw, kSetup, 161, (fill == 1 ? 0x80000000u : 0) | (fill == 2 ? 0x200u : 0), 0x80000200);
    WriteMasked(hw, kRaster, 0, (fill == 1 ? 0x10000u : 0) | (fill == 2 ? 0x8000u : 0), 0x00018000);
}

void EmitCullMode(HardwareDevice *hw, uint32_t)
{
    const uint32_t cull = Rs(hw)[kRsCullMode];
    WriteMasked(hw, kSetup, 161, 0x100 | (cull != 2 ? 0x80u : 0) | (cull != 1 ? 0x40u : 0), 0x1C0);
}

void EmitClipEnable(HardwareDevice *hw, uint32_t)
{
    const uint32_t *rs = Rs(hw);
    const bool on = rs[kRsClipping] && !(TransformedPositions(hw) && !rs[kRsZEnable]);
    SetBit(hw->st.emit.vertexControl, 0x100, on);
    hw->st.vertexChange |= kVertexChangeClipping;
    WriteMasked(hw, kSetup, 161, on ? 1 : 0, 1);
}

void EmitZBias(HardwareDevice *hw, uint32_t)
{
    EmitConstantDepthBias(hw);
}

void EmitDepthBias(HardwareDevice *hw, uint32_t)
{
    EmitConstantDepthBias(hw);
}

void EmitSlopeScaleBias(HardwareDevice *hw, uint32_t)
{
    WriteRegister(hw, kRaster, 6, PointOrLine(hw) ? 0 : Rs(hw)[kRsSlopeScaleDepthBias]);
    EmitDepthBiasEnable(hw);
}

void EmitScissor(HardwareDevice *hw, uint32_t)
{
    const int32_t *rect = hw->shadow->scissor;
    WriteMasked(hw, kSetup, 165, Rs(hw)[kRsScissorTestEnable] ? 0x2000 : 0, 0x2000);
    const float l = std::max(float(rect[0]), 0.0f), t = std::max(float(rect[1]), 0.0f);
    const float r = std::max(float(rect[2]), l), b = std::max(float(rect[3]), t);
    WriteRegister(hw, kSetup, 96, SpanWord(l, r));
    WriteRegister(hw, kSetup, 112, SpanWord(t, b));
}

void EmitAntialias(HardwareDevice *hw, uint32_t)
{
    const bool on = (hw->st.pixelKey.main & kPixelKeyAaLines) != 0;
    const uint32_t parameter = on || !hw->cil->multisampledTargets ? 0x7F000000 : 0x7F666600;
    WriteMasked(hw, kSetup, 161, on ? 8 : 0, 8);
    WriteMasked(hw, kSetup, 162, parameter, 0xFFFFFF00);
    WriteMasked(hw, kRaster, 0, on ? 0x20000 : 0, 0x20000);
    if (!Chip14(hw))
        WriteMasked(hw, 9, 0, on ? 0x80000000 : 0, 0x80000000);
    WriteMasked(hw, 8, 0, on ? 0x200000 : 0, 0x200000);
}

void EmitEdgeAntialias(HardwareDevice *hw, uint32_t)
{
    WriteMasked(hw, kSetup, 161, (Rs(hw)[kRsEdgeAntialias] & 1) << 3, 8);
}

void EmitLinePattern(HardwareDevice *hw, uint32_t)
{
    const uint32_t factor = Rs(hw)[kRsLinePattern] & 0xFFFF;
    WriteRegister(hw, kSetup, 164, FloatBits(factor ? 1.0f / (16.0f * float(factor)) : 0.0625f));
}

void EmitShadeMode(HardwareDevice *hw, uint32_t)
{
    const uint32_t shade = Rs(hw)[kRsShadeMode];
    uint32_t &flags = hw->linkage.key[kLinkFlags];
    flags = (flags & ~(3u << kLinkFlagShadeShift)) | (shade & 3) << kLinkFlagShadeShift;
    hw->linkage.pending = 1;
    WriteMasked(hw, kSetup, 161, shade == 1 ? 0x10 : 0, 0x30);
}

void EmitLastPixel(HardwareDevice *hw, uint32_t)
{
    WriteMasked(hw, kSetup, 161, (Rs(hw)[kRsLastPixel] & 1) << 2, 4);
}

void EmitPointSizeRange(HardwareDevice *hw, uint32_t)
{
    WriteRegister(hw, kSetup, 167, Rs(hw)[kRsPointSizeMin]);
    WriteRegister(hw, kSetup, 168, Rs(hw)[kRsPointSizeMax]);
}

void EmitPointSprite(HardwareDevice *hw, uint32_t)
{
    const uint32_t enable = Rs(hw)[kRsPointSpriteEnable];
    WriteMasked(hw, kSetup, 161, (enable & 1) << 1, 2);
    WriteMasked(hw, kRaster, 0, (enable & 1) << 13, 0x2000);
    SetLinkFlag(hw, kLinkFlagPointSprites, enable && hw->st.primitiveClass == 1);
}

void EmitZRange(HardwareDevice *hw, uint32_t)
{
    if (TransformedPositions(hw)) {
        WriteRegister(hw, kSetup, 64, FloatBits(0.0f));
        WriteRegister(hw, kSetup, 80, FloatBits(1.0f));
        return;
    }
    const float minZ = hw->shadow->zRange[0], maxZ = hw->shadow->zRange[1];
    WriteRegister(hw, kSetup, 80, FloatBits(maxZ));
    WriteRegister(hw, kSetup, 64, FloatBits(cilAdjustBelowSum(minZ, maxZ)));
}

void EmitViewport(HardwareDevice *hw, uint32_t)
{
    const DeviceStateBlock *s = hw->shadow;
    const float x = float(s->viewport[0]), y = float(s->viewport[1]);
    const float w = float(s->viewport[2]), h = float(s->viewport[3]);
    const uint32_t mode = s->orientationMode;
    const bool swapped = mode == 16 || mode == 19;
    const bool pixels = TransformedPositions(hw);
    const bool transformed = mode != 0 && pixels;
    WriteMasked(hw, kSetup, 160,
                (swapped ? 0x20000000u : 0) | (transformed ? 0x40000u | kSetupPixelViewport : 0) |
                    (pixels ? kSetupPixelPositions : 0) | kSetupIntegerCentres,
                (transformed ? 0x20040000 : 0x20000000) | kSetupPixelPositions | kSetupPixelViewport |
                    kSetupIntegerCentres);

    float v[4] = {0, 0, 0, 0}; // x scale, x offset, y scale, y offset
    if (transformed) {
        if (mode == 3)
            v[0] = -1, v[1] = w - 1, v[2] = -1, v[3] = h - 1;
        else if (mode == 16)
            v[0] = -1, v[1] = h - 1, v[2] = 1, v[3] = 0;
        else if (mode == 19)
            v[0] = 1, v[1] = 0, v[2] = -1, v[3] = w - 1;
    } else if (mode == 0) {
        v[0] = w / 2, v[1] = x + w / 2, v[2] = -h / 2, v[3] = y + h / 2;
    } else if (mode == 3) {
        v[0] = -w / 2, v[1] = w / 2 - (x + 1), v[2] = h / 2, v[3] = h / 2 - (y + 1);
    } else if (mode == 16) {
        v[0] = h / 2, v[1] = h / 2 - 1 - y, v[2] = w / 2, v[3] = x + w / 2;
    } else if (mode == 19) {
        v[0] = -h / 2, v[1] = y + h / 2, v[2] = -w / 2, v[3] = w / 2 - (x + 1);
    }
    for (uint32_t k = 0; k < 4; k++)
        WriteRegister(hw, kSetup, 16 * k, FloatBits(v[k]));

    const float x0 = std::max(x, 0.0f), y0 = std::max(y, 0.0f);
    WriteRegister(hw, kSetup, 128, SpanWord(x0, std::max(x + w, x0)));
    WriteRegister(hw, kSetup, 144, SpanWord(y0, std::max(y + h, y0)));
}
