// The process-creation notification routine: creations are ignored; when a
// process ends, every area releases what it holds for it on every started
// adapter. The graphics kernel destroys the process's devices itself, in
// either order with this routine, so nothing here relies on them.
#include "control/control.h"
#include "core/adapter.h"
#include "core/ddi.h"

namespace
{

// The memory and command areas' release of what they mapped for the
// process (user mappings of the map request, pinned pages' aperture
// mappings) belongs here; until it is built there is nothing to call.
VOID ReleaseProcessMappings(QxgmAdapter *, HANDLE) {}

} // namespace

VOID NTAPI QxgmProcessNotifyRoutine(HANDLE, HANDLE processId, BOOLEAN create)
{
    if (create)
        return;
    for (QxgmAdapter *adapter = QxgmFirstStartedAdapter; adapter; adapter = adapter->ChainNext) {
        QxgmReleaseProcessControl(adapter, processId);
        ReleaseProcessMappings(adapter, processId);
    }
}
