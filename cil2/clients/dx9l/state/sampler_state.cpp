// Texture-stage and sampler states (one method, the DDI's numbering of
// sampler states as stage states), texture bindings and the conversion of
// colour keys. Pixel samplers are stages 0-15, vertex samplers stages
// 257-260 (sampler records 16-19, bits 16-19 of the sampler groups); other
// stages, and states outside 7-34, are dropped.
#include "state/setter_support.h"

namespace
{

// Stage 256, which Direct3D 9 uses for the displacement map, lies between the two ranges and so
// has no sampler record.
constexpr uint32_t kVertexSamplerBase = 257;

// The sampler record of a DDI stage, or false for a stage with none.
bool SamplerOf(uint32_t stage, uint32_t *sampler)
{
    if (stage < kPixelSamplers) {
        *sampler = stage;
        return true;
    }
    // Vertex samplers follow the pixel samplers in the shared arrays: stage 257 becomes record 16
    // and stage 260 record 19.
    if (stage >= kVertexSamplerBase && stage < kVertexSamplerBase + kVertexSamplers) {
        *sampler = stage - kVertexSamplerBase + kPixelSamplers;
        return true;
    }
    return false;
}

// The word of a sampler state in its 13-word record.
uint32_t *SamplerWord(D3D9SamplerState &s, uint32_t state)
{
    // The numbers are not contiguous: the W address is 25, apart from U and V at 13 and 14. A null
    // result tells the caller to drop the state.
    switch (state) {
    case 13:
        return &s.addressU;
    case 14:
        return &s.addressV;
    case 25:
        return &s.addressW;
    case 15:
        return &s.borderColor;
    case 16:
        return &s.magFilter;
    case 17:
        return &s.minFilter;
    case 18:
        return &s.mipFilter;
    case 19:
        return &s.lodBias;
    case 20:
        return &s.maxMipLevel;
    case 21:
        return &s.maxAnisotropy;
    case 29:
        return &s.srgbTexture;
    case 30:
        return &s.elementIndex;
    case 31:
        return &s.dmapOffset;
    default:
        return nullptr;
    }
}

// The group a sampler state marks (SG_SAMPLER_ELEMENT_INDEX for none).
uint32_t SamplerGroup(uint32_t state)
{
    // Has to stay in step with SamplerWord: a state with a word but no case here is stored without
    // marking a group, as happens with 31.
    switch (state) {
    case 13:
    case 14:
    case 25:
        return SG_SAMPLER_ADDRESS;
    case 15:
        return SG_SAMPLER_BORDER;
    case 16:
    case 17:
    case 18:
    case 20:
    case 21:
        return SG_SAMPLER_FILTER;
    case 19:
        return SG_SAMPLER_LOD_BIAS;
    case 29:
        return SG_SAMPLER_SRGB;
    case 30:
        return SG_SAMPLER_ELEMENT_INDEX;
    default:
        return kStateGroupCount;
    }
}

// A float stage state: NaN is ignored, equal floats change nothing.
bool TakeFloat(float *stored, uint32_t bits)
{
    // The comparison is on floats and not on bits, so -0.0 over a stored 0.0 counts as unchanged.
    if (IsNan(bits) || *stored == AsFloat(bits))
        return false;
    *stored = AsFloat(bits);
    return true;
}

// Rebuilds one stage's part of the pixel key from its transform flags: a 4-bit count per stage and
// one bit each in projected and countFromVertex. Value 259 on stage 2 gives count 3 in bits 8-11
// and sets projected bit 2. The caller has already reduced the count to 0-4, so it cannot spill
// into the next stage's field.
void SetTextureTransform(HardwareDevice *hw, uint32_t stage, uint32_t value)
{
    HwPixelKey &key = hw->st.pixelKey;
    const uint32_t shift = 4 * stage, bit = 1u << stage;
    const uint32_t count = value >= 256 ? value - 256 : value;
    key.projectedCounts &= ~(0xFu << shift);
    // Count 0 means the vertex shader decides. Its count is copied now if one is bound; otherwise
    // the field stays 0, and HwSetVertexShader_ refreshes these stages when it binds a program.
    if (count == 0) {
        key.countFromVertex = uint8_t(key.countFromVertex | bit);
        if (const HwShaderProgram *vertex = hw->shadow->vertexShader)
            key.projectedCounts |= (vertex->outputCount >> shift & 0xF) << shift;
    } else {
        key.projectedCounts |= count << shift;
        key.countFromVertex = uint8_t(key.countFromVertex & ~bit);
    }
    key.projected = uint8_t(value & 0x100 ? key.projected | bit : key.projected & ~bit);
    hw->st.pixelChange[0] |= kPixelChangeTexTransform;
    MarkStateDirty(hw, StateMark(SG_TEXTURE_TRANSFORM));
}

void SetStageColorKeyBit(HardwareDevice *hw, uint32_t stage, bool on)
{
    uint32_t &main = hw->st.pixelKey.main;
    const uint32_t bit = 1u << (kPixelKeyStageColorKeyShift + stage);
    // Leaves the change bit alone when the key already says the same.
    if (((main & bit) != 0) == on)
        return;
    SetBit(main, bit, on);
    hw->st.pixelChange[0] |= kPixelChangeColorKey;
}

HRESULT SetStageState(HardwareDevice *hw, uint32_t stage, uint32_t state, uint32_t value)
{
    D3D9TextureStage &t = hw->shadow->stages[stage];
    switch (state) {
    case 7:
    case 8:
    case 9:
    case 10:
        if (TakeFloat(&t.bumpEnvMat[state - 7], value))
            MarkStateDirty(hw, SG_BUMP_MATRIX, stage);
        break;
    case 22:
    case 23:
        if (TakeFloat(state == 22 ? &t.luminanceScale : &t.luminanceOffset, value))
            MarkStateDirty(hw, SG_BUMP_LUMINANCE, stage);
        break;
    case 24: {
        // 256 is the projected flag on top of the count. Counts above 4 turn the whole value into
        // 0, flag included: 261 has count 5 and is stored as 0, while 260 is kept.
        const uint32_t count = value >= 256 ? value - 256 : value;
        if (count > 4)
            value = 0;
        if (value == t.textureTransformFlags)
            break;
        t.textureTransformFlags = value;
        SetTextureTransform(hw, stage, value);
        break;
    }
    // State 33 turns the stage's key bit off whatever its value is; setting state 34 turns it on
    // again.
    case 33: // taken even when unchanged
        t.colorKeyDisable = value;
        SetStageColorKeyBit(hw, stage, false);
        break;
    case 34:
        t.colorKeyValue = value;
        ConvertColorKey(hw, value, stage);
        SetStageColorKeyBit(hw, stage, true);
        break;
    default:
        break;
    }
    return S_OK;
}

// The fixed-function key's texture kind of pixel stage 0-7.
void SetStageKind(HardwareDevice *hw, uint32_t stage, uint32_t kind)
{
    uint32_t &kinds = hw->linkage.key[kLinkTextureKinds];
    const uint32_t shift = 4 * stage;
    // Each stage has four bits of the word, stage 2 using bits 8-11. Equal kinds return before
    // pending is set, so rebinding a texture of the same kind does not touch the linkage.
    if ((kinds >> shift & 0xF) == (kind & 0xF))
        return;
    kinds = (kinds & ~(0xFu << shift)) | (kind & 0xF) << shift;
    hw->linkage.pending = 1;
}

} // namespace

HRESULT HwSetTextureStageState_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_TEXTURESTAGESTATE>(a);
    // Set before the stage and state are checked, so a dropped or unchanged state still raises
    // this bit.
    hw->st.changeMask |= kChangeStageState;
    uint32_t sampler = 0;
    const uint32_t state = arg->State;
    if (!SamplerOf(arg->Stage, &sampler) || state < 7 || state > 34)
        return S_OK;
    switch (state) {
    case 7:
    case 8:
    case 9:
    case 10:
    case 22:
    case 23:
    case 24:
    case 33:
    case 34:
        // These states exist for the fixed-function stages alone; on higher pixel samplers and on
        // vertex samplers they are ignored with S_OK.
        return arg->Stage < kTextureStages ? SetStageState(hw, arg->Stage, state, arg->Value) : S_OK;
    default:
        break;
    }
    uint32_t *word = SamplerWord(s->samplers[sampler], state);
    if (!word)
        return S_OK;
    uint32_t value = arg->Value;
    // Address modes keep three bits, and 6 and 7 fall back to 1; 9 also becomes 1, through the
    // mask. Mip filters above 3 become 3. This has to precede the comparison, or an out-of-range
    // value would look new on each call.
    if (state == 13 || state == 14 || state == 25) {
        value &= 7;
        if (value >= 6)
            value = 1;
    } else if (state == 18 && value > 3) {
        value = 3;
    }
    if (value == *word)
        return S_OK;
    *word = value;
    const uint32_t group = SamplerGroup(state);
    // State 31 gets no group from SamplerGroup, so its value is stored without a mark.
    if (group < kStateGroupCount)
        MarkStateDirty(hw, group, sampler);
    // Covers address, border, filter, LOD and anisotropy states of pixel samplers; states 29-31
    // and vertex samplers do not raise it.
    if (sampler < kPixelSamplers && ((state >= 13 && state <= 21) || state == 25))
        hw->st.drawFlags.pixelSamplersChanged = 1;
    return S_OK;
}

HRESULT HwSetTexture_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const uint32_t stage = uint32_t(a);
    HwResource *texture = Record<HwResource>(b);
    HwStateTracking &st = hw->st;
    st.changeMask |= kChangeTexture;
    uint32_t index = 0;
    // Private kinds and stages without a record leave the present binding as it is and still
    // answer S_OK.
    if ((texture && PrivateKind(texture)) || !SamplerOf(stage, &index))
        return S_OK;
    const bool pixel = index < kPixelSamplers;
    // The stage records and binding words count from 0 within each kind, while s->textures and the
    // group bits use the joint index 0-19.
    const uint32_t slot = pixel ? index : index - kPixelSamplers;
    const uint32_t bit = 1u << slot;
    HwStageRecord &record = pixel ? hw->pixelStage : hw->vertexStage;
    const uint32_t bindingWord = pixel ? kResBindPixelTextures : kResBindVertexTextures;

    HwResource *old = s->textures[index];
    if (texture == old)
        return S_OK;
    // A texture in system memory cannot be sampled: it fails, and the slot
    // is left empty (the old texture is unbound all the same), so that
    // nothing names the old texture once it is gone.
    HRESULT result = S_OK;
    if (texture && texture->record.placement == 1) {
        texture = nullptr;
        result = E_FAIL;
    }
    // Marked when the slot goes between empty and filled or the texture kind changes. A texture
    // refused above counts as empty here, since the pointer is already null.
    if (!old != !texture || (old && texture && old->record.kind != texture->record.kind))
        MarkStateDirty(hw, StateMark(SG_TEXTURE_TRANSFORM));
    // Clears only this slot's bit, because the resource may be bound to other slots as well. The
    // reference dropped here is the one taken when it was bound.
    if (old) {
        old->record.bindingWords[bindingWord] &= ~bit;
        BindReference(old, false);
    }
    // The four masks start clean for the slot, so the branches below need only set bits and
    // nothing of the old texture remains.
    record.flagMask &= ~bit;
    record.specialMask &= ~bit;
    record.companionMask &= ~bit;
    record.autoClearMask &= ~bit;
    if (texture) {
        if (pixel)
            st.drawFlags.pixelSamplersChanged = 1;
        texture->record.bindingWords[bindingWord] |= bit;
        BindReference(texture, true);
        record.views[slot] = static_cast<CilView *>(texture->textureView);
        if (texture->record.state & 0x2)
            record.flagMask |= bit;
        // specialMask gathers both reasons for special handling; companionMask and autoClearMask
        // record which of them applies, and a texture may have both.
        if (texture->record.colorSide) {
            record.specialMask |= bit;
            record.companionMask |= bit;
        }
        if (hw->cil->options.QxGDW_ZAutoClear && texture->autoClear) {
            record.specialMask |= bit;
            record.autoClearMask |= bit;
        }
        if (pixel && slot < kTextureStages)
            SetStageKind(hw, slot, texture->record.kind);
    } else {
        record.views[slot] = nullptr;
        if (pixel && slot < kTextureStages)
            SetStageKind(hw, slot, 0);
    }
    record.descriptorRefresh |= bit;
    st.drawFlags.textureOrAlphaTest = 1;
    s->textures[index] = texture;
    const uint32_t markBit = pixel ? slot : slot + kPixelSamplers;
    MarkStateDirty(hw, SG_TEXTURE_BINDING, markBit);
    if (ProfileId(hw) == 69 && ChipCode(hw) == kCilChip16)
        MarkStateDirty(hw, SG_SAMPLER_FILTER, markBit);
    return result;
}

// Splits the key into red, green and blue by the bound texture's format and scales each to 0-1;
// alpha bits are ignored. With no texture on the stage, or a format not listed, the stage's floats
// keep their earlier values.
void ConvertColorKey(HardwareDevice *hw, uint32_t value, uint32_t stage)
{
    if (stage >= kTextureStages || !hw->shadow || !hw->shadow->textures[stage])
        return;
    float *rgb = hw->st.pixelKey.colorKeys[stage];
    // Divides by the field's largest value so that a full field gives exactly 1.0: for R5G6B5,
    // 0x07E0 has green 63 of 63, hence 1.0, and red and blue 0.
    const auto field = [value](uint32_t shift, uint32_t bits) {
        return float(value >> shift & ((1u << bits) - 1)) / float((1u << bits) - 1);
    };
    switch (hw->shadow->textures[stage]->format) {
    case 21: // A8R8G8B8
    case 22: // X8R8G8B8
        rgb[0] = field(16, 8), rgb[1] = field(8, 8), rgb[2] = field(0, 8);
        break;
    case 23: // R5G6B5
        rgb[0] = field(11, 5), rgb[1] = field(5, 6), rgb[2] = field(0, 5);
        break;
    case 24: // X1R5G5B5
    case 25: // A1R5G5B5
        rgb[0] = field(10, 5), rgb[1] = field(5, 5), rgb[2] = field(0, 5);
        break;
    case 26: // A4R4G4B4
    case 30: // X4R4G4B4
        rgb[0] = field(8, 4), rgb[1] = field(4, 4), rgb[2] = field(0, 4);
        break;
    case 50: // L8
        rgb[0] = rgb[1] = rgb[2] = float(value) / 255.0f;
        break;
    case 51: // A8L8
        rgb[0] = rgb[1] = rgb[2] = field(0, 8);
        break;
    case 52: // A4L4
        rgb[0] = rgb[1] = rgb[2] = field(0, 4);
        break;
    default:
        break;
    }
}
