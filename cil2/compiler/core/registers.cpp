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

namespace
{

bool namesSecondSpace(const IlSource &s)
{
    return s.type == IL_REG_TEMP && s.reg >= kScSecondCounterTemps.first;
}

// Whether an operand of the program names a temporary in the second
// counter's space (it would alias the compiler's).
bool programNamesSecondSpace(const ScContext *ctx)
{
    for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        for (const IlDest &d : n->dst)
            if (d.type == IL_REG_TEMP && d.reg >= kScSecondCounterTemps.first)
                return true;
        for (ULONG k = 0; k < IL_MAX_SOURCES; ++k)
            if (namesSecondSpace(n->src[k]) || namesSecondSpace(n->srcAddr[k]))
                return true;
        if (namesSecondSpace(n->dstAddr))
            return true;
    }
    return false;
}

} // namespace

namespace
{

// A number of the second counter's space for IL code, which the register
// mapping then accepts; refused when the program names that space itself.
bool secondSpaceForIl(ScContext *ctx, ULONG *reg)
{
    ScSelection &s = ctx->work->isel;
    ULONG n = 0;
    if ((s.secondTempEnd == 0 && programNamesSecondSpace(ctx)) || !scNewSecondCounterTemp(ctx, &n))
        return false;
    if (s.secondTempEnd == 0)
        s.secondTempFirst = n;
    s.secondTempEnd = n + 1;
    *reg = n;
    return true;
}

// The next fresh IL temporary, past the fresh space the second counter's:
// a number is never handed out twice (it may still be live).
bool newIlTemp(ScContext *ctx, ULONG *reg)
{
    ScWork *w = ctx->work;
    const ULONG next =
        w->isel.freshTemps == 0 ? w->ilTempBase + SC_REG_FRESH_TEMP_FIRST : w->ilTempCursor + 1;
    if (next >= SC_REG_FRESH_TEMP_END)
        return secondSpaceForIl(ctx, reg);
    w->ilTempCursor = next;
    ++w->isel.freshTemps;
    *reg = next;
    return true;
}

} // namespace

ULONG scNewTempReg(ScContext *ctx)
{
    ULONG n = 0;
    if (!newIlTemp(ctx, &n)) {
        scSelectionFail(ctx, E_NOTIMPL);
        return SC_REG_FRESH_TEMP_END - 1;
    }
    return n;
}

bool scNewTempOrSecond(ScContext *ctx, ULONG *reg)
{
    if (!newIlTemp(ctx, reg)) {
        scSelectionFail(ctx, E_NOTIMPL);
        return false;
    }
    return true;
}

bool scIsSecondTempOfIl(const ScContext *ctx, ULONG n)
{
    const ScSelection &s = ctx->work->isel;
    return n >= s.secondTempFirst && n < s.secondTempEnd;
}

ULONG scNewPredReg(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (++w->predCursor >= SC_PRED_FRESH_END)
        w->predCursor = SC_PRED_FRESH_FIRST;
    return w->predCursor;
}

HRESULT scNewMiddleTemp(ScContext *ctx, ULONG *reg)
{
    ScWork *w = ctx->work;
    const bool vector = scIsGeometry(ctx);
    const ULONG v = w->euTempCursor + 1;
    const ULONGLONG scalar =
        SC_REG_SECOND_COUNTER_BASE + (static_cast<ULONGLONG>(v) - SC_REG_SECOND_COUNTER_BASE) * 4;
    if (!scInSpace(kScSecondCounterTemps, vector ? v : static_cast<ULONG>(scalar / 4)))
        return E_NOTIMPL;
    w->euTempCursor = v;
    *reg = vector ? v : static_cast<ULONG>(scalar);
    return S_OK;
}

HRESULT scNewMiddlePredicate(ScContext *ctx, ULONG *reg)
{
    ScWork *w = ctx->work;
    if (w->middlePredicates >= SC_PRED_FRESH_END - SC_PRED_FRESH_FIRST)
        return E_NOTIMPL;
    ++w->middlePredicates;
    *reg = scNewPredReg(ctx);
    return S_OK;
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
