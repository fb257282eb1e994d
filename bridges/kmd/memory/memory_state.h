#pragma once
// The memory area's groups of the adapter context: the allocations'
// (QxgmAdapter::Allocations) and the aperture's (QxgmAdapter::Gart).
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmRegionHeap;

constexpr ULONG QXGM_SWIZZLING_RANGE_COUNT = 16;

// A hybrid copy's geometry, as the peer range's pitch routine reads it.
struct QxgmPeerPitchQuery {
    ULONG Width;
    ULONG Height;
    ULONG BitsPerElement;
};
typedef ULONG (*QxgmPeerPitchFn)(PVOID context, const QxgmPeerPitchQuery *query);

// The allocation group of the adapter context (QxgmAdapter::Allocations).
struct QxgmAllocationState {
    D3DDDI_RATIONAL SharedPrimaryRefresh; // of the last shared primary described
    // The peer range's pitch routine (set with the peer range in hybrid-peer
    // mode): the pitch in elements the hybrid manager wants for a copy.
    QxgmPeerPitchFn PeerPitchRoutine;
    PVOID PeerPitchContext;
    QxgmRegionHeap *RegionHeap; // hybrid-peer mode: over the peer range
    UCHAR SwizzlingRangeInUse[QXGM_SWIZZLING_RANGE_COUNT];
};

// ---------------------------------------------------------------------------
// Adapter state of the aperture (QxgmAdapter::Gart).

// A mapping made for a caller of the private aperture request: the caller
// only holds its handle, and only the same process can undo it.
struct QxgmApertureMapping {
    ULONG Serial; // 0: slot free
    ULONG ProcessId;
    ULONG FirstEntry;
    ULONG Count;
    PMDL Pages;
};
constexpr ULONG QXGM_APERTURE_MAPPING_SLOTS = 16;
// Aperture pages the driver keeps for the private requests, below its
// other pages at the top: never part of the segment the graphics kernel
// fills, so a private mapping cannot land on one of its allocations.
constexpr ULONG QXGM_APERTURE_PRIVATE_PAGES = 256;

struct QxgmGartState {
    ULONG gartEntries; // table entries, hence aperture pages
    PULONG gartTable;  // CPU mapping of the table
    ULONG TableMappedLength;
    PULONG gartUsed;    // 1 where an entry is mapped
    PULONG gartSaved;   // the table kept across power-down
    PULONG gartShadow;  // variants A and B: a copy beside the table
    ULONG ArrayEntries; // entries the three arrays hold
    ULONG gartFree;
    ULONG gartMapped;
    ULONG Bookkeeping[4];
    volatile LONG gartLock; // the table busy word, shared with the clock agent
    ULONG gartControl;      // variant C: bits OR-ed into the control register
    BOOLEAN gartReady;
    // Where the table lies: its physical address, and its offset in local
    // video memory when it lives there (the memory layout places it).
    PHYSICAL_ADDRESS TablePhysical;
    ULONG TableLocalOffset;
    BOOLEAN TableInLocalMemory;
    // The dummy page (the engine buffers allocate it): fills unmapped
    // variant-B entries.
    PHYSICAL_ADDRESS DummyPage;
    // Legacy 640 KB window (families 9, 11, 14).
    ULONG LegacyWindowOffset;
    ULONG LegacyWindowSize;
    PMDL LegacyWindowMdl;
    // AGP bus service, once queried.
    BOOLEAN AgpInterfaceHeld;
    DXGK_AGP_BUS_INTERFACE Agp;
    // Private aperture requests.
    QxgmApertureMapping Mappings[QXGM_APERTURE_MAPPING_SLOTS];
    ULONG NextMappingSerial;
    ULONG PrivateFirst, PrivatePages; // their window of entries (0 pages: none)
};

// ---------------------------------------------------------------------------
// Set-up, release, power.

// Once per hardware initialisation, after the memory layout: sizes the
// aperture ("MaxAGPPages"), maps the table and fills it with the unmapped
