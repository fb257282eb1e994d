// Partial redundancy elimination in the lazy-code-motion form over every
// block of the shader: each round builds the expression table, the blocks'
// local sets (loops summarised into their pre-headers), solves the four
// problems, and inserts a computation into a fresh register where it is
// latest and turns the redundant ones into moves from it.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/middle/copyprop/copyprop.h"
#include "compiler/middle/redundancy/redundancy.h"

#include <string.h>

namespace
{

enum PreSet { TRANSP, ANTLOC, ANTIN, NAVIN, DELAY, LATEST, ISOL, INSERT, DELETE, PRE_SETS };

// What an appended block is for (kept in its word8 while the pass runs).
constexpr ULONG kLandingBlock = 1, kPreHeader = 2;
constexpr ULONG kMaxChangingRounds = 10;

ULONG *setOf(const ScBlock &b, ULONG i, ULONG n)
{
    return static_cast<ULONG *>(b.preSets) + i * n;
}

template <typename F> void eachBlock(ScContext *ctx, F fn)
{
    ScWork *w = ctx->work;
    for (ULONG fi = 0; fi < ctx->functionCount && fi < w->functionCapacity; ++fi)
        scEachValidBlock(&w->functions[fi], [&](ULONG b, ScBlock &blk) { fn(fi, b, blk); });
}

bool preCandidate(const EuInstr *in, bool vector)
{
    return scCseCandidate(in, vector) && !scIsPlainMove(in) && in->dst.kind != EU_KIND_SPECIAL &&
           (in->flags2 & 0x8000u) == 0;
}

void setAll(ULONG *s, ULONG items, ULONG n)
{
    memset(s, 0, n * sizeof(ULONG));
    for (ULONG i = 0; i < items; ++i)
        scSetAdd(s, i);
}

ULONG realBlocks(ScContext *ctx)
{
    ULONG real = 0;
    eachBlock(ctx, [&](ULONG, ULONG b, ScBlock &blk) { real += b >= 2 && !(blk.flags & SC_BLOCK_REMOVED); });
    return real;
}

// ---- Expressions and local sets ----------------------------------------------------

HRESULT buildExprs(ScContext *ctx)
{
    HRESULT hr = scCseInitTable(ctx);
    const bool vector = scIsGeometry(ctx);
    ScWork *w = ctx->work;
    for (ULONG fi = 0; hr == S_OK && fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        for (EuInstr *in = f->firstEu; hr == S_OK && in != nullptr; in = in->next) {
            const ScBlock *b = scValidBlock(f, in->block);
            if (b == nullptr || (b->flags & SC_BLOCK_REMOVED) || !preCandidate(in, vector))
                continue;
            const ULONG key = scCseKey(ctx, in);
            const LONG e = scCseFindEqual(ctx, in, key, -1);
            hr = e >= 0 ? scCseAddOccurrence(ctx, e, in) : scCseAddExpr(in, key, ctx, false);
        }
    }
    w->exprCount = hr == S_OK ? w->exprs.count : 0;
    return hr;
}

void freeSets(ScContext *ctx)
{
    void *storage = nullptr;
    eachBlock(ctx, [&](ULONG, ULONG, ScBlock &b) {
        if (storage == nullptr)
            storage = b.preSets;
        b.preSets = nullptr;
    });
    scFree(&storage, ctx->options);
}

struct ClearCookie {
    ULONG *transp;
};
void clearTransp(void *cookie, LONG e)
{
    scSetRemove(static_cast<ClearCookie *>(cookie)->transp, static_cast<ULONG>(e));
}

// TRANSP and ANTLOC of one block in one walk: an occurrence before any write
// of its operands is upward exposed; each write clears TRANSP of the
// expressions it invalidates.
void scanBlock(ScContext *ctx, ScBlock &b, ULONG n, bool vector)
{
    ULONG *transp = setOf(b, TRANSP, n), *antloc = setOf(b, ANTLOC, n);
    setAll(transp, ctx->work->exprCount, n);
    ClearCookie cookie{transp};
    for (EuInstr *in = b.firstEu; in != nullptr; in = in->next) {
        if (preCandidate(in, vector)) {
            const LONG e = scCseFindEqual(ctx, in, scCseKey(ctx, in), -1);
            if (e >= 0 && scSetHas(transp, static_cast<ULONG>(e)))
                scSetAdd(antloc, static_cast<ULONG>(e));
        }
        scCseForEachInvalidated(ctx, in, clearTransp, &cookie);
        if (in == b.lastEu)
            break;
    }
}

// Folds the loop headed by h into its pre-header; the pre-header's former
// TRANSP goes to saved when given.
void summariseLoop(ScContext *ctx, ScFunction *f, LONG h, ULONG *saved, ULONG n, ULONG *scratch,
                   ULONG scratchWords)
{
    ScBlock &head = f->blocks[h];
    head.flags |= SC_BLOCK_VISITED;
    ScBlock *p = scValidBlock(f, head.pred[0]);
    if (p == nullptr || p->word8 != kPreHeader || p->preSets == nullptr)
        return;
    // The loop's sets gather in the pre-header's unused ones (DELAY and
    // LATEST, solved later) and are then folded into its own: what the
    // pre-header itself writes stays written.
    ULONG *pt = setOf(*p, TRANSP, n), *pa = setOf(*p, ANTLOC, n);
    ULONG *lt = setOf(*p, DELAY, n), *la = setOf(*p, LATEST, n);
    if (saved != nullptr)
        memcpy(saved, pt, n * sizeof(ULONG));
    setAll(lt, ctx->work->exprCount, n);
    memset(la, 0, n * sizeof(ULONG));
    auto fold = [&](const ScBlock &m, const ULONG *mask) {
        if (m.preSets == nullptr)
            return;
        const ULONG *mt = setOf(m, TRANSP, n), *ma = setOf(m, ANTLOC, n);
        for (ULONG j = 0; j < n; ++j) {
            lt[j] &= mt[j];
            la[j] |= ma[j] & (mask != nullptr ? mask[j] : ~0u);
        }
    };
    fold(head, nullptr);
    ULONG guard = 0;
    for (LONG l = head.loopMembers; l >= 0 && guard++ < f->blockCapacity; l = f->blocks[l].loopNext) {
        ScBlock *m = scValidBlock(f, l);
        if (m == nullptr || (m->flags & SC_BLOCK_REMOVED) || l == h)
            continue;
        if (m->loopMembers >= 0 && l >= 2) {
            // A nested loop: its own summary first, folded through its pre-header.
            ULONG *inner = scratchWords >= 2 * n ? scratch : nullptr;
            if (!(m->flags & SC_BLOCK_VISITED) && inner != nullptr)
                summariseLoop(ctx, f, l, inner, n, scratch + n, scratchWords - n);
            else if (inner != nullptr)
                setAll(inner, ctx->work->exprCount, n);
            if (ScBlock *ip = scValidBlock(f, m->pred[0]); ip != nullptr && ip->word8 == kPreHeader)
                fold(*ip, inner);
        }
        fold(*m, nullptr);
    }
    for (ULONG j = 0; j < n; ++j) {
        pa[j] |= la[j] & lt[j] & pt[j];
        pt[j] &= lt[j];
    }
    memset(lt, 0, n * sizeof(ULONG));
    memset(la, 0, n * sizeof(ULONG));
}

HRESULT localSets(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const ULONG n = scSetWords(w->exprCount);
    const bool vector = scIsGeometry(ctx);
    ULONG blocks = 0, depth = 1;
    eachBlock(ctx, [&](ULONG, ULONG, ScBlock &b) {
        blocks += (b.flags & SC_BLOCK_REMOVED) == 0;
        depth = b.loopDepth + 1 > depth ? b.loopDepth + 1 : depth;
    });
    const ULONGLONG words = static_cast<ULONGLONG>(blocks) * PRE_SETS * n + (depth + 1) * n;
    if (words * sizeof(ULONG) > 0x7FFFFFFFull)
        return E_OUTOFMEMORY;
    void *mem = nullptr;
    if (scAlloc(&mem, static_cast<ULONG>(words * sizeof(ULONG)), ctx) != S_OK)
        return E_OUTOFMEMORY;
    memset(mem, 0, static_cast<size_t>(words * sizeof(ULONG)));
    ULONG *at = static_cast<ULONG *>(mem);
    eachBlock(ctx, [&](ULONG, ULONG b, ScBlock &blk) {
        blk.preSets = nullptr;
        if (blk.flags & SC_BLOCK_REMOVED)
            return;
        blk.preSets = at;
        at += PRE_SETS * n;
        if (b < 2 || blk.firstEu == nullptr)
            setAll(setOf(blk, TRANSP, n), w->exprCount, n);
        else
            scanBlock(ctx, blk, n, vector);
    });
    ULONG *scratch = at;
    const ULONG scratchWords = (depth + 1) * n;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        scEachValidBlock(f, [](ULONG, ScBlock &b) { b.flags &= ~SC_BLOCK_VISITED; });
        scEachValidBlock(f, [&](ULONG b, ScBlock &blk) {
            if (b >= 2 && blk.loopMembers >= 0 && !(blk.flags & (SC_BLOCK_VISITED | SC_BLOCK_REMOVED)))
                summariseLoop(ctx, f, static_cast<LONG>(b), nullptr, n, scratch, scratchWords);
        });
        scEachValidBlock(f, [](ULONG, ScBlock &b) { b.flags &= ~SC_BLOCK_VISITED; });
    }
    return S_OK;
}

// LATEST = DELAY AND (ANTLOC OR some successor not DELAY). A block whose
// successors the function does not show (calls, returns, exits) counts as
// having one: the computation is placed there.
void latest(ScContext *ctx)
{
    const ULONG n = scSetWords(ctx->work->exprCount);
    ScWork *w = ctx->work;
    eachBlock(ctx, [&](ULONG fi, ULONG, ScBlock &b) {
        if (b.preSets == nullptr)
            return;
        ScFunction *f = &w->functions[fi];
        ULONG *out = setOf(b, LATEST, n);
        const ULONG *delay = setOf(b, DELAY, n), *antloc = setOf(b, ANTLOC, n);
        ULONG anyNot[64];
        ULONG *acc = n <= 64 ? anyNot : out; // the successor union, built in place when large
        memset(acc, 0, n * sizeof(ULONG));
        bool open = b.kind == SC_FLOW_CALL || b.kind == SC_FLOW_CALL_COND || b.kind == SC_FLOW_RET;
        bool any = false;
        for (LONG s : b.succ) {
            const ScBlock *sb = scValidBlock(f, s);
            if (s < 0)
                continue;
            if (sb == nullptr || sb->preSets == nullptr) {
                open = true;
                continue;
            }
            any = true;
            const ULONG *sd = setOf(*sb, DELAY, n);
            for (ULONG j = 0; j < n; ++j)
                acc[j] |= ~sd[j];
        }
        if (open || !any)
            memset(acc, 0xFF, n * sizeof(ULONG));
        for (ULONG j = 0; j < n; ++j)
            out[j] = delay[j] & (antloc[j] | acc[j]);
    });
}

// ---- Block preparation ------------------------------------------------------------

HRESULT appendBlock(ScContext *ctx, ScFunction *f, LONG *index)
{
    ULONG b = 2;
    while (b < f->blockCapacity && (f->blocks[b].flags & SC_BLOCK_VALID))
        ++b;
    const HRESULT hr = scReserveBlock(ctx, f, b + 1, SC_FUNC_BLOCKS);
    if (hr != S_OK)
        return hr;
    scInitBlock(&f->blocks[b]);
    f->blocks[b].flags = SC_BLOCK_VALID;
    if (b + 1 < f->blockCapacity)
        f->blocks[b + 1].flags &= ~SC_BLOCK_VALID;
    *index = static_cast<LONG>(b);
    return S_OK;
}

void replacePred(ScBlock &s, LONG from, LONG to)
{
    for (LONG &p : s.pred) {
        if (p == -1)
            break;
        if (p == from)
            p = to;
    }
}

LONG predCount(const ScBlock &b)
{
    LONG k = 0;
    while (k < SC_MAX_PREDECESSORS && b.pred[k] != -1)
        ++k;
    return k;
}

HRESULT splitEdges(ScContext *ctx)
{
    ScWork *w = ctx->work;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        if (f->blocks == nullptr)
            continue;
        // Critical edges: from a block of two successors into one of several predecessors.
        for (ULONG b = 2; b < f->blockCapacity && (f->blocks[b].flags & SC_BLOCK_VALID); ++b) {
            if ((f->blocks[b].flags & SC_BLOCK_REMOVED) || f->blocks[b].word8 != 0 || f->blocks[b].succ[0] < 0 ||
                f->blocks[b].succ[1] < 0 || f->blocks[b].kind == SC_FLOW_CALL || f->blocks[b].kind == SC_FLOW_CALL_COND)
                continue;
            for (ULONG k = 0; k < 2; ++k) {
                const LONG s = f->blocks[b].succ[k];
                const ScBlock *sb = scValidBlock(f, s);
                if (sb == nullptr || s < 2 || predCount(*sb) < 2)
                    continue;
                LONG nb = -1;
                HRESULT hr = appendBlock(ctx, f, &nb);
                if (hr != S_OK)
                    return hr;
                ScBlock &n = f->blocks[nb];
                n.word8 = kLandingBlock;
                n.succ[0] = s;
                n.pred[0] = static_cast<LONG>(b);
                n.loopHeader = f->blocks[b].loopHeader;
                n.loopDepth = f->blocks[b].loopDepth;
                n.kind = 0;
                replacePred(f->blocks[s], static_cast<LONG>(b), nb);
                f->blocks[b].succ[k] = nb;
                w->workFlags |= 0x2u;
            }
        }
        // A pre-header for every loop: the entries from outside the loop go to it.
        for (ULONG h = 2; h < f->blockCapacity && (f->blocks[h].flags & SC_BLOCK_VALID); ++h) {
            if ((f->blocks[h].flags & SC_BLOCK_REMOVED) || f->blocks[h].loopMembers < 0 || f->blocks[h].word8 != 0)
                continue;
            LONG pb = -1;
            HRESULT hr = appendBlock(ctx, f, &pb);
            if (hr != S_OK)
                return hr;
            ScBlock &p = f->blocks[pb];
            ScBlock &hd = f->blocks[h];
            p.word8 = kPreHeader;
            p.succ[0] = static_cast<LONG>(h);
            p.loopHeader = hd.loopHeader;
            p.loopDepth = hd.loopDepth;
            p.kind = 0;
            LONG kept[SC_MAX_PREDECESSORS];
            ULONG nk = 0, np = 0;
            for (ULONG i = 0; i < SC_MAX_PREDECESSORS && hd.pred[i] != -1; ++i) {
                const LONG q = hd.pred[i];
                ScBlock *qb = scValidBlock(f, q);
                const bool inside = qb != nullptr && (qb->loopHeader == static_cast<LONG>(h) || q == static_cast<LONG>(h));
                if (inside || qb == nullptr) {
                    kept[nk++] = q;
                    continue;
                }
                p.pred[np++] = q;
                for (LONG &s : qb->succ)
                    if (s == static_cast<LONG>(h))
                        s = pb;
            }
            if (np == 0) {
                // Nothing enters from outside: no pre-header.
                p.flags = SC_BLOCK_VALID | SC_BLOCK_REMOVED;
                p.word8 = 0;
                continue;
            }
            hd.pred[0] = pb;
            for (ULONG i = 0; i < nk && i + 1 < SC_MAX_PREDECESSORS; ++i)
                hd.pred[i + 1] = kept[i];
            // At least one entry moved to the pre-header, so the list does not grow.
            for (ULONG i = nk + 1; i < SC_MAX_PREDECESSORS; ++i)
                hd.pred[i] = -1;
            w->workFlags |= 0x2u;
        }
    }
    return S_OK;
}

// ---- Rewrite ----------------------------------------------------------------------

bool isBranchEnd(const EuInstr *in)
{
    const ULONG low = EU_OP_LOW(in->opcode);
    return (in->opcode & EU_OP_FLOW) || low == 0x1F90 || (low >= 0x1800 && low <= 0x1D00) || in->opcode == EU_BLR ||
           in->opcode == EU_BR;
}

HRESULT valueRegOf(ScContext *ctx, ScExprEntry *x, LONG kind)
{
    if (x->valueReg >= 0)
        return S_OK;
    ULONG v = 0;
    const HRESULT hr = scCseNewValueReg(ctx, kind, &v);
    if (hr == S_OK)
        x->valueReg = static_cast<LONG>(v);
    return hr;
}

} // namespace

HRESULT scInsertBlockEnd(ScContext *ctx, ScFunction *f, LONG bi, EuInstr **out)
{
    ScBlock &b = f->blocks[bi];
    EuInstr *anchor = b.lastEu, *node = anchor;
    HRESULT hr;
    if (isBranchEnd(anchor)) {
        hr = scInsertEuInstr(&node, 1, ctx, nullptr);
        if (hr == S_OK && b.firstEu == anchor) {
            scRetargetFirstInstr(ctx, f, &b, anchor, node);
            b.firstEu = node;
            if (f->firstEu == anchor)
                f->firstEu = node;
        }
    } else {
        hr = scInsertEuInstrInBlock(ctx, &node, 0);
    }
    if (hr != S_OK)
        return hr;
    node->function = anchor->function;
    node->block = bi;
    *out = node;
    return S_OK;
}

namespace
{

// The new node becomes the expression rep computes, writing V, in the block
// given (with no cached definitions or uses).
void fillCopy(EuInstr *node, const EuInstr *rep, ULONG v, bool vector, LONG function, LONG block)
{
    scCopyEuInstr(node, rep);
    node->dst = rep->dst;
    node->dst.reg = v;
    if (vector && rep->opcode == EU_MOVIMM)
        node->dst.writeMask = 15;
    node->chainCount = 0;
    node->function = function;
    node->block = block;
    for (EuSource &src : node->src)
        for (ULONG c = 0; c < 4; ++c)
            src.defLink[c] = src.useLink[c] = -1;
}

// A copy in front of the first instruction of block si, counted in block
// `block`; the list alone changes (the caller fixes the blocks' bounds).
HRESULT copyInFront(ScContext *ctx, ScFunction *f, LONG si, const EuInstr *rep, ULONG v, bool vector, LONG block,
                    EuInstr **first, EuInstr **out)
{
    ScBlock *s = scValidBlock(f, si);
    if (s == nullptr || s->firstEu == nullptr)
        return E_UNEXPECTED;
    *first = s->firstEu;
    EuInstr *node = *first;
    const HRESULT hr = scInsertEuInstr(&node, 1, ctx, nullptr);
    if (hr != S_OK)
        return hr;
    fillCopy(node, rep, v, vector, (*first)->function, block);
    *out = node;
    return S_OK;
}

// A copy put in front of the function's first instruction starts the
// function: calls reach it.
void takeFunctionStart(ScContext *ctx, ScFunction *f, EuInstr *first, EuInstr *node)
{
    if (f->firstEu == first) {
        f->firstEu = node;
        scRetargetCalls(ctx, first, node);
    }
    ctx->work->workFlags |= 0x2u;
}

// A copy of the expression writing V, at the end of a real block (in front
// of its closing flow instruction).
HRESULT insertAtEnd(ScContext *ctx, ScFunction *f, LONG bi, const EuInstr *rep, ULONG v, bool vector)
{
    EuInstr *node = nullptr;
    const HRESULT hr = scInsertBlockEnd(ctx, f, bi, &node);
    if (hr != S_OK)
        return hr;
    const ScBlock &b = f->blocks[bi];
    fillCopy(node, rep, v, vector, node->function, bi);
    if (b.kind != 0 && b.kind != SC_FLOW_ELSE && b.kind != SC_FLOW_END)
        ctx->work->workFlags |= 0x2u;
    return S_OK;
}

// The function's entry: in front of the first real block's first
// instruction, reached by the entry alone (branches that aim at that
// instruction keep aiming at it; calls of the function reach the copy).
HRESULT insertAtEntry(ScContext *ctx, ScFunction *f, const EuInstr *rep, ULONG v, bool vector)
{
    const LONG si = f->blocks[0].succ[0];
    EuInstr *first = nullptr, *node = nullptr;
    const HRESULT hr = copyInFront(ctx, f, si, rep, v, vector, si, &first, &node);
    if (hr != S_OK)
        return hr;
    f->blocks[si].firstEu = node;
    takeFunctionStart(ctx, f, first, node);
    return S_OK;
}

// Whether every way into an empty block ends a real block that no call
// closes, or the function's entry, possibly through further empty blocks.
bool placeableAtPreds(ScFunction *f, LONG bi, ULONG depth)
{
    const ScBlock &b = f->blocks[bi];
    if (predCount(b) == 0 || depth > 8)
        return false;
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && b.pred[i] != -1; ++i) {
        const LONG q = b.pred[i];
        const ScBlock *p = scValidBlock(f, q);
        if (q == 0)
            continue;
        if (p == nullptr || q == 1 || q == bi)
            return false;
        if (p->lastEu == nullptr) {
            if (!placeableAtPreds(f, q, depth + 1))
                return false;
        } else if (p->lastEu->opcode == EU_BL || p->lastEu->opcode == EU_IBL) {
            return false;
        }
    }
    return true;
}

HRESULT placeAtPreds(ScContext *ctx, ScFunction *f, LONG bi, const EuInstr *rep, ULONG v, bool vector)
{
    const ScBlock &b = f->blocks[bi];
    HRESULT hr = S_OK;
    for (ULONG i = 0; hr == S_OK && i < SC_MAX_PREDECESSORS && b.pred[i] != -1; ++i) {
        const LONG q = b.pred[i];
        if (q == 0)
            hr = insertAtEntry(ctx, f, rep, v, vector);
        else if (f->blocks[q].lastEu == nullptr)
            hr = placeAtPreds(ctx, f, q, rep, v, vector);
        else
            hr = insertAtEnd(ctx, f, q, rep, v, vector);
    }
    return hr;
}

// An empty block: the copy closes each block that leads into it (the block
// is empty, so its entry sees what their ends see); failing that, in front
// of its successor's first instruction, the branches of its predecessors
// that aimed there now aiming at the copy.
HRESULT insertIntoEmpty(ScContext *ctx, ScFunction *f, LONG bi, const EuInstr *rep, ULONG v, bool vector)
{
    ScBlock &b = f->blocks[bi];
    if (placeableAtPreds(f, bi, 0)) {
        ctx->work->workFlags |= 0x2u;
        return placeAtPreds(ctx, f, bi, rep, v, vector);
    }
    if (bi == 1)
        return S_OK; // nothing runs after the exit of the shader
    EuInstr *first = nullptr, *node = nullptr;
    const HRESULT hr = copyInFront(ctx, f, b.succ[0], rep, v, vector, bi, &first, &node);
    if (hr != S_OK)
        return hr;
    b.firstEu = b.lastEu = node;
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && b.pred[i] != -1; ++i) {
        ScBlock *p = scValidBlock(f, b.pred[i]);
        if (p == nullptr || p->lastEu == nullptr || p->lastEu->target != first)
            continue;
        p->lastEu->target = node;
        p->lastEu->targetBlock = bi;
        --first->refCount;
        ++node->refCount;
    }
    takeFunctionStart(ctx, f, first, node);
    return S_OK;
}

// The occurrences of x in the block before the first write of an operand.
template <typename F> HRESULT eachExposed(ScContext *ctx, ScExprEntry *x, ULONG fi, LONG bi, F fn)
{
    const EuInstr *rep = x->occurrences[x->firstOcc].instr;
    ScBlock &b = ctx->work->functions[fi].blocks[bi];
    LONG k = x->firstOcc;
    while (k >= 0 && !(x->occurrences[k].instr->function == static_cast<LONG>(fi) &&
                       x->occurrences[k].instr->block == bi))
        k = x->occurrences[k].next;
    if (k < 0)
        return S_FALSE;
    for (EuInstr *in = b.firstEu; in != nullptr && k >= 0; in = in->next) {
        const bool last = in == b.lastEu;
        if (in == x->occurrences[k].instr) {
            const HRESULT hr = fn(in);
            if (hr != S_OK)
                return hr;
            k = x->occurrences[k].next;
            if (k >= 0 && !(x->occurrences[k].instr->function == static_cast<LONG>(fi) &&
                            x->occurrences[k].instr->block == bi))
                break;
        }
        if (last || scCseWritesOperand(ctx, in, rep))
            break;
    }
    return S_OK;
}

HRESULT rewrite(ScContext *ctx, bool *changed)
{
    ScWork *w = ctx->work;
    const ULONG n = scSetWords(w->exprCount);
    const bool vector = scIsGeometry(ctx);
    HRESULT hr = S_OK;
    // Insertions.
    for (ULONG fi = 0; hr == S_OK && fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        for (ULONG bi = 0; hr == S_OK && bi < f->blockCapacity; ++bi) {
            ScBlock *b = &f->blocks[bi];
            if (!(b->flags & SC_BLOCK_VALID)) {
                if (bi >= 2)
                    break;
                continue;
            }
            if (b->preSets == nullptr)
                continue;
            for (ULONG e = 0; hr == S_OK && e < w->exprCount; ++e) {
                if (!scSetHas(setOf(*b, INSERT, n), e))
                    continue;
                ScExprEntry *x = &w->exprs.entries[e];
                EuInstr *rep = x->occurrences[x->firstOcc].instr;
                hr = valueRegOf(ctx, x, rep->dst.kind);
                if (hr != S_OK)
                    break;
                const ULONG v = static_cast<ULONG>(x->valueReg);
                *changed = true;
                hr = eachExposed(ctx, x, fi, static_cast<LONG>(bi), [&](EuInstr *in) {
                    EuInstr *m = in;
                    const HRESULT r = scInsertEuInstrInBlock(ctx, &m, 0);
                    if (r != S_OK)
                        return r;
                    scCseMakeMove(m, in->dst, in->runCount, v, in->dst.kind, vector);
                    in->dst.reg = v;
                    if (vector && in->opcode == EU_MOVIMM)
                        in->dst.writeMask = 15;
                    return S_OK;
                });
                if (hr == S_FALSE) {
                    // No occurrence here: a copy of the first one.
                    b = &f->blocks[bi];
                    if (bi == 0)
                        hr = insertAtEntry(ctx, f, rep, v, vector);
                    else if (b->firstEu == nullptr || bi == 1)
                        hr = insertIntoEmpty(ctx, f, static_cast<LONG>(bi), rep, v, vector);
                    else
                        hr = insertAtEnd(ctx, f, static_cast<LONG>(bi), rep, v, vector);
                }
                b = &f->blocks[bi];
            }
        }
    }
    // Deletions: an occurrence before any write of an operand becomes the move
    // from V (never one whose V nothing computes).
    for (ULONG fi = 0; hr == S_OK && fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        for (ULONG bi = 2; hr == S_OK && bi < f->blockCapacity && (f->blocks[bi].flags & SC_BLOCK_VALID); ++bi) {
            const ScBlock &b = f->blocks[bi];
            if (b.preSets == nullptr)
                continue;
            for (ULONG e = 0; hr == S_OK && e < w->exprCount; ++e) {
                ScExprEntry *x = &w->exprs.entries[e];
                if (!scSetHas(setOf(b, DELETE, n), e) || x->valueReg < 0)
                    continue;
                *changed = true;
                const ULONG v = static_cast<ULONG>(x->valueReg);
                const HRESULT r = eachExposed(ctx, x, fi, static_cast<LONG>(bi), [&](EuInstr *in) {
                    if (in->dst.reg != v)
                        scCseTurnIntoMove(in, v, in->dst.kind, vector);
                    return S_OK;
                });
                hr = r == S_FALSE ? S_OK : r;
            }
        }
    }
    return hr;
}

// One round: S_OK with *changed, or the rewrite's failure.
HRESULT preRound(ScContext *ctx, bool *changed)
{
    *changed = false;
    ScWork *w = ctx->work;
    HRESULT hr = buildExprs(ctx);
    bool analysed = false;
    if (hr == S_OK && w->exprCount != 0) {
        hr = localSets(ctx);
        if (hr == S_OK)
            hr = scDfSolveAlt(ctx, 1);
        if (hr == S_OK)
            hr = scDfSolve(ctx, 2);
        if (hr == S_OK)
            hr = scDfSolve(ctx, 3);
        if (hr == S_OK) {
            latest(ctx);
            hr = scDfSolveAlt(ctx, 4);
        }
        analysed = hr == S_OK;
    }
    HRESULT result = S_OK;
    if (analysed) {
        const ULONG n = scSetWords(w->exprCount);
        void *mem = nullptr;
        if (scAlloc(&mem, (n + 1) * sizeof(ULONG), ctx) != S_OK) {
            result = E_OUTOFMEMORY;
        } else {
            ULONG *g = static_cast<ULONG *>(mem);
            memset(g, 0, (n + 1) * sizeof(ULONG));
            eachBlock(ctx, [&](ULONG, ULONG, ScBlock &b) {
                if (b.preSets == nullptr)
                    return;
                const ULONG *antloc = setOf(b, ANTLOC, n), *isol = setOf(b, ISOL, n), *lat = setOf(b, LATEST, n);
                ULONG *del = setOf(b, DELETE, n);
                for (ULONG j = 0; j < n; ++j) {
                    del[j] = antloc[j] & ~isol[j] & ~lat[j];
                    g[j] |= del[j];
                }
            });
            eachBlock(ctx, [&](ULONG, ULONG, ScBlock &b) {
                if (b.preSets == nullptr)
                    return;
                const ULONG *isol = setOf(b, ISOL, n), *lat = setOf(b, LATEST, n);
                ULONG *ins = setOf(b, INSERT, n);
                for (ULONG j = 0; j < n; ++j)
                    ins[j] = lat[j] & ~isol[j] & g[j];
            });
            scFree(&mem, ctx->options);
            result = rewrite(ctx, changed);
        }
    }
    freeSets(ctx);
    scFreePerFunctionSets(ctx);
    scCseFreeTable(ctx);
    w->exprCount = 0;
    return result;
}

} // namespace

HRESULT scPartialRedundancyElim(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (!(ctx->options->optL & SC_OPT_L_LOCAL_CSE) || ((ctx->version >> 8) & 0xFF) < 2 || realBlocks(ctx) <= 1)
        return S_OK;
    HRESULT hr = S_OK;
    // Set by every change of the flow: the blocks are cut again at the end.
    w->workFlags &= ~0x2u;
    // Constant computations first, over fresh webs of the temporaries (only
    // where every relative access can be followed, so that the webs know
    // every reader).
    if (!(ctx->options->optH & SC_OPT_H_NO_CONST_REMAT) && !scAnyIndexingUnfollowed(ctx)) {
        scReleaseDefUseOf(ctx, 0);
        hr = scBuildDefUseOf(ctx, 0);
        if (hr == S_OK)
            hr = scRematConstWebs(ctx);
        scReleaseDefUse(ctx);
        scFreePerFunctionSets(ctx);
        if (hr != S_OK)
            return hr;
    }
    hr = splitEdges(ctx);
    for (ULONG rounds = 0, changing = 0; hr == S_OK; ++rounds) {
        bool changed = false;
        hr = preRound(ctx, &changed);
        if (hr != S_OK)
            break;
        if (changed)
            ++changing;
        if (changing > kMaxChangingRounds || (!changed && rounds != 0) || !(ctx->options->optL & SC_OPT_L_GLOBAL_COPY_PROP))
            break;
        bool copies = false;
        hr = scGlobalCopyProp(ctx, &copies);
        if (hr != S_OK || !copies)
            break;
        for (ULONG fi = 0; hr == S_OK && fi < ctx->functionCount; ++fi) {
            ScFunction *f = &w->functions[fi];
            for (ULONG b = 2; hr == S_OK && b < f->blockCapacity && (f->blocks[b].flags & SC_BLOCK_VALID); ++b) {
                if (f->blocks[b].flags & SC_BLOCK_REMOVED)
                    continue;
                bool cse = false;
                hr = scLocalCseBlock(ctx, fi, b, &cse);
            }
        }
    }
    // The appended blocks go: every function's blocks are cut again.
    eachBlock(ctx, [](ULONG, ULONG, ScBlock &b) { b.word8 = 0; });
    if (hr == S_OK && (w->workFlags & 0x2u)) {
        scResetCallGraph(ctx);
        for (ULONG fi = 0; hr == S_OK && fi < ctx->functionCount; ++fi) {
            hr = scSplitEuBlocks(ctx, fi, 0);
            if (hr == S_OK)
                hr = scOrderBlocks(ctx, fi);
        }
    }
    return hr;
}
