// The simulated texture unit's model of one texture: procedural texels per
// level, slice and sample for every dimension, point and bilinear filtering,
// the level from an explicit level, a bias or gradients, comparison, gather,
// level-of-detail queries and integer loads with offsets. The shader unit and
// the compiler's test oracles call it with what a texture instruction names;
// it knows nothing of either.
//
// Choices: addresses clamp to the edge; the level is the nearest level (no
// filtering between levels), clamped to the level range; bilinear filtering
// weighs the four texels around (u x width - 0.5, v x height - 0.5); a
// comparison compares each texel's first channel before filtering; gather
// returns the first channel of the bilinear footprint's texels in the order
// (i0, j1), (i1, j1), (i1, j0), (i0, j0); a load outside the level or the
// slices returns zeros. Cube faces follow the major axis of the direction
// (face order +x, -x, +y, -y, +z, -z). Sample i of n sits at
// ((2i + 1) x 7 mod 2n, 2i + 1) / 2n - 0.5.
#pragma once

#include <cstdint>

namespace qxsim
{

enum class TexDim : uint32_t {
    buffer = 1,
    tex1d = 2,
    tex2d = 3,
    tex2dms = 4,
    tex3d = 5,
    cube = 6,
    tex1dArray = 7,
    tex2dArray = 8,
    tex2dmsArray = 9,
    cubeArray = 10,
};

struct TexDesc {
    TexDim dim = TexDim::tex2d;
    uint32_t width = 1, height = 1, depth = 1; // depth: 3D depth, or the array size
    uint32_t levels = 1;
    uint32_t samples = 1;
    uint32_t seed = 0;
};

// Comparison functions: 1 never, 2 less, 3 equal, 4 less or equal, 5
// greater, 6 not equal, 7 greater or equal, 8 always (reference against the
// texel); 0 no comparison.
struct SamplerDesc {
    bool linear = false;
    uint32_t compare = 0;
};

class TextureModel
{
  public:
    explicit TextureModel(const TexDesc &desc) : d_(desc) {}
    const TexDesc &desc() const { return d_; }

    // Size of a level (at least 1 in each dimension; arrays keep their size).
    void levelSize(uint32_t level, uint32_t size[3]) const;
    // The texel of (level, slice, sample) at integer (x, y, z); false and
    // zeros outside.
    bool texel(uint32_t level, uint32_t slice, uint32_t sample, int32_t x, int32_t y, int32_t z,
               float out[4]) const;
    // The level a sample uses: explicit (lod), or log2 of the larger
    // gradient length in texels plus bias; nearest, clamped.
    uint32_t selectLevel(float lod) const;
    float gradientLod(const float dx[3], const float dy[3]) const;
    // Filtered sample at normalised coordinates (the array index in
    // coord[3] for arrays, rounded; a cube direction in x, y, z).
    void sample(const SamplerDesc &s, const float coord[4], float lod, const int32_t offsets[3], float out[4],
                float reference = 0) const;
    void gather(const float coord[4], const int32_t offsets[3], float out[4]) const;
    // x the clamped level, y the unclamped level.
    void lod(const float dx[3], const float dy[3], float out[2]) const;
    // What a size query reads of a level: its width, height and depth (0 for
    // the dimensions it lacks), the array size after them, the level count in
    // w; past the last level the sizes are 0.
    void queryInfo(uint32_t level, uint32_t out[4]) const;
    // The position of a sample in the pixel, relative to its centre (0, 0
    // for a single sample or an index past the count).
    void samplePosition(uint32_t sample, float out[2]) const;
    // Integer load of a texel (the caller takes x, y, z, the slice and the
    // level from where the instruction places them), with offsets.
    void load(const int32_t coord[3], uint32_t slice, int32_t level, uint32_t sample,
              const int32_t offsets[3], float out[4]) const;

  private:
    struct Place {
        uint32_t slice;
        float u, v, w;
    };
    Place place(const float coord[4]) const;
    uint32_t sliceCount() const;
    TexDesc d_;
};

} // namespace qxsim
