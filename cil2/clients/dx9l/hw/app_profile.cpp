// LoadAppProfile: the running module's profile record made again from the
// device profile database ("QxDApp.cfg"), parsed once into the caller's
// cache, and copied over the common-layer device's record when that record
// has room for it. Any failure leaves the old record in place.
#include <cstring>

#include "device/device.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "profile/profile_db.h"
#include "profile/profile_os.h"

namespace
{

// Moves a pointer into the temporary record to the same place in the copy.
template <typename T> T *Rebase(T *pointer, const void *from, uint64_t bytes, void *to)
{
    const auto at = reinterpret_cast<uintptr_t>(pointer), base = reinterpret_cast<uintptr_t>(from);
    if (!pointer || at < base || at - base >= bytes)
        return nullptr;
    return reinterpret_cast<T *>(static_cast<uint8_t *>(to) + (at - base));
}

} // namespace

// a: the cached database (in/out, __CilProfileDb **); b: the allocator
// context of the cache (the common layer's heap takes none).
HRESULT HwLoadAppProfile_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto **cache = reinterpret_cast<__CilProfileDb **>(a);
    if (!cache || !hw->cilCreated)
        return E_FAIL;
    __CilDevice *cil = hw->cil;
    if (!*cache && FAILED(profLoadDatabase(cil, kProfDeviceDatabaseName, cilSimulatorMode, cache)))
        return E_FAIL;
    const uint64_t size = profAppEntrySize(*cache, profOsServices());
    if (size == 0 || size > 0xFFFFFFFFu)
        return E_FAIL;
    void *block = nullptr;
    if (osAllocMem(uint32_t(size), kTagGeneral, &block) != 0)
        return E_OUTOFMEMORY;
    auto *fresh = static_cast<__CilAppProfile *>(block);
    HRESULT status = profApply(*cache, fresh, uint32_t(size), profOsServices());
    __CilAppProfile *current = cil->profile;
    if (SUCCEEDED(status) && (!current || uint64_t(current->recordSize) < size))
        status = E_FAIL;
    if (SUCCEEDED(status)) {
        std::memcpy(current, fresh, size_t(size));
        current->fileName = Rebase(fresh->fileName, fresh, size, current);
        current->directory = Rebase(fresh->directory, fresh, size, current);
    }
    osFreeMem(block);
    return status;
}
