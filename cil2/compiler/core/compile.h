// The compiler's one entry and its pass pipeline.
#pragma once

#include "compiler/core/passes.h"

// scCompile: runs every step in its fixed order under its gate and leaves the
// code and interface tables in the output record and the context. S_OK, or
// the failing step's HRESULT; a failed compile leaves no allocation behind.
HRESULT scCompile(const ScCompileArgs *args, ScContext *ctx);

// The routines the pipeline calls, one slot per routine; scCompile uses the
// built-in table, tests substitute recorders.
struct ScPassTable {
    HRESULT (*parseSm4)(ScContext *);
    HRESULT (*parseD3D9)(ScContext *);
    LONG (*findSpecialConstants)(ScContext *);
    HRESULT (*scanProgram)(ScContext *);
    HRESULT (*splitFunctions)(ScContext *);
    HRESULT (*insertOutputFixup)(ScContext *, ULONG);
    HRESULT (*buildCallGraph)(ScContext *);
    HRESULT (*prepareConstantBanks)(ScContext *);
    HRESULT (*splitIlBlocks)(ScContext *, ULONG);
    HRESULT (*ilComputeLastUses)(ScContext *);
    LONG (*ilFoldDivSqrt)(ScContext *);
    LONG (*ilSwizzlePass)(ScContext *);
    LONG (*ilFactorDotProducts)(ScContext *);
    HRESULT (*lowerPredicateIf)(ScContext *);
    HRESULT (*scanConstantBufferUse)(ScContext *);
    void (*releaseIlBlocks)(ScContext *);
    void (*reserveDriverConstants)(ScContext *);
    HRESULT (*iselRun)(ScContext *);
    void (*immediatesToConstants)(ScContext *, ULONG);
    HRESULT (*unrollLoops)(ScContext *);
    HRESULT (*splitEuBlocks)(ScContext *, ULONG, ULONG);
    void (*fuseCompareMovc)(ScContext *);
    HRESULT (*useSpecialConstants)(ScContext *);
    HRESULT (*orderBlocks)(ScContext *, ULONG);
    HRESULT (*sparseConstProp)(ScContext *);
    void (*peepholeRewrites)(ScContext *, ULONG);
    HRESULT (*mergeGuardPredicates)(ULONG, ScContext *);
    HRESULT (*globalCopyProp)(ScContext *);
    HRESULT (*legalizeDotModifiers)(ScContext *);
    HRESULT (*renameWebs)(ScContext *);
    void (*selectRegClass)(ScContext *, ULONG);
    HRESULT (*resetDefUse)(ScContext *);
    HRESULT (*buildDefUse)(ScContext *);
    void (*freePerFunctionSets)(ScContext *);
    void (*rearrangeDotProducts)(ScContext *);
    HRESULT (*localCse)(ScContext *, ULONG);
    HRESULT (*partialRedundancyElim)(ScContext *);
    void (*releaseDefUse)(ScContext *);
    HRESULT (*strengthReduceLoops)(ScContext *);
    HRESULT (*eliminateDeadCode)(ScContext *);
    void (*trimUnusedLoadComponents)(ScContext *);
    HRESULT (*trimSampleComponents)(ScContext *);
    void (*fuseMulAdd)(ScContext *);
    HRESULT (*coalesceOutputMoves)(ScContext *);
    HRESULT (*optimizeBranches)(ScContext *);
    HRESULT (*legalizeInputOperands)(ScContext *);
    HRESULT (*legalizeOperands)(ScContext *);
    HRESULT (*mergeComponentRuns)(ScContext *, ULONG);
    HRESULT (*optimizeLoopBranches)(ScContext *);
    void (*resetGuardSlots)(ScContext *);
    HRESULT (*ifConvert)(ScContext *);
    LONG (*splitPredicatedMoves)(ScContext *);
    LONG (*splitPackedPredicateWrites)(ScContext *);
    void (*resetCallGraph)(ScContext *);
    HRESULT (*removeLoopConstructs)(ScContext *);
    LONG (*moveModifiedOperands)(ScContext *);
    LONG (*copySwizzledMoveSources)(ScContext *);
    LONG (*moveModifiedSources)(ScContext *);
    HRESULT (*buildDefUseAllClasses)(ScContext *);
    void (*findColorOutput)(ScContext *);
    void (*peepholeJumps)(ScContext *);
    HRESULT (*scheduleFunction)(ScContext *, ULONG);
    HRESULT (*scheduleFunctionAlt)(ScContext *, ULONG);
    void (*markColorPatchPoint)(ScContext *);
    HRESULT (*allocPredicateRegs)(ScContext *);
    HRESULT (*allocTempRegs)(ScContext *);
    HRESULT (*undoSchedule)(ScContext *);
    void (*padLatencyNops)(ScContext *, ULONG);
    USHORT (*countConstantsUsed)(ScContext *);
    LONG (*finishAllocatedCode)(ScContext *);
    void (*tailCallsToJumps)(ScContext *);
    HRESULT (*encodeEuInstr)(ScOptions *, ScContext *);
    void (*declareDefaultInputSlot)(ScContext *);
    void (*locateSpecialOutputs)(ScContext *);
    HRESULT (*emitCode)(ScContext *);
    HRESULT (*compactOutputTables)(ScContext *);
    LONG (*registerHasUse)(ULONG, ScContext *);
    LONG (*canReplicatePixelShader)(ScContext *);
    void (*collectUsageMask)(ScIoSlot *const *, ULONG, USHORT *);
};

extern const ScPassTable g_scDefaultPasses;

HRESULT scCompileWith(const ScCompileArgs *args, ScContext *ctx, const ScPassTable *passes);

// Version word of a token stream's version token (SM4 shaders count as 4.0
// of their kind); 0 for an unknown program type.
ULONG scVersionWord(ULONG versionToken);
// Step 21: the schedulers' late switches from the shader-feature bits.
void scSelectLateOptions(ScContext *ctx);
// Releases the work record (and what it holds) back to the arena.
void scReleaseWork(ScContext *ctx, ScOptions *options);
// Thread count per unit for a temporary-register count.
UCHAR scThreadCount(ULONG tempRegs);
