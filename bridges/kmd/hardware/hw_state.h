#pragma once
// The hardware group of the adapter context: what bring-up learns about the
// adapter (PCI identity, chip class and family, register windows, options,
// video memory and its reserved areas) and the access table through which
// bring-up reaches configuration space, registers, the registry and the
// video BIOS.
#include <ntdef.h>
#include <qxbios/qxbios.h>
#include "display/display_devices.h"
#include "wire/umd_adapter_info.h"

// Configuration spaces of QxgmHwAccess::ReadDeviceSpace.
enum : ULONG {
    QXGM_SPACE_CONFIG = 4,
    QXGM_SPACE_BRIDGE = 0x80000000, // the host bridge, as the graphics kernel reaches it
};

// FeatureFlags bits.
enum : ULONG {
    QXGM_FF_TV_HDTV_DEFAULT = 0x1,
    QXGM_FF_ALWAYS = 0x1091800,
    QXGM_FF_TV_CONTRACTION = 0x20000,
    QXGM_FF_FAMILY9_REV2 = 0x100000,
    QXGM_FF_FAMILY9_NOT_OEM_A = 0x400000,
    QXGM_FF_NEW_CBIOS = 0x1000000,
    QXGM_FF_HOTPLUG = 0x2000000,
    QXGM_FF_COARSE_LINE_BUFFER = 0x4000000,
    QXGM_FF_CUSTOM_MODES = 0x8000000,
    QXGM_FF_DVI_3D_PANEL = 0x10000000,
    QXGM_FF_SIMULATOR = 0x20000000,
    QXGM_FF_SURROUNDING_MODES = 0x40000000,
    QXGM_FF_OEM_A_BRIDGE = 0x80000000,
};

// AdapterFlags bits.
enum : ULONG {
    QXGM_AF_ALWAYS = 0x1,
    QXGM_AF_SUPPORT_ATOM = 0x4,
    QXGM_AF_FAMILY13_OEM_A = 0x10,
    QXGM_AF_TIME_MEASURE = 0x20,
    QXGM_AF_ATOM_VOLTAGE = 0x40,
    QXGM_AF_GAMMA_PER_DEVICE = 0x80,
    QXGM_AF_VIDEO_CLOCK_SET = 0x100, // the clock tables define a video clock set
    QXGM_AF_FEW_LANES = 0x200,
    QXGM_AF_ACPI_OUTPUTS = 0x400,
    QXGM_AF_HOTPLUG = 0x800,
    QXGM_AF_OEM_A_BRIDGE = 0x1000,
    QXGM_AF_CLONEVIEW_ROTATION = 0x2000, // also the dual-image clone option of shared primaries
    QXGM_AF_SIMULTANEOUS = 0x4000,
    QXGM_AF_SIMULTANEOUS_SPAN = 0x8000,
    QXGM_AF_CRT_HOTPLUG = 0x10000,
    QXGM_AF_DISABLE_HIGH_CLOCK = 0x20000,
    QXGM_AF_DISABLE_XP_INTERLACE = 0x40000,
    QXGM_AF_BIOS_FROM_FILE = 0x80000,
    QXGM_AF_BIOS_FROM_FILE_ALWAYS = 0x100000,
    QXGM_AF_DUAL_SCREEN_LAYOUT = 0x200000,
    QXGM_AF_SPAN_HORIZONTAL = 0x400000, // span mode: the screens side by side
    QXGM_AF_SPAN_VERTICAL = 0x800000,   // span mode: the screens one above the other
};

// HdmiTvFeature bits.
enum : ULONG {
    QXGM_HDMI_TV_WORK_AREA = 0x400, // an HDMI or TV output needs the TV work area reserved
};

// INT 10h goes through the video-BIOS library's register block (QxgmInt10Registers).

// Steps of the start that other areas of the driver own (display side,
// clocks, thermal control, GART, command engine). The hardware sequence
// calls them in its order through QxgmHwAccess::Outside with the argument
// shown; the answer is the routine's result (0 for routines without one).
enum QxgmOutsideStep : ULONG {
    QXGM_STEP_READ_FAMILY9_REVISION,      // QxgmReadFamily9Revision
    QXGM_STEP_START_DISPLAY_ENGINE,       // QxgmStartDisplayEngine
    QXGM_STEP_INIT_DIGITAL_AUDIO,         // QxgmInitDigitalAudio
    QXGM_STEP_CREATE_DIGITAL_OUTPUT,      // QxgmCreateDigitalOutputBlock
    QXGM_STEP_INIT_MODE_LIST_FILTER,      // QxgmInitModeListFilter
    QXGM_STEP_BUILD_ADAPTER_MODE_LIST,    // QxgmBuildAdapterModeList
    QXGM_STEP_LOAD_SIMULTANEOUS_TABLE,    // QxgmLoadSimultaneousTable
    QXGM_STEP_FIRST_BOOT_SETTINGS,        // QxgmFirstBootSettings
    QXGM_STEP_INIT_SURROUNDING_VIEW,      // QxgmInitSurroundingView -> 1/0
    QXGM_STEP_ENABLE_ENGINE_IDLE_COUNTER, // QxgmEnableEngineIdleCounter
    QXGM_STEP_INIT_VIDEO_MEMORY_BASE,     // QxgmInitVideoMemoryBase
    QXGM_STEP_DEFAULT_APERTURE_MB,        // QxgmDefaultApertureSizeMb -> MB
    QXGM_STEP_IS_VOLTSAVVY_SUPPORTED,     // QxgmIsVoltsavvySupported -> 1/0
    QXGM_STEP_IS_THERMAL_CONTROL_ENABLED, // QxgmIsThermalControlEnabled -> 1/0
    QXGM_STEP_DEFAULT_CLOCK_FROM_VCP,     // QxgmGetDefaultClockFromVcp(clock type) -> MHz
    QXGM_STEP_INITIAL_VOLTSAVVY,          // QxgmInitialVoltsavvy
    QXGM_STEP_INIT_THERMAL_CONTROL,       // QxgmInitThermalControl
    QXGM_STEP_INIT_FAMILY_VIDEO_CLOCK,    // QxgmInitFamilyVideoClock
    QXGM_STEP_START_VOLTSAVVY_TIMER,      // QxgmStartVoltsavvyTimer
    QXGM_STEP_READ_POWER_MAN_OPTIONS,     // QxgmReadPowerManOptions
    QXGM_STEP_INIT_GART,                  // QxgmInitGart
    QXGM_STEP_START_OUTPUTS,              // QxgmStartOutputs (TV work area with bit 0x400)
    QXGM_STEP_THERMAL_READY,              // QxgmThermalReady -> 1/0
    QXGM_STEP_BUILD_PAIR_CHILD_TABLE,     // QxgmBuildPairChildTable(QxgmEnumDeviceCombinations or empty)
    QXGM_STEP_SET_DUAL_SCREEN_LAYOUT,     // QxgmSetDualScreenLayout (count 2, 1024x768 and 1280x1024)
    QXGM_STEP_LOAD_SPAN_MODE_OPTIONS,     // QxgmLoadSpanModeOptions
    QXGM_STEP_RETRAIN_PCIE_LINK,          // QxgmRetrainPcieLink(lanes)
    QXGM_STEP_RETRAIN_PCIE_LINK_TO_GEN,   // QxgmRetrainPcieLinkToGen(lanes)
    QXGM_STEP_RETRAIN_PCIE_LINK_AT_INIT,  // QxgmRetrainPcieLinkAtInit(lanes)
    // Display start (QxgmStartDisplays).
    QXGM_STEP_LOAD_PRIMARY_DEVICES,       // "QxGDW_PrimaryDevices" of the hardware profile -> devices
    QXGM_STEP_LOAD_CUSTOM_MODES,          // QxgmLoadCustomModes
    QXGM_STEP_SETUP_TV_RECORD,            // QxgmSetupTvRecord(device bit)
    QXGM_STEP_SETUP_CRT_RECORD,           // QxgmSetupCrtRecord(device bit)
    QXGM_STEP_DEFAULT_DEVICE,             // QxgmDefaultDevice -> device bit
    QXGM_STEP_CONNECTED_DEVICES_KNOWN,    // connected devices known (child detection) -> 1/0
    QXGM_STEP_SETUP_DEFAULT_PANEL,        // record, name, QxgmSetupPanelRecord, native size (device bit)
    QXGM_STEP_IGA_DEVICES,                // QxgmVbiosGetIgaDevices: union of IGA1 and IGA2 -> devices
    QXGM_STEP_REFRESH_CONNECTED_MONITORS, // QxgmRefreshConnectedMonitors(devices)
    QXGM_STEP_PICK_PARTNER_DEVICES,       // QxgmPickPartnerDevice: set from the connected devices -> devices
    QXGM_STEP_APPLY_BOOT_PREFERENCE,      // QxgmApplyBootPreference, primary selection and save, SAMM,
                                          // largest device, TV switches, video parameters (devices)
    QXGM_STEP_HDMI_TYPE,                  // CBiosGetHDMIType succeeds and the board's HDMI switch is 1 -> 1/0
    QXGM_STEP_DISPLAY_OPTIONS,            // the display side's own start options
    QXGM_STEP_DEVICE_NATIVE_MODE,    // QxgmVbiosQueryDeviceNativeMode(device bit) -> attribute << 16 | port
                                     // (0xFFFF: none); the DDC port goes into the device record
    QXGM_STEP_HPD_PORT_TO_INTERRUPT, // QxgmHpdPortToInterruptBit(port) -> bit
    QXGM_STEP_DIGITAL_LINK_FILTER,   // the digital-link filter on ConnectStatus
    QXGM_STEP_RESET_HARDWARE_BLOCK,  // installs QxgmResetHardwareBlock
    QXGM_STEP_IGA_DEVICES_OFF,       // QxgmVbiosGetIgaDevices and QxgmSetIgaDevicesOnOff, off (IGA index)
    QXGM_STEP_SIMULTANEOUS_DEVICES,  // simultaneous devices of an IGA (IGA index) -> devices
    QXGM_STEP_CLEAR_VIDEO_SLOTS,     // QxgmClearVideoSlots: the eight video-playback slot records
    QXGM_STEP_PUBLISH_BIOS_STRING,   // "HardwareInformation.BiosString" from the video BIOS's version
    // What the display side's mode set asks of the dynamic clock feature.
    QXGM_STEP_VOLTSAVVY_ALLOWED,      // QxgmVoltsavvyAllowedForConfig(source, IgaDevices) -> 1/0
    QXGM_STEP_START_VOLTSAVVY,        // QxgmStartVoltsavvy(source)
    QXGM_STEP_STOP_VOLTSAVVY,         // QxgmStopVoltsavvy(source)
    QXGM_STEP_SWITCH_VOLTSAVVY_LEVEL, // QxgmSwitchVoltsavvyLevel(level)
    QXGM_STEP_COUNT
};

struct QxgmHwBar {
    ULONGLONG Start;
    ULONG Length;
};

// How bring-up reaches the platform. StartDevice binds it to the kernel
// service layer; every routine gets Context first.
struct QxgmHwAccess {
    void *Context;
    // Bytes transferred (0 on failure).
    ULONG (*ReadDeviceSpace)(void *context, ULONG space, void *buffer, ULONG offset, ULONG length);
    ULONG (*WriteDeviceSpace)(void *context, ULONG space, const void *buffer, ULONG offset, ULONG length);
    // HalGetBusDataByOffset / HalSetBusDataByOffset on PCI bus data.
    ULONG (*HalGetBusData)(void *context, ULONG bus, ULONG slot, void *buffer, ULONG offset, ULONG length);
    ULONG(*HalSetBusData)
    (void *context, ULONG bus, ULONG slot, const void *buffer, ULONG offset, ULONG length);
    // 32-bit I/O port access (configuration mechanism 1 ports 0xCF8/0xCFC).
    ULONG (*PortReadUlong)(void *context, USHORT port);
    void (*PortWriteUlong)(void *context, USHORT port, ULONG value);
    // Registry options under the driver key: TRUE when the value was found.
    BOOLEAN (*ReadRegistryDword)(void *context, PCWSTR name, ULONG *value);
    BOOLEAN (*ReadRegistryDwordAbsolute)(void *context, PCWSTR keyPath, PCWSTR name, ULONG *value);
    // A REG_SZ value into buffer (bytes, with its terminator); 0 when missing.
    ULONG (*ReadRegistryString)(void *context, PCWSTR name, WCHAR *buffer, ULONG bufferBytes);
    // Writes a REG_BINARY value under the driver key.
    NTSTATUS (*WriteRegistry)(void *context, PCWSTR name, const void *data, ULONG length);
    // DevicePropertyBusNumber of the adapter.
    BOOLEAN (*QueryBusNumber)(void *context, ULONG *bus);
    // The memory BARs of the translated resource list, in order; the count found.
    ULONG (*GetMemoryBars)(void *context, ULONG count, QxgmHwBar *bars);
    // Maps a physical range (cacheType 0 non-cached, 1 cached, 2 write-combined); null on failure.
    PVOID (*MapIoSpace)(void *context, ULONGLONG physical, ULONG length, ULONG cacheType);
    // Maps the I/O port window of the legacy VGA registers; FALSE on failure.
    BOOLEAN (*MapPortWindow)(void *context, USHORT firstPort, USHORT count);
    // Memory-mapped chip registers, offsets from the register window.
    UCHAR (*ReadRegisterUchar)(void *context, ULONG offset);
    void (*WriteRegisterUchar)(void *context, ULONG offset, UCHAR value);
    ULONG (*ReadRegisterUlong)(void *context, ULONG offset);
    void (*WriteRegisterUlong)(void *context, ULONG offset, ULONG value);
    // Register groups through the video-BIOS library.
    UCHAR (*BiosReadReg)(void *context, ULONG group, ULONG index);
    void (*BiosWriteReg)(void *context, ULONG group, ULONG index, UCHAR value, UCHAR keepMask);
    // INT 10h through the video-BIOS library: the library's status.
    NTSTATUS (*BiosInt10)(void *context, QxgmInt10Registers *registers);
    // TRUE when the legacy range (physical memory, or I/O ports) can be mapped.
    BOOLEAN (*ProbeLegacyRange)(void *context, ULONG start, ULONG length, BOOLEAN ioSpace);
    void (*StallMicroseconds)(void *context, ULONG microseconds);
    // Pool for the bring-up's scratch buffers.
    PVOID (*Allocate)(void *context, ULONG size);
    void (*Free)(void *context, PVOID block);
    // The ROM image: the legacy ROM window's copy (boot adapter), the
    // adapter's ROM through the graphics kernel (bytes read), a file (bytes read).
    BOOLEAN (*CopyLegacyRom)(void *context, UCHAR *buffer, ULONG length);
    ULONG (*ReadAdapterRom)(void *context, UCHAR *buffer, ULONG length);
    ULONG (*ReadFile)(void *context, PCWSTR path, UCHAR *buffer, ULONG length);
    // Creates the video-BIOS library context from a checked image; TRUE on success.
    BOOLEAN (*StartBiosLibrary)(void *context, const UCHAR *image, ULONG length);
    // Re-posts the chip through the library ({52, 1}).
    void (*BiosPost)(void *context);
    // CBiosSyncDataWithVbios with {8, 0}.
    void (*BiosSyncData)(void *context);
    // One line of text for the debugger and the debug log.
    void (*Log)(void *context, const char *text);
    // A step another area owns (QxgmOutsideStep); null: the step is skipped
    // and answers 0.
    ULONG (*Outside)(void *context, ULONG step, ULONG argument);
    // Undoes MapIoSpace.
    void (*Unmap)(void *context, PVOID address, ULONG length);
    // Legacy VGA I/O ports (byte access).
    UCHAR (*PortReadUchar)(void *context, USHORT port);
    void (*PortWriteUchar)(void *context, USHORT port, UCHAR value);
};

// The reserved areas of local video memory (offsets from its start).
struct QxgmMemoryLayout {
    ULONG UsableLocal;        // CPU-visible usable size before the reserved areas
    ULONG InvisibleRemainder; // local memory beyond the frame-buffer BAR
    ULONG ApertureMb;
    ULONG ApertureReservedPages; // aperture pages the driver keeps for itself
    ULONG GartTableSize;
    ULONG GartTableOffset;
    ULONGLONG GartTablePhysical; // FrameBufferPhysical + GartTableOffset
    ULONG PeerTableSize;
    ULONG Top;
    ULONG CommandArea, CommandAreaSize; // family 14
    ULONG FencePage;                    // family 14
    ULONG LineBuffer;                   // coarse line buffer option 5
    ULONG CursorArea;
    ULONG TvWorkArea;
    ULONG FlipArea, VideoArea;
    ULONG WorkArea1, WorkArea2, PeerWindow;
    ULONG LocalSegmentEnd;
};

constexpr ULONG QXGM_REGISTER_SNAPSHOT_BYTES = 2592 + 512;

struct QxgmRootPort {
    BOOLEAN Found;
    UCHAR Bus, Device, Function;
    UCHAR PcieCap;
    UCHAR SavedConfig[256];        // the root port's configuration space at bring-up
    UCHAR SavedAdapterConfig[256]; // the adapter's, taken before the search
    ULONG SavedBridgeCommand;      // bus 0 device 1 function 0, offset 4
};

// The hardware field group of QxgmAdapter.
struct QxgmHardware {
    QxgmHwAccess Access;

    // Identity as user mode sees it (offsets 0-107 of QxgmUmdAdapterInfo).
    QxgmIdentityBlock Identity;
    ULONG LegacyVga;
    USHORT BusInterface;
    BOOLEAN AperturePresent;
    UCHAR OwnPcieCap;

    USHORT BridgeVendorId, BridgeDeviceId, BridgeSubsystemVendorId, BridgeSubsystemId;
    BOOLEAN IntelChipset;
    BOOLEAN BridgeWorkaround;

    ULONG ChipClass, ChipClassIndex, ChipFamily;
    ULONG FeatureFlags, AdapterFlags, SimulatorMode;

    // Context words the adapter hands in before bring-up.
    ULONG OsVersion;
    ULONG LinksInChain;
    BOOLEAN LeadLink;

    QxgmHwBar MemoryBars[6];
    PUCHAR RegisterBase, VgaRegisterBase, CommandPort;
    BOOLEAN PortWindowMapped;
    BOOLEAN WindowsMapped;
    PUCHAR CursorWindow;      // the first 96 KB of the cursor and overlay area
    PUCHAR CommandAreaWindow; // family 14, non-cached
    PUCHAR FencePageWindow;   // family 14, non-cached
    // An extra window of video memory the command engine asks for before
    // the windows are mapped (size 0: none); mapped and zeroed.
    ULONG ExtraWindowOffset, ExtraWindowSize;
    PUCHAR ExtraWindow;
    BOOLEAN SnoopedAperture;
    BOOLEAN NoBusMaster;
    ULONG MemoryBarCount;
    ULONGLONG FrameBufferPhysical;
    ULONG FrameBufferBarLength;
    // The base the aperture code works from: the frame-buffer BAR, or the
    // system memory that class 0x8E00 boards may use for video.
    BOOLEAN VideoInSystemMemory;
    ULONGLONG VideoMemoryBase;

    // Options read at start.
    ULONG Port80Output, BypassHpdNotification, FilterHdtvMode, CoarseLineBuffer, DisableTvContraction;
    ULONG DualViewInVga, ExtendedBios, GartPageAttribute, BoardCustomer, OldSammStatus;
    ULONG BoardMarker, DoubleMemory, ReadBiosFromFile;
    ULONG SharedOptionCloneViewRotation; // word 11 of the shared 64-byte buffer
    ULONG VideoFileInterfaceClock;       // default interface clock of video files (clock data)
    ULONG PowerChangePlan, ChangeVCoreMethod;
    ULONG EdidCheck;
    ULONG HotplugDelayDuration;
    ULONG VideoInputPort;
    ULONG AudioDriverInstalled; // "HDAudioDriverInstalled", parent firm's bridges only
    ULONG ForceRetrainFromCorrectableError;

    // Output capabilities.
    ULONG DisplayCaps, ActivatedCaps, HdmiFormatList;

    // Video memory.
    ULONG VideoMemorySize, MemoryClassBits, MemoryBusWidth, MemoryTypeCode;
    ULONG ReservedTop;
    ULONG MemoryWindowA, MemoryWindowB;           // as read at bring-up
    ULONG ApertureWindowBase, ApertureWindowSize; // set by the aperture code
    ULONG HdmiTvFeature;                          // QXGM_HDMI_TV_* bits
    ULONG Family14SmallRing;
    QxgmMemoryLayout Layout;

    // Start words the other areas keep, set here at initialisation.
    ULONG PowerState, MonitorPowerState; // 1: D0
    ULONG DynamicClockSupported, ThermalControlEnabled;
    ULONG MaxMemoryClock, MaxEngineClock, MaxInterfaceClock;
    ULONG VideoEngineBusy;
    ULONG InterruptMask, InterruptMask2;
    UCHAR OutputCaps[2]; // digital-output capability bytes
    UCHAR RegisterSnapshot[QXGM_REGISTER_SNAPSHOT_BYTES];
    LONGLONG StartTime;
    // ACPI: the platform-method availability word (bit 2: QXPR answered),
    // the ACPI display-output list count, and what bring-up derives.
    ULONG PlatformMethods, AcpiOutputCount;
    ULONG PlatformMethodFallback, OemAcpiSwitch;
    ULONG OemAcpiIds[4];
    // Display start. The device masks it seeds (supported, connected,
    // default, primary and active devices, the hot-plug ports) are the
    // display group's: bring-up binds this pointer to them.
    QxgmDeviceMasks *Masks;
    UCHAR TvType[2]; // sequencer 0x97 and 0x98
    ULONG PanelOverDrive, AlphaValue[4], ForceSnoopOn, EdidPreferred, CrtLcdMonitorEnable;

    QxgmRootPort RootPort;
    // Relaxed ordering was on at the adapter's bridge at initialisation, so
    // the display side turns it back on when a rotation ends.
    UCHAR RelaxedOrderingMarker;
    ULONG LaneWidthInUse;
    ULONG RequestedLaneWidth; // last lane retrain asked for at initialisation

    // Video BIOS.
    PVOID BiosHandle;
    ULONG BiosZeroWord;           // the zeroed word the library is handed
    ULONG SharedSystemMemoryBase; // family 14: system memory behind the shared frame buffer
    ULONG BiosVersion;
    UCHAR BiosTunnel[68];
    BOOLEAN BiosTunnelValid;
    BOOLEAN VbiosClockTables;
    ULONG BiosInfoWord, OemType;
    ULONG BiosConfigWord; // EBX of the supported-devices query (bit 27: no thermal control)

    // OEM services.
    ULONG MemoryClock, EngineClock, InternalClock;
    // Engine clocks of VCP states 1 and 2 (the clock tables fill them).
    ULONG VcpEngineClockState1, VcpEngineClockState2;
    ULONG OemLevel;
    ULONG CrtcC2Bit3Set;
    ULONG TvHdtvAlwaysOn; // "TV_HDTVAlwaysOn", 0xFFFFFFFF when absent
    ULONG ForceHdmi3AsDvi3, ForceHdmi4AsDvi4;
    ULONG HotplugPortDiscovery;
    ULONG LidOpen; // the platform's lid state (its lid method), handed in by the adapter
    struct {
        ULONG State, Scale1, Scale2;
    } PanelScaling[2];

    // Segment identifiers handed out by the segment query.
    ULONG LocalSegmentId, ApertureSegmentId, InvisibleSegmentId;
    // Adapter information: set by the scan-out code when immediate flips
    // work; the hybrid-peer switch and the peer-range routine the command
    // engine provides for the hybrid manager.
    BOOLEAN ImmediateFlipAvailable;
    ULONG HybridPeer;
    PVOID PeerRangeRoutine;
    // Set on every adapter of the chain once the graphics kernel has asked
    // for the private adapter record (the user-mode drivers' record).
    ULONG UmdRecordAsked;
};
