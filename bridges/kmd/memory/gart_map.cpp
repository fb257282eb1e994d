// Map and unmap of GART entries in the three table formats. Ranges are cut
// at the table's end and at the MDL's last page, so a caller's slip cannot
// write past the table or read past the page list. The counters follow the
// entries' mapped flags, so unmapping twice leaves them right.
#include "memory/gart_internal.h"
#include "services/services.h"

namespace
{

using qxgm_gart::WriteEntry;

// Entries [first, first + count) cut at the table; false when none remain.
bool Clip(const QxgmGartState &gart, ULONG first, ULONG *count)
{
    if (!gart.gartReady || !gart.gartTable || first >= gart.gartEntries)
        return false;
    if (*count > gart.gartEntries - first)
        *count = gart.gartEntries - first;
    return *count != 0;
}

// The MDL's page frames from page 'offset'; count cut at its last page.
PPFN_NUMBER Frames(PMDL mdl, ULONG offset, ULONG *count)
{
    if (!mdl)
        return nullptr;
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl));
    if (offset >= pages)
        return nullptr;
    if (*count > pages - offset)
        *count = pages - offset;
    return MmGetMdlPfnArray(mdl) + offset;
}

VOID MarkMapped(QxgmGartState &gart, ULONG index)
{
    if (!gart.gartUsed[index]) {
        gart.gartMapped++;
        gart.gartFree--;
    }
    gart.gartUsed[index] = 1;
}

VOID MarkUnmapped(QxgmGartState &gart, ULONG index)
{
    if (gart.gartUsed[index]) {
        gart.gartMapped--;
        gart.gartFree++;
    }
    gart.gartUsed[index] = 0;
}

// Runs f on every started adapter of the adapter's link chain (the adapter
// itself when it is alone or not in the started chain).
template <typename F> VOID ForEachLinked(QxgmAdapter *adapter, F f)
{
    bool self = false;
    if (adapter->LinksInChain > 1) {
        for (QxgmAdapter *member = QxgmFirstStartedAdapter; member; member = member->ChainNext) {
            if (!QxgmInOneChain(member, adapter))
                continue;
            self = self || member == adapter;
            f(member);
        }
    }
    if (!self)
        f(adapter);
}

// Variant-B map on one adapter under its table lock.
VOID MapB(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, ULONG offset, BOOLEAN coherent,
          bool shadow)
{
    QxgmGartState &gart = adapter->Gart;
    PPFN_NUMBER frames = Frames(mdl, offset, &count);
    if (!frames || !Clip(gart, first, &count))
        return;
    QxgmLockGartTable(adapter, &gart.gartLock);
    for (ULONG i = 0; i < count; i++) {
        const ULONG entry = QxgmGartEntry(adapter->Hw, (ULONG)frames[i], coherent);
        if (shadow) {
            static_cast<volatile ULONG *>(gart.gartTable)[first + i] = entry;
            if (gart.gartShadow)
                gart.gartShadow[first + i] = entry;
        } else {
            WriteEntry(adapter, first + i, entry);
        }
        MarkMapped(gart, first + i);
    }
    QxgmUnlockGartTable(&gart.gartLock);
    // Variant C learns of new entries through its control register.
    if (QxgmGartEntryFormat(adapter->Hw) == QXGM_GART_VARIANT_C)
        qxgm_gart::WriteControlC(adapter);
    adapter->Submission.PagingFlushPending = 1;
}

// Entries [first, first + count) of one adapter to 'entry', unmapped, under
// its table lock.
VOID WriteUnmapped(QxgmAdapter *adapter, ULONG count, ULONG first, ULONG entry, bool shadow)
{
    QxgmGartState &gart = adapter->Gart;
    if (!Clip(gart, first, &count))
        return;
    QxgmLockGartTable(adapter, &gart.gartLock);
    for (ULONG i = 0; i < count; i++) {
        static_cast<volatile ULONG *>(gart.gartTable)[first + i] = entry;
        if (shadow && gart.gartShadow)
            gart.gartShadow[first + i] = entry;
        MarkUnmapped(gart, first + i);
    }
    QxgmUnlockGartTable(&gart.gartLock);
}

VOID UnmapB(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy, bool shadow)
{
    const ULONG entry = QxgmGartDummyEntryB(dummy ? dummy : (ULONGLONG)adapter->Gart.DummyPage.QuadPart);
    WriteUnmapped(adapter, count, first, entry, shadow);
}

} // namespace

BOOLEAN QxgmMapGartPagesA(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent)
{
    if (!adapter)
        return TRUE;
    ForEachLinked(adapter, [&](QxgmAdapter *member) {
        QxgmGartState &gart = member->Gart;
        ULONG n = count;
        PPFN_NUMBER frames = Frames(mdl, 0, &n);
        if (!frames || !Clip(gart, first, &n))
            return;
        for (ULONG i = 0; i < n; i++) {
            const ULONG entry = QxgmGartEntryA((ULONG)frames[i], coherent);
            WriteEntry(member, first + i, entry);
            if (gart.gartShadow)
                gart.gartShadow[first + i] = entry;
            MarkMapped(gart, first + i);
        }
        member->Submission.PagingFlushPending = 1;
    });
    return TRUE;
}

BOOLEAN QxgmMapGartPagesB(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, ULONG mdlPageOffset,
                          BOOLEAN coherent)
{
    if (!adapter)
        return TRUE;
    ForEachLinked(adapter, [&](QxgmAdapter *member) {
        MapB(member, mdl, count, first, mdlPageOffset, coherent, true);
    });
    return TRUE;
}

BOOLEAN QxgmMapGartPagesC(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent)
{
    if (!adapter)
        return TRUE;
    QxgmGartState &gart = adapter->Gart;
    PPFN_NUMBER frames = Frames(mdl, 0, &count);
    if (!frames || !Clip(gart, first, &count))
        return TRUE;
    for (ULONG i = 0; i < count; i++) {
        static_cast<volatile ULONG *>(gart.gartTable)[first + i] = QxgmGartEntryC((ULONG)frames[i], coherent);
        MarkMapped(gart, first + i);
    }
    qxgm_gart::WriteControlC(adapter);
    adapter->Submission.PagingFlushPending = 1;
    return TRUE;
}

VOID QxgmUnmapGartPagesA(QxgmAdapter *adapter, ULONG count, ULONG first)
{
    if (!adapter)
        return;
    // Symmetric with the map: every linked adapter got the entries.
    ForEachLinked(adapter, [&](QxgmAdapter *member) {
        QxgmGartState &gart = member->Gart;
        ULONG n = count;
        if (!Clip(gart, first, &n))
            return;
        for (ULONG i = 0; i < n; i++) {
            static_cast<volatile ULONG *>(gart.gartTable)[first + i] = 0;
            if (gart.gartShadow)
                gart.gartShadow[first + i] = 0;
            MarkUnmapped(gart, first + i);
        }
    });
}

VOID QxgmUnmapGartPagesB(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy)
{
    if (!adapter)
        return;
    ForEachLinked(adapter, [&](QxgmAdapter *member) { UnmapB(member, count, first, dummy, true); });
}

VOID QxgmUnmapGartPagesC(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy)
{
    if (!adapter)
        return;
    QxgmGartState &gart = adapter->Gart;
    if (!Clip(gart, first, &count))
        return;
    const ULONG entry = dummy ? (ULONG)(dummy >> 12) : QXGM_GART_C_INVALID;
    for (ULONG i = 0; i < count; i++) {
        static_cast<volatile ULONG *>(gart.gartTable)[first + i] = entry;
        MarkUnmapped(gart, first + i);
    }
    if (dummy)
        qxgm_gart::WriteControlC(adapter);
}

BOOLEAN QxgmMapGartPagesOnAdapter(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first,
                                  ULONG mdlPageOffset, BOOLEAN coherent)
{
    if (adapter)
        MapB(adapter, mdl, count, first, mdlPageOffset, coherent, false);
    return TRUE;
}

VOID QxgmUnmapGartPagesOnAdapter(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy)
{
    if (adapter)
        UnmapB(adapter, count, first, dummy, false);
}

ULONG QxgmGartEntry(const QxgmHardware &hw, ULONG pfn, BOOLEAN coherent)
{
    switch (QxgmGartEntryFormat(hw)) {
    case QXGM_GART_VARIANT_A:
        return QxgmGartEntryA(pfn, coherent);
    case QXGM_GART_VARIANT_B:
        return QxgmGartEntryB(pfn, coherent);
    default:
        return QxgmGartEntryC(pfn, coherent);
    }
}

ULONG QxgmGartNoPageEntry(const QxgmAdapter *adapter)
{
    const ULONGLONG dummy = (ULONGLONG)adapter->Gart.DummyPage.QuadPart;
    switch (QxgmGartEntryFormat(adapter->Hw)) {
    case QXGM_GART_VARIANT_A:
        return 0;
    case QXGM_GART_VARIANT_B:
        return QxgmGartDummyEntryB(dummy);
    default:
        return dummy ? (ULONG)(dummy >> 12) : QXGM_GART_C_INVALID;
    }
}

BOOLEAN QxgmMapReservedGartPages(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent)
{
    if (!adapter)
        return FALSE;
    QxgmGartState &gart = adapter->Gart;
    const ULONG wanted = count;
    PPFN_NUMBER frames = Frames(mdl, 0, &count);
    if (!frames || count != wanted || !Clip(gart, first, &count) || count != wanted)
        return FALSE;
    QxgmLockGartTable(adapter, &gart.gartLock);
    for (ULONG i = 0; i < count; i++) {
        const ULONG entry = QxgmGartEntry(adapter->Hw, (ULONG)frames[i], coherent);
        WriteEntry(adapter, first + i, entry);
        if (gart.gartShadow)
            gart.gartShadow[first + i] = entry;
        MarkMapped(gart, first + i);
    }
    QxgmUnlockGartTable(&gart.gartLock);
    if (QxgmGartEntryFormat(adapter->Hw) == QXGM_GART_VARIANT_C)
        qxgm_gart::WriteControlC(adapter);
    adapter->Submission.PagingFlushPending = 1;
    return TRUE;
}

VOID QxgmUnmapReservedGartPages(QxgmAdapter *adapter, ULONG count, ULONG first)
{
    if (!adapter)
        return;
    WriteUnmapped(adapter, count, first, QxgmGartNoPageEntry(adapter), true);
    if (QxgmGartEntryFormat(adapter->Hw) == QXGM_GART_VARIANT_C && adapter->Gart.DummyPage.QuadPart)
        qxgm_gart::WriteControlC(adapter);
}

VOID QxgmSetGartDummyPage(QxgmAdapter *adapter, PHYSICAL_ADDRESS dummy)
{
    QxgmGartState &gart = adapter->Gart;
    gart.DummyPage = dummy;
    // Only variant B points its unmapped entries at the dummy page; the
    // entries set up before it existed take it now.
    if (QxgmGartEntryFormat(adapter->Hw) != QXGM_GART_VARIANT_B || !gart.gartReady || !gart.gartTable)
        return;
    const ULONG entry = QxgmGartNoPageEntry(adapter);
    QxgmLockGartTable(adapter, &gart.gartLock);
    for (ULONG i = 0; i < gart.gartEntries; i++) {
        if (gart.gartUsed[i])
            continue;
        static_cast<volatile ULONG *>(gart.gartTable)[i] = entry;
        gart.gartSaved[i] = entry;
        if (gart.gartShadow)
            gart.gartShadow[i] = entry;
    }
    QxgmUnlockGartTable(&gart.gartLock);
}

BOOLEAN QxgmMapGartPages(QxgmAdapter *adapter, PMDL mdl, ULONG count, ULONG first, BOOLEAN coherent)
{
    if (!adapter)
        return TRUE;
    switch (QxgmGartEntryFormat(adapter->Hw)) {
    case QXGM_GART_VARIANT_A:
        return QxgmMapGartPagesA(adapter, mdl, count, first, coherent);
    case QXGM_GART_VARIANT_B:
        return QxgmMapGartPagesB(adapter, mdl, count, first, 0, coherent);
    default:
        return QxgmMapGartPagesC(adapter, mdl, count, first, coherent);
    }
}

VOID QxgmUnmapGartPages(QxgmAdapter *adapter, ULONG count, ULONG first, ULONGLONG dummy)
{
    if (!adapter)
        return;
    switch (QxgmGartEntryFormat(adapter->Hw)) {
    case QXGM_GART_VARIANT_A:
        QxgmUnmapGartPagesA(adapter, count, first);
        break;
    case QXGM_GART_VARIANT_B:
        QxgmUnmapGartPagesB(adapter, count, first, dummy);
        break;
    default:
        QxgmUnmapGartPagesC(adapter, count, first, dummy);
        break;
    }
}
