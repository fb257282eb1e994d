// The register snapshot that power management and the timeout dump read,
// and the small register operations beside the OEM services.
#include <string.h>
#include "hardware/hw_steps.h"

// Dumps the chip's indexed register groups and a memory-mapped range into one caller-owned buffer,
// and holds small operations on CRTC, delay and panel scaling state. The snapshot gives each group
// a fixed 256-byte slot, so a register's offset does not depend on the chip. Slots the chip family
// does not fill stay zero from the initial clearing. The panel query combines a video BIOS answer
// with register reads.
void QxgmSnapshotRegisters(QxgmHardware *hw, UCHAR *buffer)
{
    memset(buffer, 0, QXGM_REGISTER_SNAPSHOT_SIZE);
    for (ULONG i = 0; i < 256; i++) {
        buffer[i] = QxgmHwReadReg(hw, 0, i);
        // Index 0xD5 of group 8 is not read: reading it has side effects.
        buffer[256 + i] = i == 0xD5 ? 0 : QxgmHwReadReg(hw, 8, i);
        // Group 7 starts at index 0xC0, so its first byte lands at 512 + 192 = 704 and bytes 512
        // to 703 stay zero.
        if (i >= 0xC0)
            buffer[512 + i] = QxgmHwReadReg(hw, 7, i);
        if (hw->ChipClass == QXGM_CHIP_CLASS_900F) {
            buffer[768 + i] = QxgmHwReadReg(hw, 13, i);
            buffer[1024 + i] = QxgmHwReadReg(hw, 14, i);
        }
        if (QxgmIsFamily(*hw, QXGM_FAMILY_12)) {
            buffer[1280 + i] = QxgmHwReadReg(hw, 15, i);
            buffer[1536 + i] = QxgmHwReadReg(hw, 16, i);
        }
        buffer[1792 + i] = QxgmHwReadReg(hw, 10, i);
        buffer[2048 + i] = QxgmHwReadReg(hw, 1, i);
        buffer[2304 + i] = QxgmHwReadReg(hw, 11, i);
    }
    buffer[2560] = QxgmHwReadReg(hw, 4, 0);
    for (ULONG n = 0; n < 128; n++) {
        // The last of the 128 reads is at 0x82FC, and its bytes end at offset 3104 of the buffer.
        ULONG value = QxgmHwRead32(hw, 0x8100 + 4 * n);
        memcpy(buffer + 2592 + 4 * n, &value, 4);
    }
}

void QxgmSetCrtcC2Bit3(QxgmHardware *hw)
{
    if (hw->Access.PortReadUchar && hw->Access.PortWriteUchar) {
        void *c = hw->Access.Context;
        // The index must be selected before the data port is used; reading first keeps the other
        // bits of the register.
        hw->Access.PortWriteUchar(c, 0x3D4, 0xC2);
        UCHAR value = hw->Access.PortReadUchar(c, 0x3D5);
        hw->Access.PortWriteUchar(c, 0x3D5, (UCHAR)(value | 0x08));
    }
    hw->CrtcC2Bit3Set = 1;
}

void QxgmStallTicks(QxgmHardware *hw, ULONG count)
{
    // One tick is 10 microseconds, so a count of 5 stalls for 50; without a callback the loop ends
    // at once.
    for (ULONG i = 0; i < count && hw->Access.StallMicroseconds; i++)
        hw->Access.StallMicroseconds(hw->Access.Context, 10);
}

ULONG QxgmVbiosQueryPanelScaling(QxgmHardware *hw, ULONG twoIga, ULONG scalingCapable, ULONG sourceWidth)
{
    QxgmInt10Registers regs = {};
    regs.Eax = 0x4F14;
    regs.Ebx = 0x0406;
    NTSTATUS status = QxgmHwInt10(hw, &regs);
    if (status != 0 || (regs.Eax & 0xFFFF) != 0x004F) {
        if (twoIga)
            return 87;
        return (ULONG)status;
    }
    auto decode = [](UCHAR record) {
        // Bit 3 cancels bit 0 but not bit 1: 0x05 gives 6, 0x09 gives 0 and 0x0B gives 1.
        ULONG state = 0;
        if ((record & 1) && !(record & 8))
            state = 2;
        else if (record & 2)
            state = 1;
        if (record & 4)
            state |= 4;
        else
            state &= ~4u;
        return state;
    };
    UCHAR iga1 = (UCHAR)regs.Ecx, iga2 = (UCHAR)regs.Edx;
    hw->PanelScaling[0].State = decode(iga1);
    hw->PanelScaling[1].State = twoIga ? decode(iga2) : 0;
    UCHAR seq38 = QxgmHwReadReg(hw, 1, 0x38);
    if ((seq38 & 0x40) && scalingCapable)
        hw->PanelScaling[0].State |= 0x10;
    else
        hw->PanelScaling[0].State &= ~0x10u;
    if ((seq38 & 0x80) && scalingCapable)
        hw->PanelScaling[0].State |= 0x20;
    else
        hw->PanelScaling[0].State &= ~0x20u;
    if (twoIga && (iga2 & 4) && sourceWidth > 639)
        hw->PanelScaling[1].State = 0;
    hw->PanelScaling[0].Scale1 = (QxgmHwReadReg(hw, 1, 0x59) >> 4) & 7;
    hw->PanelScaling[0].Scale2 = (QxgmHwReadReg(hw, 1, 0x5B) >> 4) & 0xF;
    hw->PanelScaling[1].Scale1 = (QxgmHwReadReg(hw, 0, 0xF5) >> 4) & 7;
    hw->PanelScaling[1].Scale2 = (QxgmHwReadReg(hw, 0, 0xF7) >> 4) & 0xF;
    return 0;
}
