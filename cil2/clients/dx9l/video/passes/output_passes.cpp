// The output passes from tiled NV12: to a YUY2 target (one record per
// 8-pixel column) and to 32-bit RGB or R5G6B5 (two records per column, the
// upper and lower half of every 16-row band).
#include <cstring>
#include <functional>
#include <iterator>

#include "video/passes/video_passes.h"

namespace
{

uint32_t OutCeil(uint32_t v, uint32_t d)
{
    return (v + d - 1) / d;
}

uint32_t OutMin(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

uint32_t OutExtent(LONG low, LONG high)
{
    return high > low ? uint32_t(high - low) : 0;
}

bool OutChip12(const VideoProcessDevice *d)
{
    return cilDeviceChipCode(d->cilDevice) == 12;
}

void OutRampPairs(VideoPass *pass, uint32_t at)
{
    PassWord(pass, at, 0x00010000);
    PassWord(pass, at + 1, 0x00030002);
    PassWord(pass, at + 2, 0x00050004);
    PassWord(pass, at + 3, 0x00070006);
}

void OutTileSteps(VideoPass *pass, uint32_t at, uint32_t w)
{
    const uint32_t steps[8] = {512, 1536, 5632, LumaRowStep(w) - 10752, 256, 768, 2816, ChromaRowStep(w) - 5376};
    for (uint32_t i = 0; i < 8; ++i)
        PassWord(pass, at + i, steps[i]);
}

// Column x's offset at row 0 in the common layer's 8-bit tiled layout.
uint32_t Common8(uint32_t x)
{
    return (x & 7) | ((x >> 3) & 1) << 6 | ((x >> 4) & 1) << 8 | ((x >> 5) & 1) << 10 | ((x >> 6) & 1) << 12 |
           (x >> 7) * 16384;
}

// The source frame is addressed as a W x H tiled frame: its own layout
// must be that one and its memory must hold it.
bool OutSourceFits(CilResource *s, uint32_t index, uint32_t w, uint32_t h)
{
    return OutCeil(s->width, 128) == OutCeil(w, 128) && LumaSize(s->width, s->height) == LumaSize(w, h) &&
           SubresourceBytes(s, index) >= TiledNv12Bytes(w, h);
}

bool OutUsable(CilResource *s, uint32_t index)
{
    return s && index < s->subresourceCount && s->subresources;
}

// The integer and float coefficient sets of the RGB outputs.
void CoefficientSets(VideoPass *pass, bool video)
{
    const uint32_t integers[12] = {1192, 0, 1634, 228262, 1192, 400, 833, 138740, 1192, 2066, 0, 283574};
    const uint32_t full[12] = {0x3F800000, 0,          0x3FB374BC, 0xC334284E, 0x3F800000, 0xBEB0331E,
                               0xBF36D1E1, 0x4307FD61, 0x3F800000, 0x3FE2D0E5, 0,          0xC363B44E};
    const uint32_t ranged[12] = {0x3F94FDF4, 0,          0x3FCC49BA, 0xC35EE979, 0x3F94FDF4, 0xBEC83127,
                                 0xBF5020C5, 0x43077CEE, 0x3F94FDF4, 0x400126E9, 0,          0xC38A76C9};
    const uint32_t *floats = video ? ranged : full;
    for (uint32_t i = 0; i < 12; ++i) {
        PassWords(pass, 16 + 4 * i, 4, integers[i]);
        PassWords(pass, 128 + 4 * i, 4, floats[i]);
    }
    PassWords(pass, 176, 4, 0x437F0000); // 255.0
}

HRESULT ConvertNv12ToRgb(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *f, uint32_t fi,
                         CilResource *t, uint32_t ti, uint32_t fieldMode, const RECT *targetRect, bool wide)
{
    if (!OutUsable(s, si) || !OutUsable(t, ti) || !targetRect)
        return E_INVALIDARG;
    const uint32_t w = s->width, h = s->height;
    const uint32_t rw = OutMin(OutMin(OutExtent(targetRect->left, targetRect->right), w), t->width);
    const uint32_t rh = OutMin(OutMin(OutExtent(targetRect->top, targetRect->bottom), h), t->height);
    // The target is written in rows of tiles as wide as the source's.
    const bool sameRows = wide ? OutCeil(t->width, 64) == OutCeil(w, 64) : OutCeil(t->width, 128) == OutCeil(w, 128);
    const uint64_t written = wide ? TiledL32Bytes(w, rh) : TiledL16Bytes(w, rh);
    if (!OutSourceFits(s, si, w, h) || !sameRows || SubresourceBytes(t, ti) < written)
        return E_INVALIDARG;
    const bool second = wide && OutUsable(f, fi) && OutSourceFits(f, fi, w, h);
    const uint32_t columns = OutCeil(rw, 8);
    if (!columns || !rh)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, w, h, true, 2 * columns); begun != S_OK)
        return SkippedPassResult(begun);
    const uint32_t chip = cilDeviceChipCode(d->cilDevice);
    const uint32_t l = LumaSize(w, h);
    PassAddress(&pass, 0, s, si, 0);
    PassAddress(&pass, 1, s, si, l);
    PassAddress(&pass, 2, t, ti, 0);
    if (wide) {
        PassWord(&pass, 3, chip == 12 ? 0 : 0x10001);
        PassWord(&pass, 4, second ? 1 : 0);
        if (second) {
            PassAddress(&pass, 5, f, fi, 0);
            PassAddress(&pass, 6, f, fi, l);
        } else {
            PassWord(&pass, 5, 0);
            PassWord(&pass, 6, 0);
        }
    } else {
        PassWord(&pass, 3, chip == kCilChip13 || chip == kCilChip14 || chip == kCilChip16 ? 0x10001 : 0);
        PassWord(&pass, 4, 0);
        const uint32_t blocks = OutCeil(rw, 16) * OutCeil(rh, 16);
        PassWord(&pass, 5, (blocks + 23) / 24);
        PassWord(&pass, 6, blocks);
    }
    PassWord(&pass, 7, fieldMode);
    PassWord(&pass, 8, OutCeil(w / 2, 128));
    PassWord(&pass, 9, OutCeil(w, 64));
    PassWord(&pass, 10, rh);
    if (wide) {
        PassWord(&pass, 11, 0);
        PassWord(&pass, 12, 0x10001);
        PassWord(&pass, 13, 0x20002);
        PassWord(&pass, 14, 0x30003);
        PassWord(&pass, 15, 0x40004);
    } else {
        PassWords(&pass, 11, 5, 0);
    }
    CoefficientSets(&pass, !wide);
    PassWords(&pass, 64, 4, 0xFF00FF);
    PassWord(&pass, 68, 0x32BA1098);
    PassWord(&pass, 69, 0x76FE54DC);
    PassWords(&pass, 70, 2, 0);
    PassWords(&pass, 72, 4, 0x3FC00);
    PassWords(&pass, 76, 4, 0);
    PassWords(&pass, 80, 4, wide ? 0x40004 : 0);
    PassWords(&pass, 84, 4, 10);
    PassWords(&pass, 88, 5, 0);
    PassWord(&pass, 93, 1);
    PassWord(&pass, 94, 2);
    PassWord(&pass, 95, 3);
    OutRampPairs(&pass, 96);
    PassWord(&pass, 100, 0x6D2240);
    PassWord(&pass, 101, 0xFF6B64);
    PassWord(&pass, 102, 0x6D2240);
    PassWord(&pass, 103, 0xFF6B64);
    PassWords(&pass, 104, 4, 15);
    PassWords(&pass, 108, 4, 3);
    PassWords(&pass, 112, 4, wide ? 1 : 2);
    OutTileSteps(&pass, 116, w);
    if (wide) {
        PassWord(&pass, 124, 2048);
        PassWord(&pass, 125, 6144);
        PassWord(&pass, 126, OutCeil(w, 64) * 16384 - 10240);
    } else {
        PassWord(&pass, 124, 2048);
        PassWord(&pass, 125, 6144);
        PassWord(&pass, 126, LumaRowStep(w) - 10240);
    }
    PassWord(&pass, 127, 0);
    uint8_t templ[96] = {};
    PassDescriptor(&pass, templ, 0, s, si, false, w, h);
    PassDescriptor(&pass, templ, 1, s, si, true, w, h);
    CilResource *surfaces[6] = {s, s};
    const uint32_t indexes[6] = {si, si};
    PassCommitDescriptors(&pass, templ, surfaces, indexes);
    const uint32_t bands = OutCeil(h, 16);
    uint32_t n = 0;
    for (uint32_t x = 0; x < rw; x += 8)
        for (uint32_t half = 0; half < 2; ++half) {
            uint32_t *r = PassRecord(&pass);
            r[0] = x | (half ? 8u << 16 : 0);
            r[1] = bands;
            r[2] = n++;
            r[4] = TileL8(x, 8 * half, w);
            r[5] = TileUV(x / 2, 4 * half, w / 2);
            r[6] = wide ? TileL32(x, 8 * half, w) : TileL16(x, 8 * half, w);
        }
    PassLaunch launch;
    launch.kernel = wide ? 4 : 3;
    launch.descriptors = 6;
    launch.control = {64, 20, 32};
    EndVideoPass(&pass, launch);
    return S_OK;
}

} // namespace

HRESULT ConvertNv12ToYuy2(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *f, uint32_t fi,
                          CilResource *e, uint32_t ei, CilResource *t, uint32_t ti, uint32_t fieldMode,
                          uint32_t scale, const RECT *, const RECT *targetRect)
{
    if (!OutUsable(s, si) || !OutUsable(t, ti) || !targetRect)
        return E_INVALIDARG;
    const uint32_t w = OutMin(s->width, t->width), h = OutMin(s->height, t->height);
    const uint32_t rw = OutMin(OutExtent(targetRect->left, targetRect->right), w);
    const uint32_t rh = OutMin(OutExtent(targetRect->top, targetRect->bottom), h);
    if (!OutSourceFits(s, si, w, h) || OutCeil(t->width, 128) != OutCeil(w, 128) ||
        SubresourceBytes(t, ti) < TiledL16Bytes(w, rh))
        return E_INVALIDARG;
    const bool extra = e && e->subresourceCount && ei < e->subresourceCount;
    const bool previous = OutUsable(f, fi) && OutSourceFits(f, fi, w, h);
    const uint32_t columns = OutCeil(rw, 8);
    if (!columns || !rh)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, w, h, true, columns); begun != S_OK)
        return SkippedPassResult(begun);
    const uint32_t l = LumaSize(w, h);
    PassAddress(&pass, 0, s, si, 0);
    PassAddress(&pass, 1, s, si, l);
    PassWord(&pass, 2, OutCeil(w, 128));
    PassWord(&pass, 3, OutCeil(w / 2, 128));
    PassAddress(&pass, 4, t, ti, 0);
    PassBufferAddress(&pass, 5, kPassBlockTable16, 0);
    PassWord(&pass, 6, rh);
    PassWord(&pass, 7, 0);
    PassWord(&pass, 8, extra ? 1 : 0);
    if (extra)
        PassAddress(&pass, 9, e, ei, 0);
    else
        PassWord(&pass, 9, 0);
    PassWord(&pass, 10, extra ? OutCeil(e->width, 64) : 0);
    PassWord(&pass, 11, OutChip12(d) ? 0 : 1);
    PassWord(&pass, 12, fieldMode);
    PassWord(&pass, 13, previous ? 1 : 0);
    if (previous) {
        PassAddress(&pass, 14, f, fi, 0);
        PassAddress(&pass, 15, f, fi, l);
    } else {
        PassWords(&pass, 14, 2, 0);
    }
    PassWords(&pass, 16, 5, 0);
    PassWord(&pass, 21, 1);
    PassWord(&pass, 22, 2);
    PassWord(&pass, 23, 3);
    OutRampPairs(&pass, 24);
    PassWord(&pass, 28, (scale >> 7) & 1);
    PassWord(&pass, 29, ((scale >> 4) & 7) + 9);
    PassWord(&pass, 30, (scale >> 3) & 1);
    PassWord(&pass, 31, (scale & 7) + 9);
    PassWords(&pass, 32, 4, 0x800080);
    PassWord(&pass, 36, 0x7E5C3A18);
    PassWords(&pass, 37, 3, 0);
    PassWords(&pass, 40, 4, 0xFF00FF);
    PassWords(&pass, 44, 4, 0x80008);
    PassWords(&pass, 48, 4, 0x0F0F0F0F);
    PassWords(&pass, 52, 4, 0x100010);
    PassWords(&pass, 56, 4, 0x30003);
    OutTileSteps(&pass, 60, w);
    PassWord(&pass, 68, 2048);
    PassWord(&pass, 69, 6144);
    PassWord(&pass, 70, LumaRowStep(w) - 10240);
    PassWord(&pass, 71, 0);
    PassWord(&pass, 72, 0x56002813);
    PassWord(&pass, 73, 0x8A09);
    PassWords(&pass, 74, 2, 0);
    PassWords(&pass, 76, 4, 0x40004);
    for (uint32_t i = 0; i < 16; ++i)
        PassWord(&pass, 80 + i, 0x8080 + i * 0x100000);
    PassWords(&pass, 96, 4, 4);
    PassWords(&pass, 100, 4, 3);
    PassWords(&pass, 104, 4, 128);
    PassWords(&pass, 108, 4, 255);
    PassWords(&pass, 112, 4, 0x10001);
    PassWords(&pass, 116, 4, 0x40004);
    PassWords(&pass, 120, 4, 0x200020);
    for (uint32_t x = 0; x < rw; x += 8) {
        uint32_t *r = PassRecord(&pass);
        r[0] = x;
        r[1] = (x / 8) * 4;
        r[4] = TileL8(x, 0, w);
        r[5] = TileUV(x / 2, 0, w / 2);
        r[6] = TileL16(x, 0, w);
        r[7] = Common8(x);
    }
    PassLaunch launch;
    launch.kernel = 6;
    launch.descriptors = 2;
    launch.control = {64, 20, 32};
    EndVideoPass(&pass, launch);
    return S_OK;
}

HRESULT ConvertNv12ToRgb32(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *f, uint32_t fi,
                           CilResource *t, uint32_t ti, uint32_t fieldMode, const RECT *, const RECT *targetRect)
{
    return ConvertNv12ToRgb(d, s, si, f, fi, t, ti, fieldMode, targetRect, true);
}

HRESULT ConvertNv12ToRgb565(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *t, uint32_t ti,
                            uint32_t fieldMode, const RECT *, const RECT *targetRect)
{
    return ConvertNv12ToRgb(d, s, si, nullptr, 0, t, ti, fieldMode, targetRect, false);
}

HRESULT ConvertLinearNv12ToYuy2(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *t, uint32_t ti,
                                uint32_t fieldMode)
{
    if (!OutUsable(s, si) || !OutUsable(t, ti))
        return E_INVALIDARG;
    // The source is read at the target's size.
    const uint32_t w = t->width, th = t->height, p = s->subresources[si].pitch;
    const uint32_t bands = (th + 7) / 8;
    const uint64_t sourceBytes = (uint64_t(s->height) + bands * 4) * p;
    if (w > p || th > s->height || SubresourceBytes(s, si) < sourceBytes ||
        SubresourceBytes(t, ti) < TiledL16Bytes(w, th))
        return E_INVALIDARG;
    const uint32_t columns = OutCeil(w, 8);
    if (!columns || !th)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, w, th, false, columns); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, s, si, 0);
    PassAddress(&pass, 1, s, si, s->height * p);
    PassAddress(&pass, 2, t, ti, 0);
    PassWord(&pass, 3, bands);
    PassWord(&pass, 4, p);
    PassWord(&pass, 5, OutCeil(w, 128));
    PassWord(&pass, 6, fieldMode == 0 ? 0 : fieldMode == 1 ? 10001 : 20002);
    PassWord(&pass, 7, 0);
    PassWord(&pass, 8, 0x56002813);
    PassWord(&pass, 9, 0x8A09);
    PassWords(&pass, 10, 2, 0);
    PassWord(&pass, 12, 2560);
    PassWord(&pass, 13, 4);
    PassWords(&pass, 14, 3, 0);
    PassWord(&pass, 17, 1);
    PassWord(&pass, 18, 2);
    PassWord(&pass, 19, 3);
    OutRampPairs(&pass, 20);
    PassWords(&pass, 24, 4, 1);
    PassWords(&pass, 28, 4, 7);
    PassWords(&pass, 32, 12, 0);
    PassWords(&pass, 44, 4, 1);
    PassWords(&pass, 48, 4, 2);
    PassWords(&pass, 52, 4, 3);
    PassWords(&pass, 56, 4, 0x10001);
    uint32_t n = 0;
    for (uint32_t x = 0; x < w; x += 8) {
        uint32_t *r = PassRecord(&pass);
        r[0] = x;
        r[1] = x;
        r[2] = TileL16(x, 0, w);
        r[3] = n++;
        r[8] = x;
        r[12] = 2560;
        r[13] = 4;
    }
    PassLaunch launch;
    launch.kernel = 1;
    launch.descriptors = 0;
    EndVideoPass(&pass, launch);
    return S_OK;
}

HRESULT ConvertYuy2ToTiledNv12(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *t)
{
    if (!OutUsable(s, si) || !OutUsable(t, 0))
        return E_INVALIDARG;
    const uint32_t w = s->subresources[si].width, h = s->subresources[si].height;
    const uint32_t tw = t->subresources[0].width, th = t->subresources[0].height;
    // The target is written at the source's size in its own layout.
    if (tw < w || th < h || OutCeil(s->width, 128) != OutCeil(w, 128) ||
        SubresourceBytes(s, si) < TiledL16Bytes(w, h) || SubresourceBytes(t, 0) < TiledNv12Bytes(tw, th))
        return E_INVALIDARG;
    const uint32_t strips = OutCeil(h, 16);
    if (!strips || !w)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, w, h, true, strips); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, t, 0, 0);
    PassAddress(&pass, 1, t, 0, LumaSize(tw, th));
    PassWord(&pass, 2, OutCeil(tw, 128));
    PassWord(&pass, 3, OutCeil(tw / 2, 128));
    PassAddress(&pass, 4, s, si, 0);
    PassBufferAddress(&pass, 5, kPassBlockTable16, 0);
    PassWord(&pass, 6, w);
    PassWords(&pass, 7, 4, 0);
    PassWord(&pass, 11, OutChip12(d) ? 0 : 1);
    PassWords(&pass, 12, 9, 0);
    PassWord(&pass, 21, 1);
    PassWord(&pass, 22, 2);
    PassWord(&pass, 23, 3);
    OutRampPairs(&pass, 24);
    PassWords(&pass, 28, 4, 0);
    PassWords(&pass, 32, 4, 0xFF00FF);
    PassWord(&pass, 36, 0x7E5C3A18);
    PassWords(&pass, 37, 3, 0);
    PassWords(&pass, 40, 4, 0xFF00FF);
    PassWords(&pass, 44, 4, 0x80008);
    uint8_t templ[96] = {};
    PassDescriptor(&pass, templ, 0, t, 0, false, tw, th);
    PassDescriptor(&pass, templ, 1, t, 0, true, tw, th);
    CilResource *surfaces[6] = {t, t};
    const uint32_t indexes[6] = {0, 0};
    PassCommitDescriptors(&pass, templ, surfaces, indexes);
    for (uint32_t y = 0; y < h; y += 16) {
        uint32_t *r = PassRecord(&pass);
        r[0] = y << 16;
        r[1] = OutCeil(w, 8) * (y / 16) * 8;
        r[2] = OutCeil(w, 16);
    }
    PassLaunch launch;
    launch.kernel = 20;
    launch.descriptors = 6;
    EndVideoPass(&pass, launch);
    return S_OK;
}

void TintoraWaves(uint32_t mr, uint32_t mc, const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)> &put)
{
    if (mr < 2 || !mc)
        return;
    uint32_t id = 0, previous = 0;
    const uint32_t waves = mr + 2 * (mc - 1);
    for (uint32_t k = 0; k < waves; ++k) {
        uint32_t c0 = k, r0 = 0;
        if (k >= mr) {
            const uint32_t h = k - mr;
            c0 = mr - 2 + (h % 2);
            r0 = h / 2 + 1;
        }
        const uint32_t byColumn = c0 / 2 + 1, byRow = mc - r0;
        const uint32_t count = byColumn < byRow ? byColumn : byRow;
        const uint32_t last = id + count;
        for (uint32_t j = 0; j < count; ++j)
            put(c0 - 2 * j, r0 + j, ++id, previous);
        previous = last;
    }
}

HRESULT ApplyTintoraFilter(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *t, uint32_t ti)
{
    if (!OutUsable(s, si) || !OutUsable(t, ti))
        return E_INVALIDARG;
    const uint32_t w = s->subresources[si].width, h = s->subresources[si].height;
    const uint32_t mr = OutCeil(w, 16), mc = OutCeil(h, 16), mbs = mr * mc;
    // A frame one macroblock wide has no second column for its waves: it
    // stays as it is.
    if (mr < 2 || !mc)
        return S_OK;
    CilResource *x = AcquireTiledVideoWorkSurface(&d->pool, 1);
    if (!x)
        return E_FAIL;
    // The work surface must have the frame's tiled layout.
    HRESULT hr = E_FAIL;
    if (OutCeil(x->width, 128) == OutCeil(w, 128) && LumaSize(x->width, x->height) == LumaSize(w, h))
        hr = ConvertYuy2ToTiledNv12(d, s, si, x);
    VideoPass pass;
    if (SUCCEEDED(hr))
        hr = BeginVideoPass(&pass, d, w, h, true, mbs);
    if (hr != S_OK) {
        ReleaseVideoWorkSurface(&d->pool, x);
        return SkippedPassResult(hr);
    }
    PassWords(&pass, 0, 4, mr);
    PassWord(&pass, 4, OutCeil(w, 128));
    PassWord(&pass, 5, OutCeil(w / 2, 128));
    PassAddress(&pass, 6, x, 0, 0);
    PassAddress(&pass, 7, x, 0, LumaSize(w, h));
    PassWords(&pass, 8, 12, 0);
    const uint32_t block20[] = {0xDC985410, 0xFEBA7632, 0x7654FEDC, 0xFEDCBA98, 0xFF00FF,   0xFF00FF,
                                0xFF00FF,   0xFF00FF,   0x01234567, 0xBA983210, 0xFEDC7654, 0,
                                0xFB73,     0xBA983210, 0xEA62FB73, 0xC840D951, 0xFEDC7654, 0xC840};
    for (uint32_t i = 0; i < std::size(block20); ++i)
        PassWord(&pass, 20 + i, block20[i]);
    PassWords(&pass, 38, 4, 0);
    const uint32_t ramp[16] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4};
    for (uint32_t i = 0; i < 16; ++i)
        PassWord(&pass, 42 + i, ramp[i]);
    PassWords(&pass, 58, 2, 4);
    for (uint32_t i = 0; i < 4; ++i)
        PassWord(&pass, 60 + i, i);
    PassWords(&pass, 64, 4, 0xFFFF);
    PassWords(&pass, 68, 4, mr - 1);
    PassWords(&pass, 72, 4, mc - 1);
    PassWords(&pass, 76, 4, 0);
    const uint32_t block80[20] = {0xB3A29180, 0xF7E6D5C4, 0x32BA1098, 0x76FE54DC, 0xBA329810, 0xFE76DC54, 0,
                                  0,          0xFDB97531, 0xECA86420, 0,          0xFB73EA62, 0xD951C840, 0xBA549810,
                                  0xFE54DC10, 0x76BA3298, 0x76FE32DC, 0,          0,          0};
    for (uint32_t i = 0; i < 20; ++i)
        PassWord(&pass, 80 + i, block80[i]);
    uint8_t templ[96] = {};
    PassDescriptor(&pass, templ, 0, x, 0, false, w, h);
    PassDescriptor(&pass, templ, 1, x, 0, true, w, h);
    CilResource *surfaces[6] = {x, x};
    const uint32_t indexes[6] = {0, 0};
    PassCommitDescriptors(&pass, templ, surfaces, indexes);
    TintoraWaves(mr, mc, [&pass, mr, mbs](uint32_t column, uint32_t row, uint32_t id, uint32_t previous) {
        uint32_t *r = PassRecord(&pass);
        r[0] = column;
        r[1] = row;
        r[2] = (row * mr + column) << 16 | mbs;
        r[3] = id << 16 | previous;
    });
    PassLaunch launch;
    launch.kernel = 17;
    launch.descriptors = 6;
    launch.control = {64, 64, 64};
    launch.waitRegister = 4;
    EndVideoPass(&pass, launch);
    const RECT whole = {0, 0, LONG(t->width), LONG(t->height)};
    hr = ConvertNv12ToYuy2(d, x, 0, nullptr, 0, nullptr, 0, t, ti, 2, 0, &whole, &whole);
    ReleaseVideoWorkSurface(&d->pool, x);
    return hr;
}

HRESULT ConvertYv12ToYuy2(VideoProcessDevice *d, CilResource *s, uint32_t si, CilResource *t)
{
    if (!OutUsable(s, si) || !OutUsable(t, 0))
        return E_INVALIDARG;
    const uint32_t w = s->width, h = s->height, p = s->subresources[si].pitch, dp = t->subresources[0].pitch;
    const uint32_t c = OutCeil(w, 16);
    // Each thread reads 16 luma and 8 + 8 chroma bytes a row and writes 32.
    const uint64_t plane = uint64_t(p) * h;
    const uint64_t sourceBytes = plane + plane / 4 + (h ? uint64_t((h - 1) / 2) * (p / 2) : 0) + 8 * c;
    const uint64_t targetBytes = h ? uint64_t(h - 1) * dp + 32 * c : 0;
    if (!w || !h || w > p || dp < 2 * w || t->height < h || SubresourceBytes(s, si) < sourceBytes ||
        SubresourceBytes(t, 0) < targetBytes)
        return E_INVALIDARG;
    VideoJob *job = &d->job;
    job->device = d->cilDevice;
    if (!job->references && SUCCEEDED(EnsureVideoJobReferences(job)))
        job->referenceCount = 0;
    job->bufferType = kVideoBufferProcessing;
    const VideoKernelTable *table = d->cilDevice->videoKernelTable;
    // A device that runs the prepared passes holds another kernel in
    // buffer 11: the conversion is the overlay's own device's.
    if (!table || !job->references || d->passWidth)
        return E_FAIL;
    constexpr uint32_t kYv12Kernel = 21, kYv12KernelBuffer = 11;
    HRESULT hr = S_OK;
    VideoBuffer *threads = &d->buffers[kPassThreads];
    // A wider source than the first needs a larger thread buffer.
    const uint32_t threadBytes = (c * kPassRecordBytes + 255) & ~255u;
    if (threads->handle && threads->size < threadBytes)
        FreeVideoBuffer(threads, job);
    if (FAILED(hr = AllocVideoBuffer(&d->buffers[kPassConstants], job, kPassConstantBytes)) ||
        FAILED(hr = AllocVideoBuffer(threads, job, threadBytes)))
        return hr;
    VideoBuffer *kernel = &d->buffers[kYv12KernelBuffer];
    if (!kernel->handle) {
        const uint32_t length = table->length[kYv12Kernel];
        if (FAILED(hr = AllocVideoBuffer(kernel, job, length ? length : 4)))
            return hr;
        void *cpu = nullptr;
        LockVideoBuffer(kernel, &cpu, job, 0);
        if (cpu) {
            std::memcpy(cpu, table->code[kYv12Kernel], length);
            UnlockVideoBuffer(job, kernel);
        }
    }
    if (FAILED(hr = AllocVideoBuffer(&d->buffers[kPassSurfaces], job, kPassSurfaceBytes)))
        return hr;
    VideoPass pass;
    pass.device = d;
    void *cpu = nullptr;
    LockVideoBuffer(&d->buffers[kPassConstants], &cpu, job, 1);
    pass.constants = static_cast<uint32_t *>(cpu);
    cpu = nullptr;
    LockVideoBuffer(threads, &cpu, job, 1);
    pass.threads = static_cast<uint32_t *>(cpu);
    pass.capacity = threads->size / kPassRecordBytes;
    if (!pass.constants || !pass.threads) {
        AbandonVideoPass(&pass);
        return E_FAIL;
    }
    PassAddress(&pass, 0, s, si, 0);
    PassAddress(&pass, 1, s, si, uint32_t(plane));
    PassAddress(&pass, 2, s, si, uint32_t(plane + plane / 4));
    PassAddress(&pass, 3, t, 0, 0);
    PassWord(&pass, 4, p);
    PassWord(&pass, 5, p >> 1);
    PassWord(&pass, 6, dp);
    PassWord(&pass, 7, h - 1);
    PassWord(&pass, 8, 0);
    PassWord(&pass, 9, 1);
    PassWord(&pass, 10, 2);
    PassWord(&pass, 11, 3);
    PassWords(&pass, 12, 4, 0x10000);
    for (uint32_t i = 0; i < c; ++i) {
        uint32_t *r = PassRecord(&pass);
        r[0] = 16 * i;
        r[1] = 8 * i;
        r[2] = 32 * i;
    }
    PassLaunch launch;
    launch.kernelBufferIndex = kYv12KernelBuffer;
    launch.descriptors = 0;
    launch.control = {32, 16, 32};
    launch.slotMask = 783;
    EndVideoPass(&pass, launch);
    return S_OK;
}
