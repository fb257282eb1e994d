// Which side parts a record carries: from the description and the device
// options for a resource being created, from the layout word for one being
// opened. The size rules and the carving both follow this plan.
#include "device/device.h"
#include "resource/record_plan.h"
#include "wire/private_data.h"

namespace
{

bool On(uint32_t option)
{
    return option != 0;
}

// Common to both plans: the sub-resource, slice and allocation-record counts.
void PlanBase(const __CilDevice *device, const ResRecordShape &shape, ResRecordPlan *plan)
{
    *plan = {};
    // Counts are kept in 64 bits, so the products the size rules form from them are computed in 64
    // bits as well.
    plan->subresources = shape.subresourceCount;
    plan->slices = resSliceCount(shape.subresourceCount, shape.depth);
    plan->systemMemory = shape.layout & kResLayoutSystemMemory;
    // System memory and per-sub-resource allocation give one record per sub-resource, otherwise
    // one record serves them all: 6 sub-resources need 6 records or 1.
    plan->allocRecords =
        (shape.usage & kResUsagePerSubresourceAlloc) || plan->systemMemory ? plan->subresources : 1;
    // On one GPU this stays 0 from the clearing above, which makes both the size rules and the
    // carving leave the per-GPU part out. The cast widens the product before it can wrap in 32
    // bits.
    if (device->gpuCount > 1)
        plan->perGpuBytes = uint64_t(device->gpuCount) * device->gpuBlockSize + kResGpuStateBytes;
}

// Colour fast-clear tags of a render target being created.
bool WantsColorTags(const __CilDevice *device, const ResRecordShape &shape)
{
    // Tested before the state bit, so a primary on several GPUs gets no tags even when that bit
    // asks for them.
    if ((shape.usage & kResUsagePrimary) && device->gpuCount > 1)
        return false;
    // The state bit settles it: option, sharing, kind, chip and video usage are not looked at.
    if (shape.state & kResStateColorTags)
        return true;
    const uint32_t chip = cilDeviceChipCode(device);
    return On(device->options.QxGDW_DAutoClear) && !(shape.state & kResStateShared) &&
           shape.kind != kResKindBuffer &&
           !(device->clientCode == kCilClientOpenGL && (shape.layout & kResLayoutOpened)) &&
           ((shape.usage & kResUsageTexture) || chip == kCilChip14 || chip == kCilChip16) &&
           !(shape.usage & kResUsageVideo);
}

} // namespace

// The carving steps through the slice entries with the same per-level rule, so the two must change
// together. Depth 8 with 5 sub-resources gives 8 + 4 + 2 + 1 + 1 = 16.
uint64_t resSliceCount(uint64_t subresources, uint32_t depth)
{
    if (depth <= 1)
        return subresources;
    // Levels from 32 on have one slice each.
    uint64_t slices = 0;
    // The bound of 32 also keeps the shift defined, since shifting a 32-bit value by 32 or more is
    // not.
    for (uint64_t i = 0; i < subresources && i < 32; i++) {
        const uint32_t d = depth >> i;
        slices += d > 1 ? d : 1;
    }
    return subresources > 32 ? slices + (subresources - 32) : slices;
}

void resPlanRecord(const __CilDevice *device, const ResRecordShape &shape, ResRecordPlan *plan)
{
    // Clears the whole plan, so it has to run before any part is set; parts not named below stay
    // off.
    PlanBase(device, shape, plan);
    if (plan->systemMemory)
        return;
    const bool multisampled = shape.layout & kResLayoutMultisample;
    // A staging record has side parts only for depth usage, and a stencil plane only next to a
    // depth side. It returns here, so no tags or multisample companions are planned.
    if (resStagingKind(shape.layout)) {
        plan->staging = true;
        plan->depthSide = shape.usage & kResUsageDepth;
        plan->stencil = plan->stencilCompanion = plan->depthSide && (shape.usage & kResUsageStencil);
        return;
    }
    if (shape.usage & kResUsageRenderTarget) {
        const bool tags = WantsColorTags(device, shape);
        plan->colorSide = true;
        plan->colorTags = tags;
        // The state bit keeps the companion even when the layout is not multisampled.
        plan->colorCompanion = multisampled || (shape.state & kResStateKeepsMsaaCompanion);
        plan->compression = plan->colorCompanion && On(device->options.QxGDW_MsaaSsfOptimization);
        plan->companionTags = plan->colorCompanion && tags;
    }
    if (shape.usage & kResUsageDepth) {
        plan->depthSide = plan->hiz = true;
        plan->depthCompanion = multisampled;
        plan->depthTags = On(device->options.QxGDW_ZAutoClear) || On(device->options.QxGDW_ZCompression);
    }
    if (shape.usage & kResUsageStencil) {
        plan->stencil = true;
        // Together with depth usage the stencil plane is a companion; without it the resource
        // itself is the plane.
        plan->stencilCompanion = shape.usage & kResUsageDepth;
        plan->stencilMsaa = multisampled;
        plan->stencilTags = On(device->options.QxGDW_SAutoClear);
    }
    plan->textureTags =
        On(device->textureTagSwitch) && (shape.usage & kResUsageTexture) && !(shape.usage & kResUsageTargets);
    plan->aux = shape.usage & kResUsageAuxBuffer;
}

HRESULT resPlanOpenRecord(const __CilDevice *device, ResRecordShape *shape, uint32_t openCount,
                          const CilOpenAllocation *openInfo, ResRecordPlan *plan)
{
    // The word comes from another process: only its defined bits are taken.
    if (openCount < 2 || openInfo == nullptr || openInfo[0].privateData == nullptr ||
        openInfo[0].privateDataSize < sizeof(__CilAllocPrivateData))
        return E_INVALIDARG;
    const uint32_t L = static_cast<const __CilAllocPrivateData *>(openInfo[0].privateData)->layoutWord;
    if (L & ~kLayoutWordDefined)
        return E_INVALIDARG;
    // Must precede the copy of usage below, so that the checks and the plan see the added bit.
    // Callers store the shape's usage back only on success.
    if (L & kLayoutWordStencil)
        shape->usage |= kResUsageStencil;
    const uint32_t usage = shape->usage;
    // Every allocation the word names needs a record in this one to land in.
    const bool colorParts = L & (kLayoutWordColorCompanion | kLayoutWordCompression |
                                 kLayoutWordCompanionTags | kLayoutWordColorTags);
    // These two are carved only behind the colour companion, so the word may not name them without
    // it.
    const bool companionParts = L & (kLayoutWordCompression | kLayoutWordCompanionTags);
    const bool depthParts =
        L & (kLayoutWordHiz | kLayoutWordDepthCompanion | kLayoutWordDepthTags | kLayoutWordStencil);
    const bool stencilParts = L & (kLayoutWordStencilCompanion | kLayoutWordStencilTags);
    if ((colorParts && !(usage & kResUsageRenderTarget)) ||
        (companionParts && !(L & kLayoutWordColorCompanion)) || (depthParts && !(usage & kResUsageDepth)) ||
        (stencilParts && !(usage & kResUsageStencil)))
        return E_INVALIDARG;

    PlanBase(device, *shape, plan);
    const uint32_t main = L & kLayoutWordMainMask;
    // One allocation per side bit on top of the main ones: a main count of 1 with three side bits
    // needs at least 4 opened allocations.
    const uint32_t named = main + static_cast<uint32_t>(__builtin_popcount(L & kLayoutWordSideMask));
    if (main == 0 || main > plan->allocRecords || named > openCount)
        return E_INVALIDARG;

    // Staging stays false for an opened record, so its parts follow usage and the word.
    if (usage & kResUsageRenderTarget) {
        plan->colorSide = true;
        plan->colorTags = L & kLayoutWordColorTags;
        plan->colorCompanion = plan->openSpare = L & kLayoutWordColorCompanion;
        plan->compression = L & kLayoutWordCompression;
        plan->companionTags = L & kLayoutWordCompanionTags;
    }
    if (usage & kResUsageDepth) {
        plan->depthSide = true;
        plan->hiz = L & kLayoutWordHiz;
        plan->depthCompanion = L & kLayoutWordDepthCompanion;
        plan->depthTags = L & kLayoutWordDepthTags;
    }
    if (usage & kResUsageStencil) {
        plan->stencil = true;
        plan->stencilCompanion = usage & kResUsageDepth;
        // The word's stencil companion bit means the multisample companion here; the plan's own
        // stencilCompanion follows from usage alone.
        plan->stencilMsaa = L & kLayoutWordStencilCompanion;
        plan->stencilTags = L & kLayoutWordStencilTags;
    }
    plan->textureTags = L & kLayoutWordTextureTags;
    plan->aux = L & kLayoutWordAux;
    return S_OK;
}
