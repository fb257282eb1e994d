#pragma once
// The display side's group of the adapter context (QxgmAdapter::Display):
// one record per display device, the device sets the display side keeps,
// the source-list keys, and the display words the interrupt routine, the
// scan-line query, the allocation code and the adapter's stop read.
//
// Kept elsewhere, once: what the hardware start learns and decides about
// the devices stays in the hardware group (adapter->Hw), where the start
// sequence writes it and every area reads it: the supported devices
// (SupportedDevices), the connected ones (ConnectStatus, PreviousConnected),
// the default, stored primary and active devices (DefaultDevice,
// StoredPrimaryDevices, ActiveDevices) and each device's hot-plug port and
// interrupt bit (DeviceHotplug, by bit position). The display side updates
// those words there; this record holds no copy of them.
//
// The adapter context is zero-filled at AddDevice, so every field starts at
// 0 (no device shown, no list built); the pools are freed at StopDevice.
#include <ntdef.h>

#include "display/display_devices.h"

// The record of one display device. Its EDID block is the cache the child
// status and descriptor queries answer from: valid only while edidValid is
// set.
struct QxgmDeviceRecord {
    ULONG nameIndex;   // row of the device-name table
    ULONG deviceBit;   // the device's own bit
    ULONG monitorType; // connected monitor: 0x1 analogue, 0x8 panel, 0x10 DVI, 0x20 HDMI, 0x40 DisplayPort
    ULONG monitorCaps; // bit 0: CEA extension block; bits 1-3: sink capabilities
    ULONG flags;
    ULONG edidValid;  // 1 when edid holds the last successful read
    UCHAR edid[256];  // base block and first extension block
    ULONG ddcPort;    // DDC port index 0-3
    ULONG i2cOpen;    // 1 while a utility holds the monitor channel
    ULONG nativeSize; // width << 16 | height
    ULONG format;     // TV standard, HDTV format code or digital format word
    ULONG igaIndex;   // IGA driving the device: 0, 1, or 2 for none
    ULONG currentRefresh;
    ULONG hdmiMonitorSlot; // HDMI devices: slot of the remembered monitor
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

constexpr ULONG QXGM_SOURCE_COUNT = 2;
constexpr ULONG QXGM_DEVICE_BUFFERS = 4;
constexpr ULONG QXGM_TV_TABLE_SIZE = 512;

struct QxgmDisplayState {
    // Device records, in ascending bit order (QxgmDeviceRecordIndex).
    QxgmDeviceRecord Records[QXGM_DISPLAY_DEVICE_COUNT];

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
    BOOLEAN DualView;
    BOOLEAN SeparateSources;
    ULONG SpanMode;

    // The platform's ACPI display-output list (null: none).
    PULONG AcpiDisplayOutputs;
    ULONG AcpiDisplayOutputCount;
    // A stored topology preset was found (the start applies it).
    ULONG ConfigurationPresetFound;

    // Pools the display side allocates and StopDevice frees.
    PVOID SimultaneousTable; // stored back before it is freed
    PVOID DeviceListPool;
    PVOID DeviceBuffers[QXGM_DISPLAY_DEVICE_COUNT][QXGM_DEVICE_BUFFERS];
    PVOID DeviceNameBuffers[QXGM_DISPLAY_DEVICE_COUNT];
    PVOID DigitalOutputBlock;
    UCHAR TvTable[2][QXGM_TV_TABLE_SIZE];
    PVOID TvPool;
};
