// Multiply-add chains of scalar code: multiply-adds that each add into the
// previous one's result become one chain of multiply-accumulates, and
// multiply-adds reading two or more inputs are split into a chained
// multiply and accumulate.
#include "compiler/core/const_table.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/links.h"
#include "compiler/core/registers.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/branches/branches.h"
#include "compiler/middle/peephole/peephole.h"

namespace
{

constexpr ULONG kChainExamined = 0x4u; // flags2: head already looked at by the chaining
constexpr ULONG kChainOne = 0x3F800000u;
constexpr ULONG kChainIndexed = EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST;
constexpr ULONG kChainLimit = 3; // instructions chained after the head
// E_ABORT: a member's result is read after the consumer.
constexpr LONG kChainResultRead = static_cast<LONG>(0x80004004u);

// Whether position i of a run of scalar components starting at reg is r.
bool chainRunCovers(ULONG reg, ULONG run, ULONG r)
{
    for (ULONG i = 0; i <= run && i < 4; ++i)
        if (((reg & ~3u) | ((reg + i) & 3u)) == r)
            return true;
    return false;
}

bool chainReads(const EuInstr *in, ULONG k, const EuDest &d)
{
    const EuSource &s = in->src[k];
    if (!euSourcePresent(in, k) || s.kind != d.kind)
        return false;
    for (ULONG i = 0; i <= in->runCount && i < 4; ++i)
        if (chainRunCovers(d.reg, 0, (s.reg & ~3u) | ((s.reg + i) & 3u)))
            return true;
    return false;
}

bool chainWrites(const EuInstr *in, LONG kind, ULONG reg)
{
    return (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == kind && chainRunCovers(in->dst.reg, in->runCount, reg);
}

bool chainWritesSourceOf(const EuInstr *x, const EuInstr *m)
{
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(m, k) && m->src[k].kind == EU_KIND_GENERAL &&
            chainWrites(x, EU_KIND_GENERAL, m->src[k].reg))
            return true;
    return false;
}

ULONG chainConstSources(const EuInstr *in)
{
    ULONG n = 0;
    for (ULONG k = 0; k < 3; ++k)
        n += euSourcePresent(in, k) && in->src[k].kind == EU_KIND_CONST;
    return n;
}

// Whether x may move in front of the chain's head: no flow, no indexed
// access, no output entry, nothing that reads a member's result (but the
// consumer's addend, the tail's) or writes one of the members' sources.
bool chainMayStepOver(const EuInstr *x, EuInstr *const *members, ULONG count, bool consumer)
{
    if ((x->opcode & EU_OP_FLOW) || (x->flags & kChainIndexed) || x->outSlot != -1 || x->outComponent != -1)
        return false;
    for (ULONG i = 0; i < count; ++i) {
        const EuInstr *m = members[i];
        for (ULONG k = 0; k < 3; ++k) {
            if (chainReads(x, k, m->dst) && !(consumer && k == 2 && i == count - 1))
                return false;
            if (x->opcode == EU_ITMS && euSourcePresent(x, k) && x->src[k].reg == m->dst.reg)
                return false;
        }
        if (chainWritesSourceOf(x, m))
            return false;
    }
    return true;
}

// Whether x writes the register of a member other than itself.
bool chainOverwritesMember(const EuInstr *x, EuInstr *const *members, ULONG count)
{
    for (ULONG i = 0; i < count && (x->opcode & EU_OP_WRITES_DEST); ++i)
        if (members[i] != x && chainWrites(x, members[i]->dst.kind, members[i]->dst.reg))
            return true;
    return false;
}

// The last instruction of another chain headed by g, when all of it may
// move in front of the head as one piece (its accumulates keep following
// their own multiply) and none of it overwrites a member; null otherwise.
EuInstr *chainStepOverChain(const ScBlock *b, EuInstr *g, EuInstr *const *members, ULONG count)
{
    if (g->opcode == EU_FMAC || g->chainCount <= 0 || static_cast<ULONG>(g->chainCount) > kChainLimit)
        return nullptr;
    EuInstr *x = g;
    for (LONG n = 0;; ++n) {
        if (x == nullptr || x->block != g->block || x->runCount != 0 ||
            (n > 0 && (x->opcode != EU_FMAC || !(x->flags & EU_F_CHAIN_HEAD) || x->chainCount != 0)) ||
            !chainMayStepOver(x, members, count, false) || chainOverwritesMember(x, members, count))
            return nullptr;
        if (n == g->chainCount)
            return x;
        if (x == b->lastEu)
            return nullptr;
        x = x->next;
    }
}

// A constant slot that holds 1.0, reserved; -1 when the table is full.
LONG chainOneSlot(ScContext *ctx)
{
    LONG slot = scFindConstSlotByValue(ctx, kChainOne);
    if (slot >= 0)
        return slot;
    slot = scFindFreeConstSlot(ctx);
    if (slot >= 0) {
        scConstSlotReserve(static_cast<ULONG>(slot), ctx);
        scConstSlotSetValue(static_cast<ULONG>(slot), ctx, kChainOne);
    }
    return slot;
}

// Splits h, a multiply-add, into a multiply heading a chain and an
// accumulate of its addend times 1.0 into its destination; the new
// accumulate, or nothing when no instruction, register or slot is left.
EuInstr *splitIntoChain(ScContext *ctx, EuInstr *h)
{
    const bool addendIsDest = h->src[2].kind == h->dst.kind && h->src[2].reg == h->dst.reg;
    ULONG temp = 0;
    if (addendIsDest && scNewMiddleTemp(ctx, &temp) != S_OK)
        return nullptr;
    const LONG one = chainOneSlot(ctx);
    if (one < 0)
        return nullptr;
    EuInstr *acc = h;
    if (scInsertEuInstrInBlock(ctx, &acc, 0) != S_OK)
        return nullptr;
    scResetInsertedArith(acc);
    acc->opcode = EU_FMAC;
    acc->dst = h->dst;
    acc->src[0] = h->src[2];
    scPlainRegisterSource(&acc->src[1], static_cast<ULONG>(one));
    acc->src[1].kind = EU_KIND_CONST;
    acc->flags = EU_F_CHAIN_HEAD | (h->flags & EU_F_HIGH22);
    acc->guard = h->guard;
    acc->runCount = h->runCount;
    acc->constPos = 1;
    // The multiply only feeds the accumulate: no scale or saturation of
    // its own, and a register of its own when the addend is the old one.
    h->opcode = EU_FMUL;
    h->dst.shift = 0;
    h->dst.resultModifier = 0;
    if (addendIsDest)
        h->dst.reg = temp;
    h->src[2] = EuSource{};
    h->src[2].kind = EU_KIND_IMMEDIATE;
    h->flags |= EU_F_CHAIN_HEAD;
    h->chainCount = 1;
    if (h->constPos != -1)
        h->constPos = h->src[0].kind == EU_KIND_CONST ? 0 : 1;
    return acc;
}

// The factor of a chain member whose negation negates its product: the
// first of sources 0 and 1 read plainly or negated; -1 none.
LONG negatableFactor(const EuInstr *m)
{
    for (LONG k = 0; k < 2; ++k)
        if (m->src[k].modifier <= 1)
            return k;
    return -1;
}

} // namespace

LONG scChainUsesFree(ScContext *ctx, ScBlock *b, EuInstr *const *members, ULONG count, EuInstr *consumer)
{
    // Whether each member's result is still the one the chain wrote.
    bool live[1 + kChainLimit] = {};
    ULONG left = count;
    for (ULONG i = 0; i < count; ++i)
        live[i] = true;
    for (EuInstr *g = consumer; g != nullptr && left != 0;) {
        for (ULONG i = 0; i < count && g != consumer; ++i) {
            if (!live[i])
                continue;
            for (ULONG k = 0; k < 3; ++k)
                if (chainReads(g, k, members[i]->dst) ||
                    (g->opcode == EU_ITMS && euSourcePresent(g, k) && g->src[k].reg == members[i]->dst.reg))
                    return kChainResultRead;
        }
        for (ULONG i = 0; i < count; ++i)
            if (live[i] && chainWrites(g, members[i]->dst.kind, members[i]->dst.reg)) {
                live[i] = false;
                --left;
            }
        if (g == b->lastEu)
            break;
        g = g->next;
    }
    (void)ctx;
    return left == 0 ? 0 : 1;
}

LONG scChainMulAdd(ScContext *ctx, ScBlock *b, EuInstr *h)
{
    if (scIsGeometry(ctx) || (h->flags2 & kChainExamined) || (h->opcode != EU_FMUL && h->opcode != EU_FMAD) ||
        (h->flags & kChainIndexed) || h->runCount != 0 || !scRunsUnguarded(h) || chainConstSources(h) > 1 ||
        h == b->lastEu)
        return 0;
    // The chain so far: h alone, or h and the accumulates after it.
    EuInstr *members[1 + kChainLimit] = {h};
    ULONG count = 1;
    if (h->flags & EU_F_CHAIN_HEAD) {
        if (h->chainCount <= 0 || static_cast<ULONG>(h->chainCount) > kChainLimit)
            return 0;
        for (EuInstr *m = h->next; count <= static_cast<ULONG>(h->chainCount); m = m->next) {
            if (m == nullptr || m->opcode != EU_FMAC || !(m->flags & EU_F_CHAIN_HEAD) || m->chainCount != 0 ||
                m->runCount != 0 || m->block != h->block || (m->flags & kChainIndexed))
                return 0;
            members[count++] = m;
            if (m == b->lastEu)
                return 0;
        }
    }
    if (h->opcode == EU_FMAD && count == 1 && h->src[2].kind == EU_KIND_CONST)
        return 0; // its split would read two constants
    LONG built = 0;
    for (EuInstr *f = members[count - 1]->next; f != nullptr;) {
        EuInstr *tail = members[count - 1];
        if (count > kChainLimit)
            break;
        // What the walk may step over (and move in front of the head): see
        // chainMayStepOver; another chain only whole.
        const bool consumer = f->opcode == EU_FMAD && f->runCount == 0 && !(f->flags & EU_F_CHAIN_HEAD) &&
                              chainReads(f, 2, tail->dst) && f->src[2].reg == tail->dst.reg;
        if (!consumer && (f->flags & EU_F_CHAIN_HEAD)) {
            EuInstr *end = chainStepOverChain(b, f, members, count);
            if (end == nullptr || end == b->lastEu)
                break;
            f = end->next;
            continue;
        }
        if (f->opcode == EU_FMAC || !chainMayStepOver(f, members, count, consumer))
            break;
        if (consumer) {
            // The accumulator carries the tail's plain result; an absolute
            // addend ends the walk.
            if ((tail->dst.resultModifier & 1) || tail->dst.shift != 0 || f->src[2].modifier > 1 ||
                !scRunsUnguarded(f) || f->src[2].kind != EU_KIND_GENERAL || f->dst.kind != EU_KIND_GENERAL ||
                ((ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) && (tail->flags & EU_F_INDEXED)) ||
                ((f->flags & EU_F_HIGH22) && !(h->flags & EU_F_HIGH22)))
                break;
            // A negated addend takes the chain's sum negated: every member
            // gets one factor negated, which its readers after the
            // consumer would see; none may read it, and a result still
            // live after the block needs a shader of that block alone.
            const bool negated = f->src[2].modifier == 1;
            if (negated) {
                const LONG uses = scChainUsesFree(ctx, b, members, count, f);
                ULONG realBlocks = 0;
                if (uses == 1) {
                    ScFunction *fn = scFunctionAt(ctx, 0);
                    for (LONG bi = 2; fn != nullptr && scValidBlock(fn, bi) != nullptr; ++bi)
                        realBlocks += !(fn->blocks[bi].flags & SC_BLOCK_REMOVED);
                }
                bool factors = true;
                for (ULONG i = 0; i < count; ++i)
                    factors = factors && negatableFactor(members[i]) >= 0;
                if (uses == kChainResultRead || (uses == 1 && (ctx->functionCount != 1 || realBlocks != 1)) || !factors)
                    break;
            }
            if (count == 1 && h->opcode == EU_FMAD) {
                EuInstr *acc = splitIntoChain(ctx, h);
                if (acc == nullptr)
                    break;
                members[count++] = acc;
                // The consumer reads the accumulate's destination, the
                // multiply-add's own: unchanged.
            }
            if (negated) {
                for (ULONG i = 0; i < count; ++i)
                    members[i]->src[negatableFactor(members[i])].modifier ^= 1u;
                f->src[2].modifier = 0;
            }
            // Whatever lies between the tail and the consumer goes in front
            // of the head, in order, so that the chain runs whole.
            const EuInstr *last = members[count - 1];
            ScFunction *fn = scFunctionAt(ctx, static_cast<ULONG>(h->function));
            for (EuInstr *x = last->next; x != f;) {
                EuInstr *next = x->next;
                scUnlinkNode(x);
                scLinkBefore(x, h);
                if (b->firstEu == h) {
                    b->firstEu = x;
                    scRetargetFirstInstr(ctx, fn, b, h, x);
                    if (fn != nullptr && fn->firstEu == h)
                        fn->firstEu = x;
                }
                x = next;
            }
            h->flags |= EU_F_CHAIN_HEAD;
            h->chainCount = static_cast<LONG>(count);
            f->opcode = EU_FMAC;
            f->src[2] = EuSource{};
            f->src[2].kind = EU_KIND_IMMEDIATE;
            f->flags |= EU_F_CHAIN_HEAD;
            f->chainCount = 0;
            if (f->constPos != -1)
                f->constPos = f->src[0].kind == EU_KIND_CONST ? 0 : 1;
            members[count++] = f;
            h->flags2 |= kChainExamined;
            built = 1;
        }
        // Past a write of a member's register the chain can take no more.
        if (chainOverwritesMember(f, members, count) || f == b->lastEu)
            break;
        f = f->next;
    }
    return built;
}

EuInstr *scSplitMadInputs(ScContext *ctx, EuInstr *in)
{
    if (scIsGeometry(ctx) || in->opcode != EU_FMAD || (in->flags & (EU_F_CHAIN_HEAD | kChainIndexed)) ||
        ((ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) && (in->flags & EU_F_INDEXED)))
        return in;
    ULONG inputs = 0;
    for (ULONG k = 0; k < 3; ++k) {
        if (in->src[k].kind != EU_KIND_GENERAL)
            return in;
        inputs += scIsInputRegister(in->src[k].reg);
    }
    if (in->src[0].reg == in->src[1].reg || in->src[0].reg == in->src[2].reg || in->src[1].reg == in->src[2].reg ||
        inputs < 2)
        return in;
    EuInstr *acc = splitIntoChain(ctx, in);
    return acc != nullptr ? acc : in;
}
