// The system's AC / battery notification and the video BIOS's clock entries.
#include "services/services.h"

ULONG QxgmRegisterAcStatusCallback(PVOID *registration, QxgmAcStatus *record)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    PCALLBACK_OBJECT object = nullptr;
    if (!NT_SUCCESS(ExCreateCallback(&object, &attributes, FALSE, TRUE)))
        return 0;
    PVOID handle = ExRegisterCallback(object, QxgmAcStatusCallback, record);
    ObDereferenceObject(object);
    if (!handle)
        return 0;
    *registration = handle;
    return 1;
}

VOID NTAPI QxgmAcStatusCallback(PVOID record, PVOID argument1, PVOID argument2)
{
    constexpr ULONG_PTR kAcStatusChange = 1;
    if (!record || reinterpret_cast<ULONG_PTR>(argument1) != kAcStatusChange)
        return;
    auto *status = static_cast<QxgmAcStatus *>(record);
    status->Changed = 1;
    status->OnBattery = argument2 == nullptr ? 1 : 0;
}

VOID QxgmUnpackVbiosClockEntry(QxgmAdapter *, QxgmClockLevel *level, const QxgmVbiosClockEntry *entry)
{
    level->EngineClock = entry->EngineClock;
    level->InterfaceClock = entry->InterfaceClock;
    level->MemoryClock = entry->MemoryClock;
    level->LaneCount = entry->LaneCount;
    level->Voltage = entry->Voltage;
}
