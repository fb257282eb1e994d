// The timing a device gets for its source's mode, and the mode-set record
// of one IGA built from it.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"

namespace
{

// Turns a source's mode into the sizes and refresh one device is driven with, and hands them to
// the BIOS. QxgmFillModeSetRecord has QxgmComputeDeviceTiming work out the timing, view and scaled
// sizes and spreads them over a record, which QxgmSetModeToIga copies into the block for
// CBiosSetModeToIGA. Between the helpers a size travels as one ULONG, width in the high half and
// height in the low. The source modes and device records are the inputs, so they must be current
// before a record is filled.
constexpr ULONG kDigitalSinks = 0x70;        // DVI, HDMI, DisplayPort monitor types
constexpr ULONG kTvStandardDevices = 0xF204; // TV, HDMI1-4, DP5: the TV standard is asked for
constexpr ULONG kScalingKeepAspect = 0x6;
constexpr ULONG kScalingExpand = 0x2;
constexpr ULONG kScalingOsChoice = 0x80;

// 1920x1080 packs to 0x07800438. The height is masked so that it cannot spill into the width; both
// must fit 16 bits to survive the round trip.
ULONG Pack(ULONG width, ULONG height)
{
    return width << 16 | (height & 0xFFFF);
}
ULONG WidthOf(ULONG size)
{
    return size >> 16;
}
ULONG HeightOf(ULONG size)
{
    return size & 0xFFFF;
}

// The target slot of the source's record that names the device.
const QxgmSourceTarget *TargetOf(const QxgmSourceMode &mode, ULONG bit)
{
    for (const QxgmSourceTarget &t : mode.targets)
        if (t.device == bit)
            return &t;
    return nullptr;
}

// The scaled size that keeps the source's aspect inside base.
ULONG KeepAspect(ULONG source, ULONG base)
{
    const ULONG sw = WidthOf(source), sh = HeightOf(source);
    // A zero side would end in a division by zero below, so base is returned whole.
    if (!sw || !sh)
        return base;
    // The full height of base is tried first. 1024x768 in 1920x1080 gives a width of 1080 * 1024 /
    // 768 = 1440, which fits. 1920x1080 in 1280x1024 gives 1820, too wide, so the width becomes
    // 1280 and the height 1280 * 1080 / 1920 = 720.
    ULONG height = HeightOf(base);
    ULONG width = height * sw / sh;
    if (width > WidthOf(base)) {
        width = WidthOf(base);
        height = width * sh / sw;
    }
    return Pack(width, height);
}

} // namespace

// Falls back to source 0 for bit 0 and for a device that no source shows, so the result can index
// the sources without a check.
ULONG QxgmSourceOfDevice(QxgmAdapter *adapter, ULONG bit)
{
    const QxgmDisplayState &display = adapter->Display;
    for (ULONG source = 0; source < QXGM_SOURCE_COUNT; source++)
        if (bit && ((display.SourceDevices[source][0] | display.SourceDevices[source][1]) & bit))
            return source;
    return 0;
}

// QxgmFillModeSetRecord adds this to the bit depth: 32 bits with an 8-bit secondary gives 33, with
// a 16-bit one 34, with a 32-bit one 35. Other depths are passed on unchanged.
ULONG QxgmFormatCode(ULONG bitsPerPixel, ULONG secondary)
{
    if (bitsPerPixel != 32)
        return 0;
    return secondary == 8 ? 1 : secondary == 16 ? 2 : secondary == 32 ? 3 : 0;
}

// The result is 1 on both paths; a device without a record shows only in out being all zero. The
// device must be a single bit, as it is compared whole.
ULONG QxgmComputeDeviceTiming(QxgmAdapter *adapter, const QxgmDeviceTimingRequest *request,
                              QxgmDeviceTiming *out)
{
    std::memset(out, 0, sizeof *out);
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, request->device);
    if (!record)
        return 1;
    const ULONG bit = request->device;
    const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[QxgmSourceOfDevice(adapter, bit)].mode;
    const bool win7 = adapter->OsVersion == 0x601;
    // Null unless selection 2 is asked for on Windows 7 and a slot names the device; the source's
    // own mode then decides.
    const QxgmSourceTarget *target = request->selection == 2 && win7 ? TargetOf(mode, bit) : nullptr;

    const ULONG sourceSize = Pack(mode.width, mode.height);
    ULONG refresh = target ? target->refresh : mode.refresh;
    const ULONG interlaced = (mode.scan >> 1) & 1;
    const ULONG wanted = request->size ? request->size : sourceSize;
    if (request->refresh)
        refresh = request->refresh;
    // Placed after the request's refresh is taken, so a 1 from either origin becomes 6000 before
    // the lookups see it.
    if (refresh == 1)
        refresh = 6000;
    ULONG options = request->options;
    // Scaled and panned sizes build on the timing and view settled in the target-size step, so
    // asking for either switches that step on.
    if (options & (QXGM_TIMING_SCALED_SIZE | QXGM_TIMING_PANNED_SIZE))
        options |= QXGM_TIMING_TARGET_SIZE | QXGM_TIMING_08 | QXGM_TIMING_10;

    // The wanted size stands wherever no branch below replaces it. A lookup of 0 means the
    // device's modes are not searched.
    ULONG timing = wanted, view = wanted, lookup = 0;
    ULONG scaling = record->scalingMode;
    out->refresh = refresh;
    if (options & (QXGM_TIMING_TARGET_SIZE | QXGM_TIMING_08 | QXGM_TIMING_10)) {
        if (bit == QXGM_DEVICE_CRT || bit == QXGM_DEVICE_CRT2) {
            if (record->edidValid && (record->flags & QXGM_DEVFLAG_MONITOR_ENABLE)) {
                lookup = QXGM_FIND_FIRST_COVERING;
            } else if (record->edidValid && (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) &&
                       adapter->Display.SourceDevices[0][1] == bit && adapter->Hw.BiosHandle) {
                // The first word, 20, equals the byte size of the five words. The BIOS is asked
                // first, and a search follows only if it does not accept the wanted timing.
                ULONG check[5] = {20, bit, WidthOf(wanted), HeightOf(wanted), refresh};
                if (CBiosIsDisplayTimingSupportedByDevice(adapter->Hw.BiosHandle, check) != CBIOS_SUCCESS)
                    lookup = QXGM_FIND_LAST_FITTING;
            }
        } else if (bit & (QXGM_DEVICE_LCD | QXGM_DEVICE_LCD2 | QXGM_DEVICE_TV | QXGM_DEVICE_HDTV)) {
            // These outputs run at their native size whatever the source shows.
            // QxgmPrepareDeviceForModeSet renews nativeSize for the TV outputs during a mode set,
            // so it has to run earlier.
            timing = record->nativeSize;
        } else if (bit == QXGM_DEVICE_DP5 && (record->monitorType & 1)) {
            // Stays ahead of the digital sink test, which could match as well and start a search.
            timing = wanted;
        } else if (record->monitorType & kDigitalSinks) {
            if (!(record->monitorCaps & 1)) {
                lookup = ((record->flags & QXGM_DEVFLAG_PANEL_SCALING) && !(scaling & kScalingOsChoice))
                             ? QXGM_FIND_FIRST_COVERING
                             : QXGM_FIND_LAST_COVERING;
            } else {
                lookup = (scaling & kScalingOsChoice) ? 14 : 5;
                out->aspect = record->format & 0xFF;
            }
        }
        if (lookup) {
            if (request->selection == 1)
                lookup |= QXGM_FIND_ANY_REFRESH;
            const ULONG found =
                QxgmFindDeviceMode(adapter, record, wanted, refresh, interlaced, lookup, nullptr);
            // Zero means no mode was found, and the wanted size stays.
            if (found)
                timing = found;
        }
        // Comes after the search because the closest refresh depends on the timing chosen. A
        // native refresh wins outright, and a device that follows its source keeps the refresh
        // asked for.
        if (record->flags & QXGM_DEVFLAG_NATIVE_REFRESH) {
            out->refresh = record->nativeRefresh;
        } else if (!(record->flags & QXGM_DEVFLAG_FOLLOWS_SOURCE)) {
            const ULONG closest = QxgmFindClosestRefresh(adapter, record, timing, refresh);
            if (closest)
                out->refresh = closest;
        }
        view = (record->flags & QXGM_DEVFLAG_PANEL_SCALING) && !(record->flags & QXGM_DEVFLAG_FOLLOWS_SOURCE)
                   ? QxgmMinSize(wanted, timing)
                   : timing;
        // Scaling 1 has the expand bit 0x2 clear, so the scaled size below becomes the view,
        // unless a target slot brings its own scaling. A view of 1920x1080 gets here by its width;
        // 1600x1200 at 32 bits does not.
        if ((record->flags & QXGM_DEVFLAG_PANEL_SCALING) &&
            (mode.bitsPerPixel == 64 || WidthOf(view) > 1600 || HeightOf(view) > 1200))
            scaling = 1;
    }
    out->interlaced = interlaced;
    if (options & QXGM_TIMING_TV_STANDARD)
        out->tvStandard = record->format;
    // The target slot overrides what the lists gave. Its size and scaling count only for
    // panel-scaling devices other than HDTV, and a size of 0 keeps the earlier timing.
    if (target) {
        out->refresh = target->refresh;
        out->interlaced = (target->flags >> 1) & 1;
        if ((record->flags & QXGM_DEVFLAG_PANEL_SCALING) && bit != QXGM_DEVICE_HDTV && target->size) {
            timing = target->size;
            scaling = target->scaling;
            view = QxgmMinSize(wanted, target->size);
        }
    }
    out->timing = timing;
    out->view = view;
    if (options & QXGM_TIMING_SCALED_SIZE) {
        ULONG scaled = timing, base = timing;
        // The search is repeated with custom modes let in, and its result becomes the base only if
        // the entry it names is a custom one. The base matters only to the aspect-keeping case
        // below.
        if (record->customModesOn) {
            ULONG index = 0;
            ULONG again = lookup ? (lookup & ~QXGM_FIND_SKIP_CUSTOM) : QXGM_FIND_FIRST_COVERING;
            if (request->selection == 1)
                again |= QXGM_FIND_ANY_REFRESH;
            const ULONG found =
                QxgmFindDeviceMode(adapter, record, wanted, refresh, interlaced, again, &index);
            const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, bit);
            if (found && modes && index < modes->combined.count &&
                (modes->combined.entries[index].flags & QXGM_MODE_CUSTOM))
                base = found;
        }
        if (record->flags & QXGM_DEVFLAG_PANEL_SCALING) {
            // For a 1024x768 view and source on a 1920x1080 timing and base: without bit 0x2 the
            // result is 1024x768, with 0x2 alone it stays 1920x1080, and with both bits of 0x6 it
            // is 1440x1080.
            if (!(scaling & kScalingExpand))
                scaled = view;
            else if ((scaling & kScalingKeepAspect) == kScalingKeepAspect)
                scaled = KeepAspect(sourceSize, base);
            // Within the device timing, and never below the view.
            ULONG w = WidthOf(scaled), h = HeightOf(scaled);
            w = w > WidthOf(timing) ? WidthOf(timing) : w;
            h = h > HeightOf(timing) ? HeightOf(timing) : h;
            // Raising to the view comes last, so the view wins if it is larger than the timing.
            w = w < WidthOf(view) ? WidthOf(view) : w;
            h = h < HeightOf(view) ? HeightOf(view) : h;
            scaled = Pack(w, h);
        }
        if (adapter->Hw.ChipFamily == 11 && record->igaIndex == 1)
            scaled = view;
        out->scaled = scaled;
    }
    if (options & QXGM_TIMING_PANNED_SIZE)
        out->panned = view;
    return 1;
}

VOID QxgmCopyDetailedTiming(PULONG to, const ULONG *from)
{
    std::memcpy(to, from, QXGM_DETAILED_TIMING_WORDS * sizeof(ULONG));
}

VOID QxgmFillModeSetRecord(QxgmAdapter *adapter, ULONG device, QxgmModeSetRecord *record)
{
    std::memset(record, 0, sizeof *record);
    // The zeros leave size and refresh to the mode itself. Selection 2 lets a target slot take
    // part on Windows 7.
    QxgmDeviceTimingRequest request = {device, 0x38, 0, 0, adapter->OsVersion == 0x601 ? 2u : 0u};
    if (device & kTvStandardDevices)
        request.options = 0x3A;
    QxgmDeviceTiming timing;
    QxgmComputeDeviceTiming(adapter, &request, &timing);
    const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[QxgmSourceOfDevice(adapter, device)].mode;
    record->viewWidth = WidthOf(timing.view);
    record->viewHeight = HeightOf(timing.view);
    record->formatCode = mode.bitsPerPixel + QxgmFormatCode(mode.bitsPerPixel, mode.secondaryFormat);
    record->timingWidth = WidthOf(timing.timing);
    record->timingHeight = HeightOf(timing.timing);
    record->refresh = timing.refresh;
    record->interlaced = timing.interlaced;
    record->aspect = timing.aspect;
    record->tvStandard = timing.tvStandard;
    record->scaledWidth = WidthOf(timing.scaled);
    record->scaledHeight = HeightOf(timing.scaled);
    const QxgmDeviceRecord *device_ = QxgmGetDeviceRecord(adapter, device);
    // The IGAs are numbered 0 and 1, so 2 stands for a device without a record.
    record->iga = device_ ? device_->igaIndex : 2;
    if (device_ && (device_->timingFlags & 2) && device_->nameIndex < QXGM_DISPLAY_DEVICE_COUNT) {
        record->detailedSize = 96;
        record->detailedFlag = 1;
        QxgmCopyDetailedTiming(record->detailed,
                               adapter->Display.Modes.storedTimings[device_->nameIndex].words);
    }
    if (device == QXGM_DEVICE_DP5) {
        // Replaces all three computed sizes with the source's own, while refresh and scan stay as
        // computed. It has to follow the assignments above, which would otherwise overwrite it.
        record->viewWidth = record->timingWidth = record->scaledWidth = mode.width;
        record->viewHeight = record->timingHeight = record->scaledHeight = mode.height;
    }
}

ULONG QxgmSetModeToIga(QxgmAdapter *, PVOID bios, const QxgmModeSetRecord *record)
{
    QxgmBiosModeSet set;
    // Zeroed first, so a field not filled below reaches the BIOS as 0.
    std::memset(&set, 0, sizeof set);
    set.Size = sizeof set;
    set.Version = 1;
    set.ViewBlockSize = 20;
    set.ViewWidth = record->viewWidth;
    set.ViewHeight = record->viewHeight;
    set.FormatCode = record->formatCode;
    set.TimingBlockSize = 40;
    set.TimingWidth = record->timingWidth;
    set.TimingHeight = record->timingHeight;
    set.Refresh = record->refresh;
    set.Interlaced = record->interlaced;
    set.Aspect = record->aspect;
    set.TvStandard = record->tvStandard;
    set.ScaledBlockSize = 16;
    set.ScaledWidth = record->scaledWidth;
    set.ScaledHeight = record->scaledHeight;
    set.Iga = record->iga;
    set.DetailedBlockSize = 96;
    // The block size is given in either case; without the flag the timing words stay zero.
    if (record->detailedFlag) {
        set.DetailedTimingFlag = 1;
        std::memcpy(set.DetailedTiming, record->detailed, sizeof set.DetailedTiming);
    }
    return CBiosSetModeToIGA(bios, &set);
}
