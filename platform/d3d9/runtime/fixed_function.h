#pragma once
// The fixed-function vertex stage the runtime runs for a driver that leaves
// transforms and lighting to it: a vs_2_0 program made for what the draw's
// vertices carry and the lighting asks, and the constants it reads,
// computed from the device's transforms, material and lights under
// Direct3D 9's rules (row vectors, lighting in camera space).
#include <cstdint>
#include <vector>

#include "d3d9.h"

namespace qxd3d9app
{

// What a generated program depends on.
struct FixedFunctionKey {
    bool lighting = false;
    bool normal = false, diffuse = false, specular = false;
    uint8_t texcoords = 0;     // coordinate sets passed on
    uint8_t lights = 0;        // enabled directional lights, at most kFixedFunctionLights
    uint8_t diffuseSource = 0; // material sources: 0 material, 1 colour 1, 2 colour 2
    uint8_t ambientSource = 0, emissiveSource = 0;
    bool normalize = false;
    bool operator<(const FixedFunctionKey &o) const;
};
constexpr unsigned kFixedFunctionLights = 8;

// The state the constants come from.
struct FixedFunctionState {
    D3DMATRIX world, view, projection;
    D3DMATERIAL9 material;
    D3DCOLOR ambient;                      // the ambient render state
    std::vector<const D3DLIGHT9 *> lights; // the enabled directional lights, in order
};

// a x b, row vectors (a applied first), summed in double precision.
D3DMATRIX MatrixProduct(const D3DMATRIX &a, const D3DMATRIX &b);
// The program's tokens, version to end token.
std::vector<DWORD> FixedFunctionProgram(const FixedFunctionKey &key);
// The vertex constants the program reads, from c0 on (four floats each).
std::vector<float> FixedFunctionConstants(const FixedFunctionKey &key, const FixedFunctionState &state);

} // namespace qxd3d9app
