// Panel scaling and CRT position and size on a started board: the chip's
// own panel factors, the centre/expand registry mirror, and the CRT's timing
// moved and resized after a real mode set, read back from the CRT
// controller's registers and the video BIOS's pixel clock.
#include <qxbios/script.h>
#include <sim/debug_capture.h>
#include <sim/registry_hive.h>

#include "display/outputs/crt_adjust.h"
#include "display/devices/device_model.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "mode_set_fixture.h"

namespace display_test
{
namespace
{

class PanelScalingTest : public ModeSetTest
{
  protected:
    UCHAR Sr38() const { return Hw()->PeekGroup(1, 0x38); }
    std::string Key() const { return simdxgk::DriverKeyPath(index_); }
};

// The factor registers (group 11, 0x32 and 0x33) and SR38 for a 1280 x 1024
// panel on IGA1 and a source of each size.
TEST_F(PanelScalingTest, TheChipsFactorsFollowTheIntegerRatio)
{
    StartBoard(kLcd);
    QxgmDisplayState &d = adapter_->Display;
    QxgmGetDeviceRecord(adapter_, kLcd)->nativeSize = 1280u << 16 | 1024;
    struct Case {
        ULONG width, height, flags;
        UCHAR h, v, sr38; // factor registers (0x11: untouched) and SR38 after 0xC1
        ULONG result;
    } cases[] = {
        {1024, 768, 0x22, 0x80, 0x80, 0x81, 0},  // ratio 1
        {640, 480, 0x32, 0x80, 0x80, 0xC1, 0},   // ratio 2, SR38 bit 6 with flag 0x10
        {400, 300, 0x22, 0xC0, 0xC0, 0x81, 0},   // ratio 3
        {1600, 1200, 0x22, 0x11, 0x11, 0x01, 0}, // larger than the panel: no factors
        {1280, 1200, 0x22, 0x11, 0x11, 0x01, 0}, // larger in one direction
        {1024, 768, 0x02, 0x11, 0x11, 0x01, 0},  // expansion without factors
        {1024, 768, 0x01, 0x11, 0x11, 0x01, 0},  // centring: SR38 bits 6-7 off
    };
    for (const Case &c : cases) {
        d.IgaDevices[0] = kLcd;
        d.ModeSet.sources[0].mode.width = c.width;
        d.ModeSet.sources[0].mode.height = c.height;
        Hw()->PokeGroup(11, 0x32, 0x11);
        Hw()->PokeGroup(11, 0x33, 0x11);
        Hw()->PokeGroup(1, 0x38, 0xC1);
        EXPECT_EQ(QxgmSetPanelScaling(adapter_, 0, c.flags, 0), c.result) << c.width;
        EXPECT_EQ(Hw()->PeekGroup(11, 0x32), c.h) << c.width << "x" << c.height;
        EXPECT_EQ(Hw()->PeekGroup(11, 0x33), c.v) << c.width << "x" << c.height;
        EXPECT_EQ(Sr38(), c.sr38) << c.width << "x" << c.height << " flags " << c.flags;
    }
    // An IGA without a panel is left alone.
    d.IgaDevices[1] = kCrt;
    Hw()->PokeGroup(1, 0x38, 0xC0);
    EXPECT_EQ(QxgmSetPanelScaling(adapter_, 0, 0x22, 1), 1u);
    EXPECT_EQ(Sr38(), 0xC0);
    // Through the video BIOS's service on a chip that scales panels itself.
    d.PanelScalesItself = 1;
    d.ModeSet.sources[0].mode.width = 1024;
    d.ModeSet.sources[0].mode.height = 768;
    QxgmSetPanelCenterExpand(adapter_, 0, 0x22, 0);
    EXPECT_EQ(Sr38() & 0x80, 0x80);
    EXPECT_EQ(Hw()->PeekGroup(11, 0x32), 0x80);
}

TEST_F(PanelScalingTest, TheRegistryMirrorKeepsOneModeOfTheTwo)
{
    StartBoard(kLcd, 0x600);
    QxgmDeviceRecord *lcd = QxgmGetDeviceRecord(adapter_, kLcd);
    // The video BIOS reports IGA1 expanding with aspect.
    QxgmInt10Registers bios = {};
    bios.Ecx = 0x05;
    simbios::ScriptInt10Answer(0x4F14, 0x0406, bios);
    uint32_t stored = 0;
    lcd->scalingMode = 0x40;
    sim::reg::SeedDword(Key(), "PanelCenterExpandMode", 3); // both: not a mode
    EXPECT_EQ(QxgmSyncCenterExpandMode(adapter_, lcd), 0u);
    EXPECT_EQ(lcd->scalingMode, 0x46u);
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "PanelCenterExpandMode", &stored));
    EXPECT_EQ(stored & 0xB7, 0x06u);
    // A single mode is taken as it stands.
    sim::reg::SeedDword(Key(), "PanelCenterExpandMode", 0x81);
    EXPECT_EQ(QxgmSyncCenterExpandMode(adapter_, lcd), 0u);
    EXPECT_EQ(lcd->scalingMode, 0xC1u);
    EXPECT_EQ(QxgmGetLcdScalingMode(adapter_), 0xC1u);
    // The CRT has no value; OS 0x601 mirrors nothing.
    EXPECT_EQ(QxgmSyncCenterExpandMode(adapter_, QxgmGetDeviceRecord(adapter_, kCrt)), 1u);
    adapter_->OsVersion = 0x601;
    sim::reg::SeedDword(Key(), "PanelCenterExpandMode", 3);
    EXPECT_EQ(QxgmSyncCenterExpandMode(adapter_, lcd), 1u);
    EXPECT_EQ(lcd->scalingMode, 0xC1u);
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "PanelCenterExpandMode", &stored));
    EXPECT_EQ(stored, 3u);
    // The panel-state query is answered and closed.
    const size_t before = simbios::Int10Requests().size();
    EXPECT_EQ(QxgmQueryVbiosPanelState(adapter_), 0u);
    ASSERT_EQ(simbios::Int10Requests().size(), before + 2);
    EXPECT_EQ(simbios::Int10Requests().back().Ebx & 0xFFFF, 0x8203u);
}

class CrtAdjustTest : public ModeSetTest
{
  protected:
    // The CRT at 1024 x 768, 60 Hz, on IGA1.
    void SetUpCrt()
    {
        StartBoard(kCrt);
        adapter_->Display.DisplayOutsPreferred = kCrt;
        ASSERT_EQ(Request({1024, 768, 6000}), 0u);
        ASSERT_TRUE(adapter_->Display.IgaDevices[0] & kCrt);
    }
    ULONG Adjust(std::vector<ULONG> request, std::vector<ULONG> &out)
    {
        request.resize(5, 0);
        out.assign(4, 0xEEEEEEEE);
        return QxgmCrtAdjustRequest(adapter_, request.data(), out.data());
    }
    std::vector<ULONG> Settings(ULONG function)
    {
        std::vector<ULONG> out;
        EXPECT_EQ(Adjust({function}, out), 1u);
        return {out[0], out[1]};
    }
    UCHAR Cr(UCHAR i) const { return Hw()->PeekGroup(0, i); }
    // The totals in pixels and lines, the horizontal sync start in
    // character clocks, as the CRT controller holds them.
    ULONG HTotal() const { return (Cr(0x00) + 256u * (Cr(0x5D) & 1) + 5) * 8; }
    ULONG VTotal() const
    {
        return Cr(0x06) + 256u * (Cr(0x07) & 1) + 512u * (Cr(0x07) >> 5 & 1) + 1024u * (Cr(0x5E) & 1) + 2;
    }
    ULONG HSync() const { return Cr(0x04) + 256u * (Cr(0x5D) >> 4 & 1); }
    ULONG Clock() const { return simbios::PixelClock(Bios(), 0); }
    std::vector<UCHAR> Crtc() const
    {
        std::vector<UCHAR> r;
        for (int i = 0; i < 0x80; i++)
            r.push_back(Cr(static_cast<UCHAR>(i)));
        return r;
    }
    ULONG Stored(const char *name)
    {
        uint32_t v = 0xFFFFFFFF;
        sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), name, &v);
        return v;
    }
};

TEST_F(CrtAdjustTest, MovingAndResizingKeepTheRefresh)
{
    SetUpCrt();
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{50, 50}));
    EXPECT_EQ(Settings(12), (std::vector<ULONG>{50, 50}));
    std::vector<ULONG> out;
    ASSERT_EQ(Adjust({2, 0, 0, 0, 1}, out), 1u);
    const ULONG r = 50 - out[0];
    ASSERT_GT(r, 0u);
    EXPECT_EQ(out[1], 50 + r);
    const ULONG hTotal = HTotal(), vTotal = VTotal(), sync = HSync(), clock = Clock();
    ASSERT_NEAR(clock * 100.0 / (hTotal * vTotal), 60.0, 0.5) << "the mode set's refresh";

    // Left by r: the sync pulse r clocks later, the frame as it was.
    ASSERT_EQ(Adjust({11, 0, 0, 50 - r, 50}, out), 1u);
    EXPECT_EQ(HSync(), sync + r);
    EXPECT_EQ(HTotal(), hTotal);
    EXPECT_EQ(Clock(), clock);
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{50 - r, 50}));
    EXPECT_EQ(Stored("QxCRT.IGA1.1024_768_6000.POSI"), (50 - r) << 16 | 50);
    EXPECT_TRUE(Cr(0x11) & 0x80) << "locked again";
    EXPECT_EQ(Cr(0x71) & 0x22, 0x02);

    // One step wider: two clocks more, the pixel clock keeps 60 Hz.
    ASSERT_EQ(Adjust({13, 0, 0, 49, 50}, out), 1u);
    EXPECT_EQ(HTotal(), hTotal + 16);
    EXPECT_EQ(VTotal(), vTotal);
    EXPECT_EQ(Clock(), (8ull * (hTotal / 8 + 2) * vTotal * 60 + 50) / 100);
    EXPECT_EQ(Stored("QxCRT.IGA1.1024_768_6000.SIZE"), 49u << 16 | 50);

    // Position reset: the saved timing with the size applied again.
    ASSERT_EQ(Adjust({11, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, out), 1u);
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{50, 50}));
    EXPECT_EQ(Settings(12), (std::vector<ULONG>{49, 50}));
    EXPECT_EQ(HTotal(), hTotal + 16);

    // Reset again with nothing changed: no register is touched.
    Hw()->Log().Clear();
    EXPECT_EQ(Adjust({11, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, out), 1u);
    EXPECT_TRUE(Hw()->Log().Entries().empty());
}

TEST_F(CrtAdjustTest, ARefusedMoveLeavesTheTimingLocked)
{
    SetUpCrt();
    std::vector<ULONG> out;
    ASSERT_EQ(Adjust({11, 0, 0, 49, 50}, out), 1u);
    const std::vector<UCHAR> before = Crtc();
    const ULONG clock = Clock();
    // Far beyond the porches, in either direction and in size; the first
    // move has a horizontal part that fits and a vertical one that does not.
    for (std::vector<ULONG> request : std::vector<std::vector<ULONG>>{
             {11, 0, 0, 48, 0}, {11, 0, 0, 100, 50}, {11, 0, 0, 0, 100}, {13, 0, 0, 100, 100}}) {
        EXPECT_EQ(Adjust(request, out), 0u) << request[0] << ": " << request[3] << "," << request[4];
        EXPECT_EQ(Crtc(), before);
        EXPECT_EQ(Clock(), clock);
    }
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{49, 50}));
    EXPECT_EQ(Settings(12), (std::vector<ULONG>{50, 50}));
    // Values no range answers (the request comes from user mode) are
    // refused the same way, without arithmetic on them.
    for (std::vector<ULONG> request : std::vector<std::vector<ULONG>>{{11, 0, 0, 0x80000032, 50},
                                                                      {11, 0, 0, 50, 0x7FFFFFFF},
                                                                      {13, 0, 0, 101, 50},
                                                                      {13, 0, 0, 0xFFFFFFFE, 50}}) {
        EXPECT_EQ(Adjust(request, out), 0u) << request[0] << ": " << request[3] << "," << request[4];
        EXPECT_EQ(Crtc(), before);
    }
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{49, 50}));
}

// IGA1's beam stopped: the wait for a retrace ends, is logged, and the
// move is made.
TEST_F(CrtAdjustTest, WithoutARetraceTheMoveIsMadeAfterABoundedWait)
{
    SetUpCrt();
    const ULONG sync = HSync();
    Hw()->SetFrameLines(0, 0);
    sim::debug::Clear();
    std::vector<ULONG> out;
    ASSERT_EQ(Adjust({11, 0, 0, 49, 50}, out), 1u);
    EXPECT_EQ(HSync(), sync + 1);
    EXPECT_TRUE(sim::debug::Contains("No vertical retrace seen on IGA1"));
}

TEST_F(CrtAdjustTest, StoredSettingsLoadWithTheMode)
{
    StartBoard(kCrt);
    const std::string key = simdxgk::DriverKeyPath(index_);
    // 13 from 50 is not taken: 63 and 37 load as 50.
    sim::reg::SeedDword(key, "QxCRT.IGA1.1024_768_6000.POSI", 49u << 16 | 63);
    sim::reg::SeedDword(key, "QxCRT.IGA1.1024_768_6000.SIZE", 37u << 16 | 50);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{49, 50}));
    EXPECT_EQ(Settings(12), (std::vector<ULONG>{50, 50}));
    // 12 from 50 is: the back porch takes a move left by 12.
    const LONG *saved = adapter_->Display.CrtSavedTiming[0][0];
    ASSERT_GE(saved[9], 12);
    const ULONG sync = static_cast<ULONG>(saved[4]); // as the mode set left it
    sim::reg::SeedDword(key, "QxCRT.IGA1.1024_768_6000.POSI", 38u << 16 | 50);
    ASSERT_EQ(Request({800, 600, 6000}), 0u);
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{38, 50}));
    EXPECT_EQ(HSync(), sync + 12);

    // 62 the other way, once the front porch can take it (the sync pulse
    // twelve clocks later than the mode set put it).
    Hw()->PokeGroup(0, 0x04, static_cast<UCHAR>(sync + 12));
    QxgmSaveCrtTiming(adapter_, 0);
    ASSERT_GE(adapter_->Display.CrtSavedTiming[0][0][8], 12);
    sim::reg::SeedDword(key, "QxCRT.IGA1.1024_768_6000.POSI", 62u << 16 | 50);
    QxgmLoadCrtAdjustments(adapter_, 0, adapter_->Display.Modes.igas[0].mode);
    EXPECT_EQ(Settings(10), (std::vector<ULONG>{62, 50}));
    EXPECT_EQ(HSync(), sync);
}

TEST_F(CrtAdjustTest, RequestsAndRanges)
{
    SetUpCrt();
    const LONG *h = adapter_->Display.CrtSavedTiming[0][0], *v = adapter_->Display.CrtSavedTiming[0][1];
    const LONG hBack = h[9], hFront = h[8], vBack = v[9];
    auto lo = [](LONG a, LONG b) { return static_cast<ULONG>(a < b ? a : b); };
    ASSERT_GT(v[0] * h[0], 0);
    const ULONG sH = 1000000 / (60 * v[0] * 16), sV = 1000000 / (60 * h[0] * 16);
    const ULONG r = lo(lo(hBack, hFront), 12);
    // Vertical position: the front porch's limit (one line less on this
    // class) against a back porch of at most 12.
    ASSERT_EQ(adapter_->Hw.ChipClass, 0x900Fu);
    const LONG f = v[8], d = f - 1 > 12 ? 62 : f + 49, a = lo(vBack, 12);
    const std::vector<ULONG> vertical =
        a < d - 50 ? std::vector<ULONG>{50 - static_cast<ULONG>(a), 50 + static_cast<ULONG>(a), 1}
                   : std::vector<ULONG>{static_cast<ULONG>(100 - d), static_cast<ULONG>(d), 1};
    struct Case {
        std::vector<ULONG> request;
        ULONG result;
        std::vector<ULONG> out;
    } cases[] = {
        {{1, 0, 0}, 1, {1, 15, 0, 2}}, // the CRT has an EDID
        {{1, 0, 2}, 0, {}},            // IGA 2
        {{2, 0, 0, 0, 1}, 1, {50 - r, 50 + r, 1}},
        {{2, 0, 0, 0, 2}, 1, vertical},
        {{2, 0, 0, 0, 4}, 1, {50 - lo(sH, hBack), 50 + lo(sH, hFront), 1}},
        {{2, 0, 0, 0, 8}, 1, {50 - lo(sV, vBack), 50 + lo(sV, v[8]), 1}},
        {{2, 0, 0, 0, 3}, 1, {0, 0, 1}},
        {{2, 0, 0, 1, 1}, 0, {}},
        {{7}, 2, {}},
    };
    for (const Case &c : cases) {
        std::vector<ULONG> out;
        EXPECT_EQ(Adjust(c.request, out), c.result) << c.request[0] << " kind " << c.request.back();
        if (!c.out.empty()) {
            out.resize(c.out.size());
            EXPECT_EQ(out, c.out) << c.request[0] << " kind " << c.request.back();
        }
    }
    std::vector<ULONG> out;
    // No refresh or no saved total: a range of nothing, not a division by 0.
    adapter_->Display.Modes.igas[0].mode[5] = 0;
    ASSERT_EQ(Adjust({2, 0, 0, 0, 4}, out), 1u);
    EXPECT_EQ((std::vector<ULONG>{out[0], out[1], out[2]}), (std::vector<ULONG>{50, 50, 1}));
    adapter_->Display.Modes.igas[0].mode[5] = 6000;
    adapter_->Display.CrtSavedTiming[0][0][0] = 0;
    ASSERT_EQ(Adjust({2, 0, 0, 0, 8}, out), 1u);
    EXPECT_EQ((std::vector<ULONG>{out[0], out[1], out[2]}), (std::vector<ULONG>{50, 50, 1}));
    // Two sources, or no CRT: the request does not apply.
    adapter_->Display.SeparateSources = TRUE;
    EXPECT_EQ(Adjust({10}, out), 2u);
    EXPECT_EQ(out[0], 1u);
    adapter_->Display.SeparateSources = FALSE;
    adapter_->Display.IgaDevices[0] = kLcd;
    EXPECT_EQ(Adjust({10}, out), 2u);
}

// The CRT on IGA2 (clone on two IGAs beside the panel): the adjustment
// reaches IGA2's CRT controller and leaves IGA1's alone, and the CRT ports
// point at IGA1 again afterwards.
TEST_F(CrtAdjustTest, TheCrtOnIga2IsAdjustedInItsOwnBank)
{
    StartBoard(kCrt | kLcd);
    adapter_->Display.DisplayOutsPreferred = kCrt | kLcd;
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    ASSERT_EQ(adapter_->Display.IgaDevices[1], kCrt) << "the CRT on IGA2 alone";
    ASSERT_FALSE(adapter_->Display.IgaDevices[0] & kCrt);
    std::vector<UCHAR> iga1;
    for (int i = 0; i < 0x80; i++)
        iga1.push_back(Hw()->PeekGroup(0, static_cast<UCHAR>(i)));
    const UCHAR sync = Hw()->PeekGroup(10, 0x04);
    std::vector<ULONG> out;
    ASSERT_EQ(Adjust({11, 0, 0, 49, 50}, out), 1u);
    EXPECT_EQ(Hw()->PeekGroup(10, 0x04), sync + 1);
    std::vector<UCHAR> after;
    for (int i = 0; i < 0x80; i++)
        after.push_back(Hw()->PeekGroup(0, static_cast<UCHAR>(i)));
    EXPECT_EQ(after, iga1);
    EXPECT_NE(Hw()->PeekGroup(1, 0x26) & 0xC, 0xC) << "IGA1's bank again";
    EXPECT_EQ(Stored("QxCRT.IGA1.1024_768_6000.POSI"), 49u << 16 | 50);
}

TEST(CrtValueNames, NumbersUpTo15999)
{
    struct Case {
        ULONG value;
        std::u16string text;
    } cases[] = {{0, u""}, {7, u"7"}, {768, u"768"}, {6000, u"6000"}, {12345, u"C345"}, {15999, u"F999"},
                 {16000, u""}, {99999, u""}};
    for (const Case &c : cases) {
        char16_t buffer[8] = {};
        const ULONG n = QxgmFormatDecimal(buffer, c.value);
        EXPECT_EQ(std::u16string(buffer, n), c.text) << c.value;
    }
}

TEST_F(CrtAdjustTest, AModeBeyondTheNamesStoresNothing)
{
    SetUpCrt();
    QxgmCrtMode mode = {1024, 768, 160, 0, 16000};
    WCHAR name[64];
    EXPECT_FALSE(QxgmCrtPositionValueName(adapter_, &mode, name, 64));
    const ULONG values = sim::reg::ValueCount(simdxgk::DriverKeyPath(index_));
    QxgmSaveCrtAdjustments(adapter_, &mode);
    EXPECT_EQ(sim::reg::ValueCount(simdxgk::DriverKeyPath(index_)), values);
    mode.refresh100 = 6000;
    ASSERT_TRUE(QxgmCrtSizeValueName(adapter_, &mode, name, 64));
    EXPECT_EQ(std::u16string(name), u"QxCRT.IGA1.1024_768_6000.SIZE");
}

} // namespace
} // namespace display_test
