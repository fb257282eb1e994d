// The OpenGL section's texture images (see opengl_triangles.h): a 64 x 64
// checkerboard from glTexImage2D on the left half of the window and a
// 16 x 16 S3TC (DXT1) image from glCompressedTexImage2D on the right,
// each texel one pixel (GL_NEAREST, GL_REPEAT), drawn through the kernel
// into the back buffer against the reference sampled here (the blocks
// decoded as the S3TC extension defines them); written to
// "opengl_teximage.png" with its CRC-32 and the levels' sizes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "context/extensions.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "opengl_picture.h"
#include "opengl_triangles.h"
#include "sim/png.h"
#include "textures/objects.h"
#include "util/crc32.h"

namespace
{

// Both sides are texture edge lengths; kBlocksSide also has to stay a multiple of 4, because a
// DXT1 block covers 4 x 4 texels.
constexpr int32_t kBoard = 64, kBlocksSide = 16;

// The checkerboard: squares of 8 x 8 texels in four colours.
std::vector<uint8_t> Checkerboard()
{
    static const uint8_t kColours[4][4] = {
        {230, 60, 40, 255}, {250, 240, 220, 255}, {40, 90, 200, 255}, {30, 160, 70, 255}};
    std::vector<uint8_t> texels(size_t(kBoard * kBoard * 4));
    for (int32_t j = 0; j < kBoard; j++)
        for (int32_t i = 0; i < kBoard; i++) {
            // The first term alternates two colours and the second moves to the other pair for
            // rows 32 to 63. Texel (9, 40) gives (1 + 5) % 2 + 2 * 1 = 2, the blue.
            const uint8_t *c = kColours[((i / 8) + (j / 8)) % 2 + 2 * ((j / 32) % 2)];
            std::copy(c, c + 4, &texels[size_t(j * kBoard + i) * 4]);
        }
    return texels;
}

// 4 x 4 DXT1 blocks: endpoints walking the colour space, indices varied.
std::vector<uint8_t> Blocks()
{
    // Evaluated left to right: 16 / 4 * 16 / 4 is 16 blocks, at 8 bytes each 128 bytes.
    std::vector<uint8_t> blocks(size_t(kBlocksSide / 4 * kBlocksSide / 4 * 8));
    for (size_t b = 0; b < blocks.size() / 8; b++) {
        // Colour 0 falls and colour 1 rises with b, yet they do not cross: at block 15 they are
        // 31793 and 31231. Every block therefore decodes in the four-colour mode; a larger step or
        // more blocks could change that.
        const uint32_t c0 = uint32_t(0xF800 - b * 0x0841) & 0xFFFF, c1 = uint32_t(0x001F + b * 0x0820) & 0xFFFF;
        uint8_t *p = &blocks[b * 8];
        // Endpoints are stored low byte first, the order in which Dxt1Texel joins them again.
        p[0] = uint8_t(c0), p[1] = uint8_t(c0 >> 8), p[2] = uint8_t(c1), p[3] = uint8_t(c1 >> 8);
        // One byte a row, two bits a texel from the low end. Row 0 of block 0 is 0xE4, binary 11
        // 10 01 00, so its texels use entries 0, 1, 2, 3 from left to right.
        for (int r = 0; r < 4; r++)
            p[4 + r] = uint8_t(0xE4 ^ (b * 37 + size_t(r) * 91));
    }
    return blocks;
}

// One DXT1 texel (the RGB form): the 5-6-5 endpoints over their maxima,
// four colours when colour 0 is above colour 1, else three and black.
std::array<double, 3> Dxt1Texel(const std::vector<uint8_t> &blocks, int32_t x, int32_t y)
{
    // Blocks lie row by row, four to a row. Texel (5, 9) is in block 2 * 4 + 1 = 9, which starts
    // at byte 72.
    const uint8_t *p = &blocks[size_t((y / 4) * (kBlocksSide / 4) + x / 4) * 8];
    const uint32_t c0 = uint32_t(p[0] | p[1] << 8), c1 = uint32_t(p[2] | p[3] << 8);
    // Channels stay fractions here, so the reference is rounded just once, when it becomes 8 bits.
    auto rgb = [](uint32_t c) {
        return std::array<double, 3>{double(c >> 11) / 31, double(c >> 5 & 63) / 63, double(c & 31) / 31};
    };
    const auto e0 = rgb(c0), e1 = rgb(c1);
    // The shift binds before the mask: for texel (5, 9) this takes row byte p[5] and its bits 2
    // and 3.
    const uint32_t index = p[4 + (y & 3)] >> (2 * (x & 3)) & 3;
    // The mode depends on the packed 16-bit values, not on brightness, so the order of the
    // endpoints carries meaning.
    const bool four = c0 > c1;
    std::array<double, 3> out = {};
    for (size_t k = 0; k < 3; k++) {
        // Endpoint values 1 and 0 give the entries 1, 0, 2/3, 1/3 in the four-colour mode and 1,
        // 0, 1/2, 0 in the other.
        const double v[4] = {e0[k], e1[k], four ? (2 * e0[k] + e1[k]) / 3 : (e0[k] + e1[k]) / 2,
                             four ? (e0[k] + 2 * e1[k]) / 3 : 0.0};
        out[k] = v[index];
    }
    return out;
}

} // namespace

// Uploads both images, draws one quad for each half, waits for the board, then reads the back
// buffer pixel by pixel and compares it with texels computed on the CPU. It returns early when the
// scene can't be set up, and the later steps depend on drawn staying true.
void GlDemonstrateTexImages(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "texture images", &scene))
        return;
    __GlContext *gc = scene.gc;
    simhw::Adapter *adapter = scene.adapter;
    const uint32_t width = scene.width, height = scene.height;
    using Param = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    // GL_REPLACE makes the fragment the texel itself; any mixing with the vertex colour would
    // upset the comparison.
    GlDemoEntry<Param>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_REPLACE));
    GlDemoEntry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 4);

    const std::vector<uint8_t> board8 = Checkerboard(), blocks = Blocks();
    uint32_t names[2] = {};
    GlDemoEntry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(2, names);
    using TexImage = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                    const void *);
    using Compressed = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const void *);
    // These parameters belong to the bound texture, so this runs after each bind. GL's default
    // minifying filter wants mipmaps, and with level 0 alone the texture would be incomplete and
    // not be applied.
    auto filters = [] {
        GlDemoEntry<Param>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, int32_t(gl::GL_NEAREST));
        GlDemoEntry<Param>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, int32_t(gl::GL_NEAREST));
    };
    GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, names[0]);
    GlDemoEntry<TexImage>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), kBoard, kBoard, 0, gl::GL_RGBA,
                                       gl::GL_UNSIGNED_BYTE, board8.data());
    filters();
    GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, names[1]);
    GlDemoEntry<Compressed>(kGlSlotCompressedTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                                   kBlocksSide, kBlocksSide, 0, int32_t(blocks.size()), blocks.data());
    filters();
    const uint32_t error = GlDemoEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    // Leaves the texture it looked up bound, and returns a pointer into the object's own record,
    // or null when there is none; the pointer is used only before the names are deleted.
    auto levelOf = [&](uint32_t name) -> const __GlTexLevel * {
        GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, name);
        const __GlTextureObject *t = gc->texture.boundTextures[gc->activeTexture][kGlTex2D];
        return t && t->faces ? &t->faces[0][0] : nullptr;
    };
    const __GlTexLevel *a = levelOf(names[0]), *b = levelOf(names[1]);
    std::printf("opengl: texture images: glTexImage2D %d x %d (%d bytes, layout %d), glCompressedTexImage2D DXT1 "
                "%d x %d (%d bytes, compressed %d), error 0x%X\n",
                a ? a->width : 0, a ? a->height : 0, a ? a->dataSize : 0, a ? a->formatId : 0, b ? b->width : 0,
                b ? b->height : 0, b ? b->dataSize : 0, b ? b->compressed : 0, error);

    // Uses the engine already on the adapter and attaches one only if there is none, before the
    // drawing it has to observe.
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    GlDemoEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
    GlDemoEntry<void(WINAPI *)()>(kGlSlotFlush)();
    // Taken as a baseline, so faults recorded earlier don't count against this drawing.
    const size_t faults = engine.Faults().size();
    // Each half a quad whose coordinates step one texel a pixel: texel
    // (x, y) of the half's own pixel column and GL row.
    const double half = width / 2.0;
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
    for (int side = 0; side < 2; side++) {
        const int32_t texels = side ? kBlocksSide : kBoard;
        GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, names[side]);
        GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto &k : corners) {
            // Coordinates run to pixels divided by texels. In a 256 x 256 window the board reaches
            // (2, 4) and the blocks (8, 16), and GL_REPEAT tiles the rest.
            GlDemoEntry<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(float(k[0] * half / texels),
                                                                   float(k[1] * height / texels));
            // Side 0 covers x from -1 to 0 and side 1 from 0 to 1; y covers -1 to 1 for both.
            GlDemoEntry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(float(side - 1 + k[0]), k[1] * 2 - 1);
        }
        GlDemoEntry<void(WINAPI *)()>(kGlSlotEnd)();
    }
    GlDemoEntry<void(WINAPI *)()>(kGlSlotFlush)();
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    GlDemoEntry<void(WINAPI *)()>(kGlSlotFinish)();
    // Reading before the board is idle could return pixels that are not yet drawn, so this wait
    // has to stay ahead of the readback.
    bool drawn = simd3dkmt::BoardWaitIdle(board) && engine.Faults().size() == faults;
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    // The loops run only while drawn holds, so this test also guards the dereference of tile
    // below.
    drawn = drawn && base != 0 && tile;
    std::vector<uint8_t> rgba(size_t(width) * height * 4), expected(rgba.size());
    uint32_t beyond = 0;
    for (uint32_t y = 0; drawn && y < height; y++)
        for (uint32_t x = 0; drawn && x < width; x++) {
            // Bit 29 of layout selects plain rows of across * 64 bytes. With across 16 a row is
            // 1024 bytes and pixel (3, 2) lies at 2060; otherwise the tile rule gives the offset.
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            uint32_t argb = 0;
            // One failed read clears drawn and ends both loops.
            drawn = engine.ReadGpu(base + offset, &argb, 4);
            // The window's rows run from its top: GL's row height - 1 - y.
            const uint32_t glY = height - 1 - y;
            // The pixel centre decides the half, as it does in rasterization.
            const bool right = x + 0.5 >= half;
            const int32_t texels = right ? kBlocksSide : kBoard;
            // The difference can't be negative on either side, so % is enough here. At width 256,
            // x = 200 gives floor(72.5) = 72, then texel 8 of 16.
            const int32_t tx = int32_t(std::floor((x + 0.5 - (right ? half : 0.0)))) % texels;
            const int32_t ty = int32_t(glY % uint32_t(texels));
            std::array<double, 4> want = {0, 0, 0, 1};
            if (right) {
                const auto c = Dxt1Texel(blocks, tx, ty);
                want = {c[0], c[1], c[2], 1};
            } else {
                for (size_t k = 0; k < 4; k++)
                    want[k] = board8[size_t(ty * kBoard + tx) * 4 + k] / 255.0;
            }
            const size_t at = (size_t(y) * width + x) * 4;
            for (size_t k = 0; k < 4; k++) {
                // The word holds alpha, red, green and blue from the top byte down: 0xFF285AC8
                // becomes 40, 90, 200, 255 in the array.
                rgba[at + k] = uint8_t(argb >> (k == 3 ? 24 : 16 - 8 * k));
                expected[at + k] = uint8_t(std::lround(std::clamp(want[k], 0.0, 1.0) * 255));
                // Counts channels, not pixels, and lets a difference of 1 pass as rounding.
                beyond += std::abs(int(rgba[at + k]) - int(expected[at + k])) > 1;
            }
        }
    GlDemoEntry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(2, names);
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written = drawn && sim::WritePng("opengl_teximage.png", width, height, rgba.data(), width * 4, order);
    // The drawn test comes first because both arrays start as zeros: without any readback their
    // CRCs would be equal and would look like a match.
    const char *verdict = !drawn                  ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: opengl_teximage.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", width, height, crc, referenceCrc, verdict);
}
