// Driver-wide bookkeeping of adapters. Plain zero-initialised data.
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
