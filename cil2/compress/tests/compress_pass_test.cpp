// The texture-compression pass through the kernel and the simulated
// engine: the device's image made and loaded, the compression draws of a
// companion's levels with their constants read back from the image, the
// engine's state at the draw, and the failures that write nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compress/companion.h"
#include "sim/tiling.h"
#include "compress/compress_pass.h"
#include "sim/d3dkmt_sim.h"
#include "state/counters.h"
#include "state/stage_resources.h"
#include "resource/resource.h"
#include "view/view.h"
#include "surface/tests/resource_fixture.h"

namespace
{

class CompressPassTest : public ResourceTest
{
  protected:
    void TearDown() override
    {
        // The textures go first, then the image, each after the engine is
        // done with what it was given.
        DestroyAllWithBlitState();
        if (device_.releaseCompressState)
            device_.releaseCompressState(&device_);
        device_.releaseCompressState = nullptr;
        cmFlushAll(&head_);
        WaitIdle();
        ResourceTest::TearDown();
    }
    void MakeImage()
    {
        device_.options.QxGDW_D3D_TextureCompress = 1;
        ASSERT_EQ(cilCreateCompressionImage(&device_), S_OK);
        ASSERT_NE(device_.compressImage.handle, 0u);
        Submit();
        engine_->ClearLog();
    }
    CilResource *MakeTexture(uint32_t side, uint32_t format, uint32_t levels)
    {
        Header h = Texture(side, side, format);
        h.mipCount = h.subresourceCount = levels;
        Made *m = Create(h);
        return m ? m->r : nullptr;
    }
    void InitView(CilView *v, CilResource *t)
    {
        std::memset(v, 0, sizeof *v);
        v->kind = kCilViewShaderResource;
        v->resource = t;
        v->dimension = kResKind2D;
        v->levels = t->mipCount;
        v->slices = 1;
        v->format = t->format;
        const CilViewRequest request = {device_.clientCode, 0, v};
        ASSERT_EQ(resInitShaderResourceView(&device_, &request), S_OK);
    }
    std::vector<simhw::ExecutedPacket> Packets(uint32_t header) const
    {
        std::vector<simhw::ExecutedPacket> out;
        for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets())
            if (p.header() == header)
                out.push_back(p);
        return out;
    }
    // Four floats of the image at a byte offset, as the GPU left them.
    std::vector<float> ImageFloats(uint32_t offset)
    {
        const std::vector<uint8_t> bytes = Read(&device_.compressImage);
        std::vector<float> out(4);
        if (bytes.size() >= offset + 16)
            std::memcpy(out.data(), bytes.data() + offset, 16);
        return out;
    }
    static float AsFloat(uint32_t w)
    {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // Where the kernel placed an allocation, as the engine addresses it.
    static uint32_t Address(const CilAllocRecord &record)
    {
        const simdxgk::Allocation *a = Placed(record);
        return a ? uint32_t(a->address) : 0;
    }
    uint32_t Reg(uint32_t block, uint32_t index) const { return engine_->EngineRegister(simhw::EngineAddress(block, index)); }
};

// The image is one allocation of the compression regions, loaded by the
// GPU: the constant block's ones, the programs; a second call
// keeps it. A device without a chip has no such feature: the switch goes
// off and nothing is made.
TEST_F(CompressPassTest, TheImageIsMadeOnceAndLoadedByTheGpu)
{
    MakeImage();
    ASSERT_FALSE(HasFatalFailure());
    const CilAllocRecord image = device_.compressImage;
    EXPECT_GE(image.size, kCilCompressImageBytes);
    ASSERT_NE(device_.compressTemplate, nullptr);
    EXPECT_EQ(device_.compressTemplate[50], 0x24000000u);
    EXPECT_EQ(device_.compressTemplate[379], kCilCompressDrawWord);
    EXPECT_EQ(device_.compressTemplate[2], 0x55000008u) << "the fence block";

    EXPECT_EQ(ImageFloats(0x100), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(ImageFloats(0x300), (std::vector<float>{1, 0, 0, 0}));
    const std::vector<uint8_t> bytes = Read(&device_.compressImage);
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + kCilCompressProgramData, 8);
    EXPECT_EQ(word, 0x003E004800000000ull) << "the vertex stage passes its inputs on";
    for (uint32_t offset : {kCilCompressProgramNoAlpha, kCilCompressProgramAlpha}) {
        SCOPED_TRACE(offset);
        std::memcpy(&word, bytes.data() + offset, 8);
        EXPECT_NE(word, 0u) << "a block program (run by the decoding test)";
    }

    EXPECT_EQ(cilCreateCompressionImage(&device_), S_OK);
    EXPECT_EQ(device_.compressImage.handle, image.handle) << "made once";

    __CilDevice bare = {};
    bare.options.QxGDW_D3D_TextureCompress = 1;
    EXPECT_EQ(cilCreateCompressionImage(&bare), S_OK);
    EXPECT_EQ(bare.options.QxGDW_D3D_TextureCompress, 0u);
    EXPECT_EQ(bare.compressImage.handle, 0u);
}

// A companion is rendered level by level, one compression draw each. A
// level's pass leaves its constants in the image, with the texture's sizes
// (not the level's): level 3 of 256 x 256 gives {8, 3, 1/256, 1/256}. At
// the draw the engine holds the companion level as its target (in 4 x 4
// blocks, in the element format of the companion), the program of the
// source's alpha and the source's descriptor.
TEST_F(CompressPassTest, EachLevelIsDrawnWithItsConstantsAndItsTarget)
{
    MakeImage();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        uint32_t format, companion, levelOffset, targetFormat, program;
    } cases[] = {
        {80, 74, 2048, 3, kCilCompressProgramAlpha},
        {81, 70, 1024, 112, kCilCompressProgramNoAlpha},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        CilResource *t = MakeTexture(256, c.format, 9);
        ASSERT_NE(t, nullptr);
        CilView view;
        InitView(&view, t);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK);
        auto *companion = static_cast<CilResource *>(t->textureCompressCopy);
        ASSERT_NE(companion, nullptr);
        EXPECT_EQ(companion->format, c.companion);
        Submit();
        const auto draws = Packets(kCilCompressDrawWord);
        ASSERT_EQ(draws.size(), 9u) << "one draw per level";
        EXPECT_EQ(draws[0].words, (std::vector<uint32_t>{kCilCompressDrawWord, 0, 6, 1}));
        ASSERT_FALSE(engine_->ThreeD().Draws().empty());
        EXPECT_TRUE(engine_->ThreeD().Draws().back().compression);

        engine_->ClearLog();
        ASSERT_EQ(cilCompressLevel(&device_, t, &view, 3), S_OK);
        Submit();
        EXPECT_EQ(Packets(kCilCompressDrawWord).size(), 1u);
        const float inv = 1.0f / 256.0f;
        EXPECT_EQ(ImageFloats(c.levelOffset), (std::vector<float>{8.0f, 3.0f, inv, inv}));
        EXPECT_EQ(ImageFloats(kCilCompressPassConstants), (std::vector<float>{0, 0, inv, inv}));
        EXPECT_EQ(ImageFloats(kCilCompressSizeRatio), (std::vector<float>{1, 0, 0, 0}));

        const uint32_t image = Address(device_.compressImage);
        const CilSubresource &level = companion->subresources[3];
        const uint32_t target = Address(companion->allocRecords[0]) + level.slices[0].offset;
        EXPECT_EQ(Reg(22, 31) & ~0x3Fu, target & ~0x3Fu) << "the companion's level 3";
        EXPECT_EQ((Reg(22, 105) >> 1) & 0xFF, c.targetFormat);
        const uint32_t blocks = (256 >> 3) / 4;
        EXPECT_EQ(Reg(3, 188), (blocks - 1) << 16 | (blocks - 1)) << "the level in blocks";
        EXPECT_EQ(AsFloat(Reg(3, 0)), blocks * 0.5f);
        EXPECT_EQ(AsFloat(Reg(3, 32)), blocks * -0.5f);
        EXPECT_EQ(engine_->CopiedFrom(Reg(13, 14)), image + c.program) << "the kernel copy of the program";
        EXPECT_EQ(engine_->CopiedFrom(Reg(10, 82)), image + kCilCompressProgramData);
        EXPECT_EQ(Reg(23, 48), image + kCilCompressStateArea) << "the quad's stream";
        const uint32_t source = Address(t->allocRecords[0]);
        EXPECT_EQ((Reg(17, 20) & 0x3FFFF) << 14, source & ~0x3FFFu) << "the source texture";
        EXPECT_NE(image, 0u);
        cilReleaseCompanionView(&view);
        engine_->ClearLog();
    }
}

// The per-draw debug options reach the pass: a kick-off submits the draw
// as soon as it is written, a wait for the idle chip returns with it run;
// without them it waits in the buffer.
TEST_F(CompressPassTest, ThePerDrawOptionsFollowThePass)
{
    MakeImage();
    ASSERT_FALSE(HasFatalFailure());
    CilResource *t = MakeTexture(64, 80, 1);
    ASSERT_NE(t, nullptr);
    CilView view;
    InitView(&view, t);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK);
    Submit();
    const struct {
        const char *name;
        uint32_t kickOff, waitIdle;
        bool submitted;
    } cases[] = {{"none", 0, 0, false}, {"kick-off", 1, 0, true}, {"wait for the idle chip", 0, 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        engine_->ClearLog();
        device_.options.QxGDW_KickOffPerDraw = c.kickOff;
        device_.options.QxGDW_WaitChipIdlePerDraw = c.waitIdle;
        const uint32_t submitted = simdxgk::LastSubmittedFence(index_);
        ASSERT_EQ(cilCompressLevel(&device_, t, &view, 0), S_OK);
        device_.options.QxGDW_KickOffPerDraw = device_.options.QxGDW_WaitChipIdlePerDraw = 0;
        EXPECT_EQ(simdxgk::LastSubmittedFence(index_) != submitted, c.submitted);
        if (c.kickOff)
            WaitIdle();
        EXPECT_EQ(Packets(kCilCompressDrawWord).size(), c.submitted ? 1u : 0u);
        Submit();
        EXPECT_EQ(Packets(kCilCompressDrawWord).size(), 1u);
    }
    cilReleaseCompanionView(&view);
}

// Without command space, or without an image, a pass writes nothing and
// the companion keeps its level; a texture without a companion, a level
// beyond it and a view that is not the texture's shader-resource view are
// refused before anything is written.
TEST_F(CompressPassTest, APassThatCannotRunWritesNothing)
{
    CilResource *t = MakeTexture(64, 80, 1);
    ASSERT_NE(t, nullptr);
    CilView view;
    InitView(&view, t);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cilCompressLevel(&device_, t, &view, 0), E_INVALIDARG) << "no companion";
    ASSERT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK) << "made without an image";
    __CmContext *c = cmCurrentContext(&head_);
    const uint32_t *before = c->writePointer;
    EXPECT_EQ(cilCompressLevel(&device_, t, &view, 0), HRESULT(0x80004005)) << "no image";
    EXPECT_EQ(c->writePointer, before);

    MakeImage();
    ASSERT_FALSE(HasFatalFailure());
    before = c->writePointer;
    EXPECT_EQ(cilCompressLevel(&device_, t, &view, 1), E_INVALIDARG) << "a level beyond the texture";
    CilView other = view;
    other.kind = kCilViewRenderTarget;
    EXPECT_EQ(cilCompressLevel(&device_, t, &other, 0), E_INVALIDARG) << "not a shader-resource view";
    other = view;
    other.resource = static_cast<CilResource *>(t->textureCompressCopy);
    EXPECT_EQ(cilCompressLevel(&device_, t, &other, 0), E_INVALIDARG) << "a view of another resource";
    EXPECT_EQ(c->writePointer, before);
    // A held reservation: the pass finds no space.
    uint32_t *held = nullptr;
    __CmSpaceRequest space = {};
    space.count = 4;
    space.writePointer = &held;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    before = c->writePointer;
    EXPECT_EQ(cilCompressLevel(&device_, t, &view, 0), HRESULT(0x80004005));
    cmCommit(&head_, 0, 0);
    EXPECT_EQ(c->writePointer, before);
    Submit();
    EXPECT_TRUE(Packets(kCilCompressDrawWord).empty());
    cilReleaseCompanionView(&view);
}

// An image the kernel cannot place leaves the device without the feature:
// the load does nothing and passes fail; nothing stays live.
TEST_F(CompressPassTest, AnImageThatCannotBeMadeLeavesNothing)
{
    device_.options.QxGDW_D3D_TextureCompress = 1;
    failAllocate_ = true;
    EXPECT_TRUE(FAILED(cilCreateCompressionImage(&device_)));
    failAllocate_ = false;
    EXPECT_EQ(device_.compressImage.handle, 0u);
    EXPECT_EQ(cilLoadCompressionImage(&device_), S_OK);
}

// A refusal at any one of the runtime allocations this layer makes for a
// texture's companion, the shaders' scratch buffer and the counters (the
// image, the companion and its pass, the buffer, the pool) fails that step
// and leaves nothing live once the rest is released; past the last
// allocation every step succeeds.
TEST_F(CompressPassTest, ARefusalAtAnyAllocationLeavesNothingLive)
{
    device_.options.QxGDW_D3D_TextureCompress = 1;
    Made *texture = Create([&] {
        Header h = Texture(32, 32, 80);
        h.mipCount = h.subresourceCount = 2;
        return h;
    }());
    ASSERT_NE(texture, nullptr);
    CilResource *t = texture->r;
    const size_t live = simd3dkmt::LiveAllocationCount();
    // The scratch buffer for that many units, in command space of its own.
    CilScratchBuffer scratch = {};
    const auto shapeScratch = [&](uint32_t units) {
        scratch.requiredUnits = units;
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = 64;
        space.writePointer = &at;
        if (FAILED(cmGetSpace(&head_, &space)) || !at)
            return E_FAIL;
        uint32_t *const start = at;
        const HRESULT status = cilEnsureScratchBuffer(&device_, &scratch, &at);
        cmCommit(&head_, 0, uint32_t(at - start));
        return status;
    };
    bool refused = true;
    size_t k = 0;
    for (; refused && k < 64; k++) {
        SCOPED_TRACE(k);
        CilView view;
        InitView(&view, t);
        ASSERT_FALSE(HasFatalFailure());
        failAfterCall_ = calls_.size() + k;
        const HRESULT image = cilCreateCompressionImage(&device_);
        const HRESULT companion = SUCCEEDED(image) ? cilUpdateCompanion(t, &view, &device_) : image;
        const HRESULT buffer = shapeScratch(100);
        CilCounterState counters = {};
        CilCounterQuery query = {};
        HRESULT pool = perfCreateCounterPool(&device_, &counters);
        if (SUCCEEDED(pool))
            pool = perfCreateQuery(&device_, &counters, &query, 0);
        failAfterCall_ = SIZE_MAX;
        refused = FAILED(image) || FAILED(companion) || FAILED(buffer) || FAILED(pool);
        EXPECT_EQ(SUCCEEDED(image), device_.compressImage.handle != 0) << "no image is kept unloaded";
        EXPECT_EQ(SUCCEEDED(companion), t->textureCompressCopy != nullptr);
        EXPECT_EQ(SUCCEEDED(buffer), scratch.allocation.handle != 0);

        // Everything goes again: the companion with its view (released
        // with the texture's own record), the buffer, the pool, the image.
        Submit();
        cilReleaseCompanionView(&view);
        if (auto *copy = static_cast<CilResource *>(t->textureCompressCopy)) {
            t->textureCompressCopy = nullptr;
            EXPECT_EQ(resDestroyAndFree(&device_, copy), S_OK);
        }
        perfDestroyQuery(&counters, &query);
        perfDestroyCounterPool(&device_, &counters);
        EXPECT_EQ(shapeScratch(0), S_OK);
        Submit();
        if (device_.releaseCompressState)
            device_.releaseCompressState(&device_);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << "image " << std::hex << image << " companion "
                                                           << companion << " buffer " << buffer << " pool " << pool;
    }
    EXPECT_FALSE(refused) << "every step succeeds past the last allocation";
    EXPECT_GT(k, 4u) << "each step made an allocation to refuse";
}

} // namespace
namespace
{

// A colour block as any reader decodes it: the two 5:6:5 endpoints and,
// with the first above the second, the two colours a third and two thirds
// of the way between them.
void DecodeColourBlock(const uint8_t *block, uint32_t texel, float out[3])
{
    uint16_t c[2];
    std::memcpy(c, block, 4);
    uint32_t bits;
    std::memcpy(&bits, block + 4, 4);
    float palette[4][3];
    for (int e = 0; e < 2; ++e) {
        palette[e][0] = float(c[e] >> 11) / 31.0f * 255.0f;
        palette[e][1] = float(c[e] >> 5 & 63) / 63.0f * 255.0f;
        palette[e][2] = float(c[e] & 31) / 31.0f * 255.0f;
    }
    for (int k = 0; k < 3; ++k) {
        palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
        palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
    }
    const uint32_t index = bits >> (2 * texel) & 3;
    for (int k = 0; k < 3; ++k)
        out[k] = palette[index][k];
}

// An alpha block as any reader decodes it: two alpha bytes and, with the
// first above the second, the six values between them; else four values
// between them, 0 and 255.
float DecodeAlphaBlock(const uint8_t *block, uint32_t texel)
{
    const float a0 = block[0], a1 = block[1];
    uint64_t bits = 0;
    std::memcpy(&bits, block + 2, 6);
    const uint32_t index = uint32_t(bits >> (3 * texel) & 7);
    if (index == 0)
        return a0;
    if (index == 1)
        return a1;
    if (a0 > a1)
        return ((8 - index) * a0 + (index - 1) * a1) / 7;
    if (index == 6)
        return 0;
    if (index == 7)
        return 255;
    return ((6 - index) * a0 + (index - 1) * a1) / 5;
}

// A companion drawn by the compression programs on the engine decodes to
// its source: every texel of every block of both levels within a few steps
// of 5:6:5 (and of the alpha steps), each colour block in its four-colour
// form. The
// colours follow a line along which green falls as red and blue rise.
TEST_F(CompressPassTest, TheCompanionDecodesCloseToItsSource)
{
    MakeImage();
    ASSERT_FALSE(HasFatalFailure());
    constexpr uint32_t kSide = 32, kBlocks = kSide / 4;
    auto colour = [](uint32_t x, uint32_t y, uint32_t k) {
        const uint32_t d = x + y;
        return k == 0 ? 4 * d : k == 1 ? 255 - 4 * d : k == 2 ? 64 + 2 * d : 250 - 3 * d;
    };
    struct Case {
        uint32_t format, companion, blockBytes;
    } cases[] = {{81, 70, 8}, {80, 74, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Header h = Texture(kSide, kSide, c.format);
        h.layout = kResLayoutLinear;
        h.mipCount = h.subresourceCount = 2;
        Made *m = Create(h);
        ASSERT_NE(m, nullptr);
        CilResource *t = m->r;
        void *cpu = nullptr;
        ASSERT_EQ(Lock(Svc(t->allocRecords[0]), 0, &cpu), S_OK);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const uint32_t word = colour(x, y, 3) << 24 | colour(x, y, 0) << 16 | colour(x, y, 1) << 8 |
                                      colour(x, y, 2);
                std::memcpy(static_cast<uint8_t *>(cpu) + y * t->subresources[0].pitch + 4 * x, &word, 4);
            }
        ASSERT_EQ(Unlock(Svc(t->allocRecords[0])), S_OK);
        CilView view;
        InitView(&view, t);
        ASSERT_FALSE(HasFatalFailure());
        engine_->ClearLog();
        engine_->ThreeD().ClearDraws();
        ASSERT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK);
        Submit();
        auto *companion = static_cast<CilResource *>(t->textureCompressCopy);
        ASSERT_NE(companion, nullptr);
        ASSERT_EQ(companion->format, c.companion);
        ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
        EXPECT_EQ(engine_->ThreeD().Draws()[0].pixelsWritten, kBlocks * kBlocks) << "one element a block";
        EXPECT_EQ(engine_->ThreeD().Draws()[1].pixelsWritten, kBlocks * kBlocks / 4);

        const std::vector<uint8_t> bytes = Read(&companion->allocRecords[0]);
        const simhw::TileInterleave *tiles = simhw::FindTileInterleave(c.blockBytes, c.blockBytes == 8);
        ASSERT_NE(tiles, nullptr);
        const bool tiled = (companion->layout & kResLayoutTiled) != 0;
        // Level 1 holds the first level's texel nearest the centre of each
        // 2 x 2 square: (2x + 1, 2y + 1); its blocks span twice the colours,
        // so its steps between palette entries are twice as wide.
        for (uint32_t level = 0; level < 2; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const CilSubresource &sub = companion->subresources[level];
            const CilSliceEntry &e = sub.slices[0];
            float worst = 0, worstAlpha = 0;
            for (uint32_t by = 0; by < kBlocks >> level; ++by)
                for (uint32_t bx = 0; bx < kBlocks >> level; ++bx) {
                    const uint32_t at =
                        e.offset + (tiled ? simhw::InterleavedOffset(*tiles, simhw::TilesAcross(*tiles, kBlocks),
                                                                     e.tileX + bx, e.tileY + by)
                                          : by * sub.pitch + c.blockBytes * bx);
                    ASSERT_LE(at + c.blockBytes, bytes.size());
                    const uint8_t *block = bytes.data() + at;
                    const uint8_t *colourBlock = block + c.blockBytes - 8;
                    uint16_t ends[2];
                    std::memcpy(ends, colourBlock, 4);
                    EXPECT_GT(ends[0], ends[1]) << "block " << bx << "," << by << " in its four-colour form";
                    for (uint32_t texel = 0; texel < 16; ++texel) {
                        const uint32_t x = ((4 * bx + texel % 4) << level) + level,
                                       y = ((4 * by + texel / 4) << level) + level;
                        float got[3];
                        DecodeColourBlock(colourBlock, texel, got);
                        for (uint32_t k = 0; k < 3; ++k)
                            worst = std::max(worst, std::fabs(got[k] - float(colour(x, y, k))));
                        if (c.blockBytes == 16)
                            worstAlpha = std::max(
                                worstAlpha, std::fabs(DecodeAlphaBlock(block, texel) - float(colour(x, y, 3))));
                    }
                }
            EXPECT_LE(worst, level ? 14.0f : 10.0f) << "the largest error of a colour channel, in steps of 1/255";
            EXPECT_GT(worst, 0.0f) << "5:6:5 cannot hold every colour exactly";
            EXPECT_LE(worstAlpha, level ? 3.0f : 2.0f) << "the largest error of alpha";
        }
        cilReleaseCompanionView(&view);
    }
}

} // namespace
