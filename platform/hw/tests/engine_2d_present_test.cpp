// The present's words on the simulated engine through the command port: the
// flip's display-register write and the wait that holds every later packet
// until a vertical blank latched the address, and the surround form of a fill.
#include <cstring>

#include "engine_fixture.h"
#include "sim/display_controller.h"
#include "sim/vertical_blank.h"

namespace
{

constexpr uint32_t kLatchPending = 0x80000000u;

class PresentWordsTest : public EnginePortTest
{
  protected:
    uint32_t EngineRegister(uint32_t offset) { return adapter_->Registers().Peek(0x30000 + offset); }
};

TEST_F(PresentWordsTest, AFlipWaitHoldsUntilTheBlankLatchedTheAddress)
{
    simhw::DisplayController &display = simhw::DisplayController::AttachTo(*adapter_);
    simhw::VerticalBlank::AttachTo(*adapter_).Enable(60);
    WritePort({0x61700001, kLatchPending | 0x40000, 0x18000004, 0x25006810, 0xABCD});
    engine_->RunUntilIdle();
    EXPECT_EQ(adapter_->Registers().Peek(simhw::kScanoutAddressRegister[0]), kLatchPending | 0x40000);
    EXPECT_FALSE(engine_->Idle()) << "held by the wait";
    EXPECT_NE(EngineRegister(0x6810), 0xABCDu);
    display.VerticalBlank(1);
    EXPECT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(EngineRegister(0x6810), 0xABCDu);
    EXPECT_EQ(display.Scanout(0).address, 0x100000u);
    // An IGA with nothing pending does not hold, nor does one without blanks.
    WritePort({0x18000008, 0x25006810, 1});
    EXPECT_TRUE(engine_->RunUntilIdle());
    simhw::VerticalBlank::AttachTo(*adapter_).Disable();
    WritePort({0x61700001, kLatchPending, 0x18000004, 0x25006810, 2});
    EXPECT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(EngineRegister(0x6810), 2u);
}

TEST_F(PresentWordsTest, TheSurroundFillTakesSixteenBitFieldsAndThePlaneMask)
{
    uint8_t *surface = adapter_->VideoMemory() + 0x100000;
    std::memset(surface, 0, 3 * 0x8000);
    // Row 2, columns 5000 and on do not fit the normal form's 13 bits.
    WritePort({0x25006810, 0x11223344, 0x25006804, 0x00FF00FF, 0x59F0A780, 0x100000, 80u << 16 | 0x8000,
               2u << 16 | 5000, 1u << 16 | 2});
    ASSERT_TRUE(engine_->RunUntilIdle());
    uint32_t value;
    std::memcpy(&value, surface + 2 * 0x8000 + 5000 * 4, 4);
    EXPECT_EQ(value, 0x00220044u);
    std::memcpy(&value, surface + 2 * 0x8000 + 5002 * 4, 4);
    EXPECT_EQ(value, 0u);
}

} // namespace
