// The video colour escapes through D3DKMTEscape on a started adapter: the
// overlay colour controls (0x2884), the colour enhancement (0x3200), the
// settings the start loads, and the register dump of the debug bank.
#include "settings_fixture.h"
#include "sim/debug_bank.h"

namespace
{

// All ones with the result bit masked off, because answers are compared with that bit already
// removed. Success therefore reads as a plain 1 in the tables, while the bad-buffer test looks at
// the raw packet and expects the bit itself.
constexpr ULONG kNotImplemented = 0xFFFFFFFF & ~QXGM_UTIL_RESULT_BIT;
constexpr ULONG kUntouched = 0xEEEEEEEE; // the output's bytes as sent
// Also serves as the 0xFFFFFFFF words that the "ranges" and "tonal levels" answers contain. As a
// marker for an absent value it has a limit: a registry value that really is 0xFFFFFFFF cannot be
// told from a missing one.
constexpr ULONG kNone = 0xFFFFFFFF;      // no registry value

// The order is brightness, contrast, hue, saturation, the same as in OverlayWords, so that one
// expected vector can be compared with both the registry and the adapter.
const char *const kOverlayValues[] = {"QxGDW_OverlayBrightness", "QxGDW_OverlayContrast", "QxGDW_OverlayHue",
                                      "QxGDW_OverlaySaturation"};
// The order must match TintoraWords and the parameters of SetTintora: the change tests seed name i
// with word i of the 'before' vector and compare the results position by position.
const char *const kTintoraValues[] = {"QxGDW_TintoraMode", "QxGDW_TintoraLevel", "QxGDW_TintoraColor",
                                      "QxGDW_MedianFilter"};

class VideoColourTest : public SettingsTest
{
  protected:
    // Returns a reference to the live settings inside the adapter, not a copy. Tests can write
    // through it although the method is const, and a reference taken before a request shows the
    // values after it.
    QxgmVideoSettings &Settings() const { return QxgmControl(Adapter())->VideoSettings; }
    // The value under the driver key, kNone when absent.
    ULONG Stored(const char *name) const
    {
        // Left uninitialised on purpose of the next line: it is read only when Option reports
        // success, so the two must stay in one conditional.
        ULONG value;
        return Option(name, &value) ? value : kNone;
    }
    std::vector<ULONG> StoredAll(const char *const *names, size_t count) const
    {
        std::vector<ULONG> values;
        for (size_t i = 0; i < count; i++)
            values.push_back(Stored(names[i]));
        return values;
    }
    std::vector<ULONG> OverlayStored() const { return StoredAll(kOverlayValues, 4); }
    std::vector<ULONG> TintoraStored() const { return StoredAll(kTintoraValues, 4); }
    std::vector<ULONG> OverlayWords() const
    {
        const QxgmVideoSettings &s = Settings();
        return {s.OverlayBrightness, s.OverlayContrast, s.OverlayHue, s.OverlaySaturation};
    }
    std::vector<ULONG> TintoraWords() const
    {
        const QxgmVideoSettings &s = Settings();
        return {s.TintoraMode, s.TintoraLevel, s.TintoraColour, s.MedianFilter};
    }
    // Changes the adapter's copy alone. The driver key keeps its old values and no range check
    // applies, so a test that compares both places must seed the registry too, as
    // TintoraChangeTest does. It also allows states that a request would refuse, such as effect
    // 0x10 at level 3.
    void SetTintora(ULONG mode, ULONG level, ULONG colour, ULONG median = 0) const
    {
        Settings().TintoraMode = mode;
        Settings().TintoraLevel = level;
        Settings().TintoraColour = colour;
        Settings().MedianFilter = median;
    }
    // Video command 6: records a source's video format.
    void RecordFormat(ULONG source, ULONG format) const
    {
        // The command starts zeroed, so the fields a test does not name are sent as zero.
        QxgmVideoEscape command = {};
        command.Command = 6;
        command.Argument1 = source;
        command.Argument2 = format;
        EXPECT_EQ(Escape(&command, sizeof command), STATUS_SUCCESS);
    }
};

// ---------------------------------------------------------------------------
// Overlay colour: what each sub-function answers, and what a request that
// does not hold what it needs answers (nothing written).

struct OverlayQuery {
    const char *name;
    std::vector<ULONG> input;
    // The declared sizes are separate from the vectors so that a case can claim less than it
    // holds: the saturation word, say, can be present in the buffer yet lie outside the input.
    ULONG inputBytes, outputBytes;
    ULONG result;
    std::vector<ULONG> output; // the whole output as it comes back
    // The size the request reports back. A served query shrinks it to the bytes written, while a
    // refused one in this table leaves it at the size sent.
    ULONG outputSize;
};

TEST_F(VideoColourTest, OverlayQueriesAnswerWithinTheirSizes)
{
    // Words that still hold this value were not written. "Second engine" offers 8 bytes and gets
    // 4, so its second word stays E and the reported size drops to 4.
    const ULONG E = kUntouched;
    // Boundaries to keep: the controls need 16 bytes of output, the ranges 24 and the tonal levels
    // 12, with one word less refused. Overlays 0 and 1 are accepted, while a larger or missing
    // overlay number is refused. The 2-byte output holds no whole word, hence its empty vector,
    // and a 2-byte input is still enough for sub-function 0.
    const OverlayQuery cases[] = {
        {"first engine", {0}, 4, 4, 1, {1}, 4},
        {"first engine, 2-byte output", {0}, 4, 2, kNotImplemented, {}, 2},
        {"second engine", {1}, 4, 8, 1, {2, E}, 4},
        {"colour controls", {3, 0}, 8, 16, 1, {750, 10000, 0, 10000}, 16},
        {"colour controls of overlay 1", {3, 1}, 8, 20, 1, {750, 10000, 0, 10000, E}, 16},
        {"colour controls of overlay 2", {3, 2}, 8, 16, kNotImplemented, {E, E, E, E}, 16},
        {"colour controls without an overlay", {3}, 4, 16, kNotImplemented, {E, E, E, E}, 16},
        {"colour controls into 12 bytes", {3, 0}, 8, 12, kNotImplemented, {E, E, E}, 12},
        {"sub-function 5", {5, 0}, 8, 16, kNotImplemented, {E, E, E, E}, 16},
        {"zero word", {6}, 4, 4, 1, {0}, 4},
        {"zero word without an output", {6}, 4, 0, kNotImplemented, {}, 0},
        {"display device", {7}, 4, 4, 1, {0}, 4},
        {"sub-function 9", {9, 0}, 8, 16, kNotImplemented, {E, E, E, E}, 16},
        {"sub-function 10", {10, 0}, 8, 16, kNotImplemented, {E, E, E, E}, 16},
        {"ranges", {11, 1}, 8, 24, 1, {0, 60, 195, 255, kNone, kNone}, 24},
        {"ranges into 20 bytes", {11, 0}, 8, 20, kNotImplemented, {E, E, E, E, E}, 20},
        {"ranges of overlay 7", {11, 7}, 8, 24, kNotImplemented, {E, E, E, E, E, E}, 24},
        {"tonal levels", {12, 0}, 8, 12, 1, {0x1E, 0xE1, kNone}, 12},
        {"tonal levels of overlay 2", {12, 2}, 8, 12, kNotImplemented, {E, E, E}, 12},
        {"sub-function 14", {14, 0}, 8, 16, kNotImplemented, {E, E, E, E}, 16},
        {"sub-function 0xFFFFFFFF", {0xFFFFFFFF}, 4, 4, kNotImplemented, {E}, 4},
        {"two-byte input", {0}, 2, 4, 1, {1}, 4},
    };
    for (const OverlayQuery &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsAnswer answer = Send(QXGM_UTIL_OVERLAY_COLOUR, c.input, c.inputBytes, c.outputBytes);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(answer.outputSize, c.outputSize);
    }
}

TEST_F(VideoColourTest, OverlayTellsWhichSourcesShowAColourFormat)
{
    struct Case {
        ULONG format0, format1, sources;
    };
    // The answer holds one bit per source: bit 0 for source 0 and bit 1 for source 1. 0x1027 with
    // 0x102A gives 1 + 2 = 3, while 0x80B with 0x1029 gives 1, since 0x1029 does not count. The
    // neighbours 0x80C and 0x1028 are there to catch a test by range instead of by exact format.
    const Case cases[] = {{0, 0, 0},          {0x80A, 0, 1},      {0, 0x80B, 2},     {0x1027, 0x102A, 3},
                          {0x80C, 0x1028, 0}, {0x102A, 0x80A, 3}, {0x80B, 0x1029, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format0 << ", " << c.format1);
        // Both sources are recorded in each pass, zero included, because a format stays in the
        // adapter and would otherwise carry over into the next case.
        RecordFormat(0, c.format0);
        RecordFormat(1, c.format1);
        const SettingsAnswer answer = Send(QXGM_UTIL_OVERLAY_COLOUR, {2}, 4);
        EXPECT_EQ(answer.result, 1u);
        EXPECT_EQ(answer.output, std::vector<ULONG>{c.sources});
    }
}

// A change lands in the adapter and under the driver key together, and a
// refused one changes neither.
TEST_F(VideoColourTest, OverlayColourControlsAreKeptAndRefusalsKeepThem)
{
    struct Case {
        const char *name;
        std::vector<ULONG> input;
        ULONG inputBytes;
        ULONG result;
        std::vector<ULONG> after; // brightness, contrast, hue, saturation
    };
    // The cases run in order on one adapter, so a refused case expects the values of the last
    // accepted one. Twenty bytes cover the sub-function, the overlay, brightness, contrast and
    // hue, which leaves saturation outside the input. 0xFFFFFFF6 is -10 as a signed word and must
    // come back unchanged, and the surplus word of the 28-byte input is ignored.
    const Case cases[] = {
        {"set on overlay 0", {4, 0, 1, 2, 3, 4}, 24, 1, {1, 2, 3, 4}},
        {"set on overlay 1", {4, 1, 900, 8000, 0xFFFFFFF6, 12000}, 24, 1, {900, 8000, 0xFFFFFFF6, 12000}},
        {"saturation missing", {4, 0, 5, 6, 7, 8}, 20, kNotImplemented, {900, 8000, 0xFFFFFFF6, 12000}},
        {"overlay 2", {4, 2, 5, 6, 7, 8}, 24, kNotImplemented, {900, 8000, 0xFFFFFFF6, 12000}},
        {"longer input", {4, 0, 5, 6, 7, 8, 9}, 28, 1, {5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, c.input, c.inputBytes, 0).result, c.result);
        EXPECT_EQ(OverlayWords(), c.after);
        EXPECT_EQ(OverlayStored(), c.after);
        // Reads through overlay 0 even after a change sent for overlay 1: both overlays share one
        // set of controls.
        const SettingsAnswer read = Send(QXGM_UTIL_OVERLAY_COLOUR, {3, 0}, 16);
        EXPECT_EQ(read.output, c.after);
    }
}

TEST_F(VideoColourTest, OverlayDisplayDeviceIsStoredInItsOwnEncoding)
{
    struct Case {
        std::vector<ULONG> input;
        ULONG result, stored, answered;
    };
    // Two bits trade places between the request and the stored word: 0x10 is stored as 0x20 and
    // 0x40 as 0x08, and other bits pass through. So 0x857, which is 0x800 + 0x40 + 0x10 + 0x7, is
    // stored as 0x800 + 0x08 + 0x20 + 0x7 = 0x82F. Sub-function 7 must undo this, or the caller
    // would not get back the word it sent.
    const Case cases[] = {
        {{8, 0x50}, 1, 0x28, 0x50},
        {{8, 0x10}, 1, 0x20, 0x10},
        {{8, 0x40}, 1, 0x08, 0x40},
        {{8, 0x7}, 1, 0x7, 0x7},
        {{8, 0x857}, 1, 0x82F, 0x857},
        {{8}, kNotImplemented, 0x82F, 0x857}, // no device word: nothing changes
        {{8, 0}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (c.input.size() > 1 ? c.input[1] : kNone));
        EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, c.input, 0).result, c.result);
        EXPECT_EQ(Settings().OverlayDisplayDevice, c.stored);
        // The condition groups as (size above 1, or stored nonzero). A device word of 0 must leave
        // a registry value of 0, not an absent one, and kNone would be expected only where no
        // device was ever set.
        EXPECT_EQ(Stored("QxGDW_OverlayDisplayDevice"), c.input.size() > 1 || c.stored ? c.stored : kNone);
        EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, {7}, 4).output, std::vector<ULONG>{c.answered});
    }
}

TEST_F(VideoColourTest, TonalAdjustmentLevelsKeepToTheirBytes)
{
    struct Case {
        const char *name;
        std::vector<ULONG> input;
        ULONG inputBytes, result, stored;
        std::vector<ULONG> levels; // what sub-function 12 answers afterwards
    };
    // The three levels share one word, the first in the lowest byte: 1, 2, 3 become 0x030201. Each
    // level is cut to its low byte before packing, so 0x1FF, 0x502 and 0xAB03 become 0xFF, 0x02
    // and 0x03, giving 0x0302FF. Without the cut, the high bits of one level would spill into the
    // next.
    const Case cases[] = {
        {"levels 1, 2, 3", {13, 0, 1, 2, 3}, 20, 1, 0x030201, {1, 2, kNone}},
        {"wide levels", {13, 1, 0x1FF, 0x502, 0xAB03}, 20, 1, 0x0302FF, {0xFF, 2, kNone}},
        {"third level missing", {13, 0, 4, 5, 6}, 16, kNotImplemented, 0x0302FF, {0xFF, 2, kNone}},
        {"overlay 3", {13, 3, 4, 5, 6}, 20, kNotImplemented, 0x0302FF, {0xFF, 2, kNone}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, c.input, c.inputBytes, 0).result, c.result);
        EXPECT_EQ(Settings().TonalAdjustment, c.stored);
        EXPECT_EQ(Stored("QxGDW_TonalAdjustment"), c.stored);
        // Sub-function 12 gives the two lower levels and 0xFFFFFFFF in the third word. The third
        // level is therefore checked through the stored word and not through this answer.
        EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, {12, 0}, 12).output, c.levels);
    }
}

TEST_F(VideoColourTest, TonalLevelsAreReadFromTheRegistry)
{
    // The value changes while the adapter is running, so the query has to read the driver key
    // again instead of answering from the settings loaded at the start. It must also refresh the
    // adapter's copy.
    SeedOption("QxGDW_TonalAdjustment", 0x445566);
    EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, {12, 0}, 12).output, (std::vector<ULONG>{0x66, 0x55, kNone}));
    EXPECT_EQ(Settings().TonalAdjustment, 0x445566u);
    // With the value gone, the query goes back to the default 0x1EE11E and does not keep the
    // 0x445566 it read before. Its low bytes give the answers 0x1E and 0xE1.
    DeleteOption("QxGDW_TonalAdjustment");
    EXPECT_EQ(Send(QXGM_UTIL_OVERLAY_COLOUR, {12, 1}, 12).output, (std::vector<ULONG>{0x1E, 0xE1, kNone}));
    EXPECT_EQ(Settings().TonalAdjustment, 0x1EE11Eu);
}

// ---------------------------------------------------------------------------
// Colour enhancement.

struct TintoraQuery {
    const char *name;
    std::vector<ULONG> input;
    ULONG outputBytes;
    ULONG result;
    std::vector<ULONG> output;
    ULONG outputSize;
};

TEST_F(VideoColourTest, TintoraQueriesAnswerWithinTheirSizes)
{
    // Sets a level effect and the colour together, so that "current" must report the level 2: the
    // colour takes that place only when the mode is exactly 0x400.
    SetTintora(0x401, 2, 0x11223344);
    const ULONG E = kUntouched;
    // 7737 is 0x1E39, a mask of effect bits. The levels query answers the highest level accepted,
    // so 2 stands for levels 0 to 2. For the colour it answers a word whose third byte is 0xBC, or
    // 188, the upper limit that the change tests probe. Too little output room reports size 0,
    // while an unserved sub-function leaves the size as sent.
    const TintoraQuery cases[] = {
        {"effects", {0}, 4, 1, {7737}, 4},
        {"effects into 2 bytes", {0}, 2, kAnswerTooSmall, {}, 0},
        {"levels of 0x1", {1, 0x1}, 4, 1, {2}, 4},
        {"levels of 0x8", {1, 0x8}, 4, 1, {2}, 4},
        {"levels of 0x10", {1, 0x10}, 4, 1, {1}, 4},
        {"levels of 0x20", {1, 0x20}, 4, 1, {31}, 4},
        {"levels of 0x100", {1, 0x100}, 4, 1, {7}, 4},
        {"levels of 0x200", {1, 0x200}, 4, 1, {7}, 4},
        {"levels of the colour", {1, 0x400}, 8, 1, {0xFFBCFFFF, E}, 4},
        {"levels of the median filter", {1, 0x800}, 4, 1, {0}, 4},
        {"levels without an effect", {1}, 4, kNotImplemented, {E}, 4},
        {"levels into nothing", {1, 0x1}, 0, kAnswerTooSmall, {}, 0},
        {"current", {3}, 8, 1, {0x401, 2}, 8},
        {"current into 4 bytes", {3}, 4, kAnswerTooSmall, {E}, 0},
        {"list into 12 bytes", {5}, 12, kAnswerTooSmall, {E, E, E}, 0},
        {"sub-function 6", {6}, 16, kNotImplemented, {E, E, E, E}, 16},
        {"sub-function 7", {7}, 16, kNotImplemented, {E, E, E, E}, 16},
        {"sub-function 8", {8}, 16, kNotImplemented, {E, E, E, E}, 16},
        {"sub-function 9", {9}, 16, kAnswerInvalid, {E, E, E, E}, 16},
        {"sub-function 0x80000000", {0x80000000}, 16, kAnswerInvalid, {E, E, E, E}, 16},
    };
    for (const TintoraQuery &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsAnswer answer = Send(QXGM_UTIL_TINTORA, c.input, c.outputBytes);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(answer.outputSize, c.outputSize);
    }
    // The same level with the mode at exactly 0x400: the second word is now the colour.
    SetTintora(0x400, 2, 0x11223344);
    EXPECT_EQ(Send(QXGM_UTIL_TINTORA, {3}, 8).output, (std::vector<ULONG>{0x400, 0x11223344}));
}

struct TintoraChange {
    const char *name;
    std::vector<ULONG> before; // mode, level, colour, median filter
    std::vector<ULONG> input;
    ULONG result;
    std::vector<ULONG> after; // the same words, in the adapter and under the driver key
};

// Starts from 'before' in the adapter and the registry, sends the request,
// and checks both afterwards.
class TintoraChangeTest : public VideoColourTest
{
  protected:
    // Each case sets up its own starting state, so the cases do not depend on one another and can
    // be reordered.
    void Check(const std::vector<TintoraChange> &cases) const
    {
        for (const TintoraChange &c : cases) {
            SCOPED_TRACE(c.name);
            SetTintora(c.before[0], c.before[1], c.before[2], c.before[3]);
            // The registry must start from the same words as the adapter. Otherwise a refused
            // request could not be shown to have left both places alone, since the stored values
            // would come from the previous case.
            for (size_t i = 0; i < 4; i++)
                SeedOption(kTintoraValues[i], c.before[i]);
            const SettingsAnswer answer = Send(QXGM_UTIL_TINTORA, c.input, 8);
            EXPECT_EQ(answer.result, c.result);
            // An output of 8 bytes is offered, but a change returns no data, so the size must come
            // back as 0 for accepted and refused requests alike.
            EXPECT_EQ(answer.outputSize, 0u);
            EXPECT_EQ(TintoraWords(), c.after);
            EXPECT_EQ(TintoraStored(), c.after);
        }
    }
};

TEST_F(TintoraChangeTest, OneEffectReplacesTheLevelEffectInUse)
{
    const ULONG C = 0x00808080;
    // A level effect replaces the previous level effect but leaves the colour bit: 0x401 with 0x20
    // becomes 0x420. Setting the colour keeps the level effect, so 0x20 becomes 0x420 with level 5
    // untouched. Effect 0 clears the whole mode, colour bit included, yet still stores its level
    // of 9 and keeps the colour word. The median filter value survives all of these.
    Check({
        {"0x20 at 31", {0x401, 1, C, 3}, {2, 0x20, 31}, 1, {0x420, 31, C, 3}},
        {"0x20 at 32", {0x401, 1, C, 3}, {2, 0x20, 32}, kNotImplemented, {0x401, 1, C, 3}},
        {"0x1 at 2", {0x20, 0, C, 0}, {2, 0x1, 2}, 1, {0x1, 2, C, 0}},
        {"0x1 at 3", {0x20, 0, C, 0}, {2, 0x1, 3}, kNotImplemented, {0x20, 0, C, 0}},
        {"0x10 at 2", {0x20, 0, C, 0}, {2, 0x10, 2}, kNotImplemented, {0x20, 0, C, 0}},
        {"0x100 at 7", {0x420, 5, C, 0}, {2, 0x100, 7}, 1, {0x500, 7, C, 0}},
        {"0x200 at 8", {0x420, 5, C, 0}, {2, 0x200, 8}, kNotImplemented, {0x420, 5, C, 0}},
        {"colour, third byte 188", {0x20, 5, C, 0}, {2, 0x400, 0x12BC3456}, 1, {0x420, 5, 0x12BC3456, 0}},
        {"colour, third byte 189", {0x20, 5, C, 0}, {2, 0x400, 0x00BD0000}, kNotImplemented, {0x20, 5, C, 0}},
        {"no effect", {0x420, 5, C, 2}, {2, 0, 9}, 1, {0, 9, C, 2}},
        {"unknown effect 0x2", {0x420, 5, C, 2}, {2, 0x2, 1}, kNotImplemented, {0x420, 5, C, 2}},
        {"median filter alone", {0x420, 5, C, 2}, {2, 0x800, 1}, kNotImplemented, {0x420, 5, C, 2}},
        {"no value", {0x420, 5, C, 2}, {2, 0x20}, kNotImplemented, {0x420, 5, C, 2}},
    });
}

TEST_F(TintoraChangeTest, AListReplacesAllOrNothing)
{
    const ULONG C = 0x00808080, D = 0x80808080;
    // A list builds the mode anew from its pairs and sets the median filter to 0 unless a 0x800
    // pair gives it a value. Effect 0x1000 drops the effects gathered so far and leaves just the
    // colour bit if it was on before: 0x421 ends as 0x400. Effect 0 clears the mode and puts the
    // colour back to 0x80808080. The pairs apply in order, so 0 followed by 0x100 ends with 0x100,
    // and the reverse ends with 0.
    Check({
        {"level and colour", {0x20, 7, D, 5}, {4, 2, 0x1, 1, 0x400, C}, 1, {0x401, 1, C, 0}},
        {"second pair out of range",
         {0x20, 7, D, 5},
         {4, 2, 0x1, 1, 0x8, 3},
         kNotImplemented,
         {0x20, 7, D, 5}},
        {"colour, third byte 189",
         {0x20, 7, D, 5},
         {4, 1, 0x400, 0x00BD0000},
         kNotImplemented,
         {0x20, 7, D, 5}},
        {"colour, third byte 67",
         {0x20, 7, D, 5},
         {4, 1, 0x400, 0x00430000},
         kNotImplemented,
         {0x20, 7, D, 5}},
        {"colour, third byte 68", {0x20, 7, D, 5}, {4, 1, 0x400, 0x00440000}, 1, {0x400, 7, 0x00440000, 0}},
        {"median filter", {0x21, 7, D, 5}, {4, 2, 0x800, 9, 0x10, 1}, 1, {0x810, 1, D, 9}},
        {"reset keeps the colour", {0x421, 1, C, 5}, {4, 2, 0x20, 4, 0x1000, 6}, 1, {0x400, 6, C, 0}},
        {"reset without colour", {0x21, 1, C, 5}, {4, 1, 0x1000, 2}, 1, {0, 2, C, 0}},
        {"no effect first", {0x421, 1, C, 5}, {4, 2, 0, 3, 0x100, 7}, 1, {0x100, 7, D, 0}},
        {"no effect last", {0x421, 1, C, 5}, {4, 2, 0x100, 7, 0, 3}, 1, {0, 3, D, 0}},
        {"unknown effect", {0x421, 1, C, 5}, {4, 2, 0x1, 1, 0x40, 1}, kNotImplemented, {0x421, 1, C, 5}},
        {"empty list", {0x421, 1, C, 5}, {4, 0, 0x1, 1}, kNotImplemented, {0x421, 1, C, 5}},
        {"count beyond the input", {0x421, 1, C, 5}, {4, 2, 0x1, 1}, kNotImplemented, {0x421, 1, C, 5}},
        {"huge count", {0x421, 1, C, 5}, {4, 0x20000000, 0x1, 1}, kNotImplemented, {0x421, 1, C, 5}},
        {"no pair", {0x421, 1, C, 5}, {4, 1}, kNotImplemented, {0x421, 1, C, 5}},
    });
}

TEST_F(VideoColourTest, TintoraListsTheActiveEffectsAsFarAsTheyFit)
{
    // C is the colour in the adapter. E marks the value word of a 0x800 pair, which the listing
    // does not fill in, and the words beyond the reported size.
    const ULONG E = kUntouched, C = 0x00A0B0C0;
    struct Case {
        const char *name;
        ULONG mode, outputBytes, result;
        std::vector<ULONG> output;
        ULONG outputSize;
    };
    // The answer is the mode, a count, then pairs of effect and value, so n pairs take 8 + 8n
    // bytes. With 60 bytes there is room for (60 - 8) / 8 = 6 whole pairs, which gives size 56 and
    // one word untouched. A list cut short reports failure but still delivers the pairs that fit,
    // with the count of those. Mode 0 yields one pair of zeros, whereas unknown bits alone yield
    // no pair and 8 bytes.
    const Case cases[] = {
        {"nothing active", 0, 16, 1, {0, 1, 0, 0}, 16},
        {"one pair of room for two", 0x421, 16, kNotImplemented, {0x421, 1, 0x1, 3}, 16},
        {"room for two of three", 0x421, 24, kNotImplemented, {0x421, 2, 0x1, 3, 0x20, 3}, 24},
        {"room for three", 0x421, 32, 1, {0x421, 3, 0x1, 3, 0x20, 3, 0x400, C}, 32},
        {"colour and median", 0xC00, 28, 1, {0xC00, 2, 0x400, C, 0x800, E, E}, 24},
        {"reset bit adds nothing", 0x1001, 16, 1, {0x1001, 1, 0x1, 3}, 16},
        {"unknown bits add nothing", 0x80000006, 16, 1, {0x80000006, 0, E, E}, 8},
        {"every effect",
         0xF39,
         72,
         1,
         {0xF39, 8, 0x1, 3, 0x8, 3, 0x10, 3, 0x20, 3, 0x100, 3, 0x200, 3, 0x400, C, 0x800, E},
         72},
        {"every effect, room for six",
         0xF39,
         60,
         kNotImplemented,
         {0xF39, 6, 0x1, 3, 0x8, 3, 0x10, 3, 0x20, 3, 0x100, 3, 0x200, 3, E},
         56},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Level 3 is shared by the level effects, which is why the same value appears beside each
        // of them, even those whose highest accepted level is lower.
        SetTintora(c.mode, 3, C);
        const SettingsAnswer answer = Send(QXGM_UTIL_TINTORA, {5}, c.outputBytes);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(answer.outputSize, c.outputSize);
    }
}

// What the utility changes is what the video path's settings query answers.
TEST_F(VideoColourTest, ChangesReachTheVideoPathsSettings)
{
    struct Case {
        const char *name;
        ULONG function;
        std::vector<ULONG> input;
        std::vector<ULONG> settings; // colour, level, mode, -, tonal adjustment
    };
    // The cases build on each other. The list sets the colour and level 2, the single effect then
    // replaces 0x1 by 0x20 and keeps the colour bit, and the tonal change leaves these alone. The
    // last list asks for level 40 where 31 is the limit, so the settings must read as they did
    // before.
    const Case cases[] = {
        {"list", QXGM_UTIL_TINTORA, {4, 2, 0x1, 2, 0x400, 0x00808080}, {0x00808080, 2, 0x401, 0, 0x1EE11E}},
        {"one effect", QXGM_UTIL_TINTORA, {2, 0x20, 17}, {0x00808080, 17, 0x420, 0, 0x1EE11E}},
        {"tonal adjustment",
         QXGM_UTIL_OVERLAY_COLOUR,
         {13, 0, 7, 8, 9},
         {0x00808080, 17, 0x420, 0, 0x090807}},
        {"refused list", QXGM_UTIL_TINTORA, {4, 1, 0x20, 40}, {0x00808080, 17, 0x420, 0, 0x090807}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.function, c.input, 0);
        std::vector<ULONG> answer(6, kUntouched);
        QxgmVideoEscape command = {};
        command.Command = 3;
        command.OutputBuffer = QxgmAddressWord(answer.data());
        // Six words are requested to match the buffer, but only the first five are compared. The
        // resize below drops the last one, so this test makes no statement about it.
        command.OutputSize = 24;
        EXPECT_EQ(Escape(&command, sizeof command), STATUS_SUCCESS);
        answer.resize(5);
        EXPECT_EQ(answer, c.settings);
    }
}

// ---------------------------------------------------------------------------
// Requests naming buffers the caller cannot hand over: refused before any
// handler runs, nothing stored changes and no kernel memory is written.

TEST_F(VideoColourTest, ColourRequestsNamingBadBuffersChangeNothing)
{
    QxgmAdapter *adapter = Adapter();
    // Every buffer ends at a page's end, so a size past it leaves the
    // caller's memory in every build.
    PageEndWords overlayWords(6), tintoraWords(4), overlayQueryWords(2), tintoraQueryWords(1), smallWords(2);
    ULONG *overlay = overlayWords.data(), *tintora = tintoraWords.data(), *overlayQuery = overlayQueryWords.data(),
          *tintoraQuery = tintoraQueryWords.data(), *small = smallWords.data();
    ASSERT_TRUE(overlay && tintora && overlayQuery && tintoraQuery && small);
    // Both requests are valid in themselves, a full overlay set and a list of one pair. If they
    // were malformed, a refusal would not show that the buffer was the reason.
    const ULONG overlayValues[6] = {4, 0, 1, 2, 3, 4}, tintoraValues[4] = {4, 1, 0x1, 1};
    std::memcpy(overlay, overlayValues, sizeof overlayValues);
    std::memcpy(tintora, tintoraValues, sizeof tintoraValues);
    overlayQuery[0] = 3, overlayQuery[1] = 0, tintoraQuery[0] = 5;
    small[0] = small[1] = 0;
    // Points at the adapter itself, so that a write through this address would show up in the byte
    // comparison of the adapter below.
    const ULONG kernel = QxgmAddressWord(adapter);
    struct Case {
        const char *name;
        ULONG function;
        ULONG input, inputSize, output, outputSize;
    };
    // The wrapping case starts at 0xFFFFFFF0 with 0x20 bytes: the end is 0x10 in 32 bits, so a
    // check that looks at the end address alone would let it pass. The query cases have valid
    // inputs and bad outputs, which means the output must be checked before the handler writes to
    // it.
    const Case cases[] = {
        {"overlay set, input in kernel memory", QXGM_UTIL_OVERLAY_COLOUR, kernel, 24, 0, 0},
        {"overlay set, input past the buffer", QXGM_UTIL_OVERLAY_COLOUR, QxgmAddressWord(overlay),
         4096, 0, 0},
        {"overlay set, wrapping input", QXGM_UTIL_OVERLAY_COLOUR, 0xFFFFFFF0, 0x20, 0, 0},
        {"overlay query, output in kernel memory", QXGM_UTIL_OVERLAY_COLOUR,
         QxgmAddressWord(overlayQuery), 8, kernel, 16},
        {"overlay query, output past the buffer", QXGM_UTIL_OVERLAY_COLOUR,
         QxgmAddressWord(overlayQuery), 8, QxgmAddressWord(small), 4096},
        {"list, input in kernel memory", QXGM_UTIL_TINTORA, kernel, 16, 0, 0},
        {"list, input past the buffer", QXGM_UTIL_TINTORA, QxgmAddressWord(tintora), 0x10000, 0, 0},
        {"list, huge input", QXGM_UTIL_TINTORA, QxgmAddressWord(tintora), 0x7FFFFFF8, 0, 0},
        {"active effects, output in kernel memory", QXGM_UTIL_TINTORA, QxgmAddressWord(tintoraQuery),
         4, kernel, 16},
        {"active effects, null output of 16", QXGM_UTIL_TINTORA, QxgmAddressWord(tintoraQuery), 4, 0,
         16},
    };
    const std::vector<ULONG> overlayBefore = OverlayWords(), tintoraBefore = TintoraWords();
    const std::vector<ULONG> overlayStored = OverlayStored(), tintoraStored = TintoraStored();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot is taken again for each case and covers the whole adapter structure, not
        // just the video settings, so a stray write is reported against the request that caused
        // it.
        const std::vector<UCHAR> before(reinterpret_cast<UCHAR *>(adapter),
                                        reinterpret_cast<UCHAR *>(adapter) + sizeof(QxgmAdapter));
        // The packet is filled in by hand because the addresses and sizes must reach the driver
        // exactly as listed.
        QxgmUtilPacket packet = {c.function,    0, c.input, c.inputSize, c.output, c.outputSize,
                                 QXGM_UTIL_TAG, 0, 0};
        EXPECT_EQ(Escape(&packet, sizeof packet), STATUS_SUCCESS);
        // The escape itself succeeds and the refusal is in the packet: the result bit is set with
        // a result of 0. That differs from kNotImplemented, which a handler gives.
        EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
        EXPECT_EQ(memcmp(before.data(), adapter, sizeof(QxgmAdapter)), 0);
        EXPECT_EQ(small[0], 0u);
        EXPECT_EQ(small[1], 0u);
    }
    EXPECT_EQ(OverlayWords(), overlayBefore);
    EXPECT_EQ(TintoraWords(), tintoraBefore);
    EXPECT_EQ(OverlayStored(), overlayStored);
    EXPECT_EQ(TintoraStored(), tintoraStored);
}

// ---------------------------------------------------------------------------
// The settings the start loads.

struct ReaderCase {
    const char *name;
    std::vector<std::pair<const char *, ULONG>> stored; // seeded before the start
    bool shortValues;                                   // seeded as 2-byte values instead
    QxgmVideoSettings expected;
};

class ColourDefaultsTest : public VideoColourTest, public ::testing::WithParamInterface<ReaderCase>
{
  protected:
    // Runs before the adapter starts, so the values are in the driver key when the start reads
    // them. Seeding them in the test body would be too late for the settings loaded there.
    void Prepare(simhw::Adapter &) const override
    {
        for (const auto &[name, value] : GetParam().stored) {
            if (GetParam().shortValues)
                sim::reg::SeedBinary(DriverKey(), name, &value, 2);
            else
                SeedOption(name, value);
        }
    }
};

TEST_P(ColourDefaultsTest, TheStartLoadsEveryVideoSetting)
{
    // The fields are copied into vectors in declaration order, so a mismatch shows all thirteen
    // words at once and its position names the setting. A new setting has to be added to both
    // lists or it goes unchecked.
    const QxgmVideoSettings &s = Settings(), &e = GetParam().expected;
    const std::vector<ULONG> got = {
        s.TintoraDisable, s.TintoraMode,       s.TintoraLevel,         s.TintoraColour,     s.MedianFilter,
        s.CinematicMode,  s.TonalAdjustment,   s.OverlayDisplayDevice, s.OverlayBrightness, s.OverlayContrast,
        s.OverlayHue,     s.OverlaySaturation, s.NonlinearScaling};
    const std::vector<ULONG> expected = {
        e.TintoraDisable, e.TintoraMode,       e.TintoraLevel,         e.TintoraColour,     e.MedianFilter,
        e.CinematicMode,  e.TonalAdjustment,   e.OverlayDisplayDevice, e.OverlayBrightness, e.OverlayContrast,
        e.OverlayHue,     e.OverlaySaturation, e.NonlinearScaling};
    EXPECT_EQ(got, expected);
    // What the escapes answer comes from there.
    EXPECT_EQ(
        Send(QXGM_UTIL_OVERLAY_COLOUR, {3, 0}, 16).output,
        (std::vector<ULONG>{e.OverlayBrightness, e.OverlayContrast, e.OverlayHue, e.OverlaySaturation}));
    EXPECT_EQ(Send(QXGM_UTIL_TINTORA, {3}, 8).output,
              (std::vector<ULONG>{e.TintoraMode, e.TintoraMode == 0x400 ? e.TintoraColour : e.TintoraLevel}));
}

// The initialiser is positional: changing the order of the structure's members would shift these
// values and the 'expected' lists below without a compile error.
const QxgmVideoSettings kDefaults = {0, 0, 0, 0x80808080, 0, 0, 0x1EE11E, 0, 750, 10000, 0, 10000, 0};

// The numbers differ from one another and from the defaults, so a setting loaded from the wrong
// name, or not loaded, shows up. Mode 0x400 also makes the "current" query in the test take its
// colour branch.
const std::vector<std::pair<const char *, ULONG>> kEveryValue = {
    {"QxGDW_DisableTintoraFunc", 1},
    {"QxGDW_TintoraMode", 0x400},
    {"QxGDW_TintoraLevel", 5},
    {"QxGDW_TintoraColor", 0x00A08070},
    {"QxGDW_MedianFilter", 2},
    {"QxGDW_CinematicMode", 3},
    {"QxGDW_TonalAdjustment", 0x102030},
    {"QxGDW_OverlayDisplayDevice", 0x28},
    {"QxGDW_OverlayBrightness", 11},
    {"QxGDW_OverlayContrast", 12},
    {"QxGDW_OverlayHue", 13},
    {"QxGDW_OverlaySaturation", 14},
    {"QxGDW_NonlinearScaling", 15},
};

// The names become part of the test names, where GoogleTest accepts letters and digits but no
// spaces. 0xFFFFFF9C is -100 as a signed word, which checks that a negative hue passes through the
// start unchanged.
INSTANTIATE_TEST_SUITE_P(
    Registry, ColourDefaultsTest,
    ::testing::Values(ReaderCase{"NothingStored", {}, false, kDefaults},
                      ReaderCase{"EveryValueStored",
                                 kEveryValue,
                                 false,
                                 {1, 0x400, 5, 0x00A08070, 2, 3, 0x102030, 0x28, 11, 12, 13, 14, 15}},
                      ReaderCase{"ValuesOfTheWrongSize", kEveryValue, true, kDefaults},
                      ReaderCase{"SomeStored",
                                 {{"QxGDW_OverlayHue", 0xFFFFFF9C}, {"QxGDW_TintoraLevel", 2}},
                                 false,
                                 {0, 0, 2, 0x80808080, 0, 0, 0x1EE11E, 0, 750, 10000, 0xFFFFFF9C, 10000, 0}}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// The register dump.

class RegisterDumpTest : public VideoColourTest
{
  protected:
    void SetUp() override
    {
        // The base must run first: the hardware is looked up by the index of the adapter that it
        // sets up.
        VideoColourTest::SetUp();
        hw_ = simdxgk::Hardware(index_);
        bank_ = &simhw::DebugBank::AttachTo(*hw_);
    }
    // A record with every byte 0x5A and the request word given.
    static std::vector<UCHAR> Record(ULONG request)
    {
        // The 0x5A filler shows which bytes the dump leaves alone, as kUntouched does for the
        // utility answers.
        std::vector<UCHAR> record(sizeof(QxgmRegisterDump), 0x5A);
        std::memcpy(record.data(), &request, sizeof request);
        return record;
    }
    // What the dump must hold after a read.
    std::vector<UCHAR> Expected(ULONG request) const
    {
        std::vector<UCHAR> record = Record(request);
        for (ULONG group = 0; group < 4; group++) {
            // The record has 8 leading bytes and four groups of 128, 520 in all. In a group,
            // register k at a given index goes to byte index + 8 * k, so index 7 of register 9
            // lands at byte 79, which is offset 87 for the first group. Register 10 follows at
            // byte 80, and bytes 88 to 127 keep the filler.
            UCHAR *bytes = record.data() + 8 + 128 * group;
            for (ULONG index = 0; index < 8; index++) {
                for (ULONG k = 0; k < 10; k++)
                    bytes[index + 8 * k] = bank_->Value(index, k);
                bytes[80 + index] = bank_->Value(index, 10);
            }
        }
        return record;
    }
    std::vector<uint32_t> ByteWrites(uint32_t offset) const
    {
        // Keeps the values in the order they were written, so that comparing the result checks the
        // sequence as well as the values. Writes of another width to the same offset are left out.
        std::vector<uint32_t> writes;
        for (const simhw::Access &a : hw_->Log().Entries())
            if (a.space == simhw::Space::Mmio && a.op == simhw::Op::Write && a.offset == offset &&
                a.width == 1)
                writes.push_back(a.value);
        return writes;
    }
    simhw::Adapter *hw_ = nullptr;
    simhw::DebugBank *bank_ = nullptr;
};

TEST_F(RegisterDumpTest, ReadsTheBankAtEveryIndexIntoEveryGroup)
{
    // Marks the corners and the middle of the bank with different values, so that swapping index
    // and register, or stopping one short, changes the record.
    bank_->Set(0, 0, 0xA1);
    bank_->Set(7, 9, 0xB2);
    bank_->Set(3, 10, 0xC3);
    bank_->Set(5, 4, 0xD4);
    const D3DKMT_HANDLE device = NewDevice();
    const uint64_t locks = simnt::MutexAcquisitions(&QxgmControl(Adapter())->DumpLock);
    // Clears what creating the device and the start may have logged, so that the writes compared
    // below come from the dumps alone.
    hw_->Log().Clear();

    // A request with just the top bit set must read the bank like request 1, and the request word
    // itself must come back unchanged.
    for (ULONG request : {1u, 0x80000000u}) {
        SCOPED_TRACE(request);
        std::vector<UCHAR> record = Record(request);
        EXPECT_EQ(Escape(record.data(), 520, 0, device), STATUS_SUCCESS);
        EXPECT_EQ(record, Expected(request));
    }
    // One acquisition for each of the two dumps: the lock is held over the whole read and not
    // taken again per group, since the window and index registers are shared state.
    EXPECT_EQ(simnt::MutexAcquisitions(&QxgmControl(Adapter())->DumpLock), locks + 2);
    // Per read: the window, the bank for each group, the indices in order.
    std::vector<uint32_t> selects = {0x42, 2, 2, 2, 2}, indices = {0};
    for (ULONG group = 0; group < 4; group++)
        for (uint32_t index = 0; index < 8; index++)
            indices.push_back(index);
    selects.insert(selects.end(), selects.begin(), selects.end());
    indices.insert(indices.end(), indices.begin(), indices.end());
    EXPECT_EQ(ByteWrites(0x862A), selects);
    EXPECT_EQ(ByteWrites(0x8B6C), indices);
}

TEST_F(RegisterDumpTest, RequestZeroRestoresTheWindowAndReadsNothing)
{
    const D3DKMT_HANDLE device = NewDevice();
    hw_->Log().Clear();
    // Request 0 must leave the record exactly as sent, so the expected record is simply built
    // again.
    std::vector<UCHAR> record = Record(0);
    EXPECT_EQ(Escape(record.data(), 520, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(record, Record(0));
    EXPECT_EQ(ByteWrites(0x862A), std::vector<uint32_t>{0x42});
    EXPECT_EQ(ByteWrites(0x8B6C), std::vector<uint32_t>{0x80});
    // These two offsets must see no reads at all, which separates restoring the window from a dump
    // whose bytes were merely not copied back.
    EXPECT_EQ(hw_->Log().Count(simhw::Space::Mmio, simhw::Op::Read, 0x8B6D), 0u);
    EXPECT_EQ(hw_->Log().Count(simhw::Space::Mmio, simhw::Op::Read, 0x8B7F), 0u);
}

// Only a caller that names a device it created here is served; any other
// gets STATUS_ACCESS_DENIED and no register is touched.
TEST_F(RegisterDumpTest, CallersWithoutTheirOwnDeviceAreDenied)
{
    const D3DKMT_HANDLE device = NewDevice();
    // Taken while the owner is the current process, so the record can later be handed to the
    // driver under another process.
    QxgmDevice *const record = DeviceRecord(device);
    const HANDLE owner = PsGetCurrentProcessId();
    struct Case {
        const char *name;
        bool viaGraphicsKernel; // the device record handed to the driver as is
        HANDLE process;         // the caller
        bool withDevice;
        NTSTATUS status;
    };
    const HANDLE other = simnt::StartProcess();
    // The last two processes matter as a pair: the same device record is refused for the other
    // process and served for its owner, so the refusal depends on who calls and not on the path
    // taken.
    const Case cases[] = {
        {"no device", false, owner, false, STATUS_ACCESS_DENIED},
        {"another process's device", true, other, true, STATUS_ACCESS_DENIED},
        {"no device from the graphics kernel", true, owner, false, STATUS_ACCESS_DENIED},
        {"own device", true, owner, true, STATUS_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        simnt::SwitchProcess(c.process);
        hw_->Log().Clear();
        std::vector<UCHAR> dump = Record(1);
        const NTSTATUS status = c.viaGraphicsKernel ? simdxgk::Escape(index_, c.withDevice ? record : nullptr,
                                                                      0, dump.data(), 520, nullptr)
                                                    : Escape(dump.data(), 520, 0, c.withDevice ? device : 0);
        EXPECT_EQ(status, c.status);
        const bool served = c.status == STATUS_SUCCESS;
        EXPECT_EQ(dump, served ? Expected(1) : Record(1));
        EXPECT_EQ(ByteWrites(0x862A).empty(), !served);
        // Goes back to the owner before the next case and before the fixture is torn down, since
        // the device belongs to that process.
        simnt::SwitchProcess(owner);
    }
}

struct DumpChip {
    const char *name;
    BoardSetup (*board)();
};

class DumpChipTest : public VideoColourTest, public ::testing::WithParamInterface<DumpChip>
{
  protected:
    BoardSetup Board() const override { return GetParam().board(); }
};

// Chips without the bank answer the dump with success and read nothing.
TEST_P(DumpChipTest, OtherGenerationsReadNothing)
{
    simhw::Adapter *hw = simdxgk::Hardware(index_);
    // The bank is attached even though these chips must not use it, so the check rests on the
    // driver's choice and not on the simulated hardware lacking the registers.
    simhw::DebugBank::AttachTo(*hw);
    const D3DKMT_HANDLE device = NewDevice();
    hw->Log().Clear();
    std::vector<UCHAR> record(520, 0x5A);
    // Makes the request word nonzero: with the filler in its other bytes it is 0x5A5A5A01, which
    // is a read request on a chip that has the bank.
    record[0] = 1;
    const std::vector<UCHAR> sent = record;
    EXPECT_EQ(Escape(record.data(), 520, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(record, sent);
    EXPECT_EQ(hw->Log().Count(simhw::Space::Mmio, simhw::Op::Write, 0x862A), 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, DumpChipTest,
                         ::testing::Values(DumpChip{"Family9", Family9Board},
                                           DumpChip{"Family17", Family17Board}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
