// The hardware device's video methods through the runtime's table on a
// started board: handles the device did not hand out are refused before
// anything is forwarded, creations that fail leave nothing, the private
// states go only into buffers that hold them, and the device's teardown
// releases the video objects left behind.
#include <cstring>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "resources_fixture.h"

namespace
{

// Tests reach the methods two ways: hwCall on a slot goes straight to the hardware device, while
// F() goes through the runtime's table. The helpers supply handles the device will recognise, so a
// test can tell a refused handle from a refused argument.
class VideoMethods : public Resources
{
  protected:
    HardwareDevice *Hw() { return Device()->hw; }
    // An object record listed as the device's, as a creation leaves it.
    void *Listed(uint32_t kind)
    {
        // Nothing here writes to the block, so a test sees the record as the allocation left it.
        // Once listed it belongs to the device: the matching destroy method takes it, not the
        // caller.
        void *block = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(osAllocMem(kVideoProcessDeviceBytes, osTag("DQx "), &block), 0u);
        EXPECT_TRUE(drvSetInsert(&Device()->objects, block, kind));
        return block;
    }
    // A render target made through the device's own resource method, as
    // the wrap targets are.
    void *WrapTarget()
    {
        // 64 x 64 at four bytes a pixel: a pitch of 256 and a slice of 64 * 256 = 16,384 bytes.
        D3DDDI_SURFACEINFO info = {64, 64, 1, nullptr, 256, 64 * 256};
        uint32_t token = 0;
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = D3DDDIFMT_X8R8G8B8, c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = &info, c.SurfCount = 1;
        // hResource carries a caller's token in and the device's handle out. The token is a local,
        // so its address must not outlive the call; that is why a failure returns null instead of
        // the field.
        c.MipLevels = 1, c.Flags = D3DDDIRF_RENDERTARGET, c.hResource = &token;
        const HwCreateResourceRequest request = {&c, 0, nullptr};
        return SUCCEEDED(hwCall(Hw(), kHwCreateResource, reinterpret_cast<uintptr_t>(&request))) ? c.hResource
                                                                                                 : nullptr;
    }
};

TEST_F(VideoMethods, HandlesNotHandedOutAreRefused)
{
    // Readable, aligned and zeroed, but never entered in the device's object set.
    alignas(8) uint8_t foreign[64] = {};
    // A real object of this same device but of the wrong kind, so being known to the device is not
    // enough to pass.
    HwResource *resource = Make(Spec{});
    for (void *handle :
         {static_cast<void *>(nullptr), static_cast<void *>(foreign), static_cast<void *>(resource)}) {
        SCOPED_TRACE(handle == foreign ? "foreign" : handle ? "a resource" : "null");
        // The records that name a resource get a real one, and the private getters a full 24-byte
        // buffer, which leaves the handle as the reason for the refusal.
        D3DDDIARG_SETVIDEOPROCESSRENDERTARGET target = {handle, resource, 0};
        D3DDDIARG_UPDATEOVERLAY update = {};
        update.hOverlay = handle, update.OverlayInfo.hResource = resource;
        D3DDDIARG_FLIPOVERLAY flip = {handle, resource, 0, 0};
        D3DDDIARG_DESTROYOVERLAY destroy = {handle};
        D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE blt = {handle, 0, 0, nullptr};
        D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE stream = {handle, 0, 0, 0, nullptr};
        uint8_t out[24];
        D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE bltPrivate = {handle, 24, out};
        D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE streamPrivate = {handle, 0, 24, out};
        void *first[8] = {handle}; // a blit record begins with its handle
        const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
        // Some slots take the handle itself as their argument (h), the others a pointer to a
        // record that holds it. Mixing the two up would test a different address from the one
        // intended.
        const struct {
            HwSlot slot;
            uintptr_t argument;
        } calls[] = {
            {kHwDestroyVideoProcessDevice, h},
            {kHwVideoProcessBeginFrame, h},
            {kHwSetVideoProcessRenderTarget, uintptr_t(&target)},
            {kHwVideoProcessBlt, uintptr_t(first)},
            {kHwUpdateOverlay, uintptr_t(&update)},
            {kHwFlipOverlay, uintptr_t(&flip)},
            {kHwGetOverlayColorControls, uintptr_t(first)},
            {kHwDestroyOverlay, uintptr_t(&destroy)},
            {kHwSetVideoProcessBltState, uintptr_t(&blt)},
            {kHwGetVideoProcessBltStatePrivate, uintptr_t(&bltPrivate)},
            {kHwSetVideoProcessStreamState, uintptr_t(&stream)},
            {kHwGetVideoProcessStreamStatePrivate, uintptr_t(&streamPrivate)},
            {kHwVideoProcessBltHD, uintptr_t(first)},
            {kHwDestroyVideoProcessor, h},
        };
        for (const auto &c : calls)
            EXPECT_EQ(hwCall(Hw(), c.slot, c.argument), E_INVALIDARG) << kHwMethodNames[c.slot];
        // Here the record pointer itself is null, so these slots have to check it before reading a
        // handle out of it.
        for (HwSlot slot :
             {kHwSetVideoProcessRenderTarget, kHwVideoProcessBlt, kHwCreateOverlay, kHwUpdateOverlay,
              kHwCreateVideoProcessDevice, kHwCreateVideoProcessor, kHwGetCaptureAllocationHandle})
            EXPECT_EQ(hwCall(Hw(), slot, 0), E_INVALIDARG) << "no argument: " << kHwMethodNames[slot];
    }
    // The end of a frame (and the overlay colour setter) only need a first word.
    void *word[2] = {foreign};
    // The same foreign address that begin-frame refused above passes here: the word is only
    // required to be non-null, and the null case below is refused.
    EXPECT_EQ(hwCall(Hw(), kHwVideoProcessEndFrame, uintptr_t(word)), S_OK);
    EXPECT_EQ(hwCall(Hw(), kHwSetOverlayColorControls, uintptr_t(word)), S_OK);
    word[0] = nullptr;
    EXPECT_EQ(hwCall(Hw(), kHwVideoProcessEndFrame, uintptr_t(word)), E_INVALIDARG);
    // The answer is the same even without an argument, so callers get E_NOTIMPL, not E_INVALIDARG.
    EXPECT_EQ(hwCall(Hw(), kHwCaptureToSysMem, 0), E_NOTIMPL);
}

TEST_F(VideoMethods, FailedCreationsLeaveNothing)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const uint32_t live = Hw()->cil->videoProcessDevices;
    const GUID unknown = decodeguid::Family(0x1B81BE00); // no processor's
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE process = {};
    process.pVideoProcGuid = &unknown;
    // Preset to a non-null address, so the null found afterwards proves that the failing creation
    // cleared the field. The processor and overlay handles below are preset for the same reason.
    process.hVideoProcess = &process;
    EXPECT_EQ(F().pfnCreateVideoProcessDevice(Dev(), &process), E_INVALIDARG);
    EXPECT_EQ(process.hVideoProcess, nullptr);
    D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR processor = {&unknown, &processor};
    EXPECT_EQ(F().pfnCreateVideoProcessor(Dev(), &processor), E_INVALIDARG);
    EXPECT_EQ(processor.hVideoProcessor, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "the records are freed";
    HwResource *surface = Make(Spec{});
    // A second baseline, since the surface owns heap blocks of its own that the first count does
    // not include.
    const uint32_t withSurface = simwin32::TotalHeapLiveBlocks();
    D3DDDIARG_CREATEOVERLAY overlay = {};
    overlay.OverlayInfo.hResource = surface;
    overlay.hOverlay = &overlay;
    // Empty rectangles: the first update refuses them and the creation undoes itself.
    EXPECT_EQ(F().pfnCreateOverlay(Dev(), &overlay), E_INVALIDARG);
    EXPECT_EQ(overlay.hOverlay, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), withSurface);
    overlay.OverlayInfo.hResource = &overlay; // not a resource
    EXPECT_EQ(F().pfnCreateOverlay(Dev(), &overlay), E_INVALIDARG);
    // Checked after four failed creations, so a count raised by one of them and not lowered again
    // would show here.
    EXPECT_EQ(Hw()->cil->videoProcessDevices, live);
    // Out of memory: the record cannot be allocated.
    simwin32::FailHeapAllocations(0, 1);
    // The GUID is still the unknown one, yet the result is no longer E_INVALIDARG: the record is
    // allocated before the GUID is judged.
    EXPECT_EQ(F().pfnCreateVideoProcessDevice(Dev(), &process), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
}

TEST_F(VideoMethods, PrivateStatesGoOnlyIntoBuffersThatHoldThem)
{
    void *processor = Listed(kObjectVideoProcessor);
    uint8_t out[32];
    std::memset(out, 0xAB, sizeof out);
    // One byte too small, no buffer at all, and a stream index past the end; index 5 is accepted
    // further down, so 6 is the first one refused.
    const struct {
        uint32_t stream, size;
        void *data;
        HRESULT result;
    } rows[] = {
        {0, 23, out, E_INVALIDARG},
        {0, 24, nullptr, E_INVALIDARG},
        {6, 24, out, E_INVALIDARG},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.stream << " " << r.size);
        D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE stream = {processor, r.stream, r.size, r.data};
        EXPECT_EQ(F().pfnGetVideoProcessStreamStatePrivate(Dev(), &stream), r.result);
        // The blit state has no stream index. With the third row's good size and buffer this
        // getter would have no reason to refuse, and would overwrite the pattern checked below.
        if (r.stream == 0) {
            D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE blt = {processor, r.size, r.data};
            EXPECT_EQ(F().pfnGetVideoProcessBltStatePrivate(Dev(), &blt), r.result);
        }
    }
    EXPECT_EQ(out[0], 0xAB) << "nothing copied";
    // A buffer that holds it takes the 24 bytes, and no more.
    D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE stream = {processor, 5, 32, out};
    // Bytes 0 to 23 are written and byte 24 keeps its 0xAB, although the caller offered 32.
    EXPECT_EQ(F().pfnGetVideoProcessStreamStatePrivate(Dev(), &stream), S_OK);
    EXPECT_EQ(out[23], 0) << "the zero state of a new processor";
    EXPECT_EQ(out[24], 0xAB);
    // A processor handle is no video-process device and the other way round.
    EXPECT_EQ(F().pfnDestroyVideoProcessDevice(Dev(), processor), E_INVALIDARG);
    EXPECT_EQ(F().pfnDestroyVideoProcessor(Dev(), processor), S_OK);
    // The address is stale by now, so it must be refused because it is no longer listed, not by
    // looking into the record.
    EXPECT_EQ(F().pfnDestroyVideoProcessor(Dev(), processor), E_INVALIDARG) << "destroyed";
}

TEST_F(VideoMethods, CaptureHandleIsTheFirstAllocation)
{
    HwResource *r = Make(Spec{});
    ASSERT_NE(r, nullptr);
    D3DDDIARG_GETCAPTUREALLOCATIONHANDLE args = {r, 0xFFFF};
    EXPECT_EQ(F().pfnGetCaptureAllocationHandle(Dev(), &args), S_OK);
    // Fatal, because the next line reads the first allocation record.
    ASSERT_GT(r->record.allocationCount, 0u);
    EXPECT_EQ(args.hAllocation, r->record.allocRecords[0].handle);
    EXPECT_NE(args.hAllocation, 0u);
}

TEST_F(VideoMethods, TeardownReleasesTheVideoObjectsLeftBehind)
{
    // A decoder the runtime never destroyed and two wrap render targets.
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kH264E;
    create.VideoDesc.SampleWidth = 64, create.VideoDesc.SampleHeight = 64;
    ASSERT_EQ(F().pfnCreateDecodeDevice(Dev(), &create), S_OK);
    __CilDevice *cil = Hw()->cil;
    cil->options.QxGDW_VIDEO_WrapVPRTNum = 2;
    // Taken with the decoder alive but before any target is made. Once all three targets are gone
    // again, the final count can only be lower through the decoder's own blocks.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    for (uint32_t i = 0; i < 2; ++i)
        cil->wrapRing[i] = WrapTarget();
    ASSERT_NE(cil->wrapRing[1], nullptr);
    void *beyond = WrapTarget(); // past the option's count: not touched
    cil->wrapRing[2] = beyond;
    // Called directly while the device lives on, so that its object set and ring can still be
    // inspected. With the option at 2, slots 0 and 1 are released and cleared and slot 2 is left
    // alone.
    ReleaseDeviceVideoObjects(Hw());
    EXPECT_EQ(drvSetCount(&Device()->objects, kObjectDecodeDevice), 0u);
    EXPECT_EQ(cil->wrapRing[0], nullptr);
    EXPECT_EQ(cil->wrapRing[1], nullptr);
    EXPECT_EQ(cil->wrapRing[2], beyond);
    // The slot is emptied before its target is destroyed, so the ring never holds a dead handle.
    cil->wrapRing[2] = nullptr;
    EXPECT_EQ(hwCall(Hw(), kHwDestroyResource, reinterpret_cast<uintptr_t>(beyond)), S_OK);
    EXPECT_LT(simwin32::TotalHeapLiveBlocks(), blocks) << "the decoder and both targets are gone";
}

TEST_F(VideoMethods, WorkSurfacePoolStartsEmptyWithItsSizeRounded)
{
    // Four guard bytes follow the pool, and the 0xCD fill exposes both a byte left unset inside it
    // and a write past its end.
    uint8_t pool[kVideoWorkSurfacePoolBytes + 4];
    std::memset(pool, 0xCD, sizeof pool);
    InitVideoWorkSurfacePool(pool, Hw()->cil, 721, 480);
    __CilDevice *device = nullptr;
    std::memcpy(&device, pool, sizeof device);
    EXPECT_EQ(device, Hw()->cil);
    // The layout is a four-byte device pointer, then width and height at offsets 4 and 8. 721 is
    // rounded up to 736 (46 x 16), while 480 (30 x 16) is already a multiple and stays.
    uint32_t size[2];
    std::memcpy(size, pool + 4, sizeof size);
    EXPECT_EQ(size[0], 736u);
    EXPECT_EQ(size[1], 480u);
    // The remaining 256 bytes, 12 to 267, must be zero; ASSERT stops at the first that is not,
    // instead of reporting each one.
    for (uint32_t i = 12; i < kVideoWorkSurfacePoolBytes; ++i)
        ASSERT_EQ(pool[i], 0) << i;
    EXPECT_EQ(pool[kVideoWorkSurfacePoolBytes], 0xCD) << "268 bytes only";
}

} // namespace
