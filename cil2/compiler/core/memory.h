// Client memory through the options' callbacks; every block carries the
// compiler's tag.
#pragma once

#include "compiler/core/options.h"

struct ScContext;

HRESULT scAlloc(void **out, ULONG size, ScContext *ctx);
// Grows *array by growCount elements through the grow callback.
HRESULT scGrowArray(ULONG elementSize, ULONG growCount, ScContext *ctx, void **array, ULONG *capacity);
// Frees the block in *slot when there is one and clears the slot.
void scFree(void **slot, const ScOptions *options);

template <typename T> inline void scFreeTyped(T **slot, const ScOptions *options)
{
    void *p = *slot;
    scFree(&p, options);
    *slot = nullptr;
}
