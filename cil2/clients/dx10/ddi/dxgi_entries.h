#pragma once
// The seven DXGI entries of a device, in the runtime's order.
//
// Input policy: every entry checks its device handle (a refused one answers
// E_OUTOFMEMORY from Present and Blt, E_INVALIDARG from the others, without
// a report) and every resource handle it is given (E_INVALIDARG); null
// resource or status arrays are E_INVALIDARG; the rotation checks every
// resource and its flags before anything is exchanged.
#include "d3d10umddi.h"

HRESULT APIENTRY DxgiPresent(DXGI_DDI_ARG_PRESENT *args);
HRESULT APIENTRY DxgiGetGammaCaps(DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS *args);
HRESULT APIENTRY DxgiSetDisplayMode(DXGI_DDI_ARG_SETDISPLAYMODE *args);
HRESULT APIENTRY DxgiSetResourcePriority(DXGI_DDI_ARG_SETRESOURCEPRIORITY *args);
HRESULT APIENTRY DxgiQueryResourceResidency(DXGI_DDI_ARG_QUERYRESOURCERESIDENCY *args);
HRESULT APIENTRY DxgiRotateResourceIdentities(DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES *args);
HRESULT APIENTRY DxgiBlt(DXGI_DDI_ARG_BLT *args);
