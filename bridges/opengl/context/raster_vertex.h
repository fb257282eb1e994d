#pragma once
// The software rasterizer's vertex record (also the context's raster
// position) and the draw request the hardware back end fills for a draw it
// hands to the software device: window-space vertices, their clip
// outcodes, indices, edge flags and where each attribute sits in a vertex.
#include <cstdint>

struct __GlSwVertex {
    float x, y, z;
    float rhw; // reciprocal of clip w, as delivered
    float w;   // 1 / rhw
    float *color;          // the colour the rasterizer uses
    float *secondaryColor; // the secondary colour used
    float frontColor[4], backColor[4];
    float frontSecondaryColor[4], backSecondaryColor[4];
    float texCoords[8][4];
    float fogCoord;
    float scalar; // the one-float attribute (point size)
    int32_t edgeFlag;
};

struct __GlContext;
// The raster position's initial vertex: origin, w 1, white, no secondary
// colour, texture coordinates (0, 0, 0, 1), distance 1.
void __glInitRasterVertex(__GlContext *gc);

struct __GlSwDrawRequest {
    uint8_t ready;
    uint32_t skipWord, clipWord; // AND and OR of the outcodes
    const uint32_t *outcodes;    // one per vertex
    uint32_t layoutWord;
    const uint8_t *vertexData;
    uint32_t vertexStride, vertexCount;
    const uint8_t *edgeFlags; // one byte per vertex, or null
    uint32_t indexCount;      // 0 for a sequential draw
    const uint8_t *indexBase;
    uint32_t indexOffset, indexType;
    // Presence bytes and byte offsets within a vertex.
    uint8_t hasScalar, hasColor, hasSecondary, hasBackColor, hasBackSecondary, hasFog;
    uint32_t scalarOffset, colorOffset, secondaryOffset, backColorOffset, backSecondaryOffset, fogOffset;
    uint8_t hasTexCoords[8];
    uint32_t texCoordOffsets[8], texCoordComponents[8];
    const float *clipPositions; // 4 floats per vertex
    uint32_t flags;             // bit 0: clipPositions present
};
