#pragma once
// The DXVA-HD processor's stored states: the blit states and the states of
// up to six input streams, kept in the tail of the video-process device
// record that the processor shares with VideoProcessBlt. Every field is a
// 32-bit word; a rectangle is left, top, right, bottom; floats are 32-bit.
#include <cstdint>

#include "video/process/process_device.h"

struct HdRect {
    int32_t enable;
    int32_t left, top, right, bottom;
};

struct HdStreamState {
    uint32_t frameFormat;     // 0 progressive, 1 top field first, 2 bottom field first
    uint32_t inputColorSpace; // bit 0 type, 1 RGB range, 2 BT.709, 3 xvYCC
    uint32_t outputRate[4];
    HdRect sourceRect;
    HdRect destRect;
    uint32_t planarAlphaEnable;
    float planarAlpha;
    uint32_t palette[2];
    uint32_t lumaKeyEnable;
    float lumaKeyLower, lumaKeyUpper;
    uint32_t aspectRatio[5];
    int32_t filters[7][2]; // enable, level: brightness, contrast, hue, saturation, noise, edge, anamorphic
    uint32_t streamPrivate[6];
};
static_assert(sizeof(HdStreamState) == 48 * 4);

inline constexpr uint32_t kHdStreamCount = 6;

struct HdBltStates {
    HdRect targetRect;
    uint32_t backgroundYCbCr;
    float background[4]; // Y, Cb, Cr, A or R, G, B, A
    uint32_t outputColorSpace; // bit 2 BT.709
    uint32_t alphaFill[2];
    uint32_t constrictionEnable;
    int32_t constrictionWidth, constrictionHeight;
    uint32_t bltPrivate[6];
    HdStreamState streams[kHdStreamCount];
};
static_assert(sizeof(HdBltStates) == sizeof(VideoHdState));

inline HdBltStates *HdStatesOf(VideoProcessDevice *d)
{
    return reinterpret_cast<HdBltStates *>(&d->hdState);
}
inline const HdBltStates *HdStatesOf(const VideoProcessDevice *d)
{
    return reinterpret_cast<const HdBltStates *>(&d->hdState);
}

// The ProcAmp lower bounds of the first four filter levels (16.16 fixed
// point, compared as signed words): brightness -200, contrast 0, hue -180,
// saturation 0; there is no upper bound.
inline constexpr int32_t kHdProcAmpLowest[4] = {-200 * 65536, 0, -180 * 65536, 0};

// The background colour of the blit as the output's fill word: 32-bit RGB
// outputs (format codes 80, 81) as X8R8G8B8, any other as the YUY2 packing
// Y, Cb, Y, Cr. Each value is clamped to 0-1 (NaN 0) and scaled to a byte
// by v x 255 truncated.
uint32_t HdBackgroundFill(const HdBltStates &states, uint32_t outputFormat);
