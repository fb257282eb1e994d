/*
 * Exercises an adapter from both sides: accesses go in through the simulated bus or I/O ports, and
 * the result is checked against the adapter's own view of its memory, register groups, log and
 * pending interrupts. Each test creates its adapter locally and lets it die at the end, which
 * matters for the legacy VGA ranges because only one adapter can hold them at a time. Interrupt
 * sinks run synchronously, inside the register write or raise that makes the interrupt
 * deliverable, so the checks can follow directly.
 */
#include <gtest/gtest.h>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/clock.h"

namespace
{

// Register access by offset through the bus. It keeps only a borrowed host pointer to the start of
// the window, so the adapter must outlive it.
struct Mapped {
    explicit Mapped(simhw::Adapter &a)
        : base(sim::bus::HostFromPhysical(a.RegisterPhysical(), a.RegisterWindowSize()))
    {
    }
    uint32_t Read(uint32_t offset, int width = 4)
    {
        return sim::bus::RegisterAccessRead(base + offset, width);
    }
    void Write(uint32_t offset, uint32_t value, int width = 4)
    {
        sim::bus::RegisterAccessWrite(base + offset, value, width);
    }
    uint8_t *base;
};

TEST(Adapter, WindowsAppearOnThePhysicalBus)
{
    simhw::AdapterConfig c;
    // Video memory is twice the BAR, so offset 64 MiB exists in memory but has no bus address.
    c.videoMemorySize = 128u << 20;
    c.frameBufferBarSize = 64u << 20;
    c.rom = {0x55, 0xAA, 0x40, 0x12};
    auto a = simhw::Adapter::Create(c);
    ASSERT_TRUE(a);
    // The frame buffer is plain memory: a mapping is the video memory.
    uint8_t *fb = sim::bus::HostFromPhysical(a->FrameBufferPhysical() + 0x1000, 16);
    ASSERT_EQ(fb, a->VideoMemory() + 0x1000);
    fb[0] = 0x5A;
    EXPECT_EQ(a->VideoMemory()[0x1000], 0x5A);
    // Only the BAR's part of video memory is CPU-visible.
    EXPECT_FALSE(sim::bus::HostFromPhysical(a->FrameBufferPhysical() + (64u << 20), 1));
    EXPECT_EQ(a->VideoMemorySize(), 128u << 20);

    auto bars = a->Bars();
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].physical, a->RegisterPhysical());
    EXPECT_TRUE(bars[1].prefetchable);
    EXPECT_EQ(bars[2].index, 6);
    uint8_t *rom = sim::bus::HostFromPhysical(a->RomPhysical(), 4);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom[0] | rom[1] << 8, 0xAA55);
    // The low 11 bits of a PCI expansion ROM base register are not address bits (bit 0 is the
    // enable), so they are masked off before comparing.
    EXPECT_EQ(a->Pci().Get32(0x30) & ~0x7FFu, static_cast<uint32_t>(a->RomPhysical()));
    // Without legacy VGA the legacy ranges stay unclaimed.
    EXPECT_FALSE(sim::bus::HostFromPhysical(0xC0000, 1));
    EXPECT_EQ(simhw::Adapter::FromRegisterHost(a->RegisterHost() + 0x8504), a.get());
}

TEST(Adapter, LegacyVgaDecodesTheRomWindowAndPortsOnlyOnce)
{
    simhw::AdapterConfig c;
    c.legacyVga = true;
    // The image is 32 KiB, but the 64 KiB mapping requested below must still succeed.
    c.rom.assign(0x8000, 0);
    c.rom[0] = 0x55;
    c.rom[1] = 0xAA;
    auto a = simhw::Adapter::Create(c);
    ASSERT_TRUE(a);
    uint8_t *rom = sim::bus::HostFromPhysical(0xC0000, 0x10000);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom[1], 0xAA);
    EXPECT_TRUE(sim::bus::HostFromPhysical(0xA0000, 0x20000));
    // A second adapter cannot decode the same legacy ranges.
    EXPECT_FALSE(simhw::Adapter::Create(c));
    // Destroying the adapter gives the ranges back. A byte read from an unclaimed port then
    // returns all ones.
    a.reset();
    EXPECT_FALSE(sim::bus::HostFromPhysical(0xC0000, 1));
    EXPECT_EQ(sim::bus::PortIn(0x3C5, 1), 0xFFu);
}

TEST(Adapter, CrtcAndSequencerPortsAliasGroupsZeroAndOne)
{
    simhw::AdapterConfig c;
    c.legacyVga = true;
    auto a = simhw::Adapter::Create(c);
    ASSERT_TRUE(a);
    Mapped m(*a);

    // The window repeats the VGA ports at 0x8000 plus the port number: index at 0x83D4, data at
    // 0x83D5.
    m.Write(0x83D4, 0x67, 1);
    m.Write(0x83D5, 0xA5, 1);
    EXPECT_EQ(a->PeekGroup(simhw::kGroupCrtc1, 0x67), 0xA5);
    // One 16-bit write is index then data, as VGA code writes it.
    m.Write(0x83D4, 0x3C36, 2);
    // The low byte 0x36 went to the index port and the high byte 0x3C to the data port after it.
    EXPECT_EQ(a->PeekGroup(0, 0x36), 0x3C);
    EXPECT_EQ(m.Read(0x83D4, 1), 0x36u);
    a->PokeGroup(simhw::kGroupSequencer, 0x2A, 0x77);
    m.Write(0x83C4, 0x2A, 1);
    EXPECT_EQ(m.Read(0x83C5, 1), 0x77u);
    // The I/O ports are the same registers.
    sim::bus::PortOut(0x3D4, 0x67, 1);
    EXPECT_EQ(sim::bus::PortIn(0x3D5, 1), 0xA5u);
    sim::bus::PortOut(0x3C4, 0x08, 1);
    EXPECT_EQ(m.Read(0x83C4, 1), 0x08u);
    // Other VGA ports are plain bytes.
    sim::bus::PortOut(0x3C3, 0x01, 1);
    EXPECT_EQ(m.Read(0x83C3, 1), 0x01u);

    // Group accesses are logged with their group and index.
    auto writes = a->Log().Writes(simhw::Space::Group, 0x67, 0);
    // Selecting index 0x67 again through the port is no data write, so a single value is logged.
    EXPECT_EQ(writes, std::vector<uint32_t>{0xA5});
    // The two index writes made through the register window do not count as port accesses.
    EXPECT_EQ(a->Log().Count(simhw::Space::Port, simhw::Op::Write, 0x3D4), 1u);
}

TEST(Adapter, InterruptReachesTheSinkWhileEnabledAndPending)
{
    auto a = simhw::Adapter::Create();
    ASSERT_TRUE(a);
    Mapped m(*a);
    std::vector<uint32_t> seen;
    a->SetInterruptSink([&] {
        // What an interrupt routine does: read and thereby acknowledge.
        m.Write(simhw::kInterruptStatus, 0);
        seen.push_back(m.Read(simhw::kInterruptStatus));
        m.Read(simhw::kInterruptStatus2);
    });

    a->RaiseInterrupt(0x1);
    EXPECT_TRUE(seen.empty()) << "line disabled";
    // Enables bits 0 and 2: bit 0 is already pending, and bit 2 is raised near the end of the
    // test.
    m.Write(simhw::kInterruptEnable, 0x5);
    EXPECT_TRUE(seen.empty()) << "interrupt line still off";
    EXPECT_NE(m.Read(simhw::kInterruptPresent), 0u);
    m.Write(simhw::kInterruptControl, simhw::kInterruptLineEnable);
    ASSERT_EQ(seen.size(), 1u) << "pending and enabled: delivered when the line comes on";
    EXPECT_EQ(seen[0], 0x1u);
    // The sink's status read cleared the pending bit; otherwise the line would still be asserted.
    EXPECT_FALSE(a->InterruptAsserted());

    // A masked bit stays pending without an interrupt; 0x8504 clears it.
    a->RaiseInterrupt(0x800);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(a->PendingPrimary(), 0x800u);
    m.Write(simhw::kInterruptClear, 0xFFFFFFFF);
    EXPECT_EQ(a->PendingPrimary(), 0u);

    // Secondary status against its own mask.
    m.Write(simhw::kInterruptEnable2, 0x40C);
    // The second argument holds the secondary bits; 0x400 is in the 0x40C mask, so this reaches
    // the sink.
    a->RaiseInterrupt(0, 0x400);
    EXPECT_EQ(seen.size(), 2u);

    // The display controller's own enable (group 8 index 0xA0 bit 0) also
    // opens the line.
    m.Write(simhw::kInterruptControl, 0);
    a->RaiseInterrupt(0x4);
    EXPECT_EQ(seen.size(), 2u);
    // Bit 2 is already pending, so opening the line this way delivers it without a new raise.
    a->WriteGroup(simhw::kDisplayInterruptGroup, simhw::kDisplayInterruptIndex, 1);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(a->InterruptsDelivered(), 3u);
}

TEST(Adapter, AnInterruptRaisedInsideTheSinkIsDeliveredAfterIt)
{
    auto a = simhw::Adapter::Create();
    ASSERT_TRUE(a);
    Mapped m(*a);
    m.Write(simhw::kInterruptEnable, 0xFFFFFFFF);
    m.Write(simhw::kInterruptControl, simhw::kInterruptLineEnable);
    int depth = 0, maxDepth = 0, calls = 0;
    a->SetInterruptSink([&] {
        maxDepth = std::max(maxDepth, ++depth);
        m.Read(simhw::kInterruptStatus);
        // Raise on the first call only, or deliveries would never end. The status read comes
        // first, so it cannot acknowledge the new bit.
        if (++calls == 1)
            a->RaiseInterrupt(0x800);
        depth--;
    });
    a->RaiseInterrupt(0x1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(maxDepth, 1);
}

TEST(Adapter, BlocksStepWithTheVirtualClock)
{
    auto a = simhw::Adapter::Create();
    ASSERT_TRUE(a);
    struct Counter : simhw::Block {
        simhw::Adapter *attached = nullptr;
        int steps = 0;
        void Attach(simhw::Adapter &adapter) override { attached = &adapter; }
        void Step(uint64_t) override { steps++; }
    };
    // The adapter takes ownership of the block; the reference stays usable while the adapter
    // lives.
    auto &c = static_cast<Counter &>(a->AddBlock(std::make_unique<Counter>()));
    EXPECT_EQ(c.attached, a.get());
    sim::ClockAdvance(1);
    Mapped(*a).Read(0x8000);
    // One clock advance and one register read account for the two steps.
    EXPECT_EQ(c.steps, 2);
}

} // namespace
