#pragma once
// A board on the simulated machine for the bring-up units. Each Board() is
// a new machine: the driver loaded through the simulated graphics kernel,
// one adapter added and started while its configuration space names
// another maker (so the start stops at the header and leaves the hardware
// group empty), then given its own vendor ID, and the hardware group bound
// to the kernel service layer as the start binds it. The units then run
// the real path: configuration space through the graphics kernel, the HAL
// and ports 0xCF8/0xCFC, the driver key, the register window and the
// video-BIOS library with its scripted INT 10h.
//
// The steps other areas own are answered here: each call is recorded and
// answers 0 unless the test gives an answer (those areas test their own).
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <qxbios/script.h>

#include "core/tests/kmd_fixture.h"
#include "hardware/adapter_hardware.h"
#include "hardware/hw_steps.h"
#include "hardware/settings.h"
#include "sim/pci.h"
#include "sim/registry_hive.h"

struct BoardSpec {
    USHORT Device = 0x9020;
    UCHAR Revision = 0;
    USHORT SubsystemVendor = 0, SubsystemId = 0;
    USHORT BridgeSubsystemVendor = 0;
    bool LegacyVga = true;
    std::vector<uint8_t> Rom = simhw::MinimalVideoRom();
    uint32_t FrameBufferBar = 256u << 20;
    uint32_t VideoMemory = 128u << 20;
    int Bus = -1; // -1: the first slot's bus, 1

    static BoardSpec Of(USHORT device, UCHAR revision = 0, USHORT subsystemVendor = 0,
                        USHORT bridgeSubsystemVendor = 0)
    {
        BoardSpec spec;
        spec.Device = device;
        spec.Revision = revision;
        spec.SubsystemVendor = subsystemVendor;
        spec.BridgeSubsystemVendor = bridgeSubsystemVendor;
        return spec;
    }
};

class BringUpBoardTest : public KmdTest
{
  protected:
    // A vendor ID that is not this maker's: the start's bring-up stops at
    // the header.
    static constexpr USHORT kOtherVendor = 0x1234;

    void SetUp() override
    {
        KmdTest::SetUp();
        simbios::Reset();
        Current() = this;
    }
    void TearDown() override
    {
        KmdTest::TearDown();
        simbios::Reset();
        Current() = nullptr;
    }

    // A new machine with this board; the previous one goes first (and must
    // leave nothing behind).
    QxgmHardware &Board(const BoardSpec &spec = {})
    {
        if (index_ >= 0) {
            KmdTest::TearDown();
            KmdTest::SetUp();
            simbios::Reset();
        }
        Steps.clear();
        StepAnswers.clear();
        Load();
        simdxgk::AdapterSetup setup;
        setup.hardware.vendorId = kOtherVendor;
        setup.hardware.deviceId = spec.Device;
        setup.hardware.revision = spec.Revision;
        setup.hardware.subsystemVendorId = spec.SubsystemVendor;
        setup.hardware.subsystemId = spec.SubsystemId;
        setup.hardware.rom = spec.Rom;
        setup.hardware.legacyVga = spec.LegacyVga;
        setup.hardware.frameBufferBarSize = spec.FrameBufferBar;
        setup.hardware.videoMemorySize = spec.VideoMemory;
        setup.hardware.bus = spec.Bus;
        index_ = Add(setup);
        simhw::PciFunction &host = Sim().HostBridge();
        host.Set16(0x02, 0x2E00);
        host.Set16(0x2C, spec.BridgeSubsystemVendor);
        EXPECT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        Sim().Pci().Set16(0x00, QXGM_PCI_VENDOR_ID);

        QxgmAdapter *adapter = Context(index_);
        QxgmHardware &hw = adapter->Hw;
        EXPECT_EQ(hw.BiosHandle, nullptr) << "the start left a library context";
        memset(&hw, 0, sizeof hw);
        memset(&adapter->Display.Masks, 0, sizeof adapter->Display.Masks);
        hw.Masks = &adapter->Display.Masks;
        QxgmBindHardwareAccess(adapter);
        hw.Access.Outside = RecordStep;
        hw.OsVersion = 0x601;
        hw.LinksInChain = 1;
        sim::debug::Clear();
        return hw;
    }

    // The bring-up units up to the video-BIOS library, in the start's
    // order: header, identification, BARs, options, output capabilities,
    // register windows, and a library context from the board's ROM.
    // 0 at the first failing unit.
    ULONG Identify()
    {
        QxgmHardware &hw = Hw();
        if (!QxgmReadPciHeader(&hw) || !QxgmIdentifyChip(&hw) || !QxgmCollectMemoryBars(&hw))
            return 0;
        QxgmReadStartOptions(&hw);
        QxgmSetOutputCapabilityOptions(&hw);
        if (!QxgmMapRegisterWindows(&hw))
            return 0;
        return StartLibrary();
    }
    // Only what reaching the chip needs: the BARs, the register windows and
    // a library context; the rest of the hardware group stays empty.
    ULONG Reach()
    {
        QxgmHardware &hw = Hw();
        if (!QxgmCollectMemoryBars(&hw) || !QxgmMapRegisterWindows(&hw))
            return 0;
        return StartLibrary();
    }

    QxgmHardware &Hw() { return Context(index_)->Hw; }
    QxgmAdapter &Driver() { return *Context(index_); }
    simhw::Adapter &Sim() { return *simdxgk::Hardware(index_); }
    int Index() const { return index_; }

    // The chip's indexed register groups and register window, raw.
    UCHAR Reg(ULONG group, ULONG index) { return Sim().PeekGroup((uint8_t)group, (uint8_t)index); }
    void SetReg(ULONG group, ULONG index, UCHAR value)
    {
        Sim().PokeGroup((uint8_t)group, (uint8_t)index, value);
    }
    ULONG Mmio(ULONG offset) { return Sim().Registers().Peek(offset); }
    void SetMmio(ULONG offset, ULONG value) { Sim().Registers().Poke(offset, value); }
    UCHAR Mmio8(ULONG offset) { return Sim().Registers().Peek8(offset); }
    void SetMmio8(ULONG offset, UCHAR value) { Sim().Registers().Poke8(offset, value); }

    // Options in the driver key, and what the driver wrote there.
    void Option(const std::string &name, ULONG value) { SeedDriverDword(index_, name, value); }
    std::vector<UCHAR> Written(const std::string &name)
    {
        sim::reg::Value value;
        if (!sim::reg::GetValue(simdxgk::DriverKeyPath(index_), name, &value))
            return {};
        return value.data;
    }

  public:
    // The video BIOS answers every INT 10h function with the handler
    // (functions a test scripts later win over it).
    static void Bios(std::function<void(QxgmInt10Registers &)> handler)
    {
        simbios::ScriptInt10Any([handler](QxgmInt10Registers &r, const simbios::Call &) { handler(r); });
    }
    // A successful answer with these output registers to every function.
    static void BiosAnswers(ULONG ax, ULONG bx, ULONG cx, ULONG dx, ULONG di)
    {
        Bios([=](QxgmInt10Registers &r) {
            r.Eax = ax;
            r.Ebx = bx;
            r.Ecx = cx;
            r.Edx = dx;
            r.Edi = di;
        });
    }
    static const std::vector<QxgmInt10Registers> &Int10Calls() { return simbios::Int10Requests(); }

    // True once the hardware units logged something.
    static bool Logged()
    {
        const auto &lines = sim::debug::Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const sim::debug::Line &l) { return l.text.rfind("Qxgm", 0) == 0; });
    }

  protected:
    // The steps other areas own: {step, argument} in call order.
    std::vector<std::pair<ULONG, ULONG>> Steps;
    std::map<ULONG, ULONG> StepAnswers;
    bool Called(ULONG step) const { return Position(step) >= 0; }
    int Position(ULONG step) const
    {
        for (size_t i = 0; i < Steps.size(); i++)
            if (Steps[i].first == step)
                return (int)i;
        return -1;
    }

  private:
    ULONG StartLibrary()
    {
        QxgmHardware &hw = Hw();
        const std::vector<uint8_t> rom = simhw::MinimalVideoRom();
        return hw.Access.StartBiosLibrary(hw.Access.Context, rom.data(), (ULONG)rom.size()) ? 1 : 0;
    }
    static BringUpBoardTest *&Current()
    {
        static BringUpBoardTest *current = nullptr;
        return current;
    }
    static ULONG RecordStep(void *, ULONG step, ULONG argument)
    {
        BringUpBoardTest *t = Current();
        t->Steps.push_back({step, argument});
        auto it = t->StepAnswers.find(step);
        return it == t->StepAnswers.end() ? 0 : it->second;
    }

    int index_ = -1;
};
