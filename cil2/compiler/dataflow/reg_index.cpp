// The definitions of the current class by register (see reg_index.h).
#include "compiler/dataflow/reg_index.h"

#include "compiler/core/memory.h"

#include <string.h>

// Groups the current set's definitions by register, so that a block walk can add, remove and look
// up one register's definitions without scanning them all. ScDfIndexScope builds the index in one
// allocation, hangs it on the set and takes it down again; scDfIndex finds it there for the other
// functions. Per-block state is stamped with the epoch instead of being cleared, so a walk starts
// a block with scDfIndexNewEpoch or scDfIndexListSet, and older stamps stop counting. The reader
// arrays belong to the caller of scDfIndexReaders, while the table behind scDfWebFirstInBlock is
// built on first need and goes with the scope.
ScDfRegIndex *scDfIndex(ScContext *ctx)
{
    // Only the scope below puts an index in place, always this record.
    return static_cast<ScDfRegIndex *>(scDefIndexOf(scCurrentSet(ctx)));
}

LONG scDfIndexId(const ScDfRegIndex *x, ULONG reg)
{
    return scDefIndexId(x, reg);
}

// Bumping one counter makes all stamps stale at once, so a new block costs constant time except
// when the counter wraps.
void scDfIndexNewEpoch(ScDfRegIndex *x)
{
    if (x == nullptr)
        return;
    x->genUsed = 0;
    if (++x->epoch != 0)
        return;
    // The counter wrapped: no stamp may look current.
    memset(x->stamp, 0, x->ids * sizeof(ULONG));
    memset(x->listed, 0, x->ids * sizeof(ULONG));
    memset(x->inStamp, 0, x->defCount * sizeof(ULONG));
    // The cover arrays exist only in a whole-register index, and classAt stands for all of them.
    if (x->classAt != nullptr) {
        memset(x->coverStamp, 0, x->ids * sizeof(ULONG));
        memset(x->revStamp, 0, x->defCount * sizeof(ULONG));
        memset(x->listStamp, 0, x->defCount * sizeof(ULONG));
    }
    // Zero is kept to mean "not stamped" (scDfIndexDrop writes it), so counting resumes at 1.
    x->epoch = 1;
}

namespace
{
// The walk state of id for this block.
void coverState(ScDfRegIndex *x, LONG id)
{
    // The reset happens on the first touch in a block; later calls in the same epoch must keep
    // what has been gathered.
    if (x->coverStamp[id] == x->epoch)
        return;
    x->coverStamp[id] = x->epoch;
    x->cover[id] = 0;
    x->deadMasks[id] = 0;
    x->revHead[id] = -1;
}
} // namespace

// Definitions made live again are tracked one by one through their own liveMask, because the
// writes before their revival must not count against them. The rest share the register's cover
// mask and leave in groups of equal write mask.
void scDfIndexCover(ScDfRegIndex *x, ScDef *defs, LONG id, ULONG mask, const EuInstr *writer, ULONG *set,
                    ULONG *kill)
{
    coverState(x, id);
    // Those made live again lose the components written, and leave once none
    // is left; those that left are unlisted.
    for (LONG *link = &x->revHead[id]; *link >= 0;) {
        // link points at the slot that holds d, so unlinking the head and unlinking a later entry
        // are the same store.
        const LONG d = *link;
        ScDef &o = defs[d];
        // The writer's own definitions keep their components: an instruction does not overwrite
        // what it is just defining.
        if (x->revStamp[d] == x->epoch && o.instr != writer) {
            o.liveMask &= ~mask;
            if (!(o.liveMask & 15)) {
                scSetRemove(set, static_cast<ULONG>(d));
                if (kill != nullptr)
                    scSetAdd(kill, static_cast<ULONG>(d));
                // Clearing the stamp makes the next test unlink the entry. The same test clears
                // out entries that scDfIndexDrop only unstamped.
                x->revStamp[d] = 0;
            }
        }
        if (x->revStamp[d] != x->epoch) {
            // Without this reset a later scDfIndexRevive would take the definition for listed and
            // not link it again.
            x->listStamp[d] = 0;
            *link = x->revNext[d];
        } else {
            link = &x->revNext[d];
        }
    }
    // The others count the writes since the block's start: each write mask
    // the covered components now hold whole leaves, word by word.
    const ULONG covered = x->cover[id] | (mask & 15);
    x->cover[id] = covered;
    ULONG gone = 0;
    // A mask group leaves once it is a subset of the covered components. With 3 covered, masks 0,
    // 1, 2 and 3 go; a later write of 4 makes the cover 7, and only 4, 5, 6 and 7 are new, as
    // deadMasks already holds the others.
    for (ULONG m = 0; m < 16; ++m)
        if (!((x->deadMasks[id] >> m) & 1) && (m & ~covered) == 0) {
            gone |= 1u << m;
            const ULONG at = static_cast<ULONG>(id) * 16 + m;
            for (ULONG i = x->classAt[at]; i < x->classAt[at + 1]; ++i) {
                set[x->classWord[i]] &= ~x->classBits[i];
                if (kill != nullptr)
                    kill[x->classWord[i]] |= x->classBits[i];
            }
        }
    // No class words were cleared, so no definition made live again needs restoring.
    if (gone == 0)
        return;
    // Recording the groups limits each to one removal per register and block, however many writes
    // follow.
    x->deadMasks[id] |= gone;
    // Those made live again keep their place.
    for (LONG d = x->revHead[id]; d >= 0; d = x->revNext[d])
        if (x->revStamp[d] == x->epoch && ((gone >> (defs[d].writeMask & 15)) & 1))
            scSetAdd(set, static_cast<ULONG>(d));
}

// The liveMask goes back to the full writeMask, so earlier writes of the block no longer count
// against this definition. It does nothing on an index without the cover arrays or for a number
// out of range.
void scDfIndexRevive(ScDfRegIndex *x, ScDef *defs, LONG def)
{
    if (x == nullptr || x->classAt == nullptr || def < 0 || static_cast<ULONG>(def) >= x->defCount)
        return;
    const LONG id = x->defId[def];
    coverState(x, id);
    defs[def].liveMask = defs[def].writeMask;
    x->revStamp[def] = x->epoch;
    // A definition dropped earlier may still be in the list, and then the new stamp alone revives
    // it. Linking it twice could make revNext point back at itself, and the walk in scDfIndexCover
    // would not end.
    if (x->listStamp[def] == x->epoch)
        return;
    x->listStamp[def] = x->epoch;
    x->revNext[def] = x->revHead[id];
    x->revHead[id] = def;
}

// Only the stamp goes; the list entry stays until the next scDfIndexCover of the register passes
// over it.
void scDfIndexDrop(ScDfRegIndex *x, LONG def)
{
    if (x != nullptr && x->classAt != nullptr && def >= 0 && static_cast<ULONG>(def) < x->defCount)
        x->revStamp[def] = 0;
}

void scDfIndexListSet(ScDfRegIndex *x, const ULONG *set, ULONG words)
{
    if (x == nullptr)
        return;
    // The new epoch empties the lists of all registers before the set is read.
    scDfIndexNewEpoch(x);
    x->listing = 1;
    // Bits in ascending order: each list is in index order.
    for (ULONG w = 0; w < words; ++w)
        for (ULONG bits = set[w]; bits != 0; bits &= bits - 1) {
            // Word 2 with bit 5 set gives definition 2 * 32 + 5 = 69; bits &= bits - 1 then clears
            // that lowest bit.
            const ULONG d = w * 32 + static_cast<ULONG>(__builtin_ctz(bits));
            // Bits come in ascending order, so all that follow are past the last definition too.
            if (d >= x->defCount)
                return;
            const LONG id = x->defId[d];
            x->inNext[d] = -1;
            x->inStamp[d] = x->epoch;
            if (x->listed[id] != x->epoch) {
                x->listed[id] = x->epoch;
                x->inHead[id] = static_cast<LONG>(d);
            } else {
                x->inNext[x->inTail[id]] = static_cast<LONG>(d);
            }
            x->inTail[id] = static_cast<LONG>(d);
        }
}

// Keeps the list sorted when a definition enters in mid-block. Unlike scDfIndexListSet it needs a
// non-null x, and it does nothing until a set has been listed.
void scDfIndexListAdd(ScDfRegIndex *x, LONG def)
{
    if (!x->listing || def < 0 || static_cast<ULONG>(def) >= x->defCount || x->inStamp[def] == x->epoch)
        return;
    const LONG id = x->defId[def];
    x->inStamp[def] = x->epoch;
    if (x->listed[id] != x->epoch) {
        x->listed[id] = x->epoch;
        x->inHead[id] = x->inTail[id] = def;
        x->inNext[def] = -1;
        return;
    }
    // Past the tail in the common case; else after the last smaller entry.
    if (x->inTail[id] < def) {
        x->inNext[x->inTail[id]] = def;
        x->inNext[def] = -1;
        x->inTail[id] = def;
        return;
    }
    // The tail is larger than def here, so the scan stops before the end and inTail stays right.
    // Adding 5 to the list 3, 9 stops at the link after 3 and gives 3, 5, 9.
    LONG *link = &x->inHead[id];
    while (*link >= 0 && *link < def)
        link = &x->inNext[*link];
    x->inNext[def] = *link;
    *link = def;
}

ScDfIndexScope::ScDfIndexScope(ScContext *ctx) : ctx_(ctx)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr) {
        hr_ = E_UNEXPECTED;
        return;
    }
    // An index already in place is used as it is. mem_ stays null, so this scope's destructor
    // leaves it alone, and result() is S_OK.
    if (s->regIndex != nullptr)
        return;
    const ULONG n = s->defCount;
    ULONG table = 16;
    // A power of two lets a mask replace the modulo, and at least half the slots stay free: 20
    // definitions need 42, so the table gets 64 and the mask is 63.
    while (table < 2ull * n + 2)
        table *= 2;
    // The index record, two hash tables and sixteen arrays over the
    // definitions (one entry more for the id starts); whole registers add
    // the write-mask starts (sixteen per id) and nine more.
    const bool whole = scIsGeometry(ctx);
    // The factors must match the take calls below, or the arrays run past the allocation. Three
    // definitions without whole registers give 2 * 16 + 16 * 4 = 96 words.
    const ULONGLONG words = 2ull * table + (whole ? 41ull : 16ull) * (static_cast<ULONGLONG>(n) + 1);
    const ULONGLONG bytes = sizeof(ScDfRegIndex) + words * sizeof(ULONG);
    if (bytes > 0x7FFFFFF0ull || scAlloc(&mem_, static_cast<ULONG>(bytes), ctx) != S_OK) {
        // The destructor reads mem_ as a record, so it must be null after a failure.
        mem_ = nullptr;
        hr_ = E_OUTOFMEMORY;
        return;
    }
    ScDfRegIndex *x = static_cast<ScDfRegIndex *>(mem_);
    ULONG *p = reinterpret_cast<ULONG *>(x + 1);
    auto take = [&](ULONGLONG count) {
        ULONG *r = p;
        p += count;
        return r;
    };
    *x = ScDfRegIndex{};
    x->defCount = n;
    x->mask = table - 1;
    x->regHeads = reinterpret_cast<LONG *>(take(table));
    x->ownHeads = reinterpret_cast<LONG *>(take(table));
    x->idNext = reinterpret_cast<LONG *>(take(n + 1));
    x->idReg = take(n + 1);
    x->start = take(n + 1);
    x->list = reinterpret_cast<LONG *>(take(n + 1));
    x->defId = reinterpret_cast<LONG *>(take(n + 1));
    x->ownNext = reinterpret_cast<LONG *>(take(n + 1));
    x->stamp = take(n + 1);
    x->only = reinterpret_cast<LONG *>(take(n + 1));
    x->listed = take(n + 1);
    x->inHead = reinterpret_cast<LONG *>(take(n + 1));
    x->inTail = reinterpret_cast<LONG *>(take(n + 1));
    x->maskAt = take(n + 1);
    x->maskWord = take(n + 1);
    x->maskBits = take(n + 1);
    x->inNext = reinterpret_cast<LONG *>(take(n + 1));
    x->inStamp = take(n + 1);
    // Bytes of 0xFF make each LONG -1, the end of a chain.
    memset(x->regHeads, 0xFF, table * sizeof(LONG));
    memset(x->ownHeads, 0xFF, table * sizeof(LONG));
    // Stamps of 0 differ from the first epoch, 1, so the unset arrays beside them are not read as
    // current.
    memset(x->stamp, 0, (n + 1) * sizeof(ULONG));
    memset(x->listed, 0, (n + 1) * sizeof(ULONG));
    memset(x->inStamp, 0, (n + 1) * sizeof(ULONG));
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    // Ids in order of first definition; counts, then starts, then the lists.
    for (ULONG d = 0; d < n; ++d) {
        // The lookup works while the table is still filling, because each new id is linked in
        // before the next definition is looked up.
        LONG id = scDfIndexId(x, defs[d].reg);
        if (id < 0) {
            id = static_cast<LONG>(x->ids++);
            x->idReg[id] = defs[d].reg;
            x->start[id] = 0;
            LONG &head = x->regHeads[scDefRegHash(defs[d].reg) & x->mask];
            x->idNext[id] = head;
            head = id;
        }
        x->defId[d] = id;
        ++x->start[id];
    }
    // Counts become start positions: 2, 1 and 3 turn into 0, 2 and 3, with 6 as the end entry that
    // closes the last list.
    ULONG at = 0;
    for (ULONG id = 0; id < x->ids; ++id) {
        const ULONG count = x->start[id];
        x->start[id] = at;
        at += count;
    }
    x->start[x->ids] = at;
    for (ULONG id = 0; id < x->ids; ++id)
        x->inHead[id] = static_cast<LONG>(x->start[id]); // fill cursors for the lists
    for (ULONG d = 0; d < n; ++d)
        x->list[x->inHead[x->defId[d]]++] = static_cast<LONG>(d);
    // The lists in index order give each register's words in order.
    ULONG pairs = 0;
    for (ULONG id = 0; id < x->ids; ++id) {
        x->maskAt[id] = pairs;
        for (ULONG i = x->start[id]; i < x->start[id + 1]; ++i) {
            const ULONG d = static_cast<ULONG>(x->list[i]);
            // A new pair opens at a register's first definition or when the word changes.
            // Definitions 3, 7 and 40 give word 0 with bits 0x88 and word 1 with 0x100.
            if (pairs == x->maskAt[id] || x->maskWord[pairs - 1] != d >> 5) {
                x->maskWord[pairs] = d >> 5;
                x->maskBits[pairs++] = 0;
            }
            x->maskBits[pairs - 1] |= 1u << (d & 31);
        }
    }
    x->maskAt[x->ids] = pairs;
    if (whole) {
        x->classAt = take(16ull * (n + 1));
        x->classWord = take(n + 1);
        x->classBits = take(n + 1);
        x->coverStamp = take(n + 1);
        x->cover = take(n + 1);
        x->deadMasks = take(n + 1);
        x->revHead = reinterpret_cast<LONG *>(take(n + 1));
        x->revNext = reinterpret_cast<LONG *>(take(n + 1));
        x->revStamp = take(n + 1);
        x->listStamp = take(n + 1);
        memset(x->coverStamp, 0, (n + 1) * sizeof(ULONG));
        memset(x->revStamp, 0, (n + 1) * sizeof(ULONG));
        memset(x->listStamp, 0, (n + 1) * sizeof(ULONG));
        // Each register's definitions by write mask, each group in index
        // order: its words in order.
        ULONG entries = 0;
        for (ULONG id = 0; id < x->ids; ++id)
            for (ULONG m = 0; m < 16; ++m) {
                x->classAt[id * 16 + m] = entries;
                for (ULONG i = x->start[id]; i < x->start[id + 1]; ++i) {
                    const ULONG d = static_cast<ULONG>(x->list[i]);
                    if ((defs[d].writeMask & 15) != m)
                        continue;
                    if (entries == x->classAt[id * 16 + m] || x->classWord[entries - 1] != d >> 5) {
                        x->classWord[entries] = d >> 5;
                        x->classBits[entries++] = 0;
                    }
                    x->classBits[entries - 1] |= 1u << (d & 31);
                }
            }
        // The end entry lets the last group be read as classAt[at] .. classAt[at + 1] like the
        // others.
        x->classAt[x->ids * 16] = entries;
    }
    // Going downwards and pushing at the head leaves each chain in ascending order, which
    // scDfEachOwnDef promises.
    for (ULONG d = n; d-- > 0;) {
        LONG &head = x->ownHeads[scDefOwnHash(defs[d].reg, defs[d].instr) & x->mask];
        x->ownNext[d] = head;
        head = static_cast<LONG>(d);
    }
    x->epoch = 1;
    // The index goes into the set last, so scDfIndex cannot return a half-built one.
    s->regIndex = x;
    set_ = s;
}

ScDfIndexScope::~ScDfIndexScope()
{
    if (mem_ == nullptr)
        return;
    if (set_ != nullptr && set_->regIndex == mem_)
        set_->regIndex = nullptr;
    // firstMem is a field of the record in mem_, so it has to be freed first.
    scFree(&static_cast<ScDfRegIndex *>(mem_)->firstMem, ctx_->options);
    scFree(&mem_, ctx_->options);
}

// The index keeps plain pointers into *mem, which the caller owns, so scDfIndexDropReaders has to
// run before anyone could use them after the free.
HRESULT scDfIndexReaders(ScContext *ctx, void **mem)
{
    ScDfRegIndex *x = scDfIndex(ctx);
    ScDefUseSet *s = scCurrentSet(ctx);
    if (x == nullptr)
        return E_UNEXPECTED;
    const ULONG n = s->useCount;
    ULONG table = 16;
    while (table < 2ull * n + 2)
        table *= 2;
    const ULONGLONG words = table + 5ull * (static_cast<ULONGLONG>(n) + 1) + x->ids + 1;
    if (words * sizeof(ULONG) > 0x7FFFFFF0ull ||
        scAlloc(mem, static_cast<ULONG>(words * sizeof(ULONG)), ctx) != S_OK) {
        *mem = nullptr;
        return E_OUTOFMEMORY;
    }
    LONG *p = static_cast<LONG *>(*mem);
    x->readerHeads = p;
    x->readerNext = p += table;
    x->useDef = p += n + 1;
    x->genDef = p += n + 1;
    x->genNext = p += n + 1;
    // genHead comes last because it is indexed by register id; the space left after the four
    // arrays over the uses covers ids + 1 entries.
    x->genHead = p += n + 1;
    x->readerMask = table - 1;
    x->useCount = n;
    x->genUsed = 0;
    memset(x->readerHeads, 0xFF, table * sizeof(LONG));
    memset(x->useDef, 0xFF, (n + 1) * sizeof(LONG));
    scLinkUseReaders(ctx, x->readerMask, x->readerHeads, x->readerNext, x->useDef);
    return S_OK;
}

void scDfIndexDropReaders(ScContext *ctx)
{
    if (ScDfRegIndex *x = scDfIndex(ctx)) {
        x->readerHeads = x->readerNext = x->useDef = x->genHead = x->genDef = x->genNext = nullptr;
        x->useCount = 0;
    }
}

namespace
{

ULONG firstHash(const ScDfRegIndex *x, LONG web, LONG fn, LONG blk)
{
    ULONG h = static_cast<ULONG>(web) * 0x9E3779B1u ^ static_cast<ULONG>(fn) * 0x85EBCA77u ^
              static_cast<ULONG>(blk) * 0xC2B2AE3Du;
    // Folding the high bits down lets them affect the slot, since the mask keeps only low bits.
    return (h ^ (h >> 15)) & x->firstMask;
}

// Calls f(def, instr) along the chain of web, as far as a chain of the
// set's definitions can reach (a cycle stops there).
template <typename F> void eachDefOfWebChain(ScContext *ctx, const ScWeb *web, F f)
{
    // A chain without a cycle has at most defCount members, so the bound cuts off only a chain
    // that repeats.
    ULONG steps = 0;
    for (LONG m = web->firstDef; scDefAt(ctx, m) != nullptr && steps++ <= scCurrentSet(ctx)->defCount;
         m = scDefAt(ctx, m)->nextOfWeb)
        if (!f(m, scDefAt(ctx, m)->instr))
            return;
}

// Fills the table: every web's chain once, the first definition per block kept.
HRESULT buildFirstTable(ScContext *ctx, ScDfRegIndex *x)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ULONG table = 16;
    // With at most defCount entries kept, empty slots remain, and both the probe here and the one
    // in scDfWebFirstInBlock end at one.
    while (table < 2ull * s->defCount + 2)
        table *= 2;
    const ULONGLONG bytes = 4ull * table * sizeof(LONG);
    if (bytes > 0x7FFFFFF0ull || scAlloc(&x->firstMem, static_cast<ULONG>(bytes), ctx) != S_OK) {
        x->firstMem = nullptr;
        return E_OUTOFMEMORY;
    }
    LONG *p = static_cast<LONG *>(x->firstMem);
    x->firstMask = table - 1;
    x->firstWeb = p;
    x->firstFn = p += table;
    x->firstBlk = p += table;
    x->firstDef = p += table;
    memset(x->firstWeb, 0xFF, table * sizeof(LONG));
    // A chain shared between webs could overfill the table: then none is kept.
    ULONG entries = 0;
    bool full = false;
    for (ULONG w = 0; w < s->webCount && !full; ++w) {
        const ScWeb *web = scWebAt(ctx, static_cast<LONG>(w));
        if (web == nullptr)
            continue;
        eachDefOfWebChain(ctx, web, [&](LONG m, const EuInstr *in) {
            if (!scIsRealInstr(in))
                return true;
            ULONG h = firstHash(x, static_cast<LONG>(w), in->function, in->block);
            while (x->firstWeb[h] >= 0 && (x->firstWeb[h] != static_cast<LONG>(w) ||
                                           x->firstFn[h] != in->function || x->firstBlk[h] != in->block))
                h = (h + 1) & x->firstMask;
            // An occupied slot means an earlier definition of the chain lies in the same block,
            // and that one is kept.
            if (x->firstWeb[h] < 0) {
                if (++entries > s->defCount) {
                    full = true;
                    return false;
                }
                x->firstWeb[h] = static_cast<LONG>(w);
                x->firstFn[h] = in->function;
                x->firstBlk[h] = in->block;
                x->firstDef[h] = m;
            }
            return true;
        });
    }
    if (full) {
        scFree(&x->firstMem, ctx->options);
        return E_FAIL;
    }
    return S_OK;
}

} // namespace

// The table keeps the chains as they stood at the first call, so a chain changed later under the
// same index is not seen. A failed build is remembered in firstState and not tried again.
LONG scDfWebFirstInBlock(ScContext *ctx, LONG web, LONG fn, LONG blk)
{
    const ScWeb *w = scWebAt(ctx, web);
    if (w == nullptr)
        return -1;
    ScDfRegIndex *x = scDfIndex(ctx);
    if (x != nullptr && x->firstState == 0)
        x->firstState = buildFirstTable(ctx, x) == S_OK ? 1 : 2; // without it the chain is walked
    if (x != nullptr && x->firstState == 1) {
        for (ULONG h = firstHash(x, web, fn, blk); x->firstWeb[h] >= 0; h = (h + 1) & x->firstMask)
            if (x->firstWeb[h] == web && x->firstFn[h] == fn && x->firstBlk[h] == blk)
                return x->firstDef[h];
        // The table covers the chains of all webs, so a miss is final and needs no walk.
        return -1;
    }
    LONG first = -1;
    eachDefOfWebChain(ctx, w, [&](LONG m, const EuInstr *in) {
        if (!scIsRealInstr(in) || in->function != fn || in->block != blk)
            return true;
        first = m;
        return false;
    });
    return first;
}
