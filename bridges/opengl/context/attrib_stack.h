#pragma once
// The server and client attribute stacks: one record per stack level, made
// the first time the level is pushed and kept for the life of the context.
// A record holds every group's blocks as they lie in the context; a push
// copies the groups of its mask, a pop copies them back and marks what the
// restored state needs for the next draw.
#include <cstdint>

#include "context/enables.h"
#include "context/fragment.h"
#include "context/lighting.h"
#include "context/raster.h"
#include "pixels/pixel_state.h"
#include "textures/objects.h"
#include "vertex/arrays.h"
#include "vertex/evaluators/evaluators.h"

struct __GlContext;
struct __GlEntryTable;

struct __GlAttribRecord {
    // GL_CURRENT_BIT: the current values and the raster position.
    float currentColor[4];
    float current[32][4];
    float currentTexCoords[kGlTexCoordUnits][4];
    __GlPixelRaster raster;
    // GL_POINT_BIT, GL_LINE_BIT, GL_POLYGON_BIT, GL_POLYGON_STIPPLE_BIT.
    __GlPointState point;
    __GlLineState line;
    uint32_t lineStipplePattern;
    __GlPolygonState polygon;
    // GL_PIXEL_MODE_BIT.
    __GlPixelTransferState transfer;
    uint32_t readBuffer, requestedReadBuffer;
    // GL_LIGHTING_BIT, GL_FOG_BIT.
    __GlLightingState lighting;
    __GlFogState fog;
    // GL_DEPTH_BUFFER_BIT.
    uint32_t depthFunc;
    uint8_t depthWriteMask;
    float clearDepth, depthBoundsMin, depthBoundsMax;
    // GL_ACCUM_BUFFER_BIT.
    float clearAccum[4];
    // GL_STENCIL_BUFFER_BIT.
    __GlStencilSet stencil, stencilOneSided, stencilTwoSided;
    int32_t clearStencil;
    uint32_t activeStencilFace;
    // GL_VIEWPORT_BIT.
    __GlViewport viewport;
    float depthNear, depthFar;
    // GL_TRANSFORM_BIT.
    uint32_t matrixMode;
    void (*modeProcs[3])(__GlContext *gc); // the mode's push, pop and load-identity procedures
    float clipPlanes[kGlMaxClipPlanes][4];
    // The whole enable area, at every push.
    __GlEnableState enables;
    // GL_COLOR_BUFFER_BIT, with the bound framebuffer object's draw buffers.
    __GlFragmentState color;
    uint32_t framebufferDrawBuffers[8];
    int32_t framebufferDrawBufferCount;
    // GL_EVAL_BIT: the grids.
    __GlEvalGrid1 evalGrid1;
    __GlEvalGrid2 evalGrid2;
    // GL_HINT_BIT, GL_LIST_BIT, GL_SCISSOR_BIT, GL_MULTISAMPLE_BIT.
    uint32_t hints[7];
    uint32_t listBase;
    int32_t scissor[4];
    float sampleCoverageValue;
    uint8_t sampleCoverageInvert;
    // GL_TEXTURE_BIT: the eight fixed units, the active unit and the
    // texture-buffer binding.
    __GlTexUnit units[kGlFixedTextureUnits];
    uint32_t activeTexture;
    uint32_t textureBufferName;
    // The four deferred words, at every push.
    uint32_t appliedEnables, deferredEnables, appliedColorMasks, deferredColorMasks;
    uint32_t mask; // 0 while the level is free
};

struct __GlClientAttribRecord {
    __GlPixelStoreState pack, unpack;
    uint32_t packBufferName, unpackBufferName;
    __GlArrayState arrays;
    uint32_t clientActiveTexture;
    uint32_t mask;
};

const __GlEntryTable &__glAttribStackEntries();
// Context method 4: the groups of mask from source into destination, with
// the marks a pop makes; FALSE (nothing copied) when the source is current
// on another thread or the copy's record cannot be made.
uint32_t __glCopyContext(__GlContext *destination, __GlContext *source, uint32_t mask);
