#pragma once
// The video-BIOS service library qxbios: the records the kernel-mode driver
// and the library exchange, and the library's entry points. The driver
// imports these entry points; both sides include this one header, so the
// layouts cannot drift apart.
//
// Every entry point returns 0 on success and any other value on failure.
// The library reaches the driver only through the callback record the
// driver hands to CBiosSetCallBackFunctions.
#include "ntdef.h"

#define CBIOSAPI NTAPI

#define CBIOS_EXPORT __attribute__((visibility("default")))

#define CBIOS_SUCCESS 0UL
#define CBIOS_FAILURE 1UL

// Registry copy routine (driver context, destination, value name, value
// data, value length) -> 0 on success.
typedef ULONG(NTAPI *QXGM_REGISTRY_COPY_ROUTINE)(PVOID Context, PVOID Destination, PCWSTR ValueName,
                                                 PVOID ValueData, ULONG ValueLength);

// The driver's services, in slot order.
typedef struct _QxgmBiosCallbacks {
    ULONG Size; // 96
    VOID(NTAPI *DebugPrint)(ULONG Level, PCSTR Text);
    VOID(NTAPI *StallMicroseconds)(ULONG Microseconds);
    UCHAR(NTAPI *ReadRegisterUchar)(PVOID Adapter, ULONG Offset);
    USHORT(NTAPI *ReadRegisterUshort)(PVOID Adapter, ULONG Offset);
    ULONG(NTAPI *ReadRegisterUlong)(PVOID Adapter, ULONG Offset);
    VOID(NTAPI *WriteRegisterUchar)(PVOID Adapter, ULONG Offset, UCHAR Value);
    VOID(NTAPI *WriteRegisterUshort)(PVOID Adapter, ULONG Offset, USHORT Value);
    VOID(NTAPI *WriteRegisterUlong)(PVOID Adapter, ULONG Offset, ULONG Value);
    ULONG(NTAPI *ReadRegisterAbsolute)(PVOID Address);
    VOID(NTAPI *WriteRegisterAbsolute)(PVOID Address, ULONG Value);
    VOID(NTAPI *QuerySystemTime)(PLARGE_INTEGER Time);
    PVOID(NTAPI *AllocatePool)(ULONG Size); // non-paged, tag "QxCB"
    VOID(NTAPI *FreePool)(PVOID Block);
    PVOID(NTAPI *MapVideoMemory)(PVOID Adapter, ULONG Offset, ULONG Length);
    VOID(NTAPI *UnmapVideoMemory)(PVOID Adapter, PVOID Address);
    VOID(NTAPI *FreePool2)(PVOID Block); // the same routine as FreePool
    VOID(NTAPI *AcquireSpinLock)(PULONG_PTR SpinLock, PKIRQL OldIrql);
    VOID(NTAPI *ReleaseSpinLock)(PULONG_PTR SpinLock, KIRQL OldIrql);
    UCHAR(NTAPI *ReadPortUchar)(PUCHAR Port);
    VOID(NTAPI *WritePortUchar)(PUCHAR Port, UCHAR Value);
    ULONG(NTAPI *ReadRegistryOption)(PVOID Adapter, PCWSTR Name, BOOLEAN IsFileName, PVOID Destination);
    ULONG(NTAPI *WriteRegistryOption)(PVOID Adapter, PCWSTR Name, PVOID Data, ULONG Length);
    ULONG(NTAPI *ReadRegistryOptionEx)
    (PVOID Adapter, PCWSTR Name, BOOLEAN IsFileName, QXGM_REGISTRY_COPY_ROUTINE Callback, PVOID Destination);
} QxgmBiosCallbacks;

// Handed to CBiosInit.
typedef struct _QxgmBiosInitInfo {
    ULONG Size;             // 80
    PVOID BiosImage;        // the video-BIOS image (may be freed after CBiosInit)
    ULONG BiosImageSize;    // 65536
    PULONG ZeroWord;        // a zeroed 32-bit word
    PVOID Adapter;          // context of the callbacks
    PVOID RegisterBase;     // mapped register window
    PVOID RegisterBase8000; // RegisterBase + 0x8000
    ULONG LegacyVga;
    ULONG ChipClass;
    ULONG DeviceId;
    ULONG BusInterface;
    ULONG ChipFamily;
    ULONG Revision;
    ULONG FrameBufferPhysicalLow;
    ULONG FrameBufferPhysicalHigh;
    ULONG VideoMemorySize;
    ULONG BoardWord;
    PVOID DigitalOutputState;
    ULONG SimulatorMode;
    ULONG Port80Output;
} QxgmBiosInitInfo;

// CBiosGetExtensionSize: {12, chip class, chip family code}.
typedef struct _QxgmBiosExtensionQuery {
    ULONG Size; // 12
    ULONG ChipClass;
    ULONG ChipFamily;
} QxgmBiosExtensionQuery;

// CBiosGetVersion fills a zeroed record; the version is MajorVersion << 16 |
// MinorVersion.
typedef struct _QxgmBiosVersion {
    ULONG Size; // 12
    ULONG Reserved;
    USHORT MajorVersion; // offset 8
    USHORT MinorVersion; // offset 10
} QxgmBiosVersion;

// CBiosInt10: the register record (all 32-bit). AX = 0x004F on return is
// success of the video-BIOS function.
typedef struct _QxgmInt10Registers {
    ULONG Eax;
    ULONG Ebx;
    ULONG Ecx;
    ULONG Edx;
    ULONG Esi;
    ULONG Edi;
    ULONG Spare;
} QxgmInt10Registers;

#define QXGM_INT10_SUCCESS 0x004F

// CBiosPost's optional memory record {12, mapped pointer, length}.
typedef struct _QxgmBiosPostMemory {
    ULONG Size; // 12
    PVOID Mapped;
    ULONG Length;
} QxgmBiosPostMemory;

// Head of every other record: its size, then a kind word where the record
// has one ({52, 1, ...} for CBiosPost, {8, 0} for CBiosSyncDataWithVbios).
typedef struct _QxgmBiosRecordHead {
    ULONG Size;
    ULONG Kind;
} QxgmBiosRecordHead;

// A routine returned by CBiosGetProcAddress, called with (context, record).
typedef ULONG(CBIOSAPI *QXBIOS_SERVICE)(PVOID Context, PVOID Record);

// Connected-monitor types (CBiosQueryConnectedMonitorAttribute, and the
// attribute BX of INT 10h AX 0x4F98).
#define CBIOS_MONITOR_ANALOGUE 0x01UL
#define CBIOS_MONITOR_PANEL 0x08UL
#define CBIOS_MONITOR_DVI 0x10UL
#define CBIOS_MONITOR_HDMI 0x20UL
#define CBIOS_MONITOR_DISPLAYPORT 0x40UL
// Attribute bit: the monitor's EDID has a CEA extension block.
#define CBIOS_ATTRIBUTE_CEA_BLOCK 0x01UL

// CBiosGetEdid: reads Length bytes (128 or 256) of the monitor's EDID on the
// DDC port of Port's low byte; the extension block only when the base block
// announces one (else the rest is zeroed). A monitor that does not answer
// the whole request fails it.
typedef struct _QxgmBiosEdidRequest {
    ULONG Size; // 24
    ULONG Port; // low byte: DDC port index
    PUCHAR Buffer;
    ULONG Length;
    ULONG Device;
    ULONG Reserved;
} QxgmBiosEdidRequest;

// CBiosI2CDataRead / CBiosI2CDataWrite on a DDC port. With SendOffset set
// the register offset is written to the device first (a read). Results:
// CBIOS_SUCCESS, CBIOS_I2C_NO_ACK, or CBIOS_I2C_PROBE_NO_ACK for a read of
// Mode 1 (a probe) that no device acknowledged.
typedef struct _QxgmBiosI2cRequest {
    ULONG Size; // 28
    UCHAR Port;
    UCHAR Address; // 8-bit form: the low bit is the direction
    UCHAR Offset;
    UCHAR Reserved;
    PUCHAR Buffer;
    ULONG Length;
    ULONG Mode;
    ULONG SendOffset;
    ULONG Reserved2;
} QxgmBiosI2cRequest;
#define CBIOS_I2C_NO_ACK 3UL
#define CBIOS_I2C_PROBE_NO_ACK 5UL

// CBiosHpdQueryDeviceStatus: the devices connected on a hot-plug port, the
// devices of the port whose connection changed since the port was last
// asked, and a status word (0: answered; 1-4: the port could not be read).
typedef struct _QxgmBiosHpdStatus {
    ULONG Size; // 24
    ULONG Port;
    ULONG ConnectedDevices;
    ULONG ChangedDevices;
    ULONG Status;
    ULONG Reserved;
} QxgmBiosHpdStatus;

// Service "CBiosQueryConnectedMonitorAttribute".
typedef struct _QxgmBiosMonitorAttribute {
    ULONG Size; // 20
    ULONG Device;
    ULONG MonitorType;
    ULONG Attributes;
    ULONG SubType;
} QxgmBiosMonitorAttribute;

// Service "CBiosHpdEnableDisable".
typedef struct _QxgmBiosHpdEnable {
    ULONG Size; // 8
    ULONG Enable;
} QxgmBiosHpdEnable;

// Service "CBiosAccessDpcdData".
typedef struct _QxgmBiosDpcdRequest {
    ULONG Size;  // 24
    ULONG Write; // 0: read
    ULONG Device;
    ULONG Address;
    ULONG Length;
    PUCHAR Buffer;
} QxgmBiosDpcdRequest;

// CBiosGetTVPosition / CBiosSetTVPosition and the HDTV pair: the
// encoder's position limits and the position as offsets from the minima.
typedef struct _QxgmBiosTvPosition {
    ULONG Size; // 36
    ULONG MinX, CentreX, MaxX;
    ULONG MinY, CentreY, MaxY;
    ULONG OffsetX, OffsetY;
} QxgmBiosTvPosition;

// CBiosSetModeToIGA: one IGA's mode (188 bytes, four blocks each led by
// its size). The detailed timing is used when DetailedTimingFlag is 1.
typedef struct _QxgmBiosModeSet {
    ULONG Size;          // 188
    ULONG Version;       // 1
    ULONG ViewBlockSize; // 20
    ULONG ViewWidth;
    ULONG ViewHeight;
    ULONG FormatCode; // bits per pixel, plus 1-3 for the 32-bit secondary formats
    ULONG Reserved0;
    ULONG TimingBlockSize; // 40
    ULONG TimingWidth;
    ULONG TimingHeight;
    ULONG Refresh; // 1/100 Hz
    ULONG Interlaced;
    ULONG Aspect;
    ULONG TvStandard;
    ULONG Reserved1[3];
    ULONG ScaledBlockSize; // 16
    ULONG ScaledWidth;
    ULONG ScaledHeight;
    ULONG Reserved2;
    ULONG Iga; // 0 or 1
    ULONG Reserved3;
    ULONG DetailedBlockSize; // 96
    ULONG DetailedTimingFlag;
    ULONG DetailedTiming[22];
} QxgmBiosModeSet;

// CBiosGetMIUTimeout: the memory-interface time-outs of the two IGAs'
// modes (descriptors of 10 bytes; a zero descriptor is an unused IGA).
#pragma pack(push, 2)
typedef struct _QxgmBiosIgaDescriptor {
    USHORT TimingWidth;
    USHORT TimingHeight;
    USHORT FormatCode;
    USHORT RefreshHz;
    USHORT Device;
} QxgmBiosIgaDescriptor;
#pragma pack(pop)
typedef struct _QxgmBiosMiuTimeout {
    ULONG Size; // 16
    QxgmBiosIgaDescriptor *Iga1;
    QxgmBiosIgaDescriptor *Iga2;
    UCHAR Result[2]; // for register group 9 indexes 0x0B and 0x0F
    UCHAR Reserved[2];
} QxgmBiosMiuTimeout;

// The CRT controller timing registers CBiosSetModeToIGA writes in the
// IGA's group (0 for IGA1, 10 for IGA2): each value in pixels or lines,
// its low byte at the first index and its high byte at the second.
enum QxgmBiosCrtcTiming {
    CBIOS_CRTC_HTOTAL,
    CBIOS_CRTC_HDISPLAY_END,
    CBIOS_CRTC_HBLANK_START,
    CBIOS_CRTC_HBLANK_END,
    CBIOS_CRTC_HSYNC_START,
    CBIOS_CRTC_HSYNC_END,
    CBIOS_CRTC_VTOTAL,
    CBIOS_CRTC_VDISPLAY_END,
    CBIOS_CRTC_VBLANK_START,
    CBIOS_CRTC_VBLANK_END,
    CBIOS_CRTC_VSYNC_START,
    CBIOS_CRTC_VSYNC_END,
    CBIOS_CRTC_TIMING_COUNT
};
#define CBIOS_CRTC_LOW_INDEX(t) ((UCHAR)(0xD0 + (t)))
#define CBIOS_CRTC_HIGH_INDEX(t) ((UCHAR)(0xE0 + (t)))

// CBiosSetClock: one clock (ClockType 0 memory, 4 engine, 5 internal;
// Single 1; Selector 1 the top clock, 2 a reduced one) or several at once
// (ClockType 6, Single 0; Flags bit 0 raising, bit 1 memory, bit 2 engine,
// bit 3 internal included; the values are MHz x 10,000). Result receives 0.
typedef struct _QxgmBiosSetClockRecord {
    ULONG Size; // 40
    PULONG Result;
    ULONG ClockType;
    UCHAR Single;
    UCHAR Reserved[3];
    ULONG Selector;
    ULONG Reserved2;
    ULONG Flags;
    PULONG MemoryValue;
    PULONG InternalValue;
    PULONG EngineValue;
} QxgmBiosSetClockRecord;

// CBiosGetDefaultClockFromVCP: the clock (MHz) of a type in a VCP state (0
// maximum, 1 low, 2 high) into *Result; nothing written when unknown.
typedef struct _QxgmBiosVcpClockRecord {
    ULONG Size; // 40
    PULONG Result;
    ULONG ClockType;
    ULONG Reserved[2];
    ULONG State;
    ULONG Reserved2[4];
} QxgmBiosVcpClockRecord;

// Service "CBiosVoltageFunction": Function 5 queries (Status 1 when the
// function is there, with its kind, level count and current level),
// Function 2 sets TargetLevel.
typedef struct _QxgmBiosVoltageRecord {
    ULONG Size; // 20
    UCHAR Status;
    UCHAR Reserved[3];
    ULONG Function;
    UCHAR Kind;
    UCHAR LevelCount;
    UCHAR Spare;
    UCHAR CurrentLevel;
    ULONG TargetLevel;
} QxgmBiosVoltageRecord;

// The strap record of CBiosPost (Kind 1) and of the service
// "CBiosCheckAndRestoreStrapReg": six {group, mask, index, saved value}
// entries and their count.
typedef struct _QxgmBiosStrapEntry {
    UCHAR Group;
    UCHAR Mask;
    UCHAR Index;
    UCHAR Value;
} QxgmBiosStrapEntry;
typedef struct _QxgmBiosStrapRecord {
    ULONG Size; // 52
    ULONG Kind;
    QxgmBiosStrapEntry Entries[10];
    ULONG EntryCount;
} QxgmBiosStrapRecord;

static_assert(sizeof(QxgmBiosExtensionQuery) == 12, "extension query");
static_assert(sizeof(QxgmBiosVersion) == 12, "version record");
static_assert(sizeof(QxgmInt10Registers) == 28, "INT 10h record");
static_assert(sizeof(QxgmBiosRecordHead) == 8, "record head");
static_assert(sizeof(QxgmBiosHpdStatus) == 24, "hot-plug status record");
static_assert(sizeof(QxgmBiosMonitorAttribute) == 20, "monitor attribute record");
static_assert(sizeof(QxgmBiosHpdEnable) == 8, "hot-plug enable record");
static_assert(sizeof(QxgmBiosModeSet) == 188, "mode-set record");
static_assert(sizeof(QxgmBiosIgaDescriptor) == 10, "IGA descriptor");
static_assert(sizeof(QxgmBiosVoltageRecord) == 20, "voltage record");
static_assert(sizeof(QxgmBiosStrapRecord) == 52, "strap record");
#if defined(__i386__)
static_assert(sizeof(QxgmBiosCallbacks) == 96, "callback record");
static_assert(sizeof(QxgmBiosMiuTimeout) == 16, "memory-interface record");
static_assert(sizeof(QxgmBiosInitInfo) == 80, "init record");
static_assert(sizeof(QxgmBiosPostMemory) == 12, "post memory record");
static_assert(sizeof(QxgmBiosEdidRequest) == 24, "EDID request");
static_assert(sizeof(QxgmBiosI2cRequest) == 28, "DDC request");
static_assert(sizeof(QxgmBiosDpcdRequest) == 24, "DPCD request");
static_assert(sizeof(QxgmBiosSetClockRecord) == 40, "clock record");
static_assert(sizeof(QxgmBiosVcpClockRecord) == 40, "VCP clock record");
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Library life.
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetCallBackFunctions(const QxgmBiosCallbacks *Callbacks);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetExtensionSize(const QxgmBiosExtensionQuery *Query, PULONG Size);
CBIOS_EXPORT ULONG CBIOSAPI CBiosInit(PVOID Context, const QxgmBiosInitInfo *Info);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetVersion(PVOID Context, QxgmBiosVersion *Version);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetProcAddress(PCSTR Name, QXBIOS_SERVICE *Routine);
CBIOS_EXPORT ULONG CBIOSAPI CBiosUnload(PVOID Context);

// Registers and the video BIOS itself.
CBIOS_EXPORT ULONG CBIOSAPI CBiosWriteReg(PVOID Context, UCHAR Group, UCHAR Index, UCHAR Value,
                                          UCHAR KeepMask);
CBIOS_EXPORT ULONG CBIOSAPI CBiosReadReg(PVOID Context, UCHAR Group, UCHAR Index, PUCHAR Value);
CBIOS_EXPORT ULONG CBIOSAPI CBiosInt10(PVOID Context, QxgmInt10Registers *Registers);
CBIOS_EXPORT ULONG CBIOSAPI CBiosPost(PVOID Context, const QxgmBiosPostMemory *Memory, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSyncDataWithVbios(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosD2D3LinebufferSharing(PVOID Context, ULONG Iga, ULONG On);

// Display operations. Their records begin with their size; the callers
// state them. The detection, EDID, DDC, hot-plug, power and screen
// operations work on the monitors of the simulated adapter's outputs; the
// others answer as a test scripts them (failure otherwise).
CBIOS_EXPORT ULONG CBIOSAPI CBiosDestructiveDeviceDetect(PVOID Context, ULONG Device, PUCHAR Result);
CBIOS_EXPORT ULONG CBIOSAPI CBiosNonDestructiveDeviceDetect(PVOID Context, ULONG Device, PUCHAR Result);
CBIOS_EXPORT ULONG CBIOSAPI CBiosHpdQueryDeviceStatus(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetDisplayDevicePowerState(PVOID Context, ULONG Devices, PULONG State);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetDisplayDevicePowerState(PVOID Context, ULONG Devices, ULONG State);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetIgaScreenOnOffState(PVOID Context, ULONG On, UCHAR Iga);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetEdid(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosIsEDIDSupported(PVOID Context, ULONG Device);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetDeviceModeListBufferSize(PVOID Context, ULONG Device, PULONG Size);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetDeviceModeList(PVOID Context, ULONG Device, PVOID Buffer, PULONG Size);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetAdapterModeListBufferSize(PVOID Context, PULONG Size);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetAdapterModeList(PVOID Context, PVOID Buffer, PULONG Size);
CBIOS_EXPORT ULONG CBIOSAPI CBiosIsDisplayTimingSupportedByDevice(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetModeToIGA(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetMIUTimeout(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetTVPosition(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetTVPosition(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetHDTVPosition(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetHDTVPosition(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetCurrentFormatAttrib(PVOID Context, ULONG Device, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetHDMIType(PVOID Context, PVOID Buffer);
CBIOS_EXPORT ULONG CBIOSAPI CBiosSetClock(PVOID Context, PVOID Record, ULONG Flags);
CBIOS_EXPORT ULONG CBIOSAPI CBiosGetDefaultClockFromVCP(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosI2CDataRead(PVOID Context, PVOID Record);
CBIOS_EXPORT ULONG CBIOSAPI CBiosI2CDataWrite(PVOID Context, PVOID Record);

#ifdef __cplusplus
}
#endif
