// The two creation paths without a layout of the layer's own: surfaces in
// the runtime's system memory (described from its surface list and, where
// the chip reads them, wrapped as allocations over that memory) and
// staging copies that follow their source's layout in one allocation.
//
// The surface list comes from the runtime: every entry needs a CPU address
// and a depth the record was carved for, and sizes are computed in 64 bits;
// a wrapper whose size does not fit is not made.
#include <cstring>

#include "cm/cm.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "surface/surface_private.h"

namespace
{

constexpr uint32_t kPage = 4096;
constexpr uint32_t kTagWrap = osTag("DQx9");

// Slices the record was carved with for sub-resource i.
uint32_t CarvedSlices(const CilResource &r, uint32_t i)
{
    const uint32_t d = r.depth > 1 && i < 32 ? r.depth >> i : 1;
    return d > 1 ? d : 1;
}

uint32_t RowBytes(const CilResource &r, uint32_t width)
{
    const uint64_t bpe = r.bitsPerElement;
    if (r.layout & kResLayoutBlockCompressed)
        return uint32_t((uint64_t(width) + 3) / 4 * bpe / 8);
    if (r.layout & kResLayoutPacked)
        return uint32_t((uint64_t(width) + 1) / 2 * 2 * bpe / 8);
    return uint32_t((uint64_t(width) * bpe + 7) / 8);
}

uintptr_t Address(const CilSurfaceEntry &e)
{
    return reinterpret_cast<uintptr_t>(e.address);
}

// The wrappers' work: a private data and an entry per sub-resource.
struct WrapWork {
    __CilAllocPrivateData data[kResMaxAllocations];
    __MmAllocDesc entries[kResMaxAllocations];
};

// Wraps every sub-resource as an allocation over its own memory. Nothing
// changes when a wrapper cannot be made: the resource stays plain system
// memory.
void Wrap(__CilDevice *device, CilResource *r, const CilSurfaceEntry *list)
{
    const uint32_t n = r->subresourceCount;
    void *block = nullptr;
    if (n > kResMaxAllocations || osAllocMem(sizeof(WrapWork), kTagWrap, &block) != kOsOk)
        return;
    WrapWork &w = *static_cast<WrapWork *>(block);
    std::memset(&w, 0, sizeof w);
    bool fits = true;
    for (uint32_t i = 0; i < n && fits; i++) {
        const CilSubresource &s = r->subresources[i];
        const uint32_t head = uint32_t(Address(list[i]) % kPage);
        const uint64_t bytes = r->kind == kResKindVolume ? uint64_t(s.slicePitch) * s.depth
                                                         : uint64_t(s.pitch) * s.height;
        const uint64_t size = (bytes + head + kPage - 1) / kPage * kPage;
        fits = size && size <= 0xFFFFFFFFu;
        __CilAllocPrivateData &d = w.data[i];
        d.reserved1[2] = 2;
        d.alignment = kPage;
        d.size = uint32_t(size);
        d.readSegmentSet = d.writeSegmentSet = d.evictionSegmentSet = 2;
        d.allocationFlags |= CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_CACHED | CIL_ALLOC_FLAG_EXISTING_SYS_MEM;
        if (device->gpuCount > 1)
            d.allocationFlags |= CIL_ALLOC_FLAG_LINK_MIRRORED;
        d.driverFlags |= 1;
        d.formatCode = r->format;
        d.width = s.width;
        d.height = s.height;
        d.pitch = s.pitch;
        d.bitsPerElement = r->bitsPerElement;
        d.priority = 0x28000000;
        w.entries[i] = {0, reinterpret_cast<void *>(Address(list[i]) - head), 0, &d, sizeof d};
    }
    static const __CilResourcePrivateData kCall = {kCilResourcePrivateMagic, 0};
    __MmAllocRequest request = {};
    request.resource = static_cast<__SvcResource *>(r->runtimeHandle);
    request.resourcePrivateData = &kCall;
    request.resourcePrivateDataSize = sizeof kCall;
    request.count = n;
    request.allocations = w.entries;
    if (fits && SUCCEEDED(mmAlloc(device->cm, &request))) {
        for (uint32_t i = 0; i < n; i++) {
            CilAllocRecord &record = r->allocRecords[i];
            resTakePlacement(&record, uint32_t(w.entries[i].handle), w.data[i]);
            record.owner = r;
            record.subresource = i;
            CilSubresource &s = r->subresources[i];
            s.stateWord = (s.stateWord & ~kSubStateAllocMask) | (i << kSubStateAllocShift & kSubStateAllocMask);
            const uint32_t head = uint32_t(Address(list[i]) % kPage);
            for (uint32_t j = 0; j < s.depth; j++)
                s.slices[j].offset = head + j * s.slicePitch;
        }
        r->allocRecordCount = r->allocationCount = n;
    }
    osFreeMem(block);
}

} // namespace

HRESULT resCreateSystemMemory(__CilDevice *device, CilCreateArgs *args)
{
    CilResource *r = args->record;
    const auto *list = static_cast<const CilSurfaceEntry *>(args->source);
    const uint32_t n = r->subresourceCount;
    if (!list || !n)
        return E_INVALIDARG;
    for (uint32_t i = 0; i < n; i++)
        if (!list[i].address || (list[i].depth > 1 && list[i].depth > CarvedSlices(*r, i)))
            return E_INVALIDARG;
    resClassifyFormat(r, device);

    bool corrected = false;
    for (uint32_t i = 0; i < n; i++) {
        const CilSurfaceEntry &e = list[i];
        CilSubresource &s = r->subresources[i];
        s.width = s.paddedWidth = e.width;
        s.height = s.paddedHeight = e.height;
        s.depth = e.depth > 1 ? e.depth : 1;
        s.pitch = e.pitch;
        s.slicePitch = e.slicePitch;
        s.rowBytes = RowBytes(*r, e.width);
        // A slice pitch that would run into the next surface, or is
        // shorter than its rows, is the rows' size.
        const uint64_t rows = uint64_t(e.pitch) * e.height;
        bool correct = e.slicePitch < rows || (corrected && i + 1 == n);
        if (i + 1 < n) {
            const uintptr_t next = Address(list[i + 1]);
            correct |= next >= Address(e) && next - Address(e) < uint64_t(s.depth) * e.slicePitch;
        }
        if (correct) {
            if (rows > 0xFFFFFFFFu)
                return E_INVALIDARG;
            s.slicePitch = uint32_t(rows);
            corrected = true;
        }
        for (uint32_t j = 0; j < s.depth; j++) {
            s.slices[j].index = j;
            s.slices[j].cpuAddress = static_cast<uint8_t *>(const_cast<void *>(e.address)) + uint64_t(s.slicePitch) * j;
        }
    }

    const uint32_t u = r->usage;
    const uint32_t bpe = r->bitsPerElement;
    if (device->clientCode == kCilClientD3D9 && !cilSimulatorMode && r->depth < 2 &&
        (bpe == 32 || bpe == 16 || (u & (kResUsageVertexBuffer | kResUsageIndexBuffer))))
        Wrap(device, r, list);
    return S_OK;
}

HRESULT resCreateFromSourceLayout(__CilDevice *device, CilCreateArgs *args)
{
    CilResource *r = args->record;
    const auto *source = static_cast<const CilResource *>(args->source);
    if (!source || !source->subresources || source->subresourceCount < r->subresourceCount)
        return E_INVALIDARG;
    resClassifyFormat(r, device);
    const bool bothLinear = (r->layout & kResLayoutLinear) && (source->layout & kResLayoutLinear);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < r->subresourceCount; i++) {
        const CilSubresource &from = source->subresources[i];
        CilSubresource &s = r->subresources[i];
        if (from.depth > CarvedSlices(*r, i) && from.depth > 1)
            return E_INVALIDARG;
        s.width = from.width, s.height = from.height, s.depth = from.depth ? from.depth : 1;
        s.level = from.level, s.rowBytes = from.rowBytes;
        s.paddedWidth = from.paddedWidth, s.paddedHeight = from.paddedHeight;
        s.pitch = (args->argFlags & kResArgSourcePitches) || bothLinear ? from.pitch : from.rowBytes;
        const uint64_t slicePitch = bothLinear ? from.slicePitch : uint64_t(s.pitch) * s.height;
        if (slicePitch > 0xFFFFFFFFu)
            return E_INVALIDARG;
        s.slicePitch = uint32_t(slicePitch);
        for (uint32_t j = 0; j < s.depth; j++) {
            s.slices[j].index = j;
            s.slices[j].offset = uint32_t(offset);
            offset += s.slicePitch;
            if (offset > 0xFFFFFFFFu)
                return E_INVALIDARG;
        }
    }
    if (!offset)
        return E_INVALIDARG;
    __CilAllocRequest request = {};
    request.size = uint32_t(offset);
    request.placement = r->placement;
    request.resource = r;
    request.deviceEntryCount = args->deviceSlots;
    const HRESULT hr = cilCreateAllocation(&request, device);
    if (FAILED(hr))
        return hr;
    r->allocRecordCount = r->allocationCount = 1;
    r->deviceSlots = args->deviceSlots ? args->deviceSlots : 1;
    return S_OK;
}
