// Events of class 1 codes 10 and 11: a device registers an event of its
// process, which the event DPC signals at every DMA completion while the
// entry is active. An entry holds a reference on its event until it is
// released (code 11 with 0, or the device's destruction).
//
// The high-water count is one above the highest entry in use; it drops by
// one only when the topmost entry stops being in use, and the DPC looks at
// the entries below it.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

namespace
{

bool Free(const QxgmEventEntry &entry)
{
    return !entry.Device && !entry.Object;
}

// The entry is no longer in use.
VOID Deactivate(QxgmRecordState &state, ULONG index)
{
    QxgmEventEntry &entry = state.Events[index];
    if (!entry.Active)
        return;
    entry.Active = 0;
    if (index + 1 == state.EventHighWater)
        state.EventHighWater--;
}

VOID Release(QxgmRecordState &state, ULONG index)
{
    Deactivate(state, index);
    QxgmEventEntry &entry = state.Events[index];
    if (entry.Object)
        ObDereferenceObject(entry.Object);
    entry = QxgmEventEntry{};
}

// Entries one process may hold, so that no process takes the whole table.
constexpr ULONG kEventsPerProcess = QXGM_EVENT_TABLE_SIZE / 4;

ULONG EntriesOfProcess(const QxgmRecordState &state, HANDLE process)
{
    ULONG count = 0;
    for (const QxgmEventEntry &entry : state.Events)
        count += entry.Device && entry.Device->ProcessId == process;
    return count;
}

NTSTATUS Register(QxgmRecordState &state, QxgmDevice *device, HANDLE handle)
{
    if (EntriesOfProcess(state, device->ProcessId) >= kEventsPerProcess)
        return STATUS_UNSUCCESSFUL;
    PVOID object = nullptr;
    if (!handle || !NT_SUCCESS(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *ExEventObjectType, UserMode,
                                                         &object, nullptr)))
        return STATUS_UNSUCCESSFUL;
    for (ULONG index = 0; index < QXGM_EVENT_TABLE_SIZE; index++) {
        QxgmEventEntry &entry = state.Events[index];
        if (!Free(entry))
            continue;
        entry.Device = device;
        entry.Object = static_cast<PKEVENT>(object);
        entry.Handle = handle;
        entry.Active = 1;
        if (index >= state.EventHighWater)
            state.EventHighWater = index + 1;
        return STATUS_SUCCESS;
    }
    ObDereferenceObject(object);
    return STATUS_UNSUCCESSFUL;
}

} // namespace

NTSTATUS QxgmEventRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record)
{
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    const HANDLE handle = QxgmWordAddress(record->Argument);
    if (record->Code == 10)
        return Register(state, device, handle);
    QxgmUnregisterDeviceNotification(device, nullptr, record->Argument);
    return STATUS_SUCCESS;
}

VOID QxgmUnregisterDeviceNotification(QxgmDevice *device, PVOID, ULONG value)
{
    if (!device || !device->Adapter)
        return;
    QxgmRecordState &state = QxgmControl(device->Adapter)->Records;
    // A device may have registered more than one event: every entry of the
    // device goes (value 0), or every active one of that handle.
    for (ULONG index = 0; index < QXGM_EVENT_TABLE_SIZE; index++) {
        const QxgmEventEntry &entry = state.Events[index];
        if (entry.Device != device)
            continue;
        if (value == 0)
            Release(state, index);
        else if (entry.Handle == QxgmWordAddress(value))
            Deactivate(state, index);
    }
}

VOID NTAPI QxgmEventNotificationDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    if (!adapter)
        return;
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    for (ULONG index = 0; index < state.EventHighWater && index < QXGM_EVENT_TABLE_SIZE; index++) {
        const QxgmEventEntry &entry = state.Events[index];
        if (entry.Active && entry.Object)
            KeSetEvent(entry.Object, 0, FALSE);
    }
}
