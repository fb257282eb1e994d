#pragma once
// The request a presentation hands to the passes, and the deinterlacing
// passes on the video engine: the multi-field chain (four stages over the
// current and the previous frame), the strip chain of large frames (two
// stages) and the single-field pass into the two flip surfaces.
//
// Every frame a pass addresses must exist and hold the pass's frame size:
// a missing reference or flip surface (or one of its sub-resources) is
// E_FAIL, a request frame too small for the pass E_INVALIDARG; either
// before any record is written and without a launch.
#include <cstdint>

#include "video/passes/video_passes.h"

struct VideoPassRequest {
    CilResource *source;
    uint32_t sourceIndex;
    CilResource *extra; // sub-picture surface, or null
    uint32_t extraIndex;
    CilResource *target;
    uint32_t targetIndex;
    CilResource *previous; // the past sample, or null
    RECT srcRect;
    RECT dstRect;
    uint32_t previousIndex;
    uint16_t fieldFlags;
    uint32_t bt709;
    uint32_t compositeMode;
};

// Field flags of a request.
enum : uint16_t {
    kFieldFirst = 0x1,
    kFieldSecond = 0x2,
    kFieldSingleEven = 0x4,
    kFieldSingleOdd = 0x8,
    kFieldSimple = 0x10,
    kFieldReference = 0x20,
};

// Stage 1 of either chain does nothing without a previous frame.
HRESULT RunMultiFieldStage1(VideoProcessDevice *device, const VideoPassRequest *request);
HRESULT RunStripFieldStage1(VideoProcessDevice *device, const VideoPassRequest *request);
HRESULT RunMultiFieldStage2(VideoProcessDevice *device, const VideoPassRequest *request);
// Writes its output into refSurface[2] at 1 - pingPongIndex and toggles
// the index.
HRESULT RunStripFieldStage2(VideoProcessDevice *device, const VideoPassRequest *request);
HRESULT RunMultiFieldStage3(VideoProcessDevice *device, const VideoPassRequest *request);
// Writes its output into sub-resource 2 of 'second', toggles
// pingPongIndex and clears motionFallback.
HRESULT RunMultiFieldStage4(VideoProcessDevice *device, CilResource *first, CilResource *second);
HRESULT RunSingleFieldDeinterlace(VideoProcessDevice *device, const VideoPassRequest *request);

// Thread records of each pass at a frame size (the thread buffer holds the
// largest of them).
struct DeinterlaceRecords {
    uint32_t multi1, strip1, multi2, strip2, multi3, multi4, single;
};
DeinterlaceRecords DeinterlaceRecordCounts(uint32_t width, uint32_t height);
