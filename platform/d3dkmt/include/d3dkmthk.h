#pragma once
// The graphics kernel's user-mode thunks (gdi32's D3DKMT* entry points) that
// the suite calls: opening an adapter, escapes to its kernel-mode driver and
// adapter queries. They reach the simulated graphics kernel in the same
// process, which calls the miniport the way the operating system does.
#include "d3dukmdt.h"
#include "ntdef.h"

struct HDC__;
typedef HDC__ *HDC;
struct HWND__;
typedef HWND__ *HWND;
typedef UINT D3DDDI_VIDEO_PRESENT_SOURCE_ID;

#ifndef QX_LUID_DEFINED
#define QX_LUID_DEFINED
typedef struct _LUID {
    ULONG LowPart;
    LONG HighPart;
} LUID;
#endif

typedef struct _D3DKMT_OPENADAPTERFROMHDC {
    HDC hDc;
    D3DKMT_HANDLE hAdapter;
    LUID AdapterLuid;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
} D3DKMT_OPENADAPTERFROMHDC;

typedef struct _D3DKMT_CLOSEADAPTER {
    D3DKMT_HANDLE hAdapter;
} D3DKMT_CLOSEADAPTER;

// Devices and contexts of the calling process on an adapter. Only the
// fields the suite uses are declared.
typedef struct _D3DKMT_CREATEDEVICE {
    D3DKMT_HANDLE hAdapter;
    UINT Flags;
    D3DKMT_HANDLE hDevice; // out
} D3DKMT_CREATEDEVICE;

typedef struct _D3DKMT_DESTROYDEVICE {
    D3DKMT_HANDLE hDevice;
} D3DKMT_DESTROYDEVICE;

// The context's first command buffer and lists are sized from what the
// driver reported: the DMA-buffer size, the allocation-list and the
// patch-location-list sizes.
typedef struct _D3DKMT_CREATECONTEXT {
    D3DKMT_HANDLE hDevice;
    UINT NodeOrdinal;
    UINT EngineAffinity;
    UINT Flags;                                   // D3DDDI_CREATECONTEXTFLAGS
    D3DKMT_HANDLE hContext;                       // out
    VOID *pCommandBuffer;                         // out
    UINT CommandBufferSize;                       // out, bytes
    D3DDDI_ALLOCATIONLIST *pAllocationList;       // out
    UINT AllocationListSize;                      // out, entries
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationList; // out
    UINT PatchLocationListSize;                   // out, entries
} D3DKMT_CREATECONTEXT;

typedef struct _D3DKMT_DESTROYCONTEXT {
    D3DKMT_HANDLE hContext;
} D3DKMT_DESTROYCONTEXT;

// ---- Submission ----
typedef struct _D3DKMT_RENDERFLAGS {
    union {
        struct {
            UINT ResizeCommandBuffer : 1;
            UINT ResizeAllocationList : 1;
            UINT ResizePatchLocationList : 1;
            UINT NullRendering : 1;
            UINT PresentRedirected : 1;
            UINT Reserved : 27;
        };
        UINT Value;
    };
} D3DKMT_RENDERFLAGS;

// The command bytes [CommandOffset, CommandOffset + CommandLength) of the
// context's current command buffer with the first entries of its lists go
// to the context and each broadcast context. The caller then writes into the
// new buffers and lists handed back (sized as the resize flags ask, else as
// before); the old ones must not be touched again.
typedef struct _D3DKMT_RENDER {
    D3DKMT_HANDLE hContext;
    UINT CommandOffset;
    UINT CommandLength;
    UINT AllocationCount;
    UINT PatchLocationCount;
    VOID *pNewCommandBuffer;                         // out
    UINT NewCommandBufferSize;                       // in (resize), out: bytes
    D3DDDI_ALLOCATIONLIST *pNewAllocationList;       // out
    UINT NewAllocationListSize;                      // in (resize), out
    D3DDDI_PATCHLOCATIONLIST *pNewPatchLocationList; // out
    UINT NewPatchLocationListSize;                   // in (resize), out
    D3DKMT_RENDERFLAGS Flags;
    UINT BroadcastContextCount;
    D3DKMT_HANDLE BroadcastContext[D3DDDI_MAX_BROADCAST_CONTEXT];
    UINT QueuedBufferCount; // out: submissions not yet completed
    uint64_t PresentHistoryToken;
} D3DKMT_RENDER;

// ---- Allocations ----
typedef struct _D3DDDI_ALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation; // out
    const VOID *pSystemMem;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    UINT Flags;
} D3DDDI_ALLOCATIONINFO;

typedef struct _D3DKMT_CREATEALLOCATIONFLAGS {
    union {
        struct {
            UINT CreateResource : 1;
            UINT CreateShared : 1;
            UINT Reserved : 30;
        };
        UINT Value;
    };
} D3DKMT_CREATEALLOCATIONFLAGS;

typedef struct _D3DKMT_CREATEALLOCATION {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource;  // out with CreateResource
    VOID *pPrivateDriverData; // call-level private data
    UINT PrivateDriverDataSize;
    UINT NumAllocations;
    D3DDDI_ALLOCATIONINFO *pAllocationInfo;
    D3DKMT_CREATEALLOCATIONFLAGS Flags;
} D3DKMT_CREATEALLOCATION;

typedef struct _D3DKMT_DESTROYALLOCATION {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource; // 0: the listed allocations alone
    const D3DKMT_HANDLE *phAllocationList;
    UINT AllocationCount;
} D3DKMT_DESTROYALLOCATION;

typedef struct _D3DDDICB_LOCKFLAGS {
    union {
        struct {
            UINT ReadOnly : 1;
            UINT WriteOnly : 1;
            UINT DonotWait : 1;
            UINT IgnoreSync : 1;
            UINT LockEntire : 1;
            UINT DonotEvict : 1;
            UINT AcquireAperture : 1;
            UINT Discard : 1;
            UINT NoExistingReference : 1;
            UINT UseAlternateVA : 1;
            UINT IgnoreReadSync : 1;
            UINT Reserved : 21;
        };
        UINT Value;
    };
} D3DDDICB_LOCKFLAGS;

typedef struct _D3DKMT_LOCK {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hAllocation;
    UINT PrivateDriverData;
    UINT NumPages;
    const UINT *pPages;
    VOID *pData; // out: the CPU view
    D3DDDICB_LOCKFLAGS Flags;
} D3DKMT_LOCK;

typedef struct _D3DKMT_UNLOCK {
    D3DKMT_HANDLE hDevice;
    UINT NumAllocations;
    const D3DKMT_HANDLE *phAllocations;
} D3DKMT_UNLOCK;

// Eviction priorities and residency of a device's allocations: by resource
// (no list) or by the allocations listed.
typedef struct _D3DKMT_SETALLOCATIONPRIORITY {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource;
    const D3DKMT_HANDLE *phAllocationList;
    UINT AllocationCount;
    const UINT *pPriorities;
} D3DKMT_SETALLOCATIONPRIORITY;

typedef struct _D3DKMT_QUERYALLOCATIONRESIDENCY {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource;
    const D3DKMT_HANDLE *phAllocationList;
    UINT AllocationCount;
    UINT *pResidencyStatus; // one per allocation listed, or one for the resource
} D3DKMT_QUERYALLOCATIONRESIDENCY;
#if defined(__i386__)
static_assert(sizeof(D3DKMT_SETALLOCATIONPRIORITY) == 20 && sizeof(D3DKMT_QUERYALLOCATIONRESIDENCY) == 20);
#endif

// ---- Synchronisation objects ----
typedef struct _D3DKMT_CREATESYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hDevice;
    D3DDDI_SYNCHRONIZATIONOBJECTINFO Info;
    D3DKMT_HANDLE hSyncObject; // out
} D3DKMT_CREATESYNCHRONIZATIONOBJECT;

typedef struct _D3DKMT_DESTROYSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hSyncObject;
} D3DKMT_DESTROYSYNCHRONIZATIONOBJECT;

typedef struct _D3DKMT_WAITFORSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hContext;
    UINT ObjectCount;
    D3DKMT_HANDLE ObjectHandleArray[D3DDDI_MAX_OBJECT_WAITED_ON];
} D3DKMT_WAITFORSYNCHRONIZATIONOBJECT;

typedef struct _D3DKMT_SIGNALSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hContext;
    UINT ObjectCount;
    D3DKMT_HANDLE ObjectHandleArray[D3DDDI_MAX_OBJECT_SIGNALED];
    UINT Flags;
} D3DKMT_SIGNALSYNCHRONIZATIONOBJECT;

// ---- Present ----
// Flags: bit 0 Blt, 1 ColorFill, 2 Flip, 4 SrcColorKey, 6 LinearToSrgb,
// 7 Rotate (the miniport's present flags); a present with none of the first
// three only records the call.
typedef struct _D3DKMT_PRESENT {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hContext;
    D3DKMT_HANDLE hSource;
    D3DKMT_HANDLE hDestination;
    UINT Flags;
    UINT BroadcastContextCount;
    D3DKMT_HANDLE BroadcastContext[D3DDDI_MAX_BROADCAST_CONTEXT];
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId; // of a flip
    UINT Color;
    RECT SrcRect;
    RECT DstRect;
    UINT SubRectCnt;
    const RECT *pSrcSubRects; // the sub-rectangles, in source coordinates
    UINT FlipInterval;
    HWND hWindow; // a Blt without a destination: to the window on the desktop primary
} D3DKMT_PRESENT;

typedef enum _D3DKMT_ESCAPETYPE {
    D3DKMT_ESCAPE_DRIVERPRIVATE = 0,
} D3DKMT_ESCAPETYPE;

typedef struct _D3DDDI_ESCAPEFLAGS_KMT {
    union {
        struct {
            UINT HardwareAccess : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} D3DKMT_ESCAPEFLAGS;

typedef struct _D3DKMT_ESCAPE {
    D3DKMT_HANDLE hAdapter;
    D3DKMT_HANDLE hDevice; // 0: the escape names no device (nor a context)
    D3DKMT_ESCAPETYPE Type;
    D3DKMT_ESCAPEFLAGS Flags;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    D3DKMT_HANDLE hContext;
} D3DKMT_ESCAPE;
#if defined(__i386__)
static_assert(sizeof(D3DKMT_ESCAPE) == 28, "D3DKMT_ESCAPE layout");
#endif

// Only the driver's private record is declared; the other types (any value
// of the word) are the graphics kernel's own.
typedef enum _KMTQUERYADAPTERINFOTYPE : UINT {
    KMTQAITYPE_UMDRIVERPRIVATE = 0,
} KMTQUERYADAPTERINFOTYPE;

typedef struct _D3DKMT_QUERYADAPTERINFO {
    D3DKMT_HANDLE hAdapter;
    KMTQUERYADAPTERINFOTYPE Type;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3DKMT_QUERYADAPTERINFO;

extern "C" {

// A null record, an unknown device context or adapter handle: STATUS_INVALID_PARAMETER.
NTSYSAPI NTSTATUS APIENTRY D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData);
// The driver's device and context creation and destruction for the calling
// process; a handle of another process, or one no longer live, is refused
// with STATUS_INVALID_PARAMETER. The creations answer what the driver
// answered.
NTSYSAPI NTSTATUS APIENTRY D3DKMTCreateDevice(D3DKMT_CREATEDEVICE *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTDestroyDevice(const D3DKMT_DESTROYDEVICE *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTCreateContext(D3DKMT_CREATECONTEXT *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTDestroyContext(const D3DKMT_DESTROYCONTEXT *pData);
// A submission of the calling process's context (and broadcast contexts of
// the same device) through the driver's Render, Patch and SubmitCommand;
// answers the first failing Render. Bounds, lists and handles are checked
// first: anything out of range is STATUS_INVALID_PARAMETER, nothing sent.
NTSYSAPI NTSTATUS APIENTRY D3DKMTRender(D3DKMT_RENDER *pData);
// Allocations of a device, created and destroyed by the driver with the
// caller's private data; the graphics kernel places each once.
// ---- Shared primaries ----
// The shared primary surface of a VidPN source: its global share handle
// (0 when the source has none).
typedef struct _D3DKMT_GETSHAREDPRIMARYHANDLE {
    D3DKMT_HANDLE hAdapter;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    D3DKMT_HANDLE hSharedPrimary; // out
} D3DKMT_GETSHAREDPRIMARYHANDLE;

// What opening a shared resource takes: the runtime's private data, the
// kernel driver's resource and per-allocation private data, the allocations.
typedef struct _D3DKMT_QUERYRESOURCEINFO {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hGlobalShare;
    VOID *pPrivateRuntimeData;
    UINT PrivateRuntimeDataSize;
    UINT TotalPrivateDriverDataSize;    // out
    UINT ResourcePrivateDriverDataSize; // out
    UINT NumAllocations;                // out
} D3DKMT_QUERYRESOURCEINFO;

typedef struct _D3DDDI_OPENALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation;      // out
    const VOID *pPrivateDriverData; // out: inside the total buffer
    UINT PrivateDriverDataSize;     // out
} D3DDDI_OPENALLOCATIONINFO;

// Opens a shared resource on a device: one reference of the device, given
// back by D3DKMTDestroyAllocation of hResource. The buffers are the sizes
// D3DKMTQueryResourceInfo answered (at least).
typedef struct _D3DKMT_OPENRESOURCE {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hGlobalShare;
    UINT NumAllocations;
    D3DDDI_OPENALLOCATIONINFO *pOpenAllocationInfo;
    VOID *pPrivateRuntimeData;
    UINT PrivateRuntimeDataSize;
    VOID *pResourcePrivateDriverData;
    UINT ResourcePrivateDriverDataSize;
    VOID *pTotalPrivateDriverDataBuffer;
    UINT TotalPrivateDriverDataBufferSize;
    D3DKMT_HANDLE hResource; // out
} D3DKMT_OPENRESOURCE;

NTSYSAPI NTSTATUS APIENTRY D3DKMTGetSharedPrimaryHandle(D3DKMT_GETSHAREDPRIMARYHANDLE *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTQueryResourceInfo(D3DKMT_QUERYRESOURCEINFO *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTOpenResource(D3DKMT_OPENRESOURCE *pData);

NTSYSAPI NTSTATUS APIENTRY D3DKMTCreateAllocation(D3DKMT_CREATEALLOCATION *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTDestroyAllocation(const D3DKMT_DESTROYALLOCATION *pData);
// A CPU view of an allocation. While a submission that references it has
// not completed, the lock waits for it (virtual time passes) or, with
// DonotWait, answers STATUS_GRAPHICS_GPU_BUSY.
NTSYSAPI NTSTATUS APIENTRY D3DKMTLock(D3DKMT_LOCK *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTUnlock(const D3DKMT_UNLOCK *pData);
// Priorities are recorded; residency is what the test set (resident in GPU
// memory unless told otherwise).
NTSYSAPI NTSTATUS APIENTRY D3DKMTSetAllocationPriority(const D3DKMT_SETALLOCATIONPRIORITY *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTQueryAllocationResidency(const D3DKMT_QUERYALLOCATIONRESIDENCY *pData);
// Mutexes and semaphores of a device. Signals and waits name at most 32
// objects of the same device; they are recorded per context and never block.
NTSYSAPI NTSTATUS APIENTRY D3DKMTCreateSynchronizationObject(D3DKMT_CREATESYNCHRONIZATIONOBJECT *pData);
NTSYSAPI NTSTATUS APIENTRY
D3DKMTDestroySynchronizationObject(const D3DKMT_DESTROYSYNCHRONIZATIONOBJECT *pData);
NTSYSAPI NTSTATUS APIENTRY
D3DKMTWaitForSynchronizationObject(const D3DKMT_WAITFORSYNCHRONIZATIONOBJECT *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTSignalSynchronizationObject(const D3DKMT_SIGNALSYNCHRONIZATIONOBJECT *pData);
// A present of a context, recorded.
NTSYSAPI NTSTATUS APIENTRY D3DKMTPresent(const D3DKMT_PRESENT *pData);
// A device's allocation made the primary of a video-present source: the
// graphics kernel hands it to DxgkDdiSetVidPnSourceAddress with ModeChange.
typedef struct _D3DKMT_SETDISPLAYMODE {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hPrimaryAllocation;
    UINT ScanLineOrdering;
    UINT DisplayOrientation;
    UINT PrivateDriverFormatAttribute;
    UINT Flags;
} D3DKMT_SETDISPLAYMODE;
NTSYSAPI NTSTATUS APIENTRY D3DKMTSetDisplayMode(const D3DKMT_SETDISPLAYMODE *pData);
// The private data is copied into kernel memory for the driver and copied
// back afterwards; the call returns what the driver's escape returned. A
// device (and a context of it) of the calling process on the same adapter
// reaches the driver as the driver's own device and context; any other
// device or context handle is refused with STATUS_INVALID_PARAMETER.
NTSYSAPI NTSTATUS APIENTRY D3DKMTEscape(const D3DKMT_ESCAPE *pData);
typedef struct _D3DKMT_INVALIDATEACTIVEVIDPN {
    D3DKMT_HANDLE hAdapter;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3DKMT_INVALIDATEACTIVEVIDPN;
// The private data is copied into kernel memory and handed to the driver's
// functional VidPN recommendation (reason user mode); the VidPN it fills is
// then enumerated, pinned, checked, committed and made visible as at boot.
// The call returns the first failing status of that way.
NTSYSAPI NTSTATUS APIENTRY D3DKMTInvalidateActiveVidPn(const D3DKMT_INVALIDATEACTIVEVIDPN *pData);
// Only the driver's private record (KMTQAITYPE_UMDRIVERPRIVATE) is the
// driver's to answer; every other type is the graphics kernel's own and is
// refused here with STATUS_INVALID_PARAMETER.
NTSYSAPI NTSTATUS APIENTRY D3DKMTQueryAdapterInfo(const D3DKMT_QUERYADAPTERINFO *pData);

// A gamma ramp for a source's committed paths (Type as the path record's:
// 1 default, 2 256 x 3 16-bit values, 3 DXGI scale/offset and curve; Size
// the bytes at pGammaRamp).
typedef struct _D3DKMT_SETGAMMARAMP {
    D3DKMT_HANDLE hDevice;
    UINT VidPnSourceId;
    UINT Type;
    PVOID pGammaRamp;
    UINT Size;
} D3DKMT_SETGAMMARAMP;
NTSYSAPI NTSTATUS APIENTRY D3DKMTSetGammaRamp(const D3DKMT_SETGAMMARAMP *pData);

// The overlays of a device: a kernel overlay of a VidPN source, with the
// driver's private data (at most 4,096 bytes) copied into
// the kernel for each call and the driver's answer copied back. An
// allocation named must be one of the device's. Overlays a device leaves
// behind go with it.
typedef struct _D3DKMT_OVERLAYINFO {
    D3DKMT_HANDLE hAllocation; // 0: none
    RECT DstRect;
    RECT SrcRect;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3DKMT_OVERLAYINFO;
typedef struct _D3DKMT_CREATEOVERLAY {
    UINT VidPnSourceId;
    D3DKMT_HANDLE hDevice;
    D3DKMT_OVERLAYINFO OverlayInfo;
    D3DKMT_HANDLE hOverlay; // out
} D3DKMT_CREATEOVERLAY;
typedef struct _D3DKMT_UPDATEOVERLAY {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hOverlay;
    D3DKMT_OVERLAYINFO OverlayInfo;
} D3DKMT_UPDATEOVERLAY;
typedef struct _D3DKMT_FLIPOVERLAY {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hOverlay;
    D3DKMT_HANDLE hSource; // the allocation shown next (0: none)
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3DKMT_FLIPOVERLAY;
typedef struct _D3DKMT_DESTROYOVERLAY {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hOverlay;
} D3DKMT_DESTROYOVERLAY;
NTSYSAPI NTSTATUS APIENTRY D3DKMTCreateOverlay(D3DKMT_CREATEOVERLAY *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTUpdateOverlay(const D3DKMT_UPDATEOVERLAY *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTFlipOverlay(const D3DKMT_FLIPOVERLAY *pData);
NTSYSAPI NTSTATUS APIENTRY D3DKMTDestroyOverlay(const D3DKMT_DESTROYOVERLAY *pData);

// The present-queue limit of a device (only the present form).
typedef enum _D3DKMT_QUEUEDLIMIT_TYPE : UINT {
    D3DKMT_SET_QUEUEDLIMIT_PRESENT = 1,
} D3DKMT_QUEUEDLIMIT_TYPE;
typedef struct _D3DKMT_SETQUEUEDLIMIT {
    D3DKMT_HANDLE hDevice;
    D3DKMT_QUEUEDLIMIT_TYPE Type;
    UINT QueuedPresentLimit;
    UINT QueuedPendingFlipLimit;
} D3DKMT_SETQUEUEDLIMIT;
NTSYSAPI NTSTATUS APIENTRY D3DKMTSetQueuedLimit(const D3DKMT_SETQUEUEDLIMIT *pData);

// The display modes of a video-present source: with no list, the count;
// otherwise at most ModeCount modes (STATUS_BUFFER_TOO_SMALL when the list
// is shorter than the source's modes).
typedef struct _D3DKMT_DISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT Format;
    UINT IntegerRefreshRate;
    UINT ScanLineOrdering;   // 1 progressive, 2 interlaced
    UINT DisplayOrientation; // 1 identity
} D3DKMT_DISPLAYMODE;
typedef struct _D3DKMT_GETDISPLAYMODELIST {
    D3DKMT_HANDLE hAdapter;
    UINT VidPnSourceId;
    D3DKMT_DISPLAYMODE *pModeList;
    UINT ModeCount;
} D3DKMT_GETDISPLAYMODELIST;
NTSYSAPI NTSTATUS APIENTRY D3DKMTGetDisplayModeList(D3DKMT_GETDISPLAYMODELIST *pData);

// Ownership of video-present sources by a device: exclusive ownership keeps
// every other device's flips off the source; a call with no sources gives
// back what the device owns, and the source scans out its desktop primary
// again.
typedef enum _D3DKMT_VIDPNSOURCEOWNER_TYPE : UINT {
    D3DKMT_VIDPNSOURCEOWNER_UNOWNED = 0,
    D3DKMT_VIDPNSOURCEOWNER_SHARED = 1,
    D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE = 2,
} D3DKMT_VIDPNSOURCEOWNER_TYPE;
typedef struct _D3DKMT_SETVIDPNSOURCEOWNER {
    D3DKMT_HANDLE hDevice;
    const D3DKMT_VIDPNSOURCEOWNER_TYPE *pType;
    const UINT *pVidPnSourceId;
    UINT VidPnSourceCount;
} D3DKMT_SETVIDPNSOURCEOWNER;
NTSYSAPI NTSTATUS APIENTRY D3DKMTSetVidPnSourceOwner(const D3DKMT_SETVIDPNSOURCEOWNER *pData);
#ifndef STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE
#define STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE ((NTSTATUS)0xC01E0328L)
#endif
#ifndef STATUS_GRAPHICS_PRESENT_OCCLUDED
#define STATUS_GRAPHICS_PRESENT_OCCLUDED ((NTSTATUS)0xC01E0006L)
#endif

} // extern "C"
