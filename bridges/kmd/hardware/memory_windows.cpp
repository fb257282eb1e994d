// Memory windows A and B: two chip registers, each spread over four
// sequencer registers, reached through the memory-mapped VGA sequencer and
// CRT controller ports.
#include "hardware/hw_steps.h"

namespace
{

constexpr UCHAR kWindowRegs[2][4] = {{0x94, 0x96, 0x97, 0x98}, {0x95, 0x99, 0x9A, 0x9B}};
constexpr UCHAR kSeqUnlock = 0x70, kSeqUnlockBit = 0x20;
constexpr UCHAR kCrtcUnlock = 0x3D, kCrtcUnlockBit = 0x01;
constexpr UCHAR kCrtcWindowEnable = 0x56, kCrtcWindowEnableBit = 0x40;

// The address bits above bit 27: two on the 0x900F and 0x110F generations,
// four on the 0x8E00 generation.
ULONG HighBitsMask(const QxgmHardware *hw)
{
    return hw->ChipClass == QXGM_CHIP_CLASS_8E00 ? 0xF : 0x3;
}

// Opens the window registers, runs the writes, and puts back the lock bits
// and both index registers as they were.
template <typename Body> void Unlocked(QxgmHardware *hw, Body body)
{
    UCHAR seqIndex = QxgmHwRead8(hw, QXGM_MMIO_SEQ_INDEX), crtcIndex = QxgmHwRead8(hw, QXGM_MMIO_CRTC_INDEX);
    UCHAR seq70 = QxgmHwSeqRead(hw, kSeqUnlock);
    QxgmHwSeqWrite(hw, kSeqUnlock, (UCHAR)(seq70 & ~kSeqUnlockBit));
    UCHAR crtc3D = QxgmHwCrtcRead(hw, kCrtcUnlock);
    QxgmHwCrtcWrite(hw, kCrtcUnlock, (UCHAR)(crtc3D & ~kCrtcUnlockBit));
    body();
    QxgmHwSeqWrite(hw, kSeqUnlock, seq70);
    QxgmHwCrtcWrite(hw, kCrtcUnlock, crtc3D);
    QxgmHwWrite8(hw, QXGM_MMIO_SEQ_INDEX, seqIndex);
    QxgmHwWrite8(hw, QXGM_MMIO_CRTC_INDEX, crtcIndex);
}

void SetWindowEnable(QxgmHardware *hw, bool on)
{
    UCHAR value = QxgmHwCrtcRead(hw, kCrtcWindowEnable);
    value = on ? (UCHAR)(value | kCrtcWindowEnableBit) : (UCHAR)(value & ~kCrtcWindowEnableBit);
    QxgmHwCrtcWrite(hw, kCrtcWindowEnable, value);
}

} // namespace

void QxgmReadMemoryWindows(QxgmHardware *hw)
{
    ULONG high = HighBitsMask(hw);
    for (ULONG w = 0; w < 2; w++) {
        ULONG r0 = QxgmHwSeqRead(hw, kWindowRegs[w][0]);
        ULONG r1 = QxgmHwSeqRead(hw, kWindowRegs[w][1]);
        ULONG r2 = QxgmHwSeqRead(hw, kWindowRegs[w][2]);
        ULONG r3 = QxgmHwSeqRead(hw, kWindowRegs[w][3]);
        ULONG address = (r0 >> 5 & 7) << 25 | (r1 >> 4 & 0xF) << 5 | (r1 & high) << 28 | r2 << 9 | r3 << 17;
        (w == 0 ? hw->MemoryWindowA : hw->MemoryWindowB) = address;
    }
}

void QxgmWriteMemoryWindow(QxgmHardware *hw, ULONG window, ULONG address)
{
    const UCHAR *regs = kWindowRegs[window & 1];
    ULONG high = HighBitsMask(hw);
    UCHAR r0 = QxgmHwSeqRead(hw, regs[0]), r1 = QxgmHwSeqRead(hw, regs[1]);
    QxgmHwSeqWrite(hw, regs[0], (UCHAR)((r0 & 0x1F) | (address >> 25 & 7) << 5));
    QxgmHwSeqWrite(hw, regs[1],
                   (UCHAR)((r1 & ~(0xF0 | high)) | (address >> 5 & 0xF) << 4 | (address >> 28 & high)));
    QxgmHwSeqWrite(hw, regs[2], (UCHAR)(address >> 9));
    QxgmHwSeqWrite(hw, regs[3], (UCHAR)(address >> 17));
}

void QxgmParkMemoryWindows(QxgmHardware *hw)
{
    Unlocked(hw, [hw] {
        QxgmWriteMemoryWindow(hw, 0, hw->MemoryWindowA);
        QxgmWriteMemoryWindow(hw, 1, hw->MemoryWindowB);
        SetWindowEnable(hw, false);
    });
}

void QxgmProgramMemoryWindows(QxgmHardware *hw)
{
    Unlocked(hw, [hw] {
        QxgmWriteMemoryWindow(hw, 0, hw->ApertureWindowBase);
        QxgmWriteMemoryWindow(hw, 1, hw->ApertureWindowBase + hw->ApertureWindowSize);
        SetWindowEnable(hw, true);
    });
}
