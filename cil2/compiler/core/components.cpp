// Registers and component masks: input/output registers, the components an
// operand reads, and swizzle arithmetic.
#include "compiler/core/components.h"

namespace
{
const ScIndexedArray *findArray(const ScContext *ctx, ULONG key)
{
    const ScGrowList &list = ctx->work->indexedRegs;
    const ScIndexedArray *a = static_cast<const ScIndexedArray *>(list.data);
    for (ULONG i = 0; a != nullptr && i < list.used && i < list.capacity; ++i)
        if (a[i].key == key)
            return &a[i];
    return nullptr;
}
} // namespace

bool scIsIoRegister(const EuInstr *instr, const ScContext *ctx, ULONG reg)
{
    if (instr->flags2 & EU_F2_RELATIVE_IO)
        return (instr->flags & EU_F_INDEXED_DEST) ? scIsOutputRegister(reg) : scIsInputRegister(reg);
    if (reg < SC_REG_STREAM_BASE || ctx->work == nullptr)
        return false;
    const ScIndexedArray *a = findArray(ctx, instr->indexedArray);
    if (a == nullptr)
        return false;
    ULONG first = scIsGeometry(ctx) ? (a->arrayNumber + 0xFD28u) * 64 : (a->arrayNumber + 16202u) * 256;
    ULONG span = scIsGeometry(ctx) ? 64 : 256;
    return reg >= first && reg - first <= span;
}

ULONG scSourceReadMask(ULONG source, const EuInstr *instr)
{
    const ULONG op = instr->opcode;
    const ULONG low = EU_OP_LOW(op);
    if (low == 0x1000 || low == 0x1001 || (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 ||
        low == 0x1039 || low == 0x103A || op == 0x80021FA0 || op == 0x80021FB0 || op == 0x80021FC0)
        return 15;
    if (op == EU_ITMS)
        return instr->dst.writeMask & 15;
    if (op & EU_OP_TEXTURE_UNIT)
        return (instr->flags >> 16) & 15;
    ULONG comps = instr->dst.writeMask & 15;
    if (op == EU_DP4)
        comps = 15;
    else if (op == EU_DP3)
        comps = 7;
    else if (op == EU_DP2)
        comps = 3;
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (comps & (1u << c))
            mask |= 1u << (instr->src[source % 3].swizzle[c] & 3);
    return mask;
}

ULONG scSwizzleReadMask(const ULONG select[4], ULONG writeMask)
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (writeMask & (1u << c))
            mask |= 1u << (select[c] & 3);
    return mask;
}

ULONG scSwizzleComponents(const ULONG select[4])
{
    return scSwizzleReadMask(select, 15);
}

ULONG scByteSwizzleComponents(const UCHAR select[4])
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        mask |= 1u << (select[c] & 3);
    return mask;
}

ULONG scPackedSwizzleComponents(ULONG packed)
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        mask |= 1u << ((packed >> (2 * c)) & 3);
    return mask;
}

ULONG scMaskToSwizzle(ULONG mask)
{
    mask &= 15;
    if (mask == 0)
        return 0;
    ULONG swizzle = 0, field = 0, last = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c)) {
            swizzle |= c << (2 * field++);
            last = c;
        }
    for (; field < 4; ++field)
        swizzle |= last << (2 * field);
    return swizzle;
}
