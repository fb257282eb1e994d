// The deinterlacing passes: the multi-field chain (motion, field weave,
// chroma, output), the strip chain of large frames and the single-field
// pass. Each is one job on unit 3 in the pass frame; the kernels' own
// filtering is theirs, the driver's side is the blocks written here.
#include <initializer_list>
#include <utility>

#include "video/passes/deinterlace.h"

namespace
{

// The passes test these codes in two ways, some for code 16 and others for anything but 12. A
// device with neither code therefore gets 0 in word 10 of RunMultiFieldStage1 but 1 in word 15 of
// RunMultiFieldStage2.
constexpr uint32_t kDiChip12 = 12, kDiChip16 = 16;

// Division rounded up; d must not be zero. DiCeil(1080, 16) is 1095 / 16 = 68, so a partial last
// row of macroblocks still counts.
uint32_t DiCeil(uint32_t v, uint32_t d)
{
    return (v + d - 1) / d;
}

// Sizes derived once per pass. l is the luma plane's size, which the passes also use as the offset
// of the chroma plane; mr is macroblocks in a row, mc rows of them, mbs their product; t8 and tc
// are the luma and half width in units of 128. 1920x1080 gives mr 120, mc 68, mbs 8160, t8 15 and
// tc 8.
struct DiGeometry {
    uint32_t w, h, l, mr, mc, mbs, t8, tc;
};

DiGeometry DiGeom(uint32_t w, uint32_t h)
{
    DiGeometry g = {};
    g.w = w;
    g.h = h;
    g.l = LumaSize(w, h);
    g.mr = DiCeil(w, 16);
    g.mc = DiCeil(h, 16);
    g.mbs = g.mr * g.mc;
    g.t8 = DiCeil(w, 128);
    g.tc = DiCeil(w / 2, 128);
    return g;
}

// Groups of 'step' macroblocks: how many records the groups give.
uint32_t DiGroups(uint32_t mbs, uint32_t step)
{
    // The step is itself worked out from mbs and is zero just when mbs is zero, so this test keeps
    // an empty frame from dividing by zero and gives it no records.
    return step ? DiCeil(mbs, step) : 0;
}

// A tiled NV12 frame of w x h in sub-resource i of s.
bool DiFrame(CilResource *s, uint32_t i, uint32_t w, uint32_t h)
{
    // The order matters: null and index tests come before SubresourceBytes reads the entry. It
    // compares bytes, not dimensions, so a larger sub-resource passes too. Callers rely on it as
    // their null check.
    return s && s->subresources && i < s->subresourceCount && SubresourceBytes(s, i) >= TiledNv12Bytes(w, h);
}

// A YUY2 frame of w x h (16-bit tiled) in sub-resource 0 of s.
bool DiYuy2(CilResource *s, uint32_t w, uint32_t h)
{
    return s && s->subresources && s->subresourceCount && SubresourceBytes(s, 0) >= TiledL16Bytes(w, h);
}

uint32_t DiChip(const VideoProcessDevice *d)
{
    return cilDeviceChipCode(d->cilDevice);
}

// Writes the numbers 0 to 7 as 16-bit halves, low half first: 0x00010000 holds 0 and 1, 0x00070006
// holds 6 and 7. It takes four words from 'at'.
void DiRampPairs(VideoPass *pass, uint32_t at)
{
    const uint32_t ramp[4] = {0x00010000, 0x00030002, 0x00050004, 0x00070006};
    for (uint32_t i = 0; i < 4; ++i)
        PassWord(pass, at + i, ramp[i]);
}

// Fills eight words from 'at', four for luma and then four for chroma. The fixed chroma numbers
// are half the luma ones, and just the fourth of each half changes with the frame width.
void DiTileSteps(VideoPass *pass, uint32_t at, uint32_t w)
{
    const uint32_t steps[8] = {512, 1536, 5632, LumaRowStep(w) - 10752, 256, 768, 2816, ChromaRowStep(w) - 5376};
    for (uint32_t i = 0; i < 8; ++i)
        PassWord(pass, at + i, steps[i]);
}

// Writes the values to consecutive words from 'at', so the length of a list decides where the next
// write must start. Adding or dropping a value shifts all those after it in the list.
void DiList(VideoPass *pass, uint32_t at, std::initializer_list<uint32_t> values)
{
    for (uint32_t v : values)
        PassWord(pass, at++, v);
}

// Dwords 37-79 that the motion, weave and single-field passes share.
void DiSharedTail(VideoPass *pass, uint32_t x)
{
    DiList(pass, 37, {1, 2, 3});
    PassWords(pass, 40, 4, 0);
    PassWords(pass, 44, 4, 1);
    PassWords(pass, 48, 4, 2);
    PassWords(pass, 52, 4, 3);
    // These 24 values fill words 56-79, with a number in the first word of each four. x lands in
    // word 68 and is the one difference between callers: 0x20000 for the motion passes, 3 for the
    // weave and single-field ones.
    DiList(pass, 56, {1, 0, 0, 0, 0x10000, 0, 0, 0, 2, 0, 0, 0, x, 0, 0, 0, 4, 0, 0, 0, 0x40000, 0, 0, 0});
}

// The permutation words the weave and single-field kernels share (96-103).
void DiPermutations(VideoPass *pass)
{
    DiList(pass, 96,
           {0x3210BA98, 0x7654FEDC, 0x5410DC98, 0x7632FEBA, 0xD5C4D5C4, 0xF7E6F7E6, 0xBA983210, 0xFEDC7654});
}

// The two planes of each of three frames as descriptors 0-5.
void DiDescriptors(VideoPass *pass, CilResource *const frames[3], const uint32_t indexes[3], uint32_t w, uint32_t h)
{
    // Descriptor e is 2 * frame + plane, so even ones are luma and odd ones chroma; the chroma of
    // the third frame is 5. All six are gathered first and committed in one call, with the surface
    // and index of each kept in step. The order of 'frames' thus fixes the descriptor numbers.
    uint8_t templ[96] = {};
    CilResource *surfaces[6] = {};
    uint32_t at[6] = {};
    for (uint32_t f = 0; f < 3; ++f)
        for (uint32_t plane = 0; plane < 2; ++plane) {
            const uint32_t e = 2 * f + plane;
            PassDescriptor(pass, templ, e, frames[f], indexes[f], plane == 1, w, h);
            surfaces[e] = frames[f];
            at[e] = indexes[f];
        }
    PassCommitDescriptors(pass, templ, surfaces, at);
}

// Four quadrant records per group of 'step' macroblocks (row by row).
template <typename Put>
void DiQuadrants(const DiGeometry &g, uint32_t step, Put put)
{
    // n walks the first macroblock of each group along the rows. The quadrants are 8 pixels apart,
    // in the order top left, top right, bottom left, bottom right, with x in the low and y in the
    // high 16 bits. With mr 120, n = 340 starts at (1600, 32), and its quadrant 3 is (1608, 40).
    // The step must not be zero while there are macroblocks, or the loop would not advance.
    uint32_t group = 0;
    for (uint32_t n = 0; n < g.mbs; n += step, ++group) {
        const uint32_t x = (n % g.mr) * 16, y = (n / g.mr) * 16;
        for (uint32_t q = 0; q < 4; ++q)
            put(n, group, q, (x + (q & 1) * 8) | (y + (q >> 1) * 8) << 16);
    }
}

} // namespace

// Gives the number of records each pass will write for a frame of this size. The formulas repeat
// those in the passes, so a changed step or loop must be changed here as well. For 1920x1080:
// multi1 96, strip1 120, multi2 96, strip2 615, multi3 8160, multi4 960 and single 34.
DeinterlaceRecords DeinterlaceRecordCounts(uint32_t width, uint32_t height)
{
    const DiGeometry g = DiGeom(width, height);
    DeinterlaceRecords r = {};
    r.multi1 = 4 * DiGroups(g.mbs, (g.mbs + 23) / 24);
    r.strip1 = DiCeil(width, 16);
    r.multi2 = 8 * DiGroups(g.mbs, (g.mbs + 11) / 12);
    r.strip2 = DiCeil(height, 8) + 2 * DiCeil(width, 8);
    r.multi3 = g.mbs;
    r.multi4 = 4 * DiCeil(width, 8);
    r.single = DiGroups(g.mbs, (g.mbs + 33) / 34);
    return r;
}

// Motion pass of the multi-field chain. It compares source and previous frame and gives
// refSurface[0] to the kernel in word 0; the later stages pass that surface on to their own
// kernels. Without a previous frame it succeeds at once and launches nothing.
HRESULT RunMultiFieldStage1(VideoProcessDevice *d, const VideoPassRequest *r)
{
    if (!r->previous)
        return S_OK;
    CilResource *s = r->source, *p = r->previous;
    if (!s)
        return E_INVALIDARG;
    const DiGeometry g = DiGeom(s->width, s->height);
    if (!DiFrame(s, r->sourceIndex, g.w, g.h) || !DiFrame(p, r->previousIndex, g.w, g.h))
        return E_INVALIDARG;
    // A bad frame in the request gives E_INVALIDARG, but a missing or too small surface of the
    // device gives E_FAIL.
    if (!DiFrame(d->refSurface[0], 0, g.w, g.h))
        return E_FAIL;
    // Rounding the step up keeps the groups to 24 at most. 8160 macroblocks give step 340 and 24
    // groups; 100 give step 5 and just 20 groups.
    const uint32_t step = (g.mbs + 23) / 24;
    if (!g.mbs)
        return S_OK;
    VideoPass pass;
    // The last argument is the record count and must equal the number of PassRecord calls below.
    // Any result but S_OK ends the pass before a word is written, and SkippedPassResult decides
    // what the caller sees.
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, true, 4 * DiGroups(g.mbs, step)); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, d->refSurface[0], 0, 0);
    PassAddress(&pass, 1, s, r->sourceIndex, 0);
    PassAddress(&pass, 2, p, r->previousIndex, 0);
    DiList(&pass, 3, {g.l, g.w, step, g.mbs, d->fieldParity, g.t8, g.tc, DiChip(d) == kDiChip16 ? 1u : 0u, 4});
    // Words 12-36 do not depend on the frame or the request; DiSharedTail carries on from 37
    // without a gap.
    PassWords(&pass, 12, 4, 12);
    PassWords(&pass, 16, 4, 0);
    PassWords(&pass, 20, 4, 5);
    PassWords(&pass, 24, 3, 0);
    PassWord(&pass, 27, 2);
    PassWords(&pass, 28, 9, 0);
    DiSharedTail(&pass, 0x20000);
    PassWords(&pass, 80, 2, 0x10001);
    PassWords(&pass, 82, 4, 0);
    PassWords(&pass, 86, 6, 0x10001);
    DiList(&pass, 92, {0x32BA1098, 0x76FE54DC, 0x5410DC98, 0x7632FEBA});
    PassWords(&pass, 96, 4, 0x30003);
    PassWords(&pass, 100, 4, 0x20002);
    PassWords(&pass, 104, 4, 0x40004);
    PassWords(&pass, 108, 4, 0x1F001F);
    PassWords(&pass, 112, 4, 0x400040);
    PassWords(&pass, 116, 8, 0x100010);
    DiRampPairs(&pass, 124);
    // Descriptors 0-1 are the source, 2-3 the previous frame and 4-5 the target. The target has no
    // address word in the block and reaches the kernel through its descriptors alone.
    CilResource *frames[3] = {s, p, r->target};
    const uint32_t indexes[3] = {r->sourceIndex, r->previousIndex, r->targetIndex};
    DiDescriptors(&pass, frames, indexes, g.w, g.h);
    DiQuadrants(g, step, [&](uint32_t n, uint32_t group, uint32_t q, uint32_t at) {
        uint32_t *t = PassRecord(&pass);
        t[0] = at;
        t[2] = g.l;
        t[3] = g.mr;
        t[4] = n;
        t[5] = 4 * group + q;
        t[6] = q;
        // Marks the two ends of the frame: the first record gets 2 and the last record gets 1.
        // With step 340 and 8160 macroblocks the last group starts at 7820, where 7820 + 340
        // reaches the total. Quadrants 1 and 2 leave t[7] alone.
        if (q == 0)
            t[7] = n == 0 ? 2 : 0;
        else if (q == 3)
            t[7] = n + step >= g.mbs ? 1 : 0;
    });
    PassLaunch launch;
    launch.kernel = 18;
    launch.descriptors = 6;
    launch.control = {64, 20, 32};
    EndVideoPass(&pass, launch);
    return S_OK;
}

// Motion pass of the strip chain. It makes the same checks and uses the same three surfaces in
// words 0-2 as RunMultiFieldStage1, but writes one record per 16-pixel column instead of quadrant
// records.
HRESULT RunStripFieldStage1(VideoProcessDevice *d, const VideoPassRequest *r)
{
    if (!r->previous)
        return S_OK;
    CilResource *s = r->source, *p = r->previous;
    if (!s)
        return E_INVALIDARG;
    const DiGeometry g = DiGeom(s->width, s->height);
    if (!DiFrame(s, r->sourceIndex, g.w, g.h) || !DiFrame(p, r->previousIndex, g.w, g.h))
        return E_INVALIDARG;
    if (!DiFrame(d->refSurface[0], 0, g.w, g.h))
        return E_FAIL;
    const uint32_t columns = DiCeil(g.w, 16);
    if (!columns || !g.h)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, false, columns); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, d->refSurface[0], 0, 0);
    PassAddress(&pass, 1, s, r->sourceIndex, 0);
    PassAddress(&pass, 2, p, r->previousIndex, 0);
    // Fills words 3-15. Word 13 is set when presentCount is a multiple of ten, zero included. Word
    // 14 passes on motionFallback without clearing it; RunMultiFieldStage4 clears it after reading
    // it.
    DiList(&pass, 3,
           {g.l, g.w, (g.mbs + 23) / 24, g.mbs, g.h, g.t8, g.tc, DiChip(d) == kDiChip16 ? 1u : 0u, 4,
            r->fieldFlags ? 1u : 0u, d->presentCount % 10 == 0 ? 1u : 0u, d->motionFallback ? 1u : 0u, 0x40000});
    PassWords(&pass, 16, 5, 0);
    DiList(&pass, 21, {2, 0, 0x101});
    PassWords(&pass, 24, 3, 0);
    PassWord(&pass, 27, 2);
    PassWords(&pass, 28, 9, 0);
    DiSharedTail(&pass, 0x20000);
    PassWords(&pass, 80, 2, 0x10001);
    PassWords(&pass, 82, 4, 0);
    PassWords(&pass, 86, 6, 0x10001);
    DiList(&pass, 92, {0x32BA1098, 0x76FE54DC, 0x5410DC98, 0x7632FEBA});
    PassWords(&pass, 96, 4, 0x80008);
    PassWords(&pass, 100, 4, 0x20002);
    PassWords(&pass, 104, 4, 0x30003);
    PassWords(&pass, 108, 4, 0x1F001F);
    PassWords(&pass, 112, 4, 0x400040);
    PassWords(&pass, 116, 8, 0x100010);
    DiRampPairs(&pass, 124);
    DiTileSteps(&pass, 128, g.w);
    for (uint32_t n = 0; n < columns; ++n) {
        const uint32_t x = 16 * n;
        uint32_t *t = PassRecord(&pass);
        // Each strip starts at row 8, and t[4] is the tiled offset of that same point. A width of
        // 1920 gives 120 strips, the last at x = 1904 with t[5] set to 1.
        t[0] = x | 8u << 16;
        t[1] = n;
        t[2] = g.l;
        t[3] = g.mr;
        t[4] = TileL8(x, 8, g.w);
        t[5] = n + 1 == columns ? 1 : 0;
    }
    PassLaunch launch;
    launch.kernel = 19;
    launch.descriptors = 6;
    launch.control = {64, 16, 32};
    EndVideoPass(&pass, launch);
    return S_OK;
}

// Weave pass: chooses which of the two frames comes first and which field is on top, then writes
// two series of quadrant records. Unlike stage 1 it needs the previous frame and fails with
// E_INVALIDARG without it.
HRESULT RunMultiFieldStage2(VideoProcessDevice *d, const VideoPassRequest *r)
{
    CilResource *first = r->source, *second = r->previous;
    uint32_t fi = r->sourceIndex, si = r->previousIndex;
    const uint16_t flags = r->fieldFlags;
    // With kFieldSimple the request's order stands and top follows flags & 5. Otherwise top is
    // inverted, and the frames swap when the flags and fieldParity meet the test below. For
    // example, flags & 5 set with parity 1 gives top 0 and puts the previous frame first; with
    // parity 0 and no bit of 0xA, top is also 0 but the source stays first.
    uint32_t top = flags & 5 ? 1 : 0;
    if (!(flags & kFieldSimple)) {
        top ^= 1;
        if ((d->fieldParity == 0 && (flags & 0xA)) || (d->fieldParity != 0 && (flags & 5))) {
            std::swap(first, second);
            std::swap(fi, si);
        }
    }
    // This test comes after the swap, so 'first' may be either frame. It has to precede DiGeom,
    // which reads the dimensions of sub-resource fi.
    if (!first || !second || !first->subresources || fi >= first->subresourceCount)
        return E_INVALIDARG;
    // The second frame is read with the first's size.
    const DiGeometry g = DiGeom(first->subresources[fi].width, first->subresources[fi].height);
    // The block has one width and height for both frames, so the sizes must match exactly and not
    // just be large enough. DiFrame runs first because it bounds si before subresources[si] is
    // read.
    if (!DiFrame(first, fi, g.w, g.h) || !DiFrame(second, si, g.w, g.h) ||
        !second->subresources || second->subresources[si].width != g.w || second->subresources[si].height != g.h)
        return E_INVALIDARG;
    if (!DiFrame(d->refSurface[0], 0, g.w, g.h) || !DiFrame(d->refSurface[1], 0, g.w, g.h))
        return E_FAIL;
    // At most 12 groups here; two series of four quadrants each bring the records to 96 at most,
    // the same ceiling as in stage 1.
    const uint32_t step = (g.mbs + 11) / 12;
    if (!g.mbs)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, true, 8 * DiGroups(g.mbs, step)); begun != S_OK)
        return SkippedPassResult(begun);
    // Words 0-3 are luma planes and words 4-7 the chroma planes of the same frames in the same
    // order, so word k + 4 belongs with word k.
    PassAddress(&pass, 0, d->refSurface[1], 0, 0);
    PassAddress(&pass, 1, first, fi, 0);
    PassAddress(&pass, 2, second, si, 0);
    PassAddress(&pass, 3, d->refSurface[0], 0, 0);
    PassAddress(&pass, 4, d->refSurface[1], 0, g.l);
    PassAddress(&pass, 5, first, fi, g.l);
    PassAddress(&pass, 6, second, si, g.l);
    PassAddress(&pass, 7, d->refSurface[0], 0, g.l);
    DiList(&pass, 8, {g.w, step, g.mbs, g.h, top, g.t8, g.tc, DiChip(d) != kDiChip12 ? 1u : 0u});
    PassWords(&pass, 16, 5, 0);
    DiList(&pass, 21, {2, 0, 0x101});
    PassWords(&pass, 24, 3, 0);
    DiList(&pass, 27, {0x80, 0, 2, 0, 0x181});
    PassWords(&pass, 32, 5, 0);
    DiSharedTail(&pass, 3);
    PassWords(&pass, 80, 4, 0x20002);
    PassWords(&pass, 84, 4, 15);
    PassWords(&pass, 88, 4, 0xC000C);
    PassWords(&pass, 92, 4, 0x300030);
    DiPermutations(&pass);
    if (DiChip(d) == kDiChip12)
        DiList(&pass, 104, {0x688688, 0xFACFAC});
    else
        DiList(&pass, 104, {0xB2C208, 0xFBE69A});
    DiList(&pass, 106, {0x32BA1098, 0x76FE54DC});
    PassWords(&pass, 108, 4, 0xFF00FF);
    PassWords(&pass, 112, 4, 0x400040);
    DiList(&pass, 116, {0, 2, 0, 0x105});
    DiRampPairs(&pass, 124);
    // The order differs from stage 1: refSurface[0] sits between the two frames and so takes
    // descriptors 2-3. 'first' and 'second' are used after the swap, matching the address words.
    CilResource *frames[3] = {first, d->refSurface[0], second};
    const uint32_t indexes[3] = {fi, 0, si};
    DiDescriptors(&pass, frames, indexes, g.w, g.h);
    // Counts on across both series and so lives outside the loop. With 12 groups, series 0 has
    // numbers 0-47 and series 1 has 48-95.
    uint32_t number = 0;
    for (uint32_t series = 0; series < 2; ++series)
        DiQuadrants(g, step, [&](uint32_t n, uint32_t, uint32_t q, uint32_t at) {
            uint32_t *t = PassRecord(&pass);
            t[0] = at;
            t[2] = g.mr;
            t[3] = series;
            t[4] = n;
            t[5] = number++;
            t[6] = q;
        });
    PassLaunch launch;
    launch.kernel = 9;
    launch.descriptors = 6;
    launch.control = {64, 32, 64};
    EndVideoPass(&pass, launch);
    return S_OK;
}

// Second pass of the strip chain, with records for the left edge and for the top rows of chroma.
// The previous frame is optional, but one that is given must be large enough. It switches the two
// halves of refSurface[2] when it has run.
HRESULT RunStripFieldStage2(VideoProcessDevice *d, const VideoPassRequest *r)
{
    CilResource *s = r->source, *p = r->previous;
    if (!s)
        return E_INVALIDARG;
    const DiGeometry g = DiGeom(s->width, s->height);
    if (!DiFrame(s, r->sourceIndex, g.w, g.h) || (p && !DiFrame(p, r->previousIndex, g.w, g.h)))
        return E_INVALIDARG;
    // Picks one of the two sub-resources of refSurface[2]. Words 8 and 9 get 1 - v and v, so they
    // trade places from one completed run to the next.
    const uint32_t v = d->pingPongIndex & 1;
    if (!DiFrame(d->refSurface[0], 0, g.w, g.h) || !DiFrame(d->refSurface[1], 0, g.w, g.h) ||
        !DiFrame(d->refSurface[2], 0, g.w, g.h) || !DiFrame(d->refSurface[2], 1, g.w, g.h))
        return E_FAIL;
    if (!g.w || !g.h)
        return S_OK;
    const uint32_t strips = DiCeil(g.h, 8), columns = DiCeil(g.w, 8);
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, false, strips + 2 * columns); begun != S_OK)
        return SkippedPassResult(begun);
    const bool chip12 = DiChip(d) == kDiChip12;
    const uint16_t flags = r->fieldFlags;
    PassAddress(&pass, 0, d->refSurface[0], 0, 0);
    PassAddress(&pass, 1, s, r->sourceIndex, 0);
    if (p)
        PassAddress(&pass, 2, p, r->previousIndex, 0);
    else
        PassWord(&pass, 2, 0);
    PassAddress(&pass, 3, d->refSurface[1], 0, 0);
    DiList(&pass, 4, {g.w, g.l, d->fieldParity == 0 ? 1u : 0u, g.h});
    PassAddress(&pass, 8, d->refSurface[2], 1 - v, 0);
    PassAddress(&pass, 9, d->refSurface[2], v, 0);
    DiList(&pass, 10, {(flags & 5) == 0 ? 1u : 0u, DiChip(d) == kDiChip16 ? 1u : 0u});
    if (chip12)
        DiList(&pass, 12, {0xBA98BA98, 0xFEDCFEDC});
    else
        DiList(&pass, 12, {0xDCDC9898, 0xFEFEBABA});
    DiList(&pass, 14, {uint32_t(flags >> 5 & 1), d->motionFallback ? 1u : 0u});
    DiList(&pass, 16,
           {0x43210FED, 0x543210FE, 0x6543210F, 0x87654321, 0x98765432, 0x9A876543, 0, g.w - 8, 0xFEDCBA98});
    if (d->fieldParity == 1)
        DiList(&pass, 25, {0x7654BA98, 0xFEDCBA98, 0x76DC3298});
    else
        DiList(&pass, 25, {0xFEDC3210, 0xFEDCBA98, 0xFE54BA10});
    PassWords(&pass, 28, 4, 32);
    PassWords(&pass, 32, 5, 0);
    DiList(&pass, 37, {1, 2, 3});
    // Pairs of first word and value, each filling four words. The 21 groups cover words 40-123
    // without a gap, up to the ramp at 124.
    const uint32_t groups[][2] = {{40, 16},        {44, 1},         {48, 2},         {52, 3},        {56, 4},
                                  {60, 5},         {64, 6},         {68, 0xFFFF},    {72, 8},        {76, 0},
                                  {80, 0x400040},  {84, 0x10001},   {88, 0x20002},   {92, 0x30003},  {96, 0x40004},
                                  {100, 0xCD00CD}, {104, 0xFF00FF}, {108, 0x1F001F}, {112, 0x80008}, {116, 512},
                                  {120, 10}};
    for (const auto &group : groups)
        PassWords(&pass, group[0], 4, group[1]);
    DiRampPairs(&pass, 124);
    DiList(&pass, 128, {256, 768, 2816, 11008, 256, 768, 2816, ChromaRowStep(g.w) - 5376});
    DiList(&pass, 136, {0xEDCBA988, 0xFFEDCBA9, 0x65432100, 0x77654321});
    uint32_t n = 0;
    for (uint32_t y = 0; y < g.h; y += 8, ++n) {
        uint32_t *t = PassRecord(&pass);
        t[0] = y << 16;
        t[1] = n;
        t[2] = 1;
        t[3] = g.mr;
        t[4] = TileL8(0, y, g.w);
        // t[5] is the offset of a neighbouring row: the one 8 below with flags & 5, else the one
        // just above. At the frame's edge the substitute keeps the same odd or even parity. At
        // height 1080 the last strip, y = 1072, takes row 1078 instead of 1080; the first strip
        // takes row 1 instead of -1.
        if (flags & 5)
            t[5] = TileL8(0, y + 8 < g.h ? y + 8 : y + 6, g.w);
        else
            t[5] = TileL8(0, y > 0 ? y - 1 : 1, g.w);
    }
    // Two chroma records per 8-pixel column, numbered on from the left-edge ones. t[0] holds luma
    // coordinates while TileUV takes halved ones, so luma row 8 becomes chroma row 4. t[2] is not
    // written here, whereas the records above set it to 1.
    for (uint32_t x = 0; x < g.w; x += 8) {
        for (uint32_t half = 0; half < 2; ++half, ++n) {
            uint32_t *t = PassRecord(&pass);
            t[0] = x | (half ? 8u << 16 : 0);
            t[1] = n;
            t[3] = g.mr;
            t[4] = TileUV(x / 2, 4 * half, g.w / 2);
        }
    }
    PassLaunch launch;
    launch.kernel = 11;
    launch.descriptors = 0;
    launch.control = {64, 32, 40};
    EndVideoPass(&pass, launch);
    // Switched last, so that any earlier return, a skipped pass included, leaves the same half
    // current for the next try.
    d->pingPongIndex = 1 - v;
    return S_OK;
}

// Chroma pass of the multi-field chain, with one record per macroblock. It also runs without a
// previous frame; the two address words of that frame are then zero.
HRESULT RunMultiFieldStage3(VideoProcessDevice *d, const VideoPassRequest *r)
{
    CilResource *s = r->source, *p = r->previous;
    if (!s)
        return E_INVALIDARG;
    const DiGeometry g = DiGeom(s->width, s->height);
    if (!DiFrame(s, r->sourceIndex, g.w, g.h) || (p && !DiFrame(p, r->previousIndex, g.w, g.h)))
        return E_INVALIDARG;
    if (!DiFrame(d->refSurface[0], 0, g.w, g.h) || !DiFrame(d->refSurface[1], 0, g.w, g.h))
        return E_FAIL;
    if (!g.mbs)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, false, g.mbs); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, s, r->sourceIndex, 0);
    if (p)
        PassAddress(&pass, 1, p, r->previousIndex, 0);
    else
        PassWord(&pass, 1, 0);
    PassAddress(&pass, 2, s, r->sourceIndex, g.l);
    if (p)
        PassAddress(&pass, 3, p, r->previousIndex, g.l);
    else
        PassWord(&pass, 3, 0);
    PassAddress(&pass, 4, d->refSurface[1], 0, 0);
    PassAddress(&pass, 5, d->refSurface[1], 0, g.l);
    PassAddress(&pass, 6, d->refSurface[0], 0, g.l);
    DiList(&pass, 7, {DiChip(d) != kDiChip12 ? 1u : 0u, d->fieldParity == 0 ? 1u : 0u});
    PassWords(&pass, 9, 3, 0);
    PassWords(&pass, 12, 4, 3);
    DiList(&pass, 16, {0x7654BA98, 0xFEDC3210, 0x76DC3298, 0xFE54BA10});
    PassWords(&pass, 20, 5, 0);
    DiList(&pass, 25, {1, 2, 3});
    DiRampPairs(&pass, 28);
    // Rounding up in both directions gives mr * mc turns, the count announced to BeginVideoPass.
    // t[2] is the macroblock's number along the rows: (1600, 32) with mr 120 is 2 * 120 + 100 =
    // 340.
    for (uint32_t y = 0; y < g.h; y += 16)
        for (uint32_t x = 0; x < g.w; x += 16) {
            uint32_t *t = PassRecord(&pass);
            t[0] = x | y << 16;
            t[1] = g.mr;
            t[2] = (y / 16) * g.mr + x / 16;
            t[4] = TileL8(x, y, g.w);
            t[5] = TileUV(x / 2, y / 2, g.w / 2);
        }
    PassLaunch launch;
    launch.kernel = 14;
    launch.descriptors = 6;
    launch.control = {64, 16, 32};
    EndVideoPass(&pass, launch);
    return S_OK;
}

// Output pass of the multi-field chain. It takes its size from 'a' and uses sub-resource 0 of 'a'
// and 2 of 'b', so 'b' needs at least three. Unusable arguments give E_FAIL here, not E_INVALIDARG
// as in the other passes.
HRESULT RunMultiFieldStage4(VideoProcessDevice *d, CilResource *a, CilResource *b)
{
    if (!a || !a->subresources || !a->subresourceCount)
        return E_FAIL;
    const DiGeometry g = DiGeom(a->width, a->height);
    const uint32_t v = d->pingPongIndex & 1;
    if (!DiFrame(a, 0, g.w, g.h) || !DiFrame(b, 2, g.w, g.h) || !DiFrame(d->refSurface[0], 0, g.w, g.h) ||
        !DiFrame(d->refSurface[2], 0, g.w, g.h) || !DiFrame(d->refSurface[2], 1, g.w, g.h))
        return E_FAIL;
    if (!g.w || !g.h)
        return S_OK;
    const uint32_t columns = DiCeil(g.w, 8);
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, false, 4 * columns); begun != S_OK)
        return SkippedPassResult(begun);
    const uint32_t level = d->passLevel;
    // The level is held to 1-3 for s alone, giving 1, 2 or 4; p and p32 use it as it is. Level 2
    // gives s 2, p 16 and p32 48. The masks keep each value within 16 bits, because it is copied
    // into both halves of a word below, p = 16 becoming 0x00100010.
    const uint32_t s = 1u << ((level < 1 ? 1 : level > 3 ? 3 : level) - 1);
    const uint32_t p = (8 * level) & 0xFFFF, p32 = (8 * level + 32) & 0xFFFF;
    PassAddress(&pass, 0, d->refSurface[0], 0, g.l);
    PassAddress(&pass, 1, a, 0, 0);
    PassAddress(&pass, 2, d->refSurface[2], v, 0);
    DiList(&pass, 3, {g.l, g.w, d->motionFallback ? 1u : 0u, g.mbs, g.h, g.t8, g.tc, 0, 64});
    // Cleared once its value is in word 5. The pass has begun by then, so an earlier return keeps
    // the request for the next run.
    d->motionFallback = 0;
    PassAddress(&pass, 12, b, 2, 0);
    PassWord(&pass, 13, 0);
    // The other half of refSurface[2] from the one in word 2. The switch at the end of the pass
    // exchanges the two for the next run.
    PassAddress(&pass, 14, d->refSurface[2], 1 - v, 0);
    PassWord(&pass, 15, 0);
    PassWords(&pass, 16, 4, 4);
    PassWords(&pass, 20, 8, 5);
    PassWords(&pass, 28, 4, 7);
    PassWords(&pass, 32, 5, 0);
    DiList(&pass, 37, {1, 2, 3});
    const uint32_t groups[][2] = {{40, 0},          {44, 1},       {48, 2},          {52, 3},
                                  {56, s | s << 16}, {60, 0xC000C}, {64, 0xFFF4FFF4}, {68, 16},
                                  {72, p | p << 16}, {76, 0xFFFF},  {80, 255},        {84, 0x10001},
                                  {88, 0x20002},    {92, 0x30003}, {96, 0x40004},    {100, 0x50005},
                                  {104, 0x60006},   {108, 0x1F001F}, {112, p32 | p32 << 16}, {116, 0xFF00FF},
                                  {120, 0x60006}};
    for (const auto &group : groups)
        PassWords(&pass, group[0], 4, group[1]);
    DiRampPairs(&pass, 124);
    DiTileSteps(&pass, 128, g.w);
    uint32_t n = 0;
    // Two luma records per 8-pixel column, for rows 0 and 8, with t[2] set to 1. The second one
    // also carries the chroma offset for its row. At width 1920 these take numbers 0-479, and the
    // chroma loop below goes on with 480-959.
    for (uint32_t x = 0; x < g.w; x += 8) {
        uint32_t *t = PassRecord(&pass);
        t[0] = x, t[1] = n++, t[2] = 1, t[3] = g.mr, t[4] = TileL8(x, 0, g.w);
        t = PassRecord(&pass);
        t[0] = x | 8u << 16, t[1] = n++, t[2] = 1, t[3] = g.mr, t[4] = TileL8(x, 8, g.w),
        t[5] = TileUV(x / 2, 4, g.w / 2);
    }
    for (uint32_t x = 0; x < g.w; x += 8) {
        uint32_t *t = PassRecord(&pass);
        t[0] = x, t[1] = n++, t[3] = g.mr, t[4] = TileUV(x / 2, 0, g.w / 2);
        t = PassRecord(&pass);
        t[0] = x | 8u << 16, t[1] = n++, t[3] = g.mr, t[4] = TileUV(x / 2, 4, g.w / 2);
    }
    PassLaunch launch;
    launch.kernel = 12;
    launch.descriptors = 6;
    launch.control = {64, 20, 32};
    EndVideoPass(&pass, launch);
    // The same index that RunStripFieldStage2 switches, and again after the launch, so a pass that
    // did not run does not change halves.
    d->pingPongIndex = 1 - v;
    return S_OK;
}

// Deinterlaces from one source frame, with the flip surfaces and refSurface[0] and [1] as its
// working set. It does not look at the previous frame, and reads the size from the chosen
// sub-resource rather than from the resource.
HRESULT RunSingleFieldDeinterlace(VideoProcessDevice *d, const VideoPassRequest *r)
{
    CilResource *s = r->source;
    if (!s || !s->subresources || r->sourceIndex >= s->subresourceCount)
        return E_INVALIDARG;
    const DiGeometry g = DiGeom(s->subresources[r->sourceIndex].width, s->subresources[r->sourceIndex].height);
    if (!DiFrame(s, r->sourceIndex, g.w, g.h))
        return E_INVALIDARG;
    if (!DiYuy2(d->flipSurface[0], g.w, g.h) || !DiYuy2(d->flipSurface[1], g.w, g.h) ||
        !DiFrame(d->refSurface[0], 0, g.w, g.h) || !DiFrame(d->refSurface[1], 0, g.w, g.h) ||
        !DiFrame(d->refSurface[1], 1, g.w, g.h))
        return E_FAIL;
    // The extra surface is optional. A null one or an index out of range counts as absent and is
    // no error; words 16-18 are then zero.
    CilResource *e = r->extra && r->extra->subresources && r->extraIndex < r->extra->subresourceCount ? r->extra
                                                                                                      : nullptr;
    // At most 34 groups, with one record each instead of four quadrants. 8160 macroblocks give
    // step 240 and 34 records.
    const uint32_t step = (g.mbs + 33) / 34;
    if (!g.mbs)
        return S_OK;
    VideoPass pass;
    if (const HRESULT begun = BeginVideoPass(&pass, d, g.w, g.h, false, DiGroups(g.mbs, step)); begun != S_OK)
        return SkippedPassResult(begun);
    PassAddress(&pass, 0, d->flipSurface[0], 0, 0);
    PassAddress(&pass, 1, s, r->sourceIndex, 0);
    PassAddress(&pass, 2, d->flipSurface[1], 0, 0);
    PassBufferAddress(&pass, 3, kPassMacroblockTable, 0);
    PassAddress(&pass, 4, d->refSurface[1], 0, g.l);
    PassAddress(&pass, 5, s, r->sourceIndex, g.l);
    PassAddress(&pass, 6, d->refSurface[1], 1, g.l);
    PassAddress(&pass, 7, d->refSurface[0], 0, g.l);
    DiList(&pass, 8, {g.w, step, g.mbs, g.h, 0, g.t8, 0, DiChip(d) != kDiChip12 ? 1u : 0u});
    PassWord(&pass, 16, e ? DiCeil(e->width, 64) : 0);
    if (e)
        PassAddress(&pass, 17, e, r->extraIndex, 0);
    else
        PassWord(&pass, 17, 0);
    DiList(&pass, 18, {e ? 1u : 0u, 0, 0x7E5C3A18, 2, 0, 0x101});
    PassWords(&pass, 24, 3, 0);
    DiList(&pass, 27, {0x80, 0, 2, 0, 0x181});
    PassWords(&pass, 32, 5, 0);
    DiSharedTail(&pass, 3);
    PassWords(&pass, 80, 4, 0x20002);
    PassWords(&pass, 84, 4, 15);
    PassWords(&pass, 88, 4, 0x80008);
    PassWords(&pass, 92, 4, 0x200020);
    DiPermutations(&pass);
    DiList(&pass, 104, {0x688688, 0xFACFAC, 0x32BA1098, 0x76FE54DC});
    PassWords(&pass, 108, 4, 0xFF00FF);
    PassWords(&pass, 112, 4, 0x400040);
    PassWords(&pass, 116, 4, 7);
    PassWords(&pass, 120, 4, 0);
    uint32_t number = 0;
    for (uint32_t m = 0; m < g.mbs; m += step, ++number) {
        // Unlike DiQuadrants, this numbers macroblocks down the columns, so it divides by mc. At
        // 1920x1080, m = 240 is column 3, row 36, or (48, 576).
        const uint32_t x = (m / g.mc) * 16, y = (m % g.mc) * 16;
        uint32_t *t = PassRecord(&pass);
        t[0] = x | y << 16;
        t[2] = g.mr;
        t[4] = m;
        t[5] = number;
        t[8] = TileL8(x, y, g.w);
        // Offsets of the rows 32 below, 16 above and 16 below, each falling back to the record's
        // own row where that would leave the frame. At height 1080 and y = 1056, row 1088 is
        // outside and becomes 1056, while row 1072 is still used.
        t[9] = TileL8(x, y + 32 < g.h ? y + 32 : y, g.w);
        t[10] = TileL8(x, y > 0 ? y - 16 : 0, g.w);
        t[11] = TileL8(x, y + 16 < g.h ? y + 16 : y, g.w);
        // Eight bytes per macroblock in the same column order, which makes this 8 * m: for m = 240
        // it is 8 * (3 * 68 + 36) = 1920. The order must stay in step with that of x and y above.
        t[12] = 8 * ((x / 16) * g.mc + y / 16);
        t[13] = TileUV(x / 2, y / 2, g.w / 2);
    }
    PassLaunch launch;
    launch.kernel = 7;
    launch.descriptors = 6;
    launch.control = {64, 32, 64};
    EndVideoPass(&pass, launch);
    return S_OK;
}
