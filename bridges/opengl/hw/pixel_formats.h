#pragma once
// The back end's list of framebuffer configurations: every pixel format it
// renders to, the accelerated ones first (numbered from 1), then the
// off-screen and floating-point ones (numbered later, behind the system's).
#include <cstdint>

#include "windows.h"

struct __GlPixelFormat {
    PIXELFORMATDESCRIPTOR pfd;
    uint32_t sampleBuffers;
    uint32_t samples;
    uint8_t srgb;
    int32_t number; // 1-based; -1 while not numbered
};
static_assert(sizeof(__GlPixelFormat) == 56, "a pixel format is 56 bytes");

// The driver's floating-point RGBA pixel type.
inline constexpr uint8_t kGlPixelTypeFloat = 119;

struct __GlPixelFormatList {
    __GlPixelFormat *records;
    uint32_t accelerated; // A
    uint32_t others;      // N
};
extern __GlPixelFormatList __glPixelFormatList;

// A layer-plane row and the number of the format it belongs to (0 until a
// build with the overlay option marks it).
struct __GlLayerPlaneRow {
    LAYERPLANEDESCRIPTOR lpd;
    int32_t number;
};
extern __GlLayerPlaneRow __glLayerPlaneTable[4];

// Driver operations 10, 12, 6, 14 and 13.
uint32_t __glBuildPixelFormatList();
uint32_t __glHwDescribePixelFormat(int32_t number, uint32_t bytes, void *destination, uint32_t plain);
uint32_t __glHwGetPixelFormats(uint32_t count, void *destination, uint32_t othersOnly);
uint32_t __glHwNumberPixelFormats(uint32_t base);
uint32_t __glHwDescribeLayerPlane(int32_t number, int32_t plane, uint32_t bytes, void *destination);
// The groups of a chip family and desktop depth: their counts, and with a
// destination the records.
uint32_t __glEnumAcceleratedFormats(uint32_t family, uint32_t desktopDepth, __GlPixelFormat *destination);
uint32_t __glEnumOtherFormats(__GlPixelFormat *destination, uint32_t desktopDepth, uint32_t family);
// Frees the list (driver teardown).
void __glFreePixelFormatList();
