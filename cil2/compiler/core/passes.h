// Every routine the pass pipeline runs, under the names the areas that build
// them export. Routines of later areas start as placeholders in
// pending_steps.cpp that do nothing and report success; an area that builds
// one removes its placeholder.
#pragma once

#include "compiler/core/context.h"

// Front end.
HRESULT scParseSM4Tokens(ScContext *ctx);
HRESULT scParseD3D9Tokens(ScContext *ctx);
LONG scFindSpecialConstants(ScContext *ctx); // nonzero when special constants were found
HRESULT scScanProgram(ScContext *ctx);
HRESULT scSplitFunctions(ScContext *ctx);
HRESULT scInsertOutputFixup(ScContext *ctx, ULONG value);
HRESULT scBuildCallGraph(ScContext *ctx);
HRESULT iselPrepareConstantBanks(ScContext *ctx); // acts on pixel shaders with the bank switch
HRESULT scSplitIlBlocks(ScContext *ctx, ULONG function);
HRESULT scLowerPredicateIf(ScContext *ctx);
HRESULT scScanConstantBufferUse(ScContext *ctx);
void scReleaseIlBlocks(ScContext *ctx);
HRESULT iselRun(ScContext *ctx);
void scFindColorOutput(ScContext *ctx);
LONG scRegisterHasUse(ULONG slot, ScContext *ctx);
void scDeclareDefaultInputSlot(ScContext *ctx);
LONG scCanReplicatePixelShader(ScContext *ctx);
void scCollectUsageMask(ScIoSlot *const *slots, ULONG slotCount, USHORT words[2]);

// IL passes.
HRESULT scIlComputeLastUses(ScContext *ctx);
LONG scIlFoldDivSqrt(ScContext *ctx);
LONG scIlSwizzlePass(ScContext *ctx);
LONG scIlFactorDotProducts(ScContext *ctx);
void scReserveDriverConstants(ScContext *ctx);

// Blocks and middle passes.
void scImmediatesToConstants(ScContext *ctx, ULONG function);
HRESULT scUnrollLoops(ScContext *ctx);
HRESULT scSplitEuBlocks(ScContext *ctx, ULONG function, ULONG altScheduler);
void scFuseCompareMovc(ScContext *ctx);
HRESULT scUseSpecialConstants(ScContext *ctx);
HRESULT scOrderBlocks(ScContext *ctx, ULONG function);
HRESULT scSparseConstProp(ScContext *ctx);
void scPeepholeRewrites(ScContext *ctx, ULONG mode);
HRESULT scMergeGuardPredicates(ULONG function, ScContext *ctx);
HRESULT scGlobalCopyProp(ScContext *ctx);
HRESULT scLegalizeDotModifiers(ScContext *ctx);
HRESULT scRenameWebs(ScContext *ctx);
void scSelectRegClass(ScContext *ctx, ULONG regClass);
HRESULT scResetDefUse(ScContext *ctx);
HRESULT scBuildDefUse(ScContext *ctx);
void scRearrangeDotProducts(ScContext *ctx);
HRESULT scLocalCse(ScContext *ctx, ULONG function);
HRESULT scPartialRedundancyElim(ScContext *ctx);
HRESULT scStrengthReduceLoops(ScContext *ctx);
HRESULT scEliminateDeadCode(ScContext *ctx);
void scTrimUnusedLoadComponents(ScContext *ctx);
HRESULT scTrimSampleComponents(ScContext *ctx);
void scFuseMulAdd(ScContext *ctx);
HRESULT scCoalesceOutputMoves(ScContext *ctx);
HRESULT scOptimizeBranches(ScContext *ctx);
HRESULT scMergeComponentRuns(ScContext *ctx, ULONG function);
HRESULT scOptimizeLoopBranches(ScContext *ctx);
void scResetGuardSlots(ScContext *ctx);
HRESULT scIfConvert(ScContext *ctx);
LONG scSplitPredicatedMoves(ScContext *ctx);
LONG scSplitPackedPredicateWrites(ScContext *ctx);
void scResetCallGraph(ScContext *ctx);
HRESULT scRemoveLoopConstructs(ScContext *ctx);
LONG scMoveModifiedOperands(ScContext *ctx);
LONG scCopySwizzledMoveSources(ScContext *ctx);
LONG scMoveModifiedSources(ScContext *ctx);
HRESULT scBuildDefUseAllClasses(ScContext *ctx);
void scPeepholeJumps(ScContext *ctx);
void scMarkColorPatchPoint(ScContext *ctx);
void scPadLatencyNops(ScContext *ctx, ULONG function);
void scTailCallsToJumps(ScContext *ctx);
const void *scDataFlowProblems();

// Back end.
HRESULT scLegalizeInputOperands(ScContext *ctx);
HRESULT scLegalizeOperands(ScContext *ctx);
HRESULT scScheduleFunction(ScContext *ctx, ULONG function);
HRESULT scScheduleFunctionAlt(ScContext *ctx, ULONG function);
HRESULT scAllocPredicateRegs(ScContext *ctx);
HRESULT scAllocTempRegs(ScContext *ctx); // 1: spill code inserted, schedule again
HRESULT scUndoSchedule(ScContext *ctx);
USHORT scCountConstantsUsed(ScContext *ctx);
LONG scFinishAllocatedCode(ScContext *ctx);
HRESULT scEncodeEuInstr(ScOptions *options, ScContext *ctx);
void scLocateSpecialOutputs(ScContext *ctx);
HRESULT scEmitCode(ScContext *ctx);
