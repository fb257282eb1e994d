#pragma once
// The DDI view entries: sizing, creation and destruction of render-target,
// depth-stencil and shader-resource views, their clears and mip generation.
// Each checks the device and its handles (ddi/handles.h), checks the view's
// format against the device's format level and its dimension's words
// against the resource, fills the handle part and the view record's header,
// and calls the hardware device's method.
#include "ddi/handles.h"

#define D3D10_VIEW_ENTRIES(X)                                                                                \
    X(CalcPrivateShaderResourceViewSize)                                                                     \
    X(CreateShaderResourceView)                                                                              \
    X(DestroyShaderResourceView)                                                                             \
    X(CalcPrivateRenderTargetViewSize)                                                                       \
    X(CreateRenderTargetView)                                                                                \
    X(DestroyRenderTargetView)                                                                               \
    X(CalcPrivateDepthStencilViewSize)                                                                       \
    X(CreateDepthStencilView)                                                                                \
    X(DestroyDepthStencilView)                                                                               \
    X(ClearRenderTargetView)                                                                                 \
    X(ClearDepthStencilView)                                                                                 \
    X(GenMips)

SIZE_T APIENTRY CalcPrivateShaderResourceViewSize(D3D10DDI_HDEVICE hDevice,
                                                  const D3D10DDIARG_CREATESHADERRESOURCEVIEW *args);
void APIENTRY CreateShaderResourceView(D3D10DDI_HDEVICE hDevice,
                                       const D3D10DDIARG_CREATESHADERRESOURCEVIEW *args,
                                       D3D10DDI_HSHADERRESOURCEVIEW view,
                                       D3D10DDI_HRTSHADERRESOURCEVIEW runtimeView);
void APIENTRY DestroyShaderResourceView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADERRESOURCEVIEW view);
SIZE_T APIENTRY CalcPrivateRenderTargetViewSize(D3D10DDI_HDEVICE hDevice,
                                                const D3D10DDIARG_CREATERENDERTARGETVIEW *args);
void APIENTRY CreateRenderTargetView(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATERENDERTARGETVIEW *args,
                                     D3D10DDI_HRENDERTARGETVIEW view,
                                     D3D10DDI_HRTRENDERTARGETVIEW runtimeView);
void APIENTRY DestroyRenderTargetView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRENDERTARGETVIEW view);
SIZE_T APIENTRY CalcPrivateDepthStencilViewSize(D3D10DDI_HDEVICE hDevice,
                                                const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *args);
void APIENTRY CreateDepthStencilView(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *args,
                                     D3D10DDI_HDEPTHSTENCILVIEW view,
                                     D3D10DDI_HRTDEPTHSTENCILVIEW runtimeView);
void APIENTRY DestroyDepthStencilView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILVIEW view);
void APIENTRY ClearRenderTargetView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRENDERTARGETVIEW view, FLOAT *colour);
void APIENTRY ClearDepthStencilView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILVIEW view, UINT flags,
                                    FLOAT depth, UINT8 stencil);
void APIENTRY GenMips(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADERRESOURCEVIEW view);

// The shared structure's view-format override (ddi/frame_stats.cpp): true
// when the published structure asks for the substitute format.
bool GetShareStruct(Device10 *device, uint32_t *overrideFormat);
