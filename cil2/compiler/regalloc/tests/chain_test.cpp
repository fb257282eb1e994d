// Multiply-add chains of dot products through the whole compile: SM4 vertex
// programs with several DP3 and DP4 feeding different outputs, compiled for
// each chip through scCompile with the real scheduler and allocator, run in
// the interpreter after allocation against the IL reference on random
// inputs; the schedule and the allocation checkers look at every compile.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/testing/alloc_checker.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/il_reference.h"
#include "compiler/testing/sched_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct ChainSeen {
    sctest::IlProgram il;
    sctest::EuProgram allocated;
    std::string faults;
    ULONG chained = 0; // chain heads the allocation saw
};
ChainSeen g_chainSeen;

HRESULT parseCaptured(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.parseSm4(ctx);
    if (hr == S_OK)
        g_chainSeen.il = sctest::IlProgram::take(ctx);
    return hr;
}

HRESULT scheduleChecked(ScContext *ctx, ULONG function)
{
    const sctest::SchedSnapshot snap = sctest::SchedSnapshot::take(ctx, function);
    const HRESULT hr = g_scDefaultPasses.scheduleFunction(ctx, function);
    if (hr == S_OK) {
        const std::string fault = sctest::checkSchedule(snap, ctx);
        if (!fault.empty())
            g_chainSeen.faults += "schedule: " + fault + "\n";
    }
    return hr;
}

HRESULT allocateChecked(ScContext *ctx)
{
    const sctest::AllocSnapshot snap = sctest::AllocSnapshot::take(ctx);
    for (const auto &b : snap.blocks)
        for (const EuInstr &in : b.instrs)
            g_chainSeen.chained += (in.flags & EU_F_CHAIN_HEAD) && in.chainCount > 0;
    const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
    if (hr == S_OK) {
        const std::string fault = sctest::checkAllocation(snap, ctx);
        if (!fault.empty())
            g_chainSeen.faults += "allocation: " + fault + "\n";
        g_chainSeen.allocated = sctest::EuProgram::take(ctx);
    }
    return hr;
}

ScPassTable checkedPasses()
{
    ScPassTable t = g_scDefaultPasses;
    t.parseSm4 = parseCaptured;
    t.scheduleFunction = scheduleChecked;
    t.allocTempRegs = allocateChecked;
    return t;
}

constexpr ULONG kInputs = 4, kOutputs = 4, kConstants = 8;

// Constants read at or above this element of a larger buffer: too many to
// map, they are loaded by indexed loads.
constexpr ULONG kHighBase = 128, kHighSpread = 250, kHighSize = kHighBase + kHighSpread;

// A random program: products and sums into temporaries, then dot products of
// them, the inputs and the constants into output and temporary components,
// so that several chains are alive at once. With high, the constants are
// elements from kHighBase on.
std::vector<ULONG> dotProgram(unsigned seed, std::string *text, bool high = false)
{
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::vector<std::string> lines = {high ? "dcl_constantbuffer cb0[" + std::to_string(kHighSize) +
                                                 "], dynamicIndexed"
                                           : "dcl_constantbuffer cb0[8], immediateIndexed"};
    for (ULONG i = 0; i < kInputs; ++i)
        lines.push_back("dcl_input v" + std::to_string(i) + ".xyzw");
    for (ULONG o = 0; o < kOutputs; ++o)
        lines.push_back("dcl_output o" + std::to_string(o) + ".xyzw");
    lines.push_back("dcl_temps 6");
    auto cb = [&] {
        return "cb0[" + std::to_string(high ? kHighBase + pick(kHighSpread) : pick(kConstants)) + "]";
    };
    auto in = [&] { return "v" + std::to_string(pick(kInputs)); };
    for (ULONG t = 0; t < 4; ++t)
        lines.push_back(std::string(t % 2 ? "add" : "mul") + " r" + std::to_string(t) + ", " + in() + ", " +
                        cb());
    // Immediates become moves in front of their readers.
    auto literal = [&] {
        std::string l = "l(";
        for (ULONG c = 0; c < 4; ++c)
            l += std::to_string(static_cast<int>(pick(9)) - 4) + ".5" + (c < 3 ? ", " : ")");
        return l;
    };
    auto source = [&](ULONG temps) {
        switch (pick(4)) {
        case 0:
            return in();
        case 1:
            return cb();
        case 2:
            return literal();
        default:
            return "r" + std::to_string(pick(temps));
        }
    };
    static const char *kMasks[] = {"x", "xy", "xz", "xw", "xyz", "xzw", "xyw", "xyzw"};
    // Each output component and r4, r5 written by dot products.
    for (ULONG o = 0; o < kOutputs; ++o)
        for (ULONG c = 0; c < 4; ++c)
            lines.push_back(std::string(pick(2) ? "dp3" : "dp4") + " o" + std::to_string(o) + "." +
                            "xyzw"[c] + ", " + source(4) + ", " + source(4));
    for (ULONG t = 4; t < 6; ++t)
        lines.push_back(std::string(pick(2) ? "dp3" : "dp4") + " r" + std::to_string(t) + "." +
                        kMasks[pick(8)] + ", " + source(4) + ", " + source(4));
    lines.push_back("mad o" + std::to_string(pick(kOutputs)) + ", r4.xxxx, r5.xxxx, o0");
    lines.push_back("ret");
    Sm4Asm a("vs_4_0");
    std::ostringstream s;
    for (const std::string &l : lines) {
        a(l);
        s << l << "\n";
    }
    *text = s.str();
    return a.end();
}

float randomValue(std::mt19937 &rng)
{
    return -2.0f + 4.0f * static_cast<float>(rng() % 100000) / 100000.0f;
}

// Compiles for the chip and compares the allocated program's outputs with the
// reference; empty when they agree and every checker passed.
std::string compileAndCompare(const std::vector<ULONG> &tokens, ULONG chip, unsigned seed, bool high = false)
{
    g_chainSeen = ChainSeen{};
    TestHeap::get().reset();
    ScOptions o = testOptions(chip);
    o.clientCode = SC_CLIENT_D3D10;
    o.interfaceLevel = 10;
    const ScPassTable table = checkedPasses();
    const HRESULT hr = compileExactCopy(tokens, &o, table);
    if (hr != S_OK)
        return "compile failed " + std::to_string(hr);
    std::string faults = g_chainSeen.faults;
    std::mt19937 rng(seed);
    std::vector<ULONG> buffer;
    for (ULONG i = 0; i < 4 * (high ? kHighSize : kConstants); ++i) {
        const float f = randomValue(rng);
        ULONG w;
        std::memcpy(&w, &f, 4);
        buffer.push_back(w);
    }
    sctest::EuInterpreter eu(g_chainSeen.allocated);
    eu.setAllocated(true);
    eu.setBuffer(0, buffer);
    std::vector<std::vector<float>> inputs(sctest::EuInterpreter::kLanes * kInputs, std::vector<float>(4));
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG i = 0; i < kInputs; ++i) {
            std::vector<float> &v = inputs[lane * kInputs + i];
            for (float &f : v)
                f = randomValue(rng);
            // An input the program never reads has no register of its own.
            if ((g_chainSeen.allocated.inputs[i].c[0].flags & SC_IOC_PRESENT) != 0)
                eu.setInputSlot(i, lane, v.data());
        }
    if (!eu.run())
        return faults + "interpreter: " + eu.error();
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        sctest::IlReference ref(g_chainSeen.il);
        ref.setBuffer(0, buffer);
        for (ULONG i = 0; i < kInputs; ++i)
            ref.setRegister(IL_REG_INPUT, i, inputs[lane * kInputs + i].data());
        if (!ref.run())
            return faults + "reference: " + ref.error();
        for (ULONG out = 0; out < kOutputs; ++out) {
            double want[4];
            float got[4];
            if (!ref.get(IL_REG_SM4_OUTPUT, out, want) || !eu.outputSlot(out, lane, got))
                return faults + "output " + std::to_string(out) + " missing";
            for (ULONG c = 0; c < 4; ++c)
                if (std::fabs(want[c] - got[c]) > 1e-4 * std::fmax(1.0, std::fabs(want[c])))
                    return faults + "lane " + std::to_string(lane) + " o" + std::to_string(out) + "." +
                           "xyzw"[c] + ": reference " + std::to_string(want[c]) + ", compiled " +
                           std::to_string(got[c]);
        }
    }
    return faults;
}

class DotChains : public ::testing::TestWithParam<ULONG>
{
};

TEST_P(DotChains, RandomProgramsComputeTheReferenceAfterAllocation)
{
    ULONG chained = 0;
    const char *only = std::getenv("QX_SEED");
    for (unsigned seed = 1; seed <= 12; ++seed) {
        if (only != nullptr && seed != static_cast<unsigned>(std::atoi(only)))
            continue;
        std::string text;
        const std::vector<ULONG> tokens = dotProgram(seed, &text);
        const std::string fault = compileAndCompare(tokens, GetParam(), seed);
        EXPECT_EQ(fault, "") << "seed " << seed << "\n" << text;
        chained += g_chainSeen.chained;
    }
    // The accumulating chains were there to be kept.
    EXPECT_GT(chained, 0u);
    TestHeap::get().reset();
}

// Constants of a large buffer read by indexed loads: each load reads its
// address alone, so no other value is live on the address register's other
// components.
TEST_P(DotChains, ConstantsLoadedFromHighElementsComputeTheReference)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::string text;
        const std::vector<ULONG> tokens = dotProgram(seed, &text, true);
        EXPECT_EQ(compileAndCompare(tokens, GetParam(), seed, true), "") << "seed " << seed << "\n" << text;
    }
    TestHeap::get().reset();
}

// Samples that write some of their run's components: the channel mask, not
// the run, says what a texture word writes, so values the allocation places
// on the components a sample skips share no register with it.
TEST_P(DotChains, SamplesOfPartialChannelsShareNoComponentWithLiveValues)
{
    std::vector<std::string> lines = {"dcl_sampler s0, mode_default",
                                      "dcl_resource_texture2d (float,float,float,float) t0",
                                      "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 6"};
    static const char *kPartial[] = {"xz", "yw", "xw", "y", "xzw", "z"};
    for (ULONG i = 0; i < 6; ++i)
        lines.push_back("mul r" + std::to_string(i) + ", v1.yxwz, l(" + std::to_string(i + 1) +
                        ".5, 2.0, 3.0, 4.0)");
    for (ULONG i = 0; i < 6; ++i)
        lines.push_back(std::string("sample r") + std::to_string(i) + "." + kPartial[i] + ", r" +
                        std::to_string((i + 1) % 6) + ".xyxx, t0.xyzw, s0");
    for (ULONG i = 1; i < 6; ++i)
        lines.push_back("add r0, r0, r" + std::to_string(i));
    lines.insert(lines.end(), {"mov o0, r0", "ret"});
    Sm4Asm a("ps_4_0");
    for (const std::string &l : lines)
        a(l);
    g_chainSeen = ChainSeen{};
    TestHeap::get().reset();
    ScOptions o = testOptions(GetParam());
    o.clientCode = SC_CLIENT_D3D10;
    o.interfaceLevel = 10;
    const ScPassTable table = checkedPasses();
    ASSERT_EQ(compileExactCopy(a.end(), &o, table), S_OK);
    EXPECT_EQ(g_chainSeen.faults, "");
    TestHeap::get().reset();
}

INSTANTIATE_TEST_SUITE_P(Chips, DotChains, ::testing::Values(13u, 14u, 16u),
                         [](const auto &i) { return "Chip" + std::to_string(i.param); });

} // namespace
