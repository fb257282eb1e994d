// The expression table shared by local CSE and partial-redundancy
// elimination: entries, their live list, equality, the kill rule and the two
// hash indexes that keep the searches linear in the block's length.
#include "compiler/core/memory.h"
#include "compiler/middle/copyprop/copyprop.h"
#include "compiler/middle/redundancy/redundancy.h"

#include <string.h>

namespace
{

// Components a run covers, by start component x 4 + further components.
constexpr UCHAR kRunMasks[16] = {1, 3, 7, 15, 2, 6, 14, 15, 4, 12, 13, 15, 8, 9, 11, 15};
// The table index is the start component times four plus the run, clamped to 3, and the covered
// components wrap inside the group of four. Register 6 with run 2 starts at component 2, picks
// entry 10 and gets 13: components 2, 3 and 0.
ULONG runMask(ULONG reg, ULONG run)
{
    return kRunMasks[(reg & 3) * 4 + (run > 3 ? 3 : run)];
}

// Sources and destinations of other kinds are not put on the read chains or matched by a write, so
// an operand of such a kind does not cause its entry to be killed when a register changes.
bool registerKind(LONG kind)
{
    return kind == EU_KIND_GENERAL || kind == EU_KIND_PREDICATE || kind == EU_KIND_SPECIAL;
}

// A load gets a fourth pseudo source in the read chains, which is how a store finds it without
// comparing addresses.
bool isLoad(ULONG op)
{
    return op == EU_ITML || (op >= 0x8243103Du && op <= 0x82431041u); // ITML, LD64-LD4
}
bool isStore(ULONG op)
{
    return op == EU_ITMS || (op >= 0x82431042u && op <= 0x82431047u); // ITMS, ST64-ST4, STREG
}
bool isCallOp(ULONG op)
{
    return op == EU_BL || op == EU_IBL;
}
// A write through an index (a relative read of inputs or constants writes
// its own destination only).
bool writesAnywhere(const EuInstr *in)
{
    return (in->flags & (EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP)) != 0 || in->dst.kind == EU_KIND_INDEXED ||
           in->dst.kind == EU_KIND_INDEXED_CONST;
}

// A guarded instruction may not execute, so its destination cannot stand for the expression's
// value later on; scCseCandidate turns it away.
bool guarded(const EuInstr *in)
{
    bool active = (in->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : in->cond)
        active |= (c.flags & EU_COND_ACTIVE) != 0;
    return active;
}

// Further components a source reads beyond the first: the run, or the
// width of a dot product.
ULONG readRun(const EuInstr *in)
{
    ULONG run = in->runCount > 3 ? 3 : in->runCount;
    // A dot product reads more components than its run says. EU_DP3 with runCount 0 yields 2, so a
    // source at register 4 counts as reading components 0 to 2, mask 7.
    const ULONG dot = in->opcode == EU_DP2 ? 1 : in->opcode == EU_DP3 ? 2 : in->opcode == EU_DP4 ? 3 : 0;
    return run > dot ? run : dot;
}

// Components of the register a source reads (scalar: of its register index).
ULONG sourceReads(const EuInstr *in, const EuSource &s, bool vector)
{
    if (!vector)
        return runMask(s.reg, readRun(in));
    // All four swizzle lanes count, whatever the write mask. Swizzle 0,0,0,0 gives mask 1 and
    // 0,1,2,3 gives 15; a lane whose result is not written can cause an extra kill but not a
    // missed one.
    ULONG m = 0;
    for (ULONG c = 0; c < 4; ++c)
        m |= 1u << (s.swizzle[c] & 3);
    return m;
}

// Components of the register an instruction writes (scalar: of its register index).
ULONG destWrites(const EuInstr *in, bool vector)
{
    if (!vector)
        return runMask(in->dst.reg, in->runCount);
    // An empty write mask counts as all four components, which matches scCseMakeMove, where a zero
    // mask becomes 15.
    const ULONG m = in->dst.writeMask & 15;
    return m != 0 ? m : 15;
}

// Scalar registers are numbered by component, four to an index: register 13 is component 1 of
// index 3. Vector registers are already indexes.
ULONG regIndex(ULONG reg, bool vector)
{
    return vector ? reg : reg >> 2;
}

// The result depends on the order of the values, so two operands swapped between slots normally
// hash differently.
ULONG mix(ULONG h, ULONG v)
{
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
    return h;
}

// Hash of every field equality requires equal (scCseEqual), so that an
// entry of another key rarely shares a chain and is passed over on the
// stored hash alone.
ULONG keyOf(const EuInstr *in, bool vector)
{
    // Only fields that scCseEqual requires to match may go in here, or equal expressions would
    // land in different chains and be missed. The destination register and the write mask stay
    // out: equality ignores the first and accepts a subset for the second, and scCseReplace
    // changes both on an entry whose hash is already stored.
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    ULONG h = mix(0, op);
    if (!vector)
        h = mix(h, in->runCount);
    if (low == 0x0818 || low == 0x0920 || low == 0x1020)
        h = mix(h, static_cast<ULONG>(in->condCode));
    h = mix(mix(h, in->word10a), static_cast<ULONG>(in->dst.kind));
    h = mix(mix(h, in->dst.shift), in->dst.resultModifier & ~2u);
    h = mix(mix(h, static_cast<ULONG>(in->intField)), in->memOffset);
    h = mix(mix(h, in->indexReg), in->flags & EU_F_SIGNED);
    // The offset keeps a chain head with a count of zero apart from an instruction that heads no
    // chain.
    if (in->flags & EU_F_CHAIN_HEAD)
        h = mix(h, 0x10000u + static_cast<ULONG>(in->chainCount));
    if (op & EU_OP_TEXTURE_UNIT)
        h = mix(h, in->texWord);
    if (op & EU_OP_INLINE_SRC1)
        h = mix(h, in->src[1].reg);
    if (op & EU_OP_INLINE_SRC0)
        h = mix(mix(h, in->src[0].reg), static_cast<ULONG>(in->src[0].kind));
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(in, k))
            continue;
        const EuSource &s = in->src[k];
        h = mix(mix(mix(h, s.reg), static_cast<ULONG>(s.kind)), s.modifier);
        if (s.kind == EU_KIND_IMMEDIATE_VECTOR)
            for (ULONG c = 0; c < 4; ++c)
                h = mix(h, s.imm[c]);
        if (vector)
            h = mix(h, static_cast<ULONG>(s.swizzle[0]) | static_cast<ULONG>(s.swizzle[1]) << 8 |
                           static_cast<ULONG>(s.swizzle[2]) << 16 | static_cast<ULONG>(s.swizzle[3]) << 24);
    }
    return h;
}
// Different operands can share a bucket, so a walker of these chains still has to compare the
// register index and kind of a register operand.
ULONG readKey(ULONG index, LONG kind)
{
    return mix(mix(0, index), static_cast<ULONG>(kind));
}
// The pseudo operand every load reads: memory, which every store writes.
constexpr ULONG kMemoryIndex = 0xFFFFFFFFu;
constexpr LONG kMemoryKind = -5;

ScExprTable &tableOf(ScContext *ctx)
{
    return ctx->work->exprs;
}

// Puts a live entry on the key chain, on one read chain per register source, and on the
// destination chain while its mark still matters. Key chains grow at the tail, so with entries
// added in index order a search meets the earliest one first.
void chainEntry(ScExprTable &t, LONG e, bool vector)
{
    ScExprEntry &x = t.entries[e];
    // The mask works because the bucket count is a power of two: it starts at 64 and doubles.
    const ULONG mask = t.bucketCount - 1;
    const ULONG kb = x.keyHash & mask;
    x.keyNext = -1;
    if (t.keyTails[kb] >= 0)
        t.entries[t.keyTails[kb]].keyNext = e;
    else
        t.keyHeads[kb] = e;
    t.keyTails[kb] = e;
    const EuInstr *in = x.instr;
    // Each source slot has its own link, so an instruction that reads one register through two
    // slots is on the same chain twice.
    for (ULONG k = 0; k < 4; ++k) {
        x.readNext[k] = -2; // not chained
        ULONG index;
        LONG kind;
        if (k < 3) {
            if (!euSourcePresent(in, k) || !registerKind(in->src[k].kind))
                continue;
            index = regIndex(in->src[k].reg, vector);
            kind = in->src[k].kind;
        } else {
            if (!isLoad(in->opcode))
                continue;
            index = kMemoryIndex;
            kind = kMemoryKind;
        }
        const ULONG rb = readKey(index, kind) & mask;
        x.readNext[k] = t.readHeads[rb];
        // Entry and slot are packed into one number: entry 5, slot 2 is stored as 22, and
        // visitChain gets them back as 22 / 4 and 22 % 4.
        t.readHeads[rb] = e * 4 + static_cast<LONG>(k);
    }
    x.dstNext = -2; // not chained
    // scCseReplace consults destWritten only for an entry's first replacement, while valueReg is
    // negative. Once either field is set, a further mark would change nothing, so the entry needs
    // no destination link.
    if (x.destWritten == 0 && x.valueReg < 0) {
        const ULONG db = readKey(regIndex(in->dst.reg, vector), in->dst.kind) & mask;
        x.dstNext = t.dstHeads[db];
        t.dstHeads[db] = e;
    }
}

// The bucket arrays for n buckets, and every live entry chained again.
HRESULT rehash(ScContext *ctx, ULONG n)
{
    // One allocation holds the four head and tail arrays, 256 LONGs for 64 buckets. It is made
    // before the old block is freed, so a failed allocation leaves the old chains usable.
    ScExprTable &t = tableOf(ctx);
    void *mem = nullptr;
    if (scAlloc(&mem, 4 * n * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    scFreeTyped(&t.keyHeads, ctx->options);
    t.keyHeads = static_cast<LONG *>(mem);
    t.keyTails = t.keyHeads + n;
    t.readHeads = t.keyTails + n;
    t.dstHeads = t.readHeads + n;
    t.bucketCount = n;
    for (ULONG i = 0; i < 4 * n; ++i)
        t.keyHeads[i] = -1;
    const bool vector = scIsGeometry(ctx);
    // Ascending order rebuilds the key chains oldest first, and dead entries are dropped for good.
    for (ULONG e = 0; e < t.count; ++e)
        if (t.entries[e].live)
            chainEntry(t, static_cast<LONG>(e), vector);
    return S_OK;
}

// Takes the entry off the live list only. Its slot stays, so the indexes of other entries remain
// valid, and its hash links stay too until a later walk or a rehash drops them. A second call on
// the same entry does nothing.
void unlink(ScExprTable &t, LONG e)
{
    ScExprEntry &x = t.entries[e];
    if (!x.live)
        return;
    x.live = 0;
    if (x.prev >= 0)
        t.entries[x.prev].next = x.next;
    else
        t.head = x.next;
    if (x.next >= 0)
        t.entries[x.next].prev = x.prev;
    else
        t.tail = x.prev;
    x.next = x.prev = -1;
}

// Whether a source of the entry's instruction reads what the write changes.
bool readsWritten(const EuInstr *in, ULONG slot, ULONG index, LONG kind, ULONG written, bool vector)
{
    if (slot == 3)
        return true; // memory
    // In scalar code a source at register 9 with run 1 reads components 1 and 2 of index 2, mask
    // 6. A write of register 11 has mask 8 on the same index, so the entry survives; a write of
    // register 10, mask 4, kills it.
    const EuSource &s = in->src[slot];
    return s.kind == kind && regIndex(s.reg, vector) == index && (sourceReads(in, s, vector) & written) != 0;
}

// Calls fn for the live entries on the read chain of (index, kind) that the
// write meets; dead links leave the chain on the way.
template <typename F>
void visitChain(ScExprTable &t, ULONG index, LONG kind, ULONG written, bool vector, F fn)
{
    // Holding the address of the link lets the first node and a middle node be removed in the same
    // way. The callback may unlink entries but must not add any: growth can move the entry array
    // that link and x point into.
    LONG *link = &t.readHeads[readKey(index, kind) & (t.bucketCount - 1)];
    while (*link >= 0) {
        const LONG node = *link;
        const LONG e = node / 4;
        const ULONG slot = static_cast<ULONG>(node % 4);
        ScExprEntry &x = t.entries[e];
        LONG *next = &x.readNext[slot];
        // This also covers an entry with two nodes on the chain: if the callback killed it at the
        // first node, the second is dropped here without another call.
        if (!x.live) {
            *link = *next;
            continue;
        }
        if (readsWritten(x.instr, slot, index, kind, written, vector))
            fn(e);
        link = next;
    }
}

// Every live entry the instruction's writes invalidate.
template <typename F> void visitInvalidated(ScContext *ctx, const EuInstr *w, F fn)
{
    ScExprTable &t = tableOf(ctx);
    if (t.entries == nullptr || t.head < 0)
        return;
    const bool vector = scIsGeometry(ctx);
    // Here the target is unknown, so even entries whose operands are all constants are reported.
    if (isCallOp(w->opcode) || ((w->opcode & EU_OP_WRITES_DEST) && writesAnywhere(w))) {
        for (LONG e = t.head; e >= 0;) {
            // The successor is read first because the callback may unlink the entry, which resets
            // its next to -1.
            const LONG next = t.entries[e].next;
            fn(e);
            e = next;
        }
        return;
    }
    // There is no return after the memory chain: a store that also writes a register goes on to
    // the register chain below.
    if (isStore(w->opcode))
        visitChain(t, kMemoryIndex, kMemoryKind, 15, vector, fn);
    if (!(w->opcode & EU_OP_WRITES_DEST) || !registerKind(w->dst.kind))
        return;
    visitChain(t, regIndex(w->dst.reg, vector), w->dst.kind, destWrites(w, vector), vector, fn);
}

// Marks the live entries whose destination the write (index, kind of w,
// components written) reaches; marked entries, and those
// past their first replacement, leave the destination chain.
void markDestinations(ScExprTable &t, const EuInstr *w, ULONG index, ULONG written, bool vector)
{
    // A marked entry can still be reused. The mark tells scCseReplace that the original
    // destination may no longer hold the value at the point of reuse, so the new move must not be
    // added to the copy table.
    const LONG kind = w->dst.kind;
    LONG *link = &t.dstHeads[readKey(index, kind) & (t.bucketCount - 1)];
    while (*link >= 0) {
        ScExprEntry &x = t.entries[*link];
        const EuInstr *c = x.instr;
        if (x.live && x.destWritten == 0 && x.valueReg < 0 && c->dst.kind == kind &&
            regIndex(c->dst.reg, vector) == index && (destWrites(c, vector) & written) != 0)
            x.destWritten = 1;
        if (!x.live || x.destWritten != 0 || x.valueReg >= 0)
            *link = x.dstNext;
        else
            link = &x.dstNext;
    }
}

} // namespace

bool scCseWritesAnywhere(const EuInstr *in)
{
    return isCallOp(in->opcode) || ((in->opcode & EU_OP_WRITES_DEST) && writesAnywhere(in));
}

bool scCseIsCopy(const EuInstr *in)
{
    return scIsPlainMove(in);
}

bool scReadsCarry(ULONG op)
{
    return op == EU_IADDC || op == 0x8E4B1140u || op == 0x8E8F0AC0u || op == 0x8E4B11C0u;
}

// An instruction that reads the carry also leaves a new one, so in a chain of adds each link both
// consumes and replaces it.
bool scSetsCarry(ULONG op)
{
    return scReadsCarry(op) || op == EU_IADD || op == EU_IADDI || op == EU_ISUB || op == EU_ISUBI;
}

ULONG scCarryComponents(const EuInstr *in, bool vector)
{
    return vector ? in->dst.writeMask & 15u : runMask(in->dst.reg, in->runCount);
}

// Follows the given components forward through the block until one is read or all have been set
// again. Starting from mask 3, an EU_IADD that writes component 0 leaves mask 2, and a later
// reader of component 0 alone no longer counts.
bool scCarryReadAfter(const EuInstr *x, ULONG components, bool vector)
{
    for (const EuInstr *y = x->next;
         components != 0 && y != nullptr && y->block == x->block && y->function == x->function; y = y->next) {
        // The read is tested before the set, since an instruction that does both consumes the
        // carry of the earlier add.
        if (scReadsCarry(y->opcode) && (scCarryComponents(y, vector) & components) != 0)
            return true;
        if (scSetsCarry(y->opcode))
            components &= ~scCarryComponents(y, vector);
    }
    return false;
}

// Decides whether an instruction may enter the table or be replaced by a move. What passes must
// have a result that depends on its visible operands and that a plain register move can reproduce.
bool scCseCandidate(const EuInstr *in, bool vector)
{
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    if (!(op & EU_OP_WRITES_DEST) || (op & EU_OP_FLOW) || low == 0x1F90 || (low >= 0x1000 && low <= 0x1002))
        return false;
    if ((in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP)) != 0 ||
        (in->flags2 & (EU_F2_RELATIVE_IO | 0x100u)) != 0 || in->link != nullptr || writesAnywhere(in))
        return false;
    if (guarded(in) || (in->flags & EU_F_CHAIN_HEAD) || in->opcode == EU_FMAC)
        return false;
    if (op == EU_ITMS || op == EU_SETA || isStore(op))
        return false;
    // An add with carry reads more than its operands; the carry an add
    // leaves for one is lost when the add becomes a move (or writes V).
    if (scReadsCarry(op) || (scSetsCarry(op) && scCarryReadAfter(in, scCarryComponents(in, vector), vector)))
        return false;
    // The move of a replacement copies the whole run: an instruction that
    // writes only some of its components (texture forms, masked loads) is
    // left alone.
    if (euIsTextureOp(op) || (op & EU_OP_TEXTURE_UNIT) || low == 0x1FA0 || low == 0x1FB0 || low == 0x1FC0)
        return false;
    // With runCount 2 the run covers mask 7; a write mask of 5 leaves out component 1, so the
    // instruction is rejected.
    if ((low == 0x1039 || low == 0x103A) && (runMask(0, in->runCount) & ~in->dst.writeMask) != 0 && !vector)
        return false;
    // These are the two kinds for which scCseNewValueReg can supply a matching register.
    if (in->dst.kind != EU_KIND_GENERAL && in->dst.kind != EU_KIND_PREDICATE)
        return false;
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(in, k) &&
            (in->src[k].kind == EU_KIND_INDEXED || in->src[k].kind == EU_KIND_INDEXED_CONST))
            return false;
    return true;
}

// The comparison is not symmetric: c is the instruction in the table and i the later one that
// wants its value. Callers pass the vector mode as whole, which compares write masks and swizzles
// instead of run lengths.
bool scCseEqual(const EuInstr *c, const EuInstr *i, bool whole)
{
    const ULONG op = c->opcode;
    if (op != i->opcode)
        return false;
    const ULONG low = EU_OP_LOW(op);
    if ((low == 0x0818 || low == 0x0920 || low == 0x1020) && c->condCode != i->condCode)
        return false;
    if (c->word10a != i->word10a)
        return false;
    // The later instruction may write fewer components than the first but no others, because the
    // value register holds only what c computed. Masks 7 then 3 match; 3 then 7 leave component 2
    // uncovered and do not.
    if (whole && (i->dst.writeMask & ~c->dst.writeMask & 15) != 0)
        return false;
    if ((op & EU_OP_INLINE_SRC1) && c->src[1].reg != i->src[1].reg)
        return false;
    if ((op & EU_OP_INLINE_SRC0) && (c->src[0].reg != i->src[0].reg || c->src[0].kind != i->src[0].kind))
        return false;
    if ((op & EU_OP_TEXTURE_UNIT) && c->texWord != i->texWord)
        return false;
    if (!whole && c->runCount != i->runCount)
        return false;
    // The shift must agree because the value register receives the shifted result, and the move
    // that replaces i applies no shift of its own.
    if (c->dst.kind != i->dst.kind || c->dst.shift != i->dst.shift || c->intField != i->intField ||
        (c->dst.resultModifier & ~2u) != (i->dst.resultModifier & ~2u))
        return false;
    // Signedness, memory offsets and indexing change the value as well.
    if ((c->flags & EU_F_SIGNED) != (i->flags & EU_F_SIGNED) || c->memOffset != i->memOffset ||
        c->indexReg != i->indexReg)
        return false;
    const bool chained = (c->flags & EU_F_CHAIN_HEAD) != 0;
    if (chained != ((i->flags & EU_F_CHAIN_HEAD) != 0) || (chained && c->chainCount != i->chainCount))
        return false;
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(c, k))
            continue;
        const EuSource &a = c->src[k], &b = i->src[k];
        if (a.reg != b.reg || a.kind != b.kind || a.modifier != b.modifier)
            return false;
        if (a.kind == EU_KIND_IMMEDIATE_VECTOR && memcmp(a.imm, b.imm, sizeof(a.imm)) != 0)
            return false;
        if (whole && memcmp(a.swizzle, b.swizzle, sizeof(a.swizzle)) != 0)
            return false;
    }
    return true;
}

// Any earlier table is released first, so each block starts with no entries from the one before.
HRESULT scCseInitTable(ScContext *ctx)
{
    scCseFreeTable(ctx);
    ScExprTable &t = tableOf(ctx);
    void *mem = nullptr;
    if (scAlloc(&mem, SC_EXPR_TABLE_STEP * sizeof(ScExprEntry), ctx) != S_OK)
        return E_OUTOFMEMORY;
    t.entries = static_cast<ScExprEntry *>(mem);
    t.capacity = SC_EXPR_TABLE_STEP;
    t.count = 0;
    t.head = t.tail = -1;
    if (rehash(ctx, 64) != S_OK) {
        scCseFreeTable(ctx);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void scCseFreeTable(ScContext *ctx)
{
    ScExprTable &t = tableOf(ctx);
    // Dead entries are included, since unlink leaves their occurrence arrays allocated.
    for (ULONG e = 0; t.entries != nullptr && e < t.count; ++e)
        scFreeTyped(&t.entries[e].occurrences, ctx->options);
    scFreeTyped(&t.entries, ctx->options);
    scFreeTyped(&t.keyHeads, ctx->options);
    // These three point into the block that starts at keyHeads, so they are reset and not freed.
    t.keyTails = t.readHeads = t.dstHeads = nullptr;
    t.count = t.capacity = t.bucketCount = 0;
    t.head = t.tail = -1;
}

// The same key serves scCseFindEqual and then scCseAddExpr. It has to be taken after copies have
// been propagated into the sources, because that changes fields the hash covers.
ULONG scCseKey(ScContext *ctx, const EuInstr *in)
{
    return keyOf(in, scIsGeometry(ctx));
}

HRESULT scCseAddExpr(EuInstr *in, ULONG key, ScContext *ctx, bool representativeOnly)
{
    ScExprTable &t = tableOf(ctx);
    const bool vector = scIsGeometry(ctx);
    // An instruction that overwrites one of its own sources is no expression
    // any later instruction could reuse.
    const ULONG written = destWrites(in, vector);
    // After r1 = r1 + r2 the operand r1 holds a new value, so the same text further down computes
    // something else. The call still returns S_OK, and the caller is not told that nothing was
    // added.
    for (ULONG k = 0; k < 3; ++k) {
        const EuSource &s = in->src[k];
        if (euSourcePresent(in, k) && s.kind == in->dst.kind &&
            regIndex(s.reg, vector) == regIndex(in->dst.reg, vector) &&
            (sourceReads(in, s, vector) & written))
            return S_OK;
    }
    if (t.entries == nullptr)
        return E_UNEXPECTED;
    if (t.count >= t.capacity) {
        void *mem = t.entries;
        // Doubling keeps the copies of a long block's table linear.
        if (scGrowArray(sizeof(ScExprEntry), t.capacity, ctx, &mem, &t.capacity) != S_OK)
            return E_OUTOFMEMORY;
        t.entries = static_cast<ScExprEntry *>(mem);
    }
    const LONG e = static_cast<LONG>(t.count);
    // The reference is taken after any growth, which may have moved the array.
    ScExprEntry &x = t.entries[e];
    memset(&x, 0, sizeof(x));
    x.instr = in;
    x.firstOcc = x.lastOcc = -1;
    x.valueReg = -1;
    if (!representativeOnly) {
        void *mem = nullptr;
        // A failure here leaves the count and the live list untouched, so the half-filled slot is
        // not part of the table.
        if (scAlloc(&mem, SC_EXPR_OCC_STEP * sizeof(ScExprOcc), ctx) != S_OK)
            return E_OUTOFMEMORY;
        x.occurrences = static_cast<ScExprOcc *>(mem);
        x.occCapacity = SC_EXPR_OCC_STEP;
        x.occurrences[0] = {in, -1};
        x.firstOcc = x.lastOcc = 0;
    }
    x.occCount = 1;
    x.live = 1;
    x.keyHash = key;
    x.prev = t.tail;
    x.next = -1;
    if (t.tail >= 0)
        t.entries[t.tail].next = e;
    else
        t.head = e;
    t.tail = e;
    ++t.count;
    // The count includes dead entries. The 65th entry takes the table from 64 to 128 buckets, and
    // the rehash chains the new entry with the others, so chaining it again below would corrupt
    // the lists.
    if (t.count > t.bucketCount)
        return rehash(ctx, 2 * t.bucketCount);
    chainEntry(t, e, vector);
    return S_OK;
}

HRESULT scCseAddOccurrence(ScContext *ctx, LONG entry, EuInstr *in)
{
    ScExprEntry &x = tableOf(ctx).entries[entry];
    if (x.occCount >= x.occCapacity) {
        void *mem = x.occurrences;
        ULONG cap = static_cast<ULONG>(x.occCapacity);
        if (scGrowArray(sizeof(ScExprOcc), SC_EXPR_OCC_STEP, ctx, &mem, &cap) != S_OK)
            return E_OUTOFMEMORY;
        x.occurrences = static_cast<ScExprOcc *>(mem);
        x.occCapacity = static_cast<LONG>(cap);
    }
    const LONG k = x.occCount++;
    // Occurrences are linked by index, not by pointer, so the links survive when the array grows
    // and moves.
    x.occurrences[k] = {in, -1};
    if (x.lastOcc >= 0)
        x.occurrences[x.lastOcc].next = k;
    x.lastOcc = k;
    return S_OK;
}

// Returns the first live match whose index is above after, or -1. Passing -1 starts with the
// oldest entry; passing an earlier result continues to the next equal one.
LONG scCseFindEqual(ScContext *ctx, const EuInstr *in, ULONG key, LONG after)
{
    ScExprTable &t = tableOf(ctx);
    if (t.entries == nullptr || t.bucketCount == 0)
        return -1;
    const bool vector = scIsGeometry(ctx);
    const ULONG kb = key & (t.bucketCount - 1);
    LONG prev = -1;
    for (LONG e = t.keyHeads[kb]; e >= 0;) {
        ScExprEntry &x = t.entries[e];
        const LONG next = x.keyNext;
        if (!x.live) {
            // A dead entry leaves the chain.
            if (prev >= 0)
                t.entries[prev].keyNext = next;
            else
                t.keyHeads[kb] = next;
            // The tail has to follow the removal, because chainEntry appends through it and would
            // otherwise hang new entries on a node that is no longer reachable.
            if (t.keyTails[kb] == e)
                t.keyTails[kb] = prev;
            e = next;
            continue;
        }
        // The stored hash rules out most entries cheaply; the full comparison is still needed
        // because different expressions can share a hash.
        if (e > after && x.keyHash == key && scCseEqual(x.instr, in, vector))
            return e;
        prev = e;
        e = next;
    }
    return -1;
}

void scCseKillExprs(ScContext *ctx, const EuInstr *w)
{
    ScExprTable &t = tableOf(ctx);
    // Killing comes before marking, so entries whose operands were changed are already dead when
    // the destinations are checked.
    visitInvalidated(ctx, w, [&t](LONG e) { unlink(t, e); });
    // A write that may land anywhere has just killed every entry.
    if (t.entries == nullptr || t.head < 0 || scCseWritesAnywhere(w) || !(w->opcode & EU_OP_WRITES_DEST) ||
        !registerKind(w->dst.kind))
        return;
    const bool vector = scIsGeometry(ctx);
    markDestinations(t, w, regIndex(w->dst.reg, vector), destWrites(w, vector), vector);
}

// Marks destinations without killing any entry, for callers that handle invalidation separately.
void scCseNoteWrite(ScContext *ctx, const EuInstr *w)
{
    ScExprTable &t = tableOf(ctx);
    if (t.entries == nullptr || t.head < 0)
        return;
    if (scCseWritesAnywhere(w)) {
        for (LONG e = t.head; e >= 0; e = t.entries[e].next)
            t.entries[e].destWritten = 1;
        return;
    }
    if (!(w->opcode & EU_OP_WRITES_DEST) || !registerKind(w->dst.kind))
        return;
    const bool vector = scIsGeometry(ctx);
    markDestinations(t, w, regIndex(w->dst.reg, vector), destWrites(w, vector), vector);
}

// Entries stay live unless the callback changes them, so for r1 * r1 a write of r1 can report the
// same entry twice, once per source slot. The callback has to tolerate that.
void scCseForEachInvalidated(ScContext *ctx, const EuInstr *w, void (*fn)(void *, LONG), void *cookie)
{
    visitInvalidated(ctx, w, [&](LONG e) { fn(cookie, e); });
}

// Applies the rule of visitInvalidated to a single pair of instructions, without using the table.
// The two must stay in step, or the callers would disagree about which expressions survive a
// write.
bool scCseWritesOperand(ScContext *ctx, const EuInstr *x, const EuInstr *rep)
{
    const bool vector = scIsGeometry(ctx);
    if (isCallOp(x->opcode) || ((x->opcode & EU_OP_WRITES_DEST) && writesAnywhere(x)))
        return true;
    if (isStore(x->opcode) && isLoad(rep->opcode))
        return true;
    if (!(x->opcode & EU_OP_WRITES_DEST) || !registerKind(x->dst.kind))
        return false;
    const ULONG index = regIndex(x->dst.reg, vector), written = destWrites(x, vector);
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(rep, k) && registerKind(rep->src[k].kind) &&
            readsWritten(rep, k, index, x->dst.kind, written, vector))
            return true;
    return false;
}

HRESULT scCseNewValueReg(ScContext *ctx, LONG kind, ULONG *reg)
{
    return kind == EU_KIND_PREDICATE ? scNewMiddlePredicate(ctx, reg) : scNewMiddleTemp(ctx, reg);
}

namespace
{
// Zeroing removes any modifier, so the value is read as it stands. The swizzle becomes 0,1,2,3,
// and the links are set to -1 because zero would be a valid index.
void valueSource(EuSource *s, ULONG v, LONG kind)
{
    memset(s, 0, sizeof(*s));
    s->reg = v;
    s->kind = kind;
    for (ULONG c = 0; c < 4; ++c) {
        s->swizzle[c] = static_cast<UCHAR>(c);
        s->defLink[c] = s->useLink[c] = -1;
    }
}
void clearSource(EuSource *s)
{
    valueSource(s, 0, EU_KIND_GENERAL);
}
} // namespace

// Builds the move that restores the first computation's former destination from the value
// register, now that the computation writes there instead.
void scCseMakeMove(EuInstr *node, const EuDest &dst, ULONG run, ULONG v, LONG kind, bool vector)
{
    node->opcode = EU_FMOV;
    node->dst = dst;
    // The computation keeps its own modifier and shift, so the value register already holds the
    // adjusted result; leaving them on the move would apply them twice.
    node->dst.resultModifier = 0;
    node->dst.shift = 0;
    if (vector && node->dst.writeMask == 0)
        node->dst.writeMask = 15;
    node->runCount = run;
    valueSource(&node->src[0], v, kind);
    clearSource(&node->src[1]);
    clearSource(&node->src[2]);
    node->flags &= ~(EU_F_SIGNED | EU_F_CHAIN_HEAD | EU_F_INDEXED);
    node->chainCount = 0;
}

// The instruction keeps its destination register, write mask and run. scCseEqual has already
// checked that the value register covers them, so the move needs nothing but a new source.
void scCseTurnIntoMove(EuInstr *in, ULONG v, LONG kind, bool vector)
{
    (void)vector;
    in->opcode = EU_FMOV;
    valueSource(&in->src[0], v, kind);
    clearSource(&in->src[1]);
    clearSource(&in->src[2]);
    in->dst.resultModifier = 0;
    in->dst.shift = 0;
    in->flags &= ~(EU_F_SIGNED | EU_F_CHAIN_HEAD | EU_F_INDEXED);
    in->chainCount = 0;
    // These fields belonged to the old operation. With them cleared, the instruction can be
    // examined again as a plain move and its copy handed to later readers.
    in->intField = 0;
    in->memOffset = 0;
    in->texWord = 0;
}
