#pragma once
// Helpers of the Direct3D 9 software culling and vertex-processing path:
// the vertex elements of a flexible vertex format, the output vertex layout
// of the software pipeline, the match between a declaration and a shader's
// inputs, the culling state with its guard-band transform, the triangle
// culling and the largest index of an index list, and the context's list of
// the blocks it allocated.
//
// The Direct3D 9 software vertex path calls these routines swvpMaxIndex,
// swvpSetupCulling, swvpCullTriangles, swvpMatchDeclaration,
// swvpOutputLayout and swvpFvfToElements; here they keep their sw* names.
// It takes the context record over when it comes.
#include <cstdint>

#include "ntdef.h"

// A Direct3D 9 vertex element.
struct SwVertexElement {
    uint16_t stream;
    uint16_t offset;
    uint8_t type;
    uint8_t method;
    uint8_t usage;
    uint8_t usageIndex;
};

// Declaration types and usages by their Direct3D 9 numbers.
enum : uint8_t {
    kSwTypeFloat1 = 0,
    kSwTypeFloat2 = 1,
    kSwTypeFloat3 = 2,
    kSwTypeFloat4 = 3,
    kSwTypeColor = 4,
    kSwTypeUnused = 17,
    kSwUsagePosition = 0,
    kSwUsageBlendWeight = 1,
    kSwUsageNormal = 3,
    kSwUsagePointSize = 4,
    kSwUsageTexCoord = 5,
    kSwUsagePositionT = 9,
    kSwUsageColor = 10,
    kSwUsageFog = 11,
};

// The guard-band transform block.
struct SwCullTransform {
    float viewportWidth;
    float negatedYExtent;
    uint32_t callerWords[2];
    float viewportX;
    float viewportBottom; // y + height
    uint32_t valid;
    float guardXMin, guardXMax, guardYMin, guardYMax;
    float xScale, xOffset, yScale, yOffset;
    float edges[4];
};

// The culling state of a context, made on first use.
struct SwContextCull {
    uint32_t indexBase;
    uint8_t *clipCodes; // one per vertex from the index base
    uint32_t clipCodeCount;
    SwCullTransform *transform;
    volatile uint32_t cancel;
    uint16_t *output;
    uint32_t written;
    uint32_t lowestIndex;
};

// Context flags.
enum : uint32_t {
    kSwFlagTrackRange = 0x10, // record the lowest and highest index written
    kSwFlagOutCode66 = 0x20,  // swSetupCulling answers 66
    kSwFlagViewportChanged = 0x1,
};

inline constexpr uint32_t kSwClipCodeEntries = 0x10000;
inline constexpr uint32_t kSwTrackGrowth = 512;
inline constexpr uint32_t kSwClipOutsideGuard = 0x10; // no screen position to test the winding with
inline constexpr HRESULT kSwCullCancelled = HRESULT(0x80004004);

// The software-vertex context: the fields these helpers read and write.
struct SwvpContext {
    uint32_t flags; // kSwFlag*
    uint32_t viewportFlags;
    // The draw's 16-bit indices, their base and the largest index (known
    // once maxIndexKnown is set).
    const uint16_t *indices;
    uint32_t indexCount;
    uint32_t indexBase;
    uint32_t maxIndex;
    uint32_t maxIndexKnown;
    // The viewport and the culling of the draw.
    float viewport[4]; // x, y, width, height
    uint32_t cullEnabled;
    uint32_t cullMode; // the winding sign that is dropped (0 or 1)
    // Screen positions (x, y) of the vertices from the index base.
    const float *positions;
    SwContextCull *cull;
    // Where the kept indices go, and the highest one written.
    uint16_t *output;
    uint32_t outputCapacity; // indices
    uint32_t highestIndex;
    // The blocks the helpers allocated.
    void **tracked;
    uint32_t trackedCount, trackedCapacity;
};

// What swSetupCulling gives the draw.
struct SwCullDraw {
    float xScale, xOffset, yScale, yOffset;
    uint8_t *clipCodes;
    uint32_t clipCodeCount;
};

// The largest of the context's indices (0 for none).
uint32_t swMaxIndex(const SwvpContext *context);
// 0, or E_OUTOFMEMORY with nothing made; outCode becomes 66 with flag 0x20.
HRESULT swSetupCulling(SwvpContext *context, SwCullDraw *draw, uint32_t *outCode);
// 0, or 0x80004004 as soon as the cancel flag is set.
HRESULT swCullTriangles(SwvpContext *context);

// A shader's inputs and the fetch entries the match writes: seven dwords
// each, the entry after the last match marked by stream 0xFFFFFFFF.
struct SwShaderInput {
    uint32_t usage, usageIndex, reg;
};
struct SwFetchEntry {
    uint32_t offset, stream, size, type, reg, spare[2];
};
inline constexpr uint32_t kSwMaxMatches = 16;
struct SwShaderInputs {
    uint32_t count;
    SwShaderInput inputs[32];
    SwFetchEntry entries[kSwMaxMatches + 1];
    uint32_t matched;
};
// Elements end with stream 0xFF. 1, or 0 when more than 16 inputs match.
uint32_t swMatchDeclaration(SwShaderInputs *inputs, const SwVertexElement *elements);

// The software pipeline's output vertex.
struct SwPipeline {
    uint32_t pointSize, diffuse, specular, unnamed[2], fog;
    uint32_t texCoords[8];     // non-zero: the producer is present
    uint32_t texComponents[8]; // 1 to 4 (0 counts as 2)
    // Out: the format code, the offsets of every slot and the vertex size.
    uint32_t format;
    uint32_t positionOffset, pointSizeOffset, diffuseOffset, specularOffset, unnamedOffsets[2], fogOffset;
    uint32_t texOffsets[8];
    uint32_t vertexSize;
};
HRESULT swOutputLayout(SwPipeline *pipeline);

// A flexible vertex format (the 64-bit code) and its element list.
inline constexpr uint32_t kSwMaxElements = 16;
struct SwVertexFormat {
    uint64_t fvf;
    SwVertexElement elements[kSwMaxElements];
    uint32_t count;
};
void swFvfToElements(SwVertexFormat *format);

// The context's block list, growing by 512 entries: 0, or E_OUTOFMEMORY
// when it cannot grow (the block is not recorded).
HRESULT swvpTrackAllocation(SwvpContext *context, void **block);
// Clears the block's entry and frees the block.
void swvpFreeTracked(SwvpContext *context, void *block);
// Frees every tracked block and the list (the context's end).
void swvpFreeAllTracked(SwvpContext *context);
