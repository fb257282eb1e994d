// The driver's start and teardown through the OpenGL runtime stand-in, the
// thunks, the kernel driver and the simulated adapter.
#include "gl_fixture.h"

namespace
{

using Start = GlDriverTest;


TEST_F(Start, LoadOpensOneAdapterAndDeviceAndUnloadClosesThem)
{
    ASSERT_TRUE(Load()) << runtime_.Missing();
    EXPECT_TRUE(runtime_.ValidateVersion(2));
    EXPECT_FALSE(runtime_.ValidateVersion(1));
    EXPECT_FALSE(runtime_.ValidateVersion(3));

    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 1u);
    EXPECT_EQ(simd3dkmt::BoardLiveDevices(index_), 1u);
    ASSERT_NE(glDriver.driverCm, nullptr);
    EXPECT_EQ(glDriver.driverCm->id, 0u);
    EXPECT_EQ(glDriver.driverCm->head.contextCount, 1u);
    EXPECT_NE(glDriver.driverCm->head.contexts[0]->hContext, nullptr);
    EXPECT_EQ(glDriver.family, 14u);
    EXPECT_EQ(glDriver.videoMemoryBytes, 64u << 20);
    EXPECT_EQ(__glDriverRecordTable[0].desktopWidth, 1024u);
    EXPECT_EQ(__glDriverRecordTable[0].swapInterval, 1u);
    EXPECT_EQ(__glDriverRecordTable[0].lastPresent, -1);

    // The device asks the kernel only its capability escape; the driver then
    // asks the GPU count, the private word and the copy switch and starts.
    const std::vector<uint32_t> expected = {13, 12, 24, 23, 16};
    EXPECT_EQ(Class1Codes(), expected);

    ASSERT_TRUE(runtime_.Unload());
    const std::vector<uint32_t> codes = Class1Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 17u);
    ExpectNothingLive();
}

TEST_F(Start, TheRuntimesCallbackProceduresAreKept)
{
    ASSERT_TRUE(Load());
    runtime_.SetCallbackProcs();
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_NE(__wglCallbackProc(i), nullptr) << i;
    EXPECT_EQ(__wglCallbackProc(5), nullptr);
}

} // namespace
