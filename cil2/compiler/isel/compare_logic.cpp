// The compare emitter behind SETP and the compare steps of the arithmetic
// and integer translations, and the logic words (AND, OR, NOR).
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

int iselTranslateSetp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    switch (instr->opcode) {
    case 160: // IEQ
    case 161: // IGE
    case 162: // ILT
    case 164: // IMAX
    case 165: // IMIN
    case 167: // INE
        (*cursor)->flags |= EU_F_SIGNED;
        return iselEmitOp(instr, EU_ICMP, cursor);
    default:
        break;
    }
    if (iselMajor(ctx) <= 3)
        return iselEmitOp(instr, EU_FCMP, cursor);
    switch (instr->opcode) {
    case 183: // MOVC
    case 189: // RESINFO
    case 207: // ULT
    case 208: // UGE
    case 211: // UMAX
    case 212: // UMIN
        return iselEmitOp(instr, EU_ICMP, cursor);
    default:
        return iselEmitOp(instr, EU_FCMP, cursor);
    }
}

int iselTranslateAnd(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x828F0B40u, cursor);
}

int iselTranslateOr(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x828F0B80u, cursor);
}

int iselTranslateNor(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x828F0B00u, cursor);
}
