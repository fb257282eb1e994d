// The check of user command buffers on the real path: hostile buffers sent
// through the graphics kernel's scheduler are refused by Render with nothing
// submitted and nothing written, and the forms the user-mode drivers send
// run on the simulated engine.
#include "command/tests/submit_fixture.h"

#include "command/buffer_check.h"
#include "command/engine.h"
#include "sim/board.h"
#include "memory/allocation.h"
#include "sim/debug_capture.h"
#include "sim/display_controller.h"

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
    uint32_t alignment = 16384; // of the allocation's placement
    uint32_t size = kTargetSize; // of the allocation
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
    allocation.size = h.size;
    allocation.alignment = h.alignment;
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

// A draw whose every address register says "no surface", with 'set' (the
// registers under test, with their patches' byte offsets counted from the
// first dword after this prefix) before the draw packet.
constexpr uint32_t kDrawPacket = 0x08000001u | 4u << 22 | 3u << 2;
constexpr uint32_t kDrawPrefixDwords = 6 * 17 + 6 * 2 + 5 + 15 * 2 + 5;

std::vector<uint32_t> DrawWith(std::initializer_list<uint32_t> set)
{
    std::vector<uint32_t> d;
    auto zeros = [&d](uint32_t count, uint32_t block, uint32_t index) {
        d.push_back(QxgmRegisterHeader(count, block, index));
        d.insert(d.end(), count, 0u);
    };
    zeros(16, 23, 48);  // stream bases 0-15
    zeros(16, 23, 88);  // their last bytes
    zeros(16, 23, 168); // stream bases 16-31
    zeros(16, 23, 208);
    zeros(16, 10, 128); // vertex constant pages
    zeros(16, 13, 52);  // pixel constant pages
    zeros(1, 10, 82);   // programs
    zeros(1, 13, 14);
    zeros(1, 10, 158);
    zeros(4, 22, 31); // targets
    zeros(1, 7, 11);  // depth
    zeros(1, 7, 7);   // stencil
    zeros(1, 17, 20); // the blit's texture, texture unit 0
    for (uint32_t a = 1; a < 16; a++)
        zeros(1, 17, 20 + 4 * a); // texture units 1-15
    zeros(4, 11, 1);              // stream-output targets
    d.insert(d.end(), set);
    d.insert(d.end(), {kDrawPacket, 0, 3, 1});
    return d;
}

// The same draw under another draw header.
std::vector<uint32_t> DrawOfHeader(uint32_t header)
{
    std::vector<uint32_t> d = DrawWith({});
    d[d.size() - 4] = header;
    return d;
}

// A draw over a target whose control word (pitch 80 pixels, written) is
// set by a masked write of the given mask.
std::vector<uint32_t> TargetDrawWithMaskedControl(uint32_t mask)
{
    return DrawWith({QxgmRegisterHeader(1, 22, 31), 0, QxgmRegisterHeader(1, 22, 39), 0x1FFF,
                     0x25000001u | 22u << 10 | 105u << 2, 1 | 80 << 1, mask, QxgmRegisterHeader(1, 22, 113),
                     1u << 29, QxgmRegisterHeader(1, 3, 188), 15u << 16 | 15});
}

// The clear registers' rectangle words: origin and size, rows in bits 16-28.
constexpr uint32_t Rows(uint32_t rows, uint32_t columns)
{
    return rows << 16 | columns;
}

// Target t at the buffer's first operand (its patch: kFirstOperand), linear
// of 'field' x 64-byte rows, 4-byte pixels written with the given control
// bits, and the clear rectangle; 'tail' follows.
std::vector<uint32_t> TargetWith(uint32_t t, uint32_t field, uint32_t control, uint32_t origin, uint32_t size,
                                 std::initializer_list<uint32_t> tail)
{
    std::vector<uint32_t> d = {QxgmRegisterHeader(1, 22, 31 + t), 0,
                               QxgmRegisterHeader(1, 22, 39 + t), field,
                               QxgmRegisterHeader(1, 22, 105 + t), 1 | 80 << 1 | control,
                               QxgmRegisterHeader(1, 22, 113 + t), 1u << 29,
                               QxgmRegisterHeader(1, 5, 1), origin,
                               QxgmRegisterHeader(1, 5, 2), size};
    d.insert(d.end(), tail);
    return d;
}
constexpr uint32_t kClearColour = 1u << 13 | 1u << 15, kClearDraw = 0xD4401001;
// The clear draw of that target, all channels, colour on.
std::vector<uint32_t> ColourClear(uint32_t t, uint32_t field, uint32_t origin, uint32_t size)
{
    return TargetWith(t, field, 0xFu << 10, origin, size, {QxgmRegisterHeader(1, 7, 0), kClearColour, kClearDraw});
}

// The depth surface at the first operand, 4-byte elements two tiles across.
std::vector<uint32_t> DepthWith(uint32_t size, std::initializer_list<uint32_t> tail)
{
    std::vector<uint32_t> d = {QxgmRegisterHeader(1, 7, 11), 0, QxgmRegisterHeader(1, 7, 10), 2u << 1,
                               QxgmRegisterHeader(1, 7, 6),  2, QxgmRegisterHeader(1, 5, 1),  0,
                               QxgmRegisterHeader(1, 5, 2),  size};
    d.insert(d.end(), tail);
    return d;
}

// Byte offset of dword 'k' after the draw prefix, in the whole buffer.
constexpr uint32_t AfterPrefix(uint32_t k)
{
    return 16 + (kDrawPrefixDwords + k) * 4;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBufferTest,
    ::testing::Values(
        Hostile{
            "UnpatchedMemoryWrite", {kMw, kVictim, 0x0BADC0DE, 0}, {}, "memory write 0x43008001 at byte 16"},
        // Surface slot 16: first page, end of range, tags, page entry.
        Hostile{"UnpatchedSurfaceSlotStart",
                {0x25030900, kVictim, 0, 0, 1},
                {},
                "it writes an address register an address no patch gave"},
        Hostile{"SurfaceSlotTagsPatchedAsAPlainAddress",
                {0x25030900, 0, 0, 0, 1},
                {Patch(0, 49, kFirstOperand), Patch(0, 50, kFirstOperand + 4, kTargetSize),
                 Patch(0, 90, kFirstOperand + 8)},
                "patched by a kind of another form"},
        Hostile{"SurfaceSlotEndPastItsAllocation",
                {0x25030900, 0, 0, 0, 1},
                {Patch(0, 49, kFirstOperand), Patch(0, 50, kFirstOperand + 4, kTargetSize + 1)},
                "lies outside its allocation"},
        Hostile{"SurfaceSlotStartAtItsAllocationsEnd",
                {0x25030900, 0, 0, 0, 1},
                {Patch(0, 49, kFirstOperand, kTargetSize)},
                "lies outside its allocation"},
        Hostile{"MaskedSurfaceSlotWrite", {0x25000901, kVictim, 0xFFFFFFFF}, {}, "with a mask"},
        Hostile{"MemoryWriteOfAnUnpatchedLocation",
                {kMw, kVictim, 0x0BADC0DE, 0},
                {Patch(0, 90, kFirstOperand, kCilNeverPatched)},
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
        // The predication words beside the reports take no address; a
        // report still does.
        Hostile{"ReportWithoutItsAddress", {0x51005800, 0}, {}, "report 0x51005800"},
        Hostile{"ReportPastItsAllocation",
                {0x51005800, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 8)},
                "report 0x51005800"},
        // The stream-output bookkeeping's words: each 4-byte operand inside
        // the caller's allocation, the counted draw's filled size too.
        Hostile{"StreamOutCounterLoadWithoutItsAddress", {0x51408000, kVictim}, {}, "stream-output counter 0x51408000"},
        Hostile{"StreamOutCounterStorePastItsAllocation",
                {0x51C08000, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 2)},
                "stream-output counter 0x51C08000"},
        Hostile{"StreamOutOffsetOfSlot3Unpatched", {0x5107AC0C, kVictim}, {}, "stream-output offset 0x5107AC0C"},
        Hostile{"FilledSizeStorePastItsAllocation",
                {0x4D012D50, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 3)},
                "register store 0x4D012D50"},
        Hostile{"ScratchStoreUnpatched", {0x4D010190, kVictim}, {}, "register store 0x4D010190"},
        Hostile{"PreparedMemoryWritePastItsAllocation",
                {0x43400001, 0, 1, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 4)},
                "memory write 0x43400001"},
        Hostile{"CountedDrawOfAnUnpatchedFilledSize",
                DrawWith({QxgmRegisterHeader(1, 23, 112), kVictim}),
                {},
                "an address no patch gave"},
        Hostile{"CountedDrawOfAFilledSizePastItsAllocation",
                DrawWith({QxgmRegisterHeader(1, 23, 112), 0}),
                {Patch(0, 90, AfterPrefix(1), kTargetSize - 2)},
                "the filled size it names reaches past its allocation"},
        // The debug channel's dump word: its address optional, inside the
        // caller's allocation when there is one.
        Hostile{"DumpOfAnUnpatchedAddress", {0x4D000006, kVictim}, {}, "dump 0x4D000006"},
        Hostile{"DumpPastItsAllocation",
                {0x4D000006, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 2)},
                "dump 0x4D000006"},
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
        // An unlinked board's peer windows show other adapters' memory.
        Hostile{"CopyThroughThePeerWindowOfAnUnlinkedBoard",
                {0x30000000 | 64u << 4, 0, 0},
                {Patch(0, 90, kFirstOperand), Patch(0, 97, kFirstOperand + 4)},
                "no plain address"},
        Hostile{"FillBeyondItsSurface",
                {0x11F0A780, 0, 0x00501000, 0, (2u << 13) | 16},
                {Patch(0, 90, kFirstOperand)},
                "2D fill"},
        Hostile{"TiledFillWhoseColumnsPassThePitch",
                {0x11F0A780, 0, 0x01500100, 0, (1u << 13) | 8191},
                {Patch(0, 90, kFirstOperand)},
                "its columns pass the pitch"},
        Hostile{"TiledFillOfAPitchOfNoWholeTiles",
                {0x11F0A780, 0, 0x01500180, 0, (1u << 13) | 16},
                {Patch(0, 90, kFirstOperand)},
                "a pitch of no whole tiles"},
        Hostile{"FillOfAFormatThe2DEngineLacks",
                {0x11F0A780, 0, 0x00150100, 0, (1u << 13) | 16},
                {Patch(0, 90, kFirstOperand)},
                "a format the 2D engine does not have"},
        Hostile{"FillOfNoPitch",
                {0x11F0A780, 0, 0x00500000, 0, (1u << 13) | 16},
                {Patch(0, 90, kFirstOperand)},
                "has no pitch"},
        Hostile{"CopyBetweenUnequalElementSizes",
                {0x11CCB100, 0, 0x00520100, 0, 0x00500100, 0, 0, (1u << 13) | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 8)},
                "unequal element sizes"},
        // Text composition: every rectangle inside both allocations (one-bit
        // surfaces in their 512 x 256 tiles), the pitches and rectangles out
        // of any patch's reach, both addresses patched.
        Hostile{"ComposeRectangleRowsPastItsAllocation",
                {0x38000000 | 1u << 16, 0, 0, 64u << 16 | 64, 0, 8 | 1u << 16, 200u << 16},
                {Patch(0, 73, kFirstOperand), Patch(0, 74, kFirstOperand + 4)},
                "compose 0x38010000 at byte 16 refused: it reaches past the end"},
        // The last 8 pixels of a tile's first row: 64 bytes into a surface
        // of plain rows, byte 5,537 of the tile.
        Hostile{"ComposeWhoseTiledBytesRunPastItsAllocation",
                {0x38000000 | 1u << 16, 0, 0, 64u << 16 | 64, 0, 8 | 1u << 16, 504},
                {Patch(0, 73, kFirstOperand), Patch(0, 74, kFirstOperand + 4)},
                "it reaches past the end"},
        Hostile{"ComposeWhoseSecondRectangleRunsPastTheRow",
                {0x39000000 | 2u << 16, 0, 0, 1u << 16 | 1, 0, 8 | 1u << 16, 0, 0, 8 | 1u << 16, 4095u << 16 | 1},
                {Patch(0, 73, kFirstOperand), Patch(0, 74, kFirstOperand + 4)},
                "it reaches past the end"},
        // A destination under one tile across (pitch 16): the rows of tiles
        // all fall on its first tile, so rows 255 and 256 reach byte 10,846.
        Hostile{"ComposeUnderATileAcrossOverTwoRowsOfTiles",
                {0x38000000 | 1u << 16, 0, 0, 16u << 16 | 64, 0, 8 | 2u << 16, 255u << 16},
                {Patch(0, 73, kFirstOperand), Patch(0, 74, kFirstOperand + 4)},
                "it reaches past the end"},
        Hostile{"PatchThatRewritesAComposeRectangle",
                {0x38000000 | 1u << 16, 0, 0, 8u << 16 | 8, 0, 8 | 1u << 16, 0},
                {Patch(0, 73, kFirstOperand), Patch(0, 74, kFirstOperand + 4), Patch(0, 90, kFirstOperand + 16)},
                "would rewrite its header or extent"},
        Hostile{"ComposeOfAnUnpatchedDestination",
                {0x38000000 | 1u << 16, 0, kVictim, 8u << 16 | 8, 0, 8 | 1u << 16, 0},
                {Patch(0, 73, kFirstOperand)},
                "not patched from the allocation list"},
        Hostile{"PatchThatRewritesTheFillsSize",
                {0x11F0A780, 0, 0x00500100, 0, (1u << 13) | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 12)},
                "would rewrite its header or extent"},
        Hostile{"PatchThatRewritesAPacketHeader",
                {0x18000080, 0x18000100},
                {Patch(0, 90, 16, 0x20000000 - static_cast<uint32_t>(kTarget))},
                "would rewrite its header"},
        Hostile{"PatchOffByTwoBytes", {0x24002000, 0}, {Patch(0, 90, kFirstOperand - 2)}, "not on a dword"},
        Hostile{"PatchThatRewritesARegisterWriteHeader",
                {0x24002000, 0, 0x24002004, 0},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 4)},
                "would rewrite its header"},
        Hostile{"DrawOfAPrimitiveClassTheEngineDoesNotDraw",
                DrawOfHeader(0x08000001u | 12u << 22 | 3u << 2),
                {},
                "primitive class"},
        Hostile{"DrawOfAnIndexFormatTheEngineDoesNotRead", DrawOfHeader(0x08000001u | 4u << 22), {}, "index format"},
        // The draw family 0x88: kinds 0, 4 and 7 and topologies 6-8 and 13-15
        // are none the engine runs; its index range stays inside its
        // allocation; inline indices inside the buffer.
        Hostile{"FamilyDrawOfKind0", DrawOfHeader(0x88000001u | 4u << 22), {}, "its draw kind is not one"},
        Hostile{"FamilyDrawOfKind4", DrawOfHeader(0x88000001u | 4u << 22 | 4u << 2), {}, "its draw kind is not one"},
        Hostile{"FamilyDrawOfKind7", DrawOfHeader(0x88000001u | 4u << 22 | 7u << 2), {}, "its draw kind is not one"},
        Hostile{"FamilyDrawOfTopology6", DrawOfHeader(0x88000001u | 6u << 22 | 3u << 2), {}, "its topology"},
        Hostile{"FamilyIndexedDrawOfTopology6", DrawOfHeader(0x88000001u | 6u << 22 | 5u << 2), {}, "its topology"},
        Hostile{"FamilyDrawWithoutItsCount", {0x8800000Cu | 4u << 22, 0}, {}, "runs past the end of the buffer"},
        Hostile{"FamilyDrawWithoutItsInstances", {0x8800000Du | 4u << 22, 0, 3}, {}, "runs past the end of the buffer"},
        Hostile{"FamilyIndexedDrawOfARangeEndingBeforeItsBase",
                [] {
                    std::vector<uint32_t> d =
                        DrawWith({QxgmRegisterHeader(1, 23, 3), 0, QxgmRegisterHeader(1, 23, 104), 0});
                    d[d.size() - 4] = 0x88000001u | 4u << 22 | 5u << 2;
                    return d;
                }(),
                {Patch(0, 14, AfterPrefix(1), 0x100), Patch(0, 15, AfterPrefix(3), 0x80)},
                "its index range is not inside its allocation"},
        Hostile{"FamilyIndexedDrawOfARangePastItsAllocation",
                [] {
                    std::vector<uint32_t> d =
                        DrawWith({QxgmRegisterHeader(1, 23, 3), 0, QxgmRegisterHeader(1, 23, 104), 0});
                    d[d.size() - 4] = 0x88000001u | 4u << 22 | 6u << 2;
                    return d;
                }(),
                {Patch(0, 14, AfterPrefix(1)), Patch(0, 15, AfterPrefix(3), kTargetSize)},
                "an address register of it lies outside its allocation"},
        Hostile{"FamilyIndexedDrawOfAnUnpatchedIndexRange",
                [] {
                    std::vector<uint32_t> d = DrawWith(
                        {QxgmRegisterHeader(1, 23, 3), kVictim, QxgmRegisterHeader(1, 23, 104), kVictim + 63});
                    d[d.size() - 4] = 0x88000001u | 4u << 22 | 5u << 2;
                    return d;
                }(),
                {},
                "draw (16-bit indices)"},
        Hostile{"FamilyInlineIndicesPastTheBuffer", {0x88000004u | 4u << 22 | 9u << 5, 0x00010000, 0x00000002},
                {}, "runs past the end of the buffer"},
        Hostile{"DrawOfAStreamWhoseLastBytePassesItsAllocation",
                DrawWith({QxgmRegisterHeader(1, 23, 48), 0, QxgmRegisterHeader(1, 23, 88), 0}),
                {Patch(0, 14, AfterPrefix(1)), Patch(0, 15, AfterPrefix(3), kTargetSize)},
                "an address register of it lies outside its allocation"},
        Hostile{"DrawOfAStreamEndingBeforeItsBase",
                DrawWith({QxgmRegisterHeader(1, 23, 48), 0, QxgmRegisterHeader(1, 23, 88), 0}),
                {Patch(0, 14, AfterPrefix(1), 0x100), Patch(0, 15, AfterPrefix(3), 0x80)},
                "a vertex stream it reads is not inside its allocation"},
        Hostile{
            "DrawOfAnUnpatchedStreamBase",
            DrawWith({QxgmRegisterHeader(1, 23, 48), kVictim, QxgmRegisterHeader(1, 23, 88), kVictim + 63}),
            {},
            "a vertex stream it reads is not inside its allocation"},
        Hostile{"CountedDrawOfAnUnpatchedStreamBase",
                {QxgmRegisterHeader(1, 23, 48), kVictim, QxgmRegisterHeader(1, 23, 88), kVictim + 63,
                 QxgmRegisterHeader(1, 23, 111), 2, 0x8800001Cu | 4u << 22, 0, 0},
                {},
                "a vertex stream it reads is not inside its allocation"},
        Hostile{"CountedDrawWithAnInstanceWord", {0x8800001Du | 4u << 22, 0, 0, 1}, {}, "its draw kind is not one"},
        Hostile{"DrawOfATargetOverItsAllocation",
                DrawWith({QxgmRegisterHeader(1, 22, 31), 0, QxgmRegisterHeader(1, 22, 39), 0x1FFF,
                          QxgmRegisterHeader(1, 22, 105), 1 | 80 << 1, QxgmRegisterHeader(1, 22, 113),
                          1u << 29, QxgmRegisterHeader(1, 3, 188), 15u << 16 | 15}),
                {Patch(0, 39, AfterPrefix(1))},
                "a target it writes reaches past its allocation"},
        // A masked write makes its mask's bits known: the written bit and
        // the format are enough for the reach, fewer are not.
        Hostile{"DrawOfATargetOverItsAllocationWithAMaskedControlWord",
                TargetDrawWithMaskedControl(0x1FF),
                {Patch(0, 39, AfterPrefix(1))},
                "a target it writes reaches past its allocation"},
        Hostile{"DrawOfATargetWhoseFormatAMaskedWriteLeftOpen",
                TargetDrawWithMaskedControl(0x1),
                {Patch(0, 39, AfterPrefix(1))},
                "range set only by an earlier submission"},
        Hostile{"DrawOfATargetWhosePitchAnEarlierSubmissionSet",
                DrawWith({QxgmRegisterHeader(1, 22, 31), 0, QxgmRegisterHeader(1, 22, 105), 1 | 80 << 1}),
                {Patch(0, 39, AfterPrefix(1))},
                "range set only by an earlier submission"},
        // The blit's texture (fetch on: reg 13.00 bit 0), 16 x 16 32-bit
        // texels of a linear pitch that reaches past the allocation; read
        // with a size an earlier submission set; in an allocation placed
        // on 4 KB, where the patch's 16 KB address may lie below it.
        Hostile{"DrawOfATextureOverItsAllocation",
                DrawWith({QxgmRegisterHeader(1, 13, 0), 1, QxgmRegisterHeader(4, 17, 20), 80u << 20 | 1u << 31,
                          0x1FFF, 15u << 16 | 15, 0}),
                {Patch(0, 63, AfterPrefix(3))},
                "the texture it reads reaches past its allocation"},
        // The same of depth content (format 45) a copy moves.
        Hostile{"DrawOfADepthTextureOverItsAllocation",
                DrawWith({QxgmRegisterHeader(1, 13, 0), 1, QxgmRegisterHeader(4, 17, 20), 45u << 20 | 1u << 31,
                          0x1FFF, 15u << 16 | 15, 0}),
                {Patch(0, 63, AfterPrefix(3))},
                "the texture it reads reaches past its allocation"},
        Hostile{"DrawOfATextureWhoseSizeAnEarlierSubmissionSet",
                DrawWith({QxgmRegisterHeader(1, 13, 0), 1, QxgmRegisterHeader(1, 17, 20), 80u << 20 | 1u << 31}),
                {Patch(0, 63, AfterPrefix(3))},
                "the texture it reads has a range set only by an earlier submission"},
        Hostile{"DrawOfATextureOfAnAllocationPlacedOn4KB",
                DrawWith({QxgmRegisterHeader(1, 13, 0), 1, QxgmRegisterHeader(4, 17, 20), 80u << 20 | 1u << 31, 1,
                          0, 0}),
                {Patch(0, 63, AfterPrefix(3))},
                "the texture it reads is not placed on a 16 KB boundary",
                4096},
        // Texture unit 3 of a program's texture operations: a linear 16 x
        // 4096 texture of 64-byte rows, past the allocation; its size set by
        // an earlier submission; unit 0 read while the fixed fetch is off.
        Hostile{"DrawOfATextureUnitOverItsAllocation",
                DrawWith({QxgmRegisterHeader(4, 17, 32), 80u << 20 | 1u << 31, 16 | 4096u << 16, 0, 1}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read reaches past its allocation"},
        // Tiled surfaces in one 16 KB tile's allocation whose tiles of their
        // element size need two: 256 x 64 bytes (tiles of 128 bytes x 128
        // rows), 32 x 64 eight-byte elements (64 elements x 32 rows).
        // One 16 KB depth tile inside its allocation, but the allocation
        // placed on 4 KB: the patch's 16 KB address may lie below it.
        Hostile{"DrawOfADepthSurfaceOfAnAllocationPlacedOn4KB",
                DrawWith({QxgmRegisterHeader(1, 7, 11), 0, QxgmRegisterHeader(1, 7, 10), 1u << 1,
                          QxgmRegisterHeader(1, 7, 6), 2, QxgmRegisterHeader(1, 3, 188), 0}),
                {Patch(0, 41, AfterPrefix(1))},
                "its depth surface is not placed on a 16 KB boundary",
                4096,
                0x4000},
        Hostile{"DrawOfATiledByteTargetTwoTilesWide",
                DrawWith({QxgmRegisterHeader(1, 22, 31), 0, QxgmRegisterHeader(1, 22, 39), 256,
                          QxgmRegisterHeader(1, 22, 105), 1 | 65 << 1, QxgmRegisterHeader(1, 22, 113), 0,
                          QxgmRegisterHeader(1, 3, 188), 63u << 16 | 255}),
                {Patch(0, 39, AfterPrefix(1))},
                "a target it writes reaches past its allocation",
                16384,
                16384},
        Hostile{"DrawOfATiledEightByteTargetTwoTilesHigh",
                DrawWith({QxgmRegisterHeader(1, 22, 31), 0, QxgmRegisterHeader(1, 22, 39), 32,
                          QxgmRegisterHeader(1, 22, 105), 1 | 12 << 1, QxgmRegisterHeader(1, 22, 113), 0,
                          QxgmRegisterHeader(1, 3, 188), 63u << 16 | 31}),
                {Patch(0, 39, AfterPrefix(1))},
                "a target it writes reaches past its allocation",
                16384,
                16384},
        Hostile{"DrawOfATiledByteTextureUnitTwoTilesWide",
                DrawWith({QxgmRegisterHeader(4, 17, 32), 65u << 20, 256 | 64u << 16, 0, 0}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read reaches past its allocation",
                16384,
                16384},
        // Every level and reached slice: a tiled 128 x 64 of 32-bit texels
        // takes two tiles, its second level (64 x 32) a third; a linear
        // volume 16 x 16 x 4 of 64-byte rows takes 4 KB.
        Hostile{"DrawOfATiledTextureUnitWhoseSecondLevelLiesPast",
                DrawWith({QxgmRegisterHeader(4, 17, 32), 80u << 20 | 2u << 27, 128 | 64u << 16, 1u << 26, 0}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read reaches past its allocation",
                16384,
                2 * 16384},
        // A unit reading from a later level (word 3 bits 21-24) for the count
        // of word 2 reaches the levels before it too: level 1 alone of that
        // texture ends in the third tile, levels 2 and 3 in a fourth (their
        // shared tail).
        Hostile{"DrawOfATiledTextureUnitFromItsSecondLevel",
                DrawWith({QxgmRegisterHeader(4, 17, 32), 80u << 20 | 2u << 27, 128 | 64u << 16, 0, 1u << 21}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read reaches past its allocation",
                16384,
                2 * 16384},
        Hostile{"DrawOfATiledTextureUnitOfItsThirdAndFourthLevels",
                DrawWith({QxgmRegisterHeader(4, 17, 32), 80u << 20 | 2u << 27, 128 | 64u << 16, 1u << 26, 2u << 21}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read reaches past its allocation",
                16384,
                3 * 16384},
        Hostile{"DrawOfAVolumeTextureUnitWhoseLastSliceLiesPast",
                DrawWith({QxgmRegisterHeader(4, 17, 32), 80u << 20 | 3u << 27 | 1u << 31, 16 | 16u << 16, 4, 1}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read reaches past its allocation",
                16384,
                4096 - 1},
        Hostile{"DrawOfATextureUnitWhoseSizeAnEarlierSubmissionSet",
                DrawWith({QxgmRegisterHeader(1, 17, 32), 80u << 20 | 1u << 31}),
                {Patch(0, 35, AfterPrefix(1))},
                "a texture it may read has a range set only by an earlier submission"},
        Hostile{"DrawOfTextureUnit0OverItsAllocation",
                DrawWith({QxgmRegisterHeader(1, 13, 0), 0, QxgmRegisterHeader(4, 17, 20), 80u << 20,
                          16 | 4096u << 16, 0, 0}),
                {Patch(0, 35, AfterPrefix(3))},
                "a texture it may read reaches past its allocation"},
        Hostile{"DrawOfAnUnpatchedTextureUnitAddress",
                DrawWith({QxgmRegisterHeader(1, 17, 32), 80u << 20 | 0x123}),
                {},
                "a texture it may read has an address no patch gave"},
        Hostile{"UnpatchedAddressInAPixelStageBinding",
                {QxgmRegisterHeader(2, 13, 16), 0, kVictim},
                {},
                "an address no patch gave"},
        Hostile{"MaskedWriteOfAnAddressRegister",
                {0x25000001u | 23u << 10 | 48u << 2, 0, 0xFFFFFFFF},
                {},
                "it writes an address register with a mask"},
        Hostile{"OneMaskBitAmongZeroMasksOfAddressRegisters",
                {0x25010001u | 10u << 10 | 0x80u << 2, 0, 0, kVictim, 0x1},
                {},
                "it writes an address register with a mask"},
        Hostile{"AddressRegisterPatchedByAKindOfAnotherForm",
                {QxgmRegisterHeader(1, 22, 31), 0},
                {Patch(0, 90, kFirstOperand)},
                "patched by a kind of another form"},
        // The clear draw and the pass operations write over the clear
        // rectangle: 16 rows of 80 x 64 bytes, a row below a 4 KB
        // allocation, target 7 beyond the draws' four, the rectangle of an
        // earlier submission.
        Hostile{"ClearDrawOfATargetOverItsAllocation",
                ColourClear(0, 80, 0, Rows(16, 16)),
                {Patch(0, 39, kFirstOperand)},
                "a target it writes reaches past its allocation"},
        Hostile{"ClearDrawAtAnOriginBelowItsAllocation",
                ColourClear(0, 1, Rows(64, 0), Rows(1, 1)),
                {Patch(0, 39, kFirstOperand)},
                "a target it writes reaches past its allocation"},
        Hostile{"ClearDrawOfTheLastTargetOverItsAllocation",
                ColourClear(7, 80, 0, Rows(16, 16)),
                {Patch(0, 39, kFirstOperand)},
                "a target it writes reaches past its allocation"},
        Hostile{"ClearDrawOfATargetWhoseRectangleAnEarlierSubmissionSet",
                {QxgmRegisterHeader(1, 22, 31), 0, QxgmRegisterHeader(1, 22, 39), 1, QxgmRegisterHeader(1, 22, 105),
                 1 | 80 << 1 | 0xFu << 10, QxgmRegisterHeader(1, 22, 113), 1u << 29, kClearDraw},
                {Patch(0, 39, kFirstOperand)},
                "a target it writes has a range set only by an earlier submission"},
        // A 128-pixel-wide 4-byte depth surface is two 16 KB tiles a row: a
        // 65th row reaches a third tile of a 32 KB allocation.
        Hostile{"ClearDrawOfADepthSurfaceOverItsAllocation",
                DepthWith(Rows(65, 128),
                          {QxgmRegisterHeader(1, 6, 0), 1u << 19, QxgmRegisterHeader(1, 7, 0), 1u << 13, kClearDraw}),
                {Patch(0, 41, kFirstOperand)},
                "its depth surface reaches past its allocation",
                16384,
                0x8000},
        Hostile{"ClearDrawOfAStencilPlaneOverItsAllocation",
                {QxgmRegisterHeader(1, 7, 7), 0, QxgmRegisterHeader(1, 7, 8), 1u << 1, QxgmRegisterHeader(1, 5, 1), 0,
                 QxgmRegisterHeader(1, 5, 2), Rows(1, 129), QxgmRegisterHeader(1, 6, 0), 0x10,
                 QxgmRegisterHeader(1, 7, 0), 1u << 13, kClearDraw},
                {Patch(0, 41, kFirstOperand)},
                "its stencil plane reaches past its allocation",
                16384,
                0x4000},
        Hostile{"ClearDrawOfAHierarchicalDepthBufferOverItsAllocation",
                {QxgmRegisterHeader(1, 6, 7), 0, QxgmRegisterHeader(1, 6, 8), 1 | 8u << 1, QxgmRegisterHeader(1, 5, 1),
                 0, QxgmRegisterHeader(1, 5, 2), Rows(8191, 8191), QxgmRegisterHeader(1, 6, 0), 1u << 21,
                 QxgmRegisterHeader(1, 7, 0), 1u << 13, kClearDraw},
                {Patch(0, 41, kFirstOperand)},
                "its hierarchical depth buffer reaches past its allocation",
                16384,
                0x4000},
        Hostile{"ColourExpansionOverItsAllocation",
                TargetWith(0, 80, 1u << 18, 0, Rows(16, 16), {QxgmRegisterHeader(1, 22, 1), 0x10, 0x54401001}),
                {Patch(0, 39, kFirstOperand)},
                "a target it writes reaches past its allocation"},
        Hostile{"DepthExpansionOverItsAllocation",
                DepthWith(Rows(65, 128), {QxgmRegisterHeader(1, 7, 4), 1u << 19, 0x54001C03}),
                {Patch(0, 41, kFirstOperand)},
                "its depth surface reaches past its allocation",
                16384,
                0x8000},
        // The depth-stencil control word an earlier submission wrote may
        // have armed the flush; one this buffer arms must run here.
        Hostile{"DepthFlushOfAnExpansionAnEarlierSubmissionMayHaveArmed",
                DepthWith(Rows(65, 128), {0x54001C03}),
                {Patch(0, 41, kFirstOperand)},
                "its depth surface reaches past its allocation",
                16384,
                0x8000},
        Hostile{"DepthExpansionLeftArmed", {QxgmRegisterHeader(1, 7, 4), 1u << 19}, {}, "depth expansion armed"},
        // The video engine's reach is the kernel's alone.
        Hostile{"VideoReachWrittenByTheUser", {QxgmRegisterHeader(2, 31, 0xFC), 0, 0xFFFFFFFFu}, {}, "user mode may not program"},
        // 0x201 x 8 bytes: one 8-byte unit past a 4 KB allocation.
        Hostile{"CompressionDataResetPastItsAllocation",
                {QxgmRegisterHeader(1, 22, 71), 0, QxgmRegisterHeader(1, 22, 72), 0x201, 0x54005840},
                {Patch(0, 46, kFirstOperand)},
                "its compression data reaches past its allocation"},
        Hostile{"CompressionDataResetOfAnAllocationPlacedOn16Bytes",
                {QxgmRegisterHeader(1, 22, 71), 0, QxgmRegisterHeader(1, 22, 72), 1, 0x54005840},
                {Patch(0, 46, kFirstOperand)},
                "its compression data reaches past its allocation",
                16},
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
        Hostile{"EngineFenceOfAKernelSyncId", {0x43000000 | 12u << 10, 0, 1, 0}, {}, "orders the kernel's"},
        Hostile{"EngineFenceOfTheLastKernelSyncId",
                {0x43000000 | 15u << 10, 0x60, 1, 0},
                {},
                "orders the kernel's"},
        Hostile{"SyncTokenOnThePortEngine", {QxgmSyncToken(0, 0, 1)}, {}, "no sync tokens"},
        Hostile{"PacketRunningPastTheEnd",
                {MakeRegisterPacketHeader(0, 8, 8, 0), 1, 2},
                {},
                "past the end of the buffer"},
        Hostile{"WordOfNoPacket", {0x7F000000}, {}, "no packet of the engine's vocabulary"},
        // Stream-output targets: a first byte (11, 1-4) and the byte after
        // the range (11, 5-8) of one allocation, the end up to its end.
        Hostile{"StreamOutputEndPastItsAllocation",
                {0x25042C04, 0, 0, 0, 0, 0, 0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 16, kTargetSize + 4)},
                "lies outside its allocation"},
        Hostile{"StreamOutputStartNoPatchGave", {0x25002C04, kVictim}, {}, "an address no patch gave"},
        Hostile{"StreamOutputEndBeforeItsStart",
                {0x25042C04, 0, 0, 0, 0, 0, 0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1},
                {Patch(0, 90, kFirstOperand, 0x800), Patch(0, 90, kFirstOperand + 16, 0x400)},
                "a stream-output target it writes is not inside its allocation"},
        Hostile{"StreamOutputWithoutItsEnd",
                {0x25002C08, 0, 0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1},
                {Patch(0, 90, kFirstOperand)},
                "a stream-output target it writes is not inside its allocation"},
        // The 2D commands over the surface registers and the report counters.
        Hostile{"Copy2DOverBasesAnEarlierSubmissionSet",
                {0x11CC2100, 0, 0, 1u << 13 | 4},
                {},
                "this buffer did not set"},
        // An unpatched base is refused where it is written; one that only
        // says "no surface" where a command reads it.
        Hostile{"Copy2DOverAnUnpatchedBase",
                {0x25036830, kVictim, 0x00500100, 0, 0x00500100, 0x11CC2100, 0, 0, 1u << 13 | 4},
                {Patch(0, 90, kFirstOperand + 8)},
                "an address no patch gave"},
        Hostile{"Copy2DOverAnEmptyBase",
                {0x25036830, 0, 0x00500100, 0, 0x00500100, 0x11CC2100, 0, 0, 1u << 13 | 4},
                {Patch(0, 90, kFirstOperand + 8)},
                "this buffer did not set"},
        Hostile{"Copy2DPastItsAllocation",
                {0x25036830, 0, 0x00500100, 0, 0x00500100, 0x11CC2100, 0, 0, 17u << 13 | 64},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 8)},
                "reaches past the allocation of its surface"},
        Hostile{"Copy2DWhoseSizeAPatchRewrites",
                {0x25036830, 0, 0x00500100, 0, 0x00500100, 0x11CC2100, 0, 0, 1u << 13 | 4},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 8), Patch(0, 90, kFirstOperand + 28)},
                "rewrite its header or extent"},
        Hostile{"HostDataOfAMalformedCountWord",
                {0x25016830, 0, 0x00500100, 0x11CC2600, 0, 1u << 13 | 1, 0x1C000001, 0},
                {Patch(0, 90, kFirstOperand)},
                "count word"},
        Hostile{"HostDataRunningPastTheEnd",
                {0x25016830, 0, 0x00500100, 0x11CC2600, 0, 1u << 13 | 1, 0x14000010, 0},
                {Patch(0, 90, kFirstOperand)},
                "runs past the end of the buffer"},
        // Positions carry their row in bits 13-25 and a 13-bit column: the
        // engine writes there, so the reach counts both.
        Hostile{"Copy2DToARowBelowItsAllocation",
                {0x25036830, 0, 0x00500100, 0, 0x00500100, 0x11CC2100, 0, 16u << 13, 1u << 13 | 4},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 8)},
                "reaches past the allocation of its surface"},
        Hostile{"HostDataToARowBelowItsAllocation",
                {0x25016830, 0, 0x00500100, 0x11CC2600, 16u << 13, 1u << 13 | 1, 0x14000001, 0},
                {Patch(0, 90, kFirstOperand)},
                "reaches past the allocation of its surface"},
        Hostile{"HostDataPastTwelveBitsOfColumn",
                {0x25016830, 0, 0x00500100, 0x11CC2600, 0x1000, 1u << 13 | 1, 0x14000001, 0},
                {Patch(0, 90, kFirstOperand)},
                "reaches past the allocation of its surface"},
        Hostile{"HostDataShortOfItsRectangle",
                {0x25016830, 0, 0x00500100, 0x11CC2600, 0, 2u << 13 | 2, 0x14000003, 0, 0, 0},
                {Patch(0, 90, kFirstOperand)},
                "do not fill its rectangle"},
        Hostile{"HostDataOf2ByteUnitsOnA4ByteSurface",
                {0x25016830, 0, 0x00500100, 0x11CC2580, 0, 1u << 13 | 2, 0x14000001, 0},
                {Patch(0, 90, kFirstOperand)},
                "element size is not its surface's"},
        Hostile{"ClippedHostDataOfAMisplacedCountWord",
                {0x25016830, 0, 0x00500100, 0x11CC2660, 0, 1u << 13 | 1, 0x14000001, 0, 7, 0},
                {Patch(0, 90, kFirstOperand)},
                "count word"},
        // The colour expansion {clip, clip, colour, position, size, count,
        // rows}: one-bit rows of whole dwords, inside the destination.
        Hostile{"OneBitExpansionShortOfItsRows",
                {0x25016830, 0, 0x00500100, 0x11CC22F8, 0, 63u | 15u << 16, 0xFFFFFFFFu, 0, 32u | 2u << 13,
                 0x14000001, 0xFF},
                {Patch(0, 90, kFirstOperand)},
                "rows do not fill its rectangle"},
        Hostile{"OneBitExpansionOfPartDwordRows",
                {0x25016830, 0, 0x00500100, 0x11CC22F8, 0, 63u | 15u << 16, 0xFFFFFFFFu, 0, 13u | 1u << 13,
                 0x14000001, 0xFF},
                {Patch(0, 90, kFirstOperand)},
                "rows do not fill its rectangle"},
        Hostile{"OneBitExpansionToARowBelowItsAllocation",
                {0x25016830, 0, 0x00500100, 0x11CC22F8, 0, 0x3FFFu | 0x3FFFu << 16, 0xFFFFFFFFu, 16u << 13,
                 32u | 1u << 13, 0x14000001, 0xFF},
                {Patch(0, 90, kFirstOperand)},
                "reaches past the allocation of its surface"},
        Hostile{"OneBitExpansionRunningPastTheEnd",
                {0x25016830, 0, 0x00500100, 0x11CC22F8, 0, 63u | 15u << 16, 0xFFFFFFFFu, 0, 32u | 1u << 13,
                 0x14000010, 0xFF},
                {Patch(0, 90, kFirstOperand)},
                "runs past the end of the buffer"},
        Hostile{"StagedCopyFromPastItsSourceAllocation",
                {0x25016830, 0, 0x00500100, 0x11CC2E00, 0, 16u << 13 | 4, 16u | 0x80000000u, 0, 256u << 16 | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 24, 512)},
                "reaches past the end of its allocation"},
        Hostile{"StagedCopyOfAnUnpatchedSource",
                {0x25016830, 0, 0x00500100, 0x11CC2E00, 0, 1u << 13 | 4, 1u | 0x80000000u, kVictim, 256u << 16 | 16},
                {Patch(0, 90, kFirstOperand)},
                "not patched from the allocation list"},
        Hostile{"StagedCopyClippedBelowItsAllocation",
                {0x25016830, 0, 0x00500100, 0x11CC2E60, 15u << 16, 3u | 17u << 16, 14u << 13, 4u << 13 | 4,
                 4u | 0x80000000u, 0, 16u << 16 | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 32)},
                "reaches past the allocation of its surface"},
        Hostile{"StagedCopyOfOtherRowsThanItsRectangle",
                {0x25016830, 0, 0x00500100, 0x11CC2E00, 0, 2u << 13 | 4, 1u | 0x80000000u, 0, 256u << 16 | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 24)},
                "source rows are not its rectangle's"},
        Hostile{"StagedCopyWhoseSizeAPatchRewrites",
                {0x25016830, 0, 0x00500100, 0x11CC2E00, 0, 1u << 13 | 4, 1u | 0x80000000u, 0, 256u << 16 | 16},
                {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 16), Patch(0, 90, kFirstOperand + 24)},
                "rewrite its header or extent"},
        Hostile{"CounterWritePastItsAllocation",
                {0x4D012800, 0},
                {Patch(0, 90, kFirstOperand, kTargetSize - 4)},
                "counter write"},
        Hostile{"KernelStateAddressOfTheSaveArea", {0x4D010000, kVictim}, {}, "state address"},
        Hostile{"KernelStateAddressOfTheRestore", {0x4D837404, kVictim}, {}, "state address"}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Registers by chip family: what each family's engine start programs among
// the slot registers is the kernel's there and the user's elsewhere; the
// audio routing and the state-save address are the kernel's everywhere,
// the front stencil word (where the power bring-up also sets a bit) the
// user's.

struct FamilyRegisters {
    const char *name;
    ULONG family;
    std::vector<uint32_t> dwords;
    bool accepted;
};

void PrintTo(const FamilyRegisters &c, std::ostream *os)
{
    *os << c.name;
}

class FamilyRegisterTest : public SubmitTest, public ::testing::WithParamInterface<FamilyRegisters>
{
};

TEST_P(FamilyRegisterTest, OnlyTheUsersRegistersAreWritten)
{
    const FamilyRegisters &c = GetParam();
    StartFamily(c.family);
    sim::debug::Clear();
    auto r = Submit(CommandBuffer(c.dwords));
    if (c.accepted) {
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        EXPECT_TRUE(WaitCompleted(r.fenceId));
        EXPECT_TRUE(engine_->Faults().empty());
    } else {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fenceId, 0u);
        EXPECT_TRUE(sim::debug::Contains("user mode may not program"));
    }
}

constexpr uint32_t kSlotWrite = 0x24030000; // four registers from the header's address

INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyRegisterTest,
    ::testing::Values(
        // Slot 31 holds the page table's place on family 14; chip 13 binds surfaces there.
        FamilyRegisters{"Slot31OnFamily14", 14, {kSlotWrite | 0x9F0, 0, 0, 0, 0}, false},
        FamilyRegisters{"Slot31OnFamily13", 13, {kSlotWrite | 0x9F0, 0, 0, 0, 0}, true},
        // A plain write from open registers through the stencil words.
        FamilyRegisters{"RunThroughTheStencilWords", 13, {0x24020000 | 0x1C00, 0, 0, 0}, true},
        FamilyRegisters{"RunUpToTheStencilWords", 13, {0x24010000 | 0x1C00, 0, 0}, true},
        // Families past 15 have their bits in the ranges too.
        FamilyRegisters{"StateRegisterOnFamily16", 16, {QxgmRegisterHeader(1, 3, 0), 0}, true},
        FamilyRegisters{"Slot35InAWriteFormOnFamily14", 14, {0x25000A31, 0, 0xFFFFFFFF}, false},
        FamilyRegisters{"Slot35InAWriteFormOnFamily12", 12, {0x25000A31, 0, 0xFFFFFFFF}, false},
        // Open on family 13; a slot's words hold addresses, so only unmasked.
        FamilyRegisters{"Slot35InAWriteFormOnFamily13", 13, {0x25000A30, 0}, true},
        // Family 12's memory set-up lies where chip 14 binds its untagged surfaces.
        FamilyRegisters{"MemorySetUpOfFamily12", 12, {0x24060A10, 0, 0, 0, 0, 0, 0, 0}, false},
        FamilyRegisters{"Slot33OnFamily12", 12, {kSlotWrite | 0xA10, 0, 0, 0, 0}, false},
        FamilyRegisters{"Slot33OnFamily14", 14, {kSlotWrite | 0xA10, 0, 0, 0, 0}, true},
        FamilyRegisters{"Slot33OnFamily12ItsLastWord", 12, {0x24000A1C, 0}, false},
        FamilyRegisters{"MemorySetUpTailOfFamily13", 13, {0x24010B24, 0, 0}, false},
        FamilyRegisters{"MemorySetUpTailOfFamily11", 11, {0x24010B24, 0, 0}, false},
        FamilyRegisters{"Words0xB24On14", 14, {0x24010B24, 0, 0}, true},
        FamilyRegisters{"FrontStencilWord", 13, {0x24001C08, 0}, true},
        FamilyRegisters{"StencilWordsInALongerWrite", 14, {0x24021C04, 0, 0, 0}, true},
        FamilyRegisters{"AudioRoutingInALongerWrite", 14, {0x2401303C, 0, 0}, false},
        FamilyRegisters{"AudioRouting", 11, {0x24003040, 0}, false},
        FamilyRegisters{"StateSaveAddress", 14, {0x24007400, 0}, false},
        FamilyRegisters{"StateSaveAddressAtTheEndOfAWrite", 14, {0x240173FC, 0, 0}, false},
        // Elsewhere 0x7400 starts the counter-select block: the nine words
        // the counters' selection writes.
        FamilyRegisters{"CounterSelectOnFamily13", 13, {0x25087400, 0, 0, 0, 0, 0, 0, 0, 0, 165}, true},
        FamilyRegisters{"CounterSelectOnFamily14", 14, {0x25087400, 0, 0, 0, 0, 0, 0, 0, 0, 165}, false},
        // The colour-target controls the kernel's save also writes are the user's.
        FamilyRegisters{"ColourTargetControls", 13, {0x240759A4, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        FamilyRegisters{"BesideTheCuts", 13, {0x24001C04, 0, 0x2400303C, 0, 0x24007404, 0}, true},
        // One write across two open ranges of the family.
        FamilyRegisters{"AcrossSlots30And31OnFamily13", 13, {0x240109EC, 0, 0}, true},
        FamilyRegisters{"AcrossSlots30And31OnFamily14", 14, {0x240109EC, 0, 0}, false}),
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
        ::testing::Values(Legitimate{"SurfaceSlotRegisters", {0x25030900, 0, 0x4000, 0, 1}, {}, PacketKind::RegisterWrite},
                          // The video composite's eight 256-byte constant slots.
                          Legitimate{"CompositeConstantSlots",
                                     {0x250734B0, 0, 0, 0, 0, 0, 0, 0, 0},
                                     {Patch(0, 0x22, kFirstOperand, 0),
                                      Patch(0, 0x22, kFirstOperand + 4, 256),
                                      Patch(0, 0x22, kFirstOperand + 8, 512),
                                      Patch(0, 0x22, kFirstOperand + 12, 768),
                                      Patch(0, 0x22, kFirstOperand + 16, 1024),
                                      Patch(0, 0x22, kFirstOperand + 20, 1280),
                                      Patch(0, 0x22, kFirstOperand + 24, 1536),
                                      Patch(0, 0x22, kFirstOperand + 28, kTargetSize - 256)},
                                     PacketKind::RegisterWrite},
                          // The vertex stage's constant reset: zero masks keep the bank addresses.
                          Legitimate{"ZeroMaskedBankAddresses",
                                     {0x25010001u | 10u << 10 | 0x80u << 2, 0, 0, 0, 0},
                                     {},
                                     PacketKind::RegisterWrite},
                          Legitimate{"SurfaceSlotOfAnAllocation",
                                     {0x25030900, 0x3, 0, 0, 1},
                                     {Patch(0, 49, kFirstOperand), Patch(0, 50, kFirstOperand + 4, kTargetSize),
                                      Patch(0, 48, kFirstOperand + 8, kTargetSize / 2)},
                                     PacketKind::RegisterWrite},
                          Legitimate{"StreamOutCounterReset", {0x51008000, 0}, {}, PacketKind::StreamOut},
                          Legitimate{"StreamOutMark", {0x51472C00, 0x1234}, {}, PacketKind::StreamOut},
                          Legitimate{"StreamOutCounterStore",
                                     {0x51C08000, 0},
                                     {Patch(0, 90, kFirstOperand, kTargetSize - 4)},
                                     PacketKind::StreamOut},
                          Legitimate{"FilledSizeStore",
                                     {0x4D012D44, 0},
                                     {Patch(0, 90, kFirstOperand, kTargetSize - 4)},
                                     PacketKind::StreamOut},
                          Legitimate{"DumpWithoutAnAddress", {0x4D000006, 0}, {}, PacketKind::StateAddress},
                          Legitimate{"DumpIntoItsAllocation",
                                     {0x4D000006, 0},
                                     {Patch(0, 90, kFirstOperand, kTargetSize - 4)},
                                     PacketKind::StateAddress},
                          Legitimate{"AnalyserWord", {0x49208CB0, 0xABCD}, {}, PacketKind::Debug},
                          Legitimate{"LongestTriggerWord", {0x57650811, 7, 8, 9}, {}, PacketKind::Debug},
                          Legitimate{"MemoryWrite",
                                     {0x43005801, 0, 1, 0},
                                     {Patch(0, 90, kFirstOperand, kTargetSize - 8)},
                                     PacketKind::MemoryWrite},
                          Legitimate{"Report",
                                     {0x510B5800, 0},
                                     {Patch(0, 90, kFirstOperand, kTargetSize - 16)},
                                     PacketKind::Report},
                          // Predicated rendering on and off: no address.
                          Legitimate{"Predication", {0x51B01400, 0, 0x51F01400, 0}, {}, PacketKind::Predication},
                          Legitimate{"InlineData",
                                     {0x41440003, 0, 1, 2, 3, 4},
                                     {Patch(0, 90, kFirstOperand)},
                                     PacketKind::InlineData},
                          Legitimate{"Copy",
                                     {0x30000000 | 256u << 4, 0, 0},
                                     {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 4, 256)},
                                     PacketKind::Copy},
                          // A stream-output target over its whole allocation.
                          Legitimate{"StreamOutputTarget",
                                     {0x25042C04, 0, 0, 0, 0, 0, 0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1},
                                     {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 16, kTargetSize)},
                                     PacketKind::Draw},
                          // The draw family: fetched indices at an offset inside the index range,
                          // inline indices (the packet after them is parsed as one), no indices.
                          Legitimate{"FamilyDrawWithoutIndices", {0x8900000D, 0, 3, 1}, {}, PacketKind::Draw},
                          Legitimate{"FamilyDrawCounted",
                                     {QxgmRegisterHeader(1, 23, 111), 2, QxgmRegisterHeader(1, 23, 116), 4,
                                      0x8800001Cu | 4u << 22, 0, 0},
                                     {},
                                     PacketKind::Draw},
                          Legitimate{"FamilyDrawOfFetchedIndices",
                                     {QxgmRegisterHeader(1, 23, 3), 0, QxgmRegisterHeader(1, 23, 104), 0,
                                      QxgmRegisterHeader(1, 23, 0), 64, 0x88000015u | 4u << 22, 0, 3, 1},
                                     {Patch(0, 14, kFirstOperand), Patch(0, 15, kFirstOperand + 8, kTargetSize - 1)},
                                     PacketKind::Draw},
                          Legitimate{"FamilyDrawOfInlineIndices",
                                     {0x88000004u | 4u << 22 | 3u << 5, 0x00010000, 0x00000002,
                                      0x88000008u | 5u << 22 | 2u << 5, 7, 0x0BADC0DE, QXGM_PACKET_FLUSH_A},
                                     {},
                                     PacketKind::Draw},
                          // The OpenGL driver's forms: start and count without the instance word,
                          // flags 1 and 21, a fan between the writes of 23/2, edge-flagged inline entries.
                          Legitimate{"FamilyDrawOfTheOpenGLForms",
                                     {0x8920000E, 0, 3, 0x8B400016, 0, 4, 0x25005C08, 0xFFFFFFFF, 0x8B80000E, 0, 5,
                                      0x25005C08, 0, 0x89200066, 0x80010000, 0x00000002, 0x89C0000F, 0, 8, 2,
                                      0x8920006A, 10, 0x8000000B, 12},
                                     {},
                                     PacketKind::Draw},
                          Legitimate{"Copy2DOverItsBases",
                                     {0x25036830, 0, 0x00500100, 0, 0x00500100, 0x25006804, 0xFFFFFFFF,
                                      0x11CC2100, 0, 8, 4u << 13 | 32},
                                     {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 8, 2048)},
                                     PacketKind::Blit},
                          Legitimate{"HostData",
                                     {0x25016830, 0, 0x00500100, 0x11CC2600, 2, 1u << 13 | 2, 0x14000002, 7, 9},
                                     {Patch(0, 90, kFirstOperand)},
                                     PacketKind::Blit},
                          // Widened by a column past the allocation's last byte
                          // and clipped back: the clip rectangle is what it writes.
                          Legitimate{"StagedCopyWidenedAndClippedAtItsLastByte",
                                     {0x25016830, 0, 0x00500100, 0x25006804, 0xFFFFFFFF, 0x11CC2E60,
                                      60u | 15u << 16, 63u | 15u << 16, 15u << 13 | 60, 1u << 13 | 5,
                                      1u | 0x80000000u, 0, 256u << 16 | 20},
                                     {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 40, 2048)},
                                     PacketKind::Blit},
                          Legitimate{"HostData16Clipped",
                                     {0x25016830, 0, 0x00520100, 0x11CC25E0, 0, 2u | 1u << 16, 0, 2u << 13 | 4,
                                      0x14000004, 1, 2, 3, 4},
                                     {Patch(0, 90, kFirstOperand)},
                                     PacketKind::Blit},
                          Legitimate{"CounterWrite",
                                     {0x4D012800, 0},
                                     {Patch(0, 90, kFirstOperand, kTargetSize - 8)},
                                     PacketKind::CounterWrite},
                          Legitimate{"CounterSelect", {0x4800A800, 0x4810A800}, {}, PacketKind::CounterSelect},
                          Legitimate{"StartupClose", {0x4880F400}, {}, PacketKind::StateWord},
                          Legitimate{"ClearDraw", {0xD4401001, 0xD4401001}, {}, PacketKind::ClearDraw},
                          // 16 rows of 64 bytes ending at the allocation's last byte.
                          Legitimate{"ClearDrawOfATargetInsideItsAllocation",
                                     ColourClear(0, 1, Rows(48, 0), Rows(16, 16)),
                                     {Patch(0, 39, kFirstOperand)},
                                     PacketKind::ClearDraw},
                          // Two rectangles, the second reaching the allocation's last byte.
                          Legitimate{"Compose",
                                     {0x39000000 | 2u << 16, 0, 0, 32u << 16 | 16, 0, 8 | 4u << 16, 3 | 1u << 16,
                                      8, 8 | 4u << 16, 248 | 124u << 16},
                                     {Patch(0, 73, kFirstOperand), Patch(0, 74, kFirstOperand + 4)},
                                     PacketKind::Blit},
                          Legitimate{"Fill",
                                     {0x11F0A780, 0, 0x00500100, 0, (4u << 13) | 64},
                                     {Patch(0, 90, kFirstOperand)},
                                     PacketKind::Blit},
                          Legitimate{"RegisterWritesWithPatchedValues",
                                     {MakeRegisterPacketHeader(0, 2, 8, 0), 0, 0, 0x24000000, 0x3D},
                                     {Patch(0, 57, kFirstOperand), Patch(0, 65, kFirstOperand + 4)},
                                     PacketKind::RegisterWrite},
                          Legitimate{"DrawOfNoSurface", DrawWith({}), {}, PacketKind::Draw},
                          Legitimate{
                              "DrawOfAStreamInsideItsAllocation",
                              DrawWith({QxgmRegisterHeader(1, 23, 48), 0, QxgmRegisterHeader(1, 23, 88), 0}),
                              {Patch(0, 14, AfterPrefix(1)), Patch(0, 15, AfterPrefix(3), kTargetSize - 1)},
                              PacketKind::Draw},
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

// ---------------------------------------------------------------------------
// Tiled surfaces: the engine places element (x, y) in tile (y / 64) x
// (pitch / 256) + x x element bytes / 256, so the check bounds the columns
// by the pitch and the reach by the bottom right element's tile.

TEST(Surface2DReach, IsTheEnginesOwnExtentForEveryFormItAccepts)
{
    int accepted = 0;
    for (uint32_t format : {80u, 81u, 82u, 88u, 0x15u})
        for (uint32_t tiled : {0u, 1u})
            for (uint32_t pitch : {0u, 64u, 256u, 384u, 512u, 4096u})
                for (uint32_t x : {0u, 63u, 64u, 127u, 128u, 1000u})
                    for (uint32_t y : {0u, 1u, 63u, 64u, 200u})
                        for (uint32_t columns : {0u, 1u, 64u, 65u, 128u, 8191u})
                            for (uint32_t rows : {0u, 1u, 64u, 65u}) {
                                const uint32_t word = (tiled << 8 | format) << 16 | pitch;
                                const uint32_t position = y << 13 | x, size = rows << 13 | columns;
                                PCSTR why = nullptr;
                                const ULONGLONG reach = QxgmSurface2DReach(word, position, size, &why);
                                if (why)
                                    continue;
                                accepted++;
                                ASSERT_EQ(reach, simhw::Surface2DExtent(word, position, size))
                                    << std::hex << word << " " << position << " " << size;
                            }
    EXPECT_GT(accepted, 1000);
}

// ---------------------------------------------------------------------------
// The Direct3D 10 debug channel's dump packet: {word, address or 0, 0, 0},
// the word packed from the record's parameters. The engine only records a
// dump word; one whose bits spell another 0x4D form (a counter sample, the
// kernel's state address) is that form to the engine and is checked as it.

struct DumpFields {
    uint32_t a, b, c, d, e, f, h, version;
};

uint32_t DumpWord(const DumpFields &p)
{
    return 0x4D000000u | ((p.a ? p.a - 1 : 0) & 0x3F) << 18 | ((p.c - 2 * p.b) & 3) << 16 | (p.d & 1) << 15 |
           (p.e & 0x1F) << 10 | (p.f & 0xFF) << 2 | (p.version > 8 && p.h ? 2u : 0u);
}

struct DumpCase {
    const char *name;
    DumpFields fields;
    bool addressed;     // word 1 patched at the allocation's last bytes
    uint32_t reach;     // bytes the address names up to the allocation's end
    bool accepted;
    PacketKind kind;    // when accepted: what the engine ran it as
    const char *logged; // when refused: part of the refusal's log line
};

void PrintTo(const DumpCase &c, std::ostream *os)
{
    *os << c.name;
}

class DebugDumpTest : public SubmitTest, public ::testing::WithParamInterface<std::tuple<DumpCase, ULONG>>
{
};

TEST_P(DebugDumpTest, WordIsCheckedAsTheFormItSpells)
{
    const DumpCase &c = std::get<0>(GetParam());
    StartFamily(std::get<1>(GetParam()));
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    std::memset(hw_->VideoMemory() + kTarget, 0x5A, kTargetSize);
    std::memset(hw_->VideoMemory() + kVictim, 0x5A, 64);
    engine_->SetCounterValue(0x0102030405060708ull);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    if (c.addressed)
        patches.push_back(Patch(0, 90, kFirstOperand, kTargetSize - c.reach));
    sim::debug::Clear();

    auto r = Submit(CommandBuffer({DumpWord(c.fields), 0, 0, 0}), patches, {{&allocation, 1, kTarget}});
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fenceId, 0u);
        EXPECT_TRUE(sim::debug::Contains(c.logged)) << "the refusal names the form it was checked as";
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_TRUE(engine_->Faults().empty());
    bool ran = false;
    for (const auto &p : engine_->ExecutedPackets())
        ran = ran || (p.source == simhw::PacketSource::Indirect && p.kind == c.kind &&
                      p.header() == DumpWord(c.fields));
    EXPECT_TRUE(ran) << simhw::PacketKindName(c.kind);
    // A recorded dump writes nothing; a counter sample its 8 bytes at the
    // allocation's end.
    const uint32_t written = c.kind == PacketKind::CounterWrite ? 8 : 0;
    for (uint32_t i = 0; i < kTargetSize - written; i++)
        ASSERT_EQ(hw_->VideoMemory()[kTarget + i], 0x5A) << "byte " << i;
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(hw_->VideoMemory()[kVictim + i], 0x5A) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Words, DebugDumpTest,
    ::testing::Combine(
        ::testing::Values(
            // (C - 2B) mod 4 with bit 1 set: the channel names no address.
            DumpCase{"NoAddressWithBit17", {3, 0, 2, 1, 4, 0x21, 0, 8}, false, 0, true, PacketKind::StateAddress,
                     nullptr},
            // G a multiple of 40: no address either.
            DumpCase{"NoAddressOfAnOffsetOfZero", {7, 1, 3, 0, 31, 0xFF, 0, 8}, false, 0, true,
                     PacketKind::StateAddress, nullptr},
            DumpCase{"IntoTheAllocationsLastWord", {2, 0, 1, 1, 5, 0x10, 0, 8}, true, 4, true,
                     PacketKind::StateAddress, nullptr},
            DumpCase{"Version9WithH", {1, 0, 0, 0, 0, 0, 1, 9}, true, 4, true, PacketKind::StateAddress, nullptr},
            // A, C - 2B, D and bit 1 clear, F a multiple of 8: a counter
            // sample of kind E, index F / 8, 8 bytes at its address.
            DumpCase{"SpellingACounterSample", {1, 0, 0, 0, 3, 8, 0, 8}, true, 8, true, PacketKind::CounterWrite,
                     nullptr},
            DumpCase{"SpellingACounterSampleWithoutAnAddress", {1, 0, 0, 0, 3, 8, 0, 8}, false, 0, false,
                     PacketKind::CounterWrite, "counter sample"},
            DumpCase{"SpellingACounterSampleInTheLastWord", {0, 0, 0, 0, 3, 8, 0, 8}, true, 4, false,
                     PacketKind::CounterWrite, "counter sample"},
            // C - 2B = 1 and nothing else: the kernel's state save word.
            DumpCase{"SpellingTheStateAddress", {1, 1, 3, 0, 0, 0, 0, 8}, false, 0, false, PacketKind::StateAddress,
                     "state address"}),
        ::testing::Values(13ul, 14ul)),
    [](const auto &param) {
        return std::string(std::get<0>(param.param).name) + "OnFamily" + std::to_string(std::get<1>(param.param));
    });

struct TiledCase {
    const char *name;
    std::vector<uint32_t> dwords; // the destination and any source address patched from the allocation
    bool accepted;
};

void PrintTo(const TiledCase &c, std::ostream *os)
{
    *os << c.name;
}

class TiledSurfaceTest : public SubmitTest, public ::testing::WithParamInterface<TiledCase>
{
};

// A 64 KB tiled allocation, 512 bytes (two tiles) across: a fill or copy
// the check accepts stays inside it, and the rest is refused.
TEST_P(TiledSurfaceTest, TouchesNothingOutsideItsAllocation)
{
    const TiledCase &c = GetParam();
    constexpr uint32_t kSize = 0x10000, kGuard = 0x20000;
    StartFamily(13);
    QxgmAllocation allocation = {};
    allocation.size = kSize;
    uint8_t *memory = hw_->VideoMemory();
    std::memset(memory + kTarget - kGuard, 0x5A, kSize + 2 * kGuard);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {Patch(0, 90, kFirstOperand)};
    if (c.dwords[0] == 0x11CCB100)
        patches.push_back(Patch(0, 90, kFirstOperand + 8));
    auto r = Submit(CommandBuffer(c.dwords), patches, {{&allocation, 1, kTarget}});
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fenceId, 0u);
    } else {
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        EXPECT_TRUE(engine_->Faults().empty());
    }
    sim::ClockAdvance(kFrame);
    EXPECT_TRUE(engine_->RunUntilIdle());
    for (uint32_t i = 0; i < kGuard; i++) {
        ASSERT_EQ(memory[kTarget - kGuard + i], 0x5A) << "byte " << i << " before the allocation";
        ASSERT_EQ(memory[kTarget + kSize + i], 0x5A) << "byte " << i << " after the allocation";
    }
}

constexpr uint32_t kFill = 0x11F0A780, kBlt = 0x11CCB100;
constexpr uint32_t kTiled32 = 0x01500200, kTiled16 = 0x01520200;

INSTANTIATE_TEST_SUITE_P(
    Cases, TiledSurfaceTest,
    ::testing::Values(
        TiledCase{"WholeAllocation", {kFill, 0, kTiled32, 0, 128u << 13 | 128}, true},
        TiledCase{"SixteenBitToTheRightEdge", {kFill, 0, kTiled16, 128, 128u << 13 | 128}, true},
        TiledCase{"OneRowAcrossAllColumns", {kFill, 0, kTiled32, 0, 1u << 13 | 8191}, false},
        TiledCase{"ColumnsOnePastThePitch", {kFill, 0, kTiled32, 1, 1u << 13 | 128}, false},
        TiledCase{"OneRowPastTheLastTile", {kFill, 0, kTiled32, 0, 129u << 13 | 128}, false},
        TiledCase{
            "CopyOfATileInside", {kBlt, 0, kTiled32, 0, kTiled32, 64u << 13 | 64, 0, 64u << 13 | 64}, true},
        TiledCase{
            "CopyOfATileFromPastThePitch", {kBlt, 0, kTiled32, 0, kTiled32, 0, 128, 64u << 13 | 64}, false}),
    [](const auto &param) { return std::string(param.param.name); });

// A fill or copy that carries its surfaces leaves them in the surface
// registers: a register form after it works on those, not on what the
// buffer's register writes set before. The registers are set from a 4 KB
// allocation, the inline form names a one-row (256-byte) allocation, and
// the register copy then moves one row (inside) or 16 rows (past it).
struct InlineThenRegisters {
    const char *name;
    bool fill;                 // the inline form: a fill of the small allocation, or a copy
    UINT destination, source;  // the copy's allocations (0: the large, 1: the small)
    uint32_t rows;             // of the register copy
    bool accepted;
};

void PrintTo(const InlineThenRegisters &c, std::ostream *os)
{
    *os << c.name;
}

class InlineThenRegistersTest : public SubmitTest, public ::testing::WithParamInterface<InlineThenRegisters>
{
};

TEST_P(InlineThenRegistersTest, RegisterFormsReachTheSurfacesTheInlineFormLeft)
{
    const InlineThenRegisters &c = GetParam();
    constexpr uint64_t kSmall = 0x00130000;
    constexpr uint32_t kSmallSize = 0x100, kGuard = 0x2000, kWord = 0x00500100; // 4-byte elements, 256-byte rows
    StartFamily(13);
    QxgmAllocation large = {}, small = {};
    large.size = kTargetSize;
    small.size = kSmallSize;
    uint8_t *memory = hw_->VideoMemory();
    for (uint32_t i = 0; i < kTargetSize; i++)
        memory[kTarget + i] = static_cast<uint8_t>(i);
    std::memset(memory + kSmall, 0x11, kSmallSize);
    std::memset(memory + kSmall + kSmallSize, 0x5A, kGuard);
    const std::vector<uint8_t> largeBefore(memory + kTarget, memory + kTarget + kTargetSize);

    // The surface registers from the large allocation.
    std::vector<uint32_t> dwords = {0x25036830, 0, kWord, 0, kWord};
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 8)};
    const UINT inlineAt = 16 + static_cast<UINT>(dwords.size()) * 4;
    if (c.fill) {
        dwords.insert(dwords.end(), {0x11F0A780, 0, kWord, 0, 1u << 13 | 4});
        patches.push_back(Patch(1, 90, inlineAt + 4));
    } else {
        dwords.insert(dwords.end(), {0x11CCB100, 0, kWord, 0, kWord, 0, 0, 1u << 13 | 4});
        patches.push_back(Patch(c.destination, 90, inlineAt + 4));
        patches.push_back(Patch(c.source, 90, inlineAt + 12));
    }
    dwords.insert(dwords.end(), {0x11CC2100, 0, 0, c.rows << 13 | 64});
    sim::debug::Clear();
    auto r = Submit(CommandBuffer(dwords), patches, {{&large, 1, kTarget}, {&small, 1, kSmall}});
    if (!c.accepted) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fenceId, 0u);
        EXPECT_TRUE(sim::debug::Contains("2D register copy")) << "the refusal names the packet";
        EXPECT_TRUE(sim::debug::Contains("reaches past the allocation of its surface")) << "and why";
    } else {
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        EXPECT_TRUE(engine_->Faults().empty());
    }
    EXPECT_TRUE(engine_->RunUntilIdle());
    for (uint32_t i = 0; i < kGuard; i++)
        ASSERT_EQ(memory[kSmall + kSmallSize + i], 0x5A) << "byte " << i << " past the small allocation";
    // Nothing past the small allocation reaches the large one either.
    if (!c.accepted || c.destination == 1) {
        EXPECT_EQ(std::vector<uint8_t>(memory + kTarget, memory + kTarget + kTargetSize), largeBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineThenRegistersTest,
    ::testing::Values(InlineThenRegisters{"FillThenOneRow", true, 1, 0, 1, true},
                      InlineThenRegisters{"FillThenSixteenRows", true, 1, 0, 16, false},
                      InlineThenRegisters{"CopyIntoTheSmallThenOneRow", false, 1, 1, 1, true},
                      InlineThenRegisters{"CopyIntoTheSmallThenSixteenRows", false, 1, 0, 16, false},
                      InlineThenRegisters{"CopyFromTheSmallThenOneRow", false, 0, 1, 1, true},
                      InlineThenRegisters{"CopyFromTheSmallThenSixteenRows", false, 0, 1, 16, false}),
    [](const auto &param) { return std::string(param.param.name); });

// The surface registers set one register write each (the bases patched)
// serve the register forms after them as one write of all four does: a
// copy of the allocation's sixteen rows runs, one of seventeen is refused.
TEST_F(SubmitTest, RegisterCopyOverBasesSetOneRegisterAtATime)
{
    constexpr uint32_t kWord = 0x00500100; // 4-byte elements, 256-byte rows
    StartFamily(13);
    QxgmAllocation large = {};
    large.size = kTargetSize;
    for (const uint32_t rows : {16u, 17u}) {
        SCOPED_TRACE(::testing::Message() << rows << " rows");
        const std::vector<uint32_t> dwords = {0x25006830, 0, 0x25006834, kWord, 0x25006838, 0, 0x2500683C, kWord,
                                              0x11CC2100, 0, 0, rows << 13 | 64};
        auto r = Submit(CommandBuffer(dwords), {Patch(0, 90, kFirstOperand), Patch(0, 90, kFirstOperand + 16)},
                        {{&large, 1, kTarget}});
        if (rows == 17) {
            EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
            continue;
        }
        ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
        EXPECT_TRUE(engine_->Faults().empty());
    }
}

// An address operand only ever holds what its patch writes: a buffer whose
// allocation has no place when it is patched never runs.
// A surface slot one submission set is empty in the next; the slot
// registers the kernel programs itself on the family keep their values.
class SlotClearingTest : public SubmitTest, public ::testing::WithParamInterface<ULONG>
{
};

// Bound surface slots stay from batch to batch: the common layer unbinds
// released ones itself at its batch start.
TEST_P(SlotClearingTest, NextSubmissionKeepsTheSlotsAndTheKernels)
{
    const ULONG family = GetParam();
    StartFamily(family);
    constexpr uint32_t kFirstSlot = 0x800, kEndSlots = 0x800 + 48 * 16, kSlot16 = 0x900;
    std::vector<std::pair<uint32_t, uint32_t>> kernels;
    for (uint32_t reg = kFirstSlot; reg < kEndSlots; reg += 4)
        if (!QxgmUserMayWriteRegisters(family, reg, 1))
            kernels.emplace_back(reg, engine_->EngineRegister(reg));
    ASSERT_EQ(kernels.empty(), family == 13);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    auto r = Submit(CommandBuffer({0x25030900, 0, 0, 0, 1}),
                    {Patch(0, 49, kFirstOperand), Patch(0, 50, kFirstOperand + 4, kTargetSize)},
                    {{&allocation, 1, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_EQ(engine_->EngineRegister(kSlot16 + 4), kTarget + kTargetSize);
    EXPECT_EQ(engine_->EngineRegister(kSlot16 + 12), 1u);

    r = Submit(CommandBuffer({QXGM_PACKET_NULL}));
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_EQ(engine_->EngineRegister(kSlot16 + 4), kTarget + kTargetSize);
    EXPECT_EQ(engine_->EngineRegister(kSlot16 + 12), 1u);
    for (const auto &[reg, value] : kernels)
        EXPECT_EQ(engine_->EngineRegister(reg), value) << std::hex << reg;
}

INSTANTIATE_TEST_SUITE_P(Families, SlotClearingTest, ::testing::Values(12ul, 13ul, 14ul));

// Without the block that clears the address registers before each buffer,
// a draw may read only the addresses its own buffer wrote.
TEST_F(SubmitTest, WithoutTheClearingBlockADrawReadsOnlyItsOwnAddresses)
{
    StartFamily(13);
    const auto spare = adapter_->Engine.SparePage.Cpu;
    const auto fence = adapter_->Submission.FencePage;
    adapter_->Engine.SparePage.Cpu = nullptr;
    adapter_->Submission.FencePage = nullptr;
    auto check = [&](std::vector<uint32_t> dwords) {
        std::vector<uint8_t> command = CommandBuffer(std::move(dwords));
        std::memset(command.data(), 0, QXGM_COMMAND_HEADER_BYTES); // as Render leaves it
        return QxgmCheckCommandBuffer(adapter_, command.data(), static_cast<ULONG>(command.size()), nullptr, 0,
                                      nullptr);
    };
    sim::debug::Clear();
    const NTSTATUS bare = check({kDrawPacket, 0, 3, 1});
    const bool named = sim::debug::Contains("reads an address set only by an earlier submission");
    const NTSTATUS written = check(DrawWith({}));
    adapter_->Engine.SparePage.Cpu = spare;
    adapter_->Submission.FencePage = fence;
    EXPECT_EQ(bare, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(named);
    EXPECT_EQ(written, STATUS_SUCCESS);
}

// A linked pair (family 14): a copy on one member may write the other
// member's copy of its allocation through the peer window, named by the
// peer-view kind of that member; any other use of a peer-view kind is
// refused with nothing run.
struct PeerCopyCase {
    const char *name;
    uint32_t gpu;        // the context's member
    uint32_t header;     // the packet (a copy of 256 bytes, or another)
    uint32_t kind;       // the destination's patch kind
    bool hybrid;         // a hybrid peer range written over the windows
    int written;         // the member whose copy receives the bytes, -1: refused
};

void PrintTo(const PeerCopyCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinkedPeerCopyTest : public BoardTest, public ::testing::WithParamInterface<PeerCopyCase>
{
  protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        Load();
        // Two family-14 boards as BoardTest lays them out, linked, each
        // engine reaching the aperture through its GART.
        for (uint32_t link = 0; link < 2; link++) {
            BoardSetup board;
            board.deviceId = 0x6122;
            const int index = AddBoard(board);
            if (link == 0)
                lead_ = index;
            ASSERT_EQ(simdxgk::LinkIntoChain(index, link, 2), STATUS_SUCCESS);
            simdxgk::Hardware(index)->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
            simhw::InstallGart(*simdxgk::Hardware(index), {simhw::GartFormat::C, 0, 1u << 20, 0});
        }
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(simdxgk::StartAdapter(lead_ + i), STATUS_SUCCESS);
            simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(lead_ + i)).Enable(60);
        }
        device_ = simdxgk::CreateDevice(lead_);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override
    {
        for (HANDLE c : contexts_)
            simdxgk::DestroyContext(lead_, c);
        if (device_)
            simdxgk::DestroyDevice(lead_, device_);
        BoardTest::TearDown();
    }
    uint8_t *Memory(uint32_t member) const { return simdxgk::Hardware(lead_ + int(member))->VideoMemory(); }
    bool Idle(uint32_t member, int frames = 20)
    {
        const int index = lead_ + int(member);
        for (int i = 0; i < frames && simdxgk::LastCompletedFence(index) != simdxgk::LastSubmittedFence(index); i++) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        return simdxgk::LastCompletedFence(index) == simdxgk::LastSubmittedFence(index);
    }

    int lead_ = -1;
    HANDLE device_ = nullptr;
    std::vector<HANDLE> contexts_;
};

TEST_P(LinkedPeerCopyTest, TouchesOnlyTheAllocationOnTheMemberNamed)
{
    const PeerCopyCase &c = GetParam();
    simdxgk::ContextSetup setup;
    setup.engineAffinity = c.gpu + 1;
    HANDLE context = simdxgk::CreateContext(lead_, device_, setup);
    ASSERT_NE(context, nullptr);
    contexts_.push_back(context);
    if (c.hybrid) {
        const ULONG range[3] = {0x20000000, 0, 0x100000}, other[3] = {0, 0, 0};
        QxgmMapPeerRange(Context(lead_ + int(c.gpu)), range, other);
    }
    // The source bytes on the running member; the rest 0x5A on both.
    constexpr uint32_t kDestination = 0x800, kBytes = 256;
    for (uint32_t m = 0; m < 2; m++)
        std::memset(Memory(m) + kTarget, 0x5A, kTargetSize);
    for (uint32_t i = 0; i < kBytes; i++)
        Memory(c.gpu)[kTarget + i] = uint8_t(i * 7 + 1);
    std::memset(Memory(0) + kVictim, 0x5A, 64);
    std::memset(Memory(1) + kVictim, 0x5A, 64);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    sim::debug::Clear();
    simdxgk::Submission s;
    s.context = context;
    if ((c.header >> 26) == 0xC) {
        s.command = CommandBuffer({c.header, 0, 0});
        s.patches = {Patch(0, 90, kFirstOperand), Patch(0, c.kind, kFirstOperand + 4, kDestination)};
    } else {
        s.command = CommandBuffer({c.header, 0, 0x0BADC0DE, 0});
        s.patches = {Patch(0, c.kind, kFirstOperand, kDestination)};
    }
    s.allocations = {{&allocation, 1, kTarget}};
    const simdxgk::SubmissionResult r = simdxgk::Submit(lead_, s);
    ASSERT_TRUE(Idle(0) && Idle(1));
    for (uint32_t m = 0; m < 2; m++)
        for (uint32_t i = 0; i < 64; i++)
            ASSERT_EQ(Memory(m)[kVictim + i], 0x5A) << "member " << m << " byte " << i;
    if (c.written < 0) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(sim::debug::Contains("no plain address"));
        for (uint32_t m = 0; m < 2; m++)
            for (uint32_t i = 0; i < kBytes; i++)
                ASSERT_EQ(Memory(m)[kTarget + kDestination + i], 0x5A) << "member " << m << " byte " << i;
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    for (uint32_t m = 0; m < 2; m++)
        for (uint32_t i = 0; i < kTargetSize; i++) {
            const bool copied = int(m) == c.written && i >= kDestination && i < kDestination + kBytes;
            const bool source = m == c.gpu && i < kBytes;
            const uint8_t expected = copied ? uint8_t((i - kDestination) * 7 + 1) : source ? uint8_t(i * 7 + 1) : 0x5A;
            ASSERT_EQ(Memory(m)[kTarget + i], expected) << "member " << m << " byte " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinkedPeerCopyTest,
    ::testing::Values(PeerCopyCase{"FirstToSecond", 0, 0x30000000 | 256u << 4, 97, false, 1},
                      PeerCopyCase{"SecondToFirst", 1, 0x30000000 | 256u << 4, 96, false, 0},
                      PeerCopyCase{"PlainStaysOnItsMember", 1, 0x30000000 | 256u << 4, 90, false, 1},
                      PeerCopyCase{"ItsOwnMember", 0, 0x30000000 | 256u << 4, 96, false, -1},
                      PeerCopyCase{"AMemberTheChainLacks", 0, 0x30000000 | 256u << 4, 98, false, -1},
                      PeerCopyCase{"AnotherPacket", 0, QXGM_PACKET_MEMORY_WRITE, 97, false, -1},
                      PeerCopyCase{"OverAHybridPeerRange", 0, 0x30000000 | 256u << 4, 97, true, -1}),
    [](const auto &param) { return std::string(param.param.name); });

// An adapter alone takes its chain id from a counter, which can equal the
// id the installer gave a chain of two: the chain's link look-ups and page
// table writes must not take it for a member.
TEST_F(BoardTest, AnAdapterAloneWithAChainsIdIsNoMemberOfIt)
{
    Load();
    const int single = AddBoard();
    simhw::InstallGart(*simdxgk::Hardware(single), {simhw::GartFormat::B, 0, 0, 0});
    int chain[2];
    for (uint32_t link = 0; link < 2; link++) {
        BoardSetup board;
        board.deviceId = 0x6122;
        chain[link] = AddBoard(board);
        ASSERT_EQ(simdxgk::LinkIntoChain(chain[link], link, 2), STATUS_SUCCESS);
        simhw::InstallGart(*simdxgk::Hardware(chain[link]), {simhw::GartFormat::C, 0, 1u << 20, 0});
    }
    // The alone adapter, started first, is handed the id the installer's
    // words gave the chain.
    QxgmNextChainUid = 2;
    for (int index : {single, chain[0], chain[1]}) {
        simdxgk::Hardware(index)->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
        ASSERT_EQ(simdxgk::StartAdapter(index), STATUS_SUCCESS);
    }
    QxgmAdapter *alone = Context(single), *lead = Context(chain[0]), *member = Context(chain[1]);
    ASSERT_EQ(alone->LinksInChain, 1u);
    ASSERT_EQ(lead->LinksInChain, 2u);
    ASSERT_EQ(alone->ChainUid, lead->ChainUid) << "the counter handed out the chain's id";
    EXPECT_EQ(QxgmFindLinkedAdapter(member, 0), lead);
    EXPECT_EQ(QxgmFindLinkedAdapter(lead, 1), member);
    EXPECT_EQ(QxgmFindLinkedAdapter(alone, 1), alone);

    // Two pages mapped into the chain's aperture reach both members' tables
    // and leave the alone adapter's as it was.
    auto table = [](const QxgmAdapter *a) {
        return std::vector<ULONG>(a->Gart.gartTable, a->Gart.gartTable + a->Gart.gartEntries);
    };
    const std::vector<ULONG> aloneBefore = table(alone), leadBefore = table(lead), memberBefore = table(member);
    PHYSICAL_ADDRESS low = {}, high = {}, skip = {};
    high.QuadPart = 0xFFFFFFFF;
    PMDL pages = MmAllocatePagesForMdl(low, high, skip, 2 * 4096);
    ASSERT_NE(pages, nullptr);
    DXGKARG_BUILDPAGINGBUFFER map = {};
    map.Operation = DXGK_OPERATION_MAP_APERTURE_SEGMENT;
    map.MapApertureSegment.OffsetInPages = 0;
    map.MapApertureSegment.NumberOfPages = 2;
    map.MapApertureSegment.pMdl = pages;
    map.MapApertureSegment.Flags.CacheCoherent = 1;
    simdxgk::BuildPaging(chain[0], map);
    EXPECT_NE(table(lead), leadBefore);
    EXPECT_NE(table(member), memberBefore);
    EXPECT_EQ(table(alone), aloneBefore);
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
}

TEST_F(SubmitTest, BufferNamingAnUnplacedAllocationNeverRuns)
{
    StartFamily(13);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    std::memset(hw_->VideoMemory() + kVictim, 0x5A, 8);
    auto r = Submit(CommandBuffer({kMw, kVictim, 0x0BADC0DE, 0}), {Patch(0, 90, kFirstOperand)},
                    {{&allocation, 0, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS) << "placement may still follow";
    EXPECT_EQ(Dword(r, kFirstOperand), 0u) << "the user's address is gone from the copy";
    EXPECT_EQ(r.patchStatus, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.fenceId, 0u) << "nothing submitted";
    sim::ClockAdvance(kFrame);
    EXPECT_TRUE(engine_->RunUntilIdle());
    for (uint32_t i = 0; i < 8; i++)
        ASSERT_EQ(hw_->VideoMemory()[kVictim + i], 0x5A) << "byte " << i;
}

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

// ---------------------------------------------------------------------------
// The look-ups of the walk against the plain searches they replace: the
// first form whose mask and match take the header, over every top byte and
// the bits each form's mask leaves free or sets; and every register range,
// register by register, on every family.

const QxgmUserPacketForm *FirstMatchingForm(ULONG header)
{
    for (ULONG f = 0; f < QxgmUserPacketFormCount; f++)
        if ((header & QxgmUserPacketForms[f].Mask) == QxgmUserPacketForms[f].Match)
            return &QxgmUserPacketForms[f];
    return nullptr;
}

TEST(PacketDispatch, FindsTheFirstMatchingFormOfEveryHeader)
{
    std::vector<ULONG> lows = {0, 0x00FFFFFF, 0x00400000, 0x00008000, 0x00000001, 0x00000002, 0x00123456};
    for (ULONG f = 0; f < QxgmUserPacketFormCount; f++) {
        const QxgmUserPacketForm &form = QxgmUserPacketForms[f];
        lows.push_back(form.Match & 0x00FFFFFF);
        for (ULONG bit = 0; bit < 24; bit++)
            lows.push_back((form.Match ^ 1u << bit) & 0x00FFFFFF);
    }
    ULONG found = 0;
    for (ULONG top = 0; top < 256; top++)
        for (ULONG low : lows) {
            const ULONG header = top << 24 | low;
            const QxgmUserPacketForm *expected = FirstMatchingForm(header);
            ASSERT_EQ(QxgmFindUserPacketForm(header), expected) << std::hex << header;
            found += expected != nullptr;
        }
    EXPECT_GT(found, QxgmUserPacketFormCount * 24);
    // The walk decides plain register writes by their header alone.
    for (ULONG header : {0x24000000ul, 0x25FF7FFCul, 0x24010400ul}) {
        const QxgmUserPacketForm *form = QxgmFindUserPacketForm(header);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->Length, QxgmPacketLength::RegisterWrite);
        EXPECT_EQ(form->Refusal, nullptr);
    }
}

TEST(UserRegisterRanges, AWriteIsOpenWhenEachOfItsRegistersIs)
{
    auto open = [](ULONG family, ULONG reg) {
        for (ULONG i = 0; i < QxgmUserRegisterRangeCount; i++) {
            const QxgmRegisterRange &r = QxgmUserRegisterRanges[i];
            if (reg * 4 >= r.First && reg * 4 <= r.Last && (r.Families >> family & 1))
                return true;
        }
        return false;
    };
    std::vector<ULONG> starts;
    for (ULONG i = 0; i < QxgmUserRegisterRangeCount; i++)
        for (ULONG edge : {QxgmUserRegisterRanges[i].First, QxgmUserRegisterRanges[i].Last})
            for (LONG d = -2; d <= 2; d++)
                if (LONG(edge / 4) + d >= 0)
                    starts.push_back(edge / 4 + d);
    for (ULONG family : {11ul, 12ul, 13ul, 14ul, 16ul, 17ul})
        for (ULONG first : starts)
            for (ULONG count : {1ul, 2ul, 3ul, 17ul, 256ul}) {
                bool expected = first + count <= QXGM_ENGINE_REGISTERS;
                for (ULONG reg = first; expected && reg < first + count; reg++)
                    expected = open(family, reg);
                ASSERT_EQ(QxgmUserMayWriteRegisters(family, first * 4, count), expected)
                    << "family " << family << " register 0x" << std::hex << first * 4 << " count " << std::dec
                    << count;
            }
}

// ---------------------------------------------------------------------------
// Video jobs: a job on unit 0 built here, its kernel (the engine's probe), a
// constant page and two thread records in the caller's one allocation at
// kTarget. The start word runs only what this buffer patched inside that
// allocation; every other shape is refused with nothing run.

constexpr uint32_t kVideoKernelAt = 0, kVideoPageAt = 0x100, kVideoThreadsAt = 0x200, kVideoProbeOut = 0x800;
constexpr uint32_t kVideoStartUnit0 = 0x54002807;

struct VideoShape {
    bool kernel = true, kernelPatched = true;
    uint32_t kernelOffset = kVideoKernelAt;
    bool control = true;
    uint32_t pages = 1, patchedPages = 1, pageOffset = kVideoPageAt;
    bool threads = true, endPatched = true;
    uint32_t start = kVideoThreadsAt, end = kVideoThreadsAt + 2 * 64;
    bool surface = false;
    uint32_t surfaceOffset = 0;
    bool mode = true;
};

struct VideoBuild {
    std::vector<uint32_t> d;
    std::vector<D3DDDI_PATCHLOCATIONLIST> p;
    void Reg(uint32_t address, std::initializer_list<uint32_t> values)
    {
        d.push_back(0x24000000u | uint32_t(values.size() - 1) << 16 | address);
        d.insert(d.end(), values);
    }
    // The next dword is patched from the allocation at 'offset'.
    void PatchNext(uint32_t offset, uint32_t kind = 75)
    {
        p.push_back(Patch(0, kind, 16 + uint32_t(d.size()) * 4, offset));
    }
};

VideoBuild VideoJobOf(const VideoShape &v)
{
    VideoBuild b;
    if (v.mode)
        b.Reg(0x0000, {0x34});
    b.Reg(0x2910, {0x80000000u});
    if (v.control)
        b.Reg(0x2920, {0x04000000u | 32u << 13 | v.pages << 8});
    if (v.patchedPages) {
        b.d.push_back(0x24000000u | (v.patchedPages - 1) << 16 | 0x2A00);
        for (uint32_t i = 0; i < v.patchedPages; i++) {
            b.PatchNext(v.pageOffset + 256 * i);
            b.d.push_back(0);
        }
    }
    if (v.surface) {
        b.d.push_back(0x240029E0);
        b.PatchNext(v.surfaceOffset);
        b.d.push_back(0);
    }
    if (v.kernel) {
        b.d.push_back(0x24002948);
        if (v.kernelPatched)
            b.PatchNext(v.kernelOffset);
        b.d.push_back(0);
    }
    if (v.threads) {
        b.d.push_back(0x24074000);
        b.PatchNext(v.start);
        b.d.push_back(0);
        if (v.endPatched)
            b.PatchNext(v.end);
        b.d.push_back(0);
        for (int i = 0; i < 6; i++)
            b.d.push_back(0);
    }
    b.d.push_back(kVideoStartUnit0);
    b.d.insert(b.d.end(), {0x19200000, 2}); // wait for sync register index 4
    return b;
}

Hostile VideoHostile(const char *name, const VideoShape &v, const char *logged)
{
    VideoBuild b = VideoJobOf(v);
    return Hostile{name, b.d, b.p, logged};
}

Hostile InlineHostile(const char *name, uint32_t kind, uint32_t offset, const char *logged)
{
    return Hostile{name,
                   {0x41440001, 0, 0, 0},
                   {Patch(0, 75, kFirstOperand, 0x40), Patch(0, kind, kFirstOperand + 4, offset)},
                   logged};
}

// The video composite's constant-slot packet: eight addresses of kind
// 0x22, the last slot's at 'last'.
std::vector<uint32_t> CompositeSlots()
{
    return {0x250734B0, 0, 0, 0, 0, 0, 0, 0, 0};
}
std::vector<D3DDDI_PATCHLOCATIONLIST> CompositeSlotPatches(uint32_t last)
{
    std::vector<D3DDDI_PATCHLOCATIONLIST> p;
    for (uint32_t k = 0; k < 8; k++)
        p.push_back(Patch(0, 0x22, kFirstOperand + 4 * k, k == 7 ? last : 256 * k));
    return p;
}

VideoShape VideoWith(void (*change)(VideoShape &))
{
    VideoShape v;
    change(v);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Video, HostileBufferTest,
    ::testing::Values(
        VideoHostile("UnpatchedKernelAddress", VideoWith([](VideoShape &v) { v.kernelPatched = false; }),
                     "kernel address no patch of this buffer gave"),
        VideoHostile("KernelAddressNotWritten", VideoWith([](VideoShape &v) { v.kernel = false; }),
                     "kernel address no patch of this buffer gave"),
        VideoHostile("KernelHeaderPastItsAllocation", VideoWith([](VideoShape &v) { v.kernelOffset = kTargetSize - 8; }),
                     "a kernel reaching past its allocation"),
        VideoHostile("ConstantPagePastItsAllocation",
                     VideoWith([](VideoShape &v) { v.pageOffset = kTargetSize - 128; }),
                     "a video page it sets reaches past its allocation"),
        VideoHostile("FewerPagesPatchedThanTheControlWordCounts",
                     VideoWith([](VideoShape &v) { v.pages = 2; }),
                     "a constant page a unit it starts reads is not patched in this buffer"),
        VideoHostile("MorePagesThanRegisters", VideoWith([](VideoShape &v) { v.pages = 17; }),
                     "names more constant pages than it has registers"),
        VideoHostile("ControlWordOfAnEarlierSubmission", VideoWith([](VideoShape &v) { v.control = false; }),
                     "control word this buffer did not write"),
        VideoHostile("ThreadEndPastItsAllocation", VideoWith([](VideoShape &v) { v.end = kTargetSize + 64; }),
                     "an address register of it lies outside its allocation"),
        VideoHostile("StartWithNoThreadRange", VideoWith([](VideoShape &v) { v.threads = false; }),
                     "thread range no patch of this buffer gave"),
        VideoHostile("ThreadEndUnpatched", VideoWith([](VideoShape &v) { v.endPatched = false; }),
                     "thread range no patch of this buffer gave"),
        VideoHostile("ThreadRangeEndingBeforeItsStart",
                     VideoWith([](VideoShape &v) {
                         v.start = kVideoThreadsAt + 128;
                         v.end = kVideoThreadsAt;
                     }),
                     "thread range outside one allocation"),
        VideoHostile("SurfacePagePastItsAllocation",
                     VideoWith([](VideoShape &v) {
                         v.surface = true;
                         v.surfaceOffset = kTargetSize - 16;
                     }),
                     "a video page it sets reaches past its allocation"),
        Hostile{"CompositeConstantSlotPastItsAllocation", CompositeSlots(),
                CompositeSlotPatches(kTargetSize - 128), "a constant slot it sets reaches past its allocation"},
        InlineHostile("InlineDataPatchedByAFlipKind", 4, 0, "its data is patched by a kind that is no address"),
        InlineHostile("InlineDataPatchedByAVideoAddressKind", 6, 0,
                      "its data is patched by a kind that is no address"),
        InlineHostile("InlineDataAddressPastItsAllocation", 75, kTargetSize,
                      "the address in its data lies outside its allocation")));

// The same job as the user-mode driver writes it runs: the probe kernel
// writes each thread's index where its record's dword 0 points, the engine
// records the unit's registers and the wait.
TEST_F(SubmitTest, VideoJobOfItsOwnAllocationRunsThePatchedKernel)
{
    StartFamily(13);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    allocation.alignment = 4096;
    uint8_t *memory = hw_->VideoMemory() + kTarget;
    const uint32_t kernel[4] = {'Q' | 'x' << 8 | 'V' << 16 | uint32_t('K') << 24, 1, 1, 0};
    std::memcpy(memory + kVideoKernelAt, kernel, sizeof kernel);
    for (uint32_t t = 0; t < 2; t++) {
        const uint32_t target = uint32_t(kTarget) + kVideoProbeOut + 4 * t;
        std::memcpy(memory + kVideoThreadsAt + 64 * t, &target, 4);
    }
    std::memset(memory + kVideoProbeOut, 0x5A, 16);
    engine_->Video().ClearRecord();
    VideoBuild b = VideoJobOf({});
    // A reference packet of the job: the slot at 0x300 gets the page's address.
    const uint32_t at = 16 + uint32_t(b.d.size()) * 4;
    b.d.insert(b.d.end(), {0x41440001, 0, 0, 0});
    b.p.push_back(Patch(0, 75, at + 4, 0x300));
    b.p.push_back(Patch(0, 26, at + 8, kVideoPageAt));
    auto r = Submit(CommandBuffer(b.d), b.p, {{&allocation, 1, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_EQ(LocalDword(index_, uint32_t(kTarget) + kVideoProbeOut), 0u);
    EXPECT_EQ(LocalDword(index_, uint32_t(kTarget) + kVideoProbeOut + 4), 1u);
    EXPECT_EQ(LocalDword(index_, uint32_t(kTarget) + kVideoProbeOut + 8), 0x5A5A5A5Au);
    EXPECT_EQ(LocalDword(index_, uint32_t(kTarget) + 0x300), uint32_t(kTarget + kVideoPageAt) >> 14);
    const auto &starts = engine_->Video().Starts();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].units.size(), 1u);
    const simhw::VideoUnitRun &unit = starts[0].units[0];
    EXPECT_EQ(engine_->CopiedFrom(unit.kernelAddress), uint32_t(kTarget)) << "through the kernel's copy";
    EXPECT_EQ(unit.pageAddress[0], uint32_t(kTarget) + kVideoPageAt);
    EXPECT_EQ(unit.threadStart, uint32_t(kTarget) + kVideoThreadsAt);
    EXPECT_EQ(unit.threads, 2u);
    EXPECT_TRUE(unit.modelRan);
    ASSERT_EQ(engine_->Video().Waits().size(), 1u);
    EXPECT_EQ(engine_->Video().Waits()[0].index, 4u);
    EXPECT_EQ(engine_->Video().Waits()[0].value, 2u);
}

} // namespace

namespace
{

// ---- The overlay engines' display writes --------------------------------------------

// Engine 1's start, height, width word and pitch: 'rows' rows of 256
// bytes from the start, the start at kFirstOperand.
std::vector<uint32_t> OverlayEngineWrites(uint32_t rows, uint32_t sizes = 64)
{
    return {0x61740005, 0, 0x616A0005, rows, 0x61770005, sizes, 0x61760005, (256u / 32) << 5};
}

INSTANTIATE_TEST_SUITE_P(
    OverlayWrites, HostileBufferTest,
    ::testing::Values(
        Hostile{"ThePrimarysStartAddress", {0x61700001, 0x80000000u | (kVictim >> 2)}, {},
                "outside the overlay engines'"},
        Hostile{"AnotherHeaderForm", {0x61740003, 0}, {}, "outside the overlay engines'"},
        Hostile{"AnUnpatchedStart", {0x61740005, (kVictim >> 2) & 0x3FFFFFF8u}, {}, "is not patched"},
        Hostile{"AStartPatchedAsAPlainAddress", {0x61740005, 0}, {Patch(0, 0, kFirstOperand)},
                "of no video address"},
        Hostile{"AStartPastItsAllocation", {0x61740005, 0}, {Patch(0, 6, kFirstOperand, kTargetSize)},
                "outside its allocation"},
        Hostile{"APatchedPitch", {0x61740005, 0, 0x61760005, 0}, {Patch(0, 6, kFirstOperand), Patch(0, 6, kFirstOperand + 8)},
                "no start address"},
        Hostile{"AHeightWithoutItsStart", {0x616A0005, 4095}, {}, "a start this buffer does not write"},
        // 17 rows of 256 bytes from the start do not fit 4 KB.
        Hostile{"AnExtentPastItsAllocation", OverlayEngineWrites(17), {Patch(0, 6, kFirstOperand)},
                "scan past the end of its allocation"},
        // Tiled: a row of 64 lines of tiles, 16 KB, from the start.
        Hostile{"ATiledExtentPastItsAllocation", OverlayEngineWrites(1, 0x8000 | 64), {Patch(0, 6, kFirstOperand)},
                "scan past the end of its allocation"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(SubmitTest, OverlayWritesInsideTheirAllocationRunPatched)
{
    StartFamily(13);
    simhw::DisplayController &display = simhw::DisplayController::AttachTo(*hw_);
    QxgmAllocation allocation = {};
    allocation.size = kTargetSize;
    allocation.alignment = 4096;
    // 16 rows of 256 bytes: the whole 4 KB from the start.
    auto r = Submit(CommandBuffer(OverlayEngineWrites(16)), {Patch(0, 6, kFirstOperand)}, {{&allocation, 1, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_EQ(hw_->Registers().Peek(simhw::kDisplayRegisterBase + 0x74 * 4), uint32_t(kTarget >> 2) & 0x3FFFFFF8u);
    display.VerticalBlank(1);
    EXPECT_EQ(display.Overlay(0).address, uint32_t(kTarget));
    EXPECT_EQ(display.Overlay(0).height, 16u);
    // A flip of the start alone, checked by the extent the engine holds, and
    // a start of 0 (no surface).
    r = Submit(CommandBuffer({0x61740001, 0, 0x616F0009, 0, 0x61780009, 0}), {Patch(0, 7, kFirstOperand)},
               {{&allocation, 1, kTarget}});
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    r = Submit(CommandBuffer({0x61740001, 0}), {Patch(0, 7, kFirstOperand, 256)}, {{&allocation, 1, kTarget}});
    EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER) << "16 rows from 256 bytes in do not fit";
}

} // namespace
