#pragma once
// Hardware bring-up of the adapter: identification, options, register
// windows, video memory, PCI configuration and link tuning, the video
// BIOS's OEM services. Routines answer 1 on success and 0 on failure unless
// stated otherwise.
#include "display/display_devices.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_state.h"
#include "hardware/settings.h"

// The first OEM platform (by the adapter's or its bridge's subsystem vendor),
// whose link and output handling differ.
inline bool QxgmIsOemA(const QxgmHardware *hw)
{
    return hw->Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A ||
           hw->BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A;
}

// The two start stages. Bring-up answers 0 at the first failing step;
// initialisation never fails.
ULONG QxgmHwBringUp(QxgmHardware *hw);
ULONG QxgmHwInitHardware(QxgmHardware *hw);
// The ROM image (legacy window or chip ROM, optionally the image file),
// checked, handed to the library's creation.
ULONG QxgmHwStartBiosLibrary(QxgmHardware *hw);

// Bring-up steps.
ULONG QxgmReadPciHeader(QxgmHardware *hw);
ULONG QxgmIdentifyChip(QxgmHardware *hw);
ULONG QxgmCheckLegacyVga(QxgmHardware *hw);
ULONG QxgmCollectMemoryBars(QxgmHardware *hw);
ULONG QxgmReadStartOptions(QxgmHardware *hw);
void QxgmSetOutputCapabilityOptions(QxgmHardware *hw);
ULONG QxgmMapRegisterWindows(QxgmHardware *hw);
ULONG QxgmPublishHardwareInfo(QxgmHardware *hw);
// TRUE for an image that carries the ROM signature and whose declared
// length (byte 2, in 512-byte blocks) fits in `length` and sums to zero.
BOOLEAN QxgmIsValidRomImage(const UCHAR *image, ULONG length);

// Video memory.
ULONG QxgmGetVideoMemorySize(QxgmHardware *hw);
ULONG QxgmReservedTopSize(QxgmHardware *hw);
void QxgmReadMemoryType(QxgmHardware *hw);
ULONG QxgmLayoutVideoMemory(QxgmHardware *hw);
constexpr ULONG QXGM_DEFAULT_APERTURE_MB = 256;

// Chip registers and the PCI Express link at initialisation.
void QxgmProgramChipRegisters(QxgmHardware *hw);
// GART enable bits (group 8 index 0xA0 bits 4 and 1).
void QxgmEnableGart(QxgmHardware *hw);
void QxgmDisableGart(QxgmHardware *hw);
void QxgmClearGartBit1(QxgmHardware *hw);

// Display start: supported, connected and active devices, display options.
ULONG QxgmStartDisplays(QxgmHardware *hw);
// Hot-plug port and interrupt bit of each device of `devices`, and the
// adapter's hot-plug interrupt mask over the supported devices.
void QxgmFindHotplugPorts(QxgmHardware *hw, ULONG devices);
void QxgmBuildHotplugMask(QxgmHardware *hw);
// INT 10h AX 0x4F82: each IGA's device word, bits 16-23 of its word, and
// its second word. 0, the library status, or 87.
struct QxgmIgaState {
    ULONG Devices, Flags, Extra;
};
ULONG QxgmVbiosGetIgaState(QxgmHardware *hw, QxgmIgaState *iga1, QxgmIgaState *iga2);
void QxgmResetIgaDevices(QxgmHardware *hw);

// PCI configuration space: the adapter (its bus, device 0), the host bridge
// (bus 0 device 0) and the located root port.
BOOLEAN QxgmReadConfig(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset, ULONG length,
                       void *buffer);
BOOLEAN QxgmWriteConfig(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset, ULONG length,
                        const void *buffer);
ULONG QxgmPortReadConfigDword(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset);
void QxgmPortWriteConfigDword(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset,
                              ULONG value);
USHORT QxgmPortReadConfigWord(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset);
void QxgmPortWriteConfigWord(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, ULONG offset,
                             USHORT value);
BOOLEAN QxgmFindPcieCapability(QxgmHardware *hw, ULONG bus, ULONG device, ULONG function, UCHAR *offset);
BOOLEAN QxgmReadConfigByte(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset,
                           UCHAR *value);
BOOLEAN QxgmWriteConfigByte(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG function, ULONG offset,
                            UCHAR value);
// All 256 bytes of the adapter, byte by byte; and back (every byte, or those
// whose selection word is non-zero), stopping at the first failure (0).
void QxgmReadConfigSpace(QxgmHardware *hw, UCHAR *buffer);
ULONG QxgmRestoreConfigSpace(QxgmHardware *hw, const UCHAR *image, const ULONG *selection);
// Bridge space: only the adapter's own bus or bus 0.
BOOLEAN QxgmReadBridgeConfig(QxgmHardware *hw, ULONG bus, ULONG offset, ULONG *value);
BOOLEAN QxgmWriteBridgeConfig(QxgmHardware *hw, ULONG bus, ULONG offset, ULONG value);
BOOLEAN QxgmFindBridgePcieCap(QxgmHardware *hw, ULONG bus, UCHAR *offset);
// Device Control (capability + 8) := (old AND andMask) OR orBits, written only when it changes.
BOOLEAN QxgmUpdateBridgeDeviceControl(QxgmHardware *hw, ULONG bus, USHORT andMask, USHORT orBits);
// Device Control's relaxed-ordering enable.
constexpr USHORT QXGM_PCIE_RELAXED_ORDERING = 0x10;
// The bridge's Device Control, Link Capabilities and Link Status words.
struct QxgmBridgePcieRegs {
    USHORT DeviceControl;
    ULONG LinkCapabilities;
    USHORT LinkStatus;
};
BOOLEAN QxgmReadBridgePcieRegs(QxgmHardware *hw, ULONG bus, QxgmBridgePcieRegs *regs);
void QxgmEnableRelaxedOrdering(QxgmHardware *hw);
void QxgmDisableRelaxedOrdering(QxgmHardware *hw);
BOOLEAN QxgmReadOwnConfigDword(QxgmHardware *hw, ULONG bus, ULONG slot, ULONG offset, ULONG *value);
void QxgmDisableDecodeAndMaster(QxgmHardware *hw);
void QxgmReadOwnPcieLink(QxgmHardware *hw);
void QxgmSetMemoryDecode(QxgmHardware *hw, BOOLEAN on);
void QxgmDisableIoDecode(QxgmHardware *hw);
BOOLEAN QxgmFindParentBridge(QxgmHardware *hw, UCHAR *bus, UCHAR *device, UCHAR *function);
void QxgmLocateRootPort(QxgmHardware *hw);
BOOLEAN QxgmTrainLinkToGen2(QxgmHardware *hw);
BOOLEAN QxgmTrainLinkToGen1(QxgmHardware *hw);
void QxgmSetBridgeSerrEnable(QxgmHardware *hw, BOOLEAN on);
void QxgmSaveBridgeCommand(QxgmHardware *hw);
void QxgmRestoreBridgeSerrEnable(QxgmHardware *hw);
// Negotiated lane count from the adapter's own Link Status.
ULONG QxgmGetPcieLinkWidth(QxgmHardware *hw);

// Memory windows A and B, each spread over four sequencer registers.
// Read keeps both addresses as bring-up found them; park writes those back
// (before D3 and shutdown); program points A at the aperture base and B at
// its end (after D0, and for the aperture code).
void QxgmReadMemoryWindows(QxgmHardware *hw);
void QxgmWriteMemoryWindow(QxgmHardware *hw, ULONG window, ULONG address);
void QxgmParkMemoryWindows(QxgmHardware *hw);
void QxgmProgramMemoryWindows(QxgmHardware *hw);

// Video-BIOS OEM services.
ULONG QxgmVbiosQueryClockCaps(QxgmHardware *hw);
ULONG QxgmVbiosHasClockControl(QxgmHardware *hw);
BOOLEAN QxgmVbiosHasClockTables(QxgmHardware *hw);
ULONG QxgmVbiosSetClock(QxgmHardware *hw, ULONG type, ULONG value);
NTSTATUS QxgmVbiosSetClockRaw(QxgmHardware *hw, ULONG type, ULONG mhz);
ULONG QxgmVbiosGetClock(QxgmHardware *hw, ULONG type, ULONG *mhz);
NTSTATUS QxgmVbiosSetOemLevel(QxgmHardware *hw, ULONG level);
NTSTATUS QxgmVbiosGetOemLevel(QxgmHardware *hw);
NTSTATUS QxgmVbiosGetOemLevelInfo(QxgmHardware *hw, ULONG *info1, ULONG *info2);
ULONG QxgmVbiosAdjustDevices(ULONG deviceBits, QxgmHardware *hw);
ULONG QxgmVbiosQueryDevices(QxgmHardware *hw);
// INT 10h AX 0x4F14 BX 0: 0, the library status, or 87 when the BIOS did not answer.
ULONG QxgmReadSupportedDevices(QxgmHardware *hw);
ULONG QxgmSelectReportedDevices(QxgmHardware *hw);
void QxgmSetMonitorPower(QxgmHardware *hw, ULONG state);
ULONG QxgmBuildTvEdid(QxgmHardware *hw, UCHAR *buffer, ULONG size, ULONG outputMode);
ULONG QxgmBuildHdtvEdid(QxgmHardware *hw, UCHAR *buffer, ULONG size, ULONG outputMode);

// Register snapshot: groups 0, 8, 7 (from 0xC0), 13, 14, 15, 16, 10, 1, 11,
// group 4 index 0, then MMIO 0x8100-0x82FC.
constexpr ULONG QXGM_REGISTER_SNAPSHOT_SIZE = QXGM_REGISTER_SNAPSHOT_BYTES;
void QxgmSnapshotRegisters(QxgmHardware *hw, UCHAR *buffer);
void QxgmSetCrtcC2Bit3(QxgmHardware *hw);
void QxgmStallTicks(QxgmHardware *hw, ULONG count);
// Panel scaling state of the IGAs (BX 0x0406). The 0x900F generation uses
// the two-IGA form: 87 on any failure. The one-IGA form answers the
// library's status and changes nothing when the BIOS does not answer.
ULONG QxgmVbiosQueryPanelScaling(QxgmHardware *hw, ULONG twoIga, ULONG scalingCapable, ULONG sourceWidth);

// Small helpers shared by the units of this area.
inline BOOLEAN QxgmHwReadDword(QxgmHardware *hw, PCWSTR name, ULONG *value)
{
    return hw->Access.ReadRegistryDword && hw->Access.ReadRegistryDword(hw->Access.Context, name, value);
}
// A 4-byte option, or 'fallback' when it is missing.
inline ULONG QxgmHwReadDwordOr(QxgmHardware *hw, PCWSTR name, ULONG fallback)
{
    ULONG value;
    return QxgmHwReadDword(hw, name, &value) ? value : fallback;
}
inline void QxgmHwLog(QxgmHardware *hw, const char *text)
{
    if (hw->Access.Log)
        hw->Access.Log(hw->Access.Context, text);
}
inline UCHAR QxgmHwReadReg(QxgmHardware *hw, ULONG group, ULONG index)
{
    return hw->Access.BiosReadReg ? hw->Access.BiosReadReg(hw->Access.Context, group, index) : 0;
}
inline void QxgmHwWriteReg(QxgmHardware *hw, ULONG group, ULONG index, UCHAR value, UCHAR keepMask)
{
    if (hw->Access.BiosWriteReg)
        hw->Access.BiosWriteReg(hw->Access.Context, group, index, value, keepMask);
}
inline NTSTATUS QxgmHwInt10(QxgmHardware *hw, QxgmInt10Registers *regs)
{
    return hw->Access.BiosInt10 ? hw->Access.BiosInt10(hw->Access.Context, regs) : STATUS_NOT_IMPLEMENTED;
}
inline UCHAR QxgmHwRead8(QxgmHardware *hw, ULONG offset)
{
    return hw->Access.ReadRegisterUchar ? hw->Access.ReadRegisterUchar(hw->Access.Context, offset) : 0;
}
inline void QxgmHwWrite8(QxgmHardware *hw, ULONG offset, UCHAR value)
{
    if (hw->Access.WriteRegisterUchar)
        hw->Access.WriteRegisterUchar(hw->Access.Context, offset, value);
}
inline ULONG QxgmHwRead32(QxgmHardware *hw, ULONG offset)
{
    return hw->Access.ReadRegisterUlong ? hw->Access.ReadRegisterUlong(hw->Access.Context, offset) : 0;
}
inline void QxgmHwWrite32(QxgmHardware *hw, ULONG offset, ULONG value)
{
    if (hw->Access.WriteRegisterUlong)
        hw->Access.WriteRegisterUlong(hw->Access.Context, offset, value);
}
// The sequencer (VGA 0x3C4/0x3C5) and CRT controller (0x3D4/0x3D5) through
// the memory-mapped VGA registers.
constexpr ULONG QXGM_MMIO_SEQ_INDEX = 0x83C4, QXGM_MMIO_SEQ_DATA = 0x83C5;
constexpr ULONG QXGM_MMIO_CRTC_INDEX = 0x83D4, QXGM_MMIO_CRTC_DATA = 0x83D5;
inline UCHAR QxgmHwSeqRead(QxgmHardware *hw, UCHAR index)
{
    QxgmHwWrite8(hw, QXGM_MMIO_SEQ_INDEX, index);
    return QxgmHwRead8(hw, QXGM_MMIO_SEQ_DATA);
}
inline void QxgmHwSeqWrite(QxgmHardware *hw, UCHAR index, UCHAR value)
{
    QxgmHwWrite8(hw, QXGM_MMIO_SEQ_INDEX, index);
    QxgmHwWrite8(hw, QXGM_MMIO_SEQ_DATA, value);
}
inline UCHAR QxgmHwCrtcRead(QxgmHardware *hw, UCHAR index)
{
    QxgmHwWrite8(hw, QXGM_MMIO_CRTC_INDEX, index);
    return QxgmHwRead8(hw, QXGM_MMIO_CRTC_DATA);
}
inline void QxgmHwCrtcWrite(QxgmHardware *hw, UCHAR index, UCHAR value)
{
    QxgmHwWrite8(hw, QXGM_MMIO_CRTC_INDEX, index);
    QxgmHwWrite8(hw, QXGM_MMIO_CRTC_DATA, value);
}
inline ULONG QxgmHwOutside(QxgmHardware *hw, ULONG step, ULONG argument = 0)
{
    return hw->Access.Outside ? hw->Access.Outside(hw->Access.Context, step, argument) : 0;
}
inline BOOLEAN QxgmInt10Succeeded(NTSTATUS status, const QxgmInt10Registers &regs)
{
    return status == 0 && (regs.Eax & 0xFFFF) == 0x004F;
}
