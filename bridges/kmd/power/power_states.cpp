// Device power states: the graphics kernel's requests for the adapter and
// its child devices, mapped onto the driver's six power states; what each
// transition saves and restores, the monitors' power, and the timing values
// of the transitions.
#include <dispmprt.h>

#include "bios/bios_interface.h"
#include "display/detect/detection.h"
#include "display/devices/device_model.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/devices/output_control.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/hw_steps.h"
#include "interrupt/interrupt_state.h"
#include "memory/gart.h"
#include "power/power_internal.h"
#include "power/power_transitions.h"
#include "services/services.h"

namespace
{

// The graphics kernel passes this UID for the adapter itself. kNoDevice has the same value but is
// compared with a converted device bit, never with a UID.
constexpr ULONG kAdapterUid = 0xFFFFFFFF;
constexpr ULONG kNoDevice = 0xFFFFFFFF;
// Seconds the clock hold lasts on platform B; AdapterTransition arms it with 0 elsewhere.
constexpr ULONG kHoldSecondsPlatformB = 180;
constexpr PCWSTR kMeasureTimeKey =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\QxDDX\\MeasureTime";
// VBIOS device numbers of the LCD, the TV and the HDTV.
constexpr ULONG kVbiosLcd = 2, kVbiosTv = 5, kVbiosHdtv = 6;
// Child UIDs accepted without a device (low halves; the maker's vendor ID above).
constexpr ULONG kSpareUids[3] = {0x0080, 0x0100, 0x0200};
constexpr ULONG kDisplayCapsSpareChildren = 0x1000;

QxgmHardware &Hw(QxgmAdapter *adapter)
{
    return adapter->Hw;
}

bool Generation8E00(const QxgmAdapter *adapter)
{
    return adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00;
}

bool Family9Or11(const QxgmAdapter *adapter)
{
    return adapter->Hw.ChipFamily == QXGM_FAMILY_9 || adapter->Hw.ChipFamily == QXGM_FAMILY_11;
}

// An AGP bus (bus interface 1).
bool AgpBus(const QxgmAdapter *adapter)
{
    return adapter->Hw.BusInterface == 1;
}

// Does nothing unless the chip is of the 0x8e00 generation on an AGP bus. The power-up writes the
// same register 0x92 with 0xF6, the complement of the 9 used here (0xFF - 0x09 = 0xF6).
void AgpQuiet(QxgmAdapter *adapter)
{
    if (Generation8E00(adapter) && AgpBus(adapter))
        QxgmBiosWriteReg(adapter, 8, 0x92, 9, 0xFF);
}

// The writes that switch off the 0x8e00 generation's display and memory
// clocks before D2, D3 and hibernation (families 9 and 11).
void Family9Or11PowerDown(QxgmAdapter *adapter, bool withClocks)
{
    // D2 stops after these two writes (withClocks false); D3 and hibernation go on to registers
    // 0x70 and 0x72.
    QxgmBiosWriteReg(adapter, 7, 0xE0, 0, 0xDF);
    QxgmBiosWriteReg(adapter, 8, 0xD7, 0, 0xF7);
    if (withClocks) {
        QxgmBiosWriteReg(adapter, 1, 0x70, 0, 0);
        QxgmBiosWriteReg(adapter, 1, 0x72, 0, 0);
    }
}

// Matches two runs of three subsystem IDs: 0x171 matches, 0x103 does not. The answer only decides
// whether the power-up logs a line.
bool BoardNeedsFixUp(const QxgmAdapter *adapter)
{
    const USHORT id = adapter->Hw.Identity.SubsystemId;
    return (id >= 0x100 && id <= 0x102) || (id >= 0x170 && id <= 0x172);
}

// The power-up of the adapter: the configuration, the video BIOS's state,
// the registers the chip lost, the devices to show.
void AdapterPowerUp(QxgmAdapter *adapter, ULONG previous)
{
    // 'previous' is the state recorded before this transition (2 D1, 3 D2, 4 D3, 5 hibernation)
    // and selects what must be brought back. The steps run in order: configuration space, video
    // BIOS, chip registers, GART, then the devices, since each group works on what the earlier
    // ones restored.
    QxgmPowerClockState &power = adapter->Power;
    QxgmHardware &hw = Hw(adapter);
    QxgmPostCode(adapter, 0x79);
    QxgmTestPciIds(adapter);
    power.PowerFlags |= QXGM_PF_POWER_UP;
    power.PciConfigSaved = FALSE;
    if (!hw.Identity.BootVga)
        QxgmSetMemoryDecode(&hw, TRUE);
    // The power-down set the re-post flag in advance. When the video BIOS still answers after D2,
    // D3 or hibernation, the flag is dropped here, so the branch below does not post the chip
    // again.
    if ((previous == 3 || previous == 4 || previous == 5) && QxgmIsVbiosAlive(adapter)) {
        power.PowerFlags &= ~QXGM_PF_REDO_POST;
        QxgmPostCode(adapter, 0x80);
        QxgmCheckStrapRegisters(adapter);
        QxgmPostCode(adapter, 0x81);
    }
    QxgmPostCode(adapter, 0x7A);
    // The flag is still set at this point because it outlives the power-up: the first source mode
    // set afterwards clears it.
    if (power.SuspendOrHibInProgress)
        adapter->Display.ModeSet.resumeWord = 1;
    if (hw.ChipFamily == QXGM_FAMILY_9 && QxgmOnPlatformA(adapter))
        QxgmSetBridgeSerrEnable(&hw, FALSE);
    // The flag goes only when the post succeeds. After a failure it survives to the end of this
    // function, which skips the memory windows below and makes the next monitor power-on run the
    // whole adapter power-up again.
    if (power.PowerFlags & QXGM_PF_REDO_POST) {
        QxgmTestPciConfig(adapter);
        QxgmPostCode(adapter, 0x7B);
        if (QxgmRedoPost(adapter))
            power.PowerFlags &= ~QXGM_PF_REDO_POST;
        QxgmPostCode(adapter, 0x7C);
        QxgmRestoreAfterPost(adapter);
    } else if (previous == 5 && hw.BiosHandle) {
        QxgmBiosRecordHead sync = {8, 0};
        CBiosSyncDataWithVbios(hw.BiosHandle, &sync);
    }
    QxgmPostCode(adapter, 0x7D);
    // The chip registers the start programs, which the power-down lost.
    QxgmProgramChipRegisters(&hw);
    QxgmPostCode(adapter, 0x7E);
    // With the hardware initialised again, a rotated source turns the
    // bridge's relaxed ordering off as its mode set did.
    QxgmApplyRotationOrdering(adapter);
    // Only a return from D1, D2, D3 or hibernation restores sleep state; a previous state of 1 or
    // 6 skips the block.
    if (previous >= 2 && previous <= 5) {
        QxgmRestoreAfterSleep(adapter);
        if (AgpBus(adapter))
            QxgmBiosWriteReg(adapter, 8, 0x92, 0, 0xF6);
        if (BoardNeedsFixUp(adapter))
            QxgmLogPrintf(DPFLTR_INFO_LEVEL, "QxgmSetPowerState: board set-up of the start kept\n");
    }
    QxgmEnableGart(&hw);
    QxgmRestoreGart(adapter);
    if (hw.ChipClass == QXGM_CHIP_CLASS_900F)
        QxgmRestoreDigitalAudioBlocks(adapter);
    QxgmVbiosQueryDevices(&hw);

    QxgmDisplayState &display = adapter->Display;
    // Must come before the comparisons below: it recomputes DisplayOutsPreferred from the
    // connection status, and they all read that word.
    const ULONG preferred = QxgmRefreshActiveDevices(adapter);
    QxgmSavePrimaryDevices(adapter, QxgmSelectPrimaryDevices(adapter, preferred));
    // Devices connected earlier that are no longer preferred. With 0x3 connected before and 0x1
    // preferred now, gone is 0x2, and only that device is switched off.
    const ULONG gone = display.Masks.PreviousConnected & ~display.DisplayOutsPreferred;
    if (gone) {
        QxgmSetIgaDevicesOnOff(adapter, 0, 0, gone);
        QxgmSetIgaDevicesOnOff(adapter, 0, 1, gone);
    }
    // The IGA assignment is rebuilt only when the preferred set differs from the devices in use.
    // The last argument of QxgmAssignSourceDevices is true for exactly two devices, so one or
    // three give false.
    if (display.DisplayOutsPreferred != display.DisplayDevices) {
        QxgmSplitActiveDevices(adapter);
        if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS)
            QxgmApplySimultaneousToIgas(adapter);
        QxgmAssignSourceDevices(adapter, 0, QxgmCountBits(display.DisplayOutsPreferred) == 2);
        QxgmVbiosSetIgaDevices(adapter, display.IgaDevices);
    }
    if (hw.ApertureWindowBase && !(power.PowerFlags & QXGM_PF_REDO_POST))
        QxgmProgramMemoryWindows(&hw);
    QxgmPostCode(adapter, 0x7F);
    // Clears bits 4 to 11, which hold the entered-state bits and the power-up bit, and leaves the
    // re-post flag in bit 0. PowerFlags is therefore 0 after a complete power-up, and
    // ChildTransition relies on that.
    power.PowerFlags &= ~0xFF0u;
    // The next submission initialises the engine again.
    power.PowerUpPending = 1;
}

// Undone by QxgmProgramMemoryWindows in the power-up; both depend on ApertureWindowBase being set.
void ParkWindows(QxgmAdapter *adapter)
{
    if (adapter->Hw.ApertureWindowBase)
        QxgmParkMemoryWindows(&adapter->Hw);
}

// Takes the adapter to one of six states: 1 to 4 are D0 to D3, 5 is hibernation and 6 shutdown.
// Returns 0, or 87 for any other number. It records every new state except 1; the return to 1 is
// recorded by ChildTransition when a monitor comes on.
ULONG AdapterTransition(QxgmAdapter *adapter, ULONG state)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmHardware &hw = Hw(adapter);
    const ULONG previous = hw.PowerState;
    // The clocks go to the highest level while the chip is still fully up, before any step below
    // quiets it. QxgmVoltsavvySupported requires a nonzero level count, so the highest level is
    // not null here.
    if (state != 1 && QxgmVoltsavvySupported(adapter)) {
        const QxgmClockSet *highest = QxgmHighestLevel(adapter);
        QxgmRequestClockChange(adapter, highest, &power.CurrentSet, highest, QXGM_CLOCK_REQUEST_SUSPEND,
                               power.VoltsavvyMask);
    }
    switch (state) {
    case 1:
        AdapterPowerUp(adapter, previous);
        break;
    case 2:
        QxgmSavePciConfig(adapter);
        AgpQuiet(adapter);
        power.PowerFlags |= QXGM_PF_ENTERED_D1;
        power.SuspendOrHibInProgress = TRUE;
        break;
    case 3:
        QxgmSavePciConfig(adapter);
        // Only this generation is marked for a new post after D2; D3 and hibernation mark every
        // chip.
        if (Generation8E00(adapter)) {
            power.PowerFlags |= QXGM_PF_REDO_POST;
            AgpQuiet(adapter);
            if (Family9Or11(adapter)) {
                Family9Or11PowerDown(adapter, false);
                if (QxgmOnPlatformA(adapter))
                    QxgmSetBridgeSerrEnable(&hw, FALSE);
            }
        }
        power.PowerFlags |= QXGM_PF_ENTERED_D2;
        power.SuspendOrHibInProgress = TRUE;
        break;
    case 4:
        ParkWindows(adapter);
        QxgmSavePciConfig(adapter);
        power.SuspendOrHibInProgress = TRUE;
        power.PciConfigSaved = FALSE;
        // hw.PowerState still holds the old state here. Coming from D0, the reset clears only
        // SourceModeSet; the IGA records are cleared by the second call at the end of
        // DxgkDdiSetPowerState, when the new state is recorded.
        if (adapter->Display.SourceModeSet)
            QxgmResetIgaPowerState(adapter);
        if (adapter->Ops.DisableEngineInterrupts)
            adapter->Ops.DisableEngineInterrupts(adapter);
        if (Generation8E00(adapter)) {
            AgpQuiet(adapter);
            // D3 turns off the bridge's SERR, decoding and bus mastering for both families,
            // whereas hibernation does so only for family 9 on platform A.
            if (Family9Or11(adapter)) {
                Family9Or11PowerDown(adapter, true);
                QxgmSetBridgeSerrEnable(&hw, FALSE);
                QxgmDisableDecodeAndMaster(&hw);
            }
        }
        power.PowerFlags |= QXGM_PF_REDO_POST | QXGM_PF_ENTERED_D3;
        break;
    case 5:
        ParkWindows(adapter);
        QxgmSavePciConfig(adapter);
        AgpQuiet(adapter);
        if (adapter->Display.SourceModeSet)
            QxgmResetIgaPowerState(adapter);
        if (adapter->Ops.DisableEngineInterrupts)
            adapter->Ops.DisableEngineInterrupts(adapter);
        if (Generation8E00(adapter)) {
            power.PowerFlags |= QXGM_PF_REDO_POST;
            if (Family9Or11(adapter))
                Family9Or11PowerDown(adapter, true);
            if (hw.ChipFamily == QXGM_FAMILY_9 && QxgmOnPlatformA(adapter)) {
                QxgmSetBridgeSerrEnable(&hw, FALSE);
                QxgmDisableDecodeAndMaster(&hw);
            }
        }
        power.PowerFlags |= QXGM_PF_REDO_POST | QXGM_PF_ENTERED_HIBERNATION;
        power.SuspendOrHibInProgress = TRUE;
        break;
    // Shutdown saves no configuration and sets no power flag, as nothing resumes from it.
    case 6:
        ParkWindows(adapter);
        QxgmCloseDebugLog();
        break;
    default:
        // Returns before hw.PowerState is written, so the recorded state stays as it was.
        // DxgkDdiSetPowerState turns 87 into STATUS_INVALID_PARAMETER.
        return 87;
    }
    if (state != 1) {
        hw.PowerState = state;
        QxgmPostCode(adapter, 0x78);
        QxgmVbiosSetIgaDevices(adapter, nullptr);
    }
    // Also true on the way back to D0, so the hold is armed again and its time counts from the
    // resume, not from the suspend. A hold of 0 seconds is over at the first housekeeping tick
    // that tests it, because an elapsed time of 0 is not below 0.
    if (power.SuspendOrHibInProgress) {
        const ULONG seconds =
            QxgmOnPlatformB(adapter) || hw.BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_B
                ? kHoldSecondsPlatformB
                : 0;
        QxgmArmClockHold(adapter, seconds);
    }
    return 0;
}

// Takes one monitor to a state, with the same numbers as the adapter's. 'bit' is the driver's
// device bit and 'vbiosDevice' the video BIOS's number for the same device. Returns 0, or 87 for
// an unknown state.
ULONG ChildTransition(QxgmAdapter *adapter, ULONG state, ULONG bit, ULONG vbiosDevice)
{
    QxgmPowerClockState &power = adapter->Power;
    if (power.MonitorSequencing == 1 && vbiosDevice == kVbiosLcd)
        QxgmStallMicroseconds(500000);
    switch (state) {
    case 1:
        QxgmPostCode(adapter, 0x72);
        // Nonzero flags mean that the adapter has not been powered up since its last sleep, or
        // that its new post failed. The adapter is brought up first, as the monitor cannot be
        // driven before it.
        if (power.PowerFlags) {
            QxgmIncrementRegistryCounter(adapter, u"PowerTestRedoPostCount");
            QxgmRedoAdapterPowerUp(adapter);
        }
        power.MonitorPowerViaVbios = 0;
        QxgmSetMonitorPower(adapter, 1, bit, vbiosDevice);
        break;
    case 2:
    case 3:
        QxgmPostCode(adapter, state == 2 ? 0x73 : 0x74);
        power.MonitorPowerViaVbios = 1;
        QxgmSavePciConfig(adapter);
        QxgmSetMonitorPower(adapter, state, bit, vbiosDevice);
        break;
    case 4:
        QxgmPostCode(adapter, 0x75);
        power.MonitorPowerViaVbios = 1;
        QxgmSavePciConfig(adapter);
        // The HDTV and TV outputs each get a register write of their own before the common
        // power-down.
        if (vbiosDevice == kVbiosHdtv)
            QxgmBiosWriteReg(adapter, 1, 0x8F, 0, 0x7F);
        else if (vbiosDevice == kVbiosTv)
            QxgmBiosWriteReg(adapter, 0, 0x3D, 0, 0);
        QxgmSetMonitorPower(adapter, 4, bit, vbiosDevice);
        break;
    // Hibernation only saves the configuration; unlike the other sleep states it sends the monitor
    // no power change.
    case 5:
        QxgmPostCode(adapter, 0x76);
        QxgmSavePciConfig(adapter);
        break;
    case 6:
        QxgmPostCode(adapter, 0x77);
        // The monitor has no shutdown state, so it is sent to D3.
        QxgmSetMonitorPower(adapter, 4, bit, vbiosDevice);
        break;
    default:
        return 87;
    }
    // The adapter and its monitors share this one word, so the last transition of either decides
    // it. A monitor power-on puts it back to 1 only when a source mode is set or sequencing is on;
    // otherwise the sleep state stays recorded.
    if (state != 1) {
        QxgmPostCode(adapter, 0x78);
        adapter->Hw.PowerState = state;
    } else if (adapter->Display.SourceModeSet || power.MonitorSequencing) {
        adapter->Hw.PowerState = 1;
        power.PciConfigSaved = FALSE;
    }
    if (power.MonitorSequencing)
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(0x3C4)), 2);
    return 0;
}

// A UID no device bit converts to: three spare UIDs of the maker are
// accepted (and change nothing) when the output capabilities allow them.
ULONG UnknownChild(QxgmAdapter *adapter, ULONG uid, ULONG state)
{
    // States outside 1 to 6 are refused even for a spare UID.
    if (!(adapter->Hw.DisplayCaps & kDisplayCapsSpareChildren) || state < 1 || state > 6)
        return 87;
    for (ULONG low : kSpareUids)
        if (uid == QxgmMakeChildUid(low))
            return 0;
    return 87;
}

// Whether a UID names a device pair of the pair table (reported as a child
// of its own when the OEM bridge flag is set).
bool PairChild(QxgmAdapter *adapter, ULONG bits)
{
    if (!(adapter->Hw.FeatureFlags & QXGM_FF_OEM_A_BRIDGE) || QxgmCountBits(bits) < 2)
        return false;
    const QxgmDisplayState &display = adapter->Display;
    // The table pointer is tested in the loop condition, so without a table the loop ends at once
    // and the answer is false.
    for (ULONG i = 0; display.PairChildTable && i < display.PairChildCount; i++)
        if (display.PairChildTable[i].PairMask == bits)
            return true;
    return false;
}

} // namespace

// Combines the device state with the system's power action. D3 (4) with hibernate gives 5, with a
// shutdown action 6, and with plain sleep stays 4. D0 is passed through whatever the action, so a
// resume that carries the hibernate action still powers up.
ULONG QxgmDerivePowerState(ULONG devicePowerState, ULONG action)
{
    if (devicePowerState > 1) {
        if (action == PowerActionHibernate)
            return 5;
        if (action == PowerActionShutdown || action == PowerActionShutdownReset ||
            action == PowerActionShutdownOff)
            return 6;
    }
    return devicePowerState;
}

// Sends a request to the adapter, to a monitor, or to the spare-UID check. Only request->State is
// used, the derived state, not the one the graphics kernel asked for.
ULONG QxgmSetPowerState(QxgmAdapter *adapter, ULONG uid, const QxgmPowerRequest *request)
{
    const ULONG state = request->State;
    ULONG result;
    const ULONG bit = QxgmAcpiIdToDeviceBit(adapter, uid);
    if (uid == kAdapterUid) {
        result = AdapterTransition(adapter, state);
    } else if (bit == 0 || bit == kNoDevice) {
        // The conversion found no device bit, either 0 or all ones.
        result = UnknownChild(adapter, uid, state);
    } else if (!(bit & adapter->Display.DisplayOutsPreferred) || PairChild(adapter, bit)) {
        return 0;
    } else {
        result = ChildTransition(adapter, state, bit, QxgmDeviceBitToVbiosDevice(bit));
    }
    return result;
}

// Repeats the adapter's power-up from a monitor's power-on. The nested QxgmSetPowerState call uses
// the adapter's UID, so it goes to AdapterTransition and cannot come back to ChildTransition.
VOID QxgmRedoAdapterPowerUp(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    if (hw.ChipFamily == QXGM_FAMILY_9) {
        const UCHAR *saved = adapter->Power.SavedPciConfig;
        const ULONG bus = hw.Identity.BusNumber;
        // Byte offsets in configuration space; 4 is the command word, 44 and 46 the subsystem IDs
        // and 60 the interrupt line and pin. Each word is put together low byte first: saved bytes
        // 0x07, 0x01 at offset 4 give 0x0107.
        static const ULONG kWords[] = {4, 6, 44, 46, 60, 74, 76};
        for (ULONG offset : kWords)
            QxgmPortWriteConfigWord(&hw, bus, 0, 0, offset, (USHORT)(saved[offset] | saved[offset + 1] << 8));
        // The two base addresses come from QxgmBootConfigDword instead of the copy saved at the
        // transition.
        QxgmPortWriteConfigDword(&hw, bus, 0, 0, 0x10, QxgmBootConfigDword(adapter, 0x10));
        QxgmPortWriteConfigDword(&hw, bus, 0, 0, 0x14, QxgmBootConfigDword(adapter, 0x14));
    }
    QxgmPowerRequest request = {1, 0, 1};
    QxgmSetPowerState(adapter, kAdapterUid, &request);
}

VOID QxgmSetMonitorPower(QxgmAdapter *adapter, ULONG state, ULONG bit, ULONG vbiosDevice)
{
    (void)vbiosDevice;
    // Worked out once, so that the release at the end always matches the wait. The wait has no
    // timeout, so the caller must run at an IRQL where blocking is allowed.
    const bool locked = (adapter->Hw.AdapterFlags & QXGM_AF_CRT_HOTPLUG) && adapter->ModeMutex;
    if (locked)
        KeWaitForSingleObject(adapter->ModeMutex, Executive, KernelMode, FALSE, nullptr);
    if (adapter->Hw.FeatureFlags & QXGM_FF_NEW_CBIOS) {
        QxgmVbiosSetDevicePower(adapter, state, bit);
        // On a simultaneous-display board the device's companion follows it;
        // with the span flag the second call names no device.
        if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS) {
            // The device's own bit is removed: partners 0x3 for bit 0x1 leave 0x2. A result of 0
            // means there is no companion and no second call.
            const ULONG companion = QxgmSimultaneousPartners(adapter, bit) & ~bit;
            if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS_SPAN)
                QxgmVbiosSetDevicePower(adapter, state, 0);
            else if (companion)
                QxgmVbiosSetDevicePower(adapter, state, companion);
        }
    } else {
        // This overload takes no device bit, so the request is not limited to one monitor.
        QxgmSetMonitorPower(&adapter->Hw, state);
    }
    if (locked)
        KeReleaseMutex(adapter->ModeMutex, FALSE);
}

ULONG QxgmRefreshActiveDevices(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    display.DisplayOutsPreferred =
        QxgmResolvePreferredDevices(adapter, display.DisplayDevices, display.Masks.ConnectStatus, 1);
    // The extended desktop keeps its own copy.
    if (display.SeparateSources)
        display.SammDisplayOutsPreferred = display.DisplayOutsPreferred;
    return display.DisplayOutsPreferred;
}

// Forgets the mode set. Outside D0 the IGAs' last mode records are dropped too, so the next mode
// set finds no valid record to compare with.
VOID QxgmResetIgaPowerState(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    display.SourceModeSet = 0;
    if (adapter->Hw.PowerState != QXGM_POWER_STATE_D0)
        for (QxgmIgaModeState &iga : display.ModeSet.igas) {
            RtlZeroMemory(&iga.lastRecord, sizeof iga.lastRecord);
            iga.lastValid = 0;
        }
}

VOID QxgmNoOp(QxgmAdapter *) {}

VOID QxgmQueryMicroseconds(PLONGLONG microseconds)
{
    // The quotient and remainder are scaled separately, because counter * 1000000 would overflow
    // 64 bits after about 21 days at 10 MHz. At that frequency a counter of 25000001 gives 2 *
    // 1000000 + 5000001 * 1000000 / 10000000 = 2500000.
    LARGE_INTEGER frequency = {};
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    *microseconds = counter.QuadPart && frequency.QuadPart
                        ? (LONGLONG)((ULONGLONG)counter.QuadPart / (ULONGLONG)frequency.QuadPart * 1000000 +
                                     (ULONGLONG)counter.QuadPart % (ULONGLONG)frequency.QuadPart * 1000000 /
                                         (ULONGLONG)frequency.QuadPart)
                        : 0;
}

VOID QxgmRecordPowerTiming(QxgmAdapter *adapter, ULONG uid, ULONG milliseconds, ULONG state)
{
    // Zero-filled, which also terminates the name: the longer stem has 12 characters, and with the
    // digit and the terminator it takes 14 of the 16.
    WCHAR name[16] = {};
    PCWSTR value;
    if (uid == kAdapterUid) {
        value = state == 1 ? u"Adapter_On" : u"Adapter_Off";
        if (state == 1)
            adapter->Power.MonitorTransitions = 0;
    } else {
        const PCWSTR stem = state == 1 ? u"Monitor_On_" : u"Monitor_Off_";
        ULONG n = 0;
        while (stem[n]) {
            name[n] = stem[n];
            n++;
        }
        // The number counts monitor transitions since the adapter last came on and stops at 4. The
        // first monitor on is stored as Monitor_On_1; the fifth and later transitions write to the
        // names ending in 4.
        const ULONG count = adapter->Power.MonitorTransitions + 1;
        name[n] = (WCHAR)(u'0' + (count < 4 ? count : 4));
        adapter->Power.MonitorTransitions++;
        value = name;
    }
    QxgmWriteRegistryDword(kMeasureTimeKey, value, &milliseconds);
}

NTSTATUS NTAPI DxgkDdiSetPowerState(PVOID MiniportDeviceContext, ULONG DeviceUid,
                                    DEVICE_POWER_STATE DevicePowerState, POWER_ACTION ActionType)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter)
        return STATUS_INVALID_PARAMETER;
    // DEVICE_POWER_STATE counts from 1 for D0 to 4 for D3, which matches the driver's first four
    // states.
    const ULONG requested = (ULONG)DevicePowerState;
    const bool timed = (adapter->Hw.AdapterFlags & QXGM_AF_TIME_MEASURE) != 0;
    LONGLONG start = 0;
    if (timed)
        QxgmQueryMicroseconds(&start);
    QxgmPostCode(adapter, 0x70);
    if (DeviceUid == kAdapterUid) {
        if (requested == 1) {
            adapter->Power.RequestedAdapterPowerState = 1;
            QxgmQueryPlatformAcpiMethods(adapter);
        } else if (requested == 4) {
            if (adapter->Ops.WaitEngineIdle)
                adapter->Ops.WaitEngineIdle(adapter);
            if (adapter->Ops.DisableEngineInterrupts)
                adapter->Ops.DisableEngineInterrupts(adapter);
            QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
            QxgmBiosWriteReg(adapter, 8, 0xA0, 0, 0xFE);
        }
    } else if (requested == 1) {
        adapter->Hw.MonitorPowerState = 1;
    }
    QxgmPowerRequest request = {requested, (ULONG)ActionType, QxgmDerivePowerState(requested, ActionType)};
    const ULONG result = QxgmSetPowerState(adapter, DeviceUid, &request);
    // Sleep states are recorded after the transition and in derived form, so 5 or 6 can be stored
    // here; D0 was recorded before it.
    if (requested != 1) {
        if (DeviceUid == kAdapterUid)
            adapter->Power.RequestedAdapterPowerState = request.State;
        else
            adapter->Hw.MonitorPowerState = request.State;
    }
    // The transition has stored the new state by now, so this call also clears the IGA records
    // that the one inside AdapterTransition may have left.
    if (adapter->Hw.PowerState != QXGM_POWER_STATE_D0)
        QxgmResetIgaPowerState(adapter);
    if (timed) {
        LONGLONG end = 0;
        QxgmQueryMicroseconds(&end);
        QxgmRecordPowerTiming(adapter, DeviceUid, (ULONG)((end - start) / 1000), request.State);
    }
    QxgmPostCode(adapter, 0x71);
    return result == 87 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}
