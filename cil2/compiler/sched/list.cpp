// The main list scheduler: per block, one instruction per cycle out of the
// nodes whose predecessors have issued, chosen by critical-path priority and
// by the live-value count, with NOPs where nothing may issue yet.
#include "compiler/sched/sched.h"
#include "compiler/sched/sched_private.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/dataflow/reg_index.h"
#include "compiler/encode/encode.h"

#include <string.h>

namespace
{

constexpr ULONG kLiveOut = 255;
constexpr ULONG kChipFamilyBits = 0x3030300u;

bool isLongOp(const EuInstr *in)
{
    const ULONG l = EU_OP_LOW(in->opcode);
    return (l >= 0x1F00 && l <= 0x1F7F) || l == 0x1034 || in->opcode == 0x80021FA0u ||
           in->opcode == 0x80021FB0u || in->opcode == 0x80021FC0u;
}
bool isFamily(const EuInstr *in)
{
    return in->opcode >= 0xC0031300u && in->opcode <= 0xC0031303u;
}
bool writesGeneralValue(const ScContext *ctx, const EuInstr *in)
{
    if (in->opcode == SC_OP_ADDR_STORE || !(in->opcode & EU_OP_WRITES_DEST) ||
        in->dst.kind != EU_KIND_GENERAL)
        return false;
    return !scIsGeometry(ctx) || (in->dst.writeMask & 15) == 15;
}

// Set bits of a word, without the library call the target lacks an
// instruction for.
ULONG bitCount(ULONG v)
{
    v -= (v >> 1) & 0x55555555u;
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Issue level of a node for the level tests: one less for fetches.
ULONG issueLevel(const EuInstr *in)
{
    const ULONG lv = static_cast<ULONG>(in->level);
    const bool less = scIsTextureClass(in) || in->opcode == 0x80021FA0u || in->opcode == 0x80021FB0u ||
                      in->opcode == 0x80021FC0u;
    return less && lv > 0 ? lv - 1 : lv;
}

// Address-setter reload over a list being built or finished: the last setter
// seen and what came after it, and the list it edits (its first and last
// instruction).
struct SetterReload {
    ScContext *ctx;
    EuInstr **headRef, **tailRef;
    bool lastOverwrite = false; // the last instruction seen had the overwrite mark
    // The last setter seen and what came after it.
    struct Reload {
        EuInstr *setter = nullptr;
        EuInstr *firstReader = nullptr, *lastReader = nullptr;
        EuInstr *intruder = nullptr, *fetch = nullptr;
        bool overwriteReader = false;
        bool haveTemp = false; // the setter reads its reloaded temporary
        ULONG temp = 0;
        LONG web = -1;
    } rl{};
    // List surgery on the new list.
    void linkAfter(EuInstr *at, EuInstr *in)
    {
        in->prev = at;
        in->next = at->next;
        if (at->next != nullptr)
            at->next->prev = in;
        else
            *tailRef = in;
        at->next = in;
    }
    void linkBefore(EuInstr *at, EuInstr *in)
    {
        in->next = at;
        in->prev = at->prev;
        if (at->prev != nullptr)
            at->prev->next = in;
        else
            *headRef = in;
        at->prev = in;
    }
    void unlink(EuInstr *in)
    {
        if (in->prev != nullptr)
            in->prev->next = in->next;
        else
            *headRef = in->next;
        if (in->next != nullptr)
            in->next->prev = in->prev;
        else
            *tailRef = in->prev;
        in->next = in->prev = nullptr;
    }

    // A temporary of the work record's counter; E_NOTIMPL when its space is
    // used up.
    HRESULT freshTemp(ULONG *reg)
    {
        return scNewMiddleTemp(ctx, reg);
    }

    // The setter reads its source through a fresh temporary loaded by a move
    // just before it, so that it can be issued again later.
    HRESULT reloadTemp(EuInstr *s)
    {
        ULONG temp = 0;
        HRESULT hr = freshTemp(&temp);
        if (hr != S_OK)
            return hr;
        EuInstr *move = scMakeNop(ctx, 0, s->function, s->block);
        EuInstr *wait = scMakeNop(ctx, SC_SCHED_LATENCY - 1, s->function, s->block);
        if (move == nullptr || wait == nullptr)
            return E_OUTOFMEMORY;
        move->opcode = EU_MOV;
        move->dst.kind = EU_KIND_GENERAL;
        move->dst.reg = temp;
        move->dst.writeMask = 15;
        if (scIsGeometry(ctx)) {
            move->dst.writeMask = 0;
            for (ULONG c = 0; c < 4; ++c)
                move->dst.writeMask |= 1u << (s->src[0].swizzle[c] & 3);
        }
        move->src[0] = s->src[0];
        move->flags |= s->flags & SC_SCHED_TEX_OVERWRITE;
        linkBefore(s, move);
        linkBefore(s, wait);
        // The definition the setter read moves to the temporary's web.
        LONG def = -1, use = -1;
        const bool found = s->src[0].kind == EU_KIND_GENERAL &&
                           scFindOperandDefBySlot(ctx, s, 0, s->src[0].reg, &def, &use) && def >= 0;
        rl.web = -1;
        if (scGeneralDefUse(ctx) != nullptr) {
            if (found) {
                scRelinkUses(ctx, 1, move, s, nullptr, 0, &rl.web, def);
            } else {
                rl.web = scNewWebForInstr(ctx, move, nullptr);
                if (rl.web >= 0)
                    scRelinkUses(ctx, 0, move, nullptr, s, 1, &rl.web, -1);
            }
            if (rl.web < 0)
                return E_OUTOFMEMORY;
        }
        const UCHAR swz[4] = {s->src[0].swizzle[0], s->src[0].swizzle[1], s->src[0].swizzle[2],
                              s->src[0].swizzle[3]};
        const LONG slot = s->src[0].swizzleSlot;
        s->src[0] = EuSource{};
        s->src[0].kind = EU_KIND_GENERAL;
        s->src[0].reg = temp;
        memcpy(s->src[0].swizzle, swz, sizeof swz);
        s->src[0].swizzleSlot = slot;
        for (ULONG c = 0; c < 4; ++c)
            s->src[0].defLink[c] = s->src[0].useLink[c] = -1;
        rl.temp = temp;
        rl.haveTemp = true;
        return S_OK;
    }

    // Where the address value must be set again: after the last intruder or
    // intruding fetch before the last reader; null when there is none.
    EuInstr *reloadPoint() const
    {
        EuInstr *point = nullptr;
        for (EuInstr *x = rl.lastReader->prev; x != nullptr && x != rl.setter; x = x->prev) {
            if (x == rl.intruder) {
                point = x;
                break;
            }
            if (x == rl.fetch) {
                point = x->next != rl.lastReader ? x->next : x;
                break;
            }
        }
        if (point == nullptr)
            return nullptr;
        if (point->flags & SC_SCHED_GROUP) {
            // The last member of its group, which must lie before the reader.
            EuInstr *h = point;
            while (!schedIsGroupHead(h) && h->prev != nullptr && (h->prev->flags & SC_SCHED_GROUP))
                h = h->prev;
            EuInstr *last = point;
            if (schedIsGroupHead(h)) {
                last = h;
                for (LONG k = 0; k < h->chainCount && last->next != nullptr; ++k) {
                    if (last->next == rl.lastReader)
                        return nullptr;
                    last = last->next;
                }
            }
            if (last == rl.lastReader)
                return nullptr;
            point = last;
        }
        if ((ctx->options->chipFeatures & kChipFamilyBits) && isFamily(point) && point->next != nullptr &&
            scIsNop(point->next) && point->next != rl.lastReader)
            point = point->next;
        return point;
    }

    // Tracks the address setter and its readers as c issues, and sets the
    // address again where something between the setter and a reader lost it.
    HRESULT trackSetter(EuInstr *c)
    {
        const bool overwrite = (c->flags & SC_SCHED_TEX_OVERWRITE) != 0;
        const bool afterPlain = !lastOverwrite;
        lastOverwrite = overwrite && !scIsTextureClass(c);
        if (c->opcode == SC_OP_ADDR_SET) {
            rl = Reload{};
            rl.setter = c;
            return S_OK;
        }
        if (rl.setter == nullptr)
            return S_OK;
        if ((c->flags & SC_SCHED_REL_DEST) && c->opcode != SC_OP_ADDR_STORE && c->opcode != SC_OP_ADDR_LOAD &&
            c->opcode != SC_OP_CONST_LOAD) {
            rl.lastReader = c;
            if (rl.firstReader == nullptr)
                rl.firstReader = c;
            rl.overwriteReader = rl.overwriteReader || overwrite;
        }
        if ((c->opcode >= 0x80001000u && c->opcode <= 0x80001002u) || (overwrite && afterPlain))
            rl.intruder = c;
        if (scIsTextureClass(c))
            rl.fetch = c;
        if (rl.lastReader == nullptr || (rl.intruder == nullptr && rl.fetch == nullptr && !rl.overwriteReader))
            return S_OK;
        EuInstr *point = reloadPoint();
        if (point == nullptr)
            return S_OK;
        EuInstr *s = rl.setter;
        if (!rl.haveTemp) {
            const HRESULT hr = reloadTemp(s);
            if (hr != S_OK)
                return hr;
        }
        EuInstr *now = s;
        if (rl.firstReader == rl.lastReader) {
            // One reader: the setter itself moves after the point.
            unlink(s);
            linkAfter(point, s);
            if ((s->flags & SC_SCHED_TEX_OVERWRITE) && rl.intruder != nullptr)
                rl.intruder->flags |= SC_SCHED_TEX_OVERWRITE;
        } else {
            now = scMakeNop(ctx, 0, s->function, s->block);
            if (now == nullptr)
                return E_OUTOFMEMORY;
            scCopyEuInstr(now, s);
            now->pairKey = s->pairKey;
            now->level = s->level;
            now->flags2 = s->flags2;
            linkAfter(point, now);
            if (rl.web >= 0)
                scRelinkUses(ctx, 0, nullptr, nullptr, now, 1, &rl.web, -1);
        }
        EuInstr *wait = scMakeNop(ctx, SC_SCHED_ADDR_LATENCY - 1, now->function, now->block);
        if (wait == nullptr)
            return E_OUTOFMEMORY;
        linkAfter(now, wait);
        const bool overwriteReader = rl.overwriteReader;
        const ULONG temp = rl.temp;
        const LONG web = rl.web;
        rl = Reload{};
        rl.setter = now;
        rl.haveTemp = true;
        rl.temp = temp;
        rl.web = web;
        if (overwriteReader)
            now->flags |= SC_SCHED_TEX_OVERWRITE;
        return S_OK;
    }

};

struct Scheduler {
    ScContext *ctx;
    ScSchedState *st;
    ScSchedWork *sw;
    ScFunction *f;
    ScBlock *block;
    LONG function;
    EuInstr *head = nullptr, *tail = nullptr; // the new list
    bool afterFamily = false;                 // the last issued was a 0xC00313xx under the chip bits
    bool familyNop = false;                   // the NOP after it takes no merged cycles
    ULONG cycle = 0;
    SetterReload reload{ctx, &head, &tail};
    // Lowest level whose counter is not 0, per counter array (the level
    // tests ask whether any level below one still holds work).
    ULONG firstA = 0, firstB = 0;

    static ULONG firstNonZero(const ULONG *ops, ULONG slots, ULONG from)
    {
        while (from < slots && ops[from] == 0)
            ++from;
        return from;
    }
    void refreshFirst()
    {
        firstA = firstNonZero(st->levelOpsA, st->levelSlots, 0);
        firstB = firstNonZero(st->levelOpsB, st->levelSlots, 0);
    }
    bool heldBelowA(ULONG level) const { return firstA < level; }
    bool heldBelowB(ULONG level) const { return firstB < level; }
    // Counts one instruction of a level counter back in, or down.
    void countIn(ULONG *c)
    {
        const bool inB = c >= st->levelOpsB && c < st->levelOpsB + st->levelSlots;
        const ULONG at = static_cast<ULONG>(c - (inB ? st->levelOpsB : st->levelOpsA));
        ++*c;
        ULONG &first = inB ? firstB : firstA;
        if (at < first)
            first = at;
    }
    void countDown(ULONG *ops, ULONG at)
    {
        if (at >= st->levelSlots || ops[at] == 0)
            return;
        --ops[at];
        ULONG &first = ops == st->levelOpsB ? firstB : firstA;
        if (ops[at] == 0 && at == first)
            first = firstNonZero(ops, st->levelSlots, at);
    }

    void append(EuInstr *in)
    {
        in->prev = tail;
        in->next = nullptr;
        if (tail != nullptr)
            tail->next = in;
        else
            head = in;
        tail = in;
    }

    bool blockedA(const EuInstr *in) const
    {
        if (scIssueSlot(in) != 0)
            return false;
        if (!(in->flags & SC_SCHED_TEX_OVERWRITE) &&
            !((in->flags & SC_SCHED_GROUP) && (in->flags & SC_SCHED_GROUP_OVERWRITE)))
            return false;
        return heldBelowA(issueLevel(in));
    }
    bool blockedB(const EuInstr *in) const
    {
        if (scIssueSlot(in) != 0 || !isLongOp(in) ||
            (in->flags & (SC_SCHED_TEX_OVERWRITE | SC_SCHED_GROUP_OVERWRITE)))
            return false;
        return heldBelowB(static_cast<ULONG>(in->level));
    }

    // Net change of the live-value count when node n issues: +1 per value
    // it makes, -1 per read whose reaching definitions all had one use left.
    // commit counts the uses down.
    LONG registerDelta(LONG n, bool commit)
    {
        if (st->readStart == nullptr || n < 0 || static_cast<ULONG>(n) >= st->nodeCount)
            return 0;
        LONG delta = st->uses[n];
        for (ULONG g = st->readStart[n]; g < st->readStart[n + 1]; ++g) {
            bool last = true;
            for (ULONG k = st->readGroups[g]; k < st->readGroups[g + 1]; ++k)
                last = last && st->liveDefs[st->readDefs[k]].left == 1;
            if (last)
                delta -= 1;
            if (!commit)
                continue;
            for (ULONG k = st->readGroups[g]; k < st->readGroups[g + 1]; ++k) {
                LONG &left = st->liveDefs[st->readDefs[k]].left;
                if (left > 0 && static_cast<ULONG>(left) != kLiveOut)
                    --left;
            }
        }
        return delta;
    }
    LONG successorDelta(LONG n)
    {
        LONG sum = 0;
        for (const ScSchedEdge *e = st->nodes[n].succs; e != nullptr; e = e->next)
            if (st->nodes[e->succ].instr != nullptr)
                sum += registerDelta(e->succ, false);
        return sum;
    }

    HRESULT seedLiveCounts(ULONG fnIndex)
    {
        sw->liveCount = 0;
        ScFunction *fn = scFunctionAt(ctx, fnIndex);
        const LONG bi = static_cast<LONG>(block - fn->blocks);
        ScDefUseSet *set = scGeneralDefUse(ctx);
        if (fn->df != nullptr && fn->df->records != nullptr && set != nullptr) {
            if (ScDfBlock *r = scDfRecordOf(fn, bi)) {
                const ULONG words = scSetWords(set->defCount);
                for (ULONG w = 0; w < words && r->a && r->b && r->c; ++w) {
                    const ULONG live = (r->c[w] & ~r->b[w]) | (r->b[w] & r->a[w]);
                    if (live != 0)
                        sw->liveCount += static_cast<LONG>(bitCount(live));
                }
            }
        }
        if (reserve(&st->madeDefs, &st->madeDefCapacity, st->nodeCount) != S_OK)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < st->nodeCount; ++i)
            st->madeDefs[i] = ScSchedMadeDef{~0u, -1};
        // The values every node makes that occupy a register.
        for (ULONG i = 0; i < st->nodeCount; ++i) {
            ULONG regs[4];
            const EuInstr *in = st->nodes[i].instr;
            const ULONG made = madeRegisters(in, regs);
            st->uses[i] = 0;
            for (ULONG k = 0; k < made; ++k)
                st->uses[i] += valueCounts(static_cast<LONG>(i), regs[k], set) ? 1 : 0;
        }
        return seedDefCounters(bi);
    }

    // The class-0 values in makes, as the data flow defines them: per
    // component of its run, a fetch only those its resource word names, the
    // constant and address loads those of their write mask; one whole
    // register in vector mode.
    ULONG madeRegisters(const EuInstr *in, ULONG regs[4]) const
    {
        if (in == nullptr || !writesGeneralValue(ctx, in))
            return 0;
        if (scIsGeometry(ctx)) {
            regs[0] = in->dst.reg;
            return 1;
        }
        const ULONG written = scWrittenComponents(ctx, in);
        ULONG n = 0;
        for (ULONG c = 0; c <= (in->runCount & 3); ++c)
            if (written & (1u << c))
                regs[n++] = scComponentReg(ctx, in->dst.reg, c);
        return n;
    }

    // Whether the value node w writes to reg occupies a register: something
    // reads it and, for a group member, not only the next instruction (which
    // reads it through at most its source slots and its own destination).
    // A read in the block that the graph gives a later writer is not one:
    // the data flow may miss an instruction inserted after it was built.
    bool valueCounts(LONG w, ULONG reg, const ScDefUseSet *set)
    {
        const EuInstr *in = st->nodes[w].instr;
        if (set == nullptr || set->defCount == 0)
            return true;
        const ScDef *d = scDefIn(scGeneralDefUse(ctx), defOf(w, reg));
        if (d == nullptr)
            return true;
        const bool group = (in->flags & SC_SCHED_GROUP) != 0;
        ULONG steps = 0;
        for (LONG u = d->firstUse; u >= 0 && steps <= set->useCount; ++steps) {
            const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
            if (use == nullptr)
                return true;
            u = use->nextOfDef;
            if (readsLaterWriter(use, w, reg))
                continue;
            if (!group || use->instr != in->next)
                return true;
        }
        return false;
    }

    // Whether a use of the value node w writes to reg reads, as the graph
    // has it, the value of a later writer in the block instead.
    bool readsLaterWriter(const ScUse *use, LONG w, ULONG reg) const
    {
        return w >= 0 && use->slot <= 2 && writerOf(nodeOfUse(use->instr), reg) > w;
    }

    // The definition the data flow gives node n's write of reg, looked up
    // once per node and register.
    LONG defOf(LONG n, ULONG reg)
    {
        ScSchedMadeDef &m = st->madeDefs[n];
        if (m.reg != reg)
            m = ScSchedMadeDef{reg, scLookupDefIn(scGeneralDefUse(ctx), st->nodes[n].instr, reg, 0)};
        return m.def;
    }

    // The node of an instruction of this graph, -1 outside it.
    LONG nodeOfUse(const EuInstr *in) const
    {
        if (!scIsRealInstr(in))
            return -1;
        const ULONG at = static_cast<ULONG>(in->orderIndex);
        if (at < st->nodeCount && st->nodes[at].instr == in)
            return static_cast<LONG>(at);
        return scSchedNodeOf(st, in);
    }

    // The latest true predecessor of node x that writes reg when it writes
    // all of it unconditionally (so no earlier definition reaches x), else -1.
    LONG writerOf(LONG x, ULONG reg) const
    {
        if (x < 0)
            return -1;
        LONG latest = -1;
        bool kills = false;
        for (const ScSchedEdge *e = st->nodes[x].predEdges; e != nullptr; e = e->predNext) {
            if (e->pred <= latest || e->pred < 0 || static_cast<ULONG>(e->pred) >= st->nodeCount)
                continue;
            const EuInstr *v = st->nodes[e->pred].instr;
            if (v == nullptr || !((v->opcode & EU_OP_WRITES_DEST) || v->opcode == SC_OP_ADDR_STORE) ||
                v->dst.kind != EU_KIND_GENERAL)
                continue;
            // The register first: what it writes is asked only of a writer of reg
            // (a run stays within its four-component register).
            const bool vector = scIsGeometry(ctx);
            if (vector ? v->dst.reg != reg : ((v->dst.reg ^ reg) & ~3u) != 0)
                continue;
            LONG at = -1;
            for (ULONG c = 0; c <= (vector ? 0 : (v->runCount & 3)); ++c)
                if ((vector ? v->dst.reg : scRunRegister(v->dst.reg, c)) == reg)
                    at = static_cast<LONG>(c);
            if (at < 0)
                continue;
            const ULONG written =
                writesGeneralValue(ctx, v) ? (vector ? 1u : scWrittenComponents(ctx, v)) : 0;
            const bool whole = (written >> at) & 1;
            latest = e->pred;
            kills = whole && !(v->guard.flags & EU_COND_ACTIVE);
        }
        return kills ? latest : -1;
    }

    template <typename T> HRESULT reserve(T **array, ULONG *capacity, ULONG need)
    {
        if (need <= *capacity)
            return S_OK;
        ULONG cap = *capacity < 64 ? 64 : *capacity;
        while (cap < need)
            cap = cap > 0x3FFFFFFFu / sizeof(T) ? need : cap * 2;
        if (static_cast<ULONGLONG>(cap) * sizeof(T) > 0x7FFFFFFFull)
            return E_OUTOFMEMORY;
        void *p = nullptr;
        if (scAlloc(&p, cap * static_cast<ULONG>(sizeof(T)), ctx) != S_OK)
            return E_OUTOFMEMORY;
        if (*array != nullptr)
            memcpy(p, *array, *capacity * sizeof(T));
        scFreeTyped(array, ctx->options);
        *array = static_cast<T *>(p);
        *capacity = cap;
        return S_OK;
    }

    // The counter record of definition def, made on first sight.
    HRESULT liveDefOf(LONG def, ULONG *out)
    {
        const ULONG d = static_cast<ULONG>(def);
        if (d >= st->defLiveCapacity) {
            const ULONG old = st->defLiveCapacity;
            if (reserve(&st->defLive, &st->defLiveCapacity, d + 1) != S_OK)
                return E_OUTOFMEMORY;
            for (ULONG i = old; i < st->defLiveCapacity; ++i)
                st->defLive[i] = -1;
        }
        if (st->defLive[d] < 0) {
            if (reserve(&st->liveDefs, &st->liveDefCapacity, st->liveDefCount + 1) != S_OK)
                return E_OUTOFMEMORY;
            st->liveDefs[st->liveDefCount] = ScSchedLiveDef{def, 0, 0, false, false};
            st->defLive[d] = static_cast<LONG>(st->liveDefCount++);
        }
        *out = static_cast<ULONG>(st->defLive[d]);
        return S_OK;
    }

    // A source component's cached definition and use, where they still
    // name this read of reg (a run's components included): no search.
    bool linkedRead(const EuInstr *in, LONG slot, ULONG comp, ULONG reg, LONG *def, LONG *use)
    {
        if (slot < 0 || slot > 2 || comp >= 4 || comp > in->runCount)
            return false;
        const EuSource &src = in->src[slot];
        const ScDef *d = scDefIn(scGeneralDefUse(ctx), src.defLink[comp]);
        const ScUse *u = scUseIn(scGeneralDefUse(ctx), src.useLink[comp]);
        if (d == nullptr || u == nullptr || d->reg != reg || u->instr != in ||
            u->slot != static_cast<ULONG>(slot))
            return false;
        *def = src.defLink[comp];
        *use = src.useLink[comp];
        return true;
    }

    // One read of node in (a source slot component, its own destination,
    // or with slot -1 whatever slot reads reg): a group of the definitions
    // that reach it, each counted up. each: every definition is a group of
    // its own, as the read consumes each of them.
    HRESULT addRead(LONG x, LONG slot, ULONG comp, ULONG reg, bool inLoop, bool each = false)
    {
        const EuInstr *in = st->nodes[x].instr;
        ULONG first = st->readDefCount;
        const ScDefUseSet *set = scGeneralDefUse(ctx);
        if (slot >= 0 && slot <= 2) {
            // A source read written in the block by one instruction reads
            // that value whatever the data flow says.
            const LONG v = writerOf(x, reg);
            if (v >= 0) {
                ULONG local = 0;
                if (writerRecord(v, reg, &local) != S_OK)
                    return E_OUTOFMEMORY;
                if (countRead(first, local, inLoop) != S_OK)
                    return E_OUTOFMEMORY;
                return closeGroup(first);
            }
        }
        LONG def = -1, use = -1;
        bool found =
            linkedRead(in, slot, comp, reg, &def, &use) || scFindOperandDef(ctx, slot, in, comp, reg, &def, &use);
        for (ULONG steps = 0; found && def >= 0 && steps <= set->defCount; ++steps) {
            ULONG local = 0;
            if (liveDefOf(def, &local) != S_OK || countRead(first, local, inLoop) != S_OK)
                return E_OUTOFMEMORY;
            if (each) {
                if (closeGroup(first) != S_OK)
                    return E_OUTOFMEMORY;
                first = st->readDefCount;
            }
            found = scNextDefWithUse(ctx, reg, in, &def, &use);
        }
        return closeGroup(first);
    }
    // One read of record local in the group that starts at first.
    HRESULT countRead(ULONG first, ULONG local, bool inLoop)
    {
        for (ULONG k = first; k < st->readDefCount; ++k)
            if (st->readDefs[k] == local)
                return S_OK;
        if (reserve(&st->readDefs, &st->readDefCapacity, st->readDefCount + 1) != S_OK)
            return E_OUTOFMEMORY;
        st->readDefs[st->readDefCount++] = local;
        ScSchedLiveDef &l = st->liveDefs[local];
        ++l.left;
        ++l.reads;
        // Inside a loop a value not written earlier in the block is read
        // again on the next trip.
        if (inLoop && !l.defined)
            l.liveOut = true;
        return S_OK;
    }

    // The counter record of the value node v writes to reg: its definition's,
    // or one of the node's own when the data flow has none.
    HRESULT writerRecord(LONG v, ULONG reg, ULONG *out)
    {
        const LONG def = defOf(v, reg);
        if (def >= 0) {
            if (liveDefOf(def, out) != S_OK)
                return E_OUTOFMEMORY;
            st->liveDefs[*out].defined = true;
            return S_OK;
        }
        if (st->nodeLive[v] < 0) {
            if (reserve(&st->liveDefs, &st->liveDefCapacity, st->liveDefCount + 1) != S_OK)
                return E_OUTOFMEMORY;
            st->liveDefs[st->liveDefCount] = ScSchedLiveDef{-1, 0, 0, true, false};
            st->nodeLive[v] = static_cast<LONG>(st->liveDefCount++);
        }
        *out = static_cast<ULONG>(st->nodeLive[v]);
        return S_OK;
    }

    // Ends the group of reads that starts at first (nothing when empty).
    HRESULT closeGroup(ULONG first)
    {
        if (reserve(&st->readGroups, &st->readGroupCapacity, st->readGroupCount + 2) != S_OK)
            return E_OUTOFMEMORY;
        if (st->readDefCount > first)
            st->readGroups[st->readGroupCount++] = first;
        st->readGroups[st->readGroupCount] = st->readDefCount;
        return S_OK;
    }

    // Whether def has a reader outside the block's nodes.
    bool readAfterBlock(const ScSchedLiveDef &l, LONG bi)
    {
        if (l.def < 0)
            return l.liveOut;
        const ScDef *d = scDefIn(scGeneralDefUse(ctx), l.def);
        if (d == nullptr || l.liveOut)
            return true;
        const EuInstr *borrowed = st->nodes[st->nodeCount - 1].instr;
        const LONG w = nodeOfUse(d->instr);
        ULONG count = 0;
        for (LONG u = d->firstUse; u >= 0; u = scUseIn(scGeneralDefUse(ctx), u)->nextOfDef) {
            const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
            if (use == nullptr)
                break;
            if (readsLaterWriter(use, w, d->reg))
                continue;
            // More uses than the block's reads: someone else reads it too.
            if (++count > l.reads || !scIsRealInstr(use->instr) || use->instr->function != function ||
                (use->instr->block != bi && use->instr != borrowed))
                return true;
        }
        return false;
    }

    // The remaining-use counters of the definitions the block reads: +1 per
    // reading source slot, 255 for values read after the block. Only the
    // definitions the block touches are visited.
    HRESULT seedDefCounters(LONG bi)
    {
        for (ULONG i = 0; i < st->liveDefCount; ++i)
            if (static_cast<ULONG>(st->liveDefs[i].def) < st->defLiveCapacity)
                st->defLive[st->liveDefs[i].def] = -1;
        st->liveDefCount = st->readGroupCount = st->readDefCount = 0;
        if (reserve(&st->readStart, &st->readStartCapacity, st->nodeCount + 1) != S_OK ||
            reserve(&st->readGroups, &st->readGroupCapacity, 1) != S_OK ||
            reserve(&st->nodeLive, &st->nodeLiveCapacity, st->nodeCount) != S_OK)
            return E_OUTOFMEMORY;
        for (ULONG n = 0; n < st->nodeCount; ++n)
            st->nodeLive[n] = -1;
        st->readGroups[0] = 0;
        const ScDefUseSet *set = scGeneralDefUse(ctx);
        const bool vector = scIsGeometry(ctx);
        const bool inLoop = block->loopDepth != 0;
        for (ULONG n = 0; n < st->nodeCount; ++n) {
            st->readStart[n] = st->readGroupCount;
            const EuInstr *in = st->nodes[n].instr;
            if (set == nullptr || set->defCount == 0 || in == nullptr)
                continue;
            const ULONG low = EU_OP_LOW(in->opcode);
            const ULONG run = vector || low == 0x1039 || low == 0x103A ? 0 : (in->runCount & 3);
            for (ULONG sl = 0; sl < 3; ++sl) {
                const EuSource &src = in->src[sl];
                if (!scSourcePresent(in, sl) || src.kind != EU_KIND_GENERAL)
                    continue;
                for (ULONG c = 0; c <= run; ++c)
                    if (addRead(static_cast<LONG>(n), static_cast<LONG>(sl), c,
                                vector ? src.reg : scRunRegister(src.reg, c), inLoop) != S_OK)
                        return E_OUTOFMEMORY;
            }
            if (in->opcode == SC_OP_ADDR_STORE && in->dst.kind == EU_KIND_GENERAL)
                for (ULONG c = 0; c <= run; ++c)
                    if (addRead(static_cast<LONG>(n), SC_SLOT_OWN_DEST, c,
                                vector ? in->dst.reg : scRunRegister(in->dst.reg, c), inLoop) != S_OK)
                        return E_OUTOFMEMORY;
            // A relative input read may read any marked input, the end and
            // emit forms read every present output: each definition they
            // reach is consumed on its own.
            if (scIsRelativeInputRead(in))
                for (ULONG p = 0; p < SC_INPUT_SLOTS; ++p) {
                    bool marked = false;
                    for (const ScIoComponent &c : ctx->work->inputs[p].c)
                        marked = marked || c.mark != 0;
                    if (marked && addRead(static_cast<LONG>(n), -1, 0, scInputReg(p, in->dst.reg & 3, vector),
                                          inLoop, true) != S_OK)
                        return E_OUTOFMEMORY;
                }
            if (low == 0x1000 || low == 0x1001)
                for (ULONG p = 0; p < SC_OUTPUT_SLOTS; ++p)
                    for (ULONG c = 0; c < (vector ? 1u : 4u); ++c)
                        if ((ctx->work->outputs[p].c[c].flags & SC_IOC_PRESENT) &&
                            addRead(static_cast<LONG>(n), -1, 0, scOutputReg(p, c, vector), inLoop, true) !=
                                S_OK)
                            return E_OUTOFMEMORY;
            if (!inLoop || !(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != EU_KIND_GENERAL)
                continue;
            // What the node writes, for the reads after it.
            for (ULONG c = 0; c <= (vector ? 0 : (in->runCount & 3)); ++c) {
                const LONG def = scLookupDefIn(scGeneralDefUse(ctx), in,
                                               vector ? in->dst.reg : scRunRegister(in->dst.reg, c), 0);
                ULONG local = 0;
                if (def < 0)
                    continue;
                if (liveDefOf(def, &local) != S_OK)
                    return E_OUTOFMEMORY;
                st->liveDefs[local].defined = true;
            }
        }
        st->readStart[st->nodeCount] = st->readGroupCount;
        for (ULONG i = 0; i < st->liveDefCount; ++i) {
            ScSchedLiveDef &l = st->liveDefs[i];
            if (l.reads > 0 && readAfterBlock(l, bi))
                l.left = static_cast<LONG>(kLiveOut);
        }
        return S_OK;
    }

    // Topological order (successors first) from every ready node, without
    // recursion, then the critical-path priorities.
    void computePriorities()
    {
        for (ULONG i = 0; i < st->nodeCount; ++i)
            st->nodes[i].visited = 0;
        ULONG order = 0;
        for (ULONG r = 0; r < st->readyCount; ++r) {
            const LONG root = st->ready[r];
            if (st->nodes[root].visited)
                continue;
            ULONG depth = 0;
            st->stack[depth++] = ScSchedFrame{root, st->nodes[root].succs};
            st->nodes[root].visited = 1;
            while (depth > 0) {
                ScSchedFrame &top = st->stack[depth - 1];
                ScSchedEdge *e = top.edge;
                while (e != nullptr && st->nodes[e->succ].visited)
                    e = e->next;
                if (e != nullptr) {
                    top.edge = e->next;
                    st->nodes[e->succ].visited = 1;
                    if (depth < st->nodeCount + 1)
                        st->stack[depth++] = ScSchedFrame{e->succ, st->nodes[e->succ].succs};
                    continue;
                }
                st->topo[order] = top.node;
                st->nodes[order].order = top.node;
                ++order;
                --depth;
            }
        }
        st->orderCount = order;
        for (ULONG k = 0; k < order; ++k) {
            ScSchedNode &n = st->nodes[st->topo[k]];
            const EuInstr *in = n.instr;
            if (n.succs == nullptr) {
                n.priority = ((in->opcode & EU_OP_FLOW) || scIssueSlot(in) != 0) ? 0 : 1;
                continue;
            }
            ULONG p = 0;
            for (const ScSchedEdge *e = n.succs; e != nullptr; e = e->next)
                if (st->nodes[e->succ].priority + SC_SCHED_LATENCY > p)
                    p = st->nodes[e->succ].priority + SC_SCHED_LATENCY;
            if (in->opcode & EU_OP_TEXTURE_UNIT)
                p += 300;
            n.priority = (in->flags & SC_SCHED_TEX_OVERWRITE) ? 1 : p;
            if (sw->schedSwitchB)
                liftBelowSuccessors(st->topo[k]);
        }
    }

    // Level counter of an instruction still to issue: the array and index
    // it is counted at, null when it is not counted.
    ULONG *counterOf(const EuInstr *in)
    {
        if (scIssueSlot(in) != 0)
            return nullptr;
        const bool tex = scIsTextureClass(in);
        const ULONG lv = static_cast<ULONG>(in->level);
        if (!tex && !(in->flags & SC_SCHED_TEX_OVERWRITE) && sw->countMode == 3 &&
            (in->flags & SC_SCHED_FEEDS_FETCH) && lv > 0)
            return nullptr;
        const ULONG at = tex ? (lv > 0 ? lv - 1 : 0) : lv;
        if (at >= st->levelSlots)
            return nullptr;
        return ((in->flags & SC_SCHED_TEX_OVERWRITE) ? st->levelOpsB : st->levelOpsA) + at;
    }

    // A node below every successor's issue level moves past the last level,
    // so that it does not hold the levels it would otherwise wait in.
    void liftBelowSuccessors(LONG k)
    {
        EuInstr *in = st->nodes[k].instr;
        if ((in->flags & SC_SCHED_TEX_OVERWRITE) || scIsTextureClass(in) || st->nodes[k].succs == nullptr)
            return;
        for (const ScSchedEdge *e = st->nodes[k].succs; e != nullptr; e = e->next) {
            const EuInstr *si = st->nodes[e->succ].instr;
            if (si == nullptr || static_cast<ULONG>(in->level) >= issueLevel(si))
                return;
        }
        if (ULONG *c = counterOf(in))
            if (*c > 0)
                --*c;
        in->level = static_cast<LONG>(st->levelCount + 1);
    }

    // The members of the group that holds node k, head first: [first, end].
    void groupOf(LONG k, LONG *first, LONG *end) const
    {
        LONG h = k;
        while (h > 0 && !schedIsGroupHead(st->nodes[h].instr) && (st->nodes[h - 1].instr->flags & SC_SCHED_GROUP))
            --h;
        const EuInstr *hi = st->nodes[h].instr;
        *first = h;
        *end = schedIsGroupHead(hi) ? h + hi->chainCount : k;
        if (*end >= static_cast<LONG>(st->nodeCount))
            *end = static_cast<LONG>(st->nodeCount) - 1;
    }

    // Node k (and its group) no longer feeds a fetch; under count mode 3
    // the members are counted in their level again.
    void dropFeedsFetch(LONG k, bool wholeGroup)
    {
        LONG first = k, end = k;
        if (wholeGroup && (st->nodes[k].instr->flags & SC_SCHED_GROUP))
            groupOf(k, &first, &end);
        for (LONG m = first; m <= end; ++m) {
            EuInstr *mi = st->nodes[m].instr;
            if (mi == nullptr || !(mi->flags & SC_SCHED_FEEDS_FETCH))
                continue;
            const bool uncounted = counterOf(mi) == nullptr && scIssueSlot(mi) == 0;
            mi->flags &= ~SC_SCHED_FEEDS_FETCH;
            if (sw->countMode == 3 && uncounted && !(mi->flags & SC_SCHED_TEX_OVERWRITE))
                if (ULONG *c = counterOf(mi))
                    countIn(c);
        }
    }

    // Pair states reach the producers: a value at the level of a reader
    // paired with an overwrite takes the reader's state.
    void propagatePairStates()
    {
        for (ULONG k = 0; k < st->orderCount; ++k) {
            const LONG n = st->topo[k];
            EuInstr *in = st->nodes[n].instr;
            if (in->pairState != 0)
                continue;
            for (const ScSchedEdge *e = st->nodes[n].succs; e != nullptr; e = e->next) {
                const EuInstr *si = st->nodes[e->succ].instr;
                if (si->level != in->level || (si->pairState != 3 && si->pairState != 1))
                    continue;
                in->pairState = si->pairState;
                if (in->pairState == 1)
                    dropFeedsFetch(n, true);
                break;
            }
        }
    }

    // Level windows: where one level holds more fetches than the window
    // width, the block's levels are cut into windows of their own. The level
    // count is computed in 32 bits and the counters are sized from it.
    HRESULT computeLevelWindows()
    {
        ULONG width = ctx->tempRegCount == 0 ? sw->levelWidthLimit : ctx->maxLevelFetches;
        if (width == 0)
            width = 1; // a reschedule of a shader without fetches
        ULONG cuts = 0, largest = 0;
        for (ULONG l = 0; l < st->levelSlots; ++l) {
            cuts += st->levelFetches[l] / width;
            largest = st->levelFetches[l] > largest ? st->levelFetches[l] : largest;
        }
        st->windowCount = 0;
        st->windowIndex = 0;
        if (cuts == 0) {
            if (largest > ctx->maxLevelFetches)
                ctx->maxLevelFetches = largest;
            return S_OK;
        }
        const ULONGLONG levels = static_cast<ULONGLONG>(cuts + 1) * (st->levelCount + 1);
        const ULONGLONG slots = levels + 2;
        const ULONGLONG bytes = (3 * slots + cuts + 1) * sizeof(ULONG);
        if (bytes > 0x7FFFFFFFull)
            return E_OUTOFMEMORY;
        void *store = nullptr;
        if (scAlloc(&store, static_cast<ULONG>(bytes), ctx) != S_OK)
            return E_OUTOFMEMORY;
        memset(store, 0, static_cast<size_t>(bytes));
        if (st->levelStore != nullptr)
            scFree(&st->levelStore, ctx->options);
        st->levelStore = store;
        st->levelCount = static_cast<ULONG>(levels);
        st->levelSlots = static_cast<ULONG>(slots);
        st->levelOpsA = static_cast<ULONG *>(store);
        st->levelOpsB = st->levelOpsA + slots;
        st->levelFetches = st->levelOpsB + slots;
        st->windowCuts = st->levelFetches + slots;
        ULONG offset = 0, topSinceCut = 0, filled = 0, ordinal = 0;
        for (ULONG i = 0; i < st->nodeCount; ++i) {
            EuInstr *in = st->nodes[i].instr;
            if (scIssueSlot(in) != 0)
                continue;
            ULONG lv = static_cast<ULONG>(in->level) + offset;
            if (lv >= st->levelSlots - 1)
                lv = st->levelSlots - 2;
            in->level = static_cast<LONG>(lv);
            if (ULONG *c = counterOf(in))
                ++*c;
            if (scIsTextureClass(in)) {
                const ULONG at = lv > 0 ? lv - 1 : 0;
                ++st->levelFetches[at];
                topSinceCut = lv > topSinceCut ? lv : topSinceCut;
                if (st->levelFetches[at] > width && filled < cuts) {
                    st->windowCuts[cuts - filled] = ordinal;
                    ++filled;
                    offset = topSinceCut + 1;
                    topSinceCut = 0;
                }
            }
            ++ordinal;
        }
        largest = 0;
        for (ULONG l = 0; l < st->levelSlots; ++l)
            largest = st->levelFetches[l] > largest ? st->levelFetches[l] : largest;
        if (largest > ctx->maxLevelFetches)
            ctx->maxLevelFetches = largest;
        st->windowCuts[0] = 0;
        st->windowCount = cuts + 1;
        st->windowIndex = static_cast<LONG>(cuts);
        return S_OK;
    }

    ULONG pressureLevel() const
    {
        // Whole registers cannot be spilled: vector code never trades
        // registers for latency.
        if (scIsGeometry(ctx))
            return sw->schedSwitchB && sw->liveCount >= 128 ? 4 : 3;
        const LONG live = sw->liveCount;
        if (live < 40)
            return 0;
        if (live < 52)
            return 1;
        if (live < 56)
            return 2;
        if (live < 128 || !sw->schedSwitchB)
            return 3;
        return 4;
    }

    // x has to beat B on priority, then on the earliest cycle.
    static bool wins(const ScSchedNode &x, ULONG bPriority, ULONG bEarliest)
    {
        return x.priority > bPriority || (x.priority == bPriority && x.earliest < bEarliest);
    }
    bool consumerBlocked(const ScSchedNode &x) const
    {
        if (x.texConsumer < 0 || static_cast<ULONG>(x.texConsumer) >= st->nodeCount)
            return false;
        const EuInstr *c = st->nodes[x.texConsumer].instr;
        if (c == nullptr || (c->flags & (SC_SCHED_TEX_OVERWRITE | SC_SCHED_GROUP_OVERWRITE)))
            return false;
        return heldBelowB(static_cast<ULONG>(c->level));
    }
    bool levelBHeld(const EuInstr *in) const
    {
        const ULONG lv = static_cast<ULONG>(in->level);
        return lv < st->levelSlots && st->levelOpsB[lv] != 0;
    }
    ULONG currentCut() const
    {
        if (st->windowCount == 0 || st->windowIndex <= 0 ||
            static_cast<ULONG>(st->windowIndex) >= st->windowCount)
            return 0;
        return st->windowCuts[st->windowIndex];
    }

    // The node to issue this cycle, or -1. allDue: every ready node is
    // available.
    LONG selectCandidate(bool allDue)
    {
        if (st->availCount == 0)
            return -1;
        if (st->availCount == 1 && st->readyCount > 1) {
            const EuInstr *only = st->nodes[st->avail[0]].instr;
            if ((only->opcode & EU_OP_FLOW) || scIssueSlot(only) != 0)
                return -1;
        }
        bool cursorAvailable = false;
        if (st->groupPending > 0) {
            bool plain = false;
            for (ULONG k = 0; k < st->availCount; ++k) {
                const EuInstr *in = st->nodes[st->avail[k]].instr;
                cursorAvailable = cursorAvailable || in == st->groupCursor;
                plain = plain || !(in->opcode & EU_OP_MUL_FAMILY);
            }
            if (!cursorAvailable && !plain)
                return -1;
        }
        const ULONG level = pressureLevel();
        bool applies = sw->countMode == 3 || level != 0;
        const bool all = level >= 3;
        const LONG *cands = all ? st->ready : st->avail;
        const ULONG candCount = all ? st->readyCount : st->availCount;
        bool allWaiting = false;
        if (allDue) {
            ULONG lowest = ~0u, fetchLevel = 0;
            LONG lowestNode = -1;
            bool fetch = false;
            for (ULONG k = 0; k < candCount; ++k) {
                const EuInstr *in = st->nodes[cands[k]].instr;
                lowest = static_cast<ULONG>(in->level) < lowest ? static_cast<ULONG>(in->level) : lowest;
                lowestNode = lowestNode < 0 || cands[k] < lowestNode ? cands[k] : lowestNode;
                const ULONG l = EU_OP_LOW(in->opcode);
                if ((l >= 0x1F00 && l <= 0x1F7F) || l == 0x1034) {
                    fetch = true;
                    fetchLevel = static_cast<ULONG>(in->level);
                }
            }
            if (fetch && lowest < fetchLevel)
                applies = false;
            allWaiting = applies;
            for (ULONG k = 0; k < candCount && allWaiting; ++k) {
                const EuInstr *in = st->nodes[cands[k]].instr;
                allWaiting = (in->flags & SC_SCHED_FEEDS_FETCH) && in->level > 0 && levelBHeld(in);
            }
            const ULONG cut = currentCut();
            if (st->windowIndex > 0 && lowestNode >= 0 && cut <= static_cast<ULONG>(lowestNode))
                --st->windowIndex;
        }
        const ULONG cut = currentCut();
        LONG best = -1;
        ULONG bPriority = 0, bEarliest = 0;
        LONG bestDelta = 0, bestSucc = 0;
        bool clear = false;
        for (ULONG k = 0; k < candCount; ++k) {
            const LONG i = cands[k];
            ScSchedNode &x = st->nodes[i];
            EuInstr *xi = x.instr;
            if (sw->countMode != 3 && level != 0 && xi->pairState == 3 && (xi->flags & SC_SCHED_FEEDS_FETCH))
                dropFeedsFetch(i, schedIsGroupHead(xi));
            const bool feeds = (xi->flags & SC_SCHED_FEEDS_FETCH) != 0;
            // Skip rules.
            if (cut != 0 && cut < static_cast<ULONG>(i))
                continue;
            if (level != 4 && (blockedA(xi) || blockedB(xi)))
                continue;
            if (applies && feeds && xi->level > 0 && levelBHeld(xi) && !allWaiting && xi != st->groupCursor)
                continue;
            if (st->groupPending > 0 && xi != st->groupCursor &&
                (cursorAvailable || (xi->opcode & EU_OP_MUL_FAMILY)))
                continue;
            if (scIssueSlot(xi) == 1 && !(st->availCount == 1 && st->readyCount == 1))
                continue;
            LONG delta = 0;
            bool replace = best < 0;
            if (!replace) {
                const ScSchedNode &b = st->nodes[best];
                const bool bTex = scIsTextureClass(b.instr);
                const bool bFeeds = (b.instr->flags & SC_SCHED_FEEDS_FETCH) != 0;
                const bool urgentB = x.texConsumer != st->watchNode && bPriority > 29999;
                if (sw->schedSwitchC && st->groupPending == 0 && best < i)
                    continue;
                if (isLongOp(xi) && bTex) {
                    if (!wins(x, bPriority, bEarliest))
                        continue;
                    replace = true;
                } else if (feeds && applies) {
                    if (consumerBlocked(x) || bTex || urgentB)
                        continue;
                    if (bFeeds && clear && !wins(x, bPriority, bEarliest))
                        continue;
                    replace = true;
                } else if (!sw->activePreferred || !x.preferred) {
                    if (bTex || urgentB || (clear && (bFeeds || b.preferred) && x.priority <= 29999))
                        continue;
                    if (!clear) {
                        replace = true;
                    } else if (level == 0) {
                        replace = wins(x, bPriority, bEarliest) || best >= i;
                    } else {
                        delta = registerDelta(i, false);
                        if (level == 1) {
                            replace =
                                delta < bestDelta || (delta == bestDelta && wins(x, bPriority, bEarliest));
                        } else {
                            const LONG succ = successorDelta(i);
                            replace = delta < bestDelta || (delta == bestDelta && succ < bestSucc);
                        }
                    }
                } else {
                    if (bTex || urgentB || (clear && bFeeds && x.priority <= 29999))
                        continue;
                    replace = !(clear && b.preferred) || wins(x, bPriority, bEarliest);
                }
            }
            if (!replace)
                continue;
            best = i;
            bPriority = x.priority;
            bEarliest = x.earliest;
            bestDelta = level == 0 ? 0 : registerDelta(i, false);
            bestSucc = level >= 2 ? successorDelta(i) : 0;
            clear = true;
            if (feeds && x.texConsumer >= 0 && static_cast<ULONG>(x.texConsumer) < st->nodeCount) {
                const EuInstr *c = st->nodes[x.texConsumer].instr;
                if (c != nullptr && !(c->flags & (SC_SCHED_TEX_OVERWRITE | SC_SCHED_GROUP_OVERWRITE)) &&
                    c->level > 0 && heldBelowB(static_cast<ULONG>(c->level)))
                    clear = false;
            }
        }
        if (best < 0) {
            // Nothing may issue although everything is due: the first node
            // that waits for a fetch gives up its wait; the cycle stays empty.
            if (allDue)
                for (ULONG k = 0; k < candCount; ++k)
                    if (st->nodes[cands[k]].instr->flags & SC_SCHED_FEEDS_FETCH) {
                        dropFeedsFetch(cands[k], true);
                        break;
                    }
            return -1;
        }
        if (level >= 3 && st->nodes[best].earliest > cycle)
            return -1;
        return best;
    }

    HRESULT emptyCycle()
    {
        if (tail != nullptr && scIsNop(tail) && !(tail->flags & SC_SCHED_NOP_CONT) && !familyNop) {
            ++tail->src[0].reg;
            return S_OK;
        }
        EuInstr *nop = scMakeNop(ctx, 0, function, static_cast<LONG>(block - f->blocks));
        if (nop == nullptr)
            return E_OUTOFMEMORY;
        append(nop);
        familyNop = afterFamily;
        if (afterFamily)
            nop->flags |= SC_SCHED_NOP_CONT;
        return S_OK;
    }

    HRESULT issue(LONG c)
    {
        ScSchedNode &node = st->nodes[c];
        EuInstr *in = node.instr;
        const bool tex = scIsTextureClass(in);
        cycle += 1;
        if (!tex && in->opcode != SC_OP_ADDR_STORE)
            cycle += in->runCount & 3;
        // Level counters.
        if (scIssueSlot(in) == 0) {
            ULONG *ops = (in->flags & SC_SCHED_TEX_OVERWRITE) ? st->levelOpsB : st->levelOpsA;
            const ULONG lv = static_cast<ULONG>(in->level);
            const ULONG at = tex ? (lv > 0 ? lv - 1 : 0) : lv;
            const bool skip = !tex && sw->countMode == 3 && (in->flags & SC_SCHED_FEEDS_FETCH) && lv > 0 &&
                              !(in->flags & SC_SCHED_TEX_OVERWRITE);
            if (!skip)
                countDown(ops, at);
        }
        // Groups.
        const EuInstr *following =
            static_cast<ULONG>(c) + 1 < st->nodeCount ? st->nodes[c + 1].instr : nullptr;
        if (st->groupPending == 0) {
            if (schedIsGroupHead(in)) {
                st->groupPending = in->chainCount;
                st->groupCursor = const_cast<EuInstr *>(following);
            }
        } else if (in == st->groupCursor) {
            --st->groupPending;
            st->groupCursor = st->groupPending > 0 ? const_cast<EuInstr *>(following) : nullptr;
        }
        sw->liveCount += registerDelta(c, true);
        append(in);
        node.instr = nullptr;
        familyNop = false;
        afterFamily = isFamily(in) && (ctx->options->chipFeatures & kChipFamilyBits) != 0;
        if (HRESULT hr = reload.trackSetter(in); hr != S_OK)
            return hr;
        // A fetch outside a group is followed by its padding.
        if ((tex || in->opcode == SC_OP_ADDR_STORE) && st->groupPending == 0 && scIssueSlot(in) == 0) {
            EuInstr *nop = scMakeNop(ctx, 5, in->function, in->block);
            if (nop == nullptr)
                return E_OUTOFMEMORY;
            nop->flags |= SC_SCHED_NOP_CONT;
            append(nop);
            in->flags2 |= SC_SCHED_F2_FETCH_PADDED;
        }
        // Under count mode 3 the first producer that feeds a watched fetch
        // makes that fetch the watch node until it issues.
        bool newWatch = false;
        if (sw->countMode == 3) {
            if (st->watchNode == c) {
                st->watchNode = -1;
            } else if ((in->flags & SC_SCHED_FEEDS_FETCH) && st->watchNode < 0 && node.texConsumer >= 0 &&
                       static_cast<ULONG>(node.texConsumer) < st->nodeCount) {
                const EuInstr *consumer = st->nodes[node.texConsumer].instr;
                if (consumer != nullptr && (consumer->flags2 & SC_SCHED_F2_WATCHED)) {
                    st->watchNode = node.texConsumer;
                    newWatch = true;
                }
            }
        }
        // Release the successors.
        scReadyListRemove(st, c);
        for (const ScSchedEdge *e = node.succs; e != nullptr; e = e->next) {
            ScSchedNode &s = st->nodes[e->succ];
            if (--s.predsLeft == 0) {
                if (st->readyCount == st->readyCapacity &&
                    schedGrow(ctx, &st->ready, &st->readyCapacity, kSchedReadyStep) != S_OK)
                    return E_OUTOFMEMORY;
                st->ready[st->readyCount++] = e->succ;
            }
            ULONG due = cycle + e->latency;
            if (node.earliest > due)
                due = node.earliest;
            if (due > s.earliest)
                s.earliest = due;
        }
        if (newWatch)
            boostWatch();
        return S_OK;
    }

    // The watch node's priority grows by the boost, and every node after it
    // in the topological order that has not issued takes its priority from
    // its successors again, so that the boost reaches its producers.
    void boostWatch()
    {
        ULONG pos = 0;
        while (pos < st->orderCount && st->topo[pos] != st->watchNode)
            ++pos;
        if (pos == st->orderCount)
            return;
        st->nodes[st->watchNode].priority += SC_SCHED_WATCH_BOOST;
        for (ULONG k = pos + 1; k < st->orderCount; ++k) {
            ScSchedNode &n = st->nodes[st->topo[k]];
            if (n.instr == nullptr)
                continue;
            ULONG p = 0;
            for (const ScSchedEdge *e = n.succs; e != nullptr; e = e->next)
                if (st->nodes[e->succ].priority + SC_SCHED_LATENCY > p)
                    p = st->nodes[e->succ].priority + SC_SCHED_LATENCY;
            if (n.instr->opcode & EU_OP_TEXTURE_UNIT)
                p += 300;
            n.priority = p;
        }
    }

    HRESULT run()
    {
        ULONG emptyRun = 0;
        while (st->readyCount > 0) {
            st->availCount = 0;
            sw->activePreferred = 0;
            bool deferred = false, fetchDue = false, allDue = true;
            for (ULONG k = 0; k < st->readyCount; ++k) {
                const LONG r = st->ready[k];
                ScSchedNode &x = st->nodes[r];
                const EuInstr *in = x.instr;
                if (x.preferred && ((in->flags & SC_SCHED_TEX_OVERWRITE) ||
                                    ((in->flags & SC_SCHED_GROUP) && (in->flags & SC_SCHED_GROUP_OVERWRITE))))
                    x.preferred = 0;
                sw->activePreferred |= x.preferred;
                const bool fetchLike =
                    (scIsTextureClass(in) && st->groupPending == 0 && scIssueSlot(in) == 0) ||
                    x.priority > 29999 ||
                    ((in->flags & SC_SCHED_FEEDS_FETCH) && st->watchNode >= 0 &&
                     x.texConsumer == st->watchNode);
                if (cycle < x.earliest) {
                    if (st->groupPending > 0 && in == st->groupCursor) {
                        x.earliest = cycle;
                    } else {
                        allDue = false;
                        deferred = deferred || fetchLike;
                        continue;
                    }
                }
                if (st->availCount == st->availCapacity &&
                    schedGrow(ctx, &st->avail, &st->availCapacity, kSchedAvailStep) != S_OK)
                    return E_OUTOFMEMORY;
                st->avail[st->availCount++] = r;
                fetchDue = fetchDue || fetchLike;
            }
            LONG chosen = -1;
            if (sw->countMode == 3 && !fetchDue && deferred && st->groupPending == 0) {
                sw->stalled = 1;
            } else {
                sw->stalled = 0;
                if (!afterFamily)
                    chosen = selectCandidate(allDue);
            }
            // Progress: when nothing may issue although every ready node is
            // due, longer than any latency can explain, the first ready node
            // in list order (the borrowed one only when it is alone) issues.
            if (chosen < 0 && allDue && emptyRun > st->largestLatency + 1) {
                chosen = st->ready[0];
                for (ULONG k = 0; k < st->readyCount; ++k)
                    if (scIssueSlot(st->nodes[st->ready[k]].instr) == 0) {
                        chosen = st->ready[k];
                        break;
                    }
            }
            HRESULT hr;
            if (chosen < 0) {
                cycle += 1;
                afterFamily = false;
                ++emptyRun;
                hr = emptyCycle();
            } else {
                emptyRun = 0;
                hr = issue(chosen);
            }
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }
};

// Schedules one block; with retargets, branches to its old first
// instruction are fixed in the function's final walk, else at once.
HRESULT listScheduleBlock(ScBlock *block, ScSchedState *st, ULONG function, ScSchedWork *sw,
                          SchedRetargets *retargets)
{
    ScContext *ctx = st->context;
    if (st->nodeCount == 0 || block->firstEu == nullptr || block->firstEu == block->lastEu)
        return S_OK;
    ScFunction *f = scFunctionAt(ctx, function);
    for (ULONG i = 0; i < st->nodeCount; ++i)
        st->nodes[i].earliest = 0;
    Scheduler s{ctx, st, sw, f, block, static_cast<LONG>(function)};
    st->watchNode = -1;
    if (st->nodeCount > ctx->maxBlockNodes)
        ctx->maxBlockNodes = st->nodeCount;
    s.computePriorities();
    if (s.computeLevelWindows() != S_OK)
        return E_OUTOFMEMORY;
    s.propagatePairStates();
    s.refreshFirst();
    if (s.seedLiveCounts(function) != S_OK)
        return E_OUTOFMEMORY;

    EuInstr *oldFirst = block->firstEu, *oldLast = block->lastEu;
    EuInstr *before = oldFirst->prev, *after = oldLast->next;
    HRESULT hr = s.run();
    if (hr != S_OK) {
        // The unissued instructions follow in their old order, so the lists
        // stay whole for the unwinding.
        for (ULONG i = 0; i < st->nodeCount; ++i)
            if (EuInstr *in = st->nodes[i].instr) {
                s.append(in);
                st->nodes[i].instr = nullptr;
            }
    }
    if (retargets != nullptr) {
        schedLinkBlock(f, block, oldLast, s.head, s.tail, before, after);
        retargets->move(block, oldFirst, s.head);
    } else {
        schedRelinkBlock(ctx, f, block, oldFirst, oldLast, s.head, s.tail, before, after);
    }
    return hr;
}

} // namespace

HRESULT scListSchedule(ScBlock *block, ScSchedState *st, ULONG function, ScSchedWork *sw)
{
    return listScheduleBlock(block, st, function, sw, nullptr);
}

HRESULT scReloadAddressSetters(ScContext *ctx, EuInstr **first, EuInstr **last)
{
    if (*first == nullptr || *last == nullptr)
        return S_OK;
    SetterReload reload{ctx, first, last};
    // The walk goes on from each instruction's successor as it stands after
    // the reload, which only inserts and moves instructions before it.
    const EuInstr *end = *last;
    for (EuInstr *c = *first; c != nullptr;) {
        EuInstr *next = c == end ? nullptr : c->next;
        if (HRESULT hr = reload.trackSetter(c); hr != S_OK)
            return hr;
        c = next;
    }
    return S_OK;
}

HRESULT scSeedLiveCounts(ScSchedState *st, ScSchedWork *sw, ULONG function, ScBlock *block)
{
    Scheduler s{st->context, st, sw, scFunctionAt(st->context, function), block, static_cast<LONG>(function)};
    return s.seedLiveCounts(function);
}

LONG scRegisterDelta(ScSchedState *st, ScSchedWork *sw, ULONG function, ScBlock *block, LONG node, LONG step)
{
    Scheduler s{st->context, st, sw, scFunctionAt(st->context, function), block, static_cast<LONG>(function)};
    return s.registerDelta(node, step < 0);
}

void scRegisterUndo(ScSchedState *st, LONG node)
{
    if (st->readStart == nullptr || node < 0 || static_cast<ULONG>(node) >= st->nodeCount)
        return;
    for (ULONG g = st->readStart[node]; g < st->readStart[node + 1]; ++g)
        for (ULONG k = st->readGroups[g]; k < st->readGroups[g + 1]; ++k) {
            LONG &left = st->liveDefs[st->readDefs[k]].left;
            if (static_cast<ULONG>(left) != kLiveOut)
                ++left;
        }
}

HRESULT scPadLoopEnds(ScContext *ctx, ULONG function)
{
    ScFunction *f = scFunctionAt(ctx, function);
    HRESULT hr = S_OK;
    // The end of a block that branches back to a kept head.
    for (ULONG k = 2; k < f->blockCapacity && (f->blocks[k].flags & SC_BLOCK_VALID); ++k) {
        const ScBlock &end = f->blocks[k];
        const EuInstr *last = end.lastEu;
        if ((end.flags & SC_BLOCK_REMOVED) || last == nullptr || EU_OP_LOW(last->opcode) != 0x1F90 ||
            !(last->flags2 & SC_SCHED_F2_LOOP_BRANCH))
            continue;
        const ScBlock *head = scValidBlock(f, last->targetBlock);
        if (head == nullptr || !(head->flags & SC_BLOCK_KEPT_JUMP_TARGET))
            continue;
        hr = scPadLoopLatency(ctx, function, static_cast<LONG>(k), last->targetBlock);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT scScheduleFunction(ScContext *ctx, ULONG function)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || f->blocks == nullptr || ctx->work == nullptr)
        return S_OK;
    ScWork *w = ctx->work;
    SchedSession session(ctx, f);
    HRESULT hr = session.open();
    if (hr != S_OK)
        return hr;
    ScSchedState &st = session.st;
    ScSchedWork &sw = session.sw;
    SchedRetargets &retargets = *session.retargets;
    if (w->workFlags & SC_WF_NO_RUN_MERGE) {
        ULONG used = 0;
        for (ULONG slot = 0; scNextUsedIoSlot(&ctx->inputs, &slot); ++slot)
            ++used;
        sw.pressureMode = used <= 2 ? 2 : used <= 7 ? 0 : 1;
        sw.countMode = 3;
    }
    schedTakeLateSwitches(&sw, w);

    ScBlock *prevBorrower = nullptr;
    for (ULONG bi = 2; bi < f->blockCapacity && hr == S_OK; ++bi) {
        ScBlock &b = f->blocks[bi];
        if (!(b.flags & SC_BLOCK_VALID))
            break;
        if (b.flags & SC_BLOCK_REMOVED)
            continue;
        schedNumberBlock(ctx, &b);
        // A fall-through block borrows the next block's first instruction.
        ScBlock *next = schedNextFilledBlock(f, bi);
        EuInstr *borrowed = nullptr;
        EuInstr *ownLast = b.lastEu;
        if (b.kind == SC_FLOW_NONE && next != nullptr && b.firstEu != nullptr &&
            ownLast->next == next->firstEu) {
            borrowed = next->firstEu;
            borrowed->flags = (borrowed->flags & ~SC_SCHED_SLOT_MASK) | (1u << SC_SCHED_SLOT_SHIFT);
            b.lastEu = borrowed;
        }
        hr = scBuildDependenceGraph(&b, function, &st, &sw);
        if (hr == S_OK && prevBorrower != nullptr)
            hr = scPadJoinLatency(ctx, prevBorrower, &st);
        if (hr == S_OK && b.firstEu != nullptr)
            hr = listScheduleBlock(&b, &st, function, &sw, &retargets);
        if (borrowed != nullptr) {
            st.groupPending = 0;
            borrowed->flags &= ~SC_SCHED_SLOT_MASK;
            if (b.lastEu == borrowed)
                b.lastEu = borrowed->prev;
        }
        st.groupPending = 0;
        st.groupCursor = nullptr;
        scSchedFreeLevels(&st);
        prevBorrower = borrowed != nullptr ? &b : nullptr;
    }
    retargets.finish();
    if (hr != S_OK)
        return hr;
    return scPadLoopEnds(ctx, function);
}
