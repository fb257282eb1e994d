#pragma once
// The 3D-engine blit draw as one pre-formatted block of command words: the
// template every blit starts from, and the builder that completes a copy of
// it for one draw. Pure and freestanding (no OS call, no allocation): the
// user-mode blit fills the surface descriptions from its resources, the
// kernel's own 3D blit may fill them from its records.
#include <cstdint>

inline constexpr uint32_t kEngBltTemplateWords = 366;
inline constexpr uint32_t kEngBltTemplateBytes = kEngBltTemplateWords * 4;

// One side of a blit, described without any resource record.
struct EngBltSurface {
    uint32_t gpuAddress;    // of the allocation
    uint32_t sliceOffset;   // bytes of the current slice into the allocation
    uint32_t width, height; // of the sub-resource (blocks with blockUnits)
    uint32_t paddedWidth, paddedHeight;
    uint32_t pitch;       // bytes per row (untiled)
    uint32_t tilesAcross; // tiled: tiles in one row of tiles
    uint32_t format;      // working format code of the draw
    uint32_t bitsPerElement;
    uint32_t tiled;
    uint32_t srgb;
    uint32_t blockUnits;   // sizes count 4 x 4 blocks
    uint32_t kind;         // 1 buffer, 2 1D, 3 2D, 4 volume, 5 cube
    uint32_t arraySize;    // slices of the resource
    uint32_t depth;        // of the sub-resource (volumes)
    uint32_t sliceUnits;   // slice pitch in tiles or rows
    uint32_t tileX, tileY; // position of the slice inside a shared tile
    uint32_t log2Width, log2Height;
    uint32_t sliceIndex;   // the slice entry's index (cube face = index % 6)
    uint32_t packedTail;   // cube with the smallest levels packed in a shared tile
    uint32_t miscFlags;    // 0x10 rotated source, 0x20 rotated destination
    uint32_t rotation;
    uint32_t xrgbMode;     // 0, 1 or 2
    uint32_t formatClass;  // two-bit class of the destination format
    uint32_t depthKind;    // destination of a depth-target blit: 2, 4, 5, 8, 9
};

// The blit parameters (the fields of the blit descriptor the draw reads).
struct EngBltParams {
    int32_t srcBox[6]; // left, top, right, bottom, front, back
    int32_t dstBox[6];
    int32_t clipRect[4];
    uint32_t pointFilter;
    uint32_t colorKey, colorKeyHigh;
    uint32_t flags, flags2;
    uint32_t srcSlice, dstSlice;
    uint32_t tinyValues[2]; // the internal one-pixel blit's two values (flag 0x4)
};

// Blit flags the builder reads.
enum : uint32_t {
    kEngBltNoBindingSync = 0x1,
    kEngBltPadded = 0x2,
    kEngBltTinyValues = 0x4,
    kEngBltNoTextureCache = 0x8,
    kEngBltResolve = 0x10,
    kEngBltNoSrgb = 0x20,
    kEngBltRotationShift = 6, // bits 6-8
    kEngBltKeepViewport = 0x200,
    kEngBltMirror = 0x400,
    kEngBltColorKey = 0x800,
    kEngBltVolumeSlice = 0x400000,
    kEngBltDepthTarget = 0x800000,
    kEngBltPaddedSource = 0x1000000,
    kEngBltConvert = 0x10000000,
    kEngBltTwoColorKey = 0x20000000,
    kEngBltFloatKey = 0x40000000,
    kEngBltClip = 0x80000000,
};

// Builds the template once: nothing when word 77 is already set.
void engInitBltTemplate(uint32_t *block, uint32_t chip14);
// Completes a copy of the template for one draw; 0.
uint32_t engBuildBltCommands(uint32_t *block, uint32_t chip14, const EngBltSurface *src,
                             const EngBltSurface *dst, const EngBltParams *params);

// The inline vertex data of the draw: three vertices of {x, y, z, w, u, v, s}
// at block words 10-30 (the state buffer's first 84 bytes).
inline constexpr uint32_t kEngBltVertexWord = 10;
inline constexpr uint32_t kEngBltVertexFloats = 7;
