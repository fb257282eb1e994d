// The aperture through a started board: the table's set-up per chip
// family, map and unmap round trips that the simulated adapter reads back
// through its GART, the busy interlock, power save and restore, the legacy
// window and the private aperture requests.
#include "memory/tests/memory_fixture.h"

#include <thread>

#include "memory/gart.h"
#include "sim/clock.h"

namespace
{

constexpr USHORT kFamily9 = 0x8E00, kFamily11 = 0x8E10, kFamily12 = 0x9020, kFamily13 = 0x9045,
                 kFamily16 = 0x9060, kFamily17 = 0x110F;

using GartTest = MemoryTest;

VOID NTAPI ReleaseWord(PKDPC, PVOID word, PVOID, PVOID)
{
    InterlockedExchange(static_cast<volatile LONG *>(word), 0);
}

struct SizeCase {
    const char *name;
    int seed; // 0 none, 1 REG_DWORD, 2 a two-byte REG_BINARY
    uint32_t option;
    ULONG entries;
    ULONG apertureMb;
};

TEST_F(GartTest, ApertureSizeComesFromTheTableOrMaxAgpPages)
{
    const SizeCase cases[] = {
        {"absent", 0, 0, 65536, 256},
        {"32768 pages", 1, 32768, 32768, 128},
        // More pages than the table holds would run past its mapping.
        {"beyond the table", 1, 0x100000, 65536, 256},
        {"not four bytes", 2, 0x8000, 65536, 256},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int a = AddBoard(kFamily16);
        if (c.seed == 1)
            SeedDriverDword(a, "MaxAGPPages", c.option);
        else if (c.seed == 2)
            sim::reg::SeedBinary(simdxgk::DriverKeyPath(a), "MaxAGPPages", &c.option, 2);
        QxgmAdapter *adapter = StartBoard(a);
        EXPECT_TRUE(adapter->Gart.gartReady);
        EXPECT_EQ(adapter->Gart.gartEntries, c.entries);
        EXPECT_EQ(adapter->Hw.Layout.ApertureMb, c.apertureMb);
        // The engine's own pages at the top are the only mapped entries.
        const ULONG reserved = OwnPages(adapter);
        EXPECT_NE(reserved, 0u);
        EXPECT_EQ(adapter->Gart.gartMapped, reserved);
        EXPECT_EQ(adapter->Gart.gartFree, c.entries - reserved);
        TearDown();
    }
}

struct FamilyCase {
    USHORT deviceId;
    ULONG variant;
    ULONG initial; // of an unmapped entry; variant B: that of the dummy page (below)
    BOOLEAN shadow;
};

// What an unmapped entry holds: variant B points it at the adapter's dummy
// page (a page of its own, never page frame 0), the others at no page.
ULONG Unmapped(const FamilyCase &c, const QxgmAdapter *adapter)
{
    if (c.variant != QXGM_GART_VARIANT_B)
        return c.initial;
    EXPECT_NE(adapter->Gart.DummyPage.QuadPart, 0);
    return QxgmGartDummyEntryB((ULONGLONG)adapter->Gart.DummyPage.QuadPart);
}

class GartFamilyTest : public MemoryTest, public ::testing::WithParamInterface<FamilyCase>
{
};

TEST_P(GartFamilyTest, TableStartsUnmappedInTheFamilyFormat)
{
    const FamilyCase &c = GetParam();
    int a = AddBoard(c.deviceId, 20); // a revision without the legacy window
    QxgmAdapter *adapter = StartBoard(a);
    ASSERT_TRUE(adapter->Gart.gartReady);
    EXPECT_EQ(QxgmGartEntryFormat(adapter->Hw), c.variant);
    EXPECT_EQ(adapter->Gart.TableLocalOffset, adapter->Hw.Layout.GartTableOffset);
    // The engine's own pages sit at the top; below them everything is unmapped.
    const ULONG entries = adapter->Gart.gartEntries - adapter->Hw.Layout.ApertureReservedPages;
    const ULONG unmapped = Unmapped(c, adapter);
    for (ULONG i : {0u, 1u, entries / 2, entries - 1}) {
        EXPECT_EQ(TableEntry(a, i), unmapped) << i;
        EXPECT_NE(TableEntry(a, i), QxgmGartDummyEntryB(0)) << "no entry points at page frame 0";
        EXPECT_EQ(adapter->Gart.gartSaved[i], unmapped);
        EXPECT_EQ(adapter->Gart.gartUsed[i], 0u);
    }
    EXPECT_EQ(adapter->Gart.gartShadow != nullptr, c.shadow != FALSE);
    // Set-up switched the GART on (group 8 index 0xA0 bit 4).
    EXPECT_TRUE(simdxgk::Hardware(a)->PeekGroup(8, 0xA0) & 0x10);
}

TEST_P(GartFamilyTest, MappedPagesAreWhatTheGpuSeesThroughTheAperture)
{
    const FamilyCase &c = GetParam();
    int a = AddBoard(c.deviceId, 20); // a revision without the legacy window
    QxgmAdapter *adapter = StartBoard(a);
    ASSERT_TRUE(adapter->Gart.gartReady);
    simhw::Gart &gpu = GpuView(a);
    PMDL mdl = Pages(3);
    adapter->Submission.PagingFlushPending = 0;
    ASSERT_TRUE(QxgmMapGartPages(adapter, mdl, 3, 100, TRUE));
    EXPECT_EQ(adapter->Submission.PagingFlushPending, 1u);
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 3u);
    EXPECT_EQ(adapter->Gart.gartFree + OwnPages(adapter), adapter->Gart.gartEntries - 3);
    for (ULONG i = 0; i < 3; i++) {
        const ULONG pfn = Frame(mdl, i);
        const ULONG expected = c.variant == QXGM_GART_VARIANT_A   ? (pfn & 0xFFFFF) << 4 | 1
                               : c.variant == QXGM_GART_VARIANT_B ? (pfn & 0xFFFFF) << 4 | 4
                                                                  : pfn | 0x40000000;
        EXPECT_EQ(TableEntry(a, 100 + i), expected);
        EXPECT_EQ(adapter->Gart.gartUsed[100 + i], 1u);
    }
    // GPU writes land in the system pages, CPU writes reach the GPU.
    const uint32_t word = 0x600DF00D;
    ASSERT_TRUE(gpu.Write(ApertureAddress(adapter, 101) + 64, &word, 4));
    uint32_t seen = 0;
    std::memcpy(&seen, PageHost(mdl, 1) + 64, 4);
    EXPECT_EQ(seen, word);
    PageHost(mdl, 2)[4095] = 0xA5;
    uint8_t byte = 0;
    ASSERT_TRUE(gpu.Read(ApertureAddress(adapter, 102) + 4095, &byte, 1));
    EXPECT_EQ(byte, 0xA5);

    // Unmap leaves no entry behind: variant B's point at the engine's dummy
    // page, the others translate nothing; nothing stays marked.
    QxgmUnmapGartPages(adapter, 3, 100, 0);
    const ULONG unmapped = Unmapped(c, adapter);
    for (ULONG i = 0; i < 3; i++) {
        EXPECT_EQ(TableEntry(a, 100 + i), unmapped);
        EXPECT_EQ(adapter->Gart.gartUsed[100 + i], 0u);
    }
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 0u);
    EXPECT_EQ(adapter->Gart.gartFree + OwnPages(adapter), adapter->Gart.gartEntries);
    // Unmapping again does not run the counters off.
    QxgmUnmapGartPages(adapter, 3, 100, 0);
    EXPECT_EQ(adapter->Gart.gartFree + OwnPages(adapter), adapter->Gart.gartEntries);
    if (c.variant != QXGM_GART_VARIANT_B) {
        EXPECT_EQ(gpu.Resolve(ApertureAddress(adapter, 101), 4), nullptr);
    }
    FreePages(mdl);
}

TEST_P(GartFamilyTest, RangesAreCutAtTheTableAndTheMdl)
{
    const FamilyCase &c = GetParam();
    int a = AddBoard(c.deviceId, 20); // a revision without the legacy window
    QxgmAdapter *adapter = StartBoard(a);
    // The table's last entry is the engine's dummy page, mapped already.
    const ULONG last = adapter->Gart.gartEntries - 1;
    ASSERT_EQ(adapter->Engine.DummyPage.FirstEntry, last);
    const ULONG before = adapter->Gart.gartMapped;
    const ULONG guard = TableEntry(a, last + 1); // whatever follows the table
    PMDL mdl = Pages(2);
    QxgmMapGartPages(adapter, mdl, 5, last, FALSE);
    EXPECT_EQ(adapter->Gart.gartMapped, before);
    EXPECT_EQ(TableEntry(a, last + 1), guard);
    QxgmMapGartPages(adapter, mdl, 9, 10, FALSE); // only two pages to take
    EXPECT_EQ(adapter->Gart.gartMapped, before + 2);
    EXPECT_EQ(TableEntry(a, 12), Unmapped(c, adapter));
    QxgmUnmapGartPages(adapter, 3, 10, 0);
    QxgmUnmapGartPages(adapter, 0xFFFFFFFF, last, 0);
    EXPECT_EQ(adapter->Gart.gartMapped, before - 1);
    // The engine's page goes back where it was.
    ASSERT_TRUE(QxgmMapReservedGartPages(adapter, adapter->Engine.DummyPage.Mdl, 1, last, TRUE));
    EXPECT_EQ(adapter->Gart.gartMapped, before);
    FreePages(mdl);
}

INSTANTIATE_TEST_SUITE_P(Families, GartFamilyTest,
                         ::testing::Values(FamilyCase{kFamily17, QXGM_GART_VARIANT_A, 0, TRUE},
                                           FamilyCase{kFamily12, QXGM_GART_VARIANT_B, 4, TRUE},
                                           FamilyCase{kFamily13, QXGM_GART_VARIANT_B, 4, TRUE},
                                           FamilyCase{kFamily16, QXGM_GART_VARIANT_B, 4, TRUE},
                                           FamilyCase{kFamily9, QXGM_GART_VARIANT_C, 0x80000000, FALSE},
                                           FamilyCase{kFamily11, QXGM_GART_VARIANT_C, 0x80000000, FALSE}));

TEST_F(GartTest, NonCoherentEntriesAndTheDummyPage)
{
    // Page frame 0x12345 in each format, not coherent, and variant B's
    // unmapped entries pointing at the dummy page.
    EXPECT_EQ(QxgmGartEntryA(0x12345, FALSE), 0x123459u);
    EXPECT_EQ(QxgmGartEntryB(0x12345, FALSE), 0x12345Cu);
    EXPECT_EQ(QxgmGartEntryC(0x12345, FALSE), 0x12345u);

    int a = AddBoard(kFamily16);
    QxgmAdapter *adapter = StartBoard(a);
    adapter->Gart.DummyPage.QuadPart = 0x12345000;
    PMDL mdl = Pages(1);
    QxgmMapGartPages(adapter, mdl, 1, 7, FALSE);
    EXPECT_EQ(adapter->Gart.gartShadow[7], TableEntry(a, 7));
    QxgmUnmapGartPages(adapter, 1, 7, 0); // 0: the adapter's own dummy page
    EXPECT_EQ(TableEntry(a, 7), 0x123454u);
    EXPECT_EQ(adapter->Gart.gartShadow[7], 0x123454u);
    QxgmUnmapGartPages(adapter, 1, 7, 0x00777000);
    EXPECT_EQ(TableEntry(a, 7), 0x7774u);
    FreePages(mdl);
}

TEST_F(GartTest, VariantCProgramsTheControlRegisterOnMapAndOnUnmapWithADummy)
{
    int a = AddBoard(kFamily9);
    QxgmAdapter *adapter = StartBoard(a);
    EXPECT_EQ(adapter->Gart.gartControl, 8u); // a 256 KB table
    simhw::AccessLog &log = simdxgk::Hardware(a)->Log();
    log.Clear();
    PMDL mdl = Pages(1);
    QxgmMapGartPages(adapter, mdl, 1, 3, FALSE);
    const ULONG control = 8 | adapter->Gart.TableLocalOffset;
    EXPECT_EQ(log.Writes(simhw::Space::Mmio, 0x8540), (std::vector<uint32_t>{control}));
    QxgmUnmapGartPages(adapter, 1, 3, 0);
    EXPECT_EQ(TableEntry(a, 3), 0x80000000u);
    EXPECT_EQ(log.Writes(simhw::Space::Mmio, 0x8540).size(), 1u); // untouched without a dummy
    QxgmUnmapGartPages(adapter, 1, 3, 0x00ABC000);
    EXPECT_EQ(TableEntry(a, 3), 0xABCu);
    EXPECT_EQ(log.Writes(simhw::Space::Mmio, 0x8540).size(), 2u);
    FreePages(mdl);

    // A table of exactly 512 KB takes control bits 0x208.
    adapter->Hw.Layout.GartTableSize = 0x80000;
    ASSERT_TRUE(QxgmInitGart(adapter));
    EXPECT_EQ(adapter->Gart.gartControl, 0x208u);
    EXPECT_EQ(adapter->Gart.gartEntries, 0x20000u);
    EXPECT_EQ(adapter->Hw.Layout.ApertureMb, 512u);
}

TEST_F(GartTest, VariantBWaitsForTheBusyWordAndSleepsOnOneProcessor)
{
    int a = AddBoard(kFamily13);
    QxgmAdapter *adapter = StartBoard(a);
    adapter->Hw.PowerChangePlan = 2; // the clock agent may hold the table
    simnt::SetActiveProcessorCount(1);
    simnt::SetDpcsRunWhileWaiting(true);
    // The holder lets go after 120 ms.
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, ReleaseWord, const_cast<LONG *>(&adapter->Gart.gartLock));
    adapter->Gart.gartLock = 1;
    LARGE_INTEGER due;
    due.QuadPart = -1200000;
    KeSetTimer(&timer, due, &dpc);
    simnt::ClearStalls();
    const size_t delaysBefore = simnt::Delays().size();
    PMDL mdl = Pages(1);
    QxgmMapGartPagesB(adapter, mdl, 1, 0, 0, TRUE);
    EXPECT_EQ(adapter->Gart.gartLock, 0);
    EXPECT_EQ(adapter->Gart.gartUsed[0], 1u);
    // It slept in 50 ms steps until the word was free.
    const std::vector<uint64_t> &delays = simnt::Delays();
    ASSERT_EQ(delays.size() - delaysBefore, 3u);
    EXPECT_EQ(delays.back(), 500000u);
    QxgmUnmapGartPagesB(adapter, 1, 0, 0);
    EXPECT_EQ(adapter->Gart.gartLock, 0);
    FreePages(mdl);
}

TEST_F(GartTest, SaveAndRestoreCarryTheTableAcrossPowerDown)
{
    struct Row {
        USHORT deviceId;
        ULONG before, after; // register 0x8540
    };
    for (const Row &row :
         {Row{kFamily16, 0x100, 0x101}, Row{kFamily13, 0x100, 0x4000101}, Row{kFamily11, 0, 0}}) {
        SCOPED_TRACE(row.deviceId);
        SetUp();
        int a = AddBoard(row.deviceId, 20);
        QxgmAdapter *adapter = StartBoard(a);
        PMDL mdl = Pages(2);
        QxgmMapGartPages(adapter, mdl, 2, 40, TRUE);
        const ULONG mapped = TableEntry(a, 41);
        simdxgk::Hardware(a)->PokeGroup(8, 0xA0, 0x01); // GART off before the save
        QxgmSaveGart(adapter);
        EXPECT_EQ(adapter->Gart.gartSaved[41], mapped);
        EXPECT_EQ(simdxgk::Hardware(a)->PeekGroup(8, 0xA0), 0x01); // the byte is put back
        // Power-down loses local memory.
        std::memset(simdxgk::Hardware(a)->VideoMemory() + adapter->Gart.TableLocalOffset, 0, 4096);
        simdxgk::Hardware(a)->Registers().Poke(0x8540, row.before);
        QxgmRestoreGart(adapter);
        EXPECT_EQ(TableEntry(a, 41), mapped);
        EXPECT_EQ(TableEntry(a, 0), adapter->Gart.gartSaved[0]);
        // Family 11's default aperture is 512 MB: its 512 KB table has the
        // control bits 0x208.
        const ULONG expected = row.deviceId == kFamily11 ? 0x208 | adapter->Gart.TableLocalOffset : row.after;
        EXPECT_EQ(simdxgk::Hardware(a)->Registers().Peek(0x8540), expected);
        QxgmUnmapGartPages(adapter, 2, 40, 0);
        FreePages(mdl);
        TearDown();
    }
}

TEST_F(GartTest, EarlyFamilyElevenKeepsALegacyWindowAtTheTop)
{
    int a = AddBoard(kFamily11, 3);
    QxgmAdapter *adapter = StartBoard(a);
    ASSERT_NE(adapter->Gart.LegacyWindowMdl, nullptr);
    const ULONG first = adapter->Gart.gartEntries - 160;
    EXPECT_EQ(adapter->Gart.LegacyWindowOffset, first * 4096);
    EXPECT_EQ(adapter->Gart.LegacyWindowSize, 0xA0000u);
    // The engine's pages go below it.
    EXPECT_EQ(OwnPages(adapter), 160u + adapter->Engine.AperturePagesFromTop);
    // In the family's own format (variant C, coherent): the dummy page is the first below.
    EXPECT_EQ(TableEntry(a, first - 1), QxgmGartEntryC(Frame(adapter->Engine.DummyPage.Mdl, 0), TRUE));
    EXPECT_EQ(adapter->Hw.ApertureWindowBase, first * 4096);
    EXPECT_EQ(adapter->Hw.ApertureWindowSize, 0xA0000u);
    EXPECT_EQ(adapter->Gart.gartMapped, 160u + adapter->Engine.AperturePagesFromTop);
    const ULONG pfn = Frame(adapter->Gart.LegacyWindowMdl, 159);
    EXPECT_EQ(TableEntry(a, first + 159), pfn); // not coherent
    // A second call keeps the one window.
    EXPECT_FALSE(QxgmReserveLegacyWindow(adapter));
    // Stopping gives the pages back (the fixture checks nothing is left).
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(simnt::LiveMdlCount(), 0u);
}

TEST_F(GartTest, NoLegacyWindowForLaterRevisionsOrWithoutItsPages)
{
    QxgmAdapter *late = Board(kFamily11, 16);
    EXPECT_EQ(late->Gart.LegacyWindowMdl, nullptr);
    EXPECT_EQ(OwnPages(late), late->Engine.AperturePagesFromTop);
    TearDown();
    SetUp();
    // System memory too fragmented to give 160 pages: the window stays off.
    PMDL hog = Pages((ULONG)simnt::FreeSystemPages() - 100);
    QxgmAdapter *early = Board(kFamily11, 3);
    EXPECT_EQ(early->Gart.LegacyWindowMdl, nullptr);
    EXPECT_EQ(early->Gart.gartMapped, early->Engine.AperturePagesFromTop);
    EXPECT_EQ(OwnPages(early), early->Engine.AperturePagesFromTop);
    FreePages(hog);
}

TEST_F(GartTest, StopReleasesTheTableAndItsArrays)
{
    int a = AddBoard(kFamily16);
    const size_t blocks = simnt::LivePoolCount(simnt::kDriverTag);
    QxgmAdapter *adapter = StartBoard(a);
    ASSERT_TRUE(adapter->Gart.gartReady);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_FALSE(adapter->Gart.gartReady);
    EXPECT_EQ(adapter->Gart.gartTable, nullptr);
    EXPECT_EQ(adapter->Gart.gartUsed, nullptr);
    EXPECT_EQ(simnt::LivePoolCount(simnt::kDriverTag), blocks + 2); // interface copy and device information
}

TEST_F(GartTest, FailedSetUpLeavesTheTableUnready)
{
    // The arrays cannot be had: no table, nothing half-made.
    int a = AddBoard(kFamily16);
    QxgmAdapter *adapter = StartBoard(a);
    simnt::FailPoolAllocation(2);
    EXPECT_FALSE(QxgmInitGart(adapter));
    simnt::FailPoolAllocation(0);
    EXPECT_FALSE(adapter->Gart.gartReady);
    EXPECT_EQ(adapter->Gart.gartUsed, nullptr);
    EXPECT_EQ(adapter->Gart.gartTable, nullptr);
    PMDL mdl = Pages(1);
    QxgmMapGartPages(adapter, mdl, 1, 0, TRUE); // nothing to map into
    EXPECT_EQ(adapter->Gart.gartMapped, 0u);
    FreePages(mdl);
    // Without a memory layout there is no table to map.
    adapter->Hw.Layout.GartTableSize = 0;
    EXPECT_FALSE(QxgmInitGart(adapter));
    EXPECT_FALSE(adapter->Gart.gartReady);
}

} // namespace
