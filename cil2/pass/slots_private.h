#pragma once
// What the slot code shares with the pass state and the binding refresh.
#include <windows.h>

#include <initializer_list>

#include "cm/cm.h"
#include "device/device.h"
#include "pass/pass.h"

inline void PassPut(uint32_t **at, uint32_t word)
{
    *(*at)++ = word;
}

inline __SvcAllocation *SvcOf(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record->handle));
}

// The allocation that holds sub-resource n: its own for independent
// surfaces, else the first.
inline CilAllocRecord *HoldingRecord(const CilResource *r, uint32_t n)
{
    if (!r || !r->allocRecords || !r->allocRecordCount)
        return nullptr;
    if (r->usage & kResUsageIndependent)
        return n < r->allocRecordCount ? &r->allocRecords[n] : nullptr;
    return &r->allocRecords[0];
}
