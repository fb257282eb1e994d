// Compiled Direct3D 9 programs run on the simulated adapter's shader unit
// (and a compiled pair draws on its 3D engine):
// the machine words the whole compile leaves (real scheduler and
// allocator), fed with inputs at the hardware numbers of the compile's input
// slots and with constants from the test and the compile's constant table,
// against the IL reference evaluator on the same values. Pixel programs
// here read constants only: their inputs arrive through the pixel-input
// division, which the 3D engine's tests cover.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/testing/compile_capture.h"
#include "engine_fixture.h"
#include "reference_raster.h"
#include "sim/engine_3d.h"
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

// A register of the program: its IL type and number, and the usage its
// slot carries.
struct Io {
    ULONG ilType, ilReg, usage, usageIndex;
};

struct UnitProgram {
    const char *name;
    std::vector<ULONG> tokens;
    std::vector<Io> inputs;
    std::vector<Io> outputs;
    ULONG constants; // c0 .. c(n - 1) are set by the test
    ULONG inputLimit = 0; // the pixel-shader input limit of the options
};

void PrintTo(const UnitProgram &p, std::ostream *os)
{
    *os << p.name;
}

constexpr ULONG kPos = SC_USAGE_POSITION, kColour = SC_USAGE_COLOR, kTex = SC_USAGE_TEXCOORD;

// The slot whose components carry the usage and index, or null.
const ScIoSlot *SlotOf(const ScIoSlot *slots, ULONG count, ULONG usage, ULONG index)
{
    for (ULONG s = 0; s < count; ++s)
        for (const ScIoComponent &c : slots[s].c)
            if ((c.flags & SC_IOC_PRESENT) && c.usage == usage &&
                (c.flags >> SC_IOC_USAGE_INDEX_SHIFT) == index)
                return &slots[s];
    return nullptr;
}

uint32_t Word(float f)
{
    return std::bit_cast<uint32_t>(f);
}

class UnitRun : public ::testing::TestWithParam<UnitProgram>
{
};

TEST_P(UnitRun, MachineWordsComputeTheReference)
{
    const UnitProgram &p = GetParam();
    sctest::lastCompile() = {};
    TestHeap::get().reset();
    ScOptions o = testOptions();
    o.psInputLimit = p.inputLimit;
    const ScPassTable table = sctest::capturingPasses();
    ASSERT_EQ(compileExactCopy(p.tokens, &o, table), S_OK);
    ASSERT_FALSE(sctest::lastCompile().words.empty());
    const sctest::EuProgram &eu = sctest::lastCompile().allocated;

    std::mt19937 rng(7);
    auto value = [&rng] { return -2.0f + 4.0f * static_cast<float>(rng() % 10000) / 10000.0f; };
    std::vector<std::vector<float>> constants(p.constants, std::vector<float>(4));
    for (auto &c : constants)
        for (float &f : c)
            f = value();
    const uint32_t lanes = simhw::ShaderUnit::kLanes;
    std::vector<std::vector<float>> inputs(lanes * p.inputs.size(), std::vector<float>(4));
    simhw::ShaderUnit::Lane lane[simhw::ShaderUnit::kLanes];
    for (uint32_t l = 0; l < lanes; ++l)
        for (size_t i = 0; i < p.inputs.size(); ++i) {
            std::vector<float> &v = inputs[l * p.inputs.size() + i];
            for (float &f : v)
                f = value();
            const ScIoSlot *slot =
                SlotOf(eu.inputs, SC_INPUT_SLOTS, p.inputs[i].usage, p.inputs[i].usageIndex);
            if (!slot)
                continue; // an input the program never reads has no register
            for (uint32_t c = 0; c < 4; ++c)
                if (slot->c[c].hwNumber >= 0 && slot->c[c].hwNumber < LONG(simhw::ShaderUnit::kComponents))
                    lane[l].temp[slot->c[c].hwNumber] = Word(v[c]);
        }

    // The constant file: the compile's table, else the test's registers.
    simhw::ShaderUnit unit(
        [](uint32_t at, uint64_t *w) {
            if (at >= sctest::lastCompile().words.size())
                return false;
            *w = sctest::lastCompile().words[at];
            return true;
        },
        [&](uint32_t reg, uint32_t c, uint32_t *w) {
            // What the compile defined is loaded over what the test set.
            if (reg < SC_CONST_GROUPS * 16u) {
                const ScConstGroup &g = eu.constants.groups[reg >> 4];
                const ULONG pos = 4 * (reg & 15) + (c & 3);
                if (g.valueMask[pos >> 5] & (1u << (pos & 31))) {
                    *w = g.values[pos];
                    return true;
                }
            }
            if (reg < constants.size()) {
                *w = Word(constants[reg][c & 3]);
                return true;
            }
            return false;
        });
    ASSERT_TRUE(unit.Run(lane, lanes)) << unit.Error();

    for (uint32_t l = 0; l < lanes; ++l) {
        sctest::IlReference ref(sctest::lastCompile().il);
        for (size_t i = 0; i < p.inputs.size(); ++i)
            ref.setRegister(p.inputs[i].ilType, p.inputs[i].ilReg, inputs[l * p.inputs.size() + i].data());
        for (ULONG c = 0; c < p.constants; ++c)
            ref.setRegister(IL_REG_CONST, c, constants[c].data());
        ASSERT_TRUE(ref.run()) << ref.error();
        for (const Io &out : p.outputs) {
            double want[4];
            ASSERT_TRUE(ref.get(out.ilType, out.ilReg, want)) << "reference output " << out.ilType;
            const ScIoSlot *slot = SlotOf(eu.outputs, SC_OUTPUT_SLOTS, out.usage, out.usageIndex);
            ASSERT_NE(slot, nullptr) << "no output slot of usage " << out.usage;
            for (uint32_t c = 0; c < 4; ++c) {
                const LONG hw = slot->c[c].hwNumber;
                ASSERT_GE(hw, 0) << "component " << c << " of usage " << out.usage << " has no register";
                const float got = std::bit_cast<float>(lane[l].temp[hw]);
                EXPECT_NEAR(got, want[c], 1e-4 * std::fmax(1.0, std::fabs(want[c])))
                    << "lane " << l << ", usage " << out.usage << "."
                    << "xyzw"[c];
            }
        }
    }
    TestHeap::get().reset();
}

const UnitProgram kUnitPrograms[] = {
    {"Vs20",
     D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x8000000A, v1")("mul r0, v0, c0")("mad r0, v1, c1, r0")(
         "dp4 r1.x, r0, c2")("add r1.yzw, r0, c4")("mov oPos, r1")("max r2, v1, c3")("rcp r2.w, c4.w")(
         "mov oD0, r2")
         .end(),
     {{IL_REG_INPUT, 0, kPos, 0}, {IL_REG_INPUT, 1, kColour, 0}},
     {{IL_REG_RASTOUT, 0, kPos, 0}, {IL_REG_ATTROUT, 0, kColour, 0}},
     5},
    {"Vs30",
     D3D9Asm("vs_3_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("dcl 0x80000000, o0")(
         "dcl 0x80000005, o1")("mul r0, v0, c0")("add r0, r0, c1")("min r1, r0, v1")("mad o0, r1, c2, c3")(
         "dp3 r2.x, v1, c3")("mul o1, r2.x, v0")
         .end(),
     {{IL_REG_INPUT, 0, kPos, 0}, {IL_REG_INPUT, 1, kTex, 0}},
     {{IL_REG_TEXCRDOUT, 0, kPos, 0}, {IL_REG_TEXCRDOUT, 1, kTex, 0}},
     4},
    // Constants addressed through a0 (the input rounded: -2 to 2): an
    // address-register load and reads through it, run on the unit.
    {"Vs20RelativeConstants",
     D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x8000000A, v1")("mova a0.x, v1.x")(
         "add oPos, v0, c[a0.x + 2]")("mov r0, c[a0.x + 2].yzwx")("mul oD0, v1, r0")
         .end(),
     {{IL_REG_INPUT, 0, kPos, 0}, {IL_REG_INPUT, 1, kColour, 0}},
     {{IL_REG_RASTOUT, 0, kPos, 0}, {IL_REG_ATTROUT, 0, kColour, 0}},
     5},
    {"Ps20",
     D3D9Asm("ps_2_0")("mul r0, c0, c1")("mad r0, r0, c2, c3")("max r0, r0, c3.x")("mov oC0, r0").end(),
     {},
     {{IL_REG_COLOROUT, 0, kColour, 0}},
     4},
    {"Ps30",
     D3D9Asm("ps_3_0")("add r0, c0, c2")("mul r1, r0, c1")("rcp r1.w, c2.y")("mov oC0, r1").end(),
     {},
     {{IL_REG_COLOROUT, 0, kColour, 0}},
     3},
    // Multiply-adds whose addend is an absolute value, plain or negated (the
    // input preparation's rewrite moves it first), and one only negated.
    {"Ps30MadAbsoluteAddend",
     D3D9Asm("ps_3_0")("mad r0, c0, c1, c2_abs")("mad r1, c1, c2, -c0_abs")("mad r2, c2, c0, -c1")(
         "add r0, r0, r1")("add r0, r0, r2")("mov oC0, r0")
         .end(),
     {},
     {{IL_REG_COLOROUT, 0, kColour, 0}},
     3,
     12},
};

INSTANTIATE_TEST_SUITE_P(Programs, UnitRun, ::testing::ValuesIn(kUnitPrograms),
                         [](const auto &i) { return std::string(i.param.name); });

// A compiled vs_2_0 / ps_2_0 pair draws on the simulated 3D engine: the
// engine delivers the fetched elements where the compile numbered the
// vertex program's input slots (in slot order, from register 0), and the
// pixels are the reference's.
class CompiledDraw : public EnginePortTest
{
  protected:
    static constexpr uint32_t kW = 16, kH = 16;
    static constexpr uint32_t kVertexCode = 0x10000, kPixelCode = 0x11000, kConstants = 0x12000;
    static constexpr uint32_t kVertices = 0x20000, kTarget = 0x100000, kStride = 32;

    // The program's machine words, at 'at' in local memory.
    void Compile(const std::vector<ULONG> &tokens, uint32_t at, sctest::EuProgram *eu)
    {
        sctest::lastCompile() = {};
        TestHeap::get().reset();
        ScOptions o = testOptions();
        const ScPassTable table = sctest::capturingPasses();
        ASSERT_EQ(compileExactCopy(tokens, &o, table), S_OK);
        sctest::CompileCapture &seen = sctest::lastCompile();
        ASSERT_FALSE(seen.words.empty());
        std::memcpy(adapter_->VideoMemory() + at, seen.words.data(), seen.words.size() * 8);
        *eu = std::move(seen.allocated);
    }
    void Regs(uint32_t block, uint32_t index, std::initializer_list<uint32_t> values)
    {
        WriteRegisters(block, index, values);
    }
};

TEST_F(CompiledDraw, Vs20AndPs20DrawTheReferenceTriangle)
{
    // Only v2 is declared: its element is the first the fetch delivers, in
    // the register the compile numbered it; the position's output copies it.
    sctest::EuProgram vs, ps;
    Compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v2")("mov oPos, v2").end(), kVertexCode, &vs);
    Compile(D3D9Asm("ps_2_0")("mov oC0, c0").end(), kPixelCode, &ps);
    const ScIoSlot *position = SlotOf(vs.inputs, SC_INPUT_SLOTS, kPos, 0);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->c[0].hwNumber, 0);

    // Each vertex: a decoy position at 0 (input 0, not valid), the position at 16.
    const float xs[3] = {2.5f, 13.25f, 5.75f}, ys[3] = {1.5f, 4.5f, 14.25f};
    for (int i = 0; i < 3; ++i) {
        const float clip[4] = {(xs[i] - kW / 2.0f) / (kW / 2.0f), (kH / 2.0f - ys[i]) / (kH / 2.0f), 0.5f,
                               1.0f};
        const float decoy[4] = {clip[0] + 0.25f, clip[1] - 0.5f, 0.5f, 1.0f};
        std::memcpy(adapter_->VideoMemory() + kVertices + i * kStride, decoy, 16);
        std::memcpy(adapter_->VideoMemory() + kVertices + i * kStride + 16, clip, 16);
    }
    const float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    std::memcpy(adapter_->VideoMemory() + kConstants, colour, 16);
    std::memset(adapter_->VideoMemory() + kTarget, 0, kW * kH * 4);

    SetLinearTarget(kTarget, kW, kH);
    Regs(10, 82, {kVertexCode});
    Regs(13, 14, {kPixelCode});
    Regs(13, 52, {kConstants});
    Regs(23, 5, {0}); // one output register: the position
    // Fetch: input 2 FLOAT4 from stream 0 at 16; inputs 0 and 1 not valid.
    Regs(23, 8, {0, 2 | 1 << 11});
    Regs(23, 16, {0, 0, 16});
    Regs(23, 32, {1, 1, 1});
    Regs(23, 48, {kVertices});
    Regs(23, 88, {kVertices + 3 * kStride - 1});
    Regs(23, 64, {0});
    Regs(23, 80, {kStride | 0x8000});
    WritePort({0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1});
    ASSERT_TRUE(engine_->RunUntilIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults()[0].reason;

    const std::set<reference_raster::Pixel> want = reference_raster::Covered(xs, ys, kW, kH);
    ASSERT_FALSE(want.empty());
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, adapter_->VideoMemory() + kTarget + (y * kW + x) * 4, 4);
            EXPECT_EQ(pixel, want.count({x, y}) ? 0xFFFF00FFu : 0u) << x << ", " << y;
        }
}

} // namespace
