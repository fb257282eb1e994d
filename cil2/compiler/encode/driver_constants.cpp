// The driver-constant block: one run of constant registers that the driver
// fills at draw time, in the immediate-constant table when a run of free
// groups is left, else at the start of a constant buffer.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/passes.h"

namespace
{

#define BLOCK_SET_UP 0x1u
#define BLOCK_IN_TABLE 0x4u
#define BLOCK_DONE_BITS 0xBu // set up, reserved, counted
#define BANK_DECLARED 0x1u
#define BANK_IN_TABLE 0x4u

bool groupFree(const ScConstGroup &g)
{
    return (g.usedMask[0] | g.usedMask[1] | g.valueMask[0] | g.valueMask[1]) == 0;
}

ULONG bufferInTable(const ScConstBank *banks)
{
    ULONG best = 0, bestCount = 0;
    bool found = false;
    for (ULONG i = 0; i < SC_CONST_BANKS_SM4 - 1; ++i)
        if ((banks[i].flags & (BANK_DECLARED | BANK_IN_TABLE)) == (BANK_DECLARED | BANK_IN_TABLE) &&
            (!found || banks[i].count > bestCount)) {
            best = i;
            bestCount = banks[i].count;
            found = true;
        }
    return best;
}

} // namespace

LONG scFindFreeConstGroups(ScContext *ctx, ULONG n)
{
    if (ctx->constTable == nullptr || n == 0)
        return -1;
    ULONG run = 0;
    for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g) {
        run = groupFree(ctx->constTable->groups[g]) ? run + 1 : 0;
        if (run >= n)
            return static_cast<LONG>(g + 1 - n);
    }
    return -1;
}

void scReserveDriverConstants(ScContext *ctx)
{
    // One single register and four more per multisampled resource (and the
    // render target's), one register per declared resource.
    const ULONG a = ctx->msResourceCount;
    const ULONG b = ctx->nextResourceSlot;
    const ULONG c = ctx->rasterizerSlot != 0 ? 4 : 0;
    const ULONG count = 5 * (a + 1) + b + c;
    // The offsets are bytes: a block that would reach past register 240 is a
    // malformed declaration set.
    if (count >= 241) {
        scSelectionFail(ctx, E_INVALIDARG);
        return;
    }
    ScConstBank *banks =
        ctx->constBanks != nullptr && ctx->constBankCount >= SC_CONST_BANKS_SM4 ? ctx->constBanks : nullptr;
    ScConstBank *block = banks != nullptr ? &banks[SC_CONST_BANKS_SM4 - 1] : nullptr;
    if (block != nullptr) {
        block->flags |= BLOCK_DONE_BITS;
        block->count = static_cast<USHORT>(count);
    }
    const LONG g = scFindFreeConstGroups(ctx, (count + 15) / 16);
    ULONG first = 0, buffer = 0;
    if (g >= 0 && !scIsGeometry(ctx)) {
        first = 16 * static_cast<ULONG>(g);
        if (first + count > 256) {
            scSelectionFail(ctx, E_INVALIDARG);
            return;
        }
        for (ULONG offset = 0; offset < count; offset += 16) {
            ScConstGroup &group = ctx->constTable->groups[(first + offset) / 16];
            group.usedMask[0] = group.usedMask[1] = 0xFFFFFFFFu;
            group.valueMask[0] = group.valueMask[1] = 0xFFFFFFFFu;
            // The driver writes them at draw time: no value here may be folded.
            group.noFoldMask[0] = group.noFoldMask[1] = 0xFFFFFFFFu;
            ctx->constRegsTaken += 16;
        }
        if (block != nullptr) {
            block->flags |= BLOCK_IN_TABLE;
            buffer = bufferInTable(banks);
        }
    } else if (block != nullptr) {
        block->flags &= ~BLOCK_IN_TABLE;
        bool found = false;
        for (ULONG i = 0; i < SC_CONST_BANKS_SM4 - 1 && !found; ++i)
            if ((banks[i].flags & BANK_IN_TABLE) || banks[i].usage != 0) {
                buffer = i;
                found = true;
            }
        // The buffer's own constants follow the block.
        if (!found)
            banks[0].firstRegister = static_cast<USHORT>(count);
    }
    if (block != nullptr) {
        block->firstRegister = static_cast<USHORT>(first);
        block->bankNumber = buffer;
    }
    ctx->driverConstBase[0] = static_cast<UCHAR>(first + c);
    ctx->driverConstBase[1] = static_cast<UCHAR>(first + c);
    ctx->driverConstBase[2] = static_cast<UCHAR>(first + c + b);
    ctx->driverConstBase[3] = static_cast<UCHAR>(first + c + b + a + 1);
    ctx->encodeTables.nextInputSlot = 1;
}
