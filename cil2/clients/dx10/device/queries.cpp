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

// Classes whose two samples are blocks of the counter pool.
bool HasSamples(const Query10 &query)
{
    return query.queryClass >= kQuery10CounterClass && query.queryClass <= kQuery10GroupCounterClass;
}

uint64_t Counter(const CilCounterQuery &sample, uint32_t gpu, uint32_t offset)
{
    uint64_t v = 0;
    std::memcpy(&v, sample.results[gpu] + offset, 8);
    return v;
}

// The GPUs a counter's samples were taken on: one GPU's area is area 0.
uint32_t SampledGpus(const Query10 &query)
{
    const uint32_t all = (1u << kCilMaxGpus) - 1;
    return query.linkedMask & all ? query.linkedMask & all : 1u;
}

// The counter at 'offset', end sample minus begin sample, added up over
// the GPUs that took them.
uint64_t Delta(const Query10 &query, uint32_t offset)
{
    const uint32_t gpus = SampledGpus(query);
    uint64_t d = 0;
    for (uint32_t g = 0; g < kCilMaxGpus; g++)
        if (gpus & (1u << g))
            d += Counter(query.samples[1], g, offset) - Counter(query.samples[0], g, offset);
    return d;
}

// 1 - (da + db) / dt between the two samples; 1.0 when no time passed.
float Busy(const Query10 &query, const BusyCounters &c)
{
    if (query.subCount < 2)
        return 1.0f;
    const uint64_t dt = Delta(query, kTimeCounter);
    if (dt == 0)
        return 1.0f;
    const uint64_t da = Delta(query, c.a), db = Delta(query, c.b);
    return float(1.0 - (double(da) + double(db)) / double(dt));
}

// One sample of a counter query. On a linked adapter each GPU of the
// target mask samples into its own area (each selecting the group itself)
// and the begin keeps the GPUs it ran on; the end samples those same GPUs,
// whatever the target is by then, so every difference spans one GPU's own
// begin and end.
HRESULT Sample(HardwareDevice10 *hw, Query10 *query, CilCounterQuery *sample)
{
    const bool end = sample == &query->samples[1];
    const bool secondGroup = query->queryClass == kQuery10GroupCounterClass;
    auto once = [&] {
        return secondGroup ? perfSampleEuCounters(hw->cil, &hw->counters, sample, nullptr)
                           : perfSampleCounters(hw->cil, &hw->counters, sample, nullptr);
    };
    __CmDevice *cm = hw->cil->cm;
    const uint32_t gpus = hw->cil->gpuCount < kCilMaxGpus ? hw->cil->gpuCount : kCilMaxGpus;
    if (!hw->multiGpu || !cm || gpus < 2)
        return once();
    const uint32_t saved = cm->targetMask;
    const uint32_t mask = end && query->linkedMask ? query->linkedMask : saved & ((1u << gpus) - 1);
    HRESULT status = S_OK;
    for (uint32_t g = 0; g < gpus && SUCCEEDED(status); g++) {
        if (!(mask & (1u << g)))
            continue;
        cm->targetMask = 1u << g;
        hw->counters.groupSelected = 0;
        status = once();
    }
    cm->targetMask = saved;
    hw->counters.groupSelected = 0;
    query->linkedMask = mask;
    return status;
}

// Two blocks of the counter pool sampled for the group 'selector'.
HRESULT MakeSamples(HardwareDevice10 *hw, Query10 *query, uint32_t selector)
{
    for (uint32_t i = 0; i < 2; i++) {
        const HRESULT status = perfInitCounterQuery(&query->samples[i], hw->cil, selector);
        if (FAILED(status)) {
            for (uint32_t j = 0; j < i; j++)
                perfDestroyQuery(&hw->counters, &query->samples[j]);
            query->subCount = 0;
            return status;
        }
        query->subCount = i + 1;
    }
    return S_OK;
}

// A private counter's record: cleared, its handle, id, kind and class.
void PrivateRecord(Query10 *query, uint32_t id, uint32_t misc, void *handle, uint32_t kind, uint32_t queryClass)
{
    std::memset(query, 0, sizeof *query);
    query->runtimeHandle = handle;
    query->id = id;
    query->miscFlags = misc;
    query->kind = kind;
    query->queryClass = queryClass;
}

// The format codes a pending-format switch names, by its value.
constexpr uint32_t kPendingFormatCodes[8] = {113, 23, 19, 44, 39, 33, 94, 0};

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

uint32_t query10AnswerBytes(const Query10 &query)
{
    const uint32_t id = query.id;
    if (id < 8)
        return kShapes[id].answer;
    if (id == 0x1001 || id == 0x1002 || id == 0x1003)
        return 4;
    if (query.kind && HasSamples(query))
        return 8 * kQuery10PrivateCounters;
    return 0;
}

uint32_t ApplyPrivateCounterSwitch(uint32_t id, HardwareDevice10 *hw, Query10 *query)
{
    if (id < kQuery10PrivateIds)
        return 0;
    std::memset(query, 0, sizeof *query);
    query->id = id;
    if (!hw->draw)
        return 1;
    const uint32_t v = (id >> 5) & 0x3FF, b = id & 0x1F;
    auto &p = hw->draw->privateSwitches;
    switch (b) {
    case 2:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
        p.switches[b] = v ? 1 : 0;
        if (b == 12)
            hw->cil->forceFormatSwitch = p.switches[b];
        break;
    case 8:
        if (cilDeviceChipCode(hw->cil) == kCilChip14)
            p.switches[8] = v ? 1 : 0;
        break;
    case 16:
        p.slotIndex = v;
        break;
    case 15: {
        // A value past the table's eight names no format: the slot keeps
        // its code. An index past the sixteen slots sets nothing.
        const uint32_t slot = p.slotIndex;
        if (v < 8 && slot < 16) {
            if (slot == 0)
                hw->cil->pendingFormatCode = kPendingFormatCodes[v];
            else
                p.pendingFormats[slot] = kPendingFormatCodes[v];
        }
        p.slotIndex = 0;
        break;
    }
    default:
        break;
    }
    return 1;
}

HRESULT SetupPrivateCounterQuery(HardwareDevice10 *hw, uint32_t id, uint32_t misc, Query10 *query, void *handle)
{
    const uint32_t v = (id >> 5) & 0x3FF;
    if ((id & 0x4000801F) == 0x4000801F) {
        switch (v) {
        case 0:
            // The device's current group, sampled by the query's own blocks.
            PrivateRecord(query, id, misc, handle, kQuery10OwnCounters, kQuery10OwnCounterClass);
            return MakeSamples(hw, query, hw->counters.group);
        case 1:
            PrivateRecord(query, id, misc, handle, kQuery10Snapshots, kQuery10SnapshotClass);
            return S_OK;
        case 2:
        case 3:
            PrivateRecord(query, id, misc, handle, kQuery10GroupCounters, kQuery10GroupCounterClass);
            return MakeSamples(hw, query, v == 2 ? 65 : 66);
        default:
            PrivateRecord(query, id, misc, handle, 0, kQuery10EngineClass);
            return S_OK;
        }
    }
    if (cilDeviceChipCode(hw->cil) == kCilChip14)
        return SetupChip14CounterQuery(hw, id, misc, query, handle);
    // Both sample lists from tables of the alternative set (not both the
    // first table) select the alternative set.
    const uint32_t high = (id >> 12) & 7, tables = (v >> 2) & 7;
    const uint32_t group = high && (tables != 1 || high != 1) && ((id >> 7) & 7) ? v + 1024 : v;
    PrivateRecord(query, id, misc, handle, kQuery10ChipCounters, kQuery10CounterClass);
    return MakeSamples(hw, query, group);
}

HRESULT SetupChip14CounterQuery(HardwareDevice10 *hw, uint32_t id, uint32_t misc, Query10 *query, void *handle)
{
    // The chip's two half codes are the value's two five-bit fields.
    PrivateRecord(query, id, misc, handle, kQuery10ChipCounters, kQuery10CounterClass);
    return MakeSamples(hw, query, (id >> 5) & 0x3FF);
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
    if (id >= kQuery10PrivateIds) {
        const uint32_t family = id & 0x4000801F;
        if (family == 0x4000800E || family == 0x4000801F)
            return SetupPrivateCounterQuery(hw, id, uint32_t(args->word[1]), query,
                                            reinterpret_cast<void *>(args->word[3]));
        ApplyPrivateCounterSwitch(id, hw, query);
        return S_OK;
    }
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
        return MakeSamples(hw, query, kQuery10CounterSelector);
    }
    if (id >= 8)
        return S_OK; // an id outside the table: nothing to create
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
    if (query->queryClass != kQuery10EngineClass) {
        if (HasSamples(*query))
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
    if (query->queryClass != kQuery10EngineClass) {
        query->linkedMask = 0;
        if (HasSamples(*query) && query->subCount == 2) {
            const HRESULT status = Sample(hw, query, &query->samples[0]);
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
        if (HasSamples(*query))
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
        if (HasSamples(*query) && query->subCount == 2) {
            const HRESULT status = Sample(hw, query, &query->samples[1]);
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
    const uint32_t answer = query10AnswerBytes(*query);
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
        for (uint32_t i = 0; HasSamples(*query) && i < query->subCount; i++) {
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
    uint8_t out[8 * kQuery10PrivateCounters] = {};
    const CilQuery *sub = query->sub;
    if (query->kind) {
        // Per counter the 64-bit difference end - begin, over the GPUs.
        for (uint32_t i = 0; query->subCount == 2 && i < kQuery10PrivateCounters; i++) {
            const uint64_t d = Delta(*query, 8 * i);
            std::memcpy(out + 8 * i, &d, 8);
        }
        std::memcpy(data, out, answer);
        return S_OK;
    }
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
