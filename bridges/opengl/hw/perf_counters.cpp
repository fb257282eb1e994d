// The performance counters on the hardware: description records, basic
// counters over the common layer's queries and the extended counters'
// immediate answers.
#include "hw/perf_counters.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "cm/cm.h"
#include "context/context.h"
#include "context/counters.h"
#include "hw/hw_context.h"
#include "hw/queries.h"
#include "wgl/wgl.h"

namespace
{

// Fills the hardware slots for performance counters and carries each counter through begin, end
// and read. State lives in the counter object's hwRecord, created by the first successful begin
// and freed by delete. pipelineKind decides its type: an extended counter holds just an id and a
// state, while a basic counter holds a query sent to the device. A basic record moves from 1
// (begun) to 2 (ended) to 3 (results in), with 0 for a failed send. Reads poll without blocking,
// and available tells the caller when an answer has arrived.
struct CounterRow {
    uint32_t id;
    const char *name, *description;
    int32_t low, high;
    float scale;
    uint32_t kind;
};

// The records in the order applications see them (their texts are what
// the extension has always answered, spacing and spelling included).
constexpr CounterRow kCounterRows[kGlHwCounterRecords] = {
    {1, "Occlusion", "Number of pixels that pass z-testing", -1, -1, -1.0f, 2},
    {2, "Time stamp", "Ticks  have elapsed", -1, -1, -1.0f, 3},
    {3, "Time stamp disjoint", "The frequency of the processor ", -1, -1, -1.0f, 2},
    {8, "VertexIA", "Number of vertices read by input assembler", -1, -1, -1.0f, 2},
    {9, "PrimitiveIA", "Number of primitives read by the input assembler", -1, -1, -1.0f, 2},
    {10, "VS invocation", "Number of times a vertex shader was invoked", -1, -1, -1.0f, 2},
    {11, "GS invocation", "Number of times a geometry shader was invoked", -1, -1, -1.0f, 2},
    {12, "GS Primitive", "Number of primitives output by a geometry shader", -1, -1, -1.0f, 2},
    {13, "Primitives2Raster", "Number of primitives that were sent to the rasterizer", -1, -1, -1.0f, 2},
    {14, "Primitives2Render", "Number of primitives that were rendered", -1, -1, -1.0f, 2},
    {15, "PS invocation", "Number of times a pixel shader was invoked", -1, -1, -1.0f, 2},
    {4, "Occlusion pass", "Whether or not any samples passed the z-testing ", 1, 0, 1.0f, 1},
    {6, "SO writtern", "Number of primitives written to the stream-output buffers", -1, -1, -1.0f, 2},
    {7, "SO need writtern",
     "Number of primitives that would have been written to the stream-output buffers if there had been enough "
     "space for them all. ",
     -1, -1, -1.0f, 2},
    {5, "SO overflow", "Determines whether or not any of the streaming output buffers overflowed ", -1, -1, -1.0f,
     1},
    {16, "Video memory", "Total video memory [byte]", -1, -1, -1.0f, 2},
};

// Plain static storage: HwCounterInfo hands out addresses inside it, so the records must neither
// move nor change once built.
__GlHwCounterRecord g_counterTable[kGlHwCounterRecords];
std::once_flag g_counterTableBuilt;

// An extended counter's record: its id and state (1 begun, 2 ended).
struct ExtendedCounter {
    uint32_t id, state;
};

// Both bits must be set before the results are used; one alone means that half of the begin and
// end pair is still outstanding.
constexpr uint32_t kQueryComplete = kCilQueryBegun | kCilQueryEnded;

// Stores the value as two 32-bit words, low word first: 0x100000002 becomes 2, then 1. Without a
// destination the value is dropped, but the counter still becomes available, so a caller polling
// it stops.
void WriteResult(__GlCounterObject *c, uint64_t value)
{
    if (c->destination) {
        const uint32_t words[2] = {uint32_t(value), uint32_t(value >> 32)};
        std::memcpy(c->destination, words, sizeof words);
    }
    c->available = 1;
}

uintptr_t HwCounterCount(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    __glHwCounterTable();
    return kGlHwCounterRecords;
}

// The index is a position in the table, not a counter id: index 3 gives the record with id 8. An
// index of 16 or more gives 0.
uintptr_t HwCounterInfo(__GlContext *, uintptr_t index, uintptr_t, uintptr_t)
{
    const __GlHwCounterRecord *table = __glHwCounterTable();
    return index < kGlHwCounterRecords ? reinterpret_cast<uintptr_t>(&table[index]) : 0;
}

// Clearing hwRecord makes a second delete a no-op and lets a later begin start afresh.
uintptr_t HwDeleteCounter(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *c = reinterpret_cast<__GlCounterObject *>(object);
    if (!c || !c->hwRecord)
        return 0;
    // The query is embedded in the record, so it has to be destroyed before the record's memory is
    // freed. Extended counters own no query.
    if (!c->pipelineKind && hw)
        cilDestroyQuery(&static_cast<__GlHwQueryRecord *>(c->hwRecord)->query, &hw->device.cil);
    gc->os.free(gc, c->hwRecord);
    c->hwRecord = nullptr;
    return 0;
}

// If allocation or query creation fails, hwRecord stays null; end then does nothing and a read
// answers zero.
uintptr_t HwBeginCounter(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *c = reinterpret_cast<__GlCounterObject *>(object);
    if (!hw || !c)
        return 0;
    // Cleared before anything can fail, so the previous measurement's answer is not taken for this
    // one's.
    c->available = 0;
    if (c->pipelineKind) {
        auto *e = static_cast<ExtendedCounter *>(c->hwRecord);
        if (!e) {
            e = static_cast<ExtendedCounter *>(gc->os.allocateArray(gc, 1, sizeof(ExtendedCounter)));
            if (!e)
                return 0;
            c->hwRecord = e;
        }
        // The id is captured here, and HwGetCounter chooses its answer by this copy.
        e->id = c->counter;
        e->state = 1;
        return 0;
    }
    // The query is created on the first begin and reused by later ones.
    auto *rec = static_cast<__GlHwQueryRecord *>(c->hwRecord);
    if (!rec) {
        rec = static_cast<__GlHwQueryRecord *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwQueryRecord)));
        if (!rec)
            return 0;
        const uint32_t kind = c->counter >= 1 && c->counter <= 15 ? c->counter : 0;
        // The record is attached to the counter after creation succeeds, so the other procedures
        // never meet a record whose query was not made.
        if (FAILED(cilCreateQuery(&rec->query, &hw->device.cil, kind, 0))) {
            gc->os.free(gc, rec);
            return 0;
        }
        rec->pendingIndex = -1;
        rec->made = 1;
        // BasicResult uses this copy to choose which GPUs' results to add.
        rec->gpuMask = rec->query.gpuMask;
        c->hwRecord = rec;
    }
    rec->target = c->counter;
    // A failed begin leaves state 0, which makes HwEndCounter skip the query and HwGetCounter
    // answer zero.
    rec->state = SUCCEEDED(cilBeginQuery(&rec->query, &hw->device.cil)) ? 1 : 0;
    return 0;
}

// Acts on a begun counter alone; a repeated end, or one after a failed begin, changes nothing.
uintptr_t HwEndCounter(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *c = reinterpret_cast<__GlCounterObject *>(object);
    if (!hw || !c || !c->hwRecord)
        return 0;
    if (c->pipelineKind) {
        auto *e = static_cast<ExtendedCounter *>(c->hwRecord);
        if (e->state == 1)
            e->state = 2;
        return 0;
    }
    auto *rec = static_cast<__GlHwQueryRecord *>(c->hwRecord);
    if (rec->state == 1)
        rec->state = SUCCEEDED(cilEndQuery(&rec->query, &hw->device.cil)) ? 2 : 0;
    return 0;
}

// The answer of a basic counter: the frequency for id 3, whether anything
// was counted for ids 4 and 5, else end - begin (wrapping, never one less).
uint64_t BasicResult(const __GlHwContext *hw, uint32_t id, const __GlHwQueryRecord *rec)
{
    if (id == 3)
        return kGlHwCounterFrequency;
    const uint32_t gpus = hw->device.cil.gpuCount ? hw->device.cil.gpuCount : 1;
    // With a single GPU the recorded mask is ignored, so the results of GPU 0 are counted whatever
    // it holds.
    const uint32_t mask = gpus < 2 ? 1 : rec->gpuMask;
    uint64_t sum = 0;
    for (uint32_t g = 0; g < gpus && g < kCilMaxGpus; g++) {
        if (!(mask & (1u << g)))
            continue;
        const uint32_t *r = rec->query.results[g];
        // Each GPU's four words are the begin value, then the end value, low halves first. Begin
        // words FFFFFFF0, 0 and end words 10, 1 (hex) give 0x100000010 - 0xFFFFFFF0 = 32.
        const uint64_t begin = uint64_t(r[1]) << 32 | r[0], end = uint64_t(r[3]) << 32 | r[2];
        sum += end - begin;
    }
    if (id == 4 || id == 5)
        return sum != 0 ? 1 : 0;
    return sum;
}

// May be called repeatedly. While a basic counter is still begun, or its query is incomplete,
// nothing is written and available keeps the 0 set by begin.
uintptr_t HwGetCounter(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *c = reinterpret_cast<__GlCounterObject *>(object);
    if (!hw || !c)
        return 0;
    if (!c->hwRecord) { // never measured: nothing counted
        WriteResult(c, 0);
        return 0;
    }
    if (c->pipelineKind) {
        // Extended answers do not depend on the state, so they come at once even if the counter
        // was not ended.
        const uint32_t id = static_cast<const ExtendedCounter *>(c->hwRecord)->id;
        if (id == 16) {
            const __CilChip *chip = hw->device.cil.chip;
            WriteResult(c, chip ? chip->memorySize : 0);
        } else if (id <= 24) {
            WriteResult(c, 0);
        } else {
            // The sampled counter sets are not read back here: nothing is
            // written, and the call does not wait for what never comes.
            WGL_NOT_BUILT("the sampled counter sets of counters 25 to 29");
            c->available = 1;
        }
        return 0;
    }
    auto *rec = static_cast<__GlHwQueryRecord *>(c->hwRecord);
    if (rec->state == 0) { // its begin or end could not be sent
        WriteResult(c, 0);
        return 0;
    }
    // State 2 is polled again on each call until both halves are complete. Moving to 3 lets later
    // reads answer from the stored results without another flush or query.
    if (rec->state == 2) {
        if (__CmDevice *cm = hw->device.cil.cm)
            cmFlushAll(cm);
        cilGetQueryData(&rec->query, &hw->device.cil);
        if ((rec->query.state & kQueryComplete) != kQueryComplete)
            return 0;
        rec->state = 3;
    }
    if (rec->state == 3)
        WriteResult(c, BasicResult(hw, c->counter, rec));
    return 0;
}

} // namespace

const __GlHwCounterRecord *__glHwCounterTable()
{
    // call_once keeps threads from filling the table together; later calls go straight to the
    // finished records.
    std::call_once(g_counterTableBuilt, [] {
        for (uint32_t i = 0; i < kGlHwCounterRecords; i++) {
            const CounterRow &r = kCounterRows[i];
            __GlHwCounterRecord &out = g_counterTable[i];
            // Clears the reserved words too, which applications receive as part of the record.
            out = __GlHwCounterRecord{};
            out.id = r.id;
            out.name = r.name;
            out.description = r.description;
            out.low = r.low;
            out.high = r.high;
            out.scale = r.scale;
            out.kind = r.kind;
        }
    });
    return g_counterTable;
}

void __glHwInstallCounterProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwGetNumCounters] = HwCounterCount;
    s[kGlHwGetCounterInfo] = HwCounterInfo;
    s[kGlHwCounterSelect] = HwDeleteCounter;
    s[kGlHwBeginCounter] = HwBeginCounter;
    s[kGlHwEndCounter] = HwEndCounter;
    s[kGlHwGetCounter] = HwGetCounter;
}
