// What the IL block passes ask of an instruction and of the code after it:
// the components an operand reads, what an instruction surely or maybe
// writes, whether a value is read later, whether a source gives one value
// to every component, and the split of a write.
#include "compiler/middle/ilblocks/ilblocks.h"

#include "compiler/core/il_list.h"
#include "compiler/core/registers.h"

namespace
{

bool ilbDotOpcode(ULONG op)
{
    return op == IL_OP_DP3 || op == IL_OP_DP4 || op == IL_OP_DP2ADD || op == IL_OP_SM4_DP2 ||
           op == IL_OP_SM4_DP3 || op == IL_OP_SM4_DP4;
}

// Takes no account of the write mask, so the result is an upper bound: selectors 0, 0, 1, 1 give
// mask 3 even where the instruction writes only x.
ULONG ilbAllSelected(const IlSource &s)
{
    ULONG m = 0;
    for (ULONG c = 0; c < 4; ++c)
        m |= 1u << (s.select[c] & 3);
    return m;
}

// The slot is not compared, so registers of the same type and number in different slots count as
// one. For the read queries this errs towards reporting a read.
bool ilbNames(const IlSource &s, ULONG reg, ULONG type)
{
    return s.type == type && s.reg == reg;
}

// Rows a matrix product's second source reads (M4x4 .. M3x2), 0 otherwise.
ULONG ilbMatrixRows(ULONG op)
{
    switch (op) {
    case 20: return 4;
    case 21: return 3;
    case 22: return 4;
    case 23: return 3;
    case 24: return 2;
    default: return 0;
    }
}

// Either predicate may suppress the write at run time, which is why scIlSureWrites counts nothing
// for such an instruction while scIlMayWrite still counts its full mask.
bool ilbPredicated(const IlInstr *n)
{
    return (n->pred.flags & IL_PRED_ON) || (n->pred2.flags & IL_PRED_ON);
}

// Instructions whose result is one value in every written component.
bool ilbReplicates(ULONG op)
{
    return ilbDotOpcode(op) || op == SC_IL_RCP || op == SC_IL_RSQ || op == 14 || op == 15 || op == 32;
}

} // namespace

// True where result component c depends on component c of each source alone. Three decisions rest
// on this: narrowing reads to the write mask, following uniformity through a writer, and splitting
// a write in two. An opcode left out gets the cautious answer in each, so add one only when the
// property holds for all its sources.
bool scIlPerComponent(ULONG op)
{
    switch (op) {
    case 1:   // MOV
    case 2:   // ADD
    case 3:   // SUB
    case 4:   // MAD
    case 5:   // MUL
    case 10:  // MIN
    case 11:  // MAX
    case 12:  // SLT
    case 13:  // SGE
    case 18:  // LRP
    case 19:  // FRC
    case 35:  // ABS
    case 80:  // CND
    case 88:  // CMP
    case 128: // SM4 ADD
    case 129: // AND
    case 142: // DIV
    case 152: // EQ
    case 154: // FRC
    case 157: // GE
    case 158: // IADD
    case 177: // LT
    case 178: // MAD
    case 179: // MIN
    case 180: // MAX
    case 182: // MOV
    case 183: // MOVC
    case 184: // MUL
    case 185: // NE
    case 188: // OR
    case 196: // RSQ
    case 203: // SQRT
        return true;
    default:
        return false;
    }
}

// For other opcodes dst[1] is never looked at, so an opcode that writes it has to be listed here,
// or both write queries overlook that result.
bool scIlHasSecondDest(ULONG op)
{
    return op == SC_IL_SINCOS || op == 166 || op == 205 || op == 206 || op == 209 || op == 640;
}

ULONG scIlDistinct(ULONG mask)
{
    ULONG n = 0;
    for (ULONG c = 0; c < 4; ++c)
        n += (mask >> c) & 1;
    return n;
}

ULONG scIlLowest(ULONG mask)
{
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c))
            return c;
    // An empty mask gives 0 as well, the same answer as a mask holding x, so a caller that can
    // have an empty mask must test for it first.
    return 0;
}

ULONG scIlReadComps(const IlInstr *instr, ULONG i)
{
    const ULONG op = instr->opcode;
    // Only these sources can be narrowed to what the result needs. Others, such as the third
    // source of DP2ADD, fall back to every component their selectors name.
    if ((ilbDotOpcode(op) && i < 2) || (scIlPerComponent(op) && i < 3))
        return scIlSourceReadMask(i, instr);
    return ilbAllSelected(instr->src[i]);
}

ULONG scIlReadsOf(const IlInstr *n, ULONG reg, ULONG type)
{
    ULONG m = 0;
    for (ULONG i = 0; i < IL_MAX_SOURCES; ++i) {
        if (!(n->operandFlags & IL_OPF_SRC(i)))
            continue;
        const IlSource &s = n->src[i];
        if (ilbNames(s, reg, type))
            m |= scIlReadComps(n, i);
        // A relatively addressed source also reads its index register, a use that the source's own
        // register number does not show.
        if ((s.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) && ilbNames(n->srcAddr[i], reg, type))
            m |= ilbAllSelected(n->srcAddr[i]);
        const ULONG rows = i == 1 ? ilbMatrixRows(n->opcode) : 0;
        // With opcode 21 and a source at register 5, registers 5, 6 and 7 are read whole. Testing
        // reg >= s.reg first keeps the unsigned subtraction from wrapping.
        if (rows != 0 && s.type == type && reg >= s.reg && reg - s.reg < rows)
            m |= 0xF;
    }
    if (n->operandFlags & IL_OPF_DEST) {
        if (n->dst[0].relative && ilbNames(n->dstAddr, reg, type))
            m |= ilbAllSelected(n->dstAddr);
        // TEXKILL keeps the register it tests in dst[0], so here the destination is a read; both
        // write queries return 0 for it.
        if (n->opcode == SC_IL_TEXKILL && n->dst[0].type == type && n->dst[0].reg == reg)
            m |= 0xF;
    }
    return m;
}

// Upper bound of the write, for asking whether a value may have been disturbed. A predicated write
// of r1.xy gives 3 here and 0 from scIlSureWrites; swapping the two queries would make a
// conditional write look like a full overwrite, or like none.
ULONG scIlMayWrite(const IlInstr *n, ULONG reg, ULONG type)
{
    if (!(n->operandFlags & IL_OPF_DEST) || n->opcode == SC_IL_TEXKILL)
        return 0;
    ULONG m = 0;
    const ULONG dests = scIlHasSecondDest(n->opcode) ? 2 : 1;
    for (ULONG d = 0; d < dests; ++d) {
        const IlDest &t = n->dst[d];
        if (t.type != type)
            continue;
        // The index is unknown here, so a relative write may hit any register of its type.
        if (t.relative)
            m |= 0xF;
        else if (t.reg == reg)
            m |= t.writeMask & 0xF;
    }
    return m;
}

ULONG scIlSureWrites(const IlInstr *n, ULONG reg, ULONG type)
{
    if (!(n->operandFlags & IL_OPF_DEST) || n->opcode == SC_IL_TEXKILL || ilbPredicated(n))
        return 0;
    ULONG m = 0;
    const ULONG dests = scIlHasSecondDest(n->opcode) ? 2 : 1;
    for (ULONG d = 0; d < dests; ++d) {
        const IlDest &t = n->dst[d];
        if (t.type == type && t.reg == reg && t.slot == 0 && !t.relative)
            m |= t.writeMask & 0xF;
    }
    return m;
}

namespace
{

// From first to the block's end: 1 read, 0 overwritten first, 255 end of
// block (or the budget spent).
ULONG ilbLiveInBlock(ULONG comps, const ScBlock *block, const IlInstr *first, ULONG reg, ULONG type,
                     ULONG *budget)
{
    if (first == nullptr)
        return SC_LIVE_UNKNOWN;
    for (const IlInstr *n = first; n != nullptr; n = n->next) {
        // The budget is shared through the pointer by all blocks of one query, so it bounds the
        // whole scan. A caller tells a spent budget from a plain block end by testing it for 0.
        if (*budget == 0)
            return SC_LIVE_UNKNOWN;
        --*budget;
        // Reads are tested before writes because an instruction reads its sources first: mul r1,
        // r1, c0 uses the old r1 even though it overwrites it.
        if (scIlReadsOf(n, reg, type) & comps)
            return SC_LIVE_YES;
        // Components drop out as they are overwritten. Asked for xy, a sure write of x leaves y,
        // and a later read of x alone no longer counts.
        comps &= ~scIlSureWrites(n, reg, type);
        if (comps == 0)
            return SC_LIVE_NO;
        if (n == block->lastIl)
            break;
    }
    return SC_LIVE_UNKNOWN;
}

// A pixel shader 1.x hands r0 on as its colour.
bool ilbLiveAtEnd(const ScContext *ctx, ULONG reg, ULONG type)
{
    return scIsPixel(ctx) && (ctx->version & 0xFFFF) < 0x200 && type == IL_REG_TEMP && reg == 0;
}

} // namespace

ULONG scIlLiveInBlock(ULONG comps, const ScBlock *block, const IlInstr *first, ULONG reg, ULONG type)
{
    ULONG budget = SC_IL_SCAN_BOUND;
    return ilbLiveInBlock(comps, block, first, reg, type, &budget);
}

ULONG scIlValueLiveAfter(const IlInstr *instr, ULONG comps, const ScIlWalk *walk, ULONG block, ULONG reg,
                         ULONG type)
{
    // Components that instr itself surely replaces no longer hold the value asked about. The reads
    // of instr are not counted, only those after it.
    comps &= ~scIlSureWrites(instr, reg, type) & 0xF;
    if (comps == 0)
        return SC_LIVE_NO;
    ScContext *ctx = walk->ctx;
    ScFunction *f = &ctx->work->functions[walk->function];
    const ScBlock *here = &f->blocks[block];
    ULONG budget = SC_IL_SCAN_BOUND;
    if (instr != here->lastIl) {
        const ULONG r = ilbLiveInBlock(comps, here, instr->next, reg, type, &budget);
        if (r != SC_LIVE_UNKNOWN || budget == 0)
            return r;
    }
    // In a loop, or with several functions, code placed earlier in the list may run later, so a
    // forward scan cannot prove the value dead.
    if (ctx->functionCount > 1 || walk->loopDepth != 0)
        return SC_LIVE_UNKNOWN;
    for (ULONG b = block + 1; b < f->blockCapacity; ++b) {
        const ScBlock &later = f->blocks[b];
        if (!(later.flags & SC_BLOCK_VALID))
            break;
        if ((later.flags & SC_BLOCK_REMOVED) || later.firstIl == nullptr)
            continue;
        // Any later block may be the one that runs next: each is asked for
        // the whole value.
        const ULONG r = ilbLiveInBlock(comps, &later, later.firstIl, reg, type, &budget);
        // SC_LIVE_NO from one block does not end the search, since control may bypass that block
        // and reach a later reader.
        if (r == SC_LIVE_YES)
            return r;
        if (budget == 0)
            return SC_LIVE_UNKNOWN;
    }
    return ilbLiveAtEnd(ctx, reg, type) ? SC_LIVE_YES : SC_LIVE_NO;
}

// Both end points are excluded, and end comes before start in the argument list. Conditional and
// relative writes count, so false means that none of the instructions scanned can touch comps.
bool scIlWrittenBetween(const IlInstr *end, const IlInstr *start, ULONG comps, ULONG reg, ULONG type)
{
    for (const IlInstr *n = start->next; n != nullptr && n != end; n = n->next)
        if (scIlMayWrite(n, reg, type) & comps)
            return true;
    return false;
}

namespace
{

// Components instr works on: the dot product's width, else the write mask.
ULONG ilbInstrComps(const IlInstr *n)
{
    switch (n->opcode) {
    // The write mask of a dot product says nothing about its inputs: dp3 r0.x still reads three
    // components.
    case IL_OP_DP3:
    case IL_OP_SM4_DP3:
        return 7;
    case IL_OP_DP4:
    case IL_OP_SM4_DP4:
        return 15;
    case IL_OP_DP2ADD:
    case IL_OP_SM4_DP2:
        return 3;
    default:
        return n->dst[0].writeMask & 0xF;
    }
}

// Uniformity through the writers, at most 16 deep (deeper: not uniform).
bool ilbUniform(const ScBlock *block, const IlInstr *instr, ULONG source, ULONG depth)
{
    const IlSource &s = instr->src[source];
    const ULONG comps = ilbInstrComps(instr);
    // The value 4 means no selector seen yet. Only components in use are compared, so selectors 0,
    // 0, 1, 2 under write mask xy count as uniform.
    ULONG sel = 4, same = 1;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(comps & (1u << c)))
            continue;
        if (sel == 4)
            sel = s.select[c] & 3;
        else if ((s.select[c] & 3) != sel)
            same = 0;
    }
    if (same)
        return true;
    if (s.type != IL_REG_TEMP || (s.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) || depth >= 16)
        return false;
    const ULONG read = scIlSourceReadMask(source, instr);
    ULONG steps = SC_IL_SCAN_BOUND;
    for (const IlInstr *w = instr; w != block->firstIl && w->prev != nullptr && steps != 0; --steps) {
        w = w->prev;
        if (!(scIlMayWrite(w, s.reg, s.type) & read))
            continue;
        // A writer that covers only part of what is read, or may not execute, leaves components
        // from different sources, so nothing can be concluded.
        if ((scIlSureWrites(w, s.reg, s.type) & read) != read)
            return false;
        if (ilbReplicates(w->opcode))
            return true;
        if (!scIlPerComponent(w->opcode))
            return false;
        // Equal inputs to a per-component operation give equal outputs, so each source must be
        // uniform in turn. For mov r1, c0.xxxx followed by a read of r1.xy, the selectors differ,
        // but the MOV's source is uniform and the answer is true.
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
            if ((w->operandFlags & IL_OPF_SRC(i)) && !ilbUniform(block, w, i, depth + 1))
                return false;
        return true;
    }
    return false;
}

} // namespace

bool scIlIsComponentUniform(const ScIlWalk *, const ScBlock *block, const IlInstr *instr, ULONG source)
{
    return ilbUniform(block, instr, source, 0);
}

HRESULT scIlSplitWrite(ScContext *ctx, IlInstr *instr, ULONG comps)
{
    // With write mask 15 and comps 3, rest is 12: the copy writes zw and instr keeps xy. comps
    // should overlap the mask, or instr is left writing nothing.
    const ULONG rest = instr->dst[0].writeMask & 0xF & ~comps;
    if (rest == 0)
        return S_OK;
    // The copy computes the other components first: it must not change
    // what the instruction itself then reads.
    if (!scIlPerComponent(instr->opcode) || instr->dst[0].relative || instr->dst[0].type != IL_REG_TEMP)
        return E_FAIL;
    if (scIlReadsOf(instr, instr->dst[0].reg, IL_REG_TEMP) != 0)
        return E_FAIL;
    // All refusals come before this allocation, and the masks change only after it succeeds, so a
    // failed call leaves instr unchanged.
    IlInstr *copy = scNewIlInstr(ctx);
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    scCopyIlInstr(copy, instr);
    copy->function = instr->function;
    copy->block = instr->block;
    copy->fetchLevel = instr->fetchLevel;
    copy->dst[0].writeMask = (instr->dst[0].writeMask & ~0xFu) | rest;
    instr->dst[0].writeMask = (instr->dst[0].writeMask & ~0xFu) | (instr->dst[0].writeMask & comps);
    scIlInsertBefore(ctx, copy, instr);
    return S_OK;
}

void scIlInsertBefore(ScContext *ctx, IlInstr *node, IlInstr *at)
{
    // The insertion gets the address of a local, so at still names the old neighbour in the
    // boundary tests below. The last argument picks the side: 1 before, 0 after.
    IlInstr *anchor = at;
    scInsertIlInstr(node, ctx, &anchor, 1);
    node->function = at->function;
    node->block = at->block;
    ScFunction *f = &ctx->work->functions[at->function];
    if (f->firstIl == at)
        f->firstIl = node;
    // Block walks start at firstIl, so without this step they would miss the new node.
    if (f->blocks != nullptr && at->block < f->blockCapacity && f->blocks[at->block].firstIl == at)
        f->blocks[at->block].firstIl = node;
}

void scIlInsertAfter(ScContext *ctx, IlInstr *node, IlInstr *at)
{
    IlInstr *anchor = at;
    scInsertIlInstr(node, ctx, &anchor, 0);
    node->function = at->function;
    node->block = at->block;
    ScFunction *f = &ctx->work->functions[at->function];
    if (f->lastIl == at)
        f->lastIl = node;
    // Block walks stop at lastIl; if it stayed on at, the new node would fall outside its block.
    if (f->blocks != nullptr && at->block < f->blockCapacity && f->blocks[at->block].lastIl == at)
        f->blocks[at->block].lastIl = node;
}

void scIlUnlinkFromBlock(ScContext *ctx, IlInstr *node)
{
    ScFunction *f = &ctx->work->functions[node->function];
    if (f->blocks != nullptr && node->block < f->blockCapacity) {
        ScBlock &b = f->blocks[node->block];
        // The single-node case must come first: moving firstIl to node->next would point the
        // emptied block at an instruction outside it.
        if (b.firstIl == node && b.lastIl == node)
            b.firstIl = b.lastIl = nullptr;
        else if (b.firstIl == node)
            b.firstIl = node->next;
        else if (b.lastIl == node)
            b.lastIl = node->prev;
    }
    if (f->firstIl == node)
        f->firstIl = node->next;
    if (f->lastIl == node)
        f->lastIl = node->prev;
    if (ctx->ilHead == node)
        ctx->ilHead = node->next;
    // Unlinking comes last because the boundary updates above still need the node's next and prev.
    scUnlinkIlInstr(node);
}

bool scIlBlockHasCoissue(const ScBlock &block)
{
    for (const IlInstr *n = block.firstIl; n != nullptr; n = n->next) {
        if (n->nodeFlags & IL_NODE_COISSUE)
            return true;
        if (n == block.lastIl)
            break;
    }
    return false;
}

bool scIlFreshTempsLeft(const ScContext *ctx, ULONG count)
{
    const ScWork *w = ctx->work;
    const ULONG first = w->ilTempBase + SC_REG_FRESH_TEMP_FIRST;
    if (first >= SC_REG_FRESH_TEMP_END)
        return false;
    // Until a fresh temporary has been made, the cursor is not consulted and counting starts at
    // first.
    const ULONG next = w->isel.freshTemps == 0 ? first : w->ilTempCursor + 1;
    // Clamped to 0, since the unsigned difference would otherwise wrap to a huge count.
    const ULONG left = next < SC_REG_FRESH_TEMP_END ? SC_REG_FRESH_TEMP_END - next : 0;
    // Keeps 512 registers in reserve beyond the request: with 600 left, a count of 2 passes (514)
    // and a count of 100 fails (612).
    return left >= count + 512;
}
