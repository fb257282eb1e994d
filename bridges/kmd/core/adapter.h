#pragma once
// The per-adapter context and the driver-wide bookkeeping of adapters.
//
// QxgmAdapter is one zero-filled non-paged record that lives from AddDevice
// to RemoveDevice and is the MiniportDeviceContext of every DDI. It is made
// of groups, each owned by one area, which alone gives its fields their
// meaning: the adapter's own words (identity, link chain, operation table,
// the kernel objects of the start) are flat here; every area's state is a
// record of its own, declared in that area's state header.
//
// State is kept once: what the hardware start learns (identity, chip words,
// option flags, windows, video memory and its layout, the devices the start
// finds) is the hardware group's (Hw), and every area reads it from there.
// No group keeps a copy of another's words.
#include <ntddk.h>
#include <dispmprt.h>

#include "command/command_state.h"
#include "control/control_state.h"
#include "display/display_state.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_state.h"
#include "interrupt/interrupt_state.h"
#include "memory/memory_state.h"
#include "power/power_state.h"
#include "present/present_state.h"
#include "scanout/scanout_state.h"
#include "services/services.h"

struct QxgmAdapter;
struct QxgmDevice;

// ---------------------------------------------------------------------------
// Adapter operation table: how the private control interface and the clock
// code reach engine-specific operations without binding to them. Slots 1 to
// 10 are the table the video commands call; the slots after them are how a
// lower area of the driver reaches an upper one (the library graph is
// tools/check_layers.py's KMD_LIBRARIES), all filled at AddDevice.

typedef NTSTATUS (*QxgmSetSourceSurfaceFn)(QxgmAdapter *adapter, ULONG source, PVOID surface);
typedef BOOLEAN (*QxgmWaitEngineIdleFn)(QxgmAdapter *adapter);
typedef NTSTATUS (*QxgmVideoEngineFn)(QxgmAdapter *adapter, ULONG engine);
typedef NTSTATUS (*QxgmFillOverlayGeometryFn)(QxgmAdapter *adapter, PVOID record, ULONG mode);
typedef NTSTATUS (*QxgmDeviceSharingFn)(QxgmDevice *device);
typedef NTSTATUS (*QxgmAllocationQueryFn)(QxgmDevice *device, HANDLE allocation, PULONG answer);
typedef VOID (*QxgmAdapterStepFn)(QxgmAdapter *adapter);
typedef VOID (*QxgmSetVideoPacingFn)(QxgmAdapter *adapter, ULONG rate, ULONG threshold, BOOLEAN locked,
                                     ULONG refreshX100);

struct QxgmAdapterOps {
    QxgmSetSourceSurfaceFn SetSourceSurface;       // 1
    QxgmWaitEngineIdleFn WaitEngineIdle;           // 2
    QxgmVideoEngineFn AcquireVideoEngine;          // 3
    QxgmVideoEngineFn ReleaseVideoEngine;          // 4
    QxgmFillOverlayGeometryFn FillOverlayGeometry; // 5
    PVOID Empty;                                   // 6: never set; callers test it
    QxgmDeviceSharingFn AllowDeviceSharing;        // 7
    QxgmDeviceSharingFn ShareDeviceAllocations;    // 8
    QxgmAllocationQueryFn IsAllocationShared;      // 9
    QxgmAllocationQueryFn CheckDirectVideoSurface; // 10

    // Upper areas' routines the lower ones run.
    QxgmAdapterStepFn DisableEngineInterrupts; // interrupt/: the power states and clock changes
    QxgmAdapterStepFn EnableEngineInterrupts;  // interrupt/: after a clock change
    QxgmAdapterStepFn EndVideoPlayback;        // control/: a VidPN commit ends the playback
    QxgmSetVideoPacingFn SetVideoPacing;       // command/: video command 21
    QxgmAdapterStepFn ClearVideoSlots;         // scanout/: the bring-up's video-slot step
};

// The platform's memory-mapped register routines, as the accessors hold them.
typedef decltype(&WRITE_REGISTER_UCHAR) QxgmWriteRegisterUcharFn;
typedef decltype(&WRITE_REGISTER_ULONG) QxgmWriteRegisterUlongFn;
typedef decltype(&READ_REGISTER_UCHAR) QxgmReadRegisterUcharFn;
typedef decltype(&READ_REGISTER_ULONG) QxgmReadRegisterUlongFn;

// Sizes of the two contiguous buffers shared with the hardware.
constexpr ULONG QXGM_SUBMISSION_SHARED_SIZE = 584;
constexpr ULONG QXGM_CLOCK_SHARED_SIZE = 64;
// Dword of the clock-shared buffer that carries the clone-view rotation option.
constexpr ULONG QXGM_CLOCK_SHARED_CLONEVIEW_ROTATION = 11;
// Dword of the clock-shared buffer that, at 1, lets the fence check read the
// fence register at high engine clocks.
constexpr ULONG QXGM_CLOCK_SHARED_FENCE_REGISTER = 9;
// Dword of the clock-shared buffer that says surround is on (the linked-adapter word).
constexpr ULONG QXGM_CLOCK_SHARED_MULTI_ADAPTER = 10;
// Dword of the clock-shared buffer that carries the stereo adjust requests:
// the settings escape sets request bits, the Direct3D front ends clear them.
constexpr ULONG QXGM_CLOCK_SHARED_STEREO_ADJUST = 8;
// Dwords of the clock-shared buffer that describe the clone copy's rotation
// for the present: in force (0 or 1), the rotation (1 none, 2 90, 3 180,
// 4 270 degrees) and the copy's width and height.
constexpr ULONG QXGM_CLOCK_SHARED_CLONE_ROTATION_ON = 12;
constexpr ULONG QXGM_CLOCK_SHARED_CLONE_ROTATION = 13;
constexpr ULONG QXGM_CLOCK_SHARED_CLONE_WIDTH = 14;
constexpr ULONG QXGM_CLOCK_SHARED_CLONE_HEIGHT = 15;
// The clock-shared words the driver decides on, of which it keeps copies.
constexpr ULONG QXGM_CLOCK_SHARED_FIRST_KEPT = QXGM_CLOCK_SHARED_FENCE_REGISTER;
constexpr ULONG QXGM_CLOCK_SHARED_KEPT = 3;
constexpr ULONG QXGM_VIDPN_SCRATCH_COUNT = 6;
constexpr ULONG QXGM_VIDPN_SCRATCH_SIZE = 256;
constexpr ULONG QXGM_RESERVED_AREA_SIZE = 0x2AF000;
constexpr ULONG QXGM_UTILITY_COMMAND_ENTRIES = 500;
constexpr ULONG QXGM_UTILITY_COMMAND_ENTRY_SIZE = 6 * sizeof(ULONG);
constexpr ULONG QXGM_PEER_WINDOW_SIZE = 4096;

// The overlay code's video streams, each naming the device it plays for,
// with the words the video path stores in its entry.
constexpr ULONG QXGM_VIDEO_STREAM_SLOTS = 8;
constexpr ULONG QXGM_VIDEO_STREAM_WORDS = 15;
struct QxgmVideoStreamSlot {
    QxgmDevice *Device;
    ULONG Words[QXGM_VIDEO_STREAM_WORDS];
};
struct QxgmVideoStreams {
    QxgmVideoStreamSlot Slots[QXGM_VIDEO_STREAM_SLOTS];
    UCHAR Count;
};

// A buffer or window mapped into a process for the private map request
// (the kernel service layer's user mappings).
struct QxgmUserMapping {
    BOOLEAN InUse;
    PMDL Mdl;
    PVOID KernelAddress;
    PVOID UserAddress;
    ULONG Length;
    ULONG Kind; // 0 allocated, 1 non-cached window, 2 write-combined window
    HANDLE Process;
};

struct QxgmAdapter {
    // --- identity (this area) ---
    QxgmAdapter *Self;
    ULONG OsVersion; // 0x600 or 0x601
    GUID AdapterGuid;
    PDEVICE_OBJECT PhysicalDeviceObject; // as given to AddDevice
    DXGKRNL_INTERFACE *KernelInterface;  // pool copy of the one given to StartDevice
    DXGK_DEVICE_INFO *DeviceInfo;
    ULONG BusNumber;
    PVOID PowerSettingHandle;
    ULONG PowerPlanLevel;

    // --- link chain (this area) ---
    ULONG ChainUid;
    BOOLEAN LeadLink;
    ULONG LinkIndex;
    ULONG LinksInChain;
    QxgmAdapter *ChainFirst;
    QxgmAdapter *ChainNext;
    ULONG PeerCopyWorks;
    PHYSICAL_ADDRESS PeerWindowPhysical;
    PUCHAR PeerWindow;

    // --- operation table and register accessors (this area) ---
    QxgmAdapterOps Ops;
    QxgmWriteRegisterUcharFn WriteRegisterUchar;
    QxgmWriteRegisterUlongFn WriteRegisterUlong;
    QxgmReadRegisterUcharFn ReadRegisterUchar;
    QxgmReadRegisterUlongFn ReadRegisterUlong;

    // --- kernel objects created at start (this area creates and frees them) ---
    PKDPC HotplugDpc;
    PKDPC HotplugSettleDpc;
    PKDPC HotplugRetryDpc;
    PKTIMER HotplugSettleTimer;
    PKTIMER HousekeepingTimer;
    PKDPC HousekeepingDpc;
    PKDPC ClockChangeDpc;
    PULONG ClockChangeRequest;
    PKDPC EventNotificationDpc;
    PKDPC VideoPacingDpc;
    PVOID VidPnScratch[QXGM_VIDPN_SCRATCH_COUNT];
    PULONG UtilityCommandTable; // 500 entries of six words, paged
    PVOID SubmissionShared;     // 584 bytes, contiguous: the memory statistics record
    PULONG ClockShared;         // 64 bytes, contiguous: clock interlock and option words
    // Words 9-11 of ClockShared as the driver wrote them. Every process that
    // has a device maps the buffer writable (its first two words are the
    // user-mode engine lock), so the driver reads these copies instead.
    ULONG ClockSharedKept[QXGM_CLOCK_SHARED_KEPT];

    // --- hardware bring-up (hardware/hw_state.h), and what its adapter side
    // allocates around it ---
    QxgmHardware Hw;
    PVOID ReservedContiguousArea; // 0x2AF000 bytes when taken
    PRKMUTEX ModeMutex;
    PVOID OptionPool;

    // --- kernel service layer: mappings made for the private map request ---
    QxgmUserMapping UserMappings[QXGM_USER_MAPPING_SLOTS];

    // --- devices and contexts (command/device.h) ---
    ULONG DeviceCount;   // devices open on the adapter
    QxgmDevice *Devices; // open devices, newest first
    QxgmStereoState Stereo;
    QxgmVideoStreams VideoStreams;

    // --- command path (command/*.h, interrupt/interrupt.h) ---
    QxgmEngineMemory Engine;
    QxgmRingState Ring;
    QxgmSubmissionState Submission;
    QxgmRenderState Render;
    QxgmInterruptState Interrupt;
    QxgmVideoState Video;
    // --- scan-out and pointer (scanout/scanout_state.h) ---
    QxgmScanoutState Scanout;
    // --- present (present/present_state.h) ---
    QxgmPresentState Present;

    // --- memory (memory/*.h) ---
    QxgmAllocationState Allocations;
    QxgmGartState Gart;

    // --- power and clocks (power/power_state.h) ---
    QxgmPowerClockState Power;

    // --- display side (display/display_state.h) ---
    QxgmDisplayState Display;

    // --- private control channel (control/control_state.h) ---
    QxgmControlState Control;
};

// ---------------------------------------------------------------------------
// The one register accessor pair: 32-bit registers of the adapter's register
// window, through the adapter's accessors (bytes for the few 8-bit
// registers). Without a mapped window, or for a register that does not lie
// wholly inside it, a read answers 0 and a write does nothing.

// An option word of the clock-shared buffer (9 to 11): the driver's copy.
inline ULONG QxgmClockSharedOption(const QxgmAdapter *adapter, ULONG index)
{
    const ULONG kept = index - QXGM_CLOCK_SHARED_FIRST_KEPT;
    return kept < QXGM_CLOCK_SHARED_KEPT ? adapter->ClockSharedKept[kept] : 0;
}
// Sets an option word (9 to 11) in the driver's copy and, for the user-mode
// drivers to read, in the buffer.
inline VOID QxgmSetClockSharedOption(QxgmAdapter *adapter, ULONG index, ULONG value)
{
    const ULONG kept = index - QXGM_CLOCK_SHARED_FIRST_KEPT;
    if (kept >= QXGM_CLOCK_SHARED_KEPT)
        return;
    adapter->ClockSharedKept[kept] = value;
    if (adapter->ClockShared)
        adapter->ClockShared[index] = value;
}

inline bool QxgmRegisterInWindow(const QxgmAdapter *adapter, ULONG offset, ULONG bytes)
{
    const ULONG length = adapter->Hw.MemoryBars[0].Length;
    return adapter->Hw.RegisterBase && length >= bytes && offset <= length - bytes;
}

inline ULONG QxgmReadRegisterAt(QxgmAdapter *adapter, ULONG offset)
{
    if (!QxgmRegisterInWindow(adapter, offset, sizeof(ULONG)) || !adapter->ReadRegisterUlong)
        return 0;
    return adapter->ReadRegisterUlong(reinterpret_cast<volatile ULONG *>(adapter->Hw.RegisterBase + offset));
}

inline VOID QxgmWriteRegisterAt(QxgmAdapter *adapter, ULONG offset, ULONG value)
{
    if (QxgmRegisterInWindow(adapter, offset, sizeof(ULONG)) && adapter->WriteRegisterUlong)
        adapter->WriteRegisterUlong(reinterpret_cast<volatile ULONG *>(adapter->Hw.RegisterBase + offset),
                                    value);
}

inline UCHAR QxgmReadRegisterByteAt(QxgmAdapter *adapter, ULONG offset)
{
    if (!QxgmRegisterInWindow(adapter, offset, 1) || !adapter->ReadRegisterUchar)
        return 0;
    return adapter->ReadRegisterUchar(adapter->Hw.RegisterBase + offset);
}

inline VOID QxgmWriteRegisterByteAt(QxgmAdapter *adapter, ULONG offset, UCHAR value)
{
    if (QxgmRegisterInWindow(adapter, offset, 1) && adapter->WriteRegisterUchar)
        adapter->WriteRegisterUchar(adapter->Hw.RegisterBase + offset, value);
}

// 16-bit registers (only the video-BIOS library asks for them).
inline USHORT QxgmReadRegisterWordAt(QxgmAdapter *adapter, ULONG offset)
{
    if (!QxgmRegisterInWindow(adapter, offset, sizeof(USHORT)))
        return 0;
    return READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(adapter->Hw.RegisterBase + offset));
}

inline VOID QxgmWriteRegisterWordAt(QxgmAdapter *adapter, ULONG offset, USHORT value)
{
    if (QxgmRegisterInWindow(adapter, offset, sizeof(USHORT)))
        WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(adapter->Hw.RegisterBase + offset), value);
}

// ---------------------------------------------------------------------------
// Driver-wide state, one copy for all adapters. Plain data: zero before
// DriverEntry, changed only by the lifecycle DDIs (which the graphics kernel
// serialises), never by a constructor.

constexpr ULONG QXGM_ADAPTER_SLOT_COUNT = 5;

extern ULONG QxgmAdapterCount;
extern QxgmAdapter *QxgmAdapterSlots[QXGM_ADAPTER_SLOT_COUNT];
extern QxgmAdapter *QxgmFirstStartedAdapter;
extern ULONG QxgmNextChainUid;
extern QxgmAdapter *QxgmCurrentAdapter;
extern BOOLEAN QxgmEtwEnabled;
extern UCHAR QxgmEtwLevel;
extern ULONG QxgmEtwFlags;
// The hybrid test of DriverEntry ("bMAMM" = 1929): StartDevice needs it again.
extern BOOLEAN QxgmHybridMode;

// Returns the started adapter of adapter's chain with the given link index,
// or adapter itself when none has it.
QxgmAdapter *QxgmFindLinkedAdapter(QxgmAdapter *adapter, ULONG linkIndex);
// Two adapters are members of one chain only when both are linked into a
// chain of more than one with the same id: an adapter alone takes its id
// from a counter, which may equal the id the installer gave a chain.
inline BOOLEAN QxgmInOneChain(const QxgmAdapter *a, const QxgmAdapter *b)
{
    return a->LinksInChain > 1 && b->LinksInChain > 1 && a->ChainUid == b->ChainUid;
}

// True when the process has a device open on the adapter.
BOOLEAN QxgmProcessOwnsDevice(QxgmAdapter *adapter, HANDLE processId);

// The power-setting callback registered at AddDevice.
extern const GUID QxgmPowerSettingGuid;
NTSTATUS NTAPI QxgmPowerSettingCallback(LPCGUID SettingGuid, PVOID Value, ULONG ValueLength, PVOID Context);
NTSTATUS QxgmRegisterPowerSettingCallback(QxgmAdapter *adapter, PDEVICE_OBJECT deviceObject);
NTSTATUS QxgmUnregisterPowerSetting(QxgmAdapter *adapter);

// Links an adapter at the end of the started-adapter chain, and takes it off.
VOID QxgmAppendStartedAdapter(QxgmAdapter *adapter);
VOID QxgmUnlinkStartedAdapter(QxgmAdapter *adapter);

// Creation and release of the kernel objects of a started adapter.
VOID QxgmCreateAdapterObjects(QxgmAdapter *adapter);
VOID QxgmReleaseAdapterResources(QxgmAdapter *adapter);

// The multi-adapter peer copy test.
VOID QxgmRunPeerTest(QxgmAdapter *adapter);
