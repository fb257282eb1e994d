// The unswizzling ranges: the graphics kernel borrows one of the 16 windows
// of the visible local segment while the CPU touches a tiled surface in
// linear order, and gives it back afterwards.
#include "memory/swizzle.h"

#include <cstring>

#include "core/adapter.h"
#include "memory/allocation.h"
#include "resource/format.h"

namespace
{

// Element codes of the control word.
constexpr ULONG kFormatCode112 = 112;
constexpr ULONG kRowsWithoutField = 8192; // a start word of 8192 rows carries no row field

ULONG RoundUp(ULONG value, ULONG multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// The control word's element code for the allocation's format, or
// 0xFFFFFFFF when the range cannot translate elements of that size.
ULONG ElementCode(ULONG formatCode, ULONG bits)
{
    if (formatCode == kFormatCode112)
        return 4;
    switch (bits) {
    case 1:
        return 12;
    case 8:
        return 9;
    case 16:
        return 8;
    case 32:
        return 7;
    case 64:
        return 6;
    case 128:
        return 0;
    default:
        return 0xFFFFFFFF;
    }
}

// The top 14 mantissa bits of the single-precision 1/f (0x3FFF for f = 8).
ULONG ReciprocalField(ULONG f)
{
    if (f == 8)
        return 0x3FFF;
    if (f == 0)
        return 0; // 1/0 is infinity: an empty mantissa
    const float reciprocal = 1.0f / static_cast<float>(f);
    ULONG bits;
    std::memcpy(&bits, &reciprocal, sizeof bits);
    return (bits >> 9) & 0x3FFF;
}

VOID WriteRangeRegisters(QxgmAdapter *adapter, ULONG range, const QxgmSwizzleWords &words, BOOLEAN release)
{
    const ULONG start = QXGM_SWIZZLE_START_REGISTER + 8 * range;
    const ULONG end = QXGM_SWIZZLE_END_REGISTER + 8 * range;
    const ULONG control = QXGM_SWIZZLE_CONTROL_REGISTER + 4 * range;
    // Programming opens the window last; a release closes it first.
    if (release) {
        QxgmWriteRegisterAt(adapter, control, words.Control);
        QxgmWriteRegisterAt(adapter, end, words.End);
        QxgmWriteRegisterAt(adapter, start, words.Start);
    } else {
        QxgmWriteRegisterAt(adapter, start, words.Start);
        QxgmWriteRegisterAt(adapter, end, words.End);
        QxgmWriteRegisterAt(adapter, control, words.Control);
    }
}

VOID FreeRange(QxgmAdapter *adapter, QxgmAllocation *allocation, ULONG range)
{
    adapter->Allocations.SwizzlingRangeInUse[range] = 0;
    allocation->rangeHeld[range] = 0;
    WriteRangeRegisters(adapter, range, QxgmSwizzleWords{0, 0, 0}, TRUE);
}

// The three register words of a range over the allocation, whose first byte
// is 'offset' bytes into the visible local segment.
NTSTATUS ComputeWords(const QxgmAdapter *adapter, const QxgmAllocation *allocation, ULONG offset,
                      QxgmSwizzleWords *words)
{
    const ULONG bits = fmtBitsPerElement(allocation->formatCode);
    const ULONG elementCode = ElementCode(allocation->formatCode, bits);
    if (elementCode == 0xFFFFFFFF)
        return STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED;

    const ULONG mode = allocation->userWords[QXGM_USER_WORD_LAYOUT_MODE];
    ULONG f = allocation->pitchElements, e = allocation->paddedRows;
    if (mode == 2 || mode == 4) {
        f = RoundUp(allocation->pitchElements, 8);
        if (allocation->tiled) {
            const ULONG tileWidth = QxgmTileWidth[mathCeilLog2(bits)];
            const ULONG rowBytes = static_cast<ULONG>((ULONGLONG(allocation->paddedRows) * bits + 7) / 8);
            e = static_cast<ULONG>(ULONGLONG(RoundUp(rowBytes, tileWidth)) * 8 / bits);
        } else {
            e = RoundUp(allocation->paddedRows, 8);
        }
    }

    const bool coarse = QxgmCoarseSwizzleRanges(adapter->Hw);
    words->Start = coarse ? (offset & ~0xFFu) * 4 : (offset & ~0x7Fu) * 8;
    if (e != kRowsWithoutField)
        words->Start |= e / 8;

    const ULONG t = RoundUp(offset + allocation->size, 128);
    words->End = (coarse ? (t & ~0xFFu) * 4 : t * 8) | f / 8;

    ULONG layout = 0;
    if (mode >= 2 && mode <= 4)
        layout = (mode - 1) << 4;
    words->Control = ReciprocalField(f) << 9 | allocation->tilesAcross << 24 |
                     ULONG(allocation->tiled ? 1 : 0) << 23 | elementCode | layout;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS APIENTRY DxgkDdiAcquireSwizzlingRange(const HANDLE hAdapter,
                                               const DXGKARG_ACQUIRESWIZZLINGRANGE *pAcquireSwizzlingRange)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pAcquireSwizzlingRange || !pAcquireSwizzlingRange->hAllocation)
        return STATUS_INVALID_PARAMETER;
    const DXGKARG_ACQUIRESWIZZLINGRANGE &request = *pAcquireSwizzlingRange;
    auto *allocation = static_cast<QxgmAllocation *>(request.hAllocation);

    if (request.SegmentId != adapter->Hw.LocalSegmentId)
        return STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED;
    // A range the adapter does not have is never free.
    const ULONG range = request.RangeId;
    if (range >= QXGM_SWIZZLING_RANGE_COUNT || adapter->Allocations.SwizzlingRangeInUse[range])
        return STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNAVAILABLE;

    // The reciprocal of the pitch is worked out in floating point.
    KFLOATING_SAVE floatState;
    NTSTATUS status = KeSaveFloatingPointState(&floatState);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG offset =
        static_cast<ULONG>(request.CPUTranslatedAddress.QuadPart - LONGLONG(adapter->Hw.FrameBufferPhysical));
    QxgmSwizzleWords words;
    status = ComputeWords(adapter, allocation, offset, &words);
    KeRestoreFloatingPointState(&floatState);
    if (!NT_SUCCESS(status))
        return status;

    // Of linked adapters only the common layer's lock programs the window.
    if (adapter->LinksInChain < 2 || request.PrivateDriverData == QXGM_COMMON_LAYER_LOCK_TAG)
        WriteRangeRegisters(adapter, range, words, FALSE);
    adapter->Allocations.SwizzlingRangeInUse[range] = 1;
    allocation->rangeHeld[range] = 1;
    allocation->rangeCpuAddress = request.CPUTranslatedAddress;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiReleaseSwizzlingRange(const HANDLE hAdapter,
                                               const DXGKARG_RELEASESWIZZLINGRANGE *pReleaseSwizzlingRange)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pReleaseSwizzlingRange || !pReleaseSwizzlingRange->hAllocation)
        return STATUS_INVALID_PARAMETER;
    auto *allocation = static_cast<QxgmAllocation *>(pReleaseSwizzlingRange->hAllocation);
    const ULONG range = pReleaseSwizzlingRange->RangeId;
    if (range < QXGM_SWIZZLING_RANGE_COUNT && allocation->rangeHeld[range])
        FreeRange(adapter, allocation, range);
    return STATUS_SUCCESS;
}

VOID QxgmReleaseSwizzlingRanges(QxgmAdapter *adapter, QxgmAllocation *allocation)
{
    for (ULONG range = 0; range < QXGM_SWIZZLING_RANGE_COUNT; range++) {
        if (allocation->rangeHeld[range])
            FreeRange(adapter, allocation, range);
    }
}
