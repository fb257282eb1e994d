// Command buffers end to end on both ring families: Render, Patch and
// SubmitCommand through the graphics kernel's scheduler, the simulated
// engine writing the fence, the interrupt reporting the completion and the
// DPC notifying the graphics kernel.
#include "command/tests/submit_fixture.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"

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
