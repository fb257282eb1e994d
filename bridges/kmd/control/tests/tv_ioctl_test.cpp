// The TV family of private I/O controls on a board with a CRT and a TV
// encoder: size and presence checks, the output signal and standard, the
// picture controls and the device their utility commands name, the filters,
// and the video-parameters request switching the TV off through the
// active-device request.
#include "control_display_fixture.h"

#include <qxbios/tv_encoder.h>

#include "display/tv_output.h"
#include "sim/registry_hive.h"

namespace display_test
{
namespace
{

class TvFamilyTest : public ControlFamilyTest
{
  protected:
    void Boot()
    {
        Board board;
        board.supported = kCrt | kTv | kHdtv;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        simbios::TvEncoderState encoder;
        encoder.flickerMax = 8;
        encoder.picture[0].current = 40;
        simbios::AttachTvEncoder(encoder);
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
        {"HDTV capability", 0x23268C, {}, 4, 0, 4, QxgmTvEncoderVariant(adapter_)},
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

} // namespace
} // namespace display_test
