// The pixel-shader input steps. The preparation runs before the IL passes;
// the others run after selection on the EU lists.
//
// The interpolated-input records and the code ranges of their reads come
// from the pre-selection IL rewrite and the input declarations; a program
// without such records keeps every input it reads, and no component is
// divided that no declaration marked perspective-correct.
#include "compiler/isel/pixel_inputs.h"

#include "compiler/core/decl.h"
#include "compiler/core/memory.h"
#include "compiler/core/pool.h"
#include "compiler/core/selection.h"
#include "compiler/isel/isel.h"

#include <string.h>

namespace
{

ULONG programFunctions(const ScContext *ctx)
{
    return ctx->functionCount;
}

} // namespace

HRESULT scPrepPixelShaderInputs(ScContext *ctx)
{
    if (!scIsPixel(ctx) || ctx->options->psInputLimit == 0)
        return S_OK;
    ScSelection &s = ctx->work->isel;
    const ULONG major = iselMajor(ctx);
    s.texCoordBudget = major >= 1 && major <= 3 ? 16 : 27;
    for (auto &record : s.samplerUsage)
        for (USHORT &entry : record)
            entry = static_cast<USHORT>((entry & ~0x1FFFu) | 0xFFu << 5);
    for (IlInstr *n = ctx->ilHead; n != nullptr && scPoolUsed(&ctx->ilPool) != 0; n = n->next) {
        const HRESULT hr = scRewriteIlBeforeSelection(ctx, n);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT scInitInputUsageMap(ScContext *ctx)
{
    ScSelection &s = ctx->work->isel;
    if (s.inputUsageMap != nullptr)
        return S_OK;
    void *mem = nullptr;
    if (scArenaAlloc(ctx->arena, 256 * sizeof(USHORT), &mem) != 0)
        return E_OUTOFMEMORY;
    // Arena memory comes as it was left: every entry starts clear.
    memset(mem, 0, 256 * sizeof(USHORT));
    s.inputUsageMap = static_cast<USHORT *>(mem);
    return S_OK;
}

HRESULT scBuildInputUsageMap(ScContext *ctx)
{
    ScSelection &s = ctx->work->isel;
    for (ULONG i = 0; i < SC_INDEX_ENTRIES; ++i) {
        if (ctx->indexTableA[i].words[0] == 0)
            continue;
        for (USHORT entry : s.samplerUsage[i]) {
            if (!(entry & 1))
                continue;
            const HRESULT hr = scInitInputUsageMap(ctx);
            if (hr != S_OK)
                return hr;
            USHORT &m = s.inputUsageMap[(entry >> 5) & 0xFF];
            m = static_cast<USHORT>(m | 1u | (entry & 0x1Eu) << 10);
        }
    }
    return S_OK;
}

HRESULT scSortPixelInputs(ScContext *)
{
    // No interpolated-input records: nothing to order.
    return S_OK;
}

HRESULT scLimitPixelInputs(ScContext *ctx, ScOptions *)
{
    // Every input without a record is read directly by the program (used
    // elsewhere), so it stays declared and retained.
    return scSortPixelInputs(ctx);
}

bool scIsReadLater(ScContext *ctx, const IlInstr *instr, ULONG reg, ULONG type, ULONG mask)
{
    if (programFunctions(ctx) > 1)
        return true;
    for (const IlInstr *n = instr->next; n != nullptr; n = n->next) {
        ULONG readsHere = 0;
        for (ULONG i = 0; i < 5; ++i)
            if ((n->operandFlags & IL_OPF_SRC(i)) && n->src[i].type == type && n->src[i].reg == reg)
                readsHere |= scIlSourceReadMask(i, n);
        if (readsHere & mask)
            return true;
        if ((n->operandFlags & IL_OPF_DEST) && n->dst[0].type == type && n->dst[0].reg == reg &&
            !n->pred.flags)
            mask &= ~n->dst[0].writeMask;
        if (mask == 0)
            return false;
    }
    return false;
}

void scMarkInterpolatorOps(ScContext *ctx)
{
    // Without interpolator records every input component is read by an
    // ordinary instruction: each one left marked is unmarked.
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS; ++slot) {
        ScIoSlot *s = ctx->inputs.slots[slot];
        if (s == nullptr)
            continue;
        for (ScIoComponent &c : s->c)
            if (c.flags & SC_IOC_PRESENT)
                c.link[0] = 0;
    }
}

HRESULT scDividePixelInputs(ScOptions *options, ScContext *ctx)
{
    if (options->optL & 0x20000000u)
        scMarkInterpolatorOps(ctx);
    // Components declared for division carry the perspective flag, which
    // only the input declarations give.
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS; ++slot) {
        const ScIoSlot *s = ctx->inputs.slots[slot];
        if (s == nullptr)
            continue;
        for (const ScIoComponent &c : s->c)
            if ((c.flags & SC_IOC_PERSPECTIVE) && c.usage != SC_USAGE_POSITION && c.usage != 29 &&
                c.usage != 31 && (c.flags & SC_IOC_DECLARED))
                return E_NOTIMPL; // the division comes with the declarations
    }
    return S_OK;
}
