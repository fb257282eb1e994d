// Predicate allocation: six colours (hardware numbers 1-6; the special
// predicate is always 7). Webs that do not fit are kept in temporaries, one
// component each (copy mode) or one bit of a packed register each (pack mode,
// chosen when a round spills more than ten), reloaded into fresh predicates
// before their readers, and the allocation runs again, at most a fixed number
// of rounds. The spill temporaries come from the work record's temporary
// space and the reload predicates from their own space; either one full
// refuses the shader (E_NOTIMPL) rather than reuse a number still live.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"

#include <string.h>

namespace
{

ULONG ratio(const ScGraphNode &n)
{
    return n.degree == 0 ? 0xFFFFFFFFu : static_cast<ULONG>(n.cost) / n.degree;
}

// Fresh temporaries of one round of spill code, from the work record's
// temporary space: in per-component code four webs share a register, one
// component each; in whole-register code each takes a register.
struct FreshTemps {
    ScContext *ctx;
    ULONG reg = 0;
    ULONG used = 4;

    HRESULT wholeRegister(ULONG *out)
    {
        return scNewMiddleTemp(ctx, out);
    }
    HRESULT component(ULONG *out)
    {
        if (used == 4 || scIsGeometry(ctx)) {
            const HRESULT hr = wholeRegister(&reg);
            if (hr != S_OK)
                return hr;
            used = 0;
        }
        *out = reg + used++;
        return S_OK;
    }
};

bool guarded(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}

bool definesPredicate(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_PREDICATE;
}

bool readsAnyPredicate(const EuInstr *in)
{
    for (const EuSource &s : in->src)
        if (s.kind == EU_KIND_PREDICATE)
            return true;
    return guarded(in);
}

bool guardedBy(const EuInstr *in, ULONG reg)
{
    for (const EuCondSlot &c : in->cond)
        if ((c.flags & EU_COND_ACTIVE) && c.reg == reg)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) && in->guard.reg == reg;
}

bool readsPredicate(const EuInstr *in, ULONG reg)
{
    if (guardedBy(in, reg))
        return true;
    for (const EuSource &s : in->src)
        if (s.kind == EU_KIND_PREDICATE && s.reg == reg)
            return true;
    return false;
}

// Reads of the register (conditions, guard, predicate sources) take the
// reload; a destination keeps its register, since the instruction's write
// belongs to a definition of its own.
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

// The first reload predicate above every one the program already names.
ULONG firstFreeReload(ScContext *ctx)
{
    ULONG next = SC_PRED_RELOAD_FIRST;
    auto see = [&](ULONG reg) {
        if (reg >= next && reg < SC_PRED_RELOAD_END)
            next = reg + 1;
    };
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr && guard-- != 0; in = in->next) {
            if (in->dst.kind == EU_KIND_PREDICATE)
                see(in->dst.reg);
            for (const EuSource &s : in->src)
                if (s.kind == EU_KIND_PREDICATE)
                    see(s.reg);
            for (const EuCondSlot &c : in->cond)
                if (c.flags & EU_COND_ACTIVE)
                    see(c.reg);
            if (in->guard.flags & EU_COND_ACTIVE)
                see(in->guard.reg);
        }
    }
    return next;
}

// Where one spilled web lives and the numbers its spill code uses.
struct SpilledWeb {
    ULONG web;
    ULONG reg;      // the web's predicate register
    ULONG location; // copy mode: its temporary; pack mode: the pack register
    ULONG temp;     // pack mode: the temporary its definitions write
    ULONG bit;      // pack mode: its bit in the pack register
};

// The reader instructions of one web, each once, in the order of the web's uses.
struct Readers {
    EuInstr **instr = nullptr;
    LONG *share = nullptr; // the reader whose reload this one shares, -1 none
    ULONG *reload = nullptr;
    ULONG count = 0;

    LONG find(const EuInstr *in) const
    {
        for (ULONG i = 0; i < count; ++i)
            if (instr[i] == in)
                return static_cast<LONG>(i);
        return -1;
    }
};

class SpillWriter
{
  public:
    SpillWriter(ScContext *c, ULONG pack) : ctx(c), packMode(pack != 0), fresh{c} {}

    HRESULT run(ScAllocGraph *g);

  private:
    HRESULT place(ScAllocGraph *g, SpilledWeb *webs, ULONG count);
    HRESULT reloads(const SpilledWeb &s, Readers &r, ULONG capacity, bool underGuard);
    bool reloadUnderGuard(const EuInstr *reader, const SpilledWeb &s) const
    {
        return !packMode && guarded(reader) && !guardedBy(reader, s.reg);
    }
    HRESULT definitions(const SpilledWeb &s);
    HRESULT initialisePackRegister(ULONG reg);
    // The predicates' def-use tables, which the spill code follows.
    ScDefUseSet *tables() const { return scDefUseOf(ctx, 1); }
    ScContext *ctx;
    bool packMode;
    FreshTemps fresh;
    ULONG nextReload = 0;
};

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
    if (g->nodes[n].reg == scRaSpecialPredicate(ctx)) {
        g->nodes[n].color = SC_PRED_SPECIAL_NUMBER - 1;
        scMarkColored(g, n);
        return 1;
    }
    ULONG used = 0;
    scEachNeighbour(g, n, false, [&](ULONG m) {
        if (scNodeColored(g, m) && g->nodes[m].color >= 0 && g->nodes[m].reg != scRaSpecialPredicate(ctx))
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

namespace
{

// Copies the instruction's condition slots and guard (pack-mode spill code
// runs under the definition's predicates).
void takePredicates(EuInstr *to, const EuInstr *from)
{
    for (ULONG i = 0; i < 3; ++i)
        to->cond[i] = from->cond[i];
    to->guard = from->guard;
}

HRESULT SpillWriter::run(ScAllocGraph *g)
{
    ctx->work->workFlags |= SC_WF_REBUILD_DEFUSE;
    nextReload = firstFreeReload(ctx);
    ULONG count = 0;
    for (ULONG n = 0; n < g->nodeCount; ++n)
        count += (g->nodes[n].state & SC_NODE_SPILLED) != 0;
    if (count == 0)
        return S_OK;
    void *mem = nullptr;
    if (scAlloc(&mem, count * sizeof(SpilledWeb), ctx) != S_OK)
        return E_OUTOFMEMORY;
    SpilledWeb *webs = static_cast<SpilledWeb *>(mem);
    HRESULT hr = place(g, webs, count);
    // Readers' reload tables, sized by the largest use count of a spilled web.
    ULONG capacity = 1;
    for (ULONG i = 0; hr == S_OK && i < count; ++i) {
        const ScWeb *web = scWebIn(tables(), static_cast<LONG>(webs[i].web));
        ULONG uses = 0, steps = tables()->useCount + 1;
        for (LONG u = web->firstUse; scUseIn(tables(), u) != nullptr && steps-- != 0;
             u = scUseIn(tables(), u)->nextOfWeb)
            ++uses;
        if (uses > capacity)
            capacity = uses;
    }
    void *tables[3] = {};
    Readers r;
    if (hr == S_OK && (scAlloc(&tables[0], capacity * sizeof(EuInstr *), ctx) != S_OK ||
                       scAlloc(&tables[1], capacity * sizeof(LONG), ctx) != S_OK ||
                       scAlloc(&tables[2], capacity * sizeof(ULONG), ctx) != S_OK))
        hr = E_OUTOFMEMORY;
    r.instr = static_cast<EuInstr **>(tables[0]);
    r.share = static_cast<LONG *>(tables[1]);
    r.reload = static_cast<ULONG *>(tables[2]);
    // Every web's readers first, then every web's definitions: spill code
    // behind a definition copies its guard, which by then names the reload
    // of a guard predicate spilled in the same round. Reloads that run under
    // their reader's predicates come last, once those predicates name their
    // own reloads.
    for (ULONG i = 0; hr == S_OK && i < count; ++i)
        hr = reloads(webs[i], r, capacity, false);
    for (ULONG i = 0; hr == S_OK && i < count; ++i)
        hr = reloads(webs[i], r, capacity, true);
    for (ULONG i = 0; hr == S_OK && i < count; ++i)
        hr = definitions(webs[i]);
    for (void *&t : tables)
        scFree(&t, ctx->options);
    scFree(&mem, ctx->options);
    return hr;
}

// Each spilled web's location, in node order: the slot counter rises by one
// per web; pack registers hold sixteen webs of a round each.
HRESULT SpillWriter::place(ScAllocGraph *g, SpilledWeb *webs, ULONG count)
{
    ULONG i = 0, pack = 0;
    for (ULONG n = 0; n < g->nodeCount && i < count; ++n) {
        if (!(g->nodes[n].state & SC_NODE_SPILLED))
            continue;
        SpilledWeb &s = webs[i];
        s = SpilledWeb{g->nodes[n].web, g->nodes[n].reg, 0, 0, 0};
        const ScWeb *web = scWebIn(tables(), static_cast<LONG>(g->nodes[n].web));
        if (web == nullptr || s.reg == scRaSpecialPredicate(ctx))
            return E_NOTIMPL;
        const ULONG slot = ctx->spillSlots++;
        HRESULT hr = S_OK;
        if (!packMode) {
            hr = fresh.component(&s.location);
        } else {
            if (i % 16 == 0) {
                hr = fresh.wholeRegister(&pack);
                if (hr == S_OK)
                    hr = initialisePackRegister(pack);
            }
            s.location = pack;
            s.bit = (slot + 1) & 15;
            if (hr == S_OK)
                hr = fresh.component(&s.temp);
        }
        if (hr != S_OK)
            return hr;
        ++i;
    }
    return i == count ? S_OK : E_NOTIMPL;
}

// A pack register holds zero from the main program's entry, so that setting
// one web's bit never reads a register nothing wrote.
HRESULT SpillWriter::initialisePackRegister(ULONG reg)
{
    EuInstr *first = ctx->work->functions[0].firstEu;
    EuInstr *init = first != nullptr ? scInsertAllocInstr(ctx, first, true, EU_MOVIMM) : nullptr;
    if (init == nullptr)
        return first != nullptr ? E_OUTOFMEMORY : E_NOTIMPL;
    init->dst.kind = EU_KIND_GENERAL;
    init->dst.reg = reg;
    init->dst.writeMask = 15;
    init->src[0].kind = EU_KIND_IMMEDIATE;
    init->src[0].reg = 0;
    return S_OK;
}

// In copy mode the location holds a value only in the lanes where a
// definition ran. A reader under predicates of its own (none of them this
// web) reads the web only in its enabled lanes, so its reload runs under the
// same predicates and reads nothing those lanes left unwritten; such a
// reload is its reader's alone. underGuard picks which readers one call
// takes: the others, or these.
HRESULT SpillWriter::reloads(const SpilledWeb &s, Readers &r, ULONG capacity, bool underGuard)
{
    const ScWeb *web = scWebIn(tables(), static_cast<LONG>(s.web));
    r.count = 0;
    ULONG steps = tables()->useCount + 1;
    for (LONG u = web->firstUse; scUseIn(tables(), u) != nullptr && steps-- != 0;
         u = scUseIn(tables(), u)->nextOfWeb) {
        EuInstr *in = scUseIn(tables(), u)->instr;
        if (scIsRealInstr(in) && readsPredicate(in, s.reg) && reloadUnderGuard(in, s) == underGuard &&
            r.find(in) < 0 && r.count < capacity)
            r.instr[r.count++] = in;
    }
    // A reader shares the reload of the reader in front of it when, looking
    // back in its block, the nearest instruction that touches a predicate
    // reads this web without redefining it.
    for (ULONG i = 0; i < r.count; ++i) {
        r.share[i] = -1;
        r.reload[i] = 0;
        EuInstr *in = r.instr[i];
        if (underGuard)
            continue;
        ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(in->function));
        const ScBlock *b = scValidBlock(f, in->block);
        if (b == nullptr || b->firstEu == in)
            continue;
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *p = in->prev; p != nullptr && p->block == in->block && guard-- != 0; p = p->prev) {
            if (!definesPredicate(p) && !readsAnyPredicate(p)) {
                if (p == b->firstEu)
                    break;
                continue;
            }
            const bool redefines = definesPredicate(p) && p->dst.reg == s.reg;
            if (!redefines && readsPredicate(p, s.reg))
                r.share[i] = r.find(p);
            break;
        }
    }
    for (ULONG i = 0; i < r.count; ++i) {
        if (r.share[i] >= 0)
            continue;
        EuInstr *in = r.instr[i];
        // A move that reads the web as a value reloads it too: the location
        // holds what the definition wrote (a compare's 1), not the word a
        // predicate reads as (all ones).
        if (nextReload >= SC_PRED_RELOAD_END)
            return E_NOTIMPL;
        const ULONG p = nextReload++;
        r.reload[i] = p;
        // Whole-register code: the components the web's definitions write.
        ULONG mask = 0;
        ULONG dsteps = tables()->defCount + 1;
        for (LONG d = web->firstDef; scIsGeometry(ctx) && scDefIn(tables(), d) != nullptr && dsteps-- != 0;
             d = scDefIn(tables(), d)->nextOfWeb)
            if (scIsRealInstr(scDefIn(tables(), d)->instr))
                mask |= scDefIn(tables(), d)->instr->dst.writeMask & 15;
        EuInstr *load = packMode ? scEmitPredicateUnpack(ctx, in, p, s.location, s.bit, mask)
                                 : scEmitPredicateCopy(ctx, in, p, s.location, mask);
        if (load == nullptr)
            return E_OUTOFMEMORY;
        if (underGuard)
            takePredicates(load, in);
    }
    // Readers take their reload (or the one they share); the chains run back
    // through earlier readers of the same block only, so they end.
    for (ULONG i = 0; i < r.count; ++i) {
        LONG at = static_cast<LONG>(i);
        for (ULONG hops = 0; r.share[at] >= 0 && hops <= r.count; ++hops)
            at = r.share[at];
        if (r.reload[at] != 0)
            renamePredicate(r.instr[i], s.reg, r.reload[at]);
    }
    return S_OK;
}

HRESULT SpillWriter::definitions(const SpilledWeb &s)
{
    const ScWeb *web = scWebIn(tables(), static_cast<LONG>(s.web));
    ULONG steps = tables()->defCount + 1;
    for (LONG d = web->firstDef; scDefIn(tables(), d) != nullptr && steps-- != 0;
         d = scDefIn(tables(), d)->nextOfWeb) {
        EuInstr *in = scDefIn(tables(), d)->instr;
        if (!scIsRealInstr(in))
            return E_NOTIMPL; // a predicate live on entry has no definition to redirect
        if (!definesPredicate(in) || in->dst.reg != s.reg)
            continue;
        if (!packMode) {
            in->dst.kind = EU_KIND_GENERAL;
            in->dst.reg = s.location;
            continue;
        }
        const HRESULT hr = scEmitPredicatePack(ctx, in, s.temp, s.location, s.bit);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

// A reload in front of a reader: NOP, the load into the reload predicate
// (the web's components in whole-register code), NOP.
EuInstr *emitReload(ScContext *ctx, EuInstr *use, ULONG opcode, ULONG reload, ULONG from, ULONG writeMask)
{
    // The calls of a subroutine whose entry this is reach the NOP (scInsertAllocInstr).
    EuInstr *load =
        scInsertAllocNop(ctx, use, true, 5) != nullptr ? scInsertAllocInstr(ctx, use, true, opcode) : nullptr;
    if (load == nullptr || scInsertAllocNop(ctx, use, true, 5) == nullptr)
        return nullptr;
    load->dst.kind = EU_KIND_PREDICATE;
    load->dst.reg = reload;
    load->dst.writeMask = writeMask;
    load->src[0].kind = EU_KIND_GENERAL;
    load->src[0].reg = from;
    return load;
}

} // namespace

EuInstr *scEmitPredicateCopy(ScContext *ctx, EuInstr *use, ULONG reload, ULONG location, ULONG writeMask)
{
    return emitReload(ctx, use, EU_FMOV, reload, location, writeMask);
}

EuInstr *scEmitPredicateUnpack(ScContext *ctx, EuInstr *use, ULONG reload, ULONG pack, ULONG bit,
                               ULONG writeMask)
{
    EuInstr *load = emitReload(ctx, use, SC_PRED_UNPACK, reload, pack, writeMask);
    if (load != nullptr) {
        load->src[1].kind = EU_KIND_IMMEDIATE;
        load->src[1].reg = 1u << (bit & 15);
    }
    return load;
}

HRESULT scEmitPredicatePack(ScContext *ctx, EuInstr *def, ULONG temp, ULONG pack, ULONG bit)
{
    // The temporary becomes bit b alone (a compare writes 1 for any true
    // word, shifted up to b), the pack register's bit b is cleared, and the
    // two are joined; each step runs under the definition's predicates, a
    // NOP behind it.
    const ULONG mask = 1u << (bit & 15);
    struct Step {
        ULONG opcode, dst, src0, src1;
        LONG kind1;
    } const seq[4] = {{EU_ICMPI, temp, temp, 0, EU_KIND_IMMEDIATE},
                      {EU_SHLI, temp, temp, bit & 15, EU_KIND_IMMEDIATE},
                      {SC_PRED_AND_IMMEDIATE, pack, pack, 0xFFFFu & ~mask, EU_KIND_IMMEDIATE},
                      {SC_PRED_OR, pack, pack, temp, EU_KIND_GENERAL}};
    def->dst.kind = EU_KIND_GENERAL;
    def->dst.reg = temp;
    EuInstr *at = scInsertAllocNop(ctx, def, false, 5);
    for (const Step &st : seq) {
        EuInstr *x = at != nullptr ? scInsertAllocInstr(ctx, at, false, st.opcode) : nullptr;
        at = x != nullptr ? scInsertAllocNop(ctx, x, false, 5) : nullptr;
        if (at == nullptr)
            return E_OUTOFMEMORY;
        x->dst.kind = EU_KIND_GENERAL;
        x->dst.reg = st.dst;
        x->dst.writeMask = scIsGeometry(ctx) ? def->dst.writeMask & 15 : 0;
        x->src[0].kind = EU_KIND_GENERAL;
        x->src[0].reg = st.src0;
        x->src[1].kind = st.kind1;
        x->src[1].reg = st.src1;
        if (st.opcode == EU_ICMPI)
            x->condCode = 5; // not equal: any true word becomes 1
        if (st.opcode == SC_PRED_OR)
            x->memOffset = bit & 15;
        takePredicates(x, def);
    }
    return S_OK;
}

HRESULT scInsertSpillCode(ScContext *ctx, ScAllocGraph *g, ULONG packMode)
{
    SpillWriter w(ctx, packMode);
    return w.run(g);
}

HRESULT scAllocPredicateRegs(ScContext *ctx)
{
    // The whole allocation runs on the predicates' tables.
    const ScClassScope on(ctx, 1);
    ScDefUseSet *set = scDefUseOf(ctx, 1);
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
        hr = scResetDefUseOf(ctx, 1);
        if (hr == S_OK)
            hr = scBuildDefUse(ctx, 1);
        if (hr != S_OK)
            break;
        if (set->defCount == 0 || set->webCount == 0)
            break;
        g = ScAllocGraph{};
        g.regClass = 1;
        g.nodeCount = set->webCount;
        g.groupNodes = set->groupedWebs;
        g.precoloredNodes = set->ioWebs;
        hr = scBuildAllocNodes(ctx, &g);
        for (ULONG i = 0; hr == S_OK && i < g.nodeCount; ++i) {
            ScWeb *web = scWebIn(set, static_cast<LONG>(i));
            web->node = i;
            g.nodes[i].web = i;
            if (const ScDef *d = scDefIn(set, web->firstDef)) {
                g.nodes[i].reg = d->reg;
                g.nodes[i].group = d->defFlags & ~(SC_GROUP_MEMBER | SC_GROUP_PRECOLORED);
            }
        }
        if (hr == S_OK)
            hr = scBuildLiveSets(ctx, 1);
        if (hr == S_OK)
            hr = scBuildInterference(ctx, &g);
        if (hr == S_OK)
            hr = scComputeSpillCosts(ctx, &g, mode == 1 ? SC_PRED_UNPACK : EU_FMOV);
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
                ScWeb *web = scWebIn(set, static_cast<LONG>(g.nodes[n].web));
                const bool special = g.nodes[n].reg == scRaSpecialPredicate(ctx);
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
    return hr;
}
