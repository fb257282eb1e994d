#pragma once
// Monitors on the simulated adapter's outputs. Each output is named by the
// driver's device bit (CRT 0x1, LCD 0x2, ... DP5 0x8000); a test attaches a
// monitor to it with the kind of sink, the EDID bytes its DDC answers (any
// length, malformed allowed), the DDC bus it hangs on and the hot-plug port
// of its connector. The panel of a notebook has a lid.
//
// DDC: each of the four buses answers the monitor on it that is connected
// (the lowest device bit when several are), at I2C address 0xA0 (write the
// word offset) / 0xA1 (read from it, the offset advancing), with the E-DDC
// segment pointer at 0x60 for the blocks beyond the first two (a read resets
// it). A read past the end of the EDID, or at another address, is not
// acknowledged: the transfer fails.
//
// Hot-plug: plugging or unplugging a monitor whose connector has a hot-plug
// port raises the port's status bit in the interrupt status register 0x8574
// (port 0 -> 0x40000, 1 -> 0x200000, 3 -> 0x100000, 4 -> 0x80000, 8 ->
// 0x1000000). The video-BIOS stand-in reads connection, EDID, power and
// ports from here.
#include <cstdint>
#include <map>
#include <vector>

#include "sim/adapter.h"
#include "sim/export.h"

namespace simhw
{

enum class Sink : uint8_t { Analogue, Panel, Dvi, Hdmi, DisplayPort };

inline constexpr uint32_t kNoHotplugPort = 0xFFFFFFFF;

// The interrupt status bit of a hot-plug port; 0 for a port without one.
SIM_API uint32_t HotplugStatusBit(uint32_t port);

struct MonitorSetup {
    Sink sink = Sink::Analogue;
    std::vector<uint8_t> edid;             // what the DDC bus serves; empty: no DDC answer
    uint32_t ddcPort = 0;                  // DDC bus 0..3
    uint32_t hotplugPort = kNoHotplugPort; // 0, 1, 3, 4 or 8
    uint32_t subType = 0;                  // DisplayPort path: the link the sink uses (1 A, 2 B)
    bool connected = true;                 // false: an empty connector with known ports
};

struct Monitor {
    uint32_t device = 0;
    MonitorSetup setup;
    bool connected = false;
    uint32_t powerState = 0; // as the video BIOS last set it: 0 on ... 4 off
};

class SIM_API Monitors : public Block
{
  public:
    // The adapter's monitors, attached on first use (no monitor yet).
    static Monitors &AttachTo(Adapter &adapter);
    static Monitors *Of(Adapter &adapter);
    ~Monitors() override;

    // Places a monitor on an output (replacing one there), without a
    // hot-plug event: the machine is built this way before it boots.
    void Attach(uint32_t device, const MonitorSetup &setup);
    // Connects or disconnects the monitor of an output (nothing when none
    // is attached or it already is); raises the port's status bit.
    void Plug(uint32_t device);
    void Unplug(uint32_t device);
    // A new EDID for the monitor of an output.
    void SetEdid(uint32_t device, const std::vector<uint8_t> &edid);

    const Monitor *At(uint32_t device) const;
    bool Connected(uint32_t device) const;
    uint32_t ConnectedDevices() const;
    uint32_t AttachedDevices() const;
    // Devices whose connector has the given hot-plug port.
    uint32_t DevicesOnPort(uint32_t hotplugPort) const;
    void SetPowerState(uint32_t device, uint32_t state);

    // The notebook's lid (open at first).
    void SetLidOpen(bool open) { lidOpen_ = open; }
    bool LidOpen() const { return lidOpen_; }

    // One I2C transfer on a DDC bus: true when the device acknowledged and
    // the whole transfer went through. 'device', when not 0, names the
    // output whose monitor is asked (it must hang on that bus).
    bool DdcWrite(uint32_t bus, uint8_t address, const uint8_t *data, uint32_t length, uint32_t device = 0);
    bool DdcRead(uint32_t bus, uint8_t address, uint8_t *data, uint32_t length, uint32_t device = 0);

    void Attach(Adapter &adapter) override;

  private:
    Monitors() = default;
    Monitor *Find(uint32_t device);
    Monitor *OnBus(uint32_t bus, uint32_t device);
    void RaiseHotplug(const Monitor &monitor);

    struct Bus {
        uint32_t offset = 0;
        uint32_t segment = 0;
    };
    Adapter *adapter_ = nullptr;
    std::map<uint32_t, Monitor> monitors_;
    Bus buses_[4];
    bool lidOpen_ = true;
};

} // namespace simhw
