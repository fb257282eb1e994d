// The query methods of the hardware device (device/queries.h).
#include "device/queries.h"

#include <algorithm>
#include <cstring>

#include "device/linked/linked_present.h"
#include "mm/mm.h"
#include "variants/command_layer.h"
#include "variants/resource_layer.h"

namespace
{

struct QueryShape {
    uint32_t bytes;     // the private size
    uint32_t subCount;  // engine sub-queries
    uint32_t firstType; // the engine type of the first one
    uint32_t answer;    // bytes of the answer
};

// By id 0-7; the engine types of a multi-part query follow the first one,
// except stream-output statistics (6 and 7).
constexpr QueryShape kShapes[8] = {
    {124, 1, 0, 4},  {124, 1, 1, 8},  {124, 1, 2, 8},  {124, 1, 3, 16},
    {684, 8, 8, 64}, {124, 1, 4, 4},  {204, 2, 6, 16}, {124, 1, 5, 4},
};
constexpr uint32_t kCounterFirst = 0x1000, kCounterLast = 0x1004;
constexpr uint32_t kPrivateCounters = 0x40008000;

// The processing counters' pair of busy counters and the time counter, as
// byte offsets into the first GPU's area of a sample.
struct BusyCounters {
    uint32_t a, b;
};
constexpr BusyCounters kBusy[3] = {{8, 16}, {32, 40}, {224, 232}}; // vertex, geometry, pixel
constexpr uint32_t kTimeCounter = 504;
// The common layer's answer to a lock without waiting of a busy allocation.
constexpr HRESULT kLockStillDrawing = HRESULT(0x8876021C);
static_assert(kTimeCounter + 8 <= kCilCounterAreaBytes);

bool IsCounter(uint32_t id)
{
    return id >= kCounterFirst && id <= kCounterLast;
}

uint64_t Counter(const CilCounterQuery &sample, uint32_t offset)
{
    uint64_t v = 0;
    std::memcpy(&v, sample.results[0] + offset, 8);
    return v;
}

// 1 - (da + db) / dt between the two samples; 1.0 when no time passed.
float Busy(const Query10 &query, const BusyCounters &c)
{
    if (query.subCount < 2)
        return 1.0f;
    const CilCounterQuery &begin = query.samples[0], &end = query.samples[1];
    const uint64_t dt = Counter(end, kTimeCounter) - Counter(begin, kTimeCounter);
    if (dt == 0)
        return 1.0f;
    const uint64_t da = Counter(end, c.a) - Counter(begin, c.a), db = Counter(end, c.b) - Counter(begin, c.b);
    return float(1.0 - (double(da) + double(db)) / double(dt));
}

void ReleaseSamples(HardwareDevice10 *hw, Query10 *query)
{
    for (uint32_t i = 0; i < query->subCount; i++)
        perfDestroyQuery(&hw->counters, &query->samples[i]);
    query->subCount = 0;
}

bool NeedsBegin(uint32_t id)
{
    return id != kQuery10Event && id != kQuery10TimeStamp;
}

Query10 *Record(const Hw10Args *args, uint32_t word)
{
    return reinterpret_cast<Query10 *>(args->word[word]);
}

uint64_t Wide(const uint32_t *w)
{
    return uint64_t(w[0]) | uint64_t(w[1]) << 32;
}

} // namespace

uint32_t query10PrivateSize(uint32_t id)
{
    uint32_t bytes = 0;
    if (id < 8)
        bytes = kShapes[id].bytes;
    else if (id >= kCounterFirst && id <= kCounterLast)
        bytes = 2140;
    else if (id == 0x4000803F)
        bytes = 1324;
    else if (id >= kPrivateCounters)
        bytes = 2140;
    return bytes ? std::max<uint32_t>(bytes, sizeof(Query10)) : 0;
}

uint32_t query10AnswerBytes(uint32_t id)
{
    if (id < 8)
        return kShapes[id].answer;
    if (id == 0x1001 || id == 0x1002 || id == 0x1003)
        return 4;
    return 0;
}

HRESULT CalcPrivateQuerySizeMethod(HardwareDevice10 *, const Hw10Args *args)
{
    return HRESULT(query10PrivateSize(uint32_t(args->word[0])));
}

HRESULT CreateQueryMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    const uint32_t id = uint32_t(args->word[0]);
    Query10 *query = Record(args, 2);
    if (!query)
        return E_INVALIDARG;
    std::memset(query, 0, sizeof *query);
    query->runtimeHandle = reinterpret_cast<void *>(args->word[3]);
    query->id = id;
    query->miscFlags = uint32_t(args->word[1]);
    query->sub = query->subQueries;
    if (IsCounter(id)) {
        // Two samples of the counter pool (begin and end); chip 14 has none.
        query->queryClass = kQuery10CounterClass;
        query->sub = nullptr;
        if (cilDeviceChipCode(hw->cil) == kCilChip14)
            return S_OK;
        for (uint32_t i = 0; i < 2; i++) {
            const HRESULT status = perfInitCounterQuery(&query->samples[i], hw->cil, kQuery10CounterSelector);
            if (FAILED(status)) {
                ReleaseSamples(hw, query);
                return status;
            }
            query->subCount = i + 1;
        }
        return S_OK;
    }
    if (id >= 8)
        return S_OK; // the private counters are not sampled yet: nothing to create
    const QueryShape &shape = kShapes[id];
    // A predicate query takes its hint from misc flag bit 0.
    const uint32_t hint = (id == kQuery10OcclusionPredicate || id == kQuery10StreamOverflowPredicate)
                              ? (query->miscFlags & 1)
                              : 0;
    for (uint32_t i = 0; i < shape.subCount; i++) {
        const HRESULT status = cilCreateQuery(&query->sub[i], hw->cil, shape.firstType + i, hint);
        if (FAILED(status)) {
            for (uint32_t j = 0; j < i; j++)
                cilDestroyQuery(&query->sub[j], hw->cil);
            return status;
        }
        query->subCount = i + 1;
    }
    return S_OK;
}

HRESULT DestroyQueryMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Query10 *query = Record(args, 0);
    if (!query)
        return S_OK;
    if (hw->predicate == query)
        hw->predicate = nullptr; // a destroyed query predicates nothing
    if (query->queryClass == kQuery10CounterClass) {
        ReleaseSamples(hw, query);
        return S_OK;
    }
    for (uint32_t i = 0; i < query->subCount; i++)
        cilDestroyQuery(&query->sub[i], hw->cil);
    query->subCount = 0;
    return S_OK;
}

HRESULT QueryBeginMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Query10 *query = Record(args, 0);
    if (!query || !NeedsBegin(query->id))
        return S_FALSE;
    if (hw->multiGpu && query->queryClass == kQuery10EngineClass)
        LinkedQueryBegin(hw, query);
    if (query->queryClass == kQuery10CounterClass) {
        if (query->subCount == 2) {
            const HRESULT status = perfSampleCounters(hw->cil, &hw->counters, &query->samples[0], nullptr);
            if (FAILED(status))
                return status;
        }
        query->state = kQuery10Begun;
        return S_OK;
    }
    for (uint32_t i = 0; i < query->subCount; i++) {
        const HRESULT status = cilBeginQuery(&query->sub[i], hw->cil);
        if (FAILED(status))
            return status;
    }
    query->state = kQuery10Begun;
    return S_OK;
}

HRESULT QueryEndMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Query10 *query = Record(args, 0);
    if (!query)
        return S_OK;
    if (NeedsBegin(query->id) && query->state != kQuery10Begun) {
        // Never begun: complete at once with zero results, nothing issued.
        if (query->queryClass == kQuery10CounterClass)
            for (uint32_t i = 0; i < query->subCount; i++) {
                std::memset(query->samples[i].results, 0, sizeof query->samples[i].results);
                query->samples[i].readDone = 1;
            }
        for (uint32_t i = 0; query->queryClass == kQuery10EngineClass && i < query->subCount; i++) {
            query->sub[i].state |= kCilQueryBegun | kCilQueryEnded;
            std::memset(query->sub[i].results, 0, sizeof query->sub[i].results);
        }
    } else {
        if (hw->multiGpu && query->queryClass == kQuery10EngineClass)
            LinkedQueryEnd(hw, query);
        if (query->queryClass == kQuery10CounterClass && query->subCount == 2) {
            const HRESULT status = perfSampleCounters(hw->cil, &hw->counters, &query->samples[1], nullptr);
            if (FAILED(status))
                return status;
        }
        for (uint32_t i = 0; query->queryClass == kQuery10EngineClass && i < query->subCount; i++) {
            const HRESULT status = cilEndQuery(&query->sub[i], hw->cil);
            if (FAILED(status))
                return status;
        }
    }
    query->state = kQuery10Ended;
    query->flushed = 0;
    return S_OK;
}

HRESULT QueryGetDataMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Query10 *query = Record(args, 0);
    void *data = reinterpret_cast<void *>(args->word[1]);
    const uint32_t size = uint32_t(args->word[2]);
    const uint32_t flags = uint32_t(args->word[3]);
    if (!query)
        return E_INVALIDARG;
    const uint32_t answer = query10AnswerBytes(query->id);
    if (data && size < answer)
        return E_INVALIDARG;
    if (query->state != kQuery10Read) {
        if (!(flags & kQuery10DoNotFlush) && !query->flushed) {
            if (hw->cil->cm)
                cmFlushAll(hw->cil->cm);
            query->flushed = 1;
        }
        for (uint32_t i = 0; query->queryClass == kQuery10EngineClass && i < query->subCount; i++)
            if (cilGetQueryData(&query->sub[i], hw->cil) != 0)
                return kQuery10StillDrawing;
        for (uint32_t i = 0; query->queryClass == kQuery10CounterClass && i < query->subCount; i++) {
            // A sample still in the unsubmitted batch has not been taken.
            const __SvcAllocation *block = hw->counters.pool && query->samples[i].chunk >= 0
                                               ? gpuPoolChunkAllocation(hw->counters.pool, query->samples[i].chunk)
                                               : nullptr;
            if (!query->samples[i].readDone && block && block->useState)
                return kQuery10StillDrawing;
            const HRESULT status = perfReadCountersLocked(hw->cil, &hw->counters, &query->samples[i]);
            if (status == kLockStillDrawing)
                return kQuery10StillDrawing;
            if (FAILED(status))
                return status;
        }
        if (hw->multiGpu && query->queryClass == kQuery10EngineClass)
            MergeLinkedQueryResults(hw, query);
        query->state = kQuery10Read;
    }
    if (!data || !answer)
        return S_OK;
    uint8_t out[64] = {};
    const CilQuery *sub = query->sub;
    switch (query->id) {
    case kQuery10Event: {
        const uint32_t done = query->subCount ? sub[0].results[0][0] != 0 : 1;
        std::memcpy(out, &done, 4);
        break;
    }
    case kQuery10TimeStamp: {
        const uint64_t end = query->subCount ? Wide(&sub[0].results[0][2]) : 0;
        std::memcpy(out, &end, 8);
        break;
    }
    case kQuery10TimeStampDisjoint: {
        const uint64_t frequency = kQuery10Frequency;
        std::memcpy(out, &frequency, 8); // not disjoint: the second word stays 0
        break;
    }
    case kQuery10OcclusionPredicate:
    case kQuery10StreamOverflowPredicate: {
        const uint32_t differs =
            query->subCount ? Wide(&sub[0].results[0][0]) != Wide(&sub[0].results[0][2]) : 0;
        std::memcpy(out, &differs, 4);
        break;
    }
    case 0x1001:
    case 0x1002:
    case 0x1003: {
        const float busy = Busy(*query, kBusy[query->id - 0x1001]);
        std::memcpy(out, &busy, 4);
        break;
    }
    default:
        // Per sub-query the 64-bit difference end - begin, in order.
        for (uint32_t i = 0; i < query->subCount && 8 * (i + 1) <= answer; i++) {
            const uint64_t d = Wide(&sub[i].results[0][2]) - Wide(&sub[i].results[0][0]);
            std::memcpy(out + 8 * i, &d, 8);
        }
        break;
    }
    std::memcpy(data, out, answer);
    return S_OK;
}

HRESULT SetPredicationMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Query10 *query = Record(args, 0);
    const uint32_t value = args->word[1] ? 1 : 0;
    if (!query) {
        // Predication ends and the current predicate is forgotten.
        if (hw->predicate && hw->predicate->subCount)
            cilEndPredication(hw->cil, &hw->predicate->sub[0], hw->predicateValue);
        hw->predicate = nullptr;
        return S_OK;
    }
    if ((query->id != kQuery10OcclusionPredicate && query->id != kQuery10StreamOverflowPredicate) ||
        !query->subCount)
        return E_NOTIMPL;
    if (query == hw->predicate)
        cilEndPredication(hw->cil, &query->sub[0], hw->predicateValue);
    hw->predicateValue = value;
    hw->predicate = query;
    cilBeginPredication(hw->cil, &query->sub[0], value);
    return S_OK;
}
