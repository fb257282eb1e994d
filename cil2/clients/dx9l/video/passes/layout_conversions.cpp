// The two NV12 layout conversions: tiled to linear and linear to tiled,
// one 16 x 16 block of the target rectangle per block index.
#include "video/passes/video_passes.h"

namespace
{

uint32_t LayoutCeil(uint32_t v, uint32_t d)
{
    return (v + d - 1) / d;
}

uint32_t LayoutExtent(LONG low, LONG high)
{
    return high > low ? uint32_t(high - low) : 0;
}

uint32_t LayoutSmallest(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t ab = a < b ? a : b;
    return ab < c ? ab : c;
}

// The constant block both conversions share; the tiled frame is W x H.
void LayoutConstants(VideoPass *pass, uint32_t w, uint32_t rw, uint32_t blocks, bool chipNot12)
{
    PassWord(pass, 4, 0x3210BA98);
    PassWord(pass, 5, 0x7654FEDC);
    PassWord(pass, 6, 0);
    PassWord(pass, 7, chipNot12 ? 1 : 0);
    PassWord(pass, 8, LayoutCeil(w, 128));
    PassWord(pass, 9, LayoutCeil(w / 2, 128));
    PassWord(pass, 10, 0x00050004);
    PassWord(pass, 11, 0x00070006);
    PassWord(pass, 12, rw);
    PassWord(pass, 14, blocks);
    PassWords(pass, 16, 5, 0);
    PassWord(pass, 21, 1);
    PassWord(pass, 22, 2);
    PassWord(pass, 23, 3);
    PassWord(pass, 24, 0x00010000);
    PassWord(pass, 25, 0x00030002);
    PassWord(pass, 26, 0x00050004);
    PassWord(pass, 27, 0x00070006);
}

// The descriptors of the tiled frame's planes (entries 0 and 1).
void TiledDescriptors(VideoPass *pass, CilResource *tiled, uint32_t index, uint32_t w, uint32_t h)
{
    uint8_t templ[96] = {};
    PassDescriptor(pass, templ, 0, tiled, index, false, w, h);
    PassDescriptor(pass, templ, 1, tiled, index, true, w, h);
    CilResource *surfaces[6] = {tiled, tiled};
    const uint32_t indexes[6] = {index, index};
    PassCommitDescriptors(pass, templ, surfaces, indexes);
}

struct LayoutGeometry {
    uint32_t w, h;   // the tiled frame
    uint32_t pitch;  // the linear frame's
    uint32_t height; // the linear frame's chroma starts at height x pitch
    uint32_t rw, rh, bw, blocks;
};

// The extents of a conversion, checked against both frames' memory.
HRESULT MeasureLayoutPass(CilResource *tiled, uint32_t ti, CilResource *linear, uint32_t li, uint32_t chromaRows,
                const RECT *rect, LayoutGeometry *g)
{
    if (!tiled || !linear || !rect || ti >= tiled->subresourceCount || li >= linear->subresourceCount ||
        !linear->subresources)
        return E_INVALIDARG;
    g->w = tiled->width, g->h = tiled->height;
    g->pitch = linear->subresources[li].pitch;
    g->height = chromaRows;
    g->rw = LayoutSmallest(LayoutExtent(rect->left, rect->right), g->w, linear->width);
    g->rh = LayoutSmallest(LayoutExtent(rect->top, rect->bottom), g->h, linear->height);
    if (g->rw > g->pitch)
        return E_INVALIDARG;
    g->bw = LayoutCeil(g->rw, 16);
    const uint32_t bh = LayoutCeil(g->rh, 16);
    g->blocks = g->bw * bh;
    // Whole blocks are read: the linear chroma plane down to the last
    // block's eighth row.
    const uint64_t chromaPlaneRows = (chromaRows + 1) / 2 > bh * 8 ? (chromaRows + 1) / 2 : bh * 8;
    const uint64_t linearBytes = (uint64_t(chromaRows) + chromaPlaneRows) * g->pitch;
    if (SubresourceBytes(tiled, ti) < TiledNv12Bytes(g->w, g->h) || SubresourceBytes(linear, li) < linearBytes)
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

HRESULT ConvertTiledToLinearNv12(VideoProcessDevice *d, CilResource *source, uint32_t s, CilResource *target,
                                 uint32_t t, const RECT *, const RECT *targetRect)
{
    LayoutGeometry g;
    const HRESULT hr = MeasureLayoutPass(source, s, target, t, target ? target->height : 0, targetRect, &g);
    if (FAILED(hr) || !g.blocks)
        return hr;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, true, g.blocks); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, source, s, 0);
    PassAddress(&pass, 1, source, s, LumaSize(g.w, g.h));
    PassAddress(&pass, 2, target, t, 0);
    PassAddress(&pass, 3, target, t, g.height * g.pitch);
    LayoutConstants(&pass, g.w, g.rw, g.blocks, cilDeviceChipCode(d->cilDevice) != 12);
    PassWord(&pass, 13, 1);
    PassWord(&pass, 15, g.height);
    TiledDescriptors(&pass, source, s, g.w, g.h);
    const uint32_t across = LayoutCeil(g.w, 16);
    for (uint32_t n = 0; n < g.blocks; ++n) {
        const uint32_t x = (n % g.bw) * 16, y = (n / g.bw) * 16;
        uint32_t *r = PassRecord(&pass);
        r[0] = x | y << 16;
        r[1] = across;
        r[2] = (y / 16) * across + x / 16;
        r[3] = g.pitch;
        r[4] = n;
        r[5] = n;
        r[6] = x + y * g.pitch;
        r[7] = x + (y / 2) * g.pitch;
    }
    PassLaunch launch;
    launch.kernel = 2;
    launch.descriptors = 6;
    EndVideoPass(&pass, launch);
    return S_OK;
}

HRESULT ConvertLinearToTiledNv12(VideoProcessDevice *d, CilResource *source, uint32_t s, CilResource *target,
                                 uint32_t t, const RECT *, const RECT *targetRect)
{
    LayoutGeometry g;
    // The linear chroma plane is taken at the tiled target's height.
    const HRESULT hr = MeasureLayoutPass(target, t, source, s, target ? target->height : 0, targetRect, &g);
    if (FAILED(hr) || !g.blocks)
        return hr;
    const uint32_t step = (g.blocks + 23) / 24;
    const uint32_t records = LayoutCeil(g.blocks, step);
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, true, records); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, target, t, 0);
    PassAddress(&pass, 1, target, t, LumaSize(g.w, g.h));
    PassAddress(&pass, 2, source, s, 0);
    PassAddress(&pass, 3, source, s, g.h * g.pitch);
    LayoutConstants(&pass, g.w, g.rw, g.blocks, cilDeviceChipCode(d->cilDevice) != 12);
    PassWord(&pass, 13, step);
    PassWord(&pass, 15, 0);
    TiledDescriptors(&pass, target, t, g.w, g.h);
    const uint32_t across = LayoutCeil(g.w, 16);
    for (uint32_t n = 0; n < g.blocks; n += step) {
        const uint32_t x = (n % g.bw) * 16, y = (n / g.bw) * 16;
        uint32_t *r = PassRecord(&pass);
        r[0] = x | y << 16;
        r[1] = g.bw;
        r[2] = (y / 16) * across + x / 16;
        r[3] = g.pitch;
        r[4] = n;
        r[5] = n / step;
        r[6] = x + y * g.pitch;
        r[7] = x + (y / 2) * g.pitch;
    }
    PassLaunch launch;
    launch.kernel = 0;
    launch.descriptors = 6;
    EndVideoPass(&pass, launch);
    return S_OK;
}
