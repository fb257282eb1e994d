// The private adapter record read by the user-mode drivers.
#include <string.h>
#include "adapter_info/adapter_info.h"

NTSTATUS QxgmFillUmdAdapterInfo(const QxgmHardware *hw, ULONG osVersion, ULONG linksInChain,
                                ULONG sharedWord10, void *buffer, ULONG size)
{
    if (!buffer || size < sizeof(QxgmUmdAdapterInfo))
        return STATUS_INVALID_PARAMETER;
    auto *out = static_cast<UCHAR *>(buffer);
    // Bytes 124-171 stay as the caller left them, and so does 172 unless
    // the buffer is exactly the record.
    memcpy(out, &hw->Identity, sizeof hw->Identity);
    ULONG memory = hw->VideoMemorySize;
    memcpy(out + offsetof(QxgmUmdAdapterInfo, VideoMemorySize), &memory, 4);
    // The OpenGL driver's driver-wide switches (2 = on): the extension string
    // whole, glGetError reporting the errors, GL_CLAMP as the edge clamp.
    const ULONG switches[3] = {0, 2, 0};
    memcpy(out + offsetof(QxgmUmdAdapterInfo, OpenGLSwitches), switches, sizeof switches);
    if (size == sizeof(QxgmUmdAdapterInfo)) {
        ULONG linked = 1;
        if (linksInChain > 1) {
            linked = linksInChain;
            if (sharedWord10)
                linked += QXGM_LINKED_ADAPTERS_SHARED_FLAG;
        }
        memcpy(out + offsetof(QxgmUmdAdapterInfo, LinkedAdapters), &linked, 4);
    }
    memcpy(out + offsetof(QxgmUmdAdapterInfo, OsVersion), &osVersion, 4);
    return STATUS_SUCCESS;
}

ULONGLONG QxgmApertureSegmentBytes(const QxgmHardware *hw, ULONG reservedPages)
{
    LONGLONG pages = (LONGLONG)hw->Layout.ApertureMb * 256 - reservedPages;
    return pages > 0 ? (ULONGLONG)pages * 4096 : 0;
}

ULONGLONG QxgmSegmentBytes(const QxgmHardware *hw, ULONG segmentId)
{
    if (segmentId == 0)
        return 0;
    if (segmentId == hw->LocalSegmentId)
        return hw->Layout.LocalSegmentEnd & ~0xFFFu;
    if (segmentId == hw->ApertureSegmentId)
        return QxgmApertureSegmentBytes(hw, hw->Layout.ApertureReservedPages);
    if (segmentId == hw->InvisibleSegmentId)
        return hw->Layout.InvisibleRemainder & ~0xFFFu;
    return 0;
}

ULONG QxgmMaxAllocationListSlotId()
{
    // 149 slot groups; all are one slot wide except these.
    struct Wide {
        UCHAR First, Last, Width;
    };
    static const Wide wide[] = {{14, 15, 32},  {19, 19, 8},  {20, 20, 128}, {21, 23, 16}, {25, 25, 8},
                                {26, 26, 128}, {27, 29, 16}, {30, 31, 4},   {34, 34, 8},  {35, 35, 128},
                                {36, 38, 16},  {39, 40, 8},  {48, 50, 48},  {51, 51, 36}, {67, 70, 4}};
    ULONG total = 149;
    for (const Wide &w : wide)
        total += (ULONG)(w.Last - w.First + 1) * (w.Width - 1u);
    return total;
}
