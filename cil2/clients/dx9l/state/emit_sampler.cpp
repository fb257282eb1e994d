// Texture and sampler state: the wrap word, the kinds of texture bound,
// address modes, border colours, filters, LOD bias, sRGB reads, bump
// parameters and texture-coordinate counts. Pixel sampler i has four
// registers in block 17 from register 84 + 4i; vertex sampler v (dirty bit
// 16 + v) four in block 14 from register 4v. Every sampler register write is
// masked with the bits of its own group.
#include <algorithm>
#include <iterator>

#include "blit/blit.h"
#include "resource/convert.h"
#include "state/emit_support.h"
#include "state/pending_services.h"
#include "view/view.h"

namespace
{

// Turns texture and sampler state into register writes, view bits and shader key masks, with most
// emitters visiting just the samplers or stages whose bits are set in their argument.
// EmitTextureBinding classifies the bound textures and stores the result as masks in the emit
// state. The filter emitter reads the depth-compare mask and the border emitter the YUV mask, so
// the binding step marks those groups dirty when its findings affect them. Address, filter and
// compare bits share word 0 of a sampler and rely on separate masks. What a shader must know goes
// through UpdateMask, which reports whether a change bit is due.
constexpr uint32_t kPixelBlock = 17, kVertexBlock = 14;
constexpr uint32_t kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2, kFilterAnisotropic = 3,
                   kFilterConvolution = 8;
constexpr uint32_t kAddressBorder = 4;
constexpr uint32_t kDepthCompareBits = 0x62000000;
constexpr uint32_t kFourCcIntz = 0x5A544E49, kFourCcDf24 = 0x34324644;
constexpr uint32_t kSrgbViewBit = 1u << 30;

uint32_t SamplerBlock(uint32_t i)
{
    return i < kPixelSamplers ? kPixelBlock : kVertexBlock;
}

uint32_t SamplerRegister(uint32_t i, uint32_t word)
{
    // Pixel sampler 3, word 2 is register 84 + 12 + 2 = 98 in block 17; sampler 17 is vertex
    // sampler 1 and starts at register 4 in block 14.
    return (i < kPixelSamplers ? 84 + 4 * i : 4 * (i - kPixelSamplers)) + word;
}

void WriteSampler(HardwareDevice *hw, uint32_t i, uint32_t word, uint32_t value, uint32_t mask)
{
    WriteMasked(hw, SamplerBlock(i), SamplerRegister(i, word), value, mask);
}

bool HasBorderMode(const D3D9SamplerState &sampler)
{
    return sampler.addressU == kAddressBorder || sampler.addressV == kAddressBorder ||
           sampler.addressW == kAddressBorder;
}

uint32_t AddressCode(uint32_t mode)
{
    // Direct3D's modes 1 to 5 become codes 0 to 4, so border is 3. A value outside that range
    // falls back to code 0, the same as wrap.
    return mode >= 1 && mode <= 5 ? mode - 1 : 0;
}

// A depth texture sampled with comparison; INTZ and DF24 read depth values.
bool DepthCompareTexture(const HwResource *texture)
{
    return (texture->record.usage & kResUsageDepth) && texture->format != kFourCcIntz &&
           texture->format != kFourCcDf24;
}

// The descriptor word of a texture's view that holds the sRGB-read bit.
uint32_t *SrgbWord(HwResource *texture)
{
    CilView *view = static_cast<CilView *>(texture->textureView);
    // A texture without a view yields null, which SyncSrgbRead reports as false.
    return view ? &view->Word(kCilSrvDescriptor + 2) : nullptr;
}

// Refreshes the texture's bindings when its view's sRGB bit is not the
// sampler's, and stores the sampler's.
bool SyncSrgbRead(HardwareDevice *hw, HwResource *texture, uint32_t srgb)
{
    uint32_t *word = SrgbWord(texture);
    if (!word)
        return false;
    // The comparison and the refresh both come before the word is overwritten; storing the bit
    // first would hide the difference. The function returns true whenever there is a view, even if
    // nothing changed.
    const bool differs = ((*word & kSrgbViewBit) != 0) != (srgb != 0);
    if (differs || hw->st.force)
        resRefreshBindings(hw->cil, &texture->record, &hw->cmdCursor, 0);
    SetBit(*word, kSrgbViewBit, srgb != 0);
    return true;
}

// A mask word takes its new value; true when it changed or the device is forced.
bool UpdateMask(HardwareDevice *hw, uint32_t &mask, uint32_t value)
{
    const bool changed = mask != value || hw->st.force;
    mask = value;
    return changed;
}

// The number of coordinates a lookup needs: a cube map counts as 3 because it is addressed by a
// direction, and no texture gives 0 so that the requested count wins in EmitTextureTransform.
uint32_t TextureDimension(const HwResource *texture)
{
    if (!texture)
        return 0;
    switch (texture->record.kind) {
    case kResKind1D:
        return 1;
    case kResKindVolume:
    case kResKindCube:
        return 3;
    default:
        return 2;
    }
}

// Chip 16 under applications 68 and 69: a point mip filter in place of a
// linear one for targets and textures these applications draw badly.
bool ForcedPointMip(const HardwareDevice *hw, const HwResource *texture)
{
    const uint32_t application = ProfileId(hw);
    if (ChipCode(hw) != kCilChip16 || (application != 68 && application != 69))
        return false;
    const HwResource *target = hw->shadow->renderTargets[0];
    // This case holds for both applications: colour writes are off and the first target is at
    // least 2048 high. The texture test below is for application 69 alone.
    if (Rs(hw)[kRsColorWriteEnable] == 0 && target && target->record.height >= 2048)
        return true;
    return application == 69 && texture &&
           (texture->format == 51 || texture->format == 41 || (texture->record.width <= 128 && texture->record.height <= 128));
}

} // namespace

void RgbToYCbCr(float color[4])
{
    // The inputs are copied first because the result replaces them in place. The order is Cb, Y,
    // Cr: white becomes about (0.5, 0.918, 0.5) and black (0.5, 0.0625, 0.5). Alpha is forced to
    // 1.
    const float r = color[0], g = color[1], b = color[2];
    color[0] = 0.4375f * b - 0.147644f * r - 0.289856f * g + 0.5f;
    color[1] = 0.255785f * r + 0.50216f * g + 0.097523f * b + 0.0625f;
    color[2] = 0.4375f * r - 0.366352f * g - 0.071148f * b + 0.5f;
    color[3] = 1.0f;
}

// Element indices reach no register here.
void EmitNothing(HardwareDevice *, uint32_t) {}

void EmitTexcoordWrap(HardwareDevice *hw, uint32_t bits)
{
    uint32_t word = hw->st.emit.wrapWord;
    for (uint32_t k = 0; k < 8; k++)
        if (bits >> k & 1)
            word = (word & ~(0xFu << 4 * k)) | (Rs(hw)[kRsWrap0 + k] & 0xF) << 4 * k;
    if (UpdateMask(hw, hw->st.emit.wrapWord, word))
        hw->st.geometryChange |= kGeometryChangeWrap;
}

void EmitTextureBinding(HardwareDevice *hw, uint32_t bits)
{
    DeviceStateBlock *s = hw->shadow;
    HwEmitState &e = hw->st.emit;
    // Works on copies of the masks, so that the stored ones still hold the previous state for the
    // comparisons after the loop.
    uint32_t yuv = e.yuvMask, f78 = e.format78Mask, f91 = e.format91Mask;
    uint32_t compare = e.depthCompareMask, single = e.singleLevelMask, level = e.depthLevelMask;
    for (uint32_t i = 0; i < kPixelSamplers; i++) {
        if (!(bits >> i & 1))
            continue;
        const uint32_t bit = 1u << i;
        HwResource *texture = s->textures[i];
        if (!texture) {
            // An unbound sampler leaves the compare and level masks, but its YUV and format bits
            // keep their last value, so unbinding alone raises no pixel shader change.
            compare &= ~bit, single &= ~bit, level &= ~bit;
            continue;
        }
        // The sRGB bit lives in the texture's view, not in the sampler, so a newly bound texture
        // may carry a setting that differs from this sampler's. With the option on, the shader
        // handles sRGB and the view is left alone.
        if (!Options(hw).QxGDW_SRGB_2_PS)
            SyncSrgbRead(hw, texture, s->samplers[i].srgbTexture);
        const uint32_t code = texture->record.format;
        SetBit(yuv, bit, code == kFmtCodePackedYuv);
        SetBit(f78, bit, code == 78);
        SetBit(f91, bit, code == 91 || code == 35);
        const bool depthCompare = DepthCompareTexture(texture);
        SetBit(compare, bit, depthCompare);
        if (depthCompare && Chip14(hw))
            resReferenceAllocation(hw->cil, &texture->record, 0, 0, &hw->cmdCursor);
        // Written for ordinary textures too, which clears the compare bits a previous depth
        // texture left in the register.
        WriteSampler(hw, i, 0, depthCompare ? kDepthCompareBits : 0, 0xE2000000);
        SetBit(single, bit, texture->record.mipCount == 1);
        SetBit(level, bit, (texture->record.miscFlags & kHwResourceDepthLevelFlag) != 0);
        if (Options(hw).QxGDW_D3D_BoxFilterCheck == 1)
            MarkStateDirty(hw, SG_SAMPLER_FILTER, i);
    }

    // The fixed-function key carries the depth-compare and level masks.
    uint32_t &keyMasks = hw->linkage.key[kLinkTextureMasks];
    const uint32_t keyWord = (compare & 0xFFFF) | (level & 0xFFFF) << 16;
    // Looks at the compare half alone, because on these chips EmitSamplerFilter refuses anisotropy
    // for compared textures and has to run again. The test after it also catches a change in the
    // level half. Both need the old key word, so it is replaced after them.
    if ((keyWord & 0xFFFF) != (keyMasks & 0xFFFF) || hw->st.force) {
        hw->linkage.pending = 1;
        if (ChipFlagsInclude(hw, 0x30300))
            MarkStateBits(hw, SG_SAMPLER_FILTER, compare & 0xFFFF);
    }
    if (keyWord != keyMasks)
        hw->linkage.pending = 1;
    keyMasks = keyWord;
    e.depthCompareMask = compare;
    e.singleLevelMask = single;
    e.depthLevelMask = level;

    // A YUV texture's border colour is sent converted: a change re-sends it.
    const uint32_t yuvChanged = yuv ^ e.yuvMask;
    if (UpdateMask(hw, e.yuvMask, yuv))
        hw->st.pixelChange[0] |= kPixelChangeYuv;
    if (yuvChanged)
        MarkStateBits(hw, SG_SAMPLER_BORDER, yuvChanged);
    if (UpdateMask(hw, e.format78Mask, f78))
        hw->st.pixelChange[0] |= kPixelChangeFormat78;
    if (UpdateMask(hw, e.format91Mask, f91))
        hw->st.pixelChange[0] |= kPixelChangeFormat91;
}

void EmitSamplerAddress(HardwareDevice *hw, uint32_t bits)
{
    const DeviceStateBlock *s = hw->shadow;
    for (uint32_t i = 0; i < kSamplers; i++) {
        if (!(bits >> i & 1))
            continue;
        const D3D9SamplerState &sampler = s->samplers[i];
        const bool border = HasBorderMode(sampler);
        // EmitSamplerBorder skips samplers that have no border mode, so a colour set earlier may
        // never have been sent. Marking the group here sends it once border addressing is in use.
        if (border)
            MarkStateDirty(hw, SG_SAMPLER_BORDER, i);
        if (Options(hw).QxGDW_TexAutoClear && border) {
            const bool pixel = i < kPixelSamplers;
            uint32_t &mask = hw->st.emit.borderMask[pixel ? 0 : 1];
            const uint32_t bit = 1u << (pixel ? i : i - kPixelSamplers);
            // The descriptor refresh is requested the first time a sampler uses a border, or on a
            // forced pass; bits are set here and not taken out again.
            if (!(mask & bit) || hw->st.force) {
                mask |= bit;
                (pixel ? hw->pixelStage : hw->vertexStage).descriptorRefresh |= bit;
            }
        }
        // Three bits per axis, at bits 11, 14 and 17. Border on all three axes gives 0x6D800.
        const uint32_t value = AddressCode(sampler.addressU) << 11 | AddressCode(sampler.addressV) << 14 |
                               AddressCode(sampler.addressW) << 17;
        WriteSampler(hw, i, 0, value, 0x000FF800);
    }
}

void EmitSamplerFilter(HardwareDevice *hw, uint32_t bits)
{
    const DeviceStateBlock *s = hw->shadow;
    HwEmitState &e = hw->st.emit;
    const uint32_t option = Options(hw).QxGDW_D3D_AnisotropicFilter;
    for (uint32_t i = 0; i < kSamplers; i++) {
        if (!(bits >> i & 1))
            continue;
        const D3D9SamplerState &sampler = s->samplers[i];
        HwResource *texture = s->textures[i];
        const uint32_t n = sampler.maxAnisotropy;
        const bool noAnisotropy =
            (ChipFlagsInclude(hw, 0x30300) && i < kPixelSamplers && (e.depthCompareMask >> i & 1)) ||
            (ProfileFlags(hw, 1) & 0x20);
        const bool anisotropicFilter =
            sampler.minFilter == kFilterAnisotropic || sampler.magFilter == kFilterAnisotropic;
        uint32_t value = 0, mask = 0;

        // Mip filter.
        if (sampler.mipFilter == kFilterPoint) {
            value |= 0x200, mask |= 0x600;
        } else if (sampler.mipFilter == kFilterLinear) {
            // The box filter state is updated only when an anisotropic filter, a texture and the
            // option are all present. A box-filtered texture then uses the point mip code in place
            // of linear.
            const bool boxFiltered = anisotropicFilter && texture && Options(hw).QxGDW_D3D_BoxFilterCheck &&
                                     resUpdateBoxFilterState(&texture->record, &texture->record, hw->cil);
            value |= boxFiltered || ForcedPointMip(hw, texture) ? 0x200 : 0x400;
            mask |= 0x600;
        } else if (sampler.mipFilter == kFilterConvolution) {
            value |= 0x4000000, mask |= 0x4000000;
        } else {
            mask |= 0x600;
        }

        // Minification (bits 6-7) and magnification (bits 4-5).
        const auto code = [&](uint32_t filter, bool minification) -> uint32_t {
            if (filter == kFilterConvolution) {
                value |= 0x4000000, mask |= 0x4000000;
                return 0;
            }
            mask |= minification ? 0xC0 : 0x30;
            if (filter == kFilterPoint || (!minification && filter == kFilterNone))
                return 0;
            if (filter == kFilterAnisotropic) {
                // The field holds the anisotropy minus one, so 16 is stored as 15; a setting of 0
                // is stored as 0 and drops the filter to linear.
                value = (value & ~0xFu) | ((n ? n - 1 : 0) & 0xF), mask |= 0xF;
                return n && option && !noAnisotropy ? 3 : 1;
            }
            return 1;
        };
        uint32_t mag = code(sampler.magFilter, false);
        uint32_t min = code(sampler.minFilter, true);
        // The option value 0x80000000 leaves the application's choice in place. Any other nonzero
        // value takes its level from its lowest set bit and raises linear filters to anisotropic,
        // while point filters stay: 4 gives level 4, stored as 3. Zero is kept away from
        // __builtin_ctz, whose result is undefined for it, and stores level bits of 0.
        if (option != 0x80000000 && hw->interfaceVersion > 7) {
            uint32_t levelBits = 0;
            if (option) {
                const uint32_t level = 2 + uint32_t(__builtin_ctz(option));
                if (!noAnisotropy) {
                    mag = mag == 1 ? 3 : mag;
                    min = min == 1 ? 3 : min;
                }
                levelBits = (level - 1) & 0xF;
            }
            value = (value & ~0xFu) | levelBits, mask |= 0xF;
        }
        value |= mag << 4 | min << 6;

        // Mip range.
        uint32_t range = 0;
        if (value & 0x600) {
            // The most detailed level goes in with six fraction bits, so level 2 is 128 and level
            // 16 is held to 1023. The product is taken in 64 bits because a huge level would
            // otherwise wrap to a small one before the clamp.
            range = uint32_t(std::min<uint64_t>(uint64_t(sampler.maxMipLevel) * 64, 1023)) | 0xFFC00;
        } else {
            // With no mip filter chosen, the mip bits are set to the linear code while the range
            // word stays 0, so both ends of the range are level 0.
            value = (value & ~0x600u) | 0x400, mask |= 0x600;
        }
        WriteSampler(hw, i, 0, value, mask);
        WriteSampler(hw, i, 2, range, 0x000FFFFF);
        if (i < kPixelSamplers)
            SetBit(e.anisotropicMask, 1u << i, mag == 3 || min == 3);
    }
    // One register serves all pixel samplers, so it is derived from the whole stored mask,
    // including samplers this pass did not visit.
    WriteMasked(hw, kPixelBlock, 1, e.anisotropicMask ? 0x202 : 0, 0x206);
}

void EmitSamplerLodBias(HardwareDevice *hw, uint32_t bits)
{
    const uint32_t option = Options(hw).QxGDW_D3D_MipmapLOD;
    for (uint32_t i = 0; i < kSamplers; i++) {
        if (!(bits >> i & 1))
            continue;
        float bias = AsFloat(hw->shadow->samplers[i].lodBias);
        // The option value 0x40000000 means no override. Otherwise it is a signed number of whole
        // levels added to the application's bias: -1 turns 0.5 into -0.5.
        if (option != 0x40000000)
            bias += float(int32_t(option));
        WriteSampler(hw, i, 1, uint32_t(cilFloatToFixed6(FloatBits(bias))) & 0x3FFF, 0x3FFF);
    }
}

void EmitSamplerBorder(HardwareDevice *hw, uint32_t bits)
{
    const DeviceStateBlock *s = hw->shadow;
    HwEmitState &e = hw->st.emit;
    const bool chip14 = Chip14(hw);
    // Chip 14 takes the colours as tables, 256 bytes per sampler, each
    // encoded in the formats the sampler may read.
    uint8_t *tables[2] = {nullptr, nullptr};
    uint32_t touched = 0;
    bool pixelWritten = false;
    for (uint32_t i = 0; i < kSamplers; i++) {
        if (!(bits >> i & 1) || !HasBorderMode(s->samplers[i]))
            continue;
        const bool pixel = i < kPixelSamplers;
        const uint32_t slot = pixel ? i : i - kPixelSamplers;
        const uint32_t c = s->samplers[i].borderColor;
        // The packed colour has alpha in its top byte, then red, green and blue; the array is in
        // red, green, blue, alpha order.
        float color[4] = {float(c >> 16 & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                          float(c >> 24) / 255.0f};
        // Relies on the YUV mask EmitTextureBinding stored, and replaces the application's border
        // alpha with 1.
        if (pixel && (e.yuvMask >> i & 1))
            RgbToYCbCr(color);
        if (!chip14) {
            Put(hw, MakeRegisterPacketHeader(1, 4, SamplerBlock(i), pixel ? 148 + 4 * i : 64 + 4 * slot));
            for (float component : color)
                PutFloat(hw, component);
            pixelWritten = pixelWritten || pixel;
        } else {
            uint8_t *&table = tables[pixel ? 0 : 1];
            // One table of 16 times 256 bytes per side, allocated when the first sampler of that
            // side needs it. If that fails, this sampler's colour is not encoded and the next
            // sampler tries again.
            if (!table && osAllocMem(4096, kTagLongLived, reinterpret_cast<void **>(&table)) != kOsOk)
                table = nullptr;
            if (table) {
                float in[kFmtColorSlots][4];
                for (auto &entry : in)
                    std::copy(color, color + 4, entry);
                fmtEncodeColor(reinterpret_cast<uint32_t(*)[4]>(table + 256 * slot), in);
                touched |= 1u << i;
            }
        }
        // Points the sampler at its own colour: the slot in bits 20-23 and bit 24 set, so slot 2
        // gives 0x01200000.
        WriteSampler(hw, i, 3, ((slot & 0xF) | 0x10) << 20, 0x01F00000);
    }
    if (pixelWritten) {
        uint32_t count = 0;
        // Counts across all pixel samplers rather than those in bits, because the register holds a
        // total.
        for (uint32_t i = 0; i < kPixelSamplers; i++)
            count += HasBorderMode(s->samplers[i]) ? 1 : 0;
        if (UpdateMask(hw, e.borderCount, count)) {
            WriteMasked(hw, kPixelBlock, 0, count, 0x1F);
            WriteRegister(hw, kPixelBlock, 19, 0);
        }
    }
    if (chip14) {
        HwStageRecord *stages[2] = {&hw->pixelStage, &hw->vertexStage};
        const uint32_t masks[2] = {touched & 0xFFFF, touched >> 16};
        for (uint32_t side = 0; side < 2; side++) {
            if (!tables[side])
                continue;
            HwStageRecord *stage = stages[side];
            // The mask names the slots encoded in this pass. It matters because the loop below
            // sets pointers for all 16 slots, and the memory of the others was never filled.
            stage->slotDataMask = masks[side];
            for (uint32_t slot = 0; slot < 16; slot++)
                stage->slotData[slot] = reinterpret_cast<const float *>(tables[side] + 256 * slot);
            cilUploadStageConstantData(hw->cil, stage, &hw->cmdCursor);
            // The stage record outlives the table, so its mask and pointers are cleared before the
            // memory is freed. The upload must be finished with the table when it returns.
            stage->slotDataMask = 0;
            std::fill(std::begin(stage->slotData), std::end(stage->slotData), nullptr);
            osFreeMem(tables[side]);
        }
    }
}

void EmitSamplerSrgb(HardwareDevice *hw, uint32_t bits)
{
    DeviceStateBlock *s = hw->shadow;
    uint32_t mask = hw->st.emit.srgbMask;
    const bool inShader = Options(hw).QxGDW_SRGB_2_PS != 0;
    for (uint32_t i = 0; i < kPixelSamplers; i++) {
        if (!(bits >> i & 1))
            continue;
        const uint32_t srgb = s->samplers[i].srgbTexture;
        // There are two ways to do the conversion: in the shader, where the mask becomes part of
        // the pixel state, or through the view's bit, where the descriptor has to be refreshed.
        // The refresh is requested whenever a view exists, even if its bit already matched.
        if (inShader) {
            SetBit(mask, 1u << i, srgb != 0);
        } else if (s->textures[i] && SyncSrgbRead(hw, s->textures[i], srgb)) {
            hw->pixelStage.descriptorRefresh |= 1u << i;
        }
    }
    if (inShader && UpdateMask(hw, hw->st.emit.srgbMask, mask))
        hw->st.pixelChange[0] |= kPixelChangeSrgbTextures;
}

void EmitBumpMatrix(HardwareDevice *hw, uint32_t bits)
{
    DeviceStateBlock *s = hw->shadow;
    for (uint32_t stage = 0; stage < 4; stage++) {
        if (!(bits >> stage & 1))
            continue;
        // The matrix reaches the pixel shader as a constant: stage 2 fills constant 228. Marking
        // it dirty is what gets the new value noticed.
        std::copy(s->stages[stage].bumpEnvMat, s->stages[stage].bumpEnvMat + 4,
                  s->pixelConstants.floats[226 + stage]);
        MarkConstantsDirty(4, 226 + stage, &s->pixelConstants.floatDirty);
    }
}

void EmitBumpLuminance(HardwareDevice *hw, uint32_t bits)
{
    DeviceStateBlock *s = hw->shadow;
    for (uint32_t stage = 0; stage < 4; stage++) {
        if (!(bits >> stage & 1))
            continue;
        // Scale and offset take the first two components of constants 234 to 237; the other two
        // are left untouched.
        s->pixelConstants.floats[234 + stage][0] = s->stages[stage].luminanceScale;
        s->pixelConstants.floats[234 + stage][1] = s->stages[stage].luminanceOffset;
        MarkConstantsDirty(2, 234 + stage, &s->pixelConstants.floatDirty);
    }
}

void EmitTextureTransform(HardwareDevice *hw, uint32_t)
{
    uint32_t *key = hw->linkage.key;
    const uint32_t stages = hw->st.emit.dimensionStages;
    key[kLinkCoordWords] = 0;
    key[kLinkCoordWords + 2] = 0;
    if (stages) {
        key[kLinkCoordWords + 2] = stages;
        for (uint32_t k = 0; k < kTextureStages; k++) {
            if (!(stages >> k & 1))
                continue;
            const uint32_t requested = hw->st.pixelKey.projectedCounts >> 4 * k & 0xF;
            // The count never falls below what the texture needs: a request of 2 with a cube map
            // becomes 3, while a request of 3 with a 2D texture stays 3.
            const uint32_t count = std::max(requested, TextureDimension(hw->shadow->textures[k]));
            // Four bits per stage. Stages outside the mask keep their old count here, while the
            // word after it holds the mask of the stages just written.
            key[kLinkCoordWords + 1] = (key[kLinkCoordWords + 1] & ~(0xFu << 4 * k)) | count << 4 * k;
        }
    }
    hw->linkage.pending = 1;
}
