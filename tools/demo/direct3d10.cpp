// The demonstration's Direct3D 10 section: a family-14 board started with
// qxkmd, the profile key and a profile database in the system directory, and
// the test runtime that loads qxd3d10 through LoadLibraryW (its entry runs at
// attach), opens the adapter with OpenAdapter10_2, prints the supported
// versions, the caps and the device size, creates an 11-level device (the
// entries written, the escapes sent), asks the format questions of a few
// formats, creates the triangle's shaders, flushes (the batch the runtime took,
// the fence of the board), destroys, closes and unloads.
#include "direct3d10.h"

#include <cstdio>
#include <string>

#include "direct3d9.h"
#include "sim/clock.h"
#include "sim/d3d10_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/vertical_blank.h"
#include "sim/win32_sim.h"
#include "submission.h"
#include "wire/command_buffer.h"

namespace
{

void PrintD3D10Escapes(simd3d10::Runtime &runtime, const char *when)
{
    for (const simd3d10::EscapeEntry &e : runtime.Escapes()) {
        if (e.size == 40 && e.words.size() == 10)
            std::printf("direct3d10: %s escape class %u code %2u%s -> 0x%08x, answer 0x%08x\n", when,
                        e.words[0], e.words[1], e.hardwareAccess ? " (hardware access)" : "",
                        static_cast<unsigned>(e.result), e.words[4]);
        else
            std::printf("direct3d10: %s escape of %u bytes, first word 0x%08x -> 0x%08x\n", when, e.size,
                        e.words.empty() ? 0 : e.words[0], static_cast<unsigned>(e.result));
    }
    runtime.ClearEscapes();
}

void PrintD3D10Batches(simd3d10::Runtime &runtime, int index)
{
    for (const simd3d9::KeptBuffer &b : runtime.Kernel().Buffers())
        std::printf("direct3d10: batch of %zu dword(s) (header %08x %08x %08x %08x, end marker %08x), "
                    "%zu allocation(s) -> 0x%08x\n",
                    b.command.size() - 1, b.command[0], b.command[1], b.command[2], b.command[3],
                    b.command.back(), b.allocations.size(), static_cast<unsigned>(b.result));
    runtime.Kernel().ClearBuffers();
    const bool idle = simd3dkmt::BoardWaitIdle(index);
    std::printf("direct3d10: fences submitted %u, completed %u%s\n", simdxgk::LastSubmittedFence(index),
                simdxgk::LastCompletedFence(index), idle ? "" : " (not idle)");
}

// CheckFormatSupport of three formats and the quality levels of 4 samples.
void PrintD3D10Formats(simd3d10::RuntimeDeviceRecord &r)
{
    const struct {
        DXGI_FORMAT format;
        const char *name;
    } formats[] = {{28, "R8G8B8A8_UNORM"}, {45, "D24_UNORM_S8_UINT"}, {71, "BC1_UNORM"}};
    for (const auto &f : formats) {
        UINT caps = 0, levels = 0;
        r.funcs.pfnCheckFormatSupport(r.Handle(), f.format, &caps);
        r.funcs.pfnCheckMultisampleQualityLevels(r.Handle(), f.format, 4, &levels);
        std::printf("direct3d10: CheckFormatSupport %s (%u) -> 0x%02x; 4 samples: %u quality level(s)\n",
                    f.name, f.format, caps, levels);
    }
}

} // namespace

void DemonstrateDirect3D10(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "direct3d10", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(index)).Enable(60);
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index);
    {
        simd3d10::Runtime runtime(index, kCilCommandEndMarker);
        const std::string path = QXD3D10_PATH;
        const uint32_t heaps = simwin32::LiveHeapCount();
        HRESULT hr = runtime.Load(std::u16string(path.begin(), path.end()));
        std::printf("direct3d10: LoadLibraryW qxd3d10 -> 0x%08x; private heaps %u -> %u (DllMain at attach); "
                    "exports OpenAdapter10 %s, OpenAdapter10_2 %s, DllMain %s\n",
                    static_cast<unsigned>(hr), heaps, simwin32::LiveHeapCount(),
                    runtime.Export("OpenAdapter10") ? "yes" : "no",
                    runtime.Export("OpenAdapter10_2") ? "yes" : "no",
                    runtime.Export("DllMain") ? "yes" : "no");
        hr = SUCCEEDED(hr) ? runtime.Open(0xB000A, 0x20000, true) : hr;
        std::printf("direct3d10: OpenAdapter10_2 -> 0x%08x\n", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) {
            UINT32 count = 0;
            UINT64 versions[12] = {};
            runtime.GetSupportedVersions(&count, nullptr);
            hr = runtime.GetSupportedVersions(&count, versions);
            std::printf("direct3d10: GetSupportedVersions -> 0x%08x, %u version(s):",
                        static_cast<unsigned>(hr), count);
            for (uint32_t i = 0; i < count && i < 12; i++)
                std::printf(" %x/%x", unsigned(versions[i] >> 32), unsigned(versions[i] & 0xFFFFFFFF));
            std::printf("\n");
            for (UINT type : {0x80u, 0x81u, 0x82u, 0x83u}) {
                uint32_t value = 0;
                hr = runtime.GetCaps(type, &value, 4);
                std::printf("direct3d10: GetCaps 0x%x -> 0x%08x, value %u\n", type, static_cast<unsigned>(hr),
                            value);
            }
            std::printf("direct3d10: CalcPrivateDeviceSize -> %u bytes\n",
                        unsigned(runtime.DeviceSize(0xB000A)));
            const int device = runtime.CreateDevice(0xB000A, &hr, 0x20000);
            std::printf("direct3d10: CreateDevice (11 level) -> 0x%08x, %u of %u entries written, entries "
                        "145-149 %s\n",
                        static_cast<unsigned>(hr), device >= 0 ? runtime.WrittenEntries(device) : 0,
                        D3D11DDI_DEVICEFUNCS_ENTRIES,
                        device >= 0 && !runtime.Device(device).funcs.pfnCopyStructureCount ? "null" : "set");
            PrintD3D10Escapes(runtime, "create");
            if (device >= 0) {
                simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
                PrintD3D10Formats(r);
                PrintD3D10Shaders(r.memory.data());
                r.funcs.pfnFlush(r.Handle());
                std::printf("direct3d10: Flush\n");
                PrintD3D10Batches(runtime, index);
                runtime.DestroyDevice(device);
                std::printf("direct3d10: DestroyDevice\n");
                PrintD3D10Escapes(runtime, "destroy");
                PrintD3D10Batches(runtime, index);
                std::printf("direct3d10: errors reported to the runtime: %zu; guards written: %zu\n",
                            runtime.Errors().size(), runtime.Breaches().size());
            }
        }
        std::printf("direct3d10: CloseAdapter -> 0x%08x\n", static_cast<unsigned>(runtime.Close()));
        runtime.Unload();
        std::printf(
            "direct3d10: FreeLibrary: private heaps %u (DllMain at detach); kernel contexts live %u\n",
            simwin32::LiveHeapCount(), static_cast<unsigned>(simd3dkmt::LiveContextCount()));
    }
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
