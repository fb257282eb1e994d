// Source mode lists through the private mode requests from user mode, the
// rules that decide what a device set can show, the default mode, the
// refresh conversion, and the GTF timing.
#include <cmath>

#include "mode_fixture.h"

namespace display_test
{
namespace
{

// Each case runs against a driver started on a simulated board and checks the private mode
// requests or the helpers behind them. A typical case starts the board, replaces a device's or a
// source's mode list with a few known rows, and compares the driver's answers with values worked
// out by hand. Two pieces of shared state decide much of the outcome: a source's list and the key
// it was built for, since a matching key keeps the old list. Cases that script a device's list and
// then send the requests therefore clear the keys first. The GTF cases need a started adapter but
// no source list.
class SourceModeTest : public ModeListTest
{
  protected:
    // Sends one request without an input buffer. The driver gets the caller's vector as its output
    // buffer, with the size in words times 4 as the byte length, so the caller has to size the
    // vector first. The DDI's own return value is checked here; the outcome of the request itself
    // is in the returned status block.
    STATUS_BLOCK Request(ULONG code, std::vector<ULONG> &output)
    {
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.OutputBuffer = output.data();
        packet.OutputBufferLength = static_cast<ULONG>(output.size() * 4);
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(adapter_, 0, &packet), STATUS_SUCCESS);
        return status;
    }

    // The count request, then the records of every mode.
    std::vector<QxgmVideoModeInformation> QueryModes()
    {
        // Word 0 comes back as the number of records, word 1 as the bytes in one record.
        std::vector<ULONG> count(2, 0);
        EXPECT_EQ(Request(0x230404, count).Status, 0);
        EXPECT_EQ(count[1], 80u);
        // A record is 80 bytes, or 20 words, and one more word is added as a guard. Three records
        // give 61 words with the guard at index 60, and the driver must report 240 bytes, not the
        // 244 it was offered.
        std::vector<ULONG> words(count[0] * 20 + 1, 0xEEEEEEEE);
        const STATUS_BLOCK status = Request(0x230400, words);
        EXPECT_EQ(status.Status, 0);
        EXPECT_EQ(status.Information, count[0] * 80);
        EXPECT_EQ(words.back(), 0xEEEEEEEEu) << "nothing past the records";
        std::vector<QxgmVideoModeInformation> out(count[0]);
        std::memcpy(out.data(), words.data(), out.size() * 80);
        return out;
    }

    // There is no range check, so the index must be one of the adapter's sources.
    QxgmModeList &Source(ULONG source) { return adapter_->Display.Modes.sources[source]; }

    // A source list of the given rows (the adapter frees it at stop).
    void SetSource(ULONG source, const std::vector<Mode> &rows)
    {
        // The old list is freed before its pointer is overwritten below, or it would leak.
        QxgmFreeModeList(&Source(source));
        QxgmModeRecord *list = QxgmAllocateModes(static_cast<ULONG>(rows.size()));
        // The initialiser is positional and follows the field order of QxgmModeRecord, so
        // reordering fields there would put values in the wrong place without an error. The
        // refresh goes in twice, and the remaining fields start at zero.
        for (size_t i = 0; i < rows.size(); i++)
            list[i] = {rows[i].width,
                       rows[i].height,
                       rows[i].refresh,
                       rows[i].refresh,
                       rows[i].scan,
                       0,
                       0,
                       rows[i].formats,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0};
        // Count and pointer are replaced together. The source's key stays as it was, so these rows
        // suit functions that read the list directly; an update with a different key would build
        // its own list in their place.
        Source(source) = {static_cast<ULONG>(rows.size()), list};
    }
};

// Naming the CRT as the preferred output makes the requests answer for it. The formats of one mode
// are neighbours, 32 bits first, then 16 and 8, so records 0 to 2 all belong to the first mode.
TEST_F(SourceModeTest, TheModeRequestsAnswerFromTheSourceList)
{
    StartWithCrt();
    adapter_->Display.DisplayOutsPreferred = kCrt;
    const std::vector<QxgmVideoModeInformation> modes = QueryModes();
    ASSERT_FALSE(modes.empty());
    // CRT without EDID: its fixed list up to 2048 x 1536, three formats each.
    EXPECT_EQ(modes.size(), Source(0).count * 3);
    EXPECT_EQ(modes.front().VisScreenWidth, 640u);
    EXPECT_EQ(modes.back().VisScreenWidth, 2048u);
    const QxgmVideoModeInformation &first = modes.front();
    EXPECT_EQ(first.Length, 80u);
    EXPECT_EQ(first.BitsPerPlane, 32u);
    // Bytes a line: 640 pixels of 4 bytes are 2560.
    EXPECT_EQ(first.ScreenStride, 640u * 4);
    EXPECT_EQ(first.RedMask, 0xFF0000u);
    EXPECT_EQ(first.DriverSpecificAttributeFlags, 0x01u);
    EXPECT_EQ(modes[1].BitsPerPlane, 16u);
    // 0x7E0 is bits 5 to 10, the six green bits of a 5-6-5 pixel.
    EXPECT_EQ(modes[1].GreenMask, 0x7E0u);
    EXPECT_EQ(modes[2].BitsPerPlane, 8u);
    EXPECT_EQ(modes[2].AttributeFlags, 15u);
    EXPECT_EQ(first.XMillimeter, 320u);
}

// An update returns 1 both when it keeps the list and when it builds a new one, so the return
// value cannot tell them apart. The mark can: it survives the second call with the same key and
// reads 0 once the extended flag has gone from 0 to 1.
TEST_F(SourceModeTest, OneRebuildPerKey)
{
    StartWithCrt();
    const ULONG initialised = adapter_->Display.Modes.initialisedDevices;
    // The CRT must count as set up, or the updates below would be refused as the one for kDvi is.
    ASSERT_TRUE(initialised & kCrt);
    ASSERT_EQ(QxgmUpdateSourceModeList(adapter_, 0, 0, 0, kCrt, kCrt, 0), 1u);
    ASSERT_GT(Source(0).count, 0u);
    Source(0).entries[0].reserved = 0xABCD; // a mark a rebuild would not keep
    EXPECT_EQ(QxgmUpdateSourceModeList(adapter_, 0, 0, 0, kCrt, kCrt, 0), 1u);
    EXPECT_EQ(Source(0).entries[0].reserved, 0xABCDu) << "same key: no rebuild";
    EXPECT_EQ(QxgmUpdateSourceModeList(adapter_, 1, 0, 0, kCrt, kCrt, 0), 1u);
    EXPECT_EQ(Source(0).entries[0].reserved, 0u) << "the extended flag changed: rebuilt";
    EXPECT_EQ(adapter_->Display.SourceListKeys[0].Extended, 1u);

    // A device set that was never set up is refused; list and key stay.
    Source(0).entries[0].reserved = 0xABCD;
    EXPECT_EQ(QxgmUpdateSourceModeList(adapter_, 0, 0, 0, kDvi, kDvi, 0), 0u);
    EXPECT_EQ(Source(0).entries[0].reserved, 0xABCDu);
    EXPECT_EQ(adapter_->Display.SourceListKeys[0].Primary, kCrt);
}

TEST_F(SourceModeTest, AFailedAllocationKeepsTheSourceListAndItsKey)
{
    StartWithCrt();
    ASSERT_EQ(QxgmUpdateSourceModeList(adapter_, 0, 0, 0, kCrt, kCrt, 0), 1u);
    const std::vector<Mode> before = Modes(Source(0));
    ASSERT_FALSE(before.empty());
    simnt::FailPoolAllocation(1);
    // The changed extended flag calls for a rebuild, and that needs memory. If the new key were
    // stored in spite of the failure, the next update would find a match and keep serving the old
    // list as if it were the extended one.
    EXPECT_EQ(QxgmUpdateSourceModeList(adapter_, 1, 0, 0, kCrt, kCrt, 0), 0u);
    simnt::FailPoolAllocation(0);
    EXPECT_EQ(Modes(Source(0)), before);
    EXPECT_EQ(adapter_->Display.SourceListKeys[0].Extended, 0u) << "the key of the list it has";
    // The next update builds it.
    EXPECT_EQ(QxgmUpdateSourceModeList(adapter_, 1, 0, 0, kCrt, kCrt, 0), 1u);
    EXPECT_EQ(adapter_->Display.SourceListKeys[0].Extended, 1u);
    EXPECT_EQ(Modes(Source(0)), before);
}

// The source list's covering look-up answers as the mode-by-mode test
// does: an adapter mode is in the list exactly when the devices it shows
// display it, or one of their own lists holds it.
TEST_F(SourceModeTest, TheCoveringLookUpAnswersAsTheModeByModeTest)
{
    Board board;
    board.supported = kCrt | kLcd;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, Edid("multisync_crt.bin"), 0);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    Start();
    // The first pass shows the CRT alone, the second the CRT cloned to the panel, so the rule is
    // tested for one device and for two.
    for (const ULONG secondary : {0u, ULONG(kLcd)}) {
        SCOPED_TRACE(secondary);
        QxgmSourceListKey key = {};
        key.Clone = secondary ? 1 : 0;
        key.Primary = kCrt;
        key.Secondary = secondary;
        ULONG count = 0;
        QxgmModeRecord *list = nullptr;
        // The result comes back through local variables and belongs to this test, which frees it
        // at the end of the pass.
        ASSERT_EQ(QxgmBuildSourceModeList(adapter_, 0, &key, 2, &count, &list), 1u);
        // Size and refresh identify a mode here; scan and formats are left out of the comparison.
        auto listed = [&](const QxgmModeRecord &m) {
            for (ULONG i = 0; i < count; i++)
                if (list[i].width == m.width && list[i].height == m.height && list[i].refreshRate == m.refreshRate)
                    return true;
            return false;
        };
        // Both devices' own lists are searched in both passes. In the pass for the CRT alone, a
        // mode that just the panel holds therefore counts as held too and is left out of the
        // negative check.
        auto held = [&](const QxgmModeRecord &m) {
            for (ULONG bit : {ULONG(kCrt), ULONG(kLcd)}) {
                const QxgmModeList &own = QxgmGetDeviceModes(adapter_, bit)->modes;
                for (ULONG i = 0; i < own.count; i++)
                    if (own.entries[i].width == m.width && own.entries[i].height == m.height &&
                        own.entries[i].refreshRate == m.refreshRate)
                        return true;
            }
            return false;
        };
        const QxgmModeList &adapterModes = adapter_->Display.Modes.adapterModes;
        ASSERT_GT(adapterModes.count, 0u);
        ULONG shownCount = 0;
        for (ULONG i = 0; i < adapterModes.count; i++) {
            const QxgmModeRecord &m = adapterModes.entries[i];
            // The call below takes the scan mask by address, so it gets a copy and the adapter's
            // record stays as it is.
            ULONG scan = m.scanMask;
            // A mode without formats counts as not shown, and the devices are not even asked.
            const bool shown = m.formatMask && QxgmIsModeShownByDevices(adapter_, &m, kCrt | secondary, &scan);
            shownCount += shown;
            // Shown modes must be listed, and modes neither shown nor held must not be. A mode
            // that is held but not shown is not judged, because a device's own list may have
            // brought it in.
            if (shown) {
                EXPECT_TRUE(listed(m)) << m.width << " x " << m.height << " at " << m.refreshRate;
            } else if (!held(m)) {
                EXPECT_FALSE(listed(m)) << m.width << " x " << m.height << " at " << m.refreshRate;
            }
        }
        // These bounds keep the comparison from being empty: some modes have to be shown and some
        // not, or one side of the rule would go untested.
        EXPECT_GT(shownCount, 0u);
        EXPECT_LT(shownCount, adapterModes.count) << "some adapter modes are not shown";
        QxgmFreePool(list);
    }
}

// The parameter is the OS version. It decides whether a clone may use one of the panel's sizes at
// a refresh the panel does not list.
class CloneRefreshTest : public SourceModeTest, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(CloneRefreshTest, ASizeThePanelListsAtAnotherRefresh)
{
    Board board;
    board.supported = kCrt | kLcd;
    board.os = GetParam();
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 1);
    Start();
    adapter_->OsVersion = GetParam();
    ScriptDeviceModes(kLcd, {{1024, 768, 6000}, {1600, 1200, 7500}});
    QxgmSetupPanelRecord(adapter_, &Record(kLcd), kLcd);
    Rebuild(kLcd);
    // The case depends on a panel that is covering and does not follow the source. Both bits are
    // checked before the list is built, and other flags are masked off.
    ASSERT_EQ(Record(kLcd).flags & (QXGM_DEVFLAG_COVERING | QXGM_DEVFLAG_FOLLOWS_SOURCE),
              QXGM_DEVFLAG_COVERING);
    ASSERT_EQ(QxgmUpdateSourceModeList(adapter_, 0, 1, 0, kCrt, kCrt | kLcd, 0), 1u);
    QxgmDisplayModeRecord wanted = {};
    wanted.words[QXGM_DMR_WIDTH] = 1600;
    wanted.words[QXGM_DMR_HEIGHT] = 1200;
    wanted.words[QXGM_DMR_REFRESH] = 6000;
    // The panel lists 1600 x 1200 at 75 Hz alone, so 60 Hz is not a mode of its own. The clone's
    // list has it under 0x601 and lacks it under 0x600.
    EXPECT_EQ(QxgmIsModeInSourceList(adapter_, 0, &wanted), GetParam() == 0x601 ? 1u : 0u);
    wanted.words[QXGM_DMR_REFRESH] = 7500;
    EXPECT_EQ(QxgmIsModeInSourceList(adapter_, 0, &wanted), 1u) << "the panel's own mode";
}

INSTANTIATE_TEST_SUITE_P(Os, CloneRefreshTest, ::testing::Values(0x600u, 0x601u),
                         [](const auto &row) { return row.param == 0x600 ? "Vista" : "Win7"; });

// The scripted 1920 x 1080 entry has scan 2 and refresh 6000, which is 60 Hz halved to a reported
// 30. The adapter's entry of that size is progressive and reports 60, so both frequencies must
// turn up.
TEST_F(SourceModeTest, Interlaced1080ReportsHalfTheRefresh)
{
    StartWithCrt();
    ScriptDeviceModes(kCrt, {{1280, 1024, 6000}, {1920, 1080, 6000, 2, 0, 0x01}});
    Rebuild(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    // The keys are cleared and the list is freed so that the request builds a new one. A key that
    // still matched would keep a list made before the modes were scripted.
    std::memset(adapter_->Display.SourceListKeys, 0, sizeof adapter_->Display.SourceListKeys);
    QxgmFreeModeList(&Source(0));
    bool interlaced = false, progressive = false;
    for (const QxgmVideoModeInformation &mode : QueryModes()) {
        if (mode.VisScreenWidth != 1920 || mode.VisScreenHeight != 1080 ||
            mode.DriverSpecificAttributeFlags != 1)
            continue;
        interlaced = interlaced || mode.Frequency == 30;
        progressive = progressive || mode.Frequency == 60;
    }
    EXPECT_TRUE(interlaced);
    EXPECT_TRUE(progressive) << "the adapter's progressive mode of that size merges in";
}

// ---- Span and surround modes ----

struct SpanRow {
    ULONG width, height, span; // span: the mode's span flags
    // Lets whole vectors of rows be compared in one expectation.
    bool operator==(const SpanRow &) const = default;
};

std::ostream &operator<<(std::ostream &out, const SpanRow &r)
{
    // std::hex stays in force on a stream, so std::dec is put back for whatever is printed next.
    return out << r.width << "x" << r.height << " span 0x" << std::hex << r.span << std::dec;
}

struct SpanCase {
    const char *name;
    ULONG layout; // adapter flags of span mode and its layout (0: off)
    ULONG style;
    ULONG views; // surround views (0: no surround)
    std::vector<SpanRow> list;
};

class SpanModeTest : public SourceModeTest, public ::testing::WithParamInterface<SpanCase>
{
};

// The CRT lists 800 x 600, 1024 x 768 and 1280 x 1024; the mode requests
// rebuild source 0 with the span and surround options in force.
TEST_P(SpanModeTest, ShapeTheSourceList)
{
    const SpanCase &c = GetParam();
    StartWithCrt();
    // The adapter's modes are dropped before the rebuild. They would otherwise merge in, and the
    // expected lists could not be limited to the three scripted sizes.
    QxgmFreeModeList(&adapter_->Display.Modes.adapterModes);
    ScriptDeviceModes(kCrt, {{800, 600, 6000}, {1024, 768, 6000}, {1280, 1024, 6000}});
    Rebuild(kCrt);
    adapter_->Hw.AdapterFlags |= c.layout;
    adapter_->Display.Modes.spanStyle = c.style;
    adapter_->Display.Modes.surroundEnabled = c.views ? 1 : 0;
    adapter_->Display.Modes.surroundViews = c.views;
    adapter_->Display.DisplayOutsPreferred = kCrt;
    std::memset(adapter_->Display.SourceListKeys, 0, sizeof adapter_->Display.SourceListKeys);
    const std::vector<QxgmVideoModeInformation> modes = QueryModes();
    // The rows are read after QueryModes because its requests are what builds the list. Other mode
    // flags are masked off, so just the two span bits are compared.
    std::vector<SpanRow> rows;
    for (ULONG i = 0; i < Source(0).count; i++) {
        const QxgmModeRecord &m = Source(0).entries[i];
        rows.push_back({m.width, m.height, m.flags & (QXGM_MODE_SPAN_HORIZONTAL | QXGM_MODE_SPAN_VERTICAL)});
    }
    EXPECT_EQ(rows, c.list);
    // The count is asserted before back() is used. The last record must also have the width of the
    // last row, which ties the records to the order of the list.
    ASSERT_EQ(modes.size(), c.list.size() * 3) << "three formats a mode";
    EXPECT_EQ(modes.back().VisScreenWidth, c.list.back().width);
}

// kSpan switches span mode on and the other bits choose the layout, so the combined names all
// include kSpan. The case LayoutWithoutSpanMode passes a layout bit alone to show that it has no
// effect.
constexpr ULONG kSpan = QXGM_AF_DUAL_SCREEN_LAYOUT, kWide = kSpan | QXGM_AF_SPAN_HORIZONTAL,
                kTall = kSpan | QXGM_AF_SPAN_VERTICAL, kBoth = kWide | kTall;
constexpr ULONG kH = QXGM_MODE_SPAN_HORIZONTAL, kV = QXGM_MODE_SPAN_VERTICAL;
// The source list when no option alters it.
const std::vector<SpanRow> kPlain = {{800, 600, 0}, {1024, 768, 0}, {1280, 1024, 0}};

// Style 1 replaces each size by its doubled one: 800 x 600 becomes 1600 x 600 side by side, or 800
// x 1200 stacked. Style 2 keeps the sizes and adds doubled copies of the two larger ones, so 800 x
// 600 gets none; style 4 adds a copy for every size. Style 3 changes nothing. Surround multiplies
// the width by the number of views and sets no span flag. It comes before span: two views turn 800
// into 1600, and side by side doubles that to 3200. Rows are ordered by width, then height.
INSTANTIATE_TEST_SUITE_P(
    Options, SpanModeTest,
    ::testing::Values(
        SpanCase{"Off", 0, 1, 0, kPlain},
        SpanCase{"LayoutWithoutSpanMode", QXGM_AF_SPAN_HORIZONTAL, 4, 0, kPlain},
        SpanCase{"InPlaceSideBySide", kWide, 1, 0, {{1600, 600, kH}, {2048, 768, kH}, {2560, 1024, kH}}},
        SpanCase{"InPlaceStacked", kTall, 1, 0, {{800, 1200, kV}, {1024, 1536, kV}, {1280, 2048, kV}}},
        SpanCase{"SpanSizesSideBySide",
                 kWide,
                 2,
                 0,
                 {{800, 600, 0}, {1024, 768, 0}, {1280, 1024, 0}, {2048, 768, kH}, {2560, 1024, kH}}},
        SpanCase{"SpanSizesBothLayouts",
                 kBoth,
                 2,
                 0,
                 {{800, 600, 0},
                  {1024, 768, 0},
                  {1024, 1536, kV},
                  {1280, 1024, 0},
                  {1280, 2048, kV},
                  {2048, 768, kH},
                  {2560, 1024, kH}}},
        SpanCase{"EveryModeBothLayouts",
                 kBoth,
                 4,
                 0,
                 {{800, 600, 0},
                  {800, 1200, kV},
                  {1024, 768, 0},
                  {1024, 1536, kV},
                  {1280, 1024, 0},
                  {1280, 2048, kV},
                  {1600, 600, kH},
                  {2048, 768, kH},
                  {2560, 1024, kH}}},
        SpanCase{"AnotherStyle", kBoth, 3, 0, kPlain},
        SpanCase{"SurroundOfThree", 0, 1, 3, {{2400, 600, 0}, {3072, 768, 0}, {3840, 1024, 0}}},
        SpanCase{"SurroundThenInPlace", kWide, 1, 2, {{3200, 600, kH}, {4096, 768, kH}, {5120, 1024, kH}}}),
    [](const auto &row) { return std::string(row.param.name); });

struct DefaultCase {
    const char *name;
    ULONG devices;
    std::vector<Mode> list;
    // Expected position in the list, counted from 0.
    ULONG index;
};

class DefaultModeTest : public SourceModeTest, public ::testing::WithParamInterface<DefaultCase>
{
};

// The device set is also passed as the primary, and nothing is stored for it, so the choice rests
// on the devices and the list alone. The depth is then 32.
TEST_P(DefaultModeTest, ByDeviceSet)
{
    const DefaultCase &c = GetParam();
    StartWithCrt();
    SetSource(0, c.list);
    ULONG bpp = 0;
    EXPECT_EQ(QxgmSelectDefaultSourceMode(adapter_, Source(0).entries, Source(0).count, 0, c.devices,
                                          c.devices, 0, &bpp),
              c.index);
    EXPECT_EQ(bpp, 32u);
}

// Holds both preferred sizes, 1024 x 768 at index 1 and 1280 x 720 at 2 and 3. The 50 Hz row comes
// before the 60 Hz one, so taking the first match by size would give 2 instead of 3. The largest
// mode is last, at 4.
const std::vector<Mode> kWithBoth = {{800, 600, 6000, 1, 7},
                                     {1024, 768, 6000, 1, 7},
                                     {1280, 720, 5000, 1, 7},
                                     {1280, 720, 6000, 1, 7},
                                     {1920, 1080, 6000, 1, 7}};
const std::vector<Mode> kWithNeither = {{800, 600, 6000, 1, 7}, {1280, 1024, 6000, 1, 7}};

// Sets of CRTs take 1024 x 768. HDMI takes 720p at 60 Hz, even with a CRT beside it. Either falls
// back to the largest mode, here the last row, when its size is missing. A panel goes straight to
// the largest although both sizes are there.
INSTANTIATE_TEST_SUITE_P(Sets, DefaultModeTest,
                         ::testing::Values(DefaultCase{"CrtTakes1024x768", kCrt, kWithBoth, 1},
                                           DefaultCase{"TwoCrtsTake1024x768", kCrt | kCrt2, kWithBoth, 1},
                                           DefaultCase{"CrtWithoutItTakesTheLargest", kCrt, kWithNeither, 1},
                                           DefaultCase{"HdmiTakes720p60", kHdmi1, kWithBoth, 3},
                                           DefaultCase{"HdmiWithCrtTakes720p60", kHdmi1 | kCrt, kWithBoth, 3},
                                           DefaultCase{"HdmiWithoutItTakesTheLargest", kHdmi1, kWithNeither,
                                                       1},
                                           DefaultCase{"PanelTakesTheLargest", kLcd, kWithBoth, 4}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- The saved source mode of a device combination ----

struct SavedModeCase {
    const char *name;
    ULONG devices, primary, twoSource, source;
    std::string value, text; // the stored value (empty text: none)
    ULONG index, bpp;
    // The flags matter because they change the value's name: QXGM_DEVFLAG_LISTED_ONLY turns DVI
    // into DVI_E but gives a CRT no such suffix, and QXGM_DEVFLAG_MONITOR_ENABLE turns CRT into
    // CRT_L.
    ULONG flagged = 0, flags = 0; // a device's record flags for its key
    // Sets the storeControl bit under which stored text is ignored.
    bool loadingOff = false;
};

class SavedModeTest : public SourceModeTest, public ::testing::WithParamInterface<SavedModeCase>
{
};

// Flags and stored text are put in place after the start, so the selection has to look at them
// when it is called, not rely on what was read at start.
TEST_P(SavedModeTest, IsTheDefault)
{
    const SavedModeCase &c = GetParam();
    StartWithCrt();
    if (c.flagged)
        Record(c.flagged).flags |= c.flags;
    if (c.loadingOff)
        adapter_->Display.Modes.storeControl |= 0x40000000;
    // The length counts the characters alone, so the text is stored without a terminating zero.
    if (!c.text.empty())
        sim::reg::SeedBinary(simdxgk::DriverKeyPath(index_), c.value, c.text.data(),
                             static_cast<uint32_t>(c.text.size()));
    SetSource(c.source, kWithBoth);
    ULONG bpp = 0;
    EXPECT_EQ(QxgmSelectDefaultSourceMode(adapter_, Source(c.source).entries, Source(c.source).count,
                                          c.source, c.devices, c.primary, c.twoSource, &bpp),
              c.index);
    EXPECT_EQ(bpp, c.bpp);
}

// Row 2 of kWithBoth with a depth of 16 instead of the default 32, so a hit shows in both answers.
const std::string k720At50 = "SourceID0,1280, 720, 5000Hz,  16BPP,   1;";

// The value's name lists the primary first, each device with its source number in brackets, and
// the text holds one item a source. For source 1, ExtendedSecondSource passes over the SourceID0
// item and takes 1280 x 720 at 60 Hz: index 3, depth 16. If an item is read but its mode is not in
// the list, the last row is taken with the stored depth: 4 and 16. If no item can be used, the
// choice by devices applies with 32 bits, index 1 for the CRT and 4 for the CRT with a panel.
INSTANTIATE_TEST_SUITE_P(
    Stored, SavedModeTest,
    ::testing::Values(
        SavedModeCase{"TheCrtsMode", kCrt, kCrt, 0, 0, "   CRT(0)", k720At50, 2, 16},
        SavedModeCase{"PrimaryFirst", kCrt | kLcd, kLcd, 0, 0, "   LCD(0)   CRT(0)",
                      "SourceID0, 800, 600, 6000Hz,   8BPP,   1;", 0, 8},
        SavedModeCase{"OtherOrderIsAnotherCombination", kCrt | kLcd, kLcd, 0, 0, "   CRT(0)   LCD(0)",
                      "SourceID0, 800, 600, 6000Hz,   8BPP,   1;", 4, 32},
        SavedModeCase{"ExtendedSecondSource", kCrt | kLcd, kLcd, 1, 1, "   LCD(0)   CRT(1)",
                      "SourceID0, 800, 600, 6000Hz,  32BPP,   1;SourceID1,1280, 720, 6000Hz,  16BPP,   1;", 3,
                      16},
        SavedModeCase{"ListedOnlyDviKey", kDvi, kDvi, 0, 0, "   DVI_E(0)",
                      "SourceID0,1024, 768, 6000Hz,  32BPP,   1;", 1, 32, kDvi, QXGM_DEVFLAG_LISTED_ONLY},
        SavedModeCase{"ListedOnlyCrtHasNoE", kCrt, kCrt, 0, 0, "   CRT_E(0)", k720At50, 1, 32, kCrt,
                      QXGM_DEVFLAG_LISTED_ONLY},
        SavedModeCase{"MonitorCrtKey", kCrt, kCrt, 0, 0, "   CRT_L(0)", k720At50, 2, 16, kCrt,
                      QXGM_DEVFLAG_MONITOR_ENABLE},
        SavedModeCase{"NotInTheListTakesTheLast", kCrt, kCrt, 0, 0, "   CRT(0)",
                      "SourceID0,1600,1200, 6000Hz,  16BPP,   1;", 4, 16},
        SavedModeCase{"InterlacedIsAnotherMode", kCrt, kCrt, 0, 0, "   CRT(0)",
                      "SourceID0,1280, 720, 6000Hz,  16BPP,   2;", 4, 16},
        SavedModeCase{"LoadingSwitchedOff", kCrt, kCrt, 0, 0, "   CRT(0)", k720At50, 1, 32, 0, 0, true},
        SavedModeCase{"CutText", kCrt, kCrt, 0, 0, "   CRT(0)", "SourceID0,1280, 720, 5000Hz,  16BPP", 1, 32},
        SavedModeCase{"AnotherSourcesItem", kCrt, kCrt, 0, 0, "   CRT(0)",
                      "SourceID1,1280, 720, 5000Hz,  16BPP,   1;", 1, 32}),
    [](const auto &row) { return std::string(row.param.name); });

// A look-up that fails answers the entry count, one past the last index: 0 for an empty list, 2
// for a list of two. A caller has to compare the answer with the count before using it as an
// index.
TEST_F(SourceModeTest, EmptyListsAnswerTheirCount)
{
    StartWithCrt();
    ULONG bpp = 0;
    EXPECT_EQ(QxgmSelectDefaultSourceMode(adapter_, nullptr, 0, 0, kCrt, kCrt, 0, &bpp), 0u);
    QxgmDisplayModeRecord wanted = {};
    EXPECT_EQ(QxgmFindSourceModeIndex(adapter_, nullptr, 0, &wanted), 0u);
    SetSource(0, kWithNeither);
    wanted.words[QXGM_DMR_WIDTH] = 1024;
    EXPECT_EQ(QxgmFindSourceModeIndex(adapter_, Source(0).entries, Source(0).count, &wanted), 2u);
    // This call answers yes or no instead, so a missing mode and a source number out of range both
    // give 0.
    EXPECT_EQ(QxgmIsModeInSourceList(adapter_, 0, &wanted), 0u);
    EXPECT_EQ(QxgmIsModeInSourceList(adapter_, 7, &wanted), 0u) << "a source that does not exist";
}

struct RefreshCase {
    const char *name;
    std::vector<ULONG> refreshes; // of 1024 x 768 entries, in list order
    ULONG wanted;                 // whole hertz
    ULONG flags;
    ULONG answer;
};

class MatchRefreshTest : public SourceModeTest, public ::testing::WithParamInterface<RefreshCase>
{
};

// The rows share their size, scan and formats, so the refresh alone tells them apart.
TEST_P(MatchRefreshTest, ToTheListsRefresh)
{
    const RefreshCase &c = GetParam();
    StartWithCrt();
    std::vector<Mode> rows;
    for (ULONG refresh : c.refreshes)
        rows.push_back({1024, 768, refresh, 1, 7});
    SetSource(0, rows);
    EXPECT_EQ(QxgmMatchSourceRefresh(adapter_, 0, 1024, 768, c.wanted, c.flags), c.answer);
}

// The wanted 75 Hz is looked for as 7500, and an exact entry wins wherever it stands. Failing
// that, an entry that rounds to it is used, as 7496 does. Of several such entries the last wins,
// so 5994 and 5995 answer 60 Hz with 5995. With no match the answer is the wanted rate times 100,
// and an interlaced request against progressive rows ends there as well.
INSTANTIATE_TEST_SUITE_P(Cases, MatchRefreshTest,
                         ::testing::Values(RefreshCase{"ExactFirst", {7500, 7496}, 75, 0, 7500},
                                           RefreshCase{"ExactAfterRounded", {7496, 7500}, 75, 0, 7500},
                                           RefreshCase{"RoundedOnly", {7496}, 75, 0, 7496},
                                           RefreshCase{"NoneMatches", {6000}, 75, 0, 7500},
                                           RefreshCase{"InterlacedWantedNoneThere", {7500}, 75, 2, 7500},
                                           RefreshCase{"LastRoundedWins", {5994, 5995}, 60, 0, 5995}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- GTF ----

struct GtfCase {
    const char *name;
    ULONG width, height, refresh; // refresh in 1/100 Hz
    double totalPixels, totalLines;
    double pixelMhz, lineKhz;
    // The line rate in thousandths of a hertz; pixelRate below is in hertz. Both are whole numbers
    // with the fraction cut off.
    ULONG hsyncNumerator;
    ULONGLONG pixelRate;
};

class GtfTest : public SourceModeTest, public ::testing::WithParamInterface<GtfCase>
{
};

// QxgmComputeGtfTiming takes whole hertz, so the division is done here. QxgmGtfSignal gets the
// record's refresh in 1/100 Hz and truncates it itself.
TEST_P(GtfTest, MatchesTheVesaWorksheet)
{
    const GtfCase &c = GetParam();
    StartWithCrt();
    QxgmGtfTiming timing = {};
    QxgmComputeGtfTiming(adapter_, nullptr, c.width, c.height, c.refresh / 100, &timing);
    EXPECT_NEAR(timing.pixelClockMhz, c.pixelMhz, 0.001);
    EXPECT_NEAR(timing.horizontalKhz, c.lineKhz, 0.005);
    // The totals the worksheet gives: pixels per line period, lines per frame.
    EXPECT_NEAR(timing.pixelClockMhz * 1000 / timing.horizontalKhz, c.totalPixels, 1e-6);
    // For 640 x 480 at 60 Hz, 23.856 MHz over 29.82 kHz is 800 pixels a line, and 29820 lines a
    // second over 60 is 497 lines a frame.
    EXPECT_NEAR(timing.horizontalKhz * 1000 / (c.refresh / 100), c.totalLines, 1e-6);
    QxgmModeRecord mode = {};
    mode.width = c.width;
    mode.height = c.height;
    mode.refreshRate = c.refresh;
    // A panel record without flags, so no device adjustment is added to the pixel rate.
    QxgmDeviceRecord plain = {};
    plain.deviceBit = kLcd;
    ULONG hsync = 0;
    ULONGLONG pixelRate = 0;
    QxgmGtfSignal(adapter_, &plain, &mode, &hsync, &pixelRate);
    EXPECT_EQ(hsync, c.hsyncNumerator);
    EXPECT_EQ(pixelRate, c.pixelRate);
}

// Some integers end in 999 because the value is truncated, not rounded: 29.82 has no exact binary
// form and arrives just under 29820000 once scaled. 1366 is no multiple of 8, yet its line total
// is 1800, since GTF works in character cells of 8 pixels. 6099 is cut to 60 Hz and gives the same
// numbers as 6000.
INSTANTIATE_TEST_SUITE_P(
    Modes, GtfTest,
    ::testing::Values(GtfCase{"640x480", 640, 480, 6000, 800, 497, 23.856, 29.82, 29819999, 23855999},
                      GtfCase{"1024x600", 1024, 600, 6000, 1312, 622, 48.96384, 37.32, 37320000, 48963840},
                      GtfCase{"1024x768", 1024, 768, 6000, 1344, 795, 64.1088, 47.70, 47699999, 64108800},
                      GtfCase{"1366x768", 1366, 768, 6000, 1800, 795, 85.86, 47.70, 47699999, 85860000},
                      GtfCase{"RefreshTruncatedToWholeHertz", 1024, 768, 6099, 1344, 795, 64.1088, 47.70,
                              47699999, 64108800}),
    [](const auto &row) { return std::string(row.param.name); });

// GTF's blanking goes negative at low rates on small sizes (the line period
// grows past the duty cycle's zero at 100 us): such a mode has no timing.
TEST_F(SourceModeTest, GtfRefusesANegativeBlanking)
{
    StartWithCrt();
    struct Row {
        ULONG width, height, refresh;
        bool timed;
    };
    for (const Row &row : {Row{320, 200, 2400, false}, Row{320, 240, 3000, false}, Row{640, 480, 2400, true},
                           Row{320, 200, 6000, true}}) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << "@" << row.refresh);
        // The worksheet's own duty cycle, computed here from its defaults.
        const double period = (100.0 / row.refresh - 550e-6) / (row.height + 1);
        // The period is in seconds and the formula wants milliseconds, hence the 1000. At 24 Hz,
        // 320 x 200 has lines of about 205 us, so the duty cycle is 30 - 61 = -31; 640 x 480 has
        // lines of about 85 us and stays positive at roughly 4.
        const double duty = 30 - 300 * period * 1000;
        ASSERT_EQ(duty > 0, row.timed);
        // Starts at 1 so that a refusal has to write the zeros itself; hsync and rate below do the
        // same.
        QxgmGtfTiming timing = {1, 1, 1};
        EXPECT_EQ(QxgmComputeGtfTiming(adapter_, nullptr, row.width, row.height, row.refresh / 100, &timing) != 0,
                  row.timed);
        QxgmModeRecord mode = {};
        mode.width = row.width;
        mode.height = row.height;
        mode.refreshRate = row.refresh;
        ULONG hsync = 1;
        ULONGLONG rate = 1;
        EXPECT_EQ(QxgmGtfSignal(adapter_, &Record(kCrt), &mode, &hsync, &rate) != 0, row.timed);
        if (!row.timed) {
            EXPECT_EQ(timing.pixelClockMhz, 0.0);
            EXPECT_EQ(hsync, 0u);
            EXPECT_EQ(rate, 0u);
        } else {
            EXPECT_GT(rate, 0u);
        }
    }
}

// The base is 1344 x 795 x 60 = 64108800 Hz. A clockAdjust of 2 on the TV adds 2 MHz and gives
// 66108800, the monitor cases add 1 MHz, and the recommit case adds a single hertz.
TEST_F(SourceModeTest, GtfDeviceAdjustments)
{
    StartWithCrt();
    QxgmModeRecord mode = {};
    mode.width = 1024;
    mode.height = 768;
    mode.refreshRate = 6000;
    struct Row {
        const char *name;
        ULONG bit, flags, monitorType, monitorCaps, clockAdjust, storeControl;
        ULONGLONG pixelRate;
    };
    // Adjustments depend on combinations. The DVI row with flag 0x2 loses its extra megahertz when
    // monitorCaps is 1, and the 0x20000000 marker adds its hertz when the record has flag 0x800
    // but not without it.
    const Row rows[] = {
        {"Plain", kLcd, 0, 0, 0, 0, 0, 64108800},
        {"TvAddsItsAdjustment", kTv, 0, 0, 0, 2, 0, 66108800},
        {"CrtAsMonitorAddsOne", kCrt, 0x400, 0, 0, 0, 0, 65108800},
        {"CrtPlain", kCrt, 0xC, 0, 0, 0, 0, 64108800},
        {"DviListedOnlyAddsOne", kDvi, 0x2, 0x10, 0, 0, 0, 65108800},
        {"DviWithCeaBlock", kDvi, 0x2, 0x10, 1, 0, 0, 64108800},
        {"HdmiNotListedOnly", kHdmi1, 0x0, 0x20, 0, 0, 0, 64108800},
        {"RecommitAddsOneHertz", kDvi, 0x800, 0x10, 0, 0, 0x20000000, 64108801},
        {"RecommitMarkerWithoutTimingFlag", kDvi, 0x0, 0x10, 0, 0, 0x20000000, 64108800},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QxgmDeviceRecord record = {};
        record.deviceBit = row.bit;
        record.flags = row.flags;
        record.monitorType = row.monitorType;
        record.monitorCaps = row.monitorCaps;
        record.clockAdjust = row.clockAdjust;
        // This lives on the adapter, not in the record, so each row sets it, 0 included, or a
        // marker would carry over to the next row.
        adapter_->Display.Modes.storeControl = row.storeControl;
        ULONG hsync = 0;
        ULONGLONG first = 0, second = 0;
        QxgmGtfSignal(adapter_, &record, &mode, &hsync, &first);
        // The same record goes in twice. An adjustment written back into it would add up and make
        // the second rate differ.
        QxgmGtfSignal(adapter_, &record, &mode, &hsync, &second);
        EXPECT_EQ(first, row.pixelRate);
        EXPECT_EQ(second, first) << "deterministic";
    }
    mode.refreshRate = 50; // below 1 Hz: no timing, never a division by zero
    ULONG hsync = 1;
    ULONGLONG rate = 1;
    QxgmGtfSignal(adapter_, &Record(kCrt), &mode, &hsync, &rate);
    EXPECT_EQ(hsync, 0u);
    EXPECT_EQ(rate, 0u);
}

} // namespace
} // namespace display_test
