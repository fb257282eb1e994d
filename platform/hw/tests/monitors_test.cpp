// Monitors on the simulated adapter's outputs, the retrace status and the
// IGA2 bank of the CRT ports.
#include <gtest/gtest.h>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/monitors.h"

namespace
{

// Makes count blocks of 128 bytes with a pattern that can be told apart by position. Without the i
// >> 8 term the bytes would repeat every 256, and byte 256 would equal byte 0; with it they are 1
// and 0, which the segment check in the DDC test depends on.
std::vector<uint8_t> Blocks(size_t count)
{
    std::vector<uint8_t> edid(128 * count);
    for (size_t i = 0; i < edid.size(); i++)
        edid[i] = static_cast<uint8_t>(i ^ (i >> 8));
    return edid;
}

// Attaches the monitors to a default adapter and opens the interrupt enables, so a test can follow
// a hot-plug event from the monitor to the interrupt line.
class MonitorsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        adapter_ = simhw::Adapter::Create();
        ASSERT_TRUE(adapter_);
        monitors_ = &simhw::Monitors::AttachTo(*adapter_);
        // Every status bit enabled, the line on: a raised bit asserts the line.
        adapter_->Registers().Poke(simhw::kInterruptEnable, 0xFFFFFFFF);
        adapter_->Registers().Poke(simhw::kInterruptControl, simhw::kInterruptLineEnable);
    }
    std::unique_ptr<simhw::Adapter> adapter_;
    simhw::Monitors *monitors_ = nullptr;
};

// Devices are named by one-bit masks, so the sets of connected and attached devices are ORs of
// them: 0x1000 and 0x1 give 0x1001. The HDMI monitor begins disconnected, which leaves 0x1 as the
// connected set.
TEST_F(MonitorsTest, PlugAndUnplugRaiseThePortsStatusBit)
{
    simhw::MonitorSetup hdmi;
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.edid = Blocks(2);
    hdmi.hotplugPort = 3;
    hdmi.connected = false;
    monitors_->Attach(0x1000, hdmi);
    simhw::MonitorSetup crt;
    crt.edid = Blocks(1);
    monitors_->Attach(0x1, crt); // no hot-plug port
    EXPECT_EQ(adapter_->PendingPrimary(), 0u) << "building the machine raises nothing";
    EXPECT_EQ(monitors_->ConnectedDevices(), 0x1u);
    EXPECT_EQ(monitors_->AttachedDevices(), 0x1001u);
    EXPECT_EQ(monitors_->DevicesOnPort(3), 0x1000u);

    monitors_->Plug(0x1000);
    EXPECT_EQ(adapter_->PendingPrimary(), 0x100000u);
    EXPECT_TRUE(adapter_->InterruptAsserted());
    // Reading the status register also clears it. That is why the pending bits are 0 after the
    // second Plug, which raises nothing new.
    EXPECT_EQ(adapter_->Registers().Read(simhw::kInterruptStatus, 4), 0x100000u);
    monitors_->Plug(0x1000); // already connected: nothing happens
    EXPECT_EQ(adapter_->PendingPrimary(), 0u);
    monitors_->Unplug(0x1000);
    EXPECT_EQ(adapter_->PendingPrimary(), 0x100000u);
    EXPECT_FALSE(monitors_->Connected(0x1000));
    // Read only to clear the bit left by the HDMI unplug; otherwise the check after the CRT's
    // unplug would see it.
    adapter_->Registers().Read(simhw::kInterruptStatus, 4);
    monitors_->Unplug(0x1);
    EXPECT_EQ(adapter_->PendingPrimary(), 0u) << "an analogue connector has no hot-plug line";

    // The bits do not follow the port order: port 1 has a higher bit than port 3. Port 2 has no
    // hot-plug bit and gives 0.
    struct Port {
        uint32_t port, bit;
    } ports[] = {{0, 0x40000}, {1, 0x200000}, {3, 0x100000}, {4, 0x80000}, {8, 0x1000000}, {2, 0}};
    for (const Port &p : ports)
        EXPECT_EQ(simhw::HotplugStatusBit(p.port), p.bit) << p.port;
}

// A write to 0xA0 sets the byte offset and a read from 0xA1 returns data from there. Offset 0x80
// with 128 bytes is exactly block 1.
TEST_F(MonitorsTest, DdcServesTheEdidWithOffsetAndSegment)
{
    simhw::MonitorSetup setup;
    setup.edid = Blocks(4);
    setup.ddcPort = 2;
    monitors_->Attach(0x20, setup);
    uint8_t offset = 0x80, block[128] = {};
    ASSERT_TRUE(monitors_->DdcWrite(2, 0xA0, &offset, 1));
    ASSERT_TRUE(monitors_->DdcRead(2, 0xA1, block, 128));
    EXPECT_EQ(std::vector<uint8_t>(block, block + 128),
              std::vector<uint8_t>(setup.edid.begin() + 128, setup.edid.begin() + 256));
    // Blocks 2 and 3 sit behind segment 1; the segment lasts one read.
    uint8_t segment = 1, zero = 0;
    // The offset is one byte and reaches 256 bytes, so the segment written to 0x60 selects which
    // 256: segment 1, offset 0 is byte 256. The segment goes first, since the next read uses it
    // up.
    ASSERT_TRUE(monitors_->DdcWrite(2, 0x60, &segment, 1));
    ASSERT_TRUE(monitors_->DdcWrite(2, 0xA0, &zero, 1));
    ASSERT_TRUE(monitors_->DdcRead(2, 0xA1, block, 4));
    EXPECT_EQ(block[0], setup.edid[256]);
    // Same offset, but no new segment write, so the read falls back to segment 0 and byte 0.
    ASSERT_TRUE(monitors_->DdcWrite(2, 0xA0, &zero, 1));
    ASSERT_TRUE(monitors_->DdcRead(2, 0xA1, block, 4));
    EXPECT_EQ(block[0], setup.edid[0]);

    EXPECT_FALSE(monitors_->DdcRead(1, 0xA1, block, 4)) << "nothing on bus 1";
    EXPECT_FALSE(monitors_->DdcRead(2, 0xA3, block, 4)) << "no device at 0xA3";
    const uint8_t two[2] = {0, 1};
    EXPECT_FALSE(monitors_->DdcWrite(2, 0xA0, two, 2)) << "the EEPROM takes no data";
    // The last argument limits the read to the given device. Bus 2 does have a monitor, but it
    // belongs to 0x20 and not to 0x1.
    EXPECT_FALSE(monitors_->DdcRead(2, 0xA1, block, 4, 0x1)) << "CRT has no monitor";

    // A read past the end is not acknowledged.
    monitors_->SetEdid(0x20, Blocks(1));
    // One block is 128 bytes, so offset 0x80 is the first byte past the end. Setting the offset
    // still succeeds; the read is what fails.
    ASSERT_TRUE(monitors_->DdcWrite(2, 0xA0, &offset, 1));
    EXPECT_FALSE(monitors_->DdcRead(2, 0xA1, block, 1));
    monitors_->Unplug(0x20);
    ASSERT_FALSE(monitors_->DdcWrite(2, 0xA0, &zero, 1)) << "a disconnected monitor does not answer";
}

TEST_F(MonitorsTest, RetraceStatusFollowsTheBeamAndBankSelectsIga2)
{
    auto *regs = sim::bus::HostFromPhysical(adapter_->RegisterPhysical(), adapter_->RegisterWindowSize());
    // Reads a CRTC register as a driver does, through the index port at 0x14 and the data port at
    // 0x15 of the VGA window. The bank in force decides whose register answers.
    auto crtcRead = [&](uint8_t index) {
        sim::bus::RegisterAccessWrite(regs + simhw::kVgaRegisterOffset + 0x14, index, 1);
        return static_cast<uint8_t>(sim::bus::RegisterAccessRead(regs + simhw::kVgaRegisterOffset + 0x15, 1));
    };
    int inRetrace = 0, edges = 0;
    bool previous = false;
    // The beam moves on as the status is read, one line per read, so this loop covers two frames
    // without waiting on a clock.
    for (uint32_t i = 0; i < 2 * simhw::kFrameLines; i++) {
        bool now = (crtcRead(0x33) & simhw::kRetraceBit) != 0;
        inRetrace += now;
        edges += now != previous;
        previous = now;
    }
    EXPECT_EQ(inRetrace, 2 * static_cast<int>(simhw::kRetraceLines));
    // Two entries into retrace and two exits, so the lines counted form one unbroken run per
    // frame.
    EXPECT_EQ(edges, 4);

    // The same index holds a different value in each bank, so the value read back shows which one
    // was selected.
    adapter_->PokeGroup(simhw::kGroupCrtc1, 0x45, 0x11);
    adapter_->PokeGroup(simhw::kGroupCrtc2, 0x45, 0x22);
    EXPECT_EQ(crtcRead(0x45), 0x11);
    // A 16-bit write to the sequencer's index port sets index and data at once: low byte 0x26 is
    // the index, high byte 0x4F the value.
    sim::bus::RegisterAccessWrite(regs + simhw::kVgaRegisterOffset + 4, 0x4F26, 2); // SR26 = 0x4F
    EXPECT_EQ(crtcRead(0x45), 0x22);
    sim::bus::RegisterAccessWrite(regs + simhw::kVgaRegisterOffset + 4, 0x4026, 2);
    EXPECT_EQ(crtcRead(0x45), 0x11);
}

} // namespace
