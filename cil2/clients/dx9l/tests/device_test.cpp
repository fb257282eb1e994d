// Device creation and destruction through the test runtime and the kernel
// driver: the contexts, the device-level escapes by the profile rules, the
// function table the runtime receives, the handle checks of DestroyDevice,
// and a failure at every allocation and every escape.
#include "driver_fixture.h"
#include "math/math.h"
#include "options/reg_options.h"
#include "os/os.h"

namespace
{

using DeviceTest = DriverTest;

constexpr uint32_t kOsVersionOffset = 176;

TEST_F(DeviceTest, OneContextOnOneAdapterWithItsSharedStateRecord)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    D3D9Device *device = Device();
    EXPECT_EQ(device->cm.contextCount, 1u);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 1u);
    ASSERT_NE(device->sharedState, nullptr);
    // The memory manager's engine lock words are the record's first two.
    EXPECT_EQ(device->cm.sharedEngineLock, &device->sharedState->EngineLock);
    EXPECT_EQ(device->multiGpuMode, 0u);
    EXPECT_EQ(device->cm.presentContext, nullptr);
    EXPECT_EQ(device->cm.hook, &device->hw->hook);
    EXPECT_EQ(device->cm.options, device->options);
    const simd3d9::EscapeEntry *shared = FindEscape(20);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->hardwareAccess, 0u);
    EXPECT_NE(shared->context, nullptr);
}

// The eight adapter settings go to the kernel driver for it to copy.
TEST_F(DeviceTest, TheSettingsEscapeNamesTheEightSettingsWords)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    const simd3d9::EscapeEntry *settings = FindEscape(21);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->hardwareAccess, 0u);
    EXPECT_EQ(settings->words[2], uint32_t(reinterpret_cast<uintptr_t>(Device()->options->adapterSettings)));
}

struct EscapeCase {
    const char *name;
    uint32_t appId;
    uint32_t flags;       // profile data word 1
    bool activity;        // codes 14 and 15
    bool registerProcess; // code 22
};

class DeviceEscapes : public DriverTest, public ::testing::WithParamInterface<EscapeCase>
{
  protected:
    DeviceEscapes()
    {
        appId_ = GetParam().appId;
        appData_[1] = GetParam().flags;
    }
};

TEST_P(DeviceEscapes, FollowTheProfile)
{
    const EscapeCase &c = GetParam();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    const simd3d9::EscapeEntry *activity = FindEscape(14), *process = FindEscape(22);
    EXPECT_EQ(activity != nullptr, c.activity);
    EXPECT_EQ(process != nullptr, c.registerProcess);
    for (const simd3d9::EscapeEntry *e : {activity, process}) {
        if (e) {
            EXPECT_EQ(e->hardwareAccess, 1u);
        }
    }
    // The settings escape comes before them, the shared record first of all.
    const std::vector<uint32_t> codes = ClassOneCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 20u);
    runtime_->ClearEscapes();
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    const simd3d9::EscapeEntry *release = FindEscape(15);
    EXPECT_EQ(release != nullptr, c.activity);
    if (release) {
        EXPECT_EQ(release->hardwareAccess, 1u);
        EXPECT_EQ(release->words[2], 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceEscapes,
                         ::testing::Values(EscapeCase{"PlainApplication", 7, 0, true, false},
                                           EscapeCase{"Profile13IsQuiet", 13, 0, false, false},
                                           EscapeCase{"Profile10IsQuiet", 10, 0x80, false, true},
                                           EscapeCase{"FlagBit7RegistersTheProcess", 7, 0x80, true, true},
                                           EscapeCase{"Profile165NeverRegisters", 165, 0x80, true, false}),
                         [](const auto &param) { return std::string(param.param.name); });

struct TableCase {
    const char *name;
    uint32_t osVersion;
    uint32_t entries;
};
class FunctionTable : public DriverTest, public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(FunctionTable, GetsTheEntriesOfItsSystem)
{
    const uint32_t os = GetParam().osVersion;
    runtime_->adapterAnswer = [os](void *data, UINT size, HRESULT answer) {
        if (size == 180)
            std::memcpy(static_cast<uint8_t *>(data) + kOsVersionOffset, &os, 4);
        return answer;
    };
    ASSERT_EQ(OpenAndCreate(), S_OK);
    EXPECT_EQ(Device()->osVersion, os);
    for (uint32_t i = 0; i < D3DDDI_DEVICEFUNCS_ENTRIES; i++)
        EXPECT_EQ(runtime_->EntryUntouched(i), i >= GetParam().entries) << "entry " << i;
    EXPECT_EQ(reinterpret_cast<void *>(runtime_->Funcs().pfnDestroyDevice),
              reinterpret_cast<void *>(d3d9DestroyDevice));
    if (GetParam().entries == D3DDDI_DEVICEFUNCS_ENTRIES) {
        EXPECT_NE(runtime_->Funcs().pfnVideoProcessBltHD, nullptr);
        EXPECT_EQ(runtime_->Funcs().pfnResolveSharedResource, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FunctionTable,
                         ::testing::Values(TableCase{"Vista99", 0x600, D3DDDI_DEVICEFUNCS_VISTA_ENTRIES},
                                           TableCase{"Windows7Gets121", 0x601, D3DDDI_DEVICEFUNCS_ENTRIES}),
                         [](const auto &param) { return std::string(param.param.name); });

struct AsyncCase {
    const char *name;
    UINT createFlags;
    uint32_t profileFlags;
    bool present;
};
class AsyncEntries : public DriverTest, public ::testing::WithParamInterface<AsyncCase>
{
  protected:
    AsyncEntries() { appData_[1] = GetParam().profileFlags; }
};

TEST_P(AsyncEntries, AreNulledUnlessAllowed)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    ASSERT_EQ(runtime_->CreateDevice(GetParam().createFlags), S_OK);
    const D3DDDI_DEVICEFUNCS &f = runtime_->Funcs();
    EXPECT_EQ(f.pfnLockAsync != nullptr, GetParam().present);
    EXPECT_EQ(f.pfnUnlockAsync != nullptr, GetParam().present);
    EXPECT_EQ(f.pfnRename != nullptr, GetParam().present);
    EXPECT_NE(f.pfnCaptureToSysMem, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncEntries,
                         ::testing::Values(AsyncCase{"Multithreaded", 1, 0, true},
                                           AsyncCase{"WithoutFlagsBit0", 0, 0, false},
                                           AsyncCase{"ProfileWithoutAsyncLocks", 1, 0x8, false}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(DeviceTest, AFailedAdapterQueryFailsTheCreation)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    const uint32_t devices = drvLiveCount(kLiveDevice); // the adapter's internal one
    // The context count's query may fail (one context); the device's own may not.
    int queries = 0;
    runtime_->adapterAnswer = [&queries](void *, UINT, HRESULT answer) {
        return ++queries == 2 ? E_FAIL : answer;
    };
    EXPECT_EQ(runtime_->CreateDevice(), E_FAIL);
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(drvLiveCount(kLiveDevice), devices);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
}

// The common layer chooses its math routines at the first device creation of
// the process; a later device on a processor that would choose otherwise
// changes nothing.
TEST_F(DeviceTest, TheMathRoutinesAreChosenOnceForTheProcess)
{
    mathResetSelection();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    EXPECT_EQ(mathPow, &mathPowX87);
    EXPECT_EQ(mathPow(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(mathExp(0.0f), 1.0f);
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);

    const OsCpuModel noCpuid = {0, 0, nullptr, 0};
    osSetCpuModel(&noCpuid);
    EXPECT_EQ(runtime_->CreateDevice(), S_OK);
    osSetCpuModel(nullptr);
    EXPECT_EQ(mathPow, &mathPowX87);
}

TEST_F(DeviceTest, AnUnknownOrDestroyedDeviceIsDestroyedWithSOk)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    const HANDLE device = runtime_->DriverDevice();
    auto destroy = runtime_->Funcs().pfnDestroyDevice;
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    const uint32_t contexts = simd3dkmt::LiveContextCount();
    uint32_t foreign[64] = {};
    for (HANDLE handle : {device, static_cast<HANDLE>(foreign), static_cast<HANDLE>(nullptr)})
        EXPECT_EQ(destroy(handle), S_OK);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), contexts);
}

// A linked pair: two contexts when the profile asks for a multi-GPU mode.
class LinkedPair : public DriverTest
{
  protected:
    LinkedPair() { links_ = 2; }
};

TEST_F(LinkedPair, OneContextWithoutAProfileMode)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    EXPECT_EQ(Device()->cm.contextCount, 1u);
    EXPECT_EQ(Device()->multiGpuMode, 0u);
}

class LinkedPairMode1 : public DriverTest
{
  protected:
    LinkedPairMode1() { UseLinkedPairInMode1(); }
};

TEST_F(LinkedPairMode1, TwoContextsTheResyncContextAndAMutexEach)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    D3D9Device *device = Device();
    ASSERT_EQ(device->cm.contextCount, 2u);
    EXPECT_EQ(device->multiGpuMode, 1u);
    EXPECT_EQ(device->hw->gpuMask, 3u);
    EXPECT_EQ(device->resyncMask, ~0u);
    EXPECT_NE(device->cm.presentContext, nullptr);
    EXPECT_NE(device->cm.contextMutex[0], 0u);
    EXPECT_NE(device->cm.contextMutex[1], 0u);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 3u);
    // The two contexts have their own kernel handles; the shared record is
    // asked on the first.
    EXPECT_NE(device->cm.contexts[0]->hContext, device->cm.contexts[1]->hContext);
    EXPECT_EQ(FindEscape(20)->context, device->cm.contexts[0]->hContext);
}

TEST_F(LinkedPairMode1, TheInternalDeviceHasNoContext)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(Adapter()->internalDevice->cm.contextCount, 0u);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
}

// The stereoscopic table: only for the registry value 12 on Windows Vista.
struct StereoCase {
    const char *name;
    uint32_t option, osVersion;
    bool stereo;
};
class StereoTable : public DriverTest, public ::testing::WithParamInterface<StereoCase>
{
};

TEST_P(StereoTable, IsCopiedForItsOptionAndSystem)
{
    const StereoCase &c = GetParam();
    SeedOption("VoVID_UzudovAredodiViruzo", c.option);
    const uint32_t os = c.osVersion;
    runtime_->adapterAnswer = [os](void *data, UINT size, HRESULT answer) {
        if (size == 180)
            std::memcpy(static_cast<uint8_t *>(data) + kOsVersionOffset, &os, 4);
        return answer;
    };
    ASSERT_EQ(OpenAndCreate(), S_OK);
    const D3DDDI_DEVICEFUNCS &f = runtime_->Funcs();
    const D3DDDI_DEVICEFUNCS &expected = c.stereo ? kD3d9StereoDeviceFuncs : kD3d9DeviceFuncs;
    EXPECT_EQ(reinterpret_cast<void *>(f.pfnSetRenderState),
              reinterpret_cast<void *>(expected.pfnSetRenderState));
    EXPECT_EQ(reinterpret_cast<void *>(f.pfnSetRenderState) != reinterpret_cast<void *>(d3d9SetRenderState),
              c.stereo);
    // Entries the stereoscopic table keeps are the normal ones.
    EXPECT_EQ(reinterpret_cast<void *>(f.pfnSetViewport), reinterpret_cast<void *>(d3d9SetViewport));
    // Its forms run the normal entries meanwhile.
    D3DDDIARG_RENDERSTATE fog = {D3DRS_FOGENABLE, 1};
    EXPECT_EQ(f.pfnSetRenderState(runtime_->DriverDevice(), &fog), S_OK);
    EXPECT_EQ(Device()->ffKey.word0 & 2, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoTable,
                         ::testing::Values(StereoCase{"Value12OnVista", 12, 0x600, true},
                                           StereoCase{"OtherValuesAreNormal", 1, 0x600, false},
                                           StereoCase{"NeverOnWindows7", 12, 0x601, false}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace

namespace
{

// A settings utility, in a process of its own, asks the running stereo
// application for a stronger separation and a stereo toggle: the request
// bits appear in word 8 of the device's shared state record, which the
// front end reads and clears bit by bit as it carries each out.
TEST_F(DeviceTest, StereoAdjustRequestsOfAUtilityReachTheSharedStateRecord)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    ASSERT_NE(Device()->sharedState, nullptr);
    volatile uint32_t *requests = &Device()->sharedState->HotKeyFlags;
    EXPECT_EQ(*requests, 0u);

    const HANDLE utility = simnt::StartProcess();
    auto adjust = [&](uint32_t setting, uint32_t direction) {
        uint32_t input[4] = {6, 0xFFFFFFFE, setting, direction};
        QxgmUtilPacket packet = {};
        packet.FunctionCode = 0x304D;
        packet.InputBuffer = uint32_t(reinterpret_cast<uintptr_t>(input));
        packet.InputSize = sizeof input;
        return UtilityEscape(utility, &packet);
    };
    constexpr uint32_t up = 0x3F800000, down = 0xBF800000;
    EXPECT_EQ(adjust(2, up), 1u);
    EXPECT_EQ(adjust(0, up), 1u);
    EXPECT_EQ(*requests, 0x1u | 0x4u);
    // The front end carries out the toggle and clears its bit; the next
    // request turns the separation round.
    __atomic_fetch_and(requests, ~1u, __ATOMIC_SEQ_CST);
    EXPECT_EQ(adjust(2, down), 1u);
    EXPECT_EQ(*requests, 0x8u);
    simnt::EndProcess(utility);
}

} // namespace
