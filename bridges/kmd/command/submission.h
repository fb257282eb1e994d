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

struct QxgmAdapter;

constexpr ULONG QXGM_HISTORY_RING_SIZE = 4096;
constexpr ULONG QXGM_HISTORY_RINGS = 2;
constexpr ULONG QXGM_FENCE_PROGRESS_MARKERS = 6;
constexpr ULONG QXGM_SYNC_TOKEN_SLOTS = 3;

struct QxgmSubmissionState {
    ULONG SubmissionSwitch;    // off from AddDevice
    ULONG EngineReinitPending; // the next submission re-initialises the engine first

    // The fence page the GPU writes completions into (engine start-up sets
    // both addresses: system memory through the aperture, or local memory
    // where QxgmFencePageInLocalMemory says so).
    volatile ULONG *FencePage;
    ULONG FencePageGpu;
    ULONG SubmittedFence;
    ULONG ReportedFence;
    ULONG RequestedPreemptFence;
    ULONG ReportedPreemptFence;
    ULONG PreemptFenceArgument; // the last PreemptionFenceId the graphics kernel asked for
    ULONG LastSubmittedFenceCopy;
    ULONG FenceProgress[QXGM_FENCE_PROGRESS_MARKERS];
    UCHAR LastWasDmaBuffer;
    UCHAR BusyEntryOpen;      // the busy history (history ring 0) has an open busy entry
    ULONG PagingFlushPending; // set by every GART map; the next submission flushes and clears it
    VOID (*SubmissionHookBefore)(QxgmAdapter *adapter);
    VOID (*SubmissionHookAfter)(QxgmAdapter *adapter);

    // Engine-state blocks (port-controlled rings): the cursor over the eight
    // rotating copies of the state-block page (QxgmEngineMemory::StateBlockPage).
    ULONG StateBlockIndex;
    PULONG StateBlockRestoreCpu, StateBlockSaveCpu;
    ULONG StateBlockRestoreGpu, StateBlockSaveGpu;
    BOOLEAN StateBlockUsed;
    BOOLEAN IndirectStateBlocks;
    // The block that writes every address register's empty value, called
    // after the state restore of every submission (0 dwords: none built).
    ULONG AddressClearGpu, AddressClearDwords;
    ULONG SampleCountWord; // register ring: low 3 bits non-zero = multisampled state
    ULONG SyncTokenCounters[QXGM_SYNC_TOKEN_SLOTS][2];
    // The last state owner a submission used.
    PVOID LastStateContext;
    ULONG LastStateKey, LastStateHandle, LastStateAddress;

    // The two history rings; ring 0 is the busy history.
    UCHAR HistoryRing[QXGM_HISTORY_RINGS][QXGM_HISTORY_RING_SIZE];
    ULONG HistoryIndex[QXGM_HISTORY_RINGS];
    LONGLONG HistoryLastEvent[QXGM_HISTORY_RINGS];
};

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

// The busy history (history ring 0): 256 records, the index advanced
// (modulo 256) before each write.
struct QxgmBusyRecord {
    LONGLONG Time; // system time
    UCHAR Busy;    // 1 busy, 0 idle
    UCHAR Reserved[7];
};
static_assert(sizeof(QxgmBusyRecord) == 16, "busy history record");
constexpr ULONG QXGM_BUSY_RECORDS = 256;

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
