#pragma once
// Query objects (occlusion, timer and primitive queries) and conditional
// rendering: the objects in the context's query name table, the active query
// of each target and the conditional-render state. The measuring itself is
// the back end's, through its query procedures.
#include <cstdint>

struct __GlContext;
struct __GlEntryTable;

struct __GlQueryObject {
    uint32_t target; // of the latest begin
    uint32_t name;
    uint64_t result;   // written by the back end
    uint32_t status;   // 1 while active, 2 once ended
    uint8_t available; // result holds the final value
    void *hwRecord;    // the back end's record, null until it makes one
};

// Active-query indexes: samples passed, time elapsed, primitives generated,
// transform-feedback primitives written.
inline constexpr uint32_t kGlQueryTargets = 4;

struct __GlQueryState {
    __GlQueryObject *active[kGlQueryTargets];
    uint8_t condRenderActive;
    __GlQueryObject *condRenderQuery;
    uint32_t condRenderMode;
};

// The back end's query procedures (each takes the context first).
enum : uint32_t {
    kGlHwBeginQuery = 121,
    kGlHwEndQuery = 122,
    kGlHwGetQueryResult = 123, // pname, query
    kGlHwFreeQuery = 124,
    kGlHwBeginConditionalRender = 125,
    kGlHwEndConditionalRender = 126,
};

// Context creation: the query name table when the context has none; false
// when it cannot be made.
bool __glInitQueryState(__GlContext *gc);
// The table's delete callback: the back end frees its record, then the
// object is freed.
bool __glDeleteQueryObject(__GlContext *gc, void *query);

const __GlEntryTable &__glQueryObjectEntries();
