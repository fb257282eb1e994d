// Spilling temporaries to the scratch store. A spilled web lives in a
// scratch slot: a store follows each of its definitions and a load precedes
// each use, and the instructions work on one of four staging registers bound
// to their hardware numbers (operand kind 16). The members of an instruction
// group execute together, so a packing table shares the staging registers out
// among them, saving a hardware register around the group when four are not
// enough. Geometry shaders that address their outputs relatively keep each
// spilled web in a register of its own instead (register mode).
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"

#include <string.h>

namespace
{

void chainSpecialWrite(ScContext *ctx, EuInstr *in)
{
    in->chainNext = ctx->work->specialWrites;
    ctx->work->specialWrites = in;
}

void bindSpecial(EuSource &s, ULONG reg)
{
    s.kind = EU_KIND_INDEXED;
    s.reg = reg;
}

EuInstr *newLoad(ScContext *ctx, EuInstr *anchor, bool before, ULONG staging, ULONG slot)
{
    EuInstr *ld = scInsertAllocInstr(ctx, anchor, before, EU_ITML);
    if (ld == nullptr)
        return nullptr;
    ld->dst.kind = EU_KIND_INDEXED;
    ld->dst.reg = staging;
    ld->dst.writeMask = scIsGeometry(ctx) ? 15 : 1;
    bindSpecial(ld->src[0], 0);
    ld->src[1].kind = EU_KIND_IMMEDIATE;
    ld->src[1].reg = slot;
    ld->flags &= ~EU_F_INDEXED;
    chainSpecialWrite(ctx, ld);
    return ld;
}

bool isTemp(LONG kind, ULONG reg)
{
    return kind == EU_KIND_GENERAL && reg < SC_REG_INPUT_BASE;
}

bool writesDest(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) != 0;
}

// A branch, a jump or the end of the shader: it stays its block's last.
bool closesBlock(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOW) != 0 || in->target != nullptr || in->opcode == EU_JUMP;
}

// Component step k of a register (a run walks the components of one register).
ULONG stepOf(ULONG reg, ULONG k)
{
    return (reg & ~3u) | ((reg + k) & 3);
}

// The instruction group an instruction belongs to: its first member (which
// carries the count of the members after it) and its last, within the block.
EuInstr *groupHead(ScContext *ctx, EuInstr *in)
{
    ScBlock *b = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(in->function)), in->block);
    EuInstr *head = in;
    for (ULONG guard = 0; head->chainCount <= 0 && b != nullptr && head != b->firstEu && head->prev != nullptr &&
                          (head->prev->flags & EU_F_CHAIN_HEAD) && guard < 64;
         ++guard)
        head = head->prev;
    return head;
}

// Calls f(member, index) for the group's members from its head, in order.
template <typename F> void eachMember(ScContext *ctx, EuInstr *head, F f)
{
    ScBlock *b = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(head->function)), head->block);
    const ULONG count = head->chainCount > 0 ? static_cast<ULONG>(head->chainCount) + 1 : 1;
    EuInstr *in = head;
    for (ULONG i = 0; i < count && i < 64 && in != nullptr; ++i) {
        f(in, i);
        if (b == nullptr || in == b->lastEu)
            break;
        in = in->next;
    }
}

EuInstr *groupLast(ScContext *ctx, EuInstr *head)
{
    EuInstr *last = head;
    eachMember(ctx, head, [&](EuInstr *m, ULONG) { last = m; });
    return last;
}

} // namespace

HRESULT scUseGuardOf(ScContext *ctx, const EuInstr *in, EuInstr *st)
{
    // The guard's reads are the predicates' records.
    const ScClassScope on(ctx, 1);
    ScDefUseSet *predicates = scDefUseOf(ctx, 1);
    HRESULT hr = S_OK;
    LONG def = -1, use = -1;
    bool found = scFindOperandDefBySlot(ctx, in, SC_SLOT_PREDICATE, in->guard.reg, &def, &use);
    for (LONG last = -1, steps = 0; found && hr == S_OK && steps < static_cast<LONG>(predicates->defCount);
         ++steps, last = def, found = scNextDefWithUse(ctx, in->guard.reg, in, &def, &use)) {
        if (def == last)
            continue; // a condition slot reading the same register
        const LONG web = scDefIn(predicates, def)->web;
        ScUse *u = scNewUseSlot(ctx);
        if (u == nullptr) {
            hr = E_OUTOFMEMORY;
            break;
        }
        u->instr = st;
        u->slot = SC_SLOT_PREDICATE;
        u->comp = 0;
        const LONG index = static_cast<LONG>(predicates->useCount);
        if (scNewUseRecord(ctx) != S_OK) {
            hr = E_OUTOFMEMORY;
            break;
        }
        scAppendUse(ctx, def, index);
        if (scWebIn(predicates, web) != nullptr)
            scPushWebUse(ctx, web, index);
    }
    return hr;
}

EuInstr *scNewScratchStore(ScContext *ctx, EuInstr *anchor, bool before, ULONG staging, ULONG slot,
                           ULONG writeMask)
{
    EuInstr *st = scInsertAllocInstr(ctx, anchor, before, EU_ITMS);
    if (st == nullptr)
        return nullptr;
    st->dst.kind = EU_KIND_INDEXED;
    st->dst.reg = 0;
    st->dst.writeMask = scIsGeometry(ctx) ? writeMask & 15 : 1;
    bindSpecial(st->src[0], staging);
    st->src[1].kind = EU_KIND_IMMEDIATE;
    st->src[1].reg = slot;
    st->flags &= ~EU_F_INDEXED;
    chainSpecialWrite(ctx, st);
    return st;
}

bool scNoEmitAfter(const EuInstr *instr, ScContext *ctx)
{
    const ScBlock *b = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(instr->function)), instr->block);
    if (b == nullptr || b->kind != SC_FLOW_END)
        return false;
    ULONG steps = 0;
    for (const EuInstr *x = instr->next; x != nullptr && steps++ < 0x1000000u; x = x->next)
        if (scIsEmitClass(x->opcode))
            return false;
    return true;
}

EuInstr *scNewScratchLoad(ScContext *ctx, EuInstr *anchor, ULONG staging, ULONG slot)
{
    return newLoad(ctx, anchor, true, staging, slot);
}

EuInstr *scInsertSpecialSave(ScContext *ctx, ULONG slot, ULONG special, EuInstr *instr)
{
    EuInstr *st = scNewScratchStore(ctx, instr, true, special, slot, 15);
    if (st == nullptr)
        return nullptr;
    EuInstr *pad = scInsertAllocNop(ctx, st, false, 0);
    if (pad == nullptr)
        return nullptr;
    pad->flags |= EU_F_PAD_CHAIN;
    return st;
}

EuInstr *scInsertSpecialLoad(EuInstr *instr, ScContext *ctx, ULONG slot, ULONG special)
{
    return newLoad(ctx, instr, true, special, slot);
}

// ---- Packing tables --------------------------------------------------------

LONG scPackFindOrAddReg(ScPackTable *t, ULONG reg)
{
    for (ULONG i = 0; i < t->count && i < SC_PACK_ENTRIES; ++i)
        if (t->entries[i].reg == reg)
            return static_cast<LONG>(i);
    if (t->count >= SC_PACK_ENTRIES)
        return -1;
    ScPackEntry &e = t->entries[t->count];
    memset(&e, 0, sizeof(e));
    e.reg = reg;
    e.staging = ~0u;
    return static_cast<LONG>(t->count++);
}

bool scPackNoteUse(ScPackTable *t, ULONG kind, ULONG reg, LONG link, ULONG comp)
{
    const LONG i = scPackFindOrAddReg(t, reg);
    if (i < 0)
        return false;
    ScPackEntry &e = t->entries[i];
    const bool fresh = e.kind == 0;
    switch (kind) {
    case SC_PACK_WITH_TEMP: {
        bool known = false;
        for (ULONG l = 0; l < e.linkCount; ++l)
            known = known || e.links[l] == link;
        if (link >= 0 && !known && e.linkCount < SC_PACK_ENTRIES)
            e.links[e.linkCount++] = link;
        e.kind = SC_PACK_WITH_TEMP;
        break;
    }
    case SC_PACK_BESIDE_SPECIAL:
        e.comps[comp & 3] = 1;
        e.kind = fresh || e.kind == SC_PACK_BESIDE_SPECIAL ? SC_PACK_BESIDE_SPECIAL : SC_PACK_WITH_TEMP;
        break;
    case SC_PACK_ALONE:
        if (fresh || e.kind == SC_PACK_WRITTEN)
            e.kind = SC_PACK_ALONE;
        break;
    default:
        if (fresh)
            e.kind = kind;
        break;
    }
    return true;
}

namespace
{

bool inList(const LONG list[SC_PACK_ENTRIES], LONG n)
{
    for (ULONG i = 0; i < SC_PACK_ENTRIES; ++i)
        if (list[i] == n)
            return true;
    return false;
}

LONG placeInList(LONG list[SC_PACK_ENTRIES], LONG n)
{
    for (ULONG i = 0; i < SC_PACK_ENTRIES; ++i)
        if (list[i] == -1) {
            list[i] = n;
            return n;
        }
    return -1;
}

} // namespace

LONG scPackChooseSlot(LONG list[SC_PACK_ENTRIES], const UCHAR comps[4])
{
    // Thirteen registers per component cover a full list.
    for (LONG n = 0; n < 4 * static_cast<LONG>(SC_PACK_ENTRIES + 1); ++n)
        if (!comps[n & 3] && !inList(list, n))
            return placeInList(list, n);
    return -1;
}

LONG scPackFirstFreeSlot(LONG list[SC_PACK_ENTRIES])
{
    for (LONG n = 0; n <= static_cast<LONG>(SC_PACK_ENTRIES); ++n)
        if (!inList(list, n))
            return placeInList(list, n);
    return -1;
}

namespace
{

// What scPackSpecialRegs collects of a group before it hands out registers.
struct GroupRegs {
    LONG names[SC_PACK_ENTRIES]; // registers the group's bound operands name
    ULONG compUse[4];            // bound sources per component
    ULONG defined[SC_PACK_ENTRIES]; // bound destinations no member reads
    ULONG definedAt[SC_PACK_ENTRIES]; // the member writing each
    ULONG definedCount;
    bool written[SC_PACK_ENTRIES]; // the entry is a destination of the group
    bool full;

    void name(ULONG reg)
    {
        if (!inList(names, static_cast<LONG>(reg)) && placeInList(names, static_cast<LONG>(reg)) < 0)
            full = true;
    }
};

// Scratch slots 0-3 are the group saves' (the spill slots start at 4); a
// group that saves more registers numbers the further saves from
// kExtraSaveSlot until the spill slots are known, and they then take the
// slots past them.
constexpr ULONG kSaveSlots = 4;
constexpr ULONG kExtraSaveSlot = 0x100000;

} // namespace

HRESULT scPackSpecialRegs(ScContext *ctx, EuInstr *first, ScPackTable *t)
{
    t->first = first;
    t->count = 0;
    t->result = S_OK;
    const ULONG base = scStagingBase(ctx);
    GroupRegs r{};
    for (LONG &n : r.names)
        n = -1;
    // Bound operands; a bound destination some member reads is not reusable.
    ULONG boundDst[64], boundAt[64];
    ULONG boundDstCount = 0;
    eachMember(ctx, first, [&](EuInstr *in, ULONG i) {
        for (ULONG s = 0; s < 3; ++s)
            if (scOperandPresent(in, s) && in->src[s].kind == EU_KIND_INDEXED) {
                ++r.compUse[in->src[s].reg & 3];
                r.name(in->src[s].reg);
            }
        if (writesDest(in) && in->dst.kind == EU_KIND_INDEXED) {
            r.name(in->dst.reg);
            if (boundDstCount < 64) {
                boundAt[boundDstCount] = i;
                boundDst[boundDstCount++] = in->dst.reg;
            }
        }
    });
    for (ULONG d = 0; d < boundDstCount; ++d) {
        bool read = false;
        eachMember(ctx, first, [&](EuInstr *in, ULONG) {
            for (ULONG s = 0; s < 3; ++s)
                read = read || (scOperandPresent(in, s) && in->src[s].kind == EU_KIND_INDEXED &&
                                in->src[s].reg == boundDst[d]);
        });
        if (!read && r.definedCount < SC_PACK_ENTRIES) {
            r.definedAt[r.definedCount] = boundAt[d];
            r.defined[r.definedCount++] = boundDst[d];
        }
    }
    // The spilled temporaries (those still unbound), by how they are read.
    bool fits = true;
    eachMember(ctx, first, [&](EuInstr *in, ULONG i) {
        ULONG temps[3], specials[3], nt = 0, ns = 0;
        for (ULONG s = 0; s < 3; ++s) {
            if (!scOperandPresent(in, s))
                continue;
            if (isTemp(in->src[s].kind, in->src[s].reg))
                temps[nt++] = in->src[s].reg;
            else if (in->src[s].kind == EU_KIND_INDEXED)
                specials[ns++] = in->src[s].reg;
        }
        for (ULONG a = 0; a < nt; ++a) {
            bool paired = false;
            for (ULONG b = 0; b < nt; ++b) {
                if (a == b)
                    continue;
                paired = true;
                if (temps[a] == temps[b]) {
                    fits = fits && scPackNoteUse(t, SC_PACK_ALONE, temps[a], -1, 0);
                } else {
                    const LONG other = scPackFindOrAddReg(t, temps[b]);
                    fits = fits && other >= 0 && scPackNoteUse(t, SC_PACK_WITH_TEMP, temps[a], other, 0);
                }
            }
            for (ULONG s = 0; s < ns; ++s)
                fits = fits && scPackNoteUse(t, SC_PACK_BESIDE_SPECIAL, temps[a], -1, specials[s] & 3);
            if (!paired && ns == 0)
                fits = fits && scPackNoteUse(t, SC_PACK_ALONE, temps[a], -1, 0);
            const LONG e = scPackFindOrAddReg(t, temps[a]);
            if (e >= 0 && i > t->entries[e].user)
                t->entries[e].user = i;
        }
        if (writesDest(in) && isTemp(in->dst.kind, in->dst.reg)) {
            fits = fits && scPackNoteUse(t, SC_PACK_WRITTEN, in->dst.reg, -1, 0);
            const LONG e = scPackFindOrAddReg(t, in->dst.reg);
            if (e >= 0) {
                r.written[e] = true;
                t->entries[e].user = i;
            }
        }
    });
    if (!fits || r.full) {
        t->result = E_NOTIMPL; // more registers than one table holds
        return t->result;
    }
    bool taken[4] = {};
    ULONG saves = 0;
    EuInstr *last = groupLast(ctx, first);
    ScBlock *blk = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(first->function)), first->block);
    // A hardware register saved in front of the group and loaded back behind it.
    auto save = [&](LONG reg) -> HRESULT {
        if (reg < 0)
            return E_NOTIMPL;
        const ULONG k = saves++;
        const ULONG slot = k < kSaveSlots ? k : kExtraSaveSlot + (k - kSaveSlots);
        EuInstr *st = scInsertSpecialSave(ctx, slot, static_cast<ULONG>(reg), first);
        if (st == nullptr)
            return E_OUTOFMEMORY;
        st->flags |= EU_F_HIGH22;
        const bool atEnd = blk == nullptr || last == blk->lastEu || last->next == nullptr;
        EuInstr *ld = atEnd ? newLoad(ctx, last, false, static_cast<ULONG>(reg), slot)
                            : scInsertSpecialLoad(last->next, ctx, slot, static_cast<ULONG>(reg));
        if (ld == nullptr)
            return E_OUTOFMEMORY;
        if (!atEnd)
            ld->next->flags |= EU_F_HIGH22;
        return S_OK;
    };
    auto give = [&](ScPackEntry &e, ULONG index) {
        e.staging = base + index;
        taken[index] = true;
        r.name(e.staging);
    };
    auto fromOrder = [&](ScPackEntry &e) {
        for (ULONG index = 4; index-- > 0;)
            if (!taken[index]) {
                give(e, index);
                return true;
            }
        return false;
    };
    HRESULT hr = S_OK;
    // One kind of entry after the other: place(e, i) answers true when it
    // found the entry a register, spare(e) names a register to save instead.
    auto pass = [&](ULONG kind, auto place, auto spare) {
        for (ULONG i = 0; hr == S_OK && i < t->count; ++i) {
            ScPackEntry &e = t->entries[i];
            if (e.kind != kind || place(e, i))
                continue;
            if (hr != S_OK)
                break; // placing failed on its own (a save it made)
            const LONG reg = spare(e);
            hr = save(reg);
            e.staging = static_cast<ULONG>(reg);
        }
    };
    // The entries read together with one may not take its component.
    auto flagLinks = [&](const ScPackEntry &e) {
        for (ULONG l = 0; e.staging != ~0u && l < e.linkCount; ++l)
            if (e.links[l] >= 0 && static_cast<ULONG>(e.links[l]) < t->count)
                t->entries[e.links[l]].comps[e.staging & 3] = 1;
    };
    auto choose = [&](ScPackEntry &e) { return scPackChooseSlot(r.names, e.comps); };
    // The staging register an entry has in member m (~0u while unplaced).
    auto stagingAt = [&](ULONG reg, ULONG m) {
        for (ULONG j = 0; j < t->count; ++j) {
            if (t->entries[j].reg != reg)
                continue;
            for (ULONG k = 0; k < t->splitCount; ++k)
                if (t->splits[k].entry == j && t->splits[k].member == m)
                    return t->splits[k].staging;
            return t->entries[j].staging;
        }
        return ~0u;
    };
    // An entry read beside operands that together hold every component:
    // each member reading it gets a staging register off the components its
    // own bound operands and already placed spilled temporaries read (one
    // already handed to an earlier member where it fits, else a free one,
    // else a saved register), loaded in front of the group.
    auto split = [&](ScPackEntry &e, ULONG i) {
        if (r.written[i])
            return false;
        const ULONG start = t->splitCount;
        ULONG handed[4], handedCount = 0;
        bool ok = true;
        eachMember(ctx, first, [&](EuInstr *in, ULONG m) {
            UCHAR comps[4] = {};
            bool reads = false;
            for (ULONG s = 0; s < 3; ++s) {
                if (!scOperandPresent(in, s))
                    continue;
                if (isTemp(in->src[s].kind, in->src[s].reg) && in->src[s].reg == e.reg) {
                    reads = true;
                } else if (in->src[s].kind == EU_KIND_INDEXED) {
                    comps[in->src[s].reg & 3] = 1;
                } else if (isTemp(in->src[s].kind, in->src[s].reg)) {
                    // Another spilled temporary read beside it, placed already.
                    const ULONG held = stagingAt(in->src[s].reg, m);
                    if (held != ~0u)
                        comps[held & 3] = 1;
                }
            }
            if (!reads || !ok)
                return;
            LONG staging = -1;
            for (ULONG h = 0; h < handedCount && staging < 0; ++h)
                if (!comps[handed[h] & 3])
                    staging = static_cast<LONG>(handed[h]);
            for (ULONG index = 0; index < 4 && staging < 0; ++index)
                if (!taken[index] && !comps[index]) {
                    taken[index] = true;
                    staging = static_cast<LONG>(base + index);
                    r.name(base + index);
                }
            if (staging < 0) {
                staging = scPackChooseSlot(r.names, comps);
                if (staging < 0 || (hr = save(staging)) != S_OK) {
                    ok = false;
                    return;
                }
            }
            bool known = false;
            for (ULONG h = 0; h < handedCount; ++h)
                known = known || handed[h] == static_cast<ULONG>(staging);
            if (!known && handedCount < 4)
                handed[handedCount++] = static_cast<ULONG>(staging);
            if (t->splitCount >= SC_PACK_SPLITS) {
                ok = false;
                return;
            }
            t->splits[t->splitCount++] = ScPackSplit{i, m, static_cast<ULONG>(staging)};
        });
        if (!ok || hr != S_OK || t->splitCount == start) {
            t->splitCount = start;
            return false;
        }
        e.staging = t->splits[start].staging;
        return true;
    };
    auto any = [&](ScPackEntry &) { return scPackFirstFreeSlot(r.names); };
    // Read together with another temporary: the least used free component,
    // which the entries read with it may then not take.
    pass(
        SC_PACK_WITH_TEMP,
        [&](ScPackEntry &e, ULONG i) {
            LONG best = -1;
            for (ULONG index = 0; index < 4; ++index)
                if (!taken[index] && !e.comps[index] && (best < 0 || r.compUse[index] < r.compUse[best]))
                    best = static_cast<LONG>(index);
            if (best >= 0) {
                give(e, static_cast<ULONG>(best));
                flagLinks(e);
                return true;
            }
            // The temporaries and bound operands read with it rule out every
            // component: each member reading it gets a register of its own.
            if (!(e.comps[0] && e.comps[1] && e.comps[2] && e.comps[3]))
                return false;
            const ULONG start = t->splitCount;
            if (!split(e, i))
                return false;
            for (ULONG k = start; k < t->splitCount; ++k)
                for (ULONG l = 0; l < e.linkCount; ++l)
                    if (e.links[l] >= 0 && static_cast<ULONG>(e.links[l]) < t->count)
                        t->entries[e.links[l]].comps[t->splits[k].staging & 3] = 1;
            return true;
        },
        [&](ScPackEntry &e) {
            const LONG reg = choose(e);
            if (reg >= 0) {
                e.staging = static_cast<ULONG>(reg);
                flagLinks(e);
            }
            return reg;
        });
    // Beside a bound operand: a free component, a destination of the group
    // nobody reads written no earlier than the entry is read, else a saved
    // register.
    pass(
        SC_PACK_BESIDE_SPECIAL,
        [&](ScPackEntry &e, ULONG i) {
            for (ULONG index = 0; index < 4; ++index)
                if (!taken[index] && !e.comps[index]) {
                    give(e, index);
                    return true;
                }
            for (ULONG d = 0; d < r.definedCount; ++d)
                if (r.defined[d] != ~0u && !e.comps[r.defined[d] & 3] && !r.written[i] &&
                    r.definedAt[d] >= e.user) {
                    e.staging = r.defined[d];
                    r.defined[d] = ~0u;
                    return true;
                }
            return e.comps[0] && e.comps[1] && e.comps[2] && e.comps[3] && split(e, i);
        },
        choose);
    // Read alone: the highest free component, else any saved register.
    pass(
        SC_PACK_ALONE, [&](ScPackEntry &e, ULONG) { return fromOrder(e); }, any);
    // Written only: the highest free component, else the register of an
    // earlier entry read no later than this one is written (it is free by
    // then), else a saved register.
    pass(
        SC_PACK_WRITTEN,
        [&](ScPackEntry &e, ULONG i) {
            if (fromOrder(e))
                return true;
            for (ULONG j = 0; j < i; ++j) {
                const ScPackEntry &x = t->entries[j];
                bool shared = false;
                for (ULONG k = 0; k < t->count; ++k)
                    shared = shared || (k != j && t->entries[k].staging == x.staging);
                if (!r.written[j] && !shared && x.staging != ~0u && x.user <= e.user) {
                    e.staging = x.staging;
                    return true;
                }
            }
            return false;
        },
        choose);
    t->result = hr;
    return hr;
}

// ---- The spill -------------------------------------------------------------

namespace
{

class Spill
{
  public:
    Spill(ScContext *c, ScAllocGraph *graph)
        : ctx(c), g(graph), vector(scIsGeometry(c)), base(scStagingBase(c))
    {
        scFreeListInit(sizeof(ScPackTable), &pool, 32);
        for (LONG &x : outputSlot)
            x = -1;
    }
    ~Spill() { scFreeListRelease(ctx, &pool); }
    Spill(const Spill &) = delete;
    Spill &operator=(const Spill &) = delete;

    HRESULT node(ULONG n);
    // Register mode: each spilled web in a register of its own from o + 4,
    // reached through registers 0-3, whose values wait in o to o + 3.
    void useRegisters(ULONG o)
    {
        saveBase = o;
        nextRegister = o + 4;
    }
    ULONG registersEnd() const { return nextRegister; }

  private:
    bool staging(ULONG reg) const { return reg >= base && reg < base + 4; }
    HRESULT table(EuInstr *member, ScPackTable **out);
    HRESULT groupStaging(EuInstr *in, ULONG reg, ULONG *out);
    HRESULT definition(const ScDef *d, ULONG s, ULONG slot, ULONG w);
    HRESULT use(const ScUse *u, ULONG s, ULONG slot, ULONG w);
    HRESULT emitUse(EuInstr *in, ULONG s, ULONG slot, ULONG mask);
    bool covers(const EuInstr *in, ULONG k, ULONG w) const;
    ULONG freeComponent(const EuInstr *in, ULONG reads, ULONG start) const;
    EuInstr *move(EuInstr *anchor, bool before, ULONG to, ULONG from, ULONG mask);
    HRESULT registerDefinition(const ScDef *d, ULONG c, ULONG home, ULONG w);
    HRESULT registerUse(const ScUse *u, ULONG c, ULONG home, ULONG w);
    HRESULT restoreAtSuccessors(EuInstr *branch, ULONG c);
    HRESULT restoreAt(ScFunction *f, LONG from, LONG to, ULONG c);
    HRESULT saveLeaving(ScBlock *p, ULONG c);
    bool loadedAt(const EuInstr *in, ULONG c) const;
    HRESULT loadAtEnd(ULONG w, ULONG slot);

    ScContext *ctx;
    ScAllocGraph *g;
    const bool vector;
    const ULONG base;
    ScFreeList pool;
    ScPackTable *tables = nullptr;
    ULONG saveBase = 0, nextRegister = 0; // register mode when nextRegister != 0
    // A spilled output of whole-register code: its hardware number (-1: the
    // web is no output) and the slot its register's own value waits in
    // while an emit reads the output there.
    LONG outputNumber = -1;
    ULONG outputSave = 0;
    // Instructions in front of which a spilled value was loaded into register
    // c (whose own value then waits in its save register already).
    struct Loaded {
        const EuInstr *in;
        ULONG c;
    };
    Loaded loaded[64];
    ULONG loadedCount = 0;
    // Blocks that begin by restoring register c, and blocks that save c as
    // they leave (for a successor that restores it).
    struct BlockReg {
        const ScBlock *b;
        ULONG c;
    };
    BlockReg restored[64], saved[64];
    ULONG restoredCount = 0, savedCount = 0;
    // Per-component code, by output component: the slot its spilled webs
    // share (-1 none yet), and whether the end loads it already.
    LONG outputSlot[4 * SC_OUTPUT_SLOTS];
    bool endLoaded[4 * SC_OUTPUT_SLOTS] = {};
};

// A whole-register copy 0xC003132B in front of or behind the anchor.
EuInstr *Spill::move(EuInstr *anchor, bool before, ULONG to, ULONG from, ULONG mask)
{
    EuInstr *mv = scInsertAllocInstr(ctx, anchor, before, EU_FMOVL);
    if (mv == nullptr)
        return nullptr;
    mv->dst.kind = EU_KIND_INDEXED;
    mv->dst.reg = to;
    mv->dst.writeMask = mask & 15;
    bindSpecial(mv->src[0], from);
    return mv;
}

bool Spill::loadedAt(const EuInstr *in, ULONG c) const
{
    for (ULONG i = 0; i < loadedCount; ++i)
        if (loaded[i].in == in && loaded[i].c == c)
            return true;
    return false;
}

// Register mode, a definition: register c takes the value, which then goes
// to the web's own register; c gets its value back.
HRESULT Spill::registerDefinition(const ScDef *d, ULONG c, ULONG home, ULONG w)
{
    EuInstr *in = d->instr;
    if (!scIsRealInstr(in) || !writesDest(in))
        return S_OK;
    if ((in->flags & EU_F_CHAIN_HEAD) || in->dst.kind != EU_KIND_GENERAL || in->dst.reg != w)
        return E_NOTIMPL;
    // A use of this instruction saved register c already.
    if (!loadedAt(in, c)) {
        EuInstr *pad = scInsertAllocNop(ctx, in, true, 5);
        EuInstr *save = pad != nullptr ? move(pad, false, saveBase + c, c, 15) : nullptr;
        if (save == nullptr || scInsertAllocNop(ctx, save, false, 5) == nullptr)
            return E_OUTOFMEMORY;
    }
    in->dst.kind = EU_KIND_INDEXED;
    in->dst.reg = c;
    EuInstr *pad = scInsertAllocNop(ctx, in, false, 5);
    EuInstr *keep = pad != nullptr ? move(pad, false, home, c, in->dst.writeMask) : nullptr;
    EuInstr *pad2 = keep != nullptr ? scInsertAllocNop(ctx, keep, false, 5) : nullptr;
    if (pad2 == nullptr || move(pad2, false, c, saveBase + c, 15) == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

// Register mode, a use: register c's value is saved, c takes the web's
// value for the reader and gets its own back behind it.
HRESULT Spill::registerUse(const ScUse *u, ULONG c, ULONG home, ULONG w)
{
    EuInstr *in = u->instr;
    if (!scIsRealInstr(in) || u->slot > 2)
        return S_OK;
    ULONG reads = 0;
    for (ULONG k = 0; k < 3; ++k)
        if (covers(in, k, w))
            reads |= 1u << k;
    if (reads == 0)
        return S_OK;
    // A branch keeps the value in the register as it leaves: its successors
    // restore the register (calls, returns and other flow are refused).
    const bool branch = in->target != nullptr || (in->opcode & EU_OP_FLOW);
    if ((in->flags & EU_F_CHAIN_HEAD) ||
        (branch && ((in->opcode != EU_B && in->opcode != EU_IB) || in->target == nullptr ||
                    (in->flowRole >= SC_FLOW_CALL && in->flowRole <= SC_FLOW_RET))))
        return E_NOTIMPL;
    const ULONG b = freeComponent(in, reads, c);
    if (b > 3 || loadedCount >= 64)
        return E_NOTIMPL;
    loaded[loadedCount++] = Loaded{in, b};
    EuInstr *save = move(in, true, saveBase + b, b, 15);
    EuInstr *pad = save != nullptr ? scInsertAllocNop(ctx, in, true, 5) : nullptr;
    EuInstr *load = pad != nullptr ? move(in, true, b, home, 15) : nullptr;
    if (load == nullptr || scInsertAllocNop(ctx, in, true, 5) == nullptr)
        return E_OUTOFMEMORY;
    for (ULONG k = 0; k < 3; ++k)
        if ((reads >> k) & 1)
            bindSpecial(in->src[k], b);
    if (branch)
        return restoreAtSuccessors(in, b);
    if (writesDest(in) && in->dst.kind == EU_KIND_INDEXED && in->dst.reg == b)
        return S_OK; // the instruction's own result stays
    EuInstr *after = scInsertAllocNop(ctx, in, false, 5);
    if (after == nullptr || move(after, false, b, saveBase + b, 15) == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

// A spilled output of per-component code: every block that ends the shader
// loads its slot into the output's number last. Refused when a web of the
// same output component that reaches the end kept a register (the load
// would overwrite it on that web's ways; the colouring spills all of them
// or none).
HRESULT Spill::loadAtEnd(ULONG w, ULONG slot)
{
    const ULONG at = w - SC_REG_OUTPUT_BASE;
    const ScIoSlot *io = at / 4 < SC_OUTPUT_SLOTS ? ctx->outputs.slots[at / 4] : nullptr;
    const LONG number = io != nullptr ? io->c[w & 3].hwNumber : -1;
    if (number < 0 || static_cast<ULONG>(number) >= base)
        return E_NOTIMPL;
    bool kept = false;
    for (ULONG i = 0; i < scGeneralDefUse(ctx)->webCount && !kept; ++i) {
        const ScWeb *x = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(i));
        const ScDef *first = x != nullptr ? scDefIn(scGeneralDefUse(ctx), x->firstDef) : nullptr;
        if (first == nullptr || first->reg != w || x->node >= g->nodeCount ||
            (g->nodes[x->node].state & SC_NODE_SPILLED))
            continue;
        scEachUseOfWeb(ctx, x, [&](LONG, const ScUse *u) { kept = kept || u->instr == scUseExit(); });
    }
    if (kept)
        return E_NOTIMPL;
    ScFunction *f = scFunctionAt(ctx, 0);
    HRESULT hr = S_OK;
    scEachValidBlock(f, [&](ULONG b, ScBlock &blk) {
        if (hr != S_OK || b < 2 || (blk.succ[0] != 1 && blk.succ[1] != 1))
            return;
        if (blk.lastEu == nullptr) {
            hr = E_NOTIMPL;
            return;
        }
        // In front of the closing jump, with the pause a load needs.
        EuInstr *last = blk.lastEu;
        EuInstr *ld = newLoad(ctx, last, closesBlock(last), static_cast<ULONG>(number), slot);
        if (ld == nullptr || scInsertAllocNop(ctx, ld, false, 5) == nullptr) {
            hr = E_OUTOFMEMORY;
            return;
        }
        ld->flags |= EU_F_HIGH22;
    });
    return hr;
}

// Register mode, a branch that leaves with a spilled value in register c:
// both successors begin by bringing c's own value back from its save
// register, so every other way into them saves c as it leaves.
HRESULT Spill::restoreAtSuccessors(EuInstr *branch, ULONG c)
{
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(branch->function));
    ScBlock *b = scValidBlock(f, branch->block);
    if (b == nullptr || b->lastEu != branch)
        return E_NOTIMPL;
    bool targetFound = false;
    for (ULONG s = 0; s < 2; ++s) {
        const LONG to = b->succ[s];
        if (to < 0 || (s == 1 && to == b->succ[0]))
            continue;
        ScBlock *t = scValidBlock(f, to);
        if (t == nullptr || to < 2 || t->firstEu == nullptr)
            return E_NOTIMPL;
        targetFound = targetFound || t->firstEu == branch->target;
        if (HRESULT hr = restoreAt(f, branch->block, to, c); hr != S_OK)
            return hr;
    }
    return targetFound ? S_OK : E_NOTIMPL;
}

HRESULT Spill::restoreAt(ScFunction *f, LONG from, LONG to, ULONG c)
{
    ScBlock *t = &f->blocks[to];
    for (ULONG i = 0; i < restoredCount; ++i)
        if (restored[i].b == t && restored[i].c == c)
            return S_OK;
    if (restoredCount >= 64)
        return E_NOTIMPL;
    // The other ways in first: one that enters before the first block or
    // from nowhere has no place for the save.
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && t->pred[i] != -1; ++i) {
        const LONG p = t->pred[i];
        ScBlock *pb = scValidBlock(f, p);
        if (pb == nullptr || p < 2 || pb->lastEu == nullptr)
            return E_NOTIMPL;
        if (p == from || loadedAt(pb->lastEu, c))
            continue; // it leaves through a branch that saved c itself
        if (HRESULT hr = saveLeaving(pb, c); hr != S_OK)
            return hr;
    }
    restored[restoredCount++] = BlockReg{t, c};
    // The branch read c just before: a pause, the restore, and a pause
    // before the block's own first instruction reads it.
    EuInstr *restore = move(t->firstEu, true, c, saveBase + c, 15);
    if (restore == nullptr || scInsertAllocNop(ctx, restore, false, 5) == nullptr ||
        scInsertAllocNop(ctx, restore, true, 5) == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

// The save of register c at the end of block p: in front of its closing
// branch, or behind its last instruction when it falls through.
HRESULT Spill::saveLeaving(ScBlock *p, ULONG c)
{
    for (ULONG i = 0; i < savedCount; ++i)
        if (saved[i].b == p && saved[i].c == c)
            return S_OK;
    if (savedCount >= 64)
        return E_NOTIMPL;
    saved[savedCount++] = BlockReg{p, c};
    EuInstr *save = move(p->lastEu, closesBlock(p->lastEu), saveBase + c, c, 15);
    if (save == nullptr || scInsertAllocNop(ctx, save, false, 5) == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

// The component from start on that no other bound source of the
// instruction reads (sources in reads excepted), 4 when none.
ULONG Spill::freeComponent(const EuInstr *in, ULONG reads, ULONG start) const
{
    ULONG bank = 0;
    for (ULONG k = 0; k < 3; ++k)
        if (!((reads >> k) & 1) && scOperandPresent(in, k) && in->src[k].kind == EU_KIND_INDEXED)
            bank |= 1u << (in->src[k].reg & 3);
    for (ULONG step = 0; step < 4; ++step)
        if (!((bank >> ((start + step) & 3)) & 1))
            return (start + step) & 3;
    return 4;
}

HRESULT Spill::table(EuInstr *member, ScPackTable **out)
{
    EuInstr *head = groupHead(ctx, member);
    for (ScPackTable *t = tables; t != nullptr; t = t->next)
        if (t->first == head) {
            *out = t;
            return t->result;
        }
    ScPackTable *t = static_cast<ScPackTable *>(scFreeListAlloc(ctx, &pool));
    if (t == nullptr)
        return E_OUTOFMEMORY; // the group's operands would be left without staging registers
    memset(t, 0, sizeof(*t));
    t->next = tables;
    tables = t;
    *out = t;
    return scPackSpecialRegs(ctx, head, t);
}

// The staging register the group's table gives a spilled register.
HRESULT Spill::groupStaging(EuInstr *in, ULONG reg, ULONG *out)
{
    ScPackTable *t = nullptr;
    const HRESULT hr = table(in, &t);
    if (hr != S_OK)
        return hr;
    for (ULONG i = 0; i < t->count; ++i)
        if (t->entries[i].reg == reg && t->entries[i].staging != ~0u) {
            *out = t->entries[i].staging;
            // A member with a staging register of its own.
            if (t->splitCount != 0)
                eachMember(ctx, t->first, [&](EuInstr *m, ULONG index) {
                    if (m != in)
                        return;
                    for (ULONG k = 0; k < t->splitCount; ++k)
                        if (t->splits[k].entry == i && t->splits[k].member == index)
                            *out = t->splits[k].staging;
                });
            return S_OK;
        }
    return E_NOTIMPL;
}

HRESULT Spill::definition(const ScDef *d, ULONG s, ULONG slot, ULONG w)
{
    EuInstr *in = d->instr;
    // A value live on entry is the caller's (its own definitions store it)
    // or undefined: a store of a staging register there would only overwrite the slot.
    if (!scIsRealInstr(in) || !writesDest(in))
        return S_OK;
    const bool grouped = (in->flags & EU_F_CHAIN_HEAD) != 0;
    const ULONG k = d->comp > 0 ? static_cast<ULONG>(d->comp) & 3 : 0;
    if (grouped && in->runCount != 0)
        return E_NOTIMPL;
    if (in->dst.kind == EU_KIND_GENERAL) {
        ULONG reg = in->dst.reg == w ? s : scMoveToComponent(s, in->dst.reg, w);
        if (grouped) {
            const HRESULT hr = groupStaging(in, in->dst.reg, &reg);
            if (hr != S_OK)
                return hr;
        }
        in->dst.kind = EU_KIND_INDEXED;
        in->dst.reg = reg;
    } else if (in->dst.kind != EU_KIND_INDEXED || in->runCount == 0 || !staging(in->dst.reg)) {
        return E_NOTIMPL; // another member of the run was not spilled with this one
    }
    const ULONG held = stepOf(in->dst.reg, k);
    // A predicated write may leave the register as it was: the staging
    // register then holds the web's value from its slot, so that the store
    // keeps what an earlier definition stored.
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), d->web);
    bool predicated = false;
    for (const EuCondSlot &c : in->cond)
        predicated = predicated || (c.flags & EU_COND_ACTIVE) != 0;
    if (predicated && web != nullptr && web->defCount > 1) {
        EuInstr *anchor = grouped ? groupHead(ctx, in) : in;
        if (newLoad(ctx, anchor, true, held, slot) == nullptr)
            return E_OUTOFMEMORY;
        anchor->flags |= EU_F_HIGH22;
    }
    EuInstr *after = grouped ? groupLast(ctx, groupHead(ctx, in)) : in;
    const bool texture = (in->opcode & EU_OP_TEXTURE_UNIT) != 0;
    EuInstr *at = after;
    if (!texture) {
        // Reciprocal forms followed by an empty cycle keep that cycle next to them.
        ScBlock *blk = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(in->function)), in->block);
        const ULONG low = in->opcode;
        if ((ctx->options->chipFeatures & 0x3030300u) && low >= EU_RCP && low <= EU_RCP + 3 && blk != nullptr &&
            after != blk->lastEu && after->next != nullptr && after->next->opcode == EU_NOP &&
            after->next->src[0].reg == 0)
            at = after->next;
        if ((at = scInsertAllocNop(ctx, at, false, 5)) == nullptr)
            return E_OUTOFMEMORY;
    }
    EuInstr *st = scNewScratchStore(ctx, at, false, held, slot, in->dst.writeMask);
    if (st == nullptr)
        return E_OUTOFMEMORY;
    st->guard = in->guard;
    if (in->guard.flags & EU_COND_ACTIVE) {
        const HRESULT hr = scUseGuardOf(ctx, in, st);
        if (hr != S_OK)
            return hr;
    }
    if (texture)
        st->flags |= EU_F_HIGH22;
    EuInstr *tail = scInsertAllocNop(ctx, st, false, 0);
    if (tail == nullptr)
        return E_OUTOFMEMORY;
    tail->flags |= EU_F_PAD_CHAIN;
    return S_OK;
}

// Source k reads the web's register w (at some step of its run).
bool Spill::covers(const EuInstr *in, ULONG k, ULONG w) const
{
    const EuSource &src = in->src[k];
    if (!scOperandPresent(in, k) || src.kind != EU_KIND_GENERAL)
        return false;
    if (src.reg == w)
        return true;
    return !vector && in->runCount != 0 && (src.reg >> 2) == (w >> 2) && ((w - src.reg) & 3) <= in->runCount;
}

HRESULT Spill::use(const ScUse *u, ULONG s, ULONG slot, ULONG w)
{
    EuInstr *in = u->instr;
    // A scratch store's address, in the register its destination names:
    // loaded into a staging component its value operand does not hold.
    if (scIsRealInstr(in) && u->slot == SC_SLOT_OWN_DEST && in->opcode == EU_ITMS) {
        if (in->dst.kind != EU_KIND_GENERAL || in->dst.reg != w || (in->flags & EU_F_CHAIN_HEAD))
            return S_OK;
        ULONG held = s;
        const EuSource &value = in->src[0];
        if (value.kind == EU_KIND_INDEXED && staging(value.reg) && value.reg == held)
            held = (s & ~3u) | ((s + 1) & 3);
        in->dst.kind = EU_KIND_INDEXED;
        in->dst.reg = held;
        if (newLoad(ctx, in, true, held, slot) == nullptr)
            return E_OUTOFMEMORY;
        in->flags |= EU_F_HIGH22;
        return S_OK;
    }
    if (!scIsRealInstr(in) || u->slot > 2)
        return S_OK;
    const bool grouped = (in->flags & EU_F_CHAIN_HEAD) != 0;
    ULONG reads = 0;
    for (ULONG k = 0; k < 3; ++k)
        if (covers(in, k, w))
            reads |= 1u << k;
    ULONG held = 0;
    if (reads == 0) {
        // Another member of a run read by this operand placed it already.
        const EuSource &src = in->src[u->slot];
        if (in->runCount == 0 || src.kind != EU_KIND_INDEXED || !staging(src.reg))
            return S_OK;
        held = stepOf(src.reg, u->comp);
    } else if (grouped) {
        if (in->runCount != 0)
            return E_NOTIMPL;
        const HRESULT hr = groupStaging(in, w, &held);
        if (hr != S_OK)
            return hr;
        for (ULONG k = 0; k < 3; ++k)
            if ((reads >> k) & 1)
                bindSpecial(in->src[k], held);
    } else {
        // The operand's first component moves past the components the other
        // bound sources read, and off the staging components they hold.
        ULONG bank = 0, occupied = 0;
        for (ULONG k = 0; k < 3; ++k) {
            const EuSource &src = in->src[k];
            if (((reads >> k) & 1) || !scOperandPresent(in, k) || src.kind != EU_KIND_INDEXED)
                continue;
            bank |= 1u << (src.reg & 3);
            if (staging(src.reg))
                for (ULONG j = 0; j <= in->runCount && j < 4; ++j)
                    occupied |= 1u << ((src.reg + j) & 3);
        }
        // A scratch store's address already staged.
        if (in->opcode == EU_ITMS && in->dst.kind == EU_KIND_INDEXED && staging(in->dst.reg))
            occupied |= 1u << (in->dst.reg & 3);
        const ULONG first = static_cast<ULONG>(__builtin_ctz(reads));
        const ULONG offset = (w - in->src[first].reg) & 3, width = in->runCount + 1;
        const ULONG start = (s - offset) & 3;
        LONG chosen = -1;
        for (ULONG step = 0; step < 4 && chosen < 0; ++step) {
            const ULONG b = (start + step) & 3;
            bool clear = !((bank >> b) & 1);
            for (ULONG j = 0; j < width && j < 4 && clear; ++j)
                clear = !((occupied >> ((b + j) & 3)) & 1);
            if (clear)
                chosen = static_cast<LONG>(b);
        }
        if (chosen < 0)
            return E_NOTIMPL; // the other sources hold every staging component
        held = (s & ~3u) | ((static_cast<ULONG>(chosen) + offset) & 3);
        for (ULONG k = 0; k < 3; ++k)
            if ((reads >> k) & 1)
                bindSpecial(in->src[k], (held & ~3u) | ((held - ((w - in->src[k].reg) & 3)) & 3));
    }
    // Relatively addressed forms: a destination addressed relatively reads
    // nothing of the web; a relative read loads only when its value operand
    // reads the web.
    const bool relative = (in->flags & EU_F_INDEXED) != 0;
    if (relative && (in->flags & EU_F_INDEXED_DEST))
        return S_OK;
    // The memory forms read their operands as they stand.
    if (relative && in->opcode != EU_ICML && in->opcode != EU_ITML && in->opcode != EU_ITMS) {
        const ULONG value = euHasSrc2(in->opcode) ? 2 : 1;
        if (!((reads >> value) & 1))
            return S_OK;
    }
    EuInstr *anchor = grouped ? groupHead(ctx, in) : in;
    if (newLoad(ctx, anchor, true, held, slot) == nullptr)
        return E_OUTOFMEMORY;
    anchor->flags |= EU_F_HIGH22;
    return S_OK;
}

// An emit reads a spilled output in its hardware register: the value comes
// from its slot through the staging register, the register's own value
// waiting in the output's save slot meanwhile and coming back behind the
// emit (not needed when no emit follows in the end block). The output's own
// slot keeps its value for later emits. The reload lands before the
// register's next reader in the block, or before the block ends.
HRESULT Spill::emitUse(EuInstr *in, ULONG s, ULONG slot, ULONG mask)
{
    const ULONG number = static_cast<ULONG>(outputNumber);
    EuInstr *ld = newLoad(ctx, in, true, s, slot);
    EuInstr *pad = ld != nullptr ? scInsertAllocNop(ctx, in, true, 5) : nullptr;
    EuInstr *save = pad != nullptr ? scNewScratchStore(ctx, in, true, number, outputSave, 15) : nullptr;
    EuInstr *mv = save != nullptr ? scInsertAllocInstr(ctx, in, true, EU_FMOV) : nullptr;
    if (mv == nullptr)
        return E_OUTOFMEMORY;
    in->flags |= EU_F_HIGH22;
    mv->dst.kind = EU_KIND_INDEXED;
    mv->dst.reg = number;
    mv->dst.writeMask = mask & 15;
    bindSpecial(mv->src[0], s);
    mv->flags |= EU_F_HIGH22;
    if (scNoEmitAfter(in, ctx))
        return S_OK;
    EuInstr *back = newLoad(ctx, in, false, number, outputSave);
    ScBlock *blk = back != nullptr
                       ? scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(in->function)), in->block)
                       : nullptr;
    if (blk == nullptr)
        return E_OUTOFMEMORY;
    for (EuInstr *x = back; x != blk->lastEu && x->next != nullptr;) {
        x = x->next;
        bool names = writesDest(x) && x->dst.kind == EU_KIND_INDEXED && x->dst.reg == number;
        for (ULONG k = 0; k < 3; ++k)
            names = names ||
                    (scOperandPresent(x, k) && x->src[k].kind == EU_KIND_INDEXED && x->src[k].reg == number);
        if (names) {
            x->flags |= EU_F_HIGH22;
            return S_OK;
        }
    }
    if (blk->kind == SC_FLOW_END)
        return S_OK;
    // In front of a closing branch, which must stay last.
    EuInstr *last = blk->lastEu;
    const bool branch = (last->opcode & EU_OP_FLOW) != 0 || last->target != nullptr;
    EuInstr *self = scInsertAllocInstr(ctx, last, branch, EU_FMOV);
    if (self == nullptr)
        return E_OUTOFMEMORY;
    self->dst.kind = EU_KIND_INDEXED;
    self->dst.reg = number;
    self->dst.writeMask = 15;
    bindSpecial(self->src[0], number);
    self->flags |= EU_F_HIGH22;
    return S_OK;
}

HRESULT Spill::node(ULONG n)
{
    const ScGraphNode &node = g->nodes[n];
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(node.web));
    const ScDef *first = web != nullptr ? scDefIn(scGeneralDefUse(ctx), web->firstDef) : nullptr;
    if (!(node.state & SC_NODE_SPILLED) || first == nullptr)
        return S_OK;
    const ULONG s = static_cast<ULONG>(node.color), w = first->reg;
    HRESULT hr = S_OK;
    if (nextRegister != 0) {
        const ULONG home = nextRegister++;
        scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *d) {
            if (hr == S_OK && d->firstUse >= 0)
                hr = registerDefinition(d, s & 3, home, w);
        });
        scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
            if (hr == S_OK)
                hr = registerUse(u, s & 3, home, w);
        });
        return hr;
    }
    // The webs of one output component of per-component code are values of
    // one register, never two at once: spilled, they share a slot, so a read
    // where several meet and the load at the end find the last one written.
    const ULONG at = w - SC_REG_OUTPUT_BASE;
    const bool pcOutput = !vector && (node.group & SC_GROUP_PRECOLORED) && scIsOutputRegister(w) &&
                          at < 4 * SC_OUTPUT_SLOTS;
    LONG *shared = pcOutput ? &outputSlot[at] : nullptr;
    const ULONG slot = shared != nullptr && *shared >= 0 ? static_cast<ULONG>(*shared) : ctx->spillSlots;
    // A spilled output of whole-register code takes a second slot, where its
    // register's own value waits while an emit reads the output there.
    const ScIoSlot *io =
        vector && (node.group & SC_GROUP_PRECOLORED) && scIsOutputRegister(w) && at < SC_OUTPUT_SLOTS
            ? ctx->outputs.slots[at]
            : nullptr;
    outputNumber = io != nullptr ? io->c[0].hwNumber : -1;
    outputSave = slot + 1;
    const ULONG mask = web->compMask & 15 ? static_cast<ULONG>(web->compMask) & 15 : 15;
    scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *d) {
        if (hr == S_OK && d->firstUse >= 0)
            hr = definition(d, s, slot, w);
    });
    bool atExit = false;
    scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
        atExit = atExit || u->instr == scUseExit();
        if (hr == S_OK)
            hr = outputNumber >= 0 && scIsRealInstr(u->instr) && scIsEmitClass(u->instr->opcode)
                     ? emitUse(u->instr, s, slot, mask)
                     : use(u, s, slot, w);
    });
    if (hr == S_OK && atExit && pcOutput && !endLoaded[at]) {
        endLoaded[at] = true;
        hr = loadAtEnd(w, slot);
    }
    if (hr == S_OK && (shared == nullptr || *shared < 0))
        ctx->spillSlots += outputNumber >= 0 ? 2 : 1;
    if (hr == S_OK && shared != nullptr)
        *shared = static_cast<LONG>(slot);
    outputNumber = -1;
    return hr;
}

} // namespace

namespace
{

// A spilled output keeps its slot's number, or takes the lowest free one
// below the staging registers: in whole-register code a number on its
// component that no output slot uses, in per-component code a register none
// of whose four numbers an output slot uses. False when there is none.
bool numberSpilledOutput(ScContext *ctx, ULONG slot, ULONG comp, bool vector)
{
    ScOutputDeclBlock &o = ctx->outputs;
    ScIoSlot *io = slot < SC_OUTPUT_SLOTS ? o.slots[slot] : nullptr;
    if (io == nullptr)
        return false;
    if (io->c[vector ? 0 : comp & 3].hwNumber >= 0)
        return true;
    const ULONG width = vector ? 1 : 4;
    for (ULONG number = vector ? comp : 0; number + width <= scStagingBase(ctx); number += 4) {
        bool taken = false;
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS && !taken; ++s)
            for (ULONG c = 0; o.slots[s] != nullptr && c < 4 && !taken; ++c) {
                const LONG h = o.slots[s]->c[c].hwNumber;
                taken = h >= static_cast<LONG>(number) && h < static_cast<LONG>(number + width);
            }
        if (taken)
            continue;
        for (ULONG c = 0; c < width; ++c)
            if (io->c[c].hwNumber < 0)
                io->c[c].hwNumber = static_cast<LONG>(number + c);
        return true;
    }
    return false;
}

} // namespace

HRESULT scSpillTemporaries(ScContext *ctx, ScAllocGraph *g)
{
    const ULONG base = scStagingBase(ctx);
    // Geometry shaders that address their outputs relatively keep spilled
    // webs in registers of their own above the inputs and outputs.
    const ULONG inputs = (ctx->inputs.registerCount + 3u) & ~3u, outputs = (ctx->outputs.registerCount + 3u) & ~3u;
    const ULONG o = inputs > 60 || outputs > 60 ? (inputs > outputs ? inputs : outputs) : 60;
    const bool registerMode =
        scIsGeometry(ctx) && (ctx->shaderFlags & SC_SF_OUTPUTS_RELATIVE) && g->spilled < 252 - o;
    for (ULONG n = 0; n < g->nodeCount; ++n) {
        ScGraphNode &node = g->nodes[n];
        if (!(node.state & SC_NODE_SPILLED))
            continue;
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(node.web));
        const ULONG comp = (web != nullptr ? web->component : 0) & 3;
        node.color = static_cast<LONG>(base + comp);
        scMarkColored(g, n);
        const bool vector = scIsGeometry(ctx);
        const ULONG at = node.reg - SC_REG_OUTPUT_BASE;
        if ((node.group & SC_GROUP_PRECOLORED) && scIsOutputRegister(node.reg) &&
            !numberSpilledOutput(ctx, vector ? at : at / 4, comp, vector))
            return E_NOTIMPL;
    }
    ctx->spillSlots = 4;
    Spill spill(ctx, g);
    if (registerMode)
        spill.useRegisters(o);
    HRESULT hr = S_OK;
    for (ULONG n = 0; hr == S_OK && n < g->nodeCount; ++n)
        hr = spill.node(n);
    if (hr == S_OK && registerMode)
        ctx->scratchRegMark = spill.registersEnd();
    // The group saves past the four save slots: the slots past the spill
    // slots (each group counts its own from the first of them).
    ULONG extra = 0;
    for (EuInstr *in = ctx->work->specialWrites; hr == S_OK && in != nullptr; in = in->chainNext)
        if ((in->opcode == EU_ITMS || in->opcode == EU_ITML) && in->src[1].kind == EU_KIND_IMMEDIATE &&
            in->src[1].reg >= kExtraSaveSlot && in->src[1].reg - kExtraSaveSlot < kExtraSaveSlot) {
            const ULONG k = in->src[1].reg - kExtraSaveSlot;
            in->src[1].reg = ctx->spillSlots + k;
            if (k + 1 > extra)
                extra = k + 1;
        }
    ctx->spillSlots += extra;
    return hr;
}
