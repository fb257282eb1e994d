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

// The ROM through the chip's own ROM enable (no legacy window).
void ReadChipRom(QxgmHardware *hw, UCHAR *image)
{
    QxgmHwWrite8(hw, 0x8838, 0x48);
    QxgmHwWrite8(hw, 0x8839, 0xA5);
    UCHAR select = QxgmHwRead8(hw, 0x8837);
    UCHAR saved = select & 7;
    if (saved == 2 || saved == 3)
        QxgmHwWrite8(hw, 0x8837, (UCHAR)((select & ~7) | (QxgmHwRead8(hw, 0x88C8) & 7)));
    if (hw->Access.ReadAdapterRom)
        hw->Access.ReadAdapterRom(hw->Access.Context, image, kImageSize);
    select = QxgmHwRead8(hw, 0x8837);
    QxgmHwWrite8(hw, 0x8837, (UCHAR)((select & ~7) | saved));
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
    if (QxgmLocalMemoryInSystemMemory(*hw)) {
        // The shared frame buffer's system-memory base.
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

ULONG BitCount(ULONG bits)
{
    ULONG count = 0;
    for (; bits; bits &= bits - 1)
        count++;
    return count;
}

// The board set-up of the double-memory boards: a second memory bank behind
// the two fixed window addresses.
void DoubleMemoryBoardSetup(QxgmHardware *hw)
{
    hw->DoubleMemory = 1;
    QxgmHwWriteReg(hw, 1, 0x01, 0x20, 0xDF);
    QxgmHwWriteReg(hw, 9, 0x00, 0x03, 0xF8);
    QxgmHwWriteReg(hw, 0, 0x6F, 0xB2, 0);
    QxgmHwWriteReg(hw, 0, 0xC7, 0x09, 0);
    hw->MemoryWindowA = 0x1FFBFFE0;
    hw->MemoryWindowB = 0x1FFDFFE0;
    QxgmParkMemoryWindows(hw);
}

// ACPI switches of the display side and the OEM output identifiers.
void AcpiAdjustments(QxgmHardware *hw)
{
    if (!(hw->PlatformMethods & 0x4))
        hw->PlatformMethodFallback = 1;
    if (QxgmIsOemA(hw) && hw->AcpiOutputCount)
        hw->OemAcpiSwitch = 1;
    if ((hw->Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_B ||
         hw->BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_C) &&
        hw->AcpiOutputCount) {
        hw->AdapterFlags |= QXGM_AF_ACPI_OUTPUTS;
        hw->OemAcpiIds[0] = (ULONG)QXGM_PCI_VENDOR_ID << 16 | 0x8004;
        hw->OemAcpiIds[1] = 0x310;
        hw->OemAcpiIds[2] = 0x4840;
        hw->OemAcpiIds[3] = 0x4000;
    }
}

void TrainLinkSpeed(QxgmHardware *hw)
{
    USHORT portVendor = (USHORT)(hw->RootPort.SavedConfig[0] | hw->RootPort.SavedConfig[1] << 8);
    if (hw->Identity.DeviceId == 0x9060 && hw->RootPort.Found && portVendor == QXGM_BRIDGE_VENDOR_PLX &&
        hw->BridgeVendorId == QXGM_BRIDGE_VENDOR_INTEL && (hw->BridgeDeviceId & 0xFF00) == 0x6500)
        QxgmTrainLinkToGen1(hw);
    else if (!hw->DynamicClockSupported && !hw->ThermalControlEnabled && hw->RootPort.Found)
        QxgmTrainLinkToGen2(hw);
}

// Clocks, voltage and thermal control as far as initialisation starts them.
void StartClockServices(QxgmHardware *hw)
{
    QxgmReadOwnPcieLink(hw);
    hw->LaneWidthInUse = QxgmGetPcieLinkWidth(hw);
    hw->MaxMemoryClock = QxgmHwOutside(hw, QXGM_STEP_DEFAULT_CLOCK_FROM_VCP, 0);
    hw->MaxEngineClock = QxgmHwOutside(hw, QXGM_STEP_DEFAULT_CLOCK_FROM_VCP, 4);
    hw->MaxInterfaceClock = QxgmHwOutside(hw, QXGM_STEP_DEFAULT_CLOCK_FROM_VCP, 5);
    // Vista and later change clocks only through the clock agent's utility
    // command (plan 2), whatever the registry says.
    hw->PowerChangePlan = QxgmHwReadDwordOr(hw, u"PowerChangePlan", 0);
    if (hw->PowerChangePlan == 0)
        hw->PowerChangePlan = 1;
    if (hw->OsVersion >= 0x600)
        hw->PowerChangePlan = 2;
    hw->ChangeVCoreMethod = QxgmHwReadDwordOr(hw, u"ChangeVCoreMethod", 4);
    QxgmHwOutside(hw, QXGM_STEP_INITIAL_VOLTSAVVY);
    QxgmHwOutside(hw, QXGM_STEP_INIT_THERMAL_CONTROL);
    QxgmHwOutside(hw, QXGM_STEP_INIT_FAMILY_VIDEO_CLOCK);
    QxgmHwOutside(hw, QXGM_STEP_START_VOLTSAVVY_TIMER);
    if (hw->ChipClass == QXGM_CHIP_CLASS_900F || hw->ChipClass == QXGM_CHIP_CLASS_6122)
        QxgmHwOutside(hw, QXGM_STEP_READ_POWER_MAN_OPTIONS);
}

void SetOutputCaps(QxgmHardware *hw)
{
    UCHAR first = 1, second = 1;
    if (hw->ChipClass == QXGM_CHIP_CLASS_8E00)
        second = QxgmIsFamily(*hw, QXGM_FAMILY_11) ? 1 : 0;
    else if (hw->ChipClass == QXGM_CHIP_CLASS_110F)
        first = second = 0;
    hw->OutputCaps[0] = first;
    hw->OutputCaps[1] = second;
}

void SetInterruptMasks(QxgmHardware *hw)
{
    if (hw->SimulatorMode) {
        hw->InterruptMask = 1;
    } else {
        hw->InterruptMask |= 5;
        if (QxgmHwOutside(hw, QXGM_STEP_THERMAL_READY))
            hw->InterruptMask |= 0x40000000;
    }
    if (!QxgmIsFamily(*hw, QXGM_FAMILY_17)) {
        if (hw->Identity.SubsystemId != 0x473)
            hw->InterruptMask |= 0x20000000;
        if (hw->ForceRetrainFromCorrectableError)
            hw->InterruptMask |= 0x7800;
    }
    hw->InterruptMask2 = 0x40C;
}

} // namespace

ULONG QxgmHwInitHardware(QxgmHardware *hw)
{
    hw->BoardMarker = (hw->Identity.SubsystemId == 0x470 || hw->Identity.SubsystemId == 0x471) ? 3 : 0;
    if (!hw->BiosHandle)
        return 1; // bring-up failed: the adapter stays without display services

    if (QxgmIsFamily(*hw, QXGM_FAMILY_9) && hw->Identity.RevisionId == 0)
        QxgmHwOutside(hw, QXGM_STEP_READ_FAMILY9_REVISION);
    QxgmHwOutside(hw, QXGM_STEP_START_DISPLAY_ENGINE);
    if (!hw->LegacyVga) {
        if (hw->Access.BiosPost) {
            hw->Access.BiosPost(hw->Access.Context);
            hw->Access.BiosPost(hw->Access.Context);
        }
        QxgmHwWriteReg(hw, 0, 0x67, 0, 0xFE);
    }
    QxgmLocateRootPort(hw);
    QxgmBridgePcieRegs bridge = {};
    const bool read = QxgmReadBridgePcieRegs(hw, hw->Identity.BusNumber, &bridge);
    hw->RelaxedOrderingMarker = read && (bridge.DeviceControl & QXGM_PCIE_RELAXED_ORDERING) ? 1 : 0;
    if (hw->Identity.RevisionId == 0)
        hw->Identity.RevisionId = (UCHAR)(1 - (QxgmHwReadReg(hw, 0, 0x36) >> 7));
    QxgmHwOutside(hw, QXGM_STEP_INIT_DIGITAL_AUDIO);
    if (QxgmIsFamily(*hw, QXGM_FAMILY_9) && QxgmIsOemA(hw))
        QxgmSaveBridgeCommand(hw);
    if (IsDoubleMemoryBoard(hw->Identity.SubsystemId) && !(QxgmHwReadReg(hw, 9, 0) & 0x10))
        DoubleMemoryBoardSetup(hw);
    QxgmProgramChipRegisters(hw);
    QxgmHwOutside(hw, QXGM_STEP_CREATE_DIGITAL_OUTPUT);
    if (QxgmIsFamily(*hw, QXGM_FAMILY_11))
        QxgmHwWriteReg(hw, 1, 0x2A, 0, 0);
    AcpiAdjustments(hw);

    hw->VideoMemorySize = QxgmGetVideoMemorySize(hw);
    if (hw->DoubleMemory && hw->VideoMemorySize < (256u << 20))
        hw->VideoMemorySize *= 2;
    QxgmReadMemoryWindows(hw);
    hw->ReservedTop = QxgmReservedTopSize(hw);
    QxgmReadMemoryType(hw);
    QxgmHwOutside(hw, QXGM_STEP_INIT_MODE_LIST_FILTER);
    QxgmHwOutside(hw, QXGM_STEP_BUILD_ADAPTER_MODE_LIST);
    if (hw->AdapterFlags & QXGM_AF_SIMULTANEOUS)
        QxgmHwOutside(hw, QXGM_STEP_LOAD_SIMULTANEOUS_TABLE);
    QxgmStartDisplays(hw);
    QxgmHwOutside(hw, QXGM_STEP_FIRST_BOOT_SETTINGS);
    QxgmHwOutside(hw, QXGM_STEP_INIT_SURROUNDING_VIEW);

    hw->PowerState = hw->MonitorPowerState = 1;
    hw->DynamicClockSupported = 0;
    hw->VideoFileInterfaceClock = QxgmHwReadDwordOr(hw, u"QxGDW_VideoFileDefaultInterfaceClock", 0);
    QxgmHwOutside(hw, QXGM_STEP_CLEAR_VIDEO_SLOTS);
    if (hw->ChipClass == QXGM_CHIP_CLASS_8E00)
        QxgmHwOutside(hw, QXGM_STEP_ENABLE_ENGINE_IDLE_COUNTER);
    QxgmHwOutside(hw, QXGM_STEP_INIT_VIDEO_MEMORY_BASE);
    if (!QxgmLayoutVideoMemory(hw))
        QxgmHwLog(hw, "QxgmInitHardware: video memory could not be laid out\n");
    if (hw->RootPort.Found)
        QxgmHwWrite32(hw, 0x8574, 0x1E0);

    hw->DynamicClockSupported = QxgmHwOutside(hw, QXGM_STEP_IS_VOLTSAVVY_SUPPORTED) ? 1 : 0;
    hw->ThermalControlEnabled = QxgmHwOutside(hw, QXGM_STEP_IS_THERMAL_CONTROL_ENABLED) ? 1 : 0;
    TrainLinkSpeed(hw);
    StartClockServices(hw);

    QxgmClearGartBit1(hw);
    QxgmHwWrite8(hw, QXGM_MMIO_SEQ_INDEX, 8);
    hw->VideoEngineBusy = 0;
    hw->EdidCheck = QxgmHwReadDwordOr(hw, u"EDIDCheck", 0);
    QxgmHwOutside(hw, QXGM_STEP_INIT_GART);
    if (hw->Access.WriteRegistry)
        hw->Access.WriteRegistry(hw->Access.Context, u"HardwareInformation.MemorySize", &hw->VideoMemorySize,
                                 4);
    SetOutputCaps(hw);
    QxgmHwOutside(hw, QXGM_STEP_START_OUTPUTS, hw->HdmiTvFeature & QXGM_HDMI_TV_WORK_AREA);
    hw->ForceRetrainFromCorrectableError =
        QxgmHwReadDwordOr(hw, u"QxGDW_Force_Retrain_From_Correctable_Error", 0);
    SetInterruptMasks(hw);
    QxgmSnapshotRegisters(hw, hw->RegisterSnapshot);

    if (hw->BridgeVendorId == QXGM_PARENT_BRIDGE_VENDOR_ID)
        hw->AudioDriverInstalled = QxgmHwReadDwordOr(hw, u"HDAudioDriverInstalled", 1);
    hw->VideoInputPort = QxgmHwReadDwordOr(hw, u"QxGDW_VIPEnabledChip", 0) ? 1 : 0;
    QxgmHwOutside(hw, QXGM_STEP_RESET_HARDWARE_BLOCK);
    hw->SnoopedAperture =
        (QxgmIsFamily(*hw, QXGM_FAMILY_13) && hw->Identity.RevisionId != 0 && hw->IntelChipset) ||
        QxgmIsFamily(*hw, QXGM_FAMILY_16) || QxgmIsFamily(*hw, QXGM_FAMILY_17);
    QxgmHwOutside(hw, QXGM_STEP_BUILD_PAIR_CHILD_TABLE, (hw->FeatureFlags & QXGM_FF_OEM_A_BRIDGE) ? 1 : 0);
    if (hw->LaneWidthInUse < 8)
        hw->AdapterFlags |= QXGM_AF_FEW_LANES;
    hw->HotplugDelayDuration = QxgmHwReadDwordOr(hw, u"HotplugDelayDuration", 500000);
    if (hw->AdapterFlags & QXGM_AF_DUAL_SCREEN_LAYOUT) {
        if (BitCount(hw->Masks->SupportedDevices) < 2)
            hw->AdapterFlags &= ~QXGM_AF_DUAL_SCREEN_LAYOUT;
        else
            QxgmHwOutside(hw, QXGM_STEP_SET_DUAL_SCREEN_LAYOUT);
    }
    return 1;
}

void QxgmEnableGart(QxgmHardware *hw)
{
    if (!(QxgmHwReadReg(hw, 8, 0xA0) & 0x10))
        QxgmHwWriteReg(hw, 8, 0xA0, 0x10, 0xEF);
}

void QxgmDisableGart(QxgmHardware *hw)
{
    if (QxgmHwReadReg(hw, 8, 0xA0) & 0x10)
        QxgmHwWriteReg(hw, 8, 0xA0, 0, 0xEF);
}

void QxgmClearGartBit1(QxgmHardware *hw)
{
    QxgmHwWriteReg(hw, 8, 0xA0, 0, 0xFD);
}
