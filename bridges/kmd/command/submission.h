#pragma once
// Submission and fences: DxgkDdiSubmitCommand turns a patched DMA buffer
// into a ring sequence that calls it, brackets it with the state restore
// and save sequences and ends with the fence section; the fence check reads
// the completions the GPU wrote into the fence page and reports them. Also
// the submission's group of the adapter context (QxgmAdapter::Submission).
//
// The reported fences advance only in the fence check; every fence read
// from the fence page is compared in the wrapping window of
// QxgmFenceInWindow, so a value the GPU (or a stale page) left outside the
// window is never reported.
#include <ntddk.h>
#include <dispmprt.h>

#include "command/command_state.h"

struct QxgmAdapter;

// Fence page dwords.
constexpr ULONG QXGM_FENCE_DMA = 0;                   // last completed DMA fence (GPU)
constexpr ULONG QXGM_FENCE_PREEMPT_REGISTER_RING = 1; // last completed preemption fence (GPU)
constexpr ULONG QXGM_FENCE_PREEMPT_PORT_RING = 2;
constexpr ULONG QXGM_FENCE_SUBMITTED_REGISTER_RING = 2; // last submitted fence (driver)
constexpr ULONG QXGM_FENCE_SUBMITTED_PORT_RING = 4;
constexpr ULONG QXGM_FENCE_POISON = 0xDEADBEEF;
// The engine's fence register (engine register 0xB0 in the register
// window): the fence of the last submission's close, written by the engine.
constexpr ULONG QXGM_REG_FENCE = 0x300B0;

// Counters of the 584-byte statistics record shared with user mode.
constexpr ULONG QXGM_STATS_SUBMISSIONS = 0x220;    // 64-bit
constexpr ULONG QXGM_STATS_STATE_RESTORES = 0x228; // 64-bit
constexpr ULONG QXGM_STATS_FOUND_IDLE = 0x230;     // 64-bit
constexpr ULONG QXGM_STATS_SECONDARY_BIT3 = 0x238; // 32-bit
constexpr ULONG QXGM_STATS_SECONDARY_BIT2 = 0x23C; // 32-bit

VOID QxgmStatsAdd64(QxgmAdapter *adapter, ULONG offset, ULONG amount);
VOID QxgmStatsAdd32(QxgmAdapter *adapter, ULONG offset, ULONG amount);
ULONGLONG QxgmStatsRead64(QxgmAdapter *adapter, ULONG offset);

// The DDIs.
NTSTATUS APIENTRY DxgkDdiSubmitCommand(const HANDLE hAdapter, const DXGKARG_SUBMITCOMMAND *pSubmitCommand);
NTSTATUS APIENTRY DxgkDdiQueryCurrentFence(const HANDLE hAdapter, DXGKARG_QUERYCURRENTFENCE *pCurrentFence);

// The fence check: reports a new DMA completion (and, once all DMA work is
// reported, a new preemption completion). Runs at device level: from the
// interrupt routine, or through QxgmCheckFencesSynchronized.
BOOLEAN QxgmCheckFences(QxgmAdapter *adapter);
BOOLEAN QxgmCheckFencesSynchronized(QxgmAdapter *adapter);
// TRUE when value lies after 'last' up to and including 'newest', modulo 2^32.
BOOLEAN QxgmFenceInWindow(ULONG value, ULONG last, ULONG newest);
// Every DMA and preemption fence written to the ring has been reported.
BOOLEAN QxgmAllFencesReported(QxgmAdapter *adapter);
// The pair the last ring submission was of is reported.
BOOLEAN QxgmEngineIdle(QxgmAdapter *adapter);
// Busy-waits for QxgmEngineIdle; FALSE after the time limit.
BOOLEAN QxgmWaitEngineIdle(QxgmAdapter *adapter);
// Appends {busy, now} to the busy history.
VOID QxgmRecordBusy(QxgmAdapter *adapter, UCHAR busy);

// Writes one submission (or, with a null submission, one preemption request
// carrying fence) into the ring and announces it.
VOID QxgmBuildSubmission(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *submission, ULONG fence);
// Fills the engine-state blocks (other families) from the header table and
// puts the cursor on copy 0.
VOID QxgmBuildStateBlocks(QxgmAdapter *adapter);
VOID QxgmAdvanceStateBlock(QxgmAdapter *adapter);
VOID QxgmEmitPagingFlush(QxgmAdapter *adapter);
VOID QxgmResetSubmissionState(QxgmAdapter *adapter);
