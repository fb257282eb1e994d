// The OpenGL section's textured frame (see opengl_triangles.h): a 16 x 16
// checkerboard image with glGenerateMipmap, drawn on a glBegin(GL_QUADS)
// quad over the window with GL_LINEAR_MIPMAP_LINEAR at 2^1.5 texels a pixel
// (half of level 1 and half of level 2), through the kernel into the back
// buffer, against the reference sampled here under GL's rules; written to
// "opengl_textured.png" with its CRC-32 and the unit's sampler words.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "opengl_picture.h"
#include "opengl_triangles.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

// Must allow two exact halvings, since the reference uses the levels of side 8 and 4.
constexpr int32_t kSide = 16;
using Level = std::vector<std::array<uint8_t, 4>>;

// The checkerboard: squares of 2 x 2 texels in eight colours.
Level Checkerboard()
{
    static const uint8_t kColours[8][4] = {{230, 40, 40, 255},  {40, 200, 60, 255},  {50, 80, 230, 255},
                                           {240, 220, 40, 255}, {30, 30, 30, 255},   {250, 250, 250, 255},
                                           {200, 60, 200, 255}, {40, 210, 210, 255}};
    Level l(size_t(kSide * kSide));
    for (int32_t j = 0; j < kSide; j++)
        for (int32_t i = 0; i < kSide; i++) {
            // A row of squares passes through all eight colours, and each row of squares shifts by
            // three, so neighbours differ even across the repeated edge. Texel (5, 2) gives 2 + 3
            // * 1 = 5, the near white.
            const uint8_t *c = kColours[((i / 2) + 3 * (j / 2)) % 8];
            l[size_t(j * kSide + i)] = {c[0], c[1], c[2], c[3]};
        }
    return l;
}

// The level below: each texel the rounded mean of the 2 x 2 it covers.
Level Below(const Level &above, int32_t side)
{
    // An even side is assumed; the result is w x w texels, so it can be passed in again with w as
    // its side.
    const int32_t w = side / 2;
    Level l(size_t(w * w));
    for (int32_t y = 0; y < w; y++)
        for (int32_t x = 0; x < w; x++)
            for (size_t c = 0; c < 4; c++) {
                uint32_t sum = 0;
                // q / 2 picks the row and q % 2 the column of the 2 x 2 group.
                for (int32_t q = 0; q < 4; q++)
                    sum += above[size_t((2 * y + q / 2) * side + 2 * x + q % 2)][c];
                // Adding 2 rounds halves up. The first texel of level 2 averages greens 40, 200,
                // 220 and 30: the sum 490 gives 492 / 4 = 123, where plain division would give
                // 122.
                l[size_t(y * w + x)][c] = uint8_t((sum + 2) / 4);
            }
    return l;
}

// GL_LINEAR with GL_REPEAT on one level.
std::array<double, 4> Linear(const Level &l, int32_t side, double s, double t)
{
    // Texel centres lie at half positions, hence the - 0.5. On side 8, s = 0.5 gives u = 3.5:
    // texels 3 and 4 with equal weight.
    const double u = s * side - 0.5, v = t * side - 0.5;
    const int64_t i0 = int64_t(std::floor(u)), j0 = int64_t(std::floor(v));
    const double a = u - double(i0), b = v - double(j0);
    // C++ keeps the sign in %, so -1 on side 8 needs the added side to become 7 rather than a
    // negative index.
    auto wrap = [side](int64_t i) { return int32_t(((i % side) + side) % side); };
    std::array<double, 4> out = {};
    for (int dj = 0; dj < 2; dj++)
        for (int di = 0; di < 2; di++) {
            // The four weights add up to 1, so a flat area keeps its colour.
            const double weight = (di ? a : 1 - a) * (dj ? b : 1 - b);
            const auto &c = l[size_t(wrap(j0 + dj) * side + wrap(i0 + di))];
            for (size_t k = 0; k < 4; k++)
                out[k] += weight * c[k] / 255.0;
        }
    return out;
}

} // namespace

// Gives the driver level 0 only and lets it build the rest, while the CPU builds its own levels 1
// and 2. The comparison at the end thus tests the generated mipmaps together with the filtering.
// Control runs from upload to draw, wait, readback and verdict, and returns at once if the scene
// can't be set up.
void GlDemonstrateTexturedQuad(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "textured quad", &scene))
        return;
    simhw::Adapter *adapter = scene.adapter;
    const uint32_t width = scene.width, height = scene.height;
    // The image and its levels.
    const Level level0 = Checkerboard(), level1 = Below(level0, kSide), level2 = Below(level1, kSide / 2);
    uint32_t name = 0;
    GlDemoEntry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, name);
    using TexImage = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                    const void *);
    GlDemoEntry<TexImage>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), kSide, kSide, 0, gl::GL_RGBA,
                                       gl::GL_UNSIGNED_BYTE, level0.data());
    // Has to follow the upload of level 0, from which it derives the chain; the mipmap filter set
    // next needs every level down to 1 x 1.
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotGenerateMipmap)(gl::GL_TEXTURE_2D);
    using Param = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    // The wrap modes are left at GL's default, GL_REPEAT, which is what Linear assumes.
    GlDemoEntry<Param>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER,
                                       int32_t(gl::GL_LINEAR_MIPMAP_LINEAR));
    GlDemoEntry<Param>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, int32_t(gl::GL_LINEAR));
    GlDemoEntry<Param>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_REPLACE));

    // An engine already on the adapter is reused, and the fault count is taken after the flush so
    // that only later faults count as failures.
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    GlDemoEntry<void(WINAPI *)()>(kGlSlotFlush)();
    const size_t faults = engine.Faults().size();
    // At 2^1.5 texels a pixel the level of detail is log2 of that, 1.5: levels 1 and 2 are blended
    // with a fraction of one half. The division by 16 turns texels into texture units, about 0.177
    // a pixel.
    const double scale = std::pow(2.0, 1.5) / kSide; // of the texture a pixel
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto &k : corners) {
        // Scaling by the window size keeps the step a pixel constant whatever the window measures.
        // At 256 pixels the coordinate runs to about 45.25.
        GlDemoEntry<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(float(k[0] * scale * width),
                                                               float(k[1] * scale * height));
        GlDemoEntry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
    }
    GlDemoEntry<void(WINAPI *)()>(kGlSlotEnd)();
    GlDemoEntry<void(WINAPI *)()>(kGlSlotFlush)();
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    GlDemoEntry<void(WINAPI *)()>(kGlSlotFinish)();
    // The pixels and registers read below are meaningful only once the board is idle; a new fault
    // marks the frame as not drawn.
    bool drawn = simd3dkmt::BoardWaitIdle(board) && engine.Faults().size() == faults;
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    std::printf("opengl: a mipmapped checkerboard (16 x 16, glGenerateMipmap, GL_LINEAR_MIPMAP_LINEAR at 2^1.5 "
                "texels a pixel): descriptor 0x%08X 0x%08X 0x%08X 0x%08X, sampler words 0x%08X 0x%08X 0x%08X "
                "0x%08X\n",
                reg(17, 20), reg(17, 21), reg(17, 22), reg(17, 23), reg(17, 84), reg(17, 85), reg(17, 86),
                reg(17, 87));
    // The back buffer as the engine addresses target 0, and the reference.
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    // Guards both the reads from base and the dereference of tile, as the loops stop when drawn is
    // false.
    drawn = drawn && base != 0 && tile;
    std::vector<uint8_t> rgba(size_t(width) * height * 4), expected(rgba.size());
    uint32_t beyond = 0;
    for (uint32_t y = 0; drawn && y < height; y++)
        for (uint32_t x = 0; drawn && x < width; x++) {
            // Bit 29 of layout means plain rows of across * 64 bytes with 4 bytes a pixel;
            // otherwise the offset follows the tile's interleave.
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            uint32_t argb = 0;
            // A failed read ends both loops and leaves the remaining pixels zero.
            drawn = engine.ReadGpu(base + offset, &argb, 4);
            // The window's rows run from its top: GL's row height - 1 - y.
            const double s = scale * (x + 0.5), t = scale * (height - 1 - y + 0.5);
            // The same s and t serve both levels because they are fractions of the texture; only
            // the side passed changes.
            const auto a = Linear(level1, kSide / 2, s, t), b = Linear(level2, kSide / 4, s, t);
            const size_t at = (size_t(y) * width + x) * 4;
            for (size_t k = 0; k < 4; k++) {
                // Red, green and blue come from shifts 16, 8 and 0, and alpha from 24, which turns
                // the ARGB word into RGBA bytes.
                rgba[at + k] = uint8_t(argb >> (k == 3 ? 24 : 16 - 8 * k));
                // The plain mean of the two levels is right only for the fraction of one half that
                // scale sets up; changing scale means changing this weight, and perhaps the levels
                // too.
                expected[at + k] = uint8_t(std::lround(std::clamp((a[k] + b[k]) / 2, 0.0, 1.0) * 255));
                // Counts single channels that are off by more than 1, so rounding differences
                // still pass.
                beyond += std::abs(int(rgba[at + k]) - int(expected[at + k])) > 1;
            }
        }
    GlDemoEntry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written = drawn && sim::WritePng("opengl_textured.png", width, height, rgba.data(), width * 4, order);
    // Tests drawn before the CRCs, since two untouched arrays of zeros would compare as equal.
    const char *verdict = !drawn                  ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: opengl_textured.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", width, height, crc, referenceCrc, verdict);
}
