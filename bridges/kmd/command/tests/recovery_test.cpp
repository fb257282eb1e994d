// Preemption and timeout recovery through the simulated graphics kernel: its
// scheduler preempts a submission that does not finish, and when the
// preemption does not land either it collects the dump, resets and
// restarts the adapter; the simulated engine hangs on request and sees the
// reset pulse.
#include <gtest/gtest.h>

#include "command/recovery.h"
#include "command/tests/submit_fixture.h"

namespace
{

constexpr uint64_t kSecond = 10000000;

// The parameter is the board family handed to StartFamily(), which each test calls first, as
// nothing here works before the adapter has started.
class RecoveryTest : public SubmitTest, public ::testing::WithParamInterface<ULONG>
{
  protected:
    simdxgk::SubmissionResult SubmitNop() { return Submit(CommandBuffer({0, 0, 0, 0})); }

    // Keeps the order in which the notifications arrived and returns copies, so later frames do
    // not change a result already taken.
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> Of(DXGK_INTERRUPT_TYPE type) const
    {
        std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> out;
        for (const auto &n : simdxgk::Notifications(index_))
            if (n.InterruptType == type)
                out.push_back(n);
        return out;
    }

    // Lets frames pass (the scheduler watches between them) until done().
    template <typename Done> bool RunFrames(int frames, Done done)
    {
        // The condition is tested before each frame, so no time passes if it already holds.
        for (int i = 0; i < frames && !done(); i++) {
            // Time moves first, so that the DPCs run next see the new time.
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        // Asked once more, so that something finished in the very last frame still counts.
        return done();
    }

    // Calls the driver's reset entry directly, without the scheduler, so no preemption, dump or
    // restart surrounds it.
    NTSTATUS CallReset()
    {
        auto reset = reinterpret_cast<PDXGKDDI_RESETFROMTIMEOUT>(simdxgk::Table().DxgkDdiResetFromTimeout);
        return reset(simdxgk::MiniportContext(index_));
    }
};

TEST_P(RecoveryTest, PreemptionOfAnIdleEngineReportsTheLastSubmittedFence)
{
    StartFamily(GetParam());
    auto r = SubmitNop();
    // The engine must be idle before the preemption is requested; otherwise this would be the
    // pending-work case below.
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    UINT fence = 0;
    ASSERT_EQ(simdxgk::Preempt(index_, &fence), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Submission.PreemptFenceArgument, fence);
    ASSERT_TRUE(RunFrames(10, [&] { return simdxgk::LastPreemptedFence(index_) == fence; }));
    const auto preempted = Of(DXGK_INTERRUPT_DMA_PREEMPTED);
    ASSERT_EQ(preempted.size(), 1u);
    EXPECT_EQ(preempted[0].DmaPreempted.PreemptionFenceId, fence);
    EXPECT_EQ(preempted[0].DmaPreempted.LastCompletedFenceId, r.fenceId);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_P(RecoveryTest, PreemptionWithWorkPendingIsReportedAfterEveryDmaFence)
{
    StartFamily(GetParam());
    // Holding the engine keeps all three submissions unfinished until the preemption has been
    // requested.
    engine_->Hold();
    std::vector<UINT> fences;
    for (int i = 0; i < 3; i++)
        fences.push_back(SubmitNop().fenceId);
    UINT fence = 0;
    ASSERT_EQ(simdxgk::Preempt(index_, &fence), STATUS_SUCCESS);
    engine_->Release();
    ASSERT_TRUE(RunFrames(20, [&] { return simdxgk::LastPreemptedFence(index_) == fence; }));
    // Every completion comes before the preemption report.
    const auto &all = simdxgk::Notifications(index_);
    // Each index ends at the last notification of its kind. With no completion at all
    // lastCompletionAt would stay 0 and the comparison could still pass, so the last completed
    // fence is checked as well.
    size_t preemptAt = 0, lastCompletionAt = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].InterruptType == DXGK_INTERRUPT_DMA_PREEMPTED)
            preemptAt = i;
        if (all[i].InterruptType == DXGK_INTERRUPT_DMA_COMPLETED)
            lastCompletionAt = i;
    }
    EXPECT_GT(preemptAt, lastCompletionAt);
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), fences.back());
    EXPECT_EQ(Of(DXGK_INTERRUPT_DMA_PREEMPTED)[0].DmaPreempted.LastCompletedFenceId, fences.back());
}

TEST_P(RecoveryTest, HungEngineIsResetAndLaterSubmissionsComplete)
{
    StartFamily(GetParam());
    simdxgk::SetTimeoutDetection(index_, true);
    simdxgk::SetDbgInfoSize(index_, 64 * 1024);
    // A baseline taken after the start, so that only pulses from the recovery are counted.
    const unsigned pulsesAtStart = engine_->ResetPulses();
    // Has to be set before the submission, whose buffer is the one that hangs.
    engine_->HangAtNextDmaBuffer();
    const auto hung = SubmitNop();
    ASSERT_NE(hung.fenceId, 0u);
    // Two seconds pass before the preemption request, two more before the reset.
    ASSERT_TRUE(RunFrames(100, [&] { return engine_->Hung(); }));
    ASSERT_TRUE(RunFrames(150, [&] { return !simdxgk::RecoveryLog(index_).empty(); }));
    // At the first log entry only the preemption has been tried; the timeout counts later, once
    // the reset path has run.
    EXPECT_EQ(simdxgk::TimeoutCount(index_), 0u);
    ASSERT_TRUE(RunFrames(200, [&] { return simdxgk::TimeoutCount(index_) == 1; }));
    EXPECT_EQ(simdxgk::RecoveryLog(index_),
              (std::vector<std::string>{"preempt", "collect", "reset", "restart"}));
    EXPECT_EQ(engine_->ResetPulses(), pulsesAtStart + 1);
    EXPECT_FALSE(engine_->Hung());
    EXPECT_EQ(simdxgk::AbortedCount(index_), 1u);
    const std::string &dump = simdxgk::DbgInfo(index_);
    EXPECT_EQ(dump.rfind("*******************ZoV TDR Dump Info****", 0), 0u);
    // The hung buffer never completed, so the dump names the fence before it.
    EXPECT_NE(dump.find("current FenceID: " + std::to_string(hung.fenceId - 1) + "\n"), std::string::npos);
    EXPECT_NE(dump.find("*********TSensor History Information*****"), std::string::npos);
    // Still pending after the restart, with no new work submitted yet.
    EXPECT_EQ(adapter_->Submission.EngineReinitPending, 1u);

    for (int i = 0; i < 3; i++) {
        const auto r = SubmitNop();
        // Numbering goes on after the aborted fence: if 5 hung, the next are 6, 7 and 8. The
        // aborted number is not used again.
        EXPECT_EQ(r.fenceId, hung.fenceId + 1 + i);
        ASSERT_TRUE(WaitCompleted(r.fenceId, 200)) << "submission " << i;
    }
    EXPECT_EQ(simdxgk::TimeoutCount(index_), 1u);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_P(RecoveryTest, EngineThatFinishesWithinTheIdleWaitGetsNoPulse)
{
    StartFamily(GetParam());
    engine_->Hold();
    const auto r = SubmitNop();
    engine_->Release(); // it runs while the reset waits for idle
    // Read after the release but before the reset call, so a pulse from the call itself would
    // show.
    const unsigned pulses = engine_->ResetPulses();
    EXPECT_EQ(CallReset(), STATUS_SUCCESS);
    EXPECT_EQ(engine_->ResetPulses(), pulses);
    // No frames are run in between, so the fence has been recorded by the time the reset call
    // returns.
    EXPECT_EQ(adapter_->Submission.ReportedFence, r.fenceId);
    EXPECT_TRUE(engine_->RingRunning());
}

INSTANTIATE_TEST_SUITE_P(RingFamilies, RecoveryTest, ::testing::Values(13u, 14u),
                         [](const auto &param) { return "Family" + std::to_string(param.param); });

} // namespace
