// Instruction lists and operand utilities: node creation and list surgery
// that keeps block and function bookkeeping consistent, IL list operations,
// call edges, work-record tables and component-mask arithmetic.
#pragma once

#include "compiler/core/context.h"

// ---- EU lists ----------------------------------------------------------
void scCopyEuInstr(EuInstr *to, const EuInstr *from);
HRESULT scInsertEuInstr(EuInstr **anchor, ULONG before, ScContext *ctx, EuInstr *node);
HRESULT scInsertEuInstrInBlock(ScContext *ctx, EuInstr **anchor, ULONG before);
void scMoveEuInstrToBlock(LONG function, EuInstr *node, ScContext *ctx, ScBlock *from, ScBlock *to,
                          EuInstr *after);
void scRemoveEuInstr(LONG function, EuInstr *node, ScContext *ctx, ScBlock *block);
void scRetargetBranches(ScFunction *function, ScBlock *block, EuInstr *oldTarget, EuInstr *newTarget);
void scReplaceFirstInstr(ScContext *ctx, EuInstr *oldFirst, EuInstr *newFirst);
LONG scInstrDistance(ScContext *ctx, EuInstr *a, EuInstr *b);

// ---- IL lists ----------------------------------------------------------
IlInstr *scNewIlInstr(ScContext *ctx);
HRESULT scInsertIlInstr(IlInstr *node, ScContext *ctx, IlInstr **anchor, ULONG before);
void scUnlinkIlInstr(IlInstr *node);
void scCopyIlInstr(IlInstr *to, const IlInstr *from);
bool scOperandsEqual(const IlSource *a, const IlSource *b);
bool scIlOperandsEqual(const IlSource *a, const IlSource *b);

// ---- Call graph and work-record tables ---------------------------------
LONG scNewCallEdge(ScContext *ctx); // index, or -1 when the array cannot grow
HRESULT scAddCallEdge(ScContext *ctx, LONG caller, LONG callee, LONG block, LONG value);
HRESULT scNewIndexedArray(ScContext *ctx);
HRESULT scNewIndexChain(ScContext *ctx);
HRESULT scNewIndexMatch(ScContext *ctx);
HRESULT scCommitArrayRecord(ScContext *ctx);

#define SC_OPCODE_ORDINALS 93
struct ScOpcodeListEntry {
    LONG value;
    LONG next;
};
HRESULT scOpcodeListInit(ULONG *capacity, ScContext *ctx, ScOpcodeListEntry **table);
HRESULT scOpcodeListAdd(ScContext *ctx, LONG ordinal, ScOpcodeListEntry **table, LONG value);
LONG scEuOpcodeOrdinal(ULONG opcode);

// ---- Registers and components ------------------------------------------
bool scIsIoRegister(const EuInstr *instr, const ScContext *ctx, ULONG reg);
ULONG scSourceReadMask(ULONG source, const EuInstr *instr);
ULONG scSwizzleReadMask(const ULONG select[4], ULONG writeMask);
ULONG scSwizzleComponents(const ULONG select[4]);
ULONG scByteSwizzleComponents(const UCHAR select[4]);
ULONG scPackedSwizzleComponents(ULONG packed);
ULONG scMaskToSwizzle(ULONG mask);

// ---- Services for the passes -------------------------------------------
void scFreePerFunctionSets(ScContext *ctx);
void scReleaseDefUse(ScContext *ctx);
HRESULT scCompactOutputTables(ScContext *ctx);
