// The blit template and its per-draw builder (see blt_template.h).
#include "resource/blt_template.h"
#include "resource/tile.h"

#include <cstring>

namespace
{

// One run of template words starting at a word index; chip-14 runs replace
// the common values where the chip differs.
struct TemplateRun {
    // Word index into the template block, not a byte offset. Runs are listed in ascending order,
    // and the gaps between them stay zero until a draw fills them.
    uint16_t first;
    // Number of leading entries of words that are copied. The rest of the fixed array is padding
    // and does not reach the block.
    uint8_t count;
    uint32_t words[18];
};

// These runs hold the words both chip kinds start from. A run often stops just before a value that
// depends on the draw: the run at 225 is one word long because TargetPart supplies word 226.
constexpr TemplateRun kCommonRuns[] = {
    {0, 3, {0x54005803, 0x5400280E, 0x54003406}},
    {8, 1, {0x41440015}},
    {77, 7, {0x24000000, 0x4, 0x24005C14, 0x13000, 0x24005DE0, 0x100, 0x24005C10}},
    {85, 1, {0x24005C40}},
    {87, 2, {0x24005C44, 0x10}},
    {91, 2, {0x24005C20, 0x08100802}},
    {94, 1, {0x56002820}},
    {97, 1, {0x24005CC0}},
    {99, 1, {0x24005D00}},
    {101, 3, {0x24005D40, 0x801C, 0x24005D60}},
    {105, 7, {0x24002910, 0x80000001, 0x24002920, 0x08204000, 0x24002928, 0x100, 0x24002948}},
    {113, 7, {0x24002914, 0x80000001, 0x24002A50, 0, 0x24002914, 0x1, 0x24002900}},
    {121, 1, {0x24002D38}},
    {123, 1, {0x24002D40}},
    {125, 5, {0x24002C00, 0x80000000, 0x24032CB8, 0x23222120, 0x80002524}},
    {132, 5, {0x24003400, 0x80000001, 0x24003410, 0x04104000, 0x24003418}},
    {138, 3, {0x240034A0, 0x40000000, 0x24003438}},
    {164,
     14,
     {0x24000E00, 0, 0x24000E40, 0, 0x24001028, 0, 0x24000D00, 0, 0x24000D40, 0x3F800000, 0x24000E80, 0x1,
      0x24000E84, 0x194}},
    {178,
     17,
     {0x24000D80, 0, 0x24000DC0, 0, 0x24000EF0, 0, 0x24000E94, 0x2180, 0x24000E98, 0, 0x24001000, 0x13E,
      0x24001004, 0, 0x24001008, 0, 0x2400100C}},
    {196,
     18,
     {0x24001400, 0x4080, 0x2400143C, 0x88888888, 0x24001800, 0x100000, 0x24001804, 0xFFFF, 0x24001834,
      0x88888888, 0x54001408, 0x54001803, 0x24001814, 0, 0x54001804, 0x24001C00, 0x004F2007, 0x24001C04}},
    {215, 9, {0x24001C4C, 0x88888888, 0x24001C50, 0, 0x24001C54, 0, 0x54001808, 0x54001C03, 0x24001C20}},
    {225, 1, {0x2400587C}},
    {227, 1, {0x2400589C}},
    {229, 1, {0x240059E4}},
    {231, 1, {0x240059C4}},
    {236, 1, {0x24001C10}},
    {238, 1, {0x24001C40}},
    {240, 2, {0x54001C04, 0x24002000}},
    {245, 1, {0x24002084}},
    {247, 2, {0x24002088, 0x88888888}},
    {256, 8, {0x24004400, 0, 0x24004404, 0x08140600, 0x24034550, 0x49000, 0, 0xFFC00}},
    {274, 7, {0x24004408, 0x20006000, 0, 0x24004448, 0x1000, 0x24004750, 0x90}},
    {282, 1, {0x55004802}},
    {286, 1, {0x24034450}},
    {295, 5, {0x24004880, 0x4, 0x24005400, 0x1, 0x24005410}},
    {304, 5, {0x24005800, 0x2, 0x24005804, 0x380, 0x24005808}},
    {315, 1, {0x2400581C}},
    {317, 3, {0x24005868, 0x00C00007, 0x2400586C}},
    {321, 2, {0x240759A4, 0x3C01}},
    {337, 1, {0x0900000D}},
    {339, 2, {0x3, 0x1}},
    {345, 1, {0x54005803}},
    {351,
     11,
     {0x5400280E, 0x54003406, 0x54001408, 0x54001803, 0x54001808, 0x54001C03, 0x24000000, 0x3D, 0x54001C04,
      0x54001804, 0x55004802}},
    {365, 1, {0x54005C01}},
};

// Words of the other chips only (chip 14 leaves them zero).
constexpr TemplateRun kOtherChipRuns[] = {
    {249, 7, {0x24002400, 0x4, 0x24002404, 0x1249, 0, 0x24002444, 0x88888888}},
};

// Apply these after the common runs, because they overlap: word 278 changes from 0x1000 to 0x1030,
// and words 298 and 299 from 0x1 and 0x24005410 to 0x20 and 0. The other entries fill words the
// common runs leave zero.
constexpr TemplateRun kChip14Runs[] = {
    {142, 1, {0x240034B0}},
    {242, 3, {0x1, 0x24002004, 0x9A20}},
    {278, 1, {0x1030}},
    {298, 2, {0x20, 0}},
    {301, 1, {0x24005404}},
};

// The engine fence blocks of the other chips: engines 7 and 8, with the
// wait values of a fresh fence table.
void FenceBlock(uint32_t *at, uint32_t engine)
{
    at[0] = 0x55000008;
    at[1] = 0;
    // The engine number sits in bits 16 to 20, so engine 7 gives 0x55270004 and engine 8 gives
    // 0x55280004.
    at[2] = 0x55200004 | (engine & 31) << 16;
    at[3] = 0;
    at[4] = 0x18040000;
}

// There is no bounds check: first + count of a run must stay inside the block. A later run
// overwrites an earlier one, which the chip-14 table relies on.
void ApplyRuns(uint32_t *block, const TemplateRun *runs, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < runs[i].count; ++k)
            block[runs[i].first + k] = runs[i].words[k];
}

uint32_t FloatWord(float f)
{
    // Copies the bits instead of converting the value, so 1.0f becomes 0x3F800000 and not 1.
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

int32_t Abs(int32_t v)
{
    return v < 0 ? -v : v;
}

void SetHalf(uint32_t *block, uint32_t half, uint32_t value)
{
    // half counts 16-bit units, an odd one being the upper half of its word: half 331 is the top
    // of word 165. The other half is kept, so two values sharing a word can be set in either
    // order.
    uint32_t &w = block[half / 2];
    if (half & 1)
        w = (w & 0xFFFFu) | (value & 0xFFFFu) << 16;
    else
        w = (w & 0xFFFF0000u) | (value & 0xFFFFu);
}

// Vertex v's words: position x, y, z, w then the texture coordinates.
uint32_t *Vertex(uint32_t *block, uint32_t v)
{
    return block + kEngBltVertexWord + v * kEngBltVertexFloats;
}

// The rotation rows: vertex positions from the destination box.
void Positions(int32_t r, int32_t L, int32_t T, int32_t R, int32_t B, float out[3][2])
{
    // The draw is one triangle, so its two far corners lie at twice the box size and the scissor
    // cuts off the surplus. A box of 0,0 to 100,50 gives (0,0), (200,0), (0,100) by default.
    // Vertex 0 is where the source's top left lands, vertex 1 continues along the source's x and
    // vertex 2 along its y. Code 2 therefore starts at (0,50) and runs x upwards to (0,-50).
    const int32_t W = R - L, H = B - T;
    int32_t p[3][2];
    switch (r) {
    case 2:
        p[0][0] = L, p[0][1] = B, p[1][0] = L, p[1][1] = T - H, p[2][0] = R + W, p[2][1] = B;
        break;
    case 3:
        p[0][0] = R, p[0][1] = B, p[1][0] = L - W, p[1][1] = B, p[2][0] = R, p[2][1] = T - H;
        break;
    case 4:
        p[0][0] = R, p[0][1] = T, p[1][0] = R, p[1][1] = B + H, p[2][0] = L - W, p[2][1] = T;
        break;
    default:
        p[0][0] = L, p[0][1] = T, p[1][0] = R + W, p[1][1] = T, p[2][0] = L, p[2][1] = B + H;
        break;
    }
    for (int v = 0; v < 3; ++v)
        out[v][0] = static_cast<float>(p[v][0]), out[v][1] = static_cast<float>(p[v][1]);
}

// The mirror flag counts as one step on top of the three-bit rotation field, so field 2 with
// mirror gives 3. If that leaves 0 or 1 and both surfaces carry their flag bits, the source's own
// rotation is undone: 2 and 4 are opposite quarter turns and swap, while 3 is a half turn and its
// own inverse. SourcePart and TargetPart both call this, so vertices and viewport agree on the
// turn.
int32_t RotationCode(const EngBltSurface *src, const EngBltSurface *dst, const EngBltParams *p)
{
    int32_t r = (p->flags & kEngBltMirror ? 1 : 0) + static_cast<int32_t>((p->flags >> kEngBltRotationShift) & 7);
    if ((r == 0 || r == 1) && (dst->miscFlags & 0x20) && (src->miscFlags & 0x10)) {
        if (src->rotation == 2)
            r = 4;
        else if (src->rotation == 3)
            r = 3;
        else if (src->rotation == 4)
            r = 2;
    }
    return r;
}

// The source's sampled size (see the viewport's rule for the target).
void SourceSize(const EngBltSurface *src, const EngBltParams *p, uint32_t *w, uint32_t *h)
{
    *w = src->width, *h = src->height;
    if (src->blockUnits || (p->flags & kEngBltPaddedSource))
        *w = src->paddedWidth, *h = src->paddedHeight;
    // An untiled surface in block units counts the rows up to tileY as part of its height.
    // TextureWords adds the same amount, and the two must stay in step or the normalised
    // coordinates would scale against a different height.
    if (src->blockUnits && !src->tiled)
        *h += src->tileY;
    // The swap comes after the tileY adjustment, so that the extra rows are added to the surface's
    // stored height and not to its width.
    if (((src->miscFlags & 0x10) || (p->flags2 & 1)) && (src->rotation == 2 || src->rotation == 4)) {
        const uint32_t t = *w;
        *w = *h, *h = t;
    }
    // Both sizes are used as divisors for the texture coordinates, so zero is raised to one.
    if (!*w)
        *w = 1;
    if (!*h)
        *h = 1;
}

// Direction coordinates of a packed cube face for (s, t) in [0, 1].
void CubeDirection(uint32_t face, float s, float t, uint32_t out[3])
{
    // The major axis is a hair longer than 0.5 so that it stays the largest component at the
    // face's edge, where a or b reaches 0.5 in magnitude. Even faces point along the positive axis
    // and odd ones along the negative. The result is linear in s and t, so interpolation over the
    // oversized triangle still gives the right direction inside the box.
    const float major = (face & 1) ? -0.5000001f : 0.5000001f;
    const float a = s - 0.5f, b = t - 0.5f;
    float x, y, z;
    switch (face) {
    case 0:
    case 1:
        x = major, y = face == 0 ? -b : b, z = a;
        break;
    case 2:
    case 3:
        y = major, x = a, z = face == 3 ? -b : b;
        break;
    default:
        z = major, x = face == 5 ? -a : a, y = b;
        break;
    }
    out[0] = FloatWord(x), out[1] = FloatWord(y), out[2] = FloatWord(z);
}

void SourcePart(uint32_t *block, const EngBltSurface *src, const EngBltSurface *dst, const EngBltParams *p)
{
    uint32_t w, h;
    SourceSize(src, p, &w, &h);
    const int32_t r = RotationCode(src, dst, p);
    float pos[3][2];
    Positions(r, p->dstBox[0], p->dstBox[1], p->dstBox[2], p->dstBox[3], pos);
    const float l = static_cast<float>(p->srcBox[0]), t = static_cast<float>(p->srcBox[1]);
    const float rr = static_cast<float>(p->srcBox[2]), b = static_cast<float>(p->srcBox[3]);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The coordinates are doubled past the box just as Positions doubles the vertices, so the box
    // edge falls halfway along the triangle's sides. A source box of 0,0 to 64,32 in a 128 by 128
    // surface gives (0,0), (1,0), (0,0.5), whose midpoints 0.5 and 0.25 are the box's right and
    // bottom edges.
    const float uv[3][2] = {{l / fw, t / fh}, {(rr + (rr - l)) / fw, t / fh}, {l / fw, (b + (b - t)) / fh}};
    float third = 0.0f;
    // Kind 4 needs a third coordinate. With the slice flag it is the centre of the target slice:
    // slice 1 of 4 gives 3/8. Without it, it is the source slice over the source depth: slice 1 of
    // 4 gives 1/4. A depth of zero counts as one to keep the division defined.
    if (src->kind == 4) {
        if (p->flags & kEngBltVolumeSlice)
            third = (2.0f * static_cast<float>(p->dstSlice) + 1.0f) /
                    (2.0f * static_cast<float>(dst->depth ? dst->depth : 1));
        else
            third = static_cast<float>(p->srcSlice) / static_cast<float>(src->depth ? src->depth : 1);
    }
    for (uint32_t v = 0; v < 3; ++v) {
        uint32_t *at = Vertex(block, v);
        at[0] = FloatWord(pos[v][0]);
        at[1] = FloatWord(pos[v][1]);
        at[2] = FloatWord(0.0f);
        at[3] = FloatWord(1.0f);
        // This condition must match the one under which TextureType returns 4, since that type
        // takes a direction instead of u, v and a third coordinate. The remainder by 6 picks the
        // face within an array of cubes.
        if (src->kind == 5 && src->packedTail) {
            CubeDirection(src->sliceIndex % 6, uv[v][0], uv[v][1], at + 4);
        } else {
            at[4] = FloatWord(uv[v][0]);
            at[5] = FloatWord(uv[v][1]);
            at[6] = FloatWord(third);
        }
    }

    // Filter: 1:1 samples point, a stretch linear unless asked otherwise.
    const int32_t sw = Abs(p->srcBox[2] - p->srcBox[0]), sh = Abs(p->srcBox[3] - p->srcBox[1]);
    const int32_t dw = Abs(p->dstBox[2] - p->dstBox[0]), dh = Abs(p->dstBox[3] - p->dstBox[1]);
    // A colour-keyed draw samples points even when it stretches, because a filtered texel would
    // mix key and picture colours and no longer compare equal to the key.
    if ((sw == dw && sh == dh) || (p->flags & kEngBltColorKey) || p->pointFilter == 1)
        block[261] &= ~0xF0u;
    else
        block[261] = (block[261] & ~0xA0u) | 0x50u;
    // Applies to pure enlargement: neither axis shrinks and at least one grows. It takes the
    // template's 5 in bits 18 to 21 down to 0. A 64 by 64 source clears the field when drawn to
    // 128 by 64, but not when drawn to 128 by 32.
    if (dw >= sw && dh >= sh && (dw > sw || dh > sh))
        block[259] &= ~(0xFu << 18);

    // Scissor: the clip rectangle or the destination box, as first and last.
    int32_t x0, y0, x1, y1;
    if (p->flags & kEngBltClip) {
        x0 = p->clipRect[0], y0 = p->clipRect[1], x1 = p->clipRect[2], y1 = p->clipRect[3];
    } else {
        x0 = p->dstBox[0], y0 = p->dstBox[1], x1 = p->dstBox[2], y1 = p->dstBox[3];
    }
    // A mirrored box can have its right edge left of its left edge. The scissor needs the smaller
    // value first, so the ends are put in order here and below.
    if (x1 < x0) {
        const int32_t s = x0;
        x0 = x1, x1 = s;
    }
    if (y1 < y0) {
        const int32_t s = y0;
        y0 = y1, y1 = s;
    }
    // Halves 358 and 359 share word 179, and 362 and 363 share word 181. The box ends are
    // exclusive and the stored last pixel is inclusive, so y from 10 to 50 is stored as 10 and 49,
    // making word 181 0x0031000A.
    SetHalf(block, 358, static_cast<uint32_t>(x0));
    SetHalf(block, 359, static_cast<uint32_t>(x1 - 1));
    SetHalf(block, 362, static_cast<uint32_t>(y0));
    SetHalf(block, 363, static_cast<uint32_t>(y1 - 1));
}

// The conversion-mode source: the same geometry without rotation.
void ConvertSourcePart(uint32_t *block, const EngBltSurface *src, const EngBltParams *p)
{
    uint32_t w, h;
    SourceSize(src, p, &w, &h);
    const float L = static_cast<float>(p->dstBox[0]), T = static_cast<float>(p->dstBox[1]);
    // Twice the far edge minus the near edge is the same doubling SourcePart uses: a box from 10
    // to 30 reaches to 50, with 30 halfway. This path leaves the filter and scissor words as they
    // are in the block.
    const float R = static_cast<float>(2 * p->dstBox[2] - p->dstBox[0]);
    const float B = static_cast<float>(2 * p->dstBox[3] - p->dstBox[1]);
    const float l = static_cast<float>(p->srcBox[0]), t = static_cast<float>(p->srcBox[1]);
    const float r = static_cast<float>(2 * p->srcBox[2] - p->srcBox[0]);
    const float b = static_cast<float>(2 * p->srcBox[3] - p->srcBox[1]);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float v[3][4] = {{L, T, l / fw, t / fh}, {R, T, r / fw, t / fh}, {L, B, l / fw, b / fh}};
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t *at = Vertex(block, k);
        at[0] = FloatWord(v[k][0]), at[1] = FloatWord(v[k][1]);
        at[2] = FloatWord(0.0f), at[3] = FloatWord(1.0f);
        at[4] = FloatWord(v[k][2]), at[5] = FloatWord(v[k][3]), at[6] = 0;
    }
    block[102] = (block[102] & 0xFFFF0000u) | 0x20u;
}

// The result must suit the coordinates SourcePart writes: 3 uses the third coordinate and 4 a cube
// direction. A cube without a packed tail is described as type 6, like a kind 3 array, and unknown
// kinds fall back to 2.
uint32_t TextureType(const EngBltSurface *s)
{
    switch (s->kind) {
    case 1:
        return 0;
    case 2:
        return s->arraySize > 1 ? 5 : 1;
    case 3:
        return s->arraySize > 1 ? 6 : 2;
    case 4:
        return 3;
    case 5:
        return s->packedTail ? 4 : 6;
    default:
        return 2;
    }
}

// The size field of a surface: the pitch in 64-byte units, or for a tiled
// surface its width in elements: its tiles across times the tile width of
// its element size.
uint32_t PitchField(const EngBltSurface *s)
{
    // The field has 13 bits and the division drops any part of the pitch below 64 bytes: a pitch
    // of 1024 is stored as 16.
    if (!s->tiled)
        return (s->pitch / 64) & 0x1FFF;
    // A surface whose element size has no tile shape gets a width field of 0. The draw is still
    // built, as no error is passed on.
    CilTileLog2 tile;
    if (!resTileLog2(s->bitsPerElement, nullptr, &tile))
        return 0;
    return (s->tilesAcross << tile.width) & 0x1FFF;
}

// A texture description of four words: address >> 14 with the format,
// untiled flag; pitch or tile width with the type and sRGB read; size;
// array slice, with the first element's offset from the 16 KB address in
// 64-byte units.
void TextureWords(uint32_t *at, const EngBltSurface *s, uint32_t srgbRead, uint32_t paddedSource)
{
    // The address is split between two words: bits 14 and up go to word 0 and the remainder to
    // word 3 in 64-byte units. For 0x104080 that is 0x41 and 2. The lowest six bits are dropped,
    // so a surface must start on a 64-byte boundary.
    const uint32_t address = s->gpuAddress + s->sliceOffset;
    at[0] = (address >> 14) & 0x3FFFF;
    at[0] |= (s->format & 0x7F) << 20;
    if (!s->tiled)
        at[0] |= 0x80000000u;
    at[1] = PitchField(s);
    at[1] |= (TextureType(s) & 7) << 16;
    if (srgbRead)
        at[1] |= 1u << 20;
    // The size the coordinates are normalised by: padded in block units.
    uint32_t w = s->width, h = s->height;
    if (s->blockUnits || paddedSource) {
        w = s->paddedWidth, h = s->paddedHeight;
        if (s->blockUnits && !s->tiled)
            h += s->tileY;
    }
    // Sizes are stored less one in 13 bits, so 256 by 128 becomes 0x007F00FF. A zero size is
    // stored as 0, the same as a size of one.
    at[2] = ((w ? w - 1 : 0) & 0x1FFF) | ((h ? h - 1 : 0) & 0x1FFF) << 16;
    at[3] = (s->depth ? s->depth - 1 : 0) & 0x7FF;
    at[3] |= ((address & 0x3FFF) >> 6) << 16;
    // A level inside a shared tile: its place in the tile, in elements.
    if (s->tiled && !s->blockUnits) {
        at[1] |= (s->tileX & 0x7F) << 21;
        at[3] |= (s->tileY & 0x7F) << 24;
    }
}

void TargetPart(uint32_t *block, uint32_t chip14, const EngBltSurface *src, const EngBltSurface *dst,
                const EngBltParams *p)
{
    const uint32_t f = p->flags;
    // Viewport.
    uint32_t w = dst->width, h = dst->height;
    if (dst->blockUnits || (f & (kEngBltPadded | kEngBltPaddedSource)))
        w = dst->paddedWidth, h = dst->paddedHeight;
    if (dst->blockUnits && !dst->tiled)
        h += dst->tileY;
    const int32_t r = RotationCode(src, dst, p);
    // A quarter turn exchanges the target's sides, so the viewport follows unless the caller asks
    // to keep it. The half turn, code 3, needs no exchange.
    if ((r == 2 || r == 4) && !(f & kEngBltKeepViewport)) {
        const uint32_t t = w;
        w = h, h = t;
    }
    const uint32_t wm = w ? w - 1 : 0, hm = h ? h - 1 : 0;
    // Width less one goes to the low half of word 183 and the top of word 165, height less one to
    // the high half of 183 and the top of 167. A target of 1920 by 1080 makes word 183 0x0437077F.
    SetHalf(block, 366, wm);
    SetHalf(block, 331, wm);
    SetHalf(block, 367, hm);
    SetHalf(block, 335, hm);

    const uint32_t address = dst->gpuAddress + dst->sliceOffset;
    if (f & kEngBltDepthTarget) {
        // The depth layout overwrites the template's own words at 225, 227, 229 and 231, not just
        // the values between them. The colour branch below does not write those four, so it needs
        // a block in which they still hold the template's contents.
        block[225] = 0x24031C28;
        block[226] = (dst->tilesAcross & 0x7F) << 1;
        block[227] = (address >> 14) & 0x3FFFF;
        block[228] = dst->pitch;
        block[229] = 0;
        // Depth kind 2 gives code 1, kinds 4 and 5 give 2, and the rest give 0. The code is stored
        // twice, in words 231 and 233, and both must agree.
        uint32_t code = 0;
        if (dst->depthKind == 2)
            code = 1;
        else if (dst->depthKind == 4 || dst->depthKind == 5)
            code = 2;
        block[230] = 0x24005870;
        block[231] = code;
        block[232] = 0x24001C18;
        block[233] = code;
        block[238] = 0x24001C40;
        // No colour is written: target 0 keeps whatever surface an earlier
        // draw left in it, so its write enable and mask go.
        block[322] &= ~(0x3C00u | 1u);
        if (!chip14) {
            // These five words have the shape of FenceBlock with engine 22 and the values 1
            // instead of 0. They fit the gap the template leaves at 346 to 350, which stays zero
            // on chip 14.
            block[346] = 0x55000008;
            block[347] = 1;
            block[348] = 0x55360004;
            block[349] = 1;
            block[350] = 0x18040000;
        }
    } else {
        // The low six bits of the template word are kept beside the address, so the target too
        // must start on a 64-byte boundary.
        block[226] = (address & ~0x3Fu) | (block[226] & 0x3F);
        block[228] = (block[228] & ~0x1FFFu) | PitchField(dst);
        block[230] = (block[230] & 0xFF000000u) | (dst->sliceUnits & 0xFFFFFF);
        // The fields for format, sRGB, class and mode are cleared before they are set, because the
        // block may still hold an earlier draw's values. The template's 0x3C01 survives: format
        // 0x3F with class 1 and sRGB on gives 0x00103E7F.
        uint32_t control = block[322] & ~(0x1FEu | 0x200u | 0x300000u | 0x1800000u);
        control |= (dst->format & 0xFF) << 1;
        control |= (dst->formatClass & 3) << 20;
        if ((dst->srgb && !(f & (kEngBltResolve | kEngBltNoSrgb))) || (p->flags2 & 2))
            control |= 0x200;
        // Mode 3 is split like mode 1, as the target's own views and the
        // CPU copies take it.
        if (dst->xrgbMode == 1 || dst->xrgbMode == 3)
            control |= 0x800000;
        else if (dst->xrgbMode == 2)
            control |= 0x1800000;
        block[322] = control;
        // The fields do not overlap: last array slice in bits 0 to 8 (chip 14), log2 sizes from 9
        // and 12, tile position from 15 and 22, untiled flag at 29. A tiled target at tileX 8,
        // tileY 0 with both log2 sizes 3 gives 0x43600 on the other chips.
        uint32_t slice = 0;
        if (chip14)
            slice |= (dst->arraySize ? dst->arraySize - 1 : 0) & 0x1FF;
        if (!dst->tiled)
            slice |= 1u << 29;
        if (!dst->blockUnits)
            slice |= (dst->tileX & 0x7F) << 15 | (dst->tileY & 0x7F) << 22 | (dst->log2Width & 7) << 9 |
                     (dst->log2Height & 7) << 12;
        block[232] = slice;
    }

    // Source texture.
    TextureWords(block + 287, src, src->srgb && !(f & (kEngBltResolve | kEngBltNoSrgb)), f & kEngBltPaddedSource);
    // Both words follow a 0x55004802 in the template and take the surface's base address, without
    // the slice offset that TextureWords adds.
    block[283] = src->gpuAddress;
    block[362] = src->gpuAddress;

    if (f & (kEngBltTinyValues | kEngBltDepthTarget))
        block[237] |= 0x40;
    if (f & kEngBltNoBindingSync)
        block[322] &= ~0x3C00u;
    // The bit is written in both cases, so a draw that turned it off does not affect the next one
    // using the same block.
    block[126] = (block[126] & 0x7FFFFFFFu) | (f & kEngBltNoTextureCache ? 0 : 0x80000000u);
    if (f & kEngBltTinyValues) {
        block[169] = 1, block[171] = p->tinyValues[0], block[173] = p->tinyValues[1];
    } else {
        // Puts back the template's values, undoing what an earlier draw with the flag left.
        // 0x3F800000 is 1.0f.
        block[169] = 0, block[171] = 0, block[173] = 0x3F800000;
    }
}

uint32_t ByteOver255(uint32_t value, uint32_t shift)
{
    return FloatWord(static_cast<float>((value >> shift) & 0xFF) / 255.0f);
}

// Four instructions as word pairs: the first three load a constant into temporaries 9, 10 and 11,
// and the last is a no-operation. The constants are the even words, which is why the key's
// channels go to block words 42, 44 and 46.
constexpr uint32_t kKeyFragment[8] = {0x00000000, 0x003F04C0, 0x00000000, 0x003F0540,
                                      0x00000000, 0x003F05C0, 0x00000003, 0x003E0078};
// The default key words of the key program's data: no channel weighted, an
// exact match.
constexpr uint32_t kDefaultKeyWords[6] = {0x3F800000, 0, 0x3F800000, 0, 0x3A800000, 0};

void ColorKeyPart(uint32_t *block, const EngBltParams *p, uint32_t srcFormat)
{
    block[40] = 0x41440007;
    block[50] = 0x41440003;
    block[56] = 0x41440001;
    block[71] = 0x56003418;
    block[73] = 0xFFFFF000;
    // The fragment and the default data are rewritten before the format is looked at, so each case
    // below changes just the words that differ and nothing of an earlier key remains.
    std::memcpy(block + 42, kKeyFragment, sizeof kKeyFragment);
    const uint32_t slots[6] = {52, 53, 54, 55, 58, 59};
    for (int i = 0; i < 6; ++i)
        block[slots[i]] = kDefaultKeyWords[i];
    const uint32_t key = p->colorKey;
    const uint32_t one = 0x3F800000;
    switch (srcFormat) {
    case 61:
        // A single-channel format takes its key from the lowest byte. The other two channels and
        // the first words of both weight pairs are set to zero.
        block[42] = ByteOver255(key, 0);
        block[44] = block[46] = block[52] = block[54] = 0;
        block[58] = 0x3A000000;
        break;
    case 80:
    case 81:
        block[42] = ByteOver255(key, 16);
        block[44] = ByteOver255(key, 8);
        block[46] = ByteOver255(key, 0);
        block[52] = block[54] = one;
        block[58] = 0x3AC00000;
        // The tolerance is about 0.0015, less than half of the 1/255 step between neighbouring
        // 8-bit values, so rounding is forgiven but the next value does not match.
        break;
    case 82:
        // The key is a packed 5-6-5 value, scaled per field: 0xF800 gives 1, 0, 0. The steps are
        // coarser here, so the tolerance rises to about 0.0059, still under half of 1/63.
        block[42] = FloatWord(static_cast<float>((key >> 11) & 31) / 31.0f);
        block[44] = FloatWord(static_cast<float>((key >> 5) & 63) / 63.0f);
        block[46] = FloatWord(static_cast<float>(key & 31) / 31.0f);
        block[52] = block[54] = one;
        block[58] = 0x3BC00000;
        break;
    default:
        break;
    }
}

// A key's red, green, blue and alpha bytes as four floats.
void KeyFloats(uint32_t *at, uint32_t key)
{
    at[0] = ByteOver255(key, 16);
    at[1] = ByteOver255(key, 8);
    at[2] = ByteOver255(key, 0);
    at[3] = ByteOver255(key, 24);
}

void FloatKeyPart(uint32_t *block, const EngBltParams *p)
{
    // Here the key is four plain floats in words 42 to 45, not constants inside instructions, so
    // word 40 differs from the one ColorKeyPart writes.
    block[40] = 0x41440003;
    KeyFloats(block + 42, p->colorKey);
    block[148] = 0xFFFFFF00;
    block[144] = 0x240034D0;
    block[146] = 0x56003408;
    // Clears bits 9 to 12 and sets bit 8, turning the template's 0x04104000 into 0x04104100.
    block[135] = (block[135] & ~(0xFu << 9)) | 0x100u;
}

void ConvertPart(uint32_t *block, const EngBltSurface *dst, const EngBltParams *p)
{
    // The destination is described as a second texture straight after the source's four words at
    // 287 to 290, and word 286 changes to go with it.
    block[286] = 0x24074450;
    TextureWords(block + 291, dst, 0, 0);
    // The target slice takes over the upper half, where TextureWords had put the address remainder
    // and tileY. The depth in the lower half stays.
    block[294] = (block[294] & 0xFFFF) | (p->dstSlice & 0x7FF) << 16;
    // With two keys, the low one goes to words 42 to 45 and the high one to 52 to 55. A single key
    // uses the same words as an ordinary float-keyed draw.
    if (p->flags & kEngBltTwoColorKey) {
        block[40] = 0x41440003;
        KeyFloats(block + 42, p->colorKey);
        block[50] = 0x41440003;
        KeyFloats(block + 52, p->colorKeyHigh);
        block[144] = 0x240034D0;
        block[146] = 0x240034D8;
        block[148] = 0x56003408;
    } else {
        FloatKeyPart(block, p);
    }
}

} // namespace

void engInitBltTemplate(uint32_t *block, uint32_t chip14)
{
    // Word 77 doubles as the "already filled" mark, since the common runs make it non-zero. A new
    // block must therefore have zero there, or it would be taken as ready and left unfilled.
    if (block[77])
        return;
    std::memset(block, 0, kEngBltTemplateBytes);
    ApplyRuns(block, kCommonRuns, sizeof kCommonRuns / sizeof kCommonRuns[0]);
    if (chip14) {
        ApplyRuns(block, kChip14Runs, sizeof kChip14Runs / sizeof kChip14Runs[0]);
    } else {
        ApplyRuns(block, kOtherChipRuns, sizeof kOtherChipRuns / sizeof kOtherChipRuns[0]);
        // The two fence blocks take words 3 to 7 and 66 to 70, which the runs leave free.
        FenceBlock(block + 3, 7);
        FenceBlock(block + 66, 8);
    }
}

// The block must have been through engInitBltTemplate with the same chip14 value, because many
// steps change a few bits of a word and keep the rest. The pointers are used unchecked, and the
// result is 0 in all cases.
uint32_t engBuildBltCommands(uint32_t *block, uint32_t chip14, const EngBltSurface *src, const EngBltSurface *dst,
                             const EngBltParams *params)
{
    const uint32_t f = params->flags;
    if (f & kEngBltConvert)
        ConvertSourcePart(block, src, params);
    else
        SourcePart(block, src, dst, params);
    TargetPart(block, chip14, src, dst, params);
    if (f & kEngBltColorKey) {
        if (f & kEngBltFloatKey)
            FloatKeyPart(block, params);
        else
            ColorKeyPart(block, params, src->format);
    }
    // Conversion comes last because it reuses words 40 and 42 to 45: its key setup replaces
    // whatever the colour-key step wrote there.
    if (f & kEngBltConvert)
        ConvertPart(block, dst, params);
    return 0;
}
