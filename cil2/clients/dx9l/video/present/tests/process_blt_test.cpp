// The video-process blit through the runtime's table on a started board:
// records the application may send wrong, the ProcAmp values, the
// constriction, the field of each sample format and the samples of the
// median mode.
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "decode/guids.h"
#include "hw/copies.h"
#include "hw/video_methods.h"
#include "hw/hw_device.h"
#include "resources_fixture.h"
#include "video/present/presentation.h"
#include "video_kernels/video_kernels.h"

namespace
{

constexpr uint32_t kBltTestNv12 = 0x3231564E; // "NV12"

// Drives the blit through the runtime's function table, as an application's calls arrive.
// MakeDevice creates the device and binds target_ to it; Video and PutFrame supply decoded frames;
// Sample and Blt build neutral records that a test then bends; Run sends one and waits. The result
// is read as raw bytes of the target's allocation, so the fixture carries its own model of the
// tile layouts and of the colour conversion to compare with.
class ProcessBlt : public Resources
{
  protected:
    void SetUp() override
    {
        // Goes past Resources::SetUp to the base below it and opens the driver here, after both
        // files are in place.
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg");
        const std::vector<uint8_t> file = videokernels::BuildKernelFile();
        std::ofstream(SystemFile("QxvGPsh.hgp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        ASSERT_EQ(OpenAndCreate(), S_OK);
    }
    void TearDown() override
    {
        // A test that destroys the device itself must set d_ to null, or it would be destroyed
        // twice.
        if (d_) {
            EXPECT_EQ(F().pfnDestroyVideoProcessDevice(Dev(), d_), S_OK);
        }
        Resources::TearDown();
    }
    // Leaves the device in d_ and a render target of the same size in target_. A second call
    // overwrites both, so the first device has to be destroyed before it.
    void MakeDevice(const GUID &guid, uint32_t w, uint32_t h)
    {
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &guid;
        c.VideoDesc.SampleWidth = w, c.VideoDesc.SampleHeight = h;
        c.RenderTargetFormat = D3DDDIFMT_X8R8G8B8;
        ASSERT_EQ(F().pfnCreateVideoProcessDevice(Dev(), &c), S_OK);
        d_ = static_cast<VideoProcessDevice *>(c.hVideoProcess);
        Spec rt;
        rt.format = D3DDDIFMT_X8R8G8B8, rt.flags = D3DDDIRF_RENDERTARGET, rt.width = w, rt.height = h;
        target_ = Make(rt);
        ASSERT_NE(target_, nullptr);
        // The target is bound to the device here because the blit's record has no place for one;
        // it names the rectangle alone.
        const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set = {d_, target_, 0};
        ASSERT_EQ(F().pfnSetVideoProcessRenderTarget(Dev(), &set), S_OK);
    }
    // A decode target with the given number of frames, each in an allocation record of its own,
    // which is why PutFrame and the samples name a frame by index.
    HwResource *Video(uint32_t w, uint32_t h, uint32_t surfaces = 1)
    {
        Spec s;
        s.format = kBltTestNv12, s.flags = D3DDDIRF_DECODERENDERTARGET, s.surfaces = surfaces;
        s.width = w, s.height = h;
        return Make(s);
    }
    HwResource *Plain(uint32_t w, uint32_t h)
    {
        Spec s;
        s.width = w, s.height = h;
        return Make(s);
    }
    // A progressive sample shown at its own size with a start time of 0; tests change the format,
    // the times or the rectangles afterwards.
    static DXVADDI_VIDEOSAMPLE Sample(HwResource *r, uint32_t index, uint32_t w, uint32_t h)
    {
        DXVADDI_VIDEOSAMPLE s = {};
        s.SrcResource = r;
        s.SrcSubResourceIndex = index;
        s.SrcRect = s.DstRect = {0, 0, LONG(w), LONG(h)};
        s.SampleFormat = 2; // progressive
        return s;
    }
    // The record keeps the pointer to the samples and does not copy them, so the array must live
    // until Run returns.
    D3DDDIARG_VIDEOPROCESSBLT Blt(const DXVADDI_VIDEOSAMPLE *samples, UINT count, uint32_t w, uint32_t h)
    {
        D3DDDIARG_VIDEOPROCESSBLT b = {};
        b.hVideoProcess = d_;
        b.TargetRect = {0, 0, LONG(w), LONG(h)};
        // ProcAmp values are fixed point with 16 fraction bits: 0x10000 is 1.0. With brightness
        // and hue left at 0 these values change nothing in the picture.
        b.ProcAmpValues.Contrast.ll = 0x10000;
        b.ProcAmpValues.Saturation.ll = 0x10000;
        b.pSrcSurfaces = samples;
        b.NumSrcSurfaces = count;
        return b;
    }
    // Clears the engine's record, sends the blit and waits, so the target can be read at once.
    // Faults are left for the caller to check, as some tests expect a refusal.
    HRESULT Run(const D3DDDIARG_VIDEOPROCESSBLT &b)
    {
        engine_->Video().ClearRecord();
        const HRESULT hr = F().pfnVideoProcessBlt(Dev(), &b);
        cmFlushAll(Device()->hw->cil->cm);
        EXPECT_TRUE(WaitIdle());
        return hr;
    }
    // Counts the filled slots of the pool. The chain's extra passes need work surfaces, so this
    // number tells whether a blit took the chain.
    uint32_t SizedSurfaces() const
    {
        uint32_t n = 0;
        for (CilResource *s : d_->pool.sized)
            n += s != nullptr;
        return n;
    }
    std::vector<uint8_t> TargetBytes() { return ReadAllocation(target_->record.allocRecords[0]); }

    // A test frame in the tiled video layout, written into a frame of a
    // decode target.
    struct Frame {
        uint32_t w, h;
        std::vector<uint8_t> y, uv; // uv: (U, V) pairs at half resolution
        uint8_t Y(uint32_t x, uint32_t r) const { return y[r * w + x]; }
        // A pair serves two columns and two rows. With w 64, column 5 of row 3 uses pair 1 * 32 +
        // 2 = 34, so U is byte 68 and V byte 69.
        uint8_t U(uint32_t x, uint32_t r) const { return uv[2 * ((r / 2) * (w / 2) + x / 2)]; }
        uint8_t V(uint32_t x, uint32_t r) const { return uv[2 * ((r / 2) * (w / 2) + x / 2) + 1]; }
    };
    // Luma stays within 16 to 235 and chroma within 16 to 240, so no value wraps in its byte. The
    // row term sets neighbouring lines apart, so a picture taken from the wrong field does not
    // pass as the right one.
    static Frame MakeFrame(uint32_t w, uint32_t h)
    {
        Frame f{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 2)};
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < w; ++x)
                f.y[r * w + x] = uint8_t(16 + (x * 5 + r * 11 + (x * r) % 23) % 220);
        for (uint32_t i = 0; i < w * h / 4; ++i) {
            f.uv[2 * i] = uint8_t(16 + (i * 13) % 225);
            f.uv[2 * i + 1] = uint8_t(240 - (i * 7) % 225);
        }
        return f;
    }
    // Offset bits of the video tiles, lowest first: axis and bit.
    static uint32_t TileOffset(const char *bits, uint32_t columns, uint32_t rows, uint32_t x, uint32_t y, uint32_t n)
    {
        uint32_t offset = 0;
        for (uint32_t b = 0; b < 14; ++b) {
            const uint32_t bit = uint32_t(bits[2 * b + 1] - '0');
            if (bits[2 * b] == 'x')
                offset |= ((x % columns) >> bit & 1) << b;
            else if (bits[2 * b] == 'y')
                offset |= ((y % rows) >> bit & 1) << b;
        }
        // Tiles lie row by row, and n is the width in columns, rounded up to whole tiles: 736
        // pixels in tiles of 64 columns take 12 tiles a row, the last one half used.
        return ((y / rows) * ((n + columns - 1) / columns) + x / columns) * 16384 + offset;
    }
    // One byte a sample: 128 x 128 of them fill a tile.
    static uint32_t L8(uint32_t x, uint32_t y, uint32_t n) { return TileOffset("x0x1x2y0y1y2y3x3x4y4x5y5x6y6", 128, 128, x, y, n); }
    // Here x counts pairs of two bytes, so the lowest offset bit stays free to choose between U
    // and V.
    static uint32_t UV(uint32_t x, uint32_t y, uint32_t n) { return TileOffset("--x0x1y0y1x2y2x3y3x4y4x5y5x6", 128, 64, x, y, n); }
    // Four bytes a pixel, so the two lowest bits are left for the byte within the pixel.
    static uint32_t L32(uint32_t x, uint32_t y, uint32_t n) { return TileOffset("----x0x1y0y1y2x2x3y3x4y4x5y5", 64, 64, x, y, n); }
    // Builds the whole allocation in memory and copies it over in one go; bytes outside the
    // picture become 0.
    void PutFrame(HwResource *r, uint32_t index, const Frame &f)
    {
        CilAllocRecord &record = r->record.allocRecords[index];
        std::vector<uint8_t> bytes(record.size, 0);
        // The chroma plane begins after the luma plane rounded up to whole tiles both ways: 64 x
        // 64 still takes 128 x 128, so its chroma starts at 16,384.
        const uint32_t luma = ((f.w + 127) / 128 * 128) * ((f.h + 127) / 128 * 128);
        for (uint32_t y = 0; y < f.h; ++y)
            for (uint32_t x = 0; x < f.w; ++x)
                bytes[L8(x, y, f.w)] = f.Y(x, y);
        for (uint32_t y = 0; y < f.h / 2; ++y)
            for (uint32_t c = 0; c < f.w / 2; ++c) {
                bytes[luma + UV(c, y, f.w / 2)] = f.uv[2 * (y * (f.w / 2) + c)];
                bytes[luma + UV(c, y, f.w / 2) + 1] = f.uv[2 * (y * (f.w / 2) + c) + 1];
            }
        __MmLockRequest lock = {};
        // The lock is taken on the allocation itself and not through the runtime's table, because
        // the bytes are already in the order of the tiles.
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
        ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        ASSERT_NE(lock.cpu, nullptr);
        std::memcpy(lock.cpu, bytes.data(), bytes.size());
        __MmUnlockRequest unlock = {1, &lock.record};
        ASSERT_EQ(mmUnlock(&unlock, &Device()->cm), S_OK);
    }
    // The 32-bit output pass's full-range conversion, evaluated by the test.
    static void ExpectConverted(const std::vector<uint8_t> &out, const Frame &f, uint32_t field)
    {
        auto clamp = [](double v) { return v <= 0 ? 0 : v >= 255 ? 255 : int(std::lround(v)); };
        for (uint32_t r = 0; r < f.h; ++r)
            for (uint32_t x = 0; x < f.w; ++x) {
                // For field 1, target rows 6 and 7 both read source row 7; for field 0 both read
                // row 6.
                const uint32_t sr = field == 2 ? r : (r & ~1u) + field;
                const double Y = f.Y(x, sr), U = f.U(x, sr), V = f.V(x, sr);
                const int R = clamp(Y + 1.402 * (V - 128)), G = clamp(Y - 0.34414 * (U - 128) - 0.71414 * (V - 128)),
                          B = clamp(Y + 1.772 * (U - 128));
                const uint32_t at = L32(x, r, f.w);
                // The bytes of a pixel run blue, green, red. The tolerance of 2 leaves room for
                // the engine's rounding.
                ASSERT_NEAR(out[at + 2], R, 2) << x << "," << r;
                ASSERT_NEAR(out[at + 1], G, 2) << x << "," << r;
                ASSERT_NEAR(out[at], B, 2) << x << "," << r;
            }
    }

    VideoProcessDevice *d_ = nullptr;
    HwResource *target_ = nullptr;
};

TEST_F(ProcessBlt, RecordsOutsideTheirSurfacesAreRefusedBeforeAnythingIsDrawn)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *video = Video(64, 64, 2);
    ASSERT_NE(video, nullptr);
    // A target written with a pattern shows any clear or draw.
    const std::vector<uint8_t> before = TargetBytes();
    const DXVADDI_VIDEOSAMPLE good = Sample(video, 0, 64, 64);
    const struct {
        const char *name;
        // Lambdas without captures turn into plain function pointers, so each row can carry the
        // one change it makes to a good record.
        void (*change)(D3DDDIARG_VIDEOPROCESSBLT &, DXVADDI_VIDEOSAMPLE &);
    } rows[] = {
        {"no samples", [](D3DDDIARG_VIDEOPROCESSBLT &b, DXVADDI_VIDEOSAMPLE &) { b.NumSrcSurfaces = 0; }},
        {"a count without samples", [](D3DDDIARG_VIDEOPROCESSBLT &b, DXVADDI_VIDEOSAMPLE &) { b.pSrcSurfaces = nullptr; }},
        {"a source rectangle past the right edge",
         [](D3DDDIARG_VIDEOPROCESSBLT &, DXVADDI_VIDEOSAMPLE &s) { s.SrcRect.right = 65; }},
        {"a source rectangle left of the surface",
         [](D3DDDIARG_VIDEOPROCESSBLT &, DXVADDI_VIDEOSAMPLE &s) { s.SrcRect.left = -1; }},
        {"an inverted source rectangle",
         [](D3DDDIARG_VIDEOPROCESSBLT &, DXVADDI_VIDEOSAMPLE &s) { s.SrcRect = {40, 0, 20, 64}; }},
        {"a sub-resource index past the resource's",
         [](D3DDDIARG_VIDEOPROCESSBLT &, DXVADDI_VIDEOSAMPLE &s) { s.SrcSubResourceIndex = 2; }},
        {"a handle that is no resource",
         [](D3DDDIARG_VIDEOPROCESSBLT &, DXVADDI_VIDEOSAMPLE &s) { s.SrcResource = &s; }},
        {"a target rectangle past the render target",
         [](D3DDDIARG_VIDEOPROCESSBLT &b, DXVADDI_VIDEOSAMPLE &) { b.TargetRect.bottom = 65; }},
        {"a contrast above 2", [](D3DDDIARG_VIDEOPROCESSBLT &b, DXVADDI_VIDEOSAMPLE &) { b.ProcAmpValues.Contrast.ll = 0x20001; }},
        {"a brightness below -200",
         [](D3DDDIARG_VIDEOPROCESSBLT &b, DXVADDI_VIDEOSAMPLE &) { b.ProcAmpValues.Brightness.ll = -(201 << 16); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh copy, so the change of one row does not reach the next.
        DXVADDI_VIDEOSAMPLE s = good;
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(&s, 1, 64, 64);
        b.BackgroundColor = {0xFF00, 0x1000, 0xE000, 0xFF00}; // a colour no draw leaves by chance
        b.TargetRect.left = 8; // the video does not cover it: a clear would come first
        // b already points at s, so a change made to the sample now still reaches the blit.
        row.change(b, s);
        EXPECT_EQ(Run(b), E_INVALIDARG);
        EXPECT_TRUE(engine_->Video().Starts().empty());
        // A refusal must leave the target's bytes as they were, and this catches a clear as well
        // as a draw.
        EXPECT_EQ(TargetBytes(), before);
    }
}

TEST_F(ProcessBlt, ProcAmpValuesAndConstriction)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *plain = Plain(64, 64);
    const DXVADDI_VIDEOSAMPLE s = Sample(plain, 0, 64, 64);
    // The rows stand at the limits: a contrast of 0x20000 is accepted and one step more refused;
    // all four values at 0 count as no ProcAmp at all; a constriction works when both sides are
    // given and differ from the target.
    const struct {
        const char *name;
        LONG brightness, contrast, hue, saturation;
        LONG cx, cy;
        HRESULT result;
        uint32_t sized; // work surfaces of the chain
    } rows[] = {
        {"defaults", 0, 0x10000, 0, 0x10000, 0, 0, S_OK, 0},
        {"contrast 2.0", 0, 0x20000, 0, 0x10000, 0, 0, S_OK, 2},
        {"contrast 2.0001", 0, 0x20001, 0, 0x10000, 0, 0, E_INVALIDARG, 0},
        {"hue 180 and saturation 0", 0, 0x10000, 180 << 16, 0, 0, 0, S_OK, 2},
        {"all zero: no ProcAmp", 0, 0, 0, 0, 0, 0, S_OK, 0},
        {"constriction equal to the target", 0, 0x10000, 0, 0x10000, 64, 64, S_OK, 0},
        {"constriction to half", 0, 0x10000, 0, 0x10000, 32, 32, S_OK, 2},
        {"constriction of one side only", 0, 0x10000, 0, 0x10000, 0, 32, S_OK, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Surfaces stay in the pool once they are made, so it is emptied for each row; otherwise
        // the count would include those of earlier rows.
        DestroyVideoWorkSurfaces(&d_->pool);
        ResetVideoWorkSurfacePool(&d_->pool, Device()->hw->cil, 64, 64);
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(&s, 1, 64, 64);
        b.ProcAmpValues.Brightness.ll = row.brightness;
        b.ProcAmpValues.Contrast.ll = row.contrast;
        b.ProcAmpValues.Hue.ll = row.hue;
        b.ProcAmpValues.Saturation.ll = row.saturation;
        b.ConstrictionSize = {row.cx, row.cy};
        EXPECT_EQ(Run(b), row.result);
        EXPECT_EQ(SizedSurfaces(), row.sized);
        // A surface may stay in its slot after the blit, but none may still be marked as in use.
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(d_->pool.sizedUsed[i], 0u) << "given back";
    }
}

TEST_F(ProcessBlt, EachSampleFormatGivesItsField)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *video = Video(64, 64, 8);
    ASSERT_NE(video, nullptr);
    // Formats 3 and 4 hold both fields, and the time chooses: the first field at the sample's
    // start, the other one later. So format 3 gives parity 1 at 1000 and 0 at 1500, and format 4
    // the reverse. Formats 5 and 6 hold one field, and format 2 none.
    const struct {
        uint32_t format;
        bool sameTime;
        uint32_t parity; // 1 for a first or even field
        bool fields;
    } rows[] = {
        {3, true, 1, true},  {3, false, 0, true}, {4, true, 0, true}, {4, false, 1, true},
        {5, false, 1, true}, {6, false, 0, true}, {2, false, 0, false},
    };
    uint32_t index = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.format * 10 + row.sameTime);
        // Each row takes a frame of its own, so the flags read below were not left there by an
        // earlier row.
        DXVADDI_VIDEOSAMPLE s = Sample(video, index++, 64, 64);
        s.SampleFormat = row.format;
        s.Start = 1000;
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(&s, 1, 64, 64);
        b.TargetFrame = row.sameTime ? 1000 : 1500;
        // 7 is no parity, so a match shows that the blit set it.
        d_->fieldParity = 7;
        EXPECT_EQ(Run(b), S_OK);
        const uint32_t *e = VideoStateEntry(&video->record, index - 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ((e[kVideoStateFlags] & kPresentFieldOutput) != 0, row.fields);
        // A progressive sample has no field, so its parity is not asked for.
        if (row.fields) {
            EXPECT_EQ(d_->fieldParity, row.parity);
        }
    }
}

TEST_F(ProcessBlt, ThePrivateModesAnswerBeforeAnySample)
{
    const struct {
        GUID guid;
        HRESULT result;
    } rows[] = {
        {decodeguid::kOwnProcessor3, S_OK},         // mode 5
        {decodeguid::kOwnProcessor4, E_INVALIDARG}, // mode 6
        {decodeguid::kOwnProcessor5, E_INVALIDARG}, // mode 7
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        MakeDevice(row.guid, 64, 64);
        // No samples at all, which an ordinary mode refuses. Mode 5 succeeds all the same, so its
        // answer comes before that check.
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(nullptr, 0, 64, 64);
        EXPECT_EQ(Run(b), row.result);
        EXPECT_TRUE(engine_->Video().Starts().empty());
        EXPECT_EQ(F().pfnDestroyVideoProcessDevice(Dev(), d_), S_OK);
        // Cleared so that TearDown does not destroy the last device a second time.
        d_ = nullptr;
    }
}

TEST_F(ProcessBlt, ADecodedFrameOfANewSizeRenewsThePool)
{
    MakeDevice(decodeguid::kVideoProcBob, 128, 64);
    // Makes the device look as if its last source had been 64 x 64, with a pool of that size and
    // one of its surfaces held.
    d_->srcWidth = 64, d_->srcHeight = 64;
    ResetVideoWorkSurfacePool(&d_->pool, Device()->hw->cil, 64, 64);
    d_->flipSurface[0] = AcquireVideoWorkSurface(&d_->pool);
    ASSERT_NE(d_->flipSurface[0], nullptr);
    HwResource *video = Video(128, 64);
    const DXVADDI_VIDEOSAMPLE s = Sample(video, 0, 128, 64);
    EXPECT_EQ(Run(Blt(&s, 1, 128, 64)), S_OK);
    EXPECT_EQ(d_->srcWidth, 128u);
    EXPECT_EQ(d_->srcHeight, 64u);
    EXPECT_EQ(d_->pool.width, 128u);
    // The held pointer has to go together with the pool it came from, or the next presentation
    // would use a destroyed surface.
    EXPECT_EQ(d_->flipSurface[0], nullptr) << "the old pool's surfaces are gone";
}

// Needs no board: the rectangles are computed from the reply's words and four sizes.
TEST(VideoWindowReply, TheSourceWindowInSourcePixels)
{
    // In the second row the render target is twice the source, so 100 becomes 50 and the right
    // edge (100 + 400) / 2 = 250. In the third, 1800 + 500 is cut to 1920. A last target of 0 x 0
    // means the window is taken unscaled, with no division by zero. In the first row 1,088 rows
    // become 1,080 in both rectangles.
    const struct {
        const char *name;
        uint32_t x, y, w, h;       // the reply's source window
        uint32_t dst[4];           // the reply's destination rectangle
        uint32_t width, height;    // the source
        uint32_t lastW, lastH;     // the last render target
        LONG src[4], target[4];
    } rows[] = {
        {"a 1,088-row frame shown whole", 0, 0, 1920, 1088, {0, 0, 1920, 1088}, 1920, 1088, 1920, 1088,
         {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"a window scaled into a smaller source", 100, 50, 400, 300, {10, 20, 410, 320}, 720, 576, 1440, 1152,
         {50, 25, 250, 175}, {10, 20, 410, 320}},
        {"a window past the source's edge is kept inside", 1800, 1000, 500, 400, {0, 0, 100, 100}, 1920, 1080, 1920,
         1080, {1800, 1000, 1920, 1080}, {0, 0, 100, 100}},
        {"no render target yet: no scaling", 8, 8, 16, 16, {0, 0, 16, 16}, 720, 576, 0, 0, {8, 8, 24, 24},
         {0, 0, 16, 16}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t reply[17] = {};
        reply[1] = 1;
        // The source window arrives as a corner and a size, the destination as four edges; both
        // results are edges.
        reply[8] = row.x, reply[9] = row.y, reply[10] = row.w, reply[11] = row.h;
        for (uint32_t i = 0; i < 4; ++i)
            reply[12 + i] = row.dst[i];
        const VideoWindowRects w = VideoWindowFromReply(reply, row.width, row.height, row.lastW, row.lastH);
        const LONG got[4] = {w.source.left, w.source.top, w.source.right, w.source.bottom};
        const LONG target[4] = {w.target.left, w.target.top, w.target.right, w.target.bottom};
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i], row.src[i]) << i;
            EXPECT_EQ(target[i], row.target[i]) << i;
        }
    }
}

TEST_F(ProcessBlt, TheMedianModeTakesThePastSampleFirst)
{
    MakeDevice(decodeguid::kOwnDeinterlaceSd, 64, 64);
    EXPECT_EQ(d_->mode, 3u);
    HwResource *video = Video(64, 64, 4);
    // Two different frames, 1 and 2, so the index in the history tells which sample was taken as
    // the current one.
    const DXVADDI_VIDEOSAMPLE samples[2] = {Sample(video, 1, 64, 64), Sample(video, 2, 64, 64)};
    D3DDDIARG_VIDEOPROCESSBLT b = Blt(samples, 2, 64, 64);
    EXPECT_EQ(Run(b), S_OK);
    EXPECT_EQ(d_->shownSurface[0], &video->record) << "the current sample is the second";
    EXPECT_EQ(d_->shownIndex[0], 2);
    // One sample alone is the current one.
    b.NumSrcSurfaces = 1;
    EXPECT_EQ(Run(b), S_OK);
    EXPECT_EQ(d_->shownIndex[0], 1);
}

TEST_F(ProcessBlt, AProgressiveFrameReachesTheRenderTargetConverted)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *video = Video(64, 64, 2);
    ASSERT_NE(video, nullptr);
    const Frame f = MakeFrame(64, 64);
    // The picture goes into frame 1, not frame 0, so a blit that ignored the sub-resource index
    // would fail the comparison.
    PutFrame(video, 1, f);
    const DXVADDI_VIDEOSAMPLE s = Sample(video, 1, 64, 64);
    EXPECT_EQ(Run(Blt(&s, 1, 64, 64)), S_OK);
    EXPECT_TRUE(engine_->Faults().empty());
    ExpectConverted(TargetBytes(), f, 2);
}

// Chip 14 hands composites to its own routine: the pass on the 3D engine
// runs on the other chips.
class ProcessBltComposite : public ProcessBlt
{
  protected:
    void SetUp() override
    {
        // The chip and its table format are chosen before the base's SetUp, which starts the board
        // with them.
        deviceId_ = 0x9060;
        gartFormat_ = simhw::GartFormat::B;
        ProcessBlt::SetUp();
    }
};

TEST_F(ProcessBltComposite, AProgressiveFrameHalvedIsFilteredBeforeItsConversion)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *video = Video(64, 64, 2);
    ASSERT_NE(video, nullptr);
    const Frame f = MakeFrame(64, 64);
    PutFrame(video, 1, f);
    DXVADDI_VIDEOSAMPLE s = Sample(video, 1, 64, 64);
    // The destination covers a quarter of the 64 x 64 target; that quarter alone is compared
    // below.
    s.DstRect = {0, 0, 32, 32};
    EXPECT_EQ(Run(Blt(&s, 1, 64, 64)), S_OK);
    EXPECT_TRUE(engine_->Faults().empty());
    // The 3D engine's output read back through the driver's own lock.
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    D3DDDIARG_LOCK lock = {};
    lock.hResource = target_;
    lock.Flags = D3DDDILF_READONLY;
    ASSERT_EQ(F().pfnLock(Dev(), &lock), S_OK);
    std::vector<uint8_t> out(64 * 64 * 4);
    // The lock gives rows that lie Pitch bytes apart. They are packed to 256 bytes, 64 pixels of
    // 4, so that the comparison can index them without the tile functions.
    for (uint32_t r = 0; r < 64; ++r)
        std::memcpy(&out[r * 256], static_cast<const uint8_t *>(lock.pSurfData) + r * lock.Pitch, 256);
    const D3DDDIARG_UNLOCK unlock = {target_, 0, 0};
    ASSERT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
    // Each target pixel averages the 2 x 2 source pixels it covers (the
    // bilinear sample at their shared corner), chroma taken per pixel
    // from its pair and row, then the full-range conversion.
    auto clamp = [](double v) { return v <= 0 ? 0 : v >= 255 ? 255 : int(std::lround(v)); };
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t x = 0; x < 32; ++x) {
            double Y = 0, U = 0, V = 0;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i) {
                    Y += f.Y(2 * x + i, 2 * r + j) / 4.0;
                    // The four chroma reads of one target pixel land on the same pair, since (2 *
                    // x + i) / 2 is x, so U and V are simply that pair's values.
                    U += f.U(2 * x + i, 2 * r + j) / 4.0;
                    V += f.V(2 * x + i, 2 * r + j) / 4.0;
                }
            const int R = clamp(Y + 1.402 * (V - 128)), G = clamp(Y - 0.34414 * (U - 128) - 0.71414 * (V - 128)),
                      B = clamp(Y + 1.772 * (U - 128));
            const uint32_t at = r * 256 + 4 * x;
            ASSERT_NEAR(out[at + 2], R, 2) << x << "," << r;
            ASSERT_NEAR(out[at + 1], G, 2) << x << "," << r;
            ASSERT_NEAR(out[at], B, 2) << x << "," << r;
        }
}

TEST_F(ProcessBlt, AnInterlacedLargeFrameShowsItsFieldLineDoubled)
{
    // Wider than 720: a large frame, whose fields the output pass doubles.
    MakeDevice(decodeguid::kVideoProcBob, 736, 32);
    HwResource *video = Video(736, 32, 1);
    ASSERT_NE(video, nullptr);
    const Frame f = MakeFrame(736, 32);
    PutFrame(video, 0, f);
    for (uint32_t field : {0u, 1u}) {
        SCOPED_TRACE(field);
        DXVADDI_VIDEOSAMPLE s = Sample(video, 0, 736, 32);
        s.SampleFormat = 3; // interleaved, even field first
        s.Start = 500;
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(&s, 1, 736, 32);
        // The sample starts at 500: a target time of 500 asks for the first field, here the even
        // lines, and the later 520 for the odd ones.
        b.TargetFrame = field == 0 ? 500 : 520;
        EXPECT_EQ(Run(b), S_OK);
        EXPECT_TRUE(engine_->Faults().empty());
        ExpectConverted(TargetBytes(), f, field);
        // The assertions inside ExpectConverted end that function alone, so the loop asks for a
        // failure itself and stops at the first wrong field.
        if (HasFatalFailure())
            return;
    }
}

// ---- The DXVA-HD blit's tiled streams -------------------------------------------------

// A DXVA-HD processor over the fixture's render target: its stream 0 a
// tiled frame, shown through the presentation as VideoProcessBlt shows it.
class HdPresent : public ProcessBlt
{
  protected:
    void TearDown() override
    {
        // The processor goes first, while the device and the render target made through the base
        // still exist.
        if (hd_) {
            EXPECT_EQ(F().pfnDestroyVideoProcessor(Dev(), hd_), S_OK);
        }
        ProcessBlt::TearDown();
    }
    void MakeProcessor(uint32_t w, uint32_t h)
    {
        // Called for the render target above all: the processor created next has its own device
        // record, with its own pool and source size.
        MakeDevice(decodeguid::kVideoProcBob, w, h);
        D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR c = {&decodeguid::kVideoProcBob, nullptr};
        ASSERT_EQ(F().pfnCreateVideoProcessor(Dev(), &c), S_OK);
        hd_ = c.hVideoProcessor;
        // The state is passed as raw bytes with their size, so this struct must keep the order the
        // driver reads: the switch, then the rectangle. Here it covers the whole output.
        const struct {
            BOOL enable;
            RECT rect;
        } target = {TRUE, {0, 0, LONG(w), LONG(h)}};
        const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE set = {hd_, 0, sizeof target, &target};
        ASSERT_EQ(F().pfnSetVideoProcessBltState(Dev(), &set), S_OK);
    }
    HRESULT RunHd(HwResource *video, UINT index, UINT frameFormat, UINT outputIndex)
    {
        // Sets the frame format of stream 0 before each blit, as a state of 4 bytes; the processor
        // keeps it until it is set again.
        const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE format = {hd_, 0, 1, 4, &frameFormat};
        EXPECT_EQ(F().pfnSetVideoProcessStreamState(Dev(), &format), S_OK);
        DXVAHDDDI_STREAM_DATA stream = {};
        stream.Enable = TRUE;
        stream.OutputIndex = outputIndex;
        stream.InputSurface = {video, index};
        D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD b = {};
        b.hVideoProcessor = hd_;
        // Unlike the older blit, this one names its output in the record, so nothing has to be
        // bound beforehand.
        b.hOutputResource = target_;
        b.StreamCount = 1;
        b.pStreams = &stream;
        engine_->Video().ClearRecord();
        const HRESULT hr = F().pfnVideoProcessBltHD(Dev(), &b);
        cmFlushAll(Device()->hw->cil->cm);
        EXPECT_TRUE(WaitIdle());
        return hr;
    }
    HANDLE hd_ = nullptr;
};

TEST_F(HdPresent, AProgressiveTiledStreamReachesTheOutputConverted)
{
    MakeProcessor(64, 64);
    HwResource *video = Video(64, 64, 2);
    ASSERT_NE(video, nullptr);
    const Frame f = MakeFrame(64, 64);
    PutFrame(video, 1, f);
    EXPECT_EQ(RunHd(video, 1, 0, 0), S_OK);
    EXPECT_TRUE(engine_->Faults().empty());
    ExpectConverted(TargetBytes(), f, 2);
    // The handle the runtime holds is the address of the processor's device record, so its fields
    // can be read directly.
    const VideoProcessDevice *hd = static_cast<const VideoProcessDevice *>(hd_);
    EXPECT_EQ(hd->srcWidth, 64u) << "the pool set up for the first source";
    EXPECT_EQ(hd->pool.width, 64u);
}

TEST_F(HdPresent, TheFrameFormatAndTheOutputIndexChooseTheField)
{
    MakeProcessor(736, 32);
    // A frame of its own for each row: presentation keeps a history of
    // the frames it showed.
    HwResource *video = Video(736, 32, 4);
    ASSERT_NE(video, nullptr);
    const Frame f = MakeFrame(736, 32);
    // The same picture goes into each frame, so a single f serves for all four comparisons.
    for (UINT i = 0; i < 4; ++i)
        PutFrame(video, i, f);
    // Frame format 1 shows the even lines first and format 2 the odd ones; output index 1 asks for
    // the second field. So format 2 with index 1 comes back to field 0.
    const struct {
        UINT frameFormat, outputIndex;
        uint32_t field;
    } rows[] = {{1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {2, 1, 0}};
    UINT index = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.frameFormat << " " << r.outputIndex);
        EXPECT_EQ(RunHd(video, index++, r.frameFormat, r.outputIndex), S_OK);
        EXPECT_TRUE(engine_->Faults().empty());
        ExpectConverted(TargetBytes(), f, r.field);
        if (HasFatalFailure())
            return;
    }
}

// ---- The composition blit ------------------------------------------------------------

TEST_F(ProcessBlt, CompositionBlitRoadsAndPasses)
{
    Spec a8, x8, yuy2;
    a8.format = D3DDDIFMT_A8R8G8B8, x8.format = D3DDDIFMT_X8R8G8B8, yuy2.format = 0x32595559; // "YUY2"
    HwResource *a8s = Make(a8), *a8d = Make(a8), *x8s = Make(x8), *x8d = Make(x8), *y = Make(yuy2);
    Spec tall = x8;
    tall.height = 720, tall.width = 64;
    HwResource *high = Make(tall);
    ASSERT_NE(high, nullptr);
    // Both rectangles are 64 wide and start at the corner; the two heights decide whether a row
    // covers a whole surface, a part of it, or scales.
    auto args = [](HwResource *s, HwResource *d, uint32_t option, int32_t sh, int32_t dh) {
        VideoBltArgs a = {};
        a.source = &s->record, a.destination = &d->record;
        const int32_t sr[4] = {0, 0, 64, sh}, dr[4] = {0, 0, 64, dh};
        std::memcpy(a.sourceRect, sr, sizeof sr);
        std::memcpy(a.destinationRect, dr, sizeof dr);
        a.option = option;
        return a;
    };
    // A whole copy needs matching A8R8G8B8 surfaces, full rectangles and no option; X8R8G8B8 still
    // takes a pass. Options are bits: 0x10 and 0x01 cost one pass each alone and two together, as
    // do 8 and 2 in 0x0A. Option 4 adds a pass when 720 rows shrink to 480, but not at equal
    // height.
    const struct {
        const char *name;
        VideoBltArgs a;
        bool whole;
        uint32_t passes;
    } rows[] = {
        {"A8R8G8B8 of one size, whole", args(a8s, a8d, 0, 64, 64), true, 1},
        {"X8R8G8B8 of one size, whole", args(x8s, x8d, 0, 64, 64), false, 1},
        {"A8R8G8B8, part of it", args(a8s, a8d, 0, 32, 32), false, 1},
        {"A8R8G8B8 with the tonal option", args(a8s, a8d, 2, 64, 64), false, 1},
        {"YUY2 to X8R8G8B8 keyed with the enhancement", args(y, x8d, 0x11, 64, 64), false, 2},
        {"YUY2 to X8R8G8B8 keyed", args(y, x8d, 0x10, 64, 64), false, 1},
        {"YUY2 to X8R8G8B8 with the enhancement", args(y, x8d, 0x01, 64, 64), false, 1},
        {"720 into 480 rows with option 4", args(high, high, 0x04, 720, 480), false, 2},
        {"720 into 720 rows with option 4", args(high, high, 0x04, 720, 720), false, 1},
        {"option 8 and the tonal option", args(y, x8d, 0x0A, 64, 64), false, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows put their questions to the two deciding functions and do not start the blit,
        // which is why one surface can stand as both source and destination.
        EXPECT_EQ(VideoCompositeWholeCopy(&row.a), row.whole);
        EXPECT_EQ(VideoCompositePasses(&row.a), row.passes);
    }
    // The whole copy moves the bytes.
    std::vector<uint8_t> pattern(64 * 64 * 4);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 3);
    Spec filled = a8;
    // The resource is created with the pattern as its contents, so the copy below has known bytes
    // to move.
    filled.sysMem = pattern.data();
    HwResource *source = Make(filled);
    ASSERT_NE(source, nullptr);
    const VideoBltArgs copy = args(source, a8d, 0, 64, 64);
    EXPECT_EQ(VideoCompositeBlt(Device()->hw, &copy), S_OK);
    cmFlushAll(Device()->hw->cil->cm);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadAllocation(a8d->record.allocRecords[0]), ReadAllocation(source->record.allocRecords[0]));
}

TEST_F(ProcessBlt, CompositionBlitCopiesAFrameOfADecodeTargetWhole)
{
    HwResource *from = Video(64, 64, 2), *to = Video(64, 64, 2);
    ASSERT_NE(to, nullptr);
    PutFrame(from, 1, MakeFrame(64, 64));
    // Frame 0 of the destination is kept for comparison: a copy into the wrong frame would show
    // there.
    const std::vector<uint8_t> before = ReadAllocation(to->record.allocRecords[0]);
    VideoBltArgs a = {};
    a.source = &from->record, a.destination = &to->record;
    a.sourceSubresource = a.destinationSubresource = 1;
    const int32_t r[4] = {0, 0, 64, 64};
    std::memcpy(a.sourceRect, r, sizeof r);
    std::memcpy(a.destinationRect, r, sizeof r);
    // Asserted first, so that the bytes compared below are known to come from the whole copy and
    // not from a drawing pass.
    ASSERT_TRUE(VideoCompositeWholeCopy(&a));
    EXPECT_EQ(VideoCompositeBlt(Device()->hw, &a), S_OK);
    cmFlushAll(Device()->hw->cil->cm);
    ASSERT_TRUE(WaitIdle());
    // The whole frame, chroma tiles included, into the frame it names.
    EXPECT_EQ(ReadAllocation(to->record.allocRecords[1]), ReadAllocation(from->record.allocRecords[1]));
    EXPECT_EQ(ReadAllocation(to->record.allocRecords[0]), before);
}

TEST_F(ProcessBlt, CompositionBlitMakesTheDecodeTargetsDeviceOnce)
{
    HwResource *video = Video(64, 64, 2);
    Spec x8;
    x8.format = D3DDDIFMT_X8R8G8B8;
    HwResource *out = Make(x8);
    ASSERT_NE(video, nullptr);
    VideoBltArgs a = {};
    a.source = &video->record, a.destination = &out->record;
    const int32_t r[4] = {0, 0, 64, 64};
    std::memcpy(a.sourceRect, r, sizeof r);
    std::memcpy(a.destinationRect, r, sizeof r);
    const uint32_t *e0 = VideoStateEntry(&video->record, 0);
    ASSERT_NE(e0, nullptr);
    EXPECT_EQ(e0[kStateProcessDevice], 0u);
    VideoCompositeBlt(Device()->hw, &a);
    // The blit makes the device at the first use and leaves its address in the state of frame 0,
    // where later blits of the resource find it.
    const uint32_t first = e0[kStateProcessDevice];
    EXPECT_NE(first, 0u);
    auto *d = reinterpret_cast<VideoProcessDevice *>(uintptr_t(first));
    EXPECT_EQ(d->mode, 2u) << "the bob device";
    EXPECT_EQ(d->presentCount, 1u);
    // Another frame of the same resource: the device is still looked up in the entry of frame 0,
    // so it is reused, and its count goes on to 2.
    a.sourceSubresource = 1;
    VideoCompositeBlt(Device()->hw, &a);
    EXPECT_EQ(e0[kStateProcessDevice], first);
    EXPECT_EQ(d->presentCount, 2u);
    // A frame left out on purpose is no failure of the blit.
    uint32_t *e1 = VideoStateEntry(&video->record, 1);
    e1[kStreamDecoderFlags] |= kDecoderNotDecoded;
    // Presentation answers kVideoFrameNotShown for such a frame; the composition blit turns that
    // into S_OK.
    EXPECT_EQ(VideoCompositeBlt(Device()->hw, &a), S_OK);
    // The device goes with the resource (the fixture's heap check finds a leak).
}

} // namespace
