// Live-range splitting of temporaries during selection: a node that cannot
// take a colour because of its operand conflicts is split before one of its
// uses. A copy of the web's register into a fresh register is placed in
// front of that use, and the reads from there to the end of the block (or
// the web's next definition) read the copy. The copy's web enters the
// def-use tables with those reads, and its node enters the graph with the
// split node's interference edges and the reads' operand conflicts, which
// the split node gives up where no read of its own still has them.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/dataflow/dataflow.h"

#include <algorithm>

namespace
{

// An instruction whose reads of w can be moved to a copy: a plain read of
// the register (no component run, no instruction group).
bool splittableReader(const EuInstr *in, ULONG w)
{
    if (!scIsRealInstr(in) || in->runCount != 0 || (in->flags & EU_F_CHAIN_HEAD))
        return false;
    for (ULONG s = 0; s < 3; ++s)
        if (scOperandPresent(in, s) && in->src[s].kind == EU_KIND_GENERAL && in->src[s].reg == w)
            return true;
    return false;
}

// Whether the instruction reads an input other than w through a definition
// already coloured, or through none.
bool readsColouredInput(ScContext *ctx, const ScAllocGraph *g, const EuInstr *in, ULONG w)
{
    for (ULONG s = 0; s < 3; ++s) {
        const EuSource &src = in->src[s];
        if (!scOperandPresent(in, s) || src.kind != EU_KIND_GENERAL || src.reg == w ||
            !scIsInputRegister(src.reg))
            continue;
        const LONG m = scNodeOfOperand(ctx, in, static_cast<LONG>(s), 0, src.reg);
        if (m < 0 || (static_cast<ULONG>(m) < g->nodeCount && scNodeColored(g, static_cast<ULONG>(m))))
            return true;
    }
    return false;
}

// A second or third source, and the first two general sources not the same
// register read twice.
bool readsTwoValues(const EuInstr *in)
{
    if (!scOperandPresent(in, 1) && !scOperandPresent(in, 2))
        return false;
    const EuSource &a = in->src[0], &b = in->src[1];
    return !(scOperandPresent(in, 0) && scOperandPresent(in, 1) && a.kind == EU_KIND_GENERAL &&
             b.kind == EU_KIND_GENERAL && a.reg == b.reg);
}

// Components the coloured webs of the instruction's other sources hold.
ULONG otherComponents(ScContext *ctx, const ScAllocGraph *g, const EuInstr *in, ULONG w)
{
    ULONG comps = 0;
    for (ULONG s = 0; s < 3; ++s) {
        const EuSource &src = in->src[s];
        if (!scOperandPresent(in, s) || src.kind != EU_KIND_GENERAL || src.reg == w)
            continue;
        const LONG m = scNodeOfOperand(ctx, in, static_cast<LONG>(s), 0, src.reg);
        if (m >= 0 && static_cast<ULONG>(m) < g->nodeCount && scNodeColored(g, static_cast<ULONG>(m)) &&
            g->nodes[m].color >= 0)
            comps |= 1u << (g->nodes[m].color & 3);
    }
    return comps;
}

} // namespace

namespace
{

bool hasSecondSource(const EuInstr *in)
{
    return scOperandPresent(in, 1) || scOperandPresent(in, 2);
}

// The allocator word that holds an instruction's place in the lists while
// splits are chosen.
constexpr ULONG kOrdinalWord = 0;
// Places are this far apart, so that copies placed in front of a read take
// places between it and the instruction before.
constexpr LONG kPlaceStep = 256;

// The table of named places emptied (the places it holds are no more).
void forgetNamed(ScSplitCopies *copies)
{
    for (ULONG i = 0; i < copies->namedCapacity; ++i)
        copies->named[i].function = -1;
    copies->namedCount = 0;
}

// Numbers every instruction in the order of the instruction lists (the main
// program first), so that a web's reads are compared without a walk.
void numberInstructions(ScContext *ctx, ScSplitCopies *copies)
{
    LONG next = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr && guard-- != 0; in = in->next) {
            in->allocWords[kOrdinalWord] = next;
            next = next <= 0x7FFFFFFF - kPlaceStep ? next + kPlaceStep : next;
        }
    }
    if (copies != nullptr)
        forgetNamed(copies);
}

} // namespace

ULONG scReadComponents(const EuInstr *in, ULONG reg)
{
    ULONG comps = 0;
    for (ULONG s = 0; s < 3; ++s)
        if (scOperandPresent(in, s) && in->src[s].kind == EU_KIND_GENERAL && in->src[s].reg == reg)
            comps |= scOperandComponentMask(s, in);
    return comps;
}

LONG scFindSplitUse(ScContext *ctx, const ScAllocGraph *g, ULONG web, ULONG *comps)
{
    if (comps != nullptr)
        *comps = 15;
    const ScWeb *wb = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(web));
    const ScDef *first = wb != nullptr ? scDefIn(scGeneralDefUse(ctx), wb->firstDef) : nullptr;
    if (first == nullptr)
        return -1;
    if (g->copies == nullptr || !g->copies->numbered) {
        numberInstructions(ctx, g->copies);
        if (g->copies != nullptr)
            g->copies->numbered = 1;
    }
    const ULONG w = first->reg;
    // The web's own list holds its reads in no useful order: they are ranked
    // by their places in the instruction lists.
    LONG coloured = -1, firstUse = -1, twoValues = -1, lastSecond = -1;
    auto place = [&](LONG u) { return scUseIn(scGeneralDefUse(ctx), u)->instr->allocWords[kOrdinalWord]; };
    auto earliest = [&](LONG &best, LONG u) {
        if (best < 0 || place(u) < place(best))
            best = u;
    };
    ULONG steps = scGeneralDefUse(ctx)->useCount + 1;
    for (LONG u = wb->firstUse; scUseIn(scGeneralDefUse(ctx), u) != nullptr && steps-- != 0;
         u = scUseIn(scGeneralDefUse(ctx), u)->nextOfWeb) {
        const EuInstr *in = scUseIn(scGeneralDefUse(ctx), u)->instr;
        // A use at a split copy would only copy the copy again.
        if (scUseIn(scGeneralDefUse(ctx), u)->slot > 2 || !splittableReader(in, w) ||
            (g->copies != nullptr && scIsSplitCopy(g->copies, in)))
            continue;
        if ((coloured < 0 || place(u) < place(coloured)) && readsColouredInput(ctx, g, in, w))
            coloured = u;
        earliest(firstUse, u);
        if (readsTwoValues(in))
            earliest(twoValues, u);
        if (hasSecondSource(in) && (lastSecond < 0 || place(u) > place(lastSecond)))
            lastSecond = u;
    }
    const LONG chosen = coloured >= 0     ? coloured
                        : twoValues >= 0  ? twoValues
                        : lastSecond >= 0 ? lastSecond
                                          : firstUse;
    // Whole-register code copies only the components the chosen use reads.
    if (comps != nullptr && chosen >= 0 && scIsGeometry(ctx))
        *comps = scReadComponents(scUseIn(scGeneralDefUse(ctx), chosen)->instr, w);
    return chosen;
}

namespace
{

// Room for one more entry of a work list (E_OUTOFMEMORY).
template <typename T> HRESULT reserve(ScContext *ctx, T **list, ULONG *capacity, ULONG count)
{
    if (count < *capacity)
        return S_OK;
    void *mem = *list;
    if (scGrowArray(sizeof(T), *capacity < 16 ? 16 : *capacity, ctx, &mem, capacity) != S_OK)
        return E_OUTOFMEMORY;
    *list = static_cast<T *>(mem);
    return S_OK;
}

// A use record of an operand moved to the copy's register.
bool movedUse(const ScUse &u, ULONG reg)
{
    if (!scIsRealInstr(u.instr) || u.slot > 2)
        return false;
    const EuSource &src = u.instr->src[u.slot];
    return src.kind == EU_KIND_GENERAL && src.reg == reg;
}

// Drops the moved operands' records from the lists of the old web and of
// each of its definitions.
void unlinkMovedUses(ScContext *ctx, ScWeb *web, ULONG reg)
{
    ScDefUseSet *s = scGeneralDefUse(ctx);
    ScUse *uses = static_cast<ScUse *>(s->uses.storage);
    auto valid = [&](LONG u) { return u >= 0 && static_cast<ULONG>(u) < s->useCount; };
    ULONG steps = s->useCount + 1;
    for (LONG *at = &web->firstUse; valid(*at) && steps-- != 0;)
        if (movedUse(uses[*at], reg))
            *at = uses[*at].nextOfWeb;
        else
            at = &uses[*at].nextOfWeb;
    scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *cd) {
        ScDef *d = const_cast<ScDef *>(cd);
        LONG last = -1;
        ULONG left = s->useCount + 1;
        for (LONG *at = &d->firstUse; valid(*at) && left-- != 0;)
            if (movedUse(uses[*at], reg)) {
                *at = uses[*at].nextOfDef;
            } else {
                last = *at;
                at = &uses[*at].nextOfDef;
            }
        d->lastUse = last;
    });
}

// One use record of the copy's definition for each moved operand, cached as
// the operand's read.
HRESULT linkMovedUses(ScContext *ctx, LONG web, const ScSplitMove *moves, ULONG count)
{
    const LONG def = scWebIn(scGeneralDefUse(ctx), web)->firstDef;
    for (ULONG i = 0; i < count; ++i) {
        ScUse *u = scNewUseSlot(ctx);
        if (u == nullptr)
            return E_OUTOFMEMORY;
        u->instr = moves[i].instr;
        u->slot = static_cast<UCHAR>(moves[i].slot);
        u->comp = 0;
        const LONG index = static_cast<LONG>(scGeneralDefUse(ctx)->useCount);
        if (scNewUseRecord(ctx) != S_OK)
            return E_OUTOFMEMORY;
        scAppendUse(ctx, def, index);
        scPushWebUse(ctx, web, index);
        EuSource &src = moves[i].instr->src[moves[i].slot];
        for (ULONG c = 0; c < 4; ++c)
            src.defLink[c] = src.useLink[c] = -1;
        src.defLink[0] = def;
        src.useLink[0] = index;
    }
    return S_OK;
}

bool sortedHas(const ULONG *list, ULONG count, ULONG x)
{
    ULONG lo = 0, hi = count;
    while (lo < hi) {
        const ULONG mid = lo + (hi - lo) / 2;
        if (list[mid] < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && list[lo] == x;
}

// Sorts the list ascending and drops repeats; the new count.
ULONG sortUnique(ULONG *list, ULONG count)
{
    std::sort(list, list + count);
    return static_cast<ULONG>(std::unique(list, list + count) - list);
}

// The split node's conflicts with the nodes its moved reads met: taken out,
// then entered again where a read the node keeps still meets them (every
// source of the class at every step of its run, and a special move's
// destination).
HRESULT keepSupportedConflicts(ScContext *ctx, ScAllocGraph *g, ULONG node, const ULONG *others, ULONG count)
{
    for (ULONG i = 0; i < count; ++i)
        scRemoveConflict(g, node, others[i]);
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[node].web));
    HRESULT hr = S_OK;
    // A web's definitions name one register: only reads of a candidate's
    // register are looked up.
    auto candidate = [&](ULONG reg) {
        for (ULONG i = 0; i < count; ++i)
            if (g->nodes[others[i]].reg == reg)
                return true;
        return false;
    };
    auto meet = [&](LONG m) {
        if (hr == S_OK && m >= 0 && static_cast<ULONG>(m) != node &&
            sortedHas(others, count, static_cast<ULONG>(m)))
            hr = scAddConflict(ctx, g, node, static_cast<ULONG>(m));
    };
    scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
        const EuInstr *in = u->instr;
        if (!scIsRealInstr(in))
            return;
        for (ULONG s = 0; s < 3; ++s) {
            const EuSource &src = in->src[s];
            if (!scOperandPresent(in, s) || src.kind != EU_KIND_GENERAL)
                continue;
            for (ULONG c = 0; c <= in->runCount && c < 4; ++c) {
                const ULONG reg = (src.reg & ~3u) | ((src.reg + c) & 3);
                if (candidate(reg))
                    meet(scNodeOfOperand(ctx, in, static_cast<LONG>(s), c, reg));
            }
        }
        if (euIsSpecialMoveOp(in->opcode) && in->dst.kind == EU_KIND_GENERAL && candidate(in->dst.reg))
            meet(scNodeOfOperand(ctx, in, -1, 0, in->dst.reg));
    });
    return hr;
}

// Whether a node's web reaches the end of the block (a definition in the
// block's live-out set). Split copies never do: they live inside their block.
bool liveOut(ScContext *ctx, const ScAllocGraph *g, const ScDfBlock *rec, ULONG m)
{
    if (g->nodes[m].state & SC_NODE_SPLIT_COPY)
        return false;
    bool live = false;
    scEachDefOfWeb(
        ctx, scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[m].web)), [&](LONG d, const ScDef *) {
            live = live || (static_cast<ULONG>(d) < g->liveDefs && scSetHas(rec->c, static_cast<ULONG>(d)));
        });
    return live;
}

// Stands in the named table for the output registers an EMIT or EMITCUT
// reads without naming them.
constexpr ULONG kEmitReads = ~1u;

// Calls f(reg) for every register component an instruction names (its
// destination's and its general sources', at every step of its run); an
// emit names kEmitReads.
template <typename F> bool eachNamed(const EuInstr *in, F f)
{
    if ((in->opcode == EU_EMIT || in->opcode == EU_EMITCUT) && !f(kEmitReads))
        return false;
    for (ULONG c = 0; c <= in->runCount && c < 4; ++c) {
        if (in->dst.kind == EU_KIND_GENERAL && !f((in->dst.reg & ~3u) | ((in->dst.reg + c) & 3)))
            return false;
        for (ULONG s = 0; s < 3; ++s)
            if (scOperandPresent(in, s) && in->src[s].kind == EU_KIND_GENERAL &&
                !f((in->src[s].reg & ~3u) | ((in->src[s].reg + c) & 3)))
                return false;
    }
    return true;
}

ULONG namedHash(LONG function, LONG block, ULONG reg)
{
    ULONG h = reg * 0x9E3779B1u ^ static_cast<ULONG>(block) * 0x85EBCA77u ^ static_cast<ULONG>(function) * 0xC2B2AE3Du;
    return h ^ (h >> 15);
}

// The slot of (function, block, reg): its entry, or the empty slot it would take.
ScNamedPlace *namedSlot(ScSplitCopies *copies, LONG function, LONG block, ULONG reg)
{
    const ULONG mask = copies->namedCapacity - 1;
    for (ULONG i = namedHash(function, block, reg) & mask;; i = (i + 1) & mask) {
        ScNamedPlace &e = copies->named[i];
        if (e.function < 0 || (e.function == function && e.block == block && e.reg == reg))
            return &e;
    }
}

// The last place reg is named at in the block, or -1 - 0x7FFFFFFF when it is not.
LONG namedPlace(ScSplitCopies *copies, LONG function, LONG block, ULONG reg)
{
    if (copies->namedCapacity == 0)
        return -1 - 0x7FFFFFFF;
    const ScNamedPlace *e = namedSlot(copies, function, block, reg);
    return e->function >= 0 ? e->place : -1 - 0x7FFFFFFF;
}

// Records a place of reg in the block: the later of it and the one known,
// or, with exact, this one.
HRESULT noteNamed(ScContext *ctx, ScSplitCopies *copies, LONG function, LONG block, ULONG reg, LONG place,
                  bool exact = false)
{
    if (2 * (copies->namedCount + 1) > copies->namedCapacity) {
        const ULONG old = copies->namedCapacity;
        ScNamedPlace *was = copies->named;
        const ULONG want = old != 0 ? 2 * old : 256;
        if (want > 0x1000000u)
            return E_OUTOFMEMORY;
        void *mem = nullptr;
        if (scAlloc(&mem, want * sizeof(ScNamedPlace), ctx) != S_OK)
            return E_OUTOFMEMORY;
        copies->named = static_cast<ScNamedPlace *>(mem);
        copies->namedCapacity = want;
        forgetNamed(copies);
        for (ULONG i = 0; i < old; ++i)
            if (was[i].function >= 0) {
                *namedSlot(copies, was[i].function, was[i].block, was[i].reg) = was[i];
                ++copies->namedCount;
            }
        void *gone = was;
        scFree(&gone, ctx->options);
    }
    ScNamedPlace *e = namedSlot(copies, function, block, reg);
    if (e->function < 0) {
        *e = ScNamedPlace{function, block, reg, place};
        ++copies->namedCount;
    } else if (exact || place > e->place) {
        e->place = place;
    }
    return S_OK;
}

// Whether the table holds the copy's block; enters it (every register its
// instructions name, at its last place) when enter is set.
HRESULT namedBlock(ScContext *ctx, ScSplitCopies *copies, const EuInstr *at, bool enter, bool *known)
{
    const LONG fn = at->function, blk = at->block;
    *known = copies->namedCapacity != 0 && namedSlot(copies, fn, blk, ~0u)->function >= 0;
    if (*known || !enter)
        return S_OK;
    if (noteNamed(ctx, copies, fn, blk, ~0u, 0) != S_OK)
        return E_OUTOFMEMORY;
    const EuInstr *first = at;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    while (first->prev != nullptr && first->prev->block == blk && first->prev->function == fn && guard-- != 0)
        first = first->prev;
    guard = scPoolUsed(&ctx->euPool) + 1;
    HRESULT hr = S_OK;
    for (const EuInstr *in = first; hr == S_OK && in != nullptr && in->block == blk && guard-- != 0; in = in->next)
        eachNamed(in, [&](ULONG reg) {
            hr = noteNamed(ctx, copies, fn, blk, reg, in->allocWords[kOrdinalWord]);
            return hr == S_OK;
        });
    *known = true;
    return hr;
}

// Records what an instruction of an entered block names, at its place.
HRESULT noteInstr(ScContext *ctx, ScSplitCopies *copies, const EuInstr *in)
{
    HRESULT hr = S_OK;
    eachNamed(in, [&](ULONG reg) {
        hr = noteNamed(ctx, copies, in->function, in->block, reg, in->allocWords[kOrdinalWord]);
        return hr == S_OK;
    });
    return hr;
}

// Places for a copy and its no-op in front of user, between it and the
// instruction before; all instructions are numbered again when there is no
// room left.
void placeInserted(ScContext *ctx, ScSplitCopies *copies, EuInstr *copy, EuInstr *nop, const EuInstr *user)
{
    const LONG hi = user->allocWords[kOrdinalWord];
    const LONG lo = copy->prev != nullptr ? copy->prev->allocWords[kOrdinalWord] : hi - kPlaceStep;
    if (static_cast<LONGLONG>(hi) - lo < 3) {
        numberInstructions(ctx, copies);
        return;
    }
    const LONG gap = hi - lo;
    copy->allocWords[kOrdinalWord] = lo + gap / 3;
    nop->allocWords[kOrdinalWord] = lo + 2 * (gap / 3);
}

ULONG *g_walkChecked = nullptr;
ULONG *g_walkDiffered = nullptr;

// The walk the table stands for: whether the copy's block names reg from
// the copy on (an output also where an emit reads it).
bool namedFromCopy(ScContext *ctx, const EuInstr *copy, ULONG reg)
{
    const bool output = scIsOutputRegister(reg);
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (const EuInstr *in = copy; in != nullptr && in->block == copy->block && guard-- != 0; in = in->next)
        if (!eachNamed(in, [&](ULONG r) { return r != reg && !(output && r == kEmitReads); }))
            return true;
    return false;
}

// The copy node's interference: the split node's neighbours that can be
// live where the copy is, from the copy to the end of its block: those
// whose register the block names from the copy on (outputs also where an
// emit from the copy on reads them), and those live out of it. Without the
// block's live-out set every neighbour is taken.
HRESULT copyInterference(ScContext *ctx, ScAllocGraph *g, ULONG node, ULONG n, EuInstr *copy)
{
    ScSplitCopies *copies = g->copies;
    const ScDfBlock *rec = scDfRecordOf(scFunctionAt(ctx, static_cast<ULONG>(copy->function)), copy->block);
    const bool filter = rec != nullptr && rec->c != nullptr && g->liveDefs != 0;
    bool known = false;
    if (filter && namedBlock(ctx, copies, copy, true, &known) != S_OK)
        return E_OUTOFMEMORY;
    const LONG from = copy->allocWords[kOrdinalWord];
    bool differed = false;
    HRESULT hr = S_OK;
    scBeginEdgeBatch(g, n);
    scEachNeighbour(g, node, false, [&](ULONG m) {
        const ULONG reg = g->nodes[m].reg;
        const bool named = filter && (namedPlace(copies, copy->function, copy->block, reg) >= from ||
                                      (scIsOutputRegister(reg) &&
                                       namedPlace(copies, copy->function, copy->block, kEmitReads) >= from));
        if (filter && g_walkChecked != nullptr)
            differed = differed || named != namedFromCopy(ctx, copy, reg);
        if (hr == S_OK && (!filter || named || liveOut(ctx, g, rec, m)))
            hr = scAddBatchInterference(ctx, g, m);
    });
    scEndEdgeBatch(g);
    if (filter && g_walkChecked != nullptr) {
        ++*g_walkChecked;
        *g_walkDiffered += differed ? 1 : 0;
    }
    return hr;
}

// After reads moved to the copy's register: the table knows them there, and
// knows the last place the old register is still named (at the copy itself
// at the earliest).
HRESULT noteMoves(ScContext *ctx, ScSplitCopies *copies, const EuInstr *copy, ULONG w, ULONG moves)
{
    const EuInstr *last = nullptr;
    for (ULONG i = 0; i < moves; ++i) {
        const EuInstr *in = copies->moves[i].instr;
        if (noteInstr(ctx, copies, in) != S_OK)
            return E_OUTOFMEMORY;
        if (last == nullptr || in->allocWords[kOrdinalWord] > last->allocWords[kOrdinalWord])
            last = in;
    }
    if (last == nullptr || namedPlace(copies, copy->function, copy->block, w) > last->allocWords[kOrdinalWord])
        return S_OK;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (const EuInstr *in = last; in != nullptr && guard-- != 0; in = in->prev)
        if (!eachNamed(in, [&](ULONG r) { return r != w; }) || in == copy)
            return noteNamed(ctx, copies, copy->function, copy->block, w, in->allocWords[kOrdinalWord], true);
    return S_OK;
}

} // namespace

HRESULT scSplitWeb(ScContext *ctx, ScAllocGraph *g, ULONG node, ULONG *copyNode)
{
    ScSplitCopies *copies = g->copies;
    if (node >= g->nodeCount || g->nodeCount >= g->capacity || copies == nullptr)
        return E_NOTIMPL;
    const bool vector = scIsGeometry(ctx);
    const LONG oldWeb = static_cast<LONG>(g->nodes[node].web);
    const ScWeb *wb = scWebIn(scGeneralDefUse(ctx), oldWeb);
    const ScDef *first = wb != nullptr ? scDefIn(scGeneralDefUse(ctx), wb->firstDef) : nullptr;
    ULONG comps = 15;
    const LONG at = scFindSplitUse(ctx, g, g->nodes[node].web, &comps);
    if (first == nullptr || at < 0 || comps == 0)
        return E_NOTIMPL;
    const ULONG w = first->reg;
    EuInstr *user = scUseIn(scGeneralDefUse(ctx), at)->instr;
    // A split copy split again in front of the reader it already stands in
    // front of gains nothing (the new copy meets the same operands there and
    // asks for the same split): it spills instead. Copies of an input keep
    // splitting (an input is read where it arrives).
    if ((g->nodes[node].state & SC_NODE_SPLIT_COPY) && first->instr != nullptr) {
        const EuInstr *root = first->instr;
        for (const EuInstr *y = root->prev; y != nullptr && (y->opcode == EU_NOP || scIsSplitCopy(copies, y));
             y = y->prev)
            if (y->opcode != EU_NOP && y->dst.reg == root->src[0].reg)
                root = y;
        const EuInstr *x = first->instr->next;
        while (x != nullptr && x != user && (x->opcode == EU_NOP || scIsSplitCopy(copies, x)))
            x = x->next;
        if (x == user && !scIsInputRegister(root->src[0].reg))
            return E_NOTIMPL;
    }
    if (!copies->freshKnown) {
        copies->fresh = scFreshTempRegister(ctx);
        copies->freshKnown = 1;
    }
    const ULONG fresh = copies->fresh;
    if (4 * (fresh + 1) >= SC_REG_INPUT_BASE)
        return E_NOTIMPL;
    if (scReserveSplitCopy(ctx, copies) != S_OK)
        return E_OUTOFMEMORY;
    EuInstr *copy = scInsertAllocInstr(ctx, user, true, EU_FMOV);
    EuInstr *nop = copy != nullptr ? scInsertAllocNop(ctx, user, true, 5) : nullptr;
    if (nop == nullptr)
        return E_OUTOFMEMORY;
    placeInserted(ctx, copies, copy, nop, user);
    // Whole-register code names registers, not components.
    const ULONG reg = vector ? fresh : 4 * fresh + (w & 3);
    copy->dst.kind = EU_KIND_GENERAL;
    copy->dst.reg = reg;
    copy->dst.writeMask = comps;
    copy->src[0].kind = EU_KIND_GENERAL;
    copy->src[0].reg = w;
    copy->flags |= user->flags & EU_F_HIGH22;
    copy->guard = user->guard;
    if ((user->guard.flags & EU_COND_ACTIVE) && scUseGuardOf(ctx, user, copy) != S_OK)
        return E_OUTOFMEMORY;
    ++copies->fresh;
    scNoteSplitCopy(copies, copy->id);
    bool known = false;
    namedBlock(ctx, copies, copy, false, &known);
    if (known && (noteInstr(ctx, copies, copy) != S_OK || noteInstr(ctx, copies, nop) != S_OK))
        return E_OUTOFMEMORY;
    // A guarded use keeps the copy to itself: later readers may run where the
    // guard was false and the copy did not write.
    bool guarded = (user->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : user->cond)
        guarded = guarded || (c.flags & EU_COND_ACTIVE);
    ULONG guard = scPoolUsed(&ctx->euPool) + 1, taken = 0, moves = 0, others = 0;
    HRESULT hr = S_OK;
    for (EuInstr *in = user; hr == S_OK && in != nullptr && in->block == user->block && guard-- != 0;
         in = in->next) {
        // The copy's readers leave it a component: a reader whose other
        // sources would take the last one stays with w.
        // Whole-register code: an instruction's reads move only when the
        // copy holds every component they read; the others keep reading w.
        const bool movable =
            splittableReader(in, w) && (!vector || (scReadComponents(in, w) & ~comps & 15) == 0);
        // The other sources' colours count only at a reader that moves:
        // looking them up at every instruction of the walk made each split
        // cost the rest of its block in operand searches.
        const ULONG held = movable ? taken | otherComponents(ctx, g, in, w) : taken;
        if (in != user && movable && (held & 15) == 15)
            break;
        if (movable) {
            taken = held;
            for (ULONG s = 0; hr == S_OK && s < 3; ++s) {
                EuSource &src = in->src[s];
                if (!scOperandPresent(in, s) || src.kind != EU_KIND_GENERAL)
                    continue;
                if (src.reg == w) {
                    hr = reserve(ctx, &copies->moves, &copies->moveCapacity, moves);
                    if (hr == S_OK)
                        copies->moves[moves++] = ScSplitMove{in, s};
                    continue;
                }
                const LONG m = scNodeOfOperand(ctx, in, static_cast<LONG>(s), 0, src.reg);
                if (m >= 0 && static_cast<ULONG>(m) != node) {
                    hr = reserve(ctx, &copies->others, &copies->otherCapacity, others);
                    if (hr == S_OK)
                        copies->others[others++] = static_cast<ULONG>(m);
                }
            }
        }
        // Reads come before the write: the walk ends after any write of w
        // (a run included) and at flow, which may reach code that writes it.
        const bool writes = scIsRealInstr(in) && in->dst.kind == EU_KIND_GENERAL && in->dst.reg <= w &&
                            w <= in->dst.reg + in->runCount && (in->dst.reg >> 2) == (w >> 2);
        if (guarded || writes || in->flowRole != 0 || in->target != nullptr)
            break;
    }
    if (hr != S_OK)
        return hr;
    for (ULONG i = 0; i < moves; ++i)
        copies->moves[i].instr->src[copies->moves[i].slot].reg = reg;
    if (known && noteMoves(ctx, copies, copy, w, moves) != S_OK)
        return E_OUTOFMEMORY;
    // The tables: the copy reads the old web and defines a web of its own,
    // which takes the moved reads.
    const LONG web = scNewWebAfterUse(ctx, oldWeb, copy);
    if (web < 0)
        return E_OUTOFMEMORY;
    if (vector)
        scWebIn(scGeneralDefUse(ctx), web)->compMask = static_cast<LONG>(comps);
    unlinkMovedUses(ctx, scWebIn(scGeneralDefUse(ctx), oldWeb), reg);
    if (linkMovedUses(ctx, web, copies->moves, moves) != S_OK)
        return E_OUTOFMEMORY;
    // The graph: a node of its own with the split node's interference edges.
    const ULONG n = g->nodeCount++;
    ScGraphNode &c = g->nodes[n];
    c = ScGraphNode{};
    c.state = SC_NODE_SPLIT_COPY;
    c.reg = reg;
    c.splitAt = user;
    c.color = -1;
    c.web = static_cast<ULONG>(web);
    c.cost = g->nodes[node].cost;
    c.group = scDefIn(scGeneralDefUse(ctx), scWebIn(scGeneralDefUse(ctx), web)->firstDef)->defFlags;
    c.nextInArray = -1;
    scWebIn(scGeneralDefUse(ctx), web)->node = n;
    hr = copyInterference(ctx, g, node, n, copy);
    for (ULONG i = 0; hr == S_OK && i < others; ++i)
        hr = scAddConflict(ctx, g, n, copies->others[i]);
    others = sortUnique(copies->others, others);
    if (hr == S_OK)
        hr = keepSupportedConflicts(ctx, g, node, copies->others, others);
    if (hr != S_OK)
        return E_OUTOFMEMORY;
    *copyNode = n;
    return S_OK;
}

HRESULT scExpandGroupRuns(ScContext *ctx, ScAllocGraph *g, const LONG members[4])
{
    bool kept = false;
    auto expand = [&](EuInstr *in) {
        if (!scIsRealInstr(in) || in->runCount == 0)
            return S_OK;
        const HRESULT hr = scSplitComponentRuns(in, ctx);
        kept = kept || hr == S_FALSE;
        return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_OK;
    };
    HRESULT hr = S_OK;
    for (ULONG p = 0; p < 4; ++p) {
        if (members[p] < 0 || static_cast<ULONG>(members[p]) >= g->nodeCount)
            continue;
        ScGraphNode &node = g->nodes[members[p]];
        node.group &= ~SC_DEF_MULTI;
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(node.web));
        if (web == nullptr)
            continue;
        scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *cd) {
            const_cast<ScDef *>(cd)->defFlags &= ~SC_DEF_MULTI;
            if (hr == S_OK)
                hr = expand(cd->instr);
        });
        scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
            if (hr == S_OK)
                hr = expand(u->instr);
        });
    }
    if (hr != S_OK)
        return E_OUTOFMEMORY;
    // The instructions moved: their places in the lists are counted again.
    if (g->copies != nullptr)
        g->copies->numbered = 0;
    // Every run expanded: the members no longer need consecutive components.
    for (ULONG p = 0; !kept && p < 4; ++p) {
        if (members[p] < 0 || static_cast<ULONG>(members[p]) >= g->nodeCount)
            continue;
        ScGraphNode &node = g->nodes[members[p]];
        node.group &= ~SC_GROUP_MEMBER;
        scEachDefOfWeb(ctx, scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(node.web)),
                       [&](LONG, const ScDef *cd) { const_cast<ScDef *>(cd)->defFlags &= ~SC_DEF_GROUPED; });
    }
    return S_OK;
}

void scFreeSplitCopies(ScContext *ctx, ScSplitCopies *copies)
{
    scFreeTyped(&copies->ids, ctx->options);
    scFreeTyped(&copies->moves, ctx->options);
    scFreeTyped(&copies->others, ctx->options);
    scFreeTyped(&copies->named, ctx->options);
    copies->count = copies->capacity = copies->moveCapacity = copies->otherCapacity = 0;
    copies->namedCount = copies->namedCapacity = 0;
}

void scSetSplitWalkCheck(ULONG *checked, ULONG *differed)
{
    g_walkChecked = checked;
    g_walkDiffered = differed;
}

HRESULT scReserveSplitCopy(ScContext *ctx, ScSplitCopies *copies)
{
    if (copies->count < copies->capacity)
        return S_OK;
    void *mem = copies->ids;
    if (scGrowArray(sizeof(ULONG), 16, ctx, &mem, &copies->capacity) != S_OK)
        return E_OUTOFMEMORY;
    copies->ids = static_cast<ULONG *>(mem);
    return S_OK;
}

void scNoteSplitCopy(ScSplitCopies *copies, ULONG id)
{
    if (copies->count >= copies->capacity)
        return;
    ULONG pos = copies->count++;
    for (; pos > 0 && copies->ids[pos - 1] > id; --pos)
        copies->ids[pos] = copies->ids[pos - 1];
    copies->ids[pos] = id;
}

bool scIsSplitCopy(const ScSplitCopies *copies, const EuInstr *instr)
{
    if (!scIsRealInstr(instr))
        return false;
    ULONG lo = 0, hi = copies->count;
    while (lo < hi) {
        const ULONG mid = lo + (hi - lo) / 2;
        if (copies->ids[mid] < instr->id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < copies->count && copies->ids[lo] == instr->id;
}
