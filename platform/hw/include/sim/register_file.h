#pragma once
// The register file of the simulated adapter: the memory-mapped register
// window, where each 32-bit register can carry behaviour of its own.
//
// A register with no behaviour is plain memory. A register can be made
// read-only in some bits, write-one-to-clear in others, busy (bits that stay
// set for a number of virtual-clock ticks or reads, as hardware that is
// polled until it is done), or carry read and write hooks that a test or a
// block of the device model installs. A block can also claim a whole range
// of offsets (a command port, a ring's registers) and answer it itself.
//
// Behaviour is kept per aligned 32-bit register; byte and 16-bit accesses
// act on their lanes of it. Every access is recorded in the adapter's access
// log.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/export.h"

namespace simhw
{

enum class Space : uint8_t {
    Mmio,   // the register window (offset from its start)
    Port,   // I/O port (offset = port number)
    Group,  // indexed register group (group, offset = index)
    Config, // PCI configuration space (bdf, offset)
};
enum class Op : uint8_t { Read, Write };

// One access. Configuration-space transfers through the direct routines
// are one entry each, with width 0 and value = the bytes transferred.
struct Access {
    uint64_t time = 0; // virtual clock when it happened
    Space space = Space::Mmio;
    Op op = Op::Read;
    uint8_t width = 0; // bytes
    uint8_t group = 0; // Space::Group
    uint16_t bdf = 0;  // Space::Config: bus << 8 | device << 3 | function
    uint32_t offset = 0;
    uint32_t value = 0;
};

class SIM_API AccessLog
{
  public:
    void Record(const Access &access);
    const std::vector<Access> &Entries() const { return entries_; }
    void Clear() { entries_.clear(); }
    // Off: nothing is recorded (long polling loops in a test that does not
    // look at the log).
    void SetEnabled(bool on) { enabled_ = on; }
    bool Enabled() const { return enabled_; }

    // Values written to / read from one place, in order.
    std::vector<uint32_t> Writes(Space space, uint32_t offset, uint8_t group = 0) const;
    std::vector<uint32_t> Reads(Space space, uint32_t offset, uint8_t group = 0) const;
    size_t Count(Space space, Op op, uint32_t offset, uint8_t group = 0) const;

  private:
    std::vector<Access> entries_;
    bool enabled_ = true;
};

// What a write hook sees and may change: 'next' is what the register will
// hold after the write (masks and write-one-to-clear bits already applied).
struct RegisterWrite {
    uint32_t offset;   // aligned register offset
    uint32_t old;      // value before the write
    uint32_t value;    // the written bits, in their lanes
    uint32_t byteMask; // lanes written (0xFF for a byte at offset + 0, ...)
    uint32_t next;
};
using ReadHook = std::function<uint32_t(uint32_t offset, uint32_t stored)>; // returns the value read
using WriteHook = std::function<void(RegisterWrite &)>;

// A block of the device model that answers a range of offsets itself.
class SIM_API RangeHandler
{
  public:
    virtual ~RangeHandler();
    virtual uint32_t ReadRange(uint32_t offset, int width) = 0;
    virtual void WriteRange(uint32_t offset, uint32_t value, int width) = 0;
};

class SIM_API RegisterFile
{
  public:
    RegisterFile(uint8_t *backing, uint32_t size, AccessLog *log);
    ~RegisterFile();
    RegisterFile(const RegisterFile &) = delete;
    RegisterFile &operator=(const RegisterFile &) = delete;

    uint32_t Size() const { return size_; }

    // Access as the driver makes it (behaviour, hooks, log). An access
    // outside the window reads as ones and writes nothing.
    uint32_t Read(uint32_t offset, int width);
    void Write(uint32_t offset, uint32_t value, int width);

    // Raw access (no behaviour, no log): what a test seeds or inspects.
    uint32_t Peek(uint32_t offset) const;
    void Poke(uint32_t offset, uint32_t value);
    uint8_t Peek8(uint32_t offset) const;
    void Poke8(uint32_t offset, uint8_t value);

    // Behaviours (offset is rounded down to its 32-bit register).
    void SetReadOnly(uint32_t offset, uint32_t mask = 0xFFFFFFFF);
    void SetWriteOneToClear(uint32_t offset, uint32_t mask);
    // Sets 'mask' now; the bits clear after 'ticks' of the virtual clock
    // (0: never by time) or after 'reads' reads of the register (0: never by
    // reads), whichever comes first. The reads that see the bits set are
    // the first 'reads' ones.
    void SetBusy(uint32_t offset, uint32_t mask, uint64_t ticks, uint32_t reads = 0);
    bool Busy(uint32_t offset) const;
    void SetReadHook(uint32_t offset, ReadHook hook);
    void SetWriteHook(uint32_t offset, WriteHook hook);
    // Back to plain memory (the value stays).
    void ClearBehaviour(uint32_t offset);

    // Hands [first, first + size) to a block; accesses there go to it.
    void Claim(uint32_t first, uint32_t size, RangeHandler *handler);
    void Release(RangeHandler *handler);

  private:
    struct Behaviour;
    Behaviour &At(uint32_t offset);
    static void BusyAlarm(void *context, uint64_t now);
    uint32_t ReadRegister(uint32_t aligned);
    void WriteRegister(uint32_t aligned, uint32_t value, uint32_t byteMask);

    struct Claimed {
        uint32_t first, size;
        RangeHandler *handler;
    };
    uint8_t *backing_;
    uint32_t size_;
    AccessLog *log_;
    std::map<uint32_t, std::unique_ptr<Behaviour>> behaviours_;
    std::vector<Claimed> claimed_;
};

} // namespace simhw
