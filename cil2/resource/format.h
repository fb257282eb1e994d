#pragma once
// Format codes and the small integer routines of the resource code. The
// kernel-mode driver links these too (tiled-surface arithmetic, unswizzling
// ranges, blit descriptions), so they are pure: no OS call, no allocation.
//
// A format code is one small integer: 0 to 69 follow the DXGI_FORMAT
// numbering (a few of its typeless numbers carry other formats), 70 to 151
// are the layer's own. Every test answers 0 for a code outside the table.
#include <cstdint>

struct CilResource;

// Number of format codes; every table below has one entry per code.
inline constexpr uint32_t kFmtCodeCount = 152;

enum : uint32_t {
    kFmtUnknown = 0,
    kFmtBc4Bpp = 1, // block-compressed, 4 bits per texel
    kFmtR32G32B32A32Float = 2,
    kFmtR32G32B32A32Uint = 3,
    kFmtR32G32B32A32Sint = 4,
    kFmtBc4BppB = 5,
    kFmtR32G32B32Float = 6,
    kFmtR32G32B32Uint = 7,
    kFmtR32G32B32Sint = 8,
    kFmtBc8Bpp = 9, // block-compressed, 8 bits per texel
    kFmtR16G16B16A16Float = 10,
    kFmtR16G16B16A16Unorm = 11,
    kFmtR16G16B16A16Uint = 12,
    kFmtR16G16B16A16Snorm = 13,
    kFmtR16G16B16A16Sint = 14,
    kFmtBc8BppB = 15,
    kFmtR32G32Float = 16,
    kFmtR32G32Uint = 17,
    kFmtR32G32Sint = 18,
    kFmtOther32A = 19, // a 32-bit format
    kFmtD32FloatS8X24Uint = 20,
    kFmtR32FloatX8X24 = 21,
    kFmtX32G8X24Uint = 22,
    kFmtR10G10B10A2Typeless = 23,
    kFmtR10G10B10A2Unorm = 24,
    kFmtR10G10B10A2Uint = 25,
    kFmtR11G11B10Float = 26,
    kFmtR8G8B8A8Typeless = 27,
    kFmtR8G8B8A8Unorm = 28,
    kFmtR8G8B8A8UnormSrgb = 29,
    kFmtR8G8B8A8Uint = 30,
    kFmtR8G8B8A8Snorm = 31,
    kFmtR8G8B8A8Sint = 32,
    kFmtR16G16Typeless = 33,
    kFmtR16G16Float = 34,
    kFmtR16G16Unorm = 35,
    kFmtR16G16Uint = 36,
    kFmtR16G16Snorm = 37,
    kFmtR16G16Sint = 38,
    kFmtR32Typeless = 39,
    kFmtD32Float = 40,
    kFmtR32Float = 41,
    kFmtR32Uint = 42,
    kFmtR32Sint = 43,
    kFmtR24G8Typeless = 44,
    kFmtD24UnormS8Uint = 45,
    kFmtR24UnormX8 = 46,
    kFmtX24G8Uint = 47,
    kFmtNv11 = 48,
    kFmtR8G8Unorm = 49,
    kFmtR8G8Uint = 50,
    kFmtR8G8Snorm = 51,
    kFmtR8G8Sint = 52,
    kFmtOther32B = 53, // a 32-bit format
    kFmtR16Float = 54,
    kFmtD16Unorm = 55,
    kFmtR16Unorm = 56,
    kFmtR16Uint = 57,
    kFmtR16Snorm = 58,
    kFmtR16Sint = 59,
    kFmtOther24 = 60, // a 24-bit format
    kFmtR8Unorm = 61,
    kFmtR8Uint = 62,
    kFmtR8Snorm = 63,
    kFmtR8Sint = 64,
    kFmtA8Unorm = 65,
    kFmtR1Unorm = 66,
    kFmtR9G9B9E5 = 67,
    kFmtR8G8B8G8Unorm = 68,
    kFmtG8R8G8B8Unorm = 69,
    kFmtDxt1 = 70,
    kFmtDxt1Srgb = 71,
    kFmtDxt3 = 72, // DXT2 and DXT3
    kFmtDxt3Srgb = 73,
    kFmtDxt5 = 74, // DXT4 and DXT5
    kFmtDxt5Srgb = 75,
    kFmtAti1 = 76,
    kFmtAti1B = 77,
    kFmtAti2 = 78,
    kFmtAti2B = 79,
    kFmtA8R8G8B8 = 80, // also the "NULL" render-target format
    kFmtX8R8G8B8 = 81,
    kFmtR5G6B5 = 82,
    kFmtX1R5G5B5 = 83,
    kFmtA1R5G5B5 = 84,
    kFmtA4R4G4B4 = 85,
    kFmtX4R4G4B4 = 86,
    kFmtX8B8G8R8 = 87,
    kFmtA2R10G10B10 = 88,
    kFmtL8 = 89,
    kFmtL6V5U5 = 90,
    kFmtL16 = 91,
    kFmtA4L4 = 92,
    kFmtHiz = 93,  // hierarchical depth (chip code 14 uses kFmtR8G8B8A8Typeless)
    kFmtNv12 = 95, // also YV12 and "P008"
    kFmtP016 = 96,
    kFmtP010 = 97,
    kFmtP216 = 98,
    kFmtP210 = 99,
    kFmtY216 = 100,
    kFmtY210 = 101,
    kFmtY416 = 102,
    kFmtY410 = 103,
    kFmtA2W10V10U10 = 106,
    kFmtX8L8V8U8 = 107,
    kFmtNvd2 = 114,
    kFmtA8L8 = 117,
    kFmtP208 = 118,
    kFmtAyuv = 119, // also Y408
    kFmtBuffer = 126,
    kFmtPlaceholder128 = 128,
    kFmtStencilPlane = 132,
    kFmtDepthStencil64 = 133,
    kFmtD24S8 = 144, // D24S8, D24X4S4, "INTZ"
    kFmtR8G8B8 = 148,
    kFmtA8R8G8B8Srgb = 150,
    kFmtX8R8G8B8Srgb = 151,
};

// Bits per element of a format code (bits per texel for block-compressed
// codes); 0 for a code outside the table, so a caller can refuse it.
uint32_t fmtBitsPerElement(uint32_t code);

// Classification tests: 1 when the code belongs to the set, else 0.
uint32_t fmtIsBlockCompressed(uint32_t code);
uint32_t fmtIsVideo(uint32_t code);
uint32_t fmtIsXChannel(uint32_t code);
uint32_t fmtIsSrgb(uint32_t code);
uint32_t fmtIsSnorm(uint32_t code);
uint32_t fmtIsUnorm(uint32_t code);
uint32_t fmtIsClearColor(uint32_t code);
uint32_t fmtIsFloat(uint32_t code);
uint32_t fmtHasAlpha(uint32_t code);

// The linear code of an sRGB code; any other code unchanged.
uint32_t fmtSrgbToLinear(uint32_t code);
// The code copies use in place of this one (an X-channel or unsigned twin).
uint32_t fmtCopyFormat(uint32_t code);
// Four-bit depth-format kind kept in the layout word: 2 16-bit depth, 4 and 5
// 24-bit depth, 8 and 9 32-bit float depth, 1 the stencil plane, else 0.
uint32_t fmtDepthKind(uint32_t code);
// Colour compression mode 0 to 3 of a tiled resource (0 for null or untiled).
uint32_t fmtCompressionMode(const CilResource *resource);

// Normalisation kind of a format code: 1 unsigned-normalised, 2
// signed-normalised, 0 otherwise. The 2D blit template's form answers 0 for
// format 149.
uint32_t fmtGetNormKind(uint32_t code);
uint32_t fmtGetNormKind2D(uint32_t code);

// The smallest k with 2^k >= n (0 for n = 0 and n = 1). Every caller passes
// n >= 1: the kernel indexes its tile tables with it.
uint32_t mathCeilLog2(uint32_t n);
// floor(log2 n); 0 for n = 0.
uint32_t mathFloorLog2(uint32_t n);
// Levels of a full mip chain: floor(log2 m) + 1 for the largest dimension m
// (the depth counts for volumes, kind 4), 1 when m is 0.
uint32_t resMipCount(uint32_t width, uint32_t height, uint32_t depth, uint32_t kind);
