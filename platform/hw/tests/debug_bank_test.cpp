// The debug register bank as the driver reads it: single bytes through the
// register window.
#include <gtest/gtest.h>

#include "sim/adapter.h"
#include "sim/debug_bank.h"

namespace
{

// Gives each test a fresh adapter, so bank contents and selection never carry over from another
// test.
struct DebugBankTest : ::testing::Test {
    void SetUp() override
    {
        adapter = simhw::Adapter::Create();
        ASSERT_TRUE(adapter);
    }
    uint8_t Byte(uint32_t offset) { return static_cast<uint8_t>(adapter->Registers().Read(offset, 1)); }
    void Write(uint32_t offset, uint8_t value) { adapter->Registers().Write(offset, value, 1); }
    std::unique_ptr<simhw::Adapter> adapter;
};

TEST_F(DebugBankTest, AnswersTheSelectedIndexOnlyWhileOpen)
{
    simhw::DebugBank &bank = simhw::DebugBank::AttachTo(*adapter);
    EXPECT_EQ(&simhw::DebugBank::AttachTo(*adapter), &bank);
    // Index 3, byte 10 is read back at 0x8B7F in the first row; index 5, byte 0 at 0x8B6D in the
    // second.
    bank.Set(3, 10, 0xC7);
    bank.Set(5, 0, 0x11);
    // Registers are little-endian, so the top byte 0xA5 lands at 0x8B77 and must show through even
    // while the bank is open.
    adapter->Registers().Poke(0x8B74, 0xA5000000); // 0x8B77 is no bank register

    struct Case {
        uint8_t select, index;
        uint32_t offset;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x02, 3, 0x8B7F, 0xC7}, {0x02, 5, 0x8B6D, 0x11}, {0x02, 2, 0x8B76, 0x29}, {0x02, 7, 0x8B70, 0x73},
        {0x02, 0, 0x8B6E, 0x01}, {0x02, 2, 0x8B77, 0xA5}, {0x02, 8, 0x8B6D, 0xFF}, {0x02, 2, 0x8B6C, 0x02},
        {0x42, 3, 0x8B7F, 0x00}, {0x42, 2, 0x8B76, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "select " << int(c.select) << " index " << int(c.index) << " at 0x"
                                        << std::hex << c.offset);
        // Each row writes both select and index before reading, so rows do not depend on their
        // order.
        Write(simhw::kDebugBankSelect, c.select);
        Write(simhw::kDebugBankIndex, c.index);
        EXPECT_EQ(Byte(c.offset), c.expected);
    }
}

} // namespace
