// Pixel patch handlers that test the pixel or rewrite the shader's colour:
// the position, face, mask-texture and offset tests that take pixels out of
// the live mask, the alpha-one and bit-23 rewrites of texture words, the
// output gamma, the colour-space conversion of colour outputs, the tangent
// input's absolute value and the colour-mask test.
#include "compiler/variant/pixel_patch.h"

#include "compiler/core/decl.h"

#include <bit>

namespace
{

constexpr ULONG kUsagePositionFlag = 31;
constexpr ULONG kUsageTangent = 6;
constexpr ULONG kOne = 0x3F800000u;             // 1.0
constexpr ULONG kInverseGamma = 0x3EE8BA2Fu;    // 1/2.2
constexpr ULONG kLoSource0Negate = 0x01000000u; // source-0 modifier 1
constexpr ULONG kLoSource0Abs = 0x02000000u;    // source-0 modifier 2

// The lowest register of the declared inputs of usage 31 with the
// interpolated bit (and, for the face, the link flag 5), or -1.
LONG lowestFlagInput(const ScContext *ctx, bool face)
{
    LONG low = -1;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ((ctx->inputs.mask >> s) & 1) ? ctx->inputs.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c) {
            const ScIoComponent &k = slot->c[c];
            if (!(k.flags & SC_IOC_PRESENT) || !(k.flags & SC_IOC_INTERPOLATED) ||
                k.usage != kUsagePositionFlag || k.hwNumber < 0)
                continue;
            if (face) {
                const USHORT link = k.link[0];
                if (link >= ctx->inputLinkCount || ctx->inputLinks == nullptr ||
                    !(ctx->inputLinks[link].flags & SC_LINK_POSITION_FACE))
                    continue;
            }
            if (low < 0 || k.hwNumber < low)
                low = k.hwNumber;
        }
    }
    return low < 0 ? -1 : (low & ~3);
}

// Declared outputs at or above the threshold follow the registers the code
// moved.
void shiftOutputs(ScContext *ctx, ULONG threshold, ULONG delta)
{
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        ScIoSlot *slot = ((ctx->outputs.mask >> s) & 1) ? ctx->outputs.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c) {
            ScIoComponent &k = slot->c[c];
            if ((k.flags & SC_IOC_PRESENT) && k.hwNumber >= 0 && static_cast<ULONG>(k.hwNumber) >= threshold)
                k.hwNumber += static_cast<LONG>(delta);
        }
    }
}

// Opens a new input register at reg: the code's registers and the declared
// outputs from it move up by 4 and the variant reports the inserted inputs
// (chip 14 with client flag 2: as the input shift).
HRESULT openInputRegister(const ScPatchCall &call, ULONG reg)
{
    ScPatchState *ps = call.ps;
    if (reg + 4 > 0xFF)
        return E_FAIL;
    HRESULT hr = euRelocateRegisters(ps->code, ps->code + ps->count, reg, 0xFF, 4, false);
    if (hr < 0)
        return hr;
    shiftOutputs(call.ctx, reg, 4);
    if (ps->highestOutput >= reg)
        ps->highestOutput += 4;
    if (scChip14(call) && (call.ctx->options->clientFlags & 0x4u)) {
        ps->inputShift = 4;
        ps->inputShiftBase = reg;
    } else {
        if (ps->addedInputs == 0 || reg < ps->firstAddedInput)
            ps->firstAddedInput = reg;
        ps->addedInputs += 4;
    }
    ps->inputRegs += 1;
    ps->temps += 1;
    return S_OK;
}

// The register a new position-like input takes: after every declared input
// and every temporary the code uses.
ULONG newInputRegister(const ScPatchCall &call)
{
    const ULONG end = (scInputRegisterEnd(call.ctx->inputs) + 3) & ~3u;
    const ULONG temps = call.ps->temps * 4;
    return end > temps ? end : temps;
}

// A live-mask test on the input register at reg: appended on most chips,
// prepended in its chip-14 form.
HRESULT maskTest(const ScPatchCall &call, LONG found, const ScRoutineWord *tail, ULONG tailWords,
                 const ScRoutineWord *chip14, ULONG chip14Words)
{
    ScPatchState *ps = call.ps;
    const ULONG reg = found >= 0 ? static_cast<ULONG>(found) : newInputRegister(call);
    HRESULT hr = openInputRegister(call, reg);
    if (hr < 0)
        return hr;
    const bool prepend = scChip14(call);
    const ScRoutineWord *routine = prepend ? chip14 : tail;
    const ULONG words = prepend ? chip14Words : tailWords;
    const ULONG from = ps->count;
    if (!scEmitRoutine(ps, routine, words))
        return E_FAIL;
    hr = euRelocateRegisters(ps->code + from, ps->code + ps->count, 0, 3, static_cast<LONG>(reg), false);
    if (hr < 0)
        return hr;
    return prepend ? scMoveTailToFront(call, from) : S_OK;
}

// A prologue test of the pixel position: the position input, or a new one
// after the others.
HRESULT positionPrologue(const ScPatchCall &call, const ScRoutineWord *routine, ULONG words, ULONG *start)
{
    ScPatchState *ps = call.ps;
    LONG found = scInputRegisterOf(call.ctx->inputs, SC_USAGE_POSITION, 0);
    ULONG reg = 0;
    if (found >= 0) {
        reg = static_cast<ULONG>(found) & ~3u;
    } else {
        reg = newInputRegister(call);
        HRESULT hr = openInputRegister(call, reg);
        if (hr < 0)
            return hr;
        ps->prologue = 1;
    }
    // Scratch of its own above every register of the shader.
    const ULONG scratch = ps->temps * 4;
    if (scratch + 4 > 0xFF)
        return E_FAIL;
    const ULONG from = ps->count;
    if (!scEmitRoutine(ps, routine, words))
        return E_FAIL;
    const ULONG starts[2] = {0, 4}, ends[2] = {3, 7};
    const LONG deltas[2] = {static_cast<LONG>(reg), static_cast<LONG>(scratch) - 4};
    HRESULT hr = euRemapRegisterRanges(ps->code + from, ps->code + ps->count, starts, ends, deltas, 2, false);
    if (hr < 0)
        return hr;
    ps->temps += 1;
    *start = 0;
    return scMoveTailToFront(call, from);
}

// The register of x of the colour output the output patches work on: COLOR
// 0 below version 4, output slot 0 from version 4; -1 when there is none.
LONG colourOutput(const ScContext *ctx)
{
    if (scMajorVersion(ctx) < 4)
        return scOutputRegisterOf(ctx->outputs, SC_USAGE_COLOR, 0);
    const ScIoSlot *slot = (ctx->outputs.mask & 1) ? ctx->outputs.slots[0] : nullptr;
    if (slot == nullptr || !(slot->c[0].flags & SC_IOC_PRESENT) || slot->c[0].hwNumber < 0 ||
        slot->c[0].hwNumber > 0xFC)
        return -1;
    return slot->c[0].hwNumber;
}

struct AlphaOne {
    const ULONG *samplers;
};

HRESULT emitAlphaOne(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *)
{
    const AlphaOne &a = *static_cast<AlphaOne *>(cookie);
    ScPatchState *ps = call.ps;
    if (index == SC_REBUILD_END)
        return S_OK;
    const ULONG n = euWordNumber(w);
    if (n >= 0x1F00u && n <= 0x1F0Fu && scMaskBit(a.samplers, euSampler(w)) && (w.hi & 0x40000000u)) {
        w.hi &= ~0x40000000u;
        EuWord one = euMovImm(scAlong(euFieldReg(w, kEuDest, 8), 3), kOne);
        const ULONG guard = w.hi & 0x0E000000u;
        if (guard != 0x0E000000u)
            one.hi |= guard;
        scEmit(ps, one);
    }
    scEmit(ps, w);
    return S_OK;
}

} // namespace

HRESULT scPatchPixelPosTail(const ScPatchCall &call)
{
    return maskTest(call, lowestFlagInput(call.ctx, false), kPositionTest, 10, kPositionTestChip14, 13);
}

HRESULT scPatchFaceTail(const ScPatchCall &call)
{
    call.ps->faceInput = 1;
    // The face test is the position test's ten words.
    return maskTest(call, lowestFlagInput(call.ctx, true), kPositionTest, 10, kFaceTestChip14, 9);
}

HRESULT scPatchPixelPosPrologue(const ScPatchCall &call)
{
    ULONG start = 0;
    return positionPrologue(call, kMaskTextureTest, 15, &start);
}

HRESULT scPatchPositionPrologue(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ULONG start = 0;
    HRESULT hr = positionPrologue(call, kOffsetLoadTest, 21, &start);
    if (hr < 0)
        return hr;
    // The offset is the vector's first two values and the threshold its
    // third, refreshed per draw.
    const float *vector = call.state->vector;
    for (ULONG k = 0; k < 2; ++k)
        euInlineConstant(ps->code + start, ps->code + start + 2, 0, k,
                         std::bit_cast<ULONG>(vector != nullptr ? vector[k] : 0.0f));
    ps->code[start + 2].lo = std::bit_cast<ULONG>(vector != nullptr ? vector[2] : 0.0f);
    return scAddDriverConstant(call, SC_DC_VECTOR, start, 3, 0, 0);
}

HRESULT scPatchTexAlphaOne(const ScPatchCall &call)
{
    AlphaOne a{&call.state->pixelKeyCopy[20]};
    return scRebuildCode(call, emitAlphaOne, &a);
}

HRESULT scPatchGammaOut(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const LONG found = colourOutput(call.ctx);
    if (found < 0)
        return S_OK; // no colour to correct
    const ULONG colour = static_cast<ULONG>(found);
    // Scratch past the outputs, and past the inputs, which the fog after it
    // may still read.
    ULONG t = (ps->addedInputs / 4 + ps->highestOutput / 4 + 1) * 4;
    const ULONG inputs = scShiftedInput(ps, (scInputRegisterEnd(call.ctx->inputs) + 3) & ~3u);
    if (t < inputs)
        t = inputs;
    const ULONG exponent = t + 3;
    if (exponent > 0xFF || colour + 2 > 0xFF)
        return E_FAIL;
    const ULONG from = ps->count;
    if (!scEmitRoutine(ps, kOutputGamma, 25))
        return E_FAIL;
    EuWord *r = ps->code + from;
    r[0].hi = euMovImm(exponent, 0).hi;
    r[0].lo = kInverseGamma;
    for (ULONG k = 0; k < 3; ++k) {
        EuWord &move = r[2 + k], &log = r[6 + 2 * k], &mul = r[13 + 2 * k], &exp = r[19 + 2 * k];
        euSetFieldReg(&move, kEuDest, 8, t + k);
        euSetFieldReg(&move, kEuSource0, 8, colour + k);
        euSetFieldReg(&log, kEuDest, 8, t + k);
        euSetFieldReg(&log, kEuSource0, 8, t + k);
        euSetFieldReg(&mul, kEuDest, 8, t + k);
        euSetFieldReg(&mul, kEuSource0, 8, t + k);
        euSetFieldReg(&mul, kEuSource1, 8, exponent);
        euSetFieldReg(&exp, kEuDest, 8, colour + k);
        euSetFieldReg(&exp, kEuSource0, 8, t + k);
        // The routine's exponent words carry a negated source: raised to
        // -1/2.2 the colour would come out inverted, not corrected.
        exp.lo &= ~kLoSource0Negate;
    }
    scCoverTemporaries(ps, t + 4);
    return S_OK;
}

HRESULT scPatchTangentInput(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const LONG found = scInputRegisterOf(call.ctx->inputs, kUsageTangent, SC_USAGE_ANY);
    if (found < 0)
        return S_OK;
    const ULONG reg = scShiftedInput(ps, static_cast<ULONG>(found));
    if (reg > 0xFF)
        return E_FAIL;
    EuWord move = euFmov(reg, reg);
    move.lo |= kLoSource0Abs;
    const ULONG from = ps->count;
    if (!scEmit(ps, move) || !scEmit(ps, euNop(5)))
        return E_FAIL;
    return scMoveTailToFront(call, from);
}

HRESULT scPatchColourSpace(const ScPatchCall &call)
{
    static const float kCoefficients[12] = {-0.291f, 0.439f, 0.5f,    -0.148f, 0.504f, 0.098f,
                                            0.0625f, 0.257f, -0.368f, -0.071f, 0.5f,   0.439f};
    ScPatchState *ps = call.ps;
    const ULONG select = call.state->pixelKeyCopy[28] & 0xFFu;
    const ULONG t = ps->temps * 4;
    if (t + 16 > 0x100)
        return E_FAIL;
    for (ULONG k = 0; k < 12; ++k)
        if (!scEmit(ps, euMovImm(t + k, std::bit_cast<ULONG>(kCoefficients[k]))))
            return E_FAIL;
    for (ULONG s = 0; s < 9; ++s) {
        const ScIoSlot *slot = ((call.ctx->outputs.mask >> s) & 1) ? call.ctx->outputs.slots[s] : nullptr;
        if (slot == nullptr || !(slot->c[0].flags & SC_IOC_PRESENT) || slot->c[0].usage != SC_USAGE_COLOR)
            continue;
        const ULONG index = slot->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT;
        const LONG out = slot->c[0].hwNumber;
        if (index >= 8 || !((select >> index) & 1) || out < 0 || out + 3 > 0xFF)
            continue;
        const ULONG from = ps->count;
        if (!scEmitRoutine(ps, kColourSpaceRoutine, 18))
            return E_FAIL;
        const ULONG starts[3] = {8, 0, 4}, ends[3] = {19, 3, 7};
        const LONG deltas[3] = {static_cast<LONG>(t) - 8, static_cast<LONG>(t) + 12, out - 4};
        const HRESULT hr =
            euRemapRegisterRanges(ps->code + from, ps->code + ps->count, starts, ends, deltas, 3, false);
        if (hr < 0)
            return hr;
    }
    ps->temps += 4;
    return S_OK;
}

HRESULT scPatchTexClearBit23(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    for (ULONG i = 0; i < ps->count; ++i)
        if (euNumberIsTexture(euWordNumber(ps->code[i])))
            ps->code[i].hi &= ~0x00800000u;
    return S_OK;
}

HRESULT scPatchColourMaskTest(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const ScOutputDeclBlock &out = call.ctx->outputs;
    // The last output slot whose components are colour.
    const ScIoSlot *colour = nullptr;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ((out.mask >> s) & 1) ? out.slots[s] : nullptr;
        if (slot != nullptr && (slot->c[0].flags & SC_IOC_PRESENT) && slot->c[0].usage == SC_USAGE_COLOR)
            colour = slot;
    }
    if (colour == nullptr)
        return S_OK; // nothing to test
    ULONG reg[4];
    for (ULONG c = 0; c < 4; ++c) {
        const ScIoComponent &k = colour->c[c];
        if (!(k.flags & SC_IOC_PRESENT) || k.hwNumber < 0 || k.hwNumber > 0xFF)
            return S_OK;
        reg[c] = static_cast<ULONG>(k.hwNumber);
    }
    const ULONG b = ps->highestOutput;
    if (b + 2 > 0xFF)
        return E_FAIL;
    // The compare joins the live mask (s6 ANDed into s7) rather than
    // replacing it: a pixel the shader or an earlier test killed stays killed.
    const EuWord test[11] = {euMovImm(b + 2, 0),
                             euNop(4),
                             euOp(EU_OR, b + 1, reg[0], reg[1]),
                             euNop(5),
                             euOp(EU_OR, b + 1, b + 1, reg[2]),
                             euNop(5),
                             euOp(EU_OR, b + 1, b + 1, reg[3]),
                             euNop(5),
                             {0x80080200u + (b + 1) + ((b + 2) << 10), 0x0010030Eu}, // FCMP5 s6
                             euNop(5),
                             kPositionTest[7].w}; // AND s7, s6, s7
    if (!scEmitWords(ps, test, 11))
        return E_FAIL;
    scCoverTemporaries(ps, b + 3);
    return S_OK;
}
