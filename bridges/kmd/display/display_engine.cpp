// Start-up steps of the display engine: the revision of family-9 chips
// that report none, the engine's enable bit, and the base of video memory
// the aperture code works from.
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display_start.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

// Each routine takes the adapter and works alone: one goes through indexed port pairs, one through
// a status register, and one through a BIOS register and configuration space. Results land in the
// adapter's Hw group or in the chip itself. None returns a status, so a caller sees no failure
// directly.
constexpr USHORT kSequencerIndex = 0x3C4, kSequencerData = 0x3C5;
constexpr USHORT kCrtcIndex = 0x3D4, kCrtcData = 0x3D5;
constexpr UCHAR kRevisionBankIndex = 0x2A, kRevisionBank = 4, kRevisionIndex = 0x82;
constexpr ULONG kEngineStatus = 0x850C;
constexpr UCHAR kEngineEnable = 0x02;
constexpr ULONG kEngineSettleStalls = 20; // of 10 us
constexpr ULONG kSystemMemoryBits = 0x30;
constexpr ULONG kSystemMemoryBaseOffset = 0x80;
// Held as 64 bits so that the inverted mask below keeps address bits above 4 GB; a 32-bit mask
// would clear them.
constexpr ULONGLONG kMegabyte = 1u << 20;

// The index write selects what the data port shows, so no other access to the pair may come
// between the two.
UCHAR ReadIndexed(USHORT index, USHORT data, UCHAR reg)
{
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>((ULONG_PTR)index), reg);
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>((ULONG_PTR)data));
}

VOID WriteIndexed(USHORT index, USHORT data, UCHAR reg, UCHAR value)
{
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>((ULONG_PTR)index), reg);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>((ULONG_PTR)data), value);
}

} // namespace

VOID QxgmReadFamily9Revision(QxgmAdapter *adapter)
{
    // The revision sits in a CRT controller bank the sequencer selects.
    const UCHAR saved = ReadIndexed(kSequencerIndex, kSequencerData, kRevisionBankIndex);
    WriteIndexed(kSequencerIndex, kSequencerData, kRevisionBankIndex, kRevisionBank);
    const UCHAR revision = ReadIndexed(kCrtcIndex, kCrtcData, kRevisionIndex);
    // The bank goes back only after the revision is read, since the same CRT index means another
    // register in another bank.
    WriteIndexed(kSequencerIndex, kSequencerData, kRevisionBankIndex, saved);
    adapter->Hw.Identity.RevisionId = revision;
}

VOID QxgmStartDisplayEngine(QxgmAdapter *adapter)
{
    const UCHAR status = QxgmReadRegisterByteAt(adapter, kEngineStatus);
    if (status & kEngineEnable)
        return;
    // Writing back the status just read keeps the register's other bits.
    QxgmWriteRegisterByteAt(adapter, kEngineStatus, static_cast<UCHAR>(status | kEngineEnable));
    // Waits the full 20 x 10 = 200 us without polling.
    for (ULONG i = 0; i < kEngineSettleStalls; i++)
        QxgmStallMicroseconds(10);
    if (!(QxgmReadRegisterByteAt(adapter, kEngineStatus) & kEngineEnable))
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "QxgmStartDisplayEngine: the engine did not come up\n");
}

VOID QxgmInitVideoMemoryBase(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    // Both bits must be set: 0x10 or 0x20 alone counts as local memory. Other chip classes skip
    // the register read.
    hw.VideoInSystemMemory = hw.ChipClass == QXGM_CHIP_CLASS_8E00 &&
                             (QxgmBiosReadReg(adapter, 9, 0) & kSystemMemoryBits) == kSystemMemoryBits;
    ULONGLONG base = 0;
    // Drops the low 20 bits, so 0x7FE00001 gives 0x7FE00000. If the read fails, the frame buffer
    // address is used while VideoInSystemMemory stays set.
    if (hw.VideoInSystemMemory &&
        QxgmReadConfig(&hw, hw.Identity.BusNumber, 0, 0, kSystemMemoryBaseOffset, sizeof base, &base))
        hw.VideoMemoryBase = base & ~(kMegabyte - 1);
    else
        hw.VideoMemoryBase = hw.FrameBufferPhysical;
}
