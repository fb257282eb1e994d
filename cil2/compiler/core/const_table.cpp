/*
 * Keeps the constants of a shader in groups of 64 scalar slots, which are also 16 registers of
 * four components, so slot and register routines work on the same mask bits. A slot is taken once
 * it is reserved or holds a value. The searches go upwards and only report a place; the caller
 * must then reserve or define it, or the next search returns it again. Lookup by value lets equal
 * constants share a slot.
 */
#include "compiler/core/const_table.h"

#include "compiler/core/context.h"

namespace
{

ScConstGroup &groupOf(ScConstTable *t, ULONG slot)
{
    return t->groups[(slot >> 6) % SC_CONST_GROUPS];
}

// Geometry shaders on chips with these bits see only 64 constant registers.
bool limitedTo64(const ScContext *ctx)
{
    return scIsGeometry(ctx) && (ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) != 0;
}

bool slotInRange(ULONG slot)
{
    return slot < SC_CONST_GROUPS * 64u;
}

} // namespace

// Only the masks and the reserved flag are cleared. Old numbers stay in values, where the searches
// no longer see them but scGetConstSlotValue still reads them.
void scConstTableReset(ScConstTable *table)
{
    for (ScConstGroup &g : table->groups) {
        for (int i = 0; i < 2; ++i) {
            g.usedMask[i] = 0;
            g.valueMask[i] = 0;
            g.defMask[i] = 0;
            g.noFoldMask[i] = 0;
        }
        g.groupFlags &= ~SC_CGROUP_RESERVED;
    }
}

// Sets the value bit without the used bit; either one keeps the slot from being handed out. Slot
// 70 is position 6 of group 1.
void scConstSlotSetValue(ULONG slot, ScContext *ctx, ULONG value)
{
    if (!slotInRange(slot))
        return;
    ScConstGroup &g = groupOf(ctx->constTable, slot);
    ULONG pos = slot & 63;
    g.valueMask[pos >> 5] |= 1u << (pos & 31);
    g.values[pos] = value;
}

// A reserved slot without a value is never matched by scFindConstSlotByValue.
void scConstSlotReserve(ULONG slot, ScContext *ctx)
{
    if (!slotInRange(slot))
        return;
    ULONG pos = slot & 63;
    groupOf(ctx->constTable, slot).usedMask[pos >> 5] |= 1u << (pos & 31);
}

LONG scFindFreeConstSlot(ScContext *ctx)
{
    const ScConstTable *t = ctx->constTable;
    for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g) {
        const ScConstGroup &grp = t->groups[g];
        ULONG taken[2] = {grp.usedMask[0] | grp.valueMask[0], grp.usedMask[1] | grp.valueMask[1]};
        if (taken[0] == 0xFFFFFFFFu && taken[1] == 0xFFFFFFFFu)
            continue;
        for (ULONG half = 0; half < 2; ++half) {
            if (taken[half] == 0xFFFFFFFFu)
                continue;
            // The count of trailing zeros is undefined for 0, so full halves are skipped above.
            // With group 1 taken up to position 34, this finds bit 3 of the second half: 64 + 32 +
            // 3 = 99.
            ULONG bit = static_cast<ULONG>(__builtin_ctz(~taken[half]));
            ULONG slot = g * 64 + half * 32 + bit;
            // Slot 256 is the first component of register 64. As the search ascends, a first free
            // slot this high means that none is left below the limit.
            if (slot >= 256 && limitedTo64(ctx))
                return -1;
            return static_cast<LONG>(slot);
        }
    }
    return -1;
}

// Compares bit patterns, so floating-point 0 and -0 are different constants. Among duplicates the
// lowest slot wins.
LONG scFindConstSlotByValue(ScContext *ctx, ULONG value)
{
    const ScConstTable *t = ctx->constTable;
    for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g) {
        const ScConstGroup &grp = t->groups[g];
        for (ULONG half = 0; half < 2; ++half) {
            ULONG candidates = grp.valueMask[half] & ~grp.noFoldMask[half];
            // The run-time mask describes the work record's own table, so it is applied only when
            // that table is the current one.
            if (ctx->work != nullptr && t == &ctx->work->constTable)
                candidates &= ~ctx->work->constRuntimeMask[g][half]; // supplied at run time
            while (candidates != 0) {
                ULONG bit = static_cast<ULONG>(__builtin_ctz(candidates));
                candidates &= candidates - 1;
                if (grp.values[half * 32 + bit] == value)
                    return static_cast<LONG>(g * 64 + half * 32 + bit);
            }
        }
    }
    return -1;
}

// Returns 0 for a slot out of range and does not consult the value mask, so 0 does not tell
// whether a constant is defined.
ULONG scGetConstSlotValue(ULONG slot, const ScConstTable *table)
{
    if (!slotInRange(slot))
        return 0;
    return table->groups[slot >> 6].values[slot & 63];
}

void scGetConstVector(ULONG out[4], ULONG slot, const ScConstTable *table)
{
    // Any component's slot names its whole register: slot 13 reads slots 12 to 15.
    ULONG base = slot & ~3u;
    for (ULONG c = 0; c < 4; ++c)
        out[c] = scGetConstSlotValue(base + c, table);
}

namespace
{
// Register r's four bits in a mask word pair.
ULONG regWord(ULONG reg)
{
    // Eight registers share a mask word. Register 29 is number 13 of group 1, so it has bits 20 to
    // 23 of word 1.
    return ((reg & 15) >> 3) & 1;
}
ULONG regBits(ULONG reg)
{
    return 0xFu << (4 * (reg & 7));
}
} // namespace

// Nonzero if any component is barred from folding; the bits stay at their place in the word.
ULONG scConstRegNoFold(ULONG reg, ScContext *ctx)
{
    const ScConstGroup &g = ctx->constTable->groups[(reg >> 4) % SC_CONST_GROUPS];
    return g.noFoldMask[regWord(reg)] & regBits(reg);
}

// All four components must be free. A partly used register is passed over here, though
// scFindFreeConstSlot can still fill its gaps.
LONG scFindFreeConstReg(ScContext *ctx)
{
    const ScConstTable *t = ctx->constTable;
    for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g) {
        const ScConstGroup &grp = t->groups[g];
        ULONG low = grp.usedMask[0] | grp.valueMask[0];
        ULONG high = grp.usedMask[1] | grp.valueMask[1];
        if (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu)
            continue;
        for (ULONG r = 0; r < 16; ++r) {
            ULONG word = r < 8 ? low : high;
            if ((word & regBits(r)) != 0)
                continue;
            ULONG reg = g * 16 + r;
            if (reg > 63 && limitedTo64(ctx))
                return -1;
            return static_cast<LONG>(reg);
        }
    }
    return -1;
}

void scMarkConstRegUsed(ULONG reg, ScContext *ctx)
{
    if (reg >= SC_CONST_GROUPS * 16u)
        return;
    ctx->constTable->groups[reg >> 4].usedMask[regWord(reg)] |= regBits(reg);
}

// Leaves the no-fold bits alone, so components marked there stay hidden from lookup by value even
// after new values are stored.
void scDefineConstReg(ScContext *ctx, const ULONG values[4], ULONG reg)
{
    if (reg >= SC_CONST_GROUPS * 16u)
        return;
    ScConstGroup &g = ctx->constTable->groups[reg >> 4];
    g.valueMask[regWord(reg)] |= regBits(reg);
    for (ULONG c = 0; c < 4; ++c)
        g.values[4 * (reg & 15) + c] = values[c];
}
