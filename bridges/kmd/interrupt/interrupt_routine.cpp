// The interrupt routine and its DPC. The routine runs at device level: it
// reads and acknowledges the status words, checks the fences, reports the
// vertical blanks and defers everything slow to DPCs.
#include "interrupt/interrupt.h"

#include "command/submission.h"
#include "command/video.h"
#include "core/adapter.h"
#include "display/display.h"
#include "hardware/chip_caps.h"
#include "power/power.h"

namespace
{

// A requested state of 0 means no request yet: the adapter has worked since
// its start.
bool Powered(const QxgmAdapter *adapter)
{
    const ULONG requested = adapter->Power.RequestedAdapterPowerState;
    return requested == 0 || requested == QXGM_POWER_STATE_D0;
}

VOID CountSecondaryStatus(QxgmAdapter *adapter, ULONG secondary)
{
    if (secondary & QXGM_IRQ2_COUNTED_B)
        QxgmStatsAdd32(adapter, QXGM_STATS_SECONDARY_BIT3, 1);
    else if (secondary & QXGM_IRQ2_COUNTED_A)
        QxgmStatsAdd32(adapter, QXGM_STATS_SECONDARY_BIT2, 1);
}

} // namespace

BOOLEAN NTAPI DxgkDdiInterruptRoutine(PVOID MiniportDeviceContext, ULONG)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter || !Powered(adapter))
        return FALSE;

    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_STATUS, 0);
    ULONG primary = QxgmReadRegisterAt(adapter, QXGM_REG_INTERRUPT_STATUS);
    ULONG secondary = QxgmReadRegisterAt(adapter, QXGM_REG_INTERRUPT_STATUS2);
    QxgmInterruptState &irq = adapter->Interrupt;
    primary &= static_cast<ULONG>(irq.InterruptMask);
    secondary &= static_cast<ULONG>(irq.InterruptMask2);
    irq.CurrentSecondaryStatus = secondary;

    BOOLEAN claimed = FALSE;
    if (primary != 0 || secondary != 0) {
        QxgmCheckFences(adapter);
        CountSecondaryStatus(adapter, secondary);

        BOOLEAN dpcNeeded = FALSE;
        QxgmReportVerticalBlanks(adapter, primary, &dpcNeeded);
        if (dpcNeeded)
            QxgmQueueDpc(adapter);
        QxgmVideoVerticalBlank(adapter, primary);

        // Hot-plug and digital-output events go to the display side's DPCs.
        QxgmFilterHotplugInterrupt(adapter, primary);
        QxgmFilterAudioInterrupt(adapter, primary);
        claimed = TRUE;
    }

    // The generation with digital outputs: thermal events and the digital
    // audio status are served here.
    const ULONG chipClass = adapter->Hw.ChipClass;
    if (chipClass == QXGM_CHIP_CLASS_900F || chipClass == QXGM_CHIP_CLASS_6122) {
        if (primary & QXGM_IRQ_THERMAL)
            QxgmThermalInterrupt(adapter);
        if (primary & QXGM_IRQ_AUDIO_STATUS)
            QxgmAudioStatusInterrupt(adapter);
    }

    if (primary & QXGM_IRQ_ENGINE_EVENTS) {
        QxgmWriteRegisterAt(adapter, QXGM_REG_ENGINE_EVENT_PULSE, 1);
        QxgmWriteRegisterAt(adapter, QXGM_REG_ENGINE_EVENT_PULSE, 0);
    }
    irq.CurrentSecondaryStatus = 0;
    return claimed;
}

VOID NTAPI DxgkDdiDpcRoutine(PVOID MiniportDeviceContext)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter)
        return;
    QxgmAdapter *lead = adapter->LinkIndex == 0 ? adapter : QxgmFindLinkedAdapter(adapter, 0);
    DXGKRNL_INTERFACE *kernel = lead->KernelInterface;
    if (kernel && kernel->DxgkCbNotifyDpc)
        kernel->DxgkCbNotifyDpc(kernel->DeviceHandle);
}
