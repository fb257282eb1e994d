#pragma once
// Services the setters and the draw-time validation call that are not built
// yet. Each is a named placeholder (state/pending_services.cpp) under the
// name its own code will carry; each logs "(not built yet)" once. What each
// answers until then is said beside it: nothing is emitted, nothing is
// compiled, no surface is prepared.
#include <cstdint>

#include "d3dumddi.h"
#include "clear/clear.h"       // clears and the fast-clear state of targets at draw time
#include "device/draw_state.h" // the depth-culling control block
#include "pass/pass.h"     // the binding references and refresh of the common layer
#include "shader/shader.h" // code ranges and the linkage delta
#include "state/stage_resources.h" // the stage resources of a draw
#include "surface/surface.h" // compression state of targets

struct __CilDevice;
struct CilResource;
struct CilView;
struct CilAllocRecord;
struct DeviceStateBlock;
struct HardwareDevice;
struct HwResource;
struct HwShaderProgram;
struct HwStageRecord;

// ---- Common layer: shader variants, stage resources, linkage, surfaces --------------

// Chip 14: the per-target blend registers of the bound views; nothing is
// written until it is built.
void cilEmitTargetBlendState(uint32_t flags, uint32_t **cursor, __CilDevice *cil, CilView *const *views);
// The multi-GPU resource list: refreshes the bindings of the resources the
// GPU mask meets and drops the empty ones. The list is not built yet.
void RefreshMultiGpuResources(__CilDevice *cil, uint32_t gpuMask, uint32_t **cursor);

// ---- Front end: vertex fetch, draw-time shader binding, video ------------

// Builds the vertex-fetch program of the current vertex shader and
// declaration at the command cursor and keeps a copy in the cache entry;
// E_OUTOFMEMORY when the copy cannot be made (the program is still written).
HRESULT BuildVertexFetchProgram(HardwareDevice *hw, int32_t entry);
void EmitElementFetch(bool instanced, uint32_t stream, HardwareDevice *hw, uint32_t input, uint32_t type);
// Chip 14 (hw/shader_create.cpp): the pixel shader's variant for the
// current depth-compare and single-level samplers, compiled on first use.
HRESULT SelectPixelBoolVariant(HardwareDevice *hw);
// The draw-time shader binding (hw/shader_binding.cpp): the stage's dirty
// constants into the command stream, the immediate constants of older
// applications' programs, and the three per-draw halves of the work-arounds.
void UploadStageConstants(HardwareDevice *hw, HwStageRecord *stage);
void CopyImmediateConstants(HardwareDevice *hw, HwShaderProgram *program);
void BeginDrawShaderBinding(HardwareDevice *hw);
void EndDrawShaderBinding(HardwareDevice *hw);
void RestoreDrawTimeWorkarounds(HardwareDevice *hw);
