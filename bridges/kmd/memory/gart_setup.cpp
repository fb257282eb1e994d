// GART set-up at hardware initialisation and its release at stop: the
// aperture's size, the table mapping and its initial entries.
#include <cstring>

#include "hardware/hw_steps.h"
#include "memory/gart_internal.h"
#include "services/services.h"

namespace
{

// Brings the GART up for one of three entry formats and takes it down again. QxgmInitGart picks
// the format, and InitGart then drops the earlier state, sizes the aperture from the table,
// allocates the side arrays, maps the table and fills it with unmapped entries. All state lives in
// adapter->Gart, and gartReady turns TRUE only as the last step of a set-up.
// QxgmReservePrivateWindow depends on that flag and takes its pages from the top of the aperture.
// QxgmReleaseGart undoes the windows while the table is still mapped, then drops the table and
// arrays.
constexpr ULONG kKb = 1024;
constexpr ULONG kPeerTail = 256 * kKb; // what variant B maps beyond the peer-window entries
constexpr ULONG kTableOf512Kb = 0x80000;
constexpr ULONG kControlBits = 8;
constexpr ULONG kControlBits512Kb = 0x208;
constexpr ULONG kRewriteLimit = 16;

// The value that means "unmapped" depends on the format: zero for A, an entry pointing at the
// dummy page for B, a fixed invalid marker for C. For B the DummyPage address must therefore be
// set before InitGart runs.
ULONG InitialEntry(QxgmAdapter *adapter, ULONG variant)
{
    switch (variant) {
    case QXGM_GART_VARIANT_A:
        return 0;
    case QXGM_GART_VARIANT_B:
        return QxgmGartDummyEntryB((ULONGLONG)adapter->Gart.DummyPage.QuadPart);
    default:
        return QXGM_GART_C_INVALID;
    }
}

VOID FreeArrays(QxgmGartState &gart)
{
    QxgmFreePool(gart.gartUsed);
    QxgmFreePool(gart.gartSaved);
    QxgmFreePool(gart.gartShadow);
    gart.gartUsed = gart.gartSaved = gart.gartShadow = nullptr;
    gart.ArrayEntries = 0;
}

PULONG AllocateArray(ULONG entries)
{
    // Zero entries still allocate one element, so a null result can only mean that the allocation
    // failed.
    const SIZE_T bytes = (SIZE_T)(entries ? entries : 1) * sizeof(ULONG);
    return static_cast<PULONG>(QxgmAllocatePool(0, bytes, QXGM_POOL_TAG));
}

VOID UnmapTable(QxgmAdapter *adapter)
{
    QxgmGartState &gart = adapter->Gart;
    if (gart.gartTable)
        QxgmUnmapMemory(adapter, gart.gartTable);
    gart.gartTable = nullptr;
    gart.TableMappedLength = 0;
}

// On failure gartReady stays FALSE, which makes the save and restore paths skip the table.
BOOLEAN InitGart(QxgmAdapter *adapter, ULONG variant)
{
    QxgmGartState &gart = adapter->Gart;
    QxgmMemoryLayout &layout = adapter->Hw.Layout;
    // A second set-up (hardware re-initialisation) starts from scratch.
    UnmapTable(adapter);
    FreeArrays(gart);
    gart.gartReady = FALSE;
    gart.gartFree = gart.gartMapped = 0;
    std::memset(gart.Mappings, 0, sizeof(gart.Mappings));

    const ULONG tableSize = layout.GartTableSize;
    gart.TableLocalOffset = layout.GartTableOffset;
    gart.TableInLocalMemory = TRUE;
    gart.TablePhysical.QuadPart = (LONGLONG)(adapter->Hw.FrameBufferPhysical + layout.GartTableOffset);

    qxgm_gart::EnableGart(adapter);
    // Only format C keeps control bits here; WriteControlC later ORs them with the table's place.
    // A table of 0x80000 bytes gets 0x208, any other size gets 8.
    if (variant == QXGM_GART_VARIANT_C)
        gart.gartControl = tableSize == kTableOf512Kb ? kControlBits512Kb : kControlBits;

    // The table's capacity bounds the aperture: entries past it would be
    // written beyond the mapped table.
    const ULONG capacity = tableSize / sizeof(ULONG);
    // Without the registry value the whole table is used. A 0x80000-byte table holds 131072
    // four-byte entries, so a MaxAGPPages of 200000 is cut to 131072, while 65536 is taken as it
    // is.
    ULONG entries = capacity;
    ULONG option = 0;
    if (QxgmGetRegistryParameter(adapter, u"MaxAGPPages", FALSE, QxgmCheckRegistryDword, &option,
                                 sizeof(option)) == 0) {
        entries = option;
        if (entries > capacity) {
            QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                           "QxgmInitGart: MaxAGPPages %u beyond the table's %u entries\n", option, capacity);
            entries = capacity;
        }
    }
    gart.gartEntries = entries;
    layout.ApertureMb = (ULONG)(entries * QXGM_GART_PAGE_SIZE) >> 20;

    gart.gartUsed = AllocateArray(entries);
    gart.gartSaved = AllocateArray(entries);
    // Format C has no shadow, so its gartShadow stays null and code that touches the shadow has to
    // test for that.
    if (variant != QXGM_GART_VARIANT_C)
        gart.gartShadow = AllocateArray(entries);
    if (!gart.gartUsed || !gart.gartSaved || (variant != QXGM_GART_VARIANT_C && !gart.gartShadow)) {
        FreeArrays(gart);
        return FALSE;
    }
    // Set only once the needed arrays exist, so a nonzero count implies that they can hold that
    // many entries.
    gart.ArrayEntries = entries;

    // The arrays stay allocated on this and the next failure return; the next InitGart or
    // QxgmReleaseGart frees them.
    if (tableSize == 0)
        return FALSE; // no memory layout, no table
    ULONG length = tableSize;
    ULONG flags = QXGM_MAP_WRITE_COMBINED;
    if (variant != QXGM_GART_VARIANT_C) {
        flags = adapter->Hw.GartPageAttribute == 8 ? QXGM_MAP_WRITE_COMBINED : 0;
        // Format B maps more than its own entries: the peer table and the tail follow in the same
        // mapping. With a table of 0x80000 and a peer table of 0x10000 the length is 0xD0000. The
        // fill loop below still covers just the first gartEntries entries.
        if (variant == QXGM_GART_VARIANT_B)
            length = tableSize + layout.PeerTableSize + kPeerTail;
    }
    PVOID table = nullptr;
    if (!NT_SUCCESS(QxgmMapMemory(adapter, gart.TablePhysical, length, flags, &table)) || !table)
        return FALSE;
    gart.gartTable = static_cast<PULONG>(table);
    gart.TableMappedLength = length;

    gart.gartFree = entries;
    gart.gartMapped = 0;
    std::memset(gart.Bookkeeping, 0, sizeof(gart.Bookkeeping));
    const ULONG initial = InitialEntry(adapter, variant);
    // Table, saved copy and shadow start out equal, so a QxgmRestoreGart that runs before any save
    // writes back unmapped entries rather than stale pool contents.
    for (ULONG i = 0; i < entries; i++) {
        static_cast<volatile ULONG *>(gart.gartTable)[i] = initial;
        gart.gartSaved[i] = initial;
        if (gart.gartShadow)
            gart.gartShadow[i] = initial;
        gart.gartUsed[i] = 0;
    }
    // Comes after the fill because readers take this flag to mean that both the table and the
    // arrays are usable.
    gart.gartReady = TRUE;
    return TRUE;
}

} // namespace

namespace qxgm_gart
{

VOID EnableGart(QxgmAdapter *adapter)
{
    QxgmEnableGart(&adapter->Hw);
}

// InitGart sets TableInLocalMemory, so after a set-up this yields the offset in local memory, not
// the physical address.
ULONG TableLocation(const QxgmGartState &gart)
{
    return gart.TableInLocalMemory ? gart.TableLocalOffset : (ULONG)gart.TablePhysical.QuadPart;
}

// Place and control bits share one register word, so the table's place must leave the bits in
// gartControl clear.
VOID WriteControlC(QxgmAdapter *adapter)
{
    QxgmWriteRegisterAt(adapter, QXGM_GART_CONTROL_REGISTER,
                        adapter->Gart.gartControl | TableLocation(adapter->Gart));
}

// Writes the table alone: gartUsed, gartShadow and the counters are the caller's to update. The
// index must be below gartEntries and the table mapped.
VOID WriteEntry(QxgmAdapter *adapter, ULONG index, ULONG value)
{
    volatile ULONG *entry = static_cast<volatile ULONG *>(adapter->Gart.gartTable) + index;
    *entry = value;
    // Only on the simulator is the entry read back and, while it differs, written again, at most
    // 16 times. If it still differs after that, the function returns without reporting it.
    if (adapter->Hw.FeatureFlags & QXGM_FF_SIMULATOR)
        for (ULONG tries = 0; *entry != value && tries < kRewriteLimit; tries++)
            *entry = value;
}

} // namespace qxgm_gart

// Accepts a value of exactly four bytes and returns 0 for it; otherwise the destination is left
// untouched.
ULONG QxgmCheckRegistryDword(PVOID, PVOID destination, ULONG destinationSize, PCWSTR, const VOID *data,
                             ULONG length)
{
    if (!destination || !data || length != sizeof(ULONG) || destinationSize < sizeof(ULONG))
        return QXGM_ERROR_INVALID_PARAMETER;
    std::memcpy(destination, data, sizeof(ULONG));
    return 0;
}

BOOLEAN QxgmInitGartA(QxgmAdapter *adapter)
{
    return adapter ? InitGart(adapter, QXGM_GART_VARIANT_A) : FALSE;
}

BOOLEAN QxgmInitGartB(QxgmAdapter *adapter)
{
    return adapter ? InitGart(adapter, QXGM_GART_VARIANT_B) : FALSE;
}

BOOLEAN QxgmInitGartC(QxgmAdapter *adapter)
{
    if (!adapter || !InitGart(adapter, QXGM_GART_VARIANT_C))
        return FALSE;
    // Needs the table and arrays that InitGart has just built. Its outcome does not change the
    // result here; QxgmReleaseGart looks at LegacyWindowMdl to learn whether there is a window to
    // undo.
    QxgmReserveLegacyWindow(adapter);
    return TRUE;
}

BOOLEAN QxgmInitGart(QxgmAdapter *adapter)
{
    if (!adapter)
        return FALSE;
    switch (QxgmGartEntryFormat(adapter->Hw)) {
    case QXGM_GART_VARIANT_A:
        return QxgmInitGartA(adapter);
    case QXGM_GART_VARIANT_B:
        return QxgmInitGartB(adapter);
    default:
        return QxgmInitGartC(adapter);
    }
}

// Calling it again is harmless, as an existing window is kept. The new window lies directly below
// the pages already reserved at the top: with 131072 entries and 160 taken, PrivateFirst is 130656
// and the reserved count grows to 416.
BOOLEAN QxgmReservePrivateWindow(QxgmAdapter *adapter)
{
    if (!adapter)
        return FALSE;
    QxgmGartState &gart = adapter->Gart;
    if (gart.PrivatePages)
        return TRUE;
    const ULONG taken = adapter->Hw.Layout.ApertureReservedPages;
    // The comparison of taken with gartEntries must come first, since the unsigned subtraction
    // after it would wrap. At least 512 unreserved pages are required, so that 256 or more remain
    // beside the window.
    if (!adapter->Hw.AperturePresent || !gart.gartReady || taken >= gart.gartEntries ||
        gart.gartEntries - taken < 2 * QXGM_APERTURE_PRIVATE_PAGES)
        return FALSE; // an aperture this small is left whole to the graphics kernel
    gart.PrivatePages = QXGM_APERTURE_PRIVATE_PAGES;
    gart.PrivateFirst = gart.gartEntries - taken - gart.PrivatePages;
    adapter->Hw.Layout.ApertureReservedPages += gart.PrivatePages;
    return TRUE;
}

VOID QxgmReleaseGart(QxgmAdapter *adapter)
{
    if (!adapter)
        return;
    QxgmGartState &gart = adapter->Gart;
    // Must run before gartReady is cleared and the table unmapped, because unmapping pages works
    // on the live table.
    for (QxgmApertureMapping &mapping : gart.Mappings)
        if (mapping.Serial && gart.gartReady)
            QxgmUnmapGartPages(adapter, mapping.Count, mapping.FirstEntry, 0);
    std::memset(gart.Mappings, 0, sizeof(gart.Mappings));
    adapter->Hw.Layout.ApertureReservedPages -= gart.PrivatePages;
    gart.PrivateFirst = gart.PrivatePages = 0;
    if (gart.LegacyWindowMdl) {
        // The page count is taken before LegacyWindowSize is zeroed; it is needed again to give
        // the reserved pages back.
        const ULONG pages = gart.LegacyWindowSize / QXGM_GART_PAGE_SIZE;
        if (gart.gartReady)
            QxgmUnmapGartPages(adapter, pages, gart.LegacyWindowOffset / QXGM_GART_PAGE_SIZE, 0);
        // The pages are freed only after their entries are unmapped, so the GART never points at
        // memory that has been returned.
        QxgmFreePagesForMdl(gart.LegacyWindowMdl);
        gart.LegacyWindowMdl = nullptr;
        gart.LegacyWindowOffset = gart.LegacyWindowSize = 0;
        adapter->Hw.ApertureWindowBase = adapter->Hw.ApertureWindowSize = 0;
        adapter->Hw.Layout.ApertureReservedPages -= pages;
    }
    gart.gartReady = FALSE;
    UnmapTable(adapter);
    FreeArrays(gart);
    gart.gartEntries = gart.gartFree = gart.gartMapped = 0;
    if (gart.AgpInterfaceHeld && gart.Agp.InterfaceDereference)
        gart.Agp.InterfaceDereference(gart.Agp.Context);
    // Clearing the flag keeps a second release from dropping the bus interface reference twice.
    gart.AgpInterfaceHeld = FALSE;
}
