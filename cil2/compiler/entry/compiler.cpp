// The built-in pass table and the entry that runs the pipeline over it.
#include "compiler/entry/compiler.h"

const ScPassTable g_scDefaultPasses = {
#define SC_STEP(slot, routine, call, result, state) routine,
#define SC_QUERY(slot, routine, ret, params, state) routine,
#include "compiler/core/passes.def"
};

HRESULT scCompile(const ScCompileArgs *args, ScContext *ctx)
{
    return scCompileWith(args, ctx, &g_scDefaultPasses);
}
