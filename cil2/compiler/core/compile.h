// The compiler's one entry and its pass pipeline.
#pragma once

#include "compiler/core/passes.h"

// The steps, by their slot names in the list.
enum class ScStep : ULONG {
#define SC_STEP(slot, routine, call, result, state) slot,
#include "compiler/core/passes.def"
    count
};
#define SC_STEP_COUNT static_cast<ULONG>(ScStep::count)
// The slot name of a step ("?" for none).
const char *scStepName(ScStep step);

// The routines the pipeline calls, one slot per step and question, each with
// the routine's own signature; scCompile (entry/compiler.h) uses the built-in
// table, tests substitute stand-ins.
struct ScPassTable {
#define SC_STEP(slot, routine, call, result, state) SC_STEP_RETURN_##result(*slot) SC_STEP_PARAMS_##call;
#define SC_QUERY(slot, routine, ret, params, state) ret(*slot) params;
#include "compiler/core/passes.def"
};

// Runs every step of the list in its fixed order under its gate, through the
// given table, then the output stage and the finish. S_OK, or the failing
// step's HRESULT; E_NOTIMPL when the steps left no code for the output
// stage; E_INVALIDARG for a missing argument or output record. A failed
// compile leaves no allocation behind.
HRESULT scCompileWith(const ScCompileArgs *args, ScContext *ctx, const ScPassTable *passes);

// A check the pipeline runs after every step that succeeded (function: the
// function index of a per-function step, else 0). The test build's clients
// install one that validates the instruction lists; null turns it off.
typedef void (*ScStepCheck)(ScContext *ctx, ScStep step, ULONG function);
void scSetStepCheck(ScStepCheck check);

// Version word of a token stream's version token: a Direct3D 9 vertex or
// pixel program of version 1 to 3 keeps its token, an SM4 pixel, vertex or
// geometry program of version 4 or 5 counts as 4.0 of its kind; 0 for any
// other token (the compile refuses it with E_INVALIDARG).
ULONG scVersionWord(ULONG versionToken);
// Releases the work record (and what it holds) back to the arena.
void scReleaseWork(ScContext *ctx, ScOptions *options);
// Thread count per unit for a temporary-register count.
UCHAR scThreadCount(ULONG tempRegs);
