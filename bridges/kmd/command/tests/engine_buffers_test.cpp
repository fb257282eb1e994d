// The engine's memory as a started adapter lays it out: system pages mapped
// at the top of the aperture through the page table in local memory, the
// fence page, the shadow-state area and the program block carved from local
// memory, the peer windows of other adapters, and the failures.
#include <vector>

#include "command/device.h"
#include "command/engine.h"
#include "command/tests/board_fixture.h"
#include "memory/allocation.h"
#include "memory/gart.h"
#include "sim/command_engine.h"
#include "sim/gart.h"

namespace
{

using EngineBufferTest = BoardTest;

constexpr ULONG kDriverApertureBuffers =
    1 + 4 + 1 + 1 + 64 + 1; // dummy, fence, read-back, state, ring, spare

ULONG Entry(ULONGLONG physical)
{
    return (ULONG)(physical >> 12) << 4 | 4;
}

TEST_F(EngineBufferTest, SystemPagesSitAtTheTopOfTheAperture)
{
    Load();
    int a = AddBoard();
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    const QxgmEngineMemory &engine = adapter->Engine;
    const QxgmMemoryLayout &layout = adapter->Hw.Layout;
    const ULONG aperturePages = layout.ApertureMb * 256;
    // Below the engine's pages the private requests' window.
    EXPECT_EQ(layout.ApertureReservedPages, kDriverApertureBuffers + QXGM_APERTURE_PRIVATE_PAGES);
    EXPECT_EQ(adapter->Gart.PrivateFirst,
              aperturePages - kDriverApertureBuffers - QXGM_APERTURE_PRIVATE_PAGES);

    // Each buffer's pages are consecutive entries below the previous one's,
    // and its GPU address is the aperture's base plus its first entry.
    const QxgmApertureBuffer *buffers[] = {&engine.DummyPage,      &engine.FenceArea, &engine.ReadBackPage,
                                           &engine.StateBlockPage, &engine.Ring,      &engine.SparePage};
    ULONG top = aperturePages;
    for (const QxgmApertureBuffer *buffer : buffers) {
        ASSERT_NE(buffer->Mdl, nullptr);
        EXPECT_EQ(buffer->FirstEntry, top - buffer->Pages);
        top = buffer->FirstEntry;
        EXPECT_EQ(buffer->Gpu, adapter->Hw.VideoMemorySize + buffer->FirstEntry * 4096);
        for (ULONG k = 0; k < buffer->Pages; k++)
            EXPECT_EQ(LocalDword(a, layout.GartTableOffset + (buffer->FirstEntry + k) * 4),
                      Entry((ULONGLONG)MmGetMdlPfnArray(buffer->Mdl)[k] << 12));
    }
    EXPECT_EQ(engine.Ring.Pages, 64u);

    // The fence page: four markers, then zeros; pages 2 and 3 named for the engine.
    ASSERT_EQ(adapter->Submission.FencePage, engine.FenceArea.Cpu);
    for (ULONG i = 0; i < 1024; i++)
        ASSERT_EQ(adapter->Submission.FencePage[i], i < 4 ? 0xDEADBEEFu : 0u) << i;
    EXPECT_EQ(engine.FenceAreaPage2.QuadPart, (LONGLONG)MmGetMdlPfnArray(engine.FenceArea.Mdl)[2] << 12);
    EXPECT_EQ(adapter->Submission.FencePageGpu, engine.FenceArea.Gpu);

    // Local memory: the shadow copies below the reserved 72 KB, the program
    // pool below them, none of which the allocatable segment includes.
    EXPECT_EQ(engine.ShadowCopySize, 0x3000u);
    EXPECT_EQ(engine.ReservedTopOffset + 0x12000, engine.UsableTopBefore);
    EXPECT_EQ(engine.ShadowStateOffset, engine.ReservedTopOffset - 16 * 0x3000);
    ASSERT_NE(engine.ProgramPoolCpu, nullptr);
    EXPECT_LE(engine.ProgramPoolOffset + QXGM_PROGRAM_POOL_SIZE, engine.ShadowStateOffset);
    EXPECT_EQ(engine.ProgramPoolGpu, engine.ProgramPoolOffset);
    EXPECT_EQ(layout.LocalSegmentEnd, engine.ProgramPoolOffset);
    EXPECT_EQ(engine.ShadowMapLength, 0x40000u);
    // Each stage's copy area is followed by end words as far as the engine fetches.
    for (ULONG stage = 0; stage < QXGM_PROGRAM_STAGES; stage++)
        for (ULONG at = 0; at < QXGM_PROGRAM_REACH; at += 8) {
            const ULONG offset = engine.ProgramPoolOffset + (2 * stage + 1) * QXGM_PROGRAM_REACH + at;
            ASSERT_EQ(LocalDword(a, offset), 0u) << stage << " " << at;
            ASSERT_EQ(LocalDword(a, offset + 4), 0x003E0048u) << stage << " " << at;
        }
    const simdxgk::StartQueries &asked = simdxgk::AdapterStartQueries(a);
    ASSERT_GE(asked.descriptors.size(), 2u);
    EXPECT_EQ(asked.descriptors[0].Size, layout.LocalSegmentEnd & ~0xFFFu);
    EXPECT_EQ(asked.descriptors[1].Size,
              (aperturePages - kDriverApertureBuffers - QXGM_APERTURE_PRIVATE_PAGES) * 4096u);

    const ULONG fenceEntry = engine.FenceArea.FirstEntry;
    const ULONG dummyEntry = LocalDword(a, layout.GartTableOffset + engine.DummyPage.FirstEntry * 4);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    // Stopped: the entries are let go (the buffers' to the dummy page).
    EXPECT_EQ(LocalDword(a, layout.GartTableOffset + fenceEntry * 4), dummyEntry);
    EXPECT_EQ(adapter->Hw.Layout.ApertureReservedPages, 0u);
    EXPECT_EQ(adapter->Submission.FencePage, nullptr);
}

TEST_F(EngineBufferTest, ShortPageListFailsTheStartAndFreesEverything)
{
    Load();
    int a = AddBoard();
    // Leave too few free system pages for the 64-page ring.
    std::vector<PVOID> hogs;
    PHYSICAL_ADDRESS low{}, high{}, none{};
    high.QuadPart = -1;
    for (size_t pages = 4096; pages >= 1; pages /= 2)
        while (simnt::FreeSystemPages() >= 40 + pages) {
            PVOID block = MmAllocateContiguousMemorySpecifyCache(pages * 4096, low, high, none, MmCached);
            if (!block)
                break;
            hogs.push_back(block);
        }
    const size_t mdls = simnt::LiveMdlCount();
    EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_INSUFFICIENT_RESOURCES);
    QxgmAdapter *adapter = Context(a);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls);
    EXPECT_EQ(adapter->Hw.Layout.ApertureReservedPages, 0u);
    EXPECT_EQ(adapter->Submission.FencePage, nullptr);
    EXPECT_EQ(adapter->Engine.ShadowStateCpu, nullptr);
    for (PVOID block : hogs)
        MmFreeContiguousMemory(block);
}

TEST_F(EngineBufferTest, UnlinkedAdaptersSeeEachOthersFrameBuffers)
{
    Load();
    int a = AddBoard();
    int b = AddBoard();
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    // The second board is laid out like the first: its engine reaches its
    // aperture and the peer window past it through its GART (the peer test
    // of its start copies through that window).
    const QxgmMemoryLayout &layout = Context(a)->Hw.Layout;
    simhw::InstallGart(*simdxgk::Hardware(b), {simhw::GartFormat::B, layout.GartTableOffset,
                                               Context(a)->Gart.gartEntries + layout.PeerTableSize / 4,
                                               Context(a)->Hw.VideoMemorySize});
    ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
    QxgmAdapter *first = Context(a), *second = Context(b);
    ASSERT_EQ(second->Hw.Layout.GartTableOffset, layout.GartTableOffset);
    // The copy ran through the window into the first board's memory.
    ASSERT_TRUE(simhw::CommandEngine::Of(*simdxgk::Hardware(b))->RunUntilIdle());
    EXPECT_EQ(std::memcmp(simdxgk::Hardware(a)->VideoMemory() + layout.PeerWindow, "QxPeerTest", 10), 0);
    auto peerEntry = [&](int index, ULONG k) {
        const QxgmMemoryLayout &l = Context(index)->Hw.Layout;
        return LocalDword(index, l.GartTableOffset + l.GartTableSize + k * 4);
    };
    // Windows of (memory - reserved top) pages, one frame after another.
    const ULONG lastPage = (second->Hw.VideoMemorySize - second->Hw.ReservedTop) / 4096 - 1;
    EXPECT_EQ(peerEntry(a, 0), Entry(second->Hw.FrameBufferPhysical));
    EXPECT_EQ(peerEntry(a, lastPage), Entry(second->Hw.FrameBufferPhysical + lastPage * 4096ull));
    EXPECT_EQ(peerEntry(b, 0), Entry(first->Hw.FrameBufferPhysical));
    EXPECT_EQ(peerEntry(b, 1), Entry(first->Hw.FrameBufferPhysical + 4096));
}

TEST_F(EngineBufferTest, PeerRangeIsCappedAt256Megabytes)
{
    int a = StartBoard();
    QxgmAdapter *adapter = Context(a);
    ASSERT_EQ(adapter->Hw.PeerRangeRoutine, reinterpret_cast<PVOID>(QxgmMapPeerRange));
    const ULONG range[3] = {0x20000000, 7, 0x30000000}, other[3] = {1, 2, 3};
    EXPECT_EQ(QxgmMapPeerRange(adapter, range, other), 0u);
    EXPECT_EQ(adapter->Engine.PeerRangeSize, 0x10000000u);
    // The heap that places the hybrid copies covers the capped range.
    ASSERT_NE(adapter->Allocations.RegionHeap, nullptr);
    EXPECT_EQ(adapter->Allocations.RegionHeap->freeBytes, 0x10000000u);
    EXPECT_EQ(adapter->Allocations.RegionHeap->allocations, 0u);
    EXPECT_EQ(adapter->Engine.PeerRangeSecond, 7u);
    EXPECT_EQ(adapter->Engine.PeerRangeOther[2], 3u);
    // Its entries follow the peer windows' (where the engine reaches the
    // copies), the last of the 256 MB at the region's end.
    const QxgmMemoryLayout &l = adapter->Hw.Layout;
    const ULONG first = l.GartTableOffset + l.GartTableSize + l.PeerTableSize;
    EXPECT_EQ(LocalDword(a, first), Entry(0x20000000));
    EXPECT_EQ(LocalDword(a, first + 4), Entry(0x20001000));
    EXPECT_EQ(LocalDword(a, first + 0x40000 - 4), Entry(0x20000000 + 0x0FFFF000));
    EXPECT_NE(LocalDword(a, l.GartTableOffset + l.GartTableSize), Entry(0x20000000)) << "a peer window's entry";
}

// The engine's own pages in each family's entry format, as the GPU reads
// them back through its GART, and the family's entry for no page once they
// are released.
struct FormatCase {
    const char *name;
    USHORT deviceId;
    simhw::GartFormat format;
};

class EngineBufferFormatTest : public BoardTest, public ::testing::WithParamInterface<FormatCase>
{
};

ULONG Expected(simhw::GartFormat format, ULONG pfn)
{
    switch (format) {
    case simhw::GartFormat::A:
        return (pfn & 0xFFFFF) << 4 | 1;
    case simhw::GartFormat::B:
        return (pfn & 0xFFFFF) << 4 | 4;
    default:
        return pfn | 0x40000000;
    }
}

TEST_P(EngineBufferFormatTest, OwnPagesUseTheFamilysEntryFormat)
{
    const FormatCase &c = GetParam();
    Load();
    BoardSetup board;
    board.deviceId = c.deviceId;
    board.revision = 20; // no legacy window
    int a = AddBoard(board);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    const QxgmEngineMemory &engine = adapter->Engine;
    const ULONG table = adapter->Hw.Layout.GartTableOffset;
    const QxgmApertureBuffer *buffers[] = {&engine.DummyPage, &engine.FenceArea, &engine.StateBlockPage};
    for (const QxgmApertureBuffer *buffer : buffers)
        for (ULONG k = 0; k < buffer->Pages; k++)
            EXPECT_EQ(LocalDword(a, table + (buffer->FirstEntry + k) * 4),
                      Expected(c.format, (ULONG)MmGetMdlPfnArray(buffer->Mdl)[k]));

    // What the GPU's fence write reaches is the fence page itself.
    simhw::Gart &gpu =
        simhw::InstallGart(*simdxgk::Hardware(a), {c.format, adapter->Gart.TableLocalOffset,
                                                   adapter->Gart.gartEntries, adapter->Hw.VideoMemorySize});
    const uint32_t fence = 0x600DF00D;
    ASSERT_TRUE(gpu.Write(adapter->Submission.FencePageGpu, &fence, 4));
    EXPECT_EQ(adapter->Submission.FencePage[0], fence);

    const ULONG fenceEntry = engine.FenceArea.FirstEntry;
    const ULONGLONG dummy = (ULONGLONG)MmGetMdlPfnArray(engine.DummyPage.Mdl)[0] << 12;
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    const ULONG released = LocalDword(a, table + fenceEntry * 4);
    switch (c.format) {
    case simhw::GartFormat::A:
        EXPECT_EQ(released, 0u);
        break;
    case simhw::GartFormat::B:
        EXPECT_EQ(released, QxgmGartDummyEntryB(dummy));
        break;
    default:
        EXPECT_EQ(released, (ULONG)(dummy >> 12)) << "the dummy page's frame, no valid bits";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, EngineBufferFormatTest,
                         ::testing::Values(FormatCase{"Family11", 0x8E11, simhw::GartFormat::C},
                                           FormatCase{"Family13", 0x9045, simhw::GartFormat::B},
                                           FormatCase{"Family17", 0x110F, simhw::GartFormat::A}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
