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
    X(CalcPrivateGeometryShaderWithStreamOutput)                                                             \
    X(CreateGeometryShaderWithStreamOutput)                                                                  \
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
// Geometry shaders with stream output: the arguments are the 10 form below
// DDI level 11 and the 11 form at it (read through NormalizeStreamOutputDecl).
// The shader code may be null (stream output without a geometry program).
SIZE_T APIENTRY CalcPrivateGeometryShaderWithStreamOutput(D3D10DDI_HDEVICE hDevice,
                                                          const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *args,
                                                          const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures);
void APIENTRY CreateGeometryShaderWithStreamOutput(D3D10DDI_HDEVICE hDevice,
                                                   const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *args,
                                                   D3D10DDI_HSHADER shader, D3D10DDI_HRTSHADER runtimeShader,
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

// A geometry shader's stream-output arguments in one form: the 11 form as
// it stands (entries in the 11 layout), or the 10 form with its entries
// marked by bit 31 of the count, the rasterized stream 0 and the strides
// derived from the entries' register masks.
inline constexpr uint32_t kStreamOutputTenLayout = 0x80000000;
inline constexpr uint32_t kStreamOutputBuffers = 4;
struct NormalizedStreamOutput {
    const UINT *shaderCode;
    const void *entries;
    uint32_t entryCount; // bit 31: the entries are in the 10 layout
    const UINT *strides;
    uint32_t strideCount;
    uint32_t rasterizedStream;
    uint32_t singleBuffer;                 // the shader record's single-buffer flag
    uint32_t highestStream;                // the largest stream number of the entries
    UINT ownStrides[kStreamOutputBuffers]; // the strides of the 10 form
};
// False when the arguments cannot be read (null, or an output slot of a
// 10-layout entry beyond the four buffers), or hold more entries than a
// stream-output description or more strides than there are buffers.
bool NormalizeStreamOutputDecl(const Device10 *device, const void *args, NormalizedStreamOutput *out);
