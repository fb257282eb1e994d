// The deliverable as the runtime loads it: LoadLibraryW runs its entry
// (DllMain creates the driver's heap), GetProcAddress finds only
// OpenAdapter, and the runtime opens, creates, sets states, destroys,
// closes and unloads, the entry's detach destroying the heap again.
#include "driver_fixture.h"

namespace
{

std::u16string Wide(const char *text)
{
    return std::u16string(text, text + std::strlen(text));
}

using ModuleTest = DriverTest;

TEST_F(ModuleTest, TheRuntimeLoadsDrivesAndUnloadsTheDeliverable)
{
    const uint32_t heaps = simwin32::LiveHeapCount();
    ASSERT_EQ(runtime_->Load(Wide(QXD3D9_PATH)), S_OK);
    EXPECT_EQ(simwin32::LiveHeapCount(), heaps + 1); // the entry ran at attach
    EXPECT_NE(runtime_->Export("OpenAdapter"), nullptr);
    EXPECT_EQ(runtime_->Export("DllMain"), nullptr);
    EXPECT_EQ(runtime_->Export("InitDevice"), nullptr);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    // The deliverable keeps its own copy of the driver: its objects are not
    // the test's.
    EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
    D3DDDIARG_RENDERSTATE state = {D3DRS_CULLMODE, 1};
    EXPECT_EQ(runtime_->Funcs().pfnSetRenderState(runtime_->DriverDevice(), &state), S_OK);
    D3DDDIARG_TEXTURESTAGESTATE stage = {0, D3DTSS_ADDRESS, 3};
    EXPECT_EQ(runtime_->Funcs().pfnSetTextureStageState(runtime_->DriverDevice(), &stage), S_OK);
    EXPECT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
    EXPECT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_EQ(runtime_->Close(), S_OK);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_TRUE(WaitIdle());
    runtime_->Unload();
    EXPECT_EQ(simwin32::LiveHeapCount(), heaps); // and at detach
}

TEST_F(ModuleTest, AMissingModuleOrExportIsRefused)
{
    EXPECT_EQ(runtime_->Load(u"/nonexistent/qxd3d9.so"), E_FAIL);
    EXPECT_EQ(runtime_->Module(), nullptr);
    EXPECT_EQ(runtime_->Open(), E_FAIL);
}

} // namespace
