// SM4 constant-buffer placement: the program's reads of its constant buffers
// are weighed in ranges of registers (a dynamically indexed buffer whole,
// an immediately indexed one per block of 16 registers, the immediate
// constant buffer whole), and the heaviest ranges take the 16 blocks of the
// constant file, where selection reads them as constants instead of loading
// them from memory.
#include "compiler/core/constant_ranges.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <cstring>

namespace
{

constexpr ULONG kDclConstantBuffer = 217;
constexpr ULONG kLoop = 176;
constexpr ULONG kEndLoop = 150;
constexpr ULONG kImmediateBuffer = 15;    // the bank record of the immediate constant buffer
constexpr ULONG kMaxLoopWeightDepth = 10; // 8^10 = 2^30: deeper loops weigh the same

// Clamps at 0xFFFFFFFF instead of wrapping, because a wrapped sum would make the most heavily read
// range look like the lightest one.
ULONG saturatingAdd(ULONG a, ULONG b)
{
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}

// Weight grows eightfold per loop level: depth 0 gives 1, depth 1 gives 8, depth 2 gives 64. The
// cap keeps the shift at 30, inside a 32-bit word.
ULONG loopWeight(ULONG depth)
{
    return 1u << (3 * (depth < kMaxLoopWeightDepth ? depth : kMaxLoopWeightDepth));
}

// State carried through one walk over the program. The instruction number and the loop depth run
// on across blocks and functions, so use positions can be compared over the whole program.
struct Scan {
    ScContext *ctx;
    ScConstRange *table;
    ScConstRangeSummary *summary;
    ULONG instructions;
    ULONG depth;
    bool bothPasses; // local CSE and partial-redundancy elimination both on
};

// A fresh record, or null when all 256 are taken (the buffer's further
// ranges then stay in memory).
ScConstRange *newRange(Scan &s, ULONG flags, ULONG buffer, ULONG first, ULONG last, ULONG blocks)
{
    // The count is checked before the record is taken, so callers must cope with null; a read that
    // then finds no record simply isn't weighed.
    if (s.summary->count >= SC_CONST_RANGES)
        return nullptr;
    ScConstRange *r = &s.table[s.summary->count++];
    std::memset(r, 0, sizeof(*r));
    r->flags = flags;
    r->buffer = buffer;
    r->first = first;
    r->last = last;
    r->blocks = blocks;
    r->bankRange = SC_CRANGE_NO_BANK_RANGE;
    // Starts at the largest number so that the first counted read replaces it through the plain
    // "less than" test in countUse.
    r->firstUser = 0xFFFFFFFFu;
    return r;
}

// Turns a buffer declaration into range records. It has to be scanned before the buffer's reads,
// since countUse ignores a read that has no record yet.
void declareBuffer(Scan &s, const IlInstr *n)
{
    const ULONG b = n->dst[0].slot, size = n->dst[0].reg;
    // Bank 15 is the immediate buffer's, 16 the driver's: a buffer numbered
    // so stays in memory (selection refuses numbers past the banks).
    if (b >= kImmediateBuffer || size == 0)
        return;
    // Stays null when the context has no bank record for this buffer; the dynamic case below then
    // falls back to one range over the whole buffer.
    const ScConstBank *bank =
        b < s.ctx->constBankCount && s.ctx->constBanks != nullptr ? &s.ctx->constBanks[b] : nullptr;
    if (n->src[0].imm[0] & 1) {
        // Dynamically indexed: the bank's ranges, or the whole buffer.
        const ULONG ranges = bank != nullptr ? bank->rangeCount : 0;
        // A count above SC_CONST_BANK_RANGES isn't used as a list length; such a buffer is treated
        // as one whole range.
        if (ranges != 0 && ranges <= SC_CONST_BANK_RANGES) {
            for (ULONG k = 0; k < ranges; ++k) {
                // A bank range stands for one block: the 16 buffer registers from its start.
                const ULONG start = bank->rangeStart[k];
                if (ScConstRange *r = newRange(s, SC_CRANGE_WHOLE, b, start, start + 15, 1)) {
                    r->bankRange = k;
                    r->base = bank->rangeBase[k]; // the pattern they keep
                }
            }
            return;
        }
        // Blocks are rounded up: 40 registers give one range 0-39 that needs (40 + 15) / 16 = 3
        // consecutive blocks.
        newRange(s, SC_CRANGE_WHOLE, b, 0, size - 1, (size + 15) / 16);
        return;
    }
    // 40 registers give the records 0-15, 16-31 and 32-39. They must stay adjacent and in
    // ascending order in the table, because rangeOf finds a register's record by adding reg / 16
    // to the index of the first one.
    for (ULONG first = 0; first < size; first += 16)
        newRange(s, 0, b, first, first + 15 < size ? first + 15 : size - 1, 1);
}

void declareImmediateBuffer(Scan &s, const IlInstr *n)
{
    // customLength counts 32-bit words, four to a register and 64 to a block: 132 words make 33
    // registers and (132 + 63) / 64 = 3 blocks.
    const ULONG registers = n->customLength / 4;
    if (registers == 0)
        return;
    // The first data node is the one kept; recordPlacement later takes the register values from
    // it.
    if (s.summary->immediateBuffer == nullptr)
        s.summary->immediateBuffer = n;
    newRange(s, SC_CRANGE_WHOLE | SC_CRANGE_IMMEDIATE, kImmediateBuffer, 0, registers - 1,
             (n->customLength + 63) / 64);
}

// The record a read of register reg of buffer b counts in: the buffer's first
// record, a whole one containing reg, or its block record of reg.
ScConstRange *rangeOf(Scan &s, ULONG b, ULONG reg)
{
    for (ULONG i = 0; i < s.summary->count; ++i) {
        ScConstRange &r = s.table[i];
        if (r.buffer != b)
            continue;
        // A buffer can have several whole records, one per bank range, so a miss here moves on to
        // the next record instead of ending the search.
        if (r.flags & SC_CRANGE_WHOLE) {
            if (reg >= r.first && reg <= r.last)
                return &r;
            continue;
        }
        // i is the buffer's first block record, so register 37 belongs to record i + 2.
        const ULONG at = i + reg / 16;
        if (at >= s.summary->count)
            return nullptr;
        ScConstRange &k = s.table[at];
        // The computed index can land on another buffer's record when the register lies past the
        // declared size or the table filled up part way, so the record found must prove that it
        // covers reg.
        if (k.buffer != b || (k.flags & SC_CRANGE_WHOLE) || reg < k.first || reg > k.last)
            return nullptr;
        return &k;
    }
    return nullptr;
}

// Adds one source operand to the weight of the range it reads. Operands of other register types,
// and buffers numbered from 15 up, which have no records, are ignored.
void countUse(Scan &s, const IlSource &src)
{
    ULONG b;
    if (src.type == IL_REG_CONSTANT_BUFFER && src.slot < kImmediateBuffer)
        b = src.slot;
    else if (src.type == IL_REG_IMMEDIATE_CB)
        b = kImmediateBuffer;
    else
        return;
    // For a relative read src.reg is only the fixed part of the index, and that part decides which
    // range gets the weight.
    ScConstRange *r = rangeOf(s, b, src.reg);
    if (r == nullptr)
        return;
    const bool relative = (src.flags & IL_SRC_RELATIVE) != 0;
    const ULONG at = s.instructions;
    if (at < r->firstUser)
        r->firstUser = at;
    // Instruction numbers only grow during the scan, so the latest read is also the last one.
    r->lastUser = at;
    if (r->flags & SC_CRANGE_WHOLE) {
        if (relative)
            r->flags |= SC_CRANGE_RELATIVE;
        // With both passes on, a direct read weighs 1 at any loop depth, while a relative read
        // keeps its loop weight: at depth 2 that is 1 against 64. With either pass off, both kinds
        // weigh 64 there.
        r->useWeight = saturatingAdd(r->useWeight, relative || !s.bothPasses ? loopWeight(s.depth) : 1);
        return;
    }
    // Block records start at multiples of 16, so the low four bits are the register's place in the
    // record.
    const ULONG k = src.reg & 15;
    const bool firstUse = r->useCount[k] == 0;
    if (firstUse)
        r->firstUse[k] = at;
    r->lastUse[k] = at;
    // The 16-bit count sticks at its maximum. Wrapping to 0 would make a later read pass for the
    // register's first use.
    if (r->useCount[k] != 0xFFFF)
        ++r->useCount[k];
    // Without both passes each read adds its loop weight. With them a register counts once, so the
    // weight of a block record is the number of distinct registers read, at most 16.
    if (!s.bothPasses)
        r->useWeight = saturatingAdd(r->useWeight, loopWeight(s.depth));
    else if (firstUse)
        r->useWeight = saturatingAdd(r->useWeight, 1);
}

void scanInstr(Scan &s, const IlInstr *n)
{
    // Counted before anything else, declarations included, so the first instruction has number 1.
    ++s.instructions;
    // An end of loop at depth 0 is ignored, which keeps the unsigned depth from wrapping to a huge
    // value.
    if (n->opcode == kLoop)
        ++s.depth;
    else if (n->opcode == kEndLoop && s.depth != 0)
        --s.depth;
    if (n->opcode == kDclConstantBuffer) {
        declareBuffer(s, n);
        return;
    }
    if (n->opcode == IL_OP_SM4_CUSTOMDATA && n->customClass == IL_CUSTOMDATA_ICB) {
        declareImmediateBuffer(s, n);
        return;
    }
    for (ULONG k = 0; k < 5; ++k)
        if (n->operandFlags & IL_OPF_SRC(k))
            countUse(s, n->src[k]);
}

// Takes a range out of the contest along with the blocks it asked for. The subtraction stops at 0
// so that demand can't wrap.
void drop(ScConstRangeSummary *summary, ScConstRange &r)
{
    r.flags &= ~SC_CRANGE_CANDIDATE;
    summary->demand -= r.blocks < summary->demand ? r.blocks : summary->demand;
}

// Still competing: a candidate that hasn't been chosen. Dropped and chosen ranges keep their
// places in the ranking lists and are skipped by this test.
bool live(const ScConstRange &r)
{
    return (r.flags & (SC_CRANGE_CANDIDATE | SC_CRANGE_CHOSEN)) == SC_CRANGE_CANDIDATE;
}

// The first list entry still a candidate, -1 none.
LONG head(const ULONG *list, ULONG count, const ScConstRange *table)
{
    for (ULONG i = 0; i < count; ++i)
        if (live(table[list[i]]))
            return static_cast<LONG>(list[i]);
    return -1;
}

// Gives r its blocks, then drops candidates that no longer fit. With ranges of 4, 3 and 2 blocks
// and a budget of 6, choosing the first leaves budget 2 and demand 5; dropping the second leaves
// demand 2, which fits. r.blocks must not exceed the budget, or the subtraction wraps.
void choose(ScConstRangeSummary *summary, ScConstRange *table, ScConstRange &r)
{
    r.flags |= SC_CRANGE_CHOSEN;
    summary->budget -= r.blocks;
    summary->demand -= r.blocks < summary->demand ? r.blocks : summary->demand;
    for (ULONG i = 0; i < summary->count; ++i)
        if (live(table[i]) && table[i].blocks > summary->budget)
            drop(summary, table[i]);
}

// Blocks of the constant file something else already holds.
ULONG takenBlocks(const ScContext *ctx)
{
    // Bit g stands for group g of the constant table, 16 registers. A single used slot is enough
    // to withhold the whole block.
    ULONG taken = 0;
    for (ULONG g = 0; g < SC_CONST_RANGE_BLOCKS; ++g) {
        const ScConstGroup &grp = ctx->constTable->groups[g];
        if ((grp.usedMask[0] | grp.usedMask[1]) != 0 || (grp.groupFlags & SC_CGROUP_RESERVED))
            taken |= 1u << g;
    }
    return taken;
}

// First block of n consecutive free ones, -1 none.
LONG firstFit(ULONG used, ULONG n)
{
    // Tests n adjacent bits at each position: with used = 1011 binary and n = 2, positions 0 to 3
    // collide and 4 is returned. The case n >= 32 avoids an undefined shift; the loop then doesn't
    // run and the result is -1.
    const ULONG pattern = n >= 32 ? ~0u : (1u << n) - 1;
    for (ULONG b = 0; b + n <= SC_CONST_RANGE_BLOCKS; ++b)
        if (((pattern << b) & used) == 0)
            return static_cast<LONG>(b);
    return -1;
}

void markGroupTaken(ScContext *ctx, ULONG g)
{
    ScConstGroup &grp = ctx->constTable->groups[g];
    // Both the slot masks and the group flag are set, and takenBlocks accepts either as a sign
    // that the block is held.
    grp.usedMask[0] = grp.usedMask[1] = ~0u;
    grp.groupFlags |= SC_CGROUP_RESERVED;
    ctx->constRegsTaken += 16;
}

// Makes a final placement visible outside the range table, which is freed afterwards. A buffer
// without a bank record leaves no trace here.
void recordPlacement(ScContext *ctx, const ScConstRange &r, const IlInstr *immediate)
{
    if (r.buffer >= ctx->constBankCount || ctx->constBanks == nullptr)
        return;
    ScConstBank &bank = ctx->constBanks[r.buffer];
    ctx->constantsInUse = 1;
    if (r.flags & SC_CRANGE_IMMEDIATE) {
        const ULONG size = r.last + 1;
        bank.flags |= 0x4u;
        bank.firstRegister = static_cast<USHORT>(r.base);
        // Stops at the first register whose four words aren't all in the data. Registers are
        // defined and marked one by one, since their values are known at compile time; the groups
        // aren't reserved as a whole.
        for (ULONG i = 0; i < size && immediate != nullptr && 4 * i + 3 < immediate->customLength; ++i) {
            scDefineConstReg(ctx, immediate->customData + 4 * i, r.base + i);
            scMarkConstRegUsed(r.base + i, ctx);
        }
        // Another placement may already count registers above the buffer.
        if (r.base + size > ctx->constRegsTaken)
            ctx->constRegsTaken = r.base + size;
        return;
    }
    // The bank already lists this range, so only its new base is written. Bases are multiples of
    // 16 up to 240 and fit the byte.
    if (r.bankRange != SC_CRANGE_NO_BANK_RANGE) {
        bank.rangeBase[r.bankRange] = static_cast<UCHAR>(r.base);
    } else if (r.flags & SC_CRANGE_WHOLE) {
        bank.flags |= 0x4u;
        bank.firstRegister = static_cast<USHORT>(r.base);
    } else if (bank.rangeCount < SC_CONST_BANK_RANGES) {
        // Appends where the block came from and where it went: buffer registers 32-47 placed in
        // block 5 give start 32 and base 80.
        bank.rangeStart[bank.rangeCount] = static_cast<USHORT>(r.first);
        bank.rangeBase[bank.rangeCount] = static_cast<UCHAR>(r.base);
        ++bank.rangeCount;
    }
    for (ULONG b = 0; b < r.blocks; ++b)
        markGroupTaken(ctx, r.base / 16 + b);
}

} // namespace

bool scConstantRangeBefore(const ScConstRange *a, const ScConstRange *b)
{
    // Compares weight per block, so 64 over four blocks (16) ranks behind 20 over one. Both
    // arguments must be of the same kind, as the flag of a alone picks the rule.
    if (a->flags & SC_CRANGE_WHOLE)
        return a->floatWeight > b->floatWeight;
    if (a->useWeight != b->useWeight)
        return a->useWeight > b->useWeight;
    if (a->firstUser != b->firstUser)
        return a->firstUser < b->firstUser;
    return a->lastUser < b->lastUser;
}

void scInsertConstantRange(ULONG *list, ULONG *count, ULONG r, const ScConstRange *table)
{
    ULONG at = 0;
    // Passes over entries that r doesn't strictly precede, so equal ranges stay in table order.
    while (at < *count && !scConstantRangeBefore(&table[r], &table[list[at]]))
        ++at;
    if (at >= SC_CONST_RANGE_LIST)
        return;
    // On a full list the shift starts one entry lower, so the last entry is overwritten and
    // nothing is written past the array.
    const ULONG n = *count < SC_CONST_RANGE_LIST ? *count : SC_CONST_RANGE_LIST - 1;
    for (ULONG i = n; i > at; --i)
        list[i] = list[i - 1];
    list[at] = r;
    if (*count < SC_CONST_RANGE_LIST)
        ++*count;
}

// Sixteen entries are enough for block records: each takes one block, and there are at most 16 to
// give.
void scRankConstantRanges(ScConstRangeSummary *summary, ScConstRange *table)
{
    summary->wholeCount = summary->blockCount = 0;
    for (ULONG i = 0; i < summary->count; ++i) {
        if (!live(table[i]))
            continue;
        if (table[i].flags & SC_CRANGE_WHOLE)
            scInsertConstantRange(summary->whole, &summary->wholeCount, i, table);
        else
            scInsertConstantRange(summary->block, &summary->blockCount, i, table);
    }
}

LONG scPickConstantRange(const ScConstRangeSummary *summary, const ScConstRange *table)
{
    const LONG whole = head(summary->whole, summary->wholeCount, table);
    const LONG block = head(summary->block, summary->blockCount, table);
    if (whole < 0 || block < 0)
        return whole < 0 ? block : whole;
    // A whole range has to outweigh the listed block records together, not just the best of them.
    // Block weights 30, 20 and 10 sum to 60 and beat a whole range of 50, so the block head is
    // picked; a tie also goes to the blocks.
    ULONG blockWeights = 0;
    for (ULONG i = 0; i < summary->blockCount; ++i)
        if (live(table[summary->block[i]]))
            blockWeights = saturatingAdd(blockWeights, table[summary->block[i]].useWeight);
    return blockWeights >= table[whole].useWeight ? block : whole;
}

ULONG scConstantRangeBlocks(const ScConstRangeSummary *summary, const ScConstRange *table, ULONG buffer)
{
    ULONG low = 0xFFFFFFFFu, pattern = 0;
    // The first pass finds the lowest block, the second sets the bits relative to it: bases 32, 64
    // and 80 are blocks 2, 4 and 5 and give 1101 binary.
    for (int pass = 0; pass < 2; ++pass)
        for (ULONG i = 0; i < summary->count; ++i) {
            const ScConstRange &r = table[i];
            if (r.buffer != buffer || r.bankRange == SC_CRANGE_NO_BANK_RANGE || !(r.flags & SC_CRANGE_CHOSEN))
                continue;
            if (pass == 0)
                low = r.base / 16 < low ? r.base / 16 : low;
            else if (r.base / 16 - low < 32)
                pattern |= 1u << (r.base / 16 - low);
        }
    return pattern;
}

// Turns the choice into registers. Bank ranges go first because their spacing is fixed, then other
// whole ranges, then single blocks. A range that finds no room loses its chosen flag and stays in
// memory.
void scPlaceConstantRanges(ScContext *ctx, ScConstRangeSummary *summary, ScConstRange *table)
{
    ULONG used = takenBlocks(ctx);
    const IlInstr *immediate = summary->immediateBuffer;
    // The ranges of a bank list keep their block pattern, shifted as a unit.
    ULONG donePattern = 0; // buffers whose bank ranges are placed
    for (ULONG i = 0; i < summary->count; ++i) {
        ScConstRange &r = table[i];
        if (!(r.flags & SC_CRANGE_CHOSEN) || r.bankRange == SC_CRANGE_NO_BANK_RANGE ||
            (donePattern & (1u << r.buffer)))
            continue;
        donePattern |= 1u << r.buffer;
        // Pattern and lowest block are both taken from the old bases, so they must be computed
        // before the loop below overwrites any base.
        const ULONG pattern = scConstantRangeBlocks(summary, table, r.buffer);
        ULONG low = 0xFFFFFFFFu;
        for (ULONG j = 0; j < summary->count; ++j)
            if (table[j].buffer == r.buffer && table[j].bankRange != SC_CRANGE_NO_BANK_RANGE &&
                (table[j].flags & SC_CRANGE_CHOSEN) && table[j].base / 16 < low)
                low = table[j].base / 16;
        LONG shift = -1;
        // Finds the smallest shift that keeps the pattern within 16 blocks and off the used ones:
        // 1101 binary with block 0 used moves up by 1.
        for (ULONG b = 0; b < SC_CONST_RANGE_BLOCKS && pattern != 0; ++b)
            if ((pattern << b) < (1u << SC_CONST_RANGE_BLOCKS) && ((pattern << b) & used) == 0) {
                shift = static_cast<LONG>(b);
                break;
            }
        for (ULONG j = 0; j < summary->count; ++j) {
            ScConstRange &k = table[j];
            if (k.buffer != r.buffer || k.bankRange == SC_CRANGE_NO_BANK_RANGE ||
                !(k.flags & SC_CRANGE_CHOSEN))
                continue;
            if (shift < 0 || k.base / 16 - low >= SC_CONST_RANGE_BLOCKS) {
                k.flags &= ~SC_CRANGE_CHOSEN;
                continue;
            }
            // With lowest block 2 and shift 1, the old bases 32, 64 and 80 become 16, 48 and 64,
            // so the gaps between them are kept.
            k.base = 16 * (k.base / 16 - low + static_cast<ULONG>(shift));
            used |= 1u << (k.base / 16);
        }
    }
    // The other whole ranges, as many consecutive blocks as they need; then
    // the block records, a free block each.
    for (int wholePass = 1; wholePass >= 0; --wholePass)
        for (ULONG i = 0; i < summary->count; ++i) {
            ScConstRange &r = table[i];
            if (!(r.flags & SC_CRANGE_CHOSEN) || r.bankRange != SC_CRANGE_NO_BANK_RANGE ||
                ((r.flags & SC_CRANGE_WHOLE) != 0) != (wholePass != 0))
                continue;
            const LONG at = firstFit(used, r.blocks);
            // The budget counted free blocks, not adjacent ones, so a chosen range can still fail
            // here when the free blocks are scattered.
            if (at < 0) {
                r.flags &= ~SC_CRANGE_CHOSEN;
                continue;
            }
            r.base = 16 * static_cast<ULONG>(at);
            used |= (r.blocks >= 32 ? ~0u : (1u << r.blocks) - 1) << at;
        }
    // Recording waits until the bases are final, since the steps above may still withdraw a
    // choice.
    for (ULONG i = 0; i < summary->count; ++i)
        if (table[i].flags & SC_CRANGE_CHOSEN)
            recordPlacement(ctx, table[i], immediate);
}

// Scans the reads, picks the ranges worth the free blocks and places them. It needs the bank
// records and the constant table that scResetContext sets up. The range tables are temporary; the
// results live on in those two places.
HRESULT scScanConstantBufferUse(ScContext *ctx)
{
    void *tableMem = nullptr, *summaryMem = nullptr;
    if (scAlloc(&tableMem, SC_CONST_RANGES * sizeof(ScConstRange), ctx) != S_OK)
        return E_OUTOFMEMORY;
    if (scAlloc(&summaryMem, sizeof(ScConstRangeSummary), ctx) != S_OK) {
        scFree(&tableMem, ctx->options);
        return E_OUTOFMEMORY;
    }
    Scan s{};
    s.ctx = ctx;
    s.table = static_cast<ScConstRange *>(tableMem);
    s.summary = static_cast<ScConstRangeSummary *>(summaryMem);
    // Only the summary needs clearing, as newRange clears each table record when it hands it out.
    std::memset(s.summary, 0, sizeof(*s.summary));
    const ULONG optL = ctx->options->optL;
    s.bothPasses = (optL & SC_OPT_L_LOCAL_CSE) && (optL & SC_OPT_L_REDUNDANCY);
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        scEachValidBlock(scFunctionAt(ctx, f), [&s](ULONG, ScBlock &block) {
            for (IlInstr *n = block.firstIl; n != nullptr; n = n->next) {
                scanInstr(s, n);
                // The block ends at lastIl, even if that node has a successor.
                if (n == block.lastIl)
                    break;
            }
        });

    // Candidates, and what they ask of the 16 blocks.
    ScConstRangeSummary *summary = s.summary;
    ScConstRange *table = s.table;
    const ULONG taken = takenBlocks(ctx);
    for (ULONG b = 0; b < SC_CONST_RANGE_BLOCKS; ++b)
        summary->budget += (taken >> b & 1) ? 0 : 1;
    for (ULONG i = 0; i < summary->count; ++i) {
        ScConstRange &r = table[i];
        // Declared but never read: such a range must not compete for blocks.
        if (r.useWeight == 0)
            continue;
        // Direct reads of the immediate buffer become immediates anyway.
        if (((r.flags & SC_CRANGE_WHOLE) && r.blocks > summary->budget) ||
            ((r.flags & SC_CRANGE_IMMEDIATE) && !(r.flags & SC_CRANGE_RELATIVE)))
            continue;
        r.flags |= SC_CRANGE_CANDIDATE;
        summary->demand += r.blocks;
        r.floatWeight = static_cast<float>(r.useWeight) / static_cast<float>(r.blocks);
    }
    // Ranking is needed only when the candidates ask for more than is free. Choosing goes on until
    // the rest fits, and that rest is then taken as a whole below.
    if (summary->demand > summary->budget) {
        scRankConstantRanges(summary, table);
        while (summary->budget != 0 && summary->demand != 0 && summary->demand > summary->budget) {
            const LONG pick = scPickConstantRange(summary, table);
            if (pick < 0)
                break;
            choose(summary, table, table[pick]);
        }
    }
    if (summary->demand <= summary->budget)
        for (ULONG i = 0; i < summary->count; ++i)
            if (live(table[i]))
                table[i].flags |= SC_CRANGE_CHOSEN;
    scPlaceConstantRanges(ctx, summary, table);
    scFree(&tableMem, ctx->options);
    scFree(&summaryMem, ctx->options);
    return S_OK;
}
