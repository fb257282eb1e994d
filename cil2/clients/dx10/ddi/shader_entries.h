#pragma once
// The DDI shader entries: sizing, creation and destruction of vertex,
// geometry, pixel, hull, domain and compute shaders. Each creation copies
// the application's tokens behind the hardware record, so the shader keeps
// no pointer into the runtime's memory, and calls the hardware device's
// method, which checks the tokens before it compiles them.
#include "ddi/handles.h"

#define D3D10_SHADER_ENTRIES(X)                                                                              \
    X(CalcPrivateShaderSize)                                                                                 \
    X(CreateVertexShader)                                                                                    \
    X(CreateGeometryShader)                                                                                  \
    X(CreatePixelShader)                                                                                     \
    X(DestroyShader)                                                                                         \
    X(CalcPrivateTessellationShaderSize)                                                                     \
    X(CreateHullShader)                                                                                      \
    X(CreateDomainShader)                                                                                    \
    X(CreateComputeShader)

SIZE_T APIENTRY CalcPrivateShaderSize(D3D10DDI_HDEVICE hDevice, const UINT *code,
                                      const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures);
void APIENTRY CreateVertexShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                 D3D10DDI_HRTSHADER runtimeShader,
                                 const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures);
void APIENTRY CreateGeometryShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                   D3D10DDI_HRTSHADER runtimeShader,
                                   const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures);
void APIENTRY CreatePixelShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                D3D10DDI_HRTSHADER runtimeShader,
                                const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures);
void APIENTRY DestroyShader(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADER shader);
SIZE_T APIENTRY CalcPrivateTessellationShaderSize(D3D10DDI_HDEVICE hDevice, const UINT *code,
                                                  const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *signatures);
void APIENTRY CreateHullShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                               D3D10DDI_HRTSHADER runtimeShader,
                               const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *signatures);
void APIENTRY CreateDomainShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                 D3D10DDI_HRTSHADER runtimeShader,
                                 const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *signatures);
void APIENTRY CreateComputeShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                  D3D10DDI_HRTSHADER runtimeShader);

// Named placeholder of later work: the pixel shader's scan for the
// one-dimensional textures served from constant buffers (finds none).
void ScanPixelShaderForTex1D(Device10 *device, Shader10 *shader);
