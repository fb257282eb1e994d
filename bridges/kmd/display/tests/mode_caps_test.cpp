// The capability bits a source-mode request re-evaluates (the cursor, the
// progressive source, the panel's alignment, the copied display bits) and
// the clone copy's rotation in the buffer shared with user mode.
#include "display/tests/mode_set_fixture.h"

namespace display_test
{
namespace
{

constexpr ULONG kAlignment = 0x1, kCursor = 0x10000, kProgressive = 0x40000;
constexpr ULONG kCopied = 0x4 | 0x8 | 0x800000 | 0x1000000;

struct CapsCase {
    const char *name;
    ULONG offered; // the display capability word
    ULONG width, height, scan;
    ULONG softwareCursor; // "UseSoftwareCursor"; 0: absent
    ULONG panel;          // the panel's native size
    ULONG before;         // ActivatedCaps before the request
    ULONG after;          // ActivatedCaps after it
};

class ModeCapsTest : public ModeSetTest, public ::testing::WithParamInterface<CapsCase>
{
};

TEST_P(ModeCapsTest, TheRequestReevaluatesTheBits)
{
    const CapsCase &c = GetParam();
    std::map<std::u16string, ULONG> options;
    if (c.softwareCursor)
        options[u"UseSoftwareCursor"] = c.softwareCursor;
    StartBoard(kCrt, 0x601, options);
    ASSERT_NE(adapter_->Hw.ChipClass, static_cast<ULONG>(QXGM_CHIP_CLASS_8E00));
    QxgmDeviceRecord *panel = QxgmGetDeviceRecord(adapter_, kLcd);
    ASSERT_NE(panel, nullptr);
    panel->nativeSize = c.panel;
    adapter_->Hw.DisplayCaps = c.offered;
    adapter_->Hw.ActivatedCaps = c.before;
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Request({c.width, c.height, 6000, 32, 0, c.scan});
    EXPECT_EQ(adapter_->Hw.ActivatedCaps, c.after);
}

constexpr ULONG kWhole = 1280u << 16 | 800;

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeCapsTest,
    ::testing::Values(
        CapsCase{"CursorAt800x600", kCursor, 800, 600, 0, 0, kWhole, 0, kCursor},
        CapsCase{"NoCursorAt320x200", kCursor, 320, 200, 0, 0, kWhole, kCursor, 0},
        CapsCase{"SoftwareCursorOption", kCursor, 800, 600, 0, 1, kWhole, kCursor, 0},
        CapsCase{"AnotherCursorOptionValue", kCursor, 800, 600, 0, 2, kWhole, 0, kCursor},
        CapsCase{"NoOfferNoCursor", 0, 800, 600, 0, 0, kWhole, kCursor, 0},
        CapsCase{"ProgressiveSource", kProgressive, 1024, 768, 0, 0, kWhole, 0, kProgressive},
        CapsCase{"InterlacedSource", kProgressive, 1024, 768, 2, 0, kWhole, kProgressive, 0},
        CapsCase{"ProgressiveNotOfferedIsKept", 0, 1024, 768, 2, 0, kWhole, kProgressive, kProgressive},
        CapsCase{"CopiedBitsAreNeverCleared", kCopied, 1024, 768, 0, 0, kWhole, 0x8, kCopied},
        CapsCase{"PanelLinesNotWholeBlocks", 0, 1024, 768, 0, 0, 1400u << 16 | 1050, 0, kAlignment},
        CapsCase{"PanelLineNotWholeUnits", 0, 1024, 768, 0, 0, 1366u << 16 | 768, 0, kAlignment},
        CapsCase{"PanelWhole", 0, 1024, 768, 0, 0, kWhole, kAlignment, 0}),
    [](const auto &row) { return std::string(row.param.name); });

struct CloneRotationCase {
    const char *name;
    ULONG degree;   // "QxGDW_CLONEVIEW_ROTATION_DEGREE"; 0: absent
    bool separate;  // an extended desktop instead of a clone
    ULONG on;       // shared word 12
    ULONG rotation; // shared word 13
};

class CloneRotationTest : public ModeSetTest, public ::testing::WithParamInterface<CloneRotationCase>
{
};

TEST_P(CloneRotationTest, TheCloneCopysRotationIsShared)
{
    const CloneRotationCase &c = GetParam();
    std::map<std::u16string, ULONG> options = {{u"QxGDW_CLONEVIEW_ROTATION_SUPPORT", 1}};
    if (c.degree)
        options[u"QxGDW_CLONEVIEW_ROTATION_DEGREE"] = c.degree;
    StartBoard(kCrt | kHdmi1, 0x601, options);
    PULONG shared = adapter_->ClockShared;
    ASSERT_NE(shared, nullptr);
    // Words a test can tell from what the request writes.
    for (ULONG word = 12; word < 16; word++)
        shared[word] = 0xEEEE;
    adapter_->Display.DisplayOutsPreferred = kCrt | kHdmi1;
    adapter_->Display.SeparateSources = c.separate ? TRUE : FALSE;
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(shared[12], c.on);
    EXPECT_EQ(shared[13], c.rotation);
    if (c.on == 1) {
        const ULONG iga = adapter_->Display.ModeSet.sources[0].secondIga;
        ASSERT_LT(iga, 2u);
        const QxgmModeSetRecord &last = adapter_->Display.ModeSet.igas[iga].lastRecord;
        EXPECT_NE(last.viewWidth, 0u);
        EXPECT_EQ(shared[14], last.viewWidth);
        EXPECT_EQ(shared[15], last.viewHeight);
        EXPECT_EQ(adapter_->Display.ModeSet.cloneRotationDegree, c.degree);
    } else {
        EXPECT_EQ(shared[14], 0xEEEEu) << "the view words are left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Degrees, CloneRotationTest,
                         ::testing::Values(CloneRotationCase{"Degree3", 3, false, 1, 3},
                                           CloneRotationCase{"Degree16", 16, false, 1, 4},
                                           CloneRotationCase{"Degree19", 19, false, 1, 2},
                                           CloneRotationCase{"AnotherDegree", 7, false, 1, 1},
                                           CloneRotationCase{"Extended", 16, true, 0, 1},
                                           CloneRotationCase{"DegreeAbsent", 0, false, 0xEEEE, 0xEEEE}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace display_test
