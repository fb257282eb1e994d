// The demonstration: boots the simulated machine, loads the kernel-mode
// driver through the simulated graphics kernel, starts, stops and removes
// its adapters, and prints what happened on the way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "wire/umd_adapter_info.h"
#include "wire/control_records.h"
#include "control/tests/util_escape.h"
#include "core/adapter.h"
#include "d3dkmthk.h"
#include "sim/adapter.h"
#include "sim/d3dkmt_sim.h"
#include "qxbios/script.h"
#include "sim/clock.h"
#include "sim/debug_capture.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "cl_locks.h"
#include "cl_copies.h"
#include "cl_blits.h"
#include "cl_clears.h"
#include "cl_resources.h"
#include "cl_shaders.h"
#include "cl_state.h"
#include "cl_uploads.h"
#include "cl_views.h"
#include "compiler.h"
#include "compiler_predicates.h"
#include "compiler_cleanup.h"
#include "compiler_sccp.h"
#include "compiler_il.h"
#include "compiler_redundancy.h"
#include "compiler_ilblocks.h"
#include "compiler_peephole.h"
#include "compiler_pixel_variants.h"
#include "control.h"
#include "direct3d9.h"
#include "d3d9_present.h"
#include "opengl_present.h"
#include "video_job.h"
#include "mpeg2_decode.h"
#include "vc1_decode.h"
#include "decode_devices.h"
#include "video_decode.h"
#include "video_overlay.h"
#include "video_present.h"
#include "direct3d10.h"
#include "hybrid.h"
#include "opengl.h"
#include "digital_outputs.h"
#include "tv_outputs.h"
#include "display_controls.h"
#include "displays.h"
#include "present_frame.h"
#include "present_rotated.h"
#include "video_pacing.h"
#include "power.h"
#include "recovery.h"
#include "submission.h"
#include "utilities.h"
#include "deck.h"
#include "d3d9_application.h"
#include "texcodec.h"
#include "gl_application.h"
#include "vsjit.h"
#include "triangle.h"
#include "desktop.h"
#include "skin_images.h"
#include "skinned_box.h"
#include "colour_page.h"
#include "shell_integration.h"
#include "skinned_controls.h"

namespace
{

// Turns one run into a printed report and an exit code: main reads the adapter count, runs the
// sections, then walks a loaded driver through add, link, start, stop and remove. The sections
// share one simulated machine, so their order in main is part of the behaviour, and the resets and
// unloads between them matter as much as the calls. The helpers before main serve the walk. A
// single cursor into the debug log runs through the start and stop loops, so log lines come out
// beside the step that wrote them.
void PrintRegistry(const std::string &key)
{
    for (uint32_t i = 0; i < sim::reg::ValueCount(key); i++) {
        sim::reg::Value value;
        if (!sim::reg::EnumValue(key, i, &value))
            continue;
        std::printf("    %-28s type %u, %zu bytes:", value.name.c_str(), value.type, value.data.size());
        // The dump stops after 16 bytes while the size printed before it is the full one: a
        // 40-byte value shows "40 bytes:" and 16 hex pairs.
        for (size_t b = 0; b < value.data.size() && b < 16; b++)
            std::printf(" %02x", value.data[b]);
        std::printf("\n");
    }
}

// Prints the log from *seen to its end and leaves *seen there, so a second call with nothing new
// logged prints nothing. The caller owns the cursor and can also move it to skip lines.
void PrintDriverLines(size_t *seen)
{
    const auto &lines = sim::debug::Lines();
    for (; *seen < lines.size(); (*seen)++) {
        std::string text = lines[*seen].text;
        // printf adds its own line end, so "ready\r\n" is cut to "ready". The empty test comes
        // first because back() on an empty string is undefined.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::printf("    log: %s\n", text.c_str());
    }
}

// A utility packet from user mode, as the utilities send it: through the
// D3DKMT escape thunk to the driver's escape entry; prints the result word.
void SendUtilityEscape(D3DKMT_HANDLE adapter, const char *what, ULONG function, ULONG tag,
                       std::initializer_list<ULONG> input)
{
    // A list may hold at most eight words; the calls in SendUtilityEscapes pass one or three.
    ULONG in[8] = {};
    ULONG count = 0;
    for (ULONG word : input)
        in[count++] = word;
    ULONG out[4] = {};
    QxgmUtilPacket packet;
    UtilityPacketOptions options;
    options.tag = tag;
    // Lengths go in bytes: three input words make count * 4 = 12, and out offers 16. The result
    // word is read from the packet's FunctionCode after the call, not from out.
    NTSTATUS status = SendUtilityPacket(adapter, &packet, function, in, count * 4, out, sizeof out, options);
    std::printf("    escape %-34s function 0x%04x -> status 0x%08x, result word 0x%08x\n", what,
                static_cast<unsigned>(function), static_cast<unsigned>(status),
                static_cast<unsigned>(packet.FunctionCode));
}

// What the started adapter says of itself: the chip words bring-up chose,
// and the answers to the graphics kernel's adapter-information queries.
void PrintAdapterInformation(int index)
{
    const auto *adapter = static_cast<const QxgmAdapter *>(simdxgk::MiniportContext(index));
    std::printf(
        "    chip: class 0x%04x, family %u, class index %u, feature flags 0x%08x, adapter flags 0x%08x\n",
        static_cast<unsigned>(adapter->Hw.ChipClass), static_cast<unsigned>(adapter->Hw.ChipFamily),
        static_cast<unsigned>(adapter->Hw.ChipClassIndex), static_cast<unsigned>(adapter->Hw.FeatureFlags),
        static_cast<unsigned>(adapter->Hw.AdapterFlags));

    const QxgmHardware &hw = adapter->Hw;
    std::printf("    video BIOS: version 0x%08x, supported devices 0x%04x, connected 0x%04x, OEM type %u\n",
                static_cast<unsigned>(hw.BiosVersion), static_cast<unsigned>(hw.Masks->SupportedDevices),
                static_cast<unsigned>(hw.Masks->ConnectStatus), static_cast<unsigned>(hw.OemType));
    const QxgmMemoryLayout &l = hw.Layout;
    std::printf(
        "    video memory: %u MB, BIOS reserve %u KB at the top, %u-bit bus, type %u; GART table %u KB "
        "at 0x%08x, cursor area 0x%08x, flip area 0x%08x, peer window 0x%08x\n",
        static_cast<unsigned>(hw.VideoMemorySize >> 20), static_cast<unsigned>(hw.ReservedTop >> 10),
        static_cast<unsigned>(hw.MemoryBusWidth), static_cast<unsigned>(hw.MemoryTypeCode),
        static_cast<unsigned>(l.GartTableSize >> 10), static_cast<unsigned>(l.GartTableOffset),
        static_cast<unsigned>(l.CursorArea), static_cast<unsigned>(l.FlipArea),
        static_cast<unsigned>(l.PeerWindow));
    std::printf("    start masks: interrupts 0x%08x / 0x%08x, display caps 0x%08x (activated 0x%08x), "
                "link %u lane(s)\n",
                static_cast<unsigned>(hw.InterruptMask), static_cast<unsigned>(hw.InterruptMask2),
                static_cast<unsigned>(hw.DisplayCaps), static_cast<unsigned>(hw.ActivatedCaps),
                static_cast<unsigned>(hw.LaneWidthInUse));

    // Zeroed so that fields the query leaves alone print as 0; the status printed beside them
    // tells whether they count.
    QxgmUmdAdapterInfo info = {};
    NTSTATUS status = simdxgk::QueryAdapterInfo(index, DXGKQAITYPE_UMDRIVERPRIVATE, &info, sizeof info);
    std::printf("    adapter record (180 bytes) -> 0x%08x: vendor 0x%04x device 0x%04x revision 0x%02x, "
                "video memory %u MB, linked adapters %u, OS version 0x%x\n",
                static_cast<unsigned>(status), info.Identity.VendorId, info.Identity.DeviceId,
                info.Identity.RevisionId, static_cast<unsigned>(info.VideoMemorySize >> 20),
                static_cast<unsigned>(info.LinkedAdapters), static_cast<unsigned>(info.OsVersion));

    // The segment query takes two calls. With pSegmentDescriptor null the driver reports just the
    // number of segments; the second call, with an array in place, fills one descriptor per
    // segment.
    DXGK_QUERYSEGMENTOUT segments = {};
    status = simdxgk::QueryAdapterInfo(index, DXGKQAITYPE_QUERYSEGMENT, &segments, sizeof segments);
    // descriptors has eight entries, so a count of 0 or above 8 ends here along with a failed
    // query.
    if (!NT_SUCCESS(status) || segments.NbSegment == 0 || segments.NbSegment > 8) {
        std::printf("    segment query -> 0x%08x\n", static_cast<unsigned>(status));
        return;
    }
    DXGK_SEGMENTDESCRIPTOR descriptors[8] = {};
    segments.pSegmentDescriptor = descriptors;
    status = simdxgk::QueryAdapterInfo(index, DXGKQAITYPE_QUERYSEGMENT, &segments, sizeof segments);
    std::printf("    memory segments -> 0x%08x: %u, paging buffer in segment %u (%u bytes)\n",
                static_cast<unsigned>(status), segments.NbSegment, segments.PagingBufferSegmentId,
                segments.PagingBufferSize);
    // Segment numbers start at 1 in the graphics kernel's interface, so descriptors[0] is segment
    // 1. That makes the list match the paging buffer's segment id printed above.
    for (UINT i = 0; i < segments.NbSegment; i++)
        std::printf("      segment %u: base 0x%08llx, CPU address 0x%08llx, %u MB, flags 0x%x\n", i + 1,
                    static_cast<unsigned long long>(descriptors[i].BaseAddress.QuadPart),
                    static_cast<unsigned long long>(descriptors[i].CpuTranslatedAddress.QuadPart),
                    static_cast<unsigned>(descriptors[i].Size >> 20), descriptors[i].Flags.Value);
}

// Takes the user-mode path: it gets an adapter handle from the display's device context, sends
// five packets through it and closes it. If the open fails there is no handle, so it returns with
// nothing to close.
void SendUtilityEscapes(int index)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS) {
        std::printf("    D3DKMTOpenAdapterFromHdc failed\n");
        return;
    }
    SendUtilityEscape(open.hAdapter, "(version handshake)", QXGM_UTIL_VERSION, QXGM_UTIL_TAG,
                      {1, 0x60001, 0});
    SendUtilityEscape(open.hAdapter, "(utility command 37)", QXGM_UTIL_COMMAND, QXGM_UTIL_TAG,
                      {37, 0x60000, 0});
    SendUtilityEscape(open.hAdapter, "(3D settings, not built yet)", QXGM_UTIL_3D_SETTINGS, QXGM_UTIL_TAG,
                      {1});
    // This packet and the next each change one thing: first a different function under the usual
    // tag, then the version function under a different tag.
    SendUtilityEscape(open.hAdapter, "(unknown function)", 0x1234, QXGM_UTIL_TAG, {1});
    SendUtilityEscape(open.hAdapter, "(wrong tag: left unchanged)", QXGM_UTIL_VERSION, 0x12345678, {1});
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
}

} // namespace

int main(int argc, char **argv)
{
    // The default holds when the option is absent or stands last without a value. If it is
    // repeated, the last one wins, and other arguments are ignored.
    int adapters = 1;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--adapters") == 0 && i + 1 < argc)
            adapters = std::atoi(argv[++i]);
    // atoi gives 0 for text that is no number, so "--adapters x" ends here too and exits with 2.
    // The upper limit of 4 is the size of index below; raising one means raising the other.
    if (adapters < 1 || adapters > 4) {
        std::fprintf(stderr, "usage: qxdemo [--adapters 1..4]\n");
        return 2;
    }

    // Unbuffered, so that whatever was printed before a crash in a later section has already
    // reached the output.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    simnt::ResetAll();
    std::printf("qxdemo: simulated machine booted, %d adapter(s)\n", adapters);
    // First, on a machine no board has used yet: the engine reads the
    // aperture through the GART, which a machine with earlier boards does
    // not yet serve.
    DemonstrateCommonLayerUploads(simhw::MinimalVideoRom());
    DemonstrateCommonLayerResources();
    DemonstrateCommonLayerShaders();
    DemonstrateCommonLayerLocks();
    DemonstrateCommonLayerCopies();
    DemonstrateCommonLayerClears();
    DemonstrateCommonLayerBlits();
    DemonstrateCommonLayerState();
    // Runs vertical blanks until a board's submitted work has completed.
    const auto runFrames = [](int board) {
        // Counts the frames run: 0 if the fences already match, and at most 20, so a board that
        // never completes cannot hang the loop. A result of 20 can mean that the last frame
        // finished the work or that the wait gave up.
        int frames = 0;
        for (; frames < 20 && simdxgk::LastCompletedFence(board) != simdxgk::LastSubmittedFence(board); frames++) {
            // One frame at 60 Hz: 10000000 / 60 is 166666 in integer division. The deferred calls
            // run after the clock has moved, so that work queued by the advance is done before the
            // fences are compared again.
            sim::ClockAdvance(10000000 / 60);
            simdxgk::RunDpcs();
        }
        return frames;
    };
    // Its flip shows what the engine filled: it too runs on this machine.
    DemonstrateD3D9Present(runFrames);
    DemonstrateVideoJob(runFrames);
    DemonstrateDecodeDevices(runFrames);
    DemonstrateMpeg2Decode(runFrames);
    DemonstrateVc1Decode(runFrames);
    DemonstrateVideoDecode(runFrames);
    DemonstrateVideoPresent(runFrames);
    DemonstrateVideoOverlay(runFrames);
    DemonstrateD3D9Application();
    DemonstrateGlApplication();
    DemonstrateGlPresent();
    simnt::ResetAll();
    NTSTATUS status = simdxgk::LoadMiniport(QXKMD_PATH);
    std::printf("DriverEntry -> 0x%08x\n", static_cast<unsigned>(status));
    // Goes by registration and not by the status printed above: without it there is no entry table
    // to read.
    if (!simdxgk::Registered())
        return 1;
    const DRIVER_INITIALIZATION_DATA &table = simdxgk::Table();
    std::printf("entry table: version 0x%x, %u bytes, filled slots:\n", static_cast<unsigned>(table.Version),
                static_cast<unsigned>(sizeof(table)));
    for (unsigned i = 0; i < simdxgk::SlotCount(); i++)
        if (simdxgk::SlotValue(i))
            std::printf("    %s\n", simdxgk::SlotName(i));

    // Lives outside both loops below, since the stop loop goes on reading where the start loop
    // left off.
    size_t seen = 0;
    // Maps this program's adapter number, 0 to adapters - 1, to the number AddAdapter gave it. The
    // simulator calls take the second, the printed text shows the first.
    int index[4];
    for (int a = 0; a < adapters; a++) {
        // A family-13 board with 128 MB of video memory; its video BIOS
        // reports CRT, LCD and DVI and the memory size.
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = 0x9045;
        setup.hardware.revision = 1;
        setup.hardware.frameBufferBarSize = 64u << 20;
        setup.hardware.videoMemorySize = 128u << 20;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.legacyVga = a == 0; // only the boot adapter answers the VGA ranges
        index[a] = simdxgk::AddAdapter(setup);
        if (index[a] >= 0) {
            // The BIOS keeps the top 4 MB: memory window A starts at 124 MB.
            simdxgk::Hardware(index[a])->PokeGroup(1, 0x94, 0x60);
            simdxgk::Hardware(index[a])->PokeGroup(1, 0x98, 0xE0);
        }
        if (index[a] < 0)
            return 1;
        // The installer's choices: POST codes on, the debug log on.
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index[a]), "QxGDW_EnablePort80Output", 1);
        std::printf("adapter %d added: driver key %s\n", a, simdxgk::DriverKeyPath(index[a]).c_str());
    }
    // The BIOS answers are scripted before any StartAdapter call, so that they are in place when a
    // starting driver asks. They name no adapter and are set once for the whole start loop.
    QxgmInt10Registers capabilities = {};
    capabilities.Eax = 0x4F;
    capabilities.Ecx = 3;
    capabilities.Esi = 0x00230800; // CRT, LCD and DVI; 128 MB
    simbios::ScriptInt10Answer(0x4F14, 0x0000, capabilities);
    QxgmInt10Registers connected = {};
    connected.Ecx = 0x21; // a CRT and a DVI monitor are plugged in
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    // A pass of its own, after the last AddAdapter: the complete set of boards is present when the
    // first one is linked.
    for (int a = 0; a < adapters; a++) {
        LINKED_DEVICE linked{};
        simdxgk::LinkAdapter(index[a], &linked);
        std::printf(
            "adapter %d linked: chain %u, %u link(s), lead %u\n", a, static_cast<unsigned>(linked.ChainUid),
            static_cast<unsigned>(linked.NumberOfLinksInChain), static_cast<unsigned>(linked.LeadLink));
    }
    for (int a = 0; a < adapters; a++) {
        // Emptied before each start, so the codes printed below belong to this adapter alone.
        simnt::ClearPostCodes();
        ULONG sources = 0, children = 0;
        status = simdxgk::StartAdapter(index[a], &sources, &children);
        std::printf("adapter %d StartDevice -> 0x%08x: %u source(s), %u child(ren)\n", a,
                    static_cast<unsigned>(status), static_cast<unsigned>(sources),
                    static_cast<unsigned>(children));
        std::printf("    POST codes:");
        for (uint8_t code : simnt::PostCodes())
            std::printf(" 0x%02x", code);
        std::printf("\n    registry values under the driver key:\n");
        PrintRegistry(simdxgk::DriverKeyPath(index[a]));
        PrintDriverLines(&seen);
        PrintAdapterInformation(index[a]);
        std::printf("    utility escapes from user mode:\n");
        SendUtilityEscapes(index[a]);
        // Jumps over what the queries and escapes logged. Otherwise those lines would appear under
        // the next adapter's start, or under the first stop.
        seen = sim::debug::Lines().size();
    }
    // Stopping begins after the start loop has gone through all the adapters, so with --adapters 2
    // the second is started before the first is stopped. What a removal logs is printed with the
    // next adapter's stop, and for the last adapter not at all.
    for (int a = 0; a < adapters; a++) {
        simnt::ClearPostCodes();
        status = simdxgk::StopAdapter(index[a]);
        std::printf("adapter %d StopDevice -> 0x%08x, POST codes:", a, static_cast<unsigned>(status));
        for (uint8_t code : simnt::PostCodes())
            std::printf(" 0x%02x", code);
        std::printf("\n");
        PrintDriverLines(&seen);
        status = simdxgk::RemoveAdapter(index[a]);
        std::printf("adapter %d RemoveDevice -> 0x%08x\n", a, static_cast<unsigned>(status));
    }
    DemonstrateSubmission(simhw::MinimalVideoRom());
    DemonstrateTriangle(simhw::MinimalVideoRom());
    DemonstrateDirect3D9(simhw::MinimalVideoRom());
    DemonstrateSettings(simhw::MinimalVideoRom());
    DemonstrateHybrid(simhw::MinimalVideoRom());
    DemonstrateRecoveryAndPaging(simhw::MinimalVideoRom());
    DemonstrateControl(simhw::MinimalVideoRom());
    // The sections above took every board slot: the common-layer sections
    // start over with none.
    simdxgk::Unload();
    // Unload took the driver away with the boards, so it is loaded again for the sections up to
    // the next Unload.
    simdxgk::LoadMiniport(QXKMD_PATH);
    DemonstrateCommonLayerViews(simhw::MinimalVideoRom());
    DemonstrateOpenGl(simhw::MinimalVideoRom());
    DemonstrateDirect3D10(simhw::MinimalVideoRom());
    DemonstrateLinkedDirect3D10();
    // main loads no driver after this; a later section that needs one has to load it itself.
    simdxgk::Unload();
    DemonstrateDisplays(simhw::MinimalVideoRom());
    DemonstrateModeSet(simhw::MinimalVideoRom());
    DemonstrateUtilities(simhw::MinimalVideoRom());
    DemonstrateDeck(simhw::MinimalVideoRom());
    DemonstrateDigitalOutputs(simhw::MinimalVideoRom());
    DemonstrateTvOutputs(simhw::MinimalVideoRom());
    DemonstrateHdtvShrink(simhw::MinimalVideoRom());
    DemonstrateDisplayControls(simhw::MinimalVideoRom());
    DemonstratePower(simhw::MinimalVideoRom());
    DemonstrateCompiler();
    DemonstrateCompilerPredicates();
    DemonstrateCompilerCleanup();
    DemonstrateCompilerSccp();
    DemonstrateCompilerIl();
    DemonstrateCompilerRedundancy();
    DemonstrateCompilerIlBlocks();
    DemonstrateCompilerPeephole();
    DemonstratePixelVariants();
    DemonstrateVertexJit();
    DemonstratePresentFrame(simhw::MinimalVideoRom());
    DemonstrateRotatedPresents(simhw::MinimalVideoRom());
    DemonstrateVideoPacing(simhw::MinimalVideoRom());
    DemonstrateDesktop();
    DemonstrateImages();
    DemonstrateSkinnedMessageBox();
    DemonstrateVideoColour();
    DemonstrateSkinnedControls();
    DemonstrateShellIntegration();
    DemonstrateTexcodec();
    // Taken after the last section, so it covers the sections too: something one of them fails to
    // release shows up here, far from its cause.
    const std::string leaks = simnt::LeakReport();
    std::printf("driver unloaded; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
    // 1 stands for leftovers here and for a failed load or add earlier; a wrong count gave 2. No
    // section's outcome is tested, so trouble that a section merely prints does not change the
    // exit code.
    return leaks.empty() ? 0 : 1;
}
