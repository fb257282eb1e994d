// Resource destruction: the per-device tables of a resource's allocation
// records.
#include "os/os.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kMaxRecords = 51 + 16;

struct Records {
    CilAllocRecord *list[kMaxRecords];
    uint32_t count = 0;
    void Add(CilAllocRecord *record)
    {
        if (record && count < kMaxRecords)
            list[count++] = record;
    }
    void Add(CilSideAllocRecord *side) { Add(side ? &side->record : nullptr); }
    void First(CilResource *r) { Add(r && r->allocRecords ? &r->allocRecords[0] : nullptr); }
};

// A stencil plane's own records: its first, its depth side's tags and its
// multisample companion's first.
void StencilRecords(Records &records, CilResource *plane)
{
    if (!plane)
        return;
    records.First(plane);
    if (plane->depthSide) {
        records.Add(plane->depthSide->tagRecord);
        records.First(plane->depthSide->msaaCompanion);
    }
}

} // namespace

void resFreeDeviceTables(CilResource *resource)
{
    if (!resource)
        return;
    CilResource &r = *resource;
    Records records;
    const uint32_t main = (r.usage & kResUsagePerSubresourceAlloc) ? r.allocRecordCount : 1;
    for (uint32_t i = 0; r.allocRecords && i < main && i < 51; i++)
        records.Add(&r.allocRecords[i]);
    if (CilColorSide *color = r.colorSide) {
        records.First(color->msaaCompanion);
        records.Add(color->compressRecord);
        if (color->msaaCompanion && color->msaaCompanion->colorSide)
            records.Add(color->msaaCompanion->colorSide->tagRecord);
        records.Add(color->tagRecord);
    }
    CilDepthSide *depth = r.depthSide;
    const bool depthBuffer = depth && (r.usage & kResUsageDepth);
    if (depthBuffer) {
        records.First(depth->hizCompanion);
        records.Add(depth->tagRecord);
        records.First(depth->stencilCompanion);
        if (depth->msaaCompanion && depth->msaaCompanion->depthSide)
            records.Add(depth->msaaCompanion->depthSide->tagRecord);
        StencilRecords(records, depth->stencilCompanion);
    } else if ((r.usage & kResUsageStencil) && !(r.usage & kResUsageDepth)) {
        StencilRecords(records, &r);
    }
    if (r.tagSide)
        records.Add(r.tagSide->tagRecord);
    if (r.auxSide)
        records.Add(r.auxSide->record);
    for (uint32_t i = 0; i < records.count; i++) {
        CilAllocRecord *record = records.list[i];
        if (record->deviceEntries)
            osFreeMem(record->deviceEntries);
        record->deviceEntries = nullptr;
        record->deviceEntryCount = 0;
    }
}
