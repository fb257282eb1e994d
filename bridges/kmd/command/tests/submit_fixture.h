#pragma once
// A started board whose command engine runs and whose display engines raise
// vertical blanks, with a device and a context open: command buffers go
// through the graphics kernel's scheduler (Render, Patch, SubmitCommand) to
// the simulated engine, and completions come back through the interrupt.
#include <cstring>
#include <vector>

#include "command/packets.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "command/tests/board_fixture.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/gart.h"
#include "sim/vertical_blank.h"

constexpr uint64_t kFrame = 10000000 / 60;

// A command buffer as a user-mode driver builds it: the 16-byte header
// (state-owner key), then packet dwords.
inline std::vector<uint8_t> CommandBuffer(std::vector<uint32_t> dwords, uint32_t key = 0)
{
    dwords.insert(dwords.begin(), {key, 0x11111111, 0x22222222, 0x33333333});
    std::vector<uint8_t> bytes(dwords.size() * 4);
    std::memcpy(bytes.data(), dwords.data(), bytes.size());
    return bytes;
}

inline D3DDDI_PATCHLOCATIONLIST Patch(UINT allocation, UINT kind, UINT patchOffset, UINT allocationOffset = 0)
{
    D3DDDI_PATCHLOCATIONLIST p = {};
    p.AllocationIndex = allocation;
    p.DriverId = kind;
    p.PatchOffset = patchOffset;
    p.AllocationOffset = allocationOffset;
    return p;
}

class SubmitTest : public BoardTest
{
  protected:
    // A real board of the family started through StartDevice: its command
    // engine reaches the aperture through the simulated GART over the table
    // the driver set up, and every submission runs through the engine memory
    // the driver allocated (ring, fence page, read-back page, state blocks).
    void StartFamily(ULONG family)
    {
        Load();
        BoardSetup board;
        board.deviceId = family == 11   ? 0x8E11
                         : family == 14 ? 0x6122
                         : family == 12 ? 0x9025
                         : family == 16 ? 0x9065
                                        : 0x9045;
        board.revision = family == 11 ? 2 : 1;
        index_ = AddBoard(board);
        hw_ = simdxgk::Hardware(index_);
        engine_ = &simhw::CommandEngine::AttachTo(*hw_);
        hw_->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
        // Format C follows the driver's writes of the table location, format
        // B the engine start's memory set-up.
        const bool formatC = family == 11 || family == 14;
        gart_ = &simhw::InstallGart(
            *hw_, {formatC ? simhw::GartFormat::C : simhw::GartFormat::B, 0, formatC ? 1u << 20 : 0, 0});
        ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        adapter_ = Context(index_);
        ASSERT_EQ(adapter_->Hw.ChipFamily, family);
        ASSERT_TRUE(engine_->RunUntilIdle());
        ASSERT_TRUE(engine_->Faults().empty());
        fence_ = adapter_->Submission.FencePage;
        engine_->ClearLog();
        simhw::VerticalBlank::AttachTo(*hw_).Enable(60);
        device_ = simdxgk::CreateDevice(index_);
        ASSERT_NE(device_, nullptr);
        context_ = simdxgk::CreateContext(index_, device_);
        ASSERT_NE(context_, nullptr);
    }

    // Closes the context and the device and stops the board.
    void StopBoard()
    {
        if (context_)
            simdxgk::DestroyContext(index_, context_);
        if (device_)
            simdxgk::DestroyDevice(index_, device_);
        context_ = device_ = nullptr;
        if (adapter_)
            simdxgk::StopAdapter(index_);
        adapter_ = nullptr;
    }

    void TearDown() override
    {
        StopBoard();
        BoardTest::TearDown();
    }

    simdxgk::SubmissionResult Submit(std::vector<uint8_t> command,
                                     std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {},
                                     std::vector<simdxgk::RenderAllocation> allocations = {})
    {
        simdxgk::Submission s;
        s.context = context_;
        s.command = std::move(command);
        s.patches = std::move(patches);
        s.allocations = std::move(allocations);
        return simdxgk::Submit(index_, s);
    }

    // Lets frames pass until the fence is reported completed (or 'frames' passed).
    bool WaitCompleted(UINT fence, int frames = 10)
    {
        for (int i = 0; i < frames && simdxgk::LastCompletedFence(index_) != fence; i++) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        return simdxgk::LastCompletedFence(index_) == fence;
    }

    uint32_t Dword(const simdxgk::SubmissionResult &r, uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, r.dma + offset, 4);
        return value;
    }

    // An allocation record of this device's process that holds the engine's
    // state image.
    QxgmAllocation *OwnStateBlock()
    {
        stateBlock_ = {};
        stateBlock_.size = 0x8000;
        stateOpener_ = {static_cast<QxgmDevice *>(device_), nullptr, nullptr};
        stateBlock_.openFirst = stateBlock_.openLast = &stateOpener_;
        return &stateBlock_;
    }

    QxgmAllocation stateBlock_ = {};
    QxgmAllocationOpener stateOpener_ = {};
    volatile ULONG *fence_ = nullptr; // the driver's fence page
    simhw::Gart *gart_ = nullptr;
    int index_ = -1;
    simhw::Adapter *hw_ = nullptr;
    simhw::CommandEngine *engine_ = nullptr;
    QxgmAdapter *adapter_ = nullptr;
    HANDLE device_ = nullptr;
    HANDLE context_ = nullptr;
};
