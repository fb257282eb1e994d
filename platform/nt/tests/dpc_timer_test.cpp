#include <string>
#include <vector>

#include "nt_fixture.h"
#include "sim/clock.h"

namespace
{

std::vector<std::string> g_ran;

struct Named {
    const char *name;
    KDPC dpc;
    KTIMER timer;
    PKDPC requeue = nullptr; // queued again from inside the routine
};

VOID NTAPI RecordDpc(PKDPC dpc, PVOID context, PVOID, PVOID)
{
    auto *n = static_cast<Named *>(context);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    g_ran.push_back(n->name);
    if (n->requeue) {
        KeInsertQueueDpc(n->requeue, nullptr, nullptr);
        n->requeue = nullptr;
    }
}

class DpcTimerTest : public NtTest
{
  protected:
    void SetUp() override
    {
        NtTest::SetUp();
        g_ran.clear();
    }
    void Init(Named &n, const char *name, TIMER_TYPE type = NotificationTimer)
    {
        n.name = name;
        KeInitializeDpc(&n.dpc, RecordDpc, &n);
        KeInitializeTimerEx(&n.timer, type);
    }
    static LARGE_INTEGER Relative(int64_t ticks)
    {
        LARGE_INTEGER t;
        t.QuadPart = -ticks;
        return t;
    }
};

TEST_F(DpcTimerTest, DpcsRunOnlyWhenDrainedInQueueOrder)
{
    Named a, b, c;
    Init(a, "a");
    Init(b, "b");
    Init(c, "c");
    a.requeue = &c.dpc; // queued while draining: runs in the same drain, last
    EXPECT_TRUE(KeInsertQueueDpc(&b.dpc, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&a.dpc, reinterpret_cast<PVOID>(1), nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&b.dpc, nullptr, nullptr)); // already queued
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(simnt::PendingDpcCount(), 2u);
    EXPECT_EQ(simnt::RunPendingDpcs(), 3u);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    // Removal takes a queued DPC out once.
    KeInsertQueueDpc(&a.dpc, nullptr, nullptr);
    EXPECT_TRUE(KeRemoveQueueDpc(&a.dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&a.dpc));
    EXPECT_EQ(simnt::RunPendingDpcs(), 0u);
}

TEST_F(DpcTimerTest, TimersFireInDueOrderOnTheVirtualClock)
{
    Named late, early, periodic, absolute, cancelled;
    Init(late, "late");
    Init(early, "early");
    Init(periodic, "periodic", SynchronizationTimer);
    Init(absolute, "absolute");
    Init(cancelled, "cancelled");
    // Relative due times in 100 ns; the periodic one repeats every 2 ms.
    KeSetTimer(&late.timer, Relative(50000), &late.dpc);
    KeSetTimer(&early.timer, Relative(10000), &early.dpc);
    KeSetTimerEx(&periodic.timer, Relative(15000), 2, &periodic.dpc);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(simnt::kBootSystemTime + sim::ClockNow() + 30000);
    KeSetTimer(&absolute.timer, at, &absolute.dpc);
    KeSetTimer(&cancelled.timer, Relative(20000), &cancelled.dpc);
    EXPECT_TRUE(KeCancelTimer(&cancelled.timer));
    EXPECT_FALSE(KeCancelTimer(&cancelled.timer));
    EXPECT_EQ(simnt::ActiveTimerCount(), 4u);

    // Nothing runs until the clock moves and the queue is drained.
    EXPECT_TRUE(g_ran.empty());
    sim::ClockAdvance(9999);
    EXPECT_EQ(simnt::PendingDpcCount(), 0u);
    simnt::AdvanceAndRunDpcs(1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"early"}));
    EXPECT_TRUE(KeReadStateTimer(&early.timer));

    // A DPC is queued once however often its timer fires before a drain.
    sim::ClockAdvance(45000); // now 55000: periodic at 15000, 35000, 55000
    simnt::RunPendingDpcs();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"early", "periodic", "absolute", "late"}));
    EXPECT_TRUE(KeCancelTimer(&periodic.timer));
    EXPECT_EQ(simnt::ActiveTimerCount(), 0u);
}

TEST_F(DpcTimerTest, ResettingATimerReportsItWasSetAndMovesIt)
{
    Named n;
    Init(n, "n");
    EXPECT_FALSE(KeSetTimer(&n.timer, Relative(1000), &n.dpc));
    EXPECT_TRUE(KeSetTimer(&n.timer, Relative(5000), &n.dpc));
    simnt::AdvanceAndRunDpcs(4999);
    EXPECT_TRUE(g_ran.empty());
    simnt::AdvanceAndRunDpcs(1);
    EXPECT_EQ(g_ran.size(), 1u);
}

TEST_F(DpcTimerTest, WaitOnTimerLetsTimePassUntilItFires)
{
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Relative(123456), nullptr);
    uint64_t start = sim::ClockNow();
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(sim::ClockNow() - start, 123456u);
}

TEST_F(DpcTimerTest, TimeQueriesFollowTheVirtualClock)
{
    simnt::SetPerformanceFrequency(3579545);
    sim::ClockAdvance(10000000); // one second
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 3579545);
    EXPECT_EQ(counter.QuadPart, 3579545); // the query's own cost is below one count
    LARGE_INTEGER t1, t2;
    KeQuerySystemTime(&t1);
    KeQuerySystemTime(&t2);
    EXPECT_GT(t2.QuadPart, t1.QuadPart); // every query takes a little time
    EXPECT_GE(static_cast<uint64_t>(t1.QuadPart), simnt::kBootSystemTime + 10000000);

    KeStallExecutionProcessor(50);
    KeStallExecutionProcessor(20);
    EXPECT_EQ(simnt::Stalls(), (std::vector<ULONG>{50, 20}));
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    EXPECT_EQ(static_cast<uint64_t>(ticks.QuadPart), sim::ClockNow() / KeQueryTimeIncrement());
}

} // namespace
