// The def-use build of the current register class: the definitions (with
// inputs live on entry), the reaching definitions over every function and
// block (calls and returns as edges), the uses every definition reaches with
// the cached operand links, the end-of-shader pseudo uses and the webs. A
// read of a temporary that nothing defines becomes a read of 0.0.
#include "compiler/dataflow/dataflow.h"
#include "compiler/dataflow/reg_index.h"
#include "compiler/dataflow/walk.h"

#include "compiler/core/blocks.h"
#include "compiler/core/components.h"
#include "compiler/core/const_table.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"

#include <string.h>

namespace
{

// Register file code of each class.
LONG classFile(ULONG regClass)
{
    // A class number outside the table falls back to class 0 instead of reading past the end.
    return kScDfClassFile[regClass < SC_REG_CLASSES ? regClass : 0];
}
bool vectorCode(const ScContext *ctx)
{
    return scIsGeometry(ctx);
}
ULONG runOf(const EuInstr *in)
{
    // The count is clamped to 3 because it is used as an inclusive bound: loops run c = 0 to e, so
    // an instruction covers one to four components and masks built from it fit in four bits.
    return in->runCount > 3 ? 3 : in->runCount;
}
bool indexedOutputWrite(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED) && (in->flags & EU_F_INDEXED_DEST);
}
bool indexedInputRead(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED) && (in->flags & EU_F_INDEXED_GENERAL) &&
           !(in->flags & EU_F_INDEXED_DEST);
}
bool allOutputsBit(const EuInstr *in)
{
    return (in->flags2 & EU_F2_RELATIVE_IO) != 0;
}
// Kind 0 is the class 0 register file. Indexed writes that pass this test get their definition
// from the ordinary destination path, and scCollectDefs leaves them out of its extra
// indexed-output step.
bool definesThroughDest(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == 0;
}

const ScIndexedArray *rangeEntry(const ScContext *ctx, const EuInstr *in)
{
    // A linear search by key. The result is nullptr when the table has no storage or no entry
    // matches, and eachRangeReg then visits no register.
    const ScGrowList &l = ctx->work->indexedRegs;
    const ScIndexedArray *a = static_cast<const ScIndexedArray *>(l.data);
    for (ULONG i = 0; a != nullptr && i < l.used; ++i)
        if (a[i].key == in->indexedArray)
            return &a[i];
    return nullptr;
}
// Calls f(reg) for every register of an instruction's range entry.
template <typename F> void eachRangeReg(const ScContext *ctx, const EuInstr *in, F f)
{
    const ScIndexedArray *a = rangeEntry(ctx, in);
    if (a == nullptr)
        return;
    // The low 16 bits of arrayNumber select the block and the count is capped at 256. In vector
    // code block 2, k = 5 gives base + 133. In scalar code a step is one four-component register
    // and the destination picks the component: block 1, k = 3 and a destination ending in 2 give
    // base + 256 + 12 + 2 = base + 270.
    const ULONG block = a->arrayNumber & 0xFFFF;
    const ULONG count = a->regCount > 256 ? 256 : a->regCount;
    for (ULONG k = 0; k < count; ++k)
        f(vectorCode(ctx) ? SC_REG_STREAM_BASE + 64 * block + k
                          : SC_REG_STREAM_BASE + 256 * block + 4 * k + (in->dst.reg & 3));
}

bool slotUsed(const ScIoSlot &s)
{
    for (const ScIoComponent &c : s.c)
        if (c.flags & SC_IOC_PRESENT)
            return true;
    return false;
}
bool slotMarked(const ScIoSlot &s)
{
    for (const ScIoComponent &c : s.c)
        if (c.mark != 0)
            return true;
    return false;
}

// A committed definition; its index, or -1 when the pool cannot grow.
LONG addDef(ScContext *ctx, ULONG reg, EuInstr *instr, LONG comp, ULONG flags, ULONG writeMask, UCHAR kind)
{
    // The record is filled in before scAddDefToBucket and scIndexDefGroup, which file it by the
    // contents set here. The definition count is read before the commit, while it still equals the
    // index of this record.
    ScDef *d = scNewDefRecord(ctx);
    if (d == nullptr)
        return -1;
    d->reg = reg;
    d->instr = instr;
    d->comp = comp;
    d->defFlags = flags;
    d->writeMask = writeMask;
    d->liveMask = writeMask;
    d->writeKind = kind;
    const LONG index = static_cast<LONG>(scCurrentSet(ctx)->defCount);
    if (scAddDefToBucket(ctx) != S_OK || scIndexDefGroup(ctx, index) != S_OK)
        return -1;
    return index;
}

ULONG rangeBlockBits(const ScContext *ctx, ULONG reg)
{
    // Turns a range register back into a block number, matching the steps of 64 and 256 in
    // eachRangeReg. Register 0x3F4A00 gives 64808 + 728 = 65536 in vector code, which the 16-bit
    // mask reduces to 0, and 0 directly in scalar code. The next block starts at 0x3F4A40 or
    // 0x3F4B00 and gives 1.
    const ULONG block = vectorCode(ctx) ? (reg >> 6) + 728 : (reg >> 8) - 0x3F4A;
    return SC_DEF_RANGE | ((block & 0xFFFF) << SC_DEF_GROUP_SHIFT);
}

UCHAR specialWriteKind(const EuInstr *in)
{
    // Definitions marked here make linkUses flag their readers, unless the work flags turn those
    // marks off.
    const ULONG op = in->opcode;
    return (op & EU_OP_TEXTURE_UNIT) || EU_OP_LOW(op) == 0x1034 || op == EU_ICML || op == EU_ITML
               ? SC_WK_SPECIAL
               : 0;
}

// Calls f(function, block, instr) for every instruction of every valid, not
// removed block, in block order.
template <typename F> void eachInstr(ScContext *ctx, F f)
{
    ScWork *w = ctx->work;
    for (ULONG fi = 0; w->functions != nullptr && fi < ctx->functionCount; ++fi)
        scEachValidBlock(&w->functions[fi], [&](ULONG b, ScBlock &blk) {
            // Blocks 0 and 1 are passed over, as are empty ones, since the walk needs a first
            // instruction to start from.
            if (b < 2 || (blk.flags & SC_BLOCK_REMOVED) || blk.firstEu == nullptr)
                return;
            // The guard allows one step more than the pool has instructions, so a list whose links
            // form a cycle still ends. The usual end is the block's last instruction, which is
            // visited before the walk stops.
            ULONG guard = scPoolUsed(&ctx->euPool) + 1;
            for (EuInstr *in = blk.firstEu; in != nullptr && guard-- != 0; in = in->next) {
                f(fi, b, in);
                if (in == blk.lastEu)
                    break;
            }
        });
}

} // namespace

ULONG scComponentReg(ScContext *ctx, ULONG reg, ULONG c)
{
    // Scalar code numbers components separately, and the sum wraps inside its group of four:
    // register 6 with c = 3 gives 4 | (9 & 3) = 5, not 9. Vector code names whole registers, so
    // the component makes no difference.
    return vectorCode(ctx) ? reg : (reg & ~3u) | ((reg + c) & 3);
}

ULONG scWrittenComponents(ScContext *ctx, const EuInstr *in)
{
    return scWrittenComponentsOf(ctx, in, static_cast<ULONG>(ctx->work->currentClass));
}

ULONG scWrittenComponentsOf(ScContext *ctx, const EuInstr *in, ULONG regClass)
{
    // A mask of 0 means the instruction writes nothing in this class, either because it has no
    // destination or because the destination lies in another register file.
    if (!(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != classFile(regClass))
        return 0;
    const ULONG e = runOf(in);
    // Vector code reports the whole run: a run count of 0 gives 1 and a run count of 3 gives 15.
    // Which components of the register are written is kept in the definition's write mask instead.
    if (vectorCode(ctx))
        return (2u << e) - 1;
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    // Scalar texture instructions write just the components whose result bit is set. The two low
    // opcodes below also need the bit in the destination write mask. For the texture class a clear
    // result bit drops the component, except components 0 to 2 of a pixel shader.
    const ULONG result = (in->texWord >> 25) & 0xF;
    ULONG mask = 0;
    for (ULONG c = 0; c <= e; ++c) {
        const bool r = (result >> c) & 1;
        if ((op & EU_OP_TEXTURE_UNIT) && !r)
            continue;
        if ((low == 0x1039 || low == 0x103A) && !((in->dst.writeMask >> c) & 1))
            continue;
        if (scDfTextureClass(op) && !r && !(scIsPixel(ctx) && c < 3))
            continue;
        mask |= 1u << c;
    }
    return mask;
}

bool scOutputInputEntry(const ScContext *ctx, ULONG entry, ULONG *input)
{
    // The output parameter is written just on success, so callers set it beforehand. A missing
    // map, an entry past its end and an invalid entry all answer false.
    const ScOutputInputEntry *map = ctx->work != nullptr ? ctx->work->outputInputMap : nullptr;
    if (map == nullptr || entry >= SC_OUTPUT_INPUT_ENTRIES || !map[entry].valid)
        return false;
    *input = map[entry].inputReg;
    return true;
}

// ---- Collecting definitions ----------------------------------------------------------

HRESULT scCollectDefs(ScContext *ctx, ULONG regClass)
{
    ScDefUseSet *set = scCurrentSet(ctx);
    if (set == nullptr)
        return E_UNEXPECTED;
    // Collection starts from nothing: the count goes to 0 and the bucket and group chains are
    // emptied, because indexes left in them would refer to definitions of the previous build.
    set->defCount = 0;
    for (ULONG b = 0; b < SC_DEFUSE_BUCKETS; ++b)
        set->buckets[b] = set->bucketTails[b] = -1;
    for (ULONG i = 0; set->groupHeads != nullptr && i < set->groupCapacity; ++i)
        set->groupHeads[i] = -1;
    ScWork *w = ctx->work;
    const LONG k = static_cast<LONG>(regClass);
    const bool vec = vectorCode(ctx);
    bool failed = false;
    // The live-on-entry definition of each input register, found without a
    // walk of its bucket.
    void *entryMem = nullptr;
    constexpr ULONG inputs = SC_REG_INPUT_END - SC_REG_INPUT_BASE;
    if (k == 0) {
        if (scAlloc(&entryMem, inputs * sizeof(LONG), ctx) != S_OK)
            return E_OUTOFMEMORY;
        // Filling the bytes with 0xFF makes each LONG -1, which stands for no entry definition
        // yet.
        memset(entryMem, 0xFF, inputs * sizeof(LONG));
    }
    LONG *entryOf = static_cast<LONG *>(entryMem);
    // After the first failure this does nothing, so callers need not test each add and the error
    // is returned once at the end. The first live-on-entry definition of an input register is
    // noted in the table, which lets entryDef find it again and keeps later reads from adding a
    // second one.
    auto add = [&](ULONG reg, EuInstr *instr, LONG comp, ULONG flags, ULONG mask, UCHAR kind) {
        if (failed)
            return;
        const LONG d = addDef(ctx, reg, instr, comp, flags, mask, kind);
        if (d < 0)
            failed = true;
        else if (entryOf != nullptr && instr == scDefEntry() && scIsInputRegister(reg) &&
                 entryOf[reg - SC_REG_INPUT_BASE] < 0)
            entryOf[reg - SC_REG_INPUT_BASE] = d;
    };
    // Registers outside the input range, and classes without the table, go through the slower
    // search by instruction.
    auto entryDef = [&](ULONG reg) {
        return entryOf != nullptr && scIsInputRegister(reg) ? entryOf[reg - SC_REG_INPUT_BASE]
                                                            : scFindDefByInstr(ctx, reg, scDefEntry());
    };
    // Inputs live on entry.
    if (k == 0) {
        // The major version sits in bits 8 to 15, so a version word ending in 0x0300 gives 3.
        // Versions below 3 add no inputs in this loop; theirs come from the source scan further
        // down.
        const ULONG major = (ctx->version >> 8) & 0xFF;
        // Direct3D 9 inputs read through an index are marked by the scan.
        const bool marked =
            (ctx->shaderFlags & 0x40) != 0 || (scIoAddressedBySlot(ctx) && (ctx->declFlags & SC_DECL_INPUTS_RELATIVE));
        for (ULONG p = 0; p < SC_INPUT_SLOTS && (major == 3 || major >= 4); ++p) {
            const ScIoSlot &s = w->inputs[p];
            // Version 3 takes inputs here just when indexed reads exist, and then the marked
            // slots. From version 4 on, the marked slots are taken when indexed reads exist and
            // otherwise the slots with a present component.
            const bool take = major == 3 ? marked && slotMarked(s) : marked ? slotMarked(s) : slotUsed(s);
            if (!take)
                continue;
            if (vec) {
                // Geometry inputs repeat per vertex at a distance of 32 registers: slot 2 of
                // vertex 1 is base + 34. A scale of 0 counts as one vertex.
                const ULONG vertices = ctx->inputSizeScale != 0 ? ctx->inputSizeScale : 1;
                for (ULONG v = 0; v < vertices; ++v)
                    add(SC_REG_INPUT_BASE + p + 32 * v, scDefEntry(), 0, SC_DEF_IO, 15, 0);
            } else {
                for (ULONG c = 0; c < 4; ++c)
                    add(SC_REG_INPUT_BASE + 4 * p + c, scDefEntry(), 0, SC_DEF_IO, 15, 0);
            }
        }
    }
    // The default predicate has no writing instruction when the shader starts, so an entry
    // definition gives its readers something to link to. scReachingDefs puts it in the boundary
    // set.
    if (k == 1 && (ctx->shaderFlags & 0x2))
        add(scDfDefaultPredicate(ctx), scDefEntry(), 0, 0, 15, 0);
    eachInstr(ctx, [&](ULONG, ULONG, EuInstr *in) {
        if (failed)
            return;
        const ULONG op = in->opcode;
        // These marks are put back to their starting state before links are built, because
        // linkUses and scDefGenKill later set the first, and linkUses clears the second when a
        // special definition and its reader share a block. Without the reset, marks of an earlier
        // build would remain.
        if (k == 0 && (w->workFlags & SC_WF_BUILD_FOR_ALLOC) && (w->workFlags & SC_WF_ALT_SCHEDULER)) {
            in->flags &= ~0x10u;
            in->flags2 |= 0x40000u;
        }
        if (k == 3 && (w->workFlags & SC_WF_ALT_SCHEDULER)) {
            in->word10a = 0; // the class-3 use counter
            in->link = nullptr;
        }
        if (k == 2) {
            // A copy of class 2 register 8 into an input register is recorded as a definition of
            // register 8. scReachingDefs places the definitions of register 8 in the boundary set,
            // so the value counts as present from the start.
            if (in->dst.kind == 0 && scIsInputRegister(in->dst.reg) && (op & EU_OP_HAS_SRC0) &&
                in->src[0].kind == 2 && in->src[0].reg == 8)
                add(8, in, 0, 0, in->dst.writeMask & 15, 0);
            // A call defines register 7, which BLR reads in scBuildUses.
            if (op == EU_BL || op == EU_IBL)
                add(7, in, 0, 0, 15, 0);
        }
        // SETA defines register 0 of class 3 and has no further part in this class, so the general
        // destination handling is skipped.
        if (k == 3 && op == EU_SETA) {
            add(0, in, 0, 0, 15, 0);
            return;
        }
        const ULONG written = scWrittenComponentsOf(ctx, in, regClass);
        const ULONG e = runOf(in);
        if (written != 0) {
            const ULONG result = (in->texWord >> 25) & 0xF & ((2u << e) - 1);
            const bool partial = (op & EU_OP_TEXTURE_UNIT) && !vec;
            // A run is grouped when it really yields several components. With e = 3, a scalar
            // texture result of 0100 has one bit and stays ungrouped, while 0101 has two and makes
            // a group. The result bits were first cut to the length of the run.
            const bool grouped = e > 0 && op != EU_ITMS && (!partial || __builtin_popcount(result) > 1);
            for (ULONG c = 0; c <= e; ++c) {
                if (!((written >> c) & 1))
                    continue;
                const ULONG reg = scComponentReg(ctx, in->dst.reg, c);
                const ULONG compBits = (reg & 3) << SC_DEF_COMP_SHIFT;
                ULONG flags = 0;
                if (k == 0 && scIsOutputRegister(reg))
                    flags |= SC_DEF_IO | (vec ? 0 : compBits);
                if (k == 0 && scIsInputRegister(reg))
                    flags |= SC_DEF_IO;
                if (k == 0 && reg >= SC_REG_STREAM_BASE)
                    flags |= rangeBlockBits(ctx, reg);
                if (grouped) {
                    // Group numbers and range block numbers are stored at the same shift, so the
                    // field is cleared before the group number goes in. Otherwise the two values
                    // would be ORed together.
                    flags = (flags & ~SC_DEF_GROUP_MASK) | SC_DEF_GROUPED | (4u << SC_DEF_WIDTH_SHIFT) |
                            compBits | (scCurrentGroupId(ctx) << SC_DEF_GROUP_SHIFT);
                    if (partial)
                        flags |= SC_DEF_TEXTURE_GROUP;
                }
                if (e > 0)
                    flags |= SC_DEF_MULTI;
                // Scalar definitions carry a write mask of 0, since their register number already
                // names the component. linkUses tests live masks in vector code alone, so the 0
                // hides nothing.
                add(reg, in, static_cast<LONG>(c), flags, vec ? in->dst.writeMask & 15 : 0,
                    specialWriteKind(in));
            }
            // The number advances after each written run, grouped or not, so that two runs never
            // share one and become tied by accident.
            if (e > 0)
                scAdvanceGroupId(ctx);
        }
        // An indexed write may land on any register it can address, so it becomes a definition of
        // each of them: the marked outputs when the instruction may reach all outputs, otherwise
        // the registers of its range entry.
        if (k == 0 && indexedOutputWrite(in) && !definesThroughDest(in)) {
            if (allOutputsBit(in)) {
                for (ULONG p = 0; p < SC_OUTPUT_SLOTS; ++p) {
                    if (!slotMarked(w->outputs[p]))
                        continue;
                    for (ULONG c = 0; c < (vec ? 1u : 4u); ++c)
                        add(scOutputReg(p, c, vec), in, 0, SC_DEF_IO, 15, 0);
                }
            } else {
                eachRangeReg(ctx, in, [&](ULONG reg) { add(reg, in, 0, rangeBlockBits(ctx, reg), 15, 0); });
            }
        }
        if (k == 0) {
            for (ULONG s = 0; s < 3; ++s) {
                const EuSource &src = in->src[s];
                if (!euSourcePresent(in, s) || src.kind != 0 || !scIsInputRegister(src.reg))
                    continue;
                // An input first seen in a read gets its entry definition here. Once added it is
                // found by entryDef, so later reads merely add the multi-component flag where the
                // reader covers more than one component.
                for (ULONG c = 0; c <= e; ++c) {
                    const ULONG reg = scComponentReg(ctx, src.reg, c);
                    const LONG d = entryDef(reg);
                    if (d >= 0) {
                        if (e > 0)
                            scDfDefs(scCurrentSet(ctx))[d].defFlags |= SC_DEF_MULTI;
                    } else {
                        add(reg, scDefEntry(), 0, SC_DEF_IO | (e > 0 ? SC_DEF_MULTI : 0), 15, 0);
                    }
                }
            }
        }
    });
    // Outputs that output-move coalescing maps to inputs keep their inputs live.
    for (ULONG entry = 0; k == 0 && !failed && entry < 128; ++entry) {
        ULONG input = 0;
        if (!scOutputInputEntry(ctx, entry, &input))
            continue;
        // Vector code folds four entries into one register: entry 6 is output 1 with component
        // bits 2, while scalar code uses output register 6 directly.
        const ULONG out = SC_REG_OUTPUT_BASE + (vec ? entry / 4 : entry);
        add(out, scDefEntry(), 0, SC_DEF_IO | ((entry & 3) << SC_DEF_COMP_SHIFT), 15, 0);
        // In vector code all four rounds name the same register, so a definition added in the
        // first round is found and marked again by the others.
        for (ULONG c = 0; c < 4 && !failed; ++c) {
            const ULONG reg = scComponentReg(ctx, input, c);
            const LONG d = entryDef(reg);
            if (d >= 0)
                scDfDefs(scCurrentSet(ctx))[d].writeKind |= SC_WK_MAPPED_INPUT;
            else
                add(reg, scDefEntry(), 0, SC_DEF_IO, 15, SC_WK_MAPPED_INPUT);
        }
    }
    scFree(&entryMem, ctx->options);
    return failed ? E_OUTOFMEMORY : S_OK;
}

// ---- Gen and kill -------------------------------------------------------------------

namespace
{

// State of one use walk, owned by scBuildUses. The dirty list names each definition once, because
// it is appended to just when a definition receives its first override record.
struct UseWalk {
    LONG *dirty; // definitions with override records in this block
    ULONG dirtyCount;
    bool failed;
};
// Set while scBuildUses walks the blocks and null otherwise. scDefGenKill tests it before making
// override records, so the gen and kill pass makes none.
UseWalk *g_walk = nullptr; // the use walk in progress (single-threaded compile)

} // namespace

// Applies one write to the set. With a kill set this builds a block's gen and kill sets for
// scReachingDefs; with a null kill set it moves the running set of the use walk past the
// instruction. The index gives short cuts for common cases, and whatever they do not cover goes
// through the scan of the register's definitions at the end.
void scDefGenKill(ScContext *ctx, EuInstr *in, ULONG reg, ULONG *set, ULONG *kill, ULONG regClass)
{
    ScDef *all = scDfDefs(scCurrentSet(ctx));
    const bool vec = vectorCode(ctx);
    const EuCondSlot *pred = scDfPredicateOf(in);
    // A write surely replaces the old value when it is unpredicated, runs under the default
    // predicate, or writes the very predicate register it is predicated on. Other predicated
    // writes may not happen, so older definitions must stay in the set.
    const bool kills = pred == nullptr || pred->reg == scDfDefaultPredicate(ctx) ||
                       ((in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == 1 && in->dst.reg == pred->reg);
    // An indexed output write hits one register of its range, unknown here, so it can add its
    // definitions but must not remove others.
    const bool neverKills = regClass == 0 && indexedOutputWrite(in) && !allOutputsBit(in);
    ScDfRegIndex *x = scDfIndex(ctx);
    const LONG id = x != nullptr ? scDfIndexId(x, reg) : -1;
    LONG ownDef = -1;
    ULONG owns = 0;
    auto own = [&](LONG d) {
        ScDef &o = all[d];
        scSetAdd(set, static_cast<ULONG>(d));
        // The own definition goes into the kill set as well. A later plain write can then take it
        // out of gen without touching kill, and the definition still counts as killed for values
        // arriving from other blocks.
        if (kill != nullptr)
            scSetAdd(kill, static_cast<ULONG>(d));
        // The write makes the value whole again, undoing components that earlier writes in this
        // walk had covered.
        if (vec)
            o.liveMask = o.writeMask = in->dst.writeMask & 15;
        if (kill == nullptr) {
            // A new value: the records kept for the old one no longer hide
            // it. They stay listed, so the block's list names o only once.
            for (ScOverride *r = o.overrides; r != nullptr; r = r->next)
                r->active = 0;
            if (x != nullptr)
                scDfIndexListAdd(x, d);
        }
        ownDef = d;
        ++owns;
    };
    // In the use walk the set's definitions of the register are listed:
    // only those need to leave.
    const bool listed = id >= 0 && kill == nullptr && x->listing;
    // A plain write leaves only its own definitions of the register in the
    // set: once the others are known to be out (and in the kill set), only
    // the one the last write left needs to go.
    const bool plain = !vec && kills && !neverKills;
    if (id >= 0) {
        // A matching stamp means the last plain write in this walk left at most one definition,
        // named in only. Take definitions 4 and 9 of one register, written in that order: the
        // first write clears the register and leaves 4, the second removes just 4 and leaves 9.
        if (plain && x->stamp[id] == x->epoch) {
            const LONG last = x->only[id];
            if (last >= 0 && all[last].instr != in)
                scSetRemove(set, static_cast<ULONG>(last));
            scDfEachOwnDef(ctx, reg, in, own);
            x->only[id] = ownDef;
            // The field can name one definition. When an instruction owns several of the register,
            // the stamp is dropped so that readers look at the set instead.
            if (owns > 1)
                x->stamp[id] = 0;
            return;
        }
        if (plain) {
            // The first plain write of the register in this walk: all its
            // definitions leave (those listed, or word by word) and its own
            // come back.
            if (listed)
                scDfIndexEachListed(x, id, [&](LONG d) { scSetRemove(set, static_cast<ULONG>(d)); });
            else
                scDfIndexKillAll(x, id, set, kill);
            scDfEachOwnDef(ctx, reg, in, own);
            x->stamp[id] = owns <= 1 ? x->epoch : 0;
            x->only[id] = ownDef;
            return;
        }
        if (kill != nullptr && vec && x->classAt != nullptr) {
            // Whole registers in the gen and kill walk: the register's record
            // of covered components decides which definitions leave; the
            // own ones count whole from here.
            if (kills && !neverKills)
                scDfIndexCover(x, all, id, in->dst.writeMask & 15, in, set, kill);
            scDfEachOwnDef(ctx, reg, in, [&](LONG d) {
                own(d);
                scDfIndexRevive(x, all, d);
            });
            return;
        }
        if (listed && vec && kills && !neverKills) {
            // Whole registers: the listed definitions lose the components
            // written, and leave once none is left.
            scDfIndexEachListed(x, id, [&](LONG d) {
                ScDef &o = all[d];
                if (o.instr == in || !scSetHas(set, static_cast<ULONG>(d)))
                    return;
                // With a write mask of 1111, a write of 0011 leaves 1100 and the definition stays
                // visible. A following write of 1100 leaves nothing and it goes out of the set.
                o.liveMask &= ~in->dst.writeMask;
                if (!(o.liveMask & 15))
                    scSetRemove(set, static_cast<ULONG>(d));
            });
            scDfEachOwnDef(ctx, reg, in, own);
            // Partly covered definitions may still be present beside the new one, so the register
            // must not be treated as having a single candidate.
            x->stamp[id] = 0;
            x->only[id] = ownDef;
            return;
        }
    }
    // The value -2 means not looked up yet, which is different from a failed search, so the search
    // by instruction runs at most once per call.
    LONG overrider = -2;
    bool failed = false;
    scDfEachDefOfReg(ctx, reg, [&](LONG d) {
        ScDef &o = all[d];
        if (failed)
            return;
        if (o.instr == in) {
            own(d);
            return;
        }
        // Whole registers: only a write that surely happens covers
        // components, and o dies once they cover all of it.
        if (vec && kills && !neverKills) {
            o.liveMask &= ~in->dst.writeMask;
            if (o.liveMask & 15)
                return;
        }
        if (kills && !neverKills) {
            scSetRemove(set, static_cast<ULONG>(d));
            if (kill != nullptr)
                scSetAdd(kill, static_cast<ULONG>(d));
            return;
        }
        // Override records are made just in the use walk and for predicated writes that leave the
        // old value in place. The gen and kill pass needs nothing more, since the old definition
        // simply stays.
        if (kill != nullptr || pred == nullptr || neverKills || g_walk == nullptr)
            return;
        // A predicated write that does not kill: readers predicated like it
        // do not see o, when it writes all of o.
        if (vec && (o.writeMask & ~in->dst.writeMask & 15) != 0)
            return;
        if (overrider == -2)
            overrider = scFindDefByInstr(ctx, reg, in);
        ScOverride *r = static_cast<ScOverride *>(scFreeListAlloc(ctx, &ctx->work->freeList));
        // The failure is kept locally to stop the scan and in the walk so that scBuildUses, which
        // gets no return value from here, can report it after the instruction.
        if (r == nullptr) {
            g_walk->failed = failed = true;
            return;
        }
        r->def = overrider;
        r->active = 1;
        r->instr = in;
        r->next = o.overrides;
        // A definition is listed when its first record is attached. Records that are later
        // switched off stay attached, so it is not listed again within the block.
        if (o.overrides == nullptr)
            g_walk->dirty[g_walk->dirtyCount++] = d;
        o.overrides = r;
        if (scIsRealInstr(o.instr) && scDfTextureClass(o.instr->opcode))
            in->flags |= 0x10u;
    });
    // After this path several definitions of the register may remain, so eachCandidate has to test
    // them against the set.
    if (id >= 0) {
        x->stamp[id] = plain && owns <= 1 && !failed ? x->epoch : 0;
        x->only[id] = ownDef;
    }
}

namespace
{

// The registers an instruction writes for the walks, each once: f(reg).
template <typename F> void eachWrittenReg(ScContext *ctx, LONG k, EuInstr *in, bool useWalk, F f)
{
    // Both walks use this, and useWalk selects the few differences between them. For class 3, the
    // gen and kill pass also counts an indexed float instruction as a write of registers 0 to its
    // run count, so it can end earlier definitions at the block's exit, while the use walk lets
    // later readers in the same block still find them.
    const ULONG op = in->opcode;
    if (k == 3) {
        if (op == EU_SETA)
            f(0);
        else if (!useWalk && (op & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED))
            for (ULONG c = 0; c <= runOf(in); ++c)
                f(c);
        return;
    }
    if (k == 2 && (op == EU_BLR || op == EU_BL || op == EU_IBL))
        f(7);
    const ULONG written = scWrittenComponentsOf(ctx, in, static_cast<ULONG>(k));
    for (ULONG c = 0; c <= runOf(in); ++c)
        if ((written >> c) & 1)
            f(scComponentReg(ctx, in->dst.reg, c));
    if (k == 0 && indexedOutputWrite(in) && !allOutputsBit(in)) {
        // The gen and kill pass visits the range when the destination itself does not define a
        // class 0 register; the use walk visits it whenever the opcode writes a destination.
        const bool walkRange = useWalk ? (op & EU_OP_WRITES_DEST) != 0 : !definesThroughDest(in);
        if (walkRange)
            eachRangeReg(ctx, in, f);
    }
}

HRESULT prepareFunctions(ScContext *ctx, bool backward, ULONG words)
{
    ScWork *w = ctx->work;
    // The function order has to exist before the loop, which reads it to prepare each function's
    // sets. The first error stops the loop and is returned.
    HRESULT hr = scDfOrderFunctions(ctx);
    for (ULONG i = 0; hr == S_OK && i < w->functionOrderCount; ++i)
        hr = scDfPrepareFunction(ctx, static_cast<ULONG>(w->functionOrder[i]), backward, words);
    return hr;
}

// Calls f(instr) for each instruction of a block, first to last.
template <typename F> void eachInBlock(ScContext *ctx, ScBlock &blk, F f)
{
    // The same bounded walk as in eachInstr, for a single block. The next pointer is read after
    // the callback, so an instruction that the callback puts in front of the current one is not
    // visited.
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *in = blk.firstEu; in != nullptr && guard-- != 0; in = in->next) {
        f(in);
        if (in == blk.lastEu)
            break;
    }
}

} // namespace

// Expects the definitions of this class to be collected already. It fills each block's gen set (a)
// and kill set (b), solves forward over the functions, then hands over to scBuildUses, which
// starts from the solved entry sets (c).
HRESULT scReachingDefs(ScContext *ctx, ULONG regClass)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ScWork *w = ctx->work;
    s->useCount = 0;
    ScDef *all = scDfDefs(s);
    // Use chains are emptied along with the use count, because old chain indexes would point into
    // records that are about to be reused.
    for (ULONG d = 0; d < s->defCount; ++d)
        all[d].firstUse = all[d].lastUse = -1;
    const ULONG words = scSetWords(s->defCount);
    ScDfIndexScope index(ctx);
    HRESULT hr = index.result();
    if (hr == S_OK)
        hr = prepareFunctions(ctx, false, words);
    if (hr != S_OK)
        return hr;
    ScDfRegIndex *index0 = scDfIndex(ctx);
    void *mem = nullptr;
    // The extra word keeps the request above zero bytes even when there are no definitions.
    if (scAlloc(&mem, (words + 1) * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *boundary = static_cast<ULONG *>(mem);
    memset(boundary, 0, (words + 1) * sizeof(ULONG));
    const LONG k = static_cast<LONG>(regClass);
    for (ULONG d = 0; d < s->defCount; ++d) {
        const ScDef &x = all[d];
        const bool entry = x.instr == scDefEntry();
        // These values exist before the first instruction: inputs, the default predicate and
        // register 8 of class 2. Other entry definitions, such as those of mapped outputs, are
        // left out and handled by scAddExitUses.
        if ((k == 0 && entry && scIsInputRegister(x.reg)) ||
            (k == 1 && entry && x.reg == scDfDefaultPredicate(ctx)) || (k == 2 && x.reg == 8))
            scSetAdd(boundary, d);
    }
    for (ULONG i = 0; i < w->functionOrderCount; ++i) {
        ScFunction *f = &w->functions[w->functionOrder[i]];
        for (ULONG r = 0; r < f->df->recordCount; ++r) {
            ScDfBlock &rec = f->df->records[r];
            // Each block starts a new epoch. A stamp from the previous block would claim that the
            // other definitions are already in this block's kill set, which is not true.
            scDfIndexNewEpoch(index0);
            // Without the index's record of covered components, coverage is kept in the live masks
            // themselves, so they must be whole again at the start of each block.
            if (vectorCode(ctx) && (index0 == nullptr || index0->classAt == nullptr))
                scDfResetLiveMasks(s);
            eachInBlock(ctx, f->blocks[rec.block], [&](EuInstr *in) {
                eachWrittenReg(ctx, k, in, false,
                               [&](ULONG reg) { scDefGenKill(ctx, in, reg, rec.a, rec.b, regClass); });
            });
        }
    }
    hr = scDfSolveForward(ctx, 0, w->functionOrder, w->functionOrderCount, s->defCount, boundary);
    // The boundary set is freed before the result is tested, so the failing path releases it too.
    scFree(&mem, ctx->options);
    if (hr != S_OK)
        return hr;
    return scBuildUses(ctx, regClass);
}

// ---- Uses ---------------------------------------------------------------------------

namespace
{

// Reads of the geometry-shader read mask of one operand.
ULONG vectorReadMask(const EuInstr *in, ULONG slot, ULONG m)
{
    // For these opcodes and for slots past the three sources the full register is assumed to be
    // read, which can keep a definition visible but never hides one.
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    if (slot > 2 || low == 0x1000 || low == 0x1001 || euWritesAllComponents(op) || op == 0x80021FA0u ||
        op == 0x80021FB0u || op == 0x80021FC0u)
        return 15;
    if (op == EU_ITMS && slot == SC_SLOT_OWN_DEST)
        return m;
    ULONG write = in->dst.writeMask & 15;
    // Without a destination (a compare-and-branch) the write mask is 0: the
    // read is what all four selectors name.
    if (op == EU_ITMS || op == EU_DP4 || !(op & EU_OP_WRITES_DEST))
        write = 15;
    else if (op == EU_DP2)
        write = 3;
    else if (op == EU_DP3)
        write = 7;
    // Maps the written components through the selectors. With a write mask of 0101 and selectors
    // 3, 0, 3, 1, components 0 and 2 both select 3, so the read mask is 1000 and a definition live
    // in 0111 alone is not linked.
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if ((write >> c) & 1)
            mask |= 1u << (in->src[slot].swizzle[c] & 3);
    return mask;
}

bool overridden(const ScDef &d, const EuInstr *reader)
{
    // A definition is hidden when a later write under the same predicate register and the same
    // negation replaced it. If W overwrites D under p, a reader under p sees W, while a reader
    // under not p, or one without a predicate, still sees D.
    const EuCondSlot *p = scDfPredicateOf(reader);
    if (p == nullptr)
        return false;
    for (const ScOverride *o = d.overrides; o != nullptr; o = o->next) {
        if (!o->active)
            continue;
        const EuCondSlot *q = scDfPredicateOf(o->instr);
        if (q != nullptr && q->reg == p->reg && q->negate == p->negate)
            return true;
    }
    return false;
}

// Set when a read of the undefined value needed an instruction in front of
// it: the tables of this build do not know that instruction.
bool g_insertedBeforeRead = false;

// Reads of the undefined value: a shared 0.0 slot, or an immediate 0.
HRESULT readZero(ScContext *ctx, EuInstr *in, ULONG slot)
{
    EuSource &src = in->src[slot];
    // An existing constant slot holding 0 is shared. Failing that, a free slot is reserved and set
    // to 0, and if none is free the operand becomes an immediate 0, which needs no slot.
    LONG c = scFindConstSlotByValue(ctx, 0);
    if (c < 0) {
        c = scFindFreeConstSlot(ctx);
        if (c >= 0) {
            scConstSlotReserve(static_cast<ULONG>(c), ctx);
            scConstSlotSetValue(static_cast<ULONG>(c), ctx, 0);
        }
    }
    if (c < 0) {
        src.kind = EU_KIND_IMMEDIATE;
        src.reg = 0;
        for (ULONG &v : src.imm)
            v = 0;
        return S_OK;
    }
    src.kind = EU_KIND_CONST;
    if (vectorCode(ctx)) {
        // Constant slots count single components: slot 13 is register 3, component 1, and all
        // selectors are pointed at that component.
        src.reg = static_cast<ULONG>(c) / 4;
        for (UCHAR &sel : src.swizzle)
            sel = static_cast<UCHAR>(c & 3);
        // A full pattern table puts a selecting instruction in front.
        const EuInstr *before = in->prev;
        const LONG legal = scGetSwizzleSlot(ctx, in, slot, 1);
        // A changed predecessor shows that an instruction was placed in front of the reader. The
        // flag tells callers, through scDfInsertedBeforeRead, that the definitions and blocks
        // walked here do not cover it.
        if (in->prev != before)
            g_insertedBeforeRead = true; // in the reader's block
        if (legal < 0)
            return legal == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_NOTIMPL;
    } else {
        src.reg = static_cast<ULONG>(c);
    }
    return S_OK;
}

// A use (reader, slot, comp) appended to def; false when the pool cannot grow.
bool appendUse(ScContext *ctx, LONG def, EuInstr *reader, ULONG slot, ULONG comp, LONG *index)
{
    // The record is filled in first, its index is taken from the use count before the commit, and
    // it is then chained to the definition. A false result means nothing was chained.
    ScUse *u = scNewUseSlot(ctx);
    if (u == nullptr)
        return false;
    u->instr = reader;
    u->slot = static_cast<UCHAR>(slot);
    u->comp = static_cast<UCHAR>(comp);
    *index = static_cast<LONG>(scCurrentSet(ctx)->useCount);
    if (scNewUseRecord(ctx) != S_OK)
        return false;
    scAppendUse(ctx, def, *index);
    return true;
}

// Calls f(def) for the definitions of reg in set, in index order, until it
// fails: the one the register's last write left, else those listed in the
// use walk (or a scan of the register's definitions).
template <typename F> HRESULT eachCandidate(ScContext *ctx, ULONG reg, const ULONG *set, F f)
{
    ScDfRegIndex *x = scDfIndex(ctx);
    if (x == nullptr) {
        HRESULT hr = S_OK;
        scDfEachDefOfReg(ctx, reg, [&](LONG d) {
            if (hr == S_OK)
                hr = f(d);
        });
        return hr;
    }
    const LONG id = scDfIndexId(x, reg);
    // A register the index does not know has no definitions. That is not an error: the caller
    // finds no use and may turn the read into 0.0.
    if (id < 0)
        return S_OK;
    // The stamp gives the answer without a search. A negative entry means that the last write left
    // no definition.
    if (x->stamp[id] == x->epoch)
        return x->only[id] >= 0 ? f(x->only[id]) : S_OK;
    HRESULT hr = S_OK;
    auto inSet = [&](LONG d) {
        if (hr == S_OK && scSetHas(set, static_cast<ULONG>(d)))
            hr = f(d);
    };
    if (x->listing) {
        scDfIndexEachListed(x, id, inSet);
        return hr;
    }
    for (ULONG i = x->start[id]; i < x->start[id + 1]; ++i)
        inSet(x->list[i]);
    return hr;
}

bool hasUseBy(ScContext *ctx, const ScDef &d, const EuInstr *reader)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    // The step count stops the search after as many links as there are uses, even if the chain
    // loops.
    ULONG steps = 0;
    for (LONG u = d.firstUse; u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
         u = uses[u].nextOfDef)
        if (uses[u].instr == reader)
            return true;
    return false;
}

// Links one read. An indexed read reaches every definition of the registers
// its reader addresses, whatever reg names.
HRESULT linkUses(ScContext *ctx, LONG k, ULONG reg, ULONG count, ULONG readMask, EuInstr *reader, ULONG *set,
                 ULONG slot, bool indexed)
{
    // For each component read, finds the definitions that can supply it and records a use for
    // each. Along the way it fills the cached operand links, marks readers of special definitions
    // and ties the definitions of a multi-component read into one group. When nothing supplies a
    // class 0 source operand, the operand may be replaced by 0.0.
    ScDefUseSet *s = scCurrentSet(ctx);
    ScWork *w = ctx->work;
    const bool vec = vectorCode(ctx);
    ULONG m = readMask;
    ULONG vmask = 15;
    if (vec && k == 0)
        vmask = vectorReadMask(reader, slot, readMask);
    const bool specialMove = euIsSpecialMoveOp(reader->opcode);
    bool anyUse = false;
    bool tied = false;
    for (ULONG i = 0; i < count && i < 4; ++i) {
        if (!((m >> i) & 1))
            continue;
        // A special move reads a single component through its first operand, whatever its run
        // count says.
        if (slot == 0 && specialMove && i > 0)
            break;
        const ULONG r = scComponentReg(ctx, reg, i);
        auto consider = [&](LONG d) -> HRESULT {
            ScDef *x = &scDfDefs(s)[d];
            // A definition counts when it is in the set, still owns at least one component the
            // reader looks at (vector code) and is not hidden from a reader under this predicate.
            if (!scSetHas(set, static_cast<ULONG>(d)) || (vec && !(x->liveMask & vmask)) ||
                overridden(*x, reader))
                return S_OK;
            // linkAddressed runs once per addressable register and each run visits all matching
            // definitions, so without this test one reader would be listed many times under the
            // same definition.
            if (indexed && hasUseBy(ctx, *x, reader))
                return S_OK;
            LONG use = -1;
            if (!appendUse(ctx, d, reader, slot, i, &use))
                return E_OUTOFMEMORY;
            x = &scDfDefs(s)[d];
            anyUse = true;
            if ((x->writeKind & SC_WK_SPECIAL) && scIsRealInstr(reader) &&
                !(w->workFlags & SC_WF_NO_SPECIAL_MARKS)) {
                reader->flags |= 0x10u;
                // The second mark survives if no special definition in the reader's own block
                // reaches it; one such definition is enough to clear it.
                if (scIsRealInstr(x->instr) && x->instr->function == reader->function &&
                    x->instr->block == reader->block)
                    reader->flags2 &= ~0x40000u;
            }
            // Counts the readers of each class 3 definition and points the reader back at its
            // definition. scCollectDefs cleared both fields before the walk.
            if (k == 3 && (w->workFlags & SC_WF_ALT_SCHEDULER) && scIsRealInstr(x->instr)) {
                ++x->instr->word10a;
                reader->link = x->instr;
            }
            if (slot <= 2 && !indexed) {
                EuSource &src = reader->src[slot];
                // The first definition found keeps the cached link. Further definitions reaching
                // the same component are recorded in the use lists alone, so the link is not a
                // full answer when paths merge.
                if (src.defLink[i] < 0) {
                    src.defLink[i] = d;
                    src.useLink[i] = use;
                }
            }
            // Registers read together must end up together. If registers 4 and 5 belong to group
            // 7, 6 and 7 are ungrouped and the current number is 12, then group 7 is renumbered to
            // 12 and the other two join it, giving one group of four.
            if (count >= 2 && !(x->defFlags & SC_DEF_IO) && !specialMove) {
                const ULONG id = scCurrentGroupId(ctx);
                if (x->defFlags & SC_DEF_GROUPED) {
                    if (scRenumberGroup(ctx, scDefGroupId(x->defFlags), id) != S_OK)
                        return E_OUTOFMEMORY;
                } else {
                    x->defFlags = (x->defFlags & ~SC_DEF_GROUP_MASK) | SC_DEF_GROUPED |
                                  (4u << SC_DEF_WIDTH_SHIFT) | SC_DEF_MULTI |
                                  ((x->reg & 3) << SC_DEF_COMP_SHIFT) | (id << SC_DEF_GROUP_SHIFT);
                    if (scIndexDefGroup(ctx, d) != S_OK)
                        return E_OUTOFMEMORY;
                }
                tied = true;
            }
            return S_OK;
        };
        HRESULT hr = S_OK;
        // The register an indexed read will hit is not known, so all definitions are tested for
        // whether the reader may address their register.
        if (indexed) {
            for (ULONG d = 0; d < s->defCount && hr == S_OK; ++d)
                if (scIsIoRegister(reader, ctx, scDfDefs(s)[d].reg))
                    hr = consider(static_cast<LONG>(d));
        } else {
            hr = eachCandidate(ctx, r, set, consider);
        }
        if (hr != S_OK)
            return hr;
    }
    // The number is used up just when a definition was tied to it, so the next multi-component
    // read starts a separate group.
    if (count >= 2 && tied)
        scAdvanceGroupId(ctx);
    const ULONG op = reader->opcode;
    // Applies when no component of the operand found a definition; one match is enough to keep the
    // operand. Constants, indexed reads, pseudo readers and the listed opcodes are left alone.
    if (!anyUse && k == 0 && !(op & 0x1100000u) && op != 0x80021FA0u && op != 0x80021FB0u &&
        op != 0x80021FC0u && !indexed && slot <= 2 && reader->src[slot].kind != EU_KIND_CONST &&
        scIsRealInstr(reader))
        return readZero(ctx, reader, slot);
    return S_OK;
}

} // namespace

// Only the indexed operand of a relative read is an indexed read: its other
// sources read their own registers.
HRESULT scLinkOperandUses(ScContext *ctx, ULONG reg, ULONG count, ULONG readMask, EuInstr *reader, ULONG *set,
                          ULONG slot, ULONG regClass)
{
    const bool indexed = slot <= 2 && regClass == 0 && reader->src[slot].kind == EU_KIND_INDEXED;
    return linkUses(ctx, static_cast<LONG>(regClass), reg, count, readMask, reader, set, slot, indexed);
}

// Adds uses at the end of the shader so that final values are not taken for dead. Mode 0 handles
// outputs and mode 2 the default predicate. Mode 1 puts the output definitions into the set and
// makes no use records.
HRESULT scAddExitUses(ScContext *ctx, ULONG *set, ULONG mode)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ScWork *w = ctx->work;
    // Whether an indexed write of all outputs defines the register: once per
    // register (the index's walk state of a fresh epoch keeps the answer).
    ScDfRegIndex *x = scDfIndex(ctx);
    // The stamp and only fields serve here as a per-register yes or no cache, overwriting what the
    // use walk kept in them. This must therefore run after the walk over the instructions has
    // finished.
    scDfIndexNewEpoch(x);
    auto allOutputsWriter = [&](ULONG reg) {
        const LONG id = x != nullptr ? scDfIndexId(x, reg) : -1;
        if (id >= 0 && x->stamp[id] == x->epoch)
            return x->only[id] != 0;
        bool found = false;
        scDfEachDefOfReg(ctx, reg, [&](LONG o) {
            const EuInstr *in = scDfDefs(s)[o].instr;
            found = found || (scIsRealInstr(in) && indexedOutputWrite(in) && allOutputsBit(in));
        });
        if (id >= 0) {
            x->stamp[id] = x->epoch;
            x->only[id] = found ? 1 : 0;
        }
        return found;
    };
    for (ULONG j = 0; j < s->defCount; ++j) {
        ScDef &d = scDfDefs(s)[j];
        const bool output = scIsOutputRegister(d.reg);
        if (mode == 2 ? d.reg != scDfDefaultPredicate(ctx) : !output)
            continue;
        if (mode == 1) {
            scSetAdd(set, j);
            continue;
        }
        const bool in = scSetHas(set, j);
        bool live = in;
        // An output definition outside the set still counts when all outputs are read, when its
        // entry maps to an input, or when an indexed write may reach all outputs. The cheap tests
        // come first, and the scan of the register's definitions is the last resort.
        if (mode == 0 && !live) {
            ULONG input = 0;
            const ULONG entry =
                vectorCode(ctx) ? (d.reg - SC_REG_OUTPUT_BASE) * 4 : d.reg - SC_REG_OUTPUT_BASE;
            live = w->allOutputsRead || (entry < 128 && scOutputInputEntry(ctx, entry, &input));
            if (!live)
                live = allOutputsWriter(d.reg);
        }
        if (!live)
            continue;
        LONG use = -1;
        // The reader is a marker, not a real instruction, so code that follows uses must test
        // scIsRealInstr before reading through it. Each call appends again, so a definition live
        // at two ends gets two exit uses.
        if (!appendUse(ctx, static_cast<LONG>(j), mode == 2 ? scUsePredicateExit() : scUseExit(), 0, 0, &use))
            return E_OUTOFMEMORY;
        if (mode == 0)
            scDfDefs(s)[j].defFlags |= SC_DEF_IO;
        scSetAdd(set, j);
    }
    return S_OK;
}

// Walks each block from its solved entry set, links the reads of an instruction and then applies
// its writes. It needs the sets that scReachingDefs left in the block records. Exit uses are added
// after all blocks are done.
HRESULT scBuildUses(ScContext *ctx, ULONG regClass)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    ScWork *w = ctx->work;
    const LONG k = static_cast<LONG>(regClass);
    const LONG file = classFile(regClass);
    const bool vec = vectorCode(ctx);
    const ULONG words = scSetWords(s->defCount);
    ScDfIndexScope index(ctx);
    if (index.result() != S_OK)
        return index.result();
    ScDfRegIndex *x = scDfIndex(ctx);
    void *mem = nullptr;
    // One allocation holds the running set followed by the dirty list. The list has room for each
    // definition once, which is enough because none is listed twice within a block. The size is
    // computed in 64 bits so that it cannot wrap before the limit is tested.
    const ULONGLONG bytes = (static_cast<ULONGLONG>(words) + 1) * sizeof(ULONG) +
                            (static_cast<ULONGLONG>(s->defCount) + 1) * sizeof(LONG);
    if (bytes > 0x7FFFFFF0ull || scAlloc(&mem, static_cast<ULONG>(bytes), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *set = static_cast<ULONG *>(mem);
    UseWalk walk{reinterpret_cast<LONG *>(set + words + 1), 0, false};
    g_walk = &walk;
    auto releaseOverrides = [&]() {
        for (ULONG i = 0; i < walk.dirtyCount; ++i) {
            ScDef &d = scDfDefs(s)[walk.dirty[i]];
            for (ScOverride *o = d.overrides; o != nullptr;) {
                ScOverride *next = o->next;
                scFreeListPut(&w->freeList, o);
                o = next;
            }
            d.overrides = nullptr;
        }
        walk.dirtyCount = 0;
    };
    HRESULT hr = S_OK;
    g_insertedBeforeRead = false;
    for (ULONG i = 0; hr == S_OK && i < w->functionOrderCount; ++i) {
        ScFunction *f = &w->functions[w->functionOrder[i]];
        for (ULONG r = 0; hr == S_OK && r < f->df->recordCount; ++r) {
            ScDfBlock &rec = f->df->records[r];
            // The walk changes the set with each write, so it works on a copy and the solved set
            // in the record stays intact.
            memcpy(set, rec.c, words * sizeof(ULONG));
            // The per-register lists are made from the same set as the copy, since scDefGenKill
            // and eachCandidate visit listed definitions in place of scanning. Override records
            // are dropped here because they describe writes of the previous block.
            scDfIndexListSet(x, set, words);
            releaseOverrides();
            // Whole registers: the components of a definition outside the
            // set never count (one entering it starts whole), so only those
            // in it start whole again.
            for (ULONG wd = 0; vec && wd < words; ++wd)
                for (ULONG bits = set[wd]; bits != 0; bits &= bits - 1) {
                    ScDef &d = scDfDefs(s)[wd * 32 + static_cast<ULONG>(__builtin_ctz(bits))];
                    d.liveMask = d.writeMask;
                }
            eachInBlock(ctx, f->blocks[rec.block], [&](EuInstr *in) {
                if (hr != S_OK)
                    return;
                const ULONG op = in->opcode;
                // Once the predicate register changes, readers under it test a new value, so an
                // earlier write under the old value no longer hides anything from them.
                if ((op & EU_OP_WRITES_DEST) && in->dst.kind == 1)
                    for (ULONG j = 0; j < walk.dirtyCount; ++j)
                        for (ScOverride *o = scDfDefs(s)[walk.dirty[j]].overrides; o != nullptr;
                             o = o->next) {
                            const EuCondSlot *p = scDfPredicateOf(o->instr);
                            if (p != nullptr && p->reg == in->dst.reg)
                                o->active = 0;
                        }
                // Links a build on the old tables left name their indexes:
                // the operands of this class are linked afresh.
                for (EuSource &src : in->src)
                    if (src.kind == file)
                        for (ULONG c = 0; c < 4; ++c)
                            src.defLink[c] = src.useLink[c] = -1;
                const ULONG e = runOf(in);
                // Opcodes in this range with condition code 0 or 7 get no source uses, so the
                // operands they carry keep no definition alive.
                const bool skipSources = EU_OP_LOW(op) >= 0x1800 && EU_OP_LOW(op) <= 0x1BFF &&
                                         (in->condCode == 0 || in->condCode == 7);
                for (ULONG sl = 0; sl < 3 && hr == S_OK && !skipSources; ++sl) {
                    if (!euSourcePresent(in, sl))
                        continue;
                    const EuSource &src = in->src[sl];
                    if (src.kind != file && !(k == 0 && indexedInputRead(in) && src.kind == EU_KIND_INDEXED))
                        continue;
                    // A scalar texture instruction keeps its read mask in bits 16 to 19 of the
                    // flags: 0x00030000 gives 3, so components 0 and 1 are linked and the others
                    // are neither linked nor replaced by 0.0.
                    const ULONG mask = (op & EU_OP_TEXTURE_UNIT) && !vec ? (in->flags >> 16) & 15 : 15;
                    hr = scLinkOperandUses(ctx, src.reg, e + 1, mask, in, set, sl, regClass);
                }
                auto link1 = [&](ULONG reg, ULONG slot) {
                    if (hr == S_OK)
                        hr = scLinkOperandUses(ctx, reg, 1, 1, in, set, slot, regClass);
                };
                // The registers an indexed input read may address.
                auto linkAddressed = [&](ULONG reg) {
                    if (hr == S_OK)
                        hr = linkUses(ctx, k, reg, 1, 1, in, set, 0, true);
                };
                if (k == 1) {
                    // Both the condition slots and the guard read predicates, and each active one
                    // becomes a use. Otherwise the write of a predicate used just as a guard would
                    // appear to have no reader.
                    for (const EuCondSlot &c : in->cond)
                        if (c.flags & EU_COND_ACTIVE)
                            link1(c.reg, SC_SLOT_PREDICATE);
                    if (in->guard.flags & EU_COND_ACTIVE)
                        link1(in->guard.reg, SC_SLOT_PREDICATE);
                }
                // ITMS also reads the old contents of its destination. Linking this before the
                // write is applied ties it to the earlier value and not to its own result.
                if (k == 0 && op == EU_ITMS && in->dst.kind == 0 && hr == S_OK)
                    hr = scLinkOperandUses(ctx, in->dst.reg, e + 1, 15, in, set, SC_SLOT_OWN_DEST, regClass);
                if (k == 0 && indexedInputRead(in) && allOutputsBit(in))
                    for (ULONG p = 0; p < SC_INPUT_SLOTS; ++p)
                        if (slotMarked(w->inputs[p]))
                            linkAddressed(vec ? SC_REG_INPUT_BASE + p
                                              : SC_REG_INPUT_BASE + 4 * p + (in->dst.reg & 3));
                // These two opcodes read the present components of all outputs. In vector code one
                // link per slot is enough, since a register stands for all four components.
                if (k != 1 && (EU_OP_LOW(op) == 0x1000 || EU_OP_LOW(op) == 0x1001))
                    for (ULONG p = 0; p < SC_OUTPUT_SLOTS; ++p)
                        for (ULONG c = 0; c < 4; ++c)
                            if (w->outputs[p].c[c].flags & SC_IOC_PRESENT) {
                                link1(scOutputReg(p, c, vec), SC_SLOT_OTHER);
                                if (vec)
                                    break;
                            }
                if (k == 3 && (op & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED))
                    link1(0, SC_SLOT_ADDRESS);
                // An indexed access also depends on the first source register of the instruction
                // it is linked to, so the value in that register is kept alive as far as this
                // access.
                if (k == 0 && (op & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED) &&
                    !(w->workFlags & SC_WF_ALT_SCHEDULER) && in->link != nullptr &&
                    in->link->src[0].kind == 0)
                    link1(in->link->src[0].reg, SC_SLOT_OTHER);
                if (k == 2 && op == EU_BLR)
                    link1(7, SC_SLOT_OTHER);
                if (k == 0 && indexedInputRead(in) && !allOutputsBit(in))
                    eachRangeReg(ctx, in, linkAddressed);
                if (hr != S_OK)
                    return;
                // Writes are applied after all reads are linked. For an instruction that adds to
                // its own register, the read must reach the earlier definition; with the order
                // reversed it would link to itself.
                eachWrittenReg(ctx, k, in, true,
                               [&](ULONG reg) { scDefGenKill(ctx, in, reg, set, nullptr, regClass); });
                if (walk.failed)
                    hr = E_OUTOFMEMORY;
            });
        }
    }
    // The records go back to the free list before the memory is released, because the list that
    // finds them lives in that memory. The global pointer is cleared too, since it refers to a
    // local variable.
    releaseOverrides();
    g_walk = nullptr;
    // The lists describe the block walked last, so later lookups must not rely on them.
    if (x != nullptr)
        x->listing = 0;
    // Definitions that reach the end of the shader.
    if (hr == S_OK && (k == 0 || k == 1) && w->functions != nullptr && ctx->functionCount > 0) {
        ScFunction *main = &w->functions[0];
        const ULONG mode = k == 0 ? 0 : 2;
        // Block 1 of the first function supplies the set for the end of the shader. If it has no
        // record, this part adds no exit uses.
        if (const ScDfBlock *exit = scDfRecordOf(main, 1)) {
            memcpy(set, exit->c, words * sizeof(ULONG));
            hr = scAddExitUses(ctx, set, mode);
        }
        scEachValidBlock(main, [&](ULONG b, ScBlock &blk) {
            // Handles blocks that end the shader elsewhere than at the function's last
            // instruction. Outputs written before such an end need exit uses of their own, since
            // their definitions may not reach block 1.
            if (hr != S_OK || b < 2 || (blk.flags & SC_BLOCK_REMOVED) || blk.kind != SC_FLOW_END ||
                blk.lastEu == nullptr || blk.lastEu->flowRole != SC_FLOW_END || blk.lastEu == main->lastEu)
                return;
            const ScDfBlock *rec = scDfRecordOf(main, static_cast<LONG>(b));
            if (rec == nullptr)
                return;
            // What leaves the block: its entry set through its own writes.
            scDfInitZero(set, words);
            scDfTransfer0(set, rec, rec, words);
            hr = scAddExitUses(ctx, set, mode);
        });
    }
    scFree(&mem, ctx->options);
    return hr;
}

bool scDfInsertedBeforeRead()
{
    // The answer belongs to the latest use walk, as scBuildUses clears the flag when it starts
    // one.
    return g_insertedBeforeRead;
}
