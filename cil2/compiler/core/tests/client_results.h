#pragma once
// What a client of the compiler gives back after a successful compile, and
// plain heap callbacks for a client that has no heap of its own: shared by
// the tests and the demonstration (no test framework here).
#include "compiler/core/memory.h"
#include "compiler/entry/compiler.h"

#include <cstdlib>

inline LONG clientAlloc(ULONG size, ULONG, void **block)
{
    *block = std::malloc(size != 0 ? size : 1);
    return *block != nullptr ? 0 : 1;
}

inline void clientFree(void *block)
{
    std::free(block);
}

inline LONG clientGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    void *next = std::realloc(*array, (*capacity + step) * elementSize);
    if (next == nullptr)
        return 1;
    *array = next;
    *capacity += step;
    return 0;
}

// Gives back what a successful compile handed to the client.
inline void releaseClientResults(ScContext *ctx, ScShaderOutput *out, const ScOptions *o)
{
    scFreeTyped(&ctx->texFetch, o);
    scFreeTyped(&ctx->constTable, o);
    scFreeTyped(&ctx->samplerFlagsCopy, o);
    scFreeTyped(&ctx->constBanks, o);
    scFreeTyped(&ctx->swizzlePatterns, o);
    if (ctx->outputTablesOwned) {
        scFreeTyped(&ctx->outputDecls, o);
        scFreeTyped(&ctx->linkRecords, o);
    }
    for (ScIoSlot *&s : ctx->inputs.slots)
        scFreeTyped(&s, o);
    for (ScIoSlot *&s : ctx->outputs.slots)
        scFreeTyped(&s, o);
    scFreeTyped(&out->code, o);
    scFreeTyped(&ctx->relocs, o);
    scFreeTyped(&ctx->encodeTables.nextUse, o);
    scFreeTyped(&ctx->indexTableA, o);
}
