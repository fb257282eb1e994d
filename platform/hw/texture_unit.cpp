// The 3D engine's texture units: each unit's four descriptor words in block
// 17 and the point sample a program's texture operation reads through them.
#include <algorithm>
#include <cmath>
#include <string>

#include "sim/command_engine.h"
#include "sim/engine_3d.h"
#include "surface_formats.h"
#include "surface_tiling.h"

namespace simhw
{

namespace
{
constexpr uint32_t kDescriptorBlock = 17, kFirstDescriptor = 20;
constexpr uint32_t kNoTexture = 0x10000000;
} // namespace

bool Engine3D::DescribeTexture(uint32_t unit, TextureUnitState *state, std::string *why) const
{
    *state = {};
    if (unit >= kTextureUnits) {
        *why = "texture unit " + std::to_string(unit) + " past the last";
        return false;
    }
    const uint32_t first = kFirstDescriptor + 4 * unit;
    const uint32_t t0 = Reg(kDescriptorBlock, first), t1 = Reg(kDescriptorBlock, first + 1),
                   t2 = Reg(kDescriptorBlock, first + 2), t3 = Reg(kDescriptorBlock, first + 3);
    if (t0 == kNoTexture || (t0 & 0x3FFFF) == 0)
        return true; // bound to nothing
    TextureUnitState s;
    s.bound = true;
    s.address = (t0 & 0x3FFFF) << 14;
    s.format = (t0 >> 20) & 0x7F;
    s.tiled = !(t0 >> 31);
    s.width = t1 & 0xFFFF;
    s.height = t1 >> 16;
    s.levels = ((t2 >> 26) & 0xF) + 1;
    const detail::ColourFormat *f = detail::FindColourFormat(s.format);
    if (!f) {
        *why = "texture unit " + std::to_string(unit) + " of format " + std::to_string(s.format);
        return false;
    }
    s.bytesPerElement = f->bytes;
    // Tiled: rows of the chip's tiles of the element size across the width.
    const TileInterleave *tiles = s.tiled ? FindTileInterleave(f->bytes, f->blocks) : nullptr;
    if (s.tiled && !tiles) {
        *why = "texture unit " + std::to_string(unit) + " tiled in " + std::to_string(f->bytes) + "-byte elements";
        return false;
    }
    s.pitch = s.tiled ? TilesAcross(*tiles, s.width) * (f->bytes << tiles->nx) : (t3 & 0x1FFF) * 64;
    if (s.width == 0 || s.height == 0 || s.pitch == 0 || (!s.tiled && s.pitch < s.width * f->bytes)) {
        *why = "texture unit " + std::to_string(unit) + " without a size or pitch";
        return false;
    }
    *state = s;
    return true;
}

bool Engine3D::SampleTexture(uint32_t unit, float u, float v, float out[4], std::string *why)
{
    TextureUnitState s;
    if (!DescribeTexture(unit, &s, why))
        return false;
    if (!s.bound) {
        *why = "texture unit " + std::to_string(unit) + " is not bound";
        return false;
    }
    const detail::ColourFormat &f = *detail::FindColourFormat(s.format);
    auto texel = [](float c, uint32_t size) {
        const double x = std::isnan(c) ? 0.0 : std::floor(std::clamp(static_cast<double>(c), 0.0, 1.0) * size);
        return std::min(static_cast<uint32_t>(x), size - 1);
    };
    const uint32_t x = texel(u, s.width), y = texel(v, s.height);
    detail::SurfacePlace place;
    place.bytesPerElement = s.bytesPerElement, place.pitch = s.pitch;
    if (s.tiled) {
        place.tiles = FindTileInterleave(f.bytes, f.blocks);
        place.tilesAcross = s.pitch / (f.bytes << place.tiles->nx);
    }
    const uint64_t at = s.address + place.Offset(x, y);
    uint32_t word[4] = {};
    if (!engine_.ReadGpu(at, word, s.bytesPerElement)) {
        *why = "texture unit " + std::to_string(unit) + " at " + std::to_string(at) + " does not resolve";
        return false;
    }
    detail::UnpackColour(f, word, out);
    return true;
}

} // namespace simhw
