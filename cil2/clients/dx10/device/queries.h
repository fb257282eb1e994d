#pragma once
// The query methods of the hardware device: sizes, creation, begin, end and
// the answer of the engine queries, built on the common layer's query
// objects, and of the standard counters (0x1000-0x1004), two samples of the
// device's counter pool (nothing on chip 14). The private ids from
// 0x40008000 either switch device settings or make counter queries of the
// classes 1-4; on a linked adapter every counter samples each GPU it runs
// on into that GPU's area, and the answer adds the GPUs up.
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
// The private counters' classes: 2 samples of the device's current group,
// 3 samples of the second counter group, 4 the snapshot counters.
inline constexpr uint32_t kQuery10OwnCounterClass = 2, kQuery10GroupCounterClass = 3,
                          kQuery10SnapshotClass = 4;
// The private counter kinds a query answers as.
enum : uint32_t {
    kQuery10ChipCounters = 0x40000001, // 64 counters of the group the id names
    kQuery10OwnCounters = 0x40000002,  // 64 counters of the current group
    kQuery10Snapshots = 0x40000003,
    kQuery10GroupCounters = 0x40000004, // 64 counters of group 65 or 66
};
inline constexpr uint32_t kQuery10PrivateIds = 0x40008000;
// The 64 counters of a private counter's answer.
inline constexpr uint32_t kQuery10PrivateCounters = 64;

// The hardware part of a DDI query object.
struct Query10 {
    void *runtimeHandle;
    uint32_t id;
    uint32_t miscFlags;
    uint32_t state;
    uint32_t queryClass; // 0 engine queries, 1 counters, 2-4 private counters
    uint32_t subCount;   // engine sub-queries, or counter samples held
    uint32_t flushed;
    CilQuery *sub;
    union {
        CilQuery subQueries[kQuery10MaxSubQueries];
        CilCounterQuery samples[2]; // the counters' begin and end
    };
    // Linked GPUs: the GPUs that ran it and the frame of its end.
    uint32_t linkedMask, linkedFrame;
    uint32_t kind; // a private counter's kind, else 0
};

// The private size of an id: the table's bytes, never less than the record.
uint32_t query10PrivateSize(uint32_t id);
// The bytes of the answer of a query (0: it writes nothing).
uint32_t query10AnswerBytes(const Query10 &query);

// A private id that is no counter: the setting it names takes its value
// (the record cleared, the id stored). 1 for every id from 0x40008000,
// 0 below.
uint32_t ApplyPrivateCounterSwitch(uint32_t id, HardwareDevice10 *hw, Query10 *query);
// A private counter id (bits 0-4 of 14 or 31): its record and samples.
HRESULT SetupPrivateCounterQuery(HardwareDevice10 *hw, uint32_t id, uint32_t misc, Query10 *query, void *handle);
HRESULT SetupChip14CounterQuery(HardwareDevice10 *hw, uint32_t id, uint32_t misc, Query10 *query, void *handle);

HRESULT CalcPrivateQuerySizeMethod(HardwareDevice10 *hw, const Hw10Args *args); // id, misc flags
HRESULT CreateQueryMethod(HardwareDevice10 *hw, const Hw10Args *args);  // id, misc flags, record, handle
HRESULT DestroyQueryMethod(HardwareDevice10 *hw, const Hw10Args *args); // record
HRESULT QueryBeginMethod(HardwareDevice10 *hw, const Hw10Args *args);   // record
HRESULT QueryEndMethod(HardwareDevice10 *hw, const Hw10Args *args);     // record
HRESULT QueryGetDataMethod(HardwareDevice10 *hw, const Hw10Args *args); // record, data, size, flags
// Query record or null, predicate value: E_NOTIMPL for a query that is no
// predicate (the current predicate unchanged).
HRESULT SetPredicationMethod(HardwareDevice10 *hw, const Hw10Args *args);
