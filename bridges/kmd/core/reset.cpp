// ResetDevice: may come at any IRQL (a crash or a reset), so it only touches
// registers and busy-waits; nothing is allocated and nothing is waited on.
#include "command/devices.h"
#include "core/adapter.h"
#include "core/ddi.h"

namespace
{

constexpr ULONG kRegEngineReset = 0x8524;
constexpr ULONG kCrtcIndex = 0x83D4;
constexpr ULONG kCrtcData = 0x83D5;

} // namespace

VOID NTAPI DxgkDdiResetDevice(PVOID MiniportDeviceContext)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter)
        return;
    QxgmDisableEngineInterrupts(adapter);
    if (!adapter->Hw.RegisterBase)
        return;

    const ULONG pulse[4][2] = {{0x20, 0x10000}, {0, 0x100000}, {0x800, 0x10000}, {0, 0x100000}};
    for (const auto &step : pulse) {
        QxgmWriteRegisterAt(adapter, kRegEngineReset, step[0]);
        QxgmSpin(step[1]);
    }
    const ULONG busy = QxgmEngineBusyRegister(adapter->Hw);
    for (ULONG i = 0; i < 0x100000 && QxgmReadRegisterAt(adapter, busy) != 0; i++) {
    }
    if (QxgmHasScanoutLatches(adapter->Hw)) {
        QxgmWriteRegisterAt(adapter, 0x81B8, 0);
        QxgmWriteRegisterAt(adapter, 0x81C8, 0);
    }
    // Back to the standard VGA modes.
    QxgmWriteRegisterByteAt(adapter, kCrtcIndex, 0x67);
    const UCHAR data = QxgmReadRegisterByteAt(adapter, kCrtcData);
    QxgmWriteRegisterByteAt(adapter, kCrtcData, data & 0x07);
}
