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
// The device context of one of its VidPN sources (source 0: DisplayDc);
// D3DKMTOpenAdapterFromHdc answers that source. Null past the eighth.
SIM_API HDC SourceDc(int adapterIndex, uint32_t source);
// Adapter handles still open (foreign ones included).
SIM_API size_t OpenAdapterCount();

// An adapter of another vendor (the integrated adapter of a hybrid
// machine): its display's device context opens it, its private-record query
// (type 0, a buffer of at least 180 bytes) answers the vendor and device IDs
// at byte offsets 2 and 4 and leaves the rest of the buffer alone; nothing
// else works on it. Forgotten at Reset.
SIM_API HDC AddForeignAdapter(uint16_t vendorId, uint16_t deviceId);

// A hybrid multi-adapter manager standing in front of the kernel driver: a
// driver-private escape whose data is a 36-byte utility packet tagged
// "UTIL" with this function code is answered by it with the status word and
// never reaches the driver. Forgotten at Reset.
SIM_API void AnswerUtilityFunction(uint32_t functionCode, uint32_t statusWord);
// The same for one sub-code: a packet of the function code whose first
// input dword is the sub-code is answered with the status word, 'times'
// times (0: every time), with the output bytes written to the packet's
// output (at most its size); it comes before the function code's own answer.
SIM_API void AnswerUtilityCommand(uint32_t functionCode, uint32_t subCode, uint32_t statusWord, uint32_t times = 0,
                                  const std::vector<uint8_t> &output = {});
// The same for packets whose second input dword (the command's argument, an
// output bit or an index) is 'argument'; it comes before the sub-code's answer.
SIM_API void AnswerUtilityCommandWith(uint32_t functionCode, uint32_t subCode, uint32_t argument, uint32_t statusWord,
                                      uint32_t times = 0, const std::vector<uint8_t> &output = {});
// The manager goes away: every packet reaches the driver again.
SIM_API void RemoveUtilityAnswers();
// The private data of every D3DKMTInvalidateActiveVidPn, in order.
SIM_API const std::vector<std::vector<uint8_t>> &InvalidationLog();
// Every escape sent, in order: the data as it came (before any answer), the
// flags word, and for a utility packet its input bytes (at most 256).
struct EscapeRecord {
    D3DKMT_HANDLE adapter = 0;
    UINT flags = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> input;
    uint32_t firstInput = 0; // of a utility packet whose input the caller could hand over
    bool hasFirstInput = false;
    bool answeredByManager = false;
};
SIM_API const std::vector<EscapeRecord> &EscapeLog();

// One submission D3DKMTRender made (one per context it went to).
struct SubmissionRecord {
    D3DKMT_HANDLE context = 0;
    NTSTATUS renderStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS patchStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS submitStatus = STATUS_UNSUCCESSFUL;
    UINT fenceId = 0;    // 0 when it was not submitted
    uint32_t dmaGpu = 0; // where the graphics kernel put its DMA buffer
    UINT dmaLength = 0;  // bytes Render filled
    bool presentRedirected = false;
    uint64_t presentHistoryToken = 0;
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
// Every D3DKMTSetDisplayMode that made an allocation a primary, in order.
SIM_API const std::vector<D3DKMT_SETDISPLAYMODE> &DisplayModeSets();
// Every D3DKMTSetVidPnSourceOwner, in order, with its answer; the device
// that owns a source exclusively now (0: none).
struct OwnerCall {
    D3DKMT_HANDLE device = 0;
    std::vector<D3DKMT_VIDPNSOURCEOWNER_TYPE> types;
    std::vector<UINT> sources;
    NTSTATUS status = STATUS_SUCCESS;
};
SIM_API const std::vector<OwnerCall> &OwnerCalls();
SIM_API D3DKMT_HANDLE ExclusiveOwner(int adapterIndex, UINT source);
// A surface another process shares (as a composition's redirection
// surface): an X8R8G8B8 shadow surface of the adapter, width x height,
// whose global share handle D3DKMTQueryResourceInfo and D3DKMTOpenResource
// answer for any device of the adapter; its pitch in *pitch. 0 on failure.
// Destroy it before the board goes.
SIM_API D3DKMT_HANDLE MakeSharedSurface(int adapterIndex, UINT width, UINT height, UINT *pitch = nullptr);
SIM_API void DestroySharedSurface(D3DKMT_HANDLE handle);
// The CPU's view of a shared surface's pixels (null for another handle).
SIM_API uint8_t *SharedSurfaceMemory(D3DKMT_HANDLE handle);
// Every D3DKMTSetQueuedLimit accepted, in order.
SIM_API const std::vector<D3DKMT_SETQUEUEDLIMIT> &QueuedLimits();
// Every D3DKMTSetAllocationPriority and D3DKMTQueryAllocationResidency, in
// order (priority 0 for the queries); the residency status the queries
// answer for each allocation or resource.
struct ResidencyCall {
    D3DKMT_HANDLE device = 0;
    D3DKMT_HANDLE resource = 0;
    std::vector<D3DKMT_HANDLE> allocations;
    UINT priority = 0;
};
SIM_API const std::vector<ResidencyCall> &PriorityCalls();
SIM_API const std::vector<ResidencyCall> &ResidencyQueries();
SIM_API void SetResidency(UINT status);

// The type of a live synchronisation object (0 for none).
SIM_API UINT SyncObjectType(D3DKMT_HANDLE object);
// A live mutex's initial state as it was created (false for anything else).
SIM_API bool SyncObjectInitiallyOwned(D3DKMT_HANDLE object);

// Live objects the thunks keep for the process: contexts with their buffers,
// allocations, synchronisation objects.
SIM_API size_t LiveContextCount();
SIM_API size_t LiveAllocationCount();
SIM_API size_t LiveSyncObjectCount();
// Open CPU locks.
SIM_API size_t OpenLockCount();

// The next n calls of a thunk fail with the status (0 calls: no injection),
// after 'after' calls that succeed.
enum class Thunk {
    Render,
    CreateContext,
    CreateSynchronizationObject,
    SignalSynchronizationObject,
    Lock,
    Present,
    CreateAllocation,
};
SIM_API void FailNext(Thunk thunk, uint32_t calls, NTSTATUS status, uint32_t after = 0);

// The largest buffers a resize request of D3DKMTRender is answered with
// (a larger request gets these; 0: as asked). Forgotten at Reset.
struct ResizeLimit {
    UINT commandBytes = 0;
    UINT allocationEntries = 0;
    UINT patchEntries = 0;
};
SIM_API void LimitResize(const ResizeLimit &limit);
// The private driver word of the last lock that was granted.
SIM_API UINT LastLockPrivateData();

// Closes every handle and forgets every record (between tests).
SIM_API void Reset();

} // namespace simd3dkmt
