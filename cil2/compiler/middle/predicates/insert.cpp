// New instructions inside a block.
#include "compiler/middle/predicates/insert.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"

namespace
{

// Shared by both directions: before is 1 to insert ahead of point and 0 to insert behind it. point
// must not be null, while blk may be, in which case no block ends are adjusted. On failure *out is
// not written.
HRESULT insert(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG before, ULONG opcode,
               EuInstr **out)
{
    EuInstr *node = point;
    const HRESULT hr = scInsertEuInstr(&node, before, ctx, nullptr);
    if (hr != S_OK)
        return hr;
    node->opcode = opcode;
    node->function = static_cast<LONG>(function);
    // Taken from point, so it is right even when blk is null.
    node->block = point->block;
    ScFunction *f = scFunctionAt(ctx, function);
    if (blk != nullptr) {
        // Only the end on the side of the insertion can move. In a block of one instruction P,
        // inserting N ahead makes N the first and leaves P the last. Branches that named P are
        // moved to N, or they would skip it.
        if (before && blk->firstEu == point) {
            blk->firstEu = node;
            scRetargetFirstInstr(ctx, f, blk, point, node);
        } else if (!before && blk->lastEu == point) {
            blk->lastEu = node;
        }
    }
    // The function's ends are separate pointers and need the same correction when point was one of
    // them.
    if (f != nullptr) {
        if (before && f->firstEu == point)
            f->firstEu = node;
        if (!before && f->lastEu == point)
            f->lastEu = node;
    }
    *out = node;
    return S_OK;
}

} // namespace

HRESULT scInsertBefore(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG opcode,
                       EuInstr **out)
{
    return insert(ctx, function, blk, point, 1, opcode, out);
}

HRESULT scInsertAfter(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG opcode,
                      EuInstr **out)
{
    return insert(ctx, function, blk, point, 0, opcode, out);
}

void scSetPredicateDest(const ScContext *ctx, EuInstr *in, ULONG reg)
{
    in->dst.kind = EU_KIND_PREDICATE;
    in->dst.reg = reg;
    in->dst.resultModifier = 0;
    in->dst.writeMask = scIsGeometry(ctx) ? 15u : 0u;
}

// Leaves the slot's other fields alone. For geometry code the selectors become 0, 1, 2, 3, so each
// component reads itself.
void scSetPredicateSource(const ScContext *ctx, EuInstr *in, ULONG slot, ULONG reg)
{
    EuSource &s = in->src[slot];
    s.kind = EU_KIND_PREDICATE;
    s.reg = reg;
    s.modifier = 0;
    if (scIsGeometry(ctx)) {
        for (UCHAR c = 0; c < 4; ++c)
            s.swizzle[c] = c;
        s.swizzleSlot = 0;
    }
}

// out may be null here, unlike in scInsertBefore, which is why a local node receives the
// instruction.
HRESULT scInsertPredicateLogic(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG opcode,
                               ULONG dst, ULONG a, ULONG b, EuInstr **out)
{
    EuInstr *node = nullptr;
    const HRESULT hr = scInsertBefore(ctx, function, blk, point, opcode, &node);
    if (hr != S_OK)
        return hr;
    scSetPredicateDest(ctx, node, dst);
    scSetPredicateSource(ctx, node, 0, a);
    scSetPredicateSource(ctx, node, 1, b);
    if (out != nullptr)
        *out = node;
    return S_OK;
}

void scSetBranchTarget(EuInstr *in, EuInstr *to)
{
    // With the same target the count is already right, and releasing first could drop the last
    // count on a node that is to be kept.
    if (in->target == to)
        return;
    if (in->target != nullptr && reinterpret_cast<ULONG_PTR>(in->target) < 0xFFFFFFFDu)
        scNodeRelease(in->target);
    in->target = to;
    if (to != nullptr)
        scNodeAddRef(to);
}
