// The display devices the board supports, as the video BIOS reports them
// and the board's straps narrow them.
#include "hardware/hw_steps.h"

// Takes the device mask from the upper half of ESI after an INT 10h call and then only removes
// bits, by registry option, OEM type and board straps. The result is stored through hw->Masks,
// which must be set beforehand; a failed call returns before that store.
ULONG QxgmReadSupportedDevices(QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    regs.Eax = 0x4F14;
    NTSTATUS status = QxgmHwInt10(hw, &regs);
    if (status != 0)
        return (ULONG)status;
    if ((regs.Eax & 0xFFFF) != 0x004F)
        return 87;
    ULONG devices = (regs.Esi >> 16) & QXGM_DEVICES_ALL;
    ULONG value;
    if (QxgmHwReadDword(hw, u"QxGDW_NOLCDSUPPORT", &value) && value)
        devices &= ~QXGM_DEVICE_LCD;
    hw->BiosInfoWord = regs.Ebx & 0xFFFF;
    hw->BiosConfigWord = regs.Ebx;
    QxgmHwOutside(hw, QXGM_STEP_PUBLISH_BIOS_STRING);
    ULONG oem = (hw->BiosInfoWord >> 12) & 0xF;
    // The registry override counts only when the BIOS reports type 0. A BX of 0x5123 gives type 5,
    // which drops DVI; type 3 is stored as 0.
    if (oem == 0 && QxgmHwReadDword(hw, u"OEM_Override", &value))
        oem = value;
    hw->OemType = (oem == 2 || oem == 4 || oem == 5 || oem == 7) ? oem : 0;
    if (hw->OemType == 5)
        devices &= ~QXGM_DEVICE_DVI;

    // Board straps in CRT controller registers 0xA1 and 0xC4.
    UCHAR a1 = QxgmHwCrtcRead(hw, 0xA1);
    if (a1 & 0x40)
        devices &= ~QXGM_DEVICE_DVI;
    if (a1 & 0x80)
        devices &= ~QXGM_DEVICE_CRT;
    if ((a1 & 0x08) && hw->ChipClass == QXGM_CHIP_CLASS_8E00)
        devices &= ~QXGM_DEVICE_TV;
    UCHAR c4 = QxgmHwCrtcRead(hw, 0xC4);
    if (c4 & 0x08)
        devices &= ~QXGM_DEVICE_DVI2;
    if (c4 & 0x20)
        devices &= ~QXGM_DEVICE_HDTV;
    if (c4 & 0x80)
        devices &= ~QXGM_DEVICE_CRT2;
    hw->Masks->SupportedDevices = devices;
    return 0;
}
