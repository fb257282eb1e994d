// Constant computations re-created where they are read: a value computed
// from constants only is computed again at the start of each block that
// reads it, so that its register need not stay live across the blocks in
// between. The original goes when every reader took a copy. Readers inside
// a loop keep the original unless the loop would hold too many such values.
#include "compiler/core/blocks.h"
#include "compiler/core/defuse.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/middle/redundancy/redundancy.h"

#include <string.h>

namespace
{

// Webs of one loop whose readers there kept their original.
struct RematLoopWeb {
    LONG function;
    LONG loop;
    LONG web;
};

struct RematLoops {
    RematLoopWeb *items;
    ULONG count;
    ULONG capacity;
};

// Loops holding more such webs than this get their copies too.
constexpr ULONG kRematLoopWebs = 7;
constexpr ULONG kRematMark = 0x8000u;

// The loop a block lies in (its header), or 0.
LONG rematLoopOf(const ScFunction *f, LONG b)
{
    const ScBlock &blk = f->blocks[b];
    if (blk.loopMembers >= 0 && b >= 2)
        return b;
    return blk.loopHeader > 0 || blk.loopDepth != 0 ? (blk.loopHeader > 0 ? blk.loopHeader : b) : 0;
}

// A computation worth copying: one component (or one masked component of
// a whole register), a real value operation, all of whose present sources
// are constants or immediates.
bool constantComputation(const ScDef &d, bool vector)
{
    const EuInstr *c = d.instr;
    if (!scIsRealInstr(c) || (d.defFlags & (SC_DEF_GROUPED | SC_DEF_IO)) != 0 || (c->flags2 & kRematMark) != 0 ||
        c->opcode == EU_JUMP || c->opcode == EU_ITML || c->runCount != 0 || c->chainCount != 0 ||
        c->dst.kind != EU_KIND_GENERAL || !scCseCandidate(c, vector))
        return false;
    if (vector && (c->dst.writeMask & 15) != 1u && (c->dst.writeMask & 15) != 2u && (c->dst.writeMask & 15) != 4u &&
        (c->dst.writeMask & 15) != 8u)
        return false;
    ULONG present = 0;
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(c, k))
            continue;
        ++present;
        if (c->src[k].kind != EU_KIND_CONST && c->src[k].kind != EU_KIND_IMMEDIATE)
            return false;
    }
    return present != 0;
}

void clearRematMarks(ScContext *ctx)
{
    ScWork *w = ctx->work;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        if (f->blocks != nullptr)
            for (ULONG b = 0; b < f->blockCapacity; ++b)
                f->blocks[b].word2 = 0;
    }
}

HRESULT recordLoopWeb(ScContext *ctx, RematLoops *loops, LONG function, LONG loop, LONG web)
{
    for (ULONG i = 0; i < loops->count; ++i)
        if (loops->items[i].function == function && loops->items[i].loop == loop && loops->items[i].web == web)
            return S_OK;
    if (loops->count == loops->capacity &&
        scGrowArray(sizeof(RematLoopWeb), 16, ctx, reinterpret_cast<void **>(&loops->items), &loops->capacity) !=
            S_OK)
        return E_OUTOFMEMORY;
    loops->items[loops->count++] = {function, loop, web};
    return S_OK;
}

// The use moves from its definition and web to the copy's.
void moveUse(ScContext *ctx, LONG web, LONG def, LONG use, LONG toWeb, LONG toDef)
{
    scRemoveDefUse(ctx, web, def, use);
    scRemoveWebUseIdx(ctx, web, use);
    scAppendUse(ctx, toDef, use);
    scPushWebUse(ctx, toWeb, use);
    const ScUse *u = scUseIn(scGeneralDefUse(ctx), use);
    if (u != nullptr && scIsRealInstr(u->instr) && u->slot <= 2 && u->comp <= 3 &&
        u->instr->src[u->slot].useLink[u->comp] == use)
        u->instr->src[u->slot].defLink[u->comp] = toDef;
}

// A copy of c in front of the block's first instruction, which the
// block's branches and, at a function's start, its calls now reach.
HRESULT copyAtStart(ScContext *ctx, ScFunction *f, LONG bi, const EuInstr *c, EuInstr **out)
{
    ScBlock &b = f->blocks[bi];
    EuInstr *first = b.firstEu, *node = first;
    if (first == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = scInsertEuInstr(&node, 1, ctx, nullptr);
    if (hr != S_OK)
        return hr;
    const LONG function = first->function;
    scCopyEuInstr(node, c);
    node->function = function;
    node->block = bi;
    node->chainCount = 0;
    node->refCount = 0;
    node->flags2 |= kRematMark;
    for (EuSource &src : node->src)
        for (ULONG k = 0; k < 4; ++k)
            src.defLink[k] = src.useLink[k] = -1;
    scRetargetFirstInstr(ctx, f, &b, first, node);
    b.firstEu = node;
    if (f->firstEu == first)
        f->firstEu = node;
    ctx->work->workFlags |= 0x2u;
    *out = node;
    return S_OK;
}

} // namespace

namespace
{

HRESULT rematWeb(ScContext *ctx, LONG web, LONG def, RematLoops *loops)
{
    ScDef *d = scDefIn(scGeneralDefUse(ctx), def);
    EuInstr *c = d != nullptr ? d->instr : nullptr;
    if (c == nullptr || !scIsRealInstr(c))
        return S_OK;
    ScWork *w = ctx->work;
    clearRematMarks(ctx);
    ScFunction *cf = scFunctionAt(ctx, static_cast<ULONG>(c->function));
    if (cf == nullptr || c->block < 0 || static_cast<ULONG>(c->block) >= cf->blockCapacity)
        return S_OK;
    cf->blocks[c->block].word2 = 1;
    bool kept = false;
    const ScDefUseSet *s = scGeneralDefUse(ctx);
    ULONG steps = 0;
    for (LONG u = d->firstUse; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;) {
        const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
        const LONG next = use->nextOfDef;
        EuInstr *reader = use->instr;
        ScFunction *f = scIsRealInstr(reader) ? scFunctionAt(ctx, static_cast<ULONG>(reader->function)) : nullptr;
        if (f == nullptr || reader->block < 2 || static_cast<ULONG>(reader->block) >= f->blockCapacity) {
            kept = true; // the shader's end, or a reader outside the blocks
            u = next;
            continue;
        }
        const LONG bi = reader->block;
        ScBlock &b = f->blocks[bi];
        if (b.word2 != 0) {
            if (f == cf && bi == c->block)
                kept = true;
            else
                moveUse(ctx, web, def, u, b.rematWeb, b.rematDef);
            u = next;
            continue;
        }
        const LONG loop = rematLoopOf(f, bi);
        if (loop != 0 && loops != nullptr) {
            const HRESULT hr = recordLoopWeb(ctx, loops, reader->function, loop, web);
            if (hr != S_OK)
                return hr;
            kept = true;
        } else if (b.kind == SC_FLOW_LOOP || b.kind == SC_FLOW_REP || b.kind == SC_FLOW_CALL ||
                   b.kind == SC_FLOW_CALL_COND || b.kind == SC_FLOW_RET || b.firstEu == nullptr) {
            kept = true;
        } else {
            EuInstr *copy = nullptr;
            HRESULT hr = copyAtStart(ctx, f, bi, c, &copy);
            if (hr != S_OK)
                return hr;
            LONG copyDef = -1;
            const LONG copyWeb = scNewWebWithUse(ctx, copy, u, &copyDef);
            if (copyWeb < 0 || copyDef < 0)
                return E_OUTOFMEMORY;
            b.word2 = 1;
            b.rematWeb = copyWeb;
            b.rematDef = copyDef;
        }
        // A new record may have moved the tables.
        d = scDefIn(scGeneralDefUse(ctx), def);
        s = scGeneralDefUse(ctx);
        u = next;
    }
    // The original goes when nothing reads it any more and its removal
    // leaves no branch naming nothing.
    d = scDefIn(scGeneralDefUse(ctx), def);
    if (!kept && d != nullptr && d->firstUse < 0 && scEuInstrRemovable(c)) {
        scRemoveEuInstr(c->function, c, ctx, &cf->blocks[c->block]);
        d->instr = nullptr;
        if (ScWeb *wb = scWebIn(scGeneralDefUse(ctx), web)) {
            wb->firstDef = wb->lastDef = -1;
            wb->defCount = 0;
            wb->firstUse = -1;
        }
        w->workFlags |= 0x2u;
    } else {
        c->flags2 |= kRematMark;
    }
    return S_OK;
}

} // namespace

HRESULT scRematConstWebs(ScContext *ctx)
{
    const bool vector = scIsGeometry(ctx);
    RematLoops loops{nullptr, 0, 0};
    HRESULT hr = S_OK;
    const ULONG webs = scGeneralDefUse(ctx) != nullptr ? scGeneralDefUse(ctx)->webCount : 0;
    for (ULONG i = 0; hr == S_OK && i < webs; ++i) {
        const ScWeb *wb = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(i));
        const ScDef *d =
            wb != nullptr && wb->defCount == 1 ? scDefIn(scGeneralDefUse(ctx), wb->firstDef) : nullptr;
        if (d != nullptr && constantComputation(*d, vector))
            hr = rematWeb(ctx, static_cast<LONG>(i), wb->firstDef, &loops);
    }
    // Loops that would keep many such values live get their copies as well.
    for (ULONG i = 0; hr == S_OK && i < loops.count; ++i) {
        ULONG n = 0;
        for (ULONG j = 0; j < loops.count; ++j)
            n += loops.items[j].function == loops.items[i].function && loops.items[j].loop == loops.items[i].loop;
        if (n <= kRematLoopWebs)
            continue;
        const ScWeb *wb = scWebIn(scGeneralDefUse(ctx), loops.items[i].web);
        if (wb != nullptr && wb->defCount == 1)
            hr = rematWeb(ctx, loops.items[i].web, wb->firstDef, nullptr);
    }
    clearRematMarks(ctx);
    scFree(reinterpret_cast<void **>(&loops.items), ctx->options);
    return hr;
}
