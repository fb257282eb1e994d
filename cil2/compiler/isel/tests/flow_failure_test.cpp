// The allocation-failure sweep over programs of structured flow: IFs and
// loops with their breaks, calls with link registers and the software
// stack's records, and switches with their case literals (a program of its
// own, for address space under qemu-user). The calls kept on the software
// stack take more EU nodes than the estimate planned, so the node pool grows
// while the flow is translated.
#include "compiler/isel/tests/failure_sweep.h"

namespace
{

const SweepCase kFlowSweepCases[] = {
    {"vs_3_0_loops_breaks_and_ifs",
     false,
     "vs_3_0",
     {"defi i0, 3, 0, 1, 0", "defi i1, 2, 0, 0, 0", "mov r0, v0", "mov r1, v1", "loop aL, i0",
      "add r0, r0, c0", "ifc_gt r0.x, c2.x", "mul r0, r0, c3", "breakc_lt r1.y, c2.y", "else",
      "add r0, r0, c4", "endif", "endloop", "rep i1", "setp_gt p0, r0, c6", "(p0.x) break",
      "mad r0, r0, c7, r1", "endrep", "mov o0, r0"}},
    {"vs_3_0_nested_calls",
     false,
     "vs_3_0",
     {"mov r0, v0", "mov r1, v1", "call l0", "mov o0, r0", "ret", "label l0", "call l1", "add r0, r0, r1",
      "call l1", "ret", "label l1", "mul r0, r0, v2", "ret"},
     SC_OPT_L_INLINING},
    {"vs_4_0_switch_in_a_loop",
     true,
     "vs_4_0",
     {"mov r0, v0",
      "mov r3.x, l(0)",
      "loop",
      "ige r4.x, r3.x, l(4)",
      "breakc_nz r4.x",
      "ftoi r2.x, r0.x",
      "switch r2.x",
      "case l(0)",
      "add r0, r0, v1",
      "break",
      "case l(1)",
      "case l(-1)",
      "mul r0, r0, v1",
      "break",
      "default",
      "mul r0, r0, v2",
      "break",
      "endswitch",
      "iadd r3.x, r3.x, l(1)",
      "endloop",
      "mov o0, r0"}},
    {"vs_4_0_conditional_calls_and_returns",
     true,
     "vs_4_0",
     {"mov r0, v0", "mov r1, v1", "call label0", "mov o0, r0", "ret", "label label0", "lt r5.x, v1.x, v2.x",
      "callc_nz r5.x, label1", "add r0, r0, r1", "ret", "label label1", "mul r0, r0, v2",
      "lt r6.x, r0.y, v0.y", "retc_nz r6.x", "add r0, r0, v1.yxwz", "ret"},
     SC_OPT_L_INLINING},
    {"vs_4_0_recursive_call_on_the_software_stack",
     true,
     "vs_4_0",
     {"mov r0, v0", "mov r1, v1", "mov r3.x, l(3)", "call label0", "mov o0, r0", "ret", "label label0",
      "iadd r3.x, r3.x, l(-1)", "ilt r4.x, l(0), r3.x", "callc_nz r4.x, label0", "mad r0, r0, v2, r1",
      "callc_nz r4.x, label0", "callc_nz r4.x, label0", "callc_nz r4.x, label0", "callc_nz r4.x, label0",
      "callc_nz r4.x, label0", "callc_nz r4.x, label0", "ret"},
     SC_OPT_L_INLINING},
};

class FlowFailureSweep : public ::testing::TestWithParam<SweepCase>
{
};

TEST_P(FlowFailureSweep, EachFailedAllocationFailsTheCompileOrChangesNothing)
{
    sweepAllocations(GetParam());
}

std::string sweepName(const ::testing::TestParamInfo<SweepCase> &i)
{
    return i.param.name;
}

// Under qemu-user the large blocks of every compile stay mapped: the calls
// sweep in a process of their own.
INSTANTIATE_TEST_SUITE_P(Programs, FlowFailureSweep,
                         ::testing::ValuesIn(std::begin(kFlowSweepCases), std::begin(kFlowSweepCases) + 3),
                         sweepName);
INSTANTIATE_TEST_SUITE_P(Calls, FlowFailureSweep,
                         ::testing::ValuesIn(std::begin(kFlowSweepCases) + 3, std::end(kFlowSweepCases)),
                         sweepName);

} // namespace
