// Internal constant vectors (ids 256 and up): the fixed values the
// expansions read, placed once per compile in a free constant register (a
// whole free group of 16 registers for SM4 programs) or, when none can be
// had, loaded into a fresh temporary with MOVIMM. An id never remains a
// register number: registers 256 and up belong to the client's further
// constant files.
#include "compiler/isel/isel.h"

namespace
{

const ULONG kValues[][4] = {
    {0x3F800000u, 0xC2FFFE01u, 0x42FFFE01u, 0x3F000000u}, // 256: 1, -127.9961, 127.9961, 0.5
    {0x40000000u, 0x40800000u, 0x41000000u, 0x3E800000u}, // 257: 2, 4, 8, 0.25
    {0x3E000000u, 0x40400000u, 0x00000000u, 0x3E22F983u}, // 258: 0.125, 3, 0, 1/(2 pi)
    {0xB5D00D01u, 0xB7B60B61u, 0x3B2AAAABu, 0x39888889u}, // 259: sine/cosine series
    {0xBCAAAAABu, 0xBE000000u, 0x3F800000u, 0x3F000000u}, // 260: -1/48, -0.125, 1, 0.5
    {0x40C90FDBu, 0x3E22F983u, 0x31DC9C88u, 0x3F317218u}, // 261: 2 pi, 1/(2 pi), 6.42e-9, ln 2
    {0x3FB8AA3Bu, 0xBF800000u, 0xC0000000u, 0x33D00D01u}, // 262: log2 e, -1, -2, 9.69e-8
    {0x00000001u, 0x007FFFFFu, 0x00000000u, 0xFFFFFFFFu}, // 263: integer words
    {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u}, // 264
    {0x7FFFFFFFu, 0x80000000u, 0xFFFFFF00u, 0x00000400u}, // 265
    {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u}, // 266
    {0x00000020u, 0x87654321u, 0x87654321u, 0x87654321u}, // 267
};
constexpr ULONG kVectors = sizeof(kValues) / sizeof(kValues[0]);

bool regSlotsUsed(const ScConstTable *t, ULONG r)
{
    const ScConstGroup &g = t->groups[r >> 4];
    const ULONG bits = 0xFu << (4 * (r & 7));
    return (g.usedMask[(r >> 3) & 1] & bits) == bits;
}

// SM4: the first group whose slots are all free is taken whole for the
// sixteen internal ids.
LONG takeGroup(ScContext *ctx, ULONG id)
{
    ScWork *w = ctx->work;
    for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g) {
        ScConstGroup &grp = ctx->constTable->groups[g];
        if ((grp.usedMask[0] | grp.usedMask[1] | grp.valueMask[0] | grp.valueMask[1]) != 0)
            continue;
        grp.usedMask[0] = grp.usedMask[1] = 0xFFFFFFFFu;
        // The count of taken registers never goes down when a later group is taken.
        if (ctx->constRegsTaken < 16 * g + 16)
            ctx->constRegsTaken = 16 * g + 16;
        for (ULONG i = 0; i < SC_INTERNAL_CONST_COUNT; ++i)
            w->internalConstMap[i] = static_cast<LONG>(16 * g + i);
        return w->internalConstMap[id - SC_INTERNAL_CONST_FIRST];
    }
    return -1;
}

} // namespace

const ULONG *scInternalConstValues(ULONG id)
{
    if (id < SC_INTERNAL_CONST_FIRST || id - SC_INTERNAL_CONST_FIRST >= kVectors)
        return nullptr;
    return kValues[id - SC_INTERNAL_CONST_FIRST];
}

int iselBindConstantOperand(ULONG k, IlInstr *copy, ULONG id, ULONG modifier, const ULONG select[4],
                            EuInstr **cursor, ULONG forceLoad)
{
    ScContext *ctx = iselContext(copy);
    ScWork *w = ctx->work;
    const ULONG *values = scInternalConstValues(id);
    if (values == nullptr)
        return scSelectionFail(ctx, E_UNEXPECTED);
    IlSource &s = copy->src[k];
    s.flags &= ~IL_SRC_RELATIVE;
    s.modifier = modifier;
    for (ULONG j = 0; j < 4; ++j)
        s.select[j] = select[j] & 3;
    s.reg = id;
    s.type = IL_REG_CONST;
    s.modHigh = 0;
    s.slot = 0;
    if (!(w->workFlags & SC_WF_SM4_OPERAND)) {
        LONG b = w->internalConstMap[id - SC_INTERNAL_CONST_FIRST];
        if (b < 0)
            b = iselMajor(ctx) <= 3 ? scFindFreeConstReg(ctx) : takeGroup(ctx, id);
        if (b >= 0 && !forceLoad) {
            const ULONG r = static_cast<ULONG>(b);
            w->internalConstMap[id - SC_INTERNAL_CONST_FIRST] = b;
            if (!regSlotsUsed(ctx->constTable, r)) {
                scMarkConstRegUsed(r, ctx);
                ++ctx->constRegsTaken;
            }
            scDefineConstReg(ctx, values, r);
            s.reg = r;
            return 1;
        }
    }
    // Load: a fresh temporary receives the components the selectors name.
    const ULONG t = scNewTempReg(ctx);
    IlInstr loadCopy = *copy;
    IlInstr *load = &loadCopy;
    load->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    ULONG mask = 0;
    for (ULONG j = 0; j < 4; ++j)
        mask |= 1u << (select[j] & 3);
    iselSetTempDest(&load->dst[0], t, mask);
    ilSetSourceOperand(&load->src[0], 0, IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
    for (ULONG j = 0; j < 4; ++j)
        load->src[0].imm[j] = values[j];
    load->src[0].flags = 0;
    const int ok = iselEmit(load, EU_MOVIMM, cursor);
    s.reg = t;
    s.type = IL_REG_TEMP;
    return ok;
}
