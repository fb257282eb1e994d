#pragma once
// What the driver asks of a chip, answered from the words chip
// identification (chip_id.cpp, with the device-ID sets of settings.h) leaves
// in the hardware group: ChipClass, ChipClassIndex and ChipFamily.
//
// The chip table's names for classes and families are here; every other
// unit asks its question by the predicate that answers it and never tests a
// family or class by number. A new distinction gets a predicate here, named
// for what it answers.
#include <ntdef.h>

#include "hardware/hw_state.h"

// Chip classes (the high byte of the device ID) and their table index.
enum : ULONG {
    QXGM_CHIP_CLASS_8E00 = 0x8E00,
    QXGM_CHIP_CLASS_900F = 0x900F,
    QXGM_CHIP_CLASS_6122 = 0x6122,
    QXGM_CHIP_CLASS_110F = 0x110F,
};
enum : ULONG {
    QXGM_CLASS_INDEX_8E00 = 1,
    QXGM_CLASS_INDEX_900F_6122 = 2, // classes 0x900F and 0x6122
    QXGM_CLASS_INDEX_110F = 5,
};

// Chip families (within a class, the low byte of the device ID).
enum : ULONG {
    QXGM_FAMILY_9 = 9,
    QXGM_FAMILY_11 = 11,
    QXGM_FAMILY_12 = 12,
    QXGM_FAMILY_13 = 13,
    QXGM_FAMILY_14 = 14,
    QXGM_FAMILY_16 = 16,
    QXGM_FAMILY_17 = 17,
};

inline bool QxgmIsFamily(const QxgmHardware &hw, ULONG family)
{
    return hw.ChipFamily == family;
}

// ---------------------------------------------------------------------------
// The command engine.

// The engine variant of family 14: its ring is controlled through
// memory-mapped registers and lives in local memory, it takes no command
// port, orders its units with sync tokens where the others use unit flush
// blocks, and keeps its own fence-page layout, state layout, shadow-state
// size and built-in programs. Every other family controls its ring through
// the command port and reports its read position into a read-back page.
inline bool QxgmRingThroughRegisters(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_14;
}

// Family 14 in simulator mode keeps its fence page in local memory, the
// page below the ring, instead of in system memory through the aperture.
inline bool QxgmFencePageInLocalMemory(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_14 && hw.SimulatorMode;
}

// The GPU address of local memory's first byte: family 14's local memory
// is system memory behind the shared frame buffer (bring-up reads its base).
inline bool QxgmLocalMemoryInSystemMemory(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_14;
}
inline ULONG QxgmLocalMemoryGpuBase(const QxgmHardware &hw)
{
    return QxgmLocalMemoryInSystemMemory(hw) ? hw.SharedSystemMemoryBase : 0;
}

// The register that reads 0 once the engine is idle.
inline ULONG QxgmEngineBusyRegister(const QxgmHardware &hw)
{
    return QxgmRingThroughRegisters(hw) ? 0x3005C : 0x3009C;
}

// The engine's memory set-up and state layout of the family-12 engine: its
// set-up registers sit in block 0xA00 (the others' in 0xB00), it has the
// alternate short state layout, and its GART control keeps bit 0 only.
inline bool QxgmFamily12Engine(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_12;
}

// The first revision of family 16 takes a fix-up sequence through the
// command port after the engine's set-up.
inline bool QxgmNeedsEarlyEngineFix(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_16 && hw.Identity.RevisionId == 0;
}

// ---------------------------------------------------------------------------
// Memory.

// Formats of the GART table's entries: A on family 17; B on families 12,
// 13 and 16; C on families 9, 11 and 14.
enum : ULONG {
    QXGM_GART_VARIANT_A = 1,
    QXGM_GART_VARIANT_B = 2,
    QXGM_GART_VARIANT_C = 3,
};
inline ULONG QxgmGartEntryFormat(const QxgmHardware &hw)
{
    switch (hw.ChipFamily) {
    case QXGM_FAMILY_17:
        return QXGM_GART_VARIANT_A;
    case QXGM_FAMILY_12:
    case QXGM_FAMILY_13:
    case QXGM_FAMILY_16:
        return QXGM_GART_VARIANT_B;
    default:
        return QXGM_GART_VARIANT_C;
    }
}

// Early family-11 chips (revision below 16) decode a legacy 640 KB window
// at the top of the aperture.
inline bool QxgmHasLegacyApertureWindow(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_11 && hw.Identity.RevisionId < 16;
}

// Family 13 without the snooped aperture enables its GART through the
// family's own control bits.
inline bool QxgmGartNeedsFamily13Control(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_13 && !hw.SnoopedAperture;
}

// The unswizzling ranges of family 14 start and end on 256-byte units
// (shifted by 2); the other families' on 128-byte units (shifted by 3).
inline bool QxgmCoarseSwizzleRanges(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_14;
}

// ---------------------------------------------------------------------------
// Displays and interrupts.

// Family 14 keeps the modes of its sources in a source state of its own.
inline bool QxgmSeparateSourceState(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_14;
}

// Family 16 raises the hot-plug source bit without a change of the sense
// register; the interrupt routine drops the bit unless the sense shows one.
inline bool QxgmHotplugNeedsSense(const QxgmHardware &hw)
{
    return hw.ChipFamily == QXGM_FAMILY_16;
}

// Classes 0x8E00, 0x900F and 0x6122 latch the scan-out registers the reset
// clears; class 0x110F does not have them.
inline bool QxgmHasScanoutLatches(const QxgmHardware &hw)
{
    return hw.ChipClass == QXGM_CHIP_CLASS_8E00 || hw.ChipClass == QXGM_CHIP_CLASS_900F ||
           hw.ChipClass == QXGM_CHIP_CLASS_6122;
}

// The chip class whose gamma register sequences a chip uses: class 0x6122
// has the look-up tables and gamma paths of class 0x900F (its sibling of
// class index 2), so its gamma loads, disables and requests are that
// class's; every other class is its own.
inline ULONG QxgmGammaClass(const QxgmHardware &hw)
{
    return hw.ChipClass == QXGM_CHIP_CLASS_6122 ? ULONG(QXGM_CHIP_CLASS_900F) : hw.ChipClass;
}

// ---------------------------------------------------------------------------
// The private control channel.

// The first chip class hands out shared-page slots as indexes into a table
// of 16-byte cells; the others as addresses inside the device's mapping of
// the adapter's 4 KB shared page.
inline bool QxgmSharedSlotsAreCells(const QxgmHardware &hw)
{
    return hw.ChipClassIndex == QXGM_CLASS_INDEX_8E00;
}

// Only the second and third chip classes answer the 520-byte register dump.
inline bool QxgmHasRegisterDump(const QxgmHardware &hw)
{
    return hw.ChipClassIndex == QXGM_CLASS_INDEX_900F_6122;
}

// The OEM board whose subsystem vendor (of the adapter or of its bridge)
// keeps the video clocks, registers its processes and offers no rotation.
constexpr USHORT QXGM_OEM_BOARD_VENDOR = 0x10CF;
inline bool QxgmIsOemBoard(const QxgmHardware &hw)
{
    return hw.Identity.SubsystemVendorId == QXGM_OEM_BOARD_VENDOR ||
           hw.BridgeSubsystemVendorId == QXGM_OEM_BOARD_VENDOR;
}
