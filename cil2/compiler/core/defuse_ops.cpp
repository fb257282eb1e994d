// Lookups, list maintenance and re-linking over the def-use tables of the
// current register class. Every chain walk is bounded by the table's count
// and every index is checked before it is followed, so a table left half
// built by a failed allocation answers -1 or false instead of faulting.
#include "compiler/core/blocks.h"
#include "compiler/core/components.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

// Takes the class as an argument and leaves the current class alone, so another class's tables can
// be read in the middle of a pass. A null context answers null here, whereas scCurrentSet needs a
// context that is not null.
ScDefUseSet *scDefUseOf(ScContext *ctx, ULONG regClass)
{
    ScWork *w = ctx != nullptr ? ctx->work : nullptr;
    return w != nullptr && regClass < SC_REG_CLASSES ? &w->defUse[regClass] : nullptr;
}

// The answer follows the current class at the moment of the call. Definition, use and web indices
// count within one class's tables, so an index must be looked up under the class it was taken
// from.
ScDefUseSet *scCurrentSet(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->currentClass < 0 || w->currentClass >= SC_REG_CLASSES)
        return nullptr;
    return &w->defUse[w->currentClass];
}

// The bound is defCount, not the pool's used count: a record handed out by scNewDefRecord answers
// null until scAddDefToBucket has counted it. Keep the index rather than the pointer across
// anything that may allocate, since growing a pool can move its storage.
ScDef *scDefIn(ScDefUseSet *s, LONG def)
{
    if (s == nullptr || def < 0 || static_cast<ULONG>(def) >= s->defCount)
        return nullptr;
    return static_cast<ScDef *>(s->defs.storage) + def;
}

ScUse *scUseIn(ScDefUseSet *s, LONG use)
{
    if (s == nullptr || use < 0 || static_cast<ULONG>(use) >= s->useCount)
        return nullptr;
    return static_cast<ScUse *>(s->uses.storage) + use;
}

ScWeb *scWebIn(ScDefUseSet *s, LONG web)
{
    if (s == nullptr || web < 0 || static_cast<ULONG>(web) >= s->webCount)
        return nullptr;
    return static_cast<ScWeb *>(s->webs.storage) + web;
}

ScDef *scDefAt(ScContext *ctx, LONG def)
{
    return scDefIn(scCurrentSet(ctx), def);
}

ScUse *scUseAt(ScContext *ctx, LONG use)
{
    return scUseIn(scCurrentSet(ctx), use);
}

ScWeb *scWebAt(ScContext *ctx, LONG web)
{
    return scWebIn(scCurrentSet(ctx), web);
}

// A set's uses by reading instruction (scOpenUseReaders).
struct ScUseReaders {
    // Kept so that scCloseUseReaders detaches the table from the set it was built for, even when
    // another class has become current since.
    ScDefUseSet *set;
    // A definition or use added later makes these differ from the set's counts, and readerSearch
    // then declines to answer. Unlinking a use changes neither count, which is why readerSearch
    // also checks its candidate against the live list.
    ULONG defCount, useCount; // the tables' counts it describes
    ULONG mask;               // hash table's size - 1
    // This array and the two below lie in the same allocation, right behind the struct, and go
    // with it in one free.
    LONG *heads;              // reader hash -> first use
    LONG *next;               // per use: next use of the same hash
    LONG *useDef;             // per use: the definition whose list holds it (-1: none)
};

// Only the part kept by EU_OP_LOW is compared, so opcodes that differ in their other bits alone
// get the same answer.
bool euIsSpecialMoveOp(ULONG opcode)
{
    const ULONG low = EU_OP_LOW(opcode);
    return low == 0x1039 || low == 0x103A;
}

namespace
{

// The definitions of reg after def in index order through the index: its
// register's list from the entry past def (def -1: from the first).
// False when no index is in place (or def is not in it).
bool indexedDefsAfter(ScDefUseSet *s, ULONG reg, LONG def, const LONG **from, const LONG **end)
{
    const ScDefIndex *x = scDefIndexOf(s);
    if (x == nullptr)
        return false;
    // A known definition gives its register's id directly; only a search from the start has to go
    // through the register hash.
    const LONG id = def >= 0 ? x->defId[def] : scDefIndexId(x, reg);
    *from = *end = nullptr;
    // An id below 0 leaves the range empty and still answers true, so callers take it as a
    // finished search and do not fall back to the bucket chain.
    if (id < 0)
        return true;
    // start holds one entry more than there are ids, so the next id's start ends this list. With
    // start[id] = 5 and start[id + 1] = 8 the list is entries 5 to 7.
    const LONG *first = x->list + x->start[id], *last = x->list + x->start[id + 1];
    // The list is in index order: def's entry by bisection.
    while (def >= 0 && first < last) {
        // Ends on the first entry greater than def. For the list 3, 8, 12 and def 8, mid is first
        // the 8, so first moves to the 12; then 12 is greater, last moves down to it and the loop
        // stops with 12 as the next definition.
        const LONG *mid = first + (last - first) / 2;
        if (*mid <= def)
            first = mid + 1;
        else
            last = mid;
    }
    *from = first;
    *end = x->list + x->start[id + 1];
    return true;
}

// Calls f(index, def) for the definitions on reg's bucket chain that define
// reg, in creation order, until f answers true; the index found, or -1.
// With the index in place, the register's own list gives the same order.
template <typename F> LONG eachDefOfReg(ScDefUseSet *s, ULONG reg, F f)
{
    if (s == nullptr)
        return -1;
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    const LONG *from = nullptr, *end = nullptr;
    // The register is compared again on each entry, so a listed record that now carries another
    // register is passed over. f gets a reference into the pool's storage and so must not create
    // definitions.
    if (indexedDefsAfter(s, reg, -1, &from, &end)) {
        for (; from != end; ++from)
            if (defs[*from].reg == reg && f(*from, defs[*from]))
                return *from;
        return -1;
    }
    // A bucket is chosen by the low eight bits of the register, so 0x05 and 0x105 share bucket 5
    // and each record's reg must be compared. The step count ends the walk after defCount records
    // even if the chain runs in a circle.
    ULONG steps = 0;
    for (LONG d = s->buckets[reg & 0xFF];
         d >= 0 && static_cast<ULONG>(d) < s->defCount && steps++ < s->defCount; d = defs[d].nextInBucket)
        if (defs[d].reg == reg && f(d, defs[d]))
            return d;
    return -1;
}

// The first use on def's list after (not including) from (-1: from the head)
// whose reader is instr and, when slot is not -1, whose slot is slot.
LONG findUse(ScDefUseSet *s, const ScDef &def, LONG from, const EuInstr *instr, LONG slot)
{
    ScUse *uses = static_cast<ScUse *>(s->uses.storage);
    // With from given, the search resumes at its successor, so repeated calls step through several
    // reads of one definition by the same instruction. A from beyond the table gives -1 and ends
    // the search at once.
    LONG u = from < 0 ? def.firstUse : (static_cast<ULONG>(from) < s->useCount ? uses[from].nextOfDef : -1);
    for (ULONG steps = 0; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
         u = uses[u].nextOfDef)
        if (uses[u].instr == instr && (slot < 0 || uses[u].slot == static_cast<ULONG>(slot)))
            return u;
    return -1;
}

// The first definition of reg after after (-1: from the first) in index
// order with a use by instr (and slot), from the uses by reader: what the
// walk along reg's definitions finds, at the cost of instr's own uses. False
// when the table does not describe the tables as they stand; a candidate
// whose list no longer holds the use (a use taken off) sends the search
// back to the walk too.
bool readerSearch(ScDefUseSet *s, const EuInstr *instr, LONG slot, ULONG reg, LONG after,
                  bool *found, LONG *def, LONG *use)
{
    const ScUseReaders *r = s != nullptr ? s->readers : nullptr;
    // Equal counts show that nothing was created since the table was built. The definition index
    // is required too; without either, false tells the caller to walk the definitions itself.
    if (r == nullptr || r->defCount != s->defCount || r->useCount != s->useCount ||
        scDefIndexOf(s) == nullptr)
        return false;
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    LONG best = -1;
    ULONG steps = 0;
    for (LONG u = r->heads[scUseReaderHash(instr, r->mask)]; u >= 0 && steps++ < r->useCount;
         u = r->next[u]) {
        const LONG d = r->useDef[u];
        // The chain holds the uses of every reader with the same hash, hence the test on instr.
        // Definition indices rise in creation order, so the lowest one past after is what the walk
        // would meet first: with after 4 and candidates 9, 6 and 2, best becomes 9, then 6, and 2
        // is refused.
        if (uses[u].instr == instr && (slot < 0 || uses[u].slot == static_cast<ULONG>(slot)) && d > after &&
            (best < 0 || d < best) && defs[d].reg == reg)
            best = d;
    }
    *found = false;
    // True with found left false is a definite answer that there is no such definition, and
    // callers do not search further.
    if (best < 0)
        return true;
    // useDef is a snapshot, so the use is looked up again on the definition's present list. The
    // outputs are written only after this succeeds; scNextDefWithUse relies on that to keep its
    // cursor on a miss.
    const LONG u = findUse(s, defs[best], -1, instr, slot);
    if (u < 0)
        return false;
    *found = true;
    *def = best;
    *use = u;
    return true;
}

// Searches the definitions of reg for the first with a use by instr (and slot).
bool searchOperand(ScDefUseSet *s, const EuInstr *instr, LONG slot, ULONG reg, LONG *def, LONG *use)
{
    bool hit = false;
    // readerSearch leaves def and use untouched on a miss, so they are set to -1 here.
    if (readerSearch(s, instr, slot, reg, -1, &hit, def, use)) {
        if (!hit)
            *def = *use = -1;
        return hit;
    }
    LONG found = -1;
    // The lambda keeps the use it found in found, so definition and use come out of one walk as a
    // matching pair.
    const LONG d = eachDefOfReg(s, reg, [&](LONG, const ScDef &x) {
        found = findUse(s, x, -1, instr, slot);
        return found >= 0;
    });
    *def = d >= 0 ? d : -1;
    *use = d >= 0 ? found : -1;
    return d >= 0;
}

// Takes use out of def's list; false when it is not there.
bool unlinkFromDef(ScContext *ctx, ScDef &def, LONG use)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ScUse *uses = static_cast<ScUse *>(s->uses.storage);
    LONG prev = -1;
    ULONG steps = 0;
    for (LONG u = def.firstUse; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
         prev = u, u = uses[u].nextOfDef) {
        if (u != use)
            continue;
        if (prev < 0)
            def.firstUse = uses[u].nextOfDef;
        else
            uses[prev].nextOfDef = uses[u].nextOfDef;
        // The tail must step back with the removal, or scAppendUse would hang the next use behind
        // a record no longer on the list. Removing 9 from 4, 7, 9 leaves 7 as the tail; removing a
        // sole use sets both ends to -1.
        if (def.lastUse == u)
            def.lastUse = prev;
        uses[u].nextOfDef = -1;
        return true;
    }
    return false;
}

// A web's list has no tail to mend, because scPushWebUse adds at the front. The definition's list
// runs through another link and is untouched, so moving a use takes both unlinkFromDef and this.
bool unlinkFromWeb(ScContext *ctx, ScWeb &web, LONG use)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ScUse *uses = static_cast<ScUse *>(s->uses.storage);
    LONG prev = -1;
    ULONG steps = 0;
    for (LONG u = web.firstUse; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
         prev = u, u = uses[u].nextOfWeb) {
        if (u != use)
            continue;
        if (prev < 0)
            web.firstUse = uses[u].nextOfWeb;
        else
            uses[prev].nextOfWeb = uses[u].nextOfWeb;
        uses[u].nextOfWeb = -1;
        return true;
    }
    return false;
}

} // namespace

// ---- Lookups ----------------------------------------------------------------

HRESULT scOpenUseReaders(ScContext *ctx, void **mem)
{
    *mem = nullptr;
    ScDefUseSet *s = scCurrentSet(ctx);
    // S_OK with a null mem is a normal result: the searches then walk the definitions. When a
    // table is already open its opener keeps ownership, and the nested caller's close does nothing
    // because its mem is null.
    if (s == nullptr || s->readers != nullptr || s->useCount == 0)
        return S_OK;
    const ULONG n = s->useCount;
    ULONG table = 16;
    // The table is a power of two with at least twice as many heads as uses, so that mask can be
    // size - 1. For 20 uses, 16 and 32 are below 40 and the size becomes 64. The 2ull keeps the
    // product from wrapping in 32 bits.
    while (table < 2ull * n)
        table *= 2;
    // The size is summed in 64 bits and checked before it is narrowed for scAlloc; a wrapped size
    // would give a block smaller than the arrays laid out in it.
    const ULONGLONG bytes = sizeof(ScUseReaders) + (static_cast<ULONGLONG>(table) + 2ull * n) * sizeof(LONG);
    if (bytes > 0x7FFFFFF0ull || scAlloc(mem, static_cast<ULONG>(bytes), ctx) != S_OK) {
        *mem = nullptr;
        return E_OUTOFMEMORY;
    }
    ScUseReaders *r = static_cast<ScUseReaders *>(*mem);
    LONG *p = reinterpret_cast<LONG *>(r + 1);
    *r = ScUseReaders{s, s->defCount, n, table - 1, p, p + table, p + table + n};
    // Bytes of 0xFF make every LONG -1, the mark for an empty chain or no definition. next needs
    // no fill, as scLinkUseReaders writes an entry before any head can lead to it.
    memset(r->heads, 0xFF, table * sizeof(LONG));
    memset(r->useDef, 0xFF, n * sizeof(LONG));
    scLinkUseReaders(ctx, r->mask, r->heads, r->next, r->useDef);
    s->readers = r;
    return S_OK;
}

// Works on the current class and expects heads and useDef filled with -1, with next and useDef at
// least useCount long. The first loop notes which definition's list holds each use; the second
// chains the uses by reader hash and leaves out those on no list.
void scLinkUseReaders(ScContext *ctx, ULONG mask, LONG *heads, LONG *next, LONG *useDef)
{
    const ScDefUseSet *s = scCurrentSet(ctx);
    const ULONG n = s->useCount;
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    for (ULONG d = 0; d < s->defCount; ++d) {
        ULONG steps = 0;
        for (LONG u = defs[d].firstUse; u >= 0 && static_cast<ULONG>(u) < n && steps++ < n;
             u = uses[u].nextOfDef)
            useDef[u] = static_cast<LONG>(d);
    }
    // Each reader's uses in use order: pushed from the last.
    for (ULONG u = n; u-- > 0;) {
        if (useDef[u] < 0)
            continue;
        LONG &head = heads[scUseReaderHash(uses[u].instr, mask)];
        next[u] = head;
        head = static_cast<LONG>(u);
    }
}

// Takes the mem that scOpenUseReaders filled; null means there is nothing to undo. The set's
// pointer is cleared before the block is freed, since readerSearch would otherwise follow it into
// released memory.
void scCloseUseReaders(ScContext *ctx, void **mem)
{
    if (*mem == nullptr)
        return;
    ScUseReaders *r = static_cast<ScUseReaders *>(*mem);
    if (r->set->readers == r)
        r->set->readers = nullptr;
    scFree(mem, ctx->options);
}

// Registers with different numbers can share a hash head, so the register stored for each id
// decides. -1 means that the index lists no definition of reg.
LONG scDefIndexId(const ScDefIndex *x, ULONG reg)
{
    for (LONG id = x->regHeads[scDefRegHash(reg) & x->mask]; id >= 0; id = x->idNext[id])
        if (x->idReg[id] == reg)
            return id;
    return -1;
}

LONG scFindDefByInstr(ScContext *ctx, ULONG reg, const EuInstr *instr)
{
    return scFindDefByInstrIn(scCurrentSet(ctx), reg, instr);
}

LONG scFindDefByInstrIn(ScDefUseSet *s, ULONG reg, const EuInstr *instr)
{
    // The (register, instruction) chain is in index order: its first match
    // is the first along the bucket chain.
    if (const ScDefIndex *x = scDefIndexOf(s)) {
        const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
        for (LONG d = x->ownHeads[scDefOwnHash(reg, instr) & x->mask]; d >= 0; d = x->ownNext[d])
            if (defs[d].reg == reg && defs[d].instr == instr)
                return d;
        // With an index in place a miss is final, and the bucket chain is not walked as well.
        return -1;
    }
    return eachDefOfReg(s, reg, [&](LONG, const ScDef &d) { return d.instr == instr; });
}

LONG scLookupDef(ScContext *ctx, const EuInstr *instr, ULONG reg, ULONG mode)
{
    return scLookupDefIn(scCurrentSet(ctx), instr, reg, mode);
}

// Mode 0 finds the definition of reg that instr makes, mode 1 the first one in index order that
// instr reads through whatever slot. Another mode answers -1, just like a failed search.
LONG scLookupDefIn(ScDefUseSet *s, const EuInstr *instr, ULONG reg, ULONG mode)
{
    if (mode == 0)
        return scFindDefByInstrIn(s, reg, instr);
    if (mode != 1)
        return -1;
    LONG def = -1, use = -1;
    return searchOperand(s, instr, -1, reg, &def, &use) ? def : -1;
}

LONG scLookupDefWeb(ScContext *ctx, ULONG mode, ULONG reg, const EuInstr *instr)
{
    return scLookupDefWebIn(scCurrentSet(ctx), mode, reg, instr);
}

// The argument order differs from scLookupDefIn: mode and reg come first here and are both ULONG,
// so swapped arguments would still compile. A failed lookup passes -1 to scDefIn, which turns it
// into null and so into -1 again.
LONG scLookupDefWebIn(ScDefUseSet *s, ULONG mode, ULONG reg, const EuInstr *instr)
{
    const ScDef *d = scDefIn(s, scLookupDefIn(s, instr, reg, mode));
    return d != nullptr ? d->web : -1;
}

LONG scLookupDefAlt(ScContext *ctx, ULONG reg, const EuInstr *instr, ULONG mode)
{
    // In the predicates' tables; the current class stays as it is.
    return scLookupDefIn(scDefUseOf(ctx, 1), instr, reg, mode);
}

// Tries the links cached in the instruction before searching. They are only checked to be indices
// in range, not compared with reg, so code that moves a use to another definition has to refresh
// them, as recache does.
bool scFindOperandDef(ScContext *ctx, LONG slot, const EuInstr *instr, ULONG comp, ULONG reg, LONG *def,
                      LONG *use)
{
    *def = *use = -1;
    if (instr == nullptr)
        return false;
    if (slot >= 0 && slot <= 2 && comp < 4 && instr->runCount == 0) {
        const EuSource &s = instr->src[slot];
        if (scDefAt(ctx, s.defLink[comp]) != nullptr && scUseAt(ctx, s.useLink[comp]) != nullptr) {
            *def = s.defLink[comp];
            *use = s.useLink[comp];
            return true;
        }
    }
    // The search goes by instruction and register alone, so a use in another slot that reads the
    // same register also matches; scFindOperandDefBySlot is the one that insists on the slot.
    return searchOperand(scCurrentSet(ctx), instr, -1, reg, def, use);
}

bool scFindOperandDefBySlot(ScContext *ctx, const EuInstr *instr, ULONG slot, ULONG reg, LONG *def, LONG *use)
{
    *def = *use = -1;
    if (instr == nullptr)
        return false;
    if (slot <= 2) {
        const EuSource &s = instr->src[slot];
        // Only component 0 is consulted in the cache here; without both of its links in range the
        // search by slot and register decides.
        if (scDefAt(ctx, s.defLink[0]) != nullptr && scUseAt(ctx, s.useLink[0]) != nullptr) {
            *def = s.defLink[0];
            *use = s.useLink[0];
            return true;
        }
    }
    return searchOperand(scCurrentSet(ctx), instr, static_cast<LONG>(slot), reg, def, use);
}

// def and use are both the cursor and the result. They must name a pair found before, and they
// keep their values when the answer is false.
bool scNextDefWithUse(ScContext *ctx, ULONG reg, const EuInstr *instr, LONG *def, LONG *use)
{
    ScDef *d = scDefAt(ctx, *def);
    if (d == nullptr)
        return false;
    // Only a web of more than one definition can hold a further one. (The
    // web's last definition in join order need not be its last on the
    // bucket chain, so the search goes on past it.)
    const ScWeb *web = scWebAt(ctx, d->web);
    if (web == nullptr || web->defCount <= 1)
        return false;
    // An instruction can read one definition through several slots. Those further uses are
    // reported before the search moves to the next definition.
    LONG u = findUse(scCurrentSet(ctx), *d, *use, instr, -1);
    if (u >= 0) {
        *use = u;
        return true;
    }
    ScDefUseSet *s = scCurrentSet(ctx);
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    // Moves the cursor only when the candidate defines reg and instr reads it, so refused
    // candidates leave no trace in the caller's variables.
    auto take = [&](LONG n) {
        if (defs[n].reg != reg)
            return false;
        u = findUse(scCurrentSet(ctx), defs[n], -1, instr, -1);
        if (u < 0)
            return false;
        *def = n;
        *use = u;
        return true;
    };
    // The definitions after this one on the bucket chain are those after it
    // in its register's list: only those of reg count.
    bool hit = false;
    if (d->reg == reg && readerSearch(s, instr, -1, reg, *def, &hit, def, use))
        return hit;
    const LONG *from = nullptr, *end = nullptr;
    if (d->reg == reg && indexedDefsAfter(s, reg, *def, &from, &end)) {
        for (; from != end; ++from)
            if (take(*from))
                return true;
        return false;
    }
    ULONG steps = 0;
    for (LONG n = d->nextInBucket; n >= 0 && static_cast<ULONG>(n) < s->defCount && steps++ < s->defCount;
         n = defs[n].nextInBucket)
        if (take(n))
            return true;
    return false;
}

LONG scNextDefOfReg(ScContext *ctx, LONG *cursor, ULONG reg)
{
    return scNextDefOfRegIn(scCurrentSet(ctx), cursor, reg);
}

// Start with a cursor below 0 and stop when -1 comes back: the cursor is reset then, so one more
// call would begin again. With definitions 1 and 6 of register 0x05 and 4 of 0x105 in one bucket,
// calls for 0x05 give 1, 6 and -1.
LONG scNextDefOfRegIn(ScDefUseSet *s, LONG *cursor, ULONG reg)
{
    if (s == nullptr)
        return -1;
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    const LONG *from = nullptr, *end = nullptr;
    // The index can continue only from a definition of reg itself. A cursor on another register
    // has no place in that list, so the walk goes on along the bucket chain instead.
    if ((*cursor < 0 || (scDefIn(s, *cursor) != nullptr && defs[*cursor].reg == reg)) &&
        indexedDefsAfter(s, reg, *cursor, &from, &end)) {
        for (; from != end; ++from)
            if (defs[*from].reg == reg) {
                *cursor = *from;
                return *from;
            }
        *cursor = -1;
        return -1;
    }
    LONG d = *cursor < 0 ? s->buckets[reg & 0xFF] : (scDefIn(s, *cursor) ? defs[*cursor].nextInBucket : -1);
    for (ULONG steps = 0; d >= 0 && static_cast<ULONG>(d) < s->defCount && steps++ < s->defCount;
         d = defs[d].nextInBucket)
        if (defs[d].reg == reg) {
            *cursor = d;
            return d;
        }
    *cursor = -1;
    return -1;
}

LONG scGetSourceDef(ScContext *ctx, const EuInstr *instr, ULONG slot)
{
    return scGetSourceDefIn(scCurrentSet(ctx), instr, slot);
}

LONG scGetSourceDefIn(ScDefUseSet *s, const EuInstr *instr, ULONG slot)
{
    if (instr == nullptr || slot > 2)
        return -1;
    const ULONG op = instr->opcode;
    // The opcode decides whether a slot is in use at all, so whatever an unused slot's fields
    // still hold is not looked up.
    const bool present = slot == 0   ? (op & EU_OP_HAS_SRC0) != 0
                         : slot == 1 ? (op & EU_OP_HAS_SRC1) != 0
                                     : euHasSrc2(op);
    const LONG kind = instr->src[slot].kind;
    // For these kinds no definition is searched and the caller gets -1, the same answer as for a
    // register without a matching definition.
    if (!present || kind == EU_KIND_INDEXED || kind == EU_KIND_INDEXED_CONST || kind == EU_KIND_PATCH)
        return -1;
    LONG def = -1, use = -1;
    return searchOperand(s, instr, static_cast<LONG>(slot), instr->src[slot].reg, &def, &use) ? def : -1;
}

// Matches on the group id and not on the register, so it can return a definition of any register
// in the bucket. Members of the group whose registers fall in other buckets need a call of their
// own.
LONG scFindGroupDef(ScContext *ctx, ULONG bucket, ULONG groupId)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr || bucket >= SC_DEFUSE_BUCKETS)
        return -1;
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    ULONG steps = 0;
    for (LONG d = s->buckets[bucket]; d >= 0 && static_cast<ULONG>(d) < s->defCount && steps++ < s->defCount;
         d = defs[d].nextInBucket)
        if ((defs[d].defFlags & SC_DEF_GROUPED) && scDefGroupId(defs[d].defFlags) == groupId)
            return d;
    return -1;
}

// Takes the first definition of reg in creation order that shares instr's function and block. It
// does not compare positions, so the result may stand before or after instr.
LONG scFindDefInBlock(ScContext *ctx, const EuInstr *instr, ULONG reg)
{
    if (!scIsRealInstr(instr))
        return -1;
    return eachDefOfReg(scCurrentSet(ctx), reg, [&](LONG, const ScDef &d) {
        return scIsRealInstr(d.instr) && d.instr->function == instr->function &&
               d.instr->block == instr->block;
    });
}

// Start with use below 0. The walk goes through the web's definitions and each one's own use list,
// not through the web's use list. Unlinking the current use between calls resets its nextOfDef, so
// the next call would pass over the rest of that definition's uses.
bool scNextUseOfWeb(ScContext *ctx, LONG *use, LONG *def, LONG web)
{
    const ScWeb *wb = scWebAt(ctx, web);
    if (wb == nullptr)
        return false;
    ScDefUseSet *s = scCurrentSet(ctx);
    LONG d = *use < 0 ? wb->firstDef : *def;
    LONG u = -1;
    if (*use >= 0) {
        const ScUse *cur = scUseAt(ctx, *use);
        u = cur != nullptr ? cur->nextOfDef : -1;
    } else if (const ScDef *first = scDefAt(ctx, d)) {
        u = first->firstUse;
    }
    for (ULONG steps = 0; steps++ <= s->defCount;) {
        if (scUseAt(ctx, u) != nullptr) {
            *use = u;
            *def = d;
            return true;
        }
        // This definition's uses are exhausted. Definitions without uses are stepped over here,
        // and the round limit ends a web chain that loops.
        const ScDef *cd = scDefAt(ctx, d);
        if (cd == nullptr)
            break;
        d = cd->nextOfWeb;
        const ScDef *nd = scDefAt(ctx, d);
        if (nd == nullptr)
            break;
        u = nd->firstUse;
    }
    return false;
}

// ---- List maintenance -------------------------------------------------------

void scAppendUse(ScContext *ctx, LONG def, LONG use)
{
    ScDef *d = scDefAt(ctx, def);
    ScUse *u = scUseAt(ctx, use);
    if (d == nullptr || u == nullptr)
        return;
    // A use that was on another list may still carry its old successor, which would splice that
    // list's remainder in here. The caller must already have unlinked it, since this does not look
    // for a former owner.
    u->nextOfDef = -1;
    if (ScUse *tail = scUseAt(ctx, d->lastUse))
        tail->nextOfDef = use;
    else
        d->firstUse = use;
    d->lastUse = use;
}

void scPushWebUse(ScContext *ctx, LONG web, LONG use)
{
    ScWeb *w = scWebAt(ctx, web);
    ScUse *u = scUseAt(ctx, use);
    if (w == nullptr || u == nullptr)
        return;
    // Pushing at the front gives the web's list in reverse order of adding: uses 3, 5 and 8 pushed
    // in turn read as 8, 5, 3.
    u->nextOfWeb = w->firstUse;
    w->firstUse = use;
}

// With def below 0 the search starts at the web's first definition, otherwise just after the given
// use. The use leaves its definition's list only; taking it off the web's list is left to
// scUnlinkWebUse or scRemoveWebUseIdx.
bool scRemoveWebUse(ScContext *ctx, LONG *use, LONG web, LONG *def, const EuInstr *instr, ULONG slot)
{
    const ScWeb *wb = scWebAt(ctx, web);
    if (wb == nullptr)
        return false;
    ScDefUseSet *s = scCurrentSet(ctx);
    LONG d = *def < 0 ? wb->firstDef : *def;
    LONG from = *def < 0 ? -1 : *use;
    for (ULONG steps = 0; steps++ <= s->defCount;) {
        ScDef *cd = scDefAt(ctx, d);
        // A definition that names another web ends the search, so a use is not removed on behalf
        // of a web that does not own it.
        if (cd == nullptr || cd->web != web)
            return false;
        const LONG u = findUse(scCurrentSet(ctx), *cd, from, instr, static_cast<LONG>(slot));
        if (u >= 0) {
            unlinkFromDef(ctx, *cd, u);
            *use = u;
            *def = d;
            return true;
        }
        d = cd->nextOfWeb;
        from = -1;
    }
    return false;
}

// Removes the use from the definition's list alone, and only if the definition belongs to the web
// given. False also covers a use that is not on that list.
bool scRemoveDefUse(ScContext *ctx, LONG web, LONG def, LONG use)
{
    ScDef *d = scDefAt(ctx, def);
    if (scWebAt(ctx, web) == nullptr || d == nullptr || scUseAt(ctx, use) == nullptr || d->web != web)
        return false;
    return unlinkFromDef(ctx, *d, use);
}

void scUnlinkWebUse(ScContext *ctx, LONG web, const EuInstr *instr, ULONG slot)
{
    ScWeb *w = scWebAt(ctx, web);
    if (w == nullptr)
        return;
    ScDefUseSet *s = scCurrentSet(ctx);
    ScUse *uses = static_cast<ScUse *>(s->uses.storage);
    ULONG steps = 0;
    for (LONG u = w->firstUse; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
         u = uses[u].nextOfWeb)
        if (uses[u].instr == instr && uses[u].slot == slot) {
            unlinkFromWeb(ctx, *w, u);
            // The walk has to end here: unlinking has set the nextOfWeb that the loop would follow
            // to -1. One call therefore removes one matching use.
            return;
        }
}

void scRemoveWebUseIdx(ScContext *ctx, LONG web, LONG use)
{
    if (ScWeb *w = scWebAt(ctx, web))
        unlinkFromWeb(ctx, *w, use);
}

// ---- Creation and re-linking ------------------------------------------------

ScDef *scNewDefRecord(ScContext *ctx)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr)
        return nullptr;
    ScDef *d = nullptr;
    // More records used than counted means that one was handed out and never entered in a bucket.
    // With 11 used and 10 counted, record 10 is cleared and given out again, which keeps the next
    // index equal to defCount.
    if (s->defs.used > s->defCount) {
        d = static_cast<ScDef *>(s->defs.storage) + s->defCount;
        *d = ScDef{};
    } else {
        d = static_cast<ScDef *>(scPoolAlloc(&s->defs, ctx, nullptr));
        if (d == nullptr)
            return nullptr;
    }
    // Zero is a valid index, so a cleared record would seem linked to record 0; -1 is the end mark
    // for all of these links.
    d->web = d->nextInBucket = d->nextOfWeb = d->firstUse = d->lastUse = d->nextInGroup = -1;
    return d;
}

ScUse *scNewUseSlot(ScContext *ctx)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr)
        return nullptr;
    ScUse *u = nullptr;
    // As with definitions, a slot handed out but never counted by scNewUseRecord is cleared and
    // reused before the pool is asked for another.
    if (s->uses.used > s->useCount) {
        u = static_cast<ScUse *>(s->uses.storage) + s->useCount;
        *u = ScUse{};
    } else {
        u = static_cast<ScUse *>(scPoolAlloc(&s->uses, ctx, nullptr));
        if (u == nullptr)
            return nullptr;
    }
    u->nextOfDef = u->nextOfWeb = -1;
    return u;
}

// Second half of making a definition: it counts the record from scNewDefRecord and links it in.
// reg must be set before this call because it picks the bucket, and the new index is the value of
// defCount before it.
HRESULT scAddDefToBucket(ScContext *ctx)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr || s->defs.used <= s->defCount)
        return E_OUTOFMEMORY;
    const LONG index = static_cast<LONG>(s->defCount);
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    ScDef &d = defs[index];
    const ULONG b = d.reg & 0xFF;
    d.nextInBucket = -1;
    // Appending at the tail keeps each bucket in creation order, the order that the searches
    // promise. The tail is followed only if it is a counted record and the bucket has a head;
    // otherwise the chain starts afresh.
    if (s->bucketTails[b] >= 0 && static_cast<ULONG>(s->bucketTails[b]) < s->defCount && s->buckets[b] >= 0)
        defs[s->bucketTails[b]].nextInBucket = index;
    else
        s->buckets[b] = index;
    s->bucketTails[b] = index;
    ++s->defCount;
    return S_OK;
}

HRESULT scNewUseRecord(ScContext *ctx)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr || s->uses.used <= s->useCount)
        return E_OUTOFMEMORY;
    ++s->useCount;
    return S_OK;
}

// Unlike definitions and uses, a web is counted at once, so the index returned can be used
// immediately. The caller still has to enter its definition and set defCount.
LONG scNewWebRecord(ScContext *ctx)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr)
        return -1;
    ScWeb *w = nullptr;
    if (s->webs.used > s->webCount) {
        w = static_cast<ScWeb *>(s->webs.storage) + s->webCount;
    } else {
        w = static_cast<ScWeb *>(scPoolAlloc(&s->webs, ctx, nullptr));
        if (w == nullptr)
            return -1;
    }
    *w = ScWeb{};
    w->firstDef = w->lastDef = w->firstUse = -1;
    w->compMask = scWebStartMask(ctx);
    w->color = -1;
    return static_cast<LONG>(s->webCount++);
}

namespace
{

// A new use (reader, slot 0, component 0) appended to def; its index or -1.
LONG newUse(ScContext *ctx, LONG def, EuInstr *reader)
{
    ScUse *u = scNewUseSlot(ctx);
    if (u == nullptr)
        return -1;
    u->instr = reader;
    // Read before the count goes up: with 12 uses counted the new one is index 12. scAppendUse has
    // to wait for scNewUseRecord, because scUseAt refuses an index that is not counted yet.
    const LONG index = static_cast<LONG>(scCurrentSet(ctx)->useCount);
    if (scNewUseRecord(ctx) != S_OK)
        return -1;
    scAppendUse(ctx, def, index);
    return index;
}

// A new definition of reg made by instr, alone in a new web; the web or -1.
LONG newWebOfDef(ScContext *ctx, EuInstr *instr, ULONG reg, LONG *defOut)
{
    ScDef *d = scNewDefRecord(ctx);
    if (d == nullptr)
        return -1;
    // Must be filled in before scAddDefToBucket, which files the record by this register.
    d->reg = reg;
    d->instr = instr;
    d->writeMask = instr->dst.writeMask & 15;
    if (scIsGeometry(ctx))
        d->liveMask = d->writeMask;
    const LONG def = static_cast<LONG>(scCurrentSet(ctx)->defCount);
    if (scAddDefToBucket(ctx) != S_OK)
        return -1;
    const LONG web = scNewWebRecord(ctx);
    if (web < 0)
        return -1;
    ScWeb *w = scWebAt(ctx, web);
    w->firstDef = w->lastDef = def;
    w->defCount = 1;
    scDefAt(ctx, def)->web = web;
    scWebComponentMask(ctx, web);
    if (defOut != nullptr)
        *defOut = def;
    return web;
}

// A use that moved under another definition: its reader's cached link for
// that use names the new definition.
void recache(ScContext *ctx, LONG use, LONG def)
{
    const ScUse *u = scUseAt(ctx, use);
    if (u == nullptr || !scIsRealInstr(u->instr) || u->slot > 2 || u->comp > 3)
        return;
    EuSource &src = u->instr->src[u->slot];
    // Where several definitions reach one source there is a use for each, but the source caches a
    // single link pair. Only the use cached there may change it.
    if (src.useLink[u->comp] == use)
        src.defLink[u->comp] = def;
}

// instr reads web: one use per definition of the web, the first pushed on
// its list and cached as the instruction's read of component 0 of source 0
// (links it may carry from the instruction it was copied from are dropped).
bool addReaderOfWeb(ScContext *ctx, LONG web, EuInstr *instr)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    LONG first = -1;
    const ScWeb *w = scWebAt(ctx, web);
    ULONG steps = 0;
    for (LONG d = w != nullptr ? w->firstDef : -1; scDefAt(ctx, d) != nullptr && steps++ < s->defCount;
         d = scDefAt(ctx, d)->nextOfWeb) {
        // A web with three definitions gets three use records for this one read, one on each
        // definition's list, while only the first goes on the web's list.
        const LONG u = newUse(ctx, d, instr);
        if (u < 0)
            return false;
        if (first < 0)
            first = u;
    }
    if (first >= 0) {
        scPushWebUse(ctx, web, first);
        EuSource &src = instr->src[0];
        for (ULONG c = 0; c < 4; ++c)
            src.defLink[c] = src.useLink[c] = -1;
        src.defLink[0] = scWebAt(ctx, web)->firstDef;
        src.useLink[0] = first;
    }
    return true;
}

} // namespace

// The new web's definition takes its register from the instruction's destination. Without a user
// the web simply has no uses; with one, the use goes on both the definition's and the web's list.
LONG scNewWebForInstr(ScContext *ctx, EuInstr *instr, EuInstr *user)
{
    if (instr == nullptr)
        return -1;
    LONG def = -1;
    const LONG web = newWebOfDef(ctx, instr, instr->dst.reg, &def);
    if (web < 0 || user == nullptr)
        return web;
    const LONG u = newUse(ctx, def, user);
    if (u < 0)
        return -1;
    scPushWebUse(ctx, web, u);
    return web;
}

LONG scNewWebWithUse(ScContext *ctx, EuInstr *instr, LONG use, LONG *def)
{
    *def = -1;
    if (instr == nullptr)
        return -1;
    const LONG web = newWebOfDef(ctx, instr, instr->dst.reg, def);
    if (web < 0 || scUseAt(ctx, use) == nullptr)
        return web;
    // Take the use off the definition and the web that hold it.
    ScDefUseSet *s = scCurrentSet(ctx);
    // Fetched after newWebOfDef, since creating the definition can move the pool's storage.
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    // A use record does not say which definition holds it, so the lists are tried in turn until
    // one gives it up. That definition then also tells which web's list to take it from.
    for (ULONG d = 0; d < s->defCount; ++d)
        if (static_cast<LONG>(d) != *def && unlinkFromDef(ctx, defs[d], use)) {
            if (ScWeb *old = scWebAt(ctx, defs[d].web))
                unlinkFromWeb(ctx, *old, use);
            break;
        }
    // Linking comes after both removals because it overwrites the same link fields, which would
    // cut the old lists short at this use.
    scAppendUse(ctx, *def, use);
    scPushWebUse(ctx, web, use);
    recache(ctx, use, *def);
    return web;
}

// Places instr between two webs: it becomes a reader of the given web and the maker of a new one.
// The new web starts without uses, and the caller moves or adds them, as scRelinkUses does.
LONG scNewWebAfterUse(ScContext *ctx, LONG web, EuInstr *instr)
{
    if (instr == nullptr || scWebAt(ctx, web) == nullptr || !addReaderOfWeb(ctx, web, instr))
        return -1;
    return newWebOfDef(ctx, instr, instr->dst.reg, nullptr);
}

LONG scNewSpillWeb(ScContext *ctx, LONG web, EuInstr *instr, ScAllocNodeList *nodes)
{
    const ScWeb *w = scWebAt(ctx, web);
    const ScDef *first = w != nullptr ? scDefAt(ctx, w->firstDef) : nullptr;
    if (instr == nullptr || first == nullptr)
        return -1;
    // Copied out before the calls below create records, after which first may point into storage
    // that has moved. The spill web is made for this register rather than for the instruction's
    // own destination.
    const ULONG reg = first->reg;
    if (!addReaderOfWeb(ctx, web, instr))
        return -1;
    LONG def = -1;
    const LONG spill = newWebOfDef(ctx, instr, reg, &def);
    if (spill < 0 || nodes == nullptr)
        return spill;
    if (nodes->count == nodes->capacity &&
        scGrowArray(sizeof(ScAllocNode), 16, ctx, reinterpret_cast<void **>(&nodes->nodes),
                    &nodes->capacity) != S_OK)
        return -1;
    ScAllocNode &n = nodes->nodes[nodes->count++];
    const ScDef *d = scDefAt(ctx, def);
    n.reg = reg;
    n.flags = 0x4;
    n.web = spill;
    n.defFlags = d->defFlags;
    return spill;
}

// With create, newInstr reads def's web and starts a new web, returned in newWeb. Then addUse
// gives that web a new use by addedUser; without addUse, movedUser's first use of def moves over
// to it. With addUse alone newWeb is an input, and with neither nothing changes.
void scRelinkUses(ScContext *ctx, ULONG create, EuInstr *newInstr, const EuInstr *movedUser,
                  EuInstr *addedUser, ULONG addUse, LONG *newWeb, LONG def)
{
    ScDef *d = scDefAt(ctx, def);
    if (create) {
        if (d == nullptr)
            return;
        *newWeb = scNewWebAfterUse(ctx, d->web, newInstr);
        d = scDefAt(ctx, def); // the pools may have moved
    }
    ScWeb *nw = scWebAt(ctx, *newWeb);
    if (nw == nullptr)
        return;
    const LONG newDef = nw->firstDef;
    if (addUse) {
        const LONG u = newUse(ctx, newDef, addedUser);
        if (u >= 0)
            scPushWebUse(ctx, *newWeb, u);
        return;
    }
    if (!create || d == nullptr)
        return;
    const LONG u = findUse(scCurrentSet(ctx), *d, -1, movedUser, -1);
    if (u < 0)
        return;
    // The use leaves both old lists before it joins the new ones, and its reader's cached link is
    // corrected last, so lists and cache name the same definition afterwards.
    unlinkFromDef(ctx, *d, u);
    if (ScWeb *old = scWebAt(ctx, d->web))
        unlinkFromWeb(ctx, *old, u);
    scAppendUse(ctx, newDef, u);
    scPushWebUse(ctx, *newWeb, u);
    recache(ctx, u, newDef);
}

// ---- Component runs ---------------------------------------------------------

namespace
{

// Steps the component in the low two bits and wraps within the same register. For reg 22, which is
// base 20 and component 2, step 3 gives 20 | (25 & 3) = 21, not 25.
ULONG runStep(ULONG reg, ULONG k)
{
    return (reg & ~3u) | ((reg + k) & 3);
}

// Whether every step of the run can stand as an instruction of its own, in
// order: a register computation without flow, guards, chains or relative
// addressing, whose sources are registers or immediates, and where no step
// reads a component an earlier step wrote.
bool expandableRun(const ScContext *ctx, const EuInstr *in)
{
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    // runCount counts the steps after the first, so 3 already covers all four components and a
    // larger value is refused.
    if (in->runCount == 0 || in->runCount > 3 || scIsGeometry(ctx) || !(op & EU_OP_WRITES_DEST) ||
        (op & (EU_OP_FLOW | EU_OP_TEXTURE_UNIT)) || (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 ||
        low == 0x1039 || low == 0x103A || op == EU_ITMS || in->flowRole != 0 || in->target != nullptr ||
        (in->flags & (EU_F_CHAIN_HEAD | EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) ||
        in->dst.kind != EU_KIND_GENERAL || (in->guard.flags & EU_COND_ACTIVE))
        return false;
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return false;
    for (ULONG s = 0; s < 3; ++s) {
        const EuSource &src = in->src[s];
        const bool present = s == 0   ? (op & EU_OP_HAS_SRC0) != 0
                             : s == 1 ? (op & EU_OP_HAS_SRC1) != 0
                                      : euHasSrc2(op);
        if (!present)
            continue;
        if (src.kind != EU_KIND_GENERAL && src.kind != EU_KIND_CONST && src.kind != EU_KIND_IMMEDIATE)
            return false;
        // Reading the destination's register elsewhere than in step reads a
        // component another step writes.
        if (src.kind == EU_KIND_GENERAL && (src.reg >> 2) == (in->dst.reg >> 2) && src.reg != in->dst.reg)
            return false;
    }
    return true;
}

// The records of the current class that step k of in makes or reads move to
// the instruction one (its component 0).
void moveStepRecords(ScContext *ctx, EuInstr *in, ULONG k, EuInstr *one)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr)
        return;
    ScUse *uses = static_cast<ScUse *>(s->uses.storage);
    // Register, instruction and component together pick out the records of step k; the other steps
    // of the run still belong to the original instruction.
    eachDefOfReg(scCurrentSet(ctx), runStep(in->dst.reg, k), [&](LONG, ScDef &d) {
        if (d.instr == in && d.comp == static_cast<LONG>(k)) {
            d.instr = one;
            d.comp = 0;
        }
        // False keeps the walk going, so every definition of this register is visited rather than
        // only the first match.
        return false;
    });
    for (ULONG slot = 0; slot < 3; ++slot) {
        if (in->src[slot].kind != EU_KIND_GENERAL)
            continue;
        eachDefOfReg(scCurrentSet(ctx), runStep(in->src[slot].reg, k), [&](LONG, ScDef &d) {
            ULONG steps = 0;
            for (LONG u = d.firstUse; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
                 u = uses[u].nextOfDef)
                if (uses[u].instr == in && uses[u].slot == slot && uses[u].comp == k) {
                    uses[u].instr = one;
                    uses[u].comp = 0;
                }
            return false;
        });
    }
}

} // namespace

// S_FALSE means that the instruction is left as it was. All copies are inserted before any is
// filled in, so a failed insertion can be undone without restoring def-use records.
HRESULT scSplitComponentRuns(EuInstr *instr, ScContext *ctx)
{
    if (instr == nullptr || !expandableRun(ctx, instr))
        return S_FALSE;
    const ULONG run = instr->runCount;
    EuInstr *steps[4] = {instr, nullptr, nullptr, nullptr};
    for (ULONG k = 1; k <= run; ++k) {
        // Each copy goes in after the one before it, so the list runs through the steps in order,
        // with the original as step 0.
        EuInstr *at = steps[k - 1];
        if (scInsertEuInstrInBlock(ctx, &at, 0) != S_OK) {
            // Nothing has moved yet: the copies made so far leave the list.
            ScBlock *b = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(instr->function)), instr->block);
            // Removes the copies from the last back to the first: a failure at k = 3 takes out
            // steps[2] and then steps[1], and the original stays.
            for (ULONG j = k; j-- > 1;)
                scRemoveEuInstr(instr->function, steps[j], ctx, b);
            return E_OUTOFMEMORY;
        }
        steps[k] = at;
    }
    for (ULONG k = 1; k <= run; ++k) {
        EuInstr *one = steps[k];
        // The whole-struct copy below would overwrite the copy's own id and list links with the
        // original's, so they are saved here and put back.
        const ULONG id = one->id;
        EuInstr *next = one->next, *prev = one->prev;
        *one = *instr;
        one->id = id;
        one->next = next;
        one->prev = prev;
        one->refCount = 0;
        one->runCount = 0;
        one->link = one->chainNext = nullptr;
        one->dst.reg = runStep(instr->dst.reg, k);
        for (EuSource &src : one->src) {
            // The links cached for component k are read before all four are cleared, and then
            // become the links of component 0, the only component the new instruction has.
            const LONG def = src.defLink[k], use = src.useLink[k];
            for (ULONG c = 0; c < 4; ++c)
                src.defLink[c] = src.useLink[c] = -1;
            // An immediate has no component to step to, so its field stays as it is; constants and
            // general registers advance with the step.
            if (src.kind != EU_KIND_IMMEDIATE)
                src.reg = runStep(src.reg, k);
            if (src.kind == EU_KIND_GENERAL) {
                src.defLink[0] = def;
                src.useLink[0] = use;
            }
        }
        moveStepRecords(ctx, instr, k, one);
    }
    // The original keeps just its first step, so the links of the components that went to the
    // copies are dropped.
    for (EuSource &src : instr->src)
        for (ULONG c = 1; c < 4; ++c)
            src.defLink[c] = src.useLink[c] = -1;
    // With no run left, scFindOperandDef can use the instruction's cached links again.
    instr->runCount = 0;
    return S_OK;
}

// ---- Group ids --------------------------------------------------------------

ULONG scCurrentGroupId(ScContext *ctx)
{
    ScWork *w = ctx->work;
    // A non-null current set implies that w is not null and the class is in range, so the test
    // must come before the array access. Without a set the answer is 0.
    return scCurrentSet(ctx) != nullptr ? w->groupIds[w->currentClass] & 0xFFFF : 0;
}

void scAdvanceGroupId(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (scCurrentSet(ctx) == nullptr)
        return;
    ULONG &counter = w->groupIds[w->currentClass];
    // Past the last id a new group would share an id with an unrelated one.
    if (counter + 1 >= SC_GROUP_IDS) {
        // The first fault recorded is kept, and the counter stays where it is, so the caller
        // learns of the exhausted ids through buildFault and not from a return value.
        if (w->buildFault == S_OK)
            w->buildFault = E_NOTIMPL;
        return;
    }
    ++counter;
}

namespace
{
// Room in the group table for id (the table grows with the ids taken).
HRESULT reserveGroup(ScContext *ctx, ULONG id)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    if (id < s->groupCapacity)
        return S_OK;
    ULONG want = s->groupCapacity != 0 ? s->groupCapacity : 64;
    // Doubles until id itself fits: for id 200 and a capacity of 64 it goes to 128 and then 256.
    while (want <= id)
        want *= 2;
    void *mem = nullptr;
    if (scAlloc(&mem, want * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    LONG *heads = static_cast<LONG *>(mem);
    // Old heads are copied and the added ones start as -1. The old table is freed only after this,
    // so a failed allocation leaves it in place and usable.
    for (ULONG i = 0; i < want; ++i)
        heads[i] = i < s->groupCapacity ? s->groupHeads[i] : -1;
    scFreeTyped(&s->groupHeads, ctx->options);
    s->groupHeads = heads;
    s->groupCapacity = want;
    return S_OK;
}
} // namespace

HRESULT scIndexDefGroup(ScContext *ctx, LONG def)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ScDef *d = scDefAt(ctx, def);
    // Definitions without a group, and those marked as a range, are left out of the table, and
    // that counts as success.
    if (d == nullptr || !(d->defFlags & SC_DEF_GROUPED) || (d->defFlags & SC_DEF_RANGE))
        return S_OK;
    const ULONG id = scDefGroupId(d->defFlags);
    if (reserveGroup(ctx, id) != S_OK)
        return E_OUTOFMEMORY;
    // Pushed at the front of its group's chain. A definition must not be indexed again while it is
    // the head, or its link would name itself.
    d->nextInGroup = s->groupHeads[id];
    s->groupHeads[id] = def;
    return S_OK;
}

HRESULT scRenumberGroup(ScContext *ctx, ULONG from, ULONG to)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    // An id beyond the table has no chain to move, so there is nothing to do.
    if (s == nullptr || from == to || from >= s->groupCapacity)
        return S_OK;
    // Room for the new id is made before the old chain is detached, so running out of memory
    // leaves the group as it was.
    if (reserveGroup(ctx, to) != S_OK)
        return E_OUTOFMEMORY;
    LONG d = s->groupHeads[from];
    s->groupHeads[from] = -1;
    ScDef *defs = static_cast<ScDef *>(s->defs.storage);
    for (ULONG steps = 0; d >= 0 && static_cast<ULONG>(d) < s->defCount && steps++ < s->defCount;) {
        // Saved first, because moving the definition overwrites nextInGroup. Each one is pushed at
        // the front of the other chain: 9, 4, 2 moved onto a chain holding 7 gives 2, 4, 9, 7.
        const LONG next = defs[d].nextInGroup;
        // A definition whose flag word was taken over since it was indexed
        // belongs to the chain of its present id.
        if ((defs[d].defFlags & SC_DEF_GROUPED) && scDefGroupId(defs[d].defFlags) == from) {
            defs[d].defFlags = (defs[d].defFlags & ~SC_DEF_GROUP_MASK) | (to << SC_DEF_GROUP_SHIFT);
            defs[d].nextInGroup = s->groupHeads[to];
            s->groupHeads[to] = d;
        }
        d = next;
    }
    return S_OK;
}
