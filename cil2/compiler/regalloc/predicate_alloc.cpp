// Predicate allocation: six colours (hardware numbers 1-6; the special
// predicate is always 7). Webs that do not fit are kept in temporaries and
// reloaded into fresh predicates before each use, and the allocation runs
// again, at most a fixed number of rounds.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"

#include <string.h>

namespace
{

ULONG specialPredicate(const ScContext *ctx)
{
    return scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
}

ULONG ratio(const ScGraphNode &n)
{
    return n.degree == 0 ? 0xFFFFFFFFu : static_cast<ULONG>(n.cost) / n.degree;
}

// The range of predicate numbers a register lies in (one condition slot each).
void predicateRange(ULONG reg, ULONG *first, ULONG *end)
{
    *first = reg < 0x4000 ? 0 : reg < 0x5000 ? 0x4000 : 0x5000;
    *end = reg < 0x4000 ? 0x4000 : reg < 0x5000 ? 0x5000 : 0x10000;
}

struct Numbers {
    ULONG nextTemp;    // next free general register index
    ULONG nextPred[3]; // next free predicate number per range
};

void scanNumbers(ScContext *ctx, Numbers &n)
{
    n = Numbers{0, {1, 0x4000, 0x5000}};
    auto pred = [&](ULONG reg) {
        const ULONG r = reg < 0x4000 ? 0 : reg < 0x5000 ? 1 : 2;
        if (reg + 1 > n.nextPred[r])
            n.nextPred[r] = reg + 1;
    };
    // Temporaries come from the allocators' common scan of every function.
    n.nextTemp = scFreshTempRegister(ctx);
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr && guard-- != 0; in = in->next) {
            if (in->dst.kind == EU_KIND_PREDICATE)
                pred(in->dst.reg);
            for (const EuSource &s : in->src)
                if (s.kind == EU_KIND_PREDICATE)
                    pred(s.reg);
            for (const EuCondSlot &c : in->cond)
                if (c.flags & EU_COND_ACTIVE)
                    pred(c.reg);
            if (in->guard.flags & EU_COND_ACTIVE)
                pred(in->guard.reg);
        }
    }
}

EuInstr *insertBefore(ScContext *ctx, EuInstr *anchor, ULONG opcode)
{
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(anchor->function));
    ScBlock *b = scValidBlock(f, anchor->block);
    const bool first = b != nullptr && b->firstEu == anchor;
    EuInstr *at = anchor;
    if (scInsertEuInstrInBlock(ctx, &at, 1) != S_OK)
        return nullptr;
    scBlankInsertedInstr(at, opcode);
    if (first) {
        at->refCount = anchor->refCount;
        anchor->refCount = 0;
        scRetargetBranches(f, b, anchor, at);
    }
    return at;
}

bool readsPredicate(const EuInstr *in, ULONG reg)
{
    for (const EuCondSlot &c : in->cond)
        if ((c.flags & EU_COND_ACTIVE) && c.reg == reg)
            return true;
    if ((in->guard.flags & EU_COND_ACTIVE) && in->guard.reg == reg)
        return true;
    for (ULONG s = 0; s < 3; ++s)
        if (in->src[s].kind == EU_KIND_PREDICATE && in->src[s].reg == reg)
            return true;
    return false;
}

void renamePredicate(EuInstr *in, ULONG from, ULONG to)
{
    for (EuCondSlot &c : in->cond)
        if ((c.flags & EU_COND_ACTIVE) && c.reg == from)
            c.reg = to;
    if ((in->guard.flags & EU_COND_ACTIVE) && in->guard.reg == from)
        in->guard.reg = to;
    for (EuSource &s : in->src)
        if (s.kind == EU_KIND_PREDICATE && s.reg == from)
            s.reg = to;
}

} // namespace

HRESULT scColorPredicateRegs(ScContext *ctx, ScAllocGraph *g)
{
    g->spilled = 0;
    void *mem = nullptr;
    if (scAlloc(&mem, (g->nodeCount + 1) * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    LONG *stack = static_cast<LONG *>(mem);
    ULONG top = 0, remaining = 0;
    for (ULONG n = 0; n < g->nodeCount; ++n) {
        g->nodes[n].state &= ~(SC_NODE_REMOVED | SC_NODE_SPILLED);
        g->nodes[n].color = -1;
        if (!(g->nodes[n].group & (SC_GROUP_MEMBER | SC_GROUP_PRECOLORED)))
            ++remaining;
    }
    memset(g->colored, 0, scSetWords(g->capacity) * sizeof(ULONG));
    auto ordinary = [&](ULONG n) {
        return !(g->nodes[n].state & SC_NODE_REMOVED) &&
               !(g->nodes[n].group & (SC_GROUP_MEMBER | SC_GROUP_PRECOLORED));
    };
    while (remaining != 0) {
        bool removed = false;
        for (ULONG n = 0; n < g->nodeCount; ++n)
            if (ordinary(n) && g->nodes[n].degree < SC_PRED_COLORS) {
                stack[top++] = static_cast<LONG>(n);
                scRemoveNode(g, n);
                --remaining;
                removed = true;
            }
        if (removed || remaining == 0)
            continue;
        LONG best = -1;
        for (ULONG n = 0; n < g->nodeCount; ++n)
            if (ordinary(n) && (best < 0 || ratio(g->nodes[n]) < ratio(g->nodes[best])))
                best = static_cast<LONG>(n);
        if (best < 0)
            break;
        stack[top++] = best;
        scRemoveNode(g, static_cast<ULONG>(best));
        --remaining;
    }
    for (ULONG n = 0; n < g->nodeCount && top < g->nodeCount; ++n)
        if (g->nodes[n].group & (SC_GROUP_MEMBER | SC_GROUP_PRECOLORED))
            stack[top++] = static_cast<LONG>(n);
    while (top != 0) {
        const ULONG n = static_cast<ULONG>(stack[--top]);
        if (scPickPredicateColor(ctx, g, n) != 1) {
            g->nodes[n].state |= SC_NODE_SPILLED;
            ++g->spilled;
        }
    }
    scFree(&mem, ctx->options);
    return g->spilled != 0 ? E_NOTIMPL : S_OK;
}

LONG scPickPredicateColor(ScContext *ctx, ScAllocGraph *g, ULONG n)
{
    if (g->nodes[n].reg == specialPredicate(ctx)) {
        g->nodes[n].color = SC_PRED_SPECIAL_NUMBER - 1;
        scMarkColored(g, n);
        return 1;
    }
    ULONG used = 0;
    scEachNeighbour(g, n, false, [&](ULONG m) {
        if (scNodeColored(g, m) && g->nodes[m].color >= 0 && g->nodes[m].reg != specialPredicate(ctx))
            used |= 1u << g->nodes[m].color;
    });
    for (ULONG c = 0; c < SC_PRED_COLORS; ++c)
        if (!((used >> c) & 1)) {
            g->nodes[n].color = static_cast<LONG>(c);
            scMarkColored(g, n);
            return 1;
        }
    return 0;
}

HRESULT scInsertSpillCode(ScContext *ctx, ScAllocGraph *g, ULONG packMode)
{
    if (packMode)
        return E_NOTIMPL; // the packed form is not built
    ctx->work->workFlags |= SC_WF_REBUILD_DEFUSE;
    Numbers fresh;
    scanNumbers(ctx, fresh);
    for (ULONG n = 0; n < g->nodeCount; ++n) {
        if (!(g->nodes[n].state & SC_NODE_SPILLED))
            continue;
        const ScWeb *web = scWebAt(ctx, static_cast<LONG>(g->nodes[n].web));
        if (web == nullptr)
            continue;
        const ULONG reg = g->nodes[n].reg;
        if (4 * (fresh.nextTemp + 1) >= SC_REG_INPUT_BASE)
            return E_NOTIMPL;
        const ULONG location = 4 * fresh.nextTemp++;
        ++ctx->spillSlots;
        HRESULT hr = S_OK;
        // Reloads: every reader takes a fresh predicate of the same range loaded from the location.
        ULONG steps = scCurrentSet(ctx)->useCount + 1;
        for (LONG u = web->firstUse; hr == S_OK && scUseAt(ctx, u) != nullptr && steps-- != 0;
             u = scUseAt(ctx, u)->nextOfWeb) {
            EuInstr *in = scUseAt(ctx, u)->instr;
            if (!scIsRealInstr(in) || !readsPredicate(in, reg))
                continue;
            ULONG first = 0, end = 0;
            predicateRange(reg, &first, &end);
            ULONG &next = fresh.nextPred[reg < 0x4000 ? 0 : reg < 0x5000 ? 1 : 2];
            if (next < first || next >= end || next == specialPredicate(ctx)) {
                hr = E_NOTIMPL;
                break;
            }
            const ULONG p = next++;
            EuInstr *pad = insertBefore(ctx, in, EU_NOP);
            EuInstr *copy = pad != nullptr ? insertBefore(ctx, in, EU_FMOV) : nullptr;
            EuInstr *pad2 = copy != nullptr ? insertBefore(ctx, in, EU_NOP) : nullptr;
            if (pad2 == nullptr) {
                hr = E_OUTOFMEMORY;
                break;
            }
            pad->src[0].reg = pad2->src[0].reg = 5;
            copy->dst.kind = EU_KIND_PREDICATE;
            copy->dst.reg = p;
            copy->dst.writeMask = scIsGeometry(ctx) ? 15 : 0;
            copy->src[0].kind = EU_KIND_GENERAL;
            copy->src[0].reg = location;
            renamePredicate(in, reg, p);
        }
        // Definitions write the location.
        steps = scCurrentSet(ctx)->defCount + 1;
        for (LONG d = web->firstDef; hr == S_OK && scDefAt(ctx, d) != nullptr && steps-- != 0;
             d = scDefAt(ctx, d)->nextOfWeb) {
            EuInstr *in = scDefAt(ctx, d)->instr;
            if (!scIsRealInstr(in)) {
                hr = E_NOTIMPL; // a predicate live on entry has no definition to redirect
                break;
            }
            if (in->dst.kind == EU_KIND_PREDICATE && in->dst.reg == reg) {
                in->dst.kind = EU_KIND_GENERAL;
                in->dst.reg = location;
            }
        }
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT scAllocPredicateRegs(ScContext *ctx)
{
    ScWork *w = ctx->work;
    scSelectRegClass(ctx, 1);
    ctx->spillSlots = 0;
    scReleaseDefUse(ctx);
    scFreePerFunctionSets(ctx);
    LONG mode = -1; // not chosen; then 0 copy, 1 pack
    HRESULT hr = S_OK;
    ScAllocGraph g{};
    for (ULONG round = 0;; ++round) {
        if (round == SC_PRED_SPILL_ROUNDS) {
            hr = E_NOTIMPL;
            break;
        }
        hr = scResetDefUse(ctx);
        if (hr == S_OK)
            hr = scBuildDefUse(ctx);
        if (hr != S_OK)
            break;
        ScDefUseSet *set = scCurrentSet(ctx);
        if (set->defCount == 0 || set->webCount == 0)
            break;
        g = ScAllocGraph{};
        g.nodeCount = set->webCount;
        g.groupNodes = set->groupedWebs;
        g.precoloredNodes = set->ioWebs;
        hr = scBuildAllocNodes(ctx, &g);
        for (ULONG i = 0; hr == S_OK && i < g.nodeCount; ++i) {
            ScWeb *web = scWebAt(ctx, static_cast<LONG>(i));
            web->node = i;
            g.nodes[i].web = i;
            if (const ScDef *d = scDefAt(ctx, web->firstDef)) {
                g.nodes[i].reg = d->reg;
                g.nodes[i].group = d->defFlags & ~(SC_GROUP_MEMBER | SC_GROUP_PRECOLORED);
            }
        }
        if (hr == S_OK)
            hr = scBuildLiveSets(ctx);
        if (hr == S_OK)
            hr = scBuildInterference(ctx, &g);
        if (hr == S_OK)
            hr = scComputeSpillCosts(ctx, &g, mode == 1 ? 0x8243102Au : EU_FMOV);
        if (hr == S_OK)
            hr = scColorPredicateRegs(ctx, &g);
        if (hr == E_NOTIMPL) {
            if (mode < 0)
                mode = g.spilled <= 10 ? 0 : 1;
            hr = scInsertSpillCode(ctx, &g, static_cast<ULONG>(mode));
            scFreePerFunctionSets(ctx);
            scFreeAllocNodes(&g, ctx);
            scReleaseDefUse(ctx);
            if (hr != S_OK)
                break;
            continue;
        }
        if (hr == S_OK) {
            LONG top = 0;
            for (ULONG n = 0; n < g.nodeCount; ++n) {
                ScWeb *web = scWebAt(ctx, static_cast<LONG>(g.nodes[n].web));
                const bool special = g.nodes[n].reg == specialPredicate(ctx);
                if (web != nullptr)
                    web->color = special ? static_cast<LONG>(SC_PRED_SPECIAL_NUMBER) : g.nodes[n].color + 1;
                if (!special && g.nodes[n].color + 1 > top)
                    top = g.nodes[n].color + 1;
            }
            if (static_cast<ULONG>(top) > ctx->predicateCount)
                ctx->predicateCount = static_cast<ULONG>(top);
        }
        break;
    }
    scFreePerFunctionSets(ctx);
    scFreeAllocNodes(&g, ctx);
    (void)w;
    scSelectRegClass(ctx, 0);
    return hr;
}
