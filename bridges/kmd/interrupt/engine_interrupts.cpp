// Enabling, disabling and re-arming the engine interrupts, by chip class:
// around clock and voltage changes, power transitions and engine resets.
#include "interrupt/interrupt.h"

#include "bios/bios_interface.h"
#include "core/adapter.h"

namespace
{

constexpr ULONG kClassIndexLegacy = 1;
constexpr ULONG kClassIndexCommand = 2;
constexpr ULONG kClassIndexLine = 5;
constexpr ULONG kFamilyRegisterRing = 14;
constexpr ULONG kCommandPortOffset = 0x10000;
constexpr UCHAR kDisplayInterruptGroup = 8;
constexpr UCHAR kDisplayInterruptIndex = 0xA0;

VOID SetDisplayInterruptEnable(QxgmAdapter *adapter, UCHAR on)
{
    QxgmBiosWriteReg(adapter, kDisplayInterruptGroup, kDisplayInterruptIndex, on, 0xFE);
}

// Engine register 0x90 is reached only through the command port.
VOID SendEngineControl(QxgmAdapter *adapter)
{
    const ULONG words[4] = {QXGM_ENGINE_CONTROL_HEADER, adapter->EngineControl, 0, 0};
    for (ULONG i = 0; i < 4; i++)
        QxgmWriteRegisterAt(adapter, kCommandPortOffset + 4 * i, words[i]);
}

VOID WriteMasks(QxgmAdapter *adapter, bool withVsync)
{
    if (withVsync && adapter->VsyncOn)
        InterlockedOr(&adapter->InterruptMask, 5);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, static_cast<ULONG>(adapter->InterruptMask));
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK2, static_cast<ULONG>(adapter->InterruptMask2));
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
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, 0);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK2, 0);
    const ULONG gate = QxgmReadRegisterAt(adapter, QXGM_REG_ENGINE_INTERRUPT_GATE);
    QxgmWriteRegisterAt(adapter, QXGM_REG_ENGINE_INTERRUPT_GATE, gate & ~1u);
}

VOID QxgmEnableInterruptsClass1(QxgmAdapter *adapter)
{
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, static_cast<ULONG>(adapter->InterruptMask));
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
    SetDisplayInterruptEnable(adapter, 1);
}

VOID QxgmDisableInterruptsClass1(QxgmAdapter *adapter)
{
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_MASK, 0);
    QxgmWriteRegisterAt(adapter, QXGM_REG_INTERRUPT_CLEAR, 0xFF);
    SetDisplayInterruptEnable(adapter, 0);
}

VOID QxgmArmCommandInterrupts(QxgmAdapter *adapter)
{
    adapter->EngineControl |= QXGM_ENGINE_COMMAND_IRQS;
    SendEngineControl(adapter);
}

VOID QxgmDisarmCommandInterrupts(QxgmAdapter *adapter)
{
    adapter->EngineControl &= ~QXGM_ENGINE_COMMAND_IRQ_LOW; // bit 25 stays
    SendEngineControl(adapter);
    (void)QxgmReadRegisterAt(adapter, QXGM_REG_DISARM_READBACK);
}

VOID QxgmEnableEngineInterrupts(QxgmAdapter *adapter)
{
    switch (adapter->ChipClassIndex) {
    case kClassIndexLegacy:
        QxgmEnableInterruptsClass1(adapter);
        break;
    case kClassIndexCommand:
        QxgmWriteInterruptMasks(adapter);
        QxgmArmCommandInterrupts(adapter);
        QxgmEnableInterruptLine(adapter);
        break;
    case kClassIndexLine:
        QxgmWriteInterruptMasksNoVsync(adapter);
        QxgmEnableInterruptLine(adapter);
        break;
    default:
        break;
    }
    adapter->InterruptsEnabled = 1;
}

VOID QxgmDisableEngineInterrupts(QxgmAdapter *adapter)
{
    adapter->InterruptsEnabled = 0;
    switch (adapter->ChipClassIndex) {
    case kClassIndexLegacy:
        QxgmDisableInterruptsClass1(adapter);
        break;
    case kClassIndexCommand:
        QxgmClearInterruptMasks(adapter);
        QxgmDisarmCommandInterrupts(adapter);
        QxgmDisableInterruptLine(adapter);
        break;
    case kClassIndexLine:
        QxgmClearInterruptMasks(adapter);
        QxgmDisableInterruptLine(adapter);
        break;
    default:
        break;
    }
}

VOID QxgmRestoreInterrupts(QxgmAdapter *adapter)
{
    const bool registerRing = adapter->ChipFamily == kFamilyRegisterRing;
    if (registerRing)
        QxgmEnableInterruptLine(adapter);
    QxgmWriteInterruptMasks(adapter);
    QxgmArmCommandInterrupts(adapter);
    if (!registerRing)
        QxgmEnableInterruptLine(adapter);
}

VOID QxgmQuiesceInterrupts(QxgmAdapter *adapter)
{
    QxgmDisarmCommandInterrupts(adapter);
    QxgmClearInterruptMasks(adapter);
    QxgmDisableInterruptLine(adapter);
}
