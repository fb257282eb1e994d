// Patch handlers of the geometry table: the whole programs that expand
// points into sprites and pass the vertex stage's outputs on unchanged, and
// the two clip distances computed for every vertex the program emits.
//
// Geometry code names whole registers (6-bit fields, the write mask in high
// bits 25-28, selector pattern 0 the identity). Inputs and outputs share the
// temporary file: input vertex v's register r is v x stride + r, and an emit
// sends the registers of the output slots. The programs built here number
// the vertex stage's outputs 0, 1, ... in slot order, on both sides.
//
//   point sprite, per point (one input vertex):
//     four corner vectors K0-K3 = (u, v, 0, 1) for the strip corners
//     (0, 0), (1, 0), (0, 1), (1, 1); then per corner: FMOV t.m = Kk for
//     every texture-coordinate output t and its enabled components m, EMIT;
//     CUT. Every other output keeps the point's value.
//   pass-through: per input vertex, FMOV r = v x stride + r for every
//     register (FMOVL past the 6-bit field), EMIT; CUT.
//   clip distances, called in place of every EMIT and EMITCUT:
//     C0 = (0, 0, 1, 0), C1 = (0, 0, -1, 1); DP4 C0 = p . C0 (z);
//     DP4 C1 = p . C1 (w - z); the emit word; BLR. The vertex stays between
//     the near and far planes, 0 <= z <= w.
#include "compiler/variant/patch.h"

#include "compiler/core/decl.h"
#include "compiler/core/memory.h"

#include <string.h>

namespace
{

constexpr ULONG kGsUsageClip = 20;
constexpr ULONG kWholeRegs = 64;     // a whole-register field names 0-63
constexpr ULONG kLongMoveRegs = 256; // the long move's source names 0-255
constexpr ULONG kGsMaskBits = 0x1E000000u;
constexpr ULONG kGsOpDp4 = 0xC0070805u;
constexpr ULONG kGsOne = 0x3F800000u;
constexpr ULONG kGsMinusOne = 0xBF800000u;

constexpr EuWord kGsEmitWord{0x00000000u, 0x00200000u};
constexpr EuWord kGsEmitCutWord{0x80000000u, 0x00200000u};
constexpr EuWord kGsCutWord{0x00000000u, 0x00200001u};
constexpr EuWord kGsCallWord{0x70090140u, 0x02360002u};   // IBL, always taken
constexpr EuWord kGsReturnWord{0x80000000u, 0x00200016u}; // BLR

bool sameGsWord(EuWord a, EuWord b)
{
    return a.lo == b.lo && a.hi == b.hi;
}

EuWord withMask(EuWord w, ULONG mask)
{
    w.hi = (w.hi & ~kGsMaskBits) | ((mask & 0xFu) << 25);
    return w;
}

// Whole register s into d, the components of mask.
EuWord wholeMove(ULONG d, ULONG s, ULONG mask)
{
    EuWord w = withMask(euFmov(d, 0), mask);
    if (s < kWholeRegs)
        w.lo |= s;
    else
        w.lo |= 0x80000000u | s; // FMOVL: 8-bit source, no selector pattern
    return w;
}

EuWord wholeMovImm(ULONG d, ULONG mask, ULONG value)
{
    return withMask(euMovImm(d, value), mask);
}

// Present and declared components of a slot record, as a mask.
ULONG presentComponents(const ScIoSlot *slot)
{
    ULONG m = 0;
    for (ULONG c = 0; slot != nullptr && c < 4; ++c)
        if (slot->c[c].flags & SC_IOC_PRESENT)
            m |= 1u << c;
    return m;
}

// The output block rebuilt from the vertex stage's outputs: one slot per
// present output, in slot order, at whole registers 0, 1, ... The records
// the block held go back to the pool; the new ones come from it.
HRESULT rebuildFromVertexStage(const ScPatchCall &call, ULONG *registers)
{
    ScContext *ctx = call.ctx;
    const ScContext *vs = call.state->vertexContext;
    if (vs == nullptr)
        return E_FAIL;
    const ScOutputDeclBlock &from = vs->outputs;
    ScOutputDeclBlock &to = ctx->outputs;
    for (ScIoSlot *&s : to.slots)
        if (s != nullptr) {
            scGiveSlotRecord(ctx->options, s);
            s = nullptr;
        }
    to.mask = 0;
    to.pointSizePresent = 0;
    ULONG next = 0;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *src = ((from.mask >> s) & 1) ? from.slots[s] : nullptr;
        if (presentComponents(src) == 0)
            continue;
        void *rec = scTakeSlotRecord(ctx);
        if (rec == nullptr)
            return E_OUTOFMEMORY;
        ScIoSlot *slot = static_cast<ScIoSlot *>(rec);
        memcpy(slot, src, sizeof(ScIoSlot));
        for (ULONG c = 0; c < 4; ++c) {
            slot->c[c].hwNumber = c == 0 ? static_cast<LONG>(next) : -1;
            slot->c[c].moveIndex = -1;
        }
        to.slots[s] = slot;
        to.mask |= 1ull << s;
        if (from.pointSizePresent && from.pointSizeSlot == s) {
            to.pointSizePresent = 1;
            to.pointSizeSlot = static_cast<UCHAR>(s);
        }
        ++next;
    }
    if (next == 0)
        return E_FAIL;
    const ULONG rounded = (next + 3) & ~3u;
    to.registerCount = static_cast<USHORT>(rounded);
    to.outputSize = static_cast<USHORT>(rounded);

    // A new program: nothing of the old code is left to relocate.
    ScPatchState *ps = call.ps;
    ps->count = 0;
    ps->relocCount = 0;
    ps->colourIndex = -1;
    ps->inputRegs = rounded / 4;
    ps->outputRegs = rounded / 4;
    ps->highestOutput = next - 1;
    *registers = next;
    return S_OK;
}

void coverWholeRegisters(ScPatchState *ps, ULONG end)
{
    const ULONG units = (end + 3) / 4;
    if (ps->temps < units)
        ps->temps = units;
}

// The whole-register number of the first component of an output of the
// usage (index 0), or false.
bool wholeOutput(const ScContext *ctx, ULONG usage, ULONG *reg)
{
    ULONG slot = 0, comp = 0;
    if (!scFindDeclByUsage(&ctx->outputs, &slot, &comp, usage, 0))
        return false;
    const LONG hw = ctx->outputs.slots[slot]->c[0].hwNumber;
    if (hw < 0 || static_cast<ULONG>(hw) >= kWholeRegs)
        return false;
    *reg = static_cast<ULONG>(hw);
    return true;
}

bool isEmit(EuWord w)
{
    return sameGsWord(w, kGsEmitWord) || sameGsWord(w, kGsEmitCutWord);
}

// The distances of one vertex, then its emit word and the return.
void clipRoutine(ScPatchState *ps, ULONG p, ULONG c0, ULONG c1, EuWord emit)
{
    scEmit(ps, wholeMovImm(c0, 0xB, 0));
    scEmit(ps, wholeMovImm(c0, 0x4, kGsOne));
    scEmit(ps, wholeMovImm(c1, 0x3, 0));
    scEmit(ps, wholeMovImm(c1, 0x4, kGsMinusOne));
    scEmit(ps, wholeMovImm(c1, 0x8, kGsOne));
    scEmit(ps, euNop(5));
    scEmit(ps, withMask(euOp(kGsOpDp4, c0, p, c0), 0xF));
    scEmit(ps, withMask(euOp(kGsOpDp4, c1, p, c1), 0xF));
    scEmit(ps, euNop(5));
    scEmit(ps, emit);
    scEmit(ps, kGsReturnWord);
}

// Room for more relocation records in the patch state's list.
HRESULT growRelocations(const ScPatchCall &call, ULONG more)
{
    ScPatchState *ps = call.ps;
    void *list = nullptr;
    if (scAlloc(&list, (ps->relocCount + more) * 2 * sizeof(ULONG) + 8, call.ctx) != S_OK)
        return E_OUTOFMEMORY;
    if (ps->relocCount != 0)
        memcpy(list, ps->relocs, ps->relocCount * 2 * sizeof(ULONG));
    scFreeTyped(&ps->relocs, call.ctx->options);
    ps->relocs = static_cast<ULONG *>(list);
    return S_OK;
}

} // namespace

HRESULT scPatchPointExpand(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ULONG regs = 0;
    HRESULT hr = rebuildFromVertexStage(call, &regs);
    if (hr < 0)
        return hr;
    const ULONG k0 = (regs + 3) & ~3u;
    if (k0 + 4 > kWholeRegs)
        return E_FAIL;
    // The corners' sprite coordinates (u, v, 0, 1).
    static const ULONG kOnes[4] = {0x8, 0x9, 0xA, 0xB};
    for (ULONG k = 0; k < 4; ++k) {
        scEmit(ps, wholeMovImm(k0 + k, ~kOnes[k] & 0xFu, 0));
        scEmit(ps, wholeMovImm(k0 + k, kOnes[k], kGsOne));
    }
    scEmit(ps, euNop(5));
    const ScOutputDeclBlock &out = call.ctx->outputs;
    const ULONG enabled = call.state->geometryKeyCopy[3];
    for (ULONG k = 0; k < 4; ++k) {
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
            const ScIoSlot *slot = ((out.mask >> s) & 1) ? out.slots[s] : nullptr;
            if (slot == nullptr || slot->c[0].usage != SC_USAGE_TEXCOORD)
                continue;
            const ULONG index = (slot->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT) & 0x3Fu;
            const ULONG m = index < 8 ? (enabled >> (4 * index)) & presentComponents(slot) : 0;
            if (m != 0)
                scEmit(ps, wholeMove(static_cast<ULONG>(slot->c[0].hwNumber), k0 + k, m));
        }
        scEmit(ps, kGsEmitWord);
    }
    scEmit(ps, kGsCutWord);
    coverWholeRegisters(ps, k0 + 4);
    return ps->fault;
}

HRESULT scPatchPassThrough(const ScPatchCall &call)
{
    ScContext *ctx = call.ctx;
    const bool single = ((ctx->gsPrimitiveInfo >> 22) & 0x3Fu) == 6;
    const ULONG vertices = single ? 1 : ctx->inputSizeScale;
    ULONG regs = 0;
    const HRESULT hr = vertices != 0 ? rebuildFromVertexStage(call, &regs) : E_FAIL;
    if (hr < 0)
        return hr;
    ScPatchState *ps = call.ps;
    const ULONG stride = ps->inputRegs * 4;
    if (vertices * stride > kLongMoveRegs)
        return E_FAIL;
    // Outputs sit where the first vertex's inputs are: it is emitted as it came.
    for (ULONG v = 0; v < vertices; ++v) {
        for (ULONG r = 0; v != 0 && r < regs; ++r)
            scEmit(ps, wholeMove(r, v * stride + r, 0xF));
        scEmit(ps, kGsEmitWord);
    }
    if (!single)
        scEmit(ps, kGsCutWord);
    coverWholeRegisters(ps, vertices * stride);
    return ps->fault;
}

HRESULT scPatchGsClip(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    ctx->shaderFlags &= ~0x2u;
    ULONG position = 0;
    if (!wholeOutput(ctx, SC_USAGE_POSITION, &position))
        return E_FAIL;
    if (ps->nextClipOutput == 0)
        ps->nextClipOutput = ps->temps * 4;
    const ULONG c0 = ps->nextClipOutput, c1 = c0 + 1;
    if (c1 >= kWholeRegs)
        return E_FAIL;

    // Emits of subroutines would lose their return address to the call.
    ULONG emits = 0, cuts = 0;
    const bool rebuilt = (ps->mask & ((1u << SC_GPATCH_POINT_EXPAND) | (1u << SC_GPATCH_PASS_THROUGH))) != 0;
    const ULONG mainEnd = ctx->functionCount >= 2 && !rebuilt ? ctx->mainEndWord : ps->count;
    for (ULONG i = 0; i < ps->count; ++i) {
        if (!isEmit(ps->code[i]))
            continue;
        if (i > mainEnd)
            return E_FAIL;
        ++emits;
        cuts += sameGsWord(ps->code[i], kGsEmitCutWord);
    }
    HRESULT hr = growRelocations(call, emits);
    if (hr < 0)
        return hr;

    // The main program ends before the routines.
    if (!scEmit(ps, kEuEndWord))
        return E_FAIL;
    const ULONG emitEntry = ps->count;
    clipRoutine(ps, position, c0, c1, kGsEmitWord);
    const ULONG cutEntry = ps->count;
    if (cuts != 0)
        clipRoutine(ps, position, c0, c1, kGsEmitCutWord);
    if (ps->fault < 0)
        return ps->fault;
    for (ULONG i = 0; i < emitEntry - 1; ++i) {
        if (!isEmit(ps->code[i]))
            continue;
        const ULONG entry = sameGsWord(ps->code[i], kGsEmitCutWord) ? cutEntry : emitEntry;
        ps->code[i] = kGsCallWord;
        ps->relocs[2 * ps->relocCount] = i;
        ps->relocs[2 * ps->relocCount + 1] = entry;
        ++ps->relocCount;
    }

    for (ULONG k = 0; k < 2; ++k) {
        const LONG s = scTakeOutputSlot(ctx, &hr);
        if (s < 0)
            return hr;
        ScIoComponent &c = ctx->outputs.slots[s]->c[0];
        c.flags = static_cast<USHORT>(SC_IOC_PRESENT | SC_IOC_DECLARED | (k << SC_IOC_USAGE_INDEX_SHIFT));
        c.usage = kGsUsageClip;
        c.hwNumber = static_cast<LONG>(c0 + k);
        c.moveIndex = -1;
        c.link[0] = c.link[1] = 0xFFFF;
    }
    ps->outputRegs += 2;
    ps->highestOutput += 2;
    ps->nextClipOutput += 2;
    coverWholeRegisters(ps, c1 + 1);
    call.variant()->clipOutputsAdded = 1;
    return S_OK;
}
