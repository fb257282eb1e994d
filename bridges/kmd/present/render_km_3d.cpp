// The 3D blit of GDI's operations the 2D engine cannot do: one copy of the
// common layer's blit template per rectangle, laid out afresh in the call's
// scratch block, its built-in program chosen by byte offset in the program
// block, and a patch location for every surface address it carries.
#include <cstring>

#include "command/render.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"
#include "memory/allocation.h"
#include "present/blt_3d.h"
#include "present/present.h"
#include "present/present_writer.h"
#include "present/render_km.h"
#include "services/services.h"

namespace
{

constexpr ULONG kGdi3dTag = 0x64334751; // "QG3d"
constexpr ULONG kGdi3dNoGamma = 0xFFFFFFFF;
constexpr ULONG kGdi3dGammaBytes = 512;
constexpr ULONG kGdi3dDestination = 39, kGdi3dSurface = 35, kGdi3dSurfaceWord = 90;
// Template byte offsets of the destination a blend reads, and of the gamma
// table's two halves.
constexpr ULONG kGdi3dBlendAt[3] = {1164, 1140, 1456};
constexpr ULONG kGdi3dGammaAt[4] = {588, 580, 608, 600};

// ClearType's staging of 24 alpha rows through the video area window.
constexpr LONG kGdi3dStagedRows = 24;
constexpr ULONG kGdi3dStagingBytes = 512 * 1024;
constexpr ULONG kGdi3dStagingCopy = 0x11CCB100;
constexpr ULONG kGdi3dStagingSync[] = {0x54005803, 0x55004802, 0 /* the window */, 0x55000008, 1,
                                       0x55360004, 1,          0x18040000};
// The blends' words: their constant alpha or text colour as four floats by
// an inline write to the second program's data, and the alpha blend's
// blend state of its target.
constexpr ULONG kGdi3dInlineFour = 0x41440003;
constexpr ULONG kGdi3dAlphaAt = 50, kGdi3dBlendWordAt = 309;
constexpr ULONG kGdi3dBlendPerPixel = 0x1420A1, kGdi3dBlendConstant = 0x39A1CD;

bool Gdi3dBlend(ULONG opCode)
{
    return opCode == DXGK_GDIOP_ALPHABLEND || opCode == DXGK_GDIOP_CLEARTYPEBLEND;
}

// The source rectangle a destination rectangle shows under the scaling
// from the operation's source rectangle to its destination rectangle.
RECT Gdi3dSource(const QxgmGdi3DJob &j)
{
    const LONG sw = j.srcRect.right - j.srcRect.left, sh = j.srcRect.bottom - j.srcRect.top;
    const LONG dw = j.dstRect.right - j.dstRect.left, dh = j.dstRect.bottom - j.dstRect.top;
    if (dw <= 0 || dh <= 0 || (sw == dw && sh == dh))
        return j.from;
    auto scale = [](LONG v, LONG from, LONG to, LONG base) {
        return static_cast<LONG>(static_cast<LONGLONG>(v) * to / from) + base;
    };
    return {scale(j.to.left - j.dstRect.left, dw, sw, j.srcRect.left),
            scale(j.to.top - j.dstRect.top, dh, sh, j.srcRect.top),
            scale(j.to.right - j.dstRect.left, dw, sw, j.srcRect.left),
            scale(j.to.bottom - j.dstRect.top, dh, sh, j.srcRect.top)};
}

// An inline write of four dwords to 'address' in template dwords 50-55.
VOID Gdi3dInlineFour(PULONG t, ULONG address, const ULONG words[4])
{
    t[kGdi3dAlphaAt] = kGdi3dInlineFour;
    t[kGdi3dAlphaAt + 1] = address;
    std::memcpy(t + kGdi3dAlphaAt + 2, words, 4 * sizeof(ULONG));
}

// The programs of the operation, by byte offset in the program block P.
VOID Gdi3dPrograms(const QxgmGdi3DJob &j, bool chip14, ULONG P, PULONG t)
{
    switch (j.opCode) {
    case DXGK_GDIOP_TRANSPARENTBLT:
        if (j.keyFlag) {
            t[72] = t[141] = P + 1792;
            t[57] = P + 1024;
        } else {
            // The key program's own words: the key into its first
            // instructions, the weights at 872 and the tolerance at 920.
            t[72] = t[141] = P + 768;
            t[41] = P + 768 + (chip14 ? 8 : 0);
            t[57] = P + 920 + (chip14 ? 8 : 0);
        }
        t[51] = t[57] - 48;
        break;
    case DXGK_GDIOP_ALPHABLEND: {
        t[72] = t[141] = P + 1792;
        const float alpha = static_cast<float>(j.constantAlpha & 0xFF) / 255.0f;
        ULONG word;
        std::memcpy(&word, &alpha, sizeof word);
        const ULONG four[4] = {word, word, word, word};
        Gdi3dInlineFour(t, P + 1536, four);
        t[kGdi3dBlendWordAt] = j.perPixelAlpha ? kGdi3dBlendPerPixel : kGdi3dBlendConstant;
        break;
    }
    case DXGK_GDIOP_CLEARTYPEBLEND: {
        // The text colour as four floats (red, green, blue, alpha) for the
        // blend's second program.
        ULONG colour[4];
        for (ULONG k = 0; k < 4; k++) {
            const float c = static_cast<float>((j.color >> (k == 3 ? 24 : 16 - 8 * k)) & 0xFF) / 255.0f;
            std::memcpy(&colour[k], &c, sizeof c);
        }
        if (j.gamma == kGdi3dNoGamma) {
            t[72] = t[141] = P + 2048;
            Gdi3dInlineFour(t, P + 2304, colour);
        } else {
            t[72] = t[141] = P + 1792;
            Gdi3dInlineFour(t, P + 1904, colour);
            // The gamma program reads the source's description at 3072
            // (written after the build, as family 14's set-up is).
            t[60] = kGdi3dInlineFour;
            t[61] = P + 3072;
        }
        break;
    }
    default:
        t[141] = P + (chip14 ? 512 : 256);
        break;
    }
}

struct Gdi3dPatcher {
    QxgmAdapter *adapter;
    const DXGKARG_RENDER *r;
    PULONG start;
    D3DDDI_PATCHLOCATIONLIST **patch;
    ULONG base; // byte offset of the template in the DMA buffer
    ULONG end;  // bytes written so far

    VOID At(ULONG templateOffset, ULONG index, ULONG driverId, ULONG allocationOffset = 0)
    {
        D3DDDI_PATCHLOCATIONLIST &l = *(*patch)++;
        l = {};
        l.AllocationIndex = index;
        l.SlotId = driverId;
        l.DriverId = driverId;
        l.AllocationOffset = allocationOffset;
        l.PatchOffset = base + templateOffset;
        const DXGK_ALLOCATIONLIST &entry = r->pAllocationList[index];
        if (entry.SegmentId != 0)
            QxgmApplyPatch(reinterpret_cast<PUCHAR>(start), end, &l, &entry, adapter);
    }
    // An address the driver knows (the staging window): written, not listed.
    VOID Fixed(ULONG templateOffset, ULONG driverId, ULONG address)
    {
        D3DDDI_PATCHLOCATIONLIST l = {};
        l.DriverId = driverId;
        l.PatchOffset = base + templateOffset;
        DXGK_ALLOCATIONLIST entry = {};
        entry.SegmentId = 1;
        entry.PhysicalAddress.QuadPart = address;
        QxgmApplyPatch(reinterpret_cast<PUCHAR>(start), end, &l, &entry, adapter);
    }
};

// Whether a ClearType rectangle stages its alpha rows: no gamma table, 24
// rows, a linear alpha surface whose rows fit the window.
bool Gdi3dStages(const QxgmGdi3DJob &j)
{
    return j.opCode == DXGK_GDIOP_CLEARTYPEBLEND && j.gamma == kGdi3dNoGamma &&
           QxgmRectHeight(j.to) == kGdi3dStagedRows && j.alpha && !j.alpha->tiled &&
           static_cast<ULONGLONG>(j.alpha->pitch) * kGdi3dStagedRows <= kGdi3dStagingBytes;
}

// The alpha rows of the rectangle copied to the top of the window, where
// the blend reads them; the engine waits for the copy before the draw.
VOID Gdi3dStage(QxgmAdapter *adapter, const QxgmGdi3DJob &j, ULONG window, PULONG *at,
                D3DDDI_PATCHLOCATIONLIST **patch, PULONG start)
{
    PULONG w = *at;
    const QxgmAllocation *a = j.alpha;
    const ULONG descriptor = QxgmPresentSurfaceWord(adapter, a, a->formatCode, a->pitch);
    *w++ = QXGM_2D_PLANE_MASK;
    *w++ = 0xFFFFFFFF;
    *w++ = kGdi3dStagingCopy;
    *w++ = window;
    *w++ = descriptor;
    D3DDDI_PATCHLOCATIONLIST &l = *(*patch)++;
    l = {};
    l.AllocationIndex = j.alphaIndex;
    l.SlotId = QXGM_PATCH_PRESENT_SOURCE;
    l.DriverId = QXGM_PATCH_PRESENT_SOURCE;
    l.PatchOffset = static_cast<ULONG>(reinterpret_cast<PUCHAR>(w) - reinterpret_cast<PUCHAR>(start));
    *w++ = 0;
    const DXGK_ALLOCATIONLIST &entry = j.render->pAllocationList[j.alphaIndex];
    if (entry.SegmentId != 0)
        QxgmApplyPatch(reinterpret_cast<PUCHAR>(start), l.PatchOffset + 4, &l, &entry, adapter);
    *w++ = descriptor;
    *w++ = QxgmPresentPosition(static_cast<ULONG>(j.to.left), 0, FALSE);
    *w++ = QxgmPresentPosition(static_cast<ULONG>(j.to.left), static_cast<ULONG>(j.to.top), FALSE);
    *w++ = QxgmPresentSize(static_cast<ULONG>(QxgmRectWidth(j.to)), kGdi3dStagedRows, FALSE);
    for (ULONG word : kGdi3dStagingSync)
        *w++ = word;
    w[-6] = window;
    *at = w;
}

} // namespace

ULONG QxgmGdi3DPatches(ULONG opCode, BOOLEAN gamma)
{
    return 4 + (Gdi3dBlend(opCode) ? 3 : 0) + (gamma ? 4 : 0);
}

NTSTATUS QxgmEmit3dBlit(QxgmContext *context, const QxgmGdi3DJob *job, QxgmGdiScratch *scratch, PULONG *at,
                        D3DDDI_PATCHLOCATIONLIST **patch, PULONG start)
{
    QxgmAdapter *adapter = context->Device->Adapter;
    const bool chip14 = QxgmIsFamily(adapter->Hw, QXGM_FAMILY_14);
    if (!scratch->block) {
        scratch->block = static_cast<PULONG>(QxgmAllocatePool(0, QXGM_BLT_TEMPLATE_BYTES, kGdi3dTag));
        if (!scratch->block)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG t = scratch->block;
    const ULONG P = QxgmBltScratchAddress(adapter);
    QxgmStartBltTemplate(adapter, t, P);
    Gdi3dPrograms(*job, chip14, P, t);

    // ClearTypeBlend reads its alpha surface as the source, or the rows of
    // it staged at the top of the window.
    const QxgmAllocation *source = job->opCode == DXGK_GDIOP_CLEARTYPEBLEND ? job->alpha : job->src;
    const ULONG sourceIndex = job->opCode == DXGK_GDIOP_CLEARTYPEBLEND ? job->alphaIndex : job->srcIndex;
    const bool staged = Gdi3dStages(*job);
    const ULONG window = adapter->Hw.Layout.VideoArea;
    QxgmAllocation rows;
    RECT from = Gdi3dSource(*job);
    if (staged) {
        std::memcpy(&rows, job->alpha, sizeof rows);
        rows.height = rows.paddedRows = kGdi3dStagedRows;
        from.top = 0, from.bottom = kGdi3dStagedRows;
        source = &rows;
    }
    QxgmBltDesc desc;
    QxgmDescribeBlt(source, job->dst, &desc);
    desc.SrcLeft = from.left, desc.SrcTop = from.top, desc.SrcRight = from.right, desc.SrcBottom = from.bottom;
    desc.DstLeft = job->to.left, desc.DstTop = job->to.top, desc.DstRight = job->to.right,
    desc.DstBottom = job->to.bottom;
    if (job->opCode == DXGK_GDIOP_TRANSPARENTBLT) {
        desc.Flags |= QXGM_BLT_COLOR_KEY;
        desc.ColorKey = job->color;
    }
    PULONG block = t;
    const NTSTATUS status = QxgmBuildBlt(&desc, adapter->Hw.ChipFamily, &block);
    if (!NT_SUCCESS(status))
        return status;
    if (chip14)
        QxgmAdjustBltFamily14(adapter, t, P);
    else if (t[60] == kGdi3dInlineFour)
        std::memcpy(t + 62, t + 287, 4 * sizeof(ULONG));
    adapter->Present.Blt3dCount++;

    if (staged)
        Gdi3dStage(adapter, *job, window, at, patch, start);
    const ULONG base = static_cast<ULONG>(reinterpret_cast<PUCHAR>(*at) - reinterpret_cast<PUCHAR>(start));
    std::memcpy(*at, t, QXGM_BLT_TEMPLATE_BYTES);
    *at += QXGM_BLT_TEMPLATE_DWORDS;
    Gdi3dPatcher p = {adapter, job->render, start, patch, base, base + QXGM_BLT_TEMPLATE_BYTES};
    p.At(QXGM_BLT_DESTINATION_AT, job->dstIndex, kGdi3dDestination);
    if (Gdi3dBlend(job->opCode)) {
        p.At(kGdi3dBlendAt[0], job->dstIndex, kGdi3dSurface);
        p.At(kGdi3dBlendAt[1], job->dstIndex, kGdi3dSurfaceWord);
        p.At(kGdi3dBlendAt[2], job->dstIndex, kGdi3dSurfaceWord);
    }
    if (staged) {
        p.Fixed(QXGM_BLT_SOURCE_AT, kGdi3dSurface, window);
        p.Fixed(QXGM_BLT_SOURCE2_AT, kGdi3dSurfaceWord, window);
        p.Fixed(QXGM_BLT_SOURCE3_AT, kGdi3dSurfaceWord, window);
    } else {
        p.At(QXGM_BLT_SOURCE_AT, sourceIndex, kGdi3dSurface);
        p.At(QXGM_BLT_SOURCE2_AT, sourceIndex, kGdi3dSurfaceWord);
        p.At(QXGM_BLT_SOURCE3_AT, sourceIndex, kGdi3dSurfaceWord);
    }
    if (job->opCode == DXGK_GDIOP_CLEARTYPEBLEND && job->gamma != kGdi3dNoGamma) {
        const ULONG g = job->gamma * kGdi3dGammaBytes;
        p.At(kGdi3dGammaAt[0], job->gammaIndex, kGdi3dSurfaceWord, g);
        p.At(kGdi3dGammaAt[1], job->gammaIndex, kGdi3dSurfaceWord, g);
        p.At(kGdi3dGammaAt[2], job->gammaIndex, kGdi3dSurfaceWord, g + 256);
        p.At(kGdi3dGammaAt[3], job->gammaIndex, kGdi3dSurfaceWord, g + 256);
    }
    return STATUS_SUCCESS;
}

VOID QxgmFreeGdiScratch(QxgmGdiScratch *scratch)
{
    QxgmFreePool(scratch->block);
    scratch->block = nullptr;
}
