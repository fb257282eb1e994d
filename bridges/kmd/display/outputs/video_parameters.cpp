// The operating system's TV-output request (IOCTL_VIDEO_HANDLE_VIDEOPARAMETERS):
// GET and SET of the published 356-byte VIDEOPARAMETERS record for the TV
// and HDTV outputs, mapped onto their settings.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/outputs/tv_output.h"
#include "hardware/chip_caps.h"
#include "services/services.h"

namespace
{

// Words of the record.
enum : ULONG {
    // Word indexes, not byte offsets: words 0-3 hold the 16-byte Guid, so this one lies at byte
    // 20. kVpWords comes out as 20, which makes 80 bytes the smallest request both handlers
    // accept.
    kVpCommand = 5,
    kVpFlags,
    kVpMode,
    kVpStandard,
    kVpAvailableModes,
    kVpAvailableStandards,
    kVpFlicker,
    kVpOverScanX,
    kVpOverScanY,
    kVpMaxUnscaledX,
    kVpMaxUnscaledY,
    kVpPositionX,
    kVpPositionY,
    kVpBrightness,
    kVpContrast,
    kVpWords, // the words the handlers read and write
};

// Bits of the kVpFlags word. GET sets a bit only for words it has filled with a valid value; SET
// acts only on the groups whose bit is set and has no step for kVpFlagMaxUnscaled.
enum : ULONG {
    kVpFlagMode = 0x1,
    kVpFlagStandard = 0x2,
    kVpFlagFlicker = 0x4,
    kVpFlagOverScan = 0x8,
    kVpFlagMaxUnscaled = 0x10,
    kVpFlagPosition = 0x20,
    kVpFlagBrightness = 0x40,
    kVpFlagContrast = 0x80,
};

constexpr ULONG kVpWinVga = 0x8000;
constexpr UCHAR kVpGuid[16] = {0x61, 0x20, 0xC6, 0x02, 0x97, 0x10, 0xD1, 0x11,
                               0x92, 0x0F, 0x00, 0xA0, 0x24, 0xDF, 0x15, 0x6E};

// Reads one word of the stored record. The index is not range-checked, so pass only constants of
// the word enum; the copy avoids relying on the buffer's alignment.
ULONG VpStored(QxgmAdapter *adapter, ULONG word)
{
    ULONG value;
    std::memcpy(&value, adapter->Display.StoredVideoParameters + 4 * word, 4);
    return value;
}

void VpStore(QxgmAdapter *adapter, ULONG word, ULONG value)
{
    std::memcpy(adapter->Display.StoredVideoParameters + 4 * word, &value, 4);
}

// Maps a device record's format to the standard bit of the request. Formats without a case of
// their own collapse to 0x1, so the mapping loses information: VpStandardFrom turns 0x1 back into
// format 4 whatever the format was.
ULONG VpStandardOf(ULONG standard)
{
    switch (standard) {
    case 8:
        return 0x4;
    case 15:
        return 0x100;
    case 0:
        return 0x2;
    }
    return 0x1;
}

// Inverse of VpStandardOf for single bits. The value is compared whole, so 0x1, an unknown bit or
// a combination of bits ends as format 4.
ULONG VpStandardFrom(ULONG value)
{
    switch (value) {
    case 0x2:
        return 0;
    case 0x4:
        return 8;
    case 0x100:
        return 15;
    }
    return 4;
}

// Contraction factors are indexes 0-5, the request speaks in thousandths. Factor 2 answers 875; 5
// and above answer 1000.
ULONG VpOverScanOf(ULONG factor)
{
    static constexpr ULONG kValues[] = {800, 833, 875, 900, 916};
    return factor < 5 ? kValues[factor] : 1000;
}

// Picks the smallest step that is not below the value, so 850 becomes factor 2 and reads back as
// 875. Values VpOverScanOf answers survive the round trip; its table and these limits must change
// together.
ULONG VpOverScanFrom(ULONG value)
{
    if (value <= 800)
        return 0;
    if (value <= 833)
        return 1;
    if (value <= 875)
        return 2;
    if (value <= 900)
        return 3;
    if (value <= 916)
        return 4;
    return 5;
}

// Shows the active devices (utility encoding) through the active-device
// request of the control channel.
ULONG VpSwitchDevices(QxgmAdapter *adapter, ULONG devices)
{
    // The handler is a pointer that may not be set. Callers pass the complete new set of devices,
    // not just the one that changes.
    if (!adapter->Display.SwitchActiveDevices)
        return QXGM_ERROR_INVALID_FUNCTION;
    return adapter->Display.SwitchActiveDevices(adapter, devices);
}

// A picture control as a percentage of its maximum.
ULONG VpPercent(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG code, PULONG out)
{
    // The output is written only when both queries succeed. A maximum of 0 answers 0 rather than
    // dividing by it; with a maximum of 128, a current value of 64 gives 50.
    ULONG maximum = 0, current = 0;
    ULONG status = QxgmVbiosGetTvSetting(adapter, code, QXGM_TV_QUERY_MAXIMUM, &maximum);
    if (status == 0)
        status = QxgmGetTvColor(adapter, record, code, QXGM_TV_QUERY_CURRENT, &current);
    if (status != 0)
        return status;
    *out = maximum ? current * 100 / maximum : 0;
    return 0;
}

ULONG VpSetPercent(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG code, ULONG percent)
{
    ULONG maximum = 0;
    const ULONG status = QxgmVbiosGetTvSetting(adapter, code, QXGM_TV_QUERY_MAXIMUM, &maximum);
    if (status != 0)
        return status;
    // The product is formed in 64 bits so a large percentage does not overflow before the
    // division.
    ULONG value = static_cast<ULONG>(static_cast<ULONGLONG>(percent) * maximum / 100);
    // The highest value sent is maximum - 1. With a maximum of 128, 100 percent computes 128 and
    // is sent as 127, which VpPercent then reads back as 99.
    if (value >= maximum)
        value = maximum ? maximum - 1 : 0;
    return QxgmSetTvColor(adapter, record, code, value);
}

// TV mode: playback turns the flicker filter and contraction off, graphics
// turns them on.
ULONG VpApplyTvMode(QxgmAdapter *adapter, QxgmDeviceRecord *tv, ULONG mode)
{
    QxgmTvState &state = adapter->Display.Tv[0];
    ULONG factor;
    // Bit 2 is tested first, so a mode with both bits set counts as playback. A mode with neither
    // bit changes nothing and succeeds.
    if (mode & 2) {
        state.flickerOn = 0;
        state.flickerLevel = 0;
        factor = 0;
    } else if (mode & 1) {
        state.flickerOn = 1;
        state.flickerLevel = 7;
        factor = 5;
    } else {
        return 0;
    }
    // The flicker filter goes first; if it fails, the contraction factors are neither changed nor
    // saved.
    ULONG status = QxgmApplyTvFlicker(adapter);
    if (status != 0)
        return status;
    state.normal.hFactor = state.normal.vFactor = factor;
    state.normal.status = 1;
    return QxgmSaveContractionFactor(adapter, tv);
}

} // namespace

VOID QxgmInitVideoParameters(QxgmAdapter *adapter)
{
    std::memcpy(adapter->Display.StoredVideoParameters, kVpGuid, sizeof kVpGuid);
}

// QxgmGetVideoParameters answers the TV's available standards from this stored word, so this has
// to run before that answer means anything. 0x8007 is standards 0x1, 0x2 and 0x4 together with
// kVpWinVga.
VOID QxgmSetupVideoParameterModes(QxgmAdapter *adapter)
{
    VpStore(adapter, kVpAvailableStandards, 0x8007);
    VpStore(adapter, kVpAvailableModes, 3);
}

ULONG QxgmGetVideoParameters(QxgmAdapter *adapter, PVOID request, ULONG requestSize, PVOID answer,
                             ULONG answerSize)
{
    // The sizes are checked differently: a request may stop after the last word used, but the
    // answer is always written as a full record.
    if (!request || !answer || requestSize < kVpWords * 4 || answerSize < QXGM_VIDEO_PARAMETERS_SIZE)
        return QXGM_ERROR_INVALID_PARAMETER;
    // Zeroed first, so a request shorter than the record leaves zeros, not stack contents, in the
    // rest of the answer.
    ULONG out[QXGM_VIDEO_PARAMETERS_SIZE / 4] = {};
    const ULONG copy = requestSize < QXGM_VIDEO_PARAMETERS_SIZE ? requestSize : QXGM_VIDEO_PARAMETERS_SIZE;
    std::memcpy(out, request, copy);
    // Every exit past the size check goes through here, so the answer is written even when a
    // status is returned. The request has been copied completely by then, so both pointers may
    // name the same buffer.
    auto done = [&](ULONG status) {
        std::memcpy(answer, out, QXGM_VIDEO_PARAMETERS_SIZE);
        return status;
    };
    QxgmDisplayState &display = adapter->Display;
    const ULONG tvs = QXGM_DEVICE_TV | QXGM_DEVICE_HDTV;
    QxgmDeviceRecord *tv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_TV);
    ULONG &flags = out[kVpFlags];
    // The caller's flags are dropped and rebuilt below as words are filled. Words not filled keep
    // what the request held.
    flags = 0;
    if (!(display.Masks.SupportedDevices & tvs)) {
        out[kVpStandard] = out[kVpAvailableStandards] = kVpWinVga;
        return done(0);
    }
    // Supported but not shown: mode 0 says the output is off. The standard still comes from the TV
    // record, or from format 4 when there is no record.
    if (!(display.DisplayDevices & tvs)) {
        out[kVpAvailableModes] = 3;
        out[kVpMode] = 0;
        flags = kVpFlagMode | kVpFlagStandard;
        out[kVpAvailableStandards] = VpStored(adapter, kVpAvailableStandards);
        out[kVpStandard] = VpStandardOf(tv ? tv->format : 4);
        return done(0);
    }
    // The TV wins when both outputs are shown; the HDTV is described only when the TV is not.
    const bool isTv = (display.DisplayDevices & QXGM_DEVICE_TV) != 0;
    QxgmDeviceRecord *record = isTv ? tv : QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
    const QxgmTvState &state = display.Tv[isTv ? 0 : 1];
    const ULONG S = QxgmIgaSourceSize(adapter, record);
    // Packed like QxgmIgaSourceSize, width in the high half, so sizes compare as single numbers.
    constexpr ULONG k1024 = 1024u << 16 | 768, k800 = 800u << 16 | 600;

    flags = kVpFlagMode | kVpFlagStandard | kVpFlagMaxUnscaled;
    if (isTv) {
        out[kVpAvailableModes] = 3;
        out[kVpMode] = display.Tv[0].flickerOn ? 1 : 2;
        out[kVpAvailableStandards] = VpStored(adapter, kVpAvailableStandards);
        out[kVpStandard] = VpStandardOf(record->format);
        // A 1024x768 source decides before the format does; otherwise formats 8 and 15 report
        // 800x600 and the others 640x480.
        ULONG unscaled = 640u << 16 | 480;
        if (S == k1024)
            unscaled = k1024;
        else if (record->format == 8 || record->format == 15)
            unscaled = k800;
        out[kVpMaxUnscaledX] = unscaled >> 16;
        out[kVpMaxUnscaledY] = unscaled & 0xFFFF;
    } else {
        out[kVpAvailableModes] = 1;
        out[kVpMode] = 1;
        out[kVpStandard] = out[kVpAvailableStandards] = 0x1;
        out[kVpMaxUnscaledX] = record->nativeSize >> 16;
        out[kVpMaxUnscaledY] = record->nativeSize & 0xFFFF;
    }

    // This chip class gets fixed figures and no BIOS query.
    if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F) {
        flags |= kVpFlagBrightness | kVpFlagContrast;
        out[kVpBrightness] = 0;
        out[kVpContrast] = 28;
    } else {
        // Each flag is added only after its query worked, so a failing answer does not claim the
        // word that failed.
        ULONG status = VpPercent(adapter, record, QXGM_TV_BRIGHTNESS, &out[kVpBrightness]);
        if (status != 0)
            return done(status);
        flags |= kVpFlagBrightness;
        status = VpPercent(adapter, record, QXGM_TV_CONTRAST, &out[kVpContrast]);
        if (status != 0)
            return done(status);
        flags |= kVpFlagContrast;
    }

    if (isTv) {
        flags |= kVpFlagFlicker;
        // Scales the level to 0-1000. With flickerMax 8, level 7 gives 7 * 1000 / 7 = 1000. A
        // maximum of 0 or 1 leaves no usable divisor, so a filter that is on reports 1000.
        if (!state.flickerOn)
            out[kVpFlicker] = 0;
        else
            out[kVpFlicker] = state.flickerMax > 1 ? state.flickerLevel * 1000 / (state.flickerMax - 1) : 1000;
        // For these two source sizes overscan is answered as 0 and its flag stays clear.
        if (S == k1024 || S == k800) {
            out[kVpOverScanX] = out[kVpOverScanY] = 0;
        } else {
            // state is a reference, so the factors read below are the ones in place after this
            // load.
            const ULONG status = QxgmLoadContractionFactor(adapter, record);
            if (status != 0)
                return done(status);
            flags |= kVpFlagOverScan;
            out[kVpOverScanX] = VpOverScanOf(state.normal.hFactor);
            out[kVpOverScanY] = VpOverScanOf(state.normal.vFactor);
        }
        flags |= kVpFlagPosition;
        out[kVpPositionX] = state.posX;
        out[kVpPositionY] = state.posY;
    } else {
        out[kVpOverScanX] = out[kVpOverScanY] = 0;
    }
    return done(0);
}

// Applies the flagged groups in a fixed order: mode, standard, brightness, contrast, flicker,
// overscan, position. The first failure ends the request, and groups already applied stay applied.
ULONG QxgmSetVideoParameters(QxgmAdapter *adapter, PVOID request, ULONG requestSize, PVOID answer, ULONG)
{
    if (!request || requestSize < kVpWords * 4)
        return QXGM_ERROR_INVALID_PARAMETER;
    (void)answer;
    ULONG in[kVpWords];
    std::memcpy(in, request, sizeof in);
    QxgmDisplayState &display = adapter->Display;
    const ULONG connected = display.Masks.ConnectStatus;
    // A device counts as active only when it is both shown and connected.
    auto active = [&](ULONG bit) { return (display.DisplayDevices & bit) && (connected & bit); };
    // Taken once, before the mode step can switch devices, so the later steps go by the state at
    // entry.
    const bool tvActive = active(QXGM_DEVICE_TV);
    const bool hdtvOnly = !tvActive && active(QXGM_DEVICE_HDTV);
    QxgmDeviceRecord *tv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_TV);
    // With neither output active the TV record is the target, so picture controls and position
    // still have a record to go to.
    QxgmDeviceRecord *record = hdtvOnly ? QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV) : tv;
    if (!record || !tv)
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG flags = in[kVpFlags];
    ULONG status = 0;

    if (flags & kVpFlagMode) {
        const ULONG mode = in[kVpMode];
        // The switch handler takes utility bits while DisplayDevices holds device bits, hence the
        // conversions on both sides of each combination.
        const ULONG shown = QxgmDeviceBitsToUtilityBits(adapter, display.DisplayDevices);
        if (tvActive) {
            status = mode == 0 ? VpSwitchDevices(adapter, shown & ~QxgmDeviceBitsToUtilityBits(adapter, QXGM_DEVICE_TV))
                               : VpApplyTvMode(adapter, tv, mode);
        } else if (hdtvOnly) {
            if (mode == 0)
                status = VpSwitchDevices(adapter, shown & ~QxgmDeviceBitsToUtilityBits(adapter, QXGM_DEVICE_HDTV));
        } else if (mode != 0) {
            // Turning an output on prefers a connected TV over the HDTV. The mode's settings
            // follow only once the switch has succeeded.
            if (connected & QXGM_DEVICE_TV) {
                status = VpSwitchDevices(adapter, shown | QxgmDeviceBitsToUtilityBits(adapter, QXGM_DEVICE_TV));
                if (status == 0)
                    status = VpApplyTvMode(adapter, tv, mode);
            } else if (connected & QXGM_DEVICE_HDTV) {
                status = VpSwitchDevices(adapter, shown | QxgmDeviceBitsToUtilityBits(adapter, QXGM_DEVICE_HDTV));
            }
        }
        if (status != 0)
            return status;
    }
    if (flags & kVpFlagStandard) {
        if (hdtvOnly)
            return status;
        if (tvActive) {
            // The BIOS wrapper is given the record, so the format must be in it before the call;
            // the settings are saved only after the BIOS took it.
            tv->format = VpStandardFrom(in[kVpStandard]);
            status = QxgmVbiosSetTvFormat(adapter, tv);
            if (status != 0)
                return status;
            status = QxgmSaveTvFormatSettings(adapter, tv);
            if (status != 0)
                return status;
        }
    }
    if (flags & kVpFlagBrightness) {
        status = VpSetPercent(adapter, record, QXGM_TV_BRIGHTNESS, in[kVpBrightness]);
        if (status != 0)
            return status;
    }
    if (flags & kVpFlagContrast) {
        status = VpSetPercent(adapter, record, QXGM_TV_CONTRAST, in[kVpContrast]);
        if (status != 0)
            return status;
    }
    QxgmTvState &state = display.Tv[0];
    if ((flags & kVpFlagFlicker) && tvActive) {
        if (state.flickerMax) {
            // Maps 0-1000 to levels 0-7, rounding down: 500 gives 3, and anything below 143 gives
            // 0, which switches the filter off.
            state.flickerLevel = static_cast<ULONG>(static_cast<ULONGLONG>(in[kVpFlicker]) * 7 / 1000);
            state.flickerOn = state.flickerLevel ? 1 : 0;
        } else {
            // Without a known maximum there are no levels, so the value acts as a switch with its
            // threshold at the middle of the range.
            state.flickerOn = in[kVpFlicker] >= 500 ? 1 : 0;
            state.flickerLevel = 0;
        }
        status = QxgmApplyTvFlicker(adapter);
        if (status != 0)
            return status;
    }
    if ((flags & kVpFlagOverScan) && tvActive) {
        state.normal.hFactor = VpOverScanFrom(in[kVpOverScanX]);
        state.normal.vFactor = VpOverScanFrom(in[kVpOverScanY]);
        state.normal.status = 0;
        status = QxgmSaveContractionFactor(adapter, tv);
        if (status != 0)
            return status;
    }
    if (flags & kVpFlagPosition) {
        QxgmTvState &position = display.Tv[record == tv ? 0 : 1];
        const ULONG x = in[kVpPositionX], y = in[kVpPositionY];
        // Positions are absolute and must lie within the limits of the target's own state, ends
        // included. One outside them is ignored without an error, and nothing is saved.
        if (x >= position.minX && x <= position.maxX && y >= position.minY && y <= position.maxY) {
            position.posX = x;
            position.posY = y;
            status = QxgmSaveTvPosition(adapter, record);
        }
    }
    return status;
}
