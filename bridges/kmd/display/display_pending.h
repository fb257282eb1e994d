#pragma once
// Routines of the display side that the device model, detection and
// hot-plug call but that belong to parts of the display side not built yet
// (mode lists, digital formats and audio, simultaneous display, the mode
// set's digital-output hook). Each is a placeholder in placeholders.cpp
// that answers as a device without the feature would; README lists them.
#include <ntdef.h>

#include "display/display_state.h"
#include "display/panel_scaling.h"
#include "display/tv_output.h"

struct QxgmAdapter;

// The size of a format identifier's mode on a device, width << 16 |
// height (HDTV: its format's; devices without a format list: the native
// size); 0 when unknown (digital_formats.cpp).
ULONG QxgmFormatModeSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG id);
// Routes the codec ports to the shown digital outputs after a mode set or
// a plug (digital_audio.cpp).
VOID QxgmUpdateDigitalAudioRouting(QxgmAdapter *adapter);
// Called before HDMI3 or HDMI4 is switched on; the links need nothing.
VOID QxgmNoDeviceHook(QxgmAdapter *adapter);
// The hidden devices of simultaneous display in a device set (built in
// simultaneous.cpp): what detection hides of the connected devices, and the
// partners the source lists add to the shown devices.
ULONG QxgmSimultaneousConflicts(QxgmAdapter *adapter, ULONG mask);
ULONG QxgmSimultaneousPartners(QxgmAdapter *adapter, ULONG shown);
// The source mode saved for a device combination into an 88-byte source
// mode record (words 0 bits per pixel, 2 width, 3 height, 4 scan word,
// 5 refresh, 7 source); 0 when nothing is saved (preferences_store.cpp).
ULONG QxgmLoadSourceMode(QxgmAdapter *adapter, ULONG source, PULONG out, ULONG devices, ULONG primary,
                         ULONG twoSource);
// What the device set-ups ask of parts not built yet: the device's own
// gamma ramp, the panel centre/expand mirror, the digital format choice and
// count (the TV format mask and the TV and HDTV settings are in
// display/tv_output.h).
VOID QxgmLoadDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSelectDigitalFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmCountDigitalFormats(QxgmAdapter *adapter, QxgmDeviceRecord *record);
// What the per-device mode-set steps call of parts not built yet (digital
// formats and signals, CRT adjustments and digital audio): each answers as
// a device without the feature.
VOID QxgmLoadAutoMode(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmLoadFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG interlaced);
VOID QxgmLoadSignal(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmClearCrtAdjustments(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSaveCrtTiming(QxgmAdapter *adapter, ULONG iga);
VOID QxgmLoadCrtAdjustments(QxgmAdapter *adapter, ULONG iga, const ULONG *mode);
VOID QxgmEnableAudioOutput(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSetAudioOutputEnabled(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on);
