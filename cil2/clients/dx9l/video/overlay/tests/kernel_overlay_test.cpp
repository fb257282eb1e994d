// Kernel overlays through the runtime's overlay callbacks, the graphics
// kernel and the kernel driver on a started board: the driver fills the
// display block of a creation and of each update, holds the engine until the
// overlay is destroyed, and the thunks refuse what is not the caller's.
#include <cstring>

#include "hw/hw_device.h"
#include "resources_fixture.h"
#include "video/overlay/overlay.h"

namespace
{

constexpr uint8_t kUnwritten = 0xCD;

class KernelOverlay : public Resources
{
  protected:
    const D3DDDI_DEVICECALLBACKS &Cb() { return *Device()->cm.callbacks; }
    HANDLE RuntimeDevice() { return Device()->cm.hDevice; }
    HANDLE Surface()
    {
        if (!surface_)
            surface_ = Make(Spec{});
        return surface_ ? surface_->svc.runtimeResource : nullptr;
    }
    // A creation on source 0 into 'block', which starts unwritten.
    HRESULT CreateInto(OverlayDisplayBlock *block, D3DKMT_HANDLE *handle, UINT size = sizeof(OverlayDisplayBlock))
    {
        std::memset(block, kUnwritten, sizeof *block);
        D3DDDICB_CREATEOVERLAY create = {};
        create.OverlayInfo.hResource = Surface();
        create.OverlayInfo.pPrivateDriverData = block;
        create.OverlayInfo.PrivateDriverDataSize = size;
        create.hKernelOverlay = 0xBAD;
        const HRESULT status = Cb().pfnCreateOverlayCb(RuntimeDevice(), &create);
        *handle = create.hKernelOverlay;
        return status;
    }
    HRESULT DestroyKernel(D3DKMT_HANDLE handle)
    {
        D3DDDICB_DESTROYOVERLAY destroy = {handle};
        return Cb().pfnDestroyOverlayCb(RuntimeDevice(), &destroy);
    }
    // The display block as the kernel driver answers it: every byte of its
    // record written (the engine words of a source 0 overlay, the geometry
    // flag set), the rest left as the caller had it.
    static void ExpectFilled(const OverlayDisplayBlock &b)
    {
        EXPECT_NE(b.display[0][0], 0xCDCDCDCDu);
        EXPECT_NE(b.placement[1].unused7, 0xCDCDCDCDu);
        uint32_t engines[2];
        std::memcpy(engines, b.unused88, sizeof engines);
        EXPECT_EQ(engines[0], 0u) << "source 0 takes engine 1";
        EXPECT_EQ(engines[1], 1u) << "the other source engine 2";
        EXPECT_LE(b.clone, 1u);
        EXPECT_EQ(b.unused98[0], 1u) << "the block is marked filled";
        EXPECT_NE(b.savedControl[1], 0xCDCDCDCDu);
    }

    HwResource *surface_ = nullptr;
};

TEST_F(KernelOverlay, ACreationFillsTheBlockAndHoldsTheEngineUntilDestroyed)
{
    ASSERT_NE(Surface(), nullptr);
    OverlayDisplayBlock block;
    D3DKMT_HANDLE overlay = 0;
    ASSERT_EQ(CreateInto(&block, &overlay), S_OK);
    EXPECT_NE(overlay, 0u);
    ExpectFilled(block);
    EXPECT_EQ(block.delayFlag, kUnwritten) << "bytes past the driver's record stay the caller's";

    // The source's engine is taken: a second overlay on it is refused and
    // answers no handle.
    OverlayDisplayBlock second;
    D3DKMT_HANDLE refused = 0;
    EXPECT_TRUE(FAILED(CreateInto(&second, &refused)));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(second.unused98[0], kUnwritten) << "a refused creation writes nothing back";

    // An update refills the block.
    std::memset(&block, kUnwritten, sizeof block);
    D3DDDICB_UPDATEOVERLAY update = {};
    update.hKernelOverlay = overlay;
    update.OverlayInfo.hResource = Surface();
    update.OverlayInfo.pPrivateDriverData = &block;
    update.OverlayInfo.PrivateDriverDataSize = sizeof block;
    EXPECT_EQ(Cb().pfnUpdateOverlayCb(RuntimeDevice(), &update), S_OK);
    ExpectFilled(block);

    D3DDDICB_FLIPOVERLAY flip = {};
    flip.hKernelOverlay = overlay;
    flip.hSource = Surface();
    EXPECT_EQ(Cb().pfnFlipOverlayCb(RuntimeDevice(), &flip), S_OK);

    // Destroyed, the engine is free again and the handle is gone.
    EXPECT_EQ(DestroyKernel(overlay), S_OK);
    EXPECT_EQ(DestroyKernel(overlay), E_INVALIDARG);
    EXPECT_EQ(Cb().pfnFlipOverlayCb(RuntimeDevice(), &flip), E_INVALIDARG);
    ASSERT_EQ(CreateInto(&second, &refused), S_OK);
    ExpectFilled(second);
    EXPECT_EQ(DestroyKernel(refused), S_OK);
}

TEST_F(KernelOverlay, WhatIsNotTheCallersIsRefused)
{
    ASSERT_NE(Surface(), nullptr);
    OverlayDisplayBlock block;
    D3DKMT_HANDLE overlay = 0;
    // Too short a block for the driver's record; a size without a buffer;
    // more than the kernel copies.
    EXPECT_TRUE(FAILED(CreateInto(&block, &overlay, 16)));
    EXPECT_EQ(overlay, 0u);
    EXPECT_EQ(block.display[0][0], 0xCDCDCDCDu);
    D3DDDICB_CREATEOVERLAY create = {};
    create.OverlayInfo.hResource = Surface();
    create.OverlayInfo.PrivateDriverDataSize = sizeof block;
    EXPECT_EQ(Cb().pfnCreateOverlayCb(RuntimeDevice(), &create), E_INVALIDARG);
    std::vector<uint8_t> huge(1u << 16);
    create.OverlayInfo.pPrivateDriverData = huge.data();
    create.OverlayInfo.PrivateDriverDataSize = UINT(huge.size());
    EXPECT_EQ(Cb().pfnCreateOverlayCb(RuntimeDevice(), &create), E_INVALIDARG);
    // A surface the runtime does not know.
    create.OverlayInfo.hResource = reinterpret_cast<HANDLE>(0x4242);
    create.OverlayInfo.pPrivateDriverData = &block;
    create.OverlayInfo.PrivateDriverDataSize = sizeof block;
    EXPECT_EQ(Cb().pfnCreateOverlayCb(RuntimeDevice(), &create), E_INVALIDARG);

    // Another device can neither update, flip nor destroy this device's
    // overlay; a handle never handed out is refused.
    ASSERT_EQ(CreateInto(&block, &overlay), S_OK);
    simd3d9::Runtime *other = Second();
    const D3DKMT_HANDLE otherDevice = other->Device().KmtDevice();
    D3DKMT_DESTROYOVERLAY destroy = {otherDevice, overlay};
    EXPECT_EQ(D3DKMTDestroyOverlay(&destroy), STATUS_INVALID_PARAMETER);
    D3DKMT_FLIPOVERLAY flip = {otherDevice, overlay, 0, nullptr, 0};
    EXPECT_EQ(D3DKMTFlipOverlay(&flip), STATUS_INVALID_PARAMETER);
    D3DKMT_UPDATEOVERLAY update = {};
    update.hDevice = otherDevice;
    update.hOverlay = overlay;
    update.OverlayInfo.pPrivateDriverData = &block;
    update.OverlayInfo.PrivateDriverDataSize = sizeof block;
    EXPECT_EQ(D3DKMTUpdateOverlay(&update), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DestroyKernel(overlay + 1), E_INVALIDARG);
    EXPECT_EQ(DestroyKernel(overlay), S_OK);
}

TEST_F(KernelOverlay, ADeviceThatGoesFreesItsOverlays)
{
    ASSERT_NE(Surface(), nullptr);
    simd3d9::Runtime *other = Second();
    const D3DDDI_DEVICECALLBACKS &cb = other->Device().Callbacks();
    HwResource *theirs = nullptr;
    ASSERT_EQ(Create(Spec{}, &theirs, other), S_OK);
    OverlayDisplayBlock block;
    D3DDDICB_CREATEOVERLAY create = {};
    create.OverlayInfo.hResource = theirs->svc.runtimeResource;
    create.OverlayInfo.pPrivateDriverData = &block;
    create.OverlayInfo.PrivateDriverDataSize = sizeof block;
    ASSERT_EQ(cb.pfnCreateOverlayCb(&other->Device(), &create), S_OK);
    // The other device goes without destroying its overlay: the engine is
    // free for this one.
    ASSERT_EQ(Destroy(theirs, other), S_OK);
    other->DestroyDevice();
    other->Close();
    second_.reset();
    D3DKMT_HANDLE overlay = 0;
    ASSERT_EQ(CreateInto(&block, &overlay), S_OK);
    EXPECT_EQ(DestroyKernel(overlay), S_OK);
}

} // namespace
