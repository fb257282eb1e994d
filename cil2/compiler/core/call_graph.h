// The call graph over a shader's functions. The IL list comes from the
// application's tokens, so calls may name labels that do not exist, labels
// may be defined twice and calls may form cycles: every walk here is bounded
// by the list and by the function count.
#pragma once

#include "compiler/core/functions.h"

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
