// IRQL, spin locks, events, mutexes and waits on the one simulated
// processor, plus the stop routine and the exception stand-in.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "nt_internal.h"
#include "sim/clock.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

// A wait lets time pass in steps of at most this (1 ms), so steppers of the
// simulated adapter make progress while the driver waits.
constexpr uint64_t kWaitQuantum = 10000;
// An infinite wait gives up after this much virtual time (60 s).
constexpr uint64_t kInfiniteWaitLimit = 600000000ull;

// Bookkeeping kept beside the driver's own objects, whose headers and lock words hold the actual
// signal states. SyncLeaks reports from it and ResetSync puts it back to these defaults, so a new
// field needs a line there as well.
struct SyncState {
    KIRQL irql = PASSIVE_LEVEL;
    std::set<PKSPIN_LOCK> heldLocks;
    // Mutexes a test says another thread owns, the mutexes this thread owns
    // in the order it took them, every "A was held when B was taken" pair
    // seen, and the pairs seen both ways.
    std::set<const void *> heldElsewhere;
    // Holds a mutex once however deeply it is nested: added when it goes from free to owned,
    // removed by the release that frees it.
    std::vector<const void *> owned;
    std::set<std::pair<const void *, const void *>> order;
    std::vector<std::string> orderViolations;
    int floatingSaves = 0;
    unsigned failFloatingSave = 0; // the save that fails, counted down
    NTSTATUS pendingException = STATUS_SUCCESS;
    // One entry per KeDelayExecutionThread call, in clock units of 100 ns, so 10000 is 1 ms.
    std::vector<uint64_t> delays;
    bool dpcsWhileWaiting = false;
    std::map<const KMUTEX *, uint64_t> mutexAcquisitions; // since each mutex was initialised
};

SyncState &SyncGlobals()
{
    // Built on first use and not deleted, so it is usable from static constructors and destructors
    // in whatever order they run.
    static SyncState *state = new SyncState;
    return *state;
}

// The one thread of the simulated machine.
struct _KTHREAD_Storage {
    int unused;
} g_thread;

PKTHREAD CurrentThread()
{
    // Only the address matters: it is the identity stored in OwnerThread and compared on release.
    return reinterpret_cast<PKTHREAD>(&g_thread);
}

const char *KindName(UCHAR type)
{
    switch (type) {
    case KOBJECT_EVENT_NOTIFICATION:
        return "notification event";
    case KOBJECT_EVENT_SYNCHRONIZATION:
        return "synchronization event";
    case KOBJECT_MUTANT:
        return "mutex";
    case KOBJECT_TIMER_NOTIFICATION:
        return "notification timer";
    case KOBJECT_TIMER_SYNCHRONIZATION:
        return "synchronization timer";
    default:
        return "unknown object";
    }
}

// A mutex taken while others are owned: each owned one comes before it.
// Taking two mutexes in both orders can deadlock two threads; the pair is
// reported (LeakReport) so the test that did it fails.
void NoteFirstAcquisition(const void *mutex)
{
    SyncState &s = SyncGlobals();
    for (const void *earlier : s.owned) {
        // Without this skip the pair (m, m) would be its own reverse and be reported as a
        // violation.
        if (earlier == mutex)
            continue;
        s.order.insert({earlier, mutex});
        // Pairs outlast the release of the mutexes, so the two orders need not overlap in time.
        // Taking A then B stores (A, B); after both are released, taking B then A stores (B, A),
        // finds (A, B) and adds a line.
        if (s.order.count({mutex, earlier})) {
            char line[128];
            std::snprintf(line, sizeof line, "mutexes %p and %p taken in both orders\n", earlier, mutex);
            if (std::find(s.orderViolations.begin(), s.orderViolations.end(), line) ==
                s.orderViolations.end())
                s.orderViolations.push_back(line);
        }
    }
    s.owned.push_back(mutex);
}

// Takes the object when it is signalled (or is a mutex this thread may
// own); false when the wait must go on.
bool TrySatisfy(DISPATCHER_HEADER *header)
{
    // A notification object stays signalled and satisfies later waits too, while a synchronization
    // object is reset here and so satisfies one wait per signal. A false result changes nothing,
    // which lets the wait loop call this again after each step.
    switch (header->Type) {
    case KOBJECT_EVENT_NOTIFICATION:
    case KOBJECT_TIMER_NOTIFICATION:
        return header->SignalState > 0;
    case KOBJECT_EVENT_SYNCHRONIZATION:
    case KOBJECT_TIMER_SYNCHRONIZATION:
        if (header->SignalState <= 0)
            return false;
        header->SignalState = 0;
        return true;
    case KOBJECT_MUTANT: {
        // One thread: a free mutex becomes ours, an owned one is ours already;
        // one a test marks as owned by another thread is never ours.
        if (SyncGlobals().heldElsewhere.count(header))
            return false;
        auto *mutex = reinterpret_cast<PKMUTEX>(header);
        // 1 means free, and each acquisition subtracts one: 1, 0, -1 for a mutex taken twice. Only
        // the step from 1 is a first acquisition, so nested takes leave the order record alone but
        // still count in mutexAcquisitions.
        if (header->SignalState == 1)
            NoteFirstAcquisition(header);
        mutex->OwnerThread = CurrentThread();
        header->SignalState--;
        SyncGlobals().mutexAcquisitions[mutex]++;
        return true;
    }
    default:
        detail::Bugcheck("KeWaitForSingleObject: %p is not a dispatcher object (type %u)",
                         static_cast<void *>(header), header->Type);
    }
}

// Deadline of a timeout: absolute virtual time, or UINT64_MAX for none.
uint64_t Deadline(const LARGE_INTEGER *timeout)
{
    if (!timeout)
        return UINT64_MAX;
    uint64_t now = sim::ClockNow();
    // Negative timeouts are relative: -50000 at clock 20000 gives 70000. Others are absolute
    // system times, in which kBootSystemTime corresponds to clock zero.
    if (timeout->QuadPart < 0)
        return now + static_cast<uint64_t>(-timeout->QuadPart);
    uint64_t absolute = static_cast<uint64_t>(timeout->QuadPart);
    // A time already reached, zero included, becomes now. This also keeps the unsigned subtraction
    // below from wrapping.
    if (absolute <= kBootSystemTime + now)
        return now;
    return absolute - kBootSystemTime;
}

// Lets virtual time pass towards 'deadline' by one step; false when nothing
// can ever happen any more (no alarm, no stepper).
bool StepTime(uint64_t deadline)
{
    uint64_t now = sim::ClockNow();
    uint64_t target = now + kWaitQuantum;
    uint64_t due;
    bool alarm = sim::ClockNextAlarm(&due);
    // The step ends at the nearest of quantum, alarm and deadline, so none of them is jumped over:
    // at clock 0 with an alarm at 4000 and a deadline of 25000, it is 4000 long. An overdue alarm
    // gives a step of zero, not a negative one.
    if (alarm && due < target)
        target = due < now ? now : due;
    if (deadline < target)
        target = deadline;
    bool dpcs = SyncGlobals().dpcsWhileWaiting && PendingDpcCount() != 0;
    // Only a wait without a deadline can be hopeless; with one, advancing the clock ends the wait
    // even if nothing else happens. Queued DPCs count as activity only when they are allowed to
    // run during waits.
    if (deadline == UINT64_MAX && !alarm && !dpcs && sim::ClockStepperCount() == 0)
        return false;
    sim::ClockAdvance(target - now);
    // The processor runs DPCs while the thread waits, when asked to.
    if (SyncGlobals().dpcsWhileWaiting)
        RunPendingDpcs();
    return true;
}

} // namespace

void SetIrql(KIRQL irql)
{
    // Sets the level directly, without the direction checks of KeRaiseIrql and KeLowerIrql.
    SyncGlobals().irql = irql;
}

void FailFloatingPointSave(unsigned n)
{
    // 1 makes the next save fail, 3 lets two through first, and 0 switches this off.
    SyncGlobals().failFloatingSave = n;
}

const std::vector<uint64_t> &Delays()
{
    return SyncGlobals().delays;
}

void SetDpcsRunWhileWaiting(bool on)
{
    SyncGlobals().dpcsWhileWaiting = on;
}

uint64_t MutexAcquisitions(const KMUTEX *mutex)
{
    // Uses find, not operator[], so that asking about an unknown mutex adds no entry.
    auto found = SyncGlobals().mutexAcquisitions.find(mutex);
    return found == SyncGlobals().mutexAcquisitions.end() ? 0 : found->second;
}

// Changes neither the signal state nor OwnerThread of the mutex. While it is marked, TrySatisfy
// refuses it even if it is free, so a wait on it times out or, with no timeout, ends in Bugcheck.
void SetMutexHeldElsewhere(PKMUTEX mutex, bool held)
{
    if (held)
        SyncGlobals().heldElsewhere.insert(mutex);
    else
        SyncGlobals().heldElsewhere.erase(mutex);
}

const std::vector<std::string> &MutexOrderViolations()
{
    return SyncGlobals().orderViolations;
}

namespace detail
{

// Does not return, and callers rely on that: TrySatisfy has no value to give after its default
// case, and the lock routines would otherwise carry on with a broken state.
void Bugcheck(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "simnt: stop: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

// Returns a reference, so the IRQL routines below both read and assign the level through it.
KIRQL &Irql()
{
    return SyncGlobals().irql;
}

void RequireIrqlAtMost(KIRQL limit, const char *routine)
{
    if (SyncGlobals().irql > limit)
        Bugcheck("%s called at IRQL %u (at most %u allowed)", routine, SyncGlobals().irql, limit);
}

// Only records the status and returns to its caller; control does not jump anywhere. There is one
// slot, so SimTakeException must empty it before the next raise, or the earlier status would be
// lost.
void Raise(NTSTATUS status)
{
    if (SyncGlobals().pendingException != STATUS_SUCCESS)
        Bugcheck("exception 0x%08lx raised while 0x%08lx was still pending (nobody took it)",
                 static_cast<unsigned long>(status),
                 static_cast<unsigned long>(SyncGlobals().pendingException));
    SyncGlobals().pendingException = status;
}

NTSTATUS PendingException()
{
    return SyncGlobals().pendingException;
}

// To be called before a block's memory is released. Stale addresses would otherwise pass their
// marks and order pairs on to a new mutex placed at the same address, and give false violations.
void ForgetMutexesIn(const void *block, size_t size)
{
    SyncState &s = SyncGlobals();
    auto inside = [block, size](const void *p) {
        auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(block);
        // Comparing the offset avoids computing the end address, which could overflow. A block at
        // 0x1000 of size 0x40 contains 0x103F but not 0x1040.
        return a >= b && a - b < size;
    };
    for (const void *mutex : s.owned)
        if (inside(mutex))
            Bugcheck("freeing %p: it holds mutex %p that is still owned", block, mutex);
    // Erasing invalidates the current iterator, so the loop continues from the one that erase
    // returns.
    for (auto it = s.heldElsewhere.begin(); it != s.heldElsewhere.end();)
        it = inside(*it) ? s.heldElsewhere.erase(it) : std::next(it);
    for (auto it = s.order.begin(); it != s.order.end();)
        it = inside(it->first) || inside(it->second) ? s.order.erase(it) : std::next(it);
}

// Clears the bookkeeping only. Events, mutexes and spin locks in the driver's memory keep their
// own state, and a lock word left at 1 still counts as taken.
void ResetSync()
{
    SyncState &s = SyncGlobals();
    s.irql = PASSIVE_LEVEL;
    s.heldLocks.clear();
    s.heldElsewhere.clear();
    s.owned.clear();
    s.order.clear();
    s.orderViolations.clear();
    s.floatingSaves = 0;
    s.failFloatingSave = 0;
    s.pendingException = STATUS_SUCCESS;
    s.delays.clear();
    s.dpcsWhileWaiting = false;
    s.mutexAcquisitions.clear();
}

// An empty result means there is nothing to report. Reading clears nothing, so the same text comes
// back until ResetSync runs or the state changes.
std::string SyncLeaks()
{
    SyncState &s = SyncGlobals();
    std::string text;
    if (s.irql != PASSIVE_LEVEL)
        text += "IRQL left at " + std::to_string(s.irql) + "\n";
    for (PKSPIN_LOCK lock : s.heldLocks) {
        char line[64];
        std::snprintf(line, sizeof line, "spin lock %p still held\n", static_cast<void *>(lock));
        text += line;
    }
    if (s.floatingSaves != 0)
        text += std::to_string(s.floatingSaves) + " floating-point save(s) without restore\n";
    for (const std::string &line : s.orderViolations)
        text += line;
    if (s.pendingException != STATUS_SUCCESS) {
        char line[64];
        std::snprintf(line, sizeof line, "exception 0x%08lx raised and never taken\n",
                      static_cast<unsigned long>(s.pendingException));
        text += line;
    }
    return text;
}

} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

// ---- IRQL ----

KIRQL NTAPI KeGetCurrentIrql(VOID)
{
    return Irql();
}

VOID NTAPI KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    // Raising to the current level is allowed, which lets KeRaiseIrqlToDpcLevel be called when
    // already at DISPATCH_LEVEL.
    if (NewIrql < Irql())
        Bugcheck("KeRaiseIrql to %u from the higher IRQL %u", NewIrql, Irql());
    *OldIrql = Irql();
    Irql() = NewIrql;
}

VOID NTAPI KeLowerIrql(KIRQL NewIrql)
{
    if (NewIrql > Irql())
        Bugcheck("KeLowerIrql to %u from the lower IRQL %u", NewIrql, Irql());
    Irql() = NewIrql;
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// ---- Spin locks ----

VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    *SpinLock = 0;
}

VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    if (Irql() < DISPATCH_LEVEL)
        Bugcheck("KeAcquireSpinLockAtDpcLevel(%p) below DISPATCH_LEVEL", static_cast<void *>(SpinLock));
    // With one processor the holder could not run to release the lock, so a real spin would never
    // end; the stop makes that visible. The word must have been zeroed by KeInitializeSpinLock
    // first.
    if (*SpinLock != 0)
        Bugcheck("spin lock %p acquired while already held: deadlock on one processor",
                 static_cast<void *>(SpinLock));
    *SpinLock = 1;
    SyncGlobals().heldLocks.insert(SpinLock);
}

VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    // The lock word and the set must agree. The set catches a word that is non-zero without having
    // gone through an acquire.
    if (*SpinLock == 0 || !SyncGlobals().heldLocks.count(SpinLock))
        Bugcheck("spin lock %p released while not held", static_cast<void *>(SpinLock));
    *SpinLock = 0;
    SyncGlobals().heldLocks.erase(SpinLock);
}

VOID NTAPI KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    // The level goes up first because the acquire below insists on DISPATCH_LEVEL. The old level
    // goes to the caller, who hands it back to KeReleaseSpinLock.
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    KeAcquireSpinLockAtDpcLevel(SpinLock);
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    // Released before lowering, so the lock is not held below DISPATCH_LEVEL.
    KeReleaseSpinLockFromDpcLevel(SpinLock);
    KeLowerIrql(NewIrql);
}

// ---- Events ----

VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    // The type stored here decides in TrySatisfy whether a satisfied wait resets the event.
    Event->Header.Type =
        Type == SynchronizationEvent ? KOBJECT_EVENT_SYNCHRONIZATION : KOBJECT_EVENT_NOTIFICATION;
    Event->Header.Reserved[0] = Event->Header.Reserved[1] = Event->Header.Reserved[2] = 0;
    Event->Header.SignalState = State ? 1 : 0;
}

LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    LONG old = Event->Header.SignalState;
    // Nobody is woken here; a waiting loop sees the state on its next TrySatisfy. Signals do not
    // add up: setting a synchronization event twice before a wait satisfies only one wait.
    Event->Header.SignalState = 1;
    return old;
}

LONG NTAPI KeResetEvent(PRKEVENT Event)
{
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return old;
}

VOID NTAPI KeClearEvent(PRKEVENT Event)
{
    Event->Header.SignalState = 0;
}

LONG NTAPI KeReadStateEvent(PRKEVENT Event)
{
    return Event->Header.SignalState;
}

// ---- Mutexes ----

VOID NTAPI KeInitializeMutex(PRKMUTEX Mutex, ULONG Level)
{
    Mutex->Header.Type = KOBJECT_MUTANT;
    Mutex->Header.Reserved[0] = Mutex->Header.Reserved[1] = Mutex->Header.Reserved[2] = 0;
    Mutex->Header.SignalState = 1;
    Mutex->OwnerThread = nullptr;
    Mutex->Level = Level;
    // The acquisition count starts again, also when a new mutex reuses the address of an old one.
    SyncGlobals().mutexAcquisitions.erase(Mutex);
}

LONG NTAPI KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait)
{
    if (Mutex->Header.Type != KOBJECT_MUTANT)
        Bugcheck("KeReleaseMutex: %p is not a mutex", static_cast<void *>(Mutex));
    if (Mutex->Header.SignalState > 0 || Mutex->OwnerThread != CurrentThread())
        Bugcheck("KeReleaseMutex: mutex %p is not owned by the caller", static_cast<void *>(Mutex));
    LONG old = Mutex->Header.SignalState;
    // Each release undoes one acquisition. After two takes the state is -1: the first release
    // returns -1 and keeps ownership, the second returns 0, brings the state to 1 and frees the
    // mutex.
    if (++Mutex->Header.SignalState == 1) {
        Mutex->OwnerThread = nullptr;
        auto &owned = SyncGlobals().owned;
        // Mutexes may be released in another order than they were taken, so this one is removed
        // from wherever it stands in the list.
        owned.erase(std::remove(owned.begin(), owned.end(), static_cast<const void *>(Mutex)), owned.end());
    }
    return old;
}

LONG NTAPI KeReadStateMutex(PRKMUTEX Mutex)
{
    return Mutex->Header.SignalState;
}

// ---- Waits ----

NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                     BOOLEAN Alertable, PLARGE_INTEGER Timeout)
{
    auto *header = static_cast<DISPATCHER_HEADER *>(Object);
    // A zero timeout only polls, so it is allowed up to DISPATCH_LEVEL; a wait that may let time
    // pass is limited to APC_LEVEL. A null Timeout counts as non-zero and means no deadline.
    bool zeroTimeout = Timeout && Timeout->QuadPart == 0;
    if (!zeroTimeout)
        RequireIrqlAtMost(APC_LEVEL, "KeWaitForSingleObject (non-zero timeout)");
    else
        RequireIrqlAtMost(DISPATCH_LEVEL, "KeWaitForSingleObject");
    if (TrySatisfy(header))
        return STATUS_SUCCESS;
    if (zeroTimeout)
        return STATUS_TIMEOUT;
    uint64_t deadline = Deadline(Timeout);
    uint64_t start = sim::ClockNow();
    // The object is tried before the clock is checked, so a signal that arrives in the step ending
    // exactly at the deadline still gives success. With a timeout of -25000 from clock 0 and no
    // alarms, the tries come at 0, 10000, 20000 and 25000, and only then does the wait time out.
    while (!TrySatisfy(header)) {
        if (sim::ClockNow() >= deadline)
            return STATUS_TIMEOUT;
        if (deadline == UINT64_MAX && sim::ClockNow() - start >= kInfiniteWaitLimit)
            Bugcheck("infinite wait on %s %p: still not signalled after 60 s of virtual time",
                     KindName(header->Type), Object);
        if (!StepTime(deadline))
            Bugcheck("infinite wait on %s %p that nothing can signal (no timer, no device activity)",
                     KindName(header->Type), Object);
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval)
{
    RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    if (!Interval)
        Bugcheck("KeDelayExecutionThread without an interval");
    uint64_t deadline = Deadline(Interval);
    // Records the time actually to be waited, not the raw interval. An absolute time in the past
    // records 0 and skips the loop.
    SyncGlobals().delays.push_back(deadline - sim::ClockNow());
    // The result can be ignored: StepTime gives up only without a deadline, and the null interval
    // that would mean that was stopped above.
    while (sim::ClockNow() < deadline)
        StepTime(deadline);
    return STATUS_SUCCESS;
}

PKTHREAD NTAPI KeGetCurrentThread(VOID)
{
    return CurrentThread();
}

// ---- Floating point ----

NTSTATUS NTAPI KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSaveFloatingPointState");
    // The zero test comes first so that a switched-off counter is not decremented. With 2, the
    // first save lowers it to 1 and succeeds, the second brings it to 0 and fails, and later ones
    // succeed. A failed save is neither marked nor counted, so it must not be restored.
    if (SyncGlobals().failFloatingSave && --SyncGlobals().failFloatingSave == 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    FloatSave->Reserved[0] = 0x46505356; // marks a live save
    SyncGlobals().floatingSaves++;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave)
{
    if (SyncGlobals().floatingSaves == 0 || FloatSave->Reserved[0] != 0x46505356)
        Bugcheck("KeRestoreFloatingPointState without a matching save");
    // Clearing the mark makes a second restore of the same save stop, even while other saves are
    // outstanding.
    FloatSave->Reserved[0] = 0;
    SyncGlobals().floatingSaves--;
    return STATUS_SUCCESS;
}

// ---- Exceptions ----

NTSTATUS NTAPI SimTakeException(VOID)
{
    NTSTATUS status = SyncGlobals().pendingException;
    // Taking the status empties the slot: a second call returns STATUS_SUCCESS, Raise accepts a
    // new exception, and SyncLeaks no longer reports this one.
    SyncGlobals().pendingException = STATUS_SUCCESS;
    return status;
}
