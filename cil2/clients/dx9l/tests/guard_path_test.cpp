// Guard predicates on the driver's own road: a predicated vs_3_0 goes
// through the test runtime, the hardware device's shader creation, the
// compiler and the kernel driver into its code allocation. Read back from
// adapter memory, every predicated word carries the hardware predicate its
// compare writes (negated for the !p0.y arm), and the words, run on the
// simulated shader unit, compute what the program says.
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "compiler/core/eu.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "placed_shader.h"

namespace
{

using GuardPathTest = PlacedShaderTest;

const ScIoSlot *SlotOfUsage(ScIoSlot *const *slots, ULONG count, ULONG usage)
{
    for (ULONG s = 0; s < count; ++s)
        if (slots[s] != nullptr)
            for (const ScIoComponent &c : slots[s]->c)
                if ((c.flags & SC_IOC_PRESENT) && c.usage == usage)
                    return slots[s];
    return nullptr;
}

TEST_F(GuardPathTest, PlacedWordsCarryTheirGuardsAndRunAsWritten)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    D3D9Asm a("vs_3_0");
    a("dcl 0x80000000, v0")("dcl 0x80000005, v1")("dcl 0x80000000, o0");
    a("mov r0, v1")("setp_gt p0, v0, v1")("(p0.x) add r0, r0, v0")("(!p0.y) mul r0, r0, v1")("mov o0, r0");
    const std::vector<ULONG> tokens = a.end();
    HANDLE handle = nullptr;
    HwShaderObject *object = CreateBoundVertexShader(tokens, &handle);
    ASSERT_NE(object, nullptr);
    // The code as the kernel driver placed it.
    const std::vector<uint64_t> words = PlacedWords(object);

    // The adds are guarded by p0.x's register, the multiplies by p0.y's
    // negated: two different hardware predicates, neither the unguarded
    // form's 0 nor the default one.
    std::vector<simhw::ShaderWord> adds, muls;
    for (uint64_t w : words) {
        const simhw::ShaderWord d = simhw::DecodeShaderWord(w, false);
        if (d.opcode == EU_FADD)
            adds.push_back(d);
        else if (d.opcode == EU_FMUL)
            muls.push_back(d);
    }
    ULONG addComponents = 0, mulComponents = 0;
    for (const simhw::ShaderWord &d : adds) {
        EXPECT_TRUE(d.guardRegister != 0 && d.guardRegister != simhw::ShaderUnit::kDefaultPredicate)
            << simhw::DescribeShaderWord(d);
        EXPECT_EQ(d.guardNegate, 0u) << simhw::DescribeShaderWord(d);
        addComponents += d.repeat + 1;
    }
    for (const simhw::ShaderWord &d : muls) {
        EXPECT_TRUE(d.guardRegister != 0 && d.guardRegister != simhw::ShaderUnit::kDefaultPredicate)
            << simhw::DescribeShaderWord(d);
        EXPECT_EQ(d.guardNegate, 1u) << simhw::DescribeShaderWord(d);
        mulComponents += d.repeat + 1;
    }
    EXPECT_EQ(addComponents, 4u);
    EXPECT_EQ(mulComponents, 4u);
    if (!adds.empty() && !muls.empty()) {
        EXPECT_NE(adds[0].guardRegister, muls[0].guardRegister);
    }

    // Run on the shader unit: inputs at the compile's hardware numbers.
    const ScContext &ctx = object->body->context;
    const ScIoSlot *in0 = SlotOfUsage(ctx.inputs.slots, SC_INPUT_SLOTS, SC_USAGE_POSITION);
    const ScIoSlot *in1 = SlotOfUsage(ctx.inputs.slots, SC_INPUT_SLOTS, SC_USAGE_TEXCOORD);
    const ScIoSlot *out = SlotOfUsage(ctx.outputs.slots, SC_OUTPUT_SLOTS, SC_USAGE_POSITION);
    ASSERT_TRUE(in0 != nullptr && in1 != nullptr && out != nullptr);
    std::mt19937 rng(5);
    const uint32_t lanes = simhw::ShaderUnit::kLanes;
    float v0[lanes][4], v1[lanes][4];
    simhw::ShaderUnit::Lane lane[lanes];
    for (uint32_t l = 0; l < lanes; ++l)
        for (uint32_t c = 0; c < 4; ++c) {
            v0[l][c] = -2.0f + 4.0f * float(rng() % 1000) / 1000.0f;
            v1[l][c] = -2.0f + 4.0f * float(rng() % 1000) / 1000.0f;
            // Lanes 0-3 take the four combinations of the two conditions.
            if (c < 2)
                v0[l][c] = v1[l][c] + (((l >> c) & 1) ? 0.5f : -0.5f);
            ASSERT_GE(in0->c[c].hwNumber, 0);
            ASSERT_GE(in1->c[c].hwNumber, 0);
            lane[l].temp[in0->c[c].hwNumber] = std::bit_cast<uint32_t>(v0[l][c]);
            lane[l].temp[in1->c[c].hwNumber] = std::bit_cast<uint32_t>(v1[l][c]);
        }
    simhw::ShaderUnit unit(
        [&words](uint32_t at, uint64_t *w) {
            if (at >= words.size())
                return false;
            *w = words[at];
            return true;
        },
        [](uint32_t, uint32_t, uint32_t *) { return false; });
    ASSERT_TRUE(unit.Run(lane, lanes)) << unit.Error();
    for (uint32_t l = 0; l < lanes; ++l)
        for (uint32_t c = 0; c < 4; ++c) {
            float want = v1[l][c];
            if (v0[l][0] > v1[l][0])
                want = want + v0[l][c];
            if (!(v0[l][1] > v1[l][1]))
                want = want * v1[l][c];
            ASSERT_GE(out->c[c].hwNumber, 0);
            EXPECT_FLOAT_EQ(std::bit_cast<float>(lane[l].temp[out->c[c].hwNumber]), want)
                << "lane " << l << " ."
                << "xyzw"[c];
        }
    EXPECT_EQ(runtime_->Funcs().pfnDeleteVertexShaderFunc(runtime_->DriverDevice(), handle), S_OK);
}

} // namespace
