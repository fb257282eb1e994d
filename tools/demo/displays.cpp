// The display section of the demonstration (see displays.h).
#include "displays.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/adapter.h"
#include "qxbios/qxbios.h"
#include "qxbios/script.h"
#include "sim/monitor_modes.h"
#include "sim/dxgk_sim.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

// Builds simulated boards, runs the miniport on them and prints what comes of it: children, modes,
// the committed VidPN and the CRTC registers. Both demonstrations follow one order:
// LoadDriverWithBoard resets the simulation, loads the driver and adds the board, then monitors,
// scripted BIOS answers and registry values are put in place, and only then does StartAdapter run,
// so that the driver meets them at start. The adapter index ties the steps together, and the
// printing helpers use it to fetch current state on each call. A negative index means that no
// board was added and ends a demonstration early. The board, request and EDID helpers serve the
// display-controls section too.
int AddFamily13Board(const std::vector<uint8_t> &rom)
{
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9045;
    setup.hardware.revision = 1;
    setup.hardware.frameBufferBarSize = 64u << 20;
    setup.hardware.videoMemorySize = 64u << 20;
    setup.hardware.rom = rom;
    setup.hardware.legacyVga = true;
    const int index = simdxgk::AddAdapter(setup);
    // The registers can be reached only through a valid index. A negative one is passed on for the
    // caller to check.
    if (index >= 0) {
        // Memory window A at the top 4 MB, which the video BIOS keeps.
        simdxgk::Hardware(index)->PokeGroup(1, 0x94, 0xE0);
        simdxgk::Hardware(index)->PokeGroup(1, 0x98, 0xE0);
    }
    return index;
}

// Calls the driver's I/O entry directly, with no adapter handle involved, and returns the status
// word the driver leaves in the block. That word starts at 0, which also means success. The output
// must already have the size wanted; 22 input words, for example, are announced as 88 bytes.
unsigned PrivateRequest(int index, unsigned code, std::vector<unsigned> &input, std::vector<unsigned> &output)
{
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET packet = {};
    packet.IoControlCode = code;
    packet.StatusBlock = &status;
    // An empty vector's data() need not be null, so null is passed explicitly to go with the zero
    // length.
    packet.InputBuffer = input.empty() ? nullptr : input.data();
    packet.InputBufferLength = static_cast<ULONG>(input.size() * 4);
    packet.OutputBuffer = output.empty() ? nullptr : output.data();
    packet.OutputBufferLength = static_cast<ULONG>(output.size() * 4);
    simdxgk::Table().DxgkDdiDispatchIoRequest(simdxgk::MiniportContext(index), 0, &packet);
    return static_cast<unsigned>(status.Status);
}

// A file that cannot be opened gives an empty vector and no error, so users of the bytes check the
// size first. Binary mode keeps bytes that look like line ends from being translated on Windows.
std::vector<uint8_t> ReadEdid(const char *name)
{
    std::ifstream file(std::string(QX_DEMO_EDID_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Leaves the board added but not started, so that the caller can still attach monitors and seed
// the registry. The resets come first and clear the way for the driver and board loaded after
// them.
int LoadDriverWithBoard(const std::vector<uint8_t> &rom, unsigned long supported)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    const int index = AddFamily13Board(rom);
    if (index >= 0) {
        QxgmInt10Registers capabilities = {};
        // The mask of supported devices goes in the upper 16 bits: 0x1001 gives 0x10010400. Only
        // its low 16 bits fit there.
        capabilities.Esi = supported << 16 | 0x0400;
        simbios::ScriptInt10Answer(0x4F14, 0x0000, capabilities);
    }
    return index;
}

namespace
{

// The values are those of the WDDM video output technology enumeration. The internal one has its
// top bit set and is cast because the parameter is signed; without the cast the case label would
// be a narrowing conversion and would not compile.
const char *Interface(int technology)
{
    switch (technology) {
    case 0:
        return "HD15";
    case 4:
        return "DVI";
    case 5:
        return "HDMI";
    case static_cast<int>(0x80000000):
        return "internal";
    default:
        return "other";
    }
}

// Maker, product, name, preferred timing and extensions of an EDID.
void PrintEdid(const std::vector<uint8_t> &e)
{
    if (e.size() < 128) {
        std::printf("        EDID: none received\n");
        return;
    }
    // The maker is stored high byte first, unlike the product code, as three 5-bit letters with 1
    // standing for A. Bytes 0x04 0x43 make 0x0443, that is 1, 2, 3 or "ABC".
    const unsigned maker = e[8] << 8 | e[9];
    const char m[4] = {static_cast<char>('@' + (maker >> 10 & 31)),
                       static_cast<char>('@' + (maker >> 5 & 31)), static_cast<char>('@' + (maker & 31)), 0};
    std::string name = "-";
    // The four 18-byte blocks start at 54, 72, 90 and 108. Two leading zero bytes, where a timing
    // has its pixel clock, mark a descriptor, and tag 0xFC marks the one with the monitor's name.
    for (int d = 54; d < 126; d += 18)
        if (e[d] == 0 && e[d + 1] == 0 && e[d + 3] == 0xFC) {
            name.assign(reinterpret_cast<const char *>(&e[d + 5]), 13);
            // A newline ends a name shorter than 13 characters. A full-length name has none, and
            // then find returns npos and substr keeps all of it.
            name = name.substr(0, name.find('\n'));
        }
    const unsigned clock = e[54] | e[55] << 8;
    // Active and blanking sizes share a byte for their upper bits, the active part in the high
    // nibble. With 1280 active (0x500) and 408 blank (0x198), e[58] is 0x51.
    const unsigned ha = e[56] | (e[58] >> 4) << 8, hb = e[57] | (e[58] & 15) << 8;
    const unsigned va = e[59] | (e[61] >> 4) << 8, vb = e[60] | (e[61] & 15) << 8;
    // The clock counts in 10 kHz steps and the totals include blanking. For 10800 with totals of
    // 1688 x 1066 this gives 108000000 / 1799408, or 60.02 Hz.
    const double hz = clock * 10000.0 / ((ha + hb) * (va + vb));
    std::printf("        EDID: maker %s, product 0x%04x, name \"%s\", preferred %ux%u at %.2f Hz (%.2f MHz), "
                "%u extension(s), %zu bytes received\n",
                m, e[10] | e[11] << 8, name.c_str(), ha, va, hz, clock / 100.0, e[126], e.size());
}

// Called once more after the unplug in DemonstrateDisplays, where the freshly fetched list shows
// the changed connection. An EDID is printed only for connected children.
void PrintChildren(int index)
{
    for (const simdxgk::Child &c : simdxgk::Children(index)) {
        std::printf("    child uid 0x%08x: type %d, interface %s, connected %s\n",
                    static_cast<unsigned>(c.descriptor.ChildUid),
                    static_cast<int>(c.descriptor.ChildDeviceType),
                    Interface(c.descriptor.ChildCapabilities.Type.VideoOutput.InterfaceTechnology),
                    c.connected ? "yes" : "no");
        if (c.connected)
            PrintEdid(c.edid);
    }
}

// A connected child's mode list as its monitor's source modes: how many,
// and the smallest and largest with their GTF signal.
void PrintMonitorModes(int index)
{
    for (const simdxgk::Child &c : simdxgk::Children(index)) {
        if (!c.connected)
            continue;
        // The driver's modes (the system's own, from the EDID, left out).
        std::vector<D3DKMDT_MONITOR_SOURCE_MODE> modes;
        // The modes are copied into a vector that outlives this loop, because pointers to its
        // first and last elements are used below.
        for (const D3DKMDT_MONITOR_SOURCE_MODE &m : simdxgk::MonitorSourceModes(index, c.descriptor.ChildUid))
            if (m.Origin == D3DKMDT_MCO_DRIVER)
                modes.push_back(m);
        std::printf("    child uid 0x%08x: %zu monitor mode(s)\n",
                    static_cast<unsigned>(c.descriptor.ChildUid), modes.size());
        if (modes.empty())
            continue;
        // Nothing is sorted here, so first and last are the smallest and largest only as far as
        // the list comes in that order.
        for (const D3DKMDT_MONITOR_SOURCE_MODE *m : {&modes.front(), &modes.back()}) {
            const D3DKMDT_VIDEO_SIGNAL_INFO &v = m->VideoSignalInfo;
            // The rate is a fraction, such as 60000 / 1001 for 59.94 Hz. The conversion to double
            // comes before the division to keep the decimals, and a zero denominator prints as 0.
            const double hz =
                v.VSyncFreq.Denominator ? double(v.VSyncFreq.Numerator) / v.VSyncFreq.Denominator : 0;
            std::printf("      %s %u x %u at %.2f Hz, %s, pixel rate %lu Hz\n",
                        m == &modes.front() ? "first" : "last ", static_cast<unsigned>(v.ActiveSize.cx),
                        static_cast<unsigned>(v.ActiveSize.cy), hz,
                        v.ScanLineOrdering == D3DDDI_VSSLO_PROGRESSIVE ? "progressive" : "interlaced",
                        static_cast<unsigned long>(v.PixelRate));
        }
    }
}

// Source 0's list as user mode asks for it: the count request, then the
// 80-byte records of every mode.
void PrintSourceModes(int index)
{
    // PrivateRequest cannot be used here, as its vectors hold unsigned and these hold ULONG. No
    // input is sent, and out is never empty in the two calls below.
    auto request = [&](ULONG code, std::vector<ULONG> &out) {
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.OutputBuffer = out.data();
        packet.OutputBufferLength = static_cast<ULONG>(out.size() * 4);
        simdxgk::Table().DxgkDdiDispatchIoRequest(simdxgk::MiniportContext(index), 0, &packet);
        return status.Status;
    };
    std::vector<ULONG> count(2, 0);
    // Word 0 is the number of modes and word 1 the record size in bytes. Any size but 80 would
    // break the 20-word stride used below, and a count of 0 would make count - 1 wrap around.
    if (request(0x230404, count) != 0 || count[0] == 0 || count[1] != 80) {
        std::printf("    source 0: no modes\n");
        return;
    }
    // 80 bytes are 20 dwords, so three modes need 60 words, or 240 bytes.
    std::vector<ULONG> words(count[0] * 20, 0);
    if (request(0x230400, words) != 0)
        return;
    std::printf("    source 0: %u mode record(s)\n", static_cast<unsigned>(count[0]));
    // Words 2 and 3 the size, 6 the bits per pixel, 7 the refresh.
    for (const ULONG *w : {words.data(), words.data() + (count[0] - 1) * 20})
        std::printf("      %s %u x %u, %u bits, %u Hz\n", w == words.data() ? "first" : "last ",
                    static_cast<unsigned>(w[2]), static_cast<unsigned>(w[3]), static_cast<unsigned>(w[6]),
                    static_cast<unsigned>(w[7]));
}

// A value other than the four fixed rotations, the uninitialized one included, prints as "unset".
const char *Rotation(D3DKMDT_VIDPN_PRESENT_PATH_ROTATION rotation)
{
    switch (rotation) {
    case D3DKMDT_VPPR_IDENTITY:
        return "none";
    case D3DKMDT_VPPR_ROTATE90:
        return "90";
    case D3DKMDT_VPPR_ROTATE180:
        return "180";
    case D3DKMDT_VPPR_ROTATE270:
        return "270";
    default:
        return "unset";
    }
}

} // namespace

// The committed VidPN: each path with its source's and target's pinned mode.
void PrintCommittedVidPn(int index)
{
    // The handle is null until a VidPN has been committed, so this is called after BootVidPn.
    const D3DKMDT_HVIDPN committed = simdxgk::CommittedVidPn(index);
    if (!committed) {
        std::printf("    no VidPN committed\n");
        return;
    }
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(committed);
    std::printf("    committed VidPN: %zu path(s)\n", view.paths.size());
    for (const D3DKMDT_VIDPN_PRESENT_PATH &path : view.paths) {
        std::printf("      path source %u -> target 0x%08x: scaling %d, rotation %s, importance %d\n",
                    static_cast<unsigned>(path.VidPnSourceId), static_cast<unsigned>(path.VidPnTargetId),
                    static_cast<int>(path.ContentTransformation.Scaling),
                    Rotation(path.ContentTransformation.Rotation), static_cast<int>(path.ImportanceOrdinal));
        // Modes are looked up by the path's source ID. The search copes with a source that has no
        // entry, and such a path simply prints no source mode.
        const auto source = view.sources.find(path.VidPnSourceId);
        // Only the ID of the pinned mode is kept, so the mode itself is found by going through
        // those offered. The count printed is that of the whole offered set.
        if (source != view.sources.end() && source->second.pinned)
            for (const D3DKMDT_VIDPN_SOURCE_MODE &m : source->second.modes)
                if (m.Id == source->second.pinnedId)
                    std::printf("        pinned source mode: %u x %u, format %d, stride %u (%zu offered)\n",
                                static_cast<unsigned>(m.Format.Graphics.PrimSurfSize.cx),
                                static_cast<unsigned>(m.Format.Graphics.PrimSurfSize.cy),
                                static_cast<int>(m.Format.Graphics.PixelFormat),
                                static_cast<unsigned>(m.Format.Graphics.Stride), source->second.modes.size());
        // The target is handled in the same way but separately, so a path with only one end pinned
        // still shows that end.
        const auto target = view.targets.find(path.VidPnTargetId);
        if (target != view.targets.end() && target->second.pinned)
            for (const D3DKMDT_VIDPN_TARGET_MODE &m : target->second.modes)
                if (m.Id == target->second.pinnedId) {
                    const D3DKMDT_VIDEO_SIGNAL_INFO &v = m.VideoSignalInfo;
                    const double hz =
                        v.VSyncFreq.Denominator ? double(v.VSyncFreq.Numerator) / v.VSyncFreq.Denominator : 0;
                    std::printf("        pinned target mode: %u x %u at %.2f Hz, %s, pixel rate %lu Hz "
                                "(%zu offered)\n",
                                static_cast<unsigned>(v.ActiveSize.cx),
                                static_cast<unsigned>(v.ActiveSize.cy), hz,
                                v.ScanLineOrdering == D3DDDI_VSSLO_PROGRESSIVE ? "progressive" : "interlaced",
                                static_cast<unsigned long>(v.PixelRate), target->second.modes.size());
                }
    }
}

// The CRTC timing registers the video BIOS wrote on each IGA (register
// group 0 for IGA1, 10 for IGA2; low byte at 0xD0 + n, high at 0xE0 + n).
void PrintIgaTimings(int index)
{
    // The order must be that of the timing index used with the CBIOS macros below. When
    // CBIOS_CRTC_TIMING_COUNT grows, a name has to be added, or a null pointer would reach the %s.
    static const char *const names[CBIOS_CRTC_TIMING_COUNT] = {
        "h total", "h display end", "h blank start", "h blank end", "h sync start", "h sync end",
        "v total", "v display end", "v blank start", "v blank end", "v sync start", "v sync end"};
    simhw::Adapter *hw = simdxgk::Hardware(index);
    for (int iga = 0; iga < 2; iga++) {
        const uint8_t group = iga ? 10 : 0;
        std::printf("    IGA%d timing registers (group %u):", iga + 1, group);
        for (int t = 0; t < CBIOS_CRTC_TIMING_COUNT; t++) {
            // Each timing is 16 bits wide, split over two registers: a low byte of 0x97 and a high
            // byte of 0x06 give 0x0697, or 1687.
            const unsigned value = hw->PeekGroup(group, CBIOS_CRTC_LOW_INDEX(t)) |
                                   hw->PeekGroup(group, CBIOS_CRTC_HIGH_INDEX(t)) << 8;
            std::printf("%s %s %u", t ? "," : "", names[t], value);
        }
        std::printf("\n");
    }
}

// Must run between LoadDriverWithBoard and StartAdapter, as it scripts a BIOS answer and seeds the
// driver key. The reference returned lets the caller inspect the monitors after the mode set.
simhw::Monitors &AttachExtendedDesktopMonitors(int index)
{
    QxgmInt10Registers connected = {};
    connected.Ecx = 0x1001; // the video BIOS found both at boot
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
    // The CRT keeps the default sink and ports of MonitorSetup. The HDMI monitor's ports differ
    // from those in DemonstrateDisplays, where the panel has DDC port 2.
    simhw::MonitorSetup crt, hdmi;
    crt.edid = ReadEdid("analogue_crt.bin");
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.edid = ReadEdid("hdmi_cea.bin");
    hdmi.ddcPort = 2;
    hdmi.hotplugPort = 0;
    monitors.Attach(0x0001, crt);
    monitors.Attach(0x1000, hdmi);
    // Both were shown as an extended desktop when the board last ran.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "SAMMEnabled", 1);
    // The mask names the two monitors attached above, 0x1000 | 0x0001.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "DisplaysActivePreferenceViwe0", 0x1001);
    return monitors;
}

// Takes two monitors through a whole mode set and looks at the result from three sides: the
// committed VidPN, the timing registers of both IGAs and the monitors' power state.
void DemonstrateModeSet(const std::vector<uint8_t> &rom)
{
    std::printf("mode set: a board with a CRT and an HDMI monitor, an extended desktop on both IGAs\n");
    const int index = LoadDriverWithBoard(rom, 0x1001); // CRT and HDMI1
    if (index < 0)
        return;
    simhw::Monitors &monitors = AttachExtendedDesktopMonitors(index);
    ULONG children = 0;
    NTSTATUS status = simdxgk::StartAdapter(index, nullptr, &children);
    std::printf("    StartDevice -> 0x%08x, %u child(ren)\n", static_cast<unsigned>(status),
                static_cast<unsigned>(children));
    PrintChildren(index);
    std::printf(
        "    the graphics kernel recommends a topology, enumerates, pins, checks, commits and shows it\n");
    // The VidPN and the timing registers printed next are the outcome of this call, so it has to
    // come before them.
    status = simdxgk::BootVidPn(index, 0, 0);
    std::printf("    boot VidPN -> 0x%08x\n", static_cast<unsigned>(status));
    PrintCommittedVidPn(index);
    PrintIgaTimings(index);
    for (ULONG device : {0x0001u, 0x1000u})
        if (const simhw::Monitor *m = monitors.At(device))
            std::printf("    monitor 0x%04x: power state %u (0 on)\n", static_cast<unsigned>(device),
                        static_cast<unsigned>(m->powerState));
    // An acquisition that was never released would still be counted here, so a driver that pairs
    // the two leaves 0. The count is taken before the board is unloaded.
    std::printf("    VidPN objects still acquired: %zu, stale handles refused: %zu\n",
                simdxgk::VidPnAcquisitions(), simdxgk::VidPnRefusedHandles());
    simdxgk::Unload();
    // Asked for only after Unload, since objects in use by a running driver would otherwise be
    // listed as left over. An empty report means that nothing remained.
    const std::string leaks = simnt::LeakReport();
    std::printf("    mode-set board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}

// Shows detection rather than a mode set: no boot VidPN is asked for, and the lists printed come
// from starting the adapter and from polling it.
void DemonstrateDisplays(const std::vector<uint8_t> &rom)
{
    std::printf("displays: a notebook board with a CRT, an HDMI monitor and its panel\n");
    const int index = LoadDriverWithBoard(rom, 0x1003); // CRT, LCD and HDMI1
    if (index < 0)
        return;
    QxgmInt10Registers connected = {};
    connected.Ecx = 0x1003; // the video BIOS found the three at boot
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
    simhw::MonitorSetup crt, hdmi, panel;
    crt.edid = ReadEdid("analogue_crt.bin");
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.edid = ReadEdid("hdmi_cea.bin");
    hdmi.ddcPort = 1;
    hdmi.hotplugPort = 1;
    panel.sink = simhw::Sink::Panel;
    panel.edid = ReadEdid("panel.bin");
    panel.ddcPort = 2;
    monitors.Attach(0x0001, crt);
    monitors.Attach(0x1000, hdmi);
    monitors.Attach(0x0002, panel);
    // The CRT and the panel were shown together when the board last ran.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "DisplaysActivePreferenceViwe0", 0x0003);
    ULONG children = 0;
    const NTSTATUS status = simdxgk::StartAdapter(index, nullptr, &children);
    std::printf("    StartDevice -> 0x%08x, %u child(ren); relations -> 0x%08x\n",
                static_cast<unsigned>(status), static_cast<unsigned>(children),
                static_cast<unsigned>(simdxgk::ChildRelationsStatus(index)));
    // The seeded preference asks for the CRT and the panel, while this prints the mask the driver
    // holds right after start, before any mode set. Without a context the line is left out.
    if (const auto *adapter = static_cast<const QxgmAdapter *>(simdxgk::MiniportContext(index)))
        std::printf("    active at start: 0x%04x (the display the video BIOS lit at boot)\n",
                    static_cast<unsigned>(adapter->Display.Masks.ActiveDevices));
    PrintChildren(index);
    PrintMonitorModes(index);
    PrintSourceModes(index);
    std::printf("    the HDMI monitor is unplugged; the graphics kernel polls the children\n");
    monitors.Unplug(0x1000);
    // 600 x 10000 units of 100 ns are 600 ms. The time passes between the unplug and the poll, so
    // the driver can take note of the change before it is asked.
    simdxgk::RunFor(600 * 10000);
    simdxgk::PollChildren(index);
    PrintChildren(index);
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    display board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
