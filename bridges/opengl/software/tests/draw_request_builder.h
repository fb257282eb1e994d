/*
 * Turns a list of clip-space vertices into one interleaved vertex block and points the context's
 * draw request at it. A caller sets the attribute switches and viewport, adds vertices and
 * optionally packs indices, then calls Fill, which settles the layout once and writes each vertex
 * with it. The request holds raw pointers into the builder's vectors, so the builder has to stay
 * alive and its output untouched until the request has been consumed. A second Fill reuses those
 * vectors and replaces the earlier request.
 */
#pragma once
// Builds the draw request the hardware back end hands the software device
// after the vertex stage: clip-space vertices turned into window x, y (GL
// bottom-up, flipped on a Y-inverted drawable), z and 1/w, every present
// attribute laid out after the position in the back end's order (point
// size, the four colours, fog, texture sets), the outcodes with their AND
// and OR, edge flags, indices and the clip-space positions.
#include <cstdint>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"

namespace gl_sw_request
{

struct Vertex {
    float clip[4] = {0, 0, 0, 1};
    float scalar = 0;
    float color[4] = {}, secondary[4] = {}, back[4] = {}, backSecondary[4] = {};
    float fog = 0;
    float tex[8][4] = {};
    uint8_t edge = 1;
};

struct Builder {
    // Which attributes every vertex carries.
    bool scalar = false, color = false, secondary = false, back = false, backSecondary = false, fog = false;
    // A count, not a mask: sets 0 to texSets - 1 are sent, and the arrays hold 8. Each set copies
    // the first texComponents[k] floats of its four, so a count there must not exceed 4.
    uint32_t texSets = 0;
    uint32_t texComponents[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    // Viewport, depth range and the drawable's orientation.
    float x0 = 0, y0 = 0, width = 64, height = 64, nearZ = 0, farZ = 1;
    bool yInverted = false;
    float drawableHeight = 64;
    bool edgeFlags = false;
    bool withClipPositions = true;
    std::vector<Vertex> vertices;
    std::vector<uint8_t> indexBytes;
    uint32_t indexType = 0, indexCount = 0;

    // Output storage (kept alive by the builder).
    std::vector<uint8_t> data;
    std::vector<uint32_t> codes;
    std::vector<uint8_t> flags;
    std::vector<float> clip;

    // Packs the values back to back, so three uint16_t take 6 bytes. The type is stored as given
    // and not checked against T, so the caller has to pass the enum that matches the element size.
    template <typename T> void Indices(std::initializer_list<T> list, uint32_t type)
    {
        indexBytes.assign(list.size() * sizeof(T), 0);
        size_t k = 0;
        for (T v : list)
            std::memcpy(&indexBytes[sizeof(T) * k++], &v, sizeof(T));
        indexType = type;
        indexCount = uint32_t(list.size());
    }

    // Sets one bit for each clip plane the vertex lies beyond. The comparisons are strict, so a
    // vertex exactly on a plane counts as inside: x 2 with w 1 gives 0x2, x 1 with w 1 gives 0.
    static uint32_t Outcode(const float *c)
    {
        const float x = c[0], y = c[1], z = c[2], w = c[3];
        uint32_t code = 0;
        if (x < -w)
            code |= 0x1;
        if (x > w)
            code |= 0x2;
        if (y > w)
            code |= 0x4;
        if (y < -w)
            code |= 0x8;
        if (z < -w)
            code |= 0x10;
        if (z > w)
            code |= 0x20;
        return code;
    }

    // Fills gc->swRequest.
    void Fill(__GlContext *gc)
    {
        __GlSwDrawRequest &r = gc->swRequest;
        // Clears presence flags and offsets left by an earlier Fill, since the code below sets
        // only those of attributes that are present.
        r = __GlSwDrawRequest{};
        uint32_t size = 16;
        // Gives a present attribute the next free offset after the 16 position bytes. With only
        // colour and fog on, colour lands at 16, fog at 32 and the stride ends at 36.
        auto place = [&size](bool present, uint8_t &flag, uint32_t &offset, uint32_t bytes) {
            if (!present)
                return;
            flag = 1;
            offset = size;
            size += bytes;
        };
        place(scalar, r.hasScalar, r.scalarOffset, 4);
        place(color, r.hasColor, r.colorOffset, 16);
        place(secondary, r.hasSecondary, r.secondaryOffset, 16);
        place(back, r.hasBackColor, r.backColorOffset, 16);
        place(backSecondary, r.hasBackSecondary, r.backSecondaryOffset, 16);
        place(fog, r.hasFog, r.fogOffset, 4);
        for (uint32_t k = 0; k < texSets; k++) {
            r.hasTexCoords[k] = 1;
            r.texCoordOffsets[k] = size;
            r.texCoordComponents[k] = texComponents[k];
            size += 4 * texComponents[k];
        }
        const size_t n = vertices.size();
        data.assign(n * size, 0);
        codes.assign(n, 0);
        flags.assign(n, 0);
        clip.assign(n * 4, 0);
        uint32_t andCodes = 0xFFFFFFFFu, orCodes = 0;
        for (size_t i = 0; i < n; i++) {
            const Vertex &v = vertices[i];
            const float w = v.clip[3];
            float window[4];
            // Perspective divide, then the viewport: clip x 0.5 with w 1 and width 64 gives 32 *
            // 0.5 + 32 = 48. Nothing is clipped here, and w must be nonzero for finite results.
            window[0] = (width / 2) * (v.clip[0] / w) + (x0 + width / 2);
            window[1] = (height / 2) * (v.clip[1] / w) + (y0 + height / 2);
            if (yInverted)
                window[1] = drawableHeight - window[1];
            window[2] = ((farZ - nearZ) / 2) * (v.clip[2] / w) + (farZ + nearZ) / 2;
            window[3] = 1.0f / w;
            uint8_t *at = &data[i * size];
            std::memcpy(at, window, 16);
            if (scalar)
                std::memcpy(at + r.scalarOffset, &v.scalar, 4);
            if (color)
                std::memcpy(at + r.colorOffset, v.color, 16);
            if (secondary)
                std::memcpy(at + r.secondaryOffset, v.secondary, 16);
            if (back)
                std::memcpy(at + r.backColorOffset, v.back, 16);
            if (backSecondary)
                std::memcpy(at + r.backSecondaryOffset, v.backSecondary, 16);
            if (fog)
                std::memcpy(at + r.fogOffset, &v.fog, 4);
            for (uint32_t k = 0; k < texSets; k++)
                std::memcpy(at + r.texCoordOffsets[k], v.tex[k], 4 * texComponents[k]);
            codes[i] = Outcode(v.clip);
            andCodes &= codes[i];
            orCodes |= codes[i];
            flags[i] = v.edge;
            std::memcpy(&clip[4 * i], v.clip, 16);
        }
        // With no vertices the AND would keep its starting value of all ones and read as
        // everything outside, so it is set to 0.
        if (n == 0)
            andCodes = 0;
        r.ready = 1;
        // Nonzero only when all vertices lie beyond one common plane; clipWord is nonzero as soon
        // as one vertex lies beyond some plane.
        r.skipWord = andCodes;
        r.clipWord = orCodes;
        r.outcodes = codes.data();
        r.vertexData = data.data();
        r.vertexStride = size;
        r.vertexCount = uint32_t(n);
        // The flags are gathered in either case, but the request carries a null pointer unless the
        // test asked for them.
        r.edgeFlags = edgeFlags ? flags.data() : nullptr;
        r.indexCount = indexCount;
        r.indexBase = indexBytes.empty() ? nullptr : indexBytes.data();
        r.indexOffset = 0;
        r.indexType = indexType;
        r.clipPositions = withClipPositions ? clip.data() : nullptr;
        r.flags = withClipPositions ? 1 : 0;
    }
};

} // namespace gl_sw_request
