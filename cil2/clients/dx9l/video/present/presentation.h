#pragma once
// Presentation of decoded frames: whether a frame is shown, repeated or
// dropped, which fields the decoder may skip, the short history of shown
// frames, the deinterlacer road and the conversion into the target; the
// redirection into the wrap render targets; the video-process blit that
// hands the application's samples to it.
//
// A frame that is not to be shown leaves 0x4000 on its target entry and
// answers kVideoFrameNotShown (E_OUTOFMEMORY); the blits that call
// presentation take that answer as a frame left out, not as an error.
#include <cstdint>

#include "video/passes/deinterlace.h"

struct HardwareDevice;
struct DecodeDevice;

inline constexpr HRESULT kVideoFrameNotShown = E_OUTOFMEMORY;

// Words of a state entry beyond the flags word.
enum : uint32_t {
    kStreamDecoder = 0,      // entry 0: the decode device that wrote the stream
    kStreamMode = 1,         // its decode mode
    kStreamSeen = 2,         // non-zero once presentation saw the stream
    kStreamFrameRate = 3,    // 24, 30 or 60
    kStreamBitRate = 4,      // Mbit/s
    kStreamPictures = 5,     // pictures decoded
    kStreamRepeatField = 6,  // the repeat-field word
    kStreamDecoderFlags = 7, // the decoder's own flags of this sub-resource
    kStreamPresenter = 8,    // entry 0: the video-process device that last presented it
    kStatePresentedSource = 10,
    kStatePresentedIndex = 11,
    kStatePresentCounter = 12,
    kStateProcessDevice = 13, // entry 0 of a decode target: its composition blit's device
    kStateWindowSource = 41, // entry 0: source window (left, top, right, bottom)
    kStateSubPicture = 46,
    kStateWindowTarget = 47, // entry 0: destination window
};

// Presentation flags of the flags word (word 9).
enum : uint32_t {
    kPresentLarge = 0x20,
    kPresentVc1Vld = 0x40,
    kPresentH264Vld = 0x80,
    kPresentFieldOutput = 0x200,
    kPresentNewStream = 0x40000,
    kPresentSinglePassArray = 0x800000,
    kPresentTarget = 0x8000000,
};
// The decoder's flags (word 7).
enum : uint32_t {
    kDecoderNotDecoded = 0x100,
    kDecoderPending = 0x400,
    kDecoderHanded = 0x20000000,
    kDecoderDropped = 0x40000000,
};

HRESULT PresentVideoFrame(VideoProcessDevice *device, const VideoPassRequest *request);
HRESULT PresentVideoFrameHD(VideoProcessDevice *device, const VideoPassRequest *request);
// The request's rectangles and target moved onto the wrap render target
// that is next to be drawn.
void RedirectToWrapTarget(VideoPassRequest *request, VideoProcessDevice *device, CilResource **target,
                          uint32_t *targetIndex);

// The decoder recorded in a source's entry 0 while it is alive, else null.
DecodeDevice *StreamDecoder(const VideoProcessDevice *device, const CilResource *source);

// Word 8 of the chip record: 1 on chips whose large frames take the HD road.
uint32_t VideoChipWord8(const __CilDevice *cil);

// The window of the kernel driver's video-window reply (words 8-11 the
// source window as x, y, clipped width and height; 12-15 the destination
// rectangle): the source window as a rectangle inside a source of
// width x height, scaled by the source's size over the last render
// target's, and a bottom of 1088 taken as 1080.
struct VideoWindowRects {
    RECT source, target;
};
VideoWindowRects VideoWindowFromReply(const uint32_t reply[17], uint32_t width, uint32_t height, uint32_t lastWidth,
                                      uint32_t lastHeight);

// The result of the last composite of the sample.
HRESULT BlitVideoSample(const VideoPassRequest *request, VideoProcessDevice *device);
