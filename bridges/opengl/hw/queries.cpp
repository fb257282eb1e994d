// GL query objects on the hardware: each query's record over a common-layer
// query (its kind by the GL target), the lists of ended queries drained in
// their order when a result is asked for, the per-GPU sums, and conditional
// rendering over the query's report command.
#include "hw/queries.h"

#include <cstring>
#include <thread>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/queries.h"
#include "hw/hw_context.h"
#include "variants/variants.h"

namespace
{

// Polls of one query in a drain before it gives up for this call; the GL
// side asks again, with its own bound, so a hung GPU never hangs the caller.
constexpr uint32_t kQueryDrainPolls = 1u << 12;
constexpr uint32_t kQueryComplete = kCilQueryBegun | kCilQueryEnded;

__GlHwQueryRecord *RecordOf(const __GlQueryObject *q)
{
    return static_cast<__GlHwQueryRecord *>(q->hwRecord);
}

uint32_t KindOf(uint32_t target)
{
    switch (target) {
    case gl::GL_TIME_ELAPSED:
        return 2;
    case gl::GL_SAMPLES_PASSED:
        return 4;
    case gl::GL_PRIMITIVES_GENERATED:
        return 7;
    case gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN:
        return 6;
    default:
        return 0;
    }
}

bool PrimitiveTarget(uint32_t target)
{
    return target == gl::GL_PRIMITIVES_GENERATED || target == gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN;
}

void Unlist(__GlHwContext *hw, __GlHwQueryRecord *rec)
{
    if (rec->pendingIndex < 0)
        return;
    __GlHwQueryList &list = hw->queries.lists[rec->pendingList & 1];
    if (uint32_t(rec->pendingIndex) < list.count)
        list.entries[rec->pendingIndex] = nullptr;
    rec->pendingIndex = -1;
}

void Release(__GlContext *gc, __GlHwContext *hw, __GlQueryObject *q)
{
    __GlHwQueryRecord *rec = RecordOf(q);
    if (!rec)
        return;
    Unlist(hw, rec);
    cilDestroyQuery(&rec->query, &hw->device.cil);
    gc->os.free(gc, rec);
    q->hwRecord = nullptr;
}

// Room for 'needed' entries: the capacity doubles (from its start) until
// they fit, the entries kept; false when the storage cannot be made.
bool Reserve(__GlContext *gc, __GlHwQueryList &list, uint32_t needed)
{
    if (needed <= list.capacity)
        return true;
    uint32_t capacity = list.capacity ? list.capacity : kGlHwQueryListStart;
    while (capacity < needed) {
        if (capacity > (1u << 28))
            return false;
        capacity *= 2;
    }
    auto *entries = static_cast<__GlQueryObject **>(gc->os.allocateArray(gc, capacity, sizeof(void *)));
    if (!entries)
        return false;
    if (list.count)
        std::memcpy(entries, list.entries, list.count * sizeof(void *));
    if (list.entries)
        gc->os.free(gc, list.entries);
    list.entries = entries;
    list.capacity = capacity;
    return true;
}

bool Append(__GlContext *gc, __GlHwQueryState &s, uint32_t which, __GlQueryObject *q)
{
    __GlHwQueryList &list = s.lists[which];
    if (!Reserve(gc, list, list.count + 1))
        return false;
    __GlHwQueryRecord *rec = RecordOf(q);
    rec->pendingList = which;
    rec->pendingIndex = int32_t(list.count);
    list.entries[list.count++] = q;
    return true;
}

// The answer of a completed query: per GPU of its mask end - begin, as a
// 64-bit difference that wraps (an end below its begin is the counter's
// wrap, not one less), summed.
uint64_t ResultOf(const __GlHwContext *hw, const __GlHwQueryRecord *rec)
{
    const uint32_t gpus = hw->device.cil.gpuCount ? hw->device.cil.gpuCount : 1;
    const uint32_t mask = gpus < 2 ? 1 : rec->gpuMask;
    uint64_t sum = 0;
    for (uint32_t g = 0; g < gpus && g < kCilMaxGpus; g++) {
        if (!(mask & (1u << g)))
            continue;
        const uint32_t *r = rec->query.results[g];
        const uint64_t begin = uint64_t(r[1]) << 32 | r[0], end = uint64_t(r[3]) << 32 | r[2];
        sum += end - begin;
    }
    return sum;
}

bool Complete(__GlHwContext *hw, __GlHwQueryRecord *rec)
{
    cilGetQueryData(&rec->query, &hw->device.cil);
    return (rec->query.state & kQueryComplete) == kQueryComplete;
}

void Finish(__GlHwContext *hw, __GlQueryObject *q)
{
    __GlHwQueryRecord *rec = RecordOf(q);
    rec->state = 3;
    q->result = ResultOf(hw, rec);
    q->available = 1;
    rec->pendingIndex = -1;
}

// Polls a query until it completes, yielding between polls; false when it
// did not within the bound.
bool Wait(__GlHwContext *hw, __GlHwQueryRecord *rec)
{
    for (uint32_t i = 0; i < kQueryDrainPolls; i++) {
        if (Complete(hw, rec))
            return true;
        std::this_thread::yield();
    }
    return false;
}

void FlushAll(__GlHwContext *hw)
{
    __glHwFlushAll(&hw->device);
    if (hw->device.multiGpu)
        cilFlushAllGpus(&hw->device.cil);
}

// When queries are listed and nothing drains: everything is flushed and the
// current list becomes the draining one.
void StartDrain(__GlHwContext *hw)
{
    __GlHwQueryState &s = hw->queries;
    __GlHwQueryList &current = s.lists[s.current], &other = s.lists[s.current ^ 1];
    if (current.count == 0 || other.count != 0)
        return;
    FlushAll(hw);
    s.current ^= 1;
    s.drainPosition = 0;
}

// Drains in order from the drain position up to and including 'until'
// (every entry with null); stops at a query that does not complete.
void Drain(__GlHwContext *hw, const __GlQueryObject *until)
{
    __GlHwQueryState &s = hw->queries;
    __GlHwQueryList &list = s.lists[s.current ^ 1];
    while (s.drainPosition < list.count) {
        __GlQueryObject *q = list.entries[s.drainPosition];
        if (q) {
            if (!Wait(hw, RecordOf(q)))
                return;
            Finish(hw, q);
            list.entries[s.drainPosition] = nullptr;
        }
        s.drainPosition++;
        if (q && q == until)
            break;
    }
    if (s.drainPosition >= list.count) {
        list.count = 0;
        s.drainPosition = 0;
    }
}

// The available path while another list drains: the draining list's rest
// moves to its front when it is the smaller part, and the current list's
// entries join it, so the object can drain in order.
void MergeIntoDrain(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwQueryState &s = hw->queries;
    __GlHwQueryList &current = s.lists[s.current], &drain = s.lists[s.current ^ 1];
    __glHwFlushAll(&hw->device);
    const uint32_t rest = drain.count - s.drainPosition;
    if (s.drainPosition > rest) {
        for (uint32_t i = 0; i < rest; i++) {
            __GlQueryObject *q = drain.entries[s.drainPosition + i];
            drain.entries[i] = q;
            if (q)
                RecordOf(q)->pendingIndex = int32_t(i);
        }
        drain.count = rest;
        s.drainPosition = 0;
    }
    const uint32_t needed = drain.count + current.count;
    if (needed > drain.capacity && !Reserve(gc, drain, needed * 2))
        return; // both lists stay as they are: the object drains later
    for (uint32_t i = 0; i < current.count; i++) {
        __GlQueryObject *q = current.entries[i];
        if (!q)
            continue;
        RecordOf(q)->pendingList = s.current ^ 1;
        RecordOf(q)->pendingIndex = int32_t(drain.count);
        drain.entries[drain.count++] = q;
    }
    current.count = 0;
}

uintptr_t HwBeginQuery(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *q = reinterpret_cast<__GlQueryObject *>(object);
    if (!hw || !q)
        return uintptr_t(-1);
    __GlHwQueryRecord *rec = RecordOf(q);
    if (rec && rec->target != q->target) {
        Release(gc, hw, q);
        rec = nullptr;
    }
    if (!rec) {
        rec = static_cast<__GlHwQueryRecord *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwQueryRecord)));
        if (!rec)
            return uintptr_t(-1);
        if (FAILED(cilCreateQuery(&rec->query, &hw->device.cil, KindOf(q->target), 0))) {
            gc->os.free(gc, rec);
            return uintptr_t(-1);
        }
        rec->pendingIndex = -1;
        rec->target = q->target;
        rec->made = 1;
        rec->gpuMask = rec->query.gpuMask;
        q->hwRecord = rec;
    }
    if (q->target == gl::GL_SAMPLES_PASSED && hw->device.cil.cm) {
        rec->gpuMask = hw->device.cil.cm->targetMask;
        rec->query.gpuMask = rec->gpuMask;
    }
    if (PrimitiveTarget(q->target))
        hw->queries.primitiveQueries++;
    const int32_t listed = rec->pendingIndex;
    Unlist(hw, rec);
    if (SUCCEEDED(cilBeginQuery(&rec->query, &hw->device.cil)))
        rec->state = 1;
    return uintptr_t(intptr_t(listed));
}

uintptr_t HwEndQuery(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *q = reinterpret_cast<__GlQueryObject *>(object);
    __GlHwQueryRecord *rec = q ? RecordOf(q) : nullptr;
    if (!hw || !rec || rec->state != 1)
        return 0;
    const bool primitives = PrimitiveTarget(rec->target) && hw->queries.primitiveQueries;
    if (primitives)
        hw->queries.primitiveQueries--;
    if (FAILED(cilEndQuery(&rec->query, &hw->device.cil)))
        return 0;
    if (primitives)
        __glHwQueryStreamOutEnd(hw, gc);
    rec->state = 2;
    __GlHwQueryState &s = hw->queries;
    if (!Append(gc, s, s.current, q)) {
        // No room to list it: the lists drain first, and the query is
        // answered on its own when asked for.
        StartDrain(hw);
        Drain(hw, nullptr);
        Append(gc, s, s.current, q);
    }
    return 0;
}

uintptr_t HwGetQueryResult(__GlContext *gc, uintptr_t pname, uintptr_t object, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *q = reinterpret_cast<__GlQueryObject *>(object);
    if (!hw || !q)
        return 0;
    __GlHwQueryRecord *rec = RecordOf(q);
    if (!rec || rec->state != 2) {
        // Never measured (no record, or its begin or end could not be
        // sent): 0; a result already taken stays.
        if (!rec || rec->state != 3) {
            q->result = 0;
            q->available = 1;
        }
        return 1;
    }
    __GlHwQueryState &s = hw->queries;
    if (pname == gl::GL_QUERY_RESULT) {
        StartDrain(hw);
        if (rec->pendingIndex >= 0 && rec->pendingList != s.current)
            Drain(hw, q);
        else if (rec->pendingIndex < 0 && Wait(hw, rec)) // not listed
            Finish(hw, q);
        else if (rec->pendingIndex >= 0) { // still current while another list drains
            Drain(hw, nullptr);
            StartDrain(hw);
            Drain(hw, q);
        }
        return q->available;
    }
    if (pname != gl::GL_QUERY_RESULT_AVAILABLE)
        return 0;
    StartDrain(hw);
    if (rec->pendingIndex >= 0 && rec->pendingList == s.current && s.lists[s.current ^ 1].count)
        MergeIntoDrain(gc, hw);
    if (!Complete(hw, rec))
        return 0;
    if (rec->pendingIndex >= 0 && rec->pendingList != s.current)
        Drain(hw, q);
    else if (rec->pendingIndex < 0)
        Finish(hw, q);
    return q->available;
}

uintptr_t HwFreeQuery(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *q = reinterpret_cast<__GlQueryObject *>(object);
    if (hw && q)
        Release(gc, hw, q);
    return 1;
}

uintptr_t HwBeginConditionalRender(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *q = reinterpret_cast<__GlQueryObject *>(object);
    __GlHwQueryRecord *rec = q ? RecordOf(q) : nullptr;
    if (!hw || !rec)
        return 0;
    switch (gc->queries.condRenderMode) {
    case gl::GL_QUERY_WAIT:
    case gl::GL_QUERY_BY_REGION_WAIT:
        rec->condFlags &= ~kGlQueryNoWait;
        break;
    case gl::GL_QUERY_NO_WAIT:
    case gl::GL_QUERY_BY_REGION_NO_WAIT:
        rec->condFlags |= kGlQueryNoWait;
        break;
    default:
        return 0;
    }
    const __GlConditionalQuery command = {rec->condFlags, rec->query.reportWord};
    return uintptr_t(cilBeginConditionalRender(&command, &hw->device.cil));
}

uintptr_t HwEndConditionalRender(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    auto *q = reinterpret_cast<__GlQueryObject *>(object);
    __GlHwQueryRecord *rec = q ? RecordOf(q) : nullptr;
    if (!hw)
        return 0;
    const __GlConditionalQuery command = {rec ? rec->condFlags : 0, rec ? rec->query.reportWord : 0};
    return uintptr_t(cilEndConditionalRender(&command, &hw->device.cil));
}

} // namespace

void __glHwInstallQueryProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwBeginQuery] = HwBeginQuery;
    s[kGlHwEndQuery] = HwEndQuery;
    s[kGlHwGetQueryResult] = HwGetQueryResult;
    s[kGlHwFreeQuery] = HwFreeQuery;
    s[kGlHwBeginConditionalRender] = HwBeginConditionalRender;
    s[kGlHwEndConditionalRender] = HwEndConditionalRender;
}

void __glHwTermQueryState(__GlContext *gc)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return;
    for (__GlHwQueryList &list : hw->queries.lists) {
        if (list.entries)
            gc->os.free(gc, list.entries);
        list = {};
    }
}
