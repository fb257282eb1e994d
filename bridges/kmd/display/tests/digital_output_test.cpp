// The digital outputs on a started board: an HDMI television on HDMI3
// (link A), a DisplayPort connector, and the audio, infoframes, formats and
// link requests they get through the mode set, the interrupt, the private
// requests and the utilities' escape. Expected values are worked out here
// from the definitions (clock regeneration, packet checksum and parity),
// never read back from the driver's tables.
#include <numeric>

#include "control/tests/util_escape.h"
#include "d3dkmthk.h"
#include "display/outputs/digital_output.h"
#include "hardware/chip_caps.h"
#include "interrupt/interrupt.h"
#include "display/display_start.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "edid_writer.h"
#include "mode_set_fixture.h"
#include "sim/d3dkmt_sim.h"
#include "sim/digital_output.h"

namespace display_test
{
namespace
{

constexpr ULONG kDvi3 = QXGM_DEVICE_DVI3;
constexpr ULONG kUtilLink = QXGM_UTIL_DIGITAL_LINK;
constexpr ULONG kUtilUnsupported = QXGM_UTIL_UNSUPPORTED;
// One tick is thus 100 ns, so 30000 * kUs stands for 30 ms, or 300000 ticks.
constexpr uint64_t kUs = 10; // virtual clock ticks

// Registers of link A / link B the tests read.
constexpr ULONG kDto[2] = {0x8298, 0x33038};
// Each link has two of these registers in a row. The first holds N in its low bits and the low 12
// bits of CTS from bit 20; the one 4 bytes further on holds the next 8 bits of CTS and an enable
// pattern in its top byte.
constexpr ULONG kNCts[2] = {0x83A8, 0x33050};
constexpr ULONG kAudioBlock[2] = {0x82A0, 0x33040};
constexpr ULONG kPinSense[2] = {0x8308, 0x330A8};

using Packet = std::array<uint8_t, 36>;

// The parity of HDMI packets by long division over GF(2): the bits of the
// bytes in the order they are sent (each byte least significant bit first)
// are the coefficients of M(x), first bit highest; the parity is the
// remainder of M(x) x^8 by x^8 + x^7 + x^6 + 1, its x^7 coefficient sent
// first (bit 0 of the parity byte).
uint8_t BchParity(const uint8_t *bytes, size_t n)
{
    // Shifting left before each OR puts the first bit sent at the highest degree. A 7-byte
    // subpacket fills 56 bits, so the shift by 8 below still loses nothing; more than 7 bytes
    // would.
    uint64_t m = 0; // at most 7 bytes: 56 message bits and 8 of room
    for (size_t i = 0; i < n; i++)
        for (int bit = 0; bit < 8; bit++)
            m = m << 1 | ((bytes[i] >> bit) & 1u);
    // Multiplying by x^8 clears the low eight bits, where the remainder of the division collects.
    m <<= 8;
    constexpr uint64_t kGenerator = 0x1C1;
    // The top message bit sits at degree 8n + 7, which is 31 for a 3-byte header and 63 for a
    // 7-byte subpacket. Stopping at degree 8 leaves a remainder of at most 8 bits in m.
    for (int degree = static_cast<int>(n * 8) + 7; degree >= 8; degree--)
        if ((m >> degree) & 1)
            m ^= kGenerator << (degree - 8);
    uint8_t parity = 0;
    // The remainder is mirrored here: its x^7 coefficient becomes bit 0 and its x^0 coefficient
    // bit 7, to match the order in which the message bits were read.
    for (int i = 0; i < 8; i++)
        parity |= static_cast<uint8_t>(((m >> (7 - i)) & 1) << i);
    return parity;
}

// An HDMI packet's checks: bytes summing to 0 (parity bytes left out) and
// the header and four subpacket parities.
void ExpectSoundHdmiPacket(const Packet &p)
{
    // The 36 bytes are three header bytes and a parity, then four groups of seven bytes and a
    // parity. That puts the parities at 3, 11, 19, 27 and 35, which the checksum leaves out.
    unsigned sum = 0;
    for (size_t i = 0; i < p.size(); i++)
        if (i != 3 && i != 11 && i != 19 && i != 27 && i != 35)
            sum += p[i];
    EXPECT_EQ(sum % 256, 0u) << "checksum";
    EXPECT_EQ(p[3], BchParity(p.data(), 3)) << "header parity";
    for (int s = 0; s < 4; s++)
        EXPECT_EQ(p[4 + 8 * s + 7], BchParity(p.data() + 4 + 8 * s, 7)) << "subpacket " << s;
}

// PB n of an HDMI packet.
uint8_t Pb(const Packet &p, int n)
{
    // The division by 7 steps over the parity that ends each subpacket. PB 0, the checksum, is
    // byte 4; PB 6 is byte 10; PB 7 is byte 12, past the parity at 11; PB 27 is byte 34. Valid n
    // runs from 0 to 27.
    return p[4 + (n / 7) * 8 + n % 7];
}

// floor(2^32 x 256 x fs / f), f in Hz.
ULONG Dto(uint64_t fs, uint64_t hz)
{
    // 2^32 x 256 is 2^40, hence the shift. A 48 kHz rate stays below 2^56 after it, so 64 bits are
    // enough. The quotient fits a ULONG only while hz is above 256 x fs, 12.288 MHz at 48 kHz; the
    // clocks used here all are.
    return static_cast<ULONG>((fs << 40) / hz);
}

// Fixture for the whole file. StartDigital builds and starts the board; a test then either shows a
// real mode with Show or fakes the video BIOS's current format with ForceFormat and calls one
// driver function directly. Results are read back from simulated registers, infoframe buffers and
// the access log.
class DigitalOutputTest : public ModeSetTest
{
  protected:
    // What StartDigital plugs in before the board starts. The defaults give an HDMI television
    // with audio on link A and nothing on DP5. dpSink and dpSubType matter only when dp is set,
    // and edid only while edidBytes is empty.
    struct Options {
        simhw::Sink dpSink = simhw::Sink::Hdmi;
        uint32_t dpSubType = 2; // link B
        bool dp = false;        // a monitor on DP5
        bool hdmi = true;       // the television on HDMI3
        bool audio = true;      // the video BIOS reports digital audio
        std::string edid = "hdmi_audio.bin";
        std::vector<uint8_t> edidBytes; // the television's EDID when given: written by the test
        std::map<std::u16string, ULONG> registry;
    };

    QxgmAdapter *StartDigital() { return StartDigital(Options()); }
    // Registers, the audio switch and the monitors are all put in place before Start(), because
    // the start-up code reads them: a later test finds the 0x10 bits of both audio blocks in the
    // state saved at start. Interrupts are rearmed only once the adapter is running.
    QxgmAdapter *StartDigital(const Options &o)
    {
        Board board;
        board.supported = kCrt | kLcd | kHdmi3 | kHdmi4 | kDp5;
        board.options = o.registry;
        Add(board);
        codec_ = &simhw::DigitalOutputs::AttachTo(*Hw());
        // Both links have their audio block; the BIOS's audio switch.
        Hw()->Registers().Poke(kAudioBlock[0], 0x10);
        Hw()->Registers().Poke(kAudioBlock[1], 0x10);
        // The same bit of group 8, index 0xF1, that sub-function 17 of the link request clears and
        // sets again.
        if (o.audio)
            Hw()->PokeGroup(8, 0xF1, 0x40);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 1);
        if (o.hdmi)
            Attach(kHdmi3, simhw::Sink::Hdmi, o.edidBytes.empty() ? Edid(o.edid) : o.edidBytes, 2, 0);
        if (o.dp) {
            simhw::MonitorSetup setup;
            setup.sink = o.dpSink;
            // An HDMI and a DVI sink on DP5 share one EDID, so rows that differ only in these two
            // kinds test the connector's sink and not the EDID contents.
            setup.edid = Edid(o.dpSink == simhw::Sink::DisplayPort ? "dp_extension.bin" : "hdmi_audio.bin");
            setup.ddcPort = 3;
            setup.hotplugPort = 1;
            setup.subType = o.dpSubType;
            Monitors().Attach(kDp5, setup);
        }
        Start();
        RearmInterrupts();
        return adapter_;
    }

    // Valid only after StartDigital, as it goes through adapter_. Of its audioEntries, index 0
    // serves link A, 1 link B and 2 native DisplayPort.
    QxgmDigitalOutputBlock &Block() { return *QxgmDigitalBlock(adapter_); }
    ULONG Reg(ULONG offset) { return Hw()->Registers().Peek(offset); }
    // Slot 4 holds the packets of link A, slot 5 those of link B and slot 6 those of DisplayPort.
    // Within a slot, buffer 0 is the audio infoframe and buffer 1 the AVI infoframe.
    Packet InfoPacket(uint32_t slot, uint32_t buffer) { return Hw()->InfoPacket(slot, buffer); }

    // Shows the device alone in that mode through the source-mode request.
    void Show(ULONG device, ULONG width, ULONG height, ULONG refresh = 6000)
    {
        // The preference has to be set before the request, since the request itself names only
        // size and refresh rate (in hundredths of a hertz, 6000 for 60 Hz). A failed ASSERT leaves
        // this helper only; the calling test runs on.
        adapter_->Display.DisplayOutsPreferred = device;
        ASSERT_EQ(Request({width, height, refresh}), 0u);
        ASSERT_EQ(adapter_->Display.DisplayDevices & device, device);
    }

    // The device's current format as the video BIOS reports it, forced.
    void ForceFormat(ULONG code, ULONG pixelClock)
    {
        // From here on the scripted call answers in place of the simulated BIOS. Word 1 of the
        // caller's record is the format code and word 4 the pixel clock in units of 100 Hz, so
        // 1485000 means 148.5 MHz. The other words are left as the caller had them.
        simbios::Script("CBiosGetCurrentFormatAttrib",
                        [code, pixelClock](const simbios::Call &call) -> ULONG {
                            auto *record = reinterpret_cast<ULONG *>(call.args[1]);
                            record[1] = code;
                            record[4] = pixelClock;
                            return CBIOS_SUCCESS;
                        });
    }

    // The link request through the escape: its answer word (1 success, 0
    // refused) and reply.
    struct LinkAnswer {
        // The function code of the returned packet with the result bit masked off.
        ULONG result;
        std::array<uint8_t, 100> reply;
    };
    // Sends one record through the display's D3DKMT adapter handle, as a utility would. The checks
    // are EXPECT because an ASSERT cannot be used in a function that returns a value. inSize may
    // be cut below 52 to test short input but must not exceed it, as the array ends there.
    LinkAnswer Link(std::array<uint8_t, 52> in, ULONG inSize = 52, ULONG outSize = 100,
                    ULONG function = kUtilLink)
    {
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        LinkAnswer answer = {};
        // The fill byte 0xEE makes reply bytes that were not written stand out from real zeros.
        std::vector<uint8_t> out(outSize, 0xEE);
        QxgmUtilPacket packet;
        EXPECT_EQ(SendUtilityPacket(open.hAdapter, &packet, function, in.data(), inSize, out.data(), outSize),
                  STATUS_SUCCESS);
        answer.result = packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT;
        // A reply buffer shorter than 100 bytes leaves the tail of answer.reply at zero instead of
        // reading past the vector.
        std::copy_n(out.begin(), std::min<size_t>(outSize, 100), answer.reply.begin());
        return answer;
    }
    // Builds a record that is zero but for the sub-function in its first word. Tests then fill in
    // what a sub-function takes: the sink at byte 4 and its address at 8, the register space at
    // 32, the register address at 36, the link number at 41 and the audio switch at 48.
    static std::array<uint8_t, 52> LinkRequest(ULONG sub)
    {
        std::array<uint8_t, 52> in = {};
        std::memcpy(in.data(), &sub, 4);
        return in;
    }
    static ULONG Word(const uint8_t *p)
    {
        // Copied byte by byte because reply offsets are plain positions in a byte array with no
        // promise of ULONG alignment.
        ULONG v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // The writes of one register, in order, since the log was last cleared.
    std::vector<simhw::Access> WritesOf(ULONG offset)
    {
        std::vector<simhw::Access> out;
        // Masking the low two address bits also catches byte and word writes inside the register,
        // unlike FirstWrite, which wants the exact offset.
        for (const simhw::Access &a : Hw()->Log().Entries())
            if (a.space == simhw::Space::Mmio && a.op == simhw::Op::Write && (a.offset & ~3u) == offset)
                out.push_back(a);
        return out;
    }
    // Gives a position in the whole log, so the results for two registers can be compared to prove
    // their order. A register that was not written yields SIZE_MAX and therefore sorts after any
    // real write.
    size_t FirstWrite(ULONG offset)
    {
        const auto &log = Hw()->Log().Entries();
        for (size_t i = 0; i < log.size(); i++)
            if (log[i].space == simhw::Space::Mmio && log[i].op == simhw::Op::Write &&
                log[i].offset == offset)
                return i;
        return SIZE_MAX;
    }

    // Null until StartDigital has run. The tests use it to play the audio codec: to change a
    // stream format or preload the words the driver reads from it.
    simhw::DigitalOutputs *codec_ = nullptr;
};

// ---- Sink kinds ----

struct SinkCase {
    // One connector to ask about, with the monitor on DP5. sink and subType describe that DP5
    // monitor even in rows that ask about another device. The kinds seen in the rows are 1 and 2
    // for HDMI on link A and B, 3 for native DisplayPort, 4 and 5 for DVI on link A and B, and 0
    // for none.
    const char *name;
    ULONG device;
    simhw::Sink sink;
    uint32_t subType;
    ULONG kind;
    int entry; // audio entry, -1 none
};

class SinkKindTest : public DigitalOutputTest, public ::testing::WithParamInterface<SinkCase>
{
};

TEST_P(SinkKindTest, FollowsTheConnectorAndItsSink)
{
    const SinkCase &c = GetParam();
    Options o;
    o.dp = true;
    o.dpSink = c.sink;
    o.dpSubType = c.subType;
    StartDigital(o);
    EXPECT_EQ(QxgmGetDigitalSinkKind(adapter_, c.device), c.kind);
    QxgmAudioOutputEntry *entry = QxgmFindAudioOutputEntry(adapter_, c.device);
    // Only kinds 1, 2 and 3 have an audio entry; DVI sinks and kind 0 must give a null pointer, so
    // callers of the lookup have to check it.
    if (c.entry < 0)
        EXPECT_EQ(entry, nullptr);
    else
        EXPECT_EQ(entry, &Block().audioEntries[c.entry]);
    EXPECT_EQ(QxgmIsHdmiSink(adapter_, c.device), c.kind == 1 || c.kind == 2);
    EXPECT_EQ(QxgmIsDviSink(adapter_, c.device), c.kind == 4 || c.kind == 5);
    // DP5 counts as DisplayPort unless an HDMI or DVI kind was found. The row DpHdmiWithoutLink,
    // of kind 0, is therefore still a DisplayPort sink although it has no audio entry.
    EXPECT_EQ(QxgmIsDisplayPortSink(adapter_, c.device),
              c.device == kDp5 && c.kind != 1 && c.kind != 2 && c.kind != 4 && c.kind != 5);
}

// The three DpHdmi rows differ only in subType, which picks the link: 2 gives kind 2 and entry 1,
// 1 gives kind 1 and entry 0, and 0 leaves the connector with neither.
INSTANTIATE_TEST_SUITE_P(Sinks, SinkKindTest,
                         ::testing::Values(SinkCase{"Hdmi3", kHdmi3, simhw::Sink::Hdmi, 2, 1, 0},
                                           SinkCase{"Hdmi4", kHdmi4, simhw::Sink::Hdmi, 2, 2, 1},
                                           SinkCase{"Dvi3", kDvi3, simhw::Sink::Hdmi, 2, 4, -1},
                                           SinkCase{"Dvi4", kDvi4, simhw::Sink::Hdmi, 2, 5, -1},
                                           SinkCase{"DpHdmiOnLinkB", kDp5, simhw::Sink::Hdmi, 2, 2, 1},
                                           SinkCase{"DpHdmiOnLinkA", kDp5, simhw::Sink::Hdmi, 1, 1, 0},
                                           SinkCase{"DpHdmiWithoutLink", kDp5, simhw::Sink::Hdmi, 0, 0, -1},
                                           SinkCase{"DpDviOnLinkB", kDp5, simhw::Sink::Dvi, 2, 5, -1},
                                           SinkCase{"DpNative", kDp5, simhw::Sink::DisplayPort, 0, 3, 2},
                                           SinkCase{"Crt", kCrt, simhw::Sink::Hdmi, 2, 0, -1}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- Audio after a mode set ----

TEST_F(DigitalOutputTest, A1080p60ModeSetLoadsTheRecommendedClocksAndInfoframes)
{
    StartDigital();
    Show(kHdmi3, 1920, 1080);
    // 148.5 MHz at the 48 kHz base: N 6144, CTS 148500.
    const ULONG n = 6144, cts = 148500;
    EXPECT_EQ(Reg(kDto[0]), Dto(48000, 148500000));
    // 148500 is 0x24414. The shift drops all but its low 12 bits, so this word is 0x41401800 and
    // the rest, 0x24, must show up in the next register as 0x40000024.
    EXPECT_EQ(Reg(kNCts[0]), cts << 20 | n);
    EXPECT_EQ(Reg(kNCts[0] + 4), ((cts >> 12) & 0xFF) | 0x40000000);
    // This register takes CTS less one from bit 8: 148499 is 0x24413, which gives 0x02441300 under
    // the mask. The mask keeps bits 0 to 27 only, leaving out the top bits, of which bit 29 is
    // checked on its own next.
    EXPECT_EQ(Reg(0x829C) & 0x0FFFFFFF, (((cts - 1) | 0x100000) << 8) & 0x0FFFFFFF);
    EXPECT_EQ(Reg(0x829C) & (1u << 29), 0u) << "audio on (AudioEnabled defaults to 1)";
    EXPECT_NE(Reg(0x8508) & (1u << 26), 0u) << "the audio event is enabled";
    // The enable must also be in the driver's own copy of the interrupt mask, which the interrupt
    // code works from; the hardware register alone is not enough.
    EXPECT_NE(adapter_->Interrupt.InterruptMask & (1u << 26), 0u) << "through the interrupt area's shadow";

    // The AVI infoframe (buffer 1 of slot 4) and the audio infoframe
    // (buffer 0).
    const Packet avi = InfoPacket(4, 1);
    EXPECT_EQ((std::vector<uint8_t>{avi[0], avi[1], avi[2], avi[3]}),
              (std::vector<uint8_t>{0x82, 2, 13, 0xE4})) << "header parity worked by hand";
    ExpectSoundHdmiPacket(avi);
    EXPECT_EQ(Pb(avi, 1), 0u) << "RGB";
    EXPECT_EQ(Pb(avi, 4), 16u) << "VIC";
    EXPECT_EQ(Pb(avi, 5), 0u) << "no pixel repetition";
    // Bits 4 and 5 carry the picture aspect (1 for 4:3, 2 for 16:9) and the low four bits the
    // active area (9 for 4:3, 10 for 16:9). 16:9 is thus 0x2A and 4:3 is 0x19.
    EXPECT_EQ(Pb(avi, 2), 0x2A) << "16:9, the format's own aspect";
    const Packet audio = InfoPacket(4, 0);
    EXPECT_EQ((std::vector<uint8_t>{audio[0], audio[1], audio[2]}), (std::vector<uint8_t>{0x84, 1, 10}));
    ExpectSoundHdmiPacket(audio);
    EXPECT_EQ(Pb(audio, 1), 1u) << "two channels";
    for (int i = 2; i <= 10; i++)
        EXPECT_EQ(Pb(audio, i), 0u) << i;
    // The whole audio packet, its parities divided out by hand: header
    // 84 01 0A -> 4A; subpacket 70 01 00 00 00 00 00 -> 7D; zero subpackets
    // -> 00.
    Packet expected{};
    // The checksum 0x70 completes the sum to 256: 0x84 + 0x01 + 0x0A + 0x01 + 0x70 = 0x100. The
    // bytes not listed stay zero from the initialiser.
    const uint8_t head[12] = {0x84, 1, 10, 0x4A, 0x70, 1, 0, 0, 0, 0, 0, 0x7D};
    std::copy(std::begin(head), std::end(head), expected.begin());
    EXPECT_EQ(audio, expected);
    // The ratio is 2 for a format without pixel repetition; the formats sent with each pixel
    // doubled give 4.
    EXPECT_EQ(Block().audioEntries[0].clockRatio, 2u);
}

// Audio goes only to a sink whose CEA block declares it (basic audio or an
// audio data block): one that declares none gets no audio infoframe and its
// audio stays off, whatever an earlier choice stored.
struct SinkAudioCase {
    // ceaFlags is the flag byte of the CEA block, where 0x40 declares basic audio. audioBlock adds
    // an audio data block, which is the other way to declare it; audio is the outcome expected.
    const char *name;
    uint8_t ceaFlags;
    bool audioBlock;
    bool audio;
};
class SinkAudioTest : public DigitalOutputTest, public ::testing::WithParamInterface<SinkAudioCase>
{
};

TEST_P(SinkAudioTest, FollowsWhatTheSinkDeclares)
{
    const SinkAudioCase &c = GetParam();
    std::vector<std::vector<uint8_t>> blocks = {VideoBlock({16, 4}), HdmiVendorBlock()};
    // The first byte joins the block's tag 1 (audio) in the top three bits with the length 3 in
    // the low five, giving 0x23. In 0x09 the format code 1 sits above a channel count stored less
    // one.
    if (c.audioBlock)
        blocks.push_back({1u << 5 | 3, 0x09, 0x07, 0x07}); // LPCM, 2 channels, 32-48 kHz
    Options o;
    o.edidBytes = EdidWriter()
                      .Detailed({14850, 1920, 280, 1080, 45, 88, 44, 4, 5})
                      .Range(23, 76, 15, 83, 170)
                      .Cea(blocks, {}, c.ceaFlags)
                      .Done();
    // The stored choice says audio on in all rows, so NoAudioDeclared proves that the sink's
    // declaration outranks it.
    o.registry = {{u"AudioEnabled", 1}};
    StartDigital(o);
    Show(kHdmi3, 1920, 1080);
    const Packet avi = InfoPacket(4, 1);
    EXPECT_EQ(avi[0], 0x82) << "the AVI infoframe goes in any case";
    const Packet audio = InfoPacket(4, 0);
    if (c.audio) {
        EXPECT_EQ((std::vector<uint8_t>{audio[0], audio[1], audio[2]}), (std::vector<uint8_t>{0x84, 1, 10}));
        EXPECT_EQ(Reg(0x829C) & (1u << 29), 0u) << "audio on";
    } else {
        // A buffer that was not loaded still reads as all zeros, which is what an empty Packet
        // compares equal to.
        EXPECT_EQ(audio, Packet{}) << "no audio infoframe";
        EXPECT_NE(Reg(0x829C) & (1u << 29), 0u) << "audio off";
    }
    // The device record has to agree with the hardware, as other code asks the record and not the
    // register.
    EXPECT_EQ(Record(kHdmi3).audioEnabled, c.audio ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sinks, SinkAudioTest,
                         ::testing::Values(SinkAudioCase{"NoAudioDeclared", 0x00, false, false},
                                           SinkAudioCase{"BasicAudio", 0x40, false, true},
                                           SinkAudioCase{"AudioDataBlockOnly", 0x00, true, true}),
                         [](const ::testing::TestParamInfo<SinkAudioCase> &p) { return std::string(p.param.name); });

TEST_F(DigitalOutputTest, ACodecChangeTo441kHzReloadsTheClocksFromTheEventDpc)
{
    StartDigital();
    Show(kHdmi3, 1920, 1080);
    // Bit 14 of the stream format (0x4000) selects the 44.1 kHz base, so 0x4011 must move the
    // clocks over from the 48 kHz values loaded by the mode set.
    codec_->ChangeCodecFormat(0, 0x4011, 0x0B);
    // The codec's event is pending in the register until the DPC runs. The interrupt routine only
    // queues the DPC; reading the format and loading the clocks happen in it.
    EXPECT_NE(Reg(0x8288) & (1u << 25), 0u);
    EXPECT_GE(simnt::PendingDpcCount(), 1u) << "the interrupt queued the audio event DPC";
    simnt::RunPendingDpcs();
    EXPECT_EQ(Reg(0x8288) & (3u << 25), 0u) << "acknowledged";
    EXPECT_EQ(Block().port4State.streamFormat, 0x4011u);
    EXPECT_EQ(Block().port4State.formatHigh, 0x0Bu);
    // 148.5 MHz at the 44.1 kHz base: N 6272, CTS 165000.
    EXPECT_EQ(Reg(kDto[0]), Dto(44100, 148500000));
    // 6272 x 148500000 / (128 x 44100) is 165000, or 0x28488. This word is then 0x48801880, and
    // the next register takes the remaining 0x28.
    EXPECT_EQ(Reg(kNCts[0]), 165000u << 20 | 6272);
    EXPECT_EQ(Reg(kNCts[0] + 4), ((165000u >> 12) & 0xFF) | 0x40000000);

    // Audio switched off: the event is not served.
    Block().audioEnabled = 0;
    // With the block's switch off the interrupt must not even queue the DPC, so the clocks of the
    // previous format stay in force.
    codec_->ChangeCodecFormat(0, 0x0011, 0);
    EXPECT_EQ(simnt::PendingDpcCount(), 0u);
}

// ---- Clock regeneration values ----

struct ClockCase {
    // One pixel clock and what the driver should derive from it. The TMDS clock is kept as a
    // fraction because the 59.94 Hz family is divided by 1.001: 74250000000 / 1001 Hz has no exact
    // integer value and would spoil the exact check below.
    const char *name;
    ULONG pixelClock;    // 100 Hz
    uint64_t fNum, fDen; // the TMDS clock of the row, Hz, as num / den
    // Can differ slightly from the fraction: the row for 741740 divides by 74175000 Hz while its
    // TMDS clock is about 74175824 Hz. Unused where row is false.
    ULONG dtoHz;         // the clock the row's DTO divides by
    bool row;            // a row of the recommended table
};

class AudioClockTest : public DigitalOutputTest, public ::testing::WithParamInterface<ClockCase>
{
};

TEST_P(AudioClockTest, MeetTheirDefinitionAtBothBases)
{
    const ClockCase &c = GetParam();
    StartDigital();
    ForceFormat(16, c.pixelClock);
    // Entry 0 belongs to link A, whose results are kept in port4State. The setup only computes
    // values for both bases; QxgmLoadHdmiAudioClock writes them to the registers.
    QxgmAudioOutputEntry &entry = Block().audioEntries[0];
    QxgmSetupHdmiAudioClocks(adapter_, &entry, kHdmi3);
    const QxgmAudioPortState &s = Block().port4State;
    const uint64_t rates[2] = {48000, 44100};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const uint64_t fs = rates[i];
        if (c.row) {
            // N x f / (128 x fs) = CTS exactly, N near 128 x fs / 1000.
            EXPECT_EQ(uint64_t(s.n[i]) * c.fNum, uint64_t(s.cts[i]) * 128 * fs * c.fDen);
            // At 48 kHz the two bounds are 4096 and 20480.
            EXPECT_GE(s.n[i], 128 * fs / 1500);
            EXPECT_LE(s.n[i], 128 * fs / 300);
            EXPECT_EQ(s.dto[i], Dto(fs, c.dtoHz));
        } else {
            // Without a row N is the plain 128 x fs / 1000, rounded down: 6144 at 48 kHz and 5644
            // at 44.1 kHz. CTS is then simply the pixel clock in kHz, so 741750 gives 74175.
            EXPECT_EQ(s.n[i], 128 * fs / 1000);
            EXPECT_EQ(s.cts[i], c.pixelClock / 10);
            EXPECT_EQ(s.dto[i], Dto(fs, uint64_t(c.pixelClock) * 100));
        }
    }
    // No codec format of the 44.1 kHz base has been set in this test, so index 0, the 48 kHz base,
    // is the one copied into the entry.
    EXPECT_EQ(entry.current[1], s.n[0]) << "the 48 kHz base is current";
}

// The pair 741740 and 741750 shows that the table is matched by exact pixel clock: 10 units of 100
// Hz away from the row, the general formula applies.
INSTANTIATE_TEST_SUITE_P(
    Rows, AudioClockTest,
    ::testing::Values(ClockCase{"Clock25175", 251750, 25200000000ull, 1001, 25175000, true},
                      ClockCase{"Clock25200", 252000, 25200000, 1, 25200000, true},
                      ClockCase{"Clock27000", 270000, 27000000, 1, 27000000, true},
                      ClockCase{"Clock27027", 270270, 27027000, 1, 27027000, true},
                      ClockCase{"Clock54000", 540000, 54000000, 1, 54000000, true},
                      ClockCase{"Clock54054", 540540, 54054000, 1, 54054000, true},
                      ClockCase{"Clock74176", 741740, 74250000000ull, 1001, 74175000, true},
                      ClockCase{"Clock74250", 742500, 74250000, 1, 74250000, true},
                      ClockCase{"Clock148352", 1483500, 148500000000ull, 1001, 148350000, true},
                      ClockCase{"Clock148500", 1485000, 148500000, 1, 148500000, true},
                      ClockCase{"NoRow741750", 741750, 0, 1, 0, false},
                      ClockCase{"NoRow65000", 650000, 0, 1, 0, false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(DigitalOutputTest, WithoutAPixelClockTheLastRowGivesNoDtoAndNoCts)
{
    StartDigital();
    // A clock of 0 would be the divisor of the DTO. The setup has to yield 0 for DTO and CTS
    // instead of dividing, while N keeps a usable value for both bases.
    ForceFormat(16, 0);
    QxgmAudioOutputEntry &entry = Block().audioEntries[0];
    QxgmSetupHdmiAudioClocks(adapter_, &entry, kHdmi3);
    const QxgmAudioPortState &s = Block().port4State;
    EXPECT_EQ(s.n[0], 6144u);
    EXPECT_EQ(s.n[1], 6272u);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.cts[i], 0u);
        EXPECT_EQ(s.dto[i], 0u);
    }
}

// ---- Link operations ----

TEST_F(DigitalOutputTest, AvMuteSetsThenClearsWithThirtyMillisecondsBetween)
{
    StartDigital();
    // The high bits are preloaded so that the writes below show whether the driver changes only
    // bits 2 and 3.
    Hw()->Registers().Poke(0x8294, 0xF0);
    Hw()->Log().Clear();
    QxgmSetAvMute(adapter_, &Block().audioEntries[0], 1);
    QxgmSetAvMute(adapter_, &Block().audioEntries[0], 0);
    const auto writes = WritesOf(0x8294);
    // One write for the mute and two for the unmute; only the unmute has a second step and a wait.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].value, 0xF4u) << "mute: bit 2 set, bit 3 clear";
    EXPECT_EQ(writes[1].value, 0xF8u) << "unmute: bit 3 set, bit 2 clear";
    EXPECT_EQ(writes[2].value, 0xF0u) << "then both clear";
    EXPECT_GE(writes[2].time - writes[1].time, 30000 * kUs);
    EXPECT_LT(writes[2].time - writes[1].time, 30010 * kUs);
    EXPECT_TRUE(WritesOf(0x33034).empty()) << "link B untouched";
    QxgmSetAvMute(adapter_, &Block().audioEntries[2], 1);
    // The log was not cleared in between, so an unchanged count of three means this call wrote
    // nothing.
    EXPECT_EQ(WritesOf(0x8294).size(), 3u) << "the DisplayPort entry has no AV mute";
}

// Resetting the link disturbs the codec's stream format registers, so the driver reads them for
// both links first and puts them back afterwards, even though only one link is reset.
TEST_F(DigitalOutputTest, ALinkResetSavesAndRestoresBothStreamFormatsAroundTheReset)
{
    StartDigital();
    codec_->SetStreamFormat(0, 0x4011, 0x0B);
    codec_->SetStreamFormat(1, 0x0031, 0x2C);
    // Bits 16 to 23 are not part of the saved format and must survive the restore: 0xAA here and
    // the 0x34 of 0x12345678 on link B, which ends as 0x2C340031.
    Hw()->Registers().Poke(0x82FC, 0x00AA0000);
    Hw()->Registers().Poke(0x3309C, 0x12345678);
    Hw()->Registers().Poke(0x8280, 0x2);
    Hw()->Log().Clear();
    QxgmResetDigitalLink(adapter_, kHdmi3);
    // Bit 0 holds the link in reset and bit 1 lets it run. The two writes must lie at least 1 ms
    // apart, with 10 us of slack allowed for the code in between.
    const auto control = WritesOf(0x8280);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0].value, 0x1u) << "held in reset";
    EXPECT_EQ(control[1].value, 0x2u) << "running";
    EXPECT_GE(control[1].time - control[0].time, 1000 * kUs);
    EXPECT_LT(control[1].time - control[0].time, 1010 * kUs);
    EXPECT_EQ(Reg(0x82FC), 0x0B000000u | 0x4011 | 0x00AA0000);
    EXPECT_EQ(Reg(0x3309C), 0x2C000000u | 0x0031 | 0x00340000);
    // Saved before the reset, restored after it, then each link strobed.
    EXPECT_LT(FirstWrite(0x8380), FirstWrite(0x8280));
    EXPECT_GT(FirstWrite(0x82FC), FirstWrite(0x8280) + 1);
    std::vector<ULONG> strobes;
    for (const auto &w : WritesOf(0x837C))
        strobes.push_back(w.value & 3);
    // Bits 0 and 1 go up and down together, which makes one strobe that covers both links.
    EXPECT_EQ(strobes, (std::vector<ULONG>{0, 3, 0}));
    EXPECT_TRUE(WritesOf(0x33020).empty()) << "only link A is reset";

    Hw()->Log().Clear();
    QxgmResetDigitalLink(adapter_, kDvi3);
    EXPECT_TRUE(WritesOf(0x8280).empty()) << "a DVI sink has no link reset";
}

TEST_F(DigitalOutputTest, WithoutHardwareClockRegenerationNOrCtsAreNotWritten)
{
    StartDigital();
    ForceFormat(16, 1485000);
    QxgmAudioOutputEntry &entry = Block().audioEntries[0];
    // With the flag off, the setup folds a correction into the DTO and the load leaves N and CTS
    // alone. The flag has to change before the setup, because the DTO is computed there and only
    // written by the load.
    Block().hwAudioClock = 0;
    QxgmSetupHdmiAudioClocks(adapter_, &entry, kHdmi3);
    // All ones show which bits the load clears: 0 to 28 go, 29 to 31 stay.
    Hw()->Registers().Poke(0x829C, 0xFFFFFFFF);
    Hw()->Log().Clear();
    QxgmLoadHdmiAudioClock(adapter_, &Block().port4State);
    EXPECT_TRUE(WritesOf(0x83A8).empty());
    EXPECT_TRUE(WritesOf(0x83AC).empty());
    EXPECT_EQ(Reg(0x829C), 0xE0000000u) << "the CTS field cleared";
    // Software regeneration folds the sample rate into the DTO.
    const ULONG dto = Dto(48000, 148500000);
    // The DTO is 355397697. Dividing by 48 first keeps the product within 32 bits, which 355397697
    // x 49 would not be. It gives 7404118 x 49 + 80 = 362801862, and clearing the low byte leaves
    // 362801664.
    EXPECT_EQ(Reg(kDto[0]), ((dto / 48) * 49 + 80) & ~0xFFu);

    entry.subPackets = 2;
    QxgmSetupHdmiAudioClocks(adapter_, &entry, kHdmi3);
    // 25/48 in place of 49/48: about half, as two subpackets carry twice the samples.
    EXPECT_EQ(Block().port4State.dto[0], ((dto / 48) * 25 + 128) & ~0xFFu);
    Block().hwAudioClock = 1;
    QxgmSetupHdmiAudioClocks(adapter_, &entry, kHdmi3);
    EXPECT_EQ(Block().port4State.dto[0], dto / 2) << "two subpackets halve it";
}

TEST_F(DigitalOutputTest, SubpacketsOutsideOneToTwoCountAsOne)
{
    Options o;
    o.registry = {{u"HDMISubPacketNum", 3}};
    StartDigital(o);
    // The registry asks for 3. The entry must hold a value that the DTO computation has a case
    // for, so it falls back to 1.
    EXPECT_EQ(Block().audioEntries[0].subPackets, 1u);
}

TEST_F(DigitalOutputTest, AModeSetWithoutAnHdmiDeviceLeavesTheIdleDto)
{
    StartDigital();
    Show(kLcd, 1024, 768);
    // The panel is neither an HDMI nor a CRT output, so both links keep the idle pattern and no
    // division by a pixel clock takes place.
    EXPECT_EQ(Reg(kDto[0]), 0xBBBBBBBBu) << "no device gives a clock";
    EXPECT_EQ(Reg(kDto[1]), 0xBBBBBBBBu);
    EXPECT_EQ(Block().port4State.idleDto, 0xBBBBBBBBu);
    EXPECT_EQ(Reg(0x8280) & 3, 2u) << "link A runs";
    EXPECT_EQ(Reg(0x8284) & 0x70000000, 0x40000000u);
}

TEST_F(DigitalOutputTest, TheIdleDtoOfALinkFollowsTheCrtClock)
{
    StartDigital();
    // The monitor is added to a board that is already running; the television on HDMI3 stays
    // attached but is not shown.
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
    Show(kCrt, 1280, 1024);
    // The first word is the record's size in bytes, 12 words of 4. The clock comes from the
    // simulated video BIOS itself, not from ForceFormat, so the expected DTO follows the mode
    // really set.
    ULONG record[12] = {48};
    ASSERT_EQ(CBiosGetCurrentFormatAttrib(Bios(), kCrt, record), CBIOS_SUCCESS);
    ASSERT_NE(record[4], 0u);
    // 12288000 is 256 x 48000. Doubling comes after the rounding down, so the value is even and
    // can be one less than a single division of the doubled product.
    EXPECT_EQ(Reg(kDto[0]), static_cast<ULONG>(2 * ((12288000ull << 32) / (uint64_t(record[4]) * 100))));
}

TEST_F(DigitalOutputTest, DisplayPortWithHdmiOnLinkBSensesThePinOfPortEight)
{
    Options o;
    o.hdmi = false;
    o.dp = true;
    StartDigital(o);
    Show(kDp5, 1920, 1080);
    // Port 4 is the audio port of link A and port 8 that of link B. Bit 31 is the pin's presence,
    // and only the port in use may have it.
    EXPECT_NE(Reg(kPinSense[1]) & 0x80000000, 0u) << "port 8 on";
    EXPECT_EQ(Reg(kPinSense[0]) & 0x80000000, 0u) << "port 4 off";
    // Its audio went to the link B entry: N/CTS of link B.
    EXPECT_EQ(Reg(kNCts[1]), 148500u << 20 | 6144);
    const Packet avi = InfoPacket(5, 1);
    EXPECT_EQ(avi[0], 0x82);
    ExpectSoundHdmiPacket(avi);
}

TEST_F(DigitalOutputTest, APinUpdateTellsTheCodecAndItsWaitIsBounded)
{
    StartDigital();
    // Written straight into the adapter's state: HDMI4 counts as shown and connected without a
    // mode set, so the log holds only what the routing update does.
    adapter_->Display.DisplayDevices = adapter_->Display.Masks.ConnectStatus = kHdmi4;
    Hw()->Registers().Poke(0x33098, 1u << 20);
    // Word 6 of the codec's port 1 is what has to arrive in the pin sense register, and word 4
    // supplies the code that goes into the command.
    codec_->SetCodecWord(1, 6, 0x80778866);
    codec_->SetCodecWord(1, 4, 0x81);
    simnt::ClearStalls();
    Hw()->Log().Clear();
    QxgmUpdateDigitalAudioRouting(adapter_);
    EXPECT_EQ(Reg(kPinSense[1]), 0x80778866u);
    const auto commands = WritesOf(0x33048);
    ASSERT_EQ(commands.size(), 1u);
    // The shift is done in 32 bits, so only the low six bits of 0x81 survive and the command is
    // 0x04000002.
    EXPECT_EQ(commands[0].value, (0x81u << 26) | 2);
    EXPECT_NE(Reg(kAudioBlock[1]) & 8, 0u) << "pin update";
    EXPECT_EQ(Reg(0x33120) >> 24, 0u) << "selector cleared";
    // The driver waits by stalling and the simulator records each stall, so their sum is the
    // length of the wait.
    ULONG waited = 0;
    for (ULONG us : simnt::Stalls())
        waited += us;
    EXPECT_GE(waited, 30u);
    EXPECT_LT(waited, 100u) << "the codec answered in 30 us";

    // A codec that never answers is given up after about a millisecond.
    Hw()->Registers().SetWriteHook(
        0x33048, [this](simhw::RegisterWrite &) { Hw()->Registers().SetBusy(0x82A8, 8, 0); });
    simnt::ClearStalls();
    QxgmSetAudioPinSense(adapter_, 8, 1);
    waited = 0;
    for (ULONG us : simnt::Stalls())
        waited += us;
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1100u);
}

// ---- Infoframes ----

struct AviCase {
    // signal is 1 for RGB, 2 for YCbCr 4:2:2 and 4 for 4:4:4, which become 0x00, 0x20 and 0x40 in
    // PB 1. aspect is 1 for 4:3 and 2 for 16:9. pb5 is the number of extra times a pixel is sent.
    const char *name;
    ULONG vic;
    ULONG signal, aspect; // the record's signal word and aspect byte
    uint8_t pb1, pb2, pb5;
    ULONG clockRatio;
};

class AviTest : public DigitalOutputTest, public ::testing::WithParamInterface<AviCase>
{
};

TEST_P(AviTest, CarriesTheFormatColourAndAspect)
{
    const AviCase &c = GetParam();
    StartDigital();
    ForceFormat(c.vic, 270000);
    QxgmDeviceRecord &record = Record(kHdmi3);
    record.signal = c.signal;
    // The aspect is held in bits 16 to 23 of the record's format; the mode index and scan bits
    // below must be kept.
    record.format = (record.format & ~0xFF0000u) | c.aspect << 16;
    QxgmAudioOutputEntry &entry = Block().audioEntries[0];
    QxgmSendHdmiAviInfoFrame(adapter_, &entry, kHdmi3);
    const Packet p = InfoPacket(4, 1);
    ExpectSoundHdmiPacket(p);
    EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2]}), (std::vector<uint8_t>{0x82, 2, 13}));
    EXPECT_EQ(Pb(p, 1), c.pb1);
    EXPECT_EQ(Pb(p, 2), c.pb2);
    EXPECT_EQ(Pb(p, 3), 0);
    EXPECT_EQ(Pb(p, 4), c.vic);
    EXPECT_EQ(Pb(p, 5), c.pb5);
    // The AVI frame's 13 bytes end before PB 14, and the buffer's remainder must be zero for the
    // checksum and the parities to hold.
    for (int i = 6; i < 28; i++)
        EXPECT_EQ(Pb(p, i), 0) << i;
    EXPECT_EQ(entry.clockRatio, c.clockRatio);
    EXPECT_EQ(entry.colourFlags, c.signal);
}

// The repeated formats, VIC 6 and 21, raise the clock ratio from 2 to 4. In the last two rows the
// record's aspect disagrees with the format, and the format's own aspect wins.
INSTANTIATE_TEST_SUITE_P(Frames, AviTest,
                         ::testing::Values(AviCase{"Vic16Rgb", 16, 1, 2, 0x00, 0x2A, 0, 2},
                                           AviCase{"Vic6Repeated", 6, 1, 1, 0x00, 0x19, 1, 4},
                                           AviCase{"Vic21Repeated", 21, 4, 1, 0x40, 0x19, 1, 4},
                                           AviCase{"YCbCr422", 4, 2, 2, 0x20, 0x2A, 0, 2},
                                           AviCase{"YCbCr444", 3, 4, 2, 0x40, 0x2A, 0, 2},
                                           AviCase{"Vic16WideWhateverTheWord", 16, 1, 1, 0x00, 0x2A, 0, 2},
                                           AviCase{"Vic2NarrowWhateverTheWord", 2, 1, 2, 0x00, 0x19, 0, 2}),
                         [](const auto &row) { return std::string(row.param.name); });

// The format code is that of a CEA format only when the programmed timing
// is the format's whole timing (the test's own CEA table): the 1080p60
// format's timing carries VIC 16 and 16:9; a reduced-blanking timing of the
// same size and rate is no CEA format and sends VIC 0, as does 1080p at a
// rate no listed format has.
struct VicCase {
    // timing is the detailed timing of the television's EDID: pixel clock in 10 kHz, active and
    // blanking widths, active and blanking heights, then front porch and sync for each direction.
    // The size and rate are what the test requests, which in the Listed rows is a different mode.
    const char *name;
    EdidDetailed timing;
    ULONG width, height, refresh;
    uint8_t vic;
};
class VicTest : public DigitalOutputTest, public ::testing::WithParamInterface<VicCase>
{
};

TEST_P(VicTest, FollowsTheWholeTiming)
{
    const VicCase &c = GetParam();
    Options o;
    // The video data block lists the VICs, so a Listed row gets its timing from the list while the
    // one detailed timing stays the reduced-blanking one.
    o.edidBytes = EdidWriter()
                      .Detailed(c.timing)
                      .Range(23, 76, 15, 90, 170)
                      .Cea({VideoBlock({16, 31, 2, 4, 14, 29}), HdmiVendorBlock()}, {}, 0x40)
                      .Done();
    StartDigital(o);
    Show(kHdmi3, c.width, c.height, c.refresh);
    const Packet avi = InfoPacket(4, 1);
    ExpectSoundHdmiPacket(avi);
    EXPECT_EQ(Pb(avi, 4), c.vic);
    // The aspect of the CEA table's row: 16:9 for 16, 31 and 4, 4:3 for 2,
    // 14 and 29.
    if (c.vic) {
        EXPECT_EQ(Pb(avi, 2), c.vic == 2 || c.vic == 14 || c.vic == 29 ? 0x19 : 0x2A);
    }
}

// The reduced-blanking timing runs at 138500000 / (2080 x 1111), about 59.93 Hz. Size and rate
// alone would take it for 1080p60, so only a comparison of the whole timing gives VIC 0.
INSTANTIATE_TEST_SUITE_P(
    Timings, VicTest,
    ::testing::Values(
        // CEA 1080p60: 2200 x 1125, sync 88 + 44 and 4 + 5, 148.5 MHz.
        VicCase{"Cea1080p60", {14850, 1920, 280, 1080, 45, 88, 44, 4, 5}, 1920, 1080, 6000, 16},
        // CVT reduced blanking at 1080p60: 2080 x 1111, 138.5 MHz.
        VicCase{"ReducedBlanking1080p60", {13850, 1920, 160, 1080, 31, 48, 32, 3, 5}, 1920, 1080, 5999, 0},
        // The listed 1080p50 (no detailed timing): the CEA timing, VIC 31.
        VicCase{"Listed1080p50", {13850, 1920, 160, 1080, 31, 48, 32, 3, 5}, 1920, 1080, 5000, 31},
        // The listed 480p (4:3) at 59.94 Hz: VIC 2.
        VicCase{"Listed480p", {13850, 1920, 160, 1080, 31, 48, 32, 3, 5}, 720, 480, 5994, 2},
        // The listed double-rate 480p and 576p (1716 x 525 and 1728 x 625 at
        // 54 MHz): VIC 14 and 29.
        VicCase{"Listed1440x480p", {13850, 1920, 160, 1080, 31, 48, 32, 3, 5}, 1440, 480, 5994, 14},
        VicCase{"Listed1440x576p", {13850, 1920, 160, 1080, 31, 48, 32, 3, 5}, 1440, 576, 5000, 29}),
    [](const ::testing::TestParamInfo<VicCase> &p) { return std::string(p.param.name); });

TEST_F(DigitalOutputTest, DisplayPortPacketsCarryTheSecondaryDataHeader)
{
    Options o;
    o.dp = true;
    o.dpSink = simhw::Sink::DisplayPort;
    StartDigital(o);
    ForceFormat(16, 1485000);
    QxgmDeviceRecord &record = Record(kDp5);
    record.signal = 1;
    record.format = (record.format & ~0xFF0000u) | 2u << 16;
    QxgmAudioOutputEntry &entry = Block().audioEntries[2];
    QxgmSendDpAviInfoFrame(adapter_, &entry, kDp5);
    const Packet avi = InfoPacket(6, 1);
    // The header is an id of 0, the packet type, the length 27 (28 data bytes less one) and the
    // version 0x11 shifted left by two. No checksum byte precedes the data, so the VIC is at byte
    // 7, where an HDMI packet has it at byte 8.
    EXPECT_EQ((std::vector<uint8_t>(avi.begin(), avi.begin() + 9)),
              (std::vector<uint8_t>{0, 0x82, 0x1B, 0x44, 0x00, 0x2A, 0, 16, 0}));
    QxgmSetupDpAudio(adapter_, &entry, kDp5);
    const Packet audio = InfoPacket(6, 0);
    EXPECT_EQ((std::vector<uint8_t>(audio.begin(), audio.begin() + 6)),
              (std::vector<uint8_t>{0, 0x84, 0x1B, 0x44, 1, 0}));
    // Link rate bit 16 clear: 1.62 Gbit/s, symbol clock 162 MHz.
    QxgmLoadDpAudioClock(adapter_, &Block().port4State);
    EXPECT_EQ(Reg(kDto[0]), Dto(48000, 162000000));
    // Bit 16 set means 2.7 Gbit/s, a 270 MHz symbol clock. The setup has to run again for the new
    // rate to count.
    Hw()->Registers().Poke(0x33128, 1u << 16);
    QxgmSetupDpAudio(adapter_, &entry, kDp5);
    // Changed after the setup and before the load: it is the load that picks the base, from bit 14
    // of the stream format.
    Block().port4State.streamFormat = 0x4000;
    QxgmLoadDpAudioClock(adapter_, &Block().port4State);
    EXPECT_EQ(Reg(kDto[0]), Dto(44100, 270000000));
}

// ---- Formats ----

class FormatTest : public DigitalOutputTest
{
  protected:
    QxgmAdapter *StartFormats(std::map<std::u16string, ULONG> registry = {})
    {
        Options o;
        o.registry = std::move(registry);
        StartDigital(o);
        return adapter_;
    }
    ULONG Utility(ULONG bit) { return QxgmDeviceBitsToUtilityBits(adapter_, bit); }
    QxgmModeList &List() { return DeviceModes(kHdmi3).modes; }
    // The index of the HDMI list's mode of that size and scan.
    ULONG IndexOf(ULONG width, ULONG height, ULONG scan = 1)
    {
        // The scan test matters because one size can be in the list as progressive (bit 0) and as
        // interlaced (bit 1). When nothing matches, the test is marked failed and index 0
        // returned, so callers still get a valid index as long as the list is not empty.
        for (ULONG i = 0; i < List().count; i++)
            if (List().entries[i].width == width && List().entries[i].height == height &&
                (List().entries[i].scanMask & scan))
                return i;
        ADD_FAILURE() << width << " x " << height << " not listed";
        return 0;
    }
    bool Stored(const char *name, ULONG *value)
    {
        return sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), name, value);
    }
    // One entry as the format list hands it out, 20 bytes. The id has the mode index in bits 0 to
    // 7, progressive and interlaced in bits 8 and 9, and 4:3 and 16:9 in bits 16 and 17. plain is
    // 1 for a mode listed without aspect.
    struct Entry {
        ULONG id;
        USHORT width, height, interlaced, refresh, zero, wide;
        ULONG plain;
    };
    static Entry EntryAt(const std::vector<ULONG> &out, size_t i)
    {
        Entry e;
        static_assert(sizeof(Entry) == 20, "format entry");
        std::memcpy(&e, reinterpret_cast<const uint8_t *>(out.data()) + 20 * i, sizeof e);
        return e;
    }
};

TEST_F(FormatTest, AModeWithBothScansAndAspectsIsListedFourTimes)
{
    StartFormats();
    const ULONG sd = IndexOf(720, 480);
    ASSERT_EQ(List().entries[sd].biosWord1, 3u) << "VICs 2 and 3: both aspects";
    ASSERT_NE(List().entries[sd].flags & QXGM_MODE_BASE_TIMING, 0u);
    // Progressive and interlaced are forced on the mode; with two aspects it must expand to 2 x 2
    // entries. This has to happen before the count, which sizes the buffer.
    List().entries[sd].scanMask = 3;
    const ULONG total = QxgmCountDigitalFormats(adapter_, &Record(kHdmi3));
    // Five words per entry and one entry more, whose fill pattern reveals a write past the count.
    std::vector<ULONG> out(total * 5 + 5, 0xEEEEEEEE);
    QxgmEnumDigitalFormats(adapter_, &Record(kHdmi3), reinterpret_cast<PUCHAR>(out.data()), total);
    std::vector<ULONG> ids;
    for (ULONG i = 0; i < total; i++) {
        const Entry e = EntryAt(out, i);
        if ((e.id & 0xFF) != sd)
            continue;
        ids.push_back(e.id);
        EXPECT_EQ(e.width, 720);
        EXPECT_EQ(e.height, 480);
        // The separate fields must say the same as the bits in the id.
        EXPECT_EQ(e.interlaced, (e.id >> 9) & 1);
        EXPECT_EQ(e.wide, (e.id >> 17) & 1);
        EXPECT_EQ(e.plain, 0u);
    }
    // The aspects alternate fastest: both for progressive, then both for interlaced.
    EXPECT_EQ(ids, (std::vector<ULONG>{sd | 0x10100, sd | 0x20100, sd | 0x10200, sd | 0x20200}));
    EXPECT_EQ(out[total * 5], 0xEEEEEEEEu) << "nothing past the count";
    EXPECT_EQ(Record(kHdmi3).aspectFormatCount + Record(kHdmi3).plainFormatCount, total);
}

TEST_F(FormatTest, TheRequestsCheckTheirBuffersAndDevice)
{
    StartFormats();
    // Counting fills the record's two counters, which the line below reads.
    QxgmCountDigitalFormats(adapter_, &Record(kHdmi3));
    const ULONG total = Record(kHdmi3).aspectFormatCount + Record(kHdmi3).plainFormatCount;
    ASSERT_GT(total, 2u);
    const ULONG hdmi = Utility(kHdmi3), absent = Utility(kHdmi4);
    // The input words are a zero, the device in the utilities' own numbering and the request's
    // argument. status is a Win32 error: 122 for a buffer that is too small, 87 for an invalid
    // parameter.
    struct Case {
        const char *name;
        ULONG code;
        std::vector<ULONG> input;
        ULONG outputWords;
        ULONG status;
    };
    // 14 words are 56 bytes, short of the 60 that three entries need. The huge count is chosen for
    // overflow: 0x0CCCCCCD x 20 is 2^32 + 4, which in 32 bits wraps to 4 and would seem to fit.
    const Case cases[] = {
        {"CountWithoutOutput", 0x232C10, {0, hdmi}, 0, 122},
        {"CountOfAnAbsentDevice", 0x232C10, {0, absent}, 1, 87},
        {"CountShortInput", 0x232C10, {0}, 1, 122},
        {"ListLongerThanItsBuffer", 0x232C14, {0, hdmi, 3}, 14, 122},
        {"ListHugeCount", 0x232C14, {0, hdmi, 0x0CCCCCCD}, 14, 122},
        {"ListOfAnAbsentDevice", 0x232C14, {0, absent, 1}, 5, 87},
        {"DescribeShortOutput", 0x232C18, {0, hdmi, 0}, 4, 122},
        {"SetOnAnAbsentDevice", 0x232C1C, {0, absent, 0}, 0, 87},
        {"SetShortInput", 0x232C1C, {0, hdmi}, 0, 122},
        {"SignalsWithoutOutput", 0x232C20, {0, hdmi}, 0, 122},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ULONG> input = c.input, output(c.outputWords, 0xEEEEEEEE);
        const STATUS_BLOCK status = IoRequest(c.code, input, static_cast<ULONG>(input.size() * 4), output);
        EXPECT_EQ(static_cast<ULONG>(status.Status), c.status);
        for (ULONG w : output)
            EXPECT_EQ(w, 0xEEEEEEEEu) << "a refused request writes nothing";
    }
}

class FormatListOptionTest : public FormatTest, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(FormatListOptionTest, DecidesTheCount)
{
    const ULONG option = GetParam();
    StartFormats({{u"QxGDW_HDMI_FormatList_Enable", option}});
    std::vector<ULONG> input = {0, Utility(kHdmi3)}, output(1, 0xEE);
    ASSERT_EQ(IoRequest(0x232C10, input, 8, output).Status, 0);
    const QxgmDeviceRecord &r = Record(kHdmi3);
    // The formats are counted into the record whatever the option says; only the number handed to
    // the caller turns to 0.
    EXPECT_NE(r.aspectFormatCount, 0u);
    EXPECT_EQ(output[0], option ? r.aspectFormatCount + r.plainFormatCount : 0u);
}

INSTANTIATE_TEST_SUITE_P(Option, FormatListOptionTest, ::testing::Values(0u, 1u));

TEST_F(FormatTest, TheListWritesNoMoreThanTheCountAndHidesWhatTheIgaCannotShow)
{
    StartFormats();
    QxgmCountDigitalFormats(adapter_, &Record(kHdmi3));
    // The buffer has room for four entries and the request asks for two, so the limit tested is
    // the count and not the buffer size.
    std::vector<ULONG> input = {0, Utility(kHdmi3), 2}, output(5 * 4, 0xEEEEEEEE);
    const STATUS_BLOCK status = IoRequest(0x232C14, input, 12, output);
    ASSERT_EQ(status.Status, 0);
    for (size_t w = 10; w < output.size(); w++)
        EXPECT_EQ(output[w], 0xEEEEEEEEu) << "word " << w << " past two entries";
    const Entry first = EntryAt(output, 0);
    const QxgmModeRecord &mode = List().entries[first.id & 0xFF];
    EXPECT_EQ(first.width, mode.width);
    EXPECT_EQ(first.height, mode.height);
    EXPECT_EQ(first.refresh, static_cast<USHORT>(mode.refreshRate));

    // A mode wider than anything the IGAs program is blanked.
    List().entries[first.id & 0xFF].width = 8192;
    std::vector<ULONG> again(10, 0xEEEEEEEE);
    ASSERT_EQ(IoRequest(0x232C14, input, 12, again).Status, 0);
    EXPECT_EQ(EntryAt(again, 0).id, 0u);
    EXPECT_EQ(EntryAt(again, 0).width, 0);
}

TEST_F(FormatTest, DescribingTheLastModeOrTheCurrentFormat)
{
    StartFormats();
    const ULONG last = List().count - 1;
    // The argument 0xFFFFFFFC asks for the last mode. Its id comes back as the bare index, without
    // scan or aspect bits.
    std::vector<ULONG> input = {0, Utility(kHdmi3), 0xFFFFFFFC}, output(5, 0xEEEEEEEE);
    ASSERT_EQ(IoRequest(0x232C18, input, 12, output).Status, 0);
    Entry e = EntryAt(output, 0);
    const QxgmModeRecord &m = List().entries[last];
    EXPECT_EQ(e.id, last);
    EXPECT_EQ(e.width, m.width);
    // A mode with both scans is described as progressive; interlaced is reported only when bit 0
    // is missing.
    EXPECT_EQ(e.interlaced, (m.scanMask & 1) ? 0 : 1);
    EXPECT_EQ(e.wide, (m.biosWord1 >> 1) & 1);
    EXPECT_EQ(e.plain, (m.flags & 1) ? 0u : 1u);

    const ULONG sd = IndexOf(720, 480);
    // An argument of 0 asks for the record's current format, whose scan and aspect bits then
    // decide the answer instead of the mode's.
    Record(kHdmi3).format = sd | 0x200 | 0x20000;
    input[2] = 0;
    ASSERT_EQ(IoRequest(0x232C18, input, 12, output).Status, 0);
    e = EntryAt(output, 0);
    EXPECT_EQ(e.id, sd | 0x200 | 0x20000);
    EXPECT_EQ(e.width, 720);
    EXPECT_EQ(e.interlaced, 1);
    EXPECT_EQ(e.wide, 1);
    EXPECT_EQ(e.plain, 0u);
}

TEST_F(FormatTest, AnAspectChangeResendsTheInfoframeWithoutAModeSet)
{
    StartFormats();
    Show(kHdmi3, 720, 480);
    QxgmDeviceRecord &r = Record(kHdmi3);
    const ULONG sd = IndexOf(720, 480);
    // A known start: progressive and 4:3. The request below changes the aspect bits only, which is
    // the one case that needs no mode set.
    r.format = sd | 0x100 | 0x10000;
    const ULONG sets = SetCount(0);
    std::vector<ULONG> input = {0, Utility(kHdmi3), sd | 0x100 | 0x20000}, none;
    ASSERT_EQ(IoRequest(0x232C1C, input, 12, none).Status, 0);
    EXPECT_EQ(r.format, sd | 0x100 | 0x20000);
    EXPECT_EQ(SetCount(0), sets) << "no mode set";
    EXPECT_EQ(Pb(InfoPacket(4, 1), 2), 0x2A) << "16:9 now";
    ULONG stored = 0;
    ASSERT_TRUE(Stored("HDMI3Format", &stored));
    EXPECT_EQ(stored, sd | 0x100 | 0x20000);

    // Another index needs a mode set: refused, but kept for the next one.
    ULONG other = 0;
    // Looks for the first other mode with a base timing. It relies on the list holding one.
    while (other == sd || !(List().entries[other].flags & QXGM_MODE_BASE_TIMING))
        other++;
    input[2] = other | 0x100 | 0x20000;
    EXPECT_EQ(static_cast<ULONG>(IoRequest(0x232C1C, input, 12, none).Status), 0xC01E0303u);
    // The format in force does not move while the registry already holds the new one; the next
    // mode set picks it up from there.
    EXPECT_EQ(r.format, sd | 0x100 | 0x20000);
    ASSERT_TRUE(Stored("HDMI3Format", &stored));
    EXPECT_EQ(stored, other | 0x100 | 0x20000);

    // A mode that is no base timing is refused before anything is kept.
    List().entries[other].flags &= ~QXGM_MODE_BASE_TIMING;
    input[2] = other | 0x100 | 0x10000;
    EXPECT_EQ(static_cast<ULONG>(IoRequest(0x232C1C, input, 12, none).Status), 0xC01E0303u);
    ASSERT_TRUE(Stored("HDMI3Format", &stored));
    EXPECT_EQ(stored, other | 0x100 | 0x20000);
    input[2] = 0xFE;
    EXPECT_EQ(static_cast<ULONG>(IoRequest(0x232C1C, input, 12, none).Status), 0xC01E0303u)
        << "an index past the list";
}

TEST_F(FormatTest, SignalsAreCheckedAgainstTheSinkAndSetThroughTheVideoBios)
{
    StartFormats({{u"HDMI3Signal", 2}});
    QxgmDeviceRecord &r = Record(kHdmi3);
    // Replaces what the EDID gave, and must come before the load, which checks the stored signal
    // against it. The stored 2 is not among these, so it falls back to 1 and the registry is
    // corrected too.
    r.monitorCaps = 1 | 0x2 | 0x8; // RGB and 4:4:4
    QxgmLoadSignal(adapter_, &r);
    EXPECT_EQ(r.signal, 1u) << "4:2:2 is not offered";
    ULONG stored = 0;
    ASSERT_TRUE(Stored("HDMI3Signal", &stored));
    EXPECT_EQ(stored, 1u);

    std::vector<ULONG> input = {0, Utility(kHdmi3), 0}, output(1, 0);
    ASSERT_EQ(IoRequest(0x232C20, input, 8, output).Status, 0);
    // Two signals are offered, and the next request returns them as a mask: 1 for RGB plus 4 for
    // 4:4:4 is 5.
    EXPECT_EQ(output[0], 2u);
    ASSERT_EQ(IoRequest(0x232C24, input, 8, output).Status, 0);
    EXPECT_EQ(output[0], 5u);

    Show(kHdmi3, 1920, 1080);
    const ULONG sets = SetCount(0);
    // This argument is used by the set request only; the two queries around it pass an input
    // length of 8 bytes, which leaves the third word out.
    input[2] = 4;
    std::vector<ULONG> none;
    ASSERT_EQ(IoRequest(0x232C2C, input, 12, none).Status, 0);
    ASSERT_TRUE(Stored("HDMI3Signal", &stored));
    EXPECT_EQ(stored, 4u);
    EXPECT_NE(r.modeSetFlags & 0x200000, 0u);
    EXPECT_EQ(r.signal, 4u) << "the re-applied mode loads it";
    EXPECT_GE(SetCount(0), sets);
    EXPECT_EQ(Pb(InfoPacket(4, 1), 1), 0x40) << "the AVI frame says YCbCr 4:4:4";
    ASSERT_EQ(IoRequest(0x232C28, input, 8, output).Status, 0);
    EXPECT_EQ(output[0], 4u) << "the video BIOS keeps it";
}

TEST_F(FormatTest, AStoredFormatOutsideTheListTakesTheFirstMode)
{
    StartFormats({{u"HDMI3Format", 0xFF}});
    QxgmDeviceRecord &r = Record(kHdmi3);
    adapter_->Display.DisplayOutsPreferred = 0;
    QxgmSelectDigitalFormat(adapter_, &r);
    // Width goes in the upper half and height in the lower, so 1920 x 1080 would be 0x07800438.
    // Index 0xFF lies past the list and must not be used to read it.
    EXPECT_EQ(r.nativeSize, List().entries[0].width << 16 | List().entries[0].height);
    EXPECT_EQ(r.formatNotBase, 0u);
}

// ---- The digital-link request ----

TEST_F(DigitalOutputTest, TheLinkRequestAnswersBySubFunction)
{
    StartDigital();
    Show(kHdmi3, 1920, 1080);
    // A recognisable value inside link A's registers, read back through sub-function 9 below.
    Hw()->Registers().Poke(0x8290, 0x12345678);

    auto in = LinkRequest(16);
    LinkAnswer a = Link(in);
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(a.reply[16], 2) << "two links on this chip";

    a = Link(LinkRequest(18));
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(Word(&a.reply[24]), 1u) << "audio on";

    for (ULONG sub : {1u, 7u})
        EXPECT_EQ(Link(LinkRequest(sub)).result, 1u) << sub;
    for (ULONG sub : {0u, 8u, 10u, 15u, 20u, 21u, 22u, 24u, 0xFFFFFFFFu})
        EXPECT_EQ(Link(LinkRequest(sub)).result, 0u) << sub;

    // Register reads: space 0 inside the link blocks only.
    in = LinkRequest(9);
    in[41] = 1;
    ULONG address = 0x8290;
    std::memcpy(&in[36], &address, 4);
    a = Link(in);
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(Word(&a.reply[12]), 0x12345678u);
    // These are refused although some are real registers: 0x8508 holds the audio event enable the
    // driver itself uses. 0xFFFFFFFC is the last word of the address range, where adding 4 wraps
    // to 0.
    for (ULONG outside : {0x8508u, 0x81FCu, 0x8400u, 0x33200u, 0xFFFFFFFCu}) {
        std::memcpy(&in[36], &outside, 4);
        EXPECT_EQ(Link(in).result, 0u) << std::hex << outside;
    }
    in[41] = 3;
    // The loop left an address outside the block in the record. Putting the valid one back makes
    // the link number the only reason for the refusal.
    std::memcpy(&in[36], &address, 4);
    EXPECT_EQ(Link(in).result, 0u) << "no link 3";
    // Space 3: the link's packets (audio, then AVI).
    in[41] = 1;
    ULONG space = 3;
    std::memcpy(&in[32], &space, 4);
    a = Link(in);
    EXPECT_EQ(a.result, 1u);
    const Packet audio = InfoPacket(4, 0), avi = InfoPacket(4, 1);
    // The two 36-byte packets fill the reply from 28 to 63 and from 64 to 99, which is why it has
    // to be 100 bytes long.
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), a.reply.begin() + 28));
    EXPECT_TRUE(std::equal(avi.begin(), avi.end(), a.reply.begin() + 64));
    space = 2;
    std::memcpy(&in[32], &space, 4);
    address = 0x47;
    std::memcpy(&in[36], &address, 4);
    EXPECT_EQ(Link(in).result, 1u);
    address = 0x147;
    std::memcpy(&in[36], &address, 4);
    EXPECT_EQ(Link(in).result, 0u) << "an index is a byte";
    space = 4;
    std::memcpy(&in[32], &space, 4);
    EXPECT_EQ(Link(in).result, 0u);

    // A byte from the sink: DDC of the monitor on link A.
    in = LinkRequest(19);
    // Byte 4 picks the sink: 1 and 2 for the monitors on link A and B, 4 for DisplayPort. For a
    // link, byte 8 is the DDC address and byte 9 the offset read there, here the EDID's byte 8.
    in[4] = 1;
    in[8] = 0xA0;
    in[9] = 8;
    a = Link(in);
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(a.reply[0], Edid("hdmi_audio.bin")[8]);
    in[4] = 2;
    EXPECT_EQ(Link(in).result, 0u) << "nothing active on link B";

    // 23 probes the active digital devices.
    simbios::ClearCalls();
    EXPECT_EQ(Link(LinkRequest(23)).result, 1u);
    // Only HDMI3 is being shown, so there must be one detection call and none for inactive
    // connectors.
    EXPECT_EQ(simbios::CallCount("CBiosNonDestructiveDeviceDetect"), 1u);

    // 17: off writes 0 to both audio blocks; on writes 0x11.
    in = LinkRequest(17);
    EXPECT_EQ(Link(in).result, 1u);
    EXPECT_EQ(Reg(kAudioBlock[0]), 0u);
    EXPECT_EQ(Reg(kAudioBlock[1]), 0u);
    EXPECT_EQ(Block().audioEnabled, 0u);
    EXPECT_EQ(Hw()->PeekGroup(8, 0xF1) & 0x40, 0);
    EXPECT_EQ(adapter_->Hw.FeatureFlags & 0x800, 0u);
    ULONG on = 1;
    std::memcpy(&in[48], &on, 4);
    EXPECT_EQ(Link(in).result, 1u);
    EXPECT_EQ(Reg(kAudioBlock[0]) & 0x11, 0x11u);
    EXPECT_EQ(Reg(kAudioBlock[1]) & 0x11, 0x11u);
    EXPECT_EQ(Block().audioEnabled, 1u);
    EXPECT_NE(Hw()->PeekGroup(8, 0xF1) & 0x40, 0);

    // 0x4005 fails whatever it carries.
    EXPECT_EQ(Link(LinkRequest(16), 52, 100, kUtilUnsupported).result, 0u);
}

TEST_F(DigitalOutputTest, ShortOrHostileLinkRecordsAreRefused)
{
    StartDigital();
    Show(kHdmi3, 1920, 1080);
    // The switch word ends at byte 52, so 51 is one byte short. The full input length is checked
    // even for sub-function 16, which does not use that word.
    EXPECT_EQ(Link(LinkRequest(16), 51, 100).result, 0u) << "input short of the audio word";
    EXPECT_EQ(Link(LinkRequest(16), 52, 99).result, 0u) << "reply short of the second packet";
}

TEST_F(DigitalOutputTest, ADisplayPortSinkByteReadsDpcdBelowOneMegabyteOnly)
{
    Options o;
    o.hdmi = false;
    o.dp = true;
    o.dpSink = simhw::Sink::DisplayPort;
    StartDigital(o);
    Show(kDp5, 1280, 1024);
    auto in = LinkRequest(19);
    in[4] = 4;
    // The DPCD address space is 20 bits wide: 0xFFFFF is its last byte and 1 << 20 the first
    // address refused. A refused address must not reach the video BIOS at all, hence the call
    // counts.
    for (ULONG address : {0u, 0xFFFFFu}) {
        std::memcpy(&in[8], &address, 4);
        simbios::ClearCalls();
        EXPECT_EQ(Link(in).result, 1u) << address;
        EXPECT_EQ(simbios::CallCount("CBiosAccessDpcdData"), 1u);
    }
    for (ULONG address : {1u << 20, 0xFFFFFFFFu}) {
        std::memcpy(&in[8], &address, 4);
        simbios::ClearCalls();
        EXPECT_EQ(Link(in).result, 0u) << address;
        EXPECT_EQ(simbios::CallCount("CBiosAccessDpcdData"), 0u);
    }
}

// An audio status change: a port whose audio block is on and whose codec
// rate code (index 0x22, low nibble) differs from the one in force (next
// nibble) gets the code in both nibbles of its format register's second
// byte, then a strobe of control bit 1; a port whose codes agree is left.
TEST_F(DigitalOutputTest, AnAudioStatusChangeLoadsTheCodecsRate)
{
    StartDigital();
    ASSERT_TRUE(adapter_->Hw.ChipClass == QXGM_CHIP_CLASS_900F || adapter_->Hw.ChipClass == QXGM_CHIP_CLASS_6122);
    // The handler goes by these values saved at start, so without the 0x10 bit in both the port
    // comparison below would prove nothing.
    ASSERT_EQ(Block().savedAudioCtlA & 0x10, 0x10u);
    ASSERT_EQ(Block().savedAudioCtlB & 0x10, 0x10u);
    // The low nibble B is the codec's rate and the high nibble 2 the one in force, so port 0 must
    // be reloaded. On port 1 both nibbles are 5 and nothing may be written.
    codec_->SetCodecWord(0, 0x22, 0x2B); // code B, 2 in force
    codec_->SetCodecWord(1, 0x22, 0x55);
    Hw()->Registers().Poke(0x8330, 0xA5A500A5);
    Hw()->Registers().Poke(0x330D0, 0x12345678);
    Hw()->Registers().Poke(0x8380, 0x07000040);
    // The event's bit is added to the driver's interrupt mask by hand before the interrupt is
    // raised.
    InterlockedOr(&adapter_->Interrupt.InterruptMask, 1 << 29);
    Hw()->Log().Clear();
    Hw()->RaiseInterrupt(1u << 29);
    EXPECT_TRUE(DxgkDdiInterruptRoutine(adapter_, 0));
    EXPECT_EQ(Reg(0x8330), 0xA5A5BBA5u);
    EXPECT_EQ(Reg(0x330D0), 0x12345678u) << "codes that agree leave the port";
    std::vector<ULONG> control;
    for (const simhw::Access &a : WritesOf(0x8380))
        control.push_back(a.value);
    // First the index 0x22 goes into the top byte to select the codec word, then that byte is
    // cleared, then bit 1 goes up and down as the strobe. The 0x40 below is kept throughout, while
    // the old top byte 0x07 is replaced.
    EXPECT_EQ(control, (std::vector<ULONG>{0x22000040, 0x40, 0x42, 0x40}));
}

// ---- Power-up and malformed monitors ----

TEST_F(DigitalOutputTest, TheWakeRestoresTheAudioBlocksAndStreamFormats)
{
    StartDigital();
    ASSERT_EQ(Block().savedAudioCtlA & 0x11, 0x11u) << "block present and enabled at start";
    codec_->SetStreamFormat(0, 0x4011, 0x0B);
    codec_->SetStreamFormat(1, 0x0031, 0x2C);
    // Takes the copy that the wake restores from, so it must follow the two format changes above.
    QxgmSaveAudioStreamFormats(adapter_, 0);
    ASSERT_EQ(simdxgk::SleepAndWake(index_, PowerActionSleep, [this] {
                  // The chip loses its link-side state while it is off.
                  Hw()->Registers().Poke(kAudioBlock[0], 0xE0);
                  Hw()->Registers().Poke(kAudioBlock[1], 0xE0);
                  Hw()->Registers().Poke(0x82FC, 0);
                  Hw()->Registers().Poke(0x3309C, 0);
              }),
              STATUS_SUCCESS);
    // 0xE0 with 0x11 set gives 0xF1: the restore adds its two bits to what the chip holds and does
    // not overwrite the byte.
    EXPECT_EQ(Reg(kAudioBlock[0]) & 0xFF, 0xE0u | 0x11) << "enable and present bits back, the rest kept";
    EXPECT_EQ(Reg(kAudioBlock[1]) & 0xFF, 0xE0u | 0x11);
    EXPECT_EQ(Reg(0x82FC), 0x0B000000u | 0x4011);
    EXPECT_EQ(Reg(0x3309C), 0x2C000000u | 0x0031);
}

struct MalformedCase {
    const char *name;
    const char *edid;
    // Tells whether 720 x 480 may appear in the mode list. A data block that runs over its bounds
    // must contribute nothing, while one that lies inside is still read.
    bool videoCodesRead; // the video data block lies inside the block
};

class MalformedCeaTest : public DigitalOutputTest, public ::testing::WithParamInterface<MalformedCase>
{
};

TEST_P(MalformedCeaTest, IsReadOnlyInsideTheBlock)
{
    const MalformedCase &c = GetParam();
    Options o;
    o.edid = c.edid;
    StartDigital(o);
    Show(kHdmi3, 1920, 1080);
    const ULONG total = QxgmCountDigitalFormats(adapter_, &Record(kHdmi3));
    // One entry of 20 bytes more than the count, to catch a list that writes past what was
    // counted.
    std::vector<uint8_t> out(20 * total + 20, 0xEE);
    QxgmEnumDigitalFormats(adapter_, &Record(kHdmi3), out.data(), total);
    EXPECT_EQ(out[20 * total], 0xEE);
    const QxgmModeList &list = DeviceModes(kHdmi3).modes;
    bool sd = false;
    for (ULONG i = 0; i < list.count; i++)
        sd = sd || (list.entries[i].width == 720 && list.entries[i].height == 480);
    EXPECT_EQ(sd, c.videoCodesRead) << "VIC 2 and 3 come from the video data block";
    EXPECT_EQ(InfoPacket(4, 1)[0], 0x82) << "the AVI frame still goes out";
}

INSTANTIATE_TEST_SUITE_P(Edids, MalformedCeaTest,
                         ::testing::Values(MalformedCase{"DataBlockOverrun", "hdmi_audio_overrun.bin", false},
                                           MalformedCase{"DataAreaClaimsTheBlock", "hdmi_audio_wide.bin", true}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace display_test
