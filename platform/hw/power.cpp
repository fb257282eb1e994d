// Clocks, voltage, link training and the temperature sensor.
#include "sim/power.h"

#include <map>

#include "sim/clock.h"

namespace simhw
{
namespace
{

// Attach adds an adapter's entry and the destructor removes it, so Of finds a model only between
// those two points.
std::map<Adapter *, PowerModel *> &PowerModels()
{
    // The map is allocated once and not deleted, so a model destroyed during program exit can
    // still erase its entry.
    static auto *models = new std::map<Adapter *, PowerModel *>;
    return *models;
}

constexpr int kEngineSlot = 1;

// Callers must test for -1 before using the result as an index into clocks_ or vcp_.
int ClockSlot(uint32_t type)
{
    switch (type) {
    case 0:
        return 0;
    case 4:
        return 1;
    case 5:
        return 2;
    default:
        return -1;
    }
}

// A width of 16 gives 0, as does any width without a case here.
uint8_t WidthCode(uint32_t width)
{
    switch (width) {
    case 1:
        return 1;
    case 4:
        return 4;
    case 8:
        return 8;
    default:
        return 0;
    }
}

// The division truncates, so steps are uneven: codes 0, 1, 2 and 3 give 41, 42, 43 and 45, and
// code 63 gives 120.
int SensorScale(uint8_t code)
{
    return 40 + ((code + 1) * 5) / 4;
}

// A zone threshold's 3-bit code: 85 C and up in steps of 5.
int ZoneCelsius(uint8_t code)
{
    return 85 + 5 * (code & 7);
}

} // namespace

// Both registers are among those PowerOff clears, so a training that follows a power loss gives 16
// lanes unless they are written again.
uint32_t LaneBitsWidth(uint8_t crtc37, uint8_t group8F1)
{
    const bool a = (crtc37 & 0x10) != 0, b = (group8F1 & 0x04) != 0;
    return a && b ? 1 : b ? 4 : a ? 8 : 16;
}

// A repeated call for an attached adapter returns the existing model, so its hooks are not
// installed twice.
PowerModel &PowerModel::AttachTo(Adapter &adapter)
{
    if (PowerModel *existing = Of(adapter))
        return *existing;
    std::unique_ptr<Block> block(new PowerModel());
    return static_cast<PowerModel &>(adapter.AddBlock(std::move(block)));
}

PowerModel *PowerModel::Of(Adapter &adapter)
{
    auto found = PowerModels().find(&adapter);
    return found == PowerModels().end() ? nullptr : found->second;
}

PowerModel::~PowerModel()
{
    if (adapter_)
        PowerModels().erase(adapter_);
}

const std::vector<LostRegister> &LostRegisters()
{
    static const std::vector<LostRegister> registers = {
        {0, 0x31}, {0, 0x36}, {0, 0x37}, {0, 0x3D}, {0, 0x50}, {0, 0x52}, {0, 0x67},
        {0, 0x68}, {0, 0x6F}, {0, 0xA1}, {0, 0xAC}, {0, 0xAD}, {0, 0xAE}, {0, 0xAF},
        {0, 0xC3}, {0, 0xC4}, {0, 0xC7}, {0, 0xC8}, {0, 0xD0}, {1, 0x0D}, {1, 0x56},
        {1, 0x8F}, {7, 0xE0}, {8, 0xD7}, {8, 0xF0}, {8, 0xF1}, {8, 0xA0}, {8, 0x92},
    };
    return registers;
}

namespace
{

constexpr uint32_t kVgaEnable = kVgaRegisterOffset + 3;
constexpr uint32_t kBiosStatus = 0x850C;

} // namespace

// adapter_ must be set before Post and ShowLink, which reach the registers through it.
void PowerModel::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    PowerModels()[&adapter] = this;
    // The chip comes up posted by its video BIOS.
    Post();
    ShowLink();
    // A link disable and enable at the root port resets the link and, with
    // it, the adapter's configuration that refused writes.
    adapter.RootPort().SetWriteHook([this](PciFunction &port, uint32_t offset, uint32_t, int width) {
        const uint32_t control = port.FindCapability(kCapPciExpress) + kPcieLinkControl;
        // Only writes that cover the low byte of link control matter: two bytes at control - 2 are
        // ignored, four bytes there are not.
        if (offset > control || offset + width <= control)
            return;
        const bool disabled = (port.LinkControl() & 0x10) != 0;
        // Only the change from disabled to enabled counts as a reset; repeated writes of the same
        // state do nothing.
        if (linkDisabled_ && !disabled) {
            linkResets_++;
            bar0Stuck_ = false;
        }
        linkDisabled_ = disabled;
    });
    adapter.Pci().SetWriteHook([this](PciFunction &f, uint32_t offset, uint32_t, int width) {
        // Any write overlapping bytes 0x10 to 0x13 is undone by putting the stuck value back.
        if (bar0Stuck_ && offset < 0x14 && offset + width > 0x10)
            f.Set32(0x10, stuckBar0_);
    });
    auto trigger = [this](uint8_t, uint8_t index, uint8_t, uint8_t value) {
        if ((index == 0xA6 && value == 2) || (index == 0x44 && value == 5))
            Trigger();
    };
    adapter.SetGroupWriteHook(0, 0xA6, trigger);
    adapter.SetGroupWriteHook(0, 0x44, trigger);
    // The stored trigger value stays visible until Step ends the training, then the register reads
    // 0.
    adapter.SetGroupReadHook(
        0, 0xA6, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t { return training_ ? stored : 0; });
    // Each read takes a new sensor reading, so it also moves a temperature script forward; the top
    // two bits stay as stored.
    adapter.SetGroupReadHook(14, 0xCF, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t {
        return static_cast<uint8_t>((stored & 0xC0) | SensorCode());
    });
    adapter.SetGroupReadHook(0, 0xCF, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t {
        if (adapter_->PeekGroup(1, 0x2A) != 0x16)
            return stored;
        return static_cast<uint8_t>((stored & 0xC0) | SensorCode());
    });
    adapter.SetGroupReadHook(9, 0xCF, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t {
        return static_cast<uint8_t>((stored & ~0x30u) | Zone() << 4);
    });
}

uint32_t PowerModel::Clock(uint32_t type) const
{
    const int slot = ClockSlot(type);
    return slot < 0 ? 0 : clocks_[slot];
}

void PowerModel::SetClock(uint32_t type, uint32_t mhz)
{
    const int slot = ClockSlot(type);
    if (slot < 0)
        return;
    // Time already elapsed must be counted at the old rate before the clock changes.
    if (slot == kEngineSlot)
        FoldEngineCycles();
    clocks_[slot] = mhz;
    // This relies on the clock event kinds following PowerEvent::Memory in slot order.
    Log(static_cast<PowerEvent::Kind>(PowerEvent::Memory + slot), mhz);
}

void PowerModel::SetVcp(uint32_t state, uint32_t type, uint32_t mhz)
{
    const int slot = ClockSlot(type);
    if (slot >= 0 && state < 3)
        vcp_[state][slot] = mhz;
}

uint32_t PowerModel::Vcp(uint32_t state, uint32_t type) const
{
    const int slot = ClockSlot(type);
    return slot < 0 || state >= 3 ? 0 : vcp_[state][slot];
}

// 100-ns ticks at f MHz are f / 10 cycles each.
uint64_t PowerModel::EngineCycles() const
{
    // Multiplying first keeps the fraction longer: 3 ticks at 125 MHz give 37 cycles, where 125 /
    // 10 first would give 36.
    return engineCycles_ + (sim::ClockNow() - engineSince_) * clocks_[kEngineSlot] / 10;
}

void PowerModel::FoldEngineCycles()
{
    // The total must be taken before engineSince_ moves, or the elapsed span would be lost.
    engineCycles_ = EngineCycles();
    engineSince_ = sim::ClockNow();
}

void PowerModel::SetVoltage(uint8_t level)
{
    voltage_ = level;
    Log(PowerEvent::Voltage, level);
}

void PowerModel::SetLink(uint32_t generation, uint32_t width)
{
    generation_ = generation;
    width_ = width;
    ShowLink();
}

void PowerModel::ShowLink()
{
    if (!adapter_)
        return;
    const uint8_t speed = generation_ >= 2 ? 2 : 1;
    // Speed fills the low four bits and width the high four: generation 2 with 4 lanes shows 0x42.
    adapter_->Registers().Poke8(kLinkStatusOffset, static_cast<uint8_t>(speed | WidthCode(width_) << 4));
}

void PowerModel::Trigger()
{
    // Attempts are counted even when never_ keeps them from starting.
    trainings_++;
    if (never_)
        return;
    training_ = true;
    due_ = sim::ClockNow() + delay_;
    // With no delay the training completes within the triggering write.
    if (delay_ == 0)
        Step(due_);
}

void PowerModel::Step(uint64_t now)
{
    if (!training_ || now < due_)
        return;
    training_ = false;
    // The lane bits are read at completion, so changes made after the trigger still count.
    const uint32_t width = LaneBitsWidth(adapter_->PeekGroup(0, 0x37), adapter_->PeekGroup(8, 0xF1));
    if (width != width_) {
        width_ = width;
        Log(PowerEvent::Lanes, width);
    }
    ShowLink();
}

void PowerModel::PowerOff(const PowerLoss &loss)
{
    powerCycles_++;
    PciFunction &f = adapter_->Pci();
    const uint8_t cap = f.FindCapability(kCapPciExpress);
    f.Set16(cap + kPcieDeviceControl, 0);
    f.Set16(cap + kPcieLinkControl, 0);
    f.Set16(0xC2, static_cast<uint16_t>(f.Get16(0xC2) & ~0x71u));
    for (const LostRegister &r : LostRegisters())
        adapter_->PokeGroup(r.group, r.index, 0);
    if (loss.spoilBar0)
        f.Set32(0x10, f.Get32(0x10) ^ 0x01000000u);
    if (loss.spoilBar1)
        f.Set32(0x14, f.Get32(0x14) ^ 0x08000000u);
    if (loss.spoilIds || loss.idsStuck) {
        f.Set32(0x2C, ~f.Get32(0x2C));
        // Stuck IDs get an empty write mask, while merely spoiled ones stay fully writable.
        f.SetWritable(0x2C, 4, loss.idsStuck ? 0 : 0xFFFFFFFFu);
    }
    bar0Stuck_ = loss.bar0Stuck;
    // Taken after the spoiling above, so a stuck BAR holds the spoiled address.
    stuckBar0_ = f.Get32(0x10);
    if (loss.vbiosSurvives)
        return;
    vbiosAlive_ = false;
    RegisterFile &r = adapter_->Registers();
    r.Poke8(kVgaEnable, static_cast<uint8_t>(r.Peek8(kVgaEnable) & ~1u));
    r.Poke8(kBiosStatus, static_cast<uint8_t>(r.Peek8(kBiosStatus) & ~2u));
    adapter_->SetSequencerIndexEcho(false);
    // Cycles up to the power loss are kept; the zeroed clock then adds none.
    FoldEngineCycles();
    for (uint32_t &clock : clocks_)
        clock = 0;
}

void PowerModel::Post()
{
    vbiosAlive_ = true;
    RegisterFile &r = adapter_->Registers();
    r.Poke8(kVgaEnable, static_cast<uint8_t>(r.Peek8(kVgaEnable) | 1));
    r.Poke8(kBiosStatus, static_cast<uint8_t>(r.Peek8(kBiosStatus) | 2));
    adapter_->SetSequencerIndexEcho(true);
    FoldEngineCycles();
    for (int slot = 0; slot < 3; slot++)
        if (clocks_[slot] == 0)
            clocks_[slot] = vcp_[0][slot];
}

void PowerModel::SetTemperature(int celsius)
{
    temperature_ = celsius;
    script_.clear();
}

void PowerModel::ScriptTemperatures(const std::vector<int> &celsius)
{
    // An empty list makes Reading fall back to temperature_.
    script_ = celsius;
    scriptAt_ = 0;
}

int PowerModel::Reading()
{
    sensorReads_++;
    int t = temperature_;
    if (!script_.empty()) {
        // The last entry repeats once the script runs out: {50, 60} reads 50, 60, 60.
        t = script_[scriptAt_ < script_.size() ? scriptAt_ : script_.size() - 1];
        if (scriptAt_ < script_.size())
            scriptAt_++;
    }
    return t;
}

uint8_t PowerModel::Zone()
{
    // One reading serves all three comparisons, so a script advances once per call. With low 0x31
    // and high 4 the thresholds are 90, 100 and 105, and 102 gives zone 2.
    const int t = Reading();
    const uint8_t low = adapter_->PeekGroup(9, 0xCD), high = adapter_->PeekGroup(9, 0xCE);
    if (t >= ZoneCelsius(high))
        return 3;
    if (t >= ZoneCelsius(low >> 4))
        return 2;
    return t >= ZoneCelsius(low) ? 1 : 0;
}

// For 44 degrees this gives code 3, which reads back as 45; anything above 120 gives 63.
uint8_t PowerModel::SensorCode()
{
    const int t = Reading();
    // The smallest code that reads back at or above the temperature.
    for (uint8_t code = 0; code < 64; code++)
        if (SensorScale(code) >= t)
            return code;
    return 63;
}

void PowerModel::Log(PowerEvent::Kind kind, uint32_t value)
{
    events_.push_back({sim::ClockNow(), kind, value});
}

} // namespace simhw
