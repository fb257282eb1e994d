// The late clean-up through whole compiles: W3-S10's real-shaped programs
// and generated ones on chips 13, 14 and 16, with the rewrites before
// scheduling and the per-block steps after allocation on and forced off,
// must compute the same outputs; after the clean-up every function still
// passes the schedule checker.
#include "compiler/core/tests/client_results.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"
#include "compiler/testing/sched_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

struct LateProgram {
    std::string name;
    std::vector<ULONG> tokens;
    ULONG vertices;
};

std::vector<ULONG> sm4(const char *version, const std::vector<std::string> &lines)
{
    Sm4Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

// Programs that give each rewrite its forms: guarded scratch stores and
// constant loads after if-conversion, selects and immediate forms with
// modified sources, swizzled stores of geometry shaders, branches.
std::vector<LateProgram> latePrograms()
{
    std::vector<LateProgram> v = {
        {"realisticPixel", realisticPixelProgram(1), 1},
        {"realisticVertex", realisticVertexProgram(1), 1},
        {"flowVertex", flowVertexProgram(1), 1},
        {"integerVertex", integerVertexProgram(1), 1},
        {"guardedLoads",
         sm4("vs_4_0", {"dcl_constantbuffer cb0[256], dynamicIndexed", "dcl_input v0.xyzw", "dcl_output o0.xyzw",
                        "dcl_output o1.xyzw", "dcl_temps 3", "ftoi r0.x, v0.x", "and r0.x, r0.x, l(3)",
                        "lt r1.x, v0.y, l(0.5)", "mov r2, cb0[1]", "if_nz r1.x", "mov r2, cb0[r0.x + 200]",
                        "endif", "mov o0, r2", "mov o1, cb0[r0.x + 100]", "ret"}),
         1},
        {"modifiedSources",
         sm4("vs_4_0", {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output o0.xyzw", "dcl_output o1.xyzw",
                        "dcl_temps 2", "lt r0, v0, v1", "movc o0, r0, -v1, |v0|", "ftoi r1, v1",
                        "ishl r1, -r1, l(2, 3, 1, 4)", "iadd r1, -r1, l(7, 7, 7, 7)", "itof o1, r1", "ret"}),
         1},
        {"geometryModifiers",
         sm4("gs_4_0", {"dcl_input v[3][0].xyzw", "dcl_temps 2", "dcl_inputprimitive triangle",
                        "dcl_outputtopology pointlist", "dcl_output o0.xyzw", "dcl_maxout 1",
                        "lt r0, v[0][0], v[1][0]", "movc r1, r0, -v[2][0].yxwz, |v[1][0]|", "mov o0, r1", "emit",
                        "ret"}),
         3},
    };
    // Long sums with constants, a sum of logarithms: the trees reassociation rewrites.
    const std::vector<std::string> sums = {
        "add r0, v0, l(1.5, 1.5, 1.5, 1.5)", "add r0, r0, v0.yzwx", "add r0, r0, l(0.25, 0.5, 0.75, 1.0)",
        "add r0, r0, v0.zwxy", "add r0, r0, v1", "add r0, r0, v1.yzwx", "add r0, r0, v1.zwxy",
        "log r1, |v1|", "log r2, |v0|", "add r1, r1, r2"};
    std::vector<std::string> vs = {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output o0.xyzw",
                                   "dcl_output o1.xyzw", "dcl_temps 3"};
    vs.insert(vs.end(), sums.begin(), sums.end());
    vs.insert(vs.end(), {"mov o0, r0", "mov o1, r1", "ret"});
    v.push_back({"sumsVertex", sm4("vs_4_0", vs), 1});
    std::vector<std::string> gs = {"dcl_input v[3][0].xyzw", "dcl_input v[3][1].xyzw", "dcl_temps 3",
                                   "dcl_inputprimitive triangle", "dcl_outputtopology pointlist",
                                   "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_maxout 1"};
    for (std::string line : sums) {
        for (const char *from : {"v0", "v1"}) {
            const std::string to = from[1] == '0' ? "v[0][0]" : "v[1][1]";
            for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
                line.replace(at, 2, to);
        }
        gs.push_back(line);
    }
    gs.insert(gs.end(), {"mov o0, r0", "mov o1, r1", "emit", "ret"});
    v.push_back({"sumsGeometry", sm4("gs_4_0", gs), 3});
    // One register summed into in place, with the client's constants.
    v.push_back({"sumsInPlace",
                 D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x0, v1")("add r0, v0, c0")("add r0, r0, v1")("add r0, r0, c1")(
                     "add r0, r0, v0.yzwx")("add r0, r0, v1.yzwx")("add r0, r0, v0.zwxy")("mov oPos, r0")
                     .end(),
                 1});
    for (ULONG seed = 1; seed <= 1; ++seed) {
        const std::string n = std::to_string(seed);
        v.push_back({"vs_seed" + n, sctest::D3D9Generator(seed, true).program(), 1});
        v.push_back({"gs_seed" + n, sctest::GeometryGenerator(seed, true).program(), 3});
        v.push_back({"ps3_seed" + n, sctest::PixelGenerator(seed, true).program(), 1});
        v.push_back({"vs4_seed" + n, sctest::Sm4Generator(seed, false).program(), 1});
        v.push_back({"ps4_seed" + n, sctest::Sm4Generator(seed, true).program(), 1});
    }
    // Its branches keep an always-taken branch to the next block.
    v.push_back({"vs4_seed2", sctest::Sm4Generator(2, false).program(), 1});
    return v;
}

ScOptions lateOptions(ULONG chip)
{
    ScOptions o = passCheckOptions();
    o.chipCode = chip;
    // A bit of every feature group the clean-up reads: the splits, the
    // swizzled stores, the transcendental NOP slot.
    o.chipFeatures = 0x1010000u;
    o.featureByte = SC_FEATURE_TRIM_SAMPLES;
    return o;
}

void release(ScContext *ctx, ScShaderOutput *out, const ScOptions *o)
{
    releaseClientResults(ctx, out, o);
}

// The rewrites before scheduling, forced off in the second compile.
const std::vector<ScStep> kRewrites = {ScStep::splitPredicatedMoves,   ScStep::splitPackedPredicateWrites,
                                       ScStep::moveModifiedOperands,   ScStep::copySwizzledMoveSources,
                                       ScStep::moveModifiedSources,    ScStep::peepholeJumps};

// What the schedule checker and the padding counts saw over the compiles.
struct Seen {
    std::map<ULONG, sctest::SchedSnapshot> snapshots; // per function, taken before its schedule
    std::string faults;
    ULONG checked = 0;
    ULONG slotsBefore = 0, slotsAfter = 0; // issue slots of the programs before and after the finish
    ULONG overCap = 0;                 // NOPs above the counts the clean-up may make
};
Seen g_seen;

ULONG issueSlots(ScContext *ctx)
{
    ULONG n = 0;
    for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
        n += in->opcode == EU_NOP ? in->src[0].reg + 1 : 1 + (euWritesAllComponents(in->opcode) ? 0 : in->runCount);
    return n;
}

// The schedule snapshot less the instructions the clean-up removed; false
// when the list holds instructions the schedule did not place (spill code),
// which the checker does not model after allocation.
bool pruned(sctest::SchedSnapshot *snap, ScContext *ctx)
{
    ScFunction *f = scFunctionAt(ctx, snap->function);
    for (sctest::SchedSnapshot::Block &b : snap->blocks) {
        std::set<ULONG> live;
        const ScBlock &blk = f->blocks[b.index];
        for (const EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
            if (!(in->opcode == EU_NOP && in->orderIndex < 0))
                live.insert(in->id);
            if (in == blk.lastEu)
                break;
        }
        const std::set<ULONG> old(b.ids.begin(), b.ids.end());
        for (ULONG id : live)
            if (!old.count(id))
                return false;
        auto gone = [&](ULONG id) { return !live.count(id); };
        b.ids.erase(std::remove_if(b.ids.begin(), b.ids.end(), gone), b.ids.end());
        auto pairGone = [&](const sctest::SchedSnapshot::Pair &p) { return gone(p.before) || gone(p.after); };
        b.pairs.erase(std::remove_if(b.pairs.begin(), b.pairs.end(), pairGone), b.pairs.end());
        b.accumulates.erase(std::remove_if(b.accumulates.begin(), b.accumulates.end(), pairGone),
                            b.accumulates.end());
        for (auto &g : b.groups)
            g.erase(std::remove_if(g.begin(), g.end(), gone), g.end());
    }
    return true;
}

HRESULT scheduleSnapshotted(ScContext *ctx, ULONG function)
{
    g_seen.snapshots[function] = sctest::SchedSnapshot::take(ctx, function);
    return g_scDefaultPasses.scheduleFunction(ctx, function);
}

LONG finishChecked(ScContext *ctx)
{
    g_seen.slotsBefore += issueSlots(ctx);
    const LONG r = g_scDefaultPasses.finishAllocatedCode(ctx);
    if (r != 0)
        return r;
    g_seen.slotsAfter += issueSlots(ctx);
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
        for (const EuInstr *in = ctx->work->functions[fi].firstEu; in != nullptr; in = in->next)
            if (in->opcode == EU_NOP && in->src[0].reg > 10)
                ++g_seen.overCap;
    for (auto &[function, snap] : g_seen.snapshots) {
        sctest::SchedSnapshot s = snap;
        if (!pruned(&s, ctx))
            continue;
        ++g_seen.checked;
        const std::string fault = sctest::checkSchedule(s, ctx);
        if (!fault.empty())
            g_seen.faults += "function " + std::to_string(function) + ": " + fault + "\n";
    }
    return r;
}

// The table with every step of the clean-up forced off.
ScPassTable withoutCleanUp()
{
    ScPassTable t = g_scDefaultPasses;
    for (ScStep step : kRewrites)
        sctest::standIn(&t, step);
    t.cleanBlockMovesAndNops = [](ScContext *, ULONG, ULONG) -> HRESULT { return S_OK; };
    t.padSpecialJumps = [](ScContext *, ULONG, ULONG) {};
    return t;
}

// A program the chip cannot take without the clean-up either (integer forms
// chips 13 and 14 do not encode) is no case here.
bool chipTakes(const LateProgram &p, ULONG chip)
{
    static std::map<std::pair<std::string, ULONG>, bool> known;
    const auto key = std::make_pair(p.name, chip);
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    TestHeap::get().reset();
    ScOptions o = lateOptions(chip);
    const HRESULT hr = compileExactCopy(p.tokens, &o, withoutCleanUp());
    TestHeap::get().reset();
    return known[key] = hr == S_OK;
}

// Both compiles of a program snapshotted after the step, on the pass
// check's textures (the arena's accounting starts afresh).
sctest::PassCheckSetup setupFor(const LateProgram &p, ScStep after)
{
    TestHeap::get().reset();
    sctest::PassCheckSetup s;
    s.textures = &passTextures();
    s.vertices = p.vertices;
    s.snapshotAfter = after;
    return s;
}

class LateCompiles : public ::testing::TestWithParam<ULONG>
{
  protected:
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(LateCompiles, RewritesBeforeSchedulingKeepTheResults)
{
    ULONG changed = 0;
    for (const LateProgram &p : latePrograms()) {
        if (!chipTakes(p, GetParam()))
            continue;
        sctest::PassCheckSetup s = setupFor(p, ScStep::peepholeJumps);
        s.standIns = kRewrites;
        s.guardOnly = true;
        const ScOptions o = lateOptions(GetParam());
        const sctest::PassCheckResult r =
            sctest::passCheck(p.tokens, o, s, [&o](ScContext *c, ScShaderOutput *out) { release(c, out, &o); });
        EXPECT_EQ(r.on.hr, S_OK) << p.name << " after " << scStepName(r.on.lastStep) << " off " << r.off.hr;
        EXPECT_EQ(r.fault, "") << p.name;
        changed += r.on.program.nodes.size() != r.off.program.nodes.size();
    }
    EXPECT_GT(changed, 0u);
}

TEST_P(LateCompiles, BlockStepsAfterAllocationKeepTheResultsAndTheSchedule)
{
    ULONG changed = 0;
    g_seen = Seen{};
    for (const LateProgram &p : latePrograms()) {
        if (!chipTakes(p, GetParam()))
            continue;
        sctest::PassCheckSetup s = setupFor(p, ScStep::finishAllocatedCode);
        s.allocated = true;
        s.table.scheduleFunction = scheduleSnapshotted;
        s.table.finishAllocatedCode = finishChecked;
        const ScOptions o = lateOptions(GetParam());
        auto rel = [&o](ScContext *c, ScShaderOutput *out) { release(c, out, &o); };
        g_seen.snapshots.clear();
        const sctest::PassCheckRun on = sctest::passCheckCompile(p.tokens, o, s.table, s, rel);
        ScPassTable offTable = s.table;
        offTable.cleanBlockMovesAndNops = [](ScContext *, ULONG, ULONG) -> HRESULT { return S_OK; };
        offTable.padSpecialJumps = [](ScContext *, ULONG, ULONG) {};
        g_seen.snapshots.clear();
        const sctest::PassCheckRun off = sctest::passCheckCompile(p.tokens, o, offTable, s, rel);
        ASSERT_EQ(on.hr, S_OK) << p.name << " off " << off.hr;
        ASSERT_EQ(off.hr, S_OK) << p.name;
        changed += on.program.nodes.size() != off.program.nodes.size();
        for (unsigned seed : s.seeds)
            EXPECT_EQ(sctest::passCompare(on.program, off.program, seed, s), "") << p.name << " seed " << seed;
    }
    EXPECT_EQ(g_seen.faults, "");
    EXPECT_GT(g_seen.checked, 0u);
    EXPECT_EQ(g_seen.overCap, 0u);
    // The clean-up had something to do.
    EXPECT_GT(changed, 0u);
    EXPECT_LE(g_seen.slotsAfter, g_seen.slotsBefore);
}

// Reassociation runs only under its option bit, which the compile masks
// away: a step that runs before its row sets it again.
void forceReassociation(ScContext *ctx, ULONG regClass)
{
    ctx->options->optL |= SC_OPT_L_LEGALIZE_INPUTS;
    g_scDefaultPasses.releaseDefUse(ctx, regClass);
}

ULONG g_reassociated = 0; // instructions the pass removed or changed over the compiles
ULONG g_twoInputs = 0;     // sums it left reading two input registers that did not before

// Sums reading two input registers (the merged logarithms' product reads
// two inputs whatever the exchanges do).
ULONG readingTwoInputs(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes) {
        if (in.opcode != EU_FADD)
            continue;
        ULONG inputs = 0;
        for (ULONG k = 0; k < 3; ++k)
            inputs += euSourcePresent(&in, k) && in.src[k].kind == EU_KIND_GENERAL &&
                      in.src[k].reg >= SC_REG_INPUT_BASE && in.src[k].reg < SC_REG_INPUT_END;
        n += inputs > 1;
    }
    return n;
}

HRESULT reassociateCounted(ScContext *ctx)
{
    const sctest::EuProgram before = sctest::EuProgram::take(ctx);
    const HRESULT hr = g_scDefaultPasses.legalizeInputOperands(ctx);
    const sctest::EuProgram after = sctest::EuProgram::take(ctx);
    const ULONG was = readingTwoInputs(before), is = readingTwoInputs(after);
    g_twoInputs += is > was ? is - was : 0;
    if (before.nodes.size() != after.nodes.size()) {
        g_reassociated += static_cast<ULONG>(before.nodes.size() - after.nodes.size());
    } else {
        for (size_t i = 0; i < after.nodes.size(); ++i)
            for (ULONG k = 0; k < 3; ++k)
                if (before.nodes[i].src[k].reg != after.nodes[i].src[k].reg) {
                    ++g_reassociated;
                    break;
                }
    }
    return hr;
}

sctest::PassCheckSetup reassociationSetup(const LateProgram &p)
{
    sctest::PassCheckSetup s = setupFor(p, ScStep::legalizeOperands);
    s.standIns = {ScStep::legalizeInputOperands};
    s.table.releaseDefUse = forceReassociation;
    s.table.legalizeInputOperands = reassociateCounted;
    s.mode = sctest::PassCompare::ulps;
    s.ulps = 64;
    return s;
}

TEST_P(LateCompiles, ReassociationKeepsTheResultsWithinRounding)
{
    g_reassociated = g_twoInputs = 0;
    for (const LateProgram &p : latePrograms()) {
        if (!chipTakes(p, GetParam()))
            continue;
        const sctest::PassCheckSetup s = reassociationSetup(p);
        const ScOptions o = lateOptions(GetParam());
        const sctest::PassCheckResult r =
            sctest::passCheck(p.tokens, o, s, [&o](ScContext *c, ScShaderOutput *out) { release(c, out, &o); });
        EXPECT_EQ(r.on.hr, S_OK) << p.name << " after " << scStepName(r.on.lastStep);
        EXPECT_EQ(r.fault, "") << p.name;
    }
    EXPECT_GT(g_reassociated, 0u);
    // Exchanges that leave one instruction reading two inputs are made, and
    // the allocator copies what conflicts.
    EXPECT_GT(g_twoInputs, 0u);
}

TEST_P(LateCompiles, ReassociationFailingAtEveryAllocationReportsOutOfMemory)
{
    const std::vector<LateProgram> all = latePrograms();
    const auto it = std::find_if(all.begin(), all.end(), [](const LateProgram &q) { return q.name == "sumsVertex"; });
    ASSERT_NE(it, all.end());
    const LateProgram &p = *it;
    ASSERT_TRUE(chipTakes(p, GetParam()));
    expectFailureSweep(p.tokens, lateOptions(GetParam()), reassociationSetup(p));
}

INSTANTIATE_TEST_SUITE_P(Chips, LateCompiles, ::testing::Values(13u, 14u, 16u),
                         [](const auto &i) { return "Chip" + std::to_string(i.param); });

} // namespace
