#pragma once
// The clip context: the software clipper's working store (the viewport
// mapping and its inverse, the user clip planes in clipper space, input and
// pool vertices, the polygon lists and the output areas the clipping
// renderers draw from), and the three clippers.
#include <cstdint>

#include "software/device.h"

// Floats of a window-space vertex after its position that the clipper
// carries (a vertex of at most 256 bytes).
inline constexpr uint32_t kGlClipMaxAttribs = 60;
inline constexpr uint32_t kGlClipMaxVertices = 27;
// The code of a vertex made by interpolation, not computed yet.
inline constexpr uint32_t kGlClipFreshCode = 0x01000000u;
inline constexpr uint32_t kGlClipPlaneBits = 0xFFFu;

// One vertex in clipper space: x' = (x + w) / 2 and so on, then the
// window-space vertex's attribute floats in their places.
struct __GlClipVertex {
    float x, y, z, w;
    float attr[kGlClipMaxAttribs];
    uint32_t code;
};

struct __GlClipContext {
    // Viewport mapping: window = clipper / w * scale + offset (y from yTop).
    float xScale, yScale, zScale, xOffset, yOffset, zOffset, drawableHeight;
    float yTop;
    uint8_t transformChanged, viewportChanged;
    float clipToEye[16];
    float clipPlanes[6][4];
    __GlClipVertex *lists[2][kGlClipMaxVertices];
    uint8_t listFlags[2][kGlClipMaxVertices + 1];
    __GlClipVertex in[4];
    uint32_t poolUsed;
    __GlClipVertex pool[kGlClipMaxVertices];
    uint8_t edgeFlags[kGlClipMaxVertices + 1];
    // Output areas.
    uint8_t vertexArea[262144];
    uint32_t indexArea[3276];
    uint8_t edgeFlagArea[3312];
    // Per-draw inputs.
    uint32_t attribFlags;
    uint32_t vertexStride; // in 32-bit words
    const uint8_t *vertexBase;
    const uint32_t *clipCodes;
    uint32_t vertexCount; // vertex numbers at or past it are never read
    // Outputs.
    uint8_t *outVertices;
    uint32_t *outIndices;
    uint8_t *outEdgeFlags;
    uint32_t outVertexCount, outIndexCount;
    uint8_t flatShading;
    uint32_t provokingVertex, userPlaneMask;
    uint8_t twoSided;
    const float *clipPositions;
    // Where the attributes sit among a vertex's floats after the position.
    uint32_t attribCount;  // floats after the position
    int32_t scalarIndex;   // the point size (not interpolated), or -1
    uint32_t colorSets[4]; // first float of each colour set flat shading copies
    uint32_t colorSetCount;
};
static_assert(kGlClipMaxVertices * 4 * (4 + kGlClipMaxAttribs) <= sizeof(__GlClipContext::vertexArea),
              "every vertex one clip call appends fits the output area");

// Creation with the context (false when out of memory) and release.
bool __glNewClipContext(__GlContext *gc);
void __glFreeClipContext(__GlContext *gc);
void __glSetupClipViewport(__GlClipContext *cc, __GlContext *gc);
void __glSetupClipTransform(__GlContext *gc, __GlClipContext *cc);
// Takes the device's vertex layout; false when the clipper cannot carry it.
bool __glSetupClipLayout(__GlClipContext *cc, const __GlSwDevice *device);

uint32_t __glClipLine(__GlClipContext *cc, uint32_t i0, uint32_t i1);
uint32_t __glClipTriangle(__GlClipContext *cc, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3, bool isQuad);
uint32_t __glClipTriangleEdges(__GlClipContext *cc, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3,
                               bool isQuad);
void __glClipInterpolate(const __GlClipContext *cc, const __GlClipVertex *a, const __GlClipVertex *b,
                         __GlClipVertex *out, float t);
