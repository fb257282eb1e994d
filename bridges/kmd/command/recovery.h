#pragma once
// Preemption and timeout recovery. The engine has no preemption inside a
// DMA buffer: a preemption request is a fence of its own that lands once the
// GPU has finished everything queued before it. Recovery is the engine's
// reset pulse followed by a full engine initialisation; the next submission
// completes it. CollectDbgInfo writes the timeout dump (dump.h).
#include <ntddk.h>
#include <dispmprt.h>

NTSTATUS APIENTRY DxgkDdiPreemptCommand(const HANDLE hAdapter, const DXGKARG_PREEMPTCOMMAND *pPreemptCommand);
NTSTATUS APIENTRY DxgkDdiResetFromTimeout(const HANDLE hAdapter);
NTSTATUS APIENTRY DxgkDdiRestartFromTimeout(const HANDLE hAdapter);
NTSTATUS APIENTRY DxgkDdiCollectDbgInfo(const HANDLE hAdapter, const DXGKARG_COLLECTDBGINFO *pCollectDbgInfo);
