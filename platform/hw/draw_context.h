#pragma once
// The state of one draw inside the 3D engine, shared by the fetch and
// vertex stage (engine_3d.cpp) and the rasteriser and pixel stage
// (raster.cpp). Everything in it was read from the engine's registers when
// the draw began.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/engine_3d.h"
#include "surface_formats.h"
#include "surface_tiling.h"

namespace simhw
{

// A vertex after the vertex stage: clip-space position and the values of
// the linkage positions.
struct ClipVertex {
    float pos[4] = {0, 0, 0, 1};
    float attr[Engine3D::kPositions][4] = {};
    uint32_t outputs[Engine3D::kStreamOutWords] = {}; // output registers 0-7 as the program left them
};

struct TargetState {
    bool enabled = false;
    uint32_t address = 0;
    uint32_t format = 0, bytesPerElement = 0;
    const detail::ColourFormat *layout = nullptr;
    uint32_t floatBits = 0; // 16 or 32: four halves or four floats, written unclamped
    bool tiled = false;
    detail::SurfacePlace place;
    uint32_t tileX = 0, tileY = 0; // a tiled target's place inside its first tile
    uint32_t writeMask = 0xF;      // red, green, blue, alpha
    bool splitAlpha = false;       // control bit 23: elements in the split-alpha layout
    bool blend = false;
    uint32_t blendWord = 0;
    bool logicOp = false; // 22.105 + t bits 14 and 22, with 22.02 bits 26-29 the operation
    uint32_t logicOperation = 3;
    uint32_t colourRegister = 0; // the pixel program's temporary register of its colour
    uint32_t pairTilesAcross = 0; // tiled packed YUV: tiles of the video 16-bit layout in a row
    // Control bit 18: the target holds a stored clear value (16 bytes, an
    // element takes its first bytes), which a marked unit takes before a
    // draw touches it.
    Engine3D::ClearMarks *clearMarks = nullptr;
    uint8_t clearValue[16] = {};
};

struct DrawContext {
    DrawContext(Engine3D &engine, CommandEngine &commands) : e(engine), ce(commands) {}

    Engine3D &e;
    CommandEngine &ce;
    DrawRecord *record = nullptr;
    std::string error;
    // The failure is the program's own (a word the unit cannot run): the
    // engine abandons the buffer and goes on with the next.
    bool programFault = false;

    uint32_t Reg(uint32_t block, uint32_t index) const { return e.Reg(block, index); }
    bool Fail(const std::string &why)
    {
        if (error.empty())
            error = why;
        return false;
    }
    // Counts work against the buffer's bound; false past it.
    bool Charge(uint64_t units) { return e.Charge(units) || Fail("work past the engine's bound"); }

    // Programs: code base and a lazily read copy of the words.
    struct Program {
        uint32_t base = 0;
        uint32_t pageBlock = 0, firstPage = 0;
        // A constant buffer's page index (4 bits a slot) and range (16 bits
        // a slot) registers of the block.
        uint32_t pageIndexBase = 0, rangeBase = 0;
        std::map<uint32_t, uint64_t> words;
        std::map<uint32_t, uint32_t> constants; // register * 4 + component
    };
    Program vertex, pixel;
    bool FetchWord(Program &p, uint32_t position, uint64_t *word);
    bool ConstantWord(Program &p, uint32_t reg, uint32_t component, uint32_t *word);

    // Linkage.
    uint32_t vertexOutputs = 0;    // output registers written by the vertex program
    uint32_t positionRegister = 0; // the output register the output map names for slot 0
    uint32_t routed = 0;           // linkage positions routed
    uint8_t routeMap[Engine3D::kPositions] = {};
    // Per position and component: the source selector (0-3 a component of
    // the routed register, 4 zero, 5 one) and the pixel input component it
    // lands in (-1: none).
    uint8_t selector[Engine3D::kPositions][4] = {};
    int32_t pixelTarget[Engine3D::kPositions][4] = {};
    bool constantPosition[Engine3D::kPositions] = {};
    bool perspectivePosition[Engine3D::kPositions] = {};
    bool colourPosition[Engine3D::kPositions] = {}; // flat-shaded in flat mode
    // Two-sided colour (4.0A back-face colours, 4.0B front-face colours): a
    // colour position followed by its other face's colour reads that one
    // for the primitives of the other face (-1: the position itself).
    int32_t backFacePartner[Engine3D::kPositions] = {}, frontFacePartner[Engine3D::kPositions] = {};
    // The pixel temporary the primitive's number fills (-1: none): the
    // component of a position that reg 11.4E names (bit 15 on, bits 8-14
    // four times the position plus the component), and the number of the
    // primitive being drawn, counted from 0 in each instance.
    int32_t primitiveIdTarget = -1;
    uint32_t primitiveId = 0;
    bool flatShading = false;

    // Set-up.
    float viewport[4] = {};   // x scale, x offset, y scale, y offset
    float depthRange[2] = {}; // minimum, maximum
    bool clipping = false;
    // 3.165 bit 10: the clip volume is -w <= z <= w and z/w in [-1, 1] maps
    // onto the depth range; clear: 0 <= z <= w, z/w in [0, 1].
    bool symmetricDepth = false;
    // Clip and cull distances: the vertex side's clip declarations (at
    // most two) take the first linkage positions; per position, the
    // components whose distance below 0 cuts the primitive (clip) or drops
    // it when every vertex has it (cull).
    uint32_t distancePositions = 0;
    uint8_t clipComponents[2] = {}, cullComponents[2] = {};
    uint32_t cullCode = 0;
    // The face of the triangle being drawn (3.161 bit 8 names the winding
    // of front faces) and the polygon offset of each face.
    bool frontFacing = true;
    bool offsetFront = false, offsetBack = false;
    float offsetUnits = 0, offsetFactor = 0;
    int64_t pixelCentre = 128; // where in a pixel it is sampled, in 1/256 pixel from its top-left corner
    int32_t bounds[4] = {}; // x0, y0, x1, y1 inclusive
    // Output.
    TargetState targets[4];
    bool alphaTest = false;
    uint32_t alphaFunction = 0, alphaReference = 0;
    float blendFactor[4] = {};
    bool depthTest = false, depthWrite = false;
    // The stencil plane and each face's test: function code (0 never .. 7
    // always), reference, value mask, the stencil-fail, depth-fail and
    // depth-pass operations and the write mask.
    struct StencilFace {
        uint32_t function = 7, reference = 0, valueMask = 0xFF, fail = 0, depthFail = 0, depthPass = 0,
                 writeMask = 0;
    };
    uint32_t stencilPlane = 0, stencilTiles = 0;
    bool stencilAlways = false;
    StencilFace stencil[2]; // front, back
    // 6.00 bit 16 discards every fragment; 7.00 bit 10 keeps the colour targets.
    bool discardAll = false, colourWritesOff = false;
    uint32_t depthAddress = 0, depthPitch = 0, depthBytes = 0, depthFunction = 0;
    // 7.04 bit 4: the depth surface holds a stored clear value (7.05) in its marked units.
    Engine3D::ClearMarks *depthClearMarks = nullptr;
    uint8_t depthClearValue[4] = {};
    // A window-coordinate draw (the 3D blit): positions in pixels, the
    // linkage in order, no depth or alpha test.
    bool windowCoordinates = false;
    // Pre-transformed positions (x, y in pixels, z, 1/w), taken into clip
    // space as they arrive so that clipping and the divide give them back.
    bool preTransformed = false;
    // The pixel stage's fixed texture fetch (before the program).
    struct Texture {
        bool enabled = false, tiled = false, linearFilter = false;
        uint32_t address = 0, width = 0, height = 0, format = 0, bytesPerElement = 0;
        uint32_t tileX = 0, tileY = 0; // a tiled texture's place inside its first tile
        bool splitAlpha = false;       // word 3 bit 15: elements in the split-alpha layout
        detail::SurfacePlace place;
        uint32_t pairTilesAcross = 0; // tiled packed YUV: tiles of the video 16-bit layout in a row
    } texture;
    // The texel at (u, v) as register words (floats, or a raw format's bits).
    bool FetchTexel(float u, float v, uint32_t out[4]);

    // raster.cpp: one triangle in clip space, 'first' is the provoking vertex.
    bool DrawTriangle(const ClipVertex &a, const ClipVertex &b, const ClipVertex &c);
    bool ReadSetup();

  private:
    bool RasteriseWindowTriangle(const ClipVertex *v[3], const ClipVertex &first);
    bool ShadeQuad(int32_t x, int32_t y, const ClipVertex *v[3], const ClipVertex &first, const int64_t fx[3],
                   const int64_t fy[3], int64_t area, unsigned covered, const float z[3],
                   const float invw[3]);
    bool WritePixel(int32_t x, int32_t y, float depth, const ShaderUnit::Lane &lane);
};

} // namespace simhw
