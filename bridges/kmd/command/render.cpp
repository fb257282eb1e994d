// DxgkDdiRender: checks a user-mode command buffer and copies it into the
// DMA buffer, carries its patch list over, applies the patches of
// allocations that are already placed, and fills the DMA buffer's private
// record for the submission.
//
// The command buffer and the contents of its patch list come from user
// mode: the command is read only under the probe, and every index and
// offset is checked before it is used.
#include <cstring>

#include "command/buffer_check.h"
#include "command/device.h"
#include "command/render.h"
#include "control/control_state.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"

namespace
{

constexpr ULONG kPrivateRecordBytes = sizeof(QxgmDmaPrivateData);

// The multi-adapter marker under the software key, written once per
// adapter: 1 when the adapter renders as part of a chain of several.
VOID WriteMultiAdapterMarker(QxgmAdapter *adapter)
{
    if (adapter->Render.MultiAdapterMarkerWritten)
        return;
    ULONG value = adapter->LinksInChain > 1 && QxgmAdapterCount > 1 ? 1 : 0;
    WCHAR vendorKey[] = u"\\Registry\\Machine\\Software\\Qxorva";
    if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, vendorKey)) &&
        !NT_SUCCESS(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, vendorKey)))
        return;
    UNICODE_STRING name;
    QxgmInitUnicodeString(&name, u"\\Registry\\Machine\\Software\\Qxorva\\Twinvex");
    OBJECT_ATTRIBUTES attributes;
    QxgmInitKeyAttributes(&attributes, &name);
    HANDLE key = nullptr;
    if (!QxgmCreateKey(&key, &attributes))
        return;
    UNICODE_STRING valueName;
    QxgmInitUnicodeString(&valueName, u"Enabled");
    const NTSTATUS status = ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof(value));
    ZwClose(key);
    if (NT_SUCCESS(status))
        adapter->Render.MultiAdapterMarkerWritten = TRUE;
}

// Can 'length' bytes of the caller's command buffer be read?
bool CommandReadable(const VOID *from, ULONG length)
{
    ProbeForRead(from, length, 1);
    return SimTakeException() == STATUS_SUCCESS;
}

VOID VideoFlags(ULONG &f, ULONG kind)
{
    if (kind - 8 > 13 - 8)
        return; // the kinds of the buffers the video code follows
    switch (kind) {
    case 8:
        f = (f & ~0x04u) | 0x12;
        break;
    case 9:
        f = (f & ~0x14u) | 0x02;
        break;
    case 10:
        f = (f & ~0x02u) | 0x14;
        break;
    case 11:
        f = (f & ~0x12u) | 0x04;
        break;
    case 12:
        f = (f & ~0x02u) | 0x1C;
        break;
    case 13:
        f = (f & ~0x12u) | 0x0C;
        break;
    default:
        break;
    }
}

// One pass over the carried-over list: every location must name an
// allocation of the list, and one that is patched now must land inside the
// DMA buffer; on the way, the video kinds set the record's flags and the
// walk's view of the list's order is gathered.
NTSTATUS CheckLocations(const DXGKARG_RENDER &r, QxgmDmaPrivateData *record, QxgmPatchListOrder *order)
{
    if (r.PatchLocationListOutSize < r.PatchLocationListInSize)
        return STATUS_ILLEGAL_INSTRUCTION;
    const D3DDDI_PATCHLOCATIONLIST *locations = r.pPatchLocationListOut;
    const ULONG executedBytes = r.CommandLength / 4 * 4;
    ULONG flags = record->Flags;
    for (ULONG i = 0; i < r.PatchLocationListInSize && locations; i++) {
        const D3DDDI_PATCHLOCATIONLIST &location = locations[i];
        if (!r.pAllocationList || location.AllocationIndex >= r.AllocationListSize)
            return STATUS_ILLEGAL_INSTRUCTION;
        if (QxgmPatchKindIsKernelOnly(location.DriverId))
            return STATUS_ILLEGAL_INSTRUCTION; // the kernel's own kind
        if (r.pAllocationList[location.AllocationIndex].SegmentId != 0 &&
            location.AllocationOffset != kCilNeverPatched && !QxgmDwordFits(location.PatchOffset, r.DmaSize))
            return STATUS_ILLEGAL_INSTRUCTION;
        VideoFlags(flags, location.DriverId);
        QxgmNoteLocation(*order, location, executedBytes);
    }
    record->Flags = flags;
    return STATUS_SUCCESS;
}

// The stereo surfaces follow their allocations: once per allocation of the
// list, not per location.
VOID TrackStereoSurfaces(QxgmAdapter *adapter, const DXGKARG_RENDER &r)
{
    const QxgmStereoSurfaces &eyes = adapter->Stereo.Surfaces;
    if (!eyes.Surface[0] && !eyes.Surface[1])
        return;
    for (ULONG i = 0; i < r.AllocationListSize && r.pAllocationList; i++)
        if (r.pAllocationList[i].SegmentId != 0)
            QxgmTrackStereoSurface(adapter, &r.pAllocationList[i]);
}

// Checks the locations and the copied command, then applies the patches of
// the allocations already placed. On success the out-list cursor moves past
// the list.
NTSTATUS PatchTheCopy(QxgmAdapter *adapter, const QxgmDevice *device, DXGKARG_RENDER &r, PUCHAR dma,
                      QxgmDmaPrivateData *record)
{
    QxgmPatchListOrder order;
    NTSTATUS status = CheckLocations(r, record, &order);
    if (!NT_SUCCESS(status))
        return status;
    const D3DDDI_PATCHLOCATIONLIST *locations = r.pPatchLocationListOut;
    const ULONG count = locations ? r.PatchLocationListInSize : 0;
    // A video frame's buffer starts with its frame record, which is data.
    const BOOLEAN frameRecord = (record->Flags & QXGM_DMA_VIDEO_FRAME) &&
                                !(record->Flags & QXGM_DMA_VIDEO_RESET) &&
                                r.CommandLength >= QXGM_FRAME_RECORD_BYTE + QXGM_FRAME_RECORD_BYTES;
    QxgmCheckOutputs outputs;
    outputs.ProgramSites = r.pPatchLocationListOut;
    // The video region the device holds, in the memory of its own adapter.
    if (device && device->Adapter == adapter && device->HasMappedSurface &&
        device->MappedSurfaceSlot < QXGM_VIDEO_REGIONS) {
        const QxgmMemoryLayout &layout = adapter->Hw.Layout;
        const ULONG offset = device->MappedSurfaceSlot == 0 ? layout.WorkArea1 : layout.WorkArea2;
        if (offset) {
            outputs.HeldRegionGpu = QxgmLocalMemoryGpuBase(adapter->Hw) + offset;
            outputs.HeldRegionBytes = QXGM_VIDEO_REGION_SIZE;
        }
    }
    status = QxgmCheckCommandBuffer(adapter, dma, r.CommandLength, locations, count, r.pAllocationList, order,
                                    frameRecord, &outputs);
    if (!NT_SUCCESS(status))
        return status;
    record->Flags &= ~(QXGM_DMA_INDEX_SIZE_2 | QXGM_DMA_INDEX_SIZE_4 | QXGM_DMA_VIDEO_REACH);
    if (outputs.VideoStart)
        record->Flags |= QXGM_DMA_VIDEO_REACH;
    if (outputs.IndexSize)
        record->Flags |= outputs.IndexSize == 2 ? QXGM_DMA_INDEX_SIZE_2 : QXGM_DMA_INDEX_SIZE_4;
    if (frameRecord)
        record->Flags |= QXGM_DMA_FRAME_RECORD;
    TrackStereoSurfaces(adapter, r);
    for (ULONG i = 0; i < count; i++) {
        const D3DDDI_PATCHLOCATIONLIST &location = locations[i];
        const DXGK_ALLOCATIONLIST &allocation = r.pAllocationList[location.AllocationIndex];
        if (allocation.SegmentId != 0)
            QxgmWritePatch(dma, &location, &allocation, adapter);
    }
    r.pPatchLocationListOut += count;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS APIENTRY DxgkDdiRender(const HANDLE hContext, DXGKARG_RENDER *pRender)
{
    auto *context = static_cast<QxgmContext *>(hContext);
    if (!context || !context->Device || !pRender)
        return STATUS_INVALID_PARAMETER;
    QxgmAdapter *deviceAdapter = context->Device->Adapter;
    DXGKARG_RENDER &r = *pRender;

    // The whole command is probed once; only when that fails is the first
    // dword probed alone, so that a buffer whose tail cannot be read fails
    // where its copy would.
    const bool readable = CommandReadable(r.pCommand, r.CommandLength);
    ULONG key = 0;
    if (r.CommandLength >= QXGM_COMMAND_HEADER_BYTES) {
        if (!readable && !CommandReadable(r.pCommand, sizeof(key)))
            return STATUS_PRIVILEGED_INSTRUCTION;
        std::memcpy(&key, r.pCommand, sizeof(key));
    }

    WriteMultiAdapterMarker(deviceAdapter);

    QxgmAdapter *adapter = deviceAdapter;
    const ULONG linkIndex = context->EngineAffinity - 1;
    if (linkIndex != 0) {
        QxgmAdapter *linked = QxgmFindLinkedAdapter(deviceAdapter, linkIndex);
        if (linked->LinkIndex == linkIndex)
            adapter = linked;
    }

    if (!r.pDmaBufferPrivateData || r.DmaBufferPrivateDataSize < kPrivateRecordBytes)
        return STATUS_INVALID_PARAMETER;
    QxgmDmaPrivateData record;
    std::memcpy(&record, r.pDmaBufferPrivateData, sizeof(record));
    if (r.CommandLength >= QXGM_COMMAND_HEADER_BYTES) {
        record.StateAddress = 0;
        record.PatchCount = 0;
        record.OwnerContext = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context));
    }

    if (key != 0 && deviceAdapter->Power.PowerUpPending)
        return STATUS_ILLEGAL_INSTRUCTION;
    QxgmStateOwner *owner = QxgmFindStateOwner(context, key);
    if (!owner)
        return STATUS_ILLEGAL_INSTRUCTION;

    BOOLEAN carriesState = owner->StateHandle != 0;
    if (!carriesState && r.PatchLocationListInSize != 0 && r.pPatchLocationListIn &&
        r.pPatchLocationListIn[0].DriverId == QXGM_PATCH_STATE_BLOCK) {
        const ULONG index = r.pPatchLocationListIn[0].AllocationIndex;
        if (!r.pAllocationList || index >= r.AllocationListSize)
            return STATUS_ILLEGAL_INSTRUCTION;
        const DXGK_ALLOCATIONLIST &state = r.pAllocationList[index];
        if (!QxgmSetStateAllocation(adapter, context, owner, &state))
            return STATUS_ILLEGAL_INSTRUCTION;
        if (state.SegmentId != 0)
            record.StateAddress = owner->StateAddress;
        carriesState = TRUE;
    }

    if (r.PatchLocationListOutSize >= r.PatchLocationListInSize && r.PatchLocationListInSize != 0 &&
        r.pPatchLocationListIn && r.pPatchLocationListOut &&
        r.pPatchLocationListOut != r.pPatchLocationListIn)
        std::memmove(r.pPatchLocationListOut, r.pPatchLocationListIn,
                     r.PatchLocationListInSize * sizeof(D3DDDI_PATCHLOCATIONLIST));

    if (r.CommandLength == 0)
        return STATUS_ILLEGAL_INSTRUCTION;
    if (r.DmaSize < r.CommandLength || !r.pDmaBuffer)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;

    auto *dma = static_cast<PUCHAR>(r.pDmaBuffer);
    if (!readable)
        return STATUS_PRIVILEGED_INSTRUCTION;
    std::memcpy(dma, r.pCommand, r.CommandLength);
    // The header executes as four no-ops.
    if (r.CommandLength >= QXGM_COMMAND_HEADER_BYTES)
        std::memset(dma, 0, QXGM_COMMAND_HEADER_BYTES);
    record.DmaBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(dma));
    context->RenderCount++;
    record.Flags = carriesState ? QXGM_DMA_CARRIES_STATE : 0;
    record.RenderSequence = context->RenderCount;
    record.OwnerKey = key;

    const NTSTATUS status = PatchTheCopy(adapter, context->Device, r, dma, &record);
    std::memcpy(r.pDmaBufferPrivateData, &record, sizeof(record));
    if (!NT_SUCCESS(status))
        return status;

    r.pDmaBuffer = dma + r.CommandLength;
    r.pDmaBufferPrivateData = static_cast<PUCHAR>(r.pDmaBufferPrivateData) + kPrivateRecordBytes;
    return STATUS_SUCCESS;
}
