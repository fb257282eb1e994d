// The device-attribute family of private I/O controls on a board with a CRT
// and an HDMI television: attribute flags and properties of the shown
// devices, the first HDMI audio enable on the integrated platform, the
// EDID-preferred property, the sensor read and the bus record.
#include "control_display_fixture.h"

#include <cstring>

#include "control/escape_handlers.h"
#include "hardware/settings.h"
#include "sim/registry_hive.h"

namespace display_test
{
namespace
{

constexpr ULONG kUntouchedWord = 0xEEEEEEEE;
constexpr ULONG kAudioProperty = 1, kEdidPreferredProperty = 512;

class DeviceAttributeTest : public ControlFamilyTest
{
  protected:
    void Boot()
    {
        StartBoard(kCrt | kHdmi1);
        Show(kCrt | kHdmi1);
    }
    ULONG ResultOf(NTSTATUS status, ULONG number) const
    {
        return QxgmUtilResultWord(status, number, adapter_->OsVersion) | QXGM_UTIL_RESULT_BIT;
    }
    std::string DriverKey() const { return simdxgk::DriverKeyPath(index_); }
};

struct AttributeRow {
    const char *what;
    ULONG code;
    std::vector<ULONG> input;
    ULONG outputBytes;
    ULONG status, information;
    std::vector<ULONG> output; // expected leading dwords
};

TEST_F(DeviceAttributeTest, RequestsAnswerFromTheDeviceRecords)
{
    Boot();
    const ULONG crt = Utility(kCrt), hdmi = Utility(kHdmi1), lcd = Utility(kLcd);
    ASSERT_EQ(Record(kHdmi1).monitorType, 0x20u);
    ASSERT_TRUE(Record(kHdmi1).monitorCaps & 1) << "the television's EDID has a CEA block";
    const AttributeRow rows[] = {
        {"flags of the television", 0x232C34, {0, hdmi}, 8, 0, 8, {35, 0}},
        {"flags of the CRT with its EDID", 0x232C34, {0, crt}, 8, 0, 8, {0x10, 0}},
        {"flags of two devices", 0x232C34, {0, crt | hdmi}, 8, 122, 0, {kUntouchedWord}},
        {"flags: short output", 0x232C34, {0, hdmi}, 4, 122, 0, {kUntouchedWord}},
        {"property of an inactive device", 0x232C38, {0, lcd, kAudioProperty}, 8, 87, 0, {kUntouchedWord}},
        {"audio enabled", 0x232C38, {0, hdmi, kAudioProperty}, 8, 0, 8, {1, 0}},
        {"automatic mode", 0x232C38, {0, hdmi, 2}, 8, 0, 8, {0xFFFFFFFF, 0}},
        {"set: short input", 0x232C3C, {0, hdmi, kAudioProperty, 0}, 0, 122, 0, {kUntouchedWord}},
        {"sensor: short output", 0x232C5C, {1024}, 2, 122, 0, {kUntouchedWord}},
        {"sensor without a reading", 0x232C5C, {0x7777}, 4, 0, 0, {kUntouchedWord}},
        {"bus record: short output", 0x232CB0, {}, 8, 122, 0, {kUntouchedWord}},
        {"bus record", 0x232CB0, {}, 16, 0, 16, {static_cast<ULONG>(adapter_->Hw.Identity.DeviceId)}},
        {"thermal re-evaluation: short input", 0x232C64, {}, 0, 122, 0, {kUntouchedWord}},
    };
    for (const AttributeRow &row : rows) {
        SCOPED_TRACE(row.what);
        const IoAnswer answer = Io(row.code, row.input, row.outputBytes);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.information, row.information);
        for (size_t i = 0; i < row.output.size(); i++)
            EXPECT_EQ(row.code == 0x232CB0 && row.status == 0 ? answer.output[i] & 0xFFFF : answer.output[i], row.output[i]) << i;
        EXPECT_EQ(answer.output.back(), kUntouchedWord);
    }
    // A video-BIOS library before version 2 has no monitor-enable property.
    adapter_->Hw.BiosVersion = 1;
    EXPECT_EQ(Io(0x232C34, {0, crt}, 8).output[0], 0u);
}

// The bus record as the utilities read it: the device ID first, the
// subsystem and its vendor at bytes 4 and 6, the revision at byte 10 and the
// bus kind's bit 15 at byte 12.
TEST_F(DeviceAttributeTest, TheBusRecordLeadsWithTheDevice)
{
    Boot();
    const QxgmIdentityBlock &id = adapter_->Hw.Identity;
    const IoAnswer answer = Io(0x232CB0, {}, 16);
    ASSERT_EQ(answer.status, 0u);
    uint8_t bytes[16];
    std::memcpy(bytes, answer.output.data(), sizeof bytes);
    auto word = [&](int at) { return static_cast<ULONG>(bytes[at] | bytes[at + 1] << 8); };
    EXPECT_EQ(word(0), id.DeviceId);
    EXPECT_EQ(word(2), 0u);
    EXPECT_EQ(word(4), id.SubsystemId);
    EXPECT_EQ(word(6), id.SubsystemVendorId);
    EXPECT_EQ(bytes[10], id.RevisionId);
    EXPECT_TRUE(word(12) & 0x8000);
}

// The first audio enable on the integrated adapter's platform installs the
// HD audio path and asks the system to enumerate again; the second is plain.
TEST_F(DeviceAttributeTest, FirstHdmiAudioEnableRestartsEnumeration)
{
    Boot();
    adapter_->Hw.BridgeVendorId = QXGM_PARENT_BRIDGE_VENDOR_ID;
    adapter_->Hw.AudioDriverInstalled = 0;
    const ULONG hdmi = Utility(kHdmi1);
    UtilityAnswer answer = Utility(173, {hdmi, kAudioProperty, 0, 1}, 0);
    EXPECT_EQ(answer.result, ResultOf(STATUS_PNP_RESTART_ENUMERATION, 173));
    uint32_t value = 0;
    ASSERT_TRUE(sim::reg::ReadDword(DriverKey(), "HDAudioDriverInstalled", &value));
    EXPECT_EQ(value, 1u);
    ASSERT_TRUE(sim::reg::ReadDword(DriverKey(), "HDMI1AudioEnabled", &value));
    EXPECT_EQ(value, 1u);

    answer = Utility(173, {hdmi, kAudioProperty, 0, 0}, 0);
    EXPECT_EQ(answer.result, kUtilOk);
    ASSERT_TRUE(sim::reg::ReadDword(DriverKey(), "HDMI1AudioEnabled", &value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Record(kHdmi1).audioEnabled, 0u);
    EXPECT_EQ(Io(0x232C38, {0, hdmi, kAudioProperty}, 8).output[0], 0u);

    // Another platform never installs it.
    adapter_->Hw.BridgeVendorId = 0x1234;
    adapter_->Hw.AudioDriverInstalled = 0;
    EXPECT_EQ(Io(0x232C3C, {0, hdmi, kAudioProperty, 0, 1}, 0).status, 0u);
    EXPECT_EQ(adapter_->Hw.AudioDriverInstalled, 0u);
}

// The EDID-preferred property of a DVI sink without audio: the same
// value writes nothing; a change asks for a new VidPN.
TEST_F(DeviceAttributeTest, EdidPreferredPropertyChangesOnlyOnADifference)
{
    Boot();
    QxgmDeviceRecord &tv = Record(kHdmi1);
    tv.monitorType = 0x10; // a DVI sink without audio
    tv.monitorCaps &= ~1u;
    tv.flags &= ~QXGM_DEVFLAG_LISTED_ONLY;
    const ULONG hdmi = Utility(kHdmi1);
    EXPECT_EQ(Io(0x232C3C, {0, hdmi, kEdidPreferredProperty, 0, 16}, 0).status, 0u) << "16 counts as 0";
    uint32_t value = 0;
    EXPECT_FALSE(sim::reg::ReadDword(DriverKey(), "QxGDW_EDID_Preferred_", &value));
    EXPECT_EQ(Io(0x232C3C, {0, hdmi, kEdidPreferredProperty, 0, 1}, 0).status, kInvalidVidPn);
    ASSERT_TRUE(sim::reg::ReadDword(DriverKey(), "QxGDW_EDID_Preferred_", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(adapter_->Hw.EdidPreferred, 1u);
    EXPECT_EQ(Io(0x232C38, {0, hdmi, kEdidPreferredProperty}, 8).output[0], 1u);
}

} // namespace
} // namespace display_test
