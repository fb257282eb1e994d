// Source legalisation and destination redirection: before an IL instruction
// is translated its sources are rewritten so that every translate handler
// sees operands the EU reads (at most one constant register, in vertex
// shaders at most one input register, no immediate outside MOVIMM, only the
// negate and absolute-value modifiers, relative reads through SETA); the
// moves are emitted here and the IL instruction's sources then read the
// temporaries. Around the translation a destination the EU cannot write
// directly is redirected into a temporary and written back, and the
// instruction's predicate is prepared.
//
// A value computed into a temporary for a source covers the components the
// source reads with identity selectors, so the source keeps its own
// selectors on the temporary.
#include "compiler/isel/isel.h"

#include "compiler/core/registers.h"

namespace
{

bool isInputType(ULONG type)
{
    return type == IL_REG_INPUT || type == IL_REG_MISCTYPE;
}
bool isRelative(const IlSource &s)
{
    return (s.flags & IL_SRC_RELATIVE) != 0;
}

// Components source i reads through its selectors (all four when the
// instruction names none).
ULONG readMask(const IlInstr *instr, ULONG i)
{
    ULONG m = scIlSourceReadMask(i, instr);
    if (m == 0)
        for (ULONG j = 0; j < 4; ++j)
            m |= 1u << (instr->src[i].select[j] & 3);
    // Divide-by-z and divide-by-w read that component of the register too.
    if (instr->src[i].modifier == 9)
        m |= 4;
    if (instr->src[i].modifier == 10)
        m |= 8;
    return m;
}

// A copy of the instruction that writes a temporary: unpredicated, no
// second destination, the given operands.
IlInstr scratchCopy(const IlInstr *from, ULONG operandFlags)
{
    IlInstr c = *from;
    c.operandFlags = operandFlags;
    c.pred.flags = 0;
    c.pred2.flags = 0;
    c.dst[0].relative = 0;
    return c;
}

void setSource(IlSource *s, ULONG type, ULONG reg, ULONG modifier, const ULONG select[4])
{
    ilSetSourceOperand(s, modifier, type, 0, reg, select[0], select[1], select[2], select[3]);
    s->flags = 0;
    s->modHigh = 0;
    s->usage = 0;
}

const ULONG kIdentity[4] = {0, 1, 2, 3};

void splatSelect(ULONG out[4], ULONG c)
{
    for (ULONG j = 0; j < 4; ++j)
        out[j] = c;
}

// The source reads temporary t from now on (its selectors kept unless said).
void readTemp(IlSource *s, ULONG t, ULONG modifier)
{
    s->type = IL_REG_TEMP;
    s->reg = t;
    s->slot = 0;
    s->modHigh = 0;
    s->flags &= ~(IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND);
    s->modifier = modifier;
}

// The value source i names, with identity selectors and no modifier.
IlSource plainOf(const IlSource &s)
{
    IlSource p = s;
    for (ULONG j = 0; j < 4; ++j)
        p.select[j] = j;
    p.modifier = 0;
    return p;
}

// A constant move of internal constant id with selectors into temporary t
// (mask): the bound source copied through a move.
int legalizeConstMove(ScContext *ctx, const IlInstr *instr, ULONG t, ULONG mask, ULONG id, const ULONG select[4],
              EuInstr **cursor)
{
    IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0));
    iselSetTempDest(&c.dst[0], t, mask);
    if (!iselBindConstantOperand(0, &c, id, 0, select, cursor, 0))
        return 0;
    return iselTranslateMov(ctx, &c, cursor);
}

// State of one instruction's legalisation.
struct Prep {
    ScContext *ctx;
    IlInstr *instr;
    EuInstr **cursor;
    ULONG origType[5];
    ULONG origReg[5];
    bool origRelative[5];
    LONG inputSource; // first input source, -1 none
};

int moveWhole(Prep &p, ULONG i)
{
    // The whole source (selectors and modifier) into a temporary read with identity selectors.
    const ULONG t = scNewTempReg(p.ctx);
    IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0));
    iselSetTempDest(&c.dst[0], t, 0xF);
    c.src[0] = p.instr->src[i];
    c.srcAddr[0] = p.instr->srcAddr[i];
    if (!iselTranslateMov(p.ctx, &c, p.cursor))
        return 0;
    IlSource &s = p.instr->src[i];
    readTemp(&s, t, 0);
    for (ULONG j = 0; j < 4; ++j)
        s.select[j] = j;
    return 1;
}

int limitVertexInputs(Prep &p, ULONG i)
{
    if (!scIsVertex(p.ctx) || !isInputType(p.origType[i]))
        return 1;
    if (p.inputSource < 0) {
        p.inputSource = static_cast<LONG>(i);
        return 1;
    }
    const ULONG f = static_cast<ULONG>(p.inputSource);
    if (p.origType[f] == p.origType[i] && p.origReg[f] == p.origReg[i])
        return 1;
    return moveWhole(p, i);
}

int bindIntBoolConst(Prep &p, ULONG i)
{
    ScContext *ctx = p.ctx;
    IlSource &s = p.instr->src[i];
    if (s.reg >= 16)
        return 0;
    LONG *map = s.type == IL_REG_CONSTINT    ? ctx->intConstMap
                : s.type == IL_REG_CONSTBOOL ? ctx->boolConstMap
                                             : ctx->icbConstMap;
    const ULONG own = (s.type == IL_REG_CONSTBOOL ? 288u : s.type == IL_REG_CONSTINT ? 304u : 320u) + s.reg;
    if (map[s.reg] >= 0)
        return 1;
    const LONG b = scFindFreeConstReg(ctx);
    if (b >= 0) {
        scMarkConstRegUsed(static_cast<ULONG>(b), ctx);
        map[s.reg] = b;
        scMarkConstRegUsed(own, ctx);
        return 1;
    }
    const ULONG t = scNewTempReg(ctx);
    const ScConstGroup &g = ctx->constTable->groups[own >> 4];
    const ULONG bits = 0xFu << (4 * (own & 7));
    if ((g.valueMask[(own >> 3) & 1] & bits) == bits) {
        // Defined by the program: its four values by MOVIMM.
        IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0));
        iselSetTempDest(&c.dst[0], t, 0xF);
        setSource(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        for (ULONG j = 0; j < 4; ++j)
            c.src[0].imm[j] = g.values[4 * (own & 15) + j];
        if (!iselEmit(&c, EU_MOVIMM, p.cursor))
            return 0;
    } else {
        // Loaded from the driver's constant bank of its kind.
        const ULONG bank = s.type == IL_REG_CONSTBOOL ? 1 : s.type == IL_REG_CONSTINT ? 2 : 3;
        if (bank >= ctx->constBankCount)
            return 0;
        ScConstBank &rec = ctx->constBanks[bank];
        if (!(rec.flags & 0x1u)) {
            rec.flags |= 0x1u;
            rec.count = 16;
        }
        ctx->constTable->groups[own >> 4].groupFlags |= SC_CGROUP_BANK_FILE | bank << SC_CGROUP_BANK_SHIFT;
        IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
        iselSetTempDest(&c.dst[0], t, 0xF);
        setSource(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(c.src[0].imm, bank << 12 | s.reg);
        setSource(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(c.src[1].imm, 0);
        if (!iselEmitCopy(&c, p.cursor, 1))
            return 0;
    }
    readTemp(&s, t, s.modifier);
    return 1;
}

// A constant-buffer element loaded with ICML from (buffer << 12) | register,
// plus the address operand when it is relatively addressed.
int loadBufferElement(Prep &p, ULONG i, ULONG buffer)
{
    IlSource &s = p.instr->src[i];
    if (s.reg > 0xFFF || buffer > 0xF)
        return 0;
    const ULONG t = scNewTempReg(p.ctx);
    IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    iselSetTempDest(&c.dst[0], t, readMask(p.instr, i));
    // Source 0 holds the address; source 1 is the load's inline offset.
    setSource(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    splatSelect(c.src[0].imm, buffer << 12 | s.reg);
    if (isRelative(s)) {
        // The element's address computed into a temporary.
        const ULONG a = scNewTempReg(p.ctx);
        IlInstr add = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
        iselSetTempDest(&add.dst[0], a, 1);
        add.src[0] = p.instr->srcAddr[i];
        add.src[0].modifier = 0;
        add.src[0].flags &= ~IL_SRC_RELATIVE;
        splatSelect(add.src[0].select, p.instr->srcAddr[i].select[0] & 3);
        setSource(&add.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(add.src[1].imm, buffer << 12 | s.reg);
        if (!iselEmitOp(&add, 0x864B1100u, p.cursor)) // IADDI
            return 0;
        setSource(&c.src[0], IL_REG_TEMP, a, 0, kIdentity);
    }
    setSource(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    splatSelect(c.src[1].imm, 0);
    if (!iselEmitCopy(&c, p.cursor, 1))
        return 0;
    readTemp(&s, t, s.modifier);
    return 1;
}

int loadConstantBuffer(Prep &p, ULONG i)
{
    IlSource &s = p.instr->src[i];
    if (s.slot >= p.ctx->constBankCount)
        return 0;
    // Bank 15 describes the immediate buffer: a constant buffer numbered 15
    // is always loaded.
    const ScConstBank &bank = p.ctx->constBanks[s.slot];
    if (s.slot != 15 && ((bank.flags & 0x4u) || (!isRelative(s) && scConstBankRange(&bank, s.reg) >= 0)))
        return 1;
    // The driver-constant block kept in a constant buffer (a geometry
    // shader's) is read from that buffer, from where the block starts.
    if (s.slot == SC_CONST_BANKS_SM4 - 1 && (bank.flags & 0x1u)) {
        s.reg += bank.firstRegister;
        return loadBufferElement(p, i, bank.bankNumber);
    }
    return loadBufferElement(p, i, s.slot);
}

int loadImmediateBuffer(Prep &p, ULONG i)
{
    IlSource &s = p.instr->src[i];
    s.slot = 15;
    if (p.ctx->constBankCount <= 15)
        return 0;
    if (p.ctx->constBanks[15].flags & 0x4u)
        return 1;
    if (isRelative(s))
        return loadBufferElement(p, i, 15);
    const ScWork *w = p.ctx->work;
    ULONG values[4] = {0, 0, 0, 0};
    if (s.reg < w->icbVectorCount && w->icbData != nullptr)
        for (ULONG j = 0; j < 4; ++j)
            values[j] = w->icbData[4 * s.reg + j];
    const ULONG t = scNewTempReg(p.ctx);
    IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0));
    setSource(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    for (ULONG j = 0; j < 4; ++j)
        c.src[0].imm[j] = values[j];
    if (scIsGeometry(p.ctx)) {
        for (ULONG j = 0; j < 4; ++j) {
            iselSetTempDest(&c.dst[0], t, 1u << j);
            if (!iselEmit(&c, EU_MOVIMM, p.cursor))
                return 0;
        }
    } else {
        iselSetTempDest(&c.dst[0], t, 0xF);
        if (!iselEmit(&c, EU_MOVIMM, p.cursor))
            return 0;
    }
    readTemp(&s, t, s.modifier);
    return 1;
}

int materializeImmediate(Prep &p, ULONG i)
{
    IlSource &s = p.instr->src[i];
    if (s.type != IL_REG_IMMEDIATE32 || (s.usage & IL_USE_IMMEDIATE_OK))
        return 1;
    const ULONG t = scNewTempReg(p.ctx);
    ULONG values[4];
    for (ULONG j = 0; j < 4; ++j)
        values[j] = s.imm[s.select[j] & 3];
    IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0));
    setSource(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    for (ULONG j = 0; j < 4; ++j)
        c.src[0].imm[j] = values[j];
    if (scIsGeometry(p.ctx)) {
        // One MOVIMM per distinct value, its mask every component holding it.
        ULONG done = 0;
        for (ULONG j = 0; j < 4; ++j) {
            if (done & (1u << j))
                continue;
            ULONG mask = 0;
            for (ULONG k = j; k < 4; ++k)
                if (values[k] == values[j])
                    mask |= 1u << k;
            done |= mask;
            iselSetTempDest(&c.dst[0], t, mask);
            if (!iselEmit(&c, EU_MOVIMM, p.cursor))
                return 0;
        }
    } else {
        iselSetTempDest(&c.dst[0], t, 0xF);
        if (!iselEmit(&c, EU_MOVIMM, p.cursor))
            return 0;
    }
    const ULONG modifier = s.modifier;
    readTemp(&s, t, modifier);
    for (ULONG j = 0; j < 4; ++j)
        s.select[j] = j;
    return 1;
}

int constToTemp(Prep &p, ULONG i)
{
    const bool gs = scIsGeometry(p.ctx);
    IlInstr *instr = p.instr;
    IlSource &s = instr->src[i];
    if (gs && i == 0) {
        switch (instr->opcode) {
        case 131:
        case 133:
        case 136:
        case 159:
        case 191:
        case 204:
            s.usage |= IL_USE_CONST_MOVE_GS;
            break;
        default:
            break;
        }
    }
    if (!iselIsConstType(p.origType[i]) || p.origRelative[i] || !iselIsConstType(s.type))
        return 1;
    const ULONG exempt = gs ? IL_USE_NO_CONST_MOVE_GS : IL_USE_NO_CONST_MOVE_VSPS;
    const ULONG demand = gs ? IL_USE_CONST_MOVE_GS : IL_USE_CONST_MOVE_VSPS;
    bool otherConstant = false;
    for (ULONG j = 0; j < i; ++j) {
        if (!(instr->operandFlags & IL_OPF_SRC(j)) || p.origRelative[j] || !iselIsConstType(p.origType[j]))
            continue;
        if (p.origType[j] == p.origType[i] && p.origReg[j] == p.origReg[i]) {
            const LONG moved = p.ctx->work->isel.tempRecord[j];
            if (moved >= 0)
                readTemp(&s, static_cast<ULONG>(moved), s.modifier);
            return 1;
        }
        if (!(instr->src[j].usage & exempt))
            otherConstant = true;
    }
    if (s.usage & exempt)
        return 1;
    if (!otherConstant && !(s.usage & demand))
        return 1;
    const LONG t = iselSourceToTemp(p.ctx, instr, i, p.cursor);
    if (t < 0)
        return 0;
    p.ctx->work->isel.tempRecord[i] = t;
    return 1;
}

// The declared geometry inputs rounded up to 4 (the stride between one
// input vertex and the next), counted on first need.
ULONG gsInputStride(ScContext *ctx)
{
    ScSelection &sel = ctx->work->isel;
    if (sel.gsInputCount == 0) {
        ULONG count = 0;
        for (ULONG k = 0; k < SC_INPUT_SLOTS; ++k) {
            const ScIoSlot *slot = ctx->inputs.slots[k];
            if (slot == nullptr)
                continue;
            for (const ScIoComponent &c : slot->c)
                if (c.flags & (SC_IOC_DECLARED | SC_IOC_PRESENT)) {
                    ++count;
                    break;
                }
        }
        sel.gsInputCount = (count + 3) & ~3u;
        if (sel.gsInputCount == 0)
            sel.gsInputCount = 4;
    }
    return sel.gsInputCount;
}

// The position of input slot reg among the declared inputs.
ULONG gsInputPosition(const ScContext *ctx, ULONG reg)
{
    ULONG position = 0;
    for (ULONG k = 0; k < reg && k < SC_INPUT_SLOTS; ++k) {
        const ScIoSlot *slot = ctx->inputs.slots[k];
        if (slot == nullptr)
            continue;
        for (const ScIoComponent &c : slot->c)
            if (c.flags & (SC_IOC_DECLARED | SC_IOC_PRESENT)) {
                ++position;
                break;
            }
    }
    return position;
}

int loadRelative(Prep &p, ULONG i)
{
    ScContext *ctx = p.ctx;
    IlInstr *instr = p.instr;
    IlSource &s = instr->src[i];
    if (!isRelative(s))
        return 1;
    const ULONG a = iselNewAddressTemp(ctx);
    if (ctx->work->isel.failure != S_OK)
        return 0;
    const bool gs = scIsGeometry(ctx);
    ULONG moveWord = EU_FMOV;
    if ((s.type == IL_REG_CONSTANT_BUFFER || s.type == IL_REG_IMMEDIATE_CB) && s.slot < ctx->constBankCount) {
        const ScConstBank &bank = ctx->constBanks[s.slot];
        if (bank.flags & 0x4u)
            for (ULONG r = bank.firstRegister; r < bank.firstRegister + bank.count && r < 256; ++r)
                scMarkConstRegUsed(r, ctx);
        if (gs && (ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) &&
            bank.firstRegister + bank.count > 64)
            moveWord = EU_FMOVL;
    }
    IlSource address = instr->srcAddr[i];
    address.modifier = 0;
    address.flags &= ~IL_SRC_RELATIVE;
    if (s.modHigh != 0 && gs) {
        // A geometry input indexed by vertex: (address + slot) x the rounded input count.
        const ULONG t = scNewTempReg(ctx);
        IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
        iselSetTempDest(&c.dst[0], t, 1);
        c.src[0] = address;
        if (s.slot != 0) {
            setSource(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
            splatSelect(c.src[1].imm, s.slot);
            if (!iselEmitOp(&c, 0x864B1100u, p.cursor)) // IADDI
                return 0;
            setSource(&c.src[0], IL_REG_TEMP, t, 0, kIdentity);
        }
        setSource(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(c.src[1].imm, gsInputStride(ctx));
        if (!iselEmitMulImmediate(ctx, &c, p.cursor))
            return 0;
        setSource(&address, IL_REG_TEMP, t, 0, kIdentity);
    }
    const bool constBase = iselIsConstType(s.type);
    ULONG base = s.reg;
    if (s.type == IL_REG_CONSTANT_BUFFER || s.type == IL_REG_IMMEDIATE_CB)
        base = (s.slot << 12) | s.reg;
    // A vertex-indexed geometry input counts from its slot's position.
    if (s.modHigh != 0 && gs && s.type == IL_REG_INPUT)
        base = gsInputPosition(ctx, s.reg);
    // A register-indexed geometry input of a later vertex lies that many
    // rounded input counts further.
    if (s.modHigh == 0 && gs && s.type == IL_REG_INPUT && s.slot != 0)
        base += s.slot * gsInputStride(ctx);
    // Other SM4 relative input reads are rebased after allocation, from the
    // first relatively addressed slot.
    const bool sm4Input = iselMajor(ctx) >= 4 && s.type == IL_REG_INPUT && !(s.modHigh != 0 && gs);
    EuInstr *setaNode = *p.cursor;
    // The address register from the address operand and the base number.
    IlInstr seta = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    iselSetTempDest(&seta.dst[0], a, 1);
    seta.src[0] = address;
    splatSelect(seta.src[0].select, address.select[0] & 3);
    setSource(&seta.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    splatSelect(seta.src[1].imm, base);
    if (!iselEmitFlaggedMove(0, ctx, p.cursor, &seta, constBase ? 1 : 0))
        return 0;
    if (sm4Input) {
        ScWork *w = ctx->work;
        setaNode->chainNext = w->relativeInputs;
        w->relativeInputs = setaNode;
        ULONG &first = ctx->encodeTables.firstRelativeInput;
        if (setaNode->chainNext == nullptr || s.reg < first)
            first = s.reg;
    }
    // The indexed read into the address temporary.
    IlInstr rd = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_INDEXED_READ);
    iselSetTempDest(&rd.dst[0], a, readMask(instr, i));
    rd.src[0] = plainOf(s);
    rd.src[0].flags &= ~IL_SRC_RELATIVE;
    (*p.cursor)->flags2 |= EU_F2_RELATIVE_IO;
    if (!iselEmit(&rd, moveWord, p.cursor))
        return 0;
    (*p.cursor)->flags2 &= ~EU_F2_RELATIVE_IO;
    readTemp(&s, a, s.modifier);
    return 1;
}

int widenGsInput(Prep &p, ULONG i)
{
    ScContext *ctx = p.ctx;
    IlSource &s = p.instr->src[i];
    const ULONG stride = gsInputStride(ctx);
    const ULONG position = gsInputPosition(ctx, s.reg);
    if (stride * s.slot + position < 64)
        return 1;
    const ULONG t = scNewTempReg(ctx);
    IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0));
    iselSetTempDest(&c.dst[0], t, 0xF);
    c.src[0] = plainOf(s);
    if (!iselEmit(&c, EU_FMOVL, p.cursor))
        return 0;
    readTemp(&s, t, s.modifier);
    return 1;
}

// The Direct3D 9 value modifiers, computed into a temporary.
int valueModifier(Prep &p, ULONG i)
{
    ScContext *ctx = p.ctx;
    IlInstr *instr = p.instr;
    IlSource &s = instr->src[i];
    const ULONG m = s.modifier;
    const bool gs = scIsGeometry(ctx);
    const ULONG mask = readMask(instr, i);
    const ULONG t = scNewTempReg(ctx);
    const ULONG t2 = scNewTempReg(ctx);
    ULONG sel[4];
    IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    c.opcode = IL_OP_MOV;
    iselSetTempDest(&c.dst[0], t, mask);
    c.src[0] = plainOf(s);
    switch (m) {
    case 2:
    case 3: // x - 0.5
        if (gs) {
            splatSelect(sel, 3);
            if (!iselBindConstantOperand(1, &c, 256, 1, sel, p.cursor, 0))
                return 0;
        } else {
            splatSelect(sel, 3);
            if (!legalizeConstMove(ctx, instr, t2, 0x8, 256, sel, p.cursor))
                return 0;
            setSource(&c.src[1], IL_REG_TEMP, t2, 1, sel);
        }
        if (!iselEmitOp(&c, EU_FADD, p.cursor))
            return 0;
        break;
    case 4:
    case 5: { // 2x - 1
        splatSelect(sel, 0);
        if (!legalizeConstMove(ctx, instr, t2, 0x8, 256, sel, p.cursor))
            return 0;
        splatSelect(sel, 0);
        if (!legalizeConstMove(ctx, instr, t2, 0x1, 257, sel, p.cursor))
            return 0;
        c.operandFlags |= IL_OPF_SRC(2);
        c.opcode = 4;
        setSource(&c.src[1], IL_REG_TEMP, t2, 0, sel);
        splatSelect(sel, 3);
        setSource(&c.src[2], IL_REG_TEMP, t2, 1, sel);
        if (!iselEmitOp3(&c, EU_FMAD, p.cursor))
            return 0;
        break;
    }
    case 6:
    case 14: // 1 - x, x + 1
        splatSelect(sel, 0);
        if (gs) {
            if (!iselBindConstantOperand(1, &c, 256, 0, sel, p.cursor, 0))
                return 0;
        } else {
            if (!legalizeConstMove(ctx, instr, t2, 0x8, 256, sel, p.cursor))
                return 0;
            splatSelect(sel, 3);
            setSource(&c.src[1], IL_REG_TEMP, t2, 0, sel);
        }
        if (m == 6)
            c.src[0].modifier = 1;
        if (!iselEmitOp(&c, EU_FADD, p.cursor))
            return 0;
        break;
    case 7:
    case 8: // 2x
        splatSelect(sel, 0);
        if (!iselBindConstantOperand(1, &c, 257, 0, sel, p.cursor, 0))
            return 0;
        c.opcode = 5;
        if (!iselTranslateMul(ctx, &c, p.cursor))
            return 0;
        break;
    case 9:
    case 10: { // x / z, x / w
        IlInstr r = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0));
        r.opcode = 6;
        iselSetTempDest(&r.dst[0], t2, 1);
        r.src[0] = plainOf(s);
        splatSelect(r.src[0].select, m == 9 ? 2 : 3);
        if (!iselTranslateRcp(ctx, &r, p.cursor))
            return 0;
        splatSelect(sel, 0);
        setSource(&c.src[1], IL_REG_TEMP, t2, 0, sel);
        if (!iselEmitOp(&c, EU_FMUL, p.cursor))
            return 0;
        break;
    }
    default:
        return 1;
    }
    readTemp(&s, t, (m == 3 || m == 5 || m == 8) ? 1 : 0);
    return 1;
}

int predicateNot(Prep &p, ULONG i)
{
    IlSource &s = p.instr->src[i];
    IlInstr c = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    c.dst[0] = IlDest{};
    c.dst[0].type = IL_REG_PREDICATE;
    c.dst[0].reg = 0x4004 + i;
    c.dst[0].writeMask = 0x2;
    c.src[0] = s;
    c.src[0].modifier = 0;
    c.src[0].select[1] = s.select[0] & 3;
    c.src[1] = c.src[0];
    if (!iselTranslateNor(p.ctx, &c, p.cursor))
        return 0;
    s.reg = 0x4004 + i;
    s.modifier = 0;
    splatSelect(s.select, 1);
    return 1;
}

int sourceModifiers(Prep &p, ULONG i)
{
    IlSource &s = p.instr->src[i];
    switch (s.modifier) {
    case 0:
        return 1;
    case 1:
        return (s.usage & 0x100000u) || i == 2 ? iselMaterializeModifier(p.ctx, p.instr, i, p.cursor) : 1;
    case 11:
        return (s.usage & 0x80000u) || i == 2 ? iselMaterializeModifier(p.ctx, p.instr, i, p.cursor) : 1;
    case 12:
        return (s.usage & 0x200000u) || i == 2 ? iselMaterializeModifier(p.ctx, p.instr, i, p.cursor) : 1;
    case 13:
        return s.type == IL_REG_PREDICATE ? predicateNot(p, i) : 1;
    default:
        return valueModifier(p, i);
    }
}

// The opcodes whose result shift the write-back move can carry in place.
bool moveCarriesShift(ULONG opcode)
{
    switch (opcode) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
    case 11:
    case 14:
    case 15:
    case 19:
    case 35:
        return true;
    default:
        return false;
    }
}

} // namespace

ULONG iselNewAddressTemp(ScContext *ctx)
{
    ScWork *w = ctx->work;
    // The temporaries rotate within one instruction: never more than the 16.
    if (++w->isel.addressTemps > kScAddressTemps.end - kScAddressTemps.first) {
        scSelectionFail(ctx, E_UNEXPECTED);
        return kScAddressTemps.first;
    }
    if (++w->selCursor >= kScAddressTemps.end)
        w->selCursor = kScAddressTemps.first;
    return w->selCursor;
}

void iselSetTempDest(IlDest *dst, ULONG reg, ULONG writeMask)
{
    *dst = IlDest{};
    dst->type = IL_REG_TEMP;
    dst->reg = reg;
    dst->writeMask = writeMask;
}

ULONG iselNegateModifier(ULONG m)
{
    switch (m) {
    case 0:
        return 1;
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 2;
    case 4:
        return 5;
    case 5:
        return 4;
    case 7:
        return 8;
    case 8:
        return 7;
    case 11:
        return 12;
    case 12:
        return 11;
    default:
        return m;
    }
}

LONG iselSourceToTemp(ScContext *ctx, IlInstr *instr, ULONG i, EuInstr **cursor)
{
    if (i >= 5 || ctx->work == nullptr)
        return -1;
    IlSource &s = instr->src[i];
    const ULONG t = scNewTempReg(ctx);
    IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0));
    iselSetTempDest(&c.dst[0], t, 0xF);
    c.src[0] = plainOf(s);
    c.src[0].flags &= ~(IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND);
    c.src[0].modHigh = 0;
    const int ok = scIsGeometry(ctx) || s.type == IL_REG_TEMP ? iselTranslateMov(ctx, &c, cursor)
                                                              : iselEmit(&c, EU_FMOV, cursor);
    if (!ok)
        return -1;
    readTemp(&s, t, s.modifier);
    return static_cast<LONG>(t);
}

int iselMaterializeModifier(ScContext *ctx, IlInstr *instr, ULONG i, EuInstr **cursor)
{
    IlSource &s = instr->src[i];
    const ULONG m = s.modifier;
    if (m == 0 || (m == 11 && (s.usage & IL_USE_ABS_OK)) || (m == 1 && (s.usage & IL_USE_NEG_OK)) ||
        (m == 12 && (s.usage & IL_USE_NEGABS_OK)))
        return 1;
    const ULONG t = scNewTempReg(ctx);
    IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    c.opcode = 2;
    iselSetTempDest(&c.dst[0], t, readMask(instr, i));
    c.src[0] = s;
    for (ULONG j = 0; j < 4; ++j)
        c.src[0].select[j] = j;
    int ok;
    if (s.type == IL_REG_CONST || s.type == IL_REG_CONSTANT_BUFFER) {
        // A zero in a temporary, then t = zero + (modified source).
        const ULONG d = scNewTempReg(ctx);
        IlInstr z = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0));
        iselSetTempDest(&z.dst[0], d, 0xF);
        setSource(&z.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(z.src[0].imm, 0);
        if (!iselEmit(&z, EU_MOVIMM, cursor))
            return 0;
        c.src[1] = c.src[0];
        setSource(&c.src[0], IL_REG_TEMP, d, 0, kIdentity);
        ok = iselEmitOp(&c, EU_FADD, cursor);
    } else {
        ULONG sel[4];
        splatSelect(sel, 2);
        if (!iselBindConstantOperand(1, &c, 258, 0, sel, cursor, 0))
            return 0;
        ok = iselTranslateAdd(ctx, &c, cursor);
    }
    if (!ok)
        return 0;
    readTemp(&s, t, 0);
    return 1;
}

HRESULT iselArrayElement(ScContext *ctx, ULONG array, ULONG index, bool relative, ULONG *reg)
{
    const ScGrowList &list = ctx->work->arrays;
    const ScArrayRecord *records = static_cast<const ScArrayRecord *>(list.data);
    for (ULONG r = 0; records != nullptr && r < list.used; ++r) {
        const ScArrayRecord &a = records[r];
        if (a.words[1] != array)
            continue;
        // A fixed index past the array names no element; a run-time index
        // is the program's to keep inside it.
        if (!relative && index >= a.words[2])
            return E_INVALIDARG;
        if ((a.words[0] & 0x6u) == 0x4u) {
            // Kept in scratch memory: the element's memory register.
            if (index >= a.words[2])
                return E_INVALIDARG;
            *reg = a.words[5] + index;
            return S_FALSE;
        }
        if ((a.words[0] & 0x6u) != 0x2u || relative)
            return E_NOTIMPL; // register-file arrays indexed at run time are not built
        *reg = a.words[3] + index;
        return S_OK;
    }
    return E_INVALIDARG; // no declaration names the array
}

namespace
{
// Scratch memory holds one word per slot here: element e of an array whose
// memory register is m takes slots 4 (m + e) to 4 (m + e) + 3, so every
// access moves one component.
//
// The run-time part of an element's slot, 4 x the index, into component x
// of a fresh temporary (0 without an index). Returns the temporary, or ~0
// after recording the failure.
ULONG arrayAddress(ScContext *ctx, const IlInstr *model, const IlSource *index, ULONG *memReg, EuInstr **cursor)
{
    const ULONG a = scNewTempReg(ctx);
    IlInstr c = scratchCopy(model, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    iselSetTempDest(&c.dst[0], a, 1);
    if (index != nullptr && index->type == IL_REG_IMMEDIATE32) {
        *memReg += index->imm[index->select[0] & 3];
        index = nullptr;
    }
    if (index == nullptr) {
        c.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
        setSource(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(c.src[0].imm, 0);
        return iselEmit(&c, EU_MOVIMM, cursor) ? a : ~0u;
    }
    if ((index->type != IL_REG_TEMP && index->type != IL_REG_INPUT && index->type != IL_REG_LOOP) ||
        (index->flags & IL_SRC_RELATIVE)) {
        scSelectionFail(ctx, E_NOTIMPL);
        return ~0u;
    }
    c.src[0] = *index;
    c.src[0].modifier = 0;
    splatSelect(c.src[0].select, index->select[0] & 3);
    setSource(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    splatSelect(c.src[1].imm, 4);
    return iselEmitMulImmediate(ctx, &c, cursor) ? a : ~0u;
}

// An access of an array kept in scratch memory joins the indexed accesses
// (its place in memory is fixed after allocation).
void markArrayAccess(ScContext *ctx, EuInstr *node)
{
    node->flags |= EU_F_SCRATCH_TEMP;
    node->flags2 |= EU_F2_SCRATCH_ARRAY;
    node->chainNext = ctx->work->relativeArrays;
    ctx->work->relativeArrays = node;
}

// One component of an element between scratch memory and a temporary:
// ITML into component x of t, ITMS from component c of t.
int arrayWord(ScContext *ctx, const IlInstr *model, bool store, ULONG t, ULONG c, ULONG a, ULONG slot,
              EuInstr **cursor)
{
    IlInstr m = scratchCopy(model, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    m.dst[0] = IlDest{};
    iselSetTempDest(&m.dst[0], store ? a : t, 1);
    setSource(&m.src[0], IL_REG_TEMP, store ? t : a, 0, kIdentity);
    splatSelect(m.src[0].select, store ? c : 0);
    setSource(&m.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
    splatSelect(m.src[1].imm, slot);
    EuInstr *node = *cursor;
    if (!(store ? iselEmitIndexedStore(&m, cursor) : iselEmitCopy(&m, cursor, 0)))
        return 0;
    markArrayAccess(ctx, node);
    return 1;
}

// The element reg (its memory register) loaded, a component at a time,
// into a fresh temporary that source i then reads.
int loadArrayElement(Prep &p, ULONG i, ULONG reg, const IlSource *index)
{
    IlSource &s = p.instr->src[i];
    ScContext *ctx = p.ctx;
    const ULONG a = arrayAddress(ctx, p.instr, index, &reg, p.cursor);
    if (a == ~0u)
        return 0;
    const ULONG t = scNewTempReg(ctx), mask = readMask(p.instr, i);
    for (ULONG c = 0; c < 4; ++c) {
        if (!(mask & (1u << c)))
            continue;
        const ULONG u = scNewTempReg(ctx);
        if (!arrayWord(ctx, p.instr, false, u, c, a, 4 * reg + c, p.cursor))
            return 0;
        IlInstr m = scratchCopy(p.instr, IL_OPF_DEST | IL_OPF_SRC(0));
        iselSetTempDest(&m.dst[0], t, 1u << c);
        setSource(&m.src[0], IL_REG_TEMP, u, 0, kIdentity);
        splatSelect(m.src[0].select, 0);
        if (!iselEmit(&m, EU_MOV, p.cursor))
            return 0;
    }
    readTemp(&s, t, s.modifier);
    return 1;
}

// A pixel input read through an index reads the inputs' copy in scratch
// memory (made at the program's start).
int readInputArray(Prep &p, ULONG i)
{
    const ScSelection &sel = p.ctx->work->isel;
    const IlSource &s = p.instr->src[i];
    if (sel.inputArraySize == 0 || s.reg >= sel.inputArraySize)
        return scSelectionFail(p.ctx, E_INVALIDARG);
    return loadArrayElement(p, i, sel.inputArrayBase + s.reg, &p.instr->srcAddr[i]);
}

// An element of an indexable array kept in temporaries reads its
// temporary; one kept in scratch memory is loaded into a fresh one.
int readIndexableTemp(Prep &p, ULONG i)
{
    IlSource &s = p.instr->src[i];
    ScContext *ctx = p.ctx;
    ULONG reg = 0;
    const HRESULT hr = iselArrayElement(ctx, s.slot, s.reg, isRelative(s), &reg);
    if (hr == S_FALSE)
        return loadArrayElement(p, i, reg, isRelative(s) ? &p.instr->srcAddr[i] : nullptr);
    if (hr != S_OK)
        return scSelectionFail(ctx, hr);
    s.type = IL_REG_TEMP;
    s.slot = 0;
    s.reg = reg;
    return 1;
}

// The redirected result t stored into its element of an array kept in
// scratch memory, after the destination's modifiers, a component at a time.
int storeArrayElement(ScContext *ctx, IlInstr *instr, const ScSavedDest *saved, ULONG t, EuInstr **cursor)
{
    const IlDest &d = saved->dst;
    ULONG reg = 0;
    const HRESULT hr = iselArrayElement(ctx, d.slot, d.reg, d.relative != 0, &reg);
    if (hr != S_FALSE)
        return scSelectionFail(ctx, hr == S_OK ? E_FAIL : hr);
    const ULONG mask = d.writeMask & 0xF;
    if (d.resultMod != 0 || d.shift != 0) {
        IlInstr m = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0));
        const ULONG v = scNewTempReg(ctx);
        iselSetTempDest(&m.dst[0], v, mask);
        m.dst[0].resultMod = d.resultMod;
        m.dst[0].shift = d.shift;
        setSource(&m.src[0], IL_REG_TEMP, t, 0, kIdentity);
        if (!iselTranslateMov(ctx, &m, cursor))
            return 0;
        t = v;
    }
    const ULONG a = arrayAddress(ctx, instr, d.relative ? &saved->addr : nullptr, &reg, cursor);
    if (a == ~0u)
        return 0;
    for (ULONG c = 0; c < 4; ++c)
        if ((mask & (1u << c)) && !arrayWord(ctx, instr, true, t, c, a, 4 * reg + c, cursor))
            return 0;
    return 1;
}
} // namespace

int iselStoreInputArray(ScContext *ctx, IlInstr *model, EuInstr **cursor)
{
    ScSelection &sel = ctx->work->isel;
    ULONG size = 0;
    for (ULONG r = 0; r < SC_INPUT_SLOTS; ++r)
        if (const ScIoSlot *slot = ctx->inputs.slots[r])
            for (const ScIoComponent &comp : slot->c)
                if (comp.flags & SC_IOC_DECLARED)
                    size = r + 1;
    if (size == 0)
        return scSelectionFail(ctx, E_INVALIDARG); // indexed inputs without any declared
    if (size > SC_ARRAY_MEMORY_MAX - sel.arrayMemory)
        return scSelectionFail(ctx, E_NOTIMPL);
    sel.inputArrayBase = sel.arrayMemory;
    sel.inputArraySize = size;
    sel.arrayMemory += size;
    ULONG reg = sel.inputArrayBase;
    const ULONG a = arrayAddress(ctx, model, nullptr, &reg, cursor);
    if (a == ~0u)
        return 0;
    for (ULONG r = 0; r < size; ++r) {
        const ScIoSlot *slot = ctx->inputs.slots[r];
        for (ULONG c = 0; slot != nullptr && c < 4; ++c) {
            if (!(slot->c[c].flags & SC_IOC_DECLARED))
                continue;
            IlInstr m = scratchCopy(model, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
            m.dst[0] = IlDest{};
            iselSetTempDest(&m.dst[0], a, 1);
            setSource(&m.src[0], IL_REG_INPUT, r, 0, kIdentity);
            splatSelect(m.src[0].select, c);
            setSource(&m.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
            splatSelect(m.src[1].imm, 4 * (sel.inputArrayBase + r) + c);
            EuInstr *node = *cursor;
            if (!iselEmitIndexedStore(&m, cursor))
                return 0;
            markArrayAccess(ctx, node);
        }
    }
    return 1;
}

int iselPrepareSources(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (instr->opcode == IL_OP_SM4_CASE && scIsSm4(ctx))
        return 1;
    ScSelection &sel = ctx->work->isel;
    Prep p{ctx, instr, cursor, {}, {}, {}, -1};
    for (ULONG i = 0; i < 5; ++i) {
        sel.tempRecord[i] = -1;
        p.origType[i] = instr->src[i].type;
        p.origReg[i] = instr->src[i].reg;
        p.origRelative[i] = isRelative(instr->src[i]);
    }
    const bool pixel = scIsPixel(ctx), gs = scIsGeometry(ctx);
    for (ULONG i = 0; i < 5; ++i) {
        if (!(instr->operandFlags & IL_OPF_SRC(i)))
            continue;
        IlSource &s = instr->src[i];
        if (!limitVertexInputs(p, i))
            return 0;
        if (pixel && iselMajor(ctx) == 3 && s.type == IL_REG_MISCTYPE && s.reg + 10 < SC_INPUT_SLOTS) {
            const ScIoSlot *slot = ctx->inputs.slots[s.reg + 10];
            if (slot != nullptr && slot->c[0].usage == 29)
                for (ULONG j = 0; j < 4; ++j)
                    s.select[j] = 0;
        }
        int ok = 1;
        switch (s.type) {
        case IL_REG_CONSTINT:
        case IL_REG_CONSTBOOL:
        case IL_REG_CONST_FILE3:
            ok = bindIntBoolConst(p, i);
            break;
        case IL_REG_CONSTANT_BUFFER:
            ok = loadConstantBuffer(p, i);
            break;
        case IL_REG_IMMEDIATE_CB:
            ok = loadImmediateBuffer(p, i);
            break;
        case IL_REG_INDEXABLE_TEMP:
            ok = readIndexableTemp(p, i);
            break;
        default:
            break;
        }
        if (ok && pixel && s.type == IL_REG_INPUT && isRelative(s))
            ok = readInputArray(p, i);
        if (ok)
            ok = materializeImmediate(p, i);
        if (ok)
            ok = constToTemp(p, i);
        if (ok)
            ok = loadRelative(p, i);
        if (ok && gs && s.type == IL_REG_INPUT)
            ok = widenGsInput(p, i);
        if (ok)
            ok = sourceModifiers(p, i);
        if (!ok)
            return 0;
    }
    return 1;
}

bool iselDestReadsOwnComponents(const IlInstr *instr)
{
    const IlDest &d = instr->dst[0];
    const ULONG mask = d.writeMask & 0xF;
    for (ULONG i = 0; i < 5; ++i) {
        const IlSource &s = instr->src[i];
        if (!(instr->operandFlags & IL_OPF_SRC(i)) || s.type != d.type || s.reg != d.reg)
            continue;
        for (ULONG later = 1; later < 4; ++later) {
            if (!(mask & (1u << later)))
                continue;
            for (ULONG earlier = 0; earlier < later; ++earlier)
                if ((mask & (1u << earlier)) && (s.select[later] & 3) == earlier)
                    return true;
        }
    }
    return false;
}

int iselRedirectDestination(IlInstr *instr, ScSavedDest *saved, ULONG *redirected)
{
    *redirected = 0;
    if (!(instr->operandFlags & IL_OPF_DEST))
        return 1;
    ScContext *ctx = iselContext(instr);
    IlDest &d = instr->dst[0];
    const ULONG version = ctx->version & 0xFFFF;
    if (d.type == IL_REG_RASTOUT && d.reg == 2 && version < 0x300)
        d.writeMask &= 1;
    if (version >= 0x300 && d.type != IL_REG_TEMP) {
        if ((d.type == IL_REG_TEXCRDOUT || d.type == IL_REG_SM4_OUTPUT) && d.reg < SC_OUTPUT_SLOTS) {
            const ScIoSlot *slot = ctx->outputs.slots[d.reg];
            if (slot != nullptr && slot->c[0].usage == SC_USAGE_POINT_SIZE)
                d.writeMask &= 1;
        }
    }
    // An element of an indexable array kept in temporaries is its temporary
    // (the declaration names the array without writing it).
    bool inMemory = false;
    if (d.type == IL_REG_INDEXABLE_TEMP && instr->opcode != 233) {
        ULONG reg = 0;
        const HRESULT hr = iselArrayElement(ctx, d.slot, d.reg, d.relative != 0, &reg);
        if (hr == S_FALSE) {
            inMemory = true; // stored after the translation
        } else if (hr != S_OK) {
            return scSelectionFail(ctx, hr);
        } else {
            d.type = IL_REG_TEMP;
            d.slot = 0;
            d.reg = reg;
        }
    }
    bool need = false;
    const ULONG shift = d.shift;
    if (shift > 3 || (shift != 0 && scIsGeometry(ctx)))
        need = true;
    if (shift != 0 && !scIsSm4(ctx) && !moveCarriesShift(instr->opcode))
        need = true;
    if (d.type == IL_REG_TEMP && iselDestReadsOwnComponents(instr))
        need = true;
    if (d.relative || inMemory)
        need = true;
    if ((instr->pred.flags & IL_PRED_ON) && iselMajor(ctx) == 3 &&
        (instr->opcode == 66 || instr->opcode == 93 || instr->opcode == 95))
        need = true;
    if (!need)
        return 1;
    saved->dst = d;
    saved->addr = instr->dstAddr;
    saved->operandFlags = instr->operandFlags;
    const ULONG mask = d.writeMask;
    iselSetTempDest(&d, scNewTempReg(ctx), mask);
    instr->operandFlags &= ~IL_OPF_INDEXED_WRITE;
    *redirected = 1;
    return 1;
}

int iselWriteBackDestination(ScContext *ctx, IlInstr *instr, const ScSavedDest *saved, ULONG redirected,
                             EuInstr **cursor)
{
    if (!redirected)
        return 1;
    const ULONG t = instr->dst[0].reg;
    if (saved->dst.type == IL_REG_INDEXABLE_TEMP)
        return storeArrayElement(ctx, instr, saved, t, cursor);
    IlInstr c = *instr;
    c.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    c.pred2.flags = 0;
    c.dst[0] = saved->dst;
    c.dstAddr = saved->addr;
    setSource(&c.src[0], IL_REG_TEMP, t, 0, kIdentity);
    if (saved->dst.relative) {
        // The address register from the destination's address operand, then
        // an indexed write of the temporary.
        IlInstr seta = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
        iselSetTempDest(&seta.dst[0], iselNewAddressTemp(ctx), 1);
        seta.src[0] = saved->addr;
        seta.src[0].modifier = 0;
        seta.src[0].flags &= ~IL_SRC_RELATIVE;
        splatSelect(seta.src[0].select, saved->addr.select[0] & 3);
        setSource(&seta.src[1], IL_REG_IMMEDIATE32, 0, 0, kIdentity);
        splatSelect(seta.src[1].imm, saved->dst.reg);
        if (!iselEmitFlaggedMove(1, ctx, cursor, &seta, 0))
            return 0;
        c.operandFlags |= IL_OPF_INDEXED_WRITE;
        c.dst[0].relative = 0;
        c.dst[0].shift = 0;
        // A vertex shader's output written by slot may write any output:
        // flagged, so the def-use build defines them all.
        const bool allOutputs = scIoAddressedBySlot(ctx) && saved->dst.type == IL_REG_TEXCRDOUT;
        if (allOutputs)
            (*cursor)->flags2 |= EU_F2_RELATIVE_IO;
        if (!iselEmit(&c, EU_FMOV, cursor))
            return 0;
        if (allOutputs)
            (*cursor)->flags2 &= ~EU_F2_RELATIVE_IO;
        return 1;
    }
    const ULONG s = saved->dst.shift;
    if (s == 0)
        return iselTranslateMov(ctx, &c, cursor);
    if (s <= 3 && !scIsGeometry(ctx) && moveCarriesShift(instr->opcode))
        return iselTranslateMov(ctx, &c, cursor);
    // A shift by multiplying with its scale constant.
    ULONG id = 257, comp = 0;
    switch (s & 7) {
    case 1:
    case 2:
    case 3:
        comp = (s & 7) - 1;
        break;
    case 5:
        id = 258;
        comp = 0;
        break;
    case 6:
        id = 257;
        comp = 3;
        break;
    case 7:
        id = 256;
        comp = 3;
        break;
    default:
        return iselTranslateMov(ctx, &c, cursor);
    }
    c.dst[0].shift = 0;
    c.operandFlags |= IL_OPF_SRC(1);
    ULONG sel[4];
    splatSelect(sel, comp);
    if (!iselBindConstantOperand(1, &c, id, 0, sel, cursor, 0))
        return 0;
    return iselEmitOp(&c, EU_FMUL, cursor);
}

int iselSetPredicate(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!(instr->pred.flags & IL_PRED_ON))
        return 1;
    if (instr->pred2.flags & IL_PRED_ON) {
        // Both guards combined into component w of 0x4005; a negated guard
        // is first made positive in component y of 0x4004 + k.
        IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
        c.dst[0] = IlDest{};
        c.dst[0].type = IL_REG_PREDICATE;
        c.dst[0].reg = 0x4005;
        c.dst[0].writeMask = 0x8;
        const IlPredicate *guards[2] = {&instr->pred, &instr->pred2};
        for (ULONG k = 0; k < 2; ++k) {
            const IlPredicate &g = *guards[k];
            ULONG sel[4];
            splatSelect(sel, g.swizzle & 3);
            setSource(&c.src[k], IL_REG_PREDICATE, g.reg, 0, sel);
            if (g.flags & IL_PRED_NEGATE) {
                IlInstr n = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
                n.dst[0] = c.dst[0];
                n.dst[0].reg = 0x4004 + k;
                n.dst[0].writeMask = 0x2;
                n.src[0] = c.src[k];
                n.src[1] = c.src[k];
                if (!iselTranslateNor(ctx, &n, cursor))
                    return 0;
                splatSelect(sel, 1);
                setSource(&c.src[k], IL_REG_PREDICATE, 0x4004 + k, 0, sel);
            }
        }
        c.opcode = IL_OP_PREDICATED_IF_SET;
        if (!iselEmitOp(&c, 0x828F0B40u, cursor)) // AND
            return 0;
        instr->pred.reg = 0x4005;
        instr->pred.flags &= ~IL_PRED_NEGATE;
        instr->pred.swizzle = 0xFF;
        instr->pred2.flags = 0;
    }
    const IlDest &d = instr->dst[0];
    if ((instr->operandFlags & IL_OPF_DEST) && d.type == IL_REG_PREDICATE && d.reg == instr->pred.reg) {
        // The guard is copied before the instruction overwrites it.
        IlInstr c = scratchCopy(instr, IL_OPF_DEST | IL_OPF_SRC(0));
        c.dst[0] = IlDest{};
        c.dst[0].type = IL_REG_PREDICATE;
        c.dst[0].reg = 0x4100;
        c.dst[0].writeMask = d.writeMask;
        ULONG sel[4];
        for (ULONG j = 0; j < 4; ++j)
            sel[j] = (instr->pred.swizzle >> (2 * j)) & 3;
        setSource(&c.src[0], IL_REG_PREDICATE, instr->pred.reg, 0, sel);
        if (!iselTranslateMov(ctx, &c, cursor))
            return 0;
        instr->pred.reg = 0x4100;
        instr->pred.swizzle = 0xE4;
    }
    return 1;
}
