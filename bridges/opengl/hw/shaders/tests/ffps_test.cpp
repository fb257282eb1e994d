// The fixed-function fragment stage on a current context: the generated
// streams against their assembled text, the constants it reads, and its
// cache of compiled shaders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/testing/d3d9_asm.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"
#include "hw/shaders/records.h"

namespace gl_ffps_test
{

// Every destination of the assembled stream gets partial precision.
std::vector<ULONG> Partial(std::vector<ULONG> t)
{
    for (size_t i = 1; i < t.size() && t[i] != 0x0000FFFFu;) {
        const uint32_t op = t[i] & 0xFFFF;
        const uint32_t length = t[i] >> 24 & 15;
        const size_t dst = op == glsh::kOpDcl ? i + 2 : i + 1;
        if (length && dst <= i + length)
            t[dst] |= 0x2u << 20;
        i += 1 + length;
    }
    return t;
}

class FfPs : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("FfPsGlWindow");
        if (HasFatalFailure())
            return;
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    __GlHwFragmentState &Fs() { return hw_->fragmentState; }
    std::vector<ULONG> Stream()
    {
        uint32_t *first = nullptr, count = 0;
        EXPECT_TRUE(__glHwWriteFragmentShader(hw_, &first, &count));
        return std::vector<ULONG>(first, first + count);
    }

    __GlHwContext *hw_ = nullptr;
};

TEST_F(FfPs, NoUnitPassesThePrimaryColour)
{
    Fs().key = {};
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end()));
}

TEST_F(FfPs, ModulateOnAnRgbTextureReadsThePrimaryColourInBothPasses)
{
    __GlFfFragmentKey &k = Fs().key;
    k = {};
    k.stageControl = 2;  // unit 0: a 2D texture
    k.texCoordSizes = 2; // s and t
    k.units[0].colorCombiner = FfColourCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    k.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncReplace, kFfSrcPrevious, 0, 0);
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, v0")("dcl 0x0, t0.xy")("dcl 0x10000000, s0")
                                    ("texld r0, t0, s0")("mul r8.xyz, r0.xyzx, v0.xyzx")("mov r8.w, v0.wwww")
                                    ("mov oC0, r8")
                                    .end()));
    // The same word for both: one combined pass; dot3 RGBA skips the alpha pass.
    k.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, v0")("dcl 0x0, t0.xy")("dcl 0x10000000, s0")
                                    ("texld r0, t0, s0")("mul r8, r0, v0")("mov oC0, r8")
                                    .end()));
}

TEST_F(FfPs, AccumulationShaders)
{
    Fs().accumMode = 1;
    const char *ops[] = {"mad oC0, r1, c11.xxxx, r0", "mul oC0, r1, c11.xxxx", "mul oC0, r0, c11.xxxx",
                         "add oC0, r0, c11.xxxx", "mul_sat oC0, r0, c11.xxxx"};
    for (uint32_t op = 1; op <= 5; op++) {
        Fs().accumOp = op;
        EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, t0.xy")("dcl 0x0, t1.xy")("dcl 0x10000000, s0")(
                                        "dcl 0x10000000, s1")("texld r0, t0, s0")("texld r1, t1, s1")(ops[op - 1])
                                        .end()))
            << "op " << op;
    }
    Fs().accumOp = 8;
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, t0.xy")("dcl 0x10000000, s0")("texld r0, t0, s0")(
                            "mov oC0, r0")
                            .end()));
    Fs().accumOp = 6;
    EXPECT_EQ(Stream(), D3D9Asm("ps_2_0").end());
    Fs().accumMode = 0;
}

TEST_F(FfPs, ConstantsOfTheStage)
{
    __GlHwFragmentState &fs = Fs();
    EXPECT_EQ(fs.pixelConstants[0][0], 0.5f);
    EXPECT_EQ(fs.pixelConstants[0][1], 1.0f);
    EXPECT_EQ(fs.pixelConstants[0][2], 0.03125f);
    EXPECT_EQ(fs.pixelConstants[0][3], 4.0f);
    EXPECT_EQ(fs.pixelConstantDirty[0] & 3, 3u);
    EXPECT_EQ(fs.envConstantDirty & 0xFF, 0xFFu);

    gc_->fog.density = 0.75f;
    gc_->fog.start = 2.0f;
    gc_->fog.end = 10.0f;
    __glHwUpdateFogConstants(gc_, &fs);
    float log2e;
    const uint32_t bits = 0x3FB8AA32;
    std::memcpy(&log2e, &bits, 4);
    EXPECT_EQ(fs.envConstants[9][0], -float(0.5625L * log2e));
    EXPECT_EQ(fs.envConstants[9][2], -float(0.75L * log2e));
    EXPECT_FLOAT_EQ(fs.envConstants[9][1], 10.0f / 8.0f);
    EXPECT_FLOAT_EQ(fs.envConstants[9][3], 1.0f / 8.0f);
    EXPECT_EQ(gc_->fog.scale, fs.envConstants[9][3]);
    gc_->fog.start = gc_->fog.end = 3.0f;
    __glHwUpdateFogConstants(gc_, &fs);
    EXPECT_EQ(fs.envConstants[9][1], 1.0f);
    EXPECT_EQ(fs.envConstants[9][3], 0.0f);

    // The clamp flag clamps environment colours.
    const float colour[4] = {2.0f, -1.0f, 0.5f, 1.0f};
    fs.key.stageControl |= kFfPsSaturate;
    __glHwSetEnvColour(&fs, 3, colour);
    EXPECT_EQ(std::vector<float>(fs.envConstants[3], fs.envConstants[3] + 4), (std::vector<float>{1, 0, 0.5f, 1}));
    fs.key.stageControl &= ~kFfPsSaturate;
    __glHwSetEnvColour(&fs, 4, colour);
    EXPECT_EQ(fs.envConstants[4][0], 2.0f);

    // Dirty registers only, then a full reload of all twelve.
    __glHwUploadFragmentConstants(hw_);
    EXPECT_EQ(fs.envConstantDirty, 0u);
    std::memset(fs.pixelConstantDirty, 0, sizeof fs.pixelConstantDirty);
    fs.pixelConstantsChanged = 0;
    __glHwSetEnvColour(&fs, 4, colour);
    __glHwUploadFragmentConstants(hw_);
    EXPECT_EQ(fs.pixelConstantDirty[0], 1u << 6);
    EXPECT_EQ(fs.pixelConstants[6][0], 2.0f);
    EXPECT_EQ(fs.pixelConstantsChanged, 1u);
    fs.fullConstantReload = 1;
    __glHwUploadFragmentConstants(hw_);
    EXPECT_EQ(fs.pixelConstantDirty[0], 0xFFFu);
    EXPECT_EQ(fs.pixelConstants[11][1], fs.envConstants[9][1]) << "c11 from the fog parameters";
    fs.fullConstantReload = 0;
}

TEST_F(FfPs, TheCacheKeepsOneShaderPerDescription)
{
    __GlHwFragmentState &fs = Fs();
    fs.key = {};
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    __CilShader *first = fs.currentProgram;
    ASSERT_NE(first, nullptr);
    const int32_t builds = fs.buildCounter;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentProgram, first) << "the fast path";
    EXPECT_EQ(fs.buildCounter, builds);

    fs.key.texCoordSizes = 1;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_NE(fs.currentProgram, first) << "only the sizes changed: a new shader";
    EXPECT_EQ(fs.buildCounter, builds - 1);
    fs.key.texCoordSizes = 0;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentProgram, first) << "found in the cache";
    EXPECT_EQ(fs.buildCounter, builds - 1);

    // Accumulation entries are keyed by their operation.
    fs.accumMode = 1;
    fs.accumOp = 3;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    __GlFfFragmentCacheEntry *accum = fs.currentEntry;
    EXPECT_EQ(accum->accumOp, 3u);
    for (uint8_t b : std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&accum->key),
                                          reinterpret_cast<uint8_t *>(&accum->key) + 80))
        EXPECT_EQ(b, 0xFF);
    fs.accumMode = 0;

    // Three entries are in use (least recent first: sizes 1, the
    // accumulation entry, the zero key). 509 more fill the pool; the 510th
    // new key evicts the least recently used and takes its entry.
    fs.key.texCoordSizes = 0;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    __GlFfFragmentCacheEntry *oldest = fs.mostRecent->lruPrev;
    EXPECT_EQ(oldest->key.texCoordSizes, 1u);
    for (uint32_t i = 1; i <= 509; i++) {
        fs.key.texCoordSizes = 0x100 + i;
        ASSERT_TRUE(__glHwValidateFragmentShader(hw_)) << i;
    }
    EXPECT_EQ(fs.freeList, nullptr);
    fs.key.texCoordSizes = 0x100 + 510;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentEntry, oldest) << "the evicted entry is taken again";
    EXPECT_EQ(fs.mostRecent, oldest);
    // The zero key is still cached; the sizes-1 key builds again.
    const int32_t before = fs.buildCounter;
    fs.key.texCoordSizes = 0;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentProgram, first);
    EXPECT_EQ(fs.buildCounter, before);
    fs.key.texCoordSizes = 1;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.buildCounter, before - 1);
}

} // namespace gl_ffps_test
