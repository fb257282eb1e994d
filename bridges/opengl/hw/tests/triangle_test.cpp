// The first GL triangle: the transform constants against a double
// reference, and the scene of a triangle and a quad drawn through the draw
// packet emitters, compared with a reference rasterised under the GL's
// rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "gl_fixture.h"
#include "hw/draw_state.h"
#include "hw/stages.h"
#include "triangle_scene.h"

namespace gl_triangle_test
{

// Each test gets a window context of its own, with the hardware context fetched from gc_ and no
// render targets bound. The tests then either go through the entry stubs or call the hw helpers
// directly on hw_. Those that emit words lend the state groups a buffer through commandStart and
// commandWrite, read back what lies between the two, and set both to null again.
class GlTriangle : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("TriangleWindow");
        // A fatal assertion inside a helper only leaves that helper, so SetUp has to ask for it
        // here; going on would use a gc_ that may not have been set up.
        if (HasFatalFailure())
            return;
        hw_ = __glHwContextOf(gc_);
        CilView *none[8] = {};
        const uint8_t modes[2] = {0, 0};
        // Eight null colour views and a null depth view: the test starts with nothing bound, which
        // is also how Scene::Draw leaves the context.
        __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the context goes while the driver beneath it is still up.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    __GlHwContext *hw_ = nullptr;
};

TEST_F(GlTriangle, TheSceneThroughTheEmittersMatchesTheGlReference)
{
    gl_triangle_scene::Scene scene(gc_);
    // drawn is true only when both draws filled exactly the packet size estimated for them, the
    // engine ran until idle each time and it recorded no fault. Without that the pixels say
    // nothing, hence the ASSERT.
    const gl_triangle_scene::Result r = scene.Draw();
    ASSERT_TRUE(r.drawn);
    EXPECT_EQ(r.triangles, 3u) << "the triangle and the quad's two";
    // The consecutive form, then the quad converted into one inline packet.
    ASSERT_EQ(r.drawWords.size(), 3u + 4u);
    EXPECT_EQ(r.drawWords[0] >> 22 & 0xF, 4u);
    // The triangle's packet takes words 0 to 2, so word 3 is the first word of the quad's packet.
    // The 6 is the quad's index count after conversion, two triangles of three corners.
    EXPECT_EQ(r.drawWords[3], 0x89000006u | 6u << 5);
    const std::vector<uint32_t> reference = gl_triangle_scene::Scene::Reference();
    // Mismatches are counted and checked once, so a wrong image gives one failure with a count
    // instead of up to 32 x 32 of them.
    uint32_t differ = 0;
    for (size_t i = 0; i < reference.size(); i++)
        differ += r.pixels[i] != reference[i];
    EXPECT_EQ(differ, 0u);
    // Guards the comparison itself: if the triangle hid the whole quad, or the quad the triangle,
    // the images could agree without showing that the depth test works. The three values are
    // kNear, kFar and the cleared 0.
    const std::set<uint32_t> colours(reference.begin(), reference.end());
    EXPECT_EQ(colours.size(), 3u) << "near, far and the cleared target all show";
}

// c4-c11 against the transform worked out in double precision.
TEST_F(GlTriangle, ModelviewAndProjectionConstants)
{
    using Fn4 = void(WINAPI *)(float, float, float, float);
    gl_triangle_scene::Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    gl_triangle_scene::Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    gl_triangle_scene::Entry<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotFrustum)(
        -1, 1.5, -0.5, 1, 1, 10);
    gl_triangle_scene::Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    gl_triangle_scene::Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    // GL multiplies on the right, so the translation reaches a vertex first and the rotation
    // second. The origin goes to (1, 2, -3), and 90 degrees about x turns (x, y, z) into (x, -z,
    // y), giving (1, 3, 2), the last column of mv below.
    gl_triangle_scene::Entry<Fn4>(kGlSlotRotatef)(90, 1, 0, 0);
    gl_triangle_scene::Entry<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(1, 2, -3);
    // No draw and no validation here: the constants are computed straight from the matrices the
    // stubs have just set.
    __glHwSetModelviewConstants(&hw_->tcl, gc_);
    // Modelview: rotation of 90 degrees about x, then the translation.
    const double mv[4][4] = {{1, 0, 0, 1}, {0, 0, -1, 3}, {0, 1, 0, 2}, {0, 0, 0, 1}};
    // Frustum(l, r, b, t, n, f).
    const double l = -1, rt = 1.5, b = -0.5, t = 1, n = 1, f = 10;
    // Written by rows, to be multiplied with column vectors. With these planes the first row is
    // (0.8, 0, 0.2, 0) and the third is (0, 0, -11/9, -20/9).
    const double p[4][4] = {{2 * n / (rt - l), 0, (rt + l) / (rt - l), 0},
                            {0, 2 * n / (t - b), (t + b) / (t - b), 0},
                            {0, 0, -(f + n) / (f - n), -2 * f * n / (f - n)},
                            {0, 0, -1, 0}};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            // Projection times modelview, in that order. For row 0, column 3: 0.8 * 1 + 0.2 * 2 =
            // 1.2.
            double mvp = 0;
            for (int k = 0; k < 4; ++k)
                mvp += p[row][k] * mv[k][col];
            // Each constant holds one matrix row, so that a vertex program can form a clip
            // coordinate as one dot product; a transposed upload would put the translation into
            // the fourth constant. The product gets the wider tolerance because it gathers the
            // rounding of several float operations.
            EXPECT_NEAR(hw_->tcl.constants[kGlTclModelview + row][col], mv[row][col], 1e-6) << row << col;
            EXPECT_NEAR(hw_->tcl.constants[kGlTclModelviewProjection + row][col], mvp, 1e-5) << row << col;
        }
    // One dirty bit per constant: bits 4 to 11 stand for c4-c11. The mask lets other constants be
    // dirty as well.
    EXPECT_EQ(hw_->tcl.dirty[0] & 0xFF0u, 0xFF0u);
    EXPECT_EQ(hw_->tcl.constants[kGlTclConstantVector][3], -1.0f);
}

// Materials, the model ambient and what is derived from them; the normal
// matrix from the inverse modelview, rescaled.
TEST_F(GlTriangle, MaterialAndDerivedConstants)
{
    __GlLightingState &l = gc_->lighting;
    const float model[4] = {0.2f, 0.4f, 0.5f, 1.0f};
    std::memcpy(l.modelAmbient, model, sizeof model);
    // Ambient, diffuse, specular, emission, shininess.
    const __GlMaterial front = {{0.02f, 0.04f, 0.06f, 1.0f}, {0.5f, 0.25f, 1.0f, 1.0f}, {0.1f, 0.2f, 0.3f, 1.0f},
                                {0.7f, 0.8f, 0.9f, 1.0f}, 12.0f, {0, 0, 0}};
    l.front = front;
    l.back = front;
    // The only difference between the two faces. It makes c31[0] 1.0 * 0.2 = 0.2, where the front
    // gives 0.02 * 0.2 = 0.004, so back constants computed from the front material would show.
    l.back.ambient[0] = 1.0f;
    __GlHwTclState &t = hw_->tcl;
    // Cleared so that the dirty check further down sees only what the calls from here on have
    // marked.
    std::memset(t.dirty, 0, sizeof t.dirty);
    __glHwSetFrontMaterialConstants(&t, gc_);
    __glHwSetBackMaterialConstants(&t, gc_);
    __glHwSetModelAmbientConstant(&t, gc_);
    // The setters leave bits 1 to 4 of derived pending and bit 0 clear; __glHwUpdateTclConstants
    // then computes the dependent constants and brings derived to zero. An update before the
    // setters would work from old materials.
    EXPECT_EQ(t.derived & 0x1F, 0x1Eu);
    __glHwUpdateTclConstants(&t, gc_);
    EXPECT_EQ(t.derived, 0u);
    // Plain copies of the material are compared exactly; the products below, which may round, use
    // EXPECT_FLOAT_EQ.
    EXPECT_EQ(t.constants[19][2], 1.0f);  // diffuse
    EXPECT_EQ(t.constants[20][1], 0.2f);  // specular
    EXPECT_EQ(t.constants[21][0], 0.7f);  // emission
    EXPECT_EQ(t.constants[22][2], 0.06f); // ambient
    EXPECT_EQ(t.constants[23][0], 12.0f);
    EXPECT_EQ(t.constants[33][1], 0.4f);
    for (int k = 0; k < 3; ++k) {
        // For red: c24 is 0.02 * 0.2 = 0.004, and c25 adds the emission, 0.004 + 0.7 = 0.704.
        EXPECT_FLOAT_EQ(t.constants[24][k], front.ambient[k] * model[k]);
        EXPECT_FLOAT_EQ(t.constants[25][k], front.ambient[k] * model[k] + front.emission[k]);
    }
    EXPECT_FLOAT_EQ(t.constants[31][0], 1.0f * model[0]);
    EXPECT_FLOAT_EQ(t.constants[32][0], 1.0f * model[0] + front.emission[0]);
    // A dirty word covers sixteen constants, so bits 8 and 9 of word 1 are 16 + 8 = 24 and 25, the
    // two front products checked above.
    EXPECT_EQ(t.dirty[1] >> 8 & 0x3, 0x3u);

    // Modelview: a scale of 2 along z then a rotation of 90 degrees about z.
    gl_triangle_scene::Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    gl_triangle_scene::Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    gl_triangle_scene::Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRotatef)(90, 0, 0, 1);
    gl_triangle_scene::Entry<void(WINAPI *)(float, float, float)>(kGlSlotScalef)(1, 1, 2);
    // The inverse: scale z by 1/2, rotate by -90 degrees: rows (0 1 0), (-1 0 0), (0 0 0.5).
    const double inverse[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 0.5}};
    for (const bool rescale : {false, true}) {
        gc_->enables.rescaleNormal = rescale;
        // Requests the normal matrix by hand, since enables is written directly and no entry point
        // marks it. It has to be set on each pass, as the update clears derived.
        t.derived = 1u << 6;
        __glHwUpdateTclConstants(&t, gc_);
        // Rescaling divides by the length of the inverse's third row, here 0.5, so the whole
        // matrix doubles: the 0.5 in the corner becomes 1, and the ones become 2.
        const double scale = rescale ? 1.0 / 0.5 : 1.0; // elements 8-10 of the inverse: (0, 0, 0.5)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(t.constants[kGlTclNormalMatrix + r][c], inverse[r][c] * scale, 1e-6)
                    << r << c << " rescale " << rescale;
    }
    gc_->enables.rescaleNormal = 0;
}

TEST_F(GlTriangle, FogConstantsWithStartEqualToEnd)
{
    gc_->fog.density = 0.5f;
    gc_->fog.start = gc_->fog.end = 3.0f;
    __glHwSetFogConstants(&hw_->tcl, gc_);
    const float *fog = hw_->tcl.constants[kGlTclFog];
    EXPECT_FLOAT_EQ(fog[0], float(0.5 * 1.4426950216293335));
    EXPECT_EQ(fog[1], 1.0f);
    EXPECT_EQ(fog[2], 0.5f);
    EXPECT_EQ(fog[3], 0.0f);
    gc_->fog.start = 1.0f;
    gc_->fog.end = 5.0f;
    __glHwSetFogConstants(&hw_->tcl, gc_);
    // The ordinary case: end / (end - start) = 5 / 4 and 1 / (end - start) = 1 / 4.
    EXPECT_FLOAT_EQ(fog[1], 5.0f / 4.0f);
    EXPECT_FLOAT_EQ(fog[3], 0.25f);
}

TEST(GlTclHalfVector, TheDocumentedLights)
{
    struct Case {
        float position[3], direction[3], half[3];
    };
    // The half vector is d + (0, 0, 1), normalised. In the first case the sum is (0, 0, 2), its
    // squared length 4 and the scale 0.5. In the second the sum vanishes and the result has to be
    // zero, not a division by zero. In the third the direction stays zero and only (0, 0, 1) is
    // left.
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}},   // a = 1, h = 4, scale 0.5 (to the estimate's error)
        {{0, 0, -1}, {0, 0, -1}, {0, 0, 0}}, // h = 0
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}},   // no direction
    };
    for (const Case &c : cases) {
        float direction[3], half[3];
        __glHwLightHalfVector(c.position, direction, half);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(direction[k], c.direction[k]) << k;
            EXPECT_NEAR(half[k], c.half[k], 1e-5) << k;
        }
    }
    // Elsewhere the half vector is the normalised (d + (0, 0, 1)) within
    // the estimate's error.
    const float position[3] = {3, 4, 12}; // |d| = 13
    float direction[3], half[3];
    __glHwLightHalfVector(position, direction, half);
    const double d[3] = {3 / 13.0, 4 / 13.0, 12 / 13.0};
    // By hand: the sum is (0.2308, 0.3077, 1.9231) with length 1.9612, so half is about (0.1177,
    // 0.1569, 0.9806).
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + (d[2] + 1) * (d[2] + 1));
    EXPECT_NEAR(direction[0], d[0], 1e-5);
    EXPECT_NEAR(half[0], d[0] / len, 1e-5);
    EXPECT_NEAR(half[2], (d[2] + 1) / len, 1e-5);
    // The tolerance shrinks with the result, which makes it a relative error of 1e-5: at 1000 the
    // expected value is about 0.0316 and the margin about 3e-7.
    for (const float x : {0.25f, 2.0f, 1000.0f})
        EXPECT_NEAR(__glHwInverseSqrt(x), 1.0 / std::sqrt(double(x)), 1e-5 / std::sqrt(double(x)));
}

TEST(GlTclKey, TextureGenerationCodes)
{
    const bool onlyT[4] = {false, true, false, false}, onlyR[4] = {false, false, true, false};
    const bool all[4] = {true, true, true, true};
    const uint32_t normalMap[4] = {gl::GL_NORMAL_MAP, gl::GL_NORMAL_MAP, gl::GL_NORMAL_MAP, gl::GL_NORMAL_MAP};
    // Three bits per coordinate, S lowest, and zero for a coordinate that is off. Normal map is 5,
    // so T alone gives 5 << 3 = 0x28 and R alone 5 << 6 = 0x140. With all four on, Q adds nothing:
    // 5 | 0x28 | 0x140 = 0x16D.
    EXPECT_EQ(__glHwTexGenCode(normalMap, onlyT), 0x28u);
    EXPECT_EQ(__glHwTexGenCode(normalMap, onlyR), 0x140u);
    EXPECT_EQ(__glHwTexGenCode(normalMap, all), 0x16Du) << "Q takes only the linear modes";
    const uint32_t linear[4] = {gl::GL_OBJECT_LINEAR, gl::GL_EYE_LINEAR, gl::GL_SPHERE_MAP, gl::GL_EYE_LINEAR};
    EXPECT_EQ(__glHwTexGenCode(linear, all), 1u | 2u << 3 | 3u << 6 | 2u << 9);
    uint32_t key[7] = {};
    __glHwSetTexGenKeyCode(key, 0, 0x7FF);
    EXPECT_EQ(key[1], 0x7FFu << 16);
    // An eleven-bit code does not fit above bit 22, so it is split: the low ten bits go to the top
    // of key[3], and the eleventh, 0x400, to bit 11 of key[5]. Unit 6 is split the same way
    // between key[4] and bit 12 of key[5].
    __glHwSetTexGenKeyCode(key, 3, 0x400 | 0x155);
    EXPECT_EQ(key[3], 0x155u << 22);
    EXPECT_EQ(key[5], 1u << 11);
    __glHwSetTexGenKeyCode(key, 6, 0x7FF);
    EXPECT_EQ(key[4], 0x3FFu << 22);
    EXPECT_EQ(key[5], 3u << 11);
    // A code replaces the old one instead of being ORed in, and must touch only its own bits of
    // the shared key[5].
    __glHwSetTexGenKeyCode(key, 3, 0);
    EXPECT_EQ(key[3], 0u);
    EXPECT_EQ(key[5], 2u << 11) << "unit 6's eleventh bit stays";
    // Unit 7 has the low eleven bits of key[5], just below the split bits of units 3 and 6.
    __glHwSetTexGenKeyCode(key, 7, 0x28);
    EXPECT_EQ(key[5], 2u << 11 | 0x28u);
}

// The shader cache: with a pool of two, a third key evicts the least
// recently used entry and frees its shader; a hit renews an entry.
TEST(GlVsCache, AThirdKeyEvictsTheLeastRecentlyUsed)
{
    // Static because the callback is a lambda without captures and can reach it only that way; it
    // therefore outlives one run of the test and is cleared first.
    static std::vector<uintptr_t> freed;
    freed.clear();
    __GlHwVsCache cache;
    ASSERT_TRUE(__glHwInitVsCache(
        &cache, 2, [](void *, void *shader) { freed.push_back(reinterpret_cast<uintptr_t>(shader)); }, nullptr));
    // a and b differ only in the seventh word and must still be two entries.
    const uint32_t a[7] = {1, 2, 3, 4, 5, 6, 7}, b[7] = {1, 2, 3, 4, 5, 6, 8}, c[7] = {9, 0, 0, 0, 0, 0, 0};
    // The shader values are mere marks that the callback records and never dereferences.
    __glHwAddVsCacheEntry(&cache, a)->shader = reinterpret_cast<void *>(0xA);
    __glHwAddVsCacheEntry(&cache, b)->shader = reinterpret_cast<void *>(0xB);
    // Without this lookup a would be the oldest entry, and adding c would free 0xA instead of 0xB.
    ASSERT_NE(__glHwFindVsCacheEntry(&cache, a), nullptr); // a is now the most recent
    __glHwAddVsCacheEntry(&cache, c)->shader = reinterpret_cast<void *>(0xC);
    EXPECT_EQ(freed, std::vector<uintptr_t>{0xB});
    EXPECT_EQ(__glHwFindVsCacheEntry(&cache, b), nullptr);
    ASSERT_NE(__glHwFindVsCacheEntry(&cache, a), nullptr);
    ASSERT_NE(__glHwFindVsCacheEntry(&cache, c), nullptr);
    EXPECT_EQ(cache.live, 2u);
    // c, then a: a is the older one now.
    __glHwAddVsCacheEntry(&cache, b);
    EXPECT_EQ(freed, (std::vector<uintptr_t>{0xB, 0xA}));
    __glHwTermVsCache(&cache);
    // The second b was given no shader, so ending the cache frees only c's. A slot reused with its
    // old shader still in place would show up here as a second 0xA.
    EXPECT_EQ(freed, (std::vector<uintptr_t>{0xB, 0xA, 0xC}));
}

TEST(GlVsCache, ThePoolHoldsFiveHundredTwelveAndBucketsByTheKeysBytes)
{
    EXPECT_EQ(kGlVsCacheEntries, 512u);
    const uint32_t key[7] = {0x01020304, 0, 0, 0, 0, 0, 0x10000000};
    // All the bytes are XORed together, the last word's included: 1 ^ 2 ^ 3 ^ 4 ^ 0x10 = 0x14.
    EXPECT_EQ(__glHwVsCacheBucket(key), 0x01 ^ 0x02 ^ 0x03 ^ 0x04 ^ 0x10);
    __GlHwVsCache cache;
    ASSERT_TRUE(__glHwInitVsCache(&cache, kGlVsCacheEntries, nullptr, nullptr));
    uint32_t k[7] = {};
    // Three keys more than the pool holds. Nothing is looked up in between, so the oldest are the
    // first added: keys 0, 1 and 2 go, and 3 is the oldest survivor. Keys such as 0 and 0x101
    // share a bucket, so chains are exercised too.
    for (uint32_t i = 0; i < kGlVsCacheEntries + 3; ++i) {
        k[0] = i;
        ASSERT_NE(__glHwAddVsCacheEntry(&cache, k), nullptr);
    }
    EXPECT_EQ(cache.live, kGlVsCacheEntries);
    EXPECT_EQ(cache.evictions, 3u);
    k[0] = 2;
    EXPECT_EQ(__glHwFindVsCacheEntry(&cache, k), nullptr);
    k[0] = 3;
    EXPECT_NE(__glHwFindVsCacheEntry(&cache, k), nullptr);
    __glHwTermVsCache(&cache);
}

// The draw-time fence into an open span, by family.
TEST_F(GlTriangle, DrawFenceWordsByFamily)
{
    std::vector<uint32_t> buffer(8, 0);
    __GlHwStateGroups &g = hw_->state.groups;
    const uint32_t family = hw_->state.family;
    for (const uint32_t f : {13u, 14u}) {
        hw_->state.family = f;
        // Rewound for each family, so that the words compared are this pass's three alone.
        g.commandStart = g.commandWrite = buffer.data();
        ASSERT_TRUE(__glHwEmitDrawFence(hw_, 0x1234, false));
        EXPECT_EQ(std::vector<uint32_t>(g.commandStart, g.commandWrite),
                  (std::vector<uint32_t>{0x54000000, f == 14 ? 0x29000000u : 0x28008000u, 0x1234}));
    }
    // buffer dies with the test while the hardware context lives on into TearDown, so neither the
    // pointers nor the changed family may stay behind.
    g.commandStart = g.commandWrite = nullptr;
    hw_->state.family = family;
}

// The stage helpers' packets, read back as (register, value, mask).
TEST_F(GlTriangle, StageSamplerResetAndConstantClear)
{
    std::vector<uint32_t> buffer(64, 0xDEADBEEF);
    __GlHwStateGroups &g = hw_->state.groups;
    // Runs one helper into the buffer and splits the output into packets of three words: header,
    // value, mask. The register sits in bits 2 to 14 of the header as block * 256 + index; the
    // other header bits must match exactly. The filler in the buffer would expose a word that was
    // skipped but counted.
    auto packets = [&](auto &&emit) {
        g.commandStart = g.commandWrite = buffer.data();
        emit();
        std::vector<std::array<uint32_t, 3>> out;
        for (uint32_t *at = g.commandStart; at < g.commandWrite; at += 3) {
            EXPECT_EQ(at[0] & 0xFFFF8003u, 0x25000001u) << "one masked register";
            out.push_back({(at[0] & 0x7FFC) >> 2, at[1], at[2]});
        }
        g.commandStart = g.commandWrite = nullptr;
        return out;
    };
    using P = std::vector<std::array<uint32_t, 3>>;
    EXPECT_EQ(packets([&] { __glHwResetSamplerCounts(hw_, kGlStageFragmentId); }),
              (P{{13 * 256 + 32, 0xFF, 0xFFF}, {13 * 256 + 68, 0, 0xF}}));
    EXPECT_EQ(packets([&] { __glHwResetSamplerCounts(hw_, kGlStageVertexId); }),
              (P{{10 * 256 + 100, 0xFF, 0xFFF}, {10 * 256 + 101, 0xF, 0xFFF}, {10 * 256 + 144, 0, 0xF}}));
    // This stage writes no sampler packets at all, which is a valid result and not a failure.
    EXPECT_TRUE(packets([&] { __glHwResetSamplerCounts(hw_, kGlStageGeometryId); }).empty());
    const P fragment = packets([&] { __glHwClearStageConstRegs(kGlStageFragmentId, hw_); });
    ASSERT_EQ(fragment.size(), 16u);
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(fragment[k], (std::array<uint32_t, 3>{13 * 256 + 52 + k, 0, 0}));
    EXPECT_EQ(packets([&] { __glHwClearStageConstRegs(kGlStageGeometryId, hw_); })[15][0], 10 * 256 + 219u);
}

TEST(GlStageConstants, RunsOfConsecutiveRegisters)
{
    uint8_t first[8], count[8];
    EXPECT_EQ(__glHwConstantRuns(0, first, count), 0u) << "nothing dirty, no upload";
    ASSERT_EQ(__glHwConstantRuns(0xFFFF, first, count), 1u);
    EXPECT_EQ(count[0], 16);
    // Alternating bits give the most runs sixteen bits can hold, eight of one register each, which
    // is why first and count have eight places. The last run starts at bit 15.
    ASSERT_EQ(__glHwConstantRuns(0xAAAA, first, count), 8u);
    EXPECT_EQ(first[7], 15);
    // Bits 0, 4-5 and 8-11 are set, giving the runs (0, 1), (4, 2) and (8, 4).
    ASSERT_EQ(__glHwConstantRuns(0x0F31, first, count), 3u);
    EXPECT_EQ((std::vector<int>{first[0], count[0], first[1], count[1], first[2], count[2]}),
              (std::vector<int>{0, 1, 4, 2, 8, 4}));
}

// The stream words reach the engine's registers: elements in their halves,
// buffer ranges with their bound bits and their references, strides, the
// index buffer and its format; with nothing set only the terminator is
// written.
TEST_F(GlTriangle, VertexStreamsReachTheEngineRegisters)
{
    __GlHwStateGroups &g = hw_->state.groups;
    // The draw's staging span keeps the references with their dwords.
    uint32_t *buffer = hw_->draw.staging;
    hw_->draw.referenceCount = 0;
    auto emit = [&] {
        EXPECT_LE(__glHwVertexStreamWords(hw_), kGlHwDrawStagingWords);
        g.commandStart = g.commandWrite = buffer;
        // The upper bound is taken before emitting, because the emitter clears the very masks that
        // say what is to be written.
        const uint32_t most = __glHwVertexStreamWords(hw_);
        __glHwEmitVertexStreams(hw_);
        const std::vector<uint32_t> words(g.commandStart, g.commandWrite);
        g.commandStart = g.commandWrite = nullptr;
        EXPECT_LE(words.size(), most);
        return words;
    };
    g.elementMask = g.bufferMask = g.streamMask2 = g.streamMask3 = 0;
    g.streamFlags = 0;
    EXPECT_EQ(emit(), std::vector<uint32_t>{kGlHwStreamTerminator});

    __GlHwVertexStreams &s = hw_->vertexStreams;
    s.elementFormat[0] = 2u << 16 | 0x4;
    s.elementFormat[1] = 80u << 16 | 0x9;
    s.elementOffset[1] = 16;
    // Serves only as an identity to compare in the references; there is no record at that address.
    auto *fakeRecord = reinterpret_cast<__SvcAllocation *>(uintptr_t(0x1000));
    s.bufferBound[0] = 1;
    s.bufferStart[0] = 0x20000;
    s.bufferRecord[0] = fakeRecord;
    s.bufferBytes[0] = 0x1000;
    s.bufferBound[1] = 0; // no buffer: an empty range
    s.streamStride[0] = 20;
    s.streamStride[1] = 0xABC;
    s.streamFirst[1] = 7;
    s.indexBound = 1;
    s.indexStart = 0x30000;
    s.indexRecord = fakeRecord + 1;
    s.indexBytes = 0x100;
    s.indexFormat = 4;
    g.elementMask = 0x3;
    g.bufferMask = 0x3;
    g.streamMask2 = 0x2;
    g.streamMask3 = 0x3;
    g.streamFlags = kGlHwStreamIndexBuffer | kGlHwStreamIndexFormat;
    const std::vector<uint32_t> words = emit();
    // Emitting consumes the dirty state. The masks are back to the zeros that yielded a lone
    // terminator above.
    EXPECT_EQ(g.elementMask | g.bufferMask | g.streamMask2 | g.streamMask3 | g.streamFlags, 0u);
    EXPECT_EQ(words.back(), kGlHwStreamTerminator);
    // Each address dword has its reference: the bound stream's start and
    // last byte, the empty stream's null pair, the index buffer's pair.
    struct Ref {
        uint32_t kind, index, byteOffset, value;
        const void *record;
        bool operator==(const Ref &) const = default;
    };
    std::vector<Ref> refs;
    for (uint32_t i = 0; i < hw_->draw.referenceCount; i++) {
        const auto &r = hw_->draw.references[i];
        refs.push_back({r.kind, r.index, r.byteOffset, buffer[r.at], r.record});
    }
    // Ends are inclusive: 0x20000 + 0x1000 - 1 = 0x20FFF at offset 0xFFF, and 0x30000 + 0x100 - 1
    // = 0x300FF. The unbound stream still gets both entries, with a null record and value 0.
    EXPECT_EQ(refs, (std::vector<Ref>{{14, 0, 0, 0x20000, fakeRecord},
                                      {15, 0, 0xFFF, 0x20FFF, fakeRecord},
                                      {14, 1, 0, 0, nullptr},
                                      {15, 1, 0, 0, nullptr},
                                      {16, 0, 0, 0x30000, fakeRecord + 1},
                                      {17, 0, 0xFF, 0x300FF, fakeRecord + 1}}));
    // The entries hold made-up records, so they are dropped before anything else can walk them.
    hw_->draw.referenceCount = 0;

    auto adapter = simhw::Adapter::Create();
    ASSERT_TRUE(adapter);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*adapter);
    uint8_t *port = sim::bus::HostFromPhysical(adapter->RegisterPhysical(), adapter->RegisterWindowSize()) +
                    simhw::kCommandPortOffset;
    // The words go through the command port one dword at a time in their original order, so the
    // registers below show what the engine itself decodes from the packets.
    for (uint32_t w : words)
        sim::bus::RegisterAccessWrite(port, w, 4);
    ASSERT_TRUE(engine.RunUntilIdle());
    EXPECT_TRUE(engine.Faults().empty());
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    // Two elements share a register, sixteen bits each. The format's upper half lands in the low
    // bits and its lower half from bit 12: 0x4802 for element 0 and 0x9850 for element 1.
    EXPECT_EQ(reg(23, 8), (2u | 1u << 11 | 4u << 12) | (80u | 1u << 11 | 9u << 12) << 16);
    EXPECT_EQ(reg(23, 17), 16u);
    EXPECT_EQ(reg(23, 32), 1u);
    EXPECT_EQ(reg(23, 33), 1u);
    EXPECT_EQ(reg(23, 48), 0x20000u);
    EXPECT_EQ(reg(23, 88), 0x20FFFu);
    EXPECT_EQ(reg(23, 49), 0u);
    EXPECT_EQ(reg(23, 89), 0u);
    // Strides are paired as well. Bit 15 marks stream 0 as bound; stream 1 has no buffer, so its
    // half is the bare 0xABC and the register reads 0x0ABC8014.
    EXPECT_EQ(reg(23, 80), 20u | 1u << 15 | 0xABCu << 16);
    EXPECT_EQ(reg(23, 65), 7u);
    EXPECT_EQ(reg(23, 3), 0x30000u);
    EXPECT_EQ(reg(23, 104), 0x300FFu);
    EXPECT_EQ(reg(23, 0), 4u);
    simhw::CommandEngine::ForgetFaults();
}

} // namespace gl_triangle_test
