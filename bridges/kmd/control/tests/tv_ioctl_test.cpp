// The TV family of private I/O controls on a board with a CRT and a TV
// encoder: size and presence checks, the output signal and standard, the
// picture controls and the device their utility commands name, the filters,
// and the video-parameters request switching the TV off through the
// active-device request.
#include "control_display_fixture.h"

#include <qxbios/tv_encoder.h>

#include "display/outputs/tv_output.h"
#include "sim/registry_hive.h"

namespace display_test
{
namespace
{

class TvFamilyTest : public ControlFamilyTest
{
  protected:
    TvFamilyTest()
    {
        encoder_.flickerMax = 8;
        encoder_.picture[0].current = 40;
    }
    // The board with the encoder as encoder_ holds it.
    void Boot()
    {
        Board board;
        board.supported = kCrt | kTv | kHdtv;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        simbios::AttachTvEncoder(encoder_);
        Start();
        Record(kTv).igaIndex = 1;
        Record(kHdtv).igaIndex = 1;
        Record(kTv).format = 4;
        Record(kTv).nativeSize = 640u << 16 | 480;
        Show(kCrt);
        // The TV beside the CRT.
        adapter_->Display.Masks.ConnectStatus |= kTv;
        adapter_->Display.DisplayDevices |= kTv;
        adapter_->Display.DisplayOutsPreferred |= kTv;
    }
    // The video-parameters request (356 bytes) of the operating system.
    ULONG VideoParameters(ULONG command, std::vector<ULONG> record)
    {
        static const ULONG guid[4] = {0x02C62061, 0x11D11097, 0xA0000F92, 0x6E15DF24};
        record.resize(89);
        std::memcpy(record.data(), guid, sizeof guid);
        record[5] = command;
        return Io(0x230020, record, 356).status;
    }
    size_t EncoderCalls(ULONG bx)
    {
        size_t n = 0;
        for (const simbios::TvEncoderCall &c : simbios::TvEncoderCalls())
            n += c.bx == bx;
        return n;
    }
    void Seed(const char *name, ULONG value)
    {
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), name, value);
    }

    simbios::TvEncoderState encoder_;
};

TEST_F(TvFamilyTest, RequestsCheckSizesThenTheOutput)
{
    Boot();
    const RequestRow rows[] = {
        {"flicker: short output", 0x23241C, {}, 4, 122, 0, kUntouched},
        {"flicker", 0x23241C, {}, 8, 0, 8, 0},
        {"signal above 5", 0x232430, {6}, 0, 87, 0, kUntouched},
        {"signal: short input", 0x232430, {}, 0, 122, 0, kUntouched},
        {"contrast: short output", 0x232450, {}, 2, 122, 0, kUntouched},
        {"contrast", 0x232450, {}, 4, 0, 4, 40},
        {"range: short output", 0x2324CC, {}, 4, 122, 0, kUntouched},
        {"aperture: short output", 0x2324A8, {}, 16, 122, 0, kUntouched},
        {"luma filter status", 0x232698, {0, 0, 0x1000}, 4, 0, 4, 0},
        {"unknown filter", 0x232698, {0, 0, 0x8000}, 4, 1, 4, 0},
        {"filter set: short input", 0x23269C, {0, 0, 0x1000, 1}, 0, 122, 0, kUntouched},
        {"TV capability", 0x23268C, {}, 4, 0, 4, 0x1FF},
        {"feature list: short output", 0x232680, {}, 32, 122, 0, kUntouched},
        {"not a TV code", 0x232FFC, {}, 4, 1, 0, kUntouched},
    };
    ExpectAnswers(rows);
}

TEST_F(TvFamilyTest, SignalAndStandardReachTheEncoder)
{
    Boot();
    EXPECT_EQ(Io(0x232430, {2}, 0).status, 0u);
    EXPECT_EQ(Record(kTv).tvSignal, 1u);
    EXPECT_EQ((simbios::TvEncoder().format >> 8) & 3, 1u);
    // PAL (utility standard 2): a new VidPN is asked for.
    const IoAnswer answer = Io(0x232448, {2}, 4);
    EXPECT_EQ(answer.status, kInvalidVidPn);
    EXPECT_EQ(answer.output[0], 513u);
    EXPECT_EQ(Record(kTv).format, 8u);
    EXPECT_EQ(simbios::TvEncoder().format & 0xF, 8u);
    EXPECT_EQ(Io(0x232444, {}, 4).output[0] & 0xFF, 2u);
    // The standard of a TV that is not shown is refused.
    adapter_->Display.DisplayDevices &= ~kTv;
    EXPECT_EQ(Io(0x232448, {1}, 4).status, 1u);
}

// The picture controls act on the device their utility command names (the
// contrast set, utility 70, strips its number: the device is input dword
// 1); a request without the device argument acts on the TV.
TEST_F(TvFamilyTest, PictureControlsActOnTheNamedDevice)
{
    Boot();
    EXPECT_EQ(Utility(70, {33, Utility(kHdtv)}, 0).result, kUtilOk);
    EXPECT_EQ(adapter_->Display.Tv[1].picture[0], 33u);
    EXPECT_NE(adapter_->Display.Tv[0].picture[0], 33u);
    EXPECT_EQ(Utility(70, {35}, 0).result, kUtilOk);
    EXPECT_EQ(adapter_->Display.Tv[0].picture[0], 35u);
    EXPECT_EQ(simbios::TvEncoder().picture[0].current, 35u);
    uint32_t value = 0;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "TVContrast", &value));
    EXPECT_EQ(value, 35u);
    // Through the graphics kernel's path, with the device dword present.
    EXPECT_EQ(Io(0x232454, {37, Utility(kHdtv)}, 0).status, 0u);
    EXPECT_EQ(adapter_->Display.Tv[0].picture[0], 37u) << "no utility command names a device there";
}

// A failed flicker set leaves both words as they were.
TEST_F(TvFamilyTest, FailedFlickerSetRestoresBothWords)
{
    Boot();
    QxgmTvState &tv = adapter_->Display.Tv[0];
    EXPECT_EQ(Io(0x232420, {5, 1}, 0).status, 0u);
    EXPECT_EQ(tv.flickerLevel, 5u);
    EXPECT_EQ(simbios::TvEncoder().flickerLevel, 5u);
    simbios::TvEncoderState &encoder = simbios::TvEncoder();
    encoder.failBx = QXGM_TV_FLICKER;
    EXPECT_NE(Io(0x232420, {2, 0}, 0).status, 0u);
    EXPECT_EQ(tv.flickerLevel, 5u);
    EXPECT_EQ(tv.flickerOn, 1u);
}

// SET with TV mode 0 switches the TV off through the active-device request:
// the CRT alone is shown again.
TEST_F(TvFamilyTest, VideoParametersModeZeroTurnsTheTvOff)
{
    Boot();
    std::vector<ULONG> record(89, 0);
    record[6] = 0x1; // TV mode
    record[7] = 0;   // off
    EXPECT_EQ(VideoParameters(2, record), 0u);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt);
    EXPECT_EQ(adapter_->Display.IgaDevices[0], kCrt);
}

// The feature list names the set bits of the TV block's feature word (the
// standards the encoder reports); the capability words follow the engine
// type and the HDTV-format restriction.
TEST_F(TvFamilyTest, FeatureListAndCapabilityWords)
{
    encoder_.masks = 0x0C25; // standards 0, 2 and 5; HDTV formats 0x400 and 0x800
    Boot();
    IoAnswer answer = Io(0x232680, {}, 36);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.information, 12u);
    EXPECT_EQ(answer.output[0], 1u);
    EXPECT_EQ(answer.output[1], 4u);
    EXPECT_EQ(answer.output[2], 32u);
    EXPECT_EQ(answer.output[3], kUntouched);

    struct Row {
        ULONG engineType, restricted, standards, capabilities;
    };
    // The TV standards re-packed (0x4, 0x2, 0x1000000) and the HDTV formats
    // 0x400 -> 0x400000 and, unrestricted only, 0x800 -> 0x40000.
    const Row rows[] = {{0, 0, 0x1FF, 0x1440006}, {1, 1, 0x31FF, 0x1400006}, {2, 0, 0x31C3, 0x1440006}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.engineType);
        adapter_->Display.TvEngineType = row.engineType;
        adapter_->Display.HdtvFormatRestricted = row.restricted;
        EXPECT_EQ(Io(0x23268C, {}, 4).output[0], row.standards);
        EXPECT_EQ(Io(0x232414, {}, 8).output[1], row.capabilities);
    }
}

// The TV settings through the graphics kernel's request path: what reaches
// the encoder and the registry.
TEST_F(TvFamilyTest, SettingsThroughTheRequestPath)
{
    encoder_.tv = {10, 50, 90, 10, 30, 50, 40, 20};
    Boot();
    // A 720-wide TV has no contraction: the range is 1 x 1 and the encoder
    // is not asked; a 640-wide one answers the encoder's maximum.
    for (ULONG width : {720u, 640u}) {
        SCOPED_TRACE(width);
        Record(kTv).nativeSize = width << 16 | 480;
        simbios::ClearTvEncoderCalls();
        const IoAnswer range = Io(0x2324CC, {}, 8);
        EXPECT_EQ(range.status, 0u);
        EXPECT_EQ(range.output[0], width == 720 ? 1u : 8u);
        EXPECT_EQ(EncoderCalls(QXGM_TV_CONTRACTION), width == 720 ? 0u : 1u);
    }

    // No eleventh HDTV format: refused, nothing reaches the encoder.
    Record(kHdtv).format = 32;
    simbios::ClearTvEncoderCalls();
    EXPECT_EQ(Io(0x232448, {11u << 8}, 4).status, 87u);
    EXPECT_EQ(Record(kHdtv).format, 32u);
    EXPECT_EQ(EncoderCalls(QXGM_TV_SET_FORMAT), 0u);

    // The flicker value is kept per standard and lines: PAL at 576 lines
    // reads its own.
    Seed("FlickerFilterTVNTSC.480", 3);
    Seed("FlickerFilterTVPAL.576", 6);
    Seed("FlickerFilterStatus", 1);
    EXPECT_EQ(Io(0x23241C, {}, 8).output[0], 3u);
    ASSERT_EQ(Io(0x232448, {2}, 4).status, kInvalidVidPn);
    Record(kTv).nativeSize = 720u << 16 | 576;
    const IoAnswer flicker = Io(0x23241C, {}, 8);
    EXPECT_EQ(flicker.output[0], 6u);
    EXPECT_EQ(flicker.output[1], 1u);

    // Contrast, current value: the stored one when there is one.
    EXPECT_EQ(Io(0x232450, {}, 4).output[0], 40u);
    Seed("TVContrast", 33);
    EXPECT_EQ(Io(0x232450, {}, 4).output[0], 33u);

    // Moving the picture (range 80 x 40 about 50, 30): beyond the range is
    // refused and nothing moves; inside, the encoder gets the offsets.
    Record(kTv).format = 4;
    Record(kTv).nativeSize = 640u << 16 | 480;
    ASSERT_EQ(QxgmNormalizeTvPosition(adapter_, 0), 0u);
    simbios::ClearTvEncoderCalls();
    EXPECT_EQ(Io(0x232574, {640, 480, 81, 0}, 0).status, 1u);
    EXPECT_EQ(adapter_->Display.Tv[0].posX, 50u);
    EXPECT_EQ(EncoderCalls(simbios::kTvSetPosition), 0u);
    EXPECT_EQ(Io(0x232574, {640, 480, 70, 15}, 0).status, 0u);
    EXPECT_EQ(adapter_->Display.Tv[0].posX, 80u);
    EXPECT_EQ(simbios::TvEncoder().tv.offsetX, 70u);
    uint32_t stored = 0;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "PositionTVNTSC.480", &stored));
    EXPECT_EQ(stored, 80u << 16 | 35);
}

// SET with a TV mode while no TV is shown switches the connected TV on
// through the active-device request, then applies the mode (graphics:
// flicker on at level 7, contraction 5).
TEST_F(TvFamilyTest, VideoParametersModeTurnsAConnectedTvOn)
{
    Boot();
    Show(kCrt);
    ASSERT_EQ(adapter_->Display.DisplayDevices & kTv, 0u);
    std::vector<ULONG> record(89, 0);
    record[6] = 0x1;
    record[7] = 1; // graphics
    EXPECT_EQ(VideoParameters(2, record), 0u);
    EXPECT_NE(adapter_->Display.DisplayDevices & kTv, 0u);
    const QxgmTvState &tv = adapter_->Display.Tv[0];
    EXPECT_EQ(tv.flickerOn, 1u);
    EXPECT_EQ(tv.flickerLevel, 7u);
    EXPECT_EQ(simbios::TvEncoder().flickerLevel, 7u);
    EXPECT_EQ(tv.normal.hFactor, 5u);
    EXPECT_EQ(tv.normal.vFactor, 5u);
}

// Each mode set of the TV takes its output size from the mode being set,
// not from the one before it.
TEST_F(TvFamilyTest, TheTvOutputSizeFollowsTheModeBeingSet)
{
    Boot();
    Show(kTv);
    EXPECT_EQ(Record(kTv).nativeSize, 1024u << 16 | 768);
    struct Row {
        ULONG width, height, output;
    };
    for (const Row &row : {Row{800, 600, 800u << 16 | 600}, Row{640, 480, 640u << 16 | 480},
                           Row{1280, 1024, 1024u << 16 | 768}}) {
        SCOPED_TRACE(row.width);
        ASSERT_EQ(Request({row.width, row.height, 6000}), 0u);
        ASSERT_EQ(adapter_->Display.DisplayDevices, kTv);
        EXPECT_EQ(Record(kTv).nativeSize, row.output);
    }
}

} // namespace
} // namespace display_test
