// Fresh register numbers and declaration marks.
#include "compiler/core/registers.h"

#include "compiler/core/context.h"

ULONG scNewTempReg(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (++w->ilTempCursor >= SC_REG_FRESH_TEMP_END)
        w->ilTempCursor = w->ilTempBase + SC_REG_FRESH_TEMP_FIRST;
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
