// The screen on and off sequences of power management, the retrace wait,
// the IGA2 register bank and the register-level operations the mode set and
// gamma code share.
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr ULONG kSequencerIndexPort = 0x83C4; // VGA port 0x3C4 in the register window
constexpr ULONG kCrtcIndexPort = 0x83D4;
constexpr ULONG kCrtcDataPort = 0x83D5;
constexpr UCHAR kBankIndex = 0x26;
// Each polling loop gives up after this many reads, so a controller whose retrace bit never
// changes cannot hang the caller.
constexpr ULONG kRetraceReads = 50000;
constexpr ULONG kIga2Bank = 0xF;

constexpr ULONG kSecondDigitalPaths = 0x8C10; // DVI2, DVI3, DVI4, DP5
constexpr ULONG kSecondAnaloguePaths = QXGM_DEVICE_CRT2 | QXGM_DEVICE_TV | QXGM_DEVICE_HDTV;
constexpr ULONG kCrts = QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2;

bool Drives(const QxgmAdapter *adapter, ULONG iga, ULONG devices)
{
    return (adapter->Display.IgaDevices[iga] & devices) != 0;
}

// No monitor is powered down (the adapter's monitors are in D0).
bool MonitorsPowered(const QxgmAdapter *adapter)
{
    // The comparison is "up to", so a state value below D0 counts as powered too.
    return adapter->Hw.MonitorPowerState <= QXGM_POWER_STATE_D0;
}

bool NewLibrary(const QxgmAdapter *adapter)
{
    return (adapter->Hw.FeatureFlags & QXGM_FF_NEW_CBIOS) != 0;
}

// Polls only the data port, so the caller must have written the CRTC index first. False means the
// read limit ran out before bit 2 reached the wanted level.
bool WaitRetraceBit(QxgmAdapter *adapter, bool set)
{
    for (ULONG i = 0; i < kRetraceReads; i++)
        if (((QxgmReadRegisterByteAt(adapter, kCrtcDataPort) & 0x04) != 0) == set)
            return true;
    return false;
}

// Writes 0x02 and then 0. Mask 0xDD is the complement of 0x22, the value QxgmScreenOff writes to
// this same register.
VOID PulseBit1(QxgmAdapter *adapter, UCHAR group)
{
    QxgmBiosWriteReg(adapter, group, 0x71, 0x02, 0xDD);
    QxgmBiosWriteReg(adapter, group, 0x71, 0x00, 0xDD);
}

} // namespace

// Replaces only the low nibble of sequencer register 0x26 and hands the old nibble back for a
// later restore. The word write carries the index in its low byte and the data in its high byte:
// with 0x40 in the register, nibble 0xF gives 0x4F26. The caller may pass a null previous when it
// has nothing to restore.
VOID QxgmSelectRegisterBank(QxgmAdapter *adapter, ULONG nibble, PULONG previous)
{
    QxgmWriteRegisterByteAt(adapter, kSequencerIndexPort, kBankIndex);
    const UCHAR old = QxgmReadRegisterByteAt(adapter, kSequencerIndexPort + 1);
    if (previous)
        *previous = old & 0xF;
    QxgmWriteRegisterWordAt(adapter, kSequencerIndexPort,
                            static_cast<USHORT>(((old & 0xF0) | (nibble & 0xF)) << 8 | kBankIndex));
}

// Waits for bit 2 set, then clear, then set again, so a call made in the middle of a retrace
// returns at the start of the next one. A timeout skips the remaining waits, and the result is 1
// even then. The CRTC index is left at 0x33.
ULONG QxgmWaitVerticalRetrace(QxgmAdapter *adapter)
{
    QxgmWriteRegisterByteAt(adapter, kCrtcIndexPort, 0x33);
    if (WaitRetraceBit(adapter, true) && WaitRetraceBit(adapter, false))
        WaitRetraceBit(adapter, true);
    return 1;
}

ULONG QxgmScreenOn(QxgmAdapter *adapter)
{
    const ULONG shown = adapter->Display.DisplayDevices;
    // With the new library the IGAs are switched through QxgmSetAllIgasOnOff, and none of the
    // per-device writes below run.
    if (NewLibrary(adapter)) {
        QxgmSetAllIgasOnOff(adapter, 1);
        if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00)
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC3, 0x00, 0x7F);
        return 1;
    }
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC3, 0x00, 0x7F);
    // Register 0x32 starts from 0, so the nibble of a path that is not shown stays 0. DVI then
    // fills the low nibble and the second digital paths the high one.
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x32, 0x00, 0x00);
    if (shown & QXGM_DEVICE_DVI)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x32, 0x0F, 0xF0);
    if (shown & kSecondDigitalPaths)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x32, 0xF0, 0x0F);
    if (shown & kSecondAnaloguePaths)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x19, 0x00, 0xDF);
    if (Drives(adapter, 0, QXGM_DEVICE_CRT))
        QxgmWaitVerticalRetrace(adapter);
    PulseBit1(adapter, QXGM_GROUP_CRTC1);
    if (adapter->Display.DualView) {
        ULONG bank = 0;
        // The bank comes before the wait because the retrace is polled through the CRTC ports,
        // which now reach IGA2. The old nibble goes back afterwards, or later port accesses would
        // still land there.
        QxgmSelectRegisterBank(adapter, kIga2Bank, &bank);
        if (Drives(adapter, 1, QXGM_DEVICE_CRT))
            QxgmWaitVerticalRetrace(adapter);
        PulseBit1(adapter, QXGM_GROUP_CRTC2);
        QxgmSelectRegisterBank(adapter, bank, nullptr);
    }
    // While monitors are powered down, registers 0x0D and 0x1F are left alone, here and in
    // QxgmScreenOff.
    if (MonitorsPowered(adapter)) {
        if (Drives(adapter, 0, kCrts))
            QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x0D, 0x00, 0x0F);
        if (Drives(adapter, 1, kCrts))
            QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1F, 0x00, 0x0F);
    }
    // Mask 0xDF leaves out bit 5, the VGA screen-off bit, so the picture is released last, after
    // the outputs are set up.
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x01, 0x00, 0xDF);
    return 1;
}

ULONG QxgmScreenOff(QxgmAdapter *adapter)
{
    const ULONG shown = adapter->Display.DisplayDevices;
    if (NewLibrary(adapter)) {
        QxgmSetAllIgasOnOff(adapter, 0);
        if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00)
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC3, 0x80, 0x7F);
        return 1;
    }
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC3, 0x80, 0x7F);
    // The outputs are dropped before register 0x71 is written below; QxgmScreenOn runs the two
    // steps in that same order.
    if (MonitorsPowered(adapter)) {
        if (Drives(adapter, 0, kCrts))
            QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x0D, 0x50, 0x0F);
        if (Drives(adapter, 1, kCrts))
            QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1F, 0x50, 0x0F);
    }
    if (shown & QXGM_DEVICE_DVI)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x32, 0x00, 0xF0);
    if (shown & kSecondDigitalPaths)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x32, 0x00, 0x0F);
    if (shown & kSecondAnaloguePaths)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x19, 0x20, 0xDF);
    if (Drives(adapter, 0, QXGM_DEVICE_CRT))
        QxgmWaitVerticalRetrace(adapter);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x71, 0x22, 0x00);
    if (adapter->Display.DualView) {
        ULONG bank = 0;
        QxgmSelectRegisterBank(adapter, kIga2Bank, &bank);
        if (Drives(adapter, 1, QXGM_DEVICE_CRT))
            QxgmWaitVerticalRetrace(adapter);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC2, 0x71, 0x22, 0x00);
        QxgmSelectRegisterBank(adapter, bank, nullptr);
    }
    return 1;
}

VOID QxgmBlankTvForOem(QxgmAdapter *adapter)
{
    // An equality, not a bit test: with a second device shown beside the TV nothing is blanked.
    if (adapter->Display.DisplayDevices == QXGM_DEVICE_TV)
        QxgmScreenOff(adapter);
}

VOID QxgmResumeScreenForOem(QxgmAdapter *adapter)
{
    if (!adapter->Display.ScreenResumePending)
        return;
    QxgmScreenOn(adapter);
    // Cleared once the screen is on, so a repeated call does nothing until the flag is set again.
    adapter->Display.ScreenResumePending = 0;
}

VOID QxgmSetCursorColours(QxgmAdapter *adapter, ULONG iga)
{
    // Stores 0x4F in register 0x26; its low nibble is the IGA2 bank, so the CRTC accesses below
    // reach IGA2's cursor.
    if (iga == 1)
        QxgmWriteRegisterWordAt(adapter, kSequencerIndexPort, 0x4F26);
    auto crtcRead = [adapter](UCHAR index) {
        QxgmWriteRegisterByteAt(adapter, kCrtcIndexPort, index);
        return QxgmReadRegisterByteAt(adapter, kCrtcDataPort);
    };
    auto crtcWrite = [adapter](UCHAR index, UCHAR value) {
        QxgmWriteRegisterByteAt(adapter, kCrtcIndexPort, index);
        QxgmWriteRegisterByteAt(adapter, kCrtcDataPort, value);
    };
    crtcRead(0x45); // resets the colour stack
    for (int i = 0; i < 4; i++)
        crtcWrite(0x4A, 0xFF);
    // The stack position has advanced with the four writes, so it is reset again before the second
    // colour.
    crtcRead(0x45);
    for (int i = 0; i < 4; i++)
        crtcWrite(0x4B, 0x00);
    // Low nibble 0 is IGA1's bank, which other CRTC port users expect.
    if (iga == 1)
        QxgmWriteRegisterWordAt(adapter, kSequencerIndexPort, 0x4026);
}

VOID QxgmSaveCrtcBytes(QxgmAdapter *adapter)
{
    // Slot i of SavedCrtcBytes belongs to entry i here, so the order of this table is part of the
    // saved layout.
    const UCHAR indexes[4] = {0x86, 0x88, 0xBC, 0xBD};
    for (ULONG i = 0; i < 4; i++)
        adapter->Display.SavedCrtcBytes[i] = QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, indexes[i]);
}
