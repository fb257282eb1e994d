// Client memory through the options' callbacks; every block carries the
// compiler's tag.
#pragma once

#include <cstring>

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

// A zeroed array of n elements (at least one); E_OUTOFMEMORY past 2 GiB or
// when the allocation fails, with *out left null.
template <typename T> HRESULT scAllocZeroedArray(ScContext *ctx, T **out, ULONGLONG n)
{
    *out = nullptr;
    if (n == 0)
        n = 1;
    if (n * sizeof(T) > 0x7FFFFFFFull)
        return E_OUTOFMEMORY;
    void *mem = nullptr;
    if (scAlloc(&mem, static_cast<ULONG>(n * sizeof(T)), ctx) != S_OK)
        return E_OUTOFMEMORY;
    std::memset(mem, 0, static_cast<size_t>(n * sizeof(T)));
    *out = static_cast<T *>(mem);
    return S_OK;
}
