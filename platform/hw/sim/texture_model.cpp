// The simulated texture unit's model of one texture.
#include "texture_model.h"

#include <cmath>
#include <initializer_list>

namespace qxsim
{

namespace
{

// Computes texels from a hash of the seed and the texel's address instead of storing them, and
// builds filtering, gathers, loads and queries on that. A sample passes through place, which turns
// coordinates into a slice and a position, then selectLevel and levelSize, and ends in texel,
// which checks the range and makes the value. The methods are const and share just the descriptor,
// so equal calls give equal results in whatever order they come.
uint32_t mix(uint32_t h)
{
    // Each xor-shift and each multiplication by an odd constant can be undone, so different inputs
    // never give the same output.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

int32_t clampInt(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

bool compares(uint32_t f, float reference, float texel)
{
    // With a NaN on either side, only 6 and the default pass. sample skips the call for 0, which
    // would otherwise pass here.
    switch (f) {
    case 1:
        return false;
    case 2:
        return reference < texel;
    case 3:
        return reference == texel;
    case 4:
        return reference <= texel;
    case 5:
        return reference > texel;
    case 6:
        return reference != texel;
    case 7:
        return reference >= texel;
    default:
        return true;
    }
}

bool isCube(TexDim d)
{
    return d == TexDim::cube || d == TexDim::cubeArray;
}
bool isArray(TexDim d)
{
    return d == TexDim::tex1dArray || d == TexDim::tex2dArray || d == TexDim::tex2dmsArray ||
           d == TexDim::cubeArray;
}
uint32_t dimensions(TexDim d)
{
    switch (d) {
    case TexDim::buffer:
    case TexDim::tex1d:
    case TexDim::tex1dArray:
        return 1;
    case TexDim::tex3d:
        return 3;
    default:
        return 2;
    }
}

} // namespace

void TextureModel::levelSize(uint32_t level, uint32_t size[3]) const
{
    const uint32_t n = dimensions(d_.dim);
    // A size that shifts down to 0 is held at 1: width 5 gives 5, 2, 1, 1 for levels 0 to 3. A
    // dimension the texture lacks is 1, so its one valid index is 0.
    size[0] = d_.width >> level ? d_.width >> level : 1;
    size[1] = n >= 2 ? (d_.height >> level ? d_.height >> level : 1) : 1;
    size[2] = n >= 3 ? (d_.depth >> level ? d_.depth >> level : 1) : 1;
}

void TextureModel::queryInfo(uint32_t level, uint32_t out[4]) const
{
    const uint32_t n = dimensions(d_.dim);
    out[0] = out[1] = out[2] = 0;
    out[3] = d_.levels;
    if (level >= d_.levels)
        return;
    uint32_t size[3];
    levelSize(level, size);
    for (uint32_t c = 0; c < n; ++c)
        out[c] = size[c];
    // n is at most 2 for an array, so this never overwrites the level count in out[3]. A 64 x 32
    // array of 6 at level 1 gives 32, 16, 6; a cube array reports cubes, not faces.
    if (isArray(d_.dim))
        out[n] = d_.depth;
}

void TextureModel::samplePosition(uint32_t sample, float out[2]) const
{
    const uint32_t n = d_.samples ? d_.samples : 1;
    out[0] = out[1] = 0;
    if (sample >= n || n == 1)
        return;
    // Both numerators are odd and below 2n, so positions stay strictly inside the pixel. Four
    // samples get x 0.375, 0.125, -0.125, -0.375 with y -0.375, -0.125, 0.125, 0.375.
    out[0] = static_cast<float>((2 * sample + 1) * 7 % (2 * n)) / static_cast<float>(2 * n) - 0.5f;
    out[1] = static_cast<float>(2 * sample + 1) / static_cast<float>(2 * n) - 0.5f;
}

uint32_t TextureModel::sliceCount() const
{
    const uint32_t faces = isCube(d_.dim) ? 6 : 1;
    // Faces count as slices, matching the numbering in place: a cube array of 2 has slices 0 to
    // 11.
    return (isArray(d_.dim) ? d_.depth : 1) * faces;
}

bool TextureModel::texel(uint32_t level, uint32_t slice, uint32_t sample, int32_t x, int32_t y, int32_t z,
                         float out[4]) const
{
    uint32_t size[3];
    levelSize(level, size);
    const bool inside = level < d_.levels && slice < sliceCount() && sample < (d_.samples ? d_.samples : 1) &&
                        x >= 0 && y >= 0 && z >= 0 && uint32_t(x) < size[0] && uint32_t(y) < size[1] &&
                        uint32_t(z) < size[2];
    for (uint32_t c = 0; c < 4; ++c) {
        if (!inside) {
            out[c] = 0;
            continue;
        }
        uint32_t h = mix(d_.seed ^ 0x9E3779B9u);
        // Folding the parts in one after another makes their order count, so x 1, y 2 takes
        // another path than x 2, y 1. Reordering the list changes the values a seed yields.
        for (uint32_t v : {level, slice, sample, uint32_t(x), uint32_t(y), uint32_t(z), c})
            h = mix(h ^ (v + 0x632BE5ABu));
        // Multiples of 1/256: exact in single precision, and filtered sums stay exact-ish.
        out[c] = float(h & 0xFF) / 256.0f;
    }
    return inside;
}

uint32_t TextureModel::selectLevel(float lod) const
{
    // Written as a negation so that a NaN also takes level 0.
    if (!(lod > 0))
        return 0;
    const float top = float(d_.levels ? d_.levels - 1 : 0);
    const float l = std::floor(lod + 0.5f);
    // Halves round up (1.5 gives level 2), and the cap comes before the cast so that a huge lod
    // still converts.
    return uint32_t(l > top ? top : l);
}

float TextureModel::gradientLod(const float dx[3], const float dy[3]) const
{
    const float scale[3] = {float(d_.width), float(d_.height), float(d_.depth)};
    const uint32_t n = isCube(d_.dim) ? 2 : dimensions(d_.dim);
    float lx = 0, ly = 0;
    for (uint32_t i = 0; i < n; ++i) {
        lx += dx[i] * scale[i] * dx[i] * scale[i];
        ly += dy[i] * scale[i] * dy[i] * scale[i];
    }
    const float m = lx > ly ? lx : ly;
    // m is a squared length in texels, so half its log2 is the log2 of the length: a step of 1/64
    // across width 256 is 4 texels, m is 16 and the result 2. Zero gradients skip the logarithm
    // and give a value far below level 0.
    return m > 0 ? 0.5f * std::log2(m) : -1000.0f;
}

TextureModel::Place TextureModel::place(const float coord[4]) const
{
    Place p{0, coord[0], coord[1], coord[2]};
    const uint32_t arrays = isArray(d_.dim) ? d_.depth : 1;
    auto arraySlice = [&](float a) {
        // With 4 layers, 1.5 picks layer 2 and 9.0 is clamped to layer 3.
        const float r = std::floor(a + 0.5f);
        return uint32_t(clampInt(int32_t(r), 0, int32_t(arrays) - 1));
    };
    if (isCube(d_.dim)) {
        const float x = coord[0], y = coord[1], z = coord[2];
        const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        uint32_t face;
        float sc, tc, ma;
        // On equal magnitudes x wins over y and z, and y over z.
        if (ax >= ay && ax >= az) {
            face = x >= 0 ? 0 : 1;
            sc = x >= 0 ? -z : z;
            tc = -y;
            ma = ax;
        } else if (ay >= az) {
            face = y >= 0 ? 2 : 3;
            sc = x;
            tc = y >= 0 ? z : -z;
            ma = ay;
        } else {
            face = z >= 0 ? 4 : 5;
            sc = z >= 0 ? x : -x;
            tc = -y;
            ma = az;
        }
        // Only a zero direction gets here with 0; dividing by 1 puts it at the centre of face 0.
        if (ma == 0)
            ma = 1;
        // Maps -1..1 on the face to 0..1: direction (2, 1, -1) has face 0, sc 1, tc -1, ma 2, so u
        // is 0.75 and v 0.25.
        p.u = 0.5f * (sc / ma + 1);
        p.v = 0.5f * (tc / ma + 1);
        p.w = 0;
        p.slice = face + 6 * (d_.dim == TexDim::cubeArray ? arraySlice(coord[3]) : 0);
        return p;
    }
    switch (d_.dim) {
    case TexDim::tex1dArray:
        p.slice = arraySlice(coord[1]);
        break;
    case TexDim::tex2dArray:
    case TexDim::tex2dmsArray:
        p.slice = arraySlice(coord[2]);
        break;
    default:
        break;
    }
    return p;
}

void TextureModel::sample(const SamplerDesc &s, const float coord[4], float lod, const int32_t offsets[3],
                          float out[4], float reference) const
{
    const Place p = place(coord);
    const uint32_t level = selectLevel(lod);
    uint32_t size[3];
    levelSize(level, size);
    const uint32_t n = isCube(d_.dim) ? 2 : dimensions(d_.dim);
    const float at[3] = {p.u, p.v, p.w};
    int32_t i0[3] = {0, 0, 0}, i1[3] = {0, 0, 0};
    float f[3] = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t off = isCube(d_.dim) ? 0 : offsets[k];
        // The half texel puts weights between texel centres: width 4 and u 0.5 give t 1.5, so
        // texels 1 and 2 count half each.
        const float t = at[k] * float(size[k]) - (s.linear ? 0.5f : 0.0f);
        const float fl = std::floor(t);
        f[k] = s.linear ? t - fl : 0;
        // The offset moves whole texels after the fraction is taken, and each index is clamped by
        // itself. At u 0 both neighbours become texel 0, whose weights still add up to 1.
        i0[k] = clampInt(int32_t(fl) + off, 0, int32_t(size[k]) - 1);
        i1[k] = clampInt(int32_t(fl) + off + (s.linear ? 1 : 0), 0, int32_t(size[k]) - 1);
    }
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = 0;
    // Bit k of the corner number picks the lower or upper neighbour in dimension k, so 1D, 2D and
    // 3D blend 2, 4 and 8 texels.
    const uint32_t corners = s.linear ? 1u << n : 1;
    for (uint32_t corner = 0; corner < corners; ++corner) {
        int32_t idx[3] = {0, 0, 0};
        float weight = 1;
        for (uint32_t k = 0; k < n; ++k) {
            const bool hi = (corner >> k) & 1;
            idx[k] = hi ? i1[k] : i0[k];
            if (s.linear)
                weight *= hi ? f[k] : 1 - f[k];
        }
        float t[4];
        texel(level, p.slice, 0, idx[0], idx[1], idx[2], t);
        // Comparing before the weights apply makes a linear result the weighted share of passing
        // texels.
        if (s.compare != 0) {
            const float v = compares(s.compare, reference, t[0]) ? 1.0f : 0.0f;
            for (float &x : t)
                x = v;
        }
        for (uint32_t c = 0; c < 4; ++c)
            out[c] += weight * t[c];
    }
}

void TextureModel::gather(const float coord[4], const int32_t offsets[3], float out[4]) const
{
    const Place p = place(coord);
    uint32_t size[3];
    levelSize(0, size);
    int32_t i0[2], i1[2];
    const float at[2] = {p.u, p.v};
    // A 1D texture has height 1, so both rows clamp to 0 here.
    for (uint32_t k = 0; k < 2; ++k) {
        const int32_t off = isCube(d_.dim) ? 0 : offsets[k];
        const float fl = std::floor(at[k] * float(size[k]) - 0.5f);
        i0[k] = clampInt(int32_t(fl) + off, 0, int32_t(size[k]) - 1);
        i1[k] = clampInt(int32_t(fl) + off + 1, 0, int32_t(size[k]) - 1);
    }
    const int32_t order[4][2] = {{i0[0], i1[1]}, {i1[0], i1[1]}, {i1[0], i0[1]}, {i0[0], i0[1]}};
    for (uint32_t c = 0; c < 4; ++c) {
        float t[4];
        texel(0, p.slice, 0, order[c][0], order[c][1], 0, t);
        out[c] = t[0];
    }
}

void TextureModel::lod(const float dx[3], const float dy[3], float out[2]) const
{
    const float l = gradientLod(dx, dy);
    const float top = float(d_.levels ? d_.levels - 1 : 0);
    out[1] = l;
    out[0] = l < 0 ? 0 : l > top ? top : l;
}

void TextureModel::load(const int32_t coord[3], uint32_t slice, int32_t level, uint32_t sample,
                        const int32_t offsets[3], float out[4]) const
{
    const uint32_t n = dimensions(d_.dim);
    int32_t idx[3] = {0, 0, 0};
    // Unlike in sample, nothing is clamped: an offset past the edge makes texel return zeros.
    for (uint32_t k = 0; k < n; ++k)
        idx[k] = coord[k] + offsets[k];
    // Handled before the cast, since texel takes an unsigned level and shifts the sizes by it.
    if (level < 0) {
        for (uint32_t c = 0; c < 4; ++c)
            out[c] = 0;
        return;
    }
    texel(uint32_t(level), slice, sample, idx[0], idx[1], idx[2], out);
}

} // namespace qxsim
