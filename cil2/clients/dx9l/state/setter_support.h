#pragma once
// Small helpers the state setters share (private to the state area).
#include <cmath>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "state/pending_services.h"
#include "state/state.h"

inline DeviceStateBlock *Shadow(HardwareDevice *hw)
{
    return hw->shadow;
}

inline uint32_t ProfileId(const HardwareDevice *hw)
{
    return hw->device ? d3d9ProfileId(hw->device->profile) : 0;
}

inline uint32_t ChipCode(const HardwareDevice *hw)
{
    return hw->cil ? cilDeviceChipCode(hw->cil) : 0;
}

inline float AsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline bool IsNan(uint32_t bits)
{
    return (bits & 0x7F800000) == 0x7F800000 && (bits & 0x007FFFFF) != 0;
}

template <typename T> T *Record(HwWord word)
{
    return reinterpret_cast<T *>(word);
}

// Adds or removes one binding reference of a resource.
inline void BindReference(HwResource *resource, bool add)
{
    resAddBindRef(&resource->record, add ? 1 : 0);
}

// The driver-private four-character kinds: not surfaces, never bound.
inline bool PrivateKind(const HwResource *resource)
{
    constexpr uint32_t kKinds[] = {0x43487851 /* QxHC */, 0x434D7851 /* QxMC */, 0x454C444D /* MDLE */,
                                   0x50477851 /* QxGP */, 0x53447851 /* QxDS */, 0x55457851 /* QxEU */};
    for (uint32_t kind : kKinds)
        if (resource->format == kind)
            return true;
    return false;
}

inline void SetBit(uint32_t &word, uint32_t bit, bool on)
{
    word = on ? word | bit : word & ~bit;
}
