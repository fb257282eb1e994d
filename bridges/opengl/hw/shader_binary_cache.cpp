// The shader-binary caches: the driver-wide one, shared by every context of
// the process under its own lock, and one per hardware context. Both are
// hash tables of 148-byte entries with 8-byte keys in 64 buckets, grown in
// blocks of 8 entries.
#include "hw/driver.h"
#include "os/os.h"

namespace
{

constexpr HashCreateParams kShaderBinaryTable = {kGlShaderBinaryEntryBytes, 8, 64, 8, kHashGrowWhenFull};

} // namespace

__CilHashTable *__glShaderBinaryTableCreate()
{
    return hashCreate(&kShaderBinaryTable);
}

__GlShaderBinaryCache *__glShaderBinaryCacheCreate()
{
    __GlShaderBinaryCache *cache = nullptr;
    if (osAllocMem(sizeof *cache, kTagGeneral, reinterpret_cast<void **>(&cache)) != kOsOk)
        return nullptr;
    cache->table = __glShaderBinaryTableCreate();
    if (!cache->table) {
        osFreeMem(cache);
        return nullptr;
    }
    InitializeCriticalSection(&cache->lock);
    return cache;
}

void __glShaderBinaryCacheDestroy(__GlShaderBinaryCache *cache)
{
    if (!cache)
        return;
    DeleteCriticalSection(&cache->lock);
    hashDestroy(cache->table);
    osFreeMem(cache);
}
