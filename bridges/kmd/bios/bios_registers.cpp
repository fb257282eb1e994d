// Chip register groups through the video-BIOS library.
#include "bios/bios_interface.h"
#include "core/adapter.h"

// Passes register accesses and INT 10h calls to the video-BIOS library through the handle kept in
// the adapter's hardware state. Each function tests the adapter and that handle first, so a call
// made before the library context exists ends here.
VOID QxgmBiosWriteReg(QxgmAdapter *adapter, UCHAR group, UCHAR index, UCHAR value, UCHAR keepMask)
{
    if (!adapter || !adapter->Hw.BiosHandle)
        return;
    CBiosWriteReg(adapter->Hw.BiosHandle, group, index, value, keepMask);
}

UCHAR QxgmBiosReadReg(QxgmAdapter *adapter, UCHAR group, UCHAR index)
{
    UCHAR value = 0;
    if (!adapter || !adapter->Hw.BiosHandle)
        return 0;
    // A failed read also gives 0, so a caller cannot tell it from a register that holds 0.
    if (CBiosReadReg(adapter->Hw.BiosHandle, group, index, &value) != CBIOS_SUCCESS)
        return 0;
    return value;
}

NTSTATUS QxgmBiosInt10(QxgmAdapter *adapter, QxgmInt10Registers *registers)
{
    if (!adapter || !adapter->Hw.BiosHandle)
        return STATUS_UNSUCCESSFUL;
    return CBiosInt10(adapter->Hw.BiosHandle, registers) == CBIOS_SUCCESS ? STATUS_SUCCESS
                                                                          : STATUS_UNSUCCESSFUL;
}
