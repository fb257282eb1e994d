// Copy propagation within blocks, in per-component code: after a plain move
// of one register into another, later reads of the destination in the same
// block read the source instead, so the move can die; a move of a register
// into itself goes. Geometry shaders (whole-register code) are left as they
// are.
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/copyprop/copyprop.h"

namespace
{

// One copy available at the current point: register dst holds what src holds.
struct CopyRecord {
    ULONG dst, src;
};
// The copies of one block; past its size a copy is not recorded (the reads
// then simply stay as they are).
struct CopyTable {
    static constexpr ULONG kSize = 128;
    CopyRecord records[kSize];
    ULONG count = 0;
};

// Register number of run position b: runs wrap inside their register.
ULONG runPosition(ULONG reg, ULONG b)
{
    return (reg & ~3u) | ((reg + b) & 3u);
}

// A plain move of a general register into a general register.
bool isCopy(const EuInstr *in)
{
    return scIsPlainMove(in) && in->src[0].kind == EU_KIND_GENERAL && in->dst.kind == EU_KIND_GENERAL;
}

LONG findCopy(const CopyTable &t, ULONG reg)
{
    for (ULONG i = 0; i < t.count; ++i)
        if (t.records[i].dst == reg)
            return static_cast<LONG>(i);
    return -1;
}

// Forgets every copy that reads or writes a component of the register.
void killRegister(CopyTable *t, ULONG reg)
{
    ULONG kept = 0;
    for (ULONG i = 0; i < t->count; ++i) {
        const CopyRecord &r = t->records[i];
        if ((r.dst & ~3u) != (reg & ~3u) && (r.src & ~3u) != (reg & ~3u))
            t->records[kept++] = r;
    }
    t->count = kept;
}

bool positionRead(const EuInstr *in, ULONG j)
{
    if ((in->opcode & EU_OP_TEXTURE_UNIT) == 0)
        return true;
    return (in->flags >> (16 + j) & 1u) != 0;
}

// Two sources of one instruction cannot read the same component of two
// input registers: a copy of an input is not taken into such a read.
bool inputClash(const EuInstr *in, const bool present[3], ULONG k, ULONG from)
{
    if (!scIsInputRegister(from))
        return false;
    for (ULONG o = 0; o < 3; ++o) {
        const EuSource &s = in->src[o];
        if (o != k && present[o] && s.kind == EU_KIND_GENERAL && scIsInputRegister(s.reg) &&
            (s.reg & 3u) == (from & 3u) && s.reg != from)
            return true;
    }
    return false;
}

// Rewrites the general sources of one instruction through the table; true
// when some source changed.
bool propagate(const CopyTable &t, EuInstr *in)
{
    if (in->flags & EU_F_INDEXED)
        return false;
    const bool present[3] = {(in->opcode & EU_OP_HAS_SRC0) != 0, (in->opcode & EU_OP_HAS_SRC1) != 0,
                             euHasSrc2(in->opcode)};
    const bool memory = in->opcode == EU_ICML || in->opcode == EU_ITML;
    bool changed = false;
    for (ULONG k = 0; k < 3; ++k) {
        EuSource &s = in->src[k];
        if (!present[k] || s.kind != EU_KIND_GENERAL)
            continue;
        const LONG first = findCopy(t, s.reg);
        if (first < 0)
            continue;
        const ULONG from = t.records[first].src;
        // Every position of the run must come from the matching position of
        // one source register.
        bool whole = true;
        for (ULONG j = 1; j <= in->runCount && j < 4 && !memory && whole; ++j) {
            if (!positionRead(in, j))
                continue;
            const LONG r = findCopy(t, runPosition(s.reg, j));
            whole = r >= 0 && t.records[r].src == runPosition(from, j);
        }
        if (!whole || inputClash(in, present, k, from))
            continue;
        s.reg = from;
        changed = true;
    }
    return changed;
}

bool isFlow(const EuInstr *in)
{
    const ULONG low = EU_OP_LOW(in->opcode);
    return (in->opcode & EU_OP_FLOW) != 0 || (low >= 0x1800 && low < 0x1C00) || in->opcode == EU_BLR ||
           in->opcode == EU_BR;
}

} // namespace

// A move under a predicate or a condition keeps the old value in some lanes,
// so it is no plain move; neither is one with a source modifier or a shift.
bool scIsPlainMove(const EuInstr *in)
{
    if (in->opcode != EU_MOV && in->opcode != EU_FMOV)
        return false;
    bool active = (in->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : in->cond)
        active |= (c.flags & EU_COND_ACTIVE) != 0;
    const ULONG rm = in->dst.resultModifier;
    return !active && in->src[0].modifier == 0 && in->dst.shift == 0 && (rm == 0 || rm == 2 || rm == 16) &&
           (in->flags & EU_F_INDEXED) == 0;
}

// The walker over one block; *changed tells whether a read or a move changed.
HRESULT scCopyPropBlock(ScContext *ctx, ULONG function, ULONG block, bool *changed)
{
    ScFunction &f = ctx->work->functions[function];
    ScBlock *b = &f.blocks[block];
    CopyTable t;
    EuInstr *in = b->firstEu;
    while (in != nullptr) {
        const bool last = in == b->lastEu;
        EuInstr *next = in->next;
        if (isCopy(in) && in->src[0].reg == in->dst.reg && in->refCount == 0) {
            scRemoveEuInstr(static_cast<LONG>(function), in, ctx, b);
            *changed = true;
            if (last)
                break;
            in = next;
            continue;
        }
        if (isFlow(in)) {
            t.count = 0;
        } else {
            *changed |= propagate(t, in);
            if (in->opcode & EU_OP_WRITES_DEST) {
                // A write through an index, or of anything but a general
                // register, may touch any register.
                if (in->dst.kind != EU_KIND_GENERAL || (in->flags & (EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP)))
                    t.count = 0;
                else
                    killRegister(&t, in->dst.reg);
            }
            const bool overlapping = (in->src[0].reg & ~3u) == (in->dst.reg & ~3u) && in->runCount > 0;
            if (isCopy(in) && in->src[0].reg != in->dst.reg && !overlapping)
                for (ULONG p = 0; p <= in->runCount && p < 4 && t.count < CopyTable::kSize; ++p)
                    t.records[t.count++] = {runPosition(in->dst.reg, p), runPosition(in->src[0].reg, p)};
        }
        if (last)
            break;
        in = next;
    }
    return S_OK;
}

HRESULT scGlobalCopyProp(ScContext *ctx)
{
    if (scIsGeometry(ctx) || ctx->work == nullptr || ctx->work->functions == nullptr)
        return S_OK;
    bool changed = false;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = ctx->work->functions[fi];
        for (ULONG b = 2; f.blocks != nullptr && b < f.blockCapacity && (f.blocks[b].flags & SC_BLOCK_VALID);
             ++b)
            if ((f.blocks[b].flags & SC_BLOCK_REMOVED) == 0 && f.blocks[b].firstEu != nullptr) {
                HRESULT hr = scCopyPropBlock(ctx, fi, b, &changed);
                if (hr != S_OK)
                    return hr;
            }
    }
    return S_OK;
}
