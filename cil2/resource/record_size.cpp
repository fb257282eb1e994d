// The size rules of the resource record: the fixed part, the sub-resource
// and slice arrays, the allocation records and, by the plan, every side part,
// summed in 64 bits. A record that does not fit 32 bits is refused.
#include "device/device.h"
#include "resource/record_plan.h"
#include "resource/resource.h"

namespace
{

ResRecordShape ShapeOf(const CilResourceDesc &d)
{
    return {d.usage, d.hints, d.layout, d.state, d.kind, d.subresourceCount, d.depth};
}

} // namespace

HRESULT resPlannedSize(const ResRecordPlan &p, uint32_t *size)
{
    const uint64_t N = p.subresources;
    // Per-GPU state of the owner (and of a stencil plane): refuse before it
    // can wrap, as no block that large exists.
    if (p.perGpuBytes && N > 0xFFFFFFFFull / p.perGpuBytes)
        return E_INVALIDARG;
    const uint64_t G = p.perGpuBytes * N;
    const uint64_t X = 52 * p.slices + 72 * N; // slice entries and sub-resource records
    const uint64_t side = 80 + 8 * N;          // side allocation record and its ranges
    const uint64_t companion = X + 420;        // fixed part, arrays, one allocation record

    uint64_t s = X + kResFixedBytes + 72 * p.allocRecords;
    if (!p.systemMemory && p.staging) {
        if (p.depthSide)
            s += 24 + G;
        if (p.stencilCompanion)
            s += companion + 24 + G;
    } else if (!p.systemMemory) {
        if (p.colorSide) {
            s += 24 + p.colorTags * side;
            if (p.colorCompanion)
                s += companion + 24 + p.openSpare * 72 * N + (p.compression + p.companionTags) * side;
        }
        if (p.depthSide)
            s += 24 + p.hiz * companion + p.depthCompanion * (companion + 24) + p.depthTags * side;
        if (p.stencil)
            s += p.stencilCompanion * companion + p.stencilMsaa * (companion + 24) + 24 +
                 p.stencilTags * side + G;
        if (p.textureTags)
            s += 88 + 8 * N;
        if (p.aux)
            s += sizeof(CilAuxSide);
        s += G;
    }
    if (s > 0xFFFFFFFFull)
        return E_INVALIDARG;
    *size = uint32_t(s);
    return S_OK;
}

HRESULT resGetRecordSize(__CilDevice *device, CilResourceDesc *desc, uint32_t *size)
{
    if (desc->openCount > 1)
        return resGetOpenRecordSize(device, desc, size);
    resChooseMultisample(device, desc->kind, desc, nullptr);
    ResRecordPlan plan;
    resPlanRecord(device, ShapeOf(*desc), &plan);
    return resPlannedSize(plan, size);
}

HRESULT resGetOpenRecordSize(__CilDevice *device, CilResourceDesc *desc, uint32_t *size)
{
    ResRecordShape shape = ShapeOf(*desc);
    ResRecordPlan plan;
    const HRESULT hr = resPlanOpenRecord(device, &shape, desc->openCount, desc->openInfo, &plan);
    if (FAILED(hr))
        return hr;
    desc->usage = shape.usage;
    return resPlannedSize(plan, size);
}
