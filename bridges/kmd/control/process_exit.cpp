// What the private control channel releases when a process ends: the pages
// it had pinned and the handles it held, the shared-page slots it took, and
// the video-playback session it owned. Device records (regions, context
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
    QxgmVideoPlaybackState &playback = QxgmControl(adapter)->VideoPlayback;
    if (playback.ProcessId == processId)
        playback.ProcessId = nullptr;
}
