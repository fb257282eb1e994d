// The emission handlers not built yet: each is a named placeholder that
// writes nothing and logs its name with "(not built yet)" once, so a walk
// over the table runs every group in order without emitting. A handler that
// is built takes its line out of this list.
#include "hw/hw_device.h"

#define QX_PENDING_HANDLER(handler)                                                                          \
    void handler(HardwareDevice *, uint32_t)                                                                 \
    {                                                                                                        \
        QX_NOT_BUILT(#handler);                                                                              \
    }

QX_PENDING_HANDLER(EmitPrimitiveClass)
QX_PENDING_HANDLER(EmitStreamBuffers)
QX_PENDING_HANDLER(EmitIndexBuffer)
QX_PENDING_HANDLER(EmitStreamOffsets)
QX_PENDING_HANDLER(EmitFillMode)
QX_PENDING_HANDLER(EmitCullMode)
QX_PENDING_HANDLER(EmitClipEnable)
QX_PENDING_HANDLER(EmitZBias)
QX_PENDING_HANDLER(EmitDepthBias)
QX_PENDING_HANDLER(EmitSlopeScaleBias)
QX_PENDING_HANDLER(EmitScissor)
QX_PENDING_HANDLER(EmitAntialias)
QX_PENDING_HANDLER(EmitEdgeAntialias)
QX_PENDING_HANDLER(EmitLinePattern)
QX_PENDING_HANDLER(EmitShadeMode)
QX_PENDING_HANDLER(EmitLastPixel)
QX_PENDING_HANDLER(EmitPointSizeRange)
QX_PENDING_HANDLER(EmitPointSprite)
QX_PENDING_HANDLER(EmitWInfo)
QX_PENDING_HANDLER(EmitViewport)
QX_PENDING_HANDLER(EmitTexcoordWrap)
QX_PENDING_HANDLER(EmitTextureBinding)
QX_PENDING_HANDLER(EmitSamplerAddress)
QX_PENDING_HANDLER(EmitSamplerBorder)
QX_PENDING_HANDLER(EmitSamplerFilter)
QX_PENDING_HANDLER(EmitSamplerLodBias)
QX_PENDING_HANDLER(EmitSamplerSrgb)
QX_PENDING_HANDLER(EmitRenderTargets)
QX_PENDING_HANDLER(EmitTargetEnable)
QX_PENDING_HANDLER(EmitSampleMask)
QX_PENDING_HANDLER(EmitMultisample)
QX_PENDING_HANDLER(EmitBlendFunc)
QX_PENDING_HANDLER(EmitBlendEnable)
QX_PENDING_HANDLER(EmitBlendFactor)
QX_PENDING_HANDLER(EmitAlphaTestEnable)
QX_PENDING_HANDLER(EmitAlphaRef)
QX_PENDING_HANDLER(EmitAlphaFunc)
QX_PENDING_HANDLER(EmitFog)
QX_PENDING_HANDLER(EmitFogColor)
QX_PENDING_HANDLER(EmitDepthStencilControl)
QX_PENDING_HANDLER(EmitZRange)
QX_PENDING_HANDLER(EmitStencil)
QX_PENDING_HANDLER(EmitColorWriteMask)
QX_PENDING_HANDLER(EmitDither)
QX_PENDING_HANDLER(EmitSrgbWrite)
QX_PENDING_HANDLER(EmitTargetBlendState)
QX_PENDING_HANDLER(EmitBumpMatrix)
QX_PENDING_HANDLER(EmitBumpLuminance)
QX_PENDING_HANDLER(EmitTextureTransform)
QX_PENDING_HANDLER(EmitConvolution)
QX_PENDING_HANDLER(EmitTargetMode)
QX_PENDING_HANDLER(EmitAlphaToCoverage)
QX_PENDING_HANDLER(EmitMsaaAlphaTest)
QX_PENDING_HANDLER(EmitAlphaSkip)

// SG_SAMPLER_ELEMENT_INDEX has nothing to emit.
void EmitNothing(HardwareDevice *, uint32_t) {}
