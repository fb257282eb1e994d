// Direct3D 9 shader tokens (vertex and pixel shaders, version major below 4)
// into the IL list, one IlInstr per instruction in token order.
#pragma once

#include "compiler/frontend/opcode_table.h"

// Parses tokens[0 .. tokenCount) (version token first) onto the context's IL
// list. S_OK, E_INVALIDARG for a malformed stream (including one that runs out
// before its end token, has a parameter token where an instruction belongs or,
// from version 2.0, an instruction that takes fewer or more tokens than its
// length says), E_OUTOFMEMORY when no IL node is left. On failure the nodes
// already made stay in the list for the pipeline's failure path.
HRESULT scParseD3D9Tokens(ScOptions *options, ScContext *ctx, const ULONG *tokens, ULONG tokenCount);
// The pipeline's parse step: the stream the compile was given.
HRESULT scParseD3D9Tokens(ScContext *ctx);

// Parameter-token decoders: 1, or 0 when bit 31 of the token is clear.
// wantsAddr reports that an explicit relative-address token follows.
int scDecodeD3D9Dest(ScOptions *options, ULONG token, IlInstr *node, ULONG *wantsAddr);
int scDecodeD3D9Source(ULONG token, IlInstr *node, ULONG index, ULONG *wantsAddr);
int scDecodeD3D9Predicate(ULONG token, IlInstr *node);
