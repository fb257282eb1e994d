#pragma once
// The simulated adapter: one PCI Express display controller as the driver
// sees it.
//
// A test creates it with the identity it needs; the adapter then appears on
// the simulated machine:
//  - its configuration space (and that of its root port; the host bridge is
//    shared, sim/pci.h), reachable through ports 0xCF8/0xCFC and directly;
//  - BAR0, the register window (sim::bus range with register handlers,
//    behaviour in sim/register_file.h), BAR1, the frame-buffer aperture
//    (plain memory backed by the video memory), and an expansion ROM BAR
//    when the test gives a ROM image;
//  - with legacy VGA decoding, the VGA frame buffer 0xA0000 (128 KB), the ROM
//    window 0xC0000 (64 KB, a copy of the ROM image) and the VGA ports
//    0x3C0-0x3DF;
//  - the indexed register groups (256 bytes each): group 0 is the CRT
//    controller of IGA1 (also at CRT index/data 0x3D4/0x3D5, memory-mapped at
//    0x83D4/0x83D5), group 1 the sequencer (0x3C4/0x3C5, 0x83C4/0x83C5),
//    group 10 the CRT controller of IGA2, which the CRT ports reach instead
//    of group 0 while the low nibble of sequencer register 0x26 is 0xF (the
//    IGA2 bank); the others are the chip's extended groups, reached through
//    the video-BIOS library;
//  - CRT controller register 0x33 of either IGA: bit 2 is set while the IGA
//    is in vertical retrace; the beam moves one line per read of the
//    register (806 lines a frame until a mode is set, then the frame's
//    vertical total; the last 6 in retrace), so a driver that polls it sees
//    the retrace begin and end;
//  - CRT controller registers 0x3E and 0x3A of an IGA the video BIOS set a
//    mode on: the scan line, bits 3-10 in 0x3E, bit 11 in bit 6 of 0x3A and
//    bits 0-2 in its bits 0-2; the beam moves one line per read of 0x3A, so
//    a driver that reads 0x3E, 0x3A and 0x3E again sees when the line moved
//    between its reads (before a mode set they read what they hold);
//  - one interrupt line, delivered to the sink the graphics-kernel stand-in
//    installs (it calls the driver's interrupt routine inline).
//
// Later blocks of the device model (the command engine, monitors on the
// outputs) attach as Blocks: they claim register ranges or hook registers,
// and step with the virtual clock.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/export.h"
#include "sim/pci.h"
#include "sim/register_file.h"

namespace simhw
{

// Vendor ID the simulated adapters carry unless a test says otherwise.
inline constexpr uint16_t kDefaultVendorId = 0x5158;
inline constexpr uint16_t kDefaultDeviceId = 0x9060;

// Register window offsets the adapter gives behaviour of its own.
inline constexpr uint32_t kVgaRegisterOffset = 0x83C0; // VGA port 0x3C0 + n at 0x83C0 + n
inline constexpr uint32_t kVgaPortFirst = 0x3C0;
inline constexpr uint32_t kVgaPortCount = 0x20;
inline constexpr uint32_t kInterruptControl = 0x80C0; // bit 16: interrupt line enable
inline constexpr uint32_t kInterruptPresent = 0x80C4; // non-zero: interrupt unit present
inline constexpr uint32_t kInterruptClear = 0x8504;   // write ones to clear pending primary bits
inline constexpr uint32_t kInterruptEnable = 0x8508;  // primary enable mask
inline constexpr uint32_t kInterruptEnable2 = 0x854C; // secondary enable mask
inline constexpr uint32_t kInterruptStatus = 0x8574;  // primary status
inline constexpr uint32_t kInterruptStatus2 = 0x8578; // secondary status
inline constexpr uint32_t kInterruptLineEnable = 1u << 16;
// Access port of the indexed groups that the video-BIOS stand-in uses (it
// reaches the adapter only through the driver's register callbacks):
// byte 0 selects the group, byte 1 the index, byte 2 is the data.
inline constexpr uint32_t kGroupPortOffset = 0x8FF0;
// Group 8 index 0xA0 bit 0: interrupt enable of the display controller.
inline constexpr uint8_t kDisplayInterruptGroup = 8;
inline constexpr uint8_t kDisplayInterruptIndex = 0xA0;

inline constexpr int kGroupCount = 32;
inline constexpr uint8_t kGroupCrtc1 = 0;
inline constexpr uint8_t kGroupSequencer = 1;
inline constexpr uint8_t kGroupCrtc2 = 10;
// Sequencer register whose low nibble 0xF banks the CRT ports to IGA2.
inline constexpr uint8_t kBankSelectIndex = 0x26;
// CRT controller register 0x33, bit 2: in vertical retrace.
inline constexpr uint8_t kRetraceStatusIndex = 0x33;
inline constexpr uint8_t kRetraceBit = 0x04;
inline constexpr uint32_t kFrameLines = 806;
// CRT controller registers of the scan line (see above).
inline constexpr uint8_t kScanLineLowIndex = 0x3E;
inline constexpr uint8_t kScanLineHighIndex = 0x3A;
inline constexpr uint32_t kRetraceLines = 6;

// The smallest expansion ROM a video BIOS check accepts: the 0x55 0xAA
// signature, 0x40 blocks of 512 bytes (32 KB), and a last byte that makes
// the bytes sum to zero.
SIM_API std::vector<uint8_t> MinimalVideoRom();

struct AdapterConfig {
    uint16_t vendorId = kDefaultVendorId;
    uint16_t deviceId = kDefaultDeviceId;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    uint8_t revision = 0;
    uint32_t registerWindowSize = 1u << 20;  // BAR0; a power of two, at most 16 MB
    uint32_t frameBufferBarSize = 64u << 20; // BAR1; a power of two, at most 256 MB
    uint32_t videoMemorySize = 64u << 20;    // backing of BAR1 and beyond it
    std::vector<uint8_t> rom;                // expansion ROM image; empty: none
    bool legacyVga = false;                  // decodes the legacy VGA ranges
    int bus = -1;                            // -1: from the adapter's slot (1, 2, ...)
    int device = 0;
};

struct Bar {
    int index;         // 0-5, or 6 for the expansion ROM
    uint64_t physical; // base
    uint32_t length;
    bool memory;
    bool prefetchable;
};

class Adapter;

// A pluggable part of the device model (command engine, monitors, ...).
class SIM_API Block
{
  public:
    virtual ~Block();
    // Called once when the block joins the adapter.
    virtual void Attach(Adapter &adapter) { (void)adapter; }
    // Called on every advance of the virtual clock while attached.
    virtual void Step(uint64_t now) { (void)now; }
};

class SIM_API Adapter
{
  public:
    // Null when the adapter cannot be placed (more than 8 adapters, a second
    // one with legacy VGA, a bad size).
    static std::unique_ptr<Adapter> Create(const AdapterConfig &config = {});
    ~Adapter();
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;

    // Every live adapter in creation order, and lookups.
    static const std::vector<Adapter *> &All();
    static Adapter *FromRegisterHost(const volatile void *host); // pointer into a register window
    static Adapter *FromBusDevice(uint32_t bus, uint32_t device);

    const AdapterConfig &Config() const { return config_; }
    int Slot() const { return slot_; }
    uint8_t Bus() const { return pci_->Bus(); }
    uint8_t DeviceNumber() const { return pci_->Device(); }

    // Configuration spaces.
    PciFunction &Pci() { return *pci_; }
    PciFunction &RootPort() { return *rootPort_; }
    PciFunction &HostBridge() { return simhw::HostBridge(); }

    // Windows.
    std::vector<Bar> Bars() const; // the BARs in configuration order (BAR0, BAR1, ROM)
    uint64_t RegisterPhysical() const { return registerPhysical_; }
    uint32_t RegisterWindowSize() const { return config_.registerWindowSize; }
    uint64_t FrameBufferPhysical() const { return frameBufferPhysical_; }
    uint32_t FrameBufferBarSize() const { return config_.frameBufferBarSize; }
    uint8_t *VideoMemory() { return videoMemory_; }
    uint32_t VideoMemorySize() const { return videoMemorySize_; }
    const std::vector<uint8_t> &Rom() const { return config_.rom; }
    uint64_t RomPhysical() const { return romPhysical_; }
    uint8_t *RegisterHost() { return registerBacking_; } // what a mapping of BAR0 yields

    // Registers and the access log.
    RegisterFile &Registers() { return *registers_; }
    AccessLog &Log() { return log_; }

    // Indexed register groups. Peek/Poke are raw (tests); Read/Write are the
    // hardware path (hooks, access log) that the VGA ports and the
    // video-BIOS library use.
    uint8_t PeekGroup(uint8_t group, uint8_t index) const;
    void PokeGroup(uint8_t group, uint8_t index, uint8_t value);
    // The colour lookup tables behind the DAC ports (0x3C7 read index, 0x3C8
    // write index, 0x3C9 red, green and blue per entry), one per IGA chosen
    // by sequencer register 0x47 bits 0-1 (2: IGA2): entry i as
    // red << 16 | green << 8 | blue. Without an IGA, IGA1's table.
    uint32_t DacEntry(uint8_t index) const;
    uint32_t DacEntry(uint32_t iga, uint8_t index) const;
    // The same entry as red << 20 | green << 10 | blue (10-bit components;
    // 8-bit entries widened).
    uint32_t DacWideEntry(uint32_t iga, uint8_t index) const;
    // Holds CR34 bit 3 (the look-up table takes entries) clear.
    void HoldLutBusy(bool busy) { lutBusy_ = busy; }
    // Infoframe packet buffer b of slot 4, 5 or 6 behind the same ports
    // (sequencer 0x47 bits 0-2 the slot, write index 8 x b; the data port
    // fills it from the last byte to the first).
    std::array<uint8_t, 36> InfoPacket(uint32_t slot, uint32_t buffer) const;
    // The lines of an IGA's frame once the video BIOS set a mode on it (its
    // vertical total), from which on its scan line moves; 0, or fewer lines
    // than the retrace, restores 806 and stops the scan line.
    void SetFrameLines(uint32_t iga, uint32_t lines);
    uint32_t BeamLine(uint32_t iga) const { return beamLine_[iga & 1]; }
    uint8_t ReadGroup(uint8_t group, uint8_t index);
    void WriteGroup(uint8_t group, uint8_t index, uint8_t value);
    // Runs after every hardware-path write of that group register.
    using GroupWriteHook = std::function<void(uint8_t group, uint8_t index, uint8_t old, uint8_t value)>;
    void SetGroupWriteHook(uint8_t group, uint8_t index, GroupWriteHook hook);
    // Answers every hardware-path read of that group register (given what
    // it holds); the latest hook of a register wins.
    using GroupReadHook = std::function<uint8_t(uint8_t group, uint8_t index, uint8_t stored)>;
    void SetGroupReadHook(uint8_t group, uint8_t index, GroupReadHook hook);

    // Interrupts. The line is asserted while an enabled status bit is
    // pending (primary bits against 0x8508, secondary against 0x854C) and the
    // line is enabled (0x80C0 bit 16, or the display controller's enable in
    // group 8 index 0xA0 bit 0). The sink is called when the line goes from
    // deasserted to asserted (never re-entered; an assertion that happens
    // while the sink runs is delivered when it returns). Reading a status
    // register returns its pending bits and clears them; writing ones to
    // 0x8504 clears pending primary bits.
    using InterruptSink = std::function<void()>;
    void SetInterruptSink(InterruptSink sink);
    void RaiseInterrupt(uint32_t primary, uint32_t secondary = 0);
    uint32_t PendingPrimary() const { return pending_; }
    uint32_t PendingSecondary() const { return pending2_; }
    bool InterruptAsserted() const;
    uint32_t InterruptsDelivered() const { return delivered_; }

    // Device-model blocks; the adapter owns them.
    Block &AddBlock(std::unique_ptr<Block> block);

    // The sequencer index register (port 0x3C4) reads back what was written
    // to it, as on a chip its video BIOS has set up; off, it reads 0xFF.
    void SetSequencerIndexEcho(bool echo) { sequencerEcho_ = echo; }
    bool SequencerIndexEcho() const { return sequencerEcho_; }

  private:
    bool lutBusy_ = false;
    uint32_t AdvanceBeam(uint32_t iga);
    explicit Adapter(const AdapterConfig &config, int slot);
    bool Place();
    void InitConfigSpace();
    void InstallBehaviour();
    void UpdateInterrupt();
    uint32_t VideoBackingSize() const
    {
        return std::max(config_.videoMemorySize, config_.frameBufferBarSize);
    }
    static void StepBlocks(void *context, uint64_t now);

    class VgaBlock;
    class GroupPort;
    friend class VgaBlock;
    friend class GroupPort;

    AdapterConfig config_;
    int slot_;
    AccessLog log_;
    std::unique_ptr<PciFunction> pci_, rootPort_;
    uint8_t *registerBacking_ = nullptr;
    uint8_t *videoMemory_ = nullptr;
    uint32_t videoMemorySize_ = 0;
    std::vector<uint8_t> romBacking_, legacyRom_, legacyFrameBuffer_;
    uint64_t registerPhysical_ = 0, frameBufferPhysical_ = 0, romPhysical_ = 0;
    std::unique_ptr<RegisterFile> registers_;
    std::unique_ptr<VgaBlock> vga_;
    std::unique_ptr<GroupPort> groupPort_;
    std::vector<int> ranges_;
    int vgaPorts_ = -1;
    uint8_t groups_[kGroupCount][256] = {};
    std::vector<std::pair<uint32_t, GroupWriteHook>> groupHooks_;
    std::map<uint32_t, GroupReadHook> groupReadHooks_;
    uint32_t beamLine_[2] = {};
    uint32_t frameLines_[2] = {kFrameLines, kFrameLines};
    bool scanning_[2] = {false, false};
    InterruptSink sink_;
    uint32_t pending_ = 0, pending2_ = 0, delivered_ = 0;
    bool asserted_ = false, inSink_ = false, redeliver_ = false;
    std::vector<std::unique_ptr<Block>> blocks_;
    int stepper_ = -1;
    bool sequencerEcho_ = true;
};

} // namespace simhw
