#pragma once
// Clocks, voltage, the PCI Express link and the temperature sensor of the
// simulated adapter.
//
//  - Three PLLs (memory, engine, internal; the video BIOS's clock types 0, 4
//    and 5) that the video-BIOS stand-in sets and reads back, and the VCP
//    clocks of the BIOS's performance states 0 (maximum), 1 (low) and 2
//    (high) that a test chooses.
//  - The engine's cycle counter: it runs at the engine PLL's clock and
//    keeps its count across clock changes (the command engine's time
//    stamps read it while the engine PLL runs).
//  - The core voltage level the BIOS's voltage function sets.
//  - The link: it trains to the width that group 0 index 0x37 bit 4 and
//    group 8 index 0xF1 bit 2 select (x1: both set, x4: 0xF1 only, x8: 0x37
//    only, x16: neither) when CRTC 0xA6 is written with 2 or CRTC 0x44 with
//    5, after a delay the test chooses, or never. MMIO byte 0x8052 shows the
//    link (bit 0 2.5 GT/s, bit 1 5 GT/s, bits 4-7 the width code 0 x16,
//    1 x1, 4 x4, 8 x8) and CRTC 0xA6 reads 0 once training is done.
//  - A temperature sensor read through group 14 index 0xCF (after 0xC0 is
//    written there) and through CRTC 0xCF while sequencer 0x2A holds 0x16;
//    both answer the 6-bit code of the temperature the test sets or scripts.
//    Group 9 index 0xCF bits 4-5 answer the zone of that temperature against
//    the thresholds in group 9 (0xCD bits 0-2 zone 1, bits 4-6 zone 2; 0xCE
//    bits 0-2 zone 3), each code c standing for 85 + 5c C.
//
//  - Power loss: a test cuts the power while the machine sleeps. The bus
//    driver restores the PCI header on the way back, but the chip's own
//    configuration (PCI Express and message-signalled interrupt control),
//    its extension and strap registers come back at their reset values.
//    The video BIOS survives or not, as the test chooses: when it is lost,
//    port 0x3C3 bit 0 (VGA enable), the sequencer index read-back, MMIO
//    byte 0x850C bit 1 and the PLLs read as on an unposted chip until the
//    BIOS's POST runs again (Post). A test may also spoil BAR0, BAR1 or the
//    subsystem IDs, and keep BAR0 spoiled against writes until the root
//    port's link is disabled and enabled again.
//
// Every change of a PLL, the voltage or the link width is logged with the
// virtual time, so tests read the order a change took.
#include <cstdint>
#include <vector>

#include "sim/adapter.h"

namespace simhw
{

inline constexpr uint32_t kLinkStatusOffset = 0x8052;

struct PowerEvent {
    enum Kind : uint8_t { Memory, Engine, Internal, Voltage, Lanes };
    uint64_t time;
    Kind kind;
    uint32_t value; // MHz, voltage level or lane count
};

struct PowerLoss {
    bool vbiosSurvives = false;
    bool spoilBar0 = false, spoilBar1 = false;
    bool spoilIds = false;  // the subsystem dword reads otherwise (and takes a write back)
    bool idsStuck = false;  // ... and refuses the write back
    bool bar0Stuck = false; // BAR0 refuses writes until a link disable and enable at the root port
};

// The registers a power loss resets (group, index), and what they read then.
struct LostRegister {
    uint8_t group, index;
};
SIM_API const std::vector<LostRegister> &LostRegisters();

class SIM_API PowerModel : public Block
{
  public:
    static PowerModel &AttachTo(Adapter &adapter);
    static PowerModel *Of(Adapter &adapter);
    ~PowerModel() override;

    // PLLs by video-BIOS clock type (0, 4, 5); other types read 0.
    uint32_t Clock(uint32_t type) const;
    void SetClock(uint32_t type, uint32_t mhz);
    void SetVcp(uint32_t state, uint32_t type, uint32_t mhz);
    uint32_t Vcp(uint32_t state, uint32_t type) const;
    uint64_t EngineCycles() const;

    // The voltage function: present, its kind and level count; the level.
    bool voltageFunction = true;
    uint8_t voltageKind = 0;
    uint8_t voltageLevels = 4;
    uint8_t Voltage() const { return voltage_; }
    void SetVoltage(uint8_t level);

    // The link: speed (1 or 2) and trained width; training delay in 100-ns
    // units, or never.
    void SetLink(uint32_t generation, uint32_t width);
    uint32_t LinkWidth() const { return width_; }
    void SetTrainingDelay(uint64_t ticks) { delay_ = ticks; }
    void SetTrainingNever(bool never) { never_ = never; }
    uint32_t Trainings() const { return trainings_; }

    // The sensor: a fixed temperature, or a script read one entry per
    // reading (the last entry then stays).
    void SetTemperature(int celsius);
    void ScriptTemperatures(const std::vector<int> &celsius);
    uint32_t SensorReads() const { return sensorReads_; }

    // Power loss and the video BIOS's POST.
    void PowerOff(const PowerLoss &loss);
    void Post();
    bool VbiosAlive() const { return vbiosAlive_; }
    uint32_t PowerCycles() const { return powerCycles_; }
    uint32_t LinkResets() const { return linkResets_; }

    const std::vector<PowerEvent> &Events() const { return events_; }
    void ClearEvents() { events_.clear(); }

    void Attach(Adapter &adapter) override;
    void Step(uint64_t now) override;

  private:
    PowerModel() = default;
    int Reading();
    uint8_t SensorCode();
    uint8_t Zone();
    void Log(PowerEvent::Kind kind, uint32_t value);
    void Trigger();
    void ShowLink();
    void FoldEngineCycles();

    Adapter *adapter_ = nullptr;
    uint32_t clocks_[3] = {};
    uint64_t engineCycles_ = 0, engineSince_ = 0;
    uint32_t vcp_[3][3] = {};
    uint8_t voltage_ = 0;
    uint32_t generation_ = 1, width_ = 16;
    uint64_t delay_ = 0, due_ = 0;
    bool never_ = false, training_ = false;
    uint32_t trainings_ = 0;
    int temperature_ = 45;
    std::vector<int> script_;
    size_t scriptAt_ = 0;
    uint32_t sensorReads_ = 0;
    std::vector<PowerEvent> events_;
    bool vbiosAlive_ = true;
    bool bar0Stuck_ = false, linkDisabled_ = false;
    uint32_t stuckBar0_ = 0;
    uint32_t powerCycles_ = 0, linkResets_ = 0;
};

// The width the two lane bits select.
SIM_API uint32_t LaneBitsWidth(uint8_t crtc37, uint8_t group8F1);

} // namespace simhw
