// Job buffers: allocated once per owner and reused, locked whole.
#include <cstring>

#include "mm/mm.h"
#include "video/job/job_private.h"

namespace
{

using namespace videojob;


} // namespace

// Creates a job's reference list and buffers on demand and takes them down again, with null tests
// that let callers repeat any step: whatever already exists is kept, whatever is gone is skipped.
// The handle in VideoBuffer ties the calls together, since allocation fills it, locking may
// replace it, unlocking names it and freeing clears it. Locking and unlocking also need the
// device's command manager.
HRESULT EnsureVideoJobReferences(VideoJob *job)
{
    if (job->references)
        return S_OK;
    void *block = nullptr;
    if (osAllocMem(kVideoJobMaxReferences * sizeof(VideoJobReference), kVideoJobTag, &block) != kOsOk)
        return E_OUTOFMEMORY;
    job->references = static_cast<VideoJobReference *>(block);
    job->referenceCount = 0;
    return S_OK;
}

void ReleaseVideoJobReferences(VideoJob *job)
{
    osFreeMem(job->references);
    job->references = nullptr;
    job->referenceCount = 0;
}

HRESULT AllocVideoBuffer(VideoBuffer *buffer, VideoJob *job, uint32_t size)
{
    if (buffer->handle)
        return S_OK;
    __CilAllocRequest request = {};
    request.size = size;
    request.placement = kCilPlaceLocal;
    request.allocKind = job->bufferType;
    request.target = buffer;
    const HRESULT status = cilCreateAllocation(&request, job->device);
    // A failed buffer also costs the job its reference list, so EnsureVideoJobReferences must run
    // again before references can be stored.
    if (FAILED(status))
        ReleaseVideoJobReferences(job);
    return status;
}

HRESULT FreeVideoBuffer(VideoBuffer *buffer, VideoJob *job)
{
    if (!buffer->handle)
        return S_OK;
    cilDestroyAllocation(buffer, job->device);
    std::memset(buffer, 0, sizeof *buffer);
    return S_OK;
}

// Success shows in *cpu, not in the status: a missing handle, a missing command manager and a
// failed lock all return S_OK with *cpu null, so test the pointer before writing.
HRESULT LockVideoBuffer(VideoBuffer *buffer, void **cpu, VideoJob *job, uint32_t discard)
{
    *cpu = nullptr;
    if (!buffer->handle || !job->device || !job->device->cm)
        return S_OK;
    __MmLockRequest lock = {};
    lock.record = Svc(buffer);
    lock.flags = discard == 1 ? uint32_t(kMmLockEntire | kMmLockDiscard) : uint32_t(kMmLockEntire);
    if (FAILED(mmLock(job->device->cm, &lock)))
        return S_OK;
    // A discard lock may rename the allocation: the record keeps the handle
    // the lock answered.
    buffer->handle = uint32_t(uintptr_t(lock.record));
    *cpu = lock.cpu;
    return S_OK;
}

HRESULT UnlockVideoBuffer(VideoJob *job, VideoBuffer *buffer)
{
    if (!buffer->handle || !job->device || !job->device->cm)
        return S_OK;
    __SvcAllocation *record = Svc(buffer);
    const __MmUnlockRequest unlock = {1, &record};
    mmUnlock(&unlock, job->device->cm);
    return S_OK;
}
