// EU instruction lists: node creation and list surgery that keeps block and
// function bookkeeping consistent.
#include "compiler/core/eu_list.h"

#include "compiler/core/blocks.h"
#include "compiler/core/links.h"
#include "compiler/core/memory.h"

namespace
{

// Turns a stored block index into a pointer, with null for a missing function, an empty block
// array or an index out of range. It does not look at the block's flags, so a block marked removed
// is still returned.
ScBlock *blockOf(ScFunction *f, LONG index)
{
    // The sign test comes before the cast, since -1 is the usual mark for no block.
    if (f == nullptr || f->blocks == nullptr || index < 0 || static_cast<ULONG>(index) >= f->blockCapacity)
        return nullptr;
    return &f->blocks[index];
}

// False when the list is full.
bool addPredecessor(ScBlock *block, LONG pred)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS; ++i) {
        // A block already listed is not added twice, even when both edges of one predecessor lead
        // here.
        if (block->pred[i] == pred)
            return true;
        if (block->pred[i] == -1) {
            block->pred[i] = pred;
            // The list ends at the first -1, so the mark moves one slot on: 3, 7, -1 plus 9
            // becomes 3, 7, 9, -1. A full list has no end mark, which is why readers also stop at
            // SC_MAX_PREDECESSORS.
            if (i + 1 < SC_MAX_PREDECESSORS)
                block->pred[i + 1] = -1;
            return true;
        }
    }
    return false;
}

} // namespace

// Copies what the instruction does and leaves what the node is. The receiver keeps its id, list
// links, owner indices, refCount, guard and target pointer. Since targetBlock is copied but target
// is not, a copied branch still needs its target and its reference set by the caller.
void scCopyEuInstr(EuInstr *to, const EuInstr *from)
{
    to->opcode = from->opcode;
    to->dst = from->dst;
    for (int i = 0; i < 3; ++i) {
        // The whole source struct is copied, including the cached definition and use links.
        to->src[i] = from->src[i];
        to->cond[i] = from->cond[i];
    }
    to->memOffset = from->memOffset;
    to->intField = from->intField;
    to->constPos = from->constPos;
    to->runCount = from->runCount;
    to->condCode = from->condCode;
    to->texWord = from->texWord;
    to->targetBlock = from->targetBlock;
    to->flowRole = from->flowRole;
    // Bits 16-22 hold the texture read mask and the three indexed flags. Other bits stay the
    // receiver's own: flags 0x4 receiving from 0x100009 become 0x10000C.
    const ULONG copied = EU_F_SIGNED | 0x7F0000u; // bit 3, bits 16-22
    to->flags = (to->flags & ~copied) | (from->flags & copied);
}

// Links a node beside the anchor and makes it the new anchor, so repeated calls with before = 0
// build a sequence in order. A null node is allocated and reset, while a given one is linked as it
// is. The first and last pointers of the block and function are not updated here;
// scInsertEuInstrInBlock does that.
HRESULT scInsertEuInstr(EuInstr **anchor, ULONG before, ScContext *ctx, EuInstr *node)
{
    if (node == nullptr) {
        ULONG index = 0;
        // If the pool is exhausted, neither the list nor the caller's anchor has changed yet.
        node = static_cast<EuInstr *>(scPoolAlloc(&ctx->euPool, ctx, &index));
        if (node == nullptr)
            return E_OUTOFMEMORY;
        node->id = index;
        scInitEuInstr(node);
    }
    EuInstr *a = *anchor;
    // With a null anchor the node is handed back unlinked, and its owner indices are not set.
    if (a != nullptr) {
        if (before) {
            scLinkBefore(node, a);
        } else {
            scLinkAfter(node, a);
        }
        node->function = a->function;
        node->block = a->block;
    }
    *anchor = node;
    return S_OK;
}

HRESULT scInsertEuInstrInBlock(ScContext *ctx, EuInstr **anchor, ULONG before)
{
    EuInstr *a = *anchor;
    if (a == nullptr)
        return E_UNEXPECTED;
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(a->function));
    ScBlock *b = blockOf(f, a->block);
    EuInstr *slot = a;
    // A copy of the anchor is passed, so a still names the old neighbour for the boundary checks
    // below.
    HRESULT hr = scInsertEuInstr(&slot, before, ctx, nullptr);
    if (hr != S_OK)
        return hr;
    EuInstr *node = slot;
    if (b != nullptr) {
        // The new node becomes the head of the block and takes over the count of branches to it.
        // The branches' target pointers are not changed here. scRetargetBranches moves those, and
        // by then it adds the old head's count of zero, so nothing is counted twice.
        if (before && b->firstEu == a) {
            node->refCount = a->refCount;
            a->refCount = 0;
            b->firstEu = node;
            if (f->firstEu == a)
                f->firstEu = node;
        } else if (!before && b->lastEu == a) {
            b->lastEu = node;
            if (f->lastEu == a)
                f->lastEu = node;
        }
    }
    *anchor = node;
    return S_OK;
}

// Moves a node between two blocks of one function. Branches that name the node go on naming it,
// and its refCount is untouched.
void scMoveEuInstrToBlock(LONG function, EuInstr *node, ScContext *ctx, ScBlock *from, ScBlock *to,
                          EuInstr *after)
{
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(function));
    // The single-instruction case has to be tested first. Otherwise firstEu would move on to
    // node->next, which lies outside this block.
    if (from->firstEu == node && from->lastEu == node) {
        from->firstEu = nullptr;
        from->lastEu = nullptr;
    } else if (from->firstEu == node) {
        from->firstEu = node->next;
    } else if (from->lastEu == node) {
        from->lastEu = node->prev;
    }
    if (f != nullptr && f->firstEu == node)
        f->firstEu = node->next;
    if (f != nullptr && f->lastEu == node)
        f->lastEu = node->prev;
    // Unlinking comes after the boundary updates because they read the node's old neighbours.
    scUnlinkNode(node);
    if (after != nullptr) {
        scLinkAfter(node, after);
    }
    if (to->firstEu == nullptr) {
        to->firstEu = node;
        to->lastEu = node;
    } else if (to->lastEu == after) {
        to->lastEu = node;
    }
    if (f != nullptr && after != nullptr && f->lastEu == after)
        f->lastEu = node;
    // The index is a pointer difference, so the receiving block must be an element of this
    // function's block array.
    if (f != nullptr && f->blocks != nullptr)
        node->block = static_cast<LONG>(to - f->blocks);
}

namespace
{

// A branch that ends its block takes its edge from the block it left to the
// one it now names: slot 1 of a two-way block, slot 0 of a jump; a
// fall-through into the old block stays, and so does the old block's
// predecessor entry while one of the block's edges still leads there.
void moveBranchEdge(ScContext *ctx, ScFunction *f, const EuInstr *branch, LONG from, LONG to)
{
    ScBlock *p = blockOf(f, branch->block);
    ScBlock *oldBlock = blockOf(f, from);
    ScBlock *newBlock = blockOf(f, to);
    // An edge belongs to the instruction that ends a block, so a branch anywhere else, or one in a
    // removed block, moves no edge.
    if (p == nullptr || p->lastEu != branch || (p->flags & SC_BLOCK_REMOVED) || oldBlock == nullptr ||
        newBlock == nullptr)
        return;
    const LONG slot = scBranchEdgeSlot(p->kind);
    // An edge that no longer leads to the old block is left alone, which makes a second visit to
    // the same branch harmless.
    if (slot < 0 || p->succ[slot] != from)
        return;
    p->succ[slot] = to;
    // When the new block's predecessor list is full the failure is recorded in buildFault, since
    // there is no return value. An earlier fault is kept.
    if (!addPredecessor(newBlock, branch->block) && ctx->work != nullptr && ctx->work->buildFault == S_OK)
        ctx->work->buildFault = E_NOTIMPL;
    // A two-way block with successors 5 and 5 whose branch moves to 9 ends with 5 and 9, so it
    // remains a predecessor of 5.
    if (p->succ[0] != from && p->succ[1] != from)
        scRemovePredecessor(oldBlock, branch->block);
}

} // namespace

// Makes whatever names oldTarget name newTarget, moves block edges where the two lie in different
// blocks, and hands over the reference count. It covers function f alone; scRetargetCalls handles
// calls from other functions.
void scRetargetBranches(ScContext *ctx, ScFunction *f, ScBlock *block, EuInstr *oldTarget, EuInstr *newTarget)
{
    if (f == nullptr || block == nullptr || oldTarget == nullptr || newTarget == nullptr)
        return;
    ScBlock *newBlock = blockOf(f, newTarget->block);
    const bool inF = f->blocks != nullptr && block >= f->blocks && block < f->blocks + f->blockCapacity;
    const LONG from = inF ? static_cast<LONG>(block - f->blocks) : -1;
    // Within one block, or across functions, target pointers change but edges do not.
    const bool moves =
        newBlock != nullptr && newBlock != block && from >= 0 && newTarget->function == oldTarget->function;
    auto retarget = [&](EuInstr *n) {
        const bool call = n->flowRole >= SC_FLOW_CALL && n->flowRole <= SC_FLOW_RET;
        // A call is never turned to name itself, unlike a jump.
        if (n->target != oldTarget || (call && n == newTarget))
            return;
        // A jump to the instruction after it may come to name itself.
        n->target = newTarget;
        // For a call, targetBlock is a callee index, so it must not be overwritten with a block
        // index.
        if (moves && !call) {
            n->targetBlock = newTarget->block;
            moveBranchEdge(ctx, f, n, from, newTarget->block);
        }
    };
    // The branches ending the block's predecessors (taken aside first: their
    // edges move), then every other branch of the function that names the
    // old target: a removal in progress may have changed the lists already.
    EuInstr *ending[SC_MAX_PREDECESSORS];
    ULONG endingCount = 0;
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && block->pred[i] != -1; ++i)
        if (ScBlock *p = blockOf(f, block->pred[i]); p != nullptr && p->lastEu != nullptr)
            ending[endingCount++] = p->lastEu;
    for (ULONG i = 0; i < endingCount; ++i)
        retarget(ending[i]);
    // Limits the walk to the number of pool nodes in use plus one, so a damaged list that loops
    // back still ends.
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *n = f->firstEu; n != nullptr && guard-- != 0; n = n->next) {
        if (n->savedBreak == oldTarget)
            n->savedBreak = newTarget;
        // Branches handled in the first pass no longer name the old target and fall through the
        // test at once.
        retarget(n);
        if (n == f->lastEu)
            break;
    }
    // The count moves in one step, so retargeting takes no references of its own: 2 on the old
    // target and 1 on the new become 0 and 3.
    newTarget->refCount += oldTarget->refCount;
    oldTarget->refCount = 0;
    if (newBlock == block && block->firstEu == oldTarget)
        block->firstEu = newTarget;
    if (f->firstEu == oldTarget)
        f->firstEu = newTarget;
}

// A node that branches name can go only if a following instruction in the same function can take
// over those branches. The last instruction of a function with refCount 2 is therefore not
// removable.
bool scEuInstrRemovable(const EuInstr *node)
{
    return node != nullptr &&
           (node->refCount == 0 || (node->next != nullptr && node->next->function == node->function));
}

// Searches the lists of all functions, because a call to a function's first instruction can sit in
// any of them. Reference counts are left as they are.
void scRetargetCalls(ScContext *ctx, const EuInstr *from, EuInstr *to)
{
    if (ctx == nullptr || ctx->work == nullptr || ctx->work->functions == nullptr || from == nullptr)
        return;
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr && guard-- != 0; in = in->next)
            if (in->target == from && in != to)
                in->target = to;
    }
}

// Use this when a block's first instruction changes. The search through the other functions is
// done only if that instruction is also the function's entry.
void scRetargetFirstInstr(ScContext *ctx, ScFunction *f, ScBlock *block, EuInstr *oldFirst, EuInstr *newFirst)
{
    // The function's first instruction may already name the new one (an insertion did that).
    const bool entry =
        f != nullptr && oldFirst != nullptr && (f->firstEu == oldFirst || f->firstEu == newFirst);
    scRetargetBranches(ctx, f, block, oldFirst, newFirst);
    if (entry && newFirst != nullptr)
        scRetargetCalls(ctx, oldFirst, newFirst);
}

// The order matters: branches pass to the next instruction, the node's own reference is released,
// the boundaries move, and the unlinking comes last because the earlier steps read next and prev.
// The node is not returned to the pool here.
void scRemoveEuInstr(LONG function, EuInstr *node, ScContext *ctx, ScBlock *block)
{
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(function));
    if (ctx->colorPatchInstr == node)
        ctx->colorPatchInstr = node->next;
    if (node->refCount != 0 && node->next != nullptr)
        scRetargetFirstInstr(ctx, f, block, node, node->next);
    // A node that branched to itself has by now had its target and count passed to the next
    // instruction, so this release takes that one reference off again.
    if (node->target != nullptr && node->target != node && !(node->opcode == EU_IB && node->condCode == 0))
        scNodeRelease(node->target);
    if (block != nullptr) {
        if (block->firstEu == node && block->lastEu == node) {
            block->firstEu = nullptr;
            block->lastEu = nullptr;
            // Tells later work that a block lost its last instruction; the block itself stays in
            // place.
            if (ctx->work != nullptr)
                ctx->work->workFlags |= SC_WF_BLOCK_EMPTIED;
        } else if (block->firstEu == node) {
            block->firstEu = node->next;
        } else if (block->lastEu == node) {
            block->lastEu = node->prev;
        }
    }
    if (f != nullptr) {
        if (f->firstEu == node && f->lastEu == node) {
            f->firstEu = nullptr;
            f->lastEu = nullptr;
        } else if (f->firstEu == node) {
            f->firstEu = node->next;
        } else if (f->lastEu == node) {
            f->lastEu = node->prev;
        }
        // A function reduced to its call or return is empty: neutralise its call sites.
        EuInstr *only = f->firstEu;
        if (only != nullptr && only == f->lastEu && only->flowRole >= 15 && only->flowRole <= 17 &&
            ctx->work->callEdges != nullptr) {
            // Caller edges form a chain of indices into callEdges, and a negative index ends it.
            for (LONG e = f->callers; e >= 0 && static_cast<ULONG>(e) < ctx->work->callEdgeCount;
                 e = ctx->work->callEdges[e].next) {
                const ScCallEdge &edge = ctx->work->callEdges[e];
                ScBlock *site = blockOf(scFunctionAt(ctx, static_cast<ULONG>(edge.function)), edge.block);
                if (site == nullptr)
                    continue;
                site->kind = 0;
                // The instruction is overwritten in place, so its list position and the branches
                // that name it are unaffected.
                if (EuInstr *first = site->firstEu) {
                    first->opcode = EU_IB;
                    first->flowRole = 0;
                    first->condCode = 0;
                    first->target = nullptr;
                    first->targetBlock = -1;
                }
            }
        }
    }
    scUnlinkNode(node);
}

// Works on function 0 and swaps first-instruction pointers only. Branch targets and reference
// counts do not change.
void scReplaceFirstInstr(ScContext *ctx, EuInstr *oldFirst, EuInstr *newFirst)
{
    ScFunction *f = scFunctionAt(ctx, 0);
    if (f == nullptr)
        return;
    if (f->firstEu == oldFirst)
        f->firstEu = newFirst;
    scEachValidBlock(f, [&](ULONG, ScBlock &b) {
        if (b.firstEu == oldFirst)
            b.firstEu = newFirst;
    });
}

// Gives the position of a minus that of b within a's block: a at 5 and b at 2 give 3, and a
// negative result means a comes first. An instruction not found in the block counts as position
// -1. The result is also 0 when the block is missing or empty.
LONG scInstrDistance(ScContext *ctx, EuInstr *a, EuInstr *b)
{
    ScBlock *blk = blockOf(scFunctionAt(ctx, static_cast<ULONG>(a->function)), a->block);
    if (blk == nullptr || blk->firstEu == nullptr)
        return 0;
    LONG pa = -1, pb = -1, pos = 0;
    for (EuInstr *i = blk->firstEu; i != nullptr; i = i->next, ++pos) {
        if (i == a)
            pa = pos;
        if (i == b)
            pb = pos;
        // The list runs on into the following blocks, so the walk has to stop at this block's last
        // instruction.
        if (i == blk->lastEu)
            break;
    }
    return pa - pb;
}
