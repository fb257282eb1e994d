// The common layer's resources over a family-14 board: three resources
// made as a front end makes them (a header, a record block of the size the
// layer answers, resCreate), the allocations the kernel driver placed for
// them, a render target that keeps its surface slot while its storage moves,
// and their destruction with nothing left live.
#include "cl_resources.h"

#include <cstdio>
#include <vector>

#include "cl_device.h"
#include "os/os.h"
#include "pass/pass.h"
#include "resource/resource.h"
#include "sim/board.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "surface/surface.h"

namespace
{

// Takes three resources through their whole life on a simulated board and prints what the layer
// and the kernel-driver side report on the way. Create sizes a record block, fills its header and
// hands it to resCreate; Show pairs the record's allocations with the placements that Placed looks
// up. The render target is also referenced through the command stream by Bind, moved, and looked
// up again to compare slots. A Made owns the record's bytes and r points into them, so block must
// not be resized or freed before resDestroy. The device's scope ends before the heap and board are
// taken down.
struct Made {
    std::vector<uint8_t> block;
    CilResource *r = nullptr;
};

// The handle is an integer holding the address of a __SvcAllocation. A zero handle gives null
// without a lookup, and callers must also expect null when the lookup finds nothing.
const simdxgk::Allocation *Placed(const CilAllocRecord &record)
{
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    return svc ? simdxgk::FindAllocation(svc->allocationHandle) : nullptr;
}

// m->r stays null if the size query fails. After a failed resCreate it is already set, so
// Resources still passes that record to resDestroy.
HRESULT Create(DemoClDevice &demo, Made *m, uint32_t usage, uint32_t format, uint32_t width, uint32_t height,
               uint32_t layout, uint32_t samples)
{
    CilResourceDesc desc = {};
    desc.usage = usage, desc.layout = layout, desc.kind = kResKind2D, desc.subresourceCount = 1, desc.depth = 1;
    uint32_t size = 0;
    HRESULT hr = resGetRecordSize(&demo.device, &desc, &size);
    if (FAILED(hr))
        return hr;
    // The zero fill matters because only part of the header is set below. The record pointer is
    // taken after assign, which may move the storage.
    m->block.assign(size, 0);
    CilResource *r = m->r = reinterpret_cast<CilResource *>(m->block.data());
    r->kind = kResKind2D, r->width = width, r->height = height, r->depth = r->mipCount = r->arraySize = 1;
    r->subresourceCount = 1, r->usage = desc.usage, r->layout = desc.layout, r->state = desc.state;
    r->format = format, r->sampleCount = samples, r->placement = 2;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    return resCreate(&demo.device, &args);
}

void Show(const char *name, HRESULT hr, CilResource *r)
{
    if (!r) {
        std::printf("cl-resources: %-20s -> 0x%08x\n", name, static_cast<unsigned>(hr));
        return;
    }
    std::printf("cl-resources: %-20s resCreate -> 0x%08x, %s\n", name, static_cast<unsigned>(hr),
                (r->layout & kResLayoutTiled) ? "tiled" : (r->layout & kResLayoutLinear) ? "linear" : "no layout");
    CilAllocRecord *list[kResMaxAllocations];
    const uint32_t count = SUCCEEDED(hr) ? resListAllocations(r, list) : 0;
    for (uint32_t i = 0; i < count; i++) {
        // An allocation the lookup does not find prints as segment 0 at address 0.
        const simdxgk::Allocation *a = Placed(*list[i]);
        std::printf("cl-resources:     kind %2u  %8u bytes  segment %u at 0x%08llx\n", list[i]->allocKind,
                    list[i]->size, a ? a->segmentId : 0u, a ? static_cast<unsigned long long>(a->address) : 0ull);
    }
}

// Binds the target's allocation in a surface slot; the slot, or 255.
uint32_t Bind(DemoClDevice &demo, CilResource *r)
{
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = kResReferenceDwords;
    space.writePointer = &at;
    if (FAILED(cmGetSpace(&demo.head, &space)) || !at)
        return 255;
    // The reference call advances at, so the start is kept to commit just what was written: 24
    // bytes further on is 6 dwords.
    uint32_t *start = at;
    resReferenceAllocation(&demo.device, r, 0, 1, &at);
    cmCommit(&demo.head, 0, uint32_t(at - start));
    demo.Submit();
    // Looked up once the engine has run the reference. A missing entry gives 255, the same answer
    // as a failed reservation.
    const CilDeviceEntry *entry = cilDeviceEntry(&r->allocRecords[0], demo.device.serial);
    return entry ? entry->slot : 255;
}

void Resources(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    demo.device.options.QxGDW_D3D_MultiSampleCount = 4;
    demo.device.options.QxGDW_ZAutoClear = 1;
    demo.device.options.QxGDW_SAutoClear = 1;
    Made texture, target, depth;
    HRESULT hr = Create(demo, &texture, kResUsageTexture, 80, 256, 256, 0, 1);
    Show("tiled texture", hr, texture.r);
    hr = Create(demo, &target, kResUsageRenderTarget, 80, 640, 480, kResLayoutMultisample, 4);
    Show("4x target 640 x 480", hr, target.r);
    // The colour side may be absent, so both pointers are tested before the companion's size is
    // read.
    if (CilResource *companion = target.r && target.r->colorSide ? target.r->colorSide->msaaCompanion : nullptr)
        std::printf("cl-resources:     companion %u x %u\n", companion->width, companion->height);
    hr = Create(demo, &depth, kResUsageDepth | kResUsageStencil, 144, 640, 480, 0, 1);
    Show("depth with stencil", hr, depth.r);

    if (target.r && target.r->allocRecords[0].handle) {
        const uint32_t slot = Bind(demo, target.r);
        const simdxgk::Allocation *before = Placed(target.r->allocRecords[0]);
        // Copied out as a number before the move, since the allocation behind this pointer may not
        // outlive it.
        const unsigned long long from = before ? static_cast<unsigned long long>(before->address) : 0;
        hr = resReallocateStorage(&demo.device, target.r);
        demo.Submit();
        const simdxgk::Allocation *after = Placed(target.r->allocRecords[0]);
        // Fetched afresh to see whether the slot was kept. The print reads the register at 0x800 +
        // 16 * slot, so slot 3 is at 0x830; the bound of 64 also catches Bind's 255, for which 0
        // is printed.
        const CilDeviceEntry *entry = cilDeviceEntry(&target.r->allocRecords[0], demo.device.serial);
        // A replacement may land in one of the allocation manager's pools:
        // the slot register then shows where.
        std::printf("cl-resources: target reallocated -> 0x%08x: 0x%08llx -> %s0x%08llx, slot %u -> %u, slot "
                    "register 0x%08x\n",
                    static_cast<unsigned>(hr), from, after ? "" : "a pool, ",
                    after ? static_cast<unsigned long long>(after->address) : 0ull, slot, entry ? entry->slot : 255u,
                    engine && slot < 64 ? engine->EngineRegister(0x800 + 16 * slot) : 0u);
        resUnbindFromSlots(&demo.device, target.r);
    }
    // Runs in reverse order of creation and tests the record, not success, so a partly created
    // resource is released too.
    for (Made *m : {&depth, &target, &texture})
        if (m->r)
            std::printf("cl-resources: resDestroy -> 0x%08x\n", static_cast<unsigned>(resDestroy(&demo.device, m->r)));
    demo.Submit();
}

} // namespace

void DemonstrateCommonLayerResources()
{
    const int index = BootClBoard("cl-resources: family-14 board");
    if (index < 0)
        return;
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
    {
        DemoClDevice demo(index);
        std::printf("cl-resources: common-layer device on chip code %u -> 0x%08x\n",
                    cilDeviceChipCode(&demo.device), static_cast<unsigned>(demo.status));
        if (SUCCEEDED(demo.status)) {
            Resources(demo, engine);
            demo.SubmitFreedRecords();
        }
        // Counted while the device is still alive, so what its pools hold is included.
        std::printf("cl-resources: live allocations %u (the allocation manager's pools), engine faults %zu\n",
                    static_cast<unsigned>(simd3dkmt::LiveAllocationCount()), engine ? engine->Faults().size() : 0);
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
