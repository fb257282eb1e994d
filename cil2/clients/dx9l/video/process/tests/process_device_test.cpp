// The video-process device through the runtime's table on a started board:
// the processing mode of each processor GUID, the live count, the work
// surfaces of the pool, the trace lines and the render-target choice with
// the wrap render targets.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "decode/guids.h"
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "hw/wrap_ring.h"
#include "resources_fixture.h"
#include "video/job/kernel_requests.h"
#include "video/process/process_device.h"

namespace
{

constexpr uint32_t kProcNv12 = 0x3231564E; // "NV12"

// Fixture for the tests that go through the runtime's function table instead of calling the
// process functions directly. The difference matters for the live count: a device made through the
// table is counted, while one made with VideoProcessCreate alone is not.
class ProcessDevice : public Resources
{
  protected:
    HardwareDevice *Hw() { return Device()->hw; }
    __CilDevice *Cil() { return Device()->hw->cil; }

    // The handle is copied out whatever the result. The argument block starts zeroed, so a refused
    // creation gives the caller null as long as the driver stores no handle in it.
    HRESULT Create(const GUID &guid, uint32_t width, uint32_t height, VideoProcessDevice **out)
    {
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &guid;
        c.VideoDesc.SampleWidth = width, c.VideoDesc.SampleHeight = height;
        c.RenderTargetFormat = D3DDDIFMT_X8R8G8B8;
        const HRESULT hr = F().pfnCreateVideoProcessDevice(Dev(), &c);
        *out = static_cast<VideoProcessDevice *>(c.hVideoProcess);
        return hr;
    }
    HRESULT Destroy(VideoProcessDevice *d) { return F().pfnDestroyVideoProcessDevice(Dev(), d); }
    HRESULT SetTarget(VideoProcessDevice *d, HwResource *r, uint32_t index)
    {
        const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET args = {d, r, index};
        return F().pfnSetVideoProcessRenderTarget(Dev(), &args);
    }
    // Video escapes of a command sent since the runtime's list was cleared.
    uint32_t VideoEscapes(uint32_t command) const
    {
        // The size test comes first because the runtime's list also holds escapes of other kinds,
        // whose first word may happen to equal the command. The empty test must precede words[0].
        uint32_t n = 0;
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            if (e.size == sizeof(QxgmVideoEscape) && !e.words.empty() && e.words[0] == command)
                ++n;
        return n;
    }
    // The decode-target flag matters here: the callers go on to read a state entry of these
    // surfaces with VideoStateEntry, which gives null for a surface that keeps none. The count
    // becomes the number of sub-resources.
    HwResource *Nv12(uint32_t surfaces = 1)
    {
        Spec s;
        s.format = kProcNv12, s.flags = D3DDDIRF_DECODERENDERTARGET, s.surfaces = surfaces;
        return Make(s);
    }
};

// The odd size shows the rounding up to multiples of 16: 721 + 15 = 736, already 46 * 16, and 481
// + 15 = 496, which is 31 * 16. The pool must take the rounded size, not the requested one.
TEST_F(ProcessDevice, EachGuidGivesItsModeAndAnyOtherIsRefused)
{
    const struct {
        GUID guid;
        uint32_t mode;
    } rows[] = {
        {decodeguid::kVideoProcProgressive, 1}, {decodeguid::kVideoProcBob, 2},
        {decodeguid::kOwnDeinterlaceSd, 3},     {decodeguid::kOwnProcessor2, 4},
        {decodeguid::kOwnProcessor3, 5},        {decodeguid::kOwnProcessor4, 6},
        {decodeguid::kOwnProcessor5, 7},
    };
    // Counts are compared with this starting value rather than with zero, so the test does not
    // depend on what the fixture already made.
    const uint32_t live = Cil()->videoProcessDevices;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        VideoProcessDevice *d = nullptr;
        ASSERT_EQ(Create(r.guid, 721, 481, &d), S_OK);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->mode, r.mode);
        EXPECT_EQ(d->srcWidth, 736u);
        EXPECT_EQ(d->srcHeight, 496u);
        EXPECT_EQ(d->pool.width, 736u);
        EXPECT_EQ(d->pool.height, 496u);
        EXPECT_EQ(d->pool.device, Cil());
        EXPECT_EQ(d->hwDevice, Hw());
        EXPECT_EQ(d->shownIndex[0], -1);
        EXPECT_EQ(d->shownIndex[1], -1);
        EXPECT_EQ(Cil()->videoProcessDevices, live + 1);
        EXPECT_EQ(Destroy(d), S_OK);
        EXPECT_EQ(Cil()->videoProcessDevices, live);
    }
    // Only the first six rows for the DXVA-HD table.
    EXPECT_EQ(VideoProcessModeOf(decodeguid::kOwnProcessor5, 6), 0u);
    // The second argument limits the lookup to the leading rows. The GUID of mode 7 is the seventh
    // row and falls outside a limit of 6, giving 0, while the sixth row is the last one still
    // found.
    EXPECT_EQ(VideoProcessModeOf(decodeguid::kOwnProcessor4, 6), 6u);

    // A refused GUID leaves no record and no count.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const GUID unknown = decodeguid::Family(0x1B81BE00);
    // Starts as a non-null pointer so that the null check below proves the refused creation really
    // overwrote it.
    VideoProcessDevice *d = reinterpret_cast<VideoProcessDevice *>(this);
    EXPECT_EQ(Create(unknown, 64, 64, &d), E_INVALIDARG);
    EXPECT_EQ(d, nullptr);
    // VideoProcessCreate frees the record itself when it refuses the GUID. An unchanged block
    // count shows that it was freed, and a caller that freed it again would release the block
    // twice.
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(Cil()->videoProcessDevices, live);
}

TEST_F(ProcessDevice, DestroyGivesBackOnlyTheCountItsCreationTook)
{
    // A private device, as the overlay makes one: created, never counted.
    VideoProcessDevice *own = nullptr;
    void *block = nullptr;
    // The block is allocated here because VideoProcessCreate only fills a record it is given.
    // Skipping the table's entry also skips the counting, so the record's counted field stays
    // unset.
    ASSERT_EQ(osAllocMem(kVideoProcessDeviceBytes, osTag("DQx "), &block), 0u);
    const GUID guid = decodeguid::kVideoProcBob;
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
    c.pVideoProcGuid = &guid, c.VideoDesc.SampleWidth = 64, c.VideoDesc.SampleHeight = 64;
    ASSERT_EQ(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), Cil()), S_OK);
    own = static_cast<VideoProcessDevice *>(c.hVideoProcess);
    VideoProcessDevice *counted = nullptr;
    ASSERT_EQ(Create(guid, 64, 64, &counted), S_OK);
    // Taken after both creations, so it includes the counted device but not the private one. If
    // destroying the private device lowered it, the second destruction would end one below live -
    // 1.
    const uint32_t live = Cil()->videoProcessDevices;
    runtime_->ClearEscapes();
    EXPECT_EQ(VideoProcessDestroy(own), S_OK);
    EXPECT_EQ(Cil()->videoProcessDevices, live) << "the private device was not counted";
    EXPECT_EQ(VideoEscapes(24), 1u) << "the zero presentation count, with an empty pool";
    // VideoProcessDestroy leaves the record to its caller, so the block is freed here, and only
    // afterwards, since the destruction still works on it.
    osFreeMem(own);
    EXPECT_EQ(Destroy(counted), S_OK);
    EXPECT_EQ(Cil()->videoProcessDevices, live - 1);
}

// A pool surface is tracked by two parallel arrays, the pointer and its used word. Release clears
// only the used word and keeps the surface for the next request; only DestroyVideoWorkSurfaces
// gives the memory back.
TEST_F(ProcessDevice, PoolHandsOutTakesBackAndDestroysItsSurfaces)
{
    VideoProcessDevice *d = nullptr;
    ASSERT_EQ(Create(decodeguid::kVideoProcBob, 100, 50, &d), S_OK);
    // Taken after the device exists and before its first work surface, so that returning to this
    // number means the surfaces are gone while the device's own blocks remain.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    VideoWorkSurfacePool &pool = d->pool;
    CilResource *a = AcquireVideoWorkSurface(&pool);
    CilResource *b = AcquireVideoWorkSurface(&pool);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << "an in-use surface is not handed out again";
    // The size is the pool's, rounded at creation: 100 becomes 112 (7 * 16) and 50 becomes 64 (4 *
    // 16).
    EXPECT_EQ(a->width, 112u);
    EXPECT_EQ(a->height, 64u);
    EXPECT_EQ(a->format, 69u);
    CilResource *t = AcquireTiledVideoWorkSurface(&pool, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, 95u);
    EXPECT_EQ(t->subresourceCount, 2u);
    EXPECT_EQ(pool.tiled[0], t);

    ReleaseVideoWorkSurface(&pool, a);
    ReleaseVideoWorkSurface(&pool, a); // twice: stays free
    EXPECT_EQ(pool.yuy2Used[0], 0u);
    EXPECT_EQ(pool.yuy2Used[1], 1u);
    // A surface the pool does not hold changes nothing.
    CilResource foreign = {};
    ReleaseVideoWorkSurface(&pool, &foreign);
    ReleaseVideoWorkSurface(&pool, nullptr);
    EXPECT_EQ(pool.yuy2Used[1], 1u);
    EXPECT_EQ(pool.tiledUsed[0], 1u);
    EXPECT_EQ(AcquireVideoWorkSurface(&pool), a) << "the released surface comes back";
    // A tiled surface with too few sub-resources is not handed out.
    ReleaseVideoWorkSurface(&pool, t);
    // The free surface t has two sub-resources, one short of the three wanted, so it stays in slot
    // 0 and a new surface is made in slot 1.
    CilResource *t3 = AcquireTiledVideoWorkSurface(&pool, 3);
    EXPECT_NE(t3, t);
    EXPECT_EQ(pool.tiled[1], t3);
    // Two sub-resources satisfy a request for one, so t is reused although it is larger than
    // needed; t3 is still in use.
    EXPECT_EQ(AcquireTiledVideoWorkSurface(&pool, 1), t);

    // Eight of a kind at most.
    for (uint32_t i = 2; i < 8; ++i)
        EXPECT_NE(AcquireVideoWorkSurface(&pool), nullptr) << i;
    // Slots 0 and 1 are in use by a and b and the loop filled slots 2 to 7, so this ninth request
    // finds neither a free surface nor an empty slot.
    EXPECT_EQ(AcquireVideoWorkSurface(&pool), nullptr);

    // The YUY2 surfaces are still marked in use here. Destruction does not wait for a release, so
    // the pointers a, b, t and t3 must not be used after this call.
    DestroyVideoWorkSurfaces(&pool);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pool.yuy2[i], nullptr);
        EXPECT_EQ(pool.yuy2Used[i], 0u);
        EXPECT_EQ(pool.tiled[i], nullptr);
    }
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "every surface is gone";
    EXPECT_EQ(Destroy(d), S_OK);
}

// A blit may be sent to one of the device's wrap targets instead of the surface the runtime named.
// The rows vary the playback mode, the flags, the wrap list and the current index, then check
// which surface was chosen and whether the list survived.
TEST_F(ProcessDevice, RenderTargetFollowsTheDeviceWrapTargets)
{
    VideoProcessDevice *d = nullptr;
    ASSERT_EQ(Create(decodeguid::kVideoProcBob, 64, 64, &d), S_OK);
    __CilDevice *cil = Cil();
    // The ring size is the modulus of the index: with 3, index 2 advances to 0.
    cil->options.QxGDW_VIDEO_WrapVPRTNum = 3;
    HwResource *wraps[3] = {Nv12(), Nv12(), Nv12()};
    for (uint32_t i = 0; i < 3; ++i)
        cil->wrapRing[i] = wraps[i];
    // Two sub-resources, so the target can be set with index 1. That tells the two outcomes apart:
    // the surface itself keeps index 1, while a wrap target is written at index 0.
    HwResource *r = Nv12(2);
    ASSERT_NE(r, nullptr);
    uint32_t *s0 = VideoStateEntry(&r->record, 0);
    uint32_t *s1 = VideoStateEntry(&r->record, 1);
    // The entry of the first wrap target holds the current index for the whole ring, so the test
    // sets and reads it there even when another wrap target is chosen.
    uint32_t *w0 = VideoStateEntry(&wraps[0]->record, 0);
    ASSERT_NE(s0, nullptr);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(w0, nullptr);
    // State entries are 32-bit words, so the handle is stored cut to that width. In the rows, zero
    // in this word means an empty list.
    const uint32_t listed = uint32_t(uintptr_t(wraps[0]));
    const struct {
        const char *name;
        uint32_t kind, flags, list, wrapIndex, wrapFlags;
        int32_t target; // -1: the render target itself
        uint32_t index; // the wrap index stored after
        bool listKept;
    } rows[] = {
        {"first use", 1, kVideoStateRedirected, listed, 0xFFFFFFFF, 0, 0, 0, true},
        {"advances", 3, kVideoStateRedirected, listed, 0, 0, 1, 1, true},
        {"wraps around", 1, kVideoStateRedirected, listed, 2, 0, 0, 0, true},
        {"frame not valid: stays", 1, kVideoStateRedirected, listed, 1, kVideoStateFrameNotValid, 1, 1, true},
        {"kind 2: the list goes", 2, kVideoStateRedirected, listed, 0, 0, -1, 0, false},
        {"not redirected", 1, 0, listed, 0, 0, -1, 0, false},
        {"keep the list", 2, kVideoStateKeepWrapList, listed, 0, 0, -1, 0, true},
        {"empty list", 1, kVideoStateRedirected, 0, 0, 0, -1, 0, true},
    };
    // An index of 0xFFFFFFFF means no frame yet; adding one gives 0, the first wrap target. With
    // the frame-not-valid flag in the first wrap target's entry, index 1 stays 1, so a frame not
    // yet valid is written again instead of being skipped.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Hw()->videoPlaybackMode = row.kind;
        s0[kVideoStateFlags] = row.flags;
        s0[kVideoStateWrapList] = row.list;
        s1[kVideoStateWrapList] = row.list;
        w0[kVideoStateWrapIndex] = row.wrapIndex;
        w0[kVideoStateFlags] = row.wrapFlags;
        // The flags were set in entry 0 while the call names sub-resource 1, so the choice has to
        // take the flags from the first entry whichever sub-resource is the target.
        ASSERT_EQ(SetTarget(d, r, 1), S_OK);
        EXPECT_EQ(d->lastTarget, &r->record);
        EXPECT_EQ(d->lastTargetIndex, 1u);
        if (row.target < 0) {
            EXPECT_EQ(d->target, &r->record);
            EXPECT_EQ(d->targetIndex, 1u);
        } else {
            EXPECT_EQ(d->target, &wraps[row.target]->record);
            EXPECT_EQ(d->targetIndex, 0u);
            // The new index goes to two places, the first wrap target's entry and entry 0 of the
            // render target, and the two must agree.
            EXPECT_EQ(w0[kVideoStateWrapIndex], row.index);
            EXPECT_EQ(s0[kVideoStateWrapIndex], row.index);
            EXPECT_EQ(VideoStateEntry(&wraps[row.target]->record, 0)[kVideoStateFlags] & kVideoStateFrameNotValid,
                      0u)
                << "the chosen frame is valid";
        }
        // The comparison is with the value the row put in. The row with the empty list has 0
        // before and after, so it counts as kept.
        EXPECT_EQ(s1[kVideoStateWrapList] == row.list, row.listKept);
    }
    // A target it does not hold, a sub-resource past its end, a foreign handle.
    EXPECT_EQ(SetTarget(d, r, 2), E_INVALIDARG);
    alignas(8) uint8_t foreign[512] = {};
    EXPECT_EQ(SetTarget(d, reinterpret_cast<HwResource *>(foreign), 0), E_INVALIDARG);
    // The playback mode and the ring belong to the shared device, not to d. The test set them by
    // hand and takes them out again before the destruction.
    Hw()->videoPlaybackMode = 0;
    for (uint32_t i = 0; i < 3; ++i)
        cil->wrapRing[i] = nullptr;
    EXPECT_EQ(Destroy(d), S_OK);
}

// Setting a target asks the kernel driver for playback, command 13, only when the profile's id is
// one of 299, 317, 318 or 330 and the target is RGB. Id 324 does not ask even with an RGB target.
TEST_F(ProcessDevice, ProfiledPlayersAskForPlaybackOnlyWithAnRgbTarget)
{
    VideoProcessDevice *d = nullptr;
    ASSERT_EQ(Create(decodeguid::kVideoProcBob, 64, 64, &d), S_OK);
    Spec rgb;
    rgb.format = D3DDDIFMT_X8R8G8B8, rgb.flags = D3DDDIRF_RENDERTARGET;
    HwResource *target = Make(rgb);
    HwResource *video = Nv12();
    __CilDevice *cil = Cil();
    __CilAppProfile *saved = cil->profile;
    // Larger than the structure, with the full size written to recordSize below. The head is built
    // apart and copied in, leaving the bytes behind it zero.
    std::vector<uint8_t> profile(sizeof(__CilAppProfile) + 64, 0);
    const struct {
        uint32_t id;
        bool rgbTarget, asks;
    } rows[] = {
        {299, true, true},   {317, true, true},  {318, true, true}, {330, true, true},
        {324, true, false},  {0, true, false},   {299, false, false}, {330, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.id << (r.rgbTarget ? " rgb" : " nv12"));
        __CilAppProfile head{};
        head.recordSize = uint32_t(profile.size());
        head.appId = r.id;
        std::memcpy(profile.data(), &head, sizeof head);
        cil->profile = reinterpret_cast<__CilAppProfile *>(profile.data());
        // A grant the kernel driver no longer gives clears the history.
        cil->videoPlaybackGranted = 1;
        // Marks for the history check: one surface and one index, in different slots. A lost grant
        // must reset both, the surface to null and the index to -1; without a request both stay as
        // they are, as does the grant.
        d->shownSurface[0] = &target->record;
        d->shownIndex[2] = 5;
        runtime_->ClearEscapes();
        ASSERT_EQ(SetTarget(d, r.rgbTarget ? target : video, 0), S_OK);
        EXPECT_EQ(VideoEscapes(13), r.asks ? 1u : 0u);
        EXPECT_EQ(cil->videoPlaybackGranted, r.asks ? 0u : 1u);
        EXPECT_EQ(d->shownSurface[0] == nullptr, r.asks);
        EXPECT_EQ(d->shownIndex[2] == -1, r.asks);
        EXPECT_EQ(d->target, r.rgbTarget ? &target->record : &video->record) << "not granted: no redirection";
    }
    // The profile bytes live in a local vector, so the device must have its old pointer back
    // before the vector goes away.
    cil->profile = saved;
    cil->videoPlaybackGranted = 0;
    EXPECT_EQ(Destroy(d), S_OK);
}

TEST_F(ProcessDevice, EngineClassComesFromTheKernelDriverUnlessVideoRequestsAreOff)
{
    runtime_->ClearEscapes();
    VideoProcessDevice *d = nullptr;
    ASSERT_EQ(Create(decodeguid::kVideoProcBob, 64, 64, &d), S_OK);
    EXPECT_EQ(VideoEscapes(23), 1u);
    EXPECT_LE(d->engineClass, 3u);
    // 7 lies outside the range 0 to 3, so an answer that was never stored would show. The same
    // value is used again below for the failing request, which must store 0.
    uint32_t asked = 7;
    EXPECT_EQ(QueryVideoEngineClass(Cil(), &asked), S_OK);
    EXPECT_EQ(asked, d->engineClass);
    EXPECT_EQ(Destroy(d), S_OK);
    cilVideoEscapesOff = 1;
    runtime_->ClearEscapes();
    asked = 7;
    EXPECT_EQ(QueryVideoEngineClass(Cil(), &asked), E_INVALIDARG);
    EXPECT_EQ(asked, 0u);
    // A failed query does not fail the creation: the device is made with class 0, and the count of
    // command 23 shows that no request went out.
    ASSERT_EQ(Create(decodeguid::kVideoProcBob, 64, 64, &d), S_OK);
    EXPECT_EQ(d->engineClass, 0u);
    EXPECT_EQ(VideoEscapes(23), 0u);
    // The switch is a global, so it is put back for the tests that follow.
    cilVideoEscapesOff = 0;
    EXPECT_EQ(Destroy(d), S_OK);
}

class ProcessTrace : public ProcessDevice
{
  protected:
    // The option is passed into the set-up so that it is already in force when the device starts.
    void SetUp() override { SetUpProfiled({{"QxGDW_VIDEO_DXVATrace", 1}}); }
    // Read in binary mode so that the carriage returns reach the comparison unchanged on any host.
    static std::string Log()
    {
        std::ifstream in(sim::sandbox::HostPath("c:\\qxdxva.log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(ProcessTrace, LinesOfOneDeviceByteForByte)
{
    {
        // The text already in the file must still lead the log at the end, which proves that the
        // trace appends. The temporary stream closes at the end of the statement, before the
        // device writes its first line.
        std::ofstream(sim::sandbox::HostPath("c:\\qxdxva.log"), std::ios::binary) << "old\r\n";
    }
    VideoProcessDevice *d = nullptr;
    ASSERT_EQ(Create(decodeguid::kOwnProcessor3, 64, 64, &d), S_OK);
    Spec shape;
    shape.format = D3DDDIFMT_X8R8G8B8, shape.flags = D3DDDIRF_RENDERTARGET, shape.width = 320, shape.height = 200;
    HwResource *target = Make(shape);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    // Setting the same target and index again writes nothing, so the expected text below holds a
    // single SetRT line.
    ASSERT_EQ(SetTarget(d, target, 0), S_OK); // the same: no second line
    EXPECT_NE(target->record.miscFlags & 0x800, 0u) << "marked as a video-process target";
    ASSERT_EQ(Destroy(d), S_OK);
    char set[160];
    std::snprintf(set, sizeof set,
                  "                        VideoProc SetRT: 0x%08X[0], D3DDDIFormat=0x%08x, Width=320, "
                  "Height=200\r\n",
                  unsigned(uintptr_t(target)), unsigned(D3DDDIFMT_X8R8G8B8));
    // The order of the lines is part of the check: the format and mode line follows the success
    // line, and mode 5 is printed as UNKNOWN. 0x16 is 22, the value of X8R8G8B8 given as the
    // render-target format in Create.
    const std::string expect = std::string("old\r\n"
                                           "****** VideoProcessDevice::Creating... ****** \r\n"
                                           "****** VideoProcessDevice::Created successfully ****** \r\n"
                                           "  RT D3DDDIFORMAT = 0x16,   VIDEOPROCESS_UNKNOWN \r\n") +
                               set + "****** VideoProcessDevice::Destroy ****** \r\n";
    EXPECT_EQ(Log(), expect);
    // A refused GUID writes only the first line.
    std::ofstream(sim::sandbox::HostPath("c:\\qxdxva.log"), std::ios::binary) << "";
    // The log was just emptied, so only this creation's output is compared. The refusal falls
    // between the first line and the success line.
    EXPECT_EQ(Create(decodeguid::Family(0x1B81BE00), 64, 64, &d), E_INVALIDARG);
    EXPECT_EQ(Log(), "****** VideoProcessDevice::Creating... ****** \r\n");
}

// ---- The wrap ring -------------------------------------------------------------------

class WrapRing : public ProcessDevice
{
  protected:
    // The ring surfaces are destroyed through the hardware device and the profile points into this
    // fixture, so both are dealt with before the base class takes the device down.
    void TearDown() override
    {
        FreeRing();
        if (Hw() && Hw()->device)
            Hw()->device->profile = savedProfile_;
        ProcessDevice::TearDown();
    }
    // The profile is read only when the base set-up succeeded, since otherwise there may be no
    // device to read it from.
    void SetUp() override
    {
        ProcessDevice::SetUp();
        if (!HasFatalFailure())
            savedProfile_ = Hw()->device->profile;
    }
    uint32_t RingCount()
    {
        uint32_t n = 0;
        for (void *p : Cil()->wrapRing)
            n += p != nullptr;
        return n;
    }
    HwResource *Ring(uint32_t i) { return static_cast<HwResource *>(Cil()->wrapRing[i]); }
    // CreateWrapRing leaves an existing ring alone, so a test that wants another size or format
    // calls this first. The loop variable is a reference, so the null is written into the device's
    // ring itself.
    void FreeRing()
    {
        if (!Hw())
            return;
        for (void *&p : Cil()->wrapRing) {
            if (p)
                hwCall(Hw(), kHwDestroyResource, reinterpret_cast<HwWord>(p));
            p = nullptr;
        }
    }
    // Id 0 means no profile at all, a null pointer, not a record whose id is zero. The bytes are
    // kept in the fixture because the device holds the pointer after this returns.
    void UseProfile(uint32_t id)
    {
        profile_.assign(sizeof(__CilAppProfile) + 64, 0);
        __CilAppProfile head{};
        head.recordSize = uint32_t(profile_.size());
        head.appId = id;
        std::memcpy(profile_.data(), &head, sizeof head);
        Hw()->device->profile = id ? reinterpret_cast<__CilAppProfile *>(profile_.data()) : nullptr;
    }
    HwResource *Target(uint32_t format, uint32_t width = 48, uint32_t height = 32)
    {
        Spec s;
        s.format = format, s.flags = D3DDDIRF_RENDERTARGET | D3DDDIRF_VIDEO, s.width = width, s.height = height;
        return Make(s);
    }
    std::vector<uint8_t> profile_;
    __CilAppProfile *savedProfile_ = nullptr;
};

TEST_F(WrapRing, MadeOnceWithTheOptionsSizeAndListedInTheTarget)
{
    ASSERT_EQ(Cil()->options.QxGDW_VIDEO_WrapVPRTNum, 12u) << "the default";
    HwResource *target = Nv12(2);
    ASSERT_NE(target, nullptr);
    uint32_t *list = VideoStateEntry(&target->record, 1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CreateWrapRing(Hw(), &target->record, 1), S_OK);
    ASSERT_EQ(RingCount(), 12u);
    for (uint32_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        HwResource *r = Ring(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->format, 0x32595559u) << "YUY2";
        EXPECT_EQ(r->flags, 0x812081u);
        EXPECT_EQ(r->record.width, target->record.width);
        EXPECT_EQ(r->record.height, target->record.height);
        // Both bits must be set: 0x8000 + 0x20000 = 0x28000. Comparing with the mask, rather than
        // with zero, fails if either is missing.
        EXPECT_EQ(r->videoFlags & 0x28000u, 0x28000u) << "ring member, clear pending";
        EXPECT_EQ(r->ringIndex, i);
        // The list starts at word 19 of the entry, so twelve handles fill words 19 to 30. The zero
        // checked after the loop is word 31, and the index word 36 lies beyond the list.
        EXPECT_EQ(list[kVideoStateWrapList + i], uint32_t(uintptr_t(r)));
    }
    EXPECT_EQ(list[kVideoStateWrapList + 12], 0u);
    // The ring's position is kept in its first surface only; -1 means that no frame has been
    // placed yet.
    EXPECT_EQ(Ring(0)->ringCurrentIndex, -1);
    EXPECT_EQ(NextWrapRingIndex(Cil()->wrapRing, Cil()), -1) << "before the first frame";

    // A second creation changes nothing, not even the other target's list.
    void *before[kHwWrapRingSize];
    std::memcpy(before, Cil()->wrapRing, sizeof before);
    HwResource *other = Nv12();
    uint32_t *otherList = VideoStateEntry(&other->record, 0);
    ASSERT_NE(otherList, nullptr);
    // A recognisable mark instead of a handle: the second call returns S_OK but must not write the
    // ring into this target's list.
    otherList[kVideoStateWrapList] = 0x1234;
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    EXPECT_EQ(CreateWrapRing(Hw(), &other->record, 0), S_OK);
    EXPECT_EQ(std::memcmp(before, Cil()->wrapRing, sizeof before), 0);
    EXPECT_EQ(otherList[kVideoStateWrapList], 0x1234u);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

// An option of 0 still makes one surface, and 40 is cut to the number of slots. WrapRingSize must
// report the same limited number, because the index wraps at it.
TEST_F(WrapRing, SizeIsHeldToTheRingsSlots)
{
    const struct {
        uint32_t option, made;
    } rows[] = {{0, 1}, {1, 1}, {3, 3}, {kHwWrapRingSize, kHwWrapRingSize}, {40, kHwWrapRingSize}};
    HwResource *target = Nv12();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.option);
        Cil()->options.QxGDW_VIDEO_WrapVPRTNum = row.option;
        ASSERT_EQ(CreateWrapRing(Hw(), &target->record, 0), S_OK);
        EXPECT_EQ(RingCount(), row.made);
        EXPECT_EQ(WrapRingSize(Cil()), row.made);
        FreeRing();
    }
}

// YUY2 is the default whatever the target is. The option or profiles 299 and 324 switch to RGB,
// and only then does the target's format count: a 565 target gives a 565 ring, while A8R8G8B8
// still gives X8R8G8B8. Profile 330 does not switch.
TEST_F(WrapRing, FormatFollowsTheOptionTheProfileAndTheTarget)
{
    Cil()->options.QxGDW_VIDEO_WrapVPRTNum = 2;
    const struct {
        const char *name;
        uint32_t profile, useXrgb, targetFormat, ringFormat;
    } rows[] = {
        {"plain", 0, 0, D3DDDIFMT_X8R8G8B8, 0x32595559},
        {"565 target alone", 0, 0, D3DDDIFMT_R5G6B5, 0x32595559},
        {"option", 0, 1, D3DDDIFMT_X8R8G8B8, D3DDDIFMT_X8R8G8B8},
        {"option, 565 target", 0, 1, D3DDDIFMT_R5G6B5, D3DDDIFMT_R5G6B5},
        {"profile 299", 299, 0, D3DDDIFMT_A8R8G8B8, D3DDDIFMT_X8R8G8B8},
        {"profile 324", 324, 0, D3DDDIFMT_X8R8G8B8, D3DDDIFMT_X8R8G8B8},
        {"profile 324, 565 target", 324, 0, D3DDDIFMT_R5G6B5, D3DDDIFMT_R5G6B5},
        {"profile 330", 330, 0, D3DDDIFMT_R5G6B5, 0x32595559},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        UseProfile(row.profile);
        Cil()->options.QxGDW_VIDEO_UseXRGBWrapVPRT = row.useXrgb;
        HwResource *target = Target(row.targetFormat);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(CreateWrapRing(Hw(), &target->record, 0), S_OK);
        ASSERT_EQ(RingCount(), 2u);
        EXPECT_EQ(Ring(0)->format, row.ringFormat);
        EXPECT_EQ(Ring(1)->format, row.ringFormat);
        FreeRing();
    }
    Cil()->options.QxGDW_VIDEO_UseXRGBWrapVPRT = 0;
}

TEST_F(WrapRing, CreationFailingPartWayLeavesNoHalfRing)
{
    Cil()->options.QxGDW_VIDEO_WrapVPRTNum = 4;
    HwResource *target = Nv12();
    uint32_t *list = VideoStateEntry(&target->record, 0);
    ASSERT_NE(list, nullptr);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    uint32_t failures = 0;
    // The point of failure moves one allocation further in each pass, until a creation gets
    // through and ends the loop. The earlier passes must leave no ring surface, heap block or
    // kernel allocation behind.
    for (uint32_t after = 0; after < 400; ++after) {
        SCOPED_TRACE(after);
        // Set again in each pass, so a zero afterwards shows that this failed creation cleared the
        // list.
        list[kVideoStateWrapList] = 0x5555;
        simwin32::FailHeapAllocations(after, 100000);
        const HRESULT hr = CreateWrapRing(Hw(), &target->record, 0);
        // Failures are switched off before the checks, which may need the heap themselves.
        simwin32::FailHeapAllocations(0, 0);
        if (hr == S_OK) {
            EXPECT_EQ(RingCount(), 4u);
            break;
        }
        ++failures;
        ASSERT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(RingCount(), 0u);
        EXPECT_EQ(list[kVideoStateWrapList], 0u) << "the list is cleared";
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
    }
    EXPECT_GE(failures, 4u) << "a failure in every surface's creation";
    EXPECT_EQ(RingCount(), 4u);
}

// The index moves on only when the surface it names is flagged as shown; a flag on another surface
// does not count. Before the first frame it stays at -1, even with surface 0 flagged.
TEST_F(WrapRing, NextIndexAdvancesOnceOnlyPastAShownSurface)
{
    Cil()->options.QxGDW_VIDEO_WrapVPRTNum = 3;
    HwResource *target = Nv12();
    ASSERT_EQ(CreateWrapRing(Hw(), &target->record, 0), S_OK);
    const struct {
        const char *name;
        int32_t current;
        int32_t shown; // the ring surface flagged as shown, -1 none
        int32_t next;
    } rows[] = {
        {"before the first frame", -1, 0, -1}, {"not shown", 0, -1, 0},   {"another shown", 0, 1, 0},
        {"shown", 0, 0, 1},                    {"shown, middle", 1, 1, 2}, {"shown, wraps", 2, 2, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the flag the previous row set, so at most one surface is flagged in a row.
        for (uint32_t i = 0; i < 3; ++i)
            Ring(i)->videoFlags &= ~kWrapRingShown;
        if (row.shown >= 0)
            Ring(uint32_t(row.shown))->videoFlags |= kWrapRingShown;
        Ring(0)->ringCurrentIndex = row.current;
        EXPECT_EQ(NextWrapRingIndex(Cil()->wrapRing, Cil()), row.next);
        EXPECT_EQ(Ring(0)->ringCurrentIndex, row.next) << "stored";
        // The flag has not moved since the first call. After the row that wraps from 2 to 0,
        // surface 2 is still the flagged one, so the second call finds surface 0 not shown and
        // stays there.
        EXPECT_EQ(NextWrapRingIndex(Cil()->wrapRing, Cil()), row.shown == row.next ? (row.next + 1) % 3 : row.next)
            << "once per call";
    }
    void *none[kHwWrapRingSize] = {};
    EXPECT_EQ(NextWrapRingIndex(none, Cil()), -1) << "no ring";
}

// This ring takes its size from the playback reply instead of from a target surface, and no
// target's list is involved.
TEST_F(WrapRing, OverlayRingIsYuy2OfTheReplysDisplaySize)
{
    Cil()->options.QxGDW_VIDEO_WrapVPRTNum = 2;
    PlaybackGrant reply = {};
    reply.granted = 1, reply.width = 40, reply.height = 24;
    ASSERT_EQ(CreateWrapRingYuy2(&reply, Hw()), S_OK);
    ASSERT_EQ(RingCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        HwResource *r = Ring(i);
        EXPECT_EQ(r->format, 0x32595559u);
        EXPECT_EQ(r->flags, 0x2081u);
        EXPECT_EQ(r->record.width, 40u);
        EXPECT_EQ(r->record.height, 24u);
        // 0x1000000 + 0x8000 = 0x1008000, and both bits are required. Unlike the ring made for a
        // render target, this one starts without a pending clear.
        EXPECT_EQ(r->videoFlags & 0x1008000u, 0x1008000u);
        EXPECT_EQ(r->videoFlags & kWrapRingClearPending, 0u);
        EXPECT_EQ(r->ringIndex, i);
    }
    EXPECT_EQ(Ring(0)->ringCurrentIndex, -1);
    EXPECT_EQ(CreateWrapRingYuy2(&reply, Hw()), S_OK) << "made once";
    FreeRing();
    // The ring was freed first because a call that finds one returns S_OK. With no ring, a zero
    // width is refused and nothing is made.
    reply.width = 0;
    EXPECT_EQ(CreateWrapRingYuy2(&reply, Hw()), E_INVALIDARG);
    EXPECT_EQ(RingCount(), 0u);
}

TEST_F(ProcessDevice, SizedSurfacesAreReusedAndMakeRoomOnlyFromFreeOnes)
{
    VideoProcessDevice *d = nullptr;
    ASSERT_EQ(Create(decodeguid::kVideoProcBob, 64, 64, &d), S_OK);
    VideoWorkSurfacePool &pool = d->pool;
    // The size is kept as requested, 40 x 20, without the rounding to 16 that the pool's own size
    // gets.
    CilResource *big = AcquireSizedWorkSurface(&pool, 40, 20);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pool.sized[0], big);
    EXPECT_EQ(pool.sizedUsed[0], 1u);
    EXPECT_EQ(big->format, 69u);
    EXPECT_EQ(big->width, 40u);
    EXPECT_EQ(big->height, 20u);
    EXPECT_EQ(big->subresourceCount, 1u);
    EXPECT_NE(big->usage & kResUsageVideo, 0u);
    CilResource *small = AcquireSizedWorkSurface(&pool, 16, 8);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, big) << "the first is in use";
    ReleaseVideoWorkSurface(&pool, big);
    ReleaseVideoWorkSurface(&pool, small);
    // 24 x 12 fits in the free 40 x 20 surface but not in the 16 x 8 one. The next request, 8 x 8,
    // then gets the small one because the big one is in use again.
    EXPECT_EQ(AcquireSizedWorkSurface(&pool, 24, 12), big) << "large enough";
    EXPECT_EQ(AcquireSizedWorkSurface(&pool, 8, 8), small);
    for (uint32_t i = 2; i < 8; ++i)
        ASSERT_NE(AcquireSizedWorkSurface(&pool, 16, 8), nullptr) << i;

    // All eight in use: null, nothing destroyed.
    CilResource *held[8];
    // A copy of the slots, used to show that a refused request changes none and, later, that the
    // surfaces in use survive when room is made.
    std::memcpy(held, pool.sized, sizeof held);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    EXPECT_EQ(AcquireSizedWorkSurface(&pool, 8, 8), nullptr);
    EXPECT_EQ(std::memcmp(held, pool.sized, sizeof held), 0);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);

    // Every slot taken and none large enough: the free ones go, the first
    // freed slot gets the new surface.
    ReleaseVideoWorkSurface(&pool, held[3]);
    ReleaseVideoWorkSurface(&pool, held[5]);
    // The two free surfaces are 16 x 8, too small for 64 x 48, and no slot is empty. Both are
    // destroyed, not just one: slot 3 takes the new surface and slot 5 is left empty. The pointers
    // held[3] and held[5] are dead from here on.
    CilResource *larger = AcquireSizedWorkSurface(&pool, 64, 48);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(pool.sized[3], larger);
    EXPECT_EQ(pool.sized[5], nullptr);
    EXPECT_EQ(pool.sizedUsed[5], 0u);
    for (uint32_t i : {0u, 1u, 2u, 4u, 6u, 7u})
        EXPECT_EQ(pool.sized[i], held[i]) << i;
    // Slot 5 is empty at this point, so it is the zero width that gives null, not a lack of room.
    EXPECT_EQ(AcquireSizedWorkSurface(&pool, 0, 8), nullptr);
    EXPECT_EQ(Destroy(d), S_OK);
}

} // namespace
