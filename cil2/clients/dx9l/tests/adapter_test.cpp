// Opening and closing an adapter through the test runtime: the record of
// the kernel driver, the profile files, the handle checks, the words of the
// adapter record that are never used.
#include "driver_fixture.h"
#include "sim/debug_capture.h"

namespace
{

using AdapterTest = DriverTest;

TEST_F(AdapterTest, OpensCreatesAndCloses)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(runtime_->DriverVersion(), 0x2003u);
    ASSERT_NE(Adapter(), nullptr);
    EXPECT_EQ(Adapter()->tag, kAdapterTag);
    EXPECT_NE(Adapter()->internalDevice, nullptr);
    EXPECT_NE(runtime_->AdapterFuncs().pfnGetCaps, nullptr);
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->tag, kDeviceTag);
    EXPECT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_EQ(runtime_->Close(), S_OK);
}

TEST_F(AdapterTest, ANullRuntimeAdapterIsOutOfMemoryAndTakesNothing)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    D3DDDIARG_OPENADAPTER open = {};
    D3DDDI_ADAPTERFUNCS funcs = {};
    open.pAdapterFuncs = &funcs;
    // Any allocation would fail, so one made and given back shows too.
    simwin32::FailHeapAllocations(0, 1000);
    EXPECT_EQ(OpenAdapter(&open), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(open.hAdapter, nullptr);
    EXPECT_EQ(funcs.pfnCreateDevice, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
}

TEST_F(AdapterTest, NoDatabaseFailsTheOpenAndNoUserFileDoesNot)
{
    ASSERT_FALSE(std::filesystem::exists(SystemFile("QxUserApp.cfg")));
    ASSERT_EQ(runtime_->Open(), S_OK);
    ASSERT_EQ(runtime_->Close(), S_OK);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    std::filesystem::remove(SystemFile("QxApp.cfg"));
    EXPECT_EQ(runtime_->Open(), E_FAIL);
    EXPECT_EQ(runtime_->DriverAdapter(), nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
}

TEST_F(AdapterTest, ADatabaseWithoutTheKeyFailsTheOpen)
{
    sim::reg::DeleteValue(simdxgk::DriverKeyPath(index_), "QxGSZ_AppProfileKey");
    EXPECT_EQ(runtime_->Open(), E_FAIL);
    EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
}

TEST_F(AdapterTest, TheUserFileGivesTheEightSettings)
{
    profdb::UserFile user;
    user.settingIds = {0, 1, 2, 3, 7, 10, 11, 13};
    user.apps.push_back({0x80000000, u"Mine", u"C:\\APP\\App.exe", {2, 2, 6, 7, 3, 3, 2, 12}});
    Put("QxUserApp.cfg", profdb::BuildUserFile(user));
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(Adapter()->settings[2], 6u);
    EXPECT_EQ(Adapter()->settings[7], 12u);
    // A damaged user file counts as none.
    ASSERT_EQ(runtime_->Close(), S_OK);
    std::filesystem::resize_file(SystemFile("QxUserApp.cfg"), 20);
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_NE(Adapter()->settings[7], 12u);
}

struct IdCase {
    const char *name;
    uint32_t databaseId, kept;
};
class ProfileIds : public DriverTest, public ::testing::WithParamInterface<IdCase>
{
  protected:
    ProfileIds() { appId_ = GetParam().databaseId; }
};

TEST_P(ProfileIds, TheRunningApplicationsIdIsKept)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    ASSERT_NE(Adapter()->profile, nullptr);
    EXPECT_EQ(Adapter()->profile->appId, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileIds,
                         ::testing::Values(IdCase{"Id185IsTunedAs183", 185, 183},
                                           IdCase{"OtherIdsStay", 184, 184}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(AdapterTest, AClosedOrForeignHandleIsRefusedWithoutTouchingTheArgument)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    const HANDLE stale = runtime_->DriverAdapter();
    D3DDDI_ADAPTERFUNCS funcs = runtime_->AdapterFuncs();
    ASSERT_EQ(runtime_->Close(), S_OK);
    uint32_t data[4] = {0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5};
    D3DDDIARG_GETCAPS caps = {1, nullptr, data, sizeof data};
    const D3DDDIARG_GETCAPS before = caps;
    D3DDDIARG_CREATEDEVICE create = {};
    uint32_t foreign[16] = {};
    for (HANDLE handle : {stale, static_cast<HANDLE>(foreign), static_cast<HANDLE>(nullptr)}) {
        EXPECT_EQ(funcs.pfnGetCaps(handle, &caps), E_INVALIDARG);
        EXPECT_EQ(std::memcmp(&caps, &before, sizeof caps), 0);
        EXPECT_EQ(data[0], 0xA5A5A5A5u);
        EXPECT_EQ(funcs.pfnCreateDevice(handle, &create), E_INVALIDARG);
        EXPECT_EQ(create.hDevice, nullptr);
        EXPECT_EQ(funcs.pfnCloseAdapter(handle), E_INVALIDARG);
    }
}

TEST_F(AdapterTest, ALiveAdapterWithAWrongTagIsRefused)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    Adapter()->tag ^= 1;
    EXPECT_EQ(runtime_->CloseWith(runtime_->DriverAdapter()), E_INVALIDARG);
    Adapter()->tag ^= 1;
}

TEST_F(AdapterTest, AFailedAdapterQueryFailsTheOpen)
{
    // Only the open's own query fails; the internal device's would work.
    int queries = 0;
    runtime_->adapterAnswer = [&queries](void *, UINT, HRESULT answer) {
        return ++queries == 1 ? E_FAIL : answer;
    };
    EXPECT_EQ(runtime_->Open(), E_FAIL);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
}

// The adapter record's words 37, 40 (the host hook), 41 and 42: the kernel
// driver leaves them zero; a value there is logged and never used.
bool g_hookCalled;
uint32_t HostHook(uint32_t)
{
    g_hookCalled = true;
    return 0;
}

TEST_F(AdapterTest, AHostHookInTheAdapterRecordIsNeverCalled)
{
    g_hookCalled = false;
    runtime_->adapterAnswer = [](void *data, UINT size, HRESULT answer) {
        if (size >= 172) {
            const uint32_t hook = uint32_t(reinterpret_cast<uintptr_t>(&HostHook));
            std::memcpy(static_cast<uint8_t *>(data) + 160, &hook, 4);
            const uint32_t other = 1;
            std::memcpy(static_cast<uint8_t *>(data) + 148, &other, 4);
        }
        return answer;
    };
    sim::debug::Clear();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    ASSERT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
    EXPECT_TRUE(sim::debug::Contains("adapter record word 40"));
    EXPECT_TRUE(sim::debug::Contains("adapter record word 37"));
    // The profile database still came from the system directory.
    EXPECT_EQ(Adapter()->profile->appId, 7u);
    EXPECT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_FALSE(g_hookCalled);
}

// A settings utility, in a process of its own, adds the running executable
// as a user application and sets two of its values through the kernel
// driver's profile store; the store rewrites "QxUserApp.cfg", and the next
// adapter open, in the application's process, gets the values.
TEST_F(AdapterTest, AnAdapterOpenGetsWhatAUtilitySetInTheKernelStore)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(Adapter()->settings[0], 1u); // the built-in default
    ASSERT_EQ(runtime_->Close(), S_OK);

    const HANDLE utility = simnt::StartProcess();
    auto send = [&](std::vector<uint32_t> input, uint32_t *answer) {
        QxgmUtilPacket packet = {};
        packet.FunctionCode = QXGM_UTIL_3D_SETTINGS;
        packet.InputBuffer = uint32_t(reinterpret_cast<uintptr_t>(input.data()));
        packet.InputSize = uint32_t(input.size() * 4);
        packet.OutputBuffer = uint32_t(reinterpret_cast<uintptr_t>(answer));
        packet.OutputSize = answer ? 4 : 0;
        return UtilityEscape(utility, &packet);
    };
    // Sub-code 80: the name field at byte 4, the path field at byte 516.
    std::vector<uint32_t> add(2564 / 4, 0);
    add[0] = 80;
    const std::u16string name = u"Mine", path = u"c:\\app\\app.exe";
    std::memcpy(reinterpret_cast<uint8_t *>(add.data()) + 4, name.data(), name.size() * 2);
    std::memcpy(reinterpret_cast<uint8_t *>(add.data()) + 516, path.data(), path.size() * 2);
    uint32_t id = 0;
    ASSERT_EQ(send(add, &id), 1u);
    EXPECT_EQ(id, 0x80000000u);
    EXPECT_EQ(send({79, id, 0, 3}, nullptr), 1u);
    EXPECT_EQ(send({79, id, 13, 12}, nullptr), 1u);
    simnt::EndProcess(utility);

    ASSERT_TRUE(std::filesystem::exists(SystemFile("QxUserApp.cfg")));
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(Adapter()->settings[0], 3u);
    EXPECT_EQ(Adapter()->settings[7], 12u);
    // Values the utility left unset fall back to the global record's.
    EXPECT_EQ(Adapter()->settings[4], 2u);
}

} // namespace
