// The vertical-blank interrupt switch and DxgkDdiControlInterrupt. The
// vertical blank is also the tick on which completed fences are noticed, so
// it stays on while work is outstanding even when nobody asked for it.
//
// The enable mask is shared with the interrupt routine: every change runs as
// one step against it (inline at device level, else through
// DxgkCbSynchronizeExecution), so neither side can lose the other's bits.
#include "interrupt/interrupt.h"

#include "command/submission.h"
#include "core/adapter.h"

namespace
{

struct MaskChange {
    QxgmAdapter *Adapter;
    ULONG Set, Clear;
};

struct VsyncChange {
    QxgmAdapter *Adapter;
    BOOLEAN On;
};

VOID ApplyMask(QxgmAdapter *adapter, ULONG set, ULONG clear)
{
    QxgmInterruptState &irq = adapter->Interrupt;
    if (irq.MasksHeld) {
        // Cleared: the change waits for the masks to be written again.
        irq.HeldMask = (irq.HeldMask | set) & ~clear;
        return;
    }
    if (set)
        InterlockedOr(&irq.InterruptMask, static_cast<LONG>(set));
    if (clear)
        InterlockedAnd(&irq.InterruptMask, static_cast<LONG>(~clear));
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, static_cast<ULONG>(irq.InterruptMask));
}

BOOLEAN NTAPI ApplyMaskSynchronized(PVOID context)
{
    auto *change = static_cast<MaskChange *>(context);
    ApplyMask(change->Adapter, change->Set, change->Clear);
    return TRUE;
}

VOID SetVsync(QxgmAdapter *adapter, BOOLEAN on)
{
    QxgmInterruptState &irq = adapter->Interrupt;
    const ULONG bits = QxgmVsyncBits(adapter);
    if (on) {
        if (irq.VsyncOn == 1)
            return;
        ApplyMask(adapter, bits, 0);
        irq.VsyncOn = 1;
        return;
    }
    if (!QxgmAllFencesReported(adapter) || irq.VsyncOn != 1)
        return;
    ApplyMask(adapter, 0, bits);
    irq.VsyncOn = 0;
}

BOOLEAN NTAPI SetVsyncSynchronized(PVOID context)
{
    auto *change = static_cast<VsyncChange *>(context);
    SetVsync(change->Adapter, change->On);
    return TRUE;
}

} // namespace

VOID QxgmSynchronizeWithInterrupt(QxgmAdapter *adapter, PKSYNCHRONIZE_ROUTINE routine, PVOID context)
{
    DXGKRNL_INTERFACE *kernel = adapter->KernelInterface;
    if (KeGetCurrentIrql() < DEVICE_LEVEL_BASE && kernel && kernel->DxgkCbSynchronizeExecution) {
        BOOLEAN ignored = FALSE;
        if (NT_SUCCESS(
                kernel->DxgkCbSynchronizeExecution(kernel->DeviceHandle, routine, context, 0, &ignored)))
            return;
    }
    routine(context);
}

ULONG QxgmVsyncBits(QxgmAdapter *adapter)
{
    return adapter->Hw.SimulatorMode ? QXGM_IRQ_VBLANK_IGA1 : QXGM_IRQ_VBLANK_IGA1 | QXGM_IRQ_VBLANK_IGA2;
}

VOID QxgmUpdateInterruptMask(QxgmAdapter *adapter, ULONG set, ULONG clear)
{
    MaskChange change = {adapter, set, clear};
    QxgmSynchronizeWithInterrupt(adapter, ApplyMaskSynchronized, &change);
}

VOID QxgmInstallDisplayInterruptHooks(QxgmAdapter *adapter)
{
    adapter->Display.UpdateInterruptMask = QxgmUpdateInterruptMask;
}

VOID QxgmSetVsyncInterruptSynchronized(QxgmAdapter *adapter, BOOLEAN on)
{
    SetVsync(adapter, on);
}

VOID QxgmSetVsyncInterrupt(QxgmAdapter *adapter, BOOLEAN on)
{
    VsyncChange change = {adapter, on};
    QxgmSynchronizeWithInterrupt(adapter, SetVsyncSynchronized, &change);
}

NTSTATUS APIENTRY DxgkDdiControlInterrupt(const HANDLE hAdapter, const DXGK_INTERRUPT_TYPE InterruptType,
                                          BOOLEAN Enable)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (InterruptType != DXGK_INTERRUPT_CRTC_VSYNC)
        return STATUS_NOT_IMPLEMENTED;
    if (!adapter)
        return STATUS_INVALID_PARAMETER;
    QxgmInterruptState &irq = adapter->Interrupt;
    if (Enable) {
        irq.OsVsyncWanted = 1;
        QxgmSetVsyncInterrupt(adapter, TRUE);
    } else {
        if (!irq.VideoVsyncWanted)
            QxgmSetVsyncInterrupt(adapter, FALSE);
        irq.OsVsyncWanted = 0;
    }
    // Stereo flips the eyes on every blank: it keeps the blanks on.
    if (adapter->Stereo.Enabled) {
        irq.OsVsyncWanted = 1;
        QxgmSetVsyncInterrupt(adapter, TRUE);
    }
    return STATUS_SUCCESS;
}
