#pragma once
// The runtime's resource records of a Direct3D 9 user-mode driver: creation,
// opening of shared resources, locks, asynchronous locks and renames,
// priority and residency, with the resource flags, lock flags, pools and
// the formats the suite names. Only the fields the suite uses are declared;
// every record keeps the platform's size.
#include "d3dumddi.h"

// ---- Formats and pools ----------------------------------------------------------

// Formats are D3DDDIFORMAT values (d3dukmdt.h), or four characters in
// memory order.

// D3DDDI_POOL.
enum : UINT {
    D3DDDIPOOL_SYSTEMMEM = 1,
    D3DDDIPOOL_VIDEOMEMORY = 2,
    D3DDDIPOOL_LOCALVIDMEM = 3,
    D3DDDIPOOL_NONLOCALVIDMEM = 4,
};

// D3DDDI_RESOURCEFLAGS, by bit.
enum : UINT {
    D3DDDIRF_RENDERTARGET = 1u << 0,
    D3DDDIRF_ZBUFFER = 1u << 1,
    D3DDDIRF_DYNAMIC = 1u << 2,
    D3DDDIRF_HINTSTATIC = 1u << 3,
    D3DDDIRF_AUTOGENMIPMAP = 1u << 4,
    D3DDDIRF_DMAP = 1u << 5,
    D3DDDIRF_WRITEONLY = 1u << 6,
    D3DDDIRF_NOTLOCKABLE = 1u << 7,
    D3DDDIRF_POINTS = 1u << 8,
    D3DDDIRF_RTPATCHES = 1u << 9,
    D3DDDIRF_NPATCHES = 1u << 10,
    D3DDDIRF_SHAREDRESOURCE = 1u << 11,
    D3DDDIRF_DISCARDRENDERTARGET = 1u << 12,
    D3DDDIRF_VIDEO = 1u << 13,
    D3DDDIRF_CAPTUREBUFFER = 1u << 14,
    D3DDDIRF_PRIMARY = 1u << 15,
    D3DDDIRF_TEXTURE = 1u << 16,
    D3DDDIRF_CUBEMAP = 1u << 17,
    D3DDDIRF_VOLUME = 1u << 18,
    D3DDDIRF_VERTEXBUFFER = 1u << 19,
    D3DDDIRF_INDEXBUFFER = 1u << 20,
    D3DDDIRF_DECODERENDERTARGET = 1u << 21,
    D3DDDIRF_DECODECOMPRESSEDBUFFER = 1u << 22,
    D3DDDIRF_VIDEOPROCESSRENDERTARGET = 1u << 23,
    D3DDDIRF_CPUOPTIMIZED = 1u << 24,
    D3DDDIRF_MIGHTDRAWFROMLOCKED = 1u << 25,
    D3DDDIRF_OVERLAY = 1u << 26,
    D3DDDIRF_MATCHGDIPRIMARY = 1u << 27,
    D3DDDIRF_INTERLACEDREFRESH = 1u << 28,
    D3DDDIRF_TEXTAPI = 1u << 29,
    D3DDDIRF_RESTRICTEDCONTENT = 1u << 30,
    D3DDDIRF_RESTRICTSHAREDACCESS = 1u << 31,
};

// ---- Creation and opening ---------------------------------------------------------

typedef struct _D3DDDI_SURFACEINFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    const VOID *pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3DDDI_SURFACEINFO;

struct _D3DDDIARG_CREATERESOURCE {
    UINT Format; // D3DDDIFORMAT
    UINT Pool;   // D3DDDI_POOL
    UINT MultisampleType;
    UINT MultisampleQuality;
    const D3DDDI_SURFACEINFO *pSurfList;
    UINT SurfCount;
    UINT MipLevels;
    UINT Fvf;
    UINT VidPnSourceId;
    struct {
        UINT Numerator;
        UINT Denominator;
    } RefreshRate;
    HANDLE hResource; // in: the runtime's; out: the driver's
    UINT Flags;       // D3DDDI_RESOURCEFLAGS
    UINT Rotation;
};

// D3DDDI_OPENALLOCATIONINFO: with the thunks (d3dkmthk.h).

// D3DDDI_OPENRESOURCEFLAGS.
enum : UINT {
    D3DDDIORF_FULLSCREEN = 1u << 0,
};

struct _D3DDDIARG_OPENRESOURCE {
    UINT NumAllocations;
    D3DDDI_OPENALLOCATIONINFO *pOpenAllocationInfo;
    D3DKMT_HANDLE hKMResource;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hResource; // in: the runtime's; out: the driver's
    UINT Rotation;
    UINT Flags; // D3DDDIORF_*
};

// ---- Locks ------------------------------------------------------------------------

typedef struct _D3DDDIBOX {
    UINT Left, Top, Right, Bottom, Front, Back;
} D3DDDIBOX;
typedef struct _D3DDDIRANGE {
    UINT Offset;
    UINT Size;
} D3DDDIRANGE;

// D3DDDI_LOCKFLAGS.
enum : UINT {
    D3DDDILF_READONLY = 1u << 0,
    D3DDDILF_WRITEONLY = 1u << 1,
    D3DDDILF_NOOVERWRITE = 1u << 2,
    D3DDDILF_DISCARD = 1u << 3,
    D3DDDILF_RANGEVALID = 1u << 4,
    D3DDDILF_AREAVALID = 1u << 5,
    D3DDDILF_BOXVALID = 1u << 6,
    D3DDDILF_NOSYSLOCK = 1u << 7,
    D3DDDILF_MIGHTDRAWFROMLOCKED = 1u << 9,
};
// D3DDDI_LOCKASYNCFLAGS.
enum : UINT {
    D3DDDILAF_NOOVERWRITE = 1u << 0,
    D3DDDILAF_DISCARD = 1u << 1,
    D3DDDILAF_RANGEVALID = 1u << 2,
    D3DDDILAF_NOTIFYONLY = 1u << 6,
};
// D3DDDI_UNLOCKASYNCFLAGS.
enum : UINT {
    D3DDDIULAF_NOTIFYONLY = 1u << 0,
};

struct _D3DDDIARG_LOCK {
    HANDLE hResource;
    UINT SubResourceIndex;
    union {
        D3DDDIBOX Box;
        D3DDDIRANGE Range;
        RECT Area;
    };
    VOID *pSurfData; // out
    UINT Pitch;      // out
    UINT SlicePitch; // out
    UINT Flags;      // D3DDDILF_*
};

struct _D3DDDIARG_UNLOCK {
    HANDLE hResource;
    UINT SubResourceIndex;
    UINT Flags;
};

struct _D3DDDIARG_LOCKASYNC {
    HANDLE hResource;
    UINT SubResourceIndex;
    UINT Flags; // D3DDDILAF_*
    HANDLE hCookie;
    union {
        D3DDDIBOX Box;
        D3DDDIRANGE Range;
        RECT Area;
    };
    VOID *pSurfData; // out
    UINT Pitch;      // out
    UINT SlicePitch; // out
};

struct _D3DDDIARG_UNLOCKASYNC {
    HANDLE hResource;
    UINT SubResourceIndex;
    UINT Flags; // D3DDDIULAF_*
};

struct _D3DDDIARG_RENAME {
    HANDLE hResource;
    UINT SubResourceIndex;
    HANDLE hCookie;
};

// ---- Priority and residency --------------------------------------------------------

struct _D3DDDIARG_SETPRIORITY {
    HANDLE hResource;
    UINT Priority;
};

struct _D3DDDIARG_QUERYRESOURCERESIDENCY {
    HANDLE *pHandleList;
    UINT NumResources;
};

#if defined(__i386__)
static_assert(sizeof(D3DDDI_SURFACEINFO) == 24, "a surface entry is six words");
static_assert(sizeof(_D3DDDIARG_CREATERESOURCE) == 56, "the creation record is 14 words");
static_assert(sizeof(D3DDDI_OPENALLOCATIONINFO) == 12, "an opened allocation is three words");
static_assert(sizeof(_D3DDDIARG_OPENRESOURCE) == 32, "the open record is eight words");
static_assert(sizeof(_D3DDDIARG_LOCK) == 48, "the lock record is 12 words");
static_assert(sizeof(_D3DDDIARG_UNLOCK) == 12 && sizeof(_D3DDDIARG_UNLOCKASYNC) == 12);
static_assert(sizeof(_D3DDDIARG_LOCKASYNC) == 52, "the asynchronous lock record is 13 words");
static_assert(sizeof(_D3DDDIARG_RENAME) == 12 && sizeof(_D3DDDIARG_SETPRIORITY) == 8);
static_assert(sizeof(_D3DDDIARG_QUERYRESOURCERESIDENCY) == 8);
#endif
