// Cutting a function's instruction list into blocks: the IL list before
// instruction selection, the EU list after it and again whenever a pass has
// changed the flow.
#include "compiler/core/blocks.h"

#include "compiler/core/functions.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/work_tables.h"

#include <string.h>

namespace
{

// A new block begins at these IL opcodes: ENDLOOP, ENDREP, ELSE, ENDIF, CASE,
// DEFAULT and their SM4 forms.
bool ilStartsBlock(ULONG op)
{
    switch (op) {
    case 29:
    case 39:
    case 42:
    case 43:
    case 134:
    case 138:
    case 146:
    case 149:
    case 150:
    case 151:
        return true;
    default:
        return false;
    }
}

// ... and after these: calls, returns, loop and branch openers, breaks.
bool ilEndsBlock(ULONG op)
{
    // Tested on the instruction before the cut, where ilStartsBlock tests the one after it. An
    // opcode 40 therefore stays as the last instruction of its block and gives that block its
    // kind.
    return (op >= 25 && op <= 28) || op == 38 || op == 40 || op == 41 || op == 44 || op == 45 || op == 112 ||
           (op >= 130 && op <= 133) || op == 135 || op == 159 || op == 176 || op == 190 || op == 191 ||
           op == 204;
}

bool isCallKind(LONG kind)
{
    return kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND;
}

// Runs over the whole capacity, not just blockCount. An earlier cut may have made more blocks than
// the new one will, and any that kept the flag would still be handed out by scValidBlock.
void invalidateFrom(ScFunction *f, ULONG first)
{
    for (ULONG b = first; b < f->blockCapacity; ++b)
        f->blocks[b].flags &= ~SC_BLOCK_VALID;
}

// Three blocks are the least a cut needs: 0 for the entry, 1 for the exit and 2 for the first
// instruction. Both splitters write these without further checks.
HRESULT ensureBlocks(ScContext *ctx, ScFunction *f)
{
    return f->blocks != nullptr && f->blockCapacity >= 3 ? S_OK : scReserveBlock(ctx, f, 2, SC_FUNC_BLOCKS);
}

HRESULT ilCallEdge(ScContext *ctx, ULONG function, const IlInstr *call, LONG block, LONG value)
{
    LONG callee = scFindFunctionByLabel(ctx, scIlCallLabel(call));
    if (callee < 0)
        return S_OK; // a call of a label that does not exist has no edge
    // Running out of memory is the one result passed on. With any other failure the cut carries on
    // as if the edge had been added.
    return scAddCallEdge(ctx, static_cast<LONG>(function), callee, block, value) == E_OUTOFMEMORY
               ? E_OUTOFMEMORY
               : S_OK;
}

// A BREAK that already targets its saved instruction is counted there already.
void restoreBreakTargets(ScFunction *f)
{
    // Raising refCount is what makes the splitter cut at the target, since it starts a block at
    // every instruction with a nonzero count. This has to happen before the cutting loop runs.
    for (EuInstr *n = f->firstEu; n != nullptr; n = n->next) {
        if (n->flowRole == SC_FLOW_BREAK && n->savedBreak != nullptr && n->target != n->savedBreak) {
            n->target = n->savedBreak;
            ++n->target->refCount;
        }
        if (n == f->lastEu)
            break;
    }
}

// Every block inside a loop names the block that opens its innermost loop;
// a loop's opening block names the enclosing loop's, its closing block its
// own loop's. Outside loops, and past the deepest nesting followed, -1.
void assignLoopIds(ScFunction *f, ULONG last)
{
    // The id is set before the block's own kind is looked at, which is why an opener gets the
    // enclosing loop and a closer its own. With openers at blocks 3 and 5 and closers at 7 and 9,
    // blocks 3 to 9 get -1, 3, 3, 5, 5, 3, 3. Kinds come from each block's last instruction, so
    // every block must be closed first.
    constexpr ULONG kDeepest = 64;
    LONG open[kDeepest];
    ULONG depth = 0, beyond = 0;
    for (ULONG b = 2; b <= last; ++b) {
        ScBlock &blk = f->blocks[b];
        blk.loopId = depth != 0 && beyond == 0 ? open[depth - 1] : -1;
        if (blk.kind == SC_FLOW_LOOP || blk.kind == SC_FLOW_REP) {
            if (depth < kDeepest && beyond == 0)
                open[depth++] = static_cast<LONG>(b);
            else
                ++beyond;
        } else if (blk.kind == SC_FLOW_ENDLOOP || blk.kind == SC_FLOW_ENDREP) {
            // Openers past the 64th level are only counted, and closers use up that count first,
            // so the stack still matches when the nesting comes back within reach. A closer with
            // no open loop is ignored.
            if (beyond != 0)
                --beyond;
            else if (depth != 0)
                --depth;
        }
    }
}

// On a call, targetBlock holds the index of the called function, not of a block, hence the check
// against functionCount. A value out of range adds no edge and is no error.
HRESULT euCallEdge(ScContext *ctx, ULONG function, const EuInstr *call, LONG block, LONG value)
{
    if (call->targetBlock < 0 || static_cast<ULONG>(call->targetBlock) >= ctx->functionCount)
        return S_OK;
    return scAddCallEdge(ctx, static_cast<LONG>(function), call->targetBlock, block, value) == E_OUTOFMEMORY
               ? E_OUTOFMEMORY
               : S_OK;
}

} // namespace

ScFunction *scFunctionAt(ScContext *ctx, ULONG function)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr || function >= ctx->functionCount)
        return nullptr;
    return &w->functions[function];
}

// Takes a signed index so that -1, the mark for no block, can be passed straight in and yields
// null. A block flagged as removed still counts as valid here; callers that care test that flag
// themselves.
ScBlock *scValidBlock(ScFunction *f, LONG index)
{
    if (f == nullptr || f->blocks == nullptr || index < 0 || static_cast<ULONG>(index) >= f->blockCapacity)
        return nullptr;
    ScBlock *b = &f->blocks[index];
    return (b->flags & SC_BLOCK_VALID) ? b : nullptr;
}

// Makes blocks[index] usable. Growth can move the array, so a ScBlock pointer or reference taken
// before this call must not be used after it; the splitters index f->blocks afresh each time.
HRESULT scReserveBlock(ScContext *ctx, ScFunction *f, ULONG index, ULONG step)
{
    if (f->blocks != nullptr && index < f->blockCapacity)
        return S_OK;
    void *array = f->blocks;
    ULONG capacity = f->blocks != nullptr ? f->blockCapacity : 0;
    const ULONG old = capacity;
    while (capacity <= index) {
        if (capacity > 0x100000u || scGrowArray(sizeof(ScBlock), step, ctx, &array, &capacity) != S_OK)
            return E_OUTOFMEMORY;
    }
    // New entries must start as zero: that leaves them not valid, and scInitBlock keeps some of
    // the flag bits it finds.
    memset(static_cast<ScBlock *>(array) + old, 0, (capacity - old) * sizeof(ScBlock));
    f->blocks = static_cast<ScBlock *>(array);
    f->blockCapacity = capacity;
    return S_OK;
}

// The splitters' block kind on the IL side: scSplitIlBlocks passes the last instruction of a
// block, so an opener or closer in the middle of one would not show.
LONG scIlFlowKind(const IlInstr *instr)
{
    switch (instr->opcode) {
    case 25:
    case 132:
        return SC_FLOW_CALL;
    case 26:
    case 133:
        return SC_FLOW_CALL_COND;
    case 27:
    case 176:
        return SC_FLOW_LOOP;
    case 28:
    case 190:
    case 191:
        return SC_FLOW_RET;
    case 29:
    case 150:
        return SC_FLOW_ENDLOOP;
    case 38:
        return SC_FLOW_REP;
    case 39:
        return SC_FLOW_ENDREP;
    case 40:
        return SC_FLOW_IF_BOOL;
    case 41:
        // Opcode 41 is the one case where operands decide: two constant register sources give a
        // branch, anything else a register IF.
        return instr->src[0].type == IL_REG_CONST && instr->src[1].type == IL_REG_CONST ? SC_FLOW_BRANCH
                                                                                        : SC_FLOW_IF_REG;
    case 159:
        return SC_FLOW_IF_REG;
    case 42:
    case 146:
        return SC_FLOW_ELSE;
    case 44:
    case 45:
    case 130:
    case 131:
        return SC_FLOW_BREAK;
    case 112:
    case 135:
        return SC_FLOW_CONTINUE;
    case 134:
    case 151:
    case 204:
        return SC_FLOW_SWITCH;
    case 138:
        return SC_FLOW_SWITCH_BRANCH;
    default:
        return SC_FLOW_NONE;
    }
}

void scInitBlock(ScBlock *b)
{
    // Flag bits outside this mask survive, so a slot used again keeps them from its earlier use.
    b->flags = (b->flags | SC_BLOCK_VALID) & ~(0x4u | 0x8u | 0x80u | 0x200u | 0x800u | 0x1000u);
    b->kind = SC_FLOW_NONE;
    b->word2 = 0;
    b->word8 = 0;
    b->loopDepth = 0;
    b->firstIl = b->lastIl = nullptr;
    b->firstEu = b->lastEu = nullptr;
    // No block is -1 and not 0, because 0 and 1 are real indices, the entry and the exit.
    b->succ[0] = b->succ[1] = -1;
    for (LONG &p : b->pred)
        p = -1;
    b->preSets = nullptr;
    b->copySets = nullptr;
    for (LONG &w : b->dfWords)
        w = 0;
    b->loopMembers = -1;
    b->loopNext = -1;
    b->loopHeader = 0;
    b->loopId = -1;
    b->forcedSplits = 0;
    b->rematWeb = -1;
    b->rematDef = -1;
    b->phis = nullptr;
    b->idom = -1;
    b->ipdom = -1;
    b->domChildren = nullptr;
    b->frontier = nullptr;
    b->visits = 0;
}

// Cuts the IL list in one walk, numbering real blocks from 2. For the list a, 40, b, 43, c, with
// a, b and c plain operations, block 2 is a and 40, block 3 is b, and block 4 is 43 and c.
// blockCount is then 3, and block 5 is the spare.
HRESULT scSplitIlBlocks(ScContext *ctx, ULONG function)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr)
        return E_INVALIDARG;
    // Nothing to cut without a first node.
    f->flags &= ~SC_FUNC_BLOCKS_BUILT;
    IlInstr *first = f->firstIl;
    if (first == nullptr)
        return S_OK;
    if (ensureBlocks(ctx, f) != S_OK)
        return E_OUTOFMEMORY;
    invalidateFrom(f, 2);
    // Entry, exit, and the first real block.
    scInitBlock(&f->blocks[0]);
    scInitBlock(&f->blocks[1]);
    scInitBlock(&f->blocks[2]);
    f->blocks[2].firstIl = first;
    first->function = function;
    first->block = 2;
    if (scIlIsCall(first->opcode) && ilCallEdge(ctx, function, first, 2, 2) != S_OK)
        return E_OUTOFMEMORY;
    // A new block at every flow instruction and after every block end.
    ULONG cur = 2;
    IlInstr *prev = first;
    // Testing prev against lastIl ends the walk after the function's last node even if next goes
    // on, and skips it altogether for a list of one.
    for (IlInstr *n = first->next; prev != f->lastIl && n != nullptr; prev = n, n = n->next) {
        const ULONG op = n->opcode;
        // A call or return starts a block of its own, except as the very last instruction of
        // function 0, where it stays with what precedes it.
        const bool flowAt = (scIlIsCall(op) || scIlIsReturn(op)) && !(function == 0 && n == f->lastIl);
        if (ilStartsBlock(op) || flowAt || ilEndsBlock(prev->opcode)) {
            f->blocks[cur].lastIl = prev;
            f->blocks[cur].kind = scIlFlowKind(prev);
            if (scReserveBlock(ctx, f, cur + 1, SC_FUNC_BLOCKS) != S_OK)
                return E_OUTOFMEMORY;
            ++cur;
            scInitBlock(&f->blocks[cur]);
            f->blocks[cur].firstIl = n;
            // n->block still holds the number from before this cut and goes into the edge, so this
            // must come before the assignment below.
            if (scIlIsCall(op) &&
                ilCallEdge(ctx, function, n, static_cast<LONG>(cur), static_cast<LONG>(n->block)) != S_OK)
                return E_OUTOFMEMORY;
        }
        n->function = function;
        n->block = cur;
    }
    // The last block, and one spare block after it.
    f->blocks[cur].lastIl = prev;
    f->blocks[cur].kind = scIlFlowKind(prev);
    f->blockCount = cur - 1;
    if (scReserveBlock(ctx, f, cur + 1, 1) != S_OK)
        return E_OUTOFMEMORY;
    scInitBlock(&f->blocks[cur + 1]);
    return S_OK;
}

// Cuts the EU list and can be run again on a list already cut. It relies on refCount being right
// for every branch target, and turns target pointers into block indices at the end. A nonzero
// splitLong also allows cuts in long straight runs. On E_OUTOFMEMORY the table is left partly
// built.
HRESULT scSplitEuBlocks(ScContext *ctx, ULONG function, ULONG splitLong)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr)
        return E_INVALIDARG;
    // Nothing to cut without a first node.
    EuInstr *first = f->firstEu;
    if (first == nullptr)
        return S_OK;
    if (ensureBlocks(ctx, f) != S_OK)
        return E_OUTOFMEMORY;
    invalidateFrom(f, 2);
    // BREAKs whose targets a pass kept aside get them back first, so that the
    // targets start blocks.
    if (ctx->work->breakTargetsSaved)
        restoreBreakTargets(f);
    // Entry, exit, and the first real block.
    scInitBlock(&f->blocks[0]);
    scInitBlock(&f->blocks[1]);
    scInitBlock(&f->blocks[2]);
    f->blocks[2].firstEu = first;
    LONG prevOld = first->block;
    first->function = static_cast<LONG>(function);
    first->block = 2;
    if (isCallKind(first->flowRole) && euCallEdge(ctx, function, first, 2, 2) != S_OK)
        return E_OUTOFMEMORY;
    // Cut at flow instructions, branch targets and overlong runs; record the calls.
    ULONG cur = 2;
    ULONG inBlock = 1;
    ULONG forced = 0;
    const EuInstr *pendingPair = nullptr; // address load whose indexed readers are not all seen
    LONG pendingCount = 0;
    // Takes an index, as the array may have moved since the block was opened. The forced count is
    // the number of length cuts in a row: after two of them the next block gets 2, and an ordinary
    // cut sets it back to 0. It must run before forcedSplits of the next block is set.
    auto close = [&](ULONG b, EuInstr *last, bool forcedSplit) {
        ScBlock &blk = f->blocks[b];
        blk.lastEu = last;
        blk.kind = last->flowRole;
        if (last->flags2 & 0x20u)
            blk.flags |= SC_BLOCK_FLAGS2_BIT5;
        if (last->flags & EU_F_LOOP_PLACEHOLDER)
            blk.flags |= SC_BLOCK_LOOP_PLACEHOLDER;
        forced = forcedSplit ? forced + 1 : 0;
    };
    // Holds off length cuts while an address load still has readers to come. A load with
    // pendingUses 2 blocks them until two indexed float instructions linked to it have passed. A
    // later load with uses takes the place of the earlier one.
    auto notePair = [&](const EuInstr *n) {
        if (n->opcode == EU_SETA && n->pendingUses > 0) {
            pendingPair = n;
            pendingCount = n->pendingUses;
        } else if (pendingPair != nullptr && (n->opcode & EU_OP_FLOAT) && (n->flags & EU_F_INDEXED) &&
                   n->link == pendingPair && --pendingCount <= 0) {
            pendingPair = nullptr;
        }
    };
    notePair(first);
    EuInstr *prev = first;
    for (EuInstr *n = first->next; prev != f->lastEu && n != nullptr; prev = n, n = n->next) {
        bool split =
            n->refCount != 0 || (prev->opcode & EU_OP_FLOW) || (n->flowRole >= 15 && n->flowRole <= 17);
        bool forcedSplit = false;
        // inBlock counts the instructions already in the block, so the 501st is the first that can
        // be cut off. Since n must also have the flag bit, not be a chain head with a zero
        // chainCount, and have no address load pending, a block can grow well past 500.
        if (!split && splitLong && inBlock > 499 && (n->flags2 & 0x80000u) &&
            (n->chainCount != 0 || !(n->flags & EU_F_CHAIN_HEAD)) && pendingPair == nullptr)
            split = forcedSplit = true;
        if (split) {
            close(cur, prev, forcedSplit);
            if (scReserveBlock(ctx, f, cur + 1, SC_FUNC_BLOCKS) != S_OK)
                return E_OUTOFMEMORY;
            ++cur;
            scInitBlock(&f->blocks[cur]);
            f->blocks[cur].firstEu = n;
            f->blocks[cur].forcedSplits = forced;
            inBlock = 0;
            if (isCallKind(n->flowRole)) {
                // Needs the old n->block, which is overwritten further down.
                if (euCallEdge(ctx, function, n, static_cast<LONG>(cur), n->block) != S_OK)
                    return E_OUTOFMEMORY;
                // The bit tells whether the second instruction after the call is a BLR. It is
                // worked out only until the function has been cut once in full; later cuts keep
                // the answer, whatever passes have put after the call since.
                if (function != 0 && !(f->flags & SC_FUNC_BLOCKS_BUILT)) {
                    const EuInstr *two = n->next != nullptr ? n->next->next : nullptr;
                    if (two != nullptr && two->opcode == EU_BLR)
                        n->flags2 |= 0x40u;
                    else
                        n->flags2 &= ~0x40u;
                }
            }
        }
        const LONG old = n->block;
        n->function = static_cast<LONG>(function);
        n->block = static_cast<LONG>(cur);
        // The comparison runs across block starts too, so a block is also flagged when its first
        // instruction had another old number than the instruction before it.
        if (old != prevOld)
            f->blocks[cur].flags |= SC_BLOCK_JOINED;
        prevOld = old;
        ++inBlock;
        notePair(n);
    }
    // The loop closes a block when the next one opens, so the last is closed here, before
    // assignLoopIds reads the kinds.
    close(cur, prev, false);
    assignLoopIds(f, cur);
    f->blockCount = cur - 1;
    if (scReserveBlock(ctx, f, cur + 1, 1) != S_OK)
        return E_OUTOFMEMORY;
    scInitBlock(&f->blocks[cur + 1]);
    // Branch targets as block indices (-1 when the target starts no block here).
    for (EuInstr *n = first; n != nullptr; n = n->next) {
        // This needs a second walk because a forward branch is met before its target has a block
        // number. Roles 15 to 17 keep the targetBlock they came with.
        if (n->target != nullptr && !(n->flowRole >= 15 && n->flowRole <= 17)) {
            const EuInstr *t = n->target;
            ScBlock *tb = t->function == static_cast<LONG>(function) ? scValidBlock(f, t->block) : nullptr;
            n->targetBlock = tb != nullptr && tb->firstEu == t ? t->block : -1;
        }
        if (n == prev)
            break;
    }
    f->flags |= SC_FUNC_BLOCKS_BUILT;
    return S_OK;
}

// Rebuilds refCount and target from the targetBlock indices, then drops the block tables, so that
// a new cut can follow. It is the reverse of the last step of scSplitEuBlocks. Until that cut,
// scValidBlock finds no block in these functions.
void scClearUseCounts(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr)
        return;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = w->functions[fi];
        for (EuInstr *n = f.firstEu; n != nullptr; n = n->next) {
            n->refCount = 0;
            if (n == f.lastEu)
                break;
        }
    }
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        // Ends at the first block that is not valid. The spare block is visited as well, but has
        // no instructions.
        for (ULONG b = 2; scValidBlock(f, static_cast<LONG>(b)) != nullptr; ++b) {
            ScBlock &blk = f->blocks[b];
            // The counts were cleared over the whole list, so a target reached only from removed
            // blocks stays at 0 and does not start a block through its count.
            if (blk.flags & SC_BLOCK_REMOVED)
                continue;
            for (EuInstr *n = blk.firstEu; n != nullptr; n = n->next) {
                const bool flow = (n->opcode & EU_OP_FLOW) && !(n->flowRole >= 15 && n->flowRole <= 17) &&
                                  !(n->opcode == EU_IB && n->condCode == 0);
                if (flow) {
                    ScBlock *tb = scValidBlock(f, n->targetBlock);
                    // An index that names no valid block, or an empty one, leaves the branch with
                    // a null target and adds no count.
                    n->target = tb != nullptr ? tb->firstEu : nullptr;
                    if (n->target != nullptr)
                        ++n->target->refCount;
                }
                if (n == blk.lastEu)
                    break;
            }
        }
    }
    // Comes last because the walk above looks up its targets through the valid flags.
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = w->functions[fi];
        for (ULONG b = 0; f.blocks != nullptr && b < f.blockCapacity; ++b) {
            const bool wasValid = (f.blocks[b].flags & SC_BLOCK_VALID) != 0;
            f.blocks[b].flags &= ~SC_BLOCK_VALID;
            // Blocks 0 and 1 are passed whatever their state; from 2 on, the first block that was
            // not valid ends the run.
            if (!wasValid && b >= 2)
                break;
        }
    }
}
