// Declaration lookups and linkage services over a compiled shader's input and
// output declaration blocks and its input-link table. The common layer calls
// them at draw time with blocks it copied, so every search is bounded by the
// block's own slot count whatever its mask says.
#pragma once

#include "compiler/core/context.h"

// Search keys.
#define SC_USAGE_ANY 255u         // any usage, or any usage index
#define SC_USAGE_INTERPOLATED 30u // with index 255: any interpolated component

// First present component at or after (*slot, *component) that matches the
// key; 1 with its position written back, or 0.
ULONG scFindDeclByUsage(const ScInputDeclBlock *block, ULONG *slot, ULONG *component, ULONG usage,
                        ULONG usageIndex);
ULONG scFindDeclByUsage(const ScOutputDeclBlock *block, ULONG *slot, ULONG *component, ULONG usage,
                        ULONG usageIndex);

// 1 and the number of the first matching input link in *link, or 0.
ULONG scLookupSemanticSlot(const ScContext *ctx, ULONG usage, ULONG usageIndex, ULONG *link);

// Gives the slot a record from the owner's record pool unless it has one:
// 0, E_OUTOFMEMORY (nothing changed) or E_INVALIDARG for a slot past the block.
HRESULT scEnsureDeclSlot(ScInputDeclBlock *block, ScContext *owner, ULONG slot);
HRESULT scEnsureDeclSlot(ScOutputDeclBlock *block, ScContext *owner, ULONG slot);

// A per-slot interface record from the owner's record pool under its lock
// (the allocate callback without a pool), or null; and its return.
void *scTakeSlotRecord(ScContext *ctx);
void scGiveSlotRecord(const ScOptions *options, void *rec);

// A count that moves on whenever the compiler starts to write declaration
// records (every compile and every variant build): what was computed from
// records under one value holds while the value stays.
ULONG scDeclarationEpoch();
void scDeclarationsWritten();

// Releases what a compiled context owns and clears the whole context.
LONG scFreeContextBuffers(ScContext *ctx, ScOptions *options);
