#pragma once
// The driver's performance-counter extension: counter objects in the
// context's hash-only counter table and the active object of each counter
// number. The counters, their description records and the measuring are the
// back end's, through its counter procedures.
#include <cstdint>

struct __GlContext;
struct __GlEntryTable;

struct __GlCounterObject {
    uint32_t counter; // the number of the latest begin, also its active entry
    uint32_t name;
    uint32_t select; // the sub-selector of the latest begin
    uint32_t param;
    void *destination;    // where the back end writes the result, only during glGetCounter
    uint32_t status;      // 1 while active, 2 once ended
    uint8_t available;    // the result has been delivered
    uint8_t pipelineKind; // 1 when created on a counter number of 16 or more
    void *hwRecord;
};

inline constexpr uint32_t kGlActiveCounters = 30;

// The back end's counter procedures (each takes the context first).
enum : uint32_t {
    kGlHwGetNumCounters = 194,
    kGlHwGetCounterInfo = 195, // index: answers the description record
    kGlHwCounterSelect = 197,  // object: releases its hardware record
    kGlHwBeginCounter = 198,
    kGlHwEndCounter = 199,
    kGlHwGetCounter = 200,
    kGlHwQueryCounterValue = 201, // pname, params
};

// Context creation: the counter table when the context has none; false when
// it cannot be made.
bool __glInitCounterState(__GlContext *gc);
// The table's delete callback; an active object is ended first.
bool __glDeleteCounterObject(__GlContext *gc, void *counter);

const __GlEntryTable &__glCounterEntries();
