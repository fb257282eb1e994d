// Capture of caller buffers: probe, copy into pool, copy back what changed.
#include "control/user_buffers.h"
#include "services/services.h"

#include <cstring>

NTSTATUS QxgmCaptureUserBuffer(QxgmCapturedBuffer *buffer, ULONG userAddress, ULONG size, bool forWrite)
{
    buffer->UserAddress = userAddress;
    buffer->Size = size;
    buffer->Kernel = nullptr;
    buffer->Original = nullptr;
    if (size == 0)
        return STATUS_SUCCESS;
    NTSTATUS status = QxgmProbeUserBuffer(userAddress, size, forWrite);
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
