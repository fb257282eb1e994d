// DPCs, timers, events, time, processors and stalls.
#include "services/services.h"

VOID QxgmInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    KeInitializeDpc(dpc, routine, context);
}

BOOLEAN QxgmInsertQueueDpc(PKDPC dpc, PVOID argument1, PVOID argument2)
{
    return dpc ? KeInsertQueueDpc(dpc, argument1, argument2) : FALSE;
}

BOOLEAN QxgmRemoveQueueDpc(PKDPC dpc)
{
    return dpc ? KeRemoveQueueDpc(dpc) : FALSE;
}

VOID QxgmInitializeTimer(PKTIMER timer, TIMER_TYPE type)
{
    KeInitializeTimerEx(timer, type);
}

BOOLEAN QxgmSetTimer(PKTIMER timer, LONGLONG dueTime, PKDPC dpc)
{
    LARGE_INTEGER due;
    due.QuadPart = dueTime;
    return KeSetTimer(timer, due, dpc);
}

BOOLEAN QxgmCancelTimer(PKTIMER timer)
{
    return timer ? KeCancelTimer(timer) : FALSE;
}

VOID QxgmQuerySystemTime(PLARGE_INTEGER time)
{
    KeQuerySystemTime(time);
}

VOID QxgmSpin(ULONG iterations)
{
    for (volatile ULONG i = 0; i < iterations;)
        i = i + 1;
}

LONGLONG QxgmSystemTime()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

LONGLONG QxgmElapsedSeconds(QxgmAdapter *, LONGLONG later, LONGLONG earlier)
{
    return (later - earlier) / 10000000; // 100 ns units a second
}

PKEVENT QxgmCreateNotificationEvent(PUNICODE_STRING name, PHANDLE handle)
{
    return IoCreateNotificationEvent(name, handle);
}

VOID QxgmInitUnicodeString(PUNICODE_STRING string, PCWSTR text)
{
    RtlInitUnicodeString(string, text);
}

VOID QxgmCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    RtlCopyUnicodeString(destination, source);
}

ULONG QxgmActiveProcessorCount()
{
    KAFFINITY mask = 0;
    return KeQueryActiveProcessorCount(&mask);
}

VOID QxgmStallMicroseconds(ULONG microseconds)
{
    // The platform's stall is meant for short waits: take long ones in
    // slices of 50 microseconds.
    for (ULONG i = 0; i < microseconds / 50; i++)
        KeStallExecutionProcessor(50);
    if (microseconds % 50)
        KeStallExecutionProcessor(microseconds % 50);
}
