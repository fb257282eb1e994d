// Stand-in bodies for what the device calls in the layer that is not
// built yet: the GPU block pool and the fence memory (GPU memory), the math
// routine table (the software vertex path), the resource helpers of the
// engine synchronisation (the resource record and binding slots), the
// descriptor table (views) and the upload into a fresh allocation. Each says
// what it does instead.
#include "device/device.h"
#include "device/device_private.h"
#include "os/os.h"

struct __CilGpuPool {
    uint32_t bytes;     // what the pool will hold
    uint32_t blockSize; // bytes per block
};

// A pool record without GPU memory: the size it was asked for is kept.
__CilGpuPool *gpuPoolCreate(uint32_t bytes, uint32_t blockSize)
{
    __CilGpuPool *pool = nullptr;
    if (osAllocMem(sizeof *pool, kTagLongLived, reinterpret_cast<void **>(&pool)) != kOsOk)
        return nullptr;
    pool->bytes = bytes;
    pool->blockSize = blockSize;
    return pool;
}

void gpuPoolDestroy(__CilGpuPool *pool)
{
    osFreeMem(pool);
}

// No CPU features are detected; the routine table keeps its portable forms.
void mathDetectCpuFeatures(uint32_t *features)
{
    *features = 0;
}

void mathSelectRoutines(uint32_t) {}

// The resource record and binding slots are not built: no write is tracked,
// no wait is raised (as with "QxGDW_FlushPipePerDraw" at its default 1), and
// the full synchronisation of the resource helpers writes nothing.
void engTrackSurfaceFence(__CilDevice *, const void *, uint32_t) {}
void engEmitResourceWaits(__CilDevice *, const void *, uint32_t) {}
void engEmitFullSync(__CilDevice *, uint32_t **) {}

HRESULT cilWriteDescriptorTable(const void *, uint32_t **, __CilDevice *, uint32_t *)
{
    return E_NOTIMPL;
}

HRESULT cilUploadToNewAllocation(void *, __CilDevice *)
{
    return E_NOTIMPL;
}
