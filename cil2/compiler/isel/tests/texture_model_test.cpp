// The texture model the compiler's oracles and the shader unit sample
// through: each answer checked against texels read one by one.
#include "texture_model.h"

#include <gtest/gtest.h>

namespace
{

using qxsim::SamplerDesc;
using qxsim::TexDesc;
using qxsim::TexDim;
using qxsim::TextureModel;

TexDesc desc2d()
{
    TexDesc d;
    d.dim = TexDim::tex2d;
    d.width = 16;
    d.height = 8;
    d.levels = 4;
    d.seed = 7;
    return d;
}

const int32_t kNoOffsets[3] = {0, 0, 0};

TEST(TextureModel, PointSamplesAtTexelCentresReadThatTexelWithItsOffsets)
{
    TextureModel m(desc2d());
    for (int32_t off : {0, 1, -2}) {
        const int32_t offsets[3] = {off, -off, 0};
        const float coord[4] = {(5 + 0.5f) / 16, (3 + 0.5f) / 8, 0, 0};
        float got[4], want[4];
        m.sample(SamplerDesc{}, coord, 0, offsets, got);
        m.texel(0, 0, 0, 5 + off, 3 - off, 0, want);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[c], want[c]) << off;
    }
}

TEST(TextureModel, BilinearBetweenFourCentresIsTheirAverage)
{
    TextureModel m(desc2d());
    const float coord[4] = {6.0f / 16, 4.0f / 8, 0, 0}; // between texels 5-6 and 3-4
    SamplerDesc s;
    s.linear = true;
    float got[4];
    m.sample(s, coord, 0, kNoOffsets, got);
    for (int c = 0; c < 4; ++c) {
        float sum = 0, t[4];
        for (int32_t y : {3, 4})
            for (int32_t x : {5, 6}) {
                m.texel(0, 0, 0, x, y, 0, t);
                sum += t[c];
            }
        EXPECT_FLOAT_EQ(got[c], sum / 4);
    }
}

TEST(TextureModel, LevelsComeFromGradientsOrTheExplicitLevelClamped)
{
    TextureModel m(desc2d());
    const float dx[3] = {4.0f / 16, 0, 0}, dy[3] = {0, 1.0f / 8, 0};
    EXPECT_FLOAT_EQ(m.gradientLod(dx, dy), 2.0f);
    EXPECT_EQ(m.selectLevel(m.gradientLod(dx, dy)), 2u);
    EXPECT_EQ(m.selectLevel(7), 3u); // past the level count
    EXPECT_EQ(m.selectLevel(-1), 0u);
    float lod[2];
    const float big[3] = {64.0f / 16, 0, 0};
    m.lod(big, dy, lod);
    EXPECT_FLOAT_EQ(lod[1], 6.0f);
    EXPECT_FLOAT_EQ(lod[0], 3.0f);
    // A sample at level 2 reads that level's texels.
    const float coord[4] = {(1 + 0.5f) / 4, (0 + 0.5f) / 2, 0, 0};
    float got[4], want[4];
    m.sample(SamplerDesc{}, coord, 2, kNoOffsets, got);
    m.texel(2, 0, 0, 1, 0, 0, want);
    EXPECT_EQ(got[0], want[0]);
}

TEST(TextureModel, ComparisonGatherCubeAndLoads)
{
    TextureModel m(desc2d());
    const float coord[4] = {(2 + 0.5f) / 16, (2 + 0.5f) / 8, 0, 0};
    float t[4], got[4];
    m.texel(0, 0, 0, 2, 2, 0, t);
    SamplerDesc s;
    s.compare = 4; // reference <= texel
    m.sample(s, coord, 0, kNoOffsets, got, t[0]);
    EXPECT_EQ(got[0], 1.0f);
    m.sample(s, coord, 0, kNoOffsets, got, t[0] + 0.01f);
    EXPECT_EQ(got[0], 0.0f);
    // Gather: the first channels of (i0, j1), (i1, j1), (i1, j0), (i0, j0).
    const float between[4] = {3.0f / 16, 3.0f / 8, 0, 0};
    m.gather(between, kNoOffsets, got);
    const int32_t order[4][2] = {{2, 3}, {3, 3}, {3, 2}, {2, 2}};
    for (int c = 0; c < 4; ++c) {
        m.texel(0, 0, 0, order[c][0], order[c][1], 0, t);
        EXPECT_EQ(got[c], t[0]) << c;
    }
    // Loads: inside, with offsets, and outside the level.
    const int32_t at[3] = {4, 1, 0}, off[3] = {1, 1, 0};
    m.load(at, 0, 1, 0, off, got);
    m.texel(1, 0, 0, 5, 2, 0, t);
    EXPECT_EQ(got[1], t[1]);
    const int32_t outside[3] = {8, 0, 0};
    m.load(outside, 0, 1, 0, kNoOffsets, got);
    EXPECT_EQ(got[0], 0.0f);
    m.load(at, 0, 4, 0, kNoOffsets, got);
    EXPECT_EQ(got[3], 0.0f);
    // A cube direction along +x reads the centre of face 0.
    TexDesc c;
    c.dim = TexDim::cube;
    c.width = c.height = 4;
    TextureModel cube(c);
    const float dir[4] = {1, 0.1f, -0.1f, 0};
    cube.sample(SamplerDesc{}, dir, 0, kNoOffsets, got);
    cube.texel(0, 0, 0, 2, 1, 0, t);
    EXPECT_EQ(got[2], t[2]);
}

} // namespace
