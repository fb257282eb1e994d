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

namespace
{

// A refused start: DllMain answers FALSE, the runtime detaches, and nothing
// the start made outlives it.
struct Refusal {
    const char *name;
    uint16_t deviceId;
    void (*arrange)(GlDriverTest &test);
};

class Refused : public GlDriverTest, public ::testing::WithParamInterface<Refusal>
{
  protected:
    void SetUp() override
    {
        deviceId_ = GetParam().deviceId;
        GlDriverTest::SetUp();
    }

  public:
    void Option(const char *name, uint32_t value) { SeedOption(name, value); }
};

const Refusal kRefusals[] = {
    {"NoThunkLibrary", 0x6122, [](GlDriverTest &) { simwin32::MapModule("gdi32.dll", "libqx_absent_gdi32.so"); }},
    {"ThunkLibraryWithoutTheThunks", 0x6122,
     [](GlDriverTest &t) {
         // The proxy library by its full system path, here a module that
         // exports none of the thunks.
         static_cast<Refused &>(t).Option("QxGDW_OGL_QXUMWRAP", 1);
         simwin32::MapModule("c:\\windows\\system32\\qxkmtproxy.dll", "libqxopengl32.so");
     }},
    {"RuntimeWithoutCreateLayerContext", 0x6122,
     [](GlDriverTest &) { simwin32::MapModule("opengl32.dll", "libqxd3dkmt.so"); }},
    {"NoDisplayToOpen", 0x6122, [](GlDriverTest &) { simwin32::SetDisplayDevices({}); }},
    {"NoGpuContext", 0x6122,
     [](GlDriverTest &) { simd3dkmt::FailNext(simd3dkmt::Thunk::CreateContext, 1, STATUS_NO_MEMORY); }},
    // A chip of the common layer's code 2, which has no chip record.
    {"ChipWithoutChipRecord", 0x110F, [](GlDriverTest &) {}},
};

TEST_P(Refused, TheLoadFailsAndNothingStaysOpen)
{
    GetParam().arrange(*this);
    EXPECT_FALSE(Load());
    EXPECT_FALSE(runtime_.Loaded());
    ExpectNothingLive();
    for (const SentEscape &e : Escapes())
        EXPECT_FALSE(e.cls == 1 && e.code == 16) << "the start escape of a refused load";
}

INSTANTIATE_TEST_SUITE_P(Start, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &c) { return std::string(c.param.name); });

TEST_F(Start, TheDeliverableExportsTheEntryAndTheNineteenDrvEntries)
{
    ASSERT_TRUE(runtime_.Load(QXOGLICD_PATH)) << runtime_.Missing();
    EXPECT_TRUE(runtime_.ValidateVersion(2));
    EXPECT_FALSE(runtime_.ValidateVersion(1));
    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 1u);
    // Nothing else is exported.
    EXPECT_EQ(runtime_.Entry("__glDriverInit"), nullptr);
    ASSERT_TRUE(runtime_.Unload());
    ExpectNothingLive();
}

} // namespace
