#pragma once
// The surfaces the next draw renders into and reads from, the register set
// of a context's first make-current, the state translation before a draw
// and the register emitters of the fragment output and the rasterizer, all
// writing through the hardware context's reserved command span.
#include <cstdint>
#include <cstring>

#include "hw/state_groups.h"
#include "wire/register_packet.h"

struct __GlContext;
struct __GlHwContext;
struct CilView;
struct __SvcAllocation;

// ---- Command span ----------------------------------------------------------
// Reserves dwords in the current GPU context and points the span at them;
// false (span cleared) without space.
bool __glHwReserveCommands(__GlHwContext *hw, uint32_t dwords);
bool __glHwReserveCommandsForDraw(__GlHwContext *hw, uint32_t dwords);
// Commits what lies between the span's start and write position; refuses
// (commits nothing, answers false) a span written past its reservation.
bool __glHwCommitCommands(__GlHwContext *hw);
// Reserves reserve + count dwords, copies count dwords from staging into
// them and commits them.
bool __glHwCommitCopiedCommands(__GlHwContext *hw, uint32_t reserve, const uint32_t *staging, uint32_t count);

// Register packets at the span's write position: one masked register
// (header, value, mask), or count plain values.
inline void __glHwPutMasked(__GlHwStateGroups &g, uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    uint32_t *at = g.commandWrite;
    at[0] = MakeRegisterWriteHeader(1, block, reg);
    at[1] = value & mask;
    at[2] = mask;
    g.commandWrite = at + 3;
}
inline void __glHwPutPlain(__GlHwStateGroups &g, uint32_t block, uint32_t reg, const uint32_t *values,
                           uint32_t count)
{
    uint32_t *at = g.commandWrite;
    at[0] = MakeRegisterWriteHeader(count, block, reg) & ~1u;
    std::memcpy(at + 1, values, count * sizeof(uint32_t));
    g.commandWrite = at + 1 + count;
}

// An allocation reference (record null: a patch entry without storage) of
// the address dword at 'at': made at once in the command buffer, or kept
// until a staged draw span is copied there. False when neither can take it.
bool __glHwReferenceAt(__GlHwContext *hw, uint32_t kind, __SvcAllocation *record, uint32_t index, uint32_t write,
                       uint32_t byteOffset, uint32_t *at);

// ---- Targets ---------------------------------------------------------------
void __glHwBindColorTarget(__GlHwContext *hw, CilView *view, uint32_t slot);
void __glHwBindDepthTarget(__GlHwContext *hw, CilView *view);
void __glHwUpdateTargetSize(__GlHwContext *hw, CilView *depth, CilView *stencil, CilView *colour);
void __glHwSetRenderTargets(__GlHwContext *hw, uint8_t mode1, const uint8_t modes23[2], uint8_t fourth,
                            CilView *const colour[8], CilView *depth, CilView *stencil, uint32_t validatorWord);
void __glHwSetReadSurfaces(__GlHwContext *hw, uint8_t flip, const uint8_t flags[2], CilView *colour,
                           CilView *depth, CilView *stencil);
void __glHwResetStateTracking(__GlHwContext *hw);
// The start state of the first make-current; false when the span or the
// scratch allocation fails.
bool __glHwEmitContextStartState(__GlHwContext *hw);
uint32_t __glHwWrapMode(uint32_t mode);
uint32_t __glHwMipFilter(uint32_t filter);
uint32_t __glHwCompareFunc(uint32_t index);
void __glHwUpdateAlphaOverride(__GlHwContext *hw, __GlContext *gc);
// Keeps the stage-enable registers off while a wide colour target (format
// word & 0xFF0 above 0x400) is bound; the stage-enable flag bits 0-1 ask for
// them, bit 2 says they are on.
void __glHwCheckWideTargets(__GlHwContext *hw);
// The format class of a view (the low bits of its format word), 7 without one.
uint32_t __glHwViewClass(const CilView *view);

// ---- Translation -----------------------------------------------------------
// Creation-time state of the translation (the fixed-state cache); false when
// the cache cannot be made. The term frees it.
bool __glHwInitStateArea(__GlHwContext *hw, uint32_t family);
void __glHwTermStateArea(__GlHwContext *hw);
uintptr_t __glHwValidateState(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
void __glHwTranslateRenderState(__GlContext *gc);
// The stencil-operation code word the key is built from, reduced.
uint32_t __glHwStencilCodeWord(const __GlContext *gc);
uint32_t __glHwStencilOpCode(uint32_t op);
uint32_t __glHwPrimitiveCode(uint32_t mode);

// ---- Fragment output --------------------------------------------------------
void __glHwEmitOutputState(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitMultisampleState(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitColorMask(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitStencilState(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitDepthFunc(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitDepthBounds(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitAlphaTest(__GlContext *gc, __GlHwContext *hw);
// The 8-bit reference and compare function the chip's alpha test needs for
// the GL reference and function.
void __glHwAdjustAlphaRef(uint32_t *reference, uint32_t *func);
void __glHwEmitBlendState(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitColorClamp(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitTargetOutputControl(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitRenderTargets(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitTargetKey(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitFragmentKill(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitColorWriteDisable(__GlContext *gc, __GlHwContext *hw);
uint32_t __glHwBlendFactor(uint32_t factor);
uint32_t __glHwBlendEquation(uint32_t equation);
// Dwords __glHwEmitOutputState and __glHwEmitRasterState may write at
// most: what the draw validation reserves for them.
uint32_t __glHwOutputStateDwords();
uint32_t __glHwRasterStateDwords();
// The 16-bit sample-mask register value for a coverage request.
uint32_t __glHwSampleMask(bool coverage, float value, bool invert, uint32_t samples, uint32_t target0Samples);

// ---- Rasterizer ------------------------------------------------------------
void __glHwEmitRasterState(__GlHwContext *hw, __GlContext *gc);
void __glHwEmitViewport(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitDepthRange(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitScissor(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitCullState(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitPolygonMode(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitPolygonOffset(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitPolygonOffsetEnable(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitLineWidth(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitSmoothLineState(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitLineStipple(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitShadeModel(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitPointSprite(__GlContext *gc, __GlHwContext *hw);
