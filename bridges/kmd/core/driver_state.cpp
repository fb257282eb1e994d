// Driver-wide bookkeeping of adapters: the adapter table, the started-adapter
// chain and the lookups every area makes on it. Plain zero-initialised data,
// changed only by the lifecycle DDIs (which the graphics kernel serialises).
#include "core/adapter.h"

ULONG QxgmAdapterCount;
QxgmAdapter *QxgmAdapterSlots[QXGM_ADAPTER_SLOT_COUNT];
QxgmAdapter *QxgmFirstStartedAdapter;
ULONG QxgmNextChainUid;
QxgmAdapter *QxgmCurrentAdapter;
BOOLEAN QxgmEtwEnabled;
UCHAR QxgmEtwLevel;
ULONG QxgmEtwFlags;
BOOLEAN QxgmHybridMode;

QxgmAdapter *QxgmFindLinkedAdapter(QxgmAdapter *adapter, ULONG linkIndex)
{
    if (!adapter)
        return nullptr;
    // Alone (linked or not): every link index is the adapter itself. An
    // adapter never linked shares its chain id 0 with every other such one.
    if (adapter->LinksInChain <= 1)
        return adapter;
    for (QxgmAdapter *member = adapter->ChainFirst; member; member = member->ChainNext)
        if (QxgmInOneChain(member, adapter) && member->LinkIndex == linkIndex)
            return member;
    return adapter;
}

VOID QxgmAppendStartedAdapter(QxgmAdapter *adapter)
{
    adapter->ChainNext = nullptr;
    if (!QxgmFirstStartedAdapter) {
        QxgmFirstStartedAdapter = adapter;
    } else {
        QxgmAdapter *last = QxgmFirstStartedAdapter;
        while (last->ChainNext && last != adapter)
            last = last->ChainNext;
        if (last != adapter) // a restart never links an adapter twice
            last->ChainNext = adapter;
    }
    adapter->ChainFirst = QxgmFirstStartedAdapter;
}

VOID QxgmUnlinkStartedAdapter(QxgmAdapter *adapter)
{
    if (QxgmFirstStartedAdapter == adapter) {
        QxgmFirstStartedAdapter = adapter->ChainNext;
        for (QxgmAdapter *member = QxgmFirstStartedAdapter; member; member = member->ChainNext)
            member->ChainFirst = QxgmFirstStartedAdapter;
    } else {
        for (QxgmAdapter *member = QxgmFirstStartedAdapter; member; member = member->ChainNext) {
            if (member->ChainNext == adapter) {
                member->ChainNext = adapter->ChainNext;
                break;
            }
        }
    }
    adapter->ChainNext = nullptr;
    adapter->ChainFirst = nullptr;
}

BOOLEAN QxgmProcessOwnsDevice(QxgmAdapter *adapter, HANDLE processId)
{
    if (!adapter)
        return FALSE;
    for (QxgmDevice *device = adapter->Devices; device; device = device->NextOnAdapter)
        if (device->ProcessId == processId)
            return TRUE;
    return FALSE;
}
