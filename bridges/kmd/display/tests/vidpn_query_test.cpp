// The target-mode query of the utilities after a commit, from user mode
// through the escape and through the I/O request DDI: the modes of the
// size asked for, the committed one first, never written past the reply
// buffer, and refused for short, unknown or uncommitted requests.
#include <cstring>

#include "control/user_buffers.h"
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"
#include "vidpn_fixture.h"

namespace display_test
{
namespace
{

constexpr ULONG kQueryCommand = 142;
constexpr ULONG kMarker = 0xA5A5A5A5;

struct Entry {
    ULONG numerator, denominator, width, height, ordering;
    bool operator==(const Entry &) const = default;
};

struct Reply {
    bool answered = false;
    ULONG count = 0;
    std::vector<Entry> entries; // as many as the buffer holds
    std::vector<ULONG> words;   // the whole buffer
};

class QueryTest : public VidPnTest
{
  protected:
    void Open()
    {
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        kmt_ = open.hAdapter;
    }

    static std::vector<ULONG> Input(ULONG target, ULONG replySize, ULONG selector, ULONG width, ULONG height)
    {
        return {kQueryCommand, target, replySize, selector, 0, width, height};
    }

    // The query as the utilities send it: a utility packet through the
    // escape, output pre-filled with the marker.
    Reply Query(std::vector<ULONG> input, ULONG outputBytes)
    {
        std::vector<ULONG> output(outputBytes / 4, kMarker);
        QxgmUtilPacket packet = {};
        packet.FunctionCode = QXGM_UTIL_COMMAND;
        packet.InputBuffer = QxgmAddressWord(input.data());
        packet.InputSize = static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = QxgmAddressWord(output.data());
        packet.OutputSize = outputBytes;
        packet.Tag = QXGM_UTIL_TAG;
        D3DKMT_ESCAPE escape = {};
        escape.hAdapter = kmt_;
        escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
        escape.pPrivateDriverData = &packet;
        escape.PrivateDriverDataSize = sizeof packet;
        EXPECT_EQ(D3DKMTEscape(&escape), STATUS_SUCCESS);
        Reply reply;
        reply.answered = (packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT) == 1;
        reply.words = output;
        reply.count = output.empty() ? 0 : output[0];
        for (size_t at = 1; at + 5 <= output.size(); at += 5)
            reply.entries.push_back(
                {output[at], output[at + 1], output[at + 2], output[at + 3], output[at + 4]});
        return reply;
    }

    // The same request through the I/O request DDI: the dispatcher's status.
    ULONG Ioctl(std::vector<ULONG> input, ULONG inputBytes, std::vector<ULONG> *output)
    {
        return static_cast<ULONG>(IoRequest(0x232638, input, inputBytes, *output).Status);
    }

    // A CRT on source 0 whose target mode set holds these modes, the one at
    // 'pinned' pinned; committed.
    D3DKMDT_HVIDPN CommitCrt(const std::vector<simdxgk::TargetMode> &modes, size_t pinned)
    {
        D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
        vidpns_.push_back(v);
        simdxgk::AddVidPnPath(v, {0, Target(kCrt)});
        simdxgk::AddVidPnSourceMode(v, 0, 1024, 768);
        for (size_t i = 0; i < modes.size(); i++)
            simdxgk::AddVidPnTargetMode(v, Target(kCrt), modes[i], i == pinned);
        EXPECT_EQ(Commit(v, 0), STATUS_SUCCESS);
        return v;
    }

    static Entry E(const simdxgk::TargetMode &m)
    {
        return {m.vsyncNumerator, m.vsyncDenominator, m.width, m.height,
                static_cast<ULONG>(m.scanLineOrdering)};
    }

    D3DKMT_HANDLE kmt_ = 0;
};

const simdxgk::TargetMode k75 = {1024, 768, 75, 1};
const simdxgk::TargetMode k85 = {1024, 768, 85, 1};
const simdxgk::TargetMode k60 = {1024, 768, 60, 1};
const simdxgk::TargetMode k800 = {800, 600, 60, 1};
const simdxgk::TargetMode kInterlaced60 = {1024, 768, 60, 1, D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST};
const simdxgk::TargetMode kNoDenominator = {1024, 768, 60, 0};

struct OrderCase {
    const char *name;
    std::vector<simdxgk::TargetMode> modes;
    size_t pinned;
    std::vector<simdxgk::TargetMode> reply; // in order
};

class QueryOrderTest : public QueryTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(QueryOrderTest, TheCommittedModeLeadsTheModesOfTheSize)
{
    const OrderCase &c = GetParam();
    StartBoard(kCrt);
    Open();
    CommitCrt(c.modes, c.pinned);
    const Reply reply = Query(Input(Target(kCrt), 200, 256, 1024, 768), 4 + 20 * 6);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.count, c.reply.size());
    for (size_t i = 0; i < c.reply.size(); i++)
        EXPECT_EQ(reply.entries[i], E(c.reply[i])) << "entry " << i;
    for (size_t i = c.reply.size(); i < reply.entries.size(); i++)
        EXPECT_EQ(reply.entries[i].numerator, kMarker) << "nothing past the matching entries";
}

INSTANTIATE_TEST_SUITE_P(
    Commits, QueryOrderTest,
    ::testing::Values(
        OrderCase{"ThirdMovesToTheHead", {k75, k800, k85, k60}, 3, {k60, k85, k75}},
        OrderCase{"HeadStaysAtTheHead", {k60, k75, k85}, 0, {k60, k75, k85}},
        // The committed refresh and scan type both have to match.
        OrderCase{"InterlacedIsNotTheProgressiveMode", {k60, kInterlaced60}, 1, {kInterlaced60, k60}},
        // No denominator: refresh 0 on both sides, no division.
        OrderCase{
            "ZeroDenominatorMatchesRefreshZero", {k75, k85, kNoDenominator}, 2, {kNoDenominator, k85, k75}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(QueryTest, TheReplyHoldsWhatFitsAndCountsAll)
{
    StartBoard(kCrt);
    Open();
    CommitCrt({k75, k85, k60}, 2);
    // Room for one entry: the count is three, the one entry the committed
    // mode, and nothing is written past the buffer.
    Reply reply = Query(Input(Target(kCrt), 200, 256, 1024, 768), 28);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.count, 3u);
    ASSERT_EQ(reply.entries.size(), 1u);
    EXPECT_EQ(reply.entries[0], E(k60));
    EXPECT_EQ(reply.words[6], kMarker);
    // A reply size of 4: the count alone.
    reply = Query(Input(Target(kCrt), 4, 256, 1024, 768), 64);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.count, 3u);
    EXPECT_EQ(reply.entries[0].numerator, kMarker);
    // Another selector looks for the device's largest mode.
    const QxgmModeList &list = QxgmGetDeviceModes(adapter_, kCrt)->modes;
    ASSERT_GT(list.count, 0u);
    const QxgmModeRecord &largest = list.entries[list.count - 1];
    reply = Query(Input(Target(kCrt), 200, 0, 1024, 768), 64);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.count, largest.width == 1024 && largest.height == 768 ? 3u : 0u);
}

TEST_F(QueryTest, ASecondTargetOnceClonedIsFoundOnItsOwnSource)
{
    StartBoard(kCrt | kHdmi1);
    Open();
    // A clone on source 0 committed at 75 Hz, then an extended desktop whose
    // HDMI path on source 1 runs at 60 Hz.
    D3DKMDT_HVIDPN clone = VidPn({{0, kCrt}, {0, kHdmi1}}, 1024, 768, k75);
    ASSERT_EQ(Commit(clone, 0), STATUS_SUCCESS);
    D3DKMDT_HVIDPN extended = simdxgk::CreateVidPn();
    vidpns_.push_back(extended);
    simdxgk::AddVidPnPath(extended, {0, Target(kCrt)});
    simdxgk::AddVidPnPath(extended, {1, Target(kHdmi1)});
    simdxgk::AddVidPnSourceMode(extended, 0, 1024, 768);
    simdxgk::AddVidPnSourceMode(extended, 1, 1024, 768);
    simdxgk::AddVidPnTargetMode(extended, Target(kCrt), k75);
    simdxgk::AddVidPnTargetMode(extended, Target(kHdmi1), k75, false);
    simdxgk::AddVidPnTargetMode(extended, Target(kHdmi1), k60);
    ASSERT_EQ(Commit(extended, D3DDDI_ID_ALL), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Display.Modes.committed[0].pathTargets[1], 0u) << "source 0 shows one target now";
    const Reply reply = Query(Input(Target(kHdmi1), 200, 256, 1024, 768), 64);
    ASSERT_TRUE(reply.answered);
    ASSERT_EQ(reply.count, 2u);
    EXPECT_EQ(reply.entries[0], E(k60)) << "source 1's committed mode, not the clone's";
}

TEST_F(QueryTest, RefusedRequestsLeaveTheOutput)
{
    StartBoard(kCrt);
    Open();
    std::vector<ULONG> out(8, kMarker);
    EXPECT_EQ(Ioctl(Input(Target(kCrt), 200, 256, 1024, 768), 28, &out), QXGM_ERROR_INVALID_PARAMETER)
        << "nothing committed yet";
    CommitCrt({k75, k60}, 1);
    struct Hostile {
        const char *name;
        std::vector<ULONG> input;
        ULONG inputBytes, outputWords, status;
    };
    const Hostile cases[] = {
        {"short input", Input(Target(kCrt), 200, 256, 1024, 768), 24, 8, QXGM_ERROR_INSUFFICIENT_BUFFER},
        {"short output", Input(Target(kCrt), 200, 256, 1024, 768), 28, 6, QXGM_ERROR_INSUFFICIENT_BUFFER},
        {"unknown target", Input(0x7777, 200, 256, 1024, 768), 28, 8, QXGM_ERROR_INVALID_PARAMETER},
        {"no target", Input(0, 200, 256, 1024, 768), 28, 8, QXGM_ERROR_INVALID_PARAMETER},
    };
    for (const Hostile &h : cases) {
        std::vector<ULONG> output(h.outputWords, kMarker);
        EXPECT_EQ(Ioctl(h.input, h.inputBytes, &output), h.status) << h.name;
        for (ULONG word : output)
            EXPECT_EQ(word, kMarker) << h.name;
    }
    // Through the escape: a 24-byte input is refused before any handler.
    std::vector<ULONG> shortInput = Input(Target(kCrt), 200, 256, 1024, 768);
    shortInput.pop_back();
    const Reply refused = Query(shortInput, 64);
    EXPECT_FALSE(refused.answered);
    EXPECT_EQ(refused.count, kMarker);
    // A huge reply size with a small buffer writes only what the buffer holds.
    const Reply bounded = Query(Input(Target(kCrt), 0xFFFFFFFF, 256, 1024, 768), 28);
    ASSERT_TRUE(bounded.answered);
    EXPECT_EQ(bounded.count, 2u);
    EXPECT_EQ(bounded.entries[0], E(k60));
}

} // namespace
} // namespace display_test
