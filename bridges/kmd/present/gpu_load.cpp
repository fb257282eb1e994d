// The GPU load: the flips sample the busy history of every linked GPU once
// a second into the shared GPU-load record, whose slots user mode reads
// while it holds the record's lock word.
#include <cstring>

#include "command/submission.h"
#include "core/adapter.h"
#include "present/present.h"
#include "services/services.h"

namespace
{

constexpr LONGLONG kSampleInterval = 10000000; // one second in 100-ns units
constexpr ULONG kMaxLinks = 4;

} // namespace

HRESULT QxgmSampleGpuLoad(QxgmAdapter *adapter, ULONG *percent)
{
    QxgmPresentState &state = adapter->Present;
    const QxgmSubmissionState &sub = adapter->Submission;
    QxgmBusyRecord ring[QXGM_BUSY_RECORDS];
    std::memcpy(ring, sub.HistoryRing[0], sizeof ring);
    const ULONG current = sub.HistoryIndex[0] % QXGM_BUSY_RECORDS;
    const LONGLONG now = QxgmSystemTime();
    const LONGLONG since = state.Sampled ? state.SampledTime : now;
    const bool busyNow = sub.BusyEntryOpen != 0;
    LONGLONG busy = 0;
    const LONGLONG total = now - since;
    bool anyRecord = false;
    // Walk back from the newest record: each one's state lasts until the
    // next record (or now), counted only inside the interval; the record
    // from before the interval covers its start.
    LONGLONG end = now;
    for (ULONG step = 0; step < QXGM_BUSY_RECORDS - 1; step++) {
        const QxgmBusyRecord &r = ring[(current + QXGM_BUSY_RECORDS - step) % QXGM_BUSY_RECORDS];
        if (r.Time > end)
            break; // older than the ring's start: nothing more to read
        const LONGLONG from = r.Time > since ? r.Time : since;
        if (r.Busy)
            busy += end - from;
        if (r.Time <= since)
            break;
        anyRecord = true;
        end = r.Time;
    }
    state.SampledIndex = current;
    state.SampledTime = now;
    state.Sampled = TRUE;
    if (total <= 0 || total < busy)
        return E_FAIL;
    if (!anyRecord) {
        *percent = busyNow ? 100 : 0;
        return S_OK;
    }
    *percent = static_cast<ULONG>(busy * 100 / total);
    return S_OK;
}

VOID QxgmUpdateGpuLoad(QxgmAdapter *adapter)
{
    QxgmPresentState &state = adapter->Present;
    const LONGLONG now = QxgmSystemTime();
    if (now - state.LastLoadSampleTime <= kSampleInterval)
        return;
    state.LastLoadSampleTime = now;
    const ULONG links = adapter->LinksInChain > 1 ? adapter->LinksInChain : 1;
    for (ULONG i = 0; i < links && i < kMaxLinks; i++) {
        QxgmAdapter *linked = links == 1 ? adapter : QxgmFindLinkedAdapter(adapter, i);
        ULONG percent = 0;
        if (!linked || QxgmSampleGpuLoad(linked, &percent) != S_OK)
            continue;
        PULONG record = adapter->ClockShared;
        if (!record)
            continue;
        // A process that holds the lock only holds the update off.
        auto *lock = reinterpret_cast<volatile LONG *>(&record[QXGM_GPU_LOAD_LOCK_WORD]);
        if (InterlockedCompareExchange(lock, 1, 0) != 0)
            continue;
        record[QXGM_GPU_LOAD_FIRST_WORD + i] = percent;
        InterlockedExchange(lock, 0);
    }
}
