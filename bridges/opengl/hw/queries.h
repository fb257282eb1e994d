#pragma once
// The hardware side of the GL query objects: one record per query over the
// common layer's query, and the context's lists of ended queries waiting
// for their results (the current one, and the one being drained in order).
#include <cstdint>

#include "query/query.h"

struct __GlContext;
struct __GlQueryObject;

struct __GlHwQueryRecord {
    CilQuery query;
    uint32_t gpuMask;
    uint32_t target;      // the GL target the record was made for
    uint32_t state;       // 1 begun, 2 ended and waiting, 3 result taken
    int32_t pendingIndex; // -1 when not listed
    uint32_t pendingList; // which of the two lists holds it
    uint32_t made;        // 1 from creation on
    uint32_t condFlags;   // bit 0: conditional rendering does not wait
};

struct __GlHwQueryList {
    __GlQueryObject **entries;
    uint32_t count, capacity;
};

struct __GlHwQueryState {
    __GlHwQueryList lists[2];
    uint32_t current;       // the list ended queries are appended to
    uint32_t drainPosition; // in the other list
    uint32_t primitiveQueries;
};

inline constexpr uint32_t kGlHwQueryListStart = 200;

void __glHwInstallQueryProcs(__GlContext *gc);
// Context destruction: the lists' storage.
void __glHwTermQueryState(__GlContext *gc);
