#pragma once
// Alternate-frame presents of linked GPUs: the form of each present (blit
// or flip), the preparation that brings the presented sub-resource to GPU
// 0, the present ring of the flip form (the swap chain's buffers in the
// order they are shown, at most ten), the resets when the form changes or a
// buffer comes out of ring order, the rotation of the target GPU after each
// present, and the query slots' per-GPU bookkeeping.
#include <cstdint>

#include "device/linked/linked_gpus.h"
#include "device/present.h"
#include "device/queries.h"

struct LinkedPresentRing10 {
    uint32_t size; // 0 when empty; twice the buffers registered
    uint32_t buffers;
    D3DKMT_HANDLE identity[kLinkedRingEntries10];
    CilResource *resource[kLinkedRingEntries10];
};

// Empties the ring (and frees it).
void DropPresentMirrors(LinkedGpuRecord *l);
// Forgets a resource that goes away wherever the ring names it.
void ForgetPresentResource(LinkedGpuRecord *l, CilResource *r);
// The linked half of the hardware device's present: *presented is set when
// it handed the present to the runtime (0 with the linked mode off).
HRESULT LinkedPresent(LinkedGpuRecord *l, Hw10PresentRecord *record, uint32_t *presented);
// The swap chain's buffers after a rotation: registered as the ring of the
// flip form when the last present was a flip and the ring is empty. More
// than ten buffers are refused (E_INVALIDARG): presents then stay blits.
HRESULT RegisterPresentRing(LinkedGpuRecord *l, Resource10 *const *buffers, uint32_t count);

// Queries: the target mask and frame at begin and end, and the results of
// every GPU that ran the query merged into the first GPU's slot.
void LinkedQueryBegin(HardwareDevice10 *hw, Query10 *query);
void LinkedQueryEnd(HardwareDevice10 *hw, Query10 *query);
void MergeLinkedQueryResults(HardwareDevice10 *hw, Query10 *query);
