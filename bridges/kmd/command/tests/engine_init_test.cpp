// Command-engine start-up as the simulated engine executes it: through the
// command port on most families, through the ring with the fence handshake
// on family 14.
#include <vector>

#include "command/engine.h"
#include "command/tests/board_fixture.h"
#include "sim/command_engine.h"

namespace
{

using simhw::CommandEngine;
using simhw::ExecutedPacket;
using simhw::PacketSource;

using EngineInitTest = BoardTest;

// Returns the first entry whose whole header word matches, count and address bits included, and
// which came in by the given path; the same packet from the other source does not count. The
// result points into the engine's list and is null without a match, so callers assert it before
// reading words.
const ExecutedPacket *Find(const CommandEngine &engine, uint32_t header, PacketSource source)
{
    for (const ExecutedPacket &p : engine.ExecutedPackets())
        if (p.header() == header && p.source == source)
            return &p;
    return nullptr;
}

TEST_F(EngineInitTest, PortFamiliesStartThroughTheCommandPort)
{
    int a = StartBoard(); // family 13, 64 MB
    QxgmAdapter *adapter = Context(a);
    CommandEngine *engine = CommandEngine::Of(*simdxgk::Hardware(a));
    ASSERT_NE(engine, nullptr);
    // The packet list and local memory are read only after the engine has worked off what the
    // start queued.
    engine->RunUntilIdle();
    // The state layout: 16 row offsets and 8 row-pair sizes.
    const ExecutedPacket *layout = Find(*engine, 0x241700F4, PacketSource::Port);
    ASSERT_NE(layout, nullptr);
    // words[0] is the header, so the size is one more than the payload: 1 + 16 + 8 = 25.
    ASSERT_EQ(layout->words.size(), 25u);
    // One word carries two layout values, the second in the upper 16 bits.
    EXPECT_EQ(layout->words[1],
              (uint32_t)adapter->Engine.StateLayout[0][1] << 16 | adapter->Engine.StateLayout[0][0]);
    // The memory set-up: size bits of 64 MB, the page-table region.
    const ExecutedPacket *memory = Find(*engine, 0x24060B10, PacketSource::Port);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(memory->words.size(), 8u);
    EXPECT_EQ(memory->words[1], 0xFFFFF221u);
    // The mask keeps bits 5-29, so doubling cannot overflow 32 bits: 0x03FC0010 loses its 0x10 and
    // becomes 0x07F80000.
    EXPECT_EQ(memory->words[4], (adapter->Hw.Layout.GartTableOffset & 0x3FFFFFE0) * 2);
    const ExecutedPacket *fence = Find(*engine, 0x2400000C, PacketSource::Port);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(fence->words[1], (uint32_t)adapter->Engine.FenceAreaPage2.QuadPart);
    const ExecutedPacket *shadow = Find(*engine, 0x25000003, PacketSource::Port);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->words[1], adapter->Engine.ShadowStateGpu);
    EXPECT_EQ(adapter->Interrupt.EngineControl, 0x30000000u);
    EXPECT_EQ(adapter->Engine.Started, 1u);
    EXPECT_TRUE(engine->Faults().empty());

    // The shadow copies and the built-in programs in local memory.
    const ULONG shadowOffset = adapter->Engine.ShadowStateOffset;
    EXPECT_EQ(LocalDword(a, shadowOffset), 0x39u);
    // Copies lie 0x3000 bytes apart; this one starts 0x2D000 bytes after the first and must begin
    // with the same word.
    EXPECT_EQ(LocalDword(a, shadowOffset + 15 * 0x3000), 0x39u);
    // Dword 3 is byte 12, the register address 0x0C in the low bits of the fence packet's header
    // above.
    EXPECT_EQ(LocalDword(a, shadowOffset + 3 * 4), (uint32_t)adapter->Engine.FenceAreaPage2.QuadPart);
    const ULONG programs = adapter->Engine.ReservedTopOffset + QXGM_PROGRAM_BLOCK_OFFSET;
    // Program positions count dwords, hence the factor 4: dword 65 is byte 260 of the block.
    EXPECT_EQ(LocalDword(a, programs + 65 * 4), 0x003E0048u);
    EXPECT_EQ(LocalDword(a, programs + 768 * 4), 0x00600326u);
    EXPECT_EQ(LocalDword(a, programs + 769 * 4), 0x00270715u);
}

// Nothing here runs the engine by hand: the packets must have been executed by the time StartBoard
// returns.
TEST_F(EngineInitTest, FamilyFourteenStartsThroughTheRingWithTheFenceHandshake)
{
    BoardSetup board;
    board.deviceId = 0x6122;
    board.simulator = true;
    board.videoMemory = 256u << 20;
    int a = StartBoard(board);
    QxgmAdapter *adapter = Context(a);
    ASSERT_EQ(adapter->Hw.ChipFamily, 14u);
    CommandEngine *engine = CommandEngine::Of(*simdxgk::Hardware(a));
    ASSERT_NE(engine, nullptr);
    // 18 row offsets and 9 row-pair sizes, from the ring.
    const ExecutedPacket *layout = Find(*engine, 0x241A0078, PacketSource::Ring);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->words.size(), 28u);
    // The engine wrote 1 into the fence page; the driver took it back to 0.
    const ExecutedPacket *handshake = Find(*engine, 0x43008001, PacketSource::Ring);
    ASSERT_NE(handshake, nullptr);
    EXPECT_EQ(handshake->words[1], adapter->Submission.FencePageGpu);
    EXPECT_EQ(handshake->words[2], 1u);
    // Zero also tells a completed handshake from an unanswered one, which leaves 0xDEADBEEF here.
    EXPECT_EQ(adapter->Submission.FencePage[0], 0u);
    EXPECT_FALSE(adapter->Ring.RingHung);
    EXPECT_EQ(adapter->Engine.InitCount, 1u);
    const ULONG programs = adapter->Engine.ReservedTopOffset + QXGM_PROGRAM_BLOCK_OFFSET;
    EXPECT_EQ(LocalDword(a, programs + 129 * 4), 0x6E3F8028u);
    EXPECT_TRUE(engine->Faults().empty());
}

TEST_F(EngineInitTest, SilentFamilyFourteenEngineIsReportedNotWaitedFor)
{
    BoardSetup board;
    board.deviceId = 0x6122;
    board.simulator = true;
    board.videoMemory = 256u << 20;
    // The start is taken apart into its steps because the engine can be held only once the board
    // exists, and must be held before StartAdapter begins the handshake.
    Load();
    int a = AddBoard(board);
    CommandEngine::Of(*simdxgk::Hardware(a))->Hold();
    // A missing answer does not fail the start; it shows only in RingHung.
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    EXPECT_TRUE(adapter->Ring.RingHung);
    EXPECT_EQ(adapter->Submission.FencePage[0], 0xDEADBEEFu);
    CommandEngine::Of(*simdxgk::Hardware(a))->Release();
}

} // namespace
