/*
 * Checks the simulated PCI configuration space from both sides: through the address and data
 * ports, as a driver sees it, and through the direct calls that also reach extended space. Each
 * test creates its own adapter, which appears on a bus of its own behind a root port on bus 0,
 * next to the host bridge. Tests prepare registers through the function objects and then read them
 * back through the ports, so storage and decoding are checked together. The address port keeps the
 * last selection, so it must be written before the data port is used.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/adapter.h"
#include "sim/bus.h"

namespace
{

using simhw::ConfigAddress;

// Selects the register, then reads its whole dword. Callers shift and mask to reach narrower
// fields, and an address where no function answers reads as all ones.
uint32_t In32(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset)
{
    sim::bus::PortOut(simhw::kConfigAddressPort, ConfigAddress(bus, dev, fn, offset), 4);
    return sim::bus::PortIn(simhw::kConfigDataPort, 4);
}

// Writes all four bytes, so neighbouring fields are written too: offset 0x04 covers command and
// status together.
void Out32(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset, uint32_t value)
{
    sim::bus::PortOut(simhw::kConfigAddressPort, ConfigAddress(bus, dev, fn, offset), 4);
    sim::bus::PortOut(simhw::kConfigDataPort, value, 4);
}

// The IDs all differ, so a swapped pair of fields shows up in the dword comparisons.
simhw::AdapterConfig Identity()
{
    simhw::AdapterConfig c;
    c.vendorId = 0x5158;
    c.deviceId = 0x9061;
    c.subsystemVendorId = 0x1234;
    c.subsystemId = 0x0473;
    c.revision = 3;
    return c;
}

TEST(PciConfig, MechanismOneReachesHostBridgeRootPortAndAdapter)
{
    auto a = simhw::Adapter::Create(Identity());
    ASSERT_TRUE(a);
    a->HostBridge().Set16(0x02, 0x2E20);
    a->HostBridge().Set32(0x2C, 0xABCD8086);

    EXPECT_EQ(In32(0, 0, 0, 0x00), 0x2E208086u);
    EXPECT_EQ(In32(0, 0, 0, 0x2C), 0xABCD8086u);
    // Root port: a type-1 header whose secondary bus is the adapter's.
    EXPECT_EQ(In32(0, 1, 0, 0x0C) >> 16 & 0x7F, 1u);
    // Offset 0x18 holds the primary, secondary and subordinate bus numbers in its lowest three
    // bytes; the shift by 8 picks the secondary.
    EXPECT_EQ(In32(0, 1, 0, 0x18) >> 8 & 0xFF, a->Bus());
    EXPECT_EQ(In32(0, 1, 0, 0x08) >> 8, 0x060400u);
    // The adapter with the identity the test gave it.
    EXPECT_EQ(In32(a->Bus(), 0, 0, 0x00), 0x90615158u);
    // Class code 0x030000, a VGA display controller, above revision 3.
    EXPECT_EQ(In32(a->Bus(), 0, 0, 0x08), 0x03000003u);
    EXPECT_EQ(In32(a->Bus(), 0, 0, 0x2C), 0x04731234u);
    // The flag bits of this BAR are all zero, so the register equals the plain address.
    EXPECT_EQ(In32(a->Bus(), 0, 0, 0x10), static_cast<uint32_t>(a->RegisterPhysical()));
    // Nobody at 0:5.0 or function 1: all ones.
    EXPECT_EQ(In32(0, 5, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(In32(a->Bus(), 0, 1, 0), 0xFFFFFFFFu);

    // Narrow accesses through the data port's byte lanes.
    sim::bus::PortOut(simhw::kConfigAddressPort, ConfigAddress(a->Bus(), 0, 0, 0x00), 4);
    // The address stays on dword 0, 0x90615158. Data port + 2 reads its upper half, 0x9061, and
    // data port + 1 its second byte, 0x51.
    EXPECT_EQ(sim::bus::PortIn(simhw::kConfigDataPort + 2, 2), 0x9061u);
    EXPECT_EQ(sim::bus::PortIn(simhw::kConfigDataPort + 1, 1), 0x51u);
    // Without the enable bit nothing is decoded.
    sim::bus::PortOut(simhw::kConfigAddressPort, 0x00010000, 4);
    EXPECT_EQ(sim::bus::PortIn(simhw::kConfigDataPort, 4), 0xFFFFFFFFu);
}

TEST(PciConfig, WritesKeepReadOnlyBitsClearStatusBitsAndSizeBars)
{
    auto a = simhw::Adapter::Create(Identity());
    ASSERT_TRUE(a);
    uint8_t bus = a->Bus();

    // Command: decode bits change, the rest of the dword is read-only or
    // write-one-to-clear status.
    a->Pci().Set16(0x06, static_cast<uint16_t>(a->Pci().Get16(0x06) | 0x2000)); // a master abort seen
    Out32(bus, 0, 0, 0x04, 0x2000FFF8); // clear I/O, memory, master; clear the abort
    uint32_t cmd = In32(bus, 0, 0, 0x04);
    // The write had ones in bits 3 to 15, but only bits 6, 8 and 10 hold them: 0x40 + 0x100 +
    // 0x400 = 0x540.
    EXPECT_EQ(cmd & 0xFFFF, 0x0540u);
    EXPECT_EQ(cmd >> 16 & 0x2000, 0u);
    EXPECT_EQ(cmd >> 16 & 0x10, 0x10u) << "capability list bit is read-only";

    // Vendor ID is read-only.
    Out32(bus, 0, 0, 0x00, 0);
    EXPECT_EQ(In32(bus, 0, 0, 0x00) & 0xFFFF, 0x5158u);

    // BAR sizing.
    uint32_t bar1 = In32(bus, 0, 0, 0x14);
    Out32(bus, 0, 0, 0x14, 0xFFFFFFFF);
    // The address bits below the window size read back as zero, and 0x8 is the read-only
    // prefetchable flag. A 256 MB window would read 0xF0000008.
    EXPECT_EQ(In32(bus, 0, 0, 0x14), ~(a->FrameBufferBarSize() - 1) | 0x8);
    // Sizing overwrote the address, so the saved value must go back for the window to return to
    // its place.
    Out32(bus, 0, 0, 0x14, bar1);
    EXPECT_EQ(In32(bus, 0, 0, 0x14), bar1);
}

TEST(PciConfig, CapabilityListCarriesTheLinkFieldsATestSets)
{
    auto a = simhw::Adapter::Create(Identity());
    ASSERT_TRUE(a);
    uint8_t bus = a->Bus();
    ASSERT_EQ(a->Pci().FindCapability(simhw::kCapPciExpress), 0x40);
    a->Pci().SetLinkCapabilities(2, 16);
    a->Pci().SetLinkStatus(1, 8);
    a->RootPort().SetLinkStatus(2, 4);

    // Walk the list the way a driver does, through the ports.
    uint32_t at = In32(bus, 0, 0, 0x34) & 0xFC;
    int steps = 0;
    // Each capability has its ID in the low byte and the offset of the next one in the byte above;
    // 0 ends the list. The 256-byte space has room for 48 dword-sized entries from 0x40 on, so the
    // step limit ends the walk even if the list loops.
    while (at && (In32(bus, 0, 0, at) & 0xFF) != simhw::kCapPciExpress && steps++ < 48)
        at = In32(bus, 0, 0, at) >> 8 & 0xFC;
    ASSERT_EQ(at, 0x40u);
    // Speed is in bits 0 to 3 and width in bits 4 to 9, so speed 2 with 16 lanes is 0x102.
    EXPECT_EQ(In32(bus, 0, 0, at + simhw::kPcieLinkCapabilities) & 0x3FF, 2u | 16u << 4);
    // The ports read aligned dwords, so the 16-bit status at + 18 is the upper half of the dword
    // at + 16.
    EXPECT_EQ(In32(bus, 0, 0, at + 16) >> 16, 1u | 8u << 4); // link status at capability + 18
    EXPECT_EQ(a->RootPort().LinkSpeed(), 2);
    EXPECT_EQ(a->RootPort().LinkWidth(), 4);
    EXPECT_EQ(a->RootPort().LinkControl2() & 0xF, 2);
    EXPECT_TRUE(a->Pci().FindCapability(simhw::kCapPowerManagement));
    EXPECT_TRUE(a->Pci().FindCapability(simhw::kCapMsi));
    // FindCapability returns the offset of the capability, or 0 when the function has none.
    EXPECT_EQ(a->HostBridge().FindCapability(simhw::kCapPciExpress), 0);
}

TEST(PciConfig, DirectAccessReachesExtendedSpaceAndStopsAtItsEnd)
{
    auto a = simhw::Adapter::Create(Identity());
    ASSERT_TRUE(a);
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(simhw::ReadConfig(a->Bus(), 0, 0, 0, buf, 4), 4u);
    EXPECT_EQ(buf[0] | buf[1] << 8, 0x5158);
    // The space is 4096 bytes, so a read of 8 at 4094 is cut to 2, and the return value tells the
    // caller how many bytes were filled. With no device the count is 0, where the ports would give
    // all ones.
    EXPECT_EQ(simhw::ReadConfig(a->Bus(), 0, 0, 4094, buf, 8), 2u);
    EXPECT_EQ(simhw::ReadConfig(a->Bus(), 0, 0, 4096, buf, 1), 0u);
    EXPECT_EQ(simhw::ReadConfig(0, 9, 0, 0, buf, 4), 0u);

    // A dword write arrives as one write at the hook.
    std::vector<std::pair<uint32_t, int>> seen;
    a->RootPort().SetWriteHook([&](simhw::PciFunction &, uint32_t off, uint32_t, int width) {
        seen.push_back({off, width});
    });
    uint8_t ctl[4] = {0x20, 0, 0, 0};
    EXPECT_EQ(simhw::WriteConfig(0, 1, 0, 0x40 + simhw::kPcieLinkControl, ctl, 4), 4u);
    ASSERT_EQ(seen.size(), 1u);
    // One entry of width 4 shows that the write was not split into bytes; 0x40 + 0x10 is the
    // offset the hook sees.
    EXPECT_EQ(seen[0], (std::pair<uint32_t, int>{0x50, 4}));
    EXPECT_EQ(a->RootPort().LinkControl(), 0x20);
}

TEST(PciConfig, TwoAdaptersSitOnTheirOwnBusesBehindTheirOwnRootPorts)
{
    auto a = simhw::Adapter::Create(Identity());
    simhw::AdapterConfig second = Identity();
    second.deviceId = 0x9062;
    auto b = simhw::Adapter::Create(second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Bus(), b->Bus());
    EXPECT_NE(a->RegisterPhysical(), b->RegisterPhysical());
    EXPECT_EQ(In32(b->Bus(), 0, 0, 0) >> 16, 0x9062u);
    // The second adapter's root port is device 2 on bus 0; the first adapter's is device 1.
    EXPECT_EQ(In32(0, 2, 0, 0x18) >> 8 & 0xFF, b->Bus());
    EXPECT_EQ(simhw::Adapter::FromBusDevice(b->Bus(), 0), b.get());
    // A third on an occupied bus is refused.
    simhw::AdapterConfig clash = Identity();
    clash.bus = a->Bus();
    EXPECT_FALSE(simhw::Adapter::Create(clash));
    b.reset();
    // Destroying the adapter takes its root port off bus 0 as well, so the address reads as empty.
    EXPECT_EQ(In32(0, 2, 0, 0), 0xFFFFFFFFu);
}

} // namespace
