// The escape channel on the real path: SendDriverEscape -> CreateDCA ->
// D3DKMTOpenAdapterFromHdc -> D3DKMTEscape -> qxkmd on a started board, and
// before Windows Vista -> ExtEscape answered by the test's responder.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wire/control_records.h"
#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "toolkit_board.h"
#include "sim/clock.h"

namespace
{

constexpr uint32_t kStatusBit = 0x40000000;
constexpr uint32_t kSelectTargetsForTest = 173;

// The 36-byte packet of one logged escape.
QxgmUtilPacket PacketOf(const simd3dkmt::EscapeRecord &record)
{
    QxgmUtilPacket packet{};
    if (record.data.size() == sizeof packet)
        std::memcpy(&packet, record.data.data(), sizeof packet);
    return packet;
}

class EscapeChannel : public ::testing::Test
{
  protected:
    // Boots one adapter under a Windows release (kernel and user mode agree).
    void Boot(uint32_t minor, simwin32::WindowsRelease release, bool extended = false)
    {
        simdesktop::Reset();
        simdesktop::ResetGdi();
        index_ = toolkitboard::Start(QXKMD_PATH, minor, extended);
        ASSERT_GE(index_, 0);
        simwin32::SetWindowsProfile(simwin32::Profile(release));
        ResetEscapeChannel();
        booted_ = true;
    }

    // Before WDDM: no board, a display device whose DC only ExtEscape takes.
    void BootXp()
    {
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        simd3dkmt::Reset();
        simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::XpSp2));
        simwin32::DisplayDevice display;
        display.deviceName = "\\\\.\\DISPLAY1";
        display.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
        display.deviceId = "PCI\\VEN_5158&DEV_6122";
        display.dc = reinterpret_cast<HDC>(0x7700);
        simwin32::SetDisplayDevices({display});
        ResetEscapeChannel();
    }

    void TearDown() override
    {
        ResetEscapeChannel();
        if (booted_) {
            EXPECT_EQ(toolkitboard::Stop(), "");
        }
        simd3dkmt::Reset();
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        // A committed display change leaves its mode on the screen.
        simdesktop::SetScreenSize(1024, 768);
    }

    const simd3dkmt::EscapeRecord &LastEscape()
    {
        static const simd3dkmt::EscapeRecord none;
        return simd3dkmt::EscapeLog().empty() ? none : simd3dkmt::EscapeLog().back();
    }

    int index_ = -1;
    bool booted_ = false;
};

TEST_F(EscapeChannel, PacketAsTheDriverSeesIt)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    uint8_t block[QX_CAPABILITY_BLOCK];
    ASSERT_TRUE(QueryDriverCapabilities(block));
    ASSERT_EQ(simd3dkmt::EscapeLog().size(), 1u);
    const simd3dkmt::EscapeRecord &record = LastEscape();
    const QxgmUtilPacket packet = PacketOf(record);
    EXPECT_EQ(record.data.size(), 36u);
    EXPECT_EQ(packet.FunctionCode, QX_ESCAPE_UTILITY);
    EXPECT_EQ(packet.StatusBlock, 0u);
    EXPECT_EQ(packet.InputSize, 4u);
    EXPECT_EQ(packet.OutputSize, QX_CAPABILITY_BLOCK);
    EXPECT_EQ(packet.Tag, 0x5554494Cu);
    EXPECT_EQ(packet.Flag, 0u); // the DC's VidPN source
    EXPECT_EQ(packet.EscapeFlags, 0u);
    EXPECT_EQ(record.flags & 1, 1u); // hardware access
    uint32_t first;
    std::memcpy(&first, block, 4);
    EXPECT_EQ(first & 0x404000F, 0x404000Fu);
    // Every DC and adapter was given back.
    EXPECT_EQ(simwin32::OpenDcCount(), 0u);
    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 0u);
    char device[QX_DEVICE_NAME];
    ASSERT_TRUE(GetEscapeDevice(device));
    EXPECT_STREQ(device, "\\\\.\\DISPLAY1");
}

TEST_F(EscapeChannel, HardwareAccessOnAllButTheCommitWithCapabilityZero)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    ASSERT_TRUE(HasDriverCapability(QX_CAP_COMMIT_WITHOUT_HW_ACCESS));
    uint32_t value = 0, code = 0;
    CommitPendingDisplayChange(&value, nullptr);
    ASSERT_FALSE(simd3dkmt::EscapeLog().empty());
    EXPECT_EQ(LastEscape().flags & 1, 0u);
    QueryDesktopModeCode(&code);
    EXPECT_EQ(LastEscape().flags & 1, 1u);
    // The capability block is read once per process.
    size_t capabilityReads = 0;
    for (const auto &r : simd3dkmt::EscapeLog())
        capabilityReads += PacketOf(r).OutputSize == QX_CAPABILITY_BLOCK;
    EXPECT_EQ(capabilityReads, 1u);
}

TEST_F(EscapeChannel, StatusWordMapping)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    HasDriverCapability(0); // the block read before any answer is injected
    struct Case {
        uint32_t word;
        int result;
    };
    const Case cases[] = {
        {1, 1}, {0, 0}, {0xFFFFFFFF, -1}, {kStatusBit | 1, 1}, {kStatusBit | 5, 5}, {kStatusBit, 0}, {0x12345, 0},
    };
    for (const Case &c : cases) {
        simd3dkmt::AnswerUtilityFunction(0x2884, c.word);
        const uint32_t input[2] = {0, 0};
        uint32_t output = 0;
        EXPECT_EQ(SendDriverEscape(0x2884, sizeof input, input, sizeof output, &output), c.result) << c.word;
    }
}

TEST_F(EscapeChannel, UnreadableCapabilityBlockActsAsNone)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    simd3dkmt::AnswerUtilityFunction(QX_ESCAPE_UTILITY, 0);
    EXPECT_FALSE(HasDriverCapability(QX_CAP_COMMIT_WITHOUT_HW_ACCESS));
    EXPECT_FALSE(HasDriverCapability(QX_CAP_VIDPN_REPAIR));
    CommitPendingDisplayChange(nullptr, nullptr);
    EXPECT_EQ(LastEscape().flags & 1, 1u);
    OutputConfigRecord record;
    BuildOutputConfigRecord(&record, 1, 2, 4);
    EXPECT_EQ(record.Size, 20u);
    EXPECT_EQ(record.LayoutCode, 3u);
    EXPECT_EQ(record.OutputMask, 6u);
}

TEST_F(EscapeChannel, VidPnRefusalInvalidatesAndSettles)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    ASSERT_TRUE(HasDriverCapability(QX_CAP_VIDPN_REPAIR));
    simd3dkmt::AnswerUtilityFunction(0x2884, kStatusBit | 0x801);
    simwin32::FailModeReads(3);
    const uint64_t before = sim::ClockNow();
    const uint32_t input[2] = {4, 0};
    const int result = SendDriverEscape(0x2884, sizeof input, input, 0, nullptr);
    // Either way the refusal never reaches the caller as a status.
    EXPECT_TRUE(result == QX_ESCAPE_NEW_VIDPN || result == 0) << result;
    // Four rounds of 100 ms: three failed mode reads, then the mode is stored.
    EXPECT_GE(sim::ClockNow() - before, 4 * 100 * 10000ull);
    const auto changes = simwin32::ModeChanges();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().flags, uint32_t(CDS_UPDATEREGISTRY | CDS_NORESET));
    EXPECT_EQ(changes.back().flags, uint32_t(CDS_UPDATEREGISTRY)); // reapplied
    EXPECT_EQ(simdesktop::CurrentCursor(), nullptr); // the wait cursor went away
    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 0u);
    // The packet as it was sent, not as the driver answered it.
    ASSERT_EQ(simd3dkmt::InvalidationLog().size(), 1u);
    ASSERT_EQ(simd3dkmt::InvalidationLog()[0].size(), 36u);
    EXPECT_EQ(simd3dkmt::InvalidationLog()[0], LastEscape().data);
    EXPECT_EQ(PacketOf(LastEscape()).FunctionCode, 0x2884u);
}

TEST_F(EscapeChannel, InvalidationSubCodesGoStraightToANewVidPn)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    for (uint32_t sub : {uint32_t(QX_UTIL_INVALIDATE_VIDPN), uint32_t(QX_UTIL_INVALIDATE_VIDPN_2)}) {
        simd3dkmt::Reset();
        const uint32_t input[2] = {sub, 0};
        const int result = SendDriverEscape(QX_ESCAPE_UTILITY, sizeof input, input, 0, nullptr);
        EXPECT_TRUE(result == QX_ESCAPE_NEW_VIDPN || result == 0) << sub;
        EXPECT_TRUE(simd3dkmt::EscapeLog().empty()) << sub;
        ASSERT_EQ(simd3dkmt::InvalidationLog().size(), 1u) << sub;
        QxgmUtilPacket packet;
        std::memcpy(&packet, simd3dkmt::InvalidationLog()[0].data(), sizeof packet);
        EXPECT_EQ(packet.FunctionCode, QX_ESCAPE_UTILITY);
        EXPECT_EQ(packet.Tag, 0x5554494Cu);
        EXPECT_EQ(packet.InputSize, 8u);
    }
}

TEST_F(EscapeChannel, UncommittedChangeIsSentAgainWithHardwareAccess)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    ASSERT_TRUE(HasDriverCapability(QX_CAP_COMMIT_WITHOUT_HW_ACCESS));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_COMMIT_CHANGE, kStatusBit | 0x4000001, 1);
    uint32_t value = 0xEE;
    CommitPendingDisplayChange(&value, nullptr);
    std::vector<simd3dkmt::EscapeRecord> commits;
    for (const auto &r : simd3dkmt::EscapeLog())
        if (r.hasFirstInput && r.firstInput == QX_UTIL_COMMIT_CHANGE)
            commits.push_back(r);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].flags & 1, 0u);
    EXPECT_TRUE(commits[0].answeredByManager);
    EXPECT_EQ(commits[1].flags & 1, 1u);
    EXPECT_FALSE(commits[1].answeredByManager);
    // Any other answer is not sent again.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_COMMIT_CHANGE, kStatusBit | 2, 1);
    const size_t before = simd3dkmt::EscapeLog().size();
    EXPECT_FALSE(CommitPendingDisplayChange(&value, nullptr));
    EXPECT_EQ(simd3dkmt::EscapeLog().size(), before + 1);
}

TEST_F(EscapeChannel, FailedAdapterOpenAnswersMinusOne)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    simwin32::DisplayDevice stale;
    stale.deviceName = "\\\\.\\DISPLAY1";
    stale.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    stale.deviceId = "PCI\\VEN_5158&DEV_6122";
    stale.dc = reinterpret_cast<HDC>(0x1FFF); // no adapter behind it
    simwin32::SetDisplayDevices({stale});
    const uint32_t input = QX_UTIL_DESKTOP_MODE;
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, 4, &input, 0, nullptr), QX_ESCAPE_OPEN_FAILED);
    EXPECT_TRUE(simd3dkmt::EscapeLog().empty());
    // No display device at all: no DC, no escape.
    simwin32::SetDisplayDevices({});
    ResetEscapeChannel();
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, 4, &input, 0, nullptr), 0);
    EXPECT_FALSE(QueryEscapeSupport(QX_ESCAPE_UTILITY));
}

TEST_F(EscapeChannel, WindowsSevenHandshakeBeforeEverySupportQuery)
{
    Boot(1, simwin32::WindowsRelease::Seven);
    const uint32_t asked = QX_ESCAPE_UTILITY;
    for (int round = 0; round < 2; round++) {
        simd3dkmt::Reset();
        EXPECT_TRUE(QueryEscapeSupport(asked));
        const auto &log = simd3dkmt::EscapeLog();
        ASSERT_EQ(log.size(), 3u);
        // The log keeps each packet as it was sent.
        EXPECT_EQ(PacketOf(log[0]).FunctionCode, QX_ESCAPE_QUERY_SUPPORT); // for 0x3003
        EXPECT_EQ(PacketOf(log[1]).FunctionCode, QX_ESCAPE_OS_HANDSHAKE);
        EXPECT_EQ(PacketOf(log[1]).InputSize, 12u);
        EXPECT_EQ(PacketOf(log[2]).FunctionCode, QX_ESCAPE_QUERY_SUPPORT); // for 0x3000, now supported
    }
}

TEST_F(EscapeChannel, WindowsSevenRefusesUtilityWithoutHandshake)
{
    Boot(1, simwin32::WindowsRelease::Seven);
    // Ask through the packet transport alone, skipping the handshake.
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::VistaSp2));
    EXPECT_FALSE(QueryEscapeSupport(QX_ESCAPE_UTILITY));
    EXPECT_TRUE(SendOsVersionHandshake(0x60001, 0x10001));
    EXPECT_TRUE(QueryEscapeSupport(QX_ESCAPE_UTILITY));
}

TEST_F(EscapeChannel, QueryOnlyExtEscapeAnswersTurnsTheThunksOff)
{
    Boot(0, simwin32::WindowsRelease::VistaSp2);
    simd3dkmt::AnswerUtilityFunction(QX_ESCAPE_QUERY_SUPPORT, 0);
    simdesktop::SetExtEscapeResponder([](const simdesktop::ExtEscapeRecord &call, std::vector<uint8_t> *) {
        return call.escape == QUERYESCSUPPORT ? 1 : 7;
    });
    EXPECT_TRUE(QueryEscapeSupport(0x2884));
    const uint32_t input = QX_UTIL_DESKTOP_MODE;
    const size_t escapes = simd3dkmt::EscapeLog().size();
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, 4, &input, 0, nullptr), 7);
    EXPECT_EQ(simd3dkmt::EscapeLog().size(), escapes);
}

// ---- Before Windows Vista: ExtEscape with the caller's record ----

TEST_F(EscapeChannel, PreVistaSendsTheRawRecord)
{
    BootXp();
    std::vector<std::vector<uint8_t>> inputs;
    simdesktop::SetExtEscapeResponder([&](const simdesktop::ExtEscapeRecord &call, std::vector<uint8_t> *out) {
        inputs.push_back(call.input);
        // This driver takes sub-code 1 only in its 4-byte form.
        if (call.input.size() != 4 || call.outputSize < 8)
            return 0;
        const uint32_t reply[2] = {0x12, 0x34};
        std::memcpy(out->data(), reply, sizeof reply);
        return 1;
    });
    uint32_t mask = 0, second = 0;
    ASSERT_TRUE(QueryConnectedOutputs(&mask, &second));
    EXPECT_EQ(mask, 0x12u);
    EXPECT_EQ(second, 0x34u);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], (std::vector<uint8_t>{1, 0, 0, 0, 0xCD, 0xAB, 0, 0}));
    EXPECT_EQ(inputs[1], (std::vector<uint8_t>{1, 0, 0, 0}));
    for (const auto &call : simdesktop::ExtEscapeLog())
        EXPECT_EQ(call.escape, int(QX_ESCAPE_UTILITY));
    EXPECT_TRUE(simd3dkmt::EscapeLog().empty());
}

TEST_F(EscapeChannel, DisplayIdReadsCheckWhatCameBack)
{
    BootXp();
    std::vector<uint8_t> answer(256);
    simdesktop::SetExtEscapeResponder([&](const simdesktop::ExtEscapeRecord &call, std::vector<uint8_t> *out) {
        EXPECT_EQ(call.input.size(), 16u);
        EXPECT_GE(call.outputSize, 256);
        std::memcpy(out->data(), answer.data(), 256);
        return 1;
    });
    const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    struct Case {
        const char *name;
        uint32_t kind;
        bool edidHeader;
        uint32_t words[3]; // dwords at bytes 8, 12, 16
        bool ok;
    };
    const Case cases[] = {
        {"edid", 1, true, {1, 2, 3}, true},
        {"edid without header", 1, false, {0, 0, 0}, false},
        {"redirect", 4, false, {0, 5, 5}, true},
        {"redirect refused", 4, false, {1, 2, 3}, false},
    };
    for (const Case &c : cases) {
        std::fill(answer.begin(), answer.end(), 0x5A);
        if (c.edidHeader)
            std::memcpy(answer.data(), header, 8);
        std::memcpy(answer.data() + 8, c.words, 12);
        uint8_t out[128];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(ReadDisplayIdData(2, c.kind, sizeof out, out), c.ok) << c.name;
        if (c.ok)
            EXPECT_EQ(std::memcmp(out, answer.data(), sizeof out), 0) << c.name;
        else
            EXPECT_EQ(out[20], 0) << c.name; // cleared, nothing copied
    }
}

TEST_F(EscapeChannel, OutputConfigRecordFollowsTheCapabilities)
{
    BootXp();
    uint32_t capabilities = 0;
    std::vector<uint8_t> configInput;
    simdesktop::SetExtEscapeResponder([&](const simdesktop::ExtEscapeRecord &call, std::vector<uint8_t> *out) {
        uint32_t sub = 0;
        std::memcpy(&sub, call.input.data(), 4);
        if (sub == QX_UTIL_CAPABILITIES) {
            std::memcpy(out->data(), &capabilities, 4);
            return 1;
        }
        if (sub == QX_UTIL_OUTPUT_CONFIG_OPTIONS)
            return 0;
        if (sub == QX_UTIL_OUTPUT_CONFIG) {
            configInput = call.input;
            const uint32_t status = 3;
            std::memcpy(out->data(), &status, 4);
            out->at(4 + 104) = 32; // dmBitsPerPel's low byte
            return 1;
        }
        return 0;
    });
    struct Case {
        uint32_t capabilities;
        uint32_t size;
        uint32_t flagsSent;
    };
    const Case cases[] = {
        {1u << 16, 36, 0x18}, {1u << 11, 32, 0x18}, {1u << 4, 28, 0x18}, {0, 20, 0x00},
    };
    for (const Case &c : cases) {
        capabilities = c.capabilities;
        ResetEscapeChannel();
        OutputConfigRecord record;
        EXPECT_EQ(BuildOutputConfigRecord(&record, 2, 0x1, 0x10), 2u);
        EXPECT_EQ(record.Size, c.size);
        DEVMODEA mode{};
        uint32_t status = 0;
        EXPECT_EQ(SendOutputConfig(0x11, &mode, &record, &status), 3u);
        EXPECT_EQ(status, 3u);
        EXPECT_EQ(mode.dmBitsPerPel, 32u);
        ASSERT_EQ(configInput.size(), c.size + 12) << c.size;
        uint32_t sent[3];
        std::memcpy(sent, configInput.data() + 4, 12); // mask, size, flags
        EXPECT_EQ(sent[0], 0x11u);
        EXPECT_EQ(sent[1], c.size);
        EXPECT_EQ(sent[2], c.flagsSent) << c.size;
        uint32_t layout;
        std::memcpy(&layout, configInput.data() + 8 + 20, 4);
        EXPECT_EQ(layout, 0x11u) << "every form carries the new layout's outputs: " << c.size;
    }
    // A record of a size no form has is not sent.
    OutputConfigRecord odd{};
    odd.Size = 24;
    EXPECT_EQ(SendOutputConfig(1, nullptr, &odd, nullptr), 0u);
}

TEST_F(EscapeChannel, DisplayDevices)
{
    EXPECT_TRUE(IsVendorDisplayDevice("PCI\\VEN_5158&DEV_6122&SUBSYS_00000000&REV_01"));
    EXPECT_TRUE(IsVendorDisplayDevice("PCI\\VEN_1D17&DEV_0001"));
    EXPECT_FALSE(IsVendorDisplayDevice("pci\\ven_5158&dev_6122"));
    EXPECT_FALSE(IsVendorDisplayDevice(nullptr));

    simwin32::Reset();
    auto device = [](const char *name, uint32_t flags, const char *id) {
        simwin32::DisplayDevice d;
        d.deviceName = name;
        d.stateFlags = flags;
        d.deviceId = id;
        return d;
    };
    simwin32::SetDisplayDevices({device("\\\\.\\DISPLAY1", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_AAAA"),
                                 device("\\\\.\\DISPLAY2", 0, "PCI\\VEN_5158&DEV_6122"),
                                 device("\\\\.\\DISPLAY3", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_5158"),
                                 device("\\\\.\\DISPLAYV1",
                                        DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_MIRRORING_DRIVER, "")});
    char name[QX_DEVICE_NAME];
    ASSERT_TRUE(FindVendorDisplayDevice(name));
    EXPECT_STREQ(name, "\\\\.\\DISPLAY3");
    EXPECT_TRUE(HasMultipleDesktopDisplays());
    DISPLAY_DEVICEA records[2] = {};
    std::strcpy(records[1].DeviceName, "\\\\.\\DISPLAY2");
    EXPECT_STREQ(GetDisplayDeviceName(records, 2, 1), "\\\\.\\DISPLAY2");
    EXPECT_EQ(GetDisplayDeviceName(records, 2, 2), nullptr);
    EXPECT_EQ(CountDisplayOutputs(0x8 | 0x3 | 0x100), 3u);
    EXPECT_FALSE(SetEscapeDevice(""));
    EXPECT_FALSE(GetEscapeDevice(nullptr));
}


// ---- The sub-code rows as qxkmd answers them: both monitors shown ----

constexpr uint32_t kCrtOut = 0x1, kLcdOut = 0x2, kHdmi1Out = 0x800; // the utilities' output bits

std::vector<uint8_t> EdidFile(const char *name)
{
    std::ifstream file(std::string(QX_DISPLAY_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class DriverRows : public EscapeChannel
{
  protected:
    void SetUp() override { Boot(0, simwin32::WindowsRelease::VistaSp2, true); }
};

TEST_F(DriverRows, OutputMasksAndTheActiveOutput)
{
    uint32_t mask = 0, second = 0xEE;
    ASSERT_TRUE(QueryConnectedOutputs(&mask, &second));
    // Both monitors, and the flag of a desktop on each.
    EXPECT_EQ(mask, kCrtOut | kHdmi1Out | QX_OUTPUT_FLAG_BIT);
    EXPECT_EQ(second, 0u); // the driver leaves it; the wrapper's zeroed buffer gives it
    ASSERT_TRUE(QueryOutputCapabilities(&mask, &second));
    EXPECT_EQ(mask, kCrtOut | kHdmi1Out); // what the video BIOS reports
    ASSERT_TRUE(QueryActiveOutputs(&mask));
    EXPECT_EQ(mask, kCrtOut);

    // One display device on the desktop: the HDMI monitor is the one to add.
    uint32_t code = 0, active = 0, add = 0;
    ASSERT_TRUE(ComputeViewChange(&code, &active, &add));
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(active, kCrtOut);
    EXPECT_EQ(add, kHdmi1Out);
    // Both sources listed on the desktop: the layout code of several displays.
    simwin32::ListAdapterDisplays();
    ASSERT_TRUE(ComputeViewChange(&code, &active, &add));
    EXPECT_EQ(code, 1u);

    // The active output the driver is told, then reports; two at once are refused.
    EXPECT_TRUE(SelectActiveOutputs(kHdmi1Out));
    ASSERT_TRUE(QueryActiveOutputs(&mask));
    EXPECT_EQ(mask, kHdmi1Out);
    EXPECT_FALSE(SelectActiveOutputs(kCrtOut | kHdmi1Out));
    ASSERT_TRUE(QueryActiveOutputs(&mask));
    EXPECT_EQ(mask, kHdmi1Out);
}

TEST_F(DriverRows, EachDisplaysEscapesCarryItsSource)
{
    simwin32::ListAdapterDisplays();
    const char *names[2] = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"};
    // The packet names the source of the display's DC.
    for (uint32_t source = 0; source < 2; source++) {
        ASSERT_TRUE(SetEscapeDevice(names[source]));
        uint32_t code = 0;
        ASSERT_TRUE(QueryDesktopModeCode(&code)) << names[source];
        EXPECT_EQ(PacketOf(LastEscape()).Flag, source) << names[source];
    }
    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 0u);
    EXPECT_EQ(simwin32::OpenDcCount(), 0u);
}

TEST_F(DriverRows, MonitorDataAndTheAdapterIdentity)
{
    struct Monitor {
        uint32_t output;
        const char *file;
    };
    for (const Monitor &m : {Monitor{kCrtOut, "analogue_crt.bin"}, Monitor{kHdmi1Out, "hdmi_cea.bin"}}) {
        const std::vector<uint8_t> edid = EdidFile(m.file);
        ASSERT_GE(edid.size(), 128u) << m.file;
        uint8_t block[256];
        ASSERT_TRUE(ReadDisplayIdData(m.output, 1, sizeof block, block)) << m.file;
        EXPECT_EQ(std::vector<uint8_t>(block, block + edid.size()), edid) << m.file;
        // The kind record: the first detailed block's descriptor byte, nothing
        // in the redirect words.
        uint8_t record[256];
        ASSERT_TRUE(ReadDisplayIdData(m.output, 4, sizeof record, record)) << m.file;
        EXPECT_EQ(record[0], edid[0x36 + 17]) << m.file;
    }
    // No monitor on the panel output: no block that starts as an EDID.
    uint8_t block[128];
    std::memset(block, 0xEE, sizeof block);
    EXPECT_FALSE(ReadDisplayIdData(kLcdOut, 1, sizeof block, block));
    EXPECT_EQ(block[0], 0);

    uint32_t word = 0, second = 0xEE;
    ASSERT_TRUE(QueryAdapterWord(&word, &second));
    EXPECT_EQ(word, 1u); // the board's revision
    uint8_t identity[16];
    ASSERT_TRUE(QueryAdapterIdentity(sizeof identity, identity, sizeof identity));
    EXPECT_EQ(identity[0] | identity[1] << 8, 0x6122);
    EXPECT_EQ(identity[10], 1u);
    // A longer record than the caller holds: only the caller's bytes are written.
    uint8_t small[12];
    std::memset(small, 0xEE, sizeof small);
    ASSERT_TRUE(QueryAdapterIdentity(28, small, 8));
    EXPECT_EQ(small[0] | small[1] << 8, 0x6122);
    EXPECT_EQ(small[8], 0xEE);
}

TEST_F(DriverRows, LayoutRequestsAndOptions)
{
    // This driver's capability block asks for the 20-byte record, whose
    // extra dword carries the new layout's outputs: the driver has nothing
    // stored for it and says so, without a new mode; a layout with an output
    // without a monitor it refuses.
    OutputConfigRecord record;
    EXPECT_EQ(BuildOutputConfigRecord(&record, 2, kCrtOut, kHdmi1Out), 2u);
    EXPECT_EQ(record.Size, 20u);
    uint32_t status = 0xEE;
    EXPECT_EQ(SendOutputConfig(kCrtOut, nullptr, &record, &status), 0x40000000u);
    EXPECT_EQ(status, 0x40000000u);
    BuildOutputConfigRecord(&record, 2, kCrtOut, kLcdOut);
    EXPECT_EQ(record.Size, 20u);
    status = 0xEE;
    EXPECT_EQ(SendOutputConfig(kCrtOut, nullptr, &record, &status), 0u);
    EXPECT_EQ(status, 0xEEu);

    // A block offering the 36-byte record and the options: the options the
    // driver gives make the record carry the active outputs.
    ResetEscapeChannel();
    uint8_t block[8] = {};
    block[0] = 1u << QX_CAP_CONFIG_OPTIONS;
    block[2] = 1u << (QX_CAP_CONFIG_RECORD_36 - 16);
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_CAPABILITIES, 1, 1,
                                    std::vector<uint8_t>(block, block + sizeof block));
    uint32_t flags = 0, value1 = 0xEE, value2 = 0xEE;
    ASSERT_TRUE(QueryOutputConfigOptions(kCrtOut, kCrtOut | kHdmi1Out, &flags, &value1, &value2));
    EXPECT_EQ(flags & 3, 3u);
    EXPECT_EQ(value1, 1u); // one output in the asked layout
    EXPECT_EQ(value2, kCrtOut); // its primary
    EXPECT_EQ(BuildOutputConfigRecord(&record, 2, kCrtOut, kHdmi1Out), 2u);
    EXPECT_EQ(record.Size, 36u);
    EXPECT_EQ(record.Flags, 0x58u);
    EXPECT_EQ(record.ActiveOutputs, kCrtOut);
    // Both outputs have monitors: the driver answers, with nothing stored
    // for the layout yet.
    EXPECT_EQ(SendOutputConfig(kCrtOut, nullptr, &record, &status), 0x40000000u);
    EXPECT_EQ(status, 0x40000000u);
    // An output without a monitor is refused, and the status stays.
    BuildOutputConfigRecord(&record, 2, kCrtOut, kLcdOut);
    status = 0xEE;
    EXPECT_EQ(SendOutputConfig(kCrtOut, nullptr, &record, &status), 0u);
    EXPECT_EQ(status, 0xEEu);
}

} // namespace

namespace
{

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

class WindowsSevenPaths : public EscapeChannel
{
  protected:
    void SetUp() override
    {
        Boot(1, simwin32::WindowsRelease::Seven);
        ASSERT_TRUE(toolkitboard::VidPnCommitted(index_));
        simwin32::ResetDisplayConfig();
        // The display the utility works on, as it picks one at start.
        ASSERT_TRUE(SetEscapeDevice("\\\\.\\DISPLAY1"));
    }
    void TearDown() override
    {
        simwin32::ResetDisplayConfig();
        EscapeChannel::TearDown();
    }
};

TEST_F(WindowsSevenPaths, PathsNamesAndRotationFromTheCommittedVidPn)
{
    ASSERT_TRUE(UsesDisplayConfigPath());
    UINT32 paths = 0, modes = 0;
    DISPLAYCONFIG_PATH_INFO pathArray[8];
    DISPLAYCONFIG_MODE_INFO modeArray[16];
    char names[8][QX_DEVICE_NAME];
    ASSERT_EQ(QueryActiveDisplayPaths(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr,
                                      QX_PATH_NAME_SOURCE, names),
              0);
    ASSERT_GE(paths, 1u);
    EXPECT_EQ(modes, 2 * paths);
    EXPECT_STREQ(names[0], "\\\\.\\DISPLAY1");
    const DISPLAYCONFIG_MODE_INFO &source = modeArray[pathArray[0].sourceInfo.modeInfoIdx];
    EXPECT_EQ(source.infoType, uint32_t(DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE));
    EXPECT_GT(source.sourceMode.width, 0u);

    char text[40];
    std::strcpy(text, "stale");
    EXPECT_EQ(GetSourceGdiName(text, 31, pathArray[0].sourceInfo), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetTargetFriendlyName(nullptr, 64, 0, pathArray[0].targetInfo), ERROR_INVALID_PARAMETER);
    // The monitor's name is the one its EDID gave the graphics kernel.
    ASSERT_EQ(QueryActiveDisplayPaths(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr,
                                      QX_PATH_NAME_MONITOR, names),
              0);
    EXPECT_STREQ(names[0], "SIM CRT 17");
    simwin32::SetMonitorFriendlyName(pathArray[0].targetInfo.id, "QX Studio 19");
    ASSERT_EQ(QueryActiveDisplayPaths(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr,
                                      QX_PATH_NAME_MONITOR, names),
              0);
    EXPECT_STREQ(names[0], "QX Studio 19");

    uint32_t rotation = 0xEE;
    const size_t escapes = simd3dkmt::EscapeLog().size();
    ASSERT_TRUE(QueryRotationCode(0, &rotation));
    EXPECT_EQ(rotation, 0u);
    EXPECT_EQ(simd3dkmt::EscapeLog().size(), escapes); // answered by the paths, not sub-code 122
}

TEST_F(WindowsSevenPaths, MorePathsOrModesThanTheBuffersHoldAreRefused)
{
    ASSERT_TRUE(UsesDisplayConfigPath()); // decided with the layout's own sizes
    const struct {
        uint32_t paths, modes;
    } rows[] = {{9, 2}, {8, 17}};
    for (const auto &r : rows) {
        simwin32::SetDisplayConfigSizes(r.paths, r.modes);
        UINT32 paths = 0xEE, modes = 0xEE;
        DISPLAYCONFIG_PATH_INFO pathArray[8];
        DISPLAYCONFIG_MODE_INFO modeArray[16];
        std::memset(pathArray, 0xEE, sizeof pathArray);
        std::memset(modeArray, 0xEE, sizeof modeArray);
        EXPECT_EQ(QueryActiveDisplayPaths(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr,
                                          QX_PATH_NAME_SOURCE, nullptr),
                  ERROR_INVALID_PARAMETER)
            << r.paths;
        EXPECT_EQ(paths, 0xEEu);
        EXPECT_EQ(modes, 0xEEu);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pathArray);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof pathArray, [](uint8_t b) { return b == 0xEE; }));
        // No repair either: the refusal reaches the caller.
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, 200, kStatusBit | 0x801);
        const uint32_t input[2] = {200, 0};
        EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, sizeof input, input, 0, nullptr), 0x801);
        EXPECT_TRUE(simwin32::DisplayConfigCalls().empty());
    }
    // A process starting now leaves the path alone.
    ResetEscapeChannel();
    EXPECT_FALSE(UsesDisplayConfigPath());
}

TEST_F(WindowsSevenPaths, RefusalOfReportedSubCodesReachesTheCaller)
{
    ASSERT_TRUE(HasDriverCapability(QX_CAP_VIDPN_REPAIR));
    for (uint32_t sub : {35u, 166u}) {
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, sub, kStatusBit | 0x801);
        const uint32_t input[2] = {sub, 0};
        EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, sizeof input, input, 0, nullptr), 0x901) << sub;
    }
    EXPECT_TRUE(simwin32::DisplayConfigCalls().empty());
    EXPECT_TRUE(simd3dkmt::InvalidationLog().empty());
}

TEST_F(WindowsSevenPaths, RefusalIsRepairedThroughSetDisplayConfig)
{
    ASSERT_TRUE(HasDriverCapability(QX_CAP_VIDPN_REPAIR));
    // One output, active and connected; the layout answer asks no new mode.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_SOURCE_OUTPUTS, 1, 0, Words({0x1}));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ACTIVE_OUTPUTS, 1, 0, Words({0x1}));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_OUTPUT_CAPS, 1, 0, Words({0x3, 0}));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_OUTPUT_CONFIG, 1, 0, Words({1}));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, 200, kStatusBit | 0x801);
    const uint32_t input[2] = {200, 0};
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, sizeof input, input, 0, nullptr), QX_ESCAPE_NEW_VIDPN);
    const auto calls = simwin32::DisplayConfigCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, 0x3A0u);
    EXPECT_TRUE(simd3dkmt::InvalidationLog().empty());

    // A new mode asked for a mode pair the configuration does not have:
    // nothing is applied and the refusal stays.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_OUTPUT_CONFIG, 1, 0, Words({3}));
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, sizeof input, input, 0, nullptr), 0x801);
    EXPECT_EQ(simwin32::DisplayConfigCalls().size(), 1u);
    // Sub-code 173 names target outputs that are neither set: no repair either.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, kSelectTargetsForTest, kStatusBit | 0x801);
    const uint32_t select[2] = {kSelectTargetsForTest, 0x40};
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, sizeof select, select, 0, nullptr), 0x801);
    EXPECT_EQ(simwin32::DisplayConfigCalls().size(), 1u);
}

TEST_F(WindowsSevenPaths, ConnectedOutputsFromThePathsOfTheEscapeAdapter)
{
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_SOURCE_OUTPUTS, 1, 0, Words({0x20}));
    uint32_t mask = 0, second = 0xAB;
    ASSERT_TRUE(QueryConnectedOutputs(&mask, &second));
    EXPECT_EQ(mask, 0x20u);
    EXPECT_EQ(second, 0xABu); // not written on this path
    // The driver's active outputs share none with the connected ones and the
    // paths are not one source on two targets: no active outputs.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ACTIVE_OUTPUTS, 1, 0, Words({0x2}));
    EXPECT_FALSE(QueryActiveOutputs(&mask));
}


// Windows 7 with both monitors shown, one desktop each, as qxkmd answers.
class WindowsSevenDesktops : public EscapeChannel
{
  protected:
    void SetUp() override
    {
        Boot(1, simwin32::WindowsRelease::Seven, true);
        simwin32::ResetDisplayConfig();
        simwin32::ListAdapterDisplays();
        ASSERT_TRUE(SetEscapeDevice("\\\\.\\DISPLAY1"));
        ASSERT_TRUE(UsesDisplayConfigPath());
    }
    void TearDown() override
    {
        simwin32::ResetDisplayConfig();
        EscapeChannel::TearDown();
    }
    // A change that selects the active outputs' targets, refused with a new
    // VidPN and repaired: the one SetDisplayConfig call it made.
    simwin32::DisplayConfigCall RepairRefusedSelection()
    {
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, kSelectTargetsForTest, kStatusBit | 0x801);
        const uint32_t select[2] = {kSelectTargetsForTest, kCrtOut};
        EXPECT_EQ(SendDriverEscape(QX_ESCAPE_UTILITY, sizeof select, select, 0, nullptr), QX_ESCAPE_NEW_VIDPN);
        const auto calls = simwin32::DisplayConfigCalls();
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls.empty() ? 0u : calls[0].flags, 0x10A0u);
        return calls.empty() ? simwin32::DisplayConfigCall{} : calls[0];
    }
};

TEST_F(WindowsSevenDesktops, ConnectedOutputsFromTheTargetsOfThePaths)
{
    // Each path's target converts to its output; the second display adds the flag.
    uint32_t mask = 0, second = 0xAB;
    ASSERT_TRUE(QueryConnectedOutputs(&mask, &second));
    EXPECT_EQ(mask, kCrtOut | kHdmi1Out | QX_OUTPUT_FLAG_BIT);
    EXPECT_EQ(second, 0xABu);
    // The driver's active output is one of them: it stands.
    ASSERT_TRUE(QueryActiveOutputs(&mask));
    EXPECT_EQ(mask, kCrtOut);
    uint32_t rotation = 0xEE;
    ASSERT_TRUE(QueryRotationCode(0, &rotation));
    EXPECT_EQ(rotation, 0u);
    // Naming the paths' sources opened every display's DC and gave each back.
    EXPECT_EQ(simwin32::OpenDcCount(), 0u);
}

// The driver alone: its capability block asks for the short layout record,
// its answer asks for no new mode, and the refused change is made with the
// configuration as it stands.
TEST_F(WindowsSevenDesktops, RepairCompletesOnTheDriversShortLayoutRecord)
{
    ASSERT_TRUE(HasDriverCapability(QX_CAP_VIDPN_REPAIR));
    ASSERT_FALSE(HasDriverCapability(QX_CAP_CONFIG_RECORD_36));
    const toolkitboard::SourceScanout before = toolkitboard::CommittedSource(index_, 0);
    RepairRefusedSelection();
    const toolkitboard::SourceScanout now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, before.width);
    EXPECT_EQ(now.height, before.height);
}

TEST_F(WindowsSevenDesktops, RepairCommitsThePatchedModeOnTheDriver)
{
    ASSERT_TRUE(HasDriverCapability(QX_CAP_VIDPN_REPAIR));
    // A smaller offered mode of display 1 than the one shown.
    DEVMODEA current{}, wanted{};
    current.dmSize = wanted.dmSize = sizeof current;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current));
    bool found = false;
    for (DWORD i = 0; !found && EnumDisplaySettingsA("\\\\.\\DISPLAY1", i, &wanted); i++)
        found = wanted.dmBitsPerPel == 32 && wanted.dmPelsWidth < current.dmPelsWidth && wanted.dmPelsWidth >= 640;
    ASSERT_TRUE(found);
    // The layout's answer asks for that mode (for this driver's 20-byte
    // record it asks for none, so the answer is given in its place); the change
    // that selects the active outputs' targets is refused.
    std::vector<uint8_t> answer(4 + sizeof(DEVMODEA));
    const uint32_t newMode = 3;
    std::memcpy(answer.data(), &newMode, 4);
    std::memcpy(answer.data() + 4, &wanted, sizeof wanted);
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_OUTPUT_CONFIG, 1, 0, answer);
    const simwin32::DisplayConfigCall call = RepairRefusedSelection();
    ASSERT_EQ(call.modes.size(), 4 * sizeof(DISPLAYCONFIG_MODE_INFO));
    DISPLAYCONFIG_MODE_INFO modes[4];
    std::memcpy(modes, call.modes.data(), sizeof modes);
    // Entries 0 and 1: display 1's target and source, at the new mode.
    ASSERT_EQ(modes[0].infoType, uint32_t(DISPLAYCONFIG_MODE_INFO_TYPE_TARGET));
    const DISPLAYCONFIG_VIDEO_SIGNAL_INFO &signal = modes[0].targetMode.targetVideoSignalInfo;
    EXPECT_EQ(signal.activeSize.cx, wanted.dmPelsWidth);
    EXPECT_EQ(signal.activeSize.cy, wanted.dmPelsHeight);
    EXPECT_EQ(signal.vSyncFreq.Numerator, signal.vSyncFreq.Denominator * wanted.dmDisplayFrequency);
    ASSERT_EQ(modes[1].infoType, uint32_t(DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE));
    EXPECT_EQ(modes[1].sourceMode.width, wanted.dmPelsWidth);
    EXPECT_EQ(modes[1].sourceMode.height, wanted.dmPelsHeight);
    EXPECT_EQ(modes[1].sourceMode.pixelFormat, 4u);
    // Two desktops: display 2 now starts where display 1 ends.
    ASSERT_EQ(modes[3].infoType, uint32_t(DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE));
    EXPECT_EQ(modes[3].sourceMode.position.x, LONG(wanted.dmPelsWidth));

    // The configuration reached the driver's VidPN, and the desktop.
    const toolkitboard::SourceScanout now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, wanted.dmPelsWidth);
    EXPECT_EQ(now.height, wanted.dmPelsHeight);
    EXPECT_EQ(now.igaWidth, wanted.dmPelsWidth);
    const auto others = simwin32::OtherDisplays();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].x, int32_t(wanted.dmPelsWidth));
}

} // namespace
