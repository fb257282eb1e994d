// ResetDevice: may come at any IRQL (a crash or a reset), so it only touches
// registers and busy-waits; nothing is allocated and nothing is waited on.
#include "command/devices.h"
#include "core/adapter.h"
#include "core/ddi.h"

namespace
{

constexpr ULONG kRegEngineReset = 0x8524;
constexpr ULONG kRegEngineBusy = 0x3009C;
constexpr ULONG kRegEngineBusyFamily14 = 0x3005C;
constexpr ULONG kCrtcIndex = 0x83D4;
constexpr ULONG kCrtcData = 0x83D5;

VOID Spin(ULONG iterations)
{
    for (volatile ULONG i = 0; i < iterations;) {
        i = i + 1;
    }
}

volatile ULONG *Register32(QxgmAdapter *adapter, ULONG offset)
{
    return reinterpret_cast<volatile ULONG *>(adapter->RegisterBase + offset);
}

} // namespace

VOID NTAPI DxgkDdiResetDevice(PVOID MiniportDeviceContext)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter)
        return;
    QxgmDisableEngineInterrupts(adapter);
    if (!adapter->RegisterBase)
        return;

    const ULONG pulse[4][2] = {{0x20, 0x10000}, {0, 0x100000}, {0x800, 0x10000}, {0, 0x100000}};
    for (const auto &step : pulse) {
        adapter->WriteRegisterUlong(Register32(adapter, kRegEngineReset), step[0]);
        Spin(step[1]);
    }
    const ULONG busy = adapter->ChipFamily == 14 ? kRegEngineBusyFamily14 : kRegEngineBusy;
    for (ULONG i = 0; i < 0x100000 && adapter->ReadRegisterUlong(Register32(adapter, busy)) != 0; i++) {
    }
    if (adapter->ChipClass == 0x8E00 || adapter->ChipClass == 0x900F || adapter->ChipClass == 0x6122) {
        adapter->WriteRegisterUlong(Register32(adapter, 0x81B8), 0);
        adapter->WriteRegisterUlong(Register32(adapter, 0x81C8), 0);
    }
    // Back to the standard VGA modes.
    adapter->WriteRegisterUchar(adapter->RegisterBase + kCrtcIndex, 0x67);
    const UCHAR data = adapter->ReadRegisterUchar(adapter->RegisterBase + kCrtcData);
    adapter->WriteRegisterUchar(adapter->RegisterBase + kCrtcData, data & 0x07);
}
