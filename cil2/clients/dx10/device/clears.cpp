// Clears of render-target and depth-stencil views and mip generation on the
// hardware device (see device/views.h).
#include <cstring>

#include "blit/blit.h"
#include "clear/clear.h"
#include "device/clear_colour.h"
#include "device/linked/linked_resources.h"
#include "device/resources.h"
#include "device/views.h"

namespace
{

// Carries out render-target clears, depth-stencil clears and mip generation by building a request
// record and passing it to the shared resClear or resGenerateMips. The entry points read their
// arguments from untyped words, which ClearArg casts back to pointers. Each then holds a
// TargetMaskScope10 until it returns and, on a multi-GPU device, runs its coherency step before
// the operation itself.
template <typename T> T *ClearArg(const Hw10Args *args, uint32_t i)
{
    return reinterpret_cast<T *>(args->word[i]);
}

// The record's view, channel masks and range: a buffer view's elements as
// the first row, else the whole texture view.
void StartClear(CilClearArgs *c, CilView *v)
{
    // Zeroing comes first, because fields not set afterwards are expected to read as zero.
    std::memset(c, 0, sizeof *c);
    c->colorViews[0] = v;
    for (uint32_t &mask : c->writeMasks)
        mask = 0xF;
    if (v->dimension == kResKindBuffer) {
        c->left = int32_t(v->Word(kView10FirstElement));
        // The right edge is exclusive: first element 10 with 5 elements gives 10 to 15 on a single
        // row.
        c->right = int32_t(v->Word(kView10FirstElement) + v->elementCount);
        c->bottom = 1;
    } else {
        c->clearControl = kClearWhole;
    }
}

} // namespace

HRESULT ClearRenderTargetViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    View10 *object = ClearArg<View10>(args, 0);
    const float *colour = ClearArg<const float>(args, 1);
    CilView *v = ViewRecord10(object);
    const TargetMaskScope10 scope(hw);
    if (hw->multiGpu)
        ClearTargetCoherency(hw, v);
    CilClearArgs c;
    StartClear(&c, v);
    // Added with OR, since StartClear may already have set kClearWhole.
    c.clearControl |= kClearColor;
    // A wide-texel companion holds the four-component form of its
    // three-component texels (DXGI 6-8 become 2-4).
    const uint32_t format = object->format;
    const bool wide = ViewCompanion10(object) && (format == 6 || format == 7 || format == 8);
    // With a companion, format 7 packs as 3, so alpha fills the fourth word. Bytes the packer does
    // not write keep the zeros from StartClear.
    PackClearColor(colour, wide ? format - 4 : format, c.colorValues[0]);
    resClear(hw->cil, &c);
    if (ViewCompanion10(object))
        SyncWideTexelShadowForTarget(hw, object, true);
    return S_OK;
}

HRESULT ClearDepthStencilViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    View10 *object = ClearArg<View10>(args, 0);
    const uint32_t flags = uint32_t(args->word[1]);
    const uint32_t depthBits = uint32_t(args->word[2]);
    const uint32_t stencil = uint32_t(args->word[3]);
    CilView *v = ViewRecord10(object);
    const TargetMaskScope10 scope(hw);
    if (hw->multiGpu)
        ClearDepthCoherency(hw, v);
    CilClearArgs c;
    std::memset(&c, 0, sizeof c);
    c.depthView = v;
    for (uint32_t &mask : c.writeMasks)
        mask = 0xF;
    c.clearControl = kClearWhole;
    // The word carries the bits of a float, so they are copied, not converted: 1.0 arrives as
    // 0x3F800000.
    std::memcpy(&c.depthValue, &depthBits, 4);
    c.stencilValue = stencil & 0xFF;
    if (flags & D3D10_DDI_CLEAR_DEPTH)
        c.clearControl |= kClearDepth;
    const CilResource *r = v->resource;
    // A stencil request takes effect only when the resource has a stencil companion; depthSide is
    // tested first because it may be null.
    if ((flags & D3D10_DDI_CLEAR_STENCIL) && r->depthSide && r->depthSide->stencilCompanion)
        c.clearControl |= kClearStencil;
    return resClear(hw->cil, &c);
}

HRESULT GenMipsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    CilView *v = ViewRecord10(ClearArg<View10>(args, 0));
    const TargetMaskScope10 scope(hw);
    if (hw->multiGpu)
        GenMipsCoherency(hw, v);
    const uint32_t slices = v->slices;
    // A cube counts six faces per slice, so 2 slices become 12 while the mips are generated.
    if (v->dimension == kResKindCube)
        v->slices = slices * 6;
    const CilMipRequest request = {v, 2};
    const HRESULT result = resGenerateMips(hw->cil, &request);
    // The view outlives this call, so its count is put back on failure too; otherwise the next
    // call would multiply it by six again.
    v->slices = slices;
    return result;
}
