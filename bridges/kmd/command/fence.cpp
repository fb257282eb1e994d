// Fence read-back: the check that reports completions to the graphics
// kernel, the engine-idle wait, DxgkDdiQueryCurrentFence and the busy
// history. The check reads completions only from the fence page the driver
// allocated; the reported fences advance only here.
#include <cstring>

#include "command/submission.h"
#include "core/adapter.h"
#include "interrupt/interrupt.h"

namespace
{

constexpr LONGLONG kIdleLimit = 15000000;               // 1.5 s in 100 ns
constexpr LONGLONG kIdleLimitSimulatorPort = 500000000; // 50 s
constexpr int kQueryRetries = 5;
constexpr ULONG kIdlePollStallUs = 100;       // between two fence checks of the idle wait
constexpr ULONG kFenceRegisterClockMhz = 420; // above it the fence register is read

ULONG PreemptDword(const QxgmAdapter *adapter)
{
    return QxgmRingThroughRegisters(adapter->Hw) ? QXGM_FENCE_PREEMPT_REGISTER_RING
                                                 : QXGM_FENCE_PREEMPT_PORT_RING;
}

VOID Notify(QxgmAdapter *lead, const DXGKARGCB_NOTIFY_INTERRUPT_DATA &data)
{
    DXGKRNL_INTERFACE *kernel = lead->KernelInterface;
    if (kernel && kernel->DxgkCbNotifyInterrupt)
        kernel->DxgkCbNotifyInterrupt(kernel->DeviceHandle, &data);
}

BOOLEAN NTAPI CheckFencesRoutine(PVOID context)
{
    return QxgmCheckFences(static_cast<QxgmAdapter *>(context));
}

// The blanks were on only as the fence tick: off once all work is reported.
VOID ReleaseIdleVsync(QxgmAdapter *adapter)
{
    const QxgmInterruptState &irq = adapter->Interrupt;
    if (!irq.OsVsyncWanted && !irq.VideoVsyncWanted && irq.VsyncOn)
        QxgmSetVsyncInterruptSynchronized(adapter, FALSE);
}

// The last completed DMA fence: the fence page's, or at a high engine clock
// with the fence-register option on, the fence register the engine wrote
// when it raised the interrupt being handled.
ULONG CompletedFence(QxgmAdapter *adapter)
{
    if ((adapter->Interrupt.CurrentSecondaryStatus & QXGM_IRQ2_FENCE_REGISTER) &&
        adapter->Power.CurrentEngineClock > kFenceRegisterClockMhz &&
        QxgmClockSharedOption(adapter, QXGM_CLOCK_SHARED_FENCE_REGISTER) == 1)
        return QxgmReadRegisterAt(adapter, QXGM_REG_FENCE);
    return adapter->Submission.FencePage[QXGM_FENCE_DMA];
}

PUCHAR Stats(QxgmAdapter *adapter)
{
    return static_cast<PUCHAR>(adapter->SubmissionShared);
}

} // namespace

VOID QxgmStatsAdd64(QxgmAdapter *adapter, ULONG offset, ULONG amount)
{
    if (PUCHAR stats = Stats(adapter)) {
        ULONGLONG value;
        std::memcpy(&value, stats + offset, sizeof(value));
        value += amount;
        std::memcpy(stats + offset, &value, sizeof(value));
    }
}

VOID QxgmStatsAdd32(QxgmAdapter *adapter, ULONG offset, ULONG amount)
{
    if (PUCHAR stats = Stats(adapter)) {
        ULONG value;
        std::memcpy(&value, stats + offset, sizeof(value));
        value += amount;
        std::memcpy(stats + offset, &value, sizeof(value));
    }
}

ULONGLONG QxgmStatsRead64(QxgmAdapter *adapter, ULONG offset)
{
    ULONGLONG value = 0;
    if (PUCHAR stats = Stats(adapter))
        std::memcpy(&value, stats + offset, sizeof(value));
    return value;
}

BOOLEAN QxgmFenceInWindow(ULONG value, ULONG last, ULONG newest)
{
    if (value == last)
        return FALSE;
    if (newest >= last)
        return value > last && value <= newest;
    return value > last || value <= newest; // the window wraps past 0xFFFFFFFF
}

BOOLEAN QxgmAllFencesReported(QxgmAdapter *adapter)
{
    const QxgmSubmissionState &sub = adapter->Submission;
    return sub.ReportedFence == sub.SubmittedFence && sub.ReportedPreemptFence == sub.RequestedPreemptFence;
}

BOOLEAN QxgmEngineIdle(QxgmAdapter *adapter)
{
    const QxgmSubmissionState &sub = adapter->Submission;
    return sub.LastWasDmaBuffer ? sub.ReportedFence == sub.SubmittedFence
                                : sub.ReportedPreemptFence == sub.RequestedPreemptFence;
}

VOID QxgmRecordBusy(QxgmAdapter *adapter, UCHAR busy)
{
    QxgmSubmissionState &sub = adapter->Submission;
    const LONGLONG now = QxgmSystemTime();
    sub.HistoryIndex[0] = (sub.HistoryIndex[0] + 1) % QXGM_BUSY_RECORDS;
    QxgmBusyRecord record = {};
    record.Time = now;
    record.Busy = busy;
    std::memcpy(sub.HistoryRing[0] + sub.HistoryIndex[0] * sizeof(record), &record, sizeof(record));
    sub.HistoryLastEvent[0] = now;
    sub.BusyEntryOpen = busy;
}

BOOLEAN QxgmCheckFences(QxgmAdapter *adapter)
{
    QxgmSubmissionState &sub = adapter->Submission;
    if (!sub.FencePage) {
        ReleaseIdleVsync(adapter);
        return FALSE;
    }
    QxgmAdapter *lead = adapter->LinkIndex == 0 ? adapter : QxgmFindLinkedAdapter(adapter, 0);
    BOOLEAN reported = FALSE;

    const ULONG completed = CompletedFence(adapter);
    if (QxgmFenceInWindow(completed, sub.ReportedFence, sub.SubmittedFence)) {
        sub.ReportedFence = completed;
        DXGKARGCB_NOTIFY_INTERRUPT_DATA data = {};
        data.InterruptType = DXGK_INTERRUPT_DMA_COMPLETED;
        data.DmaCompleted.SubmissionFenceId = completed;
        data.DmaCompleted.NodeOrdinal = 0;
        data.DmaCompleted.EngineOrdinal = adapter->LinkIndex;
        Notify(lead, data);
        // Wakes the user-mode drivers' registered events.
        if (adapter->EventNotificationDpc)
            QxgmInsertQueueDpc(adapter->EventNotificationDpc, nullptr, nullptr);
        reported = TRUE;
    }

    const ULONG preempted = sub.FencePage[PreemptDword(adapter)];
    if (sub.ReportedFence == sub.SubmittedFence &&
        QxgmFenceInWindow(preempted, sub.ReportedPreemptFence, sub.RequestedPreemptFence)) {
        sub.ReportedPreemptFence = preempted;
        DXGKARGCB_NOTIFY_INTERRUPT_DATA data = {};
        data.InterruptType = DXGK_INTERRUPT_DMA_PREEMPTED;
        data.DmaPreempted.PreemptionFenceId = preempted;
        data.DmaPreempted.LastCompletedFenceId = completed;
        data.DmaPreempted.NodeOrdinal = 0;
        data.DmaPreempted.EngineOrdinal = adapter->LinkIndex;
        Notify(lead, data);
        reported = TRUE;
    }

    if (reported)
        QxgmQueueDpc(adapter);
    if (completed == sub.SubmittedFence && sub.BusyEntryOpen)
        QxgmRecordBusy(adapter, 0);
    ReleaseIdleVsync(adapter);
    return reported;
}

BOOLEAN QxgmCheckFencesSynchronized(QxgmAdapter *adapter)
{
    DXGKRNL_INTERFACE *kernel = adapter->KernelInterface;
    if (!kernel || !kernel->DxgkCbSynchronizeExecution)
        return FALSE;
    BOOLEAN result = FALSE;
    if (!NT_SUCCESS(kernel->DxgkCbSynchronizeExecution(kernel->DeviceHandle, CheckFencesRoutine, adapter, 0,
                                                       &result)))
        return FALSE;
    return result;
}

BOOLEAN QxgmWaitEngineIdle(QxgmAdapter *adapter)
{
    if (QxgmEngineIdle(adapter))
        return TRUE;
    LONGLONG limit = kIdleLimit;
    if (adapter->Hw.SimulatorMode && !QxgmRingThroughRegisters(adapter->Hw))
        limit = kIdleLimitSimulatorPort;
    const LONGLONG start = QxgmSystemTime();
    // The reported fences move only in the fence check. The vertical-blank
    // tick runs it while interrupts are on; the wait runs it too, so that it
    // also ends when they are off (the adapter's stop disables them first).
    for (;;) {
        QxgmCheckFencesSynchronized(adapter);
        if (QxgmEngineIdle(adapter))
            return TRUE;
        if (QxgmSystemTime() - start > limit)
            return FALSE;
        // Still a busy wait: the stall only spaces the checks out.
        QxgmStallMicroseconds(kIdlePollStallUs);
    }
}

NTSTATUS APIENTRY DxgkDdiQueryCurrentFence(const HANDLE hAdapter, DXGKARG_QUERYCURRENTFENCE *pCurrentFence)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pCurrentFence)
        return STATUS_INVALID_PARAMETER;
    if (pCurrentFence->NodeOrdinal != 0)
        adapter = QxgmFindLinkedAdapter(adapter, pCurrentFence->NodeOrdinal);
    if (adapter->KernelInterface) {
        QxgmCheckFencesSynchronized(adapter);
        for (int retry = 0; retry < kQueryRetries && !QxgmWaitEngineIdle(adapter); retry++)
            QxgmCheckFencesSynchronized(adapter);
    }
    KeFlushQueuedDpcs();
    pCurrentFence->CurrentFence = adapter->Submission.ReportedFence;
    return STATUS_SUCCESS;
}
