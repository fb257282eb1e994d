// Video memory: its size from the video BIOS, its type, and the reserved
// areas carved from the top of the CPU-visible part.
#include "hardware/hw_steps.h"

namespace
{
constexpr ULONG kMb = 0x100000;
constexpr ULONG kKb = 0x400;

// Turns a class number into a single bit: 1 gives 0x04000000 (64 MB), 2 gives 0x08000000, 6 gives
// 0x80000000. From 7 on the bit no longer fits in 32 bits and the result is 0, as it is for class
// 0.
ULONG MemoryClassBits(ULONG n)
{
    if (n == 0)
        return 0;
    ULONGLONG bits = (1ull << (n - 1)) << 26;
    return bits > 0xFFFFFFFFull ? 0 : (ULONG)bits;
}
// The register ring keeps its command area and fence page in local memory,
// both mapped non-cached; the fence page starts with four marker words.
bool MapRegisterRingAreas(QxgmHardware *hw)
{
    const QxgmMemoryLayout &l = hw->Layout;
    if (!hw->Access.MapIoSpace)
        return false;
    // A window that is already mapped is kept, so a repeated layout does not map it twice. If only
    // one of the two mappings succeeds, its pointer stays for the next attempt.
    if (!hw->CommandAreaWindow)
        hw->CommandAreaWindow = static_cast<PUCHAR>(hw->Access.MapIoSpace(
            hw->Access.Context, hw->FrameBufferPhysical + l.CommandArea, l.CommandAreaSize, 0));
    if (!hw->FencePageWindow)
        hw->FencePageWindow = static_cast<PUCHAR>(
            hw->Access.MapIoSpace(hw->Access.Context, hw->FrameBufferPhysical + l.FencePage, 4 * kKb, 0));
    if (!hw->CommandAreaWindow || !hw->FencePageWindow) {
        QxgmHwLog(hw, "QxgmLayoutVideoMemory: command area or fence page not mapped\n");
        return false;
    }
    // The pointer is volatile so that the compiler carries out all four stores to the mapped page.
    auto *fence = reinterpret_cast<volatile ULONG *>(hw->FencePageWindow);
    for (int i = 0; i < 4; i++)
        fence[i] = 0xDEADBEEF;
    return true;
}

} // namespace

ULONG QxgmGetVideoMemorySize(QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    regs.Eax = 0x4F14;
    regs.Ebx = 0;
    NTSTATUS status = QxgmHwInt10(hw, &regs);
    // Without a BIOS answer the size falls back to 64 MB, together with the matching class 1.
    if (!QxgmInt10Succeeded(status, regs)) {
        hw->MemoryClassBits = MemoryClassBits(1);
        return 64 * kMb;
    }
    hw->MemoryClassBits = MemoryClassBits(regs.Ecx & 0xF);
    // The low word of ESI counts 64 KB units: 0x1000 shifted by 16 is 256 MB. The mask keeps the
    // upper half out of the result.
    ULONG size = hw->SimulatorMode ? 256 * kMb : (regs.Esi & 0xFFFF) << 16;
    ULONG override;
    // The override can only shrink memory and must exceed 64 MB: with 256 MB present, 128 MB is
    // taken, while 64 MB and 512 MB are ignored. The class bits stay as reported.
    if (QxgmHwReadDword(hw, u"QxGDW_VideoMemorySizeOverride", &override) && override > 64 * kMb &&
        override < size)
        size = override;
    return size;
}

// Reserves everything from memory window A to the end of video memory, so VideoMemorySize and
// MemoryWindowA must be set beforehand.
ULONG QxgmReservedTopSize(QxgmHardware *hw)
{
    if (hw->SimulatorMode || QxgmIsFamily(*hw, QXGM_FAMILY_16))
        return 256 * kKb;
    if (hw->MemoryWindowA > hw->VideoMemorySize) {
        // A window beyond memory would make the reserve wrap: keep the small one.
        QxgmHwLog(hw, "QxgmReservedTopSize: memory window A lies beyond video memory\n");
        return 256 * kKb;
    }
    return hw->VideoMemorySize - hw->MemoryWindowA;
}

void QxgmReadMemoryType(QxgmHardware *hw)
{
    UCHAR r0 = QxgmHwReadReg(hw, 9, 0);
    switch (hw->ChipFamily) {
    case QXGM_FAMILY_9:
        hw->MemoryBusWidth = (r0 & 0x10) ? 64 : 128;
        hw->MemoryTypeCode = 2;
        return;
    case QXGM_FAMILY_11: {
        // Bits 4 and 5 pick the width: r0 = 0x20 gives index 2, which is 32 bits. Index 3 yields
        // 0.
        static const ULONG widths[4] = {128, 64, 32, 0};
        hw->MemoryBusWidth = widths[(r0 >> 4) & 3];
        hw->MemoryTypeCode = 2;
        return;
    }
    default:
        break;
    }
    // For a class that is not listed, the width and type fields keep their previous values.
    if (hw->ChipClass == QXGM_CHIP_CLASS_900F || hw->ChipClass == QXGM_CHIP_CLASS_110F) {
        hw->MemoryBusWidth = (r0 & 0x20) ? 64 : 128;
        ULONG type = (QxgmHwReadReg(hw, 9, 13) >> 4) & 7;
        hw->MemoryTypeCode = type == 1 ? 2 : type == 3 ? 4 : 3;
    }
}

// Places the areas from the top downwards, each below the one before, so a new area or a changed
// size moves everything after it. Returns 0 when memory runs out or the ring areas cannot be
// mapped; some layout fields have been written by then.
ULONG QxgmLayoutVideoMemory(QxgmHardware *hw)
{
    QxgmMemoryLayout &l = hw->Layout;
    ULONG reserved = hw->ReservedTop;
    ULONG visible = hw->FrameBufferBarLength;
    LONGLONG usable, invisible = 0;
    if (visible < hw->VideoMemorySize) {
        usable = (LONGLONG)visible - reserved;
        invisible = (LONGLONG)hw->VideoMemorySize - reserved - visible;
    } else {
        usable = (LONGLONG)hw->VideoMemorySize - reserved;
    }
    // The remainder turns negative when memory exceeds the BAR by less than the reserve: 128 KB
    // beyond the BAR with 256 KB reserved gives -128 KB, taken as 0.
    if (invisible < 0)
        invisible = 0;

    // An aperture size set earlier wins; the outside step and then the built-in default are used
    // only while it is 0.
    if (!l.ApertureMb)
        l.ApertureMb = QxgmHwOutside(hw, QXGM_STEP_DEFAULT_APERTURE_MB);
    if (!l.ApertureMb)
        l.ApertureMb = QXGM_DEFAULT_APERTURE_MB;
    ULONG links = hw->LinksInChain ? hw->LinksInChain : 1;
    // The apertures of all links together are limited to 4096 MB: four links with 2048 MB each are
    // cut to 1024 MB each.
    if (l.ApertureMb * links > 4095)
        l.ApertureMb = 4096 / links;
    // Each 4 KB page needs a 4-byte entry, so 1 MB takes 1024 bytes and a 512 MB aperture takes
    // 512 KB.
    l.GartTableSize = l.ApertureMb * 1024;
    if (QxgmLocalMemoryInSystemMemory(*hw)) // local memory has entries of its own
        l.GartTableSize += hw->VideoMemorySize / 1024;
    // Two or more links get one copy per other link; a single link still reserves three. With 256
    // MB covered and three copies, the table takes 768 KB plus the fixed 256 KB.
    ULONG copies = links < 2 ? 3 : links - 1;
    l.PeerTableSize =
        (ULONG)(((ULONGLONG)hw->VideoMemorySize - (ULONGLONG)invisible) / 4096 * 4 * copies) + 256 * kKb;

    LONGLONG top = usable - l.GartTableSize - l.PeerTableSize - 256 * kKb;
    if (top <= 0) {
        QxgmHwLog(hw, "QxgmLayoutVideoMemory: video memory too small for the reserved areas\n");
        return 0;
    }
    // Aligns the table to its own size: for 512 KB the mask clears the low 19 bits. Rounding goes
    // down, so the table cannot grow into the space above it.
    if (l.GartTableSize > 1)
        top &= -(LONGLONG)l.GartTableSize;
    l.GartTableOffset = (ULONG)top;
    l.GartTablePhysical = hw->FrameBufferPhysical + l.GartTableOffset;

    if (QxgmRingThroughRegisters(*hw)) {
        l.CommandAreaSize = hw->Family14SmallRing ? 4 * kKb : 256 * kKb;
        top -= l.CommandAreaSize;
        l.CommandArea = (ULONG)top;
        top -= 4 * kKb;
        l.FencePage = (ULONG)top;
    }
    // The line buffer takes 2 KB and is rounded down to a 2 KB boundary.
    if (hw->CoarseLineBuffer == 5) {
        top = (top - 2 * kKb) & ~(LONGLONG)(2 * kKb - 1);
        l.LineBuffer = (ULONG)top;
    }
    top = (top - 0x30000) & ~(LONGLONG)0x3FFF;
    l.CursorArea = (ULONG)top;
    LONGLONG base = top;
    if (hw->HdmiTvFeature & QXGM_HDMI_TV_WORK_AREA) {
        base = top - 0x2AF000;
        l.TvWorkArea = (ULONG)base;
    }
    // From here positions count from base, which lies below the TV work area if there is one.
    // VideoArea, stored further down, is the upper half of this 1 MB flip area.
    LONGLONG flip = base - kMb;
    LONGLONG work1 = (flip - 2 * kMb) & ~(LONGLONG)0xFFF;
    LONGLONG peer = work1 - 2 * kMb - 4 * kKb;
    // The peer window is the lowest area, so this one test covers the areas above it. It comes
    // before the casts to ULONG, where a negative offset would turn into a huge one.
    if (peer <= 0) {
        QxgmHwLog(hw, "QxgmLayoutVideoMemory: video memory too small for the reserved areas\n");
        return 0;
    }
    l.FlipArea = (ULONG)flip;
    l.VideoArea = (ULONG)(base - 512 * kKb);
    l.WorkArea1 = (ULONG)work1;
    l.WorkArea2 = (ULONG)(work1 - 2 * kMb);
    l.PeerWindow = (ULONG)peer;
    l.LocalSegmentEnd = (ULONG)peer & ~0x3FFFu;
    l.UsableLocal = (ULONG)usable;
    l.InvisibleRemainder = (ULONG)invisible;
    l.Top = l.GartTableOffset;
    // Mapping has to wait until the command area and fence page offsets are stored in the layout,
    // as it reads them from there.
    if (QxgmRingThroughRegisters(*hw) && !MapRegisterRingAreas(hw))
        return 0;
    // Bit 2 of the PCI command register enables bus mastering.
    hw->NoBusMaster = (hw->Identity.Command & 4) == 0;
    return 1;
}
