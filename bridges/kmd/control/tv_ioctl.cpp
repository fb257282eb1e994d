// The TV and HDTV family of private I/O controls: flicker filter, picture
// controls, sharpness, aperture, the contraction (position and size) set,
// output format and standard, luma and chroma filters and non-linear
// scaling. The settings live in the TV's device record and the display
// side's TV state; the display side programs the encoder and keeps the
// registry values. Size checks come first (122), then the presence of the
// output (1); the display side's errors are answered as they come.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/ioctl_family.h"
#include "display/modeset/mode_set.h"
#include "display/outputs/tv_output.h"

#include <cstring>

namespace
{

// Utility device bits number the outputs differently from the QXGM_DEVICE bits, so they are
// compared only with what RequestDeviceUtility returns or with a device word taken from the input.
constexpr ULONG UTILITY_TV = 0x4, UTILITY_HDTV = 0x40;
// Answer word of SetStandard. It stands alone at 512 until the switch has gone through, then goes
// out with bit 0 added, as 513.
constexpr ULONG SWITCH_ANSWER = 512;
// The encoder capability answer of the digital TV-class devices.
constexpr ULONG DIGITAL_TV_CAPABILITIES = 475328;
// Selectors of the filter requests.
constexpr ULONG SELECT_LUMA = 0x1000, SELECT_CHROMA = 0x2000, SELECT_EXPANSION = 0x4000,
                SELECT_NONLINEAR = 0x10000;

// One row ties a picture control to the four request codes that act on it. Code is the selector
// passed on to the display side and is never compared with a request code; the other four are
// matched against the incoming request.
struct PictureControl {
    ULONG Code;
    ULONG GetCurrent, Set, GetDefault, GetMaximum;
};
// TvDispatch searches this table before its switches, so a code listed here never reaches them.
// PictureMaxima keeps its own list of the same four controls in a different order, so a new
// control has to be entered in both places.
const PictureControl kPictureControls[] = {
    {QXGM_TV_CONTRAST, 0x232450, 0x232454, 0x232458, 0x232550},
    {QXGM_TV_SATURATION, 0x23245C, 0x232460, 0x232464, 0x232554},
    {QXGM_TV_HUE, 0x232480, 0x232484, 0x232488, 0x232558},
    {QXGM_TV_BRIGHTNESS, 0x23248C, 0x232490, 0x232494, 0x23255C},
};

// The bits of a TV block's feature word the feature list names, in order.
const ULONG kTvFeatures[] = {1, 2, 4, 8, 16, 32, 1024, 2048};

// With a mask of several bits this helper and the two below answer true when at least one of them
// is set, not when all are. SetStandard relies on that to accept either the TV or the HDTV output.
bool Supported(QxgmAdapter *adapter, ULONG bit)
{
    return (adapter->Display.Masks.SupportedDevices & bit) != 0;
}
bool Connected(QxgmAdapter *adapter, ULONG bit)
{
    return (adapter->Display.Masks.ConnectStatus & bit) != 0;
}
bool Active(QxgmAdapter *adapter, ULONG bit)
{
    return (adapter->Display.DisplayDevices & bit) != 0;
}

// The device the request acts on: the device argument of the utility
// command being served when the input holds it, else the TV.
ULONG RequestDevice(const QxgmIoctlCall &call)
{
    // Only a request that arrives through the utility escape can name another device. Every
    // condition that fails on the way, from a missing table to a device word that yields no single
    // device, falls through to the TV, so callers always get a nonzero bit.
    QxgmAdapter *adapter = call.Adapter;
    const QxgmControlState *control = QxgmControl(adapter);
    const QxgmUtilityCommandEntry *table = QxgmUtilityTable(adapter);
    const ULONG number = control->CurrentUtilityCommand;
    if (table && control->UtilityEscapeActive && number < QXGM_UTILITY_COMMAND_COUNT) {
        const QxgmUtilityCommandEntry &entry = table[number];
        const ULONG p = entry.deviceArgument;
        // The table entry must belong to the very code being served, otherwise its argument
        // position would be applied to a different input layout. Zero means the command has no
        // device argument, and ruling it out here also keeps p - 1 below from wrapping.
        if (entry.ioctlCode == call.Code() && p != 0) {
            // The argument position counts from one. With deviceArgument 3 the device is word 2
            // when the number is not kept in the input, and 12 bytes are needed; when the number
            // is kept, everything sits one word later, so it is word 3 and 16 bytes are needed.
            const ULONG index = entry.keepsNumber ? p : p - 1;
            if (call.HasIn(4 * index + 4)) {
                const ULONG bit = QxgmOneDevice(adapter, call.In(index));
                if (bit)
                    return bit;
            }
        }
    }
    return QXGM_DEVICE_TV;
}

// Gives the same device in utility bits, for the requests that tell TV and HDTV apart by
// UTILITY_TV and UTILITY_HDTV.
ULONG RequestDeviceUtility(const QxgmIoctlCall &call)
{
    return QxgmDeviceBitsToUtilityBits(call.Adapter, RequestDevice(call));
}

QxgmDeviceRecord *TvRecord(QxgmAdapter *adapter)
{
    return QxgmGetDeviceRecord(adapter, QXGM_DEVICE_TV);
}

// Reply words are ULONGs, so a float travels as its bit pattern: 1.0f goes out as 0x3F800000, not
// as 1. Copying the bytes avoids reading a float through a ULONG pointer, which the language does
// not allow.
ULONG FloatBits(float value)
{
    ULONG bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// ---- Flicker, sharpness, aperture ----

ULONG GetFlicker(QxgmIoctlCall &call, ULONG query)
{
    if (!call.HasOut(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // The load runs before the state is read, and both words are answered even when it fails, with
    // its error handed on beside them.
    const ULONG status = QxgmLoadTvFlicker(call.Adapter, query);
    const QxgmTvState &tv = call.Adapter->Display.Tv[0];
    call.Out(0, tv.flickerLevel);
    call.Out(1, tv.flickerOn);
    call.SetInformation(8);
    return status;
}

// The new values have to be in the TV state before the apply call, since that call is given
// nothing but the adapter. The old pair is kept aside and put back on failure, so the state does
// not describe a setting that was refused.
ULONG SetFlicker(QxgmIoctlCall &call)
{
    if (!call.HasIn(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmTvState &tv = call.Adapter->Display.Tv[0];
    const ULONG level = tv.flickerLevel, on = tv.flickerOn;
    // Only the first byte of word 0 is the level; the other three are ignored. On a little-endian
    // machine an input word of 0x105 gives level 5.
    tv.flickerLevel = call.InBytes()[0];
    tv.flickerOn = call.In(1);
    const ULONG status = QxgmApplyTvFlicker(call.Adapter);
    if (status != 0) {
        tv.flickerLevel = level;
        tv.flickerOn = on;
    }
    return status;
}

// The level is kept as an integer in the TV state but crosses the interface as a float, so a
// stored 3 is answered as 0x40400000. SetSharpness makes the opposite conversion.
ULONG GetSharpness(QxgmIoctlCall &call, ULONG query)
{
    if (!call.HasOut(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG status = QxgmLoadTvSharpness(call.Adapter, query);
    const QxgmTvState &tv = call.Adapter->Display.Tv[0];
    call.Out(0, FloatBits(static_cast<float>(tv.sharpnessLevel)));
    call.Out(1, tv.sharpnessOn);
    call.SetInformation(8);
    return status;
}

ULONG SetSharpness(QxgmIoctlCall &call)
{
    if (!call.HasIn(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // The input word is reinterpreted, not converted: 0x40400000 is level 3. The range test that
    // follows is written as a negated conjunction so that a NaN, for which both comparisons are
    // false, is refused as well. It must stay ahead of the conversion to an integer.
    float level;
    const ULONG bits = call.In(0);
    memcpy(&level, &bits, sizeof level);
    // Levels are small whole numbers; anything else is not one.
    if (!(level >= 0.0f && level < 256.0f))
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmTvState &tv = call.Adapter->Display.Tv[0];
    tv.sharpnessLevel = static_cast<ULONG>(QxgmRoundToInt(level));
    tv.sharpnessOn = call.In(1);
    return QxgmApplyTvSharpness(call.Adapter);
}

// Five words go out: the four aperture values, each widened from its stored form to a full word,
// then the aperture type. SetAperture takes the same layout.
ULONG GetAperture(QxgmIoctlCall &call, ULONG query)
{
    if (!call.HasOut(20))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG status = QxgmGetTvAperture(call.Adapter, query);
    const QxgmTvState &tv = call.Adapter->Display.Tv[0];
    for (ULONG i = 0; i < 4; i++)
        call.Out(i, tv.aperture[i]);
    call.Out(4, tv.apertureType);
    call.SetInformation(20);
    return status;
}

ULONG SetAperture(QxgmIoctlCall &call)
{
    if (!call.HasIn(20))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmTvState &tv = call.Adapter->Display.Tv[0];
    // Each aperture value is cut to its low byte, so an input of 0x1FF is stored as 0xFF. The type
    // in word 4 is stored whole.
    for (ULONG i = 0; i < 4; i++)
        tv.aperture[i] = static_cast<UCHAR>(call.In(i));
    tv.apertureType = call.In(4);
    return QxgmSetTvAperture(call.Adapter);
}

// Answers three words: the flicker and sharpness maxima as float bits and the aperture level count
// as a plain integer. A maximum that cannot be obtained is marked in its own word and the request
// still succeeds.
ULONG Maxima(QxgmIoctlCall &call)
{
    if (!call.HasOut(12))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    // This is a reference, not a copy, so the maxima are read as they stand after the queries
    // below. Each query must therefore run before its field is used; the && and the conditional
    // expression keep that order.
    const QxgmTvState &tv = adapter->Display.Tv[0];
    // All ones says there is no flicker maximum, either because the query failed or because the
    // maximum is 1. Sharpness uses 0 for a failed query instead, so the two words cannot be tested
    // alike.
    ULONG flicker = 0xFFFFFFFF;
    if (QxgmVbiosGetTvFlicker(adapter, QXGM_TV_QUERY_MAXIMUM) == 0 && tv.flickerMax != 1)
        flicker = FloatBits(static_cast<float>(tv.flickerMax));
    const ULONG sharpness = QxgmVbiosGetTvSharpness(adapter, QXGM_TV_QUERY_MAXIMUM) == 0
                                ? FloatBits(static_cast<float>(tv.sharpnessMax))
                                : 0;
    ULONG levels = 0;
    QxgmTvApertureLevels(adapter, &levels);
    call.Out(0, flicker);
    call.Out(1, sharpness);
    call.Out(2, levels);
    call.SetInformation(12);
    return QXGM_ERROR_SUCCESS;
}

// ---- Picture controls ----

ULONG PictureGet(QxgmIoctlCall &call, ULONG code, ULONG query)
{
    if (!call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // Starting from zero gives the reply a defined value if the query fails without storing one;
    // the word is answered along with the error.
    ULONG value = 0;
    const ULONG status =
        QxgmGetTvColor(call.Adapter, QxgmGetDeviceRecord(call.Adapter, RequestDevice(call)), code, query, &value);
    call.Out(0, value);
    call.SetInformation(4);
    return status;
}

// The value is passed on unchecked by this layer; the status of QxgmSetTvColor is the answer.
ULONG PictureSet(QxgmIoctlCall &call, ULONG code)
{
    if (!call.HasIn(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    return QxgmSetTvColor(call.Adapter, QxgmGetDeviceRecord(call.Adapter, RequestDevice(call)), code, call.In(0));
}

ULONG PictureMaxima(QxgmIoctlCall &call)
{
    if (!call.HasOut(16))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // The record is looked up once, so all four maxima belong to the same device.
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(call.Adapter, RequestDevice(call));
    static const ULONG kOrder[] = {QXGM_TV_BRIGHTNESS, QXGM_TV_CONTRAST, QXGM_TV_SATURATION, QXGM_TV_HUE};
    ULONG status = 0;
    for (ULONG i = 0; i < 4; i++) {
        ULONG value = 0;
        status = QxgmGetTvColor(call.Adapter, record, kOrder[i], QXGM_TV_QUERY_MAXIMUM, &value);
        // The reply order is brightness, contrast, saturation, hue, which is not the order of
        // kPictureControls. A control whose query fails is answered as 0 and the loop goes on to
        // the next one.
        call.Out(i, status == 0 ? value : 0);
    }
    call.SetInformation(16);
    return status;
}

// Brings the stored flicker and colour settings back into use. The input must hold a word, which
// matters here only when the utility table names it as the device argument.
ULONG ReloadSettings(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, RequestDevice(call));
    ULONG status = QxgmLoadTvFlicker(adapter, QXGM_TV_QUERY_CURRENT);
    if (status == 0)
        status = QxgmApplyTvFlicker(adapter);
    status = QxgmLoadTvColors(adapter, record);
    // With the TV inactive the settings are only loaded. When it is active they are applied as
    // after a mode set, and that call reports success as 1, not 0, which is why its result is
    // translated.
    if (Active(adapter, QXGM_DEVICE_TV))
        status = QxgmApplyTvSettingsAfterModeSet(adapter, record) == 1 ? QXGM_ERROR_SUCCESS : status;
    return status;
}

// ---- Picture position and size ----

QxgmContractionSet *ContractionOf(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    // A device has two contraction sets, and shrinkOn in its record picks the one in force. The
    // record is read only after a TV state has been found for it, so callers need to test just the
    // returned pointer.
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return nullptr;
    return record->shrinkOn ? &tv->shrink : &tv->normal;
}

ULONG AnswerContraction(QxgmIoctlCall &call, QxgmDeviceRecord *record, ULONG status)
{
    // The set is looked up here after the load or reset has run, because its arguments are
    // evaluated before the call. The three words therefore show the result of that operation, and
    // its status is passed through unchanged.
    const QxgmContractionSet *set = ContractionOf(call.Adapter, record);
    if (!set)
        return QXGM_ERROR_INVALID_PARAMETER;
    call.Out(0, set->status);
    call.Out(1, set->hFactor);
    call.Out(2, set->vFactor);
    call.SetInformation(12);
    return status;
}

ULONG Contraction(QxgmIoctlCall &call, ULONG operation)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, RequestDevice(call));
    // Taken once for the null test in get and reset and for storing in set. The range request does
    // not use it and asks the encoder side directly.
    QxgmContractionSet *set = ContractionOf(adapter, record);
    switch (operation) {
    case 0: // get
        if (!call.HasOut(12))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!set)
            return QXGM_ERROR_INVALID_PARAMETER;
        return AnswerContraction(call, record, QxgmLoadContractionFactor(adapter, record));
    case 1: { // set
        if (!call.HasIn(12))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!set)
            return QXGM_ERROR_INVALID_PARAMETER;
        // Both limits are exclusive, and the larger of the range answer and the set's own maximum
        // plus one applies. With h = 10 and hMax = 12 the bound is 13, so 12 is taken and 13
        // refused; with h = 20 it is 20, so 19 is the highest factor. If the range call leaves the
        // zeros in place, the set's maximum decides alone.
        ULONG h = 0, v = 0;
        QxgmGetTvContractionRange(adapter, &h, &v, record);
        // Factors beyond the encoder's range are not taken.
        if (call.In(1) >= (h > set->hMax + 1 ? h : set->hMax + 1) ||
            call.In(2) >= (v > set->vMax + 1 ? v : set->vMax + 1))
            return QXGM_ERROR_INVALID_PARAMETER;
        // Nothing is stored until both factors have passed, so a refused request leaves the set as
        // it was. The save call gets only the record, so the values must be in the set first.
        set->status = call.In(0);
        set->hFactor = call.In(1);
        set->vFactor = call.In(2);
        return QxgmSaveContractionFactor(adapter, record);
    }
    case 2: // reset
        if (!call.HasOut(12))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!set)
            return QXGM_ERROR_INVALID_PARAMETER;
        return AnswerContraction(call, record, QxgmResetContractionFactor(adapter, record));
    }
    // range
    if (!call.HasOut(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG h = 0, v = 0;
    const ULONG status = QxgmGetTvContractionRange(adapter, &h, &v, record);
    call.Out(0, h);
    call.Out(1, v);
    call.SetInformation(8);
    return status;
}

ULONG PictureSize(QxgmIoctlCall &call)
{
    if (!call.HasOut(16))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmAdapter *adapter = call.Adapter;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, RequestDevice(call));
    const QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    // The size comes packed in one word, width and height style, with 0 meaning none: 0x02D001E0
    // splits into 720 and 480. The lookup is skipped without a record.
    const ULONG size = record ? QxgmTvOutputSize(adapter, record) : 0;
    if (!tv || !size) {
        // Without a TV state or a size the request still succeeds and answers this fixed pattern,
        // so a caller has to recognise 1, 0, 1, 0 as no usable size.
        const ULONG fixed[4] = {1, 0, 1, 0};
        for (ULONG i = 0; i < 4; i++)
            call.Out(i, fixed[i]);
    } else {
        call.Out(0, size >> 16);
        call.Out(1, size & 0xFFFF);
        call.Out(2, tv->posX);
        call.Out(3, tv->posY);
    }
    call.SetInformation(16);
    return QXGM_ERROR_SUCCESS;
}

ULONG SetPictureSize(QxgmIoctlCall &call)
{
    if (!call.HasIn(16))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // Words 0 and 1 serve only as a switch: both zero asks for the position to be reset, and
    // anything else moves the picture to words 2 and 3. The size itself is not changed here.
    QxgmAdapter *adapter = call.Adapter;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, RequestDevice(call));
    if (!QxgmTvStateOf(adapter, record))
        return QXGM_ERROR_INVALID_FUNCTION;
    if (call.In(0) == 0 && call.In(1) == 0)
        return QxgmResetTvPosition(adapter, record) == 0 ? QXGM_ERROR_SUCCESS : QXGM_ERROR_INVALID_FUNCTION;
    // The move takes its position from words 1 and 3.
    const ULONG move[4] = {0, call.In(2), 0, call.In(3)};
    // The two display calls report differently: the reset above returns 0 for success, while the
    // move returns nonzero. Both are turned into the same pair of answers.
    return QxgmMoveTvPosition(adapter, move, record) ? QXGM_ERROR_SUCCESS : QXGM_ERROR_INVALID_FUNCTION;
}

// ---- Format and standard ----

ULONG SetStandard(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    if (!Active(adapter, QXGM_DEVICE_TV | QXGM_DEVICE_HDTV))
        return QXGM_ERROR_INVALID_FUNCTION;
    const ULONG code = call.In(0);
    // The low byte holds a TV format and the next byte an HDTV one, and the low byte wins. 0x0200
    // selects HDTV with 0x0200; 0x0203 selects the TV with 0x03, and its upper byte is dropped.
    const ULONG bit = (code & 0xFF) ? QXGM_DEVICE_TV : QXGM_DEVICE_HDTV;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    if (!record)
        return QXGM_ERROR_INVALID_FUNCTION;
    call.Out(0, SWITCH_ANSWER);
    call.SetInformation(call.HasOut(4) ? 4 : 0);
    // Taken before the translation, so that a format refused by QxgmSetTvFormat can be replaced by
    // the one the record held earlier.
    const ULONG before = record->format;
    const ULONG status = QxgmUtilityToTvFormat(adapter, bit == QXGM_DEVICE_TV ? code & 0xFF : code & 0xFF00);
    if (status != 0)
        return status;
    const ULONG applied = QxgmSetTvFormat(adapter, record);
    if (applied != 0) {
        record->format = before;
        return applied;
    }
    if (bit == QXGM_DEVICE_HDTV) {
        // An HDTV format change also has the source mode lists built anew. The stored list keys
        // are wiped before the rebuild, not after it, so the rebuild does not meet keys of the
        // former format.
        memset(adapter->Display.SourceListKeys, 0, sizeof adapter->Display.SourceListKeys);
        QxgmRebuildSourceModeLists(adapter, 0);
    }
    call.Out(0, SWITCH_ANSWER | 1);
    // A completed switch ends in this status and not in zero. The caller recognises it by the
    // answer word, where bit 0 is set only on this path.
    return static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);
}

ULONG SetSignal(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    if (!Active(adapter, QXGM_DEVICE_TV))
        return QXGM_ERROR_INVALID_FUNCTION;
    const ULONG value = call.In(0);
    if (value > 5)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The request's numbering differs from the stored one: 2 becomes 1, 4 becomes 3, 5 becomes 2,
    // and 0, 1 and 3 all become 0. The signal is stored before the format is set again, as the
    // record carries it to that call.
    QxgmDeviceRecord *tv = TvRecord(adapter);
    tv->tvSignal = value == 2 ? 1 : value == 4 ? 3 : value == 5 ? 2 : 0;
    return QxgmSetTvFormat(adapter, tv);
}

ULONG FormatOfDevice(QxgmIoctlCall &call, bool set)
{
    QxgmAdapter *adapter = call.Adapter;
    if (set ? !call.HasIn(8) : !call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // A set names its device in word 1 of the input, after the format; a get uses the device of
    // the utility command.
    const ULONG device = set ? call.In(1) : RequestDeviceUtility(call);
    // Only the exact TV or HDTV bit is accepted; a combination such as 0x44 finds no record. A get
    // then answers format 0 with success, while a set is refused as an invalid parameter.
    const ULONG bit = device == UTILITY_TV ? ULONG{QXGM_DEVICE_TV} : device == UTILITY_HDTV ? ULONG{QXGM_DEVICE_HDTV} : 0u;
    QxgmDeviceRecord *record = bit ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
    if (!set) {
        call.Out(0, record ? record->format : 0);
        call.SetInformation(4);
        return QXGM_ERROR_SUCCESS;
    }
    if (!record)
        return QXGM_ERROR_INVALID_PARAMETER;
    record->format = call.In(0);
    return QxgmSetTvFormat(adapter, record);
}

// The features the TV or HDTV block supports, one word each: the set bits
// of its feature word (the formats it can show).
ULONG FeatureList(QxgmIoctlCall &call)
{
    const ULONG device = RequestDeviceUtility(call);
    const QxgmTvState *block = device == UTILITY_TV     ? &call.Adapter->Display.Tv[0]
                               : device == UTILITY_HDTV ? &call.Adapter->Display.Tv[1]
                                                        : nullptr;
    // The reply is packed: a feature word of 0x409 gives 1, 8, 1024 and 12 bytes. Bits that
    // kTvFeatures does not name are passed over, and a device that is neither TV nor HDTV gets an
    // empty list with success. At most eight words are written, within the 36 bytes TvDispatch
    // demands.
    ULONG count = 0;
    if (block)
        for (ULONG feature : kTvFeatures)
            if (block->formatMask & feature)
                call.Out(count++, feature);
    call.SetInformation(4 * count);
    return QXGM_ERROR_SUCCESS;
}

// ---- Filters and scaling ----

ULONG RegistryValue(QxgmAdapter *adapter, PCWSTR name)
{
    // The result of the read is not looked at, so zero stands for a setting that the read does not
    // fill in.
    ULONG value = 0;
    QxgmGetRegistryDword(adapter, name, &value);
    return value;
}

ULONG GetFilter(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG value = 0, status = QXGM_ERROR_SUCCESS;
    switch (call.In(2)) {
    case SELECT_LUMA:
        value = RegistryValue(adapter, u"TVLumaFilterStatus");
        break;
    case SELECT_CHROMA:
        value = RegistryValue(adapter, u"TVChromaFilterStatus");
        break;
    case SELECT_NONLINEAR:
        value = RegistryValue(adapter, u"QxGDW_NonlinearScaling");
        break;
    case SELECT_EXPANSION:
        // Expansion is not a stored filter value but is derived from the scaling of the source
        // that the view shows: scaling 2 answers 1, any other 0. SetFilter has no matching case,
        // so this selector can only be read.
        value = adapter->Display.ModeSet.igas[QxgmViewSource(adapter, call.View)].scaling == 2 ? 1 : 0;
        break;
    default:
        status = QXGM_ERROR_INVALID_FUNCTION;
        break;
    }
    call.Out(0, value);
    call.SetInformation(4);
    return status;
}

ULONG SetFilter(QxgmIoctlCall &call, bool reset)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(reset ? 16 : 20))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    // A reset is a set to zero that needs no value word, hence its smaller input. The selector is
    // in word 2 either way.
    ULONG value = reset ? 0 : call.In(3);
    ULONG status;
    switch (call.In(2)) {
    case SELECT_LUMA:
        // The encoder comes first and the registry follows only if it accepted the value.
        // GetFilter answers from the registry, so the reverse order could report a filter that was
        // never set. Chroma follows the same order.
        status = QxgmSetTvLumaFilter(adapter, value);
        if (status == 0)
            QxgmSetRegistryParameter(adapter, u"TVLumaFilterStatus", &value, sizeof value);
        return status;
    case SELECT_CHROMA:
        status = QxgmSetTvChromaFilter(adapter, value);
        if (status == 0)
            QxgmSetRegistryParameter(adapter, u"TVChromaFilterStatus", &value, sizeof value);
        return status;
    case SELECT_NONLINEAR:
        // Nonlinear scaling makes no encoder call here: the value goes into the control state and
        // the registry, and the request succeeds.
        QxgmControl(adapter)->VideoSettings.NonlinearScaling = value;
        QxgmSetRegistryParameter(adapter, u"QxGDW_NonlinearScaling", &value, sizeof value);
        return QXGM_ERROR_SUCCESS;
    }
    return QXGM_ERROR_INVALID_FUNCTION;
}

ULONG TvDispatch(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    const ULONG code = call.Code();
    // Picture controls are settled first. Their presence test looks at the TV output even when the
    // utility command names another device, whose record PictureGet and PictureSet then use.
    for (const PictureControl &control : kPictureControls) {
        if (code == control.GetCurrent || code == control.GetDefault || code == control.GetMaximum) {
            if (!call.HasOut(4))
                return QXGM_ERROR_INSUFFICIENT_BUFFER;
            if (!Supported(adapter, QXGM_DEVICE_TV))
                return QXGM_ERROR_INVALID_FUNCTION;
            const ULONG query = code == control.GetCurrent   ? QXGM_TV_QUERY_CURRENT
                                : code == control.GetMaximum ? QXGM_TV_QUERY_MAXIMUM
                                                             : QXGM_TV_QUERY_DEFAULT;
            return PictureGet(call, control.Code, query);
        }
        if (code == control.Set) {
            if (!call.HasIn(4))
                return QXGM_ERROR_INSUFFICIENT_BUFFER;
            if (!Supported(adapter, QXGM_DEVICE_TV))
                return QXGM_ERROR_INVALID_FUNCTION;
            return PictureSet(call, control.Code);
        }
    }
    // Codes answered whether or not the board has a TV.
    switch (code) {
    case 0x232444:
        if (!call.HasOut(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!Connected(adapter, QXGM_DEVICE_TV | QXGM_DEVICE_HDTV))
            return QXGM_ERROR_INVALID_FUNCTION;
        // The formats of whichever outputs are connected are read again from the video BIOS and
        // stored in their records before the utility code is formed. With both connected, both are
        // refreshed.
        if (Connected(adapter, QXGM_DEVICE_TV))
            TvRecord(adapter)->format = QxgmVbiosGetTvFormat(adapter, QXGM_DEVICE_TV);
        if (Connected(adapter, QXGM_DEVICE_HDTV))
            QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV)->format =
                QxgmVbiosGetTvFormat(adapter, QXGM_DEVICE_HDTV);
        call.Out(0, QxgmTvFormatToUtility(adapter));
        call.SetInformation(4);
        return QXGM_ERROR_SUCCESS;
    case 0x232448:
        return SetStandard(call);
    case 0x23268C: {
        if (!call.HasOut(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        const ULONG device = RequestDeviceUtility(call);
        ULONG value = 0;
        if (device == UTILITY_TV)
            QxgmSupportedTvStandards(adapter, &value);
        else if (device == 0x40 || device == 0x800 || device == 0x8000 || device == 0x10000 || device == 0x20000)
            value = DIGITAL_TV_CAPABILITIES;
        call.Out(0, value);
        call.SetInformation(4);
        return QXGM_ERROR_SUCCESS;
    }
    case 0x232698:
        return GetFilter(call);
    case 0x23269C:
        return SetFilter(call, false);
    case 0x2326A4:
        return SetFilter(call, true);
    }

    // Every other code needs the board's TV output.
    const bool tv = Supported(adapter, QXGM_DEVICE_TV);
    switch (code) {
    case 0x23241C:
    case 0x232560:
    case 0x232498:
        if (!call.HasOut(8))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!tv)
            return QXGM_ERROR_INVALID_FUNCTION;
        return GetFlicker(call, code == 0x23241C ? QXGM_TV_QUERY_CURRENT
                                : code == 0x232560 ? QXGM_TV_QUERY_MAXIMUM
                                                   : QXGM_TV_QUERY_DEFAULT);
    case 0x232420:
        if (!call.HasIn(8))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? SetFlicker(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x23249C:
    case 0x232564:
    case 0x2324A4:
        if (!call.HasOut(8))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!tv)
            return QXGM_ERROR_INVALID_FUNCTION;
        return GetSharpness(call, code == 0x23249C ? QXGM_TV_QUERY_CURRENT
                                  : code == 0x232564 ? QXGM_TV_QUERY_MAXIMUM
                                                     : QXGM_TV_QUERY_DEFAULT);
    case 0x2324A0:
        if (!call.HasIn(8))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? SetSharpness(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x2324A8:
    case 0x2324B0:
        if (!call.HasOut(20))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!tv)
            return QXGM_ERROR_INVALID_FUNCTION;
        return GetAperture(call, code == 0x2324A8 ? QXGM_TV_QUERY_CURRENT : QXGM_TV_QUERY_DEFAULT);
    case 0x2324AC:
        if (!call.HasIn(20))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? SetAperture(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x23256C:
        if (!call.HasOut(12))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? Maxima(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232568:
        if (!call.HasOut(16))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? PictureMaxima(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232614:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? ReloadSettings(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232570:
        if (!call.HasOut(16))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? PictureSize(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232574:
        if (!call.HasIn(16))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? SetPictureSize(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x2324B4:
    case 0x2324C0:
    case 0x2324B8:
    case 0x2324C4:
    case 0x2324BC:
    case 0x2324C8:
    case 0x2324CC: {
        // The codes come in pairs that share one operation, 0x2324B4 and 0x2324C0 both being a
        // get; 0x2324CC alone is the range.
        const ULONG operation = (code == 0x2324B4 || code == 0x2324C0)   ? 0
                                : (code == 0x2324B8 || code == 0x2324C4) ? 1
                                : (code == 0x2324BC || code == 0x2324C8) ? 2
                                                                         : 3;
        // Only a set reads the input. Get and reset answer three words, the range two.
        const bool sized = operation == 1 ? call.HasIn(12) : call.HasOut(operation == 3 ? 8 : 12);
        if (!sized)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? Contraction(call, operation) : QXGM_ERROR_INVALID_FUNCTION;
    }
    case 0x23242C:
        if (!call.HasOut(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!tv || !Connected(adapter, QXGM_DEVICE_TV))
            return QXGM_ERROR_INVALID_FUNCTION;
        QxgmVbiosGetTvFormat(adapter, QXGM_DEVICE_TV);
        call.Out(0, TvRecord(adapter)->tvSignal);
        call.SetInformation(4);
        return QXGM_ERROR_SUCCESS;
    case 0x232430:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? SetSignal(call) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232684:
        if (!call.HasOut(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? FormatOfDevice(call, false) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232688:
        if (!call.HasIn(8))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? FormatOfDevice(call, true) : QXGM_ERROR_INVALID_FUNCTION;
    case 0x232690:
        // Presence is tested before size in this case and the next, so without a TV even a short
        // buffer gets 1, not 122.
        if (!tv)
            return QXGM_ERROR_INVALID_FUNCTION;
        return call.HasOut(8) ? QXGM_ERROR_SUCCESS : QXGM_ERROR_INSUFFICIENT_BUFFER;
    case 0x232694:
        if (!tv)
            return QXGM_ERROR_INVALID_FUNCTION;
        return call.HasIn(12) ? QXGM_ERROR_SUCCESS : QXGM_ERROR_INSUFFICIENT_BUFFER;
    case 0x232618:
        // The resync happens only with the TV active; otherwise there is nothing to do and the
        // request still succeeds.
        if (tv && Active(adapter, QXGM_DEVICE_TV))
            QxgmResyncTvEncoder(adapter);
        return QXGM_ERROR_SUCCESS;
    case 0x232680:
        if (!call.HasOut(36))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return tv ? FeatureList(call) : QXGM_ERROR_INVALID_FUNCTION;
    }
    return QXGM_ERROR_INVALID_FUNCTION;
}

} // namespace

VOID QxgmTvIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *status)
{
    // The call object carries the request through the handlers. The information count is cleared
    // at the start, so a path that never sets it reports no bytes. Errors other than a short
    // buffer keep the count their handler set: a failed flicker load still hands back 8 bytes.
    QxgmIoctlCall call{adapter, request, viewIndex};
    call.SetInformation(0);
    const ULONG answer = TvDispatch(call);
    // A request refused for its sizes hands back nothing.
    if (answer == QXGM_ERROR_INSUFFICIENT_BUFFER)
        call.SetInformation(0);
    QxgmFamilyAnswer(call, status, answer);
}
