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
#include "opengl_mt.h"
#include "opengl_triangles.h"
#include "opengl_wgl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "device/draw_state.h"
#include "hw/driver.h"
#include "mm/mm.h"
#include "variants/variants.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/vertical_blank.h"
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

// Frees a GPU context's pending buffer holds back.
uint32_t GlDeferredFrees(const __CmContext *context)
{
    uint32_t n = 0;
    for (const __CmDeferredFree *node = context->deferred->next; node != context->deferred; node = node->next)
        n++;
    return n;
}

// The service layer's second floor on the driver-wide record: the buffer
// sizes its GPU context was given, a conditional-render pair and an address
// run submitted to the adapter, a free that waits for the submission of the
// buffer that references it, and the shared primary of source 0.
void GlDemonstrateServiceLayer(int index)
{
    __GlCmRecord *record = glDriver.driverCm;
    __CilDevice *device = &__glDriverState.hw.cil;
    if (!record || !device->cm)
        return;
    const __CmContext *context = record->head.contexts[0];
    std::printf("opengl: GPU context 0 resized to a %u-byte command buffer, %u allocation-list and %u "
                "patch-list entries (asked %u, %u, %u)\n",
                context->commandSize * 4, context->sideCapacity, context->patchSideCapacity,
                kSvcCommandBufferBytes * svcBufferMultiplier, kSvcAllocationListEntries * svcBufferMultiplier,
                kSvcPatchListEntries * svcBufferMultiplier);
    __GlConditionalQuery query = {kGlQueryNoWait, 0x51000000};
    const HRESULT begun = cilBeginConditionalRender(&query, device);
    const HRESULT ended = cilEndConditionalRender(&query, device);
    std::printf("opengl: conditional render begin 0x%08X -> %d, end 0x%08X -> %d\n",
                glConditionalRenderWord(&query, false), int(begun), glConditionalRenderWord(&query, true),
                int(ended));

    // An address run over an allocation of its own, then its free.
    CilAllocRecord allocation = {};
    __CilAllocRequest request = {};
    request.size = 256;
    request.flags = 0x2 | kCilAllocNotForManager;
    request.allocKind = kGlConstantAllocKind;
    request.target = &allocation;
    if (SUCCEEDED(cilCreateAllocation(&request, device))) {
        std::vector<__CmSlotEntry> table(cilDriverIdBase[kCilReferenceKinds]);
        auto *svc = reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(allocation.handle));
        table[cilDriverIdBase[14]] = {svc, 0x40};
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = 4;
        space.writePointer = &at;
        if (SUCCEEDED(cmGetSpace(device->cm, &space)) && at) {
            uint32_t *end = cilEmitBindingRun(2, device, table.data(), at, 23, 0x30, 14, 0, 0);
            std::printf("opengl: address run of 2 slots, 1 bound: %u dwords, header 0x%08X, one patch\n",
                        uint32_t(end - at), at[0]);
            cmCommit(device->cm, 0, uint32_t(end - at));
        }
        const size_t live = simd3dkmt::LiveAllocationCount();
        cilDestroyAllocation(&allocation, device);
        std::printf("opengl: free of the referenced allocation: %zu allocations live (was %zu), %u free(s) "
                    "waiting for the submission\n",
                    simd3dkmt::LiveAllocationCount(), live, GlDeferredFrees(context));
    }
    const size_t submitted = simd3dkmt::Submissions().size();
    const HRESULT flushed = cmFlushAll(device->cm);
    std::printf("opengl: cmFlushAll -> 0x%08X, %zu submission(s), render status 0x%08X; %u free(s) waiting, "
                "the destroy asked of the kernel\n",
                unsigned(flushed), simd3dkmt::Submissions().size() - submitted,
                simd3dkmt::Submissions().empty() ? 0u : unsigned(simd3dkmt::Submissions().back().renderStatus),
                GlDeferredFrees(context));

    __SvcPrimary primary = {};
    const HRESULT opened = mmAllocPrimary(record, &primary);
    if (SUCCEEDED(opened)) {
        std::printf("opengl: shared primary 0x%08X opened: %u allocation(s), resource 0x%08X, %u bytes of the "
                    "kernel driver's data\n",
                    primary.globalHandle, primary.allocationCount, primary.resource,
                    primary.descriptions[0].PrivateDriverDataSize);
        mmFreePrimary(&primary, record);
    } else {
        std::printf("opengl: shared primary of source 0 not opened (0x%08X): the source has none\n",
                    unsigned(opened));
    }
}

void DemonstrateOpenGl(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "opengl", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    // The board's vertical blank runs: waits for the engine's fences advance on it.
    simhw::VerticalBlank::AttachTo(*GlDemoAdapter(index)).Enable(60);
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
    runtime.SetCallbackProcs(); // swaps present through the runtime's procedure 4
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
    GlDemonstrateServiceLayer(index);
    GlSetDemoBoard(index);
    GlDemonstrateWgl(&mark);
    GlPrintEscapes(&mark, "WGL");
    GlDemonstrateMultiThreaded(index);
    runtime.Unload();
    GlPrintEscapes(&mark, "unload");
    GlPrintLive("detached", index);
    simd3dkmt::RemoveBoardAdapter(index);
}
