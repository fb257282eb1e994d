#pragma once
// A test's "d3d9.dll": the runtime module as the loader lists it in every
// process that uses Direct3D 9, exporting Direct3DCreate9. Its object's
// method table (eight entries) lies in a read-only page; Release counts,
// GetAdapterIdentifier fills the identifier the test set, or fails with the
// result the test asks for. Absent until Install, gone again after Remove
// (the object and its table stay for the process, as a loaded runtime's do).
#include <cstdint>

#include "d3d9_runtime_object.h"
#include "sim/export.h"

namespace simd3d9
{

SIM_API void InstallRuntimeModule();
SIM_API void RemoveRuntimeModule();
// The identifier GetAdapterIdentifier answers, and a failure (0: none).
SIM_API void SetAdapterIdentifier(const D3DADAPTER_IDENTIFIER9 &identifier);
SIM_API void FailAdapterIdentifier(HRESULT result);
// Direct3DCreate9 answers null while set.
SIM_API void FailCreate(bool fail);
// Objects made and releases seen since the last install.
SIM_API uint32_t CreateCalls();
SIM_API uint32_t ReleaseCalls();
// Direct3DCreate9 of the "d3d9.dll" the loader lists (found with
// GetModuleHandleA and GetProcAddress, as an application finds it); null
// when the module or its export is missing.
SIM_API IDirect3D9 *CreateThroughLoader();
// The object's method table.
SIM_API void *const *RuntimeMethodTable();
// The runtime's own GetAdapterIdentifier (what entry 5 holds unpatched).
SIM_API void *RuntimeGetAdapterIdentifier();

} // namespace simd3d9
