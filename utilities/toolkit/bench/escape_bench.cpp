// What the escape channel costs a utility on the escape tests' board: one
// SendDriverEscape round trip (the escape DC, the adapter open, the escape,
// the close) under Windows Vista, and one support query under Windows 7
// (its handshake and the query), each beside a bare D3DKMTEscape of the
// same packet on an adapter opened once (the floor), booted the same way.
#include <benchmark/benchmark.h>

#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/win32_sim.h"
#include "toolkit_board.h"
#include "wire/control_records.h"

namespace
{

// The board under the Windows release asked for, booted again when another is asked.
bool Board(unsigned minor)
{
    static int booted = -1;
    if (booted != int(minor)) {
        if (booted >= 0)
            toolkitboard::Stop();
        booted = -1;
        if (toolkitboard::Start(QXKMD_PATH, minor) < 0)
            return false;
        simwin32::SetWindowsProfile(
            simwin32::Profile(minor ? simwin32::WindowsRelease::Seven : simwin32::WindowsRelease::VistaSp2));
        booted = int(minor);
    }
    ResetEscapeChannel();
    simd3dkmt::Reset();
    return true;
}

// The escape log grows with every call: it is emptied between batches,
// outside the time.
constexpr int64_t kBatch = 4096;

bool EmptyLogAfterBatch(benchmark::State &state, int64_t *sent)
{
    if (++*sent % kBatch != 0)
        return false;
    state.PauseTiming();
    simd3dkmt::Reset();
    state.ResumeTiming();
    return true;
}

// One packet of function 'code' with a one-dword input and output, sent
// with D3DKMTEscape on an adapter opened once.
void BareEscape(benchmark::State &state, unsigned minor, uint32_t code, uint32_t input)
{
    if (!Board(minor)) {
        state.SkipWithError("no board");
        return;
    }
    // Emptying the log forgets open adapters too: it opens again then.
    D3DKMT_OPENADAPTERFROMHDC open{};
    open.hDc = simd3dkmt::DisplayDc(0);
    if (D3DKMTOpenAdapterFromHdc(&open) != 0) {
        state.SkipWithError("no adapter");
        return;
    }
    uint32_t output = 0;
    QxgmUtilPacket packet{};
    D3DKMT_ESCAPE escape{};
    escape.Flags.HardwareAccess = 1;
    escape.pPrivateDriverData = &packet;
    escape.PrivateDriverDataSize = sizeof packet;
    int64_t sent = 0;
    for (auto _ : state) {
        escape.hAdapter = open.hAdapter;
        packet = {};
        packet.FunctionCode = code;
        packet.InputBuffer = uint32_t(uintptr_t(&input));
        packet.InputSize = 4;
        packet.OutputBuffer = uint32_t(uintptr_t(&output));
        packet.OutputSize = 4;
        packet.Tag = 0x5554494C;
        packet.Flag = open.VidPnSourceId;
        benchmark::DoNotOptimize(D3DKMTEscape(&escape));
        if (EmptyLogAfterBatch(state, &sent)) {
            state.PauseTiming();
            D3DKMTOpenAdapterFromHdc(&open);
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(packet.FunctionCode);
    D3DKMT_CLOSEADAPTER close{open.hAdapter};
    D3DKMTCloseAdapter(&close);
}

void BareEscapeVista(benchmark::State &state)
{
    BareEscape(state, 0, QX_ESCAPE_UTILITY, QX_UTIL_DESKTOP_MODE);
}
BENCHMARK(BareEscapeVista)->Unit(benchmark::kMicrosecond);

void SendDriverEscapeRoundTrip(benchmark::State &state)
{
    if (!Board(0)) {
        state.SkipWithError("no board");
        return;
    }
    const uint32_t input = QX_UTIL_DESKTOP_MODE;
    uint32_t output = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendDriverEscape(QX_ESCAPE_UTILITY, 4, &input, 4, &output));
        EmptyLogAfterBatch(state, &sent);
    }
}
BENCHMARK(SendDriverEscapeRoundTrip)->Unit(benchmark::kMicrosecond);

void BareEscapeSeven(benchmark::State &state)
{
    BareEscape(state, 1, QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_UTILITY);
}
BENCHMARK(BareEscapeSeven)->Unit(benchmark::kMicrosecond);

// Three packets each time: the support query for the handshake, the
// handshake, then the query asked for.
void WindowsSevenSupportQuery(benchmark::State &state)
{
    if (!Board(1)) {
        state.SkipWithError("no board");
        return;
    }
    int64_t sent = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QueryEscapeSupport(QX_ESCAPE_UTILITY));
        EmptyLogAfterBatch(state, &sent);
    }
}
BENCHMARK(WindowsSevenSupportQuery)->Unit(benchmark::kMicrosecond);

} // namespace
