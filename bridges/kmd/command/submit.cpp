// DxgkDdiSubmitCommand and the ring sequences of a submission.
#include <cstring>

#include "command/submission.h"
#include "core/adapter.h"
#include "interrupt/interrupt.h"

namespace
{

constexpr ULONG kFamilyRegisterRing = 14;

} // namespace

VOID QxgmResetSubmissionState(QxgmAdapter *adapter)
{
    // The fences themselves survive: only the cursors and the remembered
    // state owner start again.
    adapter->StateBlockIndex = 0;
    adapter->StateBlockUsed = FALSE;
    adapter->IndirectStateBlocks = adapter->ChipFamily != kFamilyRegisterRing;
    adapter->BusyEntryOpen = 0;
    adapter->LastWasDmaBuffer = 1;
    std::memset(adapter->SyncTokenCounters, 0, sizeof(adapter->SyncTokenCounters));
    adapter->LastStateContext = nullptr;
    adapter->LastStateKey = adapter->LastStateHandle = adapter->LastStateAddress = 0;
}
