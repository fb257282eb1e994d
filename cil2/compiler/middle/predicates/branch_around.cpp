// Branch-around of converted regions: after if-conversion every arm of a
// former IF runs for all lanes under its predicate. A branch in front of a
// long arm skips it when no lane's predicate is on; short arms keep none.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/middle/predicates/ifconv.h"
#include "compiler/middle/predicates/insert.h"

namespace
{

constexpr ULONG kKeep = 0x80000000u;
constexpr ULONG kCountMask = 0x7FFFFFFFu;

struct Region {
    EuInstr *branch;
    EuInstr *target;
    ULONG count; // instruction slots in bits 0-30, keep bit 31
};

bool bitSet(const ULONG *bits, LONG n)
{
    return bits != nullptr && n >= 0 && (bits[n / 32] >> (n % 32) & 1u) != 0;
}

// An IFALL on condition to target as the last instruction of block at:
// before point (the first instruction of the block after at) or after it
// (at's last).
HRESULT insertIfAll(ScContext *ctx, ULONG function, LONG at, EuInstr *point, bool before,
                    const EuSource &condition, EuInstr *target, EuInstr **out)
{
    ScFunction *f = scFunctionAt(ctx, function);
    ScBlock *blk = scValidBlock(f, at);
    EuInstr *node = nullptr;
    const HRESULT hr = before ? scInsertBefore(ctx, function, nullptr, point, EU_IFALL, &node)
                              : scInsertAfter(ctx, function, nullptr, point, EU_IFALL, &node);
    if (hr != S_OK)
        return hr;
    node->block = at;
    // Either way the branch ends block at: in front of point, the first
    // instruction of the block after it, or after point, its last.
    if (blk->firstEu == nullptr)
        blk->firstEu = node;
    blk->lastEu = node;
    node->dst = EuDest{};
    for (EuSource &s : node->src) {
        s = EuSource{};
        s.kind = EU_KIND_IMMEDIATE;
    }
    node->src[0] = condition;
    node->flowRole = SC_FLOW_TWO_WAY;
    node->flags |= EU_F_LOOP_OR_END;
    node->condCode = 7;
    node->target = nullptr;
    scSetBranchTarget(node, target);
    *out = node;
    return S_OK;
}

// Whether a predicated block between the branch's block and the target's
// block depends on a branch before the branch's block: the region is then
// nested in another one and keeps no branch of its own.
bool nested(ScFunction *f, const ScIfcBlock *blocks, const ScIntSetPool *pool, LONG branchBlock,
            LONG targetBlock)
{
    LONG limit = branchBlock;
    const ScBlock *after = scValidBlock(f, branchBlock + 1);
    if (after != nullptr && (after->flags & SC_BLOCK_PREDICATED) &&
        blocks[branchBlock + 1].conditionPredicate / 2 == blocks[branchBlock].conditionPredicate / 2)
        limit = branchBlock - 1;
    for (LONG b = branchBlock + 1; b < targetBlock; ++b) {
        const ScBlock *blk = scValidBlock(f, b);
        if (blk == nullptr)
            break;
        if ((blk->flags & SC_BLOCK_REMOVED) || !(blk->flags & SC_BLOCK_PREDICATED))
            continue;
        const ScIntSet &s = blocks[b].predicateSet;
        ULONG steps = 0;
        for (LONG n = s.head; n >= 0 && static_cast<ULONG>(n) < pool->count && steps++ < pool->count;
             n = pool->nodes[n].next) {
            const LONG v = pool->nodes[n].value < 0 ? -pool->nodes[n].value : pool->nodes[n].value;
            if (v != 0 && v < limit)
                return true;
        }
    }
    return false;
}

} // namespace

HRESULT scAddEarlyExit(ScContext *ctx, ULONG function, LONG block, const EuSource &condition)
{
    ScFunction *f = scFunctionAt(ctx, function);
    ScBlock *b = scValidBlock(f, block);
    if (b == nullptr || !(b->flags & SC_BLOCK_RETURN_JOIN) || !(f->flags & SC_FUNC_RECURSIVE) ||
        b->lastEu == nullptr || f->lastEu == nullptr)
        return S_OK;
    EuSource c = condition;
    c.modifier ^= 1u;
    EuInstr *node = nullptr;
    return insertIfAll(ctx, function, block, b->lastEu, false, c, f->lastEu, &node);
}

HRESULT scBranchAroundRegions(ScContext *ctx, ULONG function, const ULONG *polarity, const ScIfcBlock *blocks,
                              const ScIntSetPool *pool)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || blocks == nullptr || !(ctx->options->optL & SC_OPT_L_BRANCH_AROUND))
        return S_OK;
    const ULONG regions = f->ifConvertedRegions;
    if (regions == 0 || regions > SC_IFC_MAX_REGIONS)
        return S_OK;
    void *mem = nullptr;
    if (scAlloc(&mem, regions * sizeof(Region), ctx) != S_OK)
        return E_OUTOFMEMORY;
    Region *table = static_cast<Region *>(mem);
    for (ULONG r = 0; r < regions; ++r)
        table[r] = Region{nullptr, nullptr, 0};
    ULONGLONG open = 0;
    auto regionOf = [&](LONG p) { return static_cast<ULONG>(p) % regions; };
    auto isOpen = [&](ULONG r) { return (open >> r & 1u) != 0; };
    HRESULT hr = S_OK;
    LONG lastBlock = -1;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *in = f->firstEu; in != nullptr && hr == S_OK && guard-- != 0; in = in->next) {
        const LONG bi = in->block;
        ScBlock *b = scValidBlock(f, bi);
        if (b == nullptr || (b->flags & SC_BLOCK_REMOVED) || !(b->flags & SC_BLOCK_PREDICATED) ||
            in->flowRole == SC_FLOW_TWO_WAY) {
            lastBlock = bi;
            continue;
        }
        const LONG p = blocks[bi].conditionPredicate;
        const ULONG r = regionOf(p), partner = regionOf(p ^ 1);
        const bool first = bi != lastBlock && b->firstEu == in;
        lastBlock = bi;
        if (!first) {
            if (isOpen(r))
                table[r].count += in->runCount + 1;
            continue;
        }
        if (!(b->flags & SC_BLOCK_JOIN_TARGET) || blocks[bi].joinTarget == nullptr)
            continue;
        if (isOpen(r)) {
            table[r].count += in->runCount + 1;
            continue;
        }
        if (bi - 1 < 2 || scValidBlock(f, bi - 1) == nullptr)
            continue;
        EuSource c{};
        c.kind = EU_KIND_PREDICATE;
        if (bitSet(polarity, p)) {
            c.reg = SC_IFC_PREDICATE_BASE + static_cast<ULONG>(p);
            c.modifier = 1;
        } else {
            c.reg = SC_IFC_PREDICATE_BASE + static_cast<ULONG>(p ^ 1);
        }
        for (UCHAR k = 0; k < 4; ++k)
            c.swizzle[k] = k;
        EuInstr *branch = nullptr;
        hr = insertIfAll(ctx, function, bi - 1, in, true, c, blocks[bi].joinTarget, &branch);
        if (hr != S_OK)
            break;
        table[r].branch = branch;
        table[r].target = blocks[bi].joinTarget;
        table[r].count = 1;
        if (isOpen(partner)) {
            // The other arm's branch now lands at this arm, not past it.
            scSetBranchTarget(table[partner].branch, in);
            table[partner].target = in;
        } else {
            const ScBlock *before = scValidBlock(f, bi - 1);
            const bool keep = b->kind == SC_FLOW_ENDLOOP ||
                              ((ctx->options->optL & SC_OPT_L_KEEP_SM4_LOOP_BRANCH) && scIsSm4(ctx) &&
                               before != nullptr && before->kind == SC_FLOW_LOOP);
            if (keep)
                table[r].count |= kKeep;
        }
        open |= 1ull << r;
        hr = scAddEarlyExit(ctx, function, bi, c);
    }
    // Short regions, and regions nested in another converted one, keep no branch.
    for (ULONG r = 0; hr == S_OK && r < regions; ++r) {
        if (!isOpen(r) || table[r].branch == nullptr)
            continue;
        EuInstr *branch = table[r].branch;
        const LONG bb = branch->block;
        const ScBlock *blk = scValidBlock(f, bb);
        const bool predicated = blk != nullptr && (blk->flags & SC_BLOCK_PREDICATED);
        if ((table[r].count & kCountMask) <= SC_IFC_SHORT_REGION ||
            (predicated && nested(f, blocks, pool, bb, table[r].target->block))) {
            scRemoveEuInstr(static_cast<LONG>(function), branch, ctx, scValidBlock(f, bb));
            open &= ~(1ull << r);
        }
    }
    scFree(&mem, ctx->options);
    return hr;
}
