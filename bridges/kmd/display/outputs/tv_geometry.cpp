// TV and HDTV contraction, shrink and position: the settings per device,
// standard and mode in the registry, checked against the limits the TV
// encoder reports, and the shrink geometry the encoder code programs.
// Floating point runs inside one save/restore bracket per routine.
#include <ntddk.h>

#include <cstring>
#include <initializer_list>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "services/services.h"

namespace
{

// Capacity in characters, terminator included, of the value names and suffixes built below. A base
// that does not fit makes TvgName fail instead of naming a different value.
constexpr ULONG kTvgNameChars = 64;
// Bits of the record's modeSetFlags. 25 and 27 together make the vertical limit depend on the room
// below the window's start; with 26 set as well there is no vertical play at all.
constexpr ULONG kTvgFlag25 = 1u << 25, kTvgFlag26 = 1u << 26, kTvgFlag27 = 1u << 27;

// Kernel code has to save the floating point state before using it and restore it on the same
// thread. Brackets may nest, as when a caller holding one calls a routine that opens its own: each
// has its own buffer and they unwind in reverse order.
struct TvgFloat {
    KFLOATING_SAVE save;
    bool saved;
    TvgFloat() : saved(NT_SUCCESS(KeSaveFloatingPointState(&save))) {}
    ~TvgFloat()
    {
        // After a failed save the buffer holds no state, so it must not be restored.
        if (saved)
            KeRestoreFloatingPointState(&save);
    }
};

// Leaves value untouched unless the read succeeds, so a caller's initial value survives a missing
// entry. Returns the registry status, 0 on success.
ULONG TvgRead(QxgmAdapter *adapter, PCWSTR name, PULONG value)
{
    ULONG read = 0;
    const ULONG status =
        QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &read, sizeof read);
    if (status == 0)
        *value = read;
    return status;
}

ULONG TvgWrite(QxgmAdapter *adapter, PCWSTR name, ULONG value)
{
    return static_cast<ULONG>(QxgmSetRegistryParameter(adapter, name, &value, sizeof value));
}

bool TvgIsTv(const QxgmDeviceRecord *record)
{
    return record->deviceBit == QXGM_DEVICE_TV;
}

// Returns a reference into the shared TV state, so what callers write through it is what the later
// routines and the encoder calls see.
QxgmContractionSet &TvgActive(QxgmTvState &tv, const QxgmDeviceRecord *record)
{
    return record->shrinkOn ? tv.shrink : tv.normal;
}

ULONG TvgWhich(const QxgmDeviceRecord *record)
{
    return TvgIsTv(record) ? 0 : 1;
}

// "<base><suffix>", with the source size (ex) and ".Shrinked" (shrunk)
// when asked; false when the name does not fit.
bool TvgName(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PWSTR name, PCWSTR base, bool ex,
             bool shrunk)
{
    name[0] = 0;
    if (!QxgmWcsCat(name, kTvgNameChars, base))
        return false;
    // The suffix routines answer 0 both for an unknown TV standard and for a suffix that does not
    // fit. Only the second is a failure here, so growth of the name is tested instead of the
    // answer.
    const SIZE_T before = QxgmWideLength(name);
    if (ex)
        QxgmAppendTvValueSuffixEx(adapter, record, name, kTvgNameChars);
    else
        QxgmAppendTvValueSuffix(adapter, record, name, kTvgNameChars);
    if (QxgmWideLength(name) == before)
        return false;
    return !shrunk || QxgmWcsCat(name, kTvgNameChars, u".Shrinked");
}

// Widens at most 23 characters and cuts the rest, which is enough for the decimal sizes formatted
// here. False when the result does not fit in name.
bool TvgAppendAscii(PWSTR name, ULONG capacity, const char *text)
{
    WCHAR wide[24] = {};
    ULONG i = 0;
    for (; text[i] && i + 1 < 24; i++)
        wide[i] = static_cast<WCHAR>(text[i]);
    wide[i] = 0;
    return QxgmWcsCat(name, capacity, wide);
}

// The source size of the device's IGA.
void TvgSource(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG *width, ULONG *height)
{
    const ULONG size = QxgmIgaSourceSize(adapter, record);
    *width = size >> 16;
    *height = size & 0xFFFF;
}

// The height that goes into the value names, so settings are kept apart per mode. A format without
// a default size, or with one of zero, falls back to the native height.
ULONG TvgFormatHeight(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    ULONG size = 0;
    if (record->customModesOn && QxgmFormatDefaultSize(adapter, record, record->format, &size) && size)
        return size & 0xFFFF;
    return record->nativeSize & 0xFFFF;
}

// The shrink's reference size: the format's default size with custom
// modes on, else the native size.
ULONG TvgFormatSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    ULONG size = 0;
    if (record->customModesOn && QxgmFormatDefaultSize(adapter, record, record->format, &size) && size)
        return size;
    return record->nativeSize;
}

LONG TvgRound(double x)
{
    return QxgmRoundToInt(x);
}

LONG TvgClamp(LONG value, LONG low, LONG high)
{
    return value < low ? low : value > high ? high : value;
}

ULONG TvgApplyPosition(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    return TvgIsTv(record) ? QxgmSetTvPosition(adapter) : QxgmSetHdtvPosition(adapter);
}

// The chosen size of the device's current format (1 when there is one).
ULONG TvgChosenSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PULONG size)
{
    return QxgmGetChosenSize(adapter, record, record->format, size);
}

} // namespace

// ---- Names ----

ULONG QxgmAppendTvValueSuffix(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PWSTR name,
                              ULONG capacity)
{
    PCWSTR device = QxgmDeviceNameOfIndex(record->nameIndex);
    // The suffix is assembled in its own buffer and appended in one step, so name does not end up
    // with a device but no height. A TV in format 0 with a native size of 640x480 gives the device
    // name followed by "NTSC.480".
    WCHAR suffix[kTvgNameChars] = {};
    ULONG known = 1;
    if (!device || !QxgmWcsCat(suffix, kTvgNameChars, device))
        return 0;
    if (TvgIsTv(record)) {
        PCWSTR standard = nullptr;
        if (record->format == 0 || record->format == 4)
            standard = u"NTSC";
        else if (record->format >= 8 && record->format <= 13)
            standard = u"PAL";
        else if (record->format == 15)
            standard = u"SECAM";
        // A TV format outside the three groups still gets a name, made of device and height only.
        // The answer 0 tells the caller that the standard is missing from it.
        if (standard)
            QxgmWcsCat(suffix, kTvgNameChars, standard);
        else
            known = 0;
    }
    char lines[16] = {};
    QxgmFormatString(lines, sizeof lines, ".%u", TvgFormatHeight(adapter, record));
    if (!TvgAppendAscii(suffix, kTvgNameChars, lines) || !QxgmWcsCat(name, capacity, suffix))
        return 0;
    return known;
}

// Adds the source size only while the device is shrunk without custom modes, because the factor
// and position then depend on the source. There is no separator: height 480 and source 1024x768
// end the name in ".4801024.768". Load and save share this form, so changing it would orphan the
// stored values.
ULONG QxgmAppendTvValueSuffixEx(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PWSTR name,
                                ULONG capacity)
{
    const ULONG known = QxgmAppendTvValueSuffix(adapter, record, name, capacity);
    if (record->shrinkOn && !record->customModesOn) {
        ULONG width = 0, height = 0;
        TvgSource(adapter, record, &width, &height);
        char size[24] = {};
        QxgmFormatString(size, sizeof size, "%u.%u", width, height);
        TvgAppendAscii(name, capacity, size);
    }
    return known;
}

// ---- Contraction status ----

ULONG QxgmLoadContractionStatus(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    WCHAR name[kTvgNameChars];
    if (!tv || !TvgName(adapter, record, name, u"ContractionStatus", false, false))
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG value = 0;
    const ULONG read = TvgRead(adapter, name, &value);
    // The value has one name whether shrunk or not, so both sets take it. With nothing stored, an
    // unshrunk TV asks the encoder for its current state, but the caller still gets the failed
    // read's status.
    if (read == 0)
        tv->normal.status = tv->shrink.status = value;
    else if (TvgIsTv(record) && !record->shrinkOn)
        QxgmVbiosGetTvContraction(adapter, QXGM_TV_QUERY_CURRENT, 0);
    return read;
}

// Stores the status of the active set and then brings the factors in line with it. The result is
// that of the registry write alone.
ULONG QxgmSaveContractionStatus(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    WCHAR name[kTvgNameChars];
    if (!tv || !TvgName(adapter, record, name, u"ContractionStatus", false, false))
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmContractionSet &set = TvgActive(*tv, record);
    const ULONG status = TvgWrite(adapter, name, set.status);
    // During a mode change only the stored value is updated; geometry and factors stay as they
    // are.
    if (adapter->Display.ModeChangeInProgress)
        return status;
    // Must come before the factors are tied, because it recomputes the hMax and vMax used below.
    if (record->shrinkOn)
        QxgmComputeShrinkGeometry(adapter, record);
    // A non-zero status ties the two factors. Shrunk, the vertical one follows in the ratio of the
    // maxima: hMax 400, vMax 225 and hFactor 320 give 180. Otherwise the horizontal factor takes
    // the vertical value.
    if (set.status) {
        if (record->shrinkOn) {
            if (set.hMax) {
                TvgFloat fpu;
                set.vFactor =
                    static_cast<ULONG>(TvgRound(static_cast<double>(set.vMax) / set.hMax * set.hFactor));
            }
        } else {
            set.hFactor = set.vFactor;
        }
    }
    return status;
}

// The default is 1 when shrunk and 0 for an unshrunk HDTV; an unshrunk TV takes the encoder's
// default. Both sets get it before it is saved.
ULONG QxgmResetContractionStatus(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG status = record->shrinkOn ? 1 : 0;
    if (!record->shrinkOn && TvgIsTv(record)) {
        // The query delivers its answer in the TV state, which is why the status is read from
        // tv->normal right after it.
        QxgmVbiosGetTvContraction(adapter, QXGM_TV_QUERY_DEFAULT, 0);
        status = tv->normal.status;
    }
    tv->normal.status = tv->shrink.status = status;
    return QxgmSaveContractionStatus(adapter, record);
}

// ---- Contraction factor ----

ULONG QxgmLoadContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmContractionSet &set = TvgActive(*tv, record);
    const QxgmShrinkGeometry &g = tv->geometry;
    ULONG chosen = 0;
    // With a custom size chosen, the factor follows from that size and the registry is not read.
    // It inverts size = start + factor * scale: width 1280 with hStart 1120 and scale 2 gives 80.
    // The scales must be positive because they divide.
    if (record->customModesOn && record->igaIndex < 2 &&
        (adapter->Display.Modes.igas[record->igaIndex].outputFlags & QXGM_IGA_OUT_FORMAT_SIZE) &&
        TvgChosenSize(adapter, record, &chosen) && g.hScale > 0 && g.vScale > 0) {
        TvgFloat fpu;
        const LONG h = static_cast<LONG>((chosen >> 16)) - static_cast<LONG>(g.hStart);
        const LONG v = static_cast<LONG>((chosen & 0xFFFF)) - static_cast<LONG>(g.vStart);
        set.hFactor = static_cast<ULONG>(static_cast<LONG>(h / g.hScale));
        set.vFactor = static_cast<ULONG>(static_cast<LONG>(v / g.vScale));
        return 0;
    }
    // Brings in the encoder's maximum first, since the stored factor is checked against hMax and
    // vMax below.
    if (TvgIsTv(record) && !record->shrinkOn)
        QxgmVbiosGetTvContraction(adapter, QXGM_TV_QUERY_MAXIMUM, 0);
    WCHAR name[kTvgNameChars];
    if (!TvgName(adapter, record, name, u"ContractionFactor", true, record->shrinkOn != 0))
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG value = 0;
    const ULONG read = TvgRead(adapter, name, &value);
    if (read == 0) {
        // Horizontal is the low word and vertical the high word, the reverse of the position
        // values, which keep x in the high word.
        set.hFactor = value & 0xFFFF;
        set.vFactor = value >> 16;
        // One factor out of range discards both, so a stored pair is never half replaced.
        if (set.hFactor > set.hMax || set.vFactor > set.vMax) {
            set.hFactor = set.hDefault;
            set.vFactor = set.vDefault;
        }
        return 0;
    }
    // Only an unshrunk TV can fall back on the encoder. The others report the failed read, which
    // makes QxgmRestoreContractionFactor reset to defaults.
    if (record->shrinkOn || !TvgIsTv(record))
        return read;
    // The encoder's contraction becomes the record's.
    return QxgmVbiosGetTvContraction(adapter, QXGM_TV_QUERY_CURRENT, 0) == 0 ? 0 : read;
}

// Puts the active factor into effect and then stores it, horizontal in the low word and vertical
// in the high word.
ULONG QxgmSaveContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    WCHAR name[kTvgNameChars];
    if (!tv || !TvgName(adapter, record, name, u"ContractionFactor", true, record->shrinkOn != 0))
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmContractionSet &set = TvgActive(*tv, record);
    // The order matters: the margins are derived from the new factor and the old position, the
    // position is then recomputed from those margins, and the result is saved.
    if (record->shrinkOn && adapter->Display.ModeSet.unchanged) {
        QxgmComputeShrinkMargins(adapter, record);
        QxgmComputeShrinkPosition(adapter, record);
        QxgmSaveTvPosition(adapter, record);
    }
    // The encoder goes first, so a factor it refuses is not stored. Once it accepts, the position
    // is reset against newly fetched limits.
    if (TvgIsTv(record) && !record->shrinkOn) {
        const ULONG status = QxgmVbiosSetTvContraction(adapter);
        if (status != 0)
            return status;
        QxgmResetTvPosition(adapter, record);
    }
    return TvgWrite(adapter, name, set.vFactor << 16 | (set.hFactor & 0xFFFF));
}

// Only the shrink set has its defaults copied here; an unshrunk TV gets them through the encoder
// query. An unshrunk HDTV keeps its factor and merely saves it again.
ULONG QxgmResetContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (record->shrinkOn) {
        tv->shrink.hFactor = tv->shrink.hDefault;
        tv->shrink.vFactor = tv->shrink.vDefault;
    }
    if (TvgIsTv(record) && !adapter->Display.ModeSet.unchanged)
        QxgmVbiosGetTvContraction(adapter, QXGM_TV_QUERY_DEFAULT, 0);
    return QxgmSaveContractionFactor(adapter, record);
}

// Loads the stored factor, or resets it when loading fails. After a good load only a TV needs the
// encoder: unshrunk it is programmed with the factor, shrunk its default contraction is queried.
ULONG QxgmRestoreContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!QxgmTvStateOf(adapter, record))
        return QXGM_ERROR_INVALID_PARAMETER;
    if (QxgmLoadContractionFactor(adapter, record) != 0)
        return QxgmResetContractionFactor(adapter, record);
    if (!TvgIsTv(record))
        return 0;
    if (!record->shrinkOn)
        return QxgmVbiosSetTvContraction(adapter);
    return QxgmVbiosGetTvContraction(adapter, QXGM_TV_QUERY_DEFAULT, 0);
}

// ---- Position ----

ULONG QxgmLoadTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    WCHAR name[kTvgNameChars];
    if (!tv || !TvgName(adapter, record, name, u"Position", true, false))
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG value = 0;
    const ULONG read = TvgRead(adapter, name, &value);
    // Refreshes limits and centre before either is used. It runs even after a failed read, because
    // the fallback is the centre.
    QxgmNormalizeTvPosition(adapter, TvgWhich(record));
    if (read != 0) {
        tv->posX = tv->centreX;
        tv->posY = tv->centreY;
        return read;
    }
    ULONG result = 0;
    tv->posX = value >> 16;
    tv->posY = value & 0xFFFF;
    // One coordinate outside the limits recentres both. The result 1 makes QxgmRestoreTvPosition
    // do a full reset.
    if (tv->posX < tv->minX || tv->posX > tv->maxX || tv->posY < tv->minY || tv->posY > tv->maxY) {
        tv->posX = tv->centreX;
        tv->posY = tv->centreY;
        result = 1;
    }
    // The place of the shrunk window has its own ".Shrinked" value, which is optional: without it
    // the geometry keeps its present shrinkX and shrinkY. The margins are rebuilt either way, and
    // a factor that leaves no valid margins counts as a failed load.
    if (record->shrinkOn && result == 0) {
        WCHAR shrunk[kTvgNameChars];
        ULONG position = 0;
        if (TvgName(adapter, record, shrunk, u"Position", true, true) &&
            TvgRead(adapter, shrunk, &position) == 0) {
            tv->geometry.shrinkX = position >> 16;
            tv->geometry.shrinkY = position & 0xFFFF;
        }
        if (!QxgmComputeShrinkMargins(adapter, record))
            result = 1;
    }
    return result;
}

// Applies the position in the TV state and then stores it, x in the high word and y in the low
// word. The shrunk position follows only after the main write succeeds, and its own result is not
// reported.
ULONG QxgmSaveTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    WCHAR name[kTvgNameChars];
    if (!tv || !TvgName(adapter, record, name, u"Position", true, false))
        return QXGM_ERROR_INVALID_PARAMETER;
    // An encoder that refuses the position leaves the stored one.
    ULONG status = TvgApplyPosition(adapter, record);
    if (status != 0)
        return status;
    status = TvgWrite(adapter, name, tv->posX << 16 | (tv->posY & 0xFFFF));
    if (record->shrinkOn && status == 0) {
        WCHAR shrunk[kTvgNameChars];
        if (TvgName(adapter, record, shrunk, u"Position", true, true))
            TvgWrite(adapter, shrunk, tv->geometry.shrinkX << 16 | (tv->geometry.shrinkY & 0xFFFF));
    }
    return status;
}

ULONG QxgmResetTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return QXGM_ERROR_INVALID_PARAMETER;
    // Without the encoder's limits there is no default to return to.
    const ULONG limits = QxgmNormalizeTvPosition(adapter, TvgWhich(record));
    if (limits != 0)
        return limits;
    tv->posX = tv->centreX;
    tv->posY = tv->centreY;
    // Half the base size centres the shrunk window: a base of 1920x1080 gives 960 and 540. The
    // margins depend on these values and are recomputed after them.
    if (record->shrinkOn) {
        tv->geometry.shrinkX = tv->shrink.hBase / 2;
        tv->geometry.shrinkY = tv->shrink.vBase / 2;
        QxgmComputeShrinkMargins(adapter, record);
    }
    // Before the first mode set, and outside a mode change, only the state in memory is reset;
    // encoder and registry are left alone.
    if (adapter->Display.FirstModeSetDone || adapter->Display.ModeChangeInProgress)
        return QxgmSaveTvPosition(adapter, record);
    return 0;
}

// Any non-zero answer from the load, whether nothing was stored or the value was out of range,
// leads to a reset. A good load is sent to the encoder and not written back.
ULONG QxgmRestoreTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!QxgmTvStateOf(adapter, record))
        return QXGM_ERROR_INVALID_PARAMETER;
    if (QxgmLoadTvPosition(adapter, record) != 0)
        return QxgmResetTvPosition(adapter, record);
    TvgApplyPosition(adapter, record);
    return 0;
}

// Moves the picture to the x and y in words 1 and 3 of the request. Returns 0 for a request out of
// range; 1 means it was in range, whatever the encoder then answered.
ULONG QxgmMoveTvPosition(QxgmAdapter *adapter, const ULONG *request, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv || !request)
        return 0;
    const ULONG x = request[1], y = request[3];
    // Signed 64-bit arithmetic lets a maximum below its minimum show up as negative instead of
    // wrapping to a huge range.
    const LONGLONG rx = static_cast<LONGLONG>(tv->maxX) - tv->minX;
    const LONGLONG ry = static_cast<LONGLONG>(tv->maxY) - tv->minY;
    if (rx < 0 || ry < 0)
        return 0;
    // When shrunk, the window can also move inside the picture. fx and fy are that slack on either
    // side of the encoder's own range, so the request spans rx + 2 * fx by ry + 2 * fy.
    const bool shrink = record->shrinkOn && !record->customModesOn;
    LONGLONG fx = 0, fy = 0;
    if (shrink) {
        fx = static_cast<LONGLONG>(tv->shrink.hMax) - tv->shrink.hFactor;
        fy = static_cast<LONGLONG>(QxgmGetShrinkVerticalLimit(adapter, record)) - tv->shrink.vFactor;
        if (fx < 0)
            fx = 0;
        if (fy < 0)
            fy = 0;
    }
    if (x > rx + 2 * fx || y > ry + 2 * fy)
        return 0;
    // The encoder takes the middle part of the range and the shrunk window the rest. With rx 20
    // and fx 5, x 3 gives ox 0 and sx -2, x 12 gives ox 7 and sx 0, and x 28 gives ox 20 and sx 3.
    LONGLONG ox = static_cast<LONGLONG>(x) - fx, oy = static_cast<LONGLONG>(y) - fy;
    ox = ox < 0 ? 0 : ox > rx ? rx : ox;
    oy = oy < 0 ? 0 : oy > ry ? ry : oy;
    // The direction flags say from which limit each axis counts. They work in opposite senses:
    // xDirection set counts down from maxX, yDirection set counts up from minY.
    tv->posX = static_cast<ULONG>(tv->xDirection ? tv->maxX - ox : tv->minX + ox);
    tv->posY = static_cast<ULONG>(tv->yDirection ? tv->minY + oy : tv->maxY - oy);
    if (shrink) {
        TvgFloat fpu;
        QxgmShrinkGeometry &g = tv->geometry;
        LONGLONG mx = static_cast<LONGLONG>(x) - ox;
        if (mx > 2 * fx)
            mx = 2 * fx;
        LONGLONG sx = mx - fx;
        if (mx < 0)
            sx = -fx;
        LONGLONG my = static_cast<LONGLONG>(y) - oy;
        if (my > 2 * fy)
            my = 2 * fy;
        if (my < 0)
            my = 0;
        // The slack is in factor steps, so it is scaled and halved around the centre: hBase 1920,
        // hScale 2 and sx 3 give 963. The vertical term is fy - my, so a larger y lowers shrinkY.
        g.shrinkX = static_cast<ULONG>(tv->shrink.hBase / 2 + static_cast<LONG>(sx * g.hScale) / 2);
        g.shrinkY = static_cast<ULONG>(static_cast<LONG>((fy - my) * g.vScale) / 2 + tv->shrink.vBase / 2);
        QxgmComputeShrinkMargins(adapter, record);
        // The array holds two IGAs; a device on neither has an index outside it.
        if (record->igaIndex < 2)
            adapter->Display.Modes.igas[record->igaIndex].outputFlags |= 0x40;
    }
    QxgmSaveTvPosition(adapter, record);
    return 1;
}

// ---- Shrink ----

VOID QxgmGetTvScaleFactors(QxgmAdapter *adapter, ULONG bit, ULONG, PULONG out)
{
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!out)
        return;
    // Cleared before the checks, so a device without usable geometry reports zeros.
    out[0] = out[1] = 0;
    if (!tv || tv->geometry.hScale <= 0 || tv->geometry.vScale <= 0)
        return;
    TvgFloat fpu;
    ULONG width = 0, height = 0;
    TvgSource(adapter, record, &width, &height);
    const QxgmShrinkGeometry &g = tv->geometry;
    // The results are in thousandths. The horizontal scale is normalised to 8, so out[0] comes to
    // about 8000. With the status set, the vertical one follows the source's aspect in whole
    // eighths: 1024x768 gives 768 * 8 / 1024 = 6, about 6000.
    const float hs = static_cast<float>(8 / g.hScale);
    float vs = 1;
    if (tv->shrink.status && width)
        vs = static_cast<float>((height * 8 / width) / g.vScale);
    out[0] = static_cast<ULONG>(g.hScale * hs * 1000);
    out[1] = static_cast<ULONG>(vs * g.vScale * 1000);
}

namespace
{

// The scale step on the geometry g: the horizontal scale and start.
void TvgScaleStep(QxgmAdapter *adapter, QxgmShrinkGeometry &g, const QxgmDeviceRecord *record, ULONG width,
                  ULONG height)
{
    // Starts from the gap between span and end, or an eighth of the span when they are equal. A
    // span of 1920 with end 1280 starts at 640, and four halvings make 40. The caller must hold
    // the floating point bracket.
    const LONG difference = static_cast<LONG>(g.hSpan) - static_cast<LONG>(g.hEnd);
    float f = difference != 0 ? static_cast<float>(difference) : static_cast<float>(g.hSpan) / 8;
    // Formats 720 wide get a smaller start value, and custom modes override it with 64, which the
    // halving below brings to 16.
    if ((record->nativeSize >> 16) == 720) {
        if (width >= 720 && height >= (record->nativeSize & 0xFFFF))
            f = f / 3;
        if (record->customModesOn)
            f = 64;
    }
    const int halvings = difference != 0 ? 4 : 3;
    // Stops before the value would drop under 10. A negative gap is not halved and stays negative,
    // and QxgmComputeShrinkGeometry then turns the shrink off.
    for (int i = 0; i < halvings && f / 2 >= 10; i++)
        f = f / 2;
    g.hScale = f;
    const LONG step = static_cast<LONG>(f);
    LONG start = static_cast<LONG>(g.hEnd);
    // Places the start about an eighth before the end, in whole steps. End 1280 with step 40 has a
    // reach of 160, already four steps, so the start is 1120. A step of zero would divide by zero.
    if (step > 0) {
        const LONG reach = static_cast<LONG>(g.hEnd / 8);
        const LONG multiple = (reach + step - 1) / step * step;
        start = static_cast<LONG>(g.hEnd) - multiple;
    }
    // The window starts past the video BIOS's narrower modes, as long as
    // that start stays before the horizontal end.
    const ULONG native = record->nativeSize >> 16;
    // Finds the widest video BIOS mode that is still narrower than the native width; 0 when there
    // is none.
    ULONG narrower = 0;
    if (const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, record->deviceBit))
        for (ULONG i = 0; i < modes->bios.count; i++)
            if (modes->bios.entries[i].width < native && modes->bios.entries[i].width > narrower)
                narrower = modes->bios.entries[i].width;
    const LONG past = static_cast<LONG>(narrower) + 8;
    if (narrower && start < past && past < static_cast<LONG>(g.hEnd))
        start = past;
    if (start < 0)
        start = 0;
    LONG window = static_cast<LONG>(g.hSpan) - start;
    if (window < 0)
        window = 0;
    // Rounds the window down to a multiple of 8 by moving the start right, so 803 columns become
    // 800. When the start lies beyond the span, hStart equals hSpan and the caller sees an empty
    // window.
    g.hStart = g.hSpan - (static_cast<ULONG>(window) & ~7u);
}

// Words 4, 5, 7 and 8 of the shrink set from the window, at scale 2.
void TvgDivisors(QxgmTvState &tv)
{
    QxgmShrinkGeometry &g = tv.geometry;
    // Replaces whatever scales were computed before, so one factor step is two pixels. A window
    // from 1120 to 1920 with end 1280 gives hMax 400 and hDefault 80, and 1120 + 80 * 2 is the end
    // again.
    g.hScale = g.vScale = 2.0f;
    tv.shrink.hMax = static_cast<ULONG>(TvgRound(g.windowWidth / g.hScale));
    tv.shrink.hDefault =
        static_cast<ULONG>(TvgRound((static_cast<LONG>(g.hEnd) - static_cast<LONG>(g.hStart)) / g.hScale));
    tv.shrink.vMax = static_cast<ULONG>(TvgRound(g.windowHeight / g.vScale));
    tv.shrink.vDefault =
        static_cast<ULONG>(TvgRound((static_cast<LONG>(g.vEnd) - static_cast<LONG>(g.vStart)) / g.vScale));
}

} // namespace

VOID QxgmComputeShrinkScale(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG width, ULONG height)
{
    if (QxgmTvState *tv = QxgmTvStateOf(adapter, record)) {
        // TvgScaleStep opens no bracket of its own, so it is opened here.
        TvgFloat fpu;
        TvgScaleStep(adapter, tv->geometry, record, width, height);
    }
}

// The shrink geometry of a TV or HDTV; 0 (shrink left off for the device)
// when the sizes give a zero scale or span.
ULONG QxgmComputeShrinkGeometry(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return 0;
    ULONG W = 0, H = 0;
    TvgSource(adapter, record, &W, &H);
    QxgmShrinkGeometry &g = tv->geometry;
    QxgmContractionSet &s = tv->shrink;
    // Clearing shrinkOn sends the later routines back to the normal contraction set, so a failed
    // geometry is not used.
    auto off = [&]() {
        record->shrinkOn = 0;
        return 0u;
    };
    if (W == 0 || H == 0)
        return off();
    TvgFloat fpu;
    if (TvgIsTv(record)) {
        const ULONG nw = record->nativeSize >> 16, nh = record->nativeSize & 0xFFFF;
        s.hBase = g.hSpan = nw;
        s.vBase = nh;
        // The window is a quarter of the native width, rounded down to a multiple of 32: 640 gives
        // 160. For 720x480 it is rounded up to a multiple of 96, giving 192.
        ULONG ww = (nw / 4) & ~31u;
        if (record->nativeSize == (720u << 16 | 480))
            ww = (nw / 4 + 95) / 96 * 96;
        if (ww / 8 == 0 || ww > nw)
            return off();
        g.windowWidth = ww;
        g.hStart = nw - ww;
        g.hScale = static_cast<float>(ww / 8);
        // Gives the window the source's aspect, widened to 64 bits for the product. Width 160 with
        // a 1024x768 source gives 120.
        const ULONG wh = static_cast<ULONG>(static_cast<ULONGLONG>(H) * ww / W);
        if (wh / 8 == 0 || wh > nh)
            return off();
        g.windowHeight = wh;
        g.vSpan = nh;
        g.vStart = nh - wh;
        g.vScale = static_cast<float>(wh / 8);
        // These are provisional, in eighths of the window. They only place hEnd and vEnd, after
        // which TvgDivisors replaces them with steps of two pixels. Width 640 with default 7 has
        // hStart 480 and hScale 20, so hEnd is 620.
        s.hMax = s.vMax = 8;
        s.hDefault = s.vDefault = 6;
        if (record->nativeSize == (640u << 16 | 480)) {
            s.vDefault = 7;
            if (record->format == 0 || record->format == 4)
                s.hDefault = 7;
        }
        g.hEnd = static_cast<ULONG>(g.hScale * s.hDefault) + g.hStart;
        g.vEnd = static_cast<ULONG>(g.vScale * s.vDefault) + g.vStart;
        TvgDivisors(*tv);
        return 1;
    }

    const ULONG F = TvgFormatSize(adapter, record);
    const ULONG fw = F >> 16, fh = F & 0xFFFF;
    ULONG chosen = 0;
    if (record->customModesOn)
        TvgChosenSize(adapter, record, &chosen);
    s.hBase = fw;
    s.vBase = fh;
    if (fw == 0 || fh == 0)
        return off();
    // A source that covers the format ends at the format's edge. Span and end are then equal, and
    // TvgScaleStep works from an eighth of the span.
    if (W >= fw && H >= fh) {
        g.hSpan = g.hEnd = fw;
        g.vEnd = g.vSpan = fh;
        TvgScaleStep(adapter, g, record, W, H);
    } else if (W <= fw && H <= fh) {
        // For the chosen size the scale step must run while hEnd is still the full format width;
        // only afterwards does hEnd become the source width.
        if ((W << 16 | H) == chosen) {
            g.hSpan = g.hEnd = fw;
            TvgScaleStep(adapter, g, record, W, H);
            g.vSpan = fh;
            g.hEnd = W;
            g.vEnd = H;
        } else {
            g.vSpan = fh;
            g.vEnd = H;
            // The span is the width the source has when scaled to the full format height, capped
            // at the format: 1280x1024 on 1920x1080 gives 1350.
            const ULONG span = static_cast<ULONG>(static_cast<ULONGLONG>(fh) * W / H);
            g.hSpan = span < fw ? span : fw;
            g.hEnd = W;
            TvgScaleStep(adapter, g, record, W, H);
        }
    } else if (H > fh && W < fw) {
        // A source narrower but taller than the format fills its width, so the vertical span grows
        // past the format's height.
        g.hEnd = W;
        g.hSpan = fw;
        g.vEnd = H;
        g.vSpan = static_cast<ULONG>(static_cast<ULONGLONG>(fw) * H / W);
        TvgScaleStep(adapter, g, record, W, H);
    }
    // Everything below relies on a positive window width and scale.
    if (g.hSpan <= g.hStart || g.hScale <= 0)
        return off();
    g.windowWidth = g.hSpan - g.hStart;
    g.windowHeight = static_cast<ULONG>(static_cast<ULONGLONG>(g.windowWidth) * H / W);
    // Keeps the window's start from lying below vEnd. For 1280x720 on 1920x1080 the window is
    // 800x450, so vStart is 630, above the end at 720, and the second case applies.
    if (g.windowHeight > g.vSpan || g.vSpan - g.windowHeight > g.vEnd) {
        g.vStart = g.vEnd;
        g.windowHeight = g.vSpan > g.vEnd ? g.vSpan - g.vEnd : 0;
    } else {
        g.vStart = g.vSpan - g.windowHeight;
    }
    g.vScale = H * g.hScale / W;
    // With status 0 the aspect need not be kept, so a source that fits the format may stretch over
    // its full width. Only the width changes; the height was derived before.
    if (W <= s.hBase && H <= s.vBase && s.status == 0) {
        g.hSpan = s.hBase;
        g.windowWidth = s.hBase - g.hStart;
    }
    TvgDivisors(*tv);
    g.hRemainder = s.hMax - s.hDefault;
    // A source narrower but taller than the format has no vertical remainder.
    g.vRemainder = (W < s.hBase && H > s.vBase) ? 0 : s.vMax - s.vDefault;
    return 1;
}

// The largest vertical factor the shrink may use, normally vMax. With flags 25 and 27 it is the
// steps left down to the bottom of the base: vBase 1080, vStart 800 and scale 2 give 140. Flag 26
// on top of these makes it 0.
ULONG QxgmGetShrinkVerticalLimit(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return 0;
    const ULONG flags = record->modeSetFlags;
    if ((flags & kTvgFlag27) && (flags & kTvgFlag25)) {
        if (flags & kTvgFlag26)
            return 0;
        if (tv->geometry.vScale <= 0)
            return tv->shrink.vMax;
        TvgFloat fpu;
        const LONG room = static_cast<LONG>(tv->shrink.vBase) - static_cast<LONG>(tv->geometry.vStart);
        const LONG limit = TvgRound(room / tv->geometry.vScale);
        return limit > 0 ? static_cast<ULONG>(limit) : 0;
    }
    return tv->shrink.vMax;
}

// Turns factor and shrink position into the play left on each side. Returns 0, leaving the margins
// as they were, without a valid scale or when hFactor exceeds hMax.
ULONG QxgmComputeShrinkMargins(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv || tv->geometry.hScale <= 0 || tv->geometry.vScale <= 0)
        return 0;
    QxgmShrinkGeometry &g = tv->geometry;
    const QxgmContractionSet &s = tv->shrink;
    const LONG limit = static_cast<LONG>(QxgmGetShrinkVerticalLimit(adapter, record));
    TvgFloat fpu;
    // Margins count in half steps, hence the doubling; left and right together always make roomH.
    // A vertical factor above its limit leaves no room, while a horizontal one fails the call.
    const LONG roomH = (static_cast<LONG>(s.hMax) - static_cast<LONG>(s.hFactor)) * 2;
    LONG roomV = limit - static_cast<LONG>(s.vFactor);
    roomV = (roomV < 0 ? 0 : roomV) * 2;
    if (roomH < 0)
        return 0;
    // Inverts QxgmComputeShrinkPosition. With shrinkX 960, hSpan and hBase 1920, hStart 1120,
    // scale 2, hMax 400 and hFactor 300, x is 800, left is 400 - 300 = 100, and right is 200 - 100
    // = 100.
    const double x = 2.0 * g.shrinkX + g.hSpan - static_cast<double>(g.hStart) - s.hBase;
    const LONG left = TvgClamp(TvgRound(x / g.hScale - s.hFactor), 0, roomH);
    const double y = 2.0 * g.shrinkY - static_cast<double>(g.vStart);
    LONG top = TvgClamp(TvgRound(y / g.vScale - s.vFactor), 0, roomV);
    const ULONG flags = record->modeSetFlags;
    const bool flat = (flags & kTvgFlag27) && (flags & kTvgFlag25) && (flags & kTvgFlag26);
    g.left = static_cast<ULONG>(left);
    g.right = static_cast<ULONG>(roomH - left);
    g.top = flat ? 0 : static_cast<ULONG>(top);
    g.bottom = flat ? 0 : static_cast<ULONG>(roomV - top);
    return 1;
}

// Rebuilds the shrink position from the margins, so they must be current. Left 100 and hFactor 300
// at scale 2 with hStart 1120 and equal hBase and hSpan give (800 + 1120) / 2 = 960.
VOID QxgmComputeShrinkPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return;
    QxgmShrinkGeometry &g = tv->geometry;
    const QxgmContractionSet &s = tv->shrink;
    TvgFloat fpu;
    const LONG x = TvgRound(g.hScale * (g.left + s.hFactor)) + static_cast<LONG>(g.hStart) +
                   static_cast<LONG>(s.hBase) - static_cast<LONG>(g.hSpan);
    g.shrinkX = static_cast<ULONG>(x < 0 ? 0 : x / 2);
    const ULONG flags = record->modeSetFlags;
    // Without vertical play the window stays at mid-height, matching the zero margins for the same
    // flags.
    if ((flags & kTvgFlag27) && (flags & kTvgFlag25) && (flags & kTvgFlag26))
        g.shrinkY = s.vBase / 2;
    else
        g.shrinkY =
            static_cast<ULONG>((TvgRound(g.vScale * (g.top + s.vFactor)) + static_cast<LONG>(g.vStart)) / 2);
}

// What the IGA shows of its shrunk TV or HDTV: the window in the format,
// with the offsets of the source's rotation.
VOID QxgmComputeShrinkWindow(QxgmAdapter *adapter, ULONG iga)
{
    if (iga >= 2)
        return;
    QxgmDeviceRecord *record = nullptr;
    // The later match wins, so an HDTV takes precedence over a TV on the same IGA.
    for (ULONG bit : {QXGM_DEVICE_TV, QXGM_DEVICE_HDTV}) {
        QxgmDeviceRecord *candidate = QxgmGetDeviceRecord(adapter, bit);
        if (candidate && candidate->igaIndex == iga && candidate->shrinkOn)
            record = candidate;
    }
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return;
    QxgmIgaHookState &state = adapter->Display.Modes.igas[iga];
    const QxgmShrinkGeometry &g = tv->geometry;
    const QxgmContractionSet &s = tv->shrink;
    TvgFloat fpu;
    ULONG fw = record->nativeSize >> 16, fh = record->nativeSize & 0xFFFF;
    ULONG viewW = state.mode[2], viewH = state.mode[3];
    // The shown size is the start plus the scaled factor: hStart 1120 with factor 300 at scale 2
    // gives 1720. The height is then held to the format's.
    ULONG scaledW = static_cast<ULONG>(s.hFactor * g.hScale) + g.hStart;
    ULONG scaledH = static_cast<ULONG>(s.vFactor * g.vScale) + g.vStart;
    if (scaledH > fh)
        scaledH = fh;
    // A span narrower than the format is centred, with half the difference on each side. Margins
    // are in half steps, so they are scaled and then halved to pixels.
    const ULONG side = fw > g.hSpan ? (fw - g.hSpan) / 2 : 0;
    ULONG left = static_cast<ULONG>(g.left * g.hScale) / 2 + side;
    ULONG top = static_cast<ULONG>(g.top * g.vScale) / 2;
    const ULONG right = static_cast<ULONG>(g.right * g.hScale) / 2 + side;
    const ULONG down = static_cast<ULONG>(g.bottom * g.vScale) / 2;
    ULONG step = 0;
    const ULONG rotation =
        adapter->Display.ModeSet.sources[QxgmSourceOfDevice(adapter, record->deviceBit)].mode.rotation;
    // Rotations 1 to 4 become 0 to 3 quarter turns; any other value counts as unrotated.
    if (rotation >= 1 && rotation <= 4)
        step = rotation - 1;
    // The offsets are those of the edges that become left and top after the turn. With left 100,
    // right 40, top 10 and bottom 20, one quarter turn gives 10 and 40, two give 40 and 20, three
    // give 20 and 100.
    ULONG rotX = left, rotY = top;
    if (step == 2) {
        rotX = right;
        rotY = down;
    } else if (step == 1) {
        rotX = top;
        rotY = right;
    } else if (step == 3) {
        rotX = down;
        rotY = left;
    }
    auto swap = [](ULONG &a, ULONG &b) {
        const ULONG t = a;
        a = b;
        b = t;
    };
    // Quarter turns exchange width and height throughout. This must follow the choice of rotX and
    // rotY, which needs left and top unswapped.
    if (step == 1 || step == 3) {
        swap(scaledW, scaledH);
        swap(left, top);
        swap(fw, fh);
        swap(viewW, viewH);
    }
    // The scaled size is stored twice, and so are the rotated offsets, in words 0 and 1 and again
    // in 12 and 13. Words 6 and 7 hold the left and top margins instead.
    ULONG *w = state.shrinkWindow;
    w[0] = rotX;
    w[1] = rotY;
    w[2] = scaledW;
    w[3] = scaledH;
    w[4] = scaledW;
    w[5] = scaledH;
    w[6] = left;
    w[7] = top;
    w[8] = fw;
    w[9] = fh;
    w[10] = viewW;
    w[11] = viewH;
    w[12] = rotX;
    w[13] = rotY;
    state.outputFlags |= 0x1 | 0x20;
}

// ---- HDTV format of a mode ----

ULONG QxgmHdtvFormatForMode(QxgmAdapter *adapter, ULONG deviceFlags, const ULONG *mode)
{
    // The current format, or 0 without an HDTV record, is the answer whenever the mode does not
    // settle on another one.
    const QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
    const ULONG current = hdtv ? hdtv->format : 0;
    if (deviceFlags != QXGM_DEVICE_HDTV || !mode)
        return current;
    const ULONG width = mode[2], height = mode[3], refresh = mode[5];
    const bool interlaced = (mode[4] & 2) != 0;
    // The refresh rate is in hundredths of a hertz and must match exactly.
    const bool sixty = refresh == 6000 || refresh == 5900;
    const bool fifty = refresh == 5000;
    // The tests are upper bounds, so they must run from the smallest size up. A size that matches
    // does not fall through: 720x480 at 5000 keeps the current format and does not try the
    // 576-line one.
    if (width <= 720 && height <= 480)
        return sixty ? (interlaced ? 64 : 48) : current;
    if (width <= 720 && height <= 576)
        return fifty ? (interlaced ? 192 : 176) : current;
    // Interlacing makes no difference for this size. A 1024x768 mode is too tall for it and is
    // judged by the 1920x1080 test.
    if (width <= 1280 && height <= 720)
        return fifty ? 160 : sixty ? 32 : current;
    if (width <= 1920 && height <= 1080)
        return fifty ? (interlaced ? 144 : 128) : sixty ? (interlaced ? 16 : 0) : current;
    return current;
}
