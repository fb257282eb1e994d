// Translations of the floating-point arithmetic instructions that are one
// EU operation per component (ADD, SUB, MUL, MIN, MAX, FRC, ABS, RCP and the
// SM4 RSQ, LOG and EXP), the moves (MOV with the address-register form of
// vertex shaders 1.1 and predicate moves, MOVA) and the multiply-add.
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

namespace
{

// Rounds the source into the destination, then converts the destination in
// place to a signed integer.
int roundToInteger(ScContext *, IlInstr *instr, ULONG roundWord, EuInstr **cursor)
{
    IlInstr c = *instr;
    c.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    if (!iselEmit(&c, roundWord, cursor))
        return 0;
    ilSetSourceOperand(&c.src[0], 0, c.dst[0].type, 0, c.dst[0].reg, 0, 1, 2, 3);
    c.src[0].slot = c.dst[0].slot;
    c.src[0].flags = 0;
    (*cursor)->flags |= EU_F_SIGNED;
    return iselEmit(&c, 0xC0031329u, cursor); // MOVFTOI
}

constexpr ULONG kRoundNe = 0xC0031324u;
constexpr ULONG kRoundNi = 0xC0031327u;

} // namespace

int iselTranslateAdd(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, EU_FADD, cursor);
}

int iselTranslateSub(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    instr->src[1].modifier = iselNegateModifier(instr->src[1].modifier);
    return iselEmitOp(instr, EU_FADD, cursor);
}

int iselTranslateMul(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, EU_FMUL, cursor);
}

int iselTranslateMin(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0xC0070808u, cursor);
}

int iselTranslateMax(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0xC0070807u, cursor);
}

int iselTranslateFrc(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmit(instr, 0xC0031320u, cursor);
}

int iselTranslateAbs(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = *instr;
    c.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    c.src[0].modifier = 11;
    return iselEmit(&c, EU_FMOV, cursor);
}

int iselTranslateRcp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!iselVector(instr) && iselIsConstType(instr->src[0].type) &&
        iselSourceToTemp(ctx, instr, 0, cursor) < 0)
        return 0;
    return iselEmit(instr, EU_RCP, cursor);
}

namespace
{
int singleSm4(ScContext *ctx, IlInstr *instr, ULONG word, EuInstr **cursor)
{
    // The per-component form belongs to SM4 programs only.
    if (iselMajor(ctx) <= 3)
        return scSelectionFail(ctx, E_NOTIMPL);
    return iselEmit(instr, word, cursor);
}
} // namespace

int iselTranslateRsqSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return singleSm4(ctx, instr, 0xC0031301u, cursor);
}
int iselTranslateLogSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return singleSm4(ctx, instr, 0xC0031302u, cursor);
}
int iselTranslateExpSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return singleSm4(ctx, instr, 0xC0031303u, cursor);
}

int iselTranslateMov(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (scShaderKind(ctx) == SC_KIND_VERTEX && (ctx->version & 0xFFFF) <= 0x101 &&
        instr->dst[0].type == IL_REG_ADDR)
        return roundToInteger(ctx, instr, (ctx->options->clientFlags & 0x4) ? kRoundNe : kRoundNi, cursor);
    const bool predicate = instr->dst[0].type == IL_REG_PREDICATE || instr->src[0].type == IL_REG_PREDICATE;
    return iselEmit(instr, predicate ? EU_MOV : EU_FMOV, cursor);
}

int iselTranslateMova(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return roundToInteger(ctx, instr, kRoundNe, cursor);
}

int iselSplitByComponent(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!((ctx->options->optH & SC_OPT_H_OPENGL_OFF) && scShaderKind(ctx) == SC_KIND_VERTEX))
        return iselEmitOp3(instr, EU_FMAD, cursor);
    // Each component as a multiply into a temporary and an add; one
    // temporary serves the instruction, component by component (past the
    // fresh ones, the second counter's: long programs run out of them).
    ULONG t = 0;
    for (ULONG i = 0; i < 4; ++i) {
        if (!(instr->dst[0].writeMask & (1u << i)))
            continue;
        if (t == 0 && !scNewTempOrSecond(ctx, &t))
            return 0;
        IlInstr mul = *instr;
        mul.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1);
        mul.opcode = 5;
        iselSetTempDest(&mul.dst[0], t, 1u << i);
        if (!iselEmitOp(&mul, EU_FMUL, cursor))
            return 0;
        IlInstr add = *instr;
        add.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1);
        add.opcode = 2;
        add.dst[0].writeMask = 1u << i;
        ilSetSourceOperand(&add.src[0], 0, IL_REG_TEMP, 0, t, i, i, i, i);
        add.src[0].flags = 0;
        add.src[1] = instr->src[2];
        add.srcAddr[1] = instr->srcAddr[2];
        if (!iselEmitOp(&add, EU_FADD, cursor))
            return 0;
    }
    return 1;
}
