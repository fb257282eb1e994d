// The four view routines (views.h).
#include "hw/views.h"

#include "hw/hw_context.h"
#include "view/view.h"

namespace
{

// The common layer's client code of this driver.
constexpr uint32_t kViewClientCode = 0x40000;

// Shared by the four public routines: it fills a record from the hardware context's allocator and
// lets the common layer's initialiser for the kind accept or refuse it. On success the caller
// holds the record; on refusal it is freed here, so a null result leaves nothing to release.
CilView *MakeView(__GlHwContext *hw, CilResource *resource, uint32_t kind, uint32_t dimension,
                  uint32_t firstSubresource, uint32_t firstSlice, uint32_t levels, uint32_t slices, uint32_t format)
{
    if (!hw || !resource)
        return nullptr;
    auto *view = static_cast<CilView *>(hw->os.allocate(nullptr, sizeof(CilView)));
    if (!view)
        return nullptr;
    *view = CilView{};
    view->kind = kind;
    view->resource = resource;
    view->dimension = dimension;
    view->firstSubresource = firstSubresource;
    view->firstSlice = firstSlice;
    view->levels = levels;
    view->slices = slices;
    view->format = format;
    const CilViewRequest request = {kViewClientCode, 0, view};
    // Any kind other than render target or depth/stencil goes to the shader-resource initialiser,
    // so a new kind needs its own branch here.
    const HRESULT made = kind == kCilViewRenderTarget   ? resInitRenderTargetView(&hw->device.cil, &request)
                         : kind == kCilViewDepthStencil ? resInitDepthStencilView(&hw->device.cil, &request)
                                                        : resInitShaderResourceView(&hw->device.cil, &request);
    if (FAILED(made)) {
        hw->os.free(nullptr, view);
        return nullptr;
    }
    return view;
}

// Level + slice x levels, or no sub-resource (all ones) when that does not
// fit 32 bits; the initialiser refuses it.
uint32_t SubresourceOf(const CilResource *resource, uint32_t slice, uint32_t level)
{
    // Widened before the multiply so that a large product shows up in the range check instead of
    // wrapping to a valid-looking index. With 10 levels, slice 2 and level 3 give 3 + 2 x 10 = 23.
    // A null resource counts as having no levels, which leaves the level alone.
    const uint64_t n = uint64_t(level) + uint64_t(slice) * (resource ? resource->mipCount : 0);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

} // namespace

uint32_t __glHwViewDimensionOf(uint32_t glTarget)
{
    // Array targets share the dimension of their plain form; the slice count passed to the view
    // tells them apart.
    switch (glTarget) {
    case 0x0DE0: // GL_TEXTURE_1D
    case 0x8C18: // GL_TEXTURE_1D_ARRAY
        return kResKind1D;
    case 0x0DE1: // GL_TEXTURE_2D
    case 0x84F5: // GL_TEXTURE_RECTANGLE
    case 0x8C1A: // GL_TEXTURE_2D_ARRAY
        return kResKind2D;
    case 0x806F: // GL_TEXTURE_3D
        return kResKindVolume;
    case 0x8513: // GL_TEXTURE_CUBE_MAP
        return kResKindCube;
    case 0x8C2A: // GL_TEXTURE_BUFFER
        return kResKindBuffer;
    default:
        return 0;
    }
}

CilView *__glHwCreateRenderTargetView(__GlHwContext *hw, CilResource *resource, uint32_t format, uint32_t slice,
                                      uint32_t level, uint32_t firstSlice, uint32_t arraySize)
{
    // Checked before the call because the resource's kind is read while the arguments are formed,
    // ahead of MakeView's own null check.
    if (!resource)
        return nullptr;
    return MakeView(hw, resource, kCilViewRenderTarget, resource->kind, SubresourceOf(resource, slice, level),
                    firstSlice, 1, arraySize, format);
}

CilView *__glHwCreateDepthStencilView(__GlHwContext *hw, CilResource *resource, uint32_t format, uint32_t slice,
                                      uint32_t level, uint32_t firstSlice, uint32_t arraySize)
{
    // The dimension is 2D whatever the resource's kind. A null resource passes through
    // SubresourceOf unharmed and is turned away by MakeView.
    return MakeView(hw, resource, kCilViewDepthStencil, kResKind2D, SubresourceOf(resource, slice, level),
                    firstSlice, 1, arraySize, format);
}

CilView *__glHwCreateDepthStencilViewAll(__GlHwContext *hw, CilResource *resource, uint32_t format)
{
    return MakeView(hw, resource, kCilViewDepthStencil, kResKind2D, 0, 0, 1, 1, format);
}

CilView *__glHwCreateShaderResourceView(__GlHwContext *hw, CilResource *resource, uint32_t format,
                                        uint32_t glTarget, uint32_t arraySize, uint32_t levelCount)
{
    const uint32_t dimension = __glHwViewDimensionOf(glTarget);
    if (!dimension)
        return nullptr;
    // A cube map ignores the caller's arraySize: passing 6 still gives a view of 1 slice.
    return MakeView(hw, resource, kCilViewShaderResource, dimension, 0, 0, levelCount,
                    dimension == kResKindCube ? 1 : arraySize, format);
}
