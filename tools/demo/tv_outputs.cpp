// The TV section of the demonstration (see tv_outputs.h).
#include "tv_outputs.h"

#include <cstdio>
#include <string>

#include "core/adapter.h"
#include "displays.h"
#include "qxbios/qxbios.h"
#include "qxbios/script.h"
#include "qxbios/tv_encoder.h"
#include "sim/dxgk_sim.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace
{

// Drives a TV board and an HDTV board through the driver's private requests and prints the
// answers. LoadTvBoard only loads the driver and sets up the BIOS answer, the encoder and the
// monitors; starting is left to the caller, who can write registry values in between. The
// simulated BIOS logs encoder calls, so the log is cleared before each change and printed after
// it. Driver state is read before Unload, and the leak report is taken after it. Some requests
// number the outputs differently, which is why HDMI1 and the HDTV have a second constant each.
constexpr unsigned kCrt = 0x1, kTv = 0x4, kHdtv = 0x8, kHdmi1 = 0x1000, kHdmi1Utility = 0x800,
                   kHdtvUtility = 0x40;

// A VIDEOPARAMETERS record (356 bytes) with its Guid and command.
std::vector<unsigned> VideoParameters(unsigned command)
{
    std::vector<unsigned> record(89, 0);
    // The Guid is stored as little-endian dwords: 0x11D11097 holds its second field, 0x1097, in
    // the low half and its third, 0x11D1, in the high half.
    record[0] = 0x02C62061;
    record[1] = 0x11D11097;
    record[2] = 0xA0000F92;
    record[3] = 0x6E15DF24;
    // Command 1 reads the parameters and 2 sets them. Dword 6 holds the flags and stays 0 here, so
    // a caller that sets something must fill it in.
    record[5] = command;
    return record;
}

void PrintParameters(int index)
{
    std::vector<unsigned> in = VideoParameters(1), out(89, 0);
    const unsigned status = PrivateRequest(index, 0x230020, in, out);
    // The pairs are not neighbours in the record: the mode in dword 7 goes with the available
    // modes in dword 9, the standard in dword 8 with the available standards in dword 10.
    std::printf("    VIDEOPARAMETERS GET -> %u: flags 0x%02x, mode %u of 0x%x, standard 0x%x of 0x%x\n",
                status, out[6], out[7], out[9], out[8], out[10]);
    std::printf("      flicker %u, overscan %u x %u, unscaled %u x %u, position (%u, %u), brightness %u, "
                "contrast %u\n",
                out[11], out[12], out[13], out[14], out[15], out[16], out[17], out[18], out[19]);
}

void PrintEncoderCalls(const char *what)
{
    std::printf("    encoder calls of %s:\n", what);
    for (const simbios::TvEncoderCall &call : simbios::TvEncoderCalls()) {
        // Position calls carry two offsets in CX and DX and are printed as such; for other calls
        // only the low 16 bits of these registers are shown.
        if (call.bx == simbios::kTvSetPosition || call.bx == simbios::kTvGetPosition)
            std::printf("      TV position %s, offsets (%u, %u)\n",
                        call.bx == simbios::kTvSetPosition ? "set" : "get", call.cx, call.dx);
        else
            std::printf("      INT 10h BX 0x%04x CX 0x%04x DX 0x%04x SI 0x%08x\n", call.bx, call.cx & 0xFFFF,
                        call.dx & 0xFFFF, call.si);
    }
}

} // namespace

int LoadTvBoard(const std::vector<uint8_t> &rom, const simbios::TvEncoderState &encoder,
                const std::vector<uint8_t> &crtEdid)
{
    const int index = LoadDriverWithBoard(rom, kCrt | kTv | kHdmi1);
    if (index < 0)
        return index;
    // The scripted BIOS answer reports the connected outputs in ECX, here 0x1005. It has to agree
    // with the outputs the board was loaded with and with the monitors attached below.
    QxgmInt10Registers connected = {};
    connected.Ecx = kCrt | kTv | kHdmi1;
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simbios::AttachTvEncoder(encoder);
    simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
    simhw::MonitorSetup crt, tv, hdmi;
    // The TV gets an analogue sink and no EDID. crtEdid may be empty too, as DemonstrateTvOutputs
    // passes it.
    crt.sink = tv.sink = simhw::Sink::Analogue;
    crt.edid = crtEdid;
    crt.ddcPort = 0;
    tv.ddcPort = 3;
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.edid = ReadEdid("hdmi_audio.bin");
    hdmi.ddcPort = 2;
    hdmi.hotplugPort = 0;
    monitors.Attach(kCrt, crt);
    monitors.Attach(kTv, tv);
    monitors.Attach(kHdmi1, hdmi);
    return index;
}

void DemonstrateTvOutputs(const std::vector<uint8_t> &rom)
{
    std::printf("TV outputs: a TV on the TV encoder and an HDMI monitor\n");
    simbios::TvEncoderState encoder;
    encoder.format = 4; // NTSC
    encoder.masks = 0x3F;
    encoder.picture[0] = {40, 80, 40};
    encoder.picture[3] = {30, 60, 30};
    encoder.flickerLevel = 4;
    encoder.flickerOn = 1;
    encoder.flickerMax = 8;
    encoder.contractionH = encoder.contractionV = 3;
    encoder.contractionOn = 1;
    encoder.tv = {20, 60, 110, 10, 40, 80, 40, 30}; // wider to the right and below
    const int index = LoadTvBoard(rom, encoder, {});
    if (index < 0)
        return;
    // The TV alone is shown at boot.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "BootPreference", kTv);
    // The start comes after the registry write, so BootPreference is already in the driver's key
    // when the driver starts.
    NTSTATUS status = simdxgk::StartAdapter(index);
    std::printf("    StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    status = simdxgk::BootVidPn(index, 0, 0);
    std::printf("    boot VidPN -> 0x%08x\n", static_cast<unsigned>(status));
    PrintParameters(index);

    // The contraction factors behind the overscan, and the encoder's range.
    std::vector<unsigned> noInput, contraction(3, 0), range(2, 0);
    // The first dword of the answer is a status of its own, apart from the value PrivateRequest
    // returns; the two factors follow it.
    const unsigned got = PrivateRequest(index, 0x2324C0, noInput, contraction);
    const unsigned ranged = PrivateRequest(index, 0x2324CC, noInput, range);
    std::printf("    TV contraction -> %u: status %u, factors %u x %u; range -> %u: %u x %u\n", got,
                contraction[0], contraction[1], contraction[2], ranged, range[0], range[1]);

    // What the TV family reports of the TV: its feature list and the
    // standards word of its encoder.
    std::vector<unsigned> features(9, 0), standards(1, 0);
    std::printf("    TV feature list -> %u:", PrivateRequest(index, 0x232680, noInput, features));
    // The list has a fixed nine places; those left at 0 are not printed.
    for (unsigned feature : features)
        if (feature)
            std::printf(" %u", feature);
    const unsigned asked = PrivateRequest(index, 0x23268C, noInput, standards);
    std::printf("\n    TV standards word -> %u: 0x%x\n", asked, standards[0]);

    // PAL with the flicker filter fully on.
    std::vector<unsigned> standard = VideoParameters(2), ignored(89, 0);
    // The flags say which fields of the record count: 0x2 the standard in dword 8, 0x4 the flicker
    // filter in dword 11.
    standard[6] = 0x2 | 0x4;
    standard[8] = 0x4;
    standard[11] = 1000;
    simbios::ClearTvEncoderCalls();
    // The request runs while the arguments of printf are evaluated, so its encoder calls are
    // logged by the time PrintEncoderCalls lists them.
    std::printf("    VIDEOPARAMETERS SET standard PAL, flicker 1000 -> %u\n",
                PrivateRequest(index, 0x230020, standard, ignored));
    PrintEncoderCalls("the standard and the flicker filter");

    // The picture moves four to the right.
    std::vector<unsigned> in = VideoParameters(1), out(89, 0);
    // A set takes an absolute position, so the present one is read first: a reported 24 would be
    // sent as 28. The vertical value goes back unchanged, because flag 0x20 covers both dwords.
    PrivateRequest(index, 0x230020, in, out);
    std::vector<unsigned> set = VideoParameters(2);
    set[6] = 0x20;
    set[16] = out[16] + 4;
    set[17] = out[17];
    simbios::ClearTvEncoderCalls();
    std::printf("    VIDEOPARAMETERS SET position (%u, %u) -> %u\n", set[16], set[17],
                PrivateRequest(index, 0x230020, set, out));
    PrintEncoderCalls("the move");
    // The position is the encoder's minimum plus its current offset, read here from the simulated
    // encoder itself as a check on the driver's report.
    std::printf("    encoder position now (%u, %u)\n",
                simbios::TvEncoder().tv.minX + simbios::TvEncoder().tv.offsetX,
                simbios::TvEncoder().tv.minY + simbios::TvEncoder().tv.offsetY);
    PrintParameters(index);

    // An HDMI custom mode: 1360 x 768, 32 bits, 60 Hz (a custom-size record).
    std::vector<unsigned> size = {0, kHdmi1Utility, 0, 1360 | 768u << 16, 32 | 6000u << 16};
    std::vector<unsigned> none;
    const unsigned added = PrivateRequest(index, 0x232C40, size, none);
    std::printf("    custom mode 1360 x 768 added on HDMI1 -> %u\n", added);
    const std::string key = simdxgk::DriverKeyPath(index);
    // The value is found by a part of its name, so the whole key is walked and each match printed.
    // Values of two bytes or fewer are passed over as holding no text.
    for (uint32_t i = 0; i < sim::reg::ValueCount(key); i++) {
        sim::reg::Value value;
        if (sim::reg::EnumValue(key, i, &value) &&
            value.name.find("CustomModes.Table") != std::string::npos && value.data.size() > 2) {
            const std::string text(value.data.begin(), value.data.end());
            // The text ends at the first NUL; without one, find answers npos and substr keeps the
            // whole string.
            std::printf("    %s: \"%s\"\n", value.name.c_str(), text.substr(0, text.find('\0')).c_str());
        }
    }
    // The driver has to be gone before the report, or what it still holds in use would be listed
    // as left over.
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    TV board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}

void DemonstrateHdtvShrink(const std::vector<uint8_t> &rom)
{
    std::printf("HDTV output: the shrink window of its format, computed at its mode set\n");
    const int index = LoadDriverWithBoard(rom, kCrt | kHdtv);
    if (index < 0)
        return;
    QxgmInt10Registers connected = {};
    connected.Ecx = kCrt | kHdtv;
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simbios::AttachTvEncoder({});
    simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
    simhw::MonitorSetup crt, hdtv;
    crt.ddcPort = 0;
    hdtv.ddcPort = 3;
    monitors.Attach(kCrt, crt);
    monitors.Attach(kHdtv, hdtv);
    std::printf("    StartDevice -> 0x%08x\n", static_cast<unsigned>(simdxgk::StartAdapter(index)));
    std::printf("    boot VidPN -> 0x%08x\n", static_cast<unsigned>(simdxgk::BootVidPn(index, 0, 0)));
    std::vector<unsigned> toHdtv = {kHdtvUtility}, answer(1, 0), none;
    // The HDTV must be the shown output before the mode is set, since it is the mode set on it
    // that computes the window printed below.
    const unsigned shown = PrivateRequest(index, 0x232404, toHdtv, answer);
    std::vector<unsigned> mode(22, 0);
    // The rate is in hundredths of a hertz again; fields not named here stay 0.
    mode[0] = 32, mode[2] = 1280, mode[3] = 720, mode[5] = 6000, mode[6] = 1;
    const unsigned set = PrivateRequest(index, 0x23040C, mode, none);
    // Looks straight into the driver's adapter structure. The references below point into it, so
    // they must not be used after Unload.
    const auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    // The index is the number of the output's bit: kHdtv is 0x8, bit 3.
    const QxgmDeviceRecord &record = adapter->Display.Records[3]; // in bit order: CRT, LCD, TV, HDTV
    const QxgmTvState &tv = adapter->Display.Tv[1];
    const QxgmShrinkGeometry &g = tv.geometry;
    // Here the width is in the high half, the reverse of the custom-size record: 0x050002D0 reads
    // as 1280 x 720.
    std::printf("    switch to the HDTV -> %u; 1280 x 720 at 60 Hz -> %u: format %u, output %u x %u, custom "
                "modes %s\n",
                shown, set, static_cast<unsigned>(record.format),
                static_cast<unsigned>(record.nativeSize >> 16),
                static_cast<unsigned>(record.nativeSize & 0xFFFF), record.customModesOn ? "on" : "off");
    std::printf("    shrink window %u x %u from (%u, %u) in a span of %u x %u, scale %.2f x %.2f\n",
                static_cast<unsigned>(g.windowWidth), static_cast<unsigned>(g.windowHeight),
                static_cast<unsigned>(g.hStart), static_cast<unsigned>(g.vStart),
                static_cast<unsigned>(g.hSpan), static_cast<unsigned>(g.vSpan), g.hScale, g.vScale);
    std::printf("    shrink contraction: horizontal %u of %u, vertical %u of %u\n",
                static_cast<unsigned>(tv.shrink.hDefault), static_cast<unsigned>(tv.shrink.hMax),
                static_cast<unsigned>(tv.shrink.vDefault), static_cast<unsigned>(tv.shrink.vMax));
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    HDTV board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
