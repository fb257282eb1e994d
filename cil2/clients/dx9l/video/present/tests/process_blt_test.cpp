// The video-process blit through the runtime's table on a started board:
// records the application may send wrong, the ProcAmp values, the
// constriction, the field of each sample format and the samples of the
// median mode.
#include <cstring>
#include <fstream>
#include <vector>

#include "decode/guids.h"
#include "hw/hw_device.h"
#include "resources_fixture.h"
#include "video/present/presentation.h"
#include "video_kernels/video_kernels.h"

namespace
{

constexpr uint32_t kBltTestNv12 = 0x3231564E; // "NV12"

class ProcessBlt : public Resources
{
  protected:
    void SetUp() override
    {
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
        if (d_) {
            EXPECT_EQ(F().pfnDestroyVideoProcessDevice(Dev(), d_), S_OK);
        }
        Resources::TearDown();
    }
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
        const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set = {d_, target_, 0};
        ASSERT_EQ(F().pfnSetVideoProcessRenderTarget(Dev(), &set), S_OK);
    }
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
    static DXVADDI_VIDEOSAMPLE Sample(HwResource *r, uint32_t index, uint32_t w, uint32_t h)
    {
        DXVADDI_VIDEOSAMPLE s = {};
        s.SrcResource = r;
        s.SrcSubResourceIndex = index;
        s.SrcRect = s.DstRect = {0, 0, LONG(w), LONG(h)};
        s.SampleFormat = 2; // progressive
        return s;
    }
    D3DDDIARG_VIDEOPROCESSBLT Blt(const DXVADDI_VIDEOSAMPLE *samples, UINT count, uint32_t w, uint32_t h)
    {
        D3DDDIARG_VIDEOPROCESSBLT b = {};
        b.hVideoProcess = d_;
        b.TargetRect = {0, 0, LONG(w), LONG(h)};
        b.ProcAmpValues.Contrast.ll = 0x10000;
        b.ProcAmpValues.Saturation.ll = 0x10000;
        b.pSrcSurfaces = samples;
        b.NumSrcSurfaces = count;
        return b;
    }
    HRESULT Run(const D3DDDIARG_VIDEOPROCESSBLT &b)
    {
        engine_->Video().ClearRecord();
        const HRESULT hr = F().pfnVideoProcessBlt(Dev(), &b);
        cmFlushAll(Device()->hw->cil->cm);
        EXPECT_TRUE(WaitIdle());
        return hr;
    }
    uint32_t SizedSurfaces() const
    {
        uint32_t n = 0;
        for (CilResource *s : d_->pool.sized)
            n += s != nullptr;
        return n;
    }
    std::vector<uint8_t> TargetBytes() { return ReadAllocation(target_->record.allocRecords[0]); }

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
        DXVADDI_VIDEOSAMPLE s = good;
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(&s, 1, 64, 64);
        b.BackgroundColor = {0xFF00, 0x1000, 0xE000, 0xFF00}; // a colour no draw leaves by chance
        b.TargetRect.left = 8; // the video does not cover it: a clear would come first
        row.change(b, s);
        EXPECT_EQ(Run(b), E_INVALIDARG);
        EXPECT_TRUE(engine_->Video().Starts().empty());
        EXPECT_EQ(TargetBytes(), before);
    }
}

TEST_F(ProcessBlt, ProcAmpValuesAndConstriction)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *plain = Plain(64, 64);
    const DXVADDI_VIDEOSAMPLE s = Sample(plain, 0, 64, 64);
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
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(d_->pool.sizedUsed[i], 0u) << "given back";
    }
}

TEST_F(ProcessBlt, EachSampleFormatGivesItsField)
{
    MakeDevice(decodeguid::kVideoProcBob, 64, 64);
    HwResource *video = Video(64, 64, 8);
    ASSERT_NE(video, nullptr);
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
        DXVADDI_VIDEOSAMPLE s = Sample(video, index++, 64, 64);
        s.SampleFormat = row.format;
        s.Start = 1000;
        D3DDDIARG_VIDEOPROCESSBLT b = Blt(&s, 1, 64, 64);
        b.TargetFrame = row.sameTime ? 1000 : 1500;
        d_->fieldParity = 7;
        EXPECT_EQ(Run(b), S_OK);
        const uint32_t *e = VideoStateEntry(&video->record, index - 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ((e[kVideoStateFlags] & kPresentFieldOutput) != 0, row.fields);
        if (row.fields) {
            EXPECT_EQ(d_->fieldParity, row.parity);
        }
    }
}

TEST_F(ProcessBlt, TheMedianModeTakesThePastSampleFirst)
{
    MakeDevice(decodeguid::kOwnDeinterlaceSd, 64, 64);
    EXPECT_EQ(d_->mode, 3u);
    HwResource *video = Video(64, 64, 4);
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

} // namespace
