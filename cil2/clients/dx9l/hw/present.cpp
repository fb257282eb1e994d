// The hardware device's present (method 29) and display mode (method 28):
// which allocation is shown, the internal back buffer that turns a
// two-buffer flip chain into three, the GPU that renders the next frame,
// the copies for the kernel's secondary outputs, and the kernel present.
//
// Input policy: the output record is the kernel's; only the output indexes
// 0 and 1 of sources 0 and 1 are read, its rectangles are clipped to the
// source and to the output surface before anything is copied or cleared,
// and its busy word is cleared on every way out.
#include <algorithm>
#include <cstring>

#include "copy/copy.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "d3dumddi_present.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "mm/mm.h"
#include "os/os.h"
#include "query/query.h"
#include "surface/surface.h"

namespace
{

// All three bits, 0x2081 together, have to be set for a resource to count as video; one or two of
// them are not enough.
constexpr uint32_t kResFlagVideoMask = (1u << 13) | (1u << 0) | (1u << 7);
constexpr uint32_t kResFlagNotVideo = 1u << 16;
constexpr uint32_t kIbbWindow = 60;

// The allocation record holding a sub-resource (its state word names it).
CilAllocRecord *SubresourceAllocation(HwResource *resource, uint32_t subresource)
{
    // Null comes back for a missing sub-resource table, an index past its end or a missing
    // allocation table, so callers test the pointer before using it.
    CilResource &r = resource->record;
    if (!r.subresources || subresource >= r.subresourceCount || !r.allocRecords)
        return nullptr;
    // Sub-resources do not own an allocation by position: the slot number sits in a bit field of
    // the state word, so several of them may name the same record.
    const uint32_t slot = (r.subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    // A record count of 0 is taken as one record, which leaves slot 0 usable and rejects higher
    // slots.
    return slot < (r.allocRecordCount ? r.allocRecordCount : 1) ? &r.allocRecords[slot] : nullptr;
}

// Answers 0 when no record is found. The callers below treat 0 as "no allocation", never as a
// handle to compare or install.
uint32_t SubresourceHandle(HwResource *resource, uint32_t subresource)
{
    const CilAllocRecord *record = SubresourceAllocation(resource, subresource);
    return record ? record->handle : 0;
}

bool IsVideoSurface(const HwResource *resource)
{
    return (resource->flags & kResFlagVideoMask) == kResFlagVideoMask && !(resource->flags & kResFlagNotVideo);
}

// The internal back buffer: the two application allocations captured once
// detected, then the three shown in turn.
void CycleInternalBackBuffer(HardwareDevice *hw, HwResource *source)
{
    // Runs on every present but does nothing until DetectInternalBackBuffer has set
    // internalBackBuffer.
    if (!hw->internalBackBuffer || !source)
        return;
    if (hw->ibbArmed) {
        // Index 0 and 1 stand for the captured allocations and 2 for the internal one, so after
        // arming at 2 the following presents step 0, 1, 2, 0.
        hw->ibbIndex = (hw->ibbIndex + 1) % 3;
        return;
    }
    // Capture looks at sub-resource 0 whichever one is presented; the exchange in HwPresentBody is
    // limited to sub-resource 0 to match.
    const uint32_t allocation = SubresourceHandle(source, 0);
    if (!hw->ibbAllocation[0]) {
        hw->ibbAllocation[0] = allocation;
        hw->ibbResource[0] = source;
    } else if (allocation != hw->ibbAllocation[0]) {
        hw->ibbAllocation[1] = allocation;
        hw->ibbResource[1] = source;
    }
    // Arming waits for two different non-zero allocations. The same surface presented twice in a
    // row leaves the second word empty and the capture open.
    if (hw->ibbAllocation[0] && hw->ibbAllocation[1]) {
        hw->ibbArmed = 1;
        hw->ibbIndex = 2;
    }
}

// Detection: in every window of 60 presents the presents at residues 1
// and 2 are sampled and compared with the one at residue 3; a two-buffer
// chain shows one of them again.
void DetectInternalBackBuffer(HardwareDevice *hw, const HwPresentRecord *record)
{
    // Once internalBackBuffer is set no more sampling happens until ResetInternalBackBuffer clears
    // it.
    if (!hw->cil->options.QxGDW_D3D_CreateInternalBackBuffer || !(record->flags & D3DDDIPRESENT_FLIP) ||
        !record->source || hw->internalBackBuffer)
        return;
    // The count has already been advanced for this present. Count 60 opens the sampling, 61 and 62
    // store their allocations, and 63 compares: a, b, a is a two-buffer chain, while a, b, c is
    // not.
    const uint32_t residue = hw->presentFrameCount % kIbbWindow;
    if (residue == 0)
        hw->ibbSampling = 1;
    if (!hw->ibbSampling)
        return;
    const uint32_t presented = SubresourceHandle(record->source, record->sourceSub);
    if (residue == 1) {
        hw->ibbAllocation[0] = presented;
    } else if (residue == 2) {
        hw->ibbAllocation[1] = presented;
    } else if (residue == 3) {
        hw->ibbSampling = 0;
        // The test for a non-zero handle matters because unsampled words are 0 too, and two absent
        // allocations would otherwise look like a repeat.
        if (presented && (presented == hw->ibbAllocation[0] || presented == hw->ibbAllocation[1]))
            hw->internalBackBuffer = 1;
        // These two words also serve as the capture slots of CycleInternalBackBuffer. Samples left
        // in them would pass for captured allocations with no resource beside them.
        hw->ibbAllocation[0] = hw->ibbAllocation[1] = 0;
    }
}

// The allocation the source shows: a staging copy for a system-memory
// source, else its own (brought out of a compressed state first).
HRESULT SourceAllocation(HardwareDevice *hw, HwPresentRecord *record)
{
    // Fills record->sourceAllocation, which HwPresentBody hands to the kernel present. A failure
    // here ends the present before anything is submitted to cmPresent.
    HwResource *source = record->source;
    CilResource &r = source->record;
    record->sourceAllocation = SubresourceHandle(source, record->sourceSub);
    if (r.subresources && record->sourceSub < r.subresourceCount)
        resDecompress(&r, hw->cil, record->sourceSub, 0);
    // A copying present of a source kept in the split-alpha layout goes
    // through a linear copy in video memory: the kernel's copy reads whole
    // elements.
    const bool split = r.placement != kCilPlaceSystem && (r.layout & kResLayoutCompressionMask) &&
                       (record->flags & D3DDDIPRESENT_BLT);
    // A surface outside system memory that needs no linear copy is presented in place, with the
    // handle read above.
    if (r.placement != kCilPlaceSystem && !split)
        return S_OK;
    CilStagingRequest staging = {};
    staging.source = &r;
    staging.subresourceIndex = record->sourceSub;
    staging.argFlags = split ? 0x400 : 0x80;
    const HRESULT status = resGetStagingCopy(hw->cil, &staging, 1);
    // A call that succeeds but yields no record is reported as out of memory, so the code after
    // this can dereference the copy.
    if (FAILED(status) || !staging.record)
        return FAILED(status) ? status : E_OUTOFMEMORY;
    CilResource &copy = *staging.record;
    // A copy with a single sub-resource holds just the requested one, at index 0; a copy with more
    // keeps the source's numbering.
    const uint32_t index = copy.subresourceCount == 1 ? 0 : record->sourceSub;
    const uint32_t slot =
        copy.subresources ? (copy.subresources[index].stateWord & kSubStateAllocMask) >> kSubStateAllocShift : 0;
    // The source's own handle is replaced even when the copy has no usable slot; the result is
    // then 0 rather than the original surface.
    record->sourceAllocation = copy.allocRecords && slot < std::max(copy.allocRecordCount, 1u)
                                   ? copy.allocRecords[slot].handle
                                   : 0;
    return S_OK;
}

// ---- Secondary outputs ----------------------------------------------------------

HwOutputNode *&OutputList(HardwareDevice *hw, uint32_t output)
{
    // Returns the list head by reference, because MakeOutputSurface pushes onto it and
    // DestroyOutputSurfaces empties it.
    return hw->outputLists[output];
}

// Surfaces are keyed by source resource and sub-resource. A node whose owner was set to null by
// ForgetOutputSurfaces can no longer match, since the source passed in is not null.
HwResource *OutputSurface(HardwareDevice *hw, uint32_t output, HwResource *owner, uint32_t subresource)
{
    for (HwOutputNode *n = OutputList(hw, output); n; n = n->next)
        if (n->owner == owner && n->subresource == subresource)
            return n->surface;
    return nullptr;
}

HwResource *MakeOutputSurface(HardwareDevice *hw, uint32_t output, const HwOutputEntry &entry, HwResource *owner,
                              uint32_t subresource)
{
    // The size comes from the shared output entry, so zero and anything above 16384 is refused
    // before it reaches resource creation.
    if (!entry.surfaceWidth || !entry.surfaceHeight || entry.surfaceWidth > 0x4000 || entry.surfaceHeight > 0x4000)
        return nullptr;
    // The list node is allocated before the surface, so a failed creation has only this block to
    // give back.
    void *block = nullptr;
    if (osAllocMem(sizeof(HwOutputNode), kTagGeneral, &block) != kOsOk || !block)
        return nullptr;
    D3DDDI_SURFACEINFO surface = {entry.surfaceWidth, entry.surfaceHeight, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create = {};
    // P8 and R5G6B5 sources keep their format on the output; any other format gets an X8R8G8B8
    // surface.
    create.Format = owner->format == D3DDDIFMT_P8 || owner->format == D3DDDIFMT_R5G6B5 ? owner->format
                                                                                       : uint32_t(D3DDDIFMT_X8R8G8B8);
    create.Pool = D3DDDIPOOL_LOCALVIDMEM;
    create.pSurfList = &surface;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.RefreshRate = {60, 1};
    create.Flags = 0x8001;
    create.Rotation = 1;
    HwCreateResourceRequest request = {&create, 1, nullptr};
    if (FAILED(hwCall(hw, kHwCreateResource, reinterpret_cast<HwWord>(&request))) || !create.hResource) {
        osFreeMem(block);
        return nullptr;
    }
    // Linked only after creation succeeded, so each node in a list has a surface. From here the
    // list owns it until DestroyOutputSurfaces.
    auto *node = static_cast<HwOutputNode *>(block);
    *node = {static_cast<HwResource *>(create.hResource), owner, subresource, OutputList(hw, output)};
    OutputList(hw, output) = node;
    return node->surface;
}

// A rectangle clipped to a surface of the given size; false when empty.
bool Clip(int32_t rect[4], uint32_t width, uint32_t height)
{
    // The rectangle is changed in place, even when the answer is false. Right and bottom are
    // exclusive: {-10, 0, 700, 480} on 640x480 becomes {0, 0, 640, 480}, while {650, 0, 700, 480}
    // ends with left 650 past right 640 and is empty.
    rect[0] = std::max(rect[0], 0);
    rect[1] = std::max(rect[1], 0);
    rect[2] = std::min(rect[2], int32_t(width));
    rect[3] = std::min(rect[3], int32_t(height));
    return rect[0] < rect[2] && rect[1] < rect[3];
}

void CopyToOutputs(HardwareDevice *hw, HwPresentRecord *record)
{
    __CilDevice *cil = hw->cil;
    auto *out = reinterpret_cast<HwOutputRecord *>(uintptr_t(cil->kernelSharedRecord));
    HwResource *source = record->source;
    const uint32_t vidPnSource = source->record.vidPnSourceId;
    if (!out || vidPnSource >= kHwOutputs)
        return;
    for (uint32_t k = 0; k < 2; k++) {
        // Each source has two neighbouring table words: source 1 reads words 2 and 3. A word of
        // kHwOutputs or more names no output and is skipped.
        const uint32_t output = out->outputTable[2 * vidPnSource + k];
        if (output >= kHwOutputs)
            continue;
        HwOutputEntry &entry = out->entries[output];
        if (!entry.active)
            continue;
        HwResource *surface = OutputSurface(hw, output, source, record->sourceSub);
        if (!surface)
            surface = MakeOutputSurface(hw, output, entry, source, record->sourceSub);
        if (!surface)
            continue;
        // Bit 0 asks for the borders to be cleared. This must come before entry.current is
        // updated, because the strips are the difference between current and the new rectangle;
        // with both equal there would be nothing to clear.
        if (entry.flags & 1) {
            for (HwOutputNode *n = OutputList(hw, output); n; n = n->next)
                ClearUncoveredBorders(hw, &entry, n->surface);
            entry.flags &= ~1u;
            entry.current[0] = entry.originX;
            entry.current[1] = entry.originY;
            // The sum is made in unsigned arithmetic, so extreme values wrap instead of
            // overflowing a signed integer.
            entry.current[2] = int32_t(uint32_t(entry.originX) + entry.width);
            entry.current[3] = int32_t(uint32_t(entry.originY) + entry.height);
            out->bordersCleared = 1;
        }
        // Busy is raised only after the surface exists, and no path leaves the loop body between
        // here and the line that lowers it, even when a rectangle clips to nothing.
        out->busy = 1;
        out->served = output;
        const CilSubresource *sub =
            source->record.subresources && record->sourceSub < source->record.subresourceCount
                ? &source->record.subresources[record->sourceSub]
                : nullptr;
        // Limited to 16384 before the conversion; a large unsigned value would otherwise turn
        // negative as an int32_t.
        int32_t from[4] = {0, 0, int32_t(std::min(entry.sourceRight, 0x4000u)),
                           int32_t(std::min(entry.sourceBottom, 0x4000u))};
        int32_t to[4] = {entry.originX, entry.originY, int32_t(uint32_t(entry.originX) + entry.width),
                         int32_t(uint32_t(entry.originY) + entry.height)};
        if (sub && Clip(from, sub->width, sub->height) &&
            Clip(to, surface->record.width, surface->record.height)) {
            D3DDDIARG_BLT blt = {};
            blt.hSrcResource = source;
            blt.SrcSubResourceIndex = record->sourceSub;
            blt.SrcRect = {from[0], from[1], from[2], from[3]};
            blt.hDstResource = surface;
            blt.DstRect = {to[0], to[1], to[2], to[3]};
            hwCall(hw, kHwBlt, reinterpret_cast<HwWord>(&blt));
            // Flushed while busy is still set, so the copy's commands have been handed on before
            // the word drops.
            cmFlushAll(cil->cm);
        }
        out->busy = 0;
    }
}

HRESULT HwPresentBody(HardwareDevice *hw, HwPresentRecord *record)
{
    __CilDevice *cil = hw->cil;
    D3D9Device *device = hw->device;
    const bool flip = record->flags & D3DDDIPRESENT_FLIP;
    if (cil->options.QxGDW_BridgeTimeStamp) {
        cilDumpTimeStamps(cil);
        cil->timeStampFrame++;
        cil->timeStampDraw = 0;
    }
    // A GPU count of 0 is treated as 1, which also keeps the modulo below from dividing by zero.
    const uint32_t gpus = std::max(hw->gpuCount, 1u);
    // GPU numbers here start at 1. With two GPUs, presentIndex 0 gives (1 % 2) + 1 = 2 and
    // presentIndex 1 gives 1.
    const uint32_t nextGpu = ((hw->presentIndex + 1) % gpus) + 1;
    device->presentIndex = hw->presentIndex;
    device->nextGpu = nextGpu;
    if (record->flags & D3DDDIPRESENT_BLT)
        cil->cm->targetMask = 1;
    HwAfrFrame afr;
    // The frame record carries state between the three Afr calls: this one fills it,
    // AfrBeforePresent acts on it before the flush, and AfrEndFrame uses it after the kernel
    // present.
    AfrBeginFrame(hw, record, nextGpu, &afr);
    if (flip && device->sharedState && device->sharedState->StereoActive)
        ComposeStereoFrame(hw, record);
    hw->presentFrameCount++;
    hw->dirtyAll = -1;
    // Cycling comes before detection, so a chain recognised in this present starts its capture
    // with the next one.
    CycleInternalBackBuffer(hw, record->source);
    DetectInternalBackBuffer(hw, record);

    if (HwResource *source = record->source) {
        // The video path ends the present only if the record is marked handled; otherwise its
        // result is dropped and the ordinary path goes on.
        if (IsVideoSurface(source)) {
            const HRESULT video = PresentVideoSurface(hw, record);
            if (record->handled)
                return video;
        }
        const HRESULT status = SourceAllocation(hw, record);
        if (FAILED(status))
            return status;
    }
    if (record->destination)
        record->destinationAllocation = SubresourceHandle(record->destination, 0);
    AfrBeforePresent(hw, record, &afr);
    if (cil->escape23Reply && flip && record->source)
        CreatePresentLinearTwin(hw, record->source, record->sourceSub);
    // Rendering and any copies queued so far are flushed before the output copies and the kernel
    // present read the surface.
    cmFlushAll(cil->cm);
    if (flip && record->source && cil->kernelSharedRecord)
        CopyToOutputs(hw, record);
    hw->frameWords[0] = hw->frameWords[1] = 0;
    // A frame sent to a second display through the kernel: the presented
    // surface copied onto itself first.
    if (hw->clientCode == 0x90001 && device->sharedState && device->sharedState->ControlWord && gpus == 1 &&
        hw->chainInfo > 1 && hw->multiGpuMode == 0 && flip && record->source) {
        const CilPresentCopyArgs self = {&record->source->record, &record->source->record, record->sourceSub,
                                         record->sourceSub, 0x10, nullptr, nullptr};
        resPresentCopy(cil, &self);
        cmFlushAll(cil->cm);
    }

    __CmPresentRequest present = {};
    // A handle of 0 becomes a null pointer in the request.
    __SvcAllocation *shown = reinterpret_cast<__SvcAllocation *>(uintptr_t(record->sourceAllocation));
    __SvcAllocation *target = reinterpret_cast<__SvcAllocation *>(uintptr_t(record->destinationAllocation));
    present.source = shown;
    present.destination = target;
    const HRESULT presented = cmPresent(&present, cil->cm);
    // With several GPUs in a multi-GPU mode, AfrEndFrame advances the index itself; it returns
    // early in exactly the cases counted here, so no frame is counted twice.
    if (hw->multiGpuMode == 0 || gpus == 1)
        hw->presentIndex++;
    AfrEndFrame(hw, record, &afr);
    // The internal back buffer takes the presented surface's place; only
    // the two captured surfaces trade allocations, which the reset gives
    // back.
    if (record->source && hw->internalBackBuffer && hw->ibbArmed && record->sourceSub == 0 &&
        (record->source == hw->ibbResource[0] || record->source == hw->ibbResource[1])) {
        // Done after cmPresent, so the kernel was given the old allocation and only later
        // rendering lands in the new one. Index 2 picks the internal buffer, 0 or 1 a captured
        // one; a zero handle is not installed and the surface keeps what it has.
        const uint32_t next = hw->ibbIndex == 2 ? hw->backBufferAllocation : hw->ibbAllocation[hw->ibbIndex];
        CilAllocRecord *slot = SubresourceAllocation(record->source, record->sourceSub);
        if (slot && next)
            slot->handle = next;
    }
    // The present's failure is reported only now, after the frame bookkeeping has run; success
    // codes are all returned as S_OK.
    return FAILED(presented) ? presented : S_OK;
}

} // namespace

void ClearUncoveredBorders(HardwareDevice *hw, const HwOutputEntry *entry, HwResource *surface)
{
    if (!entry || !entry->active || !surface)
        return;
    const int32_t now[4] = {entry->originX, entry->originY, int32_t(uint32_t(entry->originX) + entry->width),
                            int32_t(uint32_t(entry->originY) + entry->height)};
    int32_t strips[4][4];
    // Compares the rectangle last cleared for with the one the entry asks for now; entry->current
    // is only read here, and CopyToOutputs updates it afterwards.
    const uint32_t count = UncoveredBorderStrips(entry->current, now, strips);
    for (uint32_t i = 0; i < count; i++) {
        // The strips are in output coordinates and may reach past the surface, so each is clipped
        // and skipped if nothing is left.
        if (!Clip(strips[i], surface->record.width, surface->record.height))
            continue;
        D3DDDIARG_COLORFILL fill = {};
        fill.hResource = surface;
        fill.SubResourceIndex = 0;
        fill.DstRect = {strips[i][0], strips[i][1], strips[i][2], strips[i][3]};
        fill.Color = 0;
        hwCall(hw, kHwColorFill, reinterpret_cast<HwWord>(&fill));
    }
}

uint32_t UncoveredBorderStrips(const int32_t old[4], const int32_t now[4], int32_t strips[4][4])
{
    const int32_t x0 = old[0], y0 = old[1], x1 = old[2], y1 = old[3];
    // L, T, R and B bound the overlap of the two rectangles. The top and bottom strips take the
    // full old width, the side strips only the rows from T to B, so corners are not filled twice.
    // Old {0, 0, 640, 480} and new {80, 60, 560, 420} give {0, 0, 640, 60}, {0, 420, 640, 480},
    // {0, 60, 80, 420} and {560, 60, 640, 420}.
    const int32_t L = std::max(now[0], x0), R = std::min(now[2], x1);
    const int32_t T = std::max(now[1], y0), B = std::min(now[3], y1);
    uint32_t n = 0;
    // Each of the four tests below calls this at most once, so the caller's array of four is
    // enough.
    auto put = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        strips[n][0] = a, strips[n][1] = b, strips[n][2] = c, strips[n][3] = d;
        n++;
    };
    if (T > y0)
        put(x0, y0, x1, T);
    if (y1 > B)
        put(x0, B, x1, y1);
    if (L > x0)
        put(x0, T, L, B);
    if (x1 > R)
        put(R, T, x1, B);
    return n;
}

HRESULT HwSetDisplayMode_(HardwareDevice *, HwWord a, HwWord, HwWord, HwWord)
{
    // A null record or resource is accepted and still answers 0; with a resource, the allocation
    // word is written, as 0 if the sub-resource has none.
    auto *record = reinterpret_cast<HwDisplayModeRecord *>(a);
    if (record && record->resource)
        record->allocation = SubresourceHandle(record->resource, record->subresource);
    return 0;
}

HRESULT HwPresent_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *record = reinterpret_cast<HwPresentRecord *>(a);
    // cilCreated is tested before hw->cil is followed, so the order of these conditions matters.
    if (!record || !hw->cilCreated || !hw->cil->cm)
        return E_INVALIDARG;
    return HwPresentBody(hw, record);
}

void ResetInternalBackBuffer(HardwareDevice *hw)
{
    // The application's surfaces get their own allocations back, so that
    // each resource releases what it made.
    if (hw->ibbArmed)
        for (uint32_t i = 0; i < 2; i++)
            if (CilAllocRecord *slot = hw->ibbResource[i] ? SubresourceAllocation(hw->ibbResource[i], 0) : nullptr)
                slot->handle = hw->ibbAllocation[i];
    // The state is cleared only after the loop above, which needs the armed flag, the resources
    // and the saved handles. With everything at zero, detection can start again.
    hw->internalBackBuffer = 0;
    hw->backBufferAllocation = 0;
    hw->ibbArmed = hw->ibbIndex = hw->ibbSampling = 0;
    hw->ibbAllocation[0] = hw->ibbAllocation[1] = 0;
    hw->ibbResource[0] = hw->ibbResource[1] = nullptr;
}

void ForgetOutputSurfaces(HardwareDevice *hw, HwResource *owner)
{
    // The surfaces stay linked and allocated; only the tie to the owner is cut, so a later
    // resource at the same address does not pick up a stale surface.
    for (uint32_t output = 0; output < kHwOutputs; output++)
        for (HwOutputNode *n = OutputList(hw, output); n; n = n->next)
            if (n->owner == owner)
                n->owner = nullptr;
}

void DestroyOutputSurfaces(HardwareDevice *hw)
{
    for (uint32_t output = 0; output < kHwOutputs; output++) {
        HwOutputNode *n = OutputList(hw, output);
        // The head is detached first, so anything reached through the destroy call that walks this
        // list finds it empty instead of meeting a freed node.
        OutputList(hw, output) = nullptr;
        while (n) {
            // Read before the node is freed, as its link is gone afterwards.
            HwOutputNode *next = n->next;
            hwCall(hw, kHwDestroyResource, reinterpret_cast<HwWord>(n->surface));
            osFreeMem(n);
            n = next;
        }
    }
}
