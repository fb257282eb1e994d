// Copies from and to caller buffers named by address, each range probed
// first.
#include "services/services.h"

#include <cstring>

namespace {

// The platform's probes raise an access violation; here they answer it as a
// status (the equivalent of the guarded block around probe and copy).
NTSTATUS ProbeCaller(ULONG address, ULONG size, bool forWrite)
{
    if (size == 0)
        return STATUS_SUCCESS;
    if (address == 0 || size > QXGM_MAX_CAPTURE_SIZE)
        return STATUS_INVALID_PARAMETER;
    if (forWrite)
        ProbeForWrite(QxgmWordAddress(address), size, 1);
    else
        ProbeForRead(QxgmWordAddress(address), size, 1);
    return SimTakeException() == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

} // namespace

NTSTATUS QxgmProbeUserBuffer(ULONG userAddress, ULONG size, bool forWrite)
{
    return ProbeCaller(userAddress, size, forWrite);
}

NTSTATUS QxgmCopyFromUser(PVOID destination, ULONG userAddress, ULONG size)
{
    NTSTATUS status = ProbeCaller(userAddress, size, false);
    if (NT_SUCCESS(status) && size)
        memcpy(destination, QxgmWordAddress(userAddress), size);
    return status;
}

NTSTATUS QxgmCopyToUser(ULONG userAddress, const VOID *source, ULONG size)
{
    NTSTATUS status = ProbeCaller(userAddress, size, true);
    if (NT_SUCCESS(status) && size)
        memcpy(QxgmWordAddress(userAddress), source, size);
    return status;
}
