// Instruction selection: the routines the selection area shares among its
// units (register mapping, emission, source legalisation, the shared
// emitters, internal constants and the translate handlers' helpers). The
// translate handlers the opcode table names are in translate.h; iselRun and
// scPrepPixelShaderInputs are pipeline steps (passes.h).
//
// Input policy: the IL reaching selection comes from token streams, so every
// register index that selects an entry of a fixed table (declaration slots,
// constant maps, constant banks, samplers, the loop-counter and address
// spaces, the geometry input window) is checked before use; an index out of
// range fails the instruction (E_INVALIDARG), a register space that is full
// fails the compile with E_NOTIMPL.
#pragma once

#include "compiler/core/opcode_rows.h"
#include "compiler/core/selection.h"

// ---- Register mapping ----------------------------------------------------
// An IL operand as the mapping reads it.
struct ScOperandDesc {
    ULONG type;      // IL register type
    ULONG reg;       // register index
    ULONG component; // 0-3 (a predicate component of 0xE4 counts as 0)
    ULONG slot;      // slot index (geometry input vertex, constant buffer, ...)
    ULONG mask;      // geometry shaders: the components the operand names
};
struct ScEuOperand {
    LONG kind;
    ULONG reg;
};
// Maps an IL register to an EU operand kind and register number and, with
// record 1, declares what it touches. 1, or 0 for a type it does not map or an
// index outside its table.
ULONG scMapSourceRegister(ScContext *ctx, const ScOperandDesc *desc, ScEuOperand *out, ULONG record);

// The hardware form of an EU operand after register allocation.
struct ScHwOperand {
    ULONG kind;
    ULONG reg;
    ULONG component;
};
ULONG scMapSourceOperand(ScContext *ctx, LONG kind, ULONG value, const EuInstr *instr, ULONG read,
                         ScHwOperand *out);
// The colour of the definition of register reg (operand kind 0 or 1) that
// reaches instr (read 1) or that instr makes (read 0): true and the colour,
// or false when none is known.
bool scOperandDefinitionColor(ScContext *ctx, LONG kind, ULONG reg, const EuInstr *instr, ULONG read,
                              ULONG *color);

// ---- Emission --------------------------------------------------------------
int iselEmit(IlInstr *instr, ULONG word, EuInstr **cursor);
int iselEmitOp(IlInstr *instr, ULONG word, EuInstr **cursor);
int iselEmitOp3(IlInstr *instr, ULONG word, EuInstr **cursor);
int iselEmitOpConstSafe(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG word);
void iselTranslatePredicate(ULONG word, EuInstr **cursor, IlInstr *instr, ULONG predComponent);
int iselTranslateDest(ULONG component, EuInstr **cursor, IlInstr *instr, ScContext *ctx);
int iselTranslateSource(IlInstr *instr, ULONG source, ULONG component, EuInstr **cursor, ScContext *ctx);
LONG scGetSwizzleSlot(ScContext *ctx, EuInstr *node, ULONG slot, ULONG mayInsert);
HRESULT scGuardTextureOp(ScContext *ctx, EuInstr *node);
// Appends a fresh current node after the cursor's node (same function and
// block) and makes it the cursor; null (and the sticky E_OUTOFMEMORY) when
// the pool is exhausted, the cursor then unchanged.
EuInstr *iselAppendNode(ScContext *ctx, EuInstr **cursor);
// A fresh node linked in front of at that takes over at's roles: its
// references and the branches aimed at it, the first-node role of the IL
// instruction being selected and of the main function. Null when the pool
// is exhausted.
EuInstr *iselInsertBefore(ScContext *ctx, EuInstr *at);

// ---- Source legalisation and destination redirection ---------------------
int iselPrepareSources(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
// The temporary of element `index` of indexable array `array` (S_OK), or,
// for an array kept in scratch memory, its memory register (S_FALSE):
// E_INVALIDARG when no declaration names the array or the index lies past
// it, E_NOTIMPL for a register-file array indexed at run time.
HRESULT iselArrayElement(ScContext *ctx, ULONG array, ULONG index, bool relative, ULONG *reg);
// The declared pixel inputs copied into scratch memory, where reads through
// an index find them; emitted at the program's start.
int iselStoreInputArray(ScContext *ctx, IlInstr *model, EuInstr **cursor);
ULONG iselNegateModifier(ULONG modifier);
int iselMaterializeModifier(ScContext *ctx, IlInstr *instr, ULONG source, EuInstr **cursor);
// The destination as it was before a redirect.
struct ScSavedDest {
    IlDest dst;
    IlSource addr;
    ULONG operandFlags;
};
int iselRedirectDestination(IlInstr *instr, ScSavedDest *saved, ULONG *redirected);
int iselWriteBackDestination(ScContext *ctx, IlInstr *instr, const ScSavedDest *saved, ULONG redirected,
                             EuInstr **cursor);
int iselSetPredicate(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
bool iselDestReadsOwnComponents(const IlInstr *instr);
// The next address temporary (5248-5263, in turn); at most 16 per instruction.
ULONG iselNewAddressTemp(ScContext *ctx);
// Integer source modifiers: a negated, absolute or negated absolute source k
// is worked out into a fresh temporary (mark: the subtraction carries the
// signed marker), which the source then reads. iselIntAbs: the copy's
// destination = |its source 1|.
int iselIntNegAbs(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG k, ULONG mark);
int iselIntAbs(ScContext *ctx, IlInstr *copy, EuInstr **cursor);
// An immediate source 1 (or, with swap, source 0 exchanged into place)
// whose written components hold one 16-bit value (signed or unsigned range)
// stays an immediate of that value; returns source 1.
const IlSource *iselFoldImmediatePair(IlInstr *instr, ULONG swap, ULONG isSigned);

// ---- Shared emitters -------------------------------------------------------
int iselEmitSelect(IlInstr *instr, ScContext *ctx, EuInstr **cursor);
int iselEmitPlainMove(EuInstr **cursor, IlInstr *instr);
int iselEmitColorOutputMove(IlInstr *instr, ScContext *ctx, EuInstr **cursor);
int iselEmitSubImmediate(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselEmitMulImmediate(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselEmitFlaggedMove(ULONG variant, ScContext *ctx, EuInstr **cursor, IlInstr *instr, ULONG flag);
int iselEmitCopy(IlInstr *instr, EuInstr **cursor, ULONG variant);
int iselEmitIndexedStore(IlInstr *instr, EuInstr **cursor);

// ---- Internal constants ----------------------------------------------------
#define SC_INTERNAL_CONST_FIRST 256u
#define SC_INTERNAL_CONST_COUNT 16u
// The values of internal constant vector id (256 and up), or null.
const ULONG *scInternalConstValues(ULONG id);
// Makes source k of the copy read internal constant vector id: placed once
// in a free constant register, or loaded into a fresh temporary. 1, or 0
// when the load could not be emitted.
int iselBindConstantOperand(ULONG k, IlInstr *copy, ULONG id, ULONG modifier, const ULONG select[4],
                            EuInstr **cursor, ULONG forceLoad);

// ---- Helpers of the translations ------------------------------------------
inline ScContext *iselContext(const IlInstr *instr)
{
    return instr->context;
}
inline bool iselVector(const IlInstr *instr)
{
    return (instr->nodeFlags & IL_NODE_VECTOR) != 0;
}
inline ULONG iselMajor(const ScContext *ctx)
{
    return (ctx->version >> 8) & 0xFF;
}
inline bool iselIsConstType(ULONG type)
{
    return type == IL_REG_CONST || type == IL_REG_CONSTINT || type == IL_REG_CONSTBOOL ||
           type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB || type == IL_REG_CONST_FILE3;
}
// Sets a temporary destination (type 0, slot 0, no modifier or shift).
void iselSetTempDest(IlDest *dst, ULONG reg, ULONG writeMask);
// The MOV translation (also the common move of every expansion).
int iselTranslateMov(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateAdd(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateMul(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRcp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSplitByComponent(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSetp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateNor(ScContext *ctx, IlInstr *instr, EuInstr **cursor);

// ---- The selection driver --------------------------------------------------
// The flow state cleared before the first function; after the last one, a
// program left with an open IF, loop or switch is refused (E_INVALIDARG)
// and every call is aimed at its callee's first instruction.
void iselResetFlow(ScContext *ctx);
HRESULT iselFinishFlow(ScContext *ctx);
// Copies the instruction into buffer as 1-4 records (matrix instructions as
// dot products) and sets *count.
int iselExpandMatrixOp(ULONG *count, IlInstr buffer[4], const IlInstr *instr);
int iselFoldIndexedMoves(IlInstr *instr, ScContext *ctx);
