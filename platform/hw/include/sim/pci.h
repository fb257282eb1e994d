#pragma once
// PCI configuration space of the simulated machine: the host bridge at bus 0
// device 0, one PCI Express root port per adapter (the first at bus 0 device
// 1) and the adapters behind them. Each function has 4 KB of configuration
// space; configuration mechanism 1 (ports 0xCF8/0xCFC) reaches its first 256
// bytes, the direct routines below (what the graphics-kernel stand-in and
// the HAL use) reach all of it.
//
// Writes follow the bits a function declares: read-only bits keep their
// value, write-one-to-clear bits (status registers) clear where a 1 is
// written, and BAR registers keep their size alignment, so the usual sizing
// protocol (write all ones, read back the mask) works.
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/export.h"

namespace simhw
{

// Capability identifiers the simulated functions carry.
inline constexpr uint8_t kCapPowerManagement = 0x01;
inline constexpr uint8_t kCapMsi = 0x05;
inline constexpr uint8_t kCapPciExpress = 0x10;

// Register offsets inside the PCI Express capability.
inline constexpr uint32_t kPcieDeviceControl = 8;
inline constexpr uint32_t kPcieDeviceStatus = 10;
inline constexpr uint32_t kPcieLinkCapabilities = 12;
inline constexpr uint32_t kPcieLinkControl = 16;
inline constexpr uint32_t kPcieLinkStatus = 18;
inline constexpr uint32_t kPcieLinkControl2 = 48;

inline constexpr uint32_t kConfigSpaceSize = 4096;
inline constexpr uint32_t kLegacyConfigSpaceSize = 256;

class SIM_API PciFunction
{
  public:
    PciFunction(uint8_t bus, uint8_t device, uint8_t function);
    PciFunction(const PciFunction &) = delete;
    PciFunction &operator=(const PciFunction &) = delete;

    uint8_t Bus() const { return bus_; }
    uint8_t Device() const { return device_; }
    uint8_t Function() const { return function_; }
    void MoveTo(uint8_t bus, uint8_t device);

    // Access as the system sees it (masks, write-one-to-clear bits, hooks).
    // width is 1, 2 or 4; an access that runs past the space reads as ones
    // and writes nothing.
    uint32_t Read(uint32_t offset, int width) const;
    void Write(uint32_t offset, uint32_t value, int width);

    // Raw access for tests and for the device model: no masks, no hooks.
    uint8_t Get8(uint32_t offset) const;
    uint16_t Get16(uint32_t offset) const;
    uint32_t Get32(uint32_t offset) const;
    void Set8(uint32_t offset, uint8_t value);
    void Set16(uint32_t offset, uint16_t value);
    void Set32(uint32_t offset, uint32_t value);
    const uint8_t *Bytes() const { return space_; }

    // Which bits of [offset, offset + width) the system may change, and
    // which of them clear on a written 1. Everything starts read-only.
    void SetWritable(uint32_t offset, int width, uint32_t mask);
    void SetWriteOneToClear(uint32_t offset, int width, uint32_t mask);

    // Links a capability of 'length' bytes at 'offset' to the end of the
    // list that starts at 0x34 (sets the status bit for a capability list).
    void AddCapability(uint8_t offset, uint8_t id, uint8_t length);
    // Offset of the first capability with this id, 0 when there is none.
    uint8_t FindCapability(uint8_t id) const;

    // PCI Express link fields (speed 1 = 2.5 GT/s, 2 = 5 GT/s; width in
    // lanes). They need the PCI Express capability.
    void SetLinkCapabilities(uint8_t maxSpeed, uint8_t maxWidth);
    void SetLinkStatus(uint8_t speed, uint8_t width);
    uint8_t LinkSpeed() const;
    uint8_t LinkWidth() const;
    uint16_t LinkControl() const;
    uint16_t LinkControl2() const;

    // Called after every system write (offset and width as written), so a
    // test or a device model can react (a link retrain, a decode change).
    using WriteHook = std::function<void(PciFunction &, uint32_t offset, uint32_t value, int width)>;
    void SetWriteHook(WriteHook hook) { writeHook_ = std::move(hook); }

  private:
    uint8_t bus_, device_, function_;
    uint8_t space_[kConfigSpaceSize] = {};
    uint8_t writable_[kConfigSpaceSize] = {};
    uint8_t clearOnOne_[kConfigSpaceSize] = {};
    WriteHook writeHook_;
};

// The host bridge at bus 0 device 0 function 0 (vendor 0x8086 device 0x0150
// by default; tests set the identity they need).
SIM_API PciFunction &HostBridge();

// The function at bus/device/function, or null.
SIM_API PciFunction *FindFunction(uint32_t bus, uint32_t device, uint32_t function);

// Direct configuration access: bytes transferred (0 when no function is
// there or the offset lies outside the 4 KB space; a transfer that runs past
// the end is cut short).
SIM_API uint32_t ReadConfig(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset, void *buffer,
                            uint32_t length);
SIM_API uint32_t WriteConfig(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset,
                             const void *buffer, uint32_t length);

// Configuration mechanism 1: address port and data port.
inline constexpr uint16_t kConfigAddressPort = 0xCF8;
inline constexpr uint16_t kConfigDataPort = 0xCFC;
inline constexpr uint32_t ConfigAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset)
{
    return 0x80000000u | bus << 16 | device << 11 | function << 8 | (offset & 0xFC);
}

} // namespace simhw
