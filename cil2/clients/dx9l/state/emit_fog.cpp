// Fog: the fog mode from the fog states, the w range and the pixel shader;
// the 64-entry table of fog factors for table fog (computed here); the fog
// colour; and the single-channel convolution kernel's size.
//
// Table factors are clamped to [0, 1] before they become bytes, a linear
// range of zero width is a step at its start, and the table geometry's
// fields are clamped to their widths.
#include <algorithm>
#include <cmath>

#include "math/math.h"
#include "state/emit_support.h"

namespace
{

// EmitFog settles whether fog runs, whether its factor comes from the vertices or from a table,
// and which of two table kinds applies, then writes the result to the fog unit and, on chips that
// want it, into the pixel and linkage keys. For table fog it calls BuildFogTable, which samples
// the chosen curve and writes the entries with the geometry that locates them. The two share one
// control register and keep apart by their masks. EmitWInfo just requests another fog pass.
constexpr uint32_t kFogOutput = 22;
constexpr uint32_t kFogExp = 1, kFogExp2 = 2, kFogLinear = 3;
constexpr uint32_t kFogSourceVertex = 0x40018000, kFogSourceTable = 0x40008000, kFogSourceOverW = 0x40000000;

bool ChipFogInKey(const HardwareDevice *hw)
{
    return hw->cil->chip && (hw->cil->chip->featureFlags & 0x2);
}

uint32_t FogByte(float factor)
{
    // The negated comparison also sends a NaN factor to 0. Values in between are truncated, so 0.5
    // gives 127.
    if (!(factor > 0.0f))
        return 0;
    return factor >= 1.0f ? 255 : uint32_t(factor * 255.0f);
}

void SetRaster(HardwareDevice *hw, uint32_t bit, bool on, uint32_t changeBit)
{
    uint32_t &raster = hw->st.pixelKey.main;
    // The old bit is compared before SetBit overwrites it, so an unchanged state raises no change
    // bit unless the pass is forced.
    if (((raster & bit) != 0) != on || hw->st.force)
        hw->st.pixelChange[0] |= changeBit;
    SetBit(raster, bit, on);
}

void SetKeyFlag(HardwareDevice *hw, uint32_t bit, bool on)
{
    uint32_t &flags = hw->linkage.key[kLinkFlags];
    if (((flags & bit) != 0) != on || hw->st.force)
        hw->linkage.pending = 1;
    SetBit(flags, bit, on);
}

} // namespace

void BuildFogTable(HardwareDevice *hw, uint32_t tableMode)
{
    if (Chip14(hw))
        return;
    const uint32_t mode = Rs(hw)[kRsFogTableMode];
    const float density = RsFloat(hw, kRsFogDensity);
    const float wNear = hw->shadow->wRange[0], wFar = hw->shadow->wRange[1];
    float start = RsFloat(hw, kRsFogStart), end = RsFloat(hw, kRsFogEnd);
    if ((mode == kFogExp || mode == kFogExp2) && tableMode == 1) {
        start = 0.0f, end = 1.0f;
    } else if ((mode == kFogExp || mode == kFogExp2) && tableMode == 2) {
        // exp(-z * density) reaches 1/255 at z = ln(255) / density, and beyond that the byte is 0.
        // Density 0.01 gives an end near 554, or near 235 for the squared curve; density 0 gives
        // infinity, and wFar takes over.
        const float reach = mode == kFogExp ? std::log(255.0f) : std::sqrt(std::log(255.0f));
        start = std::max(wNear, 0.0f);
        end = std::min(reach / density, wFar);
    }

    // The table covers [2^c - 2^(c-f), 2^c], the top of the range.
    uint32_t c = 0;
    if (end > 1.0f) {
        c = 18;
        for (uint32_t k = 1; k <= 18; k++)
            if (end <= float(1u << k)) {
                c = k;
                break;
            }
    }
    const float top = float(1u << c);
    uint32_t f = 0;
    // Finds the shortest span whose low end is not above start. Start 100 and end 120 give c = 7
    // and f = 2, as 128 - 32 = 96.
    for (uint32_t k = c; k-- > 0;)
        if (top - float(1u << (c - k)) <= start) {
            f = k;
            break;
        }
    int32_t e = -1;
    if (start >= 1.0f)
        e = std::min(std::ilogb(start), 128);
    // Widens the span until its low end is at most 2^e. With start 100, e is 6 and 96 exceeds 64,
    // so f drops to 1 and the table covers 64 to 128 in steps of 1.
    while (f > 0 && top - float(1u << (c - f)) > mathPow(2.0f, float(e)))
        f--;
    const float low = top - float(1u << (c - f));

    uint32_t words[16] = {};
    for (uint32_t i = 0; i < 64; i++) {
        const float z = low + (float(i) / 64.0f) * (top - low);
        float factor;
        if (mode == kFogLinear)
            factor = z >= end ? 0.0f : z <= start ? 1.0f : (end - z) / (end - start);
        else if (mode == kFogExp2)
            factor = mathExp(-std::pow(std::max(z * density, 0.0f), 2.0f));
        else
            factor = mathExp(-std::max(z * density, 0.0f));
        words[i / 4] |= FogByte(factor) << 8 * (i % 4);
    }
    Put(hw, MakeRegisterPacketHeader(1, 16, kFogOutput, 8));
    for (uint32_t word : words)
        Put(hw, word);
    const uint32_t exponent = uint32_t(std::clamp(e + 127, 0, 255));
    // Bits 0-2 stay out of the mask because EmitFog writes the enable and the table kind there.
    WriteMasked(hw, kFogOutput, 7,
                (f & 0x1F) << 3 | exponent << 8 | (c & 0x1F) << 16 | ((c + 127) & 0xFF) << 21, 0x1FFFFFF8);
    hw->cil->fogTablePending = 0;
}

void EmitFog(HardwareDevice *hw, uint32_t)
{
    const uint32_t *rs = Rs(hw);
    const DeviceStateBlock *s = hw->shadow;
    const HwShaderProgram *pixel = s->pixelShader;
    const uint32_t mode = rs[kRsFogTableMode];
    // Pixel shaders of version 3 and up get no fog from this unit.
    bool enabled = (rs[kRsFogEnable] & 1) && !(pixel && (pixel->version >> 8 & 0xFF) >= 3);
    const HwResource *target = s->renderTargets[0];
    enabled = enabled && target && (target->formatFlags & kHwFormatFog);
    bool unit = false, vertexFog = false;
    uint32_t table = 0, source = 0;
    if (enabled && mode == 0) {
        unit = vertexFog = true;
        source = kFogSourceVertex;
    } else if (enabled) {
        unit = true, table = 2, source = kFogSourceTable;
        const float wNear = s->wRange[0], wFar = s->wRange[1];
        const bool identity = wNear == 1.0f && wFar == 1.0f;
        bool overZ;
        // Table kind 1 is chosen for a w range of exactly 1 to 1 and, with range fog off, also for
        // two negative bounds or for bounds of opposite sign with an exponential mode.
        if (!rs[kRsRangeFogEnable])
            overZ = identity || (wNear * wFar < 0 && mode != kFogLinear) || (wNear < 0 && wFar < 0);
        else
            overZ = mode != kFogLinear && identity;
        if (overZ)
            table = 1, source &= ~kFogSourceOverW;
        if (mode == kFogLinear && table == 1 && RsFloat(hw, kRsFogStart) == 1.0f) {
            enabled = unit = false;
            table = 0, source = 0;
        } else {
            BuildFogTable(hw, table);
        }
    }
    if (ChipFogInKey(hw)) {
        uint32_t &raster = hw->st.pixelKey.main;
        // Clears bit 27 along with the rest, so the vertex fog branch below has to set it after
        // this point.
        raster = (raster & ~(kRasterFogEnabled | kRasterVertexFog | kRasterFogOverW | kRasterFogBit27 |
                             3u << kRasterFogModeShift)) |
                 (enabled ? kRasterFogEnabled : 0) | (vertexFog ? kRasterVertexFog : 0) |
                 (table == 2 ? kRasterFogOverW : 0) | (mode & 3) << kRasterFogModeShift;
        hw->st.pixelChange[0] |= kPixelChangeFog;
    }
    if (ProfileFlags(hw, 1) & 0x200) {
        // The shader computes vertex fog: the unit stays off for it.
        SetRaster(hw, kRasterVertexFogInShader, vertexFog, kPixelChangeVertexFogInShader);
        if (vertexFog) {
            unit = false;
            if (ChipFogInKey(hw))
                SetRaster(hw, kRasterFogBit27, true, kPixelChangeFog);
        }
    } else {
        SetKeyFlag(hw, kLinkFlagVertexFog, vertexFog);
    }
    // This takes enabled, not unit: when the shader computes vertex fog the unit is off, yet fog
    // still counts as enabled.
    if (ChipFogInKey(hw))
        SetKeyFlag(hw, kLinkFlagFogEnabled, enabled);
    WriteMasked(hw, kFogOutput, 7, (unit ? 1 : 0) | table << 1, 7);
    WriteMasked(hw, 4, 3, source, 0x40018000);
    if (ChipFlagsInclude(hw, 0x300))
        hw->cil->fogStateBits = unit ? 3 : 0;
}

void EmitFogColor(HardwareDevice *hw, uint32_t)
{
    const uint32_t color = Rs(hw)[kRsFogColor];
    uint32_t rgb[3] = {color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF};
    // Widens 8 bits by repeating the top bits below: off chip 14, 0x80 becomes 0x202 and, with
    // 0x3C00 added, 0x3E02.
    for (uint32_t &x : rgb)
        x = Chip14(hw) ? (x << 4 | (x >> 4 & 7)) : 0x3C00 | (x << 2 | x >> 6);
    Put(hw, MakeRegisterPacketHeader(1, 2, kFogOutput, 24));
    Put(hw, rgb[0]);
    Put(hw, rgb[1] | rgb[2] << 16);
}

void EmitWInfo(HardwareDevice *hw, uint32_t)
{
    // EmitFog reads the w range to choose the table kind, and BuildFogTable to bound exponential
    // fog, so a new range needs both again.
    MarkStateDirty(hw, StateMark(SG_FOG));
}

void EmitConvolution(HardwareDevice *hw, uint32_t)
{
    const HwEmitState &e = hw->st.emit;
    const DeviceStateBlock *s = hw->shadow;
    const uint32_t w = e.convolutionWidth, h = e.convolutionHeight;
    const uint32_t n = w * h != 0 ? w * h : 1;
    // The weight of one texel in 1/2048 units: a 3 by 3 kernel gives 227. An empty kernel counts
    // as one texel, which avoids dividing by zero.
    const uint32_t scale = uint32_t((1.0f / float(n)) * 2048.0f);
    const HwResource *texture = s->textures[0];
    const bool point = s->samplers[0].minFilter == 1 || s->samplers[0].magFilter == 1;
    const uint32_t value =
        texture && texture->record.format == 66 && point ? 0 : (w & 7) | (h & 7) << 3 | (scale & 0x7FF) << 6;
    WriteMasked(hw, 18, 33, value, 0x1FFFF);
}
