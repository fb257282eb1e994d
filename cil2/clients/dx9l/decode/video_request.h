#pragma once
// The decoders' video-engine requests in the job builder's terms: what a
// decoder names per unit (its control word, dispatch counts and shifts,
// program offset, constants, thread records, surface descriptors, chip
// value and buffers) and the request record fields they fill.
#include <cstdint>

#include "video/job/video_job.h"

// One unit of a decoder's request.
struct VideoUnitRequest {
    uint32_t controlWord;   // the unit's slots and their pairs
    uint32_t programOffset; // byte offset into the program buffer
    uint32_t constCount;    // 16-byte constants: 256 for a 4 KB parameter block
    uint32_t threadCount;   // 64-byte thread records
    uint32_t surfaceCount;  // 16-byte surface descriptors in the job control buffer
    uint32_t chipValue;     // the unit's 7-bit control value
    VideoBuffer *constants;
    VideoBuffer *threads;
    VideoBuffer *control; // the surface descriptors, null for none
    VideoBuffer *program;
};

inline void SetVideoUnitRequest(VideoBlitArgs *a, uint32_t unit, const VideoUnitRequest &r)
{
    a->unitMask |= 1u << unit;
    a->slotMask[unit] = r.controlWord;
    a->programOffset[unit] = r.programOffset;
    a->constCount[unit] = r.constCount;
    a->threadCount[unit] = r.threadCount;
    a->surfaceCount[unit] = r.control ? r.surfaceCount : 0;
    a->unitControl[unit] = r.chipValue;
    a->constBuffer[unit] = r.constants;
    a->threadBuffer[unit] = r.threads;
    a->surfaceBuffer[unit] = r.control;
    a->programBuffer[unit] = r.program;
}

// Dispatch slot k: its record count and shift.
inline void SetVideoDispatch(VideoBlitArgs *a, uint32_t slot, uint32_t count, uint32_t shift)
{
    a->waitValue[slot] = count;
    a->waitRegister[slot] = shift;
}
