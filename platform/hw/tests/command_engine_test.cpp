// The command engine's own rules: what it refuses (and how a refusal stops
// it), the port FIFO status, the copy packet, the engine's interrupts and
// its time stamps.
#include <cstring>

#include "engine_fixture.h"
#include "sim/clock.h"
#include "sim/power.h"

namespace
{

using simhw::CommandEngine;
using simhw::PacketKind;

class CommandEngineTest : public EnginePortTest
{
  protected:
    void Send(std::initializer_list<uint32_t> words) { WritePort(words); }

    // Local memory is addressed from GPU address 0.
    uint32_t *Local(uint32_t offset)
    {
        return reinterpret_cast<uint32_t *>(adapter_->VideoMemory() + offset);
    }
};

TEST_F(CommandEngineTest, AttachesOncePerAdapter)
{
    EXPECT_EQ(&CommandEngine::AttachTo(*adapter_), engine_);
    EXPECT_EQ(CommandEngine::Of(*adapter_), engine_);
}

TEST_F(CommandEngineTest, UnknownPacketIsAFaultThatStopsTheEngine)
{
    Send({0x7E000000, 0x24000090, 0x01000000});
    EXPECT_FALSE(engine_->RunUntilIdle());
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_EQ(engine_->Faults()[0].header, 0x7E000000u);
    EXPECT_EQ(engine_->Faults()[0].reason, "unknown packet");
    EXPECT_EQ(CommandEngine::OutstandingFaults(), 1u);
    EXPECT_EQ(engine_->EngineRegister(simhw::kEngineControl), 0u) << "nothing runs after a fault";
    EXPECT_TRUE(engine_->ExecutedPackets().empty());
}

TEST_F(CommandEngineTest, IndirectBufferRulesAreChecked)
{
    // A register write whose values run past the end of its buffer.
    *Local(0x1000) = 0x24010000; // two values
    *Local(0x1004) = 1;
    Send({0x20000004, 0x1000}); // a two-dword buffer
    EXPECT_FALSE(engine_->RunUntilIdle());
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_EQ(engine_->Faults()[0].reason, "packet spans the end of the indirect buffer");

    // After the fault is cleared the engine runs again; an unmapped target is one too.
    engine_->ClearFaults();
    Send({0x43008001, 0x0F000000, 1, 0});
    EXPECT_FALSE(engine_->RunUntilIdle());
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_EQ(engine_->Faults()[0].reason, "memory write to unmapped 0x0F000000");
}

TEST_F(CommandEngineTest, PortStatusCountsPendingEntriesWhileHeld)
{
    engine_->Hold();
    for (int i = 0; i < 10; i++)
        Send({0});
    uint8_t *registers = port_ - simhw::kCommandPortOffset;
    EXPECT_EQ(sim::bus::RegisterAccessRead(registers + simhw::kPortStatusRegister, 4) >> 24, 3u);
    engine_->Release();
    sim::ClockAdvance(1);
    EXPECT_EQ(engine_->PortPending(), 0u);
    EXPECT_EQ(sim::bus::RegisterAccessRead(registers + simhw::kPortStatusRegister, 4) >> 24, 0u);
    EXPECT_EQ(adapter_->Registers().Peek(simhw::kEngineProgressRegister), 10u);
}

TEST_F(CommandEngineTest, CopyMovesBytesAndInterruptsFollowTheControlWord)
{
    std::memcpy(adapter_->VideoMemory() + 0x2000, "engine copy", 12);
    Send({0x3000C000, 0x2000, 0x3000, 0x18000100}); // 3072 bytes
    Send({0x34000002, 0x250000B0, 7});              // no interrupt enabled yet
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_STREQ(reinterpret_cast<char *>(adapter_->VideoMemory() + 0x3000), "engine copy");
    EXPECT_EQ(adapter_->PendingPrimary(), 0u);
    EXPECT_EQ(adapter_->PendingSecondary(), 0u);

    Send({0x24000090, simhw::kControlCommandInterrupt | simhw::kControlFenceInterrupt});
    Send({0x34000002, 0x250000B0, 8});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(adapter_->PendingPrimary(), simhw::kCommandDoneStatus);
    EXPECT_EQ(adapter_->PendingSecondary(), simhw::kFenceRegisterStatus);
    EXPECT_EQ(adapter_->Registers().Peek(0x300B0), 8u);
    EXPECT_TRUE(engine_->Faults().empty());
}

struct DecodeCase {
    uint32_t header;
    PacketKind kind;
    uint32_t dwords;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeTest, KnowsTheVocabulary)
{
    simhw::PacketInfo info;
    ASSERT_TRUE(simhw::DecodePacket(GetParam().header, &info));
    EXPECT_EQ(info.kind, GetParam().kind);
    EXPECT_EQ(info.dwords, GetParam().dwords);
}

INSTANTIATE_TEST_SUITE_P(
    Vocabulary, DecodeTest,
    ::testing::Values(
        DecodeCase{0x00400006, PacketKind::Skip, 7}, DecodeCase{0x200000DC, PacketKind::Indirect, 2},
        DecodeCase{0x241A0078, PacketKind::RegisterWrite, 28},
        DecodeCase{0x25016808, PacketKind::RegisterWrite, 3},
        DecodeCase{0x250059A5, PacketKind::RegisterWrite, 3}, // value and mask
        DecodeCase{0x24207402, PacketKind::RegisterWrite, 2}, // short count form
        DecodeCase{0x42005801, PacketKind::MemoryWrite, 4}, DecodeCase{0x441F0001, PacketKind::SyncToken, 1},
        DecodeCase{0x30010000, PacketKind::Copy, 3}, DecodeCase{0x2C000000, PacketKind::RingStart, 4},
        DecodeCase{0x553D0004, PacketKind::Unit, 2}, DecodeCase{0x43005800, PacketKind::EngineFence, 4},
        DecodeCase{0x43001C00, PacketKind::EngineFence, 4}, DecodeCase{0x54001408, PacketKind::StateWord, 1},
        DecodeCase{0x18040000, PacketKind::Flush, 1}));

// Each engine code keeps the value it was last told to signal, in both
// forms; waits are recorded and move no fence.
TEST_F(CommandEngineTest, EngineFencesArePerCode)
{
    Send({0x43005800, 0x40, 7, 0});         // code 0x16 signals 7
    Send({0x43002C00, 0x80000100, 9, 0});   // code 0x0B signals 9 (fence flag)
    Send({0x43005800, 0x60, 7, 0});         // code 0x16 waits for 7
    Send({0x44000000 | 4u << 17 | 0x4005}); // one-word form: code 4 signals 0x4005
    Send({0x44010000 | 4u << 17 | 0x4005}); // and a wait on it
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(engine_->EngineFence(0x16), 7u);
    EXPECT_EQ(engine_->EngineFence(0x0B), 9u);
    EXPECT_EQ(engine_->EngineFence(4), 0x4005u);
    EXPECT_EQ(engine_->EngineFence(0x1D), 0u);
    ASSERT_EQ(engine_->EngineWaits().size(), 2u);
    EXPECT_EQ(engine_->EngineWaits()[0], std::make_pair(0x16u, 7u));
    EXPECT_EQ(engine_->EngineWaits()[1], std::make_pair(4u, 0x4005u));
}

// The engine's cycle counter runs at the engine PLL's clock and keeps its
// count across clock changes; a time stamp report reads it while the PLL
// runs, the virtual clock otherwise.
TEST_F(CommandEngineTest, TimeStampsCountEngineCyclesWhileThePllRuns)
{
    constexpr uint32_t kTimeStamp = 0x51000000 | 22u << 10;
    const auto stamp = [&] {
        *Local(0x500C) = 0;
        Send({kTimeStamp, 0x5000});
        EXPECT_TRUE(engine_->RunUntilIdle());
        EXPECT_EQ(*Local(0x500C), 1u) << "ready";
        return uint64_t(*Local(0x5004)) << 32 | *Local(0x5000);
    };
    const uint64_t before = sim::ClockNow();
    const uint64_t plain = stamp();
    EXPECT_GE(plain, before);
    EXPECT_LE(plain, sim::ClockNow());

    simhw::PowerModel &power = simhw::PowerModel::AttachTo(*adapter_);
    EXPECT_EQ(power.EngineCycles(), 0u) << "the PLL is stopped";
    power.SetClock(4, 400);
    sim::ClockAdvance(1000); // 100 us at 400 MHz
    EXPECT_EQ(power.EngineCycles(), 40000u);
    power.SetClock(4, 133);
    sim::ClockAdvance(30);
    EXPECT_EQ(power.EngineCycles(), 40000u + 399);
    power.SetClock(4, 0);
    sim::ClockAdvance(500);
    EXPECT_EQ(power.EngineCycles(), 40399u);
    power.SetClock(0, 800); // the memory PLL leaves it alone
    power.SetClock(4, 400);
    sim::ClockAdvance(10);
    EXPECT_EQ(power.EngineCycles(), 40799u);

    const uint64_t low = power.EngineCycles();
    const uint64_t first = stamp();
    const uint64_t high = power.EngineCycles();
    EXPECT_GE(first, low);
    EXPECT_LE(first, high);
    sim::ClockAdvance(250);
    const uint64_t second = stamp();
    EXPECT_GE(second - first, 250u * 40);
    EXPECT_LE(second - first, power.EngineCycles() - low);
}

TEST(DecodeRefusals, WordsThatAreNoPackets)
{
    simhw::PacketInfo info;
    for (uint32_t word : {0x00040000u, 0x18000000u, 0x20000001u, 0x24008000u, 0x34000001u, 0x43008000u,
                          0x44200000u, 0xFFFFFFFFu, 0xDEADBEEFu})
        EXPECT_FALSE(simhw::DecodePacket(word, &info)) << std::hex << word;
}

} // namespace
