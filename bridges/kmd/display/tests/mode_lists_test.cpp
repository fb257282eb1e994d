// Device mode lists on a started adapter: the video BIOS's entries in, the
// device's sorted, pruned list out; the look-ups on it; the device set-ups
// by kind of sink.
#include <algorithm>
#include <cstring>

#include "hardware/chip_caps.h"
#include "display/display_start.h"
#include "edid_writer.h"
#include "mode_fixture.h"

namespace display_test
{
namespace
{

// One row of the pipeline test: what the video BIOS answers, how the adapter is altered
// beforehand, and the two lists that must come out. The rows' modes read width, height, refresh in
// hundredths of a hertz, scan mask; the format mask comes last.
struct PipelineCase {
    const char *name;
    std::vector<BiosMode> bios;
    std::vector<Mode> list;     // the device's mode list
    std::vector<Mode> combined; // its combined list (empty: the same)
    // Runs on the started adapter before the rebuild, so what it writes to the record or the
    // adapter takes part in the pruning. A plain function pointer, so the rows' lambdas cannot
    // capture anything.
    void (*prepare)(QxgmAdapter *) = nullptr;
    std::vector<QxgmCustomModeEntry> custom = {};
};

class PipelineTest : public ModeListTest, public ::testing::WithParamInterface<PipelineCase>
{
};

// The start has already built a list, so the row's entries are scripted afterwards and the list is
// built a second time. Anything the row alters has to be in place before that Rebuild.
TEST_P(PipelineTest, BiosEntriesBecomeTheDeviceList)
{
    const PipelineCase &c = GetParam();
    StartWithCrt();
    if (c.prepare)
        c.prepare(adapter_);
    QxgmCustomModeEntry *table = nullptr;
    if (!c.custom.empty()) {
        // The slot keeps this table after the test body ends, so it comes from the driver's pool
        // and not from the row's vector. It has room for the full QXGM_CUSTOM_MODES_MAX entries,
        // however few the row fills.
        table = static_cast<QxgmCustomModeEntry *>(
            QxgmAllocatePool(0, QXGM_CUSTOM_MODES_MAX * sizeof(QxgmCustomModeEntry), QXGM_POOL_TAG));
        std::copy(c.custom.begin(), c.custom.end(), table);
        QxgmCustomModeTable &slot = adapter_->Display.Modes.customModes[QxgmDeviceBitToNameIndex(kCrt)];
        // The start may have left a table in the slot; it is released before the slot is
        // overwritten, as its pointer is lost then.
        QxgmFreePool(slot.entries);
        slot = {static_cast<ULONG>(c.custom.size()), table};
        Record(kCrt).customModesOn = 1;
    }
    ScriptDeviceModes(kCrt, c.bios);
    Rebuild(kCrt);
    EXPECT_EQ(Modes(DeviceModes(kCrt).modes), c.list);
    EXPECT_EQ(Modes(DeviceModes(kCrt).combined), c.combined.empty() ? c.list : c.combined);
    EXPECT_EQ(DeviceModes(kCrt).bios.count, c.bios.size()) << "the converted list keeps every entry";
}

// An entry given by size and refresh alone comes out with scan mask 1 and format mask 7. Pruning
// takes a zero width or refresh, anything under 100 (1 Hz), a height of 4097 where 4096 stays, and
// a width of 8192. Without a monitor's range a fixed ceiling applies, which 151 Hz already
// exceeds; with a range of 50 to 85 Hz, 49 and 86 Hz go while 85 stays.
const PipelineCase kPipelineCases[] = {
    {"Pruned",
     {{640, 400, 7000}, {1024, 768, 0}, {1024, 768, 16000}, {800, 600, 6000}, {0, 600, 6000}},
     {{800, 600, 6000, 1, 0x07}},
     {}},
    {"PrunedBeyondTheChipAndBelowOneHertz",
     {{1024, 768, 50}, {1024, 768, 99}, {1024, 768, 100}, {2048, 4097, 6000}, {2048, 4096, 6000}, {8192, 1080, 6000}},
     {{1024, 768, 100, 1, 7}, {2048, 4096, 6000, 1, 7}},
     {}},
    {"BoundedByTheMonitorsRangeNotTheFixedCeiling",
     {{1024, 768, 4900}, {1024, 768, 8500}, {1024, 768, 8600}, {1280, 1024, 16500}, {1280, 1024, 6001}},
     {{1024, 768, 8500, 1, 7}, {1280, 1024, 6001, 1, 7}},
     {},
     [](QxgmAdapter *a) {
         // The monitor's range is 50 to 85 Hz; 1280 x 1024 at 60.01 Hz is its own timing.
         QxgmDeviceRecord &crt = *QxgmGetDeviceRecord(a, kCrt);
         // Written straight into the record, as if the monitor had been read, so that Rebuild
         // finds a valid EDID without a DDC transfer.
         const std::vector<uint8_t> edid = Edid("multisync_crt.bin");
         std::memcpy(crt.edid, edid.data(), edid.size());
         crt.edidValid = 1;
     }},
    {"OwnTimingsBeyondTheFixedCeiling",
     {{1920, 1080, 16500}, {1920, 1080, 15100}, {1920, 1080, 6000}},
     {{1920, 1080, 6000, 1, 7}, {1920, 1080, 16500, 1, 7}},
     {},
     [](QxgmAdapter *a) {
         // No range descriptor: the ceiling holds for all but the monitor's own timings.
         QxgmDeviceRecord &crt = *QxgmGetDeviceRecord(a, kCrt);
         // Of the two rates above the ceiling, 165 Hz stays because this panel lists it itself,
         // and 151 Hz goes because it does not.
         std::vector<uint8_t> edid = Edid("panel_165hz.bin");
         std::memset(edid.data() + 90, 0, 18); // the range descriptor goes
         edid[93] = 0x10;                      // a dummy descriptor
         uint8_t sum = 0;
         // An EDID block's 128 bytes must add up to 0 modulo 256, so the edit above calls for a
         // new last byte. The sum leaves that byte out: a sum of 0x30 gives 0xD0, and a sum of 0
         // gives 0x100, which the cast turns into 0.
         for (int i = 0; i < 127; i++)
             sum = static_cast<uint8_t>(sum + edid[i]);
         edid[127] = static_cast<uint8_t>(0x100 - sum);
         std::memcpy(crt.edid, edid.data(), edid.size());
         crt.edidValid = 1;
     }},
    {"SortedBySizeThenRefresh",
     {{1024, 768, 7500}, {800, 600, 6000}, {1024, 768, 6000}, {800, 768, 6000}},
     {{800, 600, 6000, 1, 7}, {800, 768, 6000, 1, 7}, {1024, 768, 6000, 1, 7}, {1024, 768, 7500, 1, 7}},
     {}},
    {"SpanWidthLimitOnFamily12",
     {{2560, 1600, 6000}, {2047, 1080, 6000}, {1920, 1080, 6000}},
     {{1920, 1080, 6000, 1, 7}, {2047, 1080, 6000, 1, 7}},
     {},
     [](QxgmAdapter *a) {
         // The width limit of a span depends on the family: here 2560 goes and 2047 stays, while
         // in the next row, with the family left as started, 4096 goes and 4095 stays.
         a->Hw.ChipFamily = QXGM_FAMILY_12;
         a->Display.Modes.spanAdapterCount = 2;
     }},
    {"SpanWidthLimitOtherFamilies",
     {{4096, 2160, 6000}, {4095, 2160, 6000}},
     {{4095, 2160, 6000, 1, 7}},
     {},
     [](QxgmAdapter *a) { a->Display.Modes.spanAdapterCount = 2; }},
    {"DuplicateLaterPreferredOriginWins",
     {{1024, 768, 6000, 1, 0, 0x01}, {1024, 768, 6000, 2, 1, 0x02}},
     {{1024, 768, 6000, 3, 0x03}},
     {}},
    {"DuplicatesOfOneOriginMergeIntoTheFirst",
     {{1024, 768, 6000, 1, 0, 0x01}, {1024, 768, 6000, 1, 0, 0x04}, {1024, 768, 6000, 2, 0, 0x02}},
     {{1024, 768, 6000, 3, 0x07}},
     {}},
    {"CustomModeEqualToBiosMode",
     {{1024, 768, 6000, 1, 0, 0x02}},
     {{1024, 768, 6000, 1, 0xBB}},
     {},
     nullptr,
     {{kCrt, 0, 0, 0, 1024u << 16 | 768, 4, 6000}, {kCrt, 0, 1, 0, 1024u << 16 | 768, 4, 6000}}},
    {"NearModesMergeInTheCombinedList",
     {{1280, 720, 5994, 1, 2, 0x01}, {1280, 720, 6000, 2, 0, 0x02}, {1280, 720, 6050, 1, 2, 0x04}},
     {{1280, 720, 5994, 1, 0x01}, {1280, 720, 6000, 2, 0x02}, {1280, 720, 6050, 1, 0x04}},
     {{1280, 720, 6000, 3, 0x03}, {1280, 720, 6050, 1, 0x04}}},
};

// In the merging rows the masks of equal modes are united: scan masks 1, 1 and 2 give 3, format
// masks 1, 4 and 2 give 7. Near rates merge in the combined list only: 59.94 and 60 Hz are 6 apart
// and become one entry at 6000, but 6050 is exactly 50 away from that and stays by itself.
INSTANTIATE_TEST_SUITE_P(Cases, PipelineTest, ::testing::ValuesIn(kPipelineCases),
                         [](const auto &row) { return std::string(row.param.name); });

// What the monitor lists itself survives its range descriptor: an HDMI
// monitor whose range says 56-76 Hz keeps its CEA 1080p at 50 Hz, its
// established 720 x 400 at 88 Hz and its standard 1280 x 1024 at 85 Hz;
// modes it lists inside the range stay too.
TEST_F(ModeListTest, TheMonitorsOwnTimingsOutsideItsRangeStay)
{
    // The video codes 16, 31 and 4 are 1080p at 60 Hz, 1080p at 50 Hz and 720p at 60 Hz. The 50 Hz
    // mode is named by code 31 alone, since the detailed timing is the 60 Hz one.
    const std::vector<uint8_t> edid =
        EdidWriter()
            .Established(35, 6) // 720 x 400 at 88 Hz
            .Established(35, 5) // 640 x 480 at 60 Hz
            .Standard(0, 1280, 2, 85)
            .Detailed({14850, 1920, 280, 1080, 45, 88, 44, 4, 5}) // 1080p60
            .Range(56, 76, 30, 83, 170)
            .Cea({VideoBlock({16, 31, 4}), HdmiVendorBlock()})
            .Done();
    Board board;
    board.supported = kCrt | kLcd | kHdmi1;
    Add(board);
    // The monitor is attached before the start, so the first list checked below is the one the
    // start built from this EDID.
    Attach(kHdmi1, simhw::Sink::Hdmi, edid, 1, 1);
    Start();
    const std::vector<Mode> list = Modes(DeviceModes(kHdmi1).modes);
    struct Listed {
        ULONG width, height, hertz;
    };
    for (const Listed &m : {Listed{720, 400, 88}, Listed{640, 480, 60}, Listed{1280, 1024, 85},
                            Listed{1920, 1080, 60}, Listed{1920, 1080, 50}, Listed{1280, 720, 60}}) {
        // The listed rates are whole hertz and the driver's are hundredths, so they are rounded
        // before comparing: 5994 becomes 6044 / 100 = 60, and 6001 becomes 60 as well.
        const bool found = std::any_of(list.begin(), list.end(), [&](const Mode &x) {
            return x.width == m.width && x.height == m.height && (x.refresh + 50) / 100 == m.hertz;
        });
        EXPECT_TRUE(found) << m.width << "x" << m.height << "@" << m.hertz;
    }
    // A mode the monitor does not list is still bounded by the range.
    ScriptDeviceModes(kHdmi1, {{1920, 1080, 5000}, {1600, 1200, 5000}, {1600, 1200, 6000}});
    // Both 50 Hz entries are below the range's 56 Hz. 1920 x 1080 survives because the monitor
    // lists it, 1600 x 1200 does not, and its 60 Hz entry stays for being inside the range.
    Rebuild(kHdmi1);
    EXPECT_EQ(Modes(DeviceModes(kHdmi1).modes),
              (std::vector<Mode>{{1600, 1200, 6000, 1, 7}, {1920, 1080, 5000, 1, 7}}));
}

// The ordering rules as they read: each position in turn takes the first
// smallest entry left (swapped into place), and two equal entries are
// compared again from the earlier one each time one of them goes.
bool RuleLess(const QxgmModeRecord &a, const QxgmModeRecord &b)
{
    // Only size and refresh count. Entries that differ in origin, flags or masks are equal here,
    // meaning that neither is less than the other, and the duplicate rule relies on that.
    return a.width != b.width     ? a.width < b.width
           : a.height != b.height ? a.height < b.height
                                  : a.refreshRate < b.refreshRate;
}

// The swap makes this sort unstable, and the order it leaves among equals is part of what
// QxgmSortModes must match. For rates 75a, 75b, 60 the first step swaps 60 with 75a and gives 60,
// 75b, 75a; a stable sort would keep 75a ahead of 75b.
void RuleSort(std::vector<QxgmModeRecord> &list)
{
    // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
    for (size_t i = 0; i + 1 < list.size(); i++) {
        size_t smallest = i;
        for (size_t j = i + 1; j < list.size(); j++)
            if (RuleLess(list[j], list[smallest]))
                smallest = j;
        std::swap(list[i], list[smallest]);
    }
}

void RuleRemoveDuplicates(std::vector<QxgmModeRecord> &list)
{
    // Only the masks move over; origin, flags and the remaining words are those of the entry that
    // stays.
    auto unite = [](QxgmModeRecord &into, const QxgmModeRecord &other) {
        into.formatMask |= other.formatMask;
        into.scanMask |= other.scanMask;
    };
    for (size_t i = 0; i < list.size(); i++)
        for (size_t j = i + 1; j < list.size();) {
            // Taken anew on each pass, because the erase below shifts the entries and leaves older
            // references pointing at the wrong ones or past the end.
            QxgmModeRecord &a = list[i], &b = list[j];
            if (RuleLess(a, b) || RuleLess(b, a)) {
                j++;
                continue;
            }
            bool dropEarlier;
            if (a.origin != b.origin) {
                // Between different origins the later entry wins if it has the preferred bit, even
                // when the earlier one has it too; otherwise the earlier one stays. The masks are
                // united in both cases.
                dropEarlier = (b.origin & QXGM_ORIGIN_PREFERRED) != 0;
                dropEarlier ? unite(b, a) : unite(a, b);
            } else if (a.flags & QXGM_MODE_DETAILED_TIMING) {
                // A detailed timing beats a plain entry of the same origin, and the earlier of two
                // detailed timings stays. Neither branch unites the masks, so what only the
                // dropped entry offered is gone.
                dropEarlier = false;
            } else if (b.flags & QXGM_MODE_DETAILED_TIMING) {
                dropEarlier = true;
            } else {
                // Between two plain entries of one origin the lower BIOS refresh wins; on a tie
                // the earlier entry stays.
                dropEarlier = a.biosRefreshRate > b.biosRefreshRate;
                dropEarlier ? unite(b, a) : unite(a, b);
            }
            list.erase(list.begin() + std::ptrdiff_t(dropEarlier ? i : j));
            // If the earlier entry was dropped, its successor now sits at i and has to be compared
            // with all that follow, so j starts over. The outer index does not move until nothing
            // equal to entry i is left.
            j = i + 1;
        }
}

TEST(ModeOrder, SortAndDuplicateRemovalLeaveWhatTheRulesLeave)
{
    // Few sizes and rates, so that most entries have equals; each entry
    // tells itself apart by its other words.
    uint32_t seed = 12345;
    // A fixed seed gives the same lists on every run. The shift uses the upper half of the state
    // because the low bits of such a generator repeat after a short period.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (size_t count : {2u, 16u, 17u, 50u, 400u}) {
        std::vector<QxgmModeRecord> list(count);
        for (size_t i = 0; i < count; i++) {
            QxgmModeRecord &m = list[i];
            m = {};
            // Three widths, two heights and two rates make 12 different keys, so a list of 16
            // holds at least four entries equal to an earlier one, and a list of 400 at least 388.
            m.width = 640 + 160 * (next() % 3);
            m.height = 480 + 120 * (next() % 2);
            m.refreshRate = next() % 2 ? 6000 : 7500;
            m.biosRefreshRate = next() % 3;
            m.origin = next() % 4;
            m.flags = next() % 3 == 0 ? ULONG(QXGM_MODE_DETAILED_TIMING) : 0u;
            m.formatMask = 1u << (next() % 8);
            m.scanMask = 1u << (next() % 2);
            // A number of its own for each entry, which lets the byte comparison notice when two
            // equal entries have changed places or the wrong one was kept.
            m.baseSize = static_cast<ULONG>(i);
        }
        std::vector<QxgmModeRecord> expected = list;
        RuleSort(expected);
        std::vector<QxgmModeRecord> sorted = list;
        QxgmSortModes(sorted.data(), static_cast<ULONG>(count));
        ASSERT_EQ(std::memcmp(sorted.data(), expected.data(), count * sizeof(QxgmModeRecord)), 0)
            << count << " entries sorted";
        // The rule runs on the sorted list, as the driver's function does; which of two equals is
        // the earlier one depends on the order the sort left.
        RuleRemoveDuplicates(expected);
        const ULONG kept = QxgmRemoveDuplicateModes(sorted.data(), static_cast<ULONG>(count));
        // Has to stop the test on a mismatch: the comparison that follows reads kept records from
        // both arrays.
        ASSERT_EQ(kept, expected.size());
        EXPECT_EQ(std::memcmp(sorted.data(), expected.data(), kept * sizeof(QxgmModeRecord)), 0)
            << count << " entries without duplicates";
        const QxgmModeRecord zero = {};
        for (size_t i = kept; i < count; i++)
            EXPECT_EQ(std::memcmp(&sorted[i], &zero, sizeof zero), 0) << "the freed tail";
    }
}

// Near refreshes as the rule reads: each neighbouring pair of one size
// less than half a hertz apart, one of them near, folds into one entry,
// which then meets the next.
void RuleMergeNear(std::vector<QxgmModeRecord> &list)
{
    auto unite = [](QxgmModeRecord &into, const QxgmModeRecord &other) {
        into.formatMask |= other.formatMask;
        into.scanMask |= other.scanMask;
    };
    // The index moves on only when a pair does not merge, so a surviving entry meets its next
    // neighbour. Distances count from the survivor: near entries at 5990, 6030 and 6070 leave 5990
    // after the first merge, and 6070, now 80 away, stays.
    for (size_t i = 0; i + 1 < list.size();) {
        QxgmModeRecord &a = list[i], &b = list[i + 1];
        // The difference is unsigned and relies on the list being sorted, so that b is not below a
        // once the sizes agree. 50 is half a hertz: 49 apart merges, 50 apart does not.
        const bool near = a.width == b.width && a.height == b.height && b.refreshRate - a.refreshRate < 50 &&
                          ((a.origin | b.origin) & QXGM_ORIGIN_NEAR);
        if (!near) {
            i++;
        } else if (b.origin & QXGM_ORIGIN_NEAR) {
            // The later entry goes if it is near, even when both are, so two near entries keep the
            // lower rate. The other branch is reached when only the earlier one is near, and keeps
            // the later.
            unite(a, b);
            list.erase(list.begin() + std::ptrdiff_t(i + 1));
        } else {
            unite(b, a);
            list.erase(list.begin() + std::ptrdiff_t(i));
        }
    }
}

TEST(ModeOrder, NearMergeLeavesWhatTheRuleLeaves)
{
    uint32_t seed = 777;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (size_t count : {1u, 2u, 3u, 40u, 300u}) {
        std::vector<QxgmModeRecord> list(count);
        for (size_t i = 0; i < count; i++) {
            QxgmModeRecord &m = list[i];
            m = {};
            m.width = 640 + 160 * (next() % 2);
            m.height = 480;
            // The rates run from 5990 to 6060, so neighbours of one size can be equal, a few steps
            // apart, or 50 and more apart, which covers both sides of the limit.
            m.refreshRate = 5990 + 10 * (next() % 8); // runs of near rates
            m.origin = next() % 3 ? ULONG(QXGM_ORIGIN_NEAR) : 1u << (next() % 2);
            m.formatMask = 1u << (next() % 8);
            m.scanMask = 1u << (next() % 2);
            m.baseSize = static_cast<ULONG>(i);
        }
        // Sorted before the copy is taken: the rule looks at neighbours only and both sides must
        // start from the same order.
        QxgmSortModes(list.data(), static_cast<ULONG>(count));
        std::vector<QxgmModeRecord> expected = list;
        RuleMergeNear(expected);
        const ULONG kept = QxgmMergeNearModes(list.data(), static_cast<ULONG>(count));
        ASSERT_EQ(kept, expected.size()) << count;
        EXPECT_EQ(std::memcmp(list.data(), expected.data(), kept * sizeof(QxgmModeRecord)), 0) << count;
        const QxgmModeRecord zero = {};
        for (size_t i = kept; i < count; i++)
            EXPECT_EQ(std::memcmp(&list[i], &zero, sizeof zero), 0) << "the freed tail";
    }
}

TEST_F(ModeListTest, AFailedAllocationKeepsThePreviousLists)
{
    StartWithCrt();
    ScriptDeviceModes(kCrt, {{800, 600, 6000}, {1024, 768, 6000}});
    Rebuild(kCrt);
    const std::vector<Mode> before = Modes(DeviceModes(kCrt).modes);
    ASSERT_EQ(before.size(), 2u);
    // A list that differs from the present one in size and count, so anything of it that gets
    // through a failed rebuild shows up.
    ScriptDeviceModes(kCrt, {{1280, 1024, 6000}});
    // The BIOS buffer, the converted entries, the mode list, the combined list.
    for (unsigned n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        // Makes the n-th allocation from here fail, so each round breaks the rebuild one step
        // later. Passing 0 afterwards turns the failure off before the lists are read.
        simnt::FailPoolAllocation(n);
        Rebuild(kCrt);
        simnt::FailPoolAllocation(0);
        EXPECT_EQ(Modes(DeviceModes(kCrt).modes), before);
        EXPECT_EQ(Modes(DeviceModes(kCrt).combined), before);
        // The converted BIOS entries must stay as well: a count of 1 would mean that they were
        // replaced while the lists built from them were not.
        EXPECT_EQ(DeviceModes(kCrt).bios.count, 2u);
    }
    // The same answer goes through once nothing fails, so it was the failed allocations that held
    // it back above.
    Rebuild(kCrt);
    EXPECT_EQ(Modes(DeviceModes(kCrt).modes), (std::vector<Mode>{{1280, 1024, 6000, 1, 7}}));
}

TEST_F(ModeListTest, ABiosThatAnswersMoreThanTheBufferCountsOnlyTheBuffer)
{
    StartWithCrt();
    // Announces 44 bytes, room for a single entry of 11 ULONGs, whatever the list call reports
    // later.
    simbios::Script("CBiosGetDeviceModeListBufferSize", [](const simbios::Call &call) -> ULONG {
        *reinterpret_cast<PULONG>(call.args[1]) = 44;
        return CBIOS_SUCCESS;
    });
    // Writes one real entry but reports 44000 bytes, as if there were 1000. The count has to be
    // bounded by the buffer's size, or the conversion would read far beyond it.
    simbios::Script("CBiosGetDeviceModeList", [](const simbios::Call &call) -> ULONG {
        auto *words = reinterpret_cast<PULONG>(call.args[1]);
        const ULONG entry[11] = {44, 800, 600, 6000, 1, 0, kCrt, 7, 0, 0, 0};
        std::copy(entry, entry + 11, words);
        *reinterpret_cast<PULONG>(call.args[2]) = 44 * 1000; // claims far more
        return CBIOS_SUCCESS;
    });
    Rebuild(kCrt);
    EXPECT_EQ(Modes(DeviceModes(kCrt).modes), (std::vector<Mode>{{800, 600, 6000, 1, 7}}));
}

TEST_F(ModeListTest, LookUps)
{
    StartWithCrt();
    ScriptDeviceModes(kCrt, {{800, 600, 6000}, {1024, 768, 6000}, {1280, 1024, 6000}, {1280, 1024, 7500}});
    Rebuild(kCrt);
    QxgmDeviceRecord &crt = Record(kCrt);
    // Cleared so that the answers below come from the mode list; a device that follows its source
    // may get the requested size back, as the 85 Hz look-up shows.
    crt.flags &= ~QXGM_DEVFLAG_FOLLOWS_SOURCE;
    const ULONG request = 1000u << 16 | 700;
    ULONG index = 99;
    // For 1000 x 700 at 60 Hz the first entry at least that large is 1024 x 768, the last one that
    // fits inside is 800 x 600, and the last one that covers it is 1280 x 1024. Sizes are packed
    // with the width in the upper 16 bits.
    EXPECT_EQ(QxgmFindDeviceMode(adapter_, &crt, request, 6000, 0, QXGM_FIND_FIRST_COVERING, &index),
              1024u << 16 | 768);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(QxgmFindDeviceMode(adapter_, &crt, request, 6000, 0, QXGM_FIND_LAST_FITTING, &index),
              800u << 16 | 600);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(QxgmFindDeviceMode(adapter_, &crt, request, 6000, 0, QXGM_FIND_LAST_COVERING, &index),
              1280u << 16 | 1024);
    // Nothing qualifies at 85 Hz: a device that follows the source keeps the size.
    crt.flags |= QXGM_DEVFLAG_FOLLOWS_SOURCE;
    // The index is written only on a match, so a caller cannot tell from the returned size alone
    // whether it is valid.
    index = 99;
    EXPECT_EQ(QxgmFindDeviceMode(adapter_, &crt, request, 8500, 0, QXGM_FIND_FIRST_COVERING, &index),
              request);
    EXPECT_EQ(index, 99u);

    // 7000 is 1000 above the 60 Hz entry and 500 below the 75 Hz one, so the latter is closer.
    EXPECT_EQ(QxgmFindClosestRefresh(adapter_, &crt, 1280u << 16 | 1024, 7000), 7500u);
    EXPECT_EQ(QxgmFindClosestRefresh(adapter_, &crt, 1600u << 16 | 1200, 7000), 6000u)
        << "a missing size answers the first entry's refresh";
    // The same kind of search on a bare array and count: 1024 x 768 fits inside 1100 x 1100, while
    // 1280 x 1024 is too wide.
    EXPECT_EQ(QxgmFindLargestFittingMode(adapter_, DeviceModes(kCrt).modes.entries,
                                         DeviceModes(kCrt).modes.count, 1100u << 16 | 1100, 6000, 0,
                                         QXGM_FIND_LAST_FITTING),
              1024u << 16 | 768);

    const QxgmModeList &list = DeviceModes(kCrt).modes;
    QxgmModeRecord wanted = {};
    wanted.width = 1280;
    wanted.height = 1024;
    wanted.refreshRate = 7500;
    wanted.scanMask = 1;
    EXPECT_EQ(QxgmGetModeIndex(adapter_, list.entries, list.count, &wanted), 3u);
    // Size and refresh still match entry 3, but its scan mask lacks bit 2. The answer is then the
    // count, 4, which is one past the last entry and must be checked before it is used as an
    // index.
    wanted.scanMask = 2;
    EXPECT_EQ(QxgmGetModeIndex(adapter_, list.entries, list.count, &wanted), list.count)
        << "absent: the count";
    EXPECT_EQ(QxgmLargestDeviceMode(adapter_, kCrt), 1280u << 16 | 1024);
}

// With no entries the largest-mode look-ups answer 0, and so does the refresh look-up, which has
// no first entry to fall back on. The size look-up hands back the request, and it accepts a null
// index pointer.
TEST_F(ModeListTest, EmptyListsHaveNoLargestMode)
{
    StartWithCrt();
    ScriptDeviceModes(kCrt, {});
    Rebuild(kCrt);
    EXPECT_EQ(DeviceModes(kCrt).modes.count, 0u);
    EXPECT_EQ(QxgmLargestDeviceMode(adapter_, kCrt), 0u);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    EXPECT_EQ(QxgmFindLargestActiveDevice(adapter_), 0u);
    EXPECT_EQ(QxgmFindDeviceMode(adapter_, &Record(kCrt), 1024u << 16 | 768, 6000, 0,
                                 QXGM_FIND_FIRST_COVERING, nullptr),
              1024u << 16 | 768);
    EXPECT_EQ(QxgmFindClosestRefresh(adapter_, &Record(kCrt), 1024u << 16 | 768, 6000), 0u);
}

// ---- Set-ups by kind of sink ----

TEST_F(ModeListTest, CrtWithoutEdid)
{
    StartWithCrt();
    const QxgmDeviceRecord &crt = Record(kCrt);
    EXPECT_EQ(crt.edidValid, 0u);
    EXPECT_EQ(crt.flags, 0xCu);
    // Without an EDID there is no preferred timing, and the preferred size equals the largest mode
    // of the list instead.
    EXPECT_EQ(crt.preferredSize, 2048u << 16 | 1536);
    EXPECT_EQ(crt.nativeRefresh, 6000u);
    EXPECT_EQ(crt.currentRefresh, 6000u);
    EXPECT_EQ(QxgmLargestDeviceMode(adapter_, kCrt), 2048u << 16 | 1536);
    EXPECT_TRUE(adapter_->Display.Modes.initialisedDevices & kCrt);
}

TEST_F(ModeListTest, CrtStoredRefreshIsReadUntilTheFirstModeSet)
{
    Board board;
    board.supported = kCrt | kLcd;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
    // Seeded ahead of Start, because the set-up that runs there reads the stored refresh.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "CrtRefresh", 7500);
    Start();
    QxgmDeviceRecord &crt = Record(kCrt);
    ASSERT_EQ(crt.edidValid, 1u);
    EXPECT_EQ(crt.refreshOverride, 7500u);
    EXPECT_EQ(crt.currentRefresh, 7500u);
    ASSERT_GT(DeviceModes(kCrt).modes.count, 0u);
    EXPECT_EQ(crt.nativeRefresh, 6001u) << "the refresh of the preferred timing";

    // After the first mode set a repeated set-up leaves the registry alone.
    adapter_->Display.FirstModeSetDone = 1;
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "CrtRefresh", 8500);
    // Three different rates tell the sources apart: 7500 from the start, 8500 now in the registry
    // and 6000 in the record. The last two must both survive, so the set-up neither reads the
    // value nor writes it back.
    crt.refreshOverride = 6000;
    QxgmSetupCrtRecord(adapter_, &crt, kCrt);
    EXPECT_EQ(crt.refreshOverride, 6000u);
    uint32_t stored = 0;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "CrtRefresh", &stored));
    EXPECT_EQ(stored, 8500u);
}

TEST_F(ModeListTest, HdmiSinkListsItsCeaModes)
{
    Board board;
    board.supported = kCrt | kHdmi1;
    Add(board);
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1, 3);
    Start();
    QxgmRefreshConnectedMonitors(adapter_, kHdmi1);
    const QxgmDeviceRecord &hdmi = Record(kHdmi1);
    EXPECT_EQ(hdmi.flags, 0x3C4u);
    EXPECT_TRUE(adapter_->Display.Modes.initialisedDevices & kHdmi1);
    const std::vector<Mode> modes = Modes(DeviceModes(kHdmi1).modes);
    ASSERT_FALSE(modes.empty());
    // Checks the order and not the exact modes: width first, then height, then refresh, as the
    // look-ups for the first or last match expect.
    EXPECT_TRUE(std::is_sorted(modes.begin(), modes.end(), [](const Mode &a, const Mode &b) {
        return a.width != b.width     ? a.width < b.width
               : a.height != b.height ? a.height < b.height
                                      : a.refresh < b.refresh;
    }));
}

// What a set-up takes from the monitor: its preferred timing (the first
// detailed timing) as preferred size and native refresh, the largest mode
// as native size, whatever the kind of sink; a digital sink without a
// usable EDID gets the fixed list.
struct MonitorTiming {
    const char *name;
    ULONG device;
    simhw::Sink sink;
    const char *file; // null: no DDC answer
    ULONG preferredSize, nativeRefresh, nativeSize;
    Mode present; // a mode the list holds
    Mode absent;  // one it must not hold
};
class MonitorTimingTest : public ModeListTest, public ::testing::WithParamInterface<MonitorTiming>
{
};

TEST_P(MonitorTimingTest, SetUpTakesThePreferredTiming)
{
    const MonitorTiming &c = GetParam();
    Board board;
    board.supported = kCrt | kDvi | kHdmi1;
    Add(board);
    // A null file name becomes an empty EDID, the sink that does not answer. Only the digital
    // sinks are given a hotplug port.
    Attach(c.device, c.sink, c.file ? Edid(c.file) : std::vector<uint8_t>(), 1,
           c.sink == simhw::Sink::Analogue ? simhw::kNoHotplugPort : 1);
    Start();
    QxgmRefreshConnectedMonitors(adapter_, c.device);
    const QxgmDeviceRecord &record = Record(c.device);
    EXPECT_EQ(record.preferredSize, c.preferredSize);
    EXPECT_EQ(record.nativeRefresh, c.nativeRefresh);
    EXPECT_EQ(record.nativeSize, c.nativeSize);
    const std::vector<Mode> modes = Modes(DeviceModes(c.device).modes);
    // One common scan bit is enough for a match and the format mask is ignored, so the rows leave
    // that at 0.
    auto holds = [&](const Mode &m) {
        return std::any_of(modes.begin(), modes.end(), [&](const Mode &e) {
            return e.width == m.width && e.height == m.height && e.refresh == m.refresh && (e.scan & m.scan);
        });
    };
    EXPECT_TRUE(holds(c.present));
    // A zero width marks a row that has no mode to rule out.
    if (c.absent.width) {
        EXPECT_FALSE(holds(c.absent));
    }
    for (const Mode &m : modes)
        EXPECT_GE(m.refresh, 100u) << m.width << " x " << m.height;
}

// The multisync CRT prefers 1280 x 1024 though its list reaches 1600 x 1200, so the two sizes come
// from different places. The 1080i row expects 60 Hz and rules out 120, twice the field rate. A
// sink whose EDID claims blocks it lacks still gets its own timing, while one with another EDID
// version is treated like a sink without any: 640 x 480 preferred and 2048 x 1536 as the largest.
INSTANTIATE_TEST_SUITE_P(
    Monitors, MonitorTimingTest,
    ::testing::Values(
        MonitorTiming{"MultisyncCrtLargestIsNotPreferred", kCrt, simhw::Sink::Analogue, "multisync_crt.bin",
                      1280u << 16 | 1024, 6001, 1600u << 16 | 1200, {1600, 1200, 6000, 1, 0}, {}},
        MonitorTiming{"Interlaced1080iAtItsFieldRate", kDvi, simhw::Sink::Dvi, "interlaced_1080i.bin",
                      1920u << 16 | 1080, 6000, 1920u << 16 | 1080, {1920, 1080, 6000, 2, 0},
                      {1920, 1080, 12000, 2, 0}},
        MonitorTiming{"Panel165HzKeepsItsFastMode", kDvi, simhw::Sink::Dvi, "panel_165hz.bin", 1920u << 16 | 1080,
                      16500, 1920u << 16 | 1080, {1920, 1080, 16500, 1, 0}, {}},
        MonitorTiming{"HdmiTelevision", kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin", 1920u << 16 | 1080, 6000,
                      1920u << 16 | 1080, {1280, 720, 6000, 1, 0}, {}},
        MonitorTiming{"DigitalSinkWithoutEdid", kDvi, simhw::Sink::Dvi, nullptr, 640u << 16 | 480, 6000,
                      2048u << 16 | 1536, {1024, 768, 6000, 1, 0}, {}},
        MonitorTiming{"DigitalSinkAnnouncingBlocksItLacks", kDvi, simhw::Sink::Dvi, "count3_one_block.bin",
                      1280u << 16 | 1024, 6001, 1280u << 16 | 1024, {1280, 1024, 6001, 1, 0}, {}},
        MonitorTiming{"DigitalSinkWithAnotherVersion", kHdmi1, simhw::Sink::Hdmi, "version2.bin",
                      640u << 16 | 480, 6000, 2048u << 16 | 1536, {800, 600, 6000, 1, 0}, {}}),
    [](const auto &row) { return std::string(row.param.name); });

class MonitorQuirkTest : public ModeListTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MonitorQuirkTest, IsSetByItsEdidOnly)
{
    const bool quirky = GetParam();
    Board board;
    board.supported = kCrt | kLcd;
    Add(board);
    std::vector<uint8_t> edid = Edid("analogue_crt.bin");
    if (quirky) {
        // These bytes land at offset 8, where an EDID holds its manufacturer and product codes.
        // The rest stays the same in both runs, so nothing but the identity can cause the
        // difference.
        const uint8_t ids[4] = {0x24, 0x70, 0x22, 0x01};
        std::copy(ids, ids + 4, edid.begin() + 8);
        uint8_t sum = 0;
        for (int i = 0; i < 127; i++)
            sum = static_cast<uint8_t>(sum + edid[i]);
        edid[127] = static_cast<uint8_t>(0x100 - sum);
    }
    Attach(kCrt, simhw::Sink::Analogue, edid, 0);
    Start();
    // Guards the negative case: an EDID that was rejected would leave the option off as well and
    // prove nothing.
    ASSERT_EQ(Record(kCrt).edidValid, 1u);
    EXPECT_EQ((adapter_->Display.Modes.displayOptions & QXGM_DISPLAY_OPTION_MONITOR_QUIRK) != 0, quirky);
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorQuirkTest, ::testing::Bool(),
                         [](const auto &row) { return row.param ? "ThatMonitor" : "AnotherMonitor"; });

// The TV encoder's outputs get the video BIOS's fixed EDIDs at start, or a
// zero block when the BIOS does not answer its TV format call.
struct FixedEdidCase {
    const char *name;
    ULONG device;
    bool biosAnswers;
    // Three positions at which the TV's and the HDTV's blocks differ, so a mix-up of the two
    // outputs is noticed.
    uint8_t byte21, byte38, byte54;
};

class FixedEdidTest : public ModeListTest, public ::testing::WithParamInterface<FixedEdidCase>
{
};

TEST_P(FixedEdidTest, FillsTheTvRecords)
{
    const FixedEdidCase &c = GetParam();
    // Scripted before the start, which is when the blocks are fetched. In the VESA convention 4F
    // in the low byte means that the function is supported and 01 above it that the call failed.
    if (!c.biosAnswers)
        simbios::ScriptInt10(0x4F14, 0x0107,
                             [](QxgmInt10Registers &r, const simbios::Call &) { r.Eax = 0x014F; });
    StartWithCrt();
    const QxgmDeviceRecord &record = Record(c.device);
    // Stays 0 even when the block is filled in: it comes from the BIOS and not from a connected
    // monitor.
    EXPECT_EQ(record.edidValid, 0u);
    if (!c.biosAnswers) {
        EXPECT_TRUE(
            std::all_of(std::begin(record.edid), std::end(record.edid), [](UCHAR b) { return b == 0; }));
        return;
    }
    const uint8_t head[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0xD0, 0xFE, 0x09};
    EXPECT_TRUE(std::equal(head, head + 12, record.edid));
    EXPECT_EQ(record.edid[21], c.byte21);
    EXPECT_EQ(record.edid[38], c.byte38);
    EXPECT_EQ(record.edid[54], c.byte54);
    uint8_t sum = 0;
    // Includes the checksum byte at 127, unlike the loops that compute one, so a proper block adds
    // up to exactly 0.
    for (int i = 0; i < 128; i++)
        sum = static_cast<uint8_t>(sum + record.edid[i]);
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(std::all_of(record.edid + 128, record.edid + 256, [](UCHAR b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Outputs, FixedEdidTest,
                         ::testing::Values(FixedEdidCase{"Tv", kTv, true, 0x28, 0x61, 0x00},
                                           FixedEdidCase{"Hdtv", kHdtv, true, 0x32, 0x00, 0x85},
                                           FixedEdidCase{"TvWithoutAnswer", kTv, false, 0, 0, 0},
                                           FixedEdidCase{"HdtvWithoutAnswer", kHdtv, false, 0, 0, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

struct TvSetupCase {
    const char *name;
    ULONG device, nameIndex, flagsSet, autoFormat;
};

class TvSetupTest : public ModeListTest, public ::testing::WithParamInterface<TvSetupCase>
{
};

// A TV set up again (as the start does) gets its fixed defaults back,
// whatever a mode set left in the record.
TEST_P(TvSetupTest, ResetsTheRecord)
{
    const TvSetupCase &c = GetParam();
    StartWithCrt();
    QxgmDeviceRecord &record = Record(c.device);
    // None of these is a default, so each one shows whether the second set-up wrote its field
    // again.
    record.tvSignal = 5;
    record.refreshOverride = 7500;
    record.nativeSize = 1920u << 16 | 1080;
    record.nameIndex = 9;
    QxgmSetupTvRecord(adapter_, c.device);
    EXPECT_EQ(record.deviceBit, c.device);
    EXPECT_EQ(record.nameIndex, c.nameIndex);
    EXPECT_EQ(record.nativeSize, 640u << 16 | 480);
    EXPECT_EQ(record.nativeRefresh, 6000u);
    EXPECT_EQ(record.refreshOverride, 0u);
    // Only the listed bits are compared, because the HDTV may carry others; the TV's whole word is
    // checked further down.
    EXPECT_EQ(record.flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(record.autoFormat, c.autoFormat);
    if (c.device == kTv) {
        EXPECT_EQ(record.tvSignal, 0u);
        EXPECT_EQ(record.format, 4u) << "NTSC";
        EXPECT_EQ(record.flags, 0x30u);
    }
    EXPECT_TRUE(adapter_->Display.Modes.initialisedDevices & c.device);
}

INSTANTIATE_TEST_SUITE_P(Outputs, TvSetupTest,
                         ::testing::Values(TvSetupCase{"Tv", kTv, 0, 0x30, 0},
                                           TvSetupCase{"Hdtv", kHdtv, 1, 0x44, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

struct HdtvFormatCase {
    const char *name;
    ULONG code, width, height, flags, refresh;
};

class HdtvFormatTest : public ModeListTest, public ::testing::WithParamInterface<HdtvFormatCase>
{
};

// The display mode of an HDTV format: its size and refresh, interlaced for
// the four interlaced codes, at the colour depth of the HDTV's source.
TEST_P(HdtvFormatTest, BecomesADisplayMode)
{
    const HdtvFormatCase &c = GetParam();
    StartWithCrt();
    // The HDTV is on IGA 1, so its depth must be the 16 of source 1; source 0 gets 32 to expose a
    // look-up that ignores the assignment.
    Record(kHdtv).igaIndex = 1;
    adapter_->Display.ModeSet.sources[0].mode.bitsPerPixel = 32;
    adapter_->Display.ModeSet.sources[1].mode.bitsPerPixel = 16;
    QxgmDisplayModeRecord mode;
    // A filler that no expected word equals, which shows up any word the call leaves unwritten
    // and, in the last check, one it must not touch.
    std::memset(&mode, 0xEE, sizeof mode);
    QxgmFormatToDisplayMode(adapter_, c.code, &mode);
    EXPECT_EQ(mode.words[QXGM_DMR_BPP], 16u);
    EXPECT_EQ(mode.words[QXGM_DMR_WIDTH], c.width);
    EXPECT_EQ(mode.words[QXGM_DMR_HEIGHT], c.height);
    EXPECT_EQ(mode.words[QXGM_DMR_FLAGS], c.flags);
    EXPECT_EQ(mode.words[QXGM_DMR_REFRESH], c.refresh);
    EXPECT_EQ(mode.words[QXGM_DMR_ORIENTATION], 0xEEEEEEEEu) << "only the five mode words are written";
}

// Adding 128 to a 60 Hz code gives its 50 Hz counterpart: 32 is 720p at 60 Hz and 160 is 720p at
// 50 Hz, while 480 lines (48, 64) become 576 (176, 192). The interlaced codes 16, 64, 144 and 192
// set flag 2. A code that names no format, such as 7, still yields a complete mode, 720 x 480
// progressive at 50 Hz.
INSTANTIATE_TEST_SUITE_P(Codes, HdtvFormatTest,
                         ::testing::Values(HdtvFormatCase{"P1080At60", 0, 1920, 1080, 0, 6000},
                                           HdtvFormatCase{"I1080At60", 16, 1920, 1080, 2, 6000},
                                           HdtvFormatCase{"P720At60", 32, 1280, 720, 0, 6000},
                                           HdtvFormatCase{"P480", 48, 720, 480, 0, 6000},
                                           HdtvFormatCase{"I480", 64, 720, 480, 2, 6000},
                                           HdtvFormatCase{"P1080At50", 128, 1920, 1080, 0, 5000},
                                           HdtvFormatCase{"I1080At50", 144, 1920, 1080, 2, 5000},
                                           HdtvFormatCase{"P720At50", 160, 1280, 720, 0, 5000},
                                           HdtvFormatCase{"P576", 176, 720, 576, 0, 5000},
                                           HdtvFormatCase{"I576", 192, 720, 576, 2, 5000},
                                           HdtvFormatCase{"NoFormat", 7, 720, 480, 0, 5000}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace display_test
