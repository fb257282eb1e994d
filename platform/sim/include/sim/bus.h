#pragma once
// The physical address space and the I/O ports of the simulated machine.
//
// Devices (the simulated adapter, system memory handed out as page frames)
// register physical ranges backed by host memory. Mapping a physical range
// (MmMapIoSpace, DxgkCbMapMemory, ...) yields a host pointer into that
// backing, so plain memory (a frame buffer, a page of system memory) can be
// read and written directly. A range may also carry register behaviour: the
// platform's register routines (READ_REGISTER_ULONG and friends) look the
// pointer up and call the range's handlers instead of touching memory.
#include <cstdint>
#include "sim/export.h"

namespace sim::bus {

// width is 1, 2 or 4 bytes; offset is from the start of the range.
using RegisterRead = uint32_t (*)(void *context, uint32_t offset, int width);
using RegisterWrite = void (*)(void *context, uint32_t offset, uint32_t value, int width);

struct PhysicalRange {
    uint64_t physical = 0;
    uint32_t size = 0;
    uint8_t *host = nullptr;          // backing memory, size bytes, owned by the device
    RegisterRead read = nullptr;      // null: plain memory
    RegisterWrite write = nullptr;
    void *context = nullptr;
};

// Adds a range; ranges never overlap (an overlapping one is refused with -1).
SIM_API int AddPhysicalRange(const PhysicalRange &range);
SIM_API void RemovePhysicalRange(int id);

// Host pointer for [physical, physical + size) when it lies inside one range,
// else null. This is what the platform's mapping routines return.
SIM_API uint8_t *HostFromPhysical(uint64_t physical, uint32_t size);
// The inverse: physical address of a host pointer inside a range; false when
// the pointer belongs to no range.
SIM_API bool PhysicalFromHost(const volatile void *host, uint64_t *physical);

// Register access through a mapped pointer. A pointer inside a range with
// handlers goes to them; inside a plain range it reads or writes memory; a
// pointer in no range is a fault of the caller and aborts the test run.
// Each access charges kRegisterAccessCost to the virtual clock.
SIM_API uint32_t RegisterAccessRead(const volatile void *address, int width);
SIM_API void RegisterAccessWrite(volatile void *address, uint32_t value, int width);

// I/O ports.
using PortRead = uint32_t (*)(void *context, uint16_t port, int width);
using PortWrite = void (*)(void *context, uint16_t port, uint32_t value, int width);
SIM_API int AddPortRange(uint16_t first, uint16_t count, PortRead read, PortWrite write, void *context);
SIM_API void RemovePortRange(int id);
// A port nobody claims reads as all ones and swallows writes.
SIM_API uint32_t PortIn(uint16_t port, int width);
SIM_API void PortOut(uint16_t port, uint32_t value, int width);

// Forgets every range and port handler.
SIM_API void Reset();

} // namespace sim::bus
