#pragma once
// The timeout dump: a fixed text report of adapter, PCI, clock, display,
// flip and engine-register state that DxgkDdiCollectDbgInfo writes into
// the graphics kernel's buffer, and its formatting blocks. Every piece is
// formatted into at most 255 characters and appended within the buffer's
// size; once the buffer is full the text is cut there (zero-terminated) and
// the blocks answer 0.
//
// The report is made in two steps: the inputs are gathered from the
// adapter's areas (the parts not built yet answer 0), then formatted, so
// that the text depends on nothing but the inputs.
#include <ntddk.h>

#include "command/dump_state.h"

struct QxgmAdapter;

// The blocks; each answers 1, or 0 when an append did not fit.
ULONG QxgmDumpBytes(PCHAR buffer, ULONG size, const UCHAR *data, ULONG count, ULONG startOffset);
ULONG QxgmDumpDwords(PCHAR buffer, ULONG size, const VOID *data, ULONG byteCount, ULONG startOffset);
ULONG QxgmFormatTimeStamp(PCHAR buffer, ULONG size, LONGLONG systemTime);
ULONG QxgmDumpDebugBus(QxgmAdapter *adapter, PCHAR buffer, ULONG size);
ULONG QxgmFormatDebugBus(const ULONG (*values)[QXGM_DEBUG_BUS_BLOCKS], PCHAR buffer, ULONG size);
VOID QxgmReadDebugBus(QxgmAdapter *adapter, ULONG (*values)[QXGM_DEBUG_BUS_BLOCKS]);
// Succeeds even when appends failed.
ULONG QxgmDumpThermalHistory(const QxgmThermalRecord *history, PCHAR buffer, ULONG size);
ULONG QxgmDumpSourceMode(const QxgmSourceModeRecord *mode, PCHAR buffer, ULONG size);
ULONG QxgmDumpTarget(const QxgmTargetRecord *target, PCHAR buffer, ULONG size);

// The whole report, from the adapter (gathered now) or from given inputs.
VOID QxgmGatherTimeoutDump(QxgmAdapter *adapter, QxgmTimeoutDumpInputs *inputs);
VOID QxgmFormatTimeoutDump(const QxgmTimeoutDumpInputs *inputs, PCHAR buffer, ULONG size);
VOID QxgmWriteTimeoutDump(QxgmAdapter *adapter, PCHAR buffer, ULONG size);

// What the areas not built yet answer (0 until they are): the current
// clocks, the temperature and its history, the fence at the last clock
// change and the power words (power/); the source modes, targets, display
// words and flip histories of the scan-out and VidPN code (display/); the
// 3D-blit counter of the present code. The power words are the power
// area's (power/power.h).
VOID QxgmDumpDisplayWords(QxgmAdapter *adapter, QxgmTimeoutDumpInputs *inputs);
