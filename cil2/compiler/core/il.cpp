#include "compiler/core/il.h"

bool scIlIsTextureFetch(ULONG op)
{
    switch (op) {
    case 66:
    case 67:
    case 68:
    case 69:
    case 70:
    case 72:
    case 74:
    case 76:
    case 77:
    case 82:
    case 83:
    case 93:
    case 95:
    case 173:
    case 174:
    case 236:
    case 237:
        return true;
    default:
        return op >= 197 && op <= 202;
    }
}

ULONG ilSm4OperandType(ULONG sm4Type)
{
    static const UCHAR map[20] = {0, 1, 41, 42, 37, 0, 10, 3, 43, 44, 18, 45, 9, 46, 48, 47, 78, 79, 78, 69};
    return sm4Type < sizeof(map) ? map[sm4Type] : 0;
}

ULONG scIlSourceReadMask(ULONG source, const IlInstr *instr)
{
    ULONG comps;
    switch (instr->opcode) {
    case IL_OP_DP3:
    case IL_OP_SM4_DP3:
        comps = 7;
        break;
    case IL_OP_DP4:
    case IL_OP_SM4_DP4:
        comps = 15;
        break;
    case IL_OP_DP2ADD:
    case IL_OP_SM4_DP2:
        comps = 3;
        break;
    default:
        comps = instr->dst[0].writeMask & 15;
        break;
    }
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (comps & (1u << c))
            mask |= 1u << (instr->src[source].select[c] & 3);
    return mask;
}

void ilSetSourceOperand(IlSource *src, ULONG modifier, ULONG type, ULONG slot, ULONG reg, ULONG x, ULONG y,
                        ULONG z, ULONG w)
{
    src->flags &= ~IL_SRC_RELATIVE;
    src->modifier = modifier;
    src->modHigh = 0;
    src->type = type;
    src->slot = slot;
    src->reg = reg;
    src->select[0] = x;
    src->select[1] = y;
    src->select[2] = z;
    src->select[3] = w;
}

ULONG scD3D9SourceCount(ULONG instrToken, ULONG rowSources, ULONG version, ULONG destTokens)
{
    const ULONG op = instrToken & 0xFFFF;
    if (op == IL_OP_SWIZZLE_DECODE)
        return 0;
    if (((version >> 8) & 0xFF) >= 2) {
        ULONG length = (instrToken >> 24) & 0xF;
        return length > destTokens ? length - destTokens : 0;
    }
    // Pixel shaders 1.1-1.3 name the texture register of TEXCOORD and TEX in
    // the destination; only 1.4 gives them a source.
    if ((op == IL_OP_TEXCOORD || op == IL_OP_TEX) && (version >> 16) == SC_KIND_PIXEL &&
        (version & 0xFF) != 4)
        return 0;
    return rowSources;
}
