// The span options read at start and the utilities' span requests through
// the I/O request DDI: the styles offered, the layout in force, and a new
// layout stored and shown in the rebuilt source list.
#include "mode_set_fixture.h"

namespace display_test
{
namespace
{

// Span settings reach the driver in two ways, as options read at start and as a set request, and
// the cases compare the adapter flags, the stored options and source 0's list afterwards. An
// accepted layout changes all three, so they must agree. The options are passed to StartBoard
// because they take effect during the start. Request and Stored fill their results with a marker
// beforehand, which makes an answer that was not written visible.
constexpr ULONG kSpan = QXGM_AF_DUAL_SCREEN_LAYOUT;
// A layout bit counts just while kSpan is set, and both layout bits may be set at once.
constexpr ULONG kWide = QXGM_AF_SPAN_HORIZONTAL;
constexpr ULONG kTall = QXGM_AF_SPAN_VERTICAL;
constexpr ULONG kSpanMarker = 0xA5A5A5A5;

class SpanTest : public ModeSetTest
{
  protected:
    struct Answer {
        ULONG status, returned;
        std::vector<ULONG> output;
    };
    Answer Request(ULONG code, std::vector<ULONG> input, ULONG outputWords)
    {
        Answer answer;
        answer.output.assign(outputWords, kSpanMarker);
        const STATUS_BLOCK status =
            IoRequest(code, input, static_cast<ULONG>(input.size() * 4), answer.output);
        answer.status = static_cast<ULONG>(status.Status);
        answer.returned = static_cast<ULONG>(status.Information);
        return answer;
    }
    ULONG SpanFlags() const { return adapter_->Hw.AdapterFlags & (kSpan | kWide | kTall); }
    ULONG Stored(const char *name) const
    {
        uint32_t value = kSpanMarker;
        sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), name, &value);
        return value;
    }
    // Source 0's list holds a mode twice as wide as another of it.
    bool ListHasWideModes() const
    {
        const QxgmModeList &list = adapter_->Display.Modes.sources[0];
        // The horizontal span flag decides; stacked modes carry a different flag and do not count.
        for (ULONG i = 0; i < list.count; i++)
            if (list.entries[i].flags & QXGM_MODE_SPAN_HORIZONTAL)
                return true;
        return false;
    }
};

struct SpanStartCase {
    const char *name;
    std::map<std::u16string, ULONG> options;
    ULONG flags;
    // Compared when flags is not 0; with span mode off the style is left unchecked.
    ULONG style;
};

class SpanStartTest : public SpanTest, public ::testing::WithParamInterface<SpanStartCase>
{
};

TEST_P(SpanStartTest, TheOptionsSetTheFlagsAndStyle)
{
    StartBoard(kCrt | kHdmi1, 0x601, GetParam().options);
    EXPECT_EQ(SpanFlags(), GetParam().flags);
    if (GetParam().flags) {
        EXPECT_EQ(adapter_->Display.Modes.spanStyle, GetParam().style);
    }
}

// The layout option is a pair of bits, 1 horizontal and 2 vertical, so 3 is both, and a missing
// one counts as 1. Support 0 wins over any layout given with it, while 5 switches span mode on as
// 1 does. A missing style becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Options, SpanStartTest,
    ::testing::Values(
        SpanStartCase{"Absent", {}, 0, 0},
        SpanStartCase{"Off", {{u"QxGDW_SPANMODE_SUPPORT", 0}, {u"QxGDW_SPANMODE_LAYOUT", 3}}, 0, 0},
        SpanStartCase{"OnWithoutLayoutIsHorizontal", {{u"QxGDW_SPANMODE_SUPPORT", 1}}, kSpan | kWide, 1},
        SpanStartCase{
            "Vertical",
            {{u"QxGDW_SPANMODE_SUPPORT", 1}, {u"QxGDW_SPANMODE_LAYOUT", 2}, {u"QxGDW_SPANMODE_STYLE", 4}},
            kSpan | kTall,
            4},
        SpanStartCase{"BothLayouts",
                  {{u"QxGDW_SPANMODE_SUPPORT", 5}, {u"QxGDW_SPANMODE_LAYOUT", 3}},
                  kSpan | kWide | kTall,
                  1}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SpanTest, TheQueriesAnswerTheStylesAndTheLayout)
{
    StartBoard(kCrt | kHdmi1);
    Answer styles = Request(0x232D20, {}, 3);
    EXPECT_EQ(styles.status, QXGM_ERROR_SUCCESS);
    EXPECT_EQ(styles.returned, 12u);
    EXPECT_EQ(styles.output[0], 7u);
    struct Row {
        ULONG flags, layout;
    };
    // The reply numbers the layouts differently from the option: 0 is off, 1 stacked, 2 side by
    // side, and 2 again when both bits are set. A layout bit without kSpan answers 0.
    for (const Row &row : {Row{0, 0}, Row{kWide, 0}, Row{kSpan, 0}, Row{kSpan | kTall, 1},
                           Row{kSpan | kWide, 2}, Row{kSpan | kWide | kTall, 2}}) {
        // Replaces the three span bits and leaves the adapter's other flags alone.
        adapter_->Hw.AdapterFlags = (adapter_->Hw.AdapterFlags & ~(kSpan | kWide | kTall)) | row.flags;
        const Answer layout = Request(0x232D24, {}, 3);
        EXPECT_EQ(layout.status, QXGM_ERROR_SUCCESS);
        EXPECT_EQ(layout.returned, 12u);
        EXPECT_EQ(layout.output[0], row.layout) << std::hex << row.flags;
    }
    // A reply buffer shorter than the three words is refused untouched.
    for (ULONG code : {0x232D20u, 0x232D24u}) {
        const Answer refused = Request(code, {}, 2);
        EXPECT_EQ(refused.status, QXGM_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(refused.output[0], kSpanMarker);
    }
}

TEST_F(SpanTest, ANewLayoutIsStoredAndRebuildsTheList)
{
    // The style is read although span mode is off, so the set request below already finds style 4.
    StartBoard(kCrt | kHdmi1, 0x601, {{u"QxGDW_SPANMODE_STYLE", 4}});
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_FALSE(ListHasWideModes());
    // The third word is the layout in the query's numbering: 2 is side by side and is stored as 1,
    // while 1 is stacked and is stored as 2. Storing the request's number unchanged would give the
    // other layout at the next start.
    Answer set = Request(0x232D28, {0, 0, 2}, 0);
    EXPECT_EQ(set.status, QXGM_ERROR_SUCCESS);
    EXPECT_EQ(set.returned, 0u);
    EXPECT_EQ(SpanFlags(), kSpan | kWide);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_SUPPORT"), 1u);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_LAYOUT"), 1u);
    EXPECT_EQ(adapter_->Display.Modes.spanStyle, 4u);
    EXPECT_TRUE(ListHasWideModes()) << "style 4 adds doubled copies";
    set = Request(0x232D28, {0, 0, 1}, 0);
    EXPECT_EQ(SpanFlags(), kSpan | kTall);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_LAYOUT"), 2u);
    EXPECT_FALSE(ListHasWideModes());
    // Another value keeps the flags; the value stored follows them.
    set = Request(0x232D28, {0, 0, 9}, 0);
    EXPECT_EQ(set.status, QXGM_ERROR_SUCCESS);
    EXPECT_EQ(SpanFlags(), kSpan | kTall);
    // Layout 0 switches span mode off: the layout bits go along with kSpan, and both options are
    // stored as 0.
    set = Request(0x232D28, {0, 0, 0}, 0);
    EXPECT_EQ(SpanFlags(), 0u);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_SUPPORT"), 0u);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_LAYOUT"), 0u);
}

TEST_F(SpanTest, RefusedLayoutsChangeOnlyWhatTheyMust)
{
    StartBoard(kCrt | kHdmi1, 0x601, {{u"QxGDW_SPANMODE_SUPPORT", 1}, {u"QxGDW_SPANMODE_LAYOUT", 2}});
    ASSERT_EQ(SpanFlags(), kSpan | kTall);
    // An extended desktop refuses any layout and changes nothing.
    adapter_->Display.SeparateSources = TRUE;
    EXPECT_EQ(Request(0x232D28, {0, 0, 2}, 0).status, QXGM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SpanFlags(), kSpan | kTall);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_LAYOUT"), 2u);
    // Put back so that the refusals below come from the condition each one tests.
    adapter_->Display.SeparateSources = FALSE;
    // An input without the layout word.
    EXPECT_EQ(Request(0x232D28, {0, 0}, 0).status, QXGM_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(SpanFlags(), kSpan | kTall);
    // One connected device: span mode goes off and the layout is refused.
    adapter_->Display.Masks.ConnectStatus = kCrt;
    EXPECT_EQ(Request(0x232D28, {0, 0, 2}, 0).status, QXGM_ERROR_INVALID_PARAMETER);
    // Unlike the two refusals above, this one alters state. kSpan is cleared while kTall stays,
    // and the stored layout is still 2, so flags and stored options no longer match.
    EXPECT_EQ(SpanFlags(), kTall);
    EXPECT_EQ(Stored("QxGDW_SPANMODE_LAYOUT"), 2u) << "nothing stored";
}

} // namespace
} // namespace display_test
