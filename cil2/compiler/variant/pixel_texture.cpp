// Pixel patches on sampled results and texture coordinates chosen by stage
// or sampler: the colour conversion of YCbCr texels to RGB (BT.601 studio
// range), the swap of a projected coordinate's first two components, and
// the result moves of two-component samples.
#include "compiler/variant/pixel_patch.h"

#include <bit>

namespace
{

constexpr ULONG kOne = 0x3F800000u;
constexpr ULONG kHiWritesY = 0x00010000u;
constexpr ULONG kHiWritesZ = 0x20000000u;
constexpr ULONG kHiWritesW = 0x40000000u;
constexpr ULONG kHiStageRead = 0x00400000u;

bool selectedStage(const ULONG *words, ULONG stage)
{
    return scMaskBit(words, stage);
}

// ---- Colour conversion -----------------------------------------------------------
struct Convert {
    const ULONG *stages;
    ULONG constants; // the coefficients' first register
    ULONG scratch;
};

// The matrix on the colour in reg (Cb, Y, Cr in x, y, z): RGB back in x-z.
// A link whose reader takes signed values gets (RGB - 0.5) x 2 from the
// wide table's last constants.
HRESULT convertColour(ScPatchState *ps, const Convert &c, ULONG reg, bool toSigned)
{
    if (!scEmit(ps, euNop(5)))
        return E_FAIL;
    const ULONG from = ps->count;
    if (!scEmitRoutine(ps, kColourMatrix, 18))
        return E_FAIL;
    const ULONG starts[3] = {8, 0, 4}, ends[3] = {19, 3, 7};
    const LONG deltas[3] = {static_cast<LONG>(c.constants) - 8, static_cast<LONG>(c.scratch),
                            static_cast<LONG>(reg) - 4};
    const HRESULT hr =
        euRemapRegisterRanges(ps->code + from, ps->code + ps->count, starts, ends, deltas, 3, false);
    if (hr < 0 || !toSigned)
        return hr;
    const ULONG bias = c.constants + 12, scale = c.constants + 13;
    scEmit(ps, euNop(3));
    for (ULONG k = 0; k < 3; ++k)
        scEmit(ps, euOp(EU_FADD, reg + k, reg + k, bias));
    scEmit(ps, euNop(5));
    for (ULONG k = 0; k < 3; ++k)
        scEmit(ps, euFmul(reg + k, reg + k, scale));
    return ps->fault;
}

HRESULT emitConvert(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *)
{
    const Convert &c = *static_cast<Convert *>(cookie);
    if (index == SC_REBUILD_END)
        return S_OK;
    scEmit(call.ps, w);
    if (!euNumberIsTexture(euWordNumber(w)) || !selectedStage(c.stages, euSampler(w)))
        return S_OK;
    return convertColour(call.ps, c, euFieldReg(w, kEuDest, 8) & ~3u, false);
}

// ---- Projected coordinates ----------------------------------------------------------
struct Swap {
    const ULONG *stages;
    ULONG temp;
};

// x and y of the register trade places; z becomes 1.0 when asked.
void swapSequence(ScPatchState *ps, ULONG reg, ULONG temp, bool oneInZ)
{
    scEmit(ps, euFmov(temp, reg));
    scEmit(ps, euFmov(reg, reg + 1));
    scEmit(ps, euNop(5));
    scEmit(ps, euFmov(reg + 1, temp));
    if (oneInZ)
        scEmit(ps, euMovImm(scAlong(reg, 2), kOne));
    scEmit(ps, euNop(5));
}

HRESULT emitSwap(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *)
{
    const Swap &s = *static_cast<Swap *>(cookie);
    if (index == SC_REBUILD_END)
        return S_OK;
    scEmit(call.ps, w);
    const ULONG xy = (w.hi >> 15) & 3u;
    if (!euNumberIsTexture(euWordNumber(w)) || !selectedStage(s.stages, euSampler(w)) || xy != 3u)
        return S_OK;
    scEmit(call.ps, EuWord{5, 0x003E007Cu});
    scEmit(call.ps, EuWord{5, 0x007E0078u});
    swapSequence(call.ps, euFieldReg(w, kEuDest, 8) & ~3u, s.temp, (w.hi & kHiWritesZ) != 0);
    return S_OK;
}

// ---- Result moves --------------------------------------------------------------------
HRESULT emitMoves(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *)
{
    const ULONG *samplers = static_cast<const ULONG *>(cookie);
    if (index == SC_REBUILD_END)
        return S_OK;
    scEmit(call.ps, w);
    if (!euNumberIsTexture(euWordNumber(w)) || !scMaskBit(samplers, euSampler(w)))
        return S_OK;
    const ULONG dest = euFieldReg(w, kEuDest, 8);
    if (w.hi & kHiWritesY) {
        EuWord move = euFmov(dest, scAlong(dest, 1));
        move.hi |= kHiStageRead;
        scEmit(call.ps, move);
    }
    if (w.hi & kHiWritesW)
        scEmit(call.ps, euMovImm(scAlong(dest, 1), 0));
    scEmit(call.ps, euNop(5));
    return S_OK;
}

} // namespace

HRESULT scPatchTexConvertA(const ScPatchCall &call)
{
    static const float kCoefficients[16] = {1.16895f,  1.60229f,   -0.874202f, 0.0f, 1.16895f,  -0.816156f,
                                            0.531668f, -0.393298f, 1.16895f,   0.0f, -1.08563f, 2.02514f,
                                            -0.5f,     2.0f,       -0.5f,      2.0f};
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG *stages = &call.state->pixelKeyCopy[5];
    bool wide = ctx->inputLinkCount == 0 && scChip14(call);
    for (ULONG k = 0; k < ctx->inputLinkCount && ctx->inputLinks != nullptr; ++k)
        wide = wide || (selectedStage(stages, ctx->inputLinks[k].stage) &&
                        (ctx->inputLinks[k].flags & SC_LINK_TEXTURE_PATCHES));
    const ULONG constants = ps->temps * 4;
    const ULONG count = wide ? 16 : 12;
    const Convert c{stages, constants, constants + 16};
    if (c.scratch + 4 > 0x100)
        return E_FAIL;
    ps->temps += 6;
    const ULONG from = ps->count;
    for (ULONG k = 0; k < count; ++k)
        if (!scEmit(ps, euMovImm(constants + k, std::bit_cast<ULONG>(kCoefficients[k]))))
            return E_FAIL;
    for (ULONG k = 0; k < ctx->inputLinkCount && ctx->inputLinks != nullptr; ++k) {
        const ScInputLink &link = ctx->inputLinks[k];
        if (!selectedStage(stages, link.stage))
            continue;
        const LONG reg = scLinkInput(call, k);
        if (reg < 0)
            return E_FAIL;
        const bool toSigned = (link.flags & SC_LINK_TEXTURE_PATCHES) != 0;
        const HRESULT hr = convertColour(ps, c, static_cast<ULONG>(reg), toSigned);
        if (hr < 0)
            return hr;
        if (toSigned && k < 32)
            call.variant()->convertedLinks |= 1u << k;
    }
    if (!scEmit(ps, euNop(5)))
        return E_FAIL;
    HRESULT hr = scMoveTailToFront(call, from);
    if (hr < 0)
        return hr;
    Convert cookie = c;
    return scRebuildCode(call, emitConvert, &cookie);
}

HRESULT scPatchTexProjected(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG *stages = &call.state->pixelKeyCopy[6];
    const ULONG temp = ps->temps * 4;
    if (temp > 0xFF)
        return E_FAIL;
    ps->temps += 1;
    const ULONG from = ps->count;
    for (ULONG k = 0; k < ctx->inputLinkCount && ctx->inputLinks != nullptr; ++k) {
        if (!selectedStage(stages, ctx->inputLinks[k].stage))
            continue;
        const LONG reg = scLinkInput(call, k);
        if (reg < 0)
            return E_FAIL;
        swapSequence(ps, static_cast<ULONG>(reg), temp, false);
    }
    if (ps->fault < 0)
        return ps->fault;
    HRESULT hr = scMoveTailToFront(call, from);
    if (hr < 0)
        return hr;
    Swap s{stages, temp};
    return scRebuildCode(call, emitSwap, &s);
}

HRESULT scPatchTexResultMoves(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG *samplers = &call.state->pixelKeyCopy[8];
    const ULONG from = ps->count;
    for (ULONG k = 0; k < ctx->inputLinkCount && ctx->inputLinks != nullptr; ++k) {
        if (!scMaskBit(samplers, ctx->inputLinks[k].stage))
            continue;
        const LONG reg = scLinkInput(call, k);
        if (reg < 0)
            return E_FAIL;
        const ULONG r = static_cast<ULONG>(reg);
        scEmit(ps, euFmov(r, r + 1));
        scEmit(ps, euMovImm(r + 1, 0));
        scEmit(ps, euNop(5));
    }
    if (ps->fault < 0)
        return ps->fault;
    HRESULT hr = scMoveTailToFront(call, from);
    if (hr < 0)
        return hr;
    hr = scRebuildCode(call, emitMoves, const_cast<ULONG *>(samplers));
    // The handler reports 1: the patcher takes it as success.
    return hr < 0 ? hr : 1;
}

// ---- Colour input ------------------------------------------------------------------------
// A new input (usage 37) carries a factor f from the source the shader
// interpolates with (the first input with interpolation mode bit 4, else
// the perspective input); at the end the COLOR 0 output moves towards the
// draw's colour c: colour = c + f^2 (colour - c).
HRESULT scPatchColourInput(const ScPatchCall &call)
{
    constexpr ULONG kUsageColourInput = 37;
    constexpr ULONG kUsagePerspective = 32;
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const LONG colour = scOutputRegisterOf(ctx->outputs, SC_USAGE_COLOR, 0);
    if (colour < 0 || colour + 3 > 0xFF)
        return S_OK; // no colour to move
    // The source before the new slot exists.
    LONG source = -1;
    for (ULONG s = 0; s < SC_INPUT_SLOTS && source < 0; ++s) {
        const ScIoSlot *slot = ((ctx->inputs.mask >> s) & 1) ? ctx->inputs.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4 && source < 0; ++c) {
            const ScIoComponent &k = slot->c[c];
            if ((k.flags & SC_IOC_PRESENT) && k.hwNumber >= 0 &&
                ((k.mark & 0x10u) ||
                 (k.usage == kUsagePerspective && (k.flags >> SC_IOC_USAGE_INDEX_SHIFT) == 0)))
                source = static_cast<LONG>(scShiftedInput(ps, static_cast<ULONG>(k.hwNumber)));
        }
    }
    const ULONG input = ps->temps * 4;
    const ULONG t = input + 4;
    if (t + 12 > 0x100)
        return E_FAIL;
    // The new input moves no register: it is declared where the variant's
    // inputs, shifted by those added before it, put it.
    const ULONG declared = scDeclaredInput(ps, input);
    HRESULT hr = S_OK;
    const LONG slot = scAddInputSlot(ctx, kUsageColourInput, declared, 1, &hr);
    if (slot < 0)
        return hr;
    ScIoSlot *rec = ctx->inputs.slots[slot];
    rec->c[0].flags |= SC_IOC_PERSPECTIVE;
    if (source < 0) {
        // No source: the new slot's second component carries the factor.
        rec->c[1].flags = SC_IOC_PRESENT | SC_IOC_DECLARED;
        rec->c[1].usage = kUsageColourInput;
        rec->c[1].mark = 0x10u;
        rec->c[1].hwNumber = static_cast<LONG>(declared + 1);
        source = static_cast<LONG>(input + 1);
    }
    ctx->inputs.colourInputPresent = 1;
    ctx->inputs.colourInputSlot = static_cast<UCHAR>(slot);
    ps->inputRegs += 1;
    ps->temps += 4;

    const ULONG from = ps->count;
    if (!scEmit(ps, euFmov(input + 1, static_cast<ULONG>(source))) || !scEmit(ps, euNop(0)))
        return E_FAIL;
    hr = scMoveTailToFront(call, from);
    if (hr < 0)
        return hr;
    if (!scEmit(ps, euNop(5)))
        return E_FAIL;
    const ULONG start = ps->count;
    if (!scEmitRoutine(ps, kColourInputRoutine, 20))
        return E_FAIL;
    EuWord *r = ps->code + start;
    // 0-3 scratch (0 the factor), 4-7 the colour, 9-11 the draw's colour.
    const ULONG starts[3] = {0, 4, 8}, ends[3] = {3, 7, 12};
    const LONG deltas[3] = {static_cast<LONG>(t), colour - 4, static_cast<LONG>(t + 4) - 8};
    hr = euRemapRegisterRanges(r, ps->code + ps->count, starts, ends, deltas, 3, false);
    if (hr < 0)
        return hr;
    // The square reads the factor the prologue moved into the new input.
    euSetFieldReg(&r[3], kEuSource0, 8, input + 1);
    euSetFieldReg(&r[3], kEuSource1, 8, input + 1);
    if (call.state->colour != nullptr)
        for (ULONG k = 0; k < 3; ++k)
            r[k].lo = std::bit_cast<ULONG>(
                static_cast<float>((*call.state->colour >> (8 * (2 - k))) & 0xFFu) / 255.0f);
    return scAddDriverConstant(call, SC_DC_COLOUR, start, 3, 0, 0);
}
