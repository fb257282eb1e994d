// The 3D engine's texture units: each unit's four descriptor words in block
// 17, each sampler's four words (and its border colour), and the filtered
// samples a program's texture operations read through them: the level of
// detail from the quad's coordinate differences, point and linear filters
// within a level and between two, the address modes, cube faces and volume
// slices, the views of depth content with the sampler's depth comparison,
// and the places of the levels in memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "float_words.h"
#include "sim/command_engine.h"
#include "sim/engine_3d.h"
#include "surface_formats.h"
#include "sim/split_alpha.h"
#include "surface_tiling.h"

namespace simhw
{

namespace sampling
{
constexpr uint32_t kDescriptorBlock = 17, kFirstDescriptor = 20;
constexpr uint32_t kNoTexture = 0x10000000;
constexpr uint32_t kPixelSamplerBlock = 17, kFirstPixelSampler = 84, kFirstPixelBorder = 148;
constexpr uint32_t kVertexSamplerBlock = 14, kFirstVertexSampler = 0, kFirstVertexBorder = 64;
constexpr uint32_t kFirstGeometryBorder = 128;
constexpr uint32_t kPixelSamplers = 16, kVertexSamplers = 4;
// The vertex stage's descriptor windows: block 10 from register 0x78, each
// the address of 16 descriptors of 16 bytes.
constexpr uint32_t kVertexWindowBlock = 10, kFirstVertexWindow = 0x78, kDescriptorWindows = 8,
                   kWindowDescriptors = 16;
constexpr uint32_t kKindVolume = 3, kKindCube = 4, kKindCubeArray = 7;
constexpr uint32_t kAddressWrap = 0, kAddressMirror = 1, kAddressClamp = 2, kAddressBorder = 3, kAddressMirrorOnce = 4;
// Texture operations by the low bits of their words.
constexpr uint32_t kSampleBias = 0x1F10, kSampleLevel = 0x1F20, kSampleLevelZero = 0x1F60;

bool SidePowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

uint32_t SideCeilLog2(uint32_t v)
{
    uint32_t n = 0;
    while ((1u << n) < v)
        ++n;
    return n;
}

int64_t FloorToTexel(double v)
{
    // Far outside the texture every address mode gives the same texels as
    // a coordinate some periods nearer; NaN reads as 0.
    if (std::isnan(v))
        return 0;
    return static_cast<int64_t>(std::floor(std::clamp(v, -1.0e9, 1.0e9)));
}

// A texel index under an address mode; false: the border.
bool AddressTexel(int64_t i, uint32_t size, uint32_t mode, uint32_t *out)
{
    const int64_t n = size;
    switch (mode) {
    case kAddressWrap:
        i %= n;
        *out = static_cast<uint32_t>(i < 0 ? i + n : i);
        return true;
    case kAddressMirror: {
        int64_t p = i % (2 * n);
        if (p < 0)
            p += 2 * n;
        *out = static_cast<uint32_t>(p < n ? p : 2 * n - 1 - p);
        return true;
    }
    case kAddressBorder:
        if (i < 0 || i >= n)
            return false;
        *out = static_cast<uint32_t>(i);
        return true;
    case kAddressMirrorOnce:
        if (i < 0)
            i = -1 - i;
        *out = static_cast<uint32_t>(std::min(i, n - 1));
        return true;
    default: // clamp, and the codes without a meaning
        *out = static_cast<uint32_t>(std::clamp<int64_t>(i, 0, n - 1));
        return true;
    }
}

// The smallest level of the tiled placement per element size (when the
// levels cannot be packed, smaller levels take its size).
void SmallestPlacedLevel(uint32_t bytes, uint32_t *w, uint32_t *h)
{
    switch (bytes) {
    case 1:
        *w = 16, *h = 8;
        return;
    case 2:
        *w = 8, *h = 8;
        return;
    case 4:
        *w = 8, *h = 4;
        return;
    case 8:
        *w = 4, *h = 4;
        return;
    default:
        *w = 4, *h = 2;
        return;
    }
}

// Rows a linear level takes: 3 rows take 4, more than 4 a multiple of 8.
uint32_t LinearLevelRows(uint32_t h)
{
    return h == 3 ? 4 : h > 4 ? (h + 7) & ~7u : h;
}

// Where one slice of one level lies: its first tile or row, its addressing
// and, for a level sharing the tail tile, its place inside it.
struct TextureLevelPlace {
    uint64_t base = 0;
    detail::SurfacePlace place;
    uint32_t width = 1, height = 1, depth = 1;
    uint32_t tileX = 0, tileY = 0;
};

// Slices one level holds: a volume's depth halves with the level, a
// cube's six faces and an array's slices do not.
uint32_t TextureLevelSlices(const TextureUnitState &s, uint32_t level)
{
    return s.kind == kKindVolume ? std::max(1u, s.depth >> level) : s.slices;
}

bool PlaceTextureLevel(const TextureUnitState &s, const detail::ColourFormat &f, uint32_t level, uint32_t slice,
                TextureLevelPlace *out)
{
    TextureLevelPlace p;
    p.width = std::max(1u, s.width >> level);
    p.height = std::max(1u, s.height >> level);
    p.depth = s.kind == kKindVolume ? std::max(1u, s.depth >> level) : 1;
    p.place.bytesPerElement = f.bytes;
    if (!s.tiled) {
        // Levels one after the other, each over all its slices; a level's
        // rows are half the previous level's pitch, at least 64 bytes
        // (128 for 16-byte elements of a width that is not a power of two).
        const uint32_t least = f.bytes == 16 && !SidePowerOfTwo(s.width) ? 128 : 64;
        uint64_t offset = 0;
        for (uint32_t j = 0; j < level; ++j) {
            const uint64_t pitch = std::max(s.pitch >> j, least);
            offset += pitch * LinearLevelRows(std::max(1u, s.height >> j)) * TextureLevelSlices(s, j);
        }
        const uint32_t pitch = level == 0 ? s.pitch : std::max(s.pitch >> level, least);
        offset += static_cast<uint64_t>(pitch) * LinearLevelRows(p.height) * slice;
        p.base = s.address + offset;
        p.place.pitch = pitch;
        *out = p;
        return true;
    }
    const TileInterleave *tiles = FindTileInterleave(f.bytes, f.blocks);
    if (!tiles)
        return false;
    const uint32_t tw = 1u << tiles->nx, th = 1u << tiles->ny;
    // Packing: power-of-two sizes of one two-dimensional slice or of a
    // cube's six faces. Without it small levels take the smallest size.
    const bool single = s.kind <= 2 && s.slices == 1;
    const bool packed = SidePowerOfTwo(s.width) && SidePowerOfTwo(s.height) && (single || s.kind == kKindCube);
    uint32_t minW = 1, minH = 1;
    if (!packed)
        SmallestPlacedLevel(f.bytes, &minW, &minH);
    uint64_t wholeTiles = 0, tailRows = 0;
    for (uint32_t j = 0; j <= level; ++j) {
        const uint32_t w = std::max({1u, s.width >> j, minW}), h = std::max({1u, s.height >> j, minH});
        const uint32_t slices = TextureLevelSlices(s, j);
        bool whole = w > tw || h > th;
        uint64_t tilesPerSlice = 0;
        uint32_t lw = 0, lh = 0;
        if (whole) {
            tilesPerSlice = static_cast<uint64_t>((h + th - 1) / th) * ((w + tw - 1) / tw);
        } else {
            lw = SideCeilLog2(w), lh = SideCeilLog2(h);
            const bool oneTile = lw == tiles->nx && lh == tiles->ny;
            if (single && packed && !oneTile)
                lw = lh = std::max(lw, lh);
            if (oneTile)
                whole = true, tilesPerSlice = 1;
        }
        if (j < level) {
            if (whole)
                wholeTiles += tilesPerSlice * slices;
            else // the slices side by side, wrapping at the tile's width
                tailRows += ((static_cast<uint64_t>(slices) << lw) + tw - 1) / tw << lh;
            continue;
        }
        if (whole) {
            p.base = s.address + (wholeTiles + slice * tilesPerSlice) * kTileBytes;
            p.place.tiles = tiles;
            p.place.tilesAcross = (w + tw - 1) / tw;
        } else {
            const uint64_t row = (static_cast<uint64_t>(slice) >> (tiles->nx - lw)) << lh;
            p.base = s.address + (wholeTiles + ((row + tailRows) >> tiles->ny)) * kTileBytes;
            p.place.tiles = tiles;
            p.place.tilesAcross = 1;
            p.tileX = (slice << lw) % tw;
            p.tileY = static_cast<uint32_t>((row + tailRows) % th);
        }
    }
    *out = p;
    return true;
}

// The views of depth content: the depth value (16 or 24 unsigned
// normalised bits in the element's low bits, or a float) read as
// luminance (d, d, d, 1), intensity (d, d, d, d) or alpha (0, 0, 0, d).
struct DepthView {
    detail::ColourFormat element; // the element's size for placement and reads
    uint32_t bits;                // 16, 24, or 32 for a float
    char spread;                  // 'L', 'I' or 'A'
};
constexpr detail::ColourFormat DepthElement(uint32_t code, uint32_t bytes)
{
    return {code, bytes, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0};
}
constexpr DepthView kDepthViews[] = {
    {DepthElement(0x7C, 4), 24, 'L'}, {DepthElement(0x3C, 4), 24, 'I'}, {DepthElement(0x7A, 4), 24, 'A'},
    {DepthElement(0x5B, 2), 16, 'L'}, {DepthElement(0x7F, 2), 16, 'I'}, {DepthElement(0x79, 2), 16, 'A'},
    {DepthElement(0x7D, 4), 32, 'L'}, {DepthElement(0x35, 4), 32, 'I'}, {DepthElement(0x7B, 4), 32, 'A'},
};

const DepthView *FindDepthView(uint32_t code)
{
    for (const DepthView &v : kDepthViews)
        if (v.element.code == code)
            return &v;
    return nullptr;
}

// Formats only the texture unit reads: four halves or four floats (R, G,
// B, A), and R, G, B, A bytes encoded as sRGB (the descriptor's sRGB bit
// decodes them).
struct FloatFormat {
    detail::ColourFormat element;
    uint32_t bits; // 16 or 32 per channel
};
constexpr FloatFormat kFloatFormats[] = {
    {{10, 8, {0, 16, 32, 48}, {16, 16, 16, 16}, 0, 0}, 16},
    {{2, 16, {0, 32, 64, 96}, {32, 32, 32, 32}, 0, 0}, 32},
};
constexpr detail::ColourFormat kSrgbBytes = {29, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0};

const FloatFormat *FindFloatFormat(uint32_t code)
{
    for (const FloatFormat &f : kFloatFormats)
        if (f.element.code == code)
            return &f;
    return nullptr;
}

float HalfToFloat(uint32_t h)
{
    const uint32_t e = h >> 10 & 0x1F, m = h & 0x3FF;
    const float v = e == 0    ? static_cast<float>(m) / 16777216.0f
                    : e == 31 ? (m ? std::nanf("") : INFINITY)
                              : std::ldexp(static_cast<float>(m | 0x400), static_cast<int>(e) - 25);
    return h & 0x8000 ? -v : v;
}

// A float format's channels.
void FloatTexel(const FloatFormat &f, const uint32_t words[4], float out[4])
{
    for (uint32_t c = 0; c < 4; ++c) {
        if (f.bits == 32)
            std::memcpy(&out[c], &words[c], 4);
        else
            out[c] = HalfToFloat(words[c / 2] >> (16 * (c % 2)) & 0xFFFF);
    }
}

// The format a descriptor names: a depth view, a float format, else a
// colour format.
const detail::ColourFormat *FindSampledFormat(uint32_t code)
{
    if (const DepthView *v = FindDepthView(code))
        return &v->element;
    if (const FloatFormat *f = FindFloatFormat(code))
        return &f->element;
    if (code == kSrgbBytes.code)
        return &kSrgbBytes;
    return detail::FindColourFormat(code);
}

// A depth texel's value; with comparison on, 1 where the reference
// (clamped to [0, 1]) passes the function against it, else the fail value.
// Spread into the channels as the view places it.
void DepthTexel(const DepthView &v, const uint32_t words[4], const SamplerUnitState &s, double reference,
                float out[4])
{
    double d;
    if (v.bits == 32) {
        float f;
        std::memcpy(&f, &words[0], 4);
        d = f;
    } else {
        const uint32_t max = (1u << v.bits) - 1;
        d = double(words[0] & max) / double(max);
    }
    if (s.compare) {
        const double r = std::clamp(std::isnan(reference) ? 0.0 : reference, 0.0, 1.0);
        bool pass;
        switch (s.compareCode) {
        case 0: pass = false; break;
        case 1: pass = r < d; break;
        case 2: pass = r == d; break;
        case 3: pass = r <= d; break;
        case 4: pass = r > d; break;
        case 5: pass = r != d; break;
        case 6: pass = r >= d; break;
        default: pass = true; break;
        }
        d = pass ? 1.0 : s.compareFail;
    }
    const float f = static_cast<float>(d);
    switch (v.spread) {
    case 'I': out[0] = out[1] = out[2] = out[3] = f; break;
    case 'A': out[0] = out[1] = out[2] = 0.0f, out[3] = f; break;
    default: out[0] = out[1] = out[2] = f, out[3] = 1.0f; break;
    }
}

// One element of a texture as consecutive channels, from the split-alpha
// layout when the descriptor has it.
bool ReadTexel(CommandEngine &ce, const TextureUnitState &s, uint64_t at, void *out)
{
    if (!s.splitAlpha)
        return ce.ReadGpu(at, out, s.bytesPerElement);
    return detail::ReadSplitAlphaElement([&](uint64_t a, void *d, uint32_t n) { return ce.ReadGpu(a, d, n); }, at,
                                         s.bytesPerElement, detail::SplitAlphaChip(ce.DeviceId()), out);
}

// An sRGB-encoded channel as its linear value (decoded before filtering).
float SrgbToLinear(float c)
{
    const double v = c;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// A cube direction to its face (+x, -x, +y, -y, +z, -z) and the face's
// (u, v) in [0, 1]; ties go to z, then y.
uint32_t CubeFaceOf(const double d[3], double *u, double *v)
{
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    uint32_t face;
    double sc, tc, ma;
    if (az >= ax && az >= ay) {
        face = d[2] >= 0 ? 4 : 5;
        sc = d[2] >= 0 ? d[0] : -d[0], tc = -d[1], ma = az;
    } else if (ay >= ax) {
        face = d[1] >= 0 ? 2 : 3;
        sc = d[0], tc = d[1] >= 0 ? d[2] : -d[2], ma = ay;
    } else {
        face = d[0] >= 0 ? 0 : 1;
        sc = d[0] >= 0 ? -d[2] : d[2], tc = -d[1], ma = ax;
    }
    if (!(ma > 0))
        ma = 1; // a zero direction reads the face's centre
    *u = (sc / ma + 1) / 2;
    *v = (tc / ma + 1) / 2;
    return face;
}

// One lane's coordinate as the unit reads it: (u, v, w) normalised and,
// for a cube, the face in place of the array slice.
struct SampleCoordinate {
    double c[3] = {};
    uint32_t face = 0;
};

} // namespace sampling

bool Engine3D::DescribeTexture(uint32_t unit, TextureUnitState *state, std::string *why) const
{
    using namespace sampling;
    *state = {};
    if (unit >= kTextureUnits) {
        *why = "texture unit " + std::to_string(unit) + " past the last";
        return false;
    }
    const uint32_t first = kFirstDescriptor + 4 * unit;
    const uint32_t words[4] = {Reg(kDescriptorBlock, first), Reg(kDescriptorBlock, first + 1),
                               Reg(kDescriptorBlock, first + 2), Reg(kDescriptorBlock, first + 3)};
    return DescribeTextureWords(unit, words, state, why);
}

bool Engine3D::DescribeVertexTexture(uint32_t slot, TextureUnitState *state, std::string *why) const
{
    using namespace sampling;
    *state = {};
    if (slot >= kDescriptorWindows * kWindowDescriptors) {
        *why = "vertex texture slot " + std::to_string(slot) + " past the last";
        return false;
    }
    // The stage's descriptors lie in memory, 16 to a 256-byte window whose
    // address the window register holds.
    const uint32_t window = Reg(kVertexWindowBlock, kFirstVertexWindow + slot / kWindowDescriptors);
    const uint64_t at = static_cast<uint64_t>(window) + 16 * (slot % kWindowDescriptors);
    uint32_t words[4] = {};
    if (window == 0 || !engine_.ReadGpu(at, words, sizeof words)) {
        *why = "vertex texture slot " + std::to_string(slot) + " with its descriptor at " + std::to_string(at) +
               " that does not resolve";
        return false;
    }
    return DescribeTextureWords(slot, words, state, why);
}

bool Engine3D::DescribeTextureWords(uint32_t unit, const uint32_t words[4], TextureUnitState *state,
                                    std::string *why) const
{
    using namespace sampling;
    *state = {};
    const uint32_t t0 = words[0], t1 = words[1], t2 = words[2], t3 = words[3];
    if (t0 == kNoTexture || (t0 & 0x3FFFF) == 0)
        return true; // bound to nothing
    TextureUnitState s;
    s.bound = true;
    s.address = (t0 & 0x3FFFF) << 14;
    s.format = (t0 >> 20) & 0x7F;
    s.tiled = !(t0 >> 31);
    s.kind = (t0 >> 27) & 7;
    s.width = t1 & 0xFFFF;
    s.height = t1 >> 16;
    // The unit reads 'levels' levels from 'firstLevel' on; the sizes and
    // the places are those of level 0.
    s.levels = ((t2 >> 26) & 0xF) + 1;
    s.firstLevel = (t3 >> 21) & 0xF;
    s.srgb = (t2 >> 30) & 1;
    s.splitAlpha = (t3 >> 15) & 1;
    if (s.kind == kKindVolume)
        s.depth = std::max(1u, t2 & 0xFFF);
    else
        s.slices = std::max(1u, (t2 >> 14) & 0x7F);
    if ((s.kind == kKindCube || s.kind == kKindCubeArray) && s.slices < 6)
        s.slices = 6;
    const detail::ColourFormat *f = FindSampledFormat(s.format);
    if (!f || f->yuvPairs) {
        *why = "texture unit " + std::to_string(unit) + " of format " + std::to_string(s.format);
        return false;
    }
    s.bytesPerElement = f->bytes;
    // Tiled: rows of the chip's tiles of the element size across the width.
    const TileInterleave *tiles = s.tiled ? FindTileInterleave(f->bytes, f->blocks) : nullptr;
    if (s.tiled && !tiles) {
        *why = "texture unit " + std::to_string(unit) + " tiled in " + std::to_string(f->bytes) + "-byte elements";
        return false;
    }
    s.pitch = s.tiled ? TilesAcross(*tiles, s.width) * (f->bytes << tiles->nx) : (t3 & 0x1FFF) * 64;
    if (s.width == 0 || s.height == 0 || s.pitch == 0 || (!s.tiled && s.pitch < s.width * f->bytes)) {
        *why = "texture unit " + std::to_string(unit) + " without a size or pitch";
        return false;
    }
    *state = s;
    return true;
}

// Family 14 keeps its border colours in a table: the stage's first border
// register, written alone, holds the address of a 16 x 16 surface of 16-byte elements in the
// chip's tiles, row k the colours of sampler slot k, each element one
// encoding of the colour (four words, red first). The unit reads the
// encoding of the texture's format: 0 UINT32, 1 SINT32, 2 8-bit, 3 10-bit and
// 4 16-bit unsigned normalised, 7 8-bit, 8 10-bit and 9 16-bit signed
// normalised, 13 the floats (every other format).
void Engine3D::ReadBorderTable(uint32_t table, uint32_t slot, uint32_t textureFormat, float out[4]) const
{
    using namespace sampling;
    std::fill(out, out + 4, 0.0f);
    constexpr uint32_t kEntryBytes = 16, kTableSide = 16;
    const TileInterleave *tiles = FindTileInterleave(kEntryBytes);
    const detail::ColourFormat *f = detail::FindColourFormat(textureFormat);
    uint32_t entry = 13, bits = 0;
    bool snorm = false;
    if (f && !f->raw && !f->blocks && f->bits[0] != 0 && f->bits[0] <= 16) {
        bits = f->bits[0];
        snorm = (f->snorm & 1) != 0;
        switch (bits) {
        case 8:
            entry = snorm ? 7 : 2;
            break;
        case 10:
            entry = snorm ? 8 : 3;
            break;
        case 16:
            entry = snorm ? 9 : 4;
            break;
        default:
            bits = 0; // read as floats
            break;
        }
    }
    if (table == 0 || !tiles)
        return;
    const uint64_t at =
        uint64_t(table) + InterleavedOffset(*tiles, TilesAcross(*tiles, kTableSide), entry, slot & (kTableSide - 1));
    uint32_t words[4] = {};
    if (!engine_.ReadGpu(at, words, sizeof words))
        return;
    for (uint32_t c = 0; c < 4; ++c) {
        if (entry == 13) {
            out[c] = detail::AsFloat(words[c]);
        } else if (!snorm) {
            out[c] = static_cast<float>(static_cast<double>(words[c] & ((1u << bits) - 1)) / ((1u << bits) - 1));
        } else {
            const int32_t v = static_cast<int32_t>(words[c] << (32 - bits)) >> (32 - bits);
            out[c] = std::max(-1.0f, static_cast<float>(static_cast<double>(v) / ((1u << (bits - 1)) - 1)));
        }
    }
}

void Engine3D::BorderRegisterWritten(uint32_t address)
{
    using namespace sampling;
    const uint32_t first[3] = {EngineAddress(kPixelSamplerBlock, kFirstPixelBorder),
                               EngineAddress(kVertexSamplerBlock, kFirstVertexBorder),
                               EngineAddress(kVertexSamplerBlock, kFirstGeometryBorder)};
    for (uint32_t stage = 0; stage < 3; ++stage) {
        if (address == first[stage])
            borderTable_[stage] = true;
        else if (address == first[stage] + 4)
            borderTable_[stage] = false;
    }
}

bool Engine3D::DescribeSampler(bool vertex, uint32_t index, SamplerUnitState *state, std::string *why,
                               uint32_t textureFormat) const
{
    using namespace sampling;
    *state = {};
    if (index >= (vertex ? kVertexSamplers : kPixelSamplers)) {
        *why = std::string(vertex ? "vertex" : "pixel") + " sampler " + std::to_string(index) + " past the last";
        return false;
    }
    const uint32_t block = vertex ? kVertexSamplerBlock : kPixelSamplerBlock;
    const uint32_t first = (vertex ? kFirstVertexSampler : kFirstPixelSampler) + 4 * index;
    const uint32_t w0 = Reg(block, first), w1 = Reg(block, first + 1), w2 = Reg(block, first + 2),
                   w3 = Reg(block, first + 3);
    SamplerUnitState s;
    s.magLinear = ((w0 >> 4) & 3) != 0;
    s.minLinear = ((w0 >> 6) & 3) != 0;
    s.mipFilter = (w0 >> 10 & 1) ? 2 : (w0 >> 9 & 1) ? 1 : 0;
    for (uint32_t k = 0; k < 3; ++k)
        s.address[k] = (w0 >> (11 + 3 * k)) & 7;
    // The bias: 14-bit two's complement with 6 fraction bits; the level
    // range: two 10-bit values with 6 fraction bits.
    const int32_t bias = static_cast<int32_t>((w1 & 0x3FFF) << 18) >> 18;
    s.lodBias = static_cast<float>(bias) / 64.0f;
    s.minLod = static_cast<float>(w2 & 0x3FF) / 64.0f;
    s.maxLod = static_cast<float>((w2 >> 10) & 0x3FF) / 64.0f;
    // Depth comparison: word 0 bit 25 and the function in bits 29-31; the
    // fail value in word 1 bits 14-21.
    s.compare = (w0 >> 25) & 1;
    s.compareCode = w0 >> 29;
    s.compareFail = static_cast<float>((w1 >> 14) & 0xFF) / 255.0f;
    // The border colour's slot and its flag: bits 20-24 of word 3, or of
    // word 0 (the OpenGL client's place for them).
    const uint32_t flagged = w3 >> 24 & 1 ? w3 : w0 >> 24 & 1 ? w0 : 0;
    if (flagged) {
        const uint32_t slot = (flagged >> 20) & 0xF;
        const uint32_t border = (vertex ? kFirstVertexBorder : kFirstPixelBorder) + 4 * slot;
        const uint16_t device = engine_.DeviceId();
        if (device >= 0x6100 && device <= 0x61FF && borderTable_[vertex ? 1 : 0])
            ReadBorderTable(Reg(block, vertex ? kFirstVertexBorder : kFirstPixelBorder), slot, textureFormat,
                            s.border);
        else
            for (uint32_t c = 0; c < 4; ++c)
                s.border[c] = detail::AsFloat(Reg(block, border + c));
    }
    *state = s;
    return true;
}

bool Engine3D::SampleTexture(uint32_t unit, float u, float v, float out[4], std::string *why)
{
    using namespace sampling;
    TextureUnitState s;
    if (!DescribeTexture(unit, &s, why))
        return false;
    if (!s.bound) {
        *why = "texture unit " + std::to_string(unit) + " is not bound";
        return false;
    }
    const detail::ColourFormat &f = *FindSampledFormat(s.format);
    TextureLevelPlace level;
    if (!PlaceTextureLevel(s, f, s.firstLevel, 0, &level)) {
        *why = "texture unit " + std::to_string(unit) + " has no placement";
        return false;
    }
    uint32_t x = 0, y = 0;
    AddressTexel(FloorToTexel(static_cast<double>(u) * level.width), level.width, kAddressClamp, &x);
    AddressTexel(FloorToTexel(static_cast<double>(v) * level.height), level.height, kAddressClamp, &y);
    const uint64_t at = level.base + level.place.Offset(x + level.tileX, y + level.tileY);
    uint32_t word[4] = {};
    if (!ReadTexel(engine_, s, at, word)) {
        *why = "texture unit " + std::to_string(unit) + " at " + std::to_string(at) + " does not resolve";
        return false;
    }
    if (const DepthView *dv = FindDepthView(s.format))
        DepthTexel(*dv, word, SamplerUnitState{}, 0.0, out);
    else if (const FloatFormat *ff = FindFloatFormat(s.format))
        FloatTexel(*ff, word, out);
    else
        detail::UnpackColour(f, word, out);
    return true;
}

bool Engine3D::TextureOperation(bool vertex, const ShaderWord &w, ShaderUnit::Lane *lanes, uint32_t count,
                                std::string *why)
{
    using namespace sampling;
    // The word's texture fields: resource (descriptor) bits 12-18, sampler
    // bits 19-22, the destination components bits 25-28.
    const uint32_t unit = (w.resource >> 12) & 0x7F, samplerIndex = (w.resource >> 19) & 0xF;
    const uint32_t mask = (w.resource >> 25) & 0xF;
    const uint32_t op = w.opcode & 0xFFFF;
    TextureUnitState s;
    if (!(vertex ? DescribeVertexTexture(unit, &s, why) : DescribeTexture(unit, &s, why)))
        return false;
    if (!s.bound) {
        *why = std::string(vertex ? "vertex texture slot " : "texture unit ") + std::to_string(unit) +
               " is not bound";
        return false;
    }
    SamplerUnitState sampler;
    if (!DescribeSampler(vertex, samplerIndex, &sampler, why, s.format))
        return false;
    const detail::ColourFormat &f = *FindSampledFormat(s.format);
    const DepthView *depthView = FindDepthView(s.format);
    const FloatFormat *floatFormat = FindFloatFormat(s.format);
    const bool cube = s.kind == kKindCube || s.kind == kKindCubeArray, volume = s.kind == kKindVolume;
    const uint32_t coordinates = cube || volume ? 3 : 2;
    const bool projected = !w.vector && (w.word >> 55 & 1);
    // The bias or level: the family of device IDs 0x6100-0x61FF takes it
    // in the component after the coordinates, the other chips in the
    // fourth.
    const uint16_t device = engine_.DeviceId();
    const uint32_t operandAt = device >= 0x6100 && device <= 0x61FF ? coordinates : 3;

    // Each lane's coordinate, and the operand after it (bias or level).
    SampleCoordinate at[ShaderUnit::kLanes];
    double operand[ShaderUnit::kLanes] = {}, reference[ShaderUnit::kLanes] = {};
    bool usable[ShaderUnit::kLanes] = {};
    const uint32_t base = w.src0Index & ~3u;
    for (uint32_t l = 0; l < count && l < ShaderUnit::kLanes; ++l) {
        const ShaderUnit::Lane &lane = lanes[l];
        if (!lane.active || !lane.atOperation)
            continue;
        usable[l] = true;
        auto component = [&](uint32_t k) {
            return static_cast<double>(detail::AsFloat(lane.temp[base | ((w.src0Index + k) & 3)]));
        };
        double c[3] = {component(0), component(1), coordinates == 3 ? component(2) : 0.0};
        if (projected) {
            const double q = component(3);
            for (double &v : c)
                v /= q;
        }
        operand[l] = component(operandAt);
        // A comparison's reference is that operand too.
        reference[l] = operand[l];
        if (cube) {
            double u = 0, v = 0;
            at[l].face = CubeFaceOf(c, &u, &v);
            at[l].c[0] = u, at[l].c[1] = v;
        } else {
            std::copy(c, c + 3, at[l].c);
        }
    }

    // The level of detail: from the differences across the quad's columns
    // and rows, in texels of the first level, the larger of the two.
    const uint32_t w0 = std::max(1u, s.width >> s.firstLevel), h0 = std::max(1u, s.height >> s.firstLevel);
    const uint32_t d0 = volume ? std::max(1u, s.depth >> s.firstLevel) : 1;
    const double size[3] = {static_cast<double>(w0), static_cast<double>(h0), static_cast<double>(d0)};
    double implicit = 0.0;
    bool haveImplicit = false;
    if (count == 4) {
        auto difference = [&](uint32_t a, uint32_t b, double *squared) {
            if (!usable[a] || !usable[b])
                return false;
            double sum = 0;
            for (uint32_t k = 0; k < coordinates; ++k) {
                double d = at[b].c[k] - at[a].c[k];
                if (cube && at[a].face != at[b].face)
                    d = 0; // across a face edge: the other pair decides
                d *= k < 2 || volume ? size[k] : 0.0;
                sum += d * d;
            }
            *squared = sum;
            return true;
        };
        double dx = 0, dy = 0;
        const bool hx = difference(0, 1, &dx) || difference(2, 3, &dx);
        const bool hy = difference(0, 2, &dy) || difference(1, 3, &dy);
        if (hx || hy) {
            const double largest = std::max(dx, dy);
            haveImplicit = true;
            implicit = largest > 0 ? 0.5 * std::log2(largest) : -1.0e9;
        }
    }

    const uint32_t last = s.levels - 1; // the view's levels from 0
    for (uint32_t l = 0; l < count && l < ShaderUnit::kLanes; ++l) {
        // A lane whose guard fails keeps its registers.
        if (!usable[l] || !lanes[l].executes)
            continue;
        double lod;
        if (op == kSampleLevel)
            lod = operand[l];
        else if (op == kSampleLevelZero || !haveImplicit)
            lod = 0.0;
        else
            lod = implicit + sampler.lodBias + (op == kSampleBias ? operand[l] : 0.0);
        if (std::isnan(lod))
            lod = 0.0;
        const bool magnified = lod <= 0.0;
        lod = std::clamp(lod, static_cast<double>(sampler.minLod), static_cast<double>(sampler.maxLod));
        lod = std::clamp(lod, 0.0, static_cast<double>(last));
        uint32_t levels[2] = {0, 0};
        double between = 0.0;
        if (f.raw) {
            levels[0] = static_cast<uint32_t>(std::min<double>(std::floor(lod + 0.5), last));
        } else if (sampler.mipFilter == 1) {
            levels[0] = static_cast<uint32_t>(std::min<double>(std::floor(lod + 0.5), last));
        } else if (sampler.mipFilter == 2) {
            levels[0] = static_cast<uint32_t>(std::floor(lod));
            levels[1] = std::min(levels[0] + 1, last);
            between = lod - levels[0];
        }
        const bool linear = !f.raw && (magnified ? sampler.magLinear : sampler.minLinear);

        // One filtered value of one level.
        float value[2][4] = {};
        const uint32_t passes = between > 0.0 ? 2 : 1;
        for (uint32_t pass = 0; pass < passes; ++pass) {
            const uint32_t level = s.firstLevel + levels[pass];
            const uint32_t lw = std::max(1u, s.width >> level), lh = std::max(1u, s.height >> level);
            const uint32_t ld = volume ? std::max(1u, s.depth >> level) : 1;
            const double extent[3] = {static_cast<double>(lw), static_cast<double>(lh), static_cast<double>(ld)};
            const uint32_t sizes[3] = {lw, lh, ld};
            const uint32_t modes[3] = {cube ? kAddressClamp : sampler.address[0], cube ? kAddressClamp : sampler.address[1],
                                       sampler.address[2]};
            // Texel indices and weights per axis: one texel, or the two
            // around the coordinate less half a texel.
            int64_t index[3][2] = {};
            double weight[3][2] = {{1, 0}, {1, 0}, {1, 0}};
            const uint32_t axes = volume ? 3 : 2;
            for (uint32_t k = 0; k < axes; ++k) {
                const double t = at[l].c[k] * extent[k];
                if (!linear) {
                    index[k][0] = FloorToTexel(t);
                    continue;
                }
                const double m = std::isnan(t) ? 0.0 : std::clamp(t, -1.0e9, 1.0e9) - 0.5;
                index[k][0] = FloorToTexel(m);
                index[k][1] = index[k][0] + 1;
                weight[k][1] = m - static_cast<double>(index[k][0]);
                weight[k][0] = 1.0 - weight[k][1];
            }
            double sum[4] = {};
            const uint32_t taps = linear ? (volume ? 8 : 4) : 1;
            for (uint32_t tap = 0; tap < taps; ++tap) {
                const uint32_t pick[3] = {tap & 1, tap >> 1 & 1, tap >> 2 & 1};
                double weightOf = 1.0;
                uint32_t texel[3] = {};
                bool border = false;
                for (uint32_t k = 0; k < 3; ++k) {
                    weightOf *= weight[k][pick[k]];
                    if (k < axes && !AddressTexel(index[k][pick[k]], sizes[k], modes[k], &texel[k]))
                        border = true;
                }
                if (weightOf == 0.0)
                    continue;
                float colour[4];
                uint32_t words[4] = {};
                if (border) {
                    std::copy(sampler.border, sampler.border + 4, colour);
                } else {
                    const uint32_t slice = cube ? at[l].face : volume ? texel[2] : 0;
                    TextureLevelPlace place;
                    if (!PlaceTextureLevel(s, f, level, slice, &place)) {
                        *why = "texture unit " + std::to_string(unit) + " has no placement";
                        return false;
                    }
                    const uint64_t address = place.base + place.place.Offset(texel[0] + place.tileX,
                                                                             texel[1] + place.tileY);
                    if (!ReadTexel(engine_, s, address, words)) {
                        *why = "texture unit " + std::to_string(unit) + " at " + std::to_string(address) +
                               " does not resolve";
                        return false;
                    }
                    if (f.raw) {
                        // Raw channels go to the registers as their bits.
                        uint32_t raw[4];
                        detail::UnpackRegisters(f, words, raw);
                        for (uint32_t c = 0; c < 4; ++c)
                            std::memcpy(&value[pass][c], &raw[c], 4);
                        break;
                    }
                    if (depthView)
                        DepthTexel(*depthView, words, sampler, reference[l], colour);
                    else if (floatFormat)
                        FloatTexel(*floatFormat, words, colour);
                    else
                        detail::UnpackColour(f, words, colour);
                    if (s.srgb)
                        for (uint32_t c = 0; c < 3; ++c)
                            colour[c] = SrgbToLinear(colour[c]);
                }
                for (uint32_t c = 0; c < 4; ++c)
                    sum[c] += weightOf * colour[c];
            }
            if (!f.raw)
                for (uint32_t c = 0; c < 4; ++c)
                    value[pass][c] = static_cast<float>(sum[c]);
        }
        float texel[4];
        for (uint32_t c = 0; c < 4; ++c)
            texel[c] = passes == 2 ? static_cast<float>(value[0][c] * (1.0 - between) + value[1][c] * between)
                                   : value[0][c];
        for (uint32_t c = 0; c < 4; ++c)
            if (mask >> c & 1)
                lanes[l].temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3)] = detail::AsWord(texel[c]);
    }
    return true;
}

} // namespace simhw
