// The per-block index of register reads and writes the fold walks follow.
#include "compiler/middle/peephole/block_uses.h"

#include "compiler/core/memory.h"

#include <string.h>

namespace
{

// Builds, for one block, chains of the reads and writes of each register, so that a walk can jump
// from one relevant instruction to the next. scIndexBlockUses sizes and fills everything in one
// allocation, entering accesses through addEntry in program order, which the chains depend on.
// Writes through an index name no fixed register, so they stay out of the chains and are reached
// through anyAfter. ScFollowers then merges the destination's chain, the optional next write of
// the first source and the next indexed write by position. Without a usable index it steps through
// the plain list, so its users must also cope with unrelated instructions.
bool writesAny(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) && (in->dst.kind == EU_KIND_INDEXED || (in->flags & EU_F_INDEXED_DEST));
}

// The registers an instruction's write covers: scalar code a run of
// components of one register group, whole-register code the register.
ULONG writtenRegs(const EuInstr *in, bool vector, ULONG regs[4])
{
    if (!(in->opcode & EU_OP_WRITES_DEST) || writesAny(in))
        return 0;
    if (vector) {
        regs[0] = in->dst.reg;
        return 1;
    }
    ULONG n = 0;
    for (ULONG i = 0; i <= in->runCount && i < 4; ++i) {
        // The run wraps inside its group of four: dst.reg 6 with runCount 3 gives 6, 7, 4 and 5.
        const ULONG r = (in->dst.reg & ~3u) | ((in->dst.reg + i) & 3u);
        bool seen = false;
        for (ULONG j = 0; j < n; ++j)
            seen = seen || regs[j] == r;
        if (!seen)
            regs[n++] = r;
    }
    return n;
}

// mask is the table size less one, which works as a remainder only because the size is a power of
// two.
ULONG keyHash(ULONG reg, LONG kind, ULONG mask)
{
    return ((reg * 0x9E3779B1u) ^ (static_cast<ULONG>(kind) * 0x85EBCA6Bu)) & mask;
}

// Returns the matching key or the free slot where it belongs. Probing ends because the table has
// at least twice as many slots as entries, so a free one remains.
ScUseKey *findKey(const ScBlockUses *u, ULONG reg, LONG kind)
{
    for (ULONG h = keyHash(reg, kind, u->keyMask);; h = (h + 1) & u->keyMask) {
        ScUseKey *k = &u->keys[h];
        if (k->first == -1 || (k->reg == reg && k->kind == kind))
            return k;
    }
}

LONG addEntry(ScBlockUses *u, ULONG *entries, ULONG reg, LONG kind, ULONG pos, bool write)
{
    ScUseKey *k = findKey(u, reg, kind);
    const LONG e = static_cast<LONG>((*entries)++);
    u->entryPos[e] = pos;
    u->entryNext[e] = -1;
    u->nextWrite[e] = -1;
    // The entries since the key's last write learn of this one (each once:
    // the next write starts from this one).
    if (write && k->first != -1)
        for (LONG q = k->lastWrite != -1 ? k->lastWrite : k->first; q != -1; q = u->entryNext[q])
            if (u->nextWrite[q] == -1)
                u->nextWrite[q] = e;
    if (k->first == -1) {
        k->reg = reg;
        k->kind = kind;
        k->first = e;
        k->lastWrite = -1;
    } else {
        // The new entry is linked only after the loop above; linked earlier, a write would meet
        // itself there and become its own next write.
        u->entryNext[k->last] = e;
    }
    k->last = e;
    if (write)
        k->lastWrite = e;
    return e;
}

} // namespace

HRESULT scIndexBlockUses(ScContext *ctx, const ScBlock *b, ScBlockUses *u)
{
    memset(u, 0, sizeof *u);
    const bool vector = scIsGeometry(ctx);
    ULONG n = 0, entries = 0;
    for (const EuInstr *in = b->firstEu; in != nullptr; in = in->next) {
        ULONG regs[4];
        ++n;
        // Three sources are counted for each instruction, whatever their kind, to match the three
        // reads entered below.
        entries += 3 + writtenRegs(in, vector, regs);
        if (in == b->lastEu)
            break;
    }
    // The cap bounds the sizes below: 0x100000 instructions with at most seven entries each need
    // no more than 0x1000000 keys. On failure u stays zeroed, and its null memory sends
    // ScFollowers to the plain list.
    if (n == 0 || n > 0x100000u)
        return E_OUTOFMEMORY;
    ULONG keys = 16;
    // Ten instructions with one written register each make 40 entries, so keys grows from 16 to
    // 128, the first power of two not below 80.
    while (keys < 2 * entries)
        keys *= 2;
    const ULONG bytes = n * (sizeof(EuInstr *) + 2 * sizeof(LONG) + sizeof(ULONG)) +
                        entries * (sizeof(ULONG) + 2 * sizeof(LONG)) + keys * sizeof(ScUseKey);
    if (scAlloc(&u->memory, bytes, ctx) != S_OK) {
        u->memory = nullptr;
        return E_OUTOFMEMORY;
    }
    UCHAR *p = static_cast<UCHAR *>(u->memory);
    auto take = [&p](ULONG size) {
        void *at = p;
        p += size;
        return at;
    };
    // Pointers first, then the 4-byte arrays: every part stays aligned.
    u->order = static_cast<EuInstr **>(take(n * sizeof(EuInstr *)));
    u->keys = static_cast<ScUseKey *>(take(keys * sizeof(ScUseKey)));
    u->entryPos = static_cast<ULONG *>(take(entries * sizeof(ULONG)));
    u->entryNext = static_cast<LONG *>(take(entries * sizeof(LONG)));
    u->nextWrite = static_cast<LONG *>(take(entries * sizeof(LONG)));
    u->dstEntry = static_cast<LONG *>(take(n * sizeof(LONG)));
    u->src0Entry = static_cast<LONG *>(take(n * sizeof(LONG)));
    u->anyAfter = static_cast<ULONG *>(take(n * sizeof(ULONG)));
    u->count = n;
    u->keyMask = keys - 1;
    // A first of -1 marks a free key, so the other fields need no setting.
    for (ULONG k = 0; k < keys; ++k)
        u->keys[k].first = -1;
    ULONG used = 0, pos = 0;
    for (EuInstr *in = b->firstEu; pos < n; in = in->next, ++pos) {
        u->order[pos] = in;
        // Reads before the write: an instruction reads its sources first.
        for (ULONG s = 0; s < 3; ++s) {
            const LONG e = addEntry(u, &used, in->src[s].reg, in->src[s].kind, pos, false);
            if (s == 0)
                u->src0Entry[pos] = e;
        }
        ULONG regs[4];
        const ULONG w = writtenRegs(in, vector, regs);
        u->dstEntry[pos] = -1;
        for (ULONG i = 0; i < w; ++i) {
            const LONG e = addEntry(u, &used, regs[i], in->dst.kind, pos, true);
            // Only the first written register is remembered, so a follower of a longer run tracks
            // that one register.
            if (i == 0)
                u->dstEntry[pos] = e;
        }
    }
    ULONG next = n;
    // Running backwards gives each position the next indexed write strictly after it, or n if
    // there is none. With five instructions and such a write at 3, anyAfter is 3, 3, 3, 5, 5.
    for (ULONG q = n; q-- != 0;) {
        u->anyAfter[q] = next;
        if (writesAny(u->order[q]))
            next = q;
    }
    return S_OK;
}

void scFreeBlockUses(ScContext *ctx, ScBlockUses *u)
{
    scFree(&u->memory, ctx->options);
    // Clearing leaves memory null, so a later ScFollowers on it uses the plain list.
    memset(u, 0, sizeof *u);
}

ScFollowers::ScFollowers(const ScBlockUses *uses, ULONG pos, const ScBlock *b, EuInstr *from, bool followSource)
    : uses_(uses), block_(b), plain_(from), chain_(-1), sourceWrite_(-1), stop_(0)
{
    // The index serves only if it holds this very instruction at pos and has an entry for its
    // destination; an indexed write has none.
    if (uses_ == nullptr || uses_->memory == nullptr || pos >= uses_->count || uses_->order[pos] != from ||
        uses_->dstEntry[pos] < 0) {
        uses_ = nullptr;
        return;
    }
    chain_ = uses_->entryNext[uses_->dstEntry[pos]];
    sourceWrite_ = followSource ? uses_->nextWrite[uses_->src0Entry[pos]] : -1;
    stop_ = uses_->anyAfter[pos];
    // Entries of the instruction itself (a register it reads twice) are
    // behind it already.
    while (chain_ != -1 && uses_->entryPos[chain_] <= pos)
        chain_ = uses_->entryNext[chain_];
    // An instruction that overwrites its own first source finds its own write first, which must be
    // skipped to reach the next one.
    while (sourceWrite_ != -1 && uses_->entryPos[sourceWrite_] <= pos)
        sourceWrite_ = uses_->nextWrite[sourceWrite_];
}

EuInstr *ScFollowers::next()
{
    if (uses_ == nullptr) {
        if (plain_ == nullptr || plain_ == block_->lastEu)
            return plain_ = nullptr;
        return plain_ = plain_->next;
    }
    // The nearest of the three candidates is taken. With the chain at 7, the source write at 5 and
    // stop_ at 9, instruction 5 comes next.
    ULONG pos = stop_;
    if (chain_ != -1 && uses_->entryPos[chain_] < pos)
        pos = uses_->entryPos[chain_];
    if (sourceWrite_ != -1 && uses_->entryPos[sourceWrite_] < pos)
        pos = uses_->entryPos[sourceWrite_];
    if (pos >= uses_->count)
        return nullptr;
    if (pos == stop_) {
        // An instruction that may write anything ends the walk with itself.
        chain_ = sourceWrite_ = -1;
        // With both chains cleared and stop_ at count, the following call returns null.
        stop_ = uses_->count;
        return uses_->order[pos];
    }
    // Both chains move past pos, so an instruction that reads and writes the register, or is met
    // by both chains, is returned once.
    while (chain_ != -1 && uses_->entryPos[chain_] <= pos)
        chain_ = uses_->entryNext[chain_];
    while (sourceWrite_ != -1 && uses_->entryPos[sourceWrite_] <= pos)
        sourceWrite_ = uses_->nextWrite[sourceWrite_];
    return uses_->order[pos];
}
