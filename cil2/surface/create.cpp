// Resource creation: the record carved and laid out, its allocations
// (main, companions, side allocations) described into one work area, opened
// allocations registered and the rest created with the memory manager, and
// the allocation records filled from what came back.
//
// A creation that fails releases every allocation it made before it
// returns, so no handle is left in a record its caller frees.
#include <cstring>

#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "surface/surface_private.h"

namespace
{

// Creates a resource and its backing allocations in a carved record. resCreate adjusts the request
// and has the record carved, CreateCarved picks the system memory, source layout or main path, and
// MainPath describes the allocations, calls the memory manager and fills the allocation records.
// One index ties CreateWork together: data[i], records[i] and entries[i] belong to the same
// allocation, and Described hands the indices out in order. Side allocations that cannot be
// described are dropped and creation goes on, while a failed main allocation or companion ends it.
constexpr uint32_t kTagTable = osTag("DQx8");
constexpr uint32_t kTagPlaceholder = osTag("DQxR");


// The work area of one creation: a private data, a record and a
// memory-manager entry per allocation.
struct CreateWork {
    __CilAllocPrivateData data[kResMaxAllocations];
    CilAllocRecord *records[kResMaxAllocations];
    __MmAllocDesc entries[kResMaxAllocations];
};
#if defined(__i386__)
static_assert(sizeof(CreateWork) == 8976, "the creation work area");
#endif

// The allocations described so far, in creation order, with the layout
// word that names them.
struct Described {
    CreateWork &w;
    uint32_t count = 0;
    // Holds the count of main allocations under kLayoutWordMainMask, and a bit for each kind of
    // extra allocation that was described.
    uint32_t layoutWord = 0;

    // Looks at the next free slot without claiming it; Add claims it. A setup that fails in
    // between leaves the slot to the next allocation.
    __CilAllocPrivateData *Next() { return count < kResMaxAllocations ? &w.data[count] : nullptr; }
    // Has no bound check of its own: callers come with a non-null Next() or have bounded the count
    // themselves.
    void Add(CilAllocRecord *record, uint32_t bit)
    {
        w.records[count++] = record;
        layoutWord |= bit;
    }
};

// A companion's header: the owner's, changed by the caller.
// Companions own no runtime resource: their allocations are the owner's.
void CopyHeader(CilResource *to, const CilResource *from)
{
    // Bytes behind the header are left alone, so the target keeps what it already holds there.
    std::memcpy(to, from, kResHeaderBytes);
    to->runtimeHandle = nullptr;
}

// The multisample companion holds the four samples of every element.
HRESULT MultisampleHeader(CilResource *companion, const CilResource *owner)
{
    // Keeps the larger factor below from overflowing: 0x3FFFFFFF * 4 = 0xFFFFFFFC still fits in 32
    // bits.
    if (owner->width > 0x3FFFFFFF || owner->height > 0x3FFFFFFF)
        return E_INVALIDARG;
    CopyHeader(companion, owner);
    CilResource &c = *companion;
    c.usage &= ~kResUsagePrimary;
    // The swapped bit still makes ChooseLayout answer tiled, and it moves AllocationKind on to the
    // companion kind.
    c.layout = (c.layout & ~kResLayoutMultisample) | kResLayoutMsaaCompanion;
    if (owner->usage & kResUsageIndependent) {
        c.usage &= ~kResUsageIndependent;
        c.arraySize = c.subresourceCount;
    }
    // Either way there are four times the elements: a 64 x 32 render target becomes 128 x 64, a
    // depth or stencil surface 64 x 128.
    if (owner->usage & kResUsageRenderTarget) {
        c.width *= 2;
        c.height *= 2;
    } else {
        c.height *= 4;
    }
    return S_OK;
}

// Describes one side allocation; a failed or empty one is dropped (its
// pointer cleared) and false answered.
template <class Setup>
bool AddSide(Described &d, CilSideAllocRecord *&side, uint32_t bit, Setup setup)
{
    // The pointer is taken by reference, so clearing it tells later steps, such as the
    // compressRecord test in MainPath, that there is no allocation. Running out of slots counts as
    // a failed setup.
    __CilAllocPrivateData *slot = d.Next();
    if (!side || !slot || FAILED(setup(side, slot)) || !side->record.size) {
        side = nullptr;
        return false;
    }
    d.Add(&side->record, bit);
    return true;
}

// A companion is a full resource, classified and sized by the same function as the main one.
// Unlike in AddSide, a failure goes back to the caller and ends the creation.
HRESULT AddCompanion(Described &d, CilResource *companion, __CilDevice *device, uint32_t bit)
{
    __CilAllocPrivateData *slot = d.Next();
    if (!slot)
        return E_INVALIDARG;
    const HRESULT hr = resSetupSingleAllocation(companion, device, slot);
    if (SUCCEEDED(hr))
        d.Add(&companion->allocRecords[0], bit);
    return hr;
}

// Clearing comes before setting, so a bit given in both masks ends up set.
void MarkSubresources(CilResource *r, uint32_t set, uint32_t clear)
{
    for (uint32_t i = 0; i < r->subresourceCount; i++)
        r->subresources[i].stateWord = (r->subresources[i].stateWord & ~clear) | set;
}

// Needs r->colorSide. The companion is described before its compression data and tags, because
// their setups are passed the companion and its header is only filled here.
HRESULT DescribeColor(Described &d, CilResource *r, __CilDevice *device)
{
    CilColorSide *color = r->colorSide;
    bool compressionFailed = false;
    if (CilResource *companion = color->msaaCompanion) {
        HRESULT hr = MultisampleHeader(companion, r);
        if (SUCCEEDED(hr))
            hr = AddCompanion(d, companion, device, kLayoutWordColorCompanion);
        if (FAILED(hr))
            return hr;
        if (color->compressRecord) {
            const bool made = AddSide(d, color->compressRecord, kLayoutWordCompression, [&](auto side, auto slot) {
                return resSetupCompressionAllocation(companion, side, device, slot);
            });
            // Without compression data the resource goes on uncompressed.
            if (!made) {
                compressionFailed = true;
                MarkSubresources(r, kSubStateNotCompressible, 0);
                // Dropping the tag record makes the tag test at the end fail, so tags, fast clear
                // and the colour tag state go together with compression.
                if (!(r->state & kResStateKeepsMsaaCompanion))
                    color->tagRecord = nullptr;
            }
        }
        // Companion tags are optional: with a zero size or a failed setup the pointer ends up null
        // and creation goes on.
        if (CilColorSide *own = companion->colorSide; own && own->tagRecord && own->tagSize)
            AddSide(d, own->tagRecord, kLayoutWordCompanionTags,
                    [&](auto side, auto slot) { return resSetupTagAllocation(companion, side, device, slot); });
        else if (own)
            own->tagRecord = nullptr;
    }
    if (color->tagRecord && color->tagSize &&
        AddSide(d, color->tagRecord, kLayoutWordColorTags,
                [&](auto side, auto slot) { return resSetupTagAllocation(r, side, device, slot); }))
        return S_OK;
    // No tags were described, so the state bit goes too; BypassPools and the direct map test in
    // MainPath read it later.
    color->tagRecord = nullptr;
    r->state &= ~kResStateColorTags;
    if (compressionFailed) {
        color->tagSize = 0;
        MarkSubresources(r, 0, kSubStateFastClear);
    }
    return S_OK;
}

// Depth tags of a side set up over the resource that holds the side.
void DescribeDepthTags(Described &d, CilResource *holder, __CilDevice *device, uint32_t bit)
{
    CilDepthSide *side = holder->depthSide;
    if (!side || !side->tagRecord)
        return;
    // A record without a size is cleared, so a pointer that is still set afterwards means the tags
    // were described.
    if (!side->tagSize) {
        side->tagRecord = nullptr;
        return;
    }
    AddSide(d, side->tagRecord, bit,
            [&](auto tags, auto slot) { return resSetupTagAllocation(holder, tags, device, slot); });
}

// Needs r->depthSide. The tags come last because they are set up over the holder, and when that is
// the companion, its header is complete only after MultisampleHeader and AddCompanion have run.
HRESULT DescribeDepth(Described &d, CilResource *r, __CilDevice *device)
{
    CilDepthSide *depth = r->depthSide;
    CilResource *companion = depth->msaaCompanion;
    // With a multisample companion the hierarchical depth buffer and the
    // tags are the companion's.
    CilResource *holder = companion && companion->depthSide ? companion : r;
    HRESULT hr = S_OK;
    if (CilResource *hiz = holder->depthSide->hizCompanion) {
        // The header comes from r even when the companion holds the buffer, as the companion's own
        // header is filled only further down.
        CopyHeader(hiz, r);
        // AllocationKind tests depth before the hierarchical bit, so a depth usage left here would
        // give the depth kind. The inherited 64-bit depth-stencil bit is cleared by hand because
        // classification only adds format bits.
        hiz->usage &= ~(kResUsageDepth | kResUsageTexture | kResUsagePrimary);
        hiz->layout = (hiz->layout & ~kResLayoutDepthStencil64) | kResLayoutHiz;
        hiz->format = cilDeviceChipCode(device) == kCilChip14 ? kFmtR8G8B8A8Typeless : kFmtHiz;
        hr = AddCompanion(d, hiz, device, kLayoutWordHiz);
    }
    if (SUCCEEDED(hr) && companion) {
        hr = MultisampleHeader(companion, r);
        if (SUCCEEDED(hr))
            hr = AddCompanion(d, companion, device, kLayoutWordDepthCompanion);
    }
    if (SUCCEEDED(hr))
        DescribeDepthTags(d, holder, device, kLayoutWordDepthTags);
    return hr;
}

// The stencil plane: a depth buffer's companion, or the resource itself.
HRESULT DescribeStencil(Described &d, CilResource *r, __CilDevice *device)
{
    // For a stencil-only resource the plane is r, which DescribeAll has already set up. With depth
    // usage it is a separate companion, and without one there is nothing to describe.
    CilResource *plane = r;
    if (r->usage & kResUsageDepth) {
        plane = r->depthSide ? r->depthSide->stencilCompanion : nullptr;
        if (!plane)
            return S_OK;
        CopyHeader(plane, r);
        plane->usage = (plane->usage & ~kResUsageDepth) | kResUsageStencil;
        plane->layout &= ~kResLayoutDepthStencil64;
        plane->format = kFmtStencilPlane;
        const HRESULT hr = AddCompanion(d, plane, device, kLayoutWordStencil);
        if (FAILED(hr))
            return hr;
    }
    CilDepthSide *side = plane->depthSide;
    if (!side)
        return S_OK;
    // The header copied is the plane's, not r's, so the plane must be complete first: its format,
    // usage and layout carry over to the samples.
    if (CilResource *companion = side->msaaCompanion) {
        HRESULT hr = MultisampleHeader(companion, plane);
        if (SUCCEEDED(hr))
            hr = AddCompanion(d, companion, device, kLayoutWordStencilCompanion);
        if (FAILED(hr))
            return hr;
    }
    // Stencil tags are set up over the plane itself even when it has a multisample companion,
    // unlike depth tags, which go to a companion that has a depth side.
    DescribeDepthTags(d, plane, device, kLayoutWordStencilTags);
    return S_OK;
}

// Every allocation of the main path, in creation order.
HRESULT DescribeAll(Described &d, CilResource *r, __CilDevice *device)
{
    // The main allocation takes slot 0 directly. Later steps count on that place: the layout word
    // goes into data[0], and a borrowed allocation stands in for entry 0.
    HRESULT hr = resSetupSingleAllocation(r, device, &d.w.data[0]);
    if (FAILED(hr))
        return hr;
    d.Add(&r->allocRecords[0], 0);
    // Independent surfaces: each sub-resource its own allocation.
    if ((r->usage & kResUsagePerSubresourceAlloc) && r->subresourceCount > 1) {
        // Add does not check its bound, so the count is checked before the loop.
        if (r->subresourceCount > kResMaxAllocations)
            return E_INVALIDARG;
        for (uint32_t i = 1; i < r->subresourceCount; i++) {
            // Each copy starts with the size, kind and owner of the first; FillRecord later gives
            // every record its own handle and placement.
            r->allocRecords[i] = r->allocRecords[0];
            d.w.data[i] = d.w.data[0];
            d.Add(&r->allocRecords[i], 0);
        }
        // resSetupSingleAllocation left this at 1.
        r->allocRecordCount = r->subresourceCount;
    }
    // Assigns rather than ORs, so it has to run before the first extra allocation adds its bit.
    d.layoutWord = d.count & kLayoutWordMainMask;

    if ((r->usage & kResUsageRenderTarget) && r->colorSide && FAILED(hr = DescribeColor(d, r, device)))
        return hr;
    if ((r->usage & kResUsageDepth) && r->depthSide && FAILED(hr = DescribeDepth(d, r, device)))
        return hr;
    if ((r->usage & kResUsageStencil) && FAILED(hr = DescribeStencil(d, r, device)))
        return hr;
    if (r->tagSide && r->tagSide->tagSize) {
        // AddSide clears the pointer it is given on failure; the local copy is written back so
        // that the tag side sees this.
        CilSideAllocRecord *tags = r->tagSide->tagRecord;
        AddSide(d, tags, kLayoutWordTextureTags,
                [&](auto side, auto slot) { return resSetupTagAllocation(r, side, device, slot); });
        r->tagSide->tagRecord = tags;
    }
    // A missing aux allocation does not fail the creation; the layout word then lacks its bit.
    if ((r->usage & kResUsageAuxBuffer) && r->auxSide) {
        __CilAllocPrivateData *slot = d.Next();
        if (slot && SUCCEEDED(resSetupSmallAuxAllocation(r, r->auxSide->record, device, slot)))
            d.Add(r->auxSide->record, kLayoutWordAux);
    }
    return S_OK;
}

// Answers 0 without a profile, which matches neither of the ids compared against below.
uint32_t ProfileId(const __CilDevice *device)
{
    return device->profile ? device->profile->appId : 0;
}

// Allocations that stay out of the allocation manager's pools.
bool BypassPools(const __CilDevice *device, const CilResource &r, const __CilAllocPrivateData *data,
                 uint32_t first, uint32_t end)
{
    // One kind without a pool class takes the whole request out, since the flag covers all of its
    // entries.
    for (uint32_t i = first; i < end; i++)
        if (!resPoolClass(data[i].kind))
            return true;
    const uint32_t u = r.usage;
    if (!(u & (kResUsageTexture | kResUsageBuffers)) || (r.state & kResStateShared) || (u & kResUsagePrimary) ||
        (u & kResUsageTargets) || ProfileId(device) == 330)
        return true;
    const CilSubresource &s = r.subresources[0];
    // Single tiled surfaces stay out as well, under conditions close to those for which MainPath
    // allows direct mapping.
    return !cilSimulatorMode && (r.layout & kResLayoutTiled) && r.subresourceCount == 1 && s.depth <= 1 &&
           r.bitsPerElement >= 16 && !(r.layout & kResLayoutBlockCompressed) && !(r.state & kResStateColorTags);
}

// Render targets whose allocations go without the resource handle.
bool WithoutResourceHandle(const __CilDevice *device, const CilResource &r)
{
    // Sharing rules a render target out, except when it is a primary.
    return (r.usage & kResUsageRenderTarget) && !(r.usage & kResUsagePerSubresourceAlloc) &&
           ProfileId(device) != 4 && (!(r.state & kResStateShared) || (r.usage & kResUsagePrimary));
}

bool MultiGpuOn(const __CilDevice *device)
{
    return device->gpuCount > 1 && device->multiGpuMode;
}

__SvcResource *SvcResource(const CilResource *r)
{
    return static_cast<__SvcResource *>(r->runtimeHandle);
}

// The opened allocations' private data come from another process: each
// must be a whole record that holds at least what this record's layout
// needs of it. A surface the kernel-mode driver made (the record's own
// description) brings the kernel's standard allocation data instead.
HRESULT CheckOpened(const CilCreateArgs &args, const __CilAllocPrivateData *data, uint32_t count)
{
    // Fewer opened allocations than described are accepted, and MainPath creates the rest; more
    // than described are refused.
    if (args.openCount > count || !args.openInfo)
        return E_INVALIDARG;
    const bool standard = args.argFlags & kResArgOwnDescription;
    for (uint32_t i = 0; i < args.openCount; i++) {
        const CilOpenAllocation &open = args.openInfo[i];
        if (!open.handle || !open.privateData)
            return E_INVALIDARG;
        const uint32_t size = standard ? static_cast<const __CilStandardAllocationData *>(open.privateData)->size
                                       : static_cast<const __CilAllocPrivateData *>(open.privateData)->size;
        if (open.privateDataSize != (standard ? sizeof(__CilStandardAllocationData) : sizeof(__CilAllocPrivateData)) ||
            size < data[i].size)
            return E_INVALIDARG;
    }
    return S_OK;
}

// What an opened or borrowed allocation already is.
void AdoptPlacement(__CilAllocPrivateData *to, const __CilAllocPrivateData &from)
{
    // Only placement is taken over; kind, layout word and the other fields stay as this creation
    // described them.
    to->gpuAddress = from.gpuAddress;
    to->size = from.size;
    to->alignment = from.alignment;
    to->readSegmentSet = from.readSegmentSet;
    to->writeSegmentSet = from.writeSegmentSet;
    to->allocationFlags = from.allocationFlags;
}

// The kernel places a standard allocation in its one segment.
void AdoptStandardPlacement(__CilAllocPrivateData *to, const __CilStandardAllocationData &from)
{
    to->gpuAddress = 0;
    to->size = from.size;
    to->alignment = from.alignment;
    to->readSegmentSet = to->writeSegmentSet = from.readSegmentSet;
    to->allocationFlags = from.flags;
}

// Releases by handle, so entries must point at the first one to free and hold count of them in a
// row.
void FreeHandles(__CilDevice *device, __MmAllocDesc *entries, uint32_t count)
{
    __SvcAllocation *records[kResMaxAllocations];
    for (uint32_t i = 0; i < count; i++)
        records[i] = reinterpret_cast<__SvcAllocation *>(entries[i].handle);
    __MmFreeRequest request = {nullptr, count, records};
    mmFree(&request, device->cm);
}

// One memory-manager call over entries [first, end).
HRESULT Allocate(__CilDevice *device, CilResource *r, CreateWork &w, uint32_t first, uint32_t end,
                 const void *resourceData, uint32_t resourceDataSize, bool withoutHandle)
{
    // Pool use is decided per call over its own range, so the new and the opened entries of one
    // resource can get different answers.
    __MmAllocRequest request = {};
    request.resource = SvcResource(r);
    request.resourcePrivateData = resourceData;
    request.resourcePrivateDataSize = resourceDataSize;
    request.count = end - first;
    request.allocations = &w.entries[first];
    request.notForManager = BypassPools(device, *r, w.data, first, end);
    request.freeIndividually = withoutHandle;
    return mmAlloc(device->cm, &request);
}

void FillRecord(CilAllocRecord *record, uint32_t handle, const __CilAllocPrivateData &d, const CilResource &r,
                uint32_t deviceSlots)
{
    resTakePlacement(record, handle, d);
    record->recFlags &= uint16_t(~(kAllocRecSegment2 | kAllocRecBufferSegment2));
    // Bit 1 must be in both sets: read 6 with write 2 sets the flag, read 2 with write 4 does not.
    if ((d.readSegmentSet & 2) && (d.writeSegmentSet & 2)) {
        record->recFlags |= kAllocRecSegment2;
        if (r.usage & kResUsageBuffers)
            record->recFlags |= kAllocRecBufferSegment2;
    }
    // A table that cannot be had leaves the record without one.
    record->deviceEntries = nullptr;
    record->deviceEntryCount = deviceSlots;
    if (osAllocMem(deviceSlots * sizeof(CilDeviceEntry), kTagTable,
                   reinterpret_cast<void **>(&record->deviceEntries)) == kOsOk)
        for (uint32_t i = 0; i < deviceSlots; i++)
            record->deviceEntries[i] = CilDeviceEntry{255, {}, uint32_t(-2)};
}

// The resource-level private data: a shared resource carries its header.
struct ResourceData {
    __CilResourcePrivateData head;
    uint8_t header[kResHeaderBytes];
};
static_assert(sizeof(ResourceData) == 144, "a shared resource's private data");

// The order matters throughout: describe everything, adopt the placement of what exists, narrow
// and create what is new, then fill the records. A return before the first memory manager call
// leaves no allocation to release.
HRESULT MainPath(__CilDevice *device, CilCreateArgs *args, CilResource *r, CreateWork &w)
{
    Described d{w};
    HRESULT hr = DescribeAll(d, r, device);
    if (FAILED(hr))
        return hr;
    // The word is complete only after everything is described, and it is stored with the first
    // allocation alone.
    w.data[0].layoutWord = d.layoutWord;
    // Zero slots count as one, so the records get a table entry even when the caller names no
    // count.
    const uint32_t slots = args->deviceSlots ? args->deviceSlots : 1;
    r->deviceSlots = slots;

    ResourceData resourceData = {{kCilResourcePrivateMagic, 0}, {}};
    uint32_t resourceDataSize = sizeof(__CilResourcePrivateData);
    // Copied after DescribeAll, so the header that goes with a shared resource holds the
    // classified layout.
    if (r->state & kResStateShared) {
        std::memcpy(resourceData.header, r, kResHeaderBytes);
        resourceDataSize = sizeof resourceData;
    }

    // Entries that exist already: opened ones, or the borrowed first one.
    const uint32_t count = d.count;
    uint32_t existing = 0;
    const CilAllocRecord *borrowed = nullptr;
    if (r->layout & kResLayoutOpened) {
        if (FAILED(hr = CheckOpened(*args, w.data, count)))
            return hr;
        existing = args->openCount;
        const bool standard = args->argFlags & kResArgOwnDescription;
        for (uint32_t i = 0; i < existing; i++) {
            const void *opened = args->openInfo[i].privateData;
            if (standard)
                AdoptStandardPlacement(&w.data[i], *static_cast<const __CilStandardAllocationData *>(opened));
            else
                AdoptPlacement(&w.data[i], *static_cast<const __CilAllocPrivateData *>(opened));
        }
        if (standard)
            r->state |= kResStateOwnDescription;
    } else if (r->state & kResStateBorrowedAllocation) {
        // On this path source is an allocation record; CreateCarved reads the same field as a
        // resource for staging layouts.
        borrowed = static_cast<const CilAllocRecord *>(args->source);
        if (!borrowed || !borrowed->handle)
            return E_INVALIDARG;
        // Only entry 0 is borrowed. With a single allocation, the memory manager is then not
        // called at all.
        existing = 1;
        w.data[0].gpuAddress = borrowed->gpuAddress;
        w.data[0].size = borrowed->size;
        w.data[0].alignment = borrowed->alignment;
        w.data[0].readSegmentSet = borrowed->segmentsRead;
        w.data[0].writeSegmentSet = borrowed->segmentsWrite;
        w.data[0].allocationFlags = borrowed->allocFlags;
        // Set before the multi-GPU test below, so the companions of a borrowed allocation are
        // narrowed only for a primary.
        r->state |= kResStateNotLockable;
    }

    // Entries point at their private data rather than copying it, so the narrowing that follows
    // still reaches the memory manager call.
    for (uint32_t i = 0; i < count; i++)
        w.entries[i] = {0, nullptr, 0, &w.data[i], sizeof w.data[i]};
    // On a multi-GPU device a new allocation of a primary or a lockable
    // resource stays in its preferred segment.
    if (MultiGpuOn(device) && ((r->usage & kResUsagePrimary) || !(r->state & kResStateNotLockable)))
        for (uint32_t i = existing; i < count; i++)
            resNarrowToPreferredSegment(&w.data[i]);

    // The new allocations first: then a failure to register the opened ones
    // can release them by handle, and the opened ones are never freed here.
    const bool opened = (r->layout & kResLayoutOpened) && existing;
    // With 5 described and 2 opened, this call covers entries 2 to 4 and the later one registers 0
    // and 1. With none existing it covers them all.
    if (existing < count) {
        // New allocations beside opened ones are marked to be freed individually, which
        // FreeHandles relies on when the registration fails.
        hr = Allocate(device, r, w, existing, count, &resourceData, resourceDataSize,
                      opened || WithoutResourceHandle(device, *r));
        if (FAILED(hr))
            return hr;
    }
    if (opened) {
        // The handles have to be in the entries before the call, as these stand for memory that
        // already exists.
        for (uint32_t i = 0; i < existing; i++)
            w.entries[i].handle = args->openInfo[i].handle;
        hr = Allocate(device, r, w, 0, existing, &resourceData, resourceDataSize, false);
        if (FAILED(hr)) {
            FreeHandles(device, &w.entries[existing], count - existing);
            return hr;
        }
    } else if (borrowed) {
        // Allocate ran over entries from 1 on, so entry 0 still lacks its handle; FillRecord
        // copies it into the first record.
        w.entries[0].handle = borrowed->handle;
    }

    // A slot count above 0x10000000 is taken as 0 for the tables, which bounds the size FillRecord
    // multiplies out. r->deviceSlots keeps the full count.
    const uint32_t tableSlots = slots <= 0x10000000u ? slots : 0;
    for (uint32_t i = 0; i < count; i++)
        FillRecord(w.records[i], uint32_t(w.entries[i].handle), w.data[i], *r, tableSlots);
    r->allocationCount = count;

    // Runs after FillRecord, once the records carry their handles. A compression record that
    // AddSide dropped is null by now, which skips the reset.
    if (r->colorSide && r->colorSide->compressRecord)
        resResetAuxMemory(device, r);
    resInitialDepthClear(device, r);

    // A single tiled surface the CPU may map directly.
    const uint32_t u = r->usage;
    // segmentsRead != 2 rules out a main allocation that can be read through bit 1 alone. A target
    // whose tags were dropped lost kResStateColorTags in DescribeColor and can still qualify.
    if (!cilSimulatorMode && (r->layout & kResLayoutTiled) &&
        (r->subresourceCount == 1 || (u & kResUsagePerSubresourceAlloc)) && r->subresources[0].depth <= 1 &&
        r->bitsPerElement > 15 && !(r->layout & (kResLayout96Bit | kResLayoutBlockCompressed)) &&
        r->allocRecords[0].segmentsRead != 2 && !(r->state & kResStateColorTags) &&
        !((u & kResUsagePrimary) && device->gpuCount > 1))
        r->state |= kResStateDirectMap;
    return S_OK;
}

// The paths of a carved record.
HRESULT CreateCarved(__CilDevice *device, CilCreateArgs *args, CilResource *r)
{
    if (r->layout & kResLayoutSystemMemory)
        return resCreateSystemMemory(device, args);
    // The caller's choice goes in as a layout bit, which classification keeps unless one of its
    // rules demands tiling. Linear wins when both flags are given.
    if (args->argFlags & kResArgLinear)
        r->layout |= kResLayoutLinear;
    else if (args->argFlags & kResArgTiled)
        r->layout |= kResLayoutTiled;
    // An untiled staging resource takes the source layout path only when both sides are linear or
    // the caller's flags ask for it; the others go on to the main path.
    if (resStagingKind(r->layout) && !(r->layout & kResLayoutTiled)) {
        const auto *source = static_cast<const CilResource *>(args->source);
        const bool bothLinear = (r->layout & kResLayoutLinear) && source && (source->layout & kResLayoutLinear);
        if (bothLinear || (args->argFlags & (kResArgSourceLayout | kResArgSourcePitches)))
            return resCreateFromSourceLayout(device, args);
    }

    // The work area is freed after success and failure alike, so nothing may keep a pointer into
    // it; what has to last is copied into the records.
    void *block = nullptr;
    if (osAllocMem(sizeof(CreateWork), kTagWork, &block) != kOsOk)
        return E_OUTOFMEMORY;
    const HRESULT hr = MainPath(device, args, r, *static_cast<CreateWork *>(block));
    osFreeMem(block);
    return hr;
}

} // namespace

// Sets up one resource, main or companion, in dependent steps: classification gives layout and
// kind, then come the sub-resources, then the size, and kind and size feed the request. On failure
// data is left untouched.
HRESULT resSetupSingleAllocation(CilResource *resource, __CilDevice *device, __CilAllocPrivateData *data)
{
    if (!resource || !device || !data || !resource->allocRecords)
        return E_INVALIDARG;
    CilResource &r = *resource;
    resClassifyFormat(&r, device);
    HRESULT status = resSetupSubresources(&r, device);
    if (SUCCEEDED(status))
        status = resComputeAllocationSize(device, &r);
    if (FAILED(status))
        return status;
    CilAllocRecord &first = r.allocRecords[0];
    __CilAllocRequest request = {};
    request.size = first.size;
    request.placement = r.placement;
    request.allocKind = first.allocKind;
    request.resource = &r;
    // The private data travels in a field typed as an allocation record, so code that reads target
    // has to treat it as private data.
    request.target = reinterpret_cast<CilAllocRecord *>(data);
    // A mirrored resource keeps its placement on a linked board.
    request.keepPlacement = device->gpuCount > 1 ? (r.hints & kResHintMirrored) : 0;
    cilFillAllocationInfo(device, &request);
    // A companion's record names the companion as owner, not the resource it belongs to. The
    // per-sub-resource copies in DescribeAll inherit this pointer.
    first.owner = &r;
    r.allocRecordCount = 1;
    return S_OK;
}

HRESULT resCreate(__CilDevice *device, CilCreateArgs *args)
{
    if (!device || !args || !args->record || !device->cm)
        return E_INVALIDARG;
    CilResource *r = args->record;
    const uint32_t placement = r->placement;
    const bool videoMemory = placement == kCilPlaceLocal || placement == kCilPlaceNonLocal || placement == kCilPlaceAny;
    // Targets of a multi-GPU device are mirrored on every GPU.
    if (device->gpuCount > 1 && device->multiGpuMode && device->clientCode != kCilClientD3D9 && videoMemory &&
        ((r->usage & (kResUsagePrimary | kResUsageTargets)) ||
         (r->layout & (kResLayoutHiz | kResLayoutMsaaCompanion)))) {
        // The hint also feeds keepPlacement in resSetupSingleAllocation.
        r->hints |= kResHintMirrored;
        r->placement = kCilPlaceLocal;
    }
    r->state |= kResStateCreated;
    // The usage has to be in place before resCarveRecord works on the record.
    if (args->argFlags & kResArgRenderTarget)
        r->usage |= kResUsageRenderTarget;
    HRESULT hr = resCarveRecord(device, args);
    if (SUCCEEDED(hr))
        hr = CreateCarved(device, args, r);
    // A caller that frees the block after a failure leaks nothing.
    if (FAILED(hr)) {
        // Clearing the pointer after the free keeps a later destroy of the record from meeting a
        // stale block.
        osFreeMem(r->videoBlock);
        r->videoBlock = nullptr;
    }
    return hr;
}

// Makes a 16 x 16 texture with one level in a block of its own, which passes to the caller. A null
// device, a failed allocation or a failed creation gives null.
CilResource *resCreatePlaceholder(__CilDevice *device)
{
    CilResourceDesc desc = {};
    desc.usage = kResUsageTexture;
    desc.kind = kResKind2D;
    desc.subresourceCount = 1;
    desc.depth = 1;
    uint32_t size = 0;
    void *block = nullptr;
    if (!device || FAILED(resGetRecordSize(device, &desc, &size)) ||
        osAllocMem(size, kTagPlaceholder, &block) != kOsOk)
        return nullptr;
    // Only some fields are set below, and a failed creation still hands the record to
    // resDestroyAndFree, so the rest must read as zero.
    std::memset(block, 0, size);
    auto *r = static_cast<CilResource *>(block);
    r->placement = kCilPlaceAny;
    r->kind = kResKind2D;
    r->width = r->height = 16;
    r->depth = r->mipCount = r->arraySize = r->subresourceCount = 1;
    r->sampleCount = 1;
    // resGetRecordSize was given the description by pointer, so its flags are read back here to
    // agree with the size it worked out.
    r->usage = desc.usage, r->hints = desc.hints, r->layout = desc.layout, r->state = desc.state;
    r->format = kFmtPlaceholder128;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    if (FAILED(resCreate(device, &args))) {
        resDestroyAndFree(device, r);
        return nullptr;
    }
    return r;
}
