#pragma once
// The present group of the adapter context (QxgmAdapter::Present): what
// presents keep across calls.
#include <ntdef.h>

struct QxgmPresentState {
    LONGLONG LastLoadSampleTime; // of the flips' once-a-second sampling
    // The sampler's position in the busy history.
    ULONG SampledIndex;
    LONGLONG SampledTime;
    BOOLEAN Sampled;
    ULONG Blt3dCount; // templates the 3D blits built (the timeout dump prints it)
};
