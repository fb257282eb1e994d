// The composite pass's choices and the video services: the pass kinds in
// their order, the rectangles rounded to the chroma sampling, the ProcAmp
// table, the triangle, the 16.16 conversion and the performance level the
// kernel driver answers.
#include <cmath>

#include "decode/composite.h"
#include "decode/video_services.h"
#include "resources_fixture.h"
#include "video/job/kernel_requests.h"

namespace
{

constexpr uint32_t kPlanar = kCompositePlanarYuv | kComposite420, kPacked = kCompositePacked422, kRgb = 0;

TEST(CompositeKinds, FollowTheFlagsAndLayoutsInOrder)
{
    const struct {
        const char *what;
        uint16_t a, b;
        CompositeSide source, destination;
        CompositeKind kind;
        bool formatChange, secondTable, fromRequest;
    } cases[] = {
        {"flag B bit 0 before all", 3, 0x33, {kPlanar, 95}, {kRgb, 80}, kCompositeKind2, false, false, false},
        {"planar to RGB converts",
         0,
         0x22,
         {kPlanar, 95},
         {kRgb, 80},
         kCompositeConvert,
         false,
         false,
         false},
        {"packed to RGB, second table",
         0,
         0x10,
         {kPacked, 97},
         {kRgb, 80},
         kCompositeConvert,
         false,
         true,
         false},
        {"planar to planar of another code",
         0,
         0x20,
         {kPlanar, 95},
         {kPlanar, 96},
         kCompositeConvert,
         true,
         false,
         false},
        {"packed to packed of another standard",
         0,
         0,
         {kPacked, 97},
         {kPacked | kCompositeColourStandard, 97},
         kCompositeConvert,
         true,
         false,
         false},
        {"ProcAmp from the request", 1, 0x22, {kRgb, 80}, {kRgb, 80}, kCompositeProcAmp, false, false, true},
        {"ProcAmp from the option",
         1,
         0x02,
         {kPlanar, 95},
         {kPlanar, 95},
         kCompositeProcAmp,
         false,
         false,
         false},
        {"top field", 3, 0, {kPlanar, 95}, {kPlanar, 95}, kCompositeTopField, false, false, false},
        {"bottom field", 2, 0, {kRgb, 80}, {kRgb, 80}, kCompositeBottomField, false, false, false},
        {"plain copy", 0, 0, {kRgb, 80}, {kRgb, 80}, kCompositeCopy, false, false, false},
        {"copy into packed 4:2:2 from RGB: nothing",
         0,
         0,
         {kRgb, 80},
         {kPacked, 97},
         kCompositeNothing,
         false,
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const CompositeChoice k = ChooseCompositeKind(c.a, c.b, c.source, c.destination);
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.formatChange, c.formatChange);
        EXPECT_EQ(k.secondTable, c.secondTable);
        EXPECT_EQ(k.procAmpFromRequest, c.fromRequest);
    }
}

TEST(CompositeRects, RoundToTheChromaSampling)
{
    const struct {
        uint32_t flags;
        int32_t in[4], out[4];
    } cases[] = {
        {kComposite420, {3, 5, 17, 9}, {0, 4, 20, 12}},
        {kComposite420, {4, 9, 16, 5}, {4, 12, 16, 4}}, // the larger edge up whatever the order
        {kCompositePacked422, {3, 5, 17, 9}, {2, 5, 18, 9}},
        {0, {3, 5, 17, 9}, {3, 5, 17, 9}},
    };
    for (const auto &c : cases) {
        int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        RoundCompositeRect(r, c.flags);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r[i], c.out[i]) << c.flags << " edge " << i;
    }
}

TEST(CompositeProcAmp, TheDefaultOptionIsTheIdentity)
{
    float brightness, contrast, hue, saturation, k[16];
    TintoraProcAmp(0x80808080, &brightness, &contrast, &hue, &saturation);
    EXPECT_FLOAT_EQ(hue, 0.0f);
    EXPECT_FLOAT_EQ(saturation, 1.0f);
    EXPECT_FLOAT_EQ(contrast, 1.0f);
    EXPECT_FLOAT_EQ(brightness, 0.0f);
    ProcAmpConstants(brightness, contrast, hue, saturation, k);
    const float want[16] = {0.5f, 0.0625f, 0.5f, 1.0f,    1.0f, 0, 0,    0.5f,
                            0,    1.0f,    0,    0.0625f, 0,    0, 1.0f, 0.5f};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(k[i], want[i], 1e-6f) << i;
    // Hue 90, saturation 0.5, contrast 2: the rotation's sine terms.
    ProcAmpConstants(32.0f, 2.0f, 90.0f, 0.5f, k);
    EXPECT_NEAR(k[4], 0.0f, 1e-6f);
    EXPECT_NEAR(k[6], 1.0f, 1e-6f);
    EXPECT_NEAR(k[12], -1.0f, 1e-6f);
    EXPECT_NEAR(k[9], 2.0f, 1e-6f);
    EXPECT_NEAR(k[11], 48.0f / 256.0f, 1e-6f);
    // Byte 2 at 0x8C: brightness ((140 - 68) x 400) / 120 - 200 = 40.
    TintoraProcAmp(0x408C4000, &brightness, &contrast, &hue, &saturation);
    EXPECT_FLOAT_EQ(brightness, 40.0f);
    EXPECT_FLOAT_EQ(contrast, 0.5f);
    EXPECT_FLOAT_EQ(saturation, 0.5f);
    EXPECT_FLOAT_EQ(hue, -180.0f);
}

TEST(CompositeTriangleTable, TheRectangleIsItsUpperLeftHalf)
{
    const int32_t dst[4] = {10, 20, 110, 70}, src[4] = {0, 0, 32, 16};
    CompositeVertex v[3];
    CompositeTriangle(dst, src, 64, 32, v);
    const float want[3][4] = {{10, 20, 0, 0}, {210, 20, 1.0f, 0}, {10, 120, 0, 1.0f}};
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(v[k].x, want[k][0]) << k;
        EXPECT_FLOAT_EQ(v[k].y, want[k][1]) << k;
        EXPECT_FLOAT_EQ(v[k].u, want[k][2]) << k;
        EXPECT_FLOAT_EQ(v[k].v, want[k][3]) << k;
    }
}

TEST(FixedToFloatTable, DividesTheFractionBy65535)
{
    EXPECT_FLOAT_EQ(FixedToFloat(0x0001FFFF), 2.0f);
    EXPECT_FLOAT_EQ(FixedToFloat(0x00008000), 32768.0f / 65535.0f);
    EXPECT_GT(FixedToFloat(0x00008000), 0.5f);
    EXPECT_FLOAT_EQ(FixedToFloat(0xFFFF0000), -1.0f);
    EXPECT_FLOAT_EQ(FixedToFloat(0x00030000), 3.0f);
}

class VideoServicesTest : public Resources
{
  protected:
    uint32_t Escapes23() const
    {
        uint32_t n = 0;
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            n += e.size == sizeof(QxgmVideoEscape) && !e.words.empty() && e.words[0] == 23;
        return n;
    }
};

TEST_F(VideoServicesTest, ThePerformanceLevelComesFromTheKernelUnlessEscapesAreOff)
{
    __CilDevice *cil = Device()->hw->cil;
    uint32_t level = 99;
    const uint32_t before = Escapes23();
    EXPECT_EQ(QueryVideoPerformanceLevel(cil, &level), S_OK);
    EXPECT_LE(level, 3u);
    EXPECT_EQ(Escapes23(), before + 1);
    cilVideoEscapesOff = 1;
    level = 99;
    EXPECT_EQ(QueryVideoPerformanceLevel(cil, &level), S_OK);
    cilVideoEscapesOff = 0;
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(Escapes23(), before + 1) << "nothing asked";
}

// The constant slots through qxkmd's check onto the engine: the eight
// slot registers hold the allocation's address plus 256 x slot; a second
// bind keeps the allocation.
TEST_F(VideoServicesTest, TheConstantSlotsAreBoundToTheVideoConstantAllocation)
{
    __CilDevice *cil = Device()->hw->cil;
    ASSERT_EQ(BindVideoConstantSlots(cil), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(cil->videoConstants.handle, 0u);
    EXPECT_GE(cil->videoConstants.size, kVideoConstantSlots * kVideoConstantSlotBytes);
    const simdxgk::Allocation *placed = Placed(cil->videoConstants);
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(engine_->Faults().empty());
    for (uint32_t k = 0; k < kVideoConstantSlots; k++)
        EXPECT_EQ(engine_->EngineRegister(0x34B0 + 4 * k), uint32_t(placed->address) + 256 * k)
            << "slot " << k;
    const uint32_t handle = cil->videoConstants.handle;
    ASSERT_EQ(BindVideoConstantSlots(cil), S_OK);
    EXPECT_EQ(cil->videoConstants.handle, handle);
}

} // namespace
