// The mode set on the IGAs: a source's mode request, re-applying a
// source's mode to its devices, which devices each IGA drives, the
// programming of both IGAs through the video BIOS and what the IGAs keep
// of it.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/detect/detection.h"
#include "display/outputs/digital_output.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

// Shares one word with a device bit in the switch-off call of QxgmProgramIgas, so bit 31 cannot
// stand for a device there.
constexpr ULONG kOffBit = 0x80000000;
constexpr ULONG kLargeDesktopWidth = 4095, kLargeDesktopHeight = 1536;
// Packed like viewSize and timingSize, width in the high 16 bits and height in the low 16: 2048 by
// 1536 gives 0x08000600.
constexpr ULONG kLargeDesktopView = 2048 << 16 | 1536;
constexpr ULONG kPaletteEntries = 256;
constexpr ULONG kDacReadIndex = 0x83C7, kDacWriteIndex = 0x83C8, kDacData = 0x83C9;
constexpr ULONG kGammaCapability = 0x100000;
constexpr UCHAR kMiuGroup = 9;

// The device an IGA's mode is computed for: the preferred one of its set.
ULONG IgaDevice(QxgmAdapter *adapter, ULONG iga)
{
    // set & (set - 1) drops the lowest set bit, so an empty set or a single device is returned as
    // it is. 0x6 & 0x5 leaves 0x4, which means a choice has to be made.
    const ULONG set = adapter->Display.IgaDevices[iga];
    if (!set || !(set & (set - 1)))
        return set;
    const ULONG preferred = QxgmPreferredDevice(adapter, set);
    // Without a preferred device the lowest bit of the set wins: 0x6 gives 0x2.
    return preferred ? preferred : set & (0u - set);
}

// The per-device steps around a mode set see the source mode each IGA is
// to show (none on an IGA without a device).
VOID ShowIgaModes(QxgmAdapter *adapter)
{
    // Finds each IGA's source through its device, so IgaDevices and the source device slots must
    // already hold the new assignment.
    QxgmDisplayState &display = adapter->Display;
    for (ULONG iga = 0; iga < 2; iga++) {
        ULONG *shown = display.Modes.igas[iga].mode;
        // Cleared before the device is looked up, so an IGA that lost its device shows zeros and
        // not its last mode.
        std::memset(shown, 0, sizeof display.Modes.igas[iga].mode);
        const ULONG device = IgaDevice(adapter, iga);
        // The copy below takes sizeof(QxgmSourceMode) bytes into an array of plain ULONGs, so a
        // field added to one without the other would overrun or cut the record.
        static_assert(sizeof(QxgmSourceMode) == sizeof display.Modes.igas[iga].mode, "source mode record");
        if (device)
            std::memcpy(shown, &display.ModeSet.sources[QxgmSourceOfDevice(adapter, device)].mode,
                        sizeof(QxgmSourceMode));
    }
}

// The buffer must hold 768 bytes, three per entry. The index is written once because the DAC moves
// on by itself after each third data access, so nothing else may touch it during the loop.
VOID SavePalette(QxgmAdapter *adapter, UCHAR *palette)
{
    QxgmWriteRegisterByteAt(adapter, kDacReadIndex, 0);
    for (ULONG i = 0; i < kPaletteEntries * 3; i++)
        palette[i] = QxgmReadRegisterByteAt(adapter, kDacData);
}

// Counterpart of SavePalette: the same 768 bytes in the same order, but started through the write
// index.
VOID RestorePalette(QxgmAdapter *adapter, const UCHAR *palette)
{
    QxgmWriteRegisterByteAt(adapter, kDacWriteIndex, 0);
    for (ULONG i = 0; i < kPaletteEntries * 3; i++)
        QxgmWriteRegisterByteAt(adapter, kDacData, palette[i]);
}

// Device of a child UID of a committed path (0: none).
ULONG PathDevice(QxgmAdapter *adapter, ULONG source, ULONG slot)
{
    const ULONG uid = adapter->Display.Modes.committed[source].pathTargets[slot];
    return uid ? QxgmChildUidToDeviceBit(adapter, uid) : 0;
}

// Keeps three places in step: the source's device slot, the slot's IGA number and the device's own
// record. An empty slot is stored as device 0 with IGA 2, which stands for neither IGA.
VOID StoreDevice(QxgmAdapter *adapter, ULONG source, ULONG slot, ULONG device, ULONG iga)
{
    QxgmDisplayState &display = adapter->Display;
    display.SourceDevices[source][slot] = device;
    QxgmSourceState &state = display.ModeSet.sources[source];
    (slot ? state.secondIga : state.primaryIga) = iga;
    if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, device))
        record->igaIndex = iga;
}

// Each IGA's pixel clock (MHz, 0 when the video BIOS has none) and the
// vertical total it now scans, for the clock code's engine-clock floor and
// its scan-position wait.
VOID ReadIgaTimings(QxgmAdapter *adapter)
{
    // Must run after the IGAs are programmed, because it reads back what the video BIOS and the
    // CRTC registers hold at that moment.
    QxgmPowerClockState &power = adapter->Power;
    for (ULONG iga = 0; iga < 2; iga++) {
        ULONG clock = 0;
        // The video BIOS call counts IGAs from 1, the arrays here from 0. A status other than 0
        // stores 0, so a stale clock cannot stay behind.
        power.IgaPixelClock[iga] = QxgmVbiosGetClock(&adapter->Hw, iga + 1, &clock) == 0 ? clock : 0;
        const UCHAR group = iga ? QXGM_GROUP_CRTC2 : QXGM_GROUP_CRTC1;
        // The total is split over two byte registers: low 0x65 and high 0x04 give 0x0465, or 1125.
        // It is stored as read, with nothing added.
        power.IgaVerticalTotal[iga] =
            QxgmBiosReadReg(adapter, group, CBIOS_CRTC_LOW_INDEX(CBIOS_CRTC_VTOTAL)) |
            QxgmBiosReadReg(adapter, group, CBIOS_CRTC_HIGH_INDEX(CBIOS_CRTC_VTOTAL)) << 8;
    }
}

} // namespace

VOID QxgmNoOperation(QxgmAdapter *, ULONG) {}

// Turns the preferred device set into one set per IGA. On failure it returns before storing
// anything, so IgaDevices and DualView still describe the previous split.
ULONG QxgmSplitActiveDevices(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    const ULONG wanted = display.DisplayOutsPreferred;
    // Both IGAs are used for exactly two devices that either show separate sources or are a clone
    // not limited to one IGA. With 0x3 preferred, one shared source and singleIgaClone set, this
    // is 0 and one IGA drives the pair.
    const ULONG two =
        QxgmCountBits(wanted) == 2 && (display.SeparateSources || !display.ModeSet.singleIgaClone) ? 1 : 0;
    ULONG split[2] = {0, 0};
    // The low byte of the answer alone decides; higher bits do not count as a failure.
    if ((QxgmCheckDeviceCombination(adapter, wanted, two, split) & 0xFF) != 1)
        return 0;
    display.IgaDevices[0] = split[0];
    display.IgaDevices[1] = two ? split[1] : 0;
    display.DualView = two ? TRUE : FALSE;
    return 1;
}

// Fills the two device slots of a source, or of both sources when they are separate. twoIgas must
// come from the split just made, as QxgmApplySourceMode passes it, because the IGA of each device
// is looked up here.
VOID QxgmAssignSourceDevices(QxgmAdapter *adapter, ULONG source, ULONG twoIgas)
{
    QxgmDisplayState &display = adapter->Display;
    const ULONG wanted = display.DisplayOutsPreferred;
    // Committed path targets are consulted on Windows 7 (0x601); on other versions the devices
    // come from the preferred set.
    const bool win7 = adapter->OsVersion == 0x601;
    if (display.SeparateSources && twoIgas) {
        ULONG first = win7 ? PathDevice(adapter, 0, 0) : 0;
        ULONG second = win7 ? PathDevice(adapter, 1, 0) : 0;
        // One unresolved path discards both, so the two devices come from the same division of the
        // wanted set and cannot overlap.
        if (!first || !second) {
            first = QxgmSelectPrimaryDevices(adapter, wanted);
            second = wanted & ~first;
        }
        // Both sources are written whatever the source argument says, since a split between
        // separate sources changes both of them.
        StoreDevice(adapter, 0, 0, first, QxgmIgaOfDevice(adapter, first));
        StoreDevice(adapter, 0, 1, 0, 2);
        StoreDevice(adapter, 1, 0, second, QxgmIgaOfDevice(adapter, second));
        StoreDevice(adapter, 1, 1, 0, 2);
        return;
    }
    ULONG primary = win7 ? PathDevice(adapter, source, 0) : 0;
    // A path may name a device that is no longer wanted; such a device must not become the
    // primary.
    if (!primary || !(primary & wanted))
        primary = QxgmSelectPrimaryDevices(adapter, wanted);
    // When true, the second slot is what remains of the wanted set instead of the path's second
    // target.
    bool restFromSet = !win7;
    if ((adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) && twoIgas) {
        const ULONG preferred = display.Masks.PrimaryDevices & wanted;
        if (preferred && preferred != primary) {
            primary = preferred;
            // After a swap the path's second target may be the new primary itself. With path
            // devices 0x1 and 0x2 and 0x2 preferred, the path would give 0x2 twice; the wanted set
            // 0x3 without 0x2 gives 0x1.
            restFromSet = true;
        }
    }
    // With one IGA just the primary gets a slot. Other preferred devices receive their IGA index
    // later, in QxgmUpdateDeviceIgas.
    if (!twoIgas) {
        StoreDevice(adapter, source, 0, primary, 0);
        StoreDevice(adapter, source, 1, 0, 2);
        return;
    }
    StoreDevice(adapter, source, 0, primary, QxgmIgaOfDevice(adapter, primary));
    ULONG second = restFromSet ? 0 : PathDevice(adapter, source, 1);
    if (!second)
        second = wanted & ~primary;
    StoreDevice(adapter, source, 1, second, QxgmIgaOfDevice(adapter, second));
}

static VOID ClearModeSetIga(QxgmDisplayState &display, ULONG iga)
{
    // The last programmed record, its device and its valid mark are left alone: they describe the
    // hardware, and QxgmProgramIgas compares against them to skip an identical mode.
    QxgmIgaModeState &state = display.ModeSet.igas[iga];
    state.inUse = state.device = state.scaling = 0;
    state.timingSize = state.viewSize = state.pannedSize = 0;
    display.IgaActiveHeight[iga] = 0;
    display.IgaModeWidth[iga] = display.IgaModeHeight[iga] = 0;
    display.IgaCurrentDevices[iga] = 0;
}

VOID QxgmResetIgaState(QxgmAdapter *adapter)
{
    for (ULONG iga = 0; iga < 2; iga++)
        ClearModeSetIga(adapter->Display, iga);
}

VOID QxgmResetSourceIgaState(QxgmAdapter *adapter, ULONG source)
{
    // An IGA driving a device of another source keeps its mode: only the
    // emptied source's IGAs (and idle ones) are cleared.
    QxgmDisplayState &display = adapter->Display;
    // Collects the devices of the remaining sources, both slots each, to decide below which IGAs
    // are still needed.
    ULONG others = 0;
    for (ULONG s = 0; s < QXGM_SOURCE_COUNT; s++)
        if (s != source)
            others |= display.SourceDevices[s][0] | display.SourceDevices[s][1];
    for (ULONG iga = 0; iga < 2; iga++) {
        const ULONG device = display.ModeSet.igas[iga].device;
        if (!device || !(device & others))
            ClearModeSetIga(display, iga);
    }
}

// Rebuilds the per-IGA state from the device split. It runs after QxgmProgramIgas because it uses
// the largeDesktopActive flag and the last accepted record that function leaves behind.
VOID QxgmUpdateIgaState(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    QxgmResetIgaState(adapter);
    ShowIgaModes(adapter);
    for (ULONG iga = 0; iga < 2; iga++) {
        QxgmIgaModeState &state = set.igas[iga];
        const ULONG device = IgaDevice(adapter, iga);
        // An idle IGA keeps the zeros written by the reset above.
        if (!device)
            continue;
        state.inUse = 1;
        state.device = device;
        display.IgaCurrentDevices[iga] = display.IgaDevices[iga];
        QxgmDeviceTimingRequest request = {device, QXGM_TIMING_08 | QXGM_TIMING_10, 0, 0, 0};
        if (adapter->OsVersion == 0x601 && set.commitInProgress)
            request.selection = 2;
        QxgmDeviceTiming timing;
        QxgmComputeDeviceTiming(adapter, &request, &timing);
        const QxgmSourceMode &mode = set.sources[QxgmSourceOfDevice(adapter, device)].mode;
        state.timingSize = timing.timing;
        state.viewSize = set.largeDesktopActive ? kLargeDesktopView : timing.view;
        // The source is compared with the packed view size. A 1920 by 1080 source on a 1680 by
        // 1050 view (0x0690041A) is larger, so scaling becomes 2; the large desktop is exempt
        // because its source is meant to exceed the view.
        const bool larger = mode.width > (state.viewSize >> 16) || mode.height > (state.viewSize & 0xFFFF);
        state.scaling = larger && !set.largeDesktopActive ? 2 : 0;
        // The lines the IGA scans out: the timing the video BIOS accepted.
        display.IgaActiveHeight[iga] = state.lastValid && state.lastDevice == device
                                           ? state.lastRecord.timingHeight
                                           : state.timingSize & 0xFFFF;
        display.IgaModeWidth[iga] = mode.width;
        display.IgaModeHeight[iga] = mode.height;
    }
    QxgmBindIgaOutputData(adapter);
}

VOID QxgmBindIgaOutputData(QxgmAdapter *adapter)
{
    QxgmModeSetState &set = adapter->Display.ModeSet;
    for (QxgmIgaModeState &state : set.igas) {
        // The bits are cleared first and then set again as needed, so a flag from an earlier mode
        // set cannot linger. Both IGAs are handled, idle ones too.
        state.outputFlags &= ~(QXGM_IGA_DEVICE_FLAGS | QXGM_IGA_OUTSIDE_COMMIT | QXGM_IGA_SHRINK);
        // QxgmApplySourceMode clears set.unchanged after this has run, so the test still sees the
        // answer of the current pass.
        if (!set.commitInProgress && !set.unchanged)
            state.outputFlags |= QXGM_IGA_OUTSIDE_COMMIT;
        // No output has shrink on here: the TV block stays empty.
        state.tvData[0] = state.tvData[1] = nullptr;
    }
}

// Writes the new split into the record of each preferred device; index 2 means that neither IGA
// drives it.
VOID QxgmUpdateDeviceIgas(QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    // Walks the set from the lowest bit up: 0x5 handles 0x1, then 0x4, then stops at 0.
    for (ULONG devices = display.DisplayOutsPreferred; devices; devices &= devices - 1) {
        const ULONG bit = devices & (0u - devices);
        if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit))
            record->igaIndex = (display.IgaDevices[0] & bit) ? 0 : (display.IgaDevices[1] & bit) ? 1 : 2;
    }
}

// Needs the new split and the source slots in place, and must come before QxgmProgramIgas touches
// the hardware.
VOID QxgmPrepareDevicesForModeSet(QxgmAdapter *adapter)
{
    // The steps take the mode about to be set, not the last one.
    ShowIgaModes(adapter);
    ULONG all = 1;
    for (ULONG devices = adapter->Display.DisplayOutsPreferred; devices; devices &= devices - 1)
        all &= QxgmPrepareDeviceForModeSet(adapter, nullptr, devices & (0u - devices));
    (void)all; // the hooks' answers do not stop the mode set
}

// Runs after QxgmUpdateDeviceIgas, so each record already carries its new IGA index. A device
// without a record is passed over.
VOID QxgmFinishDevicesAfterModeSet(QxgmAdapter *adapter)
{
    for (ULONG devices = adapter->Display.DisplayOutsPreferred; devices; devices &= devices - 1)
        if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, devices & (0u - devices)))
            QxgmFinishDeviceModeSet(adapter, record);
}

VOID QxgmTurnOffLinkedAdapterDisplays(QxgmAdapter *adapter)
{
    if (adapter->LinksInChain <= 1)
        return;
    for (QxgmAdapter *other = adapter->ChainFirst; other; other = other->ChainNext) {
        // The lead link keeps its displays; the other adapters of the chain are switched off.
        if (other->LeadLink)
            continue;
        ULONG devices[2] = {0, 0};
        // The sets come from each adapter's video BIOS. If they cannot be read, that adapter is
        // left alone and the walk goes on.
        if (!NT_SUCCESS(QxgmVbiosGetIgaDevices(other, devices)))
            continue;
        for (ULONG iga = 0; iga < 2; iga++)
            QxgmSetIgaDevicesOnOff(other, 0, iga, devices[iga]);
    }
}

// Routes the devices, programs each IGA whose record differs from the last accepted one, then
// updates the memory timeouts, CRTC registers, registry and clocks. A video BIOS failure on one
// IGA does not stop the other; it is reported after the common register steps.
ULONG QxgmProgramIgas(QxgmAdapter *adapter, ULONG source, ULONG active, PULONG libraryStatus)
{
    if (libraryStatus)
        *libraryStatus = 0;
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    // Remembers whether the mutex was taken, so that finish releases it in that case alone.
    // Without the hot-plug flag no lock is involved.
    const bool locked =
        (adapter->Hw.AdapterFlags & QXGM_AF_CRT_HOTPLUG) && QxgmAcquireModeMutex(adapter, TRUE);
    // Each return below this point has to go through finish; a plain return would leave the mutex
    // held by this thread.
    auto finish = [&](ULONG result) {
        if (locked)
            QxgmReleaseModeMutex(adapter);
        return result;
    };
    // Nothing is allocated yet, so this exit has nothing to free. The hardware and the registry
    // are left alone and the call counts as a success.
    if (set.unchanged)
        return finish(1);

    auto *record =
        static_cast<QxgmModeSetRecord *>(QxgmAllocatePool(0, sizeof(QxgmModeSetRecord), QXGM_POOL_TAG));
    auto *miu =
        static_cast<QxgmBiosMiuTimeout *>(QxgmAllocatePool(0, sizeof(QxgmBiosMiuTimeout), QXGM_POOL_TAG));
    auto *descriptors = static_cast<QxgmBiosIgaDescriptor *>(
        QxgmAllocatePool(0, 2 * sizeof(QxgmBiosIgaDescriptor), QXGM_POOL_TAG));
    auto *palette = static_cast<UCHAR *>(QxgmAllocatePool(0, kPaletteEntries * 3, QXGM_POOL_TAG));
    // All four blocks are needed. If one is missing, those obtained are freed and the call fails
    // before any routing has changed.
    if (!record || !miu || !descriptors || !palette) {
        const PVOID blocks[] = {record, miu, descriptors, palette};
        for (PVOID block : blocks)
            if (block)
                QxgmFreePool(block);
        return finish(0);
    }
    // An IGA the loop skips never fills its descriptor, so the timeout calculation must find zeros
    // there and not old pool contents.
    std::memset(miu, 0, sizeof *miu);
    std::memset(descriptors, 0, 2 * sizeof *descriptors);

    // Route the new device sets; the devices an IGA stops driving go off.
    ULONG before[2] = {0, 0};
    // The old routing has to be read before the next call replaces it, or the devices to switch
    // off would be unknown.
    QxgmVbiosGetIgaDevices(adapter, before);
    QxgmVbiosSetIgaDevices(adapter, display.IgaDevices);
    bool off[2] = {false, false};
    for (ULONG iga = 0; iga < 2; iga++)
        if (before[iga] != display.IgaDevices[iga] && before[iga]) {
            // The whole old set goes off, even devices that stay: going from 0x3 to 0x1 switches
            // off 0x3. off[] then spares the IGA a second switch-off before programming.
            QxgmSetIgaDevicesOnOff(adapter, 0, iga, before[iga]);
            off[iga] = true;
        }
    // Sampled before the mode set, because the register is written again afterwards if bit 0 was
    // set here.
    const bool crtc45 = (QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, 0x45) & 1) != 0;
    // A configuration the dynamic clocks may not run with sends them to the
    // highest level before anything is programmed.
    QxgmHardware &hw = adapter->Hw;
    // Stays false when the adapter has neither dynamic clocks nor thermal control, which also
    // skips the restart at the end.
    bool clocksAllowed = false;
    if (hw.DynamicClockSupported || hw.ThermalControlEnabled) {
        clocksAllowed = QxgmHwOutside(&hw, QXGM_STEP_VOLTSAVVY_ALLOWED, source) == 1;
        if (!clocksAllowed)
            QxgmHwOutside(&hw, QXGM_STEP_STOP_VOLTSAVVY, source);
    }

    PVOID bios = adapter->Hw.BiosHandle;
    ULONG status = 0, programmed = 0;
    for (ULONG iga = 0; iga < 2; iga++) {
        const ULONG device = IgaDevice(adapter, iga);
        QxgmDeviceRecord *deviceRecord = QxgmGetDeviceRecord(adapter, device);
        const QxgmSourceMode &mode = set.sources[QxgmSourceOfDevice(adapter, device)].mode;
        // A zero width, height or refresh means there is no usable mode for this IGA, so it is not
        // programmed.
        if (!deviceRecord || !mode.width || !mode.height || !mode.refresh)
            continue;
        QxgmIgaModeState &state = set.igas[iga];
        QxgmFillModeSetRecord(adapter, device, record);
        record->iga = iga;
        // A 1280 by 800 view scaled to 1680 by 1050 gives 2; equal sizes give 1. Bit 2 is tested
        // again when line buffer sharing is chosen.
        if (deviceRecord->flags & QXGM_DEVFLAG_PANEL_SCALING)
            state.scaling =
                record->scaledWidth > record->viewWidth || record->scaledHeight > record->viewHeight ? 2 : 1;
        // An 8-bit source keeps the palette in the DAC, unless the IGA's last
        // mode was a deeper one: then the DAC holds that mode's gamma ramp, and
        // the video BIOS's own grey ramp must stand.
        const bool deeperBefore = state.lastValid && (state.lastRecord.formatCode & ~3u) != 8;
        // The mask in the test above drops the low two bits, so last format codes 8 to 11 do not
        // count as deeper.
        const bool keepPalette = mode.bitsPerPixel == 8 && !deeperBefore;
        // Bit 0x40 marks an 8-bit source and keeps line buffer sharing off in the loop further
        // down.
        state.mark = mode.bitsPerPixel == 8 ? 0x40 : deviceRecord->scalingMode;
        if (display.Modes.largeDesktop && mode.width == kLargeDesktopWidth &&
            mode.height == kLargeDesktopHeight) {
            // The 4095 by 1536 source is shown through a 2048 by 1536 timing. The sizes are
            // replaced before the descriptor is filled and the record compared, so both see the
            // final values.
            set.largeDesktopActive = 1;
            record->viewWidth = record->timingWidth = record->scaledWidth = kLargeDesktopView >> 16;
            record->viewHeight = record->timingHeight = record->scaledHeight = kLargeDesktopView & 0xFFFF;
        } else {
            set.largeDesktopActive = 0;
        }
        // Filled before the skip test below, so an IGA that keeps its mode still counts in the
        // memory timeout calculation.
        QxgmBiosIgaDescriptor &descriptor = descriptors[iga];
        descriptor.TimingWidth = static_cast<USHORT>(record->timingWidth);
        descriptor.TimingHeight = static_cast<USHORT>(record->timingHeight);
        descriptor.FormatCode = static_cast<USHORT>(record->formatCode);
        // The refresh rate is held in hundredths of a hertz and the division cuts the fraction:
        // 5994 becomes 59.
        descriptor.RefreshHz = static_cast<USHORT>(record->refresh / 100);
        descriptor.Device = static_cast<USHORT>(device);
        // The comparison covers each byte of the record, padding included, so a byte
        // QxgmFillModeSetRecord leaves different makes the IGA be programmed again.
        if (state.lastValid && state.lastDevice == device &&
            std::memcmp(record, &state.lastRecord, sizeof *record) == 0)
            continue;
        if (!off[iga])
            QxgmSetIgaDevicesOnOff(adapter, 0, iga, device | kOffBit);
        // The video BIOS may load its own palette during the mode set, so the 8-bit palette is
        // read before the call and written back right after it.
        if (keepPalette)
            SavePalette(adapter, palette);
        // Without a video BIOS handle the step takes the same failure path as a refused mode.
        const ULONG result = bios ? QxgmSetModeToIga(adapter, bios, record) : CBIOS_FAILURE;
        if (keepPalette)
            RestorePalette(adapter, palette);
        // Counts attempts, not successes, so the register steps after the loop also follow a
        // failed mode set.
        programmed++;
        if (result == CBIOS_SUCCESS) {
            // Stored on success alone: the next call compares against it, and QxgmUpdateIgaState
            // takes the scanned height from it.
            state.lastRecord = *record;
            state.lastValid = 1;
            state.lastDevice = device;
        } else if (status == 0) {
            // The first failure is kept; one on the second IGA does not replace it.
            status = result;
        }
        QxgmAdjustFetchFor16Bpp(adapter, iga);
        QxgmSetCursorColours(adapter, iga);
        // During a commit the outputs are not switched on here.
        if (!set.commitInProgress)
            QxgmSetIgaDevicesOnOff(adapter, 1, iga, display.IgaDevices[iga]);
    }
    if (programmed)
        QxgmSetHotplugDebounce(adapter, 0, 0);

    const bool two = display.DualView || display.SeparateSources;
    if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F && bios) {
        for (ULONG iga = 0; iga < 2; iga++) {
            const QxgmIgaModeState &state = set.igas[iga];
            CBiosD2D3LinebufferSharing(bios, iga, !(state.mark & 0x40) && !(state.scaling & 2) ? 1 : 0);
        }
        // Overrides the loop for a single IGA: scaling 2 made it pass 0, but without the 0x40 mark
        // sharing is turned on after all.
        if (!two && !(set.igas[0].mark & 0x40))
            CBiosD2D3LinebufferSharing(bios, 0, 1);
    }

    miu->Size = sizeof *miu;
    miu->Iga1 = &descriptors[0];
    miu->Iga2 = &descriptors[1];
    // If the calculation fails, both registers and the stored results keep their previous values.
    if (bios && CBiosGetMIUTimeout(bios, miu) == CBIOS_SUCCESS) {
        QxgmBiosWriteReg(adapter, kMiuGroup, 0x0B, miu->Result[0], 0);
        QxgmBiosWriteReg(adapter, kMiuGroup, 0x0F, miu->Result[1], 0);
        set.miuResult[0] = miu->Result[0];
        set.miuResult[1] = miu->Result[1];
    }
    // The descriptors are referenced by miu, so they are freed after the timeout call. No later
    // exit has blocks left to free.
    QxgmFreePool(record);
    QxgmFreePool(miu);
    QxgmFreePool(descriptors);
    QxgmFreePool(palette);
    QxgmSaveRefreshRates(adapter);

    if (!programmed) {
        // Tells the rest of QxgmApplySourceMode that the hardware kept its mode: gamma is not
        // reloaded and the IGAs are not flagged as set outside a commit.
        set.unchanged = 1;
    } else if (crtc45) {
        QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x45, 1, 0xFF);
        if (two)
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC2, 0x45, 1, 0xFF);
    }
    // These writes happen on each pass that gets this far, even when no IGA was programmed or the
    // video BIOS refused a mode.
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x65, 3, 0xFF);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x67, 8, 0xF5);
    if (two)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC2, 0x67, 8, 0xF5);
    QxgmEnableGartAgain(adapter);
    QxgmSaveCrtcBytes(adapter);
    // Reads the register that miuResult[0] was written to, so the requested and the actual value
    // can be compared.
    set.miuReadBack = QxgmBiosReadReg(adapter, kMiuGroup, 0x0B);

    // Leaving here keeps DisplayDevices and the registry at the last set that worked, although the
    // hardware steps above have run.
    if (status != 0) {
        if (libraryStatus)
            *libraryStatus = status;
        return finish(0);
    }
    display.DisplayDevices = active;
    ULONG value = active;
    // Written for either source, while the second value is for source 1. The names must keep their
    // exact spelling, since another spelling would address a different registry value.
    QxgmSetRegistryParameter(adapter, u"DisplaysActivePreferenceViwe0", &value, 4);
    if (source == 1)
        QxgmSetRegistryParameter(adapter, u"DisplaysActivePreferenceViwe1", &value, 4);
    ULONG samm = display.SeparateSources ? 1 : 0;
    QxgmSetRegistryParameter(adapter, u"OldSammStatus", &samm, 4);
    // With one source the saved pair is not overwritten, so the last separate-source choice stays
    // in the registry.
    if (samm) {
        ULONG sammDevices = display.SammDisplayOutsPreferred;
        QxgmSetRegistryParameter(adapter, u"SAMM_DisplaysActivePreference", &sammDevices, 4);
    }
    QxgmSetRegistryParameter(adapter, u"SAMMEnabled", &samm, 4);
    if (display.DualView && !display.SeparateSources && set.sources[source].mode.bitsPerPixel == 8)
        QxgmMirrorPalette(adapter);
    ReadIgaTimings(adapter);
    // If the configuration was not allowed, the clocks stay as the stop step above left them.
    if (clocksAllowed) {
        QxgmHwOutside(&hw, QXGM_STEP_START_VOLTSAVVY, source);
        // A pixel clock of twice the engine clock or more needs the top level.
        const QxgmPowerClockState &power = adapter->Power;
        // With an engine clock of 200 the limit is 400, so a pixel clock of 400 already asks for
        // the top level. Three levels give index 2; the LevelCount test keeps the subtraction from
        // wrapping at zero.
        const ULONG twice = 2 * power.CurrentSet.EngineClock;
        if (power.LevelCount && (power.IgaPixelClock[0] >= twice || power.IgaPixelClock[1] >= twice))
            QxgmHwOutside(&hw, QXGM_STEP_SWITCH_VOLTSAVVY_LEVEL, power.LevelCount - 1);
    }
    QxgmTurnOffLinkedAdapterDisplays(adapter);
    return finish(1);
}

// The order matters: split the devices, assign them to sources, prepare them, program the IGAs,
// then rebuild the state from what was programmed. ModeChangeInProgress covers the whole sequence
// and is cleared on each exit after it is set.
ULONG QxgmApplySourceMode(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return 0;
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    display.ModeChangeInProgress = 1;
    if (!QxgmSplitActiveDevices(adapter)) {
        display.ModeChangeInProgress = 0;
        return 0;
    }
    if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS)
        QxgmApplySimultaneousToIgas(adapter);
    QxgmAssignSourceDevices(adapter, source, display.DualView ? 1 : 0);
    QxgmUpdateShrinkFlags(adapter, source);
    QxgmPrepareDevicesForModeSet(adapter);
    // On failure the state rebuild and the finishing steps for the devices do not run.
    if (!QxgmProgramIgas(adapter, source, display.DisplayOutsPreferred, nullptr)) {
        display.ModeChangeInProgress = 0;
        return 0;
    }
    // The IGA state comes first, then the device records, then the finishing hooks that are handed
    // those records.
    QxgmUpdateIgaState(adapter);
    QxgmUpdateDeviceIgas(adapter);
    QxgmFinishDevicesAfterModeSet(adapter);
    if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F) {
        if (!(display.DisplayDevices & QXGM_DEVICE_TV))
            QxgmAfterModeSetDigitalAudio(adapter);
        QxgmUpdateDigitalAudioRouting(adapter);
    }
    // Gamma is skipped when no IGA was programmed, and during suspend or resume except on OS
    // version 0x600.
    if ((adapter->Hw.DisplayCaps & kGammaCapability) && !set.unchanged &&
        (!adapter->Power.SuspendOrHibInProgress || adapter->OsVersion == 0x600))
        QxgmProgramGamma(adapter, source);
    set.gammaInitialised = 1;
    set.largestDevice = QxgmFindLargestActiveDevice(adapter);
    // Cleared after its last reader, so the skip holds for one pass and the next mode set is
    // judged afresh.
    set.unchanged = 0;
    display.ModeChangeInProgress = 0;
    return 1;
}

// Stores the request as the source's mode, copies the mode list it came from and applies it. The
// steps after QxgmApplySourceMode also run when it fails, so the bridge setting is restored either
// way.
ULONG QxgmSetSourceMode(QxgmAdapter *adapter, PULONG modeRequest, ULONG)
{
    if (!adapter || !modeRequest)
        return 0;
    QxgmSourceMode mode;
    // The whole record is copied before the source number is checked, so modeRequest must point to
    // at least sizeof(QxgmSourceMode) bytes, and the checked value is the one used.
    std::memcpy(&mode, modeRequest, sizeof mode);
    const ULONG source = mode.source;
    if (source >= QXGM_SOURCE_COUNT)
        return 0;
    QxgmPostCode(adapter, 0x42);
    const bool family9 = adapter->Hw.ChipFamily == 9;
    // No return lies between this and the restore below; a new early exit would have to restore
    // the setting too.
    if (family9)
        QxgmSetBridgeSerrEnable(&adapter->Hw, FALSE);
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    QxgmSourceState &state = set.sources[source];
    display.SourceModeSet = 1;
    state.mode = mode;
    // Bytes per line without alignment: 1920 pixels at 32 bits give 7680.
    state.pitch = mode.width * mode.bitsPerPixel / 8;

    // The source's own copy of the list its mode came from.
    QxgmFreeModeList(&state.modeList);
    const QxgmModeList &built = display.Modes.sources[source];
    if (built.count) {
        state.modeList.entries = QxgmAllocateModes(built.count);
        // If the allocation fails, no entries are copied and the mode set goes on.
        if (state.modeList.entries) {
            std::memcpy(state.modeList.entries, built.entries, built.count * sizeof(QxgmModeRecord));
            state.modeList.count = built.count;
        }
    }
    state.pendingPath = 0;

    const ULONG result = QxgmApplySourceMode(adapter, source);
    QxgmUpdateModeCaps(adapter, source);
    QxgmApplyRotationOrdering(adapter);
    if (set.forcedRefreshWord & 3) {
        // Both values are in hundredths of a hertz, so 7500 is written as 75. Bit 0x20000 picks
        // the forced value over the mode's own rate.
        ULONG hz = (set.forcedRefreshWord & 0x20000) ? set.forcedRefreshValue / 100 : mode.refresh / 100;
        QxgmWriteRegistryDword(u"\\Registry\\Machine\\Software\\Microsoft\\DirectDraw", u"ForceRefreshRate",
                               &hz);
    }
    // Tests the first-mode and suspend flags before they are changed below, so hot-plug is enabled
    // at the first mode set and on resume.
    if (!display.FirstModeSetDone || adapter->Power.SuspendOrHibInProgress)
        QxgmEnableHotplug(adapter);
    if (family9)
        QxgmRestoreBridgeSerrEnable(&adapter->Hw);
    // Must stay ahead of the assignment to FirstModeSetDone, or the startup countdown would never
    // begin. A failed first attempt leaves it for the next one.
    if (result && !display.FirstModeSetDone) {
        set.startupCountdown = 60;
        LARGE_INTEGER now;
        QxgmQuerySystemTime(&now);
        set.startupTime = now.QuadPart;
        set.startupFlag = 1;
    }
    if (result) {
        display.FirstModeSetDone = 1;
        set.resumeWord = 0;
    }
    // Cleared last, and after a failure as well, because the gamma and hot-plug decisions above
    // still depend on it.
    if (adapter->Power.SuspendOrHibInProgress)
        adapter->Power.SuspendOrHibInProgress = FALSE;
    return result;
}

ULONG QxgmSourceBitsPerPixel(QxgmAdapter *adapter, ULONG source)
{
    return adapter && source < QXGM_SOURCE_COUNT ? adapter->Display.ModeSet.sources[source].mode.bitsPerPixel
                                                 : 0;
}

// Answers for separate sources, not for the DualView field, which is also set when a clone uses
// both IGAs.
ULONG QxgmDualView(QxgmAdapter *adapter)
{
    return adapter && adapter->Display.SeparateSources ? 1 : 0;
}

ULONG QxgmSourceRotation(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return 0;
    // Stored steps 2, 3 and 4 become 90, 180 and 270 degrees; other values, 1 included, count as
    // unrotated.
    switch (adapter->Display.ModeSet.sources[source].mode.rotation) {
    case 2:
        return 90;
    case 3:
        return 180;
    case 4:
        return 270;
    }
    return 0;
}

D3DDDI_RATIONAL QxgmScanoutRefreshRate(QxgmAdapter *adapter)
{
    // There is no null check here, so the caller must pass a valid adapter.
    return adapter->Scanout.LastRefresh;
}

ULONG QxgmSourceRefreshRate(QxgmAdapter *adapter, ULONG source)
{
    // In hundredths of a hertz, as the mode record stores it; 0 for a missing adapter or a source
    // out of range.
    return adapter && source < QXGM_SOURCE_COUNT ? adapter->Display.ModeSet.sources[source].mode.refresh : 0;
}

BOOLEAN QxgmCloneModeActive(QxgmAdapter *adapter)
{
    // Clone here means two IGAs showing one source. Two devices sharing a single IGA answer FALSE,
    // since DualView is off then.
    return adapter && adapter->Display.DualView && !adapter->Display.SeparateSources ? TRUE : FALSE;
}

VOID QxgmEnableGartAgain(QxgmAdapter *adapter)
{
    QxgmEnableGart(&adapter->Hw);
}
