// The per-mode settings a source-mode request re-evaluates: the capability
// bits (the cursor, the progressive source, the panel's alignment, the
// copied display bits), the clone copy's rotation in the buffer shared with
// user mode, the TV outputs' shrink flags and relaxed ordering at the
// adapter's bridge under rotation.
#include <sim/pci.h>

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

struct ShrinkCase {
    const char *name;
    ULONG monitors;
    ULONG shown; // DisplayOutsPreferred of the request
    ULONG after; // the TV and HDTV shrink flags after it
};

class ShrinkFlagsTest : public ModeSetTest, public ::testing::WithParamInterface<ShrinkCase>
{
};

TEST_P(ShrinkFlagsTest, ADigitalOrTvOutputEndsTheShrink)
{
    const ShrinkCase &c = GetParam();
    StartBoard(c.monitors);
    ASSERT_EQ(adapter_->Display.Modes.initialisedDevices & c.shown, c.shown);
    QxgmDeviceRecord *tv = QxgmGetDeviceRecord(adapter_, QXGM_DEVICE_TV);
    QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter_, QXGM_DEVICE_HDTV);
    ASSERT_TRUE(tv && hdtv);
    tv->shrinkOn = hdtv->shrinkOn = 1;
    adapter_->Display.DisplayOutsPreferred = c.shown;
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(tv->shrinkOn, c.after);
    EXPECT_EQ(hdtv->shrinkOn, c.after);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ShrinkFlagsTest,
                         ::testing::Values(ShrinkCase{"Hdmi", kCrt | kHdmi1, kHdmi1, 0},
                                           ShrinkCase{"DisplayPortBesideCrt", kCrt | kDp5, kCrt | kDp5, 0},
                                           ShrinkCase{"CrtAlone", kCrt, kCrt, 1},
                                           ShrinkCase{"Panel", kLcd, kLcd, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

// Relaxed ordering at the adapter's bridge (Device Control bit 4) across two
// source-mode requests with the rotations given.
struct OrderingCase {
    const char *name;
    ULONG os;
    bool onAtStart;    // the bridge has relaxed ordering on when the adapter starts
    ULONG rotation[2]; // of the two requests
    bool forceOn[2];   // the bridge's bit is set again before the request
    bool resume[2];    // the request is the first after a resume
    UCHAR after[2];    // Device Control's low byte after each request
    bool extended = false; // the CRT and the HDMI monitor on two sources
};

// A host bridge with a PCI Express capability whose Device Control has
// relaxed ordering on or off when the adapter starts.
class BridgeOrderingTest : public ModeSetTest
{
  protected:
    static constexpr uint32_t kCap = 0x50, kControl = kCap + simhw::kPcieDeviceControl;

    virtual bool OnAtStart() const { return true; }
    void BeforeStart() override
    {
        simhw::PciFunction &bridge = simhw::HostBridge();
        bridge.AddCapability(kCap, simhw::kCapPciExpress, 0x3C);
        bridge.SetWritable(kControl, 2, 0xFFFF);
        bridge.Set16(kControl, OnAtStart() ? 0x2010 : 0x2000);
    }
};

class RotationOrderingTest : public BridgeOrderingTest, public ::testing::WithParamInterface<OrderingCase>
{
  protected:
    bool OnAtStart() const override { return GetParam().onAtStart; }
};

TEST_P(RotationOrderingTest, RotationSwitchesRelaxedOrdering)
{
    const OrderingCase &c = GetParam();
    const ULONG shown = c.extended ? kCrt | kHdmi1 : kCrt;
    StartBoard(shown, c.os);
    EXPECT_EQ(adapter_->Hw.RelaxedOrderingMarker, c.onAtStart ? 1 : 0);
    ASSERT_FALSE(adapter_->Display.FirstModeSetDone);
    adapter_->Display.DisplayOutsPreferred = shown;
    adapter_->Display.SeparateSources = c.extended ? TRUE : FALSE;
    simhw::PciFunction &bridge = simhw::HostBridge();
    for (int i = 0; i < 2; i++) {
        if (c.forceOn[i])
            bridge.Set16(kControl, bridge.Get16(kControl) | 0x10);
        adapter_->Power.SuspendOrHibInProgress = c.resume[i] ? TRUE : FALSE;
        ASSERT_EQ(Request({1024, 768, 6000, 32, 0, 0, c.rotation[i]}), 0u) << "request " << i;
        EXPECT_EQ(bridge.Get8(kControl), c.after[i]) << "request " << i;
        EXPECT_EQ(bridge.Get8(kControl + 1), 0x20) << "the other bits are kept";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, RotationOrderingTest,
    ::testing::Values(
        // OS 0x600: rotations 2-4 are rotated, 1 is upright.
        OrderingCase{"RotatedThenUpright", 0x600, true, {2, 1}, {false, false}, {false, false}, {0x00, 0x10}},
        OrderingCase{"UprightKeepsItOn", 0x600, true, {1, 1}, {false, false}, {false, false}, {0x10, 0x10}},
        // OS 0x601 takes the stored value as it is: only 0 is upright.
        OrderingCase{"StoredValueOn601", 0x601, true, {1, 0}, {false, false}, {false, false}, {0x00, 0x10}},
        // Off at start: the first mode set still switches it off; later ones
        // leave the bridge alone, except the first after a resume.
        OrderingCase{"OffAtStart", 0x600, false, {3, 4}, {true, true}, {false, false}, {0x00, 0x10}},
        OrderingCase{"OffAtStartResumed", 0x600, false, {3, 4}, {true, true}, {false, true}, {0x00, 0x00}},
        // An extended desktop counts any rotation as 1, which OS 0x600 reads
        // as upright.
        OrderingCase{
            "ExtendedOn600", 0x600, true, {2, 3}, {false, false}, {false, false}, {0x10, 0x10}, true}),
    [](const auto &row) { return std::string(row.param.name); });

// A sleep of the machine whose bridge comes back with relaxed ordering on:
// the adapter's power-up switches it off again while a source is rotated
// (no VidPN is committed, so no mode set runs on the wake).
struct PowerUpOrderingCase {
    const char *name;
    ULONG rotation;
    UCHAR after; // Device Control's low byte after the wake
};

class PowerUpOrderingTest : public BridgeOrderingTest, public ::testing::WithParamInterface<PowerUpOrderingCase>
{
};

TEST_P(PowerUpOrderingTest, PowerUpAppliesTheRotation)
{
    const PowerUpOrderingCase &c = GetParam();
    StartBoard(kCrt, 0x600);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_EQ(Request({1024, 768, 6000, 32, 0, 0, c.rotation}), 0u);
    ASSERT_TRUE(adapter_->Display.FirstModeSetDone);
    simhw::PciFunction &bridge = simhw::HostBridge();
    ASSERT_EQ(simdxgk::SleepAndWake(index_, PowerActionSleep,
                                    [&]() { bridge.Set16(kControl, bridge.Get16(kControl) | 0x10); }),
              STATUS_SUCCESS);
    EXPECT_EQ(bridge.Get8(kControl), c.after);
    EXPECT_EQ(bridge.Get8(kControl + 1), 0x20) << "the other bits are kept";
}

INSTANTIATE_TEST_SUITE_P(Rotations, PowerUpOrderingTest,
                         ::testing::Values(PowerUpOrderingCase{"Rotated", 2, 0x00},
                                           PowerUpOrderingCase{"Upright", 1, 0x10}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace display_test
