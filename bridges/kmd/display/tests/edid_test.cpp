// EDID reads through the video-BIOS library and the DDC buses of the
// simulated monitors: good fixtures arrive whole, malformed ones are refused
// without touching the caller's buffer; the EDIDs the driver makes or keeps
// for panels.
#include "display/modes/mode_lists.h"
#include "display/tests/display_fixture.h"
#include "display/tests/edid_writer.h"

namespace display_test
{
namespace
{

// One row of a direct QxgmReadEdid call. When ok is false the buffer must come back untouched.
// When ok is true and extensionKept is false, the bytes from 128 on must be zero: HdmiBadExtension
// asks for 256 and expects the 128 bytes of the base block followed by 128 zeros.
struct Read {
    const char *name;
    const char *file;
    ULONG length;
    bool ok;
    // When set, the comparison runs up to length, not just to 255, so the fixture file must hold
    // at least length bytes; the block-map row needs 512.
    bool extensionKept; // bytes 128-255 are the fixture's
};
// DisplayTest's SetUp and TearDown run around each row, so every row boots its own board and no
// EDID is carried over from the row before.
class EdidReadTest : public DisplayTest, public ::testing::WithParamInterface<Read>
{
};

TEST_P(EdidReadTest, ChecksHeaderChecksumsAndLength)
{
    const Read &p = GetParam();
    // The order is fixed: Add creates the monitors that Attach fills in, and Start sets adapter_,
    // which the read below needs.
    Add();
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid(p.file), 1, 1);
    Start();
    // The eight spare bytes catch a write past the length. The 0xCC fill makes an untouched byte
    // differ from the zeros the driver writes in place of an extension it doesn't keep.
    std::vector<UCHAR> buffer(p.length + 8, 0xCC);
    EXPECT_EQ(QxgmReadEdid(adapter_, buffer.data(), p.length, kHdmi1) != 0, p.ok);
    for (size_t i = p.length; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], 0xCC) << "past the length at " << i;
    const std::vector<uint8_t> edid = Edid(p.file);
    if (!p.ok) {
        // A refusal must not leave half a block behind: even a base block with nothing wrong but
        // its checksum must not have been copied out.
        for (ULONG i = 0; i < p.length; i++)
            ASSERT_EQ(buffer[i], 0xCC) << "a refused read leaves the buffer at " << i;
        return;
    }
    for (ULONG i = 0; i < std::min<ULONG>(p.length, 128); i++)
        ASSERT_EQ(buffer[i], edid[i]) << i;
    // Doesn't run for a 128-byte read. AnalogueAsked512 expects bytes 128 to 511 all zero, so a
    // caller asking for more than the monitor gives still gets a defined buffer.
    for (ULONG i = 128; i < p.length; i++)
        ASSERT_EQ(buffer[i], p.extensionKept ? edid[i] : 0) << i;
}

// The length asked for can decide the result: count3_one_block.bin is accepted at 128 bytes and
// refused at 256. The names become test name suffixes, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EdidReadTest,
    ::testing::Values(Read{"Analogue", "analogue_crt.bin", 128, true, false},
                      Read{"AnalogueAsked256", "analogue_crt.bin", 256, true, false},
                      Read{"Panel", "panel.bin", 128, true, false},
                      Read{"HdmiBase", "hdmi_cea.bin", 128, true, false},
                      Read{"HdmiWhole", "hdmi_cea.bin", 256, true, true},
                      Read{"HdmiBadExtension", "hdmi_bad_extension.bin", 256, true, false},
                      Read{"BadChecksum", "bad_checksum.bin", 128, false, false},
                      Read{"BadHeader", "bad_header.bin", 128, false, false},
                      Read{"CountThreeOneBlockBase", "count3_one_block.bin", 128, true, false},
                      Read{"CountThreeOneBlockWhole", "count3_one_block.bin", 256, false, false},
                      Read{"Short64", "short64.bin", 128, false, false},
                      Read{"Short64AskedShort", "short64.bin", 64, false, false},
                      Read{"OtherVersion", "version2.bin", 128, false, false},
                      Read{"AnalogueAsked512", "analogue_crt.bin", 512, true, false},
                      Read{"BlockMapAndTwoMoreBlocks", "hdmi_block_map.bin", 512, true, true}),
    [](const auto &row) { return std::string(row.param.name); });

// What the graphics kernel receives of a malformed EDID: nothing, while the
// child still counts as connected (a digital sink answers detection).
struct Malformed {
    // A null file stands for a monitor with empty EDID data, which a fixture file could not
    // express as plainly.
    const char *name;
    const char *file;
};
class MalformedEdidTest : public DisplayTest, public ::testing::WithParamInterface<Malformed>
{
};

TEST_P(MalformedEdidTest, RefusedCleanlyThroughTheGraphicsKernel)
{
    Add();
    const std::vector<uint8_t> edid = GetParam().file ? Edid(GetParam().file) : std::vector<uint8_t>();
    // The same bytes go to a digital and an analogue output on separate DDC ports, so one boot
    // covers both paths. Only the HDMI output has a hot-plug port.
    Attach(kHdmi1, simhw::Sink::Hdmi, edid, 1, 1);
    Attach(kCrt, simhw::Sink::Analogue, edid, 0);
    Start();
    const simdxgk::Child *hdmi = simdxgk::FindChild(index_, Uid(0x2000));
    ASSERT_NE(hdmi, nullptr);
    // Connection and descriptor are separate results: the child is connected while its record has
    // no valid EDID and the descriptor request reports that there is none.
    EXPECT_TRUE(hdmi->connected);
    EXPECT_EQ(Record(kHdmi1).edidValid, 0u);
    EXPECT_EQ(hdmi->descriptorStatus, STATUS_MONITOR_NO_DESCRIPTOR);
    EXPECT_TRUE(hdmi->edid.empty());
    const simdxgk::Child *crt = simdxgk::FindChild(index_, Uid(kCrt));
    // Only the missing EDID is checked for the CRT; whether it counts as connected is left open
    // here.
    ASSERT_NE(crt, nullptr);
    EXPECT_TRUE(crt->edid.empty()) << "no EDID of a CRT whose DDC gives none";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MalformedEdidTest,
                         ::testing::Values(Malformed{"BadChecksum", "bad_checksum.bin"},
                                           Malformed{"BadHeader", "bad_header.bin"},
                                           Malformed{"Short64", "short64.bin"},
                                           Malformed{"OtherVersion", "version2.bin"},
                                           Malformed{"NoDdcAnswer", nullptr}),
                         [](const auto &row) { return std::string(row.param.name); });

// Every extension block a monitor announces reaches the graphics kernel,
// whatever the sink, and a CEA block is found wherever it sits.
struct Extensions {
    // The expectations of one monitor: the graphics kernel must end up with exactly the bytes of
    // the file, while cea and ceaOnly say what the driver must have drawn from them.
    const char *name;
    ULONG device;
    simhw::Sink sink;
    const char *file;
    bool cea;        // the sink is set up as one with a CEA format list
    // Packed as width in the upper 16 bits and height in the lower, so 720 by 480 is 0x02D001E0.
    // Zero skips the search of the mode list.
    ULONG ceaOnly;   // a size only the CEA block's video codes give (0: none)
};
class ExtensionTest : public DisplayTest, public ::testing::WithParamInterface<Extensions>
{
};

TEST_P(ExtensionTest, EveryAnnouncedBlockReachesTheGraphicsKernel)
{
    const Extensions &c = GetParam();
    Board board;
    // The board must support every device a row uses, because the child looked up after the start
    // comes from this mask.
    board.supported = kCrt | kDvi | kHdmi1 | QXGM_DEVICE_DP5;
    Add(board);
    Attach(c.device, c.sink, Edid(c.file), 1, 1);
    Start();
    const simdxgk::Child *child = simdxgk::FindChild(index_, QxgmDeviceBitToChildUid(adapter_, c.device));
    ASSERT_NE(child, nullptr);
    // The vectors are compared with their sizes, so a missing last block fails as much as a wrong
    // byte.
    EXPECT_EQ(child->edid, Edid(c.file));
    EXPECT_EQ(child->extensionStatus, STATUS_SUCCESS);
    EXPECT_EQ((Record(c.device).monitorCaps & CBIOS_ATTRIBUTE_CEA_BLOCK) != 0, c.cea);
    // 0x3C4 is five separate bits and all of them must be set to count. A record with only some of
    // them set reads as having no CEA block here, so the rows with cea false do not prove that
    // every bit is clear.
    EXPECT_EQ((Record(c.device).flags & 0x3C4) == 0x3C4, c.cea);
    if (c.ceaOnly) {
        const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter_, c.device);
        ASSERT_NE(modes, nullptr);
        bool found = false;
        // Any entry of the list will do; its position and refresh rate don't matter. The width is
        // shifted up to match the packing of ceaOnly.
        for (ULONG i = 0; i < modes->modes.count; i++)
            found |= (modes->modes.entries[i].width << 16 | modes->modes.entries[i].height) == c.ceaOnly;
        EXPECT_TRUE(found) << "the CEA block's video codes are read";
    }
    // Past the last block, and a part of a block, there is nothing more.
    std::vector<UCHAR> buffer(128);
    // The offset is the file size, the first byte after the last block: 256 for a two-block EDID,
    // 512 for a four-block one.
    DXGK_DEVICE_DESCRIPTOR past = {static_cast<ULONG>(Edid(c.file).size()), 128, buffer.data()};
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, child->descriptor.ChildUid, &past),
              STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA);
    // Offset 128 is a block this monitor does have, and only the length of 64 makes the request
    // fail. Extensions are handed out in whole blocks.
    DXGK_DEVICE_DESCRIPTOR part = {128, 64, buffer.data()};
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, child->descriptor.ChildUid, &part),
              STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, ExtensionTest,
    ::testing::Values(Extensions{"HdmiWithBlockMap", kHdmi1, simhw::Sink::Hdmi, "hdmi_block_map.bin", true,
                                 720u << 16 | 480},
                      Extensions{"HdmiWithCeaBlock", kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin", true,
                                 720u << 16 | 480},
                      Extensions{"DisplayPortWithDisplayId", QXGM_DEVICE_DP5, simhw::Sink::DisplayPort,
                                 "dp_extension.bin", false, 0},
                      Extensions{"DviWithDisplayId", kDvi, simhw::Sink::Dvi, "dp_extension.bin", false, 0},
                      Extensions{"DviWithCeaBlock", kDvi, simhw::Sink::Dvi, "hdmi_cea.bin", true,
                                 720u << 16 | 480}),
    [](const auto &row) { return std::string(row.param.name); });

// A bad DDC answer after a good boot: the monitor stays connected, and
// what its good EDID gave (the EDID, the lists, the preferred timing) stays.
struct BadAnswer {
    // The monitor boots with file and then answers with the bytes of answer, so file must be an
    // EDID the driver accepts.
    const char *name;
    ULONG device;
    simhw::Sink sink;
    const char *file;
    const char *answer; // null: no DDC answer at all
};
class BadDdcAnswerTest : public DisplayTest, public ::testing::WithParamInterface<BadAnswer>
{
};

TEST_P(BadDdcAnswerTest, KeepsTheEdidAndTheLists)
{
    const BadAnswer &c = GetParam();
    Board board;
    board.supported = kCrt | kDvi | kHdmi1;
    Add(board);
    Attach(c.device, c.sink, Edid(c.file), 1, c.sink == simhw::Sink::Analogue ? simhw::kNoHotplugPort : 1);
    Start();
    // A copy, because Record returns a reference into the driver's own state. With a reference,
    // the comparisons below would set the record against itself and could not fail.
    const QxgmDeviceRecord before = Record(c.device);
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter_, c.device);
    ASSERT_NE(modes, nullptr);
    // The entries are copied for the same reason: modes points at the driver's list, which is read
    // again after the bad answer.
    const std::vector<QxgmModeRecord> list(modes->modes.entries, modes->modes.entries + modes->modes.count);
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(before.edidValid, 1u);
    // The answer changes without an unplug, so the driver has no hot-plug event to go by and meets
    // the bad bytes when the descriptor is asked for.
    Monitors().SetEdid(c.device, c.answer ? Edid(c.answer) : std::vector<uint8_t>());
    std::vector<UCHAR> buffer(128);
    DXGK_DEVICE_DESCRIPTOR descriptor = {0, 128, buffer.data()};
    ASSERT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, QxgmDeviceBitToChildUid(adapter_, c.device), &descriptor),
              STATUS_SUCCESS);
    const std::vector<uint8_t> good = Edid(c.file);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), good.begin())) << "the good EDID is handed out";
    const QxgmDeviceRecord &after = Record(c.device);
    EXPECT_EQ(after.edidValid, 1u);
    EXPECT_EQ(std::memcmp(after.edid, before.edid, sizeof after.edid), 0);
    EXPECT_EQ(after.preferredSize, before.preferredSize);
    EXPECT_EQ(after.nativeRefresh, before.nativeRefresh);
    // The count has to match before the memory comparison, which reads list.size() entries from
    // the driver's list.
    ASSERT_EQ(modes->modes.count, list.size());
    EXPECT_EQ(std::memcmp(modes->modes.entries, list.data(), list.size() * sizeof list[0]), 0);
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & c.device);
}

// HdmiBadExtensionChecksum is the subtle row: its base block is good enough to be accepted on its
// own by a direct read, yet it must not replace the whole EDID already stored.
INSTANTIATE_TEST_SUITE_P(
    Monitors, BadDdcAnswerTest,
    ::testing::Values(BadAnswer{"HdmiBadChecksum", kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin", "bad_checksum.bin"},
                      BadAnswer{"HdmiNoAnswer", kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin", nullptr},
                      BadAnswer{"HdmiBadExtensionChecksum", kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin",
                                "hdmi_bad_extension.bin"},
                      BadAnswer{"DviBadHeader", kDvi, simhw::Sink::Dvi, "panel_165hz.bin", "bad_header.bin"},
                      BadAnswer{"CrtShortAnswer", kCrt, simhw::Sink::Analogue, "multisync_crt.bin", "short64.bin"}),
    [](const auto &row) { return std::string(row.param.name); });

// With nothing good stored, the base block of a read whose extension fails
// is taken; the next whole read replaces it.
TEST_F(DisplayTest, ABaseBlockAloneIsTakenOnlyWhenNothingGoodIsStored)
{
    // Starts from the bad extension, the reverse of the rows above, so there is no earlier EDID to
    // keep and the base block is stored with zeros after it.
    Add();
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_bad_extension.bin"), 1, 1);
    Start();
    const std::vector<uint8_t> good = Edid("hdmi_cea.bin");
    ASSERT_EQ(Record(kHdmi1).edidValid, 1u);
    EXPECT_TRUE(std::equal(good.begin(), good.begin() + 128, Record(kHdmi1).edid));
    EXPECT_TRUE(std::all_of(Record(kHdmi1).edid + 128, Record(kHdmi1).edid + 256, [](UCHAR b) { return b == 0; }));
    Monitors().SetEdid(kHdmi1, good);
    std::vector<UCHAR> buffer(128);
    // The request for the extension at offset 128 is what makes the driver replace its record; the
    // last check shows that the whole EDID was stored, not just the block asked for.
    DXGK_DEVICE_DESCRIPTOR descriptor = {128, 128, buffer.data()};
    ASSERT_EQ(DxgkDdiQueryDeviceDescriptor(adapter_, QxgmDeviceBitToChildUid(adapter_, kHdmi1), &descriptor),
              STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), good.begin() + 128)) << "the CEA block";
    EXPECT_TRUE(std::equal(good.begin(), good.end(), Record(kHdmi1).edid));
}

// ---- Panel EDIDs ----

class PanelEdidTest : public ::testing::Test
{
  protected:
    // These tests call the builder directly, without a simulated board. The adapter is zeroed so
    // that its subsystem vendor ID starts as 0 and the plain form of the EDID is built unless a
    // test sets another.
    void SetUp() override
    {
        adapter_ = new QxgmAdapter;
        std::memset(adapter_, 0, sizeof *adapter_);
    }
    void TearDown() override { delete adapter_; }
    // Builds from a record that holds nothing but the native size, width in the upper half: 1024
    // by 768 is 0x04000300. The 0xCC fill exposes any of the 256 bytes the builder leaves
    // unwritten.
    std::vector<UCHAR> Build(ULONG width, ULONG height)
    {
        QxgmDeviceRecord record = {};
        record.nativeSize = width << 16 | height;
        std::vector<UCHAR> out(256, 0xCC);
        EXPECT_EQ(QxgmBuildPanelEdid(adapter_, out.data(), 256, &record, 1), 256u);
        return out;
    }
    QxgmAdapter *adapter_ = nullptr;
};

TEST_F(PanelEdidTest, SynthesizedFor1024x768)
{
    const std::vector<UCHAR> edid = Build(1024, 768);
    EXPECT_EQ(edid, Edid("synth_panel_1024x768.bin")) << "the block edid-decode checked";
    EXPECT_TRUE(QxgmEdidBaseBlockValid(edid.data()));
    EXPECT_EQ(edid[10], 3) << "product code";
    // In units of 10 kHz: the totals are 1280 by 960, and 1280 * 960 * 60 / 10000 is 7372 after
    // truncation, plus 1.
    EXPECT_EQ(edid[54] | edid[55] << 8, 7373) << "pixel clock";
    // The second 18-byte descriptor starts at 72 and its text at 77. The name is exactly 13
    // characters, so it fills the field and leaves no room for a line feed.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&edid[77]), 13), "Digital Panel");
    for (ULONG i = 128; i < 256; i++)
        ASSERT_EQ(edid[i], 0) << i;
    QxgmDeviceRecord record = {};
    UCHAR small[255];
    // Zero means that nothing was built; 255 is one byte short of the size Build passes.
    EXPECT_EQ(QxgmBuildPanelEdid(adapter_, small, sizeof small, &record, 1), 0u);
    EXPECT_EQ(QxgmBuildPanelEdid(adapter_, small, 256, nullptr, 1), 0u);
}

// The first sizes have a product code of their own and the others get 0. The width in centimetres
// doesn't follow the code: 1280 by 800 and 1366 by 768 both have code 0, but 50 and 40
// centimetres.
TEST_F(PanelEdidTest, ProductCodeAndSizeByNativeSize)
{
    struct Size {
        ULONG width, height, product, centimetres;
    };
    const Size sizes[] = {{640, 480, 1, 40},   {800, 600, 2, 40},  {1152, 864, 4, 40},  {1280, 1024, 5, 40},
                          {1600, 1200, 6, 40}, {1280, 800, 0, 50}, {1920, 1080, 0, 50}, {1366, 768, 0, 40}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.width);
        const std::vector<UCHAR> edid = Build(s.width, s.height);
        EXPECT_EQ(edid[10], s.product);
        EXPECT_EQ(edid[21], s.centimetres);
        // The low eight bits and the upper four sit in different bytes: 1366 is 0x556, so byte 56
        // holds 0x56 and the high nibble of byte 58 holds 5. The height is split the same way over
        // bytes 59 and 61.
        EXPECT_EQ(edid[56] | (edid[58] >> 4) << 8, s.width);
        EXPECT_EQ(edid[59] | (edid[61] >> 4) << 8, s.height);
        EXPECT_TRUE(QxgmEdidBaseBlockValid(edid.data()));
    }
}

// The made-up EDID read back by the driver's own decoder at every size:
// each field against what the EDID 1.3 layout gives for the size.
TEST_F(PanelEdidTest, DecodesAsTheLayoutSaysAtEverySize)
{
    struct Size {
        ULONG width, height, product, widthMm;
    };
    // The widths in millimetres are not a matter of aspect ratio: 2560 by 1600 has the shape of
    // 1280 by 800, yet expects 400 where the smaller size gets 50 centimetres in the test above.
    const Size sizes[] = {{640, 480, 1, 400},   {800, 600, 2, 400},   {1024, 768, 3, 400},  {1152, 864, 4, 400},
                          {1280, 1024, 5, 400}, {1600, 1200, 6, 400}, {1280, 720, 0, 500},  {1280, 768, 0, 500},
                          {1920, 1080, 0, 500}, {1366, 768, 0, 400},  {2560, 1600, 0, 400}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.width);
        const std::vector<UCHAR> edid = Build(s.width, s.height);
        QxgmEdidIdentity id;
        ASSERT_TRUE(QxgmEdidMonitorIdentity(edid.data(), 256, &id));
        EXPECT_STREQ(id.maker, "MSZ");
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(id.maker[i] >= 'A' && id.maker[i] <= 'Z') << "a letter";
        EXPECT_EQ(edid[8] & 0x80, 0) << "the reserved bit";
        EXPECT_EQ(id.product, s.product);
        EXPECT_EQ(id.week, 1u);
        EXPECT_EQ(id.year, 2000u);
        EXPECT_STREQ(id.name, "Digital Panel");
        QxgmEdidTiming t;
        ASSERT_TRUE(QxgmEdidPreferredTiming(edid.data(), 256, &t));
        // Blanking is a quarter of the active size, rounded down: 1366 gives 1366 + 341 = 1707,
        // and 768 gives 960.
        const ULONG hTotal = s.width + s.width / 4, vTotal = s.height + s.height / 4;
        EXPECT_EQ(t.width, s.width);
        EXPECT_EQ(t.height, s.height);
        EXPECT_EQ(t.hTotal, hTotal);
        EXPECT_EQ(t.vTotal, vTotal);
        // The 1 added after the truncating division keeps the clock just above 60 Hz. For 1366 by
        // 768, 1707 * 960 * 60 / 10000 is 9832, so 9833 is expected.
        EXPECT_EQ(t.pixelClock, hTotal * vTotal * 60 / 10000 + 1);
        EXPECT_EQ(t.interlaced, 0u);
        // Syncs and porches inside the blanking, none of them zero.
        const UCHAR *d = edid.data() + 54;
        // Byte 11 of the descriptor holds the top two bits of four values, from bit 7 down:
        // horizontal offset, horizontal width, vertical offset, vertical width. The horizontal low
        // parts are whole bytes, so their top bits move up by 8.
        const ULONG hOffset = d[8] | (d[11] >> 6 & 3) << 8, hWidth = d[9] | (d[11] >> 4 & 3) << 8;
        // The vertical low parts share byte 10, one nibble each, so their top bits move up by 4
        // only.
        const ULONG vOffset = (d[10] >> 4) | (d[11] >> 2 & 3) << 4, vWidth = (d[10] & 15) | (d[11] & 3) << 4;
        EXPECT_GT(hOffset, 0u);
        EXPECT_GT(hWidth, 0u);
        // Strictly less, so at least one pixel of the blanking remains after the sync.
        EXPECT_LT(hOffset + hWidth, s.width / 4) << "a back porch";
        EXPECT_GT(vOffset, 0u);
        EXPECT_GT(vWidth, 0u);
        EXPECT_LT(vOffset + vWidth, s.height / 4) << "a back porch";
        // The image size in millimetres, with the screen size in centimetres.
        EXPECT_EQ(d[12] | (d[14] >> 4) << 8, s.widthMm);
        // Byte 14 carries the upper four bits of both sizes, width in the high nibble. The height
        // of 300 is 0x12C: 0x2C in byte 13 and 1 in the low nibble.
        EXPECT_EQ(d[13] | (d[14] & 15) << 8, 300u);
        EXPECT_EQ(edid[21] * 10u, s.widthMm);
        EXPECT_EQ(edid[22] * 10u, 300u);
        EXPECT_TRUE(QxgmEdidBaseBlockValid(edid.data()));
    }
}

TEST_F(PanelEdidTest, NoNameOnOemPlatformA)
{
    // Must be set before Build, which reads it from the zeroed adapter of SetUp.
    adapter_->Hw.Identity.SubsystemVendorId = QXGM_OEM_PLATFORM_VENDOR_A;
    const std::vector<UCHAR> edid = Build(1024, 768);
    // Byte 75 is the type byte of the second descriptor, at 72 + 3. Zero there means it is no
    // longer a name descriptor, and the checksum must still come out right.
    EXPECT_EQ(edid[75], 0);
    EXPECT_TRUE(QxgmEdidBaseBlockValid(edid.data()));
}

TEST(BuiltInPanelEdid, BlocksAreWholeAndUnchanged)
{
    EXPECT_TRUE(QxgmEdidBaseBlockValid(QxgmBuiltInLcdEdid));
    EXPECT_TRUE(QxgmEdidBaseBlockValid(QxgmBuiltInLcd2Edid));
    // Byte 127 is the checksum. With it fixed and the sum still valid, a change to any single
    // other byte of the block makes this test fail.
    EXPECT_EQ(QxgmBuiltInLcdEdid[8], 0x06);
    EXPECT_EQ(QxgmBuiltInLcdEdid[127], 0x40);
    EXPECT_EQ(QxgmBuiltInLcd2Edid[8], 0x0E);
    EXPECT_EQ(QxgmBuiltInLcd2Edid[127], 0xB7);
}

// Who the monitor is, read from the EDID its record keeps after a boot,
// for every kind of sink.
struct Identity {
    // The expected monitorId is the maker, the product in four hex digits, the serial number in
    // hex without padding, then week and year in hex and a last byte. Week 10 of 2008 gives 0A and
    // 07D8, and a serial number of 0 gives a single 0.
    const char *name;
    ULONG device;
    simhw::Sink sink;
    const char *file;
    ULONG product, serialNumber, week, year;
    const char *monitorName, *serialText, *monitorId;
};
class MonitorIdentityTest : public DisplayTest, public ::testing::WithParamInterface<Identity>
{
};

TEST_P(MonitorIdentityTest, DecodedFromTheRecordsEdid)
{
    const Identity &c = GetParam();
    Board board;
    board.supported = kCrt | kLcd | kDvi | kHdmi1 | QXGM_DEVICE_DP5;
    Add(board);
    const bool panel = c.sink == simhw::Sink::Panel;
    // A panel sits on DDC port 2 without hot-plug; the other sinks use port 1 for both.
    Attach(c.device, c.sink, Edid(c.file), panel ? 2 : 1, panel ? simhw::kNoHotplugPort : 1);
    Start();
    const QxgmDeviceRecord &record = Record(c.device);
    QxgmEdidIdentity id;
    // The size comes from the record, since the fixtures differ in how many blocks they have.
    ASSERT_TRUE(QxgmEdidMonitorIdentity(record.edid, QxgmRecordEdidSize(&record), &id));
    EXPECT_STREQ(id.maker, "SIM");
    EXPECT_EQ(id.product, c.product);
    EXPECT_EQ(id.serialNumber, c.serialNumber);
    EXPECT_EQ(id.week, c.week);
    EXPECT_EQ(id.year, c.year);
    EXPECT_STREQ(id.name, c.monitorName);
    EXPECT_STREQ(id.serialText, c.serialText);
    WCHAR text[32];
    ASSERT_TRUE(QxgmEdidMonitorId(record.edid, QxgmRecordEdidSize(&record), text, 32));
    // The expected text is plain ASCII, so widening it character by character gives the same
    // UTF-16 string.
    EXPECT_EQ(std::u16string(text), std::u16string(c.monitorId, c.monitorId + std::strlen(c.monitorId)));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MonitorIdentityTest,
    ::testing::Values(Identity{"Analogue", kCrt, simhw::Sink::Analogue, "analogue_crt.bin", 0x1701, 0x1001, 10,
                               2008, "SIM CRT 17", "CRT0001", "SIM17011001_0A_07D8_1C"},
                      Identity{"Panel", kLcd, simhw::Sink::Panel, "panel.bin", 0x0E56, 0, 1, 2010, "SIM PANEL 14",
                               "", "SIM0E560_01_07DA_7C"},
                      Identity{"Hdmi", kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin", 0x2001, 0x2002, 20, 2012,
                               "SIM HDMI TV", "HDMI0001", "SIM20012002_14_07DC_65"},
                      Identity{"DisplayPort", QXGM_DEVICE_DP5, simhw::Sink::DisplayPort, "dp_extension.bin",
                               0x3001, 0x3002, 12, 2016, "SIM DP 27", "DP0001", "SIM30013002_0C_07E0_7B"},
                      Identity{"FullNameField", kCrt, simhw::Sink::Analogue, "multisync_crt.bin", 0x1801, 0x1802,
                               14, 2006, "SIM MULTISYNC", "CRT0002", "SIM18011802_0E_07D6_EF"}),
    [](const auto &row) { return std::string(row.param.name); });

// The serial text as a monitor writes it: it ends at the first NUL or the
// line feed, loses the blanks that pad it, and may be empty.
struct SerialText {
    const char *name;
    std::vector<uint8_t> bytes; // the 13 bytes of the field
    const char *text;
};
class SerialTextTest : public DisplayTest, public ::testing::WithParamInterface<SerialText>
{
};

TEST_P(SerialTextTest, EndsAtTheFirstNulOrLineFeed)
{
    const SerialText &c = GetParam();
    Add();
    // The detailed timing makes it an ordinary 1920 by 1080 monitor: 2200 by 1125 in total at
    // 148.5 MHz is 60 Hz. Type 0xFF marks the text as the serial number, which the decoder keeps
    // apart from the name.
    Attach(kHdmi1, simhw::Sink::Hdmi,
           EdidWriter().Detailed({14850, 1920, 280, 1080, 45, 88, 44, 4, 5}).Text(0xFF, c.bytes).Done(), 1, 1);
    Start();
    QxgmEdidIdentity id;
    ASSERT_TRUE(QxgmEdidMonitorIdentity(Record(kHdmi1).edid, QxgmRecordEdidSize(&Record(kHdmi1)), &id));
    EXPECT_STREQ(id.serialText, c.text);
}

// In NulInside the text stops at the NUL even though a line feed follows later. An unprintable
// byte doesn't end the text or vanish; it becomes a question mark, so its position is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialTextTest,
    ::testing::Values(SerialText{"NulInside", {'A', 'B', 0, 'C', 'D', 0x0A}, "AB"},
                      SerialText{"AllNul", std::vector<uint8_t>(13, 0), ""},
                      SerialText{"PaddedAfterTheLineFeed", {'S', 'N', '1', ' ', ' ', 0x0A}, "SN1"},
                      SerialText{"OnlyBlanks", std::vector<uint8_t>(13, ' '), ""},
                      SerialText{"NulAfterBlanks", {'X', ' ', ' ', 0}, "X"},
                      SerialText{"UnprintableStays", {'A', 0x07, 'B', 0x0A}, "A?B"}),
    [](const ::testing::TestParamInfo<SerialText> &p) { return std::string(p.param.name); });

TEST(MonitorIdentity, RefusedBlocksAndUnprintableText)
{
    // Left uninitialized on purpose of the check below: an empty maker after the refusal shows
    // that the decoder clears its output first.
    QxgmEdidIdentity id;
    std::vector<uint8_t> edid = Edid("version2.bin");
    EXPECT_FALSE(QxgmEdidMonitorIdentity(edid.data(), 128, &id));
    EXPECT_STREQ(id.maker, "") << "nothing of a refused block is kept";
    edid = Edid("analogue_crt.bin");
    EXPECT_FALSE(QxgmEdidMonitorIdentity(edid.data(), 127, &id)) << "a block cut short";
    // Starts with a character, so that the empty text after the refusal must have been written by
    // the call.
    WCHAR text[32] = {u'x'};
    EXPECT_FALSE(QxgmEdidMonitorId(edid.data(), 64, text, 32));
    EXPECT_EQ(text[0], 0);
    // The name descriptor (bytes 90-107) with a control byte and no line
    // feed: the text stays within its 13 bytes.
    edid[95] = 0x07;
    for (int i = 96; i < 108; i++)
        edid[i] = 'N';
    // The edited block needs a new checksum, or it would be refused before its text is looked at.
    // The last byte is the negated sum of the first 127 modulo 256: a sum of 0xE4 gives 0x1C.
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++)
        sum = static_cast<uint8_t>(sum + edid[i]);
    edid[127] = static_cast<uint8_t>(-sum);
    ASSERT_TRUE(QxgmEdidMonitorIdentity(edid.data(), 128, &id));
    // One question mark and twelve letters are all 13 bytes of the field, 95 to 107; nothing of
    // the next descriptor at 108 may follow.
    EXPECT_STREQ(id.name, "?NNNNNNNNNNNN");
    // A short text buffer gets what fits, terminated.
    ASSERT_TRUE(QxgmEdidMonitorId(edid.data(), 128, text, 4));
    EXPECT_EQ(std::u16string(text), u"SIM");
}

// The last two digits of both IDs, 40 and B7, are the checksum bytes of the blocks, so an edit to
// a block that changes its checksum also changes the ID.
TEST(MonitorIdentity, BuiltInPanelsKnownByTheirMonitorIds)
{
    WCHAR lcd[32], lcd2[32];
    ASSERT_TRUE(QxgmEdidMonitorId(QxgmBuiltInLcdEdid, 128, lcd, 32));
    ASSERT_TRUE(QxgmEdidMonitorId(QxgmBuiltInLcd2Edid, 128, lcd2, 32));
    EXPECT_EQ(std::u16string(lcd), u"AUO103C0_01_07D8_40");
    EXPECT_EQ(std::u16string(lcd2), u"CPT02C70_10_07D9_B7");
}

// With the clone-view rotation option on Windows 7 the panel's descriptor
// is the built-in block, whatever the panel answers.
TEST_F(DisplayTest, CloneViewRotationHandsOutTheBuiltInPanel)
{
    Board board;
    // Goes into the board before Add, which writes the options to the driver's registry key before
    // the adapter starts.
    board.options[u"QxGDW_CLONEVIEW_ROTATION_SUPPORT"] = 1;
    Add(board);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    Start();
    const simdxgk::Child *lcd = simdxgk::FindChild(index_, Uid(kLcd));
    ASSERT_NE(lcd, nullptr);
    // The panel's own EDID is one the driver accepts in the read tests, so the built-in block is
    // handed out because of the option, not for want of a good answer. Exactly one block of 128
    // bytes is expected.
    EXPECT_EQ(lcd->edid, std::vector<uint8_t>(QxgmBuiltInLcdEdid, QxgmBuiltInLcdEdid + 128));
}

} // namespace
} // namespace display_test
