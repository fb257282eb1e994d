// Chip register groups through the video-BIOS library.
#include "bios/bios_interface.h"
#include "core/adapter.h"

VOID QxgmBiosWriteReg(QxgmAdapter *adapter, UCHAR group, UCHAR index, UCHAR value, UCHAR keepMask)
{
    if (!adapter || !adapter->BiosHandle)
        return;
    CBiosWriteReg(adapter->BiosHandle, group, index, value, keepMask);
}

UCHAR QxgmBiosReadReg(QxgmAdapter *adapter, UCHAR group, UCHAR index)
{
    UCHAR value = 0;
    if (!adapter || !adapter->BiosHandle)
        return 0;
    if (CBiosReadReg(adapter->BiosHandle, group, index, &value) != CBIOS_SUCCESS)
        return 0;
    return value;
}
