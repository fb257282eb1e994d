// Lookup in the value graph of sparse constant propagation.
#include "compiler/core/value_graph.h"

#include "compiler/core/context.h"

ScScpVar *scScpFindEntry(ULONG reg, ULONG file, const ScContext *ctx)
{
    const ScWork *w = ctx->work;
    if (w == nullptr)
        return nullptr;
    for (ScScpVar *v = w->scpVars[reg % SC_SCP_BUCKETS]; v != nullptr; v = v->next)
        if (v->reg == reg && v->file == file)
            return v;
    return nullptr;
}
