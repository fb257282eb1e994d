// Structured flow: programs with IFs, loops, breaks, switches and calls run
// in the EU interpreter against the reference evaluator, as selection leaves
// them and after allocation; the emitted lists
// (targets, reference counts, roles, loop links, break resumes); nesting
// limits and unbalanced streams refused.
#include "compiler/isel/tests/differential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace
{

// Assembles small flow programs from text, compiles them and checks the outcome in several ways:
// by running them against the reference evaluator or on fixed inputs, by reading the emitted nodes
// and their links, and by the HRESULT where a program must be accepted or refused. Helper
// functions wrap a short body in the moves that load r0 and write o0, so a wrong path shows up as
// a wrong o0. Some tests change the compiler's state through a hook that runs before selection;
// these hooks capture nothing and read their case from static variables set just before the
// compile. The hook and the TestHeap are shared by all tests, so both have to be put back after
// use.
struct FlowCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    // What the function steps gave function 1: flags and link register.
    ULONG functionFlags = 0;
    // Assigned for each program with two or more functions, even when the row leaves it at 0,
    // whereas functionFlags is only added to the flags already there. Signed because the rows also
    // use -1, the counted link.
    LONG linkRegister = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const FlowCase &c, std::ostream *os)
{
    *os << c.name;
}

class Flow : public ::testing::TestWithParam<FlowCase>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override
    {
        // TearDown also runs after a fatal assertion, so a hook still set at that point cannot
        // change the program of the next test.
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
};

// The options of a client that offers integer and boolean constants.
ScOptions flowOptions()
{
    // For the tests that call compileCapture themselves. RunsAsTheReference does not come through
    // here and clears the inlining bit by setup.optLClear instead, so a change to the options may
    // be needed in both places.
    ScOptions o = testOptions();
    // The programs use i0 to i2 and b0 to b1, so the counts must cover these indices; vertex and
    // pixel shaders have separate counts.
    o.vsIntConstCount = o.psIntConstCount = 16;
    o.vsBoolConstCount = o.psBoolConstCount = 16;
    o.optL &= ~SC_OPT_L_INLINING; // the calls stay calls
    return o;
}

// Runs each program with three seeds, and for each seed compares twice with the reference: first
// the lists as selection leaves them, then those of the whole compile. A program that fails only
// under the "allocated" trace was still right after selection.
TEST_P(Flow, RunsAsTheReference)
{
    const FlowCase &k = GetParam();
    // The fourth character is the major version: "vs_4_0" and "ps_4_0" give '4', "vs_3_0" gives
    // '3'. The output's register type below depends on it.
    const bool sm4 = k.version[3] == '4';
    std::vector<Input> inputs;
    // Inputs 0 to 2 are the v0 to v2 of the programs. A program that reads v3 needs a larger bound
    // here.
    for (ULONG i = 0; i < 3; ++i)
        inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
    // Only output 0 is compared, so whatever a program is to prove has to reach o0; the helpers
    // below do this with a closing move from r0.
    const std::vector<Output> outputs = {sm4 ? Output{IL_REG_SM4_OUTPUT, 0, 0, -1, 0}
                                             : Output{IL_REG_TEXCRDOUT, 0, 0, -1, 0}};
    std::ostringstream program;
    for (const std::string &l : k.lines)
        program << l << "\n";
    SCOPED_TRACE(program.str());
    const std::vector<ULONG> tokens = assembleLines(k.version, k.lines);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        // Made anew for each seed, since allocated is set further down and the next seed must
        // again begin with the lists as selection leaves them.
        CompareSetup setup;
        setup.seed = seed * 31u;
        setup.tolerance = &kArithmetic;
        setup.optLClear = SC_OPT_L_INLINING; // the calls stay calls
        static const FlowCase *s_case;
        // Kept apart from the declaration because a static is initialized only once: with the
        // address as initializer, each later program would still run with the flags and link
        // register of the first.
        s_case = &k;
        setup.prepare = [](ScContext *ctx) {
            // A program without calls has no entry 1 in functions, so there is nothing to set. In
            // kNested entry 1 is l0, the function that makes calls of its own and so has to save
            // its return address.
            if (ctx->functionCount < 2)
                return;
            // Added to the flags found by the function steps, which must survive; the link
            // register below is replaced outright.
            ctx->work->functions[1].flags |= s_case->functionFlags;
            // What the function steps give a recursive function: no depth bound.
            if (s_case->functionFlags & SC_FUNC_RECURSIVE)
                ctx->work->functions[1].maxDepth = 0xFFFFFFFFu;
            ctx->work->functions[1].linkRegister = s_case->linkRegister;
        };
        compareOnRandomInputs(tokens, inputs, outputs, setup);
        // And the lists the whole compile leaves, after allocation.
        SCOPED_TRACE("allocated");
        // The hook stays in setup, so the second comparison gives function 1 the same flags and
        // link register as the first.
        setup.allocated = true;
        compareOnRandomInputs(tokens, inputs, outputs, setup);
    }
}

// Takes head by value and appends to that copy, so callers can pass a braced list and the result
// is moved out.
std::vector<std::string> withBody(std::vector<std::string> head, const std::vector<std::string> &body,
                                  const char *out)
{
    head.insert(head.end(), body.begin(), body.end());
    head.push_back(out);
    return head;
}

std::vector<std::string> vs(const std::vector<std::string> &body)
{
    // The body finds v0 in r0 and v1 in r1 and must leave its result in r0. Its defi and defb
    // lines therefore come after the two moves.
    return withBody({"mov r0, v0", "mov r1, v1"}, body, "mov o0, r0");
}

// Like vs, but also sets r3.x to 0, because counted() and some of the bodies count in it without
// clearing it themselves. It serves pixel shaders of version 4_0 as well.
std::vector<std::string> sm4(const std::vector<std::string> &body)
{
    return withBody({"mov r0, v0", "mov r1, v1", "mov r3.x, l(0)"}, body, "mov o0, r0");
}

// An SM4 loop of n iterations counted in r3.x around the body.
std::vector<std::string> counted(const char *n, const std::vector<std::string> &body)
{
    // The test comes before the step, so the body runs n times: with n = 2, r3.x is 0 and then 1
    // at the test, and the third test sees 2 and breaks; with n = 0 the first test breaks. The
    // step comes before the body so that a continue cannot skip it, which would loop forever. The
    // body thus sees r3.x as 1 to n, and must leave r3.x and the loop's exit to this frame.
    std::vector<std::string> v = {"loop", std::string("ige r4.x, r3.x, l(") + n + ")", "breakc_nz r4.x",
                                  "iadd r3.x, r3.x, l(1)"};
    v.insert(v.end(), body.begin(), body.end());
    v.push_back("endloop");
    return v;
}

// Function l0 calls l1 twice, so it must keep its own return address.
const std::vector<std::string> kNested = {
    "mov r0, v0", "mov r1, v1", "call l0",  "mov o0, r0",     "ret", "label l0", "call l1", "add r0, r0, r1",
    "call l1",    "ret",        "label l1", "mul r0, r0, v2", "ret"};

// The same in SM4, the second call conditional and l1 returning early on a
// condition.
const std::vector<std::string> kNestedSm4 = {"mov r0, v0",
                                             "mov r1, v1",
                                             "call label0",
                                             "mov o0, r0",
                                             "ret",
                                             "label label0",
                                             "call label1",
                                             "add r0, r0, r1",
                                             "lt r5.x, v1.x, v2.x",
                                             "callc_nz r5.x, label1",
                                             "ret",
                                             "label label1",
                                             "mul r0, r0, v2",
                                             "lt r6.x, r0.y, v0.y",
                                             "retc_nz r6.x",
                                             "add r0, r0, v1.yxwz",
                                             "ret"};

// A recursive function: label0 calls itself while r3.x, counted down, stays above 0.
const std::vector<std::string> kRecursiveSm4 = {"mov r0, v0",           "mov r1, v1",
                                                "mov r3.x, l(3)",       "call label0",
                                                "mov o0, r0",           "ret",
                                                "label label0",         "iadd r3.x, r3.x, l(-1)",
                                                "ilt r4.x, l(0), r3.x", "callc_nz r4.x, label0",
                                                "mad r0, r0, v2, r1",   "ret"};

// kRecursiveSm4 eight calls deep with more temporaries live across the
// calls than the registers hold: the spill slots and the software stack
// share the scratch memory and must not overlap.
std::vector<std::string> recursionBesideSpills(unsigned live)
{
    // label0 counts r3.x down before it tests it, so from 8 the function is entered with 8 down to
    // 1, and the eighth entry brings it to 0 and calls no further.
    std::vector<std::string> v = {"mov r0, v0", "mov r1, v1", "mov r3.x, l(8)"};
    // Lines built by appends (GCC's -O3 misreads the bounds of chained sums).
    auto scale = [](std::string *line, unsigned n) {
        // Each factor is a multiple of 1/64, which six decimals write exactly: n = 1 gives
        // 0.265625 and n = 80 gives 1.500000. The text loses nothing, so the operands are the
        // numbers computed here.
        line->append("l(").append(std::to_string(0.25 + 0.015625 * n)).append(")");
    };
    // Fills r10 and up, clear of r0 to r4, which the recursion uses; 80 values take r10 to r89.
    // The changing operands and factors give each register its own formula: r10 is v1 * 0.25 + v0,
    // r11 is v0.wzyx * 0.265625 + v2.yxwz. A value restored from the wrong slot therefore changes
    // the sum.
    for (unsigned i = 0; i < live; ++i) {
        std::string line = "mad r";
        line.append(std::to_string(10 + i)).append(", ").append(i % 2 ? "v0.wzyx" : "v1").append(", ");
        scale(&line, i);
        line.append(", ").append(i % 3 ? "v2.yxwz" : "v0");
        v.push_back(line);
    }
    v.push_back("call label0");
    // Reads each of the registers after the call, which is what keeps them all live across it. The
    // sum goes into r0, so one overwritten value is enough to change o0. The factors run the other
    // way here, from live down to 1.
    for (unsigned i = 0; i < live; ++i) {
        std::string line = "mad r0, r";
        line.append(std::to_string(10 + i)).append(", ");
        scale(&line, live - i);
        line.append(", r0");
        v.push_back(line);
    }
    v.push_back("mov o0, r0");
    v.push_back("ret");
    // Skips the six lines of kRecursiveSm4's main program, from its first move to its ret, and
    // copies the function from "label label0" on. A line added to that main program has to be
    // counted here too.
    v.insert(v.end(), kRecursiveSm4.begin() + 6, kRecursiveSm4.end());
    return v;
}

// Names must differ within this list. Some rows are chosen for their path: in
// sm4_continue_and_continuec the body sees r3.x from 1 to 6, leaves at 2 before the add and at 4
// before the mul, so it adds five times and multiplies four times. In
// sm4_switch_default_fallthrough the selectors 1 and -1 multiply and, for want of a break, go on
// into the add of case 2. In sm4_nested_loops_continue_break the inner loop counts to 4 and skips
// its add at 2, which leaves three adds for each outer pass that gets there.
INSTANTIATE_TEST_SUITE_P(
    Programs, Flow,
    ::testing::Values(
        FlowCase{"if_bool_true", "vs_3_0", vs({"defb b0, 1", "if b0", "add r0, r0, r1", "endif"})},
        FlowCase{"if_bool_false_else", "vs_3_0",
                 vs({"defb b0, 0", "if b0", "add r0, r0, r1", "else", "mul r0, r0, r1", "endif"})},
        FlowCase{"if_not_bool", "vs_3_0", vs({"defb b1, 1", "if !b1", "add r0, r0, r1", "endif"})},
        FlowCase{"ifc_gt", "vs_3_0", vs({"ifc_gt v0.x, v1.x", "add r0, r0, r1", "endif"})},
        FlowCase{"ifc_eq", "vs_3_0", vs({"ifc_eq v0.x, v0.x", "add r0, r0, r1", "endif"})},
        FlowCase{"ifc_ge_else", "vs_3_0",
                 vs({"ifc_ge v0.y, v1.x", "add r0, r0, r1", "else", "mul r0, r0, r1", "endif"})},
        FlowCase{"ifc_lt", "vs_3_0", vs({"ifc_lt v0.x, v1.y", "add r0, r0, r1", "endif"})},
        FlowCase{"ifc_ne", "vs_3_0", vs({"ifc_ne v0.z, v1.z", "add r0, r0, r1", "endif"})},
        FlowCase{"ifc_le", "vs_3_0", vs({"ifc_le v0.w, v2.w", "add r0, r0, r1", "endif"})},
        FlowCase{"if_else_nested", "vs_3_0",
                 vs({"ifc_gt v0.x, v1.x", "ifc_lt v0.y, v1.y", "add r0, r0, r1", "else", "mul r0, r0, r1",
                     "endif", "else", "ifc_ge v2.x, v0.x", "add r0, r0, v2", "endif", "endif"})},
        FlowCase{"loop_zero", "vs_3_0",
                 vs({"defi i0, 0, 0, 1, 0", "loop aL, i0", "add r0, r0, r1", "endloop"})},
        FlowCase{"loop_once", "vs_3_0",
                 vs({"defi i0, 1, 0, 1, 0", "loop aL, i0", "add r0, r0, r1", "endloop"})},
        FlowCase{"loop_four", "vs_3_0",
                 vs({"defi i0, 4, 2, 3, 0", "loop aL, i0", "add r0, r0, r1", "endloop"})},
        FlowCase{"rep_zero", "vs_3_0", vs({"defi i1, 0, 0, 0, 0", "rep i1", "add r0, r0, r1", "endrep"})},
        FlowCase{"rep_three_nested", "vs_3_0",
                 vs({"defi i1, 3, 0, 0, 0", "defi i2, 2, 0, 0, 0", "rep i1", "rep i2", "add r0, r0, r1",
                     "endrep", "mul r0, r0, v2", "endrep"})},
        FlowCase{"break_first", "vs_3_0",
                 vs({"defi i0, 5, 0, 1, 0", "loop aL, i0", "add r0, r0, r1", "break", "endloop"})},
        FlowCase{"breakc_inner_loop", "vs_3_0",
                 vs({"defi i0, 6, 0, 1, 0", "defi i1, 4, 0, 0, 0", "loop aL, i0", "rep i1", "add r0, r0, r1",
                     "breakc_gt r0.x, v2.x", "endrep", "mul r0, r0, v2", "endloop"})},
        FlowCase{"predicated_break", "vs_3_0",
                 vs({"defi i0, 6, 0, 1, 0", "loop aL, i0", "add r0, r0, r1", "setp_gt p0, r0, v2",
                     "(p0.x) break", "endloop"})},
        FlowCase{"negated_predicated_break", "vs_3_0",
                 vs({"defi i0, 6, 0, 1, 0", "loop aL, i0", "add r0, r0, r1", "setp_lt p0, r0, v2",
                     "(!p0.y) break", "endloop"})},
        FlowCase{"breakp", "vs_3_0",
                 vs({"defi i1, 6, 0, 0, 0", "rep i1", "add r0, r0, r1", "setp_gt p0, r0, v2", "breakp p0.z",
                     "endrep"})},
        FlowCase{"breakp_not", "vs_3_0",
                 vs({"defi i1, 6, 0, 0, 0", "rep i1", "add r0, r0, r1", "setp_lt p0, r0, v2", "breakp !p0.x",
                     "endrep"})},
        FlowCase{"breakp_predicated", "vs_3_0",
                 vs({"defi i1, 6, 0, 0, 0", "setp_gt p1, v0, v1", "rep i1", "add r0, r0, r1",
                     "setp_gt p0, r0, v2", "(!p1.x) breakp p0.x", "endrep"})},
        FlowCase{"call_ret",
                 "vs_3_0",
                 {"mov r0, v0", "mov r1, v1", "call l0", "call l0", "mov o0, r0", "ret", "label l0",
                  "add r0, r0, r1", "ret"}},
        FlowCase{"nested_calls", "vs_3_0", kNested},
        FlowCase{"nested_calls_link_special", "vs_3_0", kNested, 0, 3},
        FlowCase{"nested_calls_link_temp", "vs_3_0", kNested, 0, 9},
        FlowCase{"nested_calls_counted_link", "vs_3_0", kNested, 0, -1},
        // Temporary 5695: the last number of the link registers' space.
        FlowCase{"nested_calls_last_link_temp", "vs_3_0", kNested, 0, 69},
        FlowCase{"nested_calls_depth_limited", "vs_3_0", kNested, SC_FUNC_DEEP_CALLS, 2},
        FlowCase{"callnz",
                 "vs_3_0",
                 {"defb b0, 1", "defb b1, 0", "mov r0, v0", "mov r1, v1", "callnz l0, b0", "callnz l0, b1",
                  "callnz l0, !b1", "mov o0, r0", "ret", "label l0", "add r0, r0, r1", "ret"}},
        FlowCase{"call_in_loop",
                 "vs_3_0",
                 {"defi i0, 3, 0, 1, 0", "mov r0, v0", "mov r1, v1", "loop aL, i0", "call l0", "endloop",
                  "mov o0, r0", "ret", "label l0", "add r0, r0, r1", "ret"}},
        FlowCase{"nested_calls_software_stack", "vs_3_0", kNested, SC_FUNC_RECURSIVE, 0},
        // SM4: tests of a value's bits, loops closed by breaks.
        FlowCase{"sm4_if_nz", "vs_4_0",
                 sm4({"lt r2.x, v0.x, v1.x", "if_nz r2.x", "add r0, r0, r1", "endif"})},
        FlowCase{
            "sm4_if_z_else", "vs_4_0",
            sm4({"ge r2.x, v0.y, v1.y", "if_z r2.x", "add r0, r0, r1", "else", "mul r0, r0, r1", "endif"})},
        FlowCase{"sm4_if_else_nested", "vs_4_0",
                 sm4({"lt r2, v0, v1", "if_nz r2.x", "if_z r2.y", "add r0, r0, r1", "else", "mul r0, r0, r1",
                      "endif", "else", "if_nz r2.z", "add r0, r0, v2", "endif", "endif"})},
        FlowCase{"sm4_loop_zero", "vs_4_0", sm4(counted("0", {"add r0, r0, r1"}))},
        FlowCase{"sm4_loop_once", "vs_4_0", sm4(counted("1", {"add r0, r0, r1"}))},
        FlowCase{"sm4_loop_five", "vs_4_0", sm4(counted("5", {"add r0, r0, r1"}))},
        FlowCase{
            "sm4_break_in_if", "vs_4_0",
            sm4(counted("6", {"add r0, r0, r1", "lt r2.x, v2.x, r0.x", "if_nz r2.x", "break", "endif"}))},
        FlowCase{"sm4_breakc_z", "vs_4_0",
                 sm4(counted("6", {"add r0, r0, r1", "ge r2.x, v2.y, r0.y", "breakc_z r2.x"}))},
        FlowCase{
            "sm4_continue_and_continuec", "vs_4_0",
            sm4(counted("6", {"ieq r5.x, r3.x, l(2)", "continuec_nz r5.x", "add r0, r0, r1",
                              "ieq r5.x, r3.x, l(4)", "if_nz r5.x", "continue", "endif", "mul r0, r0, v2"}))},
        FlowCase{
            "sm4_nested_loops_continue_break", "vs_4_0",
            sm4(counted("3", {"mov r7.x, l(0)", "loop", "iadd r7.x, r7.x, l(1)", "ieq r5.x, r7.x, l(2)",
                              "continuec_nz r5.x", "add r0, r0, r1", "ige r5.x, r7.x, l(4)", "breakc_nz r5.x",
                              "endloop", "lt r2.x, v2.x, r0.x", "breakc_nz r2.x", "mul r0, r0, v2"}))},
        FlowCase{"sm4_switch_default_fallthrough", "vs_4_0",
                 sm4({"ftoi r2.x, v0.x", "switch r2.x", "case l(0)", "add r0, r0, r1", "break", "case l(1)",
                      "case l(-1)", "mul r0, r0, r1", "case l(2)", "add r0, r0, v2", "break", "default",
                      "mov r0, r1", "break", "endswitch"})},
        FlowCase{"sm4_switch_without_default", "vs_4_0",
                 sm4({"ftoi r2.x, v1.x", "switch r2.x", "case l(0)", "add r0, r0, r1", "break", "case l(1)",
                      "mul r0, r0, r1", "break", "endswitch"})},
        FlowCase{"sm4_break_out_of_switch_in_loop", "vs_4_0",
                 sm4(counted("4", {"ftoi r2.x, r0.x", "switch r2.x", "case l(0)", "add r0, r0, r1", "break",
                                   "default", "mul r0, r0, v2", "break", "endswitch", "add r0, r0, v2"}))},
        FlowCase{
            "sm4_break_out_of_loop_in_case", "vs_4_0",
            sm4({"ftoi r2.x, v0.y", "switch r2.x", "case l(0)", "case l(1)", "loop", "iadd r3.x, r3.x, l(1)",
                 "add r0, r0, r1", "ige r4.x, r3.x, l(3)", "if_nz r4.x", "break", "endif", "endloop",
                 "mul r0, r0, v2", "break", "default", "add r0, r0, v2", "break", "endswitch"})},
        FlowCase{"sm4_calls_callc_retc", "vs_4_0", kNestedSm4},
        FlowCase{"sm4_calls_link_temp", "vs_4_0", kNestedSm4, 0, 9},
        FlowCase{"sm4_calls_software_stack", "vs_4_0", kNestedSm4, SC_FUNC_RECURSIVE, 0},
        FlowCase{"sm4_recursive_call", "vs_4_0", kRecursiveSm4},
        FlowCase{"sm4_recursion_beside_spills", "vs_4_0", recursionBesideSpills(80)},
        FlowCase{"ps_4_0_if_and_loop", "ps_4_0",
                 sm4(counted("3", {"lt r2.x, v0.x, r0.x", "if_nz r2.x", "add r0, r0, r1", "else",
                                   "mul r0, r0, v2", "endif"}))}),
    [](const ::testing::TestParamInfo<FlowCase> &i) { return std::string(i.param.name); });

// ---- The emitted lists ----------------------------------------------------------

class FlowLists : public ::testing::Test
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }

    // Compiles with inlining off, so a call in the source is still a call in the captured nodes.
    Captured compile(const char *version, const std::vector<std::string> &lines)
    {
        ScOptions options = flowOptions();
        return compileCapture(assembleLines(version, lines), &options);
    }
    // The nodes of one flow role, in order.
    static std::vector<size_t> withRole(const sctest::EuProgram &p, LONG role)
    {
        // Returns indices into nodes in list order. The same index selects the node's entry in
        // eu.target and eu.links, and a target is itself such an index, so the tests can compare
        // them directly. The tests look up role 3 for IF jumps, 5 for ELSE jumps, 6 and 8 for the
        // heads of LOOP and REP, 7 for back branches, 10 for breaks, 15 for calls and 17 for
        // returns.
        std::vector<size_t> v;
        for (size_t i = 0; i < p.nodes.size(); ++i)
            if (p.nodes[i].flowRole == role)
                v.push_back(i);
        return v;
    }
};

TEST_F(FlowLists, IfElseBranchesAimAtTheElsePartAndPastTheEnd)
{
    // The IF is emitted as a jump over its first part, taken when the source condition does not
    // hold, hence the complemented condition checked below.
    Captured c =
        compile("vs_3_0", vs({"ifc_lt v0.x, v1.x", "add r0, r0, r1", "else", "mul r0, r0, r1", "endif"}));
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto ifs = withRole(c.eu, 3), elses = withRole(c.eu, 5);
    ASSERT_EQ(ifs.size(), 1u);
    ASSERT_EQ(elses.size(), 1u);
    const EuInstr &b = c.eu.nodes[ifs[0]];
    EXPECT_EQ(b.opcode, static_cast<ULONG>(EU_B));
    EXPECT_EQ(b.condCode, 3); // the complement of LT
    // The IF jumps to the first instruction after the ELSE jump.
    EXPECT_EQ(c.eu.target[ifs[0]], static_cast<LONG>(elses[0]) + 1);
    const LONG end = c.eu.target[elses[0]];
    // Checked with a fatal assertion because end is then cast to an unsigned type and used as an
    // index.
    ASSERT_GT(end, 0);
    EXPECT_EQ(c.eu.nodes[elses[0]].condCode, 7);
    // One reference each: the first instruction of the ELSE part is the target of the IF jump
    // alone, and the one past the end is the target of the ELSE jump alone.
    EXPECT_EQ(c.eu.nodes[elses[0] + 1].refCount, 1);
    EXPECT_EQ(c.eu.nodes[static_cast<size_t>(end)].refCount, 1);
    EXPECT_TRUE(c.shaderFlags & 0x200u);
}

TEST_F(FlowLists, LoopHeadBackBranchAndTwoBreaks)
{
    // One break stands before the add and one after it, so the test shows that both aim at the
    // same exit and resume at the same place wherever they stand in the body.
    Captured c = compile("vs_3_0", vs({"defi i0, 4, 0, 1, 0", "loop aL, i0", "breakc_gt r0.x, v2.x",
                                       "add r0, r0, r1", "breakc_lt r0.y, v2.y", "endloop"}));
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto heads = withRole(c.eu, 6), backs = withRole(c.eu, 7), breaks = withRole(c.eu, 10);
    ASSERT_EQ(heads.size(), 1u);
    ASSERT_EQ(backs.size(), 1u);
    ASSERT_EQ(breaks.size(), 2u);
    const LONG exit = c.eu.target[heads[0]];
    // The loop leaves to the node right behind its back branch. If the back branch were node 12,
    // the exit would be 13 and the closing sequence nodes 10 to 12.
    EXPECT_EQ(exit, static_cast<LONG>(backs[0]) + 1);
    EXPECT_EQ(c.eu.target[backs[0]], static_cast<LONG>(heads[0]));
    // The back branch is the one jump to the head; entry from above falls into it and adds no
    // reference.
    EXPECT_EQ(c.eu.nodes[heads[0]].refCount, 1);
    EXPECT_EQ(c.eu.nodes[heads[0]].condCode, 3);
    // The exit gains the head's reference and one per break.
    EXPECT_EQ(c.eu.nodes[static_cast<size_t>(exit)].refCount, 3);
    for (size_t b : breaks) {
        EXPECT_EQ(c.eu.target[b], exit);
        // The first instruction of the closing sequence (the counter step).
        EXPECT_EQ(c.eu.links[b].breakResume, static_cast<LONG>(backs[0]) - 2);
    }
    // Covers the closing sequence of three nodes, from the counter step up to and including the
    // back branch.
    for (size_t i = static_cast<size_t>(backs[0]) - 2; i <= backs[0]; ++i)
        EXPECT_TRUE(c.eu.nodes[i].flags & EU_F_LOOP_OR_END) << i;
}

TEST_F(FlowLists, SiblingAndNestedLoopsAreLinked)
{
    // The first REP holds the two others, which lie side by side, so the heads in list order are
    // the outer loop, its first child and its second child.
    Captured c = compile("vs_3_0", vs({"defi i1, 2, 0, 0, 0", "rep i1", "rep i1", "add r0, r0, r1", "endrep",
                                       "rep i1", "mul r0, r0, r1", "endrep", "endrep"}));
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto heads = withRole(c.eu, 8);
    ASSERT_EQ(heads.size(), 3u);
    const auto &outer = c.eu.links[heads[0]], &first = c.eu.links[heads[1]], &second = c.eu.links[heads[2]];
    // The outer loop links only to its first child; the second is reached through the first one's
    // next. Both children point back to the outer loop, and -1 stands for no link.
    EXPECT_EQ(outer.inner, static_cast<LONG>(heads[1]));
    EXPECT_EQ(outer.outer, -1);
    EXPECT_EQ(first.outer, static_cast<LONG>(heads[0]));
    EXPECT_EQ(second.outer, static_cast<LONG>(heads[0]));
    EXPECT_EQ(first.next, static_cast<LONG>(heads[2]));
    EXPECT_EQ(second.prev, static_cast<LONG>(heads[1]));
    EXPECT_EQ(first.prev, -1);
    EXPECT_EQ(second.next, -1);
    EXPECT_TRUE(c.shaderFlags & 0x100u);
}

TEST_F(FlowLists, CallsAimAtTheCalleeAndReturnsEndTheProgram)
{
    Captured c = compile("vs_3_0",
                         {"mov r0, v0", "call l0", "mov o0, r0", "ret", "label l0", "add r0, r0, v1", "ret"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto calls = withRole(c.eu, 15), rets = withRole(c.eu, 17);
    ASSERT_EQ(calls.size(), 1u) << c.lists;
    ASSERT_EQ(rets.size(), 1u) << c.lists; // the main program's return became the end jump
    EXPECT_EQ(c.eu.nodes[calls[0]].opcode, static_cast<ULONG>(EU_IBL));
    // The main program is function 0, so l0, the only label, is number 1.
    EXPECT_EQ(c.eu.nodes[calls[0]].targetBlock, 1);
    const LONG callee = c.eu.target[calls[0]];
    // The function's code lies behind the main program, so the target must be a later node than
    // the call. This also keeps a negative target from being used as an index below.
    ASSERT_GT(callee, static_cast<LONG>(calls[0]));
    EXPECT_EQ(c.eu.nodes[static_cast<size_t>(callee)].refCount, 1);
    EXPECT_EQ(c.eu.nodes[rets[0]].opcode, static_cast<ULONG>(EU_BLR));
    EXPECT_EQ(withRole(c.eu, 21).size(), 1u);
}

// ---- Limits and unbalanced streams --------------------------------------------------

struct Refusal {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    // A row may name another client code, because the refusal of a bad label must not hang on the
    // one testOptions() gives.
    ULONG clientCode = 0; // 0: the test client's
    // {n, opcode}: the node writing temporary n becomes that opcode before
    // selection, so that selection meets what the token parsers refuse.
    std::vector<std::array<ULONG, 2>> rewrites = {};
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

// TearDown leaves the hook alone: the test clears it right after its compile, with no fatal
// assertion in between that could return early.
class FlowRefused : public ::testing::TestWithParam<Refusal>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

// depth levels of open ... close around inner, between the head and the tail.
std::vector<std::string> levels(std::vector<std::string> v, const char *open, const char *close, int depth,
                                const char *inner, const std::vector<std::string> &tail)
{
    // With depth 2 the result is the head, open, open, inner, close, close and the tail. A null
    // inner leaves the innermost level empty.
    for (int i = 0; i < depth; ++i)
        v.push_back(open);
    if (inner != nullptr)
        v.push_back(inner);
    for (int i = 0; i < depth; ++i)
        v.push_back(close);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Defines i1 with a count of 1 and b0 as true, so that open may be an "if b0", a "rep i1" or a
// "loop aL, i1" without further setup.
std::vector<std::string> nested(const char *open, const char *close, int depth, const char *inner = nullptr)
{
    return levels({"defi i1, 1, 0, 0, 0", "defb b0, 1", "mov r0, v0"}, open, close, depth, inner,
                  {"mov o0, r0"});
}

std::vector<std::string> sm4Nested(const char *open, const char *close, int depth,
                                   const char *inner = nullptr)
{
    return levels({"mov r0, v0"}, open, close, depth, inner, {"mov o0, r0", "ret"});
}

// An SM4 loop around depth IFs on v0.x with the given instruction innermost.
std::vector<std::string> sm4AtIfDepth(int depth, const char *inner)
{
    // The loop outside gives a breakc or continuec innermost something to refer to, and the break
    // in the tail ends it. With 63 IFs this shape is accepted in SixtyFourLevelsAreAccepted; with
    // 64 it must be refused.
    return levels({"mov r0, v0", "loop"}, "if_nz v0.x", "endif", depth, inner,
                  {"break", "endloop", "mov o0, r0", "ret"});
}

TEST_P(FlowRefused, WithInvalidArg)
{
    const Refusal &r = GetParam();
    ScOptions options = flowOptions();
    if (r.clientCode != 0)
        options.clientCode = r.clientCode;
    // Static because the hook captures nothing. It is assigned on a line of its own so that each
    // case sets it again.
    static const Refusal *s_refusal;
    s_refusal = &r;
    if (!r.rewrites.empty())
        beforeSelection() = [](ScContext *ctx) {
            // Goes through the instruction list and picks nodes by the temporary their first
            // destination writes, so a program with rewrites should write each of these
            // temporaries just once.
            for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
                for (const auto &w : s_refusal->rewrites)
                    if (n->dst[0].type == IL_REG_TEMP && n->dst[0].reg == w[0]) {
                        n->opcode = w[1];
                        // The node was parsed as a move, so as a switch or case it must start
                        // without links to other cases.
                        n->firstCase = n->nextCase = nullptr;
                    }
        };
    Captured c = compileCapture(assembleLines(r.version, r.lines), &options);
    // Cleared before the result is checked, so the rewrites apply to this one compile.
    beforeSelection() = nullptr;
    // The code is the same whether the token parser or selection refuses the program. Only the
    // rows with rewrites are sure to carry their fault past the parser, since it is put in
    // afterwards.
    EXPECT_EQ(c.hr, E_INVALIDARG);
}

constexpr ULONG kSm4Default = IL_OP_SM4_BASE + 0x0A;

// A program whose r9 move becomes a loose switch instruction.
std::vector<std::string> sm4Loose()
{
    // r9 is read nowhere, so turning its move into another opcode takes no value away from the
    // rest of the program, and it is the only node that the rewrite matches.
    return {"mov r0, v0", "mov r9, v0", "mov o0, r0", "ret"};
}

// 64 switches around a 65th made of the moves to r9 and r8.
std::vector<std::string> sm4Switch65()
{
    // The r9 move is the innermost line, and the r8 move goes in before the first endswitch, hence
    // right behind it. Rewritten to a switch and an endswitch they form level 65, while the parser
    // has seen only the 64 that it accepts.
    std::vector<std::string> v = sm4Nested("switch r0.x", "endswitch", 64, "mov r9, v0");
    v.insert(std::find(v.begin(), v.end(), "endswitch"), "mov r8, v0");
    return v;
}

// The rows with 65 levels are the counterparts of the 64 accepted in SixtyFourLevelsAreAccepted,
// so a changed limit has to be changed in both. The label rows differ in their reason: l3 has no
// label in the program, while l70 is refused although its label is there. With client code 0x40000
// the call to l70, this time without a label, must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Streams, FlowRefused,
    ::testing::Values(
        Refusal{"if_65", "vs_3_0", nested("if b0", "endif", 65)},
        Refusal{"rep_65", "vs_3_0", nested("rep i1", "endrep", 65)},
        Refusal{"breakc_at_if_depth_64", "vs_3_0",
                nested("ifc_gt v0.x, v1.x", "endif", 64, "breakc_gt v0.y, v1.y")},
        Refusal{"lone_endif", "vs_3_0", {"mov r0, v0", "endif", "mov o0, r0"}},
        Refusal{"lone_else", "vs_3_0", {"mov r0, v0", "else", "mov o0, r0"}},
        Refusal{"lone_break", "vs_3_0", {"mov r0, v0", "break", "mov o0, r0"}},
        Refusal{"unclosed_if", "vs_3_0", {"defb b0, 1", "mov r0, v0", "if b0", "mov o0, r0"}},
        Refusal{
            "endrep_closes_an_if", "vs_3_0", {"defb b0, 1", "mov r0, v0", "if b0", "endrep", "mov o0, r0"}},
        Refusal{"unknown_label", "vs_3_0", {"mov r0, v0", "call l3", "mov o0, r0", "ret", "label l0", "ret"}},
        Refusal{"label_out_of_range",
                "vs_3_0",
                {"mov r0, v0", "call l70", "mov o0, r0", "ret", "label l70", "ret"}},
        Refusal{"unknown_label_of_unchecked_client",
                "vs_3_0",
                {"mov r0, v0", "call l70", "mov o0, r0", "ret", "label l0", "ret"},
                0x40000u},
        Refusal{"loop_65", "vs_3_0", nested("loop aL, i1", "endloop", 65)},
        Refusal{"lone_endloop", "vs_3_0", {"mov r0, v0", "endloop", "mov o0, r0"}},
        Refusal{"sm4_loop_65", "vs_4_0", sm4Nested("loop", "endloop", 65, "break")},
        Refusal{"sm4_switch_65", "vs_4_0", sm4Nested("switch r0.x", "endswitch", 65)},
        Refusal{"sm4_lone_endswitch", "vs_4_0", {"mov r0, v0", "endswitch", "mov o0, r0", "ret"}},
        Refusal{"sm4_switch_65_at_selection", "vs_4_0", sm4Switch65(), 0,
                {{9, IL_OP_SM4_SWITCH}, {8, IL_OP_SM4_ENDSWITCH}}},
        Refusal{"sm4_lone_endswitch_at_selection", "vs_4_0", sm4Loose(), 0, {{9, IL_OP_SM4_ENDSWITCH}}},
        Refusal{"sm4_lone_case_at_selection", "vs_4_0", sm4Loose(), 0, {{9, IL_OP_SM4_CASE}}},
        Refusal{"sm4_lone_default_at_selection", "vs_4_0", sm4Loose(), 0, {{9, kSm4Default}}},
        Refusal{"sm4_lone_endloop", "vs_4_0", {"mov r0, v0", "endloop", "mov o0, r0", "ret"}},
        Refusal{"sm4_lone_endif", "vs_4_0", {"mov r0, v0", "endif", "mov o0, r0", "ret"}},
        Refusal{"sm4_lone_break", "vs_4_0", {"mov r0, v0", "break", "mov o0, r0", "ret"}},
        Refusal{"sm4_breakc_at_if_depth_64", "vs_4_0", sm4AtIfDepth(64, "breakc_nz v0.y")},
        Refusal{"sm4_continuec_at_if_depth_64", "vs_4_0", sm4AtIfDepth(64, "continuec_nz v0.y")},
        Refusal{"sm4_retc_at_if_depth_64", "vs_4_0", sm4AtIfDepth(64, "retc_nz v0.y")}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// Only the HRESULT is checked and nothing is run. The nested SM4 loops could not be run anyway:
// the single break leaves the innermost loop, and the 63 around it have no exit.
TEST(FlowDepth, SixtyFourLevelsAreAccepted)
{
    TestHeap::get().reset();
    for (const auto &lines :
         {nested("if b0", "endif", 64, "add r0, r0, v1"), nested("rep i1", "endrep", 64, "add r0, r0, v1"),
          nested("loop aL, i1", "endloop", 64, "add r0, r0, v1")}) {
        // Built again for each program, because compileCapture gets a pointer to options that it
        // may write to.
        ScOptions options = flowOptions();
        Captured c = compileCapture(assembleLines("vs_3_0", lines), &options);
        EXPECT_EQ(c.hr, S_OK) << c.lists;
    }
    for (const auto &lines :
         {sm4Nested("loop", "endloop", 64, "break"), sm4Nested("switch r0.x", "endswitch", 64),
          sm4AtIfDepth(63, "breakc_nz v0.y")}) {
        ScOptions options = flowOptions();
        Captured c = compileCapture(assembleLines("vs_4_0", lines), &options);
        EXPECT_EQ(c.hr, S_OK) << c.lists;
    }
    TestHeap::get().reset();
}

// ---- The case literals of a switch on a constant -------------------------------

// A switch on a constant selector: the geometry form moves the selector into
// the first fresh temporary, 4096, which the dummy operands also name; each
// case literal gets a temporary of its own, so only the matching case runs.
std::vector<std::string> constantSwitch(const std::string &version, int selector)
{
    // A geometry shader's inputs have two indices, vertex and register, so input 2 is "v[0][2]"
    // there and "v2" in a vertex shader.
    auto in = [&version](int n) {
        return version[0] == 'g' ? "v[0][" + std::to_string(n) + "]" : "v" + std::to_string(n);
    };
    // Each path copies a different input into r0: case 0 copies input 1, case 1 input 2 and the
    // default input 3. Input 0 is already there from the start and would remain if no path ran.
    return {"mov r0, " + in(0),
            "switch l(" + std::to_string(selector) + ")",
            "case l(0)",
            "mov r0, " + in(1),
            "break",
            "case l(1)",
            "mov r0, " + in(2),
            "break",
            "default",
            "mov r0, " + in(3),
            "break",
            "endswitch",
            "mov o0, r0"};
}

class ConstantSwitch : public ::testing::TestWithParam<std::tuple<const char *, int>>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override
    {
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
};

TEST_P(ConstantSwitch, TakesOnlyTheMatchingCase)
{
    const std::string version = std::get<0>(GetParam());
    const int selector = std::get<1>(GetParam());
    ScOptions options = flowOptions();
    const Captured c = compileCapture(assembleLines(version, constantSwitch(version, selector)), &options);
    ASSERT_EQ(c.hr, S_OK) << std::hex << c.iselHr << "\n" << c.lists;
    // No case test compares a temporary with itself.
    for (const EuInstr &n : c.eu.nodes)
        if (n.flowRole == 12) {
            // Equal numbers would make the comparison true for any selector, and the first case
            // would be taken each time.
            EXPECT_NE(n.src[0].reg, n.src[1].reg) << c.lists;
        }
    sctest::EuInterpreter eu(c.eu);
    // Input n holds 2n + 3 in every component.
    for (ULONG lane = 0; lane < 4; ++lane)
        for (ULONG slot = 0; slot < 4; ++slot) {
            // Slots 0 to 3 hold 3, 5, 7 and 9, so the output tells which input was copied.
            const float v[4] = {2.0f * slot + 3, 2.0f * slot + 3, 2.0f * slot + 3, 2.0f * slot + 3};
            eu.setInputSlot(slot, lane, v);
        }
    ASSERT_TRUE(eu.run()) << eu.error() << "\n" << c.lists;
    // Selector 0 takes input 1, hence 5; selector 1 takes input 2, hence 7; selector 2 matches no
    // case and takes the default's input 3, hence 9. A result of 3 would mean that no path wrote
    // r0. The values are only moved, never computed with, so the exact comparison below is right.
    const float want = selector == 0 ? 5.0f : selector == 1 ? 7.0f : 9.0f;
    for (ULONG lane = 0; lane < 4; ++lane) {
        float got[4];
        ASSERT_TRUE(eu.outputSlot(0, lane, got));
        for (float f : got)
            EXPECT_EQ(f, want) << "lane " << lane << "\n" << c.lists;
    }
}

INSTANTIATE_TEST_SUITE_P(Selectors, ConstantSwitch,
                         ::testing::Combine(::testing::Values("gs_4_0", "vs_4_0"),
                                            ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, int>> &i) {
                             // Joins the shader type and the selector, as in "gs_selector_1". The
                             // first two characters are enough to keep the names apart because the
                             // two versions differ in them.
                             return std::string(std::get<0>(i.param)).substr(0, 2) + "_selector_" +
                                    std::to_string(std::get<1>(i.param));
                         });

// With the fresh temporaries used up to their last number, the case literal
// takes the second counter's; with that space used up too, it gets none: the
// compile fails instead of reusing a live number.
TEST(ConstantSwitchFreshTemporaries, RunningOutFailsWithNotImpl)
{
    TestHeap::get().reset();
    // Tries each of 1, 2 and 3 remaining numbers, once with the second space used up and once with
    // it still open.
    for (bool secondLeft : {false, true})
        for (ULONG left : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << left << (secondLeft ? " with the second space" : ""));
            static ULONG s_left;
            static bool s_second;
            s_left = left;
            s_second = secondLeft;
            beforeSelection() = [](ScContext *ctx) {
                ScWork *w = ctx->work;
                w->isel.freshTemps = 1;
                // The cursor stands on the last number handed out, and SC_REG_FRESH_TEMP_END is
                // one past the last usable one. With s_left = 2 it stands on END - 3, which leaves
                // END - 2 and END - 1.
                w->ilTempCursor = SC_REG_FRESH_TEMP_END - 1 - s_left;
                if (!s_second)
                    w->euTempCursor = kScSecondCounterTemps.end - 1; // whole-register numbering
            };
            ScOptions options = flowOptions();
            const Captured c = compileCapture(assembleLines("gs_4_0", constantSwitch("gs_4_0", 1)), &options);
            // With one number left the selector's move takes it and both literals go without; with
            // two, the second literal does. Only three are enough without the second space.
            beforeSelection() = nullptr;
            // The selector's move and the two case literals take three numbers.
            if (left < 3 && !secondLeft)
                EXPECT_EQ(c.hr, E_NOTIMPL) << c.lists;
            else
                EXPECT_EQ(c.hr, S_OK) << c.lists;
        }
    TestHeap::get().reset();
}

// ---- Full register spaces -----------------------------------------------------

// Link registers and loop-counter blocks come from fixed spaces of the
// register map: a function that needs one when its space is used up fails
// the compile with E_NOTIMPL instead of taking a number of the next space.
struct SpaceCase {
    const char *name;
    std::vector<std::string> lines;
    LONG linkRegister; // what the function steps gave function 1
    ULONG linkTemps;   // counted link temporaries already handed out
    ULONG loopSlots;   // loop-counter blocks already handed out
    // The expected result, S_OK for a space with just enough room and E_NOTIMPL for one short of
    // it; the rows come in such pairs, so an error of one in a limit fails one of the two.
    HRESULT hr;
};

void PrintTo(const SpaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class RegisterSpaces : public ::testing::TestWithParam<SpaceCase>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override
    {
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
};

TEST_P(RegisterSpaces, AFullSpaceFailsWithNotImpl)
{
    const SpaceCase &k = GetParam();
    static const SpaceCase *s_case;
    s_case = &k;
    beforeSelection() = [](ScContext *ctx) {
        // A fatal assertion here returns from the hook only; the compile goes on, but the failure
        // is recorded and functions[1] is not touched when there is no such entry.
        ASSERT_GE(ctx->functionCount, 2u);
        ctx->work->functions[1].linkRegister = s_case->linkRegister;
        // Sets the counters as if earlier functions had already taken these numbers, which saves a
        // program large enough to use up the space.
        ctx->work->isel.linkTemps = s_case->linkTemps;
        ctx->work->isel.loopSlots = s_case->loopSlots;
    };
    ScOptions options = flowOptions();
    const Captured c = compileCapture(assembleLines("vs_3_0", k.lines), &options);
    EXPECT_EQ(c.hr, k.hr) << c.lists;
    if (k.hr == E_NOTIMPL) {
        // Shows that selection itself gave up, and that the compile passed on its code instead of
        // failing for another reason at a later step.
        EXPECT_EQ(c.iselHr, E_NOTIMPL);
    }
}

// A call from inside a LOOP: the caller's loop takes a loop-counter block,
// then the callee, which receives aL, the next one.
const std::vector<std::string> kCallInLoop = {
    "defi i1, 2, 0, 1, 0", "mov r0, v0", "loop aL, i1", "call l0",        "endloop",
    "mov o0, r0",          "ret",        "label l0",    "add r0, r0, v1", "ret"};

// The ranges are half open, so end minus first is the number of link temporaries. With
// kCountedLinks - 1 handed out one is left, and kNested still compiles; with kCountedLinks there
// is none.
const ULONG kCountedLinks = kScLinkTemps.end - kScLinkTemps.first;
// A link register is given as an index from SC_LINK_REG_BASE, and the last number in a range is
// end - 1. The index one above kLastCountedLink is therefore the first outside both ranges.
const LONG kLastLink = static_cast<LONG>(kScLinkRegs.end - 1 - SC_LINK_REG_BASE);
const LONG kLastCountedLink = static_cast<LONG>(kScLinkTemps.end - 1 - SC_LINK_REG_BASE);

// kCallInLoop needs two loop-counter blocks, one for the caller's loop and one for the callee.
// SC_LOOP_BLOCKS - 2 already taken leaves exactly those two; with SC_LOOP_BLOCKS - 1 taken the
// loop gets the last one and the callee none.
INSTANTIATE_TEST_SUITE_P(
    Spaces, RegisterSpaces,
    ::testing::Values(
        SpaceCase{"last_link_register", kNested, kLastLink, 0, 0, S_OK},
        SpaceCase{"link_index_past_both_spaces", kNested, kLastCountedLink + 1, 0, 0, E_NOTIMPL},
        SpaceCase{"last_counted_link", kNested, 0, kCountedLinks - 1, 0, S_OK},
        SpaceCase{"counted_links_used_up", kNested, 0, kCountedLinks, 0, E_NOTIMPL},
        SpaceCase{"last_loop_counter_block", kCallInLoop, 0, 0, SC_LOOP_BLOCKS - 2, S_OK},
        SpaceCase{"loop_counter_blocks_used_up", kCallInLoop, 0, 0, SC_LOOP_BLOCKS - 1, E_NOTIMPL}),
    [](const ::testing::TestParamInfo<SpaceCase> &i) { return std::string(i.param.name); });

} // namespace
