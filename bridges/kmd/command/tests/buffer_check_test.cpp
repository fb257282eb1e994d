// The check of user command buffers on the real path: hostile buffers sent
// through the graphics kernel's scheduler are refused by Render with nothing
// submitted and nothing written, and the forms the user-mode drivers send
// run on the simulated engine.
#include "command/tests/submit_fixture.h"

#include "command/buffer_check.h"
#include "memory/allocation.h"
#include "sim/debug_capture.h"

namespace
{

using simhw::PacketKind;

constexpr uint64_t kTarget = 0x00123000; // the user's allocation in local memory
constexpr uint32_t kTargetSize = 0x1000; // its size
constexpr uint32_t kVictim = 0x00200000; // local memory that is no allocation of the caller
constexpr uint32_t kFirstOperand = 20;   // byte offset of the first packet's first operand

// Offsets in the patch lists below are byte offsets in the whole command
// buffer, the 16-byte header included.
struct Hostile {
    const char *name;
    std::vector<uint32_t> dwords; // after the header
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    const char *logged; // part of the refusal's log line
};

void PrintTo(const Hostile &h, std::ostream *os)
{
    *os << h.name;
}

class HostileBufferTest : public SubmitTest, public ::testing::WithParamInterface<Hostile>
{
};

TEST_P(HostileBufferTest, IsRefusedWithNothingSubmittedOrWritten)
{
    const Hostile &h = GetParam();
    StartFamily(13);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    std::memset(hw_->VideoMemory() + kVictim, 0x5A, 64);
    std::memset(hw_->VideoMemory() + kTarget, 0x5A, 64);
    const UINT fencesBefore = simdxgk::LastSubmittedFence(index_);
    sim::debug::Clear();

    auto r = Submit(CommandBuffer(h.dwords), h.patches, {{&allocation, 1, kTarget}});
    EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.fenceId, 0u) << "nothing submitted";
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), fencesBefore);
    EXPECT_TRUE(sim::debug::Contains(h.logged)) << "the refusal names the packet and why";

    sim::ClockAdvance(kFrame);
    EXPECT_TRUE(engine_->RunUntilIdle());
    for (const auto &p : engine_->ExecutedPackets())
        EXPECT_NE(p.source, simhw::PacketSource::Indirect) << "no DMA buffer ran";
    for (uint32_t i = 0; i < 64; i++) {
        ASSERT_EQ(hw_->VideoMemory()[kVictim + i], 0x5A) << "byte " << i;
        ASSERT_EQ(hw_->VideoMemory()[kTarget + i], 0x5A) << "byte " << i;
    }
}

constexpr uint32_t kMw = QXGM_PACKET_MEMORY_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBufferTest,
    ::testing::Values(
        Hostile{
            "UnpatchedMemoryWrite", {kMw, kVictim, 0x0BADC0DE, 0}, {}, "memory write 0x43008001 at byte 16"},
        Hostile{"MemoryWriteOfAnUnpatchedLocation",
                {kMw, kVictim, 0x0BADC0DE, 0},
                {Patch(0, 90, kFirstOperand, QXGM_NOT_PATCHED)},
                "is not patched from the allocation list"},
        Hostile{"MemoryWritePatchedBesideItsAddress",
                {kMw, kVictim, 0x0BADC0DE, 0},
                {Patch(0, 90, kFirstOperand + 4)},
                "is not patched from the allocation list"},
        Hostile{"MemoryWriteByAnAddressKindThatIsNoPlainAddress",
                {kMw, 0, 0x0BADC0DE, 0},
                {Patch(0, 39, kFirstOperand)},
                "no plain address"},
        Hostile{"MemoryWritePastItsAllocation",
                {kMw, 0, 0x0BADC0DE, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 4)},
                "reaches past the end of its allocation"},
        // Slot 31's words hold the GART table's place on family 14; slot
        // 35 is the engine start's too.
        Hostile{"KernelSlotRegisters", {0x240309F0, 0, 0, 0, 0}, {}, "user mode may not program"},
        Hostile{
            "KernelSlotRegisterInAWriteForm", {0x25000A31, 0, 0xFFFFFFFF}, {}, "user mode may not program"},
        Hostile{"ReportPastItsAllocation",
                {0x51005800, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 8)},
                "report 0x51005800"},
        Hostile{"InlineDataPastItsAllocation",
                {0x41440003, 0, 1, 2, 3, 4},
                {Patch(0, 90, kFirstOperand, kTargetSize - 8)},
                "inline data"},
        Hostile{"CopyFromAnUnpatchedSource",
                {0x30000000 | 64u << 4, kVictim, 0},
                {Patch(0, 90, kFirstOperand + 4)},
                "copy"},
        Hostile{"CopyLongerThanItsAllocation",
                {0x30000000 | (kTargetSize + 4) << 4, 0, 0},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 4)},
                "reaches past the end"},
        Hostile{"FillBeyondItsSurface",
                {0x11F0A780, 0, 0x00501000, 0, (2u << 13) | 16},
                {Patch(0, 90, kFirstOperand)},
                "2D fill"},
        Hostile{"PatchThatRewritesTheFillsSize",
                {0x11F0A780, 0, 0x00500100, 0, (1u << 13) | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 12)},
                "would rewrite its header or extent"},
        Hostile{"PatchThatRewritesAPacketHeader",
                {0x18000080, 0x18000100},
                {Patch(0, 90, 16, 0x20000000 - static_cast<uint32_t>(kTarget))},
                "would rewrite its header"},
        Hostile{"PatchOffByTwoBytes", {0x24002000, 0}, {Patch(0, 90, kFirstOperand - 2)}, "not on a dword"},
        Hostile{"IndirectCall", {QxgmIndirectHeader(4), kVictim}, {}, "indirect call"},
        Hostile{"RingStart", {QXGM_PACKET_RING_START, 0, 0, 0}, {}, "ring start"},
        Hostile{"CloseOfASubmission", {QXGM_PACKET_CLOSE}, {}, "submission bracket"},
        Hostile{"KernelFenceWriteForm", {QXGM_PACKET_MEMORY_WRITE_REGISTER_RING, 0, 2, 0}, {}, "fence write"},
        Hostile{"StateRestoreAddress", {0x28008000, kVictim}, {}, "state address"},
        Hostile{"EngineControlRegister",
                {QxgmRegisterHeader(1, 0, 0x90 / 4), 0x03000000},
                {},
                "registers user mode"},
        Hostile{"FenceRegister", {MakeRegisterPacketHeader(0, 1, 0, 0xB0 / 4), 7}, {}, "registers user mode"},
        Hostile{"GartTableAddressRegister",
                {MakeRegisterPacketHeader(0, 7, 2, 0xB10 / 4 - 0x200), 0, 0, 0, 0, 0, 0, 0},
                {},
                "registers user mode"},
        Hostile{"RegisterWritePastTheEngineSpace",
                {MakeRegisterPacketHeader(0, 2, 31, 0xFF), 0, 0},
                {},
                "registers"},
        Hostile{"SyncTokenOnThePortEngine", {QxgmSyncToken(0, 0, 1)}, {}, "no sync tokens"},
        Hostile{"PacketRunningPastTheEnd",
                {MakeRegisterPacketHeader(0, 8, 8, 0), 1, 2},
                {},
                "past the end of the buffer"},
        Hostile{"WordOfNoPacket", {0x7F000000}, {}, "no packet of the engine's vocabulary"}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// The forms user mode sends, each with its address patched, run whole.

struct Legitimate {
    const char *name;
    std::vector<uint32_t> dwords;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    PacketKind kind; // executed from the DMA buffer
};

void PrintTo(const Legitimate &l, std::ostream *os)
{
    *os << l.name;
}

class LegitimateBufferTest : public SubmitTest,
                             public ::testing::WithParamInterface<std::tuple<Legitimate, ULONG>>
{
};

TEST_P(LegitimateBufferTest, RunsOnTheEngine)
{
    const Legitimate &l = std::get<0>(GetParam());
    StartFamily(std::get<1>(GetParam()));
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    auto r = Submit(CommandBuffer(l.dwords), l.patches, {{&allocation, 1, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_TRUE(engine_->Faults().empty());
    bool ran = false;
    for (const auto &p : engine_->ExecutedPackets())
        ran = ran || (p.source == simhw::PacketSource::Indirect && p.kind == l.kind);
    EXPECT_TRUE(ran) << simhw::PacketKindName(l.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LegitimateBufferTest,
    ::testing::Combine(
        ::testing::Values(
            Legitimate{"SurfaceSlotRegisters", {0x25030900, 0, 0x4000, 0, 1}, {}, PacketKind::RegisterWrite},
            Legitimate{"MemoryWrite",
                       {0x43005801, 0, 1, 0},
                       {Patch(0, 90, kFirstOperand, kTargetSize - 8)},
                       PacketKind::MemoryWrite},
            Legitimate{"Report",
                       {0x510B5800, 0},
                       {Patch(0, 90, kFirstOperand, kTargetSize - 16)},
                       PacketKind::Report},
            Legitimate{"InlineData",
                       {0x41440003, 0, 1, 2, 3, 4},
                       {Patch(0, 90, kFirstOperand)},
                       PacketKind::InlineData},
            Legitimate{"Copy",
                       {0x30000000 | 256u << 4, 0, 0},
                       {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 4, 256)},
                       PacketKind::Copy},
            Legitimate{"Fill",
                       {0x11F0A780, 0, 0x00500100, 0, (4u << 13) | 64},
                       {Patch(0, 90, kFirstOperand)},
                       PacketKind::Blit},
            Legitimate{"RegisterWritesWithPatchedValues",
                       {MakeRegisterPacketHeader(0, 2, 8, 0), 0, 0, 0x24000000, 0x3D},
                       {Patch(0, 57, kFirstOperand), Patch(0, 65, kFirstOperand + 4)},
                       PacketKind::RegisterWrite},
            Legitimate{"EngineFenceAndWait",
                       {0x43005800, 0x40, 1, 0, 0x43005800, 0x60, 1, 0},
                       {},
                       PacketKind::EngineFence},
            Legitimate{"StateUnitAndRangeWords",
                       {0x54001408, 0x55004802, 0, 0x56002804, 0, 0xFFFFFF00},
                       {},
                       PacketKind::Range},
            Legitimate{"SkipOverAnything",
                       {QxgmSkipHeader(3), QXGM_PACKET_CLOSE, 0x7F000000},
                       {},
                       PacketKind::Skip}),
        ::testing::Values(11u, 13u, 14u)),
    [](const auto &param) {
        return std::string(std::get<0>(param.param).name) + "Family" +
               std::to_string(std::get<1>(param.param));
    });

TEST_F(SubmitTest, RegisterRingTakesTheUserSyncTokensOnly)
{
    StartFamily(14);
    // Engine code 1 (fence and wait) is the user-mode drivers'; ids 12-15
    // order the kernel's own sequences.
    auto r = Submit(CommandBuffer({0x44000000 | 1u << 17 | 5, 0x44010000 | 1u << 17 | 5}));
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_EQ(Submit(CommandBuffer({QxgmSyncToken(0, 0, 1)})).renderStatus, STATUS_INVALID_PARAMETER);
}

TEST_F(SubmitTest, PatchListOutOfOrderIsCheckedInOffsetOrder)
{
    StartFamily(13);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    // Two memory writes whose locations come last-first.
    auto r = Submit(CommandBuffer({QXGM_PACKET_MEMORY_WRITE, 0, 1, 0, QXGM_PACKET_MEMORY_WRITE, 0, 2, 0}),
                    {Patch(0, 90, kFirstOperand + 16, 8), Patch(0, 90, kFirstOperand)},
                    {{&allocation, 1, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_EQ(LocalDword(index_, kTarget), 1u);
    EXPECT_EQ(LocalDword(index_, kTarget + 8), 2u);
}

} // namespace
