// Interference (webs live at one time) and operand conflicts (webs one
// instruction reads together), walked backwards over every block from its
// live-out definitions with the data-flow area's live-set step.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/components.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/regalloc/alloc_index.h"

#include <string.h>

namespace
{

bool isTextureClass(ULONG op)
{
    const ULONG low = EU_OP_LOW(op);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 || low == 0x1039 || low == 0x103A;
}

// The components of its run that the instruction writes (bit k for step k).
ULONG writtenSteps(const EuInstr *in)
{
    const ULONG run = in->runCount > 3 ? 3 : in->runCount;
    ULONG steps = (2u << run) - 1;
    const ULONG low = EU_OP_LOW(in->opcode);
    if ((low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034)
        steps &= (in->texWord >> 25) & 15;
    else if (low == 0x1039 || low == 0x103A)
        steps &= in->dst.writeMask & 15;
    return steps;
}

ULONG advance(ULONG reg, ULONG k, bool vector)
{
    return vector ? reg : (reg & ~3u) | ((reg + k) & 3);
}

struct Walk {
    ScContext *ctx;
    ScAllocGraph *g;
    ULONG *live;
    UCHAR *comps;
    ULONG words;
    bool pred;
    bool vector;
    // A bit per word of live that may hold a node (marks of words that
    // emptied are cleared when met): a definition meets the live nodes in
    // time of the words in use, not of the whole set.
    ULONG *used;
    ULONG usedWords;
};

// Marks every word of live that holds a node.
void markUsedWords(Walk &w)
{
    memset(w.used, 0, w.usedWords * sizeof(ULONG));
    for (ULONG i = 0; i < w.words; ++i)
        if (w.live[i] != 0)
            scSetAdd(w.used, i);
}

HRESULT edgesToLive(Walk &w, ULONG c, ULONG destReg)
{
    const ULONG special = scRaSpecialPredicate(w.ctx);
    if (w.pred && destReg == special)
        return S_OK;
    const bool wasLive = scSetHas(w.live, c);
    if (!w.pred)
        scSetRemove(w.live, c);
    HRESULT hr = S_OK;
    scBeginEdgeBatch(w.g, c);
    for (ULONG u = 0; hr == S_OK && u < w.usedWords; ++u)
        for (ULONG marks = w.used[u]; hr == S_OK && marks != 0; marks &= marks - 1) {
            const ULONG i = 32 * u + static_cast<ULONG>(__builtin_ctz(marks));
            if (w.live[i] == 0 && !(i == c >> 5 && wasLive)) {
                w.used[u] &= ~(1u << (i & 31));
                continue;
            }
            for (ULONG bits = w.live[i]; bits != 0; bits &= bits - 1) {
                const ULONG m = 32 * i + static_cast<ULONG>(__builtin_ctz(bits));
                if (m >= w.g->nodeCount || m == c)
                    continue;
                if (w.pred && w.g->nodes[m].reg == special)
                    continue;
                // Temporaries of disjoint component masks may share a register;
                // a predicate meets every live one whatever its mask.
                if (!w.pred && w.vector && w.comps != nullptr && !(w.comps[m] & w.comps[c]))
                    continue;
                hr = scAddBatchInterference(w.ctx, w.g, m);
                if (hr != S_OK)
                    break;
            }
        }
    scEndEdgeBatch(w.g);
    if (wasLive)
        scSetAdd(w.live, c);
    return hr;
}

// An output register that a texture-class instruction also writes: the
// other writer's pending texture result may land after this write
// (texOverwrite, flags bit 4).
void markOutputOverwrite(ScContext *ctx, EuInstr *in, ULONG reg)
{
    bool texture = false;
    scDfEachDefOfReg(ctx, reg, [&](LONG d) {
        const EuInstr *other = scDefAt(ctx, d)->instr;
        texture = texture || (scIsRealInstr(other) && other != in && isTextureClass(other->opcode));
    });
    if (texture)
        in->flags |= EU_F_HIGH22;
}

// The sources an instruction reads at the later steps of its run meet the
// node defined at step k: they are read after that component is written.
HRESULT runEdges(Walk &w, const EuInstr *in, ULONG c, ULONG from, ULONG last, ULONG present,
                 const ULONG regs[3])
{
    if (isTextureClass(in->opcode))
        return S_OK;
    for (ULONG e = from; e <= last; ++e)
        for (ULONG s = 0; s < 3; ++s) {
            if (!((present >> s) & 1))
                continue;
            const LONG m = scNodeOfOperand(w.ctx, in, static_cast<LONG>(s), e, advance(regs[s], e, w.vector));
            if (m >= 0 && scAddInterference(w.ctx, w.g, c, static_cast<ULONG>(m)) != S_OK)
                return E_OUTOFMEMORY;
        }
    return S_OK;
}

// A write through an index into an array of temporaries may change any of
// its elements: the instruction defines every element register, and each
// element's node meets what is live there (and the run's later reads).
bool writesTempArray(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED) && (in->flags & EU_F_INDEXED_DEST) &&
           !(in->flags2 & EU_F2_RELATIVE_IO);
}

HRESULT scAddArrayInterference(Walk &w, EuInstr *in, ULONG element, ULONG present, const ULONG regs[3],
                               ULONG last)
{
    const LONG c = scNodeOfOperand(w.ctx, in, -1, 0, element);
    if (c < 0 || static_cast<ULONG>(c) >= w.g->nodeCount)
        return S_OK;
    const ULONG first = ((element - in->dst.reg) & 3) + 1;
    if (runEdges(w, in, static_cast<ULONG>(c), first, last, present, regs) != S_OK ||
        edgesToLive(w, static_cast<ULONG>(c), element) != S_OK)
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT arrayWrite(Walk &w, EuInstr *in, ULONG present, const ULONG regs[3], ULONG last)
{
    const ScGrowList &l = w.ctx->work->indexedRegs;
    const ScIndexedArray *a = static_cast<const ScIndexedArray *>(l.data);
    for (ULONG i = 0; a != nullptr && i < l.used; ++i) {
        if (a[i].key != in->indexedArray)
            continue;
        const ULONG block = a[i].arrayNumber & 0xFFFF, count = a[i].regCount > 256 ? 256 : a[i].regCount;
        for (ULONG k = 0; k < count; ++k) {
            const ULONG element = w.vector ? SC_REG_STREAM_BASE + 64 * block + k
                                           : SC_REG_STREAM_BASE + 256 * block + 4 * k + (in->dst.reg & 3);
            if (scAddArrayInterference(w, in, element, present, regs, last) != S_OK)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    return S_OK;
}

HRESULT defineAt(Walk &w, EuInstr *in)
{
    ULONG present = 0, regs[3] = {}, dst = 0, hasDst = 0, run = 0;
    scGetInstrClassRegs(in, &present, regs, &dst, w.g->regClass, &hasDst, &run);
    const ULONG last = run > 3 ? 3 : run;
    if (!w.pred && !hasDst && writesTempArray(in))
        return arrayWrite(w, in, present, regs, last);
    if (!(in->opcode & EU_OP_WRITES_DEST) || !hasDst)
        return S_OK;
    const ULONG steps = writtenSteps(in);
    for (ULONG k = 0; k <= last; ++k) {
        if (!((steps >> k) & 1))
            continue;
        const LONG c = scNodeOfOperand(w.ctx, in, -1, k, advance(dst, k, w.vector));
        if (c < 0 || static_cast<ULONG>(c) >= w.g->nodeCount)
            continue;
        if (runEdges(w, in, static_cast<ULONG>(c), k + 1, last, present, regs) != S_OK ||
            edgesToLive(w, static_cast<ULONG>(c), advance(dst, k, w.vector)) != S_OK)
            return E_OUTOFMEMORY;
        if (!w.pred && scIsOutputRegister(advance(dst, k, w.vector)))
            markOutputOverwrite(w.ctx, in, advance(dst, k, w.vector));
    }
    return S_OK;
}

HRESULT walkBlock(Walk &w, const ScDfBlock &rec, const ScBlock &blk, ULONG *saved)
{
    memset(w.live, 0, w.words * sizeof(ULONG));
    if (w.comps != nullptr)
        memset(w.comps, 0, w.g->capacity);
    ULONG *savedUsed = saved + w.words;
    scEachLiveOutDef(w.ctx, rec, [&](const ScDef *def) {
        const ScWeb *web = scWebAt(w.ctx, def->web);
        if (web == nullptr || web->node >= w.g->nodeCount)
            return;
        scSetAdd(w.live, web->node);
        if (w.comps != nullptr)
            w.comps[web->node] = static_cast<UCHAR>(w.comps[web->node] | (web->compMask & 15));
    });
    memcpy(saved, w.live, w.words * sizeof(ULONG));
    markUsedWords(w);
    memcpy(savedUsed, w.used, w.usedWords * sizeof(ULONG));
    // Whole-register code: the live-out components, kept beside the live
    // set (the second half of comps).
    UCHAR *savedComps = w.comps != nullptr ? w.comps + w.g->capacity : nullptr;
    if (savedComps != nullptr)
        memcpy(savedComps, w.comps, w.g->capacity);
    const EuInstr *regionEnd = nullptr;
    ULONG guard = scPoolUsed(&w.ctx->euPool) + 1;
    for (EuInstr *in = blk.lastEu; in != nullptr && guard-- != 0; in = in->prev) {
        if (!w.pred && in->opcode == EU_IFANY && regionEnd == nullptr)
            regionEnd = in->target;
        if (defineAt(w, in) != S_OK)
            return E_OUTOFMEMORY;
        scUpdateLiveSet(w.ctx, w.g->regClass, in, w.live, w.comps, w.used);
        if (regionEnd != nullptr) {
            for (ULONG i = 0; i < w.words; ++i) {
                w.live[i] |= saved[i];
                for (ULONG bits = savedComps != nullptr ? saved[i] : 0; bits != 0; bits &= bits - 1) {
                    const ULONG n = 32 * i + static_cast<ULONG>(__builtin_ctz(bits));
                    w.comps[n] = static_cast<UCHAR>(w.comps[n] | savedComps[n]);
                }
            }
            for (ULONG i = 0; i < w.usedWords; ++i)
                w.used[i] |= savedUsed[i];
            if (in == regionEnd)
                regionEnd = nullptr;
        }
        if (in == blk.firstEu)
            break;
    }
    return S_OK;
}

// Every two definitions of inputs, and of outputs marked as declared outputs, interfere.
HRESULT ioEdges(ScContext *ctx, ScAllocGraph *g)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    for (ULONG a = 0; a < s->defCount; ++a) {
        const ScDef *da = scDefAt(ctx, static_cast<LONG>(a));
        const bool inA = scIsInputRegister(da->reg),
                   outA = scIsOutputRegister(da->reg) && (da->defFlags & SC_DEF_IO);
        if (!inA && !outA)
            continue;
        const ScWeb *wa = scWebAt(ctx, da->web);
        for (ULONG b = a + 1; wa != nullptr && b < s->defCount; ++b) {
            const ScDef *db = scDefAt(ctx, static_cast<LONG>(b));
            const bool match =
                inA ? scIsInputRegister(db->reg) : scIsOutputRegister(db->reg) && (db->defFlags & SC_DEF_IO);
            const ScWeb *wb = scWebAt(ctx, db->web);
            if (match && wb != nullptr && scAddInterference(ctx, g, wa->node, wb->node) != S_OK)
                return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Whether a use of the definition follows it in its own block or, after the
// alternative scheduler, in a block split off the end of its block.
bool readInTime(ScContext *ctx, const ScDef &def)
{
    const ScDefUseSet *s = scCurrentSet(ctx);
    EuInstr *in = def.instr;
    ScFunction *fn = scFunctionAt(ctx, static_cast<ULONG>(in->function));
    const bool alt = (ctx->work->workFlags & SC_WF_ALT_SCHEDULER) != 0;
    ULONG steps = s->useCount + 1;
    for (LONG u = def.firstUse; scUseAt(ctx, u) != nullptr && steps-- != 0; u = scUseAt(ctx, u)->nextOfDef) {
        EuInstr *reader = scUseAt(ctx, u)->instr;
        if (!scIsRealInstr(reader) || reader->function != in->function)
            continue;
        if (reader->block == in->block && scInstrDistance(ctx, reader, in) > 0)
            return true;
        const ScBlock *b = alt ? scValidBlock(fn, in->block) : nullptr;
        for (ULONG hops = 0; b != nullptr && hops < fn->blockCapacity; ++hops) {
            const LONG next = b->succ[0];
            b = scValidBlock(fn, next);
            if (b == nullptr || b->forcedSplits == 0)
                break;
            if (reader->block == next)
                return true;
        }
    }
    return false;
}

// The nodes defined in the blocks reachable from one block (its own
// included), each once. The walk's block marks are put back as they were.
struct Reach {
    ScContext *ctx;
    const ScAllocGraph *g;
    ULONG *blockStart; // per function offset + block: first entry in defsByBlock
    LONG *defsByBlock;
    ULONG *functionBase;
    ULONG *stamp; // per node
    ULONG epoch;
    ULONG *nodes;
    ULONG count;
    ULONG *order;
    ULONG *savedFlags;
};

// The blocks reachable from one block (its own included) into order (room
// for SC_ORDER_RECORD_WORDS words per block of the function), calling f on
// each that is not removed; the blocks' visit marks are put back as they were.
template <typename F>
HRESULT eachReachableBlock(ScContext *ctx, LONG function, LONG block, ULONG *order, ULONG *saved, F f)
{
    ScFunction *fn = scFunctionAt(ctx, static_cast<ULONG>(function));
    for (ULONG b = 0; b < fn->blockCapacity; ++b) {
        saved[b] = fn->blocks[b].flags & SC_BLOCK_VISITED;
        fn->blocks[b].flags &= ~SC_BLOCK_VISITED;
    }
    ULONG found = 0;
    const HRESULT hr =
        scDfsPreorder(ctx, static_cast<ULONG>(function), block, order, fn->blockCapacity, &found);
    for (ULONG b = 0; b < fn->blockCapacity; ++b)
        fn->blocks[b].flags = (fn->blocks[b].flags & ~SC_BLOCK_VISITED) | saved[b];
    if (hr != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < found && i < fn->blockCapacity; ++i) {
        const ULONG b = order[SC_ORDER_RECORD_WORDS * i];
        if (b < fn->blockCapacity && !(fn->blocks[b].flags & SC_BLOCK_REMOVED))
            f(b, fn->blocks[b]);
    }
    return S_OK;
}

// The widest function's block count.
ULONG widestFunction(const ScContext *ctx)
{
    ULONG widest = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        widest =
            ctx->work->functions[f].blockCapacity > widest ? ctx->work->functions[f].blockCapacity : widest;
    return widest;
}

HRESULT reachableNodes(Reach &r, LONG function, LONG block)
{
    r.count = 0;
    ++r.epoch;
    return eachReachableBlock(r.ctx, function, block, r.order, r.savedFlags, [&](ULONG b, const ScBlock &) {
        const ULONG at = r.functionBase[function] + b;
        for (ULONG e = r.blockStart[at]; e < r.blockStart[at + 1]; ++e) {
            const ScDef *d = scDefAt(r.ctx, r.defsByBlock[e]);
            const ScWeb *web = scWebAt(r.ctx, d->web);
            if (web == nullptr || web->node >= r.g->nodeCount || r.stamp[web->node] == r.epoch)
                continue;
            r.stamp[web->node] = r.epoch;
            r.nodes[r.count++] = web->node;
        }
    });
}

// A texture result not read in time may land while any later code runs:
// its node interferes with every node defined in the blocks reachable from
// its block. A group read in time is settled by its first member.
HRESULT textureEdges(ScContext *ctx, ScAllocGraph *g)
{
    ScWork *w = ctx->work;
    const ScDefUseSet *s = scCurrentSet(ctx);
    if ((w->groupIds[0] & 0xFFFF) == 0 || s->defCount == 0 || w->functions == nullptr)
        return S_OK;
    ULONGLONG blocks = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        blocks += w->functions[f].blockCapacity;
    const ULONGLONG widest = widestFunction(ctx);
    const ULONGLONG words = (blocks + 1) + s->defCount + ctx->functionCount + 2ull * g->nodeCount +
                            SC_ORDER_RECORD_WORDS * widest + widest + SC_GROUP_IDS / 32;
    void *mem = nullptr;
    if (words * sizeof(ULONG) > 0x7FFFFFF0ull ||
        scAlloc(&mem, static_cast<ULONG>(words * sizeof(ULONG)), ctx) != S_OK)
        return E_OUTOFMEMORY;
    memset(mem, 0, static_cast<size_t>(words * sizeof(ULONG)));
    ULONG *p = static_cast<ULONG *>(mem);
    Reach r{ctx, g, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr};
    r.blockStart = p;
    r.defsByBlock = reinterpret_cast<LONG *>(p += blocks + 1);
    r.functionBase = p += s->defCount;
    r.stamp = p += ctx->functionCount;
    r.nodes = p += g->nodeCount;
    r.order = p += g->nodeCount;
    r.savedFlags = p += SC_ORDER_RECORD_WORDS * widest;
    ULONG *groupMarks = p += widest;
    // Definitions bucketed by their block: counts, then starts, then entries.
    for (ULONG f = 1; f < ctx->functionCount; ++f)
        r.functionBase[f] = r.functionBase[f - 1] + w->functions[f - 1].blockCapacity;
    auto slotOf = [&](const ScDef *d, ULONG *at) {
        const EuInstr *in = d->instr;
        if (!scIsRealInstr(in) || in->function < 0 ||
            static_cast<ULONG>(in->function) >= ctx->functionCount || in->block < 0 ||
            static_cast<ULONG>(in->block) >= w->functions[in->function].blockCapacity)
            return false;
        *at = r.functionBase[in->function] + static_cast<ULONG>(in->block);
        return true;
    };
    for (ULONG d = 0; d < s->defCount; ++d) {
        ULONG at = 0;
        if (slotOf(scDefAt(ctx, static_cast<LONG>(d)), &at))
            ++r.blockStart[at + 1];
    }
    for (ULONGLONG b = 0; b < blocks; ++b)
        r.blockStart[b + 1] += r.blockStart[b];
    for (ULONG d = 0; d < s->defCount; ++d) {
        ULONG at = 0;
        if (slotOf(scDefAt(ctx, static_cast<LONG>(d)), &at))
            r.defsByBlock[r.blockStart[at]++] = static_cast<LONG>(d);
    }
    for (ULONGLONG b = blocks; b > 0; --b)
        r.blockStart[b] = r.blockStart[b - 1];
    r.blockStart[0] = 0;
    HRESULT hr = S_OK;
    LONG cachedFunction = -1, cachedBlock = -1;
    for (ULONG d = 0; hr == S_OK && d < s->defCount; ++d) {
        const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
        const ScWeb *web = scWebAt(ctx, def->web);
        ULONG at = 0;
        if (web == nullptr || web->node >= g->nodeCount || !slotOf(def, &at) ||
            !isTextureClass(def->instr->opcode))
            continue;
        const ULONG group = scDefGroupId(def->defFlags);
        const bool grouped = (def->defFlags & SC_DEF_GROUPED) != 0;
        if (grouped && ((groupMarks[group >> 5] >> (group & 31)) & 1))
            continue;
        if (readInTime(ctx, *def)) {
            if (grouped)
                groupMarks[group >> 5] |= 1u << (group & 31);
            continue;
        }
        if (def->instr->function != cachedFunction || def->instr->block != cachedBlock) {
            hr = reachableNodes(r, def->instr->function, def->instr->block);
            cachedFunction = def->instr->function;
            cachedBlock = def->instr->block;
        }
        scBeginEdgeBatch(g, web->node);
        for (ULONG i = 0; hr == S_OK && i < r.count; ++i)
            hr = scAddBatchInterference(ctx, g, r.nodes[i]);
        scEndEdgeBatch(g);
    }
    scFree(&mem, ctx->options);
    return hr == S_OK ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT scMarkTextureOverwrites(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const ScDefUseSet *s = scCurrentSet(ctx);
    if (!scIsGeometry(ctx) || s == nullptr || w->functions == nullptr)
        return S_OK;
    const ULONGLONG widest = widestFunction(ctx);
    const ULONGLONG bytes = (SC_ORDER_RECORD_WORDS + 1) * widest * sizeof(ULONG);
    void *mem = nullptr;
    if (bytes > 0x7FFFFFF0ull || scAlloc(&mem, static_cast<ULONG>(bytes), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *order = static_cast<ULONG *>(mem), *saved = order + SC_ORDER_RECORD_WORDS * widest;
    HRESULT hr = S_OK;
    for (ULONG d = 0; hr == S_OK && d < s->defCount; ++d) {
        const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
        EuInstr *in = def->instr;
        if (!scIsRealInstr(in) || !isTextureClass(in->opcode) || in->function < 0 ||
            static_cast<ULONG>(in->function) >= ctx->functionCount ||
            scValidBlock(&w->functions[in->function], in->block) == nullptr)
            continue;
        // A later write of the register before the result is read may be overtaken by it.
        auto overwrites = [&](EuInstr *x) {
            if (x != in && scIsRealInstr(x) && (x->opcode & EU_OP_WRITES_DEST) &&
                x->dst.kind == in->dst.kind && x->dst.reg == in->dst.reg)
                x->flags |= EU_F_HIGH22;
        };
        LONG nearest = -1;
        ULONG steps = s->useCount + 1;
        for (LONG u = def->firstUse; scUseAt(ctx, u) != nullptr && steps-- != 0;
             u = scUseAt(ctx, u)->nextOfDef) {
            EuInstr *reader = scUseAt(ctx, u)->instr;
            if (!scIsRealInstr(reader) || reader->function != in->function || reader->block != in->block)
                continue;
            const LONG distance = scInstrDistance(ctx, reader, in);
            if (distance > 0 && (nearest < 0 || distance < nearest))
                nearest = distance;
        }
        if (nearest > 0) {
            EuInstr *x = in->next;
            for (LONG k = 1; k < nearest && x != nullptr; ++k, x = x->next)
                overwrites(x);
            continue;
        }
        hr = eachReachableBlock(ctx, in->function, in->block, order, saved, [&](ULONG, ScBlock &blk) {
            ULONG guard = scPoolUsed(&ctx->euPool) + 1;
            for (EuInstr *x = blk.firstEu; x != nullptr && guard-- != 0; x = x->next) {
                overwrites(x);
                if (x == blk.lastEu)
                    break;
            }
        });
    }
    scFree(&mem, ctx->options);
    return hr;
}

HRESULT scBuildInterference(ScContext *ctx, ScAllocGraph *g)
{
    ScWork *work = ctx->work;
    Walk w{ctx,     g, nullptr, nullptr, scSetWords(g->capacity), g->regClass == 1, scIsGeometry(ctx),
           nullptr, 0};
    w.usedWords = scSetWords(w.words);
    void *live = nullptr, *saved = nullptr, *comps = nullptr;
    ScAllocIndex index(ctx);
    HRESULT hr = index.result();
    // The live set and its word marks, then the saved live-out set and its marks.
    if (hr == S_OK)
        hr = scAlloc(&live, (w.words + w.usedWords) * sizeof(ULONG), ctx);
    if (hr == S_OK)
        hr = scAlloc(&saved, (w.words + w.usedWords) * sizeof(ULONG), ctx);
    if (hr == S_OK && w.vector)
        hr = scAlloc(&comps, 2 * g->capacity, ctx); // the live components and the live-out ones
    w.live = static_cast<ULONG *>(live);
    w.used = w.live != nullptr ? w.live + w.words : nullptr;
    w.comps = static_cast<UCHAR *>(comps);
    for (ULONG f = 0; hr == S_OK && work->functions != nullptr && f < ctx->functionCount; ++f) {
        ScFunction *fn = &work->functions[f];
        if (fn->df == nullptr || fn->blocks == nullptr)
            continue;
        for (ULONG r = 0; hr == S_OK && r < fn->df->recordCount; ++r) {
            const ScDfBlock &rec = fn->df->records[r];
            const ScBlock *blk = scValidBlock(fn, rec.block);
            if (blk == nullptr || blk->firstEu == nullptr || (blk->flags & SC_BLOCK_REMOVED))
                continue;
            hr = walkBlock(w, rec, *blk, static_cast<ULONG *>(saved));
        }
    }
    if (hr == S_OK && !w.pred)
        hr = ioEdges(ctx, g);
    if (hr == S_OK && !w.pred)
        hr = textureEdges(ctx, g);
    if (hr == S_OK && !w.pred && w.vector)
        hr = scMarkTextureOverwrites(ctx);
    scFree(&live, ctx->options);
    scFree(&saved, ctx->options);
    scFree(&comps, ctx->options);
    return hr == S_OK ? S_OK : E_OUTOFMEMORY;
}

namespace
{

// A scratch-store move reading a temporary: the node met at a later run
// step than the first is marked as one the move reaches off its first
// component; with a temporary destination (read at the move, not advanced)
// the two nodes found at one step also conflict.
HRESULT specialMoveConflicts(ScContext *ctx, ScAllocGraph *g, const EuInstr *in, ULONG last, bool vector)
{
    if (in->opcode != EU_ITMS || in->src[0].kind != EU_KIND_GENERAL)
        return S_OK;
    auto node = [&](LONG slot, ULONG c, ULONG reg) {
        const LONG n = scNodeOfOperand(ctx, in, slot, c, reg);
        return n >= 0 && static_cast<ULONG>(n) < g->nodeCount ? n : -1;
    };
    const bool tempDest = in->dst.kind == EU_KIND_GENERAL;
    for (ULONG c = 0; c <= last; ++c) {
        const LONG source = node(0, c, advance(in->src[0].reg, c, vector));
        const LONG dest = tempDest ? node(SC_SLOT_OWN_DEST, c, in->dst.reg) : -1;
        if (source < 0 || (tempDest && dest < 0))
            continue;
        if (c != 0)
            g->nodes[source].state |= SC_NODE_SPECIAL_MOVE;
        if (!tempDest)
            return S_OK;
        if (c != 0)
            g->nodes[dest].state |= SC_NODE_SPECIAL_MOVE;
        return dest != source ? scAddConflict(ctx, g, static_cast<ULONG>(source), static_cast<ULONG>(dest))
                              : S_OK;
    }
    return S_OK;
}

// A relatively addressed read (indexed source 0 of a general register, not
// an indexed write): its source-0 field holds the component it reads, the
// register comes from the address register. Per-component code makes the
// first register of the indexed range that component's source 0.
bool relativeBaseSource(ScContext *ctx, const EuInstr *in, ULONG *reg)
{
    if (!(in->flags & EU_F_INDEXED) || !(in->flags & EU_F_INDEXED_GENERAL) ||
        (in->flags & EU_F_INDEXED_DEST) || !(in->opcode & EU_OP_HAS_SRC0) ||
        in->src[0].kind != EU_KIND_INDEXED)
        return false;
    *reg = scRelativeBaseRegister(in, ctx, in->src[0].reg & 3);
    return *reg != 0;
}

} // namespace

HRESULT scBuildOperandConflicts(ScContext *ctx, ScAllocGraph *g)
{
    ScWork *work = ctx->work;
    const bool vector = scIsGeometry(ctx);
    if (work->functions == nullptr)
        return S_OK;
    ScAllocIndex index(ctx);
    if (index.result() != S_OK)
        return E_OUTOFMEMORY;
    // Every function's list: a subroutine's reads conflict as the main program's do.
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = work->functions[f].firstEu; in != nullptr && guard-- != 0; in = in->next) {
            ULONG present = 0, regs[3] = {}, run = 0, hasDst = 0;
            scGetInstrClassRegs(in, &present, regs, nullptr, g->regClass, &hasDst, &run);
            if (!vector && relativeBaseSource(ctx, in, &regs[0]))
                present |= 1;
            const ULONG last = run > 3 ? 3 : run;
            for (ULONG c = 0; c <= last; ++c) {
                LONG nodes[3] = {-1, -1, -1};
                for (ULONG s = 0; s < 3; ++s)
                    if ((present >> s) & 1)
                        nodes[s] =
                            scNodeOfOperand(ctx, in, static_cast<LONG>(s), c, advance(regs[s], c, vector));
                for (ULONG a = 0; a < 3; ++a)
                    for (ULONG b = a + 1; b < 3; ++b)
                        if (nodes[a] >= 0 && nodes[b] >= 0 && nodes[a] != nodes[b] &&
                            scAddConflict(ctx, g, static_cast<ULONG>(nodes[a]),
                                          static_cast<ULONG>(nodes[b])) != S_OK)
                            return E_OUTOFMEMORY;
            }
            if (specialMoveConflicts(ctx, g, in, last, vector) != S_OK)
                return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}
