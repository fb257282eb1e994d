// Every routine the pass pipeline runs, declared from the one list of steps
// (passes.def) under the names the areas that build them export. Routines of
// later areas start as placeholders in pending_steps.cpp.
#pragma once

#include "compiler/core/context.h"

struct IlOpcodeInfo;

// Return types and parameter lists of the list's result and call columns.
#define SC_STEP_RETURN_HR HRESULT
#define SC_STEP_RETURN_VOID void
#define SC_STEP_RETURN_NONZERO LONG
#define SC_STEP_RETURN_FOUND LONG
#define SC_STEP_RETURN_CONSTANTS USHORT
#define SC_STEP_PARAMS_CTX (ScContext * ctx)
#define SC_STEP_PARAMS_CTX_FUNCTION (ScContext * ctx, ULONG function)
#define SC_STEP_PARAMS_FUNCTION_CTX (ULONG function, ScContext * ctx)
#define SC_STEP_PARAMS_CTX_ARG (ScContext * ctx, ULONG arg)
#define SC_STEP_PARAMS_CTX_FUNCTION_ARG (ScContext * ctx, ULONG function, ULONG arg)
#define SC_STEP_PARAMS_OPTIONS_CTX (ScOptions * options, ScContext * ctx)

#define SC_STEP(slot, routine, call, result, state) SC_STEP_RETURN_##result routine SC_STEP_PARAMS_##call;
#define SC_QUERY(slot, routine, ret, params, state) ret routine params;
#include "compiler/core/passes.def"

// The data-flow problem table the reset points the context at; null until
// the data-flow framework is built.
const void *scDataFlowProblems();
