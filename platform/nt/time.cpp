// System time, counters, stalls and processors, all on the virtual clock.
#include "nt_internal.h"
#include "sim/clock.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

constexpr ULONG kTimeIncrement = 156250; // 15.625 ms clock tick, 100 ns units
constexpr uint64_t kClockHz = 10000000;  // 100 ns units per second

struct TimeState {
    // The default equals kClockHz, so the performance counter then equals the virtual clock unit
    // for unit.
    uint64_t performanceFrequency = 10000000;
    ULONG processors = 1;
    std::vector<ULONG> stalls;
};

TimeState &TimeGlobals()
{
    // Allocated once and not freed, so the state stays usable while other static objects are
    // destroyed at exit.
    static TimeState *state = new TimeState;
    return *state;
}

// Each query of the time takes a little time itself.
uint64_t QueryNow()
{
    sim::ClockAdvance(kTimeQueryCost);
    return sim::ClockNow();
}

} // namespace

void SetPerformanceFrequency(uint64_t hz)
{
    // Zero is stored as 1, so a caller that divides by the reported frequency does not divide by
    // zero.
    TimeGlobals().performanceFrequency = hz ? hz : 1;
}
void SetActiveProcessorCount(ULONG count)
{
    TimeGlobals().processors = count ? count : 1;
}
const std::vector<ULONG> &Stalls()
{
    // This is a live reference, not a copy: later stalls append to it, and ClearStalls or
    // ResetTime empties it.
    return TimeGlobals().stalls;
}
void ClearStalls()
{
    TimeGlobals().stalls.clear();
}

namespace detail
{
void ResetTime()
{
    TimeGlobals().performanceFrequency = 10000000;
    TimeGlobals().processors = 1;
    TimeGlobals().stalls.clear();
}
} // namespace detail
} // namespace simnt

using namespace simnt;

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = static_cast<LONGLONG>(kBootSystemTime + QueryNow());
}

ULONGLONG NTAPI KeQueryInterruptTime(VOID)
{
    return QueryNow();
}

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    uint64_t now = QueryNow();
    uint64_t hz = TimeGlobals().performanceFrequency;
    if (PerformanceFrequency)
        PerformanceFrequency->QuadPart = static_cast<LONGLONG>(hz);
    // Whole seconds and the remainder are scaled apart. With now 25,000,000 and hz 3,000,000 this
    // gives 2 * 3,000,000 + 5,000,000 * 3,000,000 / 10,000,000 = 7,500,000.
    LARGE_INTEGER counter;
    // now * hz / kClockHz without overflowing 64 bits.
    counter.QuadPart = static_cast<LONGLONG>(now / kClockHz * hz + now % kClockHz * hz / kClockHz);
    return counter;
}

VOID NTAPI KeQueryTickCount(PLARGE_INTEGER TickCount)
{
    TickCount->QuadPart = static_cast<LONGLONG>(QueryNow() / kTimeIncrement);
}

ULONG NTAPI KeQueryTimeIncrement(VOID)
{
    return kTimeIncrement;
}

VOID NTAPI KeStallExecutionProcessor(ULONG MicroSeconds)
{
    TimeGlobals().stalls.push_back(MicroSeconds);
    // One microsecond is ten clock units. The cast widens first, so a large ULONG cannot wrap in
    // the product.
    sim::ClockAdvance(static_cast<uint64_t>(MicroSeconds) * 10);
}

ULONG NTAPI KeQueryActiveProcessorCount(PKAFFINITY ActiveProcessors)
{
    ULONG count = TimeGlobals().processors;
    // Four processors give (1 << 4) - 1 = 0xF. From 32 on the mask is all ones, because shifting a
    // 32-bit value by 32 or more is undefined.
    if (ActiveProcessors)
        *ActiveProcessors =
            count >= 32 ? ~static_cast<KAFFINITY>(0) : (static_cast<KAFFINITY>(1) << count) - 1;
    return count;
}
