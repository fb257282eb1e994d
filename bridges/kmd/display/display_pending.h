#pragma once
// Routines of the display side that the device model, detection and
// hot-plug call but that belong to parts of the display side not built yet
// (mode lists, digital formats and audio, simultaneous display, the mode
// set's digital-output hook). Each is a placeholder in placeholders.cpp
// that answers as a device without the feature would; README lists them.
#include <ntdef.h>

#include "display/display_state.h"

struct QxgmAdapter;

// The size of a digital format word's mode, width << 16 | height; 0 when
// unknown.
ULONG QxgmFormatModeSize(QxgmAdapter *adapter, ULONG formatWord);
// Routes the digital audio after an HDMI device was plugged or unplugged.
VOID QxgmUpdateDigitalAudioRouting(QxgmAdapter *adapter);
// Readies the digital links before HDMI3 or HDMI4 is switched on.
VOID QxgmNoDeviceHook(QxgmAdapter *adapter);
// The devices of mask that cannot be shown with the others by the
// simultaneous-display table.
ULONG QxgmSimultaneousConflicts(QxgmAdapter *adapter, ULONG mask);
// The hidden partners of a shown device set on a simultaneous-display
// board (none until simultaneous display is built).
ULONG QxgmSimultaneousPartners(QxgmAdapter *adapter, ULONG shown);
// The source mode saved for a device combination (an 88-byte source mode
// record); 0 while nothing is saved (stored source modes are not built).
ULONG QxgmLoadSourceMode(QxgmAdapter *adapter, ULONG source, PULONG out, ULONG devices, ULONG primary,
                         ULONG twoSource);
// What the device set-ups ask of parts not built yet: the device's own
// gamma ramp, the panel centre/expand mirror, the digital format choice and
// count, the TV and HDTV EDIDs (256 bytes; they leave the buffer zero), the
// TV format mask, and the memory of recently used HDMI monitors.
VOID QxgmLoadDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSyncCenterExpandMode(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSelectDigitalFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmCountDigitalFormats(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmBuildTvEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG size);
VOID QxgmBuildHdtvEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG size);
ULONG QxgmVbiosGetTvFormatMask(QxgmAdapter *adapter, ULONG kind);
VOID QxgmRememberHdmiMonitor(QxgmAdapter *adapter, QxgmDeviceRecord *record);
