// The escape wrapper and the overlay and video-engine wrappers, through the
// test runtime's escape callback and the kernel driver.
#include "ddi/escape.h"
#include "driver_fixture.h"

namespace
{

class EscapeTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened();
        if (HasFatalFailure())
            return;
        runtime_->ClearEscapes();
    }
    // The command numbers of the video-engine packets sent.
    std::vector<uint32_t> VideoCommands() const
    {
        std::vector<uint32_t> commands;
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            if (e.size == sizeof(QxgmVideoEscape))
                commands.push_back(e.words[0]);
        return commands;
    }
};

TEST_F(EscapeTest, OnlyTheHardwareAccessBitOfTheFlagsIsSent)
{
    QxgmEscapeRecord record = {};
    record.Class = 1;
    record.Code = 12;
    const __CilEscapeRequest request = {&Device()->cm, 0, 0xFFFFFFFF, &record, sizeof record};
    EXPECT_EQ(SendEscape(&request), S_OK);
    ASSERT_EQ(runtime_->Escapes().size(), 1u);
    const simd3d9::EscapeEntry &e = runtime_->Escapes()[0];
    EXPECT_EQ(e.flags, 1u);
    EXPECT_TRUE(e.hasDevice);
    EXPECT_EQ(e.context, Device()->cm.contexts[0]->hContext);
    EXPECT_EQ(record.Result[0], 1u); // the kernel's answer in the caller's packet
}

TEST_F(EscapeTest, TheRuntimesResultComesBackUnchanged)
{
    runtime_->failEscapeAt = 1;
    runtime_->failEscapeResult = HRESULT(0x887A0001);
    QxgmEscapeRecord record = {};
    record.Class = 1;
    record.Code = 12;
    const __CilEscapeRequest request = {&Device()->cm, 0, 0, &record, sizeof record};
    EXPECT_EQ(SendEscape(&request), HRESULT(0x887A0001));
}

TEST_F(EscapeTest, AnExistingOverlayGetsOnlyItsParameters)
{
    D3D9OverlayRecord overlay = {};
    overlay.parameters[0] = 0x5A;
    const int existing = 1;
    CreateOverlayEscape(Device(), &overlay, 0, &existing);
    ASSERT_EQ(VideoCommands(), (std::vector<uint32_t>{kVideoSetOverlay}));
    const simd3d9::EscapeEntry &e = runtime_->Escapes()[0];
    EXPECT_EQ(e.words[1], uint32_t(reinterpret_cast<uintptr_t>(overlay.parameters)));
    EXPECT_EQ(e.words[3], kOverlayParameterBytes);
    EXPECT_EQ(e.hardwareAccess, 0u);
    EXPECT_EQ(overlay.driverOverlay, 0u);
}

TEST_F(EscapeTest, ANewOverlayIsCreatedThenSet)
{
    // The overlay commands answered in the kernel driver's place.
    runtime_->escapeAnswer = [](void *, UINT size, HRESULT *result) {
        *result = S_OK;
        return size == sizeof(QxgmVideoEscape);
    };
    D3D9OverlayRecord overlay = {};
    EXPECT_EQ(CreateOverlayEscape(Device(), &overlay, 0, nullptr), S_OK);
    EXPECT_EQ(VideoCommands(), (std::vector<uint32_t>{kVideoCreateOverlay, kVideoSetOverlay}));
    EXPECT_EQ(overlay.driverOverlay, 1u);
}

TEST_F(EscapeTest, AFailedCommandIsInvalidArg)
{
    runtime_->failEscapeAt = 1;
    D3D9OverlayRecord overlay = {};
    EXPECT_EQ(CreateOverlayEscape(Device(), &overlay, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(VideoCommands(), (std::vector<uint32_t>{kVideoCreateOverlay}));
    EXPECT_EQ(overlay.driverOverlay, 0u);
    runtime_->ClearEscapes();
    runtime_->failEscapeAt = 1;
    uint32_t word[2] = {0xAAAA, 0xBBBB};
    EXPECT_EQ(QueryVideoEngineWord(word, Device()), E_INVALIDARG);
    EXPECT_EQ(word[0], 0xAAAAu);
    EXPECT_EQ(word[1], 0xBBBBu);
}

TEST_F(EscapeTest, TheCallbackIsUsedWhenAskedWithTheRuntimesResource)
{
    HwResource resource = {};
    resource.svc.runtimeResource = reinterpret_cast<HANDLE>(0x4242);
    D3D9OverlayRecord overlay = {};
    overlay.create.OverlayInfo.hResource = &resource;
    // The test runtime knows no resource of that handle and refuses it.
    EXPECT_EQ(CreateOverlayEscape(Device(), &overlay, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(overlay.create.OverlayInfo.hResource, reinterpret_cast<HANDLE>(0x4242));
    EXPECT_TRUE(runtime_->Escapes().empty());
}

TEST_F(EscapeTest, ASelectorDestroysThroughTheEngineEvenWithTheCallback)
{
    ASSERT_NE(Device()->cm.callbacks->pfnDestroyOverlayCb, nullptr);
    D3DDDICB_DESTROYOVERLAY destroy = {};
    const int selector = 1;
    DestroyOverlayEscape(Device(), &destroy, &selector);
    EXPECT_EQ(VideoCommands(), (std::vector<uint32_t>{kVideoDestroyOverlay}));
    runtime_->ClearEscapes();
    // The kernel has no overlay of handle 0.
    EXPECT_EQ(DestroyOverlayEscape(Device(), &destroy, nullptr), E_INVALIDARG);
    EXPECT_TRUE(runtime_->Escapes().empty());
}

TEST_F(EscapeTest, TheEngineWordIsWordsFourAndFiveOfTheAnswer)
{
    uint32_t word[2] = {0xAAAA, 0xBBBB};
    const HRESULT status = QueryVideoEngineWord(word, Device());
    ASSERT_EQ(runtime_->Escapes().size(), 1u);
    const simd3d9::EscapeEntry &e = runtime_->Escapes()[0];
    EXPECT_EQ(e.words[0], kVideoEngineWord);
    if (e.result == S_OK) {
        EXPECT_EQ(status, S_OK);
        EXPECT_EQ(word[0], e.words[4]);
        EXPECT_EQ(word[1], e.words[5]);
    } else {
        EXPECT_EQ(status, E_INVALIDARG);
        EXPECT_EQ(word[0], 0xAAAAu);
    }
}

class LinkedPairEscapes : public EscapeTest
{
  protected:
    LinkedPairEscapes() { UseLinkedPairInMode1(); }
};

TEST_F(LinkedPairEscapes, ContextIndexOneNamesTheSecondContext)
{
    ASSERT_EQ(Device()->cm.contextCount, 2u);
    QxgmEscapeRecord record = {};
    record.Class = 1;
    record.Code = 12;
    const __CilEscapeRequest request = {&Device()->cm, 1, 0, &record, sizeof record};
    SendEscape(&request);
    ASSERT_EQ(runtime_->Escapes().size(), 1u);
    EXPECT_EQ(runtime_->Escapes()[0].context, Device()->cm.contexts[1]->hContext);
    EXPECT_NE(runtime_->Escapes()[0].context, Device()->cm.contexts[0]->hContext);
}

} // namespace
