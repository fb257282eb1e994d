// The peephole driver and its multiply-add rewrites: a multiply-add by a
// known 0 or +-1 becomes a move, a multiply or an add; vertex shaders may
// want every multiply-add split into a multiply and an add.
#include "compiler/algebra/algebra.h"
#include "compiler/core/const_table.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/peephole/block_uses.h"
#include "compiler/middle/peephole/peephole.h"

namespace
{

constexpr ULONG kPeepholesOn = 0x80000u;   // low word: both peephole runs
constexpr ULONG kMadConstants = 0x400000u; // high word: identities and the multiply-add constants
constexpr ULONG kFoldImmediates = 0x800000u;
constexpr ULONG kChainMulAdd = 0x10000u;
constexpr ULONG kSplitMad = 0x40u;

constexpr ULONG kPlusOne = 0x3F800000u, kMinusOne = 0xBF800000u;

enum class Known { no, zero, plusOne, minusOne, other };

bool foldable(const ScContext *ctx, ULONG slot)
{
    const ScConstGroup &g = ctx->constTable->groups[(slot / 64) % SC_CONST_GROUPS];
    const ULONG bit = 1u << (slot % 32), word = (slot % 64) / 32;
    if (slot / 64 >= SC_CONST_SEARCH_GROUPS || !(g.valueMask[word] & bit))
        return false;
    // No slot of the register may be one the program changes.
    const ULONG first = slot & ~3u;
    for (ULONG s = first; s < first + 4; ++s)
        if (g.noFoldMask[(s % 64) / 32] & (1u << (s % 32)))
            return false;
    return true;
}

Known classify(const EuSource &s, ULONG value)
{
    if ((value & 0x7FFFFFFFu) == 0)
        return Known::zero;
    if (value == kPlusOne || value == kMinusOne) {
        // The modifier decides the sign the factor is read with.
        const ULONG m = s.modifier & 3u;
        const bool negative = value == kMinusOne ? (m == 0 || m == 3) : (m == 1 || m == 3);
        return negative ? Known::minusOne : Known::plusOne;
    }
    return Known::other;
}

Known knownValue(const ScContext *ctx, const EuInstr *in, ULONG k)
{
    ULONG value = 0;
    return scKnownConstWord(ctx, in, k, &value) ? classify(in->src[k], value) : Known::no;
}

bool isUnit(Known k)
{
    return k == Known::plusOne || k == Known::minusOne;
}

void negate(EuSource *s)
{
    s->modifier ^= 1u; // none and negate swap, absolute and negated absolute swap
}

void moveSource(EuInstr *in, ULONG from, ULONG to)
{
    in->src[to] = in->src[from];
}

void markConstants(EuInstr *in)
{
    if (in->constPos == -1)
        return;
    LONG pos = 1;
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(in, k) && in->src[k].kind == EU_KIND_CONST)
            pos = static_cast<LONG>(k);
    in->constPos = pos;
}

} // namespace

// The word a constant source reads, as far as the constant table knows it:
// scalar code reads one slot, whole-register code the slots its selectors
// pick for the written components, which must agree.
bool scKnownConstWord(const ScContext *ctx, const EuInstr *in, ULONG k, ULONG *value)
{
    const EuSource &s = in->src[k];
    if (s.kind != EU_KIND_CONST || (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL)))
        return false;
    if (!scIsGeometry(ctx)) {
        if (!foldable(ctx, s.reg))
            return false;
        *value = scGetConstSlotValue(s.reg, ctx->constTable);
        return true;
    }
    bool first = true;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(in->dst.writeMask & (1u << c)))
            continue;
        const ULONG slot = s.reg * 4 + (s.swizzle[c] & 3u);
        if (!foldable(ctx, slot))
            return false;
        const ULONG v = scGetConstSlotValue(slot, ctx->constTable);
        if (!first && v != *value)
            return false;
        *value = v;
        first = false;
    }
    return !first;
}

void scSimplifyMadConstants(ScContext *ctx, EuInstr *in)
{
    if (in->opcode != EU_FMAD || in->runCount != 0 || (in->flags & EU_F_CHAIN_HEAD))
        return;
    const bool vector = scIsGeometry(ctx);
    const Known a = knownValue(ctx, in, 0), b = knownValue(ctx, in, 1), c = knownValue(ctx, in, 2);
    const EuInstr kept = *in;
    // The sources that moved, whose selector slots are looked up again.
    bool moved[2] = {false, false};
    if (a == Known::zero || b == Known::zero) {
        moveSource(in, 2, 0);
        in->opcode = EU_FMOV;
        moved[0] = true;
    } else if (c == Known::zero) {
        if (isUnit(a)) {
            moveSource(in, 1, 0);
            if (a == Known::minusOne)
                negate(&in->src[0]);
            in->opcode = EU_FMOV;
            moved[0] = true;
        } else if (isUnit(b)) {
            if (b == Known::minusOne)
                negate(&in->src[0]);
            in->opcode = EU_FMOV;
        } else {
            in->opcode = EU_FMUL;
        }
    } else if (isUnit(a)) {
        moveSource(in, 1, 0);
        moveSource(in, 2, 1);
        if (a == Known::minusOne)
            negate(&in->src[0]);
        in->opcode = EU_FADD;
        moved[0] = moved[1] = true;
    } else if (isUnit(b)) {
        moveSource(in, 2, 1);
        if (b == Known::minusOne)
            negate(&in->src[0]);
        in->opcode = EU_FADD;
        moved[1] = true;
    } else {
        return;
    }
    if (vector)
        for (ULONG k = 0; k < 2; ++k)
            if (moved[k]) {
                const LONG slot = scGetSwizzleSlot(ctx, in, k, 1);
                if (slot < 0) {
                    *in = kept; // no selector slot: the multiply-add stays
                    return;
                }
                in->src[k].swizzleSlot = slot;
            }
    markConstants(in);
}

void scResetInsertedArith(EuInstr *in)
{
    for (ULONG k = 1; k < 3; ++k) {
        in->src[k] = EuSource{};
        in->src[k].kind = EU_KIND_IMMEDIATE;
    }
    in->flags = 0;
    in->flags2 = 0;
    in->guard = EuCondSlot{};
    for (EuCondSlot &c : in->cond)
        c = EuCondSlot{};
    in->runCount = 0;
    in->chainCount = 0;
    in->condCode = 7;
    in->target = nullptr;
    in->targetBlock = -1;
    in->flowRole = 0;
    in->intField = 0;
    in->texWord = 0;
}

void scPlainRegisterSource(EuSource *s, ULONG reg)
{
    *s = EuSource{};
    s->reg = reg;
    s->kind = EU_KIND_GENERAL;
    for (ULONG c = 0; c < 4; ++c) {
        s->swizzle[c] = static_cast<UCHAR>(c);
        s->defLink[c] = s->useLink[c] = -1;
    }
}

EuInstr *scSplitMad(ScContext *ctx, ScFunction *f, ScBlock *b, EuInstr *in)
{
    if (in->opcode != EU_FMAD || (in->flags & EU_F_CHAIN_HEAD))
        return in;
    ULONG temp = 0;
    if (scNewMiddleTemp(ctx, &temp) != S_OK)
        return in;
    EuInstr *mul = in;
    if (scInsertEuInstr(&mul, 1, ctx, nullptr) != S_OK)
        return in; // no instruction left: the multiply-add stays
    const LONG keptConstPos = mul->constPos;
    const ULONG keptFlags = mul->flags;
    scResetInsertedArith(mul);
    mul->opcode = EU_FMUL;
    mul->dst = EuDest{};
    mul->dst.reg = temp;
    mul->dst.kind = EU_KIND_GENERAL;
    mul->dst.writeMask = in->dst.writeMask;
    mul->src[0] = in->src[0];
    mul->src[1] = in->src[1];
    mul->flags = (keptFlags & ~EU_F_SIGNED) | (in->flags & EU_F_SIGNED);
    mul->guard = in->guard;
    mul->runCount = in->runCount;
    mul->function = in->function;
    mul->block = in->block;
    mul->constPos = keptConstPos;
    markConstants(mul);
    in->opcode = EU_FADD;
    scPlainRegisterSource(&in->src[0], temp);
    in->src[1] = in->src[2];
    in->src[2] = EuSource{};
    in->src[2].kind = EU_KIND_IMMEDIATE;
    markConstants(in);
    if (b->firstEu == in) {
        scRetargetFirstInstr(ctx, f, b, in, mul);
        b->firstEu = mul;
        if (f->firstEu == in)
            f->firstEu = mul;
    }
    return in;
}

void scPeepholeRewrites(ScContext *ctx, ULONG mode)
{
    const ScOptions *o = ctx->options;
    if (!(o->optL & kPeepholesOn))
        return;
    const bool identities = mode == 0 && (o->optH & kMadConstants);
    const bool immediates = mode == 0 && (o->optH & kFoldImmediates);
    const bool chain = mode == 1 && (o->optH & kChainMulAdd);
    const bool split = mode == 1 && !chain && (o->optH & kSplitMad) && scIsVertex(ctx);
    if (!identities && !immediates && !split && !chain)
        return;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr)
            continue;
        for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
            if (b->flags & SC_BLOCK_REMOVED)
                continue;
            // The folds' walks go through the block's index (none: through
            // the whole block; the first run removes nothing and inserts
            // only in front of the instruction it visits).
            ScBlockUses uses{};
            if (immediates && scIndexBlockUses(ctx, b, &uses) != S_OK)
                uses = ScBlockUses{};
            ULONG pos = 0;
            const EuInstr *visited = nullptr;
            for (EuInstr *in = b->firstEu; in != nullptr; visited = in, in = in->next, ++pos) {
                if (chain) {
                    // A new or longer chain is looked at again from where
                    // the walk was, with what moved in front of it (each
                    // head grows its chain once).
                    while (in != nullptr && scChainMulAdd(ctx, b, in))
                        in = visited != nullptr ? visited->next : b->firstEu;
                    if (in == nullptr)
                        break;
                    if (in->outSlot == -1 && in->outComponent == -1)
                        in = scSplitMadInputs(ctx, in);
                }
                if (identities) {
                    scFoldIdentityOps(ctx, in);
                    scSimplifyMadConstants(ctx, in);
                }
                if (immediates && scFoldShiftsAndImmediates(ctx, b, in, &uses, pos) < 0) {
                    scFreeBlockUses(ctx, &uses);
                    return;
                }
                if (split)
                    in = scSplitMad(ctx, f, b, in);
                if (in == b->lastEu)
                    break;
            }
            scFreeBlockUses(ctx, &uses);
        }
    }
}
