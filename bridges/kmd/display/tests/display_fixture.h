#pragma once
// A board with monitors on its outputs, started through the simulated
// graphics kernel: the video BIOS reports the supported devices, the
// monitors answer detection, DDC and hot-plug, and the graphics kernel asks
// the children after the start as the operating system does. Every test
// ends with nothing left over.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <qxbios/script.h>

#include "core/adapter.h"
#include "core/ddi.h"
#include "display/display.h"
#include "hardware/settings.h"
#include "interrupt/interrupt.h"
#include "memory/gart.h"
#include "sim/adapter.h"
#include "sim/dxgk_sim.h"
#include "sim/mode_set.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace display_test
{

constexpr ULONG kCrt = QXGM_DEVICE_CRT, kLcd = QXGM_DEVICE_LCD, kTv = QXGM_DEVICE_TV,
                kHdtv = QXGM_DEVICE_HDTV, kDvi = QXGM_DEVICE_DVI, kCrt2 = QXGM_DEVICE_CRT2,
                kLcd2 = QXGM_DEVICE_LCD2, kHdmi1 = QXGM_DEVICE_HDMI1, kHdmi3 = QXGM_DEVICE_HDMI3,
                kDvi4 = QXGM_DEVICE_DVI4, kHdmi4 = QXGM_DEVICE_HDMI4;
constexpr LONGLONG kMs = 10000; // 100-ns units

inline std::vector<uint8_t> Edid(const std::string &name)
{
    std::ifstream file(std::string(QX_DISPLAY_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline ULONG Uid(ULONG bit)
{
    return static_cast<ULONG>(QXGM_PCI_VENDOR_ID) << 16 | bit;
}

struct Board {
    uint16_t deviceId = 0x9045; // family 13
    uint8_t revision = 1;
    ULONG supported = kCrt | kLcd | kHdmi1;
    ULONG biosInfo = 0; // BX of the capability call: the OEM code in bits 12-15
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    bool legacyVga = true;
    ULONG os = 0x601;
    std::map<std::u16string, ULONG> options;
    // The display outputs the firmware lists (_DOD); none: no list.
    std::vector<uint32_t> acpiOutputs;
};

class DisplayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdxgk::Reset();
        simnt::ResetAll();
        QxgmNextChainUid = 0;
        ASSERT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        simdxgk::Unload();
        EXPECT_EQ(simdxgk::LiveMappingCount(), 0u);
        EXPECT_EQ(simdxgk::LiveModeAcquisitions(), 0u) << "mode records or sets of the kernel not given back";
        EXPECT_EQ(simdxgk::UnmatchedReleases(), 0u) << "mode records or sets given back twice";
        EXPECT_EQ(simnt::LeakReport(), "");
        simdxgk::Reset();
        simbios::Reset(); // scripts hold references into the test that set them
    }

    // A board of 64 MB (family 13 unless the test says otherwise) whose
    // video BIOS reports the supported devices; its monitors are attached
    // before it starts.
    int Add(const Board &board = {})
    {
        simnt::SetVersion(6, board.os == 0x600 ? 0 : 1, board.os == 0x600 ? 6002 : 7601);
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = board.deviceId;
        setup.hardware.revision = board.revision;
        setup.hardware.subsystemVendorId = board.subsystemVendorId;
        setup.hardware.subsystemId = board.subsystemId;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.legacyVga = board.legacyVga;
        setup.hardware.frameBufferBarSize = 64u << 20;
        setup.hardware.videoMemorySize = 64u << 20;
        index_ = simdxgk::AddAdapter(setup);
        EXPECT_GE(index_, 0);
        QxgmInt10Registers answer = {};
        answer.Ebx = board.biosInfo;
        answer.Esi = board.supported << 16 | 0x0400;
        simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
        // Memory window A 4 MB below the top: bring-up lays out the memory.
        const uint32_t window = (64u << 20) - (4u << 20);
        Hw()->PokeGroup(1, 0x94, static_cast<uint8_t>(((window >> 25) & 7) << 5));
        Hw()->PokeGroup(1, 0x98, static_cast<uint8_t>(window >> 17));
        for (const auto &[name, value] : board.options)
            sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), std::string(name.begin(), name.end()), value);
        if (!board.acpiOutputs.empty())
            simdxgk::SetAcpiDisplayOutputs(index_, board.acpiOutputs);
        monitors_ = &simhw::Monitors::AttachTo(*Hw());
        return index_;
    }

    QxgmAdapter *Start()
    {
        EXPECT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        adapter_ = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index_));
        return adapter_;
    }

    simhw::Adapter *Hw() const { return simdxgk::Hardware(index_); }
    simhw::Monitors &Monitors() const { return *monitors_; }

    // A monitor on an output: its sink, EDID, DDC bus and hot-plug port.
    void Attach(ULONG device, simhw::Sink sink, const std::vector<uint8_t> &edid, ULONG ddcPort,
                ULONG hotplugPort = simhw::kNoHotplugPort, bool connected = true)
    {
        simhw::MonitorSetup setup;
        setup.sink = sink;
        setup.edid = edid;
        setup.ddcPort = ddcPort;
        setup.hotplugPort = hotplugPort;
        setup.connected = connected;
        monitors_->Attach(device, setup);
    }

    // What the first submission after start does to the interrupts (the
    // board has no command engine to run one): the masks written, the line
    // on.
    void RearmInterrupts() { QxgmRestoreInterrupts(adapter_); }

    QxgmDeviceRecord &Record(ULONG bit) { return *QxgmGetDeviceRecord(adapter_, bit); }

    DXGK_CHILD_STATUS Status(ULONG bit, bool nonDestructive = true)
    {
        DXGK_CHILD_STATUS status = {};
        status.Type = StatusConnection;
        status.ChildUid = QxgmDeviceBitToChildUid(adapter_, bit);
        EXPECT_EQ(DxgkDdiQueryChildStatus(adapter_, &status, nonDestructive ? TRUE : FALSE), STATUS_SUCCESS);
        return status;
    }

    int index_ = -1;
    QxgmAdapter *adapter_ = nullptr;
    simhw::Monitors *monitors_ = nullptr;
};

} // namespace display_test
