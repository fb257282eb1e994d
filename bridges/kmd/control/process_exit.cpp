// What the private control channel releases when a process ends: the pages
// it had pinned and the handles it held, the shared-page slots it took, its
// entry in the registered-process table, the notification events it
// registered, and the video-playback session it
// owned (ended whole, so the overlay engine and the video clocks it held
// come back and the next player can register). Device records (regions, context
// slots, events) go with the process's devices, which the graphics kernel
// destroys.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/handle_table.h"

VOID QxgmReleaseProcessControl(QxgmAdapter *adapter, HANDLE processId)
{
    if (!adapter || !processId)
        return;
    QxgmReleaseProcessHandles(adapter, processId);
    QxgmReleaseProcessSlots(adapter, processId);
    QxgmUnregisterProcessId(adapter, processId);
    QxgmReleaseProcessNotifyEvents(adapter, processId);
    QxgmControlState *control = QxgmControl(adapter);
    KeWaitForSingleObject(&control->SessionLock, Executive, KernelMode, FALSE, nullptr);
    if (control->VideoPlayback.ProcessId == processId)
        QxgmEndVideoPlayback(adapter);
    KeReleaseMutex(&control->SessionLock, FALSE);
}
