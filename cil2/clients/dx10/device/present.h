#pragma once
// The hardware device's DXGI methods (slots 99-105): the present's
// preparation of the presented and destination sub-resources, the gamma
// capabilities, the display mode's primary allocation, the rotation hook and
// the DXGI blt; and the row-interleaved copy of a presented sub-resource
// onto itself that the kernel's clone copy asks for.
//
// Input policy: the DXGI entries have checked every handle; sub-resource
// indices are checked here against their resources before any table is
// read, and a presented sub-resource outside its resource leaves its
// allocation field empty.
#include <cstdint>

#include "d3d10umddi.h"
#include "ddi/handles.h"
#include "device/hw_device10.h"

struct __SvcAllocation;

// The record the Present entry hands the hardware device: the DXGI present
// arguments, then the driver's fields.
struct Hw10PresentRecord {
    DXGI_DDI_ARG_PRESENT args;
    __SvcAllocation *sourceAllocation;      // out
    __SvcAllocation *destinationAllocation; // out
    uint32_t reserved;
    HRESULT(APIENTRY *presentCb)(HANDLE, DXGIDDICB_PRESENT *);
    uint32_t *presented; // set when the present was handed to the runtime already
};
#if defined(__i386__)
static_assert(sizeof(Hw10PresentRecord) == 52, "the present record is thirteen words");
#endif

// The display-mode record: resource, sub-resource, the allocation out.
struct Hw10DisplayModeRecord {
    Resource10 *resource;
    uint32_t subresource;
    __SvcAllocation *allocation;
};

// The allocation of a sub-resource (the memory manager's record), or null.
__SvcAllocation *SubresourceAllocation10(CilResource *r, uint32_t subresource);

void PresentInterleaveCopy(HardwareDevice10 *hw, Resource10 *resource, uint32_t subresource);
// A flip's copy of the presented sub-resource into the resource's present
// shadow (made at first use): the copy's result or the creation's failure
// (then nothing is copied).
HRESULT CopyToPresentShadow(HardwareDevice10 *hw, Resource10 *resource, uint32_t subresource);
// Releases a resource's present shadow, if it has one.
void DestroyPresentShadow(HardwareDevice10 *hw, CilResource *resource);

// Typed forms of the methods.
HRESULT hw10Present(HardwareDevice10 *hw, Hw10PresentRecord *record);
HRESULT hw10GetGammaCaps(HardwareDevice10 *hw, const DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS *args);
HRESULT hw10SetDisplayMode(HardwareDevice10 *hw, Hw10DisplayModeRecord *record);
HRESULT hw10Blt(HardwareDevice10 *hw, const DXGI_DDI_ARG_BLT *args);

// The table's methods: the record as the one argument word.
HRESULT PresentMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT GetGammaCapsMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT SetDisplayModeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT RotateResourceIdentitiesMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT BltMethod(HardwareDevice10 *hw, const Hw10Args *args);
