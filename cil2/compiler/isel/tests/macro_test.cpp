// Differential tests of the macro instructions: each row a small program
// around one macro (with modifiers, saturate, shifts, predication, the
// accumulating dot-product modes, fixed values at the edges of the
// definitions) compiled through selection and run in the EU interpreter
// against the reference evaluator; per-component code in vertex and pixel
// shaders, whole-register code in geometry shaders (where a row rewrites an
// instruction of the program into the macro's opcode).
#include "compiler/isel/tests/differential.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Where a version's programs find their inputs ($0 $1 $2 in a row's lines)
// and their outputs (%o0 %o1; r0 and r1 are moved there unless a line names
// the output itself).
struct Io {
    // Indexed by the digit after $ in a row's line. There can be more names than inputs: for
    // ps_1_4 the third name is a constant.
    std::vector<std::string> names;
    std::vector<Input> inputs;
    // Parallel to outputs: entry k of both describes the same register, and the test walks them
    // with one index.
    std::vector<std::string> outNames;
    std::vector<Output> outputs;
};

// Maps a version string to its registers. Inputs and outputs are chosen by separate chains, in
// which exact version matches come before the broader tests, so a new version must be placed with
// that order in mind.
Io ioOf(const std::string &version)
{
    Io io;
    // Character 3 is the major version: the '4' of "vs_4_0".
    const bool sm4 = version[3] == '4';
    if (version == "gs_4_0") {
        // Geometry inputs are indexed by vertex and then by register. All three come from vertex
        // 0, so the rows can be written as for the other versions.
        for (ULONG i = 0; i < 3; ++i) {
            io.names.push_back("v[0][" + std::to_string(i) + "]");
            io.inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
        }
    } else if (version == "ps_2_0") {
        // The third input is a texture coordinate here, register 0 of another register type, so
        // its register number and its position in the list (2) differ.
        io.names = {"v0", "v1", "t0"};
        io.inputs = {Input{IL_REG_INPUT, 0, 0, 0, SC_USAGE_COLOR, 0},
                     Input{IL_REG_INPUT, 1, 1, 0, SC_USAGE_COLOR, 1},
                     Input{IL_REG_ADDR, 0, 2, 0, SC_USAGE_TEXCOORD, 0}};
    } else if (version == "ps_1_4") {
        // The third operand is the constant c5, so a row can still write $2 although just two
        // inputs are declared.
        io.names = {"v0", "v1", "c5"};
        io.inputs = {Input{IL_REG_INPUT, 0, 0, 0, SC_USAGE_COLOR, 0},
                     Input{IL_REG_INPUT, 1, 1, 0, SC_USAGE_COLOR, 1}};
    } else {
        for (ULONG i = 0; i < 3; ++i) {
            io.names.push_back("v" + std::to_string(i));
            io.inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
        }
    }
    if (sm4) {
        io.outNames = {"o0", "o1"};
        io.outputs = {Output{IL_REG_SM4_OUTPUT, 0, 0, -1, 0}, Output{IL_REG_SM4_OUTPUT, 1, 1, -1, 0}};
    } else if (version == "ps_1_4") {
        // The shader's result is r0 itself. There is a single output, and a line that names %o1
        // would make the lookup in substitute throw.
        io.outNames = {"r0"};
        io.outputs = {Output{IL_REG_TEMP, 0, 0, SC_USAGE_COLOR, 0}};
    } else if (version[0] == 'p') {
        // Reached by the pixel versions other than ps_1_4 and shader model 4, which the tests
        // above have already taken.
        io.outNames = {"oC0", "oC1"};
        io.outputs = {Output{IL_REG_COLOROUT, 0, 0, SC_USAGE_COLOR, 0},
                      Output{IL_REG_COLOROUT, 1, 1, SC_USAGE_COLOR, 1}};
    } else if (version == "vs_3_0") {
        io.outNames = {"o0", "o1"};
        io.outputs = {Output{IL_REG_TEXCRDOUT, 0, 0, -1, 0}, Output{IL_REG_TEXCRDOUT, 1, 1, -1, 0}};
    } else {
        // What remains is vs_1_1 and vs_2_0, which write texture coordinate outputs under their
        // own names.
        io.outNames = {"oT0", "oT1"};
        io.outputs = {Output{IL_REG_TEXCRDOUT, 0, 0, SC_USAGE_TEXCOORD, 0},
                      Output{IL_REG_TEXCRDOUT, 1, 1, SC_USAGE_TEXCOORD, 1}};
    }
    return io;
}

// Expands the placeholders in one pass from left to right. For vs_1_1, "dp3 %o0.xyz, $0, c2"
// becomes "dp3 oT0.xyz, v0, c2"; masks, swizzles and modifiers around a placeholder stay as they
// are.
std::string substitute(std::string line, const Io &io)
{
    for (size_t i = 0; i < line.size(); ++i) {
        if ((line[i] == '$' || line[i] == '%') && i + 1 < line.size()) {
            const bool out = line[i] == '%';
            const size_t skip = out ? 2 : 1; // "%o0"
            const size_t digit = i + skip;
            // A marker without a digit at the expected place is left in the text unchanged.
            if (digit >= line.size() || !std::isdigit(static_cast<unsigned char>(line[digit])))
                continue;
            const size_t k = static_cast<size_t>(line[digit] - '0');
            // at() throws on a number the version does not have, so a mistyped row stops its test
            // and does not read past the list. One digit is read, which limits a row to names 0 to
            // 9.
            const std::string &name = out ? io.outNames.at(k) : io.names.at(k);
            line.replace(i, skip + 1, name);
            // Moves to the last character of the inserted name, and the loop's increment then
            // steps past it, so inserted text is never scanned again.
            i += name.size() - 1;
        }
    }
    return line;
}

// The D3D9 sine/cosine series constants, as applications give them.
const std::array<float, 4> kSinCos1{-1.5500992e-06f, -2.1701389e-05f, 0.0026041667f, 0.00026041668f};
// These are series coefficients for half the angle: -0.125 is -1 / (2! * 4) and -0.020833334 is -1
// / (3! * 8). The w component 0.5 is the first-order term of the sine and z = 1 the constant term
// of the cosine.
const std::array<float, 4> kSinCos2{-0.020833334f, -0.125f, 1.0f, 0.5f};
// The range-reduction constants opcodes 105 and 106 read from c1.
const std::array<float, 4> kReduce{3.14159265f, 0.5f, 6.28318531f, 0.159154943f};

// One row of the table. The fields from constants on have defaults, and as the rows are
// positional, a row that sets a late field must spell out those before it.
struct MacroCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    // Points to a shared tolerance object: exact for compares and selects, wider ones for
    // arithmetic, powers and the sine series.
    const Tolerance *tolerance;
    // Keyed by constant register number, so a row can reach a far register such as c226, where bem
    // finds its matrix.
    std::map<ULONG, std::array<float, 4>> constants = {};
    ULONG rewriteFrom = 0, rewriteTo = 0; // the first instruction of opcode from becomes to
    // Bits of the option word to clear for this row; 0 leaves the options alone.
    ULONG optHClear = 0;
    // The two partial-client rows replace this default and set partialForms along with it.
    ULONG clientCode = ~0u;
    bool partialForms = false;
};

void PrintTo(const MacroCase &c, std::ostream *os)
{
    *os << c.name;
}

// Resets the test heap on both sides of a row, so rows do not depend on the order in which they
// run.
class Macro : public ::testing::TestWithParam<MacroCase>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

// Builds a whole program around the row's lines: set-up of r0 and r1, the substituted lines, then
// moves into the outputs. The tokens are assembled once and compared with the reference under
// three seeds.
TEST_P(Macro, ComputesTheReferenceResult)
{
    const MacroCase &k = GetParam();
    const std::string version = k.version;
    const Io io = ioOf(version);
    std::vector<std::string> lines;
    // Every component of r0 and r1 starts defined.
    lines.push_back("mov r0, " + io.names[2]);
    // r1 mixes two inputs, so a row that reads r1 or writes part of it sees varying data.
    // Components a row leaves unwritten keep these values and are compared too, which catches a
    // write outside the mask.
    lines.push_back("max r1, " + io.names[1] + ", " + io.names[0]);
    // Stays set once any line names the output. The search runs on the raw line, because
    // substitution removes the %o marker.
    bool namesOutput[2] = {false, false};
    for (const std::string &l : k.lines) {
        for (size_t o = 0; o < 2; ++o)
            namesOutput[o] = namesOutput[o] || l.find("%o" + std::to_string(o)) != std::string::npos;
        lines.push_back(substitute(l, io));
    }
    std::vector<Output> outputs;
    for (size_t o = 0; o < io.outputs.size(); ++o) {
        // The move is left out in two cases: when the output is the temporary itself, as with r0
        // in ps_1_4, and when a line wrote the output directly, where a move from the temporary
        // would overwrite the result under test.
        if (io.outNames[o] != "r" + std::to_string(o) && !namesOutput[o])
            lines.push_back("mov " + io.outNames[o] + ", r" + std::to_string(o));
        // The output is compared whether or not a move was added.
        outputs.push_back(io.outputs[o]);
    }
    std::ostringstream program;
    for (const std::string &l : lines)
        program << l << "\n";
    // Puts the full generated program into any failure message, since the row shows just part of
    // it.
    SCOPED_TRACE(program.str());
    std::vector<ULONG> tokens;
    // Shader model 4 has its own token format and so its own assembler; the lines are handed over
    // the same way.
    if (version[3] == '4') {
        Sm4Asm a(version);
        for (const std::string &l : lines)
            a(l);
        tokens = a.end();
    } else {
        D3D9Asm a(version);
        for (const std::string &l : lines)
            a(l);
        tokens = a.end();
    }
    CompareSetup setup;
    setup.tolerance = k.tolerance;
    setup.constants = k.constants;
    setup.optHClear = k.optHClear;
    setup.clientCode = k.clientCode;
    setup.partialForms = k.partialForms;
    // 0 means no rewrite, so opcode 0 cannot be the one replaced.
    if (k.rewriteFrom != 0) {
        // Statics, because the lambda captures nothing. They are assigned on every pass, since an
        // initializer would keep the values of the first row that rewrites.
        static ULONG s_from, s_to;
        s_from = k.rewriteFrom;
        s_to = k.rewriteTo;
        // The row's instruction writes r0 (the set-up move into r0 reads input 2).
        setup.rewrite = [](IlInstr &n) {
            // The set-up move into r0 has the same opcode as a row built on mov and must keep it.
            // The two are told apart by source register: in lit_gs the row's mov reads register 0
            // and becomes opcode 16, while the set-up move reads register 2 and stays. A row that
            // rewrites a mov must therefore not read register 2.
            const bool setupMove = (s_from == IL_OP_MOV || s_from == 182) && n.src[0].reg == 2;
            // The opcode and the destination r0 both have to match, so the closing moves, which
            // write an output register, are not touched.
            if (n.opcode == s_from && n.dst[0].type == IL_REG_TEMP && n.dst[0].reg == 0 && !setupMove)
                n.opcode = s_to;
        };
    }
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        // Gives the seeds 101, 202 and 303, fixed numbers, so a failing row fails again with the
        // same inputs.
        setup.seed = seed * 101u;
        compareOnRandomInputs(tokens, io.inputs, outputs, setup);
    }
}

// The two option bits that the dot-product rows clear together. The rows that clear 0x4 or 0x10000
// alone cover the states in which one of the two stays set.
constexpr ULONG kAccumulate = 0x4u | 0x10000u;

// Where a row gives two opcodes, its line is a host that supplies the operands: mad for three
// sources, mul or add for two, mov for one. The edge rows pin values next to a threshold. cmp
// takes its second operand where the first is >= 0, so 0, -0 and 1e-30 choose it and -1e-30 does
// not. cnd needs more than 0.5, so of 0.5, 0.50001, 0.49999 and -0.5 just the second passes. logp
// of 8 is 3, and the 0 beside it covers the logarithm's singular point.
INSTANTIATE_TEST_SUITE_P(
    Rows, Macro,
    ::testing::Values(
        // Dot products: accumulators, overlap, predicate, output destinations, the H modes.
        MacroCase{"dp3_vs11", "vs_1_1", {"dp3 r0, $0, $1"}, &kArithmetic},
        MacroCase{"dp3_no_accumulating_mode",
                  "vs_1_1",
                  {"dp3 r0.xyz, $0, -$1"},
                  &kArithmetic,
                  {},
                  0,
                  0,
                  kAccumulate},
        MacroCase{"dp3_overlap", "vs_2_0", {"dp3 r0.yw, r0, $1"}, &kArithmetic, {}, 0, 0, kAccumulate},
        MacroCase{"dp3_overlap_accumulating", "vs_2_0", {"dp3 r1.x, $0, r1"}, &kArithmetic},
        MacroCase{"dp3_into_output", "vs_1_1", {"dp3 %o0.xyz, $0, c2"}, &kArithmetic, {}, 0, 0, kAccumulate},
        MacroCase{"dp3_into_output_accumulating", "vs_1_1", {"dp3 %o0, $0, c2"}, &kArithmetic},
        MacroCase{
            "dp3_chain_length_mode", "ps_2_0", {"dp3_sat r0, $0, $1"}, &kArithmetic, {}, 0, 0, 0x10000u},
        MacroCase{"dp3_fused_mode", "ps_2_0", {"dp3 r0.xz, $0_abs, c1"}, &kArithmetic, {}, 0, 0, 0x4u},
        MacroCase{"dp3_shift_ps14", "ps_1_4", {"dp3_x2 r0, v0, v1"}, &kArithmetic},
        MacroCase{"dp3_predicated", "vs_3_0", {"setp_gt p0, $0, c0", "(p0.y) dp3 r0, $0, $1"}, &kArithmetic},
        MacroCase{"dp4_vs11", "vs_1_1", {"dp4 r0.xw, $0, c3"}, &kArithmetic, {}, 0, 0, kAccumulate},
        MacroCase{
            "dp4_split_mad", "vs_2_0", {"dp4 r0, $0, -$1"}, &kArithmetic, {}, 0, 0, kAccumulate | 0x40u},
        MacroCase{
            "dp4_predicated_negated", "ps_3_0", {"setp_le p0, $0, $1", "(!p0) dp4 r0, $0, $1"}, &kArithmetic},
        MacroCase{"m4x4", "vs_1_1", {"m4x4 r0, $0, c0"}, &kArithmetic},
        MacroCase{"m3x2", "vs_2_0", {"m3x2 r0.xy, $0, c2"}, &kArithmetic, {}, 0, 0, kAccumulate},
        MacroCase{"dp2add", "ps_2_0", {"dp2add r0, $0, $1, c2.x"}, &kArithmetic},
        MacroCase{
            "dp2add_overlap", "ps_2_0", {"dp2add r0.xy, r0, $1, c2.y"}, &kArithmetic, {}, 0, 0, kAccumulate},
        MacroCase{"dp3_sm4", "vs_4_0", {"dp3 r0.xz, v0, -v1"}, &kArithmetic},
        MacroCase{"dp3_gs", "gs_4_0", {"dp3 r0, $0, $1"}, &kArithmetic},
        MacroCase{"dp4_gs", "gs_4_0", {"dp4_sat r0.yw, $0, -$1"}, &kArithmetic},
        MacroCase{"dp2add_gs_overlap", "gs_4_0", {"mad r0, $0, $1, r0.y"}, &kArithmetic, {}, 178, 90},
        // Compare-set and compare-select, at and around their thresholds.
        MacroCase{"slt", "vs_1_1", {"slt r0, $0, $1"}, &kExact},
        MacroCase{"sge_equal_values",
                  "vs_2_0",
                  {"sge r0, c0, c1"},
                  &kExact,
                  {{0, {1, 0, -0.0f, 0.5f}}, {1, {1, -0.0f, 0, 0.25f}}}},
        MacroCase{"slt_predicated", "vs_3_0", {"setp_gt p0, $0, c1", "(p0.z) slt r0.xyw, $0, -$1"}, &kExact},
        MacroCase{"slt_gs", "gs_4_0", {"add r0, $0, $1"}, &kExact, {}, 128, 12},
        MacroCase{"sge_gs", "gs_4_0", {"add r0.xz, $0, -$1"}, &kExact, {}, 128, 13},
        MacroCase{"set_less_internal", "vs_2_0", {"add r0, $0, $1"}, &kExact, {}, 2, 107},
        MacroCase{"cmp", "ps_2_0", {"cmp r0, $0, $1, $2"}, &kExact},
        MacroCase{
            "cmp_at_zero", "ps_2_0", {"cmp r0, c0, $1, $2"}, &kExact, {{0, {0, -0.0f, 1e-30f, -1e-30f}}}},
        MacroCase{"cmp_saturate_predicated",
                  "ps_3_0",
                  {"setp_gt p0, $0, c0", "(p0) cmp_sat r0, $0, $1, c2"},
                  &kExact},
        MacroCase{"cnd_around_half",
                  "ps_1_4",
                  {"cnd r0, c0, v0, v1"},
                  &kExact,
                  {{0, {0.5f, 0.50001f, 0.49999f, -0.5f}}}},
        MacroCase{"cnd_ps14", "ps_1_4", {"cnd r0, v0, v1, c2"}, &kExact},
        MacroCase{"cmp_gs", "gs_4_0", {"mad r0, $0, $1, $2"}, &kExact, {}, 178, 88},
        MacroCase{"cnd_gs", "gs_4_0", {"mad r0.xyw, $0, $1, $2"}, &kExact, {}, 178, 80},
        MacroCase{"sgn", "vs_2_0", {"sgn r0, $0, r2, r3"}, &kExact},
        MacroCase{
            "sgn_signed_zeros", "vs_2_0", {"sgn r0, c0, r2, r3"}, &kExact, {{0, {0, -0.0f, 1e-30f, -3}}}},
        // LIT and the greater-or-equal form.
        MacroCase{"lit", "vs_1_1", {"lit r0, $0"}, &kPower},
        MacroCase{"lit_edges",
                  "vs_1_1",
                  {"lit r0, c0", "lit r1, c1"},
                  &kPower,
                  {{0, {-1, 2, 0, 3}}, {1, {1, -1, 0, 5}}}},
        MacroCase{"lit_exponent_clamped",
                  "vs_2_0",
                  {"lit r0, c0", "lit r1, c1"},
                  &kPower,
                  {{0, {0.5f, 1.01f, 0, 200}}, {1, {0.5f, 1.01f, 0, -200}}}},
        MacroCase{"lit_into_its_source", "vs_2_0", {"lit_sat r0.xyz, r0"}, &kPower},
        MacroCase{"lit_source_kept", "vs_2_0", {"mov r2, $0", "lit r1, r2", "add r0, r2, r1"}, &kPower},
        MacroCase{"lit_ge_at_zero", "vs_2_0", {"lit r0, c0"}, &kPower, {{0, {0, 0.5f, 0, 2}}}, 16, 109},
        MacroCase{"lit_ge", "vs_2_0", {"lit r0.yz, $0"}, &kPower, {}, 16, 109},
        MacroCase{"lit_gs", "gs_4_0", {"mov r0, $0"}, &kPower, {}, 182, 16},
        // DST, LRP, NRM, POW, CRS.
        MacroCase{"dst", "vs_1_1", {"dst r0, $0, $1"}, &kArithmetic},
        MacroCase{"dst_masked_predicated",
                  "vs_3_0",
                  {"setp_le p0, $0, $1", "(!p0.w) dst r0.yw, $0, c1"},
                  &kArithmetic},
        MacroCase{"dst_gs", "gs_4_0", {"mul r0, $0, $1"}, &kArithmetic, {}, 184, 17},
        MacroCase{"lrp", "ps_2_0", {"lrp r0, $0, $1, $2"}, &kArithmetic},
        MacroCase{"lrp_constants", "ps_2_0", {"lrp_sat r0.xyw, c0, c1, c2"}, &kArithmetic},
        MacroCase{"lrp_ps14", "ps_1_4", {"lrp r0, v0, -v1, c2"}, &kArithmetic},
        MacroCase{"lrp_vs", "vs_2_0", {"lrp r0.xz, c0, $1, c2"}, &kArithmetic},
        MacroCase{"lrp_gs", "gs_4_0", {"mad r0, $0, $1, $2"}, &kArithmetic, {}, 178, 18},
        MacroCase{"nrm", "vs_2_0", {"nrm r0, $0"}, &kArithmetic},
        MacroCase{"nrm_constant", "ps_2_0", {"nrm r0.xyz, -c1"}, &kArithmetic},
        MacroCase{"nrm_gs", "gs_4_0", {"mov r0, $0"}, &kArithmetic, {}, 182, 36},
        MacroCase{"pow_negative_base", "vs_2_0", {"pow r0, $0.x, $1.w"}, &kPower},
        MacroCase{"pow_ps", "ps_2_0", {"pow_sat r0.xy, c0.y, c1.z"}, &kPower},
        MacroCase{"pow_private_gs", "gs_4_0", {"mul r0, $0.zwzw, $1.wzzw"}, &kPower, {}, 184, 0x282},
        MacroCase{"crs", "vs_2_0", {"crs r0.xyz, $0, $1"}, &kArithmetic},
        MacroCase{"crs_into_first_source", "vs_2_0", {"crs r0.xyz, r0, $1"}, &kArithmetic},
        MacroCase{"crs_into_second_source", "ps_2_0", {"crs r1.xy, $0, -r1", "mov r0, r1"}, &kArithmetic},
        MacroCase{"crs_private_gs", "gs_4_0", {"mul r0.xyz, r0, $1"}, &kArithmetic, {}, 184, 0x28A},
        // EXPP and LOGP: the four-component forms and the replicated ones.
        MacroCase{"expp_vs11", "vs_1_1", {"expp r0, $0.w"}, &kPower},
        MacroCase{"logp_vs11", "vs_1_1", {"logp r0, $0.z"}, &kPower},
        MacroCase{"logp_of_eight_and_zero",
                  "vs_1_1",
                  {"logp r0, c0.w", "logp r1.x, c1.w"},
                  &kPower,
                  {{0, {0, 0, 0, 8}}, {1, {1, 1, 1, 0}}}},
        MacroCase{"expp_vs20", "vs_2_0", {"expp r0, $0.y"}, &kPower},
        MacroCase{"logp_vs20", "vs_2_0", {"logp r0.xz, $0.w"}, &kPower},
        MacroCase{
            "expp_vs20_partial_client", "vs_2_0", {"expp r0, $0.w"}, &kPower, {}, 0, 0, 0, 0x40000u, true},
        MacroCase{
            "logp_vs20_partial_client", "vs_2_0", {"logp r0, $0.w"}, &kPower, {}, 0, 0, 0, 0x40000u, true},
        // RSQ, LOG and EXP replicate one result computed on |x|.
        MacroCase{"rsq_negated_replicated", "vs_2_0", {"rsq r0.xy, -c0.x"}, &kArithmetic},
        MacroCase{"log_exp", "ps_2_0", {"log r0.xz, $0.w", "exp_sat r0.y, $1.x"}, &kPower},
        // BEM with its matrix in c226 + n.
        MacroCase{"bem", "ps_1_4", {"bem r0.xy, v0, v1"}, &kArithmetic, {{226, {0.5f, -1, 2, 0.25f}}}},
        MacroCase{
            "bem_modifier", "ps_1_4", {"bem r0.xy, c1, -v1"}, &kArithmetic, {{226, {1.5f, 0.5f, -1, 3}}}},
        // SINCOS with the constants given, bound internally, one component only.
        MacroCase{"sincos_vs20",
                  "vs_2_0",
                  {"sincos r0.xy, $0.x, c4, c5"},
                  &kSeries,
                  {{4, kSinCos1}, {5, kSinCos2}}},
        MacroCase{"sincos_vs30_no_constants", "vs_3_0", {"sincos r0.xy, $0.w"}, &kSeries},
        MacroCase{"sincos_y_only", "vs_3_0", {"sincos r0.y, $0.x"}, &kSeries},
        MacroCase{"sincos_x_only", "ps_3_0", {"sincos r0.x, $0.y"}, &kSeries},
        MacroCase{
            "sincos_predicated", "ps_3_0", {"setp_gt p0, $0, $1", "(p0.x) sincos r0.xy, $0.x"}, &kSeries},
        MacroCase{"sincos_ps20_constant",
                  "ps_2_0",
                  {"sincos r0.xy, c0.x, c4, c5"},
                  &kSeries,
                  {{4, kSinCos1}, {5, kSinCos2}}},
        // The reduced sine and cosine of the compiler's own opcodes.
        MacroCase{"sine_internal",
                  "vs_2_0",
                  {"mad r0, $0.x, c4, c5"},
                  &kSeries,
                  {{1, kReduce}, {4, kSinCos1}, {5, kSinCos2}},
                  4,
                  105},
        MacroCase{"cosine_internal",
                  "vs_2_0",
                  {"mad r0.yz, $0.y, c4, c5"},
                  &kSeries,
                  {{1, kReduce}, {4, kSinCos1}, {5, kSinCos2}},
                  4,
                  106}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace

namespace
{

struct DerivativeCase {
    const char *name;
    const char *version;
    const char *line;
    // These choose the expected lanes and are not read from the line, so they must agree with the
    // instruction: the deriv_ rows are fine, and the dsy and rty rows are y.
    bool fine, y;
    // Must repeat the modifier written in the line, since the expected value is computed from this
    // field.
    ULONG sourceModifier; // 0 none, 1 negate, 11 absolute value
    // Must agree with a _sat suffix in the line.
    bool saturate;
};

void PrintTo(const DerivativeCase &c, std::ostream *os)
{
    *os << c.name;
}

// Separate from the macro fixture because these rows run four different lanes and compute the
// expected value in the test itself.
class Derivative : public ::testing::TestWithParam<DerivativeCase>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

// On a 2 x 2 quad (lanes 0 1 over 2 3) a derivative is the difference of
// two lanes: coarse forms the same for the whole quad, fine ones per row
// (x) or column (y).
TEST_P(Derivative, SubtractsTheLanesOfTheQuad)
{
    const DerivativeCase &k = GetParam();
    const std::string version = k.version;
    ScOptions options = testOptions();
    std::vector<ULONG> tokens;
    // The two formats also name the colour output differently, o0 or oC0, so the closing move is
    // written per branch.
    if (version[3] == '4') {
        Sm4Asm a(version);
        a(k.line);
        a("mov o0, r0");
        tokens = a.end();
    } else {
        D3D9Asm a(version);
        a(k.line);
        a("mov oC0, r0");
        tokens = a.end();
    }
    Captured c = compileCapture(tokens, &options);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // The compile must report derivative use in the shader's flags as well as generate the
    // subtraction.
    EXPECT_NE(c.shaderFlags & 0x8u, 0u) << "the shader uses derivatives";
    // A fixed seed, so the quad holds the same values on every run.
    std::mt19937 rng(7);
    float in[4][4];
    sctest::EuInterpreter eu(c.eu);
    for (ULONG lane = 0; lane < 4; ++lane) {
        // The lanes need different vectors: with equal ones every derivative would be 0 and a
        // wrong choice of lanes would go unseen.
        randomVector(rng, in[lane]);
        eu.setInputSlot(0, lane, in[lane]);
    }
    ASSERT_TRUE(eu.run()) << eu.error() << "\n" << c.lists;
    for (ULONG lane = 0; lane < 4; ++lane) {
        ULONG from, to;
        if (!k.fine) {
            // The coarse forms subtract lane 0 from lane 1 for x, or from lane 2 for y, whichever
            // lane is being checked.
            from = 0;
            to = k.y ? 2 : 1;
        } else if (!k.y) {
            // Clearing the low bit gives the left lane of the row: lane 3 uses lanes 2 and 3, lane
            // 1 uses 0 and 1.
            from = lane & 2;
            to = from + 1;
        } else {
            // Keeping the low bit gives the top lane of the column: lane 3 uses lanes 1 and 3,
            // lane 2 uses 0 and 2.
            from = lane & 1;
            to = from + 2;
        }
        float got[4];
        ASSERT_TRUE(eu.outputSlot(0, lane, got));
        for (ULONG comp = 0; comp < 4; ++comp) {
            // The modifier applies to each lane's value before the subtraction. For the absolute
            // value the order matters: lanes -2 and 1 give |1| - |-2| = -1, not |1 - (-2)| = 3.
            auto value = [&](ULONG l) {
                const float v = in[l][comp];
                return k.sourceModifier == 1 ? -v : k.sourceModifier == 11 ? std::fabs(v) : v;
            };
            // Right minus left, or lower minus upper; swapping the operands would flip the sign of
            // the result.
            float expected = value(to) - value(from);
            // Saturation comes last, on the difference, so a negative derivative becomes 0.
            if (k.saturate)
                expected = std::fmin(std::fmax(expected, 0.0f), 1.0f);
            // Exact equality is possible because the expected value is a single float subtraction
            // of the same operands.
            EXPECT_EQ(got[comp], expected) << "lane " << lane << " component " << comp << "\n" << c.lists;
        }
    }
}

// Covers coarse and fine forms in both directions, with plain, negated and absolute sources and
// with saturation on one coarse and one fine row.
INSTANTIATE_TEST_SUITE_P(
    Forms, Derivative,
    ::testing::Values(
        DerivativeCase{"dsx", "ps_3_0", "dsx r0, v0", false, false, 0, false},
        DerivativeCase{"dsy_negated", "ps_3_0", "dsy r0, -v0", false, true, 1, false},
        DerivativeCase{"dsx_absolute_saturated", "ps_3_0", "dsx_sat r0, v0_abs", false, false, 11, true},
        DerivativeCase{"deriv_rtx", "ps_4_0", "deriv_rtx r0, v0", true, false, 0, false},
        DerivativeCase{"deriv_rty_absolute", "ps_4_0", "deriv_rty r0, |v0|", true, true, 11, false},
        DerivativeCase{"deriv_rtx_saturated", "ps_4_0", "deriv_rtx_sat r0, -v0", true, false, 1, true}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
