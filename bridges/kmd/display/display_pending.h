#pragma once
// Routines of the display side that the device model, detection and
// hot-plug call but that belong to parts of the display side not built yet
// (mode lists, digital formats and audio, simultaneous display, the mode
// set's digital-output hook). Each is a placeholder in placeholders.cpp
// that answers as a device without the feature would; README lists them.
#include <ntdef.h>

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
