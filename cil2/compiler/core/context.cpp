// Compiler context reset and the work record.
#include "compiler/core/context.h"

#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

// Rewrites both option words in place. The mask comes first, so the chip 13 bit set afterwards
// stays on whatever the driver mask contains.
void scMaskOptionWords(ScOptions *o)
{
    o->optL &= SC_OPT_L_DRIVER_MASK;
    o->optH &= SC_OPT_H_DRIVER_MASK;
    if (o->chipCode == 13) {
        o->optL |= SC_OPT_L_CHIP13;
        o->optH &= ~SC_OPT_H_CHIP13_14_CLEARED;
    } else if (o->chipCode == 14) {
        o->optH &= ~SC_OPT_H_CHIP13_14_CLEARED;
    }
    if (o->clientCode == SC_CLIENT_OPENGL)
        o->optH &= ~SC_OPT_H_OPENGL_OFF;
}

namespace
{

// Pool sizes from the estimate. A chunk holds at most SC_POOL_CHUNK_BYTES of
// elements: a long program's pools grow by further chunks (or, unchained,
// by doubling), so no pool asks the arena for one huge block, and an
// inflated estimate costs no memory it does not use.
ULONG poolCount(ULONG estimate, ULONG numerator, ULONG denominator, ULONG elementSize)
{
    // The product is formed in 64 bits so that a large estimate can't overflow. An estimate of 100
    // at 3/2 gives 170; the added 20 keeps a pool from being empty when the estimate is 0.
    ULONGLONG n = static_cast<ULONGLONG>(estimate) * numerator / denominator + 20;
    const ULONGLONG cap = SC_POOL_CHUNK_BYTES / elementSize;
    return n > cap ? static_cast<ULONG>(cap) : static_cast<ULONG>(n);
}

} // namespace

void scPlanPools(const ScSizeCounts *n, ScPoolPlan *plan)
{
    plan->ilNodes = poolCount(n->il, 3, 2, sizeof(IlInstr));
    plan->euNodes = poolCount(n->eu, 2, 1, sizeof(EuInstr));
    // Classes 0 and 1 (general registers and predicates) scale with the
    // program; classes 2 and 3 hold a few special registers.
    for (ULONG cls = 0; cls < SC_REG_CLASSES; ++cls) {
        plan->defs[cls] = cls < 2 ? poolCount(n->defs, 3, 2, sizeof(ScDef)) : 512;
        plan->uses[cls] = cls < 2 ? poolCount(n->uses, 3, 2, sizeof(ScUse)) : 1024;
        // There is no separate estimate for webs; they are sized from the definition count.
        plan->webs[cls] = cls < 2 ? poolCount(n->defs, 3, 2, sizeof(ScWeb)) : 512;
    }
}

// Builds the zeroed work record and the pools. ctx->sizeCounts must be filled in beforehand,
// because the pool sizes come from it.
HRESULT scCreateWorkRecord(ScContext *ctx)
{
    void *mem = nullptr;
    if (scArenaAlloc(ctx->arena, sizeof(ScWork), &mem) != 0)
        return E_OUTOFMEMORY;
    memset(mem, 0, sizeof(ScWork));
    ScWork *w = static_cast<ScWork *>(mem);
    // Stored before the pools are set up, so after a failure further down ctx->work already points
    // at a partly built record.
    ctx->work = w;
    ScPoolPlan plan;
    scPlanPools(&ctx->sizeCounts, &plan);
    if (scPoolInit(&ctx->ilPool, sizeof(IlInstr), plan.ilNodes, 1, ctx) != S_OK)
        return E_OUTOFMEMORY;
    ctx->ilHead = static_cast<IlInstr *>(ctx->ilPool.storage);
    if (scPoolInit(&ctx->euPool, sizeof(EuInstr), plan.euNodes, 1, ctx) != S_OK)
        return E_OUTOFMEMORY;
    // Remembers where the pool's storage begins at this moment, before any node has been taken
    // from it.
    w->euFirstStorage = ctx->euPool.storage;
    for (ULONG cls = 0; cls < SC_REG_CLASSES; ++cls) {
        ScDefUseSet &set = w->defUse[cls];
        // The memset left zeros in the bucket arrays, so the -1 that marks them as unset has to be
        // written explicitly.
        for (LONG &b : set.buckets)
            b = -1;
        for (LONG &b : set.bucketTails)
            b = -1;
        if (scPoolInit(&set.defs, sizeof(ScDef), plan.defs[cls], 0, ctx) != S_OK ||
            scPoolInit(&set.uses, sizeof(ScUse), plan.uses[cls], 0, ctx) != S_OK ||
            scPoolInit(&set.webs, sizeof(ScWeb), plan.webs[cls], 0, ctx) != S_OK)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

namespace
{

// Clears the low five flag bits and leaves the higher ones as they are. hwNumber becomes -1 for
// outputs only; an input keeps the 0 it has from the zeroed work record.
void resetSlot(ScIoSlot *slot, bool output)
{
    for (ScIoComponent &c : slot->c) {
        c.flags &= ~0x1Fu;
        c.usage = SC_USAGE_NONE;
        c.mark = 0;
        c.link[0] = 0xFFFF;
        c.link[1] = 0xFFFF;
        c.moveIndex = -1;
        if (output)
            c.hwNumber = -1;
    }
}

HRESULT allocList(ScContext *ctx, ScGrowList *list, ULONG recordSize)
{
    list->used = 0;
    // Capacity is raised only once the memory exists, so a list whose allocation failed reads as
    // empty with no room.
    list->capacity = 0;
    if (scAlloc(&list->data, recordSize * SC_GROW_LIST_INITIAL, ctx) != S_OK)
        return E_OUTOFMEMORY;
    list->capacity = SC_GROW_LIST_INITIAL;
    return S_OK;
}

} // namespace

// Prepares a context for one compile. The option words are masked first because the scheduler
// choice near the end reads them, and the work record comes next because much of the context
// points into it. A failure returns at once, leaving the later fields unset.
HRESULT scResetContext(ScContext *ctx, ScOptions *options)
{
    // Option words, rewritten in the client's own record.
    scMaskOptionWords(options);
    options->inputIndexRangeCount = 0;

    // Work record and pools.
    if (scCreateWorkRecord(ctx) != S_OK)
        return E_OUTOFMEMORY;
    ScWork *w = ctx->work;

    // Data-flow problems, the free list and the call-edge count.
    ctx->dfProblems = scDataFlowProblems();
    scFreeListInit(sizeof(ScOverride), &w->freeList, 256);
    scConstLoadCacheClear(&w->constLoads);
    w->callEdgeCount = 0;
    w->count16 = 0;
    w->word13 = 0;

    // Declaration blocks.
    ctx->inputs.slotCount = SC_INPUT_SLOTS;
    ctx->inputs.byte3 = 0;
    // One bit per input slot; the 64-bit constant keeps the shift valid for slot counts of 32 and
    // more.
    ctx->inputs.mask = (1ull << SC_INPUT_SLOTS) - 1;
    for (ULONG i = 0; i < SC_INPUT_SLOTS; ++i) {
        // The context holds pointers to slots inside the work record, so the declaration blocks
        // are usable only while that record lives.
        ctx->inputs.slots[i] = &w->inputs[i];
        resetSlot(&w->inputs[i], false);
    }
    ctx->outputs.slotCount = SC_OUTPUT_SLOTS;
    ctx->outputs.byte3 = 0;
    ctx->outputs.mask = 0xFFFFFFFFull;
    for (ULONG i = 0; i < SC_OUTPUT_SLOTS; ++i) {
        ctx->outputs.slots[i] = &w->outputs[i];
        resetSlot(&w->outputs[i], true);
    }

    // Index tables.
    ctx->indexTableA = w->indexTableA;
    ctx->indexTableB = w->indexTableB;
    ctx->indexCountA = 0;
    ctx->indexCountB = 0;
    for (ScIndexEntry &e : w->indexTableA) {
        e.words[0] = 0;
        e.words[1] = 0;
    }

    // Swizzle patterns of geometry shaders.
    ctx->swizzlePatterns = nullptr;
    if (scIsGeometry(ctx)) {
        void *mem = nullptr;
        if (scAlloc(&mem, sizeof(ScSwizzlePatterns), ctx) != S_OK)
            return E_OUTOFMEMORY;
        memset(mem, 0, sizeof(ScSwizzlePatterns));
        ScSwizzlePatterns *p = static_cast<ScSwizzlePatterns *>(mem);
        for (ScSwizzleSlotTable &t : p->slot) {
            // Pattern 0 of every slot is the identity 0, 1, 2, 3. With a count of 1, each table
            // starts out holding that single entry.
            for (UCHAR c = 0; c < 4; ++c)
                t.patterns[0][c] = c;
            t.count = 1;
        }
        ctx->swizzlePatterns = p;
    }

    // Constant table.
    ctx->constTable = &w->constTable;
    ctx->tempRegCount = 0;
    scConstTableReset(&w->constTable);

    // Constant maps: nothing placed yet.
    ctx->constantsInUse = 0;
    ctx->constRegsTaken = 0;
    // -1 means not placed; 0 wouldn't do, as it is a valid register number.
    for (int i = 0; i < 16; ++i) {
        ctx->boolConstMap[i] = -1;
        ctx->intConstMap[i] = -1;
        ctx->icbConstMap[i] = -1;
        w->internalConstMap[i] = -1;
    }
    for (auto &rec : w->flowTable) {
        rec[0] = 0;
        rec[1] = 0;
        rec[2] = 0;
    }

    // Sampling bytes and words.
    ctx->texFetchCount = 0;
    ctx->msResourceCount = 0;
    ctx->nextResourceSlot = 0;
    memset(ctx->samplingBytes, 0, sizeof(ctx->samplingBytes));
    ctx->samplingField = 0;
    memset(ctx->samplingWords, 0, sizeof(ctx->samplingWords));
    ctx->flagsWord = 0;
    ctx->directSampleCount = 0;
    memset(ctx->sampledResources, 0, sizeof(ctx->sampledResources));
    memset(ctx->volumeResources, 0, sizeof(ctx->volumeResources));
    memset(ctx->cubeArrayResources, 0, sizeof(ctx->cubeArrayResources));
    memset(ctx->queriedResources, 0, sizeof(ctx->queriedResources));
    memset(ctx->sampleQueryResources, 0, sizeof(ctx->sampleQueryResources));
    ctx->infoSlotCounter = 0;

    // Constant-bank records.
    ULONG banks = scIsSm4(ctx) ? SC_CONST_BANKS_SM4 : SC_CONST_BANKS_D3D9;
    void *bankMem = nullptr;
    // Pointer and count are cleared first and set only after the records are allocated and zeroed,
    // so a failed allocation leaves null with count 0, the pair that the range placement tests
    // for.
    ctx->constBanks = nullptr;
    ctx->constBankCount = 0;
    if (scAlloc(&bankMem, banks * sizeof(ScConstBank), ctx) != S_OK)
        return E_OUTOFMEMORY;
    memset(bankMem, 0, banks * sizeof(ScConstBank));
    ctx->constBanks = static_cast<ScConstBank *>(bankMem);
    ctx->constBankCount = banks;

    // Texture-fetch table.
    ctx->texFetch = w->texFetch;
    // 0xFFFF stands for no slot assigned, since the zero left by the memset would read as slot 0.
    for (ScTexFetchEntry &e : w->texFetch) {
        e.infoSlot = 0xFFFF;
        e.sizeSlot = 0xFFFF;
    }

    // Growable record lists; on failure free what was taken here.
    if (allocList(ctx, &w->arrays, sizeof(ScArrayRecord)) != S_OK)
        return E_OUTOFMEMORY;
    if (allocList(ctx, &w->indexChains, sizeof(ScIndexChain)) != S_OK) {
        scFree(&w->arrays.data, options);
        return E_OUTOFMEMORY;
    }
    if (allocList(ctx, &w->indexMatches, sizeof(ScIndexMatch)) != S_OK) {
        scFree(&w->arrays.data, options);
        scFree(&w->indexChains.data, options);
        return E_OUTOFMEMORY;
    }

    // Selection area, cursors, flags.
    memset(ctx->iselArea, 0, sizeof(ctx->iselArea));
    w->currentClass = 0;
    ctx->samplerFlagsCopy = nullptr;
    w->ilTempCursor = SC_IL_TEMP_CURSOR_RESET;
    w->ilTempBase = 0;
    w->selCursor = SC_SEL_CURSOR_RESET;
    w->guardPredCursor = SC_GUARD_PRED_CURSOR_RESET;
    w->preCursor = SC_PRE_CURSOR_RESET;
    w->euTempCursor = SC_EU_TEMP_CURSOR_RESET;
    w->predCursor = SC_PRED_CURSOR_RESET;
    w->middlePredicates = 0;
    w->secondTempCounter = 0;
    w->flowCounter = 0;
    w->ifConvertBranches = 0;
    w->flowWordOne = 1;
    w->flowCounts[0] = 0;
    w->flowCounts[1] = 0;
    w->workFlags &= ~SC_WF_RESET_CLEARED;
    // Geometry shaders never get the alternative scheduler, even when the option asks for it. The
    // flag is written both ways, so the result doesn't depend on its earlier state.
    if (!scIsGeometry(ctx) && (options->optH & SC_OPT_H_ALT_SCHEDULER) != 0)
        w->workFlags |= SC_WF_ALT_SCHEDULER;
    else
        w->workFlags &= ~SC_WF_ALT_SCHEDULER;
    w->featureByte &= ~0xFu;
    // Entry 3 isn't written here and keeps the zero from the fresh work record.
    w->lateSwitches[0] = 0;
    w->lateSwitches[1] = 0;
    w->lateSwitches[2] = 0;
    w->lateSwitches[4] = 28;
    w->wordMinusOne = -1;
    w->loopIntact = 1;
    // Clears just the bits named in the mask; other shader flags set before the reset survive it.
    ctx->shaderFlags &= ~SC_SF_RESET_CLEARED;
    ctx->inputSizeScale = 1;
    // -1 marks the patch index and constant as absent, matching the null instruction pointer.
    ctx->colorPatchIndex = -1;
    ctx->colorPatchInstr = nullptr;
    ctx->colorPatchConst = -1;
    ctx->colorPatchOutput = 0;
    ctx->maxBlockNodes = 0;
    ctx->maxLevelFetches = 0;
    w->workFlags &= ~SC_WF_40;
    return S_OK;
}

// Only a pixel shader's output has an input block, at the very start of the declaration area.
// Callers get null for the other kinds and must check for it.
ScInputDeclBlock *scOutputInputBlock(ScShaderOutput *out, ULONG kind)
{
    if (kind != SC_KIND_PIXEL)
        return nullptr;
    return reinterpret_cast<ScInputDeclBlock *>(out->declArea);
}

ScOutputDeclBlock *scOutputOutputBlock(ScShaderOutput *out, ULONG kind)
{
    // A pixel shader's output block follows its input block directly, so the offset is added in
    // bytes.
    if (kind == SC_KIND_PIXEL)
        return reinterpret_cast<ScOutputDeclBlock *>(reinterpret_cast<UCHAR *>(out->declArea) +
                                                     sizeof(ScInputDeclBlock));
    // Here the offset is two elements of declArea, not two bytes; the remaining kinds start at the
    // beginning of the area.
    if (kind == SC_KIND_GEOMETRY)
        return reinterpret_cast<ScOutputDeclBlock *>(out->declArea + 2);
    return reinterpret_cast<ScOutputDeclBlock *>(out->declArea);
}
