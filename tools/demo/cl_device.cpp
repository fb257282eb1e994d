// The common-layer device of the demonstration's common-layer sections.
#include "cl_device.h"

#include <cstdio>
#include <cstring>

#include "sim/clock.h"
#include "os/os.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "sim/board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "wire/command_buffer.h"

namespace
{

// The batch header: four dwords, state owner 0.
HRESULT HookRequest(__CmHook *, __CmHookRequest *request)
{
    switch (request->kind) {
    case kCmHookBatchHeader:
        // On entry `count` is the room available and on return the number of dwords written. Less
        // than four is refused before the 16 bytes are touched.
        if (request->count < 4)
            return E_FAIL;
        std::memset(request->pointer, 0, 16);
        request->count = 4;
        return S_OK;
    case kCmHookEndOfBatch:
        request->count = 0;
        return S_OK;
    case kCmHookSlotCount:
        request->count = cilDriverIdBase[kCilReferenceKinds];
        return S_OK;
    default:
        return S_OK;
    }
}
const __CmHookOps kHookOps = {nullptr, HookRequest};

} // namespace

// `head` must be filled in before cmCreateContext reads it. It holds pointers to this object's own
// members, so the object must stay at one address. `status` keeps the outcome for the caller to
// test, and the two flags record how far construction got, for the destructor.
DemoClDevice::DemoClDevice(int index) : index_(index), runtime_(index, kCilCommandEndMarker), hook_{&kHookOps}
{
    head.hDevice = runtime_.Handle();
    head.hAdapter = runtime_.AdapterHandle();
    head.callbacks = &runtime_.Callbacks();
    head.sendEscape = SendEscape;
    head.contextCount = 1;
    head.hook = &hook_;
    head.options = &device.options;
    head.contexts[0] = &context_;
    const __CmCreateInfo info = {0, 1, nullptr};
    status = runtime_.Ok() ? cmCreateContext(&context_, &head, &info) : E_FAIL;
    contextLive_ = SUCCEEDED(status);
    if (!contextLive_)
        return;
    head.targetMask = 1;
    QxgmUmdAdapterInfo adapterInfo{};
    D3DDDICB_QUERYADAPTERINFO query = {&adapterInfo, sizeof adapterInfo};
    __CilCreateParams params = {};
    params.clientCode = kCilClientD3D9;
    params.cm = &head;
    params.adapterInfo = &adapterInfo;
    params.gpuCount = 1;
    // The device is built in place in this member, so the options pointer given to `head` earlier
    // refers to the finished device's options.
    params.memory = &device;
    status = simd3d9::RuntimeDevice::QueryAdapterInfoCb(runtime_.AdapterHandle(), &query);
    params.frontEndWords[1] = adapterInfo.OsVersion;
    if (SUCCEEDED(status))
        status = cilCreateDevice(&params);
    created_ = SUCCEEDED(status);
}

// Undoes the constructor in reverse, skipping what was not made. The device goes first because it
// was created on top of `head` and its context.
DemoClDevice::~DemoClDevice()
{
    if (created_)
        cilDestroyDevice(&device);
    if (contextLive_)
        cmDestroyContext(&context_);
}

// Flushes, then lets simulated time pass until the last submitted fence has completed. The wait is
// bounded: at most 20 steps of 10000000 / 60 = 166666 clock units, after which it returns without
// reporting whether the fence arrived.
void DemoClDevice::Submit()
{
    cmFlushAll(&head);
    for (int i = 0; i < 20 && simdxgk::LastCompletedFence(index_) != simdxgk::LastSubmittedFence(index_);
         i++) {
        sim::ClockAdvance(10000000 / 60);
        simdxgk::RunDpcs();
    }
}

// Commits a single word so that the flush has something to send even when nothing else was
// recorded. If no space is granted, Submit still runs.
void DemoClDevice::SubmitFreedRecords()
{
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = 1;
    space.writePointer = &at;
    if (SUCCEEDED(cmGetSpace(&head, &space)) && at) {
        *at = 0x54001408;
        cmCommit(&head, 0, 1);
    }
    Submit();
}

int BootClBoard(const char *label)
{
    // Simulator state left by an earlier section is cleared before the miniport is loaded and the
    // board started.
    simdxgk::Reset();
    simnt::ResetAll();
    sim::reg::Reset();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int index = -1;
    const NTSTATUS status = simdxgk::BootBoard(1, &index);
    std::printf("%s StartDevice -> 0x%08x\n", label, static_cast<unsigned>(status));
    if (index < 0 || !NT_SUCCESS(status))
        return -1;
    // The user-mode options live under the display device's driver key.
    simwin32::SetDisplayDevices(
        {{"\\\\.\\DISPLAY1", "Qx", 4, "PCI\\VEN_5158&DEV_6122", simdxgk::DriverKeyPath(index)}});
    // The heap is created only once the board has started, so a caller that receives -1 has no
    // heap to destroy.
    osCreateHeap(nullptr);
    return index;
}

// Asks for the record size first, then creates the resource inside `block`, which must not be
// resized while the resource lives. `*out` is null if sizing fails but is set before resCreate
// runs, so callers need the HRESULT as well as the pointer.
HRESULT CreateDemoResource(DemoClDevice &demo, std::vector<uint8_t> &block, const DemoResourceShape &shape,
                           CilResource **out)
{
    *out = nullptr;
    CilResourceDesc desc = {};
    desc.usage = shape.usage, desc.hints = shape.hints, desc.kind = kResKind2D;
    desc.subresourceCount = shape.levels, desc.depth = 1;
    uint32_t size = 0;
    const HRESULT sized = resGetRecordSize(&demo.device, &desc, &size);
    if (FAILED(sized))
        return sized;
    // Zero filling matters because only some of the record's fields are set below.
    block.assign(size, 0);
    auto *r = reinterpret_cast<CilResource *>(block.data());
    r->kind = kResKind2D, r->width = shape.width, r->height = shape.height, r->depth = 1;
    r->mipCount = shape.levels, r->arraySize = 1, r->subresourceCount = shape.levels;
    r->usage = desc.usage, r->hints = shape.hints, r->format = shape.format, r->sampleCount = 1, r->placement = 2;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    args.argFlags = shape.argFlags;
    *out = r;
    return resCreate(&demo.device, &args);
}

// Treats the record's handle as a pointer to its service allocation and looks up the memory behind
// it. The result points into adapter memory itself, not a copy, and is null when neither the
// allocation nor a backing one is found.
const uint8_t *DemoAdapterBytes(const CilAllocRecord &record)
{
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    if (!svc)
        return nullptr;
    if (const simdxgk::Allocation *a = simdxgk::FindAllocation(svc->allocationHandle))
        return a->cpu;
    // A placement inside a larger backing allocation.
    const simdxgk::Allocation *b = svc->backingHandle ? simdxgk::FindAllocation(svc->backingHandle) : nullptr;
    return b ? b->cpu + svc->backingOffset : nullptr;
}
