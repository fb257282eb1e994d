// DPC queue and timers. DPCs run only when the queue is drained, timers
// fire from alarms of the virtual clock: every run happens in one order.
#include <deque>
#include <set>

#include "nt_internal.h"
#include "sim/clock.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

// A DPC that keeps queueing itself would drain for ever.
constexpr unsigned kMaxDpcsPerDrain = 1000000;

// Both containers hold plain pointers to objects the callers own, so an object has to leave them
// before its memory goes away.
struct DpcState {
    std::deque<PKDPC> queue;
    std::set<PKTIMER> timers; // set timers
    bool draining = false;
};

DpcState &DpcGlobals()
{
    static DpcState *state = new DpcState;
    return *state;
}

// The range is half open: for a block at 0x1000 of size 0x20, 0x101F is inside and 0x1020 is not.
// Testing p >= b first keeps p - b from wrapping.
bool Inside(const void *object, const void *block, size_t size)
{
    auto p = reinterpret_cast<uintptr_t>(object), b = reinterpret_cast<uintptr_t>(block);
    return p >= b && p - b < size;
}

void Arm(PKTIMER timer, uint64_t due);

// Alarm callback set by Arm. The timer is fully taken out of the set state first, because a
// periodic one is armed again further down.
void TimerFired(void *context, uint64_t now)
{
    auto *timer = static_cast<PKTIMER>(context);
    timer->AlarmId = 0;
    timer->Inserted = FALSE;
    DpcGlobals().timers.erase(timer);
    uint64_t due = timer->DueTime.QuadPart;
    timer->Header.SignalState = 1;
    // The next expiry counts from the previous due time, not from now, so a late alarm adds no
    // drift. Period is in milliseconds: with 5 and a due time of 200000, the next is 250000.
    if (timer->Period > 0)
        Arm(timer, due + static_cast<uint64_t>(timer->Period) * 10000);
    if (timer->Dpc) {
        ULARGE_INTEGER systemTime;
        systemTime.QuadPart = kBootSystemTime + now;
        // Expiry time travels as two 32-bit halves. If the DPC is still queued from an earlier
        // expiry, this insert returns FALSE and the earlier arguments stay, so several expiries
        // before a drain give one run.
        KeInsertQueueDpc(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.LowPart)),
                         reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.HighPart)));
    }
}

// The timer must not be set on entry: a second alarm would overwrite AlarmId, and the first could
// no longer be cancelled. DueTime holds virtual clock time from here on, not the caller's value.
void Arm(PKTIMER timer, uint64_t due)
{
    timer->DueTime.QuadPart = due;
    timer->Inserted = TRUE;
    timer->AlarmId = sim::ClockSetAlarm(due, TimerFired, timer);
    DpcGlobals().timers.insert(timer);
}

} // namespace

unsigned RunPendingDpcs()
{
    DpcState &s = DpcGlobals();
    if (s.draining)
        return 0; // a DPC that drains runs inside the outer drain
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "RunPendingDpcs");
    s.draining = true;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    unsigned ran = 0;
    while (!s.queue.empty()) {
        // DPCs queued by a running routine are run in this same loop, which is why it needs a
        // limit.
        if (++ran > kMaxDpcsPerDrain)
            detail::Bugcheck("DPC queue does not drain: a DPC keeps queueing itself");
        PKDPC dpc = s.queue.front();
        s.queue.pop_front();
        // Cleared before the call, so that the routine can queue its own DPC again.
        dpc->Inserted = 0;
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL)
            detail::Bugcheck("DPC routine %p returned at IRQL %u",
                             reinterpret_cast<void *>(dpc->DeferredRoutine), KeGetCurrentIrql());
    }
    KeLowerIrql(old);
    s.draining = false;
    return ran;
}

size_t PendingDpcCount()
{
    return DpcGlobals().queue.size();
}

// Compares addresses only and never reads through dpc, so the pointer need not refer to a live
// object.
bool IsDpcQueued(const KDPC *dpc)
{
    for (PKDPC d : DpcGlobals().queue)
        if (d == dpc)
            return true;
    return false;
}

void AdvanceAndRunDpcs(uint64_t delta100ns)
{
    // TimerFired only queues DPCs, so the drain has to follow. Called from within a DPC, the drain
    // returns 0 and the outer one picks them up.
    sim::ClockAdvance(delta100ns);
    RunPendingDpcs();
}

size_t ActiveTimerCount()
{
    return DpcGlobals().timers.size();
}

namespace detail
{

void CheckBlockHoldsNoLiveObjects(const void *block, size_t size)
{
    for (PKDPC dpc : DpcGlobals().queue)
        if (Inside(dpc, block, size))
            Bugcheck("freeing %p: it holds DPC %p that is still queued", block, static_cast<void *>(dpc));
    for (PKTIMER timer : DpcGlobals().timers) {
        if (Inside(timer, block, size))
            Bugcheck("freeing %p: it holds timer %p that is still set", block, static_cast<void *>(timer));
        // The DPC of a set timer counts even when it is not queued yet, since the next expiry
        // would queue it.
        if (timer->Dpc && Inside(timer->Dpc, block, size))
            Bugcheck("freeing %p: it holds DPC %p of timer %p that is still set", block,
                     static_cast<void *>(timer->Dpc), static_cast<void *>(timer));
    }
}

void ResetDpcTimers()
{
    // The clock's alarms are dropped by its own reset.
    DpcGlobals().queue.clear();
    DpcGlobals().timers.clear();
    DpcGlobals().draining = false;
}

} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

// Must not be used on a queued DPC: clearing Inserted would let the same pointer enter the queue
// twice.
VOID NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    Dpc->Type = 19;
    Dpc->Importance = 1;
    Dpc->Inserted = 0;
    Dpc->Reserved = 0;
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
}

BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    if (!Dpc->DeferredRoutine)
        Bugcheck("KeInsertQueueDpc: DPC %p was never initialised", static_cast<void *>(Dpc));
    if (Dpc->Inserted)
        return FALSE;
    Dpc->Inserted = 1;
    Dpc->SystemArgument1 = SystemArgument1;
    Dpc->SystemArgument2 = SystemArgument2;
    DpcGlobals().queue.push_back(Dpc);
    return TRUE;
}

// One processor: every queued DPC has run once the queue is drained.
VOID NTAPI KeFlushQueuedDpcs(VOID)
{
    // A DPC routine runs at DISPATCH_LEVEL and so fails this check.
    simnt::detail::RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
    simnt::RunPendingDpcs();
}

// Inserted is cleared before a routine starts, so removing a DPC that is already running returns
// FALSE.
BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc)
{
    if (!Dpc->Inserted)
        return FALSE;
    auto &queue = DpcGlobals().queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (*it == Dpc) {
            queue.erase(it);
            break;
        }
    }
    Dpc->Inserted = 0;
    return TRUE;
}

VOID NTAPI KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    Timer->Header.Type =
        Type == SynchronizationTimer ? KOBJECT_TIMER_SYNCHRONIZATION : KOBJECT_TIMER_NOTIFICATION;
    Timer->Header.Reserved[0] = Timer->Header.Reserved[1] = Timer->Header.Reserved[2] = 0;
    Timer->Header.SignalState = 0;
    Timer->DueTime.QuadPart = 0;
    Timer->Period = 0;
    Timer->Dpc = nullptr;
    Timer->AlarmId = 0;
    Timer->Inserted = FALSE;
}

VOID NTAPI KeInitializeTimer(PKTIMER Timer)
{
    KeInitializeTimerEx(Timer, NotificationTimer);
}

// Stops future expiries only: a DPC already queued by an earlier one stays queued, and SignalState
// keeps its value. A one-shot timer that has fired returns FALSE.
BOOLEAN NTAPI KeCancelTimer(PKTIMER Timer)
{
    if (!Timer->Inserted)
        return FALSE;
    sim::ClockCancelAlarm(Timer->AlarmId);
    Timer->AlarmId = 0;
    Timer->Inserted = FALSE;
    DpcGlobals().timers.erase(Timer);
    return TRUE;
}

BOOLEAN NTAPI KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    if (Timer->Header.Type != KOBJECT_TIMER_NOTIFICATION &&
        Timer->Header.Type != KOBJECT_TIMER_SYNCHRONIZATION)
        Bugcheck("KeSetTimer: %p is not an initialised timer", static_cast<void *>(Timer));
    if (Period < 0)
        Bugcheck("KeSetTimerEx: negative period %ld", static_cast<long>(Period));
    BOOLEAN wasSet = KeCancelTimer(Timer);
    uint64_t now = sim::ClockNow();
    uint64_t due;
    // Negative means relative, otherwise absolute system time. At now = 500, -300 gives due 800,
    // and kBootSystemTime + 900 gives 900. The comparison in between keeps the last subtraction
    // from wrapping.
    if (DueTime.QuadPart < 0)
        due = now + static_cast<uint64_t>(-DueTime.QuadPart);
    else if (static_cast<uint64_t>(DueTime.QuadPart) <= kBootSystemTime + now)
        due = now; // an absolute time already past fires at once
    else
        due = static_cast<uint64_t>(DueTime.QuadPart) - kBootSystemTime;
    Timer->Header.SignalState = 0;
    Timer->Period = Period;
    Timer->Dpc = Dpc;
    Arm(Timer, due);
    return wasSet;
}

BOOLEAN NTAPI KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc)
{
    // With period 0 TimerFired does not arm the timer again.
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN NTAPI KeReadStateTimer(PKTIMER Timer)
{
    return Timer->Header.SignalState > 0;
}
