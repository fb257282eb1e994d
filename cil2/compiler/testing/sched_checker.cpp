/*
 * Records the dependent instruction pairs of a function's blocks before scheduling, then tests the
 * scheduled blocks against that record. SchedSnapshot::take lists the live, non-empty blocks from
 * index 2 on and asks pairLatency about their instruction pairs; pairLatency joins
 * checkerRules::dependent, which finds the kind of a dependence, with checkerRules::latency, which
 * turns the kind into slots. checkSchedule finds the same instructions again by id and block
 * index, so ids and indices must survive the scheduling in between. Per block it checks the
 * reload's additions first, then order, gaps, chains, groups and padding, and last the edges
 * between blocks. It stops at the first fault and returns it as text.
 */
#include "compiler/testing/sched_checker.h"

#include "compiler/core/blocks.h"
#include "compiler/sched/sched.h"
#include "sim/shader_unit.h"

#include <algorithm>
#include <map>

namespace sctest
{
namespace
{

// A NOP with a non-negative orderIndex is not padding: its id is recorded and it must still be
// there after scheduling.
bool padding(const EuInstr *in)
{
    return in->opcode == EU_NOP && in->orderIndex < 0;
}

// The NOP test comes first because a NOP keeps its count in src[0].reg, not in runCount. A NOP
// with 5 there gives 6 slots; an ordinary instruction with runCount 3 gives 4.
ULONG width(const EuInstr *in)
{
    if (in->opcode == EU_NOP)
        return in->src[0].reg + 1;
    if (euWritesAllComponents(in->opcode) || in->opcode == SC_OP_ADDR_STORE)
        return 1;
    return 1 + (in->runCount & 3);
}

// The walk stops at lastEu even if the links go on, which lets a caller shorten a block by
// changing lastEu in a copy. The size limit ends the walk if the links form a ring that misses
// lastEu.
std::vector<EuInstr *> listOf(const ScBlock &b)
{
    std::vector<EuInstr *> out;
    for (EuInstr *in = b.firstEu; in != nullptr && out.size() < 1000000; in = in->next) {
        out.push_back(in);
        if (in == b.lastEu)
            break;
    }
    return out;
}

// The checker's own reading of which later instruction must stay after an
// earlier one, and by how many slots, written from the execution unit's
// rules (the operation word's field bits as the shader unit reads them),
// apart from the scheduler's dependence test.
namespace checkerRules
{

// Edge kinds.
constexpr LONG kAnti = 0, kOrder = 1, kTrue = 2, kUnit = 3;
// The slots between a result and its reader, and between an address load
// and a word addressed through it.
constexpr ULONG kResultSlots = 6, kAddressSlots = 11;

// Operation words the rules name.
constexpr ULONG kAddressSet = 0x8242103Cu;   // loads the address register
constexpr ULONG kScratchStore = 0x8242103Bu; // also reads its own destination
constexpr ULONG kScratchLoad = 0x8243103Au;
constexpr ULONG kConstLoad = 0x82431039u;
constexpr ULONG kReturn = 0x8100102Du;
constexpr ULONG kAccumulate = 0xF0070802u;
constexpr ULONG kFlow = 0x1000000u;
constexpr ULONG kPairFirst = 0x4000000u, kPairSecond = 0x8000000u;
constexpr ULONG kFloatForm = 0x40000000u;

// Instruction flag bits.
constexpr ULONG kGroupMember = 0x4u;
constexpr ULONG kRelative = 0x100000u, kRelInput = 0x200000u, kRelOutput = 0x400000u;
constexpr ULONG kF2IoRange = 0x80u, kF2PairedFetch = 0x800u;

// Register spaces.
constexpr ULONG kInputFirst = 0x3F2A00u, kOutputFirst = 0x3F3A00u, kStreamFirst = 0x3F4A00u;

ULONG low(const EuInstr *in)
{
    return in->opcode & 0xFFFFu;
}
// In vector code a register number stands for a whole register and the write mask tells the
// components apart; otherwise a number is one component, and four in a row share a register.
bool vectorCode(const ScContext *ctx)
{
    return (ctx->shaderFlags & SC_SF_GEOMETRY) != 0;
}
bool hasDest(const EuInstr *in)
{
    return (in->opcode & simhw::kOpWritesDest) != 0;
}
// Slot 2 has no operation bit of its own here, so the low half of the word decides: kAccumulate
// ends in 0x0802, above 0x300, and has no slot 2.
bool present(const EuInstr *in, ULONG slot)
{
    if (slot == 0)
        return (in->opcode & simhw::kOpSource0) != 0;
    if (slot == 1)
        return (in->opcode & (simhw::kOpSource1 | simhw::kOpInline1)) != 0;
    return low(in) <= 0x300;
}
bool resourceClass(const EuInstr *in)
{
    return (in->opcode & simhw::kOpTexture) != 0;
}
bool textureClass(const EuInstr *in)
{
    const ULONG l = low(in);
    return (l >= 0x1F00 && l <= 0x1F7F) || l == 0x1034 || l == 0x1039 || l == 0x103A;
}
bool endOrEmit(const EuInstr *in)
{
    return low(in) >= 0x1000 && low(in) <= 0x1002;
}
bool relativeAddressed(const EuInstr *in)
{
    return (in->opcode & kFloatForm) && (in->flags & kRelative);
}
bool relativeOutputWrite(const EuInstr *in)
{
    return relativeAddressed(in) && (in->flags & kRelOutput);
}
// The output flag wins when both are set, so an instruction is never a relative output write and a
// relative input read at once.
bool relativeInputRead(const EuInstr *in)
{
    return relativeAddressed(in) && (in->flags & kRelInput) && !(in->flags & kRelOutput);
}
bool writesNormally(const EuInstr *in)
{
    return hasDest(in) && !relativeOutputWrite(in);
}
bool mulFamily(const EuInstr *in)
{
    return (in->opcode & simhw::kOpMulFamily) != 0;
}
bool inOutputs(ULONG reg)
{
    return reg >= kOutputFirst && reg < kStreamFirst;
}
bool inInputs(ULONG reg)
{
    return reg >= kInputFirst && reg < kOutputFirst;
}

// Whether reg lies in the input or output file an instruction addresses
// relatively, or in the indexed array it names.
bool inRange(const ScContext *ctx, const EuInstr *in, ULONG reg)
{
    // With this flag the whole input or output file is the range, and the indexed arrays are not
    // looked at.
    if (in->flags2 & kF2IoRange)
        return (in->flags & kRelOutput) ? inOutputs(reg) : inInputs(reg);
    if (reg < kStreamFirst || ctx->work == nullptr)
        return false;
    const ScGrowList &list = ctx->work->indexedRegs;
    const ScIndexedArray *arrays = static_cast<const ScIndexedArray *>(list.data);
    for (ULONG i = 0; arrays != nullptr && i < list.used && i < list.capacity; ++i) {
        // Keys are compared, not list positions; the first entry with the instruction's key
        // decides.
        if (arrays[i].key != in->indexedArray)
            continue;
        const bool vec = vectorCode(ctx);
        // Both forms place array number 0 at kStreamFirst: 0xFD28 * 64 and 16202 * 256 are both
        // 0x3F4A00. Later arrays follow in steps of 64 registers in vector code and 256 otherwise.
        const ULONG first =
            vec ? (arrays[i].arrayNumber + 0xFD28u) * 64 : (arrays[i].arrayNumber + 16202u) * 256;
        return reg >= first && reg - first <= (vec ? 64u : 256u);
    }
    return false;
}

// The scalar registers an operand takes part with: in vector code the
// register itself; otherwise its register and the further components of
// the run, each within its own four-component register, narrowed to the
// named components for the resource class.
// At most one four-component register's components (a fixed set: these
// are asked for every pair of instructions the checker compares).
struct Registers {
    ULONG r[4];
    ULONG n = 0;
    // Duplicates are dropped before the size is tested, so four entries are enough for one
    // register's components.
    void add(ULONG x)
    {
        if (!has(x) && n < 4)
            r[n++] = x;
    }
    bool has(ULONG x) const { return std::find(r, r + n, x) != r + n; }
};
Registers registers(const ScContext *ctx, const EuInstr *in, ULONG reg, ULONG named, bool useNamed)
{
    Registers out;
    if (vectorCode(ctx)) {
        out.add(reg);
        return out;
    }
    // The run wraps inside its four-component register. With reg 6 and runCount 2 the numbers are
    // 6, 7 and then 4, not 8.
    const ULONG extra = in->runCount & 3;
    for (ULONG i = 0; i <= extra; ++i) {
        const ULONG r = (reg & ~3u) | ((reg + i) & 3u);
        if (!useNamed || ((named >> (r & 3)) & 1))
            out.add(r);
    }
    // Named components count even when the run does not reach them, so with useNamed the result is
    // exactly the named components of reg's group, whatever runCount says.
    if (useNamed)
        for (ULONG c = 0; c < 4; ++c)
            if ((named >> c) & 1)
                out.add((reg & ~3u) | c);
    return out;
}
// A resource instruction names its destination components in bits 25 to 28 of texWord; the other
// classes go by runCount alone.
Registers destRegisters(const ScContext *ctx, const EuInstr *in)
{
    return registers(ctx, in, in->dst.reg, (in->texWord >> 25) & 15, resourceClass(in));
}
Registers sourceRegisters(const ScContext *ctx, const EuInstr *in, ULONG slot)
{
    // These two loads read a single register here: their runCount widens the destination, not the
    // address in slot 0.
    if (slot == 0 && (in->opcode == kConstLoad || in->opcode == kScratchLoad)) {
        Registers one;
        one.add(in->src[0].reg);
        return one;
    }
    // Only slot 0 of a resource instruction is narrowed to the components named in flags bits 16
    // to 19; its other slots follow the run.
    return registers(ctx, in, in->src[slot].reg, (in->flags >> 16) & 15, slot == 0 && resourceClass(in));
}
bool meet(const Registers &a, const Registers &b)
{
    for (ULONG i = 0; i < a.n; ++i)
        if (b.has(a.r[i]))
            return true;
    return false;
}

// Vector code: the components of the writer's mask that a reader's source
// slot reads through its selectors.
ULONG selectedComponents(const EuInstr *reader, const EuInstr *writer, ULONG slot)
{
    // Example: a reader writing only x with swizzle[0] = 2 reads z, so m is 4. Against a writer
    // with mask 4 that gives 4, a real read; against mask 3 it gives 0, and the shared register
    // number does not matter.
    const ULONG mask = writer->dst.writeMask & 15;
    // The selectors of this word are not consulted: whatever the writer's mask holds counts as
    // read.
    if (reader->opcode == 0x82431035u)
        return mask;
    const ULONG l = low(reader);
    // For these words the reader's own write mask does not limit what it reads, so all four
    // selectors are followed.
    const bool every = (l >= 0x803 && l <= 0x805) || l == 0x1FA0 || l == 0x1FB0 ||
                       reader->opcode == 0x80021FC0u || resourceClass(reader);
    ULONG m = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (every || ((reader->dst.writeMask >> c) & 1))
            m |= 1u << (reader->src[slot].swizzle[c] & 3);
    return m & mask;
}

// A source of reader (of writer's destination kind) reads what writer writes;
// the scratch store reads its own destination.
bool readsWhatIsWritten(const ScContext *ctx, const EuInstr *writer, const EuInstr *reader)
{
    const bool vec = vectorCode(ctx);
    const Registers written = destRegisters(ctx, writer);
    for (ULONG s = 3; s-- > 0;) {
        if (!present(reader, s) || reader->src[s].kind != writer->dst.kind)
            continue;
        // In vector code a common register number is not enough; the selectors must also pick a
        // component the writer's mask covers.
        if (meet(sourceRegisters(ctx, reader, s), written) &&
            (!vec || selectedComponents(reader, writer, s) != 0))
            return true;
    }
    // The scratch store's destination field acts as a source. In vector code only its x component
    // is read, hence the test of mask bit 0.
    return reader->opcode == kScratchStore && reader->dst.kind == writer->dst.kind &&
           meet(destRegisters(ctx, reader), written) && (!vec || (writer->dst.writeMask & 1));
}
// A guard is a read of a predicate register that does not appear among the source slots, so
// readsWhatIsWritten cannot see it.
bool readsGuardOf(const EuInstr *reader, const EuInstr *writer)
{
    return (reader->guard.flags & EU_COND_ACTIVE) && hasDest(writer) &&
           writer->dst.kind == EU_KIND_PREDICATE && writer->dst.reg == reader->guard.reg;
}
bool sourceInRangeOf(const ScContext *ctx, const EuInstr *reader, const EuInstr *ranged)
{
    for (ULONG s = 3; s-- > 0;)
        if (present(reader, s) && reader->src[s].kind == EU_KIND_GENERAL &&
            inRange(ctx, ranged, reader->src[s].reg))
            return true;
    return false;
}

// Whether b, after a, must stay after it (and the kind of the first rule
// that says so).
bool dependent(const ScContext *ctx, const EuInstr *a, const EuInstr *b, LONG *kind)
{
    // Several rules below hold only for direct neighbours, so the answer for a pair depends on the
    // links at the time of the call, not only on the two instructions.
    const bool next = a->next == b;
    const bool vec = vectorCode(ctx);
    // The order of the rules matters because the first match sets the kind, and latency gives
    // slots only to kTrue. The read-after-write rules therefore come first: a pair that is also
    // ordered for another reason must not be reported as kOrder and lose its distance.
    auto is = [&](LONG k) {
        *kind = k;
        return true;
    };
    // Read after write.
    if (next && ((mulFamily(a) && b->opcode == kAccumulate) ||
                 ((a->opcode & kPairFirst) && (b->opcode & kPairSecond))))
        return is(kTrue);
    if (next && relativeAddressed(a) && relativeAddressed(b))
        return is(kTrue);
    if (next && a->opcode == kScratchStore && b->opcode == kScratchStore)
        return is(kTrue);
    if (a->opcode == kAddressSet && (b->opcode == kAddressSet || relativeAddressed(b)))
        return is(kTrue);
    if (a->opcode == kScratchStore && b->opcode == kScratchLoad)
        return is(kTrue);
    // Registers are not compared when a has no ordinary destination, or when b is a flow word with
    // condCode 0 or 7. A relative output write is matched by range instead, since its exact
    // register is not known here.
    if (!hasDest(a) || relativeOutputWrite(a) ||
        ((b->opcode & kFlow) && (b->condCode == 0 || b->condCode == 7))) {
        if (relativeOutputWrite(a) && (sourceInRangeOf(ctx, b, a) || relativeInputRead(b) || endOrEmit(b)))
            return is(kTrue);
    } else {
        if (readsWhatIsWritten(ctx, a, b))
            return is(kTrue);
        // An end or emit word counts as a reader of the output registers although it has no such
        // source slot, so output writes stay in front of it.
        if (a->dst.kind == EU_KIND_GENERAL && ((inOutputs(a->dst.reg) && endOrEmit(b)) ||
                                               (relativeInputRead(b) && inRange(ctx, b, a->dst.reg))))
            return is(kTrue);
    }
    // Stands outside the branches above so that a guarded flow word whose registers were not
    // compared still waits for its predicate.
    if (readsGuardOf(b, a))
        return is(kTrue);
    if (hasDest(a) && a->dst.kind == EU_KIND_SPECIAL && a->dst.reg == 7 && b->opcode == kReturn)
        return is(kTrue);

    // Output and order.
    const bool branches = ctx->work != nullptr && ctx->work->flowCounter != 0;
    // Nothing may sink below a return. Where the function has flow, an instruction that is a jump
    // target or has a target block holds its place against the whole block.
    if (b->opcode == kReturn ||
        (branches &&
         (a->refCount != 0 || a->targetBlock != -1 || b->refCount != 0 || b->targetBlock != -1)) ||
        (a->opcode == kScratchStore && b->opcode == kScratchStore))
        return is(kOrder);
    // One side with a relative write is enough: its range is tested against the plain register of
    // the other side, and two relative writes are ordered without a comparison.
    const bool relA = relativeOutputWrite(a), relB = relativeOutputWrite(b);
    if ((relA && relB) ||
        (relA && hasDest(b) && b->dst.kind == EU_KIND_GENERAL && inRange(ctx, a, b->dst.reg)) ||
        (relB && hasDest(a) && a->dst.kind == EU_KIND_GENERAL && inRange(ctx, b, a->dst.reg)))
        return is(kOrder);
    // A scratch store as a is left out because its destination field is read, not written. In
    // vector code two writes to one register may pass each other when their masks share no
    // component, such as 3 and 12.
    if (hasDest(a) && hasDest(b) && a->dst.kind == b->dst.kind && a->opcode != kScratchStore &&
        meet(destRegisters(ctx, a), destRegisters(ctx, b)) &&
        (!vec || (a->dst.writeMask & b->dst.writeMask & 15) != 0))
        return is(kOrder);

    // Write after read.
    if (next && mulFamily(a) && mulFamily(b) &&
        (b->opcode == kAccumulate || b->opcode == 0xB28F0918u || b->opcode == 0xB28F0910u))
        return is(kAnti);
    if (((a->opcode & kPairSecond) && (b->opcode & kPairFirst)) ||
        (relativeAddressed(a) && b->opcode == kAddressSet) ||
        (a->opcode == kScratchLoad && b->opcode == kScratchStore))
        return is(kAnti);
    if (relB && (sourceInRangeOf(ctx, a, b) || relativeInputRead(a) || endOrEmit(a)))
        return is(kAnti);
    // The read-after-write tests with the roles swapped: b is now the writer and a the reader, so
    // b may not move above a.
    if (writesNormally(b)) {
        if (readsWhatIsWritten(ctx, b, a))
            return is(kAnti);
        if (b->dst.kind == EU_KIND_GENERAL && ((endOrEmit(a) && inOutputs(b->dst.reg)) ||
                                               (relativeInputRead(a) && inRange(ctx, a, b->dst.reg))))
            return is(kAnti);
    }
    if (readsGuardOf(a, b))
        return is(kAnti);

    // Unit order and the rest.
    const ULONG la = low(a), lb = low(b);
    if (la >= 0x1300 && la <= 0x1303 && lb >= 0x1300 && lb <= 0x1303)
        return is(kUnit);
    auto longNeighbour = [](ULONG l) { return l == 0x1F30 || l == 0x1FA0 || l == 0x1FB0; };
    // The last rule pins flow words and words with low half 0x1F90 against everything, which keeps
    // a block's closing branch at its end.
    if ((endOrEmit(a) && endOrEmit(b)) || (endOrEmit(a) && b->opcode == kAddressSet) ||
        (endOrEmit(b) && a->opcode == kAddressSet) ||
        (next && longNeighbour(la) && longNeighbour(lb) && a->opcode != 0x80131F30u) ||
        (next && a->opcode == 0x80021FC0u && ((lb >= 0x1F00 && lb <= 0x1F7F) || lb == 0x1034) &&
         (b->flags2 & kF2PairedFetch)) ||
        la == 0x1F90 || lb == 0x1F90 || (a->opcode & kFlow) || (b->opcode & kFlow))
        return is(kOrder);
    *kind = -1;
    return false;
}

// The slots s must stay behind p along an edge of the given kind.
ULONG latency(LONG kind, const EuInstr *s, const EuInstr *p)
{
    if (kind != kTrue)
        return 0;
    const bool next = p->next == s;
    // These neighbours hand the result over directly, so the usual result slots do not apply.
    if (next && ((mulFamily(p) && s->opcode == kAccumulate) ||
                 ((p->opcode & kPairFirst) && (s->opcode & kPairSecond))))
        return 0;
    if (textureClass(p) || p->opcode == kScratchStore) // a fetch's result is waited for by levels
        return 0;
    // Such a word must stay behind p but needs no distance from it.
    if (low(s) == 0x1F90 || endOrEmit(s))
        return 0;
    if (next && ((relativeOutputWrite(p) && relativeInputRead(s)) ||
                 (p->opcode == kConstLoad && s->opcode == kConstLoad) ||
                 (p->opcode == kScratchLoad && s->opcode == kScratchLoad)))
        return 0;
    // Must stand before the general return: an address needs 11 slots to reach its reader, not 6.
    if (p->opcode == kAddressSet && relativeAddressed(s))
        return kAddressSlots;
    return kResultSlots;
}

} // namespace checkerRules

// The flag is separate from the result because a dependent pair can have latency 0: it must keep
// its order though it needs no gap.
ULONG pairLatency(ScContext *ctx, const EuInstr *a, const EuInstr *b, bool *dependent)
{
    LONG kind = -1;
    *dependent = checkerRules::dependent(ctx, a, b, &kind);
    return *dependent ? checkerRules::latency(kind, b, a) : 0;
}

std::string idText(ULONG id)
{
    return "instruction " + std::to_string(id);
}

// The three excluded words can carry the flag too, but do not count here as readers of the address
// register.
bool isReader(const EuInstr *in)
{
    return (in->flags & SC_SCHED_REL_DEST) && in->opcode != SC_OP_ADDR_STORE &&
           in->opcode != SC_OP_ADDR_LOAD && in->opcode != SC_OP_CONST_LOAD;
}
bool losesAddress(const EuInstr *in)
{
    return euWritesAllComponents(in->opcode) || (in->opcode >= 0x80001000u && in->opcode <= 0x80001002u);
}

// The reload's code in a block's new list: the moves into the temporaries
// and the setters' copies, the instructions the old list did not have.
// Empty when that holds, else the fault.
std::string checkReload(ScContext *ctx, const std::vector<EuInstr *> &list, const std::vector<bool> &added,
                        const std::string &where)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (!added[i])
            continue;
        // An added instruction may only be a move or a setter; the snapshot holds no pairs for it,
        // so its distances are worked out afresh below.
        if (list[i]->opcode != EU_MOV && list[i]->opcode != SC_OP_ADDR_SET)
            return where + idText(list[i]->id) + " was added and is not reload code";
        // What the reload added keeps its latencies to everything around it.
        for (size_t j = 0; j < list.size(); ++j) {
            if (j == i || padding(list[j]))
                continue;
            // i may stand on either side of j; the pair is put in list order because the
            // dependence rules expect the earlier instruction first.
            const size_t a = i < j ? i : j, b = i < j ? j : i;
            bool dep = false;
            const ULONG lat = pairLatency(ctx, list[a], list[b], &dep);
            // Only what lies strictly between the two counts. Neighbours have a gap of 0, and one
            // NOP with 5 in src[0].reg already gives the 6 slots a result needs.
            ULONG gap = 0;
            for (size_t k = a + 1; k < b; ++k)
                gap += width(list[k]);
            if (dep && gap < lat)
                return where + idText(list[b]->id) + " is " + std::to_string(gap) + " slots after " +
                       idText(list[a]->id) + ", needs " + std::to_string(lat);
        }
    }
    // No fetch or stream word lies between a relative reader and the setter
    // whose address it reads.
    const EuInstr *setter = nullptr, *lost = nullptr;
    for (const EuInstr *in : list) {
        if (in->opcode == SC_OP_ADDR_SET) {
            setter = in;
            // A new setter makes the address good again, so what lost the earlier one is
            // forgotten. Readers in front of the first setter are not judged.
            lost = nullptr;
        } else if (setter != nullptr && isReader(in) && lost != nullptr) {
            return where + idText(in->id) + " reads the address of " + idText(setter->id) + " past " +
                   idText(lost->id);
        }
        // Tested after the reader check, so an instruction that both reads the address and loses
        // it passes itself, and the next reader is the one reported.
        if (setter != nullptr && losesAddress(in))
            lost = in;
    }
    return "";
}

} // namespace

SchedSnapshot SchedSnapshot::take(ScContext *ctx, ULONG function)
{
    SchedSnapshot s;
    s.function = function;
    ScFunction *f = scFunctionAt(ctx, function);
    scEachValidBlock(f, [&](ULONG index, ScBlock &b) {
        // A removed or empty block has nothing to compare later; leaving it out here also keeps
        // checkSchedule from visiting it in its first loop.
        if (index < 2 || (b.flags & SC_BLOCK_REMOVED) || b.firstEu == nullptr)
            return;
        Block blk;
        blk.index = static_cast<LONG>(index);
        std::vector<EuInstr *> list = listOf(b);
        for (EuInstr *in : list)
            if (!padding(in))
                blk.ids.push_back(in->id);
        // Pairs at any distance are recorded, not only neighbours, because scheduling can bring
        // far instructions together. The work grows with the square of the block's length.
        for (size_t i = 0; i < list.size(); ++i) {
            if (padding(list[i]))
                continue;
            for (size_t j = i + 1; j < list.size(); ++j) {
                if (padding(list[j]))
                    continue;
                bool dep = false;
                const ULONG lat = pairLatency(ctx, list[i], list[j], &dep);
                if (dep)
                    blk.pairs.push_back(Pair{list[i]->id, list[j]->id, lat});
            }
            const EuInstr *in = list[i];
            // Judged on the raw list, so an instruction with padding in front of it is compared
            // with that padding.
            if (i > 0 && euTakesAccumulator(list[i - 1], in))
                blk.accumulates.push_back(Pair{list[i - 1]->id, in->id, 0});
            // The leader's chainCount tells how many instructions follow it: a count of 2 records
            // three ids. The bound on the list cuts off a count that runs past the block's end.
            if ((in->flags & SC_SCHED_GROUP) && in->chainCount > 0) {
                std::vector<ULONG> g{in->id};
                for (size_t k = 1; k <= static_cast<size_t>(in->chainCount) && i + k < list.size(); ++k)
                    g.push_back(list[i + k]->id);
                blk.groups.push_back(g);
            }
        }
        s.blocks.push_back(blk);
    });
    return s;
}

std::string checkSchedule(const SchedSnapshot &before, ScContext *ctx)
{
    ScFunction *f = scFunctionAt(ctx, before.function);
    if (f == nullptr)
        return "no function";
    for (const SchedSnapshot::Block &blk : before.blocks) {
        // Found by the recorded index, so the blocks must not be renumbered between the snapshot
        // and this check.
        const ScBlock &b = f->blocks[blk.index];
        const std::vector<EuInstr *> list = listOf(b);
        std::vector<ULONG> ids;
        std::map<ULONG, size_t> at;
        std::vector<bool> added(list.size(), false);
        const std::vector<ULONG> old(blk.ids);
        std::vector<ULONG> sortedOld(old);
        // binary_search below needs sorted ids; blk.ids itself keeps the old order.
        std::sort(sortedOld.begin(), sortedOld.end());
        for (size_t i = 0; i < list.size(); ++i) {
            at[list[i]->id] = i;
            if (padding(list[i]))
                continue;
            // An id the snapshot does not know belongs to the reload's code and is kept out of the
            // comparison with the old instructions.
            added[i] = !std::binary_search(sortedOld.begin(), sortedOld.end(), list[i]->id);
            if (!added[i])
                ids.push_back(list[i]->id);
        }
        const std::string where = "block " + std::to_string(blk.index) + ": ";
        if (const std::string e = checkReload(ctx, list, added, where); !e.empty())
            return e;
        std::vector<ULONG> temps; // the reload's temporaries
        for (size_t i = 0; i < list.size(); ++i)
            if (added[i] && list[i]->opcode == EU_MOV)
                temps.push_back(list[i]->dst.reg);
        // Comparing sorted copies ignores the new order but catches a lost as well as a doubled
        // instruction. It must come before the lookups in at: operator[] would give position 0 for
        // a missing id instead of failing.
        std::vector<ULONG> a = blk.ids, c = ids;
        std::sort(a.begin(), a.end());
        std::sort(c.begin(), c.end());
        if (a != c)
            return where + "the instructions are not the old ones";
        for (const SchedSnapshot::Pair &p : blk.pairs) {
            const size_t x = at[p.before], y = at[p.after];
            // A setter the reload moved passes what lost its address.
            const EuInstr *first = list[x], *second = list[y];
            // The one reversal allowed: a setter may end up behind an instruction it used to
            // precede if that one neither reads the address nor sets it, and if the setter now
            // takes its value from a temporary the reload filled.
            if (x > y && first->opcode == SC_OP_ADDR_SET && !isReader(second) &&
                second->opcode != SC_OP_ADDR_SET && first->src[0].kind == EU_KIND_GENERAL &&
                std::find(temps.begin(), temps.end(), first->src[0].reg) != temps.end())
                continue;
            if (x >= y)
                return where + idText(p.after) + " moved before " + idText(p.before);
            // Padding counts towards the gap here, although it is left out of the recorded ids.
            ULONG gap = 0;
            for (size_t k = x + 1; k < y; ++k)
                gap += width(list[k]);
            if (gap < p.latency)
                return where + idText(p.after) + " is " + std::to_string(gap) + " slots after " +
                       idText(p.before) + ", needs " + std::to_string(p.latency);
        }
        // An FMAC stays right behind the instruction whose result it accumulates into.
        for (const SchedSnapshot::Pair &p : blk.accumulates)
            if (at[p.after] != at[p.before] + 1)
                return where + "the multiply-accumulate " + idText(p.after) + " left its chain";
        // Consecutive positions prove order and wholeness at once: an instruction or a NOP slipped
        // between two members breaks the run.
        for (const std::vector<ULONG> &g : blk.groups)
            for (size_t k = 1; k < g.size(); ++k)
                if (at[g[k]] != at[g[k - 1]] + 1)
                    return where + "the group of " + idText(g[0]) + " is broken";
        // left counts the members still to come. With chainCount 2 the leader sets it to 2, the
        // next member lowers it to 1, and the one after brings it to 0 and closes the group;
        // inside the group no padding is demanded.
        bool inGroup = false;
        LONG left = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const EuInstr *in = list[i];
            if ((in->flags & SC_SCHED_GROUP) && in->chainCount > 0) {
                inGroup = true;
                left = in->chainCount;
            } else if (inGroup && --left <= 0) {
                inGroup = left > 0;
                if (!inGroup && (euWritesAllComponents(in->opcode) || in->opcode == SC_OP_ADDR_STORE))
                    continue; // the group's last member: padded after it
            }
            if (inGroup || padding(in) ||
                !(euWritesAllComponents(in->opcode) || in->opcode == SC_OP_ADDR_STORE))
                continue;
            // At least 5 in src[0].reg is asked for, so a longer NOP passes too. A fetch at the
            // very end of the block fails, since the padding must be in the same block.
            if (i + 1 >= list.size() || list[i + 1]->opcode != EU_NOP || list[i + 1]->src[0].reg < 5)
                return where + "fetch " + idText(in->id) + " is not followed by its padding";
        }
    }
    // Across fall-through and loop edges.
    auto across = [&](const ScBlock &x, const ScBlock &y, ULONG start) -> std::string {
        const std::vector<EuInstr *> tail = listOf(x), head = listOf(y);
        ULONG s = start;
        // s is the distance from p to the end of x, t the distance from the start of y to q, so s
        // + t is the gap over the edge. If p is followed by a NOP of 3 slots and q by one
        // instruction of width 1 in front of it, the gap is 4, too short for a latency of 6.
        // Beyond 16 slots no pair can fail, as the largest latency is 11.
        for (size_t i = tail.size(); i-- > 0 && s < 16;) {
            const EuInstr *p = tail[i];
            if (p->opcode != EU_NOP) {
                ULONG t = 0;
                for (size_t j = 0; j < head.size() && s + t < 16; ++j) {
                    const EuInstr *q = head[j];
                    if (q->opcode != EU_NOP) {
                        bool dep = false;
                        const ULONG lat = pairLatency(ctx, p, q, &dep);
                        if (dep && s + t < lat)
                            return "across blocks: " + idText(q->id) + " is " + std::to_string(s + t) +
                                   " slots after " + idText(p->id) + ", needs " + std::to_string(lat);
                    }
                    t += width(q);
                }
            }
            s += width(p);
        }
        return "";
    };
    // The table is read up to the first block without the valid flag, starting at 2 as the
    // snapshot does.
    for (ULONG k = 2; k < f->blockCapacity && (f->blocks[k].flags & SC_BLOCK_VALID); ++k) {
        const ScBlock &x = f->blocks[k];
        if ((x.flags & SC_BLOCK_REMOVED) || x.lastEu == nullptr)
            continue;
        if (x.kind == 0) {
            // Looks for the first live, non-empty block behind x and compares only that one;
            // removed and empty blocks in between add no slots.
            for (ULONG n = k + 1; n < f->blockCapacity && (f->blocks[n].flags & SC_BLOCK_VALID); ++n) {
                const ScBlock &y = f->blocks[n];
                if ((y.flags & SC_BLOCK_REMOVED) || y.firstEu == nullptr)
                    continue;
                const std::string e = across(x, y, 0);
                if (!e.empty())
                    return e;
                break;
            }
        }
        const EuInstr *last = x.lastEu;
        if (EU_OP_LOW(last->opcode) == 0x1F90 && (last->flags2 & SC_SCHED_F2_LOOP_BRANCH)) {
            const ScBlock *head = scValidBlock(f, last->targetBlock);
            // A loop edge is checked only if its target is a valid, non-empty block marked as a
            // kept jump target.
            if (head != nullptr && head->firstEu != nullptr && (head->flags & SC_BLOCK_KEPT_JUMP_TARGET)) {
                // The shortening is done on a copy, so the function itself keeps its branch.
                // Passing 1 as the start puts back the slot of the branch left out; a block
                // holding only the branch stays whole and starts at 0.
                ScBlock trimmed = x;
                if (x.lastEu != x.firstEu)
                    trimmed.lastEu = x.lastEu->prev; // the branch itself is one slot
                const std::string e = across(trimmed, *head, x.lastEu != x.firstEu ? 1 : 0);
                if (!e.empty())
                    return "loop " + e;
            }
        }
    }
    return "";
}

} // namespace sctest
