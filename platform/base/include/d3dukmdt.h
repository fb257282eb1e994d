#pragma once
// Records the graphics kernel shares between its kernel-mode and user-mode
// interfaces: the entries of a command buffer's allocation and patch-location
// lists, and the description of a synchronisation object.
#include "ntdef.h"
#include "windef.h"

typedef UINT D3DKMT_HANDLE;

// One allocation a command buffer references, as user mode lists it.
typedef struct _D3DDDI_ALLOCATIONLIST {
    D3DKMT_HANDLE hAllocation;
    union {
        struct {
            UINT WriteOperation : 1;
            UINT DoNotRetireInstance : 1;
            UINT Reserved : 30;
        };
        UINT Value;
    };
} D3DDDI_ALLOCATIONLIST;
static_assert(sizeof(D3DDDI_ALLOCATIONLIST) == 8, "allocation list entry");

// One dword of a command (or DMA) buffer that receives an allocation's address.
typedef struct _D3DDDI_PATCHLOCATIONLIST {
    UINT AllocationIndex;
    UINT SlotId;
    UINT DriverId;
    UINT AllocationOffset;
    UINT PatchOffset;
    UINT SplitOffset;
} D3DDDI_PATCHLOCATIONLIST;
static_assert(sizeof(D3DDDI_PATCHLOCATIONLIST) == 24, "patch location");

typedef enum _D3DDDI_SYNCHRONIZATIONOBJECT_TYPE {
    D3DDDI_SYNCHRONIZATION_MUTEX = 1,
    D3DDDI_SEMAPHORE = 2,
} D3DDDI_SYNCHRONIZATIONOBJECT_TYPE;

typedef struct _D3DDDI_SYNCHRONIZATIONOBJECTINFO {
    D3DDDI_SYNCHRONIZATIONOBJECT_TYPE Type;
    union {
        struct {
            BOOL InitialState;
        } SynchronizationMutex;
        struct {
            UINT MaxCount;
            UINT InitialCount;
        } Semaphore;
        struct {
            UINT Reserved[16];
        } Reserved;
    };
} D3DDDI_SYNCHRONIZATIONOBJECTINFO;
static_assert(sizeof(D3DDDI_SYNCHRONIZATIONOBJECTINFO) == 68, "synchronisation object description");

// Most objects one signal or wait names.
#define D3DDDI_MAX_OBJECT_WAITED_ON 32
#define D3DDDI_MAX_OBJECT_SIGNALED 32
// Most contexts one submission is broadcast to.
#define D3DDDI_MAX_BROADCAST_CONTEXT 64
