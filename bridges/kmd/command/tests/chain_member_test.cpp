// A board in the place of a removed link chain: the removed adapters are no
// engines of the chain any more, so its buffers are patched and run on its
// own engine, and a patch the kernel refuses says why.
#include <gtest/gtest.h>

#include "command/tests/board_fixture.h"
#include "command/tests/submit_fixture.h"
#include "interrupt/interrupt_state.h"
#include "sim/board.h"
#include "sim/clock.h"
#include "sim/debug_capture.h"
#include "sim/gart.h"
#include "sim/vertical_blank.h"

namespace
{

class RemovedChainTest : public BoardTest
{
  protected:
    int AddLinked(uint32_t link)
    {
        BoardSetup board;
        board.deviceId = 0x6122;
        const int index = AddBoard(board);
        EXPECT_EQ(simdxgk::LinkIntoChain(index, link, 2), STATUS_SUCCESS);
        simdxgk::Hardware(index)->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
        simhw::InstallGart(*simdxgk::Hardware(index), {simhw::GartFormat::C, 0, 1u << 20, 0});
        return index;
    }
};

TEST_F(RemovedChainTest, ALaterMemberOfTheChainRunsOnItsOwnEngine)
{
    Load();
    const int lead = AddLinked(0), second = AddLinked(1);
    for (int board : {lead, second})
        ASSERT_EQ(simdxgk::StartAdapter(board), STATUS_SUCCESS);
    for (int board : {second, lead}) {
        simdxgk::StopAdapter(board);
        simdxgk::RemoveAdapter(board);
    }
    // The installer's record still names the chain: the new board is its
    // second link, the lead long gone.
    const int board = AddLinked(1);
    ASSERT_EQ(simdxgk::StartAdapter(board), STATUS_SUCCESS);
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(board)).Enable(60);
    HANDLE device = simdxgk::CreateDevice(board);
    ASSERT_NE(device, nullptr);
    HANDLE context = simdxgk::CreateContext(board, device);
    ASSERT_NE(context, nullptr);
    sim::debug::Clear();
    simdxgk::Submission s;
    s.context = context;
    s.command = CommandBuffer({0x44000000 | 1u << 17 | 5});
    const simdxgk::SubmissionResult r = simdxgk::Submit(board, s);
    EXPECT_EQ(r.renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(r.patchStatus, STATUS_SUCCESS);
    EXPECT_FALSE(sim::debug::Contains("Patch:"));
    EXPECT_NE(r.fenceId, 0u);
    for (int i = 0; i < 20 && simdxgk::LastCompletedFence(board) != r.fenceId; i++) {
        sim::ClockAdvance(10000000 / 60);
        simdxgk::RunDpcs();
    }
    EXPECT_EQ(simdxgk::LastCompletedFence(board), r.fenceId);
    simdxgk::DestroyContext(board, context);
    simdxgk::DestroyDevice(board, device);
}

} // namespace
