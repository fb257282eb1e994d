// The user-mode side's escape and adapter query as the graphics kernel
// serves them: the caller's private data is probed and copied into kernel
// memory, the miniport sees only that copy, and the copy goes back after.
#include <cstring>

#include <ntddk.h>
#include <dispmprt.h>
#include "sim/dxgk_sim.h"

namespace {

// The largest private data one call may carry.
constexpr UINT kMaxPrivateData = 64 * 1024;
// Allocation and free must name the same tag, so the copies in Escape and QueryAdapterInfo both
// take it from here.
constexpr ULONG kTag = 0x6B677844; // "Dxgk"

// ProbeForRead returns nothing; a bad range raises an exception, which the simulator keeps until
// SimTakeException collects it. The take must follow the probe directly, or the status could
// belong to another call.
bool Readable(const void *data, UINT size)
{
    ProbeForRead(data, size, 1);
    return SimTakeException() == STATUS_SUCCESS;
}

bool Writable(void *data, UINT size)
{
    ProbeForWrite(data, size, 1);
    return SimTakeException() == STATUS_SUCCESS;
}

} // namespace

namespace simdxgk {

bool CallerReadable(const void *data, UINT size)
{
    return Readable(data, size);
}

// Checks run from cheap to costly: adapter, miniport slot, then the caller's range. With
// kMaxPrivateData at 65536, a size of 65536 passes and 65537 is refused before any memory is
// taken.
NTSTATUS Escape(int index, HANDLE device, UINT flags, void *data, UINT size, HANDLE context)
{
    if (index < 0 || size_t(index) >= AdapterCount() || !Started(index))
        return STATUS_INVALID_PARAMETER;
    auto escape = reinterpret_cast<PDXGKDDI_ESCAPE>(Table().DxgkDdiEscape);
    if (!escape)
        return STATUS_NOT_SUPPORTED;
    if (!data || size == 0 || size > kMaxPrivateData || !Readable(data, size))
        return STATUS_INVALID_PARAMETER;
    void *copy = ExAllocatePoolWithTag(NonPagedPool, size, kTag);
    if (!copy)
        return STATUS_NO_MEMORY;
    std::memcpy(copy, data, size);
    DXGKARG_ESCAPE args = {};
    args.hDevice = device;
    args.Flags.Value = flags;
    args.pPrivateDriverData = copy;
    args.PrivateDriverDataSize = size;
    args.hContext = context;
    NTSTATUS status = escape(MiniportContext(index), &args);
    // The range is probed again because the first probe covered reading alone. The copy goes back
    // even when the miniport failed, and an unwritable range turns a success into
    // STATUS_INVALID_PARAMETER but leaves a failure as the miniport gave it.
    if (Writable(data, size))
        std::memcpy(data, copy, size);
    else if (NT_SUCCESS(status))
        status = STATUS_INVALID_PARAMETER;
    ExFreePoolWithTag(copy, kTag);
    return status;
}

NTSTATUS QueryAdapterInfo(int index, ULONG type, void *data, UINT size)
{
    if (index < 0 || size_t(index) >= AdapterCount() || !Started(index))
        return STATUS_INVALID_PARAMETER;
    auto query = reinterpret_cast<PDXGKDDI_QUERYADAPTERINFO>(Table().DxgkDdiQueryAdapterInfo);
    if (!query)
        return STATUS_NOT_SUPPORTED;
    if (!data || size == 0 || size > kMaxPrivateData || !Readable(data, size))
        return STATUS_INVALID_PARAMETER;
    void *copy = ExAllocatePoolWithTag(NonPagedPool, size, kTag);
    if (!copy)
        return STATUS_NO_MEMORY;
    std::memcpy(copy, data, size);
    DXGKARG_QUERYADAPTERINFO args = {};
    args.Type = static_cast<DXGK_QUERYADAPTERINFOTYPE>(type);
    // Input and output are the same copy, so the answer overwrites the question in place. Bytes
    // the miniport leaves alone go back as the caller sent them.
    args.pInputData = copy;
    args.InputDataSize = size;
    args.pOutputData = copy;
    args.OutputDataSize = size;
    NTSTATUS status = query(MiniportContext(index), &args);
    if (Writable(data, size))
        std::memcpy(data, copy, size);
    ExFreePoolWithTag(copy, kTag);
    return status;
}

} // namespace simdxgk
