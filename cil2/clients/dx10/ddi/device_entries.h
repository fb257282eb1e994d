#pragma once
// The device-level DDI entries that go straight to the hardware device:
// destruction, flush, table relocation, the format questions and the
// deferred-context and command-list entries of the 11 interface. Each first
// checks the device handle; an invalid one returns at once (sizes answer
// 0xFFFFFFFF). A command list is accepted only when the device lists it and
// its tag word is "ALST".
#include "ddi/handles.h"

// X(name) for every entry here, named as its slot without "pfn".
#define D3D10_DEVICE_LEVEL_ENTRIES(X)                                                                        \
    X(DestroyDevice)                                                                                         \
    X(Flush)                                                                                                 \
    X(RelocateDeviceFuncs)                                                                                   \
    X(CheckFormatSupport)                                                                                    \
    X(CheckMultisampleQualityLevels)                                                                         \
    X(CommandListExecute)                                                                                    \
    X(CheckDeferredContextHandleSizes)                                                                       \
    X(CalcDeferredContextHandleSize)                                                                         \
    X(CalcPrivateDeferredContextSize)                                                                        \
    X(CreateDeferredContext)                                                                                 \
    X(AbandonCommandList)                                                                                    \
    X(CalcPrivateCommandListSize)                                                                            \
    X(CreateCommandList)                                                                                     \
    X(DestroyCommandList)

void APIENTRY DestroyDevice(D3D10DDI_HDEVICE hDevice);
void APIENTRY Flush(D3D10DDI_HDEVICE hDevice);
void APIENTRY RelocateDeviceFuncs(D3D10DDI_HDEVICE hDevice, D3D10DDI_DEVICEFUNCS *funcs);
void APIENTRY CheckFormatSupport(D3D10DDI_HDEVICE hDevice, DXGI_FORMAT format, UINT *caps);
void APIENTRY CheckMultisampleQualityLevels(D3D10DDI_HDEVICE hDevice, DXGI_FORMAT format, UINT samples,
                                            UINT *levels);
void APIENTRY CommandListExecute(D3D10DDI_HDEVICE hDevice, D3D11DDI_HCOMMANDLIST list);
void APIENTRY CheckDeferredContextHandleSizes(D3D10DDI_HDEVICE hDevice, UINT *count,
                                              D3D11DDI_HANDLESIZE *sizes);
SIZE_T APIENTRY CalcDeferredContextHandleSize(D3D10DDI_HDEVICE hDevice, D3D11DDI_HANDLETYPE type,
                                              void *handle);
SIZE_T APIENTRY CalcPrivateDeferredContextSize(D3D10DDI_HDEVICE hDevice,
                                               const D3D11DDIARG_CALCPRIVATEDEFERREDCONTEXTSIZE *args);
void APIENTRY CreateDeferredContext(D3D10DDI_HDEVICE hDevice, const D3D11DDIARG_CREATEDEFERREDCONTEXT *args);
void APIENTRY AbandonCommandList(D3D10DDI_HDEVICE hDevice);
SIZE_T APIENTRY CalcPrivateCommandListSize(D3D10DDI_HDEVICE hDevice,
                                           const D3D11DDIARG_CREATECOMMANDLIST *args);
void APIENTRY CreateCommandList(D3D10DDI_HDEVICE hDevice, const D3D11DDIARG_CREATECOMMANDLIST *args,
                                D3D11DDI_HCOMMANDLIST list, D3D11DDI_HRTCOMMANDLIST rtList);
void APIENTRY DestroyCommandList(D3D10DDI_HDEVICE hDevice, D3D11DDI_HCOMMANDLIST list);
