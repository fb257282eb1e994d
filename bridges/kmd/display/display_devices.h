#pragma once
// The display devices of an adapter and the device bits that name them
// (QxgmDeviceBits): fifteen devices, one bit each. Bit 0x80 is never a
// device, nor is any bit above 0x8000. Every area that speaks of display
// devices (the hardware start, the display side, the interrupt routine, the
// control channel) uses these names; nothing else in this header.
#include <ntdef.h>

typedef ULONG QxgmDeviceBits;

enum : ULONG {
    QXGM_DEVICE_CRT = 0x0001,
    QXGM_DEVICE_LCD = 0x0002,
    QXGM_DEVICE_TV = 0x0004,
    QXGM_DEVICE_HDTV = 0x0008,
    QXGM_DEVICE_DVI2 = 0x0010,
    QXGM_DEVICE_DVI = 0x0020,
    QXGM_DEVICE_CRT2 = 0x0040,
    QXGM_DEVICE_LCD2 = 0x0100,
    QXGM_DEVICE_HDMI3 = 0x0200,
    QXGM_DEVICE_DVI3 = 0x0400,
    QXGM_DEVICE_DVI4 = 0x0800,
    QXGM_DEVICE_HDMI1 = 0x1000,
    QXGM_DEVICE_HDMI2 = 0x2000,
    QXGM_DEVICE_HDMI4 = 0x4000,
    QXGM_DEVICE_DP5 = 0x8000,
    // Every device bit: the video BIOS's device words are masked with it.
    QXGM_DEVICES_ALL = 0xFF7F,
};

constexpr ULONG QXGM_DISPLAY_DEVICE_COUNT = 15;
// Device bit positions 0 to 15 (0x80's position included, which names no
// device): tables indexed by position have this many rows.
constexpr ULONG QXGM_DEVICE_BIT_POSITIONS = 16;

// What a device's connector has for hot-plug: the attribute word of its
// native-mode query, its hot-plug port (0xFFFFFFFF: none) and that port's
// interrupt status bit (0: none).
struct QxgmDeviceHotplug {
    ULONG Attribute, Port, InterruptBit;
};
constexpr ULONG QXGM_NO_HOTPLUG_PORT = 0xFFFFFFFF;

// The adapter's device masks (QxgmDeviceBits each), kept once, in the
// display group (QxgmAdapter::Display.Masks). Hardware start seeds them
// through the hardware group's pointer to this record (QxgmHardware::Masks);
// from then on the display side keeps them up to date (detection, hot-plug,
// preferences) and every area reads them here.
struct QxgmDeviceMasks {
    ULONG SupportedDevices;   // the board has them (video BIOS, narrowed by options and straps)
    ULONG ConnectStatus;      // found connected
    ULONG PreviousConnected;  // what the video BIOS reported connected at the last presence query
    ULONG PreFilter;          // ConnectStatus before the digital-link filter (simultaneous display)
    ULONG DeviceCapabilities; // the presence query's capability word
    ULONG SelectableDevices;  // what the control channel offers (all supported on OEM code 2 boards)
    ULONG DefaultDevice;      // used when nothing is connected
    ULONG PrimaryDevices;     // "QxGDW_PrimaryDevices" of the hardware profile
    ULONG ActiveDevices;      // chosen at start to be shown first
    ULONG HotplugSources;     // interrupt status bits of the supported devices' hot-plug ports
    QxgmDeviceHotplug Hotplug[QXGM_DEVICE_BIT_POSITIONS]; // by device bit position
};

// The device records are kept in ascending bit order: the index of a
// device's record, or QXGM_DISPLAY_DEVICE_COUNT for a value that is not
// exactly one device bit.
constexpr ULONG QxgmDeviceRecordIndex(ULONG bit)
{
    if (bit == 0 || (bit & (bit - 1)) != 0 || (bit & QXGM_DEVICES_ALL) == 0)
        return QXGM_DISPLAY_DEVICE_COUNT;
    ULONG position = 0;
    while ((bit >> position) != 1)
        position++;
    return position < 7 ? position : position - 1;
}
static_assert(QxgmDeviceRecordIndex(QXGM_DEVICE_CRT2) == 6 && QxgmDeviceRecordIndex(QXGM_DEVICE_LCD2) == 7 &&
              QxgmDeviceRecordIndex(QXGM_DEVICE_DP5) == QXGM_DISPLAY_DEVICE_COUNT - 1 &&
              QxgmDeviceRecordIndex(0x80) == QXGM_DISPLAY_DEVICE_COUNT);
