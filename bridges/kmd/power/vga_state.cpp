// The return of the display hardware to VGA at the adapter's teardown.
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/devices/output_control.h"
#include "hardware/hw_steps.h"
#include "power/power.h"
#include "services/services.h"

VOID QxgmRestoreVgaState(QxgmAdapter *adapter)
{
    if (!adapter)
        return;
    QxgmHardware &hw = adapter->Hw;
    const bool older = hw.ChipClass == QXGM_CHIP_CLASS_8E00;
    if (older) {
        QxgmInt10Registers regs = {};
        regs.Eax = 0x0003; // text mode 3
        QxgmBiosInt10(adapter, &regs);
    }
    for (QxgmIgaModeState &iga : adapter->Display.ModeSet.igas) {
        RtlZeroMemory(&iga.lastRecord, sizeof iga.lastRecord);
        iga.lastValid = 0;
    }
    if (older) {
        // Both scan-outs back to their start with no flip pending.
        QxgmWriteRegisterAt(adapter, 0x81B8, 0);
        QxgmWriteRegisterAt(adapter, 0x81B0, 0x80000000);
        QxgmWriteRegisterAt(adapter, 0x81C8, 0);
        QxgmWriteRegisterAt(adapter, 0x81C0, 0x80000000);
        QxgmBiosWriteReg(adapter, 0, 0x67, 0, 0xF7);
        QxgmBiosWriteReg(adapter, 10, 0x67, 0, 0xF7);
        QxgmBiosWriteReg(adapter, 0, 0x52, 0, 0xEF);
        return;
    }
    // The other generations show the devices each IGA drove again.
    for (ULONG iga = 0; iga < 2; iga++)
        if (adapter->Display.IgaDevices[iga])
            QxgmSetIgaDevicesOnOff(adapter, 1, iga, adapter->Display.IgaDevices[iga] | 0x80000000);
}
