#pragma once
// The adapter's interrupt: the interrupt routine and its DPC, the
// vertical-blank switch that doubles as the fence-polling tick, and the
// operations that enable, disable and re-arm the engine interrupts around
// clock changes, power transitions and engine resets; and the interrupt
// group of the adapter context (QxgmAdapter::Interrupt).
//
// The code is part of the command library (qxkmd_command): the interrupt
// routine runs the submission's fence check, and the submission switches
// the vertical blanks. Engine register 0x90 is written through the command
// port's one writer (command/ring.h).
#include <ntddk.h>
#include <dispmprt.h>

#include "interrupt/interrupt_state.h"

struct QxgmAdapter;

// The DDIs.
BOOLEAN NTAPI DxgkDdiInterruptRoutine(PVOID MiniportDeviceContext, ULONG MessageNumber);
VOID NTAPI DxgkDdiDpcRoutine(PVOID MiniportDeviceContext);
NTSTATUS APIENTRY DxgkDdiControlInterrupt(const HANDLE hAdapter, const DXGK_INTERRUPT_TYPE InterruptType,
                                          BOOLEAN Enable);
NTSTATUS APIENTRY DxgkDdiGetScanLine(const HANDLE hAdapter, DXGKARG_GETSCANLINE *pGetScanLine);

// Changes bits of the primary enable mask and writes the whole shadow to
// 0x8508, as one step against the interrupt routine: inline at device level,
// through DxgkCbSynchronizeExecution below it.
VOID QxgmUpdateInterruptMask(QxgmAdapter *adapter, ULONG set, ULONG clear);
// Lends the display side the mask update above (its audio event joins the
// enables that way); at start, before the hardware initialisation.
VOID QxgmInstallDisplayInterruptHooks(QxgmAdapter *adapter);
// Runs routine(context) as one step against the interrupt routine: inline at
// device level, else through DxgkCbSynchronizeExecution.
VOID QxgmSynchronizeWithInterrupt(QxgmAdapter *adapter, PKSYNCHRONIZE_ROUTINE routine, PVOID context);
// The vertical-blank bits: 1 in simulator mode, else 1 and 4 (both IGAs).
ULONG QxgmVsyncBits(QxgmAdapter *adapter);
// Turns the vertical-blank interrupts on; off only once every DMA and
// preemption fence is reported.
VOID QxgmSetVsyncInterrupt(QxgmAdapter *adapter, BOOLEAN on);
// The same for a caller already synchronised with the interrupt (the fence
// check).
VOID QxgmSetVsyncInterruptSynchronized(QxgmAdapter *adapter, BOOLEAN on);

VOID QxgmEnableEngineInterrupts(QxgmAdapter *adapter);
VOID QxgmDisableEngineInterrupts(QxgmAdapter *adapter);
VOID QxgmRestoreInterrupts(QxgmAdapter *adapter);
VOID QxgmQuiesceInterrupts(QxgmAdapter *adapter);

VOID QxgmEnableInterruptLine(QxgmAdapter *adapter);
VOID QxgmDisableInterruptLine(QxgmAdapter *adapter);
VOID QxgmWriteInterruptMasks(QxgmAdapter *adapter);
VOID QxgmWriteInterruptMasksNoVsync(QxgmAdapter *adapter);
VOID QxgmClearInterruptMasks(QxgmAdapter *adapter);
VOID QxgmEnableInterruptsClass1(QxgmAdapter *adapter);
VOID QxgmDisableInterruptsClass1(QxgmAdapter *adapter);
VOID QxgmArmCommandInterrupts(QxgmAdapter *adapter);
VOID QxgmDisarmCommandInterrupts(QxgmAdapter *adapter);

// Vertical-blank reports of one interrupt (the routine's step for IGA1 and
// IGA2 and the stereo flips); sets *dpcNeeded when it reported anything.
VOID QxgmReportVerticalBlanks(QxgmAdapter *adapter, ULONG status, BOOLEAN *dpcNeeded);
