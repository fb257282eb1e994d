// Stand-in bodies of the device, engine and video-playback routines until
// they are built: neutral answers, with a log line where the order of the
// adapter's start and stop should stay visible.
#include "command/devices.h"
#include "core/adapter.h"
#include "services/services.h"


NTSTATUS QxgmAcquireVideoEngine(QxgmAdapter *, ULONG)
{
    return STATUS_SUCCESS;
}
NTSTATUS QxgmReleaseVideoEngine(QxgmAdapter *, ULONG)
{
    return STATUS_SUCCESS;
}
NTSTATUS QxgmAllowDeviceSharing(QxgmDevice *)
{
    return STATUS_SUCCESS;
}
NTSTATUS QxgmShareDeviceAllocations(QxgmDevice *)
{
    return STATUS_SUCCESS;
}
NTSTATUS QxgmIsAllocationShared(QxgmDevice *, HANDLE, PULONG answer)
{
    if (answer)
        *answer = 0;
    return STATUS_SUCCESS;
}
NTSTATUS QxgmCheckDirectVideoSurface(QxgmDevice *, HANDLE, PULONG answer)
{
    if (answer)
        *answer = 0;
    return STATUS_SUCCESS;
}
