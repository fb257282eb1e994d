// The engine reset pulse (register 0x8524). It only busy-loops, so it may
// run where waiting on objects is not allowed.
#include "command/engine.h"
#include "core/adapter.h"

namespace
{

constexpr ULONG kRegEngineReset = 0x8524;

} // namespace

VOID QxgmResetEngine(QxgmAdapter *adapter)
{
    if (!adapter->Hw.RegisterBase)
        return;
    QxgmWriteRegisterAt(adapter, kRegEngineReset, 0x01008020);
    QxgmSpin(65536);
    QxgmWriteRegisterAt(adapter, kRegEngineReset, 0x01008000);
    QxgmSpin(65536);
    QxgmWriteRegisterAt(adapter, kRegEngineReset, 0);
    QxgmSpin(1048576);
}
