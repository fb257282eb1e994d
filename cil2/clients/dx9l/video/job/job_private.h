#pragma once
// What the job sources share: the chip test, the command writer's put and a
// job buffer's allocation as the command manager names it.
#include "video/job/video_job.h"

namespace videojob
{

inline bool Chip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

inline void Put(uint32_t **at, uint32_t word)
{
    *(*at)++ = word;
}

inline __SvcAllocation *Svc(const VideoBuffer *buffer)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(buffer->handle));
}

} // namespace videojob
