// GenerateMipSubLevels: the lower levels of one face of a texture from its
// top level, by the common layer's mip generation. On a linked device the
// face's levels are brought to the GPUs that generate them first, and the
// generated levels are recorded as those GPUs' writes.
#include "blit/blit.h"
#include "ddi/d3d9_device.h"
#include "hw/copies.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kHintSharedByAllGpus = 0x400; // usage word 1 bit 10

} // namespace

HRESULT HwGenerateMipSubLevels_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_GENERATEMIPSUBLEVELS *>(a);
    const uint32_t face = uint32_t(b);
    if (!arg)
        return E_INVALIDARG;
    HwResource *texture = hwResourceOf(arg->hResource);
    if (!texture || !texture->record.subresources)
        return E_INVALIDARG;
    CilResource &r = texture->record;
    const uint32_t levels = r.mipCount ? r.mipCount : 1;
    const uint32_t first = face * levels;
    if (face >= 6 || uint64_t(face + 1) * levels > r.subresourceCount)
        return E_INVALIDARG;

    __CmDevice &cm = hw->device->cm;
    const uint32_t saved = cm.targetMask;
    uint32_t copyMask = 1;
    hwMarkAllChanged(hw);
    // The face's levels as a texture view: the request the common layer's
    // generation reads.
    CilView view = {};
    view.kind = kCilViewShaderResource;
    view.resource = &r;
    view.dimension = r.kind;
    view.firstSubresource = first;
    view.levels = levels;
    view.slices = 1;
    view.format = r.format;
    const CilMipRequest mips = {&view, uint32_t(arg->Filter)};

    if (hw->gpuCount > 1) {
        const bool shared = (r.hints & kHintSharedByAllGpus) != 0;
        const uint32_t m = shared ? hw->gpuMask : saved;
        CoherenceRequest request = {texture, first, m, 0};
        const uint32_t stale = StaleGpus(texture, first);
        if (shared ? stale != 0 : (stale & m) != 0)
            ResolveSubresourceAcrossGpus(hw, &request);
        else if (TrackedForUses(texture))
            WaitCrossGpuFences(hw, &request);
        for (uint32_t level = 0; level < levels; level++) {
            request.subresource = first + level;
            MarkSubresourceCurrentOnGpus(hw, &request);
        }
        if (shared) {
            cm.targetMask = hw->gpuMask;
        } else {
            request.mask = hw->gpuMask & ~m;
            for (uint32_t level = 1; level < levels; level++) {
                request.subresource = first + level;
                MarkSubresourceStaleOnGpus(hw, &request);
            }
        }
        copyMask = m;
    }

    const HRESULT result = resGenerateMips(hw->cil, &mips);

    if (hwLinked(hw) && hw->cil->options.QxGDW_MULTIG_EnableHwEventSync && TrackedForUses(texture) &&
        copyMask)
        for (uint32_t g = 0; g < hw->gpuCount; g++) {
            if (!(copyMask & 1u << g))
                continue;
            for (uint32_t level = 1; level < levels; level++)
                RecordGpuUse(hw, texture, first + level, g, true);
            cm.targetMask = 1u << g;
            EmitCrossGpuFence(hw, g);
        }
    if (hw->gpuCount > 1)
        cm.targetMask = saved;
    return result;
}
