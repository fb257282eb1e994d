// The output passes from tiled NV12: to a YUY2 target (one record per
// 8-pixel column) and to 32-bit RGB or R5G6B5 (two records per column, the
// upper and lower half of every 16-row band).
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
    if (!BeginVideoPass(&pass, d, w, h, true, 2 * columns))
        return E_FAIL;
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
    if (!BeginVideoPass(&pass, d, w, h, true, columns))
        return E_FAIL;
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
