// The private aperture requests: a caller's pages (allocated for it by the
// control channel) mapped into free entries the driver picks in a window of
// its own pages, and unmapped again through the handle the caller got. The
// caller never names entries itself, so it cannot reach the driver's other
// pages, another caller's mapping or the graphics kernel's allocations.
#include <cstring>

#include "memory/gart_internal.h"
#include "services/services.h"

namespace
{

constexpr ULONG kHandleMark = 0x47000000;

ULONG CurrentProcess()
{
    return (ULONG) reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId());
}

// The highest run of 'count' unmapped entries of the driver's private
// window (never the segment the graphics kernel fills).
bool FindFreeRun(const QxgmAdapter *adapter, ULONG count, ULONG *first)
{
    const QxgmGartState &gart = adapter->Gart;
    const ULONG start = gart.PrivateFirst, end = gart.PrivateFirst + gart.PrivatePages;
    if (!gart.PrivatePages || end > gart.gartEntries || end > gart.ArrayEntries)
        return false;
    ULONG run = 0;
    for (ULONG i = end; i-- > start;) {
        run = gart.gartUsed[i] ? 0 : run + 1;
        if (run == count) {
            *first = i;
            return true;
        }
    }
    return false;
}

VOID SetWord(PULONG record, ULONG index, ULONG value)
{
    std::memcpy(reinterpret_cast<PUCHAR>(record) + 4 * index, &value, sizeof(value));
}

} // namespace

BOOLEAN QxgmApertureMapPages(QxgmAdapter *adapter, PMDL pages, ULONG count, PULONG record, ULONG offset)
{
    if (!adapter || !pages || !record || count == 0)
        return FALSE;
    QxgmGartState &gart = adapter->Gart;
    if (!gart.gartReady || !gart.gartUsed)
        return FALSE;
    const ULONG mdlPages =
        ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(pages), MmGetMdlByteCount(pages));
    const ULONG firstPage = offset / QXGM_GART_PAGE_SIZE;
    if (firstPage >= mdlPages || count > mdlPages - firstPage)
        return FALSE;
    QxgmApertureMapping *slot = nullptr;
    ULONG index = 0;
    for (; index < QXGM_APERTURE_MAPPING_SLOTS; index++)
        if (!gart.Mappings[index].Serial) {
            slot = &gart.Mappings[index];
            break;
        }
    ULONG first = 0;
    if (!slot || !FindFreeRun(adapter, count, &first))
        return FALSE;

    if (QxgmGartEntryFormat(adapter->Hw) == QXGM_GART_VARIANT_B)
        QxgmMapGartPagesB(adapter, pages, count, first, firstPage, FALSE);
    else if (firstPage == 0)
        QxgmMapGartPages(adapter, pages, count, first, FALSE);
    else
        return FALSE; // variants A and C map from the MDL's first page only

    gart.NextMappingSerial = (gart.NextMappingSerial + 1) & 0xFFFF;
    if (!gart.NextMappingSerial)
        gart.NextMappingSerial = 1;
    slot->Serial = gart.NextMappingSerial;
    slot->ProcessId = CurrentProcess();
    slot->FirstEntry = first;
    slot->Count = count;
    slot->Pages = pages;
    const ULONG handle = kHandleMark | slot->Serial << 8 | index;
    const ULONG gpu =
        adapter->Hw.VideoMemorySize + first * QXGM_GART_PAGE_SIZE + offset % QXGM_GART_PAGE_SIZE;
    SetWord(record, 0, gpu);
    SetWord(record, 1, 0);
    SetWord(record, 4, count);
    SetWord(record, 5, handle);
    SetWord(record, 6, first);
    SetWord(record, 7, 0);
    return TRUE;
}

VOID QxgmApertureUnmapPages(QxgmAdapter *adapter, ULONG handle, ULONG count, ULONG first, ULONG)
{
    // A caller-given dummy page would be a raw physical address for the GPU
    // to read: unmapped entries always point at the adapter's own.
    if (!adapter || (handle & 0xFF000000) != kHandleMark)
        return;
    const ULONG index = handle & 0xFF;
    if (index >= QXGM_APERTURE_MAPPING_SLOTS)
        return;
    QxgmApertureMapping &slot = adapter->Gart.Mappings[index];
    if (!slot.Serial || slot.Serial != ((handle >> 8) & 0xFFFF) || slot.ProcessId != CurrentProcess() ||
        slot.Count != count || slot.FirstEntry != first)
        return;
    if (adapter->Gart.gartReady)
        QxgmUnmapGartPages(adapter, slot.Count, slot.FirstEntry, 0);
    std::memset(&slot, 0, sizeof(slot));
}

namespace
{

// Undoes the private mappings the predicate picks.
template <typename Picks> VOID ForgetMappings(QxgmAdapter *adapter, Picks picks)
{
    for (QxgmApertureMapping &slot : adapter->Gart.Mappings) {
        if (!slot.Serial || !picks(slot))
            continue;
        if (adapter->Gart.gartReady)
            QxgmUnmapGartPages(adapter, slot.Count, slot.FirstEntry, 0);
        std::memset(&slot, 0, sizeof(slot));
    }
}

} // namespace

VOID QxgmApertureForgetPages(QxgmAdapter *adapter, PMDL pages)
{
    if (!adapter || !pages)
        return;
    ForgetMappings(adapter, [pages](const QxgmApertureMapping &slot) { return slot.Pages == pages; });
}

VOID QxgmApertureForgetProcess(QxgmAdapter *adapter, HANDLE process)
{
    if (!adapter)
        return;
    const ULONG id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(process));
    ForgetMappings(adapter, [id](const QxgmApertureMapping &slot) { return slot.ProcessId == id; });
}

VOID QxgmReleaseProcessMappings(QxgmAdapter *adapter, HANDLE process)
{
    QxgmReleaseUserBuffersOf(adapter, process);
    QxgmApertureForgetProcess(adapter, process);
}
