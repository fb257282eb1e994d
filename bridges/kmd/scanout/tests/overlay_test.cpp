// The overlay DDIs through the simulated graphics kernel: an overlay engine
// reserved per source, routed to its IGA with the overlay path of that
// IGA's register bank on, and the geometry record copied into the caller's
// private data.
#include "../../present/tests/present_fixture.h"
#include "scanout/scanout.h"
#include "sim/clock.h"
#include "sim/debug_capture.h"

namespace display_test
{
namespace
{

// Creates, updates and destroys overlays on a booted simulated adapter and reads the outcome from
// the CRTC register groups, register 0x8190 and the adapter's Video state. Create and update both
// write into the caller's byte buffer, which the tests read back word by word. Each test destroys
// the overlay it made, because an engine still held makes the next create for that source fail.
constexpr uint8_t kOverlayPath = 0x67, kOverlayPathBit = 0x04;

class OverlayTest : public PresentTest
{
  protected:
    // Copies the four bytes out, so the offset needs no alignment; offset + 4 must lie within the
    // record, as nothing here checks it.
    ULONG Word(const std::vector<uint8_t> &record, size_t offset)
    {
        ULONG v;
        std::memcpy(&v, &record[offset], 4);
        return v;
    }
    bool PathOn(uint8_t crtcGroup) { return Hw()->PeekGroup(crtcGroup, kOverlayPath) & kOverlayPathBit; }
};

TEST_F(OverlayTest, AnOverlayTakesItsEngineOnceAndGivesItBack)
{
    Boot();
    // The 0xEE fill proves that create wrote the fields: an untouched word would read 0xEEEEEEEE,
    // not the 0 expected at offset 88.
    std::vector<uint8_t> data(QXGM_OVERLAY_GEOMETRY_BYTES, 0xEE);
    HANDLE overlay = nullptr;
    ASSERT_EQ(simdxgk::CreateOverlay(index_, 0, &data, &overlay), STATUS_SUCCESS);
    ASSERT_NE(overlay, nullptr);
    // The record: filled, source 0 on engine 0, IGA1's source size and depth.
    EXPECT_EQ(data[98], 1);
    EXPECT_EQ(Word(data, 88), 0u);
    EXPECT_EQ(Word(data, 92), 1u);
    EXPECT_EQ(Word(data, 0), 640u);
    EXPECT_EQ(Word(data, 4), 480u);
    EXPECT_EQ(Word(data, 8), 32u);
    EXPECT_TRUE(PathOn(simhw::kGroupCrtc1));
    EXPECT_FALSE(PathOn(simhw::kGroupCrtc2)) << "only IGA1's bank";
    EXPECT_EQ(Register(0x8190) & 0xFFF, 0x180u) << "routed to IGA1";
    EXPECT_EQ(Hw()->PeekGroup(simhw::kGroupSequencer, simhw::kBankSelectIndex) & 0x0F, 0) << "IGA1's bank after";

    // A second overlay for the same engine is refused.
    std::vector<uint8_t> second(QXGM_OVERLAY_GEOMETRY_BYTES);
    // A handle of its own keeps the refused call away from the overlay that is updated and
    // destroyed below.
    HANDLE again = nullptr;
    EXPECT_EQ(simdxgk::CreateOverlay(index_, 0, &second, &again), STATUS_INSUFFICIENT_RESOURCES);

    // An update records the routing and geometry registers.
    Hw()->Registers().Poke(0x81DC, 0x12345678);
    ASSERT_EQ(simdxgk::UpdateOverlay(index_, overlay, &data), STATUS_SUCCESS);
    EXPECT_EQ(Word(data, 104), Register(0x8190));
    EXPECT_EQ(Word(data, 108), 0x12345678u);

    // The destroy takes the overlay's state words with it.
    adapter_->Video.OverlayRecordWord[0] = adapter_->Video.OverlayRecordWord[1] = 7;
    adapter_->Video.OverlayActive = 1;
    ASSERT_EQ(simdxgk::DestroyOverlay(index_, overlay), STATUS_SUCCESS);
    EXPECT_FALSE(PathOn(simhw::kGroupCrtc1));
    EXPECT_EQ(adapter_->Video.OverlayRecordWord[0] | adapter_->Video.OverlayRecordWord[1], 0u);
    EXPECT_EQ(adapter_->Video.OverlayActive, 0u);
    // The same request that was refused above now succeeds, which shows that the destroy released
    // the engine.
    EXPECT_EQ(simdxgk::CreateOverlay(index_, 0, &second, &again), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::DestroyOverlay(index_, again), STATUS_SUCCESS);
}

TEST_F(OverlayTest, ShortPrivateDataAndUnknownSourcesAreRefused)
{
    Boot();
    std::vector<uint8_t> none, shortData(QXGM_OVERLAY_GEOMETRY_BYTES - 1, 0x5A), data(QXGM_OVERLAY_GEOMETRY_BYTES);
    HANDLE overlay = nullptr;
    EXPECT_EQ(simdxgk::CreateOverlay(index_, 0, &none, &overlay), STATUS_GRAPHICS_DRIVER_MISMATCH);
    EXPECT_EQ(simdxgk::CreateOverlay(index_, 0, &shortData, &overlay), STATUS_GRAPHICS_DRIVER_MISMATCH);
    // Every byte is still 0x5A, so the refused create wrote nothing into the short buffer.
    EXPECT_EQ(std::count(shortData.begin(), shortData.end(), 0x5A), static_cast<long>(shortData.size()));
    // Sources are 0 and 1, so 2 is the first one out of range; the buffer has its full size and
    // cannot be the reason for the refusal.
    EXPECT_EQ(simdxgk::CreateOverlay(index_, 2, &data, &overlay), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(PathOn(simhw::kGroupCrtc1)) << "nothing was reserved";
    ASSERT_EQ(simdxgk::CreateOverlay(index_, 0, &data, &overlay), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::UpdateOverlay(index_, overlay, &shortData), STATUS_GRAPHICS_DRIVER_MISMATCH);
    EXPECT_EQ(simdxgk::DestroyOverlay(index_, overlay), STATUS_SUCCESS);
}

TEST_F(OverlayTest, AnUpdateThatStaysPendingIsWaitedForAtMostASecondAndAHalf)
{
    Boot();
    // IGA1's update-pending bit held set.
    Hw()->SetGroupReadHook(simhw::kGroupCrtc1, 0x33,
                           [](uint8_t, uint8_t, uint8_t stored) { return static_cast<uint8_t>(stored | 4); });
    // Empties the log, so the message searched for below must come from this create.
    sim::debug::Clear();
    const uint64_t start = sim::ClockNow();
    std::vector<uint8_t> data(QXGM_OVERLAY_GEOMETRY_BYTES);
    HANDLE overlay = nullptr;
    ASSERT_EQ(simdxgk::CreateOverlay(index_, 0, &data, &overlay), STATUS_SUCCESS);
    const uint64_t waited = sim::ClockNow() - start;
    // The clock counts 100 ns units: 15000000 is 1.5 s, and the upper bound of 20000000 allows up
    // to 2 s.
    EXPECT_GE(waited, 15000000u);
    EXPECT_LT(waited, 20000000u);
    bool logged = false;
    for (const sim::debug::Line &line : sim::debug::Lines())
        logged |= line.text.find("no blank window within 1.5 s") != std::string::npos;
    EXPECT_TRUE(logged);
    // The wait running out does not fail the create: the overlay path is switched on all the same.
    EXPECT_TRUE(PathOn(simhw::kGroupCrtc1));
    EXPECT_EQ(simdxgk::DestroyOverlay(index_, overlay), STATUS_SUCCESS);
}

} // namespace
} // namespace display_test
