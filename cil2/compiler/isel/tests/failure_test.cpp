// The allocation-failure sweep over programs of Direct3D 9 and SM4
// instructions. The relative reads take more EU nodes than the estimate
// planned, so the node pool grows during selection.
#include "compiler/isel/tests/failure_sweep.h"

namespace
{

// Compiles short Direct3D 9 and SM4 programs again and again, each time with a different
// allocation made to fail, and expects either E_OUTOFMEMORY or unchanged lists. Each table row
// goes through sweepAllocations, which assembles the lines, compiles once cleanly for the
// reference lists and the allocation count, then compiles once per allocation. The rows of
// kSweepCases are cut into suites by index, so their order decides which suite a program belongs
// to. The shared TestHeap is reset before each compile, so no suite depends on another having run.
const SweepCase kSweepCases[] = {
    {"vs_2_0_constants_modifiers_and_a0",
     false,
     "vs_2_0",
     {"mova a0.x, c7.x", "mov r0, v0", "mad r1, c1, v0, c2", "add_sat r2.xy, c3[a0.x], -v1",
      "mul r3, r0.wzyx, c0", "rcp r0.z, c4.w", "frc r1.yw, c5", "min r2.zw, r1, c6_abs",
      "max r3.x, -r2.y, c1.z", "sub r0.xyw, r1_bias, c2_bx2", "mov oPos, r0", "mov oD0, r3", "mov oT1, r2"}},
    {"ps_2_0_shifts_divides_and_complements",
     false,
     "ps_2_0",
     {"mul_x2 r0, v0, c0", "mad_d4 r1, t0_dz, c1, 1-v0", "add r2, r0.xxyy, -r1_x2", "abs r3, t0_dw",
      "mul r0.xy, r0.yx, r2", "rcp_sat r1.w, c3.z", "mov oC0, r0"}},
    {"vs_2_0_relative_reads_outgrowing_the_estimate",
     false,
     "vs_2_0",
     {"mova a0.x, c7.x", "mad r0, c0[a0.x]_bx2, v0_bx2, c8[a0.x]_bx2",
      "mad r1, c1[a0.x]_bx2, v1_bx2, c9[a0.x]_bx2", "mad r2, c2[a0.x]_bx2, v0_bx2, c10[a0.x]_bx2",
      "mad r3, c3[a0.x]_bx2, v1_bx2, c11[a0.x]_bx2", "add r0, r0, r1", "add r2, r2, r3", "add oPos, r0, r2"}},
    {"vs_1_1_macros_with_internal_constants",
     false,
     "vs_1_1",
     {"mov r0, v0", "lit r1, r0", "dp3 r2.xyz, r0, c1", "slt r3, r0, c2", "logp r2.w, c3.w",
      "expp r0.xy, v1.w", "dst r0.zw, r1, c4", "mov oPos, r0", "mov oD0, r3", "mov oT1, r2"}},
    {"ps_2_0_macros_with_internal_constants",
     false,
     "ps_2_0",
     {"nrm r0.xyz, t0", "pow r1.x, v0.x, c0.y", "sincos r2.xy, r1.x, c4, c5", "cmp r3, r0, v0, c1",
      "lrp r0, v1, r2, r3", "crs r1.xyz, r0, r3", "dp2add r1.w, r0, r2, c2.x", "mov oC0, r1"}},
    {"vs_4_0_declarations_growing_the_array_records",
     true,
     "vs_4_0",
     {"dcl_input v0.xyzw",
      "dcl_input v1.xyzw",
      "dcl_indexrange v0, 2",
      "dcl_output_siv o0.xyzw, position",
      "dcl_output o1.xy",
      "dcl_indexableTemp x0[2], 4",
      "dcl_indexableTemp x1[2], 4",
      "dcl_indexableTemp x2[2], 4",
      "dcl_indexableTemp x3[2], 4",
      "dcl_indexableTemp x4[2], 4",
      "dcl_indexableTemp x5[2], 4",
      "dcl_indexableTemp x6[2], 4",
      "dcl_indexableTemp x7[2], 4",
      "dcl_indexableTemp x8[2], 4",
      "dcl_indexableTemp x9[2], 4",
      "dcl_indexableTemp x10[2], 4",
      "dcl_indexableTemp x11[2], 4",
      "dcl_indexableTemp x12[2], 4",
      "dcl_indexableTemp x13[2], 4",
      "dcl_indexableTemp x14[2], 4",
      "dcl_indexableTemp x15[2], 4",
      "dcl_indexableTemp x16[2], 4",
      "dp4 o0, v0, cb0[1]",
      "mov o1, v1"}},
    {"vs_4_0_constant_buffers_placed",
     true,
     "vs_4_0",
     {"dcl_immediateConstantBuffer 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0",
      "dcl_constantbuffer cb0[8], dynamicIndexed", "dcl_constantbuffer cb1[40], immediateIndexed",
      "mov r0.x, v0.x", "mov o0, cb0[r0.x + 1]", "add o1, cb1[3], cb1[35]", "mov o2, icb[r0.x + 0]"}},
    {"ps_2_0_texkill_texld_and_the_division",
     false,
     "ps_2_0",
     {"dcl 0x0, v0", "dcl 0x0, t0", "dcl 0x10000000, s0", "texkill t0", "texld r0, t0, s0", "mul r0, r0, v0",
      "mov oC0, r0"}},
    {"ps_4_0_sample_c_ld_and_resinfo",
     true,
     "ps_4_0",
     {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_comparison",
      "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 3",
      "sample_c r0.x, v1.xyxx, t0.xxxx, s0, v1.z", "resinfo_uint r1, l(0), t0.xyzw", "ftoi r2, v1",
      "ld r2, r2.xyzw, t0.xyzw", "utof r1, r1", "add r2, r2, r1", "add o0, r2, r0.xxxx"}},
    {"ps_1_1_bump_matrix_and_texkill",
     false,
     "ps_1_1",
     {"texkill t4", "tex t0", "texbem t1, t0", "texm3x2pad t2, t0", "texm3x2tex t3, t0", "add r0, t1, t3"}},
};
// The geometry program runs the main scheduler, whose edge store adds a large
// block to every compile: its sweep is a suite (a process) of its own.
const SweepCase kGeometrySweepCases[] = {
    {"gs_4_0_immediates_and_patterns",
     true,
     "gs_4_0",
     {"add r0, v[0][0], l(1.0, 1.0, 2.0, 2.0)", "mul r1, v[1][1].wzyx, cb0[2]",
      "mad r2, r0.yzwx, cb0[3], -|r1|", "rsq r1.x, cb0[4].w", "mov o0, r2"}},
};

// Needs no SetUp or TearDown because sweepAllocations resets the shared heap itself: at its start,
// before each failing compile and at its end. A fatal assertion on the clean compile returns
// before the last reset, and the next sweep then begins with its own.
class SelectionFailureSweep : public ::testing::TestWithParam<SweepCase>
{
};

TEST_P(SelectionFailureSweep, EachFailedAllocationFailsTheCompileOrChangesNothing)
{
    // Runs with the default part 0 of 1, so the range goes from total * 0 / 1 to total * 1 / 1:
    // with 300 allocations, numbers 0 to 299.
    sweepAllocations(GetParam());
}

// GoogleTest builds the test's name from this string, which must be unique within its suite and
// hold only ASCII letters, digits and underscores; the name of a new row has to keep to both.
std::string sweepName(const ::testing::TestParamInfo<SweepCase> &i)
{
    return i.param.name;
}

// Under qemu-user the large blocks of every compile stay mapped: the
// programs sweep in two processes.
INSTANTIATE_TEST_SUITE_P(Programs, SelectionFailureSweep,
                         ::testing::ValuesIn(std::begin(kSweepCases), std::begin(kSweepCases) + 5),
                         sweepName);
// The 5 here and the 5 in the suite above must stay equal: rows 0 to 4 run there, rows 5 to 9
// here. A larger number here alone would leave a row unswept without failing a test, and a row
// inserted among the first five pushes the old fifth into this suite.
INSTANTIATE_TEST_SUITE_P(MorePrograms, SelectionFailureSweep,
                         ::testing::ValuesIn(std::begin(kSweepCases) + 5, std::end(kSweepCases)), sweepName);
// Takes its whole table, so a row added to kGeometrySweepCases is swept with no index to adjust.
INSTANTIATE_TEST_SUITE_P(Geometry, SelectionFailureSweep, ::testing::ValuesIn(kGeometrySweepCases),
                         sweepName);

} // namespace
