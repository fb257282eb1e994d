// The scheduler's timeout detection and recovery, as the operating system
// does it: a submission not done within the timeout delay gets a preemption
// request; when that does not land within the delay either, the graphics
// kernel collects the miniport's debug report, resets it from the timeout
// and restarts it. Every submission still outstanding then counts as
// aborted (its fence as done), and new submissions take the fences after.
#include <cstring>

#include "kernel_state.h"
#include "sim/clock.h"

namespace simdxgk
{
namespace
{

using namespace detail;

template <typename Fn> Fn TimeoutSlot(PVOID slot)
{
    return reinterpret_cast<Fn>(slot);
}

// Fences are compared modulo 2^32.
bool Done(UINT fence, UINT completed)
{
    return static_cast<int32_t>(fence - completed) <= 0;
}

UINT Completed(AdapterRecord *record)
{
    auto found = record->lastCompleted.find(0);
    return found == record->lastCompleted.end() ? 0 : found->second;
}

NTSTATUS RequestPreemption(AdapterRecord *record, UINT fence)
{
    auto preempt = TimeoutSlot<PDXGKDDI_PREEMPTCOMMAND>(State().table.DxgkDdiPreemptCommand);
    if (!preempt)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_PREEMPTCOMMAND args = {};
    args.PreemptionFenceId = fence;
    record->recoveryLog.push_back("preempt");
    return preempt(record->context, &args);
}

void Recover(AdapterRecord *record)
{
    const DRIVER_INITIALIZATION_DATA &table = State().table;
    record->timeouts++;
    if (auto collect = TimeoutSlot<PDXGKDDI_COLLECTDBGINFO>(table.DxgkDdiCollectDbgInfo)) {
        std::vector<char> text(record->dbgInfoSize + 1, 0);
        DXGKARG_COLLECTDBGINFO args = {};
        args.pBuffer = text.data();
        args.BufferSize = record->dbgInfoSize;
        record->recoveryLog.push_back("collect");
        collect(record->context, &args);
        record->dbgInfo.assign(text.data(), strnlen(text.data(), record->dbgInfoSize));
    }
    if (auto reset = TimeoutSlot<PDXGKDDI_RESETFROMTIMEOUT>(table.DxgkDdiResetFromTimeout)) {
        record->recoveryLog.push_back("reset");
        reset(record->context);
    }
    if (auto restart = TimeoutSlot<PDXGKDDI_RESTARTFROMTIMEOUT>(table.DxgkDdiRestartFromTimeout)) {
        record->recoveryLog.push_back("restart");
        restart(record->context);
    }
    record->aborted += static_cast<unsigned>(record->submitTimes.size());
    record->submitTimes.clear();
    record->lastCompleted[0] = record->lastSubmitted;
    record->preemptPending = false;
}

// One look at one adapter; true when it asked the miniport for something.
bool Watch(AdapterRecord *record)
{
    const UINT completed = Completed(record);
    for (auto it = record->submitTimes.begin(); it != record->submitTimes.end();)
        it = Done(it->first, completed) ? record->submitTimes.erase(it) : std::next(it);
    const uint64_t now = sim::ClockNow();
    if (record->preemptPending) {
        if (record->lastPreempted == record->nextPreemptFence - 1) {
            // The GPU answered: it is alive; measure the rest from now.
            record->preemptPending = false;
            for (auto &entry : record->submitTimes)
                entry.second = now;
            return false;
        }
        if (now - record->preemptTime <= record->timeoutDelay)
            return false;
        Recover(record);
        return true;
    }
    if (record->submitTimes.empty())
        return false;
    uint64_t oldest = UINT64_MAX;
    for (const auto &entry : record->submitTimes)
        oldest = std::min(oldest, entry.second);
    if (now - oldest <= record->timeoutDelay)
        return false;
    record->preemptPending = true;
    record->preemptTime = now;
    RequestPreemption(record, record->nextPreemptFence++);
    return true;
}

bool &Watching()
{
    static bool watching = false;
    return watching;
}

} // namespace

namespace detail
{
bool WatchTimeouts()
{
    if (Watching())
        return false;
    Watching() = true;
    bool acted = false;
    for (auto &record : State().adapters)
        if (record->started && record->timeoutWatch)
            acted = Watch(record.get()) || acted;
    Watching() = false;
    return acted;
}
} // namespace detail

void SetTimeoutDetection(int index, bool on, uint64_t delay)
{
    if (AdapterRecord *record = Find(index)) {
        record->timeoutWatch = on;
        record->timeoutDelay = delay;
    }
}

void SetDbgInfoSize(int index, UINT bytes)
{
    if (AdapterRecord *record = Find(index))
        record->dbgInfoSize = bytes;
}

NTSTATUS Preempt(int index, UINT *fence)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->started)
        return STATUS_INVALID_PARAMETER;
    const UINT id = record->nextPreemptFence++;
    if (fence)
        *fence = id;
    return RequestPreemption(record, id);
}

unsigned TimeoutCount(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->timeouts : 0;
}

unsigned AbortedCount(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->aborted : 0;
}

const std::string &DbgInfo(int index)
{
    static const std::string none;
    AdapterRecord *record = Find(index);
    return record ? record->dbgInfo : none;
}

const std::vector<std::string> &RecoveryLog(int index)
{
    static const std::vector<std::string> none;
    AdapterRecord *record = Find(index);
    return record ? record->recoveryLog : none;
}

} // namespace simdxgk
