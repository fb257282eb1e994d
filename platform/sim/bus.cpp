#include "sim/bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sim/clock.h"

namespace sim::bus {
namespace {

struct Ports {
    uint16_t first;
    uint16_t count;
    PortRead read;
    PortWrite write;
    void *context;
};

struct BusState {
    int nextId = 1;
    std::map<int, PhysicalRange> ranges;
    std::map<int, Ports> ports;
};

BusState &State()
{
    static BusState *state = new BusState;
    return *state;
}

const PhysicalRange *RangeOfHost(const volatile void *address, uint32_t *offset)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(address);
    for (auto &[id, r] : State().ranges) {
        uintptr_t base = reinterpret_cast<uintptr_t>(r.host);
        if (p >= base && p - base < r.size) {
            *offset = static_cast<uint32_t>(p - base);
            return &r;
        }
    }
    return nullptr;
}

[[noreturn]] void Fault(const char *what, const volatile void *address)
{
    std::fprintf(stderr, "sim::bus: %s of unmapped address %p\n", what, const_cast<const void *>(address));
    std::abort();
}

} // namespace

int AddPhysicalRange(const PhysicalRange &range)
{
    if (range.size == 0 || !range.host)
        return -1;
    for (auto &[id, r] : State().ranges) {
        if (range.physical < r.physical + r.size && r.physical < range.physical + range.size)
            return -1;
    }
    int id = State().nextId++;
    State().ranges[id] = range;
    return id;
}

void RemovePhysicalRange(int id) { State().ranges.erase(id); }

uint8_t *HostFromPhysical(uint64_t physical, uint32_t size)
{
    for (auto &[id, r] : State().ranges) {
        if (physical >= r.physical && physical - r.physical + size <= r.size)
            return r.host + (physical - r.physical);
    }
    return nullptr;
}

bool PhysicalFromHost(const volatile void *host, uint64_t *physical)
{
    uint32_t offset;
    const PhysicalRange *r = RangeOfHost(host, &offset);
    if (!r)
        return false;
    *physical = r->physical + offset;
    return true;
}

uint32_t RegisterAccessRead(const volatile void *address, int width)
{
    uint32_t offset;
    const PhysicalRange *r = RangeOfHost(address, &offset);
    if (!r)
        Fault("register read", address);
    ClockAdvance(kRegisterAccessCost);
    if (r->read)
        return r->read(r->context, offset, width);
    uint32_t value = 0;
    std::memcpy(&value, r->host + offset, static_cast<size_t>(width));
    return value;
}

void RegisterAccessWrite(volatile void *address, uint32_t value, int width)
{
    uint32_t offset;
    const PhysicalRange *r = RangeOfHost(address, &offset);
    if (!r)
        Fault("register write", address);
    if (r->write)
        r->write(r->context, offset, value, width);
    else
        std::memcpy(r->host + offset, &value, static_cast<size_t>(width));
    ClockAdvance(kRegisterAccessCost);
}

int AddPortRange(uint16_t first, uint16_t count, PortRead read, PortWrite write, void *context)
{
    int id = State().nextId++;
    State().ports[id] = Ports{first, count, read, write, context};
    return id;
}

void RemovePortRange(int id) { State().ports.erase(id); }

uint32_t PortIn(uint16_t port, int width)
{
    ClockAdvance(kRegisterAccessCost);
    for (auto &[id, p] : State().ports)
        if (port >= p.first && port - p.first < p.count && p.read)
            return p.read(p.context, port, width);
    return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void PortOut(uint16_t port, uint32_t value, int width)
{
    ClockAdvance(kRegisterAccessCost);
    for (auto &[id, p] : State().ports) {
        if (port >= p.first && port - p.first < p.count && p.write) {
            p.write(p.context, port, value, width);
            return;
        }
    }
}

void Reset()
{
    State().ranges.clear();
    State().ports.clear();
}

} // namespace sim::bus
