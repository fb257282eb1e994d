// Carving of a resource record: the block is cut into its parts in the order
// of the size rules, each part checked against the size before it is taken,
// and every internal pointer is set. The video block of a video surface is
// the one part allocated apart.
#include <cstring>

#include "device/device.h"
#include "os/os.h"
#include "resource/record_plan.h"
#include "resource/resource.h"

namespace
{

// Hands out consecutive parts of the block; once a part would pass the
// limit, nothing more is handed out.
class Carver
{
  public:
    Carver(uint8_t *base, uint64_t limit) : base_(base), limit_(limit) {}

    template <class T> T *Take(uint64_t bytes = sizeof(T))
    {
        if (!ok_ || bytes > limit_ - used_) {
            ok_ = false;
            return nullptr;
        }
        T *part = reinterpret_cast<T *>(base_ + used_);
        used_ += bytes;
        return part;
    }
    bool Ended(uint64_t size) const { return ok_ && used_ == size; }

  private:
    uint8_t *base_;
    uint64_t limit_;
    uint64_t used_ = 0;
    bool ok_ = true;
};

struct CarveContext {
    Carver carver;
    const ResRecordPlan &plan;
    uint32_t depth;    // the record's depth: slices per sub-resource
    uint32_t gpuCount; // per-GPU array of gpuCount x gpuBlockSize bytes per sub-resource
    uint32_t gpuBlockSize;
};

// Sub-resource array, slice entries and allocation records of a resource
// (the owner or a companion) directly behind its fixed part.
bool CarveArrays(CarveContext &cx, CilResource *r, uint64_t allocRecords)
{
    const uint64_t n = cx.plan.subresources;
    r->subresources = cx.carver.Take<CilSubresource>(n * sizeof(CilSubresource));
    CilSliceEntry *slices = cx.carver.Take<CilSliceEntry>(cx.plan.slices * sizeof(CilSliceEntry));
    r->allocRecords = cx.carver.Take<CilAllocRecord>(allocRecords * sizeof(CilAllocRecord));
    if (r->allocRecords == nullptr)
        return false;
    for (uint64_t i = 0; i < n; i++) {
        r->subresources[i].slices = slices;
        const uint32_t d = cx.depth > 1 && i < 32 ? cx.depth >> i : 1;
        slices += d > 1 ? d : 1;
    }
    return true;
}

CilResource *CarveCompanion(CarveContext &cx)
{
    CilResource *c = cx.carver.Take<CilResource>();
    if (c == nullptr || !CarveArrays(cx, c, 1))
        return nullptr;
    return c;
}

CilSideAllocRecord *CarveSideRecord(CarveContext &cx)
{
    CilSideAllocRecord *s = cx.carver.Take<CilSideAllocRecord>();
    CilRange *ranges = cx.carver.Take<CilRange>(cx.plan.subresources * sizeof(CilRange));
    if (ranges == nullptr)
        return nullptr;
    s->ranges = ranges;
    return s;
}

// The per-GPU state of a resource: 64 bytes per sub-resource, then each GPU's
// blocks per sub-resource.
void CarvePerGpu(CarveContext &cx, CilResource *r)
{
    if (cx.plan.perGpuBytes == 0)
        return;
    const uint64_t n = cx.plan.subresources;
    uint8_t *block = cx.carver.Take<uint8_t>(n * kResGpuStateBytes);
    uint8_t *array = cx.carver.Take<uint8_t>(n * cx.gpuCount * cx.gpuBlockSize);
    if (r != nullptr)
        r->gpuBlock = block, r->gpuArray = array;
}

template <class Side> Side *CarveSide(CarveContext &cx)
{
    return cx.carver.Take<Side>();
}

void CarveColor(CarveContext &cx, CilResource *r)
{
    const ResRecordPlan &p = cx.plan;
    CilColorSide *side = r->colorSide = CarveSide<CilColorSide>(cx);
    if (p.colorTags && side)
        side->tagRecord = CarveSideRecord(cx);
    if (!p.colorCompanion || side == nullptr)
        return;
    CilResource *companion = side->msaaCompanion = CarveCompanion(cx);
    CilColorSide *companionSide = CarveSide<CilColorSide>(cx);
    if (companion == nullptr || companionSide == nullptr)
        return;
    companion->colorSide = companionSide;
    if (p.openSpare)
        cx.carver.Take<uint8_t>(72 * p.subresources);
    if (p.compression)
        side->compressRecord = CarveSideRecord(cx);
    if (p.companionTags)
        companionSide->tagRecord = CarveSideRecord(cx);
}

// With a multisample companion, the hierarchical depth buffer and the depth
// tags belong to the companion's depth side.
void CarveDepth(CarveContext &cx, CilResource *r)
{
    const ResRecordPlan &p = cx.plan;
    CilDepthSide *side = r->depthSide = CarveSide<CilDepthSide>(cx);
    CilResource *hiz = p.hiz ? CarveCompanion(cx) : nullptr;
    CilDepthSide *holder = side;
    if (p.depthCompanion && side) {
        CilResource *companion = side->msaaCompanion = CarveCompanion(cx);
        CilDepthSide *companionSide = CarveSide<CilDepthSide>(cx);
        if (companion == nullptr || companionSide == nullptr)
            return;
        companion->depthSide = holder = companionSide;
    }
    CilSideAllocRecord *tags = p.depthTags ? CarveSideRecord(cx) : nullptr;
    if (holder)
        holder->hizCompanion = hiz, holder->tagRecord = tags;
}

// The stencil plane: a companion of a depth buffer, or the resource itself.
void CarveStencil(CarveContext &cx, CilResource *r)
{
    const ResRecordPlan &p = cx.plan;
    CilResource *plane = r;
    if (p.stencilCompanion) {
        plane = CarveCompanion(cx);
        if (plane == nullptr || r->depthSide == nullptr)
            return;
        r->depthSide->stencilCompanion = plane;
    }
    CilDepthSide *side = plane->depthSide = CarveSide<CilDepthSide>(cx);
    if (side == nullptr)
        return;
    if (p.stencilTags)
        side->tagRecord = CarveSideRecord(cx);
    if (p.stencilMsaa) {
        CilResource *companion = side->msaaCompanion = CarveCompanion(cx);
        CilDepthSide *companionSide = CarveSide<CilDepthSide>(cx);
        if (companion)
            companion->depthSide = companionSide;
    }
    // A stencil plane that is the resource itself keeps this room unused:
    // the owner's per-GPU state follows at the end.
    CarvePerGpu(cx, p.stencilCompanion ? plane : nullptr);
}

void CarveStaging(CarveContext &cx, CilResource *r)
{
    const ResRecordPlan &p = cx.plan;
    if (!p.depthSide)
        return;
    CilDepthSide *side = r->depthSide = CarveSide<CilDepthSide>(cx);
    CarvePerGpu(cx, r);
    if (!p.stencilCompanion || side == nullptr)
        return;
    CilResource *plane = side->stencilCompanion = CarveCompanion(cx);
    CilDepthSide *planeSide = CarveSide<CilDepthSide>(cx);
    if (plane)
        plane->depthSide = planeSide;
    CarvePerGpu(cx, plane);
}

void CarveSides(CarveContext &cx, CilResource *r)
{
    const ResRecordPlan &p = cx.plan;
    if (p.colorSide)
        CarveColor(cx, r);
    if (p.depthSide)
        CarveDepth(cx, r);
    if (p.stencil)
        CarveStencil(cx, r);
    if (p.textureTags) {
        CilTagSide *tags = r->tagSide = CarveSide<CilTagSide>(cx);
        CilRange *ranges = cx.carver.Take<CilRange>(p.subresources * sizeof(CilRange));
        if (tags)
            tags->tagRecord = &tags->record, tags->record.ranges = ranges;
    }
    if (p.aux) {
        CilAuxSide *aux = r->auxSide = CarveSide<CilAuxSide>(cx);
        if (aux)
            aux->record = &aux->allocation;
    }
    CarvePerGpu(cx, r);
}

HRESULT Carve(__CilDevice *device, CilCreateArgs *args, const ResRecordPlan &plan)
{
    CilResource *r = args->record;
    uint32_t size;
    HRESULT hr = resPlannedSize(plan, &size);
    if (FAILED(hr))
        return hr;
    // The header may have changed since the block was sized: never carve
    // more than the block holds.
    if (size > args->recordBlockSize)
        return E_OUTOFMEMORY;
    uint8_t *base = reinterpret_cast<uint8_t *>(r);
    std::memset(base + kResHeaderBytes, 0, size - kResHeaderBytes);
    r->recordSize = size;

    CarveContext cx{Carver(base, size), plan, r->depth, device->gpuCount, device->gpuBlockSize};
    cx.carver.Take<CilResource>();
    if (CarveArrays(cx, r, plan.allocRecords) && !plan.systemMemory) {
        if (plan.staging)
            CarveStaging(cx, r);
        else
            CarveSides(cx, r);
    }
    if (!cx.carver.Ended(size))
        return E_OUTOFMEMORY;

    if (r->usage & kResUsageVideo) {
        const uint64_t bytes = plan.subresources * kResVideoBlockBytes;
        void *block = nullptr;
        if (bytes > 0xFFFFFFFFu || osAllocMem(uint32_t(bytes), kTagGeneral, &block) != kOsOk)
            return E_OUTOFMEMORY;
        r->videoBlock = static_cast<uint8_t *>(block);
    }
    return S_OK;
}

ResRecordShape ShapeOf(const CilResource &r)
{
    return {r.usage, r.hints, r.layout, r.state, r.kind, r.subresourceCount, r.depth};
}

} // namespace

HRESULT resCarveRecord(__CilDevice *device, CilCreateArgs *args)
{
    if (args->record == nullptr)
        return E_INVALIDARG;
    if (args->openCount > 1)
        return resCarveOpenRecord(device, args);
    ResRecordPlan plan;
    resPlanRecord(device, ShapeOf(*args->record), &plan);
    return Carve(device, args, plan);
}

HRESULT resCarveOpenRecord(__CilDevice *device, CilCreateArgs *args)
{
    CilResource *r = args->record;
    if (r == nullptr)
        return E_INVALIDARG;
    ResRecordShape shape = ShapeOf(*r);
    ResRecordPlan plan;
    const HRESULT hr = resPlanOpenRecord(device, &shape, args->openCount, args->openInfo, &plan);
    if (FAILED(hr))
        return hr;
    r->usage = shape.usage;
    return Carve(device, args, plan);
}
