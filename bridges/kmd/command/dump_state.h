#pragma once
// The inputs of the timeout dump: what the report prints, gathered from the
// adapter's areas (command/dump.h formats it).
#include <ntddk.h>

constexpr ULONG QXGM_DUMP_CONFIG_BYTES = 256;
constexpr ULONG QXGM_DUMP_CSP_FIRST = 0x30000;
constexpr ULONG QXGM_DUMP_CSP_REGISTERS = 102; // 0x30000 to 0x30194
constexpr ULONG QXGM_DEBUG_BUS_BLOCKS = 11;
constexpr ULONG QXGM_DEBUG_BUS_LINES = 8;
constexpr ULONG QXGM_THERMAL_HISTORY_ENTRIES = 20;
constexpr ULONG QXGM_DUMP_FLIP_DEPTH = 4;
constexpr ULONG QXGM_DRIVER_INTERNAL_VERSION = 26;

// A source's current mode as the dump prints it.
struct QxgmSourceModeRecord {
    ULONG Width, Height, BitsPerPixel, Refresh;
    ULONG ColorDepthBits, DisplayFlags, SourceId, Stride;
};

// A target (path) of a source.
struct QxgmTargetRecord {
    ULONG SourceId;
    ULONG Devices; // display-device bits of the path
    ULONG Iga;
    ULONG PackedSize; // width << 16 | height
    ULONG BitsPerPixel;
    ULONG Refresh;
};

// One entry of the temperature history.
struct QxgmThermalRecord {
    ULONG EngineClock, InterfaceClock, MemoryClock, Lanes, Voltage, Zone;
    LONGLONG Time;
};

// One IGA's flip statistics and histories (newest first).
struct QxgmDumpIgaFlips {
    ULONG Pending, Requests, Count;
    ULONG MmioSourceId[QXGM_DUMP_FLIP_DEPTH], MmioTargetId[QXGM_DUMP_FLIP_DEPTH];
    ULONG MmioRequested[QXGM_DUMP_FLIP_DEPTH], MmioReported[QXGM_DUMP_FLIP_DEPTH];
    ULONG MmioOnModeChange[QXGM_DUMP_FLIP_DEPTH], MmioReportTime[QXGM_DUMP_FLIP_DEPTH];
    ULONG DmaRequested[QXGM_DUMP_FLIP_DEPTH];
};

// Everything the report prints.
struct QxgmTimeoutDumpInputs {
    LONGLONG Now; // system time
    ULONG OsVersion;
    UCHAR Cra7;
    ULONG Bus, Device;
    UCHAR BootConfig[QXGM_DUMP_CONFIG_BYTES], BootRootPort[QXGM_DUMP_CONFIG_BYTES];
    UCHAR Config[QXGM_DUMP_CONFIG_BYTES], RootPort[QXGM_DUMP_CONFIG_BYTES];
    ULONG AdapterAddress, DeviceId, VendorId, SubsystemId, SubsystemVendorId, Revision, BiosVersion;
    ULONG MammPrimary, MemorySize, AvailableMemory, MaxMclk, MaxEclk, MaxIclk;
    ULONG CurrentMclk, CurrentEclk, CurrentIclk;
    ULONG Temperature, ClockChangeFence, CurrentFence;
    ULONG ActivatedCaps, ConnectStatus, TandemMode, DisplayDevices, DisplayOutsPreferred,
        SammDisplayOutsPreferred;
    ULONG SammEnabled, Iga1Status, Iga2Status;
    ULONG InterruptEnable; // register 0x8508
    BOOLEAN SeparateSources, DualView;
    QxgmSourceModeRecord Modes[2]; // the primary IGA's, then the other's
    QxgmTargetRecord Targets[2];   // as the topology picks them
    ULONG SuspendOrHib, PowerSaveAvailable, BatteryInUse, PowerSaveSetting, VoltageScaling;
    ULONG SourceAddressSourceId, SourceAddressSegment, SourceAddress, SourceAddressFlags;
    ULONG LastRequestedFlip, LastReportedFlip;
    QxgmDumpIgaFlips Flips[2];
    ULONG Csp[QXGM_DUMP_CSP_REGISTERS];
    ULONG DebugBus[QXGM_DEBUG_BUS_LINES][QXGM_DEBUG_BUS_BLOCKS];
    ULONG SwizzleTransfers, Blt3dCount;
    QxgmThermalRecord Thermal[QXGM_THERMAL_HISTORY_ENTRIES];
};
