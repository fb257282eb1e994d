#pragma once
// The display side's group of the adapter context (QxgmAdapter::Display):
// one record per display device, the adapter's device masks, the device
// sets the display side keeps, the source-list keys, the child tables, the
// platform's ACPI answers, the hot-plug state, and the display words the
// interrupt routine, the scan-line query, the allocation code and the
// adapter's stop read.
//
// The device masks are kept once, here (Masks): hardware start seeds them
// through its pointer to this record and the display side keeps them from
// then on. What else the hardware start learns (identity, options, the OEM
// ACPI identifiers that make the shared connector) stays in the hardware
// group (adapter->Hw) and is read from there.
//
// The adapter context is zero-filled at AddDevice, so every field starts at
// 0 (no device shown, no list built, lid reported closed until the platform
// says otherwise); the pools are freed at StopDevice.
#include <ntdef.h>

#include "display/display_devices.h"
#include "display/outputs/gamma.h"
#include "display/modeset/mode_set_state.h"
#include "display/modes/mode_state.h"
#include "display/outputs/tv_state.h"

struct _KEVENT;
struct _KDPC;

// A monitor's EDID as the records keep it: the base block and up to three
// extensions. A remembered HDMI monitor is known by its first two blocks.
constexpr ULONG QXGM_EDID_BLOCK = 128;
constexpr ULONG QXGM_EDID_MAX_BLOCKS = 4;
constexpr ULONG QXGM_EDID_REMEMBERED_BYTES = 256;

// The record of one display device. Its EDID block is the cache the child
// status and descriptor queries answer from: valid only while edidValid is
// set. The device's hot-plug port and interrupt bit are in
// Masks.Hotplug (by bit position); its mode list comes with the mode lists.
struct QxgmDeviceRecord {
    ULONG nameIndex;   // row of the device-name table
    ULONG deviceBit;   // the device's own bit; 0: the record was never set up
    ULONG monitorType; // connected monitor: 0x1 analogue, 0x8 panel, 0x10 DVI, 0x20 HDMI, 0x40 DisplayPort
    ULONG monitorCaps; // bit 0: CEA extension block; bits 1-3: sink capabilities
    ULONG flags;
    ULONG edidValid; // 1 when edid holds the last successful read
    // Base block and up to three extension blocks (a block the monitor
    // does not announce, or whose checks failed, is zero).
    UCHAR edid[QXGM_EDID_BLOCK * QXGM_EDID_MAX_BLOCKS];
    ULONG ddcPort;    // DDC port index 0-3
    ULONG i2cOpen;    // 1 while a utility holds the monitor channel
    ULONG nativeSize; // width << 16 | height
    ULONG format;     // TV standard, HDTV format code or digital format word
    ULONG igaIndex;   // IGA driving the device: 0, 1, or 2 for none
    ULONG currentRefresh;
    ULONG hdmiMonitorSlot; // HDMI devices: slot of the remembered monitor
    // What the set-ups and the mode lists keep (refreshes in 1/100 Hz).
    ULONG nativeRefresh;
    ULONG refreshOverride; // registry-backed for CRT and DVI-class devices
    ULONG preferredSize;   // width << 16 | height
    ULONG scalingMode;
    ULONG timingFlags;    // bit 0: look-ups that find nothing keep the size; bit 1: stored timing in use
    ULONG customModesOn;  // the device takes in its custom modes
    ULONG autoFormat;     // HDTV: the format follows the mode
    ULONG modeOrigin;     // of the current mode: 1 BIOS, 2 stored timing, 4 custom, 0 none
    ULONG modeIndex;      // of the current mode in the device's list
    ULONG clockAdjust;    // TV: added to the GTF pixel clock (MHz)
    ULONG tvSignal;       // TV and HDTV: the output signal the registry names
    ULONG pathSlot;       // target slot (0 or 1) of the committed path that shows it
    ULONG shrinkOn;       // TV and HDTV: the picture is shrunk into a window of the format
    // Digital sinks: the mode being set is interlaced, the output signal
    // (bit 0 RGB, 1 YCbCr 4:2:2, 2 YCbCr 4:4:4), the auto-mode and
    // audio-enabled words, the selected mode is not a base timing, the
    // format counts (with aspect variants, without) and the mode-set flags.
    ULONG interlaced;
    ULONG signal;
    ULONG autoMode;
    ULONG audioEnabled;
    ULONG formatNotBase;
    ULONG aspectFormatCount;
    ULONG plainFormatCount;
    ULONG modeSetFlags;
    // The device's own gamma tables for 16- and 32-bit sources (per-device
    // gamma), 0x00RRGGBB entries.
    ULONG gamma16[QXGM_GAMMA_ENTRIES];
    ULONG gamma32[QXGM_GAMMA_ENTRIES];
};

// The key a source's mode list was built for (36 words): a list is rebuilt
// only when the key of the wanted topology differs. Zeroed keys force the
// next request to rebuild (a connection change clears them).
struct QxgmSourceListKey {
    ULONG Clone;    // the source shows two devices with one image
    ULONG Extended; // the two sources show different images
    ULONG Reserved[30];
    ULONG Primary;         // primary device bits
    ULONG Secondary;       // secondary device bits (clone or extended only)
    ULONG PrimaryNotFirst; // the primary is not the combination's first device
    ULONG PrimaryIsFirst;  // the primary is that device (clone or extended only)
};
static_assert(sizeof(QxgmSourceListKey) == 144, "source list key");

// Members of one physical connector reported as one child (boards of OEM
// platform B or C with an ACPI output list): built from the hardware
// group's OEM ACPI identifiers, never stored.
struct QxgmSharedConnector {
    ULONG ChildUid;
    ULONG AcpiOutputId;
    QxgmDeviceBits Members;
    ULONG DefaultDevice;
};

// A two-device combination reported as a child of its own.
struct QxgmPairChild {
    QxgmDeviceBits PairMask;
    ULONG DescriptorIndex; // 19 upwards
    ULONG PairUid;         // the pair without p, and p << 16 (p its preferred device)
};
static_assert(sizeof(QxgmPairChild) == 12, "pair child entry");

// The platform's display-output list: the 148-byte output of its _DOD
// method (a 12-byte head, then up to 17 eight-byte entries).
constexpr ULONG QXGM_ACPI_OUTPUT_BUFFER_SIZE = 148;
constexpr ULONG QXGM_ACPI_OUTPUT_MAX_ENTRIES = 17;

// Hot-plug sources (debounce slots) and listeners.
constexpr ULONG QXGM_HOTPLUG_SOURCES = 5;
enum QxgmHotplugListener : ULONG {
    QXGM_LISTENER_S = 0, // registered with the kind letter 'S'
    QXGM_LISTENER_D = 1, // registered with the kind letter 'D'
};
enum QxgmHotplugListenerEvent : ULONG {
    QXGM_LISTENER_PLUG = 0,
    QXGM_LISTENER_UNPLUG = 1,
};
// Bits of the hot-plug change flags the control channel reads and clears.
constexpr ULONG QXGM_HOTPLUG_PLUGGED = 0x80000000;
constexpr ULONG QXGM_HOTPLUG_UNPLUGGED = 0x40000000;

constexpr ULONG QXGM_SOURCE_COUNT = 2;
constexpr ULONG QXGM_DEVICE_BUFFERS = 4;
constexpr ULONG QXGM_TV_TABLE_SIZE = 512;

struct QxgmDisplayState {
    // Device records, in ascending bit order (QxgmDeviceRecordIndex).
    QxgmDeviceRecord Records[QXGM_DISPLAY_DEVICE_COUNT];

    // The adapter's device masks (one copy; see the head of this file).
    QxgmDeviceMasks Masks;

    // Device sets the display side keeps (QxgmDeviceBits).
    ULONG DisplayDevices;           // shown now
    ULONG DisplayOutsPreferred;     // of the preferred configuration
    ULONG SammDisplayOutsPreferred; // the same for the extended configuration
    ULONG SavedDisplayDevices;      // DisplayDevices kept by the presentation query
    ULONG IgaDevices[2];            // driven by IGA1 and IGA2 (the mode set keeps them)
    ULONG HotplugSeenDevices;       // every device a hot-plug has shown

    // Source-list keys, one per video present source.
    QxgmSourceListKey SourceListKeys[QXGM_SOURCE_COUNT];

    // The sources' topology and the IGAs' active heights, as the mode set
    // and the VidPN commit leave them.
    ULONG IgaActiveHeight[2];
    ULONG IgaModeWidth[2], IgaModeHeight[2]; // the IGAs' current modes (the mode set keeps them)
    BOOLEAN DualView;        // two paths (targets) in the last commit
    BOOLEAN SeparateSources; // the two paths were on different sources (extended desktop)
    ULONG SpanMode;
    // The two device words of each source (first: its primary), the device
    // word of each IGA and its companion word (simultaneous display).
    ULONG SourceDevices[QXGM_SOURCE_COUNT][2];
    ULONG IgaCurrentDevices[2];
    ULONG IgaCompanionDevices[2];
    // Simultaneous display: each IGA's device the operating system sees
    // (its simultaneous partner is its companion word above).
    ULONG IgaOsDevices[2];
    // The mode set: its first run has completed; a VidPN commit or source
    // mode request is under way; when the last commit happened.
    ULONG FirstModeSetDone;
    ULONG ModeChangeInProgress;
    LONGLONG LastModeChangeTime;
    // The source-mode request word: a source mode was set since the IGA
    // state was last reset.
    ULONG SourceModeSet;

    // The board's output-configuration code: it selects the groups of
    // devices that share an output path (1, 2 and 5 have groups). No start
    // step reads one yet, so it stays 0: no groups.
    ULONG OutputConfiguration;

    // Detection: device records carry their own DDC port (the video BIOS
    // reported them); the port byte of the last EDID read.
    ULONG PerDeviceDdcPorts;
    UCHAR CurrentDdcPort;

    // The platform's ACPI answers: its display-output list (a paged copy of
    // the _DOD output; null: none) and its entry count, clamped to what the
    // output holds; the docking and lid states and which of the platform's
    // own methods answered (0x1 docking, 0x2 lid, 0x4 power source); a lid
    // close waiting for the panel to be dropped, and when it happened.
    PUCHAR AcpiDisplayOutputs;
    ULONG AcpiDisplayOutputCount;
    ULONG DockingState;
    ULONG LidState; // 0: closed
    ULONG PlatformMethods;
    ULONG LidClosePending;
    LONGLONG LidCloseTime;
    // A stored topology preset was found (the start applies it).
    ULONG ConfigurationPresetFound;

    // Device-pair children (null: none), a non-paged block.
    QxgmPairChild *PairChildTable;
    ULONG PairChildCount;

    // Hot-plug: the status the interrupt routine hands over, each source's
    // last accepted event (system time), the extra debounce of the next
    // event (ms), the port being handled, the last status query's answer,
    // the change flags, the listeners' events, and the connection polling's
    // last EDID answer.
    volatile LONG PendingHotplugStatus;
    LONGLONG HotplugLastEvent[QXGM_HOTPLUG_SOURCES];
    ULONG HotplugExtraDebounceMs;
    // Events that came inside a source's debounce window or during a mode
    // change, and the end of the latest such window: looked at again then.
    volatile LONG HotplugDeferredStatus;
    LONGLONG HotplugDeferredUntil;
    ULONG CurrentHotplugPort;
    ULONG LastHotplugStatus;
    volatile LONG HotplugChangeFlags;
    struct _KEVENT *HotplugListeners[2][2]; // [QxgmHotplugListener][QxgmHotplugListenerEvent]
    ULONG LastEdidState;

    // Words the control channel writes for the OEM screen and switch
    // operations: a screen to turn back on, a device switch under way.
    ULONG ScreenResumePending;
    ULONG SwitchPending;

    // The monitor DDC channel of each device: the process that opened it.
    HANDLE MonitorChannelOwner[QXGM_DISPLAY_DEVICE_COUNT];
    // CRTC bytes CR86, CR88, CRBC and CRBD, saved for the mode set.
    UCHAR SavedCrtcBytes[4];

    // The mode lists and what they are built from.
    QxgmModeState Modes;
    // The mode set on the IGAs and the sources' current modes.
    QxgmModeSetState ModeSet;
    // The gamma tables the IGAs' look-up tables are loaded from.
    QxgmGammaState Gamma;
    // The chip scales panels itself (SR38 and the two factor registers)
    // after the video BIOS's centre/expand services.
    ULONG PanelScalesItself;
    // CRT position and size per IGA (horizontal size, vertical size,
    // horizontal position, vertical position; 50 unchanged, 0 no CRT mode
    // yet) and the unadjusted horizontal and vertical timing records.
    ULONG CrtAdjust[2][4];
    LONG CrtSavedTiming[2][2][12];

    // Pools the display side allocates and StopDevice frees.
    PVOID DeviceBuffers[QXGM_DISPLAY_DEVICE_COUNT][QXGM_DEVICE_BUFFERS];
    PVOID DeviceNameBuffers[QXGM_DISPLAY_DEVICE_COUNT];
    PVOID DigitalOutputBlock;
    struct _KDPC *SpareDpc; // created with the digital-output block; does nothing
    // The interrupt area's one way to change the primary enable mask
    // (installed at start; null before).
    VOID (*UpdateInterruptMask)(struct QxgmAdapter *adapter, ULONG set, ULONG clear);
    // The control channel's active-device request (utility bits in, its
    // status out), installed with the adapter context: the TV on/off of the
    // video-parameters request goes through it.
    ULONG (*SwitchActiveDevices)(struct QxgmAdapter *adapter, ULONG utilityDevices);
    UCHAR TvTable[2][QXGM_TV_TABLE_SIZE];
    PVOID TvPool;

    // The TV (0) and HDTV (1) outputs' settings, the stored video
    // parameters (their Guid set at start) and the hardware-block reset
    // routine installed at start (null before).
    QxgmTvState Tv[2];
    UCHAR StoredVideoParameters[QXGM_VIDEO_PARAMETERS_SIZE];
    ULONG (*ResetHardwareBlock)(struct QxgmAdapter *adapter);
    // The TV encoder's identity, learnt at its first use: id, family word
    // and revision.
    ULONG TvEncoderKnown, TvEncoderId, TvEncoderFamily, TvEncoderRevision;
    // The TV output's work area in local video memory, handed over at the
    // output start-up (offset and size; both 0 when the board reserves none).
    ULONG TvWorkArea, TvWorkAreaSize;
    // What the TV codes of the control channel report: the HDTV-format
    // restriction flag (four of the HDTV formats are then not offered) and
    // the TV engine type (types 1 and 2 offer more standards).
    ULONG HdtvFormatRestricted, TvEngineType;
};
