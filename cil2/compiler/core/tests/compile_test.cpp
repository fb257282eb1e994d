// The pipeline: step order and gates, failure unwinding, the output stage.
#include "compiler/entry/compiler.h"
#include "compiler/core/components.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/il_list.h"
#include "compiler/core/work_tables.h"
#include "compiler/core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_client.h"

namespace
{

// The recorders are lambdas without captures, since the pass table holds plain function pointers.
// What they log and what steers them therefore lives in globals, which the fixture's SetUp resets,
// apart from g_seen.
std::vector<std::string> g_steps;
HRESULT g_failResult = S_OK;
// Compared with the full logged name, so a step that logs its argument has to be given with it, as
// in "resetDefUse(0)". An empty string fails no step.
std::string g_failStep;
// A one-shot result for allocTempRegs, which puts it back to S_OK as it returns it.
HRESULT g_tempAllocResult = S_OK;
// The context last handed to a parser slot. It keeps its value from one test to the next, so a
// test that relies on it being null clears it first.
ScContext *g_seen = nullptr;

// The name is logged before the result is chosen, so a failing step still appears in the log. The
// string is copied, which lets callers pass the c_str() of a temporary.
HRESULT outcome(const char *name)
{
    g_steps.push_back(name);
    return g_failStep == name ? g_failResult : S_OK;
}
std::string withArg(const char *name, ULONG a)
{
    return std::string(name) + "(" + std::to_string(a) + ")";
}
ULONG classOf(const ScContext *c)
{
    return static_cast<ULONG>(c->work->currentClass);
}

// A recorder per slot; a few of them also take memory the way real steps
// will, so that unwinding is exercised.
ScPassTable recorder()
{
    // Starting from the default table keeps the real function in any slot not replaced below; the
    // late option selection, for one, still runs as itself.
    ScPassTable t = g_scDefaultPasses;
    t.parseSm4 = [](ScContext *c) {
        g_seen = c;
        return outcome("parseSm4");
    };
    t.parseD3D9 = [](ScContext *c) {
        g_seen = c;
        return outcome("parseD3D9");
    };
    // Steps that return a LONG pass on the same value, and the pipeline takes any nonzero one as a
    // failure.
    t.findSpecialConstants = [](ScContext *) { return static_cast<LONG>(outcome("findSpecialConstants")); };
    t.scanProgram = [](ScContext *) { return outcome("scanProgram"); };
    t.splitFunctions = [](ScContext *c) {
        // One function with a small block array, as the real split will make.
        void *f = nullptr;
        // Memory is taken before the step is logged, so a step that runs out of memory returns
        // without leaving its name in g_steps.
        if (scAlloc(&f, sizeof(ScFunction), c) != S_OK)
            return E_OUTOFMEMORY;
        memset(f, 0, sizeof(ScFunction));
        c->work->functions = static_cast<ScFunction *>(f);
        c->work->functionCapacity = 1;
        c->functionCount = 1;
        void *b = nullptr;
        if (scAlloc(&b, 4 * sizeof(ScBlock), c) != S_OK)
            return E_OUTOFMEMORY;
        memset(b, 0, 4 * sizeof(ScBlock));
        c->work->functions[0].blocks = static_cast<ScBlock *>(b);
        c->work->functions[0].blockCapacity = 4;
        // The memset left both fields at 0, so the -1 that stands for an empty list has to be
        // stored explicitly.
        c->work->functions[0].callers = c->work->functions[0].callees = -1; // no call edges yet
        return outcome("splitFunctions");
    };
    t.insertOutputFixup = [](ScContext *, ULONG v) {
        return outcome(withArg("insertOutputFixup", v).c_str());
    };
    t.buildCallGraph = [](ScContext *c) {
        // A call edge of function 0 to itself, added so that the context owns call graph records
        // that a later failure has to unwind.
        if (scAddCallEdge(c, 0, 0, 2, 2) != S_OK)
            return E_OUTOFMEMORY;
        return outcome("buildCallGraph");
    };
    t.prepPixelShaderInputs = [](ScContext *) { return outcome("prepPixelShaderInputs"); };
    t.splitIlBlocks = [](ScContext *, ULONG f) { return outcome(withArg("splitIlBlocks", f).c_str()); };
    t.ilComputeLastUses = [](ScContext *) { return outcome("ilComputeLastUses"); };
    t.ilFoldDivSqrt = [](ScContext *) { return static_cast<LONG>(outcome("ilFoldDivSqrt")); };
    t.ilSwizzlePass = [](ScContext *) { return static_cast<LONG>(outcome("ilSwizzlePass")); };
    t.ilFactorDotProducts = [](ScContext *) { return static_cast<LONG>(outcome("ilFactorDotProducts")); };
    t.lowerPredicateIf = [](ScContext *) { return outcome("lowerPredicateIf"); };
    t.scanConstantBufferUse = [](ScContext *) { return outcome("scanConstantBufferUse"); };
    t.releaseIlBlocks = [](ScContext *) { outcome("releaseIlBlocks"); };
    t.reserveDriverConstants = [](ScContext *) { outcome("reserveDriverConstants"); };
    t.iselRun = [](ScContext *c) {
        // Selection takes EU nodes and list records from the arena and the free list.
        EuInstr *first = nullptr;
        // Three nodes are chained through the same anchor, giving the steps that follow a
        // non-empty instruction list to carry and release.
        for (int i = 0; i < 3; ++i)
            if (scInsertEuInstr(&first, 0, c, nullptr) != S_OK)
                return E_OUTOFMEMORY;
        if (scFreeListAlloc(c, &c->work->freeList) == nullptr)
            return E_OUTOFMEMORY;
        if (scCommitArrayRecord(c) != S_OK)
            return E_OUTOFMEMORY;
        // Declared inputs and outputs and some texture fetches.
        c->work->inputs[0].c[0].flags |= SC_IOC_PRESENT;
        // Together with slot 0 above, this makes the input mask 0x9; output slot 1 below makes the
        // output mask 0x2. The output stage test counts on these three slots.
        c->work->inputs[3].c[2].flags |= SC_IOC_PRESENT;
        c->work->outputs[1].c[3].flags |= SC_IOC_PRESENT;
        c->texFetchCount = 2;
        return outcome("iselRun");
    };
    t.immediatesToConstants = [](ScContext *, ULONG f) {
        outcome(withArg("immediatesToConstants", f).c_str());
    };
    t.unrollLoops = [](ScContext *) { return outcome("unrollLoops"); };
    t.splitEuBlocks = [](ScContext *, ULONG f, ULONG a) {
        // The second argument is appended after the closing bracket, so the logged name reads
        // "splitEuBlocks(0),1" and expectations have to spell it that way.
        return outcome((withArg("splitEuBlocks", f) + "," + std::to_string(a)).c_str());
    };
    t.fuseCompareMovc = [](ScContext *) { outcome("fuseCompareMovc"); };
    t.useSpecialConstants = [](ScContext *) { return outcome("useSpecialConstants"); };
    t.orderBlocks = [](ScContext *, ULONG f) { return outcome(withArg("orderBlocks", f).c_str()); };
    t.sparseConstProp = [](ScContext *) { return outcome("sparseConstProp"); };
    t.peepholeRewrites = [](ScContext *, ULONG m) { outcome(withArg("peepholeRewrites", m).c_str()); };
    t.mergeGuardPredicates = [](ULONG f, ScContext *) {
        return outcome(withArg("mergeGuardPredicates", f).c_str());
    };
    t.globalCopyProp = [](ScContext *) { return outcome("globalCopyProp"); };
    t.legalizeDotModifiers = [](ScContext *) { return outcome("legalizeDotModifiers"); };
    t.renameWebs = [](ScContext *) { return outcome("renameWebs"); };
    // The def-use build, the reset and release steps are given their class.
    t.resetDefUse = [](ScContext *, ULONG cls) { return outcome(withArg("resetDefUse", cls).c_str()); };
    t.buildDefUse = [](ScContext *, ULONG cls) { return outcome(withArg("buildDefUse", cls).c_str()); };
    t.freePerFunctionSets = [](ScContext *c, ULONG cls) {
        // The real release runs as well as the recording, so the leak checks cover the pipeline's
        // own clean-up of the class.
        scFreePerFunctionSetsOf(c, cls);
        outcome(withArg("freePerFunctionSets", cls).c_str());
    };
    // The passes over the chains find the general registers' class entered.
    t.rearrangeDotProducts = [](ScContext *c) {
        // Logs the class that is current in the work record rather than an argument, which shows
        // whether the pipeline entered the right class before calling the pass.
        return outcome(withArg("rearrangeDotProducts", classOf(c)).c_str());
    };
    t.localCse = [](ScContext *, ULONG f) { return outcome(withArg("localCse", f).c_str()); };
    t.partialRedundancyElim = [](ScContext *) { return outcome("partialRedundancyElim"); };
    t.releaseDefUse = [](ScContext *c, ULONG cls) {
        scReleaseDefUseOf(c, cls);
        outcome(withArg("releaseDefUse", cls).c_str());
    };
    t.strengthReduceLoops = [](ScContext *) { return outcome("strengthReduceLoops"); };
    t.eliminateDeadCode = [](ScContext *) { return outcome("eliminateDeadCode"); };
    t.trimUnusedLoadComponents = [](ScContext *) { outcome("trimUnusedLoadComponents"); };
    t.trimSampleComponents = [](ScContext *) { return outcome("trimSampleComponents"); };
    t.fuseMulAdd = [](ScContext *) { outcome("fuseMulAdd"); };
    t.coalesceOutputMoves = [](ScContext *) { return outcome("coalesceOutputMoves"); };
    t.optimizeBranches = [](ScContext *) { return outcome("optimizeBranches"); };
    t.legalizeInputOperands = [](ScContext *) { return outcome("legalizeInputOperands"); };
    t.legalizeOperands = [](ScContext *) { return outcome("legalizeOperands"); };
    t.mergeComponentRuns = [](ScContext *, ULONG f) {
        return outcome(withArg("mergeComponentRuns", f).c_str());
    };
    t.optimizeLoopBranches = [](ScContext *) { return outcome("optimizeLoopBranches"); };
    t.resetGuardSlots = [](ScContext *) { outcome("resetGuardSlots"); };
    t.ifConvert = [](ScContext *) { return outcome("ifConvert"); };
    t.splitPredicatedMoves = [](ScContext *) { return static_cast<LONG>(outcome("splitPredicatedMoves")); };
    t.splitPackedPredicateWrites = [](ScContext *) {
        return static_cast<LONG>(outcome("splitPackedPredicateWrites"));
    };
    t.resetCallGraph = [](ScContext *) { outcome("resetCallGraph"); };
    t.removeLoopConstructs = [](ScContext *) { return outcome("removeLoopConstructs"); };
    t.moveModifiedOperands = [](ScContext *) { return static_cast<LONG>(outcome("moveModifiedOperands")); };
    t.copySwizzledMoveSources = [](ScContext *) {
        return static_cast<LONG>(outcome("copySwizzledMoveSources"));
    };
    t.moveModifiedSources = [](ScContext *) { return static_cast<LONG>(outcome("moveModifiedSources")); };
    t.buildDefUseAllClasses = [](ScContext *) { return outcome("buildDefUseAllClasses"); };
    t.findColorOutput = [](ScContext *) { outcome("findColorOutput"); };
    t.peepholeJumps = [](ScContext *) { outcome("peepholeJumps"); };
    t.scheduleFunction = [](ScContext *, ULONG f) { return outcome(withArg("scheduleFunction", f).c_str()); };
    t.scheduleFunctionAlt = [](ScContext *, ULONG f) {
        return outcome(withArg("scheduleFunctionAlt", f).c_str());
    };
    t.markColorPatchPoint = [](ScContext *) { outcome("markColorPatchPoint"); };
    t.allocPredicateRegs = [](ScContext *) { return outcome("allocPredicateRegs"); };
    t.allocTempRegs = [](ScContext *c) {
        // A failure asked for through g_failStep comes first and leaves the one-shot result
        // untouched.
        HRESULT r = outcome("allocTempRegs");
        if (r != S_OK)
            return r;
        HRESULT once = g_tempAllocResult;
        g_tempAllocResult = S_OK; // the retry fits
        // Set even when the one-shot result asks for a retry. The tests read it back through the
        // thread count: 17 registers give 21 threads.
        c->tempRegCount = 17;
        return once;
    };
    t.undoSchedule = [](ScContext *) { return outcome("undoSchedule"); };
    t.padLatencyNops = [](ScContext *, ULONG f) { outcome(withArg("padLatencyNops", f).c_str()); };
    t.countConstantsUsed = [](ScContext *) {
        outcome("countConstantsUsed");
        return static_cast<USHORT>(20);
    };
    t.finishAllocatedCode = [](ScContext *) { return static_cast<LONG>(outcome("finishAllocatedCode")); };
    t.tailCallsToJumps = [](ScContext *) { outcome("tailCallsToJumps"); };
    t.encodeEuInstr = [](ScOptions *, ScContext *) { return outcome("encodeEuInstr"); };
    t.declareDefaultInputSlot = [](ScContext *) { outcome("declareDefaultInputSlot"); };
    t.locateSpecialOutputs = [](ScContext *) { outcome("locateSpecialOutputs"); };
    t.emitCode = [](ScContext *c) {
        void *code = nullptr;
        if (scAlloc(&code, 16, c) != S_OK)
            return E_OUTOFMEMORY;
        // The buffer is handed to the output record before the outcome is known, so a failing
        // emitCode leaves code behind that the unwinding has to free.
        c->output->code = static_cast<ULONG *>(code);
        c->output->codeSize = 8;
        return outcome("emitCode");
    };
    t.compactOutputTables = [](ScContext *c) {
        outcome("compactOutputTables");
        // The real compaction runs after the recording and its result is what counts; the outcome
        // of the name is dropped, so this step cannot be failed through g_failStep.
        return scCompactOutputTables(c);
    };
    // Answers that no register has a use and logs nothing, so the question never shows up in the
    // expected step lists.
    t.registerHasUse = [](ULONG, ScContext *) -> LONG { return 0; };
    t.canReplicatePixelShader = [](ScContext *) {
        // The answer is a yes or no, not a result code: the usual S_OK turns into 1.
        return static_cast<LONG>(outcome("canReplicatePixelShader") == S_OK);
    };
    t.collectUsageMask = [](ScIoSlot *const *, ULONG n, USHORT *) {
        // The slot count is logged to tell the two calls of the finish apart: 49 for the inputs,
        // 32 for the outputs.
        outcome(withArg("collectUsageMask", n).c_str());
    };
    return t;
}

class Pipeline : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_steps.clear();
        g_failStep.clear();
        g_failResult = S_OK;
        g_tempAllocResult = S_OK;
        options = testOptions();
        passes = recorder();
    }
    // Runs after each test of the fixture, so a wrong allocation tag anywhere in a compile fails
    // the test even if it checks nothing about memory.
    void TearDown() override { EXPECT_EQ(TestHeap::get().badTags, 0u); }

    HRESULT compile(const std::vector<ULONG> &tokens, const ScPassTable *table = nullptr)
    {
        // The output record and the arguments start afresh, but the context, the options and
        // g_steps carry over. A test that compiles twice has to release the first results and
        // clear the log itself.
        out = ScShaderOutput{};
        args = ScCompileArgs{};
        args.options = &options;
        // Only the pointer is kept. A caller that passes a temporary vector leaves args.tokens
        // dangling once the call is over, so reusing args afterwards needs a new token pointer.
        args.tokens = tokens.data();
        args.tokenCount = static_cast<ULONG>(tokens.size());
        args.output = &out;
        args.inputUsageOut = usage;
        args.outputUsageOut = usage;
        return scCompileWith(&args, &ctx, table ? table : &passes);
    }
    bool ran(const std::string &step) const
    {
        // The match is on the whole logged name, so a step with an argument is found only with
        // that argument.
        return std::find(g_steps.begin(), g_steps.end(), step) != g_steps.end();
    }
    void releaseAndExpectNoLeak()
    {
        // The results belong to the client after a successful compile. Once they are given back
        // the heap's live table must be empty, so whatever remains was leaked by the compile.
        releaseClientResults(&ctx, &out, &options);
        EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks leaked";
    }

    ScOptions options{};
    ScPassTable passes{};
    ScContext ctx{};
    ScShaderOutput out{};
    ScCompileArgs args{};
    USHORT usage[2] = {0, 0};
};

TEST_F(Pipeline, DefaultWordsRunTheStepsInOrder)
{
    // With the default option words this pixel shader takes the alternative scheduler, which is
    // why the block split and ordering appear twice, the first split with argument 0 and the
    // second with 1.
    ASSERT_EQ(compile(d3d9Empty(0xFFFF0300)), S_OK);
    const std::vector<std::string> expect = {
        "parseD3D9", "scanProgram", "splitFunctions", "buildCallGraph", "prepPixelShaderInputs",
        "splitIlBlocks(0)", "ilFoldDivSqrt", "ilSwizzlePass", "ilFactorDotProducts", "lowerPredicateIf",
        "releaseIlBlocks", "iselRun", "immediatesToConstants(0)", "unrollLoops", "splitEuBlocks(0),0",
        "fuseCompareMovc", "orderBlocks(0)", "sparseConstProp", "peepholeRewrites(0)",
        "mergeGuardPredicates(0)", "globalCopyProp", "renameWebs", "resetDefUse(0)", "buildDefUse(0)",
        "freePerFunctionSets(0)", "resetDefUse(1)", "buildDefUse(1)", "freePerFunctionSets(1)",
        "rearrangeDotProducts(0)", "localCse(0)", "partialRedundancyElim", "releaseDefUse(0)", "releaseDefUse(1)",
        "strengthReduceLoops", "eliminateDeadCode", "peepholeRewrites(1)", "coalesceOutputMoves",
        "releaseDefUse(0)", "legalizeOperands",
        "mergeComponentRuns(0)", "resetGuardSlots", "mergeGuardPredicates(0)",
        // The alternative scheduler (H 0x4000000) rebuilds the blocks and schedules.
        "resetCallGraph", "splitEuBlocks(0),1", "orderBlocks(0)", "moveModifiedOperands",
        "moveModifiedSources", "buildDefUseAllClasses", "findColorOutput", "peepholeJumps",
        "scheduleFunctionAlt(0)", "allocPredicateRegs", "allocTempRegs", "padLatencyNops(0)",
        "countConstantsUsed", "finishAllocatedCode", "encodeEuInstr", "declareDefaultInputSlot",
        "locateSpecialOutputs", "emitCode", "compactOutputTables", "collectUsageMask(49)",
        "collectUsageMask(32)"};
    EXPECT_EQ(g_steps, expect);
    releaseAndExpectNoLeak();
}

std::vector<std::string> g_checked;

TEST_F(Pipeline, ListsAreCheckedAfterEveryStepThatSucceeded)
{
    // The replacement notes the step's name and still runs the ordinary list check, so this test
    // loses none of the checking the others get.
    scSetStepCheck([](ScContext *c, ScStep s, ULONG f) {
        g_checked.push_back(scStepName(s));
        checkListsAfterStep(c, s, f);
    });
    g_checked.clear();
    ASSERT_EQ(compile(d3d9Empty(0xFFFF0300)), S_OK);
    // Every step the recorder saw, and the late options it does not stand in for;
    // the output stage and the finish are no steps of the list.
    std::vector<std::string> expect;
    for (const std::string &step : g_steps) {
        // The checked names carry no arguments, so the logged ones are cut at the bracket:
        // "splitEuBlocks(0),1" becomes "splitEuBlocks". Without a bracket, find returns npos and
        // substr keeps the whole name.
        const std::string name = step.substr(0, step.find('('));
        if (name == "compactOutputTables" || name == "collectUsageMask")
            continue;
        expect.push_back(name);
        // The late option selection runs right after instruction selection but has no recorder, so
        // it is put into the expectation by hand.
        if (name == "iselRun")
            expect.push_back("selectLateOptions");
    }
    EXPECT_EQ(g_checked, expect);
    releaseAndExpectNoLeak();

    // A failing step ends the checks.
    g_checked.clear();
    g_failStep = "iselRun";
    g_failResult = E_INVALIDARG;
    EXPECT_EQ(compile(d3d9Empty(0xFFFF0300)), E_INVALIDARG);
    ASSERT_FALSE(g_checked.empty());
    // releaseIlBlocks is the step just before iselRun, so the failing step itself was not checked.
    EXPECT_EQ(g_checked.back(), "releaseIlBlocks");
    // The check is a global setting and would outlive this test, so the ordinary one is installed
    // again.
    scSetStepCheck(checkListsAfterStep);
}

TEST_F(Pipeline, GatesFollowTheOptionWordsKindAndChip)
{
    // Names are listed as they are logged, arguments included, because ran() compares whole
    // strings; a bare "localCse" here would never match and the check would pass for nothing.
    const char *gated[] = {"findSpecialConstants",
                           "ilComputeLastUses",
                           "ilFoldDivSqrt",
                           "ilSwizzlePass",
                           "ilFactorDotProducts",
                           "immediatesToConstants(0)",
                           "fuseCompareMovc",
                           "sparseConstProp",
                           "globalCopyProp",
                           "legalizeDotModifiers",
                           "renameWebs",
                           "rearrangeDotProducts(0)",
                           "localCse(0)",
                           "partialRedundancyElim",
                           "strengthReduceLoops",
                           "eliminateDeadCode",
                           "trimSampleComponents",
                           "fuseMulAdd",
                           "coalesceOutputMoves",
                           "optimizeBranches",
                           "legalizeInputOperands",
                           "mergeComponentRuns(0)",
                           "optimizeLoopBranches",
                           "ifConvert",
                           "splitPredicatedMoves",
                           "splitPackedPredicateWrites",
                           "resetCallGraph",
                           "removeLoopConstructs",
                           "copySwizzledMoveSources",
                           "scheduleFunctionAlt(0)",
                           "markColorPatchPoint",
                           "tailCallsToJumps",
                           "undoSchedule",
                           "insertOutputFixup(7)"};
    // Both words 0: only the unconditional steps run (and the unused-load trimming, which runs while L 0x10
    // is clear).
    options.optL = 0;
    options.optH = 0;
    ASSERT_EQ(compile(d3d9Empty(0xFFFE0300)), S_OK);
    for (const char *g : gated)
        EXPECT_FALSE(ran(g)) << g;
    EXPECT_TRUE(ran("trimUnusedLoadComponents"));
    EXPECT_TRUE(ran("scheduleFunction(0)"));
    releaseAndExpectNoLeak();

    // The "off" bits never run even with all ones.
    options.optL = options.optH = 0xFFFFFFFFu;
    // The two feature settings go with the all-ones option words so that the steps in the second
    // list below get to run.
    options.chipFeatures = 0x3030300;
    options.featureByte = 0x2;
    // compile() does not clear the log, and names left from the first compile would make ran()
    // answer for the wrong one.
    g_steps.clear();
    ASSERT_EQ(compile(d3d9Empty(0xFFFE0300)), S_OK);
    // For these steps a set bit means off, so all ones silences them. The unused-load trimming
    // shows both sides: it ran with the words at 0 and does not run here.
    for (const char *off : {"findSpecialConstants", "ilComputeLastUses", "fuseMulAdd", "optimizeBranches",
                            "legalizeInputOperands", "removeLoopConstructs", "markColorPatchPoint",
                            "tailCallsToJumps", "trimUnusedLoadComponents"})
        EXPECT_FALSE(ran(off)) << off;
    for (const char *on : {"legalizeDotModifiers", "splitPredicatedMoves", "splitPackedPredicateWrites",
                           "copySwizzledMoveSources", "trimSampleComponents"})
        EXPECT_TRUE(ran(on)) << on;
    releaseAndExpectNoLeak();

    // Fix-up request on a vertex shader.
    args.fixupRequest = 1;
    g_steps.clear();
    out = ScShaderOutput{};
    // compile() would reset the arguments and lose the fix-up request, so this part calls
    // scCompileWith directly. The tokens need a named vector that lives through the call, as the
    // earlier pointer refers to a destroyed temporary.
    std::vector<ULONG> vs = d3d9Empty(0xFFFE0300);
    args.tokens = vs.data();
    args.tokenCount = 2;
    // The value comes back as the step's argument, which ties the request to the name
    // "insertOutputFixup(7)" that the gated list above expects not to see.
    args.fixupValue = 7;
    ASSERT_EQ(scCompileWith(&args, &ctx, &passes), S_OK);
    EXPECT_TRUE(ran("insertOutputFixup(7)"));
    releaseAndExpectNoLeak();
}

TEST_F(Pipeline, GeometryShadersSkipScalarSteps)
{
    ASSERT_EQ(compile(sm4Empty(2, 1)), S_OK);
    EXPECT_EQ(g_seen->version, 0xFFFD0400u); // any SM4 minor compiles as 4.0
    EXPECT_TRUE(ran("parseSm4"));
    EXPECT_TRUE(ran("scanConstantBufferUse"));
    for (const char *skip : {"ilFoldDivSqrt", "ilSwizzlePass", "ilFactorDotProducts", "mergeComponentRuns(0)",
                             "trimUnusedLoadComponents", "lowerPredicateIf", "scheduleFunctionAlt(0)"})
        EXPECT_FALSE(ran(skip)) << skip;
    // The options are the default ones, under which a pixel shader uses the alternative scheduler;
    // the geometry kind goes to the main one.
    EXPECT_TRUE(ran("scheduleFunction(0)"));
    releaseAndExpectNoLeak();
}

TEST_F(Pipeline, SpillRetrySchedulesAgainOnlyWithoutTheAlternativeScheduler)
{
    options.optH = 0; // main scheduler
    // A nonzero result that is not an error asks for another attempt. The recorder returns it
    // once, so the second allocation fits.
    g_tempAllocResult = 1;
    ASSERT_EQ(compile(d3d9Empty(0xFFFF0200)), S_OK);
    auto at = std::find(g_steps.begin(), g_steps.end(), "allocTempRegs");
    ASSERT_NE(at, g_steps.end());
    // The search stops at the first allocation, so these six entries show the whole retry: the
    // schedule is undone and made again, and predicate registers are allocated anew before the
    // temporaries.
    std::vector<std::string> tail(at, at + 6);
    EXPECT_EQ(tail, (std::vector<std::string>{"allocTempRegs", "undoSchedule", "scheduleFunction(0)",
                                              "allocPredicateRegs", "allocTempRegs", "padLatencyNops(0)"}));
    EXPECT_EQ(ctx.threadCount, 21); // 17 temporaries
    releaseAndExpectNoLeak();

    options.optH = 0xFFFFFFFFu; // alternative scheduler: no retry
    // The first compile used up the one-shot result, so it is set again. Here the compile still
    // succeeds, with no undo and no second schedule.
    g_tempAllocResult = 1;
    g_steps.clear();
    ASSERT_EQ(compile(d3d9Empty(0xFFFF0200)), S_OK);
    EXPECT_FALSE(ran("undoSchedule"));
    releaseAndExpectNoLeak();
}

// Shows how step results reach the caller. HRESULT steps mostly pass theirs through,
// buildCallGraph's E_FAIL comes out as E_OUTOFMEMORY, and a nonzero LONG such as 5 or 1 also
// becomes E_OUTOFMEMORY.
TEST_F(Pipeline, FailingStepsEndTheCompileWithTheirResultAndUnwind)
{
    struct Case {
        const char *step;
        HRESULT result;
        HRESULT expect;
    } cases[] = {
        {"parseD3D9", E_INVALIDARG, E_INVALIDARG},     {"buildCallGraph", E_FAIL, E_OUTOFMEMORY},
        {"ilFoldDivSqrt", 5, E_OUTOFMEMORY}, // any nonzero fails it
        {"iselRun", E_INVALIDARG, E_INVALIDARG},       {"splitEuBlocks(0),0", E_UNEXPECTED, E_UNEXPECTED},
        {"resetDefUse(0)", E_OUTOFMEMORY, E_OUTOFMEMORY}, {"moveModifiedOperands", 1, E_OUTOFMEMORY},
        {"allocTempRegs", E_NOTIMPL, E_NOTIMPL},       {"finishAllocatedCode", 2, E_OUTOFMEMORY},
        {"emitCode", E_OUTOFMEMORY, E_OUTOFMEMORY},    {"lowerPredicateIf", E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        g_steps.clear();
        g_failStep = c.step;
        g_failResult = c.result;
        EXPECT_EQ(compile(d3d9Empty(0xFFFF0300)), c.expect);
        // The finish logs two usage-mask calls, so the failing step is third from the end. For
        // parseD3D9 the log has exactly three entries and the index is 0.
        EXPECT_EQ(g_steps[g_steps.size() - 3], c.step); // nothing after it but the finish
        EXPECT_EQ(g_steps.back(), "collectUsageMask(32)");
        EXPECT_EQ(ctx.inputs.mask, 0u);
        // The work record, the arena and the client tables are all gone after a failure, so the
        // caller has nothing to release, and the loop can go on with the same context.
        EXPECT_EQ(ctx.work, nullptr);
        EXPECT_EQ(ctx.arena, nullptr);
        EXPECT_EQ(ctx.texFetch, nullptr);
        EXPECT_EQ(ctx.constTable, nullptr);
        for (ScIoSlot *s : ctx.inputs.slots)
            EXPECT_EQ(s, nullptr);
        EXPECT_TRUE(TestHeap::get().live.empty());
    }
}

TEST_F(Pipeline, EveryFailedAllocationReturnsOutOfMemoryAndLeaksNothing)
{
    for (const std::vector<ULONG> &tokens :
         {d3d9Empty(0xFFFF0300), d3d9Empty(0xFFFE0200), sm4Empty(2), sm4Empty(0)}) {
        TestHeap::get().reset();
        ASSERT_EQ(compile(tokens), S_OK);
        // A successful run counts the allocations first. The loop below then repeats the same
        // compile that many times, failing request 0, then 1, and so on up to the last.
        const ULONG total = TestHeap::get().allocations;
        releaseAndExpectNoLeak();
        // Guards against a count so small that the loop would prove little or nothing.
        ASSERT_GT(total, 8u);
        for (ULONG n = 0; n < total; ++n) {
            SCOPED_TRACE(n);
            // Resetting puts the allocation count back to 0 and drops the previous failure point,
            // so failAt counts from the start of this compile.
            TestHeap::get().reset();
            TestHeap::get().failAt = static_cast<LONG>(n);
            EXPECT_EQ(compile(tokens), E_OUTOFMEMORY);
            EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks leaked";
            EXPECT_EQ(ctx.texFetch, nullptr);
            EXPECT_EQ(ctx.samplerFlagsCopy, nullptr);
            EXPECT_EQ(ctx.inputs.mask | ctx.outputs.mask, 0u);
            EXPECT_EQ(out.code, nullptr);
        }
    }
}

TEST_F(Pipeline, OutputStageHandsTheClientItsTables)
{
    ScRecordPool pool{};
    // Static storage lets the lambdas below reach the counter without a capture, which their
    // conversion to function pointers requires. The values outlast a run, so they are set to 0 on
    // the next line.
    static int taken = 0, locks = 0;
    taken = locks = 0;
    pool.pool = &taken;
    pool.lock = &locks;
    pool.take = [](void *) -> void * {
        ++taken;
        void *p = nullptr;
        // The records come from the test heap because the client later frees them with the
        // options' heap callbacks, and so that the leak check sees them.
        testAlloc(sizeof(ScIoSlot), SC_ALLOC_TAG, &p);
        return p;
    };
    pool.give = [](void *, void *r) { testFree(r); };
    pool.acquire = [](void *l) { ++*static_cast<int *>(l); };
    pool.release = [](void *l) { --*static_cast<int *>(l); };
    options.recordPool = &pool;
    ASSERT_EQ(compile(d3d9Empty(0xFFFF0300)), S_OK);
    // One record for each slot in use: inputs 0 and 3 and output 1, as the iselRun recorder marked
    // them.
    EXPECT_EQ(taken, 3);
    // Acquire adds one and release takes one away, so 0 means the calls were balanced.
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(ctx.inputs.mask, 0x9u);
    EXPECT_EQ(ctx.outputs.mask, 0x2u);
    ASSERT_NE(ctx.inputs.slots[3], nullptr);
    EXPECT_EQ(ctx.inputs.slots[3]->c[2].flags & SC_IOC_PRESENT, SC_IOC_PRESENT);
    // A slot between two used ones gets no record; code that walks the slots has to expect null
    // entries.
    EXPECT_EQ(ctx.inputs.slots[1], nullptr);
    EXPECT_EQ(TestHeap::get().live.count(ctx.texFetch), 1u);
    // The recorder reported two fetches, and the table holds one entry more than that.
    EXPECT_EQ(TestHeap::get().live[ctx.texFetch], 3 * sizeof(ScTexFetchEntry));
    // 20 constants in use: two groups, and three more for Direct3D 9.
    EXPECT_EQ(TestHeap::get().live[ctx.constTable], 5 * sizeof(ScConstGroup));
    EXPECT_EQ(ctx.constantsUsed, 20);
    ASSERT_NE(ctx.samplerFlagsCopy, nullptr);
    // The declaration blocks are in the output record: pixel input block first.
    EXPECT_EQ(scOutputInputBlock(&out, SC_KIND_PIXEL)->mask, 0x9u);
    EXPECT_EQ(scOutputOutputBlock(&out, SC_KIND_PIXEL)->mask, 0x2u);
    // The recorder's 17 temporaries give 21 threads.
    EXPECT_EQ(ctx.threadCount, 21);
    EXPECT_EQ(ctx.work, nullptr);
    EXPECT_EQ(ctx.indexTableA, nullptr);
    releaseAndExpectNoLeak();

    // A vertex shader without constants in use still gets the three Direct3D 9 groups.
    passes.countConstantsUsed = [](ScContext *) { return static_cast<USHORT>(0); };
    ASSERT_EQ(compile(d3d9Empty(0xFFFE0300)), S_OK);
    EXPECT_EQ(TestHeap::get().live[ctx.constTable], 3 * sizeof(ScConstGroup));
    // The vertex output record has no input block, so the accessor yields null for that kind.
    EXPECT_EQ(scOutputInputBlock(&out, SC_KIND_VERTEX), nullptr);
    releaseAndExpectNoLeak();
}

// Version tokens: the programs the parsers read, and everything else.
struct VersionCase {
    const char *name;
    ULONG token;
    ULONG version; // the compile's version word, 0 for a refused token
    // The logged name of the parser slot, or null for a token that must be refused; the test
    // branches on it.
    const char *parser;
};
// Direct3D 9 tokens are already version words and come through unchanged. The others hold the kind
// in the high half and major and minor in the low byte: 0x00010041 is kind 1, vertex, version 4.1,
// and gives 0xFFFE0400. The minor and a major of 5 are both folded to 4.0.
const VersionCase kVersionCases[] = {
    {"vs_1_1", 0xFFFE0101u, 0xFFFE0101u, "parseD3D9"},
    {"ps_1_4", 0xFFFF0104u, 0xFFFF0104u, "parseD3D9"},
    {"ps_2_x", 0xFFFF0201u, 0xFFFF0201u, "parseD3D9"},
    {"vs_3_0", 0xFFFE0300u, 0xFFFE0300u, "parseD3D9"},
    {"ps_4_0", 0x00000040u, 0xFFFF0400u, "parseSm4"},
    {"vs_4_1", 0x00010041u, 0xFFFE0400u, "parseSm4"},
    {"gs_5_0", 0x00020050u, 0xFFFD0400u, "parseSm4"},
    {"hull_5_0", 0x00030050u, 0, nullptr},
    {"unknown_kind", 0x12340000u, 0, nullptr},
    {"pixel_major_0", 0xFFFF0000u, 0, nullptr},
    {"vertex_major_4", 0xFFFE0400u, 0, nullptr},
    {"d3d9_geometry_kind", 0xFFFD0300u, 0, nullptr},
    {"sm4_token_major_3", 0x00000030u, 0, nullptr},
    {"sm4_token_major_6", 0x00010060u, 0, nullptr},
    {"sm4_token_with_bits_8_to_15", 0x00000140u, 0, nullptr},
};

void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Adds a parameter to the existing fixture, so the cases share its recorders, SetUp and leak
// check.
class VersionTokens : public Pipeline, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionTokens, PickTheParserOrAreRefusedBeforeAnything)
{
    const VersionCase &c = GetParam();
    EXPECT_EQ(scVersionWord(c.token), c.version);
    // The fixture does not clear this pointer, and a value left by an earlier test would satisfy
    // the null check at the end.
    g_seen = nullptr;
    // All cases share the words after the version token; the parser slots are recorders and read
    // none of them.
    const std::vector<ULONG> tokens = {c.token, 3, 0x0100003Eu, 0x0000FFFFu};
    const HRESULT hr = compile(tokens);
    if (c.parser == nullptr) {
        EXPECT_EQ(hr, E_INVALIDARG);
        // Only the finish ran: no step, no arena, no allocation.
        EXPECT_EQ(g_steps, (std::vector<std::string>{"collectUsageMask(49)", "collectUsageMask(32)"}));
        // The token is refused before the arena is created, so the heap has not been asked for
        // anything and there is nothing to release.
        EXPECT_EQ(TestHeap::get().allocations, 0u);
        EXPECT_EQ(ctx.version, 0u);
        EXPECT_EQ(ctx.arena, nullptr);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(ran(c.parser));
    ASSERT_NE(g_seen, nullptr);
    EXPECT_EQ(g_seen->version, c.version);
    releaseAndExpectNoLeak();
}

INSTANTIATE_TEST_SUITE_P(Tokens, VersionTokens, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase> &i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, which is why the cases are written like vs_1_1.
                             return std::string(i.param.name);
                         });

TEST_F(Pipeline, NoCodeFromTheStepsEndsTheCompileBeforeTheOutputStage)
{
    // The step reports success but stores no code in the output record. The pipeline answers that
    // with E_NOTIMPL and unwinds as for a failed step.
    passes.emitCode = [](ScContext *) { return outcome("emitCode"); };
    EXPECT_EQ(compile(d3d9Empty(0xFFFF0300)), E_NOTIMPL);
    EXPECT_FALSE(ran("compactOutputTables"));
    EXPECT_EQ(g_steps.back(), "collectUsageMask(32)");
    EXPECT_EQ(ctx.inputs.mask | ctx.outputs.mask, 0u);
    EXPECT_EQ(ctx.texFetch, nullptr);
    EXPECT_TRUE(TestHeap::get().live.empty());
}

TEST_F(Pipeline, LateOptionsTurnOffWebRenamingForLaterCompiles)
{
    passes.iselRun = [](ScContext *c) {
        // These two bits, without the flow bit, are the combination that turns web renaming off.
        c->work->featureByte = SC_FEAT_SM4_LONG | SC_FEAT_MANY_SAMPLES;
        return outcome("iselRun");
    };
    ASSERT_EQ(compile(sm4Empty(0)), S_OK);
    EXPECT_FALSE(ran("renameWebs"));
    // The bit is cleared in the client's own options and not in a copy, which is how one compile
    // affects the next.
    EXPECT_EQ(options.optL & 0x4u, 0u);
    releaseAndExpectNoLeak();
    // The plain recorder no longer sets the feature bits, so the missing step in the second
    // compile can only come from the options.
    passes = recorder();
    g_steps.clear();
    ASSERT_EQ(compile(sm4Empty(0)), S_OK);
    EXPECT_FALSE(ran("renameWebs")); // the bit stays cleared
    releaseAndExpectNoLeak();
}

TEST(LateOptions, SwitchesFromFeatureBits)
{
    struct Case {
        UCHAR features;
        // The expected late switches 1 to 5, stored at indices 0 to 4.
        ULONG s[5];
        bool altCleared;
        bool renameOff;
    } cases[] = {
        {0, {0, 0, 0, 0, 28}, false, false},
        {SC_FEAT_SM4_LONG, {0, 0, 0, 0, 28}, false, false},
        {SC_FEAT_SM4_LONG | SC_FEAT_MANY_SAMPLES, {1, 1, 1, 1, 1}, false, true},
        {SC_FEAT_FLOW | SC_FEAT_SM4_LONG | SC_FEAT_MANY_SAMPLES, {0, 1, 1, 0, 1}, true, false},
    };
    for (const Case &c : cases) {
        ScOptions o = testOptions();
        ScWork w{};
        ScContext ctx{};
        ctx.options = &o;
        ctx.work = &w;
        w.featureByte = c.features;
        // Set beforehand so that clearing it can be seen; only the case with the flow bit clears
        // it.
        w.workFlags = SC_WF_ALT_SCHEDULER;
        // A stale value shows that the selection writes its zeros too: the first case expects 0 at
        // this index.
        w.lateSwitches[3] = 9;
        scSelectLateOptions(&ctx);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(w.lateSwitches[i], c.s[i]) << int(c.features) << " switch " << i + 1;
        EXPECT_EQ((w.workFlags & SC_WF_ALT_SCHEDULER) == 0, c.altCleared);
        // The flow bit makes the difference: the last case has the same two other bits as the one
        // before it and yet keeps renaming on.
        EXPECT_EQ((o.optL & 4u) == 0, c.renameOff);
    }
}

TEST(CompileEntry, ThreadCountsVersionWordsAndBadArguments)
{
    EXPECT_EQ(scThreadCount(0), 32);
    EXPECT_EQ(scThreadCount(16), 32);
    // The count drops between 16 and 17 registers, from 32 threads to 21.
    EXPECT_EQ(scThreadCount(17), 21);
    EXPECT_EQ(scThreadCount(64), 8);
    EXPECT_EQ(scVersionWord(0xFFFF0104), 0xFFFF0104u);
    EXPECT_EQ(scVersionWord(0x00000041), 0xFFFF0400u);
    EXPECT_EQ(scVersionWord(0x00010040), 0xFFFE0400u);
    EXPECT_EQ(scVersionWord(0x00020041), 0xFFFD0400u);

    ScOptions o = testOptions();
    ScContext ctx{};
    ScShaderOutput out{};
    std::vector<ULONG> t = d3d9Empty(0xFFFF0300);
    ScCompileArgs a{};
    a.options = &o;
    a.output = &out;
    // From here on one argument at a time is missing while those set before stay valid, so each
    // refusal has a single cause.
    EXPECT_EQ(scCompile(&a, &ctx), E_INVALIDARG); // no tokens
    a.tokens = t.data();
    EXPECT_EQ(scCompile(&a, &ctx), E_INVALIDARG); // no length
    a.tokenCount = 2;
    a.output = nullptr;
    EXPECT_EQ(scCompile(&a, &ctx), E_INVALIDARG); // no output record
    // The output record is put back before the allocator is taken away, otherwise the last call
    // would fail for the earlier reason.
    a.output = &out;
    o.allocate = nullptr;
    EXPECT_EQ(scCompile(&a, &ctx), E_INVALIDARG);
}

TEST(CompileEntry, AnEmptyProgramCompilesToItsEndWord)
{
    // With no temporaries to colour the encoder writes the program's end: a
    // JUMP with inline 0.
    for (const std::vector<ULONG> &t :
         {d3d9Empty(0xFFFF0300), d3d9Empty(0xFFFE0101), sm4Empty(1), sm4Empty(2)}) {
        TestHeap::get().reset();
        ScOptions o = testOptions();
        ScContext ctx{};
        ScShaderOutput out{};
        ScCompileArgs a{};
        a.options = &o;
        a.tokens = t.data();
        a.tokenCount = static_cast<ULONG>(t.size());
        a.output = &out;
        // This entry takes no pass table, so the real steps run from the parser to the encoder.
        ASSERT_EQ(scCompile(&a, &ctx), S_OK);
        ASSERT_NE(out.code, nullptr);
        ASSERT_GE(out.codeSize, 8u);
        // The code size is in bytes. The check above guarantees at least two words, so the index
        // words - 2 below cannot wrap; with 8 bytes the two words are at 0 and 1.
        const ULONG words = out.codeSize / 4;
        EXPECT_EQ(out.code[words - 2], 0u);
        EXPECT_EQ(out.code[words - 1], 0x003E0048u);
        EXPECT_EQ(out.context, &ctx);
        releaseClientResults(&ctx, &out, &o);
        EXPECT_TRUE(TestHeap::get().live.empty());
    }
}

} // namespace
