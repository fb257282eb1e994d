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

constexpr ULONG kSampleGradient = 0x80131F30u; // its three gradient loads go in front of it

// Position k of a register: its low two bits stepped k components on.
ULONG runPosition(ULONG reg, ULONG k)
{
    return (reg & ~3u) | ((reg + k) & 3u);
}

// Texture depth of every instruction: a fetch one more than the deepest
// value it reads, any other instruction the deepest value it reads. The
// values are those of the writers before each read in list order (the
// def-use tables are not built while the rewrite runs).
class TextureDepths
{
  public:
    explicit TextureDepths(ScContext *ctx) : ctx_(ctx) {}
    ~TextureDepths()
    {
        scFreeTyped(&byId_, ctx_->options);
        scFreeTyped(&table_, ctx_->options);
    }

    HRESULT compute(const ScFunction *f)
    {
        ids_ = scPoolUsed(&ctx_->euPool) + 1;
        ULONG n = 0;
        for (const EuInstr *in = f->firstEu; in != nullptr && n < ids_; in = in->next)
            ++n;
        slots_ = 16;
        while (slots_ < 8 * (n + 1))
            slots_ *= 2;
        if (scAlloc(reinterpret_cast<void **>(&byId_), ids_ * sizeof(ULONG), ctx_) != S_OK ||
            scAlloc(reinterpret_cast<void **>(&table_), slots_ * sizeof(Slot), ctx_) != S_OK)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < ids_; ++i)
            byId_[i] = 0;
        for (ULONG i = 0; i < slots_; ++i)
            table_[i] = Slot{kEmpty, 0};
        ULONG guard = ids_;
        for (const EuInstr *in = f->firstEu; in != nullptr && guard-- != 0; in = in->next) {
            ULONG d = 0;
            const bool present[3] = {(in->opcode & EU_OP_HAS_SRC0) != 0, (in->opcode & EU_OP_HAS_SRC1) != 0,
                                     euHasSrc2(in->opcode)};
            for (ULONG k = 0; k < 3; ++k)
                if (present[k] && in->src[k].kind == EU_KIND_GENERAL)
                    for (ULONG j = 0; j <= in->runCount; ++j)
                        if (const Slot *s = find(runPosition(in->src[k].reg, j));
                            s != nullptr && s->depth > d)
                            d = s->depth;
            if (euWritesAllComponents(in->opcode))
                ++d;
            if (in->id < ids_)
                byId_[in->id] = d;
            if (d != 0 && (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_GENERAL)
                for (ULONG j = 0; j <= in->runCount; ++j) {
                    Slot *s = place(runPosition(in->dst.reg, j));
                    if (s != nullptr && d > s->depth)
                        s->depth = d;
                }
        }
        return S_OK;
    }

    ULONG of(const EuInstr *in) const { return in->id < ids_ ? byId_[in->id] : 0; }

  private:
    static constexpr ULONG kEmpty = 0xFFFFFFFFu;
    struct Slot {
        ULONG reg;
        ULONG depth;
    };
    Slot *find(ULONG reg) const
    {
        for (ULONG i = (reg * 2654435761u) & (slots_ - 1), k = 0; k < slots_;
             i = (i + 1) & (slots_ - 1), ++k) {
            if (table_[i].reg == reg)
                return &table_[i];
            if (table_[i].reg == kEmpty)
                return nullptr;
        }
        return nullptr;
    }
    // A register's entry, made when it has none (at most four registers per
    // instruction at eight slots each: the table stays at most half full).
    Slot *place(ULONG reg)
    {
        for (ULONG i = (reg * 2654435761u) & (slots_ - 1), k = 0; k < slots_;
             i = (i + 1) & (slots_ - 1), ++k) {
            if (table_[i].reg == reg)
                return &table_[i];
            if (table_[i].reg == kEmpty) {
                table_[i] = Slot{reg, 0};
                return &table_[i];
            }
        }
        return nullptr;
    }

    ScContext *ctx_;
    ULONG *byId_ = nullptr;
    ULONG ids_ = 0;
    Slot *table_ = nullptr;
    ULONG slots_ = 0;
};

// Whether b comes after a in the function's list, no further than limit.
bool between(const EuInstr *a, const EuInstr *b, const EuInstr *limit)
{
    for (const EuInstr *in = a != nullptr ? a->next : nullptr; in != nullptr; in = in->next) {
        if (in == b)
            return true;
        if (in == limit)
            return false;
    }
    return false;
}

// Texture batches: the branches left are moved or retargeted so that the
// fetches of one dependence depth are not split by a branch.
class TextureBatches
{
  public:
    TextureBatches(ScContext *ctx, ULONG function, Region *table, ULONG regions, ULONGLONG open,
                   const ScIfcBlock *blocks, const ScIntSetPool *pool)
        : ctx_(ctx), function_(function), f_(scFunctionAt(ctx, function)), table_(table), regions_(regions),
          blocks_(blocks), pool_(pool), o_(open), depths_(ctx)
    {
    }

    HRESULT run()
    {
        HRESULT hr = depths_.compute(f_);
        if (hr != S_OK)
            return hr;
        ULONG depth = 0;
        ULONG guard = scPoolUsed(&ctx_->euPool) + 1;
        for (EuInstr *x = f_->firstEu; x != nullptr && guard-- != 0; x = x->next) {
            const bool texture = euWritesAllComponents(x->opcode);
            const ULONG d = depths_.of(x);
            if (d > depth) {
                depth = d;
                if (texture) {
                    anchor_ = x;
                    branchMet_ = regionEnded_ = false;
                }
            } else if (texture) {
                batch(x);
            }
            if (x->opcode == EU_IFALL && anchor_ != nullptr)
                for (ULONG r = 0; r < regions_; ++r)
                    if ((o_ >> r & 1u) && table_[r].branch == x) {
                        s_ |= 1ull << r;
                        branchMet_ = true;
                    }
            if (x->refCount > 0)
                for (ULONG r = 0; r < regions_; ++r)
                    if ((o_ >> r & 1u) && table_[r].target == x) {
                        o_ &= ~(1ull << r);
                        e_ |= 1ull << r;
                        regionEnded_ = true;
                    }
        }
        return S_OK;
    }

  private:
    bool keep(ULONG r) const { return (table_[r].count & kKeep) != 0; }
    bool in(ULONGLONG set, ULONG r) const { return (set >> r & 1u) != 0; }

    void drop(ULONG r)
    {
        EuInstr *b = table_[r].branch;
        if (b != nullptr)
            scRemoveEuInstr(static_cast<LONG>(function_), b, ctx_, scValidBlock(f_, b->block));
        table_[r].branch = nullptr;
        s_ &= ~(1ull << r);
        e_ &= ~(1ull << r);
        o_ &= ~(1ull << r);
    }

    // The region's branch goes directly after x, unless its target comes
    // first (the branch would then skip code outside the region).
    void moveAfter(ULONG r, EuInstr *x)
    {
        EuInstr *b = table_[r].branch;
        if (b == nullptr || b == x)
            return;
        for (const EuInstr *in = x; in != nullptr; in = in->prev) {
            if (in == table_[r].target)
                return;
            if (in == b)
                break;
            if (in->prev == nullptr)
                return;
        }
        EuInstr *target = b->target;
        scNodeAddRef(target); // kept while the branch is out of the list
        scRemoveEuInstr(static_cast<LONG>(function_), b, ctx_, scValidBlock(f_, b->block));
        b->target = target;
        EuInstr *at = x;
        scInsertEuInstr(&at, 0, ctx_, b);
        b->block = x->block;
        if (ScBlock *blk = scValidBlock(f_, x->block); blk != nullptr && blk->lastEu == x)
            blk->lastEu = b;
        if (f_->lastEu == x)
            f_->lastEu = b;
    }

    // The region's branch lands in front of the anchor's batch instead.
    void retarget(ULONG r)
    {
        EuInstr *b = table_[r].branch;
        if (b == nullptr || anchor_ == nullptr)
            return;
        EuInstr *p = anchor_->prev;
        for (ULONG k = 0; anchor_->opcode == kSampleGradient && k < 2 && p != nullptr; ++k)
            p = p->prev;
        while (p != nullptr && euIsChained(p) && p->prev != nullptr && euIsChained(p->prev))
            p = p->prev;
        if (p == nullptr || hasOwnTarget(p))
            return;
        const ScBlock *pb = scValidBlock(f_, p->block);
        if (pb != nullptr && (pb->flags & SC_BLOCK_PREDICATED)) {
            const ULONG m = scSetMembership(pool_, blocks_[p->block].predicateSet, b->block);
            if (m == 0)
                return;
        }
        if (p == b) {
            drop(r);
            return;
        }
        // Only forward, and no further than the region's end.
        if (!between(b, p, table_[r].target) && p != table_[r].target)
            return;
        scSetBranchTarget(b, p);
        table_[r].target = p;
    }

    static bool hasOwnTarget(const EuInstr *in)
    {
        return in->target != nullptr && reinterpret_cast<ULONG_PTR>(in->target) < 0xFFFFFFFDu;
    }

    void batch(EuInstr *x)
    {
        if (branchMet_ && regionEnded_) {
            for (ULONG r = 0; r < regions_; ++r) {
                if (!in(s_, r) || keep(r))
                    continue;
                if (in(e_, r)) {
                    const EuInstr *b = table_[r].branch;
                    const ScBlock *bb = b != nullptr ? scValidBlock(f_, b->block) : nullptr;
                    if (bb == nullptr || bb->kind != SC_FLOW_ENDLOOP)
                        drop(r);
                    else
                        s_ &= ~(1ull << r), e_ &= ~(1ull << r), o_ &= ~(1ull << r);
                } else {
                    moveAfter(r, x);
                }
            }
            for (ULONG r = 0; r < regions_; ++r)
                if (in(s_, r) && in(e_, r) && !keep(r))
                    retarget(r);
            e_ = 0;
            regionEnded_ = false;
        } else if (branchMet_) {
            for (ULONG r = 0; r < regions_; ++r)
                if (in(s_, r) && !keep(r))
                    moveAfter(r, x);
        } else if (regionEnded_) {
            for (ULONG r = 0; r < regions_; ++r) {
                if (!in(e_, r) || keep(r) || anchor_ == nullptr || table_[r].branch == nullptr)
                    continue;
                const ScBlock *ab = scValidBlock(f_, anchor_->block);
                if (ab != nullptr && (ab->flags & SC_BLOCK_PREDICATED) &&
                    table_[r].branch->src[0].reg ==
                        SC_IFC_PREDICATE_BASE +
                            static_cast<ULONG>(blocks_[anchor_->block].conditionPredicate))
                    retarget(r);
            }
            e_ = 0;
            regionEnded_ = false;
        }
    }

    ScContext *ctx_;
    ULONG function_;
    ScFunction *f_;
    Region *table_;
    ULONG regions_;
    const ScIfcBlock *blocks_;
    const ScIntSetPool *pool_;
    ULONGLONG o_;     // branch present, target not met
    ULONGLONG s_ = 0; // branch met while an anchor existed
    ULONGLONG e_ = 0; // target met
    bool branchMet_ = false, regionEnded_ = false;
    EuInstr *anchor_ = nullptr; // the fetch at which the depth last rose
    TextureDepths depths_;
};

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
    if (hr == S_OK && (ctx->options->optL & SC_OPT_L_TEXTURE_BATCHES) && open != 0)
        hr = TextureBatches(ctx, function, table, regions, open, blocks, pool).run();
    scFree(&mem, ctx->options);
    return hr;
}
