// Differential tests: random programs of the selected instructions, with
// several constants and inputs per instruction, immediates, every Direct3D 9
// source modifier and result shift, relative addressing and predication,
// compiled through the built-in steps; the EU interpreter runs the lists
// selection left, the reference evaluator the parsed IL, on the same random
// inputs in four lanes, and the outputs must agree.
#include "compiler/isel/tests/differential.h"
#include "compiler/isel/tests/realistic_programs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

namespace
{

// One shader version under test. The stage is vertex when both pixel and geometry are false. sm4
// has to agree with major, because it alone chooses the assembler, the register names and the
// instruction set.
struct Version {
    const char *name;
    bool sm4;
    bool pixel;
    bool geometry;
    ULONG major, minor;
};

// googletest finds this by argument-dependent lookup and prints a failing parameter as, say,
// vs_3_0 instead of as raw bytes.
void PrintTo(const Version &v, std::ostream *os)
{
    *os << v.name << v.major << "_" << v.minor;
}

// Writes one random program as assembler text, together with the register lists the comparison
// needs to feed and read it. Call build() once, then read the three public vectors. A given seed
// fixes the sequence of random numbers drawn.
class Generator
{
  public:
    Generator(const Version &v, unsigned seed) : v_(v), rng_(seed) {}

    // One instruction per entry, in program order. The test assembles them and also prints them
    // when something fails.
    std::vector<std::string> lines;
    std::vector<Input> inputs;
    std::vector<Output> outputs;

    // The order matters: registers first, then whole writes to the temporaries, then the index
    // registers, the random body and finally the outputs. The body may therefore read any of r0 to
    // r3 without meeting an unwritten component, even after partial or predicated writes.
    void build()
    {
        // Has to come first, since the loop below takes r modulo inputs.size(). With the two
        // inputs of ps_1_4, r0 to r3 start as v0, v1, v0, v1.
        defineRegisters();
        // Every temporary starts whole, from an input.
        for (ULONG r = 0; r < kTemps; ++r)
            lines.push_back("mov r" + std::to_string(r) + ", " + inputName(r % inputs.size()));
        // compareOnRandomInputs gives c7.x the value 0, 1 or 2, so the address register holds a
        // small whole number. Version 1 loads it with mov, the later ones with mova.
        if (addressing())
            lines.push_back(v_.major == 1 ? "mov a0.x, c7.x" : "mova a0.x, c7.x");
        if (sm4Relative())
            lines.push_back("mov r4.x, l(2)"); // the index, which no other instruction writes
        // Between 10 and 15 random instructions. A predicated one also appends its setp to lines
        // while instruction() runs, before the returned text is appended, so the setp lands
        // directly ahead of its user.
        const int count = 10 + static_cast<int>(rng_() % 6);
        for (int i = 0; i < count; ++i)
            lines.push_back(instruction());
        // Output o takes temporary o modulo 4. In ps_1_4 the output is r0 itself, so this line
        // becomes mov r0, r0.
        for (size_t o = 0; o < outputs.size(); ++o)
            lines.push_back("mov " + outputName(o) + ", r" + std::to_string(o % kTemps));
    }

  private:
    // Bounds every random destination to r0 to r3, which keeps r4 free for the shader model 4
    // index. Raising it to 5 would let the body overwrite that index.
    static constexpr ULONG kTemps = 4;

    bool d3d9() const { return !v_.sm4; }
    bool vertex() const { return !v_.pixel && !v_.geometry; }
    bool addressing() const { return d3d9() && vertex(); }
    bool predication() const { return d3d9() && v_.major == 3; }
    bool sm4Relative() const { return v_.sm4 && !v_.geometry; }

    // Fills inputs and outputs for the version. A usage of -1 makes the comparison address the
    // interpreter by slot; otherwise it goes by usage and usage index, and the slot is not
    // consulted.
    void defineRegisters()
    {
        if (v_.sm4) {
            for (ULONG i = 0; i < 3; ++i)
                inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
            // A second vertex for v1, so that geometry programs read v[2][1] as well as the inputs
            // of vertex 0.
            if (v_.geometry)
                inputs.push_back(Input{IL_REG_INPUT, 1, 1, 2, -1, 0});
            for (ULONG o = 0; o < 2; ++o)
                outputs.push_back(Output{IL_REG_SM4_OUTPUT, o, o, -1, 0});
            return;
        }
        if (vertex()) {
            for (ULONG i = 0; i < 4; ++i)
                inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
            // Before version 3 a vertex shader writes separate register files for position, colour
            // and texture coordinates, so each output is found by its usage. Version 3 has one
            // output file, found by slot.
            if (v_.major < 3) {
                outputs.push_back(Output{IL_REG_RASTOUT, 0, 0, SC_USAGE_POSITION, 0});
                outputs.push_back(Output{IL_REG_ATTROUT, 0, 3, SC_USAGE_COLOR, 0});
                outputs.push_back(Output{IL_REG_TEXCRDOUT, 1, 6, SC_USAGE_TEXCOORD, 1});
            } else {
                for (ULONG o = 0; o < 3; ++o)
                    outputs.push_back(Output{IL_REG_TEXCRDOUT, o, o, -1, 0});
            }
            return;
        }
        if (v_.major < 3) {
            inputs.push_back(Input{IL_REG_INPUT, 0, 0, 0, SC_USAGE_COLOR, 0});
            inputs.push_back(Input{IL_REG_INPUT, 1, 1, 0, SC_USAGE_COLOR, 1});
            // Texture coordinates are readable here only in version 2. ps_1_4 is left with its two
            // colours.
            if (v_.major == 2)
                for (ULONG t = 0; t < 2; ++t)
                    inputs.push_back(Input{IL_REG_ADDR, t, t + 2, 0, SC_USAGE_TEXCOORD, t});
        } else {
            for (ULONG i = 0; i < 3; ++i)
                inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
        }
        if (v_.major == 1)
            outputs.push_back(Output{IL_REG_TEMP, 0, 0, SC_USAGE_COLOR, 0}); // r0 becomes colour 0
        else
            outputs.push_back(Output{IL_REG_COLOROUT, 0, 0, SC_USAGE_COLOR, 0});
    }

    std::string inputName(size_t i) const
    {
        const Input &in = inputs[i];
        if (v_.geometry)
            return "v[" + std::to_string(in.vertex) + "][" + std::to_string(in.reg) + "]";
        // In a pixel shader the IL_REG_ADDR type is the texture coordinate register, hence the t.
        return (in.type == IL_REG_ADDR ? "t" : "v") + std::to_string(in.reg);
    }
    std::string outputName(size_t o) const
    {
        const Output &out = outputs[o];
        if (v_.sm4)
            return "o" + std::to_string(out.reg);
        switch (out.type) {
        case IL_REG_RASTOUT:
            return "oPos";
        case IL_REG_ATTROUT:
            return "oD" + std::to_string(out.reg);
        case IL_REG_TEXCRDOUT:
            // One register type covers both spellings: oT1 before version 3, o1 in version 3.
            return v_.major < 3 ? "oT" + std::to_string(out.reg) : "o" + std::to_string(out.reg);
        case IL_REG_TEMP:
            return "r0";
        default:
            return "oC" + std::to_string(out.reg);
        }
    }

    // A number from 0 to n - 1; n must not be 0. The literal counts passed by the callers below
    // have to match the lengths of their tables.
    ULONG pick(ULONG n) { return static_cast<ULONG>(rng_() % n); }

    std::string swizzle()
    {
        static const char *kSwizzles[] = {"", ".x", ".y", ".z", ".w", ".yzwx", ".wzyx", ".xxyy", ".zwxy"};
        return kSwizzles[pick(9)];
    }
    std::string mask()
    {
        static const char *kMasks[] = {"", ".x", ".y", ".xy", ".zw", ".xyz", ".yw", ".xzw"};
        return kMasks[pick(8)];
    }
    // A register with values from outside the program (input or constant).
    std::string outside(bool positiveZw)
    {
        (void)positiveZw;
        if (pick(2) == 0)
            return inputName(pick(static_cast<ULONG>(inputs.size())));
        // pick(7) stops at register 6, which keeps register 7, whose x is the relative index, out
        // of ordinary operands.
        if (v_.sm4) {
            if (sm4Relative() && pick(3) == 0)
                return "cb0[r4.x + " + std::to_string(pick(4)) + "]";
            return "cb0[" + std::to_string(pick(7)) + "]";
        }
        // The base is at most 3 and a0.x at most 2, so c3[a0.x] reaches c5 at the furthest, inside
        // the eight constants that are given values.
        if (addressing() && pick(3) == 0)
            return "c" + std::to_string(pick(4)) + "[a0.x]";
        return "c" + std::to_string(pick(7));
    }
    // With any set, half the operands are temporaries, which makes instructions depend on earlier
    // results. The swizzle goes on before the modifier, because the modifier's text wraps or
    // follows the swizzled register.
    std::string source(bool any)
    {
        std::string reg = any && pick(2) == 0 ? "r" + std::to_string(pick(kTemps)) : outside(false);
        reg += swizzle();
        // Shader model 4 has only negation and absolute value as source modifiers; two picks in
        // five leave the operand plain.
        if (v_.sm4) {
            switch (pick(5)) {
            case 0:
                return "-" + reg;
            case 1:
                return "|" + reg + "|";
            case 2:
                return "-|" + reg + "|";
            default:
                return reg;
            }
        }
        // Four picks in twelve leave the operand plain. The modifiers change the value before the
        // operation: -c1_bx2 is -(2 * (c1 - 0.5)), so 0.75 becomes -0.5.
        switch (pick(12)) {
        case 0:
            return "-" + reg;
        case 1:
            return reg + "_bias";
        case 2:
            return "-" + reg + "_bx2";
        case 3:
            return "1-" + reg;
        case 4:
            return reg + "_x2";
        case 5:
            return reg + "_abs";
        case 6:
            return "-" + reg + "_abs";
        case 7:
            return reg + "_bx2";
        default:
            return reg;
        }
    }
    // A register whose z and w are in [0.5, 2] (divisors), read whole.
    std::string divisorSource()
    {
        std::string reg = outside(true);
        // _dz and _dw divide by the register's own z or w. No swizzle is added, so x and y, which
        // may be 0 or negative, cannot become the divisor. The largest quotient is 2 / 0.5 = 4.
        if (d3d9() && pick(2) == 0)
            return reg + (pick(2) ? "_dz" : "_dw");
        return reg;
    }
    // Selects only z or w of an outside register, so the operand lies in [0.5, 2]: a reciprocal
    // stays in the same range and a base 2 logarithm within -1 and 1. A temporary could hold 0 or
    // a negative number here.
    std::string scalarPositive()
    {
        static const char *kSel[] = {".z", ".w"};
        return outside(true) + kSel[pick(2)];
    }
    // The shift and the saturation are drawn independently, so both can appear, as in _x4_sat,
    // where the result is scaled first and clamped to [0, 1] afterwards.
    std::string suffix()
    {
        std::string s;
        if (d3d9() && pick(4) == 0) {
            static const char *kShifts[] = {"_x2", "_x4", "_x8", "_d2", "_d4", "_d8"};
            s += kShifts[pick(6)];
        }
        if (pick(4) == 0)
            s += "_sat";
        return s;
    }
    // Returns one instruction as text, but may first append a setp to lines, so callers must
    // append the result right after the call.
    std::string instruction()
    {
        const std::string dst = "r" + std::to_string(pick(kTemps)) + mask();
        std::string pred;
        if (predication() && pick(3) == 0) {
            // p0 is written without a mask, so all four of its components are defined for
            // whichever guard is picked. Components the guard holds back keep the temporary's
            // earlier value.
            lines.push_back("setp_" + std::string(pick(2) ? "gt" : "le") + " p0, " + source(true) + ", " +
                            source(true));
            static const char *kGuards[] = {"(p0) ", "(!p0) ", "(p0.y) ", "(!p0.z) "};
            pred = kGuards[pick(4)];
        }
        const std::string sfx = suffix();
        // Shader model 4 has one more case, which falls to default. pred is empty there because
        // predication() requires Direct3D 9, so the shared cases may prepend it unconditionally.
        switch (pick(v_.sm4 ? 11 : 10)) {
        case 0:
            return pred + "mov" + sfx + " " + dst + ", " + source(true);
        case 1:
            return pred + "add" + sfx + " " + dst + ", " + source(true) + ", " + source(true);
        case 2:
            // Shader model 4 has no sub, so this case tests an immediate operand instead.
            if (v_.sm4)
                return pred + "add" + sfx + " " + dst + ", " + source(true) + ", l(0.25, -1.5, 3.0, 0.125)";
            return pred + "sub" + sfx + " " + dst + ", " + source(true) + ", " + source(true);
        case 3:
            return pred + "mul" + sfx + " " + dst + ", " + source(true) + ", " + source(true);
        case 4:
            return pred + "mad" + sfx + " " + dst + ", " + source(true) + ", " + source(true) + ", " +
                   source(true);
        case 5:
            return pred + "min" + sfx + " " + dst + ", " + source(true) + ", " + source(true);
        case 6:
            return pred + "max" + sfx + " " + dst + ", " + source(true) + ", " + source(true);
        case 7:
            // frc reads only inputs and constants, which are bit for bit the same on both sides.
            // On a computed value a tiny difference near a whole number would become almost 1:
            // 2.9999 gives 0.9999 but 3.0001 gives 0.0001.
            return pred + "frc" + sfx + " " + dst + ", " + outside(false) + swizzle();
        case 8:
            if (v_.sm4)
                return "rsq" + sfx + " " + dst + ", " + scalarPositive();
            return pred + "rcp" + sfx + " " + dst + ", " + scalarPositive();
        case 9:
            if (v_.sm4)
                return (pick(2) ? "log" : "exp") + sfx + " " + dst + ", " + scalarPositive();
            if (pick(2))
                return pred + "abs" + sfx + " " + dst + ", " + divisorSource();
            return pred + "mul" + sfx + " " + dst + ", " + divisorSource() + ", " + source(true);
        default:
            return "mul" + sfx + " " + dst + ", " + divisorSource() + ", " + source(true);
        }
    }

    // A reference, so the Version must outlive the generator; do not construct one from a
    // temporary.
    const Version &v_;
    std::mt19937 rng_;
};

// Resets the shared test heap around each version. The six seeds of one version run inside a
// single test and share that reset.
class Differential : public ::testing::TestWithParam<Version>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(Differential, RandomProgramsComputeTheReferenceResult)
{
    const Version &v = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // Keeps the random sequences of the listed versions apart: seed 1 gives 8043 for vs_4_0,
        // 8046 for ps_4_0 and 8048 for gs_4_0. The minor number is not mixed in, so ps_1_1 beside
        // ps_1_4 would draw the same numbers.
        Generator g(v, seed * 7919u + v.major * 31u + (v.pixel ? 3u : 0u) + (v.geometry ? 5u : 0u));
        g.build();
        std::ostringstream program;
        for (const std::string &l : g.lines)
            program << l << "\n";
        // The text identifies a failing case better than the seed does, since the order in which
        // the operands of one + expression make their picks is left to the compiler.
        SCOPED_TRACE(program.str());
        std::vector<ULONG> tokens;
        const std::string version =
            std::string(v.name).substr(0, 3) + std::to_string(v.major) + "_" + std::to_string(v.minor);
        if (v.sm4) {
            Sm4Asm a(version);
            for (const std::string &l : g.lines)
                a(l);
            tokens = a.end();
        } else {
            D3D9Asm a(version);
            for (const std::string &l : g.lines)
                a(l);
            tokens = a.end();
        }
        // Eight constants are the minimum, because the index comes from register 7. This seed
        // draws the input and constant values and is separate from the generator's.
        compareOnRandomInputs(tokens, g.inputs, g.outputs, 8, seed);
    }
}

// The benchmark's realistic programs compute the reference result too.
TEST(RealisticPrograms, ComputeTheReferenceResult)
{
    TestHeap::get().reset();
    const std::vector<Input> pixelInputs = {
        Input{IL_REG_INPUT, 0, 0, 0, SC_USAGE_COLOR, 0}, Input{IL_REG_INPUT, 1, 1, 0, SC_USAGE_COLOR, 1},
        Input{IL_REG_ADDR, 0, 2, 0, SC_USAGE_TEXCOORD, 0}, Input{IL_REG_ADDR, 1, 3, 0, SC_USAGE_TEXCOORD, 1}};
    {
        SCOPED_TRACE("ps_2_0");
        CompareSetup setup;
        setup.constCount = 24;
        setup.seed = 11;
        // The application's sine/cosine series constants.
        setup.constants[8] = {-1.5500992e-06f, -2.1701389e-05f, 0.0026041667f, 0.00026041668f};
        // Registers 8 and 9 are below constCount, so random values are still drawn for them and
        // then replaced; the other registers get the same values with or without these entries.
        setup.constants[9] = {-0.020833334f, -0.125f, 1.0f, 0.5f};
        compareOnRandomInputs(realisticPixelProgram(1), pixelInputs,
                              {Output{IL_REG_COLOROUT, 0, 0, SC_USAGE_COLOR, 0}}, setup);
    }
    std::vector<Input> vertexInputs;
    for (ULONG i = 0; i < 4; ++i)
        vertexInputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
    std::vector<Output> vertexOutputs;
    for (ULONG o = 0; o < 4; ++o)
        vertexOutputs.push_back(Output{IL_REG_TEXCRDOUT, o, o, -1, 0});
    {
        SCOPED_TRACE("vs_3_0");
        compareOnRandomInputs(realisticVertexProgram(1), vertexInputs, vertexOutputs, 25, 12);
    }
    TestHeap::get().reset();
}

// A geometry shader reading its inputs by a vertex index from the constant
// buffer before any direct read: the index steps by the declared inputs
// rounded up to four, from the slot's position among them (slot 2 is the
// second declared input).
TEST(RelativeVertexReads, ReadTheIndexedVertexOfTheSlot)
{
    TestHeap::get().reset();
    // With i = cb0[7].x, which is 0, 1 or 2, the program computes o1 = v[i][2] + v[2 - i][0] +
    // cb0[i + 4]. For i = 2 that is v[2][2] + v[0][0] + cb0[6], so every index stays in range.
    const std::vector<ULONG> tokens =
        Sm4Asm("gs_4_0")("dcl_constantbuffer cb0[8], immediateIndexed")("dcl_input v[3][0].xyzw")(
            "dcl_input v[3][2].xyzw")("dcl_inputprimitive triangle")("dcl_outputtopology pointlist")(
            "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")("dcl_maxout 1")("dcl_temps 2")(
            "ftoi r0.x, cb0[7].x")("mov r1, v[r0.x][2]")("ineg r0.y, r0.x")("iadd r0.y, r0.y, l(2)")("add r1, r1, v[r0.y][0]")("add r1, r1, cb0[r0.x + 4]")(
            "mov o1, r1")("mov o0, v[1][0]")("emit")("ret")
            .end();
    std::vector<Input> inputs;
    // All three vertices get values for both slots, since the vertex read is known only when the
    // program runs.
    for (ULONG vertex = 0; vertex < 3; ++vertex)
        for (ULONG slot : {0u, 2u})
            inputs.push_back(Input{IL_REG_INPUT, slot, slot, vertex, -1, 0});
    CompareSetup setup;
    setup.seed = 5;
    setup.allocated = true;
    compareOnRandomInputs(tokens, inputs,
                          {Output{IL_REG_SM4_OUTPUT, 0, 0, -1, 0}, Output{IL_REG_SM4_OUTPUT, 1, 1, -1, 0}}, setup);
    TestHeap::get().reset();
}

// A vertex program of more dependent multiply-adds than there are fresh
// temporaries (each takes one): the later ones take the second counter's,
// and the allocated program still agrees. r0 = v1 - r0 at every step, so
// the result is v0 again only if every step read the one before it.
TEST(LongVertexPrograms, RunPastTheFreshTemporaries)
{
    TestHeap::get().reset();
    std::vector<std::string> lines = {"mov r0, v0"};
    // Each step negates r0 and adds v1, so r0 alternates between v1 - v0 after an odd count, such
    // as 1161, and v0 after an even one. A lost step would show as the other value.
    lines.insert(lines.end(), 1161, std::string(std::string_view("mad r0, r0, c0, v1")));
    lines.push_back("mov o0, r0");
    CompareSetup setup;
    setup.seed = 9;
    setup.allocated = true;
    setup.constCount = 1;
    // A factor of magnitude 1 keeps the values small over the whole chain; with 2 they would
    // overflow a float long before the end.
    setup.constants[0] = {-1, -1, -1, -1};
    setup.tolerance = &kArithmetic;
    compareOnRandomInputs(assembleLines("vs_3_0", lines),
                          {Input{IL_REG_INPUT, 0, 0, 0, -1, 0}, Input{IL_REG_INPUT, 1, 1, 0, -1, 0}},
                          {Output{IL_REG_TEXCRDOUT, 0, 0, -1, 0}}, setup);
    TestHeap::get().reset();
}

// A program that names a temporary of the second counter's space itself is
// refused rather than read a compiler temporary of the same number (r6000
// is handed out by the 1,392nd multiply-add).
TEST(LongVertexPrograms, NamingTheSecondCounterSpaceIsRefused)
{
    TestHeap::get().reset();
    std::vector<std::string> lines = {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 2", "mov r0, v0"};
    // The count exceeds 1,392, so r6000 has already been handed out when the add below names it.
    // The values do not matter, as the program is only compiled.
    lines.insert(lines.end(), 1400, std::string(std::string_view("mad r0, r0, r0, v0")));
    lines.push_back("add r0, r0, r6000");
    lines.push_back("mov o0, r0");
    ScOptions options = testOptions();
    EXPECT_NE(compileCapture(assembleLines("vs_4_0", lines), &options).hr, S_OK);
    TestHeap::get().reset();
}

// A source is read only where its instruction's destination mask reaches:
// registers written in part are read in part, as the programs write them.
TEST(PartialWrites, AreReadWhereTheMaskReaches)
{
    TestHeap::get().reset();
    struct Case {
        const char *version;
        std::vector<std::string> lines;
    };
    // Both programs end with o0 = (r0.x, r0.y, v2.z, dot(v2.xyz, c1.xyz)). The dp3 reads r1 before
    // its w is written, and r0.zw is never written at all, so reading past the mask would touch
    // undefined components.
    const Case cases[] = {
        {"vs_3_0",
         {"mov r0.xy, v0", "mad r0.xy, c0, v1.x, r0", "mov r1.xyz, v2", "dp3 r1.w, r1, c1", "mov r1.xy, r0",
          "mov o0, r1"}},
        {"vs_4_0",
         {"mov r0.xy, v0", "mad r0.xy, cb0[0], v1.x, r0", "mov r1.xyz, v2", "dp3 r1.w, r1, cb0[1]",
          "mov r1.xy, r0", "mov o0, r1"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.version);
        // The fourth character is the major version: '3' in vs_3_0, '4' in vs_4_0.
        const bool sm4 = k.version[3] == '4';
        std::vector<ULONG> tokens;
        if (sm4) {
            Sm4Asm a(k.version);
            for (const std::string &l : k.lines)
                a(l);
            tokens = a.end();
        } else {
            D3D9Asm a(k.version);
            for (const std::string &l : k.lines)
                a(l);
            tokens = a.end();
        }
        std::vector<Input> inputs;
        for (ULONG i = 0; i < 3; ++i)
            inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
        const Output out =
            sm4 ? Output{IL_REG_SM4_OUTPUT, 0, 0, -1, 0} : Output{IL_REG_TEXCRDOUT, 0, 0, -1, 0};
        compareOnRandomInputs(tokens, inputs, {out}, 2, 5);
    }
    TestHeap::get().reset();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Differential,
    ::testing::Values(Version{"vs_", false, false, false, 1, 1}, Version{"vs_", false, false, false, 2, 0},
                      Version{"vs_", false, false, false, 3, 0}, Version{"ps_", false, true, false, 1, 4},
                      Version{"ps_", false, true, false, 2, 0}, Version{"ps_", false, true, false, 3, 0},
                      Version{"vs_", true, false, false, 4, 0}, Version{"ps_", true, true, false, 4, 0},
                      Version{"gs_", true, false, true, 4, 0}),
    [](const auto &param) {
        // googletest needs unique test names made of letters, digits and underscores. The flags
        // are not part of the name, so two entries differing only in them would clash.
        return std::string(param.param.name) + std::to_string(param.param.major) + "_" +
               std::to_string(param.param.minor);
    });

} // namespace
