// The display engine's start-up steps on a started board: the revision a
// family-9 chip keeps in a CRT controller bank, the engine's enable bit and
// the base of video memory.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

constexpr uint16_t kFamily9 = 0x8E00;  // chip class 0x8E00
constexpr uint16_t kFamily13 = 0x9045; // another class
constexpr uint32_t kEngineStatus = 0x850C;

struct RevisionCase {
    const char *name;
    uint16_t deviceId;
    uint8_t revision; // in the PCI header
    UCHAR bank;       // CRT controller register 0x82
    UCHAR expected;
};

class RevisionTest : public DisplayTest, public ::testing::WithParamInterface<RevisionCase>
{
};

TEST_P(RevisionTest, AFamily9ChipWithoutRevisionReadsItFromTheBank)
{
    const RevisionCase &c = GetParam();
    Board board;
    board.deviceId = c.deviceId;
    board.revision = c.revision;
    Add(board);
    Hw()->PokeGroup(simhw::kGroupCrtc1, 0x82, c.bank);
    Hw()->PokeGroup(simhw::kGroupSequencer, 0x2A, 0x5A);
    Start();
    EXPECT_EQ(adapter_->Hw.Identity.RevisionId, c.expected);
    EXPECT_EQ(Hw()->PeekGroup(simhw::kGroupSequencer, 0x2A), 0x5A) << "the bank selection is put back";
}

INSTANTIATE_TEST_SUITE_P(Boards, RevisionTest,
                         ::testing::Values(RevisionCase{"Family9WithoutRevision", kFamily9, 0, 0x23, 0x23},
                                           RevisionCase{"Family9WithRevision", kFamily9, 5, 0x23, 5},
                                           RevisionCase{"AnotherFamily", kFamily13, 7, 0x23, 7}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(DisplayTest, TheStartEnablesTheDisplayEngine)
{
    Add();
    ASSERT_EQ(Hw()->Registers().Peek8(kEngineStatus) & 0x02, 0);
    Start();
    EXPECT_EQ(Hw()->Registers().Peek8(kEngineStatus) & 0x02, 0x02);
}

struct MemoryBaseCase {
    const char *name;
    uint16_t deviceId;
    UCHAR group9;  // register group 9 index 0
    bool inSystem; // video in system memory
};

class MemoryBaseTest : public DisplayTest, public ::testing::WithParamInterface<MemoryBaseCase>
{
};

TEST_P(MemoryBaseTest, TheBaseIsTheBarUnlessVideoLivesInSystemMemory)
{
    const MemoryBaseCase &c = GetParam();
    Board board;
    board.deviceId = c.deviceId;
    Add(board);
    Hw()->PokeGroup(9, 0, c.group9);
    // The 64-bit base at configuration offset 0x80 (its low bytes keep the
    // capability header the simulated adapter has there).
    Hw()->Pci().Set32(0x80, 0x2345C001);
    Start();
    EXPECT_EQ(adapter_->Hw.VideoInSystemMemory, c.inSystem ? TRUE : FALSE);
    EXPECT_EQ(adapter_->Hw.VideoMemoryBase, c.inSystem ? 0x23400000ull : Hw()->FrameBufferPhysical());
}

INSTANTIATE_TEST_SUITE_P(Boards, MemoryBaseTest,
                         ::testing::Values(MemoryBaseCase{"SystemMemory", kFamily9, 0x30, true},
                                           MemoryBaseCase{"OneBitOnly", kFamily9, 0x10, false},
                                           MemoryBaseCase{"AnotherClass", kFamily13, 0x30, false}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace display_test
