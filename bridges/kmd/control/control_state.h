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

// Event table of class 1 codes 10 and 11.
constexpr ULONG QXGM_EVENT_TABLE_SIZE = 32;
struct QxgmEventEntry {
    PVOID Device;
    PKEVENT Object;
    HANDLE Handle;
    ULONG Active;
};

// Shared memory the class 1 records hand out, and the chip readings of
// class 2.
constexpr ULONG QXGM_SHARED_PAGE_SLOTS = 1024;
constexpr ULONG QXGM_CONTEXT_SLOTS = 16; // slot 0 is never used
constexpr ULONG QXGM_CONTEXT_SLOT_SIZE = 0x3000;
constexpr ULONG QXGM_VIDEO_REGION_SIZE = 0x200000;
constexpr ULONG QXGM_CONTEXT_ID_BITS = 128;

struct QxgmRecordState {
    PVOID SharedPage;           // kernel address of the 4 KB shared page
    ULONGLONG SharedPageOffset; // its local-memory offset (0: none)
    UCHAR SlotBusy[QXGM_SHARED_PAGE_SLOTS];
    UCHAR (*Gen1Cells)[16];    // generation-1 cell table, one cell per slot
    ULONGLONG RegionOffset[2]; // the two 2 MB video regions
    ULONG RegionBusy[2];
    ULONG RegionLastUserAddress;
    ULONGLONG ContextSlotBase; // offset of the 12 KB context slots
    UCHAR ContextSlotBusy[QXGM_CONTEXT_SLOTS];
    ULONG IdBitmapBits; // 0: the adapter keeps no id bitmap
    ULONG IdBitmap[QXGM_CONTEXT_ID_BITS / 32];
    ULONG IdCounter;
    ULONG CurrentId[2];
    QxgmEventEntry Events[QXGM_EVENT_TABLE_SIZE];
    ULONG EventHighWater;
    ULONG ActivityA;
    ULONG ActivityB;
    ULONG MemoryClock;
    ULONG EngineClock;
    ULONG MemoryBusWidth; // bits, 64 or 128
    ULONG PcieLinkWidth;  // 1, 4, 8, 16; 0 unknown
    ULONG AdapterInfo255Asked;
    ULONG PrivateInfoWord;
    ULONG ChipGeneration; // 1, 2 or 5, set by bring-up
};

// The video playback words the video commands write and
// QxgmEndVideoPlayback clears.
struct QxgmDevice;
struct QxgmVideoPlaybackState {
    HANDLE ProcessId;
    QxgmDevice *Device;
    ULONG Active;
};

struct QxgmControlState {
    ULONG UtilityEscapeActive;   // set while a utility packet is being served
    ULONG CurrentUtilityCommand; // zeroed by every escape
    ULONG ClientInterfaceVersion;
    ULONG VideoStartCounter;
    QxgmControlHandleTable Handles;
    QxgmRecordState Records;
    QxgmVideoPlaybackState VideoPlayback;
};
