// Processes that announce themselves as renderers (class 1 code 22 through
// D3DKMTEscape) and leave the table when they end; the announcement may
// raise the dynamic clocks to their 3D level.
#include <vector>

#include "control_fixture.h"
#include "memory/gart.h"
#include "power/tests/power_fixture.h"
#include "sim/command_engine.h"
#include "sim/gart.h"

namespace
{

constexpr USHORT kOemVendor = 0x10CF;

// Boards opened from user mode, with the announcement as a 3D user-mode
// driver sends it.
class RegistryBoards : public PowerTest
{
  protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        simd3dkmt::Reset();
    }
    void TearDown() override
    {
        for (D3DKMT_HANDLE handle : opened_) {
            D3DKMT_CLOSEADAPTER close = {handle};
            EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        }
        simd3dkmt::Reset();
        PowerTest::TearDown();
    }

    static BoardSetup OemBoard()
    {
        BoardSetup board;
        board.subsystemVendorId = kOemVendor;
        return board;
    }

    D3DKMT_HANDLE Open(int a)
    {
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(a);
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        opened_.push_back(open.hAdapter);
        return open.hAdapter;
    }

    static void Announce(D3DKMT_HANDLE adapter)
    {
        QxgmEscapeRecord record = {};
        record.Class = 1;
        record.Code = 22;
        EXPECT_EQ(EscapePrivateData(adapter, &record, 40), STATUS_SUCCESS);
    }
    // Announces from a process of its own.
    static HANDLE AnnounceNew(D3DKMT_HANDLE adapter, HANDLE parent = nullptr)
    {
        HANDLE process = simnt::StartProcess(parent);
        simnt::SwitchProcess(process);
        Announce(adapter);
        return process;
    }

    static std::vector<LONG> Table(int a)
    {
        const QxgmProcessRegistry &r = Context(a)->Control.Processes;
        return std::vector<LONG>(r.Ids, r.Ids + QXGM_REGISTERED_PROCESS_SLOTS);
    }
    static LONG Count(int a) { return Context(a)->Control.Processes.Count; }
    static LONG Id(HANDLE process) { return static_cast<LONG>(reinterpret_cast<ULONG_PTR>(process)); }
    static bool Registered(int a, HANDLE process)
    {
        for (LONG id : Table(a))
            if (id == Id(process))
                return true;
        return false;
    }

    std::vector<D3DKMT_HANDLE> opened_;
};

using ProcessRegistryTest = RegistryBoards;

TEST_F(ProcessRegistryTest, SixteenProcessesFitAndARepeatCountsOnce)
{
    int a = StartPowerBoard({OemBoard()});
    D3DKMT_HANDLE adapter = Open(a);
    std::vector<HANDLE> processes;
    for (int i = 0; i < 16; i++)
        processes.push_back(AnnounceNew(adapter));
    EXPECT_EQ(Count(a), 16);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(Table(a)[i], Id(processes[i])) << "slot " << i;

    // A repeat and a seventeenth change neither table nor count.
    simnt::SwitchProcess(processes[3]);
    Announce(adapter);
    HANDLE extra = AnnounceNew(adapter);
    EXPECT_EQ(Count(a), 16);
    EXPECT_FALSE(Registered(a, extra));

    // A freed slot is the lowest free one for the next process.
    simnt::EndProcess(processes[5]);
    EXPECT_EQ(Count(a), 15);
    EXPECT_EQ(Table(a)[5], 0);
    HANDLE late = AnnounceNew(adapter);
    EXPECT_EQ(Table(a)[5], Id(late));
    EXPECT_EQ(Count(a), 16);
}

TEST_F(ProcessRegistryTest, AChildsExitKeepsItsLivingParent)
{
    int a = StartPowerBoard({OemBoard()});
    D3DKMT_HANDLE adapter = Open(a);
    HANDLE parent = AnnounceNew(adapter);
    HANDLE child = AnnounceNew(adapter, parent);
    HANDLE unregisteredChild = simnt::StartProcess(parent);
    EXPECT_EQ(Count(a), 2);

    simnt::EndProcess(child);
    EXPECT_TRUE(Registered(a, parent));
    EXPECT_FALSE(Registered(a, child));
    EXPECT_EQ(Count(a), 1);
    simnt::EndProcess(unregisteredChild);
    EXPECT_TRUE(Registered(a, parent));
    EXPECT_EQ(Count(a), 1);
    simnt::EndProcess(parent);
    EXPECT_EQ(Count(a), 0);
}

TEST_F(ProcessRegistryTest, OnlyOemBoardsKeepTheTable)
{
    int a = StartPowerBoard();
    D3DKMT_HANDLE adapter = Open(a);
    AnnounceNew(adapter);
    EXPECT_EQ(Count(a), 0);
}

// One notification serves both adapters: the second start adds no second
// routine, and the first stop leaves the other adapter's exits seen.
TEST_F(ProcessRegistryTest, TwoAdaptersShareOneNotificationUntilTheLastStop)
{
    Load();
    int a = AddBoard(OemBoard());
    int b = AddBoard(OemBoard());
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    // The second board's start copies through its GART to the first one.
    const QxgmMemoryLayout &layout = Context(a)->Hw.Layout;
    simhw::InstallGart(*simdxgk::Hardware(b), {simhw::GartFormat::B, layout.GartTableOffset,
                                               Context(a)->Gart.gartEntries + layout.PeerTableSize / 4,
                                               Context(a)->Hw.VideoMemorySize});
    ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
    ASSERT_TRUE(simhw::CommandEngine::Of(*simdxgk::Hardware(b))->RunUntilIdle());
    EXPECT_EQ(simnt::ProcessNotifyRoutineCount(), 1u);
    D3DKMT_HANDLE first = Open(a), second = Open(b);
    HANDLE both = AnnounceNew(first);
    Announce(second);
    HANDLE onlySecond = AnnounceNew(second);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 2);
    simnt::EndProcess(both);
    EXPECT_EQ(Count(a), 0);
    EXPECT_EQ(Count(b), 1);

    ASSERT_EQ(simdxgk::Table().DxgkDdiStopDevice(Context(a)), STATUS_SUCCESS);
    EXPECT_EQ(simnt::ProcessNotifyRoutineCount(), 1u);
    simnt::EndProcess(onlySecond);
    EXPECT_EQ(Count(b), 0);
    ASSERT_EQ(simdxgk::Table().DxgkDdiStopDevice(Context(b)), STATUS_SUCCESS);
    EXPECT_EQ(simnt::ProcessNotifyRoutineCount(), 0u);
}

// Every announcement, repeated ones too, raises a running, unfrozen dynamic
// clock feature to the 3D level of the power selection.
struct ClockCase {
    const char *name;
    ULONG running, frozen;
    bool raised;
};

class ProcessRegistryClockTest : public RegistryBoards, public testing::WithParamInterface<ClockCase>
{
};

TEST_P(ProcessRegistryClockTest, AnnouncementsRaiseTheClocksToThe3DLevel)
{
    const ClockCase &c = GetParam();
    int a = StartPowerBoard({OemBoard()}, [](int b) { SeedDriverDword(b, "EnableVoltSavvyByRegistry", 1); });
    Context(a)->Display.FirstModeSetDone = 1;
    QxgmPowerClockState &power = State(a);
    ASSERT_GE(power.LevelCount, 2u);
    const ULONG top = power.LevelCount - 1;
    power.Running = 1;
    power.RequestedSelection = QXGM_SELECTION_PERFORMANCE;
    QxgmSwitchVoltsavvyLevel(Context(a), 0);
    ASSERT_EQ(power.CurrentLevel, 0u);
    power.Running = c.running;
    power.Frozen = c.frozen;

    D3DKMT_HANDLE adapter = Open(a);
    AnnounceNew(adapter);
    EXPECT_EQ(power.CurrentLevel, c.raised ? top : 0u);
    if (!c.raised)
        return;
    EXPECT_EQ(Power(a).Clock(4), power.Levels[top].EngineClock);
    // Back down, then the same process announces again.
    QxgmSwitchVoltsavvyLevel(Context(a), 0);
    ASSERT_EQ(power.CurrentLevel, 0u);
    Announce(adapter);
    EXPECT_EQ(power.CurrentLevel, top);
    EXPECT_EQ(Count(a), 1);
}

INSTANTIATE_TEST_SUITE_P(States, ProcessRegistryClockTest,
                         testing::Values(ClockCase{"Running", 1, 0, true}, ClockCase{"Stopped", 0, 0, false},
                                         ClockCase{"Frozen", 1, 1, false}),
                         [](const testing::TestParamInfo<ClockCase> &p) { return p.param.name; });

} // namespace
