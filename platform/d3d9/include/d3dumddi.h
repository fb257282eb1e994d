/*
 * Gives a user-mode display driver the types it needs to call back into the Direct3D runtime. The
 * driver fills an argument record, passes it with the runtime's handle through a slot of the
 * callback table, and reads the answers from the fields marked out. Contexts tie the calls
 * together: creating one yields a handle with the first command buffer and lists, rendering
 * submits them and hands back the next set, and presents, waits and signals name the same context.
 * The layouts are a binary contract, so field order, widths and slot order must not change.
 */
#pragma once
// The Direct3D runtime's callbacks to a user-mode driver's device (the first
// 22 entries of D3DDDI_DEVICECALLBACKS, in the platform's order) and their
// argument records. Only the fields the suite uses are declared. Handles of
// allocations, contexts and synchronisation objects are the graphics
// kernel's (D3DKMT) handles.
#include "d3dkmthk.h"
#include "d3dukmdt.h"
#include "ntdef.h"

// Both codes have the top bit set, so as signed 32-bit HRESULTs they are negative and count as
// failures; 0x80070057 reads as -2147024809.
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define D3DERR_WASSTILLDRAWING ((HRESULT)0x8876021CL)

typedef struct _D3DDDICB_ALLOCATE {
    const VOID *pPrivateDriverData; // call-level private data
    UINT PrivateDriverDataSize;
    HANDLE hResource;          // the runtime's resource, or null
    D3DKMT_HANDLE hKMResource; // out
    UINT NumAllocations;
    D3DDDI_ALLOCATIONINFO *pAllocationInfo;
} D3DDDICB_ALLOCATE;

// Takes either a resource handle, which releases the allocations made under it, or a null
// hResource with a list of NumAllocations kernel handles.
typedef struct _D3DDDICB_DEALLOCATE {
    HANDLE hResource;
    UINT NumAllocations;
    const D3DKMT_HANDLE *HandleList;
} D3DDDICB_DEALLOCATE;

typedef struct _D3DDDICB_LOCK {
    D3DKMT_HANDLE hAllocation;
    UINT PrivateDriverData;
    UINT NumPages;
    const UINT *pPages;
    VOID *pData; // out
    D3DDDICB_LOCKFLAGS Flags;
} D3DDDICB_LOCK;

typedef struct _D3DDDICB_UNLOCK {
    UINT NumAllocations;
    const D3DKMT_HANDLE *phAllocations;
} D3DDDICB_UNLOCK;

typedef struct _D3DDDICB_PRESENT {
    D3DKMT_HANDLE hSrcAllocation;
    D3DKMT_HANDLE hDstAllocation;
    HANDLE hContext;
    UINT BroadcastContextCount;
    HANDLE BroadcastContext[D3DDDI_MAX_BROADCAST_CONTEXT];
} D3DDDICB_PRESENT;

// Value overlays the bits, so writing 0 to it clears the whole word before single bits are set. On
// x86 the bits run from the lowest up: ResizeCommandBuffer is 0x1 and PresentRedirected is 0x10.
typedef struct _D3DDDICB_RENDERFLAGS {
    union {
        struct {
            UINT ResizeCommandBuffer : 1;
            UINT ResizeAllocationList : 1;
            UINT ResizePatchLocationList : 1;
            UINT Unused3 : 1;
            UINT PresentRedirected : 1; // the submission's present was redirected
            UINT Reserved : 27;
        };
        UINT Value;
    };
} D3DDDICB_RENDERFLAGS;

// After a successful call the driver must go on with the returned buffer, lists and sizes, because
// the submitted ones are no longer its to write. A size field is read as a request only when its
// resize bit is set: for a 64 KB command buffer, set ResizeCommandBuffer and put 65536 in
// NewCommandBufferSize. The list sizes count entries, not bytes.
typedef struct _D3DDDICB_RENDER {
    UINT CommandLength; // bytes
    UINT CommandOffset;
    UINT NumAllocations;
    UINT NumPatchLocations;
    VOID *pNewCommandBuffer;                         // out
    UINT NewCommandBufferSize;                       // in (resize) / out, bytes
    D3DDDI_ALLOCATIONLIST *pNewAllocationList;       // out
    UINT NewAllocationListSize;                      // in (resize) / out
    D3DDDI_PATCHLOCATIONLIST *pNewPatchLocationList; // out
    UINT NewPatchLocationListSize;                   // in (resize) / out
    D3DDDICB_RENDERFLAGS Flags;
    HANDLE hContext;
    UINT BroadcastContextCount;
    HANDLE BroadcastContext[D3DDDI_MAX_BROADCAST_CONTEXT];
    UINT QueuedBufferCount; // out
    uint64_t PresentHistoryToken;
} D3DDDICB_RENDER;

typedef struct _D3DDDI_ESCAPEFLAGS_UM {
    union {
        struct {
            UINT HardwareAccess : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} D3DDDICB_ESCAPEFLAGS;

typedef struct _D3DDDICB_ESCAPE {
    HANDLE hDevice;
    D3DDDICB_ESCAPEFLAGS Flags;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hContext;
} D3DDDICB_ESCAPE;

typedef struct _D3DDDICB_CREATECONTEXT {
    UINT NodeOrdinal;
    UINT EngineAffinity;
    UINT Flags;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hContext;                              // out
    VOID *pCommandBuffer;                         // out
    UINT CommandBufferSize;                       // out, bytes
    D3DDDI_ALLOCATIONLIST *pAllocationList;       // out
    UINT AllocationListSize;                      // out
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationList; // out
    UINT PatchLocationListSize;                   // out
} D3DDDICB_CREATECONTEXT;

typedef struct _D3DDDICB_DESTROYCONTEXT {
    HANDLE hContext;
} D3DDDICB_DESTROYCONTEXT;

typedef struct _D3DDDICB_CREATESYNCHRONIZATIONOBJECT {
    HANDLE hContext;
    D3DDDI_SYNCHRONIZATIONOBJECTINFO Info;
    D3DKMT_HANDLE hSyncObject; // out
} D3DDDICB_CREATESYNCHRONIZATIONOBJECT;

typedef struct _D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hSyncObject;
} D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT;

typedef struct _D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT {
    HANDLE hContext;
    UINT ObjectCount;
    // The first ObjectCount entries are the ones read, and the count must not exceed the array's
    // fixed size.
    D3DKMT_HANDLE ObjectHandleArray[D3DDDI_MAX_OBJECT_WAITED_ON];
} D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT;

typedef struct _D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT {
    HANDLE hContext;
    UINT ObjectCount;
    D3DKMT_HANDLE ObjectHandleArray[D3DDDI_MAX_OBJECT_SIGNALED];
    UINT Flags;
} D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT;

// The adapter callback that asks the driver's private adapter record.
typedef struct _D3DDDICB_QUERYADAPTERINFO {
    // The record is passed as const, but the answer is written through this pointer, so it must
    // address PrivateDriverDataSize writable bytes.
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3DDDICB_QUERYADAPTERINFO;
typedef HRESULT(APIENTRY *PFND3DDDI_QUERYADAPTERINFOCB)(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *);

// Eviction priority of a resource's allocations, or of the allocations
// named (hResource null).
typedef struct _D3DDDICB_SETPRIORITY {
    HANDLE hResource;
    UINT NumAllocations;
    const D3DKMT_HANDLE *HandleList;
    // Runs parallel to HandleList: entry i is the priority of handle i.
    const UINT *pPriorities;
} D3DDDICB_SETPRIORITY;

// D3DDDI_RESIDENCYSTATUS of a resource or of each allocation named.
enum : UINT {
    // No status is 0, so a zeroed result slot can be told from an answered one.
    D3DDDI_RESIDENCYSTATUS_RESIDENTINGPUMEMORY = 1,
    D3DDDI_RESIDENCYSTATUS_RESIDENTINSHAREDMEMORY = 2,
    D3DDDI_RESIDENCYSTATUS_NOTRESIDENT = 3,
};
typedef struct _D3DDDICB_QUERYRESIDENCY {
    HANDLE hResource;
    UINT NumAllocations;
    const D3DKMT_HANDLE *HandleList;
    UINT *pResidencyStatus;
} D3DDDICB_QUERYRESIDENCY;

// Records of the callbacks the suite does not use, opaque here.
struct _D3DDDICB_SETDISPLAYMODE;
// The callback table names these tags without the struct keyword, so they must be declared before
// it.
struct _D3DDDICB_CREATEOVERLAY;
struct _D3DDDICB_UPDATEOVERLAY;
struct _D3DDDICB_FLIPOVERLAY;
struct _D3DDDICB_DESTROYOVERLAY;
struct _D3DDDICB_SETDISPLAYPRIVATEDRIVERFORMAT;

// The driver calls by slot position, so entries may not be added, dropped or reordered:
// pfnCreateContextCb is slot 14, 56 bytes in where pointers take four bytes. The first argument is
// the runtime's own handle, the adapter's for pfnEscapeCb and the device's for the rest. APIENTRY
// matters on 32-bit x86, where the callee pops the arguments and a wrong parameter list unbalances
// the stack.
typedef struct _D3DDDI_DEVICECALLBACKS {
    HRESULT(APIENTRY *pfnAllocateCb)(HANDLE hDevice, D3DDDICB_ALLOCATE *);
    HRESULT(APIENTRY *pfnDeallocateCb)(HANDLE hDevice, const D3DDDICB_DEALLOCATE *);
    HRESULT(APIENTRY *pfnSetPriorityCb)(HANDLE hDevice, _D3DDDICB_SETPRIORITY *);
    HRESULT(APIENTRY *pfnQueryResidencyCb)(HANDLE hDevice, _D3DDDICB_QUERYRESIDENCY *);
    HRESULT(APIENTRY *pfnSetDisplayModeCb)(HANDLE hDevice, _D3DDDICB_SETDISPLAYMODE *);
    HRESULT(APIENTRY *pfnPresentCb)(HANDLE hDevice, D3DDDICB_PRESENT *);
    HRESULT(APIENTRY *pfnRenderCb)(HANDLE hDevice, D3DDDICB_RENDER *);
    HRESULT(APIENTRY *pfnLockCb)(HANDLE hDevice, D3DDDICB_LOCK *);
    HRESULT(APIENTRY *pfnUnlockCb)(HANDLE hDevice, const D3DDDICB_UNLOCK *);
    HRESULT(APIENTRY *pfnEscapeCb)(HANDLE hAdapter, const D3DDDICB_ESCAPE *);
    HRESULT(APIENTRY *pfnCreateOverlayCb)(HANDLE hDevice, _D3DDDICB_CREATEOVERLAY *);
    HRESULT(APIENTRY *pfnUpdateOverlayCb)(HANDLE hDevice, _D3DDDICB_UPDATEOVERLAY *);
    HRESULT(APIENTRY *pfnFlipOverlayCb)(HANDLE hDevice, _D3DDDICB_FLIPOVERLAY *);
    HRESULT(APIENTRY *pfnDestroyOverlayCb)(HANDLE hDevice, _D3DDDICB_DESTROYOVERLAY *);
    HRESULT(APIENTRY *pfnCreateContextCb)(HANDLE hDevice, D3DDDICB_CREATECONTEXT *);
    HRESULT(APIENTRY *pfnDestroyContextCb)(HANDLE hDevice, const D3DDDICB_DESTROYCONTEXT *);
    HRESULT(APIENTRY *pfnCreateSynchronizationObjectCb)
    (HANDLE hDevice, D3DDDICB_CREATESYNCHRONIZATIONOBJECT *);
    HRESULT(APIENTRY *pfnDestroySynchronizationObjectCb)
    (HANDLE hDevice, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT *);
    HRESULT(APIENTRY *pfnWaitForSynchronizationObjectCb)
    (HANDLE hDevice, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT *);
    HRESULT(APIENTRY *pfnSignalSynchronizationObjectCb)
    (HANDLE hDevice, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT *);
    HRESULT(APIENTRY *pfnSetAsyncCallbacksCb)(HANDLE hDevice, BOOL UseAsyncCallbacks);
    HRESULT(APIENTRY *pfnSetDisplayPrivateDriverFormatCb)
    (HANDLE hDevice, _D3DDDICB_SETDISPLAYPRIVATEDRIVERFORMAT *);
} D3DDDI_DEVICECALLBACKS;
#if defined(__i386__)
// 22 pointers of four bytes make 88. An added or missing slot fails here, but two swapped slots
// keep the size, so the order has to be checked by eye.
static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == 22 * 4, "22 device callbacks");
#endif
