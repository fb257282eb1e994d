// The demonstration's OpenGL section: over a started family-14 board the
// OpenGL runtime stand-in loads the deliverable qxoglicd through
// LoadLibraryW (its DllMain starts the driver: adapter, kernel device,
// command-manager record with its GPU context, common-layer device),
// checks its exports, asks DrvValidateVersion and unloads it. Then it
// attaches the driver's code linked into the demonstration, so that the
// driver-wide state can be printed: chip family, memory size, profile id,
// workaround words, the kernel driver's answers and the GPU context; the
// unload sends the end escape and closes everything. Before it, a window
// gets a pixel format and a context is created, bound, flushed, released and
// deleted through the runtime's WGL functions (opengl_wgl.cpp).
#include "opengl.h"
#include "opengl_wgl.h"

#include <cstdio>
#include <cstring>
#include <string>


#include "hw/driver.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/gl_runtime.h"
#include "sim/win32_sim.h"
#include "submission.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID);

void GlPrintEscapes(size_t *mark, const char *when)
{
    const auto &log = simd3dkmt::EscapeLog();
    for (; *mark < log.size(); (*mark)++) {
        const simd3dkmt::EscapeRecord &e = log[*mark];
        if (e.data.size() < 8)
            continue;
        uint32_t words[2];
        std::memcpy(words, e.data.data(), sizeof words);
        std::printf("opengl: %s escape of %zu bytes, class %u code %u\n", when, e.data.size(), words[0], words[1]);
    }
}

namespace
{

void GlPrintLive(const char *when, int index)
{
    std::printf("opengl: %s: adapters open %zu, kernel devices %zu, contexts %zu, allocations %zu, sync objects "
                "%zu, private heaps %u\n",
                when, simd3dkmt::OpenAdapterCount(), simd3dkmt::BoardLiveDevices(index),
                simd3dkmt::LiveContextCount(), simd3dkmt::LiveAllocationCount(), simd3dkmt::LiveSyncObjectCount(),
                simwin32::LiveHeapCount());
}

} // namespace

void DemonstrateOpenGl(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "opengl", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    size_t mark = simd3dkmt::EscapeLog().size();
    {
        simgl::Runtime runtime;
        const bool loaded = runtime.Load(QXOGLICD_PATH);
        std::printf("opengl: LoadLibraryW qxoglicd -> %s; DllMain and the 19 Drv* entries %s\n",
                    loaded ? "loaded" : "refused", loaded ? "found" : runtime.Missing().c_str());
        if (loaded) {
            std::printf("opengl: DrvValidateVersion(1) -> %d, (2) -> %d, (3) -> %d\n", runtime.ValidateVersion(1),
                        runtime.ValidateVersion(2), runtime.ValidateVersion(3));
            runtime.SetCallbackProcs();
            GlPrintLive("loaded", index);
            runtime.Unload();
            GlPrintLive("unloaded", index);
        }
        GlPrintEscapes(&mark, "deliverable");
    }
    simgl::Runtime runtime;
    if (!runtime.Attach(simgl::LinkedDriverOf(DllMain))) {
        std::printf("opengl: the linked driver refused its attach\n");
        simd3dkmt::RemoveBoardAdapter(index);
        return;
    }
    const __GlHwDevice &hw = __glDriverState.hw;
    const __GlCmRecord *cm = glDriver.driverCm;
    std::printf("opengl: linked driver attached: chip family %u (device ID 0x%04X), video memory %u MB, "
                "physical memory %u MB\n",
                glDriver.family, __glDriverState.adapterInfo.Identity.DeviceId, glDriver.videoMemoryBytes >> 20,
                glDriver.physicalMemoryBytes >> 20);
    std::printf("opengl: profile id %u, workaround flags 0x%08X flags2 0x%08X, multi-GPU %u, allocation manager "
                "%s, shader-binary cache %s\n",
                glDriver.profile ? glDriver.profile->appId : 0, glDriver.workarounds.flags,
                glDriver.workarounds.flags2, glDriver.multiGpu, glDriver.allocationManager ? "created" : "none",
                glDriver.shaderBinaryCache ? "created" : "none");
    GlPrintEscapes(&mark, "start");
    std::printf("opengl: answers: code 13 shared buffer 0x%08X, code 12 linked GPUs %u, code 24 word %u, code 23 "
                "copy switch %u, code 16 %s\n",
                uint32_t(reinterpret_cast<uintptr_t>(hw.cil.kmdSharedBuffer)), hw.linkedGpuCount, hw.privateInfo,
                hw.multiGpuCopy, glDriver.startEscapeSent ? "accepted" : "refused");
    if (cm)
        std::printf("opengl: driver-wide command-manager record id %u: %u GPU context(s), context handle 0x%08X, "
                    "%u command dwords free\n",
                    cm->id, cm->head.contextCount,
                    uint32_t(reinterpret_cast<uintptr_t>(cm->head.contexts[0]->hContext)),
                    cm->head.contexts[0]->remaining);
    GlPrintLive("attached", index);
    GlDemonstrateWgl(&mark);
    GlPrintEscapes(&mark, "WGL");
    runtime.Unload();
    GlPrintEscapes(&mark, "unload");
    GlPrintLive("detached", index);
    simd3dkmt::RemoveBoardAdapter(index);
}
