// DxgkDdiPreemptCommand, DxgkDdiResetFromTimeout, DxgkDdiRestartFromTimeout
// and DxgkDdiCollectDbgInfo.
#include "command/recovery.h"

#include "command/dump.h"
#include "command/engine.h"
#include "command/submission.h"
#include "core/adapter.h"
#include "interrupt/interrupt.h"

NTSTATUS APIENTRY DxgkDdiPreemptCommand(const HANDLE hAdapter, const DXGKARG_PREEMPTCOMMAND *pPreemptCommand)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pPreemptCommand)
        return STATUS_INVALID_PARAMETER;
    if (pPreemptCommand->EngineOrdinal != 0)
        adapter = QxgmFindLinkedAdapter(adapter, pPreemptCommand->EngineOrdinal);
    QxgmSubmissionState &sub = adapter->Submission;
    if (sub.SubmissionHookBefore)
        sub.SubmissionHookBefore(adapter);
    sub.PreemptFenceArgument = pPreemptCommand->PreemptionFenceId;
    // A fence-only sequence in the preemption slot.
    QxgmBuildSubmission(adapter, nullptr, pPreemptCommand->PreemptionFenceId);
    if (sub.SubmissionHookAfter)
        sub.SubmissionHookAfter(adapter);
    // The vertical blank is the tick on which the fence check notices the
    // preemption fence; an idle engine would have it off.
    if (!adapter->Interrupt.VsyncOn)
        QxgmSetVsyncInterrupt(adapter, TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiResetFromTimeout(const HANDLE hAdapter)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter)
        return STATUS_INVALID_PARAMETER;
    // An engine that finishes within the idle wait is left as it is.
    if (QxgmWaitEngineIdle(adapter))
        return STATUS_SUCCESS;
    QxgmQuiesceInterrupts(adapter);
    QxgmResetEngine(adapter);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiRestartFromTimeout(const HANDLE hAdapter)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter)
        return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = QxgmInitEngine(adapter);
    // The next submission waits for idle, re-arms the interrupts and
    // restarts the ring with fresh header table and state blocks.
    adapter->Submission.EngineReinitPending = 1;
    return status;
}

NTSTATUS APIENTRY DxgkDdiCollectDbgInfo(const HANDLE hAdapter, const DXGKARG_COLLECTDBGINFO *pCollectDbgInfo)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pCollectDbgInfo)
        return STATUS_INVALID_PARAMETER;
    if (pCollectDbgInfo->pBuffer && pCollectDbgInfo->BufferSize)
        QxgmWriteTimeoutDump(adapter, static_cast<PCHAR>(pCollectDbgInfo->pBuffer),
                             static_cast<ULONG>(pCollectDbgInfo->BufferSize));
    return STATUS_SUCCESS;
}
