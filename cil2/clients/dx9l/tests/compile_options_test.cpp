// The hardware device's compile options: the chip's definition and input
// limits, its feature bits and the record pool of the slot records, and
// programs with constant definitions compiled through them by the whole
// compiler and run after allocation against the IL reference.
#include "compiler/core/tests/client_results.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/testing/compile_capture.h"
#include "driver_fixture.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using CompileOptionsTest = DriverTest;

TEST_F(CompileOptionsTest, TheyCarryTheChipsLimitsFeaturesAndRecordPool)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Device()->hw;
    const ScOptions &o = hw->compiler;
    ASSERT_EQ(cilDeviceChipCode(hw->cil), kCilChip14);
    // Pixel, vertex and geometry definition limits; chip 14 has no pixel
    // input limit, and its feature word 0x37 gives all three option bits.
    const ULONG want[8] = {224, 16, 16, 256, 16, 16, 256, 0};
    const ULONG got[8] = {o.psFloatConstCount, o.psBoolConstCount, o.psIntConstCount,   o.vsFloatConstCount,
                          o.vsBoolConstCount,  o.vsIntConstCount,  o.gsFloatConstCount, o.psInputLimit};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], want[i]) << "limit word " << i;
    EXPECT_EQ(o.featureByte, 0x7u);
    EXPECT_EQ(o.clientCode, SC_CLIENT_D3D9);

    // The pool hands out whole slot records.
    ASSERT_NE(o.recordPool, nullptr);
    ScRecordPool *pool = o.recordPool;
    std::vector<uint8_t *> records;
    for (int i = 0; i < 200; ++i) {
        records.push_back(static_cast<uint8_t *>(pool->take(pool->pool)));
        ASSERT_NE(records.back(), nullptr);
        std::memset(records.back(), i, sizeof(ScIoSlot));
    }
    for (size_t i = 0; i < records.size(); ++i)
        for (size_t b = 0; b < sizeof(ScIoSlot); ++b)
            ASSERT_EQ(records[i][b], uint8_t(i)) << "record " << i << " byte " << b;
    for (uint8_t *r : records)
        pool->give(pool->pool, r);
}

// Compiles through the client's options; gives the slot records back to
// the client's pool and the rest to its free callback.
HRESULT Compile(ScOptions *o, const std::vector<ULONG> &tokens)
{
    sctest::lastCompile() = {};
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = o;
    args.tokens = tokens.data();
    args.tokenCount = ULONG(tokens.size());
    args.output = &out;
    ScContext ctx{};
    const ScPassTable table = sctest::capturingPasses();
    const HRESULT hr = scCompileWith(&args, &ctx, &table);
    if (hr == S_OK) {
        for (ScIoSlot **slots : {ctx.inputs.slots, ctx.outputs.slots})
            for (ULONG i = 0; i < (slots == ctx.inputs.slots ? SC_INPUT_SLOTS : SC_OUTPUT_SLOTS); ++i)
                if (slots[i] != nullptr) {
                    o->recordPool->give(o->recordPool->pool, slots[i]);
                    slots[i] = nullptr;
                }
        releaseClientResults(&ctx, &out, o);
    }
    return hr;
}

// Definitions above the register numbers a zero limit allows, read by
// arithmetic, a counted loop and a boolean branch.
TEST_F(CompileOptionsTest, ProgramsWithDefinitionsCompileThroughThemAndRun)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    ScOptions *o = &Device()->hw->compiler;
    D3D9Asm a("vs_3_0");
    a("def c200, 0x3F000000, 0xBFA00000, 0x40000000, 0x40800000") // 0.5, -1.25, 2, 4
        ("defi i3, 3, 0, 1, 0")("defb b15, 1");
    a("mov r0, v0")("rep i3")("mad r0, r0, c200, v1")("endrep");
    a("if b15")("mul r0.xy, r0, c200.zwxy")("endif")("mov o0, r0");
    const std::vector<ULONG> tokens = a.end();
    ASSERT_EQ(Compile(o, tokens), S_OK);

    std::mt19937 rng(7);
    sctest::EuInterpreter eu(sctest::lastCompile().allocated);
    eu.setAllocated(true);
    std::vector<std::vector<float>> inputs(sctest::EuInterpreter::kLanes * 2, std::vector<float>(4));
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG i = 0; i < 2; ++i) {
            for (float &f : inputs[lane * 2 + i])
                f = -1.0f + 2.0f * float(rng() % 1000) / 1000.0f;
            eu.setInputSlot(i, lane, inputs[lane * 2 + i].data());
        }
    ASSERT_TRUE(eu.run()) << eu.error();
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        sctest::IlReference ref(sctest::lastCompile().il);
        for (ULONG i = 0; i < 2; ++i)
            ref.setRegister(IL_REG_INPUT, i, inputs[lane * 2 + i].data());
        ASSERT_TRUE(ref.run()) << ref.error();
        double want[4];
        float got[4];
        ASSERT_TRUE(ref.get(IL_REG_TEXCRDOUT, 0, want));
        ASSERT_TRUE(eu.outputSlot(0, lane, got));
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1e-4 * std::fmax(1.0, std::fabs(want[c])))
                << "lane " << lane << " " << c;
    }

    // A definition at the vertex limit is refused.
    D3D9Asm past("vs_3_0");
    past("def c256, 0, 0, 0, 0")("mov o0, v0");
    EXPECT_EQ(Compile(o, past.end()), E_INVALIDARG);
}

} // namespace
