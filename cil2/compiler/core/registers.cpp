// Fresh register numbers and declaration marks.
#include "compiler/core/registers.h"

#include "compiler/core/context.h"

int scSelectionFail(ScContext *ctx, HRESULT hr)
{
    if (ctx->work->isel.failure == S_OK)
        ctx->work->isel.failure = hr;
    return 0;
}

bool scNewSecondCounterTemp(ScContext *ctx, ULONG *reg)
{
    // The counter names the last number handed out; scalar code counts it
    // from 17280 below the space's register numbers.
    ScWork *w = ctx->work;
    const ULONG v = w->euTempCursor + 1;
    const ULONG n = scIsGeometry(ctx) ? v : v - 17280;
    if (!scInSpace(kScSecondCounterTemps, n))
        return false;
    w->euTempCursor = v;
    *reg = n;
    return true;
}

ULONG scNewTempReg(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const ULONG first = w->ilTempBase + SC_REG_FRESH_TEMP_FIRST;
    if (w->isel.freshTemps == 0 || w->ilTempCursor + 1 >= SC_REG_FRESH_TEMP_END) {
        // The first one starts the space; running past its end would hand
        // out a number that may still be live.
        if (w->isel.freshTemps != 0 || first >= SC_REG_FRESH_TEMP_END) {
            scSelectionFail(ctx, E_NOTIMPL);
            return SC_REG_FRESH_TEMP_END - 1;
        }
        w->ilTempCursor = first;
    } else {
        ++w->ilTempCursor;
    }
    ++w->isel.freshTemps;
    return w->ilTempCursor;
}

ULONG scNewPredReg(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (++w->predCursor >= SC_PRED_FRESH_END)
        w->predCursor = SC_PRED_FRESH_FIRST;
    return w->predCursor;
}

void scMarkDeclComponents(ScContext *ctx, ULONG slot, const ScRegRecord *reg, ULONG input)
{
    ScIoSlot *s;
    if (input == 1) {
        if (slot >= SC_INPUT_SLOTS)
            return;
        s = ctx->inputs.slots[slot];
    } else {
        if (slot >= SC_OUTPUT_SLOTS)
            return;
        s = ctx->outputs.slots[slot];
    }
    if (s == nullptr)
        return;
    if (scIsGeometry(ctx)) {
        for (ULONG c = 0; c < 4; ++c)
            if (reg->mask & (1u << c))
                s->c[c].flags |= SC_IOC_PRESENT;
    } else {
        s->c[reg->component & 3].flags |= SC_IOC_PRESENT;
    }
}
