// The per-block clean-up after register allocation: moves of a register onto
// itself become NOPs (merged with the plain NOPs beside them), a NOP right
// after a transcendental keeps a slot of its own, and the padding chains
// after texture-unit work are cut to what the instructions after them still
// owe the fetch.
#include "compiler/late/late.h"
#include "compiler/late/late_internal.h"

#include "compiler/isel/isel.h"
#include "compiler/sched/sched.h"

#include <vector>

namespace
{

constexpr ULONG kSampB = 0x80131F10u, kSampL = 0x80131F20u, kSampG = 0x80131F30u, kSampC = 0x80131F50u,
                kSampCLz = 0x80131F60u;
constexpr ULONG kSampGX = 0x80021FA0u, kSampGY = 0x80021FB0u, kSampAI = 0x80021FC0u;
constexpr ULONG kPairedFetch = 0x800u; // flags2: the sample takes its SAMP_AI
constexpr ULONG kTranscendentalChips = 0x3030300u;
constexpr ULONG kNopCap = 5, kNopCapAfterSeta = 10;

bool isNop(const EuInstr *in)
{
    return in != nullptr && in->opcode == EU_NOP;
}
bool isPlainNop(const EuInstr *in)
{
    return isNop(in) && !(in->flags & EU_F_PAD_CHAIN);
}
bool isChainNop(const EuInstr *in)
{
    return isNop(in) && (in->flags & EU_F_PAD_CHAIN);
}
ULONG nopCount(const EuInstr *in)
{
    return in->src[0].reg;
}
void setNopCount(EuInstr *in, ULONG n)
{
    in->src[0].kind = EU_KIND_IMMEDIATE;
    in->src[0].reg = n;
}
bool isTClass(ULONG op)
{
    const ULONG low = EU_OP_LOW(op);
    return (low >= 0x1F00 && low <= 0x1F7F) || op == EU_RESINFO || op == EU_ICML || op == EU_ITML;
}
bool isSampleForm(ULONG op)
{
    const ULONG low = EU_OP_LOW(op);
    return low >= 0x1F00 && low <= 0x1F7F;
}
bool isSetup(ULONG op)
{
    return op == kSampGX || op == kSampGY || op == kSampAI;
}
bool isTranscendental(ULONG op)
{
    return op >= EU_RCP && op <= EU_EXP;
}
ULONG cost(const EuInstr *in)
{
    if (isNop(in))
        return nopCount(in) + 1;
    if (isTClass(in->opcode) || in->opcode == EU_ITMS)
        return 1;
    return in->runCount + 1;
}
ULONG costPlus(const EuInstr *in)
{
    return isSetup(in->opcode) ? 1 : cost(in);
}
// The slots the landed schedule counts for an instruction.
ULONG width(const EuInstr *in)
{
    if (isNop(in))
        return nopCount(in) + 1;
    if (euWritesAllComponents(in->opcode) || in->opcode == EU_ITMS)
        return 1;
    return 1 + (in->runCount & 3);
}

struct Walk {
    ScContext *ctx;
    ScFunction *f;
    ScBlock *blk;
    ULONG fi;

    bool chipLatency() const { return (ctx->options->chipFeatures & kTranscendentalChips) != 0; }
    EuInstr *next(const EuInstr *in) const { return in == blk->lastEu ? nullptr : in->next; }
    EuInstr *prev(const EuInstr *in) const { return in == blk->firstEu ? nullptr : in->prev; }
    // A plain NOP right after a transcendental on the chips that need that slot.
    bool guardsTranscendental(const EuInstr *nop) const
    {
        const EuInstr *p = prev(nop);
        return chipLatency() && p != nullptr && isTranscendental(p->opcode);
    }
};

// Whether z reads what y names as its destination (virtual registers; in
// geometry shaders y's write mask meets a component z's source selects).
bool readsDest(const ScContext *ctx, const EuInstr *y, const EuInstr *z)
{
    if (!(y->opcode & EU_OP_WRITES_DEST))
        return false;
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(z, k))
            continue;
        const EuSource &s = z->src[k];
        if (s.reg != y->dst.reg || s.kind != y->dst.kind)
            continue;
        if (!scIsGeometry(ctx))
            return true;
        for (ULONG c = 0; c < 4; ++c)
            if (y->dst.writeMask & (1u << (s.swizzle[c] & 3u)))
                return true;
    }
    return false;
}

} // namespace

LONG scNopSelfMoves(ScContext *ctx, ULONG fi, ULONG b, EuInstr *m)
{
    ScFunction *f = scFunctionAt(ctx, fi);
    ScBlock *blk = scValidBlock(f, static_cast<LONG>(b));
    if (blk == nullptr || m == nullptr)
        return 0;
    Walk w{ctx, f, blk, fi};
    if (scIsGeometry(ctx))
        for (ULONG c = 0; c < 4; ++c)
            if ((m->dst.writeMask & (1u << c)) && m->src[0].swizzle[c] != c)
                return 0;
    if (m->flags & EU_F_CHAIN_HEAD)
        return 0;
    ScHwOperand to{}, from{};
    if (scMapSourceOperand(ctx, m->dst.kind, m->dst.reg, m, 0, &to) == 0 ||
        scMapSourceOperand(ctx, m->src[0].kind, m->src[0].reg, m, 1, &from) == 0)
        return 0;
    if (to.kind != from.kind || to.reg != from.reg || to.component != from.component)
        return 0;
    // The move becomes a NOP over the same slots.
    const ULONG count = m->runCount;
    m->opcode = EU_NOP;
    m->runCount = 0;
    m->flags &= ~EU_F_PAD_CHAIN;
    for (EuSource &s : m->src)
        s.kind = EU_KIND_IMMEDIATE;
    setNopCount(m, count);
    ULONG cap = kNopCap;
    ULONG seen = 0;
    for (EuInstr *p = w.prev(m); p != nullptr && seen < 11; p = w.prev(p), ++seen)
        if (p->opcode == EU_SETA) {
            cap = kNopCapAfterSeta;
            break;
        }
    // The plain NOP after it absorbs it, also across into the block it falls
    // through to (which then covers its slots on this path); merged counts
    // stay within the cap, a merge that would lose slots is not made.
    EuInstr *after = m->next;
    if (isPlainNop(after) && after->function == m->function && nopCount(after) + nopCount(m) + 1 <= cap) {
        setNopCount(after, nopCount(after) + nopCount(m) + 1);
        after->flags |= m->flags & EU_F_HIGH22;
        scRemoveEuInstr(static_cast<LONG>(fi), m, ctx, blk);
        m = after;
    }
    // The plain NOP before it, in the same block (a NOP of an earlier block
    // does not cover the paths that branch here).
    ScBlock *mb = scValidBlock(f, m->block);
    if (mb != nullptr && m != mb->firstEu) {
        EuInstr *before = m->prev;
        Walk wm{ctx, f, mb, fi};
        if (isPlainNop(before) && !wm.guardsTranscendental(before) && nopCount(before) + nopCount(m) + 1 <= cap) {
            setNopCount(before, nopCount(before) + nopCount(m) + 1);
            if (m != mb->lastEu)
                before->flags |= m->flags & EU_F_HIGH22;
            scRemoveEuInstr(static_cast<LONG>(fi), m, ctx, mb);
        }
    }
    if (blk->firstEu != nullptr)
        return 0;
    // The block is gone: what ended in a branch to it goes on to the block it
    // fell through to (the branches and calls aimed at its first instruction
    // followed when that was removed).
    LONG onward = -1;
    for (ULONG k = b + 1; k < f->blockCapacity && (f->blocks[k].flags & SC_BLOCK_VALID); ++k)
        if (!(f->blocks[k].flags & SC_BLOCK_REMOVED) && f->blocks[k].firstEu != nullptr) {
            onward = static_cast<LONG>(k);
            break;
        }
    blk->flags |= SC_BLOCK_REMOVED;
    if (onward >= 0)
        lateBypassBlock(f, static_cast<LONG>(b), onward);
    if (onward >= 0)
        for (ULONG k = 2; k < f->blockCapacity && (f->blocks[k].flags & SC_BLOCK_VALID); ++k) {
            EuInstr *last = f->blocks[k].lastEu;
            if (last == nullptr || last->targetBlock != static_cast<LONG>(b) || (f->blocks[k].flags & SC_BLOCK_REMOVED))
                continue;
            if (last->flowRole == SC_FLOW_CALL || last->flowRole == SC_FLOW_CALL_COND)
                continue; // a call names a function, not a block
            EuInstr *first = f->blocks[onward].firstEu;
            if (last->target != first) {
                if (last->target != nullptr && last->target != last)
                    scNodeRelease(last->target);
                last->target = first;
                scNodeAddRef(first);
            }
            last->targetBlock = onward;
        }
    return 1;
}

namespace
{

// A watched hardware location: a register's components, or a guard predicate.
struct Entry {
    ULONG kind;
    ULONG reg;
    ULONG mask;
    bool guard;
};

struct Trim {
    ScContext *ctx;
    Walk w;
    EuInstr *n;
    bool vector;
    std::vector<Entry> entries;

    // Hardware register and component of an operand (scalar numbering of the
    // register file: the register is index / 4, the component index & 3).
    bool map(LONG kind, ULONG value, const EuInstr *in, ULONG read, ULONG *hwKind, ULONG *reg, ULONG *comp)
    {
        ScHwOperand hw{};
        if (scMapSourceOperand(ctx, kind, value, in, read, &hw) == 0)
            return false;
        *hwKind = hw.kind;
        if (!vector && (kind == EU_KIND_GENERAL || kind == EU_KIND_INDEXED)) {
            const ULONG index = (hw.reg & ~3u) | (hw.component & 3u);
            *reg = index >> 2;
            *comp = index & 3;
        } else {
            *reg = hw.reg;
            *comp = hw.component & 3;
        }
        return true;
    }
    ULONG rotate(ULONG mask, ULONG by) const
    {
        mask &= 0xF;
        by &= 3;
        return ((mask << by) | (mask >> (4 - by))) & 0xF;
    }
    // The components an instruction writes, as a mask from its first one.
    ULONG written(const EuInstr *in) const
    {
        if (in->opcode & EU_OP_TEXTURE_UNIT)
            return (in->texWord >> 25) & 0xF;
        if (in->opcode == EU_ICML || in->opcode == EU_ITML)
            return in->dst.writeMask & 0xF;
        if (vector)
            return in->dst.writeMask & 0xF;
        return (1u << ((in->runCount & 3) + 1)) - 1;
    }
    bool addSource(const EuInstr *g, const EuInstr *p)
    {
        ULONG mask;
        ULONG value = g->src[0].reg;
        if (g->opcode & EU_OP_TEXTURE_UNIT)
            mask = (g->flags & EU_F_TEX_READ_MASK) >> 16;
        else if (g->opcode == EU_ICML || g->opcode == EU_ITML)
            mask = 1;
        else
            mask = (1u << ((p->runCount & 3) + 1)) - 1;
        ULONG low = 0;
        if (!vector && g->src[0].kind == EU_KIND_GENERAL && (isSampleForm(g->opcode) || g->opcode == EU_RESINFO)) {
            const ULONG reads = (g->flags & EU_F_TEX_READ_MASK) >> 16;
            low = reads != 0 ? static_cast<ULONG>(__builtin_ctz(reads)) : 0;
            value = (value & ~3u) | (((value & 3) + low) & 3);
        }
        ULONG k = 0, reg = 0, comp = 0;
        if (!map(g->src[0].kind, value, g, 1, &k, &reg, &comp))
            return false;
        if (!vector)
            mask = rotate(mask >> low, comp);
        entries.push_back(Entry{k, reg, mask ? mask : 1u, false});
        return true;
    }
    bool addGuard(const EuInstr *g)
    {
        if (!(g->guard.flags & EU_COND_ACTIVE))
            return true;
        ScHwOperand hw{};
        const LONG kind = (g->guard.flags & EU_COND_HW_NUMBER) ? EU_KIND_HW_PREDICATE : EU_KIND_PREDICATE;
        if (scMapSourceOperand(ctx, kind, g->guard.reg, g, 1, &hw) == 0)
            return false;
        entries.push_back(Entry{hw.kind, hw.reg, 0xF, true});
        return true;
    }
    bool empty() const
    {
        for (const Entry &e : entries)
            if (e.mask != 0)
                return false;
        return true;
    }
    // W's write: true when it clashes with a watched location; texture-class
    // writes of a watched component end the watch of that component.
    bool clashes(const EuInstr *in)
    {
        ULONG k = 0, reg = 0, comp = 0;
        if (!map(in->dst.kind, in->dst.reg, in, 0, &k, &reg, &comp))
            return true;
        if (vector) {
            for (const Entry &e : entries)
                if (e.mask != 0 && e.kind == k && e.reg == reg)
                    return true;
            return false;
        }
        bool clash = false;
        const ULONG mask = rotate(written(in), comp);
        for (Entry &e : entries) {
            if (e.mask == 0 || e.kind != k || e.reg != reg)
                continue;
            if (e.guard) {
                if (k == 0)
                    clash = true;
                continue;
            }
            if ((e.mask & mask) == 0)
                continue;
            if (isTClass(in->opcode))
                e.mask &= ~mask;
            else
                clash = true;
        }
        return clash;
    }
};

// What the instructions soon after N read of what the instructions shortly
// before it wrote: the count N must keep plus one, 0 when nothing.
ULONG stillNeeded(const Walk &w, const ScContext *ctx, const EuInstr *n)
{
    ULONG need = 0;
    bool found = false;
    ULONG s = 0;
    for (const EuInstr *x = w.next(n); x != nullptr && s < 6; x = w.next(x)) {
        if (x->opcode == kSampGX) {
            const EuInstr *one = w.next(x);
            const EuInstr *sample = one != nullptr ? w.next(one) : nullptr;
            ULONG t = 0;
            for (const EuInstr *y = w.prev(n); y != nullptr && sample != nullptr && t < 6 - s; y = w.prev(y)) {
                if ((y->opcode & EU_OP_WRITES_DEST) && y->dst.reg == sample->src[0].reg &&
                    y->dst.kind == sample->src[0].kind) {
                    need = 6 - t;
                    found = true;
                    break;
                }
                t += costPlus(y);
            }
            break;
        }
        s += costPlus(x);
    }
    ULONG h = 0;
    for (const EuInstr *x = w.next(n); x != nullptr && h <= 6; x = w.next(x)) {
        ULONG d = 0;
        for (const EuInstr *y = w.prev(n); y != nullptr && d < 6 - h; y = w.prev(y)) {
            if (readsDest(ctx, y, x)) {
                found = true;
                if (6 - d - h > need)
                    need = 6 - d - h;
            }
            d += costPlus(y);
        }
        h += costPlus(x);
    }
    return found ? need : 0;
}

// Whether every dependent pair around N keeps its latency in the landed
// schedule model when N takes nWidth slots (within the block; near the end
// of a block that does not end the program the following blocks are not
// looked at, so nothing is cut there).
bool latenciesHold(ScContext *ctx, const Walk &w, const EuInstr *n, ULONG nWidth)
{
    constexpr ULONG kReach = 24;
    ULONG tail = 0;
    for (const EuInstr *q = w.next(n); q != nullptr && tail < kReach; q = w.next(q))
        tail += width(q);
    const EuInstr *last = w.blk->lastEu;
    const bool ends = last != nullptr && last->opcode == EU_JUMP && last->src[0].reg == 0;
    if (tail < kReach && !ends)
        return false;
    ULONG gapBefore = 0;
    for (const EuInstr *p = w.prev(n); p != nullptr && gapBefore < kReach; p = w.prev(p)) {
        ULONG gap = gapBefore + nWidth;
        for (const EuInstr *q = w.next(n); q != nullptr && gap < kReach; q = w.next(q)) {
            if (!isNop(p) && !isNop(q)) {
                LONG kind = -1;
                if (scInstrDependence(ctx, p, q, &kind) != 0 && gap < scDependenceLatency(kind, q, p))
                    return false;
            }
            gap += width(q);
        }
        gapBefore += width(p);
    }
    return true;
}

} // namespace

HRESULT scTrimLatencyNops(ScContext *ctx, ULONG fi, ULONG b, EuInstr *n, EuInstr **resume)
{
    ScFunction *f = scFunctionAt(ctx, fi);
    ScBlock *blk = scValidBlock(f, static_cast<LONG>(b));
    *resume = n->prev;
    if (blk == nullptr || n == blk->firstEu)
        return S_OK;
    Walk w{ctx, f, blk, fi};
    // The fetch or store the chain pads.
    EuInstr *p = w.prev(n);
    while (p != blk->firstEu && !isTClass(p->opcode) && p->opcode != EU_ITMS)
        p = p->prev;
    // The padding right after a fetch or store is what the landed schedule
    // requires of every one: it stays.
    if (n->prev == p && (euWritesAllComponents(p->opcode) || p->opcode == EU_ITMS))
        return S_OK;
    std::vector<EuInstr *> group{p};
    const ULONG size = p->opcode == kSampG ? 3
                       : ((p->opcode == kSampB || p->opcode == kSampL || p->opcode == kSampC ||
                           p->opcode == kSampCLz) &&
                          (p->flags2 & kPairedFetch))
                           ? 2
                           : 1;
    for (EuInstr *g = p; group.size() < size && g != blk->firstEu;) {
        g = g->prev;
        group.push_back(g);
    }
    Trim t{ctx, w, n, scIsGeometry(ctx), {}};
    const bool store = p->opcode == EU_ITMS;
    for (EuInstr *g : group) {
        if (scGuardTextureOp(ctx, g) < 0)
            return E_OUTOFMEMORY;
        if (g->opcode == EU_ITMS) {
            ULONG k = 0, reg = 0, comp = 0;
            if (!t.map(g->dst.kind, g->dst.reg, g, 1, &k, &reg, &comp))
                return S_OK;
            t.entries.push_back(Entry{k, reg, t.vector ? 0xFu : 1u << comp, false});
            if (!t.map(g->src[0].kind, g->src[0].reg, g, 1, &k, &reg, &comp))
                return S_OK;
            t.entries.push_back(Entry{k, reg, t.vector ? 0xFu : t.rotate(g->dst.writeMask ? g->dst.writeMask : 1, comp), false});
            break;
        }
        if (!t.addSource(g, p) || !t.addGuard(g))
            return S_OK;
    }
    // What the producer itself writes is no longer waited for.
    if (!store && (p->opcode & EU_OP_WRITES_DEST)) {
        ULONG k = 0, reg = 0, comp = 0;
        if (t.map(p->dst.kind, p->dst.reg, p, 0, &k, &reg, &comp)) {
            if (t.vector) {
                bool all = true;
                for (const Entry &e : t.entries)
                    all = all && e.kind == k && e.reg == reg;
                if (all)
                    t.entries.clear();
            } else {
                const ULONG mask = t.rotate(t.written(p), comp);
                for (Entry &e : t.entries)
                    if (!e.guard && e.kind == k && e.reg == reg)
                        e.mask &= ~mask;
            }
        }
    }
    const ULONG original = nopCount(n);
    const ULONG flags = n->flags;
    bool recheck = t.empty();
    EuInstr *clash = nullptr;
    LONG owed = static_cast<LONG>(original);
    for (EuInstr *x = w.next(n); !recheck && clash == nullptr;) {
        if (x == nullptr) {
            if (ctx->functionCount == 1 && f->blockCount == 1)
                recheck = true;
            else
                clash = blk->lastEu;
            break;
        }
        if ((x->flags & EU_F_HIGH22) && !store) {
            recheck = true;
            break;
        }
        if (x->opcode & EU_OP_WRITES_DEST) {
            if (t.clashes(x)) {
                clash = x;
                break;
            }
            if (t.empty()) {
                recheck = true;
                break;
            }
        }
        if (isTClass(x->opcode) || x->opcode == EU_ITMS) {
            if (--owed < 0) {
                recheck = true;
                break;
            }
        } else if (isChainNop(x)) {
            if (static_cast<LONG>(nopCount(x)) >= owed) {
                recheck = true;
                break;
            }
            owed -= static_cast<LONG>(nopCount(x)) + 1;
        }
        x = w.next(x);
    }
    bool remove = false;
    ULONG count = original;
    ULONG newFlags = flags;
    std::vector<EuInstr *> joined;
    if (clash != nullptr) {
        // The plain NOPs up to the clash already give part of the padding.
        LONG left = static_cast<LONG>(original);
        for (EuInstr *x = clash; x != n && x != nullptr && left > 0; x = w.prev(x)) {
            if (!isPlainNop(x) || w.guardsTranscendental(x))
                continue;
            joined.push_back(x);
            if (static_cast<LONG>(nopCount(x)) >= left) {
                remove = true;
                break;
            }
            left -= static_cast<LONG>(nopCount(x)) + 1;
        }
        if (!remove)
            count = static_cast<ULONG>(left < 0 ? 0 : left);
    } else {
        const ULONG need = stillNeeded(w, ctx, n);
        if (need > 0) {
            newFlags &= ~EU_F_PAD_CHAIN;
            count = need - 1 < original ? need - 1 : original;
        } else {
            remove = true;
        }
    }
    if (!remove && count == original && newFlags == flags)
        return S_OK;
    // Tried against the landed latencies: a cut they would not allow is not made.
    const ULONG narrower = remove ? 0 : count + 1;
    if (narrower < original + 1 && !latenciesHold(ctx, w, n, narrower))
        return S_OK;
    for (EuInstr *x : joined)
        x->flags |= EU_F_PAD_CHAIN;
    if (remove) {
        *resume = n->prev;
        scRemoveEuInstr(static_cast<LONG>(fi), n, ctx, blk);
        return S_OK;
    }
    n->flags = newFlags;
    setNopCount(n, count);
    return S_OK;
}

namespace
{
bool selfMoveCandidate(const EuInstr *in)
{
    const bool plainMove = in->opcode == EU_MOV ||
                           (in->opcode == EU_FMOV && in->src[0].modifier == 0 && in->dst.shift == 0);
    const ULONG rm = in->dst.resultModifier;
    return plainMove && (rm == 0 || rm == 2 || rm == 16) && !(in->guard.flags & EU_COND_ACTIVE) &&
           !(in->flags & EU_F_INDEXED) && in->dst.kind == in->src[0].kind;
}
} // namespace

HRESULT scCleanBlockMovesAndNops(ScContext *ctx, ULONG fi, ULONG b)
{
    ScFunction *f = scFunctionAt(ctx, fi);
    ScBlock *blk = scValidBlock(f, static_cast<LONG>(b));
    if (blk == nullptr || blk->firstEu == nullptr)
        return S_OK;
    Walk w{ctx, f, blk, fi};
    for (EuInstr *in = blk->lastEu; in != nullptr;) {
        EuInstr *prev = w.prev(in);
        if (selfMoveCandidate(in)) {
            if (scNopSelfMoves(ctx, fi, b, in) != 0)
                return S_OK;
        } else if ((in->flags & EU_F_CHAIN_HEAD) && (in->flags & EU_F_HIGH22)) {
            EuInstr *head = in;
            while (head != nullptr && head->chainCount == 0 && head != blk->firstEu)
                head = head->prev;
            if (head != nullptr && head != in && head->chainCount != 0) {
                in->flags &= ~EU_F_HIGH22;
                head->flags |= EU_F_HIGH22;
            }
        } else if (isPlainNop(in) && nopCount(in) != 0 && w.guardsTranscendental(in)) {
            // The transcendental's result needs a NOP of its own after it.
            EuInstr *own = lateInsert(ctx, in, true);
            if (own == nullptr)
                return E_OUTOFMEMORY;
            setNopCount(own, 0);
            setNopCount(in, nopCount(in) - 1);
            prev = own;
        } else if (isChainNop(in)) {
            EuInstr *resume = prev;
            if (scTrimLatencyNops(ctx, fi, b, in, &resume) < 0)
                return E_OUTOFMEMORY;
            prev = blk->firstEu == nullptr ? nullptr : resume;
        }
        in = prev;
    }
    return S_OK;
}
