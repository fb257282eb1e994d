// Placeholders of the steps that later areas build: each does nothing and
// reports success, so the pipeline, its gates, its unwinding and its output
// stage run whole now. An area that builds a step deletes its placeholder here.
#include "compiler/core/passes.h"

LONG scFindSpecialConstants(ScContext *)
{
    return 0;
}
HRESULT scScanProgram(ScContext *)
{
    return S_OK;
}
HRESULT scInsertOutputFixup(ScContext *, ULONG)
{
    return S_OK;
}
HRESULT iselPrepareConstantBanks(ScContext *)
{
    return S_OK;
}
HRESULT scLowerPredicateIf(ScContext *)
{
    return S_OK;
}
HRESULT scScanConstantBufferUse(ScContext *)
{
    return S_OK;
}
HRESULT iselRun(ScContext *)
{
    return S_OK;
}
void scFindColorOutput(ScContext *) {}
LONG scRegisterHasUse(ULONG, ScContext *)
{
    return 0;
}
HRESULT scIlComputeLastUses(ScContext *)
{
    return S_OK;
}
LONG scIlFoldDivSqrt(ScContext *)
{
    return 0;
}
LONG scIlSwizzlePass(ScContext *)
{
    return 0;
}
LONG scIlFactorDotProducts(ScContext *)
{
    return 0;
}
void scReserveDriverConstants(ScContext *) {}
void scImmediatesToConstants(ScContext *, ULONG) {}
HRESULT scUnrollLoops(ScContext *)
{
    return S_OK;
}
void scFuseCompareMovc(ScContext *) {}
HRESULT scUseSpecialConstants(ScContext *)
{
    return S_OK;
}
HRESULT scSparseConstProp(ScContext *)
{
    return S_OK;
}
void scPeepholeRewrites(ScContext *, ULONG) {}
HRESULT scMergeGuardPredicates(ULONG, ScContext *)
{
    return S_OK;
}
HRESULT scGlobalCopyProp(ScContext *)
{
    return S_OK;
}
HRESULT scLegalizeDotModifiers(ScContext *)
{
    return S_OK;
}
HRESULT scRenameWebs(ScContext *)
{
    return S_OK;
}
HRESULT scResetDefUse(ScContext *)
{
    return S_OK;
}
HRESULT scBuildDefUse(ScContext *)
{
    return S_OK;
}
void scRearrangeDotProducts(ScContext *) {}
HRESULT scLocalCse(ScContext *, ULONG)
{
    return S_OK;
}
HRESULT scPartialRedundancyElim(ScContext *)
{
    return S_OK;
}
HRESULT scStrengthReduceLoops(ScContext *)
{
    return S_OK;
}
HRESULT scEliminateDeadCode(ScContext *)
{
    return S_OK;
}
void scTrimUnusedLoadComponents(ScContext *) {}
HRESULT scTrimSampleComponents(ScContext *)
{
    return S_OK;
}
void scFuseMulAdd(ScContext *) {}
HRESULT scCoalesceOutputMoves(ScContext *)
{
    return S_OK;
}
HRESULT scOptimizeBranches(ScContext *)
{
    return S_OK;
}
HRESULT scMergeComponentRuns(ScContext *, ULONG)
{
    return S_OK;
}
HRESULT scOptimizeLoopBranches(ScContext *)
{
    return S_OK;
}
void scResetGuardSlots(ScContext *) {}
HRESULT scIfConvert(ScContext *)
{
    return S_OK;
}
LONG scSplitPredicatedMoves(ScContext *)
{
    return 0;
}
LONG scSplitPackedPredicateWrites(ScContext *)
{
    return 0;
}
HRESULT scRemoveLoopConstructs(ScContext *)
{
    return S_OK;
}
LONG scMoveModifiedOperands(ScContext *)
{
    return 0;
}
LONG scCopySwizzledMoveSources(ScContext *)
{
    return 0;
}
LONG scMoveModifiedSources(ScContext *)
{
    return 0;
}
HRESULT scBuildDefUseAllClasses(ScContext *)
{
    return S_OK;
}
void scPeepholeJumps(ScContext *) {}
void scMarkColorPatchPoint(ScContext *) {}
void scPadLatencyNops(ScContext *, ULONG) {}
void scTailCallsToJumps(ScContext *) {}
HRESULT scLegalizeInputOperands(ScContext *)
{
    return S_OK;
}
HRESULT scLegalizeOperands(ScContext *)
{
    return S_OK;
}
HRESULT scScheduleFunction(ScContext *, ULONG)
{
    return S_OK;
}
HRESULT scScheduleFunctionAlt(ScContext *, ULONG)
{
    return S_OK;
}
HRESULT scAllocPredicateRegs(ScContext *)
{
    return S_OK;
}
HRESULT scAllocTempRegs(ScContext *)
{
    return S_OK;
}
HRESULT scUndoSchedule(ScContext *)
{
    return S_OK;
}
USHORT scCountConstantsUsed(ScContext *)
{
    return 0;
}
LONG scFinishAllocatedCode(ScContext *)
{
    return 0;
}
HRESULT scEncodeEuInstr(ScOptions *, ScContext *)
{
    return S_OK;
}
void scLocateSpecialOutputs(ScContext *) {}
HRESULT scEmitCode(ScContext *)
{
    return S_OK;
}
