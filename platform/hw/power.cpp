// Clocks, voltage, link training and the temperature sensor.
#include "sim/power.h"

#include <map>

#include "sim/clock.h"

namespace simhw
{
namespace
{

std::map<Adapter *, PowerModel *> &Models()
{
    static auto *models = new std::map<Adapter *, PowerModel *>;
    return *models;
}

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

int SensorScale(uint8_t code)
{
    return 40 + ((code + 1) * 5) / 4;
}

} // namespace

uint32_t LaneBitsWidth(uint8_t crtc37, uint8_t group8F1)
{
    const bool a = (crtc37 & 0x10) != 0, b = (group8F1 & 0x04) != 0;
    return a && b ? 1 : b ? 4 : a ? 8 : 16;
}

PowerModel &PowerModel::AttachTo(Adapter &adapter)
{
    if (PowerModel *existing = Of(adapter))
        return *existing;
    std::unique_ptr<Block> block(new PowerModel());
    return static_cast<PowerModel &>(adapter.AddBlock(std::move(block)));
}

PowerModel *PowerModel::Of(Adapter &adapter)
{
    auto found = Models().find(&adapter);
    return found == Models().end() ? nullptr : found->second;
}

PowerModel::~PowerModel()
{
    if (adapter_)
        Models().erase(adapter_);
}

void PowerModel::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Models()[&adapter] = this;
    ShowLink();
    auto trigger = [this](uint8_t, uint8_t index, uint8_t, uint8_t value) {
        if ((index == 0xA6 && value == 2) || (index == 0x44 && value == 5))
            Trigger();
    };
    adapter.SetGroupWriteHook(0, 0xA6, trigger);
    adapter.SetGroupWriteHook(0, 0x44, trigger);
    adapter.SetGroupReadHook(
        0, 0xA6, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t { return training_ ? stored : 0; });
    adapter.SetGroupReadHook(14, 0xCF, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t {
        return static_cast<uint8_t>((stored & 0xC0) | SensorCode());
    });
    adapter.SetGroupReadHook(0, 0xCF, [this](uint8_t, uint8_t, uint8_t stored) -> uint8_t {
        if (adapter_->PeekGroup(1, 0x2A) != 0x16)
            return stored;
        return static_cast<uint8_t>((stored & 0xC0) | SensorCode());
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
    clocks_[slot] = mhz;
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
    adapter_->Registers().Poke8(kLinkStatusOffset, static_cast<uint8_t>(speed | WidthCode(width_) << 4));
}

void PowerModel::Trigger()
{
    trainings_++;
    if (never_)
        return;
    training_ = true;
    due_ = sim::ClockNow() + delay_;
    if (delay_ == 0)
        Step(due_);
}

void PowerModel::Step(uint64_t now)
{
    if (!training_ || now < due_)
        return;
    training_ = false;
    const uint32_t width = LaneBitsWidth(adapter_->PeekGroup(0, 0x37), adapter_->PeekGroup(8, 0xF1));
    if (width != width_) {
        width_ = width;
        Log(PowerEvent::Lanes, width);
    }
    ShowLink();
}

void PowerModel::SetTemperature(int celsius)
{
    temperature_ = celsius;
    script_.clear();
}

void PowerModel::ScriptTemperatures(const std::vector<int> &celsius)
{
    script_ = celsius;
    scriptAt_ = 0;
}

uint8_t PowerModel::SensorCode()
{
    sensorReads_++;
    int t = temperature_;
    if (!script_.empty()) {
        t = script_[scriptAt_ < script_.size() ? scriptAt_ : script_.size() - 1];
        if (scriptAt_ < script_.size())
            scriptAt_++;
    }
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
