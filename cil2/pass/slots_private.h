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

// Layout bits of a slice entry: log2Width 0-2, log2Height 3-5, tileX 6-12,
// tileY 13-19.
inline uint32_t SliceLayoutBits(const CilSliceEntry &e)
{
    return (e.log2Width & 7) | (e.log2Height & 7) << 3 | (e.tileX & 0x7F) << 6 | (e.tileY & 0x7F) << 13;
}
