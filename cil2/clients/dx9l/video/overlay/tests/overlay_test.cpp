// The overlay's shared computations: an engine's register packet written
// into the display controller stand-in (written from the register table
// apart from the driver) shows the source where the test's own placement
// and conversion put it; the colour key and its widening; the rotation and
// clipping of the placement; the colour controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "sim/adapter.h"
#include "sim/display_controller.h"
#include "sim/tiling.h"
#include "video/overlay/overlay.h"

namespace
{

constexpr uint32_t kOvYuy2 = 69;

// The baseline the conversion test departs from: with these values a scan-out YUY2 source shown
// 1:1 needs no conversion. The initialiser is positional, so it depends on the order of the fields
// in OverlayEnvironment.
OverlayEnvironment Neutral()
{
    return OverlayEnvironment{0, 0x80808080u, 0x1EE11E, 0x600, 0};
}

// A scan-out YUY2 surface in the tiled layout.
CilResource ScanOutYuy2()
{
    // Starting from zero matters: SourcesThatNeedAConversion copies this surface and changes one
    // field at a time, and clearing usage, adding 0x200 to it or adding the video format layout
    // bit each turns the answer into a conversion.
    CilResource r = {};
    r.format = kOvYuy2;
    r.usage = 0x1000;
    r.layout = kResLayoutTiled | kResLayoutPacked;
    return r;
}

class OverlayPacketTest : public testing::Test
{
  protected:
    // The two pictures must not overlap in video memory. The desktop takes 96 x 64 x 4 = 0x6000
    // bytes and ends at 0x16000; the source takes 256 x 128 x 2 = 0x10000 bytes from 0x200000,
    // well inside the 16 MiB of the adapter.
    static constexpr uint32_t kDesktop = 0x10000, kPicture = 0x200000, kW = 96, kH = 64;
    static constexpr uint32_t kKey = 0x0000FE;
    void SetUp() override
    {
        simhw::AdapterConfig config;
        config.videoMemorySize = config.frameBufferBarSize = 16u << 20;
        hw_ = simhw::Adapter::Create(config);
        // A fatal failure here leaves SetUp, and googletest then skips the test body, so neither
        // goes on to dereference a null adapter.
        ASSERT_TRUE(hw_);
        display_ = &simhw::DisplayController::AttachTo(*hw_);
        hw_->PokeGroup(simhw::kGroupCrtc1, simhw::kDisplayWidthLow, kW);
        hw_->PokeGroup(simhw::kGroupCrtc1, simhw::kDisplayWidthHigh, 0);
        hw_->PokeGroup(simhw::kGroupCrtc1, simhw::kDisplayLinesLow, kH);
        hw_->PokeGroup(simhw::kGroupCrtc1, simhw::kDisplayLinesHigh, 0);
        hw_->PokeGroup(simhw::kGroupCrtc1, simhw::kColourModeIndex, 0xD0);
        // The scan-out address is written in dwords, hence the division by 4, while the stride is
        // written in bytes: 96 x 4 = 384.
        hw_->Registers().Write(simhw::kScanoutAddressRegister[0], kDesktop / 4, 4);
        hw_->Registers().Write(simhw::kScanoutStrideRegister[0], kW * 4, 4);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                Put32(kDesktop + (y * kW + x) * 4, Desktop(x, y));
        // A 256 x 128 YUY2 source, two tiles across and two rows of tiles.
        const simhw::TileInterleave *t = simhw::FindTileInterleave(2);
        for (uint32_t y = 0; y < 128; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                // Luma goes into the low byte and chroma into the high byte. Even columns carry U
                // and odd columns V, so two neighbouring pixels form one YUY2 pair.
                const uint16_t v = uint16_t(Y(x, y) | (x & 1 ? V(x, y) : U(x, y)) << 8);
                std::memcpy(hw_->VideoMemory() + kPicture + simhw::InterleavedOffset(*t, 2, x, y), &v, 2);
            }
    }
    void Put32(uint32_t at, uint32_t v) { std::memcpy(hw_->VideoMemory() + at, &v, 4); }
    static uint32_t Desktop(uint32_t x, uint32_t y)
    {
        return x >= 20 && x < 70 && y >= 10 && y < 40 ? kKey : 0x304050 + x + (y << 16);
    }
    // Luma stays within 16-234. U stays within 30-219 and V within 31-220, and both use x / 2 so
    // that the two pixels of a pair agree on their chroma. Different factors for x and y make a
    // misplaced column or line change the colours.
    static uint8_t Y(uint32_t x, uint32_t y) { return uint8_t(16 + (x * 3 + y * 7) % 219); }
    static uint8_t U(uint32_t x, uint32_t y) { return uint8_t(30 + (x / 2 * 13 + y) % 190); }
    static uint8_t V(uint32_t x, uint32_t y) { return uint8_t(220 - (x / 2 * 7 + y * 3) % 190); }
    // The BT.601 studio-range conversion, worked in doubles independently of the overlay code.
    // Each channel is clamped to 0-255 and then rounded, and the capture must match it exactly.
    static uint32_t Rgb(int y, int u, int v)
    {
        const auto c = [](double x) { return uint32_t(x <= 0 ? 0 : x >= 255 ? 255 : std::lround(x)); };
        const double l = 1.164 * (y - 16);
        return c(l + 1.596 * (v - 128)) << 16 | c(l - 0.391 * (u - 128) - 0.813 * (v - 128)) << 8 |
               c(l + 2.018 * (u - 128));
    }
    // The packet's writes as the kernel passes them on, the start address
    // patched as allocation kinds 6 and 7 form it.
    void Apply(const uint32_t packet[kOverlayPacketDwords], uint32_t allocation, uint32_t offset)
    {
        // The packet is a run of header and value pairs. Bits 16-23 of a header give the
        // register's index in dwords from the display register base, so the index is multiplied by
        // 4 to form the byte address.
        for (uint32_t i = 0; i < kOverlayPacketDwords; i += 2) {
            uint32_t value = packet[i + 1];
            // The start value in the packet is replaced here, since the address is known only once
            // the allocation is. For the first test, 0x200000 + 0xC000 shifted right by 2 gives
            // 0x83000, and the mask leaves that unchanged.
            if (i + 1 == kOverlayStartDword)
                value = ((allocation + offset) >> 2) & 0x3FFFFFF8u;
            hw_->Registers().Write(simhw::kDisplayRegisterBase + ((packet[i] >> 16) & 0xFF) * 4, value, 4);
        }
    }
    // Builds an overlay with just the first engine on, on an upright 32-bit display at the desktop
    // origin. Low and high key are set alike, so a plain key and a key range would select the same
    // colour.
    static VideoOverlay Overlay(const RECT &dst, const RECT &src, uint32_t flags, uint32_t key)
    {
        VideoOverlay v = {};
        v.engineState[0] = kOverlayEngineOn;
        v.kernelBlock.display[0][0] = kW, v.kernelBlock.display[0][1] = kH, v.kernelBlock.display[0][2] = 32;
        // Read with the geometry test's rows, the second and third numbers are the display's
        // origin on the desktop, the next two the position of its placement, and then come width
        // and height.
        v.kernelBlock.placement[0] = {0, 0, 0, 0, 0, int32_t(kW), int32_t(kH), 0};
        v.info.DstRect = dst;
        v.info.SrcRect = src;
        v.info.Flags = flags;
        v.info.DstColorKeyLow = v.info.DstColorKeyHigh = key;
        return v;
    }
    std::unique_ptr<simhw::Adapter> hw_;
    // Not owned: it points at the controller that AttachTo returned for hw_, and is valid only
    // after SetUp.
    simhw::DisplayController *display_ = nullptr;
};

TEST_F(OverlayPacketTest, AKeyedYuy2SourceIsScannedWhereTheTestPlacesIt)
{
    // Left of the display by 6 columns; the source from (150, 70), inside
    // the second row of tiles and the second tile across.
    VideoOverlay v = Overlay({-6, 8, 58, 44}, {150, 70, 214, 106}, kOverlayDestKey, kKey);
    const CilResource source = ScanOutYuy2();
    // The result tells whether the source must first be converted into another surface. It is
    // passed on to PlaceOverlayEngines, which has to run second because it places what this call
    // worked out.
    EXPECT_FALSE(ComputeOverlayGeometry(&v, &source, Neutral(), nullptr)) << "scanned directly";
    EXPECT_FALSE(v.scaled);
    PlaceOverlayEngines(&v, false);
    // Six columns lie left of the display, so the source starts at 150 + 6 = 156 and the width
    // shrinks from 64 to 58. The geometry arrays hold an x and y pair for each engine, which is
    // why the vertical values are read at + 1.
    EXPECT_EQ(v.geometry[kOverlaySource], 156);
    EXPECT_EQ(v.geometry[kOverlayPosition], 0);
    EXPECT_EQ(v.geometry[kOverlaySize], 58);
    const uint32_t offset = OverlayAddressOffset(156, 70, 2, false);
    EXPECT_EQ(offset, (1u * 2 + 1) << 14);
    OverlayPacketInput in = {};
    in.engine = 0;
    in.key = SelectOverlayKey(v.info, kOvYuy2, 32, 0);
    in.format = OverlayFormatCode(kOvYuy2);
    in.x = v.geometry[kOverlayPosition], in.y = v.geometry[kOverlayPosition + 1];
    in.width = v.geometry[kOverlaySize], in.height = v.geometry[kOverlaySize + 1];
    in.sourceX = v.geometry[kOverlaySource], in.sourceY = v.geometry[kOverlaySource + 1];
    in.pitch = 512;
    // Both engines share two registers, each using one half. The saved words carry the other
    // engine's half, so the high halves get recognisable values that must survive building a
    // packet for the first engine.
    uint32_t saved[2] = {0xABC0000u, 0x12340000u}, packet[kOverlayPacketDwords];
    BuildOverlayPacket(in, saved, packet);
    // The mask drops the register index in bits 16-23, leaving the part that must be the same in
    // each header of this engine's packet.
    for (uint32_t i = 0; i < kOverlayPacketDwords; i += 2)
        EXPECT_EQ(packet[i] & 0xFF00FFFF, 0x61000005u) << i;
    EXPECT_EQ(saved[0] >> 16, 0xABCu) << "engine 2's half kept";
    EXPECT_EQ(saved[1] >> 16, 0x1234u);
    Apply(packet, kPicture, offset);
    // The headers end in 5, the form the flip test calls latched for this engine, so a vertical
    // blank is run before the picture is captured.
    display_->VerticalBlank(1);
    const simhw::Frame f = display_->Capture(0);
    uint32_t shown = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t expect = Desktop(x, y);
            // Display (x, y) shows source (150 + x + 6, 70 + y - 8).
            if (x < 58 && y >= 8 && y < 44 && expect == kKey) {
                // The vertical source line is 70 + y - 8 = 62 + y. The picture is expected just
                // where the destination rectangle and the key colour meet; elsewhere the desktop
                // shows through.
                const uint32_t sx = 156 + x, sy = 62 + y;
                expect = Rgb(Y(sx, sy), U(sx, sy), V(sx, sy));
                ++shown;
            }
            ASSERT_EQ(f.At(x, y), expect) << x << ", " << y;
        }
    EXPECT_EQ(shown, 38u * 30);
}

TEST_F(OverlayPacketTest, FieldsAreMaskedToTheirWidths)
{
    OverlayPacketInput in = {};
    in.engine = 1;
    in.format = 7;
    // Each value overflows its 12-bit field: -1 becomes 0xFFF, 0x1234 becomes 0x234, 0x1005
    // becomes 0x005 and -2 becomes 0xFFE. Unmasked, they would spill into neighbouring fields.
    in.x = -1, in.y = 0x1234, in.width = 0x1005, in.height = -2;
    in.start = 0xFFFFFFFF;
    in.pitch = 0x12345;
    in.linear = true;
    // For the second engine the roles are reversed: the low halves belong to the first engine and
    // must come through as 0xF123 and 0xABCD.
    uint32_t saved[2] = {0x0000F123u, 0x0000ABCDu}, packet[kOverlayPacketDwords];
    BuildOverlayPacket(in, saved, packet);
    EXPECT_EQ(packet[0], 0x61640009u);
    EXPECT_EQ(packet[1], 0x0700F123u) << "engine 2's half of the control word";
    EXPECT_EQ(packet[6], 0x616F0009u);
    EXPECT_EQ(packet[7], 0x0FFFFFF8u) << "engine 2's start in bits 3-27";
    EXPECT_EQ(packet[8], 0x61830009u);
    EXPECT_EQ(packet[9], 0x10000000u | 0xFFFu << 16 | 0x234u);
    EXPECT_EQ(packet[11], 0xFFEu);
    EXPECT_EQ(packet[13], (0x005u | 1u << 13) << 16 | 0xABCDu) << "width, RGB mode, no tiled bit";
    // The pitch is stored in units of 32 bytes within eleven bits: 0x12345 / 32 = 0x91A, masked to
    // 0x11A, then shifted to 0x2340.
    EXPECT_EQ(packet[15], ((0x12345u / 32) & 0x7FF) << 5);
}

TEST(OverlayKeyTest, KeysAndTheirWidening)
{
    const struct {
        const char *name;
        // Without the range flag the high colour is ignored: the destination key row gives
        // 0x405060 as its high end and still expects 0x102030 at both ends. Colours are likewise
        // ignored when no key flag is set.
        uint32_t flags, dstLow, dstHigh, srcLow, srcHigh, format, bits, profile;
        // The expected members are low, high, keyA, keyB and mode. YUV source keys compare luma
        // alone: it sits in bits 16-23, and the low 16 bits span 0 to 0xFFFF. YUY2 takes luma from
        // the key's low byte and UYVY from its high byte, so 0x1280 gives 0x12. 16-bit RGB keys
        // widen with zeros below, so five set bits become 0xF8, not 0xFF. Profile 213 keeps the
        // colours but expects mode 0.
        OverlayKey expect;
    } rows[] = {
        {"no key", 0, 0x123456, 0x123456, 0x80, 0x80, kOvYuy2, 32, 0, {0, 0, 8, 0, 0}},
        {"YUY2 source key", kOverlaySourceKey, 0, 0, 0x000080, 0x000080, kOvYuy2, 32, 0,
         {0xFF800000, 0xFF80FFFF, 0, 8, 7}},
        {"UYVY source key range", kOverlaySourceKeyRange, 0, 0, 0x1280, 0x1290, 68, 32, 0,
         {0xFF120000, 0xFF12FFFF, 0, 8, 7}},
        {"R5G6B5 source key", kOverlaySourceKey, 0, 0, 0xF81F, 0xF81F, 82, 32, 0, {0xF800F8, 0xF800F8, 0, 8, 7}},
        {"X1R5G5B5 source key", kOverlaySourceKey, 0, 0, 0x7C1F, 0x7C1F, 83, 32, 0, {0xF800F8, 0xF800F8, 0, 8, 7}},
        {"destination key", kOverlayDestKey, 0x102030, 0x405060, 0, 0, kOvYuy2, 32, 0,
         {0x102030, 0x102030, 8, 0, 2}},
        {"destination range", kOverlayDestKeyRange, 0x102030, 0x405060, 0, 0, kOvYuy2, 32, 0,
         {0x102030, 0x405060, 8, 0, 2}},
        {"destination key on a 16-bit display", kOverlayDestKey, 0xF81F, 0, 0, 0, kOvYuy2, 16, 0,
         {0xF800F8, 0xF800F8, 8, 0, 2}},
        {"a profile that never keys", kOverlayDestKey, 0x102030, 0, 0, 0, kOvYuy2, 32, 213,
         {0x102030, 0x102030, 8, 0, 0}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        D3DDDI_OVERLAYINFO info = {};
        info.Flags = r.flags;
        info.DstColorKeyLow = r.dstLow, info.DstColorKeyHigh = r.dstHigh;
        info.SrcColorKeyLow = r.srcLow, info.SrcColorKeyHigh = r.srcHigh;
        const OverlayKey k = SelectOverlayKey(info, r.format, r.bits, r.profile);
        EXPECT_EQ(k.low, r.expect.low);
        EXPECT_EQ(k.high, r.expect.high);
        EXPECT_EQ(k.keyA, r.expect.keyA);
        EXPECT_EQ(k.keyB, r.expect.keyB);
        EXPECT_EQ(k.mode, r.expect.mode);
    }
    // The key high word carries the mode in bits 24-27 in place of its top byte.
    OverlayPacketInput in = {};
    D3DDDI_OVERLAYINFO info = {};
    info.Flags = kOverlaySourceKey;
    // Just the low colour is set; with no range flag the high word is still derived from it, as
    // packet[5] shows.
    info.SrcColorKeyLow = 0x80;
    in.key = SelectOverlayKey(info, kOvYuy2, 32, 0);
    in.format = OverlayFormatCode(kOvYuy2);
    uint32_t saved[2] = {}, packet[kOverlayPacketDwords];
    BuildOverlayPacket(in, saved, packet);
    EXPECT_EQ(packet[3], 0xFF800000u);
    EXPECT_EQ(packet[5], 0x0780FFFFu);
    // Key A takes bits 0-3, key B bits 4-7, and the format code starts at bit 8, which gives
    // 0x180.
    EXPECT_EQ(packet[1] & 0xFFF, 0x080u | 1u << 8) << "key A 0, key B 8, format 1";
}

TEST(OverlayGeometryTest, RotationsClippingAndTheOddKeyFix)
{
    const struct {
        const char *name;
        uint32_t rotation;
        RECT dst;
        uint32_t flags, key;
        int32_t originX, originY;
        // Worked from the rows: a quarter turn gives x = top = 20 and y = 80 - 50 = 30; a half
        // turn gives x = 100 - 50 = 50 and y = 80 - 60 = 20; three quarters gives x = 100 - 60 =
        // 40 and y = left = 10. Upright, a cut moves the source: 15 columns and 25 lines lost put
        // it at (20, 31). A destination wholly left of the display ends with width 0, never a
        // negative one.
        int32_t x, y, w, h, sx, sy;
    } rows[] = {
        // 100 x 80 display; the destination (10, 20)-(50, 60) of a 40 x 40 source.
        {"upright", 0, {10, 20, 50, 60}, 0, 0, 0, 0, 10, 20, 40, 40, 5, 6},
        {"a quarter turn", 2, {10, 20, 50, 60}, 0, 0, 0, 0, 20, 30, 40, 40, 0, 0},
        {"a half turn", 3, {10, 20, 50, 60}, 0, 0, 0, 0, 50, 20, 40, 40, 0, 0},
        {"three quarters", 4, {10, 20, 50, 60}, 0, 0, 0, 0, 40, 10, 40, 40, 0, 0},
        {"left and above the display", 0, {-15, -25, 25, 15}, 0, 0, 0, 0, 0, 0, 25, 15, 20, 31},
        {"past the right and bottom", 0, {80, 60, 120, 100}, 0, 0, 0, 0, 80, 60, 20, 20, 5, 6},
        {"the odd-key fix at the edges", 0, {80, 60, 120, 100}, kOverlayDestKey, 0xFF00FF, 0, 0, 80, 60, 21, 21, 0, 0},
        {"on a display right of the desktop", 0, {110, 20, 150, 60}, 0, 0, 100, 0, 10, 20, 40, 40, 5, 6},
        {"a cut below zero", 0, {-50, 0, -10, 40}, 0, 0, 0, 0, 0, 0, 0, 40, 55, 6},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        VideoOverlay v = {};
        v.engineState[0] = kOverlayEngineOn;
        v.rotation = r.rotation;
        v.kernelBlock.display[0][0] = 100, v.kernelBlock.display[0][1] = 80;
        v.kernelBlock.placement[0] = {0, r.originX, r.originY, 0, 0, 100, 80, 0};
        v.info.DstRect = r.dst;
        v.info.SrcRect = {5, 6, 45, 46};
        v.info.Flags = r.flags;
        v.info.DstColorKeyLow = r.key;
        const CilResource source = ScanOutYuy2();
        const bool convert = ComputeOverlayGeometry(&v, &source, Neutral(), nullptr);
        EXPECT_EQ(convert, r.rotation > 1);
        // The fix is tied to the key colour 0xFF00FF. In its row the clipped 20 x 20 size grows by
        // one column and one line, to 21 x 21.
        EXPECT_EQ(v.oddFix, r.key == 0xFF00FF ? 1u : 0u);
        // The odd-key fix does not make ComputeOverlayGeometry return true, yet it has to count as
        // a conversion here. With true, the engines scan from (0, 0) instead of from the source
        // rectangle's corner, as the rotated rows and the fix's row expect.
        PlaceOverlayEngines(&v, convert || v.oddFix);
        EXPECT_EQ(v.geometry[kOverlayPosition], r.x);
        EXPECT_EQ(v.geometry[kOverlayPosition + 1], r.y);
        EXPECT_EQ(v.geometry[kOverlaySize], r.w);
        EXPECT_EQ(v.geometry[kOverlaySize + 1], r.h);
        EXPECT_EQ(v.geometry[kOverlaySource], r.sx);
        EXPECT_EQ(v.geometry[kOverlaySource + 1], r.sy);
        EXPECT_EQ(v.geometry[kOverlaySize + 2], 0) << "engine 2 is off";
    }
    // A blanked engine covers its display's placement.
    VideoOverlay v = {};
    v.engineState[1] = kOverlayEngineBlanked;
    v.kernelBlock.placement[1] = {0, 0, 0, 16, 24, 640, 480, 0};
    PlaceOverlayEngines(&v, false);
    EXPECT_EQ(v.geometry[kOverlayPosition + 2], 16);
    // The covering rectangle is not quite the placement: the line moves from 24 to 25 and the
    // width grows from 640 to 642, while column and height stay as they are. The + 2 and + 3
    // entries belong to the second engine.
    EXPECT_EQ(v.geometry[kOverlayPosition + 3], 25);
    EXPECT_EQ(v.geometry[kOverlaySize + 2], 642);
    EXPECT_EQ(v.geometry[kOverlaySize + 3], 480);
}

TEST(OverlayGeometryTest, SourcesThatNeedAConversion)
{
    const CilResource scanOut = ScanOutYuy2();
    CilResource plain = scanOut, tiled = scanOut, video = scanOut;
    plain.usage = 0;
    tiled.usage |= 0x200;
    video.layout |= kResLayoutVideoFormat;
    OverlayEnvironment enhanced = Neutral(), tonal = Neutral(), win7 = Neutral();
    enhanced.tintoraMode = 8;
    // One above the value in Neutral() is enough to call for a conversion.
    tonal.tonal = 0x1EE11F;
    // This row changes two fields together, so it covers the pair and says nothing about either
    // one alone.
    win7.osVersion = 0x601, win7.profile = 330;
    const struct {
        const char *name;
        const CilResource *source;
        OverlayEnvironment environment;
        bool convert;
    } rows[] = {
        {"scan-out YUY2", &scanOut, Neutral(), false}, {"not scan-out", &plain, Neutral(), true},
        {"tiled", &tiled, Neutral(), true},             {"video format", &video, Neutral(), true},
        {"enhancement", &scanOut, enhanced, true},      {"tonal adjustment", &scanOut, tonal, true},
        {"profile 330 on Windows 7", &scanOut, win7, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        VideoOverlay v = {};
        v.engineState[0] = kOverlayEngineOn;
        // Equal rectangles rule out scaling as the reason for a conversion. The display sizes stay
        // zero, so just the returned decision is checked, not the geometry.
        v.info.DstRect = v.info.SrcRect = {0, 0, 32, 32};
        EXPECT_EQ(ComputeOverlayGeometry(&v, r.source, r.environment, nullptr), r.convert);
    }
    // A wrap render target shown 1:1 needs none, even unscanned.
    VideoOverlay v = {};
    v.engineState[0] = kOverlayEngineOn;
    v.info.DstRect = v.info.SrcRect = {0, 0, 32, 32};
    uint32_t state[16] = {};
    state[9] = 0x8000;
    // The same surface needed a conversion in the table above, where no state was passed; the
    // state array alone changes the answer.
    EXPECT_FALSE(ComputeOverlayGeometry(&v, &plain, Neutral(), state));
    EXPECT_EQ(v.directShow, 1u);
    // The same overlay is used again with directShow already set, so the decision must come from
    // the new rectangles: 32 x 32 shown at 64 x 64 is no longer 1:1.
    v.info.DstRect = {0, 0, 64, 64};
    EXPECT_TRUE(ComputeOverlayGeometry(&v, &plain, Neutral(), state)) << "scaled";
}

TEST(OverlayColorTest, CoefficientsAndTheirRegisterFields)
{
    const OverlayColorCoefficients neutral = OverlayColorControls(0x80808080);
    EXPECT_EQ(neutral.yGain, 146);
    // Not zero: the middle hue byte still leaves a trace of U in red.
    EXPECT_EQ(neutral.uToR, -1);
    EXPECT_EQ(neutral.offset, -1878);
    // Hue byte 0x40 (-90 degrees), saturation and contrast 1, brightness 50.
    const OverlayColorCoefficients k = OverlayColorControls(0x80A08040);
    EXPECT_EQ(k.yGain, 146);
    // A quarter turn of the hue exchanges the roles of U and V: red now depends on U and blue on
    // V, while the terms that carry them at a neutral hue fall to 0.
    EXPECT_EQ(k.vToR, 0);
    EXPECT_EQ(k.uToR, 100);
    EXPECT_EQ(k.vToG, 49);   // 0.336 x 145.92
    EXPECT_EQ(k.uToG, -102); // -0.698 x 145.92
    EXPECT_EQ(k.vToB, -126);
    EXPECT_EQ(k.uToB, 0);
    EXPECT_EQ(k.offset, 4421); // (50 - 15.96 + 0.5) x 128
    // Hue -180: V->R negative, masked to its nine bits.
    const OverlayColorCoefficients turned = OverlayColorControls(0x80808000);
    EXPECT_EQ(turned.vToR, -100);
    uint32_t writes[6];
    BuildOverlayColorWrites(turned, 0, writes);
    EXPECT_EQ(writes[0], 0x61660005u);
    // Three nine-bit fields lie side by side. -100 masked to nine bits is 0x19C; without the mask
    // its sign bits would overwrite the third field and the bits above it.
    EXPECT_EQ(writes[1], 146u | (uint32_t(-100) & 0x1FF) << 9 | (uint32_t(turned.uToR) & 0x1FF) << 18);
    EXPECT_EQ((writes[1] >> 27), 0u) << "nothing above the third field";
    BuildOverlayColorWrites(neutral, 1, writes);
    EXPECT_EQ(writes[0], 0x617C0009u);
    EXPECT_EQ(writes[2], 0x617D0009u);
    EXPECT_EQ(writes[4], 0x61800009u);
    // -1878 in 16 bits is 0xF8AA, placed above the nine bits of the U to B coefficient.
    EXPECT_EQ(writes[5], 126u | (uint32_t(-1878) & 0xFFFF) << 9);
    EXPECT_EQ(writes[5] >> 25, 0u) << "the offset in bits 9-24 only";
}

TEST(OverlayFlipTest, ImmediateAndLatchedWordsOfEachEngine)
{
    // The words start out non-zero so that the zeros expected below prove that they were written.
    uint32_t words[4] = {1, 2, 3, 4};
    ASSERT_EQ(BuildOverlayFlipWords(0, false, 0xFFFFFFFF, words), 3u);
    EXPECT_EQ(words[0], 0x61740001u);
    EXPECT_EQ(words[1], 0x3FFFFFF8u);
    EXPECT_EQ(words[2], 0u);
    ASSERT_EQ(BuildOverlayFlipWords(0, true, 0x100, words), 3u);
    EXPECT_EQ(words[0], 0x61740005u);
    // The second engine needs two header and value pairs where the first needs one header with two
    // values, hence four words and not three. Its start field is also narrower, ending at bit 27
    // instead of 29. Latched headers end in 5 for the first engine and 9 for the second, as in
    // their packets.
    ASSERT_EQ(BuildOverlayFlipWords(1, false, 0xFFFFFFFF, words), 4u);
    EXPECT_EQ(words[0], 0x616F0001u);
    EXPECT_EQ(words[1], 0x0FFFFFF8u);
    EXPECT_EQ(words[2], 0x61780001u);
    EXPECT_EQ(words[3], 0u);
    ASSERT_EQ(BuildOverlayFlipWords(1, true, 0, words), 4u);
    EXPECT_EQ(words[0], 0x616F0009u);
    EXPECT_EQ(words[2], 0x61780009u);
    // The wrap ring's previous index never leaves the ring.
    EXPECT_EQ(OverlayWrapPrevious(0, 4), 3u);
    EXPECT_EQ(OverlayWrapPrevious(3, 4), 2u);
    // An index outside the ring is brought back into it: 5 - 1 = 4, which wraps to 0 in a ring of
    // four. An empty ring gives 0 and must not divide by its size.
    EXPECT_EQ(OverlayWrapPrevious(5, 4), 0u);
    EXPECT_EQ(OverlayWrapPrevious(0, 0), 0u);
}

TEST(OverlayConversionTest, NonlinearScalingAndItsZeroDivisors)
{
    const RECT src = {0, 0, 720, 576}, dst = {0, 0, 1000, 600};
    const struct {
        const char *name;
        uint32_t mode;
        // Mode 0 divides by n, and mode 1 by m and by u, so the rows set each of these to 0 in
        // turn and expect both rectangles back unchanged. In the emptying crop, 576 x 8000 / 720 =
        // 6400 lines would have to fit in 10, far more than the source has to give.
        int32_t t, u, m, n;
        // These are the expected rectangles. Inside the table, src and dst name the full
        // rectangles declared above, meaning that nothing was changed.
        RECT src, dst;
        uint32_t clears, flags;
    } rows[] = {
        // 600 x 720 / 576 = 750 of 1000 columns: 250 of bars, 1000 / 250 = 4.
        {"side bars", 0, 1000, 600, 720, 576, src, {125, 0, 875, 600}, 2, 0},
        {"bars too narrow", 0, 800, 600, 720, 576, src, dst, 0, 0},
        {"mode 0 without a source height", 0, 1000, 600, 720, 0, src, dst, 0, 0},
        // 576 x 800 / 720 = 640 lines for 480: k = 576 x 160 / 480 / 2 = 96.
        {"cropped lines", 1, 800, 480, 720, 576, {0, 96, 720, 480}, dst, 0, 0},
        {"mode 1 without a source width", 1, 800, 480, 0, 576, src, dst, 0, 0},
        {"mode 1 without a placement height", 1, 800, 0, 720, 576, src, dst, 0, 0},
        {"a crop that would empty the source", 1, 8000, 10, 720, 576, src, dst, 0, 0},
        {"horizontal stretch", 4, 1920, 1080, 720, 576, src, dst, 0, 0x20},
        {"no stretch of a wide source", 4, 1920, 1080, 1920, 1080, src, dst, 0, 0},
        {"mode 4 without heights", 4, 1920, 0, 720, 0, src, dst, 0, 0},
        {"another mode", 2, 1000, 600, 720, 576, src, dst, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const OverlayNonlinear n = OverlayNonlinearScaling(r.mode, r.t, r.u, r.m, r.n, 1000, src, dst);
        EXPECT_EQ(std::memcmp(&n.src, &r.src, sizeof n.src), 0);
        EXPECT_EQ(std::memcmp(&n.dst, &r.dst, sizeof n.dst), 0);
        EXPECT_EQ(n.clears, r.clears);
        EXPECT_EQ(n.blitFlags, r.flags);
    }
    // The two cleared bars flank the 750 columns of picture: columns 0 to 125 and 875 to 1000.
    const OverlayNonlinear bars = OverlayNonlinearScaling(0, 1000, 600, 720, 576, 1000, src, dst);
    EXPECT_EQ(bars.clear[0].right, 125);
    EXPECT_EQ(bars.clear[1].left, 875);
    EXPECT_EQ(bars.clear[1].bottom, 600);
}

TEST(OverlayConversionTest, MarginColourInTheSurfacesLayout)
{
    const struct {
        const char *name;
        // The result is a 32-bit fill covering two pixels of a 16-bit surface. For red on YUY2 the
        // bytes from the lowest are Y 4C, U 54, Y 4C, V FF. Without a key the fill is grey F0: in
        // R5G6B5 that is 30, 60, 30, or 0xF79E, stored twice. A YUV source key repeats its luma
        // byte, taken from the high byte for UYVY.
        uint32_t flags, dstKey, srcKey, sourceFormat, surfaceFormat, bits, expect;
    } rows[] = {
        {"no key on YUY2", 0, 0, 0, 69, 69, 32, 0xF0F0F0F0},
        // Red: Y 76, U 84 (truncated), V 255 (clamped).
        {"a destination key on YUY2", kOverlayDestKey, 0xFF0000, 0, 69, 69, 32, 0xFF4C544C},
        {"a YUY2 source key", kOverlaySourceKey, 0, 0x80, 69, 69, 32, 0x80808080},
        {"a UYVY source key", kOverlaySourceKey, 0, 0x4080, 68, 69, 32, 0x40404040},
        {"no key on R5G6B5", 0, 0, 0, 82, 82, 32, 0xF79EF79E},
        {"no key on X1R5G5B5", 0, 0, 0, 83, 83, 32, 0x7BDE7BDE},
        {"a 16-bit display's key on RGB", kOverlayDestKey, 0xF800, 0, 81, 81, 16, 0xF80000},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        D3DDDI_OVERLAYINFO info = {};
        info.Flags = r.flags;
        info.DstColorKeyLow = r.dstKey;
        info.SrcColorKeyLow = r.srcKey;
        EXPECT_EQ(OverlayMarginColour(info, r.sourceFormat, r.surfaceFormat, r.bits), r.expect);
    }
}

} // namespace
