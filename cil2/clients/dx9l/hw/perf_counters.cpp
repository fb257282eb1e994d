#include "hw/perf_counters.h"

#include <cstring>

#include "cm/cm.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "state/counters.h"

namespace
{

constexpr uint32_t kTagCounters = osTag("DQx5");

// A GPU query block in the record's 1,048-byte slot.
static_assert(sizeof(CilCounterQuery) <= kPerfLayoutGpu.blockBytes, "a counter query fits its block");
static_assert(kCilCounterAreaBytes == kPerfLayoutGpu.resultUsed, "one GPU's area holds the 64 counters");

// The record's own words, behind the kind's record: which snapshots were
// taken and the one-shot skip.
struct PerfCounterWords {
    uint32_t pending; // bit 0 A taken (or armed), bit 1 B
    uint32_t skip;
};
constexpr uint32_t kPendingPair = 3;

uint8_t *At(HwResource *resource, uint32_t offset)
{
    return reinterpret_cast<uint8_t *>(resource) + offset;
}

PerfCounterWords &PerfWords(HwResource *resource)
{
    return *reinterpret_cast<PerfCounterWords *>(At(resource, PerfCounterLayoutOf(resource->format).recordBytes));
}

bool GpuKind(uint32_t format)
{
    return format == kHwKindCounterHc || format == kHwKindCounterEu;
}

CilCounterQuery *Query(HwResource *resource, uint32_t which)
{
    const PerfCounterLayout &l = PerfCounterLayoutOf(resource->format);
    return reinterpret_cast<CilCounterQuery *>(At(resource, which ? l.blockB : l.blockA));
}

uint64_t Load(const uint8_t *at)
{
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void Store(uint8_t *at, uint64_t v)
{
    std::memcpy(at, &v, sizeof v);
}

// result[i] = b[i] - a[i]; the kept counters are copied from b.
void Differences(uint8_t *result, const uint8_t *a, const uint8_t *b, uint32_t counters, bool keepFiveSix)
{
    for (uint32_t i = 0; i < counters; i++) {
        const uint64_t after = Load(b + 8 * i);
        Store(result + 8 * i, keepFiveSix && (i == 5 || i == 6) ? after : after - Load(a + 8 * i));
    }
}

// The driver's statistics (seven 64-bit counters): submissions and queued
// buffers summed over the contexts, two reserved, and as they stand
// the first context's queued count of its last submission and its run of
// submissions with queued buffers. Then the kernel's shared block.
void StatisticsSnapshot(HardwareDevice *hw, uint8_t *block)
{
    std::memset(block, 0, kPerfLayoutStats.blockBytes);
    __CilDevice *cil = hw->cil;
    uint64_t driver[kPerfDriverStatsBytes / 8] = {};
    if (cil && cil->cm) {
        const __CmDevice *cm = cil->cm;
        for (uint32_t c = 0; c < cm->contextCount && c < kCmMaxContexts; c++) {
            if (const __CmContext *context = cm->contexts[c]) {
                driver[0] += context->submissions;
                driver[1] += context->queuedSum;
                if (c == 0) {
                    driver[5] = context->queuedBuffers;
                    driver[6] = context->queuedRun;
                }
            }
        }
    }
    std::memcpy(block, driver, sizeof driver);
    if (cil && cil->kmdSharedBuffer)
        std::memcpy(block + kPerfDriverStatsBytes, cil->kmdSharedBuffer, kPerfKernelStatsBytes);
}

// The counter escape's 512 bytes into an escape block.
HRESULT EscapeSnapshot(HardwareDevice *hw, uint8_t *block, uint32_t selector)
{
    CilCounterQuery query{};
    const HRESULT status = perfReadCountersEscape(&query, hw->cil, selector);
    if (SUCCEEDED(status))
        std::memcpy(block, query.results[0], kPerfLayoutEscape.blockBytes);
    return status;
}

// The armed slots of a GPU kind: before and after the draw.
CilCounterQuery **ArmedSlot(HardwareDevice *hw, uint32_t format, uint32_t after)
{
    return &hw->counterSampleRequests[(format == kHwKindCounterEu ? 2 : 0) + after];
}

} // namespace

bool IsPerfCounterKind(uint32_t format)
{
    return GpuKind(format) || format == kHwKindCounterMc || format == kHwKindCounterDs;
}

const PerfCounterLayout &PerfCounterLayoutOf(uint32_t format)
{
    if (format == kHwKindCounterMc)
        return kPerfLayoutEscape;
    if (format == kHwKindCounterDs)
        return kPerfLayoutStats;
    return kPerfLayoutGpu;
}

HRESULT CreatePerfCounterResource(HardwareDevice *hw, D3DDDIARG_CREATERESOURCE *c)
{
    const uint32_t format = c->Format;
    // The counter group is chosen by the first surface's size.
    if (GpuKind(format) && (!c->pSurfList || c->SurfCount == 0))
        return E_INVALIDARG;
    const PerfCounterLayout &l = PerfCounterLayoutOf(format);
    const uint32_t bytes = l.recordBytes + sizeof(PerfCounterWords);
    void *block = nullptr;
    if (osAllocUserMem(bytes, kTagCounters, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto *resource = static_cast<HwResource *>(block);
    resource->format = format;
    resource->privateKind = 1;
    if (GpuKind(format)) {
        const D3DDDI_SURFACEINFO &first = c->pSurfList[0];
        const uint32_t group = ((first.Height & 0x1FE) << 7) | (first.Width >> 1);
        HRESULT status = perfCreateCounterPool(hw->cil, &hw->counters);
        if (SUCCEEDED(status))
            status = perfCreateQuery(hw->cil, &hw->counters, Query(resource, 0), group);
        if (SUCCEEDED(status))
            status = perfCreateQuery(hw->cil, &hw->counters, Query(resource, 1), group);
        if (FAILED(status)) {
            perfDestroyQuery(&hw->counters, Query(resource, 0));
            perfDestroyQuery(&hw->counters, Query(resource, 1));
            osFreeUserMem(block);
            return status;
        }
    }
    c->hResource = block;
    return S_OK;
}

HRESULT ReadPerfCounterResource(HardwareDevice *hw, D3DDDIARG_LOCK *lock)
{
    auto *resource = static_cast<HwResource *>(lock->hResource);
    const uint32_t format = resource->format;
    const PerfCounterLayout &l = PerfCounterLayoutOf(format);
    uint8_t *result = At(resource, l.result);
    lock->pSurfData = result;
    lock->Pitch = 0;
    lock->SlicePitch = 0;
    if ((PerfWords(resource).pending & kPendingPair) != kPendingPair) {
        std::memset(result, 0, l.resultUsed);
        return S_OK;
    }
    if (GpuKind(format)) {
        CilCounterQuery *a = Query(resource, 0), *b = Query(resource, 1);
        cilFlushAllGpus(hw->cil);
        const HRESULT readA = perfReadCountersLocked(hw->cil, &hw->counters, a);
        const HRESULT readB = perfReadCountersLocked(hw->cil, &hw->counters, b);
        if (FAILED(readA) || FAILED(readB)) {
            lock->Pitch = 1; // the error mark; the result area stays as it is
            return S_OK;
        }
        Differences(result, a->results[0], b->results[0], l.counters, false);
    } else {
        Differences(result, At(resource, l.blockA), At(resource, l.blockB), l.counters, format == kHwKindCounterDs);
    }
    return S_OK;
}

HRESULT CommandPerfCounterResource(HwResource *resource, HardwareDevice *hw)
{
    const uint32_t format = resource->format;
    const PerfCounterLayout &l = PerfCounterLayoutOf(format);
    uint32_t area[2];
    std::memcpy(area, At(resource, l.result), sizeof area);
    if (area[0] != kPerfCommandTag)
        return S_OK;
    PerfCounterWords &words = PerfWords(resource);
    if (words.skip) {
        words.skip = 0;
        return S_OK;
    }
    const uint32_t command = area[1];
    if (command < 1 || command > 5)
        return E_INVALIDARG;
    if (command == 3) {
        words.skip = 1;
        return S_OK;
    }
    // 'QxMC' and 'QxDS' take commands 4 and 5 as 1.
    const uint32_t which = GpuKind(format) ? (command - 1) % 3 : (command == 2 ? 1 : 0);
    HRESULT status = S_OK;
    if (GpuKind(format)) {
        CilCounterQuery *query = Query(resource, which);
        if (command >= 4) {
            *ArmedSlot(hw, format, which) = query;
        } else if (format == kHwKindCounterHc) {
            status = perfSampleCounters(hw->cil, &hw->counters, query, nullptr);
        } else {
            status = perfSampleEuCounters(hw->cil, &hw->counters, query, nullptr);
        }
    } else if (format == kHwKindCounterMc) {
        status = EscapeSnapshot(hw, At(resource, which ? l.blockB : l.blockA), which);
    } else {
        StatisticsSnapshot(hw, At(resource, which ? l.blockB : l.blockA));
    }
    if (SUCCEEDED(status))
        words.pending |= 1u << which;
    return status;
}

HRESULT DestroyPerfCounterResource(HwResource *resource, HardwareDevice *hw)
{
    if (!IsPerfCounterKind(resource->format))
        return E_INVALIDARG;
    if (GpuKind(resource->format)) {
        for (uint32_t which = 0; which < 2; which++) {
            CilCounterQuery *query = Query(resource, which);
            // A block still armed for the next draw is disarmed first.
            CilCounterQuery **armed = ArmedSlot(hw, resource->format, which);
            if (*armed == query)
                *armed = nullptr;
            perfDestroyQuery(&hw->counters, query);
        }
    }
    osFreeUserMem(resource);
    return S_OK;
}
