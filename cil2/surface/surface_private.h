#pragma once
// What the files of the surface area share: the creation paths apart from
// the main one, and the services other areas will build, named here as
// placeholders (pending.cpp) until they come.
#include "surface/surface.h"

// The system-memory path: the runtime's surfaces described from its list
// and, where the chip can read them, wrapped as allocations.
HRESULT resCreateSystemMemory(__CilDevice *device, CilCreateArgs *args);
// Staging copies that follow their source's layout: one allocation.
HRESULT resCreateFromSourceLayout(__CilDevice *device, CilCreateArgs *args);

// Placeholders: each logs "(not built yet)" once.
// Resets the compression data of a new multisampled target (nothing yet:
// the data keeps what the allocation held).
void resResetAuxMemory(__CilDevice *device, CilResource *resource);
// The initial depth clear of a new depth buffer (nothing yet: its levels
// keep the initial-clear bit pending).
void resInitialDepthClear(__CilDevice *device, CilResource *resource);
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
