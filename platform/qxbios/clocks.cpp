// The video BIOS's clock, voltage and re-post services over the simulated
// adapter's power model (sim/power.h): CBiosSetClock, the VCP clocks, the
// OEM clock calls of INT 10h (AX 0x4F14, BX 0x0005 set and 0x0105 get, MHz
// x 10,000 in EDI), the voltage function, and CBiosPost and the strap
// service answering scripted results in turn.
#include <deque>

#include "library_state.h"
#include "sim/adapter.h"
#include "sim/power.h"

namespace qxbios
{
namespace
{

struct Results {
    // The two queues are independent: running a post does not use up a strap result.
    std::deque<ULONG> post, strap;
};

Results &R()
{
    static auto *results = new Results;
    return *results;
}

// Null when the context, its adapter or the model is absent. Callers test for it before they touch
// a clock.
simhw::PowerModel *PowerOf(BiosContext *c)
{
    return c && c->adapter ? simhw::PowerModel::Of(*c->adapter) : nullptr;
}

ULONG Mhz(ULONG value)
{
    // Rounds to the nearest MHz: 1,664,999 gives 166 and 1,665,000 gives 167.
    return (value + 5000) / 10000;
}

// Takes the oldest scripted result. An empty queue gives no value, which stays distinct from a
// scripted 0.
std::optional<ULONG> Next(std::deque<ULONG> &queue)
{
    if (queue.empty())
        return std::nullopt;
    ULONG result = queue.front();
    queue.pop_front();
    return result;
}

} // namespace

// No value means that the operation was not handled here, for want of a model, a record or a known
// name. A refused request gives CBIOS_FAILURE instead.
std::optional<ULONG> RunClockOperation(const char *name, BiosContext *c, PVOID record)
{
    simhw::PowerModel *power = PowerOf(c);
    if (!power || !record)
        return std::nullopt;
    const std::string op = name;
    if (op == "CBiosSetClock") {
        auto *r = static_cast<QxgmBiosSetClockRecord *>(record);
        if (r->Size != sizeof *r)
            return CBIOS_FAILURE;
        if (r->ClockType == 6) {
            // Raising sets internal, engine, memory; lowering the reverse.
            struct Step {
                ULONG bit, type;
                PULONG value;
            };
            // Bit 1 of Flags gives the direction and bits 8, 4 and 2 pick the clocks. Flags 0xB
            // sets internal, then memory; 0xA sets memory, then internal.
            const Step up[3] = {{8, 5, r->InternalValue}, {4, 4, r->EngineValue}, {2, 0, r->MemoryValue}};
            for (int i = 0; i < 3; i++) {
                const Step &s = (r->Flags & 1) ? up[i] : up[2 - i];
                // A chosen clock whose value pointer is null is skipped, and the call still
                // succeeds.
                if ((r->Flags & s.bit) && s.value)
                    power->SetClock(s.type, Mhz(*s.value));
            }
        } else if (r->ClockType == 0 || r->ClockType == 4 || r->ClockType == 5) {
            // Selector 1 runs the clock at its maximum, 2 at the low state.
            const ULONG state = r->Selector == 1 ? 0 : 1;
            // Every selector other than 1 takes state 1. Vcp already gives MHz, so the value does
            // not go through Mhz.
            power->SetClock(r->ClockType, power->Vcp(state, r->ClockType));
        } else {
            return CBIOS_FAILURE;
        }
        if (r->Result)
            *r->Result = 0;
        return CBIOS_SUCCESS;
    }
    if (op == "CBiosGetDefaultClockFromVCP") {
        auto *r = static_cast<QxgmBiosVcpClockRecord *>(record);
        if (r->Size != sizeof *r || !r->Result)
            return CBIOS_FAILURE;
        // A zero from the model leaves the caller's value in *Result untouched, and the call still
        // succeeds.
        if (ULONG mhz = power->Vcp(r->State, r->ClockType))
            *r->Result = mhz;
        return CBIOS_SUCCESS;
    }
    if (op == "CBiosVoltageFunction") {
        auto *r = static_cast<QxgmBiosVoltageRecord *>(record);
        if (r->Size != sizeof *r || !power->voltageFunction)
            return CBIOS_FAILURE;
        if (r->Function == 5) {
            r->Status = 1;
            r->Kind = power->voltageKind;
            r->LevelCount = power->voltageLevels;
            r->CurrentLevel = power->Voltage();
            return CBIOS_SUCCESS;
        }
        // Levels count from 0, so with four levels the targets 0 to 3 are accepted.
        if (r->Function == 2 && r->TargetLevel < power->voltageLevels) {
            power->SetVoltage(static_cast<uint8_t>(r->TargetLevel));
            return CBIOS_SUCCESS;
        }
        return CBIOS_FAILURE;
    }
    return std::nullopt;
}

bool RunClockInt10(BiosContext *c, QxgmInt10Registers &r)
{
    if (!c || (r.Eax & 0xFFFF) != 0x4F14)
        return false;
    const ULONG bx = r.Ebx & 0xFFFF, type = r.Ecx & 0xFFFF;
    // The IGAs' pixel clocks follow their last mode set.
    if ((bx == 0x0105 || bx == 0x0005) && (type == 1 || type == 2)) {
        if (bx == 0x0005)
            c->pixelClock[type - 1] = r.Edi;
        else
            r.Edi = c->pixelClock[type - 1];
        // Only AX carries the status; the upper half of EAX is kept.
        r.Eax = (r.Eax & 0xFFFF0000u) | QXGM_INT10_SUCCESS;
        return true;
    }
    simhw::PowerModel *power = PowerOf(c);
    if (!power)
        return false;
    if (type != 0 && type != 4 && type != 5)
        return false;
    // Setting rounds to whole MHz, so the get below yields multiples of 10,000 and may not return
    // the exact value that was set.
    if (bx == 0x0005)
        power->SetClock(type, Mhz(r.Edi));
    else if (bx == 0x0105)
        r.Edi = power->Clock(type) * 10000;
    else
        return false;
    r.Eax = (r.Eax & 0xFFFF0000u) | QXGM_INT10_SUCCESS;
    return true;
}

std::optional<ULONG> NextPostResult()
{
    return Next(R().post);
}

std::optional<ULONG> NextStrapResult()
{
    return Next(R().strap);
}

namespace
{

bool Succeeded(ULONG result)
{
    // Result 16 counts as success for the side effects, but callers still receive it unchanged.
    return result == CBIOS_SUCCESS || result == 16;
}

} // namespace

ULONG RunPost(BiosContext *c, PVOID)
{
    // With no script left the post succeeds. A scripted failure leaves the power model as it was.
    const ULONG result = NextPostResult().value_or(CBIOS_SUCCESS);
    if (Succeeded(result))
        if (simhw::PowerModel *power = PowerOf(c))
            power->Post();
    return result;
}

ULONG RunStrapService(BiosContext *c, PVOID record)
{
    // The result is taken before the record is checked, so a call with a bad record still uses up
    // one scripted answer.
    const ULONG result = NextStrapResult().value_or(CBIOS_SUCCESS);
    auto *r = static_cast<const QxgmBiosStrapRecord *>(record);
    // Nothing is written in these cases, yet the scripted result is returned. Unlike the clock
    // records, a Size larger than the structure is accepted.
    if (!Succeeded(result) || !c || !c->adapter || !r || r->Size < sizeof *r)
        return result;
    const ULONG count = r->EntryCount < 10 ? r->EntryCount : 10;
    for (ULONG i = 0; i < count; i++) {
        const QxgmBiosStrapEntry &e = r->Entries[i];
        const uint8_t old = c->adapter->ReadGroup(e.Group, e.Index);
        // Mask bits that are set keep the old register bits; the clear ones take the new value.
        // Old 0xA5, mask 0xF0 and value 0x3C give 0xA0 | 0x0C = 0xAC.
        c->adapter->WriteGroup(e.Group, e.Index, static_cast<uint8_t>((old & e.Mask) | (e.Value & ~e.Mask)));
    }
    return result;
}

void ForgetClockScripts()
{
    // Drops both queues, so later posts and strap calls fall back to CBIOS_SUCCESS.
    R() = Results{};
}

} // namespace qxbios

namespace simbios
{

void ScriptPostResults(const std::vector<ULONG> &results)
{
    // Replaces whatever was still queued rather than adding to it.
    qxbios::R().post.assign(results.begin(), results.end());
}

void ScriptStrapResults(const std::vector<ULONG> &results)
{
    qxbios::R().strap.assign(results.begin(), results.end());
}

} // namespace simbios
