// The functional VidPN recommendation: the utilities' commands through the
// utility packet (and hostile forms of it), the display-switch hot key, and
// the VidPN each leaves behind, committed as the operating system would.
#include <array>
#include <cstring>
#include <functional>

#include <wire/control_records.h>

#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"

#include "recommend_fixture.h"

namespace display_test
{
namespace
{

// An input buffer of the utilities: 32-bit words, with byte-offset writes.
struct Input {
    // The size of this vector is what the packet reports as the input size, unless a test gives
    // another one.
    std::vector<uint8_t> bytes;

    // The size only extends the buffer: five words with a size of 8192 give 8192 bytes, zero after
    // the first 20. A size below that of the words has no effect.
    Input(std::initializer_list<ULONG> words = {}, size_t size = 0)
    {
        bytes.resize(std::max(size, words.size() * 4));
        size_t i = 0;
        for (ULONG w : words)
            Put(4 * i++, w);
    }
    // Writes a word at a byte offset that need not be a multiple of 4. A write past the end grows
    // the buffer, and the gap is filled with zeros, so fields can be written in any order.
    void Put(size_t offset, ULONG value)
    {
        if (bytes.size() < offset + 4)
            bytes.resize(offset + 4);
        std::memcpy(bytes.data() + offset, &value, 4);
    }
    void Put16(size_t offset, USHORT value)
    {
        if (bytes.size() < offset + 2)
            bytes.resize(offset + 2);
        std::memcpy(bytes.data() + offset, &value, 2);
    }
};

// A 156-byte display mode record at byte 12 of command 185.
Input ModeCommand(ULONG width, ULONG height, ULONG refresh, ULONG flags = 0, ULONG orientation = 0, ULONG bpp = 32)
{
    // The command word is followed by 8 zero bytes before the record.
    Input in({185});
    // Gives the record its full length even where no field is written near its end: 12 + 156 = 168
    // bytes in all.
    in.bytes.resize(12 + sizeof(QxgmDisplayModeRecord));
    // The QXGM_DMR constants count words inside the record, hence the factor of 4. The refresh is
    // in hundredths of a hertz here, while a saved configuration takes whole hertz.
    in.Put(12 + 4 * QXGM_DMR_ORIENTATION, orientation);
    in.Put(12 + 4 * QXGM_DMR_BPP, bpp);
    in.Put(12 + 4 * QXGM_DMR_WIDTH, width);
    in.Put(12 + 4 * QXGM_DMR_HEIGHT, height);
    in.Put(12 + 4 * QXGM_DMR_FLAGS, flags);
    in.Put(12 + 4 * QXGM_DMR_REFRESH, refresh);
    return in;
}

// One entry of the configuration's target list: a source and the child UIDs it feeds. A source of
// 2 or more stands for an entry without UIDs.
struct ConfigTarget {
    ULONG source;
    std::vector<ULONG> uids;
};

// A saved display configuration (command 206).
Input SavedConfiguration(const std::vector<std::array<ULONG, 5>> &modes, const std::vector<ConfigTarget> &targets)
{
    // The third word, at byte 8, is the number of mode records. A test can overwrite it there to
    // make it disagree with the data.
    Input in({206, 0, static_cast<ULONG>(modes.size())});
    for (size_t i = 0; i < modes.size(); i++) {
        // Records are 284 bytes apart behind the 12-byte head, so the first starts at byte 12 and
        // the second at 296.
        const size_t base = 4 + 8 + 284 * i;
        const auto &m = modes[i]; // width, height, bpp, hertz, orientation
        in.Put(base + 148, m[4]);
        in.Put(base + 232, m[2]);
        in.Put(base + 236, m[0]);
        in.Put(base + 240, m[1]);
        in.Put(base + 248, m[3]);
    }
    // Behind the records come 260 bytes that stay zero, then the entry count. With one record the
    // count is at 12 + 284 + 260 = 556 and the first entry at 560.
    size_t offset = 4 + 8 + 284 * modes.size() + 260;
    in.Put(offset, static_cast<ULONG>(targets.size()));
    offset += 4;
    for (const ConfigTarget &t : targets) {
        in.Put(offset, t.source);
        in.Put(offset + 4, static_cast<ULONG>(t.uids.size()));
        for (size_t u = 0; u < t.uids.size(); u++)
            in.Put(offset + 8 + 4 * u, t.uids[u]);
        // An entry has a head of 8 bytes and 4 for each UID. An entry of source 0 or 1 with no UID
        // still takes room for one, 12 bytes; an entry of source 2 or more is the head alone. So
        // {2, none} followed by {0, two UIDs} takes 8 + 16 bytes.
        offset += t.source >= 2 ? 8 : (t.uids.empty() ? 12 : 8 + 4 * t.uids.size());
    }
    // Cuts or extends the buffer to the exact end of the last entry, since the writes above may
    // have stopped short of it when the entry had no UID.
    in.bytes.resize(offset);
    return in;
}

// The child UIDs and utility bits of the board's devices.
struct Ids {
    // Two ways to name a device: commands 177 and 206 take child UIDs, 173 takes utility bits.
    ULONG crt, hdmi, lcd;
    ULONG crtBits, hdmiBits, dp5Bits;
};

class FunctionalTest : public RecommendTest
{
  protected:
    // A user-mode recommendation of this input for a source into a new VidPN.
    NTSTATUS Recommend(const Input &in, ULONG source = 0, ULONG inputSize = ~0u)
    {
        // The packet carries just an address, so the bytes are copied into a member that outlives
        // the call.
        input_ = in.bytes;
        std::memset(&packet_, 0, sizeof packet_);
        packet_.FunctionCode = QXGM_UTIL_COMMAND;
        // The field has 32 bits, so the buffer has to lie at an address that fits in a ULONG.
        packet_.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input_.data()));
        // ~0 reports the true size; another value lets a test claim a size that the buffer does
        // not have.
        packet_.InputSize = inputSize == ~0u ? static_cast<ULONG>(input_.size()) : inputSize;
        packet_.Tag = QXGM_UTIL_TAG;
        // The source that the recommendation is for travels in the flag word.
        packet_.Flag = source;
        return Call(D3DKMDT_RFVR_USERMODE, &packet_, sizeof packet_);
    }

    NTSTATUS Call(D3DKMDT_RECOMMENDFUNCTIONALVIDPN_REASON reason, PVOID data, UINT size)
    {
        // Each call gets a new empty VidPN, so what is read back afterwards comes from the latest
        // recommendation and not from an earlier one.
        vidpn_ = Empty();
        DXGKARG_RECOMMENDFUNCTIONALVIDPN args = {};
        args.RecommendationReason = reason;
        args.pPrivateDriverData = data;
        args.PrivateDriverDataSize = size;
        args.hRecommendedFunctionalVidPn = vidpn_;
        auto ddi = reinterpret_cast<decltype(&DxgkDdiRecommendFunctionalVidPn)>(
            simdxgk::Table().DxgkDdiRecommendFunctionalVidPn);
        // The VidPN stays in the member whatever the status is, which lets a test look into it
        // after a refusal too.
        return ddi(adapter_, &args);
    }

    // Each path with its pinned source size and format and its pinned
    // target refresh and scan-line ordering.
    struct PinnedPath {
        // The fields start at zero, and a zero size afterwards means that no mode was pinned on
        // that side.
        ULONG source = 0, device = 0;
        ULONG width = 0, height = 0, format = 0;
        ULONG targetWidth = 0, targetHeight = 0, vsync = 0, ordering = 0;
        ULONG rotation = 0;
        bool operator==(const PinnedPath &) const = default;
    };
    // Joins each path to its source set and target set by their ids and takes the pinned mode out
    // of both. A path with nothing pinned is still returned, so the number of results is the
    // number of paths.
    std::vector<PinnedPath> Pinned()
    {
        std::vector<PinnedPath> out;
        const simdxgk::VidPnView view = simdxgk::ReadVidPn(vidpn_);
        for (const auto &path : view.paths) {
            PinnedPath p;
            p.source = path.VidPnSourceId;
            p.device = QxgmChildUidToDeviceBit(adapter_, path.VidPnTargetId);
            p.rotation = path.ContentTransformation.Rotation;
            // Uses find rather than at, because a recommendation may leave a path without a mode
            // set.
            auto s = view.sources.find(path.VidPnSourceId);
            if (s != view.sources.end() && s->second.pinned)
                for (const auto &m : s->second.modes)
                    if (m.Id == s->second.pinnedId) {
                        p.width = m.Format.Graphics.PrimSurfSize.cx;
                        p.height = m.Format.Graphics.PrimSurfSize.cy;
                        p.format = m.Format.Graphics.PixelFormat;
                    }
            auto t = view.targets.find(path.VidPnTargetId);
            if (t != view.targets.end() && t->second.pinned)
                for (const auto &m : t->second.modes)
                    if (m.Id == t->second.pinnedId) {
                        p.targetWidth = m.VideoSignalInfo.ActiveSize.cx;
                        p.targetHeight = m.VideoSignalInfo.ActiveSize.cy;
                        // In hundredths of a hertz, to compare with the refresh of a source mode:
                        // 60 / 1 gives 6000 and 60000 / 1001 gives 5994. A zero denominator gives
                        // 0 instead of a division by zero.
                        p.vsync = m.VideoSignalInfo.VSyncFreq.Denominator
                                      ? m.VideoSignalInfo.VSyncFreq.Numerator * 100 /
                                            m.VideoSignalInfo.VSyncFreq.Denominator
                                      : 0;
                        p.ordering = m.VideoSignalInfo.ScanLineOrdering;
                    }
            out.push_back(p);
        }
        return out;
    }

    // Needs a started board, since the lookups go through the adapter; this is why the test tables
    // hold functions of the ids instead of finished inputs.
    Ids BoardIds()
    {
        return {Target(kCrt),
                Target(kHdmi1),
                Target(kLcd),
                QxgmDeviceBitsToUtilityBits(adapter_, kCrt),
                QxgmDeviceBitsToUtilityBits(adapter_, kHdmi1),
                QxgmDeviceBitsToUtilityBits(adapter_, kDp5)};
    }

    // The recommended VidPN checked and committed as the operating system
    // does after a recommendation.
    void CommitRecommended()
    {
        // The support check comes first, so a VidPN that the driver recommends but would itself
        // refuse shows up as a failure. The commit then names all sources at once.
        EXPECT_TRUE(Supported(vidpn_));
        EXPECT_EQ(Commit(vidpn_, D3DDDI_ID_ALL), STATUS_SUCCESS);
    }

    // The packet points into this buffer and the driver writes its answer into the packet, so both
    // live as long as the test.
    std::vector<uint8_t> input_;
    QxgmUtilPacket packet_ = {};
    D3DKMDT_HVIDPN vidpn_ = nullptr;
};

constexpr ULONG kArgb = D3DDDIFMT_A8R8G8B8;
constexpr ULONG kProgressive = D3DDDI_VSSLO_PROGRESSIVE;

// ---- The commands, each as the utilities send it ----

struct CommandCase {
    // The devices and sources are parallel lists and need the same length, because the test walks
    // them with one index.
    const char *name;
    std::function<Input(const Ids &)> input;
    ULONG source;
    NTSTATUS status;
    std::vector<ULONG> devices; // the paths' devices in order (source 0 unless below)
    std::vector<ULONG> sources;
    // A width of 0 skips the refresh and the rotation as well, so a row that cares about the
    // rotation must give the size.
    ULONG width, height, refresh; // of the first path; 0: not checked
    ULONG rotation = D3DKMDT_VPPR_IDENTITY;
};

class CommandTest : public FunctionalTest, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(CommandTest, RecommendsTheVidPnTheCommandAsksFor)
{
    const CommandCase &c = GetParam();
    StartBoard(kCrt | kHdmi1);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Boot(0, 0);
    // The rows start from a CRT alone on source 0; those that reapply the current state expect
    // exactly that back.
    ASSERT_EQ(adapter_->Display.DisplayDevices, kCrt);
    const NTSTATUS status = Recommend(c.input(BoardIds()), c.source);
    ASSERT_EQ(status, c.status);
    const std::vector<PinnedPath> paths = Pinned();
    // A refusal must not leave the answer code 513 in the packet. There is nothing further to
    // check, so the test ends here.
    if (status != STATUS_SUCCESS) {
        EXPECT_NE(packet_.FunctionCode, 513u);
        return;
    }
    // Guards the indexing below: a surplus path would run past the expected lists.
    ASSERT_EQ(paths.size(), c.devices.size());
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_EQ(paths[i].device, c.devices[i]) << i;
        EXPECT_EQ(paths[i].source, c.sources[i]) << i;
        EXPECT_NE(paths[i].width, 0u) << "a source mode is pinned on path " << i;
        EXPECT_NE(paths[i].targetWidth, 0u) << "a target mode is pinned on path " << i;
    }
    if (c.width) {
        EXPECT_EQ(paths[0].width, c.width);
        EXPECT_EQ(paths[0].height, c.height);
        EXPECT_EQ(paths[0].vsync, c.refresh);
        EXPECT_EQ(paths[0].rotation, c.rotation);
    }
    // Success has two forms. With paths in the VidPN the function code turns into 513; with an
    // empty VidPN the packet keeps the command code, and nothing is committed.
    EXPECT_EQ(packet_.FunctionCode, paths.empty() ? static_cast<ULONG>(QXGM_UTIL_COMMAND) : 513u);
    if (!paths.empty())
        CommitRecommended();
}

// A quarter turn swaps the size in both commands that carry an orientation. An explicit 600 x 800
// with orientation 1 pins an 800 x 600 source, and a saved 800 x 600 with orientation 1 pins 600 x
// 800; both paths get ROTATE90. The saved clone lists HDMI before the CRT, and its paths must come
// in that order.
const CommandCase kCommands[] = {
    {"TwoTargets", [](const Ids &t) { return Input({177, 0, 0, 2, t.crt, t.hdmi}); }, 0,
     STATUS_SUCCESS, {kCrt, kHdmi1}, {0, 0}, 0, 0, 0},
    {"OneTarget", [](const Ids &t) { return Input({177, 0, 0, 1, t.hdmi}); }, 0, STATUS_SUCCESS,
     {kHdmi1}, {0}, 0, 0, 0},
    {"ThreeTargets",
     [](const Ids &t) { return Input({177, 0, 0, 3, t.crt, t.hdmi, t.lcd}); }, 0,
     STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN, {}, {}, 0, 0, 0},
    {"DisconnectedTarget", [](const Ids &t) { return Input({177, 0, 0, 1, t.lcd}); }, 0,
     STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN, {}, {}, 0, 0, 0},
    {"InterlacedModeDoubled", [](const Ids &) { return ModeCommand(1024, 768, 3000, 2); }, 0,
     STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN, {}, {}, 0, 0, 0},
    {"ExplicitMode", [](const Ids &) { return ModeCommand(800, 600, 6000); }, 0, STATUS_SUCCESS, {kCrt}, {0},
     800, 600, 6000},
    {"QuarterTurnSwapsTheSize", [](const Ids &) { return ModeCommand(600, 800, 6000, 0, 1); }, 0,
     STATUS_SUCCESS, {kCrt}, {0}, 800, 600, 6000, D3DKMDT_VPPR_ROTATE90},
    {"ModeNotInTheList", [](const Ids &) { return ModeCommand(1000, 700, 6000); }, 0,
     STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN, {}, {}, 0, 0, 0},
    {"ReasonOneLeavesItEmpty", [](const Ids &t) { return Input({173, t.crtBits, 1}); }, 0, STATUS_SUCCESS, {}, {}, 0,
     0, 0},
    {"ReasonSixteenReapplies", [](const Ids &t) { return Input({173, t.crtBits, 16}); }, 0, STATUS_SUCCESS, {kCrt},
     {0}, 0, 0, 0},
    {"SourceZeroMode", [](const Ids &) { return Input({16, 0}); }, 0, STATUS_SUCCESS, {kCrt}, {0}, 0, 0, 0},
    {"CurrentModes", [](const Ids &) { return Input({35, 1}); }, 0, STATUS_SUCCESS, {kCrt}, {0}, 0, 0, 0},
    {"SavedExtended",
     [](const Ids &t) {
         // Two records and two entries, one for each source. The size check covers the first path,
         // so it is 800 x 600 that must come back, with the 60 hertz turned into 6000.
         return SavedConfiguration({{800, 600, 32, 60, 0}, {1280, 720, 32, 60, 0}}, {{0, {t.crt}}, {1, {t.hdmi}}});
     },
     0, STATUS_SUCCESS, {kCrt, kHdmi1}, {0, 1}, 800, 600, 6000},
    {"SavedClone",
     [](const Ids &t) { return SavedConfiguration({{800, 600, 32, 60, 0}}, {{2, {}}, {0, {t.hdmi, t.crt}}}); }, 0,
     STATUS_SUCCESS, {kHdmi1, kCrt}, {0, 0}, 800, 600, 6000},
    {"SavedRotated",
     [](const Ids &t) { return SavedConfiguration({{800, 600, 32, 60, 1}}, {{0, {t.crt}}}); }, 0, STATUS_SUCCESS,
     {kCrt}, {0}, 600, 800, 6000, D3DKMDT_VPPR_ROTATE90},
    {"UnknownCommand", [](const Ids &) { return Input({999}); }, 0,
     STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN, {}, {}, 0, 0, 0},
    {"Dp5NotShown", [](const Ids &) { return Input({107}); }, 0,
     STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN, {}, {}, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(kCommands),
                         [](const auto &test) { return std::string(test.param.name); });

// ---- Hostile packets ----

struct HostileCase {
    // A row describes an input that is wrong in one or more of its sizes, counts or ids; the
    // expected status is the same for all of them and stands in the test.
    const char *name;
    std::function<Input(const Ids &)> input;
    ULONG inputSize; // ~0: the input's own size
    ULONG source = 0;
};

class HostileTest : public FunctionalTest, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileTest, IsRefusedWithoutReadingPastTheCopy)
{
    StartBoard(kCrt | kHdmi1);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Boot(0, 0);
    // Read after the boot, so the comparison at the end sees just what the refused request did.
    const ULONG preferred = adapter_->Display.DisplayOutsPreferred;
    EXPECT_EQ(Recommend(GetParam().input(BoardIds()), GetParam().source, GetParam().inputSize),
              STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN);
    // A refusal has to leave three things alone: the VidPN without paths, the packet with its
    // command code, and the stored device preference.
    EXPECT_TRUE(Pinned().empty());
    EXPECT_EQ(packet_.FunctionCode, static_cast<ULONG>(QXGM_UTIL_COMMAND));
    EXPECT_EQ(adapter_->Display.DisplayOutsPreferred, preferred) << "nothing stored is changed";
}

// Works on its own copy and keeps the first bytes. A mode command cut to 100 of its 168 bytes ends
// inside the record; a configuration cut to 400 of its 572 ends before the entry count at 556.
Input Truncated(Input in, size_t size)
{
    in.bytes.resize(size);
    return in;
}

// The counts are picked for their products. 0x40000000 targets of 4 bytes are 2^32 bytes, which is
// 0 in 32-bit arithmetic, so a size check on a 32-bit product would let them pass. Two targets
// need bytes 16 to 23 of an input that ends at 20. The first row reports 2 bytes, less than the
// command word, and the third claims 0x10000 bytes for a buffer of 20.
const HostileCase kHostile[] = {
    {"NoCommandWord", [](const Ids &) { return Input({177}); }, 2},
    {"InputOverFourKilobytes", [](const Ids &t) { return Input({177, 0, 0, 1, t.crt}, 8192); }, ~0u},
    {"SizeBeyondTheBuffer", [](const Ids &t) { return Input({177, 0, 0, 1, t.crt}); }, 0x10000},
    {"HugeTargetCount", [](const Ids &t) { return Input({177, 0, 0, 0x40000000, t.crt}); }, ~0u},
    {"TargetsPastTheInput", [](const Ids &t) { return Input({177, 0, 0, 2, t.crt}); }, ~0u},
    {"TargetSourceTwo", [](const Ids &t) { return Input({177, 0, 0, 1, t.crt}); }, ~0u, 2},
    {"ModeRecordCut", [](const Ids &) { return Truncated(ModeCommand(800, 600, 6000), 100); }, ~0u},
    {"ConfigurationCountThree",
     [](const Ids &t) {
         Input in = SavedConfiguration({{800, 600, 32, 60, 0}}, {{0, {t.crt}}});
         // Byte 8 is the number of mode records: it now says three, while the data holds one.
         in.Put(8, 3);
         return in;
     },
     ~0u},
    {"ConfigurationHugeEntryCount",
     [](const Ids &t) {
         Input in = SavedConfiguration({{800, 600, 32, 60, 0}}, {{0, {t.crt}}});
         // Byte 556, the entry count. At 8 bytes for each head the product is 2^32, which is 0 in
         // 32 bits.
         in.Put(4 + 8 + 284 + 260, 0x20000000);
         return in;
     },
     ~0u},
    {"ConfigurationHugeUidCount",
     [](const Ids &t) {
         Input in = SavedConfiguration({{800, 600, 32, 60, 0}}, {{0, {t.crt}}});
         // Byte 564, the UID count of the first entry. It asks for 0x40000000 bytes of UIDs, where
         // the input holds 4.
         in.Put(4 + 8 + 284 + 260 + 8, 0x10000000);
         return in;
     },
     ~0u},
    {"ConfigurationThreeUids",
     [](const Ids &t) { return SavedConfiguration({{800, 600, 32, 60, 0}}, {{0, {t.crt, t.hdmi, t.lcd}}}); },
     ~0u},
    {"ConfigurationCut",
     [](const Ids &t) { return Truncated(SavedConfiguration({{800, 600, 32, 60, 0}}, {{0, {t.crt}}}), 400); },
     ~0u},
    {"TimingCut", [](const Ids &t) { return Input({320, t.crtBits, 1, 0}); }, ~0u},
    {"SizeRecordCut", [](const Ids &t) { return Input({166, t.crtBits, 0}); }, ~0u},
};

INSTANTIATE_TEST_SUITE_P(Packets, HostileTest, ::testing::ValuesIn(kHostile),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(FunctionalTest, KernelAddressesAndShortPacketsAreRefused)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Boot(0, 0);
    // An input pointer into kernel pool.
    auto *pool = static_cast<ULONG *>(ExAllocatePoolWithTag(NonPagedPool, 64, 0x74736554));
    ASSERT_NE(pool, nullptr);
    std::memset(pool, 0, 64);
    // The same words as a valid command 177 for one connected target, so the contents give no
    // reason to refuse it; the place of the buffer does.
    pool[0] = 177;
    pool[3] = 1;
    pool[4] = Target(kCrt);
    // The function code, tag and flag stay zero. The last call of this test succeeds with the same
    // packet, so none of the refusals can be put down to them.
    QxgmUtilPacket packet = {};
    packet.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(pool));
    packet.InputSize = 64;
    EXPECT_EQ(Call(D3DKMDT_RFVR_USERMODE, &packet, sizeof packet), STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN);
    // Freed once the call is over; the packet gets a new buffer before it is used again.
    ExFreePool(pool);
    // A packet shorter than the utility packet, none at all, and a reason
    // that is neither a hot key nor user mode.
    Input in({177, 0, 0, 1, Target(kCrt)});
    // From here on the input is an ordinary buffer with a valid command, and each call below
    // spoils one other thing: the packet size, the packet itself or the reason.
    packet.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(in.bytes.data()));
    packet.InputSize = static_cast<ULONG>(in.bytes.size());
    EXPECT_EQ(Call(D3DKMDT_RFVR_USERMODE, &packet, sizeof packet - 4), STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN);
    EXPECT_EQ(Call(D3DKMDT_RFVR_USERMODE, nullptr, 0), STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN);
    EXPECT_EQ(Call(D3DKMDT_RFVR_UNINITIALIZED, &packet, sizeof packet),
              STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN);
    // The counterpart of the refusals: it shows that the input and the packet are good when
    // nothing is spoiled.
    EXPECT_EQ(Call(D3DKMDT_RFVR_USERMODE, &packet, sizeof packet), STATUS_SUCCESS) << "the same packet, whole";
}

// ---- Saving and restoring the pinned modes ----

TEST_F(FunctionalTest, RestoringSavedModesExchangesTheSources)
{
    // With this option and two preferred devices the boot gives an extended desktop, which the
    // test needs for two sources that can be exchanged.
    StartBoard(kCrt | kHdmi1, 0x601, {{u"SAMMEnabled", 1}});
    adapter_->Display.DisplayOutsPreferred = kCrt | kHdmi1;
    Boot(0, 0);
    ASSERT_TRUE(adapter_->Display.SeparateSources);
    // Copies, because the references returned by the helper would follow later changes.
    const QxgmSourceMode before[2] = {SourceMode(0), SourceMode(1)};
    // Puts width and height into one number, 1024 x 768 as 10240768, to compare them in one step.
    // With equal sizes an exchange could not be told from no change.
    ASSERT_NE(before[0].width * 10000 + before[0].height, before[1].width * 10000 + before[1].height)
        << "the two sources show different sizes";
    // Value 1 saves the pinned modes, which the store control bit confirms; value 2 restores them.
    // The order matters, as the second call works on what the first one stored.
    ASSERT_EQ(Recommend(Input({16, 1})), STATUS_SUCCESS);
    EXPECT_TRUE(adapter_->Display.Modes.storeControl & 0x40000000u);
    ASSERT_EQ(Recommend(Input({16, 2})), STATUS_SUCCESS);
    const std::vector<PinnedPath> paths = Pinned();
    ASSERT_EQ(paths.size(), 2u);
    for (const PinnedPath &p : paths) {
        // For source 0 this is what source 1 showed, and the other way round.
        const QxgmSourceMode &other = before[1 - p.source];
        EXPECT_EQ(p.width, other.width) << "source " << p.source;
        EXPECT_EQ(p.height, other.height) << "source " << p.source;
        EXPECT_EQ(p.vsync, other.refresh) << "source " << p.source;
    }
    EXPECT_EQ(paths[0].source, 0u);
    EXPECT_EQ(paths[1].source, 1u);
}


// ---- The requests as the operating system carries them out ----

// A user-mode request through the graphics kernel's invalidation: the
// recommended VidPN is enumerated, pinned, checked, committed and shown, and
// stays readable as the adapter's committed VidPN.
TEST_F(FunctionalTest, AnInvalidationCommitsTheRecommendationAndKeepsIt)
{
    StartBoard(kCrt | kHdmi1);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Boot(0, 0);
    // Kept to tell a new commit from the one made at boot.
    const D3DKMDT_HVIDPN booted = simdxgk::CommittedVidPn(index_);
    ASSERT_NE(booted, nullptr);
    // The HDMI output is dark, as an output nothing drives is: only the
    // visibility step after the commit lights it.
    Monitors().SetPowerState(kHdmi1, 4);
    D3DKMT_OPENADAPTERFROMHDC open = {};
    // The request goes in through an adapter handle, as it does from a program, and not through
    // the driver's entry table.
    open.hDc = simd3dkmt::DisplayDc(index_);
    ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
    // Like the fixture's own helper, but it ends in the graphics kernel's call, which does the
    // enumeration, the check and the commit itself. The input and packet are again members, so
    // they stay valid during the call.
    auto invalidate = [&](const Input &in) {
        input_ = in.bytes;
        std::memset(&packet_, 0, sizeof packet_);
        packet_.FunctionCode = QXGM_UTIL_COMMAND;
        packet_.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input_.data()));
        packet_.InputSize = static_cast<ULONG>(input_.size());
        D3DKMT_INVALIDATEACTIVEVIDPN args = {open.hAdapter, &packet_, sizeof packet_};
        return D3DKMTInvalidateActiveVidPn(&args);
    };
    ASSERT_EQ(invalidate(Input({177, 0, 0, 1, Target(kHdmi1)})), STATUS_SUCCESS);
    const D3DKMDT_HVIDPN committed = simdxgk::CommittedVidPn(index_);
    EXPECT_NE(committed, booted);
    // The driver's record and the graphics kernel's must name the same VidPN.
    EXPECT_EQ(adapter_->Display.ModeSet.lastCommittedVidPn, committed);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kHdmi1);
    EXPECT_EQ(Monitors().At(kHdmi1)->powerState, 0u) << "made visible";
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(committed);
    ASSERT_EQ(view.paths.size(), 1u);
    EXPECT_EQ(view.paths[0].VidPnTargetId, Target(kHdmi1));
    // The committed VidPN must still hold its pinned modes, because the query below is answered
    // from it.
    EXPECT_TRUE(view.sources.at(0).pinned);
    EXPECT_TRUE(view.targets.at(Target(kHdmi1)).pinned);
    // The committed VidPN answers the target-mode query.
    const QxgmSourceMode &mode = SourceMode(0);
    // Asks for the target modes of the HDMI output at the size that source 0 shows now. The reply
    // is then expected to hold at least one, with the same width.
    const ULONG query[7] = {142, Target(kHdmi1), 64, 256, 0, mode.width, mode.height};
    ULONG reply[16] = {};
    ULONG written = 0;
    ASSERT_EQ(QueryVidPnTargetModeSet(adapter_, const_cast<ULONG *>(query), sizeof query, reply, sizeof reply,
                                      &written),
              1u);
    EXPECT_GE(reply[0], 1u);
    EXPECT_EQ(reply[3], mode.width);
    // A request the driver cannot recommend commits nothing.
    EXPECT_EQ(invalidate(Input({177, 0, 0, 3, Target(kCrt)})), STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN);
    // After a refused request the handle and the lit device are those of the earlier commit: a
    // failure does not fall back to the boot state.
    EXPECT_EQ(simdxgk::CommittedVidPn(index_), committed);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kHdmi1);
    // A size without data is turned away with a parameter error, a different status from that of a
    // recommendation the driver can't give.
    D3DKMT_INVALIDATEACTIVEVIDPN none = {open.hAdapter, nullptr, 36};
    EXPECT_EQ(D3DKMTInvalidateActiveVidPn(&none), STATUS_INVALID_PARAMETER);
}

// ---- The display-switch hot key ----

struct HotKeyCase {
    // The last flag tells whether a new VidPN is expected; when it is false the boot's VidPN must
    // still be the committed one.
    const char *name;
    ULONG asked; // devices whose _DGS answers 1
    bool committed;
};

class HotKeyTest : public FunctionalTest, public ::testing::WithParamInterface<HotKeyCase>
{
};

// The platform's display switch: the firmware lists the board's outputs,
// each output's _DGS says whether it is to be shown, and the notification's
// answer makes the graphics kernel ask for a hot-key VidPN and commit it.
TEST_P(HotKeyTest, ShowsWhatThePlatformAsks)
{
    // Set before the start, since the driver reads the firmware's list while it starts; the count
    // checked below depends on it.
    acpiOutputs_ = {0x100, 0x110, 0x260, 0x320};
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(adapter_->Display.AcpiDisplayOutputCount, 4u) << "the board's firmware lists its outputs";
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Boot(0, 0);
    const D3DKMDT_HVIDPN booted = simdxgk::CommittedVidPn(index_);
    // All four outputs get an answer, 0 for those not asked for, so none is left without the
    // method.
    for (ULONG device : {kCrt, kLcd, kHdmi1, kDp5})
        simdxgk::SetChildAcpiMethod(index_, Target(device), "_DGS",
                                    simdxgk::AcpiMethod::Integer(GetParam().asked & device ? 1 : 0));
    // A switch right after the boot's mode change is its echo; later it is one.
    simdxgk::RunFor(2500 * kMs, 100 * kMs);
    // The answer carries the display change flag in all rows, also in those where nothing is
    // committed in the end: the switch is accepted first, and the recommendation decides later.
    EXPECT_TRUE(simdxgk::NotifyAcpiEvent(index_, DxgkAcpiEvent, 0x80) & DXGK_ACPI_CHANGE_DISPLAY_MODE);
    // A switch that can't be carried out must leave both the boot's VidPN and the CRT in place.
    if (!GetParam().committed) {
        EXPECT_EQ(simdxgk::CommittedVidPn(index_), booted);
        EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt);
        return;
    }
    const D3DKMDT_HVIDPN committed = simdxgk::CommittedVidPn(index_);
    ASSERT_NE(committed, booted);
    // Collects the devices of all paths, so that a missing device and an extra one both show up in
    // the comparison.
    ULONG shown = 0;
    for (const auto &path : simdxgk::ReadVidPn(committed).paths) {
        shown |= QxgmChildUidToDeviceBit(adapter_, path.VidPnTargetId);
        EXPECT_EQ(path.VidPnSourceId, 0u) << "no stored topology: a clone";
    }
    EXPECT_EQ(shown, GetParam().asked);
    EXPECT_EQ(adapter_->Display.DisplayDevices, GetParam().asked);
}

// The disconnected row asks for the CRT, which is there, and the panel, which this board was not
// started with. The whole request is dropped; the CRT is not taken alone.
const HotKeyCase kHotKeys[] = {
    {"OneDevice", kHdmi1, true},
    {"TwoDevicesClone", kCrt | kHdmi1, true},
    {"DisconnectedDevice", kCrt | kLcd, false},
    {"NothingAsked", 0, false},
};

INSTANTIATE_TEST_SUITE_P(HotKeys, HotKeyTest, ::testing::ValuesIn(kHotKeys),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace display_test
