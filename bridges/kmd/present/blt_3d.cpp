// The kernel's 3D blit over the common layer's blit template: the flat
// description turned into the template's surface and blit records, the
// scratch addresses and fixed words the kernel sets, and the family-14
// adjustments.
#include "present/blt_3d.h"

#include <cstring>
#include <initializer_list>

#include "command/engine.h"
#include "command/packets.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"
#include "memory/allocation.h"
#include "resource/blt_template.h"
#include "resource/format.h"

// Turns a pair of allocations into the words of one 366-dword blit template. QxgmDescribeBlt
// flattens the pair into a description, to which the caller adds rectangles and options, and
// QxgmBuildBlt expands that through Surface and the common layer's builder. QxgmStartBltTemplate
// clears the block and sets fixed words, some of which QxgmAdjustBltFamily14 replaces, so the
// start has to come first. The sync token counters live in the adapter and carry on from one blit
// to the next.
static_assert(QXGM_BLT_TEMPLATE_BYTES == kEngBltTemplateBytes, "the common layer's template");

namespace
{

constexpr ULONG kBltFixedWords[] = {0x55000008, 1, 0x55360004, 1, 0x18040000};
constexpr ULONG kBltFixedAt = 346;
constexpr ULONG kBltP8 = 126, kBltP8Template = 61;
constexpr ULONG kBltTiledUnit = 16384, kBltLinearUnit = 64;

VOID Surface(EngBltSurface *s, ULONG width, ULONG height, ULONG pitch, ULONG tilesAcross, ULONG pitchElements,
             ULONG paddedRows, ULONG format, bool tiled)
{
    std::memset(s, 0, sizeof *s);
    s->width = width, s->height = height, s->pitch = pitch, s->tilesAcross = tilesAcross;
    s->paddedWidth = pitchElements, s->paddedHeight = paddedRows;
    s->format = format == 29 ? 28 : format; // sRGB 29 is drawn as 28
    s->bitsPerElement = fmtBitsPerElement(s->format);
    s->tiled = tiled ? 1 : 0;
    s->kind = 3;
    s->arraySize = 1;
    s->depth = 1;
    // Multiplied in 64 bits so that a large surface cannot wrap. With 1024 rows at pitch 4096 the
    // 4194304 bytes give 256 tiled units or 65536 linear ones; a remainder is dropped.
    const ULONGLONG bytes = static_cast<ULONGLONG>(paddedRows) * pitch;
    s->sliceUnits = static_cast<uint32_t>(bytes / (tiled ? kBltTiledUnit : kBltLinearUnit));
}

} // namespace

// Rectangles, colour key and conversion stay zero for the caller to fill. Flags is assigned, not
// merged, so key and rotation bits must be added after this call.
VOID QxgmDescribeBlt(const QxgmAllocation *s, const QxgmAllocation *d, QxgmBltDesc *desc)
{
    std::memset(desc, 0, sizeof *desc);
    desc->SrcWidth = s->width, desc->SrcHeight = s->height, desc->SrcPitch = s->pitch;
    desc->SrcTilesAcross = s->tilesAcross, desc->SrcPitchElements = s->pitchElements;
    desc->SrcPaddedRows = s->paddedRows, desc->SrcFlagBits = (s->flags >> 21) & 3;
    desc->DstWidth = d->width, desc->DstHeight = d->height, desc->DstPitch = d->pitch;
    desc->DstTilesAcross = d->tilesAcross, desc->DstPitchElements = d->pitchElements;
    desc->DstPaddedRows = d->paddedRows, desc->DstFlagBits = (d->flags >> 21) & 3;
    desc->SrcFormat = s->formatCode == kBltP8 ? kBltP8Template : s->formatCode;
    desc->DstFormat = d->formatCode == kBltP8 ? kBltP8Template : d->formatCode;
    desc->Flags = (s->tiled ? ULONG(QXGM_BLT_SRC_TILED) : 0u) | (d->tiled ? ULONG(QXGM_BLT_DST_TILED) : 0u);
}

ULONG QxgmBltRangeMask(ULONG a, ULONG bytes)
{
    ULONG mask = 0xFFFFFF00u;
    // The highest bit in which the end differs from the 256-byte aligned start decides how many
    // address bits the mask drops. For a = 0x1000 and 256 bytes, differ is 0x100, n is 8 and the
    // mask becomes 0xFFFFFE00.
    const ULONG differ = (a + bytes) ^ (a & ~0xFFu);
    if (differ) {
        ULONG n = 31;
        while (!(differ & (1u << n)))
            n--;
        if (n >= 8)
            mask &= ~((n == 31 ? 0xFFFFFFFFu : (2u << n) - 1) & ~0xFFu);
    }
    return mask;
}

ULONG QxgmBltScratchAddress(const QxgmAdapter *adapter)
{
    return adapter->Engine.ScratchGpu + QXGM_PROGRAM_BLOCK_OFFSET;
}

VOID QxgmStartBltTemplate(QxgmAdapter *adapter, PULONG block, ULONG a)
{
    const bool chip14 = QxgmIsFamily(adapter->Hw, QXGM_FAMILY_14);
    std::memset(block, 0, QXGM_BLT_TEMPLATE_BYTES);
    engInitBltTemplate(block, chip14 ? 1 : 0);
    // Copied after the common layer's initialisation, so these five words are the ones that stay.
    std::memcpy(block + kBltFixedAt, kBltFixedWords, sizeof kBltFixedWords);
    block[9] = block[95] = block[98] = a;
    block[104] = a + 252;
    block[112] = a + 256;
    block[96] = QxgmBltRangeMask(a, 256);
}

NTSTATUS QxgmBuildBlt(const QxgmBltDesc *desc, ULONG chipFamily, PULONG *block)
{
    KFLOATING_SAVE save;
    // From here to the restore there must be no early return, or the saved floating-point state
    // would never be put back.
    if (!NT_SUCCESS(KeSaveFloatingPointState(&save)))
        return STATUS_INSUFFICIENT_RESOURCES;
    EngBltSurface src, dst;
    Surface(&src, desc->SrcWidth, desc->SrcHeight, desc->SrcPitch, desc->SrcTilesAcross, desc->SrcPitchElements,
            desc->SrcPaddedRows, desc->SrcFormat, desc->Flags & QXGM_BLT_SRC_TILED);
    Surface(&dst, desc->DstWidth, desc->DstHeight, desc->DstPitch, desc->DstTilesAcross, desc->DstPitchElements,
            desc->DstPaddedRows, desc->DstFormat, desc->Flags & QXGM_BLT_DST_TILED);
    // Asked of the description's format, because Surface has already turned 29 into 28 in dst.
    dst.srgb = fmtIsSrgb(desc->DstFormat) ? 1 : 0;
    EngBltParams params = {};
    const LONG srcBox[6] = {desc->SrcLeft, desc->SrcTop, desc->SrcRight, desc->SrcBottom, 0, 1};
    const LONG dstBox[6] = {desc->DstLeft, desc->DstTop, desc->DstRight, desc->DstBottom, 0, 1};
    std::memcpy(params.srcBox, srcBox, sizeof srcBox);
    std::memcpy(params.dstBox, dstBox, sizeof dstBox);
    params.colorKey = desc->ColorKey;
    if (desc->Flags & QXGM_BLT_COLOR_KEY)
        params.flags |= kEngBltColorKey;
    if (desc->Conversion)
        params.flags |= kEngBltConvert;
    // Without the given bit the rotation field is ignored. Flags 0x50 holds the given bit and the
    // value 2, which is 90 degrees.
    if (desc->Flags & QXGM_BLT_ROTATION_GIVEN) {
        const ULONG rotation = (desc->Flags >> QXGM_BLT_ROTATION_SHIFT) & 7;
        params.flags |= rotation << kEngBltRotationShift;
    }
    engBuildBltCommands(*block, chipFamily == QXGM_FAMILY_14 ? 1 : 0, &src, &dst, &params);
    *block += QXGM_BLT_TEMPLATE_DWORDS;
    KeRestoreFloatingPointState(&save);
    return STATUS_SUCCESS;
}

VOID QxgmAdjustBltFamily14(QxgmAdapter *adapter, PULONG block, ULONG a)
{
    // Dword 287 is the usual source address (byte 1148) and dword 62 the family-14 one (byte 248),
    // so the source words move to where this family has them. The block must be the template's
    // start, not the pointer QxgmBuildBlt has advanced.
    std::memcpy(block + 62, block + 287, 4 * sizeof(ULONG));
    block[60] = 0x41440003;
    block[61] = block[143] = a + 3072;
    block[74] = 0x56003448;
    block[75] = (a + 3072) & ~0xFFu;
    block[76] = 0xFFFFFF00;
    // Each synchronisation pair takes the next token of the counter.
    ULONG *pair = adapter->Submission.SyncTokenCounters[0];
    // A counter at 10 gives the pairs tokens 11, 12 and 13. The pair at 346 replaces the first two
    // fixed words from QxgmStartBltTemplate.
    for (ULONG at : {3u, 66u, 346u}) {
        pair[0]++;
        pair[1] = pair[0];
        block[at] = QxgmSyncToken(0, 0, pair[0]);
        block[at + 1] = QxgmSyncToken(0, 1, pair[0]);
    }
}
