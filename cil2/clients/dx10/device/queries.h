#pragma once
// The query methods of the hardware device: sizes, creation, begin, end and
// the answer of the engine queries, built on the common layer's query
// objects, and of the standard counters (0x1000-0x1004), two samples of the
// device's counter pool (nothing on chip 14). The private counters are
// sized but not sampled yet: they create nothing and answer at once.
//
// Input policy: QueryGetData writes only when the caller's size holds the
// whole answer of the query's id (E_INVALIDARG otherwise, nothing written).
#include <cstdint>

#include "device/hw_device10.h"
#include "query/query.h"
#include "state/counters.h"

enum : uint32_t {
    kQuery10Event = 0,
    kQuery10Occlusion = 1,
    kQuery10TimeStamp = 2,
    kQuery10TimeStampDisjoint = 3,
    kQuery10PipelineStats = 4,
    kQuery10OcclusionPredicate = 5,
    kQuery10StreamOutputStats = 6,
    kQuery10StreamOverflowPredicate = 7,
};

enum : uint32_t {
    kQuery10Created = 0,
    kQuery10Begun = 1,
    kQuery10Ended = 2,
    kQuery10Read = 3,
};

inline constexpr uint32_t kQuery10MaxSubQueries = 8;
inline constexpr uint64_t kQuery10Frequency = 600000000;
// The engine's answer while the work is still in flight.
inline constexpr HRESULT kQuery10StillDrawing = HRESULT(0x887B0001);
inline constexpr uint32_t kQuery10DoNotFlush = 1;
// The counters' sampling selector and the query classes.
inline constexpr uint32_t kQuery10CounterSelector = 165;
inline constexpr uint32_t kQuery10EngineClass = 0, kQuery10CounterClass = 1;

// The hardware part of a DDI query object.
struct Query10 {
    void *runtimeHandle;
    uint32_t id;
    uint32_t miscFlags;
    uint32_t state;
    uint32_t queryClass; // 0 engine queries, 1 counters
    uint32_t subCount;   // engine sub-queries, or counter samples held
    uint32_t flushed;
    CilQuery *sub;
    union {
        CilQuery subQueries[kQuery10MaxSubQueries];
        CilCounterQuery samples[2]; // the counters' begin and end
    };
    // Linked GPUs: the GPUs that ran it and the frame of its end.
    uint32_t linkedMask, linkedFrame;
};

// The private size of an id: the table's bytes, never less than the record.
uint32_t query10PrivateSize(uint32_t id);
// The bytes of the answer of an id (0: the id writes nothing).
uint32_t query10AnswerBytes(uint32_t id);

HRESULT CalcPrivateQuerySizeMethod(HardwareDevice10 *hw, const Hw10Args *args); // id, misc flags
HRESULT CreateQueryMethod(HardwareDevice10 *hw, const Hw10Args *args);  // id, misc flags, record, handle
HRESULT DestroyQueryMethod(HardwareDevice10 *hw, const Hw10Args *args); // record
HRESULT QueryBeginMethod(HardwareDevice10 *hw, const Hw10Args *args);   // record
HRESULT QueryEndMethod(HardwareDevice10 *hw, const Hw10Args *args);     // record
HRESULT QueryGetDataMethod(HardwareDevice10 *hw, const Hw10Args *args); // record, data, size, flags
// Query record or null, predicate value: E_NOTIMPL for a query that is no
// predicate (the current predicate unchanged).
HRESULT SetPredicationMethod(HardwareDevice10 *hw, const Hw10Args *args);
