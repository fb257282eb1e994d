// The kernel objects of a started adapter and their release at stop.
#include <cstring>

#include "bios/bios_interface.h"
#include "control/control.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "hardware/bring_up.h"
#include "power/power.h"
#include "scanout/scanout.h"
#include "services/services.h"

namespace
{

PKDPC NewDpc(QxgmAdapter *adapter, PKDEFERRED_ROUTINE routine)
{
    auto *dpc = static_cast<PKDPC>(QxgmAllocatePool(0, sizeof(KDPC), QXGM_POOL_TAG));
    if (dpc)
        QxgmInitializeDpc(dpc, routine, adapter);
    return dpc;
}

PKTIMER NewTimer(TIMER_TYPE type)
{
    auto *timer = static_cast<PKTIMER>(QxgmAllocatePool(0, sizeof(KTIMER), QXGM_POOL_TAG));
    if (timer)
        QxgmInitializeTimer(timer, type);
    return timer;
}

// A DPC leaves the queue before its memory goes.
VOID FreeDpc(PKDPC &dpc)
{
    if (!dpc)
        return;
    QxgmRemoveQueueDpc(dpc);
    QxgmFreePool(dpc);
    dpc = nullptr;
}

// A timer is cancelled before its memory goes.
VOID FreeTimer(PKTIMER &timer)
{
    if (!timer)
        return;
    QxgmCancelTimer(timer);
    QxgmFreePool(timer);
    timer = nullptr;
}

template <typename T> VOID FreeBlock(T *&block)
{
    QxgmFreePool(block);
    block = nullptr;
}

} // namespace

VOID QxgmCreateAdapterObjects(QxgmAdapter *adapter)
{
    // Failed allocations leave null objects; their users test for them.
    adapter->HotplugDpc = NewDpc(adapter, QxgmHotplugDpc);
    adapter->HotplugSettleDpc = NewDpc(adapter, QxgmHotplugSettleDpc);
    adapter->HotplugRetryDpc = NewDpc(adapter, QxgmHotplugRetryDpc);
    adapter->HotplugSettleTimer = NewTimer(NotificationTimer);
    adapter->HousekeepingTimer = NewTimer(SynchronizationTimer);
    adapter->HousekeepingDpc = NewDpc(adapter, QxgmHousekeepingTimerDpc);
    adapter->ClockChangeDpc = NewDpc(adapter, QxgmLevelSwitchDpc);
    adapter->ClockChangeRequest = static_cast<PULONG>(QxgmAllocatePool(0, sizeof(ULONG), QXGM_POOL_TAG));
    if (adapter->ClockChangeRequest)
        *adapter->ClockChangeRequest = 0;
    adapter->EventNotificationDpc = NewDpc(adapter, QxgmEventNotificationDpc);
    adapter->VideoPacingDpc = NewDpc(adapter, QxgmVideoPacingDpc);
    for (PVOID &scratch : adapter->VidPnScratch)
        scratch = QxgmAllocatePool(0, QXGM_VIDPN_SCRATCH_SIZE, QXGM_POOL_TAG);
    const ULONG tableSize = QXGM_UTILITY_COMMAND_ENTRIES * QXGM_UTILITY_COMMAND_ENTRY_SIZE;
    adapter->UtilityCommandTable = static_cast<PULONG>(QxgmAllocatePool(1, tableSize, QXGM_POOL_TAG));
    if (adapter->UtilityCommandTable)
        std::memset(adapter->UtilityCommandTable, 0, tableSize);
}

VOID QxgmReleaseAdapterResources(QxgmAdapter *adapter)
{
    FreeTimer(adapter->HousekeepingTimer);
    FreeDpc(adapter->HousekeepingDpc);
    FreeBlock(adapter->ModeMutex);
    FreeDpc(adapter->ClockChangeDpc);
    if (adapter->Power.PowerStateCallback) {
        ExUnregisterCallback(adapter->Power.PowerStateCallback);
        adapter->Power.PowerStateCallback = nullptr;
    }
    QxgmDisplayState &display = adapter->Display;
    FreeBlock(adapter->OptionPool);
    FreeBlock(display.PairChildTable);
    display.PairChildCount = 0;
    FreeBlock(display.AcpiDisplayOutputs);
    display.AcpiDisplayOutputCount = 0;
    if (display.Modes.simultaneous.entries) {
        QxgmSaveSimultaneousTable(adapter, 0);
        QxgmFreeSimultaneousTable(adapter);
    }
    for (auto &buffers : display.DeviceBuffers)
        for (PVOID &buffer : buffers)
            FreeBlock(buffer);
    for (PVOID &buffer : display.DeviceNameBuffers)
        FreeBlock(buffer);
    QxgmFreeModeLists(adapter);
    FreeBlock(adapter->UtilityCommandTable);
    QxgmRestoreVgaState(adapter);
    QxgmReleasePowerResources(adapter);
    // The library is unloaded before the windows go, its context freed after.
    PVOID bios = adapter->Hw.BiosHandle;
    if (bios)
        CBiosUnload(bios);
    QxgmReleaseHardware(adapter);
    if (adapter->ReservedContiguousArea) {
        QxgmFreeContiguous(adapter, adapter->ReservedContiguousArea, QXGM_RESERVED_AREA_SIZE, MmCached);
        adapter->ReservedContiguousArea = nullptr;
    }
    FreeBlock(bios);
    FreeDpc(adapter->HotplugDpc);
    FreeDpc(adapter->HotplugSettleDpc);
    FreeDpc(adapter->HotplugRetryDpc);
    FreeDpc(adapter->EventNotificationDpc);
    QxgmDestroyDigitalOutputBlock(adapter);
    FreeTimer(adapter->HotplugSettleTimer);
    FreeBlock(adapter->ClockChangeRequest);
    FreeDpc(adapter->VideoPacingDpc);
    for (PVOID &scratch : adapter->VidPnScratch)
        FreeBlock(scratch);
    FreeBlock(display.TvPool);
    std::memset(display.TvTable, 0, sizeof(display.TvTable));
}
