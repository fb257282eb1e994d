// The child devices as the graphics kernel asks for them: relations, status
// and descriptors, on a board with monitors.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

// CRT, HDMI1 (hot-plug port 1) and the panel, each with its monitor.
class ChildTest : public DisplayTest
{
  protected:
    // Monitors are attached before Start, so that the start's detection finds them and fills
    // ConnectStatus and the EDIDs. With hdmi false the HDMI1 monitor is set up but not connected.
    // A test that needs platform methods in place at the start calls Add, Attach and Start itself
    // instead.
    void Boot(const Board &board = {}, bool hdmi = true)
    {
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1, 1, hdmi);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
        Start();
    }
};

TEST_F(ChildTest, GraphicsKernelLearnsTheChildrenAndTheirEdids)
{
    Boot();
    ASSERT_EQ(simdxgk::ChildRelationsStatus(index_), STATUS_SUCCESS);
    struct Expected {
        ULONG bit;
        D3DKMDT_VIDEO_OUTPUT_TECHNOLOGY technology;
        const char *edid;
    };
    // The rows stand in the order in which the children are reported. HDMI1 comes last although it
    // is attached before the panel, so the order does not follow the attachment.
    const Expected expected[] = {{kCrt, D3DKMDT_VOT_HD15, "analogue_crt.bin"},
                                 {kLcd, D3DKMDT_VOT_INTERNAL, "panel.bin"},
                                 {kHdmi1, D3DKMDT_VOT_HDMI, "hdmi_cea.bin"}};
    const auto &children = simdxgk::Children(index_);
    ASSERT_EQ(children.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        const simdxgk::Child &c = children[i];
        SCOPED_TRACE(expected[i].edid);
        // For the CRT and the panel the low word of the child UID equals the device bit. HDMI1 has
        // the bit 0x1000 but the UID word 0x2000, so it is mapped by hand.
        EXPECT_EQ(c.descriptor.ChildUid, Uid(expected[i].bit == kHdmi1 ? 0x2000 : expected[i].bit));
        EXPECT_EQ(c.descriptor.ChildDeviceType, TypeVideoOutput);
        // This board has no _DOD method, and without an accepted output list a child carries the
        // ACPI UID 0.
        EXPECT_EQ(c.descriptor.AcpiUid, 0u);
        EXPECT_EQ(c.descriptor.ChildCapabilities.Type.VideoOutput.InterfaceTechnology,
                  expected[i].technology);
        EXPECT_EQ(c.descriptor.ChildCapabilities.HpdAwareness, HpdAwarenessPolled);
        EXPECT_TRUE(c.connected);
        EXPECT_EQ(c.edid, Edid(expected[i].edid));
    }
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus, kCrt | kLcd | kHdmi1);
    EXPECT_TRUE(Record(kHdmi1).monitorCaps & 1) << "the CEA block is seen";
}

// The array holds the children and one empty entry: 28 N + 28 bytes.
struct RelationsSize {
    const char *name;
    // Bytes added to the exact size, which is 28 x 3 + 28 = 112 for the three children.
    int delta;
    NTSTATUS status;
};
class RelationsSizeTest : public ChildTest, public ::testing::WithParamInterface<RelationsSize>
{
};

TEST_P(RelationsSizeTest, ArrayOfTheChildrenAndOneMore)
{
    Boot();
    // The cases pass 112, 111 and 152 bytes. One byte below the full array is already refused,
    // even though the three children alone would need just 84.
    const ULONG size = 28 * 3 + 28 + GetParam().delta;
    // The 0xCC fill does two jobs: it shows a write past the size handed in, and it shows bytes
    // after the children that were not zeroed.
    std::vector<uint8_t> array(size + 8, 0xCC);
    EXPECT_EQ(
        DxgkDdiQueryChildRelations(adapter_, reinterpret_cast<PDXGK_CHILD_DESCRIPTOR>(array.data()), size),
        GetParam().status);
    EXPECT_EQ(array[size], 0xCC) << "nothing past the size";
    if (GetParam().status == STATUS_SUCCESS) {
        // Starts at byte 84, behind the third child. In the Larger case it runs to byte 151, so
        // the whole rest of the caller's array has to be zero and not just one entry of 28 bytes.
        for (ULONG i = 28 * 3; i < size; i++)
            ASSERT_EQ(array[i], 0) << "the entry after the children is zeroed";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RelationsSizeTest,
                         ::testing::Values(RelationsSize{"Exact", 0, STATUS_SUCCESS},
                                           RelationsSize{"OneByteLess", -1, STATUS_BUFFER_TOO_SMALL},
                                           RelationsSize{"Larger", 40, STATUS_SUCCESS}),
                         [](const auto &row) { return std::string(row.param.name); });

// The platform's display-output list decides the children when it names
// only supported devices; a lying count is clamped to what the output holds.
struct OutputList {
    const char *name;
    simdxgk::AcpiMethod dod;
    bool dosFails;
    // May differ from the number of entries in uids: CountAndLengthLie reports 17 while three
    // children exist.
    ULONG count;             // the children the start reports
    std::vector<ULONG> uids; // the children's UIDs in order
    std::vector<ULONG> acpi; // their ACPI UIDs
};
class OutputListTest : public ChildTest, public ::testing::WithParamInterface<OutputList>
{
};

// Sets the list and the answer of _DOS before the start, since the start evaluates both to choose
// the children. The expected vectors are compared by position, so the order of the children is
// tested as well as the set.
TEST_P(OutputListTest, ChildrenFromTheList)
{
    const OutputList &p = GetParam();
    Add();
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1, 1);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    simdxgk::SetAcpiMethod(index_, "_DOD", p.dod);
    simdxgk::SetAcpiMethod(index_, "_DOS",
                           p.dosFails ? simdxgk::AcpiMethod::Fails() : simdxgk::AcpiMethod::List({}));
    ULONG children = 0;
    // Called directly because the test needs the child count that the start reports.
    ASSERT_EQ(simdxgk::StartAdapter(index_, nullptr, &children), STATUS_SUCCESS);
    // The Start helper is not used here, so the test fetches the adapter context itself before
    // anything reads adapter_.
    adapter_ = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index_));
    EXPECT_EQ(children, p.count);
    const auto &got = simdxgk::Children(index_);
    ASSERT_EQ(got.size(), p.uids.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].descriptor.ChildUid, p.uids[i]) << i;
        EXPECT_EQ(got[i].descriptor.AcpiUid, p.acpi[i]) << i;
    }
}

using simdxgk::AcpiMethod;
// Builds a list whose header words do not match its values. With the default length of kTrue just
// the count is false; the driver then has to find the real number of entries from the length.
AcpiMethod Lying(std::vector<uint32_t> values, uint32_t count, uint32_t length = AcpiMethod::kTrue)
{
    AcpiMethod m = AcpiMethod::List(std::move(values));
    m.countWord = count;
    m.lengthWord = length;
    return m;
}
const ULONG kUidCrt = Uid(kCrt), kUidLcd = Uid(kLcd), kUidHdmi1 = Uid(0x2000);

// In these lists 0x100 is the CRT and 0x110 the panel. An accepted list sets both the set and the
// order: 0x110, 0x100 gives the panel, then the CRT, and HDMI1 is no child. A refused list falls
// back to the board's own devices with ACPI UID 0, but UnsupportedEntryRejectsAll keeps its count
// of 2, which cuts off HDMI1. In LengthShorterThanCount the length is 28: after the 12 header
// bytes there is room for two entries of 8 bytes, so the third, 0x260, is not read and cannot
// spoil the list.
INSTANTIATE_TEST_SUITE_P(
    Lists, OutputListTest,
    ::testing::Values(
        OutputList{
            "Accepted", AcpiMethod::List({0x110, 0x100}), false, 2, {kUidLcd, kUidCrt}, {0x110, 0x100}},
        // The list's count stays the number of children.
        OutputList{"UnsupportedEntryRejectsAll",
                   AcpiMethod::List({0x110, 0x200}),
                   false,
                   2,
                   {kUidCrt, kUidLcd},
                   {0, 0}},
        OutputList{
            "DosFails", AcpiMethod::List({0x110, 0x100}), true, 3, {kUidCrt, kUidLcd, kUidHdmi1}, {0, 0, 0}},
        OutputList{
            "CountAboveTheEntries", Lying({0x100, 0x110}, 40), false, 2, {kUidCrt, kUidLcd}, {0x100, 0x110}},
        // Empty entries past the two name no device: the list is refused.
        OutputList{"CountAndLengthLie",
                   Lying({0x100, 0x110}, 40, 0x1000),
                   false,
                   17,
                   {kUidCrt, kUidLcd, kUidHdmi1},
                   {0, 0, 0}},
        OutputList{"LengthShorterThanCount",
                   Lying({0x100, 0x110, 0x260}, 3, 12 + 16),
                   false,
                   2,
                   {kUidCrt, kUidLcd},
                   {0x100, 0x110}},
        OutputList{"EmptyList", AcpiMethod::List({}), false, 3, {kUidCrt, kUidLcd, kUidHdmi1}, {0, 0, 0}}),
    [](const auto &row) { return std::string(row.param.name); });

// A list entry with bit 17 is a non-monitor output, always connected.
// The display side's start options: the preferred-timing-only choice of the
// digital outputs is the adapter's from the start.
TEST_F(ChildTest, TheStartReadsThePreferredTimingChoice)
{
    Board board;
    // The option has to be on the board before Boot, because the start copies it into
    // EdidPreferred.
    board.options[u"QxGDW_EDID_Preferred"] = 3;
    Boot(board);
    EXPECT_EQ(adapter_->Hw.EdidPreferred, 3u);
}

TEST_F(ChildTest, WithoutThePreferredTimingChoiceTheWordIsZero)
{
    Boot();
    EXPECT_EQ(adapter_->Hw.EdidPreferred, 0u);
}

TEST_F(ChildTest, NonMonitorEntryIsOtherDevice)
{
    Add();
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
    // 0x20110 is the panel's id 0x110 with bit 17 (0x20000) set. The flag decides the child's type
    // and is not part of the reported ACPI UID, which stays 0x110. No panel monitor is attached,
    // yet the entry still gives a child.
    simdxgk::SetAcpiMethod(index_, "_DOD", AcpiMethod::List({0x100, 0x20110}));
    simdxgk::SetAcpiMethod(index_, "_DOS", AcpiMethod::List({}));
    Start();
    const auto &got = simdxgk::Children(index_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].descriptor.ChildDeviceType, TypeOther);
    EXPECT_EQ(got[1].descriptor.ChildCapabilities.HpdAwareness, HpdAwarenessAlwaysConnected);
    EXPECT_EQ(got[1].descriptor.AcpiUid, 0x110u);
}

// ---- Status ----

TEST_F(ChildTest, SuspendAnswersFromTheCache)
{
    // HDMI1 is left unconnected, so the cache starts with one device that is present and one that
    // is absent.
    Boot({}, false);
    adapter_->Power.SuspendOrHibInProgress = 1;
    // The monitor is now really gone. A connected answer below can therefore come from the cached
    // ConnectStatus alone.
    Monitors().Unplug(kCrt);
    EXPECT_TRUE(Status(kCrt).HotPlug.Connected) << "no probe during a suspend";
    EXPECT_FALSE(Status(kHdmi1).HotPlug.Connected);
    adapter_->Display.Masks.ConnectStatus = 0;
    adapter_->Display.Masks.DefaultDevice = kLcd;
    EXPECT_TRUE(Status(kLcd).HotPlug.Connected) << "the default device stands in";
    EXPECT_FALSE(Status(kCrt).HotPlug.Connected);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus, 0u);
}

TEST_F(ChildTest, CrtOnlyBoardReportsOnlyTheCrt)
{
    Board board;
    // All three monitors of Boot are attached, so it is this option that keeps the panel and HDMI1
    // out of ConnectStatus.
    board.options[u"QxGDW_QTDriverEnable"] = 1;
    Boot(board);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus, kCrt);
    DXGK_CHILD_STATUS status = {};
    status.Type = StatusConnection;
    status.ChildUid = Uid(0x2000);
    // 7 is neither TRUE nor FALSE, so an untouched field can be told from either answer. The query
    // still succeeds: a caller gets STATUS_SUCCESS and its own old value.
    status.HotPlug.Connected = 7;
    ASSERT_EQ(DxgkDdiQueryChildStatus(adapter_, &status, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(status.HotPlug.Connected, 7) << "not written for another device";
    EXPECT_TRUE(Status(kCrt).HotPlug.Connected);
}

TEST_F(ChildTest, CrtWithoutDdcKeepsItsCachedState)
{
    Add();
    Attach(kCrt, simhw::Sink::Analogue, {}, 0); // answers load detection only
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    Start();
    ASSERT_TRUE(adapter_->Display.Masks.ConnectStatus & kCrt) << "found by load";
    EXPECT_EQ(Record(kCrt).edidValid, 0u);
    // With probing limited to what needs no load, a monitor without DDC cannot be told from a
    // missing one, so the cached state stands. The later query passes false, which allows load
    // detection, and that one may clear the bit.
    EXPECT_TRUE(Status(kCrt, true).HotPlug.Connected) << "a silent DDC does not drop it";
    DXGK_DEVICE_DESCRIPTOR d = {};
    UCHAR buffer[128];
    d.DescriptorLength = 128;
    d.DescriptorBuffer = buffer;
    // Being connected does not imply having an EDID: this CRT is in ConnectStatus with edidValid
    // 0, and its descriptor query must fail.
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, Uid(kCrt), &d), STATUS_MONITOR_NO_DESCRIPTOR);
    Monitors().Unplug(kCrt);
    EXPECT_FALSE(Status(kCrt, false).HotPlug.Connected) << "load detection finds it gone";
    EXPECT_FALSE(adapter_->Display.Masks.ConnectStatus & kCrt);
}

TEST_F(ChildTest, ChangeAfterTheFirstModeSetIsIndicated)
{
    Boot();
    // Set by hand, as the test performs no mode set; the change that follows must count as one
    // after the first mode set.
    adapter_->Display.FirstModeSetDone = 1;
    // A non-zero fill, so that a Clone of 0 afterwards shows that the status change cleared the
    // keys of the source lists.
    std::memset(adapter_->Display.SourceListKeys, 0x5A, sizeof adapter_->Display.SourceListKeys);
    // The start may already have indicated statuses, so the test compares against this count and
    // not against zero.
    const size_t before = simdxgk::ChildStatuses(index_).size();
    Monitors().Unplug(kHdmi1);
    EXPECT_FALSE(Status(kHdmi1).HotPlug.Connected);
    ASSERT_EQ(simdxgk::ChildStatuses(index_).size(), before + 1);
    EXPECT_EQ(simdxgk::ChildStatuses(index_).back().ChildUid, Uid(0x2000));
    EXPECT_EQ(adapter_->Display.SourceListKeys[0].Clone, 0u) << "the source lists are rebuilt";
    // The first query stored the new state in ConnectStatus. Asking again finds nothing different,
    // so the number of indications must not grow.
    EXPECT_FALSE(Status(kHdmi1).HotPlug.Connected);
    EXPECT_EQ(simdxgk::ChildStatuses(index_).size(), before + 1) << "no change, no indication";
}

// The panel behind the lid (a notebook of OEM platform A with an ACPI list).
struct Lid {
    const char *name;
    ULONG os;
    bool lidOpen;
    bool crt;       // a CRT is connected too
    bool lcdCached; // the panel is in ConnectStatus
    bool expected;
};
class LidTest : public ChildTest, public ::testing::WithParamInterface<Lid>
{
};

TEST_P(LidTest, PanelStatusFollowsTheLid)
{
    const Lid &p = GetParam();
    Board board;
    board.os = p.os;
    board.subsystemVendorId = QXGM_OEM_PLATFORM_VENDOR_A;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0, simhw::kNoHotplugPort, p.crt);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    simdxgk::SetAcpiMethod(index_, "_DOD", AcpiMethod::List({0x100, 0x110}));
    simdxgk::SetAcpiMethod(index_, "_DOS", AcpiMethod::List({}));
    simdxgk::SetAcpiMethod(index_, "QXLD", AcpiMethod::Lid());
    Start();
    // The lid rules tested below belong to this kind of board, so the test stops here if the start
    // did not recognise it.
    ASSERT_NE(adapter_->Hw.OemAcpiSwitch, 0u);
    Monitors().SetLidOpen(p.lidOpen);
    ASSERT_EQ(DxgkDdiNotifyAcpiEvent(adapter_, DxgkAcpiEvent, 0x77, nullptr, nullptr), STATUS_SUCCESS);
    // These fields are written after the event on purpose. The event may change them itself, and a
    // pending close would keep the panel for a while on Vista and hide the result under test.
    adapter_->Display.LidState = p.lidOpen ? 1 : 0;
    adapter_->Display.LidClosePending = 0;
    QxgmDeviceMasks &masks = adapter_->Display.Masks;
    // Replaces what the start detected, so that a case can have the panel attached but not cached,
    // as in Win7OpenWithCrt.
    masks.ConnectStatus = (p.crt ? kCrt : 0) | (p.lcdCached ? kLcd : 0);
    // The same question is asked twice, of the panel's own routine and through the graphics
    // kernel's entry point, and both have to agree.
    EXPECT_EQ(QxgmGetLcdStatus(adapter_, kLcd, FALSE) != 0, p.expected);
    EXPECT_EQ(Status(kLcd).HotPlug.Connected != 0, p.expected);
}

// Windows 7 goes by the lid: open means connected even when not cached, and closed means gone,
// unless the panel is the sole display, as in Win7ClosedAlone. Vista goes by the cache: an open
// lid does not add an uncached panel. It drops a cached panel when the lid is closed, a CRT is
// connected and no close is pending.
INSTANTIATE_TEST_SUITE_P(Matrix, LidTest,
                         ::testing::Values(Lid{"Win7ClosedWithCrt", 0x601, false, true, true, false},
                                           Lid{"Win7ClosedAlone", 0x601, false, false, false, true},
                                           Lid{"Win7OpenWithCrt", 0x601, true, true, false, true},
                                           Lid{"VistaOpenKeepsCache", 0x600, true, true, false, false},
                                           Lid{"VistaOpenCached", 0x600, true, true, true, true},
                                           Lid{"VistaClosedAloneKeepsCache", 0x600, false, false, true, true},
                                           Lid{"VistaClosedWithCrtNoPending", 0x600, false, true, true,
                                               false}),
                         [](const auto &row) { return std::string(row.param.name); });

// Before Windows 7 the panel stays 4 s after the lid closed.
TEST_F(ChildTest, VistaPanelStaysFourSecondsAfterTheLidCloses)
{
    Board board;
    board.os = 0x600;
    board.subsystemVendorId = QXGM_OEM_PLATFORM_VENDOR_A;
    Add(board);
    // The CRT is needed for the panel to go at all: with the lid closed and no other display the
    // panel would be kept.
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    simdxgk::SetAcpiMethod(index_, "_DOD", AcpiMethod::List({0x100, 0x110}));
    simdxgk::SetAcpiMethod(index_, "_DOS", AcpiMethod::List({}));
    simdxgk::SetAcpiMethod(index_, "QXLD", AcpiMethod::Lid());
    Start();
    ASSERT_TRUE(adapter_->Display.Masks.ConnectStatus & kLcd);
    EXPECT_EQ(simdxgk::SwitchLid(index_, false), 0u) << "no child poll before Windows 7";
    EXPECT_EQ(adapter_->Display.LidClosePending, 1u);
    // Time is advanced to 3.9 s and then by 0.2 s to 4.1 s, so the two queries lie on either side
    // of the limit of 4 s.
    simdxgk::RunFor(3900 * kMs, 100 * kMs);
    EXPECT_TRUE(Status(kLcd).HotPlug.Connected) << "3.9 s: still there";
    simdxgk::RunFor(200 * kMs, 100 * kMs);
    EXPECT_FALSE(Status(kLcd).HotPlug.Connected) << "4.1 s: dropped";
    // Dropping the panel also ends the pending close, so the delay is not applied a second time.
    EXPECT_EQ(adapter_->Display.LidClosePending, 0u);
}

// ---- Descriptors ----

struct DescriptorCase {
    const char *name;
    // The low word of the child UID, not the device bit: HDMI1 is 0x2000 here and HDMI3 is 0x0800.
    ULONG uidLow;
    ULONG offset, length;
    NTSTATUS status;
    const char *edid; // the bytes expected (from the fixture), or null
    ULONG from;       // offset of the expected bytes in the fixture
};
class DescriptorTest : public ChildTest, public ::testing::WithParamInterface<DescriptorCase>
{
};

// Checks three things for each case: the status, that the 16 guard bytes behind the length stay
// 0xCC, and the copied bytes where the case names a fixture.
TEST_P(DescriptorTest, OffsetsAndLengths)
{
    const DescriptorCase &p = GetParam();
    Board board;
    // TV and HDMI3 are supported but get no monitor, which gives the two refusals at the end of
    // the table: TV has no descriptor by its kind, and HDMI3 is an invalid parameter.
    board.supported = kCrt | kLcd | kTv | kHdmi1 | kHdmi3;
    Boot(board);
    std::vector<UCHAR> buffer(p.length + 16, 0xCC);
    DXGK_DEVICE_DESCRIPTOR d = {};
    d.DescriptorOffset = p.offset;
    d.DescriptorLength = p.length;
    d.DescriptorBuffer = buffer.data();
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, Uid(p.uidLow), &d), p.status);
    for (size_t i = p.length; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], 0xCC) << "written past the length at " << i;
    if (p.edid) {
        const std::vector<uint8_t> edid = Edid(p.edid);
        // Compares up to 256 bytes, two EDID blocks. A byte past the end of the fixture must read
        // 0, so a request of 300 bytes is checked from 0 to 255.
        const ULONG copied = std::min<ULONG>(p.length, 256);
        for (ULONG i = 0; i < copied; i++) {
            const uint8_t want = p.from + i < edid.size() ? edid[p.from + i] : 0;
            ASSERT_EQ(buffer[i], want) << i;
        }
    }
}

// The base block may be read in part: 64 bytes at offset 0 succeed. The extension may not: at
// offset 128 a length of 128 succeeds for HDMI1, while 64 gives "no more data". The same status
// answers an offset of 256 and a monitor without an extension, such as this CRT and this panel.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorTest,
    ::testing::Values(
        DescriptorCase{"CrtBaseBlock", kCrt, 0, 128, STATUS_SUCCESS, "analogue_crt.bin", 0},
        DescriptorCase{"CrtShort", kCrt, 0, 64, STATUS_SUCCESS, "analogue_crt.bin", 0},
        DescriptorCase{"CrtLongerThanTheEdid", kCrt, 0, 300, STATUS_SUCCESS, "analogue_crt.bin", 0},
        DescriptorCase{"CrtExtension", kCrt, 128, 128, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA, nullptr, 0},
        DescriptorCase{"HdmiBase", 0x2000, 0, 128, STATUS_SUCCESS, "hdmi_cea.bin", 0},
        DescriptorCase{"HdmiExtension", 0x2000, 128, 128, STATUS_SUCCESS, "hdmi_cea.bin", 128},
        DescriptorCase{"HdmiExtension64", 0x2000, 128, 64, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA, nullptr,
                       0},
        DescriptorCase{"HdmiOffset256", 0x2000, 256, 128, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA, nullptr, 0},
        DescriptorCase{"PanelExtensionNone", kLcd, 128, 128, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA, nullptr,
                       0},
        DescriptorCase{"Tv", kTv, 0, 128, STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED, nullptr, 0},
        DescriptorCase{"UnconnectedHdmi3", 0x0800, 0, 128, STATUS_INVALID_PARAMETER, nullptr, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(ChildTest, HdmiWithoutItsExtensionHasNone)
{
    Add();
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_bad_extension.bin"), 1, 1);
    Start();
    const simdxgk::Child *child = simdxgk::FindChild(index_, Uid(0x2000));
    ASSERT_NE(child, nullptr);
    // A bad extension does not spoil the base block. The start's descriptor query succeeds, and
    // just the query for the extension is refused.
    EXPECT_EQ(child->descriptorStatus, STATUS_SUCCESS);
    EXPECT_EQ(child->extensionStatus, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA) << "its checksum fails";
    const std::vector<uint8_t> edid = Edid("hdmi_bad_extension.bin");
    EXPECT_EQ(std::vector<uint8_t>(child->edid.begin(), child->edid.begin() + 128),
              std::vector<uint8_t>(edid.begin(), edid.begin() + 128));
    for (ULONG i = 128; i < 256; i++)
        ASSERT_EQ(Record(kHdmi1).edid[i], 0) << "the refused block is zeroed";
}

// A device pair's child: the text fields land only inside the length.
TEST_F(ChildTest, PairChildDescriptorStaysInsideTheLength)
{
    Boot();
    const ULONG pairs[] = {kCrt | kLcd};
    QxgmBuildPairChildTable(adapter_, pairs, 1);
    // The UID is taken from the table, as it is made of the pair and not of a vendor id: the CRT,
    // 1, is in the low word and the panel, 2, in the high word.
    const ULONG uid = adapter_->Display.PairChildTable[0].PairUid;
    // The name starts at byte 306 and has 20 characters of two bytes, so it ends at 306 + 40 =
    // 346. A length of 128 cuts it off, 346 just holds it, and 400 leaves room behind it.
    for (ULONG length : {128u, 346u, 400u}) {
        SCOPED_TRACE(length);
        std::vector<UCHAR> buffer(length + 16, 0xCC);
        DXGK_DEVICE_DESCRIPTOR d = {};
        d.DescriptorLength = length;
        d.DescriptorBuffer = buffer.data();
        ASSERT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, uid, &d), STATUS_SUCCESS);
        for (size_t i = length; i < buffer.size(); i++)
            ASSERT_EQ(buffer[i], 0xCC) << i;
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[1], 0);
        // The text is UTF-16, so neighbouring digits are two bytes apart: the 2 is at byte 102 and
        // the 0 after it at byte 104.
        EXPECT_EQ(buffer[102], '2') << "the UID 0x20001 in hexadecimal";
        EXPECT_EQ(buffer[104], '0');
        if (length > 345) {
            std::u16string name(reinterpret_cast<const char16_t *>(&buffer[306]), 20);
            EXPECT_EQ(name, u"Display Child Device");
        }
    }
}

// The shared connector of the OEM boards (CRT2, DVI4 and HDMI4 behind one
// child): its status is the first member that answers a probe without load,
// and that member becomes the connected device.
struct SharedCase {
    const char *name;
    ULONG attached; // members with a monitor
    bool connected;
    // The member bit that ConnectStatus must hold after the query, or 0 when no member answers.
    ULONG member;
};
class SharedConnectorTest : public ChildTest, public ::testing::WithParamInterface<SharedCase>
{
};

TEST_P(SharedConnectorTest, StatusFindsTheMember)
{
    const SharedCase &c = GetParam();
    Board board;
    board.supported = kCrt | kLcd | kCrt2 | kDvi4 | kHdmi4;
    Add(board);
    for (ULONG bit : {kCrt2, kDvi4, kHdmi4})
        if (c.attached & bit)
            Attach(bit, bit == kCrt2 ? simhw::Sink::Analogue : simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1);
    Start();
    const ULONG shared = Uid(0x8004);
    // The connector is set up by hand after the start. The four words are its child UID, an ACPI
    // id, the mask of its members and the member used when none is connected.
    adapter_->Hw.AdapterFlags |= QXGM_AF_ACPI_OUTPUTS;
    const ULONG ids[4] = {shared, 0x310, kCrt2 | kDvi4 | kHdmi4, kHdmi4};
    std::memcpy(adapter_->Hw.OemAcpiIds, ids, sizeof ids);
    // The start may have found the members already. Their bits are cleared, so that a bit seen
    // afterwards comes from this query.
    adapter_->Display.Masks.ConnectStatus &= ~(kCrt2 | kDvi4 | kHdmi4);
    const size_t loads = simbios::CallCount("CBiosDestructiveDeviceDetect");
    DXGK_CHILD_STATUS status = {};
    status.Type = StatusConnection;
    status.ChildUid = shared;
    // FALSE would allow probing with load, which makes the unchanged call count below a real check
    // and not a result of the argument.
    ASSERT_EQ(DxgkDdiQueryChildStatus(adapter_, &status, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(status.HotPlug.Connected != FALSE, c.connected);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt2 | kDvi4 | kHdmi4), c.member);
    EXPECT_EQ(simbios::CallCount("CBiosDestructiveDeviceDetect"), loads) << "members are probed without load";
}

// In LowestMemberFirst both DVI4 (0x0800) and HDMI4 (0x4000) have a monitor. The search ends at
// the lower bit, so ConnectStatus gets DVI4 and not both.
INSTANTIATE_TEST_SUITE_P(Members, SharedConnectorTest,
                         ::testing::Values(SharedCase{"NoneAnswers", 0, false, 0},
                                           SharedCase{"HdmiAnswers", kHdmi4, true, kHdmi4},
                                           SharedCase{"LowestMemberFirst", kDvi4 | kHdmi4, true, kDvi4},
                                           SharedCase{"AnalogueMember", kCrt2, true, kCrt2}),
                         [](const auto &row) { return std::string(row.param.name); });

// The utilities' re-detection of the analogue outputs: a CRT found without
// load, or failing that with load; TV only with load; the connected
// monitors' EDIDs read again.
struct RedetectCase {
    const char *name;
    bool crtAttached;
    bool ddcSilent; // the probe without load finds nothing
    bool tvFound;
    ULONG connected; // of CRT and TV afterwards
    // TV costs one probe with load in each case. The CRT adds a second one when the probe without
    // load does not find it, so CrtAnswersDdc gives 1 and the other two give 2.
    size_t loadedProbes;
};
class RedetectTest : public ChildTest, public ::testing::WithParamInterface<RedetectCase>
{
};

TEST_P(RedetectTest, AnalogueOutputs)
{
    const RedetectCase &c = GetParam();
    Board board;
    board.supported = kCrt | kLcd | kTv;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
    Start();
    if (!c.crtAttached)
        Monitors().Unplug(kCrt);
    // ConnectStatus starts as the opposite of what is attached: a present CRT is missing from it,
    // and a removed CRT and TV are still in it. The routine must therefore both add and remove
    // bits, and leave the panel's alone.
    adapter_->Display.Masks.ConnectStatus = c.crtAttached ? kLcd : kCrt | kLcd | kTv;
    // Cleared, so that a valid EDID afterwards shows it was read again and is not left from the
    // start.
    Record(kCrt).edidValid = 0;
    // The finding goes into the byte behind argument 1, while the return value is 0 whether or not
    // a device is there. Just the detection is silenced: the EDID can still be read, which is why
    // CrtOnlyUnderLoad also expects a valid one.
    if (c.ddcSilent)
        simbios::Script("CBiosNonDestructiveDeviceDetect", [](const simbios::Call &call) {
            *reinterpret_cast<UCHAR *>(call.args.at(1)) = 0;
            return 0UL;
        });
    std::vector<ULONG> loaded;
    simbios::Script("CBiosDestructiveDeviceDetect", [&](const simbios::Call &call) {
        const ULONG bit = static_cast<ULONG>(call.args.at(0));
        // Keeps each probed device, so the test can count the probes with load.
        loaded.push_back(bit);
        *reinterpret_cast<UCHAR *>(call.args.at(1)) =
            bit == kTv ? c.tvFound : (bit == kCrt && Monitors().Connected(kCrt));
        return 0UL;
    });
    EXPECT_EQ(QxgmRedetectAnalogDevices(adapter_), 0u);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kTv), c.connected);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus & kLcd, kLcd) << "other devices stay";
    EXPECT_EQ(loaded.size(), c.loadedProbes);
    EXPECT_EQ(Record(kCrt).edidValid != 0, (c.connected & kCrt) != 0) << "the refresh read its EDID";
}

INSTANTIATE_TEST_SUITE_P(Probes, RedetectTest,
                         ::testing::Values(RedetectCase{"CrtAnswersDdc", true, false, false, kCrt, 1},
                                           RedetectCase{"CrtOnlyUnderLoad", true, true, true, kCrt | kTv, 2},
                                           RedetectCase{"CrtAndTvGone", false, false, false, 0, 2}),
                         [](const auto &row) { return std::string(row.param.name); });

// The digital link a device uses: fixed for the third and fourth outputs;
// on the DisplayPort path by the sink the library reports, or the device
// record when the library cannot tell.
struct LinkCase {
    const char *name;
    ULONG bit;
    bool monitor;
    simhw::Sink sink;
    // The link as the library reports it for the sink: 1 leads to link 1 and 2 to link 2, while 3
    // names no known link and leads to 0.
    ULONG subType;
    ULONG recordType, recordFormat; // what the record holds
    // The expected answer: 1 for link A, 2 for link B, 4 for a DisplayPort sink and 0 for none.
    ULONG link;
};
class DigitalLinkTest : public ChildTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(DigitalLinkTest, OfDevice)
{
    const LinkCase &c = GetParam();
    Add();
    // Without a monitor the library has no sink to report, which forces the routine either to the
    // fixed link or to the device record.
    if (c.monitor) {
        simhw::MonitorSetup setup;
        setup.sink = c.sink;
        setup.edid = Edid("hdmi_cea.bin");
        setup.subType = c.subType;
        Monitors().Attach(c.bit, setup);
    }
    Start();
    // Written after the start, which may fill the record itself. Cases with a monitor put 0 in
    // both words, so a link found there comes from the library. DpPathFromTheRecord does the
    // reverse: it has no monitor, and its answer of 1 comes from the record's HDMI type and format
    // 1.
    if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter_, c.bit)) {
        record->monitorType = c.recordType;
        record->format = c.recordFormat;
    }
    EXPECT_EQ(QxgmDigitalLinkOfDevice(adapter_, c.bit), c.link);
}

// HDMI3 and DVI3 are on link A, DVI4 and HDMI4 on link B, and they answer so even with no monitor
// attached. The DP5 cases have no fixed link, so the sink decides.
INSTANTIATE_TEST_SUITE_P(
    Devices, DigitalLinkTest,
    ::testing::Values(LinkCase{"Hdmi3LinkA", kHdmi3, false, simhw::Sink::Hdmi, 0, 0, 0, 1},
                      LinkCase{"Dvi3LinkA", QXGM_DEVICE_DVI3, false, simhw::Sink::Dvi, 0, 0, 0, 1},
                      LinkCase{"Dvi4LinkB", kDvi4, false, simhw::Sink::Dvi, 0, 0, 0, 2},
                      LinkCase{"Hdmi4LinkB", kHdmi4, false, simhw::Sink::Hdmi, 0, 0, 0, 2},
                      LinkCase{"CrtNone", kCrt, true, simhw::Sink::Analogue, 0, 0, 0, 0},
                      LinkCase{"DpPathHdmiOnB", QXGM_DEVICE_DP5, true, simhw::Sink::Hdmi, 2, 0, 0, 2},
                      LinkCase{"DpPathDviOnA", QXGM_DEVICE_DP5, true, simhw::Sink::Dvi, 1, 0, 0, 1},
                      LinkCase{"DpPathHdmiUnknownLink", QXGM_DEVICE_DP5, true, simhw::Sink::Hdmi, 3, 0, 0, 0},
                      LinkCase{"DpPathDisplayPortSink", QXGM_DEVICE_DP5, true, simhw::Sink::DisplayPort, 0, 0,
                               0, 4},
                      LinkCase{"DpPathFromTheRecord", QXGM_DEVICE_DP5, false, simhw::Sink::Hdmi, 0,
                               CBIOS_MONITOR_HDMI, 1, 1}),
    [](const auto &row) { return std::string(row.param.name); });

// DPCD reads go through the library's service with the device, address and
// length; a missing service or a failure is a failed read.
TEST_F(ChildTest, DpcdReadThroughTheLibrary)
{
    Boot();
    std::vector<ULONG> seen;
    // The script holds this by reference: changing it later changes what the next call of the
    // service returns, without a new script.
    ULONG answer = 0;
    simbios::Script("CBiosAccessDpcdData", [&](const simbios::Call &call) {
        auto *request = reinterpret_cast<QxgmBiosDpcdRequest *>(call.args.at(0));
        seen = {request->Size, request->Write, request->Device, request->Address, request->Length};
        for (ULONG i = 0; i < request->Length; i++)
            request->Buffer[i] = static_cast<UCHAR>(0x10 + i);
        return answer;
    });
    UCHAR buffer[4] = {};
    ASSERT_TRUE(QxgmDpcdRead(adapter_, QXGM_DEVICE_DP5, 0x200, buffer, sizeof buffer));
    // The first value is the request's own size, 24 bytes, and the 0 after it marks a read.
    EXPECT_EQ(seen, (std::vector<ULONG>{24, 0, QXGM_DEVICE_DP5, 0x200, 4}));
    // The script fills the buffer with 0x10 + i, so the fourth byte must be 0x13 if the data
    // reached the caller.
    EXPECT_EQ(buffer[3], 0x13);
    // Any return value other than 0 should make the read fail; 1 is used here, although the script
    // still fills the buffer.
    answer = 1;
    EXPECT_FALSE(QxgmDpcdRead(adapter_, QXGM_DEVICE_DP5, 0x200, buffer, sizeof buffer));
    simbios::HideService("CBiosAccessDpcdData");
    // Emptied, so that it stays empty if the hidden service is not called. Without this the values
    // of the read before would still be there.
    seen.clear();
    EXPECT_FALSE(QxgmDpcdRead(adapter_, QXGM_DEVICE_DP5, 0x200, buffer, sizeof buffer));
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace display_test
