#pragma once
// The per-adapter context and the driver-wide bookkeeping of adapters.
//
// QxgmAdapter is one flat, zero-filled non-paged record that lives from
// AddDevice to RemoveDevice and is the MiniportDeviceContext of every DDI.
// Its fields come in groups; each group is owned by the area named in its
// comment, which alone gives the fields their meaning.
#include <ntddk.h>
#include <dispmprt.h>

#include "services/services.h"
#include "control/control_state.h"
#include "hardware/hw_state.h"
#include "memory/gart.h"
#include "memory/region_heap.h"
#include "command/engine.h"

struct QxgmAdapter;
struct QxgmDevice;

// ---------------------------------------------------------------------------
// Adapter operation table: how the private control interface and the clock
// code reach engine-specific operations without binding to them.

typedef NTSTATUS (*QxgmSetSourceSurfaceFn)(QxgmAdapter *adapter, ULONG source, PVOID surface);
typedef BOOLEAN (*QxgmWaitEngineIdleFn)(QxgmAdapter *adapter);
typedef NTSTATUS (*QxgmVideoEngineFn)(QxgmAdapter *adapter, ULONG engine);
typedef NTSTATUS (*QxgmFillOverlayGeometryFn)(QxgmAdapter *adapter, PVOID record, ULONG mode);
typedef NTSTATUS (*QxgmDeviceSharingFn)(QxgmDevice *device);
typedef NTSTATUS (*QxgmAllocationQueryFn)(QxgmDevice *device, HANDLE allocation, PULONG answer);

// A hybrid copy's geometry, as the peer range's pitch routine reads it.
struct QxgmPeerPitchQuery {
    ULONG Width;
    ULONG Height;
    ULONG BitsPerElement;
};
typedef ULONG (*QxgmPeerPitchFn)(PVOID context, const QxgmPeerPitchQuery *query);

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
};

// The platform's memory-mapped register routines, as the accessors hold them.
typedef decltype(&WRITE_REGISTER_UCHAR) QxgmWriteRegisterUcharFn;
typedef decltype(&WRITE_REGISTER_ULONG) QxgmWriteRegisterUlongFn;
typedef decltype(&READ_REGISTER_UCHAR) QxgmReadRegisterUcharFn;
typedef decltype(&READ_REGISTER_ULONG) QxgmReadRegisterUlongFn;

// Sizes of the two contiguous buffers shared with the hardware.
constexpr ULONG QXGM_SUBMISSION_SHARED_SIZE = 584;
constexpr ULONG QXGM_CLOCK_SHARED_SIZE = 64;
constexpr ULONG QXGM_VIDPN_SCRATCH_COUNT = 6;
constexpr ULONG QXGM_VIDPN_SCRATCH_SIZE = 256;
constexpr ULONG QXGM_RESERVED_AREA_SIZE = 0x2AF000;
constexpr ULONG QXGM_UTILITY_COMMAND_ENTRIES = 500;
constexpr ULONG QXGM_UTILITY_COMMAND_ENTRY_SIZE = 6 * sizeof(ULONG);
constexpr ULONG QXGM_PEER_WINDOW_SIZE = 4096;
constexpr ULONG QXGM_HISTORY_RING_SIZE = 4096;
constexpr ULONG QXGM_DISPLAY_DEVICE_COUNT = 15;

// Video playback words the private interface's video commands write.
struct QxgmVideoPlaybackWords {
    HANDLE ProcessId;
    QxgmDevice *Device;
    ULONG Active;
};

// The overlay code's video streams, each naming the device it plays for.
constexpr ULONG QXGM_VIDEO_STREAM_SLOTS = 8;
struct QxgmVideoStreamSlot {
    QxgmDevice *Device;
};
struct QxgmVideoStreams {
    QxgmVideoStreamSlot Slots[QXGM_VIDEO_STREAM_SLOTS];
    UCHAR Count;
};

// A buffer or window mapped into a process for the private map request.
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
    PVOID SubmissionShared;     // 584 bytes, contiguous
    PULONG ClockShared;         // 64 bytes, contiguous

    // --- hardware bring-up (the hardware area; the flat words below are its
    // published copies that the other areas read) ---
    QxgmHardware Hw;
    USHORT VendorId;
    USHORT DeviceId;
    USHORT SubsystemVendorId;
    USHORT SubsystemId;
    UCHAR Revision;
    ULONG ChipClass;
    ULONG ChipClassIndex;
    ULONG ChipFamily;
    ULONG FeatureFlags;
    ULONG AdapterFlags;
    ULONG LegacyVga;
    PUCHAR RegisterBase;
    PHYSICAL_ADDRESS RegisterPhysical;
    ULONG RegisterLength;
    PHYSICAL_ADDRESS FrameBufferPhysical;
    ULONG FrameBufferBarLength;
    PUCHAR FrameBuffer;
    ULONG VideoMemorySize;
    ULONG PeerWindowOffset; // offset of the 4 KB peer window in video memory
    PVOID BiosHandle;
    ULONG BiosVersion;
    ULONG EnablePort80Output;
    ULONG SupportedDevices;
    PVOID ReservedContiguousArea; // 0x2AF000 bytes when taken
    PRKMUTEX ModeMutex;

    PVOID OptionPool;

    // --- devices, command engine, submission ---
    ULONG DeviceCount;       // devices open on the adapter
    ULONG CommandRingSwitch; // on from AddDevice
    ULONG SubmissionSwitch;  // off from AddDevice
    ULONG EngineInitSinceStart;
    UCHAR HistoryRing[2][QXGM_HISTORY_RING_SIZE];
    ULONG HistoryIndex[2];
    LONGLONG HistoryLastEvent[2];
    ULONG FenceProgress[6];
    ULONG ApertureBase;       // GPU address of this adapter's aperture pages
    ULONG PagingFlushPending; // set by every GART map; the next submission flushes and clears it
    QxgmUserMapping UserMappings[QXGM_USER_MAPPING_SLOTS];
    QxgmDevice *Devices;      // open devices, newest first (command/device*)
    ULONG StereoForceVSyncOn; // "QxGDW_ForceVSyncOn", read with the stereo options
    UCHAR StereoSyncSaved[4]; // the sync-output register as it was, per selector
    QxgmVideoPlaybackWords VideoPlayback;
    QxgmVideoStreams VideoStreams;
    QxgmEngineMemory Engine; // engine buffers, shadow state, programs (command/engine*)

    // --- command ring and port (command area: ring.h; the engine buffers set
    // RingBase, RingGpuAddress and the read-back page) ---
    ULONG RingSize;       // bytes, 0x40000
    PULONG RingBase;      // CPU address of the ring's first byte
    ULONG RingGpuAddress; // GPU address of the ring's first byte
    PULONG RingWrite;     // where the next packet dword is written
    ULONG RingSizeDwords; // RingSize / 4
    ULONG RingFreeDwords; // writable at RingWrite without waiting; never spans the end
    PULONG ReadBackCpu;   // other families: dword 0 = ring offset the GPU has consumed
    ULONG ReadBackGpu;
    PULONG PortAddress;     // the command port (register window + 0x10000)
    ULONG PortFreeSlots;    // dwords the port accepts without waiting
    ULONG UnitFlushCounter; // carried by unit flush blocks; never 0
    BOOLEAN RingHung;       // a ring wait gave up: the GPU stopped consuming
    ULONG HeaderTable[45];  // packet dwords for the family, rebuilt at every engine start

    // --- submission and fences (command area: submission and fence units) ---
    // The fence page the GPU writes completions into (engine start-up sets
    // both addresses: system memory through the aperture, or on family 14
    // in simulator mode the page below the ring).
    volatile ULONG *FencePage;
    ULONG FencePageGpu;
    ULONG SubmittedFence;
    ULONG ReportedFence;
    ULONG RequestedPreemptFence;
    ULONG ReportedPreemptFence;
    UCHAR LastWasDmaBuffer;
    UCHAR PowerUpPending; // set by the power code on the return to D0
    UCHAR BusyEntryOpen;  // the busy history (history ring 0) has an open busy entry
    ULONG LastSubmittedFenceCopy;
    VOID (*SubmissionHookBefore)(QxgmAdapter *adapter);
    VOID (*SubmissionHookAfter)(QxgmAdapter *adapter);
    // Engine-state blocks (other families): the page engine start-up
    // allocates, and the cursor over its eight rotating copies.
    PULONG StateBlockPage;
    ULONG StateBlockPageGpu;
    ULONG StateBlockIndex;
    PULONG StateBlockRestoreCpu, StateBlockSaveCpu;
    ULONG StateBlockRestoreGpu, StateBlockSaveGpu;
    BOOLEAN StateBlockUsed;
    BOOLEAN IndirectStateBlocks;
    ULONG DefaultStateAddress; // GPU address of the shadow-state area (engine start-up)
    ULONG SampleCountWord;     // family 14: low 3 bits non-zero = multisampled state
    ULONG SyncTokenCounters[3][2];
    // The last state owner a submission used.
    PVOID LastStateContext;
    ULONG LastStateKey, LastStateHandle, LastStateAddress;

    // --- render and patch (command area: render and patch units) ---
    PVOID StereoSurface[2]; // left-eye, right-eye allocations (private stereo interface)
    ULONG StereoAddressLow[2], StereoAddressHigh[2];
    ULONG PendingRangeStart;
    ULONG DmaFlipHistory[2][4]; // per IGA, newest first
    ULONG DmaFlipHistoryMirror[2][4];
    BOOLEAN MultiAdapterMarkerWritten;

    // --- interrupts and vertical blanks (interrupt area) ---
    // Changed only interlocked or under the interrupt's synchronisation, and
    // always written whole to the enable registers.
    volatile LONG InterruptMask;  // shadow of 0x8508
    volatile LONG InterruptMask2; // shadow of 0x854C
    ULONG EngineControl;          // shadow of engine register 0x90
    USHORT VsyncOn;
    UCHAR OsVsyncWanted;
    UCHAR VideoVsyncWanted;
    UCHAR InterruptsEnabled;
    ULONG CurrentSecondaryStatus;
    struct {
        UCHAR FlipPending; // set by the flip code
        ULONG FlipCount;
        ULONG TargetHistory[4];
        ULONG AddressHistory[4];
        LONGLONG FlipLatency; // request time from the flip code, then latency / 10
    } IgaFlip[2];
    ULONG LastReportedFlipAddress;
    BOOLEAN StereoEnabled;
    ULONG StereoType; // 15 dual output, 16 frame-sequential with a sync output
    ULONG StereoSyncSelector[2];
    ULONGLONG StereoFrameCount[2];
    // Display state the interrupt routine and the scan-line query read
    // (kept by the mode set and the VidPN commit).
    ULONG IgaActiveDevices[2];
    ULONG IgaActiveHeight[2];
    BOOLEAN DualView;
    BOOLEAN SeparateSources;

    // --- allocations (memory area) ---
    D3DDDI_RATIONAL SharedPrimaryRefresh; // of the last shared primary described
    // The peer range's pitch routine (set with the peer range in hybrid-peer
    // mode): the pitch in elements the hybrid manager wants for a copy.
    QxgmPeerPitchFn PeerPitchRoutine;
    PVOID PeerPitchContext;

    // --- power and clocks ---
    ULONG VoltsavvySupported;        // dynamic clock and voltage feature on
    ULONG VoltsavvyPowerPlanControl; // the feature follows the power plan
    ULONG ThermalControlEnabled;
    ULONG PowerChangePlan;
    volatile LONG ClockChangeBusy[2];
    PVOID PowerStateCallback;         // the system power-state registration
    ULONG RequestedAdapterPowerState; // 1 = D0; 0 until the first request (the adapter works)
    BOOLEAN SuspendOrHibInProgress;

    // --- display side ---
    PULONG AcpiDisplayOutputs;
    ULONG AcpiDisplayOutputCount;
    ULONG SpanMode;
    ULONG ConfigurationPresetFound;
    PVOID SimultaneousTable;
    PVOID DeviceListPool;
    PVOID DeviceBuffers[QXGM_DISPLAY_DEVICE_COUNT][4];
    PVOID DeviceNameBuffers[QXGM_DISPLAY_DEVICE_COUNT];
    PVOID DigitalOutputBlock;
    UCHAR TvTable[2][512];
    PVOID TvPool;

    // --- memory: aperture and GART, unswizzling ranges, region heap (memory area) ---
    QxgmGartState Gart;
    UCHAR SwizzlingRangeInUse[16];
    QxgmRegionHeap *RegionHeap; // hybrid-peer mode: over the peer range

    // --- private control channel (control area) ---
    QxgmControlState Control;
};

// 32-bit register access through the adapter's accessors; nothing without a
// register window.
inline ULONG QxgmReadRegisterAt(QxgmAdapter *adapter, ULONG offset)
{
    if (!adapter->RegisterBase || !adapter->ReadRegisterUlong)
        return 0;
    return adapter->ReadRegisterUlong(reinterpret_cast<volatile ULONG *>(adapter->RegisterBase + offset));
}

inline VOID QxgmWriteRegisterAt(QxgmAdapter *adapter, ULONG offset, ULONG value)
{
    if (adapter->RegisterBase && adapter->WriteRegisterUlong)
        adapter->WriteRegisterUlong(reinterpret_cast<volatile ULONG *>(adapter->RegisterBase + offset),
                                    value);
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
