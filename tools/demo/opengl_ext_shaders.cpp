// The OpenGL section's extension shader part (see opengl_ext_shaders.h).
#include "opengl_ext_shaders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context/context.h"
#include "opengl_picture.h"
#include "shaders/ext/tests/ext_triangle_scene.h"
#include "sim/png.h"
#include "util/crc32.h"

void GlDemonstrateExtShaders(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "extension vertex shaders", &scene))
        return;
    gl_ext_triangle::Names names;
    const bool made = gl_ext_triangle::SetUp(&names);
    const uint32_t error = GlDemoEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    gl_first_triangles::Picture pic;
    if (made)
        pic = gl_ext_triangle::Draw(scene.adapter, board, scene.gc, names.variant);
    gl_ext_triangle::TearDown(names);
    const std::vector<uint32_t> reference = gl_ext_triangle::Reference(pic.width, pic.height);
    // Within 1/255 in every channel counts as equal: GL lets an interpolated
    // colour round either way.
    uint32_t beyond = 0;
    for (size_t i = 0; pic.drawn && i < reference.size(); i++) {
        int most = 0;
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        beyond += most > 1;
    }
    std::vector<uint8_t> rgba(pic.argb.size() * 4), expected(reference.size() * 4);
    for (size_t i = 0; i < pic.argb.size() && i < reference.size(); i++)
        for (int k = 0; k < 4; k++) {
            const int shift = k == 3 ? 24 : 16 - 8 * k;
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> shift);
            expected[4 * i + k] = uint8_t(reference[i] >> shift);
        }
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written = pic.drawn && sim::WritePng("gl_ext_vertex_shader.png", pic.width, pic.height, rgba.data(),
                                                    pic.width * 4, order);
    const char *verdict = !pic.drawn            ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: an extension vertex shader (object %u; invariant 0x%08X, variant 0x%08X; definition "
                "error 0x%X) drew a triangle: the position times GL_MVP_MATRIX_EXT, the variant colour times the "
                "invariant: %u pixels off by more than 1/255\n",
                names.shader, names.invariant, names.variant, error, beyond);
    std::printf("opengl: gl_ext_vertex_shader.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", pic.width, pic.height, crc, referenceCrc, verdict);
}
