/*
 * Simulates PCI configuration space and the two ways to reach it: the address and data I/O ports,
 * and the buffer calls ReadConfig and WriteConfig. Both look the target up with FindFunction, go
 * through PciFunction's Read and Write, and then record the access in the log the function joined
 * with. The functions, the latched port address and the host bridge live in one shared PciWorld.
 * Acquire and Release count its users, so the ports are claimed for the first and given back after
 * the last. The Set methods change bytes directly, past the write masks and the hook that Write
 * applies.
 */
#include <algorithm>
#include <cstring>

#include "pci_world.h"
#include "sim/bus.h"
#include "sim/clock.h"

namespace simhw
{

PciFunction::PciFunction(uint8_t bus, uint8_t device, uint8_t function)
    : bus_(bus), device_(device), function_(function)
{
}

// Renumbers the function but keeps its function number. FindFunction compares the numbers on every
// lookup, so the new address takes effect with the next access.
void PciFunction::MoveTo(uint8_t bus, uint8_t device)
{
    bus_ = bus;
    device_ = device;
}

uint32_t PciFunction::Read(uint32_t offset, int width) const
{
    // An access that does not fit wholly inside the space reads as all ones. Comparing the
    // remaining size avoids an overflow in offset + width, and width 4 is handled apart because
    // shifting a 32-bit value by 32 is undefined.
    if (offset >= kConfigSpaceSize || kConfigSpaceSize - offset < static_cast<uint32_t>(width))
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t value = 0;
    for (int i = 0; i < width; i++)
        value |= static_cast<uint32_t>(space_[offset + i]) << (8 * i);
    return value;
}

// Writes as software on the bus would: read-only bits keep their value, and an access that does
// not fit is dropped whole, without calling the hook.
void PciFunction::Write(uint32_t offset, uint32_t value, int width)
{
    if (offset >= kConfigSpaceSize || kConfigSpaceSize - offset < static_cast<uint32_t>(width))
        return;
    for (int i = 0; i < width; i++) {
        uint8_t in = static_cast<uint8_t>(value >> (8 * i));
        uint8_t &b = space_[offset + i];
        // Write-one-to-clear bits are taken out of the plain mask, or a written 1 would be stored.
        // With writable 0x81, clear mask 0x80 and a byte of 0x81, writing 0x80 leaves 0x00, while
        // writing 0x01 leaves 0x81.
        uint8_t plain = writable_[offset + i] & static_cast<uint8_t>(~clearOnOne_[offset + i]);
        b = static_cast<uint8_t>((b & ~plain) | (in & plain));
        b = static_cast<uint8_t>(b & ~(in & clearOnOne_[offset + i]));
    }
    if (writeHook_)
        writeHook_(*this, offset, value, width);
}

uint8_t PciFunction::Get8(uint32_t offset) const
{
    return offset < kConfigSpaceSize ? space_[offset] : 0xFF;
}
uint16_t PciFunction::Get16(uint32_t offset) const
{
    return static_cast<uint16_t>(Read(offset, 2));
}
uint32_t PciFunction::Get32(uint32_t offset) const
{
    return Read(offset, 4);
}

void PciFunction::Set8(uint32_t offset, uint8_t value)
{
    if (offset < kConfigSpaceSize)
        space_[offset] = value;
}
void PciFunction::Set16(uint32_t offset, uint16_t value)
{
    Set8(offset, static_cast<uint8_t>(value));
    Set8(offset + 1, static_cast<uint8_t>(value >> 8));
}
void PciFunction::Set32(uint32_t offset, uint32_t value)
{
    Set16(offset, static_cast<uint16_t>(value));
    Set16(offset + 2, static_cast<uint16_t>(value >> 16));
}

// Replaces the write mask of each byte, lowest byte first; it does not add to an earlier mask.
void PciFunction::SetWritable(uint32_t offset, int width, uint32_t mask)
{
    for (int i = 0; i < width; i++)
        if (offset + i < kConfigSpaceSize)
            writable_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
}

// Marks status bits that software clears by writing 1. The mask is split by byte: 0xF900 at 0x06
// leaves byte 0x06 without such bits and gives byte 0x07 the mask 0xF9.
void PciFunction::SetWriteOneToClear(uint32_t offset, int width, uint32_t mask)
{
    for (int i = 0; i < width; i++) {
        if (offset + i < kConfigSpaceSize) {
            clearOnOne_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
            writable_[offset + i] |= clearOnOne_[offset + i];
        }
    }
}

// Appends a capability to the linked list that starts at 0x34 and sets the status bit saying that
// a list exists. The caller fills in the body.
void PciFunction::AddCapability(uint8_t offset, uint8_t id, uint8_t length)
{
    (void)length;
    space_[offset] = id;
    space_[offset + 1] = 0;
    Set16(0x06, static_cast<uint16_t>(Get16(0x06) | 0x10));
    // Walk to the end of the list (bounded: a list cannot be longer than
    // the 48 dword slots above the header).
    uint32_t link = 0x34;
    // link is the position of a pointer byte, not of a capability. With one capability at 0x40,
    // the walk goes from 0x34 to 0x41, finds 0 there and stores the new offset in it.
    for (int guard = 0; guard < 48 && space_[link] != 0; guard++)
        link = space_[link] + 1u;
    space_[link] = offset;
}

// Returns the capability's offset, or 0 when it is absent, which callers test for. Pointers lose
// their two low bits, one below 0x40 ends the list, and the guard ends a chain that loops.
uint8_t PciFunction::FindCapability(uint8_t id) const
{
    if (!(Get16(0x06) & 0x10))
        return 0;
    uint8_t at = space_[0x34] & 0xFC;
    for (int guard = 0; guard < 48 && at >= 0x40; guard++) {
        if (space_[at] == id)
            return at;
        at = space_[at + 1] & 0xFC;
    }
    return 0;
}

void PciFunction::SetLinkCapabilities(uint8_t maxSpeed, uint8_t maxWidth)
{
    uint8_t cap = FindCapability(kCapPciExpress);
    if (!cap)
        return;
    uint32_t v = Get32(cap + kPcieLinkCapabilities) & ~0x3FFu;
    // Speed sits in bits 0-3 and width in bits 4-9, so speed 3 and width 16 give 0x103. The higher
    // bits of the register are kept.
    Set32(cap + kPcieLinkCapabilities, v | (maxSpeed & 0xFu) | (maxWidth & 0x3Fu) << 4);
}

void PciFunction::SetLinkStatus(uint8_t speed, uint8_t width)
{
    uint8_t cap = FindCapability(kCapPciExpress);
    if (!cap)
        return;
    uint16_t v = static_cast<uint16_t>(Get16(cap + kPcieLinkStatus) & ~0x3FFu);
    Set16(cap + kPcieLinkStatus, static_cast<uint16_t>(v | (speed & 0xFu) | (width & 0x3Fu) << 4));
}

uint8_t PciFunction::LinkSpeed() const
{
    uint8_t cap = FindCapability(kCapPciExpress);
    return cap ? Get16(cap + kPcieLinkStatus) & 0xF : 0;
}

uint8_t PciFunction::LinkWidth() const
{
    uint8_t cap = FindCapability(kCapPciExpress);
    return cap ? (Get16(cap + kPcieLinkStatus) >> 4) & 0x3F : 0;
}

uint16_t PciFunction::LinkControl() const
{
    uint8_t cap = FindCapability(kCapPciExpress);
    return cap ? Get16(cap + kPcieLinkControl) : 0;
}

uint16_t PciFunction::LinkControl2() const
{
    uint8_t cap = FindCapability(kCapPciExpress);
    return cap ? Get16(cap + kPcieLinkControl2) : 0;
}

// The machine's PCI world.

namespace
{

// Reads through the ports. The address port returns the latched address to 4-byte reads only; a
// data access must stay inside the 4-byte window. A disabled address or a missing function gives
// all ones and leaves no log entry.
uint32_t PortRead(void *, uint16_t port, int width)
{
    PciWorld &w = World();
    if (port == kConfigAddressPort && width == 4)
        return w.address;
    if (port < kConfigDataPort || port - kConfigDataPort + width > 4)
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t a = w.address;
    uint32_t ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if (!(a & 0x80000000u))
        return ones;
    PciFunction *f = FindFunction((a >> 16) & 0xFF, (a >> 11) & 0x1F, (a >> 8) & 7);
    if (!f)
        return ones;
    // The port's distance from the data port picks the byte within the dword: with address
    // 0x80010044, a 2-byte read at data port + 2 reaches offset 0x46 of bus 1, device 0, function
    // 0.
    uint32_t offset = (a & 0xFC) + (port - kConfigDataPort);
    uint32_t value = f->Read(offset, width);
    w.LogConfig(*f, Op::Read, offset, value, width);
    return value;
}

void PortWrite(void *, uint16_t port, uint32_t value, int width)
{
    PciWorld &w = World();
    if (port == kConfigAddressPort) {
        if (width == 4)
            w.address = value & 0x80FFFFFCu;
        return;
    }
    if (port < kConfigDataPort || port - kConfigDataPort + width > 4)
        return;
    uint32_t a = w.address;
    if (!(a & 0x80000000u))
        return;
    PciFunction *f = FindFunction((a >> 16) & 0xFF, (a >> 11) & 0x1F, (a >> 8) & 7);
    if (!f)
        return;
    uint32_t offset = (a & 0xFC) + (port - kConfigDataPort);
    f->Write(offset, value, width);
    w.LogConfig(*f, Op::Write, offset, value, width);
}

// Puts the host bridge into its starting state. It serves both creation and Release, so it clears
// the whole space before setting the few fixed registers.
void InitHostBridge(PciFunction &f)
{
    std::memset(const_cast<uint8_t *>(f.Bytes()), 0, kConfigSpaceSize);
    f.Set16(0x00, 0x8086);
    f.Set16(0x02, 0x0150);
    f.Set8(0x0B, 0x06); // bridge device, host bridge
    f.SetWritable(0x04, 2, 0x0146);
    f.SetWriteOneToClear(0x06, 2, 0xF900);
}

} // namespace

PciWorld &World()
{
    // Built on first use and never destroyed, so objects torn down at process exit can still leave
    // it.
    static PciWorld *world = [] {
        auto *w = new PciWorld;
        w->hostBridge = std::make_unique<PciFunction>(0, 0, 0);
        InitHostBridge(*w->hostBridge);
        return w;
    }();
    return *world;
}

// The first user claims eight ports, the address dword and the data dword after it. Each call
// needs one matching Release.
void PciWorld::Acquire()
{
    if (users++ == 0)
        ports = sim::bus::AddPortRange(kConfigAddressPort, 8, PortRead, PortWrite, nullptr);
}

// Makes the function visible to FindFunction. Only the pointer is kept, so the function must Leave
// before it is destroyed; log may be null, and then nothing is recorded.
void PciWorld::Join(PciFunction *function, AccessLog *log)
{
    functions.push_back({function, log});
}

void PciWorld::Leave(PciFunction *function)
{
    for (auto it = functions.begin(); it != functions.end(); ++it) {
        if (it->function == function) {
            functions.erase(it);
            break;
        }
    }
}

void PciWorld::Release()
{
    if (--users == 0) {
        sim::bus::RemovePortRange(ports);
        ports = -1;
        // The latched address and the bridge's registers are reset, so the next first user does
        // not inherit what the last one wrote.
        address = 0;
        InitHostBridge(*hostBridge);
    }
}

void PciWorld::LogConfig(const PciFunction &f, Op op, uint32_t offset, uint32_t value, int width)
{
    // The log is found through the function's entry in the list; a function that has not joined
    // leaves no record.
    for (auto &m : functions) {
        if (m.function == &f && m.log) {
            Access a;
            a.time = sim::ClockNow();
            a.space = Space::Config;
            a.op = op;
            a.width = static_cast<uint8_t>(width);
            a.bdf = static_cast<uint16_t>(f.Bus() << 8 | f.Device() << 3 | f.Function());
            a.offset = offset;
            a.value = value;
            m.log->Record(a);
        }
    }
}

PciFunction &HostBridge()
{
    return *World().hostBridge;
}

PciFunction *FindFunction(uint32_t bus, uint32_t device, uint32_t function)
{
    PciWorld &w = World();
    // The bridge has a fixed place at 0:0.0 and is checked first, so a joined function with the
    // same numbers cannot hide it.
    if (bus == 0 && device == 0 && function == 0)
        return w.hostBridge.get();
    for (auto &m : w.functions)
        if (m.function->Bus() == bus && m.function->Device() == device && m.function->Function() == function)
            return m.function;
    return nullptr;
}

// Copies up to length bytes, cut off at the end of the space, and returns how many were copied; 0
// also stands for a missing function or a null buffer.
uint32_t ReadConfig(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset, void *buffer,
                    uint32_t length)
{
    PciFunction *f = FindFunction(bus, device, function);
    if (!f || !buffer || offset >= kConfigSpaceSize)
        return 0;
    uint32_t n = std::min(length, kConfigSpaceSize - offset);
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(f->Read(offset + i, 1));
    // One entry covers the whole transfer: width 0 marks it as a block, and the value field holds
    // the byte count instead of data.
    World().LogConfig(*f, Op::Read, offset, n, 0);
    return n;
}

uint32_t WriteConfig(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset, const void *buffer,
                     uint32_t length)
{
    PciFunction *f = FindFunction(bus, device, function);
    if (!f || !buffer || offset >= kConfigSpaceSize)
        return 0;
    uint32_t n = std::min(length, kConfigSpaceSize - offset);
    auto *in = static_cast<const uint8_t *>(buffer);
    // Whole aligned dwords go in one write, so a hook sees the register
    // written as the caller meant it; ragged edges go byte by byte.
    uint32_t i = 0;
    // For offset 6 and length 8, this writes bytes 6 and 7, the dword at 8, then bytes 12 and 13:
    // five writes, each with its own hook call.
    while (i < n) {
        uint32_t at = offset + i;
        if ((at & 3) == 0 && n - i >= 4) {
            uint32_t v = in[i] | in[i + 1] << 8 | in[i + 2] << 16 | static_cast<uint32_t>(in[i + 3]) << 24;
            f->Write(at, v, 4);
            i += 4;
        } else {
            f->Write(at, in[i], 1);
            i++;
        }
    }
    World().LogConfig(*f, Op::Write, offset, n, 0);
    // Counts the bytes offered to the function, including those whose bits the write masks left
    // unchanged.
    return n;
}

} // namespace simhw
