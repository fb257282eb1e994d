// The texture unit of the compiler's test oracles (texture_unit.h).
#include "compiler/testing/texture_unit.h"

namespace sctest
{

const qxsim::TextureModel *TextureUnit::texture(ULONG resource) const
{
    auto it = textures_.find(resource);
    return it != textures_.end() ? &it->second : nullptr;
}

// Returns false with out untouched when the resource has no texture. A sampler that was never set
// is no failure: the request then runs with a default SamplerDesc.
bool TextureUnit::fetch(const TexRequest &r, float out[4]) const
{
    const qxsim::TextureModel *t = texture(r.resource);
    if (t == nullptr)
        return false;
    qxsim::SamplerDesc s;
    if (auto it = samplers_.find(r.sampler); it != samplers_.end())
        s = it->second;
    const bool comparing = r.op == TexOp::compare || r.op == TexOp::compareLevelZero;
    // The same sampler may serve plain and comparing requests, so its comparison is dropped from
    // this local copy for plain ones.
    if (!comparing)
        s.compare = 0;
    // A level query fills only two components; the other two stay 0.
    for (int c = 0; c < 4; ++c)
        out[c] = 0;
    switch (r.op) {
    case TexOp::sample:
    case TexOp::compare:
    case TexOp::compareLevelZero:
        t->sample(s, r.coord, 0, r.offsets, out, r.extra);
        break;
    case TexOp::bias:
    case TexOp::level:
        t->sample(s, r.coord, r.extra, r.offsets, out);
        break;
    case TexOp::gradients:
        t->sample(s, r.coord, t->gradientLod(r.dx, r.dy), r.offsets, out);
        break;
    case TexOp::load:
        // A negative slice goes in as 0x7FFFFFFF, so -1 does not become 0xFFFFFFFF through the
        // cast.
        t->load(r.address, static_cast<uint32_t>(r.slice < 0 ? 0x7FFFFFFF : r.slice), r.level, 0, r.offsets,
                out);
        break;
    case TexOp::loadMultisample:
        // The level is fixed at 0 here and r.level is ignored.
        t->load(r.address, static_cast<uint32_t>(r.slice < 0 ? 0x7FFFFFFF : r.slice), 0, r.sampleIndex,
                r.offsets, out);
        break;
    case TexOp::gather:
        t->gather(r.coord, r.offsets, out);
        break;
    case TexOp::lod: {
        float l[2];
        t->lod(r.dx, r.dy, l);
        out[0] = l[0];
        out[1] = l[1];
        break;
    }
    }
    return true;
}

} // namespace sctest
