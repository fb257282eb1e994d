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

// The overlay engines' display writes: flags 5 and 9 hold the write until
// the blank of IGA1 and IGA2; flag 1 takes effect at once.
TEST_F(PresentWordsTest, OverlayWritesLatchAtTheirIgasBlankOrAtOnce)
{
    simhw::DisplayController &display = simhw::DisplayController::AttachTo(*adapter_);
    WritePort({0x61640005, 1u << 8, 0x61740005, (0x200000u >> 5) << 3, 0x617E0005, 0x10000000u | 4u << 16 | 2,
               0x616A0005, 16, 0x61770005, 0x8000 | 32, 0x61760005, 8u << 5});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(adapter_->Registers().Peek(simhw::kDisplayRegisterBase + 0x74 * 4), (0x200000u >> 5) << 3);
    EXPECT_FALSE(display.Overlay(0).on) << "latched at the blank";
    display.VerticalBlank(1);
    const simhw::OverlayState &o = display.Overlay(0);
    EXPECT_TRUE(o.on);
    EXPECT_EQ(o.address, 0x200000u);
    EXPECT_EQ(o.x, 4u);
    EXPECT_EQ(o.y, 2u);
    EXPECT_EQ(o.width, 32u);
    EXPECT_EQ(o.height, 16u);
    EXPECT_EQ(o.pitch, 256u);
    EXPECT_TRUE(o.tiled);
    // Engine 2's start without the latch flag: at once.
    WritePort({0x616F0001, (0x300000u >> 5) << 3});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(display.Overlay(1).address, 0x300000u);
    // Flag 9 waits for IGA2's blank.
    WritePort({0x616B0009, 12});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_TRUE(engine_->Faults().empty());
    display.VerticalBlank(1);
    EXPECT_EQ(display.Overlay(1).height, 0u);
    display.VerticalBlank(2);
    EXPECT_EQ(display.Overlay(1).height, 12u);
    // Another low word is no display write the engine knows.
    WritePort({0x61740003, 0});
    engine_->RunUntilIdle();
    EXPECT_FALSE(engine_->Faults().empty());
}

} // namespace
