// The common layer over a family-14 board: a runtime device creates a
// common-layer device through the kernel driver, a 256 x 256 render target
// is carved, laid out and given its allocations, its three views are built,
// and its slot reference runs on the engine, whose slot registers are
// printed.
#include "cl_views.h"

#include "cl_device.h"

#include <cstdio>
#include <cstring>

#include "cm/cm.h"
#include "device/device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/resource.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3d9_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/vertical_blank.h"
#include "submission.h"
#include "view/view.h"
#include "wire/command_buffer.h"

namespace
{

// The printed range includes its last word: first 20 and count 4 give "words 20-23". The count
// must be at least 1, or the end would fall below the start.
void Words(const char *what, const CilView &view, uint32_t first, uint32_t count)
{
    std::printf("cl-views: %-14s words %2u-%2u:", what, first, first + count - 1);
    for (uint32_t i = 0; i < count; i++)
        std::printf(" %08x", view.Word(first + i));
    std::printf("\n");
}

} // namespace

// One result, 'hr', runs through the whole sequence: sizing, carving, layout, allocation and views
// each need the step before, and a failure skips what follows but still reaches the teardown. Both
// 'hr' and 'r' are tested, because a failed size query leaves 'r' null without changing 'hr'.
void DemonstrateCommonLayerViews(const std::vector<uint8_t> &rom)
{
    // Starts as a failure, so a status that is never filled in can't pass for success.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "cl-views", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(index)).Enable(60);
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
    // The heap is made before the device and destroyed after it, which the scope below ensures.
    osCreateHeap(nullptr);
    {
        DemoClDevice demo(index);
        __CmDevice &head = demo.head;
        __CilDevice &device = demo.device;
        HRESULT hr = demo.status;
        std::printf("cl-views: common-layer device on chip code %u -> 0x%08x\n", cilDeviceChipCode(&device),
                    static_cast<unsigned>(hr));

        // The target: described, sized, carved and laid out, then its main
        // and tag allocations.
        CilResourceDesc desc{};
        desc.kind = kResKind2D;
        desc.subresourceCount = 1;
        desc.depth = 1;
        // Both uses are declared because the same resource is later viewed as a render target and
        // as a texture.
        desc.usage = kResUsageRenderTarget | kResUsageTexture;
        desc.layout = kResLayoutTiled;
        uint32_t size = 0;
        std::vector<uint8_t> block;
        CilResource *r = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(resGetRecordSize(&device, &desc, &size))) {
            // The record lives inside this vector, so the vector must not be resized while 'r' or
            // anything carved from it is in use. The zero fill gives the fields not set below a
            // known start.
            block.assign(size, 0);
            r = reinterpret_cast<CilResource *>(block.data());
            r->kind = desc.kind, r->width = r->height = 256, r->depth = 1, r->mipCount = 1, r->arraySize = 1;
            r->subresourceCount = 1, r->usage = desc.usage, r->layout = desc.layout, r->format = 28;
            r->sampleCount = 1, r->placement = 2;
            CilCreateArgs args{};
            args.record = r;
            args.recordBlockSize = size;
            // The carve places the record's arrays within the block, bounded by recordBlockSize.
            // The subresources, allocRecords and colorSide can be used only after it.
            hr = resCarveRecord(&device, &args);
            // Set ahead of the two layout steps, which work from the record alone.
            r->bitsPerElement = fmtBitsPerElement(r->format);
            if (SUCCEEDED(hr))
                hr = resSetupSubresources(r, &device);
            if (SUCCEEDED(hr))
                hr = resComputeAllocationSize(&device, r);
            r->allocRecordCount = r->allocationCount = 1;
        }
        // Tags are optional: the pointer stays null unless the record has a colour side with a tag
        // record, and the later tag steps test it.
        CilAllocRecord *tags =
            r && r->colorSide && r->colorSide->tagRecord ? &r->colorSide->tagRecord->record : nullptr;
        if (SUCCEEDED(hr) && r) {
            // The size comes from the layout step. This request names the resource and no separate
            // record; the tag request below does the reverse, passing its record and no resource.
            __CilAllocRequest request{r->allocRecords[0].size, 0, kCilPlaceLocal, 1, r, nullptr, 0, 0};
            hr = cilCreateAllocation(&request, &device);
            if (SUCCEEDED(hr) && tags) {
                __CilAllocRequest tagRequest{4096, 0, kCilPlaceLocal, 1, nullptr, tags, 0, 0};
                hr = cilCreateAllocation(&tagRequest, &device);
                // A tag size still at zero takes the size of the main allocation, not the 4096
                // bytes of the tag allocation.
                if (!r->colorSide->tagSize)
                    r->colorSide->tagSize = r->allocRecords[0].size;
            }
            std::printf("cl-views: 256 x 256 target, %u bytes, tiled, tags %s -> 0x%08x\n",
                        r->allocRecords[0].size, tags ? "yes" : "no", static_cast<unsigned>(hr));
        }

        if (SUCCEEDED(hr) && r) {
            CilView views[3] = {};
            const uint32_t kinds[3] = {kCilViewRenderTarget, kCilViewDepthStencil, kCilViewShaderResource};
            const char *names[3] = {"render target", "depth/stencil", "texture"};
            for (int i = 0; i < 3; i++) {
                CilView &v = views[i];
                v.kind = kinds[i], v.resource = r, v.dimension = r->kind, v.levels = 1, v.slices = 1;
                v.format = r->format;
                const CilViewRequest request = {kCilClientD3D9, 0, &v};
                // The result is kept apart from 'hr', so a view that is refused shows its code and
                // the others are still built.
                const HRESULT built = i == 0   ? resInitRenderTargetView(&device, &request)
                                      : i == 1 ? resInitDepthStencilView(&device, &request)
                                               : resInitShaderResourceView(&device, &request);
                std::printf("cl-views: %s view -> 0x%08x, flags 0x%08x\n", names[i],
                            static_cast<unsigned>(built), v.flags);
            }
            // Word positions depend on the kind of view: views[0] is the render target and
            // views[2] the texture. The depth/stencil view shows only its result and flags.
            Words("target address", views[0], 20, 4);
            Words("target format", views[0], 24, 3);
            Words("texture", views[2], 21, 5);

            // Bind it in a slot and let the engine run the slot's words.
            uint32_t *at = nullptr;
            __CmSpaceRequest space = {};
            space.count = kResReferenceDwords;
            space.writePointer = &at;
            if (SUCCEEDED(cmGetSpace(&head, &space)) && at) {
                uint32_t *start = at;
                // The call moves 'at' past what it writes, so the commit takes just that length,
                // at most kResReferenceDwords.
                hr = resReferenceAllocation(&device, r, 0, 1, &at);
                cmCommit(&head, 0, uint32_t(at - start));
            }
            const CilDeviceEntry *entry = cilDeviceEntry(&r->allocRecords[0], device.serial);
            // The slot is known only once the reference has been made. 255 stands for no entry and
            // fails the slot < 64 tests below.
            const uint32_t slot = entry ? entry->slot : 255;
            demo.Submit();
            std::printf("cl-views: slot reference -> 0x%08x, slot %u; engine slot words:",
                        static_cast<unsigned>(hr), slot);
            // Each slot has four registers, 16 bytes apart from the next slot: slot 3 is read at
            // 0x830, 0x834, 0x838 and 0x83C. The largest slot, 63, ends at 0xBFC.
            for (uint32_t i = 0; slot < 64 && i < 4; i++)
                std::printf(" %08x", engine ? engine->EngineRegister(0x800 + 16 * slot + 4 * i) : 0);
            std::printf("\n");
            // The unbinding takes effect on the engine only with the submission that follows, so
            // the register is read after it. Offset 12 is the slot's fourth word.
            resUnbindFromSlots(&device, r);
            demo.Submit();
            std::printf("cl-views: after the release the slot's last word is %08x\n",
                        engine && slot < 64 ? engine->EngineRegister(0x800 + 16 * slot + 12) : 0);
        }
        // The tag record is reached through the resource's own record, so both allocations are
        // freed while 'block' still exists.
        if (tags)
            cilDestroyAllocation(tags, &device);
        if (r)
            cilDestroyAllocation(&r->allocRecords[0], &device);
        // The freed records go with the next submission.
        if (cilDeviceChipCode(&device))
            demo.SubmitFreedRecords();
        // Counted after the freed records have been submitted, so faults from the teardown
        // commands are included.
        std::printf("cl-views: engine faults %zu\n", engine ? engine->Faults().size() : 0);
    }
    // The device has ended with the scope above; the heap goes next, then the adapter is stopped
    // before it is removed.
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
