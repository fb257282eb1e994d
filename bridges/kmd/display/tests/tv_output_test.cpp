// The TV and HDTV outputs on a started board whose video BIOS has a TV
// encoder: what reaches the encoder, what the registry keeps, contraction,
// position and shrink geometry, the HDTV format of a mode, custom modes and
// the operating system's video-parameters request.
#include <qxbios/tv_encoder.h>

#include <cstring>

#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "display/vidpn/vidpn.h"
#include "mode_fixture.h"

namespace display_test
{
namespace
{

// The BX values by which Calls() picks the flicker and contraction calls out of the encoder's call
// log.
constexpr ULONG kFlickerBx = 0x0707, kContractionBx = 0x0A07;

// Adds to the mode-list fixture a board with TV outputs, short cuts to the driver's state and
// registry key, and the private requests. Many tests change driver state directly between calls,
// so the order of the steps inside a test matters.
class TvTest : public ModeListTest
{
  protected:
    // The encoder is attached before Start(), so the driver finds it while starting. A test that
    // needs special ranges or maxima fills in `encoder` first; later changes go through
    // simbios::TvEncoder().
    QxgmAdapter *StartTv(const simbios::TvEncoderState &encoder = {})
    {
        Board board;
        board.supported = kCrt | kTv | kHdtv;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        simbios::AttachTvEncoder(encoder);
        Start();
        // Both outputs are put on the second IGA after the start. This is why the tests call
        // ShowMode(1, ...) to give the TV or the HDTV a source size.
        Record(kTv).igaIndex = 1;
        Record(kHdtv).igaIndex = 1;
        return adapter_;
    }
    // A shown 640 x 480 NTSC TV whose encoder's range is 10..90 x 10..50
    // about (50, 30), at (50, 30).
    void StartShownNtscTv()
    {
        simbios::TvEncoderState encoder;
        // The order is minimum, centre and maximum for x, the same for y, then the two offsets.
        // Offsets count from the minimum: 10 + 40 = 50 and 10 + 20 = 30, which is the centre.
        encoder.tv = {10, 50, 90, 10, 30, 50, 40, 20};
        StartTv(encoder);
        adapter_->Display.DisplayDevices |= kTv;
        Record(kTv).format = 4;
        // Sizes are packed with the width in the upper 16 bits and the height in the lower 16,
        // here and in the other packed sizes of these tests.
        Record(kTv).nativeSize = 640u << 16 | 480;
    }
    QxgmIgaHookState &Iga(ULONG i) { return adapter_->Display.Modes.igas[i]; }
    // Writes the size straight into the IGA's hook state, words 2 and 3 of its mode. No mode set
    // or commit takes place, so the encoder's call log stays as it was.
    void ShowMode(ULONG iga, ULONG width, ULONG height)
    {
        Iga(iga).mode[2] = width;
        Iga(iga).mode[3] = height;
    }
    // Writes below the driver key of the current adapter, so `index_` must already belong to an
    // added board.
    void Seed(const char *name, ULONG value)
    {
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), name, value);
    }
    // False means that the value does not exist. Several tests rely on this to show that a refused
    // or failed step wrote nothing.
    bool Stored(const char *name, uint32_t *value)
    {
        return sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), name, value);
    }
    // Entry 0 belongs to the TV and entry 1 to the HDTV.
    QxgmTvState &Tv(ULONG which = 0) { return adapter_->Display.Tv[which]; }
    // A private request through the graphics kernel: the output (marked
    // before) followed by the status; the bytes returned in information.
    std::vector<ULONG> Io(ULONG code, std::vector<ULONG> input, ULONG outputBytes, ULONG *information)
    {
        // There is one word more than the caller asked for, and all are marked, so a write past
        // the requested length shows. For 356 bytes, words 0 to 88 are the reply, word 89 the
        // guard and word 90 the status appended below. With no output bytes, word 0 is the guard.
        std::vector<ULONG> output(outputBytes / 4 + 1, 0xEEEEEEEE);
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.InputBuffer = input.data();
        packet.InputBufferLength = static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = output.data();
        packet.OutputBufferLength = outputBytes;
        // The DDI itself returns success even for a request the driver refuses. The verdict is in
        // the status block: 0 for success, 87 for an invalid parameter and 122 for a buffer that
        // is too small, as in the Win32 error codes.
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(adapter_, 0, &packet), STATUS_SUCCESS);
        *information = static_cast<ULONG>(status.Information);
        // The status goes last, after the guard word, so callers read it with back() whatever the
        // output length was.
        output.push_back(static_cast<ULONG>(status.Status));
        return output;
    }
    // Counts the logged calls since the last ClearTvEncoderCalls(), queries and sets alike.
    size_t Calls(ULONG bx)
    {
        size_t n = 0;
        for (const simbios::TvEncoderCall &call : simbios::TvEncoderCalls())
            n += call.bx == bx;
        return n;
    }
    // The video-parameters request through the graphics kernel; a GET
    // hands back the answer.
    ULONG VideoParameters(ULONG command, std::vector<ULONG> &record)
    {
        static const ULONG guid[4] = {0x02C62061, 0x11D11097, 0xA0000F92, 0x6E15DF24};
        // The record is 89 words, or 356 bytes. Resizing keeps what a SET caller has filled in;
        // only words 0 to 3 and word 5 are overwritten here.
        record.resize(89);
        std::memcpy(record.data(), guid, sizeof guid);
        record[5] = command;
        ULONG information = 0;
        std::vector<ULONG> output = Io(0x230020, record, 356, &information);
        EXPECT_EQ(information, 356u);
        EXPECT_EQ(output[89], 0xEEEEEEEEu) << "nothing past the record";
        const ULONG status = output.back();
        // Only command 1, the GET, replaces the caller's record. After a SET the record still
        // holds what was sent, so a test can send the same one again.
        if (command == 1)
            record.assign(output.begin(), output.begin() + 89);
        return status;
    }
};

// ---- The encoder functions ----

// The utilities' encoder-register request writes group 1 register bytes;
// a wider register or value, or a board without a TV output, is refused
// and writes nothing.
TEST_F(TvTest, TheEncoderRegisterRequestWritesOneGroupOneRegister)
{
    StartTv();
    // A known starting value that differs from the one written, so that the 0xC3 read back must
    // come from the request.
    Hw()->PokeGroup(1, 0x9D, 0x11);
    ULONG information = 0;
    EXPECT_EQ(Io(0x2320A4, {0x9D, 0xC3}, 0, &information).back(), 0u);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x9D), 0xC3);
    // Cut to a byte, 0x19D would become 0x9D and 0x144 would become 0x44, and both requests would
    // hit the register under test. The unchanged 0xC3 therefore shows that they are refused and
    // not truncated.
    for (const std::vector<ULONG> &bad :
         {std::vector<ULONG>{0x19D, 0x44}, std::vector<ULONG>{0x9D, 0x144}}) {
        EXPECT_EQ(Io(0x2320A4, bad, 0, &information).back(), 87u) << bad[0] << " " << bad[1];
        EXPECT_EQ(Hw()->PeekGroup(1, 0x9D), 0xC3);
    }
    // Taking both TV bits out of the supported devices makes the running board look like one
    // without a TV output. The request itself is well formed, so the refusal comes from the
    // missing output.
    adapter_->Display.Masks.SupportedDevices &= ~(kTv | kHdtv);
    EXPECT_EQ(Io(0x2320A4, {0x9D, 0x5A}, 0, &information).back(), 87u);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x9D), 0xC3);
}

TEST_F(TvTest, A720WideModeMakesNoContractionCall)
{
    StartTv();
    // The same three driver calls are made for both widths. At 720 none reaches the encoder and
    // the range is 1; at 640 each makes one contraction call, which gives the 3 expected below.
    for (ULONG width : {720u, 640u}) {
        SCOPED_TRACE(width);
        Record(kTv).nativeSize = width << 16 | 480;
        simbios::ClearTvEncoderCalls();
        EXPECT_EQ(QxgmVbiosGetTvContraction(adapter_, QXGM_TV_QUERY_MAXIMUM, 0), 0u);
        EXPECT_EQ(QxgmVbiosSetTvContraction(adapter_), 0u);
        ULONG x = 0, y = 0;
        Record(kTv).customModesOn = 0;
        EXPECT_EQ(QxgmGetTvContractionRange(adapter_, &x, &y, &Record(kTv)), 0u);
        EXPECT_EQ(Calls(kContractionBx), width == 720 ? 0u : 3u);
        if (width == 720)
            EXPECT_EQ(x, 1u);
        else
            EXPECT_EQ(x, 8u) << "the encoder's maximum";
    }
    // Nor when the TV's IGA output is in state 8.
    Iga(1).outputFlags |= 0x8;
    // The loop ended with the 640 wide mode, for which the range was asked from the encoder. The
    // output flag alone therefore accounts for the missing call.
    simbios::ClearTvEncoderCalls();
    ULONG x = 0, y = 0;
    EXPECT_EQ(QxgmGetTvContractionRange(adapter_, &x, &y, &Record(kTv)), 0u);
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(Calls(kContractionBx), 0u);
}

// A utility code carries the TV's number in its low byte and the HDTV's in the next one, and 0 in
// a byte leaves that output alone. So 3 << 8 changes only the HDTV, and 13 only the TV.
TEST_F(TvTest, UtilityFormatCodes)
{
    StartTv();
    struct Row {
        ULONG code, result, tv, hdtv;
    };
    const Row rows[] = {
        {11u << 8, 87, 4, 99}, // no eleventh HDTV format: nothing changes
        {3u << 8, 0, 4, 32},   {10u << 8, 0, 4, 192}, {2, 0, 8, 99}, {13, 0, 10, 99}, {7, 87, 4, 99},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        // Both formats are set again for each row, so that a format left unchanged can be told
        // from one written by the row before. The 99 matches none of the formats expected from a
        // valid code.
        Record(kTv).format = 4;
        Record(kHdtv).format = 99;
        EXPECT_EQ(QxgmUtilityToTvFormat(adapter_, row.code), row.result);
        EXPECT_EQ(Record(kTv).format, row.tv);
        EXPECT_EQ(Record(kHdtv).format, row.hdtv);
    }
    // The way back fills both bytes at once: TV format 8 is number 2 and HDTV format 144 is number
    // 7, which makes 2 + 7 x 256 = 1794.
    Record(kTv).format = 8;
    Record(kHdtv).format = 144;
    EXPECT_EQ(QxgmTvFormatToUtility(adapter_), 2u + 7 * 256);
}

TEST_F(TvTest, HdtvPositionInTheEncoderRegistersKeepsElevenBits)
{
    StartTv();
    adapter_->Hw.ChipFamily = 11;
    Record(kHdtv).customModesOn = 0;
    Record(kHdtv).format = 0;
    // Bits 3 to 7 of this register belong to something other than the position and must survive.
    // 0x1ABC cut to eleven bits is 0x2BC: 0xBC goes to index 0x8A, and the 2 is merged into 0xA8
    // to give 0xAA.
    Hw()->PokeGroup(1, 0x89, 0xA8);
    Tv(1).posX = 0x1ABC; // above 2047
    Tv(1).posY = 0x15;
    Hw()->PokeGroup(1, 0xA0, 0xD5);
    EXPECT_EQ(QxgmSetHdtvPosition(adapter_), 0u);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x8A), 0xBC);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x89), 0xAA) << "bits 0-2 take posX bits 8-10, the rest stays";
    // The driver's own copy is cleared first, so the position read next can come only from the
    // registers. The result packs x above the low byte and y into it.
    Tv(1).posX = Tv(1).posY = 0;
    EXPECT_EQ(QxgmGetHdtvPosition(adapter_), 0x2BCu << 8 | 0x15);
    EXPECT_EQ(Tv(1).posX, 0x2BCu);
}

TEST_F(TvTest, FlickerValueFollowsStandardAndLines)
{
    // Level names are made of the value's name, the standard and the line count, while the on/off
    // status has one name for all modes. The two rows load different levels but the same status.
    simbios::TvEncoderState encoder;
    encoder.flickerMax = 8;
    StartTv(encoder);
    Seed("FlickerFilterTVNTSC.480", 3);
    Seed("FlickerFilterTVPAL.576", 6);
    Seed("FlickerFilterStatus", 1);
    struct Row {
        ULONG format, size, level;
    };
    for (const Row &row : {Row{4, 640u << 16 | 480, 3}, Row{8, 720u << 16 | 576, 6}}) {
        SCOPED_TRACE(row.format);
        Record(kTv).format = row.format;
        Record(kTv).nativeSize = row.size;
        // Cleared for each row, so that the zero flicker calls below speak of this load alone.
        simbios::ClearTvEncoderCalls();
        EXPECT_EQ(QxgmLoadTvFlicker(adapter_, QXGM_TV_QUERY_CURRENT), 0u);
        EXPECT_EQ(Tv().flickerLevel, row.level);
        EXPECT_EQ(Tv().flickerOn, 1u);
        EXPECT_EQ(Calls(kFlickerBx), 0u) << "both values stored: the encoder is not asked";
    }
    // Applying writes the level under the current mode's name.
    Tv().flickerLevel = 5;
    // The loop ended on the PAL 720 x 576 row, so that is the current mode. The new level replaces
    // the 6 seeded under its name and also reaches the encoder.
    EXPECT_EQ(QxgmApplyTvFlicker(adapter_), 0u);
    uint32_t stored = 0;
    EXPECT_TRUE(Stored("FlickerFilterTVPAL.576", &stored));
    EXPECT_EQ(stored, 5u);
    EXPECT_EQ(simbios::TvEncoder().flickerLevel, 5u);
}

// The range is made symmetrical about the centre by taking the smaller of the two distances. For x
// these are 50 - 10 = 40 and 70 - 50 = 20, which gives 30..70; for y they are 20 and 80, which
// gives 0..40. A position outside the narrowed range moves to the centre.
TEST_F(TvTest, NormalizedPositionNarrowsAnAsymmetricRange)
{
    simbios::TvEncoderState encoder;
    encoder.tv = {10, 50, 70, 0, 20, 100, 5, 90}; // x 15 inside, y 90 outside the narrowed range
    StartTv(encoder);
    adapter_->Display.DisplayDevices |= kTv;
    EXPECT_EQ(QxgmNormalizeTvPosition(adapter_, 0), 0u);
    EXPECT_EQ(Tv().minX, 30u);
    EXPECT_EQ(Tv().maxX, 70u);
    EXPECT_EQ(Tv().posX, 50u) << "15 lies outside 30..70: the centre";
    EXPECT_EQ(Tv().minY, 0u);
    EXPECT_EQ(Tv().maxY, 40u);
    EXPECT_EQ(Tv().posY, 20u);
    // Setting sends offsets from the narrowed minima; the encoder ends on
    // the same absolute position.
    Tv().posX = 60;
    EXPECT_EQ(QxgmSetTvPosition(adapter_), 0u);
    // Position 60 is 30 past the narrowed minimum of 30 but 50 past the encoder's own minimum of
    // 10. The encoder counts from its own, so its offset reads 50.
    EXPECT_EQ(simbios::TvEncoder().tv.offsetX, 50u);
    // A range whose minimum lies above its maximum is its centre alone.
    simbios::TvEncoder().tv = {90, 50, 20, 0, 20, 40, 0, 0};
    // With a minimum of 90 and a maximum of 20 there is no usable distance on either side, and
    // both limits collapse to the centre, 50.
    EXPECT_EQ(QxgmNormalizeTvPosition(adapter_, 0), 0u);
    EXPECT_EQ(Tv().minX, 50u);
    EXPECT_EQ(Tv().maxX, 50u);
}

TEST_F(TvTest, PictureControlCurrentFromTheRegistryOrTheEncoder)
{
    simbios::TvEncoderState encoder;
    // The first number is the current value and the second the maximum. Entry 3 is the brightness,
    // here as in the driver's own `picture` array.
    encoder.picture[3] = {12, 40, 20}; // brightness
    StartTv(encoder);
    ULONG out = 0;
    // Stored: the registry answers, the encoder is not asked.
    Seed("TVBrightness", 33);
    simbios::ClearTvEncoderCalls();
    // A stored value is returned and also copied into the driver's state, without a single encoder
    // call.
    EXPECT_EQ(QxgmGetTvColor(adapter_, &Record(kTv), QXGM_TV_BRIGHTNESS, 1, &out), 0u);
    EXPECT_EQ(out, 33u);
    EXPECT_EQ(Tv().picture[3], 33u);
    EXPECT_TRUE(simbios::TvEncoderCalls().empty());

    // Not stored, before the first mode set: the encoder's value, reported
    // with the read's failure, and nothing written.
    ASSERT_TRUE(sim::reg::DeleteValue(simdxgk::DriverKeyPath(index_), "TVBrightness"));
    // Before the first mode set the encoder's value is passed on but not kept. A nonzero result
    // therefore does not mean that `out` is empty: it holds 12 although the registry read failed.
    adapter_->Display.FirstModeSetDone = 0;
    EXPECT_NE(QxgmGetTvColor(adapter_, &Record(kTv), QXGM_TV_BRIGHTNESS, 1, &out), 0u);
    EXPECT_EQ(out, 12u);
    uint32_t stored = 0;
    EXPECT_FALSE(Stored("TVBrightness", &stored));
    // After it the default is stored.
    adapter_->Display.FirstModeSetDone = 1;
    // The same query now succeeds and stores the 12, so that later reads find it in the registry.
    EXPECT_EQ(QxgmGetTvColor(adapter_, &Record(kTv), QXGM_TV_BRIGHTNESS, 1, &out), 0u);
    EXPECT_TRUE(Stored("TVBrightness", &stored));
    EXPECT_EQ(stored, 12u);
    // A set reaches the encoder and the registry.
    EXPECT_EQ(QxgmSetTvColor(adapter_, &Record(kTv), QXGM_TV_BRIGHTNESS, 17), 0u);
    EXPECT_EQ(simbios::TvEncoder().picture[3].current, 17u);
    EXPECT_TRUE(Stored("TVBrightness", &stored));
    EXPECT_EQ(stored, 17u);
}

// The picture controls at a mode set: each from the registry, else the
// encoder's current value (then stored), set in order, and a refused set
// stops the rest; the luma and chroma filters take the other filter's
// stored state; sharpness and aperture reach the encoder and the registry.
TEST_F(TvTest, PictureControlsFiltersSharpnessAndAperture)
{
    StartShownNtscTv();
    // A reference to the live encoder, so the assignments below take effect at once. Entries 1, 2
    // and 3 are saturation, hue and brightness; the contrast comes from the registry instead.
    simbios::TvEncoderState &encoder = simbios::TvEncoder();
    encoder.picture[1].current = 11;
    encoder.picture[2].current = 22;
    encoder.picture[3].current = 44;
    adapter_->Display.FirstModeSetDone = 1;
    Seed("TVContrast", 33);
    // Collects the values sent for one control, in order. A dx of 0 marks a set, so queries made
    // on the way are not counted.
    auto sets = [](ULONG bx) {
        std::vector<ULONG> values;
        for (const simbios::TvEncoderCall &call : simbios::TvEncoderCalls())
            if (call.bx == bx && call.dx == 0)
                values.push_back(call.cx);
        return values;
    };
    simbios::ClearTvEncoderCalls();
    EXPECT_EQ(QxgmLoadTvColors(adapter_, &Record(kTv)), 0u);
    // The seeded 33 wins over the encoder's contrast. The other three have nothing stored, so the
    // encoder's current values are sent back to it and written to the registry.
    EXPECT_EQ(sets(QXGM_TV_CONTRAST), std::vector<ULONG>{33});
    EXPECT_EQ(sets(QXGM_TV_SATURATION), std::vector<ULONG>{11});
    EXPECT_EQ(sets(QXGM_TV_BRIGHTNESS), std::vector<ULONG>{44});
    uint32_t stored = 0;
    EXPECT_TRUE(Stored("TVHue", &stored));
    EXPECT_EQ(stored, 22u);
    EXPECT_EQ(Tv().picture[3], 44u);
    // Hue is set before brightness, so refusing it must leave the brightness without a call. The
    // error of the refused set is what the load returns.
    encoder.failBx = QXGM_TV_HUE;
    simbios::ClearTvEncoderCalls();
    EXPECT_EQ(QxgmLoadTvColors(adapter_, &Record(kTv)), 87u);
    EXPECT_TRUE(sets(QXGM_TV_BRIGHTNESS).empty()) << "nothing after the refused hue";
    encoder.failBx = 0;

    Seed("TVChromaFilterStatus", 1);
    EXPECT_EQ(QxgmSetTvLumaFilter(adapter_, 1), 0u);
    // The encoder takes both filters in one word, so setting one has to supply the other. Here the
    // luma bit comes from the argument and the chroma bit from the stored status, which makes 3.
    EXPECT_EQ(encoder.filters, 3u);
    EXPECT_EQ(QxgmSetTvChromaFilter(adapter_, 0), 0u);
    EXPECT_EQ(encoder.filters, 0u) << "no luma status stored";
    Seed("TVLumaFilterStatus", 1);
    // The result is 3 again although the chroma filter was just set to 0. The set calls leave the
    // stored status alone, so the chroma status is still the seeded 1 and both bits return.
    EXPECT_EQ(QxgmApplyTvFilters(adapter_), 0u);
    EXPECT_EQ(encoder.filters, 3u);
    // After a mode set only family 11 applies the stored filters.
    for (ULONG family : {9u, 11u}) {
        SCOPED_TRACE(family);
        // Both families return 1 from the call below; they differ only in whether a filter call
        // reaches the encoder.
        adapter_->Hw.ChipFamily = family;
        simbios::ClearTvEncoderCalls();
        EXPECT_EQ(QxgmApplyTvSettingsAfterModeSet(adapter_, &Record(kTv)), 1u);
        EXPECT_EQ(Calls(QXGM_TV_FILTERS), family == 11 ? 1u : 0u);
    }

    Seed("TvSharpnessTVNTSC.480", 3);
    Seed("TvSharpnessStatus", 1);
    simbios::ClearTvEncoderCalls();
    // Works as the flicker filter does: a level for each standard and line count, one common
    // status, and no encoder call while both are stored.
    EXPECT_EQ(QxgmLoadTvSharpness(adapter_, QXGM_TV_QUERY_CURRENT), 0u);
    EXPECT_EQ(Tv().sharpnessLevel, 3u);
    EXPECT_EQ(Tv().sharpnessOn, 1u);
    EXPECT_TRUE(simbios::TvEncoderCalls().empty());
    Tv().sharpnessLevel = 5;
    EXPECT_EQ(QxgmApplyTvSharpness(adapter_), 0u);
    EXPECT_EQ(encoder.sharpnessLevel, 5u);
    EXPECT_TRUE(Stored("TvSharpnessTVNTSC.480", &stored));
    EXPECT_EQ(stored, 5u);

    const UCHAR aperture[4] = {1, 2, 3, 4};
    // The four bytes are kept as one binary value and the type as a number of its own. Setting the
    // aperture also sends the current flicker level again, which is why that level is given a
    // recognizable 6.
    std::memcpy(Tv().aperture, aperture, 4);
    Tv().apertureType = 2;
    Tv().flickerLevel = 6;
    simbios::ClearTvEncoderCalls();
    EXPECT_EQ(QxgmSetTvAperture(adapter_), 0u);
    EXPECT_EQ(sets(QXGM_TV_FLICKER), std::vector<ULONG>{6}) << "the flicker filter re-applied";
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "TvAperture", &value));
    EXPECT_EQ(value.data, std::vector<uint8_t>(aperture, aperture + 4));
    EXPECT_TRUE(Stored("TvApertureType", &stored));
    EXPECT_EQ(stored, 2u);
}

// A board with a fourth HDMI output reserves the TV work area below the
// cursor area; the output start-up hands it to the TV output.
TEST_F(TvTest, TheTvWorkAreaIsHandedToTheTvOutput)
{
    // The same start with and without the fourth HDMI output. Without it, both the address and the
    // size must stay 0 and not hold some unreserved address.
    for (ULONG supported : {kCrt | kTv, kCrt | kTv | kHdmi4}) {
        SCOPED_TRACE(supported);
        Board board;
        board.supported = supported;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        Start();
        const QxgmMemoryLayout &layout = adapter_->Hw.Layout;
        // The areas are stacked downwards from the cursor area: first 0x2AF000 bytes for the TV,
        // then 1 MiB for the flip area. A change to either size moves what lies below it.
        if (supported & kHdmi4) {
            EXPECT_EQ(adapter_->Display.TvWorkArea, layout.CursorArea - 0x2AF000);
            EXPECT_EQ(adapter_->Display.TvWorkAreaSize, 0x2AF000u);
            EXPECT_EQ(layout.FlipArea, adapter_->Display.TvWorkArea - (1u << 20))
                << "the flip area lies below it";
        } else {
            EXPECT_EQ(adapter_->Display.TvWorkArea, 0u);
            EXPECT_EQ(adapter_->Display.TvWorkAreaSize, 0u);
        }
        // The next pass adds a board of its own, so the driver is unloaded, the simulated kernel
        // and system are cleared, and the driver is loaded again, in this order.
        simdxgk::Unload();
        simdxgk::Reset();
        simnt::ResetAll();
        ASSERT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_SUCCESS);
    }
}

TEST_F(TvTest, HardwareBlockResetIsInstalledAtStart)
{
    StartTv();
    // Start-up puts a function pointer into the display state, and it must be there before
    // anything calls through it.
    ASSERT_NE(adapter_->Display.ResetHardwareBlock, nullptr);
    EXPECT_EQ(adapter_->Display.ResetHardwareBlock(adapter_), 1u);
    EXPECT_EQ(simbios::TvEncoder().resetCount, 1u);
    // With the video-BIOS service hidden the pointer stays installed, and the call reports 0
    // instead of 1.
    simbios::HideService("CBiosResetHWBlock");
    EXPECT_EQ(adapter_->Display.ResetHardwareBlock(adapter_), 0u);
}

TEST_F(TvTest, RegistryNamesAreBounded)
{
    // The size given to the function counts the terminator. "TVNTSC" needs 7 of the 8 places;
    // adding ".480" would need 11, so the call fails and leaves the earlier text whole.
    WCHAR name[8] = u"TV";
    EXPECT_TRUE(QxgmWcsCat(name, 8, u"NTSC"));
    EXPECT_FALSE(QxgmWcsCat(name, 8, u".480"));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name)), u"TVNTSC")
        << "unchanged when too long";
}

TEST_F(TvTest, EncoderIdentityVariantAndResync)
{
    StartTv();
    // The newer identity registers (CRTC 0x83 high nibble 0xE), family 0x90.
    Hw()->PokeGroup(0, 0x83, 0xE3);
    Hw()->PokeGroup(0, 0x81, 0x12);
    Hw()->PokeGroup(0, 0x80, 0x90);
    Hw()->PokeGroup(0, 0x82, 0x05);
    Hw()->PokeGroup(1, 0x2A, 0x41);
    EXPECT_EQ(QxgmIdentifyTvEncoder(adapter_), 0x1290u);
    EXPECT_EQ(adapter_->Display.TvEncoderRevision, 5u);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x2A), 0x41) << "index 0x2A restored";
    // The register now holds something else, yet the first answer is returned: the identity is
    // kept once it has been found.
    Hw()->PokeGroup(0, 0x81, 0x77);
    EXPECT_EQ(QxgmIdentifyTvEncoder(adapter_), 0x1290u) << "learnt once";

    struct Row {
        UCHAR crtc6B, crtcC0, crtc3D, g91, g92;
        ULONG variant;
    };
    // Bit 3 of CRTC 0x6B leads to the first three rows, where CRTC 0xC0 decides between variants
    // 7, 9 and 8. Without it, CRTC 0x3D bit 5 and group 1 index 0x91 decide, and for the value
    // 0x11 index 0x92 is looked at as well. Variant 0 is the answer when nothing matches, as with
    // 0xD0.
    const Row rows[] = {
        {0x08, 0x00, 0x00, 0, 0, 7}, {0x08, 0x20, 0x00, 0, 0, 9}, {0x08, 0x70, 0x00, 0, 0, 8},
        {0x00, 0, 0x20, 0x80, 0, 1}, {0x00, 0, 0x20, 0x20, 0, 2}, {0x00, 0, 0x20, 0x11, 0x02, 5},
        {0x00, 0, 0x00, 0x20, 0, 3}, {0x00, 0, 0x00, 0xD0, 0, 0}, {0x00, 0, 0x00, 0x11, 0x04, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.variant);
        Hw()->PokeGroup(0, 0x6B, row.crtc6B);
        Hw()->PokeGroup(0, 0xC0, row.crtcC0);
        Hw()->PokeGroup(0, 0x3D, row.crtc3D);
        Hw()->PokeGroup(1, 0x91, row.g91);
        Hw()->PokeGroup(1, 0x92, row.g92);
        EXPECT_EQ(QxgmTvEncoderVariant(adapter_), row.variant);
    }

    // Resync of variant 1: index 0x9D loses bits 0-1, CRTC 0x3D bit 0 ends set.
    Hw()->PokeGroup(0, 0x6B, 0x04);
    // Together with the 0x80 below this is the register setting of variant 1 in the table above.
    // The resync depends on the variant, so these have to be in place before the call.
    Hw()->PokeGroup(0, 0x3D, 0x20);
    Hw()->PokeGroup(1, 0x91, 0x80);
    Hw()->PokeGroup(1, 0x9D, 0xFF);
    QxgmResyncTvEncoder(adapter_);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x9D), 0xFC);
    EXPECT_EQ(Hw()->PeekGroup(0, 0x3D), 0x21);
    // Without CRTC 0x6B bit 2 nothing is touched.
    Hw()->PokeGroup(0, 0x6B, 0x00);
    // Set back to 0xFF, since the resync before has already cleared the low bits and a second one
    // would not show.
    Hw()->PokeGroup(1, 0x9D, 0xFF);
    QxgmResyncTvEncoder(adapter_);
    EXPECT_EQ(Hw()->PeekGroup(1, 0x9D), 0xFF);
}

// The TV's output size: the IGA's source size in three steps, narrowed in
// shrink mode by chip family, revision and standard; the clamped source
// size takes the smaller of each dimension.
TEST_F(TvTest, TvOutputSizes)
{
    StartTv();
    // `output` is the size sent to the TV and `clamped` the source size after the limit; both are
    // packed sizes. They differ when shrink narrows the output or when the output is raised to its
    // minimum.
    struct Row {
        ULONG family, revision, format, shrink, flags, width, height, output, clamped;
    };
    constexpr ULONG k640 = 640u << 16 | 480, k800 = 800u << 16 | 600, k1024 = 1024u << 16 | 768;
    // The steps are 640 x 480, 800 x 600 and 1024 x 768. A source of 1024 x 600 is too low for the
    // largest and takes 800 x 600. Shrink narrows only the output: family 11 with revision 17
    // sends NTSC at 640 x 480 while the clamped source stays 1024 x 768.
    const Row rows[] = {
        {9, 0, 4, 0, 0x30, 1280, 1024, k1024, k1024},
        {9, 0, 4, 0, 0x30, 1024, 600, k800, k800}, // each dimension the smaller
        {9, 0, 4, 0, 0x30, 512, 384, 512u << 16 | 384, 512u << 16 | 384},
        {9, 0, 4, 0, 0x70, 512, 384, k640, 512u << 16 | 384}, // flag 0x40: at least 640 x 480
        {9, 0, 4, 1, 0x30, 1280, 1024, k1024, k1024},
        {9, 0, 8, 1, 0x30, 1280, 1024, k800, k1024}, // PAL shrunk
        {11, 16, 4, 1, 0x30, 1024, 768, k800, k1024},
        {11, 17, 4, 1, 0x30, 1024, 768, k640, k1024},
        {11, 17, 8, 1, 0x30, 1024, 768, k800, k1024},
        {11, 17, 4, 0, 0x30, 1024, 768, k1024, k1024},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "family " << row.family << " rev " << row.revision << " format " << row.format
                     << " shrink " << row.shrink << " " << row.width << "x" << row.height);
        adapter_->Hw.ChipFamily = row.family;
        adapter_->Hw.Identity.RevisionId = static_cast<UCHAR>(row.revision);
        Record(kTv).format = row.format;
        Record(kTv).shrinkOn = row.shrink;
        Record(kTv).flags = row.flags;
        // The TV is on the second IGA, so its source size is the one that counts.
        ShowMode(1, row.width, row.height);
        EXPECT_EQ(QxgmTvOutputSize(adapter_, &Record(kTv)), row.output);
        EXPECT_EQ(QxgmClampTvSourceSize(adapter_), row.clamped);
    }
}

// The descriptor routines of the synthesized EDIDs, on a block whose
// standard-timing slots are empty (0x01 0x01).
TEST_F(TvTest, EdidDescriptorRoutines)
{
    UCHAR edid[128] = {};
    // Eight standard-timing slots of two bytes from offset 38. An empty slot holds 0x01 0x01 and
    // not zeros, so a cleared block alone would offer no free slot.
    std::memset(edid + 38, 0x01, 16);
    struct Established {
        ULONG width, height, refresh, byte, bit;
    };
    for (const Established &e : {Established{720, 400, 88, 35, 6}, Established{640, 480, 72, 35, 3},
                                 Established{800, 600, 72, 36, 7}, Established{1024, 768, 87, 36, 4},
                                 Established{1280, 1024, 75, 36, 0}, Established{1152, 870, 75, 37, 7}}) {
        SCOPED_TRACE(e.width);
        // The three bytes are cleared for each case, so that exactly one bit can be expected in
        // them. Without this the bits of earlier cases would still be set.
        std::memset(edid + 35, 0, 3);
        EXPECT_EQ(QxgmEdidSetEstablishedTiming(edid, e.width << 16 | e.height, e.refresh), 1u);
        for (ULONG b = 35; b < 38; b++)
            EXPECT_EQ(edid[b], b == e.byte ? 1u << e.bit : 0u) << b;
    }
    // 800 x 600 at 85 Hz has no bit among the established timings, and the function says so with
    // 0.
    EXPECT_EQ(QxgmEdidSetEstablishedTiming(edid, 800u << 16 | 600, 85), 0u);

    // Standard timings: width / 8 - 31, then aspect and refresh - 60, in the
    // first empty slot; what they cannot say is refused.
    struct Standard {
        ULONG width, height, refresh, added;
        UCHAR first, second;
    };
    // 1280 x 1024 at 75 Hz: 1280 / 8 - 31 = 129, and 5:4 in the upper two bits with 75 - 60 = 15
    // below. Among the refused ones, 1366 is no multiple of 8, 59 Hz lies below the lowest rate,
    // and 1280 x 1000 has none of the four aspect ratios.
    const Standard standards[] = {
        {1280, 1024, 75, 1, 129, 0x80 | 15}, {1920, 1080, 60, 1, 209, 0xC0}, {1680, 1050, 85, 1, 179, 0x19},
        {1024, 768, 60, 1, 97, 0x40},        {1366, 768, 60, 0, 0, 0},       {2288, 1287, 60, 0, 0, 0},
        {1280, 1024, 59, 0, 0, 0},           {1280, 1000, 60, 0, 0, 0},
    };
    // Advances only for timings that were added, so a refused one must leave no gap.
    ULONG slot = 0;
    for (const Standard &t : standards) {
        SCOPED_TRACE(::testing::Message() << t.width << "x" << t.height << "@" << t.refresh);
        EXPECT_EQ(QxgmEdidAddStandardTiming(edid, t.width << 16 | t.height, t.refresh), t.added);
        if (t.added) {
            EXPECT_EQ(edid[38 + 2 * slot], t.first);
            EXPECT_EQ(edid[39 + 2 * slot], t.second);
            slot++;
        }
        EXPECT_EQ(edid[38 + 2 * slot], 0x01) << "the next slot stays empty";
    }
    // Four of the eight slots are taken by now. The same timing is accepted four times over, so
    // duplicates are not looked for; the ninth timing is refused for want of a slot.
    for (; slot < 8; slot++)
        ASSERT_EQ(QxgmEdidAddStandardTiming(edid, 1024u << 16 | 768, 75), 1u);
    EXPECT_EQ(QxgmEdidAddStandardTiming(edid, 1024u << 16 | 768, 75), 0u) << "no empty slot left";

    // A detailed timing with quarter blanking in the first free descriptor,
    // then the monitor name in the next; a short name is terminated.
    EXPECT_EQ(QxgmEdidAddDetailedTiming(edid, 1280u << 16 | 720, 60), 0u);
    // clock (720 + 180) x (1280 + 320) x 60 / 10000 + 1 = 8641; sync 80
    // pixels into the blanking, 80 wide; 3 lines in, 6 long; 500 x 300 mm.
    const UCHAR timing[15] = {0xC1, 0x21, 0x00, 0x40, 0x51, 0xD0, 0xB4, 0x20, 80, 80, 0x36, 0, 0xF4, 0x2C, 0x11};
    // The clock 8641 is 0x21C1, low byte first. The sizes 1280 = 0x500 and 320 = 0x140 share a
    // byte for their upper bits, 0x51, and so do 720 and 180 with 0x20. The byte 0x36 holds 3
    // lines of offset and 6 of sync.
    EXPECT_EQ(std::vector<UCHAR>(edid + 54, edid + 69), std::vector<UCHAR>(timing, timing + 15));
    EXPECT_EQ(QxgmEdidAddDetailedTiming(edid, 1024u << 16 | 768, 75), 1u);
    EXPECT_EQ(edid[72 + 12] | (edid[72 + 14] >> 4) << 8, 400) << "4:3 image size, in millimetres";
    // 3840 x 2160 at 60 Hz passes 655.35 MHz with quarter blanking: the
    // reduced blanking's timing, read back by the driver's own decoder at
    // its size and rate. A width past 12 bits gets no timing at all.
    {
        // The decoder used below needs a believable block: the fixed header, version 1.3 and a
        // valid checksum. The zeros elsewhere count as free descriptors.
        UCHAR big[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        big[18] = 1, big[19] = 3;
        EXPECT_EQ(QxgmEdidAddDetailedTiming(big, 3840u << 16 | 2160, 60), 0u);
        UCHAR sum = 0;
        for (int i = 0; i < 127; i++)
            sum = static_cast<UCHAR>(sum + big[i]);
        // The checksum brings the sum of all 128 bytes to 0 modulo 256. It has to be worked out
        // after the timing was added.
        big[127] = static_cast<UCHAR>(0x100 - sum);
        QxgmEdidTiming t = {};
        ASSERT_TRUE(QxgmEdidDetailedTiming(big, sizeof big, 0, &t));
        EXPECT_EQ(t.width, 3840u);
        EXPECT_EQ(t.height, 2160u);
        // Quarter blanking would need 4800 x 2700 x 60 = 777.6 MHz, more than the 16-bit clock
        // field in steps of 10 kHz can hold. The reduced totals of 4000 x 2268 need 544.32 MHz.
        EXPECT_EQ(t.hTotal, 3840u + 160);
        EXPECT_EQ(t.vTotal, 2160u + 108);
        EXPECT_NEAR(t.pixelClock * 10000.0 / (t.hTotal * t.vTotal), 60.0, 0.01);
        UCHAR wide[128] = {};
        // 4352 is above 4095, the largest width of the 12-bit field. The block must stay all
        // zeros, since a cut width would describe a different mode.
        QxgmEdidAddDetailedTiming(wide, 4352u << 16 | 1080, 30);
        EXPECT_EQ(std::vector<UCHAR>(wide, wide + 128), std::vector<UCHAR>(128, 0));
    }
    // The name takes the third descriptor, at offset 90. Tag 0xFC marks it, and the text has 13
    // places from its sixth byte on.
    EXPECT_EQ(QxgmEdidAddMonitorName(edid, "TV"), 1u);
    const UCHAR name[18] = {0, 0, 0, 0xFC, 0, 'T', 'V', 0x0A, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(std::vector<UCHAR>(edid + 90, edid + 108), std::vector<UCHAR>(name, name + 18))
        << "a short name ends with a line feed, padded with blanks";
    // Fourteen characters do not fit into 13 places: the last is dropped and no line feed follows.
    // This fills the fourth and last descriptor, so the next name is refused with 0.
    EXPECT_EQ(QxgmEdidAddMonitorName(edid, "Fourteen chars"), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(edid + 113), 13), "Fourteen char");
    EXPECT_EQ(edid[126], 0) << "nothing past the descriptor";
    EXPECT_EQ(QxgmEdidAddMonitorName(edid, "Full"), 0u);
}

// ---- Contraction, position, shrink ----

TEST_F(TvTest, UnknownStandardNamesTheHeightOnly)
{
    StartTv();
    // Format 5 has no standard name here, so the suffix is "TV" and the height alone and the
    // result is 0. Format 15 gives SECAM and 1. The suffix is appended to whatever the buffer
    // holds, which is why the buffer is emptied in between.
    Record(kTv).format = 5;
    Record(kTv).nativeSize = 640u << 16 | 480;
    WCHAR name[64] = u"Position";
    EXPECT_EQ(QxgmAppendTvValueSuffix(adapter_, &Record(kTv), name, 64), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name)), u"PositionTV.480");
    Record(kTv).format = 15;
    name[0] = 0;
    EXPECT_EQ(QxgmAppendTvValueSuffix(adapter_, &Record(kTv), name, 64), 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name)), u"TVSECAM.480");
}

TEST_F(TvTest, StoredPositionOutsideTheRangeFallsBackToTheDefault)
{
    StartShownNtscTv();
    // A stored position has x in the upper half and y in the lower. 60 and 45 lie within 10..90
    // and 10..50 and are taken as they are.
    Seed("PositionTVNTSC.480", 60u << 16 | 45);
    EXPECT_EQ(QxgmLoadTvPosition(adapter_, &Record(kTv)), 0u);
    EXPECT_EQ(Tv().posX, 60u);
    EXPECT_EQ(Tv().posY, 45u);
    // Only x is out of range, 95 against a maximum of 90, yet both coordinates fall back to the
    // centre. The result 1 tells the caller that the stored position was not used.
    Seed("PositionTVNTSC.480", 95u << 16 | 45);
    EXPECT_EQ(QxgmLoadTvPosition(adapter_, &Record(kTv)), 1u);
    EXPECT_EQ(Tv().posX, 50u);
    EXPECT_EQ(Tv().posY, 30u);
}

TEST_F(TvTest, MoveBeyondTheRangeIsRefused)
{
    StartShownNtscTv();
    // The range is symmetrical already, so normalizing keeps it at 10..90 and 10..50. A move is
    // measured against these limits, so they must be filled in first.
    ASSERT_EQ(QxgmNormalizeTvPosition(adapter_, 0), 0u);
    simbios::ClearTvEncoderCalls();
    // Word 1 is the distance from the left limit and word 3 the distance up from the bottom limit.
    // The x range is 90 - 10 = 80 wide, so 81 is one too far; the position, the encoder and the
    // registry all stay as they were.
    const ULONG beyond[4] = {0, 81, 0, 0}; // range 80
    EXPECT_EQ(QxgmMoveTvPosition(adapter_, beyond, &Record(kTv)), 0u);
    EXPECT_EQ(Tv().posX, 50u);
    EXPECT_TRUE(simbios::TvEncoderCalls().empty());
    uint32_t stored = 0;
    EXPECT_FALSE(Stored("PositionTVNTSC.480", &stored));
    const ULONG inside[4] = {0, 70, 0, 15};
    // x becomes 10 + 70 = 80 and y becomes 50 - 15 = 35. Here 1 is the success and 0 the refusal,
    // the reverse of the load and set functions.
    EXPECT_EQ(QxgmMoveTvPosition(adapter_, inside, &Record(kTv)), 1u);
    EXPECT_EQ(Tv().posX, 80u) << "x minimum + 70";
    EXPECT_EQ(Tv().posY, 35u) << "y maximum - 15";
    EXPECT_EQ(Calls(simbios::kTvSetPosition), 1u);
    EXPECT_EQ(simbios::TvEncoder().tv.offsetX, 70u);
    EXPECT_TRUE(Stored("PositionTVNTSC.480", &stored));
    EXPECT_EQ(stored, 80u << 16 | 35);
    // An encoder that refuses the position keeps the stored one.
    simbios::FailWith("CBiosSetTVPosition", CBIOS_FAILURE);
    // A valid move, which would give x = 30. The registry is written only after the encoder has
    // accepted the position, so it keeps 80 and 35.
    const ULONG again[4] = {0, 20, 0, 15};
    QxgmMoveTvPosition(adapter_, again, &Record(kTv));
    EXPECT_TRUE(Stored("PositionTVNTSC.480", &stored));
    EXPECT_EQ(stored, 80u << 16 | 35);
}

// Contraction status: a stored status reaches both sets, else the
// encoder's current state; an "on" status makes the factors follow the
// vertical one; a reset takes the encoder's default state.
TEST_F(TvTest, ContractionStatusLoadSaveReset)
{
    StartShownNtscTv();
    // Two different factors, so that copying the vertical one to the horizontal can be seen later.
    simbios::TvEncoder().contractionH = 2;
    simbios::TvEncoder().contractionV = 4;
    simbios::TvEncoder().contractionOn = 1;
    QxgmDeviceRecord &tv = Record(kTv);
    // The nonzero result only says that the registry held nothing. The normal set is filled all
    // the same, from the encoder.
    EXPECT_NE(QxgmLoadContractionStatus(adapter_, &tv), 0u) << "nothing stored";
    EXPECT_EQ(Tv().normal.status, 1u);
    EXPECT_EQ(Tv().normal.hFactor, 2u) << "the encoder's current contraction";
    EXPECT_EQ(Tv().normal.vFactor, 4u);

    EXPECT_EQ(QxgmSaveContractionStatus(adapter_, &tv), 0u);
    uint32_t stored = 9;
    EXPECT_TRUE(Stored("ContractionStatusTVNTSC.480", &stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(Tv().normal.hFactor, 4u) << "on: the horizontal factor follows the vertical";

    Seed("ContractionStatusTVNTSC.480", 0);
    // A value that is no valid status, to show that the load overwrites the status of the shrink
    // set as well as the normal one.
    Tv().shrink.status = 7;
    EXPECT_EQ(QxgmLoadContractionStatus(adapter_, &tv), 0u);
    EXPECT_EQ(Tv().normal.status, 0u);
    EXPECT_EQ(Tv().shrink.status, 0u);

    // Set to on, so that the 0 expected afterwards must come from the encoder's answer. One call
    // with the default query is enough, and the result is also stored.
    Tv().normal.status = 1;
    simbios::ClearTvEncoderCalls();
    EXPECT_EQ(QxgmResetContractionStatus(adapter_, &tv), 0u);
    EXPECT_EQ(Calls(kContractionBx), 1u);
    EXPECT_EQ(simbios::TvEncoderCalls()[0].dx, QXGM_TV_QUERY_DEFAULT);
    EXPECT_EQ(Tv().normal.status, 0u) << "the encoder's default state";
    EXPECT_TRUE(Stored("ContractionStatusTVNTSC.480", &stored));
    EXPECT_EQ(stored, 0u);
}

// Restoring the contraction factors: a stored pair within the encoder's
// maxima is applied; one beyond them falls back to the defaults; without a
// stored pair the encoder's current factors are kept; an encoder that
// refuses a set leaves the stored value.
TEST_F(TvTest, ContractionFactorRestore)
{
    StartShownNtscTv();
    simbios::TvEncoderState &encoder = simbios::TvEncoder();
    // The maxima are kept for each pair of TV format and output size, so both must match the
    // record for the limits 6 and 5 to apply.
    encoder.contractionMax[{4, 640u << 16 | 480}] = {6, 5};
    encoder.outputSize = 640u << 16 | 480;
    encoder.defaultH = 3;
    encoder.defaultV = 2;
    encoder.contractionH = encoder.contractionV = 1;
    QxgmDeviceRecord &tv = Record(kTv);
    // Asks for the defaults up front. The row with a pair beyond the maxima expects them, 3 and 2,
    // as its fallback.
    ASSERT_EQ(QxgmVbiosGetTvContraction(adapter_, QXGM_TV_QUERY_DEFAULT, 0), 0u);
    struct Row {
        const char *name;
        bool stored;
        ULONG value, h, v;
    };
    // The stored word has the vertical factor in the upper half and the horizontal one in the
    // lower: 5 << 16 | 6 is 6 across and 5 down. In the second row only the vertical factor is too
    // large, and the whole pair is dropped.
    const Row rows[] = {
        {"within the maxima", true, 5u << 16 | 6, 6, 5},
        {"beyond the vertical maximum", true, 6u << 16 | 1, 3, 2},
        {"nothing stored", false, 0, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stored)
            Seed("ContractionFactorTVNTSC.480", row.value);
        else
            sim::reg::DeleteValue(simdxgk::DriverKeyPath(index_), "ContractionFactorTVNTSC.480");
        // The encoder is put back to 1 and 1 before each row. Otherwise the last row, which keeps
        // the encoder's own factors, would see those of the row before.
        encoder.contractionH = encoder.contractionV = 1;
        EXPECT_EQ(QxgmRestoreContractionFactor(adapter_, &tv), 0u);
        EXPECT_EQ(Tv().normal.hFactor, row.h);
        EXPECT_EQ(Tv().normal.vFactor, row.v);
        EXPECT_EQ(encoder.contractionH, row.h) << "applied to the encoder";
        EXPECT_EQ(encoder.contractionV, row.v);
    }
    // Saving applies first: a refused set writes nothing.
    Seed("ContractionFactorTVNTSC.480", 2u << 16 | 2);
    // The factors differ from the stored pair of 2 and 2, so an early write would be noticed. The
    // error of the refused set is passed on to the caller.
    Tv().normal.hFactor = Tv().normal.vFactor = 4;
    encoder.failBx = kContractionBx;
    EXPECT_EQ(QxgmSaveContractionFactor(adapter_, &tv), 87u);
    uint32_t stored = 0;
    EXPECT_TRUE(Stored("ContractionFactorTVNTSC.480", &stored));
    EXPECT_EQ(stored, 2u << 16 | 2);
}

// A TV shrunk into its 640 x 480 format (the 640 x 480 geometry below:
// start 480 x 360, scale 2, contraction 70 x 53 of 80 x 60): the margins
// from the shrink position and back, and the window the IGA shows with the
// offsets of its source's rotation.
TEST_F(TvTest, ShrinkMarginsPositionAndWindow)
{
    StartTv();
    QxgmDeviceRecord &tv = Record(kTv);
    tv.nativeSize = 640u << 16 | 480;
    tv.format = 4;
    tv.shrinkOn = 1;
    ShowMode(1, 640, 480);
    // The margins are derived from this geometry, so it is computed first. The factors 70 and 53
    // replace the shrink set's afterwards.
    ASSERT_EQ(QxgmComputeShrinkGeometry(adapter_, &tv), 1u);
    Tv().shrink.hFactor = 70;
    Tv().shrink.vFactor = 53;
    // The TV is on source 1; source 0 is not rotated.
    adapter_->Display.SourceDevices[1][0] = kTv;
    // Source 0 has a rotation of its own, so the rows with other rotations pass only if the window
    // follows the source that the TV is on.
    adapter_->Display.ModeSet.sources[0].mode.rotation = 1;
    struct Row {
        const char *name;
        ULONG x, y, rotation, modeSetFlags;
        ULONG left, top, right, bottom, positionX, positionY;
        ULONG windowX, windowY, scaledW, scaledH, formatW;
    };
    // With these three bits set the vertical limit is 0 and the picture keeps its full height:
    // both vertical margins are 0, whatever position was asked for.
    const ULONG flat = 1u << 25 | 1u << 26 | 1u << 27;
    // The scaled size is 480 + 70 x 2 = 620 by 360 + 53 x 2 = 466, which leaves 20 and 14 to share
    // out as margins. Position 326 is 6 right of the centre: left 10 + 6 = 16, right 4. Position
    // 400 would need more than there is, so left stops at 20 and the position comes back as 330.
    const Row rows[] = {
        {"centred", 320, 240, 1, 0, 10, 7, 10, 7, 320, 240, 10, 7, 620, 466, 640},
        {"moved", 326, 236, 1, 0, 16, 3, 4, 11, 326, 236, 16, 3, 620, 466, 640},
        {"rotated 180", 326, 236, 3, 0, 16, 3, 4, 11, 326, 236, 4, 11, 620, 466, 640},
        {"rotated 90", 326, 236, 2, 0, 16, 3, 4, 11, 326, 236, 3, 4, 466, 620, 480},
        {"rotated 270", 326, 236, 4, 0, 16, 3, 4, 11, 326, 236, 11, 16, 466, 620, 480},
        {"beyond the room", 400, 236, 1, 0, 20, 3, 0, 11, 330, 236, 20, 3, 620, 466, 640},
        {"no vertical room", 326, 236, 1, flat, 16, 0, 4, 0, 326, 240, 16, 0, 620, 466, 640},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tv.modeSetFlags = row.modeSetFlags;
        adapter_->Display.ModeSet.sources[1].mode.rotation = row.rotation;
        QxgmShrinkGeometry &g = Tv().geometry;
        g.shrinkX = row.x;
        g.shrinkY = row.y;
        EXPECT_EQ(QxgmGetShrinkVerticalLimit(adapter_, &tv), row.modeSetFlags ? 0u : 60u);
        EXPECT_EQ(QxgmComputeShrinkMargins(adapter_, &tv), 1u);
        EXPECT_EQ(g.left, row.left);
        EXPECT_EQ(g.top, row.top);
        EXPECT_EQ(g.right, row.right);
        EXPECT_EQ(g.bottom, row.bottom);
        // Works the position out again from the margins and writes it over the requested one. A
        // clipped request is therefore corrected in the state itself, and not just in the window.
        QxgmComputeShrinkPosition(adapter_, &tv);
        EXPECT_EQ(g.shrinkX, row.positionX);
        EXPECT_EQ(g.shrinkY, row.positionY);
        // Cleared for each row, so that the flags 0x21 expected below must be set by the window
        // computation.
        Iga(1).outputFlags = 0;
        QxgmComputeShrinkWindow(adapter_, 1);
        const ULONG *w = Iga(1).shrinkWindow;
        // The window's origin turns with the source: at 180 degrees it is right and bottom, at 90
        // degrees top and right, at 270 degrees bottom and left. For the two quarter turns the
        // scaled width and height are exchanged as well.
        EXPECT_EQ(w[0], row.windowX);
        EXPECT_EQ(w[1], row.windowY);
        EXPECT_EQ(w[4], row.scaledW);
        EXPECT_EQ(w[5], row.scaledH);
        EXPECT_EQ(w[8], row.formatW);
        EXPECT_EQ(Iga(1).outputFlags, 0x21u);
    }
    // The scale factors at scale 2: 8 / 2 x 2 horizontally; vertically 1
    // while the shrink set's status is off, else (480 x 8 / 640) / 2.
    ULONG factors[2] = {};
    QxgmGetTvScaleFactors(adapter_, kTv, 0, factors);
    // The factors are in thousandths. With the status on, the vertical one is 480 x 8 / 640 = 6,
    // halved to 3 and multiplied by the scale 2, which makes 6000.
    EXPECT_EQ(factors[0], 8000u);
    EXPECT_EQ(factors[1], 2000u);
    Tv().shrink.status = 1;
    QxgmGetTvScaleFactors(adapter_, kTv, 0, factors);
    EXPECT_EQ(factors[1], 6000u);
}

// One shrink geometry worked out by hand. The start is the format's size less the window, so Tv640
// has 640 - 160 = 480 and 480 - 120 = 360. The maximum factor is half the window, and the default
// is half the way from start to end: (620 - 480) / 2 = 70.
struct GeometryCase {
    const char *name;
    ULONG device, native, format, width, height;
    // window width and height, horizontal start and end, vertical start and
    // end, words 4, 5, 7 and 8 of the shrink set, the remainders
    ULONG ww, wh, hStart, hEnd, vStart, vEnd, hDefault, hMax, vDefault, vMax, hRem, vRem;
};

class ShrinkGeometryTest : public TvTest, public ::testing::WithParamInterface<GeometryCase>
{
};

TEST_P(ShrinkGeometryTest, HandComputed)
{
    const GeometryCase &c = GetParam();
    // The HDTV's video-BIOS list: modes narrower than every format, and
    // one wider than the smaller source in a 1920 format (a start past it
    // would lie beyond the source's end).
    ScriptDeviceModes(kHdtv, {{640, 480, 6000}, {720, 480, 6000}, {1600, 1200, 6000}});
    // The mode list has to be scripted before this, since the start reads it.
    StartTv();
    QxgmDeviceRecord &record = Record(c.device);
    record.nativeSize = c.native;
    record.format = c.format;
    record.customModesOn = 0;
    record.shrinkOn = 1;
    // The source size is separate from the format's size above. HdtvSmaller shows 1280 x 720 in a
    // 1920 x 1080 format, which leaves remainders of (1920 - 1280) / 2 = 320 and (1080 - 720) / 2
    // = 180.
    ShowMode(1, c.width, c.height);
    ASSERT_EQ(QxgmComputeShrinkGeometry(adapter_, &record), 1u);
    const QxgmTvState &tv = Tv(c.device == kTv ? 0 : 1);
    const QxgmShrinkGeometry &g = tv.geometry;
    EXPECT_EQ(g.windowWidth, c.ww);
    EXPECT_EQ(g.windowHeight, c.wh);
    EXPECT_EQ(g.hStart, c.hStart);
    EXPECT_EQ(g.hEnd, c.hEnd);
    EXPECT_EQ(g.vStart, c.vStart);
    EXPECT_EQ(g.vEnd, c.vEnd);
    EXPECT_EQ(tv.shrink.hDefault, c.hDefault);
    EXPECT_EQ(tv.shrink.hMax, c.hMax);
    EXPECT_EQ(tv.shrink.vDefault, c.vDefault);
    EXPECT_EQ(tv.shrink.vMax, c.vMax);
    // The remainders are compared for the HDTV only; the zeros in the TV rows are fillers.
    if (c.device == kHdtv) {
        EXPECT_EQ(g.hRemainder, c.hRem);
        EXPECT_EQ(g.vRemainder, c.vRem);
    }
    // A geometry that was found leaves shrink on. The test of zero sizes below covers the case in
    // which the function switches it off.
    EXPECT_EQ(record.shrinkOn, 1u);
}

// TV 640 x 480 NTSC: both multipliers 7 (ends 20 x 7 and 15 x 7 past the
// starts), TV 720 x 480: the window rounded up to 192; HDTV: the source
// filling the format, a smaller source in a larger format, a 720 x 480
// format whose window starts 8 past the BIOS list's 640 (scale 15 would
// start it at 632), and a taller source.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShrinkGeometryTest,
    ::testing::Values(GeometryCase{"Tv640", kTv, 640u << 16 | 480, 4, 640, 480, 160, 120, 480, 620, 360, 465,
                                   70, 80, 53, 60, 0, 0},
                      GeometryCase{"Tv720", kTv, 720u << 16 | 480, 4, 640, 480, 192, 144, 528, 672, 336, 444,
                                   72, 96, 54, 72, 0, 0},
                      GeometryCase{"HdtvSame", kHdtv, 1280u << 16 | 720, 32, 1280, 720, 160, 90, 1120, 1280,
                                   630, 720, 80, 80, 45, 45, 0, 0},
                      GeometryCase{"HdtvSmaller", kHdtv, 1920u << 16 | 1080, 0, 1280, 720, 800, 450, 1120,
                                   1280, 630, 720, 80, 400, 45, 225, 320, 180},
                      GeometryCase{"Hdtv480PastTheNarrowerMode", kHdtv, 720u << 16 | 480, 48, 720, 480, 72,
                                   48, 648, 720, 432, 480, 36, 36, 24, 24, 0, 0},
                      GeometryCase{"HdtvTaller", kHdtv, 1280u << 16 | 720, 32, 1024, 768, 384, 288, 896, 1024,
                                   672, 768, 64, 192, 48, 144, 128, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(TvTest, ZeroSizesLeaveShrinkOff)
{
    StartTv();
    QxgmDeviceRecord &hdtv = Record(kHdtv);
    hdtv.customModesOn = 0;
    hdtv.shrinkOn = 1;
    hdtv.nativeSize = 0;
    ShowMode(1, 1280, 720);
    // The function itself clears `shrinkOn` when no window can be made, so callers find shrink off
    // besides the result 0.
    EXPECT_EQ(QxgmComputeShrinkGeometry(adapter_, &hdtv), 0u);
    EXPECT_EQ(hdtv.shrinkOn, 0u);
    Record(kTv).shrinkOn = 1;
    Record(kTv).nativeSize = 16u << 16 | 480; // a window of no width
    EXPECT_EQ(QxgmComputeShrinkGeometry(adapter_, &Record(kTv)), 0u);
    EXPECT_EQ(Record(kTv).shrinkOn, 0u);
}

TEST_F(TvTest, HdtvFormatOfAMode)
{
    StartTv();
    // Rows without a matching format expect this same 99, which is none of the formats in the
    // table.
    Record(kHdtv).format = 99;
    struct Row {
        ULONG width, height, scan, refresh, format;
    };
    // Rates are in hundredths of a hertz, and 59 Hz counts with 60 Hz. Scan 2 is the interlaced
    // form. The size alone does not decide: 720 x 480 at 50 Hz has no format, and neither has 720
    // x 576 at 60 Hz.
    const Row rows[] = {
        {720, 480, 2, 6000, 64},    {720, 480, 0, 5900, 48},   {720, 480, 0, 5000, 99},
        {720, 576, 2, 5000, 192},   {720, 576, 0, 5000, 176},  {720, 576, 0, 6000, 99},
        {1280, 720, 0, 5000, 160},  {1280, 720, 0, 5900, 32},  {1920, 1080, 2, 5000, 144},
        {1920, 1080, 0, 5000, 128}, {1920, 1080, 2, 6000, 16}, {1920, 1080, 0, 6000, 0},
        {2048, 1536, 0, 6000, 99},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height << " " << row.refresh);
        // Same word order as the IGA's mode: width and height in words 2 and 3, then scan and
        // rate.
        const ULONG mode[6] = {0, 0, row.width, row.height, row.scan, row.refresh};
        EXPECT_EQ(QxgmHdtvFormatForMode(adapter_, kHdtv, mode), row.format);
    }
    const ULONG mode[6] = {0, 0, 1280, 720, 0, 6000};
    EXPECT_EQ(QxgmHdtvFormatForMode(adapter_, kTv, mode), 99u) << "only for the HDTV";
}

// ---- Custom modes ----

TEST_F(TvTest, CustomModesKeepKeyOrderAndNumbering)
{
    StartTv();
    QxgmDeviceRecord &hdtv = Record(kHdtv);
    hdtv.format = 16;
    auto mode = [&](ULONG width) {
        return QxgmCustomModeEntry{kHdtv, 16, 0, 0, width << 16 | 1080, 4, 5994};
    };
    // Three adds make four entries. The first mode of a new key also creates an entry with
    // sequence 0 for the chosen size, here 1440; the custom modes follow from sequence 1 on,
    // ordered by width and not by the time they were added.
    for (ULONG width : {1440u, 1280u, 1360u}) {
        const QxgmCustomModeEntry e = mode(width);
        EXPECT_EQ(QxgmAddCustomMode(adapter_, &hdtv, &e, 0), 1u);
    }
    const QxgmCustomModeTable &table = adapter_->Display.Modes.customModes[1];
    ASSERT_EQ(table.count, 4u);
    const ULONG widths[] = {1440, 1280, 1360, 1440}, sequences[] = {0, 1, 2, 3};
    for (ULONG i = 0; i < 4; i++) {
        EXPECT_EQ(table.entries[i].size >> 16, widths[i]) << i;
        EXPECT_EQ(table.entries[i].sequence, sequences[i]) << i;
    }
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "HDTV.CustomModes.Table", &value));
    const std::string text(value.data.begin(), value.data.end());
    EXPECT_EQ(text.substr(0, text.find('\0')),
              "1080I_60HZ.00.1440.1080.32BPP.05994HZ;1080I_60HZ.01.1280.1080.32BPP.05994HZ;"
              "1080I_60HZ.02.1360.1080.32BPP.05994HZ;1080I_60HZ.03.1440.1080.32BPP.05994HZ;");

    // Listing: a null output counts, a short one takes what fits.
    EXPECT_EQ(QxgmListCustomSizes(adapter_, kHdtv, 16, nullptr, 0), 3u);
    USHORT sizes[8] = {};
    // Each size takes four USHORTs, so the second one begins at index 4. Two of the three fit and
    // the result is 2; eight elements are just enough.
    EXPECT_EQ(QxgmListCustomSizes(adapter_, kHdtv, 16, sizes, 2), 2u);
    EXPECT_EQ(sizes[0], 1280u);
    EXPECT_EQ(sizes[2], 32u);
    EXPECT_EQ(sizes[4], 1360u);

    // Deleting renumbers; the key's last custom mode takes its chosen size along.
    for (ULONG width : {1360u, 1280u}) {
        const QxgmCustomModeEntry e = mode(width);
        EXPECT_EQ(QxgmDeleteCustomMode(adapter_, &hdtv, &e), 1u);
    }
    // The chosen size and the 1440 mode are left. The mode moves from sequence 3 to 1, so the
    // numbers stay without gaps.
    ASSERT_EQ(table.count, 2u);
    EXPECT_EQ(table.entries[1].sequence, 1u);
    const QxgmCustomModeEntry last = mode(1440);
    // Deleting the last custom mode empties the table, the chosen size included. A second delete
    // finds nothing and returns 0.
    EXPECT_EQ(QxgmDeleteCustomMode(adapter_, &hdtv, &last), 1u);
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(QxgmDeleteCustomMode(adapter_, &hdtv, &last), 0u);
    uint32_t count = 99;
    EXPECT_TRUE(Stored("HDTV.CustomModes.Number", &count));
    EXPECT_EQ(count, 0u);

    // The format's default size is there already; the native size is not
    // a custom mode.
    const QxgmCustomModeEntry standard = mode(1920);
    // The result is 1 although nothing is added, as the count at the end shows. So success does
    // not promise a new entry.
    EXPECT_EQ(QxgmAddCustomMode(adapter_, &hdtv, &standard, 0), 1u);
    hdtv.nativeSize = 1440u << 16 | 1080;
    // `last` now equals the native size, and the add is refused with 0. The table stays empty.
    EXPECT_EQ(QxgmAddCustomMode(adapter_, &hdtv, &last, 0), 0u);
    EXPECT_EQ(table.count, 0u);
}

TEST_F(TvTest, ChosenSizeFlagFollowsWhatTheSourceShows)
{
    StartTv();
    QxgmDeviceRecord &hdtv = Record(kHdtv);
    hdtv.format = 16;
    ASSERT_EQ(QxgmSetChosenSize(adapter_, kHdtv, 16, 1440u << 16 | 1080), 1u);
    ULONG chosen = 0, flag = 9;
    EXPECT_EQ(QxgmGetChosenSize(adapter_, &hdtv, 16, &chosen), 1u);
    EXPECT_EQ(chosen, 1440u << 16 | 1080);
    struct Row {
        ULONG width, height, on, applied, flag;
    };
    for (const Row &row : {Row{1440, 1080, 1, 1, 1}, Row{1920, 1080, 1, 1, 1}, Row{1280, 720, 1, 0, 0},
                           Row{1440, 1080, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << row.width << " on " << row.on);
        ShowMode(1, row.width, row.height);
        // Switching on works when the source shows the chosen 1440 x 1080 or the format's own 1920
        // x 1080. At 1280 x 720 the call returns 0 and also clears the flag left on by the row
        // before. Switching off returns 0 too, so 0 alone is not an error.
        EXPECT_EQ(QxgmSetChosenSizeActive(adapter_, &hdtv, row.on), row.applied);
        EXPECT_EQ(QxgmGetChosenSizeFlag(adapter_, &hdtv, 0, &flag), 1u);
        EXPECT_EQ(flag, row.flag);
    }
}

TEST_F(TvTest, ANewKeyNeedsTwoPlaces)
{
    StartTv();
    QxgmDeviceRecord &hdtv = Record(kHdtv);
    hdtv.format = 16;
    QxgmCustomModeTable &table = adapter_->Display.Modes.customModes[1];
    QxgmCustomModeEntry e = {kHdtv, 0, 0, 0, 1440u << 16 | 1080, 4, 5994};
    ASSERT_EQ(QxgmAddCustomMode(adapter_, &hdtv, &e, 0), 1u);
    // A new key takes two entries, one for its chosen size and one for the mode. With a single
    // place left neither may be written, or the key would be left half made.
    table.count = QXGM_CUSTOM_MODES_MAX - 1; // one place left
    e.key = 32;
    EXPECT_EQ(QxgmAddCustomMode(adapter_, &hdtv, &e, 0), 0u);
    EXPECT_EQ(table.count, QXGM_CUSTOM_MODES_MAX - 1);
    // Back to the two entries the first add made; the places counted in between were never filled.
    table.count = 2;
}

TEST_F(TvTest, StoredCountAboveTheTableLoadsNothing)
{
    for (ULONG stored : {1u, 201u}) {
        SCOPED_TRACE(stored);
        Board board;
        board.supported = kCrt | kTv | kHdtv;
        Add(board);
        const char text[] = "1080I_60HZ.01.1440.1080.32BPP.05994HZ;";
        // The count and the table are separate values, and both must be in the registry before
        // Start(), which loads them. The text is the same in both passes, so only the count
        // decides. A count that is too large drops the whole table and is not cut to fit.
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "HDTV.CustomModes.Number", stored);
        sim::reg::SeedBinary(simdxgk::DriverKeyPath(index_), "HDTV.CustomModes.Table", text, sizeof text - 1);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        Start();
        EXPECT_EQ(adapter_->Display.Modes.customModes[1].count, stored == 1 ? 1u : 0u);
        simdxgk::Unload();
        simdxgk::Reset();
        simnt::ResetAll();
        ASSERT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_SUCCESS);
    }
}

// ---- Stored source modes and the configuration requests ----

TEST_F(TvTest, SourceModeStoredAtOneCommitComesBackAtTheNextStart)
{
    StartTv();
    QxgmDisplayState &display = adapter_->Display;
    // Two devices on one source: the value's name is built from both, and its text holds one
    // record for each, which is why the same mode appears twice.
    display.SourceDevices[0][0] = kCrt;
    display.SourceDevices[0][1] = kTv;
    QxgmSourceMode &mode = display.ModeSet.sources[0].mode;
    mode.width = 800;
    mode.height = 600;
    mode.refresh = 6000;
    mode.bitsPerPixel = 32;
    mode.scan = 0;
    ASSERT_EQ(QxgmSaveSourceModes(adapter_, 0, kCrt | kTv), 1u);
    std::string text;
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "   CRT(0)    TV(0)", &value));
    EXPECT_EQ(std::string(value.data.begin(), value.data.end()),
              "SourceID0, 800, 600, 6000Hz,  32BPP,   0;SourceID0, 800, 600, 6000Hz,  32BPP,   0;");

    // The adapter is stopped and started again, so the mode loaded next comes from the registry
    // and not from the state filled in above.
    ASSERT_EQ(simdxgk::StopAdapter(index_), STATUS_SUCCESS);
    Start();
    ULONG loaded[22] = {};
    // The loaded words have the bits per pixel at 0, width and height at 2 and 3, and the rate at
    // 5.
    ASSERT_EQ(QxgmLoadSourceMode(adapter_, 0, loaded, kCrt | kTv, kCrt, 0), 1u);
    EXPECT_EQ(loaded[2], 800u);
    EXPECT_EQ(loaded[3], 600u);
    EXPECT_EQ(loaded[5], 6000u);
    EXPECT_EQ(loaded[0], 32u);

    // Saving is off while the store-control word forbids it.
    adapter_->Display.Modes.storeControl |= 0x10000000;
    adapter_->Display.SourceDevices[0][0] = kCrt;
    // The store-control bit blocks the save, and the caller sees that by the 0.
    EXPECT_EQ(QxgmSaveSourceModes(adapter_, 0, kCrt), 0u);
}

// The source mode of a commit is stored for its devices; after a stop and
// a new start the stored-mode request answers it, and the configuration
// request the primary device the commit recorded.
TEST_F(TvTest, ACommittedSourceModeIsAnsweredAfterANewStart)
{
    StartTv();
    ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
    // The mode goes through a real commit here, where the test before fills in the state by hand.
    // What is stored has the same form, with one device and therefore one record.
    ASSERT_EQ(simdxgk::CommitSourceModes(index_, {{0, {800, 600}}}), STATUS_SUCCESS);
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "   CRT(0)", &value));
    EXPECT_EQ(std::string(value.data.begin(), value.data.end()), "SourceID0, 800, 600, 6000Hz,  32BPP,   0;");
    ASSERT_EQ(simdxgk::StopAdapter(index_), STATUS_SUCCESS);
    Start();
    // The requests number devices in the utilities' own way, so the driver's device bits are
    // converted before they go into a request.
    const ULONG crt = QxgmDeviceBitsToUtilityBits(adapter_, kCrt);
    ULONG information = 0;
    // {-, secondary, -, options (bit 6: primary given), -, -, -, devices, kind, fallback, primary}
    std::vector<ULONG> mode = Io(0x232CC0, {0, crt, 0, 0x40, 0, 0, 0, crt, 1, 0, crt}, 36, &information);
    EXPECT_EQ(information, 4u);
    // The 36 bytes are words 0 to 8; word 9 is the untouched guard and word 10 the status. The
    // pitch of 3200 is 800 pixels of 4 bytes. The information count is 4 although nine words are
    // filled in.
    const std::vector<ULONG> answer = {600, 800, 600, 800, 6000, 4, 0, 3200, 0, 0xEEEEEEEE, 0};
    EXPECT_EQ(mode, answer) << "the reply, nothing past it, status 0";
    // A configuration stored for the CRT and the TV: the TV primary on
    // IGA2, the CRT on IGA1.
    char text[32] = {};
    std::snprintf(text, sizeof text, "Primary:%2u,0,1,",
                  static_cast<unsigned>(QxgmDeviceBitToNameIndex(kTv)));
    sim::reg::SeedBinary(simdxgk::DriverKeyPath(index_), "QxTopology_   CRT    TV", text, std::strlen(text));
    const ULONG tv = QxgmDeviceBitsToUtilityBits(adapter_, kTv);
    // This reads the value seeded above straight from the registry; no commit with the TV took
    // place. 260 bytes are 65 words, and a shorter buffer is refused, as the next test shows.
    std::vector<ULONG> configuration = Io(0x232CC4, {0, crt | tv}, 260, &information);
    EXPECT_EQ(configuration.back(), 0u);
    EXPECT_EQ(information, 260u);
    EXPECT_EQ(configuration[0], 0x2u) << "stored, its primary devices found";
    EXPECT_EQ(configuration[1], 3u) << "on two IGAs";
    EXPECT_EQ(configuration[2], tv);
}

TEST_F(TvTest, ConfigurationAndCustomSizeRequests)
{
    StartTv();
    // Only the CRT and the HDTV count as connected. This is what makes the row that also names the
    // TV fail with 87.
    adapter_->Display.Masks.ConnectStatus = kCrt | kHdtv;
    adapter_->Display.Masks.PrimaryDevices = 0;
    Record(kHdtv).format = 16;
    const ULONG crt = QxgmDeviceBitsToUtilityBits(adapter_, kCrt);
    const ULONG hdtv = QxgmDeviceBitsToUtilityBits(adapter_, kHdtv);
    const ULONG tv = QxgmDeviceBitsToUtilityBits(adapter_, kTv);
    // A custom size: {number, device, key, width | height << 16, bits | refresh << 16}.
    const std::vector<ULONG> size = {0, hdtv, 16, 1440 | 1080u << 16, 32 | 5994u << 16};
    // The same size with 0 bits per pixel, to show that an incomplete mode is refused.
    const std::vector<ULONG> noBits = {0, hdtv, 16, 1440 | 1080u << 16, 0 | 5994u << 16};
    struct Row {
        const char *name;
        ULONG code;
        std::vector<ULONG> input;
        ULONG outputBytes, status, information, word0;
    };
    // The rows build on each other and must keep their order: the count, the list and the first
    // delete need the mode added before them, and the second delete fails because the first one
    // worked. A marked word 0 means that the buffer was not written.
    const Row rows[] = {
        {"store on", 0x2326A8, {0, 1, 3}, 16, 0, 16, 3},
        {"store off", 0x2326A8, {0, 2, 3}, 16, 0, 16, 2},
        {"store short output", 0x2326A8, {0, 1, 3}, 8, 122, 0, 0xEEEEEEEE},
        {"add", 0x232C40, size, 0, 0, 0, 0xEEEEEEEE},
        {"add without bits", 0x232C40, noBits, 0, 87, 0, 0xEEEEEEEE},
        {"count", 0x232C48, {0, hdtv, 16}, 4, 0, 4, 1},
        {"list too short", 0x232C4C, {0, hdtv, 16, 2}, 8, 122, 0, 0xEEEEEEEE},
        {"list", 0x232C4C, {0, hdtv, 16, 1}, 8, 0, 8, 1440 | 1080u << 16},
        {"stored mode, devices not connected", 0x232CC0, {0, crt, 0, 0, 0, 0, 0, crt | tv}, 36, 87, 0, 0},
        {"stored mode, none", 0x232CC0, {0, crt, 0, 0, 0, 0, 0, crt | hdtv}, 36, 0, 0, 0x40000000},
        {"stored mode, short output", 0x232CC0, {0, crt, 0, 0, 0, 0, 0, crt}, 4, 122, 0, 0xEEEEEEEE},
        {"configuration, short output", 0x232CC4, {0, crt | hdtv}, 256, 122, 0, 0xEEEEEEEE},
        {"configuration, none stored", 0x232CC4, {0, crt}, 260, 0, 260, 0x5},
        {"delete", 0x232C44, size, 0, 0, 0, 0xEEEEEEEE},
        {"delete again", 0x232C44, size, 0, 87, 0, 0xEEEEEEEE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ULONG information = 0;
        std::vector<ULONG> output = Io(row.code, row.input, row.outputBytes, &information);
        EXPECT_EQ(output.back(), row.status);
        EXPECT_EQ(information, row.information);
        EXPECT_EQ(output[0], row.word0);
    }
    EXPECT_EQ(adapter_->Display.Modes.storeControl & 0x10000000, 0u);
    // The table is empty again, since deleting the only mode took its chosen-size entry along.
    EXPECT_EQ(adapter_->Display.Modes.customModes[1].count, 0u);
}

// ---- Video parameters ----

TEST_F(TvTest, VideoParametersStandardWhetherTheTvIsShownOrNot)
{
    simbios::TvEncoderState encoder;
    encoder.picture[0] = {30, 60, 30};
    encoder.picture[3] = {20, 80, 20};
    encoder.flickerMax = 8;
    StartTv(encoder);
    Record(kTv).format = 8;
    adapter_->Hw.ChipClass = 0x6122;        // the 0x900F class reports fixed picture values
    adapter_->Display.FirstModeSetDone = 1; // the encoder's picture values are taken as the defaults
    // The TV's standard is reported in both passes. What depends on the picture, such as the
    // brightness and the size, is expected only when the TV is shown.
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        if (shown)
            adapter_->Display.DisplayDevices |= kTv;
        std::vector<ULONG> record;
        ASSERT_EQ(VideoParameters(1, record), 0u);
        EXPECT_EQ(record[8], 0x4u) << "PAL";
        EXPECT_EQ(record[10], 0x8007u);
        if (shown) {
            // The mask leaves out bits 2 and 3, the flicker and overscan flags, which this test
            // does not judge.
            EXPECT_EQ(record[6] & 0xF3, 0xF3u);
            EXPECT_EQ(record[18], 25u) << "brightness 20 of 80";
            EXPECT_EQ(record[19], 50u) << "contrast 30 of 60";
            EXPECT_EQ(record[14], 800u) << "PAL unscaled";
        } else {
            EXPECT_EQ(record[6], 0x3u);
        }
    }
}

// GET on a board without TV outputs names WIN_VGA alone; an HDTV reports
// one mode and standard, its output size, no flicker, overscan or
// position; a TV showing 1024 x 768 has no overscan.
TEST_F(TvTest, VideoParametersGetByDevice)
{
    {
        Board board;
        board.supported = kCrt;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        Start();
        std::vector<ULONG> record;
        ASSERT_EQ(VideoParameters(1, record), 0u);
        EXPECT_EQ(record[6], 0u);
        EXPECT_EQ(record[8], 0x8000u);
        EXPECT_EQ(record[10], 0x8000u);
        // The second half needs a board with TV outputs, so the driver and the simulated system
        // are started afresh.
        simdxgk::Unload();
        simdxgk::Reset();
        simnt::ResetAll();
        ASSERT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_SUCCESS);
    }
    simbios::TvEncoderState encoder;
    encoder.picture[0] = {30, 60, 30};
    encoder.picture[3] = {20, 0, 20}; // brightness without a maximum
    encoder.flickerMax = 8;
    encoder.tv = {10, 50, 90, 10, 30, 50, 40, 20};
    encoder.contractionH = 2;
    encoder.contractionV = 3;
    StartTv(encoder);
    adapter_->Hw.ChipClass = 0x6122;
    adapter_->Display.FirstModeSetDone = 1;
    adapter_->Display.DisplayDevices |= kTv;
    // Fills in the position that the TV rows report. The encoder's position is the centre of its
    // range, so x is 50.
    ASSERT_EQ(QxgmNormalizeTvPosition(adapter_, 0), 0u);
    struct Row {
        const char *name;
        ULONG shown, width, height, flags, modes, mode, standard, unscaledX, unscaledY, overscanX, overscanY;
    };
    // The flags say which fields count. Against the TV at 640 x 480, the larger source loses 0x8,
    // the overscan, and the HDTV also loses 0x4 for flicker and 0x20 for position.
    const Row rows[] = {
        {"HDTV", kHdtv, 1280, 720, 0xD3, 1, 1, 0x1, 1280, 720, 0, 0},
        {"TV at 1024 x 768", kTv, 1024, 768, 0xF7, 3, 2, 0x1, 1024, 768, 0, 0},
        {"TV at 640 x 480", kTv, 640, 480, 0xFF, 3, 2, 0x1, 640, 480, 875, 900},
    };
    Record(kHdtv).nativeSize = 1280u << 16 | 720;
    Record(kTv).format = 4;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Assigned and not added, so each row shows only its own output beside the CRT.
        adapter_->Display.DisplayDevices = kCrt | row.shown;
        ShowMode(1, row.width, row.height);
        std::vector<ULONG> record;
        ASSERT_EQ(VideoParameters(1, record), 0u);
        EXPECT_EQ(record[6], row.flags);
        EXPECT_EQ(record[9], row.modes);
        EXPECT_EQ(record[7], row.mode);
        EXPECT_EQ(record[8], row.standard);
        EXPECT_EQ(record[14], row.unscaledX);
        EXPECT_EQ(record[15], row.unscaledY);
        EXPECT_EQ(record[12], row.overscanX);
        EXPECT_EQ(record[13], row.overscanY);
        // The brightness has a maximum of 0 in this encoder, so no percentage can be formed and 0
        // is reported.
        EXPECT_EQ(record[18], 0u) << "brightness of no maximum";
        EXPECT_EQ(record[19], 50u) << "contrast 30 of 60";
        EXPECT_EQ(record[16], row.shown == kTv ? 50u : 0u) << "position";
    }
}

TEST_F(TvTest, VideoParametersSet)
{
    simbios::TvEncoderState encoder;
    encoder.flickerMax = 8;
    encoder.tv = {10, 50, 90, 10, 30, 50, 40, 20};
    StartTv(encoder);
    adapter_->Display.DisplayDevices |= kTv;
    adapter_->Display.Masks.ConnectStatus |= kTv;
    Record(kTv).format = 4;
    Record(kTv).nativeSize = 640u << 16 | 480;
    ASSERT_EQ(QxgmNormalizeTvPosition(adapter_, 0), 0u);

    // The flicker level: 1000 per mille of an encoder with 8 levels is 7;
    // without a known maximum, on at level 0.
    std::vector<ULONG> record(89, 0);
    // Word 6 says which fields of the record to apply, so the zeros in the others change nothing.
    // Bit 2 selects the flicker level in word 11.
    record[6] = 0x4;
    record[11] = 1000;
    EXPECT_EQ(VideoParameters(2, record), 0u);
    EXPECT_EQ(Tv().flickerOn, 1u);
    EXPECT_EQ(Tv().flickerLevel, 0u);
    // Lets the driver learn the encoder's 8 levels. The same record sent again now gives the
    // highest level, 7, as levels count from 0.
    ASSERT_EQ(QxgmLoadTvFlicker(adapter_, QXGM_TV_QUERY_MAXIMUM), 0u);
    EXPECT_EQ(VideoParameters(2, record), 0u);
    EXPECT_EQ(Tv().flickerLevel, 7u);
    EXPECT_EQ(simbios::TvEncoder().flickerLevel, 7u);
    EXPECT_EQ(simbios::TvEncoder().flickerOn, 1u);

    struct Row {
        ULONG overscan, factor;
    };
    // 833 and 834 lie on the two sides of a rounding step, and the factor goes from 1 to 2. At 800
    // the factor is 0, which also shows that a contraction can be taken back.
    for (const Row &row : {Row{833, 1}, Row{834, 2}, Row{800, 0}, Row{917, 5}}) {
        SCOPED_TRACE(row.overscan);
        record.assign(89, 0);
        record[6] = 0x8;
        record[12] = record[13] = row.overscan;
        EXPECT_EQ(VideoParameters(2, record), 0u);
        EXPECT_EQ(Tv().normal.hFactor, row.factor);
        EXPECT_EQ(simbios::TvEncoder().contractionH, row.factor);
    }

    // A position outside the limits is ignored, and the request succeeds.
    simbios::ClearTvEncoderCalls();
    record.assign(89, 0);
    record[6] = 0x20;
    // 95 is beyond the maximum of 90. The status is still 0, so only the unchanged position and
    // the empty call log show that nothing was done.
    record[16] = 95;
    record[17] = 30;
    EXPECT_EQ(VideoParameters(2, record), 0u);
    EXPECT_EQ(Tv().posX, 50u);
    EXPECT_TRUE(simbios::TvEncoderCalls().empty());
    record.assign(89, 0);
    record[6] = 0x20;
    record[16] = 60;
    record[17] = 40;
    EXPECT_EQ(VideoParameters(2, record), 0u);
    EXPECT_EQ(Tv().posX, 60u);
    // Position 60 less the encoder's minimum of 10.
    EXPECT_EQ(simbios::TvEncoder().tv.offsetX, 50u);
}

} // namespace
} // namespace display_test
