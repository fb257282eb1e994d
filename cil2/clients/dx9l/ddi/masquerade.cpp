// The vendor masquerade: for applications whose profile asks for it, the
// Direct3D 9 runtime in the same process reports another adapter identity.
// Entry 5 (GetAdapterIdentifier) of the runtime object's method table is
// replaced by a routine that calls the runtime's own and then overwrites the
// driver name, vendor ID and device ID; the table's page is made writable
// only for the store and its protection put back.
//
// Only the table entry is replaced: no code of another module is rewritten,
// whatever the profile's method bit says. A failing protection change leaves
// everything as it was. The replacement is installed once while the driver
// is loaded and taken out again when the driver is unloaded, so that the
// runtime never calls into a module that is gone.
#include <cstring>

#include "d3d9_runtime_object.h"
#include "ddi/d3d9_device.h"
#include "windows.h"

namespace
{

// Stand-in identities of no real product.
struct Identity {
    const char *driver;
    DWORD vendorId, deviceId;
};
constexpr Identity kIdentities[4] = {
    {nullptr, 0, 0},
    {"qxaltum1.dll", 0xF1A0, 0x0101},
    {"qxaltum1.dll", 0xF1A0, 0x0102},
    {"qxaltum2.dll", 0xF2B0, 0x0201},
};
constexpr uint32_t kTableEntries = 6;

struct MasqueradeState {
    uint32_t identity;
    uint32_t installed;
    uint32_t reentered; // the driver's own Direct3DCreate9 call is running
    void **table;
    PFN_IDirect3D9_GetAdapterIdentifier runtime;
};
MasqueradeState g_masquerade;

HRESULT WINAPI ReplacedGetAdapterIdentifier(IDirect3D9 *self, UINT adapter, DWORD flags,
                                            D3DADAPTER_IDENTIFIER9 *identifier)
{
    const MasqueradeState &m = g_masquerade;
    if (!m.runtime)
        return E_FAIL;
    const HRESULT result = m.runtime(self, adapter, flags, identifier);
    const Identity &id = kIdentities[m.identity & 3];
    if (result >= 0 && identifier && id.driver) {
        std::strncpy(identifier->Driver, id.driver, sizeof identifier->Driver - 1);
        identifier->Driver[sizeof identifier->Driver - 1] = 0;
        identifier->VendorId = id.vendorId;
        identifier->DeviceId = id.deviceId;
    }
    return result;
}

// Stores one entry of the method table under a temporary write permission.
bool StoreEntry(void **table, uint32_t entry, void *value)
{
    DWORD old = 0;
    if (!VirtualProtect(table, kTableEntries * sizeof(void *), PAGE_READWRITE, &old))
        return false;
    table[entry] = value;
    DWORD ignored = 0;
    VirtualProtect(table, kTableEntries * sizeof(void *), old, &ignored);
    return true;
}

} // namespace

uint32_t InstallVendorMasquerade(const D3D9Adapter *adapter)
{
    MasqueradeState &m = g_masquerade;
    if (m.reentered)
        return 1;
    const uint32_t identity = uint32_t(d3d9ProfileFlags(adapter ? adapter->profile : nullptr) & 3);
    if (identity == m.identity)
        return 1;
    if (!m.installed) {
        HMODULE runtime = GetModuleHandleW(u"d3d9.dll");
        if (!runtime)
            return 0;
        auto create = reinterpret_cast<PFN_Direct3DCreate9>(
            reinterpret_cast<void (*)()>(GetProcAddress(runtime, "Direct3DCreate9")));
        if (!create)
            return 0;
        m.reentered = 1;
        IDirect3D9 *object = create(D3D_SDK_VERSION);
        m.reentered = 0;
        if (!object || !object->lpVtbl)
            return 0;
        void **table = const_cast<void **>(object->lpVtbl);
        auto release = reinterpret_cast<PFN_IDirect3D9_Release>(table[kD3d9ReleaseEntry]);
        void *saved = table[kD3d9GetAdapterIdentifierEntry];
        const bool stored = StoreEntry(table, kD3d9GetAdapterIdentifierEntry,
                                       reinterpret_cast<void *>(ReplacedGetAdapterIdentifier));
        if (stored) {
            m.runtime = reinterpret_cast<PFN_IDirect3D9_GetAdapterIdentifier>(saved);
            m.table = table;
            m.installed = 1;
        }
        release(object);
        if (!stored)
            return 0;
    }
    m.identity = identity;
    return 1;
}

void RemoveVendorMasquerade()
{
    MasqueradeState &m = g_masquerade;
    if (m.installed &&
        m.table[kD3d9GetAdapterIdentifierEntry] == reinterpret_cast<void *>(ReplacedGetAdapterIdentifier) &&
        !StoreEntry(m.table, kD3d9GetAdapterIdentifierEntry, reinterpret_cast<void *>(m.runtime)))
        return; // still needed: the runtime keeps calling it
    m = {};
}
