// PCI configuration space of the adapter, the host bridge and the root port
// above the adapter, and the link-speed training done at initialisation.
#include "hardware/hw_steps.h"

namespace
{

// The two ports work as a pair: a dword written to the first selects a configuration register, and
// the second then reads or writes that register.
constexpr USHORT kConfigAddressPort = 0xCF8;
constexpr USHORT kConfigDataPort = 0xCFC;
constexpr UCHAR kPcieCapabilityId = 0x10;
// A capability list has at most 48 entries in 256 bytes; a longer walk
// means a looping list.
constexpr int kMaxCapabilities = 48;

// Bit 31 enables the access, and the masks keep each field from spilling into the next. Bus 1,
// device 0, function 0, offset 0x34 gives 0x80010034. The low two offset bits are dropped, so 0x36
// selects the same dword and callers must pick out their bytes themselves.
ULONG ConfigAddress(ULONG bus, ULONG device, ULONG function, ULONG offset)
{
    return 0x80000000u | (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 7) << 8 | (offset & 0xFC);
}

bool IsAdapter(const QxgmHardware *hw, ULONG bus, ULONG slot)
{
    return bus == hw->Identity.BusNumber && slot == 0;
}

} // namespace

// Chooses one of three routes by address: the adapter's own space, the host bridge at bus 0 slot
// 0, or the root port through the HAL. Only function 0 is accepted, and an address outside these
// three returns FALSE. The first two routes need the full length to be transferred.
BOOLEAN QxgmReadConfig(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset, ULONG length,
                       void *buffer)
{
    if (function != 0 || !buffer || length == 0)
        return FALSE;
    // Tested before the host bridge, so with an adapter on bus 0 the pair bus 0, slot 0 means the
    // adapter.
    if (IsAdapter(hw, bus, slot))
        return hw->Access.ReadDeviceSpace && hw->Access.ReadDeviceSpace(hw->Access.Context, QXGM_SPACE_CONFIG,
                                                                        buffer, offset, length) == length;
    if (bus == 0 && slot == 0)
        return hw->Access.ReadDeviceSpace && hw->Access.ReadDeviceSpace(hw->Access.Context, QXGM_SPACE_BRIDGE,
                                                                        buffer, offset, length) == length;
    // This route opens only after QxgmLocateRootPort has set Found.
    if (hw->RootPort.Found && bus == hw->RootPort.Bus && slot == hw->RootPort.Device &&
        hw->Access.HalGetBusData) {
        ULONG got = hw->Access.HalGetBusData(hw->Access.Context, bus, slot, buffer, offset, length);
        return got != 0 && got != 2;
    }
    return FALSE;
}

// Follows the same three routes in the same order as QxgmReadConfig, so an address reaches the
// same device for reading and writing. Here each route counts as done only if the full length was
// written.
BOOLEAN QxgmWriteConfig(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset, ULONG length,
                        const void *buffer)
{
    if (function != 0 || !buffer || length == 0)
        return FALSE;
    if (IsAdapter(hw, bus, slot))
        return hw->Access.WriteDeviceSpace &&
               hw->Access.WriteDeviceSpace(hw->Access.Context, QXGM_SPACE_CONFIG, buffer, offset, length) ==
                   length;
    if (bus == 0 && slot == 0)
        return hw->Access.WriteDeviceSpace &&
               hw->Access.WriteDeviceSpace(hw->Access.Context, QXGM_SPACE_BRIDGE, buffer, offset, length) ==
                   length;
    if (hw->RootPort.Found && bus == hw->RootPort.Bus && slot == hw->RootPort.Device &&
        hw->Access.HalSetBusData)
        return hw->Access.HalSetBusData(hw->Access.Context, bus, slot, buffer, offset, length) == length;
    return FALSE;
}

// Without port access the result is all ones, which is also what an absent device reads as, so
// QxgmFindParentBridge takes it for an empty slot.
ULONG QxgmPortReadConfigDword(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset)
{
    if (!hw->Access.PortWriteUlong || !hw->Access.PortReadUlong)
        return 0xFFFFFFFF;
    // The address must go out before the data port is touched, since that port acts on the
    // register selected last.
    hw->Access.PortWriteUlong(hw->Access.Context, kConfigAddressPort,
                              ConfigAddress(bus, device, function, offset));
    return hw->Access.PortReadUlong(hw->Access.Context, kConfigDataPort);
}

void QxgmPortWriteConfigDword(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset,
                              ULONG value)
{
    if (!hw->Access.PortWriteUlong)
        return;
    hw->Access.PortWriteUlong(hw->Access.Context, kConfigAddressPort,
                              ConfigAddress(bus, device, function, offset));
    hw->Access.PortWriteUlong(hw->Access.Context, kConfigDataPort, value);
}

// Bit 1 of the offset picks the half: offset 6 reads the dword at 4 and returns its upper 16 bits.
USHORT QxgmPortReadConfigWord(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset)
{
    ULONG dword = QxgmPortReadConfigDword(hw, bus, device, function, offset);
    return (USHORT)(offset & 2 ? dword >> 16 : dword);
}

// The data port is written a dword at a time here, so the other half is read first and written
// back with the new word. Writing 0xABCD at offset 6 over 0x11112222 sends 0xABCD2222.
void QxgmPortWriteConfigWord(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset,
                             USHORT value)
{
    ULONG dword = QxgmPortReadConfigDword(hw, bus, device, function, offset);
    if (offset & 2)
        dword = (dword & 0x0000FFFF) | (ULONG)value << 16;
    else
        dword = (dword & 0xFFFF0000) | value;
    QxgmPortWriteConfigDword(hw, bus, device, function, offset, dword);
}

static UCHAR PortReadConfigByte(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset)
{
    // Offset 0x0E reads the dword at 0x0C and shifts it right by 16.
    return (UCHAR)(QxgmPortReadConfigDword(hw, bus, device, function, offset) >> ((offset & 3) * 8));
}

// Walks the capability list from the pointer at 0x34. Each entry holds its ID in the low byte and
// the next pointer in the second: 0x00105001 is ID 1 with the next entry at 0x50. A pointer below
// 0x40 would lie in the standard header and ends the list. The output offset is written only when
// TRUE is returned.
BOOLEAN QxgmFindPcieCapability(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, UCHAR *offset)
{
    UCHAR pointer = PortReadConfigByte(hw, bus, device, function, 0x34) & 0xFC;
    for (int i = 0; i < kMaxCapabilities && pointer >= 0x40; i++) {
        ULONG header = QxgmPortReadConfigDword(hw, bus, device, function, pointer);
        if ((header & 0xFF) == kPcieCapabilityId) {
            *offset = pointer;
            return TRUE;
        }
        pointer = (UCHAR)(header >> 8) & 0xFC;
    }
    return FALSE;
}

// Makes the same walk over the adapter's own space through QxgmReadConfig, so the bus number must
// be known first. Whatever cannot be read leaves its field as it was.
void QxgmReadOwnPcieLink(QxgmHardware *hw)
{
    ULONG bus = hw->Identity.BusNumber;
    UCHAR pointer = 0;
    if (!QxgmReadConfig(hw, bus, 0, 0, 0x34, 1, &pointer))
        return;
    pointer &= 0xFC;
    for (int i = 0; i < kMaxCapabilities && pointer >= 0x40; i++) {
        UCHAR header[2];
        if (!QxgmReadConfig(hw, bus, 0, 0, pointer, 2, header))
            return;
        if (header[0] == kPcieCapabilityId) {
            ULONG caps = 0;
            USHORT status = 0;
            // Stored before the link registers are read, because OwnLinkSpeed needs the position
            // even if those reads fail. With the capability at 0x40, link capabilities lie at 0x4C
            // and link status at 0x52.
            hw->OwnPcieCap = pointer;
            if (QxgmReadConfig(hw, bus, 0, 0, pointer + 12u, 4, &caps))
                hw->Identity.LinkCapabilities = caps;
            if (QxgmReadConfig(hw, bus, 0, 0, pointer + 18u, 2, &status))
                hw->Identity.LinkStatus = status;
            return;
        }
        pointer = header[1] & 0xFC;
    }
}

ULONG QxgmGetPcieLinkWidth(QxgmHardware *hw)
{
    // Takes the width from the status stored by QxgmReadOwnPcieLink, not from the chip: 0x0101
    // gives 16 lanes. A later retrain does not show here until the status is read again.
    return (hw->Identity.LinkStatus >> 4) & 0x3F;
}

// Switches bit 1 of the command register, which decides whether the adapter answers at its memory
// BARs. While it is off, the memory-mapped registers cannot be reached. Nothing is written when
// the bit already has the wanted value.
void QxgmSetMemoryDecode(QxgmHardware *hw, BOOLEAN on)
{
    USHORT command = 0;
    if (!QxgmReadConfig(hw, hw->Identity.BusNumber, 0, 0, 4, 2, &command))
        return;
    USHORT wanted = on ? (USHORT)(command | 2) : (USHORT)(command & ~2);
    if (wanted != command)
        QxgmWriteConfig(hw, hw->Identity.BusNumber, 0, 0, 4, 2, &wanted);
}

void QxgmDisableIoDecode(QxgmHardware *hw)
{
    // Bit 0 of the command register is I/O decode. This goes through the configuration ports, so
    // it does nothing when those are not available.
    USHORT command = QxgmPortReadConfigWord(hw, hw->Identity.BusNumber, 0, 0, 4);
    QxgmPortWriteConfigWord(hw, hw->Identity.BusNumber, 0, 0, 4, command & ~1);
}

// Scans for the PCI bridge whose secondary bus is the adapter's bus, so the bus number must be
// right before the call. The outputs are set only on TRUE.
BOOLEAN QxgmFindParentBridge(QxgmHardware *hw, UCHAR *bus, UCHAR *device, UCHAR *function)
{
    for (ULONG b = 0; b < 255; b++) {
        for (ULONG d = 0; d < 32; d++) {
            for (ULONG f = 0; f < 8; f++) {
                ULONG id = QxgmPortReadConfigDword(hw, b, d, f, 0);
                if ((id & 0xFFFF) == 0xFFFF) {
                    // A device must implement function 0, so its absence rules out the other
                    // seven. A gap at a higher function is allowed and just skipped.
                    if (f == 0)
                        break; // no device in this slot
                    continue;
                }
                // The header type is the third byte of the dword at 0x0C: 1 marks a PCI-to-PCI
                // bridge and bit 7 a multi-function device. The secondary bus is the second byte
                // at 0x18, so 0x00010100 means secondary bus 1.
                UCHAR type = (UCHAR)(QxgmPortReadConfigDword(hw, b, d, f, 0x0C) >> 16);
                if ((type == 0x01 || type == 0x81) &&
                    ((QxgmPortReadConfigDword(hw, b, d, f, 0x18) >> 8) & 0xFF) == hw->Identity.BusNumber) {
                    *bus = (UCHAR)b;
                    *device = (UCHAR)d;
                    *function = (UCHAR)f;
                    return TRUE;
                }
                if (f == 0 && !(type & 0x80))
                    break; // single-function device
            }
        }
    }
    return FALSE;
}

// Saves the configuration of the adapter and of the bridge above it, and records where that bridge
// is. The adapter's image is taken first, so it is there even when no bridge is found.
void QxgmLocateRootPort(QxgmHardware *hw)
{
    QxgmRootPort &port = hw->RootPort;
    for (ULONG i = 0; i < 256; i++)
        QxgmReadConfig(hw, hw->Identity.BusNumber, 0, 0, i, 1, &port.SavedAdapterConfig[i]);
    UCHAR bus, device, function;
    if (!QxgmFindParentBridge(hw, &bus, &device, &function)) {
        QxgmHwLog(hw, "QxgmLocateRootPort: no parent bridge above the adapter\n");
        return;
    }
    port.Bus = bus;
    port.Device = device;
    port.Function = function;
    for (ULONG i = 0; i < 256; i += 4) {
        // The bridge is read through the ports because QxgmReadConfig does not reach it until
        // Found is set. Each dword is split lowest byte first, which keeps the image in offset
        // order.
        ULONG dword = QxgmPortReadConfigDword(hw, bus, device, function, i);
        for (ULONG k = 0; k < 4; k++)
            port.SavedConfig[i + k] = (UCHAR)(dword >> (8 * k));
    }
    // Found therefore means a bridge with a PCI Express capability, and PcieCap may be used only
    // when it is set.
    port.Found = QxgmFindPcieCapability(hw, bus, device, function, &port.PcieCap);
}

namespace
{

ULONG OwnLinkSpeed(QxgmHardware *hw)
{
    // Link Status of the adapter's PCI Express capability (0x52 on these chips).
    ULONG offset = hw->OwnPcieCap ? hw->OwnPcieCap + 18u : 0x52u;
    USHORT status = 0;
    if (!QxgmReadConfig(hw, hw->Identity.BusNumber, 0, 0, offset, 2, &status))
        return 0;
    // The speed code is 1 for 2.5 GT/s and 2 for 5 GT/s. The 0 of a failed read matches neither,
    // so both training routines give up on it.
    return status & 0xF;
}

// Asks the chip to retrain its link and reads the speed after the settle time.
ULONG RetrainAndReadSpeed(QxgmHardware *hw)
{
    QxgmHwWriteReg(hw, 8, 0xA7, 0x01, 0xFE);
    QxgmHwWriteReg(hw, 8, 0x56, 0x20, 0xDF);
    // The stall is optional; without it the speed is read at once, before the link has had its
    // settle time.
    if (hw->Access.StallMicroseconds)
        hw->Access.StallMicroseconds(hw->Access.Context, 10);
    return OwnLinkSpeed(hw);
}

} // namespace

// Returns TRUE only if the link is read at speed 2, either on entry or after one retrain. It needs
// the root port located by QxgmLocateRootPort.
BOOLEAN QxgmTrainLinkToGen2(QxgmHardware *hw)
{
    ULONG speed = OwnLinkSpeed(hw);
    if (speed == 2)
        return TRUE;
    if (speed != 1 || (QxgmHwReadReg(hw, 8, 0xF0) & 1) || !hw->RootPort.Found)
        return FALSE;
    // The port must report 2 both as its highest speed, in the low bits of Link Capabilities at
    // +12, and as its target speed, in Link Control 2 at +48. Without both, no retrain is tried.
    const QxgmRootPort &port = hw->RootPort;
    ULONG linkCaps = QxgmPortReadConfigDword(hw, port.Bus, port.Device, port.Function, port.PcieCap + 12u);
    USHORT linkControl2 =
        QxgmPortReadConfigWord(hw, port.Bus, port.Device, port.Function, port.PcieCap + 48u);
    if ((linkCaps & 0xF) != 2 || (linkControl2 & 0xF) != 2)
        return FALSE;
    if (RetrainAndReadSpeed(hw) == 2)
        return TRUE;
    QxgmHwLog(hw, "QxgmTrainLinkToGen2: link did not reach 5 GT/s\n");
    return FALSE;
}

BOOLEAN QxgmTrainLinkToGen1(QxgmHardware *hw)
{
    ULONG speed = OwnLinkSpeed(hw);
    if (speed == 1)
        return TRUE;
    // Also catches the 0 that OwnLinkSpeed returns on a failed read.
    if (speed != 2)
        return FALSE;
    if (QxgmHwReadReg(hw, 8, 0xF0) & 1)
        return TRUE;
    // Written before the retrain, and the same register that QxgmTrainLinkToGen2 tests: with its
    // bit 0 set, that routine refuses to raise the speed.
    QxgmHwWriteReg(hw, 8, 0xF0, 0x01, 0xFE);
    if (RetrainAndReadSpeed(hw) == 1)
        return TRUE;
    QxgmHwLog(hw, "QxgmTrainLinkToGen1: link did not drop to 2.5 GT/s\n");
    return FALSE;
}

// Bit 8 of the command register enables SERR# reporting. The bridge is addressed as bus 0, device
// 1, function 0, whatever QxgmLocateRootPort found.
void QxgmSetBridgeSerrEnable(QxgmHardware *hw, BOOLEAN on)
{
    ULONG command = QxgmPortReadConfigDword(hw, 0, 1, 0, 4);
    command = on ? command | 0x100 : command & ~0x100u;
    QxgmPortWriteConfigDword(hw, 0, 1, 0, 4, command);
}

// Must run before the SERR# bit is changed, since QxgmRestoreBridgeSerrEnable takes the old state
// from here.
void QxgmSaveBridgeCommand(QxgmHardware *hw)
{
    hw->RootPort.SavedBridgeCommand = QxgmPortReadConfigDword(hw, 0, 1, 0, 4);
}

void QxgmRestoreBridgeSerrEnable(QxgmHardware *hw)
{
    ULONG command = QxgmPortReadConfigDword(hw, 0, 1, 0, 4);
    // Only bit 8 comes from the saved value; the other bits keep their present state. A current
    // 0x0107 with a saved 0x0003 gives 0x0007.
    command = (command & ~0x100u) | (hw->RootPort.SavedBridgeCommand & 0x100);
    QxgmPortWriteConfigDword(hw, 0, 1, 0, 4, command);
}

BOOLEAN QxgmReadConfigByte(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset,
                           UCHAR *value)
{
    return QxgmReadConfig(hw, bus, slot, function, offset, 1, value);
}

BOOLEAN QxgmWriteConfigByte(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset,
                            UCHAR value)
{
    return QxgmWriteConfig(hw, bus, slot, function, offset, 1, &value);
}

// The buffer must hold 256 bytes. A byte that cannot be read is not reported to the caller.
void QxgmReadConfigSpace(QxgmHardware *hw, UCHAR *buffer)
{
    for (ULONG i = 0; i < 256; i++)
        QxgmReadConfigByte(hw, hw->Identity.BusNumber, 0, 0, i, &buffer[i]);
}

// Writes the image back in rising offset order. A null selection means all 256 bytes; otherwise it
// needs 256 entries, and zero skips a byte. The first failed write ends the loop with 0, and the
// bytes before it stay written.
ULONG QxgmRestoreConfigSpace(QxgmHardware *hw, const UCHAR *image, const ULONG *selection)
{
    for (ULONG i = 0; i < 256; i++) {
        if (selection && !selection[i])
            continue;
        if (!QxgmWriteConfigByte(hw, hw->Identity.BusNumber, 0, 0, i, image[i]))
            return 0;
    }
    return 1;
}

namespace
{

// The bridge space the graphics kernel reaches: the bridge above the
// adapter's own bus, or the host bridge at bus 0.
bool BridgeBusAllowed(const QxgmHardware *hw, ULONG bus)
{
    return bus == 0 || bus == hw->Identity.BusNumber;
}

} // namespace

// The bus number is only checked against the two allowed values and is not passed on with the
// request.
BOOLEAN QxgmReadBridgeConfig(QxgmHardware *hw, ULONG bus, ULONG offset, ULONG *value)
{
    if (!BridgeBusAllowed(hw, bus) || !value || !hw->Access.ReadDeviceSpace)
        return FALSE;
    return hw->Access.ReadDeviceSpace(hw->Access.Context, QXGM_SPACE_BRIDGE, value, offset, 4) == 4;
}

BOOLEAN QxgmWriteBridgeConfig(QxgmHardware *hw, ULONG bus, ULONG offset, ULONG value)
{
    if (!BridgeBusAllowed(hw, bus) || !hw->Access.WriteDeviceSpace)
        return FALSE;
    return hw->Access.WriteDeviceSpace(hw->Access.Context, QXGM_SPACE_BRIDGE, &value, offset, 4) == 4;
}

// Walks the list like QxgmFindPcieCapability but through the platform's bridge access, where a
// read can fail; such a failure ends the search with FALSE.
BOOLEAN QxgmFindBridgePcieCap(QxgmHardware *hw, ULONG bus, UCHAR *offset)
{
    ULONG dword = 0;
    if (!QxgmReadBridgeConfig(hw, bus, 0x34, &dword))
        return FALSE;
    UCHAR pointer = (UCHAR)dword & 0xFC;
    for (int i = 0; i < kMaxCapabilities && pointer >= 0x40; i++) {
        if (!QxgmReadBridgeConfig(hw, bus, pointer, &dword))
            return FALSE;
        if ((dword & 0xFF) == kPcieCapabilityId) {
            *offset = pointer;
            return TRUE;
        }
        pointer = (UCHAR)(dword >> 8) & 0xFC;
    }
    return FALSE;
}

// Changes Device Control, the low half of the dword at +8. The AND mask is applied first, so a bit
// in both arguments ends up set: 0x2810 with 0xFFEF and 0x0001 becomes 0x2801. An unchanged value
// counts as success without a write.
BOOLEAN QxgmUpdateBridgeDeviceControl(QxgmHardware *hw, ULONG bus, USHORT andMask, USHORT orBits)
{
    UCHAR cap = 0;
    ULONG dword = 0;
    if (!QxgmFindBridgePcieCap(hw, bus, &cap) || !QxgmReadBridgeConfig(hw, bus, cap + 8u, &dword))
        return FALSE;
    USHORT control = (USHORT)dword, wanted = (USHORT)((control & andMask) | orBits);
    if (wanted == control)
        return TRUE;
    return QxgmWriteBridgeConfig(hw, bus, cap + 8u, (dword & 0xFFFF0000) | wanted);
}

BOOLEAN QxgmReadBridgePcieRegs(QxgmHardware *hw, ULONG bus, QxgmBridgePcieRegs *regs)
{
    UCHAR cap = 0;
    ULONG control = 0, caps = 0, status = 0;
    if (!regs || !QxgmFindBridgePcieCap(hw, bus, &cap) ||
        !QxgmReadBridgeConfig(hw, bus, cap + 8u, &control) ||
        !QxgmReadBridgeConfig(hw, bus, cap + 12u, &caps) ||
        !QxgmReadBridgeConfig(hw, bus, cap + 16u, &status))
        return FALSE;
    // The structure is filled only after all the reads have succeeded, so a caller never sees it
    // half updated. Link Status is the upper half of the dword at +16, hence the shift.
    regs->DeviceControl = (USHORT)control;
    regs->LinkCapabilities = caps;
    regs->LinkStatus = (USHORT)(status >> 16);
    return TRUE;
}

void QxgmEnableRelaxedOrdering(QxgmHardware *hw)
{
    // Bus 0 is updated only if the update for the adapter's bus succeeded. The full AND mask keeps
    // the other control bits.
    if (QxgmUpdateBridgeDeviceControl(hw, hw->Identity.BusNumber, 0xFFFF, QXGM_PCIE_RELAXED_ORDERING))
        QxgmUpdateBridgeDeviceControl(hw, 0, 0xFFFF, QXGM_PCIE_RELAXED_ORDERING);
}

void QxgmDisableRelaxedOrdering(QxgmHardware *hw)
{
    if (QxgmUpdateBridgeDeviceControl(hw, hw->Identity.BusNumber, (USHORT)~QXGM_PCIE_RELAXED_ORDERING, 0))
        QxgmUpdateBridgeDeviceControl(hw, 0, (USHORT)~QXGM_PCIE_RELAXED_ORDERING, 0);
}

BOOLEAN QxgmReadOwnConfigDword(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG offset, ULONG *value)
{
    if (!value || !hw->Access.ReadDeviceSpace)
        return FALSE;
    // Bus 0, slot 0 stands for the adapter itself here and other pairs for the bridge, unlike the
    // addressing of QxgmReadConfig.
    ULONG space = (bus != 0 || slot != 0) ? QXGM_SPACE_BRIDGE : QXGM_SPACE_CONFIG;
    return hw->Access.ReadDeviceSpace(hw->Access.Context, space, value, offset, 4) == 4;
}

void QxgmDisableDecodeAndMaster(QxgmHardware *hw)
{
    USHORT command = QxgmPortReadConfigWord(hw, hw->Identity.BusNumber, 0, 0, 4);
    // Clears I/O decode, memory decode and bus mastering in one write. Afterwards the adapter
    // answers at none of its BARs and starts no DMA.
    QxgmPortWriteConfigWord(hw, hw->Identity.BusNumber, 0, 0, 4, command & ~7);
}
