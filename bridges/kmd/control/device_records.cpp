// Class 1 codes answered from the calling device's records: the addresses
// of what the core mapped into the device's process when it created the
// device (each linked GPU's shared page, the statistics record and the
// 64-byte shared buffer), the device's 32-byte block, and the two 2 MB
// video regions of local memory (codes 18 and 19), of which a device holds
// at most one until it is destroyed; a device that takes a region finds it
// zeroed.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

namespace
{

constexpr ULONG DEVICE_BLOCK_SIZE = sizeof(QxgmDevice::Block);

ULONG LinkCount(const QxgmAdapter *adapter)
{
    const ULONG links = adapter->LinksInChain ? adapter->LinksInChain : 1;
    return links < QXGM_MAX_LINKS ? links : QXGM_MAX_LINKS;
}

// Offset of a video region in local memory; 0 when the memory layout has
// none (the adapter never came up).
ULONG RegionOffset(const QxgmAdapter *adapter, ULONG region)
{
    const QxgmMemoryLayout &layout = adapter->Hw.Layout;
    return region == 0 ? layout.WorkArea1 : layout.WorkArea2;
}

// The region the device holds, else the free one (region 1 when region 0
// is taken); false when the device holds none and both are taken.
bool ChooseRegion(const QxgmAdapter *adapter, const QxgmDevice *device, ULONG *region)
{
    const QxgmRecordState &state = adapter->Control.Records;
    if (device->HasMappedSurface) {
        *region = device->MappedSurfaceSlot;
        return true;
    }
    if (state.Regions[0].Busy && state.Regions[1].Busy)
        return false;
    *region = state.Regions[0].Busy ? 1 : 0;
    return true;
}

} // namespace

NTSTATUS QxgmVideoRegionRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record)
{
    ULONG region;
    if (!ChooseRegion(adapter, device, &region)) {
        for (ULONG &result : record->Result)
            result = 0;
        return STATUS_SUCCESS;
    }
    const ULONG offset = RegionOffset(adapter, region);
    if (offset == 0)
        return STATUS_UNSUCCESSFUL;
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = static_cast<LONGLONG>(adapter->Hw.FrameBufferPhysical + offset);
    // A device that takes a region sees none of what its last holder left.
    if (!device->HasMappedSurface) {
        PVOID kernel = QxgmMapRange(adapter, physical, QXGM_VIDEO_REGION_SIZE, QXGM_MAP_WRITE_COMBINED);
        if (!kernel)
            return STATUS_UNSUCCESSFUL;
        memset(kernel, 0, QXGM_VIDEO_REGION_SIZE);
        QxgmUnmapMemory(adapter, kernel);
    }
    QxgmVideoRegion &held = QxgmControl(adapter)->Records.Regions[region];
    if (record->Code == 18) {
        // One mapping per holder: asking again answers the one it has. A
        // mapping that fails is reported and claims nothing.
        if (!held.UserAddress) {
            PVOID user = nullptr;
            const NTSTATUS status = QxgmMapMemory(adapter, physical, QXGM_VIDEO_REGION_SIZE,
                                                  QXGM_MAP_TO_USER | QXGM_MAP_WRITE_COMBINED, &user);
            if (!NT_SUCCESS(status) || !user)
                return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
            held.UserAddress = user;
        }
        record->Result[0] = QxgmAddressWord(held.UserAddress);
        record->Result[2] = QXGM_VIDEO_REGION_SIZE;
    } else {
        record->Result[0] = offset;
        record->Result[1] = 0;
    }
    device->HasMappedSurface = 1;
    device->MappedSurfaceSlot = region;
    held.Busy = 1;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmDeviceSharedRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record)
{
    switch (record->Code) {
    case 0:
        if (QxgmSharedSlotsAreCells(adapter->Hw)) {
            record->Result[0] = device->Gen1SharedPageWord;
            return STATUS_SUCCESS;
        }
        if (record->Argument >= LinkCount(adapter))
            return STATUS_INVALID_PARAMETER;
        record->Result[0] = QxgmAddressWord(device->FencePageUser[record->Argument]);
        return STATUS_SUCCESS;
    case 13:
        record->Result[0] = QxgmAddressWord(device->CounterPageUser);
        return STATUS_SUCCESS;
    case 20:
        record->Result[0] = QxgmAddressWord(device->SharedPageUser);
        return STATUS_SUCCESS;
    case 21:
        return QxgmCopyFromUser(device->Block, record->Argument, DEVICE_BLOCK_SIZE);
    }
    return STATUS_INVALID_PARAMETER;
}

VOID QxgmUnmapMappedSurface(QxgmAdapter *adapter, ULONG slot)
{
    if (slot >= QXGM_VIDEO_REGIONS)
        return;
    QxgmVideoRegion &region = QxgmControl(adapter)->Records.Regions[slot];
    if (region.UserAddress)
        QxgmUnmapMemory(adapter, region.UserAddress);
    region = QxgmVideoRegion{};
}
