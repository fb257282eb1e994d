#pragma once
// Test control of the D3DKMT thunks: what was submitted, signalled, waited
// for and presented, and what is still live.
#include <cstdint>
#include <vector>

#include "d3dkmthk.h"
#include "sim/export.h"

namespace simd3dkmt
{

// The device context of a simulated adapter's display, for
// D3DKMTOpenAdapterFromHdc.
SIM_API HDC DisplayDc(int adapterIndex);
// Adapter handles still open.
SIM_API size_t OpenAdapterCount();

// One submission D3DKMTRender made (one per context it went to).
struct SubmissionRecord {
    D3DKMT_HANDLE context = 0;
    NTSTATUS renderStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS patchStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS submitStatus = STATUS_UNSUCCESSFUL;
    UINT fenceId = 0;    // 0 when it was not submitted
    uint32_t dmaGpu = 0; // where the graphics kernel put its DMA buffer
    UINT dmaLength = 0;  // bytes Render filled
};
SIM_API const std::vector<SubmissionRecord> &Submissions();

// Signals and waits in call order.
struct SyncRecord {
    D3DKMT_HANDLE context = 0;
    bool signal = false;
    std::vector<D3DKMT_HANDLE> objects;
};
SIM_API const std::vector<SyncRecord> &SyncEvents();
SIM_API const std::vector<D3DKMT_PRESENT> &Presents();
// The type of a live synchronisation object (0 for none).
SIM_API UINT SyncObjectType(D3DKMT_HANDLE object);

// Live objects the thunks keep for the process: contexts with their buffers,
// allocations, synchronisation objects.
SIM_API size_t LiveContextCount();
SIM_API size_t LiveAllocationCount();
SIM_API size_t LiveSyncObjectCount();
// Open CPU locks.
SIM_API size_t OpenLockCount();

// The next n calls of a thunk fail with the status (0 calls: no injection).
enum class Thunk { Render, CreateContext, CreateSynchronizationObject, SignalSynchronizationObject, Lock };
SIM_API void FailNext(Thunk thunk, uint32_t calls, NTSTATUS status);

// Closes every handle and forgets every record (between tests).
SIM_API void Reset();

} // namespace simd3dkmt
