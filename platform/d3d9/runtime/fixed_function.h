#pragma once
// The fixed-function vertex stage the runtime runs for a driver that leaves
// transforms and lighting to it: a vs_2_0 program made for what the draw's
// vertices carry and the lighting, fog and texture coordinates ask, and
// the constants it reads, computed from the device's transforms, material,
// lights and states under Direct3D 9's rules (row vectors, lighting in
// camera space).
#include <array>
#include <cstdint>
#include <vector>

#include "d3d9.h"

namespace qxd3d9app
{

constexpr unsigned kFixedFunctionLights = 8;
constexpr unsigned kFixedFunctionStages = 8;
constexpr uint8_t kNoTexcoord = 0xFF;
// The world matrices an indexed blend reaches: indices 0 to 20.
constexpr unsigned kPaletteMatrices = 21;

// What a generated program depends on.
struct FixedFunctionKey {
    bool lighting = false;
    bool normal = false, diffuse = false, specular = false;
    uint8_t texcoords = 0;     // coordinate sets the vertices carry
    // Vertex blending: the weights the vertices carry and the world
    // matrices after the first the blend uses (0 for none).
    uint8_t weights = 0, blend = 0;
    // Indexed blending: the vertices carry the matrices' indices (into
    // the palette of kPaletteMatrices world matrices); with blend 0 one
    // matrix by the first index. Tweening: the position and normal
    // between their sets 0 and 1 by the tween factor, through the world.
    bool indices = false, position1 = false, normal1 = false; // what the vertices carry
    bool indexed = false, tween = false;
    bool colourIndices = false; // the indices as a D3DCOLOR: bytes in memory order, normalised
    uint8_t lights = 0;        // enabled lights, at most kFixedFunctionLights
    uint8_t diffuseSource = 0; // material sources: 0 material, 1 colour 1, 2 colour 2
    uint8_t ambientSource = 0, emissiveSource = 0, specularSource = 0;
    bool normalize = false;
    bool specularEnable = false, localViewer = true;
    // The pixel stage is the driver's own (the interpolated colour): the
    // specular sum and the fog blend are folded into that colour.
    bool foldPixel = true;
    // The pixel stage is the runtime's own: the fog factor goes out as the
    // specular colour's alpha, for that stage to blend by.
    bool fogInSpecular = false;
    uint8_t fogMode = 0;    // D3DFOG_* of the mode in force, 0 without fog
    bool fogTable = false;  // the mode is the table's (distance from w)
    bool rangeFog = false;  // vertex fog by distance rather than depth
    std::array<uint8_t, kFixedFunctionLights> lightTypes{};
    // Per stage: the coordinate set passed on (low nibble) or generated
    // (D3DTSS_TCI_* >> 16 in the high nibble), kNoTexcoord for none; the
    // transform's component count (0 untransformed); each set's size.
    std::array<uint8_t, kFixedFunctionStages> stageSource{}, stageTransform{};
    std::array<uint8_t, kFixedFunctionStages> texcoordSizes{};
    bool operator<(const FixedFunctionKey &o) const;
};

// The state the constants come from.
struct FixedFunctionState {
    D3DMATRIX world, view, projection;
    const D3DMATRIX *worlds = nullptr; // world matrices 1 on, up to the palette's last
    D3DMATERIAL9 material;
    D3DCOLOR ambient;                      // the ambient render state
    std::vector<const D3DLIGHT9 *> lights; // the enabled lights, in order
    const D3DMATRIX *textureTransforms = nullptr; // one a stage
    D3DCOLOR fogColour = 0;
    float fogStart = 0, fogEnd = 1, fogDensity = 1;
    float tween = 0; // the tween factor
};

// The fixed-function pixel stage for a driver that leaves it to the
// runtime: the texture stages in force, up to the first disabled one, as
// a ps_2_0 program. Each stage samples its texture (by its kind) at the
// coordinates the vertex stage gives it, combines its colour and alpha
// arguments by its operations, saturated, into the current colour or the
// temporary; then the specular colour is added and the fog blended.
struct PixelStageKey {
    struct Stage {
        uint8_t colourOp = 0, alphaOp = 0;
        std::array<uint8_t, 3> colourArgs{}, alphaArgs{}; // arguments 1, 2 and 0
        uint8_t texture = 0;                              // 0 none, 1 2D, 2 cube, 3 volume
        bool toTemp = false;                              // the result argument is the temporary
        // Projected coordinates: divided by their component project - 1
        // before the sample (0: not projected).
        uint8_t project = 0;
        D3DCOLOR constant = 0;
        bool operator<(const Stage &o) const;
    };
    uint8_t stages = 0;
    std::array<Stage, kFixedFunctionStages> stage{};
    bool specular = false, fog = false;
    D3DCOLOR factor = 0, fogColour = 0;
    bool operator<(const PixelStageKey &o) const;
};
std::vector<DWORD> PixelStageProgram(const PixelStageKey &key);

// a x b, row vectors (a applied first), summed in double precision.
D3DMATRIX MatrixProduct(const D3DMATRIX &a, const D3DMATRIX &b);
// The inverse of m in double precision; false for a singular one.
bool InvertMatrix(const D3DMATRIX &m, double (&out)[4][4]);
// The program's tokens, version to end token.
std::vector<DWORD> FixedFunctionProgram(const FixedFunctionKey &key);
// The vertex constants the program reads, from c0 on (four floats each).
std::vector<float> FixedFunctionConstants(const FixedFunctionKey &key, const FixedFunctionState &state);

} // namespace qxd3d9app
