#include "sim/adapter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "dac.h"
#include "pci_world.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/host_memory.h"

namespace simhw
{
namespace
{

constexpr int kMaxAdapters = 8;
// Where the slots' windows sit in the physical address space.
constexpr uint64_t kFrameBufferBase = 0x40000000ull; // 256 MB per slot
constexpr uint64_t kRegisterBase = 0xF0000000ull;    // 16 MB per slot
constexpr uint64_t kRomBase = 0xFE000000ull;         // 1 MB per slot
constexpr uint64_t kLegacyFrameBuffer = 0xA0000, kLegacyRom = 0xC0000;
constexpr uint32_t kLegacyFrameBufferSize = 0x20000, kLegacyRomSize = 0x10000;

std::vector<Adapter *> &Live()
{
    static auto *live = new std::vector<Adapter *>;
    return *live;
}

uint8_t *MapBacking(uint32_t size)
{
    return static_cast<uint8_t *>(
        sim::MapHostMemory(size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
}

void UnmapBacking(uint8_t *p, uint32_t size)
{
    if (p)
        munmap(p, size);
}

bool PowerOfTwo(uint32_t v)
{
    return v && !(v & (v - 1));
}

uint32_t RomBarSize(size_t image)
{
    uint32_t size = 2048;
    while (size < image)
        size <<= 1;
    return size;
}

uint32_t RegisterRead(void *context, uint32_t offset, int width)
{
    return static_cast<RegisterFile *>(context)->Read(offset, width);
}

void RegisterWriteFn(void *context, uint32_t offset, uint32_t value, int width)
{
    static_cast<RegisterFile *>(context)->Write(offset, value, width);
}

} // namespace

std::vector<uint8_t> MinimalVideoRom()
{
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 0x40;
    uint8_t sum = 0;
    for (uint8_t v : rom)
        sum = static_cast<uint8_t>(sum + v);
    rom.back() = static_cast<uint8_t>(0x100 - sum);
    return rom;
}

Block::~Block() = default;

// The VGA ports 0x3C0-0x3DF, memory-mapped at 0x83C0 and (with legacy VGA)
// on the I/O ports. The CRT controller and sequencer data ports reach
// groups 0 and 1; every other port is a plain byte.
class Adapter::VgaBlock : public RangeHandler
{
  public:
    explicit VgaBlock(Adapter &a) : a_(a) {}

    uint8_t ReadByte(uint32_t n)
    {
        switch (n) {
        case 0x09:
            return dac_.ReadData(a_.PeekGroup(kGroupSequencer, Dac::kTableSelectIndex), TenBit());
        case 0x1A: {
            // Input status 1: bit 3 follows IGA1's vertical retrace.
            const uint8_t stored = Stored(0x1A);
            if (!a_.scanning_[0])
                return stored;
            const uint32_t line = a_.AdvanceBeam(0);
            return static_cast<uint8_t>(line >= a_.frameLines_[0] - kRetraceLines ? stored | 8 : stored & ~8);
        }
        case 0x04:
            return a_.sequencerEcho_ ? Stored(0x04) : 0xFF;
        case 0x05:
            return a_.ReadGroup(kGroupSequencer, Stored(0x04));
        case 0x15: {
            // CR34 bit 3: the colour look-up table takes entries.
            const uint8_t v = a_.ReadGroup(CrtcGroup(), Stored(0x14));
            if (Stored(0x14) == 0x34)
                return static_cast<uint8_t>(a_.lutBusy_ ? v & ~8 : v | 8);
            return v;
        }
        default:
            return Stored(n);
        }
    }

    void WriteByte(uint32_t n, uint8_t value)
    {
        switch (n) {
        case 0x07:
            dac_.SetReadIndex(value);
            a_.registers_->Poke8(kVgaRegisterOffset + n, value);
            break;
        case 0x08:
            dac_.SetWriteIndex(value);
            a_.registers_->Poke8(kVgaRegisterOffset + n, value);
            break;
        case 0x09:
            dac_.WriteData(a_.PeekGroup(kGroupSequencer, Dac::kTableSelectIndex), value, TenBit());
            break;
        case 0x05:
            a_.WriteGroup(kGroupSequencer, Stored(0x04), value);
            break;
        case 0x15:
            a_.WriteGroup(CrtcGroup(), Stored(0x14), value);
            break;
        default:
            a_.registers_->Poke8(kVgaRegisterOffset + n, value);
        }
    }

    // Wider accesses act byte by byte from the lowest address, as an index
    // and data pair written with one 16-bit access expects.
    uint32_t Read(uint32_t n, int width)
    {
        uint32_t v = 0;
        for (int i = 0; i < width && n + i < kVgaPortCount; i++)
            v |= static_cast<uint32_t>(ReadByte(n + i)) << (8 * i);
        return v;
    }

    void Write(uint32_t n, uint32_t value, int width)
    {
        for (int i = 0; i < width && n + i < kVgaPortCount; i++)
            WriteByte(n + i, static_cast<uint8_t>(value >> (8 * i)));
    }

    uint32_t ReadRange(uint32_t offset, int width) override
    {
        return Read(offset - kVgaRegisterOffset, width);
    }
    void WriteRange(uint32_t offset, uint32_t value, int width) override
    {
        Write(offset - kVgaRegisterOffset, value, width);
    }

    static uint32_t PortIn(void *context, uint16_t port, int width)
    {
        auto *self = static_cast<VgaBlock *>(context);
        uint32_t v = self->Read(port - kVgaPortFirst, width);
        self->a_.log_.Record(
            {sim::ClockNow(), Space::Port, Op::Read, static_cast<uint8_t>(width), 0, 0, port, v});
        return v;
    }

    static void PortOut(void *context, uint16_t port, uint32_t value, int width)
    {
        auto *self = static_cast<VgaBlock *>(context);
        self->a_.log_.Record(
            {sim::ClockNow(), Space::Port, Op::Write, static_cast<uint8_t>(width), 0, 0, port, value});
        self->Write(port - kVgaPortFirst, value, width);
    }

    uint32_t DacEntry(uint32_t iga, uint8_t index) const { return dac_.Entry(iga, index); }
    uint32_t DacWideEntry(uint32_t iga, uint8_t index) const { return dac_.WideEntry(iga, index); }
    Dac::Packet InfoPacket(uint32_t slot, uint32_t buffer) const { return dac_.InfoPacket(slot, buffer); }

  private:
    uint8_t Stored(uint32_t n) const { return a_.registers_->Peek8(kVgaRegisterOffset + n); }
    // The 10-bit mode of the table the ports reach: SR19 bit 2 for IGA1's,
    // SR1C bit 0 for IGA2's.
    bool TenBit() const
    {
        if ((a_.PeekGroup(kGroupSequencer, Dac::kTableSelectIndex) & 3) == 2)
            return a_.PeekGroup(kGroupSequencer, 0x1C) & 1;
        return a_.PeekGroup(kGroupSequencer, 0x19) & 4;
    }
    // The CRT ports reach IGA2's controller while its bank is selected
    // (bits 2 and 3 of the bank nibble both set).
    uint8_t CrtcGroup() const
    {
        return (a_.PeekGroup(kGroupSequencer, kBankSelectIndex) & 0xC) == 0xC ? kGroupCrtc2 : kGroupCrtc1;
    }
    Adapter &a_;
    Dac dac_;
};

// The video-BIOS library's way into the groups: select, index, data.
class Adapter::GroupPort : public RangeHandler
{
  public:
    explicit GroupPort(Adapter &a) : a_(a) {}

    uint32_t ReadRange(uint32_t offset, int width) override
    {
        uint32_t v = 0;
        for (int i = 0; i < width; i++) {
            uint32_t n = offset - kGroupPortOffset + i;
            uint8_t b = n == 0 ? group_ : n == 1 ? index_ : n == 2 ? Data() : 0;
            v |= static_cast<uint32_t>(b) << (8 * i);
        }
        return v;
    }

    void WriteRange(uint32_t offset, uint32_t value, int width) override
    {
        for (int i = 0; i < width; i++) {
            uint32_t n = offset - kGroupPortOffset + i;
            uint8_t b = static_cast<uint8_t>(value >> (8 * i));
            if (n == 0)
                group_ = b;
            else if (n == 1)
                index_ = b;
            else if (n == 2 && group_ < kGroupCount)
                a_.WriteGroup(group_, index_, b);
        }
    }

  private:
    uint8_t Data() { return group_ < kGroupCount ? a_.ReadGroup(group_, index_) : 0xFF; }
    Adapter &a_;
    uint8_t group_ = 0, index_ = 0;
};

std::unique_ptr<Adapter> Adapter::Create(const AdapterConfig &config)
{
    if (!PowerOfTwo(config.registerWindowSize) || config.registerWindowSize < 0x10000 ||
        config.registerWindowSize > (16u << 20))
        return nullptr;
    if (!PowerOfTwo(config.frameBufferBarSize) || config.frameBufferBarSize < 0x10000 ||
        config.frameBufferBarSize > (256u << 20))
        return nullptr;
    if (config.videoMemorySize == 0 || config.rom.size() > (1u << 20))
        return nullptr;
    if (config.bus > 255 || config.device < 0 || config.device > 31)
        return nullptr;
    bool used[kMaxAdapters] = {};
    for (Adapter *a : Live())
        used[a->slot_] = true;
    int slot = 0;
    while (slot < kMaxAdapters && used[slot])
        slot++;
    if (slot == kMaxAdapters)
        return nullptr;
    int bus = config.bus >= 0 ? config.bus : slot + 1;
    if (bus == 0 || FindFunction(bus, config.device, 0) || FindFunction(0, slot + 1, 0))
        return nullptr;
    std::unique_ptr<Adapter> a(new Adapter(config, slot));
    if (!a->Place())
        return nullptr;
    return a;
}

Adapter::Adapter(const AdapterConfig &config, int slot) : config_(config), slot_(slot)
{
    int bus = config.bus >= 0 ? config.bus : slot + 1;
    pci_ = std::make_unique<PciFunction>(static_cast<uint8_t>(bus), static_cast<uint8_t>(config.device), 0);
    rootPort_ = std::make_unique<PciFunction>(0, static_cast<uint8_t>(slot + 1), 0);
    registerBacking_ = MapBacking(config.registerWindowSize);
    videoMemorySize_ = config.videoMemorySize;
    videoMemory_ = MapBacking(VideoBackingSize());
    registers_ = std::make_unique<RegisterFile>(registerBacking_, config.registerWindowSize, &log_);
    registerPhysical_ = kRegisterBase + static_cast<uint64_t>(slot) * (16u << 20);
    frameBufferPhysical_ = kFrameBufferBase + static_cast<uint64_t>(slot) * (256u << 20);
    romPhysical_ = config.rom.empty() ? 0 : kRomBase + static_cast<uint64_t>(slot) * (1u << 20);
    Live().push_back(this);
    World().Acquire();
    World().Join(pci_.get(), &log_);
    World().Join(rootPort_.get(), &log_);
}

Adapter::~Adapter()
{
    if (stepper_ >= 0)
        sim::ClockRemoveStepper(stepper_);
    blocks_.clear();
    for (int id : ranges_)
        sim::bus::RemovePhysicalRange(id);
    if (vgaPorts_ >= 0)
        sim::bus::RemovePortRange(vgaPorts_);
    World().Leave(pci_.get());
    World().Leave(rootPort_.get());
    World().Release();
    auto &live = Live();
    for (auto it = live.begin(); it != live.end(); ++it) {
        if (*it == this) {
            live.erase(it);
            break;
        }
    }
    registers_.reset();
    UnmapBacking(registerBacking_, config_.registerWindowSize);
    UnmapBacking(videoMemory_, VideoBackingSize());
}

bool Adapter::Place()
{
    if (!registerBacking_ || !videoMemory_)
        return false;
    vga_ = std::make_unique<VgaBlock>(*this);
    groupPort_ = std::make_unique<GroupPort>(*this);
    registers_->Claim(kVgaRegisterOffset, kVgaPortCount, vga_.get());
    registers_->Claim(kGroupPortOffset, 4, groupPort_.get());
    InitConfigSpace();
    InstallBehaviour();

    auto add = [this](const sim::bus::PhysicalRange &r) {
        int id = sim::bus::AddPhysicalRange(r);
        if (id >= 0)
            ranges_.push_back(id);
        return id >= 0;
    };
    sim::bus::PhysicalRange regs;
    regs.physical = registerPhysical_;
    regs.size = config_.registerWindowSize;
    regs.host = registerBacking_;
    regs.read = RegisterRead;
    regs.write = RegisterWriteFn;
    regs.context = registers_.get();
    if (!add(regs))
        return false;
    sim::bus::PhysicalRange fb;
    fb.physical = frameBufferPhysical_;
    fb.size = config_.frameBufferBarSize;
    fb.host = videoMemory_;
    if (!add(fb))
        return false;
    if (!config_.rom.empty()) {
        romBacking_.assign(RomBarSize(config_.rom.size()), 0);
        std::memcpy(romBacking_.data(), config_.rom.data(), config_.rom.size());
        sim::bus::PhysicalRange rom;
        rom.physical = romPhysical_;
        rom.size = static_cast<uint32_t>(romBacking_.size());
        rom.host = romBacking_.data();
        if (!add(rom))
            return false;
    }
    if (config_.legacyVga) {
        legacyFrameBuffer_.assign(kLegacyFrameBufferSize, 0);
        legacyRom_.assign(kLegacyRomSize, 0);
        if (!config_.rom.empty())
            std::memcpy(legacyRom_.data(), config_.rom.data(),
                        std::min<size_t>(config_.rom.size(), kLegacyRomSize));
        sim::bus::PhysicalRange vgaFb;
        vgaFb.physical = kLegacyFrameBuffer;
        vgaFb.size = kLegacyFrameBufferSize;
        vgaFb.host = legacyFrameBuffer_.data();
        sim::bus::PhysicalRange vgaRom;
        vgaRom.physical = kLegacyRom;
        vgaRom.size = kLegacyRomSize;
        vgaRom.host = legacyRom_.data();
        if (!add(vgaFb) || !add(vgaRom))
            return false;
        vgaPorts_ = sim::bus::AddPortRange(kVgaPortFirst, kVgaPortCount, VgaBlock::PortIn, VgaBlock::PortOut,
                                           vga_.get());
    }
    return true;
}

void Adapter::InitConfigSpace()
{
    PciFunction &f = *pci_;
    f.Set16(0x00, config_.vendorId);
    f.Set16(0x02, config_.deviceId);
    f.Set16(0x04, 0x0007); // firmware left I/O, memory and bus mastering on
    f.SetWritable(0x04, 2, 0x0547);
    f.SetWriteOneToClear(0x06, 2, 0xF900);
    f.Set8(0x08, config_.revision);
    f.Set8(0x0B, 0x03); // display controller, VGA-compatible
    f.SetWritable(0x0C, 2, 0xFFFF);
    f.Set32(0x10, static_cast<uint32_t>(registerPhysical_));
    f.SetWritable(0x10, 4, ~(config_.registerWindowSize - 1) & ~0xFu);
    f.Set32(0x14, static_cast<uint32_t>(frameBufferPhysical_) | 0x8); // prefetchable
    f.SetWritable(0x14, 4, ~(config_.frameBufferBarSize - 1) & ~0xFu);
    f.Set16(0x2C, config_.subsystemVendorId);
    f.Set16(0x2E, config_.subsystemId);
    if (romPhysical_) {
        f.Set32(0x30, static_cast<uint32_t>(romPhysical_));
        f.SetWritable(0x30, 4, (~(RomBarSize(config_.rom.size()) - 1) & 0xFFFFF800u) | 1);
    }
    f.SetWritable(0x3C, 1, 0xFF);
    f.Set8(0x3D, 1);

    f.AddCapability(0x40, kCapPciExpress, 0x3C);
    f.Set16(0x42, 0x0002); // version 2, endpoint
    f.SetWritable(0x40 + kPcieDeviceControl, 2, 0xFFFF);
    f.SetWriteOneToClear(0x40 + kPcieDeviceStatus, 2, 0x000F);
    f.SetWritable(0x40 + kPcieLinkControl, 2, 0x0FFF);
    f.SetWritable(0x40 + kPcieLinkControl2, 2, 0xFFFF);
    f.SetLinkCapabilities(2, 16);
    f.SetLinkStatus(1, 16);
    f.Set16(0x40 + kPcieLinkControl2, 2);
    f.AddCapability(0x80, kCapPowerManagement, 8);
    f.Set16(0x82, 0x0603); // version 3, D1 and D2
    f.SetWritable(0x84, 2, 0x0103);
    f.SetWriteOneToClear(0x84, 2, 0x8000);
    f.AddCapability(0xC0, kCapMsi, 0x10);
    f.Set16(0xC2, 0x0080); // 64-bit message address
    f.SetWritable(0xC2, 2, 0x0071);
    f.SetWritable(0xC4, 4, 0xFFFFFFFC);
    f.SetWritable(0xC8, 4, 0xFFFFFFFF);
    f.SetWritable(0xCC, 2, 0xFFFF);

    PciFunction &r = *rootPort_;
    r.Set16(0x00, 0x8086);
    r.Set16(0x02, 0x0151);
    r.Set16(0x04, 0x0007);
    r.SetWritable(0x04, 2, 0x0547);
    r.SetWriteOneToClear(0x06, 2, 0xF900);
    r.Set8(0x0A, 0x04); // PCI-to-PCI bridge
    r.Set8(0x0B, 0x06);
    r.Set8(0x0E, 0x01);
    r.Set8(0x18, 0);
    r.Set8(0x19, pci_->Bus());
    r.Set8(0x1A, pci_->Bus());
    r.SetWritable(0x18, 4, 0xFFFFFFFF);
    r.SetWritable(0x1C, 2, 0xFFFF);
    r.SetWritable(0x20, 4, 0xFFFFFFFF);
    r.SetWritable(0x24, 4, 0xFFFFFFFF);
    r.SetWritable(0x28, 4, 0xFFFFFFFF);
    r.SetWritable(0x2C, 4, 0xFFFFFFFF);
    r.SetWritable(0x3C, 1, 0xFF);
    r.SetWritable(0x3E, 2, 0x0FFF);
    r.AddCapability(0x40, kCapPciExpress, 0x3C);
    r.Set16(0x42, 0x0042); // version 2, root port
    r.SetWritable(0x40 + kPcieDeviceControl, 2, 0xFFFF);
    r.SetWriteOneToClear(0x40 + kPcieDeviceStatus, 2, 0x000F);
    r.SetWritable(0x40 + kPcieLinkControl, 2, 0x0FFF);
    r.SetWritable(0x40 + kPcieLinkControl2, 2, 0xFFFF);
    r.SetLinkCapabilities(2, 16);
    r.SetLinkStatus(1, 16);
    r.Set16(0x40 + kPcieLinkControl2, 2);
    r.AddCapability(0x80, kCapPowerManagement, 8);
    r.Set16(0x82, 0x0603);
    r.SetWritable(0x84, 2, 0x0103);
    r.SetWriteOneToClear(0x84, 2, 0x8000);
}

void Adapter::InstallBehaviour()
{
    RegisterFile &r = *registers_;
    r.Poke(kInterruptPresent, 1);
    r.SetReadOnly(kInterruptPresent);
    auto relevel = [this](RegisterWrite &w) {
        registers_->Poke(w.offset, w.next);
        UpdateInterrupt();
    };
    r.SetWriteHook(kInterruptControl, relevel);
    r.SetWriteHook(kInterruptEnable, relevel);
    r.SetWriteHook(kInterruptEnable2, relevel);
    r.SetWriteHook(kInterruptClear, [this](RegisterWrite &w) {
        pending_ &= ~w.value;
        w.next = 0;
        registers_->Poke(w.offset, 0);
        UpdateInterrupt();
    });
    r.SetReadHook(kInterruptStatus, [this](uint32_t, uint32_t) {
        uint32_t v = pending_;
        pending_ = 0;
        UpdateInterrupt();
        return v;
    });
    r.SetReadHook(kInterruptStatus2, [this](uint32_t, uint32_t) {
        uint32_t v = pending2_;
        pending2_ = 0;
        UpdateInterrupt();
        return v;
    });
    // Writes to the status registers do not change what is pending.
    r.SetWriteHook(kInterruptStatus, [](RegisterWrite &w) { w.next = w.old; });
    r.SetWriteHook(kInterruptStatus2, [](RegisterWrite &w) { w.next = w.old; });
    SetGroupWriteHook(kDisplayInterruptGroup, kDisplayInterruptIndex,
                      [this](uint8_t, uint8_t, uint8_t, uint8_t) { UpdateInterrupt(); });
    // The retrace status and the scan line of each IGA: the beam advances a
    // line per read of the retrace status or of the scan line's high byte.
    for (uint8_t group : {kGroupCrtc1, kGroupCrtc2}) {
        SetGroupReadHook(group, kRetraceStatusIndex, [this](uint8_t g, uint8_t, uint8_t stored) {
            const uint32_t iga = g == kGroupCrtc1 ? 0 : 1;
            const uint32_t line = AdvanceBeam(iga);
            const bool retrace = line >= frameLines_[iga] - kRetraceLines;
            return static_cast<uint8_t>(retrace ? stored | kRetraceBit : stored & ~kRetraceBit);
        });
        SetGroupReadHook(group, kScanLineLowIndex, [this](uint8_t g, uint8_t, uint8_t stored) {
            const uint32_t iga = g == kGroupCrtc1 ? 0 : 1;
            return scanning_[iga] ? static_cast<uint8_t>(beamLine_[iga] >> 3) : stored;
        });
        SetGroupReadHook(group, kScanLineHighIndex, [this](uint8_t g, uint8_t, uint8_t stored) {
            const uint32_t iga = g == kGroupCrtc1 ? 0 : 1;
            if (!scanning_[iga])
                return stored;
            const uint32_t line = AdvanceBeam(iga);
            return static_cast<uint8_t>((stored & 0xB8) | (line >> 5 & 0x40) | (line & 7));
        });
    }
}

uint32_t Adapter::AdvanceBeam(uint32_t iga)
{
    uint32_t &line = beamLine_[iga];
    line = (line + 1) % frameLines_[iga];
    return line;
}

void Adapter::SetFrameLines(uint32_t iga, uint32_t lines)
{
    iga &= 1;
    scanning_[iga] = lines > kRetraceLines && lines <= 0xFFF;
    frameLines_[iga] = scanning_[iga] ? lines : kFrameLines;
    beamLine_[iga] %= frameLines_[iga];
}

const std::vector<Adapter *> &Adapter::All()
{
    return Live();
}

Adapter *Adapter::FromRegisterHost(const volatile void *host)
{
    auto p = reinterpret_cast<uintptr_t>(host);
    for (Adapter *a : Live()) {
        auto base = reinterpret_cast<uintptr_t>(a->registerBacking_);
        if (p >= base && p - base < a->config_.registerWindowSize)
            return a;
    }
    return nullptr;
}

Adapter *Adapter::FromBusDevice(uint32_t bus, uint32_t device)
{
    for (Adapter *a : Live())
        if (a->Bus() == bus && a->DeviceNumber() == device)
            return a;
    return nullptr;
}

std::vector<Bar> Adapter::Bars() const
{
    std::vector<Bar> bars;
    bars.push_back({0, registerPhysical_, config_.registerWindowSize, true, false});
    bars.push_back({1, frameBufferPhysical_, config_.frameBufferBarSize, true, true});
    if (romPhysical_)
        bars.push_back({6, romPhysical_, RomBarSize(config_.rom.size()), true, false});
    return bars;
}

uint32_t Adapter::DacEntry(uint8_t index) const
{
    return vga_->DacEntry(0, index);
}

uint32_t Adapter::DacEntry(uint32_t iga, uint8_t index) const
{
    return vga_->DacEntry(iga, index);
}

uint32_t Adapter::DacWideEntry(uint32_t iga, uint8_t index) const
{
    return vga_->DacWideEntry(iga, index);
}

std::array<uint8_t, 36> Adapter::InfoPacket(uint32_t slot, uint32_t buffer) const
{
    return vga_->InfoPacket(slot, buffer);
}

uint8_t Adapter::PeekGroup(uint8_t group, uint8_t index) const
{
    return group < kGroupCount ? groups_[group][index] : 0xFF;
}

void Adapter::PokeGroup(uint8_t group, uint8_t index, uint8_t value)
{
    if (group < kGroupCount)
        groups_[group][index] = value;
}

uint8_t Adapter::ReadGroup(uint8_t group, uint8_t index)
{
    uint8_t v = PeekGroup(group, index);
    auto hook = groupReadHooks_.find(static_cast<uint32_t>(group) << 8 | index);
    if (hook != groupReadHooks_.end())
        v = hook->second(group, index, v);
    log_.Record({sim::ClockNow(), Space::Group, Op::Read, 1, group, 0, index, v});
    return v;
}

void Adapter::WriteGroup(uint8_t group, uint8_t index, uint8_t value)
{
    if (group >= kGroupCount)
        return;
    log_.Record({sim::ClockNow(), Space::Group, Op::Write, 1, group, 0, index, value});
    uint8_t old = groups_[group][index];
    groups_[group][index] = value;
    uint32_t key = static_cast<uint32_t>(group) << 8 | index;
    for (auto &[k, hook] : groupHooks_)
        if (k == key)
            hook(group, index, old, value);
}

void Adapter::SetGroupWriteHook(uint8_t group, uint8_t index, GroupWriteHook hook)
{
    groupHooks_.emplace_back(static_cast<uint32_t>(group) << 8 | index, std::move(hook));
}

void Adapter::SetGroupReadHook(uint8_t group, uint8_t index, GroupReadHook hook)
{
    groupReadHooks_[static_cast<uint32_t>(group) << 8 | index] = std::move(hook);
}

void Adapter::SetInterruptSink(InterruptSink sink)
{
    sink_ = std::move(sink);
}

void Adapter::RaiseInterrupt(uint32_t primary, uint32_t secondary)
{
    pending_ |= primary;
    pending2_ |= secondary;
    UpdateInterrupt();
}

bool Adapter::InterruptAsserted() const
{
    const RegisterFile &r = *registers_;
    bool line = (r.Peek(kInterruptControl) & kInterruptLineEnable) ||
                (groups_[kDisplayInterruptGroup][kDisplayInterruptIndex] & 1);
    return line && ((pending_ & r.Peek(kInterruptEnable)) || (pending2_ & r.Peek(kInterruptEnable2)));
}

void Adapter::UpdateInterrupt()
{
    bool was = asserted_;
    asserted_ = InterruptAsserted();
    if (was || !asserted_)
        return;
    if (inSink_) {
        redeliver_ = true;
        return;
    }
    inSink_ = true;
    // Bounded: a sink that keeps re-raising without ever clearing would
    // otherwise spin here for ever.
    for (int round = 0; round < 1000; round++) {
        redeliver_ = false;
        delivered_++;
        if (sink_)
            sink_();
        if (!redeliver_ || !asserted_)
            break;
    }
    inSink_ = false;
}

Block &Adapter::AddBlock(std::unique_ptr<Block> block)
{
    blocks_.push_back(std::move(block));
    Block &b = *blocks_.back();
    b.Attach(*this);
    if (stepper_ < 0)
        stepper_ = sim::ClockAddStepper(StepBlocks, this);
    return b;
}

void Adapter::StepBlocks(void *context, uint64_t now)
{
    auto *self = static_cast<Adapter *>(context);
    for (auto &b : self->blocks_)
        b->Step(now);
}

} // namespace simhw
