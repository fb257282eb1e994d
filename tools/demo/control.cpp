// The demonstration's control section, on a family-14 board: a video player
// in a process of its own registers its streams and asks for its session,
// the video colour utility changes the overlay colour and Tintora and reads
// them back, and a 3D driver's counter read takes the register dump.
#include "control.h"
#include "submission.h"

#include <cstdio>
#include <cstring>

#include "control/tests/util_escape.h"
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"
#include "sim/debug_bank.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "wire/control_records.h"

namespace
{

// One utility packet; prints its result word and the first answer words.
void Utility(D3DKMT_HANDLE adapter, const char *what, ULONG function, const ULONG *input, ULONG inputWords,
             ULONG outputWords)
{
    // The size passed to the packet is outputWords * 4 bytes of this array, so a caller may ask
    // for at most 8 words; the largest request here is 6, for the active effects.
    ULONG output[8] = {};
    QxgmUtilPacket packet;
    SendUtilityPacket(adapter, &packet, function, input, inputWords * 4, output, outputWords * 4);
    std::printf("control: %-44s -> result 0x%08x, answer", what, static_cast<unsigned>(packet.FunctionCode));
    for (ULONG i = 0; i < outputWords && i < 8; i++)
        std::printf(" 0x%x", static_cast<unsigned>(output[i]));
    std::printf("\n");
}

// One video-engine command of the device; its status.
NTSTATUS Video(D3DKMT_HANDLE adapter, D3DKMT_HANDLE device, ULONG command, void *input, ULONG inputSize,
               void *output, ULONG outputSize)
{
    QxgmVideoEscape escape = {};
    escape.Command = command;
    // The escape carries buffer addresses as 32-bit words, so input and output must lie in the low
    // 4 GB of the address space. A null buffer becomes 0 and goes with size 0.
    escape.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input));
    escape.InputSize = inputSize;
    escape.OutputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(output));
    escape.OutputSize = outputSize;
    return EscapePrivateData(adapter, &escape, sizeof escape, 0, device);
}

// Runs every command on one device, because the escapes carry its handle; if the device cannot be
// created, nothing is printed.
void ShowVideo(D3DKMT_HANDLE adapter)
{
    D3DKMT_CREATEDEVICE create = {};
    create.hAdapter = adapter;
    if (D3DKMTCreateDevice(&create) != STATUS_SUCCESS)
        return;
    ULONG performance = 0;
    NTSTATUS status = Video(adapter, create.hDevice, 23, nullptr, 0, &performance, 4);
    std::printf("control: video command 23 (performance class) -> 0x%08x, class %u\n",
                static_cast<unsigned>(status), static_cast<unsigned>(performance));
    ULONG stream[15] = {};
    stream[11] = 0xFFFFFFFF; // no selector: a table request
    stream[12] = 1;          // register
    status = Video(adapter, create.hDevice, 24, stream, sizeof stream, nullptr, 0);
    // Command 24 gets no output buffer: the slot is read from word 13 of the same array that went
    // in as input, so the array must stay writable.
    std::printf("control: video command 24 (register a stream) -> 0x%08x, slot %u\n",
                static_cast<unsigned>(status), static_cast<unsigned>(stream[13]));
    ULONG window[17] = {};
    // Word 2 is filled in before the call although the array is passed as the output buffer; the
    // session state is then read from word 1.
    window[2] = 0x55;
    status = Video(adapter, create.hDevice, 39, nullptr, 0, window, sizeof window);
    std::printf("control: video command 39 (session registration) -> 0x%08x, session %s\n",
                static_cast<unsigned>(status), window[1] ? "active" : "inactive");
    ULONG mail[4] = {1, 2, 3, 4}, back[4] = {};
    Video(adapter, create.hDevice, 8, mail, sizeof mail, nullptr, 0);
    // The buffer holds 16 bytes, as many as command 8 sent, but only 12 are offered. The status is
    // what this step shows, so the contents of back are not printed.
    status = Video(adapter, create.hDevice, 9, nullptr, 0, back, 12);
    std::printf("control: video command 9 with a 12-byte output -> 0x%08x (sizes checked first)\n",
                static_cast<unsigned>(status));
    D3DKMT_DESTROYDEVICE destroy = {create.hDevice};
    D3DKMTDestroyDevice(&destroy);
}

void ShowColour(D3DKMT_HANDLE adapter)
{
    // The first word picks the operation: 4 sets and 3 reads the colour, 13 sets and 12 reads the
    // tonal levels. Each read asks for as many words as the set supplied values, 4 and 3.
    const ULONG setOverlay[] = {4, 0, 40, 150, 10, 120}, getOverlay[] = {3, 0};
    Utility(adapter, "overlay colour: set {40, 150, 10, 120}", QXGM_UTIL_OVERLAY_COLOUR, setOverlay, 6, 0);
    Utility(adapter, "overlay colour: read back", QXGM_UTIL_OVERLAY_COLOUR, getOverlay, 2, 4);
    const ULONG tonal[] = {13, 0, 1, 2, 3}, tonalRead[] = {12, 0};
    Utility(adapter, "tonal adjustment: levels 1, 2, 3", QXGM_UTIL_OVERLAY_COLOUR, tonal, 5, 0);
    Utility(adapter, "tonal adjustment: read back", QXGM_UTIL_OVERLAY_COLOUR, tonalRead, 2, 3);
    // After operation 4 comes the number of pairs, then the pairs themselves: 2 + 2 * 2 = 6 words.
    // The count and the word count passed to Utility must be changed together.
    const ULONG list[] = {4, 2, 0x1, 1, 0x400, 0x00808080}, active[] = {5};
    Utility(adapter, "Tintora: effects {0x1, 1}, {0x400, 0x808080}", QXGM_UTIL_TINTORA, list, 6, 0);
    Utility(adapter, "Tintora: the active effects", QXGM_UTIL_TINTORA, active, 1, 6);
    // The first pair is well formed and gives effect 0x1 the value 2, where the accepted list gave
    // it 1. The read that follows would therefore reveal a list applied only up to its bad pair.
    const ULONG bad[] = {4, 2, 0x1, 2, 0x20, 32};
    Utility(adapter, "Tintora: a list with a bad second pair", QXGM_UTIL_TINTORA, bad, 6, 0);
    Utility(adapter, "Tintora: the active effects, unchanged", QXGM_UTIL_TINTORA, active, 1, 6);
}

// Sends the same request twice, first without a device handle and then with one, so the two
// statuses differ only through the device.
void ShowDump(int index, D3DKMT_HANDLE adapter)
{
    simhw::DebugBank &bank = simhw::DebugBank::AttachTo(*simdxgk::Hardware(index));
    // The values are placed in the simulated bank before either request, so that a dump has
    // something other than the bank's initial contents to find.
    bank.Set(0, 0, 0xA1);
    bank.Set(7, 10, 0xB2);
    static QxgmRegisterDump dump;
    dump.Request = 1;
    NTSTATUS status = EscapePrivateData(adapter, &dump, sizeof dump);
    std::printf("control: register dump without a device -> 0x%08x\n", static_cast<unsigned>(status));
    D3DKMT_CREATEDEVICE create = {};
    create.hAdapter = adapter;
    if (D3DKMTCreateDevice(&create) != STATUS_SUCCESS)
        return;
    status = EscapePrivateData(adapter, &dump, sizeof dump, 0, create.hDevice);
    std::printf("control: register dump of the process's device -> 0x%08x; group 0:",
                static_cast<unsigned>(status));
    // Bytes are printed in eleven runs of eight: a bar comes before byte 8, 16 and so on, but not
    // before byte 0.
    for (ULONG b = 0; b < 88; b++)
        std::printf("%s%02x", b % 8 ? " " : (b ? " |" : " "), dump.Group[0][b]);
    std::printf("\n");
    D3DKMT_DESTROYDEVICE destroy = {create.hDevice};
    D3DKMTDestroyDevice(&destroy);
}

} // namespace

void DemonstrateControl(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "control", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    // The switch comes before the adapter is opened, so the adapter handle and the devices made
    // from it are created while the player is the current process.
    const HANDLE player = simnt::StartProcess();
    simnt::SwitchProcess(player);
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS) {
        std::printf("control: D3DKMTOpenAdapterFromHdc failed\n");
        simnt::SwitchProcess(simnt::SystemProcessId());
        simnt::EndProcess(player);
        return;
    }
    ShowVideo(open.hAdapter);
    ShowColour(open.hAdapter);
    ShowDump(index, open.hAdapter);
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    // The adapter is closed while the player is still current; then the system process becomes
    // current before the player ends, so the board is stopped from a process that still exists.
    simnt::SwitchProcess(simnt::SystemProcessId());
    simnt::EndProcess(player);
    status = simdxgk::StopAdapter(index);
    std::printf("control: StopDevice -> 0x%08x\n", static_cast<unsigned>(status));
    simdxgk::RemoveAdapter(index);
}
