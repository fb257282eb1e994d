#pragma once
// The graphics kernel's user-mode thunks (gdi32's D3DKMT* entry points) that
// the suite calls: opening an adapter, escapes to its kernel-mode driver and
// adapter queries. They reach the simulated graphics kernel in the same
// process, which calls the miniport the way the operating system does.
#include "ntdef.h"

struct HDC__;
typedef HDC__ *HDC;
typedef UINT D3DKMT_HANDLE;
typedef UINT D3DDDI_VIDEO_PRESENT_SOURCE_ID;

typedef struct _LUID {
    ULONG LowPart;
    LONG HighPart;
} LUID;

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

typedef struct _D3DKMT_CREATECONTEXT {
    D3DKMT_HANDLE hDevice;
    UINT NodeOrdinal;
    UINT EngineAffinity;
    UINT Flags;             // D3DDDI_CREATECONTEXTFLAGS
    D3DKMT_HANDLE hContext; // out
} D3DKMT_CREATECONTEXT;

typedef struct _D3DKMT_DESTROYCONTEXT {
    D3DKMT_HANDLE hContext;
} D3DKMT_DESTROYCONTEXT;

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
// The private data is copied into kernel memory for the driver and copied
// back afterwards; the call returns what the driver's escape returned. A
// device (and a context of it) of the calling process on the same adapter
// reaches the driver as the driver's own device and context; any other
// device or context handle is refused with STATUS_INVALID_PARAMETER.
NTSYSAPI NTSTATUS APIENTRY D3DKMTEscape(const D3DKMT_ESCAPE *pData);
// Only the driver's private record (KMTQAITYPE_UMDRIVERPRIVATE) is the
// driver's to answer; every other type is the graphics kernel's own and is
// refused here with STATUS_INVALID_PARAMETER.
NTSYSAPI NTSTATUS APIENTRY D3DKMTQueryAdapterInfo(const D3DKMT_QUERYADAPTERINFO *pData);

} // extern "C"
