// The 3D engine's rasteriser and pixel stage: clipping in clip space,
// culling in window space, fixed-point edge functions with 8 sub-pixel bits
// (pixel centres at .5, or at the integer coordinates where 3.160 bit 22
// asks, the top-left rule as a bias of the edge test),
// interpolation, the pixel program per 2 x 2 quad, alpha test, depth,
// blending and the target write.
//
// The engine hands the pixel program its inputs in its temporaries, at the
// numbers the routing fields give: every attribute of a perspective
// position (control bit 1) multiplied by the pixel's 1/w, screen-linear (a
// position of constant ones so carries 1/w itself, which is also in
// input-file register Engine3D::kOneOverWInput): the program divides.
// Values constant over a primitive (flat shading of colours, positions
// marked constant) are the first vertex's, times 1/w at a perspective
// position so that the same division gives them back. Other positions
// arrive as they are: screen-linear, or the first vertex's. The colour of
// each written target comes from the temporary register the pixel output
// list names.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw_context.h"
#include "float_words.h"
#include "sim/command_engine.h"
#include "sim/split_alpha.h"
#include "surface_tiling.h"
#include "video_models/passes/pass_model.h"

namespace simhw
{
namespace
{

constexpr float kGuardBand = 256.0f; // |x|, |y| <= 256 w keeps the fixed-point products in 64 bits
constexpr float kMinimumW = 1e-6f;
// Window-coordinate draws clip to +-32768 pixels (the fixed-point products
// stay in 64 bits).
constexpr float kWindowGuardBand = 32768.0f;

using detail::AsFloat;
using detail::AsWord;

float Clamp01(float v)
{
    return detail::ClampChannel(v, 0.0f, 1.0f);
}

// floor of a texel coordinate, clamped near the texture (std::floor is
// a library call here, and the fetch runs it for every sample).
int64_t TexelFloor(double v)
{
    const int64_t i = static_cast<int64_t>(v);
    return static_cast<double>(i) > v ? i - 1 : i;
}

uint32_t Quantise(float v, uint32_t max)
{
    return static_cast<uint32_t>(detail::RoundHalfAway(static_cast<double>(Clamp01(v)) * max));
}

// Comparison functions as their Direct3D 9 codes (1 never ... 8 always).
template <typename T> bool Passes(uint32_t function, T value, T reference)
{
    switch (function) {
    case 1:
        return false;
    case 2:
        return value < reference;
    case 3:
        return value == reference;
    case 4:
        return value <= reference;
    case 5:
        return value > reference;
    case 6:
        return value != reference;
    case 7:
        return value >= reference;
    default:
        return true;
    }
}

// One blend factor (a Direct3D 9 code) for channel c; false for a code the
// engine does not know.
bool Factor(uint32_t code, uint32_t c, const float s[4], const float d[4], const float k[4], float *f)
{
    const bool alpha = c == 3;
    switch (code) {
    case 1:
        *f = 0.0f;
        return true;
    case 2:
        *f = 1.0f;
        return true;
    case 3:
        *f = s[c];
        return true;
    case 4:
        *f = 1.0f - s[c];
        return true;
    case 5:
        *f = s[3];
        return true;
    case 6:
        *f = 1.0f - s[3];
        return true;
    case 7:
        *f = d[3];
        return true;
    case 8:
        *f = 1.0f - d[3];
        return true;
    case 9:
        *f = d[c];
        return true;
    case 10:
        *f = 1.0f - d[c];
        return true;
    case 11:
        *f = alpha ? 1.0f : std::fmin(s[3], 1.0f - d[3]);
        return true;
    case 14:
        *f = k[c];
        return true;
    case 15:
        *f = 1.0f - k[c];
        return true;
    default:
        return false;
    }
}

bool Combine(uint32_t op, float s, float fs, float d, float fd, float *out)
{
    switch (op) {
    case 1:
        *out = s * fs + d * fd;
        return true;
    case 2:
        *out = s * fs - d * fd;
        return true;
    case 3:
        *out = d * fd - s * fs;
        return true;
    case 4:
        *out = std::fmin(s, d);
        return true;
    case 5:
        *out = std::fmax(s, d);
        return true;
    default:
        return false;
    }
}

uint32_t RangeFirst(uint32_t range)
{
    return range & 0xFFFF;
}

uint32_t RangeLast(uint32_t range)
{
    return range >> 16;
}

// Distance of the vertex inside a clip plane (>= 0 inside).
using Plane = float (*)(const ClipVertex &v);

ClipVertex Lerp(const ClipVertex &a, const ClipVertex &b, float t)
{
    ClipVertex r;
    for (int c = 0; c < 4; ++c)
        r.pos[c] = a.pos[c] + (b.pos[c] - a.pos[c]) * t;
    for (uint32_t k = 0; k < Engine3D::kPositions; ++k)
        for (int c = 0; c < 4; ++c)
            r.attr[k][c] = a.attr[k][c] + (b.attr[k][c] - a.attr[k][c]) * t;
    return r;
}

// Sutherland-Hodgman against one plane.
std::vector<ClipVertex> ClipAgainst(const std::vector<ClipVertex> &in, Plane plane, bool *cut)
{
    std::vector<ClipVertex> out;
    for (size_t i = 0; i < in.size(); ++i) {
        const ClipVertex &a = in[i], &b = in[(i + 1) % in.size()];
        const float da = plane(a), db = plane(b);
        if (da >= 0)
            out.push_back(a);
        if ((da >= 0) != (db >= 0)) {
            *cut = true;
            out.push_back(Lerp(a, b, da / (da - db)));
        } else if (da < 0) {
            *cut = true;
        }
    }
    return out;
}

// The guard band's planes: w above its minimum, |x| and |y| within the band.
constexpr int kGuardPlanes = 5;
template <const float &Band> const Plane *GuardPlanes()
{
    static const Plane planes[kGuardPlanes] = {
        [](const ClipVertex &v) { return v.pos[3] - kMinimumW; },
        [](const ClipVertex &v) { return Band * v.pos[3] - v.pos[0]; },
        [](const ClipVertex &v) { return Band * v.pos[3] + v.pos[0]; },
        [](const ClipVertex &v) { return Band * v.pos[3] - v.pos[1]; },
        [](const ClipVertex &v) { return Band * v.pos[3] + v.pos[1]; },
    };
    return planes;
}


// Where a target's or texture's elements lie: rows of 'pitch' bytes, or the
// chip's tiles of the element size across 'width' elements.
bool Place(bool tiled, const detail::ColourFormat &f, uint32_t width, uint32_t pitch, detail::SurfacePlace *out)
{
    *out = {};
    out->bytesPerElement = f.bytes;
    if (!tiled) {
        out->pitch = pitch;
        return pitch != 0;
    }
    out->tiles = FindTileInterleave(f.bytes, f.blocks);
    if (!out->tiles)
        return false;
    out->tilesAcross = TilesAcross(*out->tiles, width);
    return out->tilesAcross != 0;
}
// A colour target's element as consecutive channels, and back into its
// place, through the split-alpha layout when the target has it.
bool ReadTargetElement(CommandEngine &ce, const TargetState &ts, uint64_t at, void *element)
{
    if (!ts.splitAlpha)
        return ce.ReadGpu(at, element, ts.bytesPerElement);
    return detail::ReadSplitAlphaElement([&](uint64_t a, void *d, uint32_t n) { return ce.ReadGpu(a, d, n); }, at,
                                         ts.bytesPerElement, detail::SplitAlphaChip(ce.DeviceId()), element);
}

// A pixel of a packed 4:2:2 target (groups Y0 U Y1 V): the even pixel
// writes its luma and the group's chroma (co-sited with it), the odd pixel
// only its luma. Channels: red Y, green U, blue V, each under its mask bit.
bool WriteYuvPairPixel(CommandEngine &ce, const TargetState &ts, uint32_t x, uint32_t y, const float yuv[4])
{
    const uint32_t even = (x & ~1u) + ts.tileX, row = y + ts.tileY;
    const uint64_t group =
        ts.address + (ts.tiled ? videopass::TileOffset(videopass::kPixels16, even, row, ts.pairTilesAcross)
                               : ts.place.Offset(even, row));
    uint8_t b[4];
    if (!ce.ReadGpu(group, b, 4))
        return false;
    uint32_t packed[4];
    detail::PackColour(*ts.layout, yuv, packed);
    const uint8_t luma = uint8_t(packed[0]), u = uint8_t(packed[0] >> 8), v = uint8_t(packed[0] >> 16);
    if (ts.writeMask & 1)
        b[(x & 1) * 2] = luma;
    if (!(x & 1)) {
        if (ts.writeMask & 2)
            b[1] = u;
        if (ts.writeMask & 4)
            b[3] = v;
    }
    return ce.WriteGpu(group, b, 4);
}

// Targets of four halves or four floats (red, green, blue, alpha): the
// shader's values go in as they are, without the [0, 1] limit.
constexpr detail::ColourFormat kFloatTargets[] = {
    {10, 8, {0, 16, 32, 48}, {16, 16, 16, 16}, 0, 0},
    {2, 16, {0, 32, 64, 96}, {32, 32, 32, 32}, 0, 0},
};

float TargetHalf(uint32_t h)
{
    const uint32_t e = h >> 10 & 0x1F, m = h & 0x3FF;
    const float v = e == 0    ? std::ldexp(static_cast<float>(m), -24)
                    : e == 31 ? (m ? NAN : INFINITY)
                              : std::ldexp(static_cast<float>(m | 0x400), static_cast<int>(e) - 25);
    return h & 0x8000 ? -v : v;
}

// A float as a half, rounded to the nearest (ties to even); beyond the
// largest half it is infinite.
uint32_t HalfOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = bits >> 16 & 0x8000;
    const uint32_t exponent = bits >> 23 & 0xFF, mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF)
        return sign | 0x7C00 | (mantissa ? 0x200 : 0);
    const int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
    if (e >= 31)
        return sign | 0x7C00;
    if (e <= 0) {
        if (e < -10)
            return sign;
        const uint32_t m = mantissa | 0x800000;
        const uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t h = m >> shift;
        const uint32_t rest = m & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (h & 1)))
            ++h;
        return sign | h;
    }
    uint32_t h = static_cast<uint32_t>(e) << 10 | mantissa >> 13;
    const uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
        ++h; // a carry into the exponent is the right result
    return sign | h;
}

void UnpackFloatTarget(const TargetState &ts, const uint32_t words[4], float out[4])
{
    for (uint32_t c = 0; c < 4; ++c) {
        if (ts.floatBits == 32)
            std::memcpy(&out[c], &words[c], 4);
        else
            out[c] = TargetHalf(words[c / 2] >> (16 * (c % 2)) & 0xFFFF);
    }
}

void PackFloatTarget(const TargetState &ts, const float in[4], uint32_t words[4])
{
    std::memset(words, 0, 16);
    for (uint32_t c = 0; c < 4; ++c) {
        if (ts.floatBits == 32)
            std::memcpy(&words[c], &in[c], 4);
        else
            words[c / 2] |= HalfOf(in[c]) << (16 * (c % 2));
    }
}

bool WriteTargetElement(CommandEngine &ce, const TargetState &ts, uint64_t at, const void *element)
{
    if (!ts.splitAlpha)
        return ce.WriteGpu(at, element, ts.bytesPerElement);
    return detail::WriteSplitAlphaElement([&](uint64_t a, void *d, uint32_t n) { return ce.ReadGpu(a, d, n); },
                                          [&](uint64_t a, const void *d, uint32_t n) { return ce.WriteGpu(a, d, n); },
                                          at, ts.bytesPerElement, detail::SplitAlphaChip(ce.DeviceId()), element);
}

} // namespace

bool DrawContext::ReadSetup()
{
    const uint32_t setup = Reg(3, 161);
    windowCoordinates = (Reg(4, 0) >> 1) & 1;
    preTransformed = !windowCoordinates && (Reg(3, 160) >> 23 & 1);
    // Direct3D 9's clients sample pixel (x, y) at (x, y); the others, and the
    // 3D blit's window coordinates, at (x + .5, y + .5).
    pixelCentre = !windowCoordinates && (Reg(3, 160) >> 22 & 1) ? 0 : 128;
    vertex.base = Reg(10, 82);
    vertex.pageBlock = 10, vertex.firstPage = 128, vertex.pageIndexBase = 144, vertex.rangeBase = 100;
    pixel.base = Reg(13, 14);
    pixel.pageBlock = 13, pixel.firstPage = 52, pixel.pageIndexBase = 68, pixel.rangeBase = 32;
    // The running variant's count (10.48 bits 26-31) covers the outputs a
    // patch added after the base program's (23.05 bits 16-20).
    vertexOutputs = std::max(((Reg(23, 5) >> 16) & 0x1F) + 1, Reg(10, 72) >> 26);
    // The position: the first output register the output map says
    // declaration slot 0 writes, where the compiler declares it.
    positionRegister = 0;
    for (uint32_t r = 0; r < vertexOutputs; ++r)
        if ((Reg(23, 120 + r / 4) >> (8 * (r % 4)) & 0xFF) == 0) {
            positionRegister = r;
            break;
        }
    routed = std::min<uint32_t>((Reg(10, 72) >> 20) & 0x3F, Engine3D::kPositions);
    const uint32_t colours = Reg(4, 8);
    for (uint32_t k = 0; k < Engine3D::kPositions; ++k) {
        routeMap[k] = static_cast<uint8_t>(Reg(10, 74 + k / 4) >> (8 * (k % 4)));
        const uint32_t fields = Reg(11, 46 + k), control = Reg(8, 1 + k);
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t field = fields >> (8 * c) & 0x3F;
            pixelTarget[k][c] =
                field & 0x20 ? static_cast<int32_t>((field & 0xF) + 16 * (fields >> 30 & 1)) : -1;
            selector[k][c] = static_cast<uint8_t>(control >> (2 + 3 * c) & 7);
        }
        constantPosition[k] = !windowCoordinates && (control & 1);
        perspectivePosition[k] = !windowCoordinates && ((control >> 1) & 1);
        colourPosition[k] = !windowCoordinates && (colours >> k & 1);
    }
    // A front colour at k with the back colour at k + 1 gives back faces
    // k + 1; a back colour first gives front faces the one after it.
    const uint32_t backColours = Reg(4, 10), frontColours = Reg(4, 11);
    for (uint32_t k = 0; k < Engine3D::kPositions; ++k) {
        backFacePartner[k] = frontFacePartner[k] = -1;
        if (windowCoordinates || k + 1 >= Engine3D::kPositions)
            continue;
        if ((frontColours >> k & 1) && (backColours >> (k + 1) & 1))
            backFacePartner[k] = static_cast<int32_t>(k + 1);
        if ((backColours >> k & 1) && (frontColours >> (k + 1) & 1))
            frontFacePartner[k] = static_cast<int32_t>(k + 1);
    }
    const uint32_t special = Reg(11, 78);
    const uint32_t specialPosition = (special >> 10) & 0x1F, specialComponent = (special >> 8) & 3;
    primitiveIdTarget =
        !windowCoordinates && (special >> 15 & 1) ? pixelTarget[specialPosition][specialComponent] : -1;
    for (uint32_t j = 0; j < 4; ++j)
        viewport[j] = windowCoordinates ? (j % 2 ? 0.0f : 1.0f) : AsFloat(Reg(3, 16 * j));
    // Positions in pixels take the viewport's map only when bit 24 asks.
    if (preTransformed && !(Reg(3, 160) >> 24 & 1))
        for (uint32_t j = 0; j < 4; ++j)
            viewport[j] = j % 2 ? 0.0f : 1.0f;
    depthRange[0] = AsFloat(Reg(3, 64));
    depthRange[1] = AsFloat(Reg(3, 80));
    clipping = setup & 1;
    flatShading = (setup >> 4) & 1;
    cullCode = (setup >> 6) & 7;
    // 3.A0 bits 19-20 count the clip declarations, 3.A1 bits 29-30 say how
    // many of them are linked; bits 13-20 of 3.A1 are each one's distance
    // components, bits 21-28 those of them that cull.
    const uint32_t declared = Reg(3, 160) >> 19 & 3;
    const uint32_t linked = (setup >> 29 & 1) + (setup >> 29 & setup >> 30 & 1);
    distancePositions = windowCoordinates ? 0 : std::min(declared, linked);
    for (uint32_t j = 0; j < 2; ++j) {
        const uint8_t all = setup >> (13 + 4 * j) & 0xF, cull = setup >> (21 + 4 * j) & 0xF;
        clipComponents[j] = all & ~cull;
        cullComponents[j] = all & cull;
    }
    // Pixels drawn: the viewport ranges, the scissor when on, the extent.
    const uint32_t xr = Reg(3, 128), yr = Reg(3, 144), extent = Reg(3, 188);
    bounds[0] = static_cast<int32_t>(RangeFirst(xr));
    bounds[1] = static_cast<int32_t>(RangeFirst(yr));
    bounds[2] = static_cast<int32_t>(RangeLast(xr));
    bounds[3] = static_cast<int32_t>(RangeLast(yr));
    if (Reg(3, 165) & 0x2000) {
        const uint32_t sx = Reg(3, 96), sy = Reg(3, 112);
        bounds[0] = std::max<int32_t>(bounds[0], static_cast<int32_t>(RangeFirst(sx)));
        bounds[1] = std::max<int32_t>(bounds[1], static_cast<int32_t>(RangeFirst(sy)));
        bounds[2] = std::min<int32_t>(bounds[2], static_cast<int32_t>(RangeLast(sx)));
        bounds[3] = std::min<int32_t>(bounds[3], static_cast<int32_t>(RangeLast(sy)));
    }
    bounds[2] = std::min<int32_t>(bounds[2], static_cast<int32_t>(extent & 0xFFFF));
    bounds[3] = std::min<int32_t>(bounds[3], static_cast<int32_t>(extent >> 16));
    // Targets. The output list names the register of each written
    // target's colour, after the depth and coverage outputs it starts with.
    const uint32_t outputControl = Reg(22, 0);
    uint32_t output = ((outputControl >> 2) & 1) + (outputControl & 1);
    for (uint32_t t = 0; t < 4; ++t) {
        TargetState &ts = targets[t];
        const uint32_t control = Reg(22, 105 + t);
        if (control & 1) {
            ts.colourRegister = output < 32 ? (Reg(13, 6 + output / 4) >> (8 * (output % 4))) & 0xFF : 0;
            ++output;
            if (ts.colourRegister >= ShaderUnit::kComponents / 4)
                return Fail("target " + std::to_string(t) + " colour in register " +
                            std::to_string(ts.colourRegister));
        }
        // The address field is bits 6-31; 0 is no surface.
        ts.address = Reg(22, 31 + t) & ~0x3Fu;
        ts.enabled = (control & 1) && ts.address != 0;
        if (!ts.enabled)
            continue;
        ts.format = (control >> 1) & 0xFF;
        ts.layout = detail::FindColourFormat(ts.format);
        ts.floatBits = 0;
        for (const detail::ColourFormat &f : kFloatTargets)
            if (!ts.layout && f.code == ts.format) {
                ts.layout = &f;
                ts.floatBits = f.bytes == 8 ? 16 : 32;
            }
        if (!ts.layout)
            return Fail("target " + std::to_string(t) + " of format " + std::to_string(ts.format));
        ts.bytesPerElement = ts.layout->bytes;
        const uint32_t tiling = Reg(22, 113 + t);
        ts.tiled = !(tiling & (1u << 29));
        if (ts.tiled)
            ts.tileX = (tiling >> 15) & 0x7F, ts.tileY = (tiling >> 22) & 0x7F;
        const uint32_t size = Reg(22, 39 + t) & 0x1FFF;
        if (!Place(ts.tiled, *ts.layout, size, size * 64, &ts.place))
            return Fail("target " + std::to_string(t) + " without a pitch");
        // Tiled packed YUV is in the video frames' 16-bit layout, as its textures are.
        ts.pairTilesAcross = ts.layout->yuvPairs && ts.tiled ? (size + 127) / 128 : 0;
        ts.writeMask = (control >> 10) & 0xF;
        ts.splitAlpha = (control >> 23) & 1;
        if ((control >> 18) & 1) {
            ts.clearMarks = e.FindClearMarks(ts.address, false);
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t word = Reg(22, 73 + 4 * t + k);
                std::memcpy(ts.clearValue + 4 * k, &word, 4);
            }
        }
        ts.blend = (control >> 16) & 3;
        ts.blendWord = t == 0 ? Reg(22, 2) : Reg(22, 134 + t);
        // Logic operations apply to targets of four 8-bit channels only.
        ts.logicOp = (control >> 14 & 1) && (control >> 22 & 1) && !ts.layout->raw && ts.bytesPerElement == 4;
        ts.logicOperation = Reg(22, 2) >> 26 & 0xF;
    }
    const uint32_t alpha = Reg(22, 1);
    alphaTest = !windowCoordinates && ((alpha >> 6) & 1);
    alphaFunction = ((alpha >> 7) & 7) + 1;
    alphaReference = (alpha >> 13) & 0xFF;
    // The constant colour arrives alpha first (registers 3-6: alpha, red,
    // green, blue); blendFactor is indexed red, green, blue, alpha.
    for (uint32_t c = 0; c < 4; ++c)
        blendFactor[c] = AsFloat(Reg(22, c == 3 ? 3 : 4 + c));
    // The fixed texture fetch of the pixel stage.
    if (Reg(13, 0) & 1) {
        const uint32_t word = Reg(17, 20), size = Reg(17, 21), texExtent = Reg(17, 22), place = Reg(17, 23);
        Texture &tx = texture;
        tx.address = (word & 0x3FFFF) << 14 | ((place >> 16) & 0xFF) << 6;
        tx.enabled = (word & 0x3FFFF) != 0;
        if (tx.enabled) {
            tx.format = (word >> 20) & 0x7F;
            const detail::ColourFormat *f = detail::FindColourFormat(tx.format);
            if (!f)
                return Fail("texture of format " + std::to_string(tx.format));
            tx.bytesPerElement = f->bytes;
            tx.tiled = !(word >> 31);
            tx.width = (texExtent & 0x1FFF) + 1;
            tx.height = ((texExtent >> 16) & 0x1FFF) + 1;
            tx.linearFilter = (Reg(17, 84) & 0x50) != 0;
            tx.splitAlpha = (place >> 15) & 1;
            if (tx.tiled)
                tx.tileX = (size >> 21) & 0x7F, tx.tileY = (place >> 24) & 0x7F;
            // Tiled: the size field is the width in elements; linear: pitch / 64.
            if (!Place(tx.tiled, *f, size & 0x1FFF, (size & 0x1FFF) * 64, &tx.place))
                return Fail("texture without a pitch");
            // Tiled packed YUV is in the video frames' 16-bit layout (tiles
            // of 128 pixels across).
            tx.pairTilesAcross = f->yuvPairs && tx.tiled ? ((size & 0x1FFF) + 127) / 128 : 0;
        }
    }
    // Depth: tested with a surface bound and the depth-culling block's
    // enable, of either form (7.00 bit 20, or 22.27 bit 0); a
    // window-coordinate draw tests none.
    const bool depthEnabled = (Reg(7, 0) >> 20 & 1) || (Reg(22, 27) & 1);
    depthTest = !windowCoordinates && depthEnabled && (Reg(7, 11) & 0x3FFFF) != 0;
    if (depthTest) {
        depthAddress = (Reg(7, 11) & 0x3FFFF) << 14;
        const uint32_t encoding = Reg(7, 6) & 3;
        depthBytes = encoding == 1 ? 2 : encoding == 2 ? 4 : 0;
        if (depthBytes == 0)
            return Fail("depth encoding " + std::to_string(encoding));
        depthPitch = ((Reg(7, 10) >> 1) & 0x7F) * detail::kTileRowBytes;
        if ((Reg(7, 4) >> 4) & 1) {
            depthClearMarks = e.FindClearMarks(depthAddress, true);
            const uint32_t value = depthBytes == 2 ? Reg(7, 5) & 0xFFFF : Reg(7, 5) & 0xFFFFFF;
            std::memcpy(depthClearValue, &value, 4);
        }
        if (depthPitch == 0)
            return Fail("depth surface without tiles across");
        depthFunction = ((Reg(6, 0) >> 1) & 7) + 1;
        depthWrite = (Reg(7, 4) & 0x8) != 0;
    }
    // Stencil: tested, and written, with a plane bound and one of the
    // depth-culling block's stencil enables: the late form (7.01 bit 17),
    // the level-2-off form (22.27 bit 4), or the stencil read and write
    // bits of the level-2 form (7.04 bits 16-17); a window-coordinate draw
    // tests none.
    const bool stencilEnabled =
        (Reg(7, 1) >> 17 & 1) || (Reg(22, 27) >> 4 & 1) || (Reg(7, 4) >> 16 & 3) != 0;
    stencilPlane = windowCoordinates || !stencilEnabled ? 0 : (Reg(7, 7) & 0x3FFFF) << 14;
    stencilTiles = (Reg(7, 8) >> 1) & 0x3F;
    if (stencilPlane && !stencilTiles)
        return Fail("stencil plane without tiles across");
    stencilAlways = (Reg(6, 0) >> 6) & 1;
    const uint32_t refs = Reg(7, 1);
    for (uint32_t f = 0; f < 2; ++f) {
        const uint32_t w = Reg(7, 2 + f);
        StencilFace &sf = stencil[f];
        sf.function = w & 7;
        sf.depthFail = w >> 3 & 7;
        sf.depthPass = w >> 6 & 7;
        sf.fail = w >> 9 & 7;
        sf.valueMask = w >> 12 & 0xFF;
        sf.writeMask = w >> 20 & 0xFF;
        sf.reference = refs >> (1 + 8 * f) & 0xFF;
    }
    discardAll = !windowCoordinates && (Reg(6, 0) >> 16 & 1);
    colourWritesOff = !windowCoordinates && (Reg(7, 0) >> 10 & 1);
    // Depth range: in the order given with 3.165 bit 5 (reversed), else the
    // smaller first.
    if (!(Reg(3, 165) >> 5 & 1) && depthRange[0] > depthRange[1])
        std::swap(depthRange[0], depthRange[1]);
    // Positions in pixels and the 3D blit carry z in [0, 1] whatever the bit.
    symmetricDepth = !windowCoordinates && !preTransformed && (Reg(3, 165) >> 10 & 1);
    // Polygon offset of front (4.00 bit 20) and back faces (bit 19).
    const uint32_t raster = Reg(4, 0);
    offsetFront = !windowCoordinates && (raster >> 20 & 1);
    offsetBack = !windowCoordinates && (raster >> 19 & 1);
    offsetUnits = AsFloat(Reg(4, 5));
    offsetFactor = AsFloat(Reg(4, 6));
    return true;
}

bool DrawContext::DrawTriangle(const ClipVertex &a, const ClipVertex &b, const ClipVertex &c)
{
    std::vector<ClipVertex> poly{a, b, c};
    bool cut = false;
    const Plane *guard =
        windowCoordinates || preTransformed ? GuardPlanes<kWindowGuardBand>() : GuardPlanes<kGuardBand>();
    static const Plane depthFromZero[] = {
        [](const ClipVertex &v) { return v.pos[2]; },
        [](const ClipVertex &v) { return v.pos[3] - v.pos[2]; },
    };
    static const Plane depthSymmetric[] = {
        [](const ClipVertex &v) { return v.pos[3] + v.pos[2]; },
        [](const ClipVertex &v) { return v.pos[3] - v.pos[2]; },
    };
    const Plane *depth = symmetricDepth ? depthSymmetric : depthFromZero;
    for (int k = 0; k < kGuardPlanes; ++k)
        if (poly.size() >= 3)
            poly = ClipAgainst(poly, guard[k], &cut);
    if (clipping)
        for (int k = 0; k < 2; ++k)
            if (poly.size() >= 3)
                poly = ClipAgainst(poly, depth[k], &cut);
    for (uint32_t k = 0; k < distancePositions; ++k)
        for (uint32_t m = 0; m < 4; ++m) {
            if (cullComponents[k] >> m & 1 && a.attr[k][m] < 0 && b.attr[k][m] < 0 && c.attr[k][m] < 0)
                return true;
            if (!(clipComponents[k] >> m & 1) || poly.size() < 3)
                continue;
            // The distance is linear in clip space, so it is cut like the
            // position's planes and interpolated with the other values.
            std::vector<ClipVertex> kept;
            bool any = false;
            for (size_t i = 0; i < poly.size(); ++i) {
                const ClipVertex &p = poly[i], &q = poly[(i + 1) % poly.size()];
                const float dp = p.attr[k][m], dq = q.attr[k][m];
                if (dp >= 0)
                    kept.push_back(p);
                if ((dp >= 0) != (dq >= 0)) {
                    any = true;
                    kept.push_back(Lerp(p, q, dp / (dp - dq)));
                } else if (dp < 0) {
                    any = true;
                }
            }
            cut = cut || any;
            poly = std::move(kept);
        }
    if (cut)
        record->clipped++;
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
        const ClipVertex *v[3] = {&poly[0], &poly[i], &poly[i + 1]};
        if (!RasteriseWindowTriangle(v, a))
            return false;
    }
    return true;
}

bool DrawContext::RasteriseWindowTriangle(const ClipVertex *v[3], const ClipVertex &first)
{
    int64_t fx[3], fy[3];
    float z[3], invw[3];
    for (int j = 0; j < 3; ++j) {
        invw[j] = 1.0f / v[j]->pos[3];
        const float xw = viewport[0] * v[j]->pos[0] * invw[j] + viewport[1];
        const float yw = viewport[2] * v[j]->pos[1] * invw[j] + viewport[3];
        const float zw = symmetricDepth ? (v[j]->pos[2] * invw[j] + 1.0f) * 0.5f : v[j]->pos[2] * invw[j];
        z[j] = depthRange[0] + zw * (depthRange[1] - depthRange[0]);
        fx[j] = std::llround(static_cast<double>(xw) * 256.0);
        fy[j] = std::llround(static_cast<double>(yw) * 256.0);
    }
    int64_t area = (fx[1] - fx[0]) * (fy[2] - fy[0]) - (fx[2] - fx[0]) * (fy[1] - fy[0]);
    // Positive area is clockwise on the screen (y grows downwards).
    const bool clockwise = area > 0;
    // Bit 8 set: front faces wind clockwise. Bit 7 set culls the back faces,
    // clear the front ones.
    const bool frontClockwise = (cullCode >> 2) & 1;
    frontFacing = clockwise == frontClockwise;
    const bool culls = (cullCode & 1) && (area == 0 || (((cullCode >> 1) & 1) ? !frontFacing : frontFacing));
    if (area == 0 || culls) {
        record->culled++;
        return true;
    }
    if ((frontFacing ? offsetFront : offsetBack) && (offsetUnits != 0.0f || offsetFactor != 0.0f)) {
        // The offset: factor x the largest depth slope plus units, the same
        // for every pixel of the triangle.
        const double x1 = double(fx[1] - fx[0]) / 256, y1 = double(fy[1] - fy[0]) / 256;
        const double x2 = double(fx[2] - fx[0]) / 256, y2 = double(fy[2] - fy[0]) / 256;
        const double z1 = double(z[1]) - z[0], z2 = double(z[2]) - z[0];
        const double d = x1 * y2 - x2 * y1;
        const double dzdx = (z1 * y2 - z2 * y1) / d, dzdy = (x1 * z2 - x2 * z1) / d;
        const float offset = float(offsetFactor * std::max(std::fabs(dzdx), std::fabs(dzdy)) + offsetUnits);
        for (float &zj : z)
            zj = std::clamp(zj + offset, 0.0f, 1.0f);
    }
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(fx[1], fx[2]);
        std::swap(fy[1], fy[2]);
        std::swap(z[1], z[2]);
        std::swap(invw[1], invw[2]);
        area = -area;
    }
    // Pixels whose centres (p * 256 + pixelCentre) lie in the bounding box.
    const int64_t minX = std::min({fx[0], fx[1], fx[2]}), maxX = std::max({fx[0], fx[1], fx[2]});
    const int64_t minY = std::min({fy[0], fy[1], fy[2]}), maxY = std::max({fy[0], fy[1], fy[2]});
    auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t x0 = std::max<int64_t>(ceilDiv(minX - pixelCentre, 256), bounds[0]);
    const int64_t x1 = std::min<int64_t>(floorDiv(maxX - pixelCentre, 256), bounds[2]);
    const int64_t y0 = std::max<int64_t>(ceilDiv(minY - pixelCentre, 256), bounds[1]);
    const int64_t y1 = std::min<int64_t>(floorDiv(maxY - pixelCentre, 256), bounds[3]);
    if (x0 > x1 || y0 > y1)
        return true;
    // Edge j is opposite vertex j; top and left edges own their pixels.
    bool topLeft[3];
    for (int j = 0; j < 3; ++j) {
        const int a = (j + 1) % 3, b = (j + 2) % 3;
        const int64_t dx = fx[b] - fx[a], dy = fy[b] - fy[a];
        topLeft[j] = (dy == 0 && dx > 0) || dy < 0;
    }
    auto inside = [&](int64_t px, int64_t py) {
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3;
            const int64_t edge = (fx[b] - fx[a]) * (py - fy[a]) - (fy[b] - fy[a]) * (px - fx[a]);
            if (edge < 0 || (edge == 0 && !topLeft[j]))
                return false;
        }
        return true;
    };
    for (int64_t qy = y0 & ~1ll; qy <= y1; qy += 2)
        for (int64_t qx = x0 & ~1ll; qx <= x1; qx += 2) {
            unsigned covered = 0;
            for (unsigned l = 0; l < 4; ++l) {
                const int64_t px = qx + (l & 1), py = qy + (l >> 1);
                if (px >= x0 && px <= x1 && py >= y0 && py <= y1 && inside(px * 256 + pixelCentre, py * 256 + pixelCentre))
                    covered |= 1u << l;
            }
            if (covered && !ShadeQuad(static_cast<int32_t>(qx), static_cast<int32_t>(qy), v, first, fx, fy,
                                      area, covered, z, invw))
                return false;
        }
    return true;
}

bool DrawContext::ShadeQuad(int32_t x, int32_t y, const ClipVertex *v[3], const ClipVertex &first,
                            const int64_t fx[3], const int64_t fy[3], int64_t area, unsigned covered,
                            const float z[3], const float invw[3])
{
    ShaderUnit::Lane lanes[4];
    float depth[4];
    for (unsigned l = 0; l < 4; ++l) {
        const int64_t px = (x + (l & 1)) * 256ll + pixelCentre, py = (y + (l >> 1)) * 256ll + pixelCentre;
        double weight[3];
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3;
            const int64_t edge = (fx[b] - fx[a]) * (py - fy[a]) - (fy[b] - fy[a]) * (px - fx[a]);
            weight[j] = static_cast<double>(edge) / static_cast<double>(area);
        }
        const double w = weight[0] * invw[0] + weight[1] * invw[1] + weight[2] * invw[2];
        depth[l] = static_cast<float>(weight[0] * z[0] + weight[1] * z[1] + weight[2] * z[2]);
        ShaderUnit::Lane &lane = lanes[l];
        for (uint32_t k = 0; k < routed; ++k) {
            // The colour of the face the primitive shows.
            const int32_t partner = frontFacing ? frontFacePartner[k] : backFacePartner[k];
            const uint32_t a =
                partner >= 0 && static_cast<uint32_t>(partner) < routed ? static_cast<uint32_t>(partner) : k;
            for (uint32_t c = 0; c < 4; ++c) {
                const int32_t target = pixelTarget[k][c];
                if (target < 0)
                    continue;
                // Perspective positions arrive times 1/w for the program to
                // divide; the others as they are, screen-linear.
                const double scale = perspectivePosition[k] ? w : 1.0;
                double value;
                if (constantPosition[k] || (flatShading && colourPosition[k]))
                    value = first.attr[a][c] * scale;
                else if (perspectivePosition[k])
                    value = weight[0] * v[0]->attr[a][c] * invw[0] + weight[1] * v[1]->attr[a][c] * invw[1] +
                            weight[2] * v[2]->attr[a][c] * invw[2];
                else
                    value = weight[0] * v[0]->attr[a][c] + weight[1] * v[1]->attr[a][c] +
                            weight[2] * v[2]->attr[a][c];
                lane.temp[target] = AsWord(static_cast<float>(value));
            }
        }
        if (primitiveIdTarget >= 0)
            lane.temp[primitiveIdTarget] = primitiveId;
        for (uint32_t c = 0; c < 4; ++c)
            lane.input[4 * Engine3D::kOneOverWInput + c] = AsWord(static_cast<float>(w));
        // The fixed fetch: texture 0 at pixel input register 1's (u, v)
        // into temporary register 0, for the program to work on.
        if (texture.enabled) {
            if (!FetchTexel(AsFloat(lane.temp[4]), AsFloat(lane.temp[5]), lane.temp))
                return false;
        }
    }
    ShaderUnit unit([this](uint32_t p, uint64_t *w) { return FetchWord(pixel, p, w); },
                    [this](uint32_t r, uint32_t c, uint32_t *w) { return ConstantWord(pixel, r, c, w); });
    if (texture.enabled) {
        // The blit's texture operations sample texture 0 like the fixed fetch.
        unit.SetSampler([this](const ShaderWord &, ShaderUnit::Lane *ls, uint32_t n, std::string *why) {
            for (uint32_t l = 0; l < n; ++l) {
                if (!FetchTexel(AsFloat(ls[l].temp[4]), AsFloat(ls[l].temp[5]), ls[l].temp)) {
                    *why = error;
                    return false;
                }
            }
            return true;
        });
    } else if (e.sampler_) {
        unit.SetSampler(e.sampler_);
    } else {
        // A program's texture operations: the texture units' filtered
        // samples over the quad.
        unit.SetSampler([this](const ShaderWord &w, ShaderUnit::Lane *ls, uint32_t n, std::string *why) {
            return e.TextureOperation(false, w, ls, n, why);
        });
    }
    if (!unit.Run(lanes, 4)) {
        programFault = error.empty();
        return Fail("pixel program: " + unit.Error());
    }
    if (!Charge(uint64_t(unit.Steps()) + 1))
        return false;
    for (unsigned l = 0; l < 4; ++l) {
        if (!(covered & (1u << l)))
            continue;
        record->pixelsShaded++;
        if (lanes[l].alive() && !WritePixel(x + (l & 1), y + (l >> 1), depth[l], lanes[l]))
            return false;
    }
    return true;
}

bool DrawContext::FetchTexel(float u, float v, uint32_t out[4])
{
    const Texture &tx = texture;
    const detail::ColourFormat &f = *detail::FindColourFormat(tx.format);
    auto element = [&](int64_t x, int64_t y, uint32_t words[4]) {
        x = std::clamp<int64_t>(x, 0, tx.width - 1);
        y = std::clamp<int64_t>(y, 0, tx.height - 1);
        const uint64_t at = tx.address + tx.place.Offset(static_cast<uint32_t>(x) + tx.tileX,
                                                         static_cast<uint32_t>(y) + tx.tileY);
        words[0] = words[1] = words[2] = words[3] = 0;
        if (f.yuvPairs) {
            // The pixel's group: Y0 U Y1 V at the even pixel's place.
            const uint32_t even = (static_cast<uint32_t>(x) & ~1u) + tx.tileX, row = static_cast<uint32_t>(y) + tx.tileY;
            const uint64_t group =
                tx.address + (tx.tiled ? videopass::TileOffset(videopass::kPixels16, even, row, tx.pairTilesAcross)
                                       : tx.place.Offset(even, row));
            uint8_t b[4] = {};
            if (!ce.ReadGpu(group, b, 4))
                return Fail("texture at " + std::to_string(group) + " does not resolve");
            words[0] = uint32_t(b[(x & 1) * 2]) | uint32_t(b[1]) << 8 | uint32_t(b[3]) << 16;
            return true;
        }
        const bool read = tx.splitAlpha ? detail::ReadSplitAlphaElement(
                                              [&](uint64_t a, void *d, uint32_t n) { return ce.ReadGpu(a, d, n); },
                                              at, f.bytes, detail::SplitAlphaChip(ce.DeviceId()), words)
                                        : ce.ReadGpu(at, words, f.bytes);
        if (!read)
            return Fail("texture at " + std::to_string(at) + " does not resolve");
        return true;
    };
    const double x = (std::isnan(u) ? 0.0 : static_cast<double>(u)) * tx.width;
    const double y = (std::isnan(v) ? 0.0 : static_cast<double>(v)) * tx.height;
    // Raw formats are never filtered.
    if (!tx.linearFilter || f.raw) {
        uint32_t words[4];
        if (!element(TexelFloor(std::clamp(x, -1.0, 8192.0)), TexelFloor(std::clamp(y, -1.0, 8192.0)), words))
            return false;
        detail::UnpackRegisters(f, words, out);
        return true;
    }
    // Bilinear: the four texels around (x - 0.5, y - 0.5), edges clamped.
    const double fx = std::clamp(x, -1.0, 8192.0) - 0.5, fy = std::clamp(y, -1.0, 8192.0) - 0.5;
    const int64_t x0 = TexelFloor(fx), y0 = TexelFloor(fy);
    const double ax = fx - static_cast<double>(x0), ay = fy - static_cast<double>(y0);
    float t[4][4];
    const int64_t at[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0, y0 + 1}, {x0 + 1, y0 + 1}};
    for (int k = 0; k < 4; ++k) {
        uint32_t words[4];
        if (!element(at[k][0], at[k][1], words))
            return false;
        detail::UnpackColour(f, words, t[k]);
    }
    for (int c = 0; c < 4; ++c)
        out[c] = AsWord(static_cast<float>((t[0][c] * (1 - ax) + t[1][c] * ax) * (1 - ay) +
                                           (t[2][c] * (1 - ax) + t[3][c] * ax) * ay));
    return true;
}

namespace
{
// A stencil operation code on the stored value: keep, zero, replace,
// increment and decrement (saturating), invert, and the wrapping forms.
uint32_t StencilResult(uint32_t op, uint32_t stored, uint32_t reference)
{
    switch (op) {
    case 1:
        return 0;
    case 2:
        return reference;
    case 3:
        return stored < 255 ? stored + 1 : 255;
    case 4:
        return stored > 0 ? stored - 1 : 0;
    case 5:
        return ~stored & 0xFF;
    case 6:
        return (stored + 1) & 0xFF;
    case 7:
        return (stored - 1) & 0xFF;
    default:
        return stored;
    }
}

// A logic operation (0 clear .. 15 set, in the GL's order) of source s and
// destination d.
uint32_t LogicResult(uint32_t op, uint32_t s, uint32_t d)
{
    switch (op & 15) {
    case 0:
        return 0;
    case 1:
        return s & d;
    case 2:
        return s & ~d;
    case 3:
        return s;
    case 4:
        return ~s & d;
    case 5:
        return d;
    case 6:
        return s ^ d;
    case 7:
        return s | d;
    case 8:
        return ~(s | d);
    case 9:
        return ~(s ^ d);
    case 10:
        return ~d;
    case 11:
        return s | ~d;
    case 12:
        return ~s;
    case 13:
        return ~s | d;
    case 14:
        return ~(s & d);
    default:
        return ~0u;
    }
}
} // namespace

bool DrawContext::WritePixel(int32_t x, int32_t y, float z, const ShaderUnit::Lane &lane)
{
    if (discardAll)
        return true;
    const float alpha = AsFloat(lane.temp[4 * targets[0].colourRegister + 3]);
    if (alphaTest && !Passes<uint32_t>(alphaFunction, Quantise(alpha, 255), alphaReference))
        return true;
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    // The stencil test runs first; its result, with the depth test's, picks
    // the operation written back.
    uint64_t stencilAt = 0;
    uint8_t stencilStored = 0;
    const StencilFace &face = stencil[frontFacing ? 0 : 1];
    bool stencilPassed = true;
    if (stencilPlane) {
        stencilAt = stencilPlane + InterleavedOffset(*FindTileInterleave(1), stencilTiles, ux, uy);
        if (!ce.ReadGpu(stencilAt, &stencilStored, 1))
            return Fail("stencil plane at " + std::to_string(stencilAt) + " does not resolve");
        if (!stencilAlways)
            stencilPassed = Passes<uint32_t>(face.function + 1, face.reference & face.valueMask,
                                             stencilStored & face.valueMask);
    }
    const auto writeStencil = [&](uint32_t op) {
        if (!stencilPlane || !face.writeMask)
            return true;
        const uint32_t next = StencilResult(op, stencilStored, face.reference);
        const uint8_t value = uint8_t((stencilStored & ~face.writeMask) | (next & face.writeMask));
        if (value == stencilStored)
            return true;
        return ce.WriteGpu(stencilAt, &value, 1) ||
               Fail("stencil plane at " + std::to_string(stencilAt) + " does not resolve");
    };
    if (!stencilPassed)
        return writeStencil(face.fail);
    if (depthTest) {
        const uint64_t at = depthAddress + TiledOffset(depthPitch, depthBytes, ux, uy);
        if (depthClearMarks &&
            !e.ResolveClearUnit(*depthClearMarks, depthAddress, at, depthClearValue, depthBytes, true, &error))
            return false;
        uint32_t stored = 0;
        if (!ce.ReadGpu(at, &stored, depthBytes))
            return Fail("depth surface at " + std::to_string(at) + " does not resolve");
        const uint32_t value = depthBytes == 2 ? Quantise(z, 0xFFFF) : Quantise(z, 0xFFFFFF);
        const uint32_t old = depthBytes == 2 ? stored & 0xFFFF : stored & 0xFFFFFF;
        if (!Passes<uint32_t>(depthFunction, value, old))
            return writeStencil(face.depthFail);
        if (depthWrite) {
            const uint32_t word = depthBytes == 2 ? value : (stored & 0xFF000000u) | value;
            if (!ce.WriteGpu(at, &word, depthBytes))
                return Fail("depth surface at " + std::to_string(at) + " does not resolve");
        }
    }
    if (!writeStencil(face.depthPass))
        return false;
    if (!windowCoordinates)
        ce.CountOcclusionSample();
    if (colourWritesOff)
        return true;
    bool written = false;
    for (uint32_t t = 0; t < 4; ++t) {
        const TargetState &ts = targets[t];
        if (!ts.enabled)
            continue;
        const uint64_t at = ts.address + ts.place.Offset(ux + ts.tileX, uy + ts.tileY);
        const uint32_t *colour = &lane.temp[4 * ts.colourRegister];
        // An application's draw takes the stored value into a marked unit
        // first; the 3D blit's pixels are the copy's own, like a 2D write's.
        if (ts.clearMarks && windowCoordinates)
            e.ForgetClearUnits(at, ts.bytesPerElement);
        else if (ts.clearMarks &&
                 !e.ResolveClearUnit(*ts.clearMarks, ts.address, at, ts.clearValue, ts.bytesPerElement, false, &error,
                                     ts.splitAlpha))
            return false;
        if (ts.layout->yuvPairs) {
            // Packed YUV targets take the colour as it is: no blend or logic operation.
            if (ts.blend || ts.splitAlpha)
                return Fail("target " + std::to_string(t) + " of packed YUV blended");
            float yuv[4];
            for (uint32_t c = 0; c < 4; ++c)
                yuv[c] = Clamp01(AsFloat(colour[c]));
            if (!WriteYuvPairPixel(ce, ts, ux, uy, yuv))
                return Fail("target " + std::to_string(t) + " at " + std::to_string(at) + " does not resolve");
            written = true;
            continue;
        }
        uint32_t old[4] = {}, word[4];
        if ((ts.blend || ts.logicOp || ts.writeMask != 0xF) && !ReadTargetElement(ce, ts, at, old))
            return Fail("target " + std::to_string(t) + " at " + std::to_string(at) + " does not resolve");
        if (ts.logicOp) {
            // The operation on the packed element; masked channels keep theirs.
            float src[4], dst[4] = {0, 0, 0, 1}, mixed[4];
            for (uint32_t c = 0; c < 4; ++c)
                src[c] = Clamp01(AsFloat(colour[c]));
            uint32_t packed[4] = {};
            detail::PackColour(*ts.layout, src, packed);
            uint32_t result[4] = {LogicResult(ts.logicOperation, packed[0], old[0])};
            detail::UnpackColour(*ts.layout, result, mixed);
            detail::UnpackColour(*ts.layout, old, dst);
            for (uint32_t c = 0; c < 4; ++c)
                if (!((ts.writeMask >> c) & 1))
                    mixed[c] = dst[c];
            detail::PackColour(*ts.layout, mixed, word);
        } else if (ts.floatBits) {
            // A float target takes the values unclamped, blended in float;
            // masked channels keep theirs.
            float src[4], dst[4], out[4];
            for (uint32_t c = 0; c < 4; ++c)
                src[c] = AsFloat(colour[c]);
            UnpackFloatTarget(ts, old, dst);
            for (uint32_t c = 0; c < 4; ++c) {
                out[c] = src[c];
                if (ts.blend) {
                    const uint32_t shift = c == 3 ? 13 : 0;
                    const uint32_t sf = ((ts.blendWord >> shift) & 0x1F) + 1;
                    const uint32_t df = ((ts.blendWord >> (shift + 5)) & 0x1F) + 1;
                    const uint32_t op = ((ts.blendWord >> (shift + 10)) & 7) + 1;
                    float fs = 0, fd = 0;
                    if (!Factor(sf, c, src, dst, blendFactor, &fs) || !Factor(df, c, src, dst, blendFactor, &fd) ||
                        !Combine(op, src[c], fs, dst[c], fd, &out[c]))
                        return Fail("blend word " + std::to_string(ts.blendWord) + " unknown");
                }
                if (!((ts.writeMask >> c) & 1))
                    out[c] = dst[c];
            }
            PackFloatTarget(ts, out, word);
        } else if (ts.layout->raw) {
            // A raw target takes the colour register's bits; masked channels keep theirs.
            uint32_t in[4], kept[4];
            detail::UnpackRegisters(*ts.layout, old, kept);
            for (uint32_t c = 0; c < 4; ++c)
                in[c] = (ts.writeMask >> c) & 1 ? colour[c] : kept[c];
            detail::PackRegisters(*ts.layout, in, word);
        } else {
            float src[4], dst[4] = {0, 0, 0, 1};
            for (uint32_t c = 0; c < 4; ++c)
                src[c] = Clamp01(AsFloat(colour[c]));
            detail::UnpackColour(*ts.layout, old, dst);
            float out[4];
            for (uint32_t c = 0; c < 4; ++c) {
                out[c] = src[c];
                if (ts.blend) {
                    const uint32_t shift = c == 3 ? 13 : 0;
                    const uint32_t sf = ((ts.blendWord >> shift) & 0x1F) + 1;
                    const uint32_t df = ((ts.blendWord >> (shift + 5)) & 0x1F) + 1;
                    const uint32_t op = ((ts.blendWord >> (shift + 10)) & 7) + 1;
                    float fs = 0, fd = 0;
                    if (!Factor(sf, c, src, dst, blendFactor, &fs) ||
                        !Factor(df, c, src, dst, blendFactor, &fd) ||
                        !Combine(op, src[c], fs, dst[c], fd, &out[c]))
                        return Fail("blend word " + std::to_string(ts.blendWord) + " unknown");
                }
                if (!((ts.writeMask >> c) & 1))
                    out[c] = dst[c];
            }
            detail::PackColour(*ts.layout, out, word);
        }
        if (!ts.writeMask)
            std::memcpy(word, old, sizeof word);
        if (!WriteTargetElement(ce, ts, at, word))
            return Fail("target " + std::to_string(t) + " at " + std::to_string(at) + " does not resolve");
        written = true;
    }
    if (written)
        record->pixelsWritten++;
    return true;
}

} // namespace simhw
