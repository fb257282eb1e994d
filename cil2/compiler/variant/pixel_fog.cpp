// The fog of a pixel variant: a routine at the end of the code computes the
// fog factor from the depth input (EXP 2^(d' z), EXP2 2^(d'' z^2), LINEAR
// (end - z) x scale), or takes it from the FOG input, and either leaves it
// in the second component of the depth input for the fog stage or blends
// the COLOR 0 output with the fog colour: colour = fog + f (colour - fog).
//
// Register convention of the routines (before relocation): 0-3 temporaries
// (z is read from 2, a given factor from 0 and 1), 4-7 the factor's input
// (without the blend) or the colour (with it), 8 and up scratch. The values
// the routine needs sit in its leading MOVIMM words: they are written at
// build time and refreshed before each draw through the fog descriptor.
#include "compiler/variant/pixel_patch.h"

#include "compiler/core/decl.h"

namespace
{

constexpr ULONG kUsageFog = 11;
constexpr ULONG kUsageDepth = 12;

struct FogRoutine {
    const ScRoutineWord *words;
    ULONG count;
    ULONG values;
};

// The routine of the key's fog bits, or none (count 0).
FogRoutine selectRoutine(ULONG key0)
{
    const bool noParams = (key0 >> 25) & 1, blend = (key0 >> 27) & 1;
    const ULONG mode = (key0 >> 28) & 3;
    if (blend) {
        if (noParams)
            return {kFogBlend, 20, 4};
        switch (mode) {
        case 1:
            return {kFogExpBlend, 29, 6};
        case 2:
            return {kFogExp2Blend, 31, 6};
        case 3:
            return {kFogLinearBlend, 27, 6};
        default:
            return {nullptr, 0, 0};
        }
    }
    if (noParams)
        return {kFogPlain, 1, 0};
    switch (mode) {
    case 1:
        return {kFogExp, 5, 1};
    case 2:
        return {kFogExp2, 6, 1};
    case 3:
        return {kFogLinear, 6, 2};
    default:
        return {nullptr, 0, 0};
    }
}

// The input of the usage, or a new slot of four components at the first
// register past every temporary, recorded in the block's bytes.
HRESULT fogInput(const ScPatchCall &call, ULONG usage, UCHAR *present, UCHAR *slotByte, ULONG *reg,
                 bool *added)
{
    ScPatchState *ps = call.ps;
    const LONG found = scInputRegisterOf(call.ctx->inputs, usage, SC_USAGE_ANY);
    *added = false;
    if (found >= 0) {
        *reg = scShiftedInput(ps, static_cast<ULONG>(found));
        return *reg + 3 <= 0xFF ? S_OK : E_FAIL;
    }
    const ULONG at = ps->temps * 4;
    if (at + 3 > 0xFF)
        return E_FAIL;
    HRESULT hr = S_OK;
    const LONG slot = scAddInputSlot(call.ctx, usage, at, 4, &hr);
    if (slot < 0)
        return hr;
    *present = 1;
    *slotByte = static_cast<UCHAR>(slot);
    *reg = at;
    *added = true;
    ps->temps += 1;
    ps->inputRegs += 1;
    return S_OK;
}

// The exponent words of the blended EXP and EXP2 routines add the density
// to z; the fog needs their product.
constexpr EuWord kDensityTimesZ = {0x80082202u, 0x00110400u}; // FMUL r8, r2, r8

} // namespace

HRESULT scPatchFog(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG key0 = call.state->pixelKeyCopy[0];
    const FogRoutine routine = selectRoutine(key0);
    if (routine.words == nullptr)
        return S_OK;
    const bool noParams = (key0 >> 25) & 1, blend = (key0 >> 27) & 1;

    // What the routine works on: the colour it blends, or the factor's input.
    ULONG target = 0, depth = 0, fog = 0;
    bool depthAdded = false, fogAdded = false;
    HRESULT hr = S_OK;
    if (blend) {
        const LONG colour = scOutputRegisterOf(ctx->outputs, SC_USAGE_COLOR, 0);
        if (colour < 0 || colour + 3 > 0xFF)
            return S_OK; // no colour to fog
        target = static_cast<ULONG>(colour) & ~3u;
    }
    if (!noParams) {
        hr = fogInput(call, kUsageDepth, &ctx->inputs.depthPresent, &ctx->inputs.depthSlot, &depth,
                      &depthAdded);
        if (hr < 0)
            return hr;
    } else {
        hr = fogInput(call, kUsageFog, &ctx->inputs.fogPresent, &ctx->inputs.fogSlot, &fog, &fogAdded);
        if (hr < 0)
            return hr;
    }
    if (!blend)
        target = noParams ? fog : depth;

    const ULONG t = ps->temps * 4; // the routine's 0-3
    const ULONG scratch = t + 4;   // its 8 and up
    if (scratch + 8 > 0x100)
        return E_FAIL;
    // The factor (and 1.0 beside it) or z into the routine's temporaries.
    if (noParams) {
        if (!scEmit(ps, euFmov(t, fog)) || !scEmit(ps, euMovImm(t + 1, 0x3F800000u)) || !scEmit(ps, euNop(5)))
            return E_FAIL;
    } else if (!scEmit(ps, euFmov(t + 2, depth)) || !scEmit(ps, euNop(4))) {
        return E_FAIL;
    }
    const ULONG start = ps->count;
    if (!scEmitRoutine(ps, routine.words, routine.count))
        return E_FAIL;
    EuWord *r = ps->code + start;
    if (routine.words == kFogExpBlend || routine.words == kFogExp2Blend)
        r[7] = kDensityTimesZ;
    const ULONG starts[3] = {0, 4, 8}, ends[3] = {3, 7, 15};
    const LONG deltas[3] = {static_cast<LONG>(t), static_cast<LONG>(target) - 4,
                            static_cast<LONG>(scratch) - 8};
    hr = euRemapRegisterRanges(r, ps->code + ps->count, starts, ends, deltas, 3, false);
    if (hr < 0)
        return hr;

    if (routine.values != 0) {
        // The current values go in now; the descriptor refreshes them.
        ULONG values[8] = {};
        const ULONG n = scFogValues(call.state, key0, values, routine.values);
        for (ULONG k = 0; k < n; ++k)
            r[k].lo = values[k];
        hr = scAddDriverConstant(call, SC_DC_FOG, start, routine.values, 0, 0);
        if (hr < 0)
            return hr;
    }
    scCoverTemporaries(ps, scratch + 8);
    if (depthAdded || fogAdded) {
        if (!noParams)
            ps->prologue = 1;
        const ULONG at = depthAdded ? depth : fog;
        scInputRegShift(ctx, at, 4);
        ps->inputShift = 4;
        ps->inputShiftBase = at;
    }
    return S_OK;
}
