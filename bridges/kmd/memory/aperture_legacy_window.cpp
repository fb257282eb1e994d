// The legacy 640 KB window that family-11 chips of early revisions keep at
// the top of the aperture.
#include "memory/gart_internal.h"
#include "hardware/adapter_hardware.h"
#include "services/services.h"

namespace
{
constexpr ULONG kWindowBytes = 0xA0000;
constexpr ULONG kWindowPages = kWindowBytes / QXGM_GART_PAGE_SIZE;
} // namespace

BOOLEAN QxgmReserveLegacyWindow(QxgmAdapter *adapter)
{
    if (!adapter)
        return FALSE;
    QxgmGartState &gart = adapter->Gart;
    if (!adapter->Hw.AperturePresent || !gart.gartReady || !QxgmHasLegacyApertureWindow(adapter->Hw) ||
        gart.LegacyWindowMdl || gart.gartEntries < kWindowPages)
        return FALSE;
    PHYSICAL_ADDRESS low, high, skip;
    low.QuadPart = 0;
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 0;
    PMDL mdl = QxgmAllocatePagesForMdl(low, high, skip, kWindowBytes);
    if (!mdl)
        return FALSE;
    if (MmGetMdlByteCount(mdl) < kWindowBytes) {
        QxgmFreePagesForMdl(mdl);
        return FALSE;
    }
    const ULONG first = gart.gartEntries - kWindowPages;
    QxgmMapGartPages(adapter, mdl, kWindowPages, first, FALSE);
    gart.LegacyWindowMdl = mdl;
    gart.LegacyWindowOffset = first * QXGM_GART_PAGE_SIZE;
    gart.LegacyWindowSize = kWindowBytes;
    adapter->Hw.ApertureWindowBase = gart.LegacyWindowOffset;
    adapter->Hw.ApertureWindowSize = kWindowBytes;
    QxgmProgramMemoryWindows(&adapter->Hw);
    adapter->Hw.Layout.ApertureReservedPages += kWindowPages;
    return TRUE;
}
