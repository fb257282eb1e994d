// The test's "d3d9.dll" runtime module: one IDirect3D9 object per process
// whose method table sits in a page of its own made read-only, so that a
// driver must change its protection to replace an entry.
#include "sim/d3d9_runtime_module.h"

#include <cstring>
#include <map>
#include <string>

#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

// Simulates a d3d9.dll whose Direct3DCreate9 hands out one shared IDirect3D9 object and counts
// creations and releases. InstallRuntimeModule clears the counts and forced failures and registers
// the export; CreateThroughLoader then reaches it as an application would, by module handle and
// export name. The method table is built on the first successful creation and stays for the life
// of the process, so an entry replaced in it outlasts a reinstall.
constexpr uint32_t kEntries = 8;

struct ModuleState {
    D3DADAPTER_IDENTIFIER9 identifier{};
    HRESULT failure = 0;
    bool failCreate = false;
    uint32_t creates = 0, releases = 0;
    void **table = nullptr;
    IDirect3D9 object{};
};

// Allocated once and not deleted, so the object and its table pointer stay valid while other
// statics are being destroyed.
ModuleState &State()
{
    static ModuleState *state = new ModuleState;
    return *state;
}

char g_moduleBase; // the module handle: an address of the module's own

HRESULT WINAPI QueryInterface(IDirect3D9 *, const void *, void **out)
{
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}
ULONG WINAPI AddRef(IDirect3D9 *)
{
    return 1;
}
// Counts the call and frees nothing: the object is shared, and the next creation returns the same
// address.
ULONG WINAPI Release(IDirect3D9 *)
{
    State().releases++;
    return 0;
}
HRESULT WINAPI Unused(IDirect3D9 *)
{
    return E_NOTIMPL;
}
UINT WINAPI GetAdapterCount(IDirect3D9 *)
{
    return 1;
}
HRESULT WINAPI GetAdapterIdentifier(IDirect3D9 *, UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9 *identifier)
{
    ModuleState &s = State();
    // A forced failure comes before the argument checks, so it is the answer even to a bad adapter
    // number.
    if (s.failure)
        return s.failure;
    if (!identifier || adapter != 0)
        return HRESULT(0x8876086C); // D3DERR_INVALIDCALL
    *identifier = s.identifier;
    return S_OK;
}

template <typename F> void *Entry(F f)
{
    return reinterpret_cast<void *>(f);
}

IDirect3D9 *WINAPI Direct3DCreate9(UINT sdkVersion)
{
    ModuleState &s = State();
    // A refused creation is not counted, and it leaves the table unbuilt if none exists yet.
    if (s.failCreate || sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    if (!s.table) {
        s.table = static_cast<void **>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!s.table)
            return nullptr;
        // The order is the interface's own: IUnknown's three methods come first, and
        // GetAdapterIdentifier must stay at index 5, where callers reach it by position. Unused
        // holds the places between.
        void *const entries[kEntries] = {
            Entry(QueryInterface),       Entry(AddRef), Entry(Release), Entry(Unused), Entry(GetAdapterCount),
            Entry(GetAdapterIdentifier), Entry(Unused), Entry(Unused)};
        // Copied while the page is still writable; after the protection change below this write
        // would fault.
        std::memcpy(s.table, entries, sizeof entries);
        DWORD old = 0;
        VirtualProtect(s.table, 4096, PAGE_READONLY, &old);
        s.object.lpVtbl = s.table;
    }
    s.creates++;
    return &s.object;
}

} // namespace

namespace simd3d9
{

// Resets the counts and failures. The identifier and the method table are left as they were.
void InstallRuntimeModule()
{
    ModuleState &s = State();
    s.creates = s.releases = 0;
    s.failure = 0;
    s.failCreate = false;
    simwin32::AddNamedModule("d3d9.dll", &g_moduleBase, {{"Direct3DCreate9", Entry(Direct3DCreate9)}});
}

void RemoveRuntimeModule()
{
    simwin32::RemoveLinkedModule(&g_moduleBase);
}

void SetAdapterIdentifier(const D3DADAPTER_IDENTIFIER9 &identifier)
{
    State().identifier = identifier;
}

void FailAdapterIdentifier(HRESULT result)
{
    State().failure = result;
}

void FailCreate(bool fail)
{
    State().failCreate = fail;
}

uint32_t CreateCalls()
{
    return State().creates;
}

uint32_t ReleaseCalls()
{
    return State().releases;
}

IDirect3D9 *CreateThroughLoader()
{
    HMODULE module = GetModuleHandleA("d3d9.dll");
    auto create = reinterpret_cast<PFN_Direct3DCreate9>(
        reinterpret_cast<void (*)()>(module ? GetProcAddress(module, "Direct3DCreate9") : nullptr));
    return create ? create(D3D_SDK_VERSION) : nullptr;
}

// Null until the first successful Direct3DCreate9.
void *const *RuntimeMethodTable()
{
    return State().table;
}

void *RuntimeGetAdapterIdentifier()
{
    return Entry(GetAdapterIdentifier);
}

} // namespace simd3d9
