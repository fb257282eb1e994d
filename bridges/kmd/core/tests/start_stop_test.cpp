// StartDevice, StopDevice, ResetDevice, the peer test and the power-setting
// callback, through the simulated graphics kernel down to the adapter.
#include <cstring>

#include <qxbios/script.h>

#include "core/tests/kmd_fixture.h"
#include "services/services.h"

using StartStopTest = KmdTest;

TEST_F(StartStopTest, StartAndStopRunInOrderAndLeaveNothingBehind)
{
    Load();
    int a = Add();
    SeedDriverDword(a, "QxGDW_EnablePort80Output", 1);
    const size_t blocksAfterAdd = simnt::LivePoolCount(simnt::kDriverTag);
    ULONG sources = 0, children = 0;
    ASSERT_EQ(simdxgk::StartAdapter(a, &sources, &children), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    EXPECT_EQ(adapter->AdapterGuid, simdxgk::AdapterGuid(a));
    EXPECT_EQ(adapter->KernelInterface->DeviceHandle != nullptr, true);
    EXPECT_EQ(adapter->BusNumber, simdxgk::Hardware(a)->Bus());
    EXPECT_EQ(QxgmFirstStartedAdapter, adapter);
    EXPECT_EQ(adapter->ChainFirst, adapter);
    EXPECT_EQ(QxgmCurrentAdapter, adapter);
    EXPECT_EQ(simnt::ProcessNotifyRoutineCount(), 1u);
    EXPECT_NE(adapter->HousekeepingDpc, nullptr);
    EXPECT_NE(adapter->UtilityCommandTable, nullptr);
    EXPECT_EQ(adapter->FenceProgress[5], 0xDEADBEEFu);
    EXPECT_EQ(std::vector<uint8_t>(simnt::PostCodes()), (std::vector<uint8_t>{0x10, 0x12}));
    uint32_t samm = 0;
    EXPECT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(a), "SupportSAMM", &samm));
    EXPECT_EQ(samm, 1u);
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(a), "SupportSAMM", &value));
    EXPECT_EQ(value.type, sim::reg::kBinary);

    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(simnt::PostCodes()), (std::vector<uint8_t>{0x10, 0x12, 0x13, 0x14}));
    EXPECT_EQ(QxgmCurrentAdapter, nullptr);
    EXPECT_EQ(QxgmFirstStartedAdapter, nullptr);
    EXPECT_EQ(simnt::ProcessNotifyRoutineCount(), 0u);
    EXPECT_EQ(simnt::ActiveTimerCount(), 0u);
    EXPECT_EQ(simnt::LiveContiguousCount(), 0u);
    // Only the interface copy and the device information stay until removal.
    EXPECT_EQ(simnt::LivePoolCount(simnt::kDriverTag), blocksAfterAdd + 2);
    EXPECT_EQ(simdxgk::LiveMappingCount(), 0u);
}

TEST_F(StartStopTest, PostCodesStayOffWithoutTheOption)
{
    Load();
    int a = Add();
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_TRUE(simnt::PostCodes().empty());
}

TEST_F(StartStopTest, StopRemovesQueuedDpcsBeforeFreeingThem)
{
    Load();
    int a = Add();
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    QxgmInsertQueueDpc(adapter->HotplugDpc, nullptr, nullptr);
    QxgmInsertQueueDpc(adapter->VideoPacingDpc, nullptr, nullptr);
    QxgmSetTimer(adapter->HousekeepingTimer, -500000, adapter->HousekeepingDpc);
    EXPECT_EQ(simnt::PendingDpcCount(), 2u);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(simnt::PendingDpcCount(), 0u);
    EXPECT_EQ(simnt::ActiveTimerCount(), 0u);
}

// What StopDevice hands the video BIOS (INT 10h AX 0x4F90, ECX for IGA1 and
// EDX for IGA2) in clone state: with the clone-view rotation option on,
// source 0's IGA drives the primary devices the start found and the other
// IGA none; the simultaneous span option adds the CRT beside them.
struct StopRoutingCase {
    const char *name;
    bool rotation;
    ULONG simultaneous; // "QxGDW_Simultaneous_Enable"; 0: not set
    bool routed;        // the routing call is made
    ULONG iga1, iga2;
};

class StopRoutingTest : public KmdTest, public ::testing::WithParamInterface<StopRoutingCase>
{
};

TEST_P(StopRoutingTest, StopHandsTheVideoBiosThePrimaryDevices)
{
    const StopRoutingCase &c = GetParam();
    Load();
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9045;
    setup.hardware.revision = 1;
    setup.hardware.rom = simhw::MinimalVideoRom();
    int a = Add(setup);
    if (c.rotation)
        SeedDriverDword(a, "QxGDW_CLONEVIEW_ROTATION_SUPPORT", 1);
    if (c.simultaneous)
        SeedDriverDword(a, "QxGDW_Simultaneous_Enable", c.simultaneous);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    ASSERT_NE(Context(a)->Hw.BiosHandle, nullptr);
    // The display side's start stores the primary devices of the hardware
    // profile; DVI here.
    Context(a)->Hw.StoredPrimaryDevices = 0x20;

    std::vector<std::pair<ULONG, ULONG>> routed;
    simbios::ScriptInt10(0x4F90, [&routed](QxgmInt10Registers &regs, const simbios::Call &) {
        routed.emplace_back(regs.Ecx, regs.Edx);
        regs.Eax = 0x004F;
    });
    ASSERT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    if (!c.routed) {
        EXPECT_TRUE(routed.empty());
        return;
    }
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].first, c.iga1);
    EXPECT_EQ(routed[0].second, c.iga2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopRoutingTest,
    ::testing::Values(StopRoutingCase{"RotationRoutesThePrimaryToIga1", true, 0, true, 0x20, 0},
                      StopRoutingCase{"SpanAddsTheCrt", true, 3, true, 0x21, 0},
                      StopRoutingCase{"WithoutRotationNothingIsRouted", false, 0, false, 0, 0}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

struct ChildCase {
    ULONG supportedDevices;
    ULONG acpiOutputs; // 0: no ACPI list
    ULONG children;
    ULONG sources;
};

class ChildCountTest : public KmdTest, public ::testing::WithParamInterface<ChildCase>
{
};

TEST_P(ChildCountTest, ReportsChildrenAndSources)
{
    const ChildCase &c = GetParam();
    Load();
    int a = Add();
    QxgmAdapter *adapter = Context(a);
    adapter->SupportedDevices = c.supportedDevices;
    if (c.acpiOutputs) {
        adapter->AcpiDisplayOutputs =
            static_cast<PULONG>(QxgmAllocatePool(0, c.acpiOutputs * sizeof(ULONG), QXGM_POOL_TAG));
        adapter->AcpiDisplayOutputCount = c.acpiOutputs;
    }
    ULONG sources = 0, children = 0;
    ASSERT_EQ(simdxgk::StartAdapter(a, &sources, &children), STATUS_SUCCESS);
    EXPECT_EQ(children, c.children);
    EXPECT_EQ(sources, c.sources);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildCountTest,
                         ::testing::Values(ChildCase{0x1, 0, 1, 1}, ChildCase{0x21, 0, 2, 2},
                                           ChildCase{0x1023, 0, 4, 2}, ChildCase{0x1, 3, 3, 2},
                                           ChildCase{0x3, 1, 1, 1}, ChildCase{0, 0, 0, 1}));

namespace
{

// Performs the engine's four-word copy command written to the command port:
// 4096 bytes from the sender's video memory to the receiver's, addressed
// through the receiver's aperture.
void InstallCopyEngine(simhw::Adapter *sender, simhw::Adapter *receiver, ULONG receiverAperture,
                       std::vector<uint32_t> *words)
{
    sender->Registers().SetWriteHook(0x10000, [=](simhw::RegisterWrite &write) {
        words->push_back(write.value);
        if (words->size() % 4 != 0)
            return;
        const uint32_t *command = words->data() + words->size() - 4;
        if (command[0] != 0x30010000 || command[3] != 0x18000100)
            return;
        std::memcpy(receiver->VideoMemory() + (command[2] - receiverAperture),
                    sender->VideoMemory() + command[1], 4096);
    });
}

} // namespace

TEST_F(StartStopTest, PeerTestOfTwoUnlinkedAdapters)
{
    Load();
    int a = Add(), b = Add();
    QxgmAdapter *first = Context(a), *second = Context(b);
    first->PeerWindowOffset = second->PeerWindowOffset = 0x200000;
    first->ApertureBase = 0x20000000;
    std::vector<uint32_t> words;
    InstallCopyEngine(simdxgk::Hardware(b), simdxgk::Hardware(a), first->ApertureBase, &words);

    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(first->PeerCopyWorks, 0u); // nobody else started yet
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(first->PeerWindow, nullptr);

    ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x30010000, 0x200000, 0x20200000, 0x18000100}));
    EXPECT_EQ(first->PeerCopyWorks, 1u);
    EXPECT_EQ(second->PeerCopyWorks, 1u);
    EXPECT_EQ(std::memcmp(simdxgk::Hardware(a)->VideoMemory() + 0x200000, "QxPeerTestQxPeerTest", 20), 0);
    EXPECT_EQ(first->PeerWindow, nullptr);
    EXPECT_EQ(second->PeerWindow, nullptr);
    // The hook writes into this test's vector: the stop at tear-down also
    // writes the command port.
    simdxgk::Hardware(b)->Registers().ClearBehaviour(0x10000);
}

TEST_F(StartStopTest, PeerTestFailsWhenNothingCopies)
{
    Load();
    int a = Add(), b = Add();
    Context(a)->PeerWindowOffset = Context(b)->PeerWindowOffset = 0x200000;
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    Context(a)->PeerCopyWorks = 1;
    ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
    EXPECT_EQ(Context(a)->PeerCopyWorks, 0u);
    EXPECT_EQ(Context(b)->PeerCopyWorks, 0u);
}

TEST_F(StartStopTest, ResetPulsesTheEngineAndReturnsToVga)
{
    Load();
    int a = Add({simhw::AdapterConfig{}, {}});
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    Context(a)->ChipClass = 0x900F;
    simhw::Adapter *hardware = simdxgk::Hardware(a);
    hardware->PokeGroup(0, 0x67, 0xFF);
    hardware->Log().Clear();
    simdxgk::ResetAdapter(a);
    EXPECT_EQ(hardware->Log().Writes(simhw::Space::Mmio, 0x8524), (std::vector<uint32_t>{0x20, 0, 0x800, 0}));
    EXPECT_EQ(hardware->Log().Writes(simhw::Space::Mmio, 0x81B8), (std::vector<uint32_t>{0}));
    EXPECT_EQ(hardware->Log().Writes(simhw::Space::Mmio, 0x81C8), (std::vector<uint32_t>{0}));
    EXPECT_EQ(hardware->PeekGroup(0, 0x67), 0x07);
}

TEST_F(StartStopTest, ResetOfANullContextDoesNothing)
{
    DxgkDdiResetDevice(nullptr);
}

struct PowerCase {
    const char *name;
    bool feature;
    bool planControl;
    bool ownGuid;
    ULONG length;
    ULONG value;
    NTSTATUS status;
    ULONG stored; // PowerPlanLevel afterwards (starts at 77)
};

class PowerSettingTest : public KmdTest, public ::testing::WithParamInterface<PowerCase>
{
};

TEST_P(PowerSettingTest, StoresThePowerPlanLevel)
{
    const PowerCase &c = GetParam();
    Load();
    int a = Add();
    QxgmAdapter *adapter = Context(a);
    adapter->VoltsavvySupported = c.feature;
    adapter->VoltsavvyPowerPlanControl = c.planControl;
    adapter->PowerPlanLevel = 77;
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const GUID &guid = c.ownGuid ? QxgmPowerSettingGuid : other;
    ULONG value[2] = {c.value, 0};
    EXPECT_EQ(QxgmPowerSettingCallback(&guid, value, c.length, adapter), c.status);
    EXPECT_EQ(adapter->PowerPlanLevel, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerSettingTest,
    ::testing::Values(PowerCase{"FeatureOff", false, true, true, 4, 2, STATUS_NOT_IMPLEMENTED, 77},
                      PowerCase{"OtherSetting", true, true, false, 4, 2, STATUS_SUCCESS, 77},
                      PowerCase{"ShortValue", true, true, true, 2, 2, STATUS_SUCCESS, 77},
                      PowerCase{"LongValue", true, true, true, 8, 2, STATUS_SUCCESS, 77},
                      PowerCase{"AutomaticWithControl", true, true, true, 4, 1, STATUS_SUCCESS, 0xFFFF},
                      PowerCase{"AutomaticWithoutControl", true, false, true, 4, 0xFFFF,
                                STATUS_NOT_IMPLEMENTED, 77},
                      PowerCase{"Two", true, false, true, 4, 2, STATUS_SUCCESS, 1},
                      PowerCase{"Other", true, false, true, 4, 5, STATUS_SUCCESS, 5}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

TEST_F(StartStopTest, PowerSettingReachesTheAdapterThroughTheKernel)
{
    Load();
    int a = Add();
    Context(a)->VoltsavvySupported = 1;
    ULONG value = 2;
    EXPECT_EQ(simnt::SetPowerSetting(QxgmPowerSettingGuid, &value, sizeof(value)), 1u);
    EXPECT_EQ(Context(a)->PowerPlanLevel, 1u);
    EXPECT_EQ(QxgmPowerSettingCallback(&QxgmPowerSettingGuid, &value, 4, nullptr), STATUS_NOT_IMPLEMENTED);
}
