#pragma once
// The command area's records: the stereo, engine, ring, submission, render
// and video groups of the adapter context, and the device and context
// records DxgkDdiCreateDevice and DxgkDdiCreateContext make. The routines
// that work on them are declared in the area's interface headers.
#include <ntddk.h>
#include <dispmprt.h>

#include "command/packets.h"

struct QxgmAdapter;
struct QxgmDevice;

constexpr ULONG QXGM_MAX_LINKS = 4;

// The stereo group of the adapter context (QxgmAdapter::Stereo): the stereo
// display options read at every device creation, the sync output held while
// a device exists, the eye flips of the interrupt routine, and the two
// tracked eye surfaces whose last patched addresses Render and Patch keep.
constexpr ULONG QXGM_STEREO_SYNC_SELECTORS = 4;
struct QxgmStereoSurfaces {
    PVOID Surface[2]; // left-eye, right-eye allocations
    ULONG AddressLow[2], AddressHigh[2];
};
// Stereo display types ("QxGDW_StereoDisplayType").
constexpr ULONG QXGM_STEREO_DUAL_OUTPUT = 15;
constexpr ULONG QXGM_STEREO_FRAME_SEQUENTIAL = 16; // with a sync output
// The sync output: bit 4 of the selector's register, written keeping 0xED.
constexpr UCHAR QXGM_STEREO_SYNC_ON = 0x10;
constexpr UCHAR QXGM_STEREO_SYNC_KEEP = 0xED;
struct QxgmStereoSyncRegister {
    UCHAR Group, Index;
};

struct QxgmStereoState {
    BOOLEAN Enabled;
    ULONG Type;         // 15 dual output, 16 frame-sequential with a sync output
    ULONG ForceVSyncOn; // "QxGDW_ForceVSyncOn"
    ULONG SyncSelector[2];
    UCHAR SyncSaved[QXGM_STEREO_SYNC_SELECTORS]; // the sync-output register as it was, per selector
    ULONGLONG FrameCount[2];
    QxgmStereoSurfaces Surfaces;
};

// Where an owner's engine state is kept. A context's own owner has key 0;
// the private interface creates the others on the device.
struct QxgmStateOwner {
    ULONG Key;
    ULONG Initialised;
    ULONG StateHandle;  // non-zero once the private interface assigned a state block
    ULONG StateAddress; // GPU address of the owner's engine state
    ULONG NodeOrdinal;
    ULONG EngineAffinity;
    QxgmStateOwner *Next;
    // The allocation a state-block patch made the owner's state; its
    // destruction takes the role (and the address) away.
    const struct QxgmAllocation *StateAllocation;
};

// Node of the device's list of the allocations it references (the
// allocation DDIs create them).
struct QxgmDeviceAllocationRef;

struct QxgmDevice {
    QxgmAdapter *Adapter;
    HANDLE ProcessId; // the creating process
    ULONG Index;      // 0xFFFFFFFF until something assigns one
    ULONG Flags;      // bit 0: sharing allowed
    ULONG AllocationRefCount;
    QxgmDeviceAllocationRef *AllocationRefHead;
    QxgmDeviceAllocationRef *AllocationRefTail;
    QxgmStateOwner *StateOwners;
    struct QxgmContext *Contexts; // the device's contexts, by NextInDevice
    HANDLE KernelDevice;
    // Read-only mappings in the creating process: each linked adapter's
    // fence page (by link index), the statistics record and the 64-byte
    // shared buffer.
    PVOID FencePageUser[QXGM_MAX_LINKS];
    PMDL FencePageMdl[QXGM_MAX_LINKS];
    PVOID CounterPageUser;
    PMDL CounterPageMdl;
    PVOID SharedPageUser;
    PMDL SharedPageMdl;
    ULONG HasMappedSurface;    // the device holds a video region of the private interface
    ULONG MappedSurfaceSlot;   // which one
    QxgmDevice *NextOnAdapter; // the adapter's list of open devices
    // Words of the private interface's device records: a status word, the
    // first chip class's shared-page word, and a block the caller fills.
    ULONG Status;
    ULONG Gen1SharedPageWord;
    UCHAR Block[32];
};

constexpr ULONG QXGM_DEVICE_SHARING_ALLOWED = 0x1;

struct QxgmContext {
    QxgmDevice *Device;
    ULONG NodeOrdinal;
    ULONG EngineAffinity; // minus 1: link index of the adapter that renders for it
    QxgmStateOwner OwnState;
    ULONG RenderCount;
    ULONG Progress[2]; // the private interface's progress words (equal: caught up)
    QxgmContext *NextInDevice;
};

// Sizes of the engine's buffers.
constexpr ULONG QXGM_FENCE_AREA_PAGES = 4;
constexpr ULONG QXGM_RING_PAGES = 64; // 256 KB
constexpr ULONG QXGM_RESERVED_TOP_SIZE = 0x12000;
constexpr ULONG QXGM_SCRATCH_SIZE = 0x10000;         // engine scratch buffer at the reserved top
constexpr ULONG QXGM_PROGRAM_BLOCK_OFFSET = 0x10000; // built-in programs, from the reserved top
constexpr ULONG QXGM_PROGRAM_BLOCK_SIZE = 0x2000;
constexpr ULONG QXGM_SHADOW_COPIES = 16;
constexpr ULONG QXGM_SHADOW_COPY_SIZE_REGISTER_RING = 0x4200;
constexpr ULONG QXGM_SHADOW_COPY_SIZE = 0x3000;
constexpr ULONG QXGM_STATE_LAYOUT_MAX_ROWS = 18;
constexpr ULONG QXGM_PEER_WINDOW_SLOTS = 4; // other adapters one page table shows
constexpr ULONG QXGM_FENCE_MARKER = 0xDEADBEEF;
constexpr ULONG QXGM_FENCE_PAGE_SIZE = 4096;
// The program pool below the shadow copies: per stage (vertex, pixel,
// geometry) a copy area, into whose end each bind copies the program,
// followed by as many end words as the shader unit can fetch from a
// program's start; then the call slots of the binds in flight.
constexpr ULONG QXGM_PROGRAM_REACH = 0x80000; // 65,536 words of 8 bytes
constexpr ULONG QXGM_PROGRAM_STAGES = 3;
constexpr ULONG QXGM_PROGRAM_SLOTS = 1024;
constexpr ULONG QXGM_PROGRAM_SLOT_BYTES = 32;
constexpr ULONG QXGM_PROGRAM_SLOT_AREA = QXGM_PROGRAM_STAGES * 2 * QXGM_PROGRAM_REACH;
// Then the vertex stage's descriptor tables: one per submission in flight
// that binds the stage's descriptor windows, eight windows of 256 bytes.
constexpr ULONG QXGM_DESCRIPTOR_WINDOWS = 8;
constexpr ULONG QXGM_DESCRIPTOR_WINDOW_BYTES = 256;
constexpr ULONG QXGM_DESCRIPTOR_TABLE_BYTES = QXGM_DESCRIPTOR_WINDOWS * QXGM_DESCRIPTOR_WINDOW_BYTES;
constexpr ULONG QXGM_DESCRIPTOR_TABLES = 256;
constexpr ULONG QXGM_DESCRIPTOR_TABLE_AREA =
    QXGM_PROGRAM_SLOT_AREA + QXGM_PROGRAM_SLOTS * QXGM_PROGRAM_SLOT_BYTES;
// A video start's reach: {first byte, end byte} pairs of the submission's
// placed allocations in one table, named to the engine by two registers
// only the kernel writes.
constexpr ULONG QXGM_VIDEO_REACH_TABLE_REGISTER = 0x7FF0, QXGM_VIDEO_REACH_COUNT_REGISTER = 0x7FF4;
constexpr ULONG QXGM_VIDEO_REACH_MAX = QXGM_DESCRIPTOR_TABLE_BYTES / 8;
constexpr ULONG QXGM_PROGRAM_POOL_SIZE =
    QXGM_DESCRIPTOR_TABLE_AREA + QXGM_DESCRIPTOR_TABLES * QXGM_DESCRIPTOR_TABLE_BYTES;

// System memory the engine reaches through the top of the aperture.
struct QxgmApertureBuffer {
    PMDL Mdl;
    PVOID Cpu; // kernel mapping, write-combined
    ULONG Gpu; // GPU address in the aperture
    ULONG Pages;
    ULONG FirstEntry; // first GART entry it occupies
    BOOLEAN InGart;   // its pages are mapped through the GART
};

// The engine field group of QxgmAdapter.
struct QxgmEngineMemory {
    QxgmApertureBuffer DummyPage;
    QxgmApertureBuffer FenceArea;    // 16 KB; page 0 is the fence page
    QxgmApertureBuffer ReadBackPage; // the ring read offset the GPU writes
    QxgmApertureBuffer StateBlockPage;
    QxgmApertureBuffer Ring; // port-controlled rings only: the register ring is in local memory
    QxgmApertureBuffer SparePage;
    ULONG AperturePagesFromTop; // aperture pages these buffers took from the top

    // The fence page itself is the submission's FencePage / FencePageGpu:
    // fence area page 0, or the local page below the ring where
    // QxgmFencePageInLocalMemory says so.
    PHYSICAL_ADDRESS FencePagePhysical;
    PHYSICAL_ADDRESS FenceAreaPage2; // handed to engine register 0x0C
    PHYSICAL_ADDRESS FenceAreaPage3; // handed to engine register 0xD0

    // Local memory: the shadow-state copies, then the reserved top (engine
    // scratch buffer and the built-in programs).
    ULONG UsableTopBefore; // the end of the local segment before the carve
    ULONG ShadowCopySize;
    ULONG ShadowStateOffset; // offset in local memory
    ULONG ShadowStateGpu;
    ULONG ReservedTopOffset;
    ULONG ScratchGpu;
    PUCHAR ShadowStateCpu; // the shadow copies and the scratch buffer, one mapping
    ULONG ShadowMapLength;
    PULONG ProgramBlock; // 8 KB
    // The program pool (0 / null: none, and no user program runs); each
    // call slot is free once the fence of the submission that took it passed.
    ULONG ProgramPoolOffset, ProgramPoolGpu;
    PUCHAR ProgramPoolCpu;
    ULONG ProgramSlotNext;
    struct {
        ULONG Fence;
        BOOLEAN Busy;
    } ProgramSlots[QXGM_PROGRAM_SLOTS];
    ULONG DescriptorTableNext;
    struct {
        ULONG Fence;
        BOOLEAN Busy;
        ULONG Reach; // a video start's reach of this many ranges (0: descriptors)
    } DescriptorTables[QXGM_DESCRIPTOR_TABLES];

    // Running end offsets of the state layout, in dwords: [row][first, second].
    USHORT StateLayout[QXGM_STATE_LAYOUT_MAX_ROWS][2];
    ULONG StateLayoutRows;
    ULONG AlternateStateLayout;  // the family-12 engine: the alternate short layout
    ULONG KeepGart;              // keep-GART option: register 0x8540 keeps bit 26 on PCI Express
    ULONG Started;               // the engine has been initialised
    ULONG ClockRegisterBlock[7]; // the dynamic clock feature's engine values
    BOOLEAN ClockRegisterBlockPresent;
    ULONG InitCount; // engine initialisations since the buffers were allocated
    // The peer windows in this adapter's page table: for each other
    // adapter, the GPU address at which this engine reaches its video memory.
    struct {
        const QxgmAdapter *Peer;
        ULONG Gpu;
    } PeerWindows[QXGM_PEER_WINDOW_SLOTS];
    // The hybrid manager's peer range and its routine record.
    ULONG PeerRangePhysical, PeerRangeSecond, PeerRangeSize;
    ULONG PeerRangeOther[3];
};

// The hybrid manager's routine record (the three words its peer-range call
// leaves in QxgmEngineMemory::PeerRangeOther): its flip routine, its mode
// routine and the context both take. A flip of an adapter the manager has
// taken over goes to the flip routine as six words {source, flags, address
// low, address high, the allocation's copy in the peer range, 0}; a
// source's mode to the mode routine as QxgmHybridSurface.
enum : ULONG { QXGM_HYBRID_FLIP_ROUTINE = 0, QXGM_HYBRID_MODE_ROUTINE = 1, QXGM_HYBRID_CONTEXT = 2 };
typedef NTSTATUS(NTAPI *QxgmHybridFlipFn)(PVOID context, const ULONG *record);
struct QxgmHybridSurface {
    ULONG Source;
    ULONG Pitch; // bytes a row; half of it for an 8-bit tiled surface
    ULONG Height;
    ULONG Format; // the allocation's format code
    LONG X, Y;    // the surface's position on the desktop
};
typedef NTSTATUS(NTAPI *QxgmHybridModeFn)(PVOID context, const QxgmHybridSurface *surface);

// The render and patch group of the adapter context (QxgmAdapter::Render).
struct QxgmRenderState {
    ULONG PendingRangeStart;    // offset of the last range-start patch, for the range mask
    ULONG DmaFlipHistory[2][4]; // per IGA, newest first
    ULONG DmaFlipHistoryMirror[2][4];
    BOOLEAN MultiAdapterMarkerWritten;
};

constexpr ULONG QXGM_RING_SIZE = 0x40000;    // 256 KB on every family
constexpr ULONG QXGM_RING_HEADER_BYTES = 64; // never used for packets
constexpr ULONG QXGM_PORT_OFFSET = 0x10000;  // command port in the register window
constexpr ULONG QXGM_PORT_SLOTS = 512;       // dwords the port FIFO holds

// The register ring's registers.
enum : ULONG {
    QXGM_REG_RING_READ = 0x30048,
    QXGM_REG_RING_WRITE = 0x3004C,
    QXGM_REG_RING_SIZE = 0x30050,
    QXGM_REG_RING_BASE = 0x30054, // GPU address | 3 (enable)
    QXGM_REG_RING_MODE = 0x300E4,
    QXGM_REG_PORT_STATUS = 0x48D1C, // bits 24-31: used port entries / 4
    QXGM_REG_ENGINE_PROGRESS = 0x3009C,
};

// Limits of the bounded waits, on the virtual clock (100 ns units).
constexpr LONGLONG QXGM_RING_WAIT_LIMIT = 15000000; // 1.5 s for the GPU to consume the ring
constexpr ULONG QXGM_RING_POLL_STALL_US = 100;      // between two reads of the read offset
constexpr ULONG QXGM_PORT_STALL_READS = 65536;      // port reads with no progress before a check

// The ring's group of the adapter context. The engine buffers place the
// ring (RingBase, RingGpuAddress, RingSize) at engine start-up.
struct QxgmRingState {
    ULONG CommandRingSwitch; // on from AddDevice
    ULONG RingSize;          // bytes, 0x40000
    PULONG RingBase;         // CPU address of the ring's first byte
    ULONG RingGpuAddress;    // GPU address of the ring's first byte
    PULONG RingWrite;        // where the next packet dword is written
    ULONG RingSizeDwords;    // RingSize / 4
    ULONG RingFreeDwords;    // writable at RingWrite without waiting; never spans the end
    ULONG ReservedDwords;    // of the open reservation at RingWrite; 0: none open
    ULONG PortFreeSlots;     // dwords the port accepts without waiting
    ULONG UnitFlushCounter;  // carried by unit flush blocks; never 0
    BOOLEAN RingHung;        // a ring wait gave up: the GPU stopped consuming
    ULONG
        HeaderTable[QXGM_HEADER_TABLE_ENTRIES]; // packet dwords for the family, rebuilt at every engine start
};

constexpr ULONG QXGM_HISTORY_RING_SIZE = 4096;
constexpr ULONG QXGM_HISTORY_RINGS = 2;
constexpr ULONG QXGM_FENCE_PROGRESS_MARKERS = 6;
constexpr ULONG QXGM_SYNC_TOKEN_SLOTS = 3;

struct QxgmSubmissionState {
    ULONG SubmissionSwitch;    // off from AddDevice
    ULONG EngineReinitPending; // the next submission re-initialises the engine first

    // The fence page the GPU writes completions into (engine start-up sets
    // both addresses: system memory through the aperture, or local memory
    // where QxgmFencePageInLocalMemory says so).
    volatile ULONG *FencePage;
    ULONG FencePageGpu;
    ULONG SubmittedFence;
    ULONG ReportedFence;
    ULONG RequestedPreemptFence;
    ULONG ReportedPreemptFence;
    ULONG PreemptFenceArgument; // the last PreemptionFenceId the graphics kernel asked for
    ULONG LastSubmittedFenceCopy;
    ULONG FenceProgress[QXGM_FENCE_PROGRESS_MARKERS];
    UCHAR LastWasDmaBuffer;
    UCHAR BusyEntryOpen;      // the busy history (history ring 0) has an open busy entry
    ULONG PagingFlushPending; // set by every GART map; the next submission flushes and clears it
    VOID (*SubmissionHookBefore)(QxgmAdapter *adapter);
    VOID (*SubmissionHookAfter)(QxgmAdapter *adapter);

    // Engine-state blocks (port-controlled rings): the cursor over the eight
    // rotating copies of the state-block page (QxgmEngineMemory::StateBlockPage).
    ULONG StateBlockIndex;
    PULONG StateBlockRestoreCpu, StateBlockSaveCpu;
    ULONG StateBlockRestoreGpu, StateBlockSaveGpu;
    BOOLEAN StateBlockUsed;
    BOOLEAN IndirectStateBlocks;
    // The block that writes every address register's empty value, called
    // after the state restore of every submission (0 dwords: none built).
    ULONG AddressClearGpu, AddressClearDwords;
    ULONG SampleCountWord; // register ring: low 3 bits non-zero = multisampled state
    ULONG SyncTokenCounters[QXGM_SYNC_TOKEN_SLOTS][2];
    // The last state owner a submission used.
    PVOID LastStateContext;
    ULONG LastStateKey, LastStateHandle, LastStateAddress;

    // The two history rings; ring 0 is the busy history.
    UCHAR HistoryRing[QXGM_HISTORY_RINGS][QXGM_HISTORY_RING_SIZE];
    ULONG HistoryIndex[QXGM_HISTORY_RINGS];
    LONGLONG HistoryLastEvent[QXGM_HISTORY_RINGS];
};

// The busy history (history ring 0): 256 records, the index advanced
// (modulo 256) before each write.
struct QxgmBusyRecord {
    LONGLONG Time; // system time
    UCHAR Busy;    // 1 busy, 0 idle
    UCHAR Reserved[7];
};
static_assert(sizeof(QxgmBusyRecord) == 16, "busy history record");
constexpr ULONG QXGM_BUSY_RECORDS = 256;

constexpr ULONG QXGM_VIDEO_QUEUE_ENTRIES = 24;
// Allocation flags of the video code.
constexpr ULONG QXGM_ALLOCATION_VIDEO_SHARED = 0x1000000;
constexpr ULONG QXGM_ALLOCATION_DIRECT_VIDEO = 0x4000000;
// The largest mode on IGA1 whose video surfaces may be shown directly.
constexpr ULONG QXGM_DIRECT_VIDEO_MAX_WIDTH = 1920, QXGM_DIRECT_VIDEO_MAX_HEIGHT = 1080;

struct QxgmVideoFrame {
    ULONG SurfaceAddress;
    ULONG Fence;
    ULONG FrameWord;
    ULONG Flag; // 1: a pulldown frame
};

struct QxgmVideoState {
    UCHAR EngineCount[2];       // acquisitions of each IGA's video overlay engine
    ULONG VideoLock;            // held by the video code (checked with AdapterFlags 0x200000)
    ULONG OverlayRecordWord[2]; // per IGA, the overlay code's record word
    ULONG OverlayActive;
    ULONG PulldownFlag;

    KSPIN_LOCK QueueLock; // initialised at AddDevice
    QxgmVideoFrame Queue[QXGM_VIDEO_QUEUE_ENTRIES];
    ULONG Capacity; // set by the video code; 0 queues nothing, above 24 counts as 24
    ULONG ReadIndex, WriteIndex;
    BOOLEAN Armed;
    ULONG ArmedWriteIndex;
    ULONG ArmThreshold;
    ULONG DpcCounters[2];
    ULONG VideoIga; // whose vertical blank queues the frame DPC

    // Flip pacing (video command 21 sets the rate, the threshold and the
    // lock): the content's frame rate (24, 30, 50 or 60), the display's
    // refresh x 100, the vertical syncs and frames shown since they were
    // last reset, the frames queued in the current second.
    ULONG ContentRate;
    ULONG RefreshX100;
    ULONG VsyncCount, ShownFrames, QueuedThisSecond;
    ULONG LastWriteIndex;
    BOOLEAN Repeat;      // a due frame was not ready: show the next at once
    BOOLEAN RateLocked;  // the content rate is not derived from the queue
    ULONG OverlayEngine; // whose address register a shown frame goes to
};
