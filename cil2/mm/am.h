#pragma once
// The allocation manager: small and medium allocations placed inside 4 MB
// pool allocations (one sub-allocator per pool, classes by memory segment),
// a class over the video range the kernel driver reserves for the process at
// a known GPU address, and allocations of their own for the rest. A freed or
// replaced placement is reused only once the GPU has passed the fence of the
// last submission that referenced it.
//
// Placements are named by index + 1 (0 is "an allocation of its own" in the
// memory manager's records); a placed record's allocation and lock handles
// are its placement index.
#include <cstdint>

#include "cm/cm.h"
#include "os/os.h"
#include "util/slot_pool.h"
#include "util/sub_alloc.h"
#include "wire/private_data.h"

inline constexpr uint32_t kAmPoolBytes = 0x400000;
inline constexpr uint32_t kAmLargeBytes = 0x2AAAAA; // above: an allocation of its own
inline constexpr uint32_t kAmClasses = 6;
inline constexpr uint32_t kAmOwnClass = 5;
inline constexpr uint32_t kAmReservedClass = 4;
inline constexpr uint32_t kAmCompactEvery = 64;    // submissions
inline constexpr uint32_t kAmCompactReleases = 16; // pooled releases of a class
inline constexpr uint32_t kAmWaitLimit = 299999;   // wait counter units (about 30 s)

// Placement flags.
inline constexpr uint32_t kAmPlaceLarge = 0x1; // size above kAmLargeBytes
inline constexpr uint32_t kAmPlaceFixed = 0x2; // may live at a fixed GPU address

inline uint32_t amPlaceFlags(const __CilAllocPrivateData *data, bool fixed)
{
    return (data->size > kAmLargeBytes ? kAmPlaceLarge : 0u) | (fixed ? kAmPlaceFixed : 0u);
}

struct __AmManager;
struct __MmAllocRequest;

// One 4 MB pool allocation (or the reserved range, class 4).
struct AmPool {
    AmPool *next, *prev; // ring of the class list
    SubAllocator *sub;
    uint32_t cls;
    uint32_t handle; // the pool allocation
    uint32_t lockCount;
    uint8_t *cpu;      // mapped on first use
    int32_t listIndex; // the list-index word every placement of the pool shares
};

// The copy of a placement's private data and its rename count.
struct AmInfo {
    __CilAllocPrivateData data;
    uint32_t renames; // replaced placements not yet released
    uint32_t limit;   // 0: no limit
};

struct AmPlacement {
    SlotLinks links;
    uint32_t cls;
    uint32_t backingHandle;
    uint32_t offset;
    uint32_t lockCount;
    uint8_t *cpu; // class 5: the address of its last lock
    uint64_t lastUse;
    AmPool *pool;
    RangeRecord *range;
    uint32_t size, alignment;
    uint32_t group; // group index + 1, 0 for none
    int32_t member; // entry in the group's member pool
    AmInfo *info;
    uint32_t pendingOld; // a placement this one replaced, released at the next submission
};

struct AmGroup {
    SlotLinks links;
    __CilSlotPool *members; // AmMember slots
};
struct AmMember {
    SlotLinks links;
    uint32_t placement;
};

// The callbacks of the init record.
struct AmCallbacks {
    HRESULT (*fill)(void *unused, uint32_t kind, __CilAllocPrivateData *data);
    HRESULT (*create)(__CmDevice *head, const __CilAllocPrivateData *data, uint32_t *handle);
    HRESULT (*destroy)(__CmDevice *head, uint32_t handle);
    HRESULT (*lock)(__CmDevice *head, uint32_t *handle, uint32_t flags, void **cpu);
    HRESULT (*unlock)(__CmDevice *head, uint32_t handle);
    void *further[3]; // empty: the first would serve pools of class 3
    uint64_t (*completed)(__CmDevice *head);
    __CmDevice *completedContext;
};

struct AmReservedRange {
    uint8_t *cpu;
    uint32_t size;
    uint64_t localOffset;
};

struct __AmManager {
    __CmDevice *head;
    __CilSlotPool *placements; // AmPlacement
    __CilSlotPool *groups;     // AmGroup
    ChunkPool *infos;          // AmInfo
    AmPool *lists[kAmClasses]; // ring heads; class 5 has none
    OsLock *lock;
    AmCallbacks cb;
    AmReservedRange reserved;
    uint32_t submissions;
    uint32_t releases[kAmClasses]; // pooled releases, for the compaction of every 16th
};

struct AmInitRecord {
    AmCallbacks callbacks;
    AmReservedRange reserved;
};

// A placement request of amPlace.
struct AmPlaceRequest {
    const __CilAllocPrivateData *data;
    uint32_t placement; // out
    uint32_t backingHandle;
    uint32_t offset;
    int32_t *listIndexWord; // out: the pool's word, null for an allocation of its own
    uint32_t flags;         // kAmPlace*; out: kAmPlaceFixed when placed at a known address
    uint32_t gpuAddress;    // out, class 4
    uint64_t localOffset;   // out, class 4: the range's local-memory offset
};

// The memory manager's runtime callbacks for the manager.
HRESULT amiKMCreateAllocation(__CmDevice *head, const __CilAllocPrivateData *data, uint32_t *handle);
HRESULT amiKMDestroyAllocation(__CmDevice *head, uint32_t handle);
HRESULT amiKMLockAllocation(__CmDevice *head, uint32_t *handle, uint32_t flags, void **cpu);
HRESULT amiKMUnlockAllocation(__CmDevice *head, uint32_t handle);
HRESULT amiFillAllocationInfo(void *unused, uint32_t kind, __CilAllocPrivateData *data);

// Unlinks a pool from its class list and gives back its allocation.
void amDestroyPool(__CmDevice *head, __AmManager *manager, AmPool *pool);
HRESULT amCreate(__CmDevice *head, const AmInitRecord *init, __AmManager **place);
void amDestroy(__CmDevice *head, __AmManager *manager);

uint32_t amClassOf(const __CilAllocPrivateData *data, uint32_t flags);
HRESULT amPlace(__CmDevice *head, __AmManager *manager, AmPlaceRequest *request);
void amRenameSlotFree(__CmDevice *head, __AmManager *manager, uint32_t placement);
HRESULT amRemovePlacement(uint32_t placement, __AmManager *manager, __CmDevice *head);
void amCompactClass(__CmDevice *head, __AmManager *manager, uint32_t cls);
void amRecordFence(__AmManager *manager, __CmDevice *head, uint32_t placement, uint64_t fence);
struct AmLookup {
    uint32_t backingHandle;
    uint32_t offset;
    int32_t *listIndexWord; // null: the record's own
};
void amLookupPlacement(__AmManager *manager, AmLookup *out, uint32_t placement);
HRESULT amListPlacements(__AmManager *manager, uint32_t group, uint32_t *capacity, uint32_t *destination);

// The fence the GPU has passed, as the sub-allocators ask for it.
uint64_t amCompletedStamp(void *head, void *context, uint32_t index);
// Internal: the slot of a placement index, or null.
AmPlacement *amSlot(__AmManager *manager, uint32_t placement);
// Waits (bounded) for a placement's last use to pass; false when it did not.
bool amWaitIdle(__AmManager *manager, const AmPlacement *p);
bool amIdle(__AmManager *manager, const AmPlacement *p);
// Groups of one resource's placements (index + 1; 0 when none could be made).
uint32_t amNewGroup(__AmManager *manager);
void amFreeGroup(__AmManager *manager, uint32_t group);
// Deletes a resource group whose placements are all released; E_FAIL (and
// nothing changed) while it still has members or names no group.
HRESULT amDeleteResourceGroup(__AmManager *manager, uint32_t group);
HRESULT amJoinGroup(__AmManager *manager, uint32_t group, uint32_t placement);
void amLeaveGroup(__AmManager *manager, uint32_t placement);
// A renamed placement takes its predecessor's place in the group.
void amMoveMembership(__AmManager *manager, uint32_t from, uint32_t to);

// The memory manager's entries into the manager (each under its lock).
HRESULT mmiAllocAmAllocations(__SvcAllocation **records, __CmDevice *head, const __MmAllocRequest *request);
HRESULT mmiFreeAmAllocations(uint32_t group, uint32_t count, const uint32_t *handles, __CmDevice *head);
struct AmLockAnswer {
    uint32_t placement; // in: the placement locked; out: the one that answered
    void *cpu;
    uint32_t gpuAddress; // fixed-address placements
    uint32_t fixed;
};
HRESULT mmiLockAmAllocation(__CmDevice *head, uint32_t flags, uint32_t privateData, AmLockAnswer *answer);
HRESULT mmiUnlockAmAllocations(__CmDevice *head, uint32_t count, const uint32_t *handles);
// A placed record's backing, offset and list-index word after a new placement.
void mmiAdoptPlacement(__CmDevice *head, __SvcAllocation *record, uint32_t placement);
