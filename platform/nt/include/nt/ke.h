#pragma once
// Kernel core: IRQL, spin locks, interlocked operations, lists, dispatcher
// objects (events, mutexes, timers), waits, DPCs, time and processors.
//
// The simulated machine has one processor and one thread. Nothing runs
// behind the caller's back: DPCs run when the DPC queue is drained
// (simnt::RunPendingDpcs), timers fire when the virtual clock passes their
// due time, and a wait that cannot be satisfied moves the clock instead of
// blocking (see KeWaitForSingleObject).
#include "ntdef.h"
#include "nt/nt_status.h"

// ---- IRQL ----
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define DEVICE_LEVEL_BASE 3 // device interrupt levels are above DISPATCH_LEVEL
#define PROFILE_LEVEL 27
#define CLOCK_LEVEL 28
#define IPI_LEVEL 29
#define POWER_LEVEL 30
#define HIGH_LEVEL 31

extern "C" {

NTSYSAPI KIRQL NTAPI KeGetCurrentIrql(VOID);
// Raising to a lower level or lowering to a higher one stops the machine
// (as the platform's bug check would).
NTSYSAPI VOID NTAPI KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
NTSYSAPI VOID NTAPI KeLowerIrql(KIRQL NewIrql);
NTSYSAPI KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID);

// ---- Spin locks ----
// One processor: acquiring a lock that is already held can never succeed,
// so it stops the machine with a message instead of spinning for ever.
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;
NTSYSAPI VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
NTSYSAPI VOID NTAPI KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
NTSYSAPI VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
NTSYSAPI VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
NTSYSAPI VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

} // extern "C"

// ---- Interlocked operations (intrinsics on the platform) ----
inline LONG InterlockedExchange(LONG volatile *Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand)
{
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG InterlockedIncrement(LONG volatile *Addend)
{
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile *Addend)
{
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile *Addend, LONG Value)
{
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
// Or/And return the value before the operation.
inline LONG InterlockedOr(LONG volatile *Destination, LONG Value)
{
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile *Destination, LONG Value)
{
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile *Target, PVOID Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile *Destination, PVOID Exchange, PVOID Comparand)
{
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}

// ---- Doubly and singly linked lists (inline on the platform too) ----
inline VOID InitializeListHead(PLIST_ENTRY ListHead)
{
    ListHead->Flink = ListHead->Blink = ListHead;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY *ListHead)
{
    return ListHead->Flink == ListHead;
}
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    PLIST_ENTRY next = Entry->Flink, prev = Entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY entry = ListHead->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY entry = ListHead->Blink;
    RemoveEntryList(entry);
    return entry;
}
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY last = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = last;
    last->Flink = Entry;
    ListHead->Blink = Entry;
}
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY first = ListHead->Flink;
    Entry->Flink = first;
    Entry->Blink = ListHead;
    first->Blink = Entry;
    ListHead->Flink = Entry;
}

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY *Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;
inline VOID PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry)
{
    Entry->Next = ListHead->Next;
    ListHead->Next = Entry;
}
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead)
{
    PSINGLE_LIST_ENTRY first = ListHead->Next;
    if (first)
        ListHead->Next = first->Next;
    return first;
}

// ---- Dispatcher objects ----
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 13 } KWAIT_REASON;
typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode = 0, UserMode = 1, MaximumMode } MODE;
typedef LONG KPRIORITY;

// Object kinds in DISPATCHER_HEADER.Type (the simulation's own numbering).
enum {
    KOBJECT_EVENT_NOTIFICATION = 0,
    KOBJECT_EVENT_SYNCHRONIZATION = 1,
    KOBJECT_MUTANT = 2,
    KOBJECT_TIMER_NOTIFICATION = 8,
    KOBJECT_TIMER_SYNCHRONIZATION = 9,
};

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
} DISPATCHER_HEADER;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KTHREAD *PKTHREAD, *PRKTHREAD;

// Recursive: the owner may wait on it again; each wait needs one release.
typedef struct _KMUTANT {
    DISPATCHER_HEADER Header; // SignalState 1 = free, <= 0 = owned (1 - depth)
    PKTHREAD OwnerThread;
    ULONG Level;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

struct _KDPC;
typedef VOID(NTAPI *PKDEFERRED_ROUTINE)(struct _KDPC *Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                        PVOID SystemArgument2);

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    UCHAR Inserted; // non-zero while the DPC sits in the queue
    UCHAR Reserved;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime; // absolute virtual time (100 ns since boot) while set
    LONG Period;            // milliseconds, 0 = one-shot
    PKDPC Dpc;
    LONG AlarmId; // the clock alarm while set, else 0
    BOOLEAN Inserted;
    UCHAR Reserved[3];
} KTIMER, *PKTIMER, *PRKTIMER;

extern "C" {

NTSYSAPI VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Set/Reset return the previous signal state.
NTSYSAPI LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
NTSYSAPI LONG NTAPI KeResetEvent(PRKEVENT Event);
NTSYSAPI VOID NTAPI KeClearEvent(PRKEVENT Event);
NTSYSAPI LONG NTAPI KeReadStateEvent(PRKEVENT Event);

NTSYSAPI VOID NTAPI KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
// Releasing a mutex the caller does not own stops the machine.
NTSYSAPI LONG NTAPI KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
NTSYSAPI LONG NTAPI KeReadStateMutex(PRKMUTEX Mutex);

// Waits (single thread). A signalled object, or a mutex that is free or
// already owned, is acquired at once (STATUS_SUCCESS). Otherwise the wait
// lets virtual time pass - clock alarms and steppers run, so a timer or the
// simulated adapter may satisfy it - up to the timeout (STATUS_TIMEOUT). A
// zero timeout only tests. An infinite wait that nothing is left to satisfy
// stops the machine with a message naming the object. Waits with a non-zero
// timeout above APC_LEVEL stop the machine, as they would on the platform.
NTSYSAPI NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                              BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// Negative interval: relative, 100 ns units; positive: absolute system time.
NTSYSAPI NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                               PLARGE_INTEGER Interval);
NTSYSAPI PKTHREAD NTAPI KeGetCurrentThread(VOID);

// ---- DPCs ----
NTSYSAPI VOID NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// FALSE when the DPC is already queued (its arguments are then unchanged).
NTSYSAPI BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Returns once every DPC queued so far has run (passive level only).
NTSYSAPI VOID NTAPI KeFlushQueuedDpcs(VOID);
// TRUE when it was queued and has now been taken out.
NTSYSAPI BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc);

// ---- Timers ----
NTSYSAPI VOID NTAPI KeInitializeTimer(PKTIMER Timer);
NTSYSAPI VOID NTAPI KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// DueTime negative: relative, 100 ns units; positive: absolute system time.
// Period in milliseconds. Return TRUE when the timer was already set.
NTSYSAPI BOOLEAN NTAPI KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
NTSYSAPI BOOLEAN NTAPI KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// TRUE when the timer was set.
NTSYSAPI BOOLEAN NTAPI KeCancelTimer(PKTIMER Timer);
NTSYSAPI BOOLEAN NTAPI KeReadStateTimer(PKTIMER Timer);

// ---- Time ----
// System time in 100 ns units since 1601 (boot is a fixed date); each query
// costs the clock a little, as every real query takes time.
NTSYSAPI VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
NTSYSAPI ULONGLONG NTAPI KeQueryInterruptTime(VOID);
NTSYSAPI LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
NTSYSAPI VOID NTAPI KeQueryTickCount(PLARGE_INTEGER TickCount);
NTSYSAPI ULONG NTAPI KeQueryTimeIncrement(VOID);
// Busy wait: moves the clock by the microseconds; every stall is recorded.
NTSYSAPI VOID NTAPI KeStallExecutionProcessor(ULONG MicroSeconds);

// ---- Processors ----
typedef ULONG_PTR KAFFINITY, *PKAFFINITY;
NTSYSAPI ULONG NTAPI KeQueryActiveProcessorCount(PKAFFINITY ActiveProcessors);

// ---- Floating point ----
typedef struct _KFLOATING_SAVE {
    ULONG Reserved[8];
} KFLOATING_SAVE, *PKFLOATING_SAVE;
// Saves must be balanced by restores (checked by the simulation).
NTSYSAPI NTSTATUS NTAPI KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave);
NTSYSAPI NTSTATUS NTAPI KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave);

} // extern "C"
