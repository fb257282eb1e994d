// Presentation of decoded frames on a started board: which passes a frame
// takes (the kernels the engine ran), the frames left out and their marks,
// the history of shown frames, full deinterlacing of large streams, the
// skipped display and the decoder's field skipping.
#include <cstring>
#include <fstream>
#include <vector>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "driver_fixture.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "surface/surface.h"
#include "util/live_objects.h"
#include "video/present/presentation.h"
#include "video_kernels/video_kernels.h"

namespace
{

// Presents frames through PresentVideoFrame on a device built by hand, outside the runtime's
// table. A test calls MakeStream for the surfaces, writes into their state words what a decoder
// would have left there, and calls Present, which returns once the engine is idle, so that Kernels
// and the fields of d_ can be read. d_ keeps its counts and its history from one call to the next,
// so the order of the calls within a test is part of what is tested.
class PresentationTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // A fatal assertion returns from the function it stands in and no further, so the base's
        // failure has to be asked for here.
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg");
        const std::vector<uint8_t> file = videokernels::BuildKernelFile();
        // The kernel file is in place before OpenAndCreate, so a started driver finds it whenever
        // it looks for it.
        std::ofstream(SystemFile("QxvGPsh.hgp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        ASSERT_EQ(OpenAndCreate(), S_OK);
        cil_ = Device()->hw->cil;
        void *block = nullptr;
        ASSERT_EQ(osAllocMem(kVideoProcessRecordBytes, osTag("DQx "), &block), 0u);
        // The record belongs to the fixture: it is zeroed here, filled in by VideoProcessCreate
        // and freed in TearDown after VideoProcessDestroy.
        std::memset(block, 0, kVideoProcessRecordBytes);
        const GUID bob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &bob, c.VideoDesc.SampleWidth = 720, c.VideoDesc.SampleHeight = 576;
        ASSERT_EQ(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), cil_), S_OK);
        // Set once creation has succeeded, so TearDown does not destroy a device that was not
        // made.
        d_ = static_cast<VideoProcessDevice *>(block);
        d_->hwDevice = Device()->hw;
        savedProfile_ = cil_->profile;
        std::memset(profile_, 0, sizeof profile_);
    }
    void TearDown() override
    {
        // UseProfile points cil_ at bytes inside this fixture, so the driver's own profile goes
        // back before anything else is taken down.
        if (cil_)
            cil_->profile = savedProfile_;
        // decoder_ is a member of the fixture and must leave the live list before its memory goes.
        if (decoderListed_)
            drvSetRemove(&Device()->hw->device->objects, &decoder_);
        // The device goes before the surfaces, because its history still points at frames it has
        // shown.
        if (d_) {
            VideoProcessDestroy(d_);
            osFreeMem(d_);
        }
        // resDestroy needs cil_, so the surfaces are given up before the base takes the driver
        // down.
        for (CilResource *r : made_) {
            resDestroy(cil_, r);
            osFreeMem(r);
        }
        DriverTest::TearDown();
    }
    // Makes a resource of count surfaces and lists it in made_, which owns it until TearDown. A
    // failure is recorded without stopping the test and gives null, so callers check the result.
    CilResource *Surface(uint32_t format, uint32_t usage, uint32_t w, uint32_t h, uint32_t count = 1)
    {
        CilResource *made = nullptr;
        InternalResourceDesc desc = {};
        desc.formatCode = format, desc.usage[0] = usage;
        desc.surfaceCount = count, desc.width = w, desc.height = h, desc.result = &made;
        EXPECT_EQ(CreateInternalResource(cil_, &desc, 0), S_OK);
        if (made)
            made_.push_back(made);
        return made;
    }
    // A decoder's output array and a 32-bit render target of its size.
    void MakeStream(uint32_t w, uint32_t h, uint32_t mode, uint32_t frameRate = 25, uint32_t bitRate = 5,
                    uint32_t pictures = 10, uint32_t frames = 4)
    {
        // The pool follows the stream's size. A test may make several streams, so the surfaces of
        // the last size are destroyed before the pool is set to w x h; the old source and target
        // stay in made_.
        DestroyVideoWorkSurfaces(&d_->pool);
        ResetVideoWorkSurfacePool(&d_->pool, cil_, w, h);
        source_ = Surface(95, 0x20200, w, h, frames);
        target_ = Surface(81, 0x20001, w, h);
        ASSERT_NE(source_, nullptr);
        ASSERT_NE(target_, nullptr);
        // What holds for the whole stream lies in the state entry of frame 0; the decoder's flags
        // lie in the entry of the frame they describe.
        uint32_t *e0 = VideoStateEntry(source_, 0);
        ASSERT_NE(e0, nullptr);
        e0[kStreamMode] = mode;
        e0[kStreamFrameRate] = frameRate;
        e0[kStreamBitRate] = bitRate;
        e0[kStreamPictures] = pictures;
    }
    // A decode device the presentation may call (listed as live).
    void ListDecoder()
    {
        std::memset(&decoder_, 0, sizeof decoder_);
        // StreamDecoder gives out a decoder that is listed as live, so the entry in the list
        // matters as much as the word written below. MakeStream must have run first, because that
        // word lies in source_.
        ASSERT_TRUE(drvSetInsert(&Device()->hw->device->objects, &decoder_, kObjectDecodeDevice));
        decoderListed_ = true;
        VideoStateEntry(source_, 0)[kStreamDecoder] = uint32_t(uintptr_t(&decoder_));
    }
    void UseProfile(uint32_t appId)
    {
        // The bytes were zeroed in SetUp, so apart from the id everything in this profile reads as
        // zero.
        auto *p = reinterpret_cast<__CilAppProfile *>(profile_);
        p->appId = appId;
        cil_->profile = p;
    }
    // Shows one frame at its own size; fields of 0 asks for the whole frame. The record is cleared
    // first, so Kernels then tells of this call alone.
    HRESULT Present(uint32_t index, uint16_t fields, bool hd = false)
    {
        VideoPassRequest r = {};
        r.source = source_;
        r.sourceIndex = index;
        r.target = target_;
        r.srcRect = r.dstRect = {0, 0, LONG(source_->width), LONG(source_->height)};
        r.fieldFlags = fields;
        engine_->Video().ClearRecord();
        const HRESULT hr = hd ? PresentVideoFrameHD(d_, &r) : PresentVideoFrame(d_, &r);
        // The commands are sent and waited for before the record is read; until then the engine
        // may not have run them.
        cmFlushAll(cil_->cm);
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(engine_->Faults().empty());
        return hr;
    }
    // The kernels the engine ran, in order.
    std::vector<uint32_t> Kernels() const
    {
        std::vector<uint32_t> k;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                if (u.modelId >= 0x100)
                    k.push_back(u.modelId - 0x100);
        return k;
    }
    static bool Ran(const std::vector<uint32_t> &k, uint32_t kernel)
    {
        for (uint32_t v : k)
            if (v == kernel)
                return true;
        return false;
    }
    uint32_t TargetFlags() const { return VideoStateEntry(target_, 0)[kVideoStateFlags]; }
    // Gives a reference, so a test can set and clear the bits of frame i in place.
    uint32_t &DecoderFlags(uint32_t i) { return VideoStateEntry(source_, i)[kStreamDecoderFlags]; }

    __CilDevice *cil_ = nullptr;
    VideoProcessDevice *d_ = nullptr;
    CilResource *source_ = nullptr, *target_ = nullptr;
    std::vector<CilResource *> made_;
    DecodeDevice decoder_ = {};
    bool decoderListed_ = false;
    __CilAppProfile *savedProfile_ = nullptr;
    alignas(8) uint8_t profile_[512];
};

TEST_F(PresentationTest, APictureTheDecoderDroppedIsCountedAndMarkedNotShown)
{
    MakeStream(720, 576, 12);
    // The flag is set on frame 1 alone; frame 2 of the same stream counts as decoded.
    DecoderFlags(1) |= kDecoderNotDecoded;
    EXPECT_EQ(Present(1, 0), kVideoFrameNotShown);
    // The dropped picture counts as a presentation although no kernel ran for it.
    EXPECT_EQ(d_->presentCount, 1u);
    EXPECT_TRUE(TargetFlags() & kVideoStateFrameNotValid);
    EXPECT_TRUE(Kernels().empty());
    // The next decoded picture clears the mark.
    EXPECT_EQ(Present(2, 0), S_OK);
    EXPECT_FALSE(TargetFlags() & kVideoStateFrameNotValid);
    EXPECT_EQ(d_->presentCount, 2u);
    EXPECT_EQ(Kernels(), std::vector<uint32_t>{4}) << "one frame converted straight into the target";
}

TEST_F(PresentationTest, TheFirstTwoPresentationsHaveNoPreviousFrameAndRepeatsTakeTheOtherField)
{
    MakeStream(720, 576, 12);
    // This device presented the stream before: no change of owner.
    VideoStateEntry(source_, 0)[kStreamPresenter] = uint32_t(uintptr_t(d_));
    // Frames 0 and 1: the single-field pass, no previous frame yet.
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Present(i, kFieldFirst);
        const std::vector<uint32_t> k = Kernels();
        EXPECT_TRUE(Ran(k, 7));
        EXPECT_FALSE(Ran(k, 9));
    }
    // Both showings were counted, and from here on the device has earlier frames to work with.
    EXPECT_EQ(d_->presentCount, 2u);
    // Frame 2 three times with the first field: the multi-field chain, with
    // the motion stage while the parity asks for it; the third showing
    // takes the second field.
    const struct {
        bool motion;
        uint32_t repeat;
    } rows[] = {{true, 0}, {true, 1}, {false, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.repeat);
        Present(2, kFieldFirst);
        const std::vector<uint32_t> k = Kernels();
        EXPECT_EQ(Ran(k, 18), row.motion);
        EXPECT_TRUE(Ran(k, 9));
        EXPECT_TRUE(Ran(k, 14));
        EXPECT_TRUE(Ran(k, 12));
        EXPECT_FALSE(Ran(k, 7));
        // The count starts at 0 for the first showing of a frame, so the third showing reads 2,
        // where kernel 18 drops out of the chain.
        EXPECT_EQ(d_->repeatCount, row.repeat);
        EXPECT_EQ(d_->fieldParity, 1u);
    }
    EXPECT_EQ(d_->shownSurface[0], source_);
    EXPECT_EQ(d_->shownIndex[0], 2);
    // Three showings of frame 2 take one place in the history: the entry behind it is frame 1.
    EXPECT_EQ(d_->shownIndex[1], 1);
}

TEST_F(PresentationTest, LargeH264StreamsKeepFullDeinterlacingBelowTheirBitRate)
{
    // Both limits are tried at their edge: a bit rate of 19 with 151 pictures keeps the full
    // chain, while a rate of 20 or a count of 150 loses it.
    const struct {
        uint32_t bitRate, pictures;
        bool full;
    } rows[] = {{19, 151, true}, {20, 151, false}, {19, 150, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bitRate);
        MakeStream(1920, 1088, 16, 24, row.bitRate, row.pictures, 1);
        // d_ lives on through the rows. Without this reset the third row would start with the
        // fallback the second one set and prove nothing.
        d_->motionFallback = 0;
        // Puts the device past its first two presentations, which would take the single-field
        // pass.
        d_->presentCount = 2;
        d_->ownerChanged = 0;
        VideoStateEntry(source_, 0)[kStreamPresenter] = uint32_t(uintptr_t(d_));
        // MakeStream has destroyed the work surfaces of the row before, so pointers still held in
        // d_ are dropped before a presentation can follow them.
        for (CilResource *&r : d_->refSurface)
            r = nullptr;
        d_->pairSurface = nullptr;
        d_->flipSurface[0] = d_->flipSurface[1] = nullptr;
        Present(0, kFieldFirst);
        EXPECT_EQ(d_->motionFallback, row.full ? 0u : 1u);
        EXPECT_EQ(Ran(Kernels(), 19), row.full) << "the strip chain's first stage";
    }
}

TEST_F(PresentationTest, APendingPictureSkipsTheDisplayAndTheFieldsTakeTheSimplePathForTwoFrames)
{
    MakeStream(720, 576, 12);
    DecoderFlags(0) |= kDecoderPending;
    EXPECT_EQ(Present(0, kFieldFirst), kVideoFrameNotShown);
    EXPECT_TRUE(TargetFlags() & kVideoStateFrameNotValid);
    EXPECT_EQ(d_->skipDisplay, 1u);
    // The pending picture starts a countdown that outlasts it: the following presentations run it
    // down, although their own frames are not pending.
    EXPECT_EQ(d_->skipCountdown, 2u);
    EXPECT_EQ(d_->motionFallback, 1u);
    DecoderFlags(0) &= ~kDecoderPending;
    const uint32_t countdown[] = {1, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Present(1 + i, kFieldFirst);
        EXPECT_EQ(d_->skipCountdown, countdown[i]);
        // The countdown goes from 2 to 1 to 0, and skipDisplay falls with the step that reaches 0,
        // not before.
        EXPECT_EQ(d_->skipDisplay, i == 0 ? 1u : 0u);
    }
}

TEST_F(PresentationTest, WithoutDeinterlacingRepeatsAreLeftOutAndFieldsIgnored)
{
    MakeStream(720, 576, 12);
    cil_->options.QxGDW_VIDEO_DisableDeinterlacing = 1;
    EXPECT_EQ(Present(0, kFieldFirst), S_OK);
    EXPECT_EQ(Kernels(), std::vector<uint32_t>{4}) << "the frame converted whole, no field pass";
    // The same frame again with its other field. With fields ignored it would be the same picture,
    // so it is left out and marked.
    EXPECT_EQ(Present(0, kFieldSecond), kVideoFrameNotShown);
    EXPECT_TRUE(TargetFlags() & kVideoStateFrameNotValid);
    EXPECT_TRUE(Kernels().empty());
    cil_->options.QxGDW_VIDEO_DisableDeinterlacing = 0;
}

TEST_F(PresentationTest, TheDecoderSkipsFieldsByGrantAndPresentKind)
{
    // ListDecoder writes into the stream's state, so the stream is made first.
    MakeStream(1920, 1088, 16, 30, 30, 10);
    ListDecoder();
    const struct {
        const char *name;
        uint32_t granted, kind, skipOdd, appId;
        uint16_t fields;
        int32_t skip;
        bool shown;
    } rows[] = {
        {"granted, profile 330, first field", 1, 0, 0, 330, kFieldFirst, 2, true},
        {"granted, profile 330, second field", 1, 0, 0, 330, kFieldSecond, 1, true},
        {"granted, another profile", 1, 0, 0, 12, kFieldFirst, 0, true},
        {"kind 1", 0, 1, 0, 0, kFieldSecond, 0, true},
        {"kind 2 skipping odd fields: second field", 0, 2, 1, 0, kFieldSecond, 2, false},
        {"kind 3 skipping odd fields: first field", 0, 3, 1, 0, kFieldFirst, 2, true},
        {"kind 2 without the option", 0, 2, 0, 0, kFieldSecond, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        cil_->videoPlaybackGranted = row.granted;
        Device()->hw->videoPlaybackMode = row.kind;
        cil_->options.QxGDW_VIDEO_SkipOddForOverlay = row.skipOdd;
        UseProfile(row.appId);
        // None of the rows expects -5, so a match shows that the presentation wrote the field,
        // also where the expected value is 0.
        decoder_.skipFieldParity = -5;
        const HRESULT hr = Present(0, row.fields);
        EXPECT_EQ(decoder_.skipFieldParity, row.skip);
        // A frame counts as left out when the return code and the target's mark both say so.
        EXPECT_EQ(hr == kVideoFrameNotShown && (TargetFlags() & kVideoStateFrameNotValid), !row.shown);
    }
    cil_->videoPlaybackGranted = 0;
    Device()->hw->videoPlaybackMode = 0;
}

TEST_F(PresentationTest, TheHdRoadNeitherDeinterlacesNorKeepsASkippedDisplay)
{
    MakeStream(720, 576, 12);
    DecoderFlags(0) |= kDecoderPending;
    EXPECT_EQ(Present(0, kFieldFirst, true), kVideoFrameNotShown);
    EXPECT_TRUE(TargetFlags() & kVideoStateFrameNotValid);
    // The ordinary road would set the skip and the fallback here; on this one a pending picture
    // costs its own showing and nothing more.
    EXPECT_EQ(d_->skipDisplay, 0u);
    EXPECT_EQ(d_->motionFallback, 0u);
    // Fields go straight to the output pass, which takes the field's lines.
    for (uint32_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Present(i, kFieldFirst, true), S_OK);
        EXPECT_EQ(Kernels(), std::vector<uint32_t>{4});
        EXPECT_EQ(d_->pairSurface, nullptr);
        EXPECT_EQ(d_->refSurface[1], nullptr);
    }
}

TEST_F(PresentationTest, ADestroyedDecoderIsNeverCalled)
{
    MakeStream(720, 576, 12);
    // A word that names no listed object: StreamDecoder answers null for it instead of handing the
    // address on.
    VideoStateEntry(source_, 0)[kStreamDecoder] = 0x12345678;
    EXPECT_EQ(StreamDecoder(d_, source_), nullptr);
    ListDecoder();
    EXPECT_EQ(StreamDecoder(d_, source_), &decoder_);
}

TEST_F(PresentationTest, RedirectionTakesTheNextWrapTargetAndTheWindowInSourcePixels)
{
    CilResource *source = Surface(95, 0x20000, 1440, 1152);
    CilResource *target = Surface(81, 0x20001, 720, 576);
    CilResource *wraps[3] = {Surface(81, 0x20001, 720, 576), Surface(81, 0x20001, 720, 576),
                             Surface(81, 0x20001, 720, 576)};
    ASSERT_NE(wraps[2], nullptr);
    cil_->options.QxGDW_VIDEO_WrapVPRTNum = 3;
    uint32_t *t0 = VideoStateEntry(target, 0);
    // The ring keeps the runtime's resources: the record lies inside each.
    for (uint32_t i = 0; i < 3; ++i)
        t0[kVideoStateWrapList + i] =
            uint32_t(uintptr_t(reinterpret_cast<uint8_t *>(wraps[i]) - offsetof(HwResource, record)));
    VideoPassRequest r = {};
    r.source = source;
    r.target = target;
    r.srcRect = {1, 2, 3, 4};
    CilResource *t = target;
    uint32_t ti = 0;
    // No window: nothing changes.
    RedirectToWrapTarget(&r, d_, &t, &ti);
    EXPECT_EQ(t, target);
    EXPECT_EQ(r.srcRect.right, 3);
    // The window, in the destination's pixels; the ring's first target is on screen.
    const uint32_t window[4] = {10, 20, 800, 500}, shown[4] = {0, 0, 720, 576};
    for (uint32_t i = 0; i < 4; ++i) {
        t0[kStateWindowSource + i] = window[i];
        t0[kStateWindowTarget + i] = shown[i];
    }
    // The ring's index is kept in the state of its first target. With -1 no target has been taken
    // yet; target 0 is on screen, so the search passes it and takes 1.
    VideoStateEntry(wraps[0], 0)[kVideoStateWrapIndex] = uint32_t(-1);
    VideoStateEntry(wraps[0], 0)[kVideoStateFlags] |= kVideoStateOnScreen;
    RedirectToWrapTarget(&r, d_, &t, &ti);
    EXPECT_EQ(t, wraps[1]);
    EXPECT_EQ(ti, 0u);
    EXPECT_EQ(r.target, wraps[1]);
    EXPECT_EQ(VideoStateEntry(wraps[0], 0)[kVideoStateWrapIndex], 1u);
    EXPECT_EQ(t0[kVideoStateWrapIndex], 1u);
    // Twice the destination's size: the window doubles, its right edge kept inside the source.
    EXPECT_EQ(r.srcRect.left, 20);
    EXPECT_EQ(r.srcRect.top, 40);
    // 800 doubled is 1600, cut to the source's width of 1440; the bottom, 500 doubled, is 1000 and
    // fits within 1152.
    EXPECT_EQ(r.srcRect.right, 1440);
    EXPECT_EQ(r.srcRect.bottom, 1000);
    EXPECT_EQ(r.dstRect.right, 720);
    EXPECT_EQ(r.dstRect.bottom, 576);
    // The index stays where the ring was left when that target is free.
    VideoStateEntry(wraps[0], 0)[kVideoStateFlags] &= ~kVideoStateOnScreen;
    // Target 0 is free again, yet the search goes on from index 1 rather than from the start, so
    // it ends at 2.
    VideoStateEntry(wraps[1], 0)[kVideoStateFlags] |= kVideoStateOnScreen;
    // The call before replaced t by wraps[1]. The list of the ring lies in target's state, so t
    // must name target again.
    t = target;
    RedirectToWrapTarget(&r, d_, &t, &ti);
    EXPECT_EQ(t, wraps[2]) << "1 is on screen";
}

} // namespace
