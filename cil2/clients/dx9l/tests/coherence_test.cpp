// Cross-GPU coherence and the shadow surfaces of a linked pair in multi-GPU
// mode 1, through the test runtime, the front end, the hardware device, the
// common layer, the kernel driver and both boards' engines. The entries are
// read from the resource records; the order of signals and waits and the
// state of each synchronisation object from the thunks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "d3d9_triangles.h"
#include "device/fence_memory.h"
#include "driver_fixture.h"
#include "hw/coherence.h"
#include "hw/copies.h"
#include "sim/debug_capture.h"
#include "sim/split_alpha.h"

namespace
{

constexpr uint32_t kCoherenceArgb = 21, kCoherenceVertexData = 100;

class LinkedCoherence : public DriverTest
{
  protected:
    LinkedCoherence() { UseLinkedPairInMode1(); }
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const auto &[name, value] : options_)
            SeedOption(name, value);
        ASSERT_EQ(OpenAndCreate(), S_OK);
        ASSERT_EQ(Hw()->gpuCount, 2u);
        ASSERT_EQ(Cm().contextCount, 2u);
    }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice()) {
            Cm().targetMask = 1;
            for (HANDLE r : resources_)
                F().pfnDestroyResource(H(), r);
        }
        DriverTest::TearDown();
    }

    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }
    HardwareDevice *Hw() { return Device()->hw; }
    __CmDevice &Cm() { return Device()->cm; }
    static HwResource *R(HANDLE r) { return static_cast<HwResource *>(r); }

    HANDLE Make(uint32_t format, uint32_t flags, uint32_t width, uint32_t height, uint32_t surfaces = 1,
                uint32_t pool = D3DDDIPOOL_LOCALVIDMEM)
    {
        std::vector<D3DDDI_SURFACEINFO> list(surfaces, D3DDDI_SURFACEINFO{width, height, 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(list.data(), format, pool, flags);
        create.SurfCount = surfaces;
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        if (create.hResource)
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    HANDLE Target(uint32_t surfaces = 1)
    {
        return Make(kCoherenceArgb, D3DDDIRF_RENDERTARGET, 32, 32, surfaces);
    }
    // A colour fill run on one GPU: current there, stale on the other.
    void FillOn(uint32_t gpu, HANDLE target, uint32_t color)
    {
        Cm().targetMask = 1u << gpu;
        const D3DDDIARG_COLORFILL fill = {target, 0, {0, 0, 32, 32}, color, 0};
        ASSERT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    }
    std::vector<uint8_t> Snapshot(HANDLE r)
    {
        CilResource &record = R(r)->record;
        std::vector<uint8_t> bytes(record.gpuBlock, record.gpuBlock + record.subresourceCount * kResGpuStateBytes);
        const auto *body = reinterpret_cast<const uint8_t *>(record.frontEndBody);
        bytes.insert(bytes.end(), body, body + sizeof record.frontEndBody);
        return bytes;
    }
    // Signals and waits the thunks saw from the first one at 'from' on, as
    // {GPU context index, signal}.
    std::vector<std::pair<int, bool>> SyncOrder(size_t from, D3DKMT_HANDLE object = 0)
    {
        std::vector<std::pair<int, bool>> order;
        const auto &events = simd3dkmt::SyncEvents();
        for (size_t i = from; i < events.size(); i++) {
            if (object && std::find(events[i].objects.begin(), events[i].objects.end(), object) == events[i].objects.end())
                continue;
            int index = -1;
            for (uint32_t c = 0; c < Cm().contextCount; c++)
                if (HANDLE(uintptr_t(events[i].context)) == Cm().contexts[c]->hContext)
                    index = int(c);
            order.emplace_back(index, events[i].signal);
        }
        return order;
    }

    // The kernel's allocation behind an allocation record, or null.
    static const simdxgk::Allocation *BackingOf(const CilAllocRecord &record)
    {
        if (!record.handle)
            return nullptr;
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        return simdxgk::FindAllocation(svc->backingHandle);
    }
    // The bytes of a resource's first allocation in one board's video memory
    // (a linked allocation lies at the same address on both boards).
    std::vector<uint8_t> BoardBytes(uint32_t gpu, const CilAllocRecord &record, uint32_t bytes)
    {
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *a = simdxgk::FindAllocation(svc->backingHandle);
        EXPECT_NE(a, nullptr);
        if (!a)
            return {};
        EXPECT_EQ(a->segmentId, 1u) << "in local video memory";
        const uint8_t *memory = simdxgk::Hardware(index_ + int(gpu))->VideoMemory() + a->address + svc->backingOffset;
        return std::vector<uint8_t>(memory, memory + bytes);
    }
    // The 32-bit elements equal to value; a surface kept in the split-alpha
    // layout has its colour and alpha channels apart.
    static size_t CountTexels(const std::vector<uint8_t> &bytes, uint32_t value, const CilResource &r)
    {
        const bool split = (r.layout & kResLayoutCompressionMask) != 0;
        size_t count = 0;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t texel;
            if (split)
                simhw::ReadSplitAlpha(bytes.data(), i, 4, true, &texel);
            else
                std::memcpy(&texel, &bytes[i], 4);
            count += texel == value;
        }
        return count;
    }
    static uint32_t Checksum(const std::vector<uint8_t> &bytes)
    {
        uint32_t sum = 0x811C9DC5u;
        for (uint8_t b : bytes)
            sum = (sum ^ b) * 0x01000193u;
        return sum;
    }

    std::vector<std::pair<const char *, uint32_t>> options_;
    std::vector<HANDLE> resources_;
};

// ---- Entries --------------------------------------------------------------------------

// Marks on sub-resource 0 of a fresh target whose copies start stale as
// given: the entry's stale mask and flag and the summary afterwards.
struct MarkCase {
    const char *name;
    uint32_t initialStale; // GPUs marked stale first (0: none)
    bool current;          // the operation: mark current, else stale
    uint32_t mask;
    uint32_t staleMask, staleFlag, summaryStale;
};

class MarkTable : public LinkedCoherence, public ::testing::WithParamInterface<MarkCase>
{
};

TEST_P(MarkTable, LeavesTheEntryAndSummaryAsGiven)
{
    const MarkCase &c = GetParam();
    HANDLE t = Target(2);
    HwResource *r = R(t);
    ASSERT_NE(r->record.gpuBlock, nullptr) << "a linked device's resources carry entries";
    if (c.initialStale) {
        const CoherenceRequest stale = {r, 0, c.initialStale, 0};
        MarkSubresourceStaleOnGpus(Hw(), &stale);
    }
    const std::vector<uint8_t> before = Snapshot(t);
    const CoherenceRequest request = {r, 0, c.mask, 0};
    if (c.current)
        MarkSubresourceCurrentOnGpus(Hw(), &request);
    else
        MarkSubresourceStaleOnGpus(Hw(), &request);
    const CoherenceEntry *e = CoherenceEntryOf(&r->record, 0);
    EXPECT_EQ(e->staleMask, c.staleMask);
    EXPECT_EQ(e->staleFlag & 1, c.staleFlag);
    EXPECT_EQ(CoherenceSummary(&r->record) & kCoherenceStale, c.summaryStale);
    // The bitmaps agree with the entry, GPU by GPU.
    for (uint32_t g = 0; g < 2; g++)
        EXPECT_EQ(CoherenceStaleBitmap(&r->record, g)[0] & 1, (c.staleMask >> g) & 1) << "GPU " << g;
    // The other sub-resource is untouched.
    EXPECT_EQ(CoherenceEntryOf(&r->record, 1)->staleMask, 0u);
    if (c.mask == 0) {
        EXPECT_TRUE(Snapshot(t) == before) << "an empty mask marks nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MarkTable,
    ::testing::Values(MarkCase{"EmptyMaskMarksNothing", 0, false, 0, 0, 0, 0},
                      MarkCase{"EmptyMaskOnAStaleEntry", 2, false, 0, 2, 1, 1},
                      MarkCase{"StaleOnOneGpu", 0, false, 2, 2, 1, 1},
                      MarkCase{"CurrentOnOneOfTwoStaleLeavesTheOther", 3, true, 1, 2, 1, 1},
                      MarkCase{"CurrentOnEveryStaleGpuClearsFlagAndSummary", 3, true, 3, 0, 0, 0}),
    [](const auto &param) { return std::string(param.param.name); });

// The summary bit stays while any entry is stale: clearing sub-resource 0
// alone keeps it (sub-resource 1 is stale too), clearing both drops it.
TEST_F(LinkedCoherence, TheSummaryFollowsEveryEntry)
{
    HwResource *r = R(Target(2));
    const CoherenceRequest all = {r, 0, 2, kCoherenceAll};
    MarkSubresourceStaleOnGpus(Hw(), &all);
    const CoherenceRequest first = {r, 0, 2, 0};
    MarkSubresourceCurrentOnGpus(Hw(), &first);
    EXPECT_EQ(CoherenceSummary(&r->record) & kCoherenceStale, kCoherenceStale);
    MarkSubresourceCurrentOnGpus(Hw(), &all);
    EXPECT_EQ(CoherenceSummary(&r->record) & kCoherenceStale, 0u);
}

// Past sub-resource 127 the bitmaps say nothing (no bit lands in another
// GPU's words) and the entry alone tracks the copy. Creation refuses surface
// arrays that long, so the record is the test's own, with 131 entries.
TEST_F(LinkedCoherence, SubresourcesPast127AreTrackedByTheirEntries)
{
    std::vector<uint8_t> block(sizeof(HwResource), 0);
    std::vector<uint8_t> entries(131 * kResGpuStateBytes, 0);
    auto *r = reinterpret_cast<HwResource *>(block.data());
    r->record.subresourceCount = 131;
    r->record.gpuBlock = entries.data();
    const CoherenceRequest stale = {r, 130, 1, 0};
    MarkSubresourceStaleOnGpus(Hw(), &stale);
    EXPECT_EQ(StaleGpus(r, 130), 1u);
    EXPECT_EQ(CoherenceSummary(&r->record) & kCoherenceStale, kCoherenceStale);
    for (uint32_t g = 0; g < 2; g++)
        for (uint32_t w = 0; w < 4; w++)
            EXPECT_EQ(CoherenceStaleBitmap(&r->record, g)[w], 0u) << "GPU " << g << " word " << w;
    EXPECT_EQ(FindCurrentGpu(Hw(), &r->record, 130), 1);
    const CoherenceRequest current = {r, 130, 1, 0};
    MarkSubresourceCurrentOnGpus(Hw(), &current);
    EXPECT_EQ(StaleGpus(r, 130), 0u);
    EXPECT_EQ(CoherenceSummary(&r->record) & kCoherenceStale, 0u);
    // Sub-resource 127 is the bitmaps' last.
    const CoherenceRequest last = {r, 127, 2, 0};
    MarkSubresourceStaleOnGpus(Hw(), &last);
    EXPECT_EQ(CoherenceStaleBitmap(&r->record, 1)[3], 0x80000000u);
    EXPECT_EQ(CoherenceStaleBitmap(&r->record, 0)[3], 0u);
}

// An excluded entry is never copied; an entry stale everywhere has no
// source: nothing is copied, the skip is logged once for the resource.
TEST_F(LinkedCoherence, ExcludedOrSourcelessEntriesAreNotCopied)
{
    HwResource *r = R(Target(2));
    const CoherenceRequest stale = {r, 0, 2, 0};
    MarkSubresourceStaleOnGpus(Hw(), &stale);
    CoherenceEntryOf(&r->record, 0)->exclusion = 1;
    const size_t events = simd3dkmt::SyncEvents().size();
    ResolveSubresourceAcrossGpus(Hw(), r, 0, 3u << 7);
    EXPECT_EQ(StaleGpus(r, 0), 2u);
    EXPECT_EQ(simd3dkmt::SyncEvents().size(), events);

    const CoherenceRequest both = {r, 1, 3, 0};
    MarkSubresourceStaleOnGpus(Hw(), &both);
    EXPECT_EQ(FindCurrentGpu(Hw(), &r->record, 1), -1);
    sim::debug::Clear();
    EXPECT_EQ(CopySubresourceToGpu(Hw(), r, 1, 1 << 8), 0u);
    EXPECT_EQ(CopySubresourceToGpu(Hw(), r, 1, 0 << 8), 0u);
    EXPECT_EQ(StaleGpus(r, 1), 3u);
    size_t logged = 0;
    for (const sim::debug::Line &line : sim::debug::Lines())
        logged += line.text.find("no GPU holds a current copy") != std::string::npos;
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(Cm().targetMask, 1u) << "the target mask is restored";
}

// ---- Real path ------------------------------------------------------------------------

// A target filled on GPU 0 is stale on GPU 1; the resolve copies it there:
// GPU 0's engine writes board 1's copy through its peer window, then GPU 0
// signals the hand-off before GPU 1 waits; the mask comes back. Board 1's
// bytes are board 0's, the fill's.
TEST_F(LinkedCoherence, AFillOnGpu0IsResolvedOnGpu1)
{
    HANDLE t = Target();
    FillOn(0, t, 0xFF336699);
    EXPECT_EQ(StaleGpus(R(t), 0), 2u);
    EXPECT_EQ(CoherenceSummary(&R(t)->record) & kCoherenceStale, kCoherenceStale);
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    const CilAllocRecord &record = R(t)->record.allocRecords[0];
    const uint32_t bytes = record.size;
    ASSERT_FALSE(BoardBytes(0, record, bytes) == BoardBytes(1, record, bytes)) << "only board 0 was filled";
    simhw::CommandEngine *engine1 = simhw::CommandEngine::Of(*simdxgk::Hardware(index_ + 1));
    const size_t copies0 = engine_->Executed(simhw::PacketKind::Copy).size();
    const size_t copies1 = engine1->Executed(simhw::PacketKind::Copy).size();
    const size_t events = simd3dkmt::SyncEvents().size();
    ResolveSubresourceAcrossGpus(Hw(), R(t), 0, 2u << 7);
    EXPECT_EQ(StaleGpus(R(t), 0), 0u);
    EXPECT_EQ(CoherenceSummary(&R(t)->record) & kCoherenceStale, 0u);
    EXPECT_EQ(Cm().targetMask, 1u);
    const auto order = SyncOrder(events);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], std::make_pair(0, true)) << "GPU 0 signals first";
    EXPECT_EQ(order[1], std::make_pair(1, false)) << "then GPU 1 waits";
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    EXPECT_TRUE(WaitIdle());
    // GPU 0 ran the copies (the surface's and its side data's), each into
    // its peer window.
    const auto copies = engine_->Executed(simhw::PacketKind::Copy);
    ASSERT_GT(copies.size(), copies0);
    for (size_t i = copies0; i < copies.size(); i++)
        EXPECT_GE(copies[i].words[2], simdxgk::Hardware(index_)->VideoMemorySize()) << "copy " << i;
    EXPECT_EQ(engine1->Executed(simhw::PacketKind::Copy).size(), copies1);
    const std::vector<uint8_t> board0 = BoardBytes(0, record, bytes), board1 = BoardBytes(1, record, bytes);
    EXPECT_TRUE(board0 == board1) << std::hex << Checksum(board0) << " " << Checksum(board1);
    EXPECT_EQ(CountTexels(board1, 0xFF336699u, R(t)->record), 32u * 32u);
    // Nothing stale: a second resolve does nothing.
    const size_t after = simd3dkmt::SyncEvents().size();
    ResolveSubresourceAcrossGpus(Hw(), R(t), 0, 2u << 7);
    EXPECT_EQ(simd3dkmt::SyncEvents().size(), after);
}

// A level that shares its tile with others goes by the 3D blit, drawn by
// GPU 0 into board 1's copy through the peer window: after the resolve the
// level's texels are equal on both boards and its neighbours are untouched.
TEST_F(LinkedCoherence, ATileSharingLevelIsDrawnIntoTheOtherBoard)
{
    std::vector<D3DDDI_SURFACEINFO> levels;
    for (uint32_t side = 64; side; side /= 2)
        levels.push_back(D3DDDI_SURFACEINFO{side, side, 1, nullptr, 0, 0});
    D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(
        levels.data(), kCoherenceArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE);
    create.SurfCount = uint32_t(levels.size());
    create.MipLevels = uint32_t(levels.size());
    ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
    resources_.push_back(create.hResource);
    HwResource *t = R(create.hResource);
    uint32_t small = 0;
    while (small < t->record.subresourceCount && !(t->record.subresources[small].stateWord & kSubStateSmall))
        small++;
    ASSERT_LT(small, t->record.subresourceCount) << "a level shares its tile";
    const uint32_t side = t->record.subresources[small].width;
    Cm().targetMask = 1;
    const D3DDDIARG_COLORFILL fill = {t, small, {0, 0, int32_t(side), int32_t(side)}, 0xFF5577AA, 0};
    ASSERT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    ASSERT_EQ(StaleGpus(t, small), 2u);
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    const CilAllocRecord &record = t->record.allocRecords[0];
    ResolveSubresourceAcrossGpus(Hw(), t, small, 2u << 7);
    EXPECT_EQ(StaleGpus(t, small), 0u);
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    const std::vector<uint8_t> board0 = BoardBytes(0, record, record.size), board1 = BoardBytes(1, record, record.size);
    EXPECT_EQ(CountTexels(board0, 0xFF5577AAu, t->record), size_t(side) * side);
    EXPECT_TRUE(board0 == board1) << std::hex << Checksum(board0) << " " << Checksum(board1);
}

// Through the runtime: a partial fill on GPU 1 of a target filled on GPU 0
// first brings GPU 1's copy up to date (GPU 0 signals, GPU 1 waits), then
// fills there; GPU 0's copy is stale afterwards.
class LinkedFillResolve : public LinkedCoherence
{
  protected:
    LinkedFillResolve()
    {
        options_ = {{"QxGDW_MultiG_ForceSetRegistry", 1}, {"QxGDW_MULTIG_EnColorFillResolve", 1}};
    }
};

TEST_F(LinkedFillResolve, APartialFillOnGpu1ResolvesItFirst)
{
    ASSERT_EQ(Hw()->cil->options.QxGDW_MULTIG_EnColorFillResolve, 1u);
    HANDLE t = Target();
    FillOn(0, t, 0xFF112233);
    ASSERT_EQ(StaleGpus(R(t), 0), 2u);
    const size_t events = simd3dkmt::SyncEvents().size();
    Cm().targetMask = 2;
    const D3DDDIARG_COLORFILL part = {t, 0, {4, 4, 12, 12}, 0xFF445566, 0};
    ASSERT_EQ(F().pfnColorFill(H(), &part), S_OK);
    const auto order = SyncOrder(events);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], std::make_pair(0, true));
    EXPECT_EQ(order[1], std::make_pair(1, false));
    EXPECT_EQ(StaleGpus(R(t), 0), 1u) << "GPU 1 wrote last";
    EXPECT_EQ(Cm().targetMask, 2u);
    // A whole fill needs no copy first.
    const size_t before = simd3dkmt::SyncEvents().size();
    FillOn(0, t, 0xFF778899);
    EXPECT_EQ(simd3dkmt::SyncEvents().size(), before);
    EXPECT_EQ(StaleGpus(R(t), 0), 2u);
}

// The back buffer rendered on GPU 1 goes to GPU 0 through the staging
// records, one Present with one record and the next with the other; each
// record's object is waited for and signalled on GPU 1, then on GPU 0.
// Board 0's back buffer then holds board 1's frame, though board 1's engine
// runs slower than board 0's: GPU 0's copy waits for GPU 1's signal.
TEST_F(LinkedCoherence, BackBufferTripsAlternateTheStagingRecords)
{
    simhw::CommandEngine::Of(*simdxgk::Hardware(index_ + 1))->SetDwordsPerTick(1);
    HANDLE back = Target();
    const CilAllocRecord &record = R(back)->record.allocRecords[0];
    std::vector<D3DKMT_HANDLE> used;
    for (int present = 0; present < 2; present++) {
        const uint32_t color = 0xFF102030u + uint32_t(present) * 0x00404040u;
        FillOn(1, back, color);
        ASSERT_EQ(StaleGpus(R(back), 0), 1u);
        const uint32_t selector = (Cm().stagingSelectors >> 2) & 3;
        const size_t events = simd3dkmt::SyncEvents().size();
        ASSERT_EQ(CopyBackBufferToPrimaryGpu(Hw(), R(back), 0), S_OK);
        EXPECT_EQ(StaleGpus(R(back), 0) & 1, 0u);
        EXPECT_EQ(Cm().targetMask, 2u);
        ASSERT_NE(Cm().staging[selector].surface, nullptr);
        const D3DKMT_HANDLE object = Cm().staging[selector].syncObject;
        ASSERT_NE(object, 0u);
        used.push_back(object);
        const std::vector<std::pair<int, bool>> expected = {{1, false}, {1, true}, {0, false}, {0, true}};
        EXPECT_EQ(SyncOrder(events, object), expected);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        const std::vector<uint8_t> board0 = BoardBytes(0, record, record.size);
        EXPECT_TRUE(board0 == BoardBytes(1, record, record.size)) << "present " << present;
        EXPECT_EQ(CountTexels(board0, color, R(back)->record), 32u * 32u) << "present " << present;
    }
    EXPECT_NE(used[0], used[1]);
    EXPECT_EQ((Cm().stagingSelectors >> 2) & 3, 0u);
}

// A buffer outside the local segment moves into a fresh allocation of its
// size requested in local video memory; its bindings are to be emitted again.
// The old allocation is released first, so its handle may come back for the
// new one: the move shows in the kernel's allocations and the placement.
TEST_F(LinkedCoherence, BufferSyncMovesIntoLocalVideoMemory)
{
    HANDLE b = Make(kCoherenceVertexData, D3DDDIRF_VERTEXBUFFER, 4096, 1, 1, D3DDDIPOOL_NONLOCALVIDMEM);
    CilAllocRecord &record = R(b)->record.allocRecords[0];
    const uint32_t size = record.size;
    ASSERT_NE(record.segmentsRead, 1u);
    ASSERT_EQ(R(b)->record.placement, uint32_t(kCilPlaceNonLocal));
    ASSERT_NE(BackingOf(record), nullptr);
    const size_t live = simdxgk::LiveAllocationCount(index_);
    ASSERT_EQ(SyncBufferAcrossGpus(Hw(), R(b)), S_OK);
    EXPECT_NE(BackingOf(record), nullptr) << "a live allocation behind the record";
    EXPECT_EQ(simdxgk::LiveAllocationCount(index_), live) << "the old allocation is released";
    EXPECT_EQ(R(b)->record.placement, uint32_t(kCilPlaceLocal));
    EXPECT_EQ(record.size, size);
    EXPECT_NE(R(b)->record.state & 0x8, 0u);
}

// ---- Recorded uses and cross-GPU fences ------------------------------------------------

class LinkedEventSync : public LinkedCoherence
{
  protected:
    // The registry's multi-GPU values stand for the profile's.
    LinkedEventSync()
    {
        options_ = {{"QxGDW_MultiG_ForceSetRegistry", 1},
                    {"QxGDW_MULTIG_EnableHwEventSync", 1},
                    {"QxGDW_MULTIG_EnPreRemoteBlt", 1}};
    }
    void SetUp() override
    {
        LinkedCoherence::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Hw()->cil->options.QxGDW_MULTIG_EnableHwEventSync, 1u);
        ASSERT_EQ(Hw()->cil->options.QxGDW_MULTIG_EnPreRemoteBlt, 1u);
    }
};

// A deferred copy records the read on GPU 0 and the write on GPU 1 at the
// counter's value and writes that value into GPU 0's fence memory; a later
// wait for GPU 1's write use returns once the memory holds it.
TEST_F(LinkedEventSync, ACopyRecordsFencesAndWaiters)
{
    ASSERT_NE(Cm().crossGpuFences[0], nullptr);
    HANDLE t = Target();
    FillOn(0, t, 0xFF00FF00);
    ASSERT_EQ(StaleGpus(R(t), 0), 2u);
    const uint32_t value = Cm().crossGpuFenceCounter;
    const size_t events = simd3dkmt::SyncEvents().size();
    ResolveSubresourceAcrossGpus(Hw(), R(t), 0, 2u << 7 | 0x2);
    const CoherenceEntry *e = CoherenceEntryOf(&R(t)->record, 0);
    EXPECT_EQ(StaleGpus(R(t), 0), 0u);
    EXPECT_EQ(e->deferred & 3, 3u);
    EXPECT_TRUE(TrackedForUses(R(t)));
    EXPECT_EQ(e->readFence[0], value);
    EXPECT_EQ(e->writeFence[1], value);
    EXPECT_EQ(e->readWaiters[0], 1u);
    EXPECT_EQ(e->writeWaiters[1], 1u);
    EXPECT_EQ(Cm().crossGpuFenceCounter, value + 1);
    EXPECT_EQ(SyncOrder(events).size(), 0u) << "the fence stands for the hand-off";

    CrossGpuWaitRequest wait = {&R(t)->record, 0, 0, 2, 0};
    WaitCrossGpuFences(Hw(), &wait);
    EXPECT_EQ(cilFenceValue(Cm().crossGpuFences[0]), value);
    EXPECT_EQ(CoherenceEntryOf(&R(t)->record, 0)->writeWaiters[1], 0u) << "GPU 0 was waited for";
}

// A fence the held engine never writes ends the wait after 2,000 ms of the
// clock with E_FAIL and a log line; released, the wait returns at once.
TEST_F(LinkedEventSync, AHeldEngineEndsTheWaitAfterTwoSeconds)
{
    const uint32_t value = Cm().crossGpuFenceCounter;
    ASSERT_NE(value, 0u) << "the fence memory starts at 0, the counter above it";
    engine_->Hold();
    ASSERT_EQ(EmitCrossGpuFence(Hw(), 0), S_OK);
    sim::debug::Clear();
    const uint64_t start = sim::ClockNow();
    EXPECT_EQ(WaitCrossGpuFence(Hw(), 0, value), E_FAIL);
    const uint64_t waited = (sim::ClockNow() - start) / 10000;
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, 2100u);
    EXPECT_TRUE(sim::debug::Contains("cross-GPU fence did not arrive within 2000 ms"));
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(cilFenceValue(Cm().crossGpuFences[0]), value);
    EXPECT_EQ(WaitCrossGpuFence(Hw(), 0, value), S_OK);
}

// A draw's uses of a tracked target: the write at the counter's value on
// the current GPU, then that fence written there.
TEST_F(LinkedEventSync, ADrawRecordsItsTargetWrite)
{
    const UINT before = simdxgk::LastSubmittedFence(index_ + 1);
    HANDLE t = Target();
    HwResource *r = R(t);
    CoherenceSummary(&r->record) |= kCoherenceUses;
    DeviceStateBlock *s = Hw()->shadow;
    s->renderTargets[0] = r;
    s->renderTargetSubresources[0] = 0;
    Cm().targetMask = 2;
    const uint32_t value = Cm().crossGpuFenceCounter;
    RecordCrossGpuUse(Hw());
    s->renderTargets[0] = nullptr;
    const CoherenceEntry *e = CoherenceEntryOf(&r->record, 0);
    EXPECT_EQ(e->writeFence[1], value);
    EXPECT_EQ(e->writeWaiters[1], 2u);
    EXPECT_EQ(e->writeFence[0], 0u);
    EXPECT_EQ(Cm().crossGpuFenceCounter, value + 1);
    EXPECT_EQ(Cm().targetMask, 2u);
    Cm().targetMask = 1;
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_GT(simdxgk::LastSubmittedFence(index_ + 1), before) << "board 1's engine ran GPU 1's commands";
    EXPECT_TRUE(simdxgk::LastCompletedFence(index_ + 1) == simdxgk::LastSubmittedFence(index_ + 1));
    EXPECT_EQ(cilFenceValue(Cm().crossGpuFences[1]), value) << "GPU 1 wrote the fence";
}

// Before a draw, a texture the pixel program reads at a refreshed slot is
// brought up to date on the current GPU; one at a slot not refreshed waits.
class LinkedTextureResolve : public LinkedCoherence
{
  protected:
    LinkedTextureResolve()
    {
        options_ = {{"QxGDW_MultiG_ForceSetRegistry", 1}, {"QxGDW_MULTIG_EnRtTexResolve", 1}};
    }
};

TEST_F(LinkedTextureResolve, ABoundStaleTextureIsResolvedBeforeTheDraw)
{
    ASSERT_EQ(Hw()->cil->options.QxGDW_MULTIG_EnRtTexResolve, 1u);
    HANDLE t = Target();
    FillOn(0, t, 0xFF0000FF);
    ASSERT_EQ(StaleGpus(R(t), 0), 2u);
    std::vector<uint8_t> block(sizeof(HwShaderProgram), 0);
    auto *program = reinterpret_cast<HwShaderProgram *>(block.data());
    program->usedSlots = 1u << 3;
    HwStageRecord &stage = Hw()->pixelStage;
    HwShaderProgram *const savedProgram = stage.program;
    const uint32_t savedRefresh = stage.descriptorRefresh;
    stage.program = program;
    Hw()->shadow->textures[3] = R(t);
    Cm().targetMask = 2;
    stage.descriptorRefresh = 0;
    ResolveStageTexturesAcrossGpus(Hw(), 1);
    EXPECT_EQ(StaleGpus(R(t), 0), 2u) << "the slot's descriptors are not refreshed";
    stage.descriptorRefresh = 1u << 3;
    const size_t events = simd3dkmt::SyncEvents().size();
    ResolveStageTexturesAcrossGpus(Hw(), 1);
    EXPECT_EQ(StaleGpus(R(t), 0), 0u);
    EXPECT_EQ(SyncOrder(events).size(), 2u);
    EXPECT_EQ(Cm().targetMask, 2u);
    Hw()->shadow->textures[3] = nullptr;
    stage.program = savedProgram;
    stage.descriptorRefresh = savedRefresh;
}

// A copy prepared on GPU 1 from a source last written on GPU 0: the source
// is resolved there first, the destination is current on GPU 1 and stale
// on GPU 0 after, and the copy runs on GPU 1. (Through pfnBlt the copy of
// two targets on a linked device recurses in the common layer's staged lock,
// so the preparation is called as the Blt method calls it.)
class LinkedBltResolve : public LinkedCoherence
{
  protected:
    LinkedBltResolve()
    {
        options_ = {{"QxGDW_MultiG_ForceSetRegistry", 1}, {"QxGDW_MULTIG_EnBltSrcResolve", 1}};
    }
};

TEST_F(LinkedBltResolve, TheSourceIsResolvedAndTheDestinationMarked)
{
    HANDLE src = Target(), dst = Target();
    FillOn(0, src, 0xFFABCDEF);
    ASSERT_EQ(StaleGpus(R(src), 0), 2u);
    Cm().targetMask = 2;
    const size_t events = simd3dkmt::SyncEvents().size();
    CrossGpuCopyRequest request = {R(src), R(dst), 0, 0, 0, 1, 0};
    PrepareCrossGpuCopy(Hw(), &request);
    EXPECT_EQ(request.resultMask, 2u);
    EXPECT_EQ(StaleGpus(R(src), 0), 0u);
    EXPECT_EQ(StaleGpus(R(dst), 0), 1u);
    const auto order = SyncOrder(events);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], std::make_pair(0, true));
    EXPECT_EQ(order[1], std::make_pair(1, false));
    EXPECT_EQ(Cm().targetMask, 2u);
}

// ---- Shadow surfaces and synchronisation tables ------------------------------------------

// A chain of three buffers without mips gets a one-surface shadow, made once.
TEST_F(LinkedCoherence, AFlipChainWithoutMipsGetsAOneSurfaceShadow)
{
    HwResource *chain = R(Target(3));
    ASSERT_EQ(CreateShadowResource(chain, &chain->shadowResource, Device()), S_OK);
    ASSERT_NE(chain->shadowResource, nullptr);
    EXPECT_EQ(chain->shadowResource->record.subresourceCount, 1u);
    EXPECT_EQ(chain->shadowResource->svc.runtimeResource, chain->svc.runtimeResource);
    HwResource *first = chain->shadowResource;
    ASSERT_EQ(CreateShadowResource(chain, &chain->shadowResource, Device()), S_OK);
    EXPECT_EQ(chain->shadowResource, first);
}

// Six sub-resources: six 5-word entries with two not-owned mutexes each; a
// creation that fails leaves its handle zero and the rest are made.
TEST_F(LinkedCoherence, ASixSurfaceTargetGetsSixEntriesAndTwelveMutexes)
{
    HwResource *target = R(Target(6));
    const size_t live = simd3dkmt::LiveSyncObjectCount();
    simd3dkmt::FailNext(simd3dkmt::Thunk::CreateSynchronizationObject, 1, STATUS_NO_MEMORY);
    ASSERT_EQ(CreateSyncTable(Device(), target), S_OK) << "the last creation's result";
    const auto *table = static_cast<const uint32_t *>(target->syncTable);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(simd3dkmt::LiveSyncObjectCount() - live, 11u);
    EXPECT_EQ(table[1], 0u) << "the failed creation";
    for (uint32_t i = 0; i < 6; i++) {
        const uint32_t *entry = table + i * 5;
        EXPECT_EQ(entry[0], 0u);
        EXPECT_EQ(entry[3], 0u);
        for (uint32_t w : {1u, 2u}) {
            if (i == 0 && w == 1)
                continue;
            EXPECT_EQ(simd3dkmt::SyncObjectType(entry[w]), uint32_t(D3DDDI_SYNCHRONIZATION_MUTEX)) << i << "," << w;
            EXPECT_FALSE(simd3dkmt::SyncObjectInitiallyOwned(entry[w]));
        }
    }
    // The resource takes its objects with it.
    F().pfnDestroyResource(H(), target);
    resources_.erase(std::find(resources_.begin(), resources_.end(), HANDLE(target)));
    EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), live);
}

// A clear of a shared target on a linked device makes its table and marks
// the bound sub-resource's entry; the neighbouring entry's handles stay.
TEST_F(LinkedCoherence, AClearMarksTheBoundEntryOfANewTable)
{
    HANDLE t = Make(kCoherenceArgb, D3DDDIRF_RENDERTARGET | D3DDDIRF_SHAREDRESOURCE, 32, 32, 2);
    ASSERT_NE(t, nullptr);
    const D3DDDIARG_SETRENDERTARGET bind = {0, t, 1};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFF00FF00, 0, 0};
    ASSERT_EQ(F().pfnClear(H(), &clear, 0, nullptr), S_OK);
    const auto *table = static_cast<const uint32_t *>(R(t)->syncTable);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[5] & 0x4, 0x4u) << "sub-resource 1's flags";
    EXPECT_EQ(table[0], 0u);
    for (uint32_t w : {1u, 2u, 6u, 7u})
        EXPECT_EQ(simd3dkmt::SyncObjectType(table[w]), uint32_t(D3DDDI_SYNCHRONIZATION_MUTEX)) << "word " << w;
    const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &none), S_OK);
}

// Two GPU contexts: each device-shadow sub-resource's entry points at an
// array of two initially owned mutexes behind the entries; the device's
// destruction leaves none of them live (the fixture checks).
TEST_F(LinkedCoherence, DeviceShadowsGetOwnedMutexesPerGpuContext)
{
    HwResource *presented = R(Target(2));
    ASSERT_EQ(CreateDeviceShadows(Device(), presented), S_OK);
    for (void *slot : Device()->shadowResources) {
        auto *shadow = static_cast<HwResource *>(slot);
        ASSERT_NE(shadow, nullptr);
        const auto *table = static_cast<const uint32_t *>(shadow->syncTable);
        ASSERT_NE(table, nullptr);
        const uint32_t n = shadow->record.subresourceCount;
        EXPECT_EQ(n, 1u);
        for (uint32_t i = 0; i < n; i++) {
            const auto *array = reinterpret_cast<const uint32_t *>(uintptr_t(table[i * 5 + 3]));
            EXPECT_EQ(array, table + n * 5 + i * 2);
            for (uint32_t c = 0; c < 2; c++) {
                EXPECT_EQ(simd3dkmt::SyncObjectType(array[c]), uint32_t(D3DDDI_SYNCHRONIZATION_MUTEX));
                EXPECT_TRUE(simd3dkmt::SyncObjectInitiallyOwned(array[c]));
            }
        }
    }
    void *first = Device()->shadowResources[0];
    ASSERT_EQ(CreateDeviceShadows(Device(), presented), S_OK);
    EXPECT_EQ(Device()->shadowResources[0], first) << "made once";
}

} // namespace
