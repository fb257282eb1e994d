#pragma once
// Draw-time state validation: the marked state turned into register packets
// in the direct-write window, always in the same order, then every mark
// cleared. No step reserves or checks space: the window is the context's
// direct area, which the worst case (every mark set) fits, and the draw
// checks what was written before it reserves. A failure keeps every mark.
#include <cstdint>

#include "device/hw_device10.h"

HRESULT ValidateDrawState10(HardwareDevice10 *hw);
HRESULT BeginDrawValidation(HardwareDevice10 *hw);
HRESULT EndDrawValidation(HardwareDevice10 *hw);
void EmitDrawPrologue(HardwareDevice10 *hw);
void EmitInputAssemblerState(HardwareDevice10 *hw);

// The cached state blocks (state_caches.cpp).
void EmitStateCombination(HardwareDevice10 *hw);
void EmitRenderTargetListC14(HardwareDevice10 *hw);
HRESULT EmitShaderLinkageState(HardwareDevice10 *hw);
// The 52-byte linkage key of the bound stages.
void LinkageKey10(const HardwareDevice10 *hw, uint32_t key[13]);

// The closing word of the input-assembler step.
inline constexpr uint32_t kInputAssemblerClose = 0x54005C01;
inline constexpr uint32_t kIndexOffsetHeader = 0x25005C00; // 23:0

// The emitters of the stages, the input assembler's buffers, stream output,
// the rasterizer, the output merger and the state tail, and the draw's
// later hooks (named placeholders: emitters_pending.cpp).
void RefreshPixelShaderVariant(HardwareDevice10 *hw);
void EmitVertexBufferBases(HardwareDevice10 *hw);
void EmitVertexBufferOffsets(HardwareDevice10 *hw);
void EmitVertexBufferStrides(HardwareDevice10 *hw);
void EmitIndexBufferState(HardwareDevice10 *hw);
void EmitVertexShaderStage(HardwareDevice10 *hw);
void EmitGeometryShaderStage(HardwareDevice10 *hw);
void EmitStreamOutputState(HardwareDevice10 *hw);
void EmitRasterizerState(HardwareDevice10 *hw);
uint64_t EmitPixelShaderStage(HardwareDevice10 *hw);
void EmitOutputMergerState(HardwareDevice10 *hw, uint32_t pixelValue);
void EmitStateTail(HardwareDevice10 *hw);
void EmitVsResources(HardwareDevice10 *hw);
void EmitGsResources(HardwareDevice10 *hw);
void EmitPsResources(HardwareDevice10 *hw);
void PrepareLinkedDraw(HardwareDevice10 *hw);
void SaveLinkedScratchState(HardwareDevice10 *hw);
// The bounds emulation of vertex fetches (the draw routine runs it for the
// profile that asks for it): an indexed draw with a negative base vertex
// that would fetch outside a vertex buffer is gathered on the CPU into
// temporary buffers and drawn non-indexed (true: bindings replaced, the
// arguments rewritten); absurd base-vertex and start-instance values are
// clamped to the data that exists. A failed lock or temporary buffer
// leaves the draw as issued. The restore form puts the replaced bindings
// back; the draw routine always pairs them.
bool EmulateVertexFetchBounds(HardwareDevice10 *hw, bool *indexed, uint32_t count, uint32_t instances,
                              uint32_t *startIndex, int32_t *baseVertex, uint32_t *startInstance);
void RestoreVertexFetchBounds(HardwareDevice10 *hw);
// An indexed draw's start index above 0x1FFFFFFE past the bound index data
// becomes the indices available + 1; true when it was rewritten.
bool ClampStartIndex(HardwareDevice10 *hw, uint32_t *startIndex);
void SyncWideTexelTargets(HardwareDevice10 *hw);
