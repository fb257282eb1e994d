// Local common-subexpression elimination: within a block, an instruction
// that recomputes an available expression becomes a move from the register
// the expression's first computation now writes. The block walk alternates
// with the block's copy propagation until the block settles.
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/copyprop/copyprop.h"
#include "compiler/middle/redundancy/redundancy.h"

namespace
{

bool copyKind(LONG kind)
{
    return kind == EU_KIND_GENERAL || kind == EU_KIND_PREDICATE || kind == EU_KIND_SPECIAL;
}

// A copy the copy table can hold: between registers, and a scalar run that
// does not read what it writes.
bool tableCopy(const EuInstr *in, bool vector)
{
    if (!copyKind(in->src[0].kind) || !copyKind(in->dst.kind))
        return false;
    if (vector)
        return in->runCount == 0;
    return in->runCount == 0 || (in->src[0].reg & ~3u) != (in->dst.reg & ~3u) ||
           (in->src[0].reg == in->dst.reg && in->src[0].kind == in->dst.kind);
}

bool writesAnything(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) != 0 || in->opcode == EU_ITMS;
}

// The copies a write makes stale leave the local table; a call or a write
// through an index empties it.
HRESULT killCopiesOf(ScContext *ctx, ULONG function, ULONG block, const EuInstr *in, bool vector)
{
    if (scCseWritesAnywhere(in))
        return scBuildCopyTable(ctx, function, block, false, false);
    if (!(in->opcode & EU_OP_WRITES_DEST))
        return S_OK;
    if (vector) {
        scKillCopies(ctx, in->dst.reg, in->dst.writeMask & 15, in->dst.kind, nullptr, false);
        return S_OK;
    }
    const ULONG run = in->runCount > 3 ? 3 : in->runCount;
    for (ULONG k = 0; k <= run; ++k)
        scKillCopies(ctx, (in->dst.reg & ~3u) | ((in->dst.reg + k) & 3u), 15, in->dst.kind, nullptr, false);
    return S_OK;
}

bool singleRealBlock(ScContext *ctx)
{
    if (ctx->functionCount != 1)
        return false;
    const ScFunction &f = ctx->work->functions[0];
    ULONG real = 0;
    for (ULONG b = 2; f.blocks != nullptr && b < f.blockCapacity && (f.blocks[b].flags & SC_BLOCK_VALID); ++b)
        real += (f.blocks[b].flags & SC_BLOCK_REMOVED) == 0;
    return real == 1;
}

} // namespace

HRESULT scCseReplace(ScBlock *block, ScContext *ctx, ULONG function, EuInstr *in, ULONG key, bool *replaced)
{
    (void)block;
    (void)function;
    *replaced = false;
    if (in->flags & EU_F_CHAIN_HEAD)
        return S_OK;
    const bool vector = scIsGeometry(ctx);
    // The live list holds exactly the expressions no write since has
    // invalidated, so the first equal entry is available here.
    const LONG e = scCseFindEqual(ctx, in, key, -1);
    if (e < 0)
        return S_OK;
    ScExprEntry *x = &ctx->work->exprs.entries[e];
    EuInstr *c = x->instr;
    if (x->valueReg < 0) {
        // The register and the move first, so that a shortage changes nothing.
        ULONG v = 0;
        HRESULT hr = scCseNewValueReg(ctx, c->dst.kind, &v);
        if (hr != S_OK)
            return hr;
        EuInstr *m = c;
        hr = scInsertEuInstrInBlock(ctx, &m, 0);
        if (hr != S_OK)
            return hr;
        const EuDest former = c->dst;
        scCseMakeMove(m, former, c->runCount, v, former.kind, vector);
        c->dst.reg = v;
        if (vector && c->opcode == EU_MOVIMM)
            c->dst.writeMask = 15;
        x->valueReg = static_cast<LONG>(v);
        // The move forwards V to the readers of its destination while
        // nothing after it wrote that destination again.
        if (x->destWritten == 0 && tableCopy(m, vector)) {
            hr = scAddCopy(ctx, m, vector ? (m->dst.writeMask & 15) : 15, false);
            if (hr != S_OK)
                return hr;
        }
    }
    scCseTurnIntoMove(in, static_cast<ULONG>(x->valueReg), c->dst.kind, vector);
    *replaced = true;
    return S_OK;
}

HRESULT scLocalCseBlock(ScContext *ctx, ULONG function, ULONG block, bool *changed)
{
    *changed = false;
    scFreeCopyTable(ctx);
    HRESULT hr = scBuildCopyTable(ctx, function, block, false, false);
    if (hr != S_OK)
        return hr;
    hr = scCseInitTable(ctx);
    if (hr != S_OK)
        return hr;
    const bool vector = scIsGeometry(ctx);
    ScBlock *b = &ctx->work->functions[function].blocks[block];
    bool p = true; // the previous instruction was not replaced
    for (EuInstr *in = b->firstEu; in != nullptr && hr == S_OK;) {
        const bool candidate = p && scCseCandidate(in, vector);
        scPropagateCopies(ctx, in);
        if (writesAnything(in))
            hr = killCopiesOf(ctx, function, block, in, vector);
        if (hr != S_OK)
            break;
        if (scCseIsCopy(in)) {
            if (in->src[0].kind != EU_KIND_CONST && tableCopy(in, vector))
                hr = scAddCopy(ctx, in, vector ? (in->dst.writeMask & 15) : 15, false);
            p = true;
            scCseKillExprs(ctx, in);
        } else {
            const ULONG key = candidate ? scCseKey(ctx, in) : 0;
            if (candidate) {
                bool replaced = false;
                hr = scCseReplace(b, ctx, function, in, key, &replaced);
                if (hr != S_OK)
                    break;
                if (replaced) {
                    // Examined once more, now as the move it became.
                    *changed = true;
                    p = false;
                    continue;
                }
            }
            // The write first, then the entry: an entry never reads what its
            // instruction writes, so its own write kills nothing it holds,
            // and marks only the destinations of earlier entries. A call
            // that writes no destination marks them all.
            if (writesAnything(in))
                scCseKillExprs(ctx, in);
            else
                scCseNoteWrite(ctx, in);
            if (candidate)
                hr = scCseAddExpr(in, key, ctx, true);
            p = true;
        }
        if (in == b->lastEu)
            break;
        in = in->next;
    }
    scCseFreeTable(ctx);
    return hr;
}

HRESULT scLocalCse(ScContext *ctx, ULONG function)
{
    ScWork *w = ctx->work;
    if (function >= ctx->functionCount || function >= w->functionCapacity)
        return S_OK;
    ScFunction *f = &w->functions[function];
    if (f->blocks == nullptr || f->blockCapacity <= 2 || !(f->blocks[2].flags & SC_BLOCK_VALID))
        return S_OK;
    const bool keepCopies = singleRealBlock(ctx) && (ctx->options->optL & SC_OPT_L_COALESCE_OUTPUTS) != 0;
    for (ULONG b = 2; b < f->blockCapacity && (f->blocks[b].flags & SC_BLOCK_VALID); ++b) {
        if (f->blocks[b].flags & SC_BLOCK_REMOVED)
            continue;
        for (bool first = true;; first = false) {
            bool cse = false, copies = false;
            HRESULT hr = scLocalCseBlock(ctx, function, b, &cse);
            if (hr != S_OK)
                return hr;
            if (!cse && !first)
                break;
            hr = scCopyPropBlock(ctx, function, b, false, &copies);
            if (hr != S_OK)
                return hr;
            if (!keepCopies)
                scFreeCopyTable(ctx);
            if (!copies)
                break;
        }
    }
    return S_OK;
}
