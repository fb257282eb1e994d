// Stand-in bodies of the private control interface's routines until it is built.
#include "control/control.h"
#include "core/adapter.h"
#include "memory/gart.h"
#include "services/services.h"

VOID QxgmApplyColourDefaults(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmApplyColourDefaults\n");
}
VOID NTAPI QxgmProcessNotifyRoutine(HANDLE, HANDLE processId, BOOLEAN create)
{
    for (QxgmAdapter *adapter = QxgmFirstStartedAdapter; adapter && !create; adapter = adapter->ChainNext)
        QxgmReleaseProcessMappings(adapter, processId);
}
VOID QxgmFreeAppProfileTables() {}
VOID NTAPI QxgmEventNotificationDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID QxgmEndVideoPlayback(QxgmAdapter *adapter)
{
    adapter->Control.VideoPlayback = QxgmVideoPlaybackState{};
}
VOID QxgmUnregisterDeviceNotification(QxgmDevice *, PVOID, ULONG) {}
VOID QxgmUnmapMappedSurface(QxgmAdapter *, ULONG) {}
