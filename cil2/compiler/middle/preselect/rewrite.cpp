// The IL rewrite selection asks for before each instruction of a Direct3D 9
// program: a MAD whose third source carries an absolute value takes that
// source from temporary r32 (past every register of the source program),
// written by a move just before it, since the multiply-add's third operand
// carries a negate and no absolute value.
#include "compiler/core/cfg.h"
#include "compiler/core/il_list.h"
#include "compiler/core/passes.h"

namespace
{

constexpr ULONG kOpMad = 4;
constexpr ULONG kModAbs = 11, kModNegAbs = 12;
// The scratch temporary of the rewrite.
constexpr ULONG kScratchTemp = 32;

ULONG shaderMajor(const ScContext *ctx)
{
    return (ctx->version >> 8) & 0xFF;
}

bool absoluteThirdSource(const IlInstr *n)
{
    if (n->opcode != kOpMad || !(n->operandFlags & IL_OPF_SRC(2)))
        return false;
    const IlSource &s = n->src[2];
    return (s.modifier == kModAbs || s.modifier == kModNegAbs) && !(s.flags & IL_SRC_RELATIVE);
}

} // namespace

HRESULT scRewriteIlBeforeSelection(ScContext *ctx, IlInstr *instr)
{
    if (ctx == nullptr || instr == nullptr || shaderMajor(ctx) >= 4 || !absoluteThirdSource(instr))
        return S_OK;
    // No node left: the MAD stays as it is.
    IlInstr *mov = scNewIlInstr(ctx);
    if (mov == nullptr)
        return S_OK;
    mov->opcode = IL_OP_MOV;
    mov->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    mov->dst[0].type = IL_REG_TEMP;
    mov->dst[0].reg = kScratchTemp;
    mov->dst[0].writeMask = 0xF;
    mov->src[0] = instr->src[2];
    mov->function = instr->function;
    mov->block = instr->block;
    IlInstr *anchor = instr;
    if (scInsertIlInstr(mov, ctx, &anchor, 1) != S_OK)
        return S_OK;
    // A function that began with the MAD begins with the move now.
    for (ULONG f = 0; ctx->work->functions != nullptr && f < ctx->functionCount; ++f)
        if (ctx->work->functions[f].firstIl == instr)
            ctx->work->functions[f].firstIl = mov;
    ilSetSourceOperand(&instr->src[2], 0, IL_REG_TEMP, 0, kScratchTemp, 0, 1, 2, 3);
    return S_OK;
}
