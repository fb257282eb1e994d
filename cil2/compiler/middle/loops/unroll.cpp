// Loop unrolling on the instruction lists and the loop tree. Every branch
// reference that moves or goes is counted on its target, so that each
// instruction's count stays the number of branches that name it.
#include "compiler/middle/loops/unroll.h"
#include "compiler/middle/predicates/insert.h"

#include "compiler/core/blocks.h"
#include "compiler/core/const_table.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/links.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"

namespace
{

// Works on loops in place, in the linked instruction lists. scUnrollLoops hands each top-level
// loop to scUnrollLoop, which descends along the innerLoop links, measures the body into a
// ScLoopInfo and leaves a loop alone if its body is entered from outside. scUnrollLoopFully goes
// first and either deletes the loop or lays it out straight; if it reports nothing done,
// scUnrollLoopPartially may multiply the body inside the loop. Both copy through
// scReplicateLoopBody, which relies on the body ends saved in the ScLoopInfo, so these are
// recorded before the begin or end is unlinked.
constexpr ULONG kLookBack = 6;

ULONG kindOf(const EuInstr *in)
{
    return static_cast<ULONG>(in->flowRole);
}

bool isLoopBegin(const EuInstr *in)
{
    return in->flowRole == SC_FLOW_LOOP || in->flowRole == SC_FLOW_REP;
}

// The instruction names a real target (markers from 0xFFFFFFFD up are not).
bool hasTarget(const EuInstr *in)
{
    return in->target != nullptr && reinterpret_cast<ULONG_PTR>(in->target) < 0xFFFFFFFDu;
}

// Null for a negative function index; such an instruction has no first or last pointer to keep
// right.
ScFunction *functionOf(ScContext *ctx, const EuInstr *in)
{
    return in->function >= 0 ? scFunctionAt(ctx, static_cast<ULONG>(in->function)) : nullptr;
}

// The ScWork lists threaded through chainNext that a copy or a removal must keep.
EuInstr **workLists(ScContext *ctx, ULONG k)
{
    ScWork *w = ctx->work;
    EuInstr **lists[3] = {&w->stackAccesses, &w->relativeInputs, &w->relativeArrays};
    return lists[k];
}

// The search gives up after 1 << 20 links, so a chain that loops back ends in false instead of
// hanging.
bool inList(EuInstr *head, const EuInstr *in)
{
    for (ULONG guard = 0; head != nullptr && guard < 1u << 20; head = head->chainNext, ++guard)
        if (head == in)
            return true;
    return false;
}

void dropFromLists(ScContext *ctx, EuInstr *in)
{
    for (ULONG k = 0; k < 3; ++k)
        for (EuInstr **p = workLists(ctx, k); *p != nullptr; p = &(*p)->chainNext)
            if (*p == in) {
                *p = in->chainNext;
                // Leaving here also keeps the loop step from following *p, which is null now if
                // the instruction was the last of its list.
                break;
            }
}

// Takes an instruction out of its function's list, releasing its own target.
void unlinkInstr(ScContext *ctx, EuInstr *in)
{
    // Only the outgoing reference is released. Branches that name this instruction from code that
    // stays must have been moved off by the caller, or they would lead to a node outside the list.
    if (hasTarget(in))
        scNodeRelease(in->target);
    in->target = nullptr;
    // The function's ends are corrected while in->next and in->prev still lead to the neighbours,
    // so the unlinking itself comes last.
    if (ScFunction *f = functionOf(ctx, in)) {
        if (f->firstEu == in)
            f->firstEu = in->next;
        if (f->lastEu == in)
            f->lastEu = in->prev;
    }
    scUnlinkNode(in);
}

// Branches from outside the loop (begin up to end) that name from now name
// to. They come from the stretch before the loop (back to the enclosing
// loop's begin, or the list start); any still unmet come from after the
// end. Each walk ends once every such branch was met.
void retargetBefore(EuInstr *begin, EuInstr *from, EuInstr *end, EuInstr *to)
{
    // refCount also holds branches from inside the loop, such as the closing jump. With a refCount
    // of 3 and one branch inside, outside becomes 2 and the walks stop after two meetings. The
    // inside branches keep their target.
    LONG outside = from->refCount;
    for (const EuInstr *in = begin; in != nullptr; in = in->next) {
        outside -= in->target == from;
        if (in == end)
            break;
    }
    auto meet = [&](EuInstr *b) {
        outside -= b->target == from;
        if (b->target == from)
            scSetBranchTarget(b, to);
    };
    for (EuInstr *b = begin->prev; b != nullptr && outside > 0; b = b->prev) {
        meet(b);
        if (b == begin->outerLoop)
            break;
    }
    // A branch before the enclosing loop's begin is met too: a removed
    // instruction must not stay named.
    for (EuInstr *b = begin->outerLoop != nullptr ? begin->outerLoop->prev : nullptr;
         b != nullptr && outside > 0; b = b->prev)
        meet(b);
    for (EuInstr *b = end->next; b != nullptr && outside > 0; b = b->next)
        meet(b);
}

// Closes the gap between the siblings. A loop without prevLoop is its parent's first child, so the
// parent's innerLoop moves on to the next sibling, or to null if there is none. The loop's own
// innerLoop is not touched.
void unlinkFromLoopTree(EuInstr *l)
{
    if (l->prevLoop != nullptr)
        l->prevLoop->nextLoop = l->nextLoop;
    else if (l->outerLoop != nullptr)
        l->outerLoop->innerLoop = l->nextLoop;
    if (l->nextLoop != nullptr)
        l->nextLoop->prevLoop = l->prevLoop;
    l->nextLoop = l->prevLoop = l->outerLoop = nullptr;
}

// Drops the loop begin, the body and the end: the code continues after the end.
void removeLoop(ScContext *ctx, ScLoopInfo *info)
{
    EuInstr *l = info->begin, *e = info->end;
    EuInstr *after = e->next;
    if (after != nullptr)
        retargetBefore(l, l, e, after);
    for (EuInstr *in = l; in != nullptr;) {
        // The successor is read before unlinkInstr takes the node off the list, and null after the
        // end stops the walk there.
        EuInstr *next = in == e ? nullptr : in->next;
        dropFromLists(ctx, in);
        unlinkInstr(ctx, in);
        in = next;
    }
}

bool constKnown(const ScConstTable *t, ULONG slot)
{
    // Slot 100 lies in group 1 at s = 36, which is bit 4 of valueMask[1]. A slot beyond the last
    // group counts as unknown.
    const ULONG g = slot / 64, s = slot % 64;
    return g < SC_CONST_GROUPS && (t->groups[g].valueMask[s / 32] >> (s % 32) & 1u) != 0;
}

// Whether anything in the body writes the register.
bool bodyWrites(const EuInstr *l, const EuInstr *e, LONG kind, ULONG reg)
{
    // runCount is the number of registers beyond the first: dst.reg 8 with runCount 3 covers 8 to
    // 11. The opcode's write flag is not asked, so a matching dst counts by itself.
    for (const EuInstr *in = l->next; in != nullptr && in != e; in = in->next)
        if (in->dst.kind == kind && reg >= in->dst.reg && reg <= in->dst.reg + in->runCount)
            return true;
    return false;
}

// A never-taken branch keeps its count when a branch to it goes: the count
// says nothing about who names it.
bool neverTaken(const EuInstr *in)
{
    return EU_OP_LOW(in->opcode) >= 0x1800 && EU_OP_LOW(in->opcode) <= 0x1BFF && in->condCode == 0;
}

// Whether a branch from outside the loop names an instruction after its
// begin (no structured translation makes one). Unrolling or removing such
// a loop would leave that branch naming nothing, so the loop stays.
HRESULT enteredFromOutside(ScContext *ctx, const EuInstr *l, const EuInstr *e, bool *entered)
{
    *entered = false;
    // Starts as the sum of the reference counts inside the loop and then loses one for each branch
    // the loop itself makes to them. Two references on a body instruction with one branch from the
    // body leave 1, so the loop is entered from outside. The begin is not summed, since entering
    // there is normal.
    LONG named = 0;
    for (const EuInstr *in = l->next; in != nullptr; in = in->next) {
        if (!neverTaken(in))
            named += in->refCount;
        if (in == e)
            break;
    }
    if (named == 0)
        return S_OK;
    // One bit per serial number makes the membership test below independent of the body's length.
    // For ids = 100 the table has 100 / 32 + 1 = 4 words.
    const ULONG ids = scPoolUsed(&ctx->euPool);
    ULONG *member = nullptr;
    if (scAlloc(reinterpret_cast<void **>(&member), (ids / 32 + 1) * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i <= ids / 32; ++i)
        member[i] = 0;
    for (const EuInstr *in = l->next; in != nullptr; in = in->next) {
        if (in->id < ids)
            member[in->id / 32] |= 1u << (in->id % 32);
        if (in == e)
            break;
    }
    // This walk starts at the begin, whose own branch belongs to the loop too. Never-taken targets
    // are skipped because their counts were not summed above.
    for (const EuInstr *in = l; in != nullptr; in = in->next) {
        const EuInstr *t = in->target;
        if (hasTarget(in) && t->id < ids && (member[t->id / 32] >> (t->id % 32) & 1u) && !neverTaken(t))
            --named;
        if (in == e)
            break;
    }
    scFreeTyped(&member, ctx->options);
    *entered = named > 0;
    return S_OK;
}

} // namespace

HRESULT scCloneEuInstr(ScContext *ctx, EuInstr **anchor, const EuInstr *source, ULONG before)
{
    const HRESULT hr = scInsertEuInstr(anchor, before, ctx, nullptr);
    if (hr != S_OK)
        return hr;
    // scInsertEuInstr has put the new node in *anchor. The struct copy overwrites all of it, so
    // the serial number and the list links are saved first and put back afterwards; without that
    // the node would carry its source's neighbours.
    EuInstr *node = *anchor;
    const ULONG id = node->id;
    EuInstr *next = node->next, *prev = node->prev;
    *node = *source;
    node->id = id;
    node->next = next;
    node->prev = prev;
    // No branch names the copy yet, so its count starts at zero, while the target it took over
    // gains a reference.
    node->refCount = 0;
    node->chainNext = nullptr;
    if (hasTarget(node))
        scNodeAddRef(node->target);
    // The function index came with the copy, so the ends adjusted here are those of the source's
    // function. The new node becomes an end only if its neighbour on that side was one.
    if (ScFunction *f = functionOf(ctx, node)) {
        if (before && f->firstEu == next)
            f->firstEu = node;
        if (!before && f->lastEu == prev)
            f->lastEu = node;
    }
    // A copy of a member of a work list joins it.
    for (ULONG k = 0; k < 3; ++k) {
        // The three lists share the one chainNext link, so this relies on a source being in at
        // most one of them; otherwise their tails would merge.
        EuInstr **list = workLists(ctx, k);
        if (inList(*list, source)) {
            node->chainNext = *list;
            *list = node;
        }
    }
    return S_OK;
}

// The begin's src[1] is either a constant or a register whose last write is sought in the few
// instructions before the loop; an unmodified move from a constant leads back to the constant
// table. On a result of 0, out has not been written.
ULONG scGetLoopConstant(ScContext *ctx, EuInstr *l, ULONG out[4])
{
    if (!isLoopBegin(l) || (l->opcode == EU_IB && l->condCode != 3))
        return 0;
    const EuSource &s1 = l->src[1];
    ULONG c = 0;
    if (s1.kind == EU_KIND_CONST) {
        c = s1.reg;
    } else if (l->flowRole == SC_FLOW_REP ||
               bodyWrites(l, l->target != nullptr ? l->target->prev : nullptr, s1.kind, s1.reg)) {
        return 0;
    } else {
        // The loop is entered only from the code before it (the closing jump aside).
        if (l->refCount > 1)
            return 0;
        const EuInstr *w = l->prev;
        ULONG steps = 0;
        // Only straight-line code is crossed: past a flow instruction or one that a branch names,
        // another value could arrive. The writer is tested for first and may itself be a branch
        // target, since whoever jumps there runs the write as well.
        for (; w != nullptr && steps < kLookBack; w = w->prev, ++steps) {
            if (w->dst.kind == s1.kind && w->dst.reg == s1.reg && (w->opcode & EU_OP_WRITES_DEST))
                break;
            if (w->flowRole != 0 || (w->opcode & EU_OP_FLOW) || w->refCount > 0)
                return 0;
        }
        // steps 0 to 5 are looked at, so a writer seven instructions back is not found.
        if (w == nullptr || steps == kLookBack)
            return 0;
        // A conditional write may not happen, and then an older value would reach the loop.
        if (w->cond[0].flags & EU_COND_ACTIVE || w->cond[1].flags & EU_COND_ACTIVE ||
            w->cond[2].flags & EU_COND_ACTIVE || w->guard.flags & EU_COND_ACTIVE)
            return 0;
        if (w->opcode == EU_MOVIMM && w->src[0].kind == EU_KIND_IMMEDIATE) {
            // An immediate holds a single word, which is given out for all four.
            for (ULONG k = 0; k < 4; ++k)
                out[k] = w->src[0].reg;
            return 1;
        }
        if (w->opcode != EU_FMOV || w->src[0].kind != EU_KIND_CONST || w->src[0].modifier != 0)
            return 0;
        c = w->src[0].reg;
    }
    const bool vector = scIsGeometry(ctx);
    // c counts words in scalar code and registers of four words in geometry code. Scalar c = 22
    // gives d = 5 and so words 20 to 23; vector c = 5 gives the same words.
    const ULONG d = vector ? c : c / 4;
    const ScConstTable *t = ctx->constTable != nullptr ? ctx->constTable : &ctx->work->constTable;
    // Every word the loop uses must be known: the count alone, or count, start and step.
    if (!vector && l->constPos == 1) {
        if (!constKnown(t, c))
            return 0;
        for (ULONG k = 0; k < 4; ++k)
            out[k] = scGetConstSlotValue(c, t);
        return 1;
    }
    for (ULONG k = 0; k < 3; ++k)
        if (!constKnown(t, d * 4 + k))
            return 0;
    // The fourth word is copied along without having been required as known.
    for (ULONG k = 0; k < 4; ++k)
        out[k] = scGetConstSlotValue(d * 4 + k, t);
    return 1;
}

HRESULT scUnrollLoops(ScContext *ctx)
{
    if (ctx == nullptr || ctx->work == nullptr || ctx->work->functions == nullptr)
        return S_OK;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        // Each top-level loop in turn; the walk goes on at its exit, which
        // stays whatever becomes of the loop.
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = ctx->work->functions[fi].firstEu; in != nullptr && guard-- != 0;) {
            // A nested begin is passed over here, because scUnrollLoop gets to inner loops through
            // their top-level loop.
            if (!isLoopBegin(in) || in->outerLoop != nullptr || !hasTarget(in)) {
                in = in->next;
                continue;
            }
            // Read before the call, since a begin that is removed loses its target. Copies are
            // placed before this exit, so the walk does not meet them and the bound taken
            // beforehand still holds.
            EuInstr *exit = in->target;
            const HRESULT hr = scUnrollLoop(ctx, in);
            if (hr < 0)
                return hr;
            in = exit;
        }
    }
    return S_OK;
}

HRESULT scUnrollLoop(ScContext *ctx, EuInstr *l)
{
    if (l == nullptr)
        return S_OK;
    // Only the first child at each level is followed, so one call treats one loop of a nest, at
    // most SC_IF_DEPTH_MAX levels down.
    ULONG depth = 0;
    while (l->innerLoop != nullptr && depth++ < SC_IF_DEPTH_MAX)
        l = l->innerLoop;
    if (!hasTarget(l) || l->target->prev == nullptr || l->target->prev == l)
        return S_OK;
    ScLoopInfo info{};
    info.begin = l;
    // The begin's target is the instruction after the loop, which makes the one before it the end.
    // scReplicateLoopBody keeps this relation when it places copies behind the end.
    info.end = l->target->prev;
    EuInstr *e = info.end;
    const bool sm4 = scIsSm4(ctx);
    for (EuInstr *in = l->next; in != nullptr && in != e; in = in->next) {
        ++info.bodyLength;
        const ULONG k = kindOf(in);
        if (k == SC_FLOW_BREAK)
            ++info.breakCount;
        else if (k == SC_FLOW_CONTINUE)
            ++info.continueCount;
        else if (hasTarget(in) || in->targetBlock != -1)
            ++info.branchCount;
        if (k == SC_FLOW_BREAK2)
            ++info.switchBreakCount;
        if (k == SC_FLOW_SWITCH)
            ++info.switchCount;
        if (in->next == nullptr)
            return S_OK; // the end is not after the begin
    }
    // The second last instruction of the body. For a body of one it is the begin itself, which the
    // REP case below has to exclude.
    const EuInstr *twoBefore = e->prev != nullptr && e->prev != l ? e->prev->prev : nullptr;
    if (sm4) {
        info.emptyBody = info.bodyLength == 0;
    } else if (l->flowRole == SC_FLOW_LOOP) {
        info.emptyBody = info.bodyLength == 2 ||
                         (info.bodyLength == 3 && twoBefore != nullptr && twoBefore->opcode == EU_MOVIMM);
    } else {
        // A MOVIMM of 1 that feeds src[1] of the last body instruction is counted together with
        // it: a body of these two is empty, and without such a MOVIMM a body of one is.
        const bool one = twoBefore != nullptr && twoBefore != l && twoBefore->opcode == EU_MOVIMM &&
                         twoBefore->src[0].kind == EU_KIND_IMMEDIATE && twoBefore->src[0].reg == 1 &&
                         twoBefore->dst.reg == e->prev->src[1].reg &&
                         twoBefore->dst.kind == e->prev->src[1].kind;
        info.emptyBody = info.bodyLength == (one ? 2u : 1u);
    }
    info.beginHasCondition = (l->flags2 & EU_F2_SM4_LOOP_HEAD) != 0;
    info.bodyFirst = info.bodyLength != 0 ? l->next : nullptr;
    info.bodyLast = info.bodyLength != 0 ? e->prev : nullptr;
    info.after = e->next;
    bool entered = false;
    if (HRESULT hr = enteredFromOutside(ctx, l, e, &entered); hr != S_OK || entered)
        return hr;
    if (!sm4)
        info.constantKnown = scGetLoopConstant(ctx, l, info.constant);
    // Once done is set, the begin and end may be off the list, so the partial step must not use
    // info any more.
    ULONG done = 0;
    HRESULT hr = scUnrollLoopFully(ctx, &info, &done, sm4);
    if (hr < 0 || done)
        return hr;
    return scUnrollLoopPartially(ctx, &info, sm4);
}

HRESULT scUnrollLoopFully(ScContext *ctx, ScLoopInfo *info, ULONG *done, ULONG sm4)
{
    *done = 0;
    if (!(ctx->options->optL & SC_OPT_L_FULL_UNROLL))
        return S_OK;
    EuInstr *l = info->begin, *e = info->end;
    const EuInstr *first = l->next;
    // An unconditional BREAK in first place leaves before the rest of the body can run, so the
    // loop goes even if its count is unknown or sm4 is set.
    const bool breakFirst =
        first != e && first->flowRole == SC_FLOW_BREAK && first->condCode == 7 &&
        !(first->cond[0].flags & EU_COND_ACTIVE) && !(first->cond[1].flags & EU_COND_ACTIVE) &&
        !(first->cond[2].flags & EU_COND_ACTIVE) && !(first->guard.flags & EU_COND_ACTIVE);
    // Read as signed, so a count with the top bit set falls under count < 1 and the loop is
    // removed.
    const LONG count = static_cast<LONG>(info->constant[0]);
    if (breakFirst || (!sm4 && ((info->constantKnown && count < 1) || info->emptyBody))) {
        removeLoop(ctx, info);
    } else {
        // A count that gets past this test is 1 to 3. At count 3 a body of 42 makes 126
        // instructions and passes, while 43 would make 129 and the loop stays.
        if (sm4 || !info->constantKnown || count > 3 ||
            static_cast<ULONGLONG>(count) * info->bodyLength > SC_UNROLL_LIMIT || info->breakCount != 0 ||
            info->continueCount != 0 || info->branchCount != 0)
            return S_OK;
        // Outside branches to the begin are moved to what runs first without it, before the begin
        // is unlinked.
        if (l->next != e)
            retargetBefore(l, l, e, l->next);
        else if (info->after != nullptr)
            retargetBefore(l, l, e, info->after);
        unlinkInstr(ctx, l);
        unlinkInstr(ctx, e);
        if (info->after != nullptr && info->bodyFirst != nullptr) {
            // The body left in place is the first turn, so a count of 3 adds two copies and a
            // count of 1 adds none.
            const HRESULT hr = scReplicateLoopBody(ctx, info, static_cast<ULONG>(count - 1), 1, 0);
            if (hr < 0)
                return hr;
        }
    }
    unlinkFromLoopTree(l);
    *done = 1;
    return S_OK;
}

HRESULT scUnrollLoopPartially(ScContext *ctx, ScLoopInfo *info, ULONG sm4)
{
    if (!(ctx->options->optL & SC_OPT_L_PARTIAL_UNROLL) || info->bodyLength == 0)
        return S_OK;
    // No constant is consulted on this path. A body of 64 just fits the limit when doubled, and
    // one of 65 does not.
    if (sm4) {
        if (info->breakCount <= 1 && info->branchCount <= 1 && info->continueCount == 0 &&
            2 * info->bodyLength <= SC_UNROLL_LIMIT)
            return scReplicateLoopBody(ctx, info, 1, 0, 0);
        return S_OK;
    }
    if (!info->constantKnown || info->breakCount != 0 || info->continueCount != 0 || info->branchCount != 0)
        return S_OK;
    const ULONG count = info->constant[0];
    if (static_cast<LONG>(count) < 2)
        return S_OK;
    ULONG factor = 1;
    // For a body of 40 and a count of 10, factor 2 gives 80 and factor 3 gives 120, but 4 would
    // give 160, so factor stays 3 and rest is 10 % 3 = 1.
    while (factor < 4 && (factor + 1) * info->bodyLength <= SC_UNROLL_LIMIT && factor + 1 <= count)
        ++factor;
    if (factor < 2)
        return S_OK;
    const ULONG rest = count % factor;
    if (rest != 0) {
        // The slot is looked for before anything is copied, so a lack of one leaves the loop as it
        // was.
        const LONG slot = scFindFreeConstSlot(ctx);
        if (slot < 0)
            return S_OK;
        const HRESULT hr = scReplicateLoopBody(ctx, info, rest, 1, 1);
        if (hr < 0)
            return hr;
        scConstSlotReserve(static_cast<ULONG>(slot), ctx);
        // The count stays in turns of the single body: count 10 with factor 3 stores 3 * 3 = 9,
        // and the tenth turn is the copy behind the end.
        scConstSlotSetValue(static_cast<ULONG>(slot), ctx, factor * (count / factor));
        EuSource &s1 = info->begin->src[1];
        s1.kind = EU_KIND_CONST;
        s1.reg = static_cast<ULONG>(slot);
        s1.modifier = 0;
        info->begin->constPos = 1;
    }
    // The original body is one of the factor, hence one copy fewer.
    return scReplicateLoopBody(ctx, info, factor - 1, 0, 0);
}

// Straight copies go before info->after, with the begin and end already unlinked. With peel they
// go right behind the end, and with neither flag they go before the end, inside the loop. The
// originals are the source in each pass, never an earlier copy.
HRESULT scReplicateLoopBody(ScContext *ctx, ScLoopInfo *info, ULONG copies, ULONG straight, ULONG peel)
{
    if (copies == 0 || info->bodyFirst == nullptr)
        return S_OK;
    EuInstr *l = info->begin, *e = info->end;
    EuInstr *first = info->bodyFirst, *last = info->bodyLast;
    EuInstr *anchor;
    ULONG before = 1;
    if (!straight) {
        if (info->beginHasCondition)
            first = l;
        anchor = e;
    } else if (!peel) {
        anchor = info->after;
    } else {
        anchor = e;
        before = 0;
    }
    if (anchor == nullptr)
        return S_OK;
    // Source and copy of every instruction a branch of the body names.
    struct Pair {
        EuInstr *source, *copy;
    };
    const ULONG capacity = info->bodyLength + 1;
    Pair *map = nullptr;
    if (scAlloc(reinterpret_cast<void **>(&map), capacity * sizeof(Pair), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG guard = info->bodyLength + 2;
    EuInstr *firstCopy = nullptr;
    HRESULT hr = S_OK;
    for (ULONG pass = 0; pass < copies && hr == S_OK; ++pass) {
        ULONG used = 0;
        // The pass's copy ends just before this instruction.
        EuInstr *end = nullptr;
        EuInstr *at = anchor;
        ULONG atBefore = before;
        guard = info->bodyLength + 2;
        // Copying runs from last to first and inserts each clone before the previous one, which
        // restores the source order. The guard allows for the body and the begin.
        for (EuInstr *r = last; hr == S_OK && guard-- != 0; r = r->prev) {
            hr = scCloneEuInstr(ctx, &at, r, atBefore);
            if (hr != S_OK)
                break;
            EuInstr *q = at;
            // A first clone placed behind its anchor has the old successor as its neighbour, so
            // the end of this copy is found there and not at the anchor.
            if (end == nullptr)
                end = atBefore ? anchor : q->next;
            atBefore = 1;
            if (r == l) {
                // The begin's own exit test: a forward branch to the end.
                q->flowRole = SC_FLOW_IF_REG;
                // The clone took over the begin's loop links, but it is no loop of its own and
                // must not appear in the tree.
                q->innerLoop = q->outerLoop = q->nextLoop = q->prevLoop = nullptr;
                scSetBranchTarget(q, e);
            } else if (r->refCount != 0 && used < capacity) {
                map[used++] = {r, q};
            }
            if (r != l && hasTarget(r)) {
                const ULONG k = kindOf(r);
                if (r->target == e) {
                    scSetBranchTarget(q, end);
                } else if (k != SC_FLOW_BREAK && k != SC_FLOW_CONTINUE && k != SC_FLOW_CALL &&
                           k != SC_FLOW_CALL_COND) {
                    // Since the walk goes backwards, the map already holds the targets at or after
                    // the branch's own place.
                    for (ULONG m = 0; m < used; ++m)
                        if (map[m].source == r->target)
                            scSetBranchTarget(q, map[m].copy);
                }
                if (k == SC_FLOW_BREAK && ctx->work->flowCounter != 0)
                    q->loopEnd = e;
            }
            if (r == first)
                break;
        }
        // The next pass goes in front of this copy. Body A B with two in-loop passes becomes A B,
        // A2 B2, A1 B1, end, so firstCopy finally names A2.
        anchor = at;
        before = 1;
        firstCopy = at;
    }
    scFreeTyped(&map, ctx->options);
    if (hr != S_OK)
        return hr;
    if (!straight && !peel && firstCopy != nullptr) {
        // Branches of the body that went to the end go on into the first copy.
        for (EuInstr *r = info->bodyFirst; r != nullptr && r != e; r = r->next)
            if (r->target == e && r != l && r->flowRole != SC_FLOW_BREAK)
                scSetBranchTarget(r, firstCopy);
    }
    // Leaving the loop must now run the peeled turns, and the begin's target is again the
    // instruction right behind the end.
    if (peel && firstCopy != nullptr)
        scSetBranchTarget(l, firstCopy);
    return S_OK;
}
