#pragma once
// The TV (0x4) and HDTV (0x8) outputs: the video BIOS's TV functions (INT
// 10h AX 0x4F14, BL 7), the settings they carry and the registry values
// that keep them, the codes of the control channel, the encoder position,
// the TV output size, contraction, shrink and position (tv_geometry.cpp),
// and the video-parameters request of the operating system's TV interface.
//
// Results: the routines that issue a BIOS call answer the transport's
// status when it is non-zero, 87 when AX does not come back 0x004F, 0 on
// success; registry reads answer 0 when the value was found.
#include <ntdef.h>

#include "display/display_state.h"

struct QxgmAdapter;

// The BIOS functions (BX) of the TV encoder.
enum : ULONG {
    QXGM_TV_SET_FORMAT = 0x0007,
    QXGM_TV_GET_FORMAT = 0x0107,
    QXGM_TV_GET_MASKS = 0x0207,
    QXGM_TV_CONTRAST = 0x0307,
    QXGM_TV_SATURATION = 0x0407,
    QXGM_TV_HUE = 0x0507,
    QXGM_TV_BRIGHTNESS = 0x0607,
    QXGM_TV_FLICKER = 0x0707,
    QXGM_TV_SHARPNESS = 0x0807,
    QXGM_TV_CONTRACTION = 0x0A07,
    QXGM_TV_FILTERS = 0x0C07,
};
// Queries of the get functions.
enum : ULONG {
    QXGM_TV_QUERY_CURRENT = 1,
    QXGM_TV_QUERY_MAXIMUM = 2,
    QXGM_TV_QUERY_DEFAULT = 3,
};

// The settings kept for a TV or HDTV record; null for any other record.
QxgmTvState *QxgmTvStateOf(QxgmAdapter *adapter, const QxgmDeviceRecord *record);
// The source size the device's IGA shows (width << 16 | height; the mode
// being set when the mode set holds one); 0 without an IGA.
ULONG QxgmIgaSourceSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record);
// Settings the user never chose are stored once the first mode set has
// completed or while a VidPN commit is under way.
BOOLEAN QxgmTvDefaultsToStore(QxgmAdapter *adapter);
// Appends src to the zero-terminated wide string dst of capacity
// characters; FALSE, leaving dst unchanged, when it would not fit.
BOOLEAN QxgmWcsCat(PWSTR dst, ULONG capacity, PCWSTR src);
// x + 0.5 truncated.
LONG QxgmRoundToInt(double x);

// The BIOS wrappers.
ULONG QxgmVbiosSetTvFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmVbiosGetTvFormat(QxgmAdapter *adapter, ULONG kind);
ULONG QxgmVbiosGetTvFormatMask(QxgmAdapter *adapter, ULONG kind);
ULONG QxgmVbiosGetTvSetting(QxgmAdapter *adapter, ULONG bx, ULONG query, PULONG out);
ULONG QxgmVbiosSetTvSetting(QxgmAdapter *adapter, ULONG bx, ULONG value);
ULONG QxgmVbiosGetTvFlicker(QxgmAdapter *adapter, ULONG query);
ULONG QxgmVbiosSetTvFlicker(QxgmAdapter *adapter);
ULONG QxgmVbiosGetTvSharpness(QxgmAdapter *adapter, ULONG query);
ULONG QxgmVbiosSetTvSharpness(QxgmAdapter *adapter);
ULONG QxgmVbiosGetTvContraction(QxgmAdapter *adapter, ULONG query, ULONG skip);
ULONG QxgmVbiosGetTvContractionStatus(QxgmAdapter *adapter, ULONG query);
ULONG QxgmVbiosSetTvContraction(QxgmAdapter *adapter);

// Format and signal.
ULONG QxgmSetTvFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmSaveTvFormatSettings(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmUtilityToTvFormat(QxgmAdapter *adapter, ULONG code);
ULONG QxgmTvFormatToUtility(QxgmAdapter *adapter);
// The HDTV format mask (bits 6-15) as the control channel's format bits.
ULONG QxgmHdtvFormatsToUtility(QxgmAdapter *adapter, ULONG mask);
// The TV standards the encoder can show, as the control channel reports them.
VOID QxgmSupportedTvStandards(QxgmAdapter *adapter, PULONG out);

// Picture controls (code QXGM_TV_CONTRAST ... QXGM_TV_BRIGHTNESS).
ULONG QxgmGetTvColor(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG code, ULONG query, PULONG out);
ULONG QxgmSetTvColor(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG code, ULONG value);
ULONG QxgmLoadTvColors(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmApplyTvSettingsAfterModeSet(QxgmAdapter *adapter, QxgmDeviceRecord *record);

// Filters, flicker, sharpness, aperture.
ULONG QxgmSetTvLumaFilter(QxgmAdapter *adapter, ULONG on);
ULONG QxgmSetTvChromaFilter(QxgmAdapter *adapter, ULONG on);
ULONG QxgmApplyTvFilters(QxgmAdapter *adapter);
ULONG QxgmApplyTvFlicker(QxgmAdapter *adapter);
ULONG QxgmLoadTvFlicker(QxgmAdapter *adapter, ULONG query);
ULONG QxgmApplyTvSharpness(QxgmAdapter *adapter);
ULONG QxgmLoadTvSharpness(QxgmAdapter *adapter, ULONG query);
ULONG QxgmGetTvAperture(QxgmAdapter *adapter, ULONG query);
ULONG QxgmSetTvAperture(QxgmAdapter *adapter);
VOID QxgmTvApertureLevels(QxgmAdapter *adapter, PULONG out);

// Contraction limits of the encoder (1, 1 when the device cannot contract).
ULONG QxgmGetTvContractionRange(QxgmAdapter *adapter, PULONG outX, PULONG outY, QxgmDeviceRecord *record);

// Position (which: 0 TV, 1 HDTV). Get answers the packed position.
ULONG QxgmNormalizeTvPosition(QxgmAdapter *adapter, ULONG which);
ULONG QxgmSetTvPosition(QxgmAdapter *adapter);
ULONG QxgmGetTvPosition(QxgmAdapter *adapter);
ULONG QxgmSetHdtvPosition(QxgmAdapter *adapter);
ULONG QxgmGetHdtvPosition(QxgmAdapter *adapter);

// Output sizes, width << 16 | height.
ULONG QxgmTvModeSize(QxgmAdapter *adapter);
ULONG QxgmTvOutputSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record);
ULONG QxgmClampTvSourceSize(QxgmAdapter *adapter);

// The TV encoder: CRT controller registers, its identity (learnt once per
// adapter: the id answered), its variant code and its resynchronisation; the
// CRTC 0xC2 bit 3 the control channel clears.
UCHAR QxgmReadCrtc(QxgmAdapter *adapter, UCHAR index);
VOID QxgmWriteCrtc(QxgmAdapter *adapter, UCHAR index, UCHAR value);
ULONG QxgmIdentifyTvEncoder(QxgmAdapter *adapter);
ULONG QxgmTvEncoderVariant(QxgmAdapter *adapter);
VOID QxgmResyncTvEncoder(QxgmAdapter *adapter);
VOID QxgmClearCrtcC2Bit3(QxgmAdapter *adapter);

// The output start-up hands the TV output its work area when the board
// reserves one.
VOID QxgmStartTvOutput(QxgmAdapter *adapter, BOOLEAN workArea);

// The adapter's hardware-block reset (1 when the video BIOS did it).
ULONG QxgmResetHardwareBlock(QxgmAdapter *adapter);

// The EDID descriptor routines of the synthesized EDIDs (128 bytes).
ULONG QxgmEdidSetEstablishedTiming(PUCHAR edid, ULONG size, ULONG refresh);
ULONG QxgmEdidAddStandardTiming(PUCHAR edid, ULONG size, ULONG refresh);
ULONG QxgmEdidAddDetailedTiming(PUCHAR edid, ULONG size, ULONG refresh);
ULONG QxgmEdidAddMonitorName(PUCHAR edid, const char *name);

// Contraction, shrink and position (tv_geometry.cpp). The registry names
// get the device's suffix; appending answers 0 for a TV of no known
// standard (the name still gets the height) and FALSE-like 0 when the
// name would not fit.
ULONG QxgmAppendTvValueSuffix(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PWSTR name, ULONG capacity);
ULONG QxgmAppendTvValueSuffixEx(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PWSTR name,
                                ULONG capacity);
ULONG QxgmLoadContractionStatus(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmSaveContractionStatus(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmResetContractionStatus(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmLoadContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmSaveContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmResetContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmRestoreContractionFactor(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmLoadTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmSaveTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmResetTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmRestoreTvPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record);
// Request words 1 (x) and 3 (y); 1 when applied, 0 when out of range.
ULONG QxgmMoveTvPosition(QxgmAdapter *adapter, const ULONG *request, QxgmDeviceRecord *record);
VOID QxgmGetTvScaleFactors(QxgmAdapter *adapter, ULONG bit, ULONG unused, PULONG out);
VOID QxgmComputeShrinkScale(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG width, ULONG height);
ULONG QxgmComputeShrinkGeometry(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmComputeShrinkWindow(QxgmAdapter *adapter, ULONG iga);
ULONG QxgmGetShrinkVerticalLimit(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmComputeShrinkMargins(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmComputeShrinkPosition(QxgmAdapter *adapter, QxgmDeviceRecord *record);
// Mode words: 2 width, 3 height, 4 flags (bit 1 interlaced), 5 refresh
// (1/100 Hz).
ULONG QxgmHdtvFormatForMode(QxgmAdapter *adapter, ULONG deviceFlags, const ULONG *mode);

// Video parameters: the stored record's Guid at start; the TV set-up's
// available standards and modes.
VOID QxgmInitVideoParameters(QxgmAdapter *adapter);
VOID QxgmSetupVideoParameterModes(QxgmAdapter *adapter);
