// Webs: definitions of one register tied together by a common reader or by a
// group id, and the builders that
// run the whole def-use construction. Webs open in definition order and take
// their members in the order a rescan of the bucket chain would find them
// (always the earliest joinable definition next); the candidates come from
// indexes by (register, reader) and group id, so one
// register with many definitions costs no rescans.
#include "compiler/dataflow/dataflow.h"

#include "compiler/core/blocks.h"
#include "compiler/core/components.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

ULONG hashKey(ULONG reg, ULONG_PTR value)
{
    ULONG h = reg * 0x9E3779B1u ^ static_cast<ULONG>(value) * 0x85EBCA77u;
    return h ^ (h >> 15);
}

// Scratch of one web formation, all from one client block.
struct WebScratch {
    ScContext *ctx;
    ScDefUseSet *set;
    // (register, reader) of every definition's uses: heads by hash, entries
    // in use order.
    ULONG mask;
    LONG *useHeads;
    LONG *useNext;
    LONG *useDef;
    // Min-heap of joinable definitions and their queued marks.
    LONG *heap;
    ULONG heapSize;
    UCHAR *queued; // 1 queued, 2 queued through a shared reader
    // Earlier grouped webs by (register, group id).
    LONG *groupWebHeads;
    LONG *groupWebNext; // per web
    // Distinct (reader, slot) of one web's use list.
    EuInstr **seenInstr;
    UCHAR *seenSlot;
    ULONG *seenStamp;
    ULONG stamp;

    ScDef *defs() const { return static_cast<ScDef *>(set->defs.storage); }
    ScUse *uses() const { return static_cast<ScUse *>(set->uses.storage); }
    ScWeb *webs() const { return static_cast<ScWeb *>(set->webs.storage); }

    void push(LONG d, UCHAR how)
    {
        if (queued[d]) {
            queued[d] |= how;
            return;
        }
        queued[d] = how;
        ULONG i = heapSize++;
        heap[i] = d;
        while (i > 0 && heap[(i - 1) / 2] > heap[i]) {
            const LONG t = heap[i];
            heap[i] = heap[(i - 1) / 2];
            heap[(i - 1) / 2] = t;
            i = (i - 1) / 2;
        }
    }
    LONG pop()
    {
        const LONG top = heap[0];
        heap[0] = heap[--heapSize];
        for (ULONG i = 0;;) {
            ULONG m = i, l = 2 * i + 1, r = l + 1;
            if (l < heapSize && heap[l] < heap[m])
                m = l;
            if (r < heapSize && heap[r] < heap[m])
                m = r;
            if (m == i)
                break;
            const LONG t = heap[i];
            heap[i] = heap[m];
            heap[m] = t;
            i = m;
        }
        return top;
    }
};

} // namespace

namespace
{

HRESULT buildWebUses(WebScratch &s, LONG web)
{
    ScWeb &w = s.webs()[web];
    w.firstUse = -1;
    ++s.stamp;
    ULONG steps = 0;
    for (LONG d = w.firstDef; d >= 0 && static_cast<ULONG>(d) < s.set->defCount && steps++ < s.set->defCount;
         d = s.defs()[d].nextOfWeb) {
        ULONG us = 0;
        for (LONG u = s.defs()[d].firstUse;
             u >= 0 && static_cast<ULONG>(u) < s.set->useCount && us++ < s.set->useCount;
             u = s.uses()[u].nextOfDef) {
            ScUse &use = s.uses()[u];
            ULONG h = hashKey(use.slot, reinterpret_cast<ULONG_PTR>(use.instr)) & s.mask;
            bool seen = false;
            while (s.seenStamp[h] == s.stamp) {
                if (s.seenInstr[h] == use.instr && s.seenSlot[h] == use.slot) {
                    seen = true;
                    break;
                }
                h = (h + 1) & s.mask;
            }
            if (seen)
                continue;
            s.seenStamp[h] = s.stamp;
            s.seenInstr[h] = use.instr;
            s.seenSlot[h] = use.slot;
            use.nextOfWeb = w.firstUse;
            w.firstUse = u;
        }
    }
    return S_OK;
}

// Space for the scratch: sized by the larger of the definition and use counts.
HRESULT takeScratch(ScContext *ctx, WebScratch &s, void **mem)
{
    s.ctx = ctx;
    s.set = scCurrentSet(ctx);
    const ULONG items = (s.set->defCount > s.set->useCount ? s.set->defCount : s.set->useCount) + 1;
    ULONG table = 16;
    while (table < 2 * items)
        table *= 2;
    s.mask = table - 1;
    const ULONGLONG n = s.set->defCount + 1, u = s.set->useCount + 1;
    const ULONGLONG bytes = sizeof(LONG) * (2ull * table + 2 * u + 2 * n + n) + n +
                            table * (sizeof(void *) + 1) + table * sizeof(ULONG) + 64;
    if (bytes > 0x7FFFFFF0ull || scAlloc(mem, static_cast<ULONG>(bytes), ctx) != S_OK)
        return E_OUTOFMEMORY;
    UCHAR *p = static_cast<UCHAR *>(*mem);
    auto take = [&](ULONGLONG size) {
        UCHAR *r = p;
        p += (size + 3) & ~3ull;
        return r;
    };
    s.useHeads = reinterpret_cast<LONG *>(take(sizeof(LONG) * table));
    s.groupWebHeads = reinterpret_cast<LONG *>(take(sizeof(LONG) * table));
    s.useNext = reinterpret_cast<LONG *>(take(sizeof(LONG) * u));
    s.useDef = reinterpret_cast<LONG *>(take(sizeof(LONG) * u));
    s.heap = reinterpret_cast<LONG *>(take(sizeof(LONG) * n));
    s.groupWebNext = reinterpret_cast<LONG *>(take(sizeof(LONG) * n));
    s.queued = take(n);
    s.seenInstr = reinterpret_cast<EuInstr **>(take(sizeof(void *) * table));
    s.seenSlot = take(table);
    s.seenStamp = reinterpret_cast<ULONG *>(take(sizeof(ULONG) * table));
    for (ULONG i = 0; i < table; ++i) {
        s.useHeads[i] = s.groupWebHeads[i] = -1;
        s.seenStamp[i] = 0;
    }
    memset(s.queued, 0, static_cast<size_t>(n));
    s.heapSize = 0;
    s.stamp = 0;
    return S_OK;
}

} // namespace

HRESULT scBuildWebUses(ScContext *ctx, LONG web)
{
    if (scWebAt(ctx, web) == nullptr)
        return S_OK;
    WebScratch s{};
    void *mem = nullptr;
    if (takeScratch(ctx, s, &mem) != S_OK)
        return E_OUTOFMEMORY;
    buildWebUses(s, web);
    scFree(&mem, ctx->options);
    return S_OK;
}

namespace
{

// The join rule of a register: 0 never, 1 every definition of the register,
// 2 by reader and group.
int joinRule(const ScContext *ctx, LONG cls, ULONG reg)
{
    if (cls == 1 && reg >= 0x5000 && reg <= 0xCFFF)
        return 1;
    if (scIsGeometry(ctx) || reg < SC_REG_OUTPUT_BASE)
        return 2;
    return 0;
}

bool sameGroup(const ScDef &a, const ScDef &b)
{
    return (a.defFlags & SC_DEF_GROUPED) && (b.defFlags & SC_DEF_GROUPED) &&
           scDefGroupId(a.defFlags) == scDefGroupId(b.defFlags);
}

// Definitions of reg in group id (no web yet) become joinable.
void pushGroup(WebScratch &s, ULONG reg, ULONG id, LONG opener)
{
    if (id >= s.set->groupCapacity)
        return;
    ULONG steps = 0;
    for (LONG g = s.set->groupHeads[id];
         g >= 0 && static_cast<ULONG>(g) < s.set->defCount && steps++ < s.set->defCount;
         g = s.defs()[g].nextInGroup) {
        const ScDef &x = s.defs()[g];
        if (g != opener && x.reg == reg && x.web < 0 && (x.defFlags & SC_DEF_GROUPED) &&
            scDefGroupId(x.defFlags) == id)
            s.push(g, 1);
    }
}

// The readers of a new member make further definitions joinable.
void pushNeighbours(WebScratch &s, LONG o)
{
    const ScDef &x = s.defs()[o];
    ULONG us = 0;
    for (LONG u = x.firstUse; u >= 0 && static_cast<ULONG>(u) < s.set->useCount && us++ < s.set->useCount;
         u = s.uses()[u].nextOfDef) {
        const EuInstr *reader = s.uses()[u].instr;
        const ULONG h = hashKey(x.reg, reinterpret_cast<ULONG_PTR>(reader)) & s.mask;
        for (LONG e = s.useHeads[h]; e >= 0; e = s.useNext[e]) {
            const LONG g = s.useDef[e];
            if (g < 0 || s.uses()[e].instr != reader || s.defs()[g].reg != x.reg)
                continue;
            s.useDef[e] = -1; // every definition with this reader is queued now
            if (s.defs()[g].web < 0 && g != o)
                s.push(g, 2);
        }
    }
}

void indexWebGroup(WebScratch &s, LONG web)
{
    const ScDef &first = s.defs()[s.webs()[web].firstDef];
    const ULONG h = hashKey(first.reg, scDefGroupId(first.defFlags) + 1) & s.mask;
    s.groupWebNext[web] = s.groupWebHeads[h];
    s.groupWebHeads[h] = web;
}

LONG findGroupWeb(WebScratch &s, const ScDef &d, LONG self)
{
    const ULONG h = hashKey(d.reg, scDefGroupId(d.defFlags) + 1) & s.mask;
    for (LONG w = s.groupWebHeads[h]; w >= 0; w = s.groupWebNext[w]) {
        const ScDef &f = s.defs()[s.webs()[w].firstDef];
        if (w != self && f.reg == d.reg && sameGroup(f, d))
            return w;
    }
    return -1;
}

// Gives group from the id to: earlier webs whose first definition moves are
// found under the new id as well.
HRESULT renumber(WebScratch &s, ULONG from, ULONG to)
{
    LONG firsts[8];
    ULONG count = 0;
    ULONG steps = 0;
    if (from < s.set->groupCapacity)
        for (LONG g = s.set->groupHeads[from];
             g >= 0 && static_cast<ULONG>(g) < s.set->defCount && steps++ < s.set->defCount;
             g = s.defs()[g].nextInGroup) {
            const ScDef &x = s.defs()[g];
            if (x.web >= 0 && s.webs()[x.web].firstDef == g && count < 8)
                firsts[count++] = x.web;
        }
    if (scRenumberGroup(s.ctx, from, to) != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i)
        indexWebGroup(s, firsts[i]);
    return S_OK;
}

// A member that shares a reader with the web: its grouping and d's become one.
HRESULT reconcile(WebScratch &s, LONG d, LONG g, ScWeb &w)
{
    ScDef &a = s.defs()[d];
    ScDef &b = s.defs()[g];
    const bool ga = (a.defFlags & SC_DEF_GROUPED) != 0, gb = (b.defFlags & SC_DEF_GROUPED) != 0;
    if (ga != gb) {
        ScDef &taker = ga ? b : a;
        const ScDef &giver = ga ? a : b;
        taker.defFlags = giver.defFlags;
        if (scIndexDefGroup(s.ctx, ga ? g : d) != S_OK)
            return E_OUTOFMEMORY;
        if (!ga)
            pushGroup(s, a.reg, scDefGroupId(a.defFlags), d);
    } else if (ga && scDefGroupId(a.defFlags) != scDefGroupId(b.defFlags)) {
        const ULONG idA = scDefGroupId(a.defFlags), idB = scDefGroupId(b.defFlags);
        ULONG width =
            (a.defFlags & SC_DEF_WIDTH_MASK) > (b.defFlags & SC_DEF_WIDTH_MASK) ? a.defFlags : b.defFlags;
        width &= SC_DEF_WIDTH_MASK;
        const ULONG extra = (a.defFlags | b.defFlags) & (SC_DEF_TEXTURE_GROUP | SC_DEF_MULTI);
        if (renumber(s, idB, idA) != S_OK)
            return E_OUTOFMEMORY;
        if (idA < s.set->groupCapacity) {
            ULONG steps = 0;
            for (LONG x = s.set->groupHeads[idA];
                 x >= 0 && static_cast<ULONG>(x) < s.set->defCount && steps++ < s.set->defCount;
                 x = s.defs()[x].nextInGroup)
                s.defs()[x].defFlags = (s.defs()[x].defFlags & ~SC_DEF_WIDTH_MASK) | width | extra;
        }
        pushGroup(s, a.reg, idA, d);
    }
    if (b.writeKind & SC_WK_SPECIAL)
        w.special = 1;
    return S_OK;
}

HRESULT formWebs(ScContext *ctx, ULONG regClass)
{
    WebScratch s{};
    void *mem = nullptr;
    if (takeScratch(ctx, s, &mem) != S_OK)
        return E_OUTOFMEMORY;
    ScDefUseSet *set = s.set;
    const LONG cls = static_cast<LONG>(regClass);
    // Readers by register.
    for (ULONG d = 0; d < set->defCount; ++d) {
        const ScDef &x = s.defs()[d];
        ULONG us = 0;
        for (LONG u = x.firstUse; u >= 0 && static_cast<ULONG>(u) < set->useCount && us++ < set->useCount;
             u = s.uses()[u].nextOfDef) {
            const ULONG h = hashKey(x.reg, reinterpret_cast<ULONG_PTR>(s.uses()[u].instr)) & s.mask;
            s.useDef[u] = static_cast<LONG>(d);
            s.useNext[u] = s.useHeads[h];
            s.useHeads[h] = u;
        }
    }
    HRESULT hr = S_OK;
    set->groupedWebs = set->ioWebs = 0;
    LONG reuse = -1;
    for (ULONG di = 0; di < set->defCount && hr == S_OK; ++di) {
        const LONG d = static_cast<LONG>(di);
        if (s.defs()[d].web >= 0)
            continue;
        LONG web = reuse;
        if (web < 0) {
            web = scNewWebRecord(ctx);
            if (web < 0) {
                hr = E_OUTOFMEMORY;
                break;
            }
        }
        reuse = -1;
        {
            ScWeb &w = s.webs()[web];
            w = ScWeb{};
            w.color = -1;
            w.firstDef = w.lastDef = d;
            w.defCount = 1;
            w.firstUse = -1;
            w.compMask = scWebStartMask(ctx);
            w.special = (s.defs()[d].writeKind & SC_WK_SPECIAL) ? 1 : 0;
        }
        s.defs()[d].web = web;
        s.defs()[d].nextOfWeb = -1;
        const ULONG reg = s.defs()[d].reg;
        const int rule = joinRule(ctx, cls, reg);
        if (rule == 1) {
            LONG cursor = d;
            for (LONG g = scNextDefOfReg(ctx, &cursor, reg); g >= 0; g = scNextDefOfReg(ctx, &cursor, reg))
                if (s.defs()[g].web < 0)
                    s.push(g, 1);
        } else if (rule == 2) {
            pushNeighbours(s, d);
            if (s.defs()[d].defFlags & SC_DEF_GROUPED)
                pushGroup(s, reg, scDefGroupId(s.defs()[d].defFlags), d);
        }
        while (s.heapSize > 0 && hr == S_OK) {
            const LONG g = s.pop();
            const UCHAR how = s.queued[g];
            ScDef &x = s.defs()[g];
            if (x.web >= 0)
                continue;
            ScWeb &w = s.webs()[web];
            x.web = web;
            x.nextOfWeb = -1;
            s.defs()[w.lastDef].nextOfWeb = g;
            w.lastDef = g;
            ++w.defCount;
            if (rule == 2) {
                if (how & 2)
                    hr = reconcile(s, d, g, s.webs()[web]);
                pushNeighbours(s, g);
            }
        }
        s.heapSize = 0;
        buildWebUses(s, web);
        // A grouped web joins an earlier one of the same register and group.
        const ScDef &first = s.defs()[d];
        if (first.defFlags & SC_DEF_GROUPED) {
            const LONG into = findGroupWeb(s, first, web);
            if (into >= 0) {
                ScWeb &t = s.webs()[into];
                ScWeb &w = s.webs()[web];
                ULONG steps = 0;
                for (LONG m = w.firstDef; m >= 0 && steps++ < set->defCount; m = s.defs()[m].nextOfWeb)
                    s.defs()[m].web = into;
                s.defs()[t.lastDef].nextOfWeb = w.firstDef;
                t.lastDef = w.lastDef;
                t.defCount += w.defCount;
                t.special |= w.special;
                buildWebUses(s, into);
                reuse = web;
                continue;
            }
        }
        if (first.defFlags & SC_DEF_IO)
            ++set->ioWebs;
        if (first.defFlags & SC_DEF_GROUPED) {
            ++set->groupedWebs;
            indexWebGroup(s, web);
        }
    }
    if (hr == S_OK && reuse >= 0)
        --set->webCount; // the last web was emptied into an earlier one
    for (ULONG i = 0; hr == S_OK && i < set->webCount; ++i)
        scWebComponentMask(ctx, static_cast<LONG>(i));
    scFree(&mem, ctx->options);
    return hr;
}

} // namespace

HRESULT scBuildDefUse(ScContext *ctx, ULONG regClass)
{
    // The build's walks and the creation operations work on the tables of
    // the class it was given.
    const ScClassScope on(ctx, regClass);
    ScWork *w = ctx->work;
    if (scCurrentSet(ctx) == nullptr)
        return E_UNEXPECTED;
    // A predecessor list that overflowed hides an edge from the solver.
    if (w->buildFault != S_OK)
        return w->buildFault;
    HRESULT hr = scCollectDefs(ctx, regClass);
    if (hr == S_OK && scCurrentSet(ctx)->defCount != 0)
        hr = scReachingDefs(ctx, regClass);
    // An instruction the use walk put in front of a read is built in from
    // empty (its read is of a constant: the second walk inserts none).
    if (hr == S_OK && scCurrentSet(ctx)->defCount != 0 && scDfInsertedBeforeRead()) {
        hr = scResetDefUse(ctx);
        if (hr == S_OK)
            hr = scCollectDefs(ctx, regClass);
        if (hr == S_OK && scCurrentSet(ctx)->defCount != 0)
            hr = scReachingDefs(ctx, regClass);
    }
    if (hr == S_OK && scCurrentSet(ctx)->defCount != 0)
        hr = formWebs(ctx, regClass);
    if (hr == S_OK && w->buildFault != S_OK)
        hr = w->buildFault;
    return hr;
}

HRESULT scBuildDefUseOf(ScContext *ctx, ULONG regClass)
{
    HRESULT hr = scResetDefUseOf(ctx, regClass);
    if (hr == S_OK)
        hr = scBuildDefUse(ctx, regClass);
    return hr;
}

namespace
{
// The per-function sets of both data-flow records.
void freeAllSets(ScContext *ctx)
{
    scFreePerFunctionSetsOf(ctx, 1);
    scFreePerFunctionSetsOf(ctx, 0);
}
} // namespace

HRESULT scBuildDefUseAllClasses(ScContext *ctx)
{
    ScWork *w = ctx->work;
    static const ULONG order[SC_REG_CLASSES] = {1, 2, 3, 0};
    HRESULT hr = S_OK;
    for (ULONG k : order) {
        scReleaseDefUseOf(ctx, k);
        hr = scResetDefUseOf(ctx, k);
        scFreePerFunctionSetsOf(ctx, k);
        if (hr != S_OK)
            break;
        w->workFlags |= SC_WF_BUILD_FOR_ALLOC;
        hr = scBuildDefUse(ctx, k);
        w->workFlags &= ~SC_WF_BUILD_FOR_ALLOC;
        if (hr != S_OK)
            break;
    }
    if (hr == S_OK && w->defUse[0].webCount != 0)
        hr = scBuildLiveSets(ctx, 0);
    if (hr != S_OK)
        freeAllSets(ctx);
    return hr;
}

HRESULT scRebuildDefUseForAlloc(ScContext *ctx)
{
    HRESULT hr = scResetDefUseOf(ctx, 0);
    if (hr == S_OK)
        hr = scBuildDefUse(ctx, 0);
    if (hr == S_OK && ctx->work->defUse[0].webCount != 0)
        hr = scBuildLiveSets(ctx, 0);
    if (hr != S_OK)
        freeAllSets(ctx);
    return hr;
}
