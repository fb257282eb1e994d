// Helpers the schedulers' sources share.
#pragma once

#include "compiler/core/memory.h"
#include "compiler/sched/sched.h"

// Growth steps of the ready and available lists.
constexpr ULONG kSchedReadyStep = 64, kSchedAvailStep = 32;

// Grows a client-memory array by step elements.
template <typename T> HRESULT schedGrow(ScContext *ctx, T **array, ULONG *capacity, ULONG step)
{
    void *p = *array;
    HRESULT hr = scGrowArray(sizeof(T), step, ctx, &p, capacity);
    if (hr == S_OK)
        *array = static_cast<T *>(p);
    return hr == S_OK ? S_OK : E_OUTOFMEMORY;
}

inline ULONG schedOpLow(const EuInstr *in)
{
    return EU_OP_LOW(in->opcode);
}
inline bool schedIsGroupHead(const EuInstr *in)
{
    return (in->flags & SC_SCHED_GROUP) && in->chainCount > 0;
}
// Register r's component advanced by i within its four-component register.
inline ULONG schedAdvance(ULONG r, ULONG i)
{
    return (r & ~3u) | ((r + i) & 3u);
}
