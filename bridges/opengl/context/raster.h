#pragma once
// Raster-stage state of a GL context the front end keeps: the viewport and
// fog.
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

// The viewport, depth range and bounds, scissor box and user clip planes
// (eye-space equations) with the window clip box derived from the scissor.
struct __GlRasterState {
    float depthNear, depthFar;
    float depthBoundsMin, depthBoundsMax;
    int32_t scissor[4]; // x, y, width, height
    float clipPlanes[kGlMaxClipPlanes][4];
    int32_t clipBox[4]; // x0, y0, x1, y1 (x1, y1 exclusive)
    uint32_t clipBoxStamp;
};

void __glInitRasterState(__GlContext *gc);
// Recomputes the window clip box from the draw drawable and the scissor.
void __glComputeClipBox(__GlContext *gc);
const __GlEntryTable &__glRasterEntries();

void __glInitFogState(__GlContext *gc);
const __GlEntryTable &__glFogEntries();
