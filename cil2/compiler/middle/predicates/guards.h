// Guard predicates: the chip encodes one guard per instruction, while the
// compiler's instructions carry up to three condition slots. The merge folds
// the active slots into the guard (emitting predicate logic where two or
// three are active), the reset moves a folded guard back into the slots so
// that if-conversion can add conditions and the merge run again.
#pragma once

#include "compiler/core/context.h"

// Predicate logic operations.
#define SC_PLOGIC_AND 0x828F0B40u
#define SC_PLOGIC_OR 0x828F0B80u
#define SC_PLOGIC_XOR 0x828F0BC0u
#define SC_PLOGIC_NOR 0x828F0B00u

// Combined guard registers: a ring of 64.
#define SC_GUARD_REG_FIRST 2048u
#define SC_GUARD_REG_LAST 2111u

#define SC_GUARD_CACHE_ENTRIES 8u
struct ScGuardCacheEntry {
    ULONG valid;
    ULONG reg; // combined register
    ULONG negate;
    ULONG mask; // active slots: bit 0 slot 0, bit 1 slot 1, bit 2 slot 2
    ULONG slotNegate[3];
    ULONG slotReg[3];
};
struct ScGuardCache {
    ScGuardCacheEntry entries[SC_GUARD_CACHE_ENTRIES];
    ULONG next; // entry overwritten next
};

void scResetGuardCache(ScGuardCache *cache);
// Records a combination of the instruction's active slots (overwriting the
// oldest entry).
void scAddGuardCache(ScGuardCache *cache, const EuInstr *in, ULONG mask, ULONG reg, ULONG negate);
// The entry with the same active slots, registers and negate words, or null.
const ScGuardCacheEntry *scFindGuardCache(const ScGuardCache *cache, const EuInstr *in, ULONG mask);
// Drops every entry with an active slot that reads the register.
void scInvalidateGuardCache(ScGuardCache *cache, ULONG reg);

// The next combined register of the compile (2048 after 2111).
ULONG scNextGuardRegister(ScWork *work);
