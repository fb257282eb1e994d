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

// The viewport: glViewport's rectangle and the depth range (set by the
// raster state's setters; zero until they land).
struct __GlViewport {
    int32_t x, y, width, height;
};

void __glInitFogState(__GlContext *gc);
const __GlEntryTable &__glFogEntries();
