// Shapes copy propagation, output-move coalescing and web renaming leave:
// small programs compiled with and without one pass, both snapshots run
// against each other, and the instruction counts say whether the pass did
// its work or had to leave the program as it was.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/copyprop/copyprop.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

ScOptions shapeOptions()
{
    ScOptions o = testOptions();
    o.vsFloatConstCount = 256;
    o.psFloatConstCount = 224;
    o.vsIntConstCount = o.psIntConstCount = 16;
    return o;
}

// One 2D texture of 8 x 8 texels on resource and sampler 0.
const sctest::TextureUnit *shapeTextures()
{
    static const sctest::TextureUnit unit = [] {
        sctest::TextureUnit u;
        qxsim::TexDesc d;
        d.dim = qxsim::TexDim::tex2d;
        d.width = d.height = 8;
        d.seed = 3;
        u.bind(0, d);
        u.setSampler(0, qxsim::SamplerDesc{true, 0});
        return u;
    }();
    return &unit;
}

sctest::PassCheckResult runCheck(const std::vector<ULONG> &tokens, sctest::PassCheckSetup s)
{
    TestHeap::get().reset();
    s.textures = shapeTextures();
    ScOptions o = shapeOptions();
    // The shapes are those of each pass alone: local CSE, which runs the
    // block copy propagation as well, stays off.
    o.optL &= ~SC_OPT_L_LOCAL_CSE;
    return passCheckReleasing(tokens, s, o);
}

enum class Shape { shorter, same };

struct CopyShapeCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    ScStep pass;
    Shape shape;
    ULONG vertices;
    ScStep snapshot = ScStep::count; // after the pass itself unless given
};
void PrintTo(const CopyShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ULONG> assemble(const CopyShapeCase &c)
{
    if (c.version[3] == '4') {
        Sm4Asm a(c.version);
        for (const std::string &l : c.lines)
            a(l);
        return a.end();
    }
    D3D9Asm a(c.version);
    for (const std::string &l : c.lines)
        a(l);
    return a.end();
}

class PassShapeTable : public ::testing::TestWithParam<CopyShapeCase>
{
};

TEST_P(PassShapeTable, ComputesTheSameInTheExpectedShape)
{
    const CopyShapeCase &c = GetParam();
    sctest::PassCheckSetup s;
    s.standIns = {c.pass};
    s.snapshotAfter = c.snapshot == ScStep::count ? c.pass : c.snapshot;
    s.vertices = c.vertices;
    const sctest::PassCheckResult r = runCheck(assemble(c), s);
    EXPECT_EQ(r.fault, "");
    if (c.shape == Shape::shorter)
        EXPECT_LT(r.on.count, r.off.count);
    else
        EXPECT_EQ(r.on.count, r.off.count);
}

const std::vector<std::string> kGsHead = {"dcl_inputprimitive triangle",
                                          "dcl_outputtopology trianglestrip",
                                          "dcl_maxout 4",
                                          "dcl_input v[3][0].xyzw",
                                          "dcl_input v[3][1].xyzw",
                                          "dcl_output o0.xyzw",
                                          "dcl_output o1.xyzw",
                                          "dcl_temps 4"};
std::vector<std::string> gs(std::vector<std::string> body)
{
    std::vector<std::string> v = kGsHead;
    v.insert(v.end(), body.begin(), body.end());
    v.push_back("ret");
    return v;
}

const CopyShapeCase kShapeCases[] = {
    // A move of a register into itself goes.
    {"selfMoveGoes",
     "vs_3_0",
     {"mov r0, v0", "mov r0, r0", "mov o0, r0"},
     ScStep::globalCopyProp,
     Shape::shorter,
     1},
    // A copy across blocks: the read after the IF reads the input, and the
    // move dies.
    {"copyAcrossBlocks",
     "vs_3_0",
     {"mov r0, v0", "ifc_gt v1.x, c0.x", "add r1, v1, c1", "mov o1, r1", "else", "mov o1, v1", "endif",
      "mov o0, r0"},
     ScStep::globalCopyProp,
     Shape::shorter,
     1,
     ScStep::eliminateDeadCode},
    // Written in one branch, the copy is not available after the IF.
    {"copyKilledOnOnePath",
     "vs_3_0",
     {"mov r0, v0", "ifc_gt v1.x, c0.x", "add r0, v1, c1", "endif", "mov o1, v1", "mov o0, r0"},
     ScStep::globalCopyProp,
     Shape::same,
     1,
     ScStep::eliminateDeadCode},
    // A temporary computed once and moved into an output: the computation
    // writes the output and the move goes.
    {"temporaryIntoOutput",
     "vs_3_0",
     {"add r0, v0, c0", "mov o0, r0"},
     ScStep::coalesceOutputMoves,
     Shape::shorter,
     1},
    // A second reader keeps the move.
    {"secondReaderKeepsTheMove",
     "vs_3_0",
     {"add r0, v0, c0", "mov o0, r0", "mul o1, r0, c1"},
     ScStep::coalesceOutputMoves,
     Shape::same,
     1},
    // The output written twice: the move stays.
    {"outputWrittenTwice",
     "vs_3_0",
     {"add r0, v0, c0", "mov o0, v1", "ifc_gt v1.x, c0.x", "mov o0, r0", "endif"},
     ScStep::coalesceOutputMoves,
     Shape::same,
     1},
    // A fetch writes its components as one run: moved whole into an
    // output, the fetch writes the output; a swizzled move, or a second
    // reader, keeps the moves.
    {"fetchIntoOutput",
     "ps_2_0",
     {"dcl 0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0, r0"},
     ScStep::coalesceOutputMoves,
     Shape::shorter,
     1},
    {"modelFourFetchIntoOutput",
     "ps_4_0",
     {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
      "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 1", "sample r0, v1.xyxx, t0.xyzw, s0",
      "mov o0, r0"},
     ScStep::coalesceOutputMoves,
     Shape::shorter,
     1},
    // Trimmed to what is read, the fetch's run is x and y alone.
    {"trimmedFetchIntoOutput",
     "ps_2_0",
     {"dcl 0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0.xy, r0", "mov oC0.zw, t0"},
     ScStep::coalesceOutputMoves,
     Shape::shorter,
     1},
    {"swizzledFetchKeepsTheMoves",
     "ps_2_0",
     {"dcl 0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0, r0.yxzw"},
     ScStep::coalesceOutputMoves,
     Shape::same,
     1},
    {"fetchReadTwiceKeepsTheMoves",
     "ps_2_0",
     {"dcl 0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0, r0", "mul oC1, r0, c0"},
     ScStep::coalesceOutputMoves,
     Shape::same,
     1},
    // Geometry shaders: a whole-register move after its computation goes;
    // an EMIT between the two keeps it.
    {"vectorTemporaryIntoOutput", "gs_4_0",
     gs({"add r0, v[0][0], v[1][0]", "mov o0, r0", "mov o1, v[0][1]", "emit"}), ScStep::coalesceOutputMoves,
     Shape::shorter, 3},
    {"emitInBetweenKeepsTheMove", "gs_4_0",
     gs({"add r0, v[0][0], v[1][0]", "mov o1, v[0][1]", "emit", "mov o0, r0", "mov o1, v[1][1]", "emit"}),
     ScStep::coalesceOutputMoves, Shape::same, 3},
    // A plain move is a copy: the read takes the input and the move dies.
    {"plainMoveIsACopy",
     "vs_3_0",
     {"mov r1, v0", "add o0, r1, c0"},
     ScStep::globalCopyProp,
     Shape::shorter,
     1,
     ScStep::eliminateDeadCode},
    // A saturating move, one under a predicate, one of a constant and one
    // with a source modifier are no copies: each stays.
    {"saturatingMoveIsNoCopy",
     "vs_3_0",
     {"mov_sat r1, v0", "add o0, r1, c0"},
     ScStep::globalCopyProp,
     Shape::same,
     1,
     ScStep::eliminateDeadCode},
    {"guardedMoveIsNoCopy",
     "vs_3_0",
     {"mov r1, v1", "setp_gt p0, v0, v1", "(p0) mov r1, v0", "add o0, r1, c0"},
     ScStep::globalCopyProp,
     Shape::same,
     1,
     ScStep::eliminateDeadCode},
    {"constantMoveIsNoCopy",
     "vs_3_0",
     {"mov r1, c3", "add o0, r1, v0"},
     ScStep::globalCopyProp,
     Shape::same,
     1,
     ScStep::eliminateDeadCode},
    {"negatedMoveIsNoCopy",
     "vs_3_0",
     {"mov r1, -v0", "add o0, r1, c0"},
     ScStep::globalCopyProp,
     Shape::same,
     1,
     ScStep::eliminateDeadCode},
    // Whole registers: a copy of x and y covers a later read of .xy (the
    // move dies), not one of .xyz.
    {"vectorCopyCoversItsComponents", "gs_4_0",
     gs({"add r0, v[0][0], v[1][0]", "mov r1.xy, r0.xyxx", "add o0.xy, r1.xyxx, v[0][1].xyxx", "mov o0.zw, v[1][1]",
         "mov o1, v[0][1]", "emit"}),
     ScStep::globalCopyProp, Shape::shorter, 3, ScStep::eliminateDeadCode},
    {"vectorCopyMissesAWiderRead", "gs_4_0",
     gs({"add r0, v[0][0], v[1][0]", "mov r1.xy, r0.xyxx", "mov r1.z, v[2][0].z", "add o0.xyz, r1.xyzx, v[0][1].xyzx",
         "mov o0.w, v[1][1].w", "mov o1, v[0][1]", "emit"}),
     ScStep::globalCopyProp, Shape::same, 3, ScStep::eliminateDeadCode},
    // Writing x of a copy's source kills the components that read x: a read
    // of y still takes the source, a read of x does not.
    {"writtenSourceKeepsOtherComponents", "gs_4_0",
     gs({"add r0, v[0][0], v[1][0]", "mov r1.xy, r0.xyxx", "add r0.x, v[2][0].x, v[1][0].y",
         "add o0, r1.yyyy, r0.xxxx", "mov o1, v[0][1]", "emit"}),
     ScStep::globalCopyProp, Shape::shorter, 3, ScStep::eliminateDeadCode},
    {"writtenSourceKillsItsComponent", "gs_4_0",
     gs({"add r0, v[0][0], v[1][0]", "mov r1.xy, r0.xyxx", "add r0.x, v[2][0].x, v[1][0].y",
         "add o0, r1.xxxx, r0.xxxx", "mov o1, v[0][1]", "emit"}),
     ScStep::globalCopyProp, Shape::same, 3, ScStep::eliminateDeadCode},
    // Reads of constants through an index leave dead code as removable as
    // anywhere: the sum nobody reads goes, what the indexed products read
    // (the index's own computation among it) stays.
    {"deadSumBesideIndexedConstants",
     "vs_3_0",
     {"add r2, v1, c1", "mova a0.x, r2.x", "add r3, v0, c2", "mul r0, r3, c4[a0.x]", "add r1, v1, c3",
      "mad o0, r0, c5[a0.x], v1"},
     ScStep::eliminateDeadCode,
     Shape::shorter,
     1},
    {"deadSumInALoopOfIndexedConstants",
     "ps_3_0",
     {"defi i0, 3, 0, 1, 0", "dcl 0x5, v0", "mov r0, v0", "loop aL, i0", "add r0, r0, c4[aL]",
      "mul r1, r0, c1", "endloop", "mov oC0, r0"},
     ScStep::eliminateDeadCode,
     Shape::shorter,
     1},
    // Predicates: a compare nobody reads goes; one a guard reads stays, and
    // so does the computation a kill tests (the live mask reaches the end).
    {"deadPredicateCompareGoes",
     "vs_3_0",
     {"setp_gt p0, v0, v1", "add r0, v0, v1", "setp_lt p0, r0, v1", "mov o0, r0"},
     ScStep::eliminateDeadCode,
     Shape::shorter,
     1},
    {"guardedReadKeepsItsCompare",
     "vs_3_0",
     {"mov r0, v1", "setp_gt p0, v0, v1", "(p0) add r0, v0, v1", "mov o0, r0"},
     ScStep::eliminateDeadCode,
     Shape::same,
     1},
    {"killKeepsWhatItTests",
     "ps_2_0",
     {"dcl 0x0, t0", "dcl 0x0, v0", "add r0, t0, c0", "texkill r0", "mov oC0, v0"},
     ScStep::eliminateDeadCode,
     Shape::same,
     1},
    // Renaming changes numbers, never counts.
    {"renamingKeepsTheCount",
     "vs_3_0",
     {"add r0, v0, c0", "mov o0, r0", "mul r0, v1, c1", "mov o1, r0"},
     ScStep::renameWebs,
     Shape::same,
     1},
};
INSTANTIATE_TEST_SUITE_P(Cases, PassShapeTable, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<CopyShapeCase> &i) {
                             return std::string(i.param.name);
                         });

// The registers each instruction of a snapshot writes.
std::vector<ULONG> written(const sctest::EuProgram &p)
{
    std::vector<ULONG> v;
    for (const EuInstr &in : p.nodes)
        if (in.opcode & EU_OP_WRITES_DEST)
            v.push_back(in.dst.reg);
    return v;
}

HRESULT renameTwice(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.renameWebs(ctx);
    return hr < 0 ? hr : g_scDefaultPasses.renameWebs(ctx);
}

// Two values of one temporary get registers of their own, from the fresh
// range; a second run of the pass changes nothing.
TEST(WebRenaming, GivesUnrelatedValuesTheirOwnRegistersOnce)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_3_0")("add r0, v0, c0")("mul r1, r0, c2")("mov o0, r1")("mul r0, v1, c1")("mov o1, r0")
            .end();
    sctest::PassCheckSetup s;
    s.snapshotAfter = ScStep::renameWebs;
    s.standIns = {ScStep::renameWebs};
    const sctest::PassCheckResult once = runCheck(tokens, s);
    ASSERT_EQ(once.fault, "");
    std::vector<ULONG> fresh;
    for (ULONG reg : written(once.on.program))
        if (reg >= SC_REG_RENAME_BASE && reg < SC_REG_INPUT_BASE)
            fresh.push_back(reg);
    ASSERT_FALSE(fresh.empty());
    for (size_t i = 0; i < fresh.size(); ++i)
        for (size_t j = i + 1; j < fresh.size(); ++j)
            EXPECT_NE(fresh[i], fresh[j]) << "two values share a fresh register";
    s.table.renameWebs = renameTwice;
    const sctest::PassCheckResult twice = runCheck(tokens, s);
    ASSERT_EQ(twice.fault, "");
    EXPECT_EQ(written(twice.on.program), written(once.on.program));
}

// Predicates: two unrelated values of p0 read by predicated instructions
// get predicate numbers of their own, from the renamed range; a second run
// changes nothing.
std::vector<ULONG> predicatesRead(const sctest::EuProgram &p)
{
    std::vector<ULONG> v;
    for (const EuInstr &in : p.nodes) {
        if (in.guard.flags & EU_COND_ACTIVE)
            v.push_back(in.guard.reg);
        for (const EuCondSlot &c : in.cond)
            if (c.flags & EU_COND_ACTIVE)
                v.push_back(c.reg);
    }
    return v;
}
TEST(WebRenaming, GivesUnrelatedPredicateValuesTheirOwnNumbers)
{
    const std::vector<ULONG> tokens = D3D9Asm("vs_3_0")("mov r0, v1")("setp_gt p0, v0, v1")("(p0) add r0, r0, v0")(
                                          "setp_lt p0, v0, c0")("(p0) mul r0, r0, c1")("mov o0, r0")
                                          .end();
    sctest::PassCheckSetup s;
    s.snapshotAfter = ScStep::renameWebs;
    s.standIns = {ScStep::renameWebs};
    const sctest::PassCheckResult once = runCheck(tokens, s);
    ASSERT_EQ(once.fault, "");
    std::vector<ULONG> before = predicatesRead(once.off.program), after = predicatesRead(once.on.program);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_FALSE(after.empty());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    for (ULONG reg : after)
        EXPECT_GE(reg, SC_PRED_RENAMED_BASE);
    // The two SETPs wrote the same numbers before; now no number is shared
    // by a component of both.
    EXPECT_LT(std::unique(before.begin(), before.end()) - before.begin(),
              std::unique(after.begin(), after.end()) - after.begin());
    s.table.renameWebs = renameTwice;
    const sctest::PassCheckResult twice = runCheck(tokens, s);
    ASSERT_EQ(twice.fault, "");
    EXPECT_EQ(predicatesRead(twice.on.program), predicatesRead(once.on.program));
}

// Values written or read as runs of components (a fetch's result) take
// consecutive components of one fresh register, each in its place.
TEST(WebRenaming, RunsKeepTheirComponentsInOneFreshRegister)
{
    const std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("dcl 0, t0")("dcl 0, t1")("dcl 0x10000000, s0")(
                                          "texld r0, t0, s0")("mul r1, r0, t1")("texld r0, t1, s0")(
                                          "add r1, r1, r0")("mov oC0, r1")
                                          .end();
    sctest::PassCheckSetup s;
    s.snapshotAfter = ScStep::renameWebs;
    s.standIns = {ScStep::renameWebs};
    const sctest::PassCheckResult once = runCheck(tokens, s);
    ASSERT_EQ(once.fault, "");
    std::vector<ULONG> fetched;
    for (const EuInstr &in : once.on.program.nodes)
        if (in.opcode & EU_OP_TEXTURE_UNIT)
            fetched.push_back(in.dst.reg);
    ASSERT_EQ(fetched.size(), 2u);
    for (ULONG reg : fetched) {
        EXPECT_GE(reg, SC_REG_RENAME_BASE);
        EXPECT_LT(reg, SC_REG_INPUT_BASE);
        EXPECT_EQ(reg & 3u, 0u);
    }
    EXPECT_NE(fetched[0], fetched[1]); // the two fetches' values are apart
    s.table.renameWebs = renameTwice;
    const sctest::PassCheckResult twice = runCheck(tokens, s);
    ASSERT_EQ(twice.fault, "");
    EXPECT_EQ(written(twice.on.program), written(once.on.program));
}

// Fresh numbers stop short of the input registers: a renaming that would
// need one more fails the compile with E_NOTIMPL and leaves nothing behind.
HRESULT renameAtTheLastNumber(ScContext *ctx)
{
    ctx->work->renameCounter = (SC_REG_INPUT_BASE - SC_REG_RENAME_BASE) / 4 - 1;
    return g_scDefaultPasses.renameWebs(ctx);
}

TEST(WebRenaming, RunningOutOfFreshNumbersFailsTheCompile)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_3_0")("add r0, v0, c0")("mov o0, r0")("mul r0, v1, c1")("mov o1, r0").end();
    for (bool last : {false, true}) {
        SCOPED_TRACE(last ? "one number left" : "numbers enough");
        sctest::PassCheckSetup s;
        s.snapshotAfter = ScStep::renameWebs;
        if (last)
            s.table.renameWebs = renameAtTheLastNumber;
        TestHeap::get().reset();
        ScOptions o = shapeOptions();
        const sctest::PassCheckRun r =
            sctest::passCheckCompile(tokens, o, s.table, s, [&o](ScContext *ctx, ScShaderOutput *out) {
                releaseClientResults(ctx, out, &o);
            });
        EXPECT_EQ(r.hr, last ? E_NOTIMPL : S_OK);
        // The renaming itself fails; no later step sees a wrapped number.
        EXPECT_EQ(r.taken, !last);
        EXPECT_TRUE(TestHeap::get().live.empty());
        TestHeap::get().reset();
    }
}

// Outputs onto inputs: which output components the map names as which
// input components, and how many moves coalescing took away; after
// allocation both compiles agree.
struct MapCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    std::vector<std::pair<ULONG, ULONG>> mapped; // map entry, input register
    ULONG movesGone;
};
void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.name;
}
class OutputOntoInput : public ::testing::TestWithParam<MapCase>
{
};
TEST_P(OutputOntoInput, MapsOnlyWholeUnswizzledOnlyWrites)
{
    const MapCase &c = GetParam();
    CopyShapeCase shape{c.name, c.version, c.lines, ScStep::coalesceOutputMoves, Shape::same, 1};
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::coalesceOutputMoves};
    s.snapshotAfter = ScStep::allocTempRegs;
    s.allocated = true;
    const sctest::PassCheckResult r = runCheck(assemble(shape), s);
    ASSERT_EQ(r.fault, "");
    std::vector<std::pair<ULONG, ULONG>> mapped;
    for (ULONG e = 0; e < r.on.map.size(); ++e)
        if (r.on.map[e].valid)
            mapped.push_back({e, r.on.map[e].inputReg});
    EXPECT_EQ(mapped, c.mapped);
    EXPECT_TRUE(r.off.map.empty());
    auto moves = [](const sctest::EuProgram &p) {
        ULONG n = 0;
        for (const EuInstr &in : p.nodes)
            n += in.opcode == EU_FMOV || in.opcode == EU_MOV;
        return n;
    };
    EXPECT_EQ(moves(r.off.program) - moves(r.on.program), c.movesGone);
}
constexpr ULONG kV0 = SC_REG_INPUT_BASE;
const MapCase kMapCases[] = {
    // Passed through to two outputs: the first maps, the second keeps its moves.
    {"passThroughMappedOnce",
     "vs_3_0",
     {"dcl 0x0, v0", "dcl 0x0, o0", "dcl 0x5, o1", "mov o0, v0", "mov o1, v0"},
     {{0, kV0}, {1, kV0 + 1}, {2, kV0 + 2}, {3, kV0 + 3}},
     4},
    {"swizzledInputLeftAlone", "vs_3_0", {"dcl 0x0, v0", "dcl 0x0, o0", "mov o0, v0.yxzw"}, {}, 0},
    // Two components from the input, two computed: nothing maps (the
    // computed ones still write the output directly).
    {"partlyPassedThroughNotMapped",
     "vs_3_0",
     {"dcl 0x0, v0", "dcl 0x0, v1", "dcl 0x0, o0", "mov o0.xy, v0", "add r0, v1, c0", "mov o0.zw, r0"},
     {},
     2},
    // An output written twice: nothing maps.
    {"writtenTwiceNotMapped",
     "vs_3_0",
     {"dcl 0x0, v0", "dcl 0x0, v1", "dcl 0x0, o0", "mov o0, v1", "ifc_gt v1.x, c0.x", "mov o0, v0", "endif"},
     {},
     0},
    // An input read without a declaration: after allocation the output
    // still holds it.
    {"undeclaredInput", "ps_1_4", {"mov r0, v0"}, {{0, kV0}, {1, kV0 + 1}, {2, kV0 + 2}, {3, kV0 + 3}}, 4},
    // The mapped input is read by dead code too: that code goes before the
    // move does, and the input stays declared and numbered.
    {"mappedInputAlsoReadByDeadCode",
     "vs_3_0",
     {"dcl 0x0, v0", "dcl 0x0, o0", "add r1, v0, c0", "mov o0, v0"},
     {{0, kV0}, {1, kV0 + 1}, {2, kV0 + 2}, {3, kV0 + 3}},
     4},
    // An input whose number is not the output's: the output takes the
    // input's number.
    {"secondInputOntoFirstOutput",
     "vs_3_0",
     {"dcl 0x0, v0", "dcl 0x5, v1", "dcl 0x0, o0", "dcl 0x5, o1", "add o1, v0, c0", "mov o0, v1"},
     {{0, kV0 + 4}, {1, kV0 + 5}, {2, kV0 + 6}, {3, kV0 + 7}},
     4},
    {"indexRangeMapsNothing",
     "vs_4_0",
     {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_indexrange o0, 2", "mov o0, v0",
      "mov o1, v0"},
     {},
     0},
};
INSTANTIATE_TEST_SUITE_P(Cases, OutputOntoInput, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase> &i) {
                             return std::string(i.param.name);
                         });

// What dead-code elimination leaves of one program: the fetches' result
// masks and how many selects and moves remain.
struct DeadCodeLeft {
    std::vector<ULONG> fetchMasks;
    ULONG selects = 0, moves = 0;
};
DeadCodeLeft deadCodeLeft(const std::vector<ULONG> &tokens, bool *same)
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::eliminateDeadCode};
    s.snapshotAfter = ScStep::eliminateDeadCode;
    const sctest::PassCheckResult r = runCheck(tokens, s);
    *same = r.fault.empty();
    EXPECT_EQ(r.fault, "");
    DeadCodeLeft left;
    for (const EuInstr &in : r.on.program.nodes) {
        if (in.opcode & EU_OP_TEXTURE_UNIT)
            left.fetchMasks.push_back((in.texWord >> 25) & 15u);
        left.selects += in.opcode == EU_SEL;
        left.moves += in.opcode == EU_FMOV;
    }
    return left;
}

// A fetch of which only x and z are read writes x and z alone; the values
// read stay those of the untrimmed fetch.
TEST(DeadCode, FetchKeepsTheComponentsRead)
{
    bool same = false;
    const DeadCodeLeft left = deadCodeLeft(D3D9Asm("ps_2_0")("dcl 0, t0")("dcl 0x10000000, s0")(
                                               "texld r0, t0, s0")("add r1, r0.x, r0.z")("mov oC0, r1")
                                               .end(),
                                           &same);
    ASSERT_TRUE(same);
    ASSERT_EQ(left.fetchMasks.size(), 1u);
    EXPECT_EQ(left.fetchMasks[0], 0x5u);
}

// A fetch nobody reads goes with the rest of the dead code; the one read
// stays.
TEST(DeadCode, AFetchNobodyReadsGoes)
{
    bool same = false;
    const DeadCodeLeft left = deadCodeLeft(D3D9Asm("ps_2_0")("dcl 0, t0")("dcl 0, t1")("dcl 0x10000000, s0")(
                                               "texld r0, t0, s0")("texld r2, t1, s0")("mov oC0, r2")
                                               .end(),
                                           &same);
    ASSERT_TRUE(same);
    EXPECT_EQ(left.fetchMasks.size(), 1u);
}

// An input only dead code reads is no longer declared, in a vertex and in
// a pixel shader; the inputs live code reads stay, and so does a pixel
// shader's position. After allocation both compiles agree.
TEST(DeadCode, InputsOnlyDeadCodeReadsAreDropped)
{
    struct Case {
        const char *name;
        std::vector<ULONG> tokens;
        ULONG liveSlot, deadSlot;
    };
    const Case cases[] = {
        {"vs_3_0",
         D3D9Asm("vs_3_0")("dcl 0x0, v0")("dcl 0x5, v1")("dcl 0x0, o0")("add r0, v0, c0")("mul r1, v1, c1")(
             "mov o0, r0")
             .end(),
         0, 1},
        {"ps_3_0",
         D3D9Asm("ps_3_0")("dcl 0x5, v0")("dcl 0x10005, v1")("add r0, v0, c0")("mul r1, v1, c1")(
             "mov oC0, r0")
             .end(),
         0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::eliminateDeadCode};
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        const sctest::PassCheckResult r = runCheck(c.tokens, s);
        ASSERT_EQ(r.fault, "");
        auto declared = [](const sctest::EuProgram &p, ULONG slot) {
            ULONG mask = 0;
            for (ULONG k = 0; k < 4; ++k)
                mask |= (p.inputs[slot].c[k].flags & SC_IOC_PRESENT) ? 1u << k : 0u;
            return mask;
        };
        EXPECT_EQ(declared(r.on.program, c.liveSlot), 15u);
        EXPECT_EQ(declared(r.on.program, c.deadSlot), 0u);
        EXPECT_EQ(declared(r.off.program, c.deadSlot), 15u);
    }
}

// A run of two components from w wraps to x of the same register: it takes
// copies only when w and x both copy the matching positions of one source
// (v0.w and v0.x); a copy of v0.y into x leaves the run reading r1.
TEST(CopyPropagation, ARunFromWToXTakesCopiesOfBothPositions)
{
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "both positions copy v0" : "x copies another position");
        MiddleHarness h;
        h.openVertex();
        const LONG b = h.straight();
        h.mov(b, MiddleHarness::temp(1) + 3, h.in(0, 3));
        h.mov(b, MiddleHarness::temp(1), h.in(0, matching ? 0 : 1));
        EuInstr *run = h.add(0, b, h.out(0, 3), MiddleHarness::temp(1) + 3, h.in(0, 2));
        run->runCount = 1; // o0.w, o0.x from r1.w + v0.z, r1.x + v0.w
        h.out(0, 0);
        h.finish(b);
        h.before = sctest::EuProgram::take(h.ctx.get());
        bool changed = false;
        ASSERT_EQ(scGlobalCopyProp(h.ctx.get(), &changed), S_OK);
        EXPECT_EQ(changed, matching);
        EXPECT_EQ(run->src[0].reg, matching ? h.in(0, 3) : MiddleHarness::temp(1) + 3);
        EXPECT_EQ(h.runsAlike(), "");
        h.close();
    }
}

// Input links of slots 32 and up: the link of a slot only dead code read
// goes, the later link and its slot move down over it (its index entry
// follows, the removed one's is cleared) and live code reads the moved
// slot's registers.
TEST(DeadCode, ALinkOfADroppedInputMovesTheLaterOnesDown)
{
    MiddleHarness h;
    h.openVertex();
    h.options.linkageCount = 16;
    const LONG b = h.straight();
    h.add(0, b, MiddleHarness::temp(0), h.in(33, 0), h.in(33, 1)); // read by nothing
    h.mul(b, h.out(0, 0), h.in(34, 0), h.in(32, 0));
    h.in(32, 1);
    h.in(34, 1);
    h.finish(b);
    ScInputLink links[3] = {};
    ScIndexEntry index[SC_INDEX_ENTRIES] = {};
    for (ULONG k = 0; k < 3; ++k) {
        links[k].flags = SC_LINK_ANY_USAGE;
        links[k].words[0] = 7 + k; // the ninth word
        links[k].words[5] = 2 + k; // the fourteenth: its index entry
        links[k].usage = 5;
        index[2 + k].words[0] = 1;
        index[2 + k].words[2] = 40 + k;
    }
    links[3 - 1].usageIndex = 9;
    ScContext *ctx = h.ctx.get();
    ctx->inputLinks = links;
    ctx->inputLinkCount = 3;
    ctx->indexTableA = index;
    ASSERT_EQ(scEliminateDeadCode(ctx), S_OK);
    EXPECT_EQ(ctx->inputLinkCount, 2u);
    EXPECT_EQ(links[1].usageIndex, 9u);
    EXPECT_EQ(links[1].words[0], 8u);
    EXPECT_EQ(index[3].words[0], 0u); // the dropped link's entry
    EXPECT_EQ(index[4].words[2], 1u); // the moved link's new number
    EXPECT_EQ(index[2].words[2], 40u);
    const ScIoSlot &moved = *ctx->inputs.slots[33], &left = *ctx->inputs.slots[34];
    EXPECT_EQ(moved.c[0].flags & SC_IOC_PRESENT, SC_IOC_PRESENT);
    EXPECT_EQ(moved.c[1].flags & SC_IOC_PRESENT, SC_IOC_PRESENT);
    EXPECT_EQ((moved.c[0].flags >> 10) & 0x3Fu, 1u);
    EXPECT_EQ(left.c[0].flags & SC_IOC_PRESENT, 0u);
    ULONG reads33 = 0, reads34 = 0;
    for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
        for (ULONG k = 0; k < 2; ++k) {
            reads33 += in->src[k].reg == SC_REG_INPUT_BASE + 4 * 33;
            reads34 += in->src[k].reg == SC_REG_INPUT_BASE + 4 * 34;
        }
    EXPECT_EQ(reads33, 1u);
    EXPECT_EQ(reads34, 0u);
    ctx->inputLinks = nullptr;
    ctx->indexTableA = nullptr;
    h.close();
}

// On the chip that projects in hardware, a sample of coordinates divided by
// an input's w (a reciprocal and products) samples the inputs themselves,
// projected: the reciprocal and the products go (moves of the inputs and of
// w take their places; chip 16 keeps them). Division and the product
// by a reciprocal round apart, so the results agree within a few units.
TEST(DeadCode, ADividedSampleProjectsInHardware)
{
    const std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("dcl 0, t0")("dcl 0x10000000, s0")("rcp r1.w, t0.w")(
                                          "mul r0, t0, r1.w")("texld r2, r0, s0")("mov oC0, r2")
                                          .end();
    for (ULONG chip : {14u, 16u}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::trimSampleComponents};
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        s.mode = sctest::PassCompare::ulps;
        s.ulps = 16;
        s.textures = shapeTextures();
        s.chained = checkListsAfterStep;
        TestHeap::get().reset();
        ScOptions o = shapeOptions();
        o.chipCode = chip;
        o.featureByte = SC_FEATURE_TRIM_SAMPLES;
        const sctest::PassCheckResult r = sctest::passCheck(
            tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
        EXPECT_TRUE(TestHeap::get().live.empty());
        TestHeap::get().reset();
        ASSERT_EQ(r.fault, "");
        auto count = [](const sctest::EuProgram &p, auto test) {
            ULONG n = 0;
            for (const EuInstr &in : p.nodes)
                n += test(in);
            return n;
        };
        const auto projected = [](const EuInstr &in) {
            return (in.opcode & EU_OP_TEXTURE_UNIT) != 0 && (in.flags2 & 0x100000u) != 0;
        };
        const auto divides = [](const EuInstr &in) { return in.opcode == EU_RCP || in.opcode == EU_FMUL; };
        EXPECT_EQ(count(r.off.program, projected), 0u);
        EXPECT_GT(count(r.off.program, divides), 0u);
        if (chip == 14) {
            EXPECT_EQ(count(r.on.program, projected), 1u);
            EXPECT_EQ(count(r.on.program, divides), 0u);
            EXPECT_LE(r.on.count, r.off.count); // moves in place of the products
        } else {
            EXPECT_EQ(count(r.on.program, projected), 0u);
            EXPECT_EQ(r.on.count, r.off.count);
        }
    }
}

// Shaders with a SWITCH: a fetch that only one case reads moves to the
// front of that case (the high option bit 0x20000 clear keeps it in
// place); a fetch whose coordinates are written again before the switch's
// branch stays where it reads them. Both compiles compute alike.
std::vector<std::string> switchPixel(std::vector<std::string> body)
{
    std::vector<std::string> v = {"dcl_resource_texture2d (float,float,float,float) t0",
                                  "dcl_sampler s0, mode_default", "dcl_input_ps linear v1.xyzw",
                                  "dcl_output o0.xyzw", "dcl_temps 4"};
    v.insert(v.end(), body.begin(), body.end());
    return v;
}
// Instruction index of the first sample and of the first SWITCH case test.
std::pair<ULONG, ULONG> sampleAndCaseTest(const sctest::EuProgram &p)
{
    ULONG sample = ~0u, test = ~0u;
    for (ULONG i = 0; i < p.nodes.size(); ++i) {
        if ((p.nodes[i].opcode & EU_OP_TEXTURE_UNIT) && sample == ~0u)
            sample = i;
        if (p.nodes[i].flowRole == 12 && test == ~0u)
            test = i;
    }
    return {sample, test};
}
TEST(DeadCode, AFetchOnlyOneCaseReadsMovesIntoThatCase)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        bool sinks;
    };
    const Case cases[] = {
        {"readInOneCase",
         switchPixel({"sample r0, v1.xyxx, t0.xyzw, s0", "ftoi r1.x, v1.z", "mov o0, v1", "switch r1.x",
                      "case l(1)", "add o0, r0, v1", "break", "default", "mov o0, v1.yxzw", "break",
                      "endswitch"}),
         true},
        {"coordinatesWrittenAfter",
         switchPixel({"mov r2, v1", "mov r3.x, l(0)", "mov o0, v1", "loop", "iadd r3.x, r3.x, l(1)",
                      "sample r0, r2.xyxx, t0.xyzw, s0", "add r2, r2, l(0.25, 0.125, 0, 0)", "ftoi r1.x, r2.z",
                      "switch r1.x", "case l(1)", "add o0, r0, o0", "break", "default", "break", "endswitch",
                      "ige r3.y, r3.x, l(2)", "breakc_nz r3.y", "endloop"}),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sm4Asm a("ps_4_0");
        for (const std::string &l : c.lines)
            a(l);
        const std::vector<ULONG> tokens = a.end();
        sctest::PassCheckSetup s;
        s.snapshotAfter = ScStep::eliminateDeadCode;
        s.textures = shapeTextures();
        s.chained = checkListsAfterStep;
        sctest::PassCheckRun run[2];
        for (int sink = 0; sink < 2; ++sink) {
            TestHeap::get().reset();
            ScOptions o = shapeOptions();
            if (sink == 0)
                o.optH &= ~0x20000u;
            run[sink] = sctest::passCheckCompile(tokens, o, s.table, s, [&o](ScContext *ctx, ScShaderOutput *out) {
                releaseClientResults(ctx, out, &o);
            });
            EXPECT_TRUE(TestHeap::get().live.empty());
            TestHeap::get().reset();
            ASSERT_EQ(run[sink].hr, S_OK);
        }
        for (unsigned seed : {1u, 2u, 3u})
            EXPECT_EQ(sctest::passCompare(run[1].program, run[0].program, seed, s), "");
        const auto kept = sampleAndCaseTest(run[0].program), moved = sampleAndCaseTest(run[1].program);
        ASSERT_NE(kept.second, ~0u);
        EXPECT_LT(kept.first, kept.second);
        if (c.sinks)
            EXPECT_GT(moved.first, moved.second);
        else
            EXPECT_LT(moved.first, moved.second);
        EXPECT_EQ(passCount(run[1].program), passCount(run[0].program));
    }
}

// The texture depth of each instruction: a fetch counts one more than the
// deepest fetch its coordinates wait on, and a computation takes the depth
// of what it reads. Computed in shaders with a SWITCH.
TEST(DeadCode, TextureDepthCountsFetchesInARow)
{
    for (const bool withSwitch : {true, false}) {
        SCOPED_TRACE(withSwitch ? "with a switch" : "without one");
        std::vector<std::string> body = {"sample r0, v1.xyxx, t0.xyzw, s0", "mul r1, r0, v1",
                                         "sample r2, r1.xyxx, t0.xyzw, s0", "add r3, v1, v1.yxzw"};
        if (withSwitch)
            for (const char *l : {"ftoi r1.z, v1.z", "switch r1.z", "case l(1)", "mov r3, -r3", "break",
                                  "default", "break", "endswitch"})
                body.push_back(l);
        body.push_back("mul o0, r2, r3");
        Sm4Asm a("ps_4_0");
        for (const std::string &l : switchPixel(body))
            a(l);
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::eliminateDeadCode};
        s.snapshotAfter = ScStep::eliminateDeadCode;
        const sctest::PassCheckResult r = runCheck(a.end(), s);
        ASSERT_EQ(r.fault, "");
        std::vector<ULONG> fetches;
        ULONG deepest = 0, outputs = 0;
        for (const EuInstr &in : r.on.program.nodes) {
            if (in.opcode & EU_OP_TEXTURE_UNIT)
                fetches.push_back(in.texDepth);
            else if ((in.opcode & EU_OP_WRITES_DEST) && scIsOutputRegister(in.dst.reg) && in.dst.kind == 0) {
                ++outputs;
                deepest = std::max(deepest, in.texDepth);
            }
            if (in.flowRole == 12) {
                EXPECT_EQ(in.texDepth, 0u); // the case test reads no fetch
            }
        }
        const std::vector<ULONG> depths = withSwitch ? std::vector<ULONG>{1, 2} : std::vector<ULONG>{0, 0};
        EXPECT_EQ(fetches, depths);
        EXPECT_GT(outputs, 0u);
        EXPECT_EQ(deepest, withSwitch ? 2u : 0u);
    }
}

// Shaders with a SWITCH: an IF on a constant-buffer value is taken alike by
// every lane, its branch and block are marked; an IF on an input is not,
// and nothing inside it is marked either.
ULONG g_uniformBlocks = 0;
void countUniformBlocks(ScContext *ctx, ScStep step, ULONG function)
{
    checkListsAfterStep(ctx, step, function);
    if (step != ScStep::eliminateDeadCode || ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    g_uniformBlocks = 0;
    const ScFunction &fn = ctx->work->functions[0];
    for (ULONG b = 2; b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID); ++b)
        g_uniformBlocks += (fn.blocks[b].flags & SC_BLOCK_UNIFORM_BRANCH) != 0;
}
TEST(DeadCode, BranchesEveryLaneTakesAlikeAreMarked)
{
    struct Case {
        const char *name;
        const char *condition;
        ULONG markedBranches;
    };
    for (const Case &c : {Case{"constantBufferValue", "if_nz r3.x", 1}, Case{"inputValue", "if_nz v1.x", 0}}) {
        SCOPED_TRACE(c.name);
        Sm4Asm a("ps_4_0");
        for (const std::string &l :
             switchPixel({"dcl_constantbuffer cb0[2], immediateIndexed", "mov r3, cb0[1]", "mov o0, v1",
                          c.condition, "add o0, v1, cb0[0]", "if_nz v1.y", "mul o0, o0, v1", "endif", "endif",
                          "ftoi r1.x, v1.z", "switch r1.x", "case l(1)", "mov o0, -v1", "break", "default",
                          "break", "endswitch"}))
            a(l);
        const std::vector<ULONG> tokens = a.end();
        for (const bool marking : {true, false}) {
            sctest::PassCheckSetup s;
            s.snapshotAfter = ScStep::eliminateDeadCode;
            s.chained = countUniformBlocks;
            TestHeap::get().reset();
            ScOptions o = shapeOptions();
            if (!marking)
                o.optH &= ~0x80000u;
            g_uniformBlocks = ~0u;
            const sctest::PassCheckRun r = sctest::passCheckCompile(
                tokens, o, s.table, s,
                [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
            EXPECT_TRUE(TestHeap::get().live.empty());
            TestHeap::get().reset();
            ASSERT_EQ(r.hr, S_OK);
            ULONG uniform = 0, ifs = 0;
            for (const EuInstr &in : r.program.nodes) {
                uniform += in.opcode == EU_IB && in.flowRole == 2;
                ifs += in.opcode == EU_IB && in.flowRole == 3;
            }
            const ULONG expected = marking ? c.markedBranches : 0;
            EXPECT_EQ(uniform, expected);
            EXPECT_EQ(ifs, 2u - expected);
            EXPECT_EQ(g_uniformBlocks, expected);
        }
    }
}

// Loops in shaders with a SWITCH: a loop whose every exit all lanes take
// alike has its head, its end and its exits marked, and nothing inside a
// loop whose exit tests a per-lane value is; marking goes on after either.
// Both programs compute what the unmarked one does, and every instruction's
// branch-target count stays the number of branches that name it.
ULONG g_loopMarked = 0, g_markedBlocks = 0;
bool g_countsKept = true;
bool g_aimExit = false;  // before dead code the loop's last exit is aimed at its closing block
bool g_exitsPast = true; // after it, every BREAK is aimed past its loop, none kept aside
void noteLoopMarks(ScContext *ctx, ScStep step, ULONG function)
{
    checkListsAfterStep(ctx, step, function);
    if (ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    ScFunction &fn = ctx->work->functions[0];
    if (step == ScStep::strengthReduceLoops && g_aimExit) {
        // As a pass that keeps the exit aside while it rewrites the loop leaves it.
        EuInstr *exit = nullptr;
        for (EuInstr *in = fn.firstEu; in != nullptr && in->flowRole != SC_FLOW_ENDLOOP; in = in->next)
            exit = in->flowRole == SC_FLOW_BREAK ? in : exit;
        const ScBlock *end =
            exit != nullptr ? testLoopBlock(fn, fn.blocks[exit->block].loopId, SC_FLOW_ENDLOOP) : nullptr;
        ASSERT_NE(end, nullptr);
        scNodeRelease(exit->target);
        exit->target = exit->savedBreak = end->firstEu;
        exit->targetBlock = end->firstEu->block;
        scNodeAddRef(exit->target);
        return;
    }
    if (step != ScStep::eliminateDeadCode)
        return;
    g_exitsPast = true;
    for (const EuInstr *in = fn.firstEu; in != nullptr; in = in->next) {
        const ScBlock *end = in->flowRole == SC_FLOW_BREAK
                                 ? testLoopBlock(fn, fn.blocks[in->block].loopId, SC_FLOW_ENDLOOP)
                                 : nullptr;
        if (end != nullptr && (fn.blocks[in->block].flags & SC_BLOCK_UNIFORM_BRANCH))
            g_exitsPast = g_exitsPast && in->target == end->lastEu->next && in->savedBreak == nullptr;
    }
    g_loopMarked = g_markedBlocks = 0;
    for (ULONG b = 2; b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID); ++b)
        if ((fn.blocks[b].flags & SC_BLOCK_UNIFORM_BRANCH) && fn.blocks[b].lastEu != nullptr) {
            g_loopMarked |= 1u << std::min<LONG>(fn.blocks[b].kind, 31);
            ++g_markedBlocks;
        }
    g_countsKept = true;
    for (const EuInstr *in = fn.firstEu; in != nullptr; in = in->next) {
        LONG naming = 0;
        for (const EuInstr *b = fn.firstEu; b != nullptr; b = b->next)
            naming += b->target == in && !(b->flowRole >= 15 && b->flowRole <= 17);
        g_countsKept = g_countsKept && in->refCount == naming;
    }
}
TEST(DeadCode, LoopsEveryLaneLeavesAlikeAreMarked)
{
    constexpr ULONG kHead = 1u << SC_FLOW_LOOP, kEnd = 1u << SC_FLOW_ENDLOOP, kExit = 1u << SC_FLOW_BREAK;
    constexpr ULONG kMarkedIf = 1u << SC_FLOW_IF_REG;
    struct Case {
        const char *name;
        std::vector<std::string> loop; // between the set-up and the IF after the loop
        ULONG kinds;                   // block kinds carrying the mark
        ULONG blocks;                  // blocks carrying it, the IF after the loop's included
        bool aimed = false;            // the last exit aimed at the loop's closing block first
    };
    const std::vector<std::string> counted = {"loop", "mul o0, o0, v1", "iadd r2.x, r2.x, l(1)", "breakc_z r2.x"};
    auto with = [&counted](std::vector<std::string> tail) {
        std::vector<std::string> v = counted;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const Case cases[] = {
        {"constantBufferExit", with({"breakc_nz r3.x", "add o0, o0, cb0[0]", "endloop"}),
         kHead | kEnd | kExit | kMarkedIf, 7},
        {"inputExit", with({"breakc_nz v1.x", "add o0, o0, cb0[0]", "endloop"}), kMarkedIf, 1},
        // The outer loop's exits are all alike; the inner one leaves per lane.
        {"nestedInputExit",
         with({"mov r2.y, l(-2)", "loop", "iadd r2.y, r2.y, l(1)", "breakc_z r2.y", "breakc_nz v1.x",
               "add o0, o0, cb0[0]", "endloop", "endloop"}),
         kHead | kEnd | kExit | kMarkedIf, 5},
        // A SWITCH before an exit forbids marking the loop.
        {"switchBeforeAnExit",
         {"loop", "mul o0, o0, v1", "iadd r2.x, r2.x, l(1)", "switch r2.x", "case l(-1)", "add o0, o0, cb0[0]",
          "break", "default", "break", "endswitch", "breakc_z r2.x", "breakc_nz r3.x", "endloop"},
         kMarkedIf, 1},
        // Ending in a BREAK, the loop never branches back: its closing block
        // goes, and with no end to wait for marking stops there.
        {"backBranchUnreachable", with({"breakc_nz r3.x", "add o0, o0, cb0[0]", "break", "endloop"}), 0, 0},
        // Marking aims the exit past the loop again: it leaves the loop.
        {"exitAimedAtTheLoopEnd", with({"breakc_nz r3.x", "add o0, o0, cb0[0]", "endloop"}),
         kHead | kEnd | kExit | kMarkedIf, 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> body = {"dcl_constantbuffer cb0[2], immediateIndexed", "mov r3, cb0[1]",
                                         "mov o0, v1", "mov r2.x, l(-3)"};
        body.insert(body.end(), c.loop.begin(), c.loop.end());
        for (const char *l : {"if_nz r3.y", "add o0, o0, v1", "endif", "ftoi r1.x, v1.z", "switch r1.x", "case l(1)",
                              "mov o0, -v1", "break", "default", "break", "endswitch"})
            body.push_back(l);
        Sm4Asm a("ps_4_0");
        for (const std::string &l : switchPixel(body))
            a(l);
        const std::vector<ULONG> tokens = a.end();
        sctest::PassCheckSetup s;
        s.chained = noteLoopMarks;
        sctest::PassCheckRun runs[2];
        for (const bool marking : {false, true}) {
            TestHeap::get().reset();
            ScOptions o = shapeOptions();
            if (!marking)
                o.optH &= ~0x80000u;
            g_loopMarked = ~0u;
            g_countsKept = false;
            g_aimExit = marking && c.aimed;
            runs[marking] = sctest::passCheckCompile(
                tokens, o, s.table, s,
                [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
            EXPECT_TRUE(TestHeap::get().live.empty());
            TestHeap::get().reset();
            ASSERT_EQ(runs[marking].hr, S_OK) << "after step " << static_cast<int>(runs[marking].lastStep);
            EXPECT_EQ(g_loopMarked, marking ? c.kinds : 0u);
            EXPECT_EQ(g_markedBlocks, marking ? c.blocks : 0u);
            EXPECT_TRUE(g_countsKept);
            EXPECT_TRUE(g_exitsPast);
        }
        for (const unsigned seed : s.seeds)
            EXPECT_EQ(sctest::passCompare(runs[1].program, runs[0].program, seed, s), "") << "seed " << seed;
        if (!c.aimed)
            continue;
        // Left aimed at the closing block, the exit goes round the loop again.
        TestHeap::get().reset();
        ScOptions o = shapeOptions();
        o.optH &= ~0x80000u;
        g_aimExit = true;
        const sctest::PassCheckRun left = sctest::passCheckCompile(
            tokens, o, s.table, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
        g_aimExit = false;
        TestHeap::get().reset();
        ASSERT_EQ(left.hr, S_OK);
        bool differs = false;
        for (const unsigned seed : s.seeds)
            differs = differs || !sctest::passCompare(left.program, runs[0].program, seed, s).empty();
        EXPECT_TRUE(differs);
    }
}

// A select between a value and itself becomes a move of it.
TEST(DeadCode, SelectOfOneValueBecomesAMove)
{
    bool same = false;
    const std::vector<ULONG> tokens =
        Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")("dcl_output o0.xyzw")("dcl_temps 2")(
            "add r1, v1, v0")("movc r0, v0, r1, r1")("mov o0, r0")
            .end();
    const DeadCodeLeft left = deadCodeLeft(tokens, &same);
    ASSERT_TRUE(same);
    EXPECT_EQ(left.selects, 0u);
    EXPECT_GE(left.moves, 4u);
}

} // namespace
