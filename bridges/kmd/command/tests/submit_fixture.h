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
#include "sim/clock.h"
#include "sim/command_engine.h"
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
    // A started family-13 board, run as the family asked for. The engine's
    // shared buffers (ring, read-back page, fence page, state blocks) are
    // placed in contiguous system memory, which the simulated engine reaches
    // by its physical address.
    void StartFamily(ULONG family)
    {
        Load();
        index_ = AddBoard();
        hw_ = simdxgk::Hardware(index_);
        engine_ = &simhw::CommandEngine::AttachTo(*hw_);
        hw_->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
        ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        adapter_ = Context(index_);
        adapter_->Hw.ChipFamily = family;
        PlaceEngineBuffers();
        engine_->ClearFaults();
        engine_->ClearLog();
        simhw::VerticalBlank::AttachTo(*hw_).Enable(60);
        device_ = simdxgk::CreateDevice(index_);
        ASSERT_NE(device_, nullptr);
        context_ = simdxgk::CreateContext(index_, device_);
        ASSERT_NE(context_, nullptr);
    }

    void PlaceEngineBuffers()
    {
        PHYSICAL_ADDRESS low, high, boundary;
        low.QuadPart = 0;
        high.QuadPart = 0xFFFFFFFF;
        boundary.QuadPart = 0;
        system_ = static_cast<PUCHAR>(QxgmAllocateContiguous(adapter_, kSystemBytes, low, high, boundary, 0));
        ASSERT_NE(system_, nullptr);
        std::memset(system_, 0, kSystemBytes);
        // The engine's own read-back and state-block pages stand aside
        // until the stop frees them.
        ownReadBack_ = adapter_->Engine.ReadBackPage;
        ownStateBlocks_ = adapter_->Engine.StateBlockPage;
        adapter_->Ring.RingSize = QXGM_RING_SIZE;
        adapter_->Ring.RingBase = reinterpret_cast<PULONG>(system_);
        adapter_->Ring.RingGpuAddress = Physical(system_);
        adapter_->Engine.ReadBackPage.Cpu = reinterpret_cast<PULONG>(system_ + QXGM_RING_SIZE);
        adapter_->Engine.ReadBackPage.Gpu =
            adapter_->Hw.ChipFamily == 14 ? 0 : Physical(adapter_->Engine.ReadBackPage.Cpu);
        fence_ = reinterpret_cast<PULONG>(system_ + QXGM_RING_SIZE + 0x1000);
        for (int i = 0; i < 4; i++)
            fence_[i] = QXGM_FENCE_POISON;
        adapter_->Submission.FencePage = fence_;
        adapter_->Submission.FencePageGpu = Physical(fence_);
        adapter_->Engine.StateBlockPage.Cpu = reinterpret_cast<PULONG>(system_ + QXGM_RING_SIZE + 0x2000);
        adapter_->Engine.StateBlockPage.Gpu = Physical(adapter_->Engine.StateBlockPage.Cpu);
        QxgmBuildHeaderTable(adapter_);
        if (adapter_->Hw.ChipFamily == 14)
            QxgmRingReset(adapter_);
        else
            QxgmRingStart(adapter_);
        QxgmBuildStateBlocks(adapter_);
    }

    static ULONG Physical(PVOID address)
    {
        return static_cast<ULONG>(QxgmGetPhysicalAddress(address).QuadPart);
    }

    void TearDown() override
    {
        if (context_)
            simdxgk::DestroyContext(index_, context_);
        if (device_)
            simdxgk::DestroyDevice(index_, device_);
        // The engine's buffers go back before the adapter stops.
        if (system_) {
            adapter_->Submission.FencePage = nullptr;
            adapter_->Engine.ReadBackPage = ownReadBack_;
            adapter_->Engine.StateBlockPage = ownStateBlocks_;
            simdxgk::StopAdapter(index_);
            QxgmFreeContiguous(adapter_, system_, kSystemBytes, 0);
        }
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

    static constexpr ULONG kSystemBytes = QXGM_RING_SIZE + 3 * 0x1000;
    PUCHAR system_ = nullptr;
    QxgmApertureBuffer ownReadBack_{}, ownStateBlocks_{};
    PULONG fence_ = nullptr;
    int index_ = -1;
    simhw::Adapter *hw_ = nullptr;
    simhw::CommandEngine *engine_ = nullptr;
    QxgmAdapter *adapter_ = nullptr;
    HANDLE device_ = nullptr;
    HANDLE context_ = nullptr;
};
