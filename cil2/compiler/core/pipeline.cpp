// The compiler's entry: every step in one fixed order under its gate, the
// output stage, and the finish that runs on success and failure alike.
#include "compiler/core/compile.h"
#include "compiler/core/decl.h"
#include "compiler/core/dominance.h"

#include "compiler/core/memory.h"

#include <string.h>

// Drives one compile from token stream to client-owned results. scCompileWith checks the
// arguments, resets the context and lets Pipeline::run walk the rows generated from passes.def,
// each calling its routine through an adapter and the caller's pass table. If code came out,
// outputStage copies what the client keeps out of the work record; a failure at any stage goes
// through failurePath instead. finish then releases the work record and the arena in both cases,
// so nothing the client keeps may still point into them.
const char *scStepName(ScStep step)
{
    static const char *const names[] = {
#define SC_STEP(slot, routine, call, result, state) #slot,
#include "compiler/core/passes.def"
    };
    // The cast turns a negative value into a large one, so a single comparison covers both ends of
    // the range.
    return static_cast<ULONG>(step) < SC_STEP_COUNT ? names[static_cast<ULONG>(step)] : "?";
}

namespace
{
// Shared by every compile in the process; null means no check. Pipeline::step calls it after each
// step that did not fail.
ScStepCheck g_stepCheck = nullptr;
} // namespace

void scSetStepCheck(ScStepCheck check)
{
    g_stepCheck = check;
}

namespace
{
// Makes regClass the class of the operations on the entered tables and of
// the functions' data-flow records.
void enterClass(ScContext *ctx, ULONG regClass)
{
    ScWork *w = ctx->work;
    if (w == nullptr || regClass >= SC_REG_CLASSES)
        return;
    w->currentClass = static_cast<LONG>(regClass);
    // Each function has two data-flow records: class 0 uses the first and every other class the
    // second. df is only a selector, so the records keep their contents when the class changes.
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i)
        w->functions[i].df = &w->functions[i].dfRecords[regClass == 0 ? 0 : 1];
}
} // namespace

// Remembers the class in force and enters regClass until the destructor puts the old one back, so
// scopes can nest as long as they end in reverse order.
ScClassScope::ScClassScope(ScContext *ctx, ULONG regClass) : ctx_(ctx)
{
    const ScWork *w = ctx_->work;
    // With no work record or an unset class there is nothing valid to return to, so the scope
    // falls back to class 0.
    outer_ = w != nullptr && w->currentClass >= 0 && w->currentClass < SC_REG_CLASSES
                 ? static_cast<ULONG>(w->currentClass)
                 : 0;
    enterClass(ctx_, regClass);
}

ScClassScope::~ScClassScope()
{
    enterClass(ctx_, outer_);
}

// Reduces a version token to the form the rest of the compile keys on, or 0 for a program that is
// not accepted; scCompileWith turns that 0 into E_INVALIDARG.
ULONG scVersionWord(ULONG token)
{
    const ULONG type = token >> 16;
    // Direct3D 9 vertex and pixel programs, versions 1 to 3.
    if (type == SC_KIND_VERTEX || type == SC_KIND_PIXEL) {
        const ULONG major = (token >> 8) & 0xFF;
        return major >= 1 && major <= 3 ? token : 0;
    }
    // SM4 programs: pixel, vertex or geometry, major version (bits 4-7) 4 or
    // 5 (the parser refuses the opcodes of version 5 the table has no row
    // for); bits 8-15 are no part of the token.
    const ULONG major = (token >> 4) & 0xF;
    if (type > 2 || (token & 0xFF00u) != 0 || (major != 4 && major != 5))
        return 0;
    static const ULONG kinds[3] = {SC_KIND_PIXEL, SC_KIND_VERTEX, SC_KIND_GEOMETRY};
    // Versions 4 and 5 give the same word and the minor version is dropped: 0x00000040 and
    // 0x00000050 both become the pixel kind with 0x0400.
    return kinds[type] << 16 | 0x0400;
}

// Divides 512 registers among the threads after rounding the need up to a multiple of 8: 20
// registers round to 24, and 512 / 24 gives 21 threads. Up to 16 registers the answer stays at 32,
// which also keeps a count of 0 away from the division.
UCHAR scThreadCount(ULONG tempRegs)
{
    if (tempRegs <= 16)
        return 32;
    return static_cast<UCHAR>(512 / ((tempRegs + 7) & ~7u));
}

// Derives the five late switches from the feature bits of the work record. A long SM4 program with
// many samples gets all four flags when it has no flow control, but only the middle two, and no
// alternative scheduler, when it has. Any other program keeps the flags at 0 and the fifth value
// at 28.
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
        ctx->options->optL &= ~SC_OPT_L_RENAME_WEBS; // for this client from now on
}

namespace
{

template <typename T> void freeClient(T **slot, const ScOptions *o)
{
    scFreeTyped(slot, o);
}

// The counters are cleared along with the block, so that the list reads as empty and not as
// capacity without memory.
void freeGrowList(ScGrowList *list, const ScOptions *o)
{
    scFree(&list->data, o);
    list->used = 0;
    list->capacity = 0;
}

} // namespace

// Gives back everything reachable from the work record, then the record itself. Returns at once
// when there is none, and clears ctx->work at the end, so a second call does nothing.
void scReleaseWork(ScContext *ctx, ScOptions *options)
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return;
    scReleaseDefUseOf(ctx, 0);
    for (ULONG a = 0; a < static_cast<ULONG>(ScAnalysis::count); ++a)
        scReleaseAnalysis(ctx, static_cast<ScAnalysis>(a));
    for (ScDefUseSet &set : w->defUse) {
        scPoolRelease(&set.defs, ctx);
        scPoolRelease(&set.uses, ctx);
        scPoolRelease(&set.webs, ctx);
    }
    scFreeListRelease(ctx, &w->freeList);
    scFreeTyped(&w->constLoads.entries, options);
    for (UCHAR *&map : w->specialConstMaps)
        scFreeTyped(&map, options);
    scFree(&w->sharedSets, options);
    scFreeTyped(&w->functionOrder, options);
    scFreeTyped(&w->outputInputMap, options);
    for (ScDefUseSet &set : w->defUse)
        scFreeTyped(&set.groupHeads, options);
    if (w->functions != nullptr) {
        // Visits every allocated function record, used or not. With capacity 8 and count 3 it runs
        // over 0 to 7; count 10 still stops at 8 through the break. The count is the bound only
        // when the capacity is 0.
        for (ULONG i = 0; i < w->functionCapacity || i < ctx->functionCount; ++i) {
            if (i >= w->functionCapacity && w->functionCapacity != 0)
                break;
            ScFunction &f = w->functions[i];
            freeClient(&f.blocks, options);
            for (ScFunctionDf &df : f.dfRecords) {
                scFreeTyped(&df.records, options);
                scFreeTyped(&df.sets, options);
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
    scFreeTyped(&ctx->constExprs, options);
    ctx->constExprCount = ctx->constExprCapacity = 0;
    scPoolRelease(&ctx->ilPool, ctx);
    scPoolRelease(&ctx->euPool, ctx);
    // The work record itself lives in the arena. All the releases above read their pointers from
    // it, so this must stay behind them.
    scArenaFree(ctx->arena, w);
    ctx->work = nullptr;
    ctx->ilHead = nullptr;
}

namespace
{

// How the pipeline calls each step: one signature, and a negative result
// means the step failed (the list's result column says how each routine's
// own result reads).
#define SC_CALL_CTX(routine) routine(ctx)
#define SC_CALL_CTX_FUNCTION(routine) routine(ctx, function)
#define SC_CALL_FUNCTION_CTX(routine) routine(function, ctx)
#define SC_CALL_CTX_ARG(routine) routine(ctx, arg)
#define SC_CALL_CTX_FUNCTION_ARG(routine) routine(ctx, function, arg)
#define SC_CALL_OPTIONS_CTX(routine) routine(ctx->options, ctx)
#define SC_RESULT_HR(e) return e
#define SC_RESULT_VOID(e)                                                                                    \
    e;                                                                                                       \
    return S_OK
// Any nonzero result is a failure here, positive ones included; without the mapping a positive
// value would pass for success.
#define SC_RESULT_NONZERO(e) return (e) != 0 ? E_FAIL : S_OK
// Nonzero means the routine found something. S_FALSE is not negative, so the compile goes on and
// later gates can ask for it through Gates::reported.
#define SC_RESULT_FOUND(e) return (e) != 0 ? S_FALSE : S_OK
// The result is a constant count, not a status. outputStage sizes the constant table from it.
#define SC_RESULT_CONSTANTS(e)                                                                               \
    ctx->constantsUsed = e;                                                                                  \
    return S_OK

// One signature lets all steps sit in one array; an adapter ignores the function or the argument
// when its routine takes none.
typedef HRESULT (*StepAdapter)(const ScPassTable *p, ScContext *ctx, ULONG function, ULONG arg);

// The call goes through p->slot and not straight to the routine, so the caller's pass table
// decides what runs.
#define SC_STEP(slot, routine, call, result, state)                                                          \
    HRESULT adapt_##slot(const ScPassTable *p, ScContext *ctx, ULONG function, ULONG arg)                    \
    {                                                                                                        \
        SC_RESULT_##result(SC_CALL_##call(p->slot));                                                         \
    }
#include "compiler/core/passes.def"

// Indexed by the ScStep value, so the enumeration has to keep the order of the list.
const StepAdapter kAdapters[] = {
#define SC_STEP(slot, routine, call, result, state) adapt_##slot,
#include "compiler/core/passes.def"
};

// What the gates of the list read, taken afresh before every row.
struct Gates {
    const ScContext *ctx;
    const ScOptions *o;
    const bool *ranSteps;
    const HRESULT *results;
    bool geometry;
    bool sm4;
    bool fixup; // a fix-up request for a vertex or geometry shader
    ULONG fixupValue;

    bool L(ULONG bit) const { return (o->optL & bit) != 0; }
    bool H(ULONG bit) const { return (o->optH & bit) != 0; }
    bool chip(ULONG mask) const { return (o->chipFeatures & mask) != 0; }
    bool feature(ULONG bit) const { return (o->featureByte & bit) != 0; }
    bool work(ULONG bit) const { return (ctx->work->workFlags & bit) != 0; }
    bool branchesToConvert() const { return ctx->work->ifConvertBranches != 0; }
    bool ran(ScStep s) const { return ranSteps[static_cast<ULONG>(s)]; }
    // Tells whether the latest run of the step answered S_FALSE; a step that has not run counts as
    // not reported.
    bool reported(ScStep s) const { return ran(s) && results[static_cast<ULONG>(s)] == S_FALSE; }
};

// ONCE runs a row a single time with function 0, EACH_FUNCTION repeats it for every function, and
// WITH_PREVIOUS joins it to the group of the row before.
enum class Each { ONCE, EACH_FUNCTION, WITH_PREVIOUS };
// ALLOCATION: only a failed allocation ends the compile (what a step leaves
// half-built for want of memory must not be compiled on).
enum class Failure { RESULT, OUT_OF_MEMORY, IGNORED, ALLOCATION };

struct Row {
    ScStep step;
    Each each;
    ULONG (*arg)(const Gates &g);
    bool (*gate)(const Gates &g);
    Failure failure;
};

// The argument and gate columns are expressions over a parameter named g. Lambdas without captures
// turn them into plain function pointers, which run() evaluates when it reaches the row, not when
// the table is built.
const Row kRows[] = {
#define SC_RUN(slot, each, arg, gate, failure)                                                               \
    {ScStep::slot, Each::each, [](const Gates &g) -> ULONG { return (arg); },                                \
     [](const Gates &g) -> bool { return (gate); }, Failure::failure},
#include "compiler/core/passes.def"
};
constexpr ULONG kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// The longest group of rows that run together per function.
constexpr ULONG kMaxGroup = 4;

// The state of one compile. scCompileWith fills it by position, so the order of the fields
// matters.
struct Pipeline {
    const ScCompileArgs *args;
    ScContext *ctx;
    ScOptions *o;
    const ScPassTable *p;
    HRESULT hr;
    bool ranSteps[SC_STEP_COUNT];
    HRESULT results[SC_STEP_COUNT];

    Gates gates() const
    {
        const ULONG kind = scShaderKind(ctx);
        return Gates{ctx,
                     o,
                     ranSteps,
                     results,
                     scIsGeometry(ctx),
                     scIsSm4(ctx),
                     (kind == SC_KIND_VERTEX || kind == SC_KIND_GEOMETRY) && args->fixupRequest != 0,
                     args->fixupValue};
    }

    // Runs one step; true when it failed in a way that ends the compile.
    bool step(const Row &row, ULONG function, ULONG arg)
    {
        const ULONG s = static_cast<ULONG>(row.step);
        const HRESULT r = kAdapters[s](p, ctx, function, arg);
        // Comes before the result is looked at: a step that failed may have changed the code
        // already, and an ignored failure lets later steps run on it.
        scInvalidateAnalyses(ctx, row.step);
        ranSteps[s] = true;
        results[s] = r;
        if (r < 0) {
            // E_FAIL ends the compile under RESULT with that code and under OUT_OF_MEMORY as
            // E_OUTOFMEMORY, while under IGNORED and ALLOCATION the next step runs. E_OUTOFMEMORY
            // is passed over by IGNORED alone.
            if (row.failure == Failure::IGNORED || (row.failure == Failure::ALLOCATION && r != E_OUTOFMEMORY))
                return false;
            hr = row.failure == Failure::OUT_OF_MEMORY ? E_OUTOFMEMORY : r;
            return true;
        }
        if (g_stepCheck != nullptr)
            g_stepCheck(ctx, row.step, function);
        return false;
    }

    // The rows of the list in order; true when the compile must take the failure path.
    bool run();
    void outputStage();
    void failurePath();
    void finish();
};

bool Pipeline::run()
{
    for (ULONG i = 0; i < kRowCount;) {
        // A row and the rows that run with it, their gates and arguments read once.
        ULONG end = i + 1;
        // The size limit keeps the group within the on and arg arrays below.
        while (end < kRowCount && kRows[end].each == Each::WITH_PREVIOUS && end - i < kMaxGroup)
            ++end;
        bool on[kMaxGroup];
        ULONG arg[kMaxGroup];
        // All gates of a group are read before its first row runs, so a step cannot open or close
        // the gate of another row in its own group; its effect shows from the next group on.
        for (ULONG k = i; k < end; ++k) {
            const Gates g = gates();
            on[k - i] = kRows[k].gate(g);
            // The argument is evaluated only behind an open gate, so its expression may rely on
            // what the gate has tested.
            arg[k - i] = on[k - i] ? kRows[k].arg(g) : 0;
        }
        // Only the first row of the group runs here, so a WITH_PREVIOUS row belongs behind an
        // EACH_FUNCTION row.
        if (kRows[i].each == Each::ONCE) {
            if (on[0] && step(kRows[i], 0, arg[0]))
                return true;
        } else {
            // One function goes through the whole group before the next starts: rows A and B over
            // two functions run as A0, B0, A1, B1. The count is read again on each turn, so
            // functions added by a step are visited too.
            for (ULONG f = 0; f < ctx->functionCount; ++f)
                for (ULONG k = i; k < end; ++k)
                    if (on[k - i] && step(kRows[k], f, arg[k - i]))
                        return true;
        }
        i = end;
    }
    return false;
}

bool slotPresent(const ScIoSlot *s)
{
    for (const ScIoComponent &c : s->c)
        if (c.flags & SC_IOC_PRESENT)
            return true;
    return false;
}

// Moves what the client keeps out of the work record into client memory. Failures are collected in
// result instead of returned at once, so that the single block at the end can undo whatever was
// handed out.
void Pipeline::outputStage()
{
    ScWork *w = ctx->work;
    const ScOptions *opt = o;
    HRESULT result = S_OK;
    const bool sm4 = scIsSm4(ctx);

    // Texture-fetch table.
    const ULONG fetches = ctx->texFetchCount + 1u;
    void *tex = nullptr;
    // Cleared before the allocation because it may still point at the work record's array, which
    // the undo block must not pass to the client's free.
    ctx->texFetch = nullptr;
    if (scAlloc(&tex, fetches * sizeof(ScTexFetchEntry), ctx) == S_OK) {
        memcpy(tex, w->texFetch, fetches * sizeof(ScTexFetchEntry));
        ctx->texFetch = static_cast<ScTexFetchEntry *>(tex);
    } else {
        result = E_OUTOFMEMORY;
    }

    // Constant groups, three more for Direct3D 9.
    ULONG groups = (ctx->constantsUsed + 15u) / 16u;
    // The division above rounds up, so 17 constants take 2 groups. The cap keeps the copy within
    // the searched groups.
    if (groups > SC_CONST_SEARCH_GROUPS)
        groups = SC_CONST_SEARCH_GROUPS;
    const ULONG total = groups + (sm4 ? 0 : SC_CONST_D3D9_EXTRA_COUNT);
    ctx->constTable = nullptr;
    if (total != 0) {
        void *mem = nullptr;
        if (scAlloc(&mem, total * sizeof(ScConstGroup), ctx) == S_OK) {
            ScConstGroup *g = static_cast<ScConstGroup *>(mem);
            memcpy(g, w->constTable.groups, groups * sizeof(ScConstGroup));
            // The extra groups have a fixed place in the work table but follow the used ones
            // directly in the copy: with 2 groups in use they start at index 2.
            if (!sm4)
                memcpy(g + groups, &w->constTable.groups[SC_CONST_D3D9_EXTRA_FIRST],
                       SC_CONST_D3D9_EXTRA_COUNT * sizeof(ScConstGroup));
            // The block holds just total groups, whatever the size of ScConstTable, so it must not
            // be read beyond them.
            ctx->constTable = reinterpret_cast<ScConstTable *>(g);
        } else {
            result = E_OUTOFMEMORY;
        }
    }

    // Input slots.
    ctx->inputs.mask = 0;
    for (ULONG i = 0; i < SC_INPUT_SLOTS; ++i) {
        ScIoSlot *src = &w->inputs[i];
        ctx->inputs.slots[i] = nullptr;
        // A pixel shader also keeps an input slot with no component marked present when its
        // register has a use.
        if (!slotPresent(src) && !(scIsPixel(ctx) && p->registerHasUse(i, ctx) != 0))
            continue;
        // The bit is set before the record is known to exist. If none can be had, the bit stands
        // beside a null slot until the undo block clears the mask.
        ctx->inputs.mask |= 1ull << i;
        void *rec = scTakeSlotRecord(ctx);
        if (rec == nullptr) {
            result = E_OUTOFMEMORY;
            continue;
        }
        memcpy(rec, src, sizeof(ScIoSlot));
        ctx->inputs.slots[i] = static_cast<ScIoSlot *>(rec);
    }

    // Output slots.
    ctx->outputs.mask = 0;
    // An output slot also survives without a present component if one of its components carries
    // this usage, which differs between SM4 and Direct3D 9.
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
        void *rec = scTakeSlotRecord(ctx);
        if (rec == nullptr) {
            result = E_OUTOFMEMORY;
            continue;
        }
        memcpy(rec, src, sizeof(ScIoSlot));
        ctx->outputs.slots[i] = static_cast<ScIoSlot *>(rec);
    }

    // Declaration blocks into the output record.
    if (ScShaderOutput *out = ctx->output) {
        const ULONG kind = scShaderKind(ctx);
        // A structure copy: the output record shares the slot records with the context and gets
        // none of its own. The undo block therefore has to rewrite both.
        if (ScInputDeclBlock *in = scOutputInputBlock(out, kind))
            *in = ctx->inputs;
        *scOutputOutputBlock(out, kind) = ctx->outputs;
        // Replication test.
        if (kind == SC_KIND_PIXEL && (opt->featureByte & SC_FEATURE_REPLICATION) &&
            p->canReplicatePixelShader(ctx) == 1)
            out->replicationEligible = 1;
    }

    // Output tables and the sampler-flag copy.
    if (result >= 0) {
        // Called through the adapter and not through step(), so no analyses are invalidated and
        // the step check does not see it.
        if (kAdapters[static_cast<ULONG>(ScStep::compactOutputTables)](p, ctx, 0, 0) < 0)
            result = E_OUTOFMEMORY;
        void *flags = nullptr;
        if (scAlloc(&flags, sizeof(w->samplerFlags), ctx) == S_OK) {
            memcpy(flags, w->samplerFlags, sizeof(w->samplerFlags));
            ctx->samplerFlagsCopy = static_cast<USHORT *>(flags);
        } else {
            result = E_OUTOFMEMORY;
        }
        // The captured coordinates for the vertex variants of later draws.
        if (ctx->indexCountA != 0 && ctx->indexTableA == w->indexTableA) {
            void *table = nullptr;
            // Dropped first, so that a failed allocation leaves null and not the work record's
            // table.
            ctx->indexTableA = nullptr;
            if (scAlloc(&table, sizeof(w->indexTableA), ctx) == S_OK) {
                memcpy(table, w->indexTableA, sizeof(w->indexTableA));
                ctx->indexTableA = static_cast<ScIndexEntry *>(table);
            } else {
                result = E_OUTOFMEMORY;
            }
        }
    }

    // Out of memory: give back everything this stage handed out.
    if (result == E_OUTOFMEMORY) {
        freeClient(&ctx->texFetch, opt);
        freeClient(&ctx->constTable, opt);
        ctx->inputs.mask = 0;
        ctx->outputs.mask = 0;
        // Slot records go back through scGiveSlotRecord, the counterpart of scTakeSlotRecord,
        // because they may come from the client's pool and not from its allocate callback.
        for (ScIoSlot *&s : ctx->inputs.slots)
            if (s != nullptr) {
                scGiveSlotRecord(ctx->options, s);
                s = nullptr;
            }
        for (ScIoSlot *&s : ctx->outputs.slots)
            if (s != nullptr) {
                scGiveSlotRecord(ctx->options, s);
                s = nullptr;
            }
        freeClient(&ctx->samplerFlagsCopy, opt);
        // Tables that are not owned were not allocated for the client, so they are only forgotten
        // below.
        if (ctx->outputTablesOwned) {
            freeClient(&ctx->outputDecls, opt);
            freeClient(&ctx->linkRecords, opt);
        }
        ctx->outputDecls = nullptr;
        ctx->linkRecords = nullptr;
        ctx->outputDeclCount = ctx->linkRecordCount = 0;
        ctx->outputTablesOwned = 0;
        // The stage may have failed before the coordinates were copied; the pointer then still
        // names the array inside the work record, which is not the client's to free.
        if (ctx->indexTableA != w->indexTableA)
            freeClient(&ctx->indexTableA, opt);
        ctx->indexTableA = nullptr;
        ctx->indexTableB = nullptr;
        ctx->indexCountA = 0;
        // The copies made earlier still name the records just given back, so the emptied blocks
        // are written over them.
        if (ScShaderOutput *out = ctx->output) {
            const ULONG kind = scShaderKind(ctx);
            if (ScInputDeclBlock *in = scOutputInputBlock(out, kind))
                *in = ctx->inputs;
            *scOutputOutputBlock(out, kind) = ctx->outputs;
        }
        hr = E_OUTOFMEMORY;
    }
}

// Runs after a failed step or after outputStage has undone its own work. It does not touch
// ctx->work, which is null when the arena could not be created.
void Pipeline::failurePath()
{
    // Nothing of the output stage exists yet; what the compile took besides
    // the work record and the arena is given back here.
    ctx->texFetch = nullptr;
    ctx->constTable = nullptr;
    ctx->samplerFlagsCopy = nullptr;
    ctx->inputs.mask = 0;
    ctx->outputs.mask = 0;
    // Nulled without being given back: a slot still set here does not hold a client record.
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
        // A step may have produced code before a later one failed; the client must not receive it
        // together with an error.
        freeClient(&out->code, o);
        out->codeSize = 0;
    }
}

void Pipeline::finish()
{
    // Read before the work record goes, since slots may still point into it. After a failure the
    // slots are null by now.
    if (args->inputUsageOut != nullptr)
        p->collectUsageMask(ctx->inputs.slots, SC_INPUT_SLOTS, args->inputUsageOut);
    if (args->outputUsageOut != nullptr)
        p->collectUsageMask(ctx->outputs.slots, SC_OUTPUT_SLOTS, args->outputUsageOut);
    ScWork *w = ctx->work;
    if (w != nullptr) {
        // No pointer into the work record outlives it.
        if (ctx->indexTableA == w->indexTableA) {
            ctx->indexTableA = nullptr;
            ctx->indexCountA = 0; // no entries without their table
        }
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
        // The address range tells slots inside the work record from records handed to the client,
        // which have to stay.
        for (ScIoSlot *&s : ctx->inputs.slots)
            if (s >= w->inputs && s < w->inputs + SC_INPUT_SLOTS)
                s = nullptr;
        for (ScIoSlot *&s : ctx->outputs.slots)
            if (s >= w->outputs && s < w->outputs + SC_OUTPUT_SLOTS)
                s = nullptr;
        // Needs the arena to free the work record, so it comes before scArenaDestroy.
        scReleaseWork(ctx, o);
    }
    ctx->threadCount = scThreadCount(ctx->tempRegCount);
    if (ctx->arena != nullptr) {
        scArenaDestroy(ctx->arena);
        ctx->arena = nullptr;
    }
    // Only forgets the pools; scReleaseWork has released their contents where there was a work
    // record.
    ctx->ilPool = ScPool{};
    ctx->euPool = ScPool{};
}

} // namespace

// Compiles one token stream into args->output and ctx. Missing arguments or callbacks return
// E_INVALIDARG with ctx untouched; from the reset of the context on, every path ends in finish().
HRESULT scCompileWith(const ScCompileArgs *args, ScContext *ctx, const ScPassTable *passes)
{
    if (args == nullptr || ctx == nullptr || passes == nullptr || args->options == nullptr ||
        args->tokens == nullptr || args->tokenCount == 0 || args->output == nullptr)
        return E_INVALIDARG;
    ScOptions *o = args->options;
    if (o->allocate == nullptr || o->free == nullptr || o->grow == nullptr)
        return E_INVALIDARG;

    scDeclarationsWritten();
    // The context starts from zero except for the client words.
    ULONG clientWords[SC_CLIENT_WORDS];
    memcpy(clientWords, ctx->clientWords, sizeof(clientWords));
    // Whatever ctx still points to from an earlier compile is dropped here without being freed, so
    // its owner has to release it beforehand.
    memset(ctx, 0, sizeof(*ctx));
    memcpy(ctx->clientWords, clientWords, sizeof(clientWords));
    ctx->options = o;
    ctx->version = scVersionWord(args->tokens[0]);
    ctx->output = args->output;

    // The two empty initialisers zero ranSteps and results, so no step counts as run when the
    // first gates are read.
    Pipeline pl{args, ctx, o, passes, S_OK, {}, {}};
    bool failed = false;
    // A program of a kind or version no parser reads reaches none of the
    // kind-keyed steps.
    if (ctx->version == 0) {
        pl.hr = E_INVALIDARG;
        failed = true;
    }
    // Arena.
    if (!failed && scCreateArena(ctx, args->tokens, args->tokenCount) != S_OK) {
        pl.hr = E_OUTOFMEMORY;
        failed = true;
    }
    if (!failed) {
        // Geometry flag.
        if (scShaderKind(ctx) == SC_KIND_GEOMETRY)
            ctx->shaderFlags |= SC_SF_GEOMETRY;
        // Reset.
        const HRESULT reset = scResetContext(ctx, o);
        if (reset < 0) {
            pl.hr = reset;
            failed = true;
        }
    }
    if (!failed) {
        // The token stream and the per-compile flags, then the steps.
        ctx->work->tokens = args->tokens;
        ctx->work->tokenCount = args->tokenCount;
        ctx->work->passes = passes;
        ctx->work->isel.rows = passes->opcodeTable != nullptr ? passes->opcodeTable() : nullptr;
        ctx->work->isel.clientConstants = args->clientConstants;
        ctx->work->coalescedColor = 0;
        if (scIsSm4(ctx) && scShaderKind(ctx) == SC_KIND_GEOMETRY)
            ctx->work->sm4Geometry = 1;
        failed = pl.run();
    }
    if (!failed && ctx->output->code == nullptr) {
        // Every step succeeded and yet no code came out (the encoding steps
        // are still placeholders): the client must not take the interface
        // tables of an empty program for a compiled shader.
        pl.hr = E_NOTIMPL;
        failed = true;
    }
    if (!failed) {
        pl.outputStage();
        // The output stage has given back its own tables; the code and the
        // context's tables go the same way as on any other failure.
        failed = pl.hr < 0;
    }
    // Must precede finish(), which reads the slots for the usage masks and would otherwise report
    // those of a failed compile.
    if (failed)
        pl.failurePath();
    pl.finish();
    return pl.hr;
}
