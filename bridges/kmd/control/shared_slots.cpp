// Shared-page slots (class 1 codes 1 and 2). The first chip class hands out
// an index into its table of 16-byte cells; the other classes a dword of
// the adapter's 4 KB shared page (the fence page, whose first dwords hold
// the fences) at its address in the calling device's mapping of the page.
//
// A slot belongs to the process that took it: only that process gives it
// back, and the slots of a process that ends are freed with it.
#include <cstring>

#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

namespace
{

constexpr ULONG FIRST_CELL_SLOT = 3;
constexpr ULONG FIRST_PAGE_SLOT = 6; // dwords 0 to 5 are the fences'
constexpr ULONG LAST_PAGE_SLOT = QXGM_SHARED_PAGE_SLOTS - 2;
constexpr ULONG PAGE_SLOT_SHIFT = 20;

HANDLE Caller()
{
    return PsGetCurrentProcessId();
}

VOID Take(QxgmRecordState &state, ULONG index)
{
    state.SlotBusy[index] = 1;
    state.SlotOwner[index] = Caller();
}

// Frees the slot when the calling process holds it.
NTSTATUS Give(QxgmRecordState &state, ULONG index)
{
    if (index >= QXGM_SHARED_PAGE_SLOTS || !state.SlotBusy[index] || state.SlotOwner[index] != Caller())
        return STATUS_INVALID_PARAMETER;
    state.SlotBusy[index] = 0;
    state.SlotOwner[index] = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS AllocateCell(QxgmRecordState &state, QxgmEscapeRecord *record)
{
    for (ULONG index = FIRST_CELL_SLOT; index < QXGM_SHARED_PAGE_SLOTS; index++) {
        if (state.SlotBusy[index])
            continue;
        Take(state, index);
        memset(state.Cells[index], 0, sizeof(state.Cells[index]));
        record->Result[0] = index;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS AllocatePageSlot(QxgmAdapter *adapter, QxgmDevice *device, QxgmRecordState &state,
                          QxgmEscapeRecord *record)
{
    const ULONG page = QxgmDeviceSharedPageUser(adapter, device);
    volatile ULONG *kernel = adapter->Submission.FencePage;
    record->Result[0] = 0;
    if (!page || !kernel)
        return STATUS_UNSUCCESSFUL;
    for (ULONG index = FIRST_PAGE_SLOT; index <= LAST_PAGE_SLOT; index += 2) {
        if (state.SlotBusy[index])
            continue;
        Take(state, index);
        kernel[index] = 0;
        record->Result[0] = page + 4 * index;
        record->Result[1] = index << PAGE_SLOT_SHIFT;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// The slot a caller's address names in the device's mapping of the page:
// an even dword past the fences, or none.
bool PageSlotOf(QxgmAdapter *adapter, QxgmDevice *device, ULONG address, ULONG *index)
{
    const ULONG page = QxgmDeviceSharedPageUser(adapter, device);
    if (!page || address < page || (address - page) % 4 != 0)
        return false;
    *index = (address - page) / 4;
    return *index >= FIRST_PAGE_SLOT && *index <= LAST_PAGE_SLOT && *index % 2 == 0;
}

} // namespace

ULONG QxgmDeviceSharedPageUser(QxgmAdapter *adapter, QxgmDevice *device)
{
    const ULONG link = adapter->LinksInChain > 1 ? adapter->LinkIndex : 0;
    if (!device || link >= QXGM_MAX_LINKS)
        return 0;
    return QxgmAddressWord(device->FencePageUser[link]);
}

NTSTATUS QxgmSharedSlotRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record)
{
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    const bool cells = QxgmSharedSlotsAreCells(adapter->Hw);
    if (record->Code == 1)
        return cells ? AllocateCell(state, record) : AllocatePageSlot(adapter, device, state, record);
    ULONG index = record->Argument;
    if (!cells && !PageSlotOf(adapter, device, record->Argument, &index))
        return STATUS_INVALID_PARAMETER;
    if (cells && index < FIRST_CELL_SLOT)
        return STATUS_INVALID_PARAMETER;
    return Give(state, index);
}

VOID QxgmReleaseProcessSlots(QxgmAdapter *adapter, HANDLE processId)
{
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    for (ULONG index = 0; index < QXGM_SHARED_PAGE_SLOTS; index++) {
        if (state.SlotBusy[index] && state.SlotOwner[index] == processId) {
            state.SlotBusy[index] = 0;
            state.SlotOwner[index] = nullptr;
        }
    }
}
