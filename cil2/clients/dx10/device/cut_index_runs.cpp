// Cut-index runs: a changed range of an index buffer is widened to the runs
// it touches or adjoins, those runs are removed, and the widened window is
// scanned again, so that runs cut or joined by the change come out whole.
#include "device/cut_index_runs.h"

namespace
{

constexpr int32_t kFirstCapacity = 4;

uint32_t IndexBytes(uint32_t format)
{
    return format == kCutIndexR16 ? 2 : 4;
}

bool IsCut(const uint8_t *data, uint32_t index, uint32_t size)
{
    for (uint32_t i = 0; i < size; i++)
        if (data[uint64_t(index) * size + i] != 0xFF)
            return false;
    return true;
}

CutIndexRun *Run(__CilSlotPool *pool, int32_t slot)
{
    return static_cast<CutIndexRun *>(slotPoolSlot(pool, slot));
}

bool Insert(__CilSlotPool *pool, uint32_t first, uint32_t end)
{
    const int32_t slot = slotPoolAlloc(pool);
    if (slot < 0)
        return false;
    Run(pool, slot)->first = first;
    Run(pool, slot)->end = end;
    slotPoolLink(pool, slot, 1); // at the ring's tail
    return true;
}

void FreeAll(__CilSlotPool *pool)
{
    while (pool->usedHead >= 0)
        slotPoolFree(pool->usedHead, pool);
}

} // namespace

bool UpdateCutIndexRuns(__CilSlotPool **list, const uint8_t *data, uint32_t bytes, uint32_t format,
                        uint32_t firstByte, uint32_t endByte)
{
    if (!list)
        return false;
    if (!*list && !(*list = slotPoolCreate(sizeof(CutIndexRun), kFirstCapacity)))
        return false;
    __CilSlotPool *pool = *list;
    const uint32_t size = IndexBytes(format);
    const uint32_t count = data ? bytes / size : 0;
    if (endByte > bytes)
        endByte = bytes;
    uint32_t a = firstByte / size, b = (endByte + size - 1) / size;
    if (b > count)
        b = count;
    if (a >= b)
        return true;
    // The window: the range widened by every run it touches or adjoins,
    // each such run removed (a widened window may reach further runs).
    uint32_t lo = a, hi = b;
    for (int32_t found = 0; found >= 0;) {
        found = -1;
        if (pool->usedHead >= 0) {
            int32_t slot = pool->usedHead;
            do {
                const CutIndexRun *r = Run(pool, slot);
                if (r->first <= hi && r->end >= lo) {
                    found = slot;
                    break;
                }
                slot = slotPoolLinks(pool, slot)->next;
            } while (slot != pool->usedHead);
        }
        if (found >= 0) {
            const CutIndexRun *r = Run(pool, found);
            lo = r->first < lo ? r->first : lo;
            hi = r->end > hi ? r->end : hi;
            slotPoolFree(found, pool);
        }
    }
    // The window scanned again: its maximal stretches become runs.
    bool ok = true;
    for (uint32_t i = lo; i < hi && ok;) {
        if (!IsCut(data, i, size)) {
            i++;
            continue;
        }
        uint32_t end = i + 1;
        while (end < hi && IsCut(data, end, size))
            end++;
        ok = Insert(pool, i, end);
        i = end;
    }
    if (!ok)
        FreeAll(pool);
    return ok;
}

bool RebuildCutIndexRuns(__CilSlotPool **list, const uint8_t *data, uint32_t bytes, uint32_t format)
{
    if (list && *list)
        FreeAll(*list);
    return UpdateCutIndexRuns(list, data, bytes, format, 0, bytes);
}

uint32_t ListCutIndexRuns(__CilSlotPool *pool, CutIndexRun *out, uint32_t capacity)
{
    if (!pool || pool->usedHead < 0)
        return 0;
    // In index order: each pass takes the lowest run above the last.
    uint32_t n = 0;
    uint64_t after = 0;
    for (;;) {
        const CutIndexRun *lowest = nullptr;
        int32_t slot = pool->usedHead;
        do {
            const CutIndexRun *r = Run(pool, slot);
            if (r->first >= after && (!lowest || r->first < lowest->first))
                lowest = r;
            slot = slotPoolLinks(pool, slot)->next;
        } while (slot != pool->usedHead);
        if (!lowest)
            return n;
        if (n < capacity)
            out[n] = *lowest;
        n++;
        after = uint64_t(lowest->end) + 1;
    }
}

void DestroyCutIndexRuns(__CilSlotPool **list)
{
    if (list && *list) {
        slotPoolDestroy(*list);
        *list = nullptr;
    }
}
