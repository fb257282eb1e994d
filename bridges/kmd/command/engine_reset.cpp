// The engine reset pulse (register 0x8524). It only busy-loops, so it may
// run where waiting on objects is not allowed.
#include "command/engine.h"
#include "core/adapter.h"

namespace
{

constexpr ULONG kRegEngineReset = 0x8524;

VOID Spin(ULONG iterations)
{
    volatile ULONG counter = 0;
    for (ULONG i = 0; i < iterations; i++)
        counter = i;
    (void)counter;
}

} // namespace

VOID QxgmResetEngine(QxgmAdapter *adapter)
{
    if (!adapter->RegisterBase)
        return;
    auto *reset = reinterpret_cast<volatile ULONG *>(adapter->RegisterBase + kRegEngineReset);
    adapter->WriteRegisterUlong(reset, 0x01008020);
    Spin(65536);
    adapter->WriteRegisterUlong(reset, 0x01008000);
    Spin(65536);
    adapter->WriteRegisterUlong(reset, 0);
    Spin(1048576);
}
