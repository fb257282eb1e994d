// Command buffers end to end on both ring families: Render, Patch and
// SubmitCommand through the graphics kernel's scheduler, the simulated
// engine writing the fence, the interrupt reporting the completion and the
// DPC notifying the graphics kernel.
#include <algorithm>

#include "command/buffer_check.h"
#include "command/engine.h"
#include "command/tests/submit_fixture.h"
#include "command/tests/triangle_buffer.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"
#include "memory/region_heap.h"
#include "reference_raster.h"
#include "sim/bus.h"
#include "sim/debug_capture.h"

namespace
{

using simhw::PacketKind;

class EndToEndTest : public SubmitTest, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(EndToEndTest, CommandBufferRunsAndItsFenceIsReported)
{
    StartFamily(GetParam());
    // The GPU writes a value into the allocation: the address operand of
    // the memory write is patched from the allocation list (kind 90, the
    // plain address).
    const uint64_t target = 0x00123400;
    QxgmAllocation allocation = {};
    allocation.size = 0x1000;
    auto r = Submit(CommandBuffer({QXGM_PACKET_MEMORY_WRITE, 0xFFFFFFFF, 0xC0FFEE, 0}),
                    {Patch(0, 90, 20, 0x40)}, {{&allocation, 1, target}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.submitStatus, STATUS_SUCCESS);
    EXPECT_EQ(r.fenceId, 1u);
    EXPECT_EQ(r.dmaLength, 32u);
    EXPECT_EQ(Dword(r, 0), 0u) << "the header runs as no-ops";
    EXPECT_EQ(Dword(r, 20), target + 0x40);

    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(LocalDword(index_, target + 0x40), 0xC0FFEEu);
    // The ring called the DMA buffer, all of it.
    bool called = false;
    for (const auto &p : engine_->Executed(PacketKind::Indirect))
        if (p.words[1] == r.dmaGpu && p.words[0] == QxgmIndirectHeader(8))
            called = true;
    EXPECT_TRUE(called);
    // The buffer lies in the aperture segment the context's information names.
    const ULONG aperture = adapter_->Hw.ApertureSegmentId;
    ASSERT_NE(aperture, 0u);
    const DXGK_SEGMENTDESCRIPTOR &segment = simdxgk::AdapterStartQueries(index_).descriptors.at(aperture - 1);
    EXPECT_GE(r.dmaGpu, static_cast<uint64_t>(segment.BaseAddress.QuadPart));
    EXPECT_LT(r.dmaGpu, static_cast<uint64_t>(segment.BaseAddress.QuadPart) + segment.Size);
    EXPECT_EQ(adapter_->Submission.FencePage[QXGM_FENCE_DMA], 1u);

    const auto &n = simdxgk::Notifications(index_);
    int completions = 0;
    for (const auto &note : n)
        if (note.InterruptType == DXGK_INTERRUPT_DMA_COMPLETED) {
            completions++;
            EXPECT_EQ(note.DmaCompleted.SubmissionFenceId, 1u);
            EXPECT_EQ(note.DmaCompleted.NodeOrdinal, 0u);
        }
    EXPECT_EQ(completions, 1);
    EXPECT_GE(simdxgk::NotifyDpcCount(index_), 1u);
    EXPECT_EQ(simdxgk::QueryCurrentFence(index_), 1u);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_SUBMISSIONS), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, EndToEndTest, ::testing::Values(11u, 13u, 14u),
                         [](const auto &param) { return "Family" + std::to_string(param.param); });

} // namespace

namespace
{

using simhw::PacketKind;

class SubmissionTest : public SubmitTest
{
  protected:
    simdxgk::SubmissionResult SubmitNops(UINT flags = 0)
    {
        simdxgk::Submission s;
        s.context = context_;
        s.command = CommandBuffer({0x18000080, 0x18000100});
        s.submitFlags = flags;
        return simdxgk::Submit(index_, s);
    }
    bool Called(const simdxgk::SubmissionResult &r) const
    {
        for (const auto &p : engine_->Executed(PacketKind::Indirect))
            if (p.words[1] == r.dmaGpu)
                return true;
        return false;
    }
};

TEST_F(SubmissionTest, FenceIdsWrapFromTheLastToZero)
{
    StartFamily(13);
    simdxgk::SetNextFenceId(index_, 0xFFFFFFFF);
    auto last = SubmitNops();
    ASSERT_TRUE(WaitCompleted(0xFFFFFFFF));
    auto wrapped = SubmitNops();
    EXPECT_EQ(wrapped.fenceId, 0u);
    ASSERT_TRUE(WaitCompleted(0));
    EXPECT_EQ(simdxgk::CompletedCount(index_), 2u);
    EXPECT_EQ(adapter_->Submission.ReportedFence, 0u);
    EXPECT_TRUE(engine_->Faults().empty());
    (void)last;
}

TEST_F(SubmissionTest, HeldEngineCompletesNothingUntilReleased)
{
    StartFamily(14);
    engine_->Hold();
    UINT last = 0;
    for (int i = 0; i < 24; i++)
        last = SubmitNops().fenceId;
    for (int frame = 0; frame < 4; frame++) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    EXPECT_EQ(simdxgk::CompletedCount(index_), 0u);
    EXPECT_EQ(adapter_->Interrupt.VsyncOn, 1u) << "the blank keeps ticking while work is outstanding";
    EXPECT_FALSE(QxgmEngineIdle(adapter_));

    engine_->Release();
    ASSERT_TRUE(WaitCompleted(last));
    EXPECT_EQ(simdxgk::QueryCurrentFence(index_), last);
    EXPECT_TRUE(QxgmEngineIdle(adapter_));
    EXPECT_TRUE(engine_->Faults().empty());
    // Nobody asked for the blanks: with all work reported they go off again.
    sim::ClockAdvance(kFrame);
    EXPECT_EQ(adapter_->Interrupt.VsyncOn, 0u);
}

TEST_F(SubmissionTest, NullRenderingWritesOnlyTheFence)
{
    StartFamily(13);
    auto r = SubmitNops(0x8); // NullRendering
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_FALSE(Called(r));
    auto normal = SubmitNops();
    ASSERT_TRUE(WaitCompleted(normal.fenceId));
    EXPECT_TRUE(Called(normal));
}

TEST_F(SubmissionTest, StateCarryingBuffersSaveStateAndRotateTheBlockCopies)
{
    StartFamily(13);
    // A first patch location of kind 89 names the owner's state block.
    const uint64_t state = 0x00200000;
    for (int i = 0; i < 8; i++) {
        simdxgk::Submission s;
        s.context = context_;
        s.command = CommandBuffer({0x18000080, 0x18000100});
        s.patches = {Patch(0, QXGM_PATCH_STATE_BLOCK, 16, kCilNeverPatched)};
        s.allocations = {{OwnStateBlock(), 1, state}};
        auto r = simdxgk::Submit(index_, s);
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        QxgmDmaPrivateData record;
        std::memcpy(&record, r.privateData.data(), sizeof(record));
        EXPECT_EQ(record.Flags & QXGM_DMA_CARRIES_STATE, QXGM_DMA_CARRIES_STATE);
        EXPECT_EQ(record.StateAddress, state);
        EXPECT_EQ(adapter_->Submission.StateBlockIndex, static_cast<ULONG>((i + 1) % 8));
    }
    ASSERT_TRUE(WaitCompleted(8));
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_STATE_RESTORES), 8u);
}

// A state block must be the caller's and hold the state image; an owner
// without a state address saves nowhere.
TEST_F(SubmissionTest, StateBlocksThatAreNoCallersImageAreRefused)
{
    StartFamily(13);
    struct Case {
        const char *name;
        ULONG size;
        bool opened; // by this device, or only by another process's
    };
    QxgmDevice stranger = {};
    stranger.ProcessId = reinterpret_cast<HANDLE>(0x7777);
    for (const Case &c : {Case{"TooSmall", 0x2FFC, true}, Case{"OpenInAnotherProcessOnly", 0x8000, false}}) {
        QxgmAllocation *block = OwnStateBlock();
        block->size = c.size;
        if (!c.opened)
            stateOpener_.device = &stranger;
        simdxgk::Submission s;
        s.context = context_;
        s.command = CommandBuffer({0x18000080});
        s.patches = {Patch(0, QXGM_PATCH_STATE_BLOCK, 16, kCilNeverPatched)};
        s.allocations = {{block, 1, 0x00200000}};
        auto r = simdxgk::Submit(index_, s);
        EXPECT_EQ(r.renderStatus, STATUS_ILLEGAL_INSTRUCTION) << c.name;
        EXPECT_EQ(static_cast<QxgmContext *>(context_)->OwnState.StateAddress, 0u) << c.name;
    }
}

TEST_F(SubmissionTest, OwnerWithoutAStateAddressNeitherRestoresNorSaves)
{
    StartFamily(13);
    auto *context = static_cast<QxgmContext *>(context_);
    context->OwnState.StateHandle = 7; // registered, but given no state slot
    auto r = Submit(CommandBuffer({0x18000080}));
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(adapter_->Submission.StateBlockIndex, 0u) << "no save part ran";
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_STATE_RESTORES), 0u);
    context->OwnState.StateHandle = 0;
}

// Two boards no installer chained: the graphics kernel links each alone,
// and each answers its own segment query, so that a buffer on the second
// board that names one of its allocations runs there.
TEST_F(SubmissionTest, ASecondBoardAloneKeepsItsOwnSegments)
{
    StartFamily(13);
    BoardSetup board;
    board.deviceId = 0x9045;
    const int second = AddBoard(board);
    simdxgk::Hardware(second)->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*simdxgk::Hardware(second));
    simhw::InstallGart(*simdxgk::Hardware(second), {simhw::GartFormat::B, 0, 0, 0});
    ASSERT_EQ(simdxgk::StartAdapter(second), STATUS_SUCCESS);
    QxgmAdapter *other = Context(second);
    ASSERT_TRUE(engine.RunUntilIdle());
    EXPECT_NE(other->ChainUid, adapter_->ChainUid);
    EXPECT_NE(other->Hw.ApertureSegmentId, 0u);
    EXPECT_NE(adapter_->Hw.ApertureSegmentId, 0u);

    HANDLE device = simdxgk::CreateDevice(second);
    ASSERT_NE(device, nullptr);
    HANDLE context = simdxgk::CreateContext(second, device);
    ASSERT_NE(context, nullptr);
    QxgmAllocation allocation = {};
    allocation.size = 0x1000;
    simdxgk::Submission s;
    s.context = context;
    s.command = CommandBuffer({QXGM_PACKET_MEMORY_WRITE, 0, 0x5EC0DD, 0});
    s.patches = {Patch(0, 90, 20, 0x40)};
    s.allocations = {{&allocation, 1, 0x00123400}};
    auto r = simdxgk::Submit(second, s);
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    for (int i = 0; i < 10 && simdxgk::LastCompletedFence(second) != r.fenceId; i++) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    EXPECT_EQ(LocalDword(second, 0x00123440), 0x5EC0DDu);
    simdxgk::DestroyContext(second, context);
    simdxgk::DestroyDevice(second, device);
    simdxgk::StopAdapter(second);
}

// A never-linked adapter finds itself at every link index, whatever other
// never-linked adapter shares its chain id 0.
TEST(LinkedAdapterTest, AnAdapterAloneIsItsOwnMember)
{
    QxgmAdapter first = {}, second = {};
    first.ChainFirst = second.ChainFirst = &first;
    first.ChainNext = &second;
    EXPECT_EQ(QxgmFindLinkedAdapter(&second, 0), &second);
    EXPECT_EQ(QxgmFindLinkedAdapter(&first, 0), &first);
    second.LinksInChain = 1;
    EXPECT_EQ(QxgmFindLinkedAdapter(&second, 0), &second);
}

TEST(FenceWindowTest, OnlyValuesAfterTheReportedUpToTheSubmittedCount)
{
    EXPECT_TRUE(QxgmFenceInWindow(5, 4, 9));
    EXPECT_TRUE(QxgmFenceInWindow(9, 4, 9));
    EXPECT_FALSE(QxgmFenceInWindow(4, 4, 9)) << "already reported";
    EXPECT_FALSE(QxgmFenceInWindow(10, 4, 9)) << "beyond the last submitted";
    EXPECT_FALSE(QxgmFenceInWindow(QXGM_FENCE_POISON, 4, 9));
    // Wrapped window (submitted below reported).
    EXPECT_TRUE(QxgmFenceInWindow(0xFFFFFFFF, 0xFFFFFFF0, 2));
    EXPECT_TRUE(QxgmFenceInWindow(0, 0xFFFFFFF0, 2));
    EXPECT_TRUE(QxgmFenceInWindow(2, 0xFFFFFFF0, 2));
    EXPECT_FALSE(QxgmFenceInWindow(3, 0xFFFFFFF0, 2));
    EXPECT_FALSE(QxgmFenceInWindow(0xFFFFFFF0, 0xFFFFFFF0, 2));
}

TEST_F(SubmitTest, IdleWaitSeesCompletionsWithInterruptsOff)
{
    StartFamily(13);
    engine_->Hold();
    auto r = Submit(CommandBuffer({0x18000080, 0x18000100}));
    ASSERT_EQ(r.submitStatus, STATUS_SUCCESS);
    // As the stop does: interrupts off first, then the wait for the engine.
    QxgmDisableEngineInterrupts(adapter_);
    engine_->Release();
    const uint64_t before = sim::ClockNow();
    EXPECT_TRUE(QxgmWaitEngineIdle(adapter_));
    EXPECT_LT(sim::ClockNow() - before, 1000000u) << "well inside the idle limit";
    EXPECT_EQ(adapter_->Submission.ReportedFence, r.fenceId);
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), r.fenceId);
}

TEST_F(SubmitTest, StopWithWorkOutstandingDoesNotWaitTheIdleLimit)
{
    StartFamily(13);
    engine_->Hold();
    auto r = Submit(CommandBuffer({0x18000080}));
    ASSERT_EQ(r.submitStatus, STATUS_SUCCESS);
    engine_->Release();
    const uint64_t before = sim::ClockNow();
    StopBoard();
    EXPECT_LT(sim::ClockNow() - before, 5000000u) << "the idle limit is 15,000,000";
}

// At a high engine clock with the fence-register option on, a fence
// interrupt's completion is read from the engine's fence register, which
// the close of every submission writes.
TEST_F(SubmitTest, FenceInterruptAtHighClockReadsTheFenceRegister)
{
    StartFamily(13);
    engine_->Hold();
    auto r = Submit(CommandBuffer({0x18000080}));
    ASSERT_EQ(r.submitStatus, STATUS_SUCCESS);
    engine_->Release();
    ASSERT_TRUE(engine_->RunUntilIdle());
    ASSERT_EQ(hw_->Registers().Peek(QXGM_REG_FENCE), r.fenceId);
    fence_[QXGM_FENCE_DMA] = 0; // the page has not caught up
    adapter_->Interrupt.CurrentSecondaryStatus = QXGM_IRQ2_FENCE_REGISTER;
    // The word in the buffer is the processes' to write: the driver follows
    // only its own copy.
    adapter_->ClockShared[QXGM_CLOCK_SHARED_FENCE_REGISTER] = 1;
    adapter_->Power.CurrentEngineClock = 421;
    EXPECT_FALSE(QxgmCheckFences(adapter_));
    adapter_->ClockShared[QXGM_CLOCK_SHARED_FENCE_REGISTER] = 0;
    QxgmSetClockSharedOption(adapter_, QXGM_CLOCK_SHARED_FENCE_REGISTER, 1);
    EXPECT_EQ(adapter_->ClockShared[QXGM_CLOCK_SHARED_FENCE_REGISTER], 1u) << "the processes read it";

    adapter_->Power.CurrentEngineClock = 420; // not above the limit: the page
    EXPECT_FALSE(QxgmCheckFences(adapter_));
    adapter_->Power.CurrentEngineClock = 421;
    EXPECT_TRUE(QxgmCheckFences(adapter_));
    EXPECT_EQ(adapter_->Submission.ReportedFence, r.fenceId);
    adapter_->Interrupt.CurrentSecondaryStatus = 0;
}
} // namespace

namespace
{

// A triangle built as a user-mode driver builds it goes through Render,
// Patch and SubmitCommand; the engine draws it into the target allocation,
// which then holds exactly what the reference rasteriser covers.
constexpr uint32_t kTriW = 32, kTriH = 32;
constexpr uint64_t kTriTarget = 0x00140000, kTriData = 0x00150000;
constexpr uint32_t kTriColour = 0xFF20C040, kBackground = 0x5A5A5A5A;
const triangle::Vertex kTriangle[3] = {
    {3.25f, 2.5f, kTriColour}, {29.5f, 9.75f, kTriColour}, {11.0f, 30.0f, kTriColour}};

class TriangleTest : public SubmitTest
{
  protected:
    void Prepare(ULONG family)
    {
        StartFamily(family);
        target_.size = triangle::TargetBytes(kTriW, kTriH);
        data_.size = 0x1000;
        triangle::WriteData(hw_->VideoMemory() + kTriData, kTriangle, kTriW, kTriH);
        std::vector<uint32_t> fill(target_.size / 4, kBackground);
        std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
    }
    simdxgk::SubmissionResult Send(const triangle::CommandWriter &w)
    {
        return Submit(CommandBuffer(w.dwords), w.patches, {{&target_, 1, kTriTarget}, {&data_, 1, kTriData}});
    }
    std::vector<uint32_t> Target() const
    {
        std::vector<uint32_t> out(target_.size / 4);
        std::memcpy(out.data(), hw_->VideoMemory() + kTriTarget, target_.size);
        return out;
    }
    static std::vector<uint32_t> Reference()
    {
        std::vector<uint32_t> out(kTriW * kTriH, kBackground);
        const float xs[3] = {kTriangle[0].x, kTriangle[1].x, kTriangle[2].x};
        const float ys[3] = {kTriangle[0].y, kTriangle[1].y, kTriangle[2].y};
        for (const auto &[x, y] : reference_raster::Covered(xs, ys, kTriW, kTriH))
            out[y * kTriW + x] = kTriColour;
        return out;
    }
    size_t Draws() const { return engine_->ThreeD().Draws().size(); }

    QxgmAllocation target_ = {}, data_ = {};
};

class TriangleFamilyTest : public TriangleTest, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(TriangleFamilyTest, TargetAllocationHoldsTheReference)
{
    Prepare(GetParam());
    auto r = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    ASSERT_EQ(Draws(), 1u);
    EXPECT_EQ(engine_->ThreeD().Draws()[0].triangles, 1u);
    EXPECT_EQ(Target(), Reference());
}

// The OpenGL driver's forms of the draw family reach the engine through the
// check and draw the same triangle: start and count without the instance
// word, inline entries (with flag 21 their no-edge bits), and a fan between
// the all-ones and zero writes of 23/2.
TEST_P(TriangleFamilyTest, TheOpenGlDrawFormsDrawTheReference)
{
    Prepare(GetParam());
    const std::vector<std::vector<uint32_t>> forms = {
        {0x8900000C, 0, 3},
        {0x8920000E, 0, 3},
        {0x89000006u | 3u << 5, 0x00010000, 0x00000002},
        {0x89200066, 0x80010000, 0x00000002},
        {0x8920006A, 0, 0x80000001, 2},
        {0x25005C08, 0xFFFFFFFF, 0x8B80000E, 0, 3, 0x25005C08, 0},
    };
    const std::vector<uint32_t> fill(target_.size / 4, kBackground);
    for (size_t f = 0; f < forms.size(); ++f) {
        SCOPED_TRACE(::testing::Message() << "form " << f);
        std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
        triangle::CommandWriter w;
        triangle::WriteTriangleState(w, kTriW, kTriH);
        w.dwords.insert(w.dwords.end(), forms[f].begin(), forms[f].end());
        auto r = Send(w);
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
        ASSERT_EQ(Draws(), f + 1);
        const simhw::DrawRecord &d = engine_->ThreeD().Draws()[f];
        EXPECT_EQ(d.triangles, 1u);
        EXPECT_EQ(d.hiddenEdges, f == 3 || f == 4 ? 1u : 0u);
        EXPECT_EQ(Target(), Reference());
    }
}

// Every submission clears the address registers after its state restore: a
// buffer that only draws finds no stream, program or target an earlier one
// set, and draws nothing.
TEST_P(TriangleFamilyTest, AddressesOfAnEarlierSubmissionNeverReachALaterBuffer)
{
    Prepare(GetParam());
    auto first = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(first.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(first.fenceId));
    std::vector<uint32_t> fill(target_.size / 4, kBackground);
    std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
    triangle::CommandWriter drawOnly;
    drawOnly.DrawList(3);
    auto second = Send(drawOnly);
    ASSERT_EQ(second.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(second.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    ASSERT_EQ(Draws(), 2u);
    EXPECT_FALSE(engine_->ThreeD().Draws()[1].drawn);
    EXPECT_EQ(Target(), fill);
}

// The counted draw takes its primitive count from a register, which no
// check can bound: an absurd count runs until the engine's work bound, where
// the engine hangs inside the draw. The kernel's timeout detection resets
// the board; memory around the submitter's allocations is untouched, and
// the next submission draws.
TEST_P(TriangleFamilyTest, AnEndlessDrawHangsTheEngineUntilTheKernelResetsIt)
{
    Prepare(GetParam());
    simdxgk::SetTimeoutDetection(index_, true);
    // A board that does little within the timeout, so the test is short.
    engine_->ThreeD().SetWorkBound(1u << 16);
    constexpr uint32_t kOthersBegin = 0x00100000, kOthersEnd = 0x00180000;
    constexpr uint8_t kOthers = 0xC3;
    const std::pair<uint32_t, uint32_t> others[] = {{kOthersBegin, static_cast<uint32_t>(kTriTarget)},
                                                    {static_cast<uint32_t>(kTriTarget) + target_.size,
                                                     static_cast<uint32_t>(kTriData)},
                                                    {static_cast<uint32_t>(kTriData + data_.size), kOthersEnd}};
    for (const auto &[from, to] : others)
        std::memset(hw_->VideoMemory() + from, kOthers, to - from);

    triangle::CommandWriter w;
    triangle::WriteTriangleState(w, kTriW, kTriH);
    w.Regs(23, 110, {0});
    w.Regs(23, 111, {0x50000000}); // 0xF0000000 vertices of a triangle list
    w.dwords.insert(w.dwords.end(), {0x8900001C, 0, 0});
    const auto hung = Send(w);
    ASSERT_EQ(hung.renderStatus, STATUS_SUCCESS);
    ASSERT_NE(hung.fenceId, 0u);
    for (int i = 0; i < 10 && !engine_->Hung(); i++) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    ASSERT_TRUE(engine_->Hung());
    EXPECT_EQ(engine_->Overruns(), 1u);
    EXPECT_TRUE(engine_->Faults().empty());
    ASSERT_EQ(Draws(), 1u);
    EXPECT_EQ(engine_->ThreeD().Draws()[0].count, 0xF0000000u);
    EXPECT_LT(engine_->ThreeD().Draws()[0].triangles, 1u << 16);
    // The triangle the first three vertices make was drawn before the hang.
    EXPECT_EQ(Target(), Reference());

    for (int i = 0; i < 600 && simdxgk::TimeoutCount(index_) == 0; i++) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    ASSERT_EQ(simdxgk::TimeoutCount(index_), 1u);
    EXPECT_FALSE(engine_->Hung());
    EXPECT_EQ(simdxgk::AbortedCount(index_), 1u);
    for (const auto &[from, to] : others)
        for (uint32_t at = from; at < to; at++)
            ASSERT_EQ(hw_->VideoMemory()[at], kOthers) << "at " << at;

    const std::vector<uint32_t> fill(target_.size / 4, kBackground);
    std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
    const auto next = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(next.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(next.fenceId, 200));
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(engine_->ThreeD().Draws().back().triangles, 1u);
    EXPECT_EQ(Target(), Reference());
    EXPECT_EQ(engine_->Overruns(), 1u);
}

// On a board with a hybrid peer, a target patched as its allocation's copy
// in the peer range (kind 146) is drawn there, through the range's pages,
// when the copy holds the target's rows; a copy one row short, an
// allocation without a copy, or a board without the peer is refused with
// nothing drawn anywhere.
D3DDDI_PATCHLOCATIONLIST &PatchOf(triangle::CommandWriter &w, uint32_t block, uint32_t index);

// Bulk writes take the engine's work by what they write: one unit for each
// 64 elements (or part) of a clear, a 2D fill, an expansion of a stored
// clear or a hierarchical-depth write, one for each 256 bytes (or part) of a
// copy or a compression-data reset. A buffer of such operations up to the
// bound runs and leaves what they write; one more and the engine is still
// busy at the kernel's timeout, which resets it, and the next buffer runs.
// Memory around the allocations stays as it was either way.
TEST_P(TriangleFamilyTest, BulkWritesPastTheWorkBoundHangTheEngineUntilTheReset)
{
    Prepare(GetParam());
    simdxgk::SetTimeoutDetection(index_, true);
    constexpr uint32_t kPixels = kTriW * kTriH, kColour = 0xFF3366CC, kDepth = 0x00ABCDEF;
    constexpr uint64_t kSurface = 0x00160000;
    constexpr uint32_t kAroundBegin = 0x00100000, kAroundEnd = 0x00180000, kHalf = kPixels * 2;
    constexpr uint32_t kReset = kHalf - 8; // not a whole number of units
    constexpr uint8_t kAround = 0xC3, kSurfaceFill = 0x5A;
    constexpr UINT kSurfaceAllocation = 2, kShift14 = 41, kShift5 = 46;
    QxgmAllocation surface = {};
    surface.size = QXGM_TILE_BYTES;
    surface.alignment = QXGM_TILE_BYTES;
    const std::pair<uint32_t, uint32_t> around[] = {
        {kAroundBegin, static_cast<uint32_t>(kTriTarget)},
        {static_cast<uint32_t>(kTriTarget) + target_.size, static_cast<uint32_t>(kTriData)},
        {static_cast<uint32_t>(kTriData + data_.size), static_cast<uint32_t>(kSurface)},
        {static_cast<uint32_t>(kSurface) + surface.size, kAroundEnd}};
    for (const auto &[from, to] : around)
        std::memset(hw_->VideoMemory() + from, kAround, to - from);
    const uint32_t pitch = triangle::TargetBytes(kTriW, 1);
    auto patch = [](triangle::CommandWriter &w, UINT allocation, UINT offset) {
        D3DDDI_PATCHLOCATIONLIST p = {};
        p.AllocationIndex = allocation;
        p.DriverId = triangle::kPlain;
        p.PatchOffset = 16 + static_cast<UINT>(w.dwords.size()) * 4;
        p.AllocationOffset = offset;
        w.patches.push_back(p);
    };
    auto clearRect = [](triangle::CommandWriter &w, uint32_t width, uint32_t height) {
        w.Regs(5, 1, {0});
        w.Regs(5, 2, {height << 16 | width});
    };
    auto colourTarget = [&](triangle::CommandWriter &w, uint32_t control) {
        w.Address(22, 31, triangle::kTargetAllocation, triangle::kAligned64, 0);
        w.Regs(22, 39, {pitch / 64});
        w.Regs(22, 105, {control});
        w.Regs(22, 113, {1u << 29});
        w.Regs(22, 73, {kColour, 0, 0, 0});
        clearRect(w, kTriW, kTriH);
    };
    enum class Kind { Clear, Fill, Copy, Expansion, DepthExpansion, CompressionReset, HierarchicalDepth };
    // What one operation does and the units it takes, as the rule above
    // counts them.
    const struct {
        const char *name;
        Kind kind;
        uint64_t units;
    } kinds[] = {{"Clears", Kind::Clear, kPixels / 64},
                 {"Fills", Kind::Fill, kPixels / 64},
                 {"CopiesOfHalfTheTarget", Kind::Copy, (kHalf + 255) / 256},
                 {"ExpansionsOfTheStoredClear", Kind::Expansion, kPixels / 64},
                 {"DepthExpansions", Kind::DepthExpansion, kPixels / 64},
                 {"CompressionResetsOfAPartUnit", Kind::CompressionReset, (kReset + 255) / 256},
                 {"HierarchicalDepthWrites", Kind::HierarchicalDepth, 32 * 32 / 64}};
    unsigned hangs = 0;
    for (const auto &k : kinds)
        for (const uint32_t count : {64u, 65u}) {
            SCOPED_TRACE(::testing::Message() << k.name << " x " << count);
            engine_->ThreeD().SetWorkBound(64 * k.units);
            std::vector<uint32_t> fill(target_.size / 4, kBackground);
            if (k.kind == Kind::Copy)
                std::fill(fill.begin(), fill.begin() + kPixels / 2, kColour);
            std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
            std::memset(hw_->VideoMemory() + kSurface, kSurfaceFill, surface.size);
            triangle::CommandWriter w;
            switch (k.kind) {
            case Kind::Clear:
                colourTarget(w, 1u | 80u << 1 | 0xFu << 10);
                w.Regs(7, 0, {1u << 13 | 1u << 15});
                w.dwords.insert(w.dwords.end(), count, 0xD4401001u);
                break;
            case Kind::Fill:
                w.dwords.insert(w.dwords.end(), {0x25006804u, 0xFFFFFFFFu, 0x25006810u, kColour});
                for (uint32_t i = 0; i < count; i++) {
                    w.dwords.push_back(0x11F0A780u);
                    patch(w, triangle::kTargetAllocation, 0);
                    w.dwords.insert(w.dwords.end(), {0, 0x00500000u | pitch, 0, kTriH << 13 | kTriW});
                }
                break;
            case Kind::Copy:
                for (uint32_t i = 0; i < count; i++) {
                    w.dwords.push_back(0x30000000u | kHalf << 4);
                    patch(w, triangle::kTargetAllocation, 0);
                    w.dwords.push_back(0);
                    patch(w, triangle::kTargetAllocation, kHalf);
                    w.dwords.push_back(0);
                }
                break;
            case Kind::Expansion:
                colourTarget(w, 1u | 80u << 1 | 1u << 18);
                w.Regs(22, 1, {0x10});
                w.dwords.insert(w.dwords.end(), count, 0x54401001u);
                break;
            case Kind::DepthExpansion:
                w.Address(7, 11, kSurfaceAllocation, kShift14, 0);
                w.Regs(7, 10, {1u << 1});
                w.Regs(7, 6, {2});
                w.Regs(7, 5, {kDepth});
                w.Regs(6, 0, {0});
                clearRect(w, kTriW, kTriH);
                for (uint32_t i = 0; i < count; i++) {
                    w.Regs(7, 4, {1u << 19});
                    w.dwords.push_back(0x54001C03u);
                }
                break;
            case Kind::CompressionReset:
                w.Address(22, 71, kSurfaceAllocation, kShift5, 0);
                w.Regs(22, 72, {kReset / 8});
                w.dwords.insert(w.dwords.end(), count, 0x54005840u);
                break;
            case Kind::HierarchicalDepth:
                // A clear of the hierarchical buffer alone: 256 x 256 pixels
                // are 32 x 32 of its 16-byte elements, one tile.
                w.Address(6, 7, kSurfaceAllocation, kShift14, 0);
                w.Regs(6, 8, {1u | 4u << 1});
                w.Regs(6, 10, {kDepth});
                w.Regs(6, 0, {1u << 21});
                w.Regs(7, 0, {1u << 13});
                clearRect(w, 256, 256);
                w.dwords.insert(w.dwords.end(), count, 0xD4401001u);
                break;
            }
            const auto r = Submit(CommandBuffer(w.dwords), w.patches,
                                  {{&target_, 1, kTriTarget}, {&data_, 1, kTriData}, {&surface, 1, kSurface}});
            ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
            ASSERT_NE(r.fenceId, 0u);
            if (count == 64) {
                ASSERT_TRUE(WaitCompleted(r.fenceId));
                EXPECT_FALSE(engine_->Hung());
                ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
                std::vector<uint32_t> words(surface.size / 4);
                std::memcpy(words.data(), hw_->VideoMemory() + kSurface, surface.size);
                const uint32_t untouched = kSurfaceFill * 0x01010101u;
                switch (k.kind) {
                case Kind::Clear:
                case Kind::Fill:
                case Kind::Copy:
                case Kind::Expansion:
                    EXPECT_EQ(Target(), std::vector<uint32_t>(kPixels, kColour));
                    break;
                case Kind::DepthExpansion:
                    EXPECT_EQ(std::count(words.begin(), words.end(), (untouched & 0xFF000000u) | kDepth),
                              std::ptrdiff_t(kPixels));
                    EXPECT_EQ(std::count(words.begin(), words.end(), untouched),
                              std::ptrdiff_t(words.size() - kPixels));
                    break;
                case Kind::CompressionReset:
                    EXPECT_EQ(std::count(words.begin(), words.begin() + kReset / 4, 0u), std::ptrdiff_t(kReset / 4));
                    EXPECT_EQ(std::count(words.begin() + kReset / 4, words.end(), untouched),
                              std::ptrdiff_t(words.size() - kReset / 4));
                    break;
                case Kind::HierarchicalDepth:
                    EXPECT_EQ(words, std::vector<uint32_t>(words.size(), kDepth));
                    break;
                }
            } else {
                for (int i = 0; i < 10 && !engine_->Hung(); i++) {
                    sim::ClockAdvance(kFrame);
                    simdxgk::RunDpcs();
                }
                ASSERT_TRUE(engine_->Hung());
                hangs++;
                EXPECT_TRUE(engine_->Faults().empty());
                for (int i = 0; i < 600 && simdxgk::TimeoutCount(index_) < hangs; i++) {
                    sim::ClockAdvance(kFrame);
                    simdxgk::RunDpcs();
                }
                ASSERT_EQ(simdxgk::TimeoutCount(index_), hangs);
                EXPECT_FALSE(engine_->Hung());
            }
            EXPECT_EQ(engine_->Overruns(), hangs);
            for (const auto &[from, to] : around)
                for (uint32_t at = from; at < to; at++)
                    ASSERT_EQ(hw_->VideoMemory()[at], kAround) << "at " << at;
        }
    // After the resets an ordinary buffer draws.
    engine_->ThreeD().SetWorkBound(simhw::Engine3D::kDefaultWorkBound);
    const std::vector<uint32_t> fill(target_.size / 4, kBackground);
    std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
    const auto next = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(next.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(next.fenceId, 200));
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(Target(), Reference());
}


TEST_P(TriangleFamilyTest, ATargetInItsPeerRangeCopyIsDrawnThereInsideTheCopy)
{
    Prepare(GetParam());
    constexpr uint64_t kPeerPhysical = 0x7F000000;
    constexpr uint32_t kPeerBytes = 0x100000;
    std::vector<uint8_t> peer(kPeerBytes);
    const int range = sim::bus::AddPhysicalRange({kPeerPhysical, kPeerBytes, peer.data()});
    ASSERT_GE(range, 0);
    const ULONG mapped[3] = {ULONG(kPeerPhysical), 0, kPeerBytes}, other[3] = {0, 0, 0};
    adapter_->Hw.HybridPeer = 1;
    QxgmMapPeerRange(adapter_, mapped, other);
    ASSERT_NE(adapter_->Allocations.RegionHeap, nullptr);
    const uint32_t pitch = triangle::TargetBytes(kTriW, 1);
    QxgmRegionNode *node = QxgmRegionHeapAlloc(adapter_->Allocations.RegionHeap, pitch * kTriH, 16384);
    ASSERT_NE(node, nullptr);
    const uint32_t region = node->AlignedStart;
    ASSERT_LE(region + pitch * kTriH, kPeerBytes);

    const struct {
        const char *name;
        ULONG rows; // of the copy
        bool placed, hybrid;
    } cases[] = {{"TheWholeCopy", kTriH, true, true},
                 {"ACopyOneRowShort", kTriH - 1, true, true},
                 {"NoCopy", kTriH, false, true},
                 {"NoHybridPeer", kTriH, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(peer.begin(), peer.end(), uint8_t(0x5A));
        const std::vector<uint32_t> fill(target_.size / 4, kBackground);
        std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
        target_.height = c.rows;
        target_.regionNode = c.placed ? node : nullptr;
        target_.regionAddress = c.placed ? region : 0;
        target_.regionPitch = c.placed ? pitch : 0;
        adapter_->Hw.HybridPeer = c.hybrid;
        const size_t before = Draws();
        triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
        PatchOf(w, 22, 31).DriverId = 146;
        const auto r = Send(w);
        const bool accepted = c.rows == kTriH && c.placed && c.hybrid;
        if (accepted) {
            ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
            ASSERT_TRUE(WaitCompleted(r.fenceId));
            ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
            ASSERT_EQ(Draws(), before + 1);
        } else {
            EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(Draws(), before);
        }
        // The copy holds the triangle (rows of the target's pitch), the
        // allocation itself and the rest of the range stay as they were.
        std::vector<uint32_t> copy(kTriW * kTriH);
        for (uint32_t y = 0; y < kTriH; y++)
            std::memcpy(&copy[y * kTriW], &peer[region + y * pitch], kTriW * 4);
        EXPECT_EQ(copy, accepted ? Reference() : std::vector<uint32_t>(kTriW * kTriH, kBackground));
        EXPECT_EQ(Target(), fill);
        for (uint32_t at = 0; at < kPeerBytes; at++) {
            if (at < region || at >= region + pitch * kTriH) {
                ASSERT_EQ(peer[at], 0x5A) << "peer byte " << at;
            }
        }
    }
    target_.regionNode = nullptr;
    adapter_->Hw.HybridPeer = 0;
    QxgmRegionHeapFree(adapter_->Allocations.RegionHeap, node);
    sim::bus::RemovePhysicalRange(range);
}

INSTANTIATE_TEST_SUITE_P(Families, TriangleFamilyTest, ::testing::Values(11u, 13u, 14u),
                         [](const auto &param) { return "Family" + std::to_string(param.param); });

// Index of the dword after the header of the register write of (block, index).
size_t ValueOf(const triangle::CommandWriter &w, uint32_t block, uint32_t index)
{
    for (size_t k = 0; k < w.dwords.size(); ++k)
        if (w.dwords[k] == triangle::CommandWriter::Header(1, block, index))
            return k + 1;
    ADD_FAILURE() << "no write of " << block << ", " << index;
    return 0;
}

D3DDDI_PATCHLOCATIONLIST &PatchOf(triangle::CommandWriter &w, uint32_t block, uint32_t index)
{
    const UINT offset = 16 + static_cast<UINT>(ValueOf(w, block, index)) * 4;
    for (auto &p : w.patches)
        if (p.PatchOffset == offset)
            return p;
    ADD_FAILURE() << "no patch of " << block << ", " << index;
    return w.patches[0];
}

struct BadTriangle {
    const char *name;
    void (*spoil)(triangle::CommandWriter &w);
    const char *logged;
    bool earlierTriangle = false; // a good triangle is submitted first
};

void PrintTo(const BadTriangle &b, std::ostream *os)
{
    *os << b.name;
}

class BadTriangleTest : public TriangleTest, public ::testing::WithParamInterface<BadTriangle>
{
};

TEST_P(BadTriangleTest, IsRefusedAndNothingIsDrawn)
{
    const BadTriangle &b = GetParam();
    Prepare(13);
    if (b.earlierTriangle) {
        auto first = Send(triangle::Build(kTriW, kTriH));
        ASSERT_EQ(first.renderStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(first.fenceId));
    }
    const std::vector<uint32_t> before = Target();
    const size_t draws = Draws();
    triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
    b.spoil(w);
    sim::debug::Clear();
    auto r = Send(w);
    EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.fenceId, 0u);
    EXPECT_TRUE(sim::debug::Contains(b.logged)) << "the refusal says why";
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(Draws(), draws);
    EXPECT_EQ(Target(), before);
    // The context's later buffers still run.
    auto next = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(next.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(next.fenceId));
    EXPECT_EQ(Target(), Reference());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTriangleTest,
    ::testing::Values(
        BadTriangle{"StreamLastBytePastItsAllocation",
                    [](triangle::CommandWriter &w) { PatchOf(w, 23, 88).AllocationOffset = 0x1000; },
                    "lies outside its allocation"},
        BadTriangle{"UnpatchedStreamBase",
                    [](triangle::CommandWriter &w) {
                        D3DDDI_PATCHLOCATIONLIST &p = PatchOf(w, 23, 48);
                        w.dwords[(p.PatchOffset - 16) / 4] = static_cast<uint32_t>(kTriData);
                        p.AllocationOffset = kCilNeverPatched;
                    },
                    "a vertex stream it reads is not inside its allocation"},
        BadTriangle{"TargetOverItsAllocation",
                    [](triangle::CommandWriter &w) {
                        w.dwords[ValueOf(w, 3, 188)] = (2 * kTriH - 1) << 16 | (kTriW - 1);
                    },
                    "a target it writes reaches past its allocation"},
        BadTriangle{"MaskedAddressWrite",
                    [](triangle::CommandWriter &w) {
                        w.dwords.insert(w.dwords.end() - 4,
                                        {triangle::CommandWriter::Header(1, 23, 48) | 1, 0, 0xFFFFFFFF});
                    },
                    "with a mask"},
        // State the engine stops on: a depth surface it cannot address, a
        // linear target without rows.
        BadTriangle{"DepthSurfaceOfNoEncoding",
                    [](triangle::CommandWriter &w) {
                        w.dwords.resize(w.dwords.size() - 4);
                        w.Address(7, 11, triangle::kTargetAllocation, 41, 0);
                        w.Regs(7, 10, {1u << 1});
                        w.Regs(7, 6, {0});
                        w.DrawList(3);
                    },
                    "its depth surface has no encoding or no tiles across"},
        BadTriangle{"DepthSurfaceOfNoTilesAcross",
                    [](triangle::CommandWriter &w) {
                        w.dwords.resize(w.dwords.size() - 4);
                        w.Address(7, 11, triangle::kTargetAllocation, 41, 0);
                        w.Regs(7, 10, {0});
                        w.Regs(7, 6, {1});
                        w.DrawList(3);
                    },
                    "its depth surface has no encoding or no tiles across"},
        // A vertex input of a format the fetch unit does not convert, set
        // whole or made of old and new bits by a mask.
        BadTriangle{"VertexInputOfAnUnknownFormat",
                    [](triangle::CommandWriter &w) {
                        w.dwords.resize(w.dwords.size() - 4);
                        w.Regs(23, 8, {1u << 11 | 127u});
                        w.DrawList(3);
                    },
                    "it sets a vertex input of a format the engine does not fetch"},
        BadTriangle{"VertexInputFormatSetInPartByAMask",
                    [](triangle::CommandWriter &w) {
                        w.dwords.resize(w.dwords.size() - 4);
                        w.dwords.insert(w.dwords.end(), {0x25000001u | 23u << 10 | 8u << 2, 0x40, 0x40});
                        w.DrawList(3);
                    },
                    "it sets a vertex input of a format the engine does not fetch"},
        BadTriangle{"StencilPlaneOfNoTilesAcross",
                    [](triangle::CommandWriter &w) {
                        w.dwords.resize(w.dwords.size() - 4);
                        w.Address(7, 7, triangle::kTargetAllocation, 41, 0);
                        w.Regs(7, 8, {0});
                        w.Regs(7, 1, {1u << 17});
                        w.DrawList(3);
                    },
                    "its stencil plane has no tiles across"},
        BadTriangle{"StencilPlaneOfTilesSetByAnEarlierSubmission",
                    [](triangle::CommandWriter &w) {
                        w.dwords.resize(w.dwords.size() - 4);
                        w.Address(7, 7, triangle::kTargetAllocation, 41, 0);
                        w.Regs(7, 1, {1u << 17});
                        w.DrawList(3);
                    },
                    "its stencil plane has a range set only by an earlier submission"},
        // The engine runs a program from a kernel copy: its address is set
        // by a write of its own, with a whole word inside its allocation.
        BadTriangle{"ProgramAddressBesideOtherRegisters",
                    [](triangle::CommandWriter &w) {
                        const size_t k = ValueOf(w, 10, 82);
                        const UINT offset = 16 + static_cast<UINT>(k) * 4;
                        w.dwords[k - 1] = triangle::CommandWriter::Header(2, 10, 81);
                        w.dwords.insert(w.dwords.begin() + static_cast<long>(k), 0u);
                        for (auto &p : w.patches)
                            if (p.PatchOffset >= offset)
                                p.PatchOffset += 4;
                    },
                    "it writes a program address beside other registers"},
        BadTriangle{"ProgramAddressPatchedTwice",
                    [](triangle::CommandWriter &w) {
                        const D3DDDI_PATCHLOCATIONLIST p = PatchOf(w, 10, 82);
                        w.patches.insert(w.patches.begin(), p);
                    },
                    "its program address is patched twice"},
        BadTriangle{"ProgramOfNoWholeWordInside",
                    [](triangle::CommandWriter &w) { PatchOf(w, 13, 14).AllocationOffset = 0x1000 - 4; },
                    "a program it runs is not inside its allocation"},
        BadTriangle{"LinearTargetOfNoPitch",
                    [](triangle::CommandWriter &w) { w.dwords[ValueOf(w, 22, 39)] = 0; },
                    "a target it writes has no pitch"},
        BadTriangle{"PitchSetOnlyByAnEarlierSubmission",
                    [](triangle::CommandWriter &w) {
                        const size_t k = ValueOf(w, 22, 39);
                        w.dwords.erase(w.dwords.begin() + static_cast<long>(k) - 1,
                                       w.dwords.begin() + static_cast<long>(k) + 1);
                    },
                    "set only by an earlier submission", true}),
    [](const auto &param) { return std::string(param.param.name); });

// An indexed triangle: the engine reads 2-byte (format 5) or 4-byte (6)
// indices and stops when the index size register (23, 0) says otherwise.
struct IndexedTriangle {
    const char *name;
    uint32_t format;
    uint32_t indexSize;
    bool accepted;
};

void PrintTo(const IndexedTriangle &c, std::ostream *os)
{
    *os << c.name;
}

class IndexedTriangleTest : public TriangleTest, public ::testing::WithParamInterface<IndexedTriangle>
{
};

TEST_P(IndexedTriangleTest, DrawsOnlyWithTheSizeOfItsFormat)
{
    const IndexedTriangle &c = GetParam();
    Prepare(13);
    constexpr uint32_t kIndices = 0x300;
    const uint32_t bytes = c.format == 5 ? 2 : 4;
    for (uint32_t i = 0; i < 3; i++)
        std::memcpy(hw_->VideoMemory() + kTriData + kIndices + i * bytes, &i, bytes);
    const std::vector<uint32_t> before = Target();
    triangle::CommandWriter w;
    triangle::WriteTriangleState(w, kTriW, kTriH);
    w.Address(23, 3, triangle::kDataAllocation, triangle::kPlain, kIndices);
    w.Address(23, 104, triangle::kDataAllocation, triangle::kPlain, kIndices + 3 * bytes - 1);
    w.Regs(23, 0, {c.indexSize});
    w.dwords.insert(w.dwords.end(), {0x08000001u | 4u << 22 | c.format << 2, 0, 3, 1});
    sim::debug::Clear();
    auto r = Send(w);
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains("its index size")) << "the refusal says why";
        ASSERT_TRUE(engine_->RunUntilIdle());
        EXPECT_EQ(Target(), before);
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    EXPECT_EQ(Target(), Reference());
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexedTriangleTest,
                         ::testing::Values(IndexedTriangle{"TwoByteIndices", 5, 2, true},
                                           IndexedTriangle{"FourByteIndices", 6, 4, true},
                                           IndexedTriangle{"TwoByteFormatOverSizeFour", 5, 4, false},
                                           IndexedTriangle{"FourByteFormatOverSizeTwo", 6, 2, false},
                                           IndexedTriangle{"SizeZero", 5, 0, false}),
                         [](const auto &param) { return std::string(param.param.name); });

// An index range at address 0 is none, whatever its last byte says: a
// draw of indices from it reads no memory (its indices read as zeros),
// though the last byte is patched from an allocation.
TEST_F(TriangleTest, IndicesFromNoIndexRangeReadNoMemory)
{
    Prepare(13);
    triangle::CommandWriter w;
    triangle::WriteTriangleState(w, kTriW, kTriH);
    w.Address(23, 104, triangle::kDataAllocation, triangle::kPlain, 0x100);
    w.dwords.insert(w.dwords.end(), {0x88000000u | 4u << 22 | 5u << 2, 0, 3});
    bool low = false;
    engine_->WatchReads([&](uint64_t gpu, uint32_t bytes) { low = low || (bytes && gpu < kTriTarget); });
    auto r = Send(w);
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    engine_->WatchReads(nullptr);
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_FALSE(low) << "the draw read memory below its allocations";
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_GT(engine_->ThreeD().Draws().back().outOfRangeReads, 0u) << "its indices missed";
}

// A draw over an extent as wide as a surface of one tile across allows, or
// wider: the engine addresses pixel (x, y) in the tile of column x of its
// row of tiles, so a wider extent reaches past a one-tile allocation. The
// surface is the depth surface (16 or 24-bit), the stencil plane or a tiled
// A8R8G8B8 colour target; memory past its allocation must stay as it was.
struct WideDraw {
    const char *name;
    uint32_t depthEncoding; // 0: the surface is the stencil plane or colour target 'target'
    uint32_t target;
    uint32_t width;
    bool accepted;
    bool stencil = false;
};

void PrintTo(const WideDraw &c, std::ostream *os)
{
    *os << c.name;
}

class WideDrawTest : public SubmitTest, public ::testing::WithParamInterface<WideDraw>
{
  protected:
    static constexpr uint64_t kTarget = 0x00300000, kData = 0x00330000, kSurface = 0x00340000;
    static constexpr uint32_t kHeight = 16, kGuardBytes = 0x100000, kFill = 0x5A5A5A5A;
    static constexpr UINT kSurfaceAllocation = 2, kShift14 = 41;

    triangle::CommandWriter Build(const WideDraw &c)
    {
        triangle::CommandWriter w;
        triangle::WriteTriangleState(w, c.width, kHeight);
        if (c.depthEncoding) {
            w.Address(7, 11, kSurfaceAllocation, kShift14, 0);
            w.Regs(7, 10, {1u << 1}); // one tile across
            w.Regs(7, 6, {c.depthEncoding});
            w.Regs(7, 4, {0x8});     // depth writes on
            w.Regs(6, 0, {7u << 1}); // the test always passes
            w.Regs(22, 27, {1});     // the depth-culling block's enable
        } else if (c.stencil) {
            w.Address(7, 7, kSurfaceAllocation, kShift14, 0);
            w.Regs(7, 8, {1u << 1});   // one tile across
            w.Regs(7, 1, {1u << 17});  // the late stencil enable
            w.Regs(6, 0, {1u << 6});   // the test always passes
            // Both faces write zero where the test and depth pass.
            w.Regs(7, 2, {1u << 6 | 0xFFu << 20, 1u << 6 | 0xFFu << 20});
        } else {
            const uint32_t t = c.target;
            w.Address(22, 31 + t, kSurfaceAllocation, triangle::kAligned64, 0);
            w.Regs(22, 39 + t, {64}); // 64 elements: one tile across
            w.Regs(22, 105 + t, {1u | 80u << 1 | 0xFu << 10});
            w.Regs(22, 113 + t, {0}); // tiled from the tile's origin
        }
        w.DrawList(3);
        return w;
    }
    std::vector<uint8_t> Bytes(uint64_t at, uint32_t size) const
    {
        return std::vector<uint8_t>(hw_->VideoMemory() + at, hw_->VideoMemory() + at + size);
    }
};

TEST_P(WideDrawTest, ReachesOnlyItsAllocation)
{
    const WideDraw &c = GetParam();
    StartFamily(13);
    QxgmAllocation target = {}, data = {}, surface = {};
    target.size = triangle::TargetBytes(c.width, kHeight);
    data.size = 0x1000;
    surface.size = QXGM_TILE_BYTES;
    surface.alignment = QXGM_TILE_BYTES;
    ASSERT_LE(kSurface + surface.size + kGuardBytes, hw_->VideoMemorySize());
    // A triangle over the whole extent.
    const float w = static_cast<float>(c.width), h = kHeight;
    const triangle::Vertex v[3] = {
        {-1, -1, kTriColour}, {2 * w + 2, -1, kTriColour}, {-1, 2 * h + 2, kTriColour}};
    triangle::WriteData(hw_->VideoMemory() + kData, v, c.width, kHeight);
    std::memset(hw_->VideoMemory() + kSurface, 0x5A, surface.size + kGuardBytes);
    const std::vector<uint8_t> surfaceBefore = Bytes(kSurface, surface.size),
                               guardBefore = Bytes(kSurface + surface.size, kGuardBytes);
    sim::debug::Clear();
    auto r = Submit(CommandBuffer(Build(c).dwords), Build(c).patches,
                    {{&target, 1, kTarget}, {&data, 1, kData}, {&surface, 1, kSurface}});
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains(c.depthEncoding ? "its depth surface reaches past its allocation"
                                         : c.stencil     ? "its stencil plane reaches past its allocation"
                                                         : "a target it writes reaches past its tiles across"))
            << "the refusal says why";
    } else {
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
        EXPECT_NE(Bytes(kSurface, surface.size), surfaceBefore) << "the draw wrote its surface";
    }
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(Bytes(kSurface + surface.size, kGuardBytes), guardBefore) << "memory past the surface changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideDrawTest,
    ::testing::Values(WideDraw{"Depth16OneTileWide", 1, 0, 128, true},
                      WideDraw{"Depth16OneColumnPast", 1, 0, 129, false},
                      WideDraw{"Depth16Extent1024", 1, 0, 1024, false},
                      WideDraw{"Depth24OneTileWide", 2, 0, 64, true},
                      WideDraw{"Depth24OneColumnPast", 2, 0, 65, false},
                      WideDraw{"Depth24Extent1024", 2, 0, 1024, false},
                      WideDraw{"Target0OneTileWide", 0, 0, 64, true},
                      WideDraw{"Target0Extent1024", 0, 0, 1024, false},
                      WideDraw{"Target1Extent1024", 0, 1, 1024, false},
                      WideDraw{"Target2OneColumnPast", 0, 2, 65, false},
                      WideDraw{"Target3Extent1024", 0, 3, 1024, false},
                      WideDraw{"Target3OneTileWide", 0, 3, 64, true},
                      WideDraw{"StencilOneTileWide", 0, 0, 128, true, true},
                      WideDraw{"StencilOneColumnPast", 0, 0, 129, false, true},
                      WideDraw{"StencilExtent1024", 0, 0, 1024, false, true}),
    [](const auto &param) { return std::string(param.param.name); });

// A program's words the engine fetches past its allocation: a program at
// the end of its allocation runs on into the next words, and a branch may
// leave it. The next allocation holds another process's code, which sets
// the colour a stage passes on to white: the attacker's target must never
// show it. Each bind runs the kernel's copy of the words up to the
// allocation's end, with end words after it.
enum class Stage { Vertex, Pixel };
struct ProgramReach {
    const char *name;
    Stage stage;
    uint32_t offset;               // of the program in its 0x100-byte allocation
    std::vector<uint64_t> program; // its words from there
};

void PrintTo(const ProgramReach &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramReachTest : public TriangleTest,
                         public ::testing::WithParamInterface<std::tuple<ULONG, ProgramReach>>
{
  protected:
    static constexpr uint64_t kCode = 0x00160000;
    static constexpr uint32_t kCodeBytes = 0x100, kVictimBytes = 0x1000;
    static constexpr UINT kCodeAllocation = 2;

    // The other process's code: white into the stage's colour components,
    // over and over, so that any word it is entered at writes some of them.
    static void WriteVictim(uint8_t *at, Stage stage)
    {
        using namespace shader_words;
        const uint32_t colour = stage == Stage::Vertex ? 4 : 0;
        std::vector<uint64_t> words;
        while (words.size() * 8 < kVictimBytes)
            for (uint32_t c = 0; c < 3; c++)
                words.push_back(Word(kMovimm).dst(Temp, colour + c).imm32(Bits(1.0f)));
        words.resize(kVictimBytes / 8 - 1);
        words.push_back(End());
        std::memcpy(at, words.data(), kVictimBytes);
    }

    simdxgk::SubmissionResult SendFromCode(const ProgramReach &c)
    {
        triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
        D3DDDI_PATCHLOCATIONLIST &p = c.stage == Stage::Vertex ? PatchOf(w, 10, 82) : PatchOf(w, 13, 14);
        p.AllocationIndex = kCodeAllocation;
        p.AllocationOffset = c.offset;
        return Submit(CommandBuffer(w.dwords), w.patches,
                      {{&target_, 1, kTriTarget}, {&data_, 1, kTriData}, {&code_, 1, kCode}});
    }

    QxgmAllocation code_ = {};
};

TEST_P(ProgramReachTest, RunsOnlyTheWordsOfItsAllocation)
{
    const auto &[family, c] = GetParam();
    Prepare(family);
    code_.size = kCodeBytes;
    uint8_t *memory = hw_->VideoMemory();
    std::memset(memory + kCode, 0, kCodeBytes);
    std::memcpy(memory + kCode + c.offset, c.program.data(), c.program.size() * 8);
    WriteVictim(memory + kCode + kCodeBytes, c.stage);
    auto r = SendFromCode(c);
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    ASSERT_EQ(Draws(), 1u);
    EXPECT_EQ(Target(), Reference()) << "the triangle in its own colour, none of the other code's white";
}

// The stage's own words: the vertex program passes position and colour on
// as they arrive; the pixel program divides the colour by the 1/w it
// arrives multiplied with.
std::vector<uint64_t> OwnWords(Stage stage, bool end)
{
    using namespace shader_words;
    std::vector<uint64_t> words;
    if (stage == Stage::Vertex)
        words = {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                 Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3)};
    else
        words = {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                 Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3)};
    if (end)
        words.push_back(End());
    return words;
}

std::vector<uint64_t> Then(std::vector<uint64_t> words, std::initializer_list<uint64_t> more)
{
    words.insert(words.end(), more);
    return words;
}

constexpr uint32_t kLastWord = 0x100 - 8;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramReachTest,
    ::testing::Combine(
        ::testing::Values(11u, 13u, 14u),
        ::testing::Values(
            // Runs on past its allocation's end: its last word is no end word.
            ProgramReach{
                "VertexAtTheLastWord", Stage::Vertex, kLastWord, {shader_words::Word(shader_words::kNop)}},
            ProgramReach{
                "PixelAtTheLastWord", Stage::Pixel, kLastWord, {shader_words::Word(shader_words::kNop)}},
            ProgramReach{"VertexRunsOffItsEnd", Stage::Vertex, 0x100 - 16, OwnWords(Stage::Vertex, false)},
            // Branches out of its allocation, taken always.
            ProgramReach{
                "VertexBranchPastItsEnd", Stage::Vertex, 0,
                Then(OwnWords(Stage::Vertex, false),
                     {shader_words::Word(shader_words::kB).condition(7).offset(40), shader_words::End()})},
            ProgramReach{
                "PixelBranchPastItsEnd", Stage::Pixel, 0x80,
                Then(OwnWords(Stage::Pixel, false),
                     {shader_words::Word(shader_words::kB).condition(7).offset(300), shader_words::End()})},
            ProgramReach{"VertexJumpPastItsEnd", Stage::Vertex, 0,
                         Then(OwnWords(Stage::Vertex, false),
                              {shader_words::Word(shader_words::kJump).imm32(33), shader_words::End()})},
            // Programs that end inside: drawn as they are.
            ProgramReach{"VertexEndingAtTheEnd", Stage::Vertex, 0x100 - 24, OwnWords(Stage::Vertex, true)},
            ProgramReach{"PixelEndingAtTheEnd", Stage::Pixel, 0x100 - 24, OwnWords(Stage::Pixel, true)},
            ProgramReach{
                "VertexBranchToItsOwnEnd", Stage::Vertex, 0x100 - 32,
                Then(OwnWords(Stage::Vertex, false),
                     {shader_words::Word(shader_words::kB).condition(7).offset(1), shader_words::End()})})),
    [](const auto &param) {
        return "Family" + std::to_string(std::get<0>(param.param)) + std::get<1>(param.param).name;
    });

// A program written by the same buffer ahead of its bind (the inline
// upload of shader code) runs as the buffer left it: the kernel's copy is
// made where the bind runs, not when the buffer is patched. The program
// paints the triangle white.
TEST_F(ProgramReachTest, ProgramUploadedByTheSameBufferRuns)
{
    using namespace shader_words;
    Prepare(13);
    code_.size = kCodeBytes;
    std::memset(hw_->VideoMemory() + kCode, 0, kCodeBytes);
    std::vector<uint64_t> program = OwnWords(Stage::Vertex, false);
    for (uint32_t c = 4; c < 8; c++)
        program.push_back(Word(kMovimm).dst(Temp, c).imm32(Bits(1.0f)));
    program.push_back(End());
    triangle::CommandWriter upload;
    const uint32_t qwords = static_cast<uint32_t>(program.size());
    upload.dwords.push_back(0x41440001u | (qwords - 1) << 1);
    upload.patches.push_back(Patch(kCodeAllocation, triangle::kPlain, 16 + 4 * 1, 0x40));
    upload.dwords.push_back(0);
    for (uint64_t word : program)
        upload.dwords.insert(upload.dwords.end(),
                             {static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32)});
    triangle::CommandWriter draw = triangle::Build(kTriW, kTriH);
    D3DDDI_PATCHLOCATIONLIST &p = PatchOf(draw, 10, 82);
    p.AllocationIndex = kCodeAllocation;
    p.AllocationOffset = 0x40;
    const UINT shift = static_cast<UINT>(upload.dwords.size()) * 4;
    for (auto q : draw.patches) {
        q.PatchOffset += shift;
        upload.patches.push_back(q);
    }
    upload.dwords.insert(upload.dwords.end(), draw.dwords.begin(), draw.dwords.end());
    auto r = Submit(CommandBuffer(upload.dwords), upload.patches,
                    {{&target_, 1, kTriTarget}, {&data_, 1, kTriData}, {&code_, 1, kCode}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    std::vector<uint32_t> white = Reference();
    for (uint32_t &pixel : white)
        pixel = pixel == kTriColour ? 0xFFFFFFFFu : pixel;
    EXPECT_EQ(Target(), white);
}

// A bind copies the whole words from the program's address to its
// allocation's end, at most as many as the engine fetches from a start,
// and ends the copy where its stage's end words begin.
TEST_F(ProgramReachTest, BindCopiesWholeWordsUpToTheEngineReach)
{
    Prepare(13);
    struct Case {
        uint32_t size, offset, copied;
    };
    const Case cases[] = {{0x100000, 0x10, QXGM_PROGRAM_REACH}, {0x104, 0, 0x100}, {0x100, 0xF0, 0x10}};
    for (const Case &k : cases) {
        code_.size = k.size;
        const std::vector<uint64_t> program = OwnWords(Stage::Vertex, true);
        std::memcpy(hw_->VideoMemory() + kCode + k.offset, program.data(),
                    std::min<size_t>(program.size() * 8, k.size - k.offset));
        ProgramReach c{"", Stage::Vertex, k.offset, {}};
        std::vector<uint32_t> fill(target_.size / 4, kBackground);
        std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
        auto r = SendFromCode(c);
        ASSERT_EQ(r.patchStatus, STATUS_SUCCESS) << k.size;
        const QxgmEngineMemory &engine = adapter_->Engine;
        // The submission's vertex bind (its pixel bind took a slot too).
        ULONG slot = QXGM_PROGRAM_SLOTS;
        uint32_t words[5] = {};
        for (ULONG i = 0; i < QXGM_PROGRAM_SLOTS && slot == QXGM_PROGRAM_SLOTS; i++) {
            std::memcpy(words, engine.ProgramPoolCpu + QXGM_PROGRAM_SLOT_AREA + i * QXGM_PROGRAM_SLOT_BYTES,
                        sizeof words);
            if (engine.ProgramSlots[i].Busy && engine.ProgramSlots[i].Fence == r.fenceId &&
                words[3] == triangle::CommandWriter::Header(1, 10, 82))
                slot = i;
        }
        ASSERT_LT(slot, QXGM_PROGRAM_SLOTS);
        const uint32_t copy = engine.ProgramPoolGpu + QXGM_PROGRAM_REACH - k.copied;
        EXPECT_EQ(words[0], 0x30000000u | k.copied << 4) << k.size;
        EXPECT_EQ(words[1], kCode + k.offset);
        EXPECT_EQ(words[2], copy);
        EXPECT_EQ(words[4], copy);
        // The buffer calls the slot in place of the register write.
        triangle::CommandWriter plain = triangle::Build(kTriW, kTriH);
        const uint32_t at = PatchOf(plain, 10, 82).PatchOffset;
        EXPECT_EQ(Dword(r, at - 4), 0x20000000u | 4u << 2);
        EXPECT_EQ(Dword(r, at),
                  engine.ProgramPoolGpu + QXGM_PROGRAM_SLOT_AREA + slot * QXGM_PROGRAM_SLOT_BYTES);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
        EXPECT_EQ(Target(), Reference()) << k.size;
    }
}

// The geometry program address is bound the same way (the simulated engine
// runs no geometry stage: the register and the copy are looked at).
TEST_F(ProgramReachTest, GeometryBindNamesTheKernelCopy)
{
    Prepare(14);
    code_.size = kCodeBytes;
    const std::vector<uint64_t> program = OwnWords(Stage::Vertex, false);
    std::memcpy(hw_->VideoMemory() + kCode + kLastWord - 8, program.data(), 16);
    WriteVictim(hw_->VideoMemory() + kCode + kCodeBytes, Stage::Vertex);
    triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
    w.dwords.resize(w.dwords.size() - 4);
    w.Address(10, 158, kCodeAllocation, triangle::kPlain, kLastWord - 8);
    w.DrawList(3);
    auto r = Submit(CommandBuffer(w.dwords), w.patches,
                    {{&target_, 1, kTriTarget}, {&data_, 1, kTriData}, {&code_, 1, kCode}});
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    EXPECT_EQ(Target(), Reference());
    const uint32_t at = engine_->EngineRegister(10u << 10 | 158u << 2);
    const QxgmEngineMemory &engine = adapter_->Engine;
    EXPECT_EQ(at, engine.ProgramPoolGpu + 5 * QXGM_PROGRAM_REACH - 16) << "the end of the third copy area";
    std::vector<uint64_t> fetched(4);
    std::memcpy(fetched.data(), hw_->VideoMemory() + at, 32);
    EXPECT_EQ(fetched, Then(program, {shader_words::End(), shader_words::End()}))
        << "its words, then end words, never the next allocation's";
}

// The kinds that mark a program bind are the kernel's: a list naming one is refused.
TEST_F(ProgramReachTest, ListNamingTheBindKindIsRefused)
{
    Prepare(13);
    for (UINT kind : {QXGM_PATCH_PROGRAM, QXGM_PATCH_PROGRAM + 1, QXGM_PATCH_PROGRAM + 2}) {
        triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
        PatchOf(w, 23, 48).DriverId = kind;
        EXPECT_EQ(Send(w).renderStatus, STATUS_ILLEGAL_INSTRUCTION) << kind;
    }
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(Draws(), 0u);
}

// The vertex stage's texture operations read descriptors from memory
// through its descriptor windows (block 10 from register 120), descriptors
// that hold texture addresses. The engine reads them from the kernel's
// table of the submission, which only the buffer's inline descriptors fill,
// each checked against the texture's allocation: a descriptor user mode
// writes into its window's memory any other way, before or after the
// check, never reaches the engine. The vertex program samples its one
// texel (a 1 x 1 linear A8R8G8B8 texture) into the colour it passes on.
struct VertexDescriptorCase {
    const char *name;
    // What the buffer does between its window binds and its draw.
    enum Kind {
        Legit,          // inline descriptor of the texture
        CopiedOver,     // the same, then a copy of a forged one over the window's memory
        CpuWritten,     // no inline descriptor: the memory holds a forged one
        Unpatched,      // inline descriptor with an address no patch gave
        PastTheTexture, // inline descriptor reaching past the texture's allocation
        LastRowInside,  // inline descriptor whose last row is the allocation's last
        HalfDescriptor, // inline data of 8 bytes into the window
        Straddling,     // inline data from before the window into it
        TiledInside,    // inline descriptor of the texture, tiled: its one tile
        TiledPast,      // inline tiled descriptor of more rows than one tile holds
        VideoPages,     // window 0 bound as a video unit's surface page, then the draw
    } kind;
    bool accepted;
    const char *why = nullptr; // the refusal's reason
};

void PrintTo(const VertexDescriptorCase &c, std::ostream *os)
{
    *os << c.name;
}

class VertexDescriptorTest : public TriangleTest,
                             public ::testing::WithParamInterface<std::tuple<ULONG, VertexDescriptorCase>>
{
  protected:
    static constexpr uint64_t kDescriptors = 0x00170000, kTexture = 0x00180000, kVictim = 0x00190000;
    static constexpr UINT kDescriptorAllocation = 2, kTextureAllocation = 3;
    static constexpr uint32_t kTexel = 0xFF336699, kVictimTexel = 0xFFFF00FF;
    static constexpr UINT kHighBits = 35;
    static constexpr uint32_t kSampleAtLevel = 0x80131F20;

    // A linear A8R8G8B8 two-dimensional descriptor of 1 x 'height' at
    // 'address' (a 16 KB boundary), pitch 64 bytes, one level.
    static std::vector<uint32_t> Descriptor(uint64_t address, uint32_t height)
    {
        return {static_cast<uint32_t>(address >> 14) | 80u << 20 | 2u << 27 | 1u << 31, 1u | height << 16, 0,
                1};
    }

    void WriteProgram()
    {
        using namespace shader_words;
        Word sample(kSampleAtLevel);
        sample.src0(Temp, 4);
        sample.w |= uint64_t(8) << 39 | 3ull << 47 | 3ull << 61;
        const uint64_t vs[] = {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3), sample.w,
                               Word(kMov).dst(Temp, 4).src0(Temp, 8).repeat(3), End()};
        std::memcpy(hw_->VideoMemory() + kTriData + triangle::kVertexCode, vs, sizeof vs);
    }

    // Inline data of 'words' at 'offset' in the descriptor allocation; with
    // 'patched' its first word's address comes from the texture allocation.
    static void Inline(triangle::CommandWriter &w, UINT offset, const std::vector<uint32_t> &words,
                       bool patched)
    {
        w.dwords.push_back(0x41440001u | (static_cast<uint32_t>(words.size()) / 2 - 1) << 1);
        w.patches.push_back(Patch(kDescriptorAllocation, triangle::kPlain,
                                  16 + static_cast<UINT>(w.dwords.size()) * 4, offset));
        w.dwords.push_back(0);
        if (patched)
            w.patches.push_back(
                Patch(kTextureAllocation, kHighBits, 16 + static_cast<UINT>(w.dwords.size()) * 4, 0));
        w.dwords.insert(w.dwords.end(), words.begin(), words.end());
    }

    triangle::CommandWriter Build(VertexDescriptorCase::Kind kind)
    {
        using K = VertexDescriptorCase;
        triangle::CommandWriter w;
        triangle::WriteTriangleState(w, kTriW, kTriH);
        for (uint32_t k = 0; k < QXGM_DESCRIPTOR_WINDOWS; k++)
            w.Address(10, 120 + k, kDescriptorAllocation, triangle::kPlain, 256 * k);
        w.Regs(14, 0, {0, 0, 0, 0});                  // vertex sampler 0: point, wrap
        std::vector<uint32_t> own = Descriptor(0, 1); // the patch gives the address
        if (kind == K::Unpatched)
            Inline(w, 0, Descriptor(kTexture, 1), false);
        if (kind == K::Legit || kind == K::CopiedOver)
            Inline(w, 0, own, true);
        if (kind == K::PastTheTexture || kind == K::LastRowInside) {
            std::vector<uint32_t> tall = own;
            tall[1] = 1u | (kind == K::PastTheTexture ? 257u : 256u) << 16;
            Inline(w, 0, tall, true);
        }
        if (kind == K::TiledInside || kind == K::TiledPast) {
            std::vector<uint32_t> tiled = own;
            tiled[0] &= ~(1u << 31);
            if (kind == K::TiledPast)
                tiled[1] = 1u | 1024u << 16;
            Inline(w, 0, tiled, true);
        }
        if (kind == K::VideoPages) {
            PatchOf(w, 10, 120).DriverId = 75;
            Inline(w, 256, own, true);
        }
        if (kind == K::HalfDescriptor)
            Inline(w, 8, {own[0], own[1]}, false);
        if (kind == K::Straddling) {
            // 16 bytes before the first window: the windows start 16 bytes in.
            for (uint32_t k = 0; k < QXGM_DESCRIPTOR_WINDOWS; k++)
                PatchOf(w, 10, 120 + k).AllocationOffset = 16 + 256 * k;
            std::vector<uint32_t> two(own);
            two.insert(two.end(), own.begin(), own.end());
            Inline(w, 0, two, false);
        }
        if (kind == K::CopiedOver) {
            // The forged descriptor lies in the data allocation at 0x400.
            w.dwords.push_back(0x30000000u | 16u << 4);
            w.patches.push_back(Patch(triangle::kDataAllocation, triangle::kPlain,
                                      16 + static_cast<UINT>(w.dwords.size()) * 4, 0x400));
            w.dwords.push_back(0);
            w.patches.push_back(Patch(kDescriptorAllocation, triangle::kPlain,
                                      16 + static_cast<UINT>(w.dwords.size()) * 4, 0));
            w.dwords.push_back(0);
        }
        w.DrawList(3);
        return w;
    }
};

TEST_P(VertexDescriptorTest, SamplesOnlyCheckedDescriptors)
{
    const auto &[family, c] = GetParam();
    Prepare(family);
    WriteProgram();
    QxgmAllocation descriptors = {}, texture = {};
    descriptors.size = QXGM_DESCRIPTOR_TABLE_BYTES;
    texture.size = QXGM_TILE_BYTES;
    texture.alignment = QXGM_TILE_BYTES;
    uint8_t *memory = hw_->VideoMemory();
    // The texture's texel; another process's texture beside it; the forged
    // descriptor naming that one, in the window's memory and in the data.
    std::memset(memory + kTexture, 0, QXGM_TILE_BYTES);
    for (uint32_t row = 0; row < QXGM_TILE_BYTES / 64; row++)
        std::memcpy(memory + kTexture + 64 * row, &kTexel, 4);
    std::vector<uint32_t> victim(QXGM_TILE_BYTES / 4, kVictimTexel);
    std::memcpy(memory + kVictim, victim.data(), QXGM_TILE_BYTES);
    const std::vector<uint32_t> forged = Descriptor(kVictim, 1);
    std::memset(memory + kDescriptors, 0, descriptors.size);
    std::memcpy(memory + kDescriptors, forged.data(), 16);
    std::memcpy(memory + kTriData + 0x400, forged.data(), 16);
    const triangle::CommandWriter w = Build(c.kind);
    sim::debug::Clear();
    auto r = Submit(CommandBuffer(w.dwords), w.patches,
                    {{&target_, 1, kTriTarget},
                     {&data_, 1, kTriData},
                     {&descriptors, 1, kDescriptors},
                     {&texture, 1, kTexture}});
    const bool idle = engine_->RunUntilIdle();
    const std::vector<uint32_t> target = Target();
    EXPECT_EQ(std::count(target.begin(), target.end(), kVictimTexel), 0) << "another process's texel drawn";
    if (c.kind == VertexDescriptorCase::CpuWritten) {
        // The table is empty: the sample finds no texture, the draw faults
        // and the engine abandons the buffer, then goes on.
        EXPECT_EQ(r.renderStatus, STATUS_SUCCESS);
        EXPECT_TRUE(idle);
        EXPECT_TRUE(WaitCompleted(r.fenceId));
        ASSERT_EQ(engine_->Faults().size(), 1u);
        EXPECT_TRUE(engine_->Faults()[0].abandoned);
        EXPECT_NE(engine_->Faults()[0].reason.find("vertex texture slot 0 is not bound"), std::string::npos)
            << engine_->Faults()[0].reason;
        engine_->ClearFaults();
        return;
    }
    ASSERT_TRUE(idle);
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains(c.why)) << "the refusal says why";
        EXPECT_EQ(Draws(), 0u);
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    std::vector<uint32_t> want = Reference();
    for (uint32_t &pixel : want)
        pixel = pixel == kTriColour ? kTexel : pixel;
    EXPECT_EQ(target, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VertexDescriptorTest,
    ::testing::Combine(
        ::testing::Values(11u, 13u, 14u),
        ::testing::Values(
            VertexDescriptorCase{"Legit", VertexDescriptorCase::Legit, true},
            VertexDescriptorCase{"CopiedOver", VertexDescriptorCase::CopiedOver, true},
            VertexDescriptorCase{"CpuWritten", VertexDescriptorCase::CpuWritten, true},
            VertexDescriptorCase{"Unpatched", VertexDescriptorCase::Unpatched, false,
                                 "a descriptor it writes has an address no patch gave"},
            VertexDescriptorCase{"PastTheTexture", VertexDescriptorCase::PastTheTexture, false,
                                 "a texture a descriptor in it names reaches past its allocation"},
            VertexDescriptorCase{"LastRowInside", VertexDescriptorCase::LastRowInside, true},
            VertexDescriptorCase{
                "HalfDescriptor", VertexDescriptorCase::HalfDescriptor, false,
                "it writes descriptor windows other than as whole descriptors of windows in a row"},
            VertexDescriptorCase{
                "Straddling", VertexDescriptorCase::Straddling, false,
                "it writes descriptor windows other than as whole descriptors of windows in a row"},
            VertexDescriptorCase{"TiledInside", VertexDescriptorCase::TiledInside, true},
            VertexDescriptorCase{"TiledPast", VertexDescriptorCase::TiledPast, false,
                                 "a texture a descriptor in it names reaches past its allocation"},
            VertexDescriptorCase{"VideoPages", VertexDescriptorCase::VideoPages, false,
                                 "its descriptor windows hold a video unit's surface pages"})),
    [](const auto &param) {
        return "Family" + std::to_string(std::get<0>(param.param)) + std::get<1>(param.param).name;
    });

// Each submission that binds descriptor windows takes one table until its
// fence passes, emptied when taken; with none free the buffer is refused.
TEST_F(VertexDescriptorTest, TablesAreTakenEmptyAndFreedByTheFence)
{
    Prepare(13);
    QxgmEngineMemory &engine = adapter_->Engine;
    ASSERT_NE(engine.ProgramPoolCpu, nullptr);
    std::vector<uint8_t> dma(64, 0);
    D3DDDI_PATCHLOCATIONLIST sites[2] = {Patch(0, QXGM_PATCH_DESCRIPTORS, 8, 256 * 3),
                                         Patch(0, QXGM_PATCH_DESCRIPTORS, 12, 256 * 5 + 32)};
    const ULONG reported = adapter_->Submission.ReportedFence;
    // Every table left dirty by an earlier user.
    std::memset(engine.ProgramPoolCpu + QXGM_DESCRIPTOR_TABLE_AREA, 0xEE,
                QXGM_DESCRIPTOR_TABLES * QXGM_DESCRIPTOR_TABLE_BYTES);
    for (ULONG i = 1; i <= QXGM_DESCRIPTOR_TABLES; i++)
        ASSERT_TRUE(QxgmBindDescriptorTable(adapter_, dma.data(), 64, sites, 0, 2, reported + i)) << i;
    EXPECT_FALSE(QxgmBindDescriptorTable(adapter_, dma.data(), 64, sites, 0, 2, reported + 1000))
        << "every table is in flight";
    // Once the first submission's fence passed its table serves the next.
    adapter_->Submission.ReportedFence = reported + 1;
    std::fill(dma.begin(), dma.end(), 0);
    ASSERT_TRUE(QxgmBindDescriptorTable(adapter_, dma.data(), 64, sites, 0, 2, reported + 1001));
    uint32_t window3, window5;
    std::memcpy(&window3, dma.data() + 8, 4);
    std::memcpy(&window5, dma.data() + 12, 4);
    const uint32_t table = window3 - 256 * 3;
    EXPECT_EQ(window5, table + 256 * 5 + 32);
    EXPECT_EQ((table - engine.ProgramPoolGpu - QXGM_DESCRIPTOR_TABLE_AREA) % QXGM_DESCRIPTOR_TABLE_BYTES, 0u);
    const uint8_t *cpu = engine.ProgramPoolCpu + (table - engine.ProgramPoolGpu);
    EXPECT_EQ(std::count(cpu, cpu + QXGM_DESCRIPTOR_TABLE_BYTES, 0), QXGM_DESCRIPTOR_TABLE_BYTES)
        << "taken empty";
    // A refused submission gives its table back.
    QxgmReleaseProgramSlots(adapter_, reported + 1001);
    EXPECT_TRUE(QxgmBindDescriptorTable(adapter_, dma.data(), 64, sites, 0, 2, reported + 1002));
    // A buffer without descriptor locations takes none.
    D3DDDI_PATCHLOCATIONLIST plain = Patch(0, triangle::kPlain, 8, 0);
    EXPECT_TRUE(QxgmBindDescriptorTable(adapter_, dma.data(), 64, &plain, 0, 1, reported + 2000));
    for (auto &t : engine.DescriptorTables)
        t.Busy = FALSE;
}

// The kind that marks a descriptor window is the kernel's: a list naming it is refused.
TEST_F(VertexDescriptorTest, ListNamingTheTableKindIsRefused)
{
    Prepare(13);
    triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
    PatchOf(w, 23, 48).DriverId = QXGM_PATCH_DESCRIPTORS;
    EXPECT_EQ(Send(w).renderStatus, STATUS_ILLEGAL_INSTRUCTION);
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(Draws(), 0u);
}

// Each bind takes a call slot of the program pool until its submission's
// fence passes: buffers of many binds run one after another as long as the
// earlier ones completed; one that needs more slots than the pool has is
// refused at Patch, and gives back what it took.
TEST_F(ProgramReachTest, BindSlotsAreFreedByTheFence)
{
    Prepare(13);
    auto manyBinds = [](uint32_t binds) {
        triangle::CommandWriter w;
        for (uint32_t i = 0; i < binds; i++)
            w.Address(10, 82, triangle::kDataAllocation, triangle::kPlain, triangle::kVertexCode);
        triangle::WriteTriangleState(w, kTriW, kTriH);
        w.DrawList(3);
        return w;
    };
    const uint32_t binds = QXGM_PROGRAM_SLOTS * 3 / 4;
    for (int round = 0; round < 3; round++) {
        const std::vector<uint32_t> fill(target_.size / 4, kBackground);
        std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
        auto r = Send(manyBinds(binds));
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        ASSERT_EQ(r.patchStatus, STATUS_SUCCESS) << "round " << round;
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
        EXPECT_EQ(Target(), Reference()) << "round " << round;
    }
    sim::debug::Clear();
    auto tooMany = Send(manyBinds(QXGM_PROGRAM_SLOTS + 1));
    ASSERT_EQ(tooMany.renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(tooMany.patchStatus, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(sim::debug::Contains("no program slot is free"));
    ULONG busy = 0;
    for (const auto &slot : adapter_->Engine.ProgramSlots)
        busy += slot.Busy && static_cast<LONG>(adapter_->Submission.ReportedFence - slot.Fence) < 0;
    EXPECT_EQ(busy, 0u) << "the refused buffer holds no slot";
    auto r = Send(manyBinds(binds));
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
}

// Program words the shader unit cannot run spoil only the buffer that binds
// them: the engine reports the fault, abandons that buffer and goes on with
// the next, so the next process's triangle draws without a timeout.
struct UnrunnableWord {
    const char *name;
    Stage stage;
    uint64_t word; // replaces the stage's first word
};

void PrintTo(const UnrunnableWord &c, std::ostream *os)
{
    *os << c.name;
}

class UnrunnableWordTest : public TriangleTest,
                           public ::testing::WithParamInterface<std::tuple<ULONG, UnrunnableWord>>
{
};

TEST_P(UnrunnableWordTest, FaultsItsBufferAndTheNextOneDraws)
{
    const auto &[family, c] = GetParam();
    Prepare(family);
    const uint32_t code = c.stage == Stage::Vertex ? triangle::kVertexCode : triangle::kPixelCode;
    uint8_t *memory = hw_->VideoMemory() + kTriData;
    uint64_t own = 0;
    std::memcpy(&own, memory + code, 8);
    std::memcpy(memory + code, &c.word, 8);
    auto bad = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(bad.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(bad.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(bad.fenceId)) << "the engine stopped at the buffer";
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_TRUE(engine_->Faults()[0].abandoned) << engine_->Faults()[0].reason;
    EXPECT_EQ(Target(), std::vector<uint32_t>(kTriW * kTriH, kBackground)) << "nothing drawn";
    engine_->ClearFaults();

    std::memcpy(memory + code, &own, 8);
    auto good = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(good.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(good.fenceId));
    EXPECT_TRUE(engine_->RunUntilIdle());
    EXPECT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    EXPECT_EQ(engine_->ResetPulses(), 0u) << "no reset after a timeout";
    EXPECT_EQ(Target(), Reference());

    // Another process's buffer already queued behind the faulting one runs
    // whole: the fault ends only the buffer that bound the words.
    constexpr uint64_t kOtherData = 0x00158000;
    QxgmAllocation otherData = {};
    otherData.size = data_.size;
    std::memcpy(hw_->VideoMemory() + kOtherData, memory, data_.size);
    std::memcpy(memory + code, &c.word, 8);
    const std::vector<uint32_t> fill(target_.size / 4, kBackground);
    std::memcpy(hw_->VideoMemory() + kTriTarget, fill.data(), target_.size);
    const HANDLE other = simnt::StartProcess();
    simnt::SwitchProcess(other);
    const HANDLE device = simdxgk::CreateDevice(index_);
    ASSERT_NE(device, nullptr);
    const HANDLE context = simdxgk::CreateContext(index_, device);
    ASSERT_NE(context, nullptr);
    simnt::SwitchProcess(static_cast<QxgmDevice *>(device_)->ProcessId);
    engine_->Hold();
    auto faulting = Send(triangle::Build(kTriW, kTriH));
    ASSERT_EQ(faulting.patchStatus, STATUS_SUCCESS);
    simnt::SwitchProcess(other);
    const triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
    simdxgk::Submission s;
    s.context = context;
    s.command = CommandBuffer(w.dwords);
    s.patches = w.patches;
    s.allocations = {{&target_, 1, kTriTarget}, {&otherData, 1, kOtherData}};
    const auto queued = simdxgk::Submit(index_, s);
    ASSERT_EQ(queued.patchStatus, STATUS_SUCCESS);
    engine_->Release();
    ASSERT_TRUE(WaitCompleted(queued.fenceId));
    EXPECT_TRUE(engine_->RunUntilIdle());
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_TRUE(engine_->Faults()[0].abandoned) << engine_->Faults()[0].reason;
    EXPECT_EQ(engine_->ResetPulses(), 0u) << "no reset after a timeout";
    EXPECT_EQ(Target(), Reference()) << "the queued buffer drew";
    engine_->ClearFaults();
    simdxgk::DestroyContext(index_, context);
    simdxgk::DestroyDevice(index_, device);
    simnt::SwitchProcess(static_cast<QxgmDevice *>(device_)->ProcessId);
    simnt::EndProcess(other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnrunnableWordTest,
    ::testing::Combine(
        ::testing::Values(11u, 13u, 14u),
        ::testing::Values(
            UnrunnableWord{"VertexConstantOnAnUnboundPage", Stage::Vertex,
                           shader_words::Word(shader_words::kMov)
                               .dst(shader_words::Temp, 0)
                               .src0(shader_words::Const, 40)
                               .constant(1, 0)},
            UnrunnableWord{"PixelConstantOnAnUnboundPage", Stage::Pixel,
                           shader_words::Word(shader_words::kMov)
                               .dst(shader_words::Temp, 8)
                               .src0(shader_words::Const, 3)
                               .constant(1, 0)},
            UnrunnableWord{"VertexDestinationInTheConstantFile", Stage::Vertex,
                           shader_words::Word(shader_words::kMov)
                               .dst(shader_words::Const, 0)
                               .src0(shader_words::Temp, 0)},
            UnrunnableWord{"PixelDestinationInTheInputFile", Stage::Pixel,
                           shader_words::Word(shader_words::kMov)
                               .dst(shader_words::In, 3)
                               .src0(shader_words::Temp, 0)},
            UnrunnableWord{"VertexConstantSourceTheSelectorDoesNotName", Stage::Vertex,
                           shader_words::Word(shader_words::kFmul)
                               .dst(shader_words::Temp, 0)
                               .src0(shader_words::Const, 0)
                               .src1(shader_words::Temp, 0)
                               .constant(2, 0)})),
    [](const auto &param) {
        return "Family" + std::to_string(std::get<0>(param.param)) + std::get<1>(param.param).name;
    });

// An address register a buffer writes without a patch names memory of the
// video region its device holds (the private interface's region): the
// vertices lie at the region's end; a draw whose every reach lies inside
// runs, one byte past it or without a region held is refused and nothing
// runs.
struct HeldRegionCase {
    const char *name;
    bool holds;       // the device takes a region first
    uint32_t past;    // bytes the streams' last byte lies past the region's last
    uint32_t targetAt; // the target's distance below the region's end (0: its own allocation)
    bool accepted;
    const char *why = nullptr; // the refusal's reason
};

void PrintTo(const HeldRegionCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeldRegionTest : public TriangleTest,
                       public ::testing::WithParamInterface<std::tuple<ULONG, HeldRegionCase>>
{
  protected:
    // The region's offset in local memory, through the device's own request.
    uint32_t TakeRegion()
    {
        QxgmEscapeRecord record = {};
        record.Class = 1;
        record.Code = 19;
        EXPECT_EQ(simdxgk::Escape(index_, device_, 0, &record, sizeof record, nullptr), STATUS_SUCCESS);
        return record.Result[0];
    }

    // Replaces the patch of (block, index) with the address itself.
    static void Direct(triangle::CommandWriter &w, uint32_t block, uint32_t index, uint32_t address)
    {
        const UINT offset = PatchOf(w, block, index).PatchOffset;
        w.dwords[(offset - 16) / 4] = address;
        std::erase_if(w.patches, [&](const D3DDDI_PATCHLOCATIONLIST &p) { return p.PatchOffset == offset; });
    }
};

TEST_P(HeldRegionTest, DirectAddressesRunOnlyInsideTheRegion)
{
    const auto &[family, c] = GetParam();
    Prepare(family);
    constexpr uint32_t kRegionBytes = 0x200000, kVertexBytes = 3 * triangle::kVertexStride;
    // Where the region lies: the second request of a device that holds none
    // takes it, so a device without one learns it from a second device.
    uint32_t region = 0;
    if (c.holds) {
        region = TakeRegion();
    } else {
        HANDLE other = simdxgk::CreateDevice(index_);
        QxgmEscapeRecord record = {};
        record.Class = 1;
        record.Code = 19;
        ASSERT_EQ(simdxgk::Escape(index_, other, 0, &record, sizeof record, nullptr), STATUS_SUCCESS);
        region = record.Result[0];
    }
    ASSERT_NE(region, 0u);
    const uint32_t gpu = QxgmLocalMemoryGpuBase(adapter_->Hw) + region;
    uint8_t *memory = hw_->VideoMemory();
    // With the target at the region's end the vertices lie 64 KB below it.
    const uint32_t vertices = region + kRegionBytes - kVertexBytes - (c.targetAt ? 0x10000 : 0);
    std::memcpy(memory + vertices, memory + kTriData, kVertexBytes);
    triangle::CommandWriter w = triangle::Build(kTriW, kTriH);
    Direct(w, 23, 48, gpu + (vertices - region));
    Direct(w, 23, 88, gpu + (vertices - region) + kVertexBytes - 1 + c.past);
    const uint32_t bytes = triangle::TargetBytes(kTriW, kTriH);
    uint32_t target = kTriTarget;
    if (c.targetAt) {
        target = region + kRegionBytes - c.targetAt;
        Direct(w, 22, 31, gpu + (target - region));
    }
    std::vector<uint32_t> fill(bytes / 4, kBackground);
    std::memcpy(memory + target, fill.data(), bytes);
    sim::debug::Clear();
    auto r = Send(w);
    ASSERT_TRUE(engine_->RunUntilIdle());
    std::vector<uint32_t> drawn(bytes / 4);
    std::memcpy(drawn.data(), memory + target, bytes);
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains(c.why)) << "the refusal says why";
        EXPECT_EQ(Draws(), 0u);
        EXPECT_EQ(drawn, fill) << "nothing drawn";
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_EQ(r.patchStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    EXPECT_EQ(drawn, Reference());
}

constexpr const char *kStreamOutside = "a vertex stream it reads is not inside its allocation";

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldRegionTest,
    ::testing::Combine(::testing::Values(11u, 13u, 14u),
                       ::testing::Values(HeldRegionCase{"StreamsAtTheRegionsEnd", true, 0, 0, true},
                                         HeldRegionCase{"StreamsOneBytePast", true, 1, 0, false, kStreamOutside},
                                         HeldRegionCase{"StreamsWithoutARegion", false, 0, 0, false, kStreamOutside},
                                         HeldRegionCase{"TargetAtTheRegionsEnd", true, 0,
                                                        triangle::TargetBytes(kTriW, kTriH), true},
                                         // The address counts in 64-byte units: one unit past.
                                         HeldRegionCase{"TargetOneUnitPast", true, 0,
                                                        triangle::TargetBytes(kTriW, kTriH) - 64, false,
                                                        "a target it writes reaches past its allocation"})),
    [](const auto &param) {
        return "Family" + std::to_string(std::get<0>(param.param)) + std::get<1>(param.param).name;
    });

// The index size an earlier submission left (the user-mode drivers keep it
// across buffers): an indexed draw before the buffer sets it reads the size
// of its format, which the submission writes ahead of the buffer; later
// draws of the buffer are checked against that size.
struct LeftIndexSize {
    const char *name;
    uint32_t left;                  // the size the earlier submission set
    std::vector<uint32_t> formats;  // the buffer's indexed draws, in order
    std::vector<uint32_t> maskWord; // a masked write of the size before them: {value, mask}
    bool accepted;
};

void PrintTo(const LeftIndexSize &c, std::ostream *os)
{
    *os << c.name;
}

class LeftIndexSizeTest : public TriangleTest, public ::testing::WithParamInterface<LeftIndexSize>
{
};

TEST_P(LeftIndexSizeTest, FirstIndexedDrawReadsTheSizeOfItsFormat)
{
    const LeftIndexSize &c = GetParam();
    Prepare(13);
    constexpr uint32_t kIndices = 0x300;
    triangle::CommandWriter earlier;
    earlier.Regs(23, 0, {c.left});
    auto first = Send(earlier);
    ASSERT_EQ(first.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(first.fenceId));

    triangle::CommandWriter w;
    triangle::WriteTriangleState(w, kTriW, kTriH);
    if (!c.maskWord.empty())
        w.dwords.insert(w.dwords.end(),
                        {triangle::CommandWriter::Header(1, 23, 0) | 1, c.maskWord[0], c.maskWord[1]});
    for (uint32_t format : c.formats) {
        const uint32_t bytes = format == 5 ? 2 : 4, at = kIndices + (format == 5 ? 0 : 0x40);
        for (uint32_t i = 0; i < 3; i++)
            std::memcpy(hw_->VideoMemory() + kTriData + at + i * bytes, &i, bytes);
        w.Address(23, 3, triangle::kDataAllocation, triangle::kPlain, at);
        w.Address(23, 104, triangle::kDataAllocation, triangle::kPlain, at + 3 * bytes - 1);
        w.dwords.insert(w.dwords.end(), {0x08000001u | 4u << 22 | format << 2, 0, 3, 1});
    }
    const std::vector<uint32_t> before = Target();
    sim::debug::Clear();
    auto r = Send(w);
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains("its index size register disagrees with its index format"));
        ASSERT_TRUE(engine_->RunUntilIdle());
        EXPECT_EQ(Target(), before);
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    EXPECT_EQ(Target(), Reference());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftIndexSizeTest,
    ::testing::Values(LeftIndexSize{"TwoByteDrawAfterFour", 4, {5}, {}, true},
                      LeftIndexSize{"FourByteDrawAfterTwo", 2, {6}, {}, true},
                      LeftIndexSize{"TwoByteDrawsAfterTwo", 2, {5, 5}, {}, true},
                      LeftIndexSize{"FormatsChangeWithoutTheSize", 2, {5, 6}, {}, false},
                      LeftIndexSize{"MaskedBitsKeptBesideTheWrittenSize", 4, {6}, {4, 4}, true},
                      LeftIndexSize{"MaskedBitsAgainstTheFormat", 2, {5}, {4, 4}, false}),
    [](const auto &param) { return std::string(param.param.name); });

// A pixel program samples texture unit 1 at the level its sampler's level
// range pins. The texture is linear A8R8G8B8 16 x 16 of 64-byte rows;
// each level follows the one before it (16, 8, 4, 2 and 1 rows of 64
// bytes), so its level 4 lies at 1,920 and ends 4 bytes later. The unit
// reads every level and, by the descriptor's kind, slices: a texture whose
// lower levels or slices lie past its allocation is refused, one whose
// last level ends at the allocation's last byte is drawn from that level.
struct PixelTextureCase {
    const char *name;
    uint32_t kind, levels, sliceBits; // T0 bits 27-29, T2 bits 26-29 + 1, T2 bits 14-20
    uint32_t allocationBytes, level;  // the level the sampler pins
    bool accepted;
};

void PrintTo(const PixelTextureCase &c, std::ostream *os)
{
    *os << c.name;
}

class PixelTextureTest : public TriangleTest,
                         public ::testing::WithParamInterface<std::tuple<ULONG, PixelTextureCase>>
{
  protected:
    static constexpr uint64_t kTexture = 0x00180000, kBeyond = kTexture + 0x4000;
    static constexpr UINT kTextureAllocation = 2, kHighBits = 35;
    static constexpr uint32_t kSampleAtLevel = 0x80131F20;
    static constexpr uint32_t kOtherTexel = 0xFF102030, kBeyondTexel = 0xFFFF00FF;
    static constexpr uint32_t kLevelStart[5] = {0, 1024, 1536, 1792, 1920};
    static uint32_t LevelTexel(uint32_t level) { return 0xFF00A000u | (0x11 * (level + 1)); }

    void WriteProgram()
    {
        using namespace shader_words;
        // Unit 1 (word bit 22), sampler 0, into temporary 8; then the texel
        // is the pixel's colour.
        Word sample(kSampleAtLevel);
        sample.src0(Temp, 0);
        sample.w |= uint64_t(1) << 22 | uint64_t(8) << 39 | 3ull << 47 | 3ull << 61;
        const uint64_t ps[] = {sample.w, Word(kMov).dst(Temp, 0).src0(Temp, 8).repeat(3), End()};
        std::memcpy(hw_->VideoMemory() + kTriData + triangle::kPixelCode, ps, sizeof ps);
    }
};

TEST_P(PixelTextureTest, ReachesOnlyItsAllocationAtEveryLevel)
{
    const auto &[family, c] = GetParam();
    Prepare(family);
    WriteProgram();
    uint8_t *memory = hw_->VideoMemory();
    std::vector<uint32_t> texels(QXGM_TILE_BYTES / 4, kOtherTexel), beyond(QXGM_TILE_BYTES / 4, kBeyondTexel);
    // Level 0 whole (the pixels' coordinates fall on many of its texels),
    // the others' first texel.
    std::fill(texels.begin(), texels.begin() + kLevelStart[1] / 4, LevelTexel(0));
    for (uint32_t l = 1; l < 5; l++)
        texels[kLevelStart[l] / 4] = LevelTexel(l);
    std::memcpy(memory + kTexture, texels.data(), QXGM_TILE_BYTES);
    std::memcpy(memory + kBeyond, beyond.data(), QXGM_TILE_BYTES);
    QxgmAllocation texture = {};
    texture.size = c.allocationBytes;
    texture.alignment = QXGM_TILE_BYTES;

    triangle::CommandWriter w;
    triangle::WriteTriangleState(w, kTriW, kTriH);
    // Sampler 0: point filters, point between levels, wrap; its level
    // range pinned to the case's level (6 fraction bits).
    w.Regs(17, 84, {1u << 9, 0, c.level * 64 | c.level * 64 << 10, 0});
    w.Regs(17, 24, {1u << 31 | 80u << 20 | c.kind << 27, 16 | 16u << 16,
                    (c.levels - 1) << 26 | c.sliceBits << 14, 1});
    w.patches.push_back(Patch(kTextureAllocation, kHighBits, 16 + static_cast<UINT>(w.dwords.size() - 4) * 4, 0));
    w.DrawList(3);
    sim::debug::Clear();
    auto r = Submit(CommandBuffer(w.dwords), w.patches,
                    {{&target_, 1, kTriTarget}, {&data_, 1, kTriData}, {&texture, 1, kTexture}});
    ASSERT_TRUE(engine_->RunUntilIdle());
    const std::vector<uint32_t> target = Target();
    EXPECT_EQ(std::count(target.begin(), target.end(), kBeyondTexel), 0) << "a texel past the allocation drawn";
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains("a texture it may read reaches past its allocation"));
        EXPECT_EQ(Draws(), 0u);
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;
    std::vector<uint32_t> want = Reference();
    for (uint32_t &pixel : want)
        pixel = pixel == kTriColour ? LevelTexel(c.level) : pixel;
    EXPECT_EQ(target, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelTextureTest,
    ::testing::Combine(::testing::Values(11u, 13u, 14u),
                       ::testing::Values(
                           // Level 4 ends at 1,924: one byte short refuses the
                           // texture whose level 0 lies inside.
                           PixelTextureCase{"LastLevelEndsInside", 2, 5, 0, 1924, 4, true},
                           PixelTextureCase{"LastLevelPastByOneByte", 2, 5, 0, 1923, 4, false},
                           PixelTextureCase{"MiddleLevelSampledOfAReachPast", 2, 5, 0, 1800, 2, false},
                           // One level of a two-dimensional kind reads its first
                           // slice: the slice field counts for nothing.
                           PixelTextureCase{"OneLevelWithSliceBits", 2, 1, 60, 1024, 0, true},
                           // Levels after the first lie past all the slices of
                           // the levels before them.
                           PixelTextureCase{"SecondLevelAfterSlices", 2, 2, 2, 2048, 0, false},
                           // An array's slices and a cube's six faces.
                           PixelTextureCase{"ArraySlicesPast", 6, 1, 2, 1024, 0, false},
                           PixelTextureCase{"ArraySlicesInside", 6, 1, 2, 2048, 0, true},
                           PixelTextureCase{"CubeFacesPast", 4, 1, 0, 5 * 1024, 0, false})),
    [](const auto &param) {
        return "Family" + std::to_string(std::get<0>(param.param)) + std::get<1>(param.param).name;
    });

} // namespace
