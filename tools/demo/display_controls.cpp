// The display-controls section of the demonstration (see display_controls.h).
#include "display_controls.h"

#include <cstdio>
#include <string>

#include "control/tests/util_escape.h"
#include "core/adapter.h"
#include "d3dkmthk.h"
#include "display/display_devices.h"
#include "displays.h"
#include "tv_outputs.h"
#include "qxbios/script.h"
#include "qxbios/tv_encoder.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace
{

constexpr unsigned kCrt = QXGM_DEVICE_CRT, kTv = QXGM_DEVICE_TV, kHdmi1 = QXGM_DEVICE_HDMI1;
constexpr unsigned kHdmi1Utility = 0x800, kTvUtility = 0x4, kCrtUtility = 0x1;

// One utility command through D3DKMTEscape: the packet's result word; the
// output dwords in out.
unsigned Command(D3DKMT_HANDLE adapter, std::vector<ULONG> input, std::vector<ULONG> &out)
{
    QxgmUtilPacket packet;
    SendUtilityPacket(adapter, &packet, QXGM_UTIL_COMMAND, input.data(), static_cast<ULONG>(input.size() * 4),
                      out.empty() ? nullptr : out.data(), static_cast<ULONG>(out.size() * 4));
    return packet.FunctionCode;
}

// The utility bits of the board's devices (the CRT, TV and HDMI1 only).
unsigned UtilityOf(unsigned devices)
{
    return (devices & kCrt ? kCrtUtility : 0) | (devices & kTv ? kTvUtility : 0) |
           (devices & kHdmi1 ? kHdmi1Utility : 0);
}

std::string Devices(unsigned utility)
{
    std::string text;
    const struct {
        unsigned bit;
        const char *name;
    } names[] = {{kCrtUtility, "CRT"}, {kTvUtility, "TV"}, {kHdmi1Utility, "HDMI1"}};
    for (const auto &n : names)
        if (utility & n.bit)
            text += text.empty() ? n.name : std::string(" + ") + n.name;
    return text.empty() ? "none" : text;
}

// The CRT on IGA1 moved and resized through the calibration request
// (sub-functions 2 range, 11 position, 13 size), with the timing registers
// and the pixel clock after each.
void AdjustCrt(int index)
{
    const auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    auto clock = [&] { return simbios::PixelClock(adapter->Hw.BiosHandle, 0) / 10000.0; }; // in 100 Hz units
    simhw::Adapter *hw = simdxgk::Hardware(index);
    auto crtc = [&] {
        std::printf("      CRT controller:");
        for (uint8_t r : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x5D, 0x5E})
            std::printf(" CR%02X=%02x", r, hw->PeekGroup(0, r));
        std::printf("\n");
    };
    auto calibrate = [&](std::vector<unsigned> request) {
        std::vector<unsigned> out(4, 0);
        const unsigned status = PrivateRequest(index, 0x232C08, request, out);
        return std::make_pair(status, out);
    };
    const auto range = calibrate({2, 0, 0, 0, 1});
    std::printf("    CRT calibration: horizontal position range -> %u: %u .. %u; pixel clock %.2f MHz\n", range.first,
                range.second[0], range.second[1], clock());
    crtc();
    const auto moved = calibrate({11, 0, 0, range.second[0], 50});
    std::printf("    CRT moved left to position %u -> %u; pixel clock %.2f MHz\n", range.second[0], moved.first, clock());
    crtc();
    const auto sized = calibrate({13, 0, 0, 49, 50});
    std::printf("    CRT one step wider -> %u; pixel clock %.2f MHz (the refresh kept)\n", sized.first, clock());
    crtc();
}

// A simultaneous pair: the switch on and the devices detected again, the
// CRT shown with the HDMI monitor as its companion, and the pair query's
// three words.
void AddSimultaneousPair(int index, D3DKMT_HANDLE handle)
{
    std::vector<unsigned> enable = {0, 1}, none;
    const unsigned on = PrivateRequest(index, 0x232CF0, enable, none);
    std::vector<ULONG> detected(1, 0);
    Command(handle, {7}, detected);
    std::vector<unsigned> pair = {0, 0x1, 0x800, 0}; // CRT with HDMI1, nothing on IGA2
    const unsigned added = PrivateRequest(index, 0x232CF4, pair, none);
    std::vector<unsigned> query, listed(3, 0);
    const unsigned answered = PrivateRequest(index, 0x232CF8, query, listed);
    std::printf("    simultaneous display on -> %u; pair CRT + HDMI1 added -> %u; listed -> %u: "
                "{0x%x, 0x%x, 0x%x}\n",
                on, added, answered, listed[0], listed[1], listed[2]);
}
} // namespace

void DemonstrateDisplayControls(const std::vector<uint8_t> &rom)
{
    std::printf("Display controls: a utility's requests on a board with a CRT, a TV and an HDMI monitor\n");
    simbios::TvEncoderState encoder;
    encoder.format = 4; // NTSC
    encoder.flickerMax = 8;
    const int index = LoadTvBoard(rom, encoder, ReadEdid("analogue_crt.bin"));
    if (index < 0)
        return;
    std::printf("    StartDevice -> 0x%08x\n", static_cast<unsigned>(simdxgk::StartAdapter(index)));
    std::printf("    boot VidPN -> 0x%08x\n", static_cast<unsigned>(simdxgk::BootVidPn(index, 0, 0)));
    auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS) {
        std::printf("    D3DKMTOpenAdapterFromHdc failed\n");
        simdxgk::Unload();
        return;
    }
    const D3DKMT_HANDLE handle = open.hAdapter;
    std::vector<ULONG> one(1, 0);
    unsigned result = Command(handle, {1, 0}, one);
    std::printf("    utility 1, active devices -> result 0x%08x: %s (0x%x)\n", result, Devices(one[0]).c_str(),
                static_cast<unsigned>(one[0]));
    result = Command(handle, {7}, one);
    std::printf("    utility 7, detect displays -> result 0x%08x: connected %s (0x%x)\n", result,
                Devices(one[0]).c_str(), static_cast<unsigned>(one[0]));

    std::vector<unsigned> toCrt = {kCrtUtility}, switchAnswer(1, 0);
    const unsigned crtShown = PrivateRequest(index, 0x232404, toCrt, switchAnswer);
    std::printf("    switch to the CRT alone (0x232404) -> %u, answer %u; IGA1 drives 0x%x\n", crtShown,
                switchAnswer[0], static_cast<unsigned>(adapter->Display.IgaDevices[0]));
    AdjustCrt(index);
    AddSimultaneousPair(index, handle);

    std::vector<unsigned> in = {0x02C62061, 0x11D11097, 0xA0000F92, 0x6E15DF24, 0, 1}, out(89, 0);
    in.resize(89);
    const unsigned status = PrivateRequest(index, 0x230020, in, out);
    std::printf("    VIDEOPARAMETERS GET -> %u: flags 0x%02x, mode %u, standard 0x%x of 0x%x, flicker %u\n", status,
                out[6], out[7], out[8], out[10], out[11]);

    std::vector<unsigned> request = {kHdmi1Utility}, answer(1, 0);
    const unsigned switched = PrivateRequest(index, 0x232404, request, answer);
    std::printf("    switch to HDMI1 alone (0x232404) -> %u, answer %u; shown now %s; IGA1 drives 0x%x\n", switched,
                answer[0], Devices(UtilityOf(adapter->Display.DisplayDevices)).c_str(),
                static_cast<unsigned>(adapter->Display.IgaDevices[0]));
    PrintIgaTimings(index);

    std::vector<ULONG> rates(14, 0);
    result = Command(handle, {65, 0, kHdmi1Utility}, rates);
    std::printf("    utility 65, refresh rates of HDMI1 -> result 0x%08x: current %u Hz; list", result,
                static_cast<unsigned>(rates[0]));
    for (size_t i = 1; i < rates.size() && rates[i]; i++)
        std::printf(" %u", static_cast<unsigned>(rates[i]));
    std::printf("\n");

    // A plug event of listener 'S' under "\BaseNamedObjects\".
    adapter->Hw.AdapterFlags |= 0x800;
    std::vector<ULONG> registration(67, 0);
    registration[0] = 201;
    registration[1] = 1; // open
    registration[2] = 1; // plug
    const std::u16string name = u"QxSHotplug";
    std::copy(name.begin(), name.end(), reinterpret_cast<char16_t *>(registration.data() + 3));
    std::vector<ULONG> none;
    Command(handle, registration, none);
    PKEVENT plug = simnt::FindNamedEvent(u"\\BaseNamedObjects\\QxSHotplug");
    std::printf("    utility 201, register \"QxSHotplug\" for plugs -> %s\n",
                plug && adapter->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG] == plug
                    ? "the event holds the listener slot"
                    : "NOT REGISTERED");
    // Closing the registration (operation 2, every event of kind 'S')
    // empties the slot and drops the driver's reference.
    registration[1] = 2;
    registration[2] = 0;
    Command(handle, registration, none);
    std::printf("    utility 201, close kind 'S' -> the plug slot is %s\n",
                adapter->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG] ? "STILL HELD" : "empty");

    std::vector<ULONG> temperature(2, 0);
    result = Command(handle, {158, 1024}, temperature);
    std::printf("    utility 158, GPU temperature -> result 0x%08x: read %u, %u\n", result,
                static_cast<unsigned>(temperature[0]), static_cast<unsigned>(temperature[1]));

    D3DKMT_CLOSEADAPTER close = {handle};
    D3DKMTCloseAdapter(&close);
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
