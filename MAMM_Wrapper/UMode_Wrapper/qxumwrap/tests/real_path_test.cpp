// The Direct3D shim in front of this family's real driver: the test runtime
// loads qxumwrap, which loads qxd3d9 from the system directory, and qxd3d9
// opens the adapter through the kernel driver on a started board. The
// integrated adapter's driver is the double.
#include <filesystem>
#include <fstream>

#include "board.h"
#include "shim_fixture.h"
#include "sim/d3d9_runtime.h"
#include "wire/command_buffer.h"

namespace
{

// The hybrid requests among the escapes sent (qxd3d9 sends its own too).
std::vector<simd3dkmt::EscapeRecord> HybridRequests()
{
    std::vector<simd3dkmt::EscapeRecord> found;
    for (const simd3dkmt::EscapeRecord &record : simd3dkmt::EscapeLog()) {
        uint32_t words[9] = {};
        if (record.data.size() == sizeof words)
            std::memcpy(words, record.data.data(), sizeof words);
        if (words[0] == 0x3F00 && words[6] == 0x5554494C)
            found.push_back(record);
    }
    return found;
}

class RealPath : public ShimTest
{
  protected:
    void SetUp() override
    {
        index_ = board::Start();
        ASSERT_GE(index_, 0);
        ShimTest::SetUp();
        simwin32::MapModule("c:\\windows\\system32\\qxd3d9.dll", QXD3D9_PATH);
        simwin32::SetDisplayDevices(
            {{"\\\\.\\DISPLAY1", "Qx", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
              "PCI\\VEN_5158&DEV_6122", board::DriverKeyPath(index_), simd3dkmt::DisplayDc(index_)}});
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
        SeedProfiles();
        runtime_ = new simd3d9::Runtime(index_, kCilCommandEndMarker);
        ASSERT_TRUE(runtime_->Ok());
        ASSERT_EQ(runtime_->Load(Wide(QXUMWRAP_PATH)), S_OK);
    }

    void TearDown() override
    {
        if (runtime_) {
            runtime_->DestroyDevice();
            runtime_->Close();
            runtime_->Unload();
        }
        EXPECT_TRUE(WaitIdle());
        delete runtime_;
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
        ShimTest::TearDown();
        EXPECT_EQ(board::Stop(), "");
    }

    // The profile key and the database naming the running application, as
    // qxd3d9 reads them at open.
    void SeedProfiles()
    {
        std::ifstream in(QX_PROJECT_KEY_FILE);
        std::string line, text;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                text = line;
        sim::reg::SeedString(board::DriverKeyPath(index_), "QxGSZ_AppProfileKey", text);
        std::filesystem::copy_file(QX_PROFILE_DATABASE,
                                   sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    bool WaitIdle() { return board::WaitIdle(index_); }

    int index_ = -1;
    simd3d9::Runtime *runtime_ = nullptr;
};

TEST_F(RealPath, TheShimDrivesQxd3d9ThroughTheKernelDriver)
{
    const uint32_t modules = simwin32::LoadedModuleCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(simwin32::LoadedModuleCount(), modules + 1); // qxd3d9
    // The driver version is qxd3d9's own, which it also gives without the shim.
    simd3d9::Runtime direct(index_, kCilCommandEndMarker);
    ASSERT_EQ(direct.Load(Wide(QXD3D9_PATH)), S_OK);
    ASSERT_EQ(direct.Open(), S_OK);
    EXPECT_EQ(runtime_->DriverVersion(), direct.DriverVersion());
    EXPECT_NE(runtime_->DriverVersion(), 0u);
    EXPECT_EQ(direct.Close(), S_OK);
    direct.Unload();

    const size_t submitted = simd3dkmt::Submissions().size();
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    // The device's first batch reached the kernel driver through the shim.
    ASSERT_GT(simd3dkmt::Submissions().size(), submitted);
    EXPECT_EQ(simd3dkmt::Submissions().back().submitStatus, STATUS_SUCCESS);
    D3DDDIARG_RENDERSTATE state = {D3DRS_CULLMODE, 1};
    EXPECT_EQ(runtime_->Funcs().pfnSetRenderState(runtime_->DriverDevice(), &state), S_OK);
    EXPECT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
    EXPECT_TRUE(runtime_->Device().Breaches().empty());
    EXPECT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_EQ(runtime_->Close(), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(simwin32::LoadedModuleCount(), modules); // qxd3d9 released after its close
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
}

TEST_F(RealPath, TheKernelDriverDoesNotAnswerTheHybridRequest)
{
    sim::reg::SeedDword(kSelectionKey, "QxDISCRETE_IN_HYBRID", 1);
    ASSERT_EQ(runtime_->Open(), S_OK);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    EXPECT_EQ(runtime_->CreateDevice(), E_FAIL);
    // The escape went to qxkmd, which answered an unknown function code.
    ASSERT_EQ(HybridRequests().size(), 1u);
    EXPECT_FALSE(HybridRequests()[0].answeredByManager);
    // qxd3d9's device is gone: no context, no heap block of the device.
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    // The manager in front of qxkmd lets the device be created.
    simd3dkmt::AnswerUtilityFunction(0x3F00, 0x40000001);
    EXPECT_EQ(runtime_->CreateDevice(), S_OK);
    EXPECT_GT(simd3dkmt::LiveContextCount(), 0u);
}

TEST_F(RealPath, OursAndTheIntegratedAdapterInOneProcess)
{
    DoubleState &uma = Uma();
    ASSERT_EQ(runtime_->Open(), S_OK);
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    // A second runtime whose adapter record names another vendor.
    simd3d9::Runtime integrated(index_, kCilCommandEndMarker);
    integrated.adapterAnswer = [](void *data, UINT size, HRESULT answer) {
        const uint16_t ids[2] = {kUmaVendor, kUmaDevice};
        if (size >= 6)
            std::memcpy(static_cast<uint8_t *>(data) + 2, ids, sizeof ids);
        return answer;
    };
    ASSERT_EQ(integrated.Load(Wide(QXUMWRAP_PATH)), S_OK);
    ASSERT_EQ(integrated.Open(), S_OK);
    EXPECT_EQ(integrated.DriverVersion(), uma.driverVersion);
    ASSERT_EQ(integrated.CreateDevice(), S_OK);
    const size_t submitted = simd3dkmt::Submissions().size();
    EXPECT_EQ(integrated.Funcs().pfnFlush(integrated.DriverDevice()), HRESULT(DoubleResult(kTable9, 41)));
    EXPECT_EQ(simd3dkmt::Submissions().size(), submitted);
    EXPECT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
    EXPECT_EQ(uma.calls.back().index, 41u);
    EXPECT_EQ(integrated.DestroyDevice(), HRESULT(DoubleResult(kTable9, 91)));
    EXPECT_EQ(integrated.Close(), HRESULT(DoubleResult(kTableAdapter, 2)));
    EXPECT_EQ(uma.liveAdapters + uma.liveDevices, 0);
    integrated.Unload();
}

} // namespace
