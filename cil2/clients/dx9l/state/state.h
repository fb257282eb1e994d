#pragma once
// The state area of the hardware device: the dirty bookkeeping, the
// draw-time validation and the state setters that the method table names.
//
// Setters take the runtime's argument records as the DDI entries hand them
// on. Indices in them are bounded before use: a stream of 16 or above, a
// render-target slot of 4 or above, a clip plane of 6 or above and a
// constant range running past its file answer E_INVALIDARG and store
// nothing; render states, stages and values outside what a setter knows are
// dropped with S_OK.
#include <cstdint>

#include "ntdef.h"
#include "state/state_groups.h"

struct HardwareDevice;
struct D3D9FloatDirty;
typedef uintptr_t HwWord;

// ---- Dirty bookkeeping (dirty.cpp) ------------------------------------------------------

// Zeroes the bookkeeping and takes each group's pass from the table.
void InitStatePasses(HardwareDevice *hw);
// Marks every group with its full mask and everything the draw validates as
// changed, so that the next draw emits the whole state.
void MarkAllStateDirty(HardwareDevice *hw);
// Marks constants start to start + count - 1 (inside 0-255) and their pages.
void MarkConstantsDirty(uint32_t count, uint32_t start, D3D9FloatDirty *file);

// ---- Validation (validate.cpp) ----------------------------------------------------------

// The draw-time validation: its steps in order, the first failure ends it
// and leaves the marks of the steps after it in place. The walk over the
// dirty groups uses the table given (the device's own by default).
HRESULT ValidateDrawState(HardwareDevice *hw, const StateGroupRow *table = kStateEmissionTable);
// Runs every dirty group's handler, pass by pass, and clears the lists.
void RunDirtyGroups(HardwareDevice *hw, const StateGroupRow *table);
void DeriveRasterState(HardwareDevice *hw);
// The vertex-fetch step and the end step of validation, which the replay
// validation of the draw path runs too.
HRESULT EmitVertexFetchProgram(HardwareDevice *hw);
// Shader variants (variant_constants.cpp): the vertex and pixel key words and
// the draw-state sources the variant lookup reads, and the refresh of a bound
// variant's driver-generated constants, its code uploaded again when a word
// changed.
void PrepareVertexVariantInputs(HardwareDevice *hw);
void PreparePixelVariantInputs(HardwareDevice *hw);
HRESULT RefreshVariantConstants(HardwareDevice *hw, HwStageRecord *stage);
void FinishDrawState(HardwareDevice *hw);
// A derived key word takes its new value; true when it changed or the device
// is forced.
bool UpdateKeyWord(HardwareDevice *hw, uint32_t *word, uint32_t value);

// ---- Method-table entries ---------------------------------------------------------------

#define QX_STATE_METHOD(name) HRESULT Hw##name##_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
QX_STATE_METHOD(SetRenderState)
QX_STATE_METHOD(UpdateWInfo)
QX_STATE_METHOD(SetTextureStageState)
QX_STATE_METHOD(SetTexture)
QX_STATE_METHOD(SetPixelShader)
QX_STATE_METHOD(SetPixelShaderConst)
QX_STATE_METHOD(SetStreamSourceUm)
QX_STATE_METHOD(SetIndices)
QX_STATE_METHOD(SetIndicesUm)
QX_STATE_METHOD(SetVertexShaderConst)
QX_STATE_METHOD(SetViewport)
QX_STATE_METHOD(SetZRange)
QX_STATE_METHOD(SetClipPlane)
QX_STATE_METHOD(SetVertexShader)
QX_STATE_METHOD(SetVertexShaderDecl)
QX_STATE_METHOD(SetVertexShaderConstI)
QX_STATE_METHOD(SetVertexShaderConstB)
QX_STATE_METHOD(SetScissorRect)
QX_STATE_METHOD(SetStreamSource)
QX_STATE_METHOD(SetStreamSourceFreq)
QX_STATE_METHOD(SetRenderTarget)
QX_STATE_METHOD(SetDepthStencil)
QX_STATE_METHOD(SetPixelShaderConstI)
QX_STATE_METHOD(SetPixelShaderConstB)
#undef QX_STATE_METHOD

// ---- Emission helpers ---------------------------------------------------------------

// Replaces (R, G, B) by (Cb, Y, Cr) and sets A to 1.0.
void RgbToYCbCr(float color[4]);
// Table fog: the 64 factors and the table geometry for table mode 1 (over
// [0, 1]) or 2 (over the w range); nothing on chip 14.
void BuildFogTable(HardwareDevice *hw, uint32_t tableMode);

// Converts a packed colour key by the format of the texture bound at stage
// 0-7 into the pixel key's three floats; nothing without a texture.
void ConvertColorKey(HardwareDevice *hw, uint32_t value, uint32_t stage);
