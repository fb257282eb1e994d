// Copy propagation, local and global. A copy is a plain move of one register
// into another; after it, reads of the destination may read the source. The
// block walker carries the copies available at each point of a block in the
// local table; the global pass numbers every copy of the shader in the
// global table, solves which are available on entry to each block, and runs
// the walker on every block seeded with them. Per-component code keeps one
// record per component; whole-register code (geometry shaders) keeps a
// component mask and per-component selectors.
#include "compiler/middle/copyprop/copyprop.h"

#include "compiler/core/components.h"
#include "compiler/core/defuse.h"
#include "compiler/dataflow/walk.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/isel/isel.h"

#include <cstring>

namespace
{

// Tables start with 32 records and 32 chains. The chain count must stay a power of two because
// chainOf masks with it. The upper limit is tested before the count grows by eight, so the counts
// run 32, 256, 2048, 16384 and then stay.
constexpr ULONG kFirstRecords = 32;
constexpr ULONG kFirstChains = 32;
constexpr ULONG kMostChains = 4096;
constexpr LONG kCopyProblem = 5;

// This answer selects the record layout and the matching rules in the whole pass, so adding,
// killing and finding must all get the same one while a table is in use.
bool vectorCode(const ScContext *ctx)
{
    return scIsGeometry(ctx);
}

// Register number of run position b: runs wrap inside their register.
ULONG runPosition(ULONG reg, ULONG b)
{
    // The low two bits pick the position and the rest pick the register: a run starting at 6
    // covers 6, 7, 4, 5.
    return (reg & ~3u) | ((reg + b) & 3u);
}

// runCount counts the positions after the first, so loops over a run go from 0 up to and including
// this value. The clamp to 3 stops a run from visiting one of its four positions twice.
ULONG runLength(const EuInstr *in)
{
    return in->runCount > 3 ? 3 : in->runCount;
}

// The tables and sets live in the compile's arena: a block given back
// returns to it when it was the last one taken, anything else goes with
// the arena at the end of the compile.
void *take(ScContext *ctx, ULONGLONG bytes)
{
    void *p = nullptr;
    // A request of zero bytes, or of more than 0x40000000, answers null just as a failed
    // allocation does. The bound also keeps the cast to ULONG from losing bits, which is why
    // callers compute sizes in 64 bits.
    if (bytes == 0 || bytes > 0x40000000u || scArenaAlloc(ctx->arena, static_cast<ULONG>(bytes), &p) != 0)
        return nullptr;
    return p;
}

void give(ScContext *ctx, void *p)
{
    if (p != nullptr)
        scArenaFree(ctx->arena, p);
}

// ---- The table ---------------------------------------------------------------

LONG *srcHeads(ScCopyTable *t)
{
    // One allocation holds four arrays of chainCount entries each, in this order: source heads,
    // destination heads, source tails, destination tails. The four accessors derive their offsets
    // from chainCount, so heads and chainCount must change together.
    return t->heads;
}
LONG *dstHeads(ScCopyTable *t)
{
    return t->heads + t->chainCount;
}
LONG *srcTails(ScCopyTable *t)
{
    return t->heads + 2 * t->chainCount;
}
LONG *dstTails(ScCopyTable *t)
{
    return t->heads + 3 * t->chainCount;
}
ULONG chainOf(const ScCopyTable *t, ULONG reg)
{
    // The kind is not part of the hash, and registers that differ by a multiple of chainCount
    // share a chain: with 32 chains, 3 and 35 both land in chain 3. Whoever walks a chain must
    // therefore compare register and kind.
    return reg & (t->chainCount - 1);
}
LONG &nextOf(ScCopyRecord &r, bool bySrc)
{
    return bySrc ? r.nextBySrc : r.nextByDst;
}

// Puts record i at the tail of its source chain and of its destination chain, so a chain lists
// records in the order they were linked. Both links are overwritten, so the record must not be in
// any chain of the current heads.
void linkRecord(ScCopyTable *t, LONG i)
{
    ScCopyRecord &r = t->records[i];
    r.nextBySrc = r.nextByDst = -1;
    for (int side = 0; side < 2; ++side) {
        const bool bySrc = side == 0;
        const ULONG c = chainOf(t, bySrc ? r.src : r.dst);
        LONG *heads = bySrc ? srcHeads(t) : dstHeads(t);
        LONG *tails = bySrc ? srcTails(t) : dstTails(t);
        // A tail of -1 means an empty chain, so the head is set as well; otherwise the old tail
        // gets the link.
        if (tails[c] < 0)
            heads[c] = i;
        else
            nextOf(t->records[tails[c]], bySrc) = i;
        tails[c] = i;
    }
}

// Fresh chains of the given count over the valid records, in index order.
HRESULT rechain(ScContext *ctx, ScCopyTable *t, ULONG chains)
{
    // The new heads are taken before the old ones are given back, so a failure leaves the table as
    // it was, still usable.
    LONG *heads = static_cast<LONG *>(take(ctx, 4ull * chains * sizeof(LONG)));
    if (heads == nullptr)
        return E_OUTOFMEMORY;
    // Filling with 0xFF bytes makes each LONG -1, the mark of an empty chain.
    std::memset(heads, 0xFF, 4ull * chains * sizeof(LONG));
    give(ctx, t->heads);
    t->heads = heads;
    t->chainCount = chains;
    // Killed records drop out of the chains but keep their place in the array. Indices thus stay
    // stable, which the global sets need because they use them as bit numbers.
    for (ULONG i = 0; i < t->count; ++i)
        if (t->records[i].valid)
            linkRecord(t, static_cast<LONG>(i));
    return S_OK;
}

void tableFree(ScContext *ctx, ScCopyTable *t)
{
    give(ctx, t->heads);
    give(ctx, t->records);
    // Zeroing the whole struct is what lets tableReset see that the arrays must be taken again,
    // and makes walkChain answer false at once.
    std::memset(t, 0, sizeof(*t));
}

// Empties a table; its arrays stay for the next use (a compile walks
// every block with one local table).
HRESULT tableReset(ScContext *ctx, ScCopyTable *t)
{
    if (t->records == nullptr) {
        t->records = static_cast<ScCopyRecord *>(take(ctx, kFirstRecords * sizeof(ScCopyRecord)));
        if (t->records == nullptr)
            return E_OUTOFMEMORY;
        t->capacity = kFirstRecords;
    }
    // The count goes to zero first, so that the rechain below finds no records to link and yields
    // empty chains.
    t->count = 0;
    // Chains still at their first size are just cleared. A table that grew goes back to 32 chains,
    // so that later resets need not clear thousands of heads.
    if (t->heads != nullptr && t->chainCount == kFirstChains) {
        std::memset(t->heads, 0xFF, 4ull * t->chainCount * sizeof(LONG));
        return S_OK;
    }
    const HRESULT hr = rechain(ctx, t, kFirstChains);
    // Without heads the records could not be linked, so the table is dropped whole and the next
    // reset starts from nothing.
    if (hr != S_OK)
        tableFree(ctx, t);
    return hr;
}

// Appends a valid record at the end of both of its chains; the array
// doubles when full, and the chains multiply as the table grows so that
// they stay short.
HRESULT appendRecord(ScContext *ctx, ScCopyTable *t, const ScCopyRecord &proto)
{
    // A table must have gone through tableReset before anything is appended.
    if (t->records == nullptr)
        return E_UNEXPECTED;
    // Growing moves the array, so a reference or pointer to a record does not outlive an append;
    // indices do. For the same reason a walkChain callback must not append.
    if (t->count == t->capacity) {
        const ULONG capacity = t->capacity * 2;
        auto *grown = static_cast<ScCopyRecord *>(take(ctx, 1ull * capacity * sizeof(ScCopyRecord)));
        if (grown == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(grown, t->records, t->count * sizeof(ScCopyRecord));
        give(ctx, t->records);
        t->records = grown;
        t->capacity = capacity;
    }
    // The chains grow once there are four records per chain: at 128 records 32 becomes 256, at
    // 1024 it becomes 2048. This comes before the new record is counted, so rechain links the old
    // ones and linkRecord then adds the new one exactly once.
    if (t->count >= 4 * t->chainCount && t->chainCount < kMostChains) {
        const HRESULT hr = rechain(ctx, t, t->chainCount * 8);
        if (hr != S_OK)
            return hr;
    }
    const LONG i = static_cast<LONG>(t->count++);
    t->records[i] = proto;
    // Callers build the prototype zeroed, so validity is set here, and linkRecord fills in both
    // links.
    t->records[i].valid = 1;
    linkRecord(t, i);
    return S_OK;
}

// Walks the chain of reg (by source or by destination), leaving out killed
// records on the way; f(index) answers true to stop. A record f kills
// leaves the chain at once.
template <typename F> bool walkChain(ScCopyTable *t, bool bySrc, ULONG reg, F f)
{
    if (t->heads == nullptr)
        return false;
    const ULONG c = chainOf(t, reg);
    LONG *heads = bySrc ? srcHeads(t) : dstHeads(t);
    LONG *tails = bySrc ? srcTails(t) : dstTails(t);
    LONG prev = -1;
    for (LONG i = heads[c]; i >= 0 && static_cast<ULONG>(i) < t->count;) {
        ScCopyRecord &r = t->records[i];
        const LONG next = nextOf(r, bySrc);
        bool stop = false;
        // A record may have been killed while another chain was walked, or by killAll, which only
        // clears the flag. It is then skipped without calling f and unlinked below.
        if (r.valid)
            stop = f(i);
        // Unlinking concerns just the chain being walked. The record stays linked in its other
        // chain until that one is walked too.
        if (!r.valid) {
            if (prev < 0)
                heads[c] = next;
            else
                nextOf(t->records[prev], bySrc) = next;
            // The tail must follow when the last record leaves: it becomes the previous record, or
            // -1 if none is left, which linkRecord reads as an empty chain.
            if (tails[c] == i)
                tails[c] = prev;
        } else {
            prev = i;
        }
        if (stop)
            return true;
        i = next;
    }
    return false;
}

// ---- Copies --------------------------------------------------------------------

bool isGuarded(const EuInstr *in)
{
    // One active slot, the guard or any of the conditions, is enough to make the instruction
    // conditional.
    bool active = (in->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : in->cond)
        active |= (c.flags & EU_COND_ACTIVE) != 0;
    return active;
}

bool copyKind(LONG kind)
{
    return kind == EU_KIND_GENERAL || kind == EU_KIND_PREDICATE || kind == EU_KIND_SPECIAL;
}

// A copy: a plain move between registers. A run whose source and
// destination share a register reads positions it writes, so it is none.
bool isCopyInstr(const EuInstr *in, bool vector)
{
    if (!scIsPlainMove(in) || !copyKind(in->src[0].kind) || !copyKind(in->dst.kind))
        return false;
    // In whole-register code a move that carries a run is not treated as a copy, so the vector
    // paths can ignore runs altogether.
    if (vector)
        return in->runCount == 0;
    // Take a run of two from 5 to 4: it reads 5 and 6 and writes 4 and 5, so the pair 4 from 5
    // would be stale as soon as it was recorded. The kind is not compared here, which can only
    // refuse more moves.
    if (in->runCount == 0 || (in->src[0].reg & ~3u) != (in->dst.reg & ~3u))
        return true;
    // A run onto itself is accepted, since each position copies itself; the walker can then remove
    // it as a self copy.
    return in->src[0].reg == in->dst.reg && in->src[0].kind == in->dst.kind;
}

// In per-component code equal start registers suffice, because both runs wrap the same way. In
// whole-register code each written component must also select itself: mask 3 with selectors 0, 1
// is a self copy, with 1, 0 it is a swap.
bool isSelfCopy(const EuInstr *in, bool vector)
{
    if (in->src[0].reg != in->dst.reg || in->src[0].kind != in->dst.kind)
        return false;
    if (vector)
        for (ULONG c = 0; c < 4; ++c)
            if ((in->dst.writeMask >> c & 1u) && in->src[0].swizzle[c] != c)
                return false;
    return true;
}

// A write that may land on any register: through an index, or of an
// indexable range.
bool writesAnywhere(const EuInstr *in)
{
    return (in->flags & (EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP)) != 0 || in->dst.kind == EU_KIND_INDEXED ||
           (in->flags2 & EU_F2_RELATIVE_IO) != 0;
}

// A call: the callee may write any register.
bool isCall(const EuInstr *in)
{
    return in->opcode == EU_BL || in->opcode == EU_IBL;
}

ULONG writeMaskOf(const EuInstr *in, bool vector)
{
    // Per-component registers already name a single component, so the mask is the constant 15
    // there and the kill and find functions ignore it.
    return vector ? (in->dst.writeMask & 15u) : 15u;
}

bool isTextureClass(ULONG opcode)
{
    const ULONG low = EU_OP_LOW(opcode);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034;
}

// Sources of these instructions are not replaced by a special register. componentsRead also relies
// on this list and counts all four components as read for them.
bool refusesSpecial(const EuInstr *in)
{
    return isTextureClass(in->opcode) || in->opcode == EU_ICML || in->opcode == EU_ITML ||
           in->opcode == EU_ITMS;
}

} // namespace

// ---- The table operations ----------------------------------------------------

HRESULT scBuildCopyTable(ScContext *ctx, ULONG function, ULONG block, bool global, bool seed)
{
    ScWork *w = ctx->work;
    ScCopyTable *t = global ? &w->globalCopies : &w->localCopies;
    // The table is emptied in any case. Seeding applies to the local table only; the global one is
    // filled by scBuildCopySets.
    HRESULT hr = tableReset(ctx, t);
    if (hr != S_OK || !seed || global)
        return hr;
    const ScBlock &b = w->functions[function].blocks[block];
    const ULONG *c = static_cast<const ULONG *>(b.copySets);
    ScCopyTable *g = &w->globalCopies;
    // Without sets or global records, the block starts with an empty table. That is still correct,
    // it merely finds fewer copies.
    if (c == nullptr || g->records == nullptr)
        return S_OK;
    // Each block has three sets in a row, each of scSetWords(copyCount) words: copies made, copies
    // killed, copies available. Skipping two leads to the third, whose bit i stands for global
    // record i.
    c += 2 * scSetWords(w->copyCount);
    const bool vector = vectorCode(ctx);
    for (ULONG i = 0; i < g->count && i < w->copyCount && hr == S_OK; ++i) {
        if (!scSetHas(c, i))
            continue;
        const ScCopyRecord &gr = g->records[i];
        ScCopyRecord r{};
        r.dst = gr.dst;
        r.src = gr.src;
        r.dstKind = gr.dstKind;
        r.srcKind = gr.srcKind;
        if (!vector) {
            r.mask = gr.mask;
            r.copy[0] = gr.copy[0];
            bool present = false;
            walkChain(t, false, r.dst, [&](LONG k) {
                const ScCopyRecord &x = t->records[k];
                present =
                    x.dst == r.dst && x.dstKind == r.dstKind && x.src == r.src && x.srcKind == r.srcKind;
                return present;
            });
            if (!present)
                hr = appendRecord(ctx, t, r);
            continue;
        }
        // One component: merge into a record of the same registers.
        ULONG comp = 0;
        // A global vector record stands for one component, so the lowest bit of its mask
        // identifies it.
        while (comp < 4 && (gr.mask >> comp & 1u) == 0)
            ++comp;
        if (comp == 4)
            continue;
        bool merged = false;
        walkChain(t, false, r.dst, [&](LONG k) {
            ScCopyRecord &x = t->records[k];
            if (x.dst != r.dst || x.dstKind != r.dstKind || x.src != r.src || x.srcKind != r.srcKind)
                return false;
            // Separate global records become one local record: component 0 from selector 1 and
            // component 2 from selector 3 of the same source give mask 5 with sel[0] = 1 and
            // sel[2] = 3. A component already present keeps its selector and instruction.
            if ((x.mask >> comp & 1u) == 0) {
                x.mask |= 1u << comp;
                x.sel[comp] = gr.sel[0];
                x.copy[comp] = gr.copy[0];
            }
            merged = true;
            return true;
        });
        if (!merged) {
            r.mask = 1u << comp;
            // Filling all four selectors is harmless, since the mask tells which ones count, and
            // merging sets the right one for each component added later. The instruction moves
            // from slot 0, where the global record keeps it, to the slot of its component.
            std::memset(r.sel, gr.sel[0], 4);
            r.copy[comp] = gr.copy[0];
            hr = appendRecord(ctx, t, r);
        }
    }
    return hr;
}

// Records the copy made by a move, one pair of registers per run position, and adds nothing for
// pairs the table already has. It kills nothing itself: the walker must first drop what the move
// overwrites, while the global table collects the copies of the whole shader regardless of order.
HRESULT scAddCopy(ScContext *ctx, EuInstr *in, ULONG mask, bool global)
{
    ScWork *w = ctx->work;
    ScCopyTable *t = global ? &w->globalCopies : &w->localCopies;
    const bool vector = vectorCode(ctx);
    const UCHAR *swz = in->src[0].swizzle;
    const ULONG runs = vector ? 0 : runLength(in);
    for (ULONG b = 0; b <= runs; ++b) {
        const ULONG d = vector ? in->dst.reg : runPosition(in->dst.reg, b);
        const ULONG s = vector ? in->src[0].reg : runPosition(in->src[0].reg, b);
        const LONG dk = in->dst.kind, sk = in->src[0].kind;
        ULONG want = mask & 15u;
        bool done = false;
        auto match = [&](LONG k) {
            ScCopyRecord &x = t->records[k];
            if (x.dst != d || x.dstKind != dk || x.src != s || x.srcKind != sk)
                return false;
            // A per-component pair is fully described by its registers and kinds, so one existing
            // record is enough.
            if (!vector) {
                done = true;
            } else if (!global) {
                // The walker has killed the written components before calling, so a surviving
                // record of this pair takes the new ones in: mask 3 and a copy of mask 4 become
                // mask 7.
                if ((x.mask & want) == 0)
                    for (ULONG c = 0; c < 4; ++c)
                        if (want >> c & 1u) {
                            x.mask |= 1u << c;
                            x.sel[c] = swz[c];
                            x.copy[c] = in;
                        }
                done = true;
            } else {
                // Components already numbered with the same selector are struck from the wanted
                // ones. With 7 wanted and a record for component 0, 6 remains and two records are
                // added below; the walk ends early once nothing remains.
                for (ULONG c = 0; c < 4; ++c)
                    if ((want >> c & 1u) && (x.mask >> c & 1u) && x.sel[0] == swz[c])
                        want &= ~(1u << c);
                done = want == 0;
            }
            return done;
        };
        // Every match writes d, so its destination chain holds them all, in
        // the order they were added; the source chain of a much-copied
        // register would be walked in vain.
        walkChain(t, false, d, match);
        if (done)
            continue;
        ScCopyRecord r{};
        r.dst = d;
        r.src = s;
        r.dstKind = dk;
        r.srcKind = sk;
        if (vector && global) {
            // Each component gets a record, and thus a bit number, of its own, so that the sets
            // can show one component of a copy as overwritten while the others are still
            // available.
            for (ULONG c = 0; c < 4; ++c) {
                if ((want >> c & 1u) == 0)
                    continue;
                r.mask = 1u << c;
                std::memset(r.sel, swz[c], 4);
                r.copy[0] = in;
                const HRESULT hr = appendRecord(ctx, t, r);
                if (hr != S_OK)
                    return hr;
            }
            continue;
        }
        r.mask = want;
        std::memcpy(r.sel, swz, 4);
        // Per-component records keep their instruction in slot 0; local vector records keep one
        // per component, since merged components may come from different moves.
        for (ULONG c = 0; c < 4; ++c)
            if (!vector ? c == 0 : (want >> c & 1u) != 0)
                r.copy[c] = in;
        const HRESULT hr = appendRecord(ctx, t, r);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

// Finds the records that a write of the given components of reg makes stale, whether reg is their
// destination or their source. With collect null they are killed in place; otherwise their numbers
// go into the set and the table stays untouched, as the other blocks still need its records.
void scKillCopies(ScContext *ctx, ULONG reg, ULONG mask, LONG kind, ULONG *collect, bool global)
{
    ScWork *w = ctx->work;
    ScCopyTable *t = global ? &w->globalCopies : &w->localCopies;
    const bool vector = vectorCode(ctx);
    auto affect = [&](LONG k) {
        ScCopyRecord &x = t->records[k];
        const bool dst = x.dst == reg && x.dstKind == kind;
        const bool src = x.src == reg && x.srcKind == kind;
        if (!dst && !src)
            return false;
        if (collect != nullptr) {
            // Collecting is meant for the global table, where a vector record holds one component
            // and sel repeats one selector; testing sel[0] alone therefore covers the source side.
            if (!vector || (dst && (x.mask & ~mask) == 0) || (src && (mask >> (x.sel[0] & 3u) & 1u)))
                scSetAdd(collect, static_cast<ULONG>(k));
            return false;
        }
        if (!vector) {
            x.valid = 0;
            return false;
        }
        if (dst)
            x.mask &= ~mask;
        // A component dies when the source component it selects is written. With mask 3 and
        // selectors 1, 0, a write of source component 0 removes component 1 and leaves mask 1.
        if (src)
            for (ULONG c = 0; c < 4; ++c)
                if ((x.mask >> c & 1u) && (mask >> (x.sel[c] & 3u) & 1u))
                    x.mask &= ~(1u << c);
        // A partly overwritten record lives on with its remaining components and is killed once
        // the last one goes.
        if ((x.mask & 15u) == 0)
            x.valid = 0;
        return false;
    };
    // Two walks are needed, since a record is chained once by its source and once by its
    // destination. One that names reg on both sides is met again by the second walk unless the
    // first killed it; handling it twice changes nothing.
    walkChain(t, true, reg, affect);
    walkChain(t, false, reg, affect);
}

// Looks in the local table for a copy into reg and answers its index, or -1. The first match in
// chain order wins.
LONG scFindCopy(ScContext *ctx, ULONG reg, ULONG mask, LONG kind)
{
    ScCopyTable *t = &ctx->work->localCopies;
    const bool vector = vectorCode(ctx);
    LONG found = -1;
    walkChain(t, false, reg, [&](LONG k) {
        const ScCopyRecord &x = t->records[k];
        if (x.dst != reg || x.dstKind != kind)
            return false;
        // One record must supply all the components asked for: mask 5 is served by a record of
        // mask 7 but not by one of mask 3, and components spread over two records are not joined.
        // With mask 0 only a full record will do.
        if (vector && x.mask != 15u && (mask == 0 || (x.mask & mask) != mask))
            return false;
        found = k;
        return true;
    });
    return found;
}

// Answers the number of a global copy, which is its bit in the block sets, or -1. comp and sel
// matter in whole-register code only, where each component has its own record.
LONG scFindGlobalCopy(ScContext *ctx, ULONG dst, LONG dstKind, ULONG src, LONG srcKind, ULONG comp, ULONG sel)
{
    ScCopyTable *t = &ctx->work->globalCopies;
    const bool vector = vectorCode(ctx);
    LONG found = -1;
    auto match = [&](LONG k) {
        const ScCopyRecord &x = t->records[k];
        if (x.dst != dst || x.dstKind != dstKind || x.src != src || x.srcKind != srcKind)
            return false;
        if (vector && ((x.mask >> comp & 1u) == 0 || x.sel[0] != sel))
            return false;
        found = k;
        return true;
    };
    // The destination chain holds every match, first added first.
    walkChain(t, false, dst, match);
    return found;
}

// ---- Propagation ----------------------------------------------------------------

namespace
{

bool positionRead(const EuInstr *in, ULONG j)
{
    if ((in->opcode & EU_OP_TEXTURE_UNIT) == 0)
        return true;
    // Texture instructions tell by a flag bit per position which ones they read, position 1 by bit
    // 17. Other instructions are taken to read their whole run.
    return (in->flags >> (16 + j) & 1u) != 0;
}

// Two sources of one instruction cannot read the same component of two
// different input registers: a copy of an input is not taken into such a
// read.
bool inputClash(const EuInstr *in, ULONG k, ULONG from, LONG fromKind)
{
    if (fromKind != EU_KIND_GENERAL || !scIsInputRegister(from))
        return false;
    // Source k is left out because it is about to be replaced. Taking input register 6 clashes
    // with another source reading input register 10, both being component 2, but not with one that
    // reads 6 as well.
    for (ULONG o = 0; o < 3; ++o) {
        const EuSource &s = in->src[o];
        if (o != k && euSourcePresent(in, o) && s.kind == EU_KIND_GENERAL && scIsInputRegister(s.reg) &&
            (s.reg & 3u) == (from & 3u) && s.reg != from)
            return true;
    }
    return false;
}

// Replaces source k if the copies cover all it reads. The operand is written only after the last
// check, so a refusal leaves it unchanged.
bool propagateScalar(ScContext *ctx, EuInstr *in, ULONG k)
{
    EuSource &s = in->src[k];
    const LONG first = scFindCopy(ctx, s.reg, 0, s.kind);
    if (first < 0)
        return false;
    const ScCopyRecord rec = ctx->work->localCopies.records[first];
    if (rec.srcKind == EU_KIND_SPECIAL && refusesSpecial(in))
        return false;
    // For these two opcodes the first position alone decides; the run is not checked.
    const bool memory = in->opcode == EU_ICML || in->opcode == EU_ITML;
    if (!memory)
        for (ULONG j = 1; j <= runLength(in); ++j) {
            if (!positionRead(in, j))
                continue;
            // The further positions must come from the matching positions of the same source. A
            // run of two at 4 with copies 4 from 8 and 5 from 9 becomes a run at 8; had 5 come
            // from 10, it would stay, as the operand can name only a start register.
            const LONG r = scFindCopy(ctx, runPosition(s.reg, j), 0, s.kind);
            if (r < 0)
                return false;
            const ScCopyRecord &x = ctx->work->localCopies.records[r];
            if (x.src != runPosition(rec.src, j) || x.srcKind != rec.srcKind)
                return false;
        }
    if (inputClash(in, k, rec.src, rec.srcKind))
        return false;
    s.reg = rec.src;
    s.kind = rec.srcKind;
    return true;
}

// Gives the operand positions that are read, before the swizzle is applied. Dot products read a
// fixed number whatever they write; other instructions read those they write.
ULONG componentsRead(const EuInstr *in)
{
    if (in->opcode == EU_DP4 || refusesSpecial(in))
        return 15u;
    if (in->opcode == EU_DP3)
        return 7u;
    if (in->opcode == EU_DP2)
        return 3u;
    return in->dst.writeMask & 15u;
}

bool propagateVector(ScContext *ctx, EuInstr *in, ULONG k, bool *found)
{
    EuSource &s = in->src[k];
    const ULONG read = componentsRead(in);
    ULONG need = 0;
    // Turns positions into register components: positions 0 and 1 both selecting 2 need just
    // component 2, so need is 4 and a copy of that component alone suffices.
    for (ULONG c = 0; c < 4; ++c)
        if (read >> c & 1u)
            need |= 1u << (s.swizzle[c] & 3u);
    const LONG r = scFindCopy(ctx, s.reg, need, s.kind);
    if (r < 0)
        return false;
    *found = true;
    const ScCopyRecord rec = ctx->work->localCopies.records[r];
    if (rec.srcKind == EU_KIND_SPECIAL && refusesSpecial(in))
        return false;
    if (inputClash(in, k, rec.src, rec.srcKind))
        return false;
    UCHAR old[4];
    std::memcpy(old, s.swizzle, 4);
    // The two selections are chained: an operand selecting 2, where the record took its component
    // 2 from source component 3, now selects 3. Positions that are not read are rewritten too,
    // with no effect on the result.
    for (ULONG c = 0; c < 4; ++c)
        s.swizzle[c] = rec.sel[s.swizzle[c] & 3u];
    // The slot is requested with the new swizzle already in the operand. If the answer is -1, the
    // old swizzle is put back and the operand keeps its register, so register, swizzle and slot
    // always change together.
    const LONG slot = scGetSwizzleSlot(ctx, in, k, 0);
    if (slot == -1) {
        std::memcpy(s.swizzle, old, 4);
        return false;
    }
    s.swizzleSlot = slot;
    s.reg = rec.src;
    s.kind = rec.srcKind;
    return true;
}

} // namespace

// Rewrites the operands of one instruction from the local table, which must describe the point
// just before it. It answers whether anything changed and does not alter the table.
bool scPropagateCopies(ScContext *ctx, EuInstr *in)
{
    // Operands that address a range through an index name its base, not
    // the register read.
    if (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL))
        return false;
    const bool vector = vectorCode(ctx);
    bool changed = false;
    // The sources are taken in turn, so the input clash test for a later one already sees the
    // registers put into the earlier ones.
    for (ULONG k = 0; k < 3; ++k) {
        const EuSource &s = in->src[k];
        if (!euSourcePresent(in, k) || !copyKind(s.kind))
            continue;
        if (vector) {
            bool found = false;
            changed |= propagateVector(ctx, in, k, &found);
        } else {
            changed |= propagateScalar(ctx, in, k);
        }
    }
    // The guard reads its predicate register.
    if ((in->guard.flags & EU_COND_ACTIVE) && (in->guard.flags & EU_COND_HW_NUMBER) == 0) {
        // A guard that holds a hardware number is left alone, since its field is not a register to
        // look up. The mask of 15 asks for a record covering all components in whole-register
        // code.
        const LONG r = scFindCopy(ctx, in->guard.reg, 15u, EU_KIND_PREDICATE);
        if (r >= 0) {
            const ScCopyRecord &rec = ctx->work->localCopies.records[r];
            if (rec.srcKind == EU_KIND_PREDICATE && (!vector || rec.sel[0] == 0)) {
                // A second condition on the same predicate is changed along with the guard, so
                // that both go on naming one register. This comparison must come before the guard
                // is overwritten.
                if ((in->cond[1].flags & EU_COND_ACTIVE) && in->cond[1].reg == in->guard.reg)
                    in->cond[1].reg = rec.src;
                in->guard.reg = rec.src;
                changed = true;
            }
        }
    }
    // ITMS reads the register its destination field names.
    if (in->opcode == EU_ITMS && copyKind(in->dst.kind)) {
        const LONG r = scFindCopy(ctx, in->dst.reg, writeMaskOf(in, vector), in->dst.kind);
        if (r >= 0) {
            const ScCopyRecord &rec = ctx->work->localCopies.records[r];
            if (rec.srcKind == EU_KIND_SPECIAL)
                return changed;
            // The destination field is used here without selectors, so in whole-register code only
            // a record that keeps each component in its place can be taken.
            if (!vector || (rec.sel[0] == 0 && rec.sel[1] == 1 && rec.sel[2] == 2 && rec.sel[3] == 3)) {
                in->dst.reg = rec.src;
                in->dst.kind = rec.srcKind;
                changed = true;
            }
        }
    }
    return changed;
}

// ---- The walker ---------------------------------------------------------------------

namespace
{

// Forgets the local copies a write of the instruction makes stale.
void killWritten(ScContext *ctx, const EuInstr *in, bool vector, bool global, ULONG *collect)
{
    const ULONG mask = writeMaskOf(in, vector);
    const ULONG runs = vector ? 0 : runLength(in);
    // Each position of a run is a register of its own and is killed separately; whole-register
    // code makes a single call with the write mask.
    for (ULONG b = 0; b <= runs; ++b)
        scKillCopies(ctx, vector ? in->dst.reg : runPosition(in->dst.reg, b), mask, in->dst.kind, collect,
                     global);
}

// Every record of a table killed (collect: every bit set).
void killAll(ScContext *ctx, bool global, ULONG *collect)
{
    ScCopyTable *t = global ? &ctx->work->globalCopies : &ctx->work->localCopies;
    // Only the valid flags are cleared here; walkChain unlinks the records when it next meets
    // them.
    for (ULONG i = 0; i < t->count; ++i) {
        if (collect != nullptr)
            scSetAdd(collect, i);
        else
            t->records[i].valid = 0;
    }
}

} // namespace

// Walks a block from first to last instruction, keeping the local table in step. For each
// instruction the order is fixed: replace its reads, drop what it overwrites, then record it if it
// is a copy. On success the table holds the copies available at the end of the block.
HRESULT scCopyPropBlock(ScContext *ctx, ULONG function, ULONG block, bool seed, bool *changed)
{
    if (changed != nullptr)
        *changed = false;
    HRESULT hr = scBuildCopyTable(ctx, function, block, false, seed);
    if (hr != S_OK)
        return hr;
    const bool vector = vectorCode(ctx);
    ScBlock *b = &ctx->work->functions[function].blocks[block];
    EuInstr *in = b->firstEu;
    while (in != nullptr) {
        // Both are read before the instruction may be removed, since afterwards its links and the
        // block's last instruction may have changed.
        const bool last = in == b->lastEu;
        EuInstr *next = in->next;
        const bool copy = isCopyInstr(in, vector);
        // A branch target that is its block's only instruction stays: removing
        // it would move the branch into the next block behind the graph's back.
        const bool soleTarget = in->refCount != 0 && b->firstEu == in && b->lastEu == in;
        if (copy && isSelfCopy(in, vector) && !soleTarget) {
            scRemoveEuInstr(static_cast<LONG>(function), in, ctx, b);
            if (changed != nullptr)
                *changed = true;
            if (last || b->firstEu == nullptr)
                break;
            in = next;
            continue;
        }
        // The call stands first in the condition so that it runs even when the caller passes no
        // changed flag. Replacing before recording also shortens chains of copies: after 5 from 4,
        // the move 6 from 5 becomes 6 from 4 and is recorded that way.
        if (scPropagateCopies(ctx, in) && changed != nullptr)
            *changed = true;
        if (isCall(in) || ((in->opcode & EU_OP_WRITES_DEST) && writesAnywhere(in)))
            killAll(ctx, false, nullptr);
        else if (in->opcode & EU_OP_WRITES_DEST)
            killWritten(ctx, in, vector, false, nullptr);
        // Recording has to follow the kill, which would otherwise drop the new record at once
        // because it names the register just written.
        if (copy) {
            hr = scAddCopy(ctx, in, writeMaskOf(in, vector), false);
            if (hr != S_OK)
                return hr;
        }
        if (last)
            break;
        in = next;
    }
    return S_OK;
}

// ---- The global pass --------------------------------------------------------------

namespace
{

// Visits the blocks of each function from the given index up to the first one not marked valid,
// removed ones included, so callers test for those. Starting at 2 leaves out the pseudo-blocks 0
// and 1.
template <typename F> void forEachBlock(ScContext *ctx, ULONG from, F f)
{
    ScWork *w = ctx->work;
    for (ULONG fi = 0; fi < ctx->functionCount && fi < w->functionCapacity; ++fi) {
        ScFunction &fn = w->functions[fi];
        for (ULONG b = from;
             fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID); ++b)
            f(fi, b, fn.blocks[b]);
    }
}

// With one function and one real block nothing can flow in from elsewhere, so the caller can do
// without the sets and the solver.
bool singleBlock(ScContext *ctx)
{
    if (ctx->functionCount != 1)
        return false;
    ULONG real = 0;
    forEachBlock(ctx, 2, [&](ULONG, ULONG, ScBlock &b) { real += (b.flags & SC_BLOCK_REMOVED) == 0; });
    return real == 1;
}

// The blocks' copy sets live in one block of the arena, that of the first
// block with sets.
void freeCopySets(ScContext *ctx)
{
    void *storage = nullptr;
    // The first pointer met is the start of the allocation, because scBuildCopySets hands out the
    // parts in this same visiting order. The others point into it and are only cleared.
    forEachBlock(ctx, 0, [&](ULONG, ULONG, ScBlock &b) {
        if (storage == nullptr)
            storage = b.copySets;
        b.copySets = nullptr;
    });
    give(ctx, storage);
}

} // namespace

// Works in two passes: the first numbers each copy of the shader, which fixes the size of the
// sets, and the second fills the made and killed sets of each block. The global table must not
// grow after the first pass, as its indices are the bit numbers.
HRESULT scBuildCopySets(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const bool vector = vectorCode(ctx);
    w->copyCount = 0;
    HRESULT hr = scBuildCopyTable(ctx, 0, 0, true, false);
    forEachBlock(ctx, 0, [&](ULONG, ULONG, ScBlock &b) {
        if ((b.flags & SC_BLOCK_REMOVED) != 0)
            return;
        // The walk ends at the block's last instruction, whose next link may lead on into another
        // block.
        for (EuInstr *in = b.firstEu; hr == S_OK && in != nullptr; in = in == b.lastEu ? nullptr : in->next)
            if (isCopyInstr(in, vector))
                hr = scAddCopy(ctx, in, writeMaskOf(in, vector), true);
    });
    if (hr != S_OK)
        return hr;
    w->copyCount = w->globalCopies.count;
    const ULONG n = scSetWords(w->copyCount);
    // With no copies there is nothing to allocate; the blocks get no sets and are later walked
    // with empty tables.
    if (n == 0)
        return S_OK;
    // Every valid block has its sets (the pseudo-blocks pass copies on).
    ULONG blocks = 0;
    forEachBlock(ctx, 0, [&](ULONG, ULONG, ScBlock &) { ++blocks; });
    // Three sets of n words for each block: with n = 2 and 10 blocks that is 3 * 2 * 4 * 10 = 240
    // bytes. The sum is made in 64 bits so that take can refuse it when too large.
    const ULONGLONG bytes = 3ull * n * sizeof(ULONG) * blocks;
    ULONG *sets = static_cast<ULONG *>(take(ctx, bytes));
    if (sets == nullptr)
        return E_OUTOFMEMORY;
    std::memset(sets, 0, static_cast<size_t>(bytes));
    ULONG next = 0;
    forEachBlock(ctx, 0, [&](ULONG, ULONG, ScBlock &b) { b.copySets = sets + 3ull * n * next++; });
    forEachBlock(ctx, 0, [&](ULONG, ULONG, ScBlock &b) {
        // The first set holds copies made in the block, the second those overwritten. A write
        // after a copy adds it to the second without removing it from the first, so a bit in both
        // means made and then lost: the killed set has the last word.
        ULONG *a = static_cast<ULONG *>(b.copySets);
        ULONG *kill = a + n;
        if ((b.flags & SC_BLOCK_REMOVED) != 0)
            return;
        for (EuInstr *in = b.firstEu; in != nullptr; in = in == b.lastEu ? nullptr : in->next) {
            if (isCall(in) || ((in->opcode & EU_OP_WRITES_DEST) && writesAnywhere(in))) {
                // The callee, or a write through an index, may write any register.
                killAll(ctx, true, kill);
            } else if (in->opcode & EU_OP_WRITES_DEST) {
                if (vector)
                    for (ULONG c = 0; c < 4; ++c) {
                        if (in->dst.writeMask >> c & 1u)
                            scKillCopies(ctx, in->dst.reg, 1u << c, in->dst.kind, kill, true);
                    }
                else
                    killWritten(ctx, in, false, true, kill);
            }
            if (!isCopyInstr(in, vector))
                continue;
            const EuSource &s = in->src[0];
            if (vector) {
                for (ULONG c = 0; c < 4; ++c) {
                    if ((in->dst.writeMask >> c & 1u) == 0)
                        continue;
                    const LONG g =
                        scFindGlobalCopy(ctx, in->dst.reg, in->dst.kind, s.reg, s.kind, c, s.swizzle[c]);
                    if (g >= 0) {
                        scSetAdd(a, static_cast<ULONG>(g));
                        // The move's own write has just put this copy among the killed ones, so
                        // the bit is taken out again. The kill must therefore come before this
                        // step for each instruction.
                        scSetRemove(kill, static_cast<ULONG>(g));
                    }
                }
                continue;
            }
            for (ULONG p = 0; p <= runLength(in); ++p) {
                const LONG g = scFindGlobalCopy(ctx, runPosition(in->dst.reg, p), in->dst.kind,
                                                runPosition(s.reg, p), s.kind, 0, 0);
                if (g >= 0) {
                    scSetAdd(a, static_cast<ULONG>(g));
                    scSetRemove(kill, static_cast<ULONG>(g));
                }
            }
        }
    });
    return S_OK;
}

// Runs the pass over the shader and reports whether anything changed. Sets, solver and walks
// depend on each other in that order; on an error the remaining steps are skipped, but the
// clean-up at the end still runs.
HRESULT scGlobalCopyProp(ScContext *ctx, bool *changed)
{
    if (changed != nullptr)
        *changed = false;
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr || ctx->functionCount == 0)
        return S_OK;
    // With this option the local table outlives a successful pass, and scFreeCopyTable releases it
    // later. With a single block it simply holds what the walk left at the block's end.
    const bool keepLocal = (ctx->options->optL & SC_OPT_L_COALESCE_OUTPUTS) != 0;
    const bool single = singleBlock(ctx);
    HRESULT hr = S_OK;
    if (single) {
        bool c = false;
        forEachBlock(ctx, 2, [&](ULONG fi, ULONG b, ScBlock &blk) {
            if (hr == S_OK && (blk.flags & SC_BLOCK_REMOVED) == 0)
                hr = scCopyPropBlock(ctx, fi, b, false, &c);
        });
        if (changed != nullptr)
            *changed = c;
    } else {
        hr = scBuildCopySets(ctx);
        if (hr == S_OK)
            hr = scDfSolve(ctx, kCopyProblem);
        forEachBlock(ctx, 2, [&](ULONG fi, ULONG b, ScBlock &blk) {
            if (hr != S_OK || (blk.flags & SC_BLOCK_REMOVED) != 0)
                return;
            bool c = false;
            hr = scCopyPropBlock(ctx, fi, b, true, &c);
            // The walker resets the flag it is given for each block, so the results are gathered
            // from a separate variable.
            if (changed != nullptr)
                *changed |= c;
        });
        // The copies available at the main function's exit, for the
        // output-move coalescing.
        if (hr == S_OK && keepLocal)
            hr = scBuildCopyTable(ctx, 0, 1, false, true);
    }
    if (hr != S_OK || !keepLocal)
        tableFree(ctx, &w->localCopies);
    freeCopySets(ctx);
    scFreePerFunctionSets(ctx);
    tableFree(ctx, &w->globalCopies);
    w->copyCount = 0;
    return hr;
}

HRESULT scGlobalCopyProp(ScContext *ctx)
{
    return scGlobalCopyProp(ctx, nullptr);
}

// Chains are chosen by register number, so they must be rebuilt once registers in the kept records
// have been changed in place. Killed records are left out of the new chains, and a freed table
// needs nothing.
HRESULT scRechainCopyTable(ScContext *ctx)
{
    ScCopyTable *t = &ctx->work->localCopies;
    return t->records != nullptr ? rechain(ctx, t, t->chainCount) : S_OK;
}

void scFreeCopyTable(ScContext *ctx)
{
    tableFree(ctx, &ctx->work->localCopies);
}

// A move under a predicate or a condition keeps the old value in some lanes,
// so it is no plain move; neither is one with a source modifier, a shift,
// a saturation or an indexed operand.
bool scIsPlainMove(const EuInstr *in)
{
    if (in->opcode != EU_MOV && in->opcode != EU_FMOV)
        return false;
    const ULONG rm = in->dst.resultModifier;
    return !isGuarded(in) && in->src[0].modifier == 0 && in->dst.shift == 0 &&
           (rm == 0 || rm == 2 || rm == 16) && (in->flags & EU_F_INDEXED) == 0;
}

// True if each indexed source, when there is any, is the first source of a float instruction
// flagged for general indexed reading, without an indexed destination, and has either relative
// addressing or a base register. One source that fails decides for the whole instruction.
bool scIndexingFollowed(const ScContext *ctx, const EuInstr *in)
{
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(in, k) || in->src[k].kind != EU_KIND_INDEXED)
            continue;
        const ULONG f = in->flags;
        if (k != 0 || (in->opcode & EU_OP_FLOAT) == 0 || (f & EU_F_INDEXED) == 0 ||
            (f & EU_F_INDEXED_GENERAL) == 0 || (f & EU_F_INDEXED_DEST) != 0)
            return false;
        if ((in->flags2 & EU_F2_RELATIVE_IO) == 0 && scRelativeBaseRegister(in, ctx, 0) == 0)
            return false;
    }
    return true;
}

bool scAnyIndexingUnfollowed(ScContext *ctx)
{
    // Follows each function's own instruction list rather than its blocks, and stops at the first
    // instruction that fails the test.
    for (ULONG fi = 0; fi < ctx->functionCount && fi < ctx->work->functionCapacity; ++fi)
        for (const EuInstr *in = ctx->work->functions[fi].firstEu; in != nullptr; in = in->next)
            if (!scIndexingFollowed(ctx, in))
                return true;
    return false;
}
