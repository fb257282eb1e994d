// Enabling, disabling and re-arming the engine interrupts, by chip class:
// around clock and voltage changes, power transitions and engine resets.
#include "interrupt/interrupt.h"

#include "bios/bios_interface.h"
#include "command/ring.h"
#include "core/adapter.h"

namespace
{

// Switches the engine interrupts through the enable masks, the display-side enable, the command
// engine's control register and the interrupt line. Enable and disable pick their steps by chip
// class, while restore and quiesce run the same steps for any class. Mask writes run as callbacks
// synchronised with the interrupt routine, because that routine filters its status words with the
// same shadows. A clear parks the enabled sources in the held masks and the next mask write merges
// them back, so a disable followed by an enable brings the sources back.
constexpr UCHAR kDisplayInterruptGroup = 8;
constexpr UCHAR kDisplayInterruptIndex = 0xA0;

VOID SetDisplayInterruptEnable(QxgmAdapter *adapter, UCHAR on)
{
    QxgmBiosWriteReg(adapter, kDisplayInterruptGroup, kDisplayInterruptIndex, on, 0xFE);
}

// Engine register 0x90 is reached only through the command port, and the
// port only through its one writer, which counts the free slots.
VOID SendEngineControl(QxgmAdapter *adapter)
{
    // The shadow goes out whole, so callers change their own bits in EngineControl first and leave
    // the others as they were.
    const ULONG words[4] = {QXGM_ENGINE_CONTROL_HEADER, adapter->Interrupt.EngineControl, 0, 0};
    QxgmPortSend(adapter, words, 4);
}

// The enable masks written whole, the shadows kept equal to the registers,
// as one step against the interrupt routine.
struct MaskWrite {
    QxgmAdapter *Adapter;
    // False adds no vertical-blank bits, but does not strip those already in the shadow or the
    // held mask.
    bool WithVsync;
    bool Secondary; // the secondary mask too (class 1 has only the primary)
};

BOOLEAN NTAPI WriteMasksSynchronized(PVOID context)
{
    const auto *w = static_cast<MaskWrite *>(context);
    QxgmAdapter *adapter = w->Adapter;
    QxgmInterruptState &irq = adapter->Interrupt;
    // Held sources are merged by OR, so bits set in the shadow since the clear survive. Dropping
    // the flag lets the next clear save a fresh set.
    if (irq.MasksHeld) {
        InterlockedOr(&irq.InterruptMask, static_cast<LONG>(irq.HeldMask));
        InterlockedOr(&irq.InterruptMask2, static_cast<LONG>(irq.HeldMask2));
        irq.HeldMask = irq.HeldMask2 = 0;
        irq.MasksHeld = FALSE;
    }
    // With 0x800 held and VsyncOn set, the register gets 0x800 | 0x1 | 0x4 = 0x805.
    if (w->WithVsync && irq.VsyncOn)
        InterlockedOr(&irq.InterruptMask, QXGM_IRQ_VBLANK_IGA1 | QXGM_IRQ_VBLANK_IGA2);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, static_cast<ULONG>(irq.InterruptMask));
    if (w->Secondary)
        QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK2, static_cast<ULONG>(irq.InterruptMask2));
    return TRUE;
}

// The masks to 0, the sources kept aside for the next write of the masks.
BOOLEAN NTAPI ClearMasksSynchronized(PVOID context)
{
    const auto *w = static_cast<MaskWrite *>(context);
    QxgmAdapter *adapter = w->Adapter;
    QxgmInterruptState &irq = adapter->Interrupt;
    // A second clear in a row must not save again: the shadow is already 0 and would overwrite the
    // real sources, for example a held 0x800.
    if (!irq.MasksHeld) {
        irq.HeldMask = static_cast<ULONG>(irq.InterruptMask);
        irq.HeldMask2 = w->Secondary ? static_cast<ULONG>(irq.InterruptMask2) : 0;
        irq.MasksHeld = TRUE;
    }
    // With the shadow at 0, the interrupt routine filters out a primary source that still fires.
    InterlockedExchange(&irq.InterruptMask, 0);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, 0);
    if (w->Secondary) {
        InterlockedExchange(&irq.InterruptMask2, 0);
        QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK2, 0);
    }
    return TRUE;
}

VOID WriteMasks(QxgmAdapter *adapter, bool withVsync)
{
    MaskWrite w = {adapter, withVsync, true};
    QxgmSynchronizeWithInterrupt(adapter, WriteMasksSynchronized, &w);
    SetDisplayInterruptEnable(adapter, 1);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_STATUS, 0);
}

} // namespace

VOID QxgmEnableInterruptLine(QxgmAdapter *adapter)
{
    if (QxgmReadRegisterAt(adapter, QXGM_REG_INTERRUPT_PRESENT) == 0)
        return;
    const ULONG control = QxgmReadRegisterAt(adapter, QXGM_REG_INTERRUPT_CONTROL);
    if (control & QXGM_INTERRUPT_LINE_ENABLE)
        return;
    // The clear comes before the line bit, so causes left from earlier do not fire as the line
    // opens. A line that is already on has returned above and loses no pending cause.
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFFFFFFFF);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CONTROL, control | QXGM_INTERRUPT_LINE_ENABLE);
}

VOID QxgmDisableInterruptLine(QxgmAdapter *adapter)
{
    const ULONG control = QxgmReadRegisterAt(adapter, QXGM_REG_INTERRUPT_CONTROL);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CONTROL, control & ~QXGM_INTERRUPT_LINE_ENABLE);
}

VOID QxgmWriteInterruptMasks(QxgmAdapter *adapter)
{
    WriteMasks(adapter, true);
}

VOID QxgmWriteInterruptMasksNoVsync(QxgmAdapter *adapter)
{
    WriteMasks(adapter, false);
}

VOID QxgmClearInterruptMasks(QxgmAdapter *adapter)
{
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_STATUS, 0);
    MaskWrite w = {adapter, false, true};
    QxgmSynchronizeWithInterrupt(adapter, ClearMasksSynchronized, &w);
    const ULONG gate = QxgmReadRegisterAt(adapter, QXGM_REG_ENGINE_INTERRUPT_GATE);
    QxgmWriteRegisterAt(adapter, QXGM_REG_ENGINE_INTERRUPT_GATE, gate & ~1u);
}

VOID QxgmEnableInterruptsClass1(QxgmAdapter *adapter)
{
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
    MaskWrite w = {adapter, false, false};
    QxgmSynchronizeWithInterrupt(adapter, WriteMasksSynchronized, &w);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
    SetDisplayInterruptEnable(adapter, 1);
}

VOID QxgmDisableInterruptsClass1(QxgmAdapter *adapter)
{
    MaskWrite w = {adapter, false, false};
    QxgmSynchronizeWithInterrupt(adapter, ClearMasksSynchronized, &w);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
    SetDisplayInterruptEnable(adapter, 0);
}

VOID QxgmArmCommandInterrupts(QxgmAdapter *adapter)
{
    adapter->Interrupt.EngineControl |= QXGM_ENGINE_COMMAND_IRQS;
    SendEngineControl(adapter);
}

// A shadow of 0x33000000 becomes 0x32000000. The read after the send is made for the access
// itself; its value is dropped.
VOID QxgmDisarmCommandInterrupts(QxgmAdapter *adapter)
{
    adapter->Interrupt.EngineControl &= ~QXGM_ENGINE_COMMAND_IRQ_LOW; // bit 25 stays
    SendEngineControl(adapter);
    (void)QxgmReadRegisterAt(adapter, QXGM_REG_DISARM_READBACK);
}

VOID QxgmEnableEngineInterrupts(QxgmAdapter *adapter)
{
    switch (adapter->Hw.ChipClassIndex) {
    case QXGM_CLASS_INDEX_8E00:
        QxgmEnableInterruptsClass1(adapter);
        break;
    case QXGM_CLASS_INDEX_900F_6122:
        QxgmWriteInterruptMasks(adapter);
        QxgmArmCommandInterrupts(adapter);
        QxgmEnableInterruptLine(adapter);
        break;
    case QXGM_CLASS_INDEX_110F:
        QxgmWriteInterruptMasksNoVsync(adapter);
        QxgmEnableInterruptLine(adapter);
        break;
    default:
        break;
    }
    // Set last here and cleared first in the disable, so a change from off to on shows 1 only when
    // the class's steps are done. An unlisted class changes this flag and nothing else.
    adapter->Interrupt.InterruptsEnabled = 1;
}

VOID QxgmDisableEngineInterrupts(QxgmAdapter *adapter)
{
    adapter->Interrupt.InterruptsEnabled = 0;
    switch (adapter->Hw.ChipClassIndex) {
    case QXGM_CLASS_INDEX_8E00:
        QxgmDisableInterruptsClass1(adapter);
        break;
    case QXGM_CLASS_INDEX_900F_6122:
        QxgmClearInterruptMasks(adapter);
        QxgmDisarmCommandInterrupts(adapter);
        QxgmDisableInterruptLine(adapter);
        break;
    case QXGM_CLASS_INDEX_110F:
        QxgmClearInterruptMasks(adapter);
        QxgmDisableInterruptLine(adapter);
        break;
    default:
        break;
    }
}

VOID QxgmRestoreInterrupts(QxgmAdapter *adapter)
{
    // When the ring runs through registers the line opens before the masks are written; otherwise
    // it opens last, with the sources already set. InterruptsEnabled is left as it is.
    const bool registerRing = QxgmRingThroughRegisters(adapter->Hw);
    if (registerRing)
        QxgmEnableInterruptLine(adapter);
    QxgmWriteInterruptMasks(adapter);
    QxgmArmCommandInterrupts(adapter);
    if (!registerRing)
        QxgmEnableInterruptLine(adapter);
}

VOID QxgmQuiesceInterrupts(QxgmAdapter *adapter)
{
    // The sources stop before the line closes. The masks held by the clear are what
    // QxgmRestoreInterrupts later writes back.
    QxgmDisarmCommandInterrupts(adapter);
    QxgmClearInterruptMasks(adapter);
    QxgmDisableInterruptLine(adapter);
}
