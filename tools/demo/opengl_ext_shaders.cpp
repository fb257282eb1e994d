// The OpenGL section's extension shader part (see opengl_ext_shaders.h).
#include "opengl_ext_shaders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context/context.h"
#include "opengl_picture.h"
#include "shaders/ati/tests/ati_triangle_scene.h"
#include "shaders/ext/tests/ext_triangle_scene.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

// The picture against its reference (within 1/255 a channel counts as
// equal: GL lets an interpolated colour round either way): written to file,
// the pixels beyond printed by the caller, the line with both CRC-32s here.
uint32_t ReportExtPicture(const char *file, const gl_first_triangles::Picture &pic,
                          const std::vector<uint32_t> &reference)
{
    // Counts pixels rather than channels: a pixel adds one as soon as its worst channel is off by
    // 2 or more.
    uint32_t beyond = 0;
    // Stops at the shorter of the two pictures, so a size mismatch cannot index past either one;
    // pixels beyond that point are not counted.
    for (size_t i = 0; pic.drawn && i < reference.size() && i < pic.argb.size(); i++) {
        int most = 0;
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        beyond += most > 1;
    }
    // Both byte arrays start as zeros, and each keeps its own full size. If the pictures differ in
    // size, the unmatched tail stays zero.
    std::vector<uint8_t> rgba(pic.argb.size() * 4), expected(reference.size() * 4);
    for (size_t i = 0; i < pic.argb.size() && i < reference.size(); i++)
        for (int k = 0; k < 4; k++) {
            // Reorders packed ARGB into R, G, B, A bytes: k = 0, 1, 2 use shifts 16, 8, 0 and
            // alpha uses 24, so 0x80FF0010 becomes FF 00 10 80.
            const int shift = k == 3 ? 24 : 16 - 8 * k;
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> shift);
            expected[4 * i + k] = uint8_t(reference[i] >> shift);
        }
    // Both CRCs are taken over bytes in the same RGBA order, so equal pictures give equal values.
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written = pic.drawn && sim::WritePng(file, pic.width, pic.height, rgba.data(), pic.width * 4, order);
    // An undrawn picture is ruled out first because its beyond count is also 0. Next comes the
    // exact match by CRC, and only then the tolerance.
    const char *verdict = !pic.drawn            ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: %s %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n", file,
                written ? "written" : "NOT written", pic.width, pic.height, crc, referenceCrc, verdict);
    return beyond;
}

} // namespace

// Runs two independent rounds on one scene, first a vertex shader and then a fragment shader. Each
// round defines its shader, reads the GL error, draws only if the definition worked, tears down
// and passes the picture to ReportExtPicture. A failed definition does not stop the run: its
// picture is still reported and the next round goes ahead.
void GlDemonstrateExtShaders(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "extension shaders", &scene))
        return;
    // Receives the object and symbol names that SetUp creates; Draw needs the variant, TearDown
    // takes the whole set and the report prints them.
    gl_ext_triangle::Names names;
    const bool made = gl_ext_triangle::SetUp(&names);
    // Read straight after SetUp so that the code belongs to the definition; errors raised while
    // drawing would otherwise be mixed in.
    const uint32_t error = GlDemoEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    gl_first_triangles::Picture pic;
    // Without a complete definition the draw is skipped and pic stays as constructed.
    if (made)
        pic = gl_ext_triangle::Draw(scene.adapter, board, scene.gc, names.variant);
    // Called whether or not SetUp succeeded, and before the fragment shader round starts, so that
    // round begins after the vertex shader's clean-up.
    gl_ext_triangle::TearDown(names);
    std::printf("opengl: an extension vertex shader (object %u; invariant 0x%08X, variant 0x%08X, the bound "
                "GL_MVP_MATRIX_EXT 0x%08X; definition error 0x%X) drew a triangle: the position times the matrix, "
                "the variant colour times the invariant\n",
                names.shader, names.invariant, names.variant, names.mvp, error);
    // The reference is computed at the picture's own size, so the two are compared pixel for
    // pixel.
    const uint32_t vsBeyond =
        ReportExtPicture("gl_ext_vertex_shader.png", pic, gl_ext_triangle::Reference(pic.width, pic.height));
    std::printf("opengl: the extension vertex shader's picture: %u pixels off by more than 1/255\n", vsBeyond);

    // A fragment shader of two passes over the fixed-function vertex stage.
    const uint32_t fs = gl_ati_triangle::SetUp();
    // glGetError clears the flag it returns, so the earlier read keeps a recorded vertex shader
    // error from being printed here a second time.
    const uint32_t fsError = GlDemoEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    gl_first_triangles::Picture fsPic;
    // A shader name of 0 means that none was made, and the draw is skipped.
    if (fs)
        fsPic = gl_ati_triangle::Draw(scene.adapter, board, scene.gc);
    gl_ati_triangle::TearDown(fs);
    std::printf("opengl: an extension fragment shader of two passes (object %u; definition error 0x%X): the "
                "primary colour blended with constant 2 by the product of constants 0 and 1\n",
                fs, fsError);
    const uint32_t fsBeyond = ReportExtPicture("gl_fragment_shader_ext.png", fsPic,
                                               gl_ati_triangle::Reference(fsPic.width, fsPic.height));
    std::printf("opengl: the extension fragment shader's picture: %u pixels off by more than 1/255\n", fsBeyond);
}
