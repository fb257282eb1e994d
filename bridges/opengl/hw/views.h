#pragma once
// Views of resources for the other hardware parts: render-target,
// depth/stencil and shader-resource views built by the common layer's view
// initialisers in records from the hardware context's allocation callback.
// Each returns the view, or null (with nothing left made) when the record
// cannot be made or the initialiser refuses the view for its resource.
#include <cstdint>

struct __GlHwContext;
struct CilResource;
struct CilView;

// Level 'level' of array slice 'slice' (sub-resource level + slice x the
// resource's levels), from 'firstSlice' on, 'arraySize' slices.
CilView *__glHwCreateRenderTargetView(__GlHwContext *hw, CilResource *resource, uint32_t format, uint32_t slice,
                                      uint32_t level, uint32_t firstSlice, uint32_t arraySize);
CilView *__glHwCreateDepthStencilView(__GlHwContext *hw, CilResource *resource, uint32_t format, uint32_t slice,
                                      uint32_t level, uint32_t firstSlice, uint32_t arraySize);
// The whole first level of a 2D depth/stencil resource.
CilView *__glHwCreateDepthStencilViewAll(__GlHwContext *hw, CilResource *resource, uint32_t format);
// A texture's view by its GL target, 'levelCount' levels from level 0 (a
// cube map's array size is 1).
CilView *__glHwCreateShaderResourceView(__GlHwContext *hw, CilResource *resource, uint32_t format,
                                        uint32_t glTarget, uint32_t arraySize, uint32_t levelCount);
// The resource dimension of a GL texture target (0 for none).
uint32_t __glHwViewDimensionOf(uint32_t glTarget);
