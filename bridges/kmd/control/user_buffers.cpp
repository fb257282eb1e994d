// Capture of caller buffers: probe, copy into pool, copy back what changed.
#include "control/user_buffers.h"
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

NTSTATUS QxgmCaptureUserBuffer(QxgmCapturedBuffer *buffer, ULONG userAddress, ULONG size, bool forWrite)
{
    buffer->UserAddress = userAddress;
    buffer->Size = size;
    buffer->Kernel = nullptr;
    buffer->Original = nullptr;
    if (size == 0)
        return STATUS_SUCCESS;
    NTSTATUS status = ProbeCaller(userAddress, size, forWrite);
    if (!NT_SUCCESS(status))
        return status;
    // Two copies in one block: the handler's and the one that tells what it
    // changed. Short buffers are padded so that a first dword always reads.
    ULONG padded = size < 4 ? 4 : size;
    auto block = static_cast<PUCHAR>(QxgmAllocatePool(0, 2 * padded, QXGM_POOL_TAG));
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    memset(block, 0, 2 * padded);
    memcpy(block, QxgmWordAddress(userAddress), size);
    memcpy(block + padded, block, size);
    buffer->Kernel = block;
    buffer->Original = block + padded;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmReturnUserBuffer(const QxgmCapturedBuffer *buffer)
{
    if (!buffer->Kernel || memcmp(buffer->Kernel, buffer->Original, buffer->Size) == 0)
        return STATUS_SUCCESS;
    return QxgmCopyToUser(buffer->UserAddress, buffer->Kernel, buffer->Size);
}

VOID QxgmReleaseUserBuffer(QxgmCapturedBuffer *buffer)
{
    if (buffer->Kernel)
        QxgmFreePool(buffer->Kernel);
    buffer->Kernel = nullptr;
    buffer->Original = nullptr;
}
