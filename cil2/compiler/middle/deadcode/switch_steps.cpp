// The steps dead-code elimination runs after its sweep in shaders with a
// SWITCH: texture fetches sunk into the one block that reads them, and the
// texture depth of every instruction (branch-around reads it).
#include "compiler/middle/deadcode/deadcode.h"

#include "compiler/core/blocks.h"
#include "compiler/core/defuse.h"
#include "compiler/core/eu_list.h"

namespace
{

bool depthTextureClass(ULONG opcode)
{
    const ULONG low = EU_OP_LOW(opcode);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 || low == 0x1039 || low == 0x103A;
}

ULONG sinkRunPosition(ULONG reg, ULONG j)
{
    return (reg & ~3u) | ((reg + j) & 3u);
}

// The run positions of a destination whose definitions stand in the tables:
// a fetch's result mask, a load's write mask, else every position of its run.
ULONG writtenPositions(const ScContext *ctx, const EuInstr *in)
{
    if (scIsGeometry(ctx))
        return 1;
    if (in->opcode & EU_OP_TEXTURE_UNIT)
        return (in->texWord >> 25) & 15u;
    if (in->opcode == EU_ICML || in->opcode == EU_ITML)
        return in->dst.writeMask & 15u;
    return (1u << ((in->runCount > 3 ? 3 : in->runCount) + 1)) - 1;
}

// Calls f(use) for every use of the instruction's definition at each
// written position; f answers false to stop. False when it stopped.
template <typename F> bool eachUseOfDefs(ScContext *ctx, const EuInstr *in, F f)
{
    const ULONG positions = writtenPositions(ctx, in);
    for (ULONG j = 0; j < 4; ++j) {
        if ((positions >> j & 1u) == 0)
            continue;
        const ULONG reg = scIsGeometry(ctx) ? in->dst.reg : sinkRunPosition(in->dst.reg, j);
        const LONG d = scFindDefByInstrIn(scGeneralDefUse(ctx), reg, in);
        const ScDef *def = d >= 0 ? scDefIn(scGeneralDefUse(ctx), d) : nullptr;
        if (!f(def, nullptr))
            return false;
        for (LONG u = def != nullptr ? def->firstUse : -1; u >= 0;) {
            const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
            if (use == nullptr)
                break;
            if (!f(def, use))
                return false;
            u = use->nextOfDef;
        }
    }
    return true;
}

bool activeSlot(const EuCondSlot &c)
{
    return (c.flags & EU_COND_ACTIVE) != 0;
}

bool guardedOrIndexed(const EuInstr *in)
{
    bool any = activeSlot(in->guard);
    for (const EuCondSlot &c : in->cond)
        any |= activeSlot(c);
    if (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP))
        return true;
    for (const EuSource &s : in->src)
        any |= s.kind == EU_KIND_INDEXED || s.kind == EU_KIND_INDEXED_CONST;
    return any || (in->flags2 & EU_F2_RELATIVE_IO) != 0;
}

// Whether an instruction between the fetch and the end of its block may
// change what the fetch reads or writes: a write of one of the registers of
// its operands, a write through an index, a call.
bool disturbs(const EuInstr *x, const EuInstr *fetch)
{
    if (x->opcode == EU_BL || x->opcode == EU_IBL || (x->opcode & EU_OP_WRITES_DEST) == 0)
        return x->opcode == EU_BL || x->opcode == EU_IBL;
    if (guardedOrIndexed(x) && (x->flags & (EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP)) != 0)
        return true;
    if (x->dst.kind == EU_KIND_INDEXED)
        return true;
    auto group = [](ULONG reg) { return reg & ~3u; };
    if (x->dst.kind == fetch->dst.kind && group(x->dst.reg) == group(fetch->dst.reg))
        return true;
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(fetch, k) && x->dst.kind == fetch->src[k].kind &&
            group(x->dst.reg) == group(fetch->src[k].reg))
            return true;
    return false;
}

// Whether any pointer of an instruction of the function names `at` (branch
// targets aside from `except`, loop and break records).
bool namedElsewhere(const ScFunction &fn, const EuInstr *at, const EuInstr *except)
{
    for (const EuInstr *in = fn.firstEu; in != nullptr; in = in->next) {
        if (in->target == at && in != except)
            return true;
        if (in->savedBreak == at || in->breakResume == at || in->loopEnd == at || in->partner == at ||
            in->innerLoop == at || in->outerLoop == at || in->nextLoop == at || in->prevLoop == at)
            return true;
    }
    return false;
}

// The block a fetch of function f, block b, may move to, or -1.
LONG sinkTarget(ScContext *ctx, ULONG f, LONG b, EuInstr *fetch)
{
    ScFunction &fn = ctx->work->functions[f];
    LONG target = -1;
    bool ok = eachUseOfDefs(ctx, fetch, [&](const ScDef *def, const ScUse *use) {
        if (def == nullptr || def->web < 0)
            return false;
        if (use == nullptr) {
            const ScWeb *web = scWebIn(scGeneralDefUse(ctx), def->web);
            return web != nullptr && web->defCount == 1 && def->firstUse >= 0;
        }
        const EuInstr *user = use->instr;
        if (!scIsRealInstr(user) || (user->opcode & EU_OP_TEXTURE_UNIT) || user->function != static_cast<LONG>(f) ||
            user->block == b || user->block < 2)
            return false;
        if (target < 0)
            target = user->block;
        return user->block == target;
    });
    if (!ok || target < 0 || static_cast<ULONG>(target) >= fn.blockCapacity)
        return -1;
    ScBlock &into = fn.blocks[target];
    // One way in, from the fetch's own block: nothing else runs between them.
    if ((into.flags & (SC_BLOCK_VALID | SC_BLOCK_REMOVED)) != SC_BLOCK_VALID || into.firstEu == nullptr ||
        into.pred[0] != b || into.pred[1] != -1)
        return -1;
    const EuInstr *branch = fn.blocks[b].lastEu;
    const EuInstr *first = into.firstEu;
    const LONG named = branch != nullptr && branch->target == first ? 1 : 0;
    if (first->refCount > 1 || first->refCount != named || namedElsewhere(fn, first, branch))
        return -1;
    return target;
}

bool sinkable(const EuInstr *in, const ScBlock &blk)
{
    return (in->opcode & EU_OP_TEXTURE_UNIT) != 0 && (in->opcode & EU_OP_WRITES_DEST) != 0 &&
           in->dst.kind == EU_KIND_GENERAL && in->dst.reg < SC_REG_INPUT_BASE && in != blk.firstEu &&
           in->refCount == 0 && in->chainCount == 0 && (in->flags & EU_F_CHAIN_HEAD) == 0 &&
           !guardedOrIndexed(in) && in->target == nullptr;
}

void moveToFront(ScFunction &fn, ScBlock &from, LONG intoIndex, EuInstr *fetch)
{
    ScBlock &into = fn.blocks[intoIndex];
    EuInstr *first = into.firstEu;
    EuInstr *branch = from.lastEu;
    // Out of its place.
    if (from.lastEu == fetch)
        from.lastEu = fetch->prev;
    if (fetch->prev != nullptr)
        fetch->prev->next = fetch->next;
    if (fetch->next != nullptr)
        fetch->next->prev = fetch->prev;
    if (fn.lastEu == fetch)
        fn.lastEu = fetch->prev;
    // In front of the block's first instruction.
    fetch->prev = first->prev;
    fetch->next = first;
    if (first->prev != nullptr)
        first->prev->next = fetch;
    else
        fn.firstEu = fetch;
    first->prev = fetch;
    into.firstEu = fetch;
    fetch->block = intoIndex;
    if (first->refCount != 0 && branch != nullptr && branch->target == first) {
        branch->target = fetch;
        fetch->refCount += first->refCount;
        first->refCount = 0;
    }
}

// Calls f with each definition of reg that reaches the instruction through
// source slot `slot` while f returns true; whether every call did.
template <typename F> bool eachReachingDef(ScContext *ctx, const EuInstr *in, ULONG slot, ULONG reg, F f)
{
    LONG cursor = -1;
    for (LONG d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg); d >= 0;
         d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg)) {
        const ScDef *def = scDefIn(scGeneralDefUse(ctx), d);
        for (LONG u = def != nullptr ? def->firstUse : -1; u >= 0;) {
            const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
            if (use == nullptr)
                break;
            if (use->instr == in && use->slot == slot) {
                if (!f(d, def))
                    return false;
                break;
            }
            u = use->nextOfDef;
        }
    }
    return true;
}

// The definitions of reg that reach the instruction through source slot
// `slot`: how many, and the first (-1 none).
ULONG reachingOperandDefs(ScContext *ctx, const EuInstr *in, ULONG slot, ULONG reg, LONG *first)
{
    ULONG n = 0;
    *first = -1;
    eachReachingDef(ctx, in, slot, reg, [&](LONG d, const ScDef *) {
        if (n++ == 0)
            *first = d;
        return true;
    });
    return n;
}

bool loadedByIcml(ScContext *ctx, const EuInstr *in, ULONG slot)
{
    LONG d = -1;
    if (reachingOperandDefs(ctx, in, slot, in->src[slot].reg, &d) != 1)
        return false;
    const ScDef *def = scDefIn(scGeneralDefUse(ctx), d);
    return def != nullptr && scIsRealInstr(def->instr) && def->instr->opcode == EU_ICML;
}

constexpr ULONG kUniformDepth = 16; // deeper chains of sums count as not uniform

// A value every lane of a draw computes alike: constants, constant loads,
// selects between constants on a compare of such values, and sums of such
// a value and a constant.
bool uniformValue(ScContext *ctx, LONG d, LONG origin, ULONG depth)
{
    const ScDef *def = scDefIn(scGeneralDefUse(ctx), d);
    if (def == nullptr || !scIsRealInstr(def->instr) || depth > kUniformDepth)
        return false;
    const EuInstr *x = def->instr;
    if (x->opcode == EU_ICML)
        return true;
    if ((x->opcode == EU_FMOV || x->opcode == EU_MOVITOF) && x->src[0].kind == EU_KIND_CONST)
        return true;
    if (x->opcode == EU_SEL) {
        const EuInstr *c = x->prev;
        if (x->src[0].kind != EU_KIND_CONST || x->src[1].kind != EU_KIND_CONST || c == nullptr ||
            (c->opcode != EU_ICMP && c->opcode != EU_FCMP) || x->src[2].reg != c->dst.reg ||
            x->src[2].kind != c->dst.kind)
            return false;
        for (ULONG k = 0; k < 2; ++k)
            if (c->src[k].kind != EU_KIND_CONST && !loadedByIcml(ctx, c, k))
                return false;
        return true;
    }
    if ((x->opcode == EU_IADDI || x->opcode == EU_IADD || x->opcode == EU_FADD) &&
        x->src[0].kind == EU_KIND_GENERAL &&
        (x->src[1].kind == EU_KIND_IMMEDIATE || x->src[1].kind == EU_KIND_CONST)) {
        bool found = false;
        const bool uniform = eachReachingDef(ctx, x, 0, x->src[0].reg, [&](LONG e, const ScDef *r) {
            found = true;
            if (e == d || (origin >= 0 && e == origin))
                return true;
            // The value live on entry differs per lane.
            return scIsRealInstr(r->instr) && uniformValue(ctx, e, origin >= 0 ? origin : e, depth + 1);
        });
        if (!uniform)
            return false;
        return found;
    }
    return false;
}

// A conditional branch whose temporaries each have one reaching definition,
// and that one uniform.
bool uniformBranch(ScContext *ctx, const EuInstr *x)
{
    if (x->opcode != EU_IB || (x->flowRole != SC_FLOW_IF_BOOL && x->flowRole != SC_FLOW_IF_REG))
        return false;
    for (ULONG k = 0; k < 2; ++k) {
        if (!euSourcePresent(x, k) || x->src[k].kind != EU_KIND_GENERAL)
            continue;
        LONG d = -1;
        const ULONG n = reachingOperandDefs(ctx, x, k, x->src[k].reg, &d);
        if (n == 0)
            continue;
        if (n != 1 || !uniformValue(ctx, d, -1, 0))
            return false;
    }
    return true;
}

bool liveBlock(const ScFunction &fn, ULONG b)
{
    return fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID) &&
           (fn.blocks[b].flags & SC_BLOCK_REMOVED) == 0 && fn.blocks[b].lastEu != nullptr;
}

// The first block from `from` of the kind given that belongs to the loop
// opened at `head`; 0 when there is none.
ULONG loopBlockOf(const ScFunction &fn, ULONG from, LONG kind, LONG head)
{
    for (ULONG b = from; fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID);
         ++b)
        if (liveBlock(fn, b) && fn.blocks[b].kind == kind && fn.blocks[b].loopId == head)
            return b;
    return 0;
}

// Whether every lane that reaches the loop's exit block `exit` takes it
// alike: no IF on a per-lane value and no predicated exit encloses it.
bool scIsUniformLoopExit(ScContext *ctx, const ScFunction &fn, ULONG head, ULONG exit)
{
    const LONG id = static_cast<LONG>(head);
    for (ULONG b = head + 1; b < exit; ++b) {
        if (!liveBlock(fn, b) || fn.blocks[b].loopId != id)
            continue;
        const ScBlock &blk = fn.blocks[b];
        const EuInstr *x = blk.lastEu;
        switch (blk.kind) {
        case SC_FLOW_IF_REG:
        case SC_FLOW_BREAK_BRANCH: {
            // The IF's end: the instruction before its target, or past its ELSE.
            const EuInstr *end = x->target != nullptr ? x->target->prev : nullptr;
            if (end != nullptr && end->flowRole == SC_FLOW_ELSE)
                end = end->target;
            if (end == nullptr)
                return false;
            if (end->block >= 0 && static_cast<ULONG>(end->block) < exit) {
                if (static_cast<ULONG>(end->block) > b)
                    b = static_cast<ULONG>(end->block) - 1;
            } else if (blk.kind == SC_FLOW_BREAK_BRANCH || !uniformBranch(ctx, x)) {
                return false;
            }
            break;
        }
        case SC_FLOW_LOOP:
        case SC_FLOW_REP: {
            const ULONG endBlock =
                loopBlockOf(fn, b + 1, blk.kind == SC_FLOW_LOOP ? SC_FLOW_ENDLOOP : SC_FLOW_ENDREP,
                            static_cast<LONG>(b));
            if (endBlock == 0)
                return false;
            b = endBlock;
            break;
        }
        case SC_FLOW_SWITCH:
        case SC_FLOW_SWITCH_BRANCH:
        case 14:
            return false;
        default:
            break;
        }
    }
    return true;
}

// A LOOP head whose count every lane reads alike and whose exits every lane
// takes alike; `endBlock` receives the loop's closing block.
bool scIsUniformLoop(ScContext *ctx, const ScFunction &fn, ULONG head, ULONG *endBlock)
{
    const EuInstr *x = fn.blocks[head].lastEu;
    if ((x->opcode != EU_IB && x->opcode != EU_B) || x->flowRole != SC_FLOW_LOOP)
        return false;
    // A counted head: every value that reaches its test is uniform.
    if (x->condCode != 0)
        for (ULONG k = 0; k < 2; ++k)
            if (euSourcePresent(x, k) && x->src[k].kind == EU_KIND_GENERAL &&
                !eachReachingDef(ctx, x, k, x->src[k].reg,
                                 [&](LONG d, const ScDef *) { return uniformValue(ctx, d, -1, 0); }))
                return false;
    *endBlock = loopBlockOf(fn, head + 1, SC_FLOW_ENDLOOP, static_cast<LONG>(head));
    if (*endBlock == 0)
        return false;
    for (ULONG b = head + 1; b < *endBlock; ++b)
        if (liveBlock(fn, b) && fn.blocks[b].loopId == static_cast<LONG>(head) &&
            (fn.blocks[b].kind == SC_FLOW_BREAK || fn.blocks[b].kind == SC_FLOW_CONTINUE) &&
            !scIsUniformLoopExit(ctx, fn, head, b))
            return false;
    return true;
}

// A uniform loop's BREAK aimed straight past the loop's closing branch; the
// counts keep naming the branches that target each instruction.
void retargetLoopExit(EuInstr *exit, EuInstr *after)
{
    if (after == nullptr || exit->flowRole != SC_FLOW_BREAK)
        return;
    if (exit->target != after) {
        if (exit->target != nullptr)
            scNodeRelease(exit->target);
        exit->target = after;
        scNodeAddRef(after);
    }
    exit->savedBreak = nullptr;
}

} // namespace

bool scHasSwitch(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr || ctx->functionCount == 0)
        return false;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            if (in->flowRole == SC_FLOW_SWITCH || in->flowRole == SC_FLOW_SWITCH_BRANCH)
                return true;
    return false;
}

void scSinkTextureFetches(ScContext *ctx)
{
    if (scIsGeometry(ctx))
        return;
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ScFunction &fn = ctx->work->functions[f];
        for (ULONG b = 2; fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID);
             ++b) {
            ScBlock &blk = fn.blocks[b];
            if ((blk.flags & SC_BLOCK_REMOVED) || blk.lastEu == nullptr || blk.firstEu == blk.lastEu)
                continue;
            // Backwards from the last instruction, or from the one before a
            // closing branch; the instructions passed so far follow a fetch.
            EuInstr *last = blk.lastEu;
            EuInstr *in = (last->opcode & EU_OP_FLOW) || last->opcode == EU_JUMP ? last->prev : last;
            for (EuInstr *x = in; x != nullptr && x != blk.firstEu;) {
                EuInstr *prev = x->prev;
                bool clear = sinkable(x, blk);
                for (const EuInstr *y = x->next; clear && y != nullptr && y->block == static_cast<LONG>(b);
                     y = y == blk.lastEu ? nullptr : y->next)
                    clear = !disturbs(y, x);
                if (clear) {
                    const LONG into = sinkTarget(ctx, f, static_cast<LONG>(b), x);
                    if (into >= 0)
                        moveToFront(fn, blk, into, x);
                }
                x = prev;
            }
        }
    }
}

void scPropagateTexDepth(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    // Counted afresh: a second run gives the same depths.
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            in->texDepth = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next) {
            if (depthTextureClass(in->opcode))
                ++in->texDepth;
            if (in->texDepth == 0 || (in->opcode & EU_OP_WRITES_DEST) == 0 || in->dst.kind != EU_KIND_GENERAL)
                continue;
            const ULONG depth = in->texDepth;
            eachUseOfDefs(ctx, in, [depth](const ScDef *, const ScUse *use) {
                if (use != nullptr && scIsRealInstr(use->instr) && use->instr->texDepth < depth)
                    use->instr->texDepth = depth;
                return true;
            });
        }
}

void scMarkUniformFlow(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr || ctx->functionCount != 1)
        return;
    ScFunction &fn = ctx->work->functions[0];
    auto eachBlock = [&](auto f) {
        for (ULONG b = 2; fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID);
             ++b)
            if ((fn.blocks[b].flags & SC_BLOCK_REMOVED) == 0 && fn.blocks[b].lastEu != nullptr)
                f(fn.blocks[b]);
    };
    bool returns = false;
    eachBlock([&](ScBlock &blk) { returns |= blk.lastEu->flowRole == SC_FLOW_RET; });
    if (returns)
        return;
    auto blockOf = [&](const EuInstr *in) -> ScBlock * {
        return in != nullptr && in->block >= 0 && static_cast<ULONG>(in->block) < fn.blockCapacity
                   ? &fn.blocks[in->block]
                   : nullptr;
    };
    bool marking = true, stopped = false;
    const EuInstr *awaited = nullptr;
    eachBlock([&](ScBlock &blk) {
        EuInstr *x = blk.lastEu;
        if (stopped)
            return;
        if (!marking) {
            marking = x == awaited;
            return;
        }
        const EuInstr *before = x->target != nullptr ? x->target->prev : nullptr;
        if (x->flowRole == SC_FLOW_IF_BOOL || (x->flowRole == SC_FLOW_IF_REG && uniformBranch(ctx, x))) {
            x->flowRole = SC_FLOW_BRANCH;
            blk.flags |= SC_BLOCK_UNIFORM_BRANCH;
            if (before != nullptr && before->flowRole == SC_FLOW_ELSE)
                if (ScBlock *e = blockOf(before))
                    e->flags |= SC_BLOCK_UNIFORM_BRANCH;
        } else if (x->flowRole == SC_FLOW_IF_REG) {
            // Lanes may part here: nothing is marked up to the end of the IF.
            awaited = before;
            if (before != nullptr && before->flowRole == SC_FLOW_ELSE) {
                const ScBlock *end = before->target != nullptr ? blockOf(before->target) : nullptr;
                awaited = end != nullptr ? end->lastEu : nullptr;
            }
            marking = false;
            stopped = awaited == nullptr;
        } else if (x->flowRole == SC_FLOW_SWITCH) {
            stopped = true;
        } else if (x->flowRole == SC_FLOW_LOOP || x->flowRole == SC_FLOW_REP) {
            const ULONG head = static_cast<ULONG>(&blk - fn.blocks);
            ULONG endBlock = 0;
            if (x->flowRole == SC_FLOW_LOOP && scIsUniformLoop(ctx, fn, head, &endBlock)) {
                ScBlock &end = fn.blocks[endBlock];
                blk.flags |= SC_BLOCK_UNIFORM_BRANCH;
                end.flags |= SC_BLOCK_UNIFORM_BRANCH;
                for (ULONG b = head + 1; b < endBlock; ++b) {
                    ScBlock &e = fn.blocks[b];
                    if (!liveBlock(fn, b) || e.loopId != static_cast<LONG>(head) ||
                        (e.kind != SC_FLOW_BREAK && e.kind != SC_FLOW_CONTINUE))
                        continue;
                    e.flags |= SC_BLOCK_UNIFORM_BRANCH;
                    if (e.kind == SC_FLOW_BREAK)
                        retargetLoopExit(e.lastEu, end.lastEu->next);
                }
            } else {
                // Lanes may part inside: nothing is marked up to the loop's end.
                if (endBlock == 0)
                    endBlock = loopBlockOf(fn, head + 1, x->flowRole == SC_FLOW_LOOP ? SC_FLOW_ENDLOOP : SC_FLOW_ENDREP,
                                        static_cast<LONG>(head));
                awaited = endBlock != 0 ? fn.blocks[endBlock].lastEu : nullptr;
                marking = false;
                stopped = awaited == nullptr;
            }
        }
    });
}
