#pragma once
// What a driver reaches of the Direct3D 9 runtime's own object in
// "d3d9.dll": Direct3DCreate9 by name, the object's method table (Release
// at entry 2, GetAdapterIdentifier at entry 5) and the adapter identifier
// record it fills.
#include <cstdint>

#include "ntdef.h"

typedef struct _D3DADAPTER_IDENTIFIER9 {
    char Driver[512];
    char Description[512];
    char DeviceName[32];
    LARGE_INTEGER DriverVersion;
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
    GUID DeviceIdentifier;
    DWORD WHQLLevel;
} D3DADAPTER_IDENTIFIER9;

struct IDirect3D9 {
    void *const *lpVtbl; // the method table
};

inline constexpr uint32_t kD3d9ReleaseEntry = 2;
inline constexpr uint32_t kD3d9GetAdapterIdentifierEntry = 5;
inline constexpr UINT D3D_SDK_VERSION = 32;

typedef IDirect3D9 *(WINAPI *PFN_Direct3DCreate9)(UINT SDKVersion);
typedef ULONG(WINAPI *PFN_IDirect3D9_Release)(IDirect3D9 *self);
typedef HRESULT(WINAPI *PFN_IDirect3D9_GetAdapterIdentifier)(IDirect3D9 *self, UINT Adapter, DWORD Flags,
                                                             D3DADAPTER_IDENTIFIER9 *pIdentifier);
