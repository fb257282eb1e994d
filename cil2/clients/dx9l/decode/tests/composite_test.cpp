// The composite pass's choices and the video services: the pass kinds in
// their order, the rectangles rounded to the chroma sampling, the ProcAmp
// table, the triangle, the 16.16 conversion and the performance level the
// kernel driver answers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode/composite.h"
#include "decode/video_services.h"
#include "resource/format.h"
#include "resources_fixture.h"
#include "video/job/kernel_requests.h"

namespace
{

// Checks the composite code in two layers. The first tests feed tables of inputs to plain
// functions (kind choice, rounding, ProcAmp, triangle, fixed point) and need no device. The later
// ones use a device fixture: VideoServicesTest counts escapes, and CompositePassTest extends it
// with surfaces that are written through lock, drawn by the pass, read back after a flush and an
// idle wait, and compared with a picture computed on the CPU. The passes share the device's
// constant allocation and its state block, which the first successful pass leaves behind for later
// ones.
constexpr uint32_t kPlanar = kCompositePlanarYuv | kComposite420, kPacked = kCompositePacked422, kRgb = 0;

TEST(CompositeKinds, FollowTheFlagsAndLayoutsInOrder)
{
    // Rows that share flags show the precedence. a = 3 alone is a top field, but with bit 0 of b
    // set it is kind 2; b = 0x22 means ProcAmp between equal RGB sides, yet planar to RGB with the
    // same b converts. The number beside the layout flags matters by equality: planar 95 to 95 is
    // no format change, 95 to 96 is one, and so is 97 to 97 when only the colour standard differs.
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
    // 4:2:0 rounds both axes to multiples of 4, the smaller edge down and the larger up: 3..17
    // becomes 0..20 and 5..9 becomes 4..12. Packed 4:2:2 rounds x alone, to multiples of 2, so
    // 3..17 becomes 2..18 while y stays 5..9. Without either flag the rectangle is unchanged.
    const struct {
        uint32_t flags;
        int32_t in[4], out[4];
    } cases[] = {
        {kComposite420, {3, 5, 17, 9}, {0, 4, 20, 12}},
        {kComposite420, {4, 9, 16, 5}, {4, 12, 16, 4}}, // the larger edge up whatever the order
        {kCompositePacked422, {3, 5, 17, 9}, {2, 5, 18, 9}},
        {0, {3, 5, 17, 9}, {3, 5, 17, 9}},
        // The application's extremes round without overflowing, the
        // larger edge to the largest multiple it can hold.
        {kComposite420, {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1},
         {INT32_MIN, INT32_MIN, INT32_MAX - 3, INT32_MAX - 3}},
        {kCompositePacked422, {INT32_MIN + 1, 0, INT32_MAX, 0}, {INT32_MIN, 0, INT32_MAX - 1, 0}},
    };
    for (const auto &c : cases) {
        // The rounding works in place, so each row is copied before the call.
        int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        RoundCompositeRect(r, c.flags);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r[i], c.out[i]) << c.flags << " edge " << i;
    }
}

TEST(CompositeProcAmp, TheDefaultOptionIsTheIdentity)
{
    float brightness, contrast, hue, saturation, k[16];
    // 0x80 is the neutral value of every byte: brightness gives ((128 - 68) x 400) / 120 - 200 =
    // 0, and contrast and saturation give 128 / 128 = 1.
    TintoraProcAmp(0x80808080, &brightness, &contrast, &hue, &saturation);
    EXPECT_FLOAT_EQ(hue, 0.0f);
    EXPECT_FLOAT_EQ(saturation, 1.0f);
    EXPECT_FLOAT_EQ(contrast, 1.0f);
    EXPECT_FLOAT_EQ(brightness, 0.0f);
    ProcAmpConstants(brightness, contrast, hue, saturation, k);
    // Read as four rows of four. Row 0 begins with the offsets 128/256, 16/256 and 128/256; the
    // other rows are a 3x3 matrix with the same offsets in the last column. With the unit matrix,
    // taking the offsets off and adding them back leaves a colour as it was.
    const float want[16] = {0.5f, 0.0625f, 0.5f, 1.0f,    1.0f, 0, 0,    0.5f,
                            0,    1.0f,    0,    0.0625f, 0,    0, 1.0f, 0.5f};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(k[i], want[i], 1e-6f) << i;
    // Hue 90, saturation 0.5, contrast 2: the rotation's sine terms.
    ProcAmpConstants(32.0f, 2.0f, 90.0f, 0.5f, k);
    // Contrast times saturation is 2 x 0.5 = 1, so the cosine term is 0 and the sine terms are
    // exactly 1 and -1. Luma takes the contrast alone, 2. Its offset is (16 + 32) / 256:
    // brightness is added to the 16 and is not multiplied by the contrast.
    EXPECT_NEAR(k[4], 0.0f, 1e-6f);
    EXPECT_NEAR(k[6], 1.0f, 1e-6f);
    EXPECT_NEAR(k[12], -1.0f, 1e-6f);
    EXPECT_NEAR(k[9], 2.0f, 1e-6f);
    EXPECT_NEAR(k[11], 48.0f / 256.0f, 1e-6f);
    // Byte 2 at 0x8C: brightness ((140 - 68) x 400) / 120 - 200 = 40.
    TintoraProcAmp(0x408C4000, &brightness, &contrast, &hue, &saturation);
    // The two bytes at 0x40 give 64 / 128 = 0.5 for contrast and saturation, and the zero byte
    // puts hue at the low end of its range, -180.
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
    // The legs are twice the rectangle's sides: 10 + 2 x 100 = 210 and 20 + 2 x 50 = 120. The
    // corner (110, 70) then lies on the long edge, and the whole rectangle is covered. The texture
    // coordinates double as well: 32 / 64 x 2 = 1 and 16 / 32 x 2 = 1, so that corner still
    // samples 0.5, 0.5, the end of the source rectangle.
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
    // The low half is divided by 65535, not 65536, so 0x1FFFF is 1 + 65535 / 65535 = 2 exactly and
    // 0x8000 lies just above one half. The high half is signed: 0xFFFF0000 is -1 with no fraction.
    EXPECT_FLOAT_EQ(FixedToFloat(0x0001FFFF), 2.0f);
    EXPECT_FLOAT_EQ(FixedToFloat(0x00008000), 32768.0f / 65535.0f);
    EXPECT_GT(FixedToFloat(0x00008000), 0.5f);
    EXPECT_FLOAT_EQ(FixedToFloat(0xFFFF0000), -1.0f);
    EXPECT_FLOAT_EQ(FixedToFloat(0x00030000), 3.0f);
}

class VideoServicesTest : public Resources
{
  protected:
    // Counts the recorded escapes that have the video escape's size and 23 as their first word.
    // The log covers the device's whole life, so callers compare against a count taken beforehand.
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
    // 99 is outside the accepted range of 0 to 3, so the checks below also prove that the call
    // wrote a level.
    uint32_t level = 99;
    const uint32_t before = Escapes23();
    EXPECT_EQ(QueryVideoPerformanceLevel(cil, &level), S_OK);
    EXPECT_LE(level, 3u);
    EXPECT_EQ(Escapes23(), before + 1);
    // The switch is a global: it is put back right after the call, before the results are checked,
    // so that later tests find escapes on. While it is set the query still succeeds but answers
    // level 0.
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
    // The slot registers are written when the engine runs the submitted commands, so they are read
    // only once it is idle.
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

// The pass through qxkmd's check onto the 3D engine: the destination
// rectangle is the upper-left half of one triangle whose texture
// coordinates are the source rectangle's over the source's size; a 1:1
// rectangle samples the texel at each pixel's centre, a stretched one
// filters bilinearly there. Pixels outside the rectangle keep their values.
class CompositePassTest : public VideoServicesTest
{
  protected:
    // Makes a lockable colour target and remembers it for TearDown. It may return null, which the
    // tests check before they use the surface.
    HwResource *Surface(uint32_t format = D3DDDIFMT_A8R8G8B8, uint32_t width = 64, uint32_t height = 64)
    {
        Spec s;
        s.format = format, s.width = width, s.height = height;
        s.flags = D3DDDIRF_RENDERTARGET | D3DDDIRF_DYNAMIC;
        HwResource *r = Make(s);
        if (r)
            made_resources_.push_back(r);
        return r;
    }
    void TearDown() override
    {
        // The surfaces must go before the base class tears down the device that owns them.
        for (HwResource *r : made_resources_)
            Destroy(r);
        VideoServicesTest::TearDown();
    }
    // Expects one tightly packed 32-bit value per pixel, at least width x height of them. Rows are
    // copied one at a time because the lock's pitch may be larger than width x 4. A failed ASSERT
    // leaves only this function; the calling test runs on.
    void Write(HwResource *r, const std::vector<uint32_t> &pixels)
    {
        const CilSubresource &s = r->record.subresources[0];
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        ASSERT_EQ(F().pfnLock(Dev(), &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        for (uint32_t y = 0; y < s.height; y++)
            std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + size_t(y) * lock.Pitch, &pixels[size_t(y) * s.width],
                        s.width * 4);
        const D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        ASSERT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
    }
    std::vector<uint32_t> Read(HwResource *r)
    {
        // Queued drawing has to be flushed and finished before the lock, or the copy could miss
        // the last pass.
        EXPECT_EQ(F().pfnFlush(Dev()), S_OK);
        EXPECT_TRUE(WaitIdle());
        const CilSubresource &s = r->record.subresources[0];
        // The filler gives callers a picture of the full size even when the lock fails, so a
        // comparison can still index it. Failures are recorded without ASSERT, which cannot be
        // used in a function that returns a value.
        std::vector<uint32_t> out(size_t(s.width) * s.height, 0xEEEEEEEE);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.Flags = D3DDDILF_READONLY;
        if (F().pfnLock(Dev(), &lock) != S_OK || !lock.pSurfData) {
            ADD_FAILURE() << "the target cannot be read";
            return out;
        }
        for (uint32_t y = 0; y < s.height; y++)
            std::memcpy(&out[size_t(y) * s.width], static_cast<const uint8_t *>(lock.pSurfData) + size_t(y) * lock.Pitch,
                        s.width * 4);
        const D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        EXPECT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
        return out;
    }
    static std::vector<uint32_t> Pattern(uint32_t n, uint32_t seed)
    {
        std::vector<uint32_t> p(n);
        // The shift binds tighter than the OR: the product wraps at 32 bits, its upper 24 bits
        // become the colour and alpha is always 0xFF. For i = 1 and seed 1, 0x9E3779B2 gives
        // 0xFF9E3779.
        for (uint32_t i = 0; i < n; i++)
            p[i] = 0xFF000000 | (i * 2654435761u + seed) >> 8;
        return p;
    }
    // The reference of the pass: each pixel centre inside the destination
    // rectangle maps linearly onto the source rectangle; 1:1 takes the
    // texel there, a stretch filters the four around it (edges clamped).
    static std::vector<uint32_t> Reference(const std::vector<uint32_t> &src, uint32_t sw, uint32_t sh,
                                           std::vector<uint32_t> dst, uint32_t dw, const int32_t sr[4],
                                           const int32_t dr[4])
    {
        // Both axes must keep their size; if one is stretched, both go through the filter. The
        // destination rectangle must lie within dst, since the writes below are not clamped.
        const bool oneToOne = sr[2] - sr[0] == dr[2] - dr[0] && sr[3] - sr[1] == dr[3] - dr[1];
        const double ax = double(sr[2] - sr[0]) / (dr[2] - dr[0]), ay = double(sr[3] - sr[1]) / (dr[3] - dr[1]);
        for (int32_t y = dr[1]; y < dr[3]; y++)
            for (int32_t x = dr[0]; x < dr[2]; x++) {
                // The half pixel addresses the pixel's centre. For {4, 2, 20, 14} stretched into
                // {8, 10, 40, 34} the step is 16 / 32 = 0.5, so x = 8 maps to u = 4 + 0.5 x 0.5 =
                // 4.25.
                const double u = sr[0] + (x - dr[0] + 0.5) * ax, v = sr[1] + (y - dr[1] + 0.5) * ay;
                uint32_t &out = dst[size_t(y) * dw + x];
                if (oneToOne) {
                    out = src[size_t(std::floor(v)) * sw + size_t(std::floor(u))];
                    continue;
                }
                // Texel centres lie at halves, so the left neighbour is found after taking 0.5
                // off: u = 4.25 gives 3.75, which weighs texel 3 by 0.25 and texel 4 by 0.75.
                // Texel 3 lies outside the source rectangle; the clamp stops at the surface's
                // edges, not at the rectangle's.
                const double fu = u - 0.5, fv = v - 0.5;
                const int32_t x0 = int32_t(std::floor(fu)), y0 = int32_t(std::floor(fv));
                const double bx = fu - x0, by = fv - y0;
                auto at = [&](int32_t i, int32_t j, uint32_t shift) {
                    return double(src[size_t(std::clamp(j, 0, int32_t(sh) - 1)) * sw +
                                      size_t(std::clamp(i, 0, int32_t(sw) - 1))] >>
                                      shift &
                                  0xFF);
                };
                uint32_t value = 0;
                for (uint32_t shift = 0; shift < 32; shift += 8) {
                    const double c = (at(x0, y0, shift) * (1 - bx) + at(x0 + 1, y0, shift) * bx) * (1 - by) +
                                     (at(x0, y0 + 1, shift) * (1 - bx) + at(x0 + 1, y0 + 1, shift) * bx) * by;
                    value |= uint32_t(std::lround(c)) << shift;
                }
                out = value;
            }
        return dst;
    }
    // Channels that differ by more than 'tolerance'.
    static uint32_t Differing(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want, uint32_t w,
                              uint32_t tolerance)
    {
        uint32_t bad = 0;
        for (size_t i = 0; i < got.size(); i++)
            for (uint32_t shift = 0; shift < 32; shift += 8) {
                const int32_t d = int32_t(got[i] >> shift & 0xFF) - int32_t(want[i] >> shift & 0xFF);
                // The counter advances only for a channel beyond the tolerance, and only the first
                // six are printed; the returned total still includes the rest. Both pictures must
                // have the same size.
                if (uint32_t(d < 0 ? -d : d) > tolerance && bad++ < 6)
                    ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": 0x" << std::hex << got[i]
                                  << ", expected 0x" << want[i];
            }
        return bad;
    }
    void CheckKindZeroCopies();
    std::vector<HwResource *> made_resources_;
};

void CompositePassTest::CheckKindZeroCopies()
{
    HwResource *source = Surface(), *target = Surface();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    const std::vector<uint32_t> src = Pattern(64 * 64, 1), before = Pattern(64 * 64, 2);
    Write(source, src);
    Write(target, before);
    __CilDevice *cil = Device()->hw->cil;
    // 1:1 must match exactly, while filtered results may differ by one step of rounding. In the
    // last row both rectangles are 40x30 until the source is cut to {40, 40, 64, 64}; 24x24 texels
    // then fill 40x30 pixels, at steps of 0.6 and 0.8.
    const struct {
        const char *what;
        int32_t sr[4], dr[4];
        uint32_t tolerance;
    } cases[] = {
        {"1:1 at an offset", {3, 5, 35, 29}, {10, 20, 42, 44}, 0},
        {"stretched twice", {4, 2, 20, 14}, {8, 10, 40, 34}, 1},
        {"a rectangle past the surface is clamped (and so stretched)", {40, 40, 80, 70}, {0, 0, 40, 30}, 1},
    };
    // The target is not reset between the cases, so the expected picture accumulates: each pass is
    // checked on top of those before it, including the pixels it must leave alone.
    std::vector<uint32_t> want = before;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VideoCompositeRequest request = {};
        request.source = &source->record, request.destination = &target->record;
        std::memcpy(request.sourceRect, c.sr, sizeof c.sr);
        std::memcpy(request.destinationRect, c.dr, sizeof c.dr);
        const uint32_t faults = uint32_t(engine_->Faults().size());
        ASSERT_EQ(RunVideoCompositePass(cil, &request), S_OK);
        int32_t sr[4], dr[4];
        std::memcpy(sr, c.sr, sizeof sr);
        std::memcpy(dr, c.dr, sizeof dr);
        // 64 is the side of both surfaces. The pass stores its clamped rectangles in the request,
        // so a caller that reuses the request gets the cut values, not its own.
        for (int k = 0; k < 4; k++)
            sr[k] = std::clamp(sr[k], 0, 64), dr[k] = std::clamp(dr[k], 0, 64);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(request.sourceRect[k], sr[k]) << "source edge " << k << " written back";
            EXPECT_EQ(request.destinationRect[k], dr[k]) << "destination edge " << k;
        }
        want = Reference(src, 64, 64, want, 64, sr, dr);
        EXPECT_EQ(Differing(Read(target), want, 64, c.tolerance), 0u);
        EXPECT_EQ(engine_->Faults().size(), faults) << "the engine read only the pass's allocations";
    }
    EXPECT_NE(cil->videoStateBlock, nullptr);
}

TEST_F(CompositePassTest, AKindZeroCopyDrawsTheSourceRectangleIntoTheDestination)
{
    CheckKindZeroCopies();
}

// The same passes on a family-16 board, whose block leaves out chip 14's
// completion and fences.
class CompositePassChip16Test : public CompositePassTest
{
  protected:
    void SetUp() override
    {
        // Both values have to be set before the base SetUp, which brings the device up with them;
        // the test then asserts the resulting chip code.
        deviceId_ = 0x9060;
        gartFormat_ = simhw::GartFormat::B;
        CompositePassTest::SetUp();
    }
};

TEST_F(CompositePassChip16Test, AKindZeroCopyDrawsTheSourceRectangleIntoTheDestination)
{
    ASSERT_EQ(cilDeviceChipCode(Device()->hw->cil), kCilChip16);
    CheckKindZeroCopies();
}

// Without its engine block the pass draws nothing and says so; the next
// pass builds the block and draws.
TEST_F(CompositePassTest, WithoutTheEngineBlockNothingIsDrawn)
{
    HwResource *source = Surface(), *target = Surface();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    const std::vector<uint32_t> src = Pattern(64 * 64, 5), before = Pattern(64 * 64, 6);
    Write(source, src);
    Write(target, before);
    __CilDevice *cil = Device()->hw->cil;
    // The constant slots are bound first so that their allocation already exists when the heap
    // begins to fail. The block must still be null here, otherwise the pass would have nothing
    // left to allocate.
    ASSERT_EQ(BindVideoConstantSlots(cil), S_OK);
    ASSERT_EQ(cil->videoStateBlock, nullptr);
    VideoCompositeRequest request = {};
    request.source = &source->record, request.destination = &target->record;
    const int32_t r[4] = {8, 8, 24, 24};
    std::memcpy(request.sourceRect, r, sizeof r);
    std::memcpy(request.destinationRect, r, sizeof r);
    const size_t draws = engine_->ThreeD().Draws().size();
    simwin32::FailHeapAllocations(0, 64);
    const HRESULT refused = RunVideoCompositePass(cil, &request);
    // Heap failures end before any check runs, because reading the target back needs a working
    // driver. The failed pass must leave the block pointer null, which lets the second call build
    // it.
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(refused, E_OUTOFMEMORY);
    EXPECT_EQ(cil->videoStateBlock, nullptr);
    EXPECT_EQ(Differing(Read(target), before, 64, 0), 0u);
    EXPECT_EQ(engine_->ThreeD().Draws().size(), draws) << "nothing drawn";
    ASSERT_EQ(RunVideoCompositePass(cil, &request), S_OK);
    EXPECT_EQ(Differing(Read(target), Reference(src, 64, 64, before, 64, r, r), 64, 0), 0u);
}

TEST_F(CompositePassTest, KindsWithoutAProgramAndNothingToDrawSubmitNothing)
{
    HwResource *source = Surface(), *target = Surface();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    const std::vector<uint32_t> before = Pattern(64 * 64, 3);
    Write(source, Pattern(64 * 64, 4));
    Write(target, before);
    __CilDevice *cil = Device()->hw->cil;
    VideoCompositeRequest request = {};
    request.source = &source->record, request.destination = &target->record;
    const int32_t r[4] = {0, 0, 16, 16};
    std::memcpy(request.sourceRect, r, sizeof r);
    std::memcpy(request.destinationRect, r, sizeof r);
    request.flagsA = 1; // a top-field pass
    EXPECT_EQ(RunVideoCompositePass(cil, &request), E_NOTIMPL);
    request.flagsA = 0;
    // A plain copy between NV12 surfaces is not drawn yet.
    const uint32_t sourceFormat = source->record.format;
    // Only the format in the records is changed; the surfaces stay 32-bit RGB. It has to be
    // restored before the next case and before Read, which relies on the real layout.
    source->record.format = target->record.format = kFmtNv12;
    EXPECT_EQ(RunVideoCompositePass(cil, &request), E_NOTIMPL);
    source->record.format = target->record.format = sourceFormat;
    // A copy from RGB into packed 4:2:2 does nothing and succeeds.
    const uint32_t format = target->record.format;
    target->record.format = kFmtG8R8G8B8Unorm;
    const size_t draws = engine_->ThreeD().Draws().size();
    EXPECT_EQ(RunVideoCompositePass(cil, &request), S_OK);
    target->record.format = format;
    // A draw submitted by mistake would be counted only once the engine has run it, hence the wait
    // before the comparison.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(engine_->ThreeD().Draws().size(), draws) << "nothing drawn";
    request.flagsA = 0;
    request.sourceSubresource = 1;
    EXPECT_EQ(RunVideoCompositePass(cil, &request), E_INVALIDARG);
    request.sourceSubresource = 0;
    request.destination = nullptr;
    EXPECT_EQ(RunVideoCompositePass(cil, &request), E_INVALIDARG);
    // One comparison covers all the calls above: whether refused or accepted, none may have
    // touched the target.
    EXPECT_EQ(Differing(Read(target), before, 64, 0), 0u);
}

} // namespace
