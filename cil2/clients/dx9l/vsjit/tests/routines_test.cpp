// The fetch and output routines under jitRun: a program (from a precompiled
// row) that calls the fetch routine, copies v0 to oPos and calls the output
// routine runs over vertex buffers of several lengths; every output vertex
// and clip code is compared with the viewport and clip code computed here.
// A stride change regenerates the fetch routine, a base change does not;
// new run flags regenerate the output routine.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include "routine_fixture.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

namespace
{

using jittest::GuardedBytes;
using jittest::OutputLayout;

// vs_1_1: mov oPos, v0; end.
const uint32_t kCopyTokens[] = {0xFFFE0101u, 0x00000001u, 0xC00F0000u, 0x90E40000u, 0x0000FFFFu};

// push ebx; mov ebx, [esp + 8]; call [ebx + fetch entry];
// movaps xmm0, [ebx + v0 row]; movaps [ebx + oPos row], xmm0 (four rows);
// call [ebx + output entry]; pop ebx; ret.
std::vector<uint8_t> CopyRoutine()
{
    std::vector<uint8_t> code = {0x53, 0x8B, 0x5C, 0x24, 0x08, 0xFF, 0x93};
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            code.push_back(uint8_t(v >> (8 * i)));
    };
    put32(offsetof(JitContext, fetchEntry));
    for (uint32_t row = 0; row < 4; row++) {
        code.insert(code.end(), {0x0F, 0x28, 0x83});
        put32(offsetof(JitContext, inputs) + 16 * row);
        code.insert(code.end(), {0x0F, 0x29, 0x83});
        put32(offsetof(JitContext, oPos) + 16 * row);
    }
    code.insert(code.end(), {0xFF, 0x93});
    put32(offsetof(JitContext, outputEntry));
    code.insert(code.end(), {0x5B, 0xC3});
    return code;
}

class JitRoutines : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        jitInitGlobals();
        code_ = CopyRoutine();
        // A mask of two variants compiles all three.
        for (uint32_t v = 0; v < 3; v++)
            codes_[v] = code_;
        for (uint32_t v = 0; v < 3; v++)
            rows_[v] = {sizeof(kCopyTokens),
                        uint32_t(code_.size()),
                        jitCrc32(kCopyTokens, sizeof(kCopyTokens)),
                        v,
                        0,
                        {1, 1, 1},
                        nullptr,
                        kCopyTokens,
                        codes_[v].data()};
        template_.words[kIoPositionW] = 1;
        templates_[0] = templates_[1] = templates_[2] = template_;
        table_ = {rows_, templates_, 3};
        jitUsePrecompiledTable(&table_);
        ASSERT_EQ(jitCreateContext(&context_), kJitOk);
        ASSERT_EQ(jitGenerate(context_, &program_, kCopyTokens, sizeof(kCopyTokens),
                              kJitRunFull | kJitRunPosition, nullptr),
                  kJitOk);
    }
    void TearDown() override
    {
        jitDestroyProgram(&program_);
        jitDestroyContext(&context_);
        jitUsePrecompiledTable(nullptr);
        osDestroyHeap();
    }
    JitFetchGenerator *Fetch(uint32_t v) { return static_cast<JitFetchGenerator *>(program_->fetch[v]); }
    JitOutputGenerator *Output(uint32_t v) { return static_cast<JitOutputGenerator *>(program_->output[v]); }

    std::vector<uint8_t> code_, codes_[3];
    PrecompiledRow rows_[3]{};
    ShaderIoInfo template_{}, templates_[3]{};
    PrecompiledTable table_{};
    JitContext *context_ = nullptr;
    JitProgram *program_ = nullptr;
};

TEST_F(JitRoutines, VertexBuffersRunThroughFetchAndOutput)
{
    constexpr uint32_t kInStride = 20, kOutStride = 20;
    VertexElementRow rows[16] = {};
    rows[0] = {0, 4, 16, 3, 0, 0, 0}; // FLOAT4 at 4
    rows[1].end = 1;
    ASSERT_EQ(jitSetVertexLayout(program_, rows, 1), kJitOk);
    JitRunParams params{};
    const float viewport[7] = {320, 240, 0, 0, 1, 0, 0};
    std::memcpy(params.transform, viewport, sizeof(viewport));
    const float guard[4] = {0.25f, 0.375f, 0.25f, 0.375f};
    std::memcpy(params.guardBand, guard, 16);
    OutputLayout layout{};
    layout.stride = kOutStride;
    ASSERT_EQ(jitSetOutputLayout(program_, &layout), kJitOk);
    std::mt19937 random(23);
    for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 7u, 1000u}) {
        SCOPED_TRACE(count);
        const uint32_t groups = (count + 3) / 4;
        GuardedBytes in(count * kInStride), out(4 * groups * kOutStride), codes(16 * groups);
        std::vector<float> p(4 * count);
        for (uint32_t i = 0; i < count; i++) {
            for (uint32_t c = 0; c < 4; c++)
                p[4 * i + c] = float(int32_t(random() % 17) - 8) / 4.0f;
            if (p[4 * i + 3] == 0)
                p[4 * i + 3] = 0.5f;
            std::memcpy(in.data() + i * kInStride + 4, &p[4 * i], 16);
        }
        params.clipCodes = codes.data();
        ASSERT_EQ(jitSetRunParams(program_, 0x04 | 0x40, &params), kJitOk);
        const JitStream stream = {in.data(), kInStride};
        ASSERT_EQ(jitSetStream(program_, 0, &stream), kJitOk);
        ASSERT_EQ(jitSetVertexCount(program_, count), kJitOk);
        ASSERT_EQ(jitSetOutputPointer(program_, out.data()), kJitOk);
        ASSERT_EQ(jitRun(program_, kJitRunFull), kJitOk);
        for (uint32_t i = 0; i < count; i++) {
            const double x = p[4 * i], y = p[4 * i + 1], z = p[4 * i + 2], w = p[4 * i + 3];
            const double want[4] = {(x / w + 1) * 320, (1 - y / w) * 240, z / w, 1 / w};
            for (uint32_t c = 0; c < 4; c++) {
                float got;
                std::memcpy(&got, out.data() + i * kOutStride + 4 * c, 4);
                EXPECT_NEAR(got, want[c], 1e-5 * (1 + std::fabs(want[c])))
                    << "vertex " << i << " component " << c;
            }
            const double xp = (x + w) / 2, yp = (y + w) / 2, gx = 0.25 * xp + 0.375 * w,
                         gy = 0.25 * yp + 0.375 * w;
            const uint32_t code = (xp < 0) | (w - xp < 0) << 1 | (w - yp < 0) << 2 | (yp < 0) << 3 |
                                  (z < 0) << 4 | (w - z < 0) << 5 | std::signbit(gx) << 12 |
                                  std::signbit(w - gx) << 13 | std::signbit(w - gy) << 14 |
                                  std::signbit(gy) << 15;
            uint32_t got;
            std::memcpy(&got, codes.data() + 4 * i, 4);
            EXPECT_EQ(got, code) << "vertex " << i;
        }
    }
    // One generation each so far: new counts, bases and clip-code pointers
    // need none.
    EXPECT_EQ(Fetch(0)->Generations(), 1u);
    EXPECT_EQ(Output(0)->Generations(), 1u);
}

TEST_F(JitRoutines, RegenerationsFollowWhatTheRoutinesBakeIn)
{
    GuardedBytes in(64 * 32), out(64 * 16);
    for (uint32_t i = 0; i < 64 * 8; i++) {
        const float v = float(i);
        std::memcpy(in.data() + 4 * i, &v, 4);
    }
    VertexElementRow rows[16] = {};
    rows[0] = {0, 0, 16, 3, 0, 0, 0};
    rows[1].end = 1;
    ASSERT_EQ(jitSetVertexLayout(program_, rows, 1), kJitOk);
    JitRunParams params{};
    ASSERT_EQ(jitSetRunParams(program_, 0, &params), kJitOk);
    OutputLayout layout{};
    layout.stride = 16;
    ASSERT_EQ(jitSetOutputLayout(program_, &layout), kJitOk);
    const auto run = [&](const void *base, uint32_t stride, uint32_t variant) {
        const JitStream stream = {base, stride};
        ASSERT_EQ(jitSetStream(program_, 0, &stream), kJitOk);
        ASSERT_EQ(jitSetVertexCount(program_, 8), kJitOk);
        ASSERT_EQ(jitSetOutputPointer(program_, out.data()), kJitOk);
        ASSERT_EQ(jitRun(program_, variant == 0 ? kJitRunFull : kJitRunPosition), kJitOk);
        // Vertex 7 of the stream lands in output vertex 7.
        float got[4];
        std::memcpy(got, out.data() + 7 * 16, 16);
        const float *want = reinterpret_cast<const float *>(static_cast<const uint8_t *>(base) + 7 * stride);
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(got[c], want[c]);
    };
    run(in.data(), 16, 0);
    run(in.data() + 32, 16, 0); // a new base
    EXPECT_EQ(Fetch(0)->Generations(), 1u);
    run(in.data(), 32, 0); // a new stride
    EXPECT_EQ(Fetch(0)->Generations(), 2u);
    EXPECT_EQ(Output(0)->Generations(), 1u);
    ASSERT_EQ(jitSetRunParams(program_, 0x100, &params), kJitOk); // new flags
    run(in.data(), 32, 0);
    EXPECT_EQ(Fetch(0)->Generations(), 2u);
    EXPECT_EQ(Output(0)->Generations(), 2u);
    // The position-only variant has generators of its own.
    run(in.data(), 32, 1);
    EXPECT_EQ(Fetch(1)->Generations(), 1u);
    EXPECT_EQ(Output(1)->Generations(), 1u);
    // A layout the output routine cannot write: the run is refused.
    layout.stride = 18;
    ASSERT_EQ(jitSetOutputLayout(program_, &layout), kJitOk);
    ASSERT_EQ(jitSetVertexCount(program_, 4), kJitOk);
    EXPECT_EQ(jitRun(program_, kJitRunFull), kJitBadArgument);
    EXPECT_TRUE(Output(0)->Dirty());
}

} // namespace
