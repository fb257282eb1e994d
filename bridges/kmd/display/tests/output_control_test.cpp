// The video BIOS's display services on the simulated board: the monitor DDC
// channel of the utilities and the values the display side computes.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

class ChannelTest : public DisplayTest
{
  protected:
    void Boot()
    {
        Add();
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Start();
        adapter_->Display.DisplayDevices = kCrt | kTv;
    }
    // The channel's access value as the utilities send it.
    const UCHAR *Key()
    {
        static const ULONG words[4] = {0x4D6F6E51, 0x44444320, 0x4368616E, 0x6E656C31};
        return reinterpret_cast<const UCHAR *>(words);
    }
};

TEST_F(ChannelTest, OpenReadWriteClose)
{
    Boot();
    UCHAR wrong[16] = {};
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kCrt, wrong), 6u);
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kLcd, Key()), 7u) << "not shown";
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kTv, Key()), 0xFFFFFFFFu);
    UCHAR data[16];
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA1, 0, 16, data), 1u) << "not open";
    ASSERT_EQ(QxgmOpenMonitorChannel(adapter_, kCrt, Key()), 0u);
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kCrt, Key()), 2u);
    const UCHAR offset[2] = {0, 0};
    EXPECT_EQ(QxgmWriteMonitorChannel(adapter_, kCrt, 0xA1, 1, offset), 3u) << "odd write address";
    EXPECT_EQ(QxgmWriteMonitorChannel(adapter_, kCrt, 0xA0, 2, offset), 3u) << "data to the EDID EEPROM";
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA0, 0, 16, data), 3u) << "even read address";
    EXPECT_EQ(QxgmWriteMonitorChannel(adapter_, kCrt, 0xA0, 1, offset), 0u);
    ASSERT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA1, 0, 16, data), 0u);
    const std::vector<uint8_t> edid = Edid("analogue_crt.bin");
    EXPECT_EQ(std::vector<uint8_t>(data, data + 16), std::vector<uint8_t>(edid.begin(), edid.begin() + 16));
    std::memset(data, 0x77, sizeof data);
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xB1, 0, 16, data), 4u) << "nobody answers";
    EXPECT_EQ(data[0], 0) << "nothing of a failed read goes back";
    // Another process may not use the channel.
    HANDLE owner = PsGetCurrentProcessId();
    HANDLE other = simnt::StartProcess();
    simnt::SwitchProcess(other);
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA1, 0, 16, data), (ULONG)STATUS_ACCESS_DENIED);
    EXPECT_EQ(QxgmCloseMonitorChannel(adapter_, kCrt), (ULONG)STATUS_ACCESS_DENIED);
    simnt::SwitchProcess(owner);
    simnt::EndProcess(other);
    EXPECT_EQ(QxgmCloseMonitorChannel(adapter_, kCrt), 0u);
    EXPECT_EQ(QxgmCloseMonitorChannel(adapter_, kCrt), 1u);
}

TEST(DisplayValues, VersionTextAndApertureSize)
{
    WCHAR text[16];
    EXPECT_EQ(QxgmFormatVbiosVersion(0x0102A0FF, text, 12), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(text)), u"01.02.A0.FF");
    EXPECT_EQ(QxgmFormatVbiosVersion(0x0102A0FF, text, 14), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(text)), u"  01.02.A0.FF");
    EXPECT_EQ(QxgmFormatVbiosVersion(0x0102A0FF, text, 11), 87u);
    auto *adapter = new QxgmAdapter;
    std::memset(adapter, 0, sizeof *adapter);
    DXGK_DEVICE_INFO info = {};
    adapter->DeviceInfo = &info;
    const ULONGLONG sizes[][2] = {{1024, 256}, {512, 64}, {8192, 3072}, {1030, 260}};
    for (const auto &s : sizes) {
        info.SystemMemorySize.QuadPart = static_cast<LONGLONG>(s[0]) << 20;
        EXPECT_EQ(QxgmDefaultApertureSizeMb(adapter), s[1]) << s[0];
    }
    EXPECT_EQ(QxgmSetIgaDevicesOnOff(adapter, 1, 0, 0x80000000), 0) << "no device, no call";
    delete adapter;
}

} // namespace
} // namespace display_test
