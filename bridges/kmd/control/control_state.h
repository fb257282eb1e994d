#pragma once
// The adapter's field group of the private control channel. It is embedded
// in QxgmAdapter (one group keeps the core's record readable) and holds what
// the escape dispatcher, the class/code records and the private I/O control
// dispatcher keep per adapter.
#include "ntddk.h"
#include "wire/control_records.h"

// Opaque handles given to user mode in place of MDLs and kernel addresses:
// a request that takes such an object back names it by handle, and only a
// handle from this table is accepted.
constexpr ULONG QXGM_CONTROL_HANDLE_COUNT = 32;

enum QxgmControlHandleKind : ULONG {
    QxgmHandleFree = 0,
    QxgmHandlePages = 1,      // pages allocated for a caller (MDL, optional mapping)
    QxgmHandleUserBuffer = 2, // a buffer mapped into a caller by the core
};

struct QxgmControlHandle {
    ULONG Kind;
    ULONG Serial;     // makes a stale handle of a reused entry fail
    ULONG ProcessId;  // only the process that received it may use it
    PVOID Object;     // the MDL, or the core's own record
    PVOID Address;    // the mapping, when one was made
    ULONG Flags;      // the mapping flags of a page allocation
    UCHAR Record[24]; // the core's 24-byte user-buffer record
};

struct QxgmControlHandleTable {
    QxgmControlHandle Entries[QXGM_CONTROL_HANDLE_COUNT];
    ULONG NextSerial;
};

// Event table of class 1 codes 10 and 11: one entry per registered event,
// signalled by the event DPC at every DMA completion while it is active.
constexpr ULONG QXGM_EVENT_TABLE_SIZE = 32;
struct QxgmDevice;
struct QxgmEventEntry {
    QxgmDevice *Device;
    PKEVENT Object; // referenced while the entry holds it
    HANDLE Handle;  // the caller's handle, as registered
    ULONG Active;
};

// What the class 1 records hand out. The facts they answer with are kept
// where they live: the chip class, the memory layout (video regions) and
// the chip readings in the hardware group, the shared page (the fence
// page) in the submission group, the context slots' base (the engine's
// shadow-state copies) in the engine group. Kept here is only what the
// records themselves give out and take back.
constexpr ULONG QXGM_SHARED_PAGE_SLOTS = 1024;
constexpr ULONG QXGM_SHARED_CELL_SIZE = 16;
constexpr ULONG QXGM_CONTEXT_SLOTS = 16; // slot 0 is never handed out
constexpr ULONG QXGM_CONTEXT_SLOT_SIZE = 0x3000;
constexpr ULONG QXGM_VIDEO_REGIONS = 2;
constexpr ULONG QXGM_VIDEO_REGION_SIZE = 0x200000;
constexpr ULONG QXGM_CONTEXT_ID_BITS = 128;

struct QxgmVideoRegion {
    ULONG Busy;
    PVOID UserAddress; // the mapping made for its holder, null when none
};

// A 12 KB context slot: the state owner it was given to, and the mapping
// made for the owner's process.
struct QxgmStateOwner;
struct QxgmContextSlot {
    QxgmStateOwner *Owner; // null: free
    PVOID UserAddress;
};

struct QxgmRecordState {
    // Shared-page slots: busy while a process holds them, and only that
    // process gives them back; the first chip class's cells, one per slot.
    UCHAR SlotBusy[QXGM_SHARED_PAGE_SLOTS];
    HANDLE SlotOwner[QXGM_SHARED_PAGE_SLOTS];
    UCHAR Cells[QXGM_SHARED_PAGE_SLOTS][QXGM_SHARED_CELL_SIZE];
    QxgmVideoRegion Regions[QXGM_VIDEO_REGIONS];
    QxgmContextSlot ContextSlots[QXGM_CONTEXT_SLOTS];
    // Context ids (the state handles of registered contexts): the bitmap,
    // then a running counter above it once the bitmap is full.
    ULONG IdBitmap[QXGM_CONTEXT_ID_BITS / 32];
    ULONG IdCounter;
    QxgmEventEntry Events[QXGM_EVENT_TABLE_SIZE];
    ULONG EventHighWater; // one above the highest entry used; drops only with the topmost
    ULONG ActivityA;
    ULONG ActivityB;
};

// The video playback session the video commands keep (one per adapter,
// shared by every process: SessionLock guards it) and the words the core's
// present path records about the video window.
constexpr ULONG QXGM_VIDEO_GEOMETRY_WORDS = 8;
constexpr ULONG QXGM_VIDEO_LIST_ENTRIES = 8;
constexpr ULONG QXGM_VIDEO_BLOCK_WORDS = 18;  // the 72-byte block and the list block
constexpr ULONG QXGM_VIDEO_SMALL_BLOCK_WORDS = 12; // the 48-byte block

// One list entry of the list block: a value word and two 64-bit values.
struct QxgmVideoListEntry {
    ULONG Value;
    ULONGLONG First, Second;
};

struct QxgmVideoPlaybackState {
    HANDLE ProcessId;   // the session process, 0 when none
    QxgmDevice *Device; // the device that started the session
    ULONG Active;       // the video-active byte: a session holds the overlay engine
    ULONG Source, Engine;
    ULONG EngineAcquired;
    ULONG StartedByPoll, StartedByRegistration;
    ULONG PollSessionFlag; // nothing sets it: the poll never starts a session
    ULONG TrackingWord;    // the core's, cleared by registration
    ULONG CallerValue;
    ULONG HighFrameRate;
    // Recorded by the core's present path.
    USHORT WindowState; // 7 when a window is recorded
    USHORT SecondState;
    ULONG WindowMode;   // 4 changed, 5 unchanged, 6 stop
    ULONG WindowChanged;
    SHORT Geometry[QXGM_VIDEO_GEOMETRY_WORDS];
    ULONG SurfaceWord;
    ULONG LayoutWord; // the core's value of the layout record's word 12
    // Cadence.
    ULONG FrameCount, FilmFlag, FrameRate, RefreshWord;
    ULONG CadenceTracking[3];
    ULONG QueueDepth, CadenceNext, CadenceLast;
    // Stores of the video paths.
    ULONG StreamSelector;
    ULONG Mailbox[4];
    ULONG Block[QXGM_VIDEO_BLOCK_WORDS];
    ULONG SmallBlock[QXGM_VIDEO_SMALL_BLOCK_WORDS];
    HANDLE Command7Owner;
    ULONG VideoFormat[2];
    // The core's list block {count A, count B, identifiers A, identifiers B}
    // and its two lists.
    ULONG ListBlock[QXGM_VIDEO_BLOCK_WORDS];
    QxgmVideoListEntry ListA[QXGM_VIDEO_LIST_ENTRIES], ListB[QXGM_VIDEO_LIST_ENTRIES];
    // A captured frame: nothing fills it yet.
    PUCHAR FrameBuffer;
    ULONG FrameBufferSize;
};

// The adapter's video settings (video colour enhancement, overlay colour,
// tonal adjustment and the rest), loaded from the registry at start.
struct QxgmVideoSettings {
    ULONG TintoraDisable, TintoraMode, TintoraLevel, TintoraColour;
    ULONG MedianFilter, CinematicMode, TonalAdjustment;
    ULONG OverlayDisplayDevice;
    ULONG OverlayBrightness, OverlayContrast, OverlayHue, OverlaySaturation;
    ULONG NonlinearScaling;
};

// The processes that announced they render on the adapter (class 1 code
// 22), each removed when it ends. Slots are claimed and freed interlocked:
// the escape path and the exit notification update them without a lock,
// and the count moves only with a slot that changed.
constexpr ULONG QXGM_REGISTERED_PROCESS_SLOTS = 16;
struct QxgmProcessRegistry {
    volatile LONG Ids[QXGM_REGISTERED_PROCESS_SLOTS]; // 0: free
    volatile LONG Count;
};

// The display-option family's words: the platform's hot-key scheme and
// the switch it drives, the refresh-rate override, the views' pending
// mode-change and centring words, the netbook-video clocks, the
// display-switch request, and the notification events the utilities
// registered (each referenced once, with the process that registered it).
struct QxgmNotifyEvent {
    PKEVENT Object;
    HANDLE ProcessId;
};
struct QxgmDisplayOptionState {
    ULONG HotkeyMode;       // 2 or 5: the platform's two hot-key schemes; 0 none
    ULONG HotkeyOff;        // hot-key switching turned off
    ULONG HotkeyChanged;    // a hot key changed the devices since the last query
    ULONG SwitchInProgress; // between the begin- and end-switch requests
    ULONG DeferredUpdate;   // hot-key mode 5 kept the TV for a later update
    ULONG TvRequested, HdtvRequested;
    LONGLONG LastDetection;
    ULONG OutputOption;
    ULONG RefreshOverrideStatus, RefreshOverrideValue;
    ULONG ModeChangePending[2];
    ULONG CentringEnabled[2];
    ULONG Centring[2][5];
    ULONG NetbookVideo;
    ULONG SavedClocks[5];
    ULONG AdapterWord;
    ULONG SwitchedOut, SwitchOutPending, SwitchInPending;
    // The events registered for the hot-plug listener slots
    // (Display.HotplugListeners, by listener and plug/unplug), for the clock
    // agent's slot (Power.ClockEvent[0]), and the thermal and display-switch
    // events, which only this table holds.
    QxgmNotifyEvent Listener[2][2];
    QxgmNotifyEvent Clock, Thermal, DisplaySwitch;
};

struct QxgmControlState {
    ULONG UtilityEscapeActive;   // set while a utility packet is being served
    ULONG CurrentUtilityCommand; // zeroed by every escape
    ULONG ClientInterfaceVersion;
    // The driver kind the utilities' file-name queries answer for (2: this
    // driver's own files).
    ULONG DriverKind;
    // Set when a VidPN change waits for the clock agent's next sample;
    // nothing sets it yet.
    ULONG VidPnChangePending;
    // The clock agent's temperature sampling: the time of the last sample
    // and a re-sample asked for before the period is over.
    LONGLONG LastTemperatureSample;
    ULONG ForcedTemperatureSample;
    // Source 0's gamma was loaded at the first gamma support query.
    ULONG GammaInitialised;
    ULONG VideoStartCounter;
    // "QxGDW_MultiG_Enable_In_Utility" as the multi-GPU availability query
    // last read it (1 when missing).
    ULONG MultiGpuInUtility;
    QxgmControlHandleTable Handles;
    QxgmRecordState Records;
    QxgmVideoPlaybackState VideoPlayback;
    QxgmVideoSettings VideoSettings;
    QxgmProcessRegistry Processes;
    QxgmDisplayOptionState DisplayOptions;
    // The scan-out's pointer refresh of a source after a device switch
    // (installed with the adapter context: the scan-out sits above the
    // channel).
    NTSTATUS (*RefreshPointer)(struct QxgmAdapter *adapter, ULONG source);
    // Serialise the video session (every process's commands) and the debug
    // bank's select-and-read sequence.
    KMUTEX SessionLock;
    KMUTEX DumpLock;
};
