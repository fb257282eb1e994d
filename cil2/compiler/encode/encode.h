// Encoding: the rewrites before encoding, the chip's 64-bit machine words,
// operand legalisation, the numbering of the declared inputs and outputs,
// the driver-constant block, the schedule undo and the constant count.
//
// The pipeline steps among them (scLegalizeOperands, scReserveDriverConstants,
// scUndoSchedule, scCountConstantsUsed, scFinishAllocatedCode,
// scEncodeEuInstr, scLocateSpecialOutputs, scEmitCode) are declared with the
// other steps in compiler/core/passes.h; this header holds what the other
// back-end areas call directly.
#pragma once

#include "compiler/core/context.h"

// ---- Input and output numbering -------------------------------------------
// From *slot upwards (while below 49), the first declared slot of the table
// with a used component (scNextUsedIoSlot) or a relatively addressed one
// (scNextMarkedIoSlot): stores it and returns 1; 0 at the end. The table is
// the context's inputs or outputs.
ULONG scNextUsedIoSlot(const ScInputDeclBlock *table, ULONG *slot);
ULONG scNextUsedIoSlot(const ScOutputDeclBlock *table, ULONG *slot);
ULONG scNextMarkedIoSlot(const ScInputDeclBlock *table, ULONG *slot);
ULONG scNextMarkedIoSlot(const ScOutputDeclBlock *table, ULONG *slot);

// Gives every used input component its hardware number (pixel shaders in the
// fixed order of their usages, then the inputs that order does not take, the
// others in slot order) and stores the count. S_OK or E_OUTOFMEMORY.
HRESULT scAssignIoSlots(ScContext *ctx);
// Numbers the output slots of a shader that addresses its outputs
// relatively, after its inputs. S_OK, or E_FAIL for a range the table
// cannot hold.
HRESULT scNumberIndexedOutputs(ScContext *ctx);
// An address load's offset counted from slot `first` becomes one counted
// from register `reg`, the slot's register; below it the offset is negative
// (flagged signed).
void scRebaseAddressLoad(EuInstr *load, ULONG reg, ULONG first);

// ---- Pre-encoding ------------------------------------------------------------
// Removes each scratch load into a staging register that already holds the
// loaded slot (the block's tracking starts afresh at every block).
void scRemoveRedundantSpecialWrites(ScContext *ctx);

// ---- Driver constants --------------------------------------------------------
// Index of the first group of a run of n free groups of the constant table's
// 16 search groups, or -1.
LONG scFindFreeConstGroups(ScContext *ctx, ULONG n);

// ---- Legalisation --------------------------------------------------------
// Source k of the instruction: 1 when the immediate now sits in the
// operation's immediate form, else 0.
ULONG scUseImmediateForm(ULONG k, ScContext *ctx, EuInstr *instr);
// Source k reads a temporary loaded earlier with the same constant in the
// same block and function: 1, else 0.
ULONG scReuseLoadedConstant(EuInstr *instr, ScContext *ctx, ULONG k);
