// StartDevice, StopDevice, ResetDevice, the peer test and the power-setting
// callback, through the simulated graphics kernel down to the adapter.
#include <cstring>
#include <memory>

#include <qxbios/script.h>

#include "command/engine.h"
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
    EXPECT_EQ(adapter->Submission.FenceProgress[5], 0xDEADBEEFu);
    // After the start the graphics kernel asks for the children (24, 25):
    // this board reports none, so no status is asked.
    EXPECT_EQ(std::vector<uint8_t>(simnt::PostCodes()), (std::vector<uint8_t>{0x10, 0x12, 0x18, 0x19}));
    uint32_t samm = 0;
    EXPECT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(a), "SupportSAMM", &samm));
    EXPECT_EQ(samm, 1u);
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(a), "SupportSAMM", &value));
    EXPECT_EQ(value.type, sim::reg::kBinary);

    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(simnt::PostCodes()),
              (std::vector<uint8_t>{0x10, 0x12, 0x18, 0x19, 0x13, 0x14}));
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
    Context(a)->Display.Masks.PrimaryDevices = 0x20;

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

namespace
{

// A board whose video BIOS reports the given supported devices and 64 MB,
// with memory window A 4 MB below the top: bring-up lays out its memory.
int AddBiosBoard(ULONG supportedDevices)
{
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9045;
    setup.hardware.revision = 1;
    setup.hardware.rom = simhw::MinimalVideoRom();
    setup.hardware.legacyVga = simdxgk::AdapterCount() == 0;
    setup.hardware.frameBufferBarSize = 64u << 20;
    setup.hardware.videoMemorySize = 64u << 20;
    int a = simdxgk::AddAdapter(setup);
    QxgmInt10Registers answer = {};
    answer.Esi = supportedDevices << 16 | 0x0400;
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
    const uint32_t window = (64u << 20) - (4u << 20);
    simdxgk::Hardware(a)->PokeGroup(1, 0x94, (uint8_t)(((window >> 25) & 7) << 5));
    simdxgk::Hardware(a)->PokeGroup(1, 0x98, (uint8_t)(window >> 17));
    return a;
}

} // namespace

TEST_P(ChildCountTest, ReportsChildrenAndSources)
{
    const ChildCase &c = GetParam();
    Load();
    int a = AddBiosBoard(c.supportedDevices);
    QxgmAdapter *adapter = Context(a);
    if (c.acpiOutputs) {
        // The platform lists the outputs in ACPI: CRT, LCD, DVI, ...
        std::vector<uint32_t> outputs;
        for (ULONG i = 0; i < c.acpiOutputs; i++)
            outputs.push_back(0x100 + 0x10 * i);
        simdxgk::SetAcpiMethod(a, "_DOD", simdxgk::AcpiMethod::List(outputs));
        simdxgk::SetAcpiMethod(a, "_DOS", simdxgk::AcpiMethod::List({}));
    }
    ULONG sources = 0, children = 0;
    ASSERT_EQ(simdxgk::StartAdapter(a, &sources, &children), STATUS_SUCCESS);
    EXPECT_EQ(adapter->Display.Masks.SupportedDevices, c.supportedDevices);
    EXPECT_EQ(children, c.children);
    EXPECT_EQ(sources, c.sources);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildCountTest,
                         ::testing::Values(ChildCase{0x1, 0, 1, 1}, ChildCase{0x21, 0, 2, 2},
                                           ChildCase{0x1023, 0, 4, 2}, ChildCase{0x1, 3, 3, 2},
                                           ChildCase{0x3, 1, 1, 1}, ChildCase{0, 0, 0, 1}));

namespace
{

// Performs the engine's four-word copy command sent through the command
// port (a sequence written from the port's first address on): 4096 bytes
// from the sender's video memory to the receiver's, addressed through the
// receiver's aperture. Each copy command performed is appended to 'copies'.
void InstallCopyEngine(simhw::Adapter *sender, simhw::Adapter *receiver, ULONG receiverAperture,
                       std::vector<uint32_t> *copies)
{
    auto sequence = std::make_shared<std::vector<uint32_t>>();
    for (uint32_t k = 0; k < 4; k++) {
        sender->Registers().SetWriteHook(0x10000 + 4 * k, [=](simhw::RegisterWrite &write) {
            if (k == 0)
                sequence->clear();
            if (sequence->size() != k)
                return; // not the next dword of a sequence
            sequence->push_back(write.value);
            const std::vector<uint32_t> &command = *sequence;
            if (command.size() != 4 || command[0] != 0x30010000 || command[3] != 0x18000100)
                return;
            std::memcpy(receiver->VideoMemory() + (command[2] - receiverAperture),
                        sender->VideoMemory() + command[1], 4096);
            copies->insert(copies->end(), command.begin(), command.end());
        });
    }
}

} // namespace

TEST_F(StartStopTest, PeerTestOfTwoUnlinkedAdapters)
{
    Load();
    int a = AddBiosBoard(0x1), b = AddBiosBoard(0x1);
    QxgmAdapter *first = Context(a), *second = Context(b);
    // The second board reaches the first one's memory through the first
    // peer window of its page table: past its own entries in its aperture.
    std::vector<uint32_t> words;
    const ULONG windowGpu = (64u << 20) + 0x40000 / 4 * 4096;
    InstallCopyEngine(simdxgk::Hardware(b), simdxgk::Hardware(a), windowGpu, &words);

    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(first->PeerCopyWorks, 0u); // nobody else started yet
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(first->PeerWindow, nullptr);

    ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
    // Both boards are laid out alike: their peer windows are at one offset.
    const ULONG window = second->Hw.Layout.PeerWindow;
    ASSERT_NE(window, 0u);
    ASSERT_EQ(first->Hw.Layout.PeerWindow, window);
    ASSERT_EQ(second->Hw.VideoMemorySize + second->Hw.Layout.GartTableSize / 4 * 4096, windowGpu);
    EXPECT_EQ(QxgmPeerWindowGpu(second, first), windowGpu);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x30010000, window, windowGpu + window, 0x18000100}));
    EXPECT_EQ(first->PeerCopyWorks, 1u);
    EXPECT_EQ(second->PeerCopyWorks, 1u);
    EXPECT_EQ(std::memcmp(simdxgk::Hardware(a)->VideoMemory() + window, "QxPeerTestQxPeerTest", 20), 0);
    EXPECT_EQ(first->PeerWindow, nullptr);
    EXPECT_EQ(second->PeerWindow, nullptr);
    // The hooks write into this test's vector: the stop at tear-down also
    // writes the command port.
    for (uint32_t k = 0; k < 4; k++)
        simdxgk::Hardware(b)->Registers().ClearBehaviour(0x10000 + 4 * k);
}

TEST_F(StartStopTest, PeerTestFailsWhenNothingCopies)
{
    Load();
    int a = AddBiosBoard(0x1), b = AddBiosBoard(0x1);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    Context(a)->PeerCopyWorks = 1;
    ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
    EXPECT_NE(Context(b)->Hw.Layout.PeerWindow, 0u);
    EXPECT_EQ(Context(a)->PeerCopyWorks, 0u);
    EXPECT_EQ(Context(b)->PeerCopyWorks, 0u);
}

TEST_F(StartStopTest, ResetPulsesTheEngineAndReturnsToVga)
{
    Load();
    int a = Add({simhw::AdapterConfig{}, {}});
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    Context(a)->Hw.ChipClass = 0x900F;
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
    Load();
    int a = Add({simhw::AdapterConfig{}, {}});
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    simhw::Adapter *hardware = simdxgk::Hardware(a);
    hardware->Log().Clear();
    DxgkDdiResetDevice(nullptr);
    for (const simhw::Access &access : hardware->Log().Entries())
        EXPECT_NE(access.op, simhw::Op::Write) << "offset 0x" << std::hex << access.offset;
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
    adapter->Hw.DynamicClockSupported = c.feature;
    adapter->Power.VoltsavvyPowerPlanControl = c.planControl;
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
    Context(a)->Hw.DynamicClockSupported = 1;
    ULONG value = 2;
    EXPECT_EQ(simnt::SetPowerSetting(QxgmPowerSettingGuid, &value, sizeof(value)), 1u);
    EXPECT_EQ(Context(a)->PowerPlanLevel, 1u);
    EXPECT_EQ(QxgmPowerSettingCallback(&QxgmPowerSettingGuid, &value, 4, nullptr), STATUS_NOT_IMPLEMENTED);
}
