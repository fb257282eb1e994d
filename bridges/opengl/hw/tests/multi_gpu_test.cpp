// Texture coherence over linked GPUs and the context's own resources: the
// GPU of each frame, stale marks and the copies of a resolve (recorded by a
// copy seam), the stipple and point images against GL's definitions, the
// dirty runs of a constant map, the draw pools and scratch blocks of a
// current context.
#include <cstring>
#include <vector>

#include "cm/cm.h"
#include "context/context.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/multi_gpu.h"

namespace gl_multi_gpu_test
{

struct Copy {
    uint32_t level, selector;
    bool operator==(const Copy &o) const { return level == o.level && selector == o.selector; }
};
struct Recorder {
    std::vector<Copy> copies;
    std::vector<std::pair<uint32_t, uint32_t>> waits;
};
void RecordCopy(void *c, __GlHwGpuTexture *, uint32_t level, uint32_t selector)
{
    static_cast<Recorder *>(c)->copies.push_back({level, selector});
}
void RecordWait(void *c, uint32_t waiting, uint32_t signalling)
{
    static_cast<Recorder *>(c)->waits.push_back({waiting, signalling});
}

TEST(GlMultiGpu, FramesAlternateOverTwoGpusAndStayOnOne)
{
    __CmDevice cm{};
    cm.targetMask = 1;
    __GlHwMultiGpu m;
    gpuInitMode(&m, 2);
    EXPECT_EQ(m.allMask, 3u);
    EXPECT_EQ(m.mode, 1u);
    const uint32_t want[] = {1, 2, 1, 2};
    for (int32_t f = 0; f < 4; f++) {
        m.frame = f;
        EXPECT_EQ(gpuSelectFrame(&m, &cm), f / 2);
        EXPECT_EQ(cm.targetMask, want[f]) << f;
    }
    EXPECT_EQ(m.maskWrites, 3u) << "frame 0's mask was already in place";
    gpuInitMode(&m, 1);
    const uint32_t writes = m.maskWrites;
    for (int32_t f = 0; f < 3; f++) {
        m.frame = f;
        gpuSelectFrame(&m, &cm);
        EXPECT_EQ(cm.targetMask, 1u);
    }
    EXPECT_LE(m.maskWrites, writes + 1);
    m.frame = -1;
    cm.targetMask = 7;
    EXPECT_EQ(gpuSelectFrame(&m, &cm), -1);
    EXPECT_EQ(cm.targetMask, 7u) << "no selection";
}

TEST(GlMultiGpu, ResolveCopiesStaleLevelsFromAValidGpu)
{
    __GlHwGpuLevel levels[3] = {};
    __GlHwGpuTexture t{levels, 3, 0, 0, nullptr};
    __GlHwMultiGpu m;
    gpuInitMode(&m, 2);
    Recorder rec;
    const __GlHwGpuCopyOps ops{RecordCopy, RecordWait, &rec};
    gpuMarkStale(&t, 1, 0x1, false); // GPU 0 stale: GPU 1 holds it
    levels[2].lock = 1;
    gpuMarkStale(&t, 2, 0x2, false);
    gpuResolveTexture(&m, ops, &t, 0, 1);
    EXPECT_EQ(rec.copies, (std::vector<Copy>{{1, 1 | 0 << 4}})) << "the locked level stays";
    EXPECT_EQ(rec.waits, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    EXPECT_EQ(t.flags & 1, 0u);
    for (const __GlHwGpuLevel &l : levels)
        EXPECT_EQ(l.stale, 0u);
    // One level, no synchronisation asked.
    rec = {};
    gpuMarkStale(&t, 0, 0x2, false);
    gpuResolveTexture(&m, ops, &t, 0, 2);
    EXPECT_EQ(rec.copies, (std::vector<Copy>{{0, 0 | 1 << 4}}));
    EXPECT_TRUE(rec.waits.empty());
    // One GPU: nothing to copy.
    rec = {};
    gpuInitMode(&m, 1);
    gpuMarkStale(&t, 0, 0x1, true);
    gpuResolveTexture(&m, ops, &t, 0, 1);
    EXPECT_TRUE(rec.copies.empty());
}

// Render-target mode 2 hands back the mask of the GPU that holds the level
// and marks the others stale.
TEST(GlMultiGpu, RenderTargetModeTwoAnswersAMask)
{
    __GlHwGpuLevel levels[1] = {};
    __GlHwGpuTexture source{levels, 1, 0, 0, nullptr};
    __GlHwGpuLevel dl[1] = {};
    __GlHwGpuTexture target{dl, 1, 0, 0x2, nullptr};
    __GlHwMultiGpu m;
    gpuInitMode(&m, 2);
    m.copyMode = 2;
    Recorder rec;
    const __GlHwGpuCopyOps ops{RecordCopy, RecordWait, &rec};
    gpuMarkStale(&source, 0, 0x1, false); // GPU 1 holds it
    __GlHwPrepareRequest r{&source, &target, 0, 0, 0};
    gpuPrepareSubresource(&m, ops, 1, 0, &r);
    EXPECT_EQ(r.outMask, 0x2u) << "the mask of GPU 1, not its index";
    EXPECT_EQ(levels[0].stale, 0x1u);
    EXPECT_TRUE(rec.copies.empty());
}

TEST(GlContextImages, StipplesAndThePointDisc)
{
    uint32_t pattern[32];
    std::memset(pattern, 0xFF, sizeof pattern);
    __GlHwContextResources r{};
    EXPECT_TRUE(hwUpdatePolygonStipple(&r, pattern));
    EXPECT_EQ(r.solidStipple, 1);
    EXPECT_FALSE(hwUpdatePolygonStipple(&r, pattern)) << "unchanged: no upload";
    EXPECT_EQ(r.stippleUploads, 1u);
    pattern[3] &= ~0x00000080u; // byte 12's top bit: texel (3, 0)
    EXPECT_TRUE(hwUpdatePolygonStipple(&r, pattern));
    EXPECT_EQ(r.solidStipple, 0);
    EXPECT_EQ(r.stippleUploads, 2u);
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x++) {
            // GL: row y's bytes in memory order, each most significant bit first.
            const uint8_t byte = reinterpret_cast<const uint8_t *>(pattern)[y * 4 + x / 8];
            const uint8_t want = (byte & (0x80 >> (x % 8))) ? 0xFF : 0;
            ASSERT_EQ(r.stippleBytes[y * 32 + x], want) << x << " " << y;
        }
    EXPECT_EQ(r.stippleBytes[3 * 32 + 0], 0);

    uint8_t line[16];
    hwBuildLineStipple(0x8001, line);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(line[i], (i == 0 || i == 15) ? 0xFF : 0) << i;

    std::vector<uint8_t> disc(64 * 64);
    hwBuildPointDisc(disc.data());
    for (uint32_t i : {31u, 32u})
        for (uint32_t j : {31u, 32u})
            EXPECT_EQ(disc[i * 64 + j], 0xFF);
    for (uint32_t i : {0u, 63u})
        for (uint32_t j : {0u, 63u})
            EXPECT_EQ(disc[i * 64 + j], 0);
    // Inside exactly when the texel centre is within radius 31.5 of the centre.
    for (uint32_t i = 0; i < 64; i++)
        for (uint32_t j = 0; j < 64; j++) {
            const double dy = i + 0.5 - 32, dx = j + 0.5 - 32;
            ASSERT_EQ(disc[i * 64 + j], dx * dx + dy * dy < 31.5 * 31.5 ? 0xFF : 0) << i << " " << j;
        }
}

TEST(GlContextImages, DirtyBlocksUploadAsRuns)
{
    uint8_t map[8] = {1, 1, 0, 1, 0, 0, 0, 0};
    uint32_t runs[8][2];
    EXPECT_EQ(hwConstantRuns(map, 60, runs, 8), 2u);
    EXPECT_EQ(runs[0][0], 0u);
    EXPECT_EQ(runs[0][1], 32u);
    EXPECT_EQ(runs[1][0], 48u);
    EXPECT_EQ(runs[1][1], 12u) << "the last run ends at the constants' size";
    for (uint8_t b : map)
        EXPECT_EQ(b, 0);
}

class GlContextPools : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("PoolsWindow");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
};

TEST_F(GlContextPools, PoolsAndScratchBlocks)
{
    __GlHwContextResources r{};
    ASSERT_TRUE(hwInitDrawPools(gc_, &r));
    float head[4];
    std::memcpy(head, r.pools, sizeof head);
    EXPECT_EQ(head[0], 0.5f);
    EXPECT_EQ(head[2], 0.03125f);
    uint32_t n = 0;
    for (uint8_t *e = r.freeEntry; e; n++) {
        uint8_t *next;
        std::memcpy(&next, e, sizeof next);
        if (next) {
            EXPECT_EQ(next, e + kGlHwDrawPoolEntryBytes);
        }
        e = next;
    }
    EXPECT_EQ(n, kGlHwDrawPoolEntries);
    hwFreeDrawPools(gc_, &r);
    const uint32_t fifth[2] = {11, 22};
    hwCreateScratchBlocks(gc_, &r, fifth);
    ASSERT_NE(r.scratch[0], nullptr);
    ASSERT_NE(r.scratch[1], nullptr);
    EXPECT_EQ(static_cast<uint32_t *>(r.scratch[1])[2268], 22u);
    void *kept = r.scratch[0];
    hwCreateScratchBlocks(gc_, &r, fifth);
    EXPECT_EQ(r.scratch[0], kept) << "a filled slot keeps its block";
    hwFreeScratchBlocks(gc_, &r);
}

} // namespace gl_multi_gpu_test
