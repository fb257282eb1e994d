// Monitors on the outputs: connection, EDID over DDC, hot-plug interrupts,
// power state and the lid.
#include "sim/monitors.h"

#include <map>

namespace simhw
{
namespace
{

// These are 8-bit bus addresses whose lowest bit gives the direction, so 0xA0 and 0xA1 address the
// same EEPROM for writing and for reading.
constexpr uint8_t kEdidWrite = 0xA0;
constexpr uint8_t kEdidRead = 0xA1;
constexpr uint8_t kSegmentWrite = 0x60;
constexpr uint32_t kBusCount = 4;

// Never destroyed: adapters that live until the process exits still find
// it from their monitors' destructors.
std::map<Adapter *, Monitors *> &Models()
{
    static auto *models = new std::map<Adapter *, Monitors *>;
    return *models;
}

} // namespace

// Maps a monitor's hot-plug port to its interrupt status bit. Ports without a line of their own,
// such as 2, give 0, which RaiseHotplug takes as "no interrupt".
uint32_t HotplugStatusBit(uint32_t port)
{
    switch (port) {
    case 0:
        return 0x40000;
    case 1:
        return 0x200000;
    case 3:
        return 0x100000;
    case 4:
        return 0x80000;
    case 8:
        return 0x1000000;
    default:
        return 0;
    }
}

// Returns the adapter's one instance, creating it only when Of finds none. The adapter takes
// ownership of the block, so callers must not delete the result.
Monitors &Monitors::AttachTo(Adapter &adapter)
{
    if (Monitors *existing = Of(adapter))
        return *existing;
    std::unique_ptr<Block> block(new Monitors());
    return static_cast<Monitors &>(adapter.AddBlock(std::move(block)));
}

Monitors *Monitors::Of(Adapter &adapter)
{
    auto found = Models().find(&adapter);
    return found == Models().end() ? nullptr : found->second;
}

Monitors::~Monitors()
{
    // adapter_ stays null until Attach(Adapter &) has run, and until then there is no map entry to
    // remove.
    if (adapter_)
        Models().erase(adapter_);
}

// Enters the block in the map that Of searches; RaiseHotplug also depends on the adapter pointer
// set here.
void Monitors::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Models()[&adapter] = this;
}

// Describes the monitor at a device bit, replacing any earlier setup there and resetting its power
// state to 0. No hot-plug interrupt is raised, even when the setup starts out connected; Plug and
// Unplug do that.
void Monitors::Attach(uint32_t device, const MonitorSetup &setup)
{
    Monitor &m = monitors_[device];
    m.device = device;
    m.setup = setup;
    m.connected = setup.connected;
    m.powerState = 0;
}

Monitor *Monitors::Find(uint32_t device)
{
    auto found = monitors_.find(device);
    return found == monitors_.end() ? nullptr : &found->second;
}

const Monitor *Monitors::At(uint32_t device) const
{
    auto found = monitors_.find(device);
    return found == monitors_.end() ? nullptr : &found->second;
}

void Monitors::RaiseHotplug(const Monitor &monitor)
{
    if (uint32_t bit = HotplugStatusBit(monitor.setup.hotplugPort))
        adapter_->RaiseInterrupt(bit);
}

void Monitors::Plug(uint32_t device)
{
    Monitor *m = Find(device);
    if (!m || m->connected)
        return;
    // The state changes before the interrupt is raised, so whatever the interrupt sets off already
    // finds the monitor connected. Plugging a connected or unknown monitor returns above and
    // raises nothing.
    m->connected = true;
    RaiseHotplug(*m);
}

void Monitors::Unplug(uint32_t device)
{
    Monitor *m = Find(device);
    if (!m || !m->connected)
        return;
    m->connected = false;
    RaiseHotplug(*m);
}

// Swaps the EDID bytes without a hot-plug interrupt. The bus's segment and offset stay as they
// were, so the next DdcRead continues from there in the new data.
void Monitors::SetEdid(uint32_t device, const std::vector<uint8_t> &edid)
{
    if (Monitor *m = Find(device))
        m->setup.edid = edid;
}

bool Monitors::Connected(uint32_t device) const
{
    const Monitor *m = At(device);
    return m && m->connected;
}

uint32_t Monitors::ConnectedDevices() const
{
    uint32_t devices = 0;
    for (const auto &[device, m] : monitors_)
        if (m.connected)
            devices |= device;
    return devices;
}

uint32_t Monitors::AttachedDevices() const
{
    uint32_t devices = 0;
    for (const auto &[device, m] : monitors_)
        devices |= device;
    return devices;
}

uint32_t Monitors::DevicesOnPort(uint32_t hotplugPort) const
{
    uint32_t devices = 0;
    for (const auto &[device, m] : monitors_)
        if (m.setup.hotplugPort == hotplugPort)
            devices |= device;
    return devices;
}

void Monitors::SetPowerState(uint32_t device, uint32_t state)
{
    if (Monitor *m = Find(device))
        m->powerState = state;
}

// Finds the connected monitor that answers on a DDC bus. A nonzero device must itself be wired to
// that bus; device 0 takes the lowest connected device bit on it. The bound on bus also protects
// the buses_ indexing in DdcWrite and DdcRead, which both call this first.
Monitor *Monitors::OnBus(uint32_t bus, uint32_t device)
{
    if (bus >= kBusCount)
        return nullptr;
    if (device) {
        Monitor *m = Find(device);
        return m && m->connected && m->setup.ddcPort == bus ? m : nullptr;
    }
    for (auto &[bit, m] : monitors_) // ascending device bits
        if (m.connected && m.setup.ddcPort == bus)
            return &m;
    return nullptr;
}

bool Monitors::DdcWrite(uint32_t bus, uint8_t address, const uint8_t *data, uint32_t length, uint32_t device)
{
    Monitor *m = OnBus(bus, device);
    if (!m || m->setup.edid.empty() || length == 0 || !data)
        return false;
    Bus &b = buses_[bus];
    if (address == kSegmentWrite) {
        // The segment is kept per bus and lasts until a read consumes it; if several bytes are
        // sent, the last one counts.
        b.segment = data[length - 1];
        return true;
    }
    if (address != kEdidWrite)
        return false;
    // The first byte is the word offset; an EEPROM that is read only takes
    // no data beyond it.
    if (length != 1)
        return false;
    b.offset = data[0];
    return true;
}

bool Monitors::DdcRead(uint32_t bus, uint8_t address, uint8_t *data, uint32_t length, uint32_t device)
{
    Monitor *m = OnBus(bus, device);
    if (!m || address != kEdidRead || !data || m->setup.edid.empty())
        return false;
    Bus &b = buses_[bus];
    // Each segment spans 256 bytes: segment 1 with offset 0x80 starts at byte 384. The sum is 64
    // bits wide so that the end check below cannot wrap.
    const uint64_t start = static_cast<uint64_t>(b.segment) * 256 + b.offset;
    // The segment holds for one read only and is cleared even if that read then runs past the end.
    // A later read without a new segment write starts in segment 0 again.
    b.segment = 0;
    const std::vector<uint8_t> &edid = m->setup.edid;
    if (start + length > edid.size())
        return false; // the EEPROM stops acknowledging at its end
    for (uint32_t i = 0; i < length; i++)
        data[i] = edid[start + i];
    // The offset advances so that reads can follow one another, but wraps within 256 bytes: 0x80
    // plus 128 bytes gives 0, with no carry into the segment.
    b.offset = static_cast<uint32_t>((b.offset + length) & 0xFF);
    return true;
}

} // namespace simhw
