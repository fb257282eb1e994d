// Words shared with the hardware, changed only by atomic exchange.
#include "core/adapter.h"
#include "services/services.h"

namespace
{
constexpr LONGLONG kGartRetryDelay = -50 * 10000; // 50 ms, relative
constexpr ULONG kChangePlanDeferred = 2;
} // namespace

VOID QxgmLockGartTable(QxgmAdapter *adapter, volatile LONG *word)
{
    // On one processor spinning cannot let the holder finish; sleep instead
    // when the clock agent may hold the table.
    const bool sleep =
        QxgmActiveProcessorCount() == 1 && adapter && adapter->Hw.PowerChangePlan == kChangePlanDeferred;
    while (InterlockedCompareExchange(word, 1, 0) != 0) {
        if (sleep) {
            LARGE_INTEGER interval;
            interval.QuadPart = kGartRetryDelay;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }
}

VOID QxgmUnlockGartTable(volatile LONG *word)
{
    InterlockedCompareExchange(word, 0, 1);
}

ULONG QxgmTryLockClockChange(QxgmAdapter *adapter)
{
    if (!adapter || !adapter->ClockShared)
        return 0;
    volatile LONG *words[3] = {reinterpret_cast<volatile LONG *>(&adapter->ClockShared[0]),
                               &adapter->Power.ClockChangeBusy[0], &adapter->Power.ClockChangeBusy[1]};
    LONG old[3];
    for (int i = 0; i < 3; i++)
        old[i] = InterlockedExchange(words[i], 1);
    // The hardware sequencer owns the change while the second shared word is set.
    const bool taken = old[0] == 0 && old[1] == 0 && old[2] == 0 && adapter->ClockShared[1] == 0;
    if (taken)
        return 1;
    for (int i = 0; i < 3; i++)
        if (old[i] == 0)
            InterlockedExchange(words[i], 0);
    return 0;
}

VOID QxgmUnlockClockChange(QxgmAdapter *adapter)
{
    if (!adapter || !adapter->ClockShared)
        return;
    InterlockedExchange(reinterpret_cast<volatile LONG *>(&adapter->ClockShared[0]), 0);
    InterlockedExchange(&adapter->Power.ClockChangeBusy[0], 0);
    InterlockedExchange(&adapter->Power.ClockChangeBusy[1], 0);
}

LONG QxgmExchange(volatile LONG *word, LONG value)
{
    return InterlockedExchange(word, value);
}
