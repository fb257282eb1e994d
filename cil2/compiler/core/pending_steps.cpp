// Placeholders of the steps that later areas build, one for every PENDING row
// of the list of steps: each does nothing and reports success (or answers 0),
// so the pipeline, its gates, its unwinding and its output stage run whole
// now. A row changed to BUILT drops its placeholder here.
#include "compiler/core/passes.h"
#include "compiler/core/selection.h"

#define SC_PLACEHOLDER_BUILT(ret, routine, params)
#define SC_PLACEHOLDER_PENDING(ret, routine, params)                                                         \
    ret routine params                                                                                       \
    {                                                                                                        \
        return ret();                                                                                        \
    }
#define SC_STEP(slot, routine, call, result, state)                                                          \
    SC_PLACEHOLDER_##state(SC_STEP_RETURN_##result, routine, SC_STEP_PARAMS_##call)
#define SC_QUERY(slot, routine, ret, params, state) SC_PLACEHOLDER_##state(ret, routine, params)
#include "compiler/core/passes.def"
