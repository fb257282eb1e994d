#pragma once
// The Direct3D shim: its adapter and device records, the forwarder tables
// and the escape it sends after each device creation.
#include <stdint.h>

#include "d3d10umddi.h"
#include "d3dumddi_device.h"
#include "windows.h"

struct qxumwrapAdapter9 {
    UINT interfaceVersion;
    UINT runtimeVersion;
    D3DDDI_ADAPTERCALLBACKS callbacks; // the real driver is given this copy
    UINT driverVersion;
    HANDLE realAdapter;
    D3DDDI_ADAPTERFUNCS real; // written by the real driver
    HANDLE runtimeAdapter;
    HMODULE library; // this adapter's reference to the real driver
};

struct qxumwrapAdapter10 {
    UINT interfaceVersion;
    UINT runtimeVersion;
    D3D10DDI_ADAPTERCALLBACKS callbacks;
    D3D10DDI_HADAPTER realAdapter;
    D3D10DDI_ADAPTERFUNCS real;
    D3D10DDI_HRTADAPTER runtimeAdapter;
    HMODULE library;
};

struct qxumwrapDevice9 {
    HANDLE realDevice;
    D3DDDI_DEVICEFUNCS real; // the real driver's entries, as many as the shim wraps
};

// At the start of the runtime's device memory; the real driver's device
// follows it.
struct alignas(16) qxumwrapDevice10 {
    qxumwrapAdapter10 *adapter;
    UINT interfaceVersion;
    UINT runtimeVersion;
    D3D10DDI_HRTDEVICE hRTDevice;
    D3D10DDI_HDEVICE realDevice;
    D3D10_1DDI_DEVICEFUNCS real;
    DXGI_DDI_BASE_FUNCTIONS dxgi;
};

// The exports.
extern "C" __attribute__((visibility("default"))) HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER *open);
extern "C" __attribute__((visibility("default"))) HRESULT APIENTRY
OpenAdapter10(D3D10DDIARG_OPENADAPTER *open);

// The forwarder tables: every entry of each table in the platform's order.
extern const D3DDDI_DEVICEFUNCS g_umwForwarders9;
extern const D3D10_1DDI_DEVICEFUNCS g_umwForwarders10;
extern const DXGI_DDI_BASE_FUNCTIONS g_umwForwardersDxgi;

// Direct3D 9 device entries the shim wraps: the Windows Vista table, or
// from Windows 7 on the whole table the drivers fill there.
uint32_t umwDevice9Entries();

// The hybrid request after a device creation: true when the device may stay.
bool umwHybridStep();

int umwSendDriverEscape(uint32_t code, uint32_t inputSize, const void *input, uint32_t outputSize,
                        void *output);
int umwSendUtilEscape(HDC dc, uint32_t code, uint32_t inputSize, const void *input, uint32_t outputSize,
                      void *output);
bool umwBindKmtThunks();
// Lets gdi32 go again (at process detach).
void umwUnbindKmtThunks();
bool umwFindMakerDisplayDevice(char (&name)[260]);
HDC umwCreateMakerDisplayDc();
