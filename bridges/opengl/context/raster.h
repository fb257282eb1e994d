#pragma once
// Raster-stage state of a GL context the front end keeps: the viewport,
// depth, scissor and clip planes, polygons, lines and points, sample
// coverage, and fog.
#include <cstdint>

struct __GlContext;
struct __GlEntryTable;

// Fog: stored as given; the back end derives its constants (and scale,
// 1 / (end - start)) when the fog marks are set.
struct __GlFogState {
    uint32_t mode;
    float color[4];
    float density, start, end;
    float scale;
    float index; // a colour index kept as a float
    uint32_t coordinateSource;
};

// The viewport rectangle (set to the drawable at the first make-current).
struct __GlViewport {
    int32_t x, y, width, height;
};

inline constexpr uint32_t kGlMaxClipPlanes = 6;

// Polygon rasterisation: the face modes (the both-faces-filled flag is 1
// exactly when both are GL_FILL), culling, orientation, offset and the
// 32 x 32 stipple, one word a row.
struct __GlPolygonState {
    uint32_t frontMode, backMode;
    uint32_t bothFacesFilled;
    uint32_t cullFaceMode, frontFace;
    float offsetFactor, offsetUnits;
    uint32_t stipple[32];
};

// Lines: the width as given, quantised to the supported widths and as an
// integer; the stipple's repeat factor (the pattern is the context's
// line stipple pattern word, which the deferred enables read).
struct __GlLineState {
    float width, quantizedWidth;
    int32_t integerWidth;
    uint32_t stippleRepeat;
};

// Points: the size as given and rounded, the parameters as stored.
struct __GlPointState {
    float size, sizeMin, sizeMax, fadeThreshold;
    float attenuation[3];
    uint32_t spriteOrigin;
    float roundedSize;
};

// The viewport, depth range and bounds, scissor box and user clip planes
// (eye-space equations) with the window clip box derived from the scissor.
struct __GlRasterState {
    float depthNear, depthFar;
    float depthBoundsMin, depthBoundsMax;
    int32_t scissor[4]; // x, y, width, height
    float clipPlanes[kGlMaxClipPlanes][4];
    int32_t clipBox[4]; // x0, y0, x1, y1 (x1, y1 exclusive)
    uint32_t clipBoxStamp;
    __GlPolygonState polygon;
    __GlLineState line;
    __GlPointState point;
    float sampleCoverageValue;
    uint8_t sampleCoverageInvert;
};

struct __GlLimits;

void __glInitRasterState(__GlContext *gc);
// The polygon defaults: both faces filled, back faces culled, counter-
// clockwise front faces, no offset, a solid stipple, the edge flag set.
void __glInitPolygonState(__GlContext *gc);
// The point and line defaults.
void __glInitPointLineState(__GlContext *gc);
// A line width clamped to the supported range, else rounded to the nearest
// step of the granularity above the smallest width.
float __glQuantizeLineWidth(const __GlLimits *limits, float width);
// Recomputes the window clip box from the draw drawable and the scissor.
void __glComputeClipBox(__GlContext *gc);
const __GlEntryTable &__glRasterEntries();

void __glInitFogState(__GlContext *gc);
const __GlEntryTable &__glFogEntries();
