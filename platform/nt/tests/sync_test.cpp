/*
 * Pins down the simulated kernel's synchronisation rules: mutexes, events, spin locks, delays,
 * interlocked operations, pointer probes and DPC-driven wake-ups. There is one simulated clock and
 * no second thread, so a wait either succeeds, spends its time-out on that clock, or stops the
 * machine when nothing could end it. Times are in units of 100 ns, and negative ones are relative.
 * Fatal cases run inside EXPECT_DEATH, in a child process, so the state of the test itself is
 * unchanged afterwards. Several tests provoke an entry in the leak report on purpose and must
 * clear it before the fixture checks that report.
 */
#include "nt_fixture.h"
#include "sim/clock.h"

namespace
{

using SyncTest = NtTest;

TEST_F(SyncTest, MutexIsRecursiveForItsOwner)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // A free mutex reads 1, and each nested acquisition takes one off: three waits give 0, -1 and
    // -2. It is free again only after as many releases.
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    for (int depth = 1; depth <= 3; depth++) {
        EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(KeReadStateMutex(&mutex), 1 - depth);
    }
    for (int depth = 3; depth >= 1; depth--)
        KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    EXPECT_DEATH(KeReleaseMutex(&mutex, FALSE), "not owned");
}

TEST_F(SyncTest, MutexAcquisitionsAreCountedFromInitialisation)
{
    KMUTEX mutex, other;
    KeInitializeMutex(&mutex, 0);
    KeInitializeMutex(&other, 0);
    EXPECT_EQ(simnt::MutexAcquisitions(&mutex), 0u);
    // Recursive acquisitions count too, so two nested waits give 2, and the releases do not lower
    // the number.
    for (int i = 0; i < 2; i++)
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(simnt::MutexAcquisitions(&mutex), 2u);
    EXPECT_EQ(simnt::MutexAcquisitions(&other), 0u);
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(simnt::MutexAcquisitions(&mutex), 0u);
}

// A mutex another thread owns: a zero time-out fails at once, a timed wait
// spends its time, and once it is free the wait succeeds.
TEST_F(SyncTest, MutexHeldElsewhereFailsZeroTimeoutWaits)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    simnt::SetMutexHeldElsewhere(&mutex, true);
    LARGE_INTEGER zero{}, shortWait{};
    // A relative time-out of 1 ms.
    shortWait.QuadPart = -10000;
    // At DISPATCH_LEVEL a wait may not block, so only the zero time-out is tried there. The timed
    // wait needs the return to PASSIVE_LEVEL.
    simnt::SetIrql(DISPATCH_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    simnt::SetIrql(PASSIVE_LEVEL);
    const uint64_t start = sim::ClockNow();
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
    EXPECT_EQ(sim::ClockNow() - start, 10000u);
    // Ownership elsewhere is kept apart from the mutex's own count, which still reads as free.
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    simnt::SetMutexHeldElsewhere(&mutex, false);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeReleaseMutex(&mutex, FALSE);
}

// Two mutexes taken A then B and later B then A could deadlock two threads:
// the leak report names the pair. Re-entering one already owned, or taking
// them in one order only, is no finding.
TEST_F(SyncTest, MutexesTakenInBothOrdersAreReported)
{
    constexpr ULONG kTestTag = PoolTagFromBytes('T', 'e', 's', 't');
    // The mutexes live in pool memory so that the test can also check what freeing one does.
    auto *a = static_cast<PKMUTEX>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KMUTEX), kTestTag));
    auto *b = static_cast<PKMUTEX>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KMUTEX), kTestTag));
    KeInitializeMutex(a, 0);
    KeInitializeMutex(b, 0);
    auto take = [](PKMUTEX m) { KeWaitForSingleObject(m, Executive, KernelMode, FALSE, nullptr); };
    take(a);
    take(b);
    take(a); // recursive: no new order
    KeReleaseMutex(a, FALSE);
    KeReleaseMutex(b, FALSE);
    KeReleaseMutex(a, FALSE);
    take(a);
    take(b);
    KeReleaseMutex(b, FALSE);
    KeReleaseMutex(a, FALSE);
    EXPECT_TRUE(simnt::MutexOrderViolations().empty());

    // Until now a was taken before b. This is the first time b is held while a is acquired, which
    // completes the conflicting pair.
    take(b);
    take(a);
    KeReleaseMutex(a, FALSE);
    KeReleaseMutex(b, FALSE);
    ASSERT_EQ(simnt::MutexOrderViolations().size(), 1u);
    EXPECT_NE(simnt::LeakReport().find("taken in both orders"), std::string::npos);

    // Freeing a mutex forgets its orders; freeing an owned one stops the machine.
    take(a);
    EXPECT_DEATH(ExFreePoolWithTag(a, kTestTag), "still owned");
    // The death test freed the block only in its child process, so here the mutex is still owned
    // and must be released before it can be freed.
    KeReleaseMutex(a, FALSE);
    ExFreePoolWithTag(a, kTestTag);
    ExFreePoolWithTag(b, kTestTag);
    // Drops the provoked finding before TearDown expects an empty leak report.
    simnt::ResetAll();
}

TEST_F(SyncTest, EventWaitsFollowTheirType)
{
    struct Case {
        EVENT_TYPE type;
        BOOLEAN initial;
        // Results of two waits in a row. A notification event stays set and satisfies both; a
        // synchronization event is used up by the first.
        NTSTATUS first, second;
    } cases[] = {
        {NotificationEvent, TRUE, STATUS_SUCCESS, STATUS_SUCCESS},
        {SynchronizationEvent, TRUE, STATUS_SUCCESS, STATUS_TIMEOUT}, // the wait resets it
        {NotificationEvent, FALSE, STATUS_TIMEOUT, STATUS_TIMEOUT},
    };
    for (const Case &c : cases) {
        KEVENT event;
        KeInitializeEvent(&event, c.type, c.initial);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -5000;
        uint64_t start = sim::ClockNow();
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), c.first);
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), c.second);
        // An unsatisfied wait spends exactly its timeout.
        uint64_t expected =
            (c.first == STATUS_TIMEOUT ? 5000u : 0u) + (c.second == STATUS_TIMEOUT ? 5000u : 0u);
        // For the synchronization event that starts set, the first wait costs nothing and the
        // second 5000.
        EXPECT_EQ(sim::ClockNow() - start, expected);
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Setting and resetting both return the previous state, hence 0 here and 1 from the reset.
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(KeResetEvent(&event), 1);
    // The event was just reset and the wait has no time-out, so it could never end. The simulation
    // stops instead of hanging.
    EXPECT_DEATH(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), "nothing can signal");
}

TEST_F(SyncTest, DelayAndSpinLocksRespectIrql)
{
    LARGE_INTEGER interval;
    interval.QuadPart = -500000; // 50 ms
    uint64_t start = sim::ClockNow();
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    EXPECT_EQ(sim::ClockNow() - start, 500000u);
    EXPECT_EQ(simnt::Delays().back(), 500000u);

    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_NE(simnt::LeakReport().find("still held"), std::string::npos);
    // This variant does not raise the IRQL but still takes the lock. On one processor a second
    // acquisition would spin forever.
    EXPECT_DEATH(KeAcquireSpinLockAtDpcLevel(&lock), "already held");
    // IRQL 2 is DISPATCH_LEVEL, where the spin lock put the thread and where sleeping is
    // forbidden.
    EXPECT_DEATH(KeDelayExecutionThread(KernelMode, FALSE, &interval), "IRQL 2");
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, InterlockedOperationsReturnTheirPlatformValues)
{
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedExchange(&v, 7), 5);
    // The new value comes before the comparand: 9 is stored only if v equals 6.
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 6), 7); // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 7), 7);
    EXPECT_EQ(v, 9);
    // Increment and decrement return the new value, while the exchange, OR and AND forms return
    // the old one. So the OR gives 9 and leaves 0x19, which the AND then returns.
    EXPECT_EQ(InterlockedIncrement(&v), 10);
    EXPECT_EQ(InterlockedDecrement(&v), 9);
    EXPECT_EQ(InterlockedOr(&v, 0x10), 9);
    EXPECT_EQ(InterlockedAnd(&v, 0x11), 0x19);
    EXPECT_EQ(v, 0x11);
}

TEST_F(SyncTest, ProbesRaiseThroughTheExceptionSlot)
{
    // The alignment guarantees that buffer + 1 is misaligned for a 4-byte probe.
    alignas(4) static char buffer[16];
    struct Case {
        const void *address;
        SIZE_T length;
        ULONG alignment;
        NTSTATUS raised;
    } cases[] = {
        {buffer, 16, 4, STATUS_SUCCESS},
        {nullptr, 0, 4, STATUS_SUCCESS}, // a zero length passes
        {nullptr, 4, 1, STATUS_ACCESS_VIOLATION},
        {buffer + 1, 4, 4, STATUS_DATATYPE_MISALIGNMENT},
        {reinterpret_cast<void *>(0xFFFFFFF0u), 0x20, 1, STATUS_ACCESS_VIOLATION}, // wraps
        {buffer, 4, 3, STATUS_DATATYPE_MISALIGNMENT},
    };
    for (const Case &c : cases) {
        ProbeForRead(c.address, c.length, c.alignment);
        // Taking the status also clears it, so the write probe that follows is judged on its own.
        EXPECT_EQ(SimTakeException(), c.raised) << c.address << " " << c.length;
        ProbeForWrite(const_cast<void *>(c.address), c.length, c.alignment);
        EXPECT_EQ(SimTakeException(), c.raised);
    }
    ProbeForRead(nullptr, 1, 1);
    EXPECT_NE(simnt::LeakReport().find("never taken"), std::string::npos);
    // Empties the slot again; an exception left in it would fail the leak check in TearDown.
    SimTakeException();
}

} // namespace

namespace
{

VOID NTAPI SignalFromDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    // The context is the event given to KeInitializeDpc in Arm.
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
}

class WaitWithDpcsTest : public NtTest
{
  protected:
    // Builds the chain from the end backwards, since each link needs the next one ready: the timer
    // queues the DPC after 3 ms, and the DPC sets the event.
    void Arm()
    {
        KeInitializeEvent(&event, SynchronizationEvent, FALSE);
        KeInitializeDpc(&dpc, SignalFromDpc, &event);
        KeInitializeTimer(&timer);
        LARGE_INTEGER due;
        due.QuadPart = -30000;
        KeSetTimer(&timer, due, &dpc);
    }
    // These are members, not locals of Arm, because the timer and DPC are still referenced after
    // Arm returns.
    KEVENT event;
    KDPC dpc;
    KTIMER timer;
};

TEST_F(WaitWithDpcsTest, WaitsDrainDpcsOnlyWhenAsked)
{
    Arm();
    // By default the DPC stays queued, so nothing can ever set the event.
    EXPECT_DEATH(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), "nothing can signal");
    // The timer armed above is still pending here, since the failed wait happened in the child
    // process.
    simnt::SetDpcsRunWhileWaiting(true);
    uint64_t start = sim::ClockNow();
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The clock moves exactly to the timer's due time, and the DPC runs from within the wait.
    EXPECT_EQ(sim::ClockNow() - start, 30000u);
    EXPECT_EQ(simnt::PendingDpcCount(), 0u);
}

} // namespace
