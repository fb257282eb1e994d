#pragma once
// The command manager: per-GPU contexts with the command buffer, allocation
// list and patch-location list the runtime hands out, the side arrays that
// make a reference O(1), reservation and commit of command space, submission
// through the runtime's render callback, and the services beside it
// (context count, synchronisation objects, present) and the command-stream
// utilities every command writer uses.
//
// Input policy: the runtime's buffers and answers are trusted only as far as
// their sizes go; every write stays inside the buffer and lists the context
// holds (a reference or reservation that does not fit is refused, never
// written past the lists), and a record's cached list and side indices are
// used only when the side entry they name points back at the record.
#include <cstdint>

#include "d3dumddi.h"
#include "ntdef.h"

struct CilRegOptions;
struct __CilAppProfile;
struct __CmDevice;
struct __CmContext;
struct __CmDeferredFree;

// Set by the front end when the driver runs on the chip simulator instead of
// hardware (the simulator's flush entry is present). Process-wide; defined
// with the profile files' OS services, which read it too.
extern uint32_t cilSimulatorMode;

// ---- Memory-manager records the command manager lists and patches ----------

struct __SvcResource;

// One allocation of the memory manager.
struct __SvcAllocation {
    __SvcAllocation *next, *previous; // ring of the owning resource's allocation records
    uint32_t allocationHandle;        // named in unlock and free calls and in side entries
    uint32_t lockHandle;              // the handle the next lock is made on
    int32_t listIndex;                // index in the current context's allocation list, -1 when not listed
    uint32_t placement;               // the allocation manager's placement index, 0 for its own
    uint32_t backingHandle;           // what allocation-list entries carry
    uint32_t backingOffset;           // bytes into the backing allocation
    int32_t *listIndexWord;           // the list-index word in use (this record's own, or its pool's)
    int32_t sideIndex;                // index in the current context's side array, -1 when not there
    uint32_t fixedAddress;            // placed at a fixed GPU address: no list or patch entries
    uint32_t freeIndividually;        // freed by handle when its resource goes
    __SvcResource *resource;          // owning resource record or null
    uint32_t useState;                // in the current batch: 0 not referenced, 1 read, 3 written
    uint32_t segmentWord;             // read segment set; bit 0: may live in segment 1
    uint32_t gpuAddressLow;           // known GPU address (a fixed placement), 0 when not known
    uint32_t gpuAddressHigh;
};

// The resource-level record: the front end provides one per resource.
struct __SvcResource {
    uint32_t frontEndWord;
    HANDLE runtimeResource;
    uint32_t kernelResource; // returned by the create call
    __SvcAllocation *ringNext, *ringPrevious;
    uint32_t managerResource; // non-zero when the allocation manager placed them
};

#if defined(__i386__)
static_assert(sizeof(__SvcAllocation) == 68, "allocation record is seventeen words");
static_assert(sizeof(__SvcResource) == 24, "resource record is six words");
#endif

// A record that no context lists yet.
void cmInitAllocationRecord(__SvcAllocation *record, uint32_t handle);

// ---- Requests --------------------------------------------------------------

struct __CmSpaceRequest {
    uint32_t first;          // 0
    uint32_t count;          // dwords asked for
    uint32_t **writePointer; // receives the write position
    uint32_t broadcastCount; // out: the other contexts of the target mask
    uint32_t broadcastMask;  // out
    // Counted requests (the head's countedSpace): the allocation-list and
    // patch-list entries the writer will add.
    uint32_t allocationEntries;
    uint32_t patchEntries;
};

// A reference of a command dword to GPU memory (or a bare patch point).
struct __CmReference {
    uint32_t first;              // 0
    __SvcAllocation *allocation; // null for cmAddPatch
    uint32_t flags;              // bit 0: the GPU writes the allocation
    uint32_t slotId;             // 24 bits: driver-ID base of the kind + index
    uint32_t driverId;           // the reference kind
    uint32_t offset;             // byte offset inside the allocation
    uint32_t *commandAddress;    // the command dword to be patched
};
inline constexpr uint32_t kCmReferenceWrite = 1;

// Requests to the front end's hook.
enum : uint32_t {
    kCmHookBatchHeader = 0, // write the batch header (count in: free dwords, out: written)
    kCmHookEndOfBatch = 1,  // the batch is about to be submitted
    kCmHookSlotCount = 2,   // count out: number of slot IDs
    kCmHookAbandoned = 4,   // the batch was abandoned: state must be re-emitted
};
struct __CmHookRequest {
    uint32_t kind;
    uint32_t count;
    uint32_t *pointer;
};
// The front end's hook object: its second method answers the requests.
struct __CmHook;
struct __CmHookOps {
    void (*first)(__CmHook *self);
    HRESULT (*privateRequest)(__CmHook *self, __CmHookRequest *request);
};
struct __CmHook {
    const __CmHookOps *ops;
};

// An escape through the front end (the 40-byte class/code records).
struct __CilEscapeRequest {
    __CmDevice *head;
    uint32_t gpuIndex; // the context whose handle the escape names
    uint32_t flags;    // bit 0: needs hardware access
    void *record;
    uint32_t size;
};
typedef HRESULT (*CilEscapeFunction)(const __CilEscapeRequest *request);
// The clients' escape: a zeroed runtime escape record with the device handle,
// the hardware-access flag, the private data and, when the index names a
// context, its handle, through the runtime's escape callback. E_FAIL without
// the callback.
HRESULT SendEscape(const __CilEscapeRequest *request);

// The device's fence-memory callbacks (queries and fences).
struct __CmDeviceCallbacks {
    HRESULT (*createFenceMemory)(void *context, void **memory);
    void (*writeFence)(void *context, void *memory, uint64_t value, uint32_t **writePointer);
    uint32_t (*fencePassed)(void *context, void *memory, uint64_t value);
    uint64_t (*readFence)(void *context, void *memory);
    void (*destroyFenceMemory)(void *context, void *memory);
    void *context;
    uint32_t wantsAllocationManager;
    uint32_t reservedVideoMemory; // "QxGDW_D3D_UseReservedVidMM"
};

// Buffers the caller owns instead of the runtime's.
struct __CmExternalBuffers {
    uint32_t *commandBuffer;
    uint32_t commandBytes;
    D3DDDI_ALLOCATIONLIST *allocationList;
    uint32_t allocationListSize;
    D3DDDI_PATCHLOCATIONLIST *patchList;
    uint32_t patchListSize;
};
struct __CmCreateInfo {
    uint32_t nodeOrdinal;
    uint32_t engineAffinity;
    const __CmExternalBuffers *external; // or null
};

// ---- Contexts and the head -------------------------------------------------

inline constexpr uint32_t kCmMaxContexts = 2;
inline constexpr uint32_t kCmMaxBroadcast = 16;
inline constexpr uint32_t kCmMaxPendingSignals = 64;
inline constexpr uint32_t kCmSideBufferDwords = 0x10000;

struct __CmSideEntry {
    __SvcAllocation *record;
    uint32_t handle;        // the record's creation handle
    int32_t *listIndexWord; // the record's list-index word in use
};
#if defined(__i386__)
static_assert(sizeof(__CmSideEntry) == 12, "side entries are three words");
#endif

// A deferred-free list node: allocation records freed after the next submission.
struct __CmDeferredFree {
    __CmDeferredFree *next, *previous;
    __SvcAllocation *record;
    uint32_t unused;
};

struct __CmSlotEntry {
    __SvcAllocation *record;
    uint32_t offset;
};

struct __CmContext {
    __CmDevice *head;
    uint32_t index;  // in the head
    HANDLE hContext; // null when writing into external buffers
    uint32_t *bufferStart, *writePointer, *patchBase;
    uint32_t commandSize; // dwords
    uint32_t remaining;   // dwords
    D3DDDI_ALLOCATIONLIST *allocationList;
    uint32_t allocationListSize, allocationUsed;
    __CmSideEntry *side;
    uint32_t sideCapacity, sideUsed;
    uint32_t *patchSide;
    uint32_t patchSideCapacity;
    __CmDeferredFree *deferred; // circular list head
    D3DDDI_PATCHLOCATIONLIST *patchList;
    uint32_t patchListSize, patchCount;
    uint32_t reserved; // dwords of the current reservation
    uint32_t splitOffset;
    uint32_t *sideBuffer;
    uint32_t sideBufferDwords;
    uint32_t allocationMark, patchMark; // when direct writing began
    __CmSlotEntry *slotTable;
    uint32_t slotCount;
    uint32_t reemit[2];
    uint32_t externalBuffers;
    uint32_t submissions, queuedBuffers, queuedRun, queuedSum;
    uint32_t broadcastCount;
    uint32_t broadcastIndex[kCmMaxBroadcast];
    D3DKMT_HANDLE mutex[2];
    uint32_t headerWritten, firstSubmissionDone;
    D3DKMT_HANDLE pendingSignals[kCmMaxPendingSignals];
    uint32_t pendingSignalCount;
    volatile uint32_t spin;
    uint32_t depth;
    void *stampAllocation; // non-zero: stamped submissions
    uint64_t stampCounter;
    // The front end's binding table of this context (the OpenGL build; set
    // with cmSetBindingTable): while enabled, every reference sets the entry
    // its slot id's low 24 bits name and a bare patch clears it; a slot id
    // beyond the table is refused. Each submission sets the reset flag.
    __CmSlotEntry *bindingTable;
    uint32_t bindingCount, bindingEnabled, bindingReset;
};

// A staging surface (the front end's resource, of the presented size) and
// the synchronisation object that orders its writer and reader.
struct __CmStagingRecord {
    void *surface;
    D3DKMT_HANDLE syncObject;
};

struct __CmDevice {
    // Filled by the front end.
    void *adapter;
    uint32_t frontEndWords[2];
    HANDLE hDevice;                          // hDevice of every callback
    HANDLE hAdapter;                         // the runtime adapter (escapes)
    const D3DDDI_DEVICECALLBACKS *callbacks; // the device's copy
    CilEscapeFunction sendEscape;            // the front end's escape
    uint32_t contextCount;
    __CmContext *contexts[kCmMaxContexts];
    const CilRegOptions *options;        // the common-layer device's option block
    const __CilAppProfile *profile;      // the adapter's application profile
    volatile uint32_t *sharedEngineLock; // {lock word, use count}
    // Slot tracking.
    uint32_t slotMode;
    __CmSlotEntry *slotTable;
    uint32_t slotCount;
    // Fences of the allocation manager.
    __CmDeviceCallbacks fenceCallbacks;
    uint64_t amFenceCounter;
    void *amFenceMemory;
    void *allocationManager;
    // Writer selection.
    uint32_t targetMask, lastMask, currentIndex;
    // Multi-GPU objects the front end creates.
    HANDLE presentContext;
    D3DKMT_HANDLE contextMutex[kCmMaxContexts];
    uint32_t reservedVideoMemory;
    uint32_t privateInfoFlag; // escape class 1 code 24
    // Cross-GPU objects of a device with more than one GPU: the front end's
    // hardware device makes them on first use and frees them with the device.
    // The counter is the next value a cross-GPU fence writes; each GPU's fence
    // record is a fence-memory object (a 64-bit value the processor reads)
    // that GPU's context writes; the two staging records carry the back
    // buffer between GPUs, and each GPU's 2-bit selector names the record
    // it uses next.
    uint32_t crossGpuFenceCounter;
    void *crossGpuFences[kCmMaxContexts];
    __CmStagingRecord staging[2];
    uint32_t stagingSelectors; // bits 2g..2g+1: GPU g's selector
    __CmHook *hook;
    // The memory manager's free of a deferred record and its node (installed
    // by its first allocation); deferred frees wait while it is unset.
    HRESULT (*freeDeferred)(__CmDevice *head, __CmDeferredFree *node);
    // Set by a front end that sizes its contexts' buffers itself (the
    // OpenGL build): no resize request at the first reservation or with a
    // submission.
    uint32_t keepBufferSizes;
    // Set by a front end whose space requests count their list and patch
    // entries (the OpenGL build): a request that names entries is held to
    // them instead of the fixed margins, a shortage in the writer submits
    // every context first, and a request larger than an empty buffer is
    // refused without a submission.
    uint32_t countedSpace;
    // Passed with every submission (the OpenGL build's presents set them).
    uint32_t presentRedirected;
    uint64_t presentHistoryToken;
    // Stamps (the OpenGL build): a context with a stamp allocation writes
    // its next stamp value (4 dwords at the write pointer) before each
    // submission through this callback.
    void (*writeStamp)(__CmDevice *head, __CmContext *context, void *stampAllocation, uint64_t stamp,
                       uint32_t *at);
    // The memory manager's limits of a front end on the kernel thunks (the
    // OpenGL build): the most allocations one request may hold (0: any),
    // and one more try of a failed creation after every context is
    // submitted.
    uint32_t allocationLimit;
    uint32_t retryCreateAfterFlush;
    // Bit i: context i's binding table is enabled (cmSetBindingTable).
    uint32_t bindingMask;
    // Told when the hook refuses to close a buffer before its submission
    // (the OpenGL build reports it); the buffer stays as it was.
    void (*closeRefused)(__CmDevice *head);
};

// ---- Operations -------------------------------------------------------------

HRESULT cmCreateContext(__CmContext *context, __CmDevice *head, const __CmCreateInfo *info);
HRESULT cmDestroyContext(__CmContext *context);
HRESULT cmGetSpace(__CmDevice *head, __CmSpaceRequest *request);
HRESULT cmReserve(__CmContext *context, __CmSpaceRequest *request);
void cmCommit(__CmDevice *head, uint32_t ignored, uint32_t written);
HRESULT cmBeginDirect(__CmDevice *head, __CmSpaceRequest *request);
HRESULT cmFlushAll(__CmDevice *head);
HRESULT cmRender(__CmContext *context);
void cmResetBuffer(__CmContext *context);
HRESULT cmAddAllocation(__CmContext *context, const __CmReference *reference);
HRESULT cmAddPatch(__CmContext *context, const __CmReference *reference);
HRESULT cmSetContextMode(__CmContext *context, uint32_t mode);
HRESULT cmSetAllContextsMode(__CmDevice *head, uint32_t mode);
void cmForgetAllocation(__CmDevice *head, const __SvcAllocation *record);
// Installs (or, with a null table, removes) a context's binding table and
// turns it on or off.
void cmSetBindingTable(__CmContext *context, __CmSlotEntry *table, uint32_t count, uint32_t enabled);
// The write window of a command writer: reserves dwords in the current
// context (its spin word held until the end) and hands out the start;
// cmEndWrite commits what lies between start and cursor, or, when the cursor
// left the reservation, logs the overrun with the writer's name, commits no
// more than was reserved and answers E_FAIL.
HRESULT cmBeginWrite(__CmDevice *head, uint32_t dwords, uint32_t **begin);
// Direct writing (cmBeginDirect): hands out the start of the writer
// context's side buffer, where the writer stages commands of any length.
HRESULT cmBeginDirectWrite(__CmDevice *head, uint32_t **begin);
HRESULT cmEndWrite(__CmDevice *head, const uint32_t *begin, const uint32_t *cursor, uint32_t reserved,
                   const char *writer);
// Reads and clears the current context's restart flag (set with every batch
// header): 1 when it was set or fewer than dwords + 1 dwords are free, else 0.
uint32_t cmCheckBufferRestart(__CmDevice *head, uint32_t dwords);
HRESULT cmSetDeviceCallbacks(__CmDevice *head, const __CmDeviceCallbacks *callbacks);
uint64_t cmGetCompletedFence(__CmDevice *head);
// The allocation manager (built by the GPU-memory area): created only when
// the fence memory exists, stamped with the fence of every submission that
// names one of its placements, compacted on every 64th submission.
HRESULT mmiInitAllocationManager(__CmDevice *head);
void mmiDestroyAllocationManager(__CmDevice *head);
void mmiRecordFence(__CmDevice *head, const __SvcAllocation *record, uint64_t fence);
void mmiCountSubmission(__CmDevice *head);
// Queues an allocation record to be freed after the context's next
// submission; the node belongs to the memory manager's free hook.
void cmDeferFree(__CmContext *context, __CmDeferredFree *node, __SvcAllocation *record);
// Queues a synchronisation object to be signalled after the next submission
// (when the device's signalling switch is on). E_FAIL when 64 are queued.
HRESULT cmQueueSignal(__CmContext *context, D3DKMT_HANDLE object);

// ---- Context count, synchronisation objects, present -----------------------

uint32_t cmQueryMultiGpuMode(__CmDevice *head, HANDLE adapter, PFND3DDDI_QUERYADAPTERINFOCB query,
                             uint32_t profileWord);

enum : uint32_t {
    kCmSyncMutex = 0,
    kCmSyncSemaphore = 1,
};
struct __CmSyncObjectRequest {
    uint32_t kind;   // kCmSync*
    uint32_t value1; // mutex: initial state; semaphore: maximum count
    uint32_t value2; // semaphore: initial count
    D3DKMT_HANDLE *handle;
};
HRESULT cmCreateSyncObject(const __CmSyncObjectRequest *request, __CmDevice *head);

struct __CmSyncRequest {
    uint32_t kind;    // 0 hand-off between contexts, 1 signal or wait
    uint32_t word1;   // kind 0: source context index; kind 1: flags
    uint32_t word2;   // the other context's index
    uintptr_t object; // kind 1: index into the head's per-context objects, or a pointer to a handle
};
enum : uint32_t {
    kCmSyncSignal = 1,         // kind 1: signal (else wait)
    kCmSyncPresentContext = 2, // kind 1: on the present context
    kCmSyncContextObject = 4,  // kind 1: the object is the head's per-context object
};
HRESULT cmSyncObject(const __CmSyncRequest *request, __CmDevice *head);

struct __CmPresentRequest {
    uint32_t presentContext;
    uint32_t ignored;
    const __SvcAllocation *source;
    const __SvcAllocation *destination;
};
HRESULT cmPresent(const __CmPresentRequest *request, __CmDevice *head);

// ---- Command-stream utilities ------------------------------------------------

inline constexpr uint32_t kCilReferenceKinds = 149;
// T[0..149]: the first slot ID of each reference kind; T[149] = 956 slot IDs.
extern uint32_t cilDriverIdBase[kCilReferenceKinds + 1];
// Builds the table; returns 1.
uint32_t cilBuildDriverIdBases();

HRESULT AddAllocationListEntry(uint32_t kind, __CmDevice *head, uint32_t *commandBase,
                               __SvcAllocation *record, uint32_t index, uint32_t write, uint32_t byteOffset,
                               uint32_t dwordIndex);
HRESULT EmitResourceReference(uint32_t kind, __SvcAllocation *record, __CmDevice *head, uint32_t offset,
                              uint32_t *commandBase, uint32_t secondKind, uint32_t index, uint32_t write,
                              uint32_t firstDword, uint32_t size, uint32_t secondDword);
HRESULT AddPatchListEntry(uint32_t kind, __CmDevice *head, uint32_t *commandAddress, uint32_t index);
HRESULT cmAddUnbindPatches(uint32_t ignored, uint32_t *commandAddress, __CmDevice *head, uint32_t slot);

// The context writers write into now.
inline __CmContext *cmCurrentContext(__CmDevice *head)
{
    return head->currentIndex < head->contextCount ? head->contexts[head->currentIndex] : nullptr;
}
