#pragma once
// Allocations: the driver's record of every piece of GPU-visible memory the
// graphics kernel manages for the adapter, the resources that group them,
// and the per-device open tracking of shared allocations; and the
// allocation group of the adapter context (QxgmAdapter::Allocations). The
// private data of every allocation comes from user mode (cil2/wire) and is
// checked before a record is made.
#include <ntddk.h>
#include <dispmprt.h>

#include "memory/memory_state.h"
#include "memory/region_heap.h"
#include "memory/swizzle.h"

struct QxgmAdapter;
struct QxgmDevice;
struct QxgmResource;
struct QxgmRegionNode;

// Tiles of a tiled surface are 16 KB.
constexpr ULONG QXGM_TILE_BYTES = 16384;

// Standard allocation types (standardType).
enum : UCHAR {
    QXGM_STANDARD_NONE = 0,
    QXGM_STANDARD_SHARED_PRIMARY = 1,
    QXGM_STANDARD_SHADOW = 2,
    QXGM_STANDARD_STAGING = 3,
    QXGM_STANDARD_GDI = 4,
};

// userWords indices (words 26-36 of the user-mode private data).
enum : ULONG {
    QXGM_USER_WORD_SOURCE = 1,
    QXGM_USER_WORD_REFRESH_NUMERATOR = 5,
    QXGM_USER_WORD_REFRESH_DENOMINATOR = 6,
    QXGM_USER_WORD_LAYOUT_MODE = 8,
};

// Open-list node of an allocation: one device that opened it.
struct QxgmAllocationOpener {
    QxgmDevice *device;
    QxgmAllocationOpener *prev;
    QxgmAllocationOpener *next;
};

// Node of a device's list of the allocations it opened.
struct QxgmDeviceAllocationRef {
    struct QxgmAllocation *allocation;
    QxgmDeviceAllocationRef *prev;
    QxgmDeviceAllocationRef *next;
};

// The 192-byte allocation record. Its image is also the private data of a
// standard allocation, handed to the graphics kernel and back.
struct QxgmAllocation {
    ULONG userWords[11];
    ULONG formatCode;
    ULONG serial;
    ULONG priority;
    ULONG bitsPerElement;
    ULONG width;
    ULONG height;
    ULONG pitch;
    ULONG pitchElements;
    ULONG paddedRows;
    ULONG tilesAcross;
    ULONG tilesDown;
    ULONG kind;
    UCHAR sharedFlag;
    UCHAR tiled;
    UCHAR isStandard;
    UCHAR rangeHeld[QXGM_SWIZZLING_RANGE_COUNT];
    UCHAR standardType;
    UCHAR gdiSurfaceType;
    UCHAR segmentId;
    UCHAR segmentDirection;
    UCHAR readSegmentSet;
    ULONG size;
    ULONG flags;
    ULONG alignment; // of its placement, as created (the standard allocations' 16 KB)
    alignas(8) PHYSICAL_ADDRESS rangeCpuAddress;
    ULONG regionAddress;
    ULONG regionPitch;
    QxgmRegionNode *regionNode;
    QxgmAdapter *adapter;
    ULONG reserved;
    QxgmResource *resource;
    QxgmAllocation *prev;
    QxgmAllocation *next;
    ULONG openCount;
    QxgmAllocationOpener *openFirst;
    QxgmAllocationOpener *openLast;
    ULONG reservedTail[2];
};
#if defined(__i386__)
static_assert(sizeof(QxgmAllocation) == 192, "allocation record");
#endif

// A group of allocations the driver made for a create call with a resource.
struct QxgmResource {
    ULONG count;
    QxgmAllocation *first;
    QxgmAllocation *last;
};

// Tile width and height in elements by ceil(log2(bits per element)); index 1
// (two bits) has no tile.
extern const ULONG QxgmTileWidth[8];
extern const ULONG QxgmTileHeight[8];

// The DDIs.
NTSTATUS APIENTRY DxgkDdiGetStandardAllocationDriverData(const HANDLE hAdapter,
                                                         DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pData);
NTSTATUS APIENTRY DxgkDdiCreateAllocation(const HANDLE hAdapter, DXGKARG_CREATEALLOCATION *pCreateAllocation);
NTSTATUS APIENTRY DxgkDdiDescribeAllocation(const HANDLE hAdapter,
                                            DXGKARG_DESCRIBEALLOCATION *pDescribeAllocation);
NTSTATUS APIENTRY DxgkDdiOpenAllocation(const HANDLE hDevice, const DXGKARG_OPENALLOCATION *pOpenAllocation);
NTSTATUS APIENTRY DxgkDdiDestroyAllocation(const HANDLE hAdapter,
                                           const DXGKARG_DESTROYALLOCATION *pDestroyAllocation);

// Unlinks a shared, tracked allocation from every device that opened it.
VOID QxgmRemoveAllocationFromDevices(QxgmAllocation *allocation);
// Removes the device from every allocation it opened and frees its list.
VOID QxgmReleaseAllocationRefs(QxgmDevice *device);

// The image of a standard allocation rebuilt from the type and geometry of
// an image the create call was given (never trusted beyond them); refused
// when the type, format or source is not one the description makes, or the
// given size is below what the geometry needs.
NTSTATUS QxgmRebuildStandardImage(QxgmAdapter *adapter, const QxgmAllocation *given, QxgmAllocation *image);

// Allocation flags only the kernel may set (protected, existing system and
// kernel system memory): user data never carries them.
constexpr ULONG QXGM_KERNEL_ONLY_ALLOCATION_FLAGS = 0x38;

// Frees one allocation record and what it holds (stereo slot, hybrid copy,
// swizzling ranges, statistics, open tracking). It must already be out of
// its resource's list.
VOID QxgmFreeAllocation(QxgmAdapter *adapter, QxgmAllocation *allocation);
// Takes an allocation out of its resource's list.
VOID QxgmUnlinkFromResource(QxgmResource *resource, QxgmAllocation *allocation);
// Frees every allocation of a resource, first to last, then the resource.
VOID QxgmDestroyResource(QxgmAdapter *adapter, QxgmResource *resource);

// Byte totals per segment set in the adapter's memory statistics.
VOID QxgmAccountAllocation(QxgmAdapter *adapter, const QxgmAllocation *allocation, BOOLEAN add);
// The allocation serial counter of the statistics, post-incremented.
ULONG QxgmNextAllocationSerial(QxgmAdapter *adapter);

// Places the hybrid copy of an allocation in the peer range (hybrid-peer
// mode only; no copy when the peer range cannot serve it).
VOID QxgmPlaceHybridCopy(QxgmAdapter *adapter, QxgmAllocation *allocation, ULONG alignment);
