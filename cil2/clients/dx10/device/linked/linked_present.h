#pragma once
// Alternate-frame presents of linked GPUs: the present ring of the flip
// form (twice the swap chain's buffers: the buffers, then their mirrors),
// the staging resources of the blit form, and the rotation of the target
// GPU after each present.
#include <cstdint>

#include "device/linked/linked_gpus.h"

struct LinkedPresentRing10 {
    uint32_t size; // 0 when empty
    D3DKMT_HANDLE identity[kLinkedRingEntries10];
    CilResource *resource[kLinkedRingEntries10];
};

// Destroys the staging resources and every mirror of the ring, and empties it.
void DropPresentMirrors(LinkedGpuRecord *l);
