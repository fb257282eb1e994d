// The display side's steps of hardware initialisation that are built: the
// connected-device rule, the default panel's record, the IGAs switched off
// at reset. The adapter side (hardware/outside_steps.cpp) calls them.
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"

ULONG QxgmConnectedDevicesKnown(QxgmAdapter *adapter)
{
    return adapter->Display.Masks.ConnectStatus != 0 ? 1 : 0;
}

VOID QxgmSetupDefaultPanel(QxgmAdapter *adapter, ULONG device)
{
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, device);
    if (!record)
        return;
    record->nameIndex = QxgmDeviceBitToNameIndex(device);
    record->deviceBit = device;
    QxgmSetupPanelRecord(adapter, record, device);
    record->nativeSize = QxgmLargestDeviceMode(adapter, device);
}

VOID QxgmTurnOffIgaDevices(QxgmAdapter *adapter, ULONG iga)
{
    ULONG devices[2] = {0, 0};
    if (iga < 2 && NT_SUCCESS(QxgmVbiosGetIgaDevices(adapter, devices)) && devices[iga])
        QxgmSetIgaDevicesOnOff(adapter, 0, iga, devices[iga]);
}
