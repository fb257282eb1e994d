// The steps of hardware initialisation that other areas own, dispatched to
// their routines.
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/outputs/tv_output.h"
#include "hardware/adapter_hardware.h"
#include "memory/gart.h"
#include "power/clock_start.h"
#include "power/power.h"
#include "services/services.h"

namespace
{

// The start's pair-child table: from the allowed combinations, or none.
VOID BuildPairChildren(QxgmAdapter *adapter, ULONG fromCombinations)
{
    // Limit handed to the enumeration. The array below is sized from it, so raising it also raises
    // the stack use.
    constexpr ULONG kMaximum = 100;
    // Room for every single device and the pairs up to the one past the limit.
    ULONG combinations[QXGM_DISPLAY_DEVICE_COUNT + kMaximum + 1];
    // A zero argument skips the enumeration and leaves the array unset; the count of 0 is then
    // what tells the table builder that there are no entries. The capacity is passed in elements,
    // not bytes.
    const ULONG count = fromCombinations
                            ? QxgmEnumDeviceCombinations(adapter, kMaximum, combinations,
                                                         sizeof combinations / sizeof combinations[0], 1)
                            : 0;
    QxgmBuildPairChildTable(adapter, combinations, count);
}

// The devices the video BIOS shows on either IGA.
ULONG IgaDevicesUnion(QxgmAdapter *adapter)
{
    ULONG devices[2] = {0, 0};
    // A failed BIOS query gives 0, the same result as no device on either IGA. Otherwise the two
    // masks are merged: 1 on the first IGA and 4 on the second give 5.
    return NT_SUCCESS(QxgmVbiosGetIgaDevices(adapter, devices)) ? devices[0] | devices[1] : 0;
}

// Up to two connected devices that can be shown together.
ULONG PartnerSet(QxgmAdapter *adapter)
{
    // The set grows by one pick per pass and goes back into the next pick, so the second choice is
    // made with the first one known. Without a first pick the result is 0; without a second it
    // holds the first device alone.
    ULONG set = 0;
    for (int i = 0; i < 2; i++) {
        const ULONG next = QxgmPickPartnerDevice(adapter, adapter->Display.Masks.ConnectStatus, set);
        if (!next)
            break;
        set |= next;
    }
    return set;
}

// The device's hot-plug port for the start (its attribute in the high
// word, 0xFFFF: no port); its DDC port goes into its record.
ULONG NativeModePorts(QxgmAdapter *adapter, ULONG bit)
{
    // Also the whole result when the BIOS query fails, so the attribute half is 0 in that case.
    constexpr ULONG kNoPort = 0xFFFF;
    QxgmNativeMode mode = {};
    // Word 0 is the input, in the video BIOS's own device numbering. Words 1 to 3 are used below
    // as the attribute, the hot-plug port and the DDC port.
    mode.Words[0] = QxgmDeviceBitToVbiosDevice(bit);
    if (!NT_SUCCESS(QxgmVbiosQueryDeviceNativeMode(adapter, &mode)))
        return kNoPort;
    // A device without a record loses only its DDC port; the hot-plug result is still returned.
    // The flag covers the whole adapter and is set as soon as one device has its port recorded.
    if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit)) {
        record->ddcPort = mode.Words[3];
        adapter->Display.PerDeviceDdcPorts = 1;
    }
    // The BIOS value 0xFF widens to 0xFFFF. An attribute of 0x12 with port 3 packs to 0x00120003,
    // and with port 0xFF to 0x0012FFFF.
    const ULONG port = mode.Words[2] == 0xFF ? kNoPort : mode.Words[2];
    return (mode.Words[1] & 0xFFFF) << 16 | port;
}

} // namespace

// Maps a step number to the routine that carries it out. The context must be the QxgmAdapter
// itself, as it is cast without a check. What the argument means depends on the step: a device
// bit, a yes/no choice or a value passed straight on. Steps that only act return 0, so 0 is no
// sign of failure there; the result says something only for steps that hand back a value.
ULONG QxgmRunOutsideStep(void *context, ULONG step, ULONG argument)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    (void)argument;
    switch (step) {
    case QXGM_STEP_READ_FAMILY9_REVISION:
        QxgmReadFamily9Revision(adapter);
        return 0;
    case QXGM_STEP_START_DISPLAY_ENGINE:
        QxgmStartDisplayEngine(adapter);
        return 0;
    case QXGM_STEP_INIT_DIGITAL_AUDIO:
        QxgmInitDigitalAudio(adapter);
        return 0;
    // One step covers both routines, the output block first and the audio entries after it. The
    // entries have no step of their own.
    case QXGM_STEP_CREATE_DIGITAL_OUTPUT:
        QxgmCreateDigitalOutputBlock(adapter);
        QxgmInitAudioOutputEntries(adapter);
        return 0;
    case QXGM_STEP_INIT_MODE_LIST_FILTER:
        QxgmInitModeListFilter(adapter);
        return 0;
    case QXGM_STEP_BUILD_ADAPTER_MODE_LIST:
        QxgmBuildAdapterModeList(adapter);
        return 0;
    case QXGM_STEP_LOAD_SIMULTANEOUS_TABLE:
        QxgmLoadSimultaneousTable(adapter);
        return 0;
    case QXGM_STEP_FIRST_BOOT_SETTINGS:
        QxgmFirstBootSettings(adapter);
        return 0;
    case QXGM_STEP_INIT_SURROUNDING_VIEW:
        return QxgmInitSurroundingView(adapter);
    case QXGM_STEP_INIT_VIDEO_MEMORY_BASE:
        QxgmInitVideoMemoryBase(adapter);
        return 0;
    case QXGM_STEP_DEFAULT_APERTURE_MB:
        return QxgmDefaultApertureSizeMb(adapter);
    case QXGM_STEP_START_OUTPUTS:
        QxgmStartOutputs(adapter, argument);
        return 0;
    // The argument is a yes/no choice: nonzero fills the table from the allowed combinations, 0
    // builds it with no entries.
    case QXGM_STEP_BUILD_PAIR_CHILD_TABLE:
        BuildPairChildren(adapter, argument);
        return 0;
    case QXGM_STEP_SET_DUAL_SCREEN_LAYOUT:
        QxgmSetDualScreenLayout(adapter);
        return 0;
    case QXGM_STEP_LOAD_SPAN_MODE_OPTIONS:
        QxgmLoadSpanModeOptions(adapter);
        return 0;
    case QXGM_STEP_LOAD_PRIMARY_DEVICES:
        return QxgmLoadPrimaryDevices(adapter);
    case QXGM_STEP_LOAD_CUSTOM_MODES:
        QxgmLoadCustomModes(adapter);
        return 0;
    case QXGM_STEP_SETUP_TV_RECORD:
        QxgmSetupTvRecord(adapter, argument);
        return 0;
    // The argument is the device bit. It finds the record and is passed on beside it.
    case QXGM_STEP_SETUP_CRT_RECORD:
        QxgmSetupCrtRecord(adapter, QxgmGetDeviceRecord(adapter, argument), argument);
        return 0;
    case QXGM_STEP_DEFAULT_DEVICE:
        return QxgmDefaultDevice(adapter);
    case QXGM_STEP_CONNECTED_DEVICES_KNOWN:
        return QxgmConnectedDevicesKnown(adapter);
    case QXGM_STEP_SETUP_DEFAULT_PANEL:
        QxgmSetupDefaultPanel(adapter, argument);
        return 0;
    case QXGM_STEP_IGA_DEVICES:
        return IgaDevicesUnion(adapter);
    case QXGM_STEP_REFRESH_CONNECTED_MONITORS:
        QxgmRefreshConnectedMonitors(adapter, argument);
        return 0;
    case QXGM_STEP_PICK_PARTNER_DEVICES:
        return PartnerSet(adapter);
    // The video parameters are set up in the same step, after the boot preference has been
    // applied.
    case QXGM_STEP_APPLY_BOOT_PREFERENCE:
        QxgmApplyBootPreference(adapter, argument);
        QxgmInitVideoParameters(adapter);
        return 0;
    case QXGM_STEP_HDMI_TYPE:
        return QxgmHdmiTypeAvailable(adapter);
    case QXGM_STEP_DISPLAY_OPTIONS:
        QxgmReadDisplayOptions(adapter);
        return 0;
    // The result is packed: compare the low word with 0xFFFF to learn whether there is a port, and
    // take the attribute from the high word.
    case QXGM_STEP_DEVICE_NATIVE_MODE:
        return NativeModePorts(adapter, argument);
    case QXGM_STEP_HPD_PORT_TO_INTERRUPT:
        return QxgmHpdPortToInterruptBit(adapter, argument);
    case QXGM_STEP_DIGITAL_LINK_FILTER:
        QxgmDigitalLinkFilter(adapter);
        return 0;
    case QXGM_STEP_RESET_HARDWARE_BLOCK:
        QxgmInstallResetHardwareBlock(adapter);
        return 0;
    case QXGM_STEP_IGA_DEVICES_OFF:
        QxgmTurnOffIgaDevices(adapter, argument);
        return 0;
    case QXGM_STEP_SIMULTANEOUS_DEVICES:
        return QxgmSimultaneousDevices(adapter, argument);
    case QXGM_STEP_PUBLISH_BIOS_STRING:
        QxgmPublishBiosString(adapter);
        return 0;
    // The answer is worked out for the IGA devices held in the adapter at this moment, so that
    // field must be current before the step is asked for.
    case QXGM_STEP_VOLTSAVVY_ALLOWED:
        return QxgmVoltsavvyAllowedForConfig(adapter, argument, 0, adapter->Display.IgaDevices);
    case QXGM_STEP_START_VOLTSAVVY:
        QxgmStartVoltsavvy(adapter, argument);
        return 0;
    case QXGM_STEP_STOP_VOLTSAVVY:
        QxgmStopVoltsavvy(adapter, argument);
        return 0;
    case QXGM_STEP_SWITCH_VOLTSAVVY_LEVEL:
        QxgmSwitchVoltsavvyLevel(adapter, argument);
        return 0;
    // The operation is optional. With none installed the step does nothing and returns 0 all the
    // same.
    case QXGM_STEP_CLEAR_VIDEO_SLOTS:
        if (adapter->Ops.ClearVideoSlots)
            adapter->Ops.ClearVideoSlots(adapter);
        return 0;
    case QXGM_STEP_ENABLE_ENGINE_IDLE_COUNTER:
        QxgmEnableEngineIdleCounter(adapter);
        return 0;
    case QXGM_STEP_IS_VOLTSAVVY_SUPPORTED:
        return QxgmIsVoltsavvySupported(adapter);
    case QXGM_STEP_IS_THERMAL_CONTROL_ENABLED:
        return QxgmIsThermalControlEnabled(adapter);
    case QXGM_STEP_DEFAULT_CLOCK_FROM_VCP:
        return QxgmGetDefaultClockFromVcp(adapter, argument);
    case QXGM_STEP_INITIAL_VOLTSAVVY:
        QxgmInitialVoltsavvy(adapter);
        return 0;
    case QXGM_STEP_INIT_THERMAL_CONTROL:
        QxgmInitThermalControl(adapter);
        return 0;
    case QXGM_STEP_INIT_FAMILY_VIDEO_CLOCK:
        QxgmInitFamilyVideoClock(adapter);
        return 0;
    case QXGM_STEP_START_VOLTSAVVY_TIMER:
        QxgmStartVoltsavvyTimer(adapter);
        return 0;
    case QXGM_STEP_READ_POWER_MAN_OPTIONS:
        QxgmReadPowerManOptions(adapter);
        return 0;
    case QXGM_STEP_THERMAL_READY:
        return QxgmThermalReady(adapter);
    case QXGM_STEP_RETRAIN_PCIE_LINK:
        QxgmRetrainPcieLink(adapter, argument);
        return 0;
    case QXGM_STEP_RETRAIN_PCIE_LINK_TO_GEN:
        QxgmRetrainPcieLinkToGen(adapter, argument);
        return 0;
    case QXGM_STEP_RETRAIN_PCIE_LINK_AT_INIT:
        QxgmRetrainPcieLinkAtInit(adapter, argument);
        return 0;
    // The outcome is reduced to exactly 1 or 0, so callers can compare it with either.
    case QXGM_STEP_INIT_GART:
        return QxgmInitGart(adapter) ? 1 : 0;
    // An unknown step returns 0 just like a completed one, so a new step number without a case
    // here goes unnoticed.
    default:
        return 0;
    }
}
