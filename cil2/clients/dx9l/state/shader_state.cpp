// Shader bindings and shader constants. Binding a program feeds the
// variant keys, the fetch and linkage keys and the constant dirty masks;
// constants are copied into the shadow's constant files and marked dirty.
// Constant ranges are checked against their files first: vertex floats
// 0-255 and the bank 256-271 (a range crossing 256 is split between the
// two), pixel floats 0-255, integers and booleans 0-15; a range running
// past its file answers E_INVALIDARG and stores nothing.
#include "state/setter_support.h"

namespace
{

// The major shader version from bits 8-15 of the token: 0xFFFF0300 gives 3. No program gives 0, so
// it sorts below each real model in the comparisons of HwSetPixelShader_.
uint32_t Model(const HwShaderProgram *program)
{
    return program ? program->version >> 8 & 0xFF : 0;
}

bool AnyBits(const uint32_t (&mask)[8])
{
    for (uint32_t word : mask)
        if (word)
            return true;
    return false;
}

// The old program's own constants are the application's again: upload them.
void ReturnOwnConstants(const HwShaderProgram *old, D3D9FloatDirty *dirty)
{
    // ownSummary stands for all three sets, so a zero summary skips the walk over the masks.
    if (!old || !old->ownSummary)
        return;
    for (const auto &set : old->ownConstants)
        for (uint32_t w = 0; w < 8; w++)
            dirty->mask[w] |= set[w];
    dirty->summary = uint16_t(dirty->summary | old->ownSummary);
}

// What binding a program gives its stage: the constant pages bound again,
// the integer and boolean constants it reads, the immediate constants of
// older applications, the scratch it needs.
void TakeProgram(HardwareDevice *hw, HwShaderProgram *program, HwStageRecord *stage, D3D9StageConstants *c)
{
    // Looks at the immediate constants and the compiler's literals; the third set, registers
    // holding integers and booleans, does not ask for a full rebind.
    if (AnyBits(program->ownConstants[0]) || AnyBits(program->ownConstants[1]))
        stage->fullRebind = 1;
    // The new program may read constants that were set long ago, so those it uses are marked dirty
    // even though their values have not changed.
    c->intDirty = uint16_t(c->intDirty | program->intUsage);
    c->boolDirty = uint16_t(c->boolDirty | program->boolUsage);
    if (hw->interfaceVersion < 9)
        CopyImmediateConstants(hw, program);
    // A high-water mark: it rises with the largest program bound so far and is never lowered here,
    // so going back to a smaller program raises no flag.
    if (program->scratchSize > hw->st.scratch.largest) {
        hw->st.scratch.largest = program->scratchSize;
        hw->st.drawFlags.scratchGrew = 1;
    }
}

// Two nulls match, and so do different records with the same id; a null and a program never do.
bool SameProgram(const HwShaderProgram *a, const HwShaderProgram *b)
{
    return a == b || (a && b && a->id == b->id);
}

// A range [start, start + count) inside a file of 'size' entries, with its data.
bool RangeFits(uint32_t start, uint32_t count, uint32_t size, const void *data)
{
    // The sum is taken in 64 bits: start 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
    // pass. An empty range needs no data pointer, but its start must still be within or just at
    // the end of the file.
    return uint64_t(start) + count <= size && (count == 0 || data);
}

void SetIntegers(D3D9StageConstants *c, uint32_t start, uint32_t count, const int32_t *data)
{
    std::memcpy(c->ints[start], data, count * sizeof c->ints[0]);
    for (uint32_t i = start; i < start + count; i++)
        c->intDirty = uint16_t(c->intDirty | 1u << i);
}

void SetBooleans(D3D9StageConstants *c, uint32_t start, uint32_t count, const int32_t *data)
{
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t b = start + i;
        // Each boolean is kept twice: the application's word as given and one bit in boolPacked.
        // Data {0, 7} from register 3 stores 0 and 7, clears bit 3 and sets bit 4.
        c->bools[b] = uint32_t(data[i]);
        c->boolPacked = uint16_t(data[i] ? c->boolPacked | 1u << b : c->boolPacked & ~(1u << b));
        c->boolDirty = uint16_t(c->boolDirty | 1u << b);
    }
}

// The integer and boolean setters: check the range, set the stage's change
// bit, copy and mark.
template <typename Arg, bool Boolean>
HRESULT SetSmallConstants(HardwareDevice *hw, HwWord a, HwWord b, bool vertex)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const Arg>(a);
    if (!s)
        return S_OK;
    const uint32_t size = Boolean ? kBoolConstants : kIntConstants;
    // Tested before anything is written, so a refused call leaves the change mask, the values and
    // the dirty bits untouched.
    if (!RangeFits(arg->Register, arg->Count, size, Record<const void>(b)))
        return E_INVALIDARG;
    hw->st.changeMask |= vertex ? kChangeVertexConstants : kChangePixelConstants;
    D3D9StageConstants *c = vertex ? &s->vertexConstants : &s->pixelConstants;
    // Values are copied and marked without comparing, so setting the same constants again makes
    // them dirty again.
    if (Boolean)
        SetBooleans(c, arg->Register, arg->Count, Record<const int32_t>(b));
    else
        SetIntegers(c, arg->Register, arg->Count, Record<const int32_t>(b));
    return S_OK;
}

} // namespace

HRESULT HwSetVertexShader_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    HwShaderProgram *program = Record<HwShaderProgram>(a);
    HwStateTracking &st = hw->st;
    // Raised even when the same program is bound again; the rest of the tracking is skipped in
    // that case.
    st.changeMask |= kChangeVertexShader;
    HwShaderProgram *old = s->vertexShader;
    if (SameProgram(program, old))
        return S_OK;
    // Constants the old program wrote itself hide the application's values, so they are marked for
    // upload before the new program takes the stage.
    ReturnOwnConstants(old, &s->vertexConstants.floatDirty);
    s->vertexShader = program;
    hw->vertexStage.program = program;
    if (program)
        TakeProgram(hw, program, &hw->vertexStage, &s->vertexConstants);
    // 0 stands for no program. The same id goes into the geometry and fetch keys, so the two
    // always agree on the bound vertex shader.
    const uint32_t id = program ? program->id : 0;
    uint32_t &flags = hw->linkage.key[kLinkFlags];
    SetBit(flags, kLinkFlagTransformed, program && (program->flags & 1));
    hw->linkage.pending = 1;
    st.vertexChange |= kVertexChangeShader;
    st.geometryChange |= kGeometryChangeVertexShader;
    st.geometryKey.vertexProgramId = id;
    st.fetchKey[0] = id;
    st.layoutChange |= kLayoutVertexShader;
    const uint32_t outputs = program ? program->outputCount : 0;
    // A first program always marks the transforms; a later one does so only when its coordinate
    // counts differ from the old program's.
    if (!old || outputs != old->outputCount)
        MarkStateDirty(hw, StateMark(SG_TEXTURE_TRANSFORM));
    // Stages whose projected coordinate count the vertex shader gives take
    // the new shader's counts.
    HwPixelKey &key = st.pixelKey;
    // Needs at least one stage that is both projected and counted by the shader, but then
    // refreshes each shader-counted stage, projected or not. With outputs 0x32, stage 0 takes 2
    // and stage 1 takes 3; unbinding the shader gives 0.
    if (key.countFromVertex & key.projected) {
        for (uint32_t stage = 0; stage < kTextureStages; stage++)
            if (key.countFromVertex >> stage & 1)
                key.projectedCounts =
                    (key.projectedCounts & ~(0xFu << 4 * stage)) | (outputs & (0xFu << 4 * stage));
        st.pixelChange[0] |= kPixelChangeTexTransform;
        MarkStateDirty(hw, StateMark(SG_TEXTURE_TRANSFORM));
    }
    return S_OK;
}

HRESULT HwSetPixelShader_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    HwShaderProgram *program = Record<HwShaderProgram>(a);
    HwStateTracking &st = hw->st;
    st.changeMask |= kChangePixelShader;
    HwShaderProgram *old = s->pixelShader;
    if (SameProgram(program, old))
        return S_OK;
    if (old) {
        // Fog depends on whether the model is above 2, the target mode on whether it is below 2.
        // Going from 2 to 3 marks only fog, 1 to 2 only the target mode, and 3 to no shader marks
        // both.
        if ((Model(old) > 2) != (Model(program) > 2))
            MarkStateDirty(hw, StateMark(SG_FOG));
        if ((Model(old) < 2) != (Model(program) < 2))
            MarkStateDirty(hw, StateMark(SG_TARGET_MODE));
        ReturnOwnConstants(old, &s->pixelConstants.floatDirty);
        st.drawFlags.textureOrAlphaTest = 1;
        hw->pixelStage.samplerModeRefresh = ~0u; // every sampler's modes again
    } else {
        // With no old program there is no model to compare with, so both groups are marked.
        MarkStateDirty(hw, StateMark(SG_FOG));
        MarkStateDirty(hw, StateMark(SG_TARGET_MODE));
    }
    st.drawFlags.revalidateColor |= 0xF;
    s->pixelShader = program;
    st.drawFlags.outputMapRefresh = 1;
    hw->pixelStage.program = program;
    const uint32_t flags = program ? program->flags : 0;
    st.pixelKey.colorOutputMask = program ? program->colorOutputMask : 0;
    SetBit(st.pixelOutputWord, 0x400, flags & 1);
    // Unbinding leaves the stage's textureRefresh words as they were; they are replaced only by a
    // new program's.
    if (program) {
        TakeProgram(hw, program, &hw->pixelStage, &s->pixelConstants);
        hw->pixelStage.textureRefresh[0] = program->textureRefresh[0];
        hw->pixelStage.textureRefresh[1] = program->textureRefresh[1];
    }
    // A shader object without code counts as no pixel shader for the linkage key, although it is
    // still bound and its id enters the vertex key.
    SetBit(hw->linkage.key[kLinkFlags], kLinkFlagNoPixelShader, !program || !program->hasCode);
    hw->linkage.pending = 1;
    st.pixelChange[0] |= kPixelChangeShader;
    st.vertexChange |= kVertexChangePixelShader;
    st.vertexKey.pixelProgramId = program ? program->id : 0;
    MarkStateDirty(hw, StateMark(SG_MSAA_ALPHA_TEST));
    SetKeyBit(st.dsKey.bytes[0], 0x1, flags & 2);
    SetKeyBit(st.dsKey.bytes[1], 0x8, flags & 1);
    return S_OK;
}

HRESULT HwSetVertexShaderConst_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_SETVERTEXSHADERCONST>(a);
    const float *data = Record<const float>(b);
    // The limit is both banks together, 256 + 16 = 272 constants. Passing it also means that the
    // end computed below cannot wrap.
    if (!RangeFits(arg->Register, arg->Count, kFloatConstants + kHighVertexConstants, data))
        return E_INVALIDARG;
    const uint32_t start = arg->Register, end = arg->Register + arg->Count;
    // Constants 0-255 change nothing when they are equal to the stored ones.
    if (start < kFloatConstants) {
        // A range may cross the banks. Start 250 with count 10 puts six constants here (250-255)
        // and four in the second bank.
        const uint32_t count = (end < kFloatConstants ? end : kFloatConstants) - start;
        D3D9StageConstants &c = s->vertexConstants;
        // The count test comes first because an empty range may have a null pointer. The
        // comparison is bytewise: a NaN with the same bits is equal, while 0.0 and -0.0 differ.
        if (count && std::memcmp(c.floats[start], data, count * sizeof c.floats[0]) != 0) {
            hw->st.changeMask |= kChangeVertexConstants;
            std::memcpy(c.floats[start], data, count * sizeof c.floats[0]);
            MarkConstantsDirty(count, start, &c.floatDirty);
        }
    }
    // Constants 256-271: the second bank, marked without comparing.
    if (end > kFloatConstants) {
        const uint32_t first = start > kFloatConstants ? start : kFloatConstants;
        // Skips the constants already taken by the first bank, four floats each: with start 250
        // the second bank's data begins at float 24. When the range starts at 256 or above the
        // offset is 0.
        const float *from = data + 4 * (first - start);
        hw->st.changeMask |= kChangeVertexConstants;
        std::memcpy(s->highVertexConstants[first - kFloatConstants], from,
                    (end - first) * sizeof s->highVertexConstants[0]);
        for (uint32_t i = first; i < end; i++)
            s->highVertexDirty = uint16_t(s->highVertexDirty | 1u << (i - kFloatConstants));
    }
    return S_OK;
}

HRESULT HwSetPixelShaderConst_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_SETPIXELSHADERCONST>(a);
    const float *data = Record<const float>(b);
    if (!RangeFits(arg->Register, arg->Count, kFloatConstants, data))
        return E_INVALIDARG;
    D3D9StageConstants &c = s->pixelConstants;
    // Pixel constants are not compared with the stored ones, unlike vertex constants 0-255, so
    // each accepted call sets the change bit.
    hw->st.changeMask |= kChangePixelConstants;
    std::memcpy(c.floats[arg->Register], data, arg->Count * sizeof c.floats[0]);
    MarkConstantsDirty(arg->Count, arg->Register, &c.floatDirty);
    return S_OK;
}

// The four setters below differ in the argument record, the kind of constant (false for integers,
// true for booleans) and the stage, which the last argument selects; the work is in
// SetSmallConstants.
HRESULT HwSetVertexShaderConstI_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    return SetSmallConstants<D3DDDIARG_SETVERTEXSHADERCONSTI, false>(hw, a, b, true);
}

HRESULT HwSetVertexShaderConstB_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    return SetSmallConstants<D3DDDIARG_SETVERTEXSHADERCONSTB, true>(hw, a, b, true);
}

HRESULT HwSetPixelShaderConstI_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    return SetSmallConstants<D3DDDIARG_SETPIXELSHADERCONSTI, false>(hw, a, b, false);
}

HRESULT HwSetPixelShaderConstB_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    return SetSmallConstants<D3DDDIARG_SETPIXELSHADERCONSTB, true>(hw, a, b, false);
}
