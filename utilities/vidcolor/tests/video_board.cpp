// The video colour tests' board (video_board.h).
#include "video_board.h"

#include <gtest/gtest.h>

#include "d3dkmthk.h"
#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "video_colour.h"
#include "wire/control_records.h"

namespace videoboard
{

int Boot(uint16_t deviceId, bool colourEntry)
{
    simdesktop::Reset();
    simdesktop::ResetGdi();
    simd3dkmt::DisplayBoard board;
    board.deviceId = deviceId;
    int index = -1;
    if (simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &index) != STATUS_SUCCESS)
        return -1;
    // The board's kernel runs Windows 7: the channel's handshake comes first.
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    ResetEscapeChannel();
    ResetVideoColour();
    Answer(colourEntry);
    SetVideoDisplayDevice("\\\\.\\DISPLAY1");
    return index;
}

void Answer(bool colourEntry)
{
    // The old answers go first, so a call with true after one with false lets the support query
    // reach qxkmd again; with true nothing is registered in their place.
    simd3dkmt::RemoveUtilityAnswers();
    if (!colourEntry)
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_TINTORA, 0);
}

void AnswerForeignIdentity(uint16_t deviceId)
{
    // The device id goes in low byte first: 0x1234 gives the bytes 0x34, 0x12 at the head of the
    // 16-byte record.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ADAPTER_IDENTITY, 1, 0,
                                    {uint8_t(deviceId), uint8_t(deviceId >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80,
                                     0, 0});
}

void RecordVideoFormat(uint32_t source, uint32_t format)
{
    // An ASSERT that fails in this helper returns from the helper alone; the calling test goes on
    // with the failure recorded.
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = dc;
    ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
    QxgmVideoEscape command = {};
    command.Command = 6;
    command.Argument1 = source;
    command.Argument2 = format;
    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = open.hAdapter;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.pPrivateDriverData = &command;
    escape.PrivateDriverDataSize = sizeof command;
    EXPECT_EQ(D3DKMTEscape(&escape), STATUS_SUCCESS);
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    DeleteDC(dc);
}

uint32_t DriverOption(int index, const char *name)
{
    // The start value is the result for an absent option, so the outcome of ReadDword needs no
    // check.
    uint32_t value = 0xDEAD;
    sim::reg::ReadDword(simd3dkmt::BoardDriverKey(index), name, &value);
    return value;
}

void StoredOverlay(uint32_t unit, uint32_t out[4])
{
    // 16 is the size in bytes of 'out', so a caller must hand over room for all four values.
    const uint32_t input[2] = {3, unit};
    EXPECT_EQ(SendDriverEscape(QX_ESCAPE_OVERLAY_COLOUR, sizeof input, input, 16, out), 1);
}

void ShutDown(bool booted)
{
    ResetEscapeChannel();
    ResetVideoColour();
    // After a failed boot there is no board to stop and the resets alone run. EXPECT rather than
    // ASSERT keeps a failed shutdown from skipping them and leaking state into the next test.
    if (booted) {
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
    }
    simd3dkmt::Reset();
    simwin32::Reset();
    simdesktop::Reset();
    simdesktop::ResetGdi();
}

} // namespace videoboard
