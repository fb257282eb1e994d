// One slider event of a gamma drag on the real path (the ramp's 256 powers,
// the 2,076-byte ramp escape and the colour escape through D3DKMTEscape to
// qxkmd on a family-13 board), beside the same two escapes sent alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/win32_sim.h"
#include "video_colour.h"

namespace
{

constexpr uint16_t kFamily13 = 0x9040;

bool Board()
{
    static const bool booted = [] {
        simd3dkmt::DisplayBoard board;
        board.deviceId = kFamily13;
        int lead = -1;
        if (simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &lead) != STATUS_SUCCESS)
            return false;
        simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
        ResetEscapeChannel();
        ResetVideoColour();
        // qxkmd answers the identity record; no colour-enhancement escape:
        // the overlay path.
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_TINTORA, 0);
        SetVideoDisplayDevice("\\\\.\\DISPLAY1");
        VideoAdapter().resolution = 1024u << 16 | 768;
        uint32_t ramp[256];
        return RunAdapterCheck() && VideoAdapter().gammaSupported && ReadGammaRamp(ramp);
    }();
    return booted;
}

void GammaSliderEvent(benchmark::State &state)
{
    if (!Board()) {
        state.SkipWithError("no board");
        return;
    }
    VideoColorSettings s = DefaultVideoColorSettings();
    int32_t gamma = 10;
    for (auto _ : state) {
        s.gamma = gamma;
        gamma = gamma == 200 ? 10 : gamma + 1;
        benchmark::DoNotOptimize(ApplyVideoColour(s));
    }
}
BENCHMARK(GammaSliderEvent)->Unit(benchmark::kMicrosecond);

// The floor: the same two packets, built once, sent as they are.
void TwoEscapesAlone(benchmark::State &state)
{
    if (!Board()) {
        state.SkipWithError("no board");
        return;
    }
    static uint32_t rampPacket[2076 / 4] = {4, 1024u << 16 | 768, 32, 1, VideoAdapter().gammaSelector};
    for (int i = 0; i < 256; i++)
        rampPacket[5 + i] = uint32_t(i) * 0x10101u;
    rampPacket[517] = rampPacket[518] = 2;
    VideoColorSettings s = DefaultVideoColorSettings();
    s.gamma = 150;
    const DriverColour d = ToDriverColour(s, true);
    const uint32_t colour[6] = {4, 0, uint32_t(d.brightness), uint32_t(d.contrast), uint32_t(d.hue),
                                uint32_t(d.saturation)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendDriverEscape(QX_ESCAPE_GAMMA, sizeof rampPacket, rampPacket, 0, nullptr));
        benchmark::DoNotOptimize(
            SendDriverEscape(QX_ESCAPE_OVERLAY_COLOUR, sizeof colour, colour, 0, nullptr));
    }
}
BENCHMARK(TwoEscapesAlone)->Unit(benchmark::kMicrosecond);

// The ramp alone (256 powers).
void GammaRamp(benchmark::State &state)
{
    uint8_t table[256];
    int32_t gamma = 10;
    for (auto _ : state) {
        ComputeGammaRamp(gamma, table);
        benchmark::DoNotOptimize(table);
        gamma = gamma == 200 ? 10 : gamma + 1;
    }
}
BENCHMARK(GammaRamp)->Unit(benchmark::kMicrosecond);

} // namespace
