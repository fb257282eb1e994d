#pragma once
// The pixel state of a context: the pack and unpack storage records, the
// transfer record with the zoom, the ten pixel maps and the four component
// scale tables of the 8-bit DrawPixels paths. The record order is fixed: the
// attribute stack copies the records whole.
#include <cstdint>

#include "imaging/tables.h"

struct __GlContext;
struct __GlEntryTable;

struct __GlPixelStoreState {
    int32_t alignment;
    int32_t swapBytes;
    int32_t lsbFirst;
    int32_t rowLength;
    int32_t skipRows;
    int32_t skipPixels;
    int32_t skipImages;
    int32_t imageHeight;
};

struct __GlPixelTransferState {
    float scale[4]; // red, green, blue, alpha
    float depthScale;
    float bias[4];
    float depthBias;
    float zoomX, zoomY;
    int32_t indexShift, indexOffset;
    uint8_t mapColor, mapStencil;
    float postConvolutionScale[4];
    float postConvolutionBias[4];
    float postColorMatrixScale[4];
    float postColorMatrixBias[4];
};

// A map without a table holds no entries (size 0); readers take such a map
// as one entry 0.
struct __GlPixelMap {
    int32_t size;
    void *table; // int32_t entries for the two index maps, floats for the colour maps
};

inline constexpr uint32_t kGlPixelMaps = 10;
inline constexpr uint32_t kGlPixelMapFirst = 0x0C70; // GL_PIXEL_MAP_I_TO_I
inline constexpr uint32_t kGlPixelMapStoS = 1;
inline constexpr uint32_t kGlPixelMapRtoR = 6; // the first colour-to-colour map

inline bool __glIsIndexPixelMap(uint32_t index)
{
    return index <= kGlPixelMapStoS;
}

// An 8-bit transfer table set: red, green, blue and alpha, 256 floats each.
struct __GlByteTableSet {
    float *table[4];
};

// The current raster position as the pixel paths read it: window x, y, z
// and w, its colour and its validity. GL's initial position (the window
// origin, white, valid) until the raster-position commands set it.
struct __GlPixelRaster {
    float window[4];
    float color[4];
    float fogDistance;
    uint8_t valid;
};

// A framebuffer rectangle the back end read into system memory for the
// pack pipeline: the image, its row bytes, image count (1), the layout the
// pipeline reads it as, and the rectangle of GL's window it holds (its
// bottom-left pixel and size).
struct __GlReadbackImage {
    void *image;
    uint32_t rowBytes, imageCount;
    uint32_t format, type;
    int32_t x, y, width, height;
};

struct __GlPixelState {
    __GlPixelStoreState pack, unpack;
    __GlPixelTransferState transfer;
    __GlPixelMap maps[kGlPixelMaps];
    float *componentScaleTables[4]; // 256 entries each: red, green, blue, alpha
    void *spanScratch;
    __GlByteTableSet byteTables[2]; // the colour set and the index set, made on first use
    __GlPixelRaster raster;
    const float *activeByteTables[4]; // the tables the 8-bit DrawPixels writers read
    // Colour, depth or combined image; the separate stencil image.
    __GlReadbackImage readback[2];
    __GlImagingState imaging;
};

// Pixel change word bits (the pixel-path detail word of the software copy).
enum : uint32_t {
    kGlPixelChangeStore = 0x4,
    kGlPixelChangeTransfer = 0x8,
    kGlPixelChangeZoom = 0x10,
};

// The back end's pixel-state notification slots.
enum : uint32_t {
    kGlHwPixelStoreChanged = 37,
    kGlHwPixelTransferChanged = 38,
    kGlHwPixelMapChanged = 39,
    kGlHwPixelZoomChanged = 40,
};

// Context creation: the defaults (and the read buffer's), then the scale
// tables; each false when a table could not be allocated (GL_OUT_OF_MEMORY
// recorded; what was made stays for __glFreePixelState).
bool __glInitPixelState(__GlContext *gc);
bool __glInitPixelMapTables(__GlContext *gc);
// The scale tables from the software device's draw-buffer maxima.
void __glBuildIndexColorMaps(__GlContext *gc, const float maxima[4]);
// One entry 0; false when the table could not be allocated (the map keeps
// its old table, or is empty when it had none). A map enum outside the ten records GL_INVALID_ENUM.
bool __glResetPixelMap(__GlContext *gc, uint32_t map);
void __glFreePixelState(__GlContext *gc);

// A map's entry for a reader: entry i, or 0 for a map without a table.
float __glPixelMapEntryFloat(const __GlPixelMap &map, uint32_t index, bool indexMap);

const __GlEntryTable &__glPixelEntries();
const __GlEntryTable &__glPixelMapEntries();
