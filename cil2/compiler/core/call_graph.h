// Functions of a shader and the call graph over them. The main program is
// function 0; every LABEL opens the next function. The IL list comes from the
// application's tokens, so calls may name labels that do not exist, labels
// may be defined twice and calls may form cycles: every walk here is bounded
// by the list and by the function count.
#pragma once

#include "compiler/core/context.h"

// IL flow opcodes of both source formats.
inline bool scIlIsCall(ULONG op)
{
    return op == IL_OP_CALL || op == IL_OP_CALLNZ || op == IL_OP_SM4_CALL || op == IL_OP_SM4_CALLC;
}
inline bool scIlIsConditionalCall(ULONG op)
{
    return op == IL_OP_CALLNZ || op == IL_OP_SM4_CALLC;
}
inline bool scIlIsReturn(ULONG op)
{
    return op == IL_OP_RET || op == IL_OP_SM4_RET || op == IL_OP_SM4_RET + 1;
}
inline bool scIlIsLabel(ULONG op)
{
    return op == IL_OP_LABEL || op == IL_OP_SM4_LABEL;
}
// The label a call names: source 1 of SM4 CALLC, source 0 otherwise.
inline ULONG scIlCallLabel(const IlInstr *call)
{
    return call->opcode == IL_OP_SM4_CALLC ? call->src[1].reg : call->src[0].reg;
}

// First node of the IL list, null when nothing was parsed.
IlInstr *scIlListHead(ScContext *ctx);
// Index of the first function whose label is label, -1 when there is none.
LONG scFindFunctionByLabel(const ScContext *ctx, ULONG label);

// Fills the function records' bounds, counts and flags from the IL list and
// sets the function count. Records are the work record's; a LABEL beyond
// their number stays in the last function.
void scMarkFunctionBounds(ScContext *ctx);

// Call edges of every call, then the analysis: recursion (flag, maximum depth
// -1, the recursive callees in each caller's function bit set), call depths,
// reachability from the main program (the bodies of unreachable functions are
// cut to their first and last node), the deep-call flag on every caller of a
// function nested deeper than 32 calls, and the work record's lowest
// recursion depth. The edge lists are reset at the end. S_OK or E_OUTOFMEMORY.
HRESULT scLinkCallSites(ScContext *ctx);

// Walks over callees from one function. Each marks the functions it visits
// with their work flag (callers clear it first) and appends indices to list,
// which must hold the function count; *count is the number appended so far.
// Postorder skips dead edges and records callees before callers.
HRESULT scCallGraphPreorder(ScContext *ctx, ULONG function, LONG *list, ULONG *count);
HRESULT scCallGraphPostorder(ScContext *ctx, ULONG function, LONG *list, ULONG *count);
