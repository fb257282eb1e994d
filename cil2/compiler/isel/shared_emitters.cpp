// Emitters many translate handlers share: the select of two sources under a
// predicate, the plain and colour-output moves, the fixed-word emitters
// (immediate subtraction and multiply, the address-register load SETA) and
// the copy forms (the indexed loads ICML and ITML and the indexed store
// ITMS), which are built by hand.
#include "compiler/isel/isel.h"

namespace
{

// Groups the three register types whose reads come from constant storage, so that
// moveConstantSource can tell which sources need a temporary first.
bool constantSource(ULONG type)
{
    return type == IL_REG_CONST || type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB;
}

// Every word emitted here reads no constant in its first sources.
int moveConstantSource(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // iselSourceToTemp gives a negative value on failure; the comparison turns that into the 0 or
    // 1 the emitters here return. It takes the cursor as well, so callers must read *cursor again
    // afterwards.
    if (constantSource(instr->src[0].type))
        return iselSourceToTemp(ctx, instr, 0, cursor) >= 0;
    if (constantSource(instr->src[1].type))
        return iselSourceToTemp(ctx, instr, 1, cursor) >= 0;
    return 1;
}

// Returns the index of the highest set bit among the low four: mask 0x5 (x and z) gives 2, 0xF
// gives 3. An empty mask gives 0, the same as x alone.
ULONG highestComponent(ULONG mask)
{
    ULONG high = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c))
            high = c;
    return high;
}

// Fills the node at the cursor by hand and appends it as the last step, so a refused operand
// returns 0 before iselAppendNode is reached. In geometry shaders the source keeps a full swizzle;
// elsewhere one component is selected and runCount carries the extent of the write mask.
int copyForm(IlInstr *instr, EuInstr **cursor, ULONG word, bool store, ULONG variant)
{
    if (!(instr->operandFlags & (IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1))))
        return 0;
    ScContext *ctx = iselContext(instr);
    EuInstr *node = *cursor;
    iselTranslatePredicate(word, cursor, instr, instr->pred.swizzle & 3);
    // A store is marked by its destination and a load by its source; a nonzero variant marks the
    // load even when that source is the null register.
    if (store ? instr->dst[0].type != IL_REG_NULL : (variant != 0 || instr->src[0].type != IL_REG_NULL))
        node->flags |= EU_F_INDEXED;
    const bool vector = scIsGeometry(ctx);
    if (!vector)
        node->runCount = highestComponent(instr->dst[0].writeMask);
    if (!iselTranslateDest(0, cursor, instr, ctx))
        return 0;
    const IlSource &s = instr->src[0];
    EuSource &e = node->src[0];
    ULONG reads = 0;
    // Collects the components the swizzle touches: a select of x, x, y, y gives 0x3. Outside
    // geometry shaders the descriptor gets just the bit of the first select.
    for (ULONG j = 0; j < 4; ++j)
        reads |= 1u << (s.select[j] & 3);
    ScOperandDesc desc{s.type, s.reg, s.select[0] & 3, s.slot, vector ? reads : 1u << (s.select[0] & 3)};
    ScEuOperand out{};
    if (!scMapSourceRegister(ctx, &desc, &out, 1))
        return 0;
    if (instr->operandFlags & IL_OPF_INDEXED_READ) {
        // An indexed read replaces the mapped register with the selected component number; the
        // mapping still decides between the constant and the general form. The flags are settled
        // here, after the destination was translated, so these values stand over earlier ones.
        node->flags |= EU_F_INDEXED;
        node->flags &= ~EU_F_INDEXED_DEST;
        if (out.kind == EU_KIND_CONST) {
            node->flags &= ~EU_F_INDEXED_GENERAL;
            e.kind = EU_KIND_INDEXED_CONST;
        } else {
            node->flags |= EU_F_INDEXED_GENERAL;
            e.kind = EU_KIND_INDEXED;
        }
        e.reg = s.select[0] & 3;
    } else {
        e.kind = out.kind;
        e.modifier = s.modifier == 1 ? 1 : s.modifier == 11 ? 2 : s.modifier == 12 ? 3 : 0;
        // An immediate has no register, so the field carries the literal value of the selected
        // component instead.
        e.reg = out.kind == EU_KIND_IMMEDIATE ? s.imm[s.select[0] & 3] : out.reg;
    }
    // Depends on the final source kind, so it must follow the branch above; a constPos of -1 is
    // left alone.
    if (!vector && node->constPos != -1 && (e.kind == EU_KIND_CONST || e.kind == EU_KIND_INDEXED_CONST))
        node->constPos = 0;
    if (vector) {
        for (ULONG j = 0; j < 4; ++j)
            e.swizzle[j] = static_cast<UCHAR>(s.select[j] & 3);
        const LONG slot = scGetSwizzleSlot(ctx, node, 0, 1);
        if (slot < 0)
            return 0;
        e.swizzleSlot = slot;
    }
    if (!iselTranslateSource(instr, 1, 0, cursor, ctx))
        return 0;
    return iselAppendNode(ctx, cursor) != nullptr;
}

} // namespace

// Emits the select without its saturate bit, then, if the bit was set, a second move of the
// destination onto itself that carries it. Source modifiers on the first two operands are
// materialized beforehand. All edits go to copies, leaving the caller's instruction as it was.
int iselEmitSelect(IlInstr *instr, ScContext *ctx, EuInstr **cursor)
{
    IlInstr c = *instr;
    const ULONG saturate = c.dst[0].resultMod & 1;
    c.dst[0].resultMod &= ~1u;
    if (!iselMaterializeModifier(ctx, &c, 0, cursor) || !iselMaterializeModifier(ctx, &c, 1, cursor))
        return 0;
    if (!iselEmitOp3(&c, EU_SEL, cursor))
        return 0;
    if (!saturate)
        return 1;
    IlInstr m = c;
    m.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    m.dst[0].resultMod = instr->dst[0].resultMod;
    // The move reads back what the select has just written, with the identity swizzle and cleared
    // source flags, so no modifier of the select's own source is applied again.
    ilSetSourceOperand(&m.src[0], 0, m.dst[0].type, 0, m.dst[0].reg, 0, 1, 2, 3);
    m.src[0].slot = m.dst[0].slot;
    m.src[0].flags = 0;
    return iselTranslateMov(ctx, &m, cursor);
}

int iselEmitPlainMove(EuInstr **cursor, IlInstr *instr)
{
    IlInstr c = *instr;
    return iselEmit(&c, EU_FMOV, cursor);
}

// Builds an unconditional move of all four components of temporary 0 to the colour output. Both
// predicates are cleared, so the write happens even when the instruction it is derived from was
// predicated.
int iselEmitColorOutputMove(IlInstr *instr, ScContext *ctx, EuInstr **cursor)
{
    IlInstr c = *instr;
    c.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    c.opcode = IL_OP_MOV;
    c.pred.flags = 0;
    c.pred2.flags = 0;
    c.dst[0] = IlDest{};
    c.dst[0].type = IL_REG_COLOROUT;
    c.dst[0].writeMask = 0xF;
    ilSetSourceOperand(&c.src[0], 0, IL_REG_TEMP, 0, 0, 0, 1, 2, 3);
    c.src[0].flags = 0;
    return iselTranslateMov(ctx, &c, cursor);
}

int iselEmitSubImmediate(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return moveConstantSource(ctx, instr, cursor) && iselEmitOp(instr, 0x864B1180u, cursor); // ISUBI
}

int iselEmitMulImmediate(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return moveConstantSource(ctx, instr, cursor) && iselEmitOp(instr, 0x82431005u, cursor); // IMULLI
}

int iselEmitFlaggedMove(ULONG variant, ScContext *ctx, EuInstr **cursor, IlInstr *instr, ULONG flag)
{
    if (!moveConstantSource(ctx, instr, cursor))
        return 0;
    // Read after the constant move, which may have advanced the cursor; the flags have to land on
    // the node that iselEmitOp fills. Flag 0 with variant 1 sets both index flags, while a nonzero
    // flag with variant 2 sets neither.
    EuInstr *node = *cursor;
    node->flags &= ~(EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST | EU_F_SIGNED);
    if (flag == 0)
        node->flags |= EU_F_INDEXED_GENERAL;
    if (variant & 1)
        node->flags |= EU_F_INDEXED_DEST;
    return iselEmitOp(instr, EU_SETA, cursor);
}

int iselEmitCopy(IlInstr *instr, EuInstr **cursor, ULONG variant)
{
    // The variant picks the instruction word and is also passed on, since copyForm marks a nonzero
    // variant as indexed whatever its source type.
    return copyForm(instr, cursor, variant ? EU_ICML : EU_ITML, false, variant);
}

int iselEmitIndexedStore(IlInstr *instr, EuInstr **cursor)
{
    return copyForm(instr, cursor, EU_ITMS, true, 0);
}
