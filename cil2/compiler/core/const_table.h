// The immediate-constant table: per constant slot (one component of a
// four-component constant register) whether it is taken, whether its value is
// known at compile time and what the value is. Slot s is component s & 3 of
// register s / 4; 64 slots (16 registers) make a group.
#pragma once

#include <ntdef.h>

struct ScContext;

struct ScConstGroup {
    ULONG usedMask[2];   // slot reserved (slots 0-31, then 32-63)
    ULONG valueMask[2];  // value known at compile time
    ULONG defMask[2];    // defined by a constant-definition instruction
    ULONG noFoldMask[2]; // value must be neither shared nor folded
    ULONG groupFlags;    // SC_CGROUP_*
    ULONG values[64];
};
static_assert(sizeof(ScConstGroup) == 292, "constant group layout");

#define SC_CGROUP_RESERVED 0x10000u  // the whole group is reserved
#define SC_CGROUP_BANK_FILE 0x20000u // a further Direct3D 9 constant file
#define SC_CGROUP_BANK_SHIFT 18      // bits 18-21: its bank number

// Groups 0-15 are the 256 registers the searches scan; 16-22 hold the further
// Direct3D 9 constant files.
#define SC_CONST_GROUPS 23
#define SC_CONST_SEARCH_GROUPS 16
// Groups that follow a Direct3D 9 shader's constant groups in its output.
#define SC_CONST_D3D9_EXTRA_FIRST 18
#define SC_CONST_D3D9_EXTRA_COUNT 3

struct ScConstTable {
    ScConstGroup groups[SC_CONST_GROUPS];
};

void scConstTableReset(ScConstTable *table);

void scConstSlotSetValue(ULONG slot, ScContext *ctx, ULONG value);
void scConstSlotReserve(ULONG slot, ScContext *ctx);
LONG scFindFreeConstSlot(ScContext *ctx);
LONG scFindConstSlotByValue(ScContext *ctx, ULONG value);
ULONG scGetConstSlotValue(ULONG slot, const ScConstTable *table);
void scGetConstVector(ULONG out[4], ULONG slot, const ScConstTable *table);
ULONG scConstRegNoFold(ULONG reg, ScContext *ctx);

LONG scFindFreeConstReg(ScContext *ctx);
void scMarkConstRegUsed(ULONG reg, ScContext *ctx);
void scDefineConstReg(ScContext *ctx, const ULONG values[4], ULONG reg);
