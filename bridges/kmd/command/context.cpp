// DxgkDdiCreateContext and DxgkDdiDestroyContext: the context record, the
// sizes the graphics kernel allocates for its DMA buffers and lists, and the
// context's own state owner.
#include <cstring>

#include "command/device.h"
#include "command/engine.h"
#include "command/ring.h"
#include "control/control.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "services/services.h"

// Each context embeds its own state owner and sits on its device's list from creation until
// destruction, which unlinks it before freeing it. Destruction reaches both the adapter and that
// list through the device, so the device must outlive its contexts. A lookup by key yields the
// embedded owner or one from the device's list, and an accepted allocation can then supply that
// owner's state address.
NTSTATUS APIENTRY DxgkDdiCreateContext(const HANDLE hDevice, DXGKARG_CREATECONTEXT *pCreateContext)
{
    auto *device = static_cast<QxgmDevice *>(hDevice);
    if (!device || !pCreateContext)
        return STATUS_INVALID_PARAMETER;
    auto *context = static_cast<QxgmContext *>(QxgmAllocatePool(0, sizeof(QxgmContext), QXGM_POOL_TAG));
    if (!context)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(context, 0, sizeof *context);

    DXGK_CONTEXTINFO &info = pCreateContext->ContextInfo;
    info.DmaBufferSize = QXGM_DMA_BUFFER_SIZE;
    info.DmaBufferPrivateDataSize = QXGM_DMA_BUFFER_PRIVATE_DATA_SIZE;
    info.AllocationListSize =
        pCreateContext->Flags.GdiContext ? QXGM_GDI_ALLOCATION_LIST_SIZE : QXGM_ALLOCATION_LIST_SIZE;
    info.PatchLocationListSize = QXGM_PATCH_LOCATION_LIST_SIZE;
    const ULONG apertureSegment = device->Adapter->Hw.ApertureSegmentId;
    // Segment identifiers count from 1 but the set is a bit mask, so segment 2 becomes 0x2.
    // Identifier 0 would make the shift count wrap out of range; the field then keeps its incoming
    // value.
    if (apertureSegment != 0)
        info.DmaBufferSegmentSet = 1u << (apertureSegment - 1);

    context->Device = device;
    context->NodeOrdinal = pCreateContext->NodeOrdinal;
    context->EngineAffinity = pCreateContext->EngineAffinity;
    context->OwnState.Key = 0;
    context->OwnState.NodeOrdinal = pCreateContext->NodeOrdinal;
    context->OwnState.EngineAffinity = pCreateContext->EngineAffinity;
    context->NextInDevice = device->Contexts;
    device->Contexts = context;
    pCreateContext->hContext = context;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiDestroyContext(const HANDLE hContext)
{
    auto *context = static_cast<QxgmContext *>(hContext);
    // A destroy always succeeds: a null context is nothing to destroy.
    if (!context)
        return STATUS_SUCCESS;
    QxgmForgetStateHandle(context->Device->Adapter, context->OwnState.StateHandle);
    QxgmReleaseStateOwner(context->Device->Adapter, &context->OwnState);
    // Walking the address of each link lets the head and a middle entry be removed by the same
    // assignment.
    for (QxgmContext **link = &context->Device->Contexts; *link; link = &(*link)->NextInDevice)
        if (*link == context) {
            *link = context->NextInDevice;
            break;
        }
    QxgmFreePool(context);
    return STATUS_SUCCESS;
}

QxgmStateOwner *QxgmFindStateOwner(QxgmContext *context, ULONG key)
{
    if (!context)
        return nullptr;
    if (key == context->OwnState.Key)
        return &context->OwnState;
    // The list is shared by the device's contexts, so a key alone does not identify an owner: node
    // and engine affinity must match too.
    for (QxgmStateOwner *owner = context->Device->StateOwners; owner; owner = owner->Next)
        if (owner->Key == key && owner->NodeOrdinal == context->NodeOrdinal &&
            owner->EngineAffinity == context->EngineAffinity)
            return owner;
    return nullptr;
}

VOID QxgmForgetStateHandle(QxgmAdapter *adapter, ULONG stateHandle)
{
    QxgmSubmissionState &sub = adapter->Submission;
    // Handle 0 means none was assigned, so it must not match an already cleared record.
    if (stateHandle != 0 && stateHandle == sub.LastStateHandle) {
        sub.LastStateHandle = 0;
        sub.LastStateAddress = 0;
    }
}

BOOLEAN QxgmSetStateAllocation(QxgmAdapter *adapter, QxgmContext *context, QxgmStateOwner *owner,
                               const DXGK_ALLOCATIONLIST *entry)
{
    const auto *allocation = static_cast<const QxgmAllocation *>(entry->hDeviceSpecificAllocation);
    const ULONG image =
        QxgmRingThroughRegisters(adapter->Hw) ? QXGM_SHADOW_COPY_SIZE_REGISTER_RING : QXGM_SHADOW_COPY_SIZE;
    bool ours = false;
    // One opener from the context's process is enough, even through another device. A null
    // allocation skips the loop and leaves the result false, which keeps the size test below from
    // dereferencing it.
    for (const QxgmAllocationOpener *node = allocation ? allocation->openFirst : nullptr; node && !ours;
         node = node->next)
        ours = node->device && node->device->ProcessId == context->Device->ProcessId;
    if (!ours || allocation->size < image) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                       "Render: state block refused: it is no allocation of %lu bytes of the caller's\n",
                       static_cast<unsigned long>(image));
        return FALSE;
    }
    // Segment 0 gives no address to take: the call still succeeds and the owner keeps its previous
    // address and allocation.
    if (entry->SegmentId != 0) {
        owner->StateAddress = entry->PhysicalAddress.u.LowPart;
        owner->StateAllocation = allocation;
    }
    return TRUE;
}
