// Web renaming: after copy propagation one temporary often carries several
// unrelated values; each web of temporaries gets a register number of its
// own, so that the later passes see independent values as independent
// registers.
#include "compiler/core/defuse.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/dataflow/walk.h"
#include "compiler/core/passes.h"
#include "compiler/middle/copyprop/copyprop.h"

namespace
{

bool hasFreshNumber(ULONG reg)
{
    return reg >= SC_REG_RENAME_BASE && reg < SC_REG_INPUT_BASE;
}

// Operands the class-0 tables do not follow one by one: through an index,
// or into an indexable range.
bool indexedOperands(const EuInstr *in)
{
    if (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP))
        return true;
    if ((in->flags2 & EU_F2_RELATIVE_IO) || in->dst.kind == EU_KIND_INDEXED)
        return true;
    for (const EuSource &s : in->src)
        if (s.kind == EU_KIND_INDEXED || s.kind == EU_KIND_INDEXED_CONST)
            return true;
    return false;
}

bool anyIndexed(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount && fi < ctx->work->functionCapacity; ++fi)
        for (const EuInstr *in = ctx->work->functions[fi].firstEu; in != nullptr; in = in->next)
            if (indexedOperands(in))
                return true;
    return false;
}

// One instruction writing one register (no run, no texture result mask),
// whose destination is no source.
bool plainWriter(const EuInstr *x, ULONG reg)
{
    return scIsRealInstr(x) && (x->opcode & EU_OP_WRITES_DEST) && x->dst.kind == EU_KIND_GENERAL &&
           x->dst.reg == reg && x->runCount == 0 && (x->opcode & EU_OP_TEXTURE_UNIT) == 0 &&
           x->opcode != EU_ITMS;
}

// A reader through one source slot of one component.
bool plainReader(const ScUse &u, ULONG reg)
{
    const EuInstr *y = u.instr;
    return scIsRealInstr(y) && u.slot <= 2 && euSourcePresent(y, u.slot) &&
           y->src[u.slot].kind == EU_KIND_GENERAL && y->src[u.slot].reg == reg && y->runCount == 0 &&
           (y->opcode & EU_OP_TEXTURE_UNIT) == 0;
}

// Calls f on every definition of the web and every use of each; false when
// a link is broken.
template <typename D, typename U> bool walkWeb(ScDefUseSet *set, const ScWeb &web, D onDef, U onUse)
{
    const ULONG limit = set->defCount + set->useCount;
    ULONG steps = 0;
    for (LONG i = web.firstDef; i >= 0;) {
        ScDef *d = scDefIn(set, i);
        if (d == nullptr || ++steps > limit || !onDef(*d))
            return false;
        for (LONG k = d->firstUse; k >= 0;) {
            ScUse *u = scUseIn(set, k);
            if (u == nullptr || ++steps > limit || !onUse(*u))
                return false;
            k = u->nextOfDef;
        }
        i = d->nextOfWeb;
    }
    return true;
}

// The web's register when every definition and use of it is one plain
// operand, else all ones.
ULONG renamable(ScContext *ctx, const ScWeb &web)
{
    const ScDef *first = scDefIn(scGeneralDefUse(ctx), web.firstDef);
    if (first == nullptr || !scIsRealInstr(first->instr))
        return ~0u;
    const ULONG reg = first->reg;
    if (reg >= SC_REG_INPUT_BASE || hasFreshNumber(reg))
        return ~0u;
    const bool ok = walkWeb(
        scGeneralDefUse(ctx), web,
        [&](const ScDef &d) {
            return d.reg == reg && (d.defFlags & SC_DEF_GROUPED) == 0 && plainWriter(d.instr, reg);
        },
        [&](const ScUse &u) { return plainReader(u, reg); });
    return ok ? reg : ~0u;
}

// Predicates: a web every definition of which writes the register alone
// and every use of which reads it through one operand, a guard or a
// condition slot; not the default predicate, not one already renamed.
bool condReads(const EuInstr *y, ULONG reg)
{
    bool reads = (y->guard.flags & EU_COND_ACTIVE) && y->guard.reg == reg;
    for (const EuCondSlot &c : y->cond)
        reads |= (c.flags & EU_COND_ACTIVE) && c.reg == reg;
    return reads;
}

ULONG renamablePredicate(ScContext *ctx, const ScWeb &web)
{
    const ScDef *first = scDefIn(scDefUseOf(ctx, 1), web.firstDef);
    if (first == nullptr || !scIsRealInstr(first->instr))
        return ~0u;
    const ULONG reg = first->reg;
    const ULONG fallback = scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
    if (reg == fallback || reg >= SC_PRED_RENAMED_BASE)
        return ~0u;
    const bool ok = walkWeb(
        scDefUseOf(ctx, 1), web,
        [&](const ScDef &d) {
            const EuInstr *x = d.instr;
            return d.reg == reg && scIsRealInstr(x) && (x->opcode & EU_OP_WRITES_DEST) &&
                   x->dst.kind == EU_KIND_PREDICATE && x->dst.reg == reg && x->runCount == 0;
        },
        [&](const ScUse &u) {
            const EuInstr *y = u.instr;
            if (!scIsRealInstr(y) || y->runCount != 0)
                return false;
            if (u.slot == SC_SLOT_PREDICATE)
                return condReads(y, reg);
            return u.slot <= 2 && euSourcePresent(y, u.slot) && y->src[u.slot].kind == EU_KIND_PREDICATE &&
                   y->src[u.slot].reg == reg;
        });
    return ok ? reg : ~0u;
}

HRESULT renamePredicateWeb(LONG webIndex, ScContext *ctx)
{
    const ScWeb *web = scWebIn(scDefUseOf(ctx, 1), webIndex);
    const ULONG old = web != nullptr ? renamablePredicate(ctx, *web) : ~0u;
    if (old == ~0u)
        return S_OK;
    const ULONG fresh = scNewRenameReg(true, old, ctx);
    if (fresh == ~0u)
        return E_NOTIMPL;
    walkWeb(
        scDefUseOf(ctx, 1), *web,
        [&](ScDef &d) {
            d.instr->dst.reg = fresh;
            d.reg = fresh;
            return true;
        },
        [&](ScUse &u) {
            EuInstr *y = u.instr;
            if (u.slot != SC_SLOT_PREDICATE) {
                y->src[u.slot].reg = fresh;
                return true;
            }
            if ((y->guard.flags & EU_COND_ACTIVE) && y->guard.reg == old)
                y->guard.reg = fresh;
            for (EuCondSlot &c : y->cond)
                if ((c.flags & EU_COND_ACTIVE) && c.reg == old)
                    c.reg = fresh;
            return true;
        });
    return S_OK;
}

} // namespace

ULONG scNewRenameReg(bool predicate, ULONG reg, ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (predicate) {
        const ULONG n = SC_PRED_RENAMED_BASE + w->predRenameCounter;
        if (n >= SC_PRED_END)
            return ~0u;
        ++w->predRenameCounter;
        return n;
    }
    const bool vector = scIsGeometry(ctx);
    const ULONGLONG n =
        SC_REG_RENAME_BASE + (vector ? w->renameCounter : 4ull * w->renameCounter + (reg & 3u));
    if (n >= SC_REG_INPUT_BASE)
        return ~0u;
    ++w->renameCounter;
    return static_cast<ULONG>(n);
}

namespace
{

// Per-component code: the webs of one register's components share a fresh
// register while its components last, so that instructions of consecutive
// components can still merge into runs; a second web of a component starts
// a register of its own.
struct RenameGroups {
    static constexpr ULONG kSlots = 256;
    ULONG key[kSlots];
    ULONG base[kSlots];
    ULONG used[kSlots];
    RenameGroups()
    {
        for (ULONG i = 0; i < kSlots; ++i)
            key[i] = ~0u;
    }
    ULONG fresh(ScContext *ctx, ULONG old)
    {
        const ULONG r = old >> 2, c = old & 3u, i = r % kSlots;
        if (key[i] == r && (used[i] >> c & 1u) == 0) {
            used[i] |= 1u << c;
            return base[i] + c;
        }
        const ULONG n = scNewRenameReg(false, old, ctx);
        if (n == ~0u)
            return n;
        key[i] = r;
        base[i] = n & ~3u;
        used[i] = 1u << c;
        return n;
    }
};

} // namespace

static HRESULT renameWeb(LONG webIndex, ScContext *ctx, RenameGroups *groups)
{
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), webIndex);
    if (web == nullptr)
        return S_OK;
    const ULONG old = renamable(ctx, *web);
    if (old == ~0u)
        return S_OK;
    const ULONG fresh =
        groups != nullptr && !scIsGeometry(ctx) ? groups->fresh(ctx, old) : scNewRenameReg(false, old, ctx);
    if (fresh == ~0u)
        return E_NOTIMPL;
    walkWeb(
        scGeneralDefUse(ctx), *web,
        [&](ScDef &d) {
            d.instr->dst.reg = fresh;
            d.reg = fresh;
            return true;
        },
        [&](ScUse &u) {
            u.instr->src[u.slot].reg = fresh;
            return true;
        });
    return S_OK;
}

namespace
{

// Per-component code: webs tied together by runs (an instruction writing or
// reading consecutive components) take consecutive components of one fresh
// register, each keeping its component. A group is renamed only when every
// web of it is a plain one of the same register, one web a component.
struct RunGroups {
    ScContext *ctx;
    LONG *parent = nullptr; // per web
    LONG *tie = nullptr;    // per instruction id: the dst's first web, then one per source slot
    ULONG webs = 0, ids = 0;

    LONG root(LONG w)
    {
        while (parent[w] != w)
            w = parent[w] = parent[parent[w]];
        return w;
    }
    void join(LONG a, LONG b)
    {
        a = root(a);
        b = root(b);
        if (a != b)
            parent[a < b ? b : a] = a < b ? a : b;
    }
    // Ties web w to the others seen through operand `which` of instruction in.
    void through(const EuInstr *in, ULONG which, LONG w)
    {
        if (in->id >= ids)
            return;
        LONG &first = tie[4 * in->id + which];
        if (first < 0)
            first = w;
        else
            join(first, w);
    }
};

bool hasRun(const EuInstr *in)
{
    return in->runCount != 0 || (in->opcode & EU_OP_TEXTURE_UNIT) != 0 || in->opcode == EU_ICML ||
           in->opcode == EU_ITML;
}

// A member of a run group: real definitions of a temporary written through
// the destination (not ITMS; the partners the tables group a definition
// with are those the runs tie), uses through sources.
bool runMember(ScContext *ctx, const ScWeb &web, ULONG *reg)
{
    const ScDef *first = scDefIn(scGeneralDefUse(ctx), web.firstDef);
    if (first == nullptr || !scIsRealInstr(first->instr))
        return false;
    *reg = first->reg;
    if (*reg >= SC_REG_INPUT_BASE || hasFreshNumber(*reg))
        return false;
    const ULONG group = *reg & ~3u;
    return walkWeb(
        scGeneralDefUse(ctx), web,
        [&](const ScDef &d) {
            const EuInstr *x = d.instr;
            return d.reg == *reg && scIsRealInstr(x) &&
                   (x->opcode & EU_OP_WRITES_DEST) && x->dst.kind == EU_KIND_GENERAL &&
                   (x->dst.reg & ~3u) == group && x->opcode != EU_ITMS;
        },
        [&](const ScUse &u) {
            const EuInstr *y = u.instr;
            return scIsRealInstr(y) && u.slot <= 2 && euSourcePresent(y, u.slot) &&
                   y->src[u.slot].kind == EU_KIND_GENERAL && (y->src[u.slot].reg & ~3u) == group &&
                   y->opcode != EU_ITMS;
        });
}

HRESULT renameRunGroups(ScContext *ctx)
{
    ScDefUseSet *set = scGeneralDefUse(ctx);
    RunGroups g{ctx};
    g.webs = set->webCount;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            g.ids = in->id + 1 > g.ids ? in->id + 1 : g.ids;
    if (g.webs == 0 || g.ids == 0)
        return S_OK;
    const ULONGLONG words = 3ull * g.webs + 4ull * g.ids;
    void *mem = nullptr;
    if (words * sizeof(LONG) > 0x10000000u)
        return S_OK; // past this size the numbers stay as they are
    if (scArenaAlloc(ctx->arena, static_cast<ULONG>(words * sizeof(LONG)), &mem) != 0)
        return E_OUTOFMEMORY;
    g.parent = static_cast<LONG *>(mem);
    LONG *comps = g.parent + g.webs; // per root: bit c a web of component c; bit 4 not renamable
    g.tie = comps + g.webs;
    for (ULONG w = 0; w < g.webs; ++w) {
        g.parent[w] = static_cast<LONG>(w);
        comps[w] = 0;
    }
    for (ULONGLONG i = 0; i < 4ull * g.ids; ++i)
        g.tie[i] = -1;
    // Tie the webs every run writes or reads together.
    for (ULONG w = 0; w < g.webs; ++w) {
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(w));
        if (web == nullptr)
            continue;
        walkWeb(
            scGeneralDefUse(ctx), *web,
            [&](const ScDef &d) {
                if (scIsRealInstr(d.instr) && hasRun(d.instr))
                    g.through(d.instr, 0, static_cast<LONG>(w));
                return true;
            },
            [&](const ScUse &u) {
                if (scIsRealInstr(u.instr) && u.slot <= 2 && hasRun(u.instr))
                    g.through(u.instr, 1 + u.slot, static_cast<LONG>(w));
                return true;
            });
    }
    // Which groups hold a run, and whether each may take fresh numbers.
    for (ULONG w = 0; w < g.webs; ++w) {
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(w));
        const LONG r = g.root(static_cast<LONG>(w));
        ULONG reg = 0;
        if (web == nullptr || !runMember(ctx, *web, &reg)) {
            comps[r] |= 0x10;
            continue;
        }
        const LONG bit = 1 << (reg & 3u);
        if (comps[r] & bit)
            comps[r] |= 0x10; // two webs of one component
        comps[r] |= bit;
    }
    HRESULT hr = S_OK;
    // A group is renamed when every web of it is a member and one of them
    // is written or read as a run.
    LONG *fresh = g.tie + 4ull * g.ids; // per root: its fresh register, -1 none
    for (ULONG w = 0; w < g.webs; ++w)
        fresh[w] = -1;
    for (ULONG w = 0; hr == S_OK && w < g.webs; ++w) {
        const LONG r = g.root(static_cast<LONG>(w));
        if ((comps[r] & 0x10) != 0)
            continue;
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(w));
        bool run = false;
        walkWeb(
            scGeneralDefUse(ctx), *web,
            [&](const ScDef &d) {
                run |= hasRun(d.instr);
                return true;
            },
            [&](const ScUse &u) {
                run |= hasRun(u.instr);
                return true;
            });
        if (!run)
            continue;
        if (fresh[r] < 0) {
            const ULONG n = scNewRenameReg(false, 0, ctx);
            if (n == ~0u) {
                hr = E_NOTIMPL;
                break;
            }
            fresh[r] = static_cast<LONG>(n & ~3u);
        }
    }
    // Every web of a group with a fresh register: its components keep their
    // places in the fresh register.
    for (ULONG w = 0; hr == S_OK && w < g.webs; ++w) {
        const LONG r = g.root(static_cast<LONG>(w));
        const LONG to = fresh[r];
        if (to < 0 || (comps[r] & 0x10) != 0)
            continue;
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(w));
        const ULONG now = static_cast<ULONG>(to);
        walkWeb(
            scGeneralDefUse(ctx), *web,
            [&](ScDef &d) {
                d.instr->dst.reg = now | (d.instr->dst.reg & 3u);
                d.reg = now | (d.reg & 3u);
                return true;
            },
            [&](ScUse &u) {
                EuSource &src = u.instr->src[u.slot];
                src.reg = now | (src.reg & 3u);
                return true;
            });
    }
    scArenaFree(ctx->arena, mem);
    return hr;
}

} // namespace

HRESULT scRenameWeb(LONG webIndex, ScContext *ctx)
{
    return renameWeb(webIndex, ctx, nullptr);
}

namespace
{

// Renamed definitions move to the bucket chains of their new numbers: every
// chain again in index order, as a build leaves it.
HRESULT rechainBuckets(ScContext *ctx)
{
    ScDefUseSet *set = scGeneralDefUse(ctx);
    const ULONG defs = set->defCount;
    set->defCount = 0;
    for (ULONG b = 0; b < SC_DEFUSE_BUCKETS; ++b)
        set->buckets[b] = set->bucketTails[b] = -1;
    HRESULT hr = S_OK;
    while (hr == S_OK && set->defCount < defs)
        hr = scAddDefToBucket(ctx);
    return hr;
}

} // namespace

// S_FALSE: the class-0 tables it built describe the renamed code as a fresh
// build would (renaming moves whole webs to numbers no other web has, so
// only the definitions' registers and their bucket chains change).
HRESULT scRenameWebs(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr)
        return S_OK;
    w->predRenameCounter = 0;
    if (anyIndexed(ctx) && scAnyIndexingUnfollowed(ctx))
        return S_OK;
    // Where each kept local copy sits in its copy instruction's run, to
    // refresh its registers afterwards.
    ScCopyTable *t = &w->localCopies;
    const bool vector = scIsGeometry(ctx);
    // Links of earlier tables go, as they would before a fresh build.
    scReleaseDefUseOf(ctx, 0);
    HRESULT hr = scBuildDefUseOf(ctx, 0);
    const ULONG webs = hr == S_OK ? scGeneralDefUse(ctx)->webCount : 0;
    RenameGroups groups;
    for (ULONG i = 0; hr == S_OK && i < webs; ++i)
        hr = renameWeb(static_cast<LONG>(i), ctx, &groups);
    if (hr == S_OK && !vector)
        hr = renameRunGroups(ctx);
    if (hr == S_OK)
        hr = rechainBuckets(ctx);
    // Then the predicates' webs, over their own tables (the class-0 tables
    // and operand links stay).
    if (hr == S_OK) {
        hr = scBuildDefUseOf(ctx, 1);
        const ULONG predicateWebs = hr == S_OK ? scDefUseOf(ctx, 1)->webCount : 0;
        for (ULONG i = 0; hr == S_OK && i < predicateWebs; ++i)
            hr = renamePredicateWeb(static_cast<LONG>(i), ctx);
        scResetDefUseOf(ctx, 1);
        scFreePerFunctionSetsOf(ctx, 1);
    }
    // The kept copies name the registers their instructions now use.
    for (ULONG i = 0; t->records != nullptr && i < t->count; ++i) {
        ScCopyRecord &r = t->records[i];
        const EuInstr *copy = nullptr;
        for (ULONG c = 0; c < 4 && copy == nullptr; ++c)
            copy = vector ? ((r.mask >> c & 1u) ? r.copy[c] : nullptr) : r.copy[0];
        if (!r.valid || copy == nullptr || copy->runCount != 0)
            continue;
        r.dst = copy->dst.reg;
        r.src = copy->src[0].reg;
    }
    if (t->records != nullptr)
        hr = hr == S_OK ? scRechainCopyTable(ctx) : hr;
    if (hr == S_OK)
        return S_FALSE;
    scReleaseDefUse(ctx);
    return hr;
}
