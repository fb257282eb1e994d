#pragma once
// State of the D3DKMT thunks shared by their units.
#include <map>
#include <tuple>
#include <vector>

#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"

namespace simd3dkmt::detail
{

// A context's command buffer and lists; the previous set is kept poisoned
// for one submission so that a writer that kept an old pointer writes into
// memory that no longer reaches the kernel.
struct Buffers {
    std::vector<uint8_t> command;
    std::vector<D3DDDI_ALLOCATIONLIST> allocations;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
};

// A submission's fence on the engine (adapter) whose fences count it.
struct EngineFence {
    int engine = -1;
    UINT fence = 0;
};

struct ContextRecord {
    int adapter = 0;
    HANDLE miniport = nullptr; // the driver's context
    HANDLE device = nullptr;   // the driver's device
    D3DKMT_HANDLE userDevice = 0;
    Buffers current, retired;
    EngineFence last; // its last submission
    // What its waits wait for: the submissions the objects' signals followed.
    // Its next submission runs once they have completed, as a GPU waits.
    std::vector<EngineFence> gates;
};

struct AllocationRecord {
    int adapter = 0;
    D3DKMT_HANDLE device = 0;
    UINT lastFence = 0; // last submission that referenced it (0: none)
    // The last ones on the other engines of a linked chain, by the adapter
    // whose fences count them.
    std::map<int, UINT> engineFences;
    unsigned locks = 0;
};

struct SyncObject {
    D3DKMT_HANDLE device = 0;
    D3DDDI_SYNCHRONIZATIONOBJECTINFO info{};
    EngineFence signalled; // the signaller's last submission at its signal
};

// One device's open of a source's shared primary (D3DKMTOpenResource): the
// primary's handle stands for it in the device's lists until the device
// destroys the open's resource handle.
struct SharedOpen {
    D3DKMT_HANDLE device = 0;
    D3DKMT_HANDLE primary = 0;
};

// A kernel overlay: the driver's overlay object on its adapter, owned by
// the device that made it.
struct OverlayRecord {
    int adapter = 0;
    D3DKMT_HANDLE device = 0;
    HANDLE miniport = nullptr;
};

struct Injection {
    uint32_t calls = 0;
    NTSTATUS status = STATUS_SUCCESS;
    uint32_t after = 0; // calls that succeed first
};

struct ForeignAdapter {
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
};

struct ThunkState {
    std::map<D3DKMT_HANDLE, int> adapters;       // open adapter handles
    std::vector<ForeignAdapter> foreign;         // by DC, from kForeignDcBase
    std::map<D3DKMT_HANDLE, size_t> foreignOpen; // open handles of foreign adapters
    std::map<uint32_t, uint32_t> managerAnswers; // utility function code -> status word
    struct CommandAnswer {
        uint32_t status = 0;
        uint32_t times = 0; // answers left; UINT32_MAX: always
        std::vector<uint8_t> output;
    };
    std::map<std::pair<uint32_t, uint32_t>, CommandAnswer> commandAnswers; // by (function code, first input dword)
    // by (function code, first input dword, second input dword); before the above
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, CommandAnswer> argumentAnswers;
    std::vector<std::vector<uint8_t>> invalidations; // private data of each VidPN invalidation
    std::vector<EscapeRecord> escapes;
    std::map<D3DKMT_HANDLE, ContextRecord> contexts;
    std::map<D3DKMT_HANDLE, AllocationRecord> allocations;
    // Places a discard lock renamed away from: destroyed once the last
    // submission that referenced them has completed.
    std::vector<std::pair<D3DKMT_HANDLE, AllocationRecord>> retired;
    std::map<D3DKMT_HANDLE, SyncObject> syncObjects;
    std::vector<SubmissionRecord> submissions;
    std::vector<SyncRecord> syncEvents;
    std::vector<D3DKMT_PRESENT> presents;
    std::vector<D3DKMT_SETDISPLAYMODE> displayModes;
    std::vector<ResidencyCall> priorityCalls, residencyQueries;
    UINT residency = 1; // resident in GPU memory
    std::map<Thunk, Injection> injections;
    ResizeLimit resizeLimit; // 0 words: no limit
    UINT lastLockPrivateData = 0;
    std::map<D3DKMT_HANDLE, SharedOpen> sharedOpens; // by the open's resource handle
    D3DKMT_HANDLE nextSharedResource = 0x60000000;
    D3DKMT_HANDLE nextAdapter = 0x40000000;
    D3DKMT_HANDLE nextSyncObject = 0x50000000;
    std::map<D3DKMT_HANDLE, OverlayRecord> overlays;
    D3DKMT_HANDLE nextOverlay = 0x70000000;
    // The exclusive owner of each (adapter, source), and what was asked.
    std::map<std::pair<int, UINT>, D3DKMT_HANDLE> exclusiveOwners;
    std::vector<OwnerCall> ownerCalls;
    std::vector<D3DKMT_SETQUEUEDLIMIT> queuedLimits;
    std::map<D3DKMT_HANDLE, int> sharedSurfaces; // a test's shared surfaces, by adapter
};

ThunkState &State();
// The adapter of an open adapter handle whose adapter is started.
bool AdapterOf(D3DKMT_HANDLE handle, int *index);
// True (with *status) when an injected failure is due for the thunk.
bool Injected(Thunk thunk, NTSTATUS *status);
// The context record of a live context handle of the calling process.
ContextRecord *FindContext(D3DKMT_HANDLE handle);
// Fresh zeroed buffers of these sizes (bytes, entries, entries).
void MakeBuffers(Buffers *buffers, UINT commandBytes, UINT allocations, UINT patches);
// Fills a retired buffer set with a poison pattern.
void PoisonBuffers(Buffers *buffers);
// True when the device opened the shared primary of this handle.
bool OpenedShared(D3DKMT_HANDLE device, D3DKMT_HANDLE handle);
// Frees what the thunks keep for a device's contexts, allocations and
// synchronisation objects before the device goes.
void ReleaseDevice(D3DKMT_HANDLE device);
// Destroys the kernel overlays a device left behind.
void ReleaseDeviceOverlays(D3DKMT_HANDLE device);
// Gives back the sources a device owns exclusively (their desktop primaries
// scanned out again).
void ReleaseDeviceOwnership(D3DKMT_HANDLE device);
// True when another device than this one owns the source exclusively.
bool SourceOwnedElsewhere(int adapter, UINT source, D3DKMT_HANDLE device);

} // namespace simd3dkmt::detail
