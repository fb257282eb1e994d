#pragma once
// The kernel's 3D blit: its flat blit description, the common layer's blit
// template built from it, and the template's words the kernel sets and
// patches (shared by the present's 3D blit, the clone copy and GDI's 3D path).
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;
struct QxgmAllocation;

// The kernel's blit description (all 32-bit, zero-filled before use).
struct QxgmBltDesc {
    ULONG SrcWidth, SrcHeight, SrcPitch, SrcTilesAcross, SrcPitchElements, SrcPaddedRows, SrcFlagBits;
    ULONG DstWidth, DstHeight, DstPitch, DstTilesAcross, DstPitchElements, DstPaddedRows, DstFlagBits;
    ULONG Conversion;
    ULONG SrcFormat, DstFormat;
    LONG DstLeft, DstTop, DstRight, DstBottom;
    ULONG DstExtra[2];
    LONG SrcLeft, SrcTop, SrcRight, SrcBottom;
    ULONG SrcExtra[6];
    ULONG ColorKey;
    ULONG Flags;
};
static_assert(sizeof(QxgmBltDesc) == 140, "kernel blit description");

// Flags of the description.
enum : ULONG {
    QXGM_BLT_SRC_TILED = 0x1,
    QXGM_BLT_DST_TILED = 0x2,
    QXGM_BLT_COLOR_KEY = 0x4,
    QXGM_BLT_ROTATION_SHIFT = 3, // bits 3-5: 1 none, 2 90, 3 180, 4 270 degrees
    QXGM_BLT_ROTATION_GIVEN = 0x40,
};

constexpr ULONG QXGM_BLT_TEMPLATE_DWORDS = 366;
constexpr ULONG QXGM_BLT_TEMPLATE_BYTES = QXGM_BLT_TEMPLATE_DWORDS * 4;
// Byte offsets of the template's surface addresses.
constexpr ULONG QXGM_BLT_DESTINATION_AT = 904;
constexpr ULONG QXGM_BLT_SOURCE_AT = 1148; // 16 KB units in the low 18 bits of its word
constexpr ULONG QXGM_BLT_SOURCE2_AT = 1132, QXGM_BLT_SOURCE3_AT = 1448;
constexpr ULONG QXGM_BLT_SOURCE_FAMILY14_AT = 248;

// The description of an allocation pair: sizes, tiling and formats (P8 as 61).
VOID QxgmDescribeBlt(const QxgmAllocation *source, const QxgmAllocation *destination, QxgmBltDesc *desc);
// Lays the template out for the chip family (its initialised word cleared
// first), with the five fixed words at dwords 346-350 and the scratch
// addresses of the constant and program area at 'a'.
VOID QxgmStartBltTemplate(QxgmAdapter *adapter, PULONG block, ULONG a);
// Fills the template at *block from the description through the common
// layer's builder, inside the floating-point bracket, and advances *block
// by the template's 1464 bytes. STATUS_INSUFFICIENT_RESOURCES when the
// floating-point state cannot be saved.
NTSTATUS QxgmBuildBlt(const QxgmBltDesc *desc, ULONG chipFamily, PULONG *block);
// The template's family-14 adjustments: program set-up and the sync tokens
// renewed from the adapter's counters.
VOID QxgmAdjustBltFamily14(QxgmAdapter *adapter, PULONG block, ULONG a);
// The GPU address of the constant and program area the templates use.
ULONG QxgmBltScratchAddress(const QxgmAdapter *adapter);
// The range-invalidate mask of [a, a + bytes].
ULONG QxgmBltRangeMask(ULONG a, ULONG bytes);
