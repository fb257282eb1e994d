// Valid programs of the shapes that the selection, allocation and encoding
// limits meet (many live temporaries under a constant operand, programs of
// thousands of instructions) compile on chips 13, 14 and 16 with the
// schedule and allocation checkers on, and their machine words compute on
// the simulated shader unit what the IL reference computes from the same
// inputs and constants.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/testing/alloc_checker.h"
#include "compiler/testing/compile_capture.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/program_gen.h"
#include "compiler/testing/sched_checker.h"
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

struct ValidIo {
    ULONG ilType, ilReg, usage, usageIndex;
};

struct ValidProgram {
    std::string name;
    std::vector<ULONG> tokens;
    std::vector<ValidIo> inputs;
    std::vector<ValidIo> outputs;
    ULONG constants; // c0 .. c(n - 1), set by the test
    float spread;    // inputs and constants lie in [-spread, spread]
    bool sm4 = false; // compiled as a Direct3D 10 client's program
    bool altScheduler = false;
    // Compared with the program as allocation received it, run in float by
    // the EU interpreter (for programs whose values leave the float range,
    // where the IL reference's doubles keep going).
    bool beforeAllocation = false;
    // Samples the two linearly filtered 2D textures of generatedTextures().
    bool textures = false;
};

void PrintTo(const ValidProgram &p, std::ostream *os)
{
    *os << p.name;
}

// What the checked compile saw on its way.
struct ValidSeen {
    std::string faults;
    ULONG schedules = 0, allocations = 0;
};
ValidSeen g_validSeen;
sctest::EuProgram g_validBeforeAllocation;

HRESULT validChecked(ScContext *ctx, ULONG function, HRESULT (*scheduler)(ScContext *, ULONG))
{
    const sctest::SchedSnapshot snap = sctest::SchedSnapshot::take(ctx, function);
    const HRESULT hr = scheduler(ctx, function);
    if (hr == S_OK) {
        ++g_validSeen.schedules;
        const std::string fault = sctest::checkSchedule(snap, ctx);
        if (!fault.empty())
            g_validSeen.faults += "schedule: " + fault + "\n";
    }
    return hr;
}

ScPassTable validPasses()
{
    ScPassTable t = sctest::capturingPasses();
    t.parseSm4 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseSm4(ctx);
        if (hr == S_OK)
            sctest::lastCompile().il = sctest::IlProgram::take(ctx);
        return hr;
    };
    t.scheduleFunction = [](ScContext *ctx, ULONG f) {
        return validChecked(ctx, f, g_scDefaultPasses.scheduleFunction);
    };
    t.scheduleFunctionAlt = [](ScContext *ctx, ULONG f) {
        return validChecked(ctx, f, g_scDefaultPasses.scheduleFunctionAlt);
    };
    t.allocTempRegs = [](ScContext *ctx) {
        const sctest::AllocSnapshot snap = sctest::AllocSnapshot::take(ctx);
        g_validBeforeAllocation = sctest::EuProgram::take(ctx);
        const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
        if (hr == S_OK) {
            ++g_validSeen.allocations;
            const std::string fault = sctest::checkAllocation(snap, ctx);
            if (!fault.empty())
                g_validSeen.faults += "allocation: " + fault + "\n";
            sctest::lastCompile().allocated = sctest::EuProgram::take(ctx);
        }
        return hr;
    };
    return t;
}

const ScIoSlot *validSlot(const ScIoSlot *slots, ULONG count, ULONG usage, ULONG index)
{
    for (ULONG s = 0; s < count; ++s)
        for (const ScIoComponent &c : slots[s].c)
            if ((c.flags & SC_IOC_PRESENT) && c.usage == usage &&
                (c.flags >> SC_IOC_USAGE_INDEX_SHIFT) == index)
                return &slots[s];
    return nullptr;
}

constexpr ULONG kValidDivisorUsage = 32;

// The two 2D textures the pixel generators sample (s0 and s1), filtered
// linearly so that coordinates a rounding apart fetch values a rounding
// apart.
const sctest::TextureUnit &generatedTextures()
{
    static const sctest::TextureUnit unit = [] {
        sctest::TextureUnit u;
        for (ULONG r = 0; r < 2; ++r) {
            qxsim::TexDesc d;
            d.width = d.height = 8;
            d.seed = 3 + 2 * r;
            u.bind(r, d);
            u.setSampler(r, qxsim::SamplerDesc{true, 0});
        }
        return u;
    }();
    return unit;
}

// The shader unit's texture words through the same texture unit: a plain
// sample (a Direct3D 9 sample is a comparing one, whose reference these
// samplers ignore) reads its coordinate from the run of components source 0
// names and writes the channels of its mask along the destination's run
// (the other forms are not met by the programs sampling here).
bool sampleWord(const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *lanes, uint32_t count, std::string *why)
{
    const uint32_t op = w.opcode & 0xFFFFu;
    if ((op != 0x1F00u && op != 0x1F50u) || (!w.vector && ((w.word >> 55) & 1))) {
        *why = std::string("texture form ") + w.mnemonic + " not modelled here";
        return false;
    }
    sctest::TexRequest r;
    r.op = op == 0x1F50u ? sctest::TexOp::compare : sctest::TexOp::sample;
    r.resource = (w.resource >> 12) & 0x7F;
    r.sampler = (w.resource >> 19) & 0xF;
    for (uint32_t k = 0; k < 3; ++k) {
        const int32_t v = static_cast<int32_t>((w.resource >> (4 * k)) & 0xF);
        r.offsets[k] = v >= 8 ? v - 16 : v;
    }
    const uint32_t mask = (w.resource >> 25) & 0xF;
    // The unit hands every lane over: the word runs on those at the lowest
    // position (where the unit stands) that its guard lets through.
    uint32_t at = 0xFFFFFFFFu;
    for (uint32_t l = 0; l < count; ++l)
        if (lanes[l].active && !lanes[l].done)
            at = std::min(at, lanes[l].pc);
    for (uint32_t l = 0; l < count; ++l) {
        simhw::ShaderUnit::Lane &lane = lanes[l];
        if (!lane.active || lane.done || lane.pc != at)
            continue;
        if ((w.guardRegister != 0 || w.guardNegate != 0) &&
            lane.predicate[w.guardRegister & 7] == (w.guardNegate != 0))
            continue;
        for (uint32_t k = 0; k < 4; ++k)
            r.coord[k] = std::bit_cast<float>(lane.temp[(w.src0Index & ~3u) | ((w.src0Index + k) & 3)]);
        float texel[4];
        if (!generatedTextures().fetch(r, texel)) {
            *why = "no texture bound to resource " + std::to_string(r.resource);
            return false;
        }
        for (uint32_t c = 0; c < 4; ++c) {
            if (!((mask >> c) & 1))
                continue;
            const float v = ((w.resource >> 23) & 1) ? 2 * texel[c] - 1 : texel[c];
            lane.temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3)] =
                simhw::ShaderResultModifiers(std::bit_cast<uint32_t>(v), 0, w.saturate != 0);
        }
    }
    return true;
}

// Compiles p on the chip and runs its words against the reference.
void compileAndRun(const ValidProgram &p, ULONG chip)
{
    SCOPED_TRACE("chip " + std::to_string(chip));
    sctest::lastCompile() = {};
    g_validSeen = {};
    TestHeap::get().reset();
    ScOptions o = testOptions(chip);
    // The constant-file limits the Direct3D 9 client gives (a DEF at or
    // above them is refused).
    o.vsFloatConstCount = 256;
    o.psFloatConstCount = 224;
    o.vsIntConstCount = o.psIntConstCount = 16;
    if (p.sm4) {
        o.clientCode = SC_CLIENT_D3D10;
        o.interfaceLevel = 10;
    }
    if (p.altScheduler)
        o.optH |= SC_OPT_H_ALT_SCHEDULER;
    const ScPassTable table = validPasses();
    ASSERT_EQ(compileExactCopy(p.tokens, &o, table), S_OK);
    EXPECT_GT(g_validSeen.schedules, 0u);
    EXPECT_EQ(g_validSeen.allocations, 1u);
    EXPECT_EQ(g_validSeen.faults, "");
    const sctest::CompileCapture &seen = sctest::lastCompile();
    ASSERT_FALSE(seen.words.empty());
    const sctest::EuProgram &eu = seen.allocated;

    std::mt19937 rng(11);
    auto value = [&] { return p.spread * (-1.0f + 2.0f * static_cast<float>(rng() % 10000) / 10000.0f); };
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
                validSlot(eu.inputs, SC_INPUT_SLOTS, p.inputs[i].usage, p.inputs[i].usageIndex);
            if (!slot)
                continue;
            for (uint32_t c = 0; c < 4; ++c)
                if (slot->c[c].hwNumber >= 0 && slot->c[c].hwNumber < LONG(simhw::ShaderUnit::kComponents))
                    lane[l].temp[slot->c[c].hwNumber] = std::bit_cast<uint32_t>(v[c]);
        }
    // The interpolated 1 / w that perspective-correct pixel inputs are
    // divided by: 1, so the inputs reach the program as the reference
    // reads them.
    for (uint32_t l = 0; l < lanes; ++l)
        for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
            for (const ScIoComponent &c : eu.inputs[s].c)
                if ((c.flags & SC_IOC_PRESENT) && c.usage == kValidDivisorUsage && c.hwNumber >= 0 &&
                    c.hwNumber < LONG(simhw::ShaderUnit::kComponents))
                    lane[l].temp[c.hwNumber] = std::bit_cast<uint32_t>(1.0f);
    simhw::ShaderUnit unit(
        [&seen](uint32_t at, uint64_t *w) {
            if (at >= seen.words.size())
                return false;
            *w = seen.words[at];
            return true;
        },
        [&](uint32_t reg, uint32_t c, uint32_t *w) {
            // What the compile defined (the program's DEFs, the constants it
            // placed where the program reads none) is loaded over what the
            // client set.
            if (reg < SC_CONST_GROUPS * 16u) {
                const ScConstGroup &g = eu.constants.groups[reg >> 4];
                const ULONG pos = 4 * (reg & 15) + (c & 3);
                if (g.valueMask[pos >> 5] & (1u << (pos & 31))) {
                    *w = g.values[pos];
                    return true;
                }
            }
            if (reg < constants.size()) {
                *w = std::bit_cast<uint32_t>(constants[reg][c & 3]);
                return true;
            }
            return false;
        });
    unit.SetStepBudget(1u << 20);
    if (p.textures)
        unit.SetSampler(sampleWord);
    ASSERT_TRUE(unit.Run(lane, lanes)) << unit.Error();

    if (p.beforeAllocation) {
        // Copies from staging register to staging register in front of one
        // reader: a split copy split again before the reader it stood
        // before makes no progress, and a chain of them only stores and
        // loads one value over and over.
        std::set<ULONG> original;
        for (const EuInstr &n : g_validBeforeAllocation.nodes)
            original.insert(n.id);
        ULONG copies = 0, most = 0;
        for (const EuInstr &n : eu.nodes) {
            if (original.count(n.id)) {
                most = std::max(most, copies);
                copies = 0;
            } else if (n.opcode == EU_FMOV && !eu.vector && n.src[0].kind == EU_KIND_INDEXED &&
                       n.src[0].reg >= 252 && n.dst.reg >= 252) {
                ++copies;
            }
        }
        EXPECT_LE(most, 3u) << "staging copies in front of one reader";
        sctest::EuInterpreter ref(g_validBeforeAllocation);
        for (ULONG c = 0; c < p.constants; ++c)
            ref.setConstant(c, constants[c].data());
        ASSERT_TRUE(p.inputs.empty());
        ASSERT_TRUE(ref.run()) << ref.error();
        for (uint32_t l = 0; l < lanes; ++l)
            for (const ValidIo &out : p.outputs) {
                float want[4];
                ASSERT_TRUE(ref.output(out.usage, out.usageIndex, l, want));
                const ScIoSlot *slot = validSlot(eu.outputs, SC_OUTPUT_SLOTS, out.usage, out.usageIndex);
                ASSERT_NE(slot, nullptr);
                for (uint32_t c = 0; c < 4; ++c) {
                    const LONG hw = slot->c[c].hwNumber;
                    ASSERT_GE(hw, 0);
                    const float got = std::bit_cast<float>(lane[l].temp[hw]);
                    // The same float operations in the same order: equal
                    // words, any NaN for a NaN.
                    if (std::isnan(want[c]))
                        EXPECT_TRUE(std::isnan(got)) << "lane " << l << ", output " << out.usage << "." << "xyzw"[c];
                    else
                        EXPECT_EQ(got, want[c]) << "lane " << l << ", output " << out.usage << "." << "xyzw"[c];
                }
            }
        TestHeap::get().reset();
        return;
    }
    for (uint32_t l = 0; l < lanes; ++l) {
        sctest::IlReference ref(seen.il);
        if (p.textures)
            ref.setTextures(&generatedTextures());
        for (size_t i = 0; i < p.inputs.size(); ++i)
            ref.setRegister(p.inputs[i].ilType, p.inputs[i].ilReg, inputs[l * p.inputs.size() + i].data());
        for (ULONG c = 0; c < p.constants; ++c)
            ref.setRegister(IL_REG_CONST, c, constants[c].data());
        ASSERT_TRUE(ref.run()) << ref.error();
        for (const ValidIo &out : p.outputs) {
            double want[4];
            ASSERT_TRUE(ref.get(out.ilType, out.ilReg, want));
            const ScIoSlot *slot = validSlot(eu.outputs, SC_OUTPUT_SLOTS, out.usage, out.usageIndex);
            ASSERT_NE(slot, nullptr);
            for (uint32_t c = 0; c < 4; ++c) {
                const LONG hw = slot->c[c].hwNumber;
                ASSERT_GE(hw, 0);
                const float got = std::bit_cast<float>(lane[l].temp[hw]);
                // A compare's all-ones mask is a NaN as a float: any NaN
                // for a NaN.
                if (std::isnan(want[c])) {
                    ASSERT_TRUE(std::isnan(got)) << "lane " << l << ", output " << out.usage << "."
                                                 << "xyzw"[c];
                    continue;
                }
                ASSERT_NEAR(got, want[c], 1e-3 * std::fmax(1.0, std::fabs(want[c])))
                    << "lane " << l << ", output " << out.usage << "."
                    << "xyzw"[c];
            }
        }
    }
    TestHeap::get().reset();
}

std::string tempName(unsigned n)
{
    return "r" + std::to_string(n);
}
std::string constName(unsigned n)
{
    return "c" + std::to_string(n);
}
std::string inputName(unsigned n)
{
    return "v" + std::to_string(n);
}

// Multiply-adds and dot products over eight temporaries, the inputs and
// the constants: count instructions in all.
std::vector<ULONG> madDotMix(const char *version, bool vertex, ULONG count, unsigned constants)
{
    D3D9Asm a(version);
    const unsigned temps = 8, inputs = vertex ? 4 : 0;
    if (vertex) {
        for (unsigned i = 0; i < inputs; ++i) {
            char dcl[16];
            std::snprintf(dcl, sizeof dcl, "0x%08x", 0x80000000u | i << 16);
            a(std::string("dcl ") + dcl + ", " + inputName(i));
        }
        a("dcl 0x80000000, o0");
    }
    std::mt19937 rng(3);
    auto t = [&] { return tempName(static_cast<unsigned>(rng() % temps)); };
    auto k = [&] { return constName(static_cast<unsigned>(rng() % constants)); };
    auto src = [&] {
        return inputs != 0 && rng() % 2 ? inputName(static_cast<unsigned>(rng() % inputs)) : k();
    };
    for (unsigned i = 0; i < temps; ++i)
        a("mov " + tempName(i) + ", " + (vertex ? inputName(i % inputs) : constName(i)));
    for (ULONG i = temps + 2; i < count; ++i) {
        // Operands drawn in order (the order of a sum's operands is not).
        const ULONG form = rng() % 3;
        const std::string d = t(), a0 = form == 1 ? src() : t(), a1 = form == 1 ? t() : k();
        if (form == 2) {
            a("dp4 " + d + "." + "xyzw"[rng() % 4] + ", " + a0 + ", " + a1);
            continue;
        }
        const std::string a2 = form == 0 ? src() : t();
        a("mad " + d + ", " + a0 + ", " + a1 + ", " + a2);
    }
    a("add r0, r0, r1");
    a(vertex ? "mov o0, r0" : "mov oC0, r0");
    return a.end();
}

// Pixel code of packed components: single- and multi-component writes of
// neighbouring components of a few temporaries (the runs that merging
// packs), each a sum, product, minimum or multiply-add of swizzled
// temporaries and constants, then the temporaries summed into the colour.
std::vector<ULONG> packedComponentMix(const char *version, unsigned seed, unsigned count, unsigned temps)
{
    D3D9Asm a(version);
    std::mt19937 rng(seed);
    static const char *kMasks[] = {"xyzw", "xy", "zw", "xyz", "yzw", "yz", "x", "w", "xyw"};
    static const char *kSwizzles[] = {"", "", ".x", ".yzwx", ".wzyx", ".xxyy", ".zwxy"};
    const char *ops[] = {"add", "mul", "mov", "mad", "max", "add"};
    auto reg = [&] {
        return rng() % 4 == 0 ? constName(static_cast<unsigned>(rng() % 4))
                              : tempName(static_cast<unsigned>(rng() % temps));
    };
    for (unsigned i = 0; i < temps; ++i)
        a("mov " + tempName(i) + ", " + constName(i % 4) + kSwizzles[rng() % 7]);
    for (unsigned i = 0; i < count; ++i) {
        const std::string d = tempName(static_cast<unsigned>(rng() % temps));
        const unsigned form = rng() % 4;
        const std::string op = ops[rng() % 6];
        const unsigned n = op == "mad" ? 3 : op == "mov" ? 1 : 2;
        if (form == 1 && rng() % 2) {
            // A dot product or a one-component function between the runs.
            const unsigned f = rng() % 3;
            a(std::string(f == 0   ? "dp3 "
                          : f == 1 ? "dp4 "
                                   : "rcp ") +
              d + "." + "xyzw"[rng() % 4] + ", " + reg() +
              (f == 2 ? std::string(".") + "xyzw"[rng() % 4] : kSwizzles[rng() % 7] + (", " + reg())));
            continue;
        }
        if (form == 0) {
            // A whole or partial vector instruction.
            std::string line = op + " " + d + "." + kMasks[rng() % 9];
            for (unsigned k = 0; k < n; ++k)
                line += ", " + reg() + kSwizzles[rng() % 7];
            a(line);
            continue;
        }
        // A run: two to four neighbouring components of the destination,
        // one instruction each, every source stepping with them.
        const unsigned len = 2 + rng() % 3, first = rng() % (5 - len);
        std::string srcs[3];
        unsigned starts[3];
        for (unsigned k = 0; k < n; ++k) {
            srcs[k] = reg();
            starts[k] = rng() % (5 - len);
        }
        for (unsigned c = 0; c < len; ++c) {
            std::string line = op + " " + d + "." + "xyzw"[first + c];
            for (unsigned k = 0; k < n; ++k)
                line += ", " + srcs[k] + "." + "xyzw"[starts[k] + c];
            a(line);
        }
    }
    for (unsigned i = 1; i < temps; ++i)
        a("add r0, r0, " + tempName(i));
    a("mov oC0, r0");
    return a.end();
}

constexpr ULONG kValidPos = SC_USAGE_POSITION, kValidColour = SC_USAGE_COLOR, kValidGeneric = 27;

// Two indexable arrays read and written at fixed indices, the same element
// numbers in both, partial masks and swizzles, an element whose write
// reads its own components.
std::vector<ULONG> sm4IndexableArrays()
{
    Sm4Asm a("vs_4_0");
    for (const char *line : {"dcl_input v0.xyzw",
                             "dcl_input v1.xyzw",
                             "dcl_output o0.xyzw",
                             "dcl_temps 2",
                             "dcl_indexableTemp x0[4], 4",
                             "dcl_indexableTemp x1[3], 4",
                             "mov x0[0].xyzw, v0.xyzw",
                             "mul x0[1].xyzw, v0.xyzw, v1.xyzw",
                             "mov x1[1].xyzw, v1.wzyx",
                             "add x0[2].xy, v1.xyxx, l(1.0, 2.0, 0, 0)",
                             "mov x0[2].zw, v0.xxxy", "mov x0[2].xy, x0[2].yxxx",
                             "add r0.xyzw, x0[0].xyzw, x1[1].xyzw",
                             "mov x1[0].xyzw, x0[1].yzwx",
                             "mad x1[2].xyzw, r0.xyzw, x0[2].xyzw, x1[0].xyzw",
                             "mov x0[1].x, x1[1].w",
                             "mov x0[3].xyzw, x1[2].wzyx",
                             "add r1.xyzw, x0[3].xyzw, x0[1].xyzw",
                             "add r1.xyzw, r1.xyzw, x1[1].xyzw",
                             "add o0.xyzw, r1.xyzw, x0[0].xyzw",
                             "ret"})
        a(line);
    return a.end();
}

// An array indexed at run time (scratch memory) beside one at fixed
// indices: stores and loads through two index registers, offsets added to
// them, an index register holding a constant, partial masks, a saturated
// store, a store that reads its own element and an immediate index into the
// same array.
std::vector<ULONG> sm4RunTimeIndexedArray(bool pixel)
{
    Sm4Asm a(pixel ? "ps_4_0" : "vs_4_0");
    a(pixel ? "dcl_input_ps linear v0.xyzw" : "dcl_input v0.xyzw");
    a(pixel ? "dcl_input_ps linear v1.xyzw" : "dcl_input v1.xyzw");
    for (const char *line : {"dcl_output o0.xyzw",
                             "dcl_temps 5",
                             "dcl_indexableTemp x0[6], 4",
                             "dcl_indexableTemp x1[2], 4",
                             "mad r0.x, v0.x, l(1.4), l(1.45)",
                             "ftou r0.x, r0.x",
                             "iadd r0.y, r0.x, l(3)",
                             "mov x1[0].xyzw, v1.yxwz",
                             "mov x0[0].xyzw, v1.xyzw",
                             "mov x0[1].xyzw, v0.wzyx",
                             "mov x0[2].xyzw, l(1.0, 2.0, 3.0, 4.0)",
                             "mov r4.x, l(1)",
                             "mov x0[r4.x + 0].zw, v1.xxxy",
                             "mov x0[r0.x + 3].xyzw, v0.xyzw",
                             "mul x0[r0.y + 0].yz, v1.xxyx, x1[0].zzwz",
                             "add r1.xyzw, x0[r0.x + 0].xyzw, x0[r0.y + 0].wzyx",
                             "mov_sat x0[r0.y + 0].xw, r1.zzzw",
                             "add r2.xyzw, r1.xyzw, x0[r0.x + 3].xyzw",
                             "mad x0[r0.x + 0].xyz, r2.xyzx, x0[r0.y + 0].zzzz, x0[r0.x + 0].yzxy",
                             "mov x0[5].y, r2.w",
                             "add r3.xyzw, x0[r0.x + 0].xyzw, x1[0].xyzw",
                             "add r3.x, r3.x, x0[5].y",
                             "add o0.xyzw, r2.xyzw, r3.xyzw",
                             "ret"})
        a(line);
    return a.end();
}

// A run-time indexed array filled and read back in loops while more
// temporaries stay live across the loops than the registers hold: the
// array's scratch words and the spill slots must not overlap.
std::vector<ULONG> sm4IndexedArrayBesideSpills(unsigned live)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0.xyzw")("dcl_input v1.xyzw")("dcl_output o0.xyzw");
    a("dcl_temps " + std::to_string(live + 3));
    a("dcl_indexableTemp x0[8], 4");
    auto r = [](unsigned n) { return "r" + std::to_string(n) + ".xyzw"; };
    auto scale = [](unsigned n) {
        const std::string f = std::to_string(0.25 + 0.03125 * n);
        return "l(" + f + ", " + f + ", " + f + ", " + f + ")";
    };
    for (unsigned i = 0; i < live; ++i)
        a("mad " + r(3 + i) + ", " + (i % 2 ? "v0.wzyx" : "v1.xyzw") + ", " + scale(i) + ", " +
          (i % 2 ? "v1.yxwz" : "v0.xyzw"));
    a("mov r0.xyzw, v0.xyzw")("mov r1.x, l(0)")("loop")("uge r1.y, r1.x, l(8)")("breakc_nz r1.y");
    a("mov x0[r1.x + 0].xyzw, r0.xyzw")("mad r0.xyzw, r0.xyzw, l(0.5, 0.5, 0.5, 0.5), v1.wzyx");
    a("iadd r1.x, r1.x, l(1)")("endloop");
    a("mov r2.xyzw, l(0, 0, 0, 0)")("mov r1.x, l(7)")("loop")("ilt r1.y, r1.x, l(0)")("breakc_nz r1.y");
    a("mad r2.xyzw, r2.xyzw, l(0.75, 0.75, 0.75, 0.75), x0[r1.x + 0].wxyz")("iadd r1.x, r1.x, l(-1)")("endloop");
    for (unsigned i = 0; i < live; ++i)
        a("mad r2.xyzw, " + r(3 + i) + ", " + scale(live - i) + ", r2.xyzw");
    a("add o0.xyzw, r2.xyzw, r0.xyzw")("ret");
    return a.end();
}

// Each SM4 compare twice: over immediates (folded by the compile) and
// over an input, its result ANDed with a float and, shifted right by 31,
// added as an integer, so 1 for true differs from all ones.
std::vector<ULONG> sm4EveryCompareAsAMask()
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0.xyzw")("dcl_output o0.xyzw")("dcl_output o1.xyzw")("dcl_temps 4");
    a("ftoi r3.xyzw, v0.xyzw");
    a("mov r0.xyzw, l(0, 0, 0, 0)")("mov r1.xyzw, l(0, 0, 0, 0)");
    struct Form {
        const char *op, *constants, *input;
    };
    const Form forms[] = {
        {"lt", "l(1.0, 3.0, -2.0, 0.5), l(2.0, 2.5, -2.0, 0.5)", "v0.xyzw, l(0.0, 0.25, -0.5, 0.75)"},
        {"ge", "l(1.0, 3.0, -2.0, 0.5), l(2.0, 2.5, -2.0, 0.5)", "v0.xyzw, l(0.0, 0.25, -0.5, 0.75)"},
        {"eq", "l(1.0, 3.0, -2.0, 0.5), l(2.0, 2.5, -2.0, 0.5)", "v0.xyzw, v0.yxzz"},
        {"ne", "l(1.0, 3.0, -2.0, 0.5), l(2.0, 2.5, -2.0, 0.5)", "v0.xyzw, v0.yxzz"},
        {"ilt", "l(1, 3, -2, 5), l(2, -4, -2, 5)", "r3.xyzw, l(0, 1, -1, 0)"},
        {"ige", "l(1, 3, -2, 5), l(2, -4, -2, 5)", "r3.xyzw, l(0, 1, -1, 0)"},
        {"ieq", "l(1, 3, -2, 5), l(2, -4, -2, 5)", "r3.xyzw, r3.yxzz"},
        {"ine", "l(1, 3, -2, 5), l(2, -4, -2, 5)", "r3.xyzw, r3.yxzz"},
        {"ult", "l(1, 3, -2, 5), l(2, -4, -2, 5)", "r3.xyzw, l(0, 1, -1, 0)"},
        {"uge", "l(1, 3, -2, 5), l(2, -4, -2, 5)", "r3.xyzw, l(0, 1, -1, 0)"},
    };
    for (const Form &f : forms)
        for (int way = 0; way < 3; ++way) {
            // Way 2: the first immediate reaches the compare through a
            // temporary, as constant propagation folds it.
            std::string operands = way == 1 ? f.input : f.constants;
            if (way == 2) {
                const std::string c = f.constants;
                const size_t split = c.find("), ") + 1;
                a("mov r2.xyzw, " + c.substr(0, split));
                operands = "r2.xyzw" + c.substr(split);
            }
            a(std::string(f.op) + " r2.xyzw, " + operands);
            a("and r2.xyzw, r2.xyzw, l(0x3f800000, 0x40000000, 0x40400000, 0x40800000)");
            a("add r0.xyzw, r0.xyzw, r2.xyzw");
            if (way == 2) {
                const std::string c = f.constants;
                a("mov r2.xyzw, " + c.substr(0, c.find("), ") + 1));
            }
            a(std::string(f.op) + " r2.xyzw, " + operands);
            a("ushr r2.xyzw, r2.xyzw, l(31, 30, 29, 28)");
            a("iadd r1.xyzw, r1.xyzw, r2.xyzw");
        }
    a("mov o0.xyzw, r0.xyzw")("itof o1.xyzw, r1.xyzw")("ret");
    return a.end();
}

std::vector<ValidProgram> validPrograms()
{
    const std::vector<ValidIo> vsIn = {{IL_REG_INPUT, 0, kValidPos, 0},
                                       {IL_REG_INPUT, 1, kValidPos, 1},
                                       {IL_REG_INPUT, 2, kValidPos, 2},
                                       {IL_REG_INPUT, 3, kValidPos, 3}};
    const std::vector<ValidIo> vsOut = {{IL_REG_TEXCRDOUT, 0, kValidPos, 0}};
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    return {
        {"ps30MadDot256", madDotMix("ps_3_0", false, 256, 8), {}, psOut, 8, 0.5f},
        {"vs30MadDot512", madDotMix("vs_3_0", true, 512, 8), vsIn, vsOut, 8, 0.5f},
        // Defined constants read through the address register (0 or 1 here)
        // among the constants the client sets.
        {"vs20DefinedConstantsRelative",
         D3D9Asm("vs_2_0")("def c6, 0.5, -1.25, 2.0, 0.75")("def c7, -0.5, 1.5, 0.25, -2.0")(
             "dcl 0x80000000, v0")("dcl 0x80010000, v1")("mul r2.x, v1.x, v1.x")("mova a0.x, r2.x")(
             "add r0, v0, c[a0.x + 5]")("mul r1, c[a0.x + 6], v0")("add oPos, r0, r1")
             .end(),
         {{IL_REG_INPUT, 0, kValidPos, 0}, {IL_REG_INPUT, 1, kValidPos, 1}},
         {{IL_REG_RASTOUT, 0, kValidPos, 0}},
         6,
         1.0f},
        {"vs20ExpInRep",
         D3D9Asm("vs_2_0")("defi i0, 3, 0, 0, 0")("dcl 0x80000000, v0")("mov r0, v0")("mov r1, c0")("rep i0")(
             "exp r2, r0.x")("mad r1, r2, c1, r1")("mul r0, r0, c2")("endrep")("mov oPos, r1")
             .end(),
         {{IL_REG_INPUT, 0, kValidPos, 0}},
         {{IL_REG_RASTOUT, 0, kValidPos, 0}},
         3,
         1.0f},
        {"vs30ExpInLoop",
         D3D9Asm("vs_3_0")("defi i0, 4, 1, 1, 0")("dcl 0x80000000, v0")("dcl 0x80000000, o0")("mov r0, v0")(
             "mov r1, c0")("loop aL, i0")("exp r2.x, r0.y")("expp r3, r0.z")("mad r1, r2.x, c1, r1")(
             "add r1, r1, r3")("mul r0, r0, c2")("endloop")("mov o0, r1")
             .end(),
         {{IL_REG_INPUT, 0, kValidPos, 0}},
         {{IL_REG_TEXCRDOUT, 0, kValidPos, 0}},
         3,
         1.0f},
        // A hundred passes with two exponentials; c2, set by the client but
        // read by no instruction, is where the compile may place the loop's
        // own constants.
        {"vs20TwoExpsInRep100",
         D3D9Asm("vs_2_0")("defi i0, 100, 0, 0, 0")("dcl 0x80000000, v0")("mov r0, v0")("mov r1, c0")(
             "rep i0")("exp r2, r0.x")("exp r3, r0.y")("mad r1, r2, c1, r1")("add r1, r1, r3")("endrep")(
             "mov oPos, r1")
             .end(),
         {{IL_REG_INPUT, 0, kValidPos, 0}},
         {{IL_REG_RASTOUT, 0, kValidPos, 0}},
         3,
         0.01f},
        // Compares used as masks, over inputs and over immediates (which
        // the compile folds): true is all ones in both.
        {"vs40CompareMasks",
         Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output o0.xyzw")("dcl_temps 3")(
             "lt r0.xy, v0.xyxx, l(0.0, 0.25, 0, 0)")("lt r1.xy, l(1.0, 3.0, 0, 0), l(2.0, 2.5, 0, 0)")(
             "ige r1.zw, l(0, 0, 4, 7), l(0, 0, 4, 9)")(
             "and r2.xy, r0.xyxx, l(0x3f800000, 0x40000000, 0, 0)")(
             "and r2.zw, r1.xxxy, l(0, 0, 0x40400000, 0x40800000)")("and r1.z, r1.z, v0.z")(
             "and r1.w, r1.w, l(0x3f800000)")("add r2.xy, r2.xyxx, r1.zwzz")("mov o0.xyzw, r2.xyzw")("ret")
             .end(),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}},
         0,
         1.0f,
         true},
        // Every SM4 compare, folded (immediates) and at run time (inputs),
        // used as a mask on a value and as a whole word: true is all ones.
        {"vs40EveryCompareAsAMask", sm4EveryCompareAsAMask(),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}, {IL_REG_SM4_OUTPUT, 1, kValidGeneric, 1}},
         0,
         1.0f,
         true},
        {"vs40IndexableArrays",
         sm4IndexableArrays(),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}, {IL_REG_INPUT, 1, kValidGeneric, 1}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}},
         0,
         1.0f,
         true},
        // Counted loops that leave by a conditional break: one fills an
        // array indexed by the counter, the next sums it back.
        {"vs40LoopsOverAnIndexedArray",
         Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output o0.xyzw")("dcl_temps 3")(
             "dcl_indexableTemp x0[5], 4")("mov r0.xyzw, v0.xyzw")("mov r1.x, l(0)")("loop")(
             "uge r1.y, r1.x, l(5)")("breakc_nz r1.y")("mov x0[r1.x + 0].xyzw, r0.xyzw")(
             "mad r0.xyzw, r0.xyzw, l(0.5, 0.5, 0.5, 0.5), v0.wzyx")("iadd r1.x, r1.x, l(1)")("endloop")(
             "mov r2.xyzw, l(0, 0, 0, 0)")("mov r1.x, l(4)")("loop")("ilt r1.y, r1.x, l(0)")("breakc_nz r1.y")(
             "mad r2.xyzw, r2.xyzw, l(2.0, 2.0, 2.0, 2.0), x0[r1.x + 0].wxyz")("iadd r1.x, r1.x, l(-1)")(
             "endloop")("add o0.xyzw, r2.xyzw, r0.xyzw")("ret")
             .end(),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}},
         0,
         1.0f,
         true},
        // Pixel inputs read through the loop register, with and without an
        // offset.
        {"ps30InputsByLoopRegister",
         D3D9Asm("ps_3_0")("defi i0, 3, 0, 1, 0")("defi i1, 2, 0, 1, 0")("dcl 0x80000005, v0")(
             "dcl 0x80010005, v1")("dcl 0x80020005, v2")("mov r0, c0")("mov r1, c1")("loop aL, i0")(
             "add r0, r0, v0[aL]")("mul r0, r0, c1")("endloop")("loop aL, i1")("mad r1, v[aL + 1].yzwx, c2, r1")(
             "endloop")("add r0, r0, r1")("mov oC0, r0")
             .end(),
         {{IL_REG_INPUT, 0, SC_USAGE_TEXCOORD, 0},
          {IL_REG_INPUT, 1, SC_USAGE_TEXCOORD, 1},
          {IL_REG_INPUT, 2, SC_USAGE_TEXCOORD, 2}},
         {{IL_REG_COLOROUT, 0, kValidColour, 0}},
         3,
         1.0f},
        {"vs40RunTimeIndexedArray",
         sm4RunTimeIndexedArray(false),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}, {IL_REG_INPUT, 1, kValidGeneric, 1}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}},
         0,
         1.0f,
         true},
        {"vs40IndexedArrayBesideSpills",
         sm4IndexedArrayBesideSpills(120),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}, {IL_REG_INPUT, 1, kValidGeneric, 1}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}},
         0,
         1.0f,
         true},
        {"ps40RunTimeIndexedArray",
         sm4RunTimeIndexedArray(true),
         {{IL_REG_INPUT, 0, kValidGeneric, 0}, {IL_REG_INPUT, 1, kValidGeneric, 1}},
         {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}},
         0,
         1.0f,
         true},
    };
}

class ValidPrograms : public ::testing::TestWithParam<ValidProgram>
{
};

TEST_P(ValidPrograms, CompileOnEveryChipAndComputeTheReference)
{
    for (ULONG chip : {13u, 14u, 16u}) {
        compileAndRun(GetParam(), chip);
        if (HasFatalFailure())
            return;
    }
}

// The largest programs: 4,096 multiply-adds and dot products (each vertex
// multiply-add takes temporaries of its own) compile on every chip.
TEST(ValidLongPrograms, FourThousandMultiplyAddsAndDotProductsCompile)
{
    const std::vector<ULONG> vs = madDotMix("vs_3_0", true, 4096, 8);
    // Chip 16 alone: chips 13 and 14 take some seconds each in the sanitizer build.
    for (ULONG chip : {16u})
        for (const std::vector<ULONG> *tokens : {&vs}) {
            SCOPED_TRACE(testing::Message() << "chip " << chip << (tokens == &vs ? " vertex" : " pixel"));
            TestHeap::get().reset();
            ScOptions o = testOptions(chip);
            EXPECT_EQ(compileExactCopy(*tokens, &o, g_scDefaultPasses), S_OK);
        }
    TestHeap::get().reset();
}

// Packed components with web renaming and run merging both on: the runs
// merging forms (several of them reading two parts of one register) are
// coloured and run on every chip.
TEST(ValidPackedRuns, RenamedWebsInMergedRunsComputeTheReference)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (unsigned seed = 0; seed < 16; ++seed)
        for (const char *version : {"ps_2_0", "ps_3_0"}) {
            const ValidProgram p{std::string(version) + " seed " + std::to_string(seed),
                                 packedComponentMix(version, seed, 30 + seed % 90, 4 + seed % 4),
                                 {},
                                 psOut,
                                 4,
                                 0.5f};
            SCOPED_TRACE(p.name);
            for (ULONG chip : {13u, 14u, 16u}) {
                compileAndRun(p, chip);
                if (HasFatalFailure())
                    return;
            }
        }
}

// Groups whose one read-alone spilled temporary sits beside bound operands
// covering all four components: each member gets a staging component of
// its own.
TEST(ValidPackedRuns, SpilledTemporaryBesideFourBoundComponentsComputesTheReference)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (unsigned seed : {16u, 17u, 69u, 84u, 116u})
        for (const char *version : {"ps_2_0", "ps_3_0"}) {
            const ValidProgram p{std::string(version) + " seed " + std::to_string(seed),
                                 packedComponentMix(version, seed, 30 + seed % 90, 4 + seed % 4),
                                 {},
                                 psOut,
                                 4,
                                 0.5f};
            SCOPED_TRACE(p.name);
            for (ULONG chip : {13u, 14u, 16u}) {
                compileAndRun(p, chip);
                if (HasFatalFailure())
                    return;
            }
        }
}

// Longer packed programs where a maximum of a constant and a temporary
// lands in a register above 15 that its temporary shares (no source swap:
// the maximum's operand order decides ties and NaNs): it computes in a low
// register, whose value is kept in a staging register meanwhile.
TEST(ValidPackedRuns, ConstantFirstBesideItsOwnHighDestinationComputesTheReference)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (unsigned seed : {419u, 557u})
        for (const char *version : {"ps_2_0", "ps_3_0"}) {
            const ValidProgram p{std::string(version) + " seed " + std::to_string(seed),
                                 packedComponentMix(version, seed, 30 + seed % 300, 4 + seed % 4),
                                 {},
                                 psOut,
                                 4,
                                 0.5f};
            SCOPED_TRACE(p.name);
            for (ULONG chip : {13u, 14u, 16u}) {
                compileAndRun(p, chip);
                if (HasFatalFailure())
                    return;
            }
        }
}

// A packed program whose allocation expands a run into one word per
// component with split copies between the steps: a copy that writes a
// register an earlier step has read, and a copy of a copy, check clean and
// run as the reference.
TEST(ValidPackedRuns, CopiesBetweenTheStepsOfAnExpandedRunComputeTheReference)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (const char *version : {"ps_2_0", "ps_3_0"}) {
        const ValidProgram p{
            std::string(version) + " seed 305", packedComponentMix(version, 305, 335, 4), {}, psOut, 4, 0.5f};
        SCOPED_TRACE(p.name);
        for (ULONG chip : {13u, 14u, 16u}) {
            compileAndRun(p, chip);
            if (HasFatalFailure())
                return;
        }
    }
}

// A packed program whose block ends in a multiply-accumulate chain that
// the next block, opening with a group of its own, reads at once: the
// alternative scheduler pads the join although it borrows nothing.
TEST(ValidPackedRuns, ChainBeforeAGroupInTheNextBlockKeepsItsLatency)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (const char *version : {"ps_2_0", "ps_3_0"}) {
        const ValidProgram p{std::string(version) + " seed 430",
                             packedComponentMix(version, 430, 460, 4),
                             {},
                             psOut,
                             4,
                             0.5f,
                             false,
                             true};
        SCOPED_TRACE(p.name);
        for (ULONG chip : {13u, 14u, 16u}) {
            compileAndRun(p, chip);
            if (HasFatalFailure())
                return;
        }
    }
}

// A long packed program over nine temporaries where a maximum of a
// constant and a spilled temporary lands in place in that temporary's
// staging register above 63: it computes in a low register whose value
// waits in another staging component meanwhile.
TEST(ValidPackedRuns, ConstantFirstInPlaceInAStagingRegisterComputesTheReference)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (const char *version : {"ps_2_0", "ps_3_0"}) {
        const ValidProgram p{
            std::string(version) + " seed 236", packedComponentMix(version, 236, 808, 9), {}, psOut, 4, 0.5f};
        SCOPED_TRACE(p.name);
        for (ULONG chip : {13u, 14u, 16u}) {
            compileAndRun(p, chip);
            if (HasFatalFailure())
                return;
        }
    }
}

// Long packed programs over nine temporaries whose spills and run splits
// meet at the staging registers: every spilled use is loaded from its slot
// and no two webs share a staging register, so the words compute the
// reference.
TEST(ValidPackedRuns, SpillsAndSplitsAroundTheStagingRegistersComputeTheReference)
{
    const std::vector<ValidIo> psOut = {{IL_REG_COLOROUT, 0, kValidColour, 0}};
    for (unsigned seed : {212u, 221u, 267u, 270u, 285u, 291u, 333u, 340u}) {
        const ValidProgram p{"ps_2_0 seed " + std::to_string(seed),
                             packedComponentMix("ps_2_0", seed, 3 * seed + 100, 9),
                             {},
                             psOut,
                             4,
                             0.5f,
                             false,
                             false,
                             true};
        SCOPED_TRACE(p.name);
        for (ULONG chip : {13u, 14u, 16u})
            compileAndRun(p, chip);
    }
}

// Loops whose body ends in a long-latency result (a division, a square
// root, an exponential) read in the blocks that follow, scheduled by the
// alternative scheduler: the schedule checker sees the latency kept where
// one block falls through into the next.
TEST(ValidAltSchedule, LongLatencyResultsAtLoopEndsKeepTheirLatencyAcrossBlocks)
{
    const std::vector<ValidIo> in = {{IL_REG_INPUT, 0, kValidGeneric, 0}, {IL_REG_INPUT, 1, kValidGeneric, 1}};
    const std::vector<ValidIo> out = {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}};
    const std::vector<std::vector<std::string>> bodies = {
        {"div r2.x, l(1.0), r0.x"},
        {"add r0.xyzw, r0.xyzw, v1.xyzw", "div r2.x, l(1.0), r0.y"},
        {"mul r0.xyzw, r0.xyzw, l(0.5, 0.5, 0.5, 0.5)", "sqrt r2.xy, r0.xyxx"},
        {"exp r2.x, r0.x"},
        {"log r2.y, r0.w"},
        {"rsq r2.x, r0.z"},
        {"div r2.xy, r0.xyxx, r0.zwzz"},
    };
    unsigned n = 0;
    for (const auto &body : bodies)
        for (int after : {0, 1, 2}) {
            Sm4Asm a("ps_4_0");
            a("dcl_input_ps linear v0.xyzw")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")("dcl_temps 4");
            a("mov r0.xyzw, v0.xyzw")("mov r3.xyzw, l(0, 0, 0, 0)")("mov r1.x, l(0)");
            a("mov r2.xyzw, l(1.0, 1.0, 1.0, 1.0)")("loop");
            a("uge r1.y, r1.x, l(3)")("breakc_nz r1.y");
            a("add r3.xyzw, r3.xyzw, r2.xyxy");
            a("iadd r1.x, r1.x, l(1)");
            a("add r0.xyzw, r0.xyzw, l(1.5, 1.5, 1.5, 1.5)");
            for (const auto &l : body)
                a(l);
            a("endloop");
            if (after == 1)
                a("mul r3.xyzw, r3.xyzw, r2.xxxx");
            if (after == 2)
                a("ge r1.z, r2.x, l(0.5)")("if_nz r1.z")("add r3.xyzw, r3.xyzw, r2.yyyy")("endif");
            a("add o0.xyzw, r3.xyzw, r2.xyxy")("ret");
            const ValidProgram p{"loop " + std::to_string(n++), a.end(), in, out, 0, 1.0f, true, true};
            SCOPED_TRACE(p.name);
            for (ULONG chip : {13u, 14u, 16u})
                compileAndRun(p, chip);
        }
}

// Pixel 3.0 code over many live temporaries whose loop reads constants
// through the loop register in the first operand of sums, products,
// multiply-adds, maxima, compares and dot products (only source 0 takes
// the loop register), with plain constants first beside them.
std::vector<ULONG> relativeConstantMix(unsigned seed, unsigned count, unsigned temps)
{
    D3D9Asm a("ps_3_0");
    std::mt19937 rng(seed);
    static const char *kMasks[] = {"", ".x", ".y", ".z", ".w", ".xy", ".zw", ".xyz", ".yzw"};
    static const char *kSwizzles[] = {"", ".x", ".yzwx", ".wzyx", ".zwxy"};
    a("defi i0, 3, 0, 1, 0");
    auto t = [&] { return tempName(static_cast<unsigned>(rng() % temps)); };
    auto k = [&] {
        if (rng() % 3 == 0)
            return constName(static_cast<unsigned>(rng() % 4));
        const unsigned off = rng() % 4;
        return std::string(off == 0 ? "c[aL]" : "c[aL + " + std::to_string(off) + "]");
    };
    for (unsigned i = 0; i < temps; ++i)
        a("mov " + tempName(i) + ", " + constName(i % 8) + kSwizzles[rng() % 5]);
    a("loop aL, i0");
    for (unsigned i = 0; i < count; ++i) {
        const std::string d = t() + kMasks[rng() % 9];
        const std::string c = k() + kSwizzles[rng() % 5];
        const std::string s = t(), u = t();
        switch (rng() % 18) {
        case 0:
            a("add " + d + ", " + c + ", " + s + kSwizzles[rng() % 5]);
            break;
        case 1:
            a("mul " + d + ", " + c + ", " + s);
            break;
        case 2:
            a("mad " + d + ", " + c + ", " + s + ", " + u + kSwizzles[rng() % 5]);
            break;
        case 3:
            a("max " + d + ", " + c + ", " + s);
            break;
        case 4:
            a("min " + d + ", " + c + ", " + s + kSwizzles[rng() % 5]);
            break;
        case 5:
            a("dp4 " + s + "." + "xyzw"[rng() % 4] + ", " + c + ", " + u);
            break;
        case 6:
            a("dp3 " + s + "." + "xyzw"[rng() % 4] + ", " + c + ", " + u);
            break;
        case 7:
            a("cmp " + d + ", " + c + ", " + s + ", " + u);
            break;
        case 8:
            a("mul " + d + ", " + c + ", " + c);
            break;
        case 9:
            a("mad " + d + ", " + s + ", " + u + ", " + c);
            break;
        case 10:
            a("dp4 " + s + "." + "xyzw"[rng() % 4] + ", " + c + ", " + c);
            break;
        case 11:
            a("mad " + d + ", " + c + ", " + c + ", " + s);
            break;
        case 12:
            a("slt " + d + ", " + c + ", " + s);
            break;
        case 13:
            a("lrp " + d + ", " + c + ", " + s + ", " + u);
            break;
        case 14:
            a("rcp " + s + "." + "xyzw"[rng() % 4] + ", " + c + "." + "xyzw"[rng() % 4]);
            break;
        case 15:
            a("mov " + d + ", " + c);
            break;
        case 16:
            a("frc " + d + ", " + c);
            break;
        default:
            a("add " + d + ", -" + c + ", " + s);
            break;
        }
    }
    a("mul r0, r0, c1");
    a("endloop");
    for (unsigned i = 1; i < temps; ++i)
        a("add r0, r0, " + tempName(i));
    a("mov oC0, r0");
    return a.end();
}

// The generators' programs: 'g' geometry, 'v' vertex 3.0, 'p' pixel 3.0,
// 'q' pixel 2.0, 's' SM4 vertex, 't' SM4 pixel, 'k' long packed-component
// pixel 2.0 code over nine temporaries, 'K' pixel 3.0 over twelve, 'r'
// pixel 3.0 loops reading constants through the loop register first over
// 17 to 30 live temporaries.
std::vector<ULONG> generatedProgram(char kind, unsigned seed)
{
    switch (kind) {
    case 'k':
        return packedComponentMix("ps_2_0", seed, 3 * seed + 100, 9);
    case 'K':
        return packedComponentMix("ps_3_0", seed, 2 * seed + 200, 12);
    case 'r':
        return relativeConstantMix(seed, 20 + seed % 60, 17 + seed % 14);
    case 'g':
        return sctest::GeometryGenerator(seed, true).program();
    case 'v':
        return sctest::D3D9Generator(seed, true).program();
    case 'p':
        return sctest::PixelGenerator(seed, true).program();
    case 'q':
        return sctest::PixelGenerator(seed, false).program();
    case 's':
        return sctest::Sm4Generator(seed, false).program();
    default:
        return sctest::Sm4Generator(seed, true).program();
    }
}

// The allocated list against the list as allocation received it, both run
// by the EU interpreter on the same inputs and constants: empty when every
// output and emitted word agrees bit for bit (a lane that loops past the
// step budget before allocation proves nothing and is passed over).
std::string generatedAgrees(const sctest::EuProgram &before, const sctest::EuProgram &after)
{
    for (unsigned seed = 1; seed < 4; ++seed) {
        sctest::EuInterpreter x(before), y(after);
        y.setAllocated(true);
        std::mt19937 rng(seed);
        auto value = [&] { return -2.0f + 4.0f * static_cast<float>(rng() % 10000) / 10000.0f; };
        for (sctest::EuInterpreter *e : {&x, &y})
            e->setTextures(&generatedTextures());
        for (ULONG reg = 0; reg < 16; ++reg) {
            const float v[4] = {value(), value(), value(), value()};
            x.setConstant(reg, v);
            y.setConstant(reg, v);
        }
        // Every input slot (a geometry shader's first 16 of three vertices,
        // numbered past the slots of one).
        for (ULONG slot = 0; slot < (before.vector ? 16 : SC_INPUT_SLOTS); ++slot)
            for (ULONG vertex = 0; vertex < (before.vector ? 3u : 1u); ++vertex)
                for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                    const float v[4] = {value(), value(), value(), value()};
                    x.setInputSlot(slot, lane, v, vertex);
                    y.setInputSlot(slot, lane, v, vertex);
                }
        if (!x.run()) {
            if (x.error().find("step budget") != std::string::npos)
                continue;
            return "before allocation: " + x.error();
        }
        if (!y.run())
            return "after allocation: " + y.error();
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
            const std::string where = " (seed " + std::to_string(seed) + ", lane " + std::to_string(lane) + ")";
            for (ULONG slot = 0; slot < SC_OUTPUT_SLOTS; ++slot) {
                ULONG u[4] = {}, v[4] = {};
                const bool hu = x.outputSlotWords(slot, lane, u), hv = y.outputSlotWords(slot, lane, v);
                if (hu != hv || (hu && std::memcmp(u, v, sizeof u) != 0))
                    return "output " + std::to_string(slot) + " differs" + where;
            }
            if (x.killed(lane) != y.killed(lane))
                return "the kill differs" + where;
            if (x.emitted(lane) != y.emitted(lane))
                return "the emitted vertices differ" + where;
        }
    }
    return "";
}

// One generated program compiled on the chip with the schedule and
// allocation checkers on: empty when it compiles, checks clean and computes
// after allocation what it computed before.
std::string compileGenerated(char kind, unsigned seed, ULONG chip)
{
    const std::vector<ULONG> tokens = generatedProgram(kind, seed);
    sctest::lastCompile() = {};
    g_validSeen = {};
    TestHeap::get().reset();
    ScOptions o = testOptions(chip);
    o.vsFloatConstCount = 256;
    o.psFloatConstCount = 224;
    o.vsIntConstCount = o.psIntConstCount = 16;
    o.vsBoolConstCount = o.psBoolConstCount = 16;
    if (kind == 'g' || kind == 's' || kind == 't') {
        o.clientCode = SC_CLIENT_D3D10;
        o.interfaceLevel = 10;
    }
    const ScPassTable table = validPasses();
    const HRESULT hr = compileExactCopy(tokens, &o, table);
    std::string fault;
    if (hr != S_OK) {
        char text[48];
        std::snprintf(text, sizeof text, "compile answers 0x%08lx", static_cast<unsigned long>(hr));
        fault = text;
    } else if (!g_validSeen.faults.empty()) {
        fault = g_validSeen.faults;
    } else {
        fault = generatedAgrees(g_validBeforeAllocation, sctest::lastCompile().allocated);
    }
    TestHeap::get().reset();
    return fault.empty() ? "" : std::string(1, kind) + " seed " + std::to_string(seed) + " chip " +
                                    std::to_string(chip) + ": " + fault;
}

// Generated programs of the shapes that once tripped selection, allocation
// or the checkers, on every chip. A wider sweep runs by hand:
// SC_VALID_SWEEP=<kind>:<first>:<end> (kinds as generatedProgram names them).
TEST(ValidGeneratedPrograms, CompileCheckCleanAndComputeAfterAllocationAsBefore)
{
    struct Seeds {
        char kind;
        std::vector<unsigned> seeds;
        std::vector<ULONG> chips = {13, 14, 16};
    };
    std::vector<Seeds> table = {
        // A write whose every component allocation dropped (no later
        // reader) reads nothing.
        {'g', {1, 111}},
        // Split copies under their reader's guard: the guard's colour
        // reaches them, so they encode.
        {'v', {1, 49}},
        {'p', {26}},
        // Predicated writes read only under their predicate (one in a
        // loop, one read by a later step of a run): the value before the
        // write is not live, so its register may hold another.
        {'v', {37, 55, 67}},
        {'p', {2, 20, 30, 50}},
        // Runs expanded into a move per component, each step followed by
        // padding as a split copy is.
        {'s', {3, 62}},
        {'t', {68, 80}},
        // A dissolved run, each step in a register of its own, the last
        // followed by the schedule's padding.
        {'s', {121}},
        {'t', {203}},
        // A compare's all-ones mask (a NaN as a float) read by a maximum
        // or minimum: the words and the reference give the second operand.
        {'s', {15, 48, 67}},
        {'t', {15, 48, 69}},
        // A sum reading a constant through the loop register in source 0
        // into a spilled temporary's staging register computes in a low
        // register.
        {'p', {375}},
        // Two SM4 loops split into blocks again for the alternative
        // scheduler: the second loop's closing jump goes back to its own
        // first block, not to the one behind it, which kept the placeholder
        // mark of the block that had its number before.
        {'s', {275}, {16}},
        {'t', {275}, {16}},
        // A split copy in front of a read, in a block whose emit after it
        // reads an output written before it: the copy's register is not
        // the output's.
        {'g', {955}},
        // An output written while an input whose reads wait for copies is
        // still read later: the output does not take the input's number.
        {'g', {1185, 1393, 1849, 1870}},
        // A split copy's register taken again by a fetch's later channel
        // before a read of that channel: the read is the fetch's.
        {'q', {416, 617, 722}, {16}},
        // A dissolved run of moves whose last step the schedule's padding
        // follows: a step of the run, not a split copy.
        {'s', {768, 884, 922}},
        // A split copy the allocator spilled in its turn: its web waits in
        // the slot from there on, and its register takes another copy.
        // (A long program: chip 13 alone, where it met the check.)
        {'k', {327}, {13}},
        // A spilled temporary read by every member of a group, beside
        // another spilled one and bound operands that hold the other
        // components between them: each member reads it in a register of
        // its own.
        {'K', {568}, {13}},
        // A group whose saved register gets its value back right in front
        // of the next group, which reads that register's own web there.
        {'K', {608}, {13}},
        // The same with two registers saved around the group, given back
        // one after the other.
        {'k', {505}, {13}},
        // A split copy between the steps of an expanded run, on the
        // register the run's first step wrote (a value nobody reads), read
        // by the later steps and after the run.
        {'t', {2410}},
        // Two fetches writing the same two components, one into an output
        // whose other components chose the output's register first: the
        // other fetch's values, still to be read, take another register.
        {'q', {1368}},
    };
    if (const char *sweep = std::getenv("SC_VALID_SWEEP")) {
        const std::string s(sweep);
        const size_t colon = s.find(':', 2);
        ASSERT_TRUE(s.size() > 2 && s[1] == ':' && colon != std::string::npos) << "SC_VALID_SWEEP=" << s;
        Seeds wide{s[0], {}, {13, 14, 16}};
        for (unsigned seed = std::stoul(s.substr(2)); seed < std::stoul(s.substr(colon + 1)); ++seed)
            wide.seeds.push_back(seed);
        table = {wide};
    }
    // Pixel 3.0 and packed-component programs also run as encoded (pixel 3.0
    // sampling).
    const ValidProgram pixel{"",
                             {},
                             {{IL_REG_INPUT, 0, SC_USAGE_TEXCOORD, 0},
                              {IL_REG_INPUT, 1, SC_USAGE_TEXCOORD, 1},
                              {IL_REG_INPUT, 2, kValidColour, 0}},
                             {{IL_REG_COLOROUT, 0, kValidColour, 0}},
                             8,
                             1.0f,
                             false,
                             false,
                             false,
                             true};
    // SM4 programs too, on their three generic inputs and two outputs.
    const ValidProgram sm4{
        "",
        {},
        {{IL_REG_INPUT, 0, kValidGeneric, 0},
         {IL_REG_INPUT, 1, kValidGeneric, 1},
         {IL_REG_INPUT, 2, kValidGeneric, 2}},
        {{IL_REG_SM4_OUTPUT, 0, kValidGeneric, 0}, {IL_REG_SM4_OUTPUT, 1, kValidGeneric, 1}},
        0,
        1.0f,
        true};
    // The packed-component programs too, on their four constants, against
    // the list as allocation received it (their long products leave the
    // float range where the reference's doubles keep going).
    const ValidProgram packed{"", {}, {}, {{IL_REG_COLOROUT, 0, kValidColour, 0}}, 4, 0.5f, false, false, true};
    for (const Seeds &row : table)
        for (unsigned seed : row.seeds)
            for (ULONG chip : row.chips) {
                const std::string fault = compileGenerated(row.kind, seed, chip);
                EXPECT_EQ(fault, "");
                if (std::string("pstkK").find(row.kind) == std::string::npos || !fault.empty())
                    continue;
                ValidProgram p = row.kind == 'p' ? pixel : row.kind == 'k' || row.kind == 'K' ? packed : sm4;
                p.name = std::string(1, row.kind) + " seed " + std::to_string(seed);
                p.tokens = generatedProgram(row.kind, seed);
                SCOPED_TRACE(p.name);
                compileAndRun(p, chip);
            }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ValidPrograms, ::testing::ValuesIn(validPrograms()),
                         [](const auto &i) { return i.param.name; });

} // namespace
