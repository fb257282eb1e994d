// The colour routines of antialiased lines: the line rasteriser supplies two
// added inputs in front of the shader's own (their x components: d0, the
// distance from the line's centre across it, and d1, the distance past its
// end, both in pixels), and a routine at the end of the code turns them into
// a coverage
//
//     coverage = sat(1 - |d0| / 2) x sat(1 - |d1| / 2)
//
// (1 at the centre, 1/2 at the edge one pixel out, 0 from two pixels on),
// multiplied into COLOR 0. Routine A (OpenGL) multiplies the alpha;
// routine B (the other clients) the alpha when the draw blends into a target
// that keeps it (key bit 2, bits 3-4 not 10), else the red, green and blue.
// The constants 1 and 1/2 come from the routine's constant registers,
// inlined at build time.
#include "compiler/variant/pixel_patch.h"

#include <bit>

namespace
{

constexpr ULONG kLoSource0Abs = 0x02000000u;
constexpr ULONG kLoSource1Negate = 0x04000000u;
constexpr ULONG kLoSaturate = 0x40000000u;

// REPL of constant register r component c into d.
EuWord repl(ULONG d, ULONG r, ULONG c)
{
    return {0x00001300u + r + (c << 10), 0x00210016u + (d << 7)};
}

// The constant registers of the routines, components in order.
const float kConstantsA[3][4] = {
    {2.0f, 4.0f, 8.0f, 1.0f}, {0.5f, 0.25f, 0.125f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
const float kConstantsB[5][4] = {{2.0f, 4.0f, 8.0f, 1.0f},
                                 {0.5f, 0.25f, 0.125f, 0.0f},
                                 {0.0f, 0.0f, 0.0f, 0.0f},
                                 {0.0f, 0.0f, 0.0f, 0.0f},
                                 {0.0f, 0.0f, 0.0f, 0.0f}};

// Declared outputs move with the registers the code moved.
void shiftAllOutputs(ScContext *ctx, ULONG delta)
{
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        ScIoSlot *slot = ((ctx->outputs.mask >> s) & 1) ? ctx->outputs.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c)
            if ((slot->c[c].flags & SC_IOC_PRESENT) && slot->c[c].hwNumber >= 0)
                slot->c[c].hwNumber += static_cast<LONG>(delta);
    }
}

} // namespace

HRESULT scPatchColourRoutine(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const bool routineA = call.state->device->clientCode == SC_CLIENT_OPENGL;
    const ULONG key0 = call.state->pixelKeyCopy[0];
    const LONG found = scOutputRegisterOf(ctx->outputs, SC_USAGE_COLOR, 0);
    if (found < 0)
        return S_OK; // no colour to cover
    // The two distance inputs take registers 0-7: everything moves up by 8.
    HRESULT hr = euRelocateRegisters(ps->code, ps->code + ps->count, 0, 0xFF, 8, false);
    if (hr < 0)
        return hr;
    shiftAllOutputs(ctx, 8);
    ps->highestOutput += 8;
    const ULONG colour = (static_cast<ULONG>(found) & ~3u) + 8;
    if (scChip14(call) && (ctx->options->clientFlags & 0x4u)) {
        ps->inputShift = 8;
        ps->inputShiftBase = 0;
    } else {
        ps->firstAddedInput = 0;
        ps->addedInputs += 8;
    }
    ps->inputRegs += 2;
    ps->temps += 2;
    const ULONG s = ps->temps * 4; // scratch
    if (s + 4 > 0x100 || colour + 3 > 0xFF)
        return E_FAIL;
    ps->temps += routineA ? 1 : 2;

    // Alpha, or red-green-blue for routine B without a blend into alpha.
    const bool intoAlpha = routineA || ((key0 & 0x4u) && ((key0 >> 3) & 3u) != 2u);
    const ULONG start = ps->count;
    EuWord across = euFmul(s + 2, 0, s + 1), along = euFmul(s + 3, 4, s + 1);
    across.lo |= kLoSource0Abs;
    along.lo |= kLoSource0Abs;
    EuWord fall0 = euOp(EU_FADD, s + 2, s, s + 2), fall1 = euOp(EU_FADD, s + 3, s, s + 3);
    fall0.lo |= kLoSource1Negate | kLoSaturate;
    fall1.lo |= kLoSource1Negate | kLoSaturate;
    const EuWord words[10] = {
        repl(s, 0, 3), repl(s + 1, 1, 0),          euNop(5), across, along, euNop(5), fall0, fall1,
        euNop(5),      euFmul(s + 2, s + 2, s + 3)};
    if (!scEmitWords(ps, words, 10) || !scEmit(ps, euNop(5)))
        return E_FAIL;
    if (intoAlpha) {
        if (!scEmit(ps, euFmul(colour + 3, colour + 3, s + 2)))
            return E_FAIL;
    } else {
        for (ULONG c = 0; c < 3; ++c)
            if (!scEmit(ps, euFmul(colour + c, colour + c, s + 2)))
                return E_FAIL;
    }
    ps->colourReg = intoAlpha ? colour + 3 : colour + 2;
    if (!scEmit(ps, euNop(0)))
        return E_FAIL;
    ps->colourIndex = static_cast<LONG>(ps->count);
    // The routine's constants.
    const ULONG registers = routineA ? 3 : 5;
    for (ULONG r = 0; r < registers; ++r)
        for (ULONG c = 0; c < 4; ++c)
            euInlineConstant(ps->code + start, ps->code + ps->count, r, c,
                             std::bit_cast<ULONG>(routineA ? kConstantsA[r][c] : kConstantsB[r][c]));
    return S_OK;
}
