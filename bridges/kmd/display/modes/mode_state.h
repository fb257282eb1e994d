#pragma once
// The records of the display modes: one mode of a device, a source or the
// adapter (QxgmModeRecord), the lists they live in, the custom-mode tables
// and stored detailed timings the device lists take in, and the display
// side's mode group of the adapter context (QxgmModeState, in
// QxgmAdapter::Display.Modes).
#include <ntdef.h>

#include "display/display_devices.h"

// One mode: fourteen 32-bit words.
struct QxgmModeRecord {
    ULONG width;
    ULONG height;
    ULONG refreshRate;     // 1/100 Hz: what sorting, matching and de-duplication use
    ULONG biosRefreshRate; // as the video BIOS reported it
    ULONG scanMask;        // QXGM_SCAN_* bits
    ULONG origin;          // the BIOS entry's origin word; 1 for modes the driver adds
    ULONG deviceBit;
    ULONG formatMask; // QXGM_FORMAT_* bits; 255 all
    ULONG reserved;
    ULONG biosWord1;
    ULONG biosWord2;
    ULONG flags; // QXGM_MODE_* bits
    ULONG reserved2;
    ULONG baseSize; // custom modes: the size they were derived from, width << 16 | height
};
static_assert(sizeof(QxgmModeRecord) == 56, "mode record");

enum : ULONG {
    QXGM_SCAN_PROGRESSIVE = 0x1,
    QXGM_SCAN_INTERLACED = 0x2,
};

// Mode-record flags.
enum : ULONG {
    QXGM_MODE_BASE_TIMING = 0x1,
    QXGM_MODE_BIOS_MARK = 0x2,
    QXGM_MODE_DETAILED_TIMING = 0x4,
    QXGM_MODE_SPAN_HORIZONTAL = 0x8, // a span mode: the width of two screens
    QXGM_MODE_SPAN_VERTICAL = 0x10,  // a span mode: the height of two screens
    QXGM_MODE_CUSTOM = 0x10000000,
};

// Origin bits that steer the duplicate rules.
enum : ULONG {
    QXGM_ORIGIN_PREFERRED = 0x1, // wins an exact duplicate
    QXGM_ORIGIN_NEAR = 0x2,      // may merge with a mode less than 0.50 Hz away
};

// The colour formats of a mode (formatMask).
enum : ULONG {
    QXGM_FORMAT_A8R8G8B8 = 0x01,
    QXGM_FORMAT_R5G6B5 = 0x02,
    QXGM_FORMAT_P8 = 0x04,
    QXGM_FORMAT_A8B8G8R8 = 0x08,
    QXGM_FORMAT_A2R10G10B10 = 0x10,
    QXGM_FORMAT_A2B10G10R10 = 0x20,
    QXGM_FORMAT_A16B16G16R16F = 0x40,
    QXGM_FORMAT_X8R8G8B8 = 0x80,
    QXGM_FORMAT_ALL = 0xFF,
};

// The device record's flags word (QxgmDeviceRecord::flags): one table for
// every part of the display side.
enum : ULONG {
    QXGM_DEVFLAG_BIOS_MODE = 0x1,         // set-ups of boards with the legacy display bit
    QXGM_DEVFLAG_LISTED_ONLY = 0x2,       // shows only its listed modes; DVI key "_E"; EDID-preferred
    QXGM_DEVFLAG_COVERING = 0x4,          // modes it covers are shown
    QXGM_DEVFLAG_FOLLOWS_SOURCE = 0x8,    // any mode (or the EDID's range) is shown
    QXGM_DEVFLAG_NATIVE_REFRESH = 0x20,   // the device timing keeps the native refresh
    QXGM_DEVFLAG_PANEL_SCALING = 0x40,    // scales like a panel
    QXGM_DEVFLAG_MONITOR_KEYED = 0x200,   // custom modes keyed by base mode and monitor slot
    QXGM_DEVFLAG_MONITOR_ENABLE = 0x400,  // CRT as a monitor: first covering mode; key "_L"
    QXGM_DEVFLAG_DETAILED_TIMING = 0x800, // may carry a stored detailed timing
};

// A list of modes: a non-paged pool block of count records (null when 0).
struct QxgmModeList {
    ULONG count;
    QxgmModeRecord *entries;
};

// One entry of a custom-mode table (seven words).
struct QxgmCustomModeEntry {
    ULONG devices;
    ULONG key;      // format code, or base index (bits 0-7) and scan mask (bits 8-15)
    ULONG sequence; // 0: the key's chosen size; 1, 2, ...: its custom modes
    ULONG zero;
    ULONG size; // width << 16 | height
    ULONG bytesPerPixel;
    ULONG refresh; // 1/100 Hz
};
static_assert(sizeof(QxgmCustomModeEntry) == 28, "custom-mode entry");
constexpr ULONG QXGM_CUSTOM_MODES_MAX = 200;

struct QxgmCustomModeTable {
    ULONG count;
    QxgmCustomModeEntry *entries; // at most QXGM_CUSTOM_MODES_MAX
};

// A stored detailed timing of a device name: 22 words, word 0 the size 88.
constexpr ULONG QXGM_DETAILED_TIMING_WORDS = 22;
struct QxgmStoredTiming {
    ULONG valid;
    ULONG words[QXGM_DETAILED_TIMING_WORDS];
};

// The lists a device owns (by the device's record index).
struct QxgmDeviceModes {
    QxgmModeList modes;    // sorted, pruned, without duplicates
    QxgmModeList bios;     // the BIOS entries converted, in their order
    QxgmModeList combined; // modes and monitor modes, near duplicates merged
    QxgmModeList monitor;  // the operating system's additional monitor modes
    ULONG customCount;     // custom modes merged into modes
};

// What the last VidPN commit left of a source: the child UIDs of its two
// path targets (0: none) and the source mode record's two target slots
// (device, packed size, refresh, rotation, display flags, 0, scaling code).
struct QxgmCommittedSource {
    ULONG pathTargets[2];
    ULONG targetSlots[2][7];
};

// What the per-device steps around a mode set read and write of one IGA
// (the mode set keeps the rest): the source mode record it shows (width
// word 2, height 3, scan word 4, refresh 5; no width: no mode), the pending
// target mode of a VidPN commit and its device (Windows 7), the output
// flag word, its TV device's shrink-on word, the shrink-shown word and the
// shrink window.
struct QxgmIgaHookState {
    ULONG mode[22];
    ULONG pendingDevice;
    ULONG pendingMode[4]; // width, height, refresh, scan word
    ULONG outputFlags;
    ULONG shrinkOn;
    ULONG shrinkShown;
    ULONG shrinkWindow[21];
};

// Output flag bits the hooks use.
enum : ULONG {
    QXGM_IGA_OUT_HALF_CENTRED = 0x2,  // the shrink window is centred at half size
    QXGM_IGA_OUT_HALF_CHANGED = 0x4,  // ... and that changed at this mode set
    QXGM_IGA_OUT_STATE_8 = 0x8,       // output state 8: the picture is not contracted
    QXGM_IGA_OUT_CHOSEN_SIZE = 0x80,  // the chosen size is active
    QXGM_IGA_OUT_FORMAT_SIZE = 0x100, // the format default is active
};

// One pair table entry of simultaneous display: a device the operating
// system sees (OS device) shown on its IGA together with a hidden one
// (simultaneous device), for up to two such pairs. Words: 0 every device,
// 1 both OS devices, 2 both hidden ones, 3 the first pair, 4 OsDev1,
// 5 SimulDev1, 6 the second pair, 7 OsDev2, 8 SimulDev2.
struct QxgmSimultaneousEntry {
    ULONG words[9];
};
static_assert(sizeof(QxgmSimultaneousEntry) == 36, "simultaneous entry");

struct QxgmSimultaneousTable {
    ULONG count;
    ULONG capacity;
    QxgmSimultaneousEntry *entries; // null: none (lookups find nothing)
    ULONG dirty;
};

// A look-up of the table: key -1 asks which hidden devices a device set
// has; any other key (both OS devices) asks for the pairs of that entry.
struct QxgmSimultaneousQuery {
    ULONG spare0;
    LONG key;
    ULONG simultaneousDevices;
    ULONG spare1;
    ULONG osDev1, simulDev1;
    ULONG spare2;
    ULONG osDev2, simulDev2;
};
constexpr LONG QXGM_SIMULTANEOUS_ANY = -1;

constexpr ULONG QXGM_HDMI_MONITOR_SLOTS = 10;
constexpr ULONG QXGM_VIDEO_KEY_CHARS = 256;

struct QxgmModeState {
    QxgmDeviceModes devices[QXGM_DISPLAY_DEVICE_COUNT];
    // Every mode the video BIOS can program, read once at start.
    QxgmModeList adapterModes;
    ULONG largeDesktop; // "QxGDW_LargeDesktop": every mode on every device set
    ULONG listFilter;   // bit 1: the source lists leave out the monitor lists
    QxgmModeList sources[2];
    // Per device name: the custom-mode tables and stored detailed timings.
    QxgmCustomModeTable customModes[QXGM_DISPLAY_DEVICE_COUNT];
    QxgmStoredTiming storedTimings[QXGM_DISPLAY_DEVICE_COUNT];
    // Adapters of a multi-adapter span desktop (0 or 1: none); the span
    // options set it.
    ULONG spanAdapterCount;
    // Span mode in the source lists (the span options set the style, the
    // start the sizes style 2 doubles) and the surrounding view of linked
    // adapters (enabled, and the number of views a source mode spreads over).
    ULONG spanStyle;
    ULONG spanSizeCount;
    ULONG spanSizes[2]; // width << 16 | height
    ULONG surroundEnabled;
    ULONG surroundViews;
    // The commit's surround: a source mode wider than high spreads over
    // the active views.
    ULONG surroundActive;
    ULONG surroundActiveViews;
    // The pairs of simultaneous display ("QxGDW_Simul_Index%d").
    QxgmSimultaneousTable simultaneous;
    // The options of the set-ups: display-option word (bit 7 per-device
    // gamma, bit 0x40000 the monitor quirk) and the legacy display word.
    ULONG displayOptions;
    ULONG legacyDisplay;
    // Devices whose records have been set up since start.
    ULONG initialisedDevices;
    // The store-control word (bit 0x20000000: the recommended mode is the
    // one already set, so a new target mode must differ).
    ULONG storeControl;
    // Filled by the VidPN commit; read by the target-mode query.
    QxgmCommittedSource committed[2];
    // The IGAs as the per-device mode-set steps see them; the display-state
    // word (bit 0x400: the outputs' own settings are not re-applied after a
    // mode set) and the forced DisplayPort audio switch.
    QxgmIgaHookState igas[2];
    ULONG displayStateFlags;
    ULONG forceDpAudio;
    // The remembered HDMI monitors: the last slot used plus one (0: none
    // yet) and each slot's EDID.
    ULONG hdmiRecent;
    UCHAR hdmiEdids[QXGM_HDMI_MONITOR_SLOTS][256];
    // The adapter's key under the video class ("...\Control\Video\{id}\0000").
    WCHAR videoKeyPath[QXGM_VIDEO_KEY_CHARS];
};

enum : ULONG {
    QXGM_DISPLAY_STATE_KEEP_OUTPUTS = 0x400,
};

enum : ULONG {
    QXGM_STORE_RECOMMIT = 0x20000000,
};

enum : ULONG {
    QXGM_DISPLAY_OPTION_DEVICE_GAMMA = 0x80,
    QXGM_DISPLAY_OPTION_MONITOR_QUIRK = 0x40000,
};
