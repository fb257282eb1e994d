#pragma once
// The demonstration's video presentation section: a family-14 board, one
// Direct3D 9 device, an H.264 decoder that decodes three pictures into a
// decode render target, and a video-process device whose VideoProcessBlt
// presents each into an X8R8G8B8 render target, written as
// video_present_N.png and compared with the section's own conversion.
#include <functional>

void DemonstrateVideoPresent(const std::function<int(int)> &waitForBoard);

// What the video sections share: the stream's pictures (96 x 64, colour bars
// moved by n bars and a luma ramp that turns with n; plane 0 luma, 1 and 2
// the 4:2:0 chroma samples), a resource made through the runtime, and the
// decode of picture n into surface n of a decode render target.
#include <cstdint>

#include "decode/h264/h264_decoder.h"
#include "sim/d3d9_runtime.h"

inline constexpr uint32_t kVideoDemoWidth = 96, kVideoDemoHeight = 64;
uint8_t VideoDemoSample(uint32_t n, uint32_t plane, uint32_t x, uint32_t y);
HANDLE VideoDemoResource(simd3d9::Runtime &runtime, uint32_t format, uint32_t pool, uint32_t flags, uint32_t width,
                         uint32_t height, uint32_t surfaces, void *memory);
HRESULT VideoDemoDecode(simd3d9::Runtime &runtime, H264Decoder *decoder, HANDLE target, uint32_t n);
