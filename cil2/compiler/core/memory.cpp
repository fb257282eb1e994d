#include "compiler/core/memory.h"

#include "compiler/core/context.h"

HRESULT scAlloc(void **out, ULONG size, ScContext *ctx)
{
    *out = nullptr;
    void *block = nullptr;
    if (ctx->options->allocate(size, SC_ALLOC_TAG, &block) != 0 || block == nullptr)
        return E_OUTOFMEMORY;
    *out = block;
    return S_OK;
}

HRESULT scGrowArray(ULONG elementSize, ULONG growCount, ScContext *ctx, void **array, ULONG *capacity)
{
    if (ctx->options->grow(array, capacity, growCount, elementSize) != 0)
        return E_OUTOFMEMORY;
    return S_OK;
}

void scFree(void **slot, const ScOptions *options)
{
    if (*slot != nullptr) {
        options->free(*slot);
        *slot = nullptr;
    }
}
