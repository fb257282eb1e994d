// The digital-output section of the demonstration (see digital_outputs.h).
#include "digital_outputs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "control/tests/util_escape.h"
#include "d3dkmthk.h"
#include "displays.h"
#include "qxbios/qxbios.h"
#include "qxbios/script.h"
#include "sim/d3dkmt_sim.h"
#include "sim/digital_output.h"
#include "sim/dxgk_sim.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "wire/control_records.h"

namespace
{

// One output value used three times: the board is loaded with it, the scripted video BIOS answer
// reports it in Ecx and the monitor is attached to it, so a change here moves all three together.
constexpr unsigned kHdmi3 = 0x200;
// The format requests name the output by this second value and not by kHdmi3; the two are not
// interchangeable.
constexpr unsigned kHdmi3Utility = 0x010000;

unsigned Reg(int index, unsigned offset)
{
    return simdxgk::Hardware(index)->Registers().Peek(offset);
}

void PrintPacket(const char *name, const std::array<uint8_t, 36> &p)
{
    std::printf("    %s:", name);
    // A wider gap falls before bytes 4, 12, 20 and 28, so the 36 bytes print as four, then four
    // groups of eight.
    for (size_t i = 0; i < p.size(); i++)
        std::printf("%s%02x", i % 8 == 4 || i == 4 ? "  " : " ", p[i]);
    std::printf("\n");
}

void PrintClocks(int index, const char *base)
{
    // The CTS value straddles both words: its low 12 bits sit on top of N in the first, the next 8
    // at the bottom of the second. With 0x12301800 and 0x05, N is 0x01800 = 6144 and CTS is 0x5123
    // = 20771.
    const unsigned word0 = Reg(index, 0x83A8), word1 = Reg(index, 0x83AC);
    std::printf("    %s: DTO 0x%08x, N %u, CTS %u\n", base, Reg(index, 0x8298), word0 & 0xFFFFF,
                (word0 >> 20) | (word1 & 0xFF) << 12);
}

unsigned Request(int index, unsigned code, std::vector<unsigned> input, std::vector<unsigned> &output)
{
    return PrivateRequest(index, code, input, output);
}

void PrintFormats(int index)
{
    std::vector<unsigned> count(1, 0);
    Request(index, 0x232C10, {0, kHdmi3Utility}, count);
    std::printf("    format list: %u format(s)\n", count[0]);
    std::vector<unsigned> list(count[0] * 5, 0);
    // Five words are reserved per format counted before. A count of 0 leaves the vector empty and
    // returns here, before the second request is sent.
    if (count[0] == 0 || Request(index, 0x232C14, {0, kHdmi3Utility, count[0]}, list) != 0)
        return;
    for (unsigned i = 0; i < count[0]; i++) {
        const unsigned *e = &list[i * 5];
        // Empty entries are passed over, so fewer lines than the printed count may appear.
        if (e[0] == 0)
            continue;
        // Sizes and rates are packed in half words: 0x04380780 reads as 1920 x 1080, and
        // 0x176A0000 as progressive at 59.94 Hz.
        std::printf("      id 0x%06x: %u x %u%s at %.2f Hz, %s%s\n", e[0], e[1] & 0xFFFF, e[1] >> 16,
                    (e[2] & 0xFFFF) ? "i" : "p", (e[2] >> 16) / 100.0, (e[3] >> 16) ? "16:9" : "4:3",
                    e[4] ? " (no aspect variants)" : "");
    }
}

// The digital-link request through the escape: the answer word.
unsigned Link(D3DKMT_HANDLE adapter, unsigned sub, std::array<uint8_t, 100> &reply, unsigned port = 0,
              unsigned space = 0, unsigned address = 0)
{
    std::array<uint8_t, 52> in = {};
    std::memcpy(&in[0], &sub, 4);
    in[4] = static_cast<uint8_t>(port);
    in[8] = 0xA0; // the EDID's slave
    in[9] = 8;
    std::memcpy(&in[32], &space, 4);
    std::memcpy(&in[36], &address, 4);
    in[41] = 1;
    // The caller reuses one reply array for all its requests; clearing it keeps bytes of an
    // earlier answer out of this one.
    reply.fill(0);
    QxgmUtilPacket packet;
    SendUtilityPacket(adapter, &packet, QXGM_UTIL_DIGITAL_LINK, in.data(), 52, reply.data(), 100);
    return packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT;
}

void PrintLinkAnswers(int index)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS) {
        std::printf("    link request: the adapter did not open\n");
        return;
    }
    std::array<uint8_t, 100> r;
    unsigned ok = Link(open.hAdapter, 16, r);
    std::printf("    link request 16 (links) -> %u: %u link(s)\n", ok, r[16]);
    ok = Link(open.hAdapter, 18, r);
    unsigned word;
    // The reply is a plain byte array, so words are copied out of it and not read through a cast
    // pointer.
    std::memcpy(&word, &r[24], 4);
    std::printf("    link request 18 (audio) -> %u: audio %s\n", ok, word ? "on" : "off");
    // This is the register PrintClocks shows as the DTO, so the two printed values can be
    // compared.
    ok = Link(open.hAdapter, 9, r, 0, 0, 0x8298);
    std::memcpy(&word, &r[12], 4);
    std::printf("    link request 9 (register 0x8298) -> %u: 0x%08x\n", ok, word);
    ok = Link(open.hAdapter, 9, r, 0, 0, 0x8508);
    std::printf("    link request 9 (register 0x8508, outside the link blocks) -> %u\n", ok);
    ok = Link(open.hAdapter, 19, r, 1);
    std::printf("    link request 19 (sink byte 8 on link A) -> %u: 0x%02x\n", ok, r[0]);
    ok = Link(open.hAdapter, 19, r, 2);
    std::printf("    link request 19 (link B, nothing shown) -> %u\n", ok);
    QxgmUtilPacket packet;
    std::array<uint8_t, 52> in = {};
    SendUtilityPacket(open.hAdapter, &packet, QXGM_UTIL_UNSUPPORTED, in.data(), 52, r.data(), 100);
    std::printf("    utility code 0x4005 -> %u\n", packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT);
}

} // namespace

void DemonstrateDigitalOutputs(const std::vector<uint8_t> &rom)
{
    std::printf("digital outputs: an HDMI television plugged on HDMI3, its mode set, audio and infoframes\n");
    const int index = LoadDriverWithBoard(rom, kHdmi3);
    if (index < 0)
        return;
    QxgmInt10Registers connected = {};
    // From here to the monitor's attachment the simulated hardware, video BIOS and registry are
    // prepared; all of it stands before StartAdapter so that the driver's start can find it.
    connected.Ecx = kHdmi3;
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    simhw::DigitalOutputs &codec = simhw::DigitalOutputs::AttachTo(hw);
    // Both links have their audio block; the video BIOS reports digital audio.
    hw.Registers().Poke(0x82A0, 0x10);
    hw.Registers().Poke(0x33040, 0x10);
    hw.PokeGroup(8, 0xF1, 0x40);
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "QxGDW_HDMI_FormatList_Enable", 1);
    simhw::MonitorSetup hdmi;
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.edid = ReadEdid("hdmi_audio.bin");
    hdmi.ddcPort = 2;
    hdmi.hotplugPort = 0;
    simhw::Monitors::AttachTo(hw).Attach(kHdmi3, hdmi);
    ULONG children = 0;
    NTSTATUS status = simdxgk::StartAdapter(index, nullptr, &children);
    std::printf("    StartDevice -> 0x%08x, %u child(ren)\n", static_cast<unsigned>(status),
                static_cast<unsigned>(children));
    status = simdxgk::BootVidPn(index, 0, 0);
    std::printf("    boot VidPN -> 0x%08x\n", static_cast<unsigned>(status));
    PrintFormats(index);
    PrintPacket("AVI infoframe  ", hw.InfoPacket(4, 1));
    PrintPacket("audio infoframe", hw.InfoPacket(4, 0));
    PrintClocks(index, "48 kHz base  ");
    // The codec switches to the 44.1 kHz base: the interrupt routine, as the
    // line would run it, queues the audio event DPC.
    codec.ChangeCodecFormat(0, 0x4011, 0);
    simdxgk::Table().DxgkDdiInterruptRoutine(simdxgk::MiniportContext(index), 0);
    // The queued work has to run before the clocks are printed again, or the old values could
    // still be in the registers.
    simnt::RunPendingDpcs();
    PrintClocks(index, "44.1 kHz base");
    PrintLinkAnswers(index);
    simdxgk::Unload();
    // Taken after Unload, since objects the driver still holds while loaded would be listed as
    // left over.
    const std::string leaks = simnt::LeakReport();
    std::printf("    digital-output board removed; left over: %s\n",
                leaks.empty() ? "nothing" : leaks.c_str());
}
