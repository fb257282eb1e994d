// Test-only: the texture unit both oracles of the compiler's tests sample
// through. A test binds a texture model per resource (Direct3D 9: per
// sampler stage) and a sampler state per sampler; the EU interpreter (from
// the texture words and where they place their operands) and the IL
// reference (from the instructions' definitions) each build a request in one
// layout and the unit answers it with the texture model.
//
// The request's coordinates are in the natural layout: u, v, w as the
// dimension has them, the array index next (1D arrays in y, 2D arrays in z,
// cube arrays in w). Loads take integer coordinates, the slice, the level
// and the sample index apart.
//
// Choices: an implicit-level sample (no bias, level or gradients) reads
// level 0 (there is no derivative unit); a bias is the level; a level query
// reads the gradients it is given (none: the level of zero gradients).
#pragma once

#include "texture_model.h"

#include <ntdef.h>

#include <map>

namespace sctest
{

enum class TexOp {
    sample,
    bias,
    level,
    gradients,
    compare,
    compareLevelZero,
    load,
    loadMultisample,
    gather,
    lod
};

struct TexRequest {
    TexOp op = TexOp::sample;
    ULONG resource = 0, sampler = 0;
    float coord[4] = {};
    float extra = 0; // bias, level or comparison reference
    float dx[3] = {}, dy[3] = {};
    int32_t offsets[3] = {};
    // Loads.
    int32_t address[3] = {};
    int32_t slice = 0, level = 0;
    uint32_t sampleIndex = 0;
};

class TextureUnit
{
  public:
    // The render target the rasterizer queries read (bound like a resource).
    static constexpr ULONG kRasterizer = 0xFFFFFFFFu;
    void bind(ULONG resource, const qxsim::TexDesc &desc)
    {
        textures_.insert_or_assign(resource, qxsim::TextureModel(desc));
    }
    void setSampler(ULONG sampler, const qxsim::SamplerDesc &desc) { samplers_[sampler] = desc; }
    const qxsim::TextureModel *texture(ULONG resource) const;
    // False when no texture is bound to the resource.
    bool fetch(const TexRequest &r, float out[4]) const;

  private:
    std::map<ULONG, qxsim::TextureModel> textures_;
    std::map<ULONG, qxsim::SamplerDesc> samplers_;
};

} // namespace sctest
