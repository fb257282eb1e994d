// Contexts registered through class 1 codes 6 to 9. A registration is a
// state owner of the device (the record the submission code looks up by
// the command buffer's key): its key is the caller's value, its two words
// the escape context's node ordinal and engine affinity, and its state
// handle an id from the adapter's id bitmap. Code 8 gives an owner one of
// the fifteen 12 KB context slots, the engine's shadow-state copies 1 to 15,
// mapped into the caller; the slot's GPU address becomes the owner's state.
// The adapter's slot table names the owner of each slot.
//
// Registering the same value again from the same context finds the owner it
// made before, so a caller cannot grow the list without end by repeating
// itself. Owners live until the device is destroyed; what they hold goes
// back with QxgmReleaseStateOwner.
#include <cstring>

#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

namespace
{

constexpr ULONG ID_COUNTER_LIMIT = 0xFFFE;

bool IdTaken(const QxgmRecordState &state, ULONG id)
{
    return state.IdBitmap[id / 32] & (1u << (id % 32));
}

// The lowest clear bit of the bitmap (bit 0 is set the first time and never
// handed out: id 0 means none), then the running counter above the bitmap.
ULONG TakeId(QxgmRecordState &state)
{
    for (ULONG id = 0; id < QXGM_CONTEXT_ID_BITS; id++) {
        if (IdTaken(state, id))
            continue;
        state.IdBitmap[id / 32] |= 1u << (id % 32);
        if (id != 0)
            return id;
    }
    if (state.IdCounter >= ID_COUNTER_LIMIT)
        return 0;
    return state.IdCounter++;
}

VOID ReleaseId(QxgmRecordState &state, ULONG id)
{
    if (id != 0 && id < QXGM_CONTEXT_ID_BITS)
        state.IdBitmap[id / 32] &= ~(1u << (id % 32));
}

QxgmStateOwner *FindOwner(QxgmDevice *device, const QxgmContext *context, ULONG key)
{
    for (QxgmStateOwner *owner = device->StateOwners; owner; owner = owner->Next)
        if (owner->Key == key && owner->NodeOrdinal == context->NodeOrdinal &&
            owner->EngineAffinity == context->EngineAffinity)
            return owner;
    return nullptr;
}

// Code 6, and code 8 with a value: the owner of (value, context), made when
// there is none, with an id when it has none.
NTSTATUS Register(QxgmAdapter *adapter, QxgmDevice *device, const QxgmContext *context, ULONG key,
                  QxgmStateOwner **registered)
{
    QxgmStateOwner *owner = FindOwner(device, context, key);
    if (!owner) {
        owner = static_cast<QxgmStateOwner *>(QxgmAllocatePool(0, sizeof(QxgmStateOwner), QXGM_POOL_TAG));
        if (!owner)
            return STATUS_INSUFFICIENT_RESOURCES;
        memset(owner, 0, sizeof(*owner));
        owner->Key = key;
        owner->NodeOrdinal = context->NodeOrdinal;
        owner->EngineAffinity = context->EngineAffinity;
        owner->Next = device->StateOwners;
        device->StateOwners = owner;
    }
    if (owner->StateHandle == 0)
        owner->StateHandle = TakeId(QxgmControl(adapter)->Records);
    *registered = owner;
    return STATUS_SUCCESS;
}

// The slot an owner holds, or 0.
ULONG SlotOf(const QxgmRecordState &state, const QxgmStateOwner *owner)
{
    for (ULONG slot = 1; slot < QXGM_CONTEXT_SLOTS; slot++)
        if (state.ContextSlots[slot].Owner == owner)
            return slot;
    return 0;
}

ULONG SlotOffset(const QxgmAdapter *adapter, ULONG slot)
{
    return adapter->Engine.ShadowStateOffset + slot * QXGM_CONTEXT_SLOT_SIZE;
}

// Code 8: the owner's slot, mapped write-combined into the caller; *slot
// is its number. An owner that holds one keeps it.
NTSTATUS GiveSlot(QxgmAdapter *adapter, QxgmStateOwner *owner, ULONG *slot)
{
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    *slot = SlotOf(state, owner);
    if (*slot != 0)
        return STATUS_SUCCESS;
    *slot = SlotOf(state, nullptr);
    if (*slot == 0)
        return STATUS_UNSUCCESSFUL;
    if (adapter->Engine.ShadowStateOffset == 0)
        return STATUS_INVALID_PARAMETER; // the engine has no shadow-state copies
    const ULONG offset = SlotOffset(adapter, *slot);
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = static_cast<LONGLONG>(adapter->Hw.FrameBufferPhysical + offset);
    PVOID user = nullptr;
    if (!NT_SUCCESS(QxgmMapMemory(adapter, physical, QXGM_CONTEXT_SLOT_SIZE,
                                  QXGM_MAP_TO_USER | QXGM_MAP_WRITE_COMBINED, &user)) ||
        !user)
        return STATUS_INVALID_PARAMETER;
    state.ContextSlots[*slot] = QxgmContextSlot{owner, user};
    owner->StateAddress = QxgmLocalMemoryGpuBase(adapter->Hw) + offset;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS QxgmContextRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmContext *context,
                           QxgmEscapeRecord *record)
{
    QxgmStateOwner *owner = nullptr;
    switch (record->Code) {
    case 6:
        return Register(adapter, device, context, record->Argument, &owner);
    case 7:
        owner = FindOwner(device, context, record->Argument);
        if (owner) {
            ReleaseId(QxgmControl(adapter)->Records, owner->StateHandle);
            owner->StateHandle = 0;
        }
        return STATUS_SUCCESS;
    case 8: {
        owner = &context->OwnState;
        if (record->Argument != 0) {
            NTSTATUS status = Register(adapter, device, context, record->Argument, &owner);
            if (!NT_SUCCESS(status))
                return status;
        }
        ULONG slot;
        NTSTATUS status = GiveSlot(adapter, owner, &slot);
        if (!NT_SUCCESS(status))
            return status;
        record->Result[0] = SlotOffset(adapter, slot);
        record->Result[2] = QxgmAddressWord(QxgmControl(adapter)->Records.ContextSlots[slot].UserAddress);
        return STATUS_SUCCESS;
    }
    case 9:
        if (device->Status != 0) {
            record->Result[0] = 0;
            record->Result[2] = device->Status;
        } else {
            record->Result[0] = context->Progress[0] == context->Progress[1] ? 1 : 0;
            record->Result[2] = 0;
        }
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

VOID QxgmReleaseStateOwner(QxgmAdapter *adapter, QxgmStateOwner *owner)
{
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    if (const ULONG slot = SlotOf(state, owner)) {
        QxgmUnmapMemory(adapter, state.ContextSlots[slot].UserAddress);
        state.ContextSlots[slot] = QxgmContextSlot{};
    }
    ReleaseId(state, owner->StateHandle);
}
