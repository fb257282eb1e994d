// A multiply whose only reader is an add in the same block goes into the
// add: FADD(FMUL(a, b), c) becomes FMAD(a, b, c). The multiply-add rounds
// its product as the multiply did, so the value stays. The product taken is
// the last write of the add's source before it in the block, and only when
// nothing else in the program reads that register and nothing between
// (within 256 words) changes the multiply's operands or result.
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/middle/fusion/fusion.h"
#include "compiler/core/options.h"

#include <string.h>

namespace
{

constexpr ULONG kMaNoFuse = EU_F_CHAIN_HEAD | EU_F_HIGH22 | EU_F_INDEXED;

bool maCovers(const EuInstr *x, ULONG kind, ULONG reg)
{
    return (x->opcode & EU_OP_WRITES_DEST) && static_cast<ULONG>(x->dst.kind) == kind &&
           ((x->flags & EU_F_INDEXED_DEST) || (reg >= x->dst.reg && reg <= x->dst.reg + x->runCount));
}

// Words between a product and its add the check looks at before it gives up.
constexpr ULONG kMaDistance = 256;

// Some word between the multiply and A writes the multiply's result or an
// operand it reads.
bool maClobbered(const EuInstr *M, const EuInstr *A)
{
    ULONG seen = 0;
    for (const EuInstr *x = M->next; x != A; x = x->next) {
        if (x == nullptr || ++seen > kMaDistance || maCovers(x, static_cast<ULONG>(M->dst.kind), M->dst.reg))
            return true;
        for (ULONG s = 0; s < 2; ++s)
            if (M->src[s].kind == EU_KIND_GENERAL && maCovers(x, EU_KIND_GENERAL, M->src[s].reg))
                return true;
    }
    return false;
}

// How often the program's words read each general register, counted once
// before the walk, and the last word of the block so far that wrote each:
// open-addressing tables indexed by the high bits of a multiplicative hash.
// An indexed read may read any register (then none counts as read once); an
// indexed write may write any (then no writer is known before it).
struct MaTable {
    ULONG *keys;
    ULONG *values; // read counts, or the generation of the writer entry
    EuInstr **writers;
    ULONG mask;
    ULONG shift;

    // The entry of reg, or the empty one where it would go; an entry is
    // empty when its value is `none` (counts) or differs from `live`
    // (writers).
    ULONG find(ULONG reg, bool counts, ULONG live) const
    {
        ULONG h = (reg * 2654435761u) >> shift;
        while (!empty(h, counts, live) && keys[h] != reg)
            h = (h + 1) & mask;
        return h;
    }
    bool empty(ULONG h, bool counts, ULONG live) const
    {
        return counts ? values[h] == 0 : values[h] != live;
    }
};

struct MaReads {
    MaTable reads, writers;
    ULONG generation; // the writer entries of the current block
    bool indexed;
};

ULONG *maCount(MaReads *r, ULONG reg)
{
    const ULONG h = r->reads.find(reg, true, 0);
    r->reads.keys[h] = reg;
    return &r->reads.values[h];
}

HRESULT maTables(ScContext *ctx, MaReads *r, void **mem)
{
    ULONG reads = 0, words = 0;
    r->indexed = false;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *x = ctx->work->functions[f].firstEu; x != nullptr; x = x->next) {
            words += x->runCount + 1;
            for (ULONG s = 0; s < 3; ++s)
                if (euSourcePresent(x, s) && x->src[s].kind == EU_KIND_GENERAL) {
                    reads += x->runCount + 1;
                    r->indexed = r->indexed || (x->flags & EU_F_INDEXED) != 0;
                }
        }
    ULONG size = 16, bits = 4;
    while (size < 2 * (reads > words ? reads : words) + 2 && size < 0x8000000u) {
        size *= 2;
        ++bits;
    }
    const ULONG bytes = size * (4 * sizeof(ULONG) + sizeof(EuInstr *));
    if (scAlloc(mem, bytes, ctx) != S_OK)
        return E_OUTOFMEMORY;
    memset(*mem, 0, bytes);
    ULONG *words32 = static_cast<ULONG *>(*mem);
    r->reads = {words32, words32 + size, nullptr, size - 1, 32 - bits};
    r->writers = {words32 + 2 * size, words32 + 3 * size, reinterpret_cast<EuInstr **>(words32 + 4 * size),
                  size - 1, 32 - bits};
    r->generation = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *x = ctx->work->functions[f].firstEu; x != nullptr; x = x->next)
            for (ULONG s = 0; s < 3; ++s)
                if (euSourcePresent(x, s) && x->src[s].kind == EU_KIND_GENERAL)
                    for (ULONG c = 0; c <= x->runCount; ++c)
                        ++*maCount(r, x->src[s].reg + c);
    return S_OK;
}

void maNoteWrite(MaReads *r, EuInstr *x)
{
    if (!(x->opcode & EU_OP_WRITES_DEST) || x->dst.kind != EU_KIND_GENERAL)
        return;
    if (x->flags & EU_F_INDEXED_DEST) {
        ++r->generation; // any register may have changed
        return;
    }
    for (ULONG c = 0; c <= x->runCount; ++c) {
        const ULONG h = r->writers.find(x->dst.reg + c, false, r->generation);
        r->writers.keys[h] = x->dst.reg + c;
        r->writers.values[h] = r->generation;
        r->writers.writers[h] = x;
    }
}

// The last word before A in its block that wrote the general register
// source s of A reads.
EuInstr *maWriter(MaReads *r, const EuSource &s)
{
    if (s.kind != EU_KIND_GENERAL)
        return nullptr;
    const ULONG h = r->writers.find(s.reg, false, r->generation);
    return r->writers.empty(h, false, r->generation) ? nullptr : r->writers.writers[h];
}

// No word of the program but A (which reads it once) reads the register.
bool maOnlyReader(MaReads *reads, ULONG reg)
{
    return !reads->indexed && *maCount(reads, reg) == 1;
}

bool maFuse(ScContext *ctx, MaReads *reads, ScBlock *block, EuInstr *M, EuInstr *A, ULONG addend)
{
    const ULONG product = 1 - addend;
    const EuSource &c = A->src[addend];
    if ((c.modifier & 2) || (M->dst.resultModifier & 1) || (M->flags & kMaNoFuse) ||
        M->dst.shift != 0 || M->dst.resultModifier != 0 || scFuGuarded(M) || M->runCount != 0 ||
        M->outSlot != -1 || M->outComponent != -1 || M->dst.kind != EU_KIND_GENERAL)
        return false;
    const ULONG constants = (M->src[0].kind == EU_KIND_CONST) + (M->src[1].kind == EU_KIND_CONST) +
                            (c.kind == EU_KIND_CONST);
    if (constants > 1 || !maOnlyReader(reads, M->dst.reg))
        return false;
    const ULONG mod = A->src[product].modifier;
    const EuSource addendOp = c;
    A->opcode = (A->dst.resultModifier & 1) ? EU_FMAD_S : EU_FMAD;
    A->src[2] = addendOp;
    A->src[0] = M->src[0];
    A->src[1] = M->src[1];
    // What the add applied to the product: -(a b) is (-a) b, |a b| is |a| |b|.
    if (mod & 2) {
        A->src[0].modifier |= 2;
        A->src[1].modifier |= 2;
        A->src[0].modifier &= ~1u;
        A->src[1].modifier &= ~1u;
    }
    if (mod & 1)
        A->src[0].modifier ^= 1;
    if (!scIsGeometry(ctx))
        A->constPos = A->src[2].kind == EU_KIND_CONST   ? 2
                      : A->src[1].kind == EU_KIND_CONST ? 1
                      : A->src[0].kind == EU_KIND_CONST ? 0
                                                        : A->constPos;
    scRemoveEuInstr(M->function, M, ctx, block);
    return true;
}

ULONG maConstReg(const EuInstr *M)
{
    return M->src[1].reg;
}

void maAdd(ScContext *ctx, MaReads *reads, ScBlock *block, EuInstr *A)
{
    EuInstr *m0 = maWriter(reads, A->src[0]), *m1 = maWriter(reads, A->src[1]);
    if ((m0 != nullptr && (m0->dst.resultModifier & 1)) || (m1 != nullptr && (m1->dst.resultModifier & 1)))
        return;
    const bool mul0 = m0 != nullptr && m0->opcode == EU_FMUL, mul1 = m1 != nullptr && m1->opcode == EU_FMUL;
    if (mul0 && mul1 && m0->src[1].kind == EU_KIND_CONST && m1->src[1].kind == EU_KIND_CONST) {
        // The product of the lower constant register first.
        const bool second = maConstReg(m1) < maConstReg(m0);
        EuInstr *first = second ? m1 : m0;
        if (maClobbered(first, A) || maFuse(ctx, reads, block, first, A, second ? 0 : 1))
            return;
    }
    if (mul0) {
        if (!maClobbered(m0, A))
            maFuse(ctx, reads, block, m0, A, 1);
        return;
    }
    if (mul1 && !maClobbered(m1, A))
        maFuse(ctx, reads, block, m1, A, 0);
}

} // namespace

void scFuseMulAdd(ScContext *ctx)
{
    if (scIsGeometry(ctx) || !(ctx->options->optL & 0x80000u) || ctx->work == nullptr ||
        ctx->work->functions == nullptr)
        return;
    MaReads reads{};
    void *mem = nullptr;
    if (maTables(ctx, &reads, &mem) != S_OK)
        return; // no table: nothing fused
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = ctx->work->functions[fi];
        for (ULONG b = 2; f.blocks != nullptr && b < f.blockCapacity; ++b) {
            ScBlock *block = &f.blocks[b];
            if (!(block->flags & SC_BLOCK_VALID))
                break;
            if ((block->flags & SC_BLOCK_REMOVED) || block->firstEu == nullptr)
                continue;
            ++reads.generation;
            for (EuInstr *A = block->firstEu; A != nullptr; A = A->next) {
                const bool last = A == block->lastEu;
                if (A->opcode == EU_FADD && !(A->flags & kMaNoFuse) && !scFuGuarded(A) && A->runCount == 0 &&
                    !(A->src[0].kind == A->src[1].kind && A->src[0].reg == A->src[1].reg))
                    maAdd(ctx, &reads, block, A);
                maNoteWrite(&reads, A);
                if (last)
                    break;
            }
        }
    }
    scFree(&mem, ctx->options);
}
