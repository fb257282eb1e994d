#pragma once
// The aperture: the range of the GPU address space right after local video
// memory, translated page by page through the GART table, a table of 32-bit
// entries the driver keeps (in local video memory here). Three table formats
// exist (QxgmGartEntryFormat of the chip table answers which); the
// dispatching routines pick the adapter's.
//
// The aperture size in MB and the pages kept at its top for the driver live
// in the memory layout (Hw.Layout.ApertureMb, Hw.Layout.ApertureReservedPages),
// where the adapter information reads them.
#include <ntddk.h>
#include <dispmprt.h>

#include "hardware/chip_caps.h"
#include "memory/memory_state.h"

struct QxgmAdapter;

constexpr ULONG QXGM_GART_PAGE_SIZE = 4096;
// The GART control register of the register window.
constexpr ULONG QXGM_GART_CONTROL_REGISTER = 0x8540;
// Variant C: an entry that translates nothing.
constexpr ULONG QXGM_GART_C_INVALID = 0x80000000;

// Entry formats (pfn = physical page frame number).
inline ULONG QxgmGartEntryA(ULONG pfn, BOOLEAN coherent)
{
    return (pfn & 0xFFFFF) << 4 | (coherent ? 1u : 9u);
}
inline ULONG QxgmGartEntryB(ULONG pfn, BOOLEAN coherent)
{
    return (pfn & 0xFFFFF) << 4 | (coherent ? 4u : 12u);
}
inline ULONG QxgmGartEntryC(ULONG pfn, BOOLEAN coherent)
{
    return (pfn & 0x3FFFFFFF) | (coherent ? 0x40000000u : 0u);
}
// Variant B's unmapped entry: the dummy page.
inline ULONG QxgmGartDummyEntryB(ULONGLONG dummyPhysical)
{
    return (ULONG)(dummyPhysical / QXGM_GART_PAGE_SIZE) << 4 | 4u;
}

// ---------------------------------------------------------------------------
// The graphics kernel's AGP bus service (adapters on an AGP bus).

// Caching of reserve-physical.
constexpr ULONG QXGM_AGP_WRITE_COMBINED = 2;
constexpr USHORT QXGM_AGP_INTERFACE_V1_SIZE = 56;
constexpr USHORT QXGM_AGP_INTERFACE_V2_SIZE = 64;

// One trial or real commitment of AGP pages.
struct QxgmAgpRequest {
    ULONG Pages;
    PVOID PhysicalReserveContext;
    PHYSICAL_ADDRESS PhysicalAddress;
    PVOID VirtualReserveContext;
    PVOID VirtualAddress;
};

// value. TRUE on success.
BOOLEAN QxgmInitGart(QxgmAdapter *adapter);
// The aperture size in MB when "MaxAGPPages" gives none: half the system
// memory above 512 MB, within 64..3072 MB (512 MB on family 11).
ULONG QxgmDefaultApertureSizeMb(QxgmAdapter *adapter);
BOOLEAN QxgmInitGartA(QxgmAdapter *adapter);
BOOLEAN QxgmInitGartB(QxgmAdapter *adapter);
BOOLEAN QxgmInitGartC(QxgmAdapter *adapter);
// Adapter stop: undoes the private mappings and the legacy window, unmaps
// the table and frees the arrays.
VOID QxgmReleaseGart(QxgmAdapter *adapter);
// Around power-down and power-up.
VOID QxgmSaveGart(QxgmAdapter *adapter);
VOID QxgmRestoreGart(QxgmAdapter *adapter);
// Variant C: the legacy window's pages at the top of the aperture.
BOOLEAN QxgmReserveLegacyWindow(QxgmAdapter *adapter);
// The private requests' window, below what the driver already keeps at the
// top: reserved once at start, after the engine's pages and before the
// segments are reported; the GART's release gives it back.
BOOLEAN QxgmReservePrivateWindow(QxgmAdapter *adapter);
// The registry callback of "MaxAGPPages": only a 4-byte value is copied
// (0), anything else is refused (87).
ULONG QxgmCheckRegistryDword(PVOID driverContext, PVOID destination, ULONG destinationSize, PCWSTR valueName,
                             const VOID *data, ULONG length);

// ---------------------------------------------------------------------------
// Map and unmap. Entries first .. first + count - 1 take the MDL's page
// frames in order. Callers own the ranges they pass; ranges beyond the
// table are cut at its end. Every map sets PagingFlushPending.

BOOLEAN QxgmMapGartPages(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent);
// dummy: physical address of the page unmapped entries point at, or 0.
VOID QxgmUnmapGartPages(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy);

BOOLEAN QxgmMapGartPagesA(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent);
// mdlPageOffset: the first page of the MDL to map.
BOOLEAN QxgmMapGartPagesB(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, ULONG mdlPageOffset,
                          BOOLEAN coherent);
BOOLEAN QxgmMapGartPagesC(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent);
VOID QxgmUnmapGartPagesA(QxgmAdapter *adapter, ULONG count, ULONG first);
VOID QxgmUnmapGartPagesB(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy);
VOID QxgmUnmapGartPagesC(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy);

// Variant-B formats on this one adapter only (linked adapters' paging).
BOOLEAN QxgmMapGartPagesOnAdapter(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first,
                                  ULONG mdlPageOffset, BOOLEAN coherent);
VOID QxgmUnmapGartPagesOnAdapter(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy);
// The driver's own pages (ring, fences, dummy page) at the aperture's top,
// on this adapter in its family's entry format, from the MDL's first page.
// FALSE (nothing written) unless every page has its entry in the table.
// Unmapping writes the family's entry for no page.
BOOLEAN QxgmMapReservedGartPages(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent);
VOID QxgmUnmapReservedGartPages(QxgmAdapter *adapter, ULONG count, ULONG first);
// The entry of page frame 'pfn' in the adapter's family format, and the
// family's entry for no page: variant A 0, variant B the dummy page,
// variant C the dummy page's frame (0x80000000 while there is none).
ULONG QxgmGartEntry(const QxgmHardware &hw, ULONG pfn, BOOLEAN coherent);
ULONG QxgmGartNoPageEntry(const QxgmAdapter *adapter);
// The dummy page has arrived (the engine buffers allocate it after the
// table's set-up): variant B's unmapped entries are pointed at it.
VOID QxgmSetGartDummyPage(QxgmAdapter *adapter, PHYSICAL_ADDRESS dummy);

// ---------------------------------------------------------------------------
// AGP.

BOOLEAN QxgmQueryAgpInterface(QxgmAdapter *adapter);
BOOLEAN QxgmAgpCommitPages(QxgmAdapter *adapter, QxgmAgpRequest *request);
VOID QxgmAgpReleasePages(QxgmAdapter *adapter, QxgmAgpRequest *request);
// Sizes the aperture of an AGP adapter by trial reservations.
VOID QxgmProbeAgpAperture(QxgmAdapter *adapter);

// ---------------------------------------------------------------------------
// The private aperture requests (control channel). The pages are the
// caller's, already checked by the control layer. Map: the driver picks
// free entries; the 32-byte record gets {GPU address low, high, -, -, page
// count, handle, first entry, 0}. Unmap: only a live handle of the calling
// process, with the count and first entry its record says, is undone.
BOOLEAN QxgmApertureMapPages(QxgmAdapter *adapter, PMDL pages, ULONG count, PULONG record, ULONG offset);
VOID QxgmApertureUnmapPages(QxgmAdapter *adapter, ULONG handle, ULONG count, ULONG first, ULONG dummy);
// Undoes every private mapping of these pages (they are about to be freed).
VOID QxgmApertureForgetPages(QxgmAdapter *adapter, PMDL pages);
// Undoes every private mapping made for the process.
VOID QxgmApertureForgetProcess(QxgmAdapter *adapter, HANDLE process);
// What the memory and command areas hold for a process that has ended: its
// user mappings of the map request and its private aperture mappings.
// Called by the process-notify routine, in the ending process's context.
VOID QxgmReleaseProcessMappings(QxgmAdapter *adapter, HANDLE process);
