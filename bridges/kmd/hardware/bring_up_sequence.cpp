// The order of the two start stages over the hardware group: bring-up
// (identity, options, windows, video BIOS) and hardware initialisation
// (chip registers, link, memory, displays).
#include <string.h>
#include "hardware/hw_steps.h"
#include "hardware/settings.h"

namespace
{

constexpr ULONG kImageSize = 0x10000;

bool HasSignature(const UCHAR *image)
{
    return image[0] == 0x55 && image[1] == 0xAA;
}

UCHAR Read8(QxgmHardware *hw, ULONG offset)
{
    return hw->Access.ReadRegisterUchar ? hw->Access.ReadRegisterUchar(hw->Access.Context, offset) : 0;
}
void Write8(QxgmHardware *hw, ULONG offset, UCHAR value)
{
    if (hw->Access.WriteRegisterUchar)
        hw->Access.WriteRegisterUchar(hw->Access.Context, offset, value);
}

// The ROM through the chip's own ROM enable (no legacy window).
void ReadChipRom(QxgmHardware *hw, UCHAR *image)
{
    Write8(hw, 0x8838, 0x48);
    Write8(hw, 0x8839, 0xA5);
    UCHAR select = Read8(hw, 0x8837);
    UCHAR saved = select & 7;
    if (saved == 2 || saved == 3)
        Write8(hw, 0x8837, (UCHAR)((select & ~7) | (Read8(hw, 0x88C8) & 7)));
    if (hw->Access.ReadAdapterRom)
        hw->Access.ReadAdapterRom(hw->Access.Context, image, kImageSize);
    select = Read8(hw, 0x8837);
    Write8(hw, 0x8837, (UCHAR)((select & ~7) | saved));
}

// The optional image file replaces the ROM only when it is a sound image:
// it is read into its own buffer, at most 64 KB, and checked first.
void ReadImageFile(QxgmHardware *hw, UCHAR *image)
{
    if (!hw->Access.ReadFile || !hw->Access.Allocate)
        return;
    UCHAR *file = static_cast<UCHAR *>(hw->Access.Allocate(hw->Access.Context, kImageSize));
    if (!file)
        return;
    memset(file, 0, kImageSize);
    ULONG length = hw->Access.ReadFile(hw->Access.Context, u"\\??\\C:\\QxBIOS.rom", file, kImageSize);
    if (length == 0 || length > kImageSize)
        QxgmHwLog(hw, "QxgmStartBiosLibrary: video-BIOS image file not read\n");
    else if (!QxgmIsValidRomImage(file, length))
        QxgmHwLog(hw, "QxgmStartBiosLibrary: video-BIOS image file is not a valid ROM image, ignored\n");
    else
        memcpy(image, file, kImageSize);
    hw->Access.Free(hw->Access.Context, file);
}

} // namespace

ULONG QxgmHwStartBiosLibrary(QxgmHardware *hw)
{
    if (!hw->Access.Allocate || !hw->Access.Free)
        return 0;
    UCHAR *image = static_cast<UCHAR *>(hw->Access.Allocate(hw->Access.Context, kImageSize));
    if (!image)
        return 0;
    memset(image, 0, kImageSize);
    if (hw->LegacyVga) {
        if (hw->Access.CopyLegacyRom)
            hw->Access.CopyLegacyRom(hw->Access.Context, image, kImageSize);
    } else {
        ReadChipRom(hw, image);
    }
    if ((hw->AdapterFlags & QXGM_AF_BIOS_FROM_FILE) &&
        (!HasSignature(image) || (hw->AdapterFlags & QXGM_AF_BIOS_FROM_FILE_ALWAYS)))
        ReadImageFile(hw, image);
    ULONG ok = 0;
    if (!HasSignature(image))
        QxgmHwLog(hw, "QxgmStartBiosLibrary: no valid video-BIOS image\n");
    else if (hw->Access.StartBiosLibrary &&
             hw->Access.StartBiosLibrary(hw->Access.Context, image, kImageSize))
        ok = 1;
    hw->Access.Free(hw->Access.Context, image);
    return ok;
}

ULONG QxgmHwBringUp(QxgmHardware *hw)
{
    if (!QxgmReadPciHeader(hw) || !QxgmIdentifyChip(hw) || !QxgmCollectMemoryBars(hw))
        return 0;
    if (!hw->LegacyVga)
        QxgmSetMemoryDecode(hw, TRUE);
    QxgmReadStartOptions(hw);
    QxgmSetOutputCapabilityOptions(hw);
    if (!QxgmMapRegisterWindows(hw))
        return 0;
    QxgmPublishHardwareInfo(hw);
    if (!QxgmHwStartBiosLibrary(hw))
        return 0;
    if (hw->ChipFamily == 14) {
        QxgmHwWriteReg(hw, 8, 0x70, 0, 0xFB);
        QxgmHwWriteReg(hw, 1, 0x1F, 0, 0xFE);
        if (hw->SimulatorMode) {
            QxgmHwWriteReg(hw, 8, 0x6F, 0x10, 0xCF);
            hw->SharedSystemMemoryBase = 0;
        } else {
            ULONG high = QxgmHwReadReg(hw, 7, 0xC3), low = QxgmHwReadReg(hw, 7, 0xC2) & 0xF0;
            hw->SharedSystemMemoryBase = (high << 8 | low) << 16;
        }
    }
    return 1;
}

namespace
{

bool IsDoubleMemoryBoard(USHORT id)
{
    return (id >= 0x100 && id <= 0x102) || (id >= 0x170 && id <= 0x172);
}

bool IsOemA(const QxgmHardware *hw)
{
    return hw->Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A ||
           hw->BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A;
}

ULONG OptionOr(QxgmHardware *hw, PCWSTR name, ULONG fallback)
{
    ULONG value;
    return QxgmHwReadDword(hw, name, &value) ? value : fallback;
}

} // namespace

ULONG QxgmHwInitHardware(QxgmHardware *hw, BOOLEAN clockOrThermalControl)
{
    hw->BoardMarker = (hw->Identity.SubsystemId == 0x470 || hw->Identity.SubsystemId == 0x471) ? 3 : 0;
    if (!hw->BiosHandle)
        return 1; // bring-up failed: the adapter stays without display services

    if (!hw->LegacyVga) {
        if (hw->Access.BiosPost) {
            hw->Access.BiosPost(hw->Access.Context);
            hw->Access.BiosPost(hw->Access.Context);
        }
        QxgmHwWriteReg(hw, 0, 0x67, 0, 0xFE);
    }
    QxgmLocateRootPort(hw);
    if (hw->Identity.RevisionId == 0)
        hw->Identity.RevisionId = (UCHAR)(1 - (QxgmHwReadReg(hw, 0, 0x36) >> 7));
    if (hw->ChipFamily == 9 && IsOemA(hw))
        QxgmSaveBridgeCommand(hw);
    if (IsDoubleMemoryBoard(hw->Identity.SubsystemId) && !(QxgmHwReadReg(hw, 9, 0) & 0x10)) {
        hw->DoubleMemory = 1;
        QxgmHwWriteReg(hw, 1, 0x01, 0x20, 0xDF);
        QxgmHwWriteReg(hw, 9, 0x00, 0x03, 0xF8);
        QxgmHwWriteReg(hw, 0, 0x6F, 0xB2, 0);
        QxgmHwWriteReg(hw, 0, 0xC7, 0x09, 0);
        QxgmWriteMemoryWindow(hw, 0, 0x1FFBFFE0);
        QxgmWriteMemoryWindow(hw, 1, 0x1FFDFFE0);
    }
    QxgmProgramChipRegisters(hw);
    if (hw->ChipFamily == 11)
        QxgmHwWriteReg(hw, 1, 0x2A, 0, 0);

    hw->VideoMemorySize = QxgmGetVideoMemorySize(hw);
    if (hw->DoubleMemory && hw->VideoMemorySize < (256u << 20))
        hw->VideoMemorySize *= 2;
    QxgmReadMemoryWindows(hw);
    hw->ReservedTop = QxgmReservedTopSize(hw);
    QxgmReadMemoryType(hw);

    // Display start: what the board supports and what is connected.
    QxgmReadSupportedDevices(hw);
    hw->TvHdtvAlwaysOn = OptionOr(hw, u"TV_HDTVAlwaysOn", 0xFFFFFFFF);
    hw->ForceHdmi3AsDvi3 = OptionOr(hw, u"QxGW_ForceHDMI3ASDVI3", 0);
    hw->ForceHdmi4AsDvi4 = OptionOr(hw, u"QxGW_ForceHDMI4ASDVI4", 0);
    QxgmVbiosQueryDevices(hw);
    QxgmSelectReportedDevices(hw);

    if (!QxgmLayoutVideoMemory(hw))
        QxgmHwLog(hw, "QxgmInitHardware: video memory could not be laid out\n");
    if (hw->RootPort.Found && hw->Access.WriteRegisterUlong)
        hw->Access.WriteRegisterUlong(hw->Access.Context, 0x8574, 0x1E0);

    USHORT portVendor = (USHORT)(hw->RootPort.SavedConfig[0] | hw->RootPort.SavedConfig[1] << 8);
    if (hw->Identity.DeviceId == 0x9060 && hw->RootPort.Found && portVendor == QXGM_BRIDGE_VENDOR_PLX &&
        hw->BridgeVendorId == QXGM_BRIDGE_VENDOR_INTEL && (hw->BridgeDeviceId & 0xFF00) == 0x6500)
        QxgmTrainLinkToGen1(hw);
    else if (!clockOrThermalControl && hw->RootPort.Found)
        QxgmTrainLinkToGen2(hw);
    QxgmReadOwnPcieLink(hw);
    hw->LaneWidthInUse = QxgmGetPcieLinkWidth(hw);

    QxgmHwWriteReg(hw, 8, 0xA0, 0, 0xFD); // GART bit 1 off
    Write8(hw, 0x83C4, 8);                // sequencer index 8 selected
    if (hw->Access.WriteRegistry)
        hw->Access.WriteRegistry(hw->Access.Context, u"HardwareInformation.MemorySize", &hw->VideoMemorySize,
                                 4);

    hw->SnoopedAperture = (hw->ChipFamily == 13 && hw->Identity.RevisionId != 0 && hw->IntelChipset) ||
                          hw->ChipFamily == 16 || hw->ChipFamily == 17;
    if (hw->LaneWidthInUse < 8)
        hw->AdapterFlags |= QXGM_AF_FEW_LANES;
    return 1;
}
