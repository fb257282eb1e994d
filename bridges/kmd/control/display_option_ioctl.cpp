// The display-option family of private I/O controls: the shown, connected,
// available and primary devices and their switch, detection, the
// platform's hot keys (the CRTC bytes 0x52 and 0x6B the video BIOS shares),
// refresh rates and their override, panel and monitor data, custom modes,
// power-saving selection, identity words, notification events, and the
// pass-throughs to the display side. Devices travel in the utility
// encoding and are converted at the edge. Every size is checked before
// anything changes (122, or 87 where stated) and nothing is written outside
// the caller's output.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/ioctl_family.h"
#include "bios/bios_interface.h"
#include "display/outputs/digital_output.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/crt_adjust.h"
#include "display/detect/detection.h"
#include "display/devices/device_model.h"
#include "display/modeset/mode_set.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/chip_caps.h"
#include "power/power.h"
#include "power/power_internal.h"

#include <cstring>

namespace
{

constexpr ULONG SCRATCH_SIZE = 80;
// Tested against QxgmDisplayCaps in AfterSwitch; an adapter without this bit gets no gamma reload
// after a switch.
constexpr ULONG GAMMA_CAPABILITY = 0x100000;
// The two HotkeyMode values treated apart here. In mode A the driver keeps an on/off state in CR6B
// bit 0x10 and reports a hot-key change through ActiveDevices. In mode B the video BIOS is asked
// which devices are wanted and does the switch itself.
constexpr ULONG HOTKEY_MODE_A = 2;
constexpr ULONG HOTKEY_MODE_B = 5;
// The answer words of a switch and of a mode applied.
constexpr ULONG SWITCH_ANSWER = 512;
// Equal to SWITCH_ANSWER | 1, so a mode applied by another request and a successful device switch
// give the same word, 513.
constexpr ULONG APPLIED_ANSWER = 513;
// Utility bits the active-device answer adds.
constexpr ULONG UTILITY_TV = 0x4, UTILITY_SWITCHING_OFF = 0x8, UTILITY_HOTKEY_CHANGED = 0x80;
// A caller that puts this in input dword 1 of the active-device query gets its answer without
// UTILITY_TV, even with an HDTV shown and connected.
constexpr ULONG NO_HDTV_QUERY = 0xABCD;
// Of CR52 this code changes bit 0x08 (a switch is in progress) and the hot-key bits 0x10, 0x40 and
// 0x80. Of CR6B it changes bit 0x10 alone, the mark that hot keys are off.
constexpr UCHAR CR52 = 0x52, CR6B = 0x6B;
// The highest rate RefreshList still lists when pruning is on: 85 stays, 86 is left out.
constexpr ULONG MAX_RATE_HZ = 85;
// An EDID base block of 128 bytes plus one extension block; the largest output MonitorData
// accepts.
constexpr ULONG EDID_BYTES = 256;

// An absolute key shared by the whole system, unlike the adapter's own parameters, which go
// through QxgmSetRegistryParameter.
constexpr WCHAR kDirectDrawKey[] = u"\\Registry\\Machine\\Software\\Microsoft\\DirectDraw";

// The panel-type devices of 0x232600-0x232608, by input value 0-4.
const ULONG kPanelDevices[] = {QXGM_DEVICE_DVI, QXGM_DEVICE_DVI2, QXGM_DEVICE_DVI3, QXGM_DEVICE_DVI4,
                               QXGM_DEVICE_DP5};
// The devices whose refresh word 0x232548 stores.
constexpr ULONG REFRESH_WORD_DEVICES = QXGM_DEVICE_CRT | QXGM_DEVICE_LCD | QXGM_DEVICE_DVI2 | QXGM_DEVICE_DVI |
                                       QXGM_DEVICE_CRT2 | QXGM_DEVICE_HDMI3 | QXGM_DEVICE_LCD2 |
                                       QXGM_DEVICE_HDMI1 | QXGM_DEVICE_HDMI2 | QXGM_DEVICE_DP5;

// Returns a reference into the adapter's control state, so what one request stores here
// (SwitchInProgress, HotkeyOff, the override words) steers the requests that follow.
QxgmDisplayOptionState &Options(QxgmAdapter *adapter)
{
    return QxgmControl(adapter)->DisplayOptions;
}

ULONG ToUtility(QxgmAdapter *adapter, ULONG bits)
{
    return QxgmDeviceBitsToUtilityBits(adapter, bits);
}

// The result indexes Modes.sources and ModeChangePending directly, so it has to be a valid source
// for any view index a call can carry.
ULONG Source(const QxgmIoctlCall &call)
{
    return QxgmViewSource(call.Adapter, call.View);
}

// Span mode on a board whose two screens make one layout.
bool SpanLayout(QxgmAdapter *adapter)
{
    // Two places depend on this: SetActiveDevices then leaves the caller's output word alone, and
    // a new primary device (0x2324F8) makes source 0 be applied again.
    return (QxgmAdapterFlags(adapter) & QXGM_AF_DUAL_SCREEN_LAYOUT) && adapter->Display.SpanMode;
}

// Read-modify-write of the named bits of a CRTC byte the video BIOS
// shares (the caller holds the mode mutex).
VOID UpdateCrtc(QxgmAdapter *adapter, UCHAR index, UCHAR clear, UCHAR set)
{
    // Clearing comes before setting, so a bit named in both ends up set. Callers use that to force
    // one bit to a given state: clear 0x10 with set 0x10 turns 0x03 into 0x13, and clear 0x10 with
    // set 0 turns it back into 0x03.
    const UCHAR value = QxgmReadCrtc(adapter, index);
    QxgmWriteCrtc(adapter, index, static_cast<UCHAR>((value & ~clear) | set));
}

// Needed wherever the modes a device offers may have changed, as after a detection or a
// custom-mode request. The keys are zeroed before the rebuild, so no key from the earlier modes is
// left when it runs.
VOID ClearCachedSourceModes(QxgmAdapter *adapter)
{
    memset(adapter->Display.SourceListKeys, 0, sizeof adapter->Display.SourceListKeys);
    QxgmRebuildSourceModeLists(adapter, 0);
}

// The caller must take the before mask ahead of the detection, because the after mask is read from
// the live state here. With before 0x3 and after 0x6, device 0x4 is reported as arrived and then
// 0x1 as gone; equal masks report nothing.
VOID ReportChildChanges(QxgmAdapter *adapter, ULONG before)
{
    const ULONG after = adapter->Display.Masks.ConnectStatus;
    if (ULONG arrived = after & ~before)
        QxgmIndicateChildConnection(adapter, arrived, 1);
    if (ULONG left = before & ~after)
        QxgmIndicateChildConnection(adapter, left, 0);
}

// What follows a successful switch or mode application on the view.
VOID AfterSwitch(QxgmAdapter *adapter, ULONG source)
{
    // Read after the mode was applied, so the primary device is chosen from what is really shown
    // and not from what was asked for.
    const ULONG shown = adapter->Display.DisplayDevices;
    QxgmSavePrimaryDevices(adapter, QxgmSelectPrimaryDevices(adapter, shown));
    // Sources at 8 bits per pixel are passed over: in such modes the colour lookup table carries
    // the palette, which a gamma ramp would overwrite.
    if ((QxgmDisplayCaps(adapter) & GAMMA_CAPABILITY) && QxgmSourceBitsPerPixel(adapter, source) != 8) {
        QxgmLoadGammaSettings(adapter, source);
        QxgmProgramGamma(adapter, source);
    }
    QxgmResyncTvEncoder(adapter);
    // The pointer callback is optional and is tested before use.
    if (QxgmControl(adapter)->RefreshPointer)
        QxgmControl(adapter)->RefreshPointer(adapter, source);
}

// ---- Device selection ----

ULONG ActiveDevices(QxgmIoctlCall &call)
{
    if (!call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayOptionState &options = Options(adapter);
    const QxgmDisplayState &display = adapter->Display;
    ULONG answer = ToUtility(adapter, display.DisplayDevices);
    const ULONG hdtv = QXGM_DEVICE_HDTV;
    // The TV bit needs an HDTV that is both shown and still connected, and a caller that has not
    // opted out.
    if ((display.DisplayDevices & hdtv) && (display.Masks.ConnectStatus & hdtv) && call.In(1) != NO_HDTV_QUERY)
        answer |= UTILITY_TV;
    // Dual view counts as switching off, whatever the hot-key state says. For example, a converted
    // word of 0x1 with hot keys off is answered as 0x9.
    if (options.HotkeyOff || QxgmDualView(adapter))
        answer |= UTILITY_SWITCHING_OFF;
    // This report is given once: the flag ApplyHotkeyRequest raised is cleared as it is handed
    // out, so the next query comes back without 0x80. Outside mode A the flag is neither reported
    // nor cleared.
    if (options.HotkeyChanged && options.HotkeyMode == HOTKEY_MODE_A) {
        answer |= UTILITY_HOTKEY_CHANGED;
        options.HotkeyChanged = 0;
    }
    call.Out(0, answer);
    call.SetInformation(4);
    return QXGM_ERROR_SUCCESS;
}

// Stores the wanted set as the preferred one, applies the source's mode and rolls back if that
// fails. The output word starts at 512: success adds 1 (513), a switch already in progress adds 4
// (516), and a refusal or failure leaves it bare.
ULONG SetActiveDevices(QxgmIoctlCall &call)
{
    if (!call.HasIn(4) || !call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayState &display = adapter->Display;
    QxgmDisplayOptionState &options = Options(adapter);
    const ULONG utility = call.In(0);
    ULONG wanted = QxgmUtilityBitsToDeviceBits(adapter, utility);
    // An empty set, or one naming a device that is not connected, is turned away before any state
    // is touched.
    if (!wanted || (wanted & ~display.Masks.ConnectStatus))
        return QXGM_ERROR_INVALID_PARAMETER;
    // These two note what was requested, not what came of it; the failure path below does not
    // restore them.
    options.TvRequested = wanted & QXGM_DEVICE_TV;
    options.HdtvRequested = wanted & QXGM_DEVICE_HDTV;
    // Mode B takes no set that includes DVI. Emptying the set here sends the request to the
    // refusal further down, after the busy test.
    if (options.HotkeyMode == HOTKEY_MODE_B && (wanted & QXGM_DEVICE_DVI))
        wanted = 0;
    // Kept because both the refusal and the failed apply must undo the change the next step may
    // make.
    const ULONG hotkeyOffBefore = options.HotkeyOff;
    // Only mode A reads bit 0x8 of the request as "hot keys off"; in other modes the state stays
    // as it was.
    if (options.HotkeyMode == HOTKEY_MODE_A)
        options.HotkeyOff = (utility & UTILITY_SWITCHING_OFF) ? 1 : 0;
    ULONG answer = SWITCH_ANSWER;
    call.SetInformation(4);
    // In span mode the answer word is left as the caller gave it.
    const bool answered = !SpanLayout(adapter);
    auto reply = [&](ULONG word) {
        if (answered)
            call.Out(0, word);
    };
    // While 0x2325D0 holds the switch flag no mode is set. The call still succeeds, and the caller
    // tells this case apart by the 4 in 516.
    if (options.SwitchInProgress) {
        reply(answer | 4);
        return QXGM_ERROR_SUCCESS;
    }
    if (!wanted) {
        options.HotkeyOff = hotkeyOffBefore;
        reply(answer);
        return QXGM_ERROR_INVALID_PARAMETER;
    }
    // Read before the update below, so that a failed apply can put back the earlier bit 0x10
    // without touching the other bits of the shared byte.
    const UCHAR cr6bBefore = QxgmReadCrtc(adapter, CR6B);
    if (options.HotkeyMode == HOTKEY_MODE_A)
        UpdateCrtc(adapter, CR6B, 0x10, options.HotkeyOff ? 0x10 : 0);
    const ULONG source = Source(call);
    const ULONG preferredBefore = display.DisplayOutsPreferred;
    const ULONG shownBefore = display.DisplayDevices;
    // The wanted set reaches the rebuild and the apply through this field and not as an argument,
    // so it has to be stored before both.
    display.DisplayOutsPreferred = wanted;
    QxgmRebuildSourceModeLists(adapter, source);
    if (!QxgmApplySourceMode(adapter, source)) {
        // The previous set and hot-key state come back.
        display.DisplayOutsPreferred = preferredBefore;
        // DisplayDevices is put back too, whatever the failed apply left in it.
        display.DisplayDevices = shownBefore;
        options.HotkeyOff = hotkeyOffBefore;
        UpdateCrtc(adapter, CR6B, 0x10, cr6bBefore & 0x10);
        // The source lists were built for the refused set, so they are built once more for the
        // restored one.
        QxgmRebuildSourceModeLists(adapter, source);
        reply(answer);
        return QXGM_ERROR_INVALID_FUNCTION;
    }
    AfterSwitch(adapter, source);
    reply(answer | 1);
    return QXGM_ERROR_SUCCESS;
}

// The answer is the connected set as it stands at the end, whether or not a detection ran. With
// debounce (0x23240C) a detection may be skipped; without it (0x232D10) one runs on each call, and
// the time of the last detection is left alone.
ULONG DetectDisplays(QxgmIoctlCall &call, bool debounce)
{
    if (!call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayState &display = adapter->Display;
    QxgmDisplayOptionState &options = Options(adapter);
    const ULONG eventBits = QXGM_HOTPLUG_PLUGGED | QXGM_HOTPLUG_UNPLUGGED;
    // Taken once at the start: it decides whether to detect, and the same two bits are cleared
    // when the detection is done.
    const bool pending = (static_cast<ULONG>(display.HotplugChangeFlags) & eventBits) != 0;
    bool run = true;
    if (debounce) {
        if (!pending)
            QxgmSetHotplugDebounce(adapter, 0, 0);
        const LONGLONG now = QxgmSystemTime();
        // A waiting hot-plug event or a zero time of last detection runs it at once. Otherwise
        // more than one elapsed second is needed, so a caller polling quickly gets the stored
        // answer: 1 skips, 2 detects.
        run = pending || options.LastDetection == 0 || QxgmElapsedSeconds(adapter, now, options.LastDetection) > 1;
        if (run)
            options.LastDetection = now;
    }
    if (run) {
        // Must be read ahead of the detection, since ReportChildChanges compares it with the mask
        // the detection leaves behind.
        const ULONG before = display.Masks.ConnectStatus;
        QxgmRedetectAnalogDevices(adapter);
        ClearCachedSourceModes(adapter);
        // HDMI3's audio on class 0x8E00 is switched again as its record has
        // it.
        if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00 && (display.DisplayDevices & QXGM_DEVICE_HDMI3)) {
            QxgmDeviceRecord *hdmi = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDMI3);
            if (hdmi)
                QxgmSetAudioOutputEnabled(adapter, hdmi, hdmi->audioEnabled);
        }
        ReportChildChanges(adapter, before);
        // An exact comparison: the encoder is brought back in step only when the TV is the sole
        // device shown.
        if (debounce && display.DisplayDevices == QXGM_DEVICE_TV)
            QxgmResyncTvEncoder(adapter);
        // An atomic AND that takes away just the two event bits, so any other flag set at the same
        // moment from elsewhere is not lost.
        InterlockedAnd(&display.HotplugChangeFlags, static_cast<LONG>(~eventBits));
    }
    call.Out(0, ToUtility(adapter, display.Masks.ConnectStatus));
    call.SetInformation(4);
    return QXGM_ERROR_SUCCESS;
}

// The TV capability bits of the available-device answer.
ULONG TvCapabilities(QxgmAdapter *adapter)
{
    // Works from the supported devices, not the connected ones, so the bits describe the board
    // even with no TV attached.
    const ULONG supported = adapter->Display.Masks.SupportedDevices;
    ULONG bits = 0;
    if (supported & QXGM_DEVICE_TV) {
        const ULONG standards = adapter->Display.Tv[0].formatMask;
        // Each pair is a bit of the format mask and the utility bit it becomes; the order of bits
        // differs, so a shift would not do. A mask of 0x5 gives 0x4 for its 0x1 and 0x2 for its
        // 0x4, together 0x6.
        static const ULONG kMap[][2] = {{0x1, 0x4}, {0x2, 0x1}, {0x4, 0x2}, {0x8, 0x8}, {0x10, 0x1000},
                                        {0x20, 0x1000000}};
        for (const auto &m : kMap)
            if (standards & m[0])
                bits |= m[1];
    }
    // The HDTV formats in the utilities' form.
    if (supported & QXGM_DEVICE_HDTV)
        bits |= QxgmHdtvFormatsToUtility(adapter, adapter->Display.Tv[1].formatMask);
    return bits;
}

// A request that names no device succeeds and does nothing.
ULONG DevicesOnOff(QxgmIoctlCall &call, ULONG on)
{
    QxgmAdapter *adapter = call.Adapter;
    const ULONG utility = call.In(1);
    if (utility == 0)
        return QXGM_ERROR_SUCCESS;
    const ULONG bits = QxgmUtilityBitsToDeviceBits(adapter, utility);
    // The all-ones word is tested in its raw form as well, so that it means every device whatever
    // the conversion makes of it.
    if (utility == 0xFFFFFFFF || bits == QXGM_DEVICES_ALL) {
        QxgmSetAllIgasOnOff(adapter, on);
        return QXGM_ERROR_SUCCESS;
    }
    // One device per turn, because each may sit on a different IGA. The walk ends at
    // QXGM_DEVICE_DP5, so a new device bit above it would need this bound moved.
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
        if (bits & bit)
            QxgmSetIgaDevicesOnOff(adapter, on, QxgmIgaOfDevice(adapter, bit), bit);
    return QXGM_ERROR_SUCCESS;
}

ULONG DeviceCombinations(QxgmIoctlCall &call)
{
    // n comes from the caller. It is compared with OutSize() / 4 before 4 * n + 4 is worked out,
    // so a huge n cannot wrap the product. An output of 20 bytes is 5 dwords and takes n up to 4,
    // since 4 * 4 + 4 = 20.
    const ULONG n = call.In(1);
    // The count dword, n entries: all inside the output.
    if (!call.HasIn(8) || n >= call.OutSize() / 4 || !call.HasOut(4 * n + 4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // Zeroed first, as the byte count reported covers all n entries even when fewer combinations
    // are found.
    memset(call.OutBytes(), 0, 4 * n + 4);
    ULONG *list = static_cast<ULONG *>(QxgmAllocatePool(0, 4 * (n + 1), QXGM_POOL_TAG));
    if (!list)
        return QXGM_ERROR_NOT_ENOUGH_MEMORY;
    // The enumeration fills a pool block of its own and not the caller's output; that block is
    // released on the one path after it.
    const ULONG count = QxgmEnumDeviceCombinations(call.Adapter, n, list, n, 0);
    call.Out(0, count);
    // Bounded by n as well as by count, so a count larger than the room given cannot lead past the
    // end of the list or of the output.
    for (ULONG i = 0; i < count && i < n; i++)
        call.Out(1 + i, list[i]);
    QxgmFreePool(list);
    call.SetInformation(4 * n + 4);
    return QXGM_ERROR_SUCCESS;
}

// ---- Hot keys ----

ULONG HotkeysOn(QxgmAdapter *adapter)
{
    QxgmDisplayOptionState &options = Options(adapter);
    ULONG dviOnly = 0;
    // In mode A a nonzero HotkeyDVIOnly in the registry leaves the CRTC byte untouched and still
    // answers success. If the value cannot be read, the hot keys are turned on as usual.
    if (options.HotkeyMode == HOTKEY_MODE_A && QxgmGetRegistryDword(adapter, u"HotkeyDVIOnly", &dviOnly) == 0 &&
        dviOnly)
        return QXGM_ERROR_SUCCESS;
    // The board test comes before the mode test, so an OEM board in mode B gets 0x10 and not 0x90.
    // Nothing is cleared here; the named bits are added to what the byte holds.
    if (QxgmIsOemBoard(adapter->Hw))
        UpdateCrtc(adapter, CR52, 0, 0x10);
    else if (options.HotkeyMode == HOTKEY_MODE_B)
        UpdateCrtc(adapter, CR52, 0, 0x90);
    else
        UpdateCrtc(adapter, CR52, 0, 0x40);
    return QXGM_ERROR_SUCCESS;
}

// Takes the set the hot key asked for and does one of three things. During a switch it applies the
// mode at once, in mode B it lets the video BIOS switch, and otherwise it just notes the request
// for the utility to pick up.
ULONG ApplyHotkeyRequest(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayState &display = adapter->Display;
    QxgmDisplayOptionState &options = Options(adapter);
    ULONG requested;
    if (options.HotkeyMode == HOTKEY_MODE_B) {
        requested = QxgmQueryVbiosPanelState(adapter);
    } else {
        // Bit 7 is not part of the device word: 0x83 is read as 0x03.
        requested = QxgmReadCrtc(adapter, CR6B) & 0x7F;
    }
    requested = QxgmUtilityBitsToDeviceBits(adapter, requested);
    if (!requested)
        return QXGM_ERROR_INVALID_PARAMETER;
    // A switch in progress that already shows the requested set needs no second mode set.
    if (options.SwitchInProgress && requested == display.DisplayDevices)
        return QXGM_ERROR_SUCCESS;
    if (options.HotkeyMode == HOTKEY_MODE_B) {
        // A TV now shown is carried over into the new set, so a panel word that does not name it
        // does not turn it off.
        requested |= display.DisplayDevices & QXGM_DEVICE_TV;
        options.DeferredUpdate = 1;
    }
    const ULONG source = Source(call);
    // This case is handled before the mode B one, so during a switch the driver's own mode set is
    // used in every hot-key mode.
    if (options.SwitchInProgress) {
        display.DisplayOutsPreferred = requested;
        if (!QxgmApplySourceMode(adapter, source))
            return QXGM_ERROR_INVALID_FUNCTION;
        AfterSwitch(adapter, source);
        return QXGM_ERROR_SUCCESS;
    }
    if (options.HotkeyMode == HOTKEY_MODE_B) {
        // Zero is success. The masks change only then, so after a refusal they go on naming the
        // devices that were shown before.
        if (QxgmVbiosSwitchDevices(adapter, requested, 0, 0, 0) == 0)
            display.DisplayOutsPreferred = display.DisplayDevices = requested;
        return QXGM_ERROR_SUCCESS;
    }
    // No mode is set on this path. The wanted set is stored as preferred, and the raised flag lets
    // the next active-device query in mode A report the change.
    display.DisplayOutsPreferred = requested;
    options.HotkeyChanged = 1;
    return QXGM_ERROR_SUCCESS;
}

// ---- Modes and refresh rates ----

ULONG RefreshList(QxgmIoctlCall &call)
{
    // The answer is a list of dwords in hertz: the current rate, the rates offered at the current
    // size, then a zero. 56 bytes is the least output taken.
    if (!call.HasIn(8) || !call.HasOut(56))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    if (call.In(1) == 0) {
        call.Out(0, 0);
        call.SetInformation(4);
        return QXGM_ERROR_SUCCESS;
    }
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    if (!bit)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (!(adapter->Display.DisplayDevices & bit))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG source = Source(call);
    const QxgmSourceMode &mode = QxgmViewMode(adapter, source);
    // Rates are held in hundredths of a hertz. On systems below 0x600 an interlaced mode is
    // reported at half its rate, so 6000 becomes 30; from 0x600 on it stays 60.
    ULONG current = mode.refresh;
    if ((mode.scan & QXGM_SCAN_INTERLACED) && QxgmOsVersion(adapter) < 0x600)
        current /= 2;
    call.Out(0, current / 100);
    ULONG pruning = 0;
    // Pruning needs all three: a readable registry value, a nonzero one, and a system of at least
    // 0x600.
    const bool prune = QxgmGetRegistryDword(adapter, u"PruningMode", &pruning) == 0 && pruning &&
                       QxgmOsVersion(adapter) >= 0x600;
    // One dword per rate of the current size, then the terminator: the
    // list stops where the output would leave no room for it.
    const ULONG capacity = call.OutSize() / 4;
    // Slot 0 is taken by the current rate. With 56 bytes the capacity is 14: rates go into slots 1
    // to 12, the terminator into slot 13, and 14 dwords or 56 bytes are reported.
    ULONG written = 1;
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    for (ULONG i = 0; i < list.count && written + 1 < capacity; i++) {
        const QxgmModeRecord &entry = list.entries[i];
        if (entry.width != mode.width || entry.height != mode.height)
            continue;
        // The division drops the fraction, so 5994 is listed as 59. Entries of the same size that
        // share a rate are not merged, and the rate then appears more than once.
        const ULONG rate = entry.refreshRate / 100;
        if (prune && rate > MAX_RATE_HZ)
            continue;
        call.Out(written++, rate);
    }
    call.Out(written++, 0);
    call.SetInformation(4 * written);
    return QXGM_ERROR_SUCCESS;
}

// Writes the new rate into the view's mode, applies it, and puts the old one back if the apply
// fails. The device must be shown, otherwise nothing is changed.
ULONG SetRefreshRate(QxgmIoctlCall &call)
{
    if (!call.HasIn(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    const ULONG bit = QxgmOneDevice(adapter, call.In(0));
    if (!bit || !(adapter->Display.DisplayDevices & bit))
        return QXGM_ERROR_INVALID_FUNCTION;
    const ULONG source = Source(call);
    // A reference to the live mode of the view: the assignment below is what the apply works from,
    // which is why the old rate is kept aside.
    QxgmSourceMode &mode = QxgmViewMode(adapter, source);
    QxgmDisplayOptionState &options = Options(adapter);
    const ULONG refreshBefore = mode.refresh;
    // Converts hertz to hundredths. Anything above 42949672 would overflow the product and becomes
    // 0, so it is refused by the same test as a zero rate.
    const ULONG rate = call.In(1) > 0xFFFFFFFF / 100 ? 0 : call.In(1) * 100;
    if (!rate)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (bit & REFRESH_WORD_DEVICES)
        QxgmGetDeviceRecord(adapter, bit)->currentRefresh = rate;
    mode.refresh = rate;
    // Raised around the apply and lowered again whether it worked or not. This also ends a mark
    // that 0x23254C set for the same source.
    options.ModeChangePending[source] = 1;
    const ULONG applied = QxgmApplySourceMode(adapter, source);
    options.ModeChangePending[source] = 0;
    call.Out(0, APPLIED_ANSWER);
    call.SetInformation(4);
    if (!applied) {
        mode.refresh = refreshBefore;
        return QXGM_ERROR_INVALID_FUNCTION;
    }
    return QXGM_ERROR_SUCCESS;
}

// Gives back the word SetRefreshOverride stored, with bit 0x8000 still in it if the caller had set
// it.
ULONG GetRefreshOverride(QxgmIoctlCall &call)
{
    if (!call.HasOut(8)) {
        call.Out(0, 0);
        return QXGM_ERROR_INVALID_PARAMETER;
    }
    call.Out(0, Options(call.Adapter).RefreshOverrideStatus);
    call.SetInformation(4);
    return QXGM_ERROR_SUCCESS;
}

// Keeps the override in three places: the option state, the words the mode set reports, and the
// registry. The DirectDraw value is written for commands 0, 1 and 2 only.
ULONG SetRefreshOverride(QxgmIoctlCall &call)
{
    if (!call.HasIn(8)) {
        call.Out(0, 0);
        return QXGM_ERROR_INVALID_PARAMETER;
    }
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayOptionState &options = Options(adapter);
    QxgmModeSetState &set = adapter->Display.ModeSet;
    options.RefreshOverrideStatus = call.In(0);
    // In whole hertz, like RefreshOverrideValue and the registry values; a current refresh of 7500
    // gives 75.
    ULONG current = QxgmViewMode(adapter, Source(call)).refresh / 100;
    ULONG zero = 0;
    // Bit 0x8000 plays no part in the choice but stays in the stored status: 0x8001 acts as
    // command 1 and is saved as 0x8001.
    switch (call.In(0) & ~0x8000u) {
    case 0:
        options.RefreshOverrideValue = 0;
        QxgmWriteRegistryDword(kDirectDrawKey, u"ForceRefreshRate", &zero);
        break;
    case 1:
        // Command 1 pins the rate now in use, both for the driver and for DirectDraw.
        options.RefreshOverrideValue = current;
        QxgmWriteRegistryDword(kDirectDrawKey, u"ForceRefreshRate", &current);
        break;
    case 2:
        // Command 2 hands the current rate to DirectDraw alone; the driver's own override value
        // stays what it was.
        QxgmWriteRegistryDword(kDirectDrawKey, u"ForceRefreshRate", &current);
        break;
    case 4:
        // Command 4 takes the caller's rate, in hertz, for the driver alone and leaves the
        // DirectDraw value as it is.
        options.RefreshOverrideValue = call.In(1);
        break;
    default:
        options.RefreshOverrideValue = 0;
        break;
    }
    // The mode set reports the forced refresh after a mode change.
    set.forcedRefreshWord = options.RefreshOverrideStatus;
    // Back to hundredths for the mode set: an override of 75 is passed on as 7500, and 0 stays 0.
    set.forcedRefreshValue = options.RefreshOverrideValue * 100;
    QxgmSetRegistryParameter(adapter, u"RRateOverRideStatus", &options.RefreshOverrideStatus, 4);
    QxgmSetRegistryParameter(adapter, u"RRateOverRideValue", &options.RefreshOverrideValue, 4);
    return QXGM_ERROR_SUCCESS;
}

// The mode at an index of a device's list (null outside it).
const QxgmModeRecord *DeviceMode(QxgmAdapter *adapter, ULONG bit, ULONG index)
{
    // The pointer returned aims into the device's own list, so it should not be held across a
    // rebuild of that list.
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, bit);
    if (!modes || index >= modes->modes.count)
        return nullptr;
    return &modes->modes.entries[index];
}

// Serves 0x232C54 (the timing of the indexed mode) and 0x232C58 (the size of the source the device
// is on). The index must be valid for both, though the second answers from the view and not from
// the mode.
ULONG ModeTiming(QxgmIoctlCall &call, bool sourceSize)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(12) || !call.HasOut(sourceSize ? 4 : 8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    if (!bit)
        return QXGM_ERROR_INVALID_PARAMETER;
    const QxgmModeRecord *mode = DeviceMode(adapter, bit, call.In(2));
    if (!mode)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (sourceSize) {
        const QxgmSourceMode &view = QxgmViewMode(adapter, QxgmSourceOfDevice(adapter, bit));
        // Width goes in the high half and height in the low half: 1920 by 1080 is 0x07800438. The
        // mask keeps a large height from spilling into the width.
        call.Out(0, view.width << 16 | (view.height & 0xFFFF));
    } else {
        // The mode's timing: size, refresh in hertz, scan.
        call.Out16(0, static_cast<USHORT>(mode->width));
        call.Out16(1, static_cast<USHORT>(mode->height));
        call.Out16(2, static_cast<USHORT>(mode->refreshRate / 100));
        call.Out16(3, static_cast<USHORT>(mode->scanMask));
    }
    call.SetInformation(call.OutSize());
    return QXGM_ERROR_SUCCESS;
}

// Finds a custom mode that fits inside the current one and answers with five words: enabled, left
// offset, top offset, width, height. The same words are kept per view for later use.
ULONG Centring(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayOptionState &options = Options(adapter);
    // Indexes the per-view arrays, so a view index of 2 or more is taken as 0.
    const ULONG view = call.View < 2 ? call.View : 0;
    if (!call.HasIn(8) || !call.HasOut(20))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // Turning centring off clears the enabled word alone; the five words last worked out stay
    // stored.
    if (call.In(1) == 0) {
        options.CentringEnabled[view] = 0;
        return QXGM_ERROR_SUCCESS;
    }
    const ULONG active = adapter->Display.DisplayDevices;
    ULONG device = 0;
    // Prefers the first active device that has a native size. If none has one, the loop runs to
    // its end and the last active device is used.
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        if (!(active & bit))
            continue;
        const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
        if (record && record->nativeSize) {
            device = bit;
            break;
        }
        device = bit;
    }
    // Stays all zero when there is no active device or no mode that fits, and the answer then
    // reads as centring off.
    ULONG words[5] = {};
    if (device) {
        const QxgmSourceMode &current = QxgmViewMode(adapter, QxgmSourceOfDevice(adapter, device));
        const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, device);
        const QxgmModeRecord *found = nullptr;
        for (ULONG i = 0; modes && i < modes->modes.count; i++) {
            const QxgmModeRecord &mode = modes->modes.entries[i];
            if (!(mode.flags & QXGM_MODE_CUSTOM))
                continue;
            // Stopping here relies on the list being sorted by rising width. The last entry that
            // fits wins, which is therefore one of the widest.
            if (mode.width > current.width)
                break;
            if (mode.height <= current.height)
                found = &mode;
        }
        if (found) {
            // Neither side of the found mode exceeds the current one, so the subtractions cannot
            // wrap. A 1280 by 720 mode inside 1920 by 1080 gives offsets 320 and 180, and the
            // words 1, 320, 180, 1280, 720.
            words[0] = 1;
            words[1] = (current.width - found->width) / 2;
            words[2] = (current.height - found->height) / 2;
            words[3] = found->width;
            words[4] = found->height;
        }
    }
    for (ULONG i = 0; i < 5; i++) {
        call.Out(i, words[i]);
        options.Centring[view][i] = words[i];
    }
    options.CentringEnabled[view] = words[0];
    call.SetInformation(20);
    return QXGM_ERROR_SUCCESS;
}

ULONG CustomMode(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    // The mode record sits at input dword 3.
    if (!call.HasIn(12 + sizeof(QxgmCustomModeEntry)))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    QxgmDeviceRecord *record = bit ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
    if (!record)
        return QXGM_ERROR_INVALID_PARAMETER;
    // Command 1 adds the entry and turns the device's custom modes on. Command 2 turns them off
    // and removes no entry here. Any other command changes neither, but the lists below are still
    // rebuilt.
    if (call.In(2) == 1) {
        QxgmCustomModeEntry entry;
        memcpy(&entry, call.InBytes() + 12, sizeof entry);
        QxgmAddCustomMode(adapter, record, &entry, entry.sequence == 0 ? 1 : 0);
        record->customModesOn = 1;
    } else if (call.In(2) == 2) {
        record->customModesOn = 0;
    }
    // The device's own list comes first, so the source lists are rebuilt when its new contents are
    // already in place.
    QxgmBuildDeviceModeList(adapter, record);
    ClearCachedSourceModes(adapter);
    // The request's answer size, within what the caller gave.
    call.SetInformation(call.OutSize() < 20 ? call.OutSize() : 20);
    // The caller enumerates the modes again.
    return static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);
}

// ---- Panels and monitor data ----

ULONG PanelDevice(ULONG value)
{
    // The bound is taken from the table itself and moves with it. Value 2 gives QXGM_DEVICE_DVI3;
    // 5 and above give 0, which the callers treat as no device.
    return value < sizeof kPanelDevices / sizeof kPanelDevices[0] ? kPanelDevices[value] : 0;
}

ULONG PanelRecord(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    const ULONG bit = PanelDevice(call.In(0));
    if (!call.HasIn(8) || !call.HasOut(32) || !bit) {
        if (!bit && call.HasIn(8) && call.HasOut(32))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        call.Out(0, 0);
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    }
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    const bool active = (adapter->Display.DisplayDevices & bit) != 0;
    // A panel that is not shown has no source to ask, so its refresh is reported as 0.
    const ULONG refresh = active ? QxgmViewMode(adapter, QxgmSourceOfDevice(adapter, bit)).refresh / 100 : 0;
    // The native size packs width above height: 0x07800438 yields the words 1920 and 1080.
    const USHORT words[7] = {static_cast<USHORT>(record->nativeSize >> 16),
                             static_cast<USHORT>(record->nativeSize & 0xFFFF),
                             2,
                             0,
                             0,
                             static_cast<USHORT>(refresh),
                             static_cast<USHORT>(active ? 1 : 0)};
    // The seven words fill 14 of the 32 bytes reported; zeroing first makes the other 18 read as
    // zero.
    memset(call.OutBytes(), 0, 32);
    for (ULONG i = 0; i < 7; i++)
        call.Out16(i, words[i]);
    call.SetInformation(32);
    return QXGM_ERROR_SUCCESS;
}

// The two directions number their input differently: the query has the panel value in dword 0, the
// change has it in dword 1 with the command in dword 2.
ULONG ScalingBits(QxgmIoctlCall &call, bool set)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!set) {
        const ULONG bit = PanelDevice(call.In(0));
        if (!call.HasOut(4) || !bit)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        const ULONG mode = QxgmGetDeviceRecord(adapter, bit)->scalingMode;
        // Without bit 2 the answer is 0, whatever bit 1 holds: a scaling mode of 0x83 is answered
        // as 3, 0x82 as 2 and 0x81 as 0.
        call.Out(0, (mode & 2) ? mode & 3 : 0);
        call.SetInformation(4);
        return QXGM_ERROR_SUCCESS;
    }
    if (!call.HasIn(12))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // During a switch the request is accepted, but neither the record nor the mode is changed.
    if (Options(adapter).SwitchInProgress)
        return QXGM_ERROR_SUCCESS;
    const ULONG bit = PanelDevice(call.In(1));
    if (!bit)
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    // Command 1 clears bit 2 and command 2 sets it. Other commands leave the bit alone, and the
    // mode is applied again in each case.
    if (call.In(2) == 1)
        record->scalingMode &= ~2u;
    else if (call.In(2) == 2)
        record->scalingMode |= 2;
    QxgmApplySourceMode(adapter, Source(call));
    call.Out(0, APPLIED_ANSWER);
    call.SetInformation(4);
    return QXGM_ERROR_SUCCESS;
}

ULONG GetPanelScaling(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    if (!call.HasOut(8) || !bit)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG flags = QxgmGetDeviceRecord(adapter, bit)->scalingMode;
    // Bit 0x80 marks a scaling choice made through SetPanelScaling, and the pairs mirror its
    // inputs: 0x86 reads as 2 and 1, 0x82 as 2 and 0, 0x81 as 1 and 0. Without the bit the answer
    // is 256 and 0.
    if (flags & 0x80) {
        call.Out(0, (flags & 4) ? 2 : ((flags & 2) ? 2 : 1));
        call.Out(1, (flags & 4) ? 1 : 0);
    } else {
        call.Out(0, 256);
        call.Out(1, 0);
    }
    call.SetInformation(8);
    return QXGM_ERROR_SUCCESS;
}

ULONG SetPanelScaling(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(16))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    if (Options(adapter).SwitchInProgress)
        return QXGM_ERROR_SUCCESS;
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    const ULONG source = Source(call);
    // A device that is shown must belong to the source of this call, or the wrong screen would be
    // set again. A device not shown is accepted from any view.
    if (!bit || ((adapter->Display.DisplayDevices & bit) && QxgmSourceOfDevice(adapter, bit) != source))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    call.SetInformation(4);
    if (QxgmOsVersion(adapter) > 0x600) {
        // The mode set makes the change there.
        call.Out(0, 257);
        return QXGM_ERROR_SUCCESS;
    }
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    // Each case clears the bits of the other choices before setting its own, so they do not pile
    // up. Starting from 0x86, mode 256 gives 0x01, mode 2 gives 0x82 and mode 1 gives 0x81; input
    // dword 3 equal to 1 gives 0x86 from any of these. Mode 256 is tested first and wins over
    // dword 3.
    const ULONG mode = call.In(2);
    if (mode == 256)
        record->scalingMode = (record->scalingMode & ~0x86u) | 1;
    else if (call.In(3) == 1)
        record->scalingMode = (record->scalingMode & ~1u) | 0x86;
    else if (mode == 2)
        record->scalingMode = (record->scalingMode & ~5u) | 0x82;
    else if (mode == 1)
        record->scalingMode = (record->scalingMode & ~6u) | 0x81;
    // The scaler is given the new bits before the mode is applied, so the apply runs with the
    // choice already in place.
    QxgmSetPanelScaling(adapter, source, record->scalingMode, QxgmIgaOfDevice(adapter, bit));
    QxgmApplySourceMode(adapter, source);
    call.Out(0, APPLIED_ANSWER);
    return QXGM_ERROR_SUCCESS;
}

// The CRT position and size request: five input words, four output words.
ULONG CrtCalibration(QxgmIoctlCall &call)
{
    if (!call.HasIn(20) || !call.HasOut(16))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG request[5], output[4] = {};
    // The request is copied into locals and the answer gathered in a zeroed array, so the adjuster
    // never handles the caller's buffers.
    for (ULONG i = 0; i < 5; ++i)
        request[i] = call.In(i);
    const ULONG result = QxgmCrtAdjustRequest(call.Adapter, request, output);
    // The words are copied out for every result, but the byte count is set only when the result is
    // 1.
    for (ULONG i = 0; i < 4; ++i)
        call.Out(i, output[i]);
    // 2: no CRT to adjust, or nothing this request applies to.
    if (result == 2)
        return QXGM_ERROR_INVALID_FUNCTION;
    if (result != 1)
        return QXGM_ERROR_INVALID_PARAMETER;
    call.SetInformation(call.OutSize());
    return QXGM_ERROR_SUCCESS;
}

// Command 1 copies the EDID and command 4 answers two words about the panel; each has its own
// range of output sizes. Any other command zeroes the first output byte and fails.
ULONG MonitorData(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(12) || !call.HasOut(1))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    const QxgmDeviceRecord *record = bit ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
    if (!record)
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG size = call.OutSize();
    switch (call.In(2)) {
    case 1: {
        if (size < 128 || size > EDID_BYTES)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // For a CRT a missing EDID is an error; the other devices go on and are answered with the
        // bytes their record holds.
        if (!record->edidValid) {
            call.OutBytes()[0] = 0;
            if (bit & (QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2))
                return QXGM_ERROR_INVALID_FUNCTION;
        }
        // At most the bytes the record holds.
        memcpy(call.OutBytes(), record->edid, size < sizeof record->edid ? size : sizeof record->edid);
        call.SetInformation(size);
        return QXGM_ERROR_SUCCESS;
    }
    case 4: {
        // In an EDID the first detailed timing descriptor starts at offset 0x36 (54) and is 18
        // bytes long, so 0x36 + 17 = 71 is its last byte, the one with the interlace and sync
        // flags.
        if (size < 8 || size > EDID_BYTES)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // The first detailed block's descriptor byte.
        call.Out(0, record->edidValid ? record->edid[0x36 + 17] : 0);
        call.Out(1, bit == QXGM_DEVICE_DP5 ? 16 : 0);
        call.SetInformation(8);
        return QXGM_ERROR_SUCCESS;
    }
    }
    call.OutBytes()[0] = 0;
    return QXGM_ERROR_INVALID_FUNCTION;
}

// ---- Power and clocks ----

ULONG PowerSaveSelection(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    call.SetInformation(0);
    // Refused while netbook video holds the clocks, as a new selection would work against the set
    // it chose.
    if (!QxgmVoltsavvySupported(adapter) || Options(adapter).NetbookVideo)
        return QXGM_ERROR_INVALID_FUNCTION;
    ULONG selection = call.In(0);
    // The registry is written only when the selection differs from the stored one; the refresh
    // below runs either way.
    if (adapter->Power.RequestedSelection != selection) {
        adapter->Power.RequestedSelection = selection;
        QxgmSetRegistryParameter(adapter, u"PowerSaveSelection", &selection, sizeof selection);
    }
    QxgmRefreshVoltsavvy(adapter);
    return QXGM_ERROR_SUCCESS;
}

// The two directions scale differently. A clock to set is multiplied by 10000, so 400 is passed as
// 4000000; a clock read is divided by 100, so 4000000 is answered as 40000. The largest value
// taken is 429496, above which the product would overflow.
ULONG MemoryClock(QxgmIoctlCall &call, bool set)
{
    QxgmAdapter *adapter = call.Adapter;
    if (set) {
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // Clocks are the adapter's: only a process with a device on it sets one.
        if (!QxgmProcessOwnsDevice(adapter, PsGetCurrentProcessId()) || call.In(0) > 0xFFFFFFFF / 10000)
            return QXGM_ERROR_INVALID_PARAMETER;
        return QxgmVbiosSetClock(adapter, 0, call.In(0) * 10000) == STATUS_SUCCESS ? QXGM_ERROR_SUCCESS
                                                                                 : QXGM_ERROR_INVALID_PARAMETER;
    }
    if (!call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG value = 0;
    if (QxgmVbiosGetClock(adapter, 0, &value) != 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    call.Out(0, value / 100);
    call.SetInformation(4);
    return QXGM_ERROR_SUCCESS;
}

// The memory and engine clocks as the video BIOS reports them.
ULONG ClockPair(QxgmIoctlCall &call)
{
    if (!call.HasOut(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // Both clocks are read before either is written out, so a failure leaves no half answer.
    // Unlike MemoryClock, the values go out unscaled.
    ULONG memory = 0, engine = 0;
    if (QxgmVbiosGetClock(call.Adapter, 0, &memory) != 0 || QxgmVbiosGetClock(call.Adapter, 4, &engine) != 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    call.Out(0, memory);
    call.Out(1, engine);
    call.SetInformation(8);
    return QXGM_ERROR_SUCCESS;
}

// The netbook-video clocks: entering takes the video set (or the current
// level's), keeps the clocks it leaves and holds the dynamic clock feature;
// leaving lets the feature choose again, or goes back to the kept clocks.
ULONG NetbookVideo(QxgmIoctlCall &call)
{
    if (!call.HasIn(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    QxgmPowerClockState &power = adapter->Power;
    QxgmDisplayOptionState &options = Options(adapter);
    const QxgmClockSet *top = QxgmHighestLevel(adapter);
    if (call.In(0)) {
        // Entering twice must do nothing: a second pass would save the video clocks over the set
        // to go back to.
        if (options.NetbookVideo)
            return QXGM_ERROR_SUCCESS;
        // The choice of target: the adapter's video set if it has one, else the current level's
        // set if the level index is within both the count and the array, else the clocks as they
        // are.
        QxgmClockSet target = power.CurrentSet;
        if (QxgmAdapterFlags(adapter) & QXGM_AF_VIDEO_CLOCK_SET)
            target = power.VideoSet;
        else if (power.CurrentLevel < power.LevelCount && power.CurrentLevel < QXGM_MAX_LEVELS)
            target = power.Levels[power.CurrentLevel];
        // Kept before the change, because QxgmChangeClock is handed CurrentSet by address.
        power.SavedSet = power.CurrentSet;
        power.Frozen = 1;
        options.NetbookVideo = 1;
        QxgmChangeClock(adapter, &target, &power.CurrentSet, top, QXGM_CLOCK_REQUEST_NETBOOK_VIDEO,
                        power.VideoMask);
        return QXGM_ERROR_SUCCESS;
    }
    // Leaving without having entered has no kept clocks to restore, so it ends here.
    if (!options.NetbookVideo)
        return QXGM_ERROR_SUCCESS;
    options.NetbookVideo = 0;
    // Released before the clocks are chosen again; a feature still frozen could not make a new
    // choice.
    power.Frozen = 0;
    if (QxgmVoltsavvySupported(adapter)) {
        // Drops the stored selection, so the refresh chooses anew and is not tied to the earlier
        // request.
        power.RequestedSelection = QXGM_SELECTION_NONE;
        // The override is raised for this one refresh and then set back to its former value, which
        // need not be 0.
        const ULONG hold = power.HoldOverride;
        power.HoldOverride = 1;
        QxgmRefreshVoltsavvy(adapter);
        power.HoldOverride = hold;
    } else {
        const QxgmClockSet saved = power.SavedSet;
        QxgmChangeClock(adapter, &saved, &power.CurrentSet, top, QXGM_CLOCK_REQUEST_NETBOOK_VIDEO,
                        power.VideoMask);
    }
    return QXGM_ERROR_SUCCESS;
}

// Families 13 and 16: the video BIOS register pair of group 9 the
// utility's two commands set and restore.
ULONG BiosRegisterPair(QxgmIoctlCall &call, bool set)
{
    QxgmAdapter *adapter = call.Adapter;
    const ULONG family = adapter->Hw.ChipFamily;
    // Other families have nothing to do here and are told success.
    if (family != 13 && family != 16)
        return QXGM_ERROR_SUCCESS;
    ULONG *saved = Options(adapter).SavedClocks;
    if (set) {
        // Entry 4 marks that the pair has been kept. Without it a second set would read back the
        // 12 and 0 written below and lose the first values. The restore leaves the mark up, so the
        // values kept first are the ones each restore writes.
        if (!saved[4]) {
            saved[0] = QxgmBiosReadReg(adapter, 9, 11);
            saved[1] = QxgmBiosReadReg(adapter, 9, 15);
            saved[4] = 1;
        }
        QxgmBiosWriteReg(adapter, 9, 11, 12, 0);
        QxgmBiosWriteReg(adapter, 9, 15, 0, 0);
    } else if (saved[4]) {
        QxgmBiosWriteReg(adapter, 9, 11, static_cast<UCHAR>(saved[0]), 0);
        QxgmBiosWriteReg(adapter, 9, 15, static_cast<UCHAR>(saved[1]), 0);
    }
    return QXGM_ERROR_SUCCESS;
}

// ---- Identity and simple words ----

ULONG IdentityWords(QxgmIoctlCall &call)
{
    if (!call.HasOut(6))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const QxgmHardware &hw = call.Adapter->Hw;
    call.Out16(0, hw.Identity.DeviceId);
    call.Out16(1, hw.Identity.VendorId);
    call.Out16(2, 1);
    call.SetInformation(6);
    return QXGM_ERROR_SUCCESS;
}

ULONG BiosVersionWords(QxgmIoctlCall &call)
{
    if (!call.HasOut(18))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG version = call.Adapter->Hw.BiosVersion;
    // Four words of version fill the first 8 bytes and the other 10 stay zero. The highest byte
    // comes first: 0x01020304 is answered as 1, 2, 3, 4.
    memset(call.OutBytes(), 0, 18);
    for (ULONG i = 0; i < 4; i++)
        call.Out16(i, static_cast<USHORT>((version >> (8 * (3 - i))) & 0xFF));
    call.SetInformation(18);
    return QXGM_ERROR_SUCCESS;
}

// The value is worked out by the caller before the output size is checked here. A case whose work
// has side effects must therefore test the size itself first, as 0x2325A0 does.
ULONG OneWord(QxgmIoctlCall &call, ULONG value)
{
    if (!call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    call.Out(0, value);
    call.SetInformation(4);
    return QXGM_ERROR_SUCCESS;
}

ULONG Dispatch(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmDisplayOptionState &options = Options(adapter);
    QxgmDisplayState &display = adapter->Display;
    switch (call.Code()) {
    // Device selection and detection.
    case 0x232400:
        return ActiveDevices(call);
    case 0x232404:
        return SetActiveDevices(call);
    case 0x23240C:
        return DetectDisplays(call, true);
    case 0x232D10:
        return DetectDisplays(call, false);
    case 0x232414:
        if (!call.HasOut(8))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        call.Out(0, ToUtility(adapter, display.Masks.SupportedDevices));
        call.Out(1, TvCapabilities(adapter));
        call.SetInformation(8);
        return QXGM_ERROR_SUCCESS;
    case 0x2324F4: {
        const ULONG shown = display.DisplayDevices;
        // A single shown device is the primary one by itself; with none or several shown, the
        // stored choice is used.
        return OneWord(call, ToUtility(adapter, QxgmCountBits(shown) == 1 ? shown : QxgmGetPrimaryDevices(adapter)));
    }
    case 0x2324F8: {
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        const ULONG bits = QxgmUtilityBitsToDeviceBits(adapter, call.In(0));
        // One device at most may be primary. A word that converts to no device passes and is
        // stored as an empty choice.
        if (QxgmCountBits(bits) > 1)
            return QXGM_ERROR_INVALID_PARAMETER;
        QxgmSavePrimaryDevices(adapter, bits);
        if (SpanLayout(adapter))
            QxgmApplySourceMode(adapter, 0);
        return QXGM_ERROR_SUCCESS;
    }
    case 0x2325A0:
        // The lid and dock as the platform reports them, then the devices.
        if (!call.HasOut(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        QxgmQueryPlatformAcpiMethods(adapter);
        QxgmRedetectAnalogDevices(adapter);
        return OneWord(call, ToUtility(adapter, display.Masks.ConnectStatus));
    case 0x2325A4:
        QxgmEvaluatePlatformMethod(adapter, "QXLD", &display.LidState);
        return QXGM_ERROR_SUCCESS;
    case 0x2325A8:
        QxgmEvaluatePlatformMethod(adapter, "QXDK", &display.DockingState);
        return QXGM_ERROR_SUCCESS;
    case 0x232D14:
    case 0x232D18:
        return DevicesOnOff(call, call.Code() == 0x232D14 ? 1 : 0);
    case 0x232C30:
        if (!call.HasIn(12))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        QxgmSetIgaDevicesOnOff(adapter, call.In(0), call.In(1), QxgmUtilityBitsToDeviceBits(adapter, call.In(2)));
        return QXGM_ERROR_SUCCESS;
    case 0x232C84:
        if (!call.HasIn(12))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // Input dword 2 picks the direction: nonzero turns an ACPI id into a utility bit, zero
        // turns a utility bit into a child UID.
        return OneWord(call, call.In(2) ? ToUtility(adapter, QxgmAcpiIdToDeviceBit(adapter, call.In(1)))
                                        : QxgmDeviceBitToChildUid(
                                              adapter, QxgmUtilityBitsToDeviceBits(adapter, call.In(1))));
    case 0x232C88:
        return DeviceCombinations(call);

    // Hot keys and the shared CRTC bits.
    case 0x232578:
        return HotkeysOn(adapter);
    case 0x23257C:
        UpdateCrtc(adapter, CR52, options.HotkeyMode == HOTKEY_MODE_B ? 0x90 : 0x40, 0);
        return QXGM_ERROR_SUCCESS;
    case 0x232580:
        return OneWord(call, options.HotkeyOff ? 1 : 0);
    case 0x232584:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // Reduced to 0 or 1 and mirrored in CR6B, so the driver's state and the byte shared with
        // the video BIOS agree.
        options.HotkeyOff = call.In(0) ? 1 : 0;
        UpdateCrtc(adapter, CR6B, 0x10, options.HotkeyOff ? 0x10 : 0);
        return QXGM_ERROR_SUCCESS;
    case 0x232588:
        return ApplyHotkeyRequest(call);
    case 0x23258C:
        return OneWord(call, 1);
    case 0x2325D0:
        // Opens a switch that 0x2325D4 closes. In between, device switches answer 516, panel
        // scaling and output option changes succeed without doing anything, and a hot-key request
        // is applied at once.
        UpdateCrtc(adapter, CR52, 0, 0x08);
        options.SwitchInProgress = 1;
        return QXGM_ERROR_SUCCESS;
    case 0x2325D4:
        UpdateCrtc(adapter, CR52, 0x08, 0);
        options.SwitchInProgress = 0;
        return QXGM_ERROR_SUCCESS;
    case 0x23254C:
        options.ModeChangePending[Source(call)] = 1;
        return QXGM_ERROR_SUCCESS;

    // Modes and refresh rates.
    case 0x232544:
        return RefreshList(call);
    case 0x232548:
        return SetRefreshRate(call);
    case 0x232644:
        return GetRefreshOverride(call);
    case 0x232648:
        return SetRefreshOverride(call);
    case 0x232C54:
        return ModeTiming(call, false);
    case 0x232C58:
        return ModeTiming(call, true);
    case 0x232C8C:
        return Centring(call);
    case 0x232CB4:
        return CustomMode(call);
    case 0x2324D4:
        return OneWord(call, (options.OutputOption & 2) ? 2 : 1);
    case 0x2324D8:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (options.SwitchInProgress)
            return QXGM_ERROR_SUCCESS;
        // Stored before the apply, which takes no argument for it.
        options.OutputOption = call.In(0);
        if (!QxgmApplySourceMode(adapter, Source(call)))
            return QXGM_ERROR_INVALID_FUNCTION;
        call.Out(0, APPLIED_ANSWER);
        call.SetInformation(call.HasOut(4) ? 4 : 0);
        return QXGM_ERROR_SUCCESS;

    // Panels and monitor data.
    case 0x232600:
        return PanelRecord(call);
    case 0x232604:
        return ScalingBits(call, false);
    case 0x232608:
        return ScalingBits(call, true);
    case 0x23264C:
        return GetPanelScaling(call);
    case 0x232650:
        return SetPanelScaling(call);
    case 0x232668:
        return MonitorData(call);

    // Power and clocks.
    case 0x232628:
        return PowerSaveSelection(call);
    case 0x2325E8:
        return MemoryClock(call, false);
    case 0x2325EC:
        return MemoryClock(call, true);
    case 0x2325F0:
        return ClockPair(call);
    case 0x232CD4:
        return NetbookVideo(call);
    case 0x232C98:
    case 0x232C9C:
        return BiosRegisterPair(call, call.Code() == 0x232C98);

    // Identity and simple words.
    case 0x2324D0:
        return IdentityWords(call);
    case 0x232408:
        return OneWord(call, adapter->Hw.Identity.RevisionId);
    case 0x232410:
        return BiosVersionWords(call);
    case 0x232514:
        return OneWord(call, QxgmReadCr6B(adapter));
    case 0x232528:
        return OneWord(call, QxgmGetLcdScalingMode(adapter));
    case 0x23252C:
        return OneWord(call, options.AdapterWord);
    case 0x232530:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        options.AdapterWord = call.In(0);
        return QXGM_ERROR_SUCCESS;
    // These codes are accepted without any work, so a caller that sends them sees success and not
    // an unknown request.
    case 0x232520:
    case 0x232524:
    case 0x23266C:
    case 0x232CEC:
    case 0x2325FC:
        return QXGM_ERROR_SUCCESS;

    case 0x232C08:
        return CrtCalibration(call);
    case 0x232CF0:
    case 0x232CF4:
    case 0x232CF8: {
        ULONG information = 0;
        // This handler gets the raw buffers with their sizes and does its own checking. The byte
        // count starts at 0, so it has to be set for any output to be reported.
        const ULONG status = QxgmSimultaneousRequest(call.Adapter, call.Code(), call.InBytes(), call.InSize(),
                                                     call.OutBytes(), call.OutSize(), &information);
        call.SetInformation(information);
        return status;
    }
    }
    return QXGM_ERROR_INVALID_FUNCTION;
}

} // namespace

VOID QxgmDisplayOptionIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *status)
{
    QxgmIoctlCall call{adapter, request, viewIndex};
    // Starts at zero, so a handler that fails before setting a count reports no bytes.
    call.SetInformation(0);
    // Notification requests are tried first; one that is taken has its status filled in there and
    // does not reach Dispatch.
    if (QxgmNotifyEventRequest(call, status))
        return;
    // The scratch block of the call; without it the family answers "not
    // supported" and does nothing.
    PVOID scratch = QxgmAllocatePool(0, SCRATCH_SIZE, QXGM_POOL_TAG);
    if (!scratch) {
        QxgmFamilyAnswer(call, status, QXGM_ERROR_INVALID_FUNCTION);
        return;
    }
    memset(scratch, 0, SCRATCH_SIZE);
    QxgmFamilyAnswer(call, status, Dispatch(call));
    QxgmFreePool(scratch);
}

// The active-device request on behalf of the display side (the TV on/off
// of the video-parameters request): its status.
ULONG QxgmSwitchActiveDevices(QxgmAdapter *adapter, ULONG utilityDevices)
{
    // Builds the request a utility would send and passes it through the general dispatcher, so it
    // meets the same checks. Request, buffers and status block are locals, so the call must be
    // finished when the dispatcher returns. The output word is dropped: a switch already in
    // progress looks like success to the caller.
    ULONG input = utilityDevices, output = 0;
    QxgmStatusBlock block = {};
    QxgmPrivateRequest request = {};
    request.IoControlCode = 0x232404;
    request.StatusBlock = &block;
    request.InputBuffer = &input;
    request.InputBufferLength = sizeof input;
    request.OutputBuffer = &output;
    request.OutputBufferLength = sizeof output;
    QxgmDispatchPrivateIoctl(adapter, &request, 0);
    return block.Status;
}
