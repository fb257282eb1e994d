// Texture sampling of the software device: wrap modes, nearest and linear
// samplers, mipmap level choice and blends, λ, the sampler record and the
// texture environment, each against a reference the test works out in
// double from GL's texturing equations. Levels are the test's own records
// whose fetch reads the test's texel arrays (the border colour outside).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "software/texture/sampling.h"
#include "wgl/wgl.h"

namespace
{

using namespace gl;

// The test levels' texels: RGBA bytes, [z][y][x] of the level's size.
void SamplingTestFetch(const __GlTexLevel *level, const __GlTextureObject *object, int32_t z, int32_t y, int32_t x,
                       uint8_t *out)
{
    // An index outside the level on any axis reads as the border. The half makes the conversion
    // round to nearest, so a border component of 0.5 gives 127.5 + 0.5 = 128.
    if (x < 0 || y < 0 || z < 0 || x >= level->widthNoBorder || y >= level->heightNoBorder ||
        z >= level->depthNoBorder) {
        for (int i = 0; i < 4; i++)
            out[i] = uint8_t(object->params.borderColor[i] * 255.0f + 0.5f);
        return;
    }
    const auto *texels = static_cast<const uint8_t *>(level->data);
    // Rows are contiguous and slices follow each other with no padding, the same layout AddLevel
    // writes and Texel reads. A change to one has to reach all three.
    const size_t index = (size_t(z) * level->heightNoBorder + y) * level->widthNoBorder + x;
    std::memcpy(out, texels + 4 * index, 4);
}

// Floor of the base-2 logarithm: 5 gives 2, because 4 fits and 8 does not. A value of 1 gives 0.
int Log2(int v)
{
    int l = 0;
    while ((1 << (l + 1)) <= v)
        l++;
    return l;
}

// A texture of the test: levels of given sizes, each filled by a rule.
struct SamplingTexture {
    // Value-initialised, so whatever Finish leaves alone starts at zero: base level 0, a black
    // transparent border and no sampler record.
    __GlTextureObject object{};
    std::vector<__GlTexLevel> levels;
    std::vector<std::vector<uint8_t>> texels;
    // The object's faces field points at this member, not at a copy of its value. A finished
    // SamplingTexture therefore has to stay where it is: a copied or moved one would still refer
    // to the old address.
    __GlTexLevel *levelArray = nullptr;

    // Appends one level, and the order of the calls gives the level number. The rule takes x, y,
    // z, while the fetch callback takes z, y, x. The level's data pointer stays null until Finish.
    void AddLevel(int w, int h, int d, uint32_t baseFormat, uint8_t (*rule)(int level, int x, int y, int z, int ch))
    {
        const int index = int(levels.size());
        __GlTexLevel l{};
        l.width = l.widthNoBorder = w;
        l.height = l.heightNoBorder = h;
        l.depth = l.depthNoBorder = d;
        l.widthF = float(w);
        l.heightF = float(h);
        l.depthF = float(d);
        l.widthLog2 = Log2(w);
        l.heightLog2 = Log2(h);
        l.depthLog2 = Log2(d);
        l.baseFormat = baseFormat;
        l.fetch = SamplingTestFetch;
        std::vector<uint8_t> t(size_t(w) * h * d * 4);
        for (int z = 0; z < d; z++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int ch = 0; ch < 4; ch++)
                        t[((size_t(z) * h + y) * w + x) * 4 + ch] = rule(index, x, y, z, ch);
        texels.push_back(std::move(t));
        levels.push_back(l);
    }
    // Call this once, after the last AddLevel. It takes the address of the level array, and a
    // later push_back could reallocate that array and leave the object pointing at freed memory.
    __GlTextureObject *Finish(uint32_t wrap)
    {
        for (size_t i = 0; i < levels.size(); i++)
            levels[i].data = texels[i].data();
        levelArray = levels.data();
        object.faces = &levelArray;
        object.faceCount = 1;
        object.levelCount = int32_t(levels.size());
        object.params.wrapS = object.params.wrapT = object.params.wrapR = wrap;
        object.params.minFilter = GL_NEAREST_MIPMAP_LINEAR;
        object.params.magFilter = GL_LINEAR;
        // The LOD range and the top level are far wider than these small textures need, so only
        // the tests that set their own limits see them take effect.
        object.params.minLod = -1000.0f;
        object.params.maxLod = 1000.0f;
        object.params.maxLevel = 1000;
        return &object;
    }
    // The reference read, which avoids the level's callback but keeps the same border rule.
    // Expected values can then name an index of -1 or n directly.
    uint8_t Texel(int level, int x, int y, int z, int ch) const
    {
        const __GlTexLevel &l = levels[level];
        if (x < 0 || y < 0 || z < 0 || x >= l.widthNoBorder || y >= l.heightNoBorder || z >= l.depthNoBorder)
            return uint8_t(object.params.borderColor[ch] * 255.0f + 0.5f);
        return texels[level][((size_t(z) * l.heightNoBorder + y) * l.widthNoBorder + x) * 4 + ch];
    }
};

// Each axis, channel and level has its own step, so a mixed-up axis or level shows in the value.
// Level 1, texel (1, 2, 0), channel 2 gives 17 + 58 + 122 + 7 = 204. Larger sums wrap modulo 256,
// in the expected values too.
uint8_t PatternRule(int level, int x, int y, int z, int ch)
{
    return uint8_t(17 * x + 29 * y + 43 * z + 61 * ch + 7 * level);
}
// Ignores the position, so a sampled value tells only which levels went into it: channel 0 is 40,
// 80, 120 and 160 for levels 0 to 3.
uint8_t SolidRule(int level, int, int, int, int ch)
{
    return uint8_t(40 * (level + 1) + ch);
}

// GL's wrap of an integer texel index (the equations of the texture
// minification section): repeat by the true modulo, mirrored repeat by
// mirror((i mod 2n) - n), the clamps to their ranges.
int64_t GlModulo(int64_t a, int64_t n)
{
    // The % of C++ takes the sign of the dividend, so -1 % 5 is -1. Adding n and reducing again
    // gives 4, and leaves non-negative remainders as they were.
    return ((a % n) + n) % n;
}
int GlWrapIndex(uint32_t wrap, int64_t i, int n)
{
    switch (wrap) {
    case GL_REPEAT: return int(GlModulo(i, n));
    case GL_CLAMP_TO_EDGE: return int(std::min<int64_t>(std::max<int64_t>(i, 0), n - 1));
    case GL_CLAMP_TO_BORDER: return int(std::min<int64_t>(std::max<int64_t>(i, -1), n));
    case GL_MIRRORED_REPEAT: {
        // With n = 4, index 4 gives m = 0 and texel 3, and index 5 gives m = 1 and texel 2,
        // running backwards from the edge. Index -1 gives m = 3 and texel 0, the mirror image of
        // index 0, where m is -4.
        const int64_t m = GlModulo(i, 2 * n) - n;
        return int((n - 1) - (m >= 0 ? m : -(1 + m)));
    }
    // GL_CLAMP ends here for nearest sampling. Its coordinate is already within 0 to n, and u = n
    // floors to n, which this brings back to the last texel.
    default: return int(std::min<int64_t>(std::max<int64_t>(i, 0), n - 1));
    }
}
// GL's nearest texel of coordinate u (texel units).
int GlNearest(uint32_t wrap, double u, int n)
{
    // GL_CLAMP limits the coordinate itself, before the floor, where the other modes wrap the
    // integer index.
    if (wrap == GL_CLAMP)
        u = std::min(std::max(u, 0.0), double(n));
    return GlWrapIndex(wrap, int64_t(std::floor(u)), n);
}
// GL's linear pair and weight.
void GlLinear(uint32_t wrap, double u, int n, int *i0, int *i1, double *a)
{
    if (wrap == GL_CLAMP)
        u = std::min(std::max(u, 0.0), double(n));
    // Texel centres lie at half units, so the pair starts half a texel below u. For u = 0.25 this
    // is -0.25: the lower index is -1 and the upper texel weighs 0.75.
    const double v = u - 0.5;
    const int64_t f = int64_t(std::floor(v));
    *a = v - std::floor(v);
    // GL_CLAMP keeps -1 and n as border indices, which the default case of GlWrapIndex would pull
    // back to the edge texel. At u = 0 the pair is -1 and 0 with weight 0.5, half border and half
    // texel.
    if (wrap == GL_CLAMP) {
        *i0 = int(std::min<int64_t>(std::max<int64_t>(f, -1), n));
        *i1 = int(std::min<int64_t>(std::max<int64_t>(f + 1, -1), n));
        return;
    }
    *i0 = GlWrapIndex(wrap, f, n);
    *i1 = GlWrapIndex(wrap, f + 1, n);
}

TEST(SwSamplingTest, WrapModesPickGlTexels)
{
    // The named edges.
    EXPECT_EQ(__glSwWrapNearest(GL_REPEAT, -0.25f, 4), 3);
    EXPECT_EQ(__glSwWrapNearest(GL_REPEAT, -0.25f, 5), 4);
    EXPECT_EQ(__glSwWrapNearest(GL_REPEAT, 5.5f, 5), 0);  // a mask would give 5 & 4
    EXPECT_EQ(__glSwWrapNearest(GL_REPEAT, 13.0f, 6), 1); // and 13 & 5 = 5
    EXPECT_EQ(__glSwWrapNearest(GL_CLAMP_TO_BORDER, -0.6f, 4), -1);
    int i0, i1;
    float a;
    // The coordinate 3.9 lies past the last texel's centre, so GL's pair would be texel 3 twice.
    // The sampler names 3 and 4 with weight 0, which gives the same colour because index 4 adds
    // nothing.
    __glSwWrapLinear(GL_CLAMP_TO_EDGE, 4.0f - 0.1f, 4, &i0, &i1, &a);
    EXPECT_EQ(i0, 3);
    EXPECT_EQ(i1, 4);
    EXPECT_EQ(a, 0.0f);
    // Here u - 0.5 is -0.25, so the lower index -1 repeats to 4 on a size of 5, and the upper
    // texel 0 weighs 0.75.
    __glSwWrapLinear(GL_REPEAT, 0.25f, 5, &i0, &i1, &a);
    EXPECT_EQ(i0, 4);
    EXPECT_EQ(i1, 0);
    EXPECT_FLOAT_EQ(a, 0.75f);
    // Every mode over a sweep of coordinates on sizes 1 to 7: the nearest
    // index GL gives, and the linear sample's texel value (the two may name
    // a weight-0 neighbour differently).
    const uint32_t modes[] = {GL_REPEAT, GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};
    for (uint32_t wrap : modes)
        for (int n = 1; n <= 7; n++)
            for (int k = -80; k <= 80; k++) {
                // Each u is an odd multiple of 1/32, from -14.96875 to 15.03125, and exact in
                // float. It never falls on a texel edge or centre, so float and double cannot
                // floor to different indices.
                const float u = float(k) * 0.1875f + 0.03125f;
                const int nearest = __glSwWrapNearest(wrap, u, n);
                ASSERT_EQ(nearest, GlNearest(wrap, u, n)) << std::hex << wrap << std::dec << " n " << n << " u " << u;
                __glSwWrapLinear(wrap, u, n, &i0, &i1, &a);
                ASSERT_GE(i0, -1);
                ASSERT_LE(i1, n);
                int g0, g1;
                double ga;
                // The two sides are compared through a value that depends on the index, not pair
                // by pair. For GL_CLAMP_TO_EDGE at 3.9 on size 4, the pair 3, 4 with weight 0 and
                // the pair 3, 3 with weight 0.4 both come to 60.
                GlLinear(wrap, u, n, &g0, &g1, &ga);
                // The texel value i -> 10 i + 30 (border -1 and n included).
                const double mine = (10.0 * i0 + 30) * (1.0 - a) + (10.0 * i1 + 30) * a;
                const double gl = (10.0 * g0 + 30) * (1.0 - ga) + (10.0 * g1 + 30) * ga;
                ASSERT_NEAR(mine, gl, 1e-4) << std::hex << wrap << std::dec << " n " << n << " u " << u;
            }
    // Coordinates no index can hold stay inside the level and its border.
    for (uint32_t wrap : modes)
        for (float u : {1e30f, -1e30f, INFINITY, -INFINITY, NAN}) {
            // Converting such a float straight to an integer is undefined in C++. There is no GL
            // index to compare with, so the test asks only for a result within -1 to n.
            const int i = __glSwWrapNearest(wrap, u, 4);
            EXPECT_GE(i, -1);
            EXPECT_LE(i, 4);
            __glSwWrapLinear(wrap, u, 4, &i0, &i1, &a);
            EXPECT_GE(i0, -1);
            EXPECT_LE(i1, 4);
        }
}

TEST(SwSamplingTest, NearestAndLinearSamplersInOneTwoAndThreeDimensions)
{
    SamplingTexture tex;
    // Three different sizes, and below three different wrap modes, so swapping two axes changes
    // the expected texel.
    tex.AddLevel(5, 4, 3, GL_RGBA, PatternRule);
    __GlTextureObject *object = tex.Finish(GL_REPEAT);
    const __GlTexLevel *level = &tex.levels[0];
    object->params.wrapT = GL_CLAMP_TO_EDGE;
    object->params.wrapR = GL_CLAMP_TO_BORDER;
    // The other border components are still zero, so a border texel reads as 255, 0, 0, 0.
    object->params.borderColor[0] = 1.0f;
    // Coordinates whose weights are eighths: sums exact in float.
    const float coords[][3] = {{0.125f, 0.625f, 1.5f}, {4.875f, 3.875f, 0.5f}, {-0.25f, 2.0f, 2.875f},
                               {2.5f, -1.0f, -0.375f}, {7.375f, 1.25f, 3.25f}};
    const int w = 5, h = 4, d = 3;
    for (const auto &c : coords) {
        int gx0, gx1, gy0, gy1, gz0, gz1;
        double a, b, g;
        GlLinear(object->params.wrapS, c[0], w, &gx0, &gx1, &a);
        GlLinear(object->params.wrapT, c[1], h, &gy0, &gy1, &b);
        GlLinear(object->params.wrapR, c[2], d, &gz0, &gz1, &g);
        const int nx = GlNearest(object->params.wrapS, c[0], w), ny = GlNearest(object->params.wrapT, c[1], h),
                  nz = GlNearest(object->params.wrapR, c[2], d);
        uint8_t out[4];
        for (int ch = 0; ch < 4; ch++) {
            __glSwSampleNearest1D(object, level, c, out);
            EXPECT_EQ(out[ch], tex.Texel(0, nx, 0, 0, ch));
            __glSwSampleNearest2D(object, level, c, out);
            EXPECT_EQ(out[ch], tex.Texel(0, nx, ny, 0, ch));
            __glSwSampleNearest3D(object, level, c, out);
            EXPECT_EQ(out[ch], tex.Texel(0, nx, ny, nz, ch));
            const double l1 = tex.Texel(0, gx0, 0, 0, ch) * (1 - a) + tex.Texel(0, gx1, 0, 0, ch) * a;
            __glSwSampleLinear1D(object, level, c, out);
            // The blend is truncated, not rounded. At c[0] = 0.125 the pair is texels 4 and 0 with
            // weight 0.625, so channel 0 is 68 * 0.375 = 25.5 and the result is 25.
            EXPECT_EQ(out[ch], int(l1)) << c[0];
            // The bilinear sum of one z slice, left as a double. The 2D check uses slice 0, and
            // the 3D check mixes two slices and truncates once at the end, since truncating each
            // slice first could come out one lower.
            auto plane = [&](int z) {
                return tex.Texel(0, gx0, gy0, z, ch) * (1 - a) * (1 - b) + tex.Texel(0, gx1, gy0, z, ch) * a * (1 - b) +
                       tex.Texel(0, gx0, gy1, z, ch) * (1 - a) * b + tex.Texel(0, gx1, gy1, z, ch) * a * b;
            };
            __glSwSampleLinear2D(object, level, c, out);
            EXPECT_EQ(out[ch], int(plane(0))) << c[0] << ' ' << c[1];
            __glSwSampleLinear3D(object, level, c, out);
            EXPECT_EQ(out[ch], int(plane(gz0) * (1 - g) + plane(gz1) * g)) << c[0] << ' ' << c[1] << ' ' << c[2];
        }
    }
    // The border colour for a nearest sample past the border.
    object->params.wrapS = GL_CLAMP_TO_BORDER;
    object->params.borderColor[1] = 0.5f;
    uint8_t out[4];
    // The index is floor(-0.6) = -1, so the sample is pure border.
    const float c[3] = {-0.6f, 0.0f, 0.0f};
    __glSwSampleNearest1D(object, level, c, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 128);
    // A luminance level's linear blend writes red only.
    SamplingTexture lum;
    lum.AddLevel(2, 1, 1, GL_LUMINANCE, PatternRule);
    __GlTextureObject *lumObject = lum.Finish(GL_REPEAT);
    // Filled beforehand with distinct values, so a channel the sampler leaves alone can be told
    // from one it wrote.
    uint8_t mixed[4] = {1, 2, 3, 4};
    // The x coordinate lies midway between the two texel centres, and y on the only row's centre.
    // Red is then (0 + 17) * 0.5 = 8.5, truncated to 8.
    const float mid[3] = {1.0f, 0.5f, 0.5f};
    __glSwSampleLinear2D(lumObject, &lum.levels[0], mid, mixed);
    EXPECT_EQ(mixed[0], int((lum.Texel(0, 0, 0, 0, 0) + lum.Texel(0, 1, 0, 0, 0)) * 0.5));
    EXPECT_EQ(mixed[1], 2);
    EXPECT_EQ(mixed[3], 4);
}

TEST(SwSamplingTest, LambdaAndMipmapLevels)
{
    // λ from the rounded highest bit.
    EXPECT_FLOAT_EQ(__glSwLambda(4.0f, 0.0f), 1.0f);
    // The first argument is the squared scale factor, so λ is half its logarithm, taken as linear
    // around a power of two. 3 is 2 * 1.5 and gives (1 + 0.5) / 2 = 0.75.
    EXPECT_FLOAT_EQ(__glSwLambda(3.0f, 0.0f), 0.75f);
    // 3.6 is nearer to 4, so it is measured down from there: 4 * 0.9 gives (2 - 0.1) / 2 = 0.95.
    EXPECT_FLOAT_EQ(__glSwLambda(3.6f, 0.0f), 0.95f);
    // The second argument is a bias added after the halving: 4 / 2 + 0.5.
    EXPECT_FLOAT_EQ(__glSwLambda(16.0f, 0.5f), 2.5f);
    // Levels 8, 4, 2, 1 of solid colours.
    SamplingTexture tex;
    for (int s : {8, 4, 2, 1})
        tex.AddLevel(s, s, 1, GL_RGBA, SolidRule);
    __GlTextureObject *object = tex.Finish(GL_REPEAT);
    __GlSwSampler sampler{};
    sampler.lastLevel = 3;
    // GL's nearest level: ceil(λ + 1/2) - 1 past λ 1/2, within base and last.
    struct LevelCase {
        float lambda;
        // linearLow is the lower level of a blended pair, the floor of λ. For λ = 1.5 the nearest
        // level is ceil(2.0) - 1 = 1, so a tie goes to the larger image, and 1.6 is the first case
        // that gives 2.
        int nearest, linearLow;
    } levelCases[] = {{0.0f, 0, 0}, {0.5f, 0, 0}, {0.6f, 1, 0}, {1.5f, 1, 1},
                      {1.6f, 2, 1}, {2.4f, 2, 2}, {3.2f, 3, 3}, {40.0f, 3, 3}};
    for (const LevelCase &c : levelCases) {
        EXPECT_EQ(__glSwMipLevel(object, &sampler, GL_NEAREST_MIPMAP_NEAREST, c.lambda), c.nearest) << c.lambda;
        EXPECT_EQ(__glSwMipLevel(object, &sampler, GL_LINEAR_MIPMAP_LINEAR, c.lambda), c.linearLow) << c.lambda;
    }
    // A last level past the stored ones is never sampled.
    sampler.lastLevel = 9;
    // The object holds four levels, so the result has to stop at 3 even though the sampler allows
    // 9. Going further would read past the level array.
    EXPECT_EQ(__glSwMipLevel(object, &sampler, GL_NEAREST_MIPMAP_NEAREST, 30.0f), 3);
    EXPECT_EQ(__glSwMipLevel(object, &sampler, GL_LINEAR_MIPMAP_LINEAR, 5.0f), 3);
    sampler.lastLevel = 3;
    // The nearest sampler comes first and the linear one second. The first half of the filter's
    // name chooses the sampler within a level, the second half how levels are combined.
    const __GlSwUnitSamplers samplers = {__glSwSampleNearest2D, __glSwSampleLinear2D};
    const float st[3] = {0.3f, 0.7f, 0.0f};
    uint8_t out[4];
    // The two-level blend: trunc(T0 (1 - f) + T1 f).
    __glSwFilter(object, &sampler, samplers, GL_LINEAR_MIPMAP_LINEAR, 1.25f, st, out);
    for (int ch = 0; ch < 4; ch++)
        EXPECT_EQ(out[ch], int(SolidRule(1, 0, 0, 0, ch) * 0.75 + SolidRule(2, 0, 0, 0, ch) * 0.25)) << ch;
    // At or past the last level: that level alone.
    sampler.lastLevel = 2;
    // Blending levels 2 and 3 at λ = 2.5 would give 140 in channel 0. With level 2 as the last,
    // the result has to be its plain 120.
    __glSwFilter(object, &sampler, samplers, GL_NEAREST_MIPMAP_LINEAR, 2.5f, st, out);
    EXPECT_EQ(out[0], SolidRule(2, 0, 0, 0, 0));
    __glSwFilter(object, &sampler, samplers, GL_NEAREST_MIPMAP_NEAREST, 2.9f, st, out);
    EXPECT_EQ(out[0], SolidRule(2, 0, 0, 0, 0));
    // The chosen level's own size scales the coordinates: a 4 x 4 pattern
    // level sampled at (0.3, 0.7) gives texel (1, 2).
    SamplingTexture pattern;
    for (int s : {8, 4})
        pattern.AddLevel(s, s, 1, GL_RGBA, PatternRule);
    __GlTextureObject *po = pattern.Finish(GL_REPEAT);
    sampler.lastLevel = 1;
    // λ = 1 selects the 4 x 4 level, where 0.3 and 0.7 scale to 1.2 and 2.8. Scaling by the base
    // size of 8 would aim at texel (2, 5) instead.
    __glSwFilter(po, &sampler, samplers, GL_NEAREST_MIPMAP_NEAREST, 1.0f, st, out);
    EXPECT_EQ(out[2], pattern.Texel(1, 1, 2, 0, 2));
}

// Stands in for the context's allocator and returns zeroed memory. WINAPI has to stay, because the
// hook is called through a pointer with that calling convention.
void *WINAPI SamplingAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void *WINAPI SamplingFailingAllocateArray(__GlContext *, uint32_t, uint32_t)
{
    return nullptr;
}
void WINAPI SamplingFree(__GlContext *, void *block)
{
    std::free(block);
}

TEST(SwSamplingTest, SamplerRecordLimitsAndAllocation)
{
    // Zeroed memory instead of a constructed context: every hook and field the test does not set
    // is null or zero. Code under test that starts using another hook has to have it set here as
    // well.
    __GlContext *gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
    gc->os.allocateArray = SamplingFailingAllocateArray;
    gc->os.free = SamplingFree;
    SamplingTexture tex;
    // Only one level is stored, yet the cases expect a last level of up to 4. That limit comes
    // from the longest side, 16 = 2^4, not from the number of levels present.
    tex.AddLevel(16, 4, 1, GL_RGBA, SolidRule);
    __GlTextureObject *object = tex.Finish(GL_REPEAT);
    // A failed allocation leaves the texture without a record.
    EXPECT_EQ(__glSwUpdateSampler(gc, object), nullptr);
    EXPECT_EQ(object->swTexture, nullptr);
    gc->os.allocateArray = SamplingAllocateArray;
    struct Case {
        float minLod, maxLod;
        int32_t baseLevel, maxLevel;
        uint32_t minFilter, magFilter;
        // The scales bound the squared scale factor, so they are 2 to the power of twice the LOD:
        // -1 gives 0.25 and 1.5 gives 8. At 64 that would be 2^128, beyond float, and the table
        // expects FLT_MAX. lastLevel is the smallest of maxLod, maxLevel and 4, not below 0, and
        // keeps its fraction, as in 1.5.
        float minScale, maxScale, lastLevel, threshold;
    } cases[] = {
        {-64.0f, 64.0f, 0, 1000, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR, -FLT_MAX, FLT_MAX, 4.0f, 2.0f},
        {-63.0f, 63.0f, 0, 1000, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, std::ldexp(1.0f, -126), std::ldexp(1.0f, 126),
         4.0f, 2.0f},
        {-1.0f, 1.5f, 0, 1000, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, 0.25f, 8.0f, 1.5f, 1.0f},
        {0.0f, 2.0f, 0, 1, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, 1.0f, 16.0f, 1.0f, 1.0f},
        {0.0f, 1000.0f, 0, 1000, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1.0f, FLT_MAX, 4.0f, 1.0f},
        {64.0f, -64.0f, 0, 1000, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, FLT_MAX, -FLT_MAX, 0.0f, 1.0f},
    };
    for (const Case &c : cases) {
        object->params.minLod = c.minLod;
        object->params.maxLod = c.maxLod;
        object->params.baseLevel = c.baseLevel;
        object->params.maxLevel = c.maxLevel;
        object->params.minFilter = c.minFilter;
        object->params.magFilter = c.magFilter;
        __GlSwSampler *s = __glSwUpdateSampler(gc, object);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(object->swTexture, s);
        EXPECT_EQ(s->minLodScale, c.minScale) << c.minLod;
        EXPECT_EQ(s->maxLodScale, c.maxScale) << c.maxLod;
        EXPECT_EQ(s->lastLevel, c.lastLevel) << c.maxLod;
        EXPECT_EQ(s->maxLog2Size, 4);
        // The threshold is 2 only for a linear magnification filter with a nearest-within-level
        // mipmap filter. That is GL's switch-over at λ = 0.5, since a squared scale of 2 has λ
        // 0.5. The other pairs switch at 1, which is λ = 0.
        EXPECT_EQ(s->magThreshold, c.threshold) << std::hex << c.minFilter;
    }
    // The record is released through gc's free hook, so this has to come before gc itself is
    // freed. SamplingTexture does not release it on its own.
    swReleaseTexture(gc, object);
    EXPECT_EQ(object->swTexture, nullptr);
    swReleaseTexture(gc, object); // nothing left: no second free
    std::free(gc);
}

// GL's texture environment functions (the replace, modulate, decal, blend
// and add tables) over 0-to-1 values; the result in buffer units.
void GlTexEnv(uint32_t mode, uint32_t format, const double cf[4], const double t[4], const double e[4], double out[4])
{
    // Starting from the fragment colour means that a channel no branch below touches passes
    // through, such as the alpha of an RGB texture or the colour of an alpha texture.
    for (int i = 0; i < 4; i++)
        out[i] = cf[i];
    // Luminance and intensity both arrive in the red channel of the fetched texel.
    const double L = t[0], I = t[0];
    auto rgb = [&](double r, double g, double b) { out[0] = r, out[1] = g, out[2] = b; };
    const bool colourFormat = format == GL_RGB || format == GL_RGBA || format == GL_COLOR_INDEX;
    // How many colour channels the texture supplies. Alpha is not counted and has its own branch
    // in each mode; for the one- and two-channel formats the remaining colours stay the
    // fragment's.
    const int channels = format == GL_RED ? 1 : format == GL_RG ? 2 : 3;
    switch (mode) {
    case GL_REPLACE:
        if (format == GL_ALPHA) out[3] = t[3];
        if (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA) rgb(L, L, L);
        if (format == GL_LUMINANCE_ALPHA) out[3] = t[3];
        if (format == GL_INTENSITY) rgb(I, I, I), out[3] = I;
        if (format == GL_RED || format == GL_RG || colourFormat)
            for (int i = 0; i < channels; i++) out[i] = t[i];
        if (format == GL_RGBA || format == GL_COLOR_INDEX) out[3] = t[3];
        break;
    case GL_MODULATE:
        if (format == GL_ALPHA || format == GL_LUMINANCE_ALPHA || format == GL_RGBA || format == GL_COLOR_INDEX)
            out[3] = cf[3] * t[3];
        if (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA) rgb(cf[0] * L, cf[1] * L, cf[2] * L);
        if (format == GL_INTENSITY) rgb(cf[0] * I, cf[1] * I, cf[2] * I), out[3] = cf[3] * I;
        if (format == GL_RED || format == GL_RG || colourFormat)
            for (int i = 0; i < channels; i++) out[i] = cf[i] * t[i];
        break;
    // GL defines decal only for formats with colour channels, so alpha, luminance and intensity
    // leave the fragment as it was. With RGBA, texel alpha is the mixing weight and the fragment
    // keeps its own alpha.
    case GL_DECAL:
        if (format == GL_RED || format == GL_RG || format == GL_RGB)
            for (int i = 0; i < channels; i++) out[i] = t[i];
        if (format == GL_RGBA || format == GL_COLOR_INDEX)
            for (int i = 0; i < 3; i++) out[i] = cf[i] * (1 - t[3]) + t[i] * t[3];
        break;
    case GL_BLEND:
        if (format == GL_ALPHA || format == GL_LUMINANCE_ALPHA || format == GL_RGBA || format == GL_COLOR_INDEX)
            out[3] = cf[3] * t[3];
        if (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA || format == GL_INTENSITY)
            for (int i = 0; i < 3; i++) out[i] = cf[i] * (1 - L) + e[i] * L;
        if (format == GL_INTENSITY) out[3] = cf[3] * (1 - I) + e[3] * I;
        if (format == GL_RED || format == GL_RG || colourFormat)
            for (int i = 0; i < channels; i++) out[i] = cf[i] * (1 - t[i]) + e[i] * t[i];
        break;
    // Colours add but alpha multiplies, except for intensity, whose alpha adds as well. Nothing is
    // clamped: red 20 / 31 plus 200 / 255 is about 1.43, or 44.3 on a scale of 31, and the
    // function under test has to return that too.
    case GL_ADD:
        if (format == GL_ALPHA || format == GL_LUMINANCE_ALPHA || format == GL_RGBA || format == GL_COLOR_INDEX)
            out[3] = cf[3] * t[3];
        if (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA || format == GL_INTENSITY)
            for (int i = 0; i < 3; i++) out[i] = cf[i] + L;
        if (format == GL_INTENSITY) out[3] = cf[3] + I;
        if (format == GL_RED || format == GL_RG || colourFormat)
            for (int i = 0; i < channels; i++) out[i] = cf[i] + t[i];
        break;
    default:
        break;
    }
}

TEST(SwSamplingTest, EveryEnvironmentModeAndBaseFormat)
{
    const uint32_t modes[] = {GL_MODULATE, GL_REPLACE, GL_DECAL, GL_BLEND, GL_ADD};
    const uint32_t formats[] = {GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_INTENSITY,
                                GL_RED,   GL_RG,        GL_RGB,             GL_RGBA};
    const uint8_t texel[4] = {200, 90, 30, 120};
    const float e[4] = {1.0f, 0.25f, 0.5f, 0.75f};
    const float maxima[4] = {31.0f, 63.0f, 31.0f, 255.0f}; // a 565 buffer with an alpha range
    // The fragment colour is in buffer units, so each component lies within its own maximum and
    // not within 0 to 1.
    const float colour[4] = {20.0f, 40.0f, 10.0f, 128.0f};
    for (uint32_t mode : modes)
        for (uint32_t format : formats) {
            float c[4];
            // __glSwTexEnv overwrites the colour it is given, so each combination starts from a
            // fresh copy.
            std::memcpy(c, colour, sizeof c);
            __glSwTexEnv(mode, format, c, texel, e, maxima);
            double cf[4], t[4], ed[4], ref[4];
            for (int i = 0; i < 4; i++) {
                // The reference works on values from 0 to 1, so the colour is divided by the
                // channel maxima here and the result multiplied by them again for the comparison.
                cf[i] = colour[i] / maxima[i];
                t[i] = texel[i] / 255.0;
                ed[i] = e[i];
            }
            GlTexEnv(mode, format, cf, t, ed, ref);
            for (int i = 0; i < 4; i++)
                EXPECT_NEAR(c[i], ref[i] * maxima[i], 1e-3)
                    << std::hex << "mode " << mode << " format " << format << std::dec << " channel " << i;
        }
    // GL_BLEND of a white luminance texel with environment red: the red maximum.
    float c[4] = {0.0f, 0.0f, 0.0f, 255.0f};
    // Luminance 1 gives the fragment a weight of 0 and the environment colour a weight of 1, so
    // the result has to be exactly 255 and not merely close to it.
    const uint8_t white[4] = {255, 255, 255, 255};
    const float red[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    const float eight[4] = {255.0f, 255.0f, 255.0f, 255.0f};
    __glSwTexEnv(GL_BLEND, GL_LUMINANCE, c, white, red, eight);
    EXPECT_EQ(c[0], 255.0f);
    EXPECT_EQ(c[1], 0.0f);
}

TEST(SwSamplingTest, ScaleFactorsOfPolygonsAndLines)
{
    __GlContext *gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
    // The context only borrows this device. It lives on the stack and lasts until the test ends,
    // after the context is freed.
    __GlSwDevice device{};
    gc->swDevice = &device;
    gc->os.allocateArray = SamplingAllocateArray;
    gc->os.free = SamplingFree;
    SamplingTexture tex;
    tex.AddLevel(64, 32, 1, GL_RGBA, SolidRule);
    __GlTextureObject *object = tex.Finish(GL_REPEAT);
    object->params.minFilter = GL_LINEAR_MIPMAP_LINEAR;
    const float env[4] = {};
    // The scale factor functions below are asked about unit 0, so the test stops here if the unit
    // cannot be set up.
    ASSERT_TRUE(__glSwPickTextureUnit(gc, 0, object, 2, GL_MODULATE, env, 0.0f));
    EXPECT_EQ(device.textureProcs[0], &__glSwTexUnitMipmap);
    // GL's scale factor: the largest texel-space change per window pixel.
    // s = x / 16 and t = y / 8 on 64 x 32 texels: 4 and 4 texels a pixel.
    __GlSwTexGradients g{};
    // With q fixed at 1, s moves 64 / 16 = 4 texels per pixel in x, and t moves 32 / 8 = 4 in y.
    // The larger squared change is 16, so λ is 2.
    g.dsdx = 1.0f / 16;
    g.dtdy = 1.0f / 8;
    const float vertex[4] = {0.3f, 0.6f, 0.0f, 1.0f};
    const float rho2 = __glSwPolygonRho2(gc, &g, vertex, 0);
    EXPECT_FLOAT_EQ(rho2, 16.0f);
    EXPECT_FLOAT_EQ(__glSwLambda(rho2, 0.0f), 2.0f);
    // Perspective: the central differences of s/q and t/q.
    g = {0.01f, 0.02f, 0.0f, 0.1f, -0.03f, 0.01f, 0.0f, 0.05f};
    const float p[4] = {0.5f, 0.25f, 0.0f, 2.0f};
    // The difference between the values one pixel ahead and one pixel behind, each divided by its
    // own q. It spans two pixels, so the squared lengths below are multiplied by 0.25.
    auto change = [](double c, double dc, double q, double dq) { return (c + dc) / (q + dq) - (c - dc) / (q - dq); };
    const double ux = change(0.5, 0.01, 2.0, 0.1) * 64, vx = change(0.25, 0.02, 2.0, 0.1) * 32;
    const double uy = change(0.5, -0.03, 2.0, 0.05) * 64, vy = change(0.25, 0.01, 2.0, 0.05) * 32;
    EXPECT_NEAR(__glSwPolygonRho2(gc, &g, p, 0), 0.25 * std::max(ux * ux + vx * vx, uy * uy + vy * vy), 1e-4);
    // A q that vanishes on one side gives a number, not a NaN.
    g = {0.1f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // q is 1 and falls by 1 per pixel, so the point one pixel behind has q = 0 and a plain
    // division there would give an infinity.
    const float edge[4] = {0.5f, 0.5f, 0.0f, 1.0f};
    EXPECT_TRUE(std::isfinite(__glSwPolygonRho2(gc, &g, edge, 0)));
    // A line 3 by 4 pixels over half the texture's width: (32 / 5)^2.
    const __GlSwLineTexCoords line = {3.0f, 4.0f, 0.0f, 0.5f, 0.5f, 0.5f};
    const float a[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_FLOAT_EQ(__glSwLineRho2(gc, &line, a, 0), 1024.0f / 25.0f);
    const __GlSwLineTexCoords dot = {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f};
    // A line of no length has nothing to divide by, and the expected answer is 0.
    EXPECT_EQ(__glSwLineRho2(gc, &dot, a, 0), 0.0f);
    // The unit's sampler record is given back while the context and its free hook still exist. The
    // texture goes in as an integer handle, hence the cast.
    __glSwReleaseSampler(gc, reinterpret_cast<uintptr_t>(object), 0, 0);
    std::free(gc);
}

} // namespace
