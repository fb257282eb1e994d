// The compiler's entry: every step in one fixed order under its gate, the
// output stage, and the finish that runs on success and failure alike.
#include "compiler/core/compile.h"

#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"

#include <string.h>

const ScPassTable g_scDefaultPasses = {
    scParseSM4Tokens,
    scParseD3D9Tokens,
    scFindSpecialConstants,
    scScanProgram,
    scSplitFunctions,
    scInsertOutputFixup,
    scBuildCallGraph,
    iselPrepareConstantBanks,
    scSplitIlBlocks,
    scIlComputeLastUses,
    scIlFoldDivSqrt,
    scIlSwizzlePass,
    scIlFactorDotProducts,
    scLowerPredicateIf,
    scScanConstantBufferUse,
    scReleaseIlBlocks,
    scReserveDriverConstants,
    iselRun,
    scImmediatesToConstants,
    scUnrollLoops,
    scSplitEuBlocks,
    scFuseCompareMovc,
    scUseSpecialConstants,
    scOrderBlocks,
    scSparseConstProp,
    scPeepholeRewrites,
    scMergeGuardPredicates,
    scGlobalCopyProp,
    scLegalizeDotModifiers,
    scRenameWebs,
    scSelectRegClass,
    scResetDefUse,
    scBuildDefUse,
    scFreePerFunctionSets,
    scRearrangeDotProducts,
    scLocalCse,
    scPartialRedundancyElim,
    scReleaseDefUse,
    scStrengthReduceLoops,
    scEliminateDeadCode,
    scTrimUnusedLoadComponents,
    scTrimSampleComponents,
    scFuseMulAdd,
    scCoalesceOutputMoves,
    scOptimizeBranches,
    scLegalizeInputOperands,
    scLegalizeOperands,
    scMergeComponentRuns,
    scOptimizeLoopBranches,
    scResetGuardSlots,
    scIfConvert,
    scSplitPredicatedMoves,
    scSplitPackedPredicateWrites,
    scResetCallGraph,
    scRemoveLoopConstructs,
    scMoveModifiedOperands,
    scCopySwizzledMoveSources,
    scMoveModifiedSources,
    scBuildDefUseAllClasses,
    scFindColorOutput,
    scPeepholeJumps,
    scScheduleFunction,
    scScheduleFunctionAlt,
    scMarkColorPatchPoint,
    scAllocPredicateRegs,
    scAllocTempRegs,
    scUndoSchedule,
    scPadLatencyNops,
    scCountConstantsUsed,
    scFinishAllocatedCode,
    scTailCallsToJumps,
    scEncodeEuInstr,
    scDeclareDefaultInputSlot,
    scLocateSpecialOutputs,
    scEmitCode,
    scCompactOutputTables,
    scRegisterHasUse,
    scCanReplicatePixelShader,
    scCollectUsageMask,
};

const void *scDataFlowProblems()
{
    return nullptr;
}

void scSelectRegClass(ScContext *ctx, ULONG regClass)
{
    ScWork *w = ctx->work;
    if (w == nullptr || regClass >= SC_REG_CLASSES)
        return;
    ScDefUseSet &set = w->defUse[regClass];
    w->currentClass = static_cast<LONG>(regClass);
    w->currentDefs = static_cast<ScDef *>(set.defs.storage);
    w->currentUses = static_cast<ScUse *>(set.uses.storage);
    w->currentWebs = static_cast<ScWeb *>(set.webs.storage);
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i)
        w->functions[i].df = &w->functions[i].dfRecords[regClass == 0 ? 0 : 1];
}

ULONG scVersionWord(ULONG token)
{
    ULONG type = token >> 16;
    if (type > 2)
        return token;
    static const ULONG kinds[3] = {SC_KIND_PIXEL, SC_KIND_VERTEX, SC_KIND_GEOMETRY};
    return kinds[type] << 16 | 0x0400;
}

UCHAR scThreadCount(ULONG tempRegs)
{
    if (tempRegs <= 16)
        return 32;
    return static_cast<UCHAR>(512 / ((tempRegs + 7) & ~7u));
}

void scSelectLateOptions(ScContext *ctx)
{
    ScWork *w = ctx->work;
    ULONG *s = w->lateSwitches;
    const ULONG f = w->featureByte;
    s[0] = s[1] = s[2] = s[3] = 0;
    s[4] = 28;
    const bool flow = f & SC_FEAT_FLOW, longSm4 = f & SC_FEAT_SM4_LONG, samples = f & SC_FEAT_MANY_SAMPLES;
    if (longSm4 && samples && !flow) {
        s[0] = s[1] = s[2] = s[3] = 1;
        s[4] = 1;
    }
    if (longSm4 && samples && flow) {
        s[1] = s[2] = 1;
        s[4] = 1;
        w->workFlags &= ~SC_WF_ALT_SCHEDULER;
    }
    if (s[0])
        ctx->options->optL &= ~0x4u; // turns off web renaming for this client from now on
}

namespace
{

template <typename T> void freeClient(T **slot, const ScOptions *o)
{
    scFreeTyped(slot, o);
}

void freeGrowList(ScGrowList *list, const ScOptions *o)
{
    scFree(&list->data, o);
    list->used = 0;
    list->capacity = 0;
}

} // namespace

void scReleaseWork(ScContext *ctx, ScOptions *options)
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return;
    scSelectRegClass(ctx, 0);
    scReleaseDefUse(ctx);
    for (ScDefUseSet &set : w->defUse) {
        scPoolRelease(&set.defs, ctx);
        scPoolRelease(&set.uses, ctx);
        scPoolRelease(&set.webs, ctx);
    }
    scFreeListRelease(ctx, &w->freeList);
    scFree(&w->sharedSets, options);
    if (w->functions != nullptr) {
        for (ULONG i = 0; i < w->functionCapacity || i < ctx->functionCount; ++i) {
            if (i >= w->functionCapacity && w->functionCapacity != 0)
                break;
            ScFunction &f = w->functions[i];
            freeClient(&f.blocks, options);
            for (ScFunctionDf &df : f.dfRecords) {
                scFree(&df.blockSets, options);
                scFree(&df.liveSets, options);
            }
            freeClient(&f.functionBits, options);
            freeClient(&f.blockBits, options);
        }
        freeClient(&w->functions, options);
    }
    freeClient(&w->callEdges, options);
    freeGrowList(&w->arrays, options);
    freeGrowList(&w->indexChains, options);
    freeGrowList(&w->indexMatches, options);
    freeGrowList(&w->indexedRegs, options);
    scFree(&w->opcodeLists, options);
    scPoolRelease(&ctx->ilPool, ctx);
    scPoolRelease(&ctx->euPool, ctx);
    scArenaFree(ctx->arena, w);
    ctx->work = nullptr;
    ctx->ilHead = nullptr;
}

namespace
{

struct Pipeline {
    const ScCompileArgs *args;
    ScContext *ctx;
    ScOptions *o;
    const ScPassTable *p;
    HRESULT hr;

    ULONG L() const { return o->optL; }
    ULONG H() const { return o->optH; }
    ULONG workFlags() const { return ctx->work->workFlags; }
    bool geometry() const { return scIsGeometry(ctx); }

    // A failing step: negative results, or nonzero where the step reports any nonzero as failure.
    bool fail(HRESULT r) { return r < 0 ? (hr = r, true) : false; }
    bool failNonzero(LONG r, HRESULT as) { return r != 0 ? (hr = as, true) : false; }
    bool failNegative(HRESULT r, HRESULT as) { return r < 0 ? (hr = as, true) : false; }

    template <typename F> bool perFunction(F f)
    {
        for (ULONG i = 0; i < ctx->functionCount; ++i)
            if (fail(f(i)))
                return true;
        return false;
    }

    bool defUseClass(ULONG cls)
    {
        p->selectRegClass(ctx, cls);
        if (fail(p->resetDefUse(ctx)))
            return true;
        p->buildDefUse(ctx);
        return false;
    }

    // Steps 5 to 77; true when the compile must take the failure path.
    bool run();
    void outputStage();
    void failurePath();
    void finish();
};

bool Pipeline::run()
{
    // 5. Parse.
    if (fail(((ctx->version >> 8) & 0xFF) >= 4 ? p->parseSm4(ctx) : p->parseD3D9(ctx)))
        return true;
    // 6.
    bool specialRan = false;
    LONG specialFound = 0;
    if (!geometry() && (L() & 0x1000)) {
        specialFound = p->findSpecialConstants(ctx);
        specialRan = true;
    }
    // 7-12.
    if (fail(p->scanProgram(ctx)) || fail(p->splitFunctions(ctx)))
        return true;
    const ULONG kind = scShaderKind(ctx);
    if ((kind == SC_KIND_VERTEX || kind == SC_KIND_GEOMETRY) && args->fixupRequest != 0)
        p->insertOutputFixup(ctx, args->fixupValue);
    if (failNegative(p->buildCallGraph(ctx), E_OUTOFMEMORY))
        return true;
    if (failNegative(p->prepareConstantBanks(ctx), E_OUTOFMEMORY))
        return true;
    if (perFunction([&](ULONG f) { return p->splitIlBlocks(ctx, f); }))
        return true;
    // 13-16.
    if ((H() & 0x8000000) && fail(p->ilComputeLastUses(ctx)))
        return true;
    if (!geometry() && (H() & 0x10000000) && failNonzero(p->ilFoldDivSqrt(ctx), E_OUTOFMEMORY))
        return true;
    if (!geometry() && (L() & 0x100) && failNonzero(p->ilSwizzlePass(ctx), E_OUTOFMEMORY))
        return true;
    if (!geometry() && (L() & 0x200) && failNonzero(p->ilFactorDotProducts(ctx), E_OUTOFMEMORY))
        return true;
    // 17.
    if (scIsSm4(ctx)) {
        if (fail(p->scanConstantBufferUse(ctx)))
            return true;
    } else {
        p->lowerPredicateIf(ctx);
    }
    // 18-21.
    p->releaseIlBlocks(ctx);
    if (workFlags() & SC_WF_DRIVER_CONSTANTS)
        p->reserveDriverConstants(ctx);
    if (fail(p->iselRun(ctx)))
        return true;
    scSelectLateOptions(ctx);
    // 22-24.
    if (L() & 0x2000)
        for (ULONG f = 0; f < ctx->functionCount; ++f)
            p->immediatesToConstants(ctx, f);
    if (fail(p->unrollLoops(ctx)))
        return true;
    if (perFunction([&](ULONG f) { return p->splitEuBlocks(ctx, f, 0); }))
        return true;
    // 25-33.
    if (H() & 0x8000)
        p->fuseCompareMovc(ctx);
    if (specialRan && specialFound != 0 && fail(p->useSpecialConstants(ctx)))
        return true;
    if (perFunction([&](ULONG f) { return p->orderBlocks(ctx, f); }))
        return true;
    if ((H() & 0x200) && fail(p->sparseConstProp(ctx)))
        return true;
    p->peepholeRewrites(ctx, 0);
    if (perFunction([&](ULONG f) { return p->mergeGuardPredicates(f, ctx); }))
        return true;
    if ((L() & 0x80) && fail(p->globalCopyProp(ctx)))
        return true;
    if ((o->chipFeatures & 0x300) && fail(p->legalizeDotModifiers(ctx)))
        return true;
    if ((L() & 0x4) && fail(p->renameWebs(ctx)))
        return true;
    // 34, 35.
    if (defUseClass(0))
        return true;
    p->freePerFunctionSets(ctx);
    if (defUseClass(1))
        return true;
    p->freePerFunctionSets(ctx);
    p->selectRegClass(ctx, 0);
    // 36-39.
    if (L() & 0x200)
        p->rearrangeDotProducts(ctx);
    if ((L() & 0x40) && perFunction([&](ULONG f) { return p->localCse(ctx, f); }))
        return true;
    if ((L() & 0x8) && fail(p->partialRedundancyElim(ctx)))
        return true;
    p->selectRegClass(ctx, 0);
    p->releaseDefUse(ctx);
    p->selectRegClass(ctx, 1);
    p->releaseDefUse(ctx);
    p->selectRegClass(ctx, 0);
    // 40-42.
    if ((L() & 0x800000) && fail(p->strengthReduceLoops(ctx)))
        return true;
    if ((L() & 0x10) && fail(p->eliminateDeadCode(ctx)))
        return true;
    if (!geometry() && !(L() & 0x10)) {
        if (defUseClass(0))
            return true;
        p->trimUnusedLoadComponents(ctx);
        p->freePerFunctionSets(ctx);
    }
    // 43-47.
    if ((o->featureByte & 0x2) && fail(p->trimSampleComponents(ctx)))
        return true;
    if (H() & 0x10000)
        p->fuseMulAdd(ctx);
    p->peepholeRewrites(ctx, 1);
    if ((L() & 0x20) && fail(p->coalesceOutputMoves(ctx)))
        return true;
    p->selectRegClass(ctx, 0);
    p->releaseDefUse(ctx);
    // 48-51.
    if ((L() & 0x1000000) && fail(p->optimizeBranches(ctx)))
        return true;
    if ((L() & 0x8000) && fail(p->legalizeInputOperands(ctx)))
        return true;
    if (fail(p->legalizeOperands(ctx)))
        return true;
    if (!geometry()) {
        if (!(workFlags() & SC_WF_NO_RUN_MERGE) && (L() & 0x800) &&
            perFunction([&](ULONG f) { return p->mergeComponentRuns(ctx, f); }))
            return true;
    } else if ((H() & 0x20) && fail(p->optimizeLoopBranches(ctx))) {
        return true;
    }
    // 52-56.
    p->resetGuardSlots(ctx);
    const bool hadBranches = ctx->work->ifConvertBranches != 0;
    if (hadBranches && fail(p->ifConvert(ctx)))
        return true;
    if (perFunction([&](ULONG f) { return p->mergeGuardPredicates(f, ctx); }))
        return true;
    if ((o->chipFeatures & 0x30300) && failNonzero(p->splitPredicatedMoves(ctx), E_OUTOFMEMORY))
        return true;
    if ((o->chipFeatures & 0x30300) && failNonzero(p->splitPackedPredicateWrites(ctx), E_OUTOFMEMORY))
        return true;
    // 57. Rebuild the blocks; the results are not used.
    if (hadBranches || (workFlags() & SC_WF_ALT_SCHEDULER)) {
        p->resetCallGraph(ctx);
        const ULONG alt = (workFlags() & SC_WF_ALT_SCHEDULER) ? 1 : 0;
        for (ULONG f = 0; f < ctx->functionCount; ++f) {
            p->splitEuBlocks(ctx, f, alt);
            p->orderBlocks(ctx, f);
        }
    }
    // 58-64.
    if ((L() & 0x40000) && fail(p->removeLoopConstructs(ctx)))
        return true;
    if (failNonzero(p->moveModifiedOperands(ctx), E_OUTOFMEMORY))
        return true;
    if ((o->chipFeatures & 0x3030000) && failNonzero(p->copySwizzledMoveSources(ctx), E_OUTOFMEMORY))
        return true;
    if (failNonzero(p->moveModifiedSources(ctx), E_OUTOFMEMORY))
        return true;
    if (fail(p->buildDefUseAllClasses(ctx)))
        return true;
    p->findColorOutput(ctx);
    p->peepholeJumps(ctx);
    // 65-69.
    const bool alt = (workFlags() & SC_WF_ALT_SCHEDULER) != 0;
    if (perFunction(
            [&](ULONG f) { return alt ? p->scheduleFunctionAlt(ctx, f) : p->scheduleFunction(ctx, f); }))
        return true;
    if (L() & 0x4000000)
        p->markColorPatchPoint(ctx);
    if (fail(p->allocPredicateRegs(ctx)))
        return true;
    HRESULT temps = p->allocTempRegs(ctx);
    if (fail(temps))
        return true;
    if (temps == 1 && !(workFlags() & SC_WF_ALT_SCHEDULER)) {
        if (fail(p->undoSchedule(ctx)))
            return true;
        if (perFunction([&](ULONG f) { return p->scheduleFunction(ctx, f); }))
            return true;
        if (L() & 0x4000000)
            p->markColorPatchPoint(ctx);
        if (fail(p->allocPredicateRegs(ctx)))
            return true;
        if (failNegative(p->allocTempRegs(ctx), E_OUTOFMEMORY))
            return true;
    }
    // 70-77.
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        p->padLatencyNops(ctx, f);
    ctx->constantsUsed = p->countConstantsUsed(ctx);
    if (failNonzero(p->finishAllocatedCode(ctx), E_OUTOFMEMORY))
        return true;
    if (L() & 0x200000)
        p->tailCallsToJumps(ctx);
    if (fail(p->encodeEuInstr(o, ctx)))
        return true;
    p->declareDefaultInputSlot(ctx);
    p->locateSpecialOutputs(ctx);
    if (fail(p->emitCode(ctx)))
        return true;
    return false;
}

// Client records of the slot tables: from the client's record pool, under its lock.
void *takeSlotRecord(ScContext *ctx)
{
    ScRecordPool *pool = ctx->options->recordPool;
    if (pool == nullptr) {
        void *rec = nullptr;
        return scAlloc(&rec, sizeof(ScIoSlot), ctx) == S_OK ? rec : nullptr;
    }
    if (pool->lock != nullptr && pool->acquire != nullptr)
        pool->acquire(pool->lock);
    void *rec = pool->take(pool->pool);
    if (pool->lock != nullptr && pool->release != nullptr)
        pool->release(pool->lock);
    return rec;
}

void giveSlotRecord(ScContext *ctx, void *rec)
{
    ScRecordPool *pool = ctx->options->recordPool;
    if (pool == nullptr) {
        ctx->options->free(rec);
        return;
    }
    if (pool->lock != nullptr && pool->acquire != nullptr)
        pool->acquire(pool->lock);
    pool->give(pool->pool, rec);
    if (pool->lock != nullptr && pool->release != nullptr)
        pool->release(pool->lock);
}

bool slotPresent(const ScIoSlot *s)
{
    for (const ScIoComponent &c : s->c)
        if (c.flags & SC_IOC_PRESENT)
            return true;
    return false;
}

void Pipeline::outputStage()
{
    ScWork *w = ctx->work;
    const ScOptions *opt = o;
    HRESULT result = S_OK;
    const bool sm4 = scIsSm4(ctx);

    // 1. Texture-fetch table.
    const ULONG fetches = ctx->texFetchCount + 1u;
    void *tex = nullptr;
    ctx->texFetch = nullptr;
    if (scAlloc(&tex, fetches * sizeof(ScTexFetchEntry), ctx) == S_OK) {
        memcpy(tex, w->texFetch, fetches * sizeof(ScTexFetchEntry));
        ctx->texFetch = static_cast<ScTexFetchEntry *>(tex);
    } else {
        result = E_OUTOFMEMORY;
    }

    // 2. Constant groups, three more for Direct3D 9.
    ULONG groups = (ctx->constantsUsed + 15u) / 16u;
    if (groups > SC_CONST_SEARCH_GROUPS)
        groups = SC_CONST_SEARCH_GROUPS;
    const ULONG total = groups + (sm4 ? 0 : SC_CONST_D3D9_EXTRA_COUNT);
    ctx->constTable = nullptr;
    if (total != 0) {
        void *mem = nullptr;
        if (scAlloc(&mem, total * sizeof(ScConstGroup), ctx) == S_OK) {
            ScConstGroup *g = static_cast<ScConstGroup *>(mem);
            memcpy(g, w->constTable.groups, groups * sizeof(ScConstGroup));
            if (!sm4)
                memcpy(g + groups, &w->constTable.groups[SC_CONST_D3D9_EXTRA_FIRST],
                       SC_CONST_D3D9_EXTRA_COUNT * sizeof(ScConstGroup));
            ctx->constTable = reinterpret_cast<ScConstTable *>(g);
        } else {
            result = E_OUTOFMEMORY;
        }
    }

    // 3. Input slots.
    ctx->inputs.mask = 0;
    for (ULONG i = 0; i < SC_INPUT_SLOTS; ++i) {
        ScIoSlot *src = &w->inputs[i];
        ctx->inputs.slots[i] = nullptr;
        if (!slotPresent(src) && !(scIsPixel(ctx) && p->registerHasUse(i, ctx) != 0))
            continue;
        ctx->inputs.mask |= 1ull << i;
        void *rec = takeSlotRecord(ctx);
        if (rec == nullptr) {
            result = E_OUTOFMEMORY;
            continue;
        }
        memcpy(rec, src, sizeof(ScIoSlot));
        ctx->inputs.slots[i] = static_cast<ScIoSlot *>(rec);
    }

    // 4. Output slots.
    ctx->outputs.mask = 0;
    const ULONG keepUsage = sm4 ? SC_USAGE_SM4_VALUE : SC_USAGE_TEXCOORD;
    for (ULONG i = 0; i < SC_OUTPUT_SLOTS; ++i) {
        ScIoSlot *src = &w->outputs[i];
        ctx->outputs.slots[i] = nullptr;
        bool present = slotPresent(src);
        for (const ScIoComponent &c : src->c)
            present = present || c.usage == keepUsage;
        if (!present)
            continue;
        ctx->outputs.mask |= 1ull << i;
        void *rec = takeSlotRecord(ctx);
        if (rec == nullptr) {
            result = E_OUTOFMEMORY;
            continue;
        }
        memcpy(rec, src, sizeof(ScIoSlot));
        ctx->outputs.slots[i] = static_cast<ScIoSlot *>(rec);
    }

    // 5. Declaration blocks into the output record.
    if (ScShaderOutput *out = ctx->output) {
        const ULONG kind = scShaderKind(ctx);
        if (ScInputDeclBlock *in = scOutputInputBlock(out, kind))
            *in = ctx->inputs;
        *scOutputOutputBlock(out, kind) = ctx->outputs;
        // 6. Replication test.
        if (kind == SC_KIND_PIXEL && (opt->featureByte & 0x1) && p->canReplicatePixelShader(ctx) == 1)
            out->replicationEligible = 1;
    }

    // 7. Output tables and the sampler-flag copy.
    if (result >= 0) {
        if (p->compactOutputTables(ctx) < 0)
            result = E_OUTOFMEMORY;
        void *flags = nullptr;
        if (scAlloc(&flags, sizeof(w->samplerFlags), ctx) == S_OK) {
            memcpy(flags, w->samplerFlags, sizeof(w->samplerFlags));
            ctx->samplerFlagsCopy = static_cast<USHORT *>(flags);
        } else {
            result = E_OUTOFMEMORY;
        }
    }

    // 8. Out of memory: give back everything this stage handed out.
    if (result == E_OUTOFMEMORY) {
        freeClient(&ctx->texFetch, opt);
        freeClient(&ctx->constTable, opt);
        ctx->inputs.mask = 0;
        ctx->outputs.mask = 0;
        for (ScIoSlot *&s : ctx->inputs.slots)
            if (s != nullptr) {
                giveSlotRecord(ctx, s);
                s = nullptr;
            }
        for (ScIoSlot *&s : ctx->outputs.slots)
            if (s != nullptr) {
                giveSlotRecord(ctx, s);
                s = nullptr;
            }
        freeClient(&ctx->samplerFlagsCopy, opt);
        if (ctx->outputTablesOwned) {
            freeClient(&ctx->outputDecls, opt);
            freeClient(&ctx->linkRecords, opt);
        }
        ctx->outputDecls = nullptr;
        ctx->linkRecords = nullptr;
        ctx->outputDeclCount = ctx->linkRecordCount = 0;
        ctx->outputTablesOwned = 0;
        ctx->indexTableA = nullptr;
        ctx->indexTableB = nullptr;
        if (ScShaderOutput *out = ctx->output) {
            const ULONG kind = scShaderKind(ctx);
            if (ScInputDeclBlock *in = scOutputInputBlock(out, kind))
                *in = ctx->inputs;
            *scOutputOutputBlock(out, kind) = ctx->outputs;
        }
        hr = E_OUTOFMEMORY;
    }
}

void Pipeline::failurePath()
{
    // Nothing of the output stage exists yet; what the compile took besides
    // the work record and the arena is given back here.
    ctx->texFetch = nullptr;
    ctx->constTable = nullptr;
    ctx->samplerFlagsCopy = nullptr;
    ctx->inputs.mask = 0;
    ctx->outputs.mask = 0;
    for (ScIoSlot *&s : ctx->inputs.slots)
        s = nullptr;
    for (ScIoSlot *&s : ctx->outputs.slots)
        s = nullptr;
    ctx->indexTableA = nullptr;
    ctx->indexTableB = nullptr;
    ctx->indexCountA = 0;
    ctx->indexCountB = 0;
    freeClient(&ctx->constBanks, o);
    ctx->constBankCount = 0;
    freeClient(&ctx->swizzlePatterns, o);
    if (ctx->outputTablesOwned) {
        freeClient(&ctx->outputDecls, o);
        freeClient(&ctx->linkRecords, o);
    }
    ctx->outputDecls = nullptr;
    ctx->linkRecords = nullptr;
    ctx->outputDeclCount = ctx->linkRecordCount = 0;
    ctx->outputTablesOwned = 0;
    freeClient(&ctx->relocs, o);
    ctx->relocCount = ctx->relocCapacity = 0;
    if (ScShaderOutput *out = ctx->output) {
        freeClient(&out->code, o);
        out->codeSize = 0;
    }
}

void Pipeline::finish()
{
    if (args->inputUsageOut != nullptr)
        p->collectUsageMask(ctx->inputs.slots, SC_INPUT_SLOTS, args->inputUsageOut);
    if (args->outputUsageOut != nullptr)
        p->collectUsageMask(ctx->outputs.slots, SC_OUTPUT_SLOTS, args->outputUsageOut);
    ScWork *w = ctx->work;
    if (w != nullptr) {
        // No pointer into the work record outlives it.
        if (ctx->indexTableA == w->indexTableA)
            ctx->indexTableA = nullptr;
        if (ctx->indexTableB == w->indexTableB)
            ctx->indexTableB = nullptr;
        if (ctx->texFetch == w->texFetch)
            ctx->texFetch = nullptr;
        if (ctx->constTable == &w->constTable)
            ctx->constTable = nullptr;
        if (!ctx->outputTablesOwned) {
            ctx->outputDecls = nullptr;
            ctx->linkRecords = nullptr;
            ctx->outputDeclCount = ctx->linkRecordCount = 0;
        }
        for (ScIoSlot *&s : ctx->inputs.slots)
            if (s >= w->inputs && s < w->inputs + SC_INPUT_SLOTS)
                s = nullptr;
        for (ScIoSlot *&s : ctx->outputs.slots)
            if (s >= w->outputs && s < w->outputs + SC_OUTPUT_SLOTS)
                s = nullptr;
        scReleaseWork(ctx, o);
    }
    ctx->threadCount = scThreadCount(ctx->tempRegCount);
    if (ctx->arena != nullptr) {
        scArenaDestroy(ctx->arena);
        ctx->arena = nullptr;
    }
    ctx->ilPool = ScPool{};
    ctx->euPool = ScPool{};
}

} // namespace

HRESULT scCompileWith(const ScCompileArgs *args, ScContext *ctx, const ScPassTable *passes)
{
    if (args == nullptr || ctx == nullptr || passes == nullptr || args->options == nullptr ||
        args->tokens == nullptr || args->tokenCount == 0)
        return E_INVALIDARG;
    ScOptions *o = args->options;
    if (o->allocate == nullptr || o->free == nullptr || o->grow == nullptr)
        return E_INVALIDARG;

    // The context starts from zero except for the client words.
    ULONG clientWords[SC_CLIENT_WORDS];
    memcpy(clientWords, ctx->clientWords, sizeof(clientWords));
    memset(ctx, 0, sizeof(*ctx));
    memcpy(ctx->clientWords, clientWords, sizeof(clientWords));
    ctx->options = o;
    ctx->version = scVersionWord(args->tokens[0]);
    ctx->output = args->output;

    Pipeline pl{args, ctx, o, passes, S_OK};
    bool failed = false;
    // 1. Arena.
    if (scCreateArena(ctx, args->tokens, args->tokenCount) != S_OK) {
        pl.hr = E_OUTOFMEMORY;
        failed = true;
    }
    if (!failed) {
        // 2. Geometry flag.
        if (scShaderKind(ctx) == SC_KIND_GEOMETRY)
            ctx->shaderFlags |= SC_SF_GEOMETRY;
        // 3. Reset.
        failed = pl.fail(scResetContext(ctx, o));
    }
    if (!failed) {
        // 4.
        ctx->work->tokens = args->tokens;
        ctx->work->tokenCount = args->tokenCount;
        ctx->work->coalescedColor = 0;
        if (scIsSm4(ctx) && scShaderKind(ctx) == SC_KIND_GEOMETRY)
            ctx->work->sm4Geometry = 1;
        failed = pl.run();
    }
    if (!failed) {
        pl.outputStage();
        // The output stage has given back its own tables; the code and the
        // context's tables go the same way as on any other failure.
        failed = pl.hr < 0;
    }
    if (failed)
        pl.failurePath();
    pl.finish();
    return pl.hr;
}

HRESULT scCompile(const ScCompileArgs *args, ScContext *ctx)
{
    return scCompileWith(args, ctx, &g_scDefaultPasses);
}
