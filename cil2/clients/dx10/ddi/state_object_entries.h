/*
 * Lists the state-object and element-layout entries twice: as names in a macro, from which
 * tables.cpp fills the device-function table, and as the prototypes those names resolve to. Each
 * kind of object follows one sequence: the runtime asks for a size, supplies that much memory
 * behind the handle, has the object created in it and later destroyed. The sizing and creation
 * entries must therefore agree on the layout of that memory. The two helpers at the end produce
 * the forms the hardware device is given, and do so without a device.
 */
#pragma once
// The DDI entries of state objects and element layouts: sizing, creation
// (the description copied into the handle record, the hardware device's
// block built behind it) and destruction, with the 10.0 blend description
// converted to the 10.1 layout and the element summary with its limits.
#include "ddi/handles.h"

// Applies X to each entry name. tables.cpp expands it to t.pfnName = Name, so a name here needs
// both a function of exactly that name and a table field with the pfn prefix. An entry left off
// the list would keep its placeholder, which does no work.
#define D3D10_STATE_OBJECT_ENTRIES(X)                                                                        \
    X(CalcPrivateElementLayoutSize)                                                                          \
    X(CreateElementLayout)                                                                                   \
    X(DestroyElementLayout)                                                                                  \
    X(CalcPrivateBlendStateSize)                                                                             \
    X(CreateBlendState)                                                                                      \
    X(DestroyBlendState)                                                                                     \
    X(CalcPrivateDepthStencilStateSize)                                                                      \
    X(CreateDepthStencilState)                                                                               \
    X(DestroyDepthStencilState)                                                                              \
    X(CalcPrivateRasterizerStateSize)                                                                        \
    X(CreateRasterizerState)                                                                                 \
    X(DestroyRasterizerState)                                                                                \
    X(CalcPrivateSamplerSize)                                                                                \
    X(CreateSampler)                                                                                         \
    X(DestroySampler)

// The sizing entries answer 0xFFFFFFFF for an invalid device handle, and this one also for
// unusable arguments. A usable answer covers the record, the hardware block and the copied
// elements.
SIZE_T APIENTRY CalcPrivateElementLayoutSize(D3D10DDI_HDEVICE hDevice,
                                             const D3D10DDIARG_CREATEELEMENTLAYOUT *args);
// The creation entries return nothing: a failure reaches the runtime through the device's error
// report, and the object is then not listed.
void APIENTRY CreateElementLayout(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEELEMENTLAYOUT *args,
                                  D3D10DDI_HELEMENTLAYOUT layout, D3D10DDI_HRTELEMENTLAYOUT runtimeLayout);
void APIENTRY DestroyElementLayout(D3D10DDI_HDEVICE hDevice, D3D10DDI_HELEMENTLAYOUT layout);
// 'desc' has the 10.0 type at every level, but above 10.0 it must point at the 10.1 structure.
// Null is accepted here, not in CreateBlendState.
SIZE_T APIENTRY CalcPrivateBlendStateSize(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_BLEND_DESC *desc);
void APIENTRY CreateBlendState(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_BLEND_DESC *desc,
                               D3D10DDI_HBLENDSTATE state, D3D10DDI_HRTBLENDSTATE runtimeState);
void APIENTRY DestroyBlendState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HBLENDSTATE state);
SIZE_T APIENTRY CalcPrivateDepthStencilStateSize(D3D10DDI_HDEVICE hDevice,
                                                 const D3D10_DDI_DEPTH_STENCIL_DESC *desc);
void APIENTRY CreateDepthStencilState(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_DEPTH_STENCIL_DESC *desc,
                                      D3D10DDI_HDEPTHSTENCILSTATE state,
                                      D3D10DDI_HRTDEPTHSTENCILSTATE runtimeState);
void APIENTRY DestroyDepthStencilState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILSTATE state);
SIZE_T APIENTRY CalcPrivateRasterizerStateSize(D3D10DDI_HDEVICE hDevice,
                                               const D3D10_DDI_RASTERIZER_DESC *desc);
void APIENTRY CreateRasterizerState(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_RASTERIZER_DESC *desc,
                                    D3D10DDI_HRASTERIZERSTATE state,
                                    D3D10DDI_HRTRASTERIZERSTATE runtimeState);
void APIENTRY DestroyRasterizerState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRASTERIZERSTATE state);
SIZE_T APIENTRY CalcPrivateSamplerSize(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_SAMPLER_DESC *desc);
void APIENTRY CreateSampler(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_SAMPLER_DESC *desc,
                            D3D10DDI_HSAMPLER sampler, D3D10DDI_HRTSAMPLER runtimeSampler);
// Unbinds the sampler from the shader stages before it is destroyed, so it can call the stages'
// setters.
void APIENTRY DestroySampler(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSAMPLER sampler);

// The 10.0 blend description in the 10.1 layout: independent blending on,
// each enabled target carrying the shared factors, every target its own
// write mask.
void ConvertBlendDesc10(const D3D10_DDI_BLEND_DESC &in, D3D10_1_DDI_BLEND_DESC *out);
// The summary of an element array: highest input register + 1 and the mask
// of input slots (mod 32).
void SummarizeElementLayout(const D3D10DDIARG_INPUT_ELEMENT_DESC *elements, uint32_t count,
                            ElementSummary *out);
