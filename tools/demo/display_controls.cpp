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
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace
{

// Drives a simulated board the way a display utility would and prints the answers, often beside
// state read back from the driver's context or the chip's registers. Requests go in by two routes:
// Command sends a packet through the adapter handle, while PrivateRequest calls the driver by
// adapter index. DemonstrateDisplayControls starts the board and its boot VidPN before the first
// request, and later steps build on earlier ones: AdjustCrt and AddSimultaneousPair rely on the
// switch to the CRT alone. ShowPanelFactors resets the simulation for a board of its own, so it
// runs after the first board is unloaded and its leaks are printed.
constexpr unsigned kCrt = QXGM_DEVICE_CRT, kTv = QXGM_DEVICE_TV, kHdmi1 = QXGM_DEVICE_HDMI1;
// Requests and their answers name displays by these bits, while the driver's masks and the
// simulated monitors use the QXGM_DEVICE values. The two sets must not be mixed: a switch request
// takes kHdmi1Utility, but Unplug takes kHdmi1.
constexpr unsigned kHdmi1Utility = 0x800, kTvUtility = 0x4, kCrtUtility = 0x1, kLcdUtility = 0x2;

// One utility command through D3DKMTEscape: the packet's result word; the
// output dwords in out.
unsigned Command(D3DKMT_HANDLE adapter, std::vector<ULONG> input, std::vector<ULONG> &out)
{
    QxgmUtilPacket packet;
    // Lengths are in bytes, four to a dword: {65, 0, kHdmi1Utility} goes out as 12 bytes. The
    // caller sizes out beforehand, since it is never grown here, and an empty one is sent as a
    // null buffer of length 0.
    SendUtilityPacket(adapter, &packet, QXGM_UTIL_COMMAND, input.data(), static_cast<ULONG>(input.size() * 4),
                      out.empty() ? nullptr : out.data(), static_cast<ULONG>(out.size() * 4));
    return packet.FunctionCode;
}

// The utility bits of the board's devices (the CRT, TV and HDMI1 only).
unsigned UtilityOf(unsigned devices)
{
    // The CRT with HDMI1 gives 0x1 | 0x800 = 0x801. A device outside these three, such as the
    // panel, is dropped from the result.
    return (devices & kCrt ? kCrtUtility : 0) | (devices & kTv ? kTvUtility : 0) |
           (devices & kHdmi1 ? kHdmi1Utility : 0);
}

// Names the displays in a utility mask in table order, so 0x801 gives "CRT + HDMI1". Bits without
// a table entry are ignored and a mask made up only of those reads "none", which is why some
// callers print the raw mask as well.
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
    // Dividing 100 Hz units by 10000 gives MHz: 1080000 becomes 108.00. The clock is read anew on
    // each call, so every line printed below shows the value after its own request.
    auto clock = [&] { return simbios::PixelClock(adapter->Hw.BiosHandle, 0) / 10000.0; }; // in 100 Hz units
    simhw::Adapter *hw = simdxgk::Hardware(index);
    auto crtc = [&] {
        std::printf("      CRT controller:");
        // In the VGA numbering CR00 to CR05 are horizontal timings, CR06 the vertical total, CR07
        // the overflow bits, and CR10 and CR11 the vertical retrace. They are peeked from the
        // simulated chip, so they show what was really programmed.
        for (uint8_t r : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x5D, 0x5E})
            std::printf(" CR%02X=%02x", r, hw->PeekGroup(0, r));
        std::printf("\n");
    };
    // Word 0 of a request is the sub-function and word 3 the position or size it sets. The request
    // is taken by value because PrivateRequest needs a modifiable vector, and the answer starts as
    // four zero dwords.
    auto calibrate = [&](std::vector<unsigned> request) {
        std::vector<unsigned> out(4, 0);
        const unsigned status = PrivateRequest(index, 0x232C08, request, out);
        return std::make_pair(status, out);
    };
    // The range has to be asked for first: its lower bound, answer word 0, is the position the
    // next request moves the CRT to.
    const auto range = calibrate({2, 0, 0, 0, 1});
    std::printf("    CRT calibration: horizontal position range -> %u: %u .. %u; pixel clock %.2f MHz\n", range.first,
                range.second[0], range.second[1], clock());
    crtc();
    const auto moved = calibrate({11, 0, 0, range.second[0], 50});
    std::printf("    CRT moved left to position %u -> %u; pixel clock %.2f MHz\n", range.second[0], moved.first, clock());
    crtc();
    // The resize works on the picture already moved, so the last register dump carries both
    // changes. Nothing here puts the earlier timing back.
    const auto sized = calibrate({13, 0, 0, 49, 50});
    std::printf("    CRT one step wider -> %u; pixel clock %.2f MHz (the refresh kept)\n", sized.first, clock());
    crtc();
}

// A simultaneous pair: the switch on and the devices detected again, the
// CRT shown with the HDMI monitor as its companion; detection then hides
// the HDMI monitor, the CRT's next mode set drives it too, and the pair
// query names both. The switch goes off again and the monitor comes back.
void AddSimultaneousPair(int index, D3DKMT_HANDLE handle)
{
    // Word 1 is the switch, 1 for on and 0 for off. The empty vector none becomes a null output
    // buffer in PrivateRequest.
    std::vector<unsigned> enable = {0, 1}, none;
    const unsigned on = PrivateRequest(index, 0x232CF0, enable, none);
    std::vector<ULONG> detected(1, 0);
    // This detection is run for its effect only; its answer is replaced by the second one before
    // anything is printed.
    Command(handle, {7}, detected);
    std::vector<unsigned> pair = {0, kCrtUtility, kHdmi1Utility, 0}; // CRT with HDMI1, nothing on IGA2
    const unsigned added = PrivateRequest(index, 0x232CF4, pair, none);
    // Simulated time counts in 100 ns units, so this is two seconds, enough to pass the one-second
    // wait.
    simdxgk::RunFor(2 * 10000000); // detection runs again after a second
    Command(handle, {7}, detected);
    std::printf("    simultaneous display on -> %u; pair CRT + HDMI1 added -> %u; connected now %s\n", on,
                added, Devices(detected[0]).c_str());
    // The caller has already switched to the CRT alone. The same switch is sent again to bring
    // about the mode set at which the companion joins in.
    std::vector<unsigned> toCrt = {kCrtUtility}, answer(1, 0);
    const unsigned shown = PrivateRequest(index, 0x232404, toCrt, answer);
    std::vector<unsigned> query, listed(3, 0);
    const unsigned answered = PrivateRequest(index, 0x232CF8, query, listed);
    std::printf("    the CRT set again -> %u; pairs listed -> %u: {%s, %s, %s}\n", shown, answered,
                Devices(listed[0]).c_str(), Devices(listed[1]).c_str(), Devices(listed[2]).c_str());
    // The caller goes on to switch to HDMI1, which detection hides while the pair stands. The
    // switch therefore goes off, and time passes for another detection, before this returns.
    std::vector<unsigned> disable = {0, 0};
    PrivateRequest(index, 0x232CF0, disable, none);
    simdxgk::RunFor(2 * 10000000);
    Command(handle, {7}, detected);
    std::printf("    simultaneous display off: connected %s\n", Devices(detected[0]).c_str());
}

// A panel EDID of another size: the notebook panel's, its first detailed
// timing given the size, the checksum made again.
std::vector<uint8_t> PanelEdid(unsigned width, unsigned height)
{
    // A file that cannot be opened reads as empty. Such short data is handed back unchanged, as
    // the offsets below reach up to byte 127.
    std::vector<uint8_t> e = ReadEdid("panel.bin");
    if (e.size() < 128)
        return e;
    // Each size is split into a low byte and a high nibble, whose neighbouring low nibble belongs
    // to the blanking and is kept. 1280 is 0x500, so t[2] becomes 0x00 and the top of t[4] 5; 1024
    // is 0x400, giving 0x00 and 4. Pixel clock and blanking stay the file's own, so the refresh
    // rate follows the new size.
    uint8_t *t = e.data() + 54;
    t[2] = static_cast<uint8_t>(width);
    t[4] = static_cast<uint8_t>((width >> 8) << 4 | (t[4] & 0x0F));
    t[5] = static_cast<uint8_t>(height);
    t[7] = static_cast<uint8_t>((height >> 8) << 4 | (t[7] & 0x0F));
    // The 128 bytes of an EDID block must add up to 0 modulo 256. If the first 127 come to 0x34,
    // the last becomes 0xCC; if they come to 0, the cast turns 0x100 into 0.
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++)
        sum = static_cast<uint8_t>(sum + e[i]);
    e[127] = static_cast<uint8_t>(0x100 - sum);
    return e;
}

// A 1280 x 1024 panel alone on a board under OS 0x600, whose stored
// centre/expand mode asks for expansion by the chip's own factors: a
// 1024 x 768 source, then the panel-scaling request (expand), and the
// factor registers and SR38 the chip scales with.
void ShowPanelFactors(const std::vector<uint8_t> &rom)
{
    std::printf("    a 1280 x 1024 panel alone (OS 0x600), stored mode: expand with the chip's factors\n");
    simdxgk::Reset();
    simnt::ResetAll();
    // The version is set after the resets and before the driver is loaded. LoadDriverWithBoard
    // does both in one go and leaves no place for this, so its steps are spelled out here.
    simnt::SetVersion(6, 0, 6002);
    simdxgk::LoadMiniport(QXKMD_PATH);
    const int index = AddFamily13Board(rom);
    if (index < 0)
        return;
    QxgmInt10Registers capabilities = {};
    capabilities.Esi = QXGM_DEVICE_LCD << 16 | 0x0400;
    simbios::ScriptInt10Answer(0x4F14, 0x0000, capabilities);
    QxgmInt10Registers connected = {};
    connected.Ecx = QXGM_DEVICE_LCD; // found at boot
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simhw::MonitorSetup panel;
    panel.sink = simhw::Sink::Panel;
    panel.edid = PanelEdid(1280, 1024);
    panel.ddcPort = 2;
    simhw::Monitors::AttachTo(*simdxgk::Hardware(index)).Attach(QXGM_DEVICE_LCD, panel);
    // The value has to be in the driver key before StartAdapter for the start to find it; the
    // scaling mode printed below is the one the panel's record then holds.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "PanelCenterExpandMode", 0x22);
    const NTSTATUS started = simdxgk::StartAdapter(index);
    const auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    const QxgmDeviceRecord &lcd = adapter->Display.Records[1]; // in bit order: the CRT's, then the panel's
    // nativeSize packs the width in the upper 16 bits and the height in the lower, so 1280 x 1024
    // is 0x05000400.
    std::printf("      StartDevice -> 0x%08x; panel native %u x %u, scaling mode 0x%02x\n",
                static_cast<unsigned>(started), static_cast<unsigned>(lcd.nativeSize >> 16),
                static_cast<unsigned>(lcd.nativeSize & 0xFFFF), static_cast<unsigned>(lcd.scalingMode));
    const NTSTATUS booted = simdxgk::BootVidPn(index, 0, 0);
    // Words 2 and 3 carry the source size, chosen smaller than the panel so that there is
    // something to expand. Words not set below stay zero.
    std::vector<unsigned> mode(22, 0), none;
    mode[0] = 32, mode[2] = 1024, mode[3] = 768, mode[5] = 6000, mode[6] = 1;
    const unsigned set = PrivateRequest(index, 0x23040C, mode, none);
    // Sent after the mode set, so that the 1024 x 768 source is already in place. Filling the
    // panel takes a factor of 1280 / 1024 = 1.25 across and 1024 / 768 = 1.33 down, which is 1 in
    // whole numbers for both.
    std::vector<unsigned> expand = {0, kLcdUtility, 2, 0}, answer(1, 0);
    const unsigned scaled = PrivateRequest(index, 0x232650, expand, answer);
    simhw::Adapter *hw = simdxgk::Hardware(index);
    std::printf("      boot VidPN -> 0x%08x; 1024 x 768 source -> %u, IGA1 drives 0x%x\n",
                static_cast<unsigned>(booted), set, static_cast<unsigned>(adapter->Display.IgaDevices[0]));
    std::printf("      expand (0x232650) -> %u, answer %u: factors 0x%02x, 0x%02x (1280 / 1024 and 1024 / "
                "768 are 1), "
                "SR38 0x%02x\n",
                scaled, answer[0], hw->PeekGroup(11, 0x32), hw->PeekGroup(11, 0x33), hw->PeekGroup(1, 0x38));
    simdxgk::Unload();
}

} // namespace

// If the board cannot be loaded or the adapter cannot be opened, this returns early and the panel
// part is not run either.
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
    // Not const, unlike in the helpers above, because a flag is set through it further down.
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

    // The CRT must be alone on IGA1 before AdjustCrt, which reads that IGA's clock and registers.
    // IgaDevices holds board bits, so it is printed as a number and not passed to Devices.
    std::vector<unsigned> toCrt = {kCrtUtility}, switchAnswer(1, 0);
    const unsigned crtShown = PrivateRequest(index, 0x232404, toCrt, switchAnswer);
    std::printf("    switch to the CRT alone (0x232404) -> %u, answer %u; IGA1 drives 0x%x\n", crtShown,
                switchAnswer[0], static_cast<unsigned>(adapter->Display.IgaDevices[0]));
    AdjustCrt(index);
    AddSimultaneousPair(index, handle);

    // Six leading words are given and resize fills the rest with zeros. Request and answer are
    // both 89 dwords, 356 bytes, and the fields printed start at word 6, right after the leading
    // ones.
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
    // Word 0 is the current rate. The list fills up to 13 more words and ends at the first zero,
    // or at the end of the buffer when it is full.
    for (size_t i = 1; i < rates.size() && rates[i]; i++)
        std::printf(" %u", static_cast<unsigned>(rates[i]));
    std::printf("\n");

    // A plug event of listener 'S' under "\BaseNamedObjects\".
    adapter->Hw.AdapterFlags |= 0x800;
    // Three command words are followed by 64 dwords for the name, room for 128 UTF-16 units. The
    // ten of "QxSHotplug" fill words 3 to 7, and the zero fill terminates it, since the copy adds
    // no terminator.
    std::vector<ULONG> registration(67, 0);
    registration[0] = 201;
    registration[1] = 1; // open
    registration[2] = 1; // plug
    const std::u16string name = u"QxSHotplug";
    std::copy(name.begin(), name.end(), reinterpret_cast<char16_t *>(registration.data() + 3));
    std::vector<ULONG> none;
    Command(handle, registration, none);
    // The request carried the bare name only, so finding the event under the full path shows where
    // the driver put it. The slot is then compared with this very object, not just checked for
    // being filled.
    PKEVENT plug = simnt::FindNamedEvent(u"\\BaseNamedObjects\\QxSHotplug");
    std::printf("    utility 201, register \"QxSHotplug\" for plugs -> %s\n",
                plug && adapter->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG] == plug
                    ? "the event holds the listener slot"
                    : "NOT REGISTERED");
    if (plug) {
        // The interrupt line that carries hot-plugs is turned on by the first
        // submission (a header-only buffer here); then the HDMI monitor is
        // pulled and plugged back in.
        HANDLE device = simdxgk::CreateDevice(index);
        HANDLE context = device ? simdxgk::CreateContext(index, device) : nullptr;
        simdxgk::Submission first;
        first.context = context;
        first.command.assign(16, 0);
        const simdxgk::SubmissionResult submitted = simdxgk::Submit(index, first);
        simdxgk::RunFor(20 * 10000);
        simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
        // Cleared first, so that a signal left from earlier is not taken for the unplug. Only
        // plugs were registered, hence the pull should leave the event unsignalled; reading the
        // state does not reset it.
        KeClearEvent(plug);
        monitors.Unplug(kHdmi1);
        simdxgk::RunFor(2000 * 10000);
        const LONG afterUnplug = KeReadStateEvent(plug);
        monitors.Plug(kHdmi1);
        simdxgk::RunFor(2000 * 10000);
        std::printf("    first submission -> 0x%08x; HDMI1 pulled: the event is %s; plugged back: the event is %s\n",
                    static_cast<unsigned>(submitted.submitStatus), afterUnplug ? "SIGNALLED" : "not signalled",
                    KeReadStateEvent(plug) ? "signalled" : "NOT SIGNALLED");
        // The context was created on the device, so it goes first. Either handle may be null if
        // its creation failed.
        if (context)
            simdxgk::DestroyContext(index, context);
        if (device)
            simdxgk::DestroyDevice(index, device);
    }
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

    // The handle is closed while the driver is still loaded. The leak report must be taken before
    // ShowPanelFactors, which resets the simulation.
    D3DKMT_CLOSEADAPTER close = {handle};
    D3DKMTCloseAdapter(&close);
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
    ShowPanelFactors(rom);
    const std::string panelLeaks = simnt::LeakReport();
    std::printf("    panel board removed; left over: %s\n",
                panelLeaks.empty() ? "nothing" : panelLeaks.c_str());
}
