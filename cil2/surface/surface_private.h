#pragma once
// What the files of the surface area share: the creation paths apart from
// the main one, and the services other areas will build, named here as
// placeholders (pending.cpp) until they come.
#include "os/os.h"
#include "surface/surface.h"

// The tag of the work areas creation and reallocation take for one call.
inline constexpr uint32_t kTagWork = osTag("DQx9");

// The system-memory path: the runtime's surfaces described from its list
// and, where the chip can read them, wrapped as allocations.
HRESULT resCreateSystemMemory(__CilDevice *device, CilCreateArgs *args);
// Staging copies that follow their source's layout: one allocation.
HRESULT resCreateFromSourceLayout(__CilDevice *device, CilCreateArgs *args);

// What an allocation's private data says of it, into its record: handle,
// address, size, alignment, segment sets and flags.
void resTakePlacement(CilAllocRecord *record, uint32_t handle, const __CilAllocPrivateData &data);
// Keeps a new allocation in its preferred segment (and visible).
void resNarrowToPreferredSegment(__CilAllocPrivateData *data);
// Side data is bytes, not a resource's rows: described as a plain buffer, as
// the kernel driver checks a surface's rows against its size.
void resDescribeAsBuffer(__CilAllocPrivateData *data);
// Usage classes the allocation manager may place in its pools.
bool resPoolClass(uint32_t usageClass);

// The clear area's services to creation and destruction: the reset of a
// new multisampled target's compression data, the initial depth clear of a
// new depth buffer (to 1.0, recorded as a fast clear where it can be) and
// the release of a companion made apart; defined by the clear area, which
// every program of the surface code links.
void resResetAuxMemory(__CilDevice *device, CilResource *resource);
void resInitialDepthClear(__CilDevice *device, CilResource *resource);
// Destroys and unlinks a multisample companion made apart for the resource.
void resReleaseApartCompanion(__CilDevice *device, CilResource *resource);

// Placeholders: each logs "(not built yet)" once.
// The 3D blit of a depth or stencil resolve between a multisample companion
// and its resource (S_OK, nothing copied yet).
struct CilResolveBlt {
    CilResource *source;
    CilResource *destination;
    uint32_t subresource;
    uint32_t slice;
    uint32_t format;
};
HRESULT cilEmit3DBlt(__CilDevice *device, const CilResolveBlt *blt, uint32_t **cursor);
