// Call edges and the work record's growable tables: indexed arrays, index
// chains and matches, array records and the per-opcode lists.
#pragma once

#include "compiler/core/context.h"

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
