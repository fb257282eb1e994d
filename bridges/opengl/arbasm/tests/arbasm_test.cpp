// ARB vertex and fragment programs assembled to tokens, compiled through the
// back end's compile routines and run on the adapter's shader unit, against
// values computed here from the ARB instruction rules; and the assembler's
// error reports with their positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arbasm/arbasm.h"
#include "arbasm/lexer.h"
#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"
#include "sim/shader_unit.h"
#include "util/hash_table.h"

namespace arbasm_test
{

using Vec = std::array<double, 4>;

// Owns copies of what a request returns, so a test can use it after the arrays local to Assemble
// are gone. The defaults describe a failure without a report: result 1, status -1.
struct Assembled {
    uint32_t result = 1;
    int32_t status = -1;
    std::string message;
    std::vector<uint32_t> tokens;
    std::vector<__GlArbBinding> bindings;
    std::vector<uint32_t> usages;
    std::vector<__GlArbSamplerEntry> samplers;
    uint32_t texCoordMasks[8] = {};
    uint32_t temporaries = 0;
};

// Runs one request with the full set of output arrays. The entry point, not the program's header,
// decides the kind.
Assembled Assemble(const std::string &text, bool fragment, uint32_t flags = 0)
{
    Assembled a;
    char message[kArbMessageBytes] = {};
    __GlArbBinding bindings[kArbBindingSlots] = {};
    uint32_t usages[kArbInputSlots] = {};
    __GlArbSamplerEntry samplers[kArbSamplerSlots] = {};
    __GlArbAsmRequest rq = {};
    rq.text = text.data();
    rq.length = static_cast<uint32_t>(text.size());
    rq.messageBuffer = message;
    rq.messageSize = sizeof message;
    rq.bindings = bindings;
    rq.inputUsages = usages;
    rq.samplerMap = samplers;
    // The masks are written straight into the returned struct; the other arrays are copied below,
    // cut to the counts the assembler reports.
    rq.texCoordMasks = a.texCoordMasks;
    rq.flags = flags;
    a.result = fragment ? __glArbCompileFragmentProgram(&rq) : __glArbCompileVertexProgram(&rq);
    a.status = rq.status;
    // strnlen bounds the read by the buffer, so a message that filled it without a NUL would not
    // be read past its end.
    a.message.assign(message, strnlen(message, sizeof message));
    // The token memory is handed back to the assembler once copied. After an error the pointer is
    // null and a.tokens stays empty, which the error tests check.
    if (rq.tokens) {
        a.tokens.assign(rq.tokens, rq.tokens + rq.tokenBytes / 4);
        __glArbFreeTokens(rq.tokens);
    }
    a.bindings.assign(bindings, bindings + rq.bindingCount);
    a.usages.assign(usages, usages + rq.inputCount);
    a.samplers.assign(samplers, samplers + rq.samplerCount);
    a.temporaries = rq.temporaryCount;
    return a;
}

// ---- Running assembled programs -----------------------------------------------

// What a program's bindings read: env and local parameters and the mvp rows.
struct Params {
    Vec env[8] = {}, local[8] = {};
    // The rows differ from one another, so swapping two rows or reading columns instead gives a
    // wrong position.
    Vec mvp[4] = {{{0.9, 0.1, 0, 0.2}}, {{-0.1, 0.8, 0.1, -0.1}}, {{0, -0.1, 0.7, -0.5}}, {{0.05, 0, -1, 1.5}}};
    Vec fogColour = {}, fogParams = {};
};

// Plays the part of the GL state: gives the value of register i of a binding, counted from the
// binding's first register. The state code packs a group in bits 0-3, an item in bits 4-11 and a
// property in bits 12-19.
Vec BoundValue(const Params &p, const __GlArbBinding &b, uint32_t i)
{
    const uint32_t group = b.stateCode & 0xF, item = b.stateCode >> 4 & 0xFF, prop = b.stateCode >> 12 & 0xFF;
    // A selector with low byte 2 is a range whose first index is in bits 16-23; otherwise the
    // single index is in bits 8-15. For 2 | 0 << 16 | 2 << 24, i from 0 to 2 gives 0, 1, 2; for 1
    // | 7 << 8 it gives 7.
    auto pick = [&](uint32_t sel) {
        return (sel & 0xFF) == 2 ? (sel >> 16 & 0xFF) + i : (sel >> 8 & 0xFF);
    };
    // Item 5 is program.env and the rest of the group is read as program.local. The mask keeps the
    // index within the eight entries of Params.
    if (group == 1)
        return (item == 5 ? p.env : p.local)[pick(b.selectors[0]) & 7];
    // The matrix row is in the fourth selector, not the first.
    if (group == 2 && item == 14 && prop == 19)
        return p.mvp[pick(b.selectors[3]) & 3];
    if (group == 2 && item == 12)
        return prop == 14 ? p.fogColour : p.fogParams;
    // A non-fatal failure, since this function returns a value; the zeros let the run go on and
    // the test still fails.
    ADD_FAILURE() << "unexpected binding " << std::hex << b.stateCode;
    return {};
}

// Takes an assembled program through the real compiler and runs its machine code on the simulated
// shader unit. Tests supply inputs, texels and a reader of outputs, and work out the expected
// values themselves.
class ArbRun : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ArbAsmGlWindow");
        // A fatal assertion inside OpenWindowContext leaves only that function, so it must be
        // asked about here before gc_ is used.
        if (HasFatalFailure())
            return;
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        // The programs were uploaded through hw_, which comes from the window's context, so they
        // are released before that context closes.
        for (__CilShader *s : shaders_)
            __glHwReleaseProgram(hw_, s);
        CloseWindowContext();
        GlDriverTest::TearDown();
    }

    // Compiles the tokens and runs four lanes; inputs by usage and index,
    // outputs read the same way. False (with a failure) when it did not run.
    bool Run(const Assembled &a, bool fragment, const Params &p,
             const std::function<Vec(uint32_t usage, uint32_t index, uint32_t lane)> &input,
             const std::function<Vec(uint32_t lane, const Vec &coord)> &texel,
             const std::function<void(uint32_t lane, const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &)> &read)
    {
        if (a.result != 0) {
            ADD_FAILURE() << "not assembled: " << a.message;
            return false;
        }
        __CilShader *shader = nullptr;
        // The upload calls take the size in 32-bit words, not bytes.
        const bool ok = fragment ? __glHwUploadPixelProgram(hw_, a.tokens.data(), uint32_t(a.tokens.size()), &shader)
                                 : __glHwUploadProgram(hw_, a.tokens.data(), uint32_t(a.tokens.size()), &shader);
        if (!ok || !shader) {
            ADD_FAILURE() << "the compiler refused the tokens";
            return false;
        }
        // Recorded at once, so that TearDown releases it even when a later step fails.
        shaders_.push_back(shader);
        // The constant file the program sees: 256 registers of zeros, overwritten below where a
        // binding covers them. A binding of count 3 at register 1 fills registers 1, 2 and 3.
        std::vector<Vec> c(256, Vec{});
        for (const __GlArbBinding &b : a.bindings)
            for (uint32_t i = 0; i < b.count; i++)
                c[b.reg + i] = BoundValue(p, b, i);
        const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
        ScShaderOutput &o = const_cast<__CilShaderVariant *>(v)->output;
        // A pixel program's input layout is read from the compiled variant, a vertex program's
        // from the shader's compile context.
        const ScInputDeclBlock &in = fragment ? *scOutputInputBlock(&o, SC_KIND_PIXEL) : shader->context->inputs;
        simhw::ShaderUnit::Lane lanes[4];
        for (uint32_t l = 0; l < 4; l++) {
            lanes[l] = simhw::ShaderUnit::Lane{};
            for (uint32_t slot = 0; slot < SC_INPUT_SLOTS; slot++) {
                // A slot counts only when its mask bit is set; the null pointer otherwise makes
                // the component loop below do nothing.
                const ScIoSlot *io = (in.mask >> slot & 1) ? in.slots[slot] : nullptr;
                for (uint32_t k = 0; io && k < 4; k++) {
                    const ScIoComponent &ioc = io->c[k];
                    // Components that are absent or have no register from 0 to 255 are skipped,
                    // which also keeps the index into temp in range.
                    if (!(ioc.flags & SC_IOC_PRESENT) || ioc.hwNumber < 0 || ioc.hwNumber >= 256)
                        continue;
                    const Vec value = input(ioc.usage, ioc.flags >> SC_IOC_USAGE_INDEX_SHIFT, l);
                    // Registers hold raw 32-bit patterns, so the double is narrowed to float and
                    // its bits are stored.
                    lanes[l].temp[ioc.hwNumber] = std::bit_cast<uint32_t>(float(value[k]));
                }
            }
        }
        simhw::ShaderUnit unit(
            [&](uint32_t at, uint64_t *w) {
                // An instruction is 8 bytes, so codeSize / 8 is their number; a fetch beyond it
                // returns false and the unit can report an error. memcpy avoids assuming how the
                // code is aligned.
                if (at >= v->codeSize / 8)
                    return false;
                std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
                return true;
            },
            [&](uint32_t reg, uint32_t comp, uint32_t *w) {
                const ScContext *x = shader->context;
                // Constants that the compiler placed in its own table take precedence over the
                // bound values in c.
                if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                    const ScConstGroup &g = x->constTable->groups[reg >> 4];
                    // A group holds 16 registers of four values with one valid bit per value.
                    // Register 18, component 2 is group 1, position 4 * 2 + 2 = 10, so bit 10 of
                    // the first mask word decides.
                    const uint32_t pos = 4 * (reg & 15) + (comp & 3);
                    if (g.valueMask[pos >> 5] >> (pos & 31) & 1) {
                        *w = g.values[pos];
                        return true;
                    }
                }
                if (reg >= 256)
                    return false;
                *w = std::bit_cast<uint32_t>(float(c[reg][comp & 3]));
                return true;
            });
        // Answers texture lookups from the test's texel function. The vertex tests pass a null
        // one, which must not be called, so their programs may not sample.
        unit.SetSampler([&](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *l, uint32_t count, std::string *) {
            const uint32_t mask = (w.resource >> 25) & 0xF;
            for (uint32_t i = 0; i < count; ++i) {
                Vec coords;
                // Coordinates come from four neighbouring registers, wrapping inside their aligned
                // group: starting at 6 the order is 6, 7, 4, 5. The result below is stored the
                // same way.
                for (uint32_t k = 0; k < 4; ++k)
                    coords[k] = std::bit_cast<float>(l[i].temp[(w.src0Index & ~3u) | ((w.src0Index + k) & 3u)]);
                // A projective lookup divides x, y and z by w before the texel is taken; w itself
                // is left as it was.
                if (!w.vector && (w.word >> 55 & 1))
                    for (uint32_t k = 0; k < 3; ++k)
                        coords[k] /= coords[3];
                const Vec t = texel(i, coords);
                // Registers outside the write mask keep their value, since the compiler may have
                // put something else there.
                for (uint32_t k = 0; k < 4; ++k)
                    if (mask & (1u << k))
                        l[i].temp[(w.dstIndex & ~3u) | ((w.dstIndex + k) & 3u)] = std::bit_cast<uint32_t>(float(t[k]));
            }
            return true;
        });
        if (!unit.Run(lanes, 4)) {
            ADD_FAILURE() << unit.Error();
            return false;
        }
        const ScOutputDeclBlock *outs = scOutputOutputBlock(&o, fragment ? SC_KIND_PIXEL : SC_KIND_VERTEX);
        // The reader runs once per lane. A fatal assertion inside it ends that lane's checks only,
        // and Run still returns true.
        for (uint32_t l = 0; l < 4; l++)
            read(l, outs, lanes[l]);
        return true;
    }

    // Finds an output by usage and index and reads its registers. False means that the program has
    // no such output. Components that are not present keep what the caller had in value, so start
    // from zeros or compare with a mask.
    static bool Output(const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &lane, uint32_t usage,
                       uint32_t index, Vec *value)
    {
        ULONG slot = 0, comp = 0;
        if (!scFindDeclByUsage(outs, &slot, &comp, usage, index) || !outs->slots[slot])
            return false;
        for (uint32_t k = 0; k < 4; k++) {
            const ScIoComponent &ioc = outs->slots[slot]->c[k];
            if ((ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256)
                (*value)[k] = std::bit_cast<float>(lane.temp[ioc.hwNumber]);
        }
        return true;
    }

    __GlHwContext *hw_ = nullptr;
    // Programs uploaded by Run, owned by the fixture until TearDown.
    std::vector<__CilShader *> shaders_;
};

// The tolerance is 0.002 up to magnitude 1 and grows with the expected value above that: for 5 it
// is 0.01. Bits of mask choose components, x being bit 0, so 0x3 compares x and y.
void ExpectNear(const Vec &got, const Vec &want, const std::string &what, uint32_t mask = 0xF)
{
    for (int i = 0; i < 4; i++) {
        if (mask >> i & 1) {
            EXPECT_NEAR(got[i], want[i], 2e-3 * std::max(1.0, std::fabs(want[i]))) << what << " component " << i;
        }
    }
}

// n = 3 gives the DP3 result, leaving w out.
double Dot(const Vec &a, const Vec &b, int n = 4)
{
    double s = 0;
    for (int i = 0; i < n; i++)
        s += a[i] * b[i];
    return s;
}

// y runs 0.2, 0.35, 0.5, 0.65, so the comparison with 0.3 in the first vertex test goes one way in
// lane 0 and the other way in the rest.
Vec LanePosition(uint32_t l)
{
    return {0.4 - 0.3 * l, 0.2 + 0.15 * l, 0.3 - 0.05 * l, 1};
}
// y falls from 0.5 to -0.1, which gives ABS a negative value in lane 3. The zero w shows whether
// DPH really takes its w term from the second operand alone.
Vec LaneNormal(uint32_t l)
{
    return {0.2 + 0.1 * l, 0.5 - 0.2 * l, 0.8, 0.0};
}

// Covers transform, arithmetic, comparisons, swizzles and an inline literal in one program, with
// three kinds of output.
TEST_F(ArbRun, VertexProgramOfTheCommonInstructionsGivesTheArbResults)
{
    const std::string text = "!!ARBvp1.0\n"
                             "# transform and a few derived values\n"
                             "ATTRIB pos = vertex.position;\n"
                             "ATTRIB nrm = vertex.normal;\n"
                             "PARAM mvp[4] = { state.matrix.mvp };\n"
                             "PARAM k = program.env[3];\n"
                             "PARAM m = program.env[5];\n"
                             "TEMP r, s;\n"
                             "DP4 result.position.x, mvp[0], pos;\n"
                             "DP4 result.position.y, mvp[1], pos;\n"
                             "DP4 result.position.z, mvp[2], pos;\n"
                             "DP4 result.position.w, mvp[3], pos;\n"
                             "MAD r, nrm, k, m;\n"
                             "DP3 s.x, nrm, nrm;\n"
                             "RSQ s.y, s.x;\n"
                             "MUL s.z, nrm.y, s.y;\n"
                             "SUB s.w, pos.x, k.y;\n"
                             "MOV result.color, s;\n"
                             "SGE r.x, pos.y, k.z;\n"
                             "SLT r.y, pos.y, k.z;\n"
                             "MAX r.z, nrm.x, -k.w;\n"
                             "MOV result.texcoord[1].xy, r;\n"
                             "ADD result.color.secondary, r.wzyx, {0.25, 0.5, 0.75, 1.0};\n"
                             "END\n";
    const Assembled a = Assemble(text, false);
    ASSERT_EQ(a.result, 0u) << a.message;
    EXPECT_EQ(a.tokens.front(), 0xFFFE0200u);
    EXPECT_EQ(a.tokens.back(), 0x0000FFFFu);
    // The program writes texcoord[1].xy, so bits 0 and 1 are set for that unit.
    EXPECT_EQ(a.texCoordMasks[1], 0x3u);
    Params p;
    p.env[3] = {0.5, -0.25, 0.3, 0.35};
    p.env[5] = {0.1, 0.2, -0.3, 0.4};
    bool ran = Run(
        a, false, p,
        [](uint32_t usage, uint32_t, uint32_t l) {
            // Usage 3 is the normal. Other usages read zero.
            return usage == SC_USAGE_POSITION ? LanePosition(l) : usage == 3 ? LaneNormal(l) : Vec{};
        },
        nullptr,
        [&](uint32_t l, const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &lane) {
            const Vec pos = LanePosition(l), n = LaneNormal(l), &k = p.env[3], &m = p.env[5];
            Vec wantPos;
            for (int i = 0; i < 4; i++)
                wantPos[i] = Dot(p.mvp[i], pos);
            Vec r, s;
            // MAD fills the whole of r, but x, y and z are overwritten below, as in the program;
            // r.w stays 0 * 0.35 + 0.4 = 0.4.
            for (int i = 0; i < 4; i++)
                r[i] = n[i] * k[i] + m[i];
            s[0] = Dot(n, n, 3);
            // RSQ works on the absolute value of its operand.
            s[1] = 1 / std::sqrt(std::fabs(s[0]));
            s[2] = n[1] * s[1];
            s[3] = pos[0] - k[1];
            r[0] = pos[1] >= k[2] ? 1 : 0;
            r[1] = pos[1] < k[2] ? 1 : 0;
            r[2] = std::max(n[0], -k[3]);
            // The wzyx swizzle reverses r before the literal is added. In lane 0 r is {0, 1, 0.2,
            // 0.4}, so the sum is {0.65, 0.7, 1.75, 1.0}, whose third component is then clamped to
            // 1.
            Vec secondary = {r[3] + 0.25, r[2] + 0.5, r[1] + 0.75, r[0] + 1.0};
            // Colour outputs are clamped to [0, 1] on their way out.
            for (int i = 0; i < 4; i++) {
                secondary[i] = std::clamp(secondary[i], 0.0, 1.0);
                // Lane 3 reaches the lower bound: s.w is -0.5 + 0.25 = -0.25 and must come out as
                // 0.
                s[i] = std::clamp(s[i], 0.0, 1.0);
            }
            Vec got{};
            ASSERT_TRUE(Output(outs, lane, SC_USAGE_POSITION, 0, &got));
            ExpectNear(got, wantPos, "position lane " + std::to_string(l));
            ASSERT_TRUE(Output(outs, lane, SC_USAGE_COLOR, 0, &got));
            ExpectNear(got, s, "primary lane " + std::to_string(l));
            ASSERT_TRUE(Output(outs, lane, SC_USAGE_COLOR, 1, &got));
            ExpectNear(got, secondary, "secondary lane " + std::to_string(l));
            ASSERT_TRUE(Output(outs, lane, SC_USAGE_TEXCOORD, 1, &got));
            // Only x and y are compared, because the program does not write the other two.
            ExpectNear(got, r, "texcoord 1 lane " + std::to_string(l), 0x3);
        });
    EXPECT_TRUE(ran);
}

Vec LaneTexCoord(uint32_t l)
{
    return {0.3 + 0.1 * l, 0.6 - 0.05 * l, 0.45, 1.0};
}
Vec LaneColour(uint32_t l)
{
    return {0.9 - 0.1 * l, 0.3 + 0.1 * l, 0.5, 0.75};
}
// The texture is a formula of its coordinates, so a swapped or wrongly scaled coordinate changes
// the colour. Alpha is constant.
Vec Texel(const Vec &c)
{
    return {c[0] * 0.5, c[1] * 0.25 + 0.1, c[0] * c[1], 0.8};
}

// Follows one texture sample through multiply, compare, interpolate and a saturated move to the
// colour output.
TEST_F(ArbRun, FragmentProgramOfTheCommonInstructionsGivesTheArbResults)
{
    const std::string text = "!!ARBfp1.0\n"
                             "OPTION ARB_precision_hint_fastest;\n"
                             "ATTRIB tc = fragment.texcoord[0];\n"
                             "ATTRIB col = fragment.color;\n"
                             "PARAM e = program.env[1];\n"
                             "PARAM l = program.local[2];\n"
                             "TEMP t, u, w;\n"
                             "TEX t, tc, texture[0], 2D;\n"
                             "MUL u, t, col;\n"
                             "MAD u, u, e, l;\n"
                             "CMP w, l.x, e.y, e.z;\n"
                             "LRP t, e.w, u, col;\n"
                             "ADD t.w, w.x, w.y;\n"
                             "MOV_SAT result.color, t;\n"
                             "END\n";
    const Assembled a = Assemble(text, true);
    ASSERT_EQ(a.result, 0u) << a.message;
    EXPECT_EQ(a.tokens.front(), 0xFFFF0200u);
    ASSERT_EQ(a.samplers.size(), 1u);
    EXPECT_EQ(a.samplers[0].target, 2u);
    Params p;
    // e supplies a MAD factor, both CMP choices (0.7 and 0.2) and the LRP weight 0.6. The negative
    // l.x below makes CMP take the first choice.
    p.env[1] = {0.5, 0.7, 0.2, 0.6};
    p.local[2] = {-0.2, 0.15, 0.25, 0.35};
    bool ran = Run(
        a, true, p,
        [](uint32_t usage, uint32_t, uint32_t l) {
            // Anything else (the perspective divisor) reads 1.
            return usage == SC_USAGE_COLOR      ? LaneColour(l)
                   : usage == SC_USAGE_TEXCOORD ? LaneTexCoord(l)
                                                : Vec{1, 1, 1, 1};
        },
        [](uint32_t, const Vec &c) { return Texel(c); },
        [&](uint32_t lane, const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &regs) {
            const Vec &e = p.env[1], &lp = p.local[2], col = LaneColour(lane);
            const Vec t0 = Texel(LaneTexCoord(lane));
            Vec u, w, t;
            for (int i = 0; i < 4; i++) {
                u[i] = t0[i] * col[i] * e[i] + lp[i];
                // CMP's operands are scalar suffixes, so one comparison decides for the whole
                // vector: -0.2 is below 0 and each component becomes 0.7.
                w[i] = lp[0] < 0 ? e[1] : e[2];
                // LRP weights its second operand by the first and its third by the remainder, here
                // 0.6 and 0.4.
                t[i] = e[3] * u[i] + (1 - e[3]) * col[i];
            }
            // 0.7 + 0.7 = 1.4 lies above 1 on purpose of the check: without the _SAT clamp alpha
            // would come out wrong.
            t[3] = w[0] + w[1];
            for (double &x : t)
                x = std::min(1.0, std::max(0.0, x));
            Vec got{};
            ASSERT_TRUE(Output(outs, regs, SC_USAGE_COLOR, 0, &got));
            ExpectNear(got, t, "colour lane " + std::to_string(lane));
        });
    EXPECT_TRUE(ran);
}

// Covers the less common opcodes, addressing relative to an address register, and the option that
// supplies the position transform. Each result goes to its own texture coordinate, so a failure
// points to a few instructions.
TEST_F(ArbRun, VertexProgramOfTheOtherInstructionsGivesTheArbResults)
{
    const std::string text = "!!ARBvp1.0\n"
                             "OPTION ARB_position_invariant;\n"
                             "ATTRIB n = vertex.normal;\n"
                             "PARAM k = program.env[0];\n"
                             "PARAM table[4] = { program.env[1..4] };\n"
                             "ADDRESS a;\n"
                             "TEMP r, s, t;\n"
                             "DPH r.x, n, k;\n"
                             "FLR r.y, k.w;\n"
                             "FRC r.z, k.w;\n"
                             "ABS r.w, n.y;\n"
                             "MOV result.texcoord[0], r;\n"
                             "XPD s.xyz, n, k;\n"
                             "POW s.w, k.x, k.y;\n"
                             "MOV result.texcoord[1], s;\n"
                             "EX2 t.x, k.z;\n"
                             "LG2 t.y, k.x;\n"
                             "SWZ t.zw, n, -x, 1, 0, y;\n"
                             "MOV result.texcoord[2], t;\n"
                             "LIT result.texcoord[3], k;\n"
                             "DST result.texcoord[4], n, k;\n"
                             "ARL a.x, k.w;\n"
                             "MOV result.texcoord[5], table[a.x + 1];\n"
                             "SWZ result.texcoord[6], k, 0, -w, z, -1;\n"
                             "PARAM j = 4.5;\n"
                             "ARL a.x, j.x;\n"
                             "MOV result.texcoord[7], table[a.x - 3];\n"
                             "END\n";
    const Assembled a = Assemble(text, false);
    ASSERT_EQ(a.result, 0u) << a.message;
    Params p;
    // k.w = 2.25 has a fraction, so FLR gives 2, FRC 0.25 and ARL loads 2.
    p.env[0] = {0.6, 1.5, 0.7, 2.25};
    // The four table entries differ in x, y and w, so reading the wrong element shows.
    for (int i = 1; i <= 4; i++)
        p.env[i] = {0.1 * i, -0.2 * i, 0.3, 1.0 + i};
    bool ran = Run(
        a, false, p,
        [](uint32_t usage, uint32_t, uint32_t l) {
            return usage == SC_USAGE_POSITION ? LanePosition(l) : usage == 3 ? LaneNormal(l) : Vec{};
        },
        nullptr,
        [&](uint32_t l, const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &lane) {
            const Vec pos = LanePosition(l), n = LaneNormal(l), &k = p.env[0];
            Vec want[8];
            // DPH is the three-component dot product plus k.w, with n.w ignored.
            want[0] = {n[0] * k[0] + n[1] * k[1] + n[2] * k[2] + k[3], std::floor(k[3]), k[3] - std::floor(k[3]),
                       std::fabs(n[1])};
            // The cross product fills x, y and z through the write mask, and POW then adds w.
            want[1] = {n[1] * k[2] - n[2] * k[1], n[2] * k[0] - n[0] * k[2], n[0] * k[1] - n[1] * k[0],
                       std::pow(k[0], k[1])};
            // SWZ builds {-x, 1, 0, y}, but the mask .zw lets only 0 and n.y through; x and y keep
            // the EX2 and LG2 results.
            want[2] = {std::exp2(k[2]), std::log2(k[0]), 0, n[1]};
            // LIT's operand has the diffuse term in x, the specular base in y and the exponent in
            // w. Negative terms become 0 and the exponent is limited to 128 either way; here z is
            // 1.5 to the power 2.25, about 2.49.
            const double y = std::max(k[0], 0.0), w = std::clamp(k[3], -128.0, 128.0);
            want[3] = {1, y, k[0] > 0 ? std::pow(std::max(k[1], 0.0), w) : 0, 1};
            // DST multiplies only y; z comes from the first operand and w from the second.
            want[4] = {1, n[1] * k[1], n[2], k[3]};
            // table[0] is env[1], and a.x is 2, so table[a.x + 1] is table[3], that is env[4].
            want[5] = p.env[1 + int(std::floor(k[3])) + 1];
            // SWZ takes constants and signs per component, so {0, -w, z, -1} is {0, -2.25, 0.7,
            // -1}.
            want[6] = {0, -k[3], k[2], -1};
            // The second ARL floors 4.5 to 4; table[4 - 3] is env[2]. This checks a negative
            // offset and that the reloaded address is used.
            want[7] = p.env[1 + 4 - 3];
            Vec got{};
            ASSERT_TRUE(Output(outs, lane, SC_USAGE_POSITION, 0, &got));
            Vec wantPos;
            // The program has no write to result.position. The position-invariant option must
            // produce this transform by itself.
            for (int i = 0; i < 4; i++)
                wantPos[i] = Dot(p.mvp[i], pos);
            ExpectNear(got, wantPos, "position lane " + std::to_string(l));
            for (uint32_t u = 0; u < 8; u++) {
                ASSERT_TRUE(Output(outs, lane, SC_USAGE_TEXCOORD, u, &got)) << u;
                ExpectNear(got, want[u], "texcoord " + std::to_string(u) + " lane " + std::to_string(l));
            }
        });
    EXPECT_TRUE(ran);
}

// The same program is run without fog and with the three fog options. Its colour is built from
// three partial writes, and the expected value blends the finished colour once.
TEST_F(ArbRun, FragmentFogAndPartialColourWrites)
{
    struct Case {
        const char *option;
        uint32_t mode; // 0 none, 1 linear, 2 exp, 4 exp2
    };
    const Case cases[] = {{"", 0}, {"OPTION ARB_fog_linear;\n", 1}, {"OPTION ARB_fog_exp;\n", 2},
                          {"OPTION ARB_fog_exp2;\n", 4}};
    for (const Case &c : cases) {
        const std::string text = std::string("!!ARBfp1.0\n") + c.option +
                                 "PARAM e = program.env[0];\n"
                                 "MUL result.color.xy, fragment.color, e;\n"
                                 "SUB result.color.z, e.w, fragment.color.z;\n"
                                 "MOV result.color.w, e.y;\n"
                                 "END\n";
        const Assembled a = Assemble(text, true);
        ASSERT_EQ(a.result, 0u) << a.message;
        Params p;
        p.env[0] = {0.5, 0.8, 0.3, 0.9};
        const Vec fogColour = {0.2, 0.4, 0.6, 1.0}, fogParams = {0.35, 1.0, 5.0, 0.25}; // density, start, end, 1/(end-start)
        // Distances 1.5, 2.25, 3 and 3.75 lie between start 1 and end 5, so linear fog gives
        // 0.875, 0.6875, 0.5 and 0.3125 without reaching a clamp.
        auto fogAt = [](uint32_t l) { return 1.5 + 0.75 * l; };
        p.fogColour = fogColour;
        p.fogParams = fogParams;
        bool ran = Run(
            a, true, p,
            [&](uint32_t usage, uint32_t, uint32_t l) {
                // Usage 6 is the fog coordinate, with the distance in x.
                return usage == SC_USAGE_COLOR ? LaneColour(l)
                       : usage == 6            ? Vec{fogAt(l), 0, 0, 1}
                                               : Vec{1, 1, 1, 1};
            },
            nullptr,
            [&](uint32_t lane, const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &regs) {
                const Vec col = LaneColour(lane), &e = p.env[0];
                Vec want = {col[0] * e[0], col[1] * e[1], e[3] - col[2], e[1]};
                const double z = fogAt(lane);
                // A factor of 1 keeps the program's colour, which is the result expected without a
                // fog option.
                double f = 1;
                if (c.mode == 1)
                    f = std::clamp((fogParams[2] - z) * fogParams[3], 0.0, 1.0);
                else if (c.mode == 2)
                    f = std::clamp(std::exp(-fogParams[0] * z), 0.0, 1.0);
                else if (c.mode == 4)
                    f = std::clamp(std::exp(-(fogParams[0] * z) * (fogParams[0] * z)), 0.0, 1.0);
                // Fog blends x, y and z only; alpha stays the program's e.y.
                for (int i = 0; i < 3; i++)
                    want[i] = f * want[i] + (1 - f) * fogColour[i];
                Vec got{};
                ASSERT_TRUE(Output(outs, regs, SC_USAGE_COLOR, 0, &got));
                ExpectNear(got, want, std::string(c.option) + "colour lane " + std::to_string(lane));
            });
        EXPECT_TRUE(ran) << c.option;
    }
}

// Covers trigonometry, a biased lookup, an array that mixes a parameter with a literal, and a
// second colour output, which the draw-buffers option permits.
TEST_F(ArbRun, FragmentProgramOfTheOtherInstructionsGivesTheArbResults)
{
    const std::string text = "!!ARBfp1.0\n"
                             "OPTION ARB_draw_buffers;\n"
                             "PARAM k = program.env[0];\n"
                             "PARAM two[2] = { program.local[0], { 0.25, 0.5, 2, -1 } };\n"
                             "TEMP r, s, t;\n"
                             "SIN r.x, k.x;\n"
                             "COS r.y, k.y;\n"
                             "SCS s.xy, k.z;\n"
                             "FLR r.z, k.w;\n"
                             "SLT r.w, fragment.texcoord[0].x, fragment.texcoord[1].y;\n"
                             "TXB t, fragment.texcoord[1], texture[3], 2D;\n"
                             "DP3 s.z, t, two[1];\n"
                             "SGE s.w, k.x, two[0].y;\n"
                             "MOV result.color, r;\n"
                             "MOV result.color[1], s;\n"
                             "MUL result.depth, s, k;\n"
                             "END\n";
    const Assembled a = Assemble(text, true);
    ASSERT_EQ(a.result, 0u) << a.message;
    ASSERT_EQ(a.samplers.size(), 1u);
    // The map records the unit the program named, 3, although it uses just one sampler.
    EXPECT_EQ(a.samplers[0].unit, 3u);
    Params p;
    p.env[0] = {0.7, -1.2, 2.1, 1.75};
    p.local[0] = {0.1, 0.4, 0.2, 0.3};
    // n is the coordinate set, so a mix-up of sets 0 and 1 shows. w is 2, which a biased lookup
    // must treat as a bias: dividing by it would halve the coordinates and change the texel.
    auto tex = [](uint32_t l, uint32_t n) { return Vec{0.2 + 0.1 * l + 0.3 * n, 0.5 - 0.1 * l * n, 0.25, 2.0}; };
    bool ran = Run(
        a, true, p,
        [&](uint32_t usage, uint32_t index, uint32_t l) {
            return usage == SC_USAGE_TEXCOORD ? tex(l, index) : Vec{1, 1, 1, 1};
        },
        [](uint32_t, const Vec &c) { return Texel(c); },
        [&](uint32_t lane, const ScOutputDeclBlock *outs, const simhw::ShaderUnit::Lane &regs) {
            const Vec &k = p.env[0];
            // SLT compares 0.2 + 0.1 l with 0.5 - 0.1 l: true in lanes 0 and 1, false in lanes 2
            // and 3.
            const Vec r = {std::sin(k[0]), std::cos(k[1]), std::floor(k[3]), tex(lane, 0)[0] < tex(lane, 1)[1] ? 1.0 : 0.0};
            const Vec t = Texel(tex(lane, 1));
            // SCS puts the cosine in x and the sine in y. cos(2.1) is about -0.505 and is expected
            // as it is, with no clamp to 0.
            const Vec s = {std::cos(k[2]), std::sin(k[2]), t[0] * 0.25 + t[1] * 0.5 + t[2] * 2,
                           k[0] >= p.local[0][1] ? 1.0 : 0.0};
            Vec got{};
            ASSERT_TRUE(Output(outs, regs, SC_USAGE_COLOR, 0, &got));
            ExpectNear(got, r, "colour lane " + std::to_string(lane));
            ASSERT_TRUE(Output(outs, regs, SC_USAGE_COLOR, 1, &got));
            ExpectNear(got, s, "colour 1 lane " + std::to_string(lane));
        });
    EXPECT_TRUE(ran);
}

TEST_F(ArbRun, KillDiscardsThePixelsWithANegativeComponent)
{
    // Lane l reads texcoord x = 0.5 - 0.3 l: lanes 2 and 3 are below 0.
    const Assembled a = Assemble("!!ARBfp1.0\nKIL fragment.texcoord[0];\nMOV result.color, fragment.color;\nEND\n", true);
    ASSERT_EQ(a.result, 0u) << a.message;
    Params p;
    bool ran = Run(
        a, true, p,
        [](uint32_t usage, uint32_t, uint32_t l) {
            // y and z stay positive, so x alone decides which lanes are killed.
            return usage == SC_USAGE_TEXCOORD ? Vec{0.5 - 0.3 * l, 0.2, 0.1, 1}
                   : usage == SC_USAGE_COLOR  ? LaneColour(l)
                                              : Vec{1, 1, 1, 1};
        },
        nullptr,
        [&](uint32_t lane, const ScOutputDeclBlock *, const simhw::ShaderUnit::Lane &regs) {
            // The lane's alive flag is checked, not its colour, since a killed lane has no colour
            // that counts.
            EXPECT_EQ(regs.alive(), lane < 2) << "lane " << lane;
        });
    EXPECT_TRUE(ran);
}

// ---- Token forms ----------------------------------------------------------------

TEST(ArbTokens, ShortestVertexProgramWithoutHeader)
{
    // The header is absent on purpose of the form under test: the scanner skips one where it finds
    // it and does not ask for one.
    const Assembled a = Assemble("MOV result.position, vertex.position; END", false);
    ASSERT_EQ(a.result, 0u) << a.message;
    // Version, the built-in literal's definition, the input's declaration,
    // the move, the end.
    const std::vector<uint32_t> want = {0xFFFE0200u, 0x05000051u, 0xA00F0000u, 0, std::bit_cast<uint32_t>(-1.0f),
                                        std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(0.5f),
                                        0x0200001Fu, 0x00000000u, 0x900F0000u,
                                        0x02000001u, 0x800F0000u | 4u << 28, 0x90E40000u,
                                        0x0000FFFFu};
    // Compares the whole stream, so a change in the order of definitions, declarations and code
    // fails here, as does an added word.
    EXPECT_EQ(a.tokens, want);
    // One attribute is read, so one usage is reported.
    ASSERT_EQ(a.usages.size(), 1u);
    EXPECT_EQ(a.usages[0], 0u);
}

// Instructions of a stream after the definitions and declarations, each as
// its opcode and its operand tokens.
std::vector<std::vector<uint32_t>> Code(const std::vector<uint32_t> &t)
{
    std::vector<std::vector<uint32_t>> out;
    // Starts at 1 to pass the version token and stops at the end token.
    for (size_t i = 1; i < t.size() && t[i] != 0x0000FFFFu;) {
        // Bits 24-27 of an instruction word count the words after it. 0x05000051 is opcode 81 with
        // 5 more words, so the next instruction is 6 words on.
        const uint32_t n = t[i] >> 24 & 0xF;
        const uint32_t op = t[i] & 0xFFFF;
        // 81 defines a constant and 31 declares a register; both are left out of the result.
        if (op != 81 && op != 31)
            out.emplace_back(t.begin() + i, t.begin() + std::min(t.size(), i + 1 + n));
        i += 1 + n;
    }
    return out;
}

TEST(ArbTokens, RewritesForTheShaderModels)
{
    // Three distinct constants: two go through assembler temporaries first.
    const Assembled mad = Assemble("PARAM c[3] = { program.env[0..2] }; TEMP r;"
                                   "MAD r, c[0], c[1], c[2]; MOV result.position, r; END", false);
    ASSERT_EQ(mad.result, 0u) << mad.message;
    const auto code = Code(mad.tokens);
    ASSERT_GE(code.size(), 3u);
    // Opcode 1 is a move and 4 is the multiply-add: two moves come first, then the MAD.
    EXPECT_EQ(code[0][0] & 0xFFFF, 1u);
    EXPECT_EQ(code[1][0] & 0xFFFF, 1u);
    EXPECT_EQ(code[2][0] & 0xFFFF, 4u);
    // The three env parameters are one binding of three registers.
    ASSERT_EQ(mad.bindings.size(), 1u);
    EXPECT_EQ(mad.bindings[0].count, 3u);
    // Low byte 2 marks a range, here from index 0 to index 2.
    EXPECT_EQ(mad.bindings[0].selectors[0], 2u | 0u << 16 | 2u << 24);

    // CMP writes its sources a, c, b.
    const Assembled cmp = Assemble("!!ARBfp1.0 TEMP a, b, c, r; MOV a, 0; MOV b, 1; MOV c, 0.5;"
                                   "CMP r, a, b, c; MOV result.color, r; END", true);
    ASSERT_EQ(cmp.result, 0u) << cmp.message;
    const auto cc = Code(cmp.tokens);
    ASSERT_GE(cc.size(), 4u);
    // The three moves into a, b and c come first, so the CMP is the fourth instruction.
    ASSERT_EQ(cc[3][0] & 0xFFFF, 88u);
    // The low 11 bits of an operand are its register number, and a, b, c were given 0, 1, 2. The
    // order 0, 2, 1 is needed because ARB picks its second source for a negative first one, while
    // opcode 88 picks it for a first one that is not negative.
    EXPECT_EQ(cc[3][2] & 0x7FF, 0u);
    EXPECT_EQ(cc[3][3] & 0x7FF, 2u);
    EXPECT_EQ(cc[3][4] & 0x7FF, 1u);

    // A projective lookup into the colour output: control 1, t1 declared
    // xyz, s2 declared 2D, an assembler temporary and a move.
    const Assembled txp = Assemble("!!ARBfp1.0 TXP result.color, fragment.texcoord[1], texture[2], 2D; END", true);
    ASSERT_EQ(txp.result, 0u) << txp.message;
    bool t1 = false, s2 = false;
    for (size_t i = 0; i + 2 < txp.tokens.size(); i++) {
        // Bits 16-19 are the write mask, where 7 is xyz; 3 << 28 is the register type and the low
        // bits the number. The declaration has no w even though the lookup divides by it.
        if (txp.tokens[i] == 0x0200001Fu && txp.tokens[i + 2] == (0x80070000u | 3u << 28 | 1u))
            t1 = true;
        // The register type is split: its low three bits are at 28 and the next ones at 11, so 2
        // << 28 with 1 << 11 is type 10, and the number is 2.
        if (txp.tokens[i] == 0x0200001Fu && txp.tokens[i + 1] == 0x90000000u &&
            txp.tokens[i + 2] == (0x800F0000u | 2u << 28 | 1u << 11 | 2u))
            s2 = true;
    }
    EXPECT_TRUE(t1);
    EXPECT_TRUE(s2);
    const auto tc = Code(txp.tokens);
    ASSERT_EQ(tc.size(), 2u);
    // The control value sits above the 16-bit opcode: 1 << 16 makes opcode 66 the projective form.
    EXPECT_EQ(tc[0][0] & 0xFFFFFF, 66u | 1u << 16);
    EXPECT_EQ(tc[0][1] >> 28 & 7, 0u); // a temporary
    EXPECT_EQ(tc[1][0] & 0xFFFF, 1u);
    EXPECT_EQ(tc[1][1], 0x800F0000u | 1u << 11); // colour output 0: type 8
}

// ---- Scanning -------------------------------------------------------------------

// A text's tokens as kind letters and texts: k keyword, i identifier, m
// member group, n integer, f float, r range, p punctuation.
std::string Scan(const std::string &text, bool fragment, std::vector<ArbToken> *all = nullptr)
{
    ArbLexer lex(text.data(), static_cast<uint32_t>(text.size()), fragment);
    std::string out;
    // The limit ends the loop even if the scanner stopped making progress or never returned End.
    for (int guard = 0; guard < 1000; guard++) {
        const ArbToken t = lex.next();
        if (t.kind == ArbTok::End)
            break;
        if (all)
            all->push_back(t);
        // Indexed by the value of ArbTok, so the letters must keep the order of that enum. End
        // leaves the loop earlier and is not printed.
        static const char kKinds[] = "_kimnfrpo";
        if (!out.empty())
            out += ' ';
        out += kKinds[static_cast<int>(t.kind)];
        // Integers are printed from their parsed value, which checks the conversion; other kinds
        // print their text, so 1.5e-3 shows where the scanner cut it.
        out += t.kind == ArbTok::Int ? std::to_string(t.intValue) : t.text;
    }
    return out;
}

TEST(ArbScan, TokenClassesAndPositions)
{
    // The cases pair near misses: color with and without a dot before it, .s as a group but .xq as
    // a word, MOV_SAT but not KIL_SAT, 1. as a float but 1..3 as a range. The parentheses vanish,
    // and the other kind's header falls apart into tokens.
    struct Case {
        bool fragment;
        const char *text, *tokens;
    } cases[] = {
        {false, "c[0].x", "ic p[ n0 p] mx"},
        {false, "p[1..3]", "ip p[ n1 r.. n3 p]"},
        {false, "1.5e-3 1. .5 1E+2 7", "f1.5e-3 f1. f.5 f1E+2 n7"},
        {false, "!!ARBvp1.0 MOV r, ( r.xyzw ; # comment\nEND", "kMOV ir p, ir mxyzw p; kEND"},
        {false, "TEMP color; v.color", "kTEMP icolor p; iv p. kcolor"},
        {false, "state.matrix.mvp.row[1]", "kstate p. kmatrix p. kmvp p. krow p[ n1 p]"},
        {false, "t.s r.xq", "it ms ir p. ixq"},
        {true, "r.xg t.rgba MOV_SAT KIL_SAT 2D SHADOW2D", "ir p. ixg it mrgba kMOV_SAT iKIL_SAT k2D kSHADOW2D"},
        {true, "!!ARBvp1.0", "iARBvp1 f.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Scan(c.text, c.fragment), c.tokens) << c.text;

    // Lines count from 0; a carriage return starts the column again.
    std::vector<ArbToken> t;
    Scan("MOV\n  r,\r s;", false, &t);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1].line, 1u);
    EXPECT_EQ(t[1].firstColumn, 2u);
    EXPECT_EQ(t[3].line, 1u);
    EXPECT_EQ(t[3].firstColumn, 1u);
    EXPECT_EQ(t[0].lastColumn, 2u);
}

TEST(ArbErrors, AcceptedForms)
{
    // Forms looser than the grammar suggests that must keep assembling: no header, a stray
    // parenthesis, a variable named color, a lower-case attrib, an array without a size.
    // vertex.normal may stand beside attrib[3]; the error table has the clash with attrib[2].
    const struct {
        bool fragment;
        const char *text;
    } cases[] = {
        {false, "MOV result.position, vertex.position; END"},
        {false, "TEMP color; MOV color, vertex.color; MOV result.color, color; END"},
        {true, "!!ARBfp1.0 OPTION ARB_precision_hint_nicest; MOV result.color, fragment.color; END"},
        {false, "MOV result.position, ( vertex.position; END"},
        {false, "PARAM m[] = { state.matrix.mvp.row[1..1] }; MOV result.position, m[0]; END"},
        {true, "!!ARBfp1.0 OPTION ARB_draw_buffers; MOV result.color[3], fragment.color; END"},
        {false, "MOV result.position, vertex.normal; MOV result.color, vertex.attrib[3]; END"},
        {false, "attrib n = vertex.attrib[4]; MOV result.position, n; END"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Assembled a = Assemble(cases[i].text, cases[i].fragment);
        EXPECT_EQ(a.result, 0u) << cases[i].text << a.message;
        EXPECT_EQ(a.status, -1) << cases[i].text;
    }
    // Only the elements of an array that are read take registers.
    const Assembled sparse = Assemble("PARAM big[320] = { program.env[0..255], program.local[0..63] };"
                                      "ADD result.position, big[300], big[2]; END", false);
    ASSERT_EQ(sparse.result, 0u) << sparse.message;
    // The array has 320 elements but two are read, so there are two bindings of one register.
    ASSERT_EQ(sparse.bindings.size(), 2u);
    EXPECT_EQ(sparse.bindings[0].selectors[0], 1u | 2u << 8);
    // big[300] lies past the 256 env entries, so it is local[300 - 256], that is local[44].
    EXPECT_EQ(sparse.bindings[1].selectors[0], 1u | 44u << 8);
    EXPECT_EQ(sparse.bindings[1].stateCode, 1u | 6u << 4);
    // Light products and texture-generation planes.
    const Assembled states = Assemble("PARAM a = state.lightprod[2].back.diffuse; PARAM b = state.lightprod[1].specular;"
                                      "PARAM c = state.texgen[3].object.r; PARAM d = state.texgen.eye.q;"
                                      "ADD result.position, a, b; ADD result.color, c, d; END", false);
    ASSERT_EQ(states.result, 0u) << states.message;
    ASSERT_EQ(states.bindings.size(), 4u);
    // (sorted by state code)
    EXPECT_EQ(states.bindings[0].stateCode, 2u | 10u << 4 | 5u << 12);
    // Back and diffuse of light 2 come second: property 5 sorts before 9 in the same item,
    // whatever the order of declaration.
    EXPECT_EQ(states.bindings[1].stateCode, 2u | 10u << 4 | 9u << 12 | 4u << 20);
    EXPECT_EQ(states.bindings[1].selectors[0], 1u | 2u << 8);
    // The field at bit 20 outranks the one at bit 12, so 16 with property 24 sorts before 17 with
    // property 23.
    EXPECT_EQ(states.bindings[2].stateCode, 2u | 15u << 4 | 24u << 12 | 16u << 20);
    EXPECT_EQ(states.bindings[2].selectors[0], 1u | 3u << 8);
    EXPECT_EQ(states.bindings[3].stateCode, 2u | 15u << 4 | 23u << 12 | 17u << 20);
    // Bound items before literals, sorted so that rows merge.
    const Assembled sorted = Assemble("PARAM a = state.matrix.mvp.row[1]; PARAM l = 3.0; PARAM b = state.matrix.mvp.row[0];"
                                      "PARAM e = program.env[7]; TEMP r; ADD r, a, b; MAD result.position, r, l, e; END",
                                      false);
    ASSERT_EQ(sorted.result, 0u) << sorted.message;
    ASSERT_EQ(sorted.bindings.size(), 2u);
    // Register 0 is taken by the built-in literal's definition, seen in the shortest program's
    // stream, so bound items start at 1.
    EXPECT_EQ(sorted.bindings[0].reg, 1u);
    EXPECT_EQ(sorted.bindings[0].selectors[0], 1u | 7u << 8);
    EXPECT_EQ(sorted.bindings[1].reg, 2u);
    // Rows 1 and 0 were declared in that order and with a literal between them, yet they become
    // one binding for registers 2 and 3.
    EXPECT_EQ(sorted.bindings[1].count, 2u);
    // The row range 0 to 1 is in the fourth selector, where BoundValue reads it.
    EXPECT_EQ(sorted.bindings[1].selectors[3], 2u | 0u << 16 | 1u << 24);
    // Two reads of one state row share a register.
    const Assembled shared = Assemble("PARAM a = state.matrix.mvp.row[0]; PARAM b = state.matrix.mvp.row[0];"
                                      "ADD result.position, a, b; END", false);
    ASSERT_EQ(shared.result, 0u) << shared.message;
    // The two names resolve to the same state, so one binding with one register serves both.
    ASSERT_EQ(shared.bindings.size(), 1u);
    EXPECT_EQ(shared.bindings[0].count, 1u);
    EXPECT_EQ(shared.bindings[0].stateCode, 2u | 14u << 4 | 19u << 12 | 10u << 20);
}

// ---- Errors --------------------------------------------------------------------

struct ErrorCase {
    // Shown when a case fails; it has no part in the check.
    const char *name;
    bool fragment;
    const char *text;
    int32_t status;
    // The complete expected text. Where it gives a position, this is the line and column of the
    // offending token, both counted from 0.
    const char *message;
};

TEST(ArbErrors, EachCheckReportsItsMessageAndPosition)
{
    // In the undeclared-name case q is the tenth character of the third line, hence Error[2,9].
    // Syntax errors have status 0 and quote the token; at the end of the text that token is empty,
    // which is why a lacking END reports ''.
    const ErrorCase cases[] = {
        {"unknown instruction", false, "!!ARBvp1.0\nTEMP r;\nFOO r, r;\nEND\n", 0,
         "\nProgram syntax error,unrecognized identifier:  'FOO'"},
        {"fragment header in a vertex program", false, "!!ARBfp1.0\nEND\n", 0,
         "\nProgram syntax error,unrecognized identifier:  'ARBfp1'"},
        {"undeclared name", false, "!!ARBvp1.0\nTEMP r;\n  MOV r, q;\nEND\n", 3,
         "Error[2,9]:\nIdentifier not defined yet!\n"},
        {"duplicate name", true, "!!ARBfp1.0\nTEMP a;\nPARAM a = 1;\nEND\n", 1,
         "Error[2,6]:\nIdentifier duplicates!\n"},
        {"bad swizzle", false, "TEMP r;\nMOV r, r.xy;\nEND\n", 10,
         "Error[1,9]:\nSwizzle flag for source register not valid!\n"},
        {"mask out of order", false, "TEMP r;\nMOV result.color.yx, r;\nEND\n", 11,
         "Error[1,17]:\nWrite mask for destination register not valid!\n"},
        {"scalar suffix", false, "TEMP r;\nRCP r, r.xyzw;\nEND\n", 12, "Error[1,9]:\nScalar suffix not valid!\n"},
        {"array size", false, "PARAM a[3] = { program.env[0..1] };\nEND\n", 7,
         "Error[0,13]:\nProgram parameter binding array size is too small!\n"},
        {"array element", false, "PARAM a[] = { program.env[0..1] };\nTEMP r;\nMOV r, a[2];\nEND\n", 6,
         "Error[2,9]:\nProgram parameter binding array not fully initialized!\n"},
        {"range order", false, "PARAM m[] = { state.matrix.mvp.row[2..1] };\nEND\n", 5,
         "Error[0,38]:\nFor ranged array index, lower index is bigger than upper index!\n"},
        {"conventional and generic", false, "MOV result.position, vertex.normal;\nMOV result.color, vertex.attrib[2];\nEND\n",
         8, "Error[1,18]:\nConventional attribute binding can not co-exist with generic attribute binding!\n"},
        {"vertex option", false, "OPTION ARB_precision_hint_nicest;\nEND\n", 20, "\nThis feature is not supported yet!\n"},
        {"draw buffers off", true, "!!ARBfp1.0\nMOV result.color[3], fragment.color;\nEND\n", 20,
         "\nThis feature is not supported yet!\n"},
        {"output as a source", true, "!!ARBfp1.0\nOUTPUT o = result.color;\nMOV o, o;\nEND\n", 17,
         "\nSymbol type declaration conflicts with its usage!\n"},
        {"two address registers", false, "ADDRESS a0;\nADDRESS a1;\nEND\n", 19,
         "\nToo much address register declaration!\n"},
        {"index range", false, "MOV result.position, vertex.attrib[16];\nEND\n", 4,
         "Error[0,35]:\nIndex out of valid range!\n"},
        {"option twice", true, "!!ARBfp1.0\nOPTION ARB_fog_exp;\nOPTION ARB_fog_exp;\nEND\n", 1,
         "Error[2,7]:\nIdentifier duplicates!\n"},
        {"weight not a multiple of 4", false, "ATTRIB w = vertex.weight[1];\nEND\n", 18,
         "\nNumber should be dividable by 4!\n"},
        {"matrix index", false, "ATTRIB w = vertex.matrixindex;\nEND\n", 20, "\nThis feature is not supported yet!\n"},
        {"alias of nothing", false, "ALIAS p = q;\nEND\n", 3, "Error[0,10]:\nIdentifier not defined yet!\n"},
        {"address offset", false, "ADDRESS a;\nPARAM t[2] = { program.env[0..1] };\nMOV result.position, t[a.x + 64];\nEND\n",
         4, "Error[2,29]:\nIndex out of valid range!\n"},
        {"address component", false, "ADDRESS a;\nPARAM t[2] = { program.env[0..1] };\nMOV result.position, t[a.y];\nEND\n",
         12, "Error[2,25]:\nScalar suffix not valid!\n"},
        {"ARL mask", false, "ADDRESS a;\nARL a.y, vertex.position.x;\nEND\n", 11,
         "Error[1,6]:\nWrite mask for destination register not valid!\n"},
        {"no END", true, "!!ARBfp1.0\nMOV result.color, fragment.color;\n", 0,
         "\nProgram syntax error,unrecognized identifier:  ''"},
    };
    for (const ErrorCase &c : cases) {
        const Assembled a = Assemble(c.text, c.fragment);
        EXPECT_NE(a.result, 0u) << c.name;
        EXPECT_EQ(a.status, c.status) << c.name;
        // Compared as a whole, so wording, line breaks and position are all fixed by this table.
        EXPECT_EQ(a.message, c.message) << c.name;
        // A program with an error must yield no tokens, not the part assembled before the error.
        EXPECT_TRUE(a.tokens.empty()) << c.name;
    }
}

// Tests both sides of the limit: 32 temporaries assemble, and one more is refused with its own
// status.
TEST(ArbErrors, TheThirtyThirdTemporaryFails)
{
    std::string text = "!!ARBfp1.0\n";
    for (int i = 0; i < 32; i++)
        text += "TEMP t" + std::to_string(i) + ";\n";
    // The declared temporaries are not used, so the limit applies to declarations and not to
    // registers in use.
    const Assembled ok = Assemble(text + "MOV result.color, fragment.color;\nEND\n", true);
    EXPECT_EQ(ok.result, 0u) << ok.message;
    const Assembled bad = Assemble(text + "TEMP t32;\nEND\n", true);
    EXPECT_EQ(bad.status, 15);
    EXPECT_EQ(bad.message, "\nToo much temporary register declaration!\n");
}

TEST(ArbErrors, MalformedAndHugeTextsFailCleanly)
{
    // Cut at every length: each prefix assembles or reports, never reads past its end.
    const std::string text = "!!ARBfp1.0\nPARAM c[2] = { {1, 2.5e-1, .5, 3.}, program.local[0] };\nTEMP t;\n"
                             "TEX t, fragment.texcoord[2], texture[1], CUBE;\nMAD_SAT t.xyz, t, c[0], c[1];\n"
                             "MOV result.color, t;\nEND\n";
    for (size_t n = 0; n <= text.size(); n++) {
        std::string cut = text.substr(0, n);
        // A vector of just the needed size has no NUL after the text, so a memory checker can
        // catch a read one character too far.
        std::vector<char> exact(cut.begin(), cut.end()); // no NUL after the text
        // The array pointers stay null here, so this also covers a request that asks for no
        // bindings, usages or samplers.
        __GlArbAsmRequest rq = {};
        char message[kArbMessageBytes];
        rq.text = exact.data();
        rq.length = static_cast<uint32_t>(exact.size());
        rq.messageBuffer = message;
        rq.messageSize = sizeof message;
        const uint32_t r = __glArbCompileFragmentProgram(&rq);
        // Two lengths assemble: the full text and the text without its last newline, where END is
        // already complete. At the next shorter cut END has become EN and the program is
        // unfinished.
        EXPECT_EQ(r == 0, n == text.size() || n + 1 == text.size()) << n;
        // Called after errors too, when the pointer is null.
        __glArbFreeTokens(rq.tokens);
    }
    // One identifier longer than the scanner's buffer, and a deep brace list.
    const std::string huge = "TEMP " + std::string(20000, 'a') + ";\nEND\n";
    const Assembled h = Assemble(huge, false);
    // 20000 letters exceed the 16384 limit, so the scanner returns an Overlong token and the
    // result is a syntax error, status 0.
    EXPECT_EQ(h.status, 0);
    // The report is cut to the message buffer instead of growing with the identifier.
    EXPECT_EQ(h.message.size(), 255u);
    // 50000 open braces must end in an ordinary syntax error; a parser that recursed once per
    // brace without a limit could exhaust the stack.
    const Assembled braces = Assemble("PARAM p = " + std::string(50000, '{') + ";\nEND\n", false);
    EXPECT_EQ(braces.status, 0);
}

} // namespace arbasm_test
