// Test-only: each web of one register class coloured by its register
// (distinct registers, dense numbers), standing in for the allocators in
// whole compiles of the encoding area's tests and benchmark.
#pragma once

#include "compiler/core/context.h"
#include "compiler/core/defuse.h"
#include "compiler/core/passes.h"

#include <map>

// Colours every web of one class by its register: distinct registers get
// distinct dense numbers (component kept in scalar code). With a wrap, the
// dense numbers repeat after that many registers (the benchmark's colours
// must only fit the word's fields).
inline void identityColours(ScContext *ctx, ULONG cls, ULONG wrap = 0)
{
    scSelectRegClass(ctx, cls);
    const bool vector = scIsGeometry(ctx);
    std::map<ULONG, ULONG> dense;
    const ScDefUseSet &set = ctx->work->defUse[cls];
    for (ULONG i = 0; i < set.webCount; ++i) {
        ScWeb *w = scWebAt(ctx, static_cast<LONG>(i));
        if (w == nullptr || w->firstDef < 0)
            continue;
        const ULONG reg = ctx->work->currentDefs[w->firstDef].reg;
        const ULONG whole = vector ? reg : reg / 4;
        const auto it = dense.emplace(whole, static_cast<ULONG>(dense.size())).first;
        const ULONG n = wrap != 0 ? it->second % wrap : it->second;
        w->color = static_cast<LONG>(cls == 0 ? (vector ? n : 4 * n + (reg & 3)) : n % 7);
    }
    scSelectRegClass(ctx, 0);
}
